#ifndef LTCSYNC_H
#define LTCSYNC_H

// The timecode plug-in: its object is also its generic factory. While
// decoding is switched on it owns an AudioRecorder, validates the time
// codes the recorder decodes and hands accepted ones to the host as pairs
// (local receive time, time-code time) for its clock synchronisation. The
// configuration lives in QSettings, group "LtcSync".

#include "audiorecorder.h"

#include <abstractpluginfactory.h>

#include <dvtypes.h>
#include <ltc.h>

#include <QAudio>
#include <QAudioFormat>
#include <QObject>

#include <deque>
#include <utility>
#include <QString>

#include <cstddef>
#include <cstdint>

class AbstractKorStudioPluginInterface;
class KorSettingsTable;
class LtcSyncOptionsWidget;

// The time-code time of a code in ms since the Unix epoch: its time of day
// (UTC) on the day, of the three around the current one, that lies nearest
// to the current time; 0 for 00:00:00.
int64_t calcUnixTime(const SMPTETimecode& timeCode);

class LtcSync : public QObject, public AbstractGenericPluginFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "LtcSync")
    Q_INTERFACES(AbstractGenericPluginFactory AbstractPluginFactory)

public:
    LtcSync();
    ~LtcSync() override;

    // The settings of the options page: key, type, default, description and
    // the values each accepts.
    static const KorSettingsTable& settingsTable();

    void initializePlugin(AbstractKorStudioPluginInterface& host) override;
    void startPlugin(AbstractKorStudioPluginInterface& host) override;
    void stopPlugin() override;
    QString orgName() const override;
    QString trName() const override;
    QString version() const override;
    AbstractOptionsPage* optionsPage() override;
    QString menuEntry() const override;
    void terminate() override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool syncEnabled() const { return m_syncEnabled; }
    void setSyncEnabled(bool enabled);
    bool timeCodeLoggingEnabled() const { return m_timeCodeLoggingEnabled; }
    void setTimeCodeLoggingEnabled(bool enabled);
    int synchronizationSkipFactor() const { return m_synchronizationSkipFactor; }
    void setSynchronizationSkipFactor(int factor);
    int timeCodeLoggingSkipFactor() const { return m_timeCodeLoggingSkipFactor; }
    void setTimeCodeLoggingSkipFactor(int factor);
    bool useCurrentDate() const { return m_useCurrentDate; }
    void setUseCurrentDate(bool use);
    QString selectedAutioDevice() const { return m_selectedAudioDevice; }
    void setSelectedAudioDevice(const QString& name);

    // True when the new code may follow the previous one.
    bool verifyTimeCode(long previousLocalMs, long previousTimeCodeMs, long localMs, long timeCodeMs) const;

    // The recorder while decoding is on (for inspection).
    AudioRecorder* audioRecorder() const { return m_audioRecorder; }

public slots:
    void updateOptions();
    void reset();
    void handleAudioRecorderStateChanged(QAudio::State state);
    void handleAboutToStartRecording();
    void handleTimeCodeDecoded(const SMPTETimecode& timeCode, qint64 localTime);
    void handleSettingsVisibilityChanged(LtcSyncOptionsWidget* page, bool visible);

signals:
    void recordingStarted();
    void recordingStopped();
    void aboutToStartRecording();
    void audioProcessedUSecsChanged(qint64 audioProcessedUSecs);
    void timeCodeCountChanged(size_t numDecoded, size_t numProcessed, size_t numSynchronized, size_t numUnexpected,
                              double errorRate);
    void lastProcessedTimeCodeChanged(size_t lastProcessed, const SMPTETimecode& timeCode);
    void lastSynchronizedTimeCodeChanged(size_t lastSynchronized, const SMPTETimecode& timeCode,
                                         int64_t msSinceEpoch);
    void audioFormatChanged(const QAudioFormat& audioFormat);

private:
    void createAudioRecorder();
    void freeAudioRecorder();
    void doEnable();
    void doDisable();
    void resetSynchronization();
    void log(int level, const QString& text);
    bool stepsAgree(int64_t previousLocalMs, int64_t previousTimeCodeMs, int64_t localMs, int64_t timeCodeMs) const;
    // Whether a decoded code can be trusted: a time of day with a frame
    // number and, for a frame-0 code, borne out by a code decoded in the
    // frames just before it. Learns the rate.
    bool trustworthy(const SMPTETimecode& timeCode, qint64 localTime);

    AbstractKorStudioPluginInterface* m_hostInterface = nullptr;
    bool m_enabled = false;
    bool m_syncEnabled = true;
    bool m_timeCodeLoggingEnabled = false;
    int m_timeCodeLoggingSkipFactor = 0;
    int m_timeCodeLoggingCounter = -1;
    int m_synchronizationSkipFactor = 0;
    int m_synchronizationCounter = -1;
    bool m_useCurrentDate = false;
    QString m_selectedAudioDevice;
    bool m_settingsVisible = false;
    AudioRecorder* m_audioRecorder = nullptr;
    qint64 m_audioProcessedUSecs = 0;
    size_t m_numDecoded = 0;
    size_t m_numProcessed = 0;
    size_t m_numSynchronized = 0;
    size_t m_numUnexpected = 0;
    double m_errorRate = 0;
    size_t m_numConsecutiveUnexpected = 0;
    SMPTETimecode m_lastProcessedTimeCode{};
    SMPTETimecode m_lastSynchronizedTimeCode{};
    int64_t m_lastProcessedMs = 0;
    int64_t m_lastSynchronizedMs = 0;
    int64_t m_lastProcessedLocalMs = 0;
    int64_t m_lastUnexpectedMs = 0;
    int64_t m_lastUnexpectedLocalMs = 0;
    // The codes decoded last (any frame, newest last) with their local
    // times, and the frame rate the codes have shown (0 until a whole
    // second was seen).
    std::deque<std::pair<SMPTETimecode, qint64>> m_recentCodes;
    int m_codeRate = 0;
    int m_rateCandidate = 0;
    bool m_firstReset = true;
    int m_logWindowId = 0;
};

#endif // LTCSYNC_H
