// Time-code text conversion: the two text forms, the reading of every field
// layout, rounding, and round trips over a whole day.

#include <davrel_timeconversion.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using davrel::timeStampFromTimeString;
using davrel::timeStampToTimeString;

namespace {

struct ToCase {
    long long time;
    int rate;
    const char* text;
};

TEST(TimeConversion, ToStringTable)
{
    const ToCase cases[] = {
        {45296789, 25, "12:34:56:19"},   // 789 ms x 25 / 1000 = 19.725
        {45296789, 0, "12:34:56.789"},
        {45296789, -5, "12:34:56.789"},
        {45296789, 100, "12:34:56:078"}, // three frame digits
        {45296789, 9, "12:34:56:7"},     // one frame digit
        {45296789, 1, "12:34:56:0"},
        {45296789, 1000, "12:34:56:0789"},
        {45296789, 999, "12:34:56:788"},
        {45296789, 10, "12:34:56:07"},
        {86401000, 0, "00:00:01.000"}, // the day is dropped
        {86401000, 60, "00:00:01:00"},
        {0, 0, "00:00:00.000"},
        {0, 60, "00:00:00:00"},
        {86399999, 0, "23:59:59.999"},
        {86399999, 60, "23:59:59:59"},
        {1777543200017LL, 60, "10:00:00:01"},
        {-1, 0, "00:00:00.-01"},
        {-3723004, 0, "-1:-2:-3.-04"},
        {-3723004, 25, "-1:-2:-3:-1"},
    };
    for (const ToCase& c : cases)
        EXPECT_EQ(timeStampToTimeString(DvTimeStamp(c.time), c.rate), c.text) << c.time << " @ " << c.rate;
}

struct FromCase {
    const char* text;
    int rate;
    long long time;
};

TEST(TimeConversion, FromStringTable)
{
    const FromCase cases[] = {
        {"01:02:03:04", 25, 3723160},
        {"01:02:03:04", 0, 3723000},
        {"01:02:03:04", -1, 3723000},
        {"12:34:56.789", 25, 45296789},
        {"34:56.789", 0, 2096789},
        {"56.789", 0, 56789},
        {"00:00:00:01", 16, 63}, // 62.5 rounded away from zero
        {"00:00:00:01", 3, 333},
        {"00:00:00:02", 3, 667},
        {"00:00:00.251", 0, 251},
        {"00:00:00.001", 0, 1},
        {"23:59:59.999", 0, 86399999},
        {" 12: 34: 56.5", 0, 45296500},
        {"12:34:56.789xyz", 0, 45296789},
        {"+1:+2:+3.5", 0, 3723500},
        {"-1:00:00.000", 0, -3600000},
        {"00:00:00:2147484", 1, 2147484000LL},     // frames x 1000 beyond 32 bits
        {"00:00:00:2147483647", 1000, 2147483647LL},
        {"00:00:00:-2147483648", 1, -2147483648000LL},
        {"1:2:3:4:5", 25, 0},
        {"", 0, 0},
        {"ab:cd", 0, 0},
        {"12:xx:00", 0, 0},
        {"abc", 0, 0},
        {"12:34", 0, 754000}, // minutes, seconds
        {"00:00:00:99999999999", 1, 0},                       // frame field beyond an int
        {"99999999999:00:00", 0, 0},
        {"inf", 0, 0},
        {"nan", 0, 0},
        {"00:00:00:", 25, 0},
        {"1e3", 0, 1000000},
    };
    for (const FromCase& c : cases)
        EXPECT_EQ(timeStampFromTimeString(c.text, c.rate), c.time) << '"' << c.text << "\" @ " << c.rate;
}

// Every "SS.mmm" of one minute reads back to the millisecond.
TEST(TimeConversion, EveryMillisecondOfAMinute)
{
    int wrong = 0;
    char text[32];
    for (int s = 0; s < 60; ++s)
        for (int ms = 0; ms < 1000; ++ms) {
            std::snprintf(text, sizeof text, "12:34:%02d.%03d", s, ms);
            if (timeStampFromTimeString(text, 0) != 45240000LL + s * 1000 + ms)
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

// The millisecond form reads back to the same time of day, every millisecond.
TEST(TimeConversion, RoundTripEveryMillisecondOfADay)
{
    long long wrong = 0;
    long long firstWrong = -1;
    for (long long t = 0; t < 86400000LL; ++t) {
        if (timeStampFromTimeString(timeStampToTimeString(DvTimeStamp(t), 0), 0) != t) {
            if (firstWrong < 0)
                firstWrong = t;
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "first at " << firstWrong;
}

// The frame form reads back to the start of the frame (frame x 1000 / rate,
// rounded half away from zero).
TEST(TimeConversion, RoundTripFramesGiveTheFrameStart)
{
    for (int rate : {1, 3, 16, 24, 25, 30, 50, 60, 100, 120, 240}) {
        long long wrong = 0;
        for (long long t = 0; t < 86400000LL; t += 997) {
            const long long ms = t % 1000;
            const long long frame = ms * rate / 1000;
            const long long expected = t - ms + (frame * 1000 * 2 + rate) / (2 * rate);
            if (timeStampFromTimeString(timeStampToTimeString(DvTimeStamp(t), rate), rate) != expected)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "rate " << rate;
    }
}

// An absolute time gives its time of day (UTC).
TEST(TimeConversion, AbsoluteTimesDropTheDate)
{
    const long long day = 86400000LL;
    for (long long days : {0LL, 1LL, 20573LL, 20574LL})
        EXPECT_EQ(timeStampFromTimeString(timeStampToTimeString(DvTimeStamp(days * day + 36000123), 0), 0), 36000123);
}

} // namespace
