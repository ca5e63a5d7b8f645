// The built plug-in driven by the stand-in host (`korhost export
// VideoExport`, `korhost page VideoExport`), every movie read by ffprobe:
// codec, container, size, frame count, duration and rate for the resampling
// between the offered rates and for every resolution; a full disk and a
// file that may not grow, which keep an existing movie; and the plug-in's
// needed libraries, which name no FFmpeg library.

#include "tests/videotesttools.h"

#include <plugintestsupport.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

using namespace videotest;

namespace {

const char* const kMp4 = "mov,mp4,m4a,3gp,3g2,mj2";

constexpr auto korhost = &plugintest::korhostPath;

QString plugin()
{
    return QStringLiteral(DAVREL_PLUGIN_DIR) + QStringLiteral("/libvideoexport.so");
}

struct Cli {
    QTemporaryDir dir;
    // korhost export VideoExport with its own settings folder.
    ToolRun exportMovie(const QString& recording, const QString& out, const QStringList& extra = {})
    {
        QStringList args{QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                         QStringLiteral("export"),      QStringLiteral("VideoExport"),
                         QStringLiteral("--recording"), recording,
                         QStringLiteral("--out"),       out};
        args << extra;
        return run(korhost(), args);
    }
};

void requireTools()
{
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    ASSERT_TRUE(QFile::exists(korhost()));
}

TEST(VideoExportCli, TwoSecondsOfA60HzRecordingAt24Fps)
{
    requireTools();
    Cli c;
    const QString out = c.dir.filePath(QStringLiteral("walk.mp4"));
    const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=120"), out);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Probe p = probe(out);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.codec, QStringLiteral("mpeg4"));
    EXPECT_EQ(p.formatName, QLatin1String(kMp4));
    EXPECT_EQ(p.width, 800);
    EXPECT_EQ(p.height, 600);
    EXPECT_EQ(p.frames, 48);
    EXPECT_NEAR(p.formatDuration, 2.0, 1e-3);
    EXPECT_NEAR(p.streamDuration, 2.0, 1e-3);
    EXPECT_EQ(p.averageRate, QStringLiteral("24/1"));
    EXPECT_EQ(QDir(c.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("walk.mp4")});
}

TEST(VideoExportCli, AviContainer)
{
    requireTools();
    Cli c;
    const QString out = c.dir.filePath(QStringLiteral("walk.avi"));
    const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=120"), out,
                                {QStringLiteral("--set"), QStringLiteral("encoder=1")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Probe p = probe(out);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.codec, QStringLiteral("mpeg4"));
    EXPECT_EQ(p.formatName, QStringLiteral("avi"));
    EXPECT_EQ(p.frames, 48);
    EXPECT_NEAR(p.formatDuration, 2.0, 1e-3);
    EXPECT_EQ(p.averageRate, QStringLiteral("24/1"));
}

TEST(VideoExportCli, ResamplingBetweenTheOfferedRates)
{
    requireTools();
    // Two seconds of recording at each host rate give two seconds of movie
    // at each movie rate.
    const int hostRates[] = {24, 25, 30, 50, 60, 120};
    const int movieRates[] = {24, 25, 30, 50, 60, 120};
    Cli c;
    for (int host : hostRates)
        for (int movie : movieRates) {
            if (host != 60 && movie != 24 && movie != 120 && movie != host)
                continue; // every rate up and down, without all 36 pairs
            SCOPED_TRACE(std::to_string(host) + " Hz to " + std::to_string(movie) + " fps");
            const QString out = c.dir.filePath(QStringLiteral("r%1-%2.mp4").arg(host).arg(movie));
            const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=%1,rate=%2").arg(2 * host).arg(host), out,
                                        {QStringLiteral("--set"), QStringLiteral("frameRate=%1").arg(movie),
                                         QStringLiteral("--set"), QStringLiteral("targetResolution=0")});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const Probe p = probe(out);
            ASSERT_TRUE(p.ok) << p.error.toStdString();
            EXPECT_EQ(p.frames, 2 * movie);
            EXPECT_NEAR(p.formatDuration, 2.0, 1e-3);
            EXPECT_EQ(p.averageRate, QStringLiteral("%1/1").arg(movie));
            EXPECT_EQ(p.width, 480);
        }
}

TEST(VideoExportCli, EveryResolution)
{
    requireTools();
    const std::pair<int, int> sizes[] = {{480, 320}, {640, 360},  {640, 480},  {800, 600},  {960, 540},
                                         {1024, 768}, {1200, 800}, {1280, 720}, {1920, 1080}};
    Cli c;
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const QString out = c.dir.filePath(QStringLiteral("size%1.mp4").arg(i));
        const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=30"), out,
                                    {QStringLiteral("--set"), QStringLiteral("targetResolution=%1").arg(i)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const Probe p = probe(out);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        EXPECT_EQ(p.width, sizes[i].first);
        EXPECT_EQ(p.height, sizes[i].second);
        EXPECT_EQ(p.frames, 12);
        EXPECT_EQ(p.codec, QStringLiteral("mpeg4"));
    }
}

TEST(VideoExportCli, FrameRange)
{
    requireTools();
    Cli c;
    const QString out = c.dir.filePath(QStringLiteral("part.mp4"));
    const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=240"), out,
                                {QStringLiteral("--frames"), QStringLiteral("60:179")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Probe p = probe(out);
    EXPECT_EQ(p.frames, 48);
    EXPECT_NEAR(p.formatDuration, 2.0, 1e-3);
}

TEST(VideoExportCli, RefusedRateFailsWithTheReason)
{
    requireTools();
    Cli c;
    const QString out = c.dir.filePath(QStringLiteral("never.mp4"));
    const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=30"), out,
                                {QStringLiteral("--set"), QStringLiteral("frameRate=-24")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("-24 is outside 1 to 1000")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

TEST(VideoExportCli, FullDisk)
{
    requireTools();
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    Cli c;
    const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=60"), QStringLiteral("/dev/full"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("/dev/full")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
}

TEST(VideoExportCli, AFailedExportKeepsTheOldMovie)
{
    requireTools();
    if (!haveTool("bash"))
        GTEST_SKIP() << "bash is not installed";
    Cli c;
    const QString out = c.dir.filePath(QStringLiteral("take.mp4"));
    {
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the previous movie");
    }
    // Files may not grow beyond 64 KiB: the movie cannot be completed.
    const QString script = QStringLiteral("trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"");
    const ToolRun r = run(QStringLiteral("bash"),
                      {QStringLiteral("-c"), script, korhost(), QStringLiteral("--settings"),
                       c.dir.filePath(QStringLiteral("settings")), QStringLiteral("export"), QStringLiteral("VideoExport"),
                       QStringLiteral("--recording"), QStringLiteral("synthetic:frames=240"), QStringLiteral("--out"), out});
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("File too large")) << r.err.toStdString();
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the previous movie"));
    EXPECT_EQ(QDir(c.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("take.mp4")});
}

TEST(VideoExportCli, PluginDoesNotLinkFfmpeg)
{
    if (!haveTool("readelf"))
        GTEST_SKIP() << "readelf is not installed";
    const ToolRun r = run(QStringLiteral("readelf"), {QStringLiteral("-d"), plugin()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(r.out.contains("NEEDED"));
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale"})
        EXPECT_FALSE(r.out.contains(library)) << library;
}

TEST(VideoExportCli, OptionsPagePicture)
{
    ASSERT_TRUE(QFile::exists(korhost()));
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page.png"));
    const ToolRun r = run(korhost(), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                                  QStringLiteral("page"), QStringLiteral("VideoExport"), QStringLiteral("--png"), png});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Video Export")) << r.out.toStdString();
    const QImage image(png);
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 100);
}

} // namespace
