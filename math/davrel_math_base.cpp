#include "davrel_math_base.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <limits>

namespace davrel {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kInvLn2 = 1.4426950408889634;
constexpr double kSqrtTwoPi = 2.5066282746310002;

// Switch points between the short series and the closed forms. Below them the
// four-term series is exact to rounding.
constexpr double kSincThreshold = 0.050190914246321355;
constexpr double kSincJacobianThreshold = 0.05904227960167175;
constexpr double kSincHessianThreshold = 0.04486095539256875;
constexpr double kCosincThreshold = 0.061376541846515406;
constexpr double kCosincJacobianThreshold = 0.06773385303251855;
constexpr double kCosincHessianThreshold = 0.05146510070086663;
constexpr double kDisincThreshold = 0.07220038303931696;
constexpr double kDisincJacobianThreshold = 0.07632716972793631;
constexpr double kDisincHessianThreshold = 0.05799456382805544;
constexpr double kAsincThreshold = 0.015679843745529276;
constexpr double kAsincJacobianThreshold = 0.010649333937042363;
constexpr double kAsincHessianThreshold = 0.00809185095426405;
constexpr double kAcosincThreshold = 0.0002571349336840866;          // on x - 1
constexpr double kAcosincJacobianThreshold = 0.0001591242264943736;  // on x - 1
constexpr double kAcosincHessianThreshold = 0.00011665819474381395;  // on x - 1

// Most derivative closed forms cancel badly just above their threshold (they
// subtract terms of order 1/x^k to get a result of order 1: up to 1e-9
// relative error for disincHessian and 1e-5 for acosincHessian). Between the
// threshold and these band limits a longer Taylor series (exact to rounding
// up to the limit) is used instead; above them the closed form is accurate to
// about 1e-13 relative.
constexpr double kSincJacobianBandLimit = 0.1;
constexpr double kSincHessianBandLimit = 0.2;
constexpr double kCosincJacobianBandLimit = 0.5;
constexpr double kCosincHessianBandLimit = 0.6;
constexpr double kDisincJacobianBandLimit = 0.8;
constexpr double kDisincHessianBandLimit = 1.0;
constexpr double kAsincJacobianBandLimit = 0.12;
constexpr double kAsincHessianBandLimit = 0.18;
constexpr double kAcosincJacobianBandLimit = 0.02;  // on 1 - x
constexpr double kAcosincHessianBandLimit = 0.18;   // on 1 - x

// Taylor coefficients of the band series (the doubles nearest the fractions).
// The sinc, cosinc, disinc and asinc ones are in powers of x^2 (the Jacobians
// times x), the acosinc ones in powers of a = x - 1.
// sincJacobian
constexpr double kSincJacobianBand[] = {
    -0.3333333333333333, // -1/3
    0.03333333333333333, // 1/30
    -0.0011904761904761906, // -1/840
    2.2045855379188714e-05, // 1/45360
    -2.505210838544172e-07, // -1/3991680
    1.9270852604185937e-09, // 1/518918400
};
// sincHessian
constexpr double kSincHessianBand[] = {
    -0.3333333333333333, // -1/3
    0.1, // 1/10
    -0.005952380952380952, // -1/168
    0.00015432098765432098, // 1/6480
    -2.2546897546897547e-06, // -1/443520
    2.1197937864604532e-08, // 1/47174400
    -1.3917837991912066e-10, // -1/7185024000
};
// cosincJacobian
constexpr double kCosincJacobianBand[] = {
    -0.08333333333333333, // -1/12
    0.005555555555555556, // 1/180
    -0.00014880952380952382, // -1/6720
    2.204585537918871e-06, // 1/453600
    -2.08767569878681e-08, // -1/47900160
    1.376489471727567e-10, // 1/7264857600
    -6.691268265342339e-13, // -1/1494484992000
    2.499073114973796e-15, // 1/400148356608000
};
// cosincHessian
constexpr double kCosincHessianBand[] = {
    -0.08333333333333333, // -1/12
    0.016666666666666666, // 1/60
    -0.000744047619047619, // -1/1344
    1.54320987654321e-05, // 1/64800
    -1.8789081289081288e-07, // -1/5322240
    1.5141384189003237e-09, // 1/660441600
    -8.698648744945041e-12, // -1/114960384000
    3.7486096724606943e-14, // 1/26676557107200
};
// disincJacobian
constexpr double kDisincJacobianBand[] = {
    -0.016666666666666666, // -1/60
    0.0007936507936507937, // 1/1260
    -1.6534391534391536e-05, // -1/60480
    2.0041686708353376e-07, // 1/4989600
    -1.6059043836821615e-09, // -1/622702080
    9.17659647818378e-12, // 1/108972864000
    -3.936040156083729e-14, // -1/25406244864000
    1.3153016394598927e-16, // 1/7602818775552000
};
// disincHessian
constexpr double kDisincHessianBand[] = {
    -0.016666666666666666, // -1/60
    0.002380952380952381, // 1/420
    -8.267195767195767e-05, // -1/12096
    1.4029180695847362e-06, // 1/712800
    -1.4453139453139453e-08, // -1/69189120
    1.0094256126002158e-10, // 1/9906624000
    -5.116852202908848e-13, // -1/1954326528000
    1.9729524591898393e-15, // 1/506854585036800
    -5.989319965397726e-18, // -1/166963863306240000
    1.46990466483966e-20, // 1/68031622997065728000
};
// asincJacobian
constexpr double kAsincJacobianBand[] = {
    0.3333333333333333, // 1/3
    0.3, // 3/10
    0.26785714285714285, // 15/56
    0.24305555555555555, // 35/144
    0.2237215909090909, // 315/1408
    0.20823317307692307, // 693/3328
    0.1955078125, // 1001/5120
    0.18482881433823528, // 6435/34816
    0.17570897152549342, // 109395/622592
    0.1678067161923363, // 230945/1376256
    0.1608755692191746, // 969969/6029312
};
// asincHessian
constexpr double kAsincHessianBand[] = {
    0.3333333333333333, // 1/3
    0.9, // 9/10
    1.3392857142857142, // 75/56
    1.7013888888888888, // 245/144
    2.0134943181818183, // 2835/1408
    2.2905649038461537, // 7623/3328
    2.5416015625, // 13013/5120
    2.7724322150735294, // 96525/34816
    2.9870525159333883, // 1859715/622592
    3.18832760765439, // 4387955/1376256
    3.3783869536026665, // 20369349/6029312
    3.5588600921630857, // 46646691/13107200
    3.73102448604725, // 422524375/113246208
};
// acosincJacobian
constexpr double kAcosincJacobianBand[] = {
    -0.3333333333333333, // -1/3
    0.26666666666666666, // 4/15
    -0.17142857142857143, // -6/35
    0.10158730158730159, // 32/315
    -0.05772005772005772, // -40/693
    0.03196803196803197, // 32/1001
    -0.017404817404817405, // -112/6435
    0.00936057406645642, // 1024/109395
    -0.004988200653835329, // -1152/230945
    0.0026392596052038776, // 2560/969969
};
// acosincHessian
constexpr double kAcosincHessianBand[] = {
    0.26666666666666666, // 4/15
    -0.34285714285714286, // -12/35
    0.3047619047619048, // 32/105
    -0.23088023088023088, // -160/693
    0.15984015984015984, // 160/1001
    -0.10442890442890443, // -224/2145
    0.06552401846519494, // 7168/109395
    -0.03990560523068263, // -9216/230945
    0.0237533364468349, // 7680/323323
    -0.013884800531724747, // -28160/2028117
    0.007997645106273455, // 135168/16900975
    -0.004550848562155602, // -53248/11700675
    0.0025631216039726954, // 372736/145422675
    -0.0014310232280244578, // -28672/20036013
    0.0007929479358750242, // 524288/661188429
    -0.0004364989589864419, // -8912896/20419054425
    0.00023889470052636347, // 6684672/27981667175
    -0.00013007690330319339, // -2490368/19145351225
    7.050238661419695e-05, // 19922944/282585384081
};

// Horner's scheme, highest power innermost: c[0] + u * (c[1] + u * (...)).
template <std::size_t N>
inline double horner(const double (&c)[N], double u)
{
    double r = c[N - 1];
    for (std::size_t i = N - 1; i-- > 0;)
        r = c[i] + u * r;
    return r;
}

inline void sinCos(double x, double* s, double* c)
{
#if defined(__GLIBC__)
    ::sincos(x, s, c);
#else
    *s = std::sin(x);
    *c = std::cos(x);
#endif
}

} // namespace

// --- sinc -------------------------------------------------------------------

double sinc(double x)
{
    if (std::fabs(x) < kSincThreshold) {
        const double x2 = x * x;
        return 1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0)));
    }
    return std::sin(x) / x;
}

double sincJacobian(double x)
{
    const double ax = std::fabs(x);
    if (ax < kSincJacobianThreshold) {
        const double x2 = x * x;
        return x * (-1.0 / 3.0 + x2 * (1.0 / 30.0 + x2 * (-1.0 / 840.0 + x2 * (1.0 / 45360.0))));
    }
    if (ax < kSincJacobianBandLimit)
        return x * horner(kSincJacobianBand, x * x);
    double s, c;
    sinCos(x, &s, &c);
    const double x2 = x * x;
    return c / x - s / x2;
}

double sincHessian(double x)
{
    const double ax = std::fabs(x);
    if (ax < kSincHessianThreshold) {
        const double x2 = x * x;
        return -1.0 / 3.0 + x2 * (1.0 / 10.0 + x2 * (-1.0 / 168.0 + x2 * (1.0 / 6480.0)));
    }
    if (ax < kSincHessianBandLimit)
        return horner(kSincHessianBand, x * x);
    double s, c;
    sinCos(x, &s, &c);
    const double x2 = x * x;
    return (2.0 * s / x2 - (2.0 * c / x + s)) / x;
}

// --- cosinc -----------------------------------------------------------------

double cosinc(double x)
{
    const double x2 = x * x;
    if (std::fabs(x) < kCosincThreshold)
        return 0.5 + x2 * (-1.0 / 24.0 + x2 * (1.0 / 720.0 + x2 * (-1.0 / 40320.0)));
    return (1.0 - std::cos(x)) / x2;
}

double cosincJacobian(double x)
{
    const double ax = std::fabs(x);
    const double x2 = x * x;
    if (ax < kCosincJacobianThreshold)
        return x * (-1.0 / 12.0 + x2 * (1.0 / 180.0 + x2 * (-1.0 / 6720.0 + x2 * (1.0 / 453600.0))));
    if (ax < kCosincJacobianBandLimit)
        return x * horner(kCosincJacobianBand, x2);
    double s, c;
    sinCos(x, &s, &c);
    return s / x2 - 2.0 * (1.0 - c) / (x * x2);
}

double cosincHessian(double x)
{
    const double ax = std::fabs(x);
    const double x2 = x * x;
    if (ax < kCosincHessianThreshold)
        return -1.0 / 12.0 + x2 * (1.0 / 60.0 + x2 * (-1.0 / 1344.0 + x2 * (1.0 / 64800.0)));
    if (ax < kCosincHessianBandLimit)
        return horner(kCosincHessianBand, x2);
    double s, c;
    sinCos(x, &s, &c);
    return (c - (6.0 * (c - 1.0) / x2 + 4.0 * s / x)) / x2;
}

// --- disinc -----------------------------------------------------------------

double disinc(double x)
{
    const double x2 = x * x;
    if (std::fabs(x) < kDisincThreshold)
        return 1.0 / 6.0 + x2 * (-1.0 / 120.0 + x2 * (1.0 / 5040.0 + x2 * (-1.0 / 362880.0)));
    const double x3 = x * x2;
    if (!(std::fabs(x3) <= std::numeric_limits<double>::max()))
        return (x - std::sin(x)) / x / x / x; // x^3 overflows (|x| beyond about 5.6e102)
    return (x - std::sin(x)) / x3;
}

double disincJacobian(double x)
{
    const double ax = std::fabs(x);
    const double x2 = x * x;
    if (ax < kDisincJacobianThreshold)
        return x * (-1.0 / 60.0 + x2 * (1.0 / 1260.0 + x2 * (-1.0 / 60480.0 + x2 * (1.0 / 4989600.0))));
    if (ax < kDisincJacobianBandLimit)
        return x * horner(kDisincJacobianBand, x2);
    double s, c;
    sinCos(x, &s, &c);
    const double x4 = x * (x * x2);
    if (!(x4 <= std::numeric_limits<double>::max())) {
        // x^4 overflows (|x| beyond about 1.2e77): the two terms over a
        // common x^3, divided out one factor at a time.
        return ((1.0 - c) - 3.0 * ((x - s) / x)) / x / x / x;
    }
    return (1.0 - c) / (x * x2) - 3.0 * (x - s) / x4;
}

double disincHessian(double x)
{
    const double ax = std::fabs(x);
    const double x2 = x * x;
    if (ax < kDisincHessianThreshold)
        return -1.0 / 60.0 + x2 * (1.0 / 420.0 + x2 * (-1.0 / 12096.0 + x2 * (1.0 / 712800.0)));
    if (ax < kDisincHessianBandLimit)
        return horner(kDisincHessianBand, x2);
    double s, c;
    sinCos(x, &s, &c);
    const double x3 = x * x2;
    if (!(std::fabs(x3) <= std::numeric_limits<double>::max())) {
        // x^3 overflows (|x| beyond about 5.6e102; beyond about 1.5e307
        // 12 (x - sin x) itself would): x divided out one factor at a time.
        return (6.0 * (c - 1.0) / x + s + 12.0 * ((x - s) / x) / x) / x / x / x;
    }
    return (6.0 * (c - 1.0) / x + s + 12.0 * (x - s) / x2) / x3;
}

// --- asinc ------------------------------------------------------------------

double asinc(double x)
{
    if (std::fabs(x) < kAsincThreshold) {
        const double x2 = x * x;
        return 1.0 + x2 * (1.0 / 6.0 + x2 * (3.0 / 40.0 + x2 * (5.0 / 112.0)));
    }
    return std::asin(x) / x;
}

double asincJacobian(double x)
{
    const double ax = std::fabs(x);
    const double x2 = x * x;
    if (ax < kAsincJacobianThreshold)
        return x * (1.0 / 3.0 + x2 * (3.0 / 10.0 + x2 * (15.0 / 56.0 + x2 * (35.0 / 144.0))));
    if (ax < kAsincJacobianBandLimit)
        return x * horner(kAsincJacobianBand, x2);
    return 1.0 / (x * std::sqrt(1.0 - x2)) - std::asin(x) / x2;
}

double asincHessian(double x)
{
    const double ax = std::fabs(x);
    const double x2 = x * x;
    if (ax < kAsincHessianThreshold)
        return 1.0 / 3.0 + x2 * (9.0 / 10.0 + x2 * (75.0 / 56.0 + x2 * (245.0 / 144.0)));
    if (ax < kAsincHessianBandLimit)
        return horner(kAsincHessianBand, x2);
    return 2.0 * std::asin(x) / (x * x2) + std::pow(1.0 - x2, -1.5)
           - 2.0 / (std::sqrt(1.0 - x2) * x2);
}

// --- acosinc ----------------------------------------------------------------
// The series are in a = x - 1. The band series serve only x < 1: above 1 the
// closed forms give NaN like every acos based function outside its domain.

double acosinc(double x)
{
    const double a = x - 1.0;
    if (std::fabs(a) < kAcosincThreshold)
        return 1.0 + a * (-1.0 / 3.0 + a * (2.0 / 15.0 + a * (-2.0 / 35.0)));
    return std::acos(x) / std::sqrt(1.0 - x * x);
}

double acosincJacobian(double x)
{
    const double a = x - 1.0;
    if (std::fabs(a) < kAcosincJacobianThreshold)
        return -1.0 / 3.0 + a * (4.0 / 15.0 + a * (-6.0 / 35.0 + a * (32.0 / 315.0)));
    if (a < 0.0 && a > -kAcosincJacobianBandLimit)
        return horner(kAcosincJacobianBand, a);
    const double s2 = 1.0 - x * x;
    const double s = std::sqrt(s2);
    const double s3 = s * (s * s);
    return x * std::acos(x) / s3 - 1.0 / s2;
}

double acosincHessian(double x)
{
    const double a = x - 1.0;
    if (std::fabs(a) < kAcosincHessianThreshold)
        return 4.0 / 15.0 + a * (-12.0 / 35.0 + a * (32.0 / 105.0 + a * (-160.0 / 693.0)));
    if (a < 0.0 && a > -kAcosincHessianBandLimit)
        return horner(kAcosincHessianBand, a);
    const double x2 = x * x;
    const double s = std::sqrt(1.0 - x2);
    const double ss = s * s;
    const double s3 = s * ss;
    const double acx = std::acos(x);
    const double d = x2 - 1.0;
    return 3.0 * x2 * acx / (ss * s3) + acx / s3 - 3.0 * x / (d * d);
}

// --- clamped inverse functions ---------------------------------------------

double asinClamped(double x)
{
    if (!(x < 1.0))
        return kHalfPi;
    if (x <= -1.0)
        return -kHalfPi;
    return std::asin(x);
}

double acosClamped(double x)
{
    if (!(x < 1.0))
        return 0.0;
    if (x <= -1.0)
        return kPi;
    return std::acos(x);
}

double asincClamped(double x)
{
    if (x > -1.0 && x < 1.0)
        return asinc(x);
    return kHalfPi;
}

double acosincClamped(double x)
{
    if (!(x < 1.0))
        return 1.0;
    if (x <= -1.0)
        return std::numeric_limits<double>::infinity();
    return acosinc(x);
}

double asincInv(double x)
{
    const double ax = std::fabs(x);
    if (!(ax > 2.6e-4))
        return 1.0 - x * x * (1.0 / 6.0);
    if (ax >= 1.0)
        return kTwoOverPi;
    return x / std::asin(x);
}

// --- comparisons ------------------------------------------------------------
// The fuzzy forms are false when |a - b| is NaN. The relative forms are also
// false when either value is infinite: max(|a|, |b|) * tolerance is then
// infinite and would otherwise accept every other value.

namespace {

// |a - b| <= m * factor for m = max(|a|, |b|). Where m * factor falls below
// the normal range (m below about 2e-292 for factor 1e-16), its rounding to
// the subnormal grid would reach a whole spacing of doubles and let
// neighbours compare equal: both sides are then scaled by 2^600 first
// (exactly). Elsewhere the comparison is the unscaled one.
inline bool withinRelative(double a, double b, double factor)
{
    const double m = std::max(std::fabs(a), std::fabs(b));
    const double bound = m * factor;
    if (bound >= DBL_MIN || std::isnan(bound) || m == 0.0)
        return std::fabs(a - b) <= bound && m <= DBL_MAX;
    return std::scalbn(std::fabs(a - b), 600) <= std::scalbn(m, 600) * factor && m <= DBL_MAX;
}

} // namespace

bool fuzzyIsEqual(double a, double b) { return withinRelative(a, b, 1e-16); }

bool fuzzyIsEqual(double a, double b, double tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

bool fuzzyCompareRelative(double a, double b, double tolerance) { return withinRelative(a, b, tolerance); }

std::int64_t ulpDiff(double a, double b)
{
    if (a == b)
        return 0;
    std::uint64_t ua;
    std::uint64_t ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    // Two's-complement difference of the bit patterns read as signed integers,
    // done in unsigned arithmetic so that the wrap-around is well defined.
    const std::uint64_t ud = ua - ub;
    constexpr std::uint64_t kSignBit = std::uint64_t(1) << 63;
    if ((ud & kSignBit) == 0)
        return static_cast<std::int64_t>(ud);
    if (ud == kSignBit)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(ub - ua);
}

bool ulpCompare(double a, double b, DvSize maxUlps)
{
    if (a == b)
        return true;
    const std::int64_t d = ulpDiff(a, b);  // never negative
    return static_cast<std::uint64_t>(maxUlps) >= static_cast<std::uint64_t>(d);
}

// --- other small functions --------------------------------------------------

double interpolate(double t, double a, double b)
{
    return (1.0 - t) * b + t * a;
}

double xlog2(double x)
{
    return std::log(x) * kInvLn2;
}

double gamma(double x)
{
    // Lanczos approximation, g = 7, nine coefficients.
    static constexpr double kLanczos[8] = {
        676.5203681218851,     -1259.1392167224028,    771.3234287776531,
        -176.6150291621406,    12.507343278686905,     -0.13857109526572012,
        9.984369578019572e-6,  1.5056327351493116e-7,
    };
    if (x < 0.5)
        return kPi / (std::sin(kPi * x) * davrel::gamma(1.0 - x));  // reflection
    if (x == std::numeric_limits<double>::infinity())
        return x;  // the formula below would give inf - inf
    const double z = x - 1.0;
    double sum = 0.9999999999998099;
    for (int k = 0; k < 8; ++k)
        sum += kLanczos[k] / ((z + k) + 1.0);
    const double t = (z + 8.0) - 0.5;
    return sum * (std::exp((z + 0.5) * std::log(t) - t) * kSqrtTwoPi);
}

// The recurrences below step upwards by 3 until x is large enough for the
// asymptotic series. For x <= 0 they would need a number of steps growing with
// |x| (and never end once x + 3 rounds to x), so those arguments give NaN.

double digamma(double x)
{
    if (!(x > 0.0))
        return std::numeric_limits<double>::quiet_NaN();
    double s = 0.0;
    while (x < 11.0) {
        // (1/x + 1/(x+1) + 1/(x+2)) / 3, with x^2 + 2x + 2/3 factorised.
        s = s - ((x + 1.5773502691896257) * (x + 0.4226497308103742)) / (((x + 1.0) * x) * (x + 2.0));
        x = x + 3.0;
    }
    s = 3.0 * s;
    const double b = 1.0 / x;
    const double b2 = b * b;
    const double p = -1.0 / 12.0
        + b2 * (1.0 / 120.0
        + b2 * (-1.0 / 252.0
        + b2 * (1.0 / 240.0
        + b2 * (-1.0 / 132.0
        + b2 * (691.0 / 32760.0
        + b2 * (-1.0 / 12.0))))));
    return ((b2 * p + s) + std::log(x)) - 0.5 * b;
}

double trigamma(double x)
{
    if (!(x > 0.0))
        return std::numeric_limits<double>::quiet_NaN();
    double s = 0.0;
    while (x < 9.0) {
        // (1/x^2 + 1/(x+1)^2 + 1/(x+2)^2) / 3 over one common denominator.
        s = s + ((((x + 4.0) * x + 6.0) * x + 4.0) * x + 4.0 / 3.0)
                / ((((((x + 6.0) * x + 13.0) * x + 12.0) * x + 4.0) * x) * x);
        x = x + 3.0;
    }
    s = 3.0 * s;
    const double b = 1.0 / x;
    const double b2 = b * b;
    const double p = b2 * (1.0 / 6.0
        + b2 * (-1.0 / 30.0
        + b2 * (1.0 / 42.0
        + b2 * (-1.0 / 30.0
        + b2 * (5.0 / 66.0
        + b2 * (-691.0 / 2730.0))))));
    return (p + 1.0) * b + b2 * 0.5 + s;
}

} // namespace davrel
