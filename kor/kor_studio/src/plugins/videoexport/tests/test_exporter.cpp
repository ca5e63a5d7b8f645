// The movie exporter against a fake host: which host frames become movie
// frames for every pair of rates, the failures of initialize() with their
// reasons (and no encoder or file left behind), the life cycle, and a full
// disk.

#include "ffmpegwrapper.h"
#include "videoencoder.h"
#include "videoexport.h"
#include "videoexporttesthelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <tuple>
#include <vector>

using namespace videoexporttest;

namespace {

// Drives VideoExport inside the test process against a FakeVideoHost that records what the
// exporter asks of it. Export bundles the fake host, settings in memory, the exporter and a
// temporary folder; a test sets rates and resolution through the constructor, calls initialize(),
// sends host frames with run() or exportFrame() and ends with finalize(). The number of movie
// frames is read from the growth of host.blits, and the grabber and usage records show what else
// reached the host. Failed steps are checked through lastError() and through the files that remain
// in the folder.
struct Export {
    FakeVideoHost host;
    MemorySynchronizer settings;
    // The exporter is given the host and a pointer to the settings, so both are declared before it
    // and outlive it.
    VideoExport exporter{host, &settings};
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("movie.mp4"));

    // The exporter is already built when these values are stored, so the tests rely on its reading
    // them no earlier than initialize().
    Export(double hostRate, QVariant movieRate, QVariant resolution = 0)
    {
        host.rate = hostRate;
        settings.values.insert(QStringLiteral("frameRate"), movieRate);
        settings.values.insert(QStringLiteral("targetResolution"), resolution);
    }
    // Movie frames queued for each host frame.
    std::vector<int> run(const std::vector<int>& frames)
    {
        // Each movie frame costs one blit from the host, so the growth of blits during one call is
        // the number of movie frames made from that host frame: 0 when it is dropped, 2 when it is
        // doubled.
        std::vector<int> out;
        for (int f : frames) {
            const int before = int(host.blits.size());
            EXPECT_TRUE(exporter.exportFrame(f)) << exporter.lastError().toStdString();
            out.push_back(int(host.blits.size()) - before);
        }
        return out;
    }
};

// Both ends are included: range(0, 19) has 20 entries. A last below first gives an empty list.
std::vector<int> range(int first, int last)
{
    std::vector<int> v;
    for (int f = first; f <= last; ++f)
        v.push_back(f);
    return v;
}

TEST(VideoExportResampling, KnownSequences)
{
    // queued has one count for each entry of frames. mode is 0 when the movie rate is below the
    // host's, 1 when they are equal and 2 when it is above.
    struct Row {
        double host;
        int movie;
        std::vector<int> frames;
        std::vector<int> queued;
        int mode;
    };
    // After host frame f, counted from 0, ceil((f + 1) x movie / host) movie frames are due. For
    // 24 to 30 the totals run 2, 3, 4, 5, 7, so the calls queue 2, 1, 1, 1, 2.
    const Row rows[] = {
        // 60 Hz to 24 fps keeps two frames of five: 0, 2, 5, 7, 10, 12, 15, 17.
        {60, 24, range(0, 19), {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0}, 0},
        // Starting at frame 100 the counter starts at 40.
        {60, 24, range(100, 109), {1, 0, 1, 0, 0, 1, 0, 1, 0, 0}, 0},
        {24, 30, range(0, 9), {2, 1, 1, 1, 2, 1, 1, 1, 2, 1}, 2},
        {60, 120, range(0, 5), {2, 2, 2, 2, 2, 2}, 2},
        {120, 24, range(0, 10), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0},
        // Same rate: every call, whatever the index.
        {60, 60, {-3, -1, 0, 1, 2}, {1, 1, 1, 1, 1}, 1},
        // Other modes: negative frames give nothing.
        {60, 24, {-3, -2, -1}, {0, 0, 0}, 0},
        {24, 30, {-3, -2, -1}, {0, 0, 0}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.host) + " Hz to " + std::to_string(r.movie) + " fps from " +
                     std::to_string(r.frames.front()));
        Export e(r.host, r.movie);
        ASSERT_TRUE(e.exporter.initialize(e.file)) << e.exporter.lastError().toStdString();
        EXPECT_EQ(e.exporter.resamplingMode(), r.mode);
        EXPECT_EQ(e.run(r.frames), r.queued);
        // The rows with negative frames queue nothing and must finalize too: a movie without
        // frames is no error.
        EXPECT_TRUE(e.exporter.finalize(false)) << e.exporter.lastError().toStdString();
    }
}

TEST(VideoExportResampling, EveryPairOfOfferedRates)
{
    // Over n host frames (one second) the movie gets ceil(n x movie / host)
    // frames, and the encoder writes each of them.
    const int rates[] = {24, 25, 30, 50, 60, 120};
    for (int host : rates)
        for (int movie : rates) {
            SCOPED_TRACE(std::to_string(host) + " Hz to " + std::to_string(movie) + " fps");
            // As many host frames as the rate make one second, so the rounded-up division gives
            // just the movie rate: 25 Hz to 24 fps is (600 + 24) / 25 = 24.
            const int n = host;
            Export e(host, movie);
            ASSERT_TRUE(e.exporter.initialize(e.file));
            EXPECT_DOUBLE_EQ(e.exporter.rateRatio(), double(movie) / host);
            e.run(range(0, n - 1));
            const int expected = (n * movie + host - 1) / host;
            EXPECT_EQ(int(e.host.blits.size()), expected);
            ASSERT_TRUE(e.exporter.finalize(false));
            // finalize() lets go of the encoder, and the file is examined only after that.
            EXPECT_EQ(e.exporter.encoder(), nullptr);
            EXPECT_TRUE(QFileInfo(e.file).size() > 0);
        }
}

TEST(VideoExportLifeCycle, InitializeExportFinalize)
{
    // Before initialize() there is nothing to export to or to finish, so both calls must return
    // false.
    Export e(60, 24, 3);
    EXPECT_FALSE(e.exporter.exportFrame(0));
    EXPECT_FALSE(e.exporter.finalize(false));
    {
        // A relative name is taken in the current folder and made absolute.
        const QString previous = QDir::currentPath();
        QTemporaryDir here;
        QDir::setCurrent(here.path());
        ASSERT_TRUE(e.exporter.initialize(QStringLiteral("relative-name.mp4")));
        // The current folder is put back before the movie is finished. The path must therefore
        // have been made absolute in initialize(), or the check and the finished file would point
        // to the previous folder.
        QDir::setCurrent(previous);
        EXPECT_EQ(e.exporter.outputFile(), QDir(here.path()).absoluteFilePath(QStringLiteral("relative-name.mp4")));
        ASSERT_TRUE(e.exporter.finalize(false));
        EXPECT_TRUE(QFile::exists(e.exporter.outputFile()));
    }

    ASSERT_TRUE(e.exporter.initialize(e.file));
    // One event for each initialize(): the relative name above and this one.
    EXPECT_EQ(e.host.usageEvents, (QStringList{"FileExportedMovie", "FileExportedMovie"}));
    ASSERT_NE(e.exporter.encoder(), nullptr);
    EXPECT_EQ(e.exporter.encoder()->width(), 800);
    EXPECT_EQ(e.exporter.encoder()->height(), 600);
    EXPECT_TRUE(e.exporter.encoder()->isRecording());
    EXPECT_TRUE(e.host.grabberOn);
    EXPECT_EQ(e.host.grabberCalls.last(), (QPair<bool, QPair<int, int>>(true, {800, 600})));
    e.run(range(0, 29));
    // An aborted export keeps the movie of the frames so far.
    EXPECT_TRUE(e.exporter.finalize(true));
    EXPECT_FALSE(e.host.grabberOn);
    // The call that switches the grabber off carries 640 x 480, not the movie's 800 x 600.
    EXPECT_EQ(e.host.grabberCalls.last(), (QPair<bool, QPair<int, int>>(false, {640, 480})));
    // The exporter is back in its first state, so a second finalize() and a further frame are
    // refused.
    EXPECT_FALSE(e.exporter.finalize(false));
    EXPECT_FALSE(e.exporter.exportFrame(1));
    EXPECT_GT(QFileInfo(e.file).size(), 0);
    EXPECT_EQ(QDir(e.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("movie.mp4")});
}

TEST(VideoExportLifeCycle, OutOfRangeResolutionMeansTheNearest)
{
    // The entry the options page shows for the stored index.
    const std::tuple<int, int, int> rows[] = {{9, 1920, 1080}, {100, 1920, 1080}, {-1, 480, 320}};
    for (const auto& [index, w, h] : rows) {
        Export e(60, 24, index);
        ASSERT_TRUE(e.exporter.initialize(e.file));
        EXPECT_EQ(e.exporter.encoder()->width(), w);
        EXPECT_EQ(e.exporter.encoder()->height(), h);
        EXPECT_TRUE(e.exporter.finalize(false));
    }
}

TEST(VideoExportLifeCycle, DestroyedWithoutFinalizeFinishesTheMovie)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("unfinished.mp4"));
    {
        // The exporter is declared last and so destroyed first, while host and settings still
        // exist. The folder lies outside the block, so the movie can be examined afterwards.
        FakeVideoHost host;
        MemorySynchronizer settings;
        settings.values.insert(QStringLiteral("targetResolution"), 0);
        VideoExport exporter(host, &settings);
        ASSERT_TRUE(exporter.initialize(file));
        for (int f = 0; f < 10; ++f)
            exporter.exportFrame(f);
        // A second initialize finishes the first movie.
        ASSERT_TRUE(exporter.initialize(dir.filePath(QStringLiteral("second.mp4"))));
        // The first movie must be complete here, before the second one gets its first frame.
        EXPECT_GT(QFileInfo(file).size(), 0);
        exporter.exportFrame(0);
    }
    EXPECT_GT(QFileInfo(dir.filePath(QStringLiteral("second.mp4"))).size(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

TEST(VideoExportFailures, InitializeRefusesWithAReason)
{
    struct Row {
        const char* name;
        double hostRate;
        QVariant movieRate;
        int bufferShortBy;
        const char* file; // relative to the folder; "" for an empty name
        const char* reason;
    };
    // The reason shows which check refused. A rate that is no number counts as 0. A negative host
    // rate is reported like 0, but a negative movie rate gets the range message. Resolution 3
    // needs 800 x 600 x 4 = 1920000 bytes, so a buffer one byte short is refused; bufferShortBy -1
    // makes the fake host offer none.
    const Row rows[] = {
        {"empty name", 60, 24, 0, "", "No valid filename retrieved"},
        {"movie rate 0", 60, 0, 0, "a.mp4", "either the kor or the requested framerate is 0"},
        {"unreadable rate", 60, QStringLiteral("fast"), 0, "a.mp4", "either the kor or the requested framerate is 0"},
        {"host rate 0", 0, 24, 0, "a.mp4", "either the kor or the requested framerate is 0"},
        {"negative host rate", -60, 24, 0, "a.mp4", "either the kor or the requested framerate is 0"},
        {"negative movie rate", 60, -24, 0, "a.mp4", "-24 is outside 1 to 1000"},
        {"movie rate 1001", 60, 1001, 0, "a.mp4", "1001 is outside 1 to 1000"},
        {"short frame buffer", 60, 24, 1, "a.mp4", "needs 1920000"},
        {"no frame grabber", 60, 24, -1, "a.mp4", "gives 0 bytes"},
        {"no folder", 60, 24, 0, "missing/a.mp4", "Cannot open"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Export e(r.hostRate, r.movieRate, 3);
        e.host.bufferShortBy = r.bufferShortBy;
        const QString file = *r.file ? e.dir.filePath(QLatin1String(r.file)) : QString();
        EXPECT_FALSE(e.exporter.initialize(file));
        EXPECT_TRUE(e.exporter.lastError().contains(QLatin1String(r.reason))) << e.exporter.lastError().toStdString();
        // The usage event is recorded even though the export never starts.
        EXPECT_EQ(e.host.usageEvents, QStringList{QStringLiteral("FileExportedMovie")});
        EXPECT_EQ(e.exporter.encoder(), nullptr);
        EXPECT_FALSE(e.exporter.isInitialized());
        // Some rows fail late, after the host has been asked for its buffer, and the grabber must
        // be off again all the same.
        EXPECT_FALSE(e.host.grabberOn);
        EXPECT_TRUE(QDir(e.dir.path()).entryList(QDir::Files).isEmpty());
        EXPECT_FALSE(e.exporter.exportFrame(0));
        EXPECT_FALSE(e.exporter.finalize(false));
    }
}

TEST(VideoExportFailures, MissingFfmpegKeepsTheOldMovie)
{
    Export e(60, 24);
    {
        QFile old(e.file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // Earlier tests may have loaded the libraries already; they have to be dropped first, or the
    // empty folder would not be searched.
    FfmpegWrapper::cleanup();
    QTemporaryDir empty;
    FfmpegWrapper::setLibraryDirectory(empty.path());
    EXPECT_FALSE(e.exporter.initialize(e.file));
    // The folder is set for the whole program, so it is reset at once, before a failing check
    // could leave it behind for later tests.
    FfmpegWrapper::setLibraryDirectory(QString());
    EXPECT_TRUE(e.exporter.lastError().contains(QStringLiteral("Failed to start video encoder")))
        << e.exporter.lastError().toStdString();
    EXPECT_TRUE(e.exporter.lastError().contains(QStringLiteral("libavutil.so.57"))) << e.exporter.lastError().toStdString();
    EXPECT_EQ(e.exporter.encoder(), nullptr);
    EXPECT_FALSE(e.host.grabberOn);
    QFile old(e.file);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    EXPECT_EQ(QDir(e.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("movie.mp4")});
    // The next export finds the libraries again.
    EXPECT_TRUE(e.exporter.initialize(e.file)) << e.exporter.lastError().toStdString();
    EXPECT_TRUE(e.exporter.finalize(false));
}

TEST(VideoExportFailures, FullDisk)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    Export e(60, 60, 8);
    // Data may be held back before it is written, so the error can surface in initialize(), in a
    // frame or in finalize(). The chain stops at the first failure, and lastError() then belongs
    // to that step.
    bool ok = e.exporter.initialize(QStringLiteral("/dev/full"));
    for (int f = 0; ok && f < 60; ++f)
        ok = e.exporter.exportFrame(f);
    if (ok)
        ok = e.exporter.finalize(false);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(e.exporter.lastError().contains(QStringLiteral("/dev/full"))) << e.exporter.lastError().toStdString();
    EXPECT_TRUE(e.exporter.lastError().contains(QStringLiteral("No space left"))) << e.exporter.lastError().toStdString();
}

} // namespace
