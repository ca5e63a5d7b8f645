/*
 * Lets the movie export's factory, exporter and options page run without the real application. The
 * fake host hands the factory a MemorySynchronizer, and the exporter then reads its settings from
 * that object. Enabling the grabber fixes the frame size that later blits fill, so the enabling
 * call has to come first. The host's public members serve both as switches that a test sets
 * beforehand and as records that it inspects afterwards.
 */
#ifndef VIDEOEXPORTTESTHELPERS_H
#define VIDEOEXPORTTESTHELPERS_H

// A host for the movie export's tests: a configurable recording rate, a
// frame grabber that reports a configurable buffer size and paints each
// frame a solid colour, and settings kept in memory with every write
// recorded.

#include "videoexportfactory.h"

#include <abstractkorstudioplugininterface.h>
#include <plugintestsupport.h>

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstring>

namespace videoexporttest {

class MemorySynchronizer : public plugintest::MemorySettings
{
public:
    explicit MemorySynchronizer(int* destroyed = nullptr) : plugintest::MemorySettings(destroyed)
    {
        // A synchronizer built directly, without a host, thus starts with the plug-in's own
        // defaults.
        defaults = factoryDefaults();
    }
    // The settings the plug-in registers, with their defaults.
    static QMap<QString, QVariant> factoryDefaults()
    {
        return VideoExportFactory::settingsTable().defaults();
    }
};

class FakeVideoHost : public AbstractKorStudioPluginInterface
{
public:
    bool hasBody() override { return true; }
    int biomechanicalModel() override { return 2; }
    double frameRate() const override { return rate; }
    KorPoseObject pose(int) override { return KorPoseObject(); }
    KorPointPoseObject pointPose(const KorPoseObject&, int) override { return KorPointPoseObject(); }
    QString applicationVersion() override { return QStringLiteral("2026.4.0"); }
    QString applicationBuild() override { return QStringLiteral("260430012"); }
    QString configuration() override { return QStringLiteral("FullBody"); }
    QString userScenario() override { return QStringLiteral("Single Level"); }
    void setTimeCodeSynchronization(const DvTimeStamp&, const DvTimeStamp&) override {}
    // Keeps what the factory passed in, for the tests to compare. The caller owns the returned
    // object, and VideoExportFactory deletes it in its destructor; lastSynchronizer must not be
    // used after that.
    AbstractSettingsSynchronizer* registerSettings(const QMap<QString, QVariant>& d,
                                                   const QMap<QString, QString>& descriptions,
                                                   QObject* factory) override
    {
        registeredDefaults = d;
        registeredDescriptions = descriptions;
        registeredFactory = factory;
        auto* s = new MemorySynchronizer(&destroyedSynchronizers);
        // Replaces the defaults set by the constructor, so that the values are those the plug-in
        // really handed over.
        s->defaults = d;
        lastSynchronizer = s;
        return s;
    }
    void logToWindow(int, int, const QString&, int, const DvTimeStamp&) override {}
    int createLogWindow(const QString&, int) override { return 1; }
    void logUsageEvent(QString event) override { usageEvents.append(event); }

    // Returns the bytes per frame that the exporter checks against its need. For 640 x 480 that is
    // 1228800; with bufferShortBy at 1 it is 1228799, which initialize() refuses. Disabling
    // returns 0 and keeps the last size.
    int setFrameGrabberEnabled(bool enable, int width, int height) override
    {
        grabberCalls.append({enable, {width, height}});
        grabberOn = enable;
        if (!enable)
            return 0;
        grabWidth = width;
        grabHeight = height;
        return bufferShortBy < 0 ? 0 : width * height * 4 - bufferShortBy;
    }
    // The call is recorded even while the grabber is off, but then the buffer stays untouched.
    // Otherwise the buffer must hold grabWidth x grabHeight x 4 bytes.
    void blitFrameToBuffer(int frame, uchar* buffer) override
    {
        blits.append(frame);
        if (!grabberOn)
            return;
        for (int i = 0; i < grabWidth * grabHeight; ++i) {
            // The colour follows from the frame number, wrapping at 256: frame 10 gives 70, 30,
            // 245 and frame 40 gives 24, 120, 215.
            buffer[4 * i] = uchar(frame * 7);
            buffer[4 * i + 1] = uchar(frame * 3);
            buffer[4 * i + 2] = uchar(255 - frame);
            buffer[4 * i + 3] = 255;
        }
    }

    // With the default movie rate of 24 this gives a ratio of 0.4, so the exporter drops frames.
    double rate = 60.0;
    // Bytes the grabber reports fewer than width x height x 4; -1 reports 0.
    int bufferShortBy = 0;
    bool grabberOn = false;
    int grabWidth = 0;
    int grabHeight = 0;
    QList<QPair<bool, QPair<int, int>>> grabberCalls;
    // Frame numbers in the order of rendering. A repeated frame appears several times and a
    // dropped one is absent, so the list shows the resampling directly.
    QList<int> blits;
    QStringList usageEvents;
    QMap<QString, QVariant> registeredDefaults;
    QMap<QString, QString> registeredDescriptions;
    QObject* registeredFactory = nullptr;
    MemorySynchronizer* lastSynchronizer = nullptr;
    int destroyedSynchronizers = 0;
};

} // namespace videoexporttest

#endif // VIDEOEXPORTTESTHELPERS_H
