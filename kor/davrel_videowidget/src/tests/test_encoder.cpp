// The encoder without outside tools: the colour conversion, the settings it
// refuses, the worker draining its queue on stop, frame timing with and
// without delays, and the failures (no folder, a full disk, a file that may
// not grow) that leave an existing movie in place. These run under
// ThreadSanitizer too.

#include "ffmpegwrapper.h"
#include "videoencoder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include <sys/resource.h>

namespace {

// Repeats the given bytes as one pixel over the whole picture. The list must hold exactly step
// bytes: a longer one would write past the end at the last pixel, a shorter one would leave zeros
// between. With 2 x 2 pixels and step 3 the result is 12 bytes, without padding between rows.
std::vector<uchar> solid(int w, int h, int step, std::initializer_list<int> bytes)
{
    std::vector<uchar> data(std::size_t(w) * h * step);
    for (std::size_t i = 0; i < data.size(); i += step) {
        int k = 0;
        for (int b : bytes)
            data[i + k++] = uchar(b);
    }
    return data;
}

// Takes the low eight bits of one generator result for each byte. The fixed seed gives the same
// picture in every run, and a picture without any pattern compresses badly, which keeps the
// encoder busy and its output large.
std::vector<uchar> noise(int w, int h, unsigned seed)
{
    std::vector<uchar> data(std::size_t(w) * h * 4);
    std::mt19937 random(seed);
    for (uchar& b : data)
        b = uchar(random());
    return data;
}

TEST(VideoEncoderConversion, SolidColoursInStudioRange)
{
    // The studio-range levels of ITU-R BT.601 and BT.709 for the primaries,
    // white, black and grey.
    struct Row {
        const char* name;
        VideoEncoder::Matrix matrix;
        // The list does not own its bytes. They live as long as the table because each Row is
        // built in place with braces, so a Row must not be copied somewhere that outlives it.
        std::initializer_list<int> bgra;
        int y, cb, cr;
    };
    using M = VideoEncoder::Matrix;
    // Luma runs from 16 to 235, so grey gives 16 + 219 * 128 / 255 = 125.9, rounded to 126. The
    // two rows for white differ only in the fourth byte and expect the same levels: alpha must not
    // influence the result.
    const Row rows[] = {
        {"white", M::Bt601, {255, 255, 255, 0}, 235, 128, 128},
        {"white, opaque", M::Bt601, {255, 255, 255, 255}, 235, 128, 128},
        {"black", M::Bt601, {0, 0, 0, 255}, 16, 128, 128},
        {"grey", M::Bt601, {128, 128, 128, 255}, 126, 128, 128},
        {"blue", M::Bt601, {255, 0, 0, 255}, 41, 240, 110},
        {"red", M::Bt601, {0, 0, 255, 255}, 81, 90, 240},
        {"green", M::Bt601, {0, 255, 0, 255}, 145, 54, 34},
        {"white 709", M::Bt709, {255, 255, 255, 255}, 235, 128, 128},
        {"black 709", M::Bt709, {0, 0, 0, 255}, 16, 128, 128},
        {"blue 709", M::Bt709, {255, 0, 0, 255}, 32, 240, 118},
        {"red 709", M::Bt709, {0, 0, 255, 255}, 63, 102, 240},
        {"green 709", M::Bt709, {0, 255, 0, 255}, 173, 42, 26},
    };
    for (const Row& r : rows) {
        const std::vector<uchar> data = solid(2, 2, 4, r.bgra);
        // The arguments after the size are the bytes per pixel, the offset of the first pixel and
        // the stride: two pixels of four bytes make 8.
        const VideoEncoder::PlaneSet p = VideoEncoder::convert(data.data(), 2, 2, 4, 0, 8, r.matrix);
        ASSERT_EQ(p.size(), 3u);
        // Chroma has half the resolution both ways, so 2 x 2 pixels give four luma samples but one
        // Cb and one Cr. The sizes are asserted because the samples are indexed below.
        ASSERT_EQ(p[0].size(), 4u);
        ASSERT_EQ(p[1].size(), 1u);
        ASSERT_EQ(p[2].size(), 1u);
        for (uint8_t y : p[0])
            EXPECT_EQ(y, r.y) << r.name;
        EXPECT_EQ(p[1][0], r.cb) << r.name;
        EXPECT_EQ(p[2][0], r.cr) << r.name;
    }
}

TEST(VideoEncoderConversion, MatrixBySizeAndContainer)
{
    using M = VideoEncoder::Matrix;
    // The switch to BT.709 lies above 576 lines and at or below 720. The last check also uses an
    // upper-case suffix, so the container has to be recognised whatever the case.
    EXPECT_EQ(VideoEncoder::matrixFor(QStringLiteral("a.mp4"), 576), M::Bt601);
    EXPECT_EQ(VideoEncoder::matrixFor(QStringLiteral("a.mp4"), 720), M::Bt709);
    EXPECT_EQ(VideoEncoder::matrixFor(QStringLiteral("a.movie"), 1080), M::Bt709);
    // AVI files carry no colour tags: decoders read BT.601.
    EXPECT_EQ(VideoEncoder::matrixFor(QStringLiteral("a.AVI"), 1080), M::Bt601);
}

TEST(VideoEncoderConversion, ThreeBytePixelsSwapTheChromaPlanes)
{
    // The bytes are still blue, green, red, as luma 81 shows. Only the chroma planes trade places:
    // the red row of the table above has Cb 90 and Cr 240, here plane 1 holds 240 and plane 2
    // holds 90.
    const std::vector<uchar> red = solid(2, 2, 3, {0, 0, 255});
    const VideoEncoder::PlaneSet p = VideoEncoder::convert(red.data(), 2, 2, 3, 0, 6);
    EXPECT_EQ(p[0][0], 81);
    EXPECT_EQ(p[1][0], 240);
    EXPECT_EQ(p[2][0], 90);
}

TEST(VideoEncoderConversion, AveragesBlocksAndIgnoresTheOddRowAndColumn)
{
    // 3 x 3 pixels with a stride of 16 bytes and an offset of 4: the block
    // of the first two rows and columns is averaged; row 2 and column 2
    // only give luma.
    std::vector<uchar> data(4 + 3 * 16, 0xee);
    // Pixel (x, y) starts at 4 + 16 * y + 4 * x, so (0, 2) is at byte 36. The fourth byte of each
    // pixel and the padding after each row keep 0xee, which would disturb the levels if the offset
    // or the stride were misapplied.
    auto set = [&](int x, int y, int b, int g, int r) {
        uchar* p = data.data() + 4 + y * 16 + x * 4;
        p[0] = uchar(b);
        p[1] = uchar(g);
        p[2] = uchar(r);
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            set(x, y, 0, 0, 0);
    set(0, 0, 255, 0, 0); // blue, three black: a quarter of blue
    set(2, 0, 255, 255, 255);
    set(0, 2, 255, 255, 255);
    const VideoEncoder::PlaneSet p = VideoEncoder::convert(data.data(), 3, 3, 4, 4, 16);
    ASSERT_EQ(p[0].size(), 9u);
    ASSERT_EQ(p[1].size(), 2u);
    EXPECT_EQ(p[0][0], 41);
    EXPECT_EQ(p[0][1], 16);
    EXPECT_EQ(p[0][2], 235);
    // The luma plane is packed without padding, three samples a row, so index 6 is column 0 of row
    // 2.
    EXPECT_EQ(p[0][6], 235);
    // A quarter of blue's chroma: Cb 128 + 112 / 4 = 156, Cr 128 - 18 / 4 = 123.5, rounded down.
    EXPECT_EQ(p[1][0], 156);
    EXPECT_EQ(p[2][0], 123);
}

TEST(VideoEncoderSettings, RefusesRatesAndSizesItCannotEncode)
{
    struct Row {
        int w, h, fps;
        bool ok;
        const char* text;
    };
    // The accepted rates end at 1 and 1000, with 0 and 1001 just outside. For refused rows the
    // text is the part of the error message that names the offending value.
    const Row rows[] = {
        {64, 48, 1, true, ""},         {64, 48, 1000, true, ""},      {64, 48, 0, false, "frame rate 0"},
        {64, 48, -24, false, "-24"},   {64, 48, 1001, false, "1001"}, {63, 48, 24, false, "63 x 48"},
        {64, 0, 24, false, "64 x 0"},  {-2, 48, 24, false, "-2 x 48"},
    };
    for (const Row& r : rows) {
        // A new encoder for each row, so that 30 is the untouched default: a refused configure
        // must leave the earlier rate in place, not store half of the new settings.
        VideoEncoder encoder;
        EXPECT_EQ(encoder.configure(r.w, r.h, r.fps), r.ok) << r.w << "x" << r.h << "@" << r.fps;
        if (!r.ok) {
            EXPECT_TRUE(encoder.lastError().contains(QLatin1String(r.text))) << encoder.lastError().toStdString();
            EXPECT_EQ(encoder.configuredFrameRate(), 30);
        } else {
            EXPECT_EQ(encoder.configuredFrameRate(), r.fps);
        }
    }
    VideoEncoder encoder;
    // The rate can also be set alone, and a refusal there must keep the old value too.
    EXPECT_FALSE(encoder.setFps(0));
    EXPECT_EQ(encoder.configuredFrameRate(), 30);
}

// The order of the members matters. The folder is built first because the file name is derived
// from it, and it is destroyed last, so an encoder still recording can finish its movie before the
// folder is removed.
struct Recording {
    QTemporaryDir dir;
    QString file;
    VideoEncoder encoder;
    explicit Recording(int w = 64, int h = 48, int fps = 24, const char* name = "movie.mp4")
        : file(dir.filePath(QLatin1String(name)))
    {
        // Fatal assertions return from the function and cannot be used in a constructor, so a
        // refused configuration is reported here while the test carries on.
        EXPECT_TRUE(encoder.configure(w, h, fps));
    }
};

TEST(VideoEncoderWorker, StopDrainsEveryQueuedFrame)
{
    Recording r(160, 120, 30);
    ASSERT_TRUE(r.encoder.start(r.file)) << r.encoder.lastError().toStdString();
    EXPECT_TRUE(r.encoder.isRecording());
    EXPECT_NE(r.encoder.getStartOfRecording(), 0);
    const std::vector<uchar> frame = noise(160, 120, 7);
    for (int i = 0; i < 300; ++i)
        r.encoder.encodeFramePackedRGBA32(const_cast<uchar*>(frame.data()), 160 * 4, 1, 0);
    // Returns only when the queued frames are written; the counts and time stamps below rely on
    // that.
    r.encoder.stop();
    EXPECT_FALSE(r.encoder.isRecording());
    EXPECT_FALSE(r.encoder.hasFailed()) << r.encoder.lastError().toStdString();
    EXPECT_EQ(r.encoder.packetsWritten(), 300);
    const QList<int64_t> pts = r.encoder.sentTimeStamps();
    // Asserted, not just expected, because the loop below indexes the list up to 299. Without
    // delays each frame takes the next number, counted from 0.
    ASSERT_EQ(pts.size(), 300);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(pts[i], i);
    EXPECT_GE(r.encoder.getEndOfRecording(), r.encoder.getStartOfRecording());
    EXPECT_GT(QFileInfo(r.file).size(), 0);
    // Nothing but the movie is left in the folder.
    EXPECT_EQ(QDir(r.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("movie.mp4")});
    // Frames after stop are ignored.
    r.encoder.encodeFramePackedRGBA32(const_cast<uchar*>(frame.data()), 160 * 4, 1, 0);
    EXPECT_EQ(r.encoder.packetsWritten(), 300);
}

TEST(VideoEncoderWorker, AFastProducerWaitsForRoom)
{
    // Frames that are quick to convert and slow to encode: the producer
    // never runs more than the queue's capacity ahead of the encoder.
    Recording r(640, 480, 60);
    ASSERT_TRUE(r.encoder.start(r.file));
    // The pictures are made before the loop, so that generating noise does not slow the producer
    // down and hide a missing wait.
    std::vector<std::vector<uchar>> frames;
    for (unsigned i = 0; i < 4; ++i)
        frames.push_back(noise(640, 480, i));
    int ahead = 0;
    for (int i = 0; i < 120; ++i) {
        r.encoder.encodeFramePackedRGBA32(frames[std::size_t(i) % frames.size()].data(), 640 * 4, 1, 0);
        // Frames handed in minus frames already stamped: after the tenth call (i = 9) with six
        // stamps the producer is 4 ahead. The list is read here while the worker is still adding
        // to it, unlike in the other tests, which read it after stop.
        ahead = std::max(ahead, i + 1 - int(r.encoder.sentTimeStamps().size()));
    }
    EXPECT_LE(ahead, VideoEncoder::queueCapacity());
    r.encoder.stop();
    EXPECT_EQ(r.encoder.packetsWritten(), 120);
}

TEST(VideoEncoderWorker, RepeatedFramesAreIndependentCopies)
{
    Recording r;
    ASSERT_TRUE(r.encoder.start(r.file));
    const std::vector<uchar> frame = noise(64, 48, 3);
    // The last argument is the number of copies; the 0 below still encodes the frame once.
    r.encoder.encodeFramePackedRGB(frame.data(), 4, 0, 64 * 4, 3);
    r.encoder.encodeFramePackedRGB(frame.data(), 4, 0, 64 * 4, 1);
    r.encoder.encodeFramePackedRGB(frame.data(), 4, 0, 64 * 4, 0);
    // More copies than the queue holds at once.
    r.encoder.encodeFramePackedRGB(frame.data(), 4, 0, 64 * 4, 3 * VideoEncoder::queueCapacity());
    r.encoder.stop();
    // The third term is the call with 0 copies. The last call alone is larger than the queue, so
    // it has to wait for room in the middle of its copies instead of dropping some or blocking for
    // good.
    const int total = 3 + 1 + 1 + 3 * VideoEncoder::queueCapacity();
    EXPECT_EQ(r.encoder.packetsWritten(), total);
    const QList<int64_t> pts = r.encoder.sentTimeStamps();
    ASSERT_EQ(pts.size(), total);
    for (int i = 0; i < total; ++i)
        EXPECT_EQ(pts[i], i);
}

TEST(VideoEncoderWorker, DelaysTimeTheFrames)
{
    // 25 fps: 40 ms a frame. The first frame takes no delay; each later one
    // takes the next delay of the list, and one that completes no new
    // interval is dropped.
    struct Row {
        std::vector<int> delays;
        QList<int64_t> pts;
    };
    // A delay passed with a frame counts until the next frame, so the last one of a row has no
    // effect. For {40, 80, 40} the frames fall at 0, 40 and 120 ms, which gives 0, 1 and 3. For
    // {40, 40, 20, 20, 40} they fall at 0, 40, 80, 100 and 120 ms; 100 is still in interval 2, so
    // the fourth frame is dropped.
    const Row rows[] = {
        {{40, 40, 40, 40}, {0, 1, 2, 3}},
        {{40, 40, 20, 20, 40}, {0, 1, 2, 3}},
        {{40, 80, 40}, {0, 1, 3}},
        {{10, 10, 10, 10, 10}, {0, 1}},
    };
    for (const Row& row : rows) {
        // Each row needs its own recording, since the delays add up over the life of one movie.
        Recording r(64, 48, 25);
        ASSERT_TRUE(r.encoder.start(r.file));
        const std::vector<uchar> frame = noise(64, 48, 5);
        for (int d : row.delays)
            r.encoder.encodeFramePackedRGBA32(const_cast<uchar*>(frame.data()), 64 * 4, 1, d);
        r.encoder.stop();
        EXPECT_EQ(r.encoder.sentTimeStamps(), row.pts) << row.delays.size();
        EXPECT_FALSE(r.encoder.hasFailed()) << r.encoder.lastError().toStdString();
    }
}

TEST(VideoEncoderWorker, DestroyedWhileRecordingFinishesTheMovie)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("left.mp4"));
    {
        // No call to stop: the end of this block destroys the encoder, and the destructor has to
        // drain the queue and put the movie in place before the checks below.
        VideoEncoder encoder;
        ASSERT_TRUE(encoder.configure(64, 48, 24));
        ASSERT_TRUE(encoder.start(file));
        const std::vector<uchar> frame = noise(64, 48, 9);
        for (int i = 0; i < 20; ++i)
            encoder.encodeFramePackedRGBA32(const_cast<uchar*>(frame.data()), 64 * 4, 1, 0);
    }
    EXPECT_GT(QFileInfo(file).size(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("left.mp4")});
}

TEST(VideoEncoderFailures, NoFolder)
{
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.configure(64, 48, 24));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("missing/movie.mp4"));
    EXPECT_FALSE(encoder.start(file));
    EXPECT_FALSE(encoder.isRecording());
    EXPECT_TRUE(encoder.lastError().contains(QStringLiteral("Cannot open"))) << encoder.lastError().toStdString();
    EXPECT_TRUE(encoder.lastError().contains(file)) << encoder.lastError().toStdString();
    // Stopping after a refused start must return normally and must not create the file either.
    encoder.stop();
    EXPECT_FALSE(QFile::exists(file));
}

TEST(VideoEncoderFailures, FullDisk)
{
    // Linux's device that answers every write with "no space left on device".
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.configure(320, 240, 24));
    // The error may already show when the file is started or only once frames are written. Both
    // are accepted, so the checks below stand outside the branch.
    if (encoder.start(QStringLiteral("/dev/full"))) {
        const std::vector<uchar> frame = noise(320, 240, 11);
        for (int i = 0; i < 100; ++i)
            encoder.encodeFramePackedRGBA32(const_cast<uchar*>(frame.data()), 320 * 4, 1, 0);
        encoder.stop();
    }
    EXPECT_TRUE(encoder.hasFailed());
    EXPECT_TRUE(encoder.lastError().contains(QStringLiteral("/dev/full"))) << encoder.lastError().toStdString();
    EXPECT_TRUE(encoder.lastError().contains(QStringLiteral("No space left"))) << encoder.lastError().toStdString();
    EXPECT_FALSE(encoder.isRecording());
}

// Files of this process may not grow beyond a limit while it lives.
struct FileSizeLimit {
    rlimit previous{};
    void (*handler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        // By default SIGXFSZ ends the process. When it is ignored, a write beyond the limit fails
        // with an error the encoder can report. It has to be ignored before the limit is lowered.
        handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous;
        // Only the soft limit changes; the hard limit is copied from before, so the destructor may
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The reverse order of the constructor: the limit goes back first, so that no write can
        // meet the small limit with the default signal action restored.
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, handler);
    }
};

TEST(VideoEncoderFailures, AFailedMovieLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("take.mp4"));
    {
        // The block closes the file, so its contents are on disk before the encoder starts.
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the previous movie");
    }
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.configure(320, 240, 24));
    {
        // The limit covers the frames and the stop, as the last data may be written only there. It
        // ends before the checks, since it holds for the whole process.
        const FileSizeLimit limit(16384);
        ASSERT_TRUE(encoder.start(file)) << encoder.lastError().toStdString();
        for (int i = 0; i < 60; ++i) {
            // A new seed for each frame, so that no frame can be predicted from the one before and
            // the movie soon exceeds 16384 bytes.
            const std::vector<uchar> frame = noise(320, 240, unsigned(i));
            encoder.encodeFramePackedRGBA32(const_cast<uchar*>(frame.data()), 320 * 4, 1, 0);
        }
        encoder.stop();
    }
    EXPECT_TRUE(encoder.hasFailed());
    EXPECT_TRUE(encoder.lastError().contains(file)) << encoder.lastError().toStdString();
    QFile old(file);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The old bytes must be intact, and the folder must hold no leftover of the failed attempt.
    EXPECT_EQ(old.readAll(), QByteArray("the previous movie"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("take.mp4")});
}

TEST(VideoEncoderFailures, AStartedEncoderRefusesASecondStart)
{
    Recording r;
    ASSERT_TRUE(r.encoder.start(r.file));
    // The refusal must not disturb the recording in progress, which is still stopped in the usual
    // way.
    EXPECT_FALSE(r.encoder.start(r.dir.filePath(QStringLiteral("other.mp4"))));
    EXPECT_TRUE(r.encoder.lastError().contains(QStringLiteral("already")));
    r.encoder.stop();
}

} // namespace
