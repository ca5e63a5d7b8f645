// The external-channel collector: output rate and samples per frame, frame
// selection, the callback, and the resampling of each channel.

#include "emgcollector.h"
#include "korxtesthelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

using namespace korxtest;

namespace {

std::shared_ptr<HostConfig> channels(const QStringList& rates, double frameRate)
{
    auto config = std::make_shared<HostConfig>();
    config->frameRate = frameRate;
    for (int c = 0; c < rates.size(); ++c) {
        config->channelNames << QStringLiteral("EMG%1").arg(c + 1);
        QMap<QString, QString> info;
        if (!rates[c].isNull())
            info.insert(QStringLiteral("frameRate"), rates[c]);
        config->channelInfo << info;
    }
    return config;
}

struct RateCase {
    QStringList rates;
    double frameRate;
    bool result;
    int outputRate;
    int samplesPerFrame;
};

TEST(EmgCollector, RatesAndSamplesPerFrame)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const RateCase cases[] = {
        {{"1000", "2000"}, 60.0, true, 2400, 40},
        {{"3000"}, 60.0, true, 2400, 40},
        {{"3001"}, 60.0, true, 4800, 80},
        {{"1000", "3001"}, 100.0, true, 4800, 48},
        {{"2000"}, 100.0, true, 2400, 24},
        {{"2000"}, 240.0, true, 2400, 10},
        {{"2000"}, 70.0, true, 2400, 34},
        {{"2000"}, 59.94, true, 2400, 40},   // rate truncated to 59
        {{"abc"}, 60.0, true, 2400, 40},     // not an integer: rate 0
        {{"4000.5"}, 60.0, true, 2400, 40},  // not an integer: rate 0
        {{"99999999999"}, 60.0, true, 2400, 40}, // beyond 32 bits: rate 0
        {{QString()}, 60.0, true, 2400, 40}, // no "frameRate" entry
        {{"2000"}, 0.0, false, 2400, 0},
        {{"2000"}, -60.0, false, 2400, 0},
        {{"2000"}, nan, false, 2400, 0},
        {{"2000"}, 5000.0, false, 2400, 0},  // fewer than one sample per frame
        {{"8000"}, 4800.0, true, 4800, 1},
        {{"8000"}, 1e300, false, 4800, 0},
    };
    for (const RateCase& c : cases) {
        FakeHost host(channels(c.rates, c.frameRate));
        EmgCollector collector;
        EXPECT_EQ(collector.initialize(&host), c.result) << c.rates.join(',').toStdString() << " @ " << c.frameRate;
        EXPECT_EQ(collector.channelCount, c.rates.size());
        EXPECT_EQ(collector.outputRate, c.outputRate) << c.rates.join(',').toStdString();
        EXPECT_EQ(collector.samplesPerFrame, c.samplesPerFrame) << c.frameRate;
    }
}

TEST(EmgCollector, NoChannelsLeavesRatesAlone)
{
    FakeHost host(channels({}, 60.0));
    EmgCollector collector;
    EXPECT_FALSE(collector.initialize(&host));
    EXPECT_EQ(collector.channelCount, 0);
    EXPECT_EQ(collector.outputRate, 0);
    EXPECT_EQ(collector.samplesPerFrame, 0);
}

ExternalData record(int channel, long long sample, std::initializer_list<double> values)
{
    ExternalData d;
    d.channel = channel;
    d.sample = sample;
    if (values.size() > 0)
        d.values = DvVector(values.size(), values.begin());
    return d;
}

TEST(EmgCollector, FrameSkipKeepsTheSkippedFramesSamples)
{
    auto config = channels({"2400"}, 240.0); // 10 samples per frame
    QList<int> asked;
    config->external = [&asked](int frame) {
        asked << frame;
        QList<double> v;
        ExternalData d;
        d.sample = frame * 10;
        d.values = DvVector(10);
        for (int k = 0; k < 10; ++k)
            d.values.data[k] = frame * 10 + k;
        return QList<ExternalData>{d};
    };
    FakeHost host(config);
    EmgCollector collector;
    ASSERT_TRUE(collector.initialize(&host));
    QList<int> indices;
    collector.callback = [&](int channel, int index, const ExternalData& r) {
        EXPECT_EQ(channel, 0);
        EXPECT_EQ(r.sample, asked.last() * 10);
        indices << index;
    };
    collector.collectAndResample(10, 20, 2);
    // Every frame of the range is asked for, and the frames beside it (for
    // the samples between them and the range's ends, not collected); frames
    // 10, 13, 16 and 19 are kept and stand for the frames up to the next
    // kept one.
    EXPECT_EQ(asked, (QList<int>{9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
    EXPECT_EQ(indices, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(collector.usedFrames, 4);
    EXPECT_EQ(collector.windowFrames(10), 3);
    EXPECT_EQ(collector.windowFrames(19), 2);
    EXPECT_EQ(collector.windowFrames(21), 0);
    EXPECT_EQ(collector.windowStart(8), 10);
    EXPECT_EQ(collector.windowFrames(8), 1);
    for (int f = 10; f <= 20; ++f)
        for (int s = 0; s < 10; ++s) {
            ASSERT_TRUE(collector.has(0, f, s));
            EXPECT_EQ(collector.value(0, f, s), f * 10 + s);
            EXPECT_EQ(collector.sampleNumber(f, s), f * 10 + s);
        }
    EXPECT_FALSE(collector.has(0, 21, 0));
    EXPECT_FALSE(collector.has(0, 9, 9));
    EXPECT_EQ(collector.filledSlots(), 110);

    asked.clear();
    collector.collectAndResample(-2, 3, -5);
    EXPECT_EQ(asked, (QList<int>{-2, -1, 0, 1, 2, 3, 4}));
    EXPECT_EQ(collector.usedFrames, 6);
}

TEST(EmgCollector, FirstAfterLastCollectsNothing)
{
    auto config = channels({"2400", "2400"}, 60.0);
    config->external = [](int) { return QList<ExternalData>{record(0, 0, {1.0}), record(1, 0, {2.0})}; };
    FakeHost host(config);
    EmgCollector collector;
    ASSERT_TRUE(collector.initialize(&host));
    collector.collectAndResample(5, 4, 0);
    EXPECT_EQ(collector.usedFrames, 0);
    EXPECT_FALSE(collector.hasData());
    EXPECT_EQ(collector.windowFrames(5), 0);
    EXPECT_FALSE(collector.has(0, 5, 0));
}

TEST(EmgCollector, ExtraRecordsAndMissingChannels)
{
    auto config = channels({"2400", "2400"}, 1200.0); // 2 samples per frame
    int calls = 0;
    // Frame 0 delivers three records (one more than there are channels),
    // frame 1 only the first channel's.
    config->external = [](int frame) {
        if (frame == 0)
            return QList<ExternalData>{record(7, 0, {1.0, 1.5}), record(8, 0, {2.0, 2.5}), record(9, 0, {3.0})};
        return QList<ExternalData>{record(7, 2, {4.0, 4.5})};
    };
    FakeHost host(config);
    EmgCollector collector;
    ASSERT_TRUE(collector.initialize(&host));
    collector.callback = [&](int channel, int, const ExternalData&) {
        EXPECT_LT(channel, 2);
        ++calls;
    };
    collector.collectAndResample(0, 1, 0);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(collector.value(0, 0, 0), 1.0);
    EXPECT_EQ(collector.value(0, 0, 1), 1.5);
    EXPECT_EQ(collector.value(0, 1, 0), 4.0);
    EXPECT_EQ(collector.value(0, 1, 1), 4.5);
    EXPECT_EQ(collector.value(1, 0, 0), 2.0);
    EXPECT_EQ(collector.value(1, 0, 1), 2.5);
    // The second channel gave nothing for frame 1: its slots stay empty.
    EXPECT_FALSE(collector.has(1, 1, 0));
    EXPECT_FALSE(collector.has(1, 1, 1));
    EXPECT_EQ(collector.filledSlots(), 4);
}

// The host's samples of a ramp: each sample's value is its time in seconds,
// so a slot's value must be its own time, (f + s / 40) / 60, wherever the
// channel has samples on both sides.
QList<ExternalData> rampFrame(int frame, int rate, double frameRate, long long clockOffset, int silentFrame)
{
    const long long first = (long long)std::floor(frame * rate / frameRate);
    const long long next = (long long)std::floor((frame + 1) * rate / frameRate);
    ExternalData d;
    d.sample = first + clockOffset;
    if (frame != silentFrame) {
        d.values = DvVector(DvSize(next - first));
        for (long long k = first; k < next; ++k)
            d.values.data[k - first] = double(k) / rate;
    }
    return {d};
}

TEST(EmgCollector, EachFramesSamplesStayInTheirFrame)
{
    // Before: a frame without samples shifted every later sample; now the
    // frames around it keep their times and it holds no values.
    for (long long offset : {0LL, 1000000LL}) {
        SCOPED_TRACE(offset);
        auto config = channels({"2000"}, 60.0);
        config->external = [offset](int frame) { return rampFrame(frame, 2000, 60.0, offset, 5); };
        FakeHost host(config);
        EmgCollector collector;
        ASSERT_TRUE(collector.initialize(&host));
        ASSERT_EQ(collector.samplesPerFrame, 40);
        collector.collectAndResample(0, 11, 0);
        for (int f = 0; f < 12; ++f) {
            for (int s = 0; s < 40; ++s) {
                const double time = (f + s / 40.0) / 60.0;
                if (f == 5) {
                    EXPECT_FALSE(collector.has(0, f, s)) << s;
                    continue;
                }
                ASSERT_TRUE(collector.has(0, f, s)) << f << " " << s;
                // Next to the gap and at the end of the range the last
                // sample is held for less than one sample's time.
                const bool edge = f == 4 || f == 11;
                EXPECT_NEAR(collector.value(0, f, s), time, edge ? 1.0 / 2000 : 1e-12) << f << " " << s;
            }
        }
    }
}

// Before: at a channel rate the frame rate does not divide (1000 or 500 Hz
// in a 60 Hz take) a slot between the next frame's first and second sample
// stayed empty, ten frames of thirty holding 39 of 40. Every slot the
// channel covers holds its signal, whatever the rate, range and skip.
TEST(EmgCollector, EveryRateFillsEverySlotTheChannelCovers)
{
    const int frames = 30;
    for (int rate : {1000, 500, 60, 1200, 2000, 2400, 3000}) {
        for (const auto& [first, last, skip] : {std::tuple{0, frames - 1, 0}, std::tuple{0, frames - 1, 5},
                                                std::tuple{7, 21, 2}, std::tuple{29, 29, 0}}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, frames " << first << " to " << last << " skip " << skip);
            auto config = channels({QString::number(rate)}, 60.0);
            config->external = [rate](int frame) {
                return frame >= 0 && frame < frames ? rampFrame(frame, rate, 60.0, 0, -1) : QList<ExternalData>{};
            };
            FakeHost host(config);
            EmgCollector collector;
            ASSERT_TRUE(collector.initialize(&host));
            const int spf = collector.samplesPerFrame;
            collector.collectAndResample(first, last, skip);
            // The take's last sample; after it the value is held, for less
            // than one sample's time.
            const double end = double((long long)std::floor(frames * rate / 60.0) - 1) / rate;
            long long empty = 0;
            for (int f = first; f <= last; ++f)
                for (int s = 0; s < spf; ++s) {
                    const double time = (f + double(s) / spf) / 60.0;
                    if (!collector.has(0, f, s)) {
                        ++empty;
                        continue;
                    }
                    EXPECT_NEAR(collector.value(0, f, s), std::min(time, end), 1e-12) << f << " " << s;
                }
            EXPECT_EQ(empty, 0);
            EXPECT_EQ(collector.filledSlots(), (long long)(last - first + 1) * spf);
        }
    }
}

TEST(EmgCollector, WithoutARateAFramesSamplesSpreadOverItsSlots)
{
    auto config = channels({QString()}, 600.0); // 4 slots per frame
    config->external = [](int frame) { return QList<ExternalData>{record(0, -1, {frame * 1.0, frame + 1.0})}; };
    FakeHost host(config);
    EmgCollector collector;
    ASSERT_TRUE(collector.initialize(&host));
    ASSERT_EQ(collector.samplesPerFrame, 4);
    collector.collectAndResample(0, 1, 0);
    const double expected[2][4] = {{0.0, 0.5, 1.0, 1.0}, {1.0, 1.5, 2.0, 2.0}};
    for (int f = 0; f < 2; ++f)
        for (int s = 0; s < 4; ++s)
            EXPECT_DOUBLE_EQ(collector.value(0, f, s), expected[f][s]) << f << " " << s;
}

} // namespace
