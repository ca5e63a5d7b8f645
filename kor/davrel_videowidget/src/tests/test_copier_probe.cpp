// Copies of the time-range copier read by ffprobe and decoded by ffmpeg: the
// stream's parameters equal the input's, the copy holds the frames of the
// range from the key frame at or before the start, its first frame is shown
// at time 0 and is the input's frame at the start minus the reported start
// offset, every later frame keeps its distance to it, and sound keeps its
// place beside the picture; on movies with B-frames (the encoder's own,
// ffmpeg's x264 and MPEG-4 at 29.97 fps, a variable frame rate), the first
// frame is the key frame shown at or before the start.

#include "videocopier.h"
#include "videotesttools.h"
#include "videowidgettesttools.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <string>

using namespace videotest;

namespace {

// The first video stream's parameters that a copy must keep.
QJsonObject streamParameters(const QString& file)
{
    const ToolRun r = run(QStringLiteral("ffprobe"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                           QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                           QStringLiteral("stream=codec_name,profile,width,height,pix_fmt,r_frame_rate,"
                                          "sample_aspect_ratio,level,has_b_frames,extradata_size"),
                           QStringLiteral("-show_data"), QStringLiteral("-of"), QStringLiteral("json"), file});
    const QJsonArray streams = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("streams")).toArray();
    return streams.isEmpty() ? QJsonObject() : streams.first().toObject();
}

// Checks the frames of a copy of a numbered movie at fps: the first is
// the frame at startMs - startOffsetMs of the input and is shown at time 0
// (within 5 ms: AVI files keep no presentation times, decoders derive
// them), and the others keep their distance to it.
void expectFramesKeepTheirTimes(const QString& file, int fps, qint64 startMs, qint64 startOffsetMs)
{
    const QList<DecodedFrame> frames = decodeFrames(file, 160, 120);
    ASSERT_FALSE(frames.isEmpty());
    const int first = frameNumber(reinterpret_cast<const uchar*>(frames.first().luma.constData()), 160);
    EXPECT_EQ(qint64(first) * 1000 / fps, startMs - startOffsetMs);
    int checked = 0;
    for (const DecodedFrame& f : frames) {
        if (std::isnan(f.time))
            continue;
        const int n = frameNumber(reinterpret_cast<const uchar*>(f.luma.constData()), 160);
        EXPECT_NEAR(f.time, double(n - first) / fps, 5e-3) << "frame " << n;
        ++checked;
    }
    EXPECT_GT(checked, frames.size() / 2);
}

TEST(CopierProbe, RangesParametersAndTimeStamps)
{
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    app();
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("sixty.mp4"));
    // 60 s at 10 fps, a key frame every second.
    const QString made = makeNumberedMovie(movie, 600, 10);
    ASSERT_TRUE(made.isEmpty()) << made.toStdString();
    const QJsonObject parameters = streamParameters(movie);
    ASSERT_FALSE(parameters.isEmpty());

    struct Row {
        const char* name;
        const char* file;
        qint64 start, end;
        int frames;      // decoded frames of the copy
        double seconds;  // its duration
    };
    // A range that ends inside the movie loses its last frame: that frame is
    // a B-frame whose forward reference lies past the end and is not copied.
    const Row rows[] = {
        {"whole", "whole.mp4", 0, 0, 600, 60.0},
        {"start", "start.mp4", 0, 5000, 49, 5.0},
        {"middle, lengthened", "middle.mp4", 10000, 11000, 19, 2.0},
        {"between key frames", "between.mp4", 10400, 20000, 99, 10.0},
        {"zero length", "zero.mp4", 3000, 3000, 19, 2.0},
        {"end", "end.mp4", 58500, 59000, 20, 2.0},
        {"to the end", "tail.mp4", 50000, 0, 100, 10.0},
        {"past the end", "past.mp4", 40000, 90000, 200, 20.0},
        {"avi", "middle.avi", 10000, 14000, 39, 4.0},
    };
    VideoCopier copier;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString out = dir.filePath(QLatin1String(r.file));
        qint64 startOffset = 0, endOffset = 0;
        ASSERT_TRUE(copier.copyTo(QUrl::fromLocalFile(movie), out, r.start, r.end, startOffset, endOffset))
            << copier.lastError().toStdString();
        const Probe p = probe(out);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        EXPECT_EQ(p.frames, r.frames);
        EXPECT_GE(p.formatDuration, r.seconds - 0.05);
        EXPECT_LE(p.formatDuration, r.seconds + 0.25);
        expectFramesKeepTheirTimes(out, 10, r.start, startOffset);
        QJsonObject copied = streamParameters(out);
        if (QByteArray(r.file).endsWith(".avi")) {
            // AVI keeps no B-frame delay field.
            copied.remove(QStringLiteral("has_b_frames"));
            QJsonObject expected = parameters;
            expected.remove(QStringLiteral("has_b_frames"));
            EXPECT_EQ(copied, expected);
        } else {
            EXPECT_EQ(copied, parameters);
        }
    }
}

TEST(CopierProbe, SoundIsCopiedBesideTheVideo)
{
    if (!haveTool("ffprobe") || !haveTool("ffmpeg"))
        GTEST_SKIP() << "ffprobe or ffmpeg is not installed";
    app();
    QTemporaryDir dir;
    const QString movie = dir.filePath(QStringLiteral("sound.mp4"));
    // 10 s of video (a key frame every second) and AAC sound.
    const ToolRun made = run(QStringLiteral("ffmpeg"),
                             {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                              QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-f"),
                              QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440"),
                              QStringLiteral("-t"), QStringLiteral("10"), QStringLiteral("-g"), QStringLiteral("25"),
                              QStringLiteral("-bf"), QStringLiteral("1"),
                              QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"),
                              QStringLiteral("aac"), movie});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    VideoCopier copier;
    const QString out = dir.filePath(QStringLiteral("cut.mp4"));
    qint64 startOffset = 0, endOffset = 0;
    ASSERT_TRUE(copier.copyTo(QUrl::fromLocalFile(movie), out, 3400, 6000, startOffset, endOffset))
        << copier.lastError().toStdString();
    // The key frame at or before 3.4 s.
    double key = -1;
    for (const QByteArray& line : run(QStringLiteral("ffprobe"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                       QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                       QStringLiteral("packet=pts_time,flags"), QStringLiteral("-of"),
                                       QStringLiteral("csv=p=0"), movie})
                                      .out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() == 2 && fields[1].startsWith('K') && fields[0].toDouble() <= 3.4)
            key = std::max(key, fields[0].toDouble());
    }
    ASSERT_GT(key, 2.0);
    EXPECT_EQ(startOffset, std::llround((3.4 - key) * 1000));
    EXPECT_EQ(endOffset, 0);
    // The picture starts at 0 and the sound keeps its place beside it: the
    // copy's first sound packet is the input's packet at the same distance
    // from the first frame.
    auto packetTimes = [](const QString& file, const char* stream) {
        QList<double> times;
        for (const QByteArray& line :
             run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"),
                                             QStringLiteral("-select_streams"), QLatin1String(stream),
                                             QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"),
                                             QStringLiteral("-of"), QStringLiteral("csv=p=0"), file})
                 .out.split('\n'))
            if (!line.trimmed().isEmpty())
                times << line.trimmed().toDouble();
        std::sort(times.begin(), times.end());
        return times;
    };
    const QList<DecodedFrame> video = decodeFrames(out, 160, 120);
    const QList<double> sound = packetTimes(out, "a:0");
    const QList<double> inputSound = packetTimes(movie, "a:0");
    ASSERT_FALSE(video.isEmpty());
    ASSERT_FALSE(sound.isEmpty());
    EXPECT_NEAR(video.first().time, 0.0, 1e-3);
    EXPECT_GE(sound.first(), 0.0);
    const double inInput = sound.first() + key;
    const auto nearest = std::min_element(inputSound.begin(), inputSound.end(), [&](double a, double b) {
        return std::fabs(a - inInput) < std::fabs(b - inInput);
    });
    ASSERT_NE(nearest, inputSound.end());
    EXPECT_NEAR(*nearest, inInput, 1e-3);
    EXPECT_TRUE(copier.skippedStreams().isEmpty());
    const ToolRun r = run(QStringLiteral("ffprobe"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                           QStringLiteral("stream=codec_type,codec_name,duration"), QStringLiteral("-of"),
                           QStringLiteral("json"), out});
    const QJsonArray streams = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("streams")).toArray();
    ASSERT_EQ(streams.size(), 2);
    EXPECT_EQ(streams[0].toObject().value(QStringLiteral("codec_name")).toString(), QStringLiteral("mpeg4"));
    EXPECT_EQ(streams[1].toObject().value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    // Both streams from the video's key frame at 3 s to 6 s.
    for (const QJsonValue& s : streams)
        EXPECT_NEAR(s.toObject().value(QStringLiteral("duration")).toString().toDouble(), 3.0, 0.15);
}

// A video packet as ffprobe lists it, times in seconds.
struct ProbedPacket {
    double pts = 0;
    double dts = 0;
    bool key = false;
};

QList<ProbedPacket> probedPackets(const QString& file)
{
    QList<ProbedPacket> packets;
    for (const QByteArray& line : run(QStringLiteral("ffprobe"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                       QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                       QStringLiteral("packet=pts_time,dts_time,flags"), QStringLiteral("-of"),
                                       QStringLiteral("csv=p=0"), file})
                                      .out.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() != 3)
            continue;
        ProbedPacket p;
        bool ptsOk = false, dtsOk = false;
        p.pts = fields[0].toDouble(&ptsOk);
        p.dts = fields[1].toDouble(&dtsOk);
        p.key = fields[2].startsWith('K');
        if (ptsOk && dtsOk)
            packets << p;
    }
    return packets;
}

double videoStartTime(const QString& file)
{
    const ToolRun r = run(QStringLiteral("ffprobe"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                           QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("stream=start_time"),
                           QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    return r.out.trimmed().toDouble();
}

// The presentation times of the decoded video frames, in seconds.
QList<double> decodedTimes(const QString& file)
{
    QList<double> times;
    for (const QByteArray& line : run(QStringLiteral("ffprobe"),
                                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                       QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                                       QStringLiteral("frame=best_effort_timestamp_time"), QStringLiteral("-of"),
                                       QStringLiteral("csv=p=0"), file})
                                      .out.split('\n')) {
        // (A frame with side data has further, empty fields.)
        bool ok = false;
        const double t = line.trimmed().split(',').first().toDouble(&ok);
        if (ok)
            times << t;
    }
    return times;
}

bool ffmpegHasEncoder(const char* name)
{
    const ToolRun r = run(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"), QStringLiteral("-encoders")});
    for (const QByteArray& line : r.out.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 1 && fields[1] == name)
            return true;
    }
    return false;
}

TEST(CopierProbe, CutsOfBFrameMoviesStartAtTheKeyFrameShownAtOrBeforeTheStart)
{
    if (!haveTool("ffprobe") || !haveTool("ffmpeg"))
        GTEST_SKIP() << "ffprobe or ffmpeg is not installed";
    app();
    QTemporaryDir dir;
    struct Movie {
        const char* name;
        QStringList ffmpeg; // empty: the project's encoder, 25 fps
        const char* encoder;
    };
    const QStringList x264{QStringLiteral("-c:v"),        QStringLiteral("libx264"), QStringLiteral("-bf"),
                           QStringLiteral("2"),           QStringLiteral("-g"),      QStringLiteral("25"),
                           QStringLiteral("-keyint_min"), QStringLiteral("25"),      QStringLiteral("-sc_threshold"),
                           QStringLiteral("0"),           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
    const QList<Movie> movies = {
        {"own25.mp4", {}, nullptr},
        {"x264.mp4", QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-t"),
                                 QStringLiteral("10")} + x264,
         "libx264"},
        {"mpeg4-2997.mp4",
         {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
          QStringLiteral("testsrc=size=160x120:rate=30000/1001"), QStringLiteral("-t"), QStringLiteral("10"),
          QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-bf"), QStringLiteral("2"),
          QStringLiteral("-g"), QStringLiteral("15")},
         "mpeg4"},
        // Every fifth frame left out: frames 40 and 80 ms apart.
        {"vfr.mp4", QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-t"),
                                QStringLiteral("10"), QStringLiteral("-vf"),
                                QStringLiteral("select='not(eq(mod(n\\,5)\\,2))'"), QStringLiteral("-fps_mode"),
                                QStringLiteral("passthrough")} + x264,
         "libx264"},
    };
    VideoCopier copier;
    int cuts = 0;
    for (const Movie& m : movies) {
        SCOPED_TRACE(m.name);
        const QString movie = dir.filePath(QLatin1String(m.name));
        if (m.ffmpeg.isEmpty()) {
            const QString made = makeNumberedMovie(movie, 250, 25);
            ASSERT_TRUE(made.isEmpty()) << made.toStdString();
        } else {
            if (!ffmpegHasEncoder(m.encoder)) {
                std::printf("ffmpeg has no %s encoder: %s left out\n", m.encoder, m.name);
                continue;
            }
            const ToolRun made = run(QStringLiteral("ffmpeg"),
                                     QStringList{QStringLiteral("-v"), QStringLiteral("error")} + m.ffmpeg + QStringList{movie});
            ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        }
        const QList<ProbedPacket> packets = probedPackets(movie);
        ASSERT_GT(packets.size(), 100);
        const double origin = videoStartTime(movie);
        // Starts around the key frames shown after their decoding time: at
        // the decoding time, just before and at the presentation time, and
        // between two frames.
        QList<qint64> starts;
        for (const ProbedPacket& p : packets)
            if (p.key && p.pts > p.dts && p.dts > origin && starts.size() < 16) {
                const qint64 dtsMs = std::llround((p.dts - origin) * 1000);
                const qint64 ptsMs = std::llround((p.pts - origin) * 1000);
                starts << dtsMs << ptsMs - 1 << ptsMs << (dtsMs + ptsMs) / 2;
            }
        ASSERT_GE(starts.size(), 8) << "the movie has no key frame shown after its decoding time";
        for (const qint64 from : starts) {
            SCOPED_TRACE(from);
            // The key frame shown at or before the start, and the frame
            // shown at the start.
            const double at = origin + from / 1000.0 + 1e-7;
            double key = -1, shown = -1;
            for (const ProbedPacket& p : packets) {
                if (p.key && p.pts <= at)
                    key = std::max(key, p.pts);
                if (p.pts <= at)
                    shown = std::max(shown, p.pts);
            }
            ASSERT_GE(key, origin);
            const QString out = dir.filePath(QStringLiteral("cut-%1").arg(QLatin1String(m.name)));
            qint64 startOffset = 0, endOffset = 0;
            ASSERT_TRUE(copier.copyTo(QUrl::fromLocalFile(movie), out, from, from + 3000, startOffset, endOffset))
                << copier.lastError().toStdString();
            ++cuts;
            EXPECT_NEAR(double(startOffset), (at - key) * 1000, 1.0);
            // The copy begins with that key frame, shown at 0, and holds the
            // frame shown at the start, at its distance from the key frame.
            const QList<ProbedPacket> copied = probedPackets(out);
            ASSERT_FALSE(copied.isEmpty());
            EXPECT_TRUE(copied.first().key);
            // (A B-frame stored after the key frame but shown before it
            // refers to a frame before the copy: it is not decoded.)
            double first = 1e9;
            bool holdsShown = false;
            for (const double t : decodedTimes(out)) {
                first = std::min(first, t);
                if (std::fabs(t - (shown - key)) < 1.5e-3)
                    holdsShown = true;
            }
            EXPECT_NEAR(first, 0.0, 1e-3);
            EXPECT_TRUE(holdsShown) << "the frame shown at " << shown << " s is not in the copy";
        }
    }
    EXPECT_GT(cuts, 0);
}

} // namespace

// Cuts of a numbered MP4 (time base 1/12800, B-frames) and AVI (time base
// 1/25, one tick a frame) of the project's encoder, started in each half of
// the frames on both sides of key frames: ffprobe finds the copy starting
// at time 0 with the last key frame shown at or before the start, the
// start offset is the start less that key frame's time to the millisecond,
// the frame shown at the start is in the copy, and (AVI, without B-frames)
// the copy ends with the last frame shown before the range's end.
class CopierProbeEveryHalf : public ::testing::TestWithParam<const char*> {};

TEST_P(CopierProbeEveryHalf, StartsAtTheKeyFrameShownAtTheStart)
{
    if (!haveTool("ffprobe") || !haveTool("ffmpeg"))
        GTEST_SKIP() << "ffprobe or ffmpeg is not installed";
    app();
    constexpr int kFrames = 100, kFps = 25, kFrameMs = 1000 / kFps;
    QTemporaryDir dir;
    const QString movie = dir.filePath(QLatin1String(GetParam()));
    const QString made = makeNumberedMovie(movie, kFrames, kFps);
    ASSERT_TRUE(made.isEmpty()) << made.toStdString();
    const bool avi = movie.endsWith(QLatin1String(".avi"));
    const QList<ProbedPacket> packets = probedPackets(movie);
    ASSERT_EQ(packets.size(), kFrames);
    ASSERT_NEAR(videoStartTime(movie), 0.0, 1e-9);
    // Frames numbered from presentation times in ms (whole at 25 fps).
    auto msOf = [](double seconds) { return qint64(std::llround(seconds * 1000)); };
    QList<qint64> keys;
    for (const ProbedPacket& p : packets)
        if (p.key && p.pts > 0)
            keys << msOf(p.pts);
    std::sort(keys.begin(), keys.end());
    ASSERT_GE(keys.size(), 3);
    const QList<qint64> around{keys.first(), keys[keys.size() / 2], keys.last()};
    VideoCopier copier;
    for (const qint64 key : around) {
        for (const qint64 frameStart : {key - kFrameMs, key}) {
            // The first and last millisecond of each half of the frame.
            for (const qint64 from : {frameStart, frameStart + kFrameMs / 2 - 1, frameStart + kFrameMs / 2,
                                      frameStart + kFrameMs - 1}) {
                SCOPED_TRACE(from);
                qint64 keyShown = -1, shown = -1, lastBeforeEnd = -1;
                const qint64 to = from + 2000;
                for (const ProbedPacket& p : packets) {
                    const qint64 t = msOf(p.pts);
                    if (p.key && t <= from)
                        keyShown = std::max(keyShown, t);
                    if (t <= from)
                        shown = std::max(shown, t);
                    if (t < to)
                        lastBeforeEnd = std::max(lastBeforeEnd, t);
                }
                ASSERT_GE(keyShown, 0);
                const QString out = dir.filePath(QStringLiteral("cut-%1").arg(QLatin1String(GetParam())));
                qint64 startOffset = 0, endOffset = 0;
                ASSERT_TRUE(copier.copyTo(QUrl::fromLocalFile(movie), out, from, to, startOffset, endOffset))
                    << copier.lastError().toStdString();
                EXPECT_EQ(startOffset, from - keyShown);
                // (A range past the movie's end is cut to the end.)
                EXPECT_EQ(endOffset, std::min<qint64>(0, kFrames * kFrameMs - to));
                const QList<ProbedPacket> copied = probedPackets(out);
                ASSERT_FALSE(copied.isEmpty());
                EXPECT_TRUE(copied.first().key);
                EXPECT_NEAR(videoStartTime(out), 0.0, 1e-3);
                const QList<DecodedFrame> frames = decodeFrames(out, 160, 120);
                ASSERT_FALSE(frames.isEmpty());
                const DecodedFrame* first = nullptr;
                const DecodedFrame* last = nullptr;
                bool holdsShown = false;
                for (const DecodedFrame& f : frames) {
                    if (std::isnan(f.time))
                        continue;
                    if (!first || f.time < first->time)
                        first = &f;
                    if (!last || f.time > last->time)
                        last = &f;
                    const int n = frameNumber(reinterpret_cast<const uchar*>(f.luma.constData()), 160);
                    if (n == shown / kFrameMs && std::fabs(f.time - (shown - keyShown) / 1000.0) < 1e-3)
                        holdsShown = true;
                }
                ASSERT_NE(first, nullptr);
                EXPECT_NEAR(first->time, 0.0, 1e-3);
                EXPECT_EQ(frameNumber(reinterpret_cast<const uchar*>(first->luma.constData()), 160),
                          keyShown / kFrameMs);
                EXPECT_TRUE(holdsShown) << "frame " << shown / kFrameMs << " is not in the copy at its time";
                if (avi) {
                    EXPECT_EQ(frameNumber(reinterpret_cast<const uchar*>(last->luma.constData()), 160),
                              lastBeforeEnd / kFrameMs);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, CopierProbeEveryHalf, ::testing::Values("keys.mp4", "keys.avi"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).substr(5);
                         });
