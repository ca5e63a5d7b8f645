#ifndef ABSTRACTKORSTUDIOPLUGININTERFACE_H
#define ABSTRACTKORSTUDIOPLUGININTERFACE_H

// The services the host hands to every plug-in: the loaded recording
// (counts, names, frames, poses, metadata, external channels), settings
// registration, log windows and the usage log. Operations with a body here
// give that default to every host that does not override them.
//
// Segment indices cover body segments and props. Sensor data are indexed by
// the segment that carries the sensor. Frames are counted as the host counts
// them; pose(-2) is the T-pose and pose(-3) the calibration pose.

#include "abstractkorpose.h"
#include "datatype.h"

#include <dvtypes.h>
#include <tav.h>

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

class QObject;

// One plug-in's persistent settings, made by the host in registerSettings();
// the exporter factory that registered the settings owns and deletes it.
class AbstractSettingsSynchronizer
{
public:
    virtual ~AbstractSettingsSynchronizer() = default;
    // The stored value of a registered key, or its registered default.
    virtual QVariant value(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
};

// Progress display for an import; the importer may be given none.
class AbstractImportProgressReporter
{
public:
    virtual ~AbstractImportProgressReporter() = default;
    virtual void setProgress(int percent) = 0;
    virtual void setStatusText(const QString& text) = 0;
};

class AbstractKorStudioPluginInterface
{
public:
    virtual ~AbstractKorStudioPluginInterface() = default;

    virtual int segmentCount() const { return 0; }
    virtual int sensorCount() const { return 0; }
    virtual QStringList segmentNames() const { return QStringList(); }
    virtual bool isProp(int segment) const { return segment > 22; }
    virtual bool hasBody() = 0;
    virtual int biomechanicalModel() = 0;
    virtual int frameCount() const { return 0; }
    virtual int firstFrame() const { return 0; }
    virtual int lastFrame() const { return 0; }
    virtual double frameRate() const { return 0.0; }
    // -2: the T-pose, -3: the calibration pose; an empty holder when none.
    virtual KorPoseObject pose(int frame) = 0;
    virtual KorPointPoseObject pointPose(const KorPoseObject& pose, int reserved) = 0;
    virtual KorPoseObject nullPose() const { return KorPoseObject(); }
    virtual KorPoseObject tPose() const { return KorPoseObject(); }
    virtual QDateTime recordStartTime() const { return QDateTime::currentDateTime(); }
    virtual QString applicationVersion() = 0;
    virtual QString applicationBuild() = 0;
    virtual QString filename() const { return QString(); }
    virtual DataTypes availableSegmentData() const { return DataTypes(); }
    virtual DataTypes availableSensorData(int segment) const
    {
        Q_UNUSED(segment);
        return DataTypes();
    }
    virtual DataTypes availableJointData() const { return DataTypes(); }
    virtual DataTypes availableActorData() const { return DataTypes(); }
    virtual QString userComment() const { return QString(); }
    virtual QString configuration() = 0;
    virtual QString userScenario() = 0;
    virtual QString subjectName() const { return QString(); }
    virtual QColor subjectColor() const { return QColor(); }
    virtual QString processingQuality() const { return QString(); }
    virtual TavPointArray pointInfoList(int segment) const
    {
        Q_UNUSED(segment);
        return TavPointArray();
    }
    virtual TavJointArray jointInfoList() const { return TavJointArray(); }
    virtual QString markerText(int frame) const
    {
        Q_UNUSED(frame);
        return QString();
    }
    // Switches the frame grabber on at width x height (or off); returns the
    // size in bytes of one grabbed frame.
    virtual int setFrameGrabberEnabled(bool enable, int width, int height)
    {
        Q_UNUSED(enable);
        Q_UNUSED(width);
        Q_UNUSED(height);
        return 0;
    }
    // Copies the rendering of the frame into buffer (BGRA, top row first).
    virtual void blitFrameToBuffer(int frame, uchar* buffer)
    {
        Q_UNUSED(frame);
        Q_UNUSED(buffer);
    }
    // One pair (local receive time, time-code time); (-1, -1) clears.
    virtual void setTimeCodeSynchronization(const DvTimeStamp& localTime, const DvTimeStamp& timeCodeTime) = 0;
    // A new synchronizer for the plug-in's settings, owned by the caller.
    virtual AbstractSettingsSynchronizer* registerSettings(const QMap<QString, QVariant>& defaults,
                                                           const QMap<QString, QString>& descriptions,
                                                           QObject* factory) = 0;
    // Level 1 information, 2 warning, 3 error.
    virtual void logToWindow(int window, int level, const QString& text, int limit, const DvTimeStamp& time) = 0;
    virtual int createLogWindow(const QString& title, int limit) = 0;
    virtual void logUsageEvent(QString event) { Q_UNUSED(event); }
    virtual QString fingerTrackingSegmentName(DvHandId hand, int index) const
    {
        Q_UNUSED(hand);
        Q_UNUSED(index);
        return QString();
    }
    virtual TavPointArray fingerPointInfoList(DvHandId hand, int segment) const
    {
        Q_UNUSED(hand);
        Q_UNUSED(segment);
        return TavPointArray();
    }
    virtual TavJointArray fingerTrackingJointInfoList(DvHandId hand) const
    {
        Q_UNUSED(hand);
        return TavJointArray();
    }
    virtual QStringList externalChannelNames() const { return QStringList(); }
    // Attributes of one channel; "frameRate" holds its rate in Hz.
    virtual QMap<QString, QString> externalChannelInfo(int channel) const
    {
        Q_UNUSED(channel);
        return QMap<QString, QString>();
    }
    // One record per channel, in channel order, for one motion frame.
    virtual QList<ExternalData> externalData(int frame) const
    {
        Q_UNUSED(frame);
        return QList<ExternalData>();
    }
    virtual int externalDataCount() const { return 0; }
};

#endif // ABSTRACTKORSTUDIOPLUGININTERFACE_H
