// The player over Qt's own media player (the FFmpeg media backend) on a
// movie of the project's encoder: the load sequence ends paused and loaded
// with the movie's duration, a sync seeks the paused video, play() runs it;
// on a movie whose frames show their numbers, the frame shown for times in
// the last frame and past the end, and after scrubbing into the last
// second; at every frame of a short MP4 and AVI, the player's picture is
// the one ffmpeg decodes for that time.

#include "videoplayer.h"
#include "videotesttools.h"
#include "videowidgettesttools.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <QImage>

#include <cmath>
#include <functional>
#include <string>

using namespace videotest;

namespace {

// Runs events until done() holds (ms on a quiet machine, see kGuardScale).
bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > qint64(kGuardScale) * ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(VideoPlayerBackend, LoadSeekPlay)
{
    app();
    if (qgetenv("QT_MEDIA_BACKEND") != "ffmpeg")
        GTEST_SKIP() << "needs QT_MEDIA_BACKEND=ffmpeg";
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("five.mp4"));
    const QString made = makeMovie(movie, 50, 10, 320, 240);
    ASSERT_TRUE(made.isEmpty()) << made.toStdString();

    VideoPlayer player;
    player.initVideoOutput();
    player.resize(400, 300);
    player.show();
    int ready = 0;
    QObject::connect(&player, &VideoWidget::mediaReady, [&] { ++ready; });
    player.load(movie);
    ASSERT_TRUE(waitFor([&] { return player.isMediaLoaded(); })) << player.messageText().toStdString();
    EXPECT_GE(ready, 1);
    EXPECT_EQ(player.filename(), QStringLiteral("five.mp4"));
    EXPECT_NEAR(double(player.subjectiveTotalTime()), 5000.0, 150.0);
    EXPECT_EQ(player.mediaPlayer()->playbackState(), QMediaPlayer::PausedState);

    player.setObjectiveTotalTime(player.subjectiveTotalTime());
    EXPECT_DOUBLE_EQ(player.skew(), 1.0);
    player.sync(2000);
    EXPECT_EQ(player.seekTarget(), 2000);
    EXPECT_TRUE(waitFor([&] { return std::abs(player.mediaPlayer()->position() - 2000) <= 100; }))
        << player.mediaPlayer()->position();
    EXPECT_TRUE(waitFor([&] { return player.form().videoWidget->videoSink()->videoFrame().isValid(); }));

    player.play();
    EXPECT_TRUE(waitFor([&] { return player.isRunning(); }));
    const qint64 started = player.mediaPlayer()->position();
    EXPECT_TRUE(waitFor([&] { return player.mediaPlayer()->position() >= started + 300; }));
    // A running video is not sought.
    const qint64 target = player.seekTarget();
    player.sync(4000);
    EXPECT_EQ(player.seekTarget(), target);
    player.pause();
    EXPECT_TRUE(waitFor([&] { return player.mediaPlayer()->playbackState() == QMediaPlayer::PausedState; }));
}

// The player's picture in grey; null without a picture.
QImage shownPicture(VideoPlayer& player)
{
    const QVideoFrame frame = player.form().videoWidget->videoSink()->videoFrame();
    if (!frame.isValid())
        return QImage();
    return frame.toImage().convertToFormat(QImage::Format_Grayscale8);
}

// The number the player's picture shows; -1 without a picture.
int shownFrame(VideoPlayer& player)
{
    const QImage image = shownPicture(player);
    if (image.width() < 160 || image.height() < 16)
        return -1;
    // frameNumber() reads row 8 of a plane whose rows are w bytes apart.
    return frameNumber(image.constScanLine(0), int(image.bytesPerLine()));
}

struct NumberedPlayer {
    QTemporaryDir dir;
    VideoPlayer player;
    QString made;
    // 5 s at 10 fps: frame i is shown from 100 i ms.
    NumberedPlayer()
    {
        app();
        const QString movie = dir.filePath(QStringLiteral("numbered.mp4"));
        made = makeNumberedMovie(movie, 50, 10);
        player.initVideoOutput();
        player.resize(400, 300);
        player.show();
        if (made.isEmpty())
            player.load(movie);
    }
    bool loaded()
    {
        if (!made.isEmpty() || !waitFor([&] { return player.isMediaLoaded(); }))
            return false;
        player.setObjectiveTotalTime(player.subjectiveTotalTime());
        return true;
    }
    // Whether the picture comes to show frame n (a bound guards the wait).
    bool shows(int n) { return waitFor([&] { return shownFrame(player) == n; }, 5000); }
};

TEST(VideoPlayerBackend, TimesInTheLastFrameAndPastTheEndShowTheLastFrame)
{
    app();
    if (qgetenv("QT_MEDIA_BACKEND") != "ffmpeg")
        GTEST_SKIP() << "needs QT_MEDIA_BACKEND=ffmpeg";
    NumberedPlayer p;
    ASSERT_TRUE(p.loaded()) << p.made.toStdString() << p.player.messageText().toStdString();
    ASSERT_NEAR(double(p.player.subjectiveTotalTime()), 5000.0, 1.0);
    const struct {
        qint64 time;
        int frame;
    } rows[] = {{2000, 20}, {4950, 49}, {1000, 10}, {4999, 49}, {6000, 49}, {4500, 45},
                {5000, 49}, {300, 3},   {2050, 20}, {4850, 48}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time);
        p.player.sync(r.time);
        EXPECT_TRUE(p.shows(r.frame)) << "shows " << shownFrame(p.player);
    }
}

TEST(VideoPlayerBackend, PlayedToTheEndTheLastFrameStays)
{
    app();
    if (qgetenv("QT_MEDIA_BACKEND") != "ffmpeg")
        GTEST_SKIP() << "needs QT_MEDIA_BACKEND=ffmpeg";
    NumberedPlayer p;
    ASSERT_TRUE(p.loaded()) << p.made.toStdString() << p.player.messageText().toStdString();
    int ends = 0;
    QObject::connect(p.player.mediaPlayer(), &QMediaPlayer::mediaStatusChanged, [&](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::EndOfMedia)
            ++ends;
    });
    p.player.play();
    p.player.sync(4500);
    ASSERT_TRUE(waitFor([&] { return p.player.isRunning(); }));
    // The recording goes on past the video's end while the video plays.
    p.player.sync(5500);
    ASSERT_TRUE(waitFor([&] { return ends > 0; }));
    ASSERT_TRUE(waitFor([&] { return p.player.isMediaLoaded(); }));
    EXPECT_TRUE(p.shows(49)) << "shows " << shownFrame(p.player);
}

TEST(VideoPlayerBackend, ThePictureFollowsSeeksAfterScrubbingIntoTheLastSecond)
{
    app();
    if (qgetenv("QT_MEDIA_BACKEND") != "ffmpeg")
        GTEST_SKIP() << "needs QT_MEDIA_BACKEND=ffmpeg";
    NumberedPlayer p;
    ASSERT_TRUE(p.loaded()) << p.made.toStdString() << p.player.messageText().toStdString();
    // A paused recording scrubbed into the video's last second, then sought
    // elsewhere.
    const struct {
        qint64 time;
        int frame;
    } rows[] = {{1500, 15}, {4200, 42}, {4600, 46}, {4800, 48}, {1000, 10}, {2500, 25}, {4300, 43}, {700, 7}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.time);
        p.player.sync(r.time);
        EXPECT_TRUE(p.shows(r.frame)) << "shows " << shownFrame(p.player);
        EXPECT_NEAR(double(p.player.mediaPlayer()->position()), double(r.time), 100.0);
    }
}

// Mean absolute difference over the strip that shows the frame number (the
// top 16 rows) of a grey picture and a w x h luma plane: one bit of the
// number that differs adds about 25.
double stripDifference(const QImage& picture, const QByteArray& luma, int w, int h)
{
    if (picture.width() != w || picture.height() != h || luma.size() < qsizetype(w) * h)
        return 255;
    double sum = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < w; ++x)
            sum += std::abs(int(picture.constScanLine(y)[x]) - int(uchar(luma[qsizetype(y) * w + x])));
    return sum / (16.0 * w);
}

// One container a test, so that each runs in a process of its own.
class VideoPlayerEveryFrame : public ::testing::TestWithParam<const char*> {};

TEST_P(VideoPlayerEveryFrame, IsThePictureFfmpegDecodesAtItsTime)
{
    app();
    if (qgetenv("QT_MEDIA_BACKEND") != "ffmpeg")
        GTEST_SKIP() << "needs QT_MEDIA_BACKEND=ffmpeg";
    if (!haveTool("ffmpeg") || !haveTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
    constexpr int kFrames = 25, kFps = 25, kW = 160, kH = 120;
    {
        const char* name = GetParam();
        QTemporaryDir dir;
        const QString movie = dir.filePath(QLatin1String(name));
        const QString made = makeNumberedMovie(movie, kFrames, kFps, kW, kH);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
        // ffmpeg's decode: frame k of the movie is shown from k / fps.
        const QList<DecodedFrame> decoded = decodeFrames(movie, kW, kH);
        ASSERT_EQ(decoded.size(), kFrames);
        VideoPlayer player;
        player.initVideoOutput();
        player.resize(400, 300);
        player.show();
        player.load(movie);
        ASSERT_TRUE(waitFor([&] { return player.isMediaLoaded(); })) << player.messageText().toStdString();
        player.setObjectiveTotalTime(player.subjectiveTotalTime());
        int wrong = 0;
        for (int k = 0; k < kFrames && wrong < 3; ++k) {
            SCOPED_TRACE(k);
            // The middle of frame k, and the frame ffmpeg shows then.
            const double t = (k + 0.5) / kFps;
            const DecodedFrame* shown = nullptr;
            for (const DecodedFrame& f : decoded)
                if (!std::isnan(f.time) && f.time <= t + 1e-9 && (!shown || f.time >= shown->time))
                    shown = &f;
            ASSERT_NE(shown, nullptr);
            const int ffmpegFrame = frameNumber(reinterpret_cast<const uchar*>(shown->luma.constData()), kW);
            EXPECT_EQ(ffmpegFrame, k) << "ffmpeg shows frame " << ffmpegFrame << " at " << t << " s";
            player.sync(qint64(std::llround(t * 1000)));
            const bool same = waitFor(
                [&] { return shownFrame(player) == ffmpegFrame && stripDifference(shownPicture(player), shown->luma, kW, kH) < 6; });
            EXPECT_TRUE(same) << "the player shows frame " << shownFrame(player) << ", ffmpeg frame " << ffmpegFrame
                              << " (difference " << stripDifference(shownPicture(player), shown->luma, kW, kH) << ")";
            if (!same || ffmpegFrame != k)
                ++wrong;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoPlayerEveryFrame, ::testing::Values("every.mp4", "every.avi"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(6);
                         });

} // namespace
