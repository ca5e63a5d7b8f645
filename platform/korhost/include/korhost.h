#ifndef KORHOST_H
#define KORHOST_H

// The stand-in host: the host services the plug-ins call, over one
// recording; the settings store with one file per plug-in; the recorded
// usage events, log-window lines and time-code pairs; the frame grabber.

#include "hostrecording.h"
#include "korhost_export.h"

#include <abstractkorstudioplugininterface.h>
#include <korsettings.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

namespace davrel {
// Reads a KORX time-code text ("hh:mm:ss:ff", "hh:mm:ss.zzz", "mm:ss.zzz",
// "ss.zzz") into milliseconds; 0 for a text it cannot read. The host's
// process provides this definition to plug-ins that refer to it by name.
KORHOST_API DvTimeStamp timeStampFromTimeString(const std::string& text, int frameRate);
} // namespace davrel

// One plug-in's settings: registered defaults and descriptions, values kept
// in a file (an ini file named after the plug-in) and overrides that hold for
// this process only.
class KORHOST_API HostSettings : public AbstractSettingsSynchronizer
{
public:
    // The live synchronizers of one host; each removes itself when deleted.
    using Registry = std::shared_ptr<QList<HostSettings*>>;

    HostSettings(const QString& fileName, const QMap<QString, QVariant>& defaults,
                 const QMap<QString, QString>& descriptions, Registry registry = nullptr);
    ~HostSettings() override;

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;

    // A text value converted to the type of the key's default; with a
    // settings table, a value it does not accept is refused (false, and
    // the reason names the key and what it accepts).
    bool setOverride(const QString& key, const QString& text, QString* reason = nullptr);
    // The plug-in's settings table (empty when its factory gave none).
    void setTable(const KorSettingsTable& table) { m_table = table; }
    const KorSettingsTable& table() const { return m_table; }
    const QMap<QString, QVariant>& defaults() const { return m_defaults; }
    const QMap<QString, QString>& descriptions() const { return m_descriptions; }
    QString fileName() const { return m_fileName; }
    // Every setValue() call, in order.
    const QList<QPair<QString, QVariant>>& writes() const { return m_writes; }
    // Number of HostSettings destroyed in this process.
    static int destroyedCount();

private:
    Registry m_registry;
    QString m_fileName;
    QMap<QString, QVariant> m_defaults;
    QMap<QString, QString> m_descriptions;
    KorSettingsTable m_table;
    QMap<QString, QVariant> m_stored;
    QMap<QString, QVariant> m_overrides;
    QList<QPair<QString, QVariant>> m_writes;
};

struct KORHOST_API HostLogLine {
    int window = 0;
    int level = 0;
    QString text;
    int limit = 0;
    DvTimeStamp time = 0;
};

class KORHOST_API KorHost : public AbstractKorStudioPluginInterface
{
public:
    explicit KorHost(std::shared_ptr<HostRecording> recording = nullptr);
    ~KorHost() override;

    void setRecording(std::shared_ptr<HostRecording> recording);
    const HostRecording* recording() const { return m_recording.get(); }
    // Export range, inclusive; clamped to the recording.
    void setFrameRange(int first, int last);
    // Folder of the settings files; empty keeps settings in memory only.
    void setSettingsDir(const QString& dir);
    // Name of the plug-in whose registerSettings() comes next (file name
    // of its settings); the factory's class name when empty.
    void setCurrentPlugin(const QString& name);
    // Overrides applied to every synchronizer registered from now on.
    void setOverrides(const QMap<QString, QString>& overrides);
    // The overrides that the last registered plug-in refused, one reason
    // each.
    const QStringList& refusedOverrides() const { return m_refusedOverrides; }

    // Recorded traffic.
    const QStringList& usageEvents() const { return m_usageEvents; }
    const QList<HostLogLine>& logLines() const { return m_logLines; }
    const QStringList& logWindows() const { return m_logWindows; }
    const QList<QPair<DvTimeStamp, DvTimeStamp>>& timeCodePairs() const { return m_timeCodePairs; }
    // The synchronizers handed out and not yet deleted by their factories.
    const QList<HostSettings*>& registeredSettings() const { return *m_registered; }
    // Prints each log line to standard error as it arrives.
    void setEchoLog(bool echo) { m_echoLog = echo; }

    // ---- host services ----------------------------------------------------
    int segmentCount() const override;
    int sensorCount() const override;
    QStringList segmentNames() const override;
    bool hasBody() override;
    int biomechanicalModel() override;
    int frameCount() const override;
    int firstFrame() const override;
    int lastFrame() const override;
    double frameRate() const override;
    KorPoseObject pose(int frame) override;
    KorPointPoseObject pointPose(const KorPoseObject& pose, int reserved) override;
    KorPoseObject nullPose() const override;
    KorPoseObject tPose() const override;
    QDateTime recordStartTime() const override;
    QString applicationVersion() override;
    QString applicationBuild() override;
    QString filename() const override;
    DataTypes availableSegmentData() const override;
    DataTypes availableSensorData(int segment) const override;
    DataTypes availableJointData() const override;
    DataTypes availableActorData() const override;
    QString userComment() const override;
    QString configuration() override;
    QString userScenario() override;
    QString subjectName() const override;
    QColor subjectColor() const override;
    QString processingQuality() const override;
    TavPointArray pointInfoList(int segment) const override;
    TavJointArray jointInfoList() const override;
    QString markerText(int frame) const override;
    int setFrameGrabberEnabled(bool enable, int width, int height) override;
    void blitFrameToBuffer(int frame, uchar* buffer) override;
    void setTimeCodeSynchronization(const DvTimeStamp& localTime, const DvTimeStamp& timeCodeTime) override;
    AbstractSettingsSynchronizer* registerSettings(const QMap<QString, QVariant>& defaults,
                                                   const QMap<QString, QString>& descriptions,
                                                   QObject* factory) override;
    void logToWindow(int window, int level, const QString& text, int limit, const DvTimeStamp& time) override;
    int createLogWindow(const QString& title, int limit) override;
    void logUsageEvent(QString event) override;
    QString fingerTrackingSegmentName(DvHandId hand, int index) const override;
    TavPointArray fingerPointInfoList(DvHandId hand, int segment) const override;
    TavJointArray fingerTrackingJointInfoList(DvHandId hand) const override;
    QStringList externalChannelNames() const override;
    QMap<QString, QString> externalChannelInfo(int channel) const override;
    QList<ExternalData> externalData(int frame) const override;
    int externalDataCount() const override;

    // The grabber's picture of a frame into a buffer of width x height x 4
    // bytes (BGRA, top row first): a deterministic drawing of the pose.
    static void renderPose(const KorPose& pose, int frame, int width, int height, uchar* buffer);

private:
    std::shared_ptr<HostRecording> m_recording;
    int m_first = 0;
    int m_last = -1;
    bool m_rangeSet = false;
    QString m_settingsDir;
    QString m_currentPlugin;
    QMap<QString, QString> m_overrides;
    QStringList m_refusedOverrides;
    QStringList m_usageEvents;
    QList<HostLogLine> m_logLines;
    QStringList m_logWindows;
    QList<QPair<DvTimeStamp, DvTimeStamp>> m_timeCodePairs;
    HostSettings::Registry m_registered;
    bool m_echoLog = false;
    bool m_grabberOn = false;
    int m_grabWidth = 0;
    int m_grabHeight = 0;
};

// Progress of an import on a terminal (standard error), when it is one.
class KORHOST_API TerminalProgressReporter : public AbstractImportProgressReporter
{
public:
    explicit TerminalProgressReporter(bool enabled);
    ~TerminalProgressReporter() override;
    void setProgress(int percent) override;
    void setStatusText(const QString& text) override;
    // Both at once, drawn once (a bar never shows beside an older text).
    void setProgressAndText(int percent, const QString& text);
    int lastProgress() const { return m_progress; }
    const QStringList& statusTexts() const { return m_texts; }
    // Closes the progress line drawn last, so that what follows starts on
    // a line of its own; the next progress starts a new one.
    void end();

private:
    void draw();
    bool m_enabled;
    bool m_open = false; // a progress line waits for its end
    int m_progress = -1;
    QStringList m_texts;
};

#endif // KORHOST_H
