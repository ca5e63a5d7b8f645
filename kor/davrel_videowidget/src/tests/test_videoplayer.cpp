// The synchronised player over a scripted media port: the time mapping,
// the playback rate and skew rules, the sync steps while paused, playing and
// at the end of the media, the load sequence, the offset controls, the
// message texts (file names with markup stay text, the support link stays a
// link) and the composition of copyTo with the copier.

#include "videoplayer.h"
#include "qtleaks.h"
#include "videowidgettesttools.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include <memory>
#include <vector>

using namespace videotest;

namespace {

// A media port that records what the player asks of it.
struct FakePort : VideoMediaPort {
    // The test sets pos, dur, status and error by hand; they are what the player reads back
    // through the getters.
    qint64 pos = 0;
    qint64 dur = 0;
    QMediaPlayer::MediaStatus status = QMediaPlayer::NoMedia;
    QUrl src;
    QString error;
    std::vector<qint64> seeks;
    std::vector<double> rates;
    int plays = 0, pauses = 0, stops = 0;

    qint64 position() const override { return pos; }
    qint64 duration() const override { return dur; }
    QMediaPlayer::MediaStatus mediaStatus() const override { return status; }
    // The new position is readable at once, so a following sync sees the seek as already done. The
    // list keeps the order and the repeats.
    void setPosition(qint64 p) override
    {
        pos = p;
        seeks.push_back(p);
    }
    // Counts the request but reports no state change. Tests must pass the resulting states and
    // statuses to updatePlayerState() and updateMediaStatus() themselves.
    void play() override { ++plays; }
    void pause() override { ++pauses; }
    void stop() override { ++stops; }
    void setPlaybackRate(double r) override { rates.push_back(r); }
    void setSource(const QUrl& s) override { src = s; }
    QUrl source() const override { return src; }
    QString errorString() const override { return error; }
};

// Counts the emissions of a signal.
struct Count {
    // Connected directly in one thread, so the value is up to date when the emitting call returns.
    // The lambda holds this, so a Count must stay where it was constructed.
    int value = 0;
    template <typename Sender, typename Signal>
    Count(Sender* sender, Signal signal)
    {
        QObject::connect(sender, signal, sender, [this] { ++value; });
    }
    int count() const { return value; }
};

struct Rig {
    // Not owned: the player takes the port, and this pointer is valid as long as the player lives.
    FakePort* port = nullptr;
    std::unique_ptr<VideoPlayer> player;

    // A loaded video of duration ms, paused, for a recording of length ms.
    explicit Rig(qint64 duration = 0, qint64 length = 0, const QString& file = QStringLiteral("/videos/take.mp4"))
    {
        app();
        auto p = std::make_unique<FakePort>();
        // Must be taken before the move below leaves p empty.
        port = p.get();
        player = std::make_unique<VideoPlayer>(std::move(p));
        // Without a duration the player stays as constructed, with no media, and length is not
        // used.
        if (duration <= 0)
            return;
        player->load(file);
        // Set before the statuses are reported, because the player reads the duration while it
        // handles them.
        port->dur = duration;
        port->status = QMediaPlayer::LoadedMedia;
        // Replays a backend's load: the player answers LoadedMedia with play() and BufferedMedia
        // with pause(), and the two state reports confirm those requests. A different order would
        // leave the rig unloaded or running.
        player->updateMediaStatus(QMediaPlayer::LoadedMedia);
        player->updatePlayerState(QMediaPlayer::PlayingState);
        port->status = QMediaPlayer::BufferedMedia;
        player->updateMediaStatus(QMediaPlayer::BufferedMedia);
        player->updatePlayerState(QMediaPlayer::PausedState);
        player->setObjectiveTotalTime(length);
        // Drops what loading produced so that tests count from zero. The rates and stops are kept.
        port->seeks.clear();
        port->plays = port->pauses = 0;
    }
};

// The expected values follow from skew = (length + offset + endOffset) / duration and raw = (t +
// offset) / skew, rounded to whole milliseconds. For negative rounding the skew is (42002 - 2002)
// / 20000 = 2, and (1 - 2002) / 2 = -1000.5 becomes -1001.
TEST(VideoPlayerMapping, SubjectiveTimeTable)
{
    struct Row {
        const char* name;
        qint64 length, duration, offset, endOffset, t;
        // raw may lie outside the video and tells whether the recording time is before or after
        // it; clamped is held within 0 and duration and can be used for a seek.
        qint64 raw, clamped;
    };
    const Row rows[] = {
        {"same length", 20000, 20000, 0, 0, 5000, 5000, 5000},
        {"skew 0.5", 10000, 20000, 0, 0, 5000, 10000, 10000},
        {"skew 2", 20000, 10000, 0, 0, 5000, 2500, 2500},
        {"offset skips the start", 18000, 20000, 2000, 0, 0, 2000, 2000},
        {"negative offset, before the video", 22000, 20000, -2000, 0, 1000, -1000, 0},
        {"after the video", 20000, 20000, 0, 0, 25000, 25000, 20000},
        {"rounding half away from zero", 30000, 20000, 0, 0, 3, 2, 2},
        {"rounding of .5", 40000, 20000, 0, 0, 3, 2, 2},
        {"negative rounding", 42002, 20000, -2002, 0, 1, -1001, 0},
        {"end offset stretches", 18000, 20000, 0, 2000, 10000, 10000, 10000},
        {"negative end offset", 21000, 20000, 0, -1000, 10000, 10000, 10000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Rig rig(r.duration, r.length);
        // Each setter has to recompute the skew at once. With length 18000 it is 0.9 after loading
        // and becomes 1 only with the offset of 2000.
        rig.player->setOffset(r.offset);
        rig.player->setEndOffset(r.endOffset);
        const auto [raw, clamped] = rig.player->subjectiveTime(r.t);
        EXPECT_EQ(raw, r.raw);
        EXPECT_EQ(clamped, r.clamped);
    }
}

// The rate is the ratio divided by the skew. Ratios from 1 up to 1.001 become exactly 1, while
// 0.9995 is passed on unchanged.
TEST(VideoPlayerMapping, RateTable)
{
    struct Row {
        double ratio;
        double rate;
    };
    const Row rows[] = {{1.0, 1.0}, {1.0005, 1.0}, {1.001, 1.0}, {1.002, 1.002}, {0.9995, 0.9995}, {2.0, 2.0},
                        {0.5, 0.5}};
    // Equal lengths give a skew of 1, so the rates in the table are those of the ratio alone.
    Rig rig(20000, 20000);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ratio);
        rig.player->setPlaybackRatio(r.ratio);
        ASSERT_FALSE(rig.port->rates.empty());
        EXPECT_DOUBLE_EQ(rig.port->rates.back(), r.rate);
    }
    // The rate follows the skew: a video twice as long as the recording.
    Rig longer(20000, 10000);
    // The skew is 10000 / 20000 = 0.5, so the video must run at 1 / 0.5 = 2 to keep pace with the
    // recording.
    longer.player->setPlaybackRatio(1.0);
    EXPECT_DOUBLE_EQ(longer.player->skew(), 0.5);
    EXPECT_DOUBLE_EQ(longer.port->rates.back(), 2.0);
}

// A duration of 0 would mean a division by zero, so the skew must stay at 1 along each route that
// may recompute it: the new length, the state reports and the direct call. The loop also holds if
// no rate was sent.
TEST(VideoPlayerMapping, ZeroDurationKeepsTheSkew)
{
    Rig rig;
    rig.player->setObjectiveTotalTime(10000);
    rig.port->dur = 0;
    rig.player->updatePlayerState(QMediaPlayer::PlayingState);
    rig.player->updatePlayerState(QMediaPlayer::PausedState);
    rig.player->computeSkew();
    EXPECT_DOUBLE_EQ(rig.player->skew(), 1.0);
    for (double r : rig.port->rates)
        EXPECT_DOUBLE_EQ(r, 1.0);
}

TEST(VideoPlayerSync, PausedVideoFollowsTheRecording)
{
    Rig rig(20000, 10000);
    EXPECT_DOUBLE_EQ(rig.player->skew(), 0.5);
    // Recording time 5000 divided by the skew of 0.5 is video time 10000.
    rig.player->sync(5000);
    ASSERT_EQ(rig.port->seeks, std::vector<qint64>{10000});
    EXPECT_EQ(rig.player->seekTarget(), 10000);
    EXPECT_EQ(rig.port->plays, 0);
    // The same time again does nothing; resync repeats it.
    rig.player->sync(5000);
    EXPECT_EQ(rig.port->seeks.size(), 1u);
    // Unlike sync(), this skips the comparison with the last time, so the same seek is sent a
    // second time.
    rig.player->resync();
    EXPECT_EQ(rig.port->seeks, (std::vector<qint64>{10000, 10000}));
}

TEST(VideoPlayerSync, BeforeAndAfterTheVideo)
{
    // The skew is (22000 - 2000) / 20000 = 1, so with the offset of -2000 the video begins at
    // recording time 2000.
    Rig rig(20000, 22000);
    rig.player->setOffset(-2000);
    rig.player->play();
    // play() may itself have asked the port to play or seek, so the counters are cleared to see
    // the effect of the syncs alone.
    rig.port->plays = 0;
    rig.port->seeks.clear();
    // Away from 0, so that the first sync before the video has a reason to seek.
    rig.port->pos = 700;
    rig.player->sync(1000);
    EXPECT_EQ(rig.port->seeks, std::vector<qint64>{0});
    EXPECT_EQ(rig.port->plays, 0);
    rig.player->sync(1500);
    EXPECT_EQ(rig.port->seeks, std::vector<qint64>{0}) << "no second seek while the position is 0";
    // The first time inside the video: 2500 - 2000 = 500. Only now is the earlier play request
    // carried out, after the seek.
    rig.player->sync(2500);
    EXPECT_EQ(rig.port->seeks, (std::vector<qint64>{0, 500}));
    EXPECT_EQ(rig.port->plays, 1);
    // After the end of the video: a seek to its end, no play.
    rig.port->plays = 0;
    // 30000 - 2000 = 28000 lies past the end, so the seek goes to the duration, and starting
    // playback there would have nothing to show.
    rig.player->sync(30000);
    EXPECT_EQ(rig.port->seeks.back(), 20000);
    EXPECT_EQ(rig.port->plays, 0);
}

TEST(VideoPlayerSync, RunningVideoIsNotSought)
{
    Rig rig(20000, 20000);
    rig.player->play();
    // play() is only a request; the player counts as running once the backend reports
    // PlayingState.
    rig.player->updatePlayerState(QMediaPlayer::PlayingState);
    EXPECT_TRUE(rig.player->isRunning());
    rig.port->seeks.clear();
    // While the video runs by itself, a sync only notes the time. A seek on each step would make
    // the playback stutter.
    rig.player->sync(3000);
    rig.player->sync(4000);
    EXPECT_TRUE(rig.port->seeks.empty());
    EXPECT_EQ(rig.player->lastTime(), 4000);
    // Paused by the backend: the video goes back to the last time.
    rig.player->updatePlayerState(QMediaPlayer::PausedState);
    EXPECT_FALSE(rig.player->isRunning());
    EXPECT_EQ(rig.port->seeks, std::vector<qint64>{4000});
}

TEST(VideoPlayerSync, EndOfMediaAndPendingSeek)
{
    Rig rig(20000, 20000);
    // The port's status is changed before the report, so that mediaStatus() and the argument agree
    // whichever the player reads.
    rig.port->status = QMediaPlayer::EndOfMedia;
    rig.player->updateMediaStatus(QMediaPlayer::EndOfMedia);
    EXPECT_FALSE(rig.player->isMediaLoaded());
    EXPECT_EQ(rig.port->stops, 1);
    // The media counts as unloaded here, yet the seek is sent and also remembered, as a backend
    // may ignore it in this state.
    rig.player->jumpToFrame(7000, false);
    EXPECT_EQ(rig.port->seeks, std::vector<qint64>{7000});
    // Loaded again: the seek is repeated once the media is buffered.
    rig.port->status = QMediaPlayer::LoadedMedia;
    rig.player->updateMediaStatus(QMediaPlayer::LoadedMedia);
    EXPECT_EQ(rig.port->plays, 1);
    rig.port->status = QMediaPlayer::BufferedMedia;
    rig.player->updateMediaStatus(QMediaPlayer::BufferedMedia);
    EXPECT_TRUE(rig.player->isMediaLoaded());
    EXPECT_EQ(rig.port->seeks, (std::vector<qint64>{7000, 7000}));
    // A repeated report must not seek again: the remembered target was used up by the first one.
    rig.player->updateMediaStatus(QMediaPlayer::BufferedMedia);
    EXPECT_EQ(rig.port->seeks.size(), 2u);
}

TEST(VideoPlayerSync, ReloadsAfterEndOfMediaKeepTheRecordingTime)
{
    // On a loaded machine Qt's backend may report the end of the media after
    // a paused seek again and again; each time the player reloads the video
    // and goes back to the latest recording time, which must not move.
    Rig rig(20000, 20000);
    rig.player->sync(4500);
    ASSERT_EQ(rig.port->seeks, std::vector<qint64>{4500});
    // Five rounds, since an error in the stored time could build up with each reload and stay
    // unnoticed after one.
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        rig.port->seeks.clear();
        rig.port->status = QMediaPlayer::EndOfMedia;
        rig.player->updateMediaStatus(QMediaPlayer::EndOfMedia);
        rig.player->updatePlayerState(QMediaPlayer::StoppedState);
        rig.port->status = QMediaPlayer::LoadedMedia;
        rig.player->updateMediaStatus(QMediaPlayer::LoadedMedia);
        // This state comes from the reload's own play(), not from the user, so it must not change
        // the time the player returns to.
        rig.player->updatePlayerState(QMediaPlayer::PlayingState);
        rig.port->status = QMediaPlayer::BufferedMedia;
        rig.player->updateMediaStatus(QMediaPlayer::BufferedMedia);
        rig.player->updatePlayerState(QMediaPlayer::PausedState);
        EXPECT_TRUE(rig.player->isMediaLoaded());
        // Exactly one seek per reload, back to 4500; the paused report that follows must not add
        // another.
        EXPECT_EQ(rig.port->seeks, std::vector<qint64>{4500});
        EXPECT_EQ(rig.player->lastTime(), 4500);
    }
    // The same time again after a reload is still shown.
    rig.port->seeks.clear();
    rig.player->resync();
    EXPECT_EQ(rig.port->seeks, std::vector<qint64>{4500});
}

TEST(VideoPlayerSync, JumpToTheStart)
{
    Rig rig(20000, 20000);
    // Time 0 is a real target: it must be sent and recorded, not taken for an unset time.
    rig.player->jumpToFrame(0, true);
    EXPECT_EQ(rig.port->seeks, std::vector<qint64>{0});
    EXPECT_EQ(rig.player->lastTime(), 0);
    rig.player->jumpToFrame(0, false);
    // One pause over both jumps: the second argument false withdraws the play request, which true
    // does not do.
    EXPECT_EQ(rig.port->pauses, 1);
    EXPECT_FALSE(rig.player->isPlayRequested());
}

TEST(VideoPlayerLoad, SequenceAnnouncesTheMedia)
{
    Rig rig;
    Count ready(rig.player.get(), &VideoWidget::mediaReady);
    // Without media a new length must not announce anything as ready.
    rig.player->setObjectiveTotalTime(0);
    EXPECT_EQ(rig.player->objectiveTotalTime(), 0);
    EXPECT_EQ(ready.count(), 0);
    rig.player->load(QStringLiteral("/videos/take.mp4"));
    EXPECT_EQ(rig.port->src, QUrl::fromLocalFile(QStringLiteral("/videos/take.mp4")));
    EXPECT_FALSE(rig.player->isMediaLoaded());
    // The name stays empty until the media is buffered, so callers do not take a load in progress
    // for a finished one. The message shows the full path meanwhile and the base name afterwards.
    EXPECT_TRUE(rig.player->filename().isEmpty());
    EXPECT_EQ(rig.player->messageText(), QStringLiteral("Loading '/videos/take.mp4'"));
    rig.player->updateMediaStatus(QMediaPlayer::LoadedMedia);
    EXPECT_EQ(rig.port->plays, 1);
    // Supplied only after play() was asked for, as a backend may know the duration late. The
    // player must read it when PlayingState arrives, and that is when it announces the media.
    rig.port->dur = 8000;
    rig.player->updatePlayerState(QMediaPlayer::PlayingState);
    EXPECT_EQ(ready.count(), 1);
    rig.player->updateMediaStatus(QMediaPlayer::BufferedMedia);
    EXPECT_EQ(rig.port->pauses, 1);
    EXPECT_TRUE(rig.player->isMediaLoaded());
    EXPECT_EQ(rig.player->filename(), QStringLiteral("take.mp4"));
    EXPECT_EQ(rig.player->messageText(), QStringLiteral("Video Loaded 'take.mp4'"));
    // A changed length announces the media again, because the skew has changed: 16000 / 8000 = 2.
    rig.player->setObjectiveTotalTime(16000);
    EXPECT_EQ(ready.count(), 2);
    EXPECT_DOUBLE_EQ(rig.player->skew(), 2.0);
}

TEST(VideoPlayerControls, OffsetsAndModifiedFlag)
{
    Rig rig(20000, 20000);
    Count modified(rig.player.get(), &VideoWidget::modifiedStateChanged);
    // Equal to the current value, so it must not mark anything as modified.
    rig.player->setOffset(0);
    EXPECT_EQ(modified.count(), 0);
    rig.player->setOffset(300);
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(rig.player->form().timeOffsetSlider->value(), 300);
    EXPECT_EQ(rig.player->form().timeOffsetValue->value(), 300);
    rig.player->setEndOffset(-400);
    // Still 1, because the signal reports changes of the flag and the flag was already set.
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(rig.player->form().endOffsetSlider->value(), -400);
    rig.player->setModified(false);
    rig.player->form().endOffsetSlider->setValue(100);
    EXPECT_EQ(rig.player->endOffset(), 100);
    // Clearing the flag was the second change, and moving the slider set it again as the third.
    EXPECT_EQ(modified.count(), 3);
    // Beyond the slider's range: the spin box's value is kept.
    rig.player->form().timeOffsetValue->setValue(5000);
    EXPECT_EQ(rig.player->offset(), 5000);
    EXPECT_EQ(rig.player->form().timeOffsetValue->value(), 5000);
    // The slider stops at 2500. Its own change signal must not write that limit back into the spin
    // box or the offset.
    EXPECT_EQ(rig.player->form().timeOffsetSlider->value(), 2500);
    EXPECT_DOUBLE_EQ(rig.player->skew(), (20000.0 + 100 + 5000) / 20000.0);
}

// File names and backend texts are put into rich text, so they must be escaped. Each message is
// parsed as HTML and compared as the reader would see it; an unescaped tag would vanish from the
// text, and an unescaped name could add a link.
TEST(VideoPlayerMessages, MarkupInNamesStaysText)
{
    struct Row {
        const char* name;
        QMediaPlayer::Error error;
        const char* file;
        const char* backend;
        const char* shown; // the text a reader sees
        bool link;
    };
    // The name in the last row avoids slashes inside its tag, so that all of it remains one path
    // component. The second name already contains an entity, which must be shown literally and not
    // decoded.
    const Row rows[] = {
        {"resource", QMediaPlayer::ResourceError, "/v/a<b>.mp4", "No <i>such</i> file & more",
         "Resource Error 'a<b>.mp4':\nNo <i>such</i> file & more", false},
        {"access", QMediaPlayer::AccessDeniedError, "/v/x&amp;y.mp4", "denied",
         "Access Denied Error 'x&amp;y.mp4':\ndenied", false},
        {"format with a link in the name", QMediaPlayer::FormatError,
         "/v/<a href='http:evil'>click.mp4", "bad <a href=\"http://evil\">data</a>",
         "Format Error '<a href='http:evil'>click.mp4':\nbad <a href=\"http://evil\">data</a> Click here for "
         "support.",
         true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Rig rig;
        // Set without load(), so the name in the message has to come from the port's source.
        rig.port->src = QUrl::fromLocalFile(QString::fromUtf8(r.file));
        rig.port->error = QString::fromUtf8(r.backend);
        rig.player->handleError(r.error);
        QTextDocument doc;
        doc.setHtml(rig.player->messageText());
        // Brings line separators to plain newlines, so the comparison does not depend on how the
        // line break was written.
        EXPECT_EQ(doc.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n')), QString::fromUtf8(r.shown));
        // The only link is the support link.
        QStringList links;
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor())
                    links << it.fragment().charFormat().anchorHref();
        // One link can be split over several text fragments, each of which would be listed.
        links.removeDuplicates();
        EXPECT_EQ(links, r.link ? QStringList{VideoPlayer::supportLink()} : QStringList{});
        EXPECT_FALSE(rig.player->form().message->isHidden());
    }
    Rig rig;
    rig.player->load(QStringLiteral("/v/<b>bold</b>.mp4"));
    QTextDocument doc;
    doc.setHtml(rig.player->messageText());
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("Loading '/v/<b>bold</b>.mp4'"));
}

TEST(VideoPlayerCopy, OffsetsAroundTheCopier)
{
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("twenty.mp4"));
    app();
    const QString made = makeMovie(movie, 200, 10);
    // An empty text means success; otherwise it says why the movie could not be made.
    ASSERT_TRUE(made.isEmpty()) << made.toStdString();
    struct Row {
        const char* name;
        qint64 offset, endOffset, length, start, end;
        bool ok;
        qint64 startOffset, endOffsetOut;
    };
    // A start and end of 0 copy the whole video and hand back the offsets as set. For a range,
    // 4500 lies between key frames, so the copy begins at 4000 and startOffset is 500. An end of
    // 25000 exceeds the video by 5000 and gives -5000. With offset -3000, a start of 1000 maps to
    // -2000.
    const Row rows[] = {
        {"whole", 0, 0, 20000, 0, 0, true, 0, 0},
        {"whole with offsets", 300, -200, 20000, 0, 0, true, 300, -200},
        {"range inside", 0, 0, 20000, 4000, 9000, true, 0, 0},
        {"start between key frames", 0, 0, 20000, 4500, 9000, true, 500, 0},
        {"start before the video", -3000, 0, 23000, 1000, 9000, true, -2000, 0},
        {"end after the video", 0, 0, 20000, 15000, 25000, true, 0, -5000},
        {"range after the video", 0, 0, 20000, 21000, 25000, false, 0, -5000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The copier works on the real movie while the times come from the fake port, so the
        // duration given here must match the file.
        Rig rig(20000, r.length, movie);
        rig.player->setOffset(r.offset);
        rig.player->setEndOffset(r.endOffset);
        // 99 is not an expected result in the table, so it shows whether copyTo() wrote both
        // values, including in the row that fails.
        long long startOffset = 99, endOffset = 99;
        const QString out = dir.filePath(QStringLiteral("cut.mp4"));
        // The rows share one output path; a file left by the previous row would hide that a copy
        // produced nothing.
        QFile::remove(out);
        EXPECT_EQ(rig.player->copyTo(out, r.start, r.end, startOffset, endOffset), r.ok)
            << rig.player->lastCopyError().toStdString();
        EXPECT_EQ(startOffset, r.startOffset);
        EXPECT_EQ(endOffset, r.endOffsetOut);
        // A refused copy must not leave a file behind.
        EXPECT_EQ(QFileInfo::exists(out), r.ok);
    }
}

} // namespace
