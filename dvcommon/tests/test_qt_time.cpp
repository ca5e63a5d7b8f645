/*
 * Checks the conversions between millisecond time stamps and Qt's date and time classes, and the
 * functions that return the current time. Times of day are plain UTC arithmetic, while dates and
 * date-times are local, so most tests run once per zone and compare with the C library's
 * localtime_r. The zone and the replaceable clock are state of the whole process, so each test has
 * to put back what it changed.
 */
#include "dvqtime.h"

#include <dvtypes.h>
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// An existing TZ is overwritten, and tzset makes the C library read the new value before the next
// conversion.
void setZone(const char* zone)
{
    setenv("TZ", zone, 1);
    tzset();
}

DvTimeStamp fixedNow()
{
    return 86400000LL * 3 + 3723004; // 1970-01-04 01:02:03.004 UTC
}


class QtTimeInZone : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override { setZone(GetParam()); }
    // Runs even when an ASSERT ends the test early, so neither the fixed clock nor the zone leaks
    // into the next test.
    void TearDown() override
    {
        dvtypes_testSetClock(nullptr);
        setZone("UTC");
    }
};

// Local date-time of a stamp by the C library, as a reference.
QDateTime libcLocal(DvTimeStamp t)
{
    // Dividing and taking the remainder is right only for stamps from 0 up, which holds for the
    // stamps passed in here. tm_year counts from 1900 and tm_mon from 0.
    time_t seconds = static_cast<time_t>(t / 1000);
    struct tm parts;
    localtime_r(&seconds, &parts);
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(t % 1000)));
}

} // namespace

TEST_P(QtTimeInZone, TimeOfDayIsUtcArithmetic)
{
    // The whole day is dropped, leaving 3600000 + 2 * 60000 + 3 * 1000 + 4 = 3723004 ms, in
    // whichever zone the test runs.
    const QTime t = createQTime(86400000LL + 3723004);
    ASSERT_TRUE(t.isValid());
    EXPECT_EQ(t.hour(), 1);
    EXPECT_EQ(t.minute(), 2);
    EXPECT_EQ(t.second(), 3);
    EXPECT_EQ(t.msec(), 4);
    EXPECT_EQ(createTimeStamp(t), 3723004);
    EXPECT_TRUE(createQTime(-1).isNull());
    // An invalid QTime reports -1 for each part: -3600000 - 60000 - 1000 - 1 = -3661001. Valid
    // times cannot give a negative stamp.
    EXPECT_EQ(createTimeStamp(QTime()), -3661001);
    EXPECT_EQ(createQTime(86399999).toString(QStringLiteral("hh:mm:ss.zzz")), QStringLiteral("23:59:59.999"));
    EXPECT_EQ(createQTime(0).toString(QStringLiteral("hh:mm:ss.zzz")), QStringLiteral("00:00:00.000"));
}

TEST_P(QtTimeInZone, DateTimesAreLocal)
{
    // The neighbouring stamps one millisecond apart lie on both sides of a daylight-saving change
    // in Berlin or Santiago, where the local time jumps.
    const DvTimeStamp stamps[] = {0, 999, 86400000, 1711846799999LL, 1711846800000LL, 1729990799999LL,
                                  1729990800000LL, 1662868799999LL, 1662868800000LL, 1648954799999LL,
                                  1648954800000LL, 1798675199999LL, 4102444800123LL};
    for (DvTimeStamp t : stamps) {
        const QDateTime local = createQDateTime(t);
        const QDateTime expected = libcLocal(t);
        EXPECT_EQ(local.date(), expected.date()) << t;
        EXPECT_EQ(local.time(), expected.time()) << t;
        EXPECT_EQ(createQDate(t), expected.date()) << t;
        // In autumn a local hour occurs twice, so the date-time must carry enough to lead back to
        // the same stamp.
        EXPECT_EQ(createTimeStamp(local), t) << t;
    }
    // Round trips over a pseudo-random spread of stamps, including the
    // daylight-saving changes of the zones.
    uint64_t state = 88172645463325252ULL;
    for (int i = 0; i < 2000; ++i) {
        // An xorshift generator; its fixed start repeats the same stamps on each run. The start
        // must not be 0, as the state would then stay 0.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const DvTimeStamp t = static_cast<DvTimeStamp>(state % 4102444800000ULL);
        ASSERT_EQ(createTimeStamp(createQDateTime(t)), t) << t;
    }
}

TEST(QtTime, StartOfDayPerZone)
{
    struct Case
    {
        const char* zone;
        QDate day;
        DvTimeStamp start;
    } cases[] = {
        // Computed with Python's zoneinfo: the first valid local moment of the day.
        {"UTC", QDate(1970, 1, 2), 86400000LL},
        {"UTC", QDate(2024, 3, 31), 1711843200000LL},
        {"UTC", QDate(2022, 9, 11), 1662854400000LL},
        {"Europe/Berlin", QDate(1970, 1, 2), 82800000LL},
        {"Europe/Berlin", QDate(2024, 3, 31), 1711839600000LL},
        {"Europe/Berlin", QDate(2024, 10, 27), 1729980000000LL},
        {"Europe/Berlin", QDate(2026, 12, 19), 1797634800000LL},
        {"America/Santiago", QDate(1970, 1, 2), 97200000LL},
        {"America/Santiago", QDate(2022, 9, 11), 1662868800000LL}, // midnight does not exist: 01:00
        {"America/Santiago", QDate(2022, 4, 3), 1648958400000LL},
        {"America/Santiago", QDate(2026, 12, 19), 1797649200000LL},
    };
    for (const Case& c : cases) {
        // The zone changes with the row, so this test does not use the parametrised fixture.
        // Berlin's 31 March 2024 starts 3600000 ms before the UTC day: 1711843200000 becomes
        // 1711839600000.
        setZone(c.zone);
        EXPECT_EQ(createTimeStamp(c.day), c.start) << c.zone << " " << c.day.toString().toStdString();
    }
    setZone("UTC");
}

TEST_P(QtTimeInZone, NowFunctionsUseTheTypesLibraryClock)
{
    dvtypes_testSetClock(&fixedNow);
    EXPECT_EQ(dvqLogTime(), QStringLiteral("01:02:03.004"));
    EXPECT_EQ(dvqTimeNow(), QTime(1, 2, 3, 4));
    EXPECT_EQ(createTimeStamp(dvqDateTimeNow()), fixedNow());
    // The log time and time of day above are UTC, but the date is local: in Santiago 01:02 UTC on
    // 4 January 1970 is still 3 January.
    EXPECT_EQ(dvqDateNow(), libcLocal(fixedNow()).date());
    dvtypes_testSetClock(nullptr);
    const QRegularExpression form(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
    EXPECT_TRUE(form.match(dvqLogTime()).hasMatch()) << dvqLogTime().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Zones, QtTimeInZone, ::testing::Values("UTC", "Europe/Berlin", "America/Santiago"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "Europe/Berlin" becomes "Europe_Berlin".
                             std::string name = info.param;
                             for (char& ch : name)
                                 if (ch == '/')
                                     ch = '_';
                             return name;
                         });
