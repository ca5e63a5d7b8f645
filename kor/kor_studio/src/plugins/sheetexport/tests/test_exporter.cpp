// The exporter's life cycle without outside readers: the private temporary
// folder (success, abort, failure, a folder of the target's name that
// belongs to the user), replacing a file only when the new one is complete,
// and every way writing can fail.

#include "sheettesthelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>

#include <sys/resource.h>

using namespace sheettest;

// minizip keeps the central-directory record of an entry whose local
// header could not be written (a full disk) and never frees it; the leak
// is the library's, on a failure path only.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions()
{
    return "leak:zipOpenNewFileInZip4_64\n";
}

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

// Names in the folder apart from the ones a test made itself.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

struct Fixture {
    QTemporaryDir dir;
    TestHost host{QStringLiteral("frames=20,gnss=1,markers=1,channels=1")};
    MemorySettings settings;
    QString target = dir.filePath(QStringLiteral("take.xlsx"));
    // The user's own folder that happens to carry the old folder name.
    QString userFolder = target + QStringLiteral("_fldr");
    QString sentinel = userFolder + QStringLiteral("/keep.txt");
    Fixture()
    {
        host.setFrameRange(0, 19);
        QDir().mkpath(userFolder);
        writeText(sentinel, "user data");
    }
    void userDataSurvives() const { EXPECT_EQ(readAll(sentinel), QByteArray("user data")); }
};

TEST(SheetExportLife, TemporaryFolderOnSuccessAbortAndFailure)
{
    enum End { Success, Abort, Failure, Destroyed };
    for (End end : {Success, Abort, Failure, Destroyed}) {
        SCOPED_TRACE(int(end));
        Fixture x;
        ASSERT_TRUE(writeText(x.target, "old workbook"));
        QString folder;
        {
            SheetExport e(x.host, &x.settings);
            ASSERT_TRUE(e.initialize(x.target)) << e.lastError().toStdString();
            folder = e.temporaryFolder();
            EXPECT_TRUE(folder.startsWith(x.target + QStringLiteral("_fldr.")) && folder.endsWith(QLatin1Char('/')))
                << folder.toStdString();
            EXPECT_TRUE(QFileInfo(folder + QStringLiteral("sheet1.xml")).isFile());
            for (int f = 0; f < 20; ++f)
                ASSERT_TRUE(e.exportFrame(f));
            EXPECT_EQ(readAll(x.target), QByteArray("old workbook"));
            if (end == Success) {
                EXPECT_TRUE(e.finalize(false)) << e.lastError().toStdString();
                EXPECT_EQ(e.lastError(), QString());
                EXPECT_TRUE(readAll(x.target).startsWith("PK\x03\x04"));
                EXPECT_FALSE(QFileInfo::exists(folder));
            } else if (end == Abort) {
                EXPECT_TRUE(e.finalize(true));
                EXPECT_EQ(e.lastError(), QString());
                EXPECT_FALSE(QFileInfo::exists(folder));
            } else if (end == Failure) {
                // The packing fails: a folder now sits where the package goes.
                ASSERT_TRUE(QFile::remove(x.target));
                ASSERT_TRUE(QDir().mkdir(x.target));
                EXPECT_FALSE(e.finalize(false));
                EXPECT_TRUE(e.lastError().startsWith(QStringLiteral("Exception encountered: Could not create final "
                                                                     "xlsx file")))
                    << e.lastError().toStdString();
                EXPECT_TRUE(QFileInfo::exists(folder)); // until the exporter goes
            }
        }
        EXPECT_FALSE(QFileInfo::exists(folder));
        x.userDataSurvives();
        if (end == Abort || end == Destroyed) {
            EXPECT_EQ(readAll(x.target), QByteArray("old workbook"));
        }
        // Nothing of ours is left beside the target.
        QStringList left = entries(x.dir.path());
        left.removeAll(QStringLiteral("take.xlsx"));
        left.removeAll(QStringLiteral("take.xlsx_fldr"));
        EXPECT_EQ(left, QStringList());
    }
}

TEST(SheetExportLife, RelativeNameBecomesAbsolute)
{
    Fixture x;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(x.dir.path()));
    SheetExport e(x.host, &x.settings);
    QString error;
    const bool ok = exportAll(e, QStringLiteral("relative.xlsx"), 0, 3, &error);
    QDir::setCurrent(previous);
    ASSERT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(e.outputFileName(), QDir(x.dir.path()).filePath(QStringLiteral("relative.xlsx")));
    EXPECT_TRUE(QFileInfo(e.outputFileName()).isFile());
}

TEST(SheetExportLife, NotInitialized)
{
    Fixture x;
    SheetExport e(x.host, &x.settings);
    EXPECT_FALSE(e.exportFrame(0));
    EXPECT_EQ(e.lastError(), QStringLiteral("Export was not initialized"));
    EXPECT_FALSE(e.finalize(false));
    // After a failed initialize as well.
    EXPECT_FALSE(e.initialize(x.dir.filePath(QStringLiteral("missing/out.xlsx"))));
    EXPECT_FALSE(e.exportFrame(0));
    EXPECT_EQ(e.lastError(), QStringLiteral("Export was not initialized"));
    EXPECT_EQ(x.host.usageEvents(), QStringList{QStringLiteral("FileExportedExcel")});
}

TEST(SheetExportFailure, InitializeRefuses)
{
    Fixture x;
    ASSERT_TRUE(writeText(x.dir.filePath(QStringLiteral("plain.txt")), "x"));
    struct Case {
        const char* label;
        QString target;
        QStringList texts;
    };
    const QList<Case> cases = {
        {"missing folder", x.dir.filePath(QStringLiteral("missing/out.xlsx")),
         {QStringLiteral("Could not create temporary file ") + x.dir.filePath(QStringLiteral("missing/out.xlsx_fldr")),
          QStringLiteral("No such file or directory")}},
        {"folder is a file", x.dir.filePath(QStringLiteral("plain.txt/out.xlsx")),
         {QStringLiteral("Could not create temporary file"), QStringLiteral("sheet1.xml"),
          QStringLiteral("Not a directory")}},
        {"no name", QString(), {QStringLiteral("No output file name")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SheetExport e(x.host, &x.settings);
        EXPECT_FALSE(e.initialize(c.target));
        for (const QString& t : c.texts)
            EXPECT_TRUE(e.lastError().contains(t)) << e.lastError().toStdString();
        EXPECT_EQ(e.temporaryFolder(), QString());
    }
    // The missing folder was not created.
    EXPECT_FALSE(QFileInfo::exists(x.dir.filePath(QStringLiteral("missing"))));
    x.userDataSurvives();
}

// The External Data sheet gets one row per slot of the output rate: a take
// whose frames and rates need more rows than a sheet holds is refused before
// a single sample is collected, and nothing is written.
TEST(SheetExportFailure, ExternalDataBeyondTheRowLimitIsRefusedBeforeCollecting)
{
    class Counting : public TestRecording
    {
    public:
        using TestRecording::TestRecording;
        QList<ExternalData> externalData(int frame) const override
        {
            ++calls;
            return TestRecording::externalData(frame);
        }
        mutable long long calls = 0;
    };
    QTemporaryDir dir;
    MemorySettings settings;
    settings.only({QStringLiteral("externalData")});
    // 60 Hz frames and a 2400 Hz output: 40 rows a frame; 26,214 frames and
    // the title row fit.
    for (const auto& [frames, refused] : {std::pair<int, bool>{26215, true}, {26214, false}}) {
        SCOPED_TRACE(frames);
        TestHost host;
        auto recording = std::make_shared<Counting>(QStringLiteral("frames=%1,rate=60,channels=1").arg(frames));
        host.setRecording(recording);
        SheetExport e(host, &settings);
        const QString target = dir.filePath(QStringLiteral("external.xlsx"));
        EXPECT_EQ(e.initialize(target), !refused) << e.lastError().toStdString();
        if (refused) {
            EXPECT_TRUE(e.lastError().contains(QStringLiteral("\"External Data\" would need %1 rows").arg(40LL * frames + 1)))
                << e.lastError().toStdString();
            EXPECT_EQ(recording->calls, 0);
            EXPECT_EQ(entries(dir.path()), QStringList());
        } else {
            EXPECT_GT(recording->calls, 0);
            EXPECT_TRUE(e.finalize(true));
        }
    }
}

TEST(SheetExportFailure, MoreRowsThanASheetHolds)
{
    QTemporaryDir dir;
    // 1,048,576 frames and the title row: one row too many.
    TestHost host(QStringLiteral("frames=1048576"));
    host.setFrameRange(0, 1048575);
    MemorySettings settings;
    settings.only({QStringLiteral("segmentPos")});
    SheetExport e(host, &settings);
    EXPECT_FALSE(e.initialize(dir.filePath(QStringLiteral("long.xlsx"))));
    EXPECT_TRUE(e.lastError().contains(QStringLiteral("1,048,576"))) << e.lastError().toStdString();
    EXPECT_TRUE(e.lastError().contains(QStringLiteral("1048577"))) << e.lastError().toStdString();
    EXPECT_TRUE(e.lastError().contains(QStringLiteral("Segment Position"))) << e.lastError().toStdString();
    EXPECT_EQ(entries(dir.path()), QStringList());

    // One frame fewer fits; skipping frames makes the long range fit too.
    host.setFrameRange(0, 1048574);
    SheetExport fits(host, &settings);
    EXPECT_TRUE(fits.initialize(dir.filePath(QStringLiteral("long.xlsx")))) << fits.lastError().toStdString();
    EXPECT_TRUE(fits.finalize(true));
    host.setFrameRange(0, 1048575);
    settings.values.insert(QStringLiteral("frameSkip"), 1);
    SheetExport skipping(host, &settings);
    EXPECT_TRUE(skipping.initialize(dir.filePath(QStringLiteral("long.xlsx")))) << skipping.lastError().toStdString();
    EXPECT_TRUE(skipping.finalize(true));
}

TEST(SheetExportFailure, MoreColumnsThanZZ)
{
    QTemporaryDir dir;
    // Frame, Sample and 701 channels: column 703.
    TestHost host(QStringLiteral("frames=3"), 701);
    host.setFrameRange(0, 2);
    MemorySettings settings;
    settings.only({QStringLiteral("externalData")});
    SheetExport e(host, &settings);
    EXPECT_FALSE(e.initialize(dir.filePath(QStringLiteral("wide.xlsx"))));
    EXPECT_TRUE(e.lastError().contains(QStringLiteral("ZZ"))) << e.lastError().toStdString();
    // 700 channels reach ZZ exactly.
    TestHost fits(QStringLiteral("frames=3"), 700);
    fits.setFrameRange(0, 2);
    SheetExport f(fits, &settings);
    QString error;
    EXPECT_TRUE(exportAll(f, dir.filePath(QStringLiteral("wide.xlsx")), 0, 2, &error)) << error.toStdString();
}

TEST(SheetExportFailure, FullDeviceAsTarget)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    TestHost host(QStringLiteral("frames=30"));
    host.setFrameRange(0, 29);
    MemorySettings settings;
    SheetExport e(host, &settings);
    ASSERT_TRUE(e.initialize(QStringLiteral("/dev/full"))) << e.lastError().toStdString();
    const QString folder = e.temporaryFolder();
    EXPECT_FALSE(folder.startsWith(QStringLiteral("/dev/")));
    for (int f = 0; f < 30; ++f)
        ASSERT_TRUE(e.exportFrame(f));
    EXPECT_FALSE(e.finalize(false));
    EXPECT_TRUE(e.lastError().startsWith(QStringLiteral("Exception encountered: Could not add contents to xlsx file")))
        << e.lastError().toStdString();
    EXPECT_TRUE(e.lastError().contains(QStringLiteral("No space left on device"))) << e.lastError().toStdString();
    e.cleanup();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo(QStringLiteral("/dev/full")).exists());
}

// A file-size limit hits the package (or a sheet) part-way: the old file
// stays whole and the reason is the system's.
TEST(SheetExportFailure, FileSizeLimitKeepsTheOldFile)
{
    Fixture x;
    ASSERT_TRUE(writeText(x.target, "old workbook"));
    // How big the package gets without a limit.
    qint64 full = 0;
    {
        SheetExport e(x.host, &x.settings);
        const QString probe = x.dir.filePath(QStringLiteral("probe.xlsx"));
        ASSERT_TRUE(exportAll(e, probe, 0, 19));
        full = QFileInfo(probe).size();
        QFile::remove(probe);
    }
    ASSERT_GT(full, 20000);
    struct rlimit previous;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (const rlim_t limit : {rlim_t(full / 2), rlim_t(2000)}) {
        SCOPED_TRACE(limit);
        struct rlimit small = previous;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        SheetExport e(x.host, &x.settings);
        QString error;
        const bool ok = exportAll(e, x.target, 0, 19, &error);
        setrlimit(RLIMIT_FSIZE, &previous);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(error.contains(QStringLiteral("File too large"))) << error.toStdString();
        EXPECT_EQ(readAll(x.target), QByteArray("old workbook"));
    }
    std::signal(SIGXFSZ, oldHandler);
    x.userDataSurvives();
}

TEST(SheetExportFailure, VanishedTemporaryFolder)
{
    Fixture x;
    SheetExport e(x.host, &x.settings);
    ASSERT_TRUE(e.initialize(x.target));
    for (int f = 0; f < 5; ++f)
        ASSERT_TRUE(e.exportFrame(f));
    ASSERT_TRUE(QDir(e.temporaryFolder()).removeRecursively());
    EXPECT_FALSE(e.finalize(false));
    EXPECT_TRUE(e.lastError().startsWith(QStringLiteral("Exception encountered: Could not create temporary file")))
        << e.lastError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(x.target));
    x.userDataSurvives();
}

} // namespace
