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
#include <csignal>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <davrel_spawn.h>

namespace {

const QByteArray kOld = "old contents\n";

struct Outcome {
    int status = -1;
    QString out;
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
        options.workingDirectory = m_workDir;
        if (inChild)
            inChild(options);
        davrel::SpawnedChild p;
        Outcome r;
        if (!p.start(exe, args, options))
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
        if (!p.waitForFinished(600000))
            return r; // (killed when p goes)
        r.status = p.exitedNormally() ? p.exitCode() : 128 + p.termSignal();
        r.out = QString::fromUtf8(p.out());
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

    QTemporaryDir m_dir;
    QString m_workDir; // of the programs run, when set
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

// A korhost killed by force (kill -9 cannot be caught) leaves its private
// folder; the next run that writes into that folder removes it, and only
// folders that this machine's korhost processes of this user left: another
// machine's, another user's, a living process's and unmarked ones stay.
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

    // Copies of the killed run's marker that name another boot, another
    // user, a process that lives (this test), or no marker at all.
    const auto withLine = [&](QByteArray m, const QByteArray& key, const QByteArray& value) {
        const int at = m.indexOf("\n" + key + ' ');
        EXPECT_GE(at, 0) << key.toStdString();
        const int end = m.indexOf('\n', at + 1);
        return m.replace(at + 1, end - at, value.isNull() ? QByteArray() : key + ' ' + value + '\n');
    };
    const struct {
        const char* name;
        QByteArray marker; // empty: none
    } kept[] = {
        {".korhost-export-boot", withLine(marker, "boot", "00000000-0000-0000-0000-000000000000")},
        {".korhost-export-user", withLine(marker, "user", QByteArray::number(::getuid() + 1))},
        {".korhost-export-live", withLine(withLine(marker, "pid", QByteArray::number(qint64(::getpid()))), "started",
                                          QByteArray())},
        {".korhost-export-none", QByteArray()},
    };
    for (const auto& k : kept) {
        ASSERT_TRUE(QDir().mkpath(out(QLatin1String(k.name))));
        if (!k.marker.isEmpty()) {
            QFile f(out(QLatin1String(k.name)) + QStringLiteral("/.korhost-owner"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(k.marker);
        }
    }

    const Outcome r = exportTo("BvhOutput", "synthetic:frames=30", target);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(left(), (QStringList{QStringLiteral(".korhost-export-boot"), QStringLiteral(".korhost-export-live"),
                                   QStringLiteral(".korhost-export-none"), QStringLiteral(".korhost-export-user"),
                                   QStringLiteral("take.bvh")}));
    EXPECT_TRUE(bytes(target).startsWith("HIERARCHY"));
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

TEST_F(SafeWrites, FullDiskAtTheLastBytesOfAKorxFile)
{
    // The limit one byte short of the whole file: only the last write, the
    // one that the file's closing makes, fails.
    const QString full = out(QStringLiteral("full.korx"));
    Outcome r = exportTo("KorxExport", "synthetic:frames=300", full);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const qint64 size = QFileInfo(full).size();
    QFile::remove(full);
    for (const qint64 limit : {size - 1, size / 2, qint64(1)}) {
        SCOPED_TRACE(limit);
        const QString target = out(QStringLiteral("take.korx"));
        writeOld(target);
        r = exportTo("KorxExport", "synthetic:frames=300", target, fileSizeLimit(rlim_t(limit)));
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("File too large"))) << r.err.toStdString();
        EXPECT_EQ(bytes(target), kOld);
        EXPECT_EQ(left(), QStringList{QStringLiteral("take.korx")});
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
    for (const auto& place : places) {
        const bool readOnly = place.target == lockedTarget;
        if (readOnly && ::geteuid() == 0)
            continue; // the superuser writes into any folder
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
    ::chmod(QFile::encodeName(locked).constData(), 0755);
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
