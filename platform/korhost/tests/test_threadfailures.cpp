// Threads that korhost and its plug-ins start, when they cannot start or an
// allocation fails on them: the command fails with its reason (status 2)
// and leaves nothing beside its output, never an abort. The failures are
// made by a shim preloaded into korhost (failalloc: the Nth allocation of a
// size off the main thread, the Nth thread start), and, as a further check,
// by address-space limits.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const char* const kKorhost = DAVREL_BINARY_DIR "/bin/korhost";
const char* const kShim = DAVREL_BINARY_DIR "/testplugins/libfailalloc.so";

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Ended {
    int status = -1;      // the exit status, or 128 + the signal that ended it
    bool signalled = false;
    QString err;
    QByteArray report;    // what the shim failed
};

class ThreadFailures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(out()));
        // The system's fonts with a font cache of the test's own: a korhost
        // whose address space runs out while fontconfig reads the fonts
        // would otherwise store a cache that holds none of them in the
        // machine's cache folder, which every later program would take.
        QFile conf(m_dir.filePath(QStringLiteral("fonts.conf")));
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                   "<fontconfig>\n  <dir>/usr/share/fonts</dir>\n  <dir>/usr/local/share/fonts</dir>\n"
                   "  <cachedir>" + QFile::encodeName(m_dir.filePath(QStringLiteral("fontcache"))) +
                   "</cachedir>\n</fontconfig>\n");
        ASSERT_TRUE(conf.flush());
    }

    QString out(const QString& name = QString()) const
    {
        const QString folder = m_dir.filePath(QStringLiteral("out"));
        return name.isEmpty() ? folder : folder + QLatin1Char('/') + name;
    }

    // Runs korhost with args and the environment variables extra (the
    // shim's, with it preloaded, when any is given); addressSpace > 0 limits
    // the address space (KiB).
    Ended korhost(const QStringList& args, const std::vector<std::string>& extra = {}, rlim_t addressSpace = 0) const
    {
        const std::string home = m_dir.path().toStdString();
        const std::string err = m_dir.filePath(QStringLiteral("stderr")).toStdString();
        const std::string report = m_dir.filePath(QStringLiteral("report")).toStdString();
        ::unlink(report.c_str());
        std::vector<std::string> env{"HOME=" + home, "QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + home + "/config",
                                     "XDG_RUNTIME_DIR=" + home, "FONTCONFIG_FILE=" + home + "/fonts.conf"};
        for (char** e = environ; *e; ++e) {
            const std::string v(*e);
            if (v.rfind("PATH=", 0) == 0 || v.rfind("LD_LIBRARY_PATH=", 0) == 0)
                env.push_back(v);
        }
        if (!extra.empty()) {
            env.push_back(std::string("LD_PRELOAD=") + kShim);
            env.push_back("FAILALLOC_REPORT=" + report);
            env.insert(env.end(), extra.begin(), extra.end());
        }
        std::vector<std::string> argStrings{kKorhost, "--settings", home + "/settings"};
        for (const QString& a : args)
            argStrings.push_back(a.toStdString());
        std::vector<char*> argv, envp;
        for (std::string& a : argStrings)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        Ended r;
        const pid_t pid = ::fork();
        if (pid < 0)
            return r;
        if (pid == 0) {
            if (addressSpace > 0) {
                const struct rlimit limit{addressSpace * 1024, addressSpace * 1024};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            const int devnull = ::open("/dev/null", O_RDWR);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (devnull < 0 || errFd < 0)
                ::_exit(126);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(errFd, 2);
            ::execve(kKorhost, argv.data(), envp.data());
            ::_exit(126);
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid)
            return r;
        r.signalled = WIFSIGNALED(status);
        r.status = r.signalled ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        QFile e(QString::fromStdString(err));
        if (e.open(QIODevice::ReadOnly))
            r.err = QString::fromUtf8(e.readAll());
        QFile rep(QString::fromStdString(report));
        if (rep.open(QIODevice::ReadOnly))
            r.report = rep.readAll();
        return r;
    }

    // Everything in the output folder, hidden entries too.
    QStringList left() const
    {
        return QDir(out()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir m_dir;
};

// The KORX reader's parse thread first allocates the two chunks it reads
// the file into (256 KiB each): either failing ends the import with
// std::bad_alloc's reason, as a failed allocation on the command's own
// thread does.
TEST_F(ThreadFailures, FailedAllocationOnTheKorxParseThreadFailsTheImport)
{
    if (kSanitized)
        GTEST_SKIP() << "the shim is not preloaded under the sanitizers";
    const QString take = out(QStringLiteral("take.korx"));
    const Ended made = korhost({QStringLiteral("export"), QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                              QStringLiteral("synthetic:frames=3000"), QStringLiteral("--out"), take});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    for (const char* which : {"FAILALLOC_NEW=262144:1", "FAILALLOC_NEW=262144:2"}) {
        SCOPED_TRACE(which);
        const Ended r = korhost({QStringLiteral("import"), take}, {which});
        EXPECT_EQ(r.report, "new 262144\n");
        EXPECT_EQ(r.status, 2) << r.err.toStdString();
        EXPECT_EQ(r.err.toStdString(), "korhost: import failed: std::bad_alloc\n");
    }
    // Without a failure the same run reads the file.
    const Ended whole = korhost({QStringLiteral("import"), take}, {"FAILALLOC_NEW=262144:0"});
    EXPECT_EQ(whole.status, 0) << whole.err.toStdString();
}

// Each thread start of an FBX export fails in turn (the signal watcher's,
// then the key workers'): the watcher's leaves korhost without its cleanup
// on signals but the export goes on; a worker's fails the export with the
// system's reason (also when workers started before it are running) and
// removes its private folder.
TEST_F(ThreadFailures, ThreadsThatCannotStartFailTheCommand)
{
    if (kSanitized)
        GTEST_SKIP() << "the shim is not preloaded under the sanitizers";
    const QString target = out(QStringLiteral("m.fbx"));
    int failedExports = 0;
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        const std::string which = "FAILALLOC_THREAD=" + std::to_string(n);
        const Ended r = korhost({QStringLiteral("export"), QStringLiteral("FbxOutput"), QStringLiteral("--recording"),
                               QStringLiteral("synthetic:frames=3000"), QStringLiteral("--out"), target,
                               QStringLiteral("--set"), QStringLiteral("exportFormat=binary")},
                              {which});
        EXPECT_FALSE(r.signalled) << r.status << ' ' << r.err.toStdString();
        if (r.status == 2) {
            ++failedExports;
            EXPECT_TRUE(r.err.contains(QStringLiteral("Resource temporarily unavailable"))) << r.err.toStdString();
            EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
            EXPECT_EQ(left().join(' ').toStdString(), "") << r.err.toStdString();
        } else {
            EXPECT_EQ(r.status, 0) << r.err.toStdString();
            EXPECT_EQ(left().join(' ').toStdString(), "m.fbx");
        }
        QFile::remove(target);
    }
    // The workers were among the threads failed (a machine with one
    // processor starts none).
    if (std::thread::hardware_concurrency() > 1) {
        EXPECT_GT(failedExports, 0);
    }
}

// Address-space limits from the least that korhost starts in (below it, Qt's
// libraries fail to load) to where the command succeeds, a mebibyte apart:
// no run ends in an abort (an exception nobody caught), and a failed one
// leaves nothing beside its output. (Libraries that korhost loads may crash
// where an allocation fails inside them, fontconfig among them: such a run
// is passed over.)
TEST_F(ThreadFailures, AddressSpaceLimitsNeverAbort)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' runtimes reserve more address space than any limit tried";
    const QString take = out(QStringLiteral("take.korx"));
    const Ended made = korhost({QStringLiteral("export"), QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                              QStringLiteral("synthetic:frames=20000"), QStringLiteral("--out"), take});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    const QString fbx = out(QStringLiteral("m.fbx"));
    const struct {
        const char* name;
        QStringList args;
        QStringList left; // after a failed run
    } commands[] = {
        {"import", {QStringLiteral("import"), take}, {QStringLiteral("take.korx")}},
        {"FBX export",
         {QStringLiteral("export"), QStringLiteral("FbxOutput"), QStringLiteral("--recording"),
          QStringLiteral("synthetic:frames=20000"), QStringLiteral("--out"), fbx, QStringLiteral("--set"),
          QStringLiteral("outputPreset=0"), QStringLiteral("--set"), QStringLiteral("exportFormat=binary")},
         {QStringLiteral("take.korx")}},
    };
    rlim_t least = 32 * 1024;
    while (least < 1024 * 1024 && korhost({QStringLiteral("help")}, {}, least).status != 0)
        least += 1024;
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        int successes = 0;
        int failures = 0;
        for (rlim_t kib = least; kib < 1024 * 1024 && successes < 4; kib += 1024) {
            const Ended r = korhost(c.args, {}, kib);
            ASSERT_NE(r.status, 128 + SIGABRT) << "limit " << kib << " KiB: " << r.err.toStdString();
            successes = r.status == 0 ? successes + 1 : 0;
            failures += r.status == 2 ? 1 : 0;
            if (r.status != 0 && !r.signalled) {
                EXPECT_EQ(left().join(' ').toStdString(), c.left.join(' ').toStdString()) << "limit " << kib << " KiB";
            }
            QFile::remove(fbx);
        }
        EXPECT_EQ(successes, 4);
        EXPECT_GT(failures, 0);
    }
}

} // namespace
