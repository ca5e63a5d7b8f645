/*
 * Tests a time stamp kept as whole seconds plus a double fraction. The constructor brings both
 * parts into a normal form, and the later tests for milliseconds, arithmetic, comparison and text
 * rely on that form: a fraction below one second in size, with the sign of the seconds when these
 * are not zero. Most expected values are exact because they are binary fractions such as 0.25;
 * sums of decimal fractions get a tolerance.
 */
#include "dvtime_private.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using davrel::HighPrecisionTimeStamp;

namespace {

std::string text(const HighPrecisionTimeStamp& t)
{
    char buffer[64];
    // The fill leaves no zero byte in the buffer, so the string ends correctly only if toString
    // writes its own terminator.
    memset(buffer, 'x', sizeof buffer);
    return t.toString(buffer);
}

} // namespace

TEST(HighPrecisionTimeStamp, ConstructionNormalises)
{
    // Each row gives the seconds and fraction passed in, then the parts expected back. Positive
    // seconds add the signed fraction: 3 and -0.25 are 2.75, so 2 and 0.75. Negative seconds take
    // the fraction as a size whatever its sign: -3 with 0.25 or -0.25 is -3.25. With zero seconds
    // the fraction alone sets the sign, so -2.5 becomes -2 and -0.5.
    struct Case { int64_t s; double f; int64_t es; double ef; } cases[] = {
        {3, 1.75, 4, 0.75},
        {3, -0.25, 2, 0.75},
        {-3, 0.25, -3, -0.25},
        {-3, -0.25, -3, -0.25},
        {0, -2.5, -2, -0.5},
        {0, 0.5, 0, 0.5},
        {5, 1e-17, 5, 1e-17},
        {5, -1e-17, 5, 0.0},     // opposite sign within DBL_EPSILON: dropped
        {-5, -1e-17, -5, -1e-17},
        {7, 3.0, 10, 0.0},
    };
    for (const Case& c : cases) {
        HighPrecisionTimeStamp t(c.s, c.f);
        EXPECT_EQ(t.seconds(), c.es) << c.s << " " << c.f;
        EXPECT_EQ(t.fraction(), c.ef) << c.s << " " << c.f;
    }
    HighPrecisionTimeStamp zero;
    EXPECT_EQ(zero.seconds(), 0);
    EXPECT_EQ(zero.fraction(), 0.0);
}

TEST(HighPrecisionTimeStamp, MillisecondsRoundTrip)
{
    // Milliseconds split towards zero: -1500 gives -1 and -0.5, not -2 and 0.5. Below one second,
    // as with -1, the seconds are 0 and only the fraction carries the sign.
    struct Case { DvTimeStamp ms; int64_t s; double f; } cases[] = {
        {-1500, -1, -0.5}, {1500, 1, 0.5}, {0, 0, 0.0}, {-1, 0, -0.001}, {999, 0, 0.999},
        {-999, 0, -0.999}, {1700000000123LL, 1700000000, 0.123}, {-1700000000123LL, -1700000000, -0.123},
    };
    for (const Case& c : cases) {
        HighPrecisionTimeStamp t(c.ms);
        EXPECT_EQ(t.seconds(), c.s) << c.ms;
        EXPECT_EQ(t.fraction(), c.f) << c.ms;
        EXPECT_EQ(static_cast<DvTimeStamp>(t), c.ms) << c.ms;
    }
    // The sweep crosses zero and several whole seconds on both sides, so a conversion that
    // truncated an inexact fraction such as 0.999 would show up.
    for (DvTimeStamp ms = -5000; ms <= 5000; ++ms)
        ASSERT_EQ(static_cast<DvTimeStamp>(HighPrecisionTimeStamp(ms)), ms);
    // Half a millisecond rounds away from zero.
    EXPECT_EQ(static_cast<DvTimeStamp>(HighPrecisionTimeStamp(2, 0.0125)), 2013);
    // -2.0125 seconds are -2012.5 milliseconds, which must become -2013 and not -2012.
    EXPECT_EQ(static_cast<DvTimeStamp>(HighPrecisionTimeStamp(-2, -0.0125)), -2013);
    EXPECT_EQ(static_cast<double>(HighPrecisionTimeStamp(-5, 0.25)), -5.25);
}

TEST(HighPrecisionTimeStamp, Arithmetic)
{
    // 0.6 + 0.7 is 1.3, so one whole second has to move out of the fraction.
    HighPrecisionTimeStamp sum = HighPrecisionTimeStamp(0, 0.6) + HighPrecisionTimeStamp(0, 0.7);
    EXPECT_EQ(sum.seconds(), 1);
    EXPECT_NEAR(sum.fraction(), 0.3, 1e-15);
    HighPrecisionTimeStamp difference = HighPrecisionTimeStamp(1, 0.2) - HighPrecisionTimeStamp(0, 0.5);
    EXPECT_EQ(difference.seconds(), 0);
    EXPECT_NEAR(difference.fraction(), 0.7, 1e-15);
    // The product is that of the full values, 2.5 * 3.5 = 8.75, not of the parts taken separately.
    HighPrecisionTimeStamp product = HighPrecisionTimeStamp(2, 0.5) * HighPrecisionTimeStamp(3, 0.5);
    EXPECT_EQ(product.seconds(), 8);
    EXPECT_EQ(product.fraction(), 0.75);

    HighPrecisionTimeStamp a(10, 0.25);
    HighPrecisionTimeStamp b = a + 2.5;
    EXPECT_EQ(b.seconds(), 12);
    EXPECT_EQ(b.fraction(), 0.75);
    EXPECT_EQ(a.seconds(), 10); // unchanged
    // 10.25 - 10.5 is -0.25: the seconds reach 0 and the sign moves to the fraction.
    HighPrecisionTimeStamp c = a - 10.5;
    EXPECT_EQ(c.seconds(), 0);
    EXPECT_EQ(c.fraction(), -0.25);
    HighPrecisionTimeStamp r = (a += 1.0);
    EXPECT_EQ(a.seconds(), 11);
    EXPECT_EQ(r.seconds(), 11);
    a -= 11.5;
    EXPECT_EQ(a.seconds(), 0);
    EXPECT_EQ(a.fraction(), -0.25);
    // Starting from -0.25, adding 3.5 gives 3.25, so the sum crosses zero and both parts change
    // sign together.
    a += HighPrecisionTimeStamp(3, 0.5);
    EXPECT_EQ(a.seconds(), 3);
    EXPECT_EQ(a.fraction(), 0.25);
    a -= HighPrecisionTimeStamp(4, 0.0);
    EXPECT_EQ(a.seconds(), 0);
    EXPECT_EQ(a.fraction(), -0.75);
    HighPrecisionTimeStamp m(2, 0.0);
    HighPrecisionTimeStamp mr = (m *= HighPrecisionTimeStamp(3, 0.25));
    EXPECT_EQ(m.seconds(), 6);
    EXPECT_EQ(m.fraction(), 0.5);
    EXPECT_EQ(mr.seconds(), 6);

    // Small steps added to a large time keep their precision.
    HighPrecisionTimeStamp big(4000000000LL, 0.0);
    for (int i = 0; i < 1000; ++i)
        big += 1e-6;
    EXPECT_EQ(big.seconds(), 4000000000LL);
    // Near 4e9 a single double has steps of about 4.8e-7, so this tolerance holds only if the
    // small steps add up in the fraction, apart from the seconds.
    EXPECT_NEAR(big.fraction(), 1e-3, 1e-15);
}

TEST(HighPrecisionTimeStamp, Comparisons)
{
    // As one double, 5 + 1e-17 would equal 5; a and b differ only if the fractions are compared on
    // their own.
    HighPrecisionTimeStamp a(5, 0.0), b(5, 1e-17), c(4, 0.9), d(-1, -0.5);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == HighPrecisionTimeStamp(5, 0.0));
    EXPECT_TRUE(c < a);
    EXPECT_TRUE(d < c);
    EXPECT_FALSE(a < a);
    EXPECT_FALSE(a > a);
    HighPrecisionTimeStamp nan(1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan == nan);
    EXPECT_EQ(d.abs().seconds(), 1);
    EXPECT_EQ(d.abs().fraction(), 0.5);
}

TEST(HighPrecisionTimeStamp, NonFiniteFractionsStayDefined)
{
    // Converting infinity or NaN to an integer is undefined in C++, so nothing may be carried from
    // such a fraction and the seconds stay 3.
    HighPrecisionTimeStamp inf(3, std::numeric_limits<double>::infinity());
    EXPECT_EQ(inf.seconds(), 3);
    HighPrecisionTimeStamp nan(3, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(nan.seconds(), 3);
    (void)static_cast<DvTimeStamp>(nan);
    (void)static_cast<DvTimeStamp>(inf);
    // Finite, but far beyond the int64_t range; the test only requires that construction
    // completes.
    HighPrecisionTimeStamp huge(0, 1e300);
    (void)huge;
}

TEST(HighPrecisionTimeStamp, Text)
{
    // Text has 15 decimals, and the sign must survive when the seconds are 0, as in -0.5. In the
    // last row the magnitude of INT64_MIN does not fit int64_t, so plain negation before printing
    // would overflow.
    struct Case { HighPrecisionTimeStamp t; const char* text; } cases[] = {
        {HighPrecisionTimeStamp(0, 0.0), "0.000000000000000"},
        {HighPrecisionTimeStamp(5, 0.25), "5.250000000000000"},
        {HighPrecisionTimeStamp(-5, -0.25), "-5.250000000000000"},
        {HighPrecisionTimeStamp(0, -0.5), "-0.500000000000000"},
        {HighPrecisionTimeStamp(-5, 0.0), "-5.000000000000000"},
        {HighPrecisionTimeStamp(1700000000, 0.123), "1700000000.123000000000000"},
        // A fraction that rounds to a whole second carries into the seconds.
        {HighPrecisionTimeStamp(5, 0.9999999999999999), "6.000000000000000"},
        {HighPrecisionTimeStamp(0, 0.9999999999999999), "1.000000000000000"},
        {HighPrecisionTimeStamp(-5, -0.9999999999999999), "-6.000000000000000"},
        {HighPrecisionTimeStamp(0, -0.9999999999999999), "-1.000000000000000"},
        {HighPrecisionTimeStamp(0, 0.9999999999999994), "0.999999999999999"},
        {HighPrecisionTimeStamp(INT64_MIN, 0.0), "-9223372036854775808.000000000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(c.t), c.text);

    // The typed null pointers here and below choose between the narrow and wide overloads; both
    // must hand the null back without writing.
    char* null = nullptr;
    EXPECT_EQ(HighPrecisionTimeStamp(1, 0.5).toString(null), nullptr);
    wchar_t wide[64];
    EXPECT_EQ(HighPrecisionTimeStamp(-5, -0.25).toString(wide), wide);
    EXPECT_EQ(std::wstring(wide), L"-5.250000000000000");
    wchar_t* nullWide = nullptr;
    EXPECT_EQ(HighPrecisionTimeStamp(1, 0.5).toString(nullWide), nullptr);
}
