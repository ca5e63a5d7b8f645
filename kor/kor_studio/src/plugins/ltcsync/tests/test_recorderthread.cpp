// The recorder on its "LTCAudioRecorder" thread, fed by a generated sample
// source in place of a sound card: the blocking enable and disable, the
// three frames dropped after every enabling, frames emitted in order from
// the recorder thread and queued to the owner, the processed audio read
// while capture runs, and destruction while capturing. This file also runs
// under ThreadSanitizer.

#include "audiorecorder.h"
#include "audiosamplesource.h"
#include "audioutils.h"
#include "ltcstreamdecoder.h"
#include "ltctestsignal.h"

#include <dvtypes.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <vector>

using namespace ltctest;

#if defined(__SANITIZE_THREAD__)
// (the suppressions of this test: tsan_recorder_suppressions.cpp)
constexpr bool kThreadSanitizer = true;
#else
// Being a constant rather than a macro, it lets app() use a plain if, so the branch is compiled in
// both kinds of build.
constexpr bool kThreadSanitizer = false;
#endif

namespace {

// Has to run before the other Qt objects of a test are made. The variables are read when Qt starts
// up, so they are set ahead of the static application object.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "ltcsync_recorder_test";
    static char* argv[] = {name, nullptr};
    // Makes Qt use its own event dispatcher instead of GLib's. GLib is normally built without the
    // sanitizer, which then cannot see its locking and reports races that are none.
    if (kThreadSanitizer)
        qputenv("QT_NO_GLIB", "1");
    // Headless, with Qt's FFmpeg media backend, also when run by hand.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    static QCoreApplication a(argc, argv);
    return a;
}

// Bytes made available by the source, read by the recorder.
class ChunkDevice : public QIODevice
{
public:
    explicit ChunkDevice(const std::vector<unsigned char>& samples, QObject* parent)
        : QIODevice(parent), m_samples(samples)
    {
    }
    // Sequential means no seeking and no fixed size, as with a sound card: a reader has to go by
    // bytesAvailable() and readyRead().
    bool isSequential() const override { return true; }
    // The base class adds what QIODevice has already read ahead into its own buffer. Those bytes
    // are counted in m_read but have not reached the reader yet.
    qint64 bytesAvailable() const override { return m_available - m_read + QIODevice::bytesAvailable(); }
    // Capped at the end of the signal, so the last chunk may be shorter than asked for, and asking
    // for more afterwards changes nothing.
    void makeAvailable(qint64 n) { m_available = std::min<qint64>(m_available + n, qint64(m_samples.size())); }
    // True once the whole signal has been made available, whether or not it has been read.
    bool exhausted() const { return m_available >= qint64(m_samples.size()); }
    qint64 available() const { return m_available; }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        // With nothing left to hand out, this copies nothing and returns 0, which for a sequential
        // device means no data at the moment rather than an error.
        const qint64 n = std::min(max, m_available - m_read);
        std::memcpy(data, m_samples.data() + m_read, std::size_t(n));
        m_read += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const std::vector<unsigned char>& m_samples;
    // The order 0 <= m_read <= m_available <= sample count always holds, which keeps the memcpy
    // above inside the vector.
    qint64 m_available = 0;
    qint64 m_read = 0;
};

// Generated LTC, delivered on demand (deliver()) or by a timer in chunks.
class GeneratedSource : public AudioSampleSource
{
public:
    // With timerChunk 0 the source delivers only what request() asks for; a positive value
    // delivers that many bytes at each timer tick. The signal is held by reference and has to
    // outlive the source.
    GeneratedSource(const Signal& signal, int timerChunk = 0, bool failStart = false)
        : m_signal(signal), m_timerChunk(timerChunk), m_failStart(failStart)
    {
    }
    // The flag is static because it is looked at after the object is gone.
    ~GeneratedSource() override { destroyed.store(true); }

    QIODevice* start() override
    {
        ++starts;
        if (m_failStart)
            return nullptr;
        // The device and the timer are children of the source and are deleted with it; the
        // recorder only borrows the returned pointer. Both are made here rather than in the
        // constructor, so they belong to the thread that calls start().
        m_device = new ChunkDevice(m_signal.samples, this);
        m_device->open(QIODevice::ReadOnly);
        // Polls for requests of the test thread, or delivers chunks by
        // itself.
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this, timer] {
            if (m_timerChunk > 0) {
                deliver(m_timerChunk);
                // When everything has been delivered the timer stops, but the device stays open,
                // so the recorder simply sees no more data.
                if (m_device->exhausted())
                    timer->stop();
                return;
            }
            qint64 take = 0;
            {
                // The lock is held only to copy the number. Delivering runs the readers of
                // readyRead, which should not happen while the test thread is kept waiting for the
                // mutex.
                const std::lock_guard<std::mutex> lock(m_mutex);
                take = m_pending;
            }
            if (take == 0)
                return;
            deliver(take);
            const std::lock_guard<std::mutex> lock(m_mutex);
            // Subtracted rather than set to zero, so bytes requested while deliver() was running
            // stay pending for the next tick. The notification comes after the delivery, and
            // request() relies on that order.
            m_pending -= take;
            m_condition.notify_all();
        });
        // Polled every millisecond because a QTimer may only be operated from its own thread. The
        // test thread therefore just changes m_pending and leaves the delivery to this timer.
        timer->start(1);
        emit stateChanged(QAudio::ActiveState);
        return m_device;
    }
    void stop() override
    {
        ++stops;
        if (m_device)
            m_device->close();
        emit stateChanged(QAudio::StoppedState);
    }
    qint64 processedUSecs() const override
    {
        // Counts the bytes made available, not those read. One byte is one sample, so 11025 bytes
        // give 1000000 µs.
        return m_device ? m_device->available() * 1000000 / kRate : 0;
    }
    // In the recorder thread.
    void deliver(qint64 n)
    {
        m_device->makeAvailable(n);
        emit m_device->readyRead();
    }

    // From the test thread: delivers n bytes and waits until the recorder
    // has read and decoded them.
    void request(qint64 n)
    {
        // Works only on a started source with timerChunk 0, since nothing else lowers m_pending;
        // otherwise the wait does not end. It must not be called in the recorder thread either,
        // which would then be waiting for its own timer.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_pending += n;
        m_condition.wait(lock, [this] { return m_pending == 0; });
    }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    // One flag for all sources, and each destructor sets it, so a test has to clear it right
    // before the step it wants to observe.
    static std::atomic<bool> destroyed;

private:
    const Signal& m_signal;
    ChunkDevice* m_device = nullptr;
    int m_timerChunk;
    bool m_failStart;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    // Bytes requested but not yet delivered, guarded by m_mutex.
    qint64 m_pending = 0;
};
std::atomic<bool> GeneratedSource::destroyed{false};

// Goes through request(), not the method of the same name: GeneratedSource::deliver() belongs to
// the recorder thread, while the tests call this from their own.
void deliver(GeneratedSource* source, qint64 n)
{
    source->request(n);
}

// What the recorder emits, taken in the recorder thread (direct
// connections) under a lock of the test's own.
struct Received {
    // Guards the vectors and aboutToStartSeen. It is mutable so that the const getters can lock
    // it.
    mutable std::mutex mutex;
    std::vector<Code> codesSeen;
    std::vector<qint64> localTimesSeen;
    int aboutToStartSeen = 0;
    std::vector<QAudio::State> statesSeen;
    std::atomic<int> emittedInOtherThread{0};
    std::atomic<int> emitted{0};
    char threadName[32] = {};
    std::atomic<bool> nameSet{false};

    // The getters return copies, so a test can compare or iterate without the lock while the
    // recorder thread goes on appending.
    std::vector<Code> codes() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return codesSeen;
    }
    std::vector<qint64> localTimes() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return localTimesSeen;
    }
    int aboutToStart() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return aboutToStartSeen;
    }
    std::vector<QAudio::State> states() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return statesSeen;
    }

    void attach(AudioRecorder& r)
    {
        // Taken when attach() is called, that is in the test thread. The lambda below compares it
        // with the thread it runs in, which for a direct connection is the emitting one.
        QThread* owner = QThread::currentThread();
        QObject::connect(
            &r, &AudioRecorder::timeCodeDecoded, &r,
            [this, owner](const SMPTETimecode& tc, qint64 local) {
                ++emitted;
                if (QThread::currentThread() != owner)
                    ++emittedInOtherThread;
                // exchange() lets only the first emission write the name. That happens before the
                // code is stored under the lock, so whoever has seen a code through codes() also
                // sees the finished name.
                if (!nameSet.exchange(true))
                    pthread_getname_np(pthread_self(), threadName, sizeof threadName);
                const std::lock_guard<std::mutex> lock(mutex);
                codesSeen.push_back(fromTimecode(tc));
                localTimesSeen.push_back(local);
            },
            Qt::DirectConnection);
        QObject::connect(
            &r, &AudioRecorder::aboutToStartRecording, &r,
            [this] {
                const std::lock_guard<std::mutex> lock(mutex);
                ++aboutToStartSeen;
            },
            Qt::DirectConnection);
        QObject::connect(
            &r, &AudioRecorder::stateChanged, &r,
            [this](QAudio::State s) {
                const std::lock_guard<std::mutex> lock(mutex);
                statesSeen.push_back(s);
            },
            Qt::DirectConnection);
    }
};

void processEventsFor(int ms)
{
    QElapsedTimer t;
    t.start();
    // At least one round runs, even with ms = 0. A single round waits up to 10 ms, so the total
    // can go slightly over.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (t.elapsed() < ms);
}

template <typename Pred>
bool waitFor(Pred pred, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the time, so one that already holds succeeds at once. Events
    // are handled between the tests, which lets calls queued to the test thread arrive. pred runs
    // many times, and a test may use it to take samples.
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// The frames a fresh decoder finds in the signal.
std::vector<Code> referenceCodes(const Signal& s, std::size_t chunk)
{
    // The expected codes come from decoding and not from signal.codes, because a decoder need not
    // find the very first or last frame. What remains to compare is the recorder's own dropping of
    // frames.
    LtcStreamDecoder d;
    std::vector<Code> out;
    for (std::size_t at = 0; at < s.samples.size(); at += chunk) {
        const std::size_t n = std::min(chunk, s.samples.size() - at);
        d.write(s.samples.data() + at, qint64(n), 0, [&](const LTCFrameExt& f, qint64) {
            SMPTETimecode tc;
            // libltc's function takes a pointer to a non-const frame although it only reads it,
            // hence the cast.
            ltc_frame_to_time(&tc, const_cast<LTCFrame*>(&f.ltc), 1);
            out.push_back(fromTimecode(tc));
        });
    }
    return out;
}

TEST(AudioRecorderThread, EmitsEveryFrameAfterTheFirstThreeFromItsThread)
{
    app();
    const Signal signal = makeLtc(25, 150, Code{13, 5, 9, 0});
    const std::vector<Code> reference = referenceCodes(signal, 441);
    ASSERT_GT(reference.size(), 140u);
    AudioRecorder recorder(QString{});
    Received rx;
    rx.attach(recorder);
    auto* source = new GeneratedSource(signal);
    // The source is passed as a bare pointer and not deleted here. The recorder takes charge of it
    // whatever the result, as the AlreadyEnabled test below shows.
    ASSERT_EQ(recorder.enableWithSource(source), AudioRecorder::NoError);
    EXPECT_TRUE(recorder.isEnabled());
    EXPECT_EQ(recorder.activeAudioFormat(), AudioRecorder::captureFormat());
    for (std::size_t at = 0; at < signal.samples.size(); at += 441)
        deliver(source, 441);
    // The last delivery is capped at the end of the signal, so the amount is exact even if the
    // length is no multiple of 441.
    EXPECT_EQ(recorder.audioProcessedUSecs(), qint64(signal.samples.size()) * 1000000 / kRate);
    // Written as size() + 3 rather than reference.size() - 3, which cannot wrap around with
    // unsigned numbers. With 148 reference frames it waits for 145.
    ASSERT_TRUE(waitFor([&] { return rx.codes().size() + 3 >= reference.size(); }));
    // The wait above ends at the expected number; this extra time lets a surplus frame arrive and
    // fail the comparison.
    processEventsFor(20);
    EXPECT_EQ(rx.codes(), std::vector<Code>(reference.begin() + 3, reference.end()));
    EXPECT_EQ(rx.emittedInOtherThread.load(), int(rx.codes().size()));
    ASSERT_TRUE(rx.nameSet.load());
    EXPECT_STREQ(rx.threadName, "LTCAudioRecorde"); // cut to the 15 bytes Linux keeps
    EXPECT_EQ(rx.aboutToStart(), 1);
    ASSERT_FALSE(rx.states().empty());
    EXPECT_EQ(rx.states().front(), QAudio::ActiveState);
    // Local times never go back.
    const std::vector<qint64> times = rx.localTimes();
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

    recorder.disable();
    EXPECT_FALSE(recorder.isEnabled());
    EXPECT_EQ(recorder.audioProcessedUSecs(), 0);
    processEventsFor(20);
    // The state signal was detached before the source stopped.
    const std::vector<QAudio::State> states = rx.states();
    EXPECT_EQ(std::count(states.begin(), states.end(), QAudio::StoppedState), 0);
    recorder.disable(); // nothing to do
    EXPECT_FALSE(recorder.isEnabled());
}

TEST(AudioRecorderThread, SecondEnableLeavesCaptureRunningAndDropsThreeMore)
{
    app();
    const Signal signal = makeLtc(25, 100, Code{10, 0, 0, 0});
    // Decoded in chunks of 11025 bytes, the same as the deliveries below, so that both decoders
    // are fed alike.
    const std::vector<Code> reference = referenceCodes(signal, 11025);
    AudioRecorder recorder(QString{});
    Received rx;
    rx.attach(recorder);
    auto* source = new GeneratedSource(signal);
    ASSERT_EQ(recorder.enableWithSource(source), AudioRecorder::NoError);
    deliver(source, 11025); // one second
    processEventsFor(20);
    const std::size_t firstSecond = rx.codes().size();
    // A second holds 25 frames, of which three are dropped and one may be cut by the end of the
    // chunk, so 15 is a generous lower limit.
    ASSERT_GT(firstSecond, 15u);
    auto* other = new GeneratedSource(signal);
    // Sources destroyed by earlier tests have set the flag, so it is cleared just before the call
    // that must destroy the second source.
    GeneratedSource::destroyed = false;
    EXPECT_EQ(recorder.enableWithSource(other), AudioRecorder::AlreadyEnabled);
    EXPECT_TRUE(GeneratedSource::destroyed.load());
    EXPECT_TRUE(recorder.isEnabled());
    deliver(source, 11025);
    processEventsFor(20);
    const std::vector<Code> all = rx.codes();
    const std::vector<Code> second(all.begin() + long(firstSecond), all.end());
    ASSERT_GT(second.size(), 15u);
    // Three frames of the second second are dropped.
    const auto at = std::find(reference.begin(), reference.end(), second.front());
    ASSERT_NE(at, reference.end());
    // If the last code before the second enabling has index 23 in the reference, 24 to 26 are
    // dropped and the next one is 27, so four back from it is the last code again.
    EXPECT_EQ(*(at - 4), all[firstSecond - 1]);
}

TEST(AudioRecorderThread, FailedStartReleasesTheSource)
{
    app();
    const Signal signal = makeLtc(25, 10, Code{10, 0, 0, 0});
    AudioRecorder recorder(QString{});
    Received rx;
    rx.attach(recorder);
    auto* source = new GeneratedSource(signal, 0, true);
    EXPECT_EQ(recorder.enableWithSource(source), AudioRecorder::StartFailed);
    EXPECT_FALSE(recorder.isEnabled());
    processEventsFor(20);
    // The signal comes before the source is started, so it is seen once even though the start
    // fails.
    EXPECT_EQ(rx.aboutToStart(), 1);
}

TEST(AudioRecorderThread, ProcessedAudioReadWhileCapturing)
{
    app();
    const Signal signal = makeLtc(30, 300, Code{8, 0, 0, 0});
    AudioRecorder recorder(QString{});
    Received rx;
    rx.attach(recorder);
    // 2205 bytes are 200 ms of audio and are sent at each tick of about 1 ms, so the ten seconds
    // of signal pass quickly while the test thread keeps reading.
    ASSERT_EQ(recorder.enableWithSource(new GeneratedSource(signal, 2205)), AudioRecorder::NoError);
    qint64 last = 0;
    bool monotonic = true;
    const qint64 total = qint64(signal.samples.size()) * 1000000 / kRate;
    // The condition doubles as the sampler: each round reads the value while capture runs and
    // compares it with the one before. It can reach total exactly because deliveries stop at the
    // end of the signal.
    ASSERT_TRUE(waitFor([&] {
        const qint64 now = recorder.audioProcessedUSecs();
        monotonic = monotonic && now >= last;
        last = now;
        return now == total;
    }));
    EXPECT_TRUE(monotonic);
    ASSERT_TRUE(waitFor([&] { return rx.codes().size() > 280; }));
}

TEST(AudioRecorderThread, DestroyedWhileCapturingEmitsNothingAfterwards)
{
    app();
    // 2000 frames are 80 s of audio. At 40 ms for each tick they take some 2000 ticks, so capture
    // is still going on when the recorder is destroyed after a little more than ten frames.
    const Signal signal = makeLtc(25, 2000, Code{8, 0, 0, 0});
    // Declared outside the inner block, so the counter can still be read when the recorder is
    // gone.
    Received rx;
    {
        AudioRecorder recorder(QString{});
        rx.attach(recorder);
        ASSERT_EQ(recorder.enableWithSource(new GeneratedSource(signal, 441)), AudioRecorder::NoError);
        ASSERT_TRUE(waitFor([&] { return rx.emitted.load() > 10; }));
    }
    // Read after the recorder's destructor has returned. A thread still emitting would raise the
    // count during the 100 ms that follow.
    const int atDestruction = rx.emitted.load();
    processEventsFor(100);
    EXPECT_EQ(rx.emitted.load(), atDestruction);
}

TEST(AudioRecorderThread, NoSoundCardMeansNoInputDevices)
{
    app();
    if (!QMediaDevices::audioInputs().isEmpty() || !QMediaDevices::defaultAudioInput().isNull())
        GTEST_SKIP() << "this machine has audio inputs";
    AudioRecorder recorder(QString{});
    EXPECT_EQ(recorder.enable(), AudioRecorder::NoInputDevices);
    EXPECT_FALSE(recorder.isEnabled());
    EXPECT_TRUE(recorder.availableDevices().isEmpty());
}

TEST(AudioRecorderNames, UniqueNamesAndSampleFormats)
{
    // The name is the description followed by the id in brackets. A null device has neither, which
    // leaves a space and an empty pair of brackets.
    EXPECT_EQ(AudioRecorder::uniqueAudioName(QAudioDevice()), QStringLiteral(" ()"));
    // Int16 and Int32 share one text, so the sample size cannot be told from it. Unknown is listed
    // as well, to cover a format that was never set.
    const struct {
        QAudioFormat::SampleFormat format;
        const char* text;
    } rows[] = {{QAudioFormat::UInt8, "UnSignedInt"}, {QAudioFormat::Int16, "SignedInt"},
                {QAudioFormat::Int32, "SignedInt"},   {QAudioFormat::Float, "Float"},
                {QAudioFormat::Unknown, "Unknown"}};
    for (const auto& r : rows) {
        QAudioFormat f;
        f.setSampleFormat(r.format);
        EXPECT_EQ(AudioUtils::sampleFormatToString(f), QString::fromLatin1(r.text));
    }
    // One channel of one byte at 11025 samples per second makes a byte count equal a sample count,
    // which the sources and the time sums above depend on: 441 bytes are 40 ms.
    const QAudioFormat capture = AudioRecorder::captureFormat();
    EXPECT_EQ(capture.sampleRate(), 11025);
    EXPECT_EQ(capture.channelCount(), 1);
    EXPECT_EQ(capture.bytesPerSample(), 1);
}

} // namespace
