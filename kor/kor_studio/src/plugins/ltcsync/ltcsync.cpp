/*
 * Turns decoded LTC frames into clock synchronization for the host. Options read from QSettings go
 * through the setters, which create, restart or free the recorder. Its frames arrive in
 * handleTimeCodeDecoded, where trustworthy looks at each one and frame 0 of a second is also held
 * against the last accepted code. An accepted code goes to the host as a pair of local time and
 * time-code time, thinned by a skip counter; the pair -1, -1 withdraws it. Each new capture clears
 * the counts and the history, and signals keep a visible options page up to date.
 */
#include "ltcsync.h"

#include "audioutils.h"
#include "ltcsyncoptionspage.h"
#include "ltcsyncoptionswidget.h"

#include <abstractkorstudioplugininterface.h>
#include <korsettings.h>
#include <pluginversion.h>

#include <QSettings>

#include <davrel_queuedconnect.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int kLineLimit = 500000;
// The longest local gap, in ms, over which one code can still vouch for the next.
constexpr int64_t kMaxLocalStepMs = 5000;
constexpr int64_t kMaxTimeCodeStepMs = 10000;
constexpr int64_t kDayMs = 86400000;
// The run of unexpected codes must exceed this number before it is taken for a real change of
// time.
constexpr size_t kTimeChangeRun = 9;
// A share of all processed codes: 2 unexpected ones in 100 reach it, 1 in 100 does not.
constexpr double kErrorRateWarning = 0.02;

QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

QString hms(const SMPTETimecode& tc)
{
    return QStringLiteral("%1:%2:%3").arg(twoDigits(tc.hours), twoDigits(tc.mins), twoDigits(tc.secs));
}

int secondOfDay(const SMPTETimecode& tc)
{
    return int(tc.hours) * 3600 + int(tc.mins) * 60 + int(tc.secs);
}

// Turns "every N" into the number of codes to pass over between two that are used: 5 gives 4,
// while 1, 0 and negative values give 0, which uses every code.
int skipFactor(int everyN)
{
    return std::max(everyN, 1) - 1;
}

} // namespace

// Gives the code's time in ms since the epoch, whole seconds only; the frame number is ignored.
// 00:00:00 yields 0, which the caller reads as "no usable time".
int64_t calcUnixTime(const SMPTETimecode& timeCode)
{
    const int64_t s = int64_t(timeCode.hours) * 3600 + int64_t(timeCode.mins) * 60 + int64_t(timeCode.secs);
    if (s == 0)
        return 0;
    const int64_t day = DvTime_secPerDay();
    const int64_t t = DvTime_getTimeOfDay();
    int64_t tod = t % day;
    // The remainder of a negative time is negative in C++, so it is brought back into the day.
    if (tod < 0)
        tod += day;
    const int64_t dayStart = t - tod;
    // The code is placed on the day (previous, current or next) that puts it
    // within half a day of the current time.
    int64_t when = s;
    // At 00:00:10 a code of 23:59:58 has s = 86398, which is 86388 s ahead and more than half a
    // day, so a day is taken off and it lands 2 s before midnight.
    if (tod - s > day / 2)
        when += day;
    else if (s - tod > day / 2)
        when -= day;
    return (dayStart + when) * 1000;
}

// Built once, on the first call. Keys and defaults must stay the same as those updateOptions
// reads, or the host would list values that are not in force.
const KorSettingsTable& LtcSync::settingsTable()
{
    using namespace KorSettings;
    const auto seconds = [](const char* key, const char* description) {
        return KorSetting{QString::fromLatin1(key), KorSetting::Int, QVariant(int(1)), QString::fromUtf8(description), {}}
            .range(1, std::numeric_limits<int>::max());
    };
    static const KorSettingsTable table = {
        KorSetting{QStringLiteral("selectedAudioDevice"), KorSetting::Text, QVariant(QString()),
                   QStringLiteral("Unique name of the audio input that carries the time code; empty: the default input"),
                   {}},
        boolean("enabled", false, "Decode LTC time code from the audio input"),
        boolean("synchronizeEnabled", true, "Hand accepted time codes to the host for its clock synchronization"),
        seconds("synchronizeEverySoManySeconds", "Hand one accepted time code to the host every N seconds"),
        boolean("logReceivedTimeCodes", false, "Write accepted time codes to the log window"),
        seconds("logReceivedTimeCodesEverySoManySeconds", "Log one accepted time code every N seconds"),
    };
    return table;
}

LtcSync::LtcSync() : QObject(nullptr)
{
    // The settings its options page edits, for the host to list (the
    // plug-in keeps them in its own QSettings group).
    setProperty(kKorSettingsTableProperty, QVariant(settingsTable().toVariant()));
    // Queued signals store copies of their arguments by type, so the types they carry are
    // registered before any connection is made, aliases such as int64_t under their own names.
    qRegisterMetaType<SMPTETimecode>("SMPTETimecode");
    qRegisterMetaType<QAudioFormat>("QAudioFormat");
    qRegisterMetaType<QAudio::State>("QAudio::State");
    qRegisterMetaType<AudioRecorder::Error>("AudioRecorder::Error");
    qRegisterMetaType<LtcSyncOptionsWidget*>("LtcSyncOptionsWidget*");
    qRegisterMetaType<size_t>("size_t");
    qRegisterMetaType<int64_t>("int64_t");
}

LtcSync::~LtcSync()
{
    // Disabled while the host is still known, so that its synchronisation
    // pair is cleared.
    doDisable();
    // From here on log() and the handlers do nothing, as they check for a host first.
    m_hostInterface = nullptr;
    freeAudioRecorder();
}

void LtcSync::initializePlugin(AbstractKorStudioPluginInterface& host)
{
    m_hostInterface = &host;
}

void LtcSync::startPlugin(AbstractKorStudioPluginInterface& host)
{
    m_hostInterface = &host;
    // The log window must exist before updateOptions(), which may enable capture and log at once.
    m_logWindowId = host.createLogWindow(tr("Audio LTC Decoder Log Window"), kLineLimit);
    updateOptions();
}

void LtcSync::stopPlugin()
{
    terminate();
}

void LtcSync::terminate()
{
    // Must precede the clearing of the host pointer, through which doDisable withdraws the
    // synchronization pair.
    doDisable();
    m_hostInterface = nullptr;
}

QString LtcSync::orgName() const
{
    return QStringLiteral("Audio LTC Decoder");
}

QString LtcSync::trName() const
{
    return tr("Audio LTC Decoder");
}

QString LtcSync::menuEntry() const
{
    return tr("Audio LTC Decoder");
}

QString LtcSync::version() const
{
    return korPluginVersionText();
}

AbstractOptionsPage* LtcSync::optionsPage()
{
    auto* page = new LtcSyncOptionsPage();
    // The page sends no values along: applying it makes updateOptions read the settings again.
    connect(page, &LtcSyncOptionsPage::optionsApplied, this, &LtcSync::updateOptions);
    connect(page, &LtcSyncOptionsPage::resetRequested, this, &LtcSync::reset);
    connect(page, &LtcSyncOptionsPage::visibilityChanged, this, &LtcSync::handleSettingsVisibilityChanged);
    return page;
}

void LtcSync::log(int level, const QString& text)
{
    if (m_hostInterface)
        m_hostInterface->logToWindow(m_logWindowId, level, text, kLineLimit, DvTimeStamp_now());
}

// ---- setters ---------------------------------------------------------------

void LtcSync::setEnabled(bool enabled)
{
    // An unchanged value returns early, so applying the options again does not interrupt a running
    // capture.
    if (enabled == m_enabled)
        return;
    if (enabled) {
        // In both counters -1 means that the next accepted code is used at once, whatever the skip
        // factor.
        m_timeCodeLoggingCounter = -1;
        m_synchronizationCounter = -1;
        // The flag records the wish, not the outcome: it stays true when doEnable fails, so that
        // reset() or another device name tries again.
        m_enabled = true;
        doEnable();
    } else {
        m_enabled = false;
        doDisable();
    }
}

void LtcSync::setSyncEnabled(bool enabled)
{
    if (enabled == m_syncEnabled)
        return;
    m_syncEnabled = enabled;
    if (enabled)
        m_synchronizationCounter = -1;
}

void LtcSync::setTimeCodeLoggingEnabled(bool enabled)
{
    if (enabled == m_timeCodeLoggingEnabled)
        return;
    m_timeCodeLoggingEnabled = enabled;
    if (enabled)
        m_timeCodeLoggingCounter = -1;
}

void LtcSync::setSynchronizationSkipFactor(int factor)
{
    if (factor == m_synchronizationSkipFactor)
        return;
    m_synchronizationSkipFactor = factor;
    // A new factor starts a new cycle instead of finishing the old one, so the next accepted code
    // is handed on at once.
    m_synchronizationCounter = -1;
}

void LtcSync::setTimeCodeLoggingSkipFactor(int factor)
{
    if (factor == m_timeCodeLoggingSkipFactor)
        return;
    m_timeCodeLoggingSkipFactor = factor;
    m_timeCodeLoggingCounter = -1;
}

void LtcSync::setUseCurrentDate(bool use)
{
    m_useCurrentDate = use;
}

void LtcSync::setSelectedAudioDevice(const QString& name)
{
    if (name == m_selectedAudioDevice)
        return;
    m_selectedAudioDevice = name;
    if (m_enabled) {
        log(1, QStringLiteral("Audio device changed. Reinitializing..."));
        // The recorder receives its device name only when it is constructed, so a new name needs a
        // new recorder: doDisable frees the old one and doEnable creates the next.
        doDisable();
        doEnable();
    }
}

void LtcSync::reset()
{
    if (m_enabled) {
        doDisable();
        doEnable();
    }
}

// Reads every option and passes it to its setter, which acts only on a change. setEnabled comes
// last, so that a capture it starts already has the right device and skip factors.
void LtcSync::updateOptions()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("LtcSync"));
    setUseCurrentDate(settings.value(QStringLiteral("useCurrentDate"), false).toBool());
    setSynchronizationSkipFactor(skipFactor(settings.value(QStringLiteral("synchronizeEverySoManySeconds"), 1).toInt()));
    setTimeCodeLoggingSkipFactor(
        skipFactor(settings.value(QStringLiteral("logReceivedTimeCodesEverySoManySeconds"), 1).toInt()));
    setSyncEnabled(settings.value(QStringLiteral("synchronizeEnabled"), true).toBool());
    setTimeCodeLoggingEnabled(settings.value(QStringLiteral("logReceivedTimeCodes"), false).toBool());
    setSelectedAudioDevice(settings.value(QStringLiteral("selectedAudioDevice"), QString()).toString());
    setEnabled(settings.value(QStringLiteral("enabled"), false).toBool());
}

// ---- the recorder ----------------------------------------------------------

void LtcSync::createAudioRecorder()
{
    if (m_audioRecorder)
        return;
    // Created without a parent, because the recorder moves itself to its own thread;
    // freeAudioRecorder deletes it.
    m_audioRecorder = new AudioRecorder(m_selectedAudioDevice);
    // The recorder emits on its own thread: the arguments are copied and
    // handed over by our code (davrel_queuedconnect.h).
    davrel::connectQueued(m_audioRecorder, &AudioRecorder::stateChanged, this, &LtcSync::handleAudioRecorderStateChanged);
    // There are no arguments to copy here. As the recorder emits from another thread, Qt queues
    // the call to this object's thread.
    connect(m_audioRecorder, &AudioRecorder::aboutToStartRecording, this, &LtcSync::handleAboutToStartRecording);
}

void LtcSync::freeAudioRecorder()
{
    AudioRecorder* recorder = m_audioRecorder;
    // The member is cleared first, because the deletion blocks until the recorder thread has ended
    // and nothing should reach the recorder through it meanwhile.
    m_audioRecorder = nullptr;
    delete recorder;
}

// Connects the frame signal on each call and so relies on doDisable having freed any earlier
// recorder; one that was kept would gain a second connection. After a failure the recorder stays,
// disabled, until the next doDisable.
void LtcSync::doEnable()
{
    createAudioRecorder();
    davrel::connectQueued(m_audioRecorder, &AudioRecorder::timeCodeDecoded, this, &LtcSync::handleTimeCodeDecoded,
                          Qt::QueuedConnection);
    log(1, QStringLiteral("Enabling..."));
    // Blocks until the recorder thread has finished the attempt, so the getters below read settled
    // values. The device list is logged on failure too, since it helps to find the right name.
    const AudioRecorder::Error error = m_audioRecorder->enable();
    const QList<QAudioDevice> devices = m_audioRecorder->availableDevices();
    if (!devices.isEmpty()) {
        log(1, QStringLiteral("Available audio input devices:"));
        for (const QAudioDevice& d : devices)
            log(1, AudioRecorder::uniqueAudioName(d));
    }
    if (error != AudioRecorder::NoError) {
        QString text;
        switch (error) {
        case AudioRecorder::NoInputDevices:
            text = QStringLiteral("No available audio input devices.");
            break;
        case AudioRecorder::DeviceNotFound:
        case AudioRecorder::StartFailed:
            text = QStringLiteral("Could not open audio device: %1").arg(m_audioRecorder->selectedAudioDevice());
            break;
        case AudioRecorder::AlreadyEnabled:
            text = QStringLiteral("Audio recorder already enabled.");
            break;
        case AudioRecorder::NoError:
            break;
        }
        log(3, text);
        log(3, QStringLiteral("Enable failed."));
        return;
    }
    const QAudioFormat format = m_audioRecorder->activeAudioFormat();
    log(1, QStringLiteral("Audio device: %1").arg(AudioRecorder::uniqueAudioName(m_audioRecorder->activeDevice())));
    log(1, QStringLiteral("Sample Rate: %1").arg(format.sampleRate()));
    log(1, QStringLiteral("Sample Size (bits): %1").arg(format.bytesPerSample() * 8));
    log(1, QStringLiteral("Sample Type: %1").arg(AudioUtils::sampleFormatToString(format)));
    log(1, QStringLiteral("Channel Count: %1").arg(format.channelCount()));
    log(1, QStringLiteral("Enabled."));
}

void LtcSync::doDisable()
{
    // The recorder's existence is the mark of something to undo: a repeated call neither logs nor
    // emits.
    if (!m_audioRecorder)
        return;
    log(1, QStringLiteral("Disabling..."));
    m_audioRecorder->disable();
    // Withdraws the last pair, so that the host does not go on following a time code that is no
    // longer received.
    if (m_hostInterface)
        m_hostInterface->setTimeCodeSynchronization(-1, -1);
    log(1, QStringLiteral("Disabled."));
    freeAudioRecorder();
    // The recorder detached its source's state signal before stopping it;
    // the status page learns from here that capture has ended.
    emit recordingStopped();
    emit audioFormatChanged(QAudioFormat());
}

void LtcSync::handleAudioRecorderStateChanged(QAudio::State state)
{
    if (!m_hostInterface)
        return;
    if (state == QAudio::ActiveState) {
        // The state arrives through a queue, so the recorder that sent it may have been freed in
        // the meantime.
        if (!m_audioRecorder)
            return;
        log(1, QStringLiteral("Audio recording started."));
        emit recordingStarted();
        const QAudioFormat format = m_audioRecorder->activeAudioFormat();
        if (format.bytesPerSample() != 1)
            log(3, QStringLiteral("Audio sample size is not 8 bits."));
        emit audioFormatChanged(format);
    } else if (state == QAudio::StoppedState) {
        log(1, QStringLiteral("Audio recording stopped."));
        emit recordingStopped();
        emit audioFormatChanged(QAudioFormat());
    }
}

// ---- validation and synchronisation ----------------------------------------

bool LtcSync::stepsAgree(int64_t previousLocalMs, int64_t previousTimeCodeMs, int64_t localMs,
                         int64_t timeCodeMs) const
{
    // A code that seems to go back is tried as a passage over midnight: -86398000 ms becomes 2000
    // ms. A repeated code has step 0, becomes a whole day and fails the limit below.
    int64_t d = timeCodeMs - previousTimeCodeMs;
    if (d <= 0)
        d += kDayMs;
    // Still not positive: the code lies a day or more back.
    if (d <= 0)
        return false;
    const int64_t l = localMs - previousLocalMs;
    // Each step is held to its own limit and the two are not compared with each other; that closer
    // comparison is made in trustworthy.
    return l >= 0 && l <= kMaxLocalStepMs && d <= kMaxTimeCodeStepMs;
}

// Must see every frame, not just frame 0, because each call also feeds the history and the learnt
// rate that later calls depend on.
bool LtcSync::trustworthy(const SMPTETimecode& timeCode, qint64 localTime)
{
    // LTC carries no checksum: a code is believed only when it is a time of
    // day with a frame number of some rate and, for frame 0, when a code
    // decoded in the frames just before it (up to 5 s before, across a
    // dropout) bears it out: as far before it in time code as in local
    // time, within half a frame. A frame-0 code whose seconds were damaged,
    // or a damaged frame 1 that reads as frame 0, agrees with none. The
    // rate is learnt at the seconds' boundaries (the seconds of drop-frame
    // code also end at 29); until then any rate may bear a code out.
    constexpr std::size_t kRecent = 8;
    const bool inRange = timeCode.hours < 24 && timeCode.mins < 60 && timeCode.secs < 60 && timeCode.frame < 30;
    // Copied before the new code is added, so that a code cannot vouch for itself. Codes out of
    // range are stored too, which keeps the last entry the true predecessor.
    const std::deque<std::pair<SMPTETimecode, qint64>> recent = m_recentCodes;
    m_recentCodes.emplace_back(timeCode, localTime);
    if (m_recentCodes.size() > kRecent)
        m_recentCodes.pop_front();
    if (!inRange)
        return false;
    const int second = secondOfDay(timeCode);
    const bool havePrevious = !recent.empty();
    const SMPTETimecode previous = havePrevious ? recent.back().first : SMPTETimecode{};
    const qint64 previousLocal = havePrevious ? recent.back().second : 0;
    // The usual case within a second: the frame directly after the previous one. It can never be
    // frame 0.
    if (havePrevious && secondOfDay(previous) == second && int(timeCode.frame) == int(previous.frame) + 1)
        return true;
    // The remainder lets 23:59:59 be followed by 00:00:00.
    const bool nextSecond = havePrevious && (secondOfDay(previous) + 1) % 86400 == second;
    // Up to frame 2, because drop-frame code leaves out frames 0 and 1 at the start of most
    // minutes.
    if (nextSecond && timeCode.frame <= 2) {
        // A second's boundary one frame after its last frame tells the
        // rate; two boundaries in a row that tell the same one set it.
        const int rate = int(previous.frame) + 1;
        const double step = double(localTime - previousLocal);
        // With a previous frame 24 the rate would be 25, so the local step must lie within 20 ms
        // of 40 ms. This rejects a boundary seen across a gap, where the previous frame was not
        // the second's last.
        if ((rate == 24 || rate == 25 || rate == 30) && std::fabs(step - 1000.0 / rate) < 500.0 / rate) {
            if (rate == m_rateCandidate)
                m_codeRate = rate;
            m_rateCandidate = rate;
        }
    }
    // Other frames pass on range alone, since the caller hands only frame 0 on to the host.
    if (timeCode.frame != 0)
        return true;
    std::vector<int> rates{24, 25, 30};
    if (m_codeRate > 0)
        rates = {m_codeRate};
    for (int rate : rates) {
        const double frameMs = 1000.0 / double(rate);
        for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
            const SMPTETimecode& p = it->first;
            // Skips damaged entries and those whose frame number cannot occur at the rate being
            // tried.
            if (p.hours >= 24 || p.mins >= 60 || p.secs >= 60 || int(p.frame) >= rate)
                continue;
            // Across midnight 0 - 86399 gives -86399, and adding a day makes it 1 second.
            int seconds = second - secondOfDay(p);
            if (seconds < -43200)
                seconds += 86400;
            // At 25 fps, from 10:00:04 frame 23 to 10:00:05 frame 0 is 1000 - 23 * 40 = 80 ms, so
            // the local step must lie between 60 and 100 ms.
            const double codeMs = seconds * 1000.0 + (int(timeCode.frame) - int(p.frame)) * frameMs;
            const double local = double(localTime - it->second);
            if (codeMs > 0 && local > 0 && local <= kMaxLocalStepMs && std::fabs(local - codeMs) < frameMs / 2)
                return true;
        }
    }
    // Also the result for a frame 0 that opens a capture, as there is no earlier code to bear it
    // out.
    return false;
}

bool LtcSync::verifyTimeCode(long previousLocalMs, long previousTimeCodeMs, long localMs, long timeCodeMs) const
{
    if (m_numProcessed == 0)
        return true;
    return stepsAgree(previousLocalMs, previousTimeCodeMs, localMs, timeCodeMs);
}

void LtcSync::handleTimeCodeDecoded(const SMPTETimecode& timeCode, qint64 localTime)
{
    // Frames still queued when the plug-in was terminated end here.
    if (!m_hostInterface)
        return;
    ++m_numDecoded;
    // Called ahead of the frame test, so that the frames between two seconds enter the history.
    const bool trusted = trustworthy(timeCode, localTime);
    // Only the start of a second is processed further, so the counts below and the "every N
    // seconds" options advance about once per second.
    if (timeCode.frame == 0) {
        const int64_t tcMs = calcUnixTime(timeCode);
        // Nothing accepted since the last reset: accepted codes never have
        // the time-code time 0.
        const bool first = m_lastProcessedMs == 0;
        // 00:00:00 has no day to lie on, and a code that does not fit the
        // codes before it may be damaged: never accepted.
        const bool refused = tcMs == 0 || !trusted;
        // The first code needs no predecessor among the accepted ones, but it must still have
        // passed trustworthy.
        const bool expected = !refused && (first || stepsAgree(m_lastProcessedLocalMs, m_lastProcessedMs, localTime, tcMs));
        ++m_numProcessed;
        bool accept = expected;
        if (!expected) {
            bool runTest = !refused;
            // Unexpected codes are compared with one another: if the source was really set to
            // another time, they continue each other although they do not fit the last accepted
            // code.
            if (!refused && m_numUnexpected != 0) {
                if (stepsAgree(m_lastUnexpectedLocalMs, m_lastUnexpectedMs, localTime, tcMs)) {
                    ++m_numConsecutiveUnexpected;
                } else {
                    // This code does not continue the run, so it opens a new one and counts as its
                    // first.
                    m_numConsecutiveUnexpected = 1;
                    runTest = false;
                }
            }
            // After a break the run starts at 1, so the tenth code in agreement brings it to 10
            // and is accepted. The very first unexpected code of a capture leaves the run at 0, so
            // there it takes eleven.
            if (runTest && m_numConsecutiveUnexpected > kTimeChangeRun) {
                log(2, tr("Possible time change."));
                if (m_enabled) {
                    doDisable();
                    doEnable();
                }
                accept = true;
            } else {
                ++m_numUnexpected;
                // A refused code leaves the reference and the run as they are, so one damaged code
                // does not undo a change of time that is being confirmed.
                if (!refused) {
                    m_lastUnexpectedMs = tcMs;
                    m_lastUnexpectedLocalMs = localTime;
                }
                log(2, QStringLiteral("Time Code: %1 (Skipping Unexpected Time Code)").arg(hms(timeCode)));
            }
        }
        if (accept) {
            // Only accepted codes move the reference against which the next one is checked.
            m_lastProcessedTimeCode = timeCode;
            m_lastProcessedMs = tcMs;
            m_lastProcessedLocalMs = localTime;
            bool synchronized = false;
            if (m_syncEnabled) {
                // With a factor of 4 the counter goes from 0 to 4 over four skipped codes, and the
                // fifth is handed on and sets it back to 0.
                if (m_synchronizationCounter == -1 || m_synchronizationCounter >= m_synchronizationSkipFactor) {
                    m_synchronizationCounter = 0;
                    m_lastSynchronizedMs = tcMs;
                    m_lastSynchronizedTimeCode = timeCode;
                    if (m_hostInterface)
                        m_hostInterface->setTimeCodeSynchronization(localTime, tcMs);
                    ++m_numSynchronized;
                    synchronized = true;
                } else {
                    ++m_synchronizationCounter;
                }
            }
            if (m_timeCodeLoggingEnabled) {
                if (m_timeCodeLoggingCounter == -1 || m_timeCodeLoggingCounter >= m_timeCodeLoggingSkipFactor) {
                    m_timeCodeLoggingCounter = 0;
                    // "Skipped" covers both a code passed over by the counter and synchronization
                    // being switched off.
                    const QString what = synchronized
                        ? QStringLiteral("Synchronized. Time since epoch (ms): %1").arg(m_lastSynchronizedMs)
                        : QStringLiteral("Synchronization Skipped");
                    log(1, QStringLiteral("Time Code: %1 (%2)").arg(hms(timeCode), what));
                } else {
                    ++m_timeCodeLoggingCounter;
                }
            }
            if (synchronized)
                emit lastSynchronizedTimeCodeChanged(m_numSynchronized, m_lastSynchronizedTimeCode, m_lastSynchronizedMs);
        }
        // Sent for rejected codes as well: the count rises while the code shown remains the last
        // accepted one.
        emit lastProcessedTimeCodeChanged(m_numProcessed, m_lastProcessedTimeCode);
        // m_numProcessed was raised above, so the divisor is at least 1.
        m_errorRate = double(m_numUnexpected) / double(m_numProcessed);
        if (m_errorRate >= kErrorRateWarning)
            log(3, QStringLiteral("Too many invalid time codes: %1%. Please check the recording volume and restart.")
                       .arg(100.0 * m_errorRate, 0, 'f', 4));
    }
    const qint64 previous = m_audioProcessedUSecs;
    // Kept current even while the page is hidden, so that it can be filled at once when shown;
    // only the signals wait for visibility.
    m_audioProcessedUSecs = m_audioRecorder ? m_audioRecorder->audioProcessedUSecs() : 0;
    if (m_settingsVisible) {
        if (m_audioProcessedUSecs != previous)
            emit audioProcessedUSecsChanged(m_audioProcessedUSecs);
        emit timeCodeCountChanged(m_numDecoded, m_numProcessed, m_numSynchronized, m_numUnexpected, m_errorRate);
    }
}

// Starts the bookkeeping of a new capture. It is queued from the recorder thread and therefore
// runs after the doEnable that caused it has returned.
void LtcSync::handleAboutToStartRecording()
{
    if (!m_hostInterface)
        return;
    m_numDecoded = 0;
    m_numProcessed = 0;
    m_numSynchronized = 0;
    m_numUnexpected = 0;
    m_errorRate = 0;
    m_numConsecutiveUnexpected = 0;
    m_audioProcessedUSecs = 0;
    // Zero marks "nothing accepted yet", which makes handleTimeCodeDecoded treat the next trusted
    // code as the first.
    m_lastProcessedMs = 0;
    m_lastSynchronizedMs = 0;
    m_lastProcessedLocalMs = 0;
    m_lastUnexpectedMs = 0;
    m_lastUnexpectedLocalMs = 0;
    m_lastProcessedTimeCode = SMPTETimecode{};
    m_lastSynchronizedTimeCode = SMPTETimecode{};
    // Codes from before the restart must not vouch for new ones, and the new signal may have
    // another rate.
    m_recentCodes.clear();
    m_codeRate = 0;
    m_rateCandidate = 0;
    resetSynchronization();
    emit aboutToStartRecording();
}

void LtcSync::resetSynchronization()
{
    if (!m_hostInterface)
        return;
    // The flag limits the usage event to the first capture start of this object.
    if (m_firstReset) {
        m_firstReset = false;
        m_hostInterface->logUsageEvent(QStringLiteral("LTCSyncFirstTimecode"));
    }
    log(1, tr("Resetting synchronization..."));
    m_hostInterface->setTimeCodeSynchronization(-1, -1);
}

// ---- the status page -------------------------------------------------------

void LtcSync::handleSettingsVisibilityChanged(LtcSyncOptionsWidget* page, bool visible)
{
    // Set even without a page, because it also decides whether handleTimeCodeDecoded emits its
    // counts.
    m_settingsVisible = visible;
    if (!page)
        return;
    if (visible) {
        // The page is first filled with the present values, since the signals connected below
        // report only later changes.
        page->setTimeCodeCount(m_numDecoded, m_numProcessed, m_numSynchronized, m_numUnexpected, m_errorRate);
        page->setAudioProcessedInMicroSeconds(m_audioProcessedUSecs);
        page->setLastProcessedTimeCode(m_numProcessed, m_lastProcessedTimeCode);
        page->setLastSynchronizedTimeCode(m_numSynchronized, m_lastSynchronizedTimeCode, m_lastSynchronizedMs);
        // A failed enabling leaves a recorder without a source, so its existence alone does not
        // mean that capture is running.
        if (m_audioRecorder && m_audioRecorder->isEnabled()) {
            page->setRecordingStarted();
            page->setAudioFormat(m_audioRecorder->activeAudioFormat());
        } else {
            page->setRecordingStopped();
            page->setAudioFormat(QAudioFormat());
        }
        // Each connection here needs its counterpart in the hiding branch; one left behind would
        // call the page's slot twice after it is shown again.
        connect(this, &LtcSync::audioProcessedUSecsChanged, page, &LtcSyncOptionsWidget::setAudioProcessedInMicroSeconds);
        connect(this, &LtcSync::timeCodeCountChanged, page, &LtcSyncOptionsWidget::setTimeCodeCount);
        connect(this, &LtcSync::aboutToStartRecording, page, &LtcSyncOptionsWidget::onAboutToStartRecording);
        connect(this, &LtcSync::lastProcessedTimeCodeChanged, page, &LtcSyncOptionsWidget::setLastProcessedTimeCode);
        connect(this, &LtcSync::lastSynchronizedTimeCodeChanged, page, &LtcSyncOptionsWidget::setLastSynchronizedTimeCode);
        connect(this, &LtcSync::recordingStarted, page, &LtcSyncOptionsWidget::setRecordingStarted);
        connect(this, &LtcSync::recordingStopped, page, &LtcSyncOptionsWidget::setRecordingStopped);
        connect(this, &LtcSync::audioFormatChanged, page, &LtcSyncOptionsWidget::setAudioFormat);
    } else {
        // A hidden page gets no updates; what it misses is made up from the members when it is
        // next shown.
        disconnect(this, &LtcSync::audioProcessedUSecsChanged, page, &LtcSyncOptionsWidget::setAudioProcessedInMicroSeconds);
        disconnect(this, &LtcSync::timeCodeCountChanged, page, &LtcSyncOptionsWidget::setTimeCodeCount);
        disconnect(this, &LtcSync::aboutToStartRecording, page, &LtcSyncOptionsWidget::onAboutToStartRecording);
        disconnect(this, &LtcSync::lastProcessedTimeCodeChanged, page, &LtcSyncOptionsWidget::setLastProcessedTimeCode);
        disconnect(this, &LtcSync::lastSynchronizedTimeCodeChanged, page, &LtcSyncOptionsWidget::setLastSynchronizedTimeCode);
        disconnect(this, &LtcSync::recordingStarted, page, &LtcSyncOptionsWidget::setRecordingStarted);
        disconnect(this, &LtcSync::recordingStopped, page, &LtcSyncOptionsWidget::setRecordingStopped);
        disconnect(this, &LtcSync::audioFormatChanged, page, &LtcSyncOptionsWidget::setAudioFormat);
    }
}
