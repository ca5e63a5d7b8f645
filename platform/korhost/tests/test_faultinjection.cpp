// Every file call of every writer failing in turn. A fault injector of our
// own (faultshim/, preloaded into korhost) fails the N-th call of one kind
// (write, pwrite, writev, fsync, fdatasync, rename, renameat, linkat, close,
// ftruncate, fchmod, open, sync_file_range) on the files of the run's folders
// with ENOSPC, EIO, EDQUOT or EINTR, or makes the N-th write a short one.
// Each command runs once without a fault, which counts its calls of each
// kind, then once for every N from 1 to the count (sampled where a run makes
// many calls) and once past it. Each run must end either with status 0 and
// the bytes of the run without a fault, or with a non-zero status that names
// the system's reason and the old file as it was (absent when there was
// none); after a failed sync of the folder, once the new file is in place,
// the new file with a non-zero status is right too. A failed chmod leaves a
// mode no wider than the old file's. Nothing is left beside the target or in
// the temporary folder.
//
// A new writer is added as one row of kCommands. Under the sanitizers the
// tests report themselves skipped: their runtimes must be the first library
// a program loads, before any preloaded one.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// The injector's path, given by the build; none in a sanitizer build.
#ifdef KORHOST_FAULTSHIM
constexpr bool kHaveInjector = true;
#else
constexpr bool kHaveInjector = false;
#define KORHOST_FAULTSHIM ""
#endif

namespace {

const QByteArray kOld = "old contents\n";
constexpr mode_t kOldMode = 0640;
// The wall clock of every run (files that record when they were written
// compare byte for byte then).
const char* const kClock = "1700000000";

// What a row needs beside its arguments.
enum class Needs {
    Plain,
    // The configuration folder's "Davrel" is the output folder (the
    // settings store writes korhost.conf there).
    SettingsInOut,
    // A recorder that runs already, outside the injector; {peer} is its
    // address.
    Recorder,
    // A phone that runs already, outside the injector; {peer} is its
    // address, {hostport} the port it sends to.
    Phone,
    // The target is standard output, a file opened to append (>>): the
    // command writes "--out /dev/stdout" at its end. Without an old file
    // it is an empty one (the shell made it).
    StandardOutput,
    // A journal moves from {dir}/old.log (made here, kJournal) to the
    // target, appending to what it holds: no rename, and the old log is
    // the file that must stay whole until the move is done.
    Journal,
};

// The lines of the journal that moves.
QByteArray journalLines()
{
    QByteArray lines;
    for (int i = 0; i < 3000; ++i)
        lines += "      " + QByteArray::number(1000 + i) + ".250 <0000ABCD> [ALERT] line " + QByteArray::number(i) +
                 " of the journal\n";
    return lines;
}

struct Command {
    const char* name;
    // {out}: the target; {dir}: the output folder; {korx}: a KORX
    // recording; {movie}: a movie; {json}: a settings file in JSON.
    QStringList args;
    const char* target; // file name in the output folder
    const char* program = "korhost"; // of the build's bin folder
    Needs setup = Needs::Plain;
    // The old file's bytes where the writer reads them (a settings file
    // must be one); kOld elsewhere.
    const char* old = nullptr;
    // Every call with every reason, not a sample (a short run whose calls
    // go through several libraries).
    bool everyPoint = false;
};

QByteArray oldOf(const Command& c)
{
    return c.old != nullptr ? QByteArray(c.old) : kOld;
}

QStringList exportArgs(const char* plugin, const char* recording, const QStringList& more = {})
{
    return QStringList{QStringLiteral("export"), QLatin1String(plugin), QStringLiteral("--recording"),
                       QLatin1String(recording), QStringLiteral("--out"), QStringLiteral("{out}")} +
           more;
}

// Every command that writes a file, one row each.
const std::vector<Command>& commands()
{
    static const std::vector<Command> rows = {
        {"KorxExport", exportArgs("KorxExport", "synthetic:frames=60"), "take.korx"},
        {"BvhOutput", exportArgs("BvhOutput", "synthetic:frames=60"), "take.bvh"},
        {"FbxOutputAscii", exportArgs("FbxOutput", "synthetic:frames=1500", {QStringLiteral("--set"), QStringLiteral("exportFormat=ascii")}),
         "take.fbx"},
        {"FbxOutputBinary",
         exportArgs("FbxOutput", "synthetic:frames=1500", {QStringLiteral("--set"), QStringLiteral("exportFormat=binary")}),
         "take.fbx"},
        // a file long enough that its finished stretches are handed to the
        // disk while it is written (sync_file_range, a request whose failure
        // leaves the work to the final sync)
        {"FbxOutputBinaryLong",
         exportArgs("FbxOutput", "synthetic:frames=12000", {QStringLiteral("--set"), QStringLiteral("exportFormat=binary")}),
         "take.fbx"},
        {"SheetExport", exportArgs("SheetExport", "synthetic:frames=20"), "take.xlsx"},
        {"VideoExportMp4", exportArgs("VideoExport", "synthetic:frames=10", {QStringLiteral("--set"), QStringLiteral("encoder=0")}),
         "take.mp4"},
        {"VideoExportAvi", exportArgs("VideoExport", "synthetic:frames=10", {QStringLiteral("--set"), QStringLiteral("encoder=1")}),
         "take.avi"},
        // import, then export again: a KORX file read by its importer
        {"BvhOutputFromKorx", exportArgs("BvhOutput", "{korx}"), "take.bvh"},
        {"KorxExportFromKorx", exportArgs("KorxExport", "{korx}"), "take.korx"},
        {"VideoCut", {QStringLiteral("video"), QStringLiteral("cut"), QStringLiteral("{movie}"), QStringLiteral("{out}")},
         "cut.mp4"},
        {"PagePng", {QStringLiteral("page"), QStringLiteral("KorxExport"), QStringLiteral("--png"), QStringLiteral("{out}")},
         "page.png"},
        // the settings archives' converter, in each of its written forms
        {"SettingsconvBinary", {QStringLiteral("{json}"), QStringLiteral("{out}")}, "out.dvb", "settingsconv"},
        {"SettingsconvText", {QStringLiteral("{json}"), QStringLiteral("{out}")}, "out.dvf", "settingsconv"},
        {"SettingsconvJson", {QStringLiteral("{json}"), QStringLiteral("{out}")}, "out.json", "settingsconv"},
        // the settings store (its private copy in the temporary folder, then
        // korhost.conf), over a file of other values and to a new file
        {"UsageConsent", {QStringLiteral("usage"), QStringLiteral("consent"), QStringLiteral("off")}, "korhost.conf",
         "korhost", Needs::SettingsInOut, "[General]\nold=contents\n", true},
        // the receivers, from peers that run on their own
        {"RemoteRecording",
         {QStringLiteral("remote-recording"), QStringLiteral("--recorder-address"), QStringLiteral("{peer}"),
          QStringLiteral("--seconds"), QStringLiteral("0"), QStringLiteral("--out"), QStringLiteral("{out}")},
         "take.bin", "korhost", Needs::Recorder},
        {"PhoneCamera",
         {QStringLiteral("phone-camera"), QStringLiteral("--phone-address"), QStringLiteral("{peer}"),
          QStringLiteral("--port"), QStringLiteral("{hostport}"), QStringLiteral("--seconds"), QStringLiteral("1"),
          QStringLiteral("--out"), QStringLiteral("{dir}")},
         "phone-recording.mp4", "korhost", Needs::Phone},
        // --out /dev/stdout redirected to a file: staged in the temporary
        // folder, then copied to descriptor 1 at its end
        {"BvhOutputToStandardOutput",
         {QStringLiteral("export"), QStringLiteral("BvhOutput"), QStringLiteral("--recording"),
          QStringLiteral("synthetic:frames=60"), QStringLiteral("--out"), QStringLiteral("/dev/stdout")},
         "take.bvh", "korhost", Needs::StandardOutput},
        {"FbxOutputBinaryToStandardOutput",
         {QStringLiteral("export"), QStringLiteral("FbxOutput"), QStringLiteral("--recording"),
          QStringLiteral("synthetic:frames=1500"), QStringLiteral("--set"), QStringLiteral("exportFormat=binary"),
          QStringLiteral("--out"), QStringLiteral("/dev/stdout")},
         "take.fbx", "korhost", Needs::StandardOutput},
        // the journal's move to another file
        {"JournalMove", {QStringLiteral("{dir}/old.log"), QStringLiteral("{out}")}, "new.log", "korhost_journalmove",
         Needs::Journal},
        // ---- further writers come here, one row each (with the target it writes)
    };
    return rows;
}

// The call kinds the injector knows, and which of them a short write
// applies to. (Counted without a fault, pwrite and writev count as write,
// renameat as rename: a fault of write reaches them too.)
const char* const kKinds[] = {"write",  "pwrite", "writev", "fsync",     "fdatasync", "rename",
                              "renameat", "linkat", "close", "ftruncate", "fchmod",    "open", "syncrange"};
bool writes(const std::string& kind)
{
    return kind == "write" || kind == "pwrite" || kind == "writev";
}

struct Fault {
    std::string kind;
    long n = 0;
    std::string error; // ENOSPC, EIO, EDQUOT, EINTR or short
    bool withOld = true;
    bool onward = false; // every call from the N-th on
    mode_t oldMode = kOldMode;
};

int errnoOf(const std::string& name)
{
    if (name == "ENOSPC")
        return ENOSPC;
    if (name == "EIO")
        return EIO;
    if (name == "EDQUOT")
        return EDQUOT;
    if (name == "EINTR")
        return EINTR;
    return 0;
}

struct Result {
    int status = -1; // -1: did not end in time
    QString err;
    bool exists = false;
    QByteArray bytes;
    mode_t mode = 0;
    QString report; // the injector's line; empty when the call was not reached
    QStringList left;
    QStringList leftInTemp;
    int slot = 0;
    QByteArray peerDigest; // of the file a peer sent (its "recorded" line)
    QByteArray oldLog;     // the journal's old log, as the run left it
};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class FaultInjection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!kHaveInjector)
            GTEST_SKIP() << "the fault injector is not built here (a sanitizer build: its runtime must load first)";
        static int argc = 1;
        static char name[] = "test_faultinjection";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("in"))));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        m_newMode = 0666 & ~mask;
    }

    // A folder of its own for each of the runs that go at once.
    QString slot(int index, const char* part) const
    {
        return m_dir.filePath(QStringLiteral("slot%1/%2").arg(index).arg(QLatin1String(part)));
    }

    QProcessEnvironment environment(int index, Needs setup = Needs::Plain) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        const bool own = setup == Needs::SettingsInOut;
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), own ? slot(index, "config") : m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), own ? slot(index, "data") : m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("ffmpeg"));
        env.insert(QStringLiteral("TMPDIR"), slot(index, "tmp"));
        return env;
    }

    QStringList arguments(const Command& c, const QString& target, const QString& peer = QString(),
                          quint16 hostPort = 0) const
    {
        QStringList args;
        if (QLatin1String(c.program) == QLatin1String("korhost"))
            args << QStringLiteral("--settings") << m_dir.filePath(QStringLiteral("settings"));
        for (QString a : c.args) {
            a.replace(QStringLiteral("{out}"), target);
            a.replace(QStringLiteral("{dir}"), QFileInfo(target).path());
            a.replace(QStringLiteral("{peer}"), peer);
            a.replace(QStringLiteral("{hostport}"), QString::number(hostPort));
            a.replace(QStringLiteral("{korx}"), m_dir.filePath(QStringLiteral("in/source.korx")));
            a.replace(QStringLiteral("{movie}"), m_dir.filePath(QStringLiteral("in/source.mp4")));
            a.replace(QStringLiteral("{json}"), m_dir.filePath(QStringLiteral("in/source.json")));
            args << a;
        }
        return args;
    }

    // The inputs the rows read, made once without faults.
    void makeInputs()
    {
        const QString korhost = QStringLiteral(DAVREL_BINARY_DIR "/bin/korhost");
        {
            // A settings tree of some size, so that its forms take several writes.
            QByteArray json = "{";
            for (int i = 0; i < 2000; ++i)
                json += (i ? "," : "") + QByteArray("\"key") + QByteArray::number(i) + "\":\"value number " +
                        QByteArray::number(i * 7) + "\"";
            json += ",\"sub\":{\"x\":1.5,\"on\":true}}";
            ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("in"))));
            QFile f(m_dir.filePath(QStringLiteral("in/source.json")));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(json), json.size());
        }
        const struct {
            const char* plugin;
            const char* recording;
            const char* file;
        } inputs[] = {{"KorxExport", "synthetic:frames=60", "in/source.korx"},
                      {"VideoExport", "synthetic:frames=20", "in/source.mp4"}};
        for (const auto& in : inputs) {
            if (QFileInfo::exists(m_dir.filePath(QLatin1String(in.file))))
                continue;
            QProcess p;
            p.setProcessEnvironment(environment(0));
            ASSERT_TRUE(QDir().mkpath(slot(0, "tmp")));
            p.start(korhost, {QStringLiteral("--settings"), m_dir.filePath(QStringLiteral("settings")),
                              QStringLiteral("export"), QLatin1String(in.plugin), QStringLiteral("--recording"),
                              QLatin1String(in.recording), QStringLiteral("--out"), m_dir.filePath(QLatin1String(in.file))});
            ASSERT_TRUE(p.waitForFinished(120000));
            ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        }
    }

    struct Job {
        Fault fault;
        std::unique_ptr<QProcess> process;
        std::unique_ptr<QProcess> peer; // the recorder or phone a receiver talks to
        int slot = 0;
    };

    // A UDP port of this machine that is free now (a phone is told it).
    static quint16 freeUdpPort()
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        quint16 port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }

    // Starts the peer of a receiver, outside the injector, with a temporary
    // folder of its own; its address ("127.0.0.1:PORT", from its first line
    // "udp-port PORT"), or an empty string.
    QString startPeer(Job& job, const Command& c, quint16 hostPort)
    {
        const QString tmp = slot(job.slot, "peertmp");
        QDir(tmp).removeRecursively();
        QDir().mkpath(tmp);
        QProcessEnvironment env = environment(job.slot);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        job.peer = std::make_unique<QProcess>();
        job.peer->setProcessEnvironment(env);
        job.peer->setProcessChannelMode(QProcess::SeparateChannels);
        if (c.setup == Needs::Recorder)
            job.peer->start(QStringLiteral("/usr/bin/python3"),
                            {QStringLiteral(DAVREL_SOURCE_DIR "/uikit/tests/data/recorder_peer.py"),
                             QStringLiteral("200000")});
        else
            job.peer->start(QStringLiteral(DAVREL_BINARY_DIR "/bin/korhost"),
                            {QStringLiteral("phone-camera"), QStringLiteral("--phone"), QStringLiteral("--pc-port"),
                             QString::number(hostPort), QStringLiteral("--seconds"), QStringLiteral("1")});
        QByteArray said;
        while (!said.contains('\n') && job.peer->state() != QProcess::NotRunning) {
            job.peer->waitForReadyRead(1000);
            said += job.peer->readAllStandardOutput();
        }
        said += job.peer->readAllStandardOutput();
        const QByteArray first = said.split('\n').first();
        if (!first.startsWith("udp-port "))
            return QString();
        return QStringLiteral("127.0.0.1:") + QString::fromLatin1(first.mid(9).trimmed());
    }

    static void endPeer(Job& job)
    {
        if (!job.peer)
            return;
        if (job.peer->state() != QProcess::NotRunning) {
            job.peer->kill();
            job.peer->waitForFinished();
        }
        job.peer.reset();
    }

    // Starts c with the fault (none when fault.kind is empty; then the
    // calls are counted) in a clean slot.
    void start(Job& job, const Command& c)
    {
        const int index = job.slot;
        ::unlink(QFile::encodeName(slot(index, "config/Davrel")).constData());
        for (const char* part : {"out", "tmp", "config", "data"}) {
            QDir(slot(index, part)).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(slot(index, part)));
        }
        if (c.setup == Needs::SettingsInOut) {
            ASSERT_EQ(::symlink("../out", QFile::encodeName(slot(index, "config/Davrel")).constData()), 0);
        }
        const QString target = slot(index, "out") + QLatin1Char('/') + QLatin1String(c.target);
        if (job.fault.withOld) {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            const QByteArray old = oldOf(c);
            ASSERT_EQ(f.write(old), old.size());
            f.close();
            ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), job.fault.oldMode), 0);
        }
        if (c.setup == Needs::Journal) {
            QFile f(slot(index, "out/old.log"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(journalLines()), journalLines().size());
        }
        QString peer;
        quint16 hostPort = 0;
        if (c.setup == Needs::Recorder || c.setup == Needs::Phone) {
            hostPort = freeUdpPort();
            ASSERT_NE(hostPort, 0);
            peer = startPeer(job, c, hostPort);
            ASSERT_FALSE(peer.isEmpty()) << "the peer did not start: " << job.peer->readAllStandardError().toStdString();
        }
        QProcessEnvironment env = environment(index, c.setup);
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KORHOST_FAULTSHIM));
        env.insert(QStringLiteral("FAULT_DIRS"), slot(index, "out") + QLatin1Char(':') + slot(index, "tmp") +
                                                     QLatin1Char(':') + slot(index, "config"));
        // (The receivers' files record no time; their exchange with the peer
        // needs a running clock.)
        if (c.setup != Needs::Recorder && c.setup != Needs::Phone)
            env.insert(QStringLiteral("FAULT_CLOCK"), QLatin1String(kClock));
        const QString report = slot(index, "report");
        QFile::remove(report);
        if (job.fault.kind.empty()) {
            env.insert(QStringLiteral("FAULT_COUNT"), report);
        } else {
            env.insert(QStringLiteral("FAULT_CALL"), QString::fromStdString(job.fault.kind));
            env.insert(QStringLiteral("FAULT_N"),
                       QString::number(job.fault.n) + (job.fault.onward ? QStringLiteral("+") : QString()));
            env.insert(QStringLiteral("FAULT_ERRNO"), QString::fromStdString(job.fault.error));
            env.insert(QStringLiteral("FAULT_REPORT"), report);
        }
        job.process = std::make_unique<QProcess>();
        job.process->setProcessEnvironment(env);
        if (c.setup == Needs::StandardOutput)
            job.process->setStandardOutputFile(target, QIODevice::Append);
        job.process->setWorkingDirectory(m_dir.path());
        job.process->start(QStringLiteral(DAVREL_BINARY_DIR "/bin/") + QLatin1String(c.program),
                           arguments(c, target, peer, hostPort));
    }

    Result collect(Job& job, const Command& c)
    {
        Result r;
        r.slot = job.slot;
        QProcess& p = *job.process;
        if (p.state() != QProcess::NotRunning && !p.waitForFinished(180000)) {
            p.kill();
            p.waitForFinished();
            endPeer(job);
            return r;
        }
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 128 + p.exitCode();
        if (job.peer) {
            // The peer says what it sent once the recording stops, before
            // it sends it.
            // What it has said already (all of it, when the transfer
            // finished), then, after a success, until the line comes.
            QByteArray said = job.peer->readAllStandardOutput();
            while (job.peer->waitForReadyRead(0))
                said += job.peer->readAllStandardOutput();
            const QRegularExpression recorded(QStringLiteral("recorded (?:\\S+ )?\\d+ ([0-9a-f]{64})"));
            for (int i = 0; i < 60 && r.status == 0 && !recorded.match(QString::fromLatin1(said)).hasMatch() &&
                            job.peer->state() != QProcess::NotRunning;
                 ++i) {
                job.peer->waitForReadyRead(1000);
                said += job.peer->readAllStandardOutput();
            }
            r.peerDigest = recorded.match(QString::fromLatin1(said)).captured(1).toLatin1();
        }
        endPeer(job);
        r.err = QString::fromLocal8Bit(p.readAllStandardError());
        const QString target = slot(job.slot, "out") + QLatin1Char('/') + QLatin1String(c.target);
        struct stat st;
        r.exists = ::stat(QFile::encodeName(target).constData(), &st) == 0;
        r.mode = r.exists ? (st.st_mode & 07777) : 0;
        r.bytes = readAll(target);
        r.oldLog = readAll(slot(job.slot, "out/old.log"));
        r.report = QString::fromLocal8Bit(readAll(slot(job.slot, "report"))).trimmed();
        const auto all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        r.left = QDir(slot(job.slot, "out")).entryList(all, QDir::Name);
        r.leftInTemp = QDir(slot(job.slot, "tmp")).entryList(all, QDir::Name);
        return r;
    }

    // Runs every fault, a few at once.
    static constexpr int kAtOnce = 3;

    std::vector<Result> runAll(const Command& c, const std::vector<Fault>& faults)
    {
        std::vector<Result> results(faults.size());
        std::vector<Job> running;
        std::size_t next = 0;
        std::set<int> free;
        for (int i = 0; i < kAtOnce; ++i)
            free.insert(i);
        while (next < faults.size() || !running.empty()) {
            while (next < faults.size() && !free.empty()) {
                Job job;
                job.fault = faults[next];
                job.slot = *free.begin();
                free.erase(free.begin());
                start(job, c);
                job.process->setProperty("index", qulonglong(next));
                running.push_back(std::move(job));
                ++next;
            }
            for (auto it = running.begin(); it != running.end();) {
                if (it->process->state() != QProcess::NotRunning && !it->process->waitForFinished(5)) {
                    ++it;
                    continue;
                }
                const auto index = std::size_t(it->process->property("index").toULongLong());
                results[index] = collect(*it, c);
                free.insert(it->slot);
                it = running.erase(it);
            }
        }
        return results;
    }

    // The points of a run that makes count calls of a kind: every one of a
    // short run, else the first ones, the middle and the last ones; and one
    // past the last (not reached: the run must succeed).
    static std::vector<long> points(long count)
    {
        std::set<long> p;
        for (long n = 1; n <= std::min(count, 6L); ++n)
            p.insert(n);
        for (long n : {count / 2, count - 1, count, count + 1})
            if (n >= 1)
                p.insert(n);
        return {p.begin(), p.end()};
    }

    // Whether r's file holds the bytes of a run without a fault; for a
    // receiver, the file its peer says it sent.
    static bool isWhole(const Command& c, const Result& r, const QByteArray& reference)
    {
        if (c.setup == Needs::Recorder || c.setup == Needs::Phone)
            return !r.peerDigest.isEmpty() &&
                   QCryptographicHash::hash(r.bytes, QCryptographicHash::Sha256).toHex() == r.peerDigest;
        return r.bytes == reference;
    }

    // What r left in the output folder, but the journal's old log.
    static QStringList besidesOldLog(const Command& c, const Result& r)
    {
        QStringList left = r.left;
        if (c.setup == Needs::Journal)
            left.removeAll(QStringLiteral("old.log"));
        return left;
    }

    static std::string describe(const Result& r)
    {
        return r.exists ? std::to_string(r.bytes.size()) + " bytes starting " + r.bytes.left(16).toHex().toStdString()
                        : std::string("no file");
    }

    // reference: the bytes of the run without a fault in r's slot (a file
    // may record its own name).
    void check(const Command& c, const Fault& f, const Result& r, const QByteArray& reference, mode_t referenceMode)
    {
        SCOPED_TRACE(std::string(c.name) + ": " + f.kind + " #" + std::to_string(f.n) + " " + f.error +
                     (f.withOld ? " over an old file" : " to a new file") + "; injected: " + r.report.toStdString() +
                     "; stderr: " + r.err.toStdString());
        ASSERT_NE(r.status, -1) << "the run did not end";
        const bool whole = isWhole(c, r, reference);
        // The journal's old log: gone once the journal moved, else whole.
        const QStringList left = besidesOldLog(c, r);
        if (c.setup == Needs::Journal) {
            const bool kept = r.left.contains(QStringLiteral("old.log"));
            if (r.status == 0) {
                EXPECT_FALSE(kept) << "the old log stays after the move";
            } else {
                EXPECT_TRUE(kept) << "the old log is gone after a failed move";
                EXPECT_TRUE(r.oldLog == journalLines()) << "the old log is not whole";
            }
        }
        EXPECT_LT(r.status, 128) << "the run crashed";
        const QString target = QLatin1String(c.target);
        const mode_t oldMode = f.withOld ? kOldMode : referenceMode;
        EXPECT_EQ(r.leftInTemp, QStringList());
        const QStringList words = r.report.split(QLatin1Char(' '));
        const bool onAFolder = words.size() >= 5 && QFileInfo(words.mid(4).join(QLatin1Char(' '))).isDir();
        // A file's sync that failed is never taken as success: the system
        // may have dropped the bytes it could not write and calls them clean
        // now, so a later sync would answer 0. (Qt's own fdatasync in
        // QSaveFile::commit, whose result Qt drops, comes after the writer's
        // checked fsync; it is not held to this.)
        if (r.status == 0 && f.kind == "fsync" && f.error != "EINTR" && !r.report.isEmpty() && !onAFolder)
            ADD_FAILURE() << "a failed sync of the file was taken as success";
        if (r.status == 0) {
            EXPECT_TRUE(whole) << "not the bytes of the run without a fault: " << describe(r);
            if (f.kind == "fchmod" && !r.report.isEmpty()) {
                EXPECT_EQ(r.mode & ~oldMode, 0u) << std::oct << r.mode;
            } else {
                EXPECT_EQ(r.mode, oldMode) << std::oct << r.mode;
            }
            EXPECT_EQ(left, QStringList{target});
            return;
        }
        EXPECT_FALSE(r.report.isEmpty()) << "a run without a fault failed";
        // An interrupted call that did nothing is made again.
        EXPECT_FALSE(f.error == "EINTR" && (writes(f.kind) || f.kind == "fsync" || f.kind == "fdatasync" || f.kind == "open"))
            << "an interrupted call was not made again";
        EXPECT_NE(f.error, "short") << "a short write is to be continued";
        const int e = errnoOf(f.error);
        if (e != 0) {
            EXPECT_TRUE(r.err.contains(QString::fromLocal8Bit(std::strerror(e)))) << "the reason is not named";
        }
        // A failed sync of the folder, after the rename: the new file may
        // stand.
        const bool folderSync =
            (f.kind == "fsync" || f.kind == "fdatasync" || f.kind == "open" || f.kind == "close") && onAFolder;
        // A file read back once it is in place (for its digest): it stands.
        const bool readBack = f.kind == "open" && words.size() >= 5 &&
                              words.mid(4).join(QLatin1Char(' ')) == slot(r.slot, "out") + QLatin1Char('/') + target;
        if ((folderSync || readBack) && r.exists && r.bytes.size() > 0 && whole) {
            EXPECT_EQ(left, QStringList{target});
            return;
        }
        if (c.setup == Needs::StandardOutput && !f.withOld) {
            EXPECT_TRUE(r.exists && r.bytes.isEmpty()) << "not the empty file it was: " << describe(r);
            EXPECT_EQ(left, QStringList{target});
        } else if (f.withOld) {
            EXPECT_TRUE(r.bytes == oldOf(c)) << "not the old file: " << describe(r);
            EXPECT_EQ(r.mode, kOldMode) << std::oct << r.mode;
            EXPECT_EQ(left, QStringList{target});
        } else {
            EXPECT_FALSE(r.exists);
            EXPECT_EQ(left, QStringList());
        }
    }

    void runCommand(const Command& c)
    {
        makeInputs();
        // Without a fault, in each slot, over the old file and to a new
        // one: the bytes to compare with (a file may record its own name, a
        // settings file keeps the old file's other values) and the count of
        // each kind of call.
        const std::vector<Result> plain = runAll(c, std::vector<Fault>(kAtOnce));
        Fault toNew;
        toNew.withOld = false;
        const std::vector<Result> plainToNew = runAll(c, std::vector<Fault>(kAtOnce, toNew));
        std::map<std::pair<int, bool>, QByteArray> reference;
        for (const Result& r : plain) {
            ASSERT_EQ(r.status, 0) << r.err.toStdString();
            ASSERT_EQ(r.mode, kOldMode);
            reference[{r.slot, true}] = r.bytes;
        }
        for (const Result& r : plainToNew) {
            ASSERT_EQ(r.status, 0) << r.err.toStdString();
            reference[{r.slot, false}] = r.bytes;
        }
        std::map<std::string, long> counts;
        for (const QString& line : plain.front().report.split(QLatin1Char('\n'))) {
            const QStringList w = line.split(QLatin1Char(' '));
            if (w.size() == 2)
                counts[w[0].toStdString()] = w[1].toLong();
        }
        ASSERT_GT(counts["write"] + counts["pwrite"] + counts["writev"], 0) << "no write was seen";
        if (c.setup != Needs::Journal) {
            ASSERT_GT(counts["rename"] + counts["renameat"] + counts["linkat"], 0) << "no rename was seen";
        }

        const char* const errors[] = {"ENOSPC", "EIO", "EDQUOT", "EINTR"};
        std::vector<Fault> faults;
        int turn = 0;
        for (const char* kind : kKinds) {
            const long count = counts[kind];
            if (count == 0)
                continue;
            std::vector<long> at = points(count);
            if (c.everyPoint) {
                at.clear();
                for (long n = 1; n <= count + 1; ++n)
                    at.push_back(n);
            }
            for (const long n : at) {
                // Every reason at the first and the last call, one in turn
                // elsewhere; the old file there or not, in turn.
                std::vector<std::string> chosen;
                if (n == 1 || n == count || c.everyPoint)
                    chosen.assign(std::begin(errors), std::end(errors));
                else
                    chosen.push_back(errors[turn % 4]);
                if (writes(kind) && (n == 1 || n == count || n == count / 2 || c.everyPoint))
                    chosen.push_back("short");
                for (const std::string& e : chosen)
                    faults.push_back(Fault{kind, n, e, (turn++ % 3) != 2});
            }
        }
        const std::vector<Result> results = runAll(c, faults);
        // Where the old file was absent, the new one gets the mode of a new
        // file.
        int reached = 0, failed = 0;
        for (std::size_t i = 0; i < faults.size(); ++i) {
            check(c, faults[i], results[i], reference.at({results[i].slot, faults[i].withOld}), m_newMode);
            reached += results[i].report.isEmpty() ? 0 : 1;
            failed += results[i].status != 0 ? 1 : 0;
        }
        std::string calls;
        for (const auto& [kind, count] : counts)
            if (count > 0)
                calls += " " + kind + " " + std::to_string(count);
        std::printf("%s: calls%s; %zu runs, %d reached their call, %d failed with the reason\n", c.name, calls.c_str(),
                    faults.size(), reached, failed);
    }

    QTemporaryDir m_dir;
    mode_t m_newMode = 0644;
};

class FaultInjectionCommand : public FaultInjection, public ::testing::WithParamInterface<std::size_t>
{
};

TEST_P(FaultInjectionCommand, EveryCallFailsSafely)
{
    runCommand(commands().at(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Writers, FaultInjectionCommand, ::testing::Range(std::size_t(0), commands().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(commands().at(info.param).name);
                         });


// ---- single faults that every writer meets alike -------------------------------------------

// A disk whose every sync fails (fsync and fdatasync, of the file and the
// folder): no writer takes it for success, each names the reason and keeps
// the old file. (QSaveFile's commit drops the result of its own sync.)
TEST_F(FaultInjection, EveryWriterFailsWhenEverySyncFails)
{
    makeInputs();
    for (const Command& c : commands()) {
        Fault f{"sync", 1, "EIO"};
        f.onward = true;
        const std::vector<Result> r = runAll(c, {f});
        SCOPED_TRACE(std::string(c.name) + ": " + r[0].err.toStdString());
        EXPECT_NE(r[0].status, 0);
        EXPECT_TRUE(r[0].err.contains(QString::fromLocal8Bit(std::strerror(EIO))));
        EXPECT_TRUE(r[0].bytes == oldOf(c)) << describe(r[0]);
        EXPECT_EQ(r[0].mode, kOldMode);
        EXPECT_EQ(besidesOldLog(c, r[0]), QStringList{QLatin1String(c.target)});
        EXPECT_EQ(r[0].leftInTemp, QStringList());
    }
}

// Every writer's last sync is its folder's, after the rename: when that one
// fails, the new file stands and the command fails with the reason. (A file
// standard output is redirected to is written in place.)
TEST_F(FaultInjection, EveryWriterSyncsTheFolderAfterItsRename)
{
    makeInputs();
    for (const Command& c : commands()) {
        // (Standard output is written in place: no rename.)
        if (c.setup == Needs::StandardOutput)
            continue;
        const std::vector<Result> plain = runAll(c, {Fault{}});
        ASSERT_EQ(plain[0].status, 0) << plain[0].err.toStdString();
        long syncs = 0;
        for (const QString& line : plain[0].report.split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("fsync ")))
                syncs = line.mid(6).toLong();
        SCOPED_TRACE(c.name);
        ASSERT_GT(syncs, 0) << "no sync at all";
        const std::vector<Result> r = runAll(c, {Fault{"fsync", syncs, "EIO"}});
        SCOPED_TRACE(r[0].report.toStdString() + "; " + r[0].err.toStdString());
        const QStringList words = r[0].report.split(QLatin1Char(' '));
        ASSERT_GE(words.size(), 5);
        EXPECT_EQ(words.mid(4).join(QLatin1Char(' ')), slot(r[0].slot, "out")) << "the last sync is not the folder's";
        EXPECT_NE(r[0].status, 0);
        EXPECT_TRUE(r[0].err.contains(QString::fromLocal8Bit(std::strerror(EIO))));
        EXPECT_TRUE(isWhole(c, r[0], plain[0].bytes)) << describe(r[0]);
        EXPECT_EQ(besidesOldLog(c, r[0]), QStringList{QLatin1String(c.target)});
    }
}

// When no chmod works, the new file never gets a wider mode than the old
// one's (a private 0600 file does not become 0644): the command keeps the
// old file and names the reason, or its file has no wider mode.
TEST_F(FaultInjection, AFailedChmodNeverWidensTheMode)
{
    makeInputs();
    for (const mode_t old : {mode_t(0600), mode_t(0640)}) {
        for (const Command& c : commands()) {
            Fault f{"fchmod", 1, "EIO"};
            f.onward = true;
            f.oldMode = old;
            const std::vector<Result> r = runAll(c, {f});
            SCOPED_TRACE(std::string(c.name) + " over a file of mode 0" + std::to_string(old >> 6) +
                         std::to_string((old >> 3) & 7) + std::to_string(old & 7) + ": " + r[0].err.toStdString());
            EXPECT_EQ(r[0].mode & ~old, 0u) << std::oct << r[0].mode;
            if (r[0].status != 0) {
                EXPECT_TRUE(r[0].err.contains(QString::fromLocal8Bit(std::strerror(EIO))));
                EXPECT_TRUE(r[0].bytes == oldOf(c)) << describe(r[0]);
            }
            EXPECT_EQ(besidesOldLog(c, r[0]), QStringList{QLatin1String(c.target)});
        }
    }
}

} // namespace
