// The recorder's decode path over generated LTC: every frame decoded, in
// order, for every rate and every size of read (from 100 bytes to 8 s in
// one read), across a gap, a jump and reverse play; each frame's local time
// is the time its last sample was read; silence and noise give nothing.

#include "ltcstreamdecoder.h"
#include "ltctestsignal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace ltctest;

namespace {

struct Decoded {
    std::vector<Code> codes;
    std::vector<int> reverse;
    std::vector<qint64> localTimes;
};

// Feeds the signal in reads of `chunk` samples; the clock of each read is
// the stream position of its end, in ms, plus 1,000,000 ms.
Decoded decode(const Signal& signal, std::size_t chunk)
{
    LtcStreamDecoder decoder;
    Decoded out;
    const qint64 base = 1000000;
    for (std::size_t at = 0; at < signal.samples.size(); at += chunk) {
        const std::size_t n = std::min(chunk, signal.samples.size() - at);
        const qint64 readTime = base + qint64(std::llround(double(at + n) * 1000.0 / kRate));
        decoder.write(signal.samples.data() + at, qint64(n), readTime, [&](const LTCFrameExt& f, qint64 local) {
            SMPTETimecode tc;
            ltc_frame_to_time(&tc, const_cast<LTCFrame*>(&f.ltc), 1);
            out.codes.push_back(fromTimecode(tc));
            out.reverse.push_back(f.reverse);
            out.localTimes.push_back(local - base);
        });
    }
    EXPECT_EQ(decoder.samplesWritten(), qint64(signal.samples.size()));
    return out;
}

// The decoded codes are the generated ones from some frame near the start
// to the last: nothing lost, nothing out of order. Returns the index of
// the first decoded frame in the generated list.
std::size_t expectContiguous(const std::vector<Code>& decoded, const std::vector<Code>& generated, std::size_t from,
                             std::size_t to)
{
    EXPECT_FALSE(decoded.empty());
    if (decoded.empty())
        return 0;
    auto it = std::find(generated.begin() + long(from), generated.begin() + long(to), decoded.front());
    EXPECT_NE(it, generated.begin() + long(to)) << toString(decoded.front());
    const std::size_t first = std::size_t(it - generated.begin());
    EXPECT_LE(first, from + 2) << "frames lost at the start";
    for (std::size_t i = 0; i < decoded.size() && first + i < to; ++i)
        EXPECT_EQ(decoded[i], generated[first + i]) << "frame " << i << ": " << toString(decoded[i]) << " expected "
                                                    << toString(generated[first + i]);
    return first;
}

struct RateCase {
    double fps;
    int startFrame;
};

class DecodeTable : public ::testing::TestWithParam<std::tuple<RateCase, std::size_t>>
{
};

TEST_P(DecodeTable, EveryFrameInOrderWithItsLocalTime)
{
    const RateCase rate = std::get<0>(GetParam());
    const std::size_t chunk = std::get<1>(GetParam());
    // About 8 s of time code (200 frames at 25 fps).
    const int frames = int(std::lround(rate.fps * 8));
    const Signal signal = makeLtc(rate.fps, frames, Code{13, 5, 9, rate.startFrame});
    const Decoded d = decode(signal, chunk);
    const std::size_t first = expectContiguous(d.codes, signal.codes, 0, signal.codes.size());
    // The decoder completes a frame at the next frame's first edge: only the
    // last frame of the signal may be outstanding.
    EXPECT_GE(first + d.codes.size() + 1, signal.codes.size()) << "frames lost";
    for (std::size_t i = 0; i < d.localTimes.size(); ++i) {
        const double endMs = double(signal.frameEnds[first + i]) * 1000.0 / kRate;
        EXPECT_NEAR(double(d.localTimes[i]), endMs, 3.0) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndReads, DecodeTable,
                         ::testing::Combine(::testing::Values(RateCase{24, 0}, RateCase{25, 0}, RateCase{30, 0},
                                                              RateCase{29.97, 2}),
                                            ::testing::Values(std::size_t(100), std::size_t(441), std::size_t(1024),
                                                              std::size_t(4410), std::size_t(11025),
                                                              std::size_t(8 * 11025), std::size_t(1) << 30)));

// Every frame keeps the local time of its own last sample around a gap of
// silence and a jump of the time code, at every rate: the frame before the
// gap is completed by the decoder only when the signal returns, but is
// stamped by the samples that carried it.
class GapTable : public ::testing::TestWithParam<std::tuple<RateCase, std::size_t>>
{
};

TEST_P(GapTable, EveryFrameStampedByItsOwnSamples)
{
    const RateCase rate = std::get<0>(GetParam());
    const std::size_t chunk = std::get<1>(GetParam());
    const int perSecond = int(std::lround(rate.fps));
    Signal signal;
    appendLtc(signal, rate.fps, 3 * perSecond, Code{9, 0, 0, rate.startFrame});
    appendSilence(signal, kRate * 3 / 2);
    const std::size_t afterGap = signal.codes.size();
    appendLtc(signal, rate.fps, 3 * perSecond, Code{9, 0, 4, rate.startFrame});
    const std::size_t afterJump = signal.codes.size();
    appendLtc(signal, rate.fps, 3 * perSecond, Code{17, 30, 0, rate.startFrame});
    const Decoded d = decode(signal, chunk);
    ASSERT_GT(d.codes.size(), 8u * perSecond);
    double worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < d.codes.size(); ++i) {
        // The generated frame with this code, searched onwards.
        while (at < signal.codes.size() && signal.codes[at] != d.codes[i])
            ++at;
        ASSERT_LT(at, signal.codes.size()) << toString(d.codes[i]);
        const double endMs = double(signal.frameEnds[at]) * 1000.0 / kRate;
        const double error = double(d.localTimes[i]) - endMs;
        worst = std::max(worst, std::fabs(error));
        EXPECT_NEAR(error, 0.0, 3.0) << toString(d.codes[i]) << (at + 1 == afterGap ? " (before the gap)" : "")
                                     << (at + 1 == afterJump ? " (before the jump)" : "");
    }
    std::printf("%.2f fps, reads of %zu: largest error %.1f ms\n", rate.fps, chunk, worst);
}

INSTANTIATE_TEST_SUITE_P(Rates, GapTable,
                         ::testing::Combine(::testing::Values(RateCase{24, 0}, RateCase{25, 0}, RateCase{30, 0},
                                                              RateCase{29.97, 2}),
                                            ::testing::Values(std::size_t(441), std::size_t(4410))));

TEST(StreamDecoder, DropFrameCodesSkipFramesZeroAndOne)
{
    // 29.97 drop-frame: 00:00:59:29 is followed by 00:01:00:02.
    const Signal signal = makeLtc(29.97, 60, Code{10, 0, 58, 29});
    const Decoded d = decode(signal, 441);
    expectContiguous(d.codes, signal.codes, 0, signal.codes.size());
    const auto it = std::find(d.codes.begin(), d.codes.end(), Code{10, 0, 59, 29});
    ASSERT_NE(it, d.codes.end());
    ASSERT_NE(it + 1, d.codes.end());
    EXPECT_EQ(*(it + 1), (Code{10, 1, 0, 2}));
}

TEST(StreamDecoder, GapOfSilence)
{
    Signal signal;
    appendLtc(signal, 25, 100, Code{9, 0, 0, 0});
    appendSilence(signal, 2 * kRate);
    const std::size_t second = signal.codes.size();
    appendLtc(signal, 25, 100, Code{9, 0, 6, 0});
    for (std::size_t chunk : {std::size_t(441), std::size_t(4410), std::size_t(1) << 30}) {
        SCOPED_TRACE(chunk);
        const Decoded d = decode(signal, chunk);
        const auto split = std::find(d.codes.begin(), d.codes.end(), Code{9, 0, 3, 24});
        ASSERT_NE(split, d.codes.end());
        const std::vector<Code> before(d.codes.begin(), split + 1);
        const std::vector<Code> after(split + 1, d.codes.end());
        expectContiguous(before, signal.codes, 0, second);
        EXPECT_GE(before.size() + 3, second);
        expectContiguous(after, signal.codes, second, signal.codes.size());
        EXPECT_EQ(after.back(), signal.codes[signal.codes.size() - 2]);
    }
}

TEST(StreamDecoder, JumpOfTheTimeCode)
{
    Signal signal;
    appendLtc(signal, 25, 100, Code{10, 0, 0, 0});
    const std::size_t second = signal.codes.size();
    appendLtc(signal, 25, 100, Code{14, 30, 0, 0});
    const Decoded d = decode(signal, 1000);
    const auto split = std::find(d.codes.begin(), d.codes.end(), Code{10, 0, 3, 24});
    ASSERT_NE(split, d.codes.end());
    const std::vector<Code> after(split + 1, d.codes.end());
    ASSERT_FALSE(after.empty());
    // At most the first frame after the jump is lost.
    EXPECT_LE(std::size_t(signal.codes.size() - second), after.size() + 1);
    expectContiguous(after, signal.codes, second, signal.codes.size());
}

TEST(StreamDecoder, ReversePlay)
{
    const Signal signal = makeLtc(25, 100, Code{10, 0, 10, 0}, true);
    const Decoded d = decode(signal, 441);
    ASSERT_GT(d.codes.size(), 90u);
    expectContiguous(d.codes, signal.codes, 0, signal.codes.size());
    for (int r : d.reverse)
        EXPECT_NE(r, 0);
    // Counting down to the last but one.
    EXPECT_EQ(d.codes.back(), signal.codes[signal.codes.size() - 2]);
}

TEST(StreamDecoder, SilenceAndNoiseGiveNoFrames)
{
    Signal silence;
    appendSilence(silence, 10 * kRate);
    EXPECT_TRUE(decode(silence, 441).codes.empty());
    for (unsigned seed : {1u, 2u, 3u}) {
        Signal noise;
        appendNoise(noise, 10 * kRate, seed);
        EXPECT_TRUE(decode(noise, 441).codes.empty()) << seed;
    }
}

} // namespace
