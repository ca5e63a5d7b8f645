// korhost video run as a subprocess: a cut checked with ffprobe, the
// offsets printed and the copier's reason on failure, a range past the end
// cut to the end; the player's picture at a time of the synthetic
// recording, and before every key frame of an MP4 and an AVI the frame
// ffmpeg decodes at that time; the camera list on a machine without
// cameras.

#include "videotesttools.h"
#include "videowidgettesttools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace videotest;

namespace {

class VideoCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(m_dir.isValid());
        m_movie = m_dir.filePath(QStringLiteral("ten.mp4"));
        const QString made = makeMovie(m_movie, 100, 10, 320, 240);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
    }

    // stdoutFile receives the standard output when set.
    ToolRun korhost(const QStringList& args, const QString& stdoutFile = QString())
    {
        davrel::SpawnedChild::Options options;
        options.outputFile = stdoutFile;
        QProcessEnvironment& env = options.environment;
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        QStringList all{QStringLiteral("--plugins-only"), QStringLiteral("--settings"),
                        m_dir.filePath(QStringLiteral("settings"))};
        all << args;
        davrel::SpawnedChild p;
        ToolRun r;
        if (!p.start(QStringLiteral(DAVREL_BINARY_DIR "/bin/korhost"), all, options))
            return r;
        if (!p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitedNormally() ? p.exitCode() : -2;
        r.out = p.out();
        r.err = p.err();
        return r;
    }

    QTemporaryDir m_dir;
    QString m_movie;
};

TEST_F(VideoCli, CutPrintsOffsetsAndWritesTheRange)
{
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    const QString out = m_dir.filePath(QStringLiteral("cut.mp4"));
    const ToolRun r = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, out, QStringLiteral("--from"),
                               QStringLiteral("2.4"), QStringLiteral("--to"), QStringLiteral("6")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("start offset: 400 ms\nend offset: 0 ms\n")) << r.out.toStdString();
    const Probe p = probe(out);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    // From the key frame at 2 s to 6 s, less the last B-frame.
    EXPECT_EQ(p.frames, 39);
    EXPECT_NEAR(p.formatDuration, 4.0, 0.25);

    const QString whole = m_dir.filePath(QStringLiteral("whole.avi"));
    const ToolRun w = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, whole, QStringLiteral("--to"),
                               QStringLiteral("0")});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    EXPECT_EQ(probe(whole).frames, 100);
    EXPECT_EQ(probe(whole).formatName, QStringLiteral("avi"));
}

// A range that ends past the movie's end is cut to the end, the end offset
// decreased by the part cut off.
TEST_F(VideoCli, CutPastTheEndEndsAtTheEnd)
{
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    const QString out = m_dir.filePath(QStringLiteral("tail.mp4"));
    const ToolRun r = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, out, QStringLiteral("--from"),
                               QStringLiteral("5"), QStringLiteral("--to"), QStringLiteral("60")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("start offset: 0 ms\nend offset: -50000 ms\n")) << r.out.toStdString();
    const Probe p = probe(out);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.frames, 50);
}

TEST_F(VideoCli, CutFailuresGiveTheCopiersReason)
{
    const QString out = m_dir.filePath(QStringLiteral("cut.mp4"));
    const ToolRun past = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, out,
                                  QStringLiteral("--from"), QStringLiteral("12")});
    EXPECT_EQ(past.exitCode, 2);
    EXPECT_TRUE(past.err.contains("No frames selected for export, beyond end of file")) << past.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    // No offsets of a cut that was not made.
    EXPECT_EQ(past.out, QByteArray()) << past.out.toStdString();
    const ToolRun beyond = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, out,
                                    QStringLiteral("--from"), QStringLiteral("50"), QStringLiteral("--to"),
                                    QStringLiteral("60")});
    EXPECT_EQ(beyond.exitCode, 2) << beyond.err.toStdString();
    EXPECT_EQ(beyond.out, QByteArray()) << beyond.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    const ToolRun bad = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, out,
                                 QStringLiteral("--from"), QStringLiteral("-3")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(out));
}

// Arguments that cannot work are refused before anything is copied or
// shown: status 1, the reason, nothing written.
TEST_F(VideoCli, BadArgumentsAreRefusedFirst)
{
    const QString out = m_dir.filePath(QStringLiteral("cut.mp4"));
    const QString png = m_dir.filePath(QStringLiteral("player.png"));
    const QString folder = m_dir.filePath(QStringLiteral("folder.mp4"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString none = m_dir.filePath(QStringLiteral("none.mp4"));
    const struct {
        QStringList args;
        QString error;
    } cases[] = {
        {{QStringLiteral("cut"), m_movie, out, QStringLiteral("--from"), QStringLiteral("5"), QStringLiteral("--to"),
          QStringLiteral("2")},
         QStringLiteral("korhost: --to 2 is not after --from 5 (--to 0 copies to the end)\n")},
        {{QStringLiteral("cut"), m_movie, out, QStringLiteral("--from"), QStringLiteral("3"), QStringLiteral("--to"),
          QStringLiteral("3")},
         QStringLiteral("korhost: --to 3 is not after --from 3 (--to 0 copies to the end)\n")},
        {{QStringLiteral("cut"), none, out}, QStringLiteral("korhost: no movie file %1\n").arg(none)},
        {{QStringLiteral("cut"), folder, out}, QStringLiteral("korhost: %1 is a folder, not a movie file\n").arg(folder)},
        {{QStringLiteral("cut"), m_movie, folder},
         QStringLiteral("korhost: OUT %1 is a folder; it needs the name of a file\n").arg(folder)},
        {{QStringLiteral("play"), none, QStringLiteral("--recording"), QStringLiteral("synthetic"), QStringLiteral("--png"),
          png},
         QStringLiteral("korhost: no video file %1\n").arg(none)},
        {{QStringLiteral("play"), folder, QStringLiteral("--recording"), QStringLiteral("synthetic"), QStringLiteral("--png"),
          png},
         QStringLiteral("korhost: %1 is a folder, not a video file\n").arg(folder)},
        // A 5-second recording.
        {{QStringLiteral("play"), m_movie, QStringLiteral("--recording"), QStringLiteral("synthetic:frames=300,rate=60"),
          QStringLiteral("--png"), png, QStringLiteral("--at"), QStringLiteral("30")},
         QStringLiteral("korhost: --at 30 is outside the recording (0 to 5.000 s)\n")},
    };
    for (const auto& c : cases) {
        const ToolRun r = korhost(QStringList{QStringLiteral("video")} + c.args);
        const std::string line = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.exitCode, 1) << line;
        EXPECT_TRUE(QString::fromUtf8(r.err).startsWith(c.error)) << line << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << line;
        EXPECT_FALSE(QFileInfo::exists(out)) << line;
        EXPECT_FALSE(QFileInfo::exists(png)) << line;
    }
}

// Standard output that cannot be written fails every video command.
TEST_F(VideoCli, OutputThatCannotBeWrittenFailsTheCommand)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    const QString png = m_dir.filePath(QStringLiteral("player.png"));
    const QStringList commands[] = {
        {QStringLiteral("cut"), m_movie, m_dir.filePath(QStringLiteral("cut.mp4")), QStringLiteral("--to"),
         QStringLiteral("4")},
        {QStringLiteral("play"), m_movie, QStringLiteral("--recording"), QStringLiteral("synthetic:frames=300,rate=60"),
         QStringLiteral("--png"), png},
        {QStringLiteral("cameras")},
        {QStringLiteral("cut"), QStringLiteral("--help")},
    };
    for (const QStringList& args : commands) {
        const ToolRun r = korhost(QStringList{QStringLiteral("video")} + args, QStringLiteral("/dev/full"));
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("cannot write standard output: No space left on device"))
            << args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
}

TEST_F(VideoCli, PlayPaintsTheFrameAtTheRecordingTime)
{
    const QString png = m_dir.filePath(QStringLiteral("player.png"));
    // A 5-second recording over a 10-second video: skew 0.5, so recording
    // time 3 s shows the video at 6 s.
    const ToolRun r = korhost({QStringLiteral("video"), QStringLiteral("play"), m_movie, QStringLiteral("--recording"),
                               QStringLiteral("synthetic:frames=300,rate=60"), QStringLiteral("--png"), png,
                               QStringLiteral("--at"), QStringLiteral("3")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("recording 5000 ms at 3000 ms: video position 6000 ms")) << r.out.toStdString();
    // The media backend's and the platform's remarks (decoders probed, size
    // hints) only with --verbose.
    EXPECT_EQ(r.err, QByteArray());
    const ToolRun verbose = korhost({QStringLiteral("--verbose"), QStringLiteral("video"), QStringLiteral("play"), m_movie,
                                     QStringLiteral("--recording"), QStringLiteral("synthetic:frames=300,rate=60"),
                                     QStringLiteral("--png"), png, QStringLiteral("--at"), QStringLiteral("3")});
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_FALSE(verbose.err.isEmpty());
    QImage picture(png);
    ASSERT_FALSE(picture.isNull());
    // The video area holds the movie's picture, not the black of an empty
    // video widget.
    int coloured = 0;
    for (int y = 0; y < picture.height() / 2; y += 8)
        for (int x = 0; x < picture.width(); x += 8)
            coloured += qGray(picture.pixel(x, y)) > 40;
    EXPECT_GT(coloured, 100);
}

// The presentation times (ms) of a movie's key frames, from ffprobe.
QList<qint64> keyFrameTimes(const QString& file)
{
    QList<qint64> keys;
    const ToolRun r = run(QStringLiteral("ffprobe"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                           QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                           QStringLiteral("frame=key_frame,best_effort_timestamp_time"), QStringLiteral("-of"),
                           QStringLiteral("csv=p=0"), file});
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        bool ok = false;
        const double t = fields.value(1).toDouble(&ok);
        if (fields.size() >= 2 && fields[0] == "1" && ok)
            keys << qint64(std::llround(t * 1000));
    }
    return keys;
}

// Where a saved player picture shows a w x h movie of the numbered kind:
// the movie's grey (below its strip of bits) scaled to fit and centred in
// the video area at the top. Empty when no such picture is found.
QRectF moviePlace(const QImage& picture, int w, int h)
{
    auto grey = [&](int x, int y) { return std::abs(qGray(picture.pixel(x, y)) - 128) < 12; };
    const int cx = picture.width() / 2;
    int top = -1, bottom = -1;
    for (int y = 0; y < picture.height(); ++y) {
        if (grey(cx, y)) {
            if (top < 0)
                top = y;
            bottom = y;
        } else if (top >= 0) {
            break;
        }
    }
    if (top < 0 || bottom - top < 20)
        return QRectF();
    const int cy = (top + bottom) / 2;
    int left = cx, right = cx;
    while (left > 0 && grey(left - 1, cy))
        --left;
    while (right + 1 < picture.width() && grey(right + 1, cy))
        ++right;
    const double scale = double(right - left + 1) / w;
    return QRectF(left, bottom + 1 - h * scale, w * scale, h * scale);
}

// The strip of bits (the top 16 rows) of the movie in a saved picture,
// sampled at the middle of each movie pixel, against a w x h luma plane:
// the mean absolute difference (one bit that differs adds about 25).
double stripDifference(const QImage& picture, const QRectF& place, const QByteArray& luma, int w)
{
    const double scale = place.width() / w;
    double sum = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < w; ++x) {
            const QPoint at(int(place.x() + (x + 0.5) * scale), int(place.y() + (y + 0.5) * scale));
            sum += std::abs(qGray(picture.pixel(at)) - int(uchar(luma[qsizetype(y) * w + x])));
        }
    return sum / (16.0 * w);
}

// The number a saved picture's strip shows.
int shownNumber(const QImage& picture, const QRectF& place, int w)
{
    const double scale = place.width() / w;
    int n = 0;
    for (int bit = 0; bit < 10; ++bit)
        if (qGray(picture.pixel(QPoint(int(place.x() + (bit * 16 + 8.5) * scale), int(place.y() + 8.5 * scale)))) >
            128)
            n |= 1 << bit;
    return n;
}

class VideoCliPictures : public VideoCli, public ::testing::WithParamInterface<const char*>
{
};

// `video play --at` in the middle and at the last millisecond of every
// frame before a key frame (where an MP4's seek by decoding time reaches
// the key frame), in several rounds, several commands at once: each
// picture is the frame ffmpeg decodes at that time, and the position
// printed is that frame's.
TEST_P(VideoCliPictures, BeforeKeyFramesAreTheFramesFfmpegDecodes)
{
    if (!haveTool("ffprobe") || !haveTool("ffmpeg"))
        GTEST_SKIP() << "ffprobe or ffmpeg is not installed";
    constexpr int kFrames = 100, kFps = 25, kW = 160, kH = 120, kRounds = 3, kAtOnce = 4;
    const QString movie = m_dir.filePath(QLatin1String(GetParam()));
    const QString made = makeNumberedMovie(movie, kFrames, kFps, kW, kH);
    ASSERT_TRUE(made.isEmpty()) << made.toStdString();
    const QList<DecodedFrame> decoded = decodeFrames(movie, kW, kH);
    ASSERT_EQ(decoded.size(), kFrames);
    QList<qint64> times;
    for (const qint64 key : keyFrameTimes(movie))
        if (key > 0)
            times << key - 500 / kFps << key - 1;
    ASSERT_GE(times.size(), 8);
    // The recording is as long as the movie: its times are the movie's.
    const QString recording = QStringLiteral("synthetic:frames=%1,rate=%2").arg(kFrames).arg(kFps);
    struct Run {
        qint64 at;
        QString png;
        std::unique_ptr<QProcess> process;
    };
    int wrong = 0;
    for (int round = 0; round < kRounds && wrong < 3; ++round) {
        for (qsizetype first = 0; first < times.size(); first += kAtOnce) {
            std::vector<Run> runs;
            for (qsizetype i = first; i < std::min(first + kAtOnce, times.size()); ++i) {
                Run r;
                r.at = times[i];
                r.png = m_dir.filePath(QStringLiteral("at-%1.png").arg(r.at));
                QFile::remove(r.png);
                r.process = std::make_unique<QProcess>();
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("HOME"), m_dir.path());
                env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
                env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
                r.process->setProcessEnvironment(env);
                r.process->start(QStringLiteral(DAVREL_BINARY_DIR "/bin/korhost"),
                                 {QStringLiteral("--plugins-only"), QStringLiteral("--settings"),
                                  m_dir.filePath(QStringLiteral("settings-%1").arg(i - first)), QStringLiteral("video"),
                                  QStringLiteral("play"), movie, QStringLiteral("--recording"), recording,
                                  QStringLiteral("--png"), r.png, QStringLiteral("--at"),
                                  QString::number(double(r.at) / 1000.0, 'f', 3)});
                runs.push_back(std::move(r));
            }
            for (Run& r : runs) {
                SCOPED_TRACE(r.at);
                SCOPED_TRACE(round);
                ASSERT_TRUE(r.process->waitForFinished(kGuardScale * 60000));
                ASSERT_EQ(r.process->exitStatus(), QProcess::NormalExit);
                const QByteArray out = r.process->readAllStandardOutput();
                ASSERT_EQ(r.process->exitCode(), 0) << r.process->readAllStandardError().toStdString();
                // The frame ffmpeg shows at that time.
                const double t = r.at / 1000.0;
                const DecodedFrame* shown = nullptr;
                for (const DecodedFrame& f : decoded)
                    if (!std::isnan(f.time) && f.time <= t + 1e-9 && (!shown || f.time >= shown->time))
                        shown = &f;
                ASSERT_NE(shown, nullptr);
                const int number = frameNumber(reinterpret_cast<const uchar*>(shown->luma.constData()), kW);
                EXPECT_EQ(number, r.at * kFps / 1000) << "ffmpeg shows frame " << number;
                const QByteArray position = "video position " + QByteArray::number(number * 1000 / kFps) + " ms of ";
                const bool positionRight = out.contains(position);
                EXPECT_TRUE(positionRight) << out.toStdString();
                const QImage picture(r.png);
                ASSERT_FALSE(picture.isNull());
                const QRectF place = moviePlace(picture, kW, kH);
                ASSERT_FALSE(place.isEmpty()) << "no movie in the picture";
                const int playerNumber = shownNumber(picture, place, kW);
                const double difference = stripDifference(picture, place, shown->luma, kW);
                EXPECT_EQ(playerNumber, number);
                EXPECT_LT(difference, 10.0) << "the player shows frame " << playerNumber;
                if (!positionRight || playerNumber != number || difference >= 10.0)
                    ++wrong;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoCliPictures, ::testing::Values("keys.mp4", "keys.avi"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(5);
                         });

TEST_F(VideoCli, CamerasOnAMachineWithout)
{
    const ToolRun r = korhost({QStringLiteral("video"), QStringLiteral("cameras")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.isEmpty());
    const ToolRun bad = korhost({QStringLiteral("video"), QStringLiteral("dance")});
    EXPECT_EQ(bad.exitCode, 1);
}

} // namespace
