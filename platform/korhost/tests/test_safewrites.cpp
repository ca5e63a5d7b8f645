// Every file a korhost command writes, under faults: Ctrl-C and SIGTERM at
// several points of each writer, a full disk (a file-size limit in the
// child), long target names, links and two writers at one target. Each case
// checks the exit status, the message, the old file's bytes and that nothing
// is left beside it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <csignal>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <davrel_spawn.h>

namespace {

const QByteArray kOld = "old contents\n";

struct Outcome {
    int status = -1;
    QString out;
    QByteArray outBytes; // the same, as it came
    QString err;
    bool signalled = false; // the signal went out while the state held
};

class SafeWrites : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_safewrites";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(out()));
    }

    // The folder the outputs go to (the settings live beside it).
    QString out(const QString& name = QString()) const
    {
        const QString folder = m_dir.filePath(QStringLiteral("out"));
        return name.isEmpty() ? folder : folder + QLatin1Char('/') + name;
    }

    static QString program(const char* name) { return QStringLiteral(DAVREL_BINARY_DIR "/bin/") + QLatin1String(name); }

    // Runs a program; inChild runs in the child before it starts (limits);
    // when signal is set, it is sent once until() holds while the program
    // runs.
    Outcome run(const QString& exe, const QStringList& args, const std::function<void(davrel::SpawnOptions&)>& inChild = {},
                int signal = 0, const std::function<bool(qint64)>& until = {})
    {
        davrel::SpawnOptions options;
        QProcessEnvironment& env = options.environment;
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("ffmpeg"));
        if (!m_tmp.isEmpty())
            env.insert(QStringLiteral("TMPDIR"), m_tmp);
        options.workingDirectory = m_workDir;
        if (!m_standardOutput.isEmpty()) {
            options.outputFile = m_standardOutput;
            options.appendOutput = m_appendOutput;
        }
        if (inChild)
            inChild(options);
        davrel::SpawnedChild p;
        Outcome r;
        if (!(m_runAs.isEmpty() ? p.start(exe, args, options)
                                : p.start(m_runAs.first(), m_runAs.mid(1) + QStringList{exe} + args, options)))
            return r;
        if (signal != 0) {
            while (p.running() && !until(p.pid()))
                p.waitForFinished(10);
            if (p.running()) {
                if (m_sendTo)
                    r.signalled = m_sendTo(p.pid(), signal);
                else
                    r.signalled = ::kill(p.pid(), signal) == 0;
            }
        }
        if (!p.waitForFinished(m_bound))
            return r; // (killed when p goes)
        r.status = p.exitedNormally() ? p.exitCode() : 128 + p.termSignal();
        r.outBytes = p.out();
        r.out = QString::fromUtf8(r.outBytes);
        r.err = QString::fromUtf8(p.err());
        return r;
    }

    Outcome korhost(const QStringList& args, const std::function<void(davrel::SpawnOptions&)>& inChild = {}, int signal = 0,
                    const std::function<bool(qint64)>& until = {})
    {
        return run(program("korhost"), QStringList{QStringLiteral("--settings"), m_dir.filePath(QStringLiteral("settings"))} + args,
                   inChild, signal, until);
    }

    Outcome exportTo(const char* plugin, const char* recording, const QString& target,
                     const std::function<void(davrel::SpawnOptions&)>& inChild = {}, int signal = 0,
                     const std::function<bool(qint64)>& until = {})
    {
        return korhost({QStringLiteral("export"), QLatin1String(plugin), QStringLiteral("--recording"),
                        QLatin1String(recording), QStringLiteral("--out"), target},
                       inChild, signal, until);
    }

    void writeOld(const QString& path) const
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(kOld), kOld.size());
    }

    static QByteArray bytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Everything in the output folder, hidden entries too.
    QStringList left() const
    {
        return QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Whether the process pid has a file open below the output folder whose
    // path contains part and that holds at least minSize bytes (also one
    // without a name yet, as QSaveFile makes them).
    bool writing(qint64 pid, const QString& part, qint64 minSize = 0) const
    {
        const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
        for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)) {
            char link[4096];
            const ssize_t n = ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), link, sizeof link);
            if (n <= 0)
                continue;
            const QString path = QFile::decodeName(QByteArray(link, int(n)));
            if (!path.startsWith(out() + QLatin1Char('/')) || !path.contains(part))
                continue;
            struct stat st;
            if (::stat(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), &st) == 0 && st.st_size >= minSize)
                return true;
        }
        return false;
    }

    // Reads a copy of the marker that a korhost killed by force (kill -9)
    // left in its private folder beside target, and removes that folder.
    QByteArray killedRunMarker(const QString& target);

    // The exchange race of the clean-up, as this user or as another.
    void swapDuringTheCleanUp(bool otherUser);

    QTemporaryDir m_dir;
    QString m_workDir; // of the programs run, when set
    QStringList m_runAs; // a command the programs are run through, when set
    // The file standard output goes to, when set (appended to or not).
    QString m_standardOutput;
    bool m_appendOutput = false;
    QString m_tmp; // the programs' TMPDIR, when set
    int m_bound = 600000; // ms a program may run before it counts as hung
    // Sends the signal in place of kill(pid, signal), when set; whether it
    // went out.
    std::function<bool(qint64, int)> m_sendTo;
};

// The threads of a process that do not block signal (one of these is where
// the kernel delivers a signal sent to the process), in the order of their
// ids.
std::vector<pid_t> threadsTaking(qint64 pid, int signal)
{
    std::vector<pid_t> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& name : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + QLatin1Char('/') + name + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigBlk:")) {
                const unsigned long long blocked = line.mid(7).trimmed().toULongLong(nullptr, 16);
                if (!(blocked & (1ULL << (signal - 1))))
                    threads.push_back(pid_t(name.toInt()));
            }
    }
    std::sort(threads.begin(), threads.end());
    return threads;
}

std::function<void(davrel::SpawnOptions&)> fileSizeLimit(rlim_t bytes)
{
    return [bytes](davrel::SpawnOptions& options) { options.fileSizeLimit = bytes; };
}

struct Writer {
    const char* plugin;
    const char* small;  // a recording that exports quickly
    const char* large;  // one whose export takes a while
    const char* suffix; // of the target
    const char* magic;  // the file's first bytes
};

// Under the sanitizers everything runs several times slower: shorter
// recordings still end well after the points the tests wait for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSlow = true;
#else
constexpr bool kSlow = false;
#endif

const Writer kWriters[] = {
    {"KorxExport", "synthetic:frames=30", kSlow ? "synthetic:frames=100000" : "synthetic:frames=400000", ".korx", "<?xml"},
    {"BvhOutput", "synthetic:frames=30", kSlow ? "synthetic:frames=100000" : "synthetic:frames=400000", ".bvh",
     "HIERARCHY"},
    {"SheetExport", "synthetic:frames=30", kSlow ? "synthetic:frames=5000,full=1" : "synthetic:frames=20000,full=1",
     ".xlsx", "PK"},
    {"FbxOutput", "synthetic:frames=30", kSlow ? "synthetic:frames=25000,full=1" : "synthetic:frames=100000,full=1",
     ".fbx", "; FBX 7.4"},
    {"VideoExport", "synthetic:frames=30", kSlow ? "synthetic:frames=10000" : "synthetic:frames=40000", ".mp4", ""},
};

// The writer of a plug-in in kWriters, or null.
const Writer* writerFor(const char* plugin)
{
    for (const Writer& w : kWriters)
        if (qstrcmp(w.plugin, plugin) == 0)
            return &w;
    return nullptr;
}

// ---- signals -------------------------------------------------------------------------------

TEST_F(SafeWrites, SignalsAtEveryPointKeepTheOldFile)
{
    // A point of the run that the writer reaches, seen from outside: the
    // frames are being written (a file of some size in the host's private
    // folder), or the plug-in's finalize has begun (the package or scene
    // file that only finalize makes exists).
    struct Point {
        const char* writer;
        const char* name;
        const char* part;
        qint64 size;
    };
    const Point points[] = {
        {"KorxExport", "frames", ".korhost-export-", 100000},
        {"BvhOutput", "frames", ".korhost-export-", 100000},
        {"SheetExport", "frames", "sheet", 100000},
        {"SheetExport", "finalize", ".tmp-", 0},
        {"FbxOutput", "start", nullptr, 0},
        {"FbxOutput", "finalize", ".fbx.", 0},
        {"VideoExport", "frames", ".part", 10000},
    };
    for (const Point& point : points) {
        const Writer* w = writerFor(point.writer);
        ASSERT_NE(w, nullptr);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            // SIGHUP takes the same way as the others: the long frames
            // point shows it, the brief ones are left to SIGINT and SIGTERM.
            if (signal == SIGHUP && qstrcmp(point.name, "frames") != 0)
                continue;
            SCOPED_TRACE(std::string(point.writer) + " at " + point.name + " " + sigabbrev_np(signal));
            const QString target = out(QStringLiteral("take") + QLatin1String(w->suffix));
            writeOld(target);
            const Outcome r = exportTo(w->plugin, w->large, target, {}, signal, [&](qint64 pid) {
                // start: the host's private folder is there
                return point.part ? writing(pid, QLatin1String(point.part), point.size) : left().size() > 1;
            });
            ASSERT_TRUE(r.signalled) << "the export ended before the signal: " << r.err.toStdString();
            EXPECT_EQ(r.status, 130) << r.err.toStdString();
            EXPECT_EQ(r.err.count(QStringLiteral("korhost: export cancelled\n")), 1) << r.err.toStdString();
            EXPECT_EQ(bytes(target), kOld);
            EXPECT_EQ(left(), QStringList{QFileInfo(target).fileName()});
            QFile::remove(target);
        }
    }
}

// A new file of every writer: a signal while it is written leaves nothing
// in the folder, neither the host's private folder nor one of the writer's.
TEST_F(SafeWrites, SignalsDuringANewFileLeaveNothing)
{
    for (const Writer& w : kWriters) {
        for (const int signal : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(w.plugin) + (signal == SIGINT ? " SIGINT" : " SIGTERM"));
            const QString target = out(QStringLiteral("new") + QLatin1String(w.suffix));
            // The export's first bytes: a file in the host's private folder.
            const Outcome r = exportTo(w.plugin, w.large, target, {}, signal,
                                       [&](qint64 pid) { return writing(pid, QStringLiteral(".korhost-export-"), 1) ||
                                                                writing(pid, QStringLiteral("_fldr."), 1); });
            ASSERT_TRUE(r.signalled) << "the export ended before the signal: " << r.err.toStdString();
            EXPECT_EQ(r.status, 130) << r.err.toStdString();
            EXPECT_EQ(r.err.count(QStringLiteral("korhost: export cancelled\n")), 1) << r.err.toStdString();
            EXPECT_EQ(left(), QStringList());
        }
    }
}

// A signal sent to korhost reaches whichever of its threads the kernel
// picks: sent to each of them in turn (the main thread, the one that watches
// for signals, the video encoder's ...), it ends the export the same way.
TEST_F(SafeWrites, ASignalEndsTheExportWhicheverThreadItReaches)
{
    for (const char* plugin : {"KorxExport", "VideoExport"}) {
        const Writer* w = writerFor(plugin);
        ASSERT_NE(w, nullptr);
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            std::size_t threads = 1;
            for (std::size_t index = 0; index < threads; ++index) {
                SCOPED_TRACE(std::string(plugin) + " " + sigabbrev_np(signal) + " to thread " + std::to_string(index));
                pid_t reached = 0;
                m_sendTo = [&](qint64 pid, int sig) {
                    // A thread masks signals for a moment now and then: the
                    // one of this turn is waited for while korhost runs.
                    for (;;) {
                        const std::vector<pid_t> taking = threadsTaking(pid, sig);
                        threads = std::max(threads, taking.size());
                        if (index < taking.size()) {
                            reached = taking[index];
                            return ::syscall(SYS_tgkill, pid_t(pid), reached, sig) == 0;
                        }
                        if (taking.empty()) // korhost has ended
                            return false;
                        ::usleep(1000);
                    }
                };
                const QString target = out(QStringLiteral("new") + QLatin1String(w->suffix));
                const Outcome r = exportTo(w->plugin, w->large, target, {}, signal, [&](qint64 pid) {
                    return writing(pid, QStringLiteral(".korhost-export-"), 1);
                });
                m_sendTo = {};
                ASSERT_TRUE(r.signalled) << "the export ended before the signal: " << r.err.toStdString();
                EXPECT_EQ(r.status, 130) << "thread " << reached << ": " << r.err.toStdString();
                EXPECT_EQ(r.err.count(QStringLiteral("korhost: export cancelled\n")), 1) << r.err.toStdString();
                EXPECT_EQ(left(), QStringList());
                QFile::remove(target);
            }
            EXPECT_GE(threads, 2u) << "korhost watches for signals on a thread of its own";
        }
    }
}

// An existing folder named as the output of any writer, or as its report,
// is refused before any work: status 1 with the reason, nothing written in
// the folder or beside it.
TEST_F(SafeWrites, FoldersAsOutputsAreRefusedBeforeAnyWork)
{
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.plugin);
        const QString folder = out(QStringLiteral("take") + QLatin1String(w.suffix));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QStringList only{QFileInfo(folder).fileName()};
        Outcome r = exportTo(w.plugin, w.large, folder);
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        EXPECT_EQ(r.err, QStringLiteral("korhost: --out %1 is a folder; it needs the name of a file\n").arg(folder));
        EXPECT_EQ(left(), only);
        EXPECT_TRUE(QDir(folder).isEmpty());

        const QString target = out(QStringLiteral("new") + QLatin1String(w.suffix));
        r = korhost({QStringLiteral("export"), QLatin1String(w.plugin), QStringLiteral("--recording"),
                     QLatin1String(w.large), QStringLiteral("--out"), target, QStringLiteral("--report"), folder});
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        EXPECT_EQ(r.err, QStringLiteral("korhost: --report %1 is a folder; it needs the name of a file\n").arg(folder));
        EXPECT_EQ(left(), only);
        ASSERT_TRUE(QDir(folder).removeRecursively());
    }
}

TEST_F(SafeWrites, SignalsDuringAVideoCutLeaveNoPart)
{
    const QString movie = out(QStringLiteral("take.mp4"));
    Outcome r = exportTo("VideoExport", kSlow ? "synthetic:frames=6000" : "synthetic:frames=20000", movie);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString source = m_dir.filePath(QStringLiteral("take.mp4"));
    ASSERT_TRUE(QFile::rename(movie, source));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sigabbrev_np(signal));
        const QString cut = out(QStringLiteral("cut.mp4"));
        writeOld(cut);
        r = korhost({QStringLiteral("video"), QStringLiteral("cut"), source, cut}, {}, signal,
                    [&](qint64 pid) { return writing(pid, QStringLiteral(".part"), 1); });
        if (!r.signalled)
            GTEST_SKIP() << "the cut ended before the signal";
        EXPECT_EQ(r.status, 130) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("cut cancelled"))) << r.err.toStdString();
        EXPECT_EQ(bytes(cut), kOld);
        EXPECT_EQ(left(), QStringList{QStringLiteral("cut.mp4")});
    }
}

// Standard output a pipe whose reader has gone (`korhost list | true`, a
// pager quit early): the reason and status 2, and nothing left beside the
// target.
TEST_F(SafeWrites, AClosedOutputPipeGivesStatusTwo)
{
    const auto closedPipe = [](davrel::SpawnOptions& options) { options.output = davrel::SpawnOutput::ClosedPipe; };
    const QString target = out(QStringLiteral("take.bvh"));
    const struct {
        QStringList args;
    } cases[] = {
        {{QStringLiteral("list")}},
        {{QStringLiteral("help")}},
        {{QStringLiteral("export"), QStringLiteral("BvhOutput"), QStringLiteral("--recording"),
          QStringLiteral("synthetic:frames=30"), QStringLiteral("--out"), target}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        const Outcome r = korhost(c.args, closedPipe);
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("cannot write standard output: Broken pipe"))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        const QStringList expected = c.args.contains(target) ? QStringList{QStringLiteral("take.bvh")} : QStringList{};
        EXPECT_EQ(left(), expected);
    }
}

// --out /dev/stdout: into a pipe the writer's bytes go alone (korhost's own
// lines to standard error); redirected to a file, the complete file goes
// through descriptor 1 at its offset (>> appends), never by a rename. The
// writers that seek in their file refuse a pipe in one line before any work.
TEST_F(SafeWrites, StandardOutputCarriesTheDataAlone)
{
    const QString movie = m_dir.filePath(QStringLiteral("source.mp4"));
    ASSERT_EQ(exportTo("VideoExport", "synthetic:frames=30", movie).status, 0);
    const QString stdoutName = QStringLiteral("/dev/stdout");
    // (The complete file for a redirection is made in the temporary folder.)
    m_tmp = m_dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(m_tmp));
    const auto tmpLeft = [&] { return QDir(m_tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    const auto exportArgs = [](const char* plugin, const QString& to) {
        return QStringList{QStringLiteral("export"), QLatin1String(plugin), QStringLiteral("--recording"),
                           QStringLiteral("synthetic:frames=60"), QStringLiteral("--out"), to};
    };
    struct Case {
        const char* name;
        const char* suffix;                              // of a file it writes
        std::function<QStringList(const QString&)> args; // of the command writing to its argument
        bool seeks;       // refuses a pipe
        bool recordsName; // the file holds its own name and the time it was made (an xlsx
                          // part's zip time of two seconds, FBX's creation time): compared by
                          // its kind and no status line in it
        const char* status; // korhost's line on standard error
    };
    const Case cases[] = {
        {"KorxExport", ".korx", [&](const QString& to) { return exportArgs("KorxExport", to); }, false, false, "exported frames"},
        {"BvhOutput", ".bvh", [&](const QString& to) { return exportArgs("BvhOutput", to); }, false, false, "exported frames"},
        {"FbxOutput", ".fbx", [&](const QString& to) { return exportArgs("FbxOutput", to); }, false, true, "exported frames"},
        {"page", ".png", [](const QString& to) { return QStringList{QStringLiteral("page"), QStringLiteral("KorxExport"), QStringLiteral("--png"), to}; },
         false, false, "written to"},
        {"SheetExport", ".xlsx", [&](const QString& to) { return exportArgs("SheetExport", to); }, true, true, "exported frames"},
        {"VideoExport", ".mp4", [&](const QString& to) { return exportArgs("VideoExport", to); }, true, false, "exported frames"},
        {"video cut", ".mp4", [&](const QString& to) { return QStringList{QStringLiteral("video"), QStringLiteral("cut"), movie, to}; },
         true, false, "written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = out(QStringLiteral("file") + QLatin1String(c.suffix));
        Outcome r = korhost(c.args(file));
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QByteArray reference = bytes(file);
        QFile::remove(file);
        const auto same = [&](const QByteArray& data) {
            if (!c.recordsName)
                return data == reference;
            return data.size() > 100 && data.left(10) == reference.left(10) && !data.contains(QByteArray(c.status));
        };

        // Into a pipe.
        r = korhost(c.args(stdoutName));
        if (c.seeks) {
            EXPECT_EQ(r.status, 1) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("cannot go into a pipe"))) << r.err.toStdString();
            EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
            EXPECT_TRUE(r.outBytes.isEmpty());
        } else {
            EXPECT_EQ(r.status, 0) << r.err.toStdString();
            EXPECT_TRUE(same(r.outBytes)) << r.outBytes.size() << " bytes, not " << reference.size();
            EXPECT_TRUE(r.err.contains(QLatin1String(c.status))) << r.err.toStdString();
        }
        EXPECT_EQ(left(), QStringList());

        // Redirected to a file, once replacing it and once appending.
        const QString redirected = m_dir.filePath(QStringLiteral("redirected"));
        for (const bool append : {false, true}) {
            SCOPED_TRACE(append ? ">>" : ">");
            QFile f(redirected);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("before\n");
            f.close();
            m_standardOutput = redirected;
            m_appendOutput = append;
            r = korhost(c.args(stdoutName));
            m_standardOutput.clear();
            EXPECT_EQ(r.status, 0) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QLatin1String(c.status))) << r.err.toStdString();
            QByteArray written = bytes(redirected);
            if (append) {
                EXPECT_TRUE(written.startsWith("before\n"));
                written = written.mid(7);
            }
            EXPECT_TRUE(same(written)) << written.size() << " bytes, not " << reference.size();
            EXPECT_EQ(left(), QStringList());
            EXPECT_EQ(tmpLeft(), QStringList());
        }
    }
}

QByteArray SafeWrites::killedRunMarker(const QString& target)
{
    const QStringList before = left();
    const Outcome killed = exportTo("BvhOutput", writerFor("BvhOutput")->large, target, {}, SIGKILL,
                                    [&](qint64 pid) { return writing(pid, QStringLiteral(".korhost-export-"), 100000); });
    EXPECT_TRUE(killed.signalled);
    QStringList stale = left();
    for (const QString& name : before)
        stale.removeAll(name);
    stale.removeAll(QFileInfo(target).fileName());
    if (stale.size() != 1 || !stale.at(0).startsWith(QStringLiteral(".korhost-export-"))) {
        ADD_FAILURE() << "left: " << left().join(' ').toStdString();
        return {};
    }
    QFile marker(out(stale.at(0)) + QStringLiteral("/.korhost-owner"));
    const QByteArray text = marker.open(QIODevice::ReadOnly) ? marker.readAll() : QByteArray();
    EXPECT_TRUE(QDir(out(stale.at(0))).removeRecursively());
    return text;
}

namespace {

// A marker with the line "key ..." replaced by "key value" (or left out when
// value is null).
QByteArray withLine(QByteArray m, const QByteArray& key, const QByteArray& value)
{
    const int at = m.indexOf("\n" + key + ' ');
    EXPECT_GE(at, 0) << key.toStdString();
    if (at < 0)
        return m;
    const int end = m.indexOf('\n', at + 1);
    return m.replace(at + 1, end - at, value.isNull() ? QByteArray() : key + ' ' + value + '\n');
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

// An unprivileged user and group to run a step as (nobody), when this test
// runs as root.
constexpr uid_t kOtherUser = 65534;

} // namespace

// A korhost killed by force (kill -9 cannot be caught) leaves its private
// folder; the next run that writes into that folder removes it (also what
// it holds in folders of its own, but not what a link inside points to),
// and only folders that korhost processes of this boot, user and PID
// namespace left and that have ended. Another boot's, another user's, a
// living process's, another namespace's, an older korhost's marker without
// the namespace, and folders whose marker is no regular file of the user
// (a pipe, which must not hang the run, a link, a folder) or too large to be
// one stay, as do a folder that is a link and one owned by another user.
TEST_F(SafeWrites, FoldersOfKilledRunsAreRemovedByTheNextRun)
{
    const QString target = out(QStringLiteral("take.bvh"));
    writeOld(target);
    const Outcome killed = exportTo("BvhOutput", kWriters[1].large, target, {}, SIGKILL,
                                    [&](qint64 pid) { return writing(pid, QStringLiteral(".korhost-export-"), 100000); });
    ASSERT_TRUE(killed.signalled);
    QStringList stale = left();
    stale.removeAll(QStringLiteral("take.bvh"));
    ASSERT_EQ(stale.size(), 1) << left().join(' ').toStdString();
    ASSERT_TRUE(stale.at(0).startsWith(QStringLiteral(".korhost-export-")));
    const QString owner = out(stale.at(0)) + QStringLiteral("/.korhost-owner");
    QFile ownerFile(owner);
    ASSERT_TRUE(ownerFile.open(QIODevice::ReadOnly));
    const QByteArray marker = ownerFile.readAll();
    ownerFile.close();
    ASSERT_TRUE(marker.contains("\npidns ")) << marker.toStdString();

    // Outside the output folder: what links in the folders point to.
    const QString outside = m_dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/folder")));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/file"), "outside\n"));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/marker"), marker));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/folder/.korhost-owner"), marker));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/folder/data"), "data\n"));

    enum Kind { File, Fifo, Link, Folder, OtherOwner };
    const struct {
        const char* name;
        Kind kind;
        QByteArray marker; // empty: none
    } kept[] = {
        {".korhost-export-boot", File, withLine(marker, "boot", "00000000-0000-0000-0000-000000000000")},
        {".korhost-export-user", File, withLine(marker, "user", QByteArray::number(::getuid() + 1))},
        {".korhost-export-live", File,
         withLine(withLine(marker, "pid", QByteArray::number(qint64(::getpid()))), "started", QByteArray())},
        {".korhost-export-none", File, QByteArray()},
        {".korhost-export-nons", File, withLine(marker, "pidns", QByteArray())},
        {".korhost-export-otherns", File, withLine(marker, "pidns", "1")},
        {".korhost-export-large", File, marker + QByteArray(4096, '\n')},
        {".korhost-export-fifo", Fifo, marker},
        {".korhost-export-link", Link, marker},
        {".korhost-export-folder", Folder, marker},
        {".korhost-export-owner", OtherOwner, marker},
    };
    for (const auto& k : kept) {
        const QString folder = out(QLatin1String(k.name));
        const QString m = folder + QStringLiteral("/.korhost-owner");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/data"), "data\n"));
        switch (k.kind) {
        case File:
            if (!k.marker.isEmpty()) {
                ASSERT_TRUE(writeFile(m, k.marker));
            }
            break;
        case Fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(m).constData(), 0600), 0);
            break;
        case Link:
            ASSERT_TRUE(QFile::link(outside + QStringLiteral("/marker"), m));
            break;
        case Folder:
            ASSERT_TRUE(QDir().mkpath(m));
            break;
        case OtherOwner:
            // Only root can give a file away.
            ASSERT_TRUE(writeFile(m, k.marker));
            if (::getuid() == 0) {
                ASSERT_EQ(::chown(QFile::encodeName(m).constData(), kOtherUser, kOtherUser), 0);
            } else {
                ASSERT_TRUE(writeFile(m, QByteArray()));
            }
            break;
        }
    }
    // A folder of another user with a marker of ours; a link named as a
    // private folder to a folder with a stale marker.
    if (::getuid() == 0) {
        const QString folder = out(QStringLiteral(".korhost-export-theirs"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(writeFile(folder + QStringLiteral("/.korhost-owner"), marker));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), kOtherUser, kOtherUser), 0);
    }
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/folder"), out(QStringLiteral(".korhost-export-linked"))));

    // Removed with the killed run's folder: a copy of it that holds a folder,
    // files and links to what lies outside.
    const QString copy = out(QStringLiteral(".korhost-export-copy"));
    ASSERT_TRUE(QDir().mkpath(copy + QStringLiteral("/sub/deeper")));
    ASSERT_TRUE(writeFile(copy + QStringLiteral("/.korhost-owner"), marker));
    ASSERT_TRUE(writeFile(copy + QStringLiteral("/sub/deeper/file"), "x\n"));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/file"), copy + QStringLiteral("/sub/file-link")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/folder"), copy + QStringLiteral("/folder-link")));

    QStringList expected{QStringLiteral("take.bvh"), QStringLiteral(".korhost-export-linked")};
    for (const auto& k : kept)
        expected << QLatin1String(k.name);
    if (::getuid() == 0)
        expected << QStringLiteral(".korhost-export-theirs");
    expected.sort();

    // A marker that is a pipe once made the run wait for a writer forever.
    m_bound = 120000;
    const Outcome r = exportTo("BvhOutput", "synthetic:frames=30", target);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(left(), expected);
    EXPECT_TRUE(bytes(target).startsWith("HIERARCHY"));
    for (const auto& k : kept)
        EXPECT_EQ(bytes(out(QLatin1String(k.name)) + QStringLiteral("/data")), "data\n") << k.name;
    EXPECT_EQ(bytes(outside + QStringLiteral("/file")), "outside\n");
    EXPECT_EQ(bytes(outside + QStringLiteral("/folder/data")), "data\n");
    EXPECT_EQ(bytes(outside + QStringLiteral("/folder/.korhost-owner")), marker);
}

// The clean-up removes what it checked: a loop that keeps exchanging a
// stale private folder with another folder (renameat2 RENAME_EXCHANGE)
// while korhost writes beside them never has the other folder's files
// removed, whether it runs as the same user or (as root, in a folder anyone
// may write to, without the sticky bit) as another.
void SafeWrites::swapDuringTheCleanUp(bool otherUser)
{
    const QString target = out(QStringLiteral("take.bvh"));
    const QByteArray marker = killedRunMarker(target);
    ASSERT_FALSE(marker.isEmpty());
    ASSERT_TRUE(QFile::remove(target) || !QFile::exists(target));
    {
        ASSERT_EQ(::chmod(QFile::encodeName(out()).constData(), otherUser ? 0777 : 0700), 0);
        const QByteArray staleName = ".korhost-export-stale", otherName = "other";
        int lost = 0, tries = 0;
        for (; tries < 40; ++tries) {
            ASSERT_TRUE(QDir().mkpath(out(QLatin1String(staleName))));
            ASSERT_TRUE(writeFile(out(QLatin1String(staleName)) + QStringLiteral("/.korhost-owner"), marker));
            ASSERT_TRUE(QDir().mkpath(out(QLatin1String(otherName))));
            ASSERT_TRUE(writeFile(out(QLatin1String(otherName)) + QStringLiteral("/keep"), "keep\n"));
            // The exchanges made, or minus the errno that stopped them.
            auto* exchanges = static_cast<std::atomic<long>*>(
                ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
            ASSERT_NE(exchanges, MAP_FAILED);
            new (exchanges) std::atomic<long>(0);
            const QByteArray folder = QFile::encodeName(out());
            const pid_t swapper = ::fork();
            ASSERT_GE(swapper, 0);
            if (swapper == 0) {
                if (::chdir(folder.constData()) != 0 ||
                    (otherUser && (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
                                   ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0))) {
                    exchanges->store(-errno);
                    ::_exit(1);
                }
                for (;;) {
                    if (::syscall(SYS_renameat2, AT_FDCWD, staleName.constData(), AT_FDCWD, otherName.constData(),
                                  RENAME_EXCHANGE) != 0) {
                        exchanges->store(-errno);
                        ::_exit(1);
                    }
                    exchanges->fetch_add(1);
                }
            }
            while (exchanges->load() == 0)
                ::sched_yield();
            const long started = exchanges->load();
            const Outcome r = started > 0 ? exportTo("BvhOutput", "synthetic:frames=30", target) : Outcome{};
            ::kill(swapper, SIGKILL);
            ::waitpid(swapper, nullptr, 0);
            ::munmap(exchanges, sizeof(std::atomic<long>));
            ASSERT_GT(started, 0) << "the exchange failed: " << std::strerror(int(-started));
            ASSERT_EQ(r.status, 0) << r.err.toStdString();
            const bool whole = bytes(out(QLatin1String(otherName)) + QStringLiteral("/keep")) == "keep\n" ||
                               bytes(out(QLatin1String(staleName)) + QStringLiteral("/keep")) == "keep\n";
            lost += whole ? 0 : 1;
            QDir(out(QLatin1String(staleName))).removeRecursively();
            QDir(out(QLatin1String(otherName))).removeRecursively();
        }
        EXPECT_EQ(lost, 0) << "the other folder's file was removed in " << lost << " of " << tries << " tries";
        EXPECT_EQ(left(), QStringList{QStringLiteral("take.bvh")});
    }
    ASSERT_EQ(::chmod(QFile::encodeName(out()).constData(), 0700), 0);
}

TEST_F(SafeWrites, StaleFolderSwappedDuringTheCleanUpLeavesTheOtherWhole)
{
    swapDuringTheCleanUp(false);
}

TEST_F(SafeWrites, StaleFolderSwappedByAnotherUserLeavesTheOtherWhole)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can run the exchange as another user";
    swapDuringTheCleanUp(true);
}

// An export that runs in another PID namespace (a container, where it is
// often pid 1) keeps its private folder while a korhost outside it, which
// sees its own pid 1 alive, writes beside it.
TEST_F(SafeWrites, PrivateFolderOfAnotherPidNamespaceIsKept)
{
    if (davrel::spawnAndWait(QStringLiteral("unshare"),
                             {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                              QStringLiteral("true")},
                             60000)
            .exitCode != 0)
        GTEST_SKIP() << "unshare --pid is not allowed here";
    davrel::SpawnOptions options;
    QProcessEnvironment& env = options.environment;
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString big = out(QStringLiteral("big.korx"));
    davrel::SpawnedChild inner;
    ASSERT_TRUE(inner.start(QStringLiteral("unshare"),
                            {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--mount-proc"),
                             program("korhost"), QStringLiteral("--settings"), m_dir.filePath(QStringLiteral("settings")),
                             QStringLiteral("export"), QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                             QLatin1String(kSlow ? "synthetic:frames=100000" : "synthetic:frames=400000"),
                             QStringLiteral("--out"), big},
                            options));
    // The inner export has made its private folder and marked it.
    const auto writingInside = [&] {
        for (const QString& name : QDir(out()).entryList({QStringLiteral(".korhost-export-*")}, QDir::Dirs | QDir::Hidden))
            if (QFileInfo(out(name) + QStringLiteral("/.korhost-owner")).size() > 0)
                return true;
        return false;
    };
    while (inner.running() && !writingInside())
        inner.waitForFinished(10);
    ASSERT_TRUE(inner.running()) << "the export inside the namespace ended before it marked its folder";
    const Outcome outer = exportTo("KorxExport", "synthetic:frames=30", out(QStringLiteral("small.korx")));
    EXPECT_EQ(outer.status, 0) << outer.err.toStdString();
    const bool overlapped = inner.running();
    ASSERT_TRUE(inner.waitForFinished(600000));
    const QByteArray innerErr = inner.err();
    ASSERT_TRUE(overlapped) << "the export inside the namespace ended before the one outside it";
    EXPECT_EQ(inner.exitCode(), 0) << innerErr.toStdString();
    EXPECT_TRUE(bytes(big).startsWith("<?xml"));
    EXPECT_EQ(left(), (QStringList{QStringLiteral("big.korx"), QStringLiteral("small.korx")}));
}

// ---- full disk -----------------------------------------------------------------------------

TEST_F(SafeWrites, FullDiskGivesTheReasonAndKeepsTheOldFile)
{
    // SIGXFSZ is ignored, so every writer sees the failed write and names
    // the system's reason.
    for (const Writer& w : kWriters) {
        SCOPED_TRACE(w.plugin);
        const QString target = out(QStringLiteral("take") + QLatin1String(w.suffix));
        writeOld(target);
        const Outcome r = exportTo(w.plugin, "synthetic:frames=3000,full=1", target, fileSizeLimit(40000));
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("File too large"))) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Unknown error"))) << r.err.toStdString();
        EXPECT_EQ(bytes(target), kOld);
        EXPECT_EQ(left(), QStringList{QFileInfo(target).fileName()});
        QFile::remove(target);
    }
}

TEST_F(SafeWrites, FullDiskAtTheLastBytesOfAKorxOrBvhFile)
{
    // The limit one byte short of the whole file: only the last write, the
    // one that the file's closing makes, fails. (QSaveFile's commit does not
    // report a failed last write: the writers flush first.) The BVH file
    // also from a KORX recording, read by its importer.
    const QString source = m_dir.filePath(QStringLiteral("source.korx"));
    ASSERT_EQ(exportTo("KorxExport", "synthetic:frames=300", source).status, 0);
    const struct {
        const char* plugin;
        QString recording;
        const char* target;
    } cases[] = {
        {"KorxExport", QStringLiteral("synthetic:frames=300"), "take.korx"},
        {"BvhOutput", QStringLiteral("synthetic:frames=300"), "take.bvh"},
        {"BvhOutput", source, "take.bvh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " from " + c.recording.toStdString());
        const QString full = out(QStringLiteral("full-") + QLatin1String(c.target));
        const QByteArray recording = c.recording.toUtf8();
        Outcome r = exportTo(c.plugin, recording.constData(), full);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const qint64 size = QFileInfo(full).size();
        QFile::remove(full);
        for (const qint64 limit : {size - 1, size - 2000, size / 2, qint64(1)}) {
            SCOPED_TRACE(limit);
            const QString target = out(QLatin1String(c.target));
            writeOld(target);
            r = exportTo(c.plugin, recording.constData(), target, fileSizeLimit(rlim_t(limit)));
            EXPECT_EQ(r.status, 2) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QStringLiteral("File too large"))) << r.err.toStdString();
            EXPECT_FALSE(r.out.contains(QStringLiteral("exported frames"))) << r.out.toStdString();
            EXPECT_EQ(bytes(target), kOld);
            EXPECT_EQ(left(), QStringList{QLatin1String(c.target)});
            QFile::remove(target);
        }
    }
}

TEST_F(SafeWrites, PicturesOnAFullDiskFailWithTheReason)
{
    // QImage::save to a file answers true when its last buffered write
    // failed; every --png writer goes through a checked temporary file.
    struct Case {
        const char* name;
        QStringList args;
    };
    const QString png = out(QStringLiteral("page.png"));
    const Case cases[] = {
        {"page", {QStringLiteral("page"), QStringLiteral("KorxExport"), QStringLiteral("--png"), png}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeOld(png);
        Outcome r = korhost(c.args, fileSizeLimit(2000));
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("cannot write"))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("File too large"))) << r.err.toStdString();
        EXPECT_EQ(bytes(png), kOld);
        EXPECT_EQ(left(), QStringList{QStringLiteral("page.png")});
        // Without the limit the picture replaces the old file, keeping its
        // permissions.
        ASSERT_EQ(::chmod(QFile::encodeName(png).constData(), 0600), 0);
        r = korhost(c.args);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(bytes(png).startsWith("\x89PNG"));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(png).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(left(), QStringList{QStringLiteral("page.png")});
    }
    const Outcome r = run(program("uikit-gallery"), {QStringLiteral("--theme"), QStringLiteral("dark"),
                                                     QStringLiteral("--png"), png},
                          fileSizeLimit(2000));
    EXPECT_NE(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("File too large"))) << r.err.toStdString();
    EXPECT_TRUE(bytes(png).startsWith("\x89PNG"));
    EXPECT_EQ(left(), QStringList{QStringLiteral("page.png")});
}

// ---- long names ----------------------------------------------------------------------------

TEST_F(SafeWrites, LongestNamesWork)
{
    // Target names up to the system's longest file name (255 bytes): the
    // temporaries beside them must fit the folder as well.
    for (const int length : {249, 255}) {
        for (const Writer& w : kWriters) {
            SCOPED_TRACE(std::string(w.plugin) + " " + std::to_string(length));
            const QString suffix = QLatin1String(w.suffix);
            const QString name = QString(length - suffix.size(), QLatin1Char('n')) + suffix;
            const QString target = out(name);
            writeOld(target);
            const Outcome r = exportTo(w.plugin, w.small, target);
            EXPECT_EQ(r.status, 0) << r.err.toStdString();
            EXPECT_TRUE(bytes(target).startsWith(w.magic)) << bytes(target).left(20).toStdString();
            EXPECT_NE(bytes(target), kOld);
            EXPECT_EQ(left(), QStringList{name});
            QFile::remove(target);
        }
        SCOPED_TRACE("video cut and settingsconv " + std::to_string(length));
        const QString movie = m_dir.filePath(QStringLiteral("take.mp4"));
        if (!QFileInfo::exists(movie)) {
            ASSERT_EQ(exportTo("VideoExport", "synthetic:frames=300", out(QStringLiteral("take.mp4"))).status, 0);
            ASSERT_TRUE(QFile::rename(out(QStringLiteral("take.mp4")), movie));
        }
        const QString cut = out(QString(length - 4, QLatin1Char('c')) + QStringLiteral(".mp4"));
        Outcome r = korhost({QStringLiteral("video"), QStringLiteral("cut"), movie, cut, QStringLiteral("--from"),
                             QStringLiteral("1"), QStringLiteral("--to"), QStringLiteral("3")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_GT(QFileInfo(cut).size(), 0);
        EXPECT_EQ(left(), QStringList{QFileInfo(cut).fileName()});
        QFile::remove(cut);

        const QString json = m_dir.filePath(QStringLiteral("in.json"));
        {
            QFile f(json);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("{\"a\": {\"b\": 1}}");
        }
        const QString archive = out(QString(length - 4, QLatin1Char('s')) + QStringLiteral(".dvb"));
        writeOld(archive);
        r = run(program("settingsconv"), {json, archive});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(bytes(archive).startsWith("#")) << bytes(archive).left(8).toHex().toStdString();
        EXPECT_EQ(left(), QStringList{QFileInfo(archive).fileName()});
        QFile::remove(archive);
    }
}

// ---- links whose targets cannot be written --------------------------------------------------

// A link whose target's folder is missing or refuses new files: every
// writer fails with the reason and the link stays as it was.
TEST_F(SafeWrites, LinksToUnwritablePlacesFailWithTheReason)
{
    const QString movie = m_dir.filePath(QStringLiteral("source.mp4"));
    Outcome r = exportTo("VideoExport", "synthetic:frames=30", movie);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QString locked = m_dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    const QString lockedTarget = locked + QStringLiteral("/take");
    const struct {
        const char* name;
        QString target;
        const char* reason;
    } places[] = {
        {"missing folder", m_dir.filePath(QStringLiteral("nowhere/take")), "No such file or directory"},
        {"read-only folder", lockedTarget, "Permission denied"},
    };
    const struct {
        const char* writer; // an exporter, or null for `video cut`
        const char* suffix;
    } writers[] = {{"SheetExport", ".xlsx"}, {"VideoExport", ".mp4"}, {nullptr, ".mp4"}, {"BvhOutput", ".bvh"}};
    // The superuser writes into any folder: as root the writers run through
    // setpriv without the capabilities that pass over file permissions
    // (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that the folder's mode
    // binds them as it binds any other user.
    QStringList withoutOverride;
    QString cannotLock;
    if (::geteuid() == 0) {
        const QString drop = QStringLiteral("-dac_override,-dac_read_search");
        withoutOverride = QStringList{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--inh-caps=") + drop,
                                      QStringLiteral("--bounding-set=") + drop, QStringLiteral("--")};
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
        const QString probe = locked + QStringLiteral("/probe");
        const bool refused =
            QFile::exists(withoutOverride.first()) &&
            davrel::spawnAndWait(withoutOverride.first(),
                                 withoutOverride.mid(1) + QStringList{QStringLiteral("/usr/bin/touch"), probe}, 60000)
                    .exitCode == 1 &&
            !QFile::exists(probe);
        ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0755), 0);
        if (!refused)
            cannotLock = QStringLiteral("setpriv cannot drop CAP_DAC_OVERRIDE here: root writes into a read-only folder");
        QFile::remove(probe);
    }
    for (const auto& place : places) {
        const bool readOnly = place.target == lockedTarget;
        if (readOnly && !cannotLock.isEmpty())
            continue;
        m_runAs = readOnly ? withoutOverride : QStringList();
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(place.name) + " " + (w.writer ? w.writer : "video cut"));
            const QString target = place.target + QLatin1String(w.suffix);
            const QString link = out(QStringLiteral("take") + QLatin1String(w.suffix));
            if (readOnly) {
                ::chmod(QFile::encodeName(locked).constData(), 0755);
                writeOld(target);
                ::chmod(QFile::encodeName(locked).constData(), 0555);
            }
            ASSERT_TRUE(QFile::link(target, link));
            r = w.writer ? exportTo(w.writer, "synthetic:frames=30", link)
                         : korhost({QStringLiteral("video"), QStringLiteral("cut"), movie, link});
            EXPECT_EQ(r.status, 2) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(QLatin1String(place.reason))) << r.err.toStdString();
            EXPECT_TRUE(QFileInfo(link).isSymLink());
            EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
            if (readOnly) {
                EXPECT_EQ(bytes(target), kOld);
            }
            EXPECT_EQ(left(), QStringList{QFileInfo(link).fileName()});
            QFile::remove(link);
        }
    }
    m_runAs.clear();
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    if (!cannotLock.isEmpty())
        GTEST_SKIP() << cannotLock.toStdString() << " (the read-only-folder half did not run)";
}

// ---- settingsconv: links, modes, devices, bounds, two writers -------------------------------

TEST_F(SafeWrites, SettingsconvKeepsLinksAndModes)
{
    const QString json = m_dir.filePath(QStringLiteral("in.json"));
    {
        QFile f(json);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"a\": {\"b\": 1}}");
    }
    const QString real = out(QStringLiteral("real.dvb"));
    writeOld(real);
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0600), 0);
    ASSERT_EQ(::symlink("real.dvb", QFile::encodeName(out(QStringLiteral("link.dvb"))).constData()), 0);
    Outcome r = run(program("settingsconv"), {json, out(QStringLiteral("link.dvb"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo(out(QStringLiteral("link.dvb"))).isSymLink());
    EXPECT_TRUE(bytes(real).startsWith("#"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(left(), (QStringList{QStringLiteral("link.dvb"), QStringLiteral("real.dvb")}));

    // A full disk: the reason, the old file and nothing beside it.
    const QByteArray before = bytes(real);
    r = run(program("settingsconv"), {json, out(QStringLiteral("link.dvb"))}, fileSizeLimit(4));
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("File too large"))) << r.err.toStdString();
    EXPECT_EQ(bytes(real), before);
    EXPECT_EQ(left(), (QStringList{QStringLiteral("link.dvb"), QStringLiteral("real.dvb")}));
}

TEST_F(SafeWrites, SettingsconvBoundsItsInput)
{
    // A device that never ends and a file beyond the bound: a clear error,
    // never an exhausted memory (the child's address space is limited so
    // that an unbounded read ends quickly).
    const QString zero = m_dir.filePath(QStringLiteral("zero.json"));
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zero).constData()), 0);
    const QString large = m_dir.filePath(QStringLiteral("large.json"));
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(65) << 20)); // zero bytes
    }
    const auto memory = []([[maybe_unused]] davrel::SpawnOptions& options) {
// (The sanitizers reserve far more address space for their shadow memory.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        options.addressSpaceLimit = quint64(2) << 30;
#endif
    };
    const QString target = out(QStringLiteral("out.dvb"));
    for (const QString& input : {zero, large}) {
        SCOPED_TRACE(input.toStdString());
        writeOld(target);
        const Outcome r = run(program("settingsconv"), {input, target}, memory);
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("is larger than the 64 MiB a settings file may have")))
            << r.err.toStdString();
        EXPECT_EQ(bytes(target), kOld);
        EXPECT_EQ(left(), QStringList{QStringLiteral("out.dvb")});
    }
}

TEST_F(SafeWrites, TwoWritersAtOneTarget)
{
    // Each writer has its own temporaries: the target ends up as one whole
    // file of one of them, nothing else is left.
    const QString target = out(QStringLiteral("take.korx"));
    writeOld(target);
    const QStringList args{QStringLiteral("--settings"), m_dir.filePath(QStringLiteral("settings")),
                           QStringLiteral("export"), QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                           QStringLiteral("synthetic:frames=3000"), QStringLiteral("--out"), target};
    davrel::SpawnOptions options;
    options.environment.insert(QStringLiteral("HOME"), m_dir.path());
    options.environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
    options.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    davrel::SpawnedChild a, b;
    ASSERT_TRUE(a.start(program("korhost"), args, options));
    ASSERT_TRUE(b.start(program("korhost"), args, options));
    ASSERT_TRUE(a.waitForFinished(300000));
    ASSERT_TRUE(b.waitForFinished(300000));
    EXPECT_EQ(a.exitCode(), 0) << a.err().toStdString();
    EXPECT_EQ(b.exitCode(), 0) << b.err().toStdString();
    const QByteArray result = bytes(target);
    EXPECT_TRUE(result.startsWith("<?xml"));
    EXPECT_TRUE(result.trimmed().endsWith("</korx>"));
    EXPECT_EQ(left(), QStringList{QStringLiteral("take.korx")});
}

// ---- the name a file records ---------------------------------------------------------------

// How often an FBX file holds `name` as a string: in a binary file a string
// property is 'S', its length (4 bytes, little-endian) and its bytes; in an
// ASCII file a quoted value.
int fbxStrings(const QByteArray& file, const QByteArray& name, bool binary)
{
    QByteArray needle;
    if (binary) {
        needle += 'S';
        const quint32 n = quint32(name.size());
        for (int i = 0; i < 4; ++i)
            needle += char((n >> (8 * i)) & 0xff);
        needle += name;
    } else {
        needle = ", \"" + name + "\"\n";
    }
    return int(file.count(needle));
}

TEST_F(SafeWrites, FbxFilesNameTheTargetTheUserChose)
{
    // The header's DocumentUrl, SrcDocumentUrl and Original|FileName name the
    // file the user asked for, as absolute path, whichever way it was given;
    // never the host's private folder it was written in.
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("elsewhere"))));
    const QString linked = m_dir.filePath(QStringLiteral("elsewhere/linked.fbx"));
    ASSERT_TRUE(QFile::link(linked, out(QStringLiteral("link.fbx"))));
    struct Case {
        const char* given; // the --out argument, relative to out()
        const char* named; // what the file records, relative to out()
        bool old;          // a file is replaced
    };
    const Case cases[] = {
        {"", "new.fbx", false},        // absolute
        {"", "old.fbx", true},         // replacing a file
        {"rel.fbx", "rel.fbx", false}, // relative to the working folder
        {"../out/./dots.fbx", "dots.fbx", false},
        {"", "link.fbx", false},       // a link: replaced at its target, named as given
    };
    m_workDir = out();
    for (const char* format : {"ascii", "binary"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(format) + " " + c.named + " given as " + (*c.given ? c.given : "absolute"));
            const QString named = QDir::cleanPath(out(QLatin1String(c.named)));
            const QString given = *c.given ? QString::fromLatin1(c.given) : named;
            if (c.old)
                writeOld(named);
            const Outcome r = korhost({QStringLiteral("export"), QStringLiteral("FbxOutput"), QStringLiteral("--recording"),
                                       QStringLiteral("synthetic:frames=30"), QStringLiteral("--out"), given,
                                       QStringLiteral("--set"), QStringLiteral("exportFormat=") + QLatin1String(format)});
            ASSERT_EQ(r.status, 0) << r.err.toStdString();
            const QByteArray file = bytes(QFileInfo(named).isSymLink() ? linked : named);
            const bool binary = qstrcmp(format, "binary") == 0;
            ASSERT_TRUE(file.startsWith(binary ? "Kaydara FBX Binary" : "; FBX 7.4")) << file.left(20).toStdString();
            EXPECT_EQ(fbxStrings(file, named.toUtf8(), binary), 3);
            EXPECT_FALSE(file.contains(".korhost-export-"));
        }
    }
    m_workDir.clear();
}

} // namespace
