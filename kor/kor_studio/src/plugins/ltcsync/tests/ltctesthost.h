#ifndef LTCTESTHOST_H
#define LTCTESTHOST_H

// What the timecode plug-in's tests share: the application object, a clock
// the tests set, private settings and time-code records.

#include <dvtypes.h>
#include <ltc.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace ltctest {

inline QApplication*& appPointer()
{
    static QApplication* a = nullptr;
    return a;
}

// The application ends with the test run, before the statics of Qt that
// its font and style caches live in.
class AppEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        delete appPointer();
        appPointer() = nullptr;
    }
};
inline ::testing::Environment* const kAppEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

inline QApplication& app()
{
    static int argc = 1;
    static char name[] = "ltcsync_test";
    static char* argv[] = {name, nullptr};
    if (!appPointer()) {
        // Headless, with Qt's FFmpeg media backend, also when run by hand.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
            qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        appPointer() = new QApplication(argc, argv);
    }
    return *appPointer();
}

// The types library's clock, set by the test.
inline DvTimeStamp& fakeNow()
{
    static DvTimeStamp now = 0;
    return now;
}

inline DvTimeStamp fakeClock()
{
    return fakeNow();
}

class FakeClock
{
public:
    explicit FakeClock(DvTimeStamp now)
    {
        fakeNow() = now;
        dvtypes_testSetClock(&fakeClock);
    }
    ~FakeClock() { dvtypes_testSetClock(nullptr); }
    void set(DvTimeStamp now) { fakeNow() = now; }
};

inline DvTimeStamp utcMs(int y, int mo, int d, int h, int mi, int s)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch();
}

inline SMPTETimecode tc(int h, int m, int s, int f = 0)
{
    SMPTETimecode t;
    std::memset(&t, 0, sizeof t);
    t.hours = static_cast<unsigned char>(h);
    t.mins = static_cast<unsigned char>(m);
    t.secs = static_cast<unsigned char>(s);
    t.frame = static_cast<unsigned char>(f);
    return t;
}

// QSettings of this process in a fresh folder; the plug-in's group empty.
class PrivateSettings
{
public:
    PrivateSettings()
    {
        app();
        QCoreApplication::setOrganizationName(QStringLiteral("davrel-test"));
        QCoreApplication::setApplicationName(QStringLiteral("ltcsync-test"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        QSettings().clear();
    }
    void set(const QString& key, const QVariant& value)
    {
        QSettings s;
        s.beginGroup(QStringLiteral("LtcSync"));
        s.setValue(key, value);
    }
    QVariant get(const QString& key) const
    {
        QSettings s;
        s.beginGroup(QStringLiteral("LtcSync"));
        return s.value(key);
    }

private:
    QTemporaryDir m_dir;
};

} // namespace ltctest

#endif // LTCTESTHOST_H
