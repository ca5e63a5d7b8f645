#ifndef DAVREL_MATH_BASE_H
#define DAVREL_MATH_BASE_H

// Scalar special functions of the math library: the sinc family with first and
// second derivatives, clamped inverse trigonometric functions, the floating-point
// comparisons behind every value class's operator== and isEqual, a scalar
// interpolation, the binary logarithm and the gamma, digamma and trigamma
// functions. All functions are pure and thread-safe.

#include <cmath>
#include <cstdint>

#include <dvtypes.h>

namespace davrel {

// --- The sinc family -------------------------------------------------------
// Each function evaluates a short Taylor series near its removable singularity
// (x = 0; x = 1 for the acosinc functions) and the closed form elsewhere.
// "Jacobian" and "Hessian" are the first and second derivatives in x.

double sinc(double x);            // sin x / x
double sincJacobian(double x);    // d/dx sinc
double sincHessian(double x);     // d2/dx2 sinc

double cosinc(double x);          // (1 - cos x) / x^2
double cosincJacobian(double x);
double cosincHessian(double x);

double disinc(double x);          // (x - sin x) / x^3
double disincJacobian(double x);
double disincHessian(double x);

double asinc(double x);           // asin x / x
double asincJacobian(double x);
double asincHessian(double x);

double acosinc(double x);         // acos x / sqrt(1 - x^2)
double acosincJacobian(double x);
double acosincHessian(double x);

// --- Clamped inverse functions ---------------------------------------------
// Arguments outside [-1, 1] (rounding noise in a cosine, say) are clamped;
// a NaN argument gives the value at +1.

double asinClamped(double x);     // pi/2 for x >= 1 or NaN, -pi/2 for x <= -1
double acosClamped(double x);     // 0 for x >= 1 or NaN, pi for x <= -1
double asincClamped(double x);    // asinc inside (-1, 1), pi/2 otherwise
double acosincClamped(double x);  // 1 for x >= 1 or NaN, +inf for x <= -1
double asincInv(double x);        // x / asin x

// --- Comparisons and small helpers -----------------------------------------

inline double sq(double x) { return x * x; }

// Relative comparison with factor 1e-16 of the larger magnitude. Since 1e-16
// lies below the spacing of doubles, for finite values this holds for equal
// values only (+0 and -0 included). False when |a - b| is NaN (a NaN operand,
// or both the same infinity). Where the bound m * 1e-16 falls below the
// normal range, both sides are compared scaled by 2^600, so that the
// bound's rounding to the subnormal grid lets no neighbours compare equal.
bool fuzzyIsEqual(double a, double b);

// Absolute comparison: |a - b| <= tolerance. False when |a - b| is NaN.
bool fuzzyIsEqual(double a, double b, double tolerance);

// Relative comparison: |a - b| <= max(|a|, |b|) * tolerance (scaled as
// fuzzyIsEqual's where the bound is not a normal number). False when
// |a - b| is NaN.
bool fuzzyCompareRelative(double a, double b, double tolerance);

// Number of representable doubles between a and b, taken from their bit
// patterns (1 for neighbours, 0 for equal values including +0 and -0). For
// values of opposite signs the number is large without being a distance; NaNs
// are compared through their bits as well.
std::int64_t ulpDiff(double a, double b);

// True when a == b (so also for two equal infinities) or when ulpDiff(a, b) is
// at most maxUlps (so two NaNs with identical bits compare equal).
bool ulpCompare(double a, double b, DvSize maxUlps);

// (1 - t) * b + t * a: t weights the first value.
double interpolate(double t, double a, double b);

// Binary logarithm: log x * (1 / ln 2).
double xlog2(double x);

// Gamma function (Lanczos approximation, g = 7, with reflection below 0.5).
double gamma(double x);

// Digamma function psi(x) = Gamma'(x) / Gamma(x) for x > 0; NaN for x <= 0
// and for NaN.
double digamma(double x);

// Trigamma function psi'(x) for x > 0; NaN for x <= 0 and for NaN.
double trigamma(double x);

} // namespace davrel

#endif // DAVREL_MATH_BASE_H
