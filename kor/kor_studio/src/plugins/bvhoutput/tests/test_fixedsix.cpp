// The motion lines' number text against the C library's "%.6f" and
// std::to_chars with six decimals: exact ties (halves of a millionth, which
// binary fractions such as 1/128 hit), values a hair either side of a tie,
// subnormals, both signs, the edges of the integer path, and a million values
// of every magnitude.

#include "fixedsix.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

namespace {

std::string ours(double v)
{
    char buffer[bvhtext::kMaxFixedSixLength];
    return std::string(buffer, bvhtext::writeFixedSix(buffer, v));
}

std::string printfText(double v)
{
    char buffer[400];
    const int n = std::snprintf(buffer, sizeof buffer, "%.6f", v);
    return std::string(buffer, std::size_t(n));
}

std::string toCharsText(double v)
{
    char buffer[400];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6).ptr);
}

void expectSame(double v)
{
    const std::string text = ours(v);
    ASSERT_EQ(text, printfText(v)) << std::hexfloat << v;
    ASSERT_EQ(text, toCharsText(v)) << std::hexfloat << v;
}

} // namespace

TEST(FixedSix, EdgesAndTies)
{
    const double cases[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.5e-6,
                            -0.5e-6,
                            1.5e-6,
                            2.5e-6,
                            0.0000005,
                            0.0000015,
                            999999.9999995,
                            9.9999995,
                            1.0 / 128,
                            3.0 / 128,
                            5.0 / 256,
                            -7.0 / 1024,
                            123.0 + 1.0 / 128,
                            std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::epsilon(),
                            std::ldexp(1.0, 63) - 1024,
                            std::ldexp(1.0, 63),
                            std::ldexp(1.0, 64),
                            18446744073709.551,
                            18446744073709.552,
                            1e15,
                            1e300,
                            -1e308,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
    for (const double v : cases)
        expectSame(v);
    // Every tie k/2^n of a millionth's neighbourhood: k * 2^-n with n from 7
    // to 40, and the doubles just below and above each.
    for (int n = 7; n <= 40; ++n)
        for (int k = 1; k < 300; k += 2) {
            const double tie = std::ldexp(double(k), -n);
            for (const double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 1.0), -tie})
                expectSame(v);
        }
}

TEST(FixedSix, ValuesOfEveryMagnitude)
{
    std::mt19937_64 random(20261225);
    std::uniform_int_distribution<int> exponent(-40, 50);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<std::uint64_t> any;
    for (int i = 0; i < 1000000; ++i) {
        expectSame(std::ldexp(mantissa(random), exponent(random)));
        // Millionths printed by a writer: angles and centimetres near a
        // rounding boundary.
        expectSame((double(any(random) % 400000000) - 200000000.0 + 0.5) / 1e6);
    }
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t bits = any(random);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (!std::isnan(v))
            expectSame(v);
    }
}
