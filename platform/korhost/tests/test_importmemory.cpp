// The memory a recording read from a KORX file takes in the stand-in host:
// bounded by the file's size (the importer keeps its frames packed), never a
// copy of every frame unpacked. Measured as the peak resident size of a
// `korhost import` process against that of a tiny file's import.
#include "clirun.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

const char* const kKorhost = DAVREL_BINARY_DIR "/bin/korhost";

// Runs korhost with args and returns its exit status and peak resident size
// in KiB (wait4's own rusage of that child alone).
std::pair<int, long> runMeasured(const std::vector<std::string>& args, const QTemporaryDir& home)
{
    std::vector<std::string> env{"HOME=" + home.path().toStdString(), "QT_QPA_PLATFORM=offscreen",
                                 "XDG_CONFIG_HOME=" + home.filePath(QStringLiteral("config")).toStdString(),
                                 "XDG_RUNTIME_DIR=" + home.path().toStdString()};
    for (char** e = environ; *e; ++e) {
        const std::string v(*e);
        if (v.rfind("PATH=", 0) == 0 || v.rfind("LD_LIBRARY_PATH=", 0) == 0 || v.rfind("ASAN_OPTIONS=", 0) == 0 ||
            v.rfind("TSAN_OPTIONS=", 0) == 0 || v.rfind("UBSAN_OPTIONS=", 0) == 0)
            env.push_back(v);
    }
    std::vector<char*> argv{const_cast<char*>(kKorhost)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, kKorhost, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {-1, 0};
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return {-1, 0};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -2, usage.ru_maxrss};
}

// A take of three frames written by the KORX exporter to path; its bytes
// (empty when the export failed).
QByteArray exportSmallTake(const std::string& path, const QTemporaryDir& home)
{
    if (runMeasured({"export", "KorxExport", "--recording", "synthetic:frames=3", "--out", path}, home).first != 0)
        return QByteArray();
    QFile in(QString::fromStdString(path));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

} // namespace

// Each test measures korhost's peak in a home of its own; a sanitizer's
// shadow memory and quarantine would hide the command's own.
class ImportMemory : public testing::Test
{
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "a sanitizer's shadow memory and quarantine hide the command's own";
#endif
        ASSERT_TRUE(home.isValid());
    }
    QTemporaryDir home;
};

TEST_F(ImportMemory, AKorxRecordingTakesLessThanItsFile)
{
    const std::string small = home.filePath(QStringLiteral("small.korx")).toStdString();
    const std::string large = home.filePath(QStringLiteral("large.korx")).toStdString();
    ASSERT_EQ(runMeasured({"export", "KorxExport", "--recording", "synthetic:frames=10,full=1", "--out", small}, home)
                  .first,
              0);
    ASSERT_EQ(runMeasured({"export", "KorxExport", "--recording", "synthetic:frames=20000,full=1", "--out", large}, home)
                  .first,
              0);
    const auto base = runMeasured({"import", small}, home);
    const auto big = runMeasured({"import", large}, home);
    ASSERT_EQ(base.first, 0);
    ASSERT_EQ(big.first, 0);
    const double fileKiB = double(QFileInfo(QString::fromStdString(large)).size()) / 1024.0;
    ASSERT_GT(fileKiB, 50.0 * 1024) << "the take is too small to tell";
    // The importer keeps about 0.45 times the file; the host adds a frame
    // at a time. Unpacking every frame took about 2.7 times the file.
    EXPECT_LT(double(big.second - base.second), 0.8 * fileKiB)
        << "peak " << big.second << " KiB against " << base.second << " KiB for a tiny file; file " << fileKiB
        << " KiB";
}

// A configuration file far larger than any configuration (a device that
// never ends, a wrong path) is refused after a bounded read, and so is the
// explanation of why it gives no jobs: the peak stays that of a tiny file's
// run, whatever the file's size.
TEST_F(ImportMemory, AHugeConfigurationIsReadOnlyAsFarAsItsBound)
{
    const QString tiny = home.filePath(QStringLiteral("tiny.config"));
    const QString huge = home.filePath(QStringLiteral("huge.config"));
    {
        QFile f(tiny);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
    }
    {
        // A sparse file of zero bytes: no disk space, 512 MiB to read.
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(512) << 20));
    }
    const auto run = [&](const QString& config) {
        return runMeasured({"device", "update-jobs", "--device-id", "BH10-00000001", "--config", config.toStdString()},
                           home);
    };
    const auto base = run(tiny);
    const auto big = run(huge);
    EXPECT_EQ(base.first, 1);
    EXPECT_EQ(big.first, 1);
    EXPECT_LT(big.second - base.second, 64L * 1024)
        << "peak " << big.second << " KiB against " << base.second << " KiB for a tiny file";
}

// One value line far longer than its element needs (a position of 128 M
// values on one 256 MB line where three a segment are expected): the values
// beyond the count are only counted, so the import takes a small part of
// the file, not several times it; the frame is kept.
TEST_F(ImportMemory, ALongValueLineTakesLessThanHalfItsFile)
{
    const std::string small = home.filePath(QStringLiteral("small.korx")).toStdString();
    const QString longPath = home.filePath(QStringLiteral("long.korx"));
    const QByteArray whole = exportSmallTake(small, home);
    ASSERT_FALSE(whole.isEmpty());
    const qsizetype frames = whole.indexOf("<frames");
    ASSERT_GE(frames, 0);
    const qsizetype cut = whole.indexOf("</position>", frames);
    ASSERT_GT(cut, frames);
    {
        QFile out(longPath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(whole.left(cut)), cut);
        const QByteArray chunk = QByteArray(" 0").repeated(1 << 19);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(out.write(chunk), chunk.size());
        ASSERT_EQ(out.write(whole.mid(cut)), whole.size() - cut);
    }
    const auto base = runMeasured({"import", small}, home);
    const auto big = runMeasured({"import", longPath.toStdString()}, home);
    ASSERT_EQ(base.first, 0);
    ASSERT_EQ(big.first, 0);
    const double fileKiB = double(QFileInfo(longPath).size()) / 1024.0;
    EXPECT_LT(double(big.second - base.second), 0.5 * fileKiB)
        << "peak " << big.second << " KiB against " << base.second << " KiB for the file without the long line; file "
        << fileKiB << " KiB";
}

// Lines as long, through the reference reader and in the places the value
// count does not reach: the same value line in a file the fast reader
// leaves to the reference reader (its declaration says standalone, which
// the writer never writes), a 256 MB subject label (refused as markup too
// long, before either reader holds it), one number of 256 M digits within
// the count (read as no number, its frame invalid), a point's position
// after 256 MB of blanks and a joint's connector after 256 MB of slashes.
// Each takes less than half its file at peak.
TEST_F(ImportMemory, LongLinesTakeLessThanHalfTheirFileThroughEitherReader)
{
    const std::string small = home.filePath(QStringLiteral("small.korx")).toStdString();
    const QByteArray whole = exportSmallTake(small, home);
    ASSERT_FALSE(whole.isEmpty());
    const qsizetype frames = whole.indexOf("<frames");
    ASSERT_GE(frames, 0);
    const qsizetype positionEnd = whole.indexOf("</position>", frames);
    const qsizetype positionStart = whole.indexOf("<position>", frames) + qsizetype(sizeof "<position>") - 1;
    const qsizetype label = whole.indexOf("label=\"", whole.indexOf("<subject")) + qsizetype(sizeof "label=\"") - 1;
    ASSERT_GT(positionEnd, frames);
    ASSERT_GT(positionStart, frames);
    ASSERT_GT(label, qsizetype(sizeof "label=\""));
    const qsizetype pointStart = whole.indexOf("<pos_b>") + qsizetype(sizeof "<pos_b>") - 1;
    ASSERT_GT(pointStart, qsizetype(sizeof "<pos_b>"));
    const qsizetype segmentsEnd = whole.indexOf("</segments>") + qsizetype(sizeof "</segments>") - 1;
    ASSERT_GT(segmentsEnd, qsizetype(sizeof "</segments>"));
    ASSERT_LT(whole.indexOf("<joints"), 0);
    QByteArray standalone = whole;
    standalone.replace("encoding=\"UTF-8\"?>", "encoding=\"UTF-8\" standalone=\"yes\"?>");
    ASSERT_NE(standalone, whole);
    struct Case {
        const char* name;
        const QByteArray& base;
        qsizetype at;
        QByteArray before;
        QByteArray chunk;
        QByteArray after;
        int status;
    };
    const Case cases[] = {
        {"a value line through the reference reader", standalone, positionEnd + (standalone.size() - whole.size()),
         QByteArray(), QByteArray(" 0").repeated(1 << 19), QByteArray(), 0},
        {"a subject label", whole, label, QByteArray(), QByteArray("a").repeated(1 << 20), QByteArray(), 2},
        {"one number of 256 M digits", whole, positionStart, QByteArray(), QByteArray("0").repeated(1 << 20), "1 ", 0},
        {"blanks before a point's position", whole, pointStart, QByteArray(), QByteArray(" ").repeated(1 << 20),
         QByteArray(), 0},
        {"slashes before a joint's connector", whole, segmentsEnd, "<joints><joint label=\"j\"><connector1>",
         QByteArray("/").repeated(1 << 20),
         "Pelvis/pPelvisOrigin</connector1><connector2>Pelvis/pPelvisOrigin</connector2></joint></joints>", 0},
    };
    const auto base = runMeasured({"import", small}, home);
    ASSERT_EQ(base.first, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString longPath = home.filePath(QStringLiteral("long.korx"));
        {
            QFile out(longPath);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            ASSERT_EQ(out.write(c.base.left(c.at)), c.at);
            ASSERT_EQ(out.write(c.before), c.before.size());
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(out.write(c.chunk), c.chunk.size());
            ASSERT_EQ(out.write(c.after), c.after.size());
            ASSERT_EQ(out.write(c.base.mid(c.at)), c.base.size() - c.at);
        }
        const auto big = runMeasured({"import", longPath.toStdString()}, home);
        EXPECT_EQ(big.first, c.status);
        const double fileKiB = double(QFileInfo(longPath).size()) / 1024.0;
        EXPECT_LT(double(big.second - base.second), 0.5 * fileKiB)
            << "peak " << big.second << " KiB against " << base.second << " KiB for the file without the long line; "
            << "file " << fileKiB << " KiB";
        QFile::remove(longPath);
    }
}
