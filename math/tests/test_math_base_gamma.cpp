// Gamma, digamma and trigamma against published and high-precision values
// and against Boost.Math.

#include "davrel_math_base.h"

#include <boost/math/special_functions/digamma.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/trigamma.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct Value {
    double x;
    double expected;  // 50-digit evaluation, rounded
};

// The negative arguments lie between the poles, where the sign of Gamma alternates from one
// interval to the next. At whole numbers Gamma(n) is (n - 1)!, so 5.0 gives 24. The last entry is
// close to the end of the double range, which Gamma leaves a little above 171.6.
const Value kGamma[] = {
    {-7.3, 0.000418387873013548},
    {-2.5, -0.9453087204829419},
    {-0.5, -3.544907701811032},
    {-0.1, -10.686287021193193},
    {0.1, 9.51350769866873},
    {0.5, 1.772453850905516},
    {1.0, 1.0},
    {1.5, 0.886226925452758},
    {2.5, 1.329340388179137},
    {3.0, 2.0},
    {5.0, 24.0},
    {7.25, 1155.3810139199898},
    {10.1, 454760.7514415856},
    {20.0, 1.21645100408832e+17},
    {50.0, 6.082818640342675e+62},
    {100.5, 9.320963104082716e+156},
    {170.5, 5.56209241456e+305},
};

// Near zero the function behaves like -1/x - 0.5772, which explains the first entry. Next to the
// root the expected value is almost 0, so a purely relative error bound would be useless there.
const Value kDigamma[] = {
    {1e-06, -1000000.5772140201},
    {0.01, -100.56088545786868},
    {0.1, -10.423754940411076},
    {0.5, -1.9635100260214235},
    {1.0, -0.5772156649015329},
    {1.4616321449683622, -9.241265521729427e-17},  // next to the positive root
    {2.0, 0.42278433509846713},
    {3.0, 0.9227843350984671},
    {5.5, 1.6110931485817512},
    {8.9, 2.1288207660445835},
    {9.0, 2.14064147795561},
    {10.9, 2.3421904176164823},
    {11.0, 2.351752589066721},
    {25.0, 3.198742512851974},
    {1000.0, 6.907255195648812},
    {1e8, 18.420680738952367},
};

// Uses the same arguments as the digamma table. Near zero the values follow 1/x^2, so 1e-06 gives
// about 1e12; for large x they follow 1/x + 1/(2 x^2), so 1e8 gives 1.000000005e-08.
const Value kTrigamma[] = {
    {1e-06, 1000000000001.645},
    {0.01, 10001.621213528313},
    {0.1, 101.43329915079275},
    {0.5, 4.934802200544679},
    {1.0, 1.6449340668482264},
    {1.4616321449683622, 0.9676722454476212},
    {2.0, 0.6449340668482264},
    {3.0, 0.39493406684822646},
    {5.5, 0.19934238698962767},
    {8.9, 0.11890771023118978},
    {9.0, 0.11751201469403143},
    {10.9, 0.09608000112266979},
    {11.0, 0.09516633568168574},
    {25.0, 0.04081066325722558},
    {1000.0, 0.0010005001666666333},
    {1e8, 1.000000005e-08},
};

TEST(MathBaseGamma, PublishedValues)
{
    EXPECT_NEAR(davrel::gamma(5.0), 24.0, 24.0 * 2e-15);
    // The result is 3.2e-14 below 24, inside the tolerance of 4.8e-14 above. This exact check also
    // fails when a change to the sum or its order of operations moves only the last digits.
    EXPECT_EQ(davrel::gamma(5.0), 23.999999999999968);  // the Lanczos sum's own rounding
    EXPECT_EQ(davrel::gamma(0.5), 1.7724538509055159);  // sqrt(pi)
    EXPECT_NEAR(davrel::gamma(-0.5), -3.5449077018110318, 3.6e-14);
    EXPECT_NEAR(davrel::gamma(-2.5), -0.9453087204829417, 1e-14);
    EXPECT_NEAR(davrel::gamma(-7.3), 0.000418387873013548, 0.000418387873013548 * 1e-13);
    EXPECT_NEAR(davrel::digamma(1.0), -0.5772156649015329, 1e-15);
    EXPECT_NEAR(davrel::digamma(2.0), 0.42278433509846713, 1e-15);
    EXPECT_NEAR(davrel::trigamma(1.0), 1.6449340668482264, 1.6e-14);
}

TEST(MathBaseGamma, HighPrecisionTables)
{
    // The inner fabs is needed because Gamma is negative at some arguments, where the logarithm
    // would be NaN and the check would fail. The outer one keeps results below 1 from shrinking
    // the tolerance. At 170.5 the logarithm is about 704, so the tolerance grows from 1e-13 to
    // about 3.8e-13.
    for (const Value& v : kGamma) {
        // For large x the rounding of the exponent (about ln Gamma(x)) dominates.
        const double tolerance = 1e-13 + 4e-16 * std::fabs(std::log(std::fabs(v.expected)));
        EXPECT_LE(std::fabs(davrel::gamma(v.x) - v.expected), tolerance * std::fabs(v.expected))
            << "gamma(" << v.x << ") = " << davrel::gamma(v.x);
    }
    // The absolute 1e-15 carries the entry next to the root, where the relative part is only about
    // 2e-31.
    for (const Value& v : kDigamma)
        EXPECT_LE(std::fabs(davrel::digamma(v.x) - v.expected), 2e-15 * std::fabs(v.expected) + 1e-15)
            << "digamma(" << v.x << ") = " << davrel::digamma(v.x);
    // The asymptotic series stops at 1/x^13: its truncation, about 7 / (6 x^15),
    // is 6e-15 at x = 9, 4.9e-14 relative there.
    for (const Value& v : kTrigamma)
        EXPECT_LE(std::fabs(davrel::trigamma(v.x) - v.expected), 5e-14 * std::fabs(v.expected))
            << "trigamma(" << v.x << ") = " << davrel::trigamma(v.x);
}

TEST(MathBaseGamma, GridAgainstBoost)
{
    for (int i = 1; i <= 800; ++i) {
        // The offset 0.01 keeps the grid off whole and half numbers, where errors could happen to
        // cancel.
        const double x = i * 0.0625 + 0.01;  // 0.0725 .. 50.01
        const double g = boost::math::tgamma(x);
        EXPECT_LE(std::fabs(davrel::gamma(x) - g), 1e-13 * std::fabs(g)) << "gamma " << x;
        const double d = boost::math::digamma(x);
        EXPECT_LE(std::fabs(davrel::digamma(x) - d), 4e-15 * std::fabs(d) + 2e-15) << "digamma " << x;
        const double t = boost::math::trigamma(x);
        EXPECT_LE(std::fabs(davrel::trigamma(x) - t), 5e-14 * t) << "trigamma " << x;
    }
    // Negative arguments away from the poles go through the reflection.
    for (int i = 1; i <= 200; ++i) {
        // Runs from -0.037 down to -9.987 and never comes closer to a pole than 0.013. Near a pole
        // Gamma varies like the inverse of the distance, so at -9.987 a rounding of 1.8e-15 in the
        // argument already shifts the result by about 1.4e-13, hence the wider tolerance.
        const double x = -i * 0.05 + 0.013;
        const double g = boost::math::tgamma(x);
        EXPECT_LE(std::fabs(davrel::gamma(x) - g), 5e-13 * std::fabs(g)) << "gamma " << x;
    }
}

TEST(MathBaseGamma, SpecialArguments)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(davrel::gamma(inf), inf);
    EXPECT_EQ(davrel::gamma(200.0), inf);  // overflows like Gamma itself
    EXPECT_TRUE(std::isnan(davrel::gamma(nan)));
    // Gamma has no limit towards -inf, since poles and sign changes go on without end.
    EXPECT_TRUE(std::isnan(davrel::gamma(-inf)));
    EXPECT_EQ(davrel::gamma(0.0), inf);
    EXPECT_NEAR(davrel::gamma(1e-300) * 1e-300, 1.0, 1e-12);
    // Gamma(x) is about 1/x - 0.5772, so the product is 1 - 5.8e-11; the tolerance of 1e-12 used
    // above would refuse it.
    EXPECT_NEAR(davrel::gamma(1e-10) * 1e-10, 1.0, 1e-9);

    EXPECT_EQ(davrel::digamma(inf), inf);
    EXPECT_EQ(davrel::trigamma(inf), 0.0);
    EXPECT_TRUE(std::isnan(davrel::digamma(nan)));
    EXPECT_TRUE(std::isnan(davrel::trigamma(nan)));
}

// The upward recurrence cannot reach the asymptotic range from x <= 0 in a
// bounded number of steps: those arguments give NaN, at once.
TEST(MathBaseGamma, DigammaTrigammaNonPositiveArgumentsReturnNaN)
{
    const double inf = std::numeric_limits<double>::infinity();
    // -0.5 and -2.5 are not poles, yet they give NaN as well. At -1e17 neighbouring doubles are 16
    // apart, so adding 1 changes nothing and a loop stepping upwards would never end.
    const double args[] = {0.0, -0.0, -0.5, -1.0, -2.5, -1e17, -1e300, -inf};
    for (double x : args) {
        EXPECT_TRUE(std::isnan(davrel::digamma(x))) << x;
        EXPECT_TRUE(std::isnan(davrel::trigamma(x))) << x;
    }
    // Tiny positive arguments still work.
    EXPECT_NEAR(davrel::digamma(1e-300), -1e300, 1e285);
    // The value is about 1/x^2 = 1e400, beyond the double range, so infinity is the expected
    // result.
    EXPECT_EQ(davrel::trigamma(1e-200), inf);
}

} // namespace
