// Validation of decoded time codes and the hand-over to the host: the day
// rule around midnight, the step windows, the rhythm of synchronised and
// logged codes, runs of unexpected codes, the error-rate warning and the
// status signals; checked on the host's recorded pairs and log lines.

#include "ltcstreamdecoder.h"
#include "ltcsync.h"
#include "ltctesthost.h"
#include "ltctestsignal.h"

#include <korhost.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <random>

using namespace ltctest;

namespace {

constexpr DvTimeStamp kDay = 86400000;

struct DayCase {
    const char* name;
    int clock[3];   // UTC time of day of the system clock on 2026-12-19
    int code[3];    // the time code
    int dayOffset;  // the day the code lies on, relative to 2026-12-19
};

class DayRule : public ::testing::TestWithParam<DayCase>
{
};

TEST_P(DayRule, CodeLiesWithinHalfADayOfTheClock)
{
    const DayCase& c = GetParam();
    FakeClock clock(utcMs(2026, 12, 19, c.clock[0], c.clock[1], c.clock[2]));
    const DvTimeStamp expected = utcMs(2026, 12, 19, c.code[0], c.code[1], c.code[2]) + c.dayOffset * kDay;
    EXPECT_EQ(calcUnixTime(tc(c.code[0], c.code[1], c.code[2], 17)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Midnight, DayRule,
    ::testing::Values(DayCase{"late_clock_early_code_next_day", {23, 30, 0}, {0, 10, 0}, 1},
                      DayCase{"late_clock_noon_same_day", {23, 30, 0}, {12, 0, 0}, 0},
                      DayCase{"early_clock_late_code_previous_day", {0, 10, 0}, {23, 50, 0}, -1},
                      DayCase{"generator_3s_behind_at_midnight", {0, 0, 2}, {23, 59, 59}, -1},
                      DayCase{"generator_3s_ahead_at_midnight", {23, 59, 58}, {0, 0, 1}, 1},
                      DayCase{"same_second", {13, 5, 9}, {13, 5, 9}, 0},
                      DayCase{"noon_clock_one_second", {12, 0, 0}, {0, 0, 1}, 0},
                      DayCase{"half_a_day_behind_stays", {12, 0, 1}, {0, 0, 1}, 0},
                      DayCase{"more_than_half_behind_moves", {12, 0, 2}, {0, 0, 1}, 1},
                      DayCase{"half_a_day_ahead_stays", {0, 0, 1}, {12, 0, 1}, 0},
                      DayCase{"more_than_half_ahead_moves", {0, 0, 1}, {12, 0, 2}, -1}),
    [](const ::testing::TestParamInfo<DayCase>& info) { return std::string(info.param.name); });

TEST(DayRule, MidnightCodeHasNoDay)
{
    FakeClock clock(utcMs(2026, 12, 19, 0, 0, 1));
    EXPECT_EQ(calcUnixTime(tc(0, 0, 0, 5)), 0);
}

// A plug-in on a host, reset as at the start of a capture.
struct Fixture {
    Fixture()
    {
        app();
        plugin.initializePlugin(host);
        plugin.handleAboutToStartRecording();
    }
    ~Fixture() { plugin.terminate(); }
    // A frame-0 code, decoded right after the last frame of the second
    // before it (at 25 fps), as in a signal.
    void second(const SMPTETimecode& code, DvTimeStamp local)
    {
        const int before = (code.hours * 3600 + code.mins * 60 + code.secs + 86399) % 86400;
        plugin.handleTimeCodeDecoded(tc(before / 3600, before / 60 % 60, before % 60, 24), local - 40);
        plugin.handleTimeCodeDecoded(code, local);
    }
    // The pairs handed over since the reset (the clearing pair left out).
    QList<QPair<DvTimeStamp, DvTimeStamp>> pairs() const
    {
        QList<QPair<DvTimeStamp, DvTimeStamp>> out;
        for (const auto& p : host.timeCodePairs())
            if (p.first != -1 || p.second != -1)
                out << p;
        return out;
    }
    QStringList log(int level = 0) const
    {
        QStringList out;
        for (const HostLogLine& l : host.logLines())
            if (level == 0 || l.level == level)
                out << l.text;
        return out;
    }
    KorHost host;
    LtcSync plugin;
};

TEST(Validation, VerifyStepWindows)
{
    Fixture f;
    const long t = 1797000000000;
    // Nothing processed yet: anything follows.
    EXPECT_TRUE(f.plugin.verifyTimeCode(0, 0, t, t + 999999));
    FakeClock clock(t);
    f.second(tc(13, 5, 9), t);
    const struct {
        long local;
        long code;
        bool ok;
    } rows[] = {
        {0, 1000, true},     {5000, 1000, true},  {5001, 1000, false}, {-1, 1000, false},
        {1000, 10000, true}, {1000, 10001, false}, {1000, 0, false},   {1000, 1, true},
        {1000, -86399000, true}, // across midnight: one second on
        {1000, -86400000, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(f.plugin.verifyTimeCode(t, t, t + r.local, t + r.code), r.ok) << r.local << " " << r.code;
}

TEST(Validation, SteadyCodesEveryFifthToTheHost)
{
    Fixture f;
    const DvTimeStamp start = utcMs(2026, 12, 19, 13, 5, 9);
    FakeClock clock(start);
    f.plugin.setSynchronizationSkipFactor(4);
    f.plugin.handleTimeCodeDecoded(tc(13, 5, 8, 24), start - 33);
    for (int i = 0; i < 12; ++i)
        for (int frame = 0; frame < 25; ++frame)
            f.plugin.handleTimeCodeDecoded(tc(13, 5, 9 + i, frame), start + 1000 * i + 40 * frame + 7);
    const auto pairs = f.pairs();
    ASSERT_EQ(pairs.size(), 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(pairs[k].first, start + 5000 * k + 7);
        EXPECT_EQ(pairs[k].second, start + 5000 * k);
    }
    EXPECT_TRUE(f.log(2).isEmpty());
    EXPECT_TRUE(f.log(3).isEmpty());
}

TEST(Validation, FramesOtherThanZeroReachNothing)
{
    Fixture f;
    FakeClock clock(utcMs(2026, 12, 19, 13, 5, 9));
    const int lines = f.host.logLines().size();
    for (int frame = 1; frame < 25; ++frame)
        f.plugin.handleTimeCodeDecoded(tc(13, 5, 9, frame), fakeNow());
    EXPECT_TRUE(f.pairs().isEmpty());
    EXPECT_EQ(f.host.logLines().size(), lines);
}

TEST(Validation, AcrossMidnightTheMidnightCodeIsRefused)
{
    Fixture f;
    FakeClock clock(utcMs(2026, 12, 19, 23, 59, 59));
    f.second(tc(23, 59, 59), fakeNow());
    clock.set(fakeNow() + 1000);
    f.second(tc(0, 0, 0), fakeNow());
    clock.set(fakeNow() + 1000);
    f.second(tc(0, 0, 1), fakeNow());
    const auto pairs = f.pairs();
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_EQ(pairs[0].second, utcMs(2026, 12, 19, 23, 59, 59));
    EXPECT_EQ(pairs[1].second, utcMs(2026, 12, 20, 0, 0, 1));
    EXPECT_TRUE(f.log(2).contains(QStringLiteral("Time Code: 00:00:00 (Skipping Unexpected Time Code)")));
}

TEST(Validation, MidnightCodeFirstAfterResetNeverReachesTheHost)
{
    Fixture f;
    FakeClock clock(utcMs(2026, 12, 19, 0, 0, 0));
    f.second(tc(0, 0, 0), fakeNow());
    EXPECT_TRUE(f.pairs().isEmpty());
    clock.set(fakeNow() + 1000);
    f.second(tc(0, 0, 1), fakeNow());
    clock.set(fakeNow() + 1000);
    f.second(tc(0, 0, 2), fakeNow());
    const auto pairs = f.pairs();
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_EQ(pairs[0].second, utcMs(2026, 12, 19, 0, 0, 1));
    EXPECT_EQ(pairs[1].second, utcMs(2026, 12, 19, 0, 0, 2));
}

TEST(Validation, RunOfAgreeingUnexpectedCodesIsATimeChange)
{
    Fixture f;
    const DvTimeStamp t0 = utcMs(2026, 12, 19, 10, 0, 0);
    FakeClock clock(t0);
    f.second(tc(10, 0, 0), t0);
    // The generator jumps to 14:00:00: the first unexpected code leaves the
    // run at 0, ten more agreeing ones make it 10.
    for (int i = 0; i < 11; ++i) {
        clock.set(t0 + 1000 * (i + 1));
        f.second(tc(14, 0, i), fakeNow());
        if (i < 10) {
            EXPECT_EQ(f.pairs().size(), 1) << i;
        }
    }
    EXPECT_EQ(f.log(2).count(QStringLiteral("Possible time change.")), 1);
    EXPECT_EQ(f.log(2).filter(QStringLiteral("Skipping Unexpected")).size(), 10);
    const auto pairs = f.pairs();
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_EQ(pairs[1].second, utcMs(2026, 12, 19, 14, 0, 10));
    // The accepted code is the new reference.
    clock.set(fakeNow() + 1000);
    f.second(tc(14, 0, 11), fakeNow());
    EXPECT_EQ(f.pairs().size(), 3);
}

TEST(Validation, DisagreeingCodeRestartsTheRun)
{
    Fixture f;
    const DvTimeStamp t0 = utcMs(2026, 12, 19, 10, 0, 0);
    FakeClock clock(t0);
    f.second(tc(10, 0, 0), t0);
    int second = 0;
    auto feed = [&](int h, int s) {
        clock.set(t0 + 1000 * ++second);
        f.second(tc(h, 0, s), fakeNow());
    };
    feed(14, 0);
    for (int i = 1; i <= 5; ++i)
        feed(14, i); // run 5
    feed(18, 0);     // disagrees: run 1
    for (int i = 1; i <= 8; ++i)
        feed(18, i); // run 9: not yet
    EXPECT_EQ(f.log(2).count(QStringLiteral("Possible time change.")), 0);
    feed(18, 9); // the 10th of this run
    EXPECT_EQ(f.log(2).count(QStringLiteral("Possible time change.")), 1);
    EXPECT_EQ(f.pairs().back().second, utcMs(2026, 12, 19, 18, 0, 9));
}

TEST(Validation, ReversePlayGivesNoFurtherPairs)
{
    Fixture f;
    const DvTimeStamp t0 = utcMs(2026, 12, 19, 10, 0, 30);
    FakeClock clock(t0);
    // Codes counting down, one a second: none follows the one before.
    for (int i = 0; i < 20; ++i)
        f.second(tc(10, 0, 30 - i), t0 + 1000 * i);
    ASSERT_EQ(f.pairs().size(), 1);
    EXPECT_EQ(f.pairs()[0].second, t0);
    EXPECT_EQ(f.log(2).count(QStringLiteral("Possible time change.")), 0);
    EXPECT_EQ(f.log(2).filter(QStringLiteral("Skipping Unexpected")).size(), 19);
}

TEST(Validation, ErrorRateWarningFromTwoPerCent)
{
    Fixture f;
    const DvTimeStamp t0 = utcMs(2026, 12, 19, 10, 0, 0);
    FakeClock clock(t0);
    const QString warning = QStringLiteral("Too many invalid time codes: 2.0000%. Please check the recording volume and restart.");
    // 49 good codes, then one out of its window: 1 in 50.
    for (int i = 0; i < 49; ++i)
        f.second(tc(10, 0, 0 + i % 60, 0), t0 + 1000 * i);
    EXPECT_TRUE(f.log(3).isEmpty());
    f.second(tc(11, 0, 0), t0 + 49000);
    EXPECT_EQ(f.log(3), QStringList{warning});
    // 1 in 51 is below.
    f.second(tc(10, 0, 49), t0 + 49500);
    EXPECT_EQ(f.log(3).size(), 1);
}

TEST(Validation, LoggingWithSynchronisationOff)
{
    Fixture f;
    const DvTimeStamp t0 = utcMs(2026, 12, 19, 10, 0, 0);
    FakeClock clock(t0);
    f.plugin.setSyncEnabled(false);
    f.plugin.setTimeCodeLoggingEnabled(true);
    for (int i = 0; i < 3; ++i)
        f.second(tc(10, 0, i), t0 + 1000 * i);
    EXPECT_TRUE(f.pairs().isEmpty());
    EXPECT_EQ(f.log(1).filter(QStringLiteral("Time Code:")),
              (QStringList{QStringLiteral("Time Code: 10:00:00 (Synchronization Skipped)"),
                           QStringLiteral("Time Code: 10:00:01 (Synchronization Skipped)"),
                           QStringLiteral("Time Code: 10:00:02 (Synchronization Skipped)")}));
    f.plugin.setSyncEnabled(true);
    f.second(tc(10, 0, 3), t0 + 3000);
    EXPECT_EQ(f.log(1).back(),
              QStringLiteral("Time Code: 10:00:03 (Synchronized. Time since epoch (ms): %1)").arg(t0 + 3000));
}

TEST(Validation, StatusSignalsOnlyWhileThePageIsShown)
{
    Fixture f;
    const DvTimeStamp t0 = utcMs(2026, 12, 19, 10, 0, 0);
    FakeClock clock(t0);
    int counts = 0, audio = 0, processed = 0, synced = 0;
    QObject::connect(&f.plugin, &LtcSync::timeCodeCountChanged, [&] { ++counts; });
    QObject::connect(&f.plugin, &LtcSync::audioProcessedUSecsChanged, [&] { ++audio; });
    QObject::connect(&f.plugin, &LtcSync::lastProcessedTimeCodeChanged, [&] { ++processed; });
    QObject::connect(&f.plugin, &LtcSync::lastSynchronizedTimeCodeChanged, [&] { ++synced; });
    f.second(tc(10, 0, 0), t0);
    f.plugin.handleTimeCodeDecoded(tc(10, 0, 0, 1), t0 + 40);
    EXPECT_EQ(counts, 0);
    EXPECT_EQ(audio, 0);
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(synced, 1);
    f.plugin.handleSettingsVisibilityChanged(nullptr, true);
    f.plugin.handleTimeCodeDecoded(tc(10, 0, 0, 2), t0 + 80);
    EXPECT_EQ(counts, 1);
    EXPECT_EQ(audio, 0); // no recorder: the processed audio stays 0
}

TEST(Validation, ResetClearsTheHostAndRecordsTheFirstUsageOnce)
{
    Fixture f;
    f.plugin.handleAboutToStartRecording();
    EXPECT_EQ(f.host.usageEvents(), QStringList{QStringLiteral("LTCSyncFirstTimecode")});
    const auto all = f.host.timeCodePairs();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0], qMakePair(DvTimeStamp(-1), DvTimeStamp(-1)));
    EXPECT_EQ(f.log(1).count(QStringLiteral("Resetting synchronization...")), 2);
}

TEST(Validation, NothingReachesAForgottenHost)
{
    Fixture f;
    f.plugin.terminate();
    const int pairs = f.host.timeCodePairs().size();
    const int lines = f.host.logLines().size();
    FakeClock clock(utcMs(2026, 12, 19, 10, 0, 0));
    f.second(tc(10, 0, 0), fakeNow());
    f.plugin.handleAboutToStartRecording();
    f.plugin.handleAudioRecorderStateChanged(QAudio::StoppedState);
    EXPECT_EQ(f.host.timeCodePairs().size(), pairs);
    EXPECT_EQ(f.host.logLines().size(), lines);
}

// LTC made by libltc's encoder, with seeded noise added at a signal-to-noise
// ratio, decoded as the recorder does (reads of 40 ms, each frame stamped by
// its samples) and handed to the plug-in: every pair the host receives is
// checked against the generated codes and the times of their last samples.
struct PipelineResult {
    int pairs = 0;
    int wrong = 0;       // a time-code time no generated frame-0 code has, or a local time off by more than 5 ms
    double worstMs = 0;  // the largest local-time error of a right pair
    int seconds = 0;     // generated frame-0 codes
    std::vector<int> codeSeconds; // of every pair, in order (seconds of the day)
};

void addNoise(ltctest::Signal& signal, double snrDb, unsigned seed)
{
    if (std::isinf(snrDb))
        return;
    double power = 0;
    for (unsigned char v : signal.samples)
        power += (double(v) - 128.0) * (double(v) - 128.0);
    power /= double(signal.samples.size());
    const double sigma = std::sqrt(power / std::pow(10.0, snrDb / 10.0));
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (unsigned char& v : signal.samples)
        v = static_cast<unsigned char>(std::clamp(std::lround(double(v) + noise(random)), 0L, 255L));
}

PipelineResult runPipeline(const ltctest::Signal& signal, DvTimeStamp day)
{
    Fixture f;
    // The clock on the generated codes' day.
    FakeClock clock(day + 12 * 3600 * 1000);
    const DvTimeStamp base = day + 10 * 3600 * 1000; // local time of the signal's start
    std::map<int64_t, double> truth;                 // time-code time -> local time of the frame's last sample
    PipelineResult result;
    for (std::size_t i = 0; i < signal.codes.size(); ++i) {
        const ltctest::Code& c = signal.codes[i];
        if (c.f != 0)
            continue;
        ++result.seconds;
        truth[day + (int64_t(c.h) * 3600 + c.m * 60 + c.s) * 1000] =
            double(base) + double(signal.frameEnds[i] - 1) * 1000.0 / ltctest::kRate;
    }
    LtcStreamDecoder decoder;
    const std::size_t chunk = 441;
    for (std::size_t at = 0; at < signal.samples.size(); at += chunk) {
        const std::size_t n = std::min(chunk, signal.samples.size() - at);
        const qint64 readTime = base + qint64(std::llround(double(at + n) * 1000.0 / ltctest::kRate));
        decoder.write(signal.samples.data() + at, qint64(n), readTime, [&](const LTCFrameExt& frame, qint64 local) {
            SMPTETimecode code;
            ltc_frame_to_time(&code, const_cast<LTCFrame*>(&frame.ltc), 1);
            f.plugin.handleTimeCodeDecoded(code, local);
        });
    }
    for (const auto& [local, code] : f.pairs()) {
        ++result.pairs;
        result.codeSeconds.push_back(int((code - day) / 1000));
        const auto it = truth.find(code);
        const double error = it == truth.end() ? std::numeric_limits<double>::infinity() : double(local) - it->second;
        if (std::fabs(error) > 5.0) {
            ++result.wrong;
            std::printf("wrong pair: %lld s into the day, local time %lld ms into the signal (%.1f ms off)\n",
                        static_cast<long long>((code - day) / 1000), static_cast<long long>(local - base), error);
        }
        else
            result.worstMs = std::max(result.worstMs, std::fabs(error));
    }
    return result;
}

TEST(Validation, NoisyTimeCodeNeverGivesAWrongPair)
{
    const DvTimeStamp day = utcMs(2026, 12, 19, 0, 0, 0);
    const double inf = std::numeric_limits<double>::infinity();
    // From 12 dB on, at least the right pairs the plug-in handed over of
    // this signal before codes were checked against the codes around them
    // (it then also handed over a wrong one at 24, 30 and 29.97 fps and
    // 12 dB, and at every rate at 10 dB).
    const struct {
        double fps, snr;
        int atLeast;
    } rows[] = {
        {24, inf, 59},   {24, 20, 59},   {24, 15, 59},   {24, 12, 53},   {24, 10, 0},   {24, 8, 0},
        {25, inf, 59},   {25, 20, 59},   {25, 15, 58},   {25, 12, 48},   {25, 10, 0},   {25, 8, 0},
        {30, inf, 59},   {30, 20, 59},   {30, 15, 59},   {30, 12, 43},   {30, 10, 0},   {30, 8, 0},
        {29.97, inf, 59}, {29.97, 20, 59}, {29.97, 15, 58}, {29.97, 12, 46}, {29.97, 10, 0}, {29.97, 8, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.fps) + " fps, " + std::to_string(row.snr) + " dB");
        ltctest::Signal signal;
        ltctest::appendLtc(signal, row.fps, int(std::lround(row.fps * 60)), ltctest::Code{10, 0, 0, 0});
        addNoise(signal, row.snr, 20261219u);
        const PipelineResult r = runPipeline(signal, day);
        std::printf("%5.2f fps, %4.0f dB: %d pairs of %d seconds, %d wrong, largest error %.1f ms\n", row.fps,
                    row.snr, r.pairs, r.seconds, r.wrong, r.worstMs);
        EXPECT_EQ(r.wrong, 0);
        EXPECT_GE(r.pairs, row.atLeast);
    }
}

TEST(Validation, PairsAroundGapsAndJumpsKeepTheirTimes)
{
    const DvTimeStamp day = utcMs(2026, 12, 19, 0, 0, 0);
    for (double fps : {24.0, 25.0, 30.0, 29.97}) {
        SCOPED_TRACE(fps);
        const int perSecond = int(std::lround(fps));
        ltctest::Signal signal;
        // 10 s, then a dropout of 1.5 s right after a second's first frame,
        // 10 s more from the time the code would have had, then a jump to
        // 14:00:00 for 15 s.
        ltctest::appendLtc(signal, fps, 10 * perSecond + 1, ltctest::Code{10, 0, 0, 0});
        ltctest::appendSilence(signal, ltctest::kRate * 3 / 2);
        const int resume = fps == 29.97 ? 2 : 0;
        ltctest::appendLtc(signal, fps, 10 * perSecond - resume, ltctest::Code{10, 0, 12, resume});
        ltctest::appendLtc(signal, fps, 15 * perSecond, ltctest::Code{14, 0, 0, 0});
        const PipelineResult r = runPipeline(signal, day);
        std::printf("%5.2f fps: %d pairs, %d wrong, largest error %.1f ms\n", fps, r.pairs, r.wrong, r.worstMs);
        EXPECT_EQ(r.wrong, 0);
        EXPECT_LE(r.worstMs, 3.0);
        // The second before the dropout is handed over, and the jump is
        // taken by the time-change rule.
        EXPECT_NE(std::find(r.codeSeconds.begin(), r.codeSeconds.end(), 10 * 3600 + 10), r.codeSeconds.end());
        EXPECT_NE(std::find_if(r.codeSeconds.begin(), r.codeSeconds.end(), [](int s) { return s >= 14 * 3600; }),
                  r.codeSeconds.end());
    }
}

} // namespace
