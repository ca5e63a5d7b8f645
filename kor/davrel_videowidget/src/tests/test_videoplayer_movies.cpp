// The player over Qt's own media player (the FFmpeg media backend) on a
// movie of the project's encoder: the load sequence ends paused and loaded
// with the movie's duration, a sync seeks the paused video, play() runs it.

#include "videoplayer.h"
#include "videowidgettesttools.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <functional>

using namespace videotest;

namespace {

bool waitFor(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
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

} // namespace
