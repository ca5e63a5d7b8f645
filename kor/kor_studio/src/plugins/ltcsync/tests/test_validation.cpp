// Validation of decoded time codes and the hand-over to the host: the day
// rule around midnight, the step windows, the rhythm of synchronised and
// logged codes, runs of unexpected codes, the error-rate warning and the
// status signals; checked on the host's recorded pairs and log lines.

#include "ltcsync.h"
#include "ltctesthost.h"

#include <korhost.h>

#include <gtest/gtest.h>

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
    f.plugin.handleTimeCodeDecoded(tc(13, 5, 9), t);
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
    f.plugin.handleTimeCodeDecoded(tc(23, 59, 59), fakeNow());
    clock.set(fakeNow() + 1000);
    f.plugin.handleTimeCodeDecoded(tc(0, 0, 0), fakeNow());
    clock.set(fakeNow() + 1000);
    f.plugin.handleTimeCodeDecoded(tc(0, 0, 1), fakeNow());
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
    f.plugin.handleTimeCodeDecoded(tc(0, 0, 0), fakeNow());
    EXPECT_TRUE(f.pairs().isEmpty());
    clock.set(fakeNow() + 1000);
    f.plugin.handleTimeCodeDecoded(tc(0, 0, 1), fakeNow());
    clock.set(fakeNow() + 1000);
    f.plugin.handleTimeCodeDecoded(tc(0, 0, 2), fakeNow());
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
    f.plugin.handleTimeCodeDecoded(tc(10, 0, 0), t0);
    // The generator jumps to 14:00:00: the first unexpected code leaves the
    // run at 0, ten more agreeing ones make it 10.
    for (int i = 0; i < 11; ++i) {
        clock.set(t0 + 1000 * (i + 1));
        f.plugin.handleTimeCodeDecoded(tc(14, 0, i), fakeNow());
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
    f.plugin.handleTimeCodeDecoded(tc(14, 0, 11), fakeNow());
    EXPECT_EQ(f.pairs().size(), 3);
}

TEST(Validation, DisagreeingCodeRestartsTheRun)
{
    Fixture f;
    const DvTimeStamp t0 = utcMs(2026, 12, 19, 10, 0, 0);
    FakeClock clock(t0);
    f.plugin.handleTimeCodeDecoded(tc(10, 0, 0), t0);
    int second = 0;
    auto feed = [&](int h, int s) {
        clock.set(t0 + 1000 * ++second);
        f.plugin.handleTimeCodeDecoded(tc(h, 0, s), fakeNow());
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
        f.plugin.handleTimeCodeDecoded(tc(10, 0, 30 - i), t0 + 1000 * i);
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
        f.plugin.handleTimeCodeDecoded(tc(10, 0, 0 + i % 60, 0), t0 + 1000 * i);
    EXPECT_TRUE(f.log(3).isEmpty());
    f.plugin.handleTimeCodeDecoded(tc(11, 0, 0), t0 + 49000);
    EXPECT_EQ(f.log(3), QStringList{warning});
    // 1 in 51 is below.
    f.plugin.handleTimeCodeDecoded(tc(10, 0, 49), t0 + 49500);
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
        f.plugin.handleTimeCodeDecoded(tc(10, 0, i), t0 + 1000 * i);
    EXPECT_TRUE(f.pairs().isEmpty());
    EXPECT_EQ(f.log(1).filter(QStringLiteral("Time Code:")),
              (QStringList{QStringLiteral("Time Code: 10:00:00 (Synchronization Skipped)"),
                           QStringLiteral("Time Code: 10:00:01 (Synchronization Skipped)"),
                           QStringLiteral("Time Code: 10:00:02 (Synchronization Skipped)")}));
    f.plugin.setSyncEnabled(true);
    f.plugin.handleTimeCodeDecoded(tc(10, 0, 3), t0 + 3000);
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
    f.plugin.handleTimeCodeDecoded(tc(10, 0, 0), t0);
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
    f.plugin.handleTimeCodeDecoded(tc(10, 0, 0), fakeNow());
    f.plugin.handleAboutToStartRecording();
    f.plugin.handleAudioRecorderStateChanged(QAudio::StoppedState);
    EXPECT_EQ(f.host.timeCodePairs().size(), pairs);
    EXPECT_EQ(f.host.logLines().size(), lines);
}

} // namespace
