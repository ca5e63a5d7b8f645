// End to end through a real QAudioSource: a private PulseAudio daemon (on a
// unix socket in a temporary folder) with a pipe source, generated LTC
// written into the pipe at real-time pace, and `korhost timecode` running
// the plug-in on that source. The host must receive pairs whose time codes
// are the generated ones and whose local times advance with the audio.
// Skipped where PulseAudio is missing or cannot start.

#include "ltctestsignal.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <plugintestsupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <davrel_spawn.h>

using namespace ltctest;

namespace {

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so they are
// static like the application itself. The first call constructs it, and later calls return the
// same object.
QCoreApplication& app()
{
    static int argc = 1;
    // A writable array, because argv takes char* and a string literal is const.
    static char name[] = "ltcsync_pulse_test";
    static char* argv[] = {name, nullptr};
    // Headless, with Qt's FFmpeg media backend, also when run by hand.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Both variables have to be set before the application object is constructed below. They are
    // set only when empty, so a value given by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    static QCoreApplication a(argc, argv);
    return a;
}

constexpr auto korhost = &plugintest::korhostPath;

// Writes the samples into the pipe at 11025 samples per second.
class PacedWriter
{
public:
    // Only a reference to the samples is kept, so the vector has to outlive the writer and must
    // not change while the thread runs.
    PacedWriter(const QString& fifo, const std::vector<unsigned char>& samples) : m_samples(samples)
    {
        // The thread starts in the constructor body because m_stop and m_opened are declared after
        // m_thread. Started from the initializer list, it could read them before they are
        // initialized. The path is copied into the lambda, so the caller's QString may go away.
        m_thread = std::thread([this, path = fifo.toStdString()] { run(path); });
    }
    ~PacedWriter()
    {
        // The loops in run() look at m_stop on each turn, so the join waits for little more than
        // one sleep. Destroying a std::thread that is still joinable would end the process.
        m_stop = true;
        m_thread.join();
    }
    bool opened() const { return m_opened; }

private:
    void run(const std::string& path)
    {
        int fd = -1;
        // Opening a fifo for writing with O_NONBLOCK fails while no process has it open for
        // reading. The attempts are repeated every 20 ms, 200 times at most, which is about 4 s,
        // and then the thread gives up with m_opened still false.
        for (int i = 0; i < 200 && fd < 0 && !m_stop; ++i) {
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd < 0)
            return;
        m_opened = true;
        const auto start = std::chrono::steady_clock::now();
        const std::size_t chunk = 441; // 40 ms
        for (std::size_t at = 0; at < m_samples.size() && !m_stop; at += chunk) {
            // Each deadline counts from the start and not from the previous chunk, so delays do
            // not add up: the chunk at 441 is due after 441 * 1000000 / 11025 = 40000 µs, the one
            // at 11025 after one second. After a delay the overdue chunks follow without sleeping
            // until the pace is caught up.
            std::this_thread::sleep_until(start + std::chrono::microseconds(qint64(at) * 1000000 / kRate));
            const std::size_t n = std::min(chunk, m_samples.size() - at);
            std::size_t done = 0;
            while (done < n && !m_stop) {
                // A pipe that is nearly full may take only part of the chunk, or answer EAGAIN
                // when it takes nothing. done remembers the position, so after the 2 ms pause the
                // rest follows without a gap or a repeat. The write does not block, which lets the
                // loop notice m_stop.
                const ssize_t w = ::write(fd, m_samples.data() + at + done, n - done);
                if (w > 0)
                    done += std::size_t(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR)
                    break;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        ::close(fd);
    }

    const std::vector<unsigned char>& m_samples;
    std::thread m_thread;
    // Set by the destructor in the test thread and read by the writer thread; m_opened goes the
    // other way. Both are atomic because no lock covers them.
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_opened{false};
};

// One "pair timecode" line of korhost's output. Both values are in milliseconds on the same scale,
// as the checks below subtract one from the other.
struct Pair {
    qint64 timeCode;
    qint64 local;
};

TEST(LtcSyncPulseAudio, PairsFromARealAudioSource)
{
    app();
    const QString pulseaudio = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (pulseaudio.isEmpty())
        GTEST_SKIP() << "pulseaudio is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* sub : {"home", "runtime", "config", "state", "settings"})
        QDir(dir.path()).mkpath(QString::fromLatin1(sub));
    // PulseAudio refuses a runtime folder that other users can get into.
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString socket = dir.filePath(QStringLiteral("native"));
    const QString fifo = dir.filePath(QStringLiteral("ltc.fifo"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), dir.filePath(QStringLiteral("state")));
    // A server named in the caller's environment must not reach the private daemon. hostEnv below
    // adds the variable again with the private socket.
    env.remove(QStringLiteral("PULSE_SERVER"));

    davrel::SpawnOptions daemonOptions;
    daemonOptions.environment = env;
    // With the log sent to stderr and both streams merged, daemon.out() holds the daemon's own
    // explanation for the skip message below.
    daemonOptions.output = davrel::SpawnOutput::Merged;
    davrel::SpawnedChild daemon;
    // -n leaves out the default start-up script, so just the two modules named here are loaded.
    // Without daemonizing, the process stays the child that EndDaemon can stop, and the idle time
    // of -1 keeps it alive between the korhost runs. The format, u8 mono at 11025, is that of the
    // bytes PacedWriter sends.
    const bool daemonStarted = daemon.start(pulseaudio,
                 {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                  QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes"),
                  QStringLiteral("--log-target=stderr"),
                  QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket),
                  QStringLiteral("-L"),
                  QStringLiteral("module-pipe-source source_name=ltcpipe file=%1 format=u8 rate=11025 channels=1 "
                                 "source_properties=device.description=LTCPipe")
                      .arg(fifo)},
        daemonOptions);
    if (!daemonStarted)
        GTEST_SKIP() << "pulseaudio does not start";
    QElapsedTimer waited;
    waited.start();
    // Socket and fifo appear once their modules are loaded. The wait ends early if the daemon
    // exits, and after 10 s in any case.
    while (!(QFile::exists(socket) && QFile::exists(fifo)) && waited.elapsed() < 10000 &&
           daemon.running())
        QThread::msleep(50);
    // GTEST_SKIP and a failed ASSERT return from the test function, so the daemon is stopped by a
    // destructor. It gets 5 s to react to the terminate call before it is killed.
    struct EndDaemon {
        davrel::SpawnedChild& p;
        ~EndDaemon()
        {
            if (!p.running())
                return;
            p.terminate(); // SIGTERM to its pid
            if (!p.waitForFinished(5000)) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } endDaemon{daemon};
    // This comes after the guard, so a daemon that runs but has made no socket is still stopped on
    // the way out.
    if (!daemon.running() || !QFile::exists(socket))
        GTEST_SKIP() << "pulseaudio could not start: " << daemon.out().toStdString();

    QProcessEnvironment hostEnv = env;
    hostEnv.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
    hostEnv.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("ffmpeg"));
    hostEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    // The pipe source by the name the plug-in gives it.
    const plugintest::ProcessResult list =
        plugintest::run(korhost(), {QStringLiteral("timecode"), QStringLiteral("--list-devices")}, 30000, hostEnv);
    ASSERT_NE(list.exitCode, -1);
    const QString& listed = list.out;
    QString device;
    // Seven characters, "device ", are removed in front and a " [default]" mark behind: "device
    // LTCPipe (x) [default]" gives "LTCPipe (x)". A line without the mark keeps its whole
    // remainder.
    for (const QString& line : listed.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("device LTCPipe (")))
            device = line.mid(7).section(QStringLiteral(" [default]"), 0, 0);
    ASSERT_FALSE(device.isEmpty()) << listed.toStdString();

    // A name that differs only in letter case is no device.
    {
        const plugintest::ProcessResult wrong =
            plugintest::run(korhost(),
                            {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                             QStringLiteral("timecode"), QStringLiteral("--seconds"), QStringLiteral("1"),
                             QStringLiteral("--device"), device.toLower()},
                            30000, hostEnv);
        const QString& wrongOut = wrong.out;
        // Lowering the case is sure to change the name, since it starts with "LTCPipe". The run
        // must then fail rather than fall back to another source.
        EXPECT_EQ(wrong.exitCode, 2) << wrongOut.toStdString();
        EXPECT_TRUE(wrongOut.contains(QStringLiteral("log error Could not open audio device: %1\n").arg(device.toLower())))
            << wrongOut.toStdString();
        EXPECT_FALSE(wrongOut.contains(QStringLiteral("pair timecode")));
    }

    // Nine seconds of 25 fps LTC from the current UTC time of day on.
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(1);
    const QTime t = now.time();
    Signal signal;
    // 9 * 25 = 225 frames, two seconds more than the 7 s run below, as a reserve for the start of
    // korhost.
    appendLtc(signal, 25, 9 * 25, Code{t.hour(), t.minute(), t.second(), 0});

    // Declared after endDaemon, so it is destroyed first: the thread has ended before the daemon
    // is told to go. Writing to a pipe whose reader has gone would raise SIGPIPE.
    PacedWriter writer(fifo, signal.samples);
    const plugintest::ProcessResult host =
        plugintest::run(korhost(),
                        {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                         QStringLiteral("timecode"), QStringLiteral("--seconds"), QStringLiteral("7"),
                         QStringLiteral("--device"), device},
                        60000, hostEnv);
    const QString& out = host.out;
    const QString& err = host.err;
    // Checked before korhost's result, so a pipe that was never opened is not mistaken for a
    // decoding failure.
    ASSERT_TRUE(writer.opened());
    ASSERT_EQ(host.exitCode, 0) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("log info Audio device: %1").arg(device))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("log info Sample Rate: 11025")));
    EXPECT_TRUE(out.contains(QStringLiteral("log info Audio recording started.")));

    std::vector<Pair> pairs;
    // The first group is the time code and the second the local time. The word between them is
    // skipped.
    const QRegularExpression re(QStringLiteral("^pair timecode (\\d+) \\S+ local (\\d+) "));
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = re.match(line);
        if (m.hasMatch())
            pairs.push_back(Pair{m.captured(1).toLongLong(), m.captured(2).toLongLong()});
    }
    // Pairs fall on whole seconds, so a 7 s run can give only a handful. Three leave room for the
    // start and for lost seconds, and still give two distances to compare.
    ASSERT_GE(pairs.size(), 3u) << out.toStdString();
    if (qEnvironmentVariableIsSet("LTC_TEST_VERBOSE"))
        std::fputs(out.toLocal8Bit().constData(), stderr);
    // Only the codes with frame number 0 are collected, as seconds of the day: 01:02:03:00 becomes
    // 3600 + 120 + 3 = 3723.
    std::vector<qint64> generated;
    for (const Code& c : signal.codes)
        if (c.f == 0)
            generated.push_back(qint64(c.h) * 3600 + c.m * 60 + c.s);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The date is taken off so that the value can be compared with the generated seconds of
        // the day: 90061000 ms is 90061 s, and 90061 % 86400 = 3661, or 01:01:01.
        const qint64 tod = (pairs[i].timeCode / 1000) % 86400;
        EXPECT_NE(std::find(generated.begin(), generated.end(), tod), generated.end()) << tod;
        EXPECT_EQ(pairs[i].timeCode % 1000, 0);
        // The pair's local time is that of the audio, not hours or days off.
        EXPECT_LT(std::llabs(pairs[i].local - pairs[i].timeCode), 5000) << i;
        if (i > 0) {
            // Whole seconds apart: on a loaded machine the sound server may
            // drop samples, and a second whose code cannot be trusted gives
            // no pair; the pairs given keep their distance in local time.
            const qint64 apart = pairs[i].timeCode - pairs[i - 1].timeCode;
            // A repeated pair would give 0 and one that goes back a negative number, so this keeps
            // the time codes strictly rising.
            EXPECT_GE(apart, 1000) << i;
            EXPECT_EQ(apart % 1000, 0) << i;
            // For pairs two seconds apart, the local times may differ by 1900 to 2100 ms.
            EXPECT_NEAR(double(pairs[i].local - pairs[i - 1].local), double(apart), 100.0) << i;
        }
    }
}

} // namespace
