// korhost remote-recording and phone-camera as a user runs them: against a
// recorder that runs already (a small recorder of the tests' own, in
// python), and ended by a signal or a failure while their helper process
// records, which must end with them and remove its folder, and leave an
// older recording in place.
#include "korhost_run.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const char* const kPython = "/usr/bin/python3";

using uikit_test::spinUntil;

bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QByteArray sha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// The two receiving commands, each recording for seconds into a folder of
// its own (made here) below the test's: the folder, the file it writes and
// the command's arguments.
struct ReceiverCase {
    const char* name;
    QString folder;
    QString target;
    QStringList args;
};

class KorhostTransfer : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QDir().mkpath(tmpFolder());
        m_env = uikit_test::privateHome(m_home.path());
        m_env.insert(QStringLiteral("TMPDIR"), tmpFolder());
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("ffmpeg"));
    }
    QString tmpFolder() const { return m_home.filePath(QStringLiteral("tmp")); }
    QString path(const QString& name) const { return m_home.filePath(name); }
    // A UDP port of this machine that is free now: the host's receiving
    // port, chosen by the test so that a phone can be told it.
    static quint16 freeUdpPort()
    {
        QUdpSocket probe;
        return probe.bind(QHostAddress::LocalHost, 0) ? probe.localPort() : 0;
    }

    // Starts korhost's own fake phone on its own (as a phone of another
    // maker would run), sending to hostPort for one second.
    bool startPhone(davrel::SpawnedChild& phone, quint16 hostPort) const
    {
        return phone.start(QStringLiteral(KORHOST_PATH),
                           {QStringLiteral("phone-camera"), QStringLiteral("--phone"), QStringLiteral("--pc-port"),
                            QString::number(hostPort), QStringLiteral("--seconds"), QStringLiteral("1")},
                           m_env);
    }

    std::vector<ReceiverCase> receiverCases(const char* seconds) const
    {
        const QString takeDir = path(QStringLiteral("takes"));
        const QString phoneDir = path(QStringLiteral("phone"));
        if (!QDir().mkpath(takeDir) || !QDir().mkpath(phoneDir))
            return {};
        const QString s = QLatin1String(seconds);
        return {{"remote-recording", takeDir, takeDir + QStringLiteral("/take.bin"),
                 {QStringLiteral("remote-recording"), QStringLiteral("--seconds"), s, QStringLiteral("--out"),
                  takeDir + QStringLiteral("/take.bin")}},
                {"phone-camera", phoneDir, phoneDir + QStringLiteral("/phone-recording.mp4"),
                 {QStringLiteral("phone-camera"), QStringLiteral("--fake-phone"), QStringLiteral("--seconds"), s,
                  QStringLiteral("--out"), phoneDir}}};
    }

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
};

// The pid of the helper that korhost reports on its standard error.
qint64 helperPid(davrel::SpawnedChild& korhost, QByteArray& err, const char* prefix)
{
    const QRegularExpression re(QString::fromLatin1(prefix) + QStringLiteral(" \\(pid (\\d+)"));
    qint64 pid = 0;
    spinUntil(
        [&] {
            err += korhost.takeErr();
            const auto m = re.match(QString::fromUtf8(err));
            if (m.hasMatch())
                pid = m.captured(1).toLongLong();
            return pid != 0 || !korhost.running();
        },
        60000);
    return pid;
}

} // namespace

#ifdef KORHOST_PATH

TEST_F(KorhostTransfer, RemoteRecordingTalksToARecorderThatRunsAlready)
{
    if (!QFileInfo::exists(QString::fromLatin1(kPython)))
        GTEST_SKIP() << "python3 is missing";
    struct Case {
        const char* name;
        QStringList peerArgs;
        int status;
        const char* reason;
    };
    const Case cases[] = {
        {"whole", {QStringLiteral("200000")}, 0, nullptr},
        {"empty", {QStringLiteral("0")}, 0, nullptr},
        {"negative size", {QStringLiteral("1000"), QStringLiteral("--size-answer"), QStringLiteral("-5")}, 1, "-5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = path(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString out = folder + QStringLiteral("/take.bin");
        davrel::SpawnedChild peer;
        ASSERT_TRUE(peer.start(QString::fromLatin1(kPython),
                               QStringList{QStringLiteral(UIKIT_TEST_DATA "/recorder_peer.py")} + c.peerArgs));
        QByteArray peerOut;
        ASSERT_TRUE(spinUntil(
            [&] {
                peerOut += peer.takeOut();
                return peerOut.contains('\n') || !peer.running();
            },
            20000));
        const QByteArray port = peerOut.split('\n').first().mid(9).trimmed();
        ASSERT_FALSE(port.isEmpty()) << peerOut.constData();
        const uikit_test::KorhostRun run = uikit_test::runKorhost(
            {QStringLiteral("remote-recording"), QStringLiteral("--recorder-address"),
             QStringLiteral("127.0.0.1:") + QString::fromLatin1(port), QStringLiteral("--seconds"), QStringLiteral("0"),
             QStringLiteral("--out"), out},
            m_env, 120000);
        spinUntil([&] { return !peer.running(); }, 10000);
        if (peer.running()) {
            peer.kill();
            peer.waitForFinished(5000);
        }
        peerOut += peer.takeOut();
        EXPECT_EQ(run.exitCode, c.status) << run.err.constData();
        if (c.status == 0) {
            const QRegularExpression recorded(QStringLiteral("recorded (\\d+) ([0-9a-f]{64})"));
            const auto m = recorded.match(QString::fromUtf8(peerOut));
            ASSERT_TRUE(m.hasMatch()) << peerOut.constData();
            EXPECT_EQ(QFileInfo(out).size(), m.captured(1).toLongLong());
            EXPECT_EQ(sha256(out), m.captured(2).toLatin1());
            EXPECT_TRUE(run.out.contains(m.captured(2).toLatin1())) << run.out.constData();
        } else {
            EXPECT_TRUE(run.err.contains(c.reason)) << run.err.constData();
            EXPECT_FALSE(QFileInfo::exists(out));
        }
        EXPECT_EQ(entries(folder), c.status == 0 ? QStringList{QStringLiteral("take.bin")} : QStringList{});
    }
}

// The received file is synced before it replaces the older one, and its
// folder after the rename (strace fails the calls): when every fsync fails,
// the transfer fails with the reason and the older file stays; when only
// the folder's fails (-P FOLDER), the transfer fails with the reason and
// the new file is in place, whole.
TEST_F(KorhostTransfer, FailedSyncsFailTheTransfer)
{
    if (!QFileInfo::exists(QString::fromLatin1(kPython)))
        GTEST_SKIP() << "python3 is missing";
    const QString noInjection = uikit_test::whyNoFaultInjection();
    if (!noInjection.isEmpty())
        GTEST_SKIP() << noInjection.toStdString();
    const QByteArray older("the older recording");
    for (const bool folderOnly : {false, true}) {
        SCOPED_TRACE(folderOnly ? "the folder's sync fails" : "every sync fails");
        const QString folder = path(folderOnly ? QStringLiteral("folder-sync") : QStringLiteral("file-sync"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString out = folder + QStringLiteral("/take.bin");
        {
            QFile f(out);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(older), older.size());
        }
        davrel::SpawnedChild peer;
        ASSERT_TRUE(peer.start(QString::fromLatin1(kPython),
                               {QStringLiteral(UIKIT_TEST_DATA "/recorder_peer.py"), QStringLiteral("200000")}));
        ASSERT_TRUE(spinUntil([&] { return !peer.running() || peer.out().contains('\n'); }, 20000));
        QByteArray peerOut = peer.out();
        const QByteArray port = peerOut.split('\n').first().mid(9).trimmed();
        ASSERT_FALSE(port.isEmpty()) << peerOut.constData();
        QStringList faults{QStringLiteral("-e"), QStringLiteral("trace=fsync"), QStringLiteral("-e"),
                           QStringLiteral("inject=fsync:error=EIO")};
        if (folderOnly)
            faults << QStringLiteral("-P") << QFileInfo(folder).canonicalFilePath();
        const uikit_test::KorhostRun run = uikit_test::runKorhostWithFaults(
            faults,
            {QStringLiteral("remote-recording"), QStringLiteral("--recorder-address"),
             QStringLiteral("127.0.0.1:") + QString::fromLatin1(port), QStringLiteral("--seconds"), QStringLiteral("0"),
             QStringLiteral("--out"), out},
            m_env, 120000);
        spinUntil([&] { return !peer.running(); }, 10000);
        peer.finish(5000);
        peerOut = peer.out();
        EXPECT_EQ(run.exitCode, 1) << run.err.constData();
        EXPECT_TRUE(run.err.contains("Input/output error")) << run.err.constData();
        if (folderOnly) {
            EXPECT_TRUE(run.err.contains("cannot sync the folder")) << run.err.constData();
            const QRegularExpression recorded(QStringLiteral("recorded (\\d+) ([0-9a-f]{64})"));
            const auto m = recorded.match(QString::fromUtf8(peerOut));
            ASSERT_TRUE(m.hasMatch()) << peerOut.constData();
            EXPECT_EQ(sha256(out), m.captured(2).toLatin1());
        } else {
            QFile f(out);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), older);
        }
        EXPECT_EQ(entries(folder), QStringList{QStringLiteral("take.bin")});
        EXPECT_TRUE(entries(tmpFolder()).isEmpty()) << entries(tmpFolder()).join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(KorhostTransfer, PhoneCameraTalksToAPhoneThatRunsAlready)
{
    const quint16 hostPort = freeUdpPort();
    ASSERT_NE(hostPort, 0);
    davrel::SpawnedChild phone;
    ASSERT_TRUE(startPhone(phone, hostPort));
    const auto endPhone = qScopeGuard([&] {
        phone.closeInput();
        if (!phone.waitForFinished(10000)) {
            phone.kill();
            phone.waitForFinished(5000);
        }
    });
    QByteArray said;
    // What the phone said on standard error (a sanitizer's report among it),
    // for the failure messages.
    QByteArray phoneErr;
    auto phoneSaid = [&] {
        phoneErr += phone.takeErr();
        return said + "\n(phone's standard error)\n" + phoneErr;
    };
    ASSERT_TRUE(spinUntil(
        [&] {
            said += phone.takeOut();
            return said.contains('\n') || !phone.running();
        },
        20000));
    const QByteArray port = said.split('\n').first().mid(9).trimmed();
    ASSERT_FALSE(port.isEmpty()) << phoneSaid().constData();
    const QString dir = path(QStringLiteral("outside-phone"));
    const uikit_test::KorhostRun run = uikit_test::runKorhost(
        {QStringLiteral("phone-camera"), QStringLiteral("--phone-address"),
         QStringLiteral("127.0.0.1:") + QString::fromLatin1(port), QStringLiteral("--port"), QString::number(hostPort),
         QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--out"), dir},
        m_env, 120000);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData() << phoneSaid().constData();
    ASSERT_TRUE(spinUntil(
        [&] {
            said += phone.takeOut();
            return said.contains("closed ");
        },
        20000))
        << phoneSaid().constData();
    const QRegularExpression recorded(QStringLiteral("recorded \\S+ (\\d+) ([0-9a-f]{64})"));
    const auto m = recorded.match(QString::fromUtf8(said));
    ASSERT_TRUE(m.hasMatch()) << phoneSaid().constData();
    const QString out = dir + QStringLiteral("/phone-recording.mp4");
    EXPECT_EQ(QFileInfo(out).size(), m.captured(1).toLongLong());
    EXPECT_EQ(sha256(out), m.captured(2).toLatin1());
}

// A receiver that cannot write the phone's recording (a file-size limit on
// korhost alone; the phone runs on its own) fails with the system's reason
// every time, whichever of the failure's signals reaches the view first.
TEST_F(KorhostTransfer, PhoneCameraNamesTheReasonOfAFailedWrite)
{
    const QString dir = path(QStringLiteral("limited-receiver"));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString out = dir + QStringLiteral("/phone-recording.mp4");
    const QByteArray older("the older recording");
    {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(older), older.size());
    }
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        const quint16 hostPort = freeUdpPort();
        ASSERT_NE(hostPort, 0);
        davrel::SpawnedChild phone;
        ASSERT_TRUE(startPhone(phone, hostPort));
        const auto endPhone = qScopeGuard([&] {
            phone.closeInput();
            phone.finish(10000);
        });
        ASSERT_TRUE(spinUntil([&] { return !phone.running() || phone.out().contains('\n'); }, 20000));
        const QByteArray said = phone.out();
        const QByteArray port = said.split('\n').first().mid(9).trimmed();
        ASSERT_FALSE(port.isEmpty()) << said.constData();
        const uikit_test::KorhostRun r = uikit_test::runKorhost(
            {QStringLiteral("phone-camera"), QStringLiteral("--phone-address"),
             QStringLiteral("127.0.0.1:") + QString::fromLatin1(port), QStringLiteral("--port"),
             QString::number(hostPort), QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--out"), dir},
            m_env, 120000, [](davrel::SpawnOptions& options) { options.fileSizeLimit = 1024; });
        EXPECT_EQ(r.exitCode, 1) << r.err.constData();
        EXPECT_TRUE(r.err.contains("File too large")) << r.err.constData();
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), older);
        EXPECT_EQ(entries(dir), QStringList{QStringLiteral("phone-recording.mp4")});
    }
}

// An --out folder that cannot be made is refused with the system's reason
// before any phone is started.
TEST_F(KorhostTransfer, AnOutFolderThatCannotBeMadeNamesTheReason)
{
    const QString file = path(QStringLiteral("a-file"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const uikit_test::KorhostRun r = uikit_test::runKorhost(
        {QStringLiteral("phone-camera"), QStringLiteral("--fake-phone"), QStringLiteral("--seconds"), QStringLiteral("1"),
         QStringLiteral("--out"), file + QStringLiteral("/takes")},
        m_env, 60000);
    EXPECT_EQ(r.exitCode, 1) << r.err.constData();
    EXPECT_TRUE(r.err.contains("cannot make the folder")) << r.err.constData();
    EXPECT_TRUE(r.err.contains("Not a directory")) << r.err.constData();
    EXPECT_FALSE(r.err.contains("fake phone started")) << r.err.constData();
}

TEST_F(KorhostTransfer, TheHelperEndsWithTheCommandAndRemovesItsFolder)
{
    struct Case {
        const char* name;
        QStringList args;
        const char* helper;
    };
    const QString phoneDir = path(QStringLiteral("phone"));
    ASSERT_TRUE(QDir().mkpath(phoneDir));
    const QString older = phoneDir + QStringLiteral("/phone-recording.mp4");
    const Case cases[] = {
        {"remote-recording",
         {QStringLiteral("remote-recording"), QStringLiteral("--seconds"), QStringLiteral("3600"), QStringLiteral("--out"),
          path(QStringLiteral("take.bin"))},
         "recorder started"},
        {"phone-camera",
         {QStringLiteral("phone-camera"), QStringLiteral("--fake-phone"), QStringLiteral("--seconds"),
          QStringLiteral("3600"), QStringLiteral("--out"), phoneDir},
         "fake phone started"},
    };
    for (const Case& c : cases) {
        for (const int signal : {SIGTERM, SIGKILL}) {
            SCOPED_TRACE(std::string(c.name) + " " + sigabbrev_np(signal));
            {
                QFile f(older);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write("the older recording");
            }
            davrel::SpawnedChild korhost;
            ASSERT_TRUE(korhost.start(QStringLiteral(KORHOST_PATH), c.args, m_env));
            QByteArray err;
            const qint64 pid = helperPid(korhost, err, c.helper);
            ASSERT_NE(pid, 0) << err.constData();
            // Recording: the helper writes into its folder.
            ASSERT_TRUE(spinUntil(
                [&] {
                    err += korhost.takeErr();
                    return err.contains("recording for") || !korhost.running();
                },
                60000))
                << err.constData();
            ASSERT_TRUE(err.contains("recording for")) << err.constData();
            // SIGKILL: korhost cannot clean up; its helper does.
            ::kill(pid_t(korhost.pid()), signal);
            ASSERT_TRUE(korhost.waitForFinished(30000));
            const bool ended = spinUntil([&] { return !alive(pid); }, 20000);
            if (!ended)
                ::kill(pid_t(pid), SIGKILL); // the helper this test made korhost start
            EXPECT_TRUE(ended);
            EXPECT_TRUE(spinUntil([&] { return entries(tmpFolder()).isEmpty(); }, 5000))
                << entries(tmpFolder()).join(QLatin1Char(' ')).toStdString();
            QFile f(older);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), QByteArray("the older recording"));
        }
    }
}

// A signal while the file is on its way (the receiver's temporary beside the
// target): status 130, the older recording stays, nothing is left beside it
// or in TMPDIR. A signal once the new recording has replaced the older one:
// the command says what it received and ends well.
TEST_F(KorhostTransfer, SignalsWhileReceivingLeaveNothingBehind)
{
    const std::vector<ReceiverCase> cases = receiverCases("2");
    ASSERT_FALSE(cases.empty());
    const QByteArray older("the older recording");
    for (const ReceiverCase& c : cases) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, 0}) {
            SCOPED_TRACE(std::string(c.name) + " " + (signal ? sigabbrev_np(signal) : "TERM after the rename"));
            {
                QFile f(c.target);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(older);
            }
            davrel::SpawnedChild korhost;
            ASSERT_TRUE(korhost.start(QStringLiteral(KORHOST_PATH), c.args, m_env));
            QByteArray err;
            const auto receiving = [&] {
                for (const QString& e : entries(c.folder))
                    if (e.startsWith(QStringLiteral(".receiving-")))
                        return true;
                return false;
            };
            const auto replaced = [&] {
                QFile f(c.target);
                return f.open(QIODevice::ReadOnly) && f.read(older.size() + 1) != older;
            };
            const bool reached = spinUntil(
                [&] {
                    err += korhost.takeErr();
                    if (!korhost.running())
                        return true;
                    return signal ? err.contains("recording for") && receiving()
                                  : err.contains("received the whole file") && replaced();
                },
                60000);
            ASSERT_TRUE(reached && korhost.running()) << err.constData();
            ::kill(pid_t(korhost.pid()), signal ? signal : SIGTERM);
            ASSERT_TRUE(korhost.waitForFinished(60000));
            err += korhost.takeErr();
            const QByteArray out = korhost.takeOut();
            ASSERT_TRUE(korhost.exitedNormally());
            if (signal) {
                EXPECT_EQ(korhost.exitCode(), 130) << err.constData();
                QFile f(c.target);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(f.readAll(), older);
            } else {
                EXPECT_EQ(korhost.exitCode(), 0) << err.constData();
                EXPECT_FALSE(err.contains("cancelled")) << err.constData();
                EXPECT_TRUE(out.contains(sha256(c.target))) << out.constData();
            }
            EXPECT_EQ(entries(c.folder).join(QLatin1Char(' ')).toStdString(), QFileInfo(c.target).fileName().toStdString());
            EXPECT_TRUE(spinUntil([&] { return entries(tmpFolder()).isEmpty(); }, 10000))
                << entries(tmpFolder()).join(QLatin1Char(' ')).toStdString();
            // What one case left behind is its own finding, not the next one's.
            for (const QString& e : entries(tmpFolder()))
                QDir(tmpFolder() + QLatin1Char('/') + e).removeRecursively();
        }
    }
}

// Ctrl-C on a terminal goes to korhost's whole process group: SIGINT,
// SIGTERM and SIGHUP sent to it at random points of a run end the command
// with 130, one cancel line that nothing a helper prints follows, the older
// recording in place and nothing left; or, once the new recording is whole
// and in place, the command succeeds with its digest. The helper never takes
// the signal on its own (it once ended early, and the command failed with a
// whole recording in place).
TEST_F(KorhostTransfer, GroupSignalsAtAnyPointCancelOrLetTheRecordingFinish)
{
    const std::vector<ReceiverCase> cases = receiverCases("1");
    ASSERT_FALSE(cases.empty());
    constexpr int kTrials = 8; // per signal and command
    const QByteArray older("the older recording");
    std::srand(unsigned(::getpid()));
    for (const ReceiverCase& c : cases) {
        // A whole run's length: the signals go out within it.
        qint64 length = 0;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            int cancelled = 0, finished = 0;
            for (int trial = 0; trial < kTrials; ++trial) {
                SCOPED_TRACE(std::string(c.name) + " " + sigabbrev_np(signal) + " " + std::to_string(trial));
                {
                    QFile f(c.target);
                    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                    f.write(older);
                }
                davrel::SpawnedChild korhost;
                davrel::SpawnOptions options;
                options.environment = m_env;
                // A group of its own, as a command started from a shell.
                options.ownProcessGroup = true;
                QElapsedTimer clock;
                clock.start();
                ASSERT_TRUE(korhost.start(QStringLiteral(KORHOST_PATH), c.args, options));
                if (length == 0) {
                    ASSERT_TRUE(korhost.waitForFinished(120000));
                    ASSERT_EQ(korhost.exitCode(), 0) << korhost.err().constData();
                    length = clock.elapsed();
                    --trial;
                    continue;
                }
                const qint64 at = std::rand() % (length + 1);
                spinUntil([&] { return clock.elapsed() >= at || !korhost.running(); }, 120000);
                const pid_t group = korhost.pid();
                if (korhost.running())
                    ::kill(-group, signal);
                ASSERT_TRUE(korhost.waitForFinished(120000));
                const QString err = QString::fromUtf8(korhost.err());
                const QByteArray out = korhost.out();
                const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                if (korhost.termSignal() != 0) {
                    // The signal came before korhost took signals (while its
                    // libraries loaded): it ended korhost by default, before
                    // anything was started or printed.
                    ++cancelled;
                    EXPECT_EQ(korhost.termSignal(), signal);
                    EXPECT_EQ(err.toStdString(), "");
                } else if (korhost.exitCode() == 130) {
                    ++cancelled;
                    EXPECT_EQ(lines.count(QStringLiteral("korhost: cancelled")), 1) << err.toStdString();
                    EXPECT_EQ(lines.value(lines.size() - 1), QStringLiteral("korhost: cancelled")) << err.toStdString();
                    QFile f(c.target);
                    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                    EXPECT_EQ(f.readAll(), older);
                } else {
                    ++finished;
                    EXPECT_EQ(korhost.exitCode(), 0) << err.toStdString();
                    EXPECT_FALSE(err.contains(QStringLiteral("cancelled"))) << err.toStdString();
                    EXPECT_TRUE(out.contains(sha256(c.target))) << out.constData();
                }
                EXPECT_EQ(entries(c.folder).join(QLatin1Char(' ')).toStdString(),
                          QFileInfo(c.target).fileName().toStdString());
                EXPECT_EQ(entries(tmpFolder()).join(QLatin1Char(' ')).toStdString(), "");
                for (const QString& e : entries(tmpFolder()))
                    QDir(tmpFolder() + QLatin1Char('/') + e).removeRecursively();
                // No helper outlives the command.
                const auto m = QRegularExpression(QStringLiteral("started \\(pid (\\d+)")).match(err);
                if (m.hasMatch()) {
                    const qint64 helper = m.captured(1).toLongLong();
                    EXPECT_TRUE(spinUntil([&] { return !alive(helper); }, 10000));
                }
            }
            std::printf("%s %s: %d cancelled, %d finished\n", c.name, sigabbrev_np(signal), cancelled, finished);
        }
    }
}

// Targets that are not a plain file: a symbolic link keeps being one and
// its file gets the recording (a link whose folder is missing fails with the
// reason); a device takes the bytes, and the digest is that of the bytes
// received, not of what reading the device gives back; four runs into one
// name each report their own recording.
TEST_F(KorhostTransfer, LinksDevicesAndSharedNamesGetTheRecording)
{
    const QString elsewhere = path(QStringLiteral("elsewhere"));
    const QString links = path(QStringLiteral("links"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(links));
    const QString linked = elsewhere + QStringLiteral("/take.bin");
    {
        QFile f(linked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("older");
    }
    const QString link = links + QStringLiteral("/take.bin");
    const QString dangling = links + QStringLiteral("/missing.bin");
    const QString missingFolder = path(QStringLiteral("nowhere/take.bin"));
    ASSERT_TRUE(QFile::link(linked, link));
    ASSERT_TRUE(QFile::link(missingFolder, dangling));
    const auto record = [&](const QString& out) {
        return uikit_test::runKorhost({QStringLiteral("remote-recording"), QStringLiteral("--seconds"), QStringLiteral("1"),
                                       QStringLiteral("--out"), out},
                                      m_env, 120000);
    };
    const QRegularExpression recorder(QStringLiteral("recorder: (\\d+) bytes, sha256 ([0-9a-f]{64})"));
    const QRegularExpression host(QStringLiteral("host: +(\\d+) bytes, sha256 ([0-9a-f]{64})"));

    uikit_test::KorhostRun run = record(link);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    auto m = recorder.match(QString::fromUtf8(run.out));
    ASSERT_TRUE(m.hasMatch()) << run.out.constData();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), linked);
    EXPECT_EQ(sha256(linked), m.captured(2).toLatin1());
    EXPECT_EQ(entries(links), (QStringList{QStringLiteral("missing.bin"), QStringLiteral("take.bin")}));
    EXPECT_EQ(entries(elsewhere), QStringList{QStringLiteral("take.bin")});

    run = record(dangling);
    EXPECT_EQ(run.exitCode, 1) << run.err.constData();
    EXPECT_TRUE(run.err.contains(QStringLiteral("cannot create a file beside %1: No such file or directory")
                                     .arg(missingFolder)
                                     .toUtf8()))
        << run.err.constData();
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(entries(links), (QStringList{QStringLiteral("missing.bin"), QStringLiteral("take.bin")}));

    run = record(QStringLiteral("/dev/null"));
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    m = recorder.match(QString::fromUtf8(run.out));
    const auto h = host.match(QString::fromUtf8(run.out));
    ASSERT_TRUE(m.hasMatch() && h.hasMatch()) << run.out.constData();
    EXPECT_GT(m.captured(1).toLongLong(), 0);
    EXPECT_EQ(h.captured(1), m.captured(1));
    EXPECT_EQ(h.captured(2), m.captured(2));

    // Four runs at once into one name.
    const QString shared = path(QStringLiteral("shared.bin"));
    std::vector<std::unique_ptr<davrel::SpawnedChild>> runs;
    for (int i = 0; i < 4; ++i) {
        runs.push_back(std::make_unique<davrel::SpawnedChild>());
        ASSERT_TRUE(runs.back()->start(QStringLiteral(KORHOST_PATH), {QStringLiteral("remote-recording"), QStringLiteral("--seconds"),
                                                           QStringLiteral("1"), QStringLiteral("--out"), shared}, m_env));
    }
    for (auto& p : runs) {
        ASSERT_TRUE(p->waitForFinished(180000));
        const QByteArray out = p->takeOut();
        EXPECT_EQ(p->exitCode(), 0) << p->takeErr().constData();
        const auto r = recorder.match(QString::fromUtf8(out));
        const auto o = host.match(QString::fromUtf8(out));
        ASSERT_TRUE(r.hasMatch() && o.hasMatch()) << out.constData();
        EXPECT_EQ(o.captured(2), r.captured(2));
    }
}

// Under a file-size limit the recorder and the fake phone cannot write their
// recordings: they say so and end before announcing a file, and the command
// fails with their reason; the older recording stays and nothing is left.
TEST_F(KorhostTransfer, HelpersThatCannotWriteFailTheCommand)
{
    const QString takeDir = path(QStringLiteral("limited-takes"));
    const QString phoneDir = path(QStringLiteral("limited-phone"));
    ASSERT_TRUE(QDir().mkpath(takeDir));
    ASSERT_TRUE(QDir().mkpath(phoneDir));
    const struct {
        const char* name;
        rlim_t limit;
        QString target;
        QStringList args;
    } cases[] = {
        {"remote-recording", 1000000, takeDir + QStringLiteral("/take.bin"),
         {QStringLiteral("remote-recording"), QStringLiteral("--seconds"), QStringLiteral("2"), QStringLiteral("--out"),
          takeDir + QStringLiteral("/take.bin")}},
        {"phone-camera", 3072, phoneDir + QStringLiteral("/phone-recording.mp4"),
         {QStringLiteral("phone-camera"), QStringLiteral("--fake-phone"), QStringLiteral("--seconds"), QStringLiteral("2"),
          QStringLiteral("--out"), phoneDir}},
    };
    const QByteArray older("the older recording");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            QFile f(c.target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(older);
        }
        const rlim_t limit = c.limit;
        const uikit_test::KorhostRun run = uikit_test::runKorhost(
            c.args, m_env, 120000, [limit](davrel::SpawnOptions& options) { options.fileSizeLimit = limit; });
        EXPECT_EQ(run.exitCode, 1) << run.err.constData();
        EXPECT_TRUE(run.err.contains("could not write its recording")) << run.err.constData();
        EXPECT_TRUE(run.err.contains("File too large")) << run.err.constData();
        EXPECT_FALSE(run.err.contains("received the whole file")) << run.err.constData();
        QFile f(c.target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), older);
        EXPECT_EQ(entries(QFileInfo(c.target).absolutePath()).join(QLatin1Char(' ')).toStdString(),
                  QFileInfo(c.target).fileName().toStdString());
        EXPECT_TRUE(spinUntil([&] { return entries(tmpFolder()).isEmpty(); }, 10000))
            << entries(tmpFolder()).join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(KorhostTransfer, AFailedRunEndsTheHelperInOrder)
{
    // The target is a link into a folder that does not exist (a missing
    // folder itself is refused before the recorder starts): the run fails
    // once the recorder runs, and the recorder's folder goes with it.
    const QString link = path(QStringLiteral("take.bin"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("missing/take.bin")), link));
    const uikit_test::KorhostRun run = uikit_test::runKorhost(
        {QStringLiteral("remote-recording"), QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--out"),
         link},
        m_env, 60000);
    EXPECT_EQ(run.exitCode, 1) << run.err.constData();
    EXPECT_TRUE(run.err.contains("recorder started")) << run.err.constData();
    EXPECT_TRUE(spinUntil([&] { return entries(tmpFolder()).isEmpty(); }, 5000))
        << entries(tmpFolder()).join(QLatin1Char(' ')).toStdString();
}

// A FIFO as the target: the receiver writes the recording into it once (it
// never opens it again to digest it) and reports the digest of the bytes it
// received, which are those a reader at the other end drained; the FIFO
// stays a FIFO and nothing is left beside it.
TEST_F(KorhostTransfer, AFifoGetsTheRecordingAndItsDigest)
{
    const QString folder = path(QStringLiteral("fifo"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = folder + QStringLiteral("/take.bin");
    ASSERT_EQ(davrel::spawnAndWait(QStringLiteral("mkfifo"), {fifo}, 30000).exitCode, 0);
    davrel::SpawnedChild reader;
    ASSERT_TRUE(reader.start(QString::fromLatin1(kPython),
                 {QStringLiteral("-c"), QStringLiteral("import hashlib, os, stat, sys\n"
                                                       "h = hashlib.sha256()\n"
                                                       "n = 0\n"
                                                       "with open(sys.argv[1], 'rb') as f:\n"
                                                       "    for b in iter(lambda: f.read(65536), b''):\n"
                                                       "        h.update(b)\n"
                                                       "        n += len(b)\n"
                                                       "print(n, h.hexdigest(), stat.S_ISFIFO(os.stat(sys.argv[1]).st_mode))\n"),
                  fifo}));
    const uikit_test::KorhostRun run = uikit_test::runKorhost(
        {QStringLiteral("remote-recording"), QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--out"), fifo},
        m_env, 120000);
    // A run that never opened the FIFO leaves the reader waiting for a writer.
    if (!reader.waitForFinished(run.exitCode == 0 ? 60000 : 0)) {
        reader.kill();
        reader.waitForFinished(10000);
    }
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    const auto recorder =
        QRegularExpression(QStringLiteral("recorder: (\\d+) bytes, sha256 ([0-9a-f]{64})")).match(QString::fromUtf8(run.out));
    const auto host =
        QRegularExpression(QStringLiteral("host: +(\\d+) bytes, sha256 ([0-9a-f]{64})")).match(QString::fromUtf8(run.out));
    ASSERT_TRUE(recorder.hasMatch() && host.hasMatch()) << run.out.constData();
    const QList<QByteArray> drained = reader.takeOut().trimmed().split(' ');
    ASSERT_EQ(drained.size(), 3) << reader.takeErr().constData();
    EXPECT_GT(recorder.captured(1).toLongLong(), 0);
    EXPECT_EQ(drained[0], recorder.captured(1).toLatin1());
    EXPECT_EQ(drained[1], recorder.captured(2).toLatin1());
    EXPECT_EQ(host.captured(1), recorder.captured(1));
    EXPECT_EQ(host.captured(2), recorder.captured(2));
    EXPECT_EQ(drained[2], QByteArray("True"));
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("take.bin")});
}

#endif
