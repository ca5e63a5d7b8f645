// The external-channel collector: output rate and samples per frame, frame
// selection, the callback, and the resampling of each channel.

#include "emgcollector.h"
#include "korxtesthelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(EmgCollector, FrameSkipSelectsFramesAndCallsBack)
{
    auto config = channels({"2400"}, 240.0); // 10 samples per frame
    QList<int> asked;
    config->external = [&asked](int frame) {
        asked << frame;
        return QList<ExternalData>{record(0, frame, {double(frame)})};
    };
    FakeHost host(config);
    EmgCollector collector;
    ASSERT_TRUE(collector.initialize(&host));
    QList<int> usedIndices;
    collector.callback = [&](int channel, int used, const ExternalData& r) {
        EXPECT_EQ(channel, 0);
        EXPECT_EQ(r.sample, asked.last());
        usedIndices << used;
    };
    collector.collectAndResample(10, 20, 2);
    EXPECT_EQ(asked, (QList<int>{10, 13, 16, 19}));
    EXPECT_EQ(usedIndices, (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(collector.usedFrames, 4);
    ASSERT_EQ(collector.resampled.size(), 1);
    EXPECT_EQ(collector.resampled[0].size, DvSize(40));
    EXPECT_EQ(collector.resampled[0].data[0], 10.0);
    EXPECT_EQ(collector.resampled[0].data[39], 19.0);

    asked.clear();
    collector.collectAndResample(-2, 3, 0);
    EXPECT_EQ(asked, (QList<int>{-2, -1, 0, 1, 2, 3}));
    asked.clear();
    collector.collectAndResample(-2, 3, -5);
    EXPECT_EQ(asked, (QList<int>{-2, -1, 0, 1, 2, 3}));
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
    ASSERT_EQ(collector.resampled.size(), 2);
    EXPECT_EQ(collector.resampled[0].size, DvSize(0));
    EXPECT_EQ(collector.resampled[1].size, DvSize(0));
}

TEST(EmgCollector, ExtraRecordsAndMissingChannels)
{
    auto config = channels({"2400", "2400"}, 1200.0); // 2 samples per frame
    int calls = 0;
    // Frame 0 delivers three records (one more than there are channels),
    // frame 1 only the first channel's.
    config->external = [](int frame) {
        if (frame == 0)
            return QList<ExternalData>{record(7, 1, {1.0}), record(8, 2, {2.0}), record(9, 3, {3.0})};
        return QList<ExternalData>{record(7, 4, {4.0})};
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
    ASSERT_EQ(collector.resampled.size(), 2);
    // channel 0: [1, 4] onto 4 samples; channel 1: one sample repeated
    ASSERT_EQ(collector.resampled[0].size, DvSize(4));
    EXPECT_EQ(collector.resampled[0].data[0], 1.0);
    EXPECT_DOUBLE_EQ(collector.resampled[0].data[1], 2.0);
    EXPECT_DOUBLE_EQ(collector.resampled[0].data[2], 3.0);
    EXPECT_EQ(collector.resampled[0].data[3], 4.0);
    ASSERT_EQ(collector.resampled[1].size, DvSize(4));
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(collector.resampled[1].data[k], 2.0);
}

TEST(EmgCollector, ResampleTable)
{
    const std::vector<double> eight{3.0, 5.0, -1.0, 8.0, 2.5, 0.0, 7.0, 11.0};
    const DvVector up = EmgCollector::resample(eight, 16);
    ASSERT_EQ(up.size, DvSize(16));
    EXPECT_EQ(up.data[0], 3.0);
    EXPECT_EQ(up.data[15], 11.0);
    // x = 7/15: sample 1 = 7/15 v[1] + 8/15 v[0]
    EXPECT_NEAR(up.data[1], 7.0 / 15.0 * 5.0 + 8.0 / 15.0 * 3.0, 1e-14);
    // x = 14/15 * 7 = 6.5333...: between v[6] and v[7]
    const long double x = 14.0L * 7.0L / 15.0L;
    const long double t = x - 6.0L;
    EXPECT_NEAR(up.data[14], double(t * 11.0L + (1.0L - t) * 7.0L), 1e-13);

    const DvVector one = EmgCollector::resample({4.25}, 40);
    ASSERT_EQ(one.size, DvSize(40));
    for (DvSize k = 0; k < 40; ++k)
        EXPECT_EQ(one.data[k], 4.25);

    const DvVector same = EmgCollector::resample(eight, 8);
    ASSERT_EQ(same.size, DvSize(8));
    for (DvSize k = 0; k < 8; ++k)
        EXPECT_EQ(same.data[k], eight[k]);

    const DvVector single = EmgCollector::resample(eight, 1);
    ASSERT_EQ(single.size, DvSize(1));
    EXPECT_EQ(single.data[0], 3.0);

    EXPECT_EQ(EmgCollector::resample({}, 10).size, DvSize(0));
    EXPECT_EQ(EmgCollector::resample(eight, 0).size, DvSize(0));

    // down: 5 onto 3 keeps the ends and the middle
    const DvVector down = EmgCollector::resample({0.0, 1.0, 2.0, 3.0, 4.0}, 3);
    ASSERT_EQ(down.size, DvSize(3));
    EXPECT_EQ(down.data[0], 0.0);
    EXPECT_EQ(down.data[1], 2.0);
    EXPECT_EQ(down.data[2], 4.0);
}

TEST(EmgCollector, SamplesOfAllFramesSpreadEvenly)
{
    // 3 frames delivering 1, 0 and 3 samples spread over 3 x 2 samples.
    auto config = channels({"2400"}, 1200.0);
    config->external = [](int frame) {
        if (frame == 0)
            return QList<ExternalData>{record(0, 0, {0.0})};
        if (frame == 1)
            return QList<ExternalData>{record(0, -1, {})};
        return QList<ExternalData>{record(0, 5, {1.0, 2.0, 3.0})};
    };
    FakeHost host(config);
    EmgCollector collector;
    ASSERT_TRUE(collector.initialize(&host));
    collector.collectAndResample(0, 2, 0);
    ASSERT_EQ(collector.resampled.size(), 1);
    const DvVector& v = collector.resampled[0];
    ASSERT_EQ(v.size, DvSize(6));
    // n = 4 onto 6: x = k * 3 / 5
    const double expected[6] = {0.0, 0.6, 1.2, 1.8, 2.4, 3.0};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(v.data[k], expected[k], 1e-12) << k;
}

} // namespace
