// Floating-point comparisons, ulp distances and the small helpers.

#include "davrel_math_base.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using namespace davrel;

const double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Copying the bytes with memcpy reinterprets the pattern without breaking the aliasing rules. The
// tables need it for values no literal can name, such as NaNs that differ only in their payload.
double fromBits(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

TEST(MathBaseCompare, FuzzyRelative)
{
    struct Case {
        double a, b;
        bool expected;
    };
    const Case cases[] = {
        {1.0, 1.0, true},
        {0.0, -0.0, true},
        {0.0, 0.0, true},
        {1.0, 1.0 + std::ldexp(1.0, -52), false},  // 1e-16 lies below the spacing of doubles
        {1.0, std::nextafter(1.0, 0.0), false},
        {1e300, 1e300, true},
        {-2.5, -2.5, true},
        {2.5, -2.5, false},
        {DBL_MAX, -DBL_MAX, false},  // |a - b| overflows
        {DBL_MIN, DBL_MIN, true},
        {5e-324, 0.0, false},
        {kInf, kInf, false},  // inf - inf is NaN
        {-kInf, -kInf, false},
        {kInf, -kInf, false},
        {kInf, 1.0, false},  // an infinity equals no finite value
        {1.0, -kInf, false},
        {kInf, DBL_MAX, false},
        {kNan, kNan, false},
        {kNan, 1.0, false},
        {1.0, kNan, false},
    };
    // Both argument orders must agree, so the scale of the comparison may not depend on which
    // value comes first. The third call ties the two-argument form to a relative tolerance of
    // 1e-16. That limit is tight: the lower neighbour of 1.0 differs by about 1.1e-16, so a
    // default of 2e-16 would already accept it.
    for (const Case& c : cases) {
        EXPECT_EQ(fuzzyIsEqual(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(fuzzyIsEqual(c.b, c.a), c.expected) << c.b << " vs " << c.a;
        EXPECT_EQ(fuzzyCompareRelative(c.a, c.b, 1e-16), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(MathBaseCompare, FuzzyWithTolerance)
{
    // The computed difference 0.10000000000000009 exceeds 0.1.
    EXPECT_FALSE(fuzzyIsEqual(1.0, 1.1, 0.1));
    EXPECT_TRUE(fuzzyIsEqual(1.0, 1.1, 0.10000000000000009));
    EXPECT_TRUE(fuzzyIsEqual(1.0, 1.25, 0.25));  // <=, not <
    EXPECT_TRUE(fuzzyIsEqual(-1.0, 1.0, 2.0));
    EXPECT_TRUE(fuzzyIsEqual(3.0, 3.0, 0.0));
    // With tolerance 0 only a difference of exactly 0 passes, so even the next double is refused.
    EXPECT_FALSE(fuzzyIsEqual(3.0, std::nextafter(3.0, 4.0), 0.0));
    EXPECT_FALSE(fuzzyIsEqual(kInf, kInf, 1.0));
    // The difference inf - inf is NaN and NaN <= inf is false, so an infinite tolerance does not
    // help either.
    EXPECT_FALSE(fuzzyIsEqual(kInf, kInf, kInf));
    EXPECT_FALSE(fuzzyIsEqual(kNan, kNan, kInf));
    EXPECT_FALSE(fuzzyIsEqual(kNan, 0.0, 1.0));
    EXPECT_FALSE(fuzzyIsEqual(kInf, 1.0, 1e300));
    EXPECT_FALSE(fuzzyIsEqual(1.0, 2.0, kNan));

    EXPECT_TRUE(fuzzyCompareRelative(100.0, 101.0, 0.01));   // 1 <= 101 * 0.01
    EXPECT_FALSE(fuzzyCompareRelative(100.0, 102.0, 0.01));  // 2 > 1.02
    // The scale has to come from magnitudes: the larger signed value, -100, would give the bound
    // -1 and refuse the pair, while |-101| * 0.01 = 1.01 admits the difference of 1.
    EXPECT_TRUE(fuzzyCompareRelative(-100.0, -101.0, 0.01));
    EXPECT_TRUE(fuzzyCompareRelative(0.0, -0.0, 0.0));
    // The difference 2 meets the bound 1 * 2 exactly, so a relative tolerance of 2 accepts even
    // opposite values.
    EXPECT_TRUE(fuzzyCompareRelative(1.0, -1.0, 2.0));
    // The bare formula would compare inf <= inf * 0.5, which is true, so this result depends on
    // infinities being refused separately.
    EXPECT_FALSE(fuzzyCompareRelative(kInf, 1.0, 0.5));
    EXPECT_FALSE(fuzzyCompareRelative(kInf, kInf, 0.5));
    EXPECT_FALSE(fuzzyCompareRelative(kNan, 1.0, 0.5));
}

TEST(MathBaseCompare, UlpDiffTable)
{
    struct Case {
        double a, b;
        std::int64_t expected;
    };
    // Two routes end at this value. A difference of exactly -2^63 has no positive counterpart in
    // 64 bits and is reported as the maximum, while -2^63 + 1 simply negates to it.
    const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const double one = 1.0;
    // 0.0 and -0.0 must give 0 although their patterns lie 2^63 apart, so equality of the values
    // has to win over the bits. Opposite signs do not always give the maximum: for 2.0 and -1.0
    // the true distance 2^63 + 2^52 wraps to -(2^63 - 2^52), whose magnitude is the expected
    // 0x7ff0000000000000.
    const Case cases[] = {
        {1.0, 1.0, 0},
        {0.0, -0.0, 0},
        {-0.0, 0.0, 0},
        {one, std::nextafter(one, 2.0), 1},
        {std::nextafter(one, 2.0), one, 1},
        {one, std::nextafter(one, 0.0), 1},
        {1.0, 2.0, std::int64_t(1) << 52},  // one binade
        {-1.0, -2.0, std::int64_t(1) << 52},
        {0.0, 5e-324, 1},
        {5e-324, 0.0, 1},
        {-5e-324, -0.0, 1},
        {DBL_MAX, kInf, 1},
        {-DBL_MAX, -kInf, 1},
        {kInf, fromBits(0x7ff0000000000001ULL), 1},  // a NaN is compared through its bits
        // Opposite signs: the bit patterns as signed integers differ by 2^63
        // or more; the wrap-around cases.
        {1.0, -1.0, kMax},                               // difference exactly -2^63
        {-1.0, 1.0, kMax},
        {5e-324, -0.0, kMax},                            // 1 - (-2^63) wraps to -2^63 + 1
        {-0.0, 5e-324, kMax},
        {fromBits(0x3ff0000000000001ULL), -1.0, kMax},  // wraps to -2^63 + 1
        {2.0, -1.0, 0x7ff0000000000000LL},  // 0xbff0... - 0x4000...
    };
    for (const Case& c : cases)
        EXPECT_EQ(ulpDiff(c.a, c.b), c.expected) << c.a << " vs " << c.b;

    // Never negative, whatever the bits.
    const std::uint64_t patterns[] = {0, 1, 0x7fffffffffffffffULL, 0x8000000000000000ULL,
                                      0x8000000000000001ULL, 0xffffffffffffffffULL,
                                      0x3ff0000000000000ULL, 0xbff0000000000000ULL,
                                      0x7ff8000000000000ULL, 0xfff8000000000000ULL};
    // The pairs include 0x3ff0... with 0xbff0..., whose difference is -2^63; negating that in 64
    // bits cannot give a positive number, so a plain absolute value would not pass here.
    for (std::uint64_t pa : patterns)
        for (std::uint64_t pb : patterns)
            EXPECT_GE(ulpDiff(fromBits(pa), fromBits(pb)), 0) << std::hex << pa << " " << pb;
}

TEST(MathBaseCompare, UlpCompareTable)
{
    const double one = 1.0;
    // Two steps above 1.0, hence refused with a tolerance of 1 and accepted with 2.
    const double up2 = std::nextafter(std::nextafter(one, 2.0), 2.0);
    EXPECT_TRUE(ulpCompare(one, one, 0));
    EXPECT_FALSE(ulpCompare(one, std::nextafter(one, 2.0), 0));
    EXPECT_TRUE(ulpCompare(one, std::nextafter(one, 2.0), 1));
    EXPECT_FALSE(ulpCompare(one, up2, 1));
    EXPECT_TRUE(ulpCompare(up2, one, 2));
    EXPECT_TRUE(ulpCompare(0.0, -0.0, 0));
    EXPECT_TRUE(ulpCompare(kInf, kInf, 0));    // equal values
    EXPECT_TRUE(ulpCompare(-kInf, -kInf, 0));
    EXPECT_FALSE(ulpCompare(kInf, -kInf, 1000));
    EXPECT_TRUE(ulpCompare(DBL_MAX, kInf, 1));  // neighbours in the bit patterns
    // Two NaNs compare equal only when their bits are identical.
    const double nanA = fromBits(0x7ff8000000000000ULL);
    const double nanB = fromBits(0x7ff8000000000001ULL);
    EXPECT_TRUE(ulpCompare(nanA, nanA, 0));
    EXPECT_FALSE(ulpCompare(nanA, nanB, 0));
    // The payloads differ by one, so a tolerance of 1 joins two different NaNs: NaN gets no
    // special refusal here, unlike in the fuzzy comparisons.
    EXPECT_TRUE(ulpCompare(nanA, nanB, 1));
    EXPECT_FALSE(ulpCompare(nanA, 1.0, 1000));
    // Opposite signs are far apart, except under the largest tolerances.
    EXPECT_FALSE(ulpCompare(1e-300, -1e-300, 1000000));
    EXPECT_TRUE(ulpCompare(1.0, -1.0, std::numeric_limits<DvSize>::max()));
    // The distance between 1.0 and -1.0 is reported as 2^63 - 1, so this is the smallest tolerance
    // that accepts them; the next line is one short.
    EXPECT_TRUE(ulpCompare(1.0, -1.0, DvSize(0x7fffffffffffffffULL)));
    EXPECT_FALSE(ulpCompare(1.0, -1.0, DvSize(0x7ffffffffffffffeULL)));
}

TEST(MathBaseSmall, SqInterpolateXlog2)
{
    EXPECT_EQ(sq(3.0), 9.0);
    EXPECT_EQ(sq(-1.5), 2.25);
    // The first argument is the weight of the second, and the third gets the remainder: 0.75 * 4 +
    // 0.25 * 8 = 5. Weight 0 therefore returns the third argument, not the second.
    EXPECT_EQ(interpolate(0.25, 8.0, 4.0), 0.75 * 4.0 + 0.25 * 8.0);
    EXPECT_EQ(interpolate(0.0, 8.0, 4.0), 4.0);
    EXPECT_EQ(interpolate(1.0, 8.0, 4.0), 8.0);
    // Compared exactly, so the two-product form matters: rewriting it as b + t * (a - b) is equal
    // on paper but may round differently.
    EXPECT_EQ(interpolate(0.1, 1.0, 3.0), (1.0 - 0.1) * 3.0 + 0.1 * 1.0);
    // One step below 3, compared exactly. An implementation that returns 3 for 8.0 would fail
    // here, so callers cannot count on whole results for powers of two.
    EXPECT_EQ(xlog2(8.0), 2.9999999999999996);
    EXPECT_EQ(xlog2(1.0), 0.0);
    EXPECT_EQ(xlog2(0.0), -kInf);
    EXPECT_TRUE(std::isnan(xlog2(-1.0)));
}

} // namespace
