// Movies written by the encoder, read by ffprobe and decoded back by
// ffmpeg: codec, container, size, frame count, duration and rate; time
// stamps of repeated frames; the colour levels of solid frames.

#include "videoencoder.h"
#include "videotesttools.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace videotest;

namespace {

void requireTools()
{
    if (!haveTool("ffprobe") || !haveTool("ffmpeg"))
        GTEST_SKIP() << "ffprobe or ffmpeg is not installed";
}

// The bytes go in as blue, green, red and an opaque alpha, the order in which the encoder reads
// four-byte pixels despite the RGBA in the method's name.
std::vector<uchar> bgra(int w, int h, int b, int g, int r)
{
    std::vector<uchar> data(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < data.size(); i += 4) {
        data[i] = uchar(b);
        data[i + 1] = uchar(g);
        data[i + 2] = uchar(r);
        data[i + 3] = 255;
    }
    return data;
}

// A picture that changes from frame to frame.
std::vector<uchar> moving(int w, int h, int frame)
{
    std::vector<uchar> data(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uchar* p = data.data() + (std::size_t(y) * w + x) * 4;
            // The sums pass 255 in larger pictures and wrap round in the conversion to uchar: x =
            // 200 in frame 10 gives 430, stored as 174.
            p[0] = uchar(x * 2 + frame * 3);
            p[1] = uchar(y * 2 + frame);
            p[2] = uchar((x + y + frame * 5) & 0xff);
            p[3] = 255;
        }
    return data;
}

TEST(VideoEncoderMovies, ContainerSizeFramesAndDuration)
{
    requireTools();
    struct Row {
        const char* name;
        int w, h, fps, frames;
        const char* format;
        double seconds;
        const char* rate;
    };
    // The seconds are frames divided by rate, such as 45 / 30 = 1.5. ffprobe reports the whole mov
    // family under one list of names, so .mp4, .MP4 and .movie expect the same text. The
    // upper-case names check that the suffix is matched without regard to case.
    const Row rows[] = {
        {"a.mp4", 800, 600, 24, 48, "mov,mp4,m4a,3gp,3g2,mj2", 2.0, "24/1"},
        {"b.avi", 800, 600, 24, 48, "avi", 2.0, "24/1"},
        {"c.mp4", 320, 240, 25, 50, "mov,mp4,m4a,3gp,3g2,mj2", 2.0, "25/1"},
        {"d.MP4", 160, 120, 60, 30, "mov,mp4,m4a,3gp,3g2,mj2", 0.5, "60/1"},
        {"e.AVI", 160, 120, 30, 45, "avi", 1.5, "30/1"},
        {"f.movie", 160, 120, 120, 240, "mov,mp4,m4a,3gp,3g2,mj2", 2.0, "120/1"},
    };
    QTemporaryDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString file = dir.filePath(QLatin1String(r.name));
        VideoEncoder encoder;
        ASSERT_TRUE(encoder.configure(r.w, r.h, r.fps));
        ASSERT_TRUE(encoder.start(file)) << encoder.lastError().toStdString();
        for (int i = 0; i < r.frames; ++i) {
            // The buffer dies at the end of each pass while the worker may still be encoding, so
            // the encoder must be done with the caller's pixels when the call returns.
            std::vector<uchar> frame = moving(r.w, r.h, i);
            encoder.encodeFramePackedRGBA32(frame.data(), r.w * 4, 1, 0);
        }
        // The movie is complete under its final name only after stop, so it cannot be probed
        // earlier.
        encoder.stop();
        ASSERT_FALSE(encoder.hasFailed()) << encoder.lastError().toStdString();
        const Probe p = probe(file);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        EXPECT_EQ(p.codec, QStringLiteral("mpeg4"));
        EXPECT_EQ(p.formatName, QLatin1String(r.format));
        EXPECT_EQ(p.width, r.w);
        EXPECT_EQ(p.height, r.h);
        EXPECT_EQ(p.frames, r.frames);
        EXPECT_NEAR(p.formatDuration, r.seconds, 1e-3);
        EXPECT_EQ(p.averageRate, QLatin1String(r.rate));
    }
}

TEST(VideoEncoderMovies, RepeatedFramesHaveConsecutiveTimeStamps)
{
    requireTools();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("repeat.mp4"));
    VideoEncoder encoder;
    ASSERT_TRUE(encoder.configure(160, 120, 25));
    ASSERT_TRUE(encoder.start(file));
    for (int i = 0; i < 4; ++i) {
        std::vector<uchar> frame = moving(160, 120, i);
        // Frame 1 is sent three times and the others once: 1 + 3 + 1 + 1 = 6 packets.
        encoder.encodeFramePackedRGB(frame.data(), 4, 0, 160 * 4, i == 1 ? 3 : 1);
    }
    encoder.stop();
    QList<double> times = packetTimes(file);
    // Packets are stored in decoding order, which may differ from the order of display; the test
    // is about the set of times.
    std::sort(times.begin(), times.end());
    ASSERT_EQ(times.size(), 6);
    // At 25 frames a second the interval is 0.04 s, so the times run from 0 to 0.20 without a gap
    // or a duplicate for the copies.
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(times[i], i * 0.04, 1e-4) << i;
}

TEST(VideoEncoderMovies, SolidColoursDecodeToTheConversionLevels)
{
    requireTools();
    struct Colour {
        const char* name;
        int b, g, r;
        int y, cb, cr; // BT.601 studio-range levels
    };
    const Colour colours[] = {
        {"white", 255, 255, 255, 235, 128, 128}, {"black", 0, 0, 0, 16, 128, 128},
        {"blue", 255, 0, 0, 41, 240, 110},       {"red", 0, 0, 255, 81, 90, 240},
        {"green", 0, 255, 0, 145, 54, 34},       {"grey", 128, 128, 128, 126, 128, 128},
    };
    const int w = 64, h = 48, perColour = 5;
    // Both containers share one table of levels, because a picture this small is converted with
    // BT.601 in either.
    for (const char* name : {"solid.mp4", "solid.avi"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString file = dir.filePath(QLatin1String(name));
        VideoEncoder encoder;
        ASSERT_TRUE(encoder.configure(w, h, 10));
        ASSERT_TRUE(encoder.start(file));
        for (const Colour& c : colours) {
            std::vector<uchar> frame = bgra(w, h, c.b, c.g, c.r);
            for (int i = 0; i < perColour; ++i)
                encoder.encodeFramePackedRGBA32(frame.data(), w * 4, 1, 0);
        }
        encoder.stop();
        const QByteArray yuv = decodeYuv420(file);
        // One byte of luma for each pixel and a quarter of that for each chroma plane: 3072 + 768
        // + 768 = 4608 bytes.
        const int frameBytes = w * h * 3 / 2;
        // Six colours of five frames make 30 frames, 138240 bytes. A lost or doubled frame would
        // shift the colours against the table, so this has to hold before the loop.
        ASSERT_EQ(yuv.size(), frameBytes * perColour * int(std::size(colours)));
        for (int f = 0; f < yuv.size() / frameBytes; ++f) {
            // Frames come in the order they were sent, so frame 7 belongs to 7 / 5 = 1, black.
            const Colour& c = colours[f / perColour];
            const uchar* frame = reinterpret_cast<const uchar*>(yuv.constData()) + std::size_t(f) * frameBytes;
            // The codec is lossy, so single samples may stray; the mean of a plane shows whether
            // its level is right.
            auto mean = [](const uchar* p, int n) {
                long sum = 0;
                for (int i = 0; i < n; ++i)
                    sum += p[i];
                return double(sum) / n;
            };
            // The planes follow each other: luma at 0, Cb at 3072 and Cr at 3840. The tolerance of
            // 4 levels allows for quantisation but is far too small to hide swapped chroma planes
            // in blue, red or green.
            const double y = mean(frame, w * h);
            const double u = mean(frame + w * h, w * h / 4);
            const double v = mean(frame + w * h * 5 / 4, w * h / 4);
            EXPECT_NEAR(y, c.y, 4.0) << c.name << " frame " << f;
            EXPECT_NEAR(u, c.cb, 4.0) << c.name << " frame " << f;
            EXPECT_NEAR(v, c.cr, 4.0) << c.name << " frame " << f;
        }
    }
}

} // namespace
