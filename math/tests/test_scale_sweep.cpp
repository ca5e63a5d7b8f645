// A sweep over the library's floating-point functions at every scale: each
// row of the table runs one function on inputs scaled by s, for s log-uniform
// over 1e-300 .. 1e300 (a fixed seed), every whole decade of that range and
// the edges of the double range, or, for functions of unit quaternions and
// angles, at distances s from their singular points (opposite or equal
// quaternions, the gimbal, coincident eigenvalues). Every result is compared
// with a reference outside the code under test (long double, LAPACK, closed
// forms): a result wrong by more than 64 eps times the problem's condition
// number without an error fails. Documented refusals ("determinant near 0."
// below 1e-16, "matrix is singular"), the zeroing of lengths below 1e-16 and
// results below the normal range (wrong by less than the smallest normal
// number) count as right. Where a kernel's exact result lies beyond the
// range, an infinity of the right sign is right; operands are otherwise kept
// where the kernels' own intermediate sums of a few terms stay in the range
// (below DBL_MAX / 8). The binary, text and MAT-file forms must give back
// every element's bits at every scale, subnormal ones included.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "davrel_math_base.h"
#include "davrel_matrix.h"
#include "davrel_matrix3x3.h"
#include "davrel_quaternion.h"
#include "davrel_squad.h"
#include "davrel_zeroskip.h"
#include "sparsematrix.h"
#include "sparsevector.h"
#include "davrel_tensor.h"
#include "davrel_vector.h"
#include "dvexception.h"
#include "lapack_binding.h"
#include "test_matrix_util.h"

using davrel::Matrix;
using davrel::Quaternion;
using davrel::Vector;

namespace {

using L = long double;
using Rng = std::mt19937_64;

// The spacing of doubles just above 1, 2^-52 or about 2.2e-16. One correctly rounded operation is
// off by at most half of this relative to its result, so tolerances of 4 or 8 kEps elsewhere allow
// only a handful of roundings.
const double kEps = std::numeric_limits<double>::epsilon();
// This is 2^-46, about 1.4e-14. The checks multiply it by an envelope of their own problem, so an
// allowance that one kernel needs belongs in that envelope; a change here moves the bound of
// nearly every row at once.
const double kTol = 64 * kEps;
// The L suffix matters: without it the literal would be rounded to double first, and every
// reference built from pi would be off by about 1.2e-16.
const L kPiL = 3.141592653589793238462643383279502884L;

// The scales of every row: log-uniform random ones, whole decades and the
// edges of the range.
const std::vector<double>& scales()
{
    // The list is built on the first call and then shared by every row, so all rows walk the same
    // scales in the same order. It holds 300 random scales, 601 decades and 6 edge values, 907 in
    // all. A row draws its operands from one generator across this list, so inserting a scale
    // shifts the operands of every scale after it.
    static const std::vector<double> out = [] {
        std::vector<double> s;
        // The engine's output is fixed by the standard for this seed, but the mapping done by
        // uniform_real_distribution is left to the library, so the exact random scales can differ
        // between standard libraries.
        Rng rng(20261226);
        std::uniform_real_distribution<double> e(-300, 300);
        // The exponent is drawn uniformly, not the scale itself. Drawing s uniformly from 1e-300
        // .. 1e300 would put nearly every scale within two decades of the top and leave the small
        // ones untested.
        for (int i = 0; i < 300; ++i)
            s.push_back(std::pow(10.0, e(rng)));
        // Both ends are included, which gives 601 decades. The exact decades hit documented
        // thresholds such as 1e-16 directly, where random scales would only fall to one side or
        // the other.
        for (int d = -300; d <= 300; ++d)
            s.push_back(std::pow(10.0, d));
        // Below these, elements drawn up to three decades under s are subnormal; above DBL_MAX / 8
        // the helper safe() cuts the scale, so only checks that pass s through unchanged see the
        // largest values.
        for (double x : {DBL_MIN, 4 * DBL_MIN, 1e-307, DBL_MAX / 16, DBL_MAX / 4, 1e308})
            s.push_back(x);
        return s;
    }();
    return out;
}

// A new distribution for each call keeps no state between calls, so what is drawn depends on the
// generator alone. The value lies in [lo, hi), and each call advances rng, so adding or removing a
// call changes all later operands of that row.
double uni(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// An outcome: "" when right, else what was wrong.
using Check = std::function<std::string(double s, Rng& rng)>;

// One entry of the sweep. The name does more than label the row: the test seeds its generator from
// it, so renaming a row gives it different operands. Only the pointer is kept, so the text must
// outlive the table, which string literals do.
struct Row {
    const char* name;
    Check check;
};

// The text of a failure. It is never empty, which is what marks the outcome as wrong to the
// callers. The reference is narrowed to double for printing, so one beyond the double range is
// shown as an infinity.
std::string describe(const char* what, double got, L ref, double tol)
{
    std::ostringstream o;
    // Seventeen significant digits tell any two doubles apart, so a difference of one unit in the
    // last place is visible in the message.
    o.precision(17);
    o << what << " = " << got << ", reference " << static_cast<double>(ref) << " (allowed " << tol << ")";
    return o.str();
}

// got against ref within tol (absolute), with results below the normal range
// allowed to lose up to the smallest normal number and results beyond the
// range allowed to be infinite.
bool near(double got, L ref, L tol)
{
    // A NaN result is wrong whatever the reference. A NaN reference fails as well, through the
    // last comparison, because any comparison with NaN is false.
    if (std::isnan(got))
        return false;
    // For a reference the double type cannot hold, both an infinity and a finite value in the top
    // factor of two are accepted, provided the sign agrees. With a reference of 2e308, +inf and
    // 1.7e308 pass while -inf and 1e307 fail. The tolerance plays no part here.
    if (std::fabs(ref) > DBL_MAX)
        return std::fabs(got) >= DBL_MAX / 2 && (got > 0) == (ref > 0);
    // DBL_MIN, about 2.2e-308, is added once and absolutely. It matters only for results near the
    // bottom of the range: with reference 0 and tolerance 0 a subnormal leftover still passes,
    // while 1e-300 does not. The difference is formed in long double because ref is one.
    return std::fabs(got - ref) <= tol + DBL_MIN;
}

std::string errorText(const std::function<void()>& f)
{
    // Only DvException is turned into text. Any other exception leaves the function and fails the
    // test through the framework. An empty result means that nothing was thrown, so the callers
    // test for that before they look at any output.
    try {
        f();
    } catch (const DvException& e) {
        return e.what();
    }
    return "";
}

bool isRefusal(const std::string& e)
{
    // The messages are matched as substrings, so text around them may vary, but these words tie
    // the sweep to the library's wording. If a message there is reworded, its refusals count as
    // failures here until this line follows.
    return e.find("matrix is singular") != std::string::npos || e.find("determinant near 0.") != std::string::npos;
}

// A scale that stays finite when multiplied by up to 8.
double safe(double s) { return std::fmin(s, DBL_MAX / 8); }

// --- Long double references ---------------------------------------------------------------

L lnorm(const std::vector<L>& v)
{
    // The squares are summed without scaling. This relies on long double having a wider exponent
    // range than double, as the 80-bit format has: an element of 1e308 squares to 1e616, which is
    // far inside that range. An empty vector has length 0.
    L s = 0;
    for (L x : v)
        s += x * x;
    return std::sqrt(s);
}

std::vector<double> randomVector(Rng& rng, DvSize n, double s)
{
    // Elements are uniform in [-s, s), so most lie within a decade of s. That suits lengths and
    // right-hand sides; elementAt spreads its values over three decades instead.
    std::vector<double> v(n);
    for (double& x : v)
        x = uni(rng, -1, 1) * s;
    return v;
}

using matrix_test::solveLongDouble;

// got(i) against x of A x = b (solveLongDouble) within k kTol |x|: every element, or
// only the one given.
std::string solvesWithin(const Matrix& A, const std::vector<double>& b, const std::function<double(DvSize)>& got,
                         L k, const char* what, DvSize only = DvSize(-1))
{
    // The reference solves the same rounded A and b that the kernel received, so rounding while
    // building the operands does not count against the kernel.
    const std::vector<L> ref = solveLongDouble(A, b);
    // The allowance is relative to the length of the whole solution, not to each element. With k =
    // 4 an element may be off by about 5.7e-14 |x|, so a component that is tiny beside the others
    // is held only to that absolute size, which is what a backward stable solver gives.
    const L xn = lnorm(ref);
    // The index DvSize(-1), the largest value of the type, stands for every element, as no real
    // index reaches it. The value is fetched through got, so vectors, matrix columns and single
    // diagonals all share this loop.
    for (DvSize i = 0; i < A.rows; ++i)
        if ((only == DvSize(-1) || i == only) && !near(got(i), ref[i], kTol * k * xn))
            return describe(what, got(i), ref[i], double(kTol * k * xn));
    return "";
}

// Every column of X against A^-1 times B's (solveLongDouble) within k kTol times
// that column's length.
std::string columnsSolveWithin(const Matrix& A, const Matrix& B, const Matrix& X, L k)
{
    // Each column is an independent system with the same matrix, and each is judged against its
    // own length. A short column therefore cannot hide behind a long one. The first wrong element
    // ends the check.
    for (DvSize j = 0; j < B.cols; ++j) {
        std::vector<double> b(A.rows);
        for (DvSize i = 0; i < A.rows; ++i)
            b[i] = B(i, j);
        // The lambda refers to the loop's j, which is fine because solvesWithin calls it before
        // returning and does not keep it.
        const std::string e = solvesWithin(A, b, [&](DvSize i) { return X(i, j); }, k, "x");
        if (!e.empty())
            return e;
    }
    return "";
}

// Every column of got against A^-1's (solveLongDouble of the unit vector) within k
// kTol times that column's length; only the diagonal with diagonalOnly.
std::string inverseWithin(const Matrix& A, const Matrix& got, L k, bool diagonalOnly = false)
{
    // Column j of the inverse is the solution of A x = e_j, so the inverse is checked one column
    // at a time with the solver reference and no second inversion routine is needed.
    const DvSize n = A.rows;
    for (DvSize j = 0; j < n; ++j) {
        std::vector<double> unit(n, 0.0);
        unit[j] = 1.0;
        // With diagonalOnly only row j of column j is read. That is needed by a caller whose
        // kernel leaves the off-diagonal elements of its result unwritten; reading those would
        // compare leftovers.
        const std::string e = solvesWithin(A, unit, [&](DvSize i) { return got(i, j); }, k, "inverse element",
                                           diagonalOnly ? j : DvSize(-1));
        if (!e.empty())
            return e;
    }
    return "";
}

// A well-conditioned n x n matrix (diagonally dominant, condition below
// about 4) at scale s, its condition estimate.
Matrix wellConditioned(Rng& rng, DvSize n, double s0)
{
    // Room for the column norms and the products of the factorisations.
    const double s = std::fmin(s0, DBL_MAX / (64.0 * static_cast<double>(n * n)));
    // The diagonal lies in [2n, 2n + 1) s and each of the n - 1 others in a row is below s in
    // magnitude, so every row is strictly dominant: for n = 3 at least 6 s against less than 2 s.
    // That excludes a singular matrix at any draw. For large scales the matrix is built at the
    // capped scale, not at s0.
    Matrix A(n, n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            A(i, j) = (i == j ? 2.0 * static_cast<double>(n) + uni(rng, 0, 1) : uni(rng, -1, 1)) * s;
    return A;
}

// --- Series and closed forms of the sinc family ---------------------------------------------

// f(x) = sum_k (-1)^k x^(2k) / (2k + shift)! and its first two derivatives:
// sinc (shift 1), cosinc (2), disinc (3).
L seriesOf(int shift, int derivative, L x)
{
    // The running factorial starts at shift! and each later term multiplies in the next two
    // factors, so no factorial is formed from scratch. For shift 3 it starts at 6, and k = 1
    // multiplies by 4 * 5 to give 120 = 5!.
    L sum = 0, fact = 1;
    for (int i = 2; i <= shift; ++i)
        fact *= i;
    // Forty terms are far more than needed for the arguments below 1 used here: the factorial
    // alone passes 1e24 near k = 12, beyond long double precision.
    for (int k = 0; k < 40; ++k) {
        if (k > 0)
            fact *= static_cast<L>((2 * k + shift - 1) * (2 * k + shift));
        // The exponent after differentiating. It is negative for the first term of a derivative,
        // whose coefficient is 0.
        const int p = 2 * k - derivative;
        L coef = (k % 2 ? -1 : 1) / fact;
        if (derivative >= 1)
            coef *= 2 * k;
        if (derivative >= 2)
            coef *= 2 * k - 1;
        // The constant term vanishes on differentiation, and it must be skipped and not added:
        // pow(x, -1) or pow(x, -2) overflows for a tiny x, and 0 times infinity would make the
        // whole sum NaN.
        if (coef == 0)
            continue;
        sum += coef * std::pow(x, static_cast<L>(p));
    }
    return sum;
}

// Sum of terms with the magnitudes into env.
template <class Terms>
L sumOf(const Terms& terms, L& env)
{
    // Both outputs come from the same pass: the sum is the reference value and env the scale of
    // its unavoidable rounding. For terms 3 and -2 the sum is 1 and env 5, so the kernel is
    // allowed five times what a single product of size 1 would get. env is overwritten, not added
    // to.
    L sum = 0;
    env = 0;
    for (L t : terms) {
        sum += t;
        env += std::fabs(t);
    }
    return sum;
}

// A braced list has no type of its own and cannot match the template's parameter, so calls such as
// sumOf({a, b}, env) need this overload. It names the template argument explicitly, which also
// keeps it from calling itself.
L sumOf(std::initializer_list<L> terms, L& env) { return sumOf<std::initializer_list<L>>(terms, env); }

// The closed forms for |x| >= 1, with the sum of the magnitudes of their
// terms (the scale of their rounding) into envelope.
L closedOf(int shift, int derivative, L x, L& envelope)
{
    // The three functions are sin x / x, (1 - cos x) / x^2 and (x - sin x) / x^3. Their terms are
    // listed one by one, and terms that could be merged, such as 1 / x^3 and -3 / x^3 in the
    // derivative of the third, stay apart, so that the envelope counts what each rounding can
    // cost.
    const L s = std::sin(x), c = std::cos(x);
    std::vector<L> t;
    if (shift == 1) {
        if (derivative == 0)
            t = {s / x};
        else if (derivative == 1)
            t = {c / x, -s / (x * x)};
        else
            t = {-s / x, -2 * c / (x * x), 2 * s / (x * x * x)};
    } else if (shift == 2) {
        // At large x the 1 / x^2 terms dominate and the result loses little; near x = 1 the two
        // terms partly cancel, and the envelope keeps their full size.
        if (derivative == 0)
            t = {1 / (x * x), -c / (x * x)};
        else if (derivative == 1)
            t = {s / (x * x), -2 / (x * x * x), 2 * c / (x * x * x)};
        else
            t = {c / (x * x), -4 * s / (x * x * x), 6 / (x * x * x * x), -6 * c / (x * x * x * x)};
    } else {
        // The highest power here is x^5. At x = 1e308 that is 1e1540, which only a long double
        // with a wider exponent range holds; the term then becomes a tiny number and not 0 divided
        // by infinity.
        if (derivative == 0)
            t = {1 / (x * x), -s / (x * x * x)};
        else if (derivative == 1)
            t = {1 / (x * x * x), -c / (x * x * x), -3 / (x * x * x), 3 * s / (x * x * x * x)};
        else
            t = {s / (x * x * x), -6 / (x * x * x * x), 6 * c / (x * x * x * x), 12 / (x * x * x * x),
                 -12 * s / (x * x * x * x * x)};
    }
    // The sum is the reference and envelope receives the magnitudes. A caller that only wants the
    // envelope may ignore the returned value.
    return sumOf(t, envelope);
}

// Makes the row of one function of this family. shift selects the function and derivative the
// order, and both must match f, as nothing else ties the pointer to its reference.
Row sincRow(const char* name, double (*f)(double), int shift, int derivative)
{
    // The capture is by value because the lambda outlives this call: it is stored in the table and
    // runs later. name and f are pointers, so copying them is enough.
    return Row{name, [=](double s, Rng& rng) -> std::string {
                   // The magnitude lies in [s / 2, s) with either sign. x is used exactly as
                   // rounded, and the reference starts from that same double.
                   const double x = (uni(rng, 0, 1) < 0.5 ? -1 : 1) * s * uni(rng, 0.5, 1);
                   const L lx = x;
                   L ref, envelope;
                   // Below 1 the closed forms cancel badly, above it the series does, so the
                   // reference switches at 1. This need not agree with the point where the tested
                   // function switches.
                   if (std::fabs(lx) < 1) {
                       ref = seriesOf(shift, derivative, lx);
                       // The next derivative times x bounds the effect of x's rounding.
                       envelope = std::fabs(ref) + std::fabs(lx * seriesOf(shift, std::min(derivative + 1, 2), lx));
                       // Around x = 0.06 the third function takes 1 / x^2, about 278, less sin x /
                       // x^3 of nearly the same size, and is left with 1/6. A kernel on its closed
                       // form there is right to eps of 278 and not of 1/6, so the envelope must
                       // grow to about 555.
                       if (std::fabs(lx) >= 0.05L) {
                           // From each function's threshold (0.058 .. 0.077) on,
                           // its closed form's terms cancel to the series' value:
                           // their magnitudes are the scale of its rounding.
                           L closed = 0;
                           // Only the envelope is wanted here; the value returned is dropped,
                           // because at this x the series is the better reference.
                           closedOf(shift, derivative, lx, closed);
                           envelope = std::fmax(envelope, closed);
                       }
                   } else {
                       // closedOf writes the envelope itself on this path, so it needs no initial
                       // value in either branch.
                       ref = closedOf(shift, derivative, lx, envelope);
                       envelope *= 2; // sin and cos are rounded themselves
                   }
                   const double got = f(x);
                   return near(got, ref, kTol * envelope) ? "" : describe(name, got, ref, double(kTol * envelope));
               }};
}

// --- Quaternions in long double ---------------------------------------------------------------

struct LQ {
    // Quaternion in long double with the scalar part first. The member order is relied on by the
    // brace initialisers all over this file.
    L w, x, y, z;
};

LQ lmul(const LQ& p, const LQ& q)
{
    // The Hamilton product, in which the order of the factors matters: (0, 1, 0, 0) times (0, 0,
    // 1, 0) gives +1 in z, and swapped it gives -1. All references that rotate a vector or compose
    // turns go through here.
    return LQ{p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
              p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x, p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

// Widening is exact, so a reference computed from lq(q) starts from the very components the kernel
// was given.
LQ lq(const DvQuaternion& q) { return LQ{q.w, q.x, q.y, q.z}; }

// The sum of the four component differences, which sees the sign: q and -q are the same rotation
// but far apart here. Checks that accept either sign take the smaller of the distances to the
// reference and to its negative.
L qdiff(const LQ& a, const LQ& b)
{
    return std::fabs(a.w - b.w) + std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
}

// Rejection sampling: a point of the cube is kept only when its squared length lies in [0.1, 1],
// which makes the direction uniform on the sphere. The lower bound keeps the division away from
// tiny lengths. The components are rounded afterwards, so the length is 1 only to about eps.
Quaternion randomUnit(Rng& rng)
{
    double q[4];
    double n = 0;
    do {
        n = 0;
        for (double& c : q) {
            c = uni(rng, -1, 1);
            n += c * c;
        }
    } while (n < 0.1 || n > 1);
    n = std::sqrt(n);
    return Quaternion(q[0] / n, q[1] / n, q[2] / n, q[3] / n);
}

// A unit quaternion perpendicular to a (as 4-vectors).
LQ perpendicularTo(const Quaternion& a, Rng& rng)
{
    // One Gram-Schmidt step: a random unit quaternion minus its part along a, then normalised.
    // With d = r . a the remainder r - d a has no component along a, which holds only because a
    // has length 1.
    const Quaternion r = randomUnit(rng);
    const L d = L(r.w) * a.w + L(r.x) * a.x + L(r.y) * a.y + L(r.z) * a.z;
    LQ p{r.w - d * a.w, r.x - d * a.x, r.y - d * a.y, r.z - d * a.z};
    const L n = std::sqrt(p.w * p.w + p.x * p.x + p.y * p.y + p.z * p.z);
    return LQ{p.w / n, p.x / n, p.y / n, p.z / n};
}

// a (x) (a* b)^t in long double (about z when a* b has no axis).
LQ pathOf(const Quaternion& a, const Quaternion& b, double t)
{
    // The reference path from a (t = 0) to b (t = 1). No shortest way is chosen: callers who want
    // one negate b first.
    const LQ A = lq(a);
    const LQ r = lmul(LQ{A.w, -A.x, -A.y, -A.z}, lq(b));
    const L v = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    // atan2 gives the half angle in [0, pi] with full accuracy at both ends, where acos of the
    // scalar part would lose half the digits. A negative scalar part gives an angle above pi / 2,
    // the long way round.
    const L theta = std::atan2(v, r.w);
    // When a* b is exactly 1 or -1 it has no axis, and dividing by v would give NaN. The z axis
    // chosen instead has no effect for a* b = 1, where sin of the zero angle removes it.
    const LQ u = v > 0 ? LQ{0, r.x / v, r.y / v, r.z / v} : LQ{0, 0, 0, 1};
    const L c = std::cos(t * theta), sn = std::sin(t * theta);
    return lmul(A, LQ{c, sn * u.x, sn * u.y, sn * u.z});
}

// --- 3 x 3 symmetric matrices of given spectra ----------------------------------------------------

Matrix spectrumMatrix(Rng& rng, const L l[3], double s)
{
    // The matrix is R diag(l) R^T with R from a random rotation, so its eigenvalues are l times s
    // and its eigenvectors the columns of R, up to the rounding of the elements.
    const Quaternion q = randomUnit(rng);
    const L w = q.w, x = q.x, y = q.y, z = q.z;
    const L R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                       {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                       {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    Matrix M(3, 3);
    // Only the upper triangle is computed and then mirrored. Computing both halves separately
    // could leave them differing in the last bit, and the eigenvalue routines are given a matrix
    // that is symmetric to the bit.
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) {
            L v = 0;
            for (int k = 0; k < 3; ++k)
                v += R[i][k] * l[k] * R[j][k];
            // The scale is applied in long double before the single rounding to double, so no
            // element is rounded twice.
            M(i, j) = M(j, i) = static_cast<double>(v * s);
        }
    return M;
}

// The largest magnitude, used as the scale of absolute tolerances. It goes through data and stride
// so that it works for the base type and for rows with padding. fmax passes over NaN elements, and
// an empty matrix gives 0.
double largestOf(const DvMatrix& M)
{
    double m = 0;
    for (DvSize i = 0; i < M.rows; ++i)
        for (DvSize j = 0; j < M.cols; ++j)
            m = std::fmax(m, std::fabs(M.data[i * M.stride + j]));
    return m;
}

std::string eigenCheck(double s, Rng& rng, bool clusteredSpectrum, bool vectors)
{
    // The spectrum is chosen before the matrix. In the clustered case the gap g runs from 2^-40 to
    // 2^-1, so two eigenvalues, and in about half of the runs all three, lie within g of the
    // first.
    L l[3];
    const double base = uni(rng, -1, 1);
    if (clusteredSpectrum) {
        const double g = std::exp2(uni(rng, -40, -1));
        l[0] = base;
        l[1] = base + g * uni(rng, -1, 1);
        l[2] = uni(rng, 0, 1) < 0.5 ? base + g * uni(rng, -1, 1) : uni(rng, -1, 1);
    } else {
        l[0] = base;
        l[1] = uni(rng, -1, 1);
        l[2] = uni(rng, -1, 1);
    }
    // Halving the scale leaves headroom: the eigenvalues are below 1 in magnitude, so the elements
    // stay below DBL_MAX / 16.
    const Matrix M = spectrumMatrix(rng, l, safe(s) / 2);
    const double a = largestOf(M);
    // The bound is about 2.6e-290. Closer to the bottom of the range the elements lose digits to
    // underflow, and the matrix no longer has the spectrum it was built from to 64 eps. The
    // negated comparison skips a NaN as well.
    if (!(a >= DBL_MIN * 0x1p60))
        return ""; // the spectrum itself is lost to underflow
    // dsyev works in place, so it gets a copy in col. With "U" it reads one triangle only, and as
    // M is symmetric the column order makes no difference.
    std::vector<double> col = lapack::colMajor(M), w(3), work(64);
    const int n = 3, lwork = 64;
    int info = 0;
    dsyev_("N", "U", &n, col.data(), &n, w.data(), work.data(), &lwork, &info);
    if (info != 0)
        return "dsyev failed";
    // The two entry points under test: one gives eigenvalues with eigenvectors, the other
    // eigenvalues only. Both fill values, so the comparison below is shared.
    Vector values(3);
    Matrix V(3, 3);
    if (vectors)
        M.symmetricEigen3x3(values, &V);
    else
        values.setEig3x3Symmetric(M);
    // The sorted copy is for comparing with LAPACK, which returns its eigenvalues in ascending
    // order. values itself must stay unsorted, because its k-th entry belongs to column k of V in
    // the residual below.
    std::vector<double> got(values.data, values.data + 3);
    std::sort(got.begin(), got.end());
    // The allowance is absolute, relative to the largest element: an eigenvalue much smaller than
    // the others is determined only to eps of the matrix's size.
    for (int k = 0; k < 3; ++k)
        if (!near(got[k], w[k], kTol * a))
            return describe("eigenvalue", got[k], w[k], kTol * a);
    // Eigenvectors are judged by their residual and not against LAPACK's. With clustered
    // eigenvalues any mix of the nearby vectors is nearly as good, so two right answers may point
    // in quite different directions.
    if (vectors)
        for (int k = 0; k < 3; ++k) {
            // The residual is squared in long double, as squares of elements near 1e307 or 1e-290
            // would leave the double range. The comparison after the loop is written so that a NaN
            // fails.
            L r2 = 0;
            for (int i = 0; i < 3; ++i) {
                L r = -L(values.data[k]) * V(i, k);
                for (int j = 0; j < 3; ++j)
                    r += L(M(i, j)) * V(j, k);
                r2 += r * r;
            }
            if (!(std::sqrt(r2) <= kTol * a))
                return describe("residual |Av - lv|", static_cast<double>(std::sqrt(r2)), 0, kTol * a);
        }
    return "";
}

// --- QR ------------------------------------------------------------------------------------------

// |R(i, i)| of the factorised M against LAPACK's dgeqrf on A scaled to
// about 1 (exact), and with zeroBelow R's elements below the diagonal 0.
std::string rAgainstLapack(const Matrix& A, const Matrix& M, bool zeroBelow)
{
    // Shared by the QR checks. Only the diagonal of R is compared, because Q and R are unique only
    // up to the signs of R's rows; the magnitudes of the diagonal elements are the same for every
    // correct factorisation.
    const DvSize n = A.rows;
    // The binary exponent of the largest element. Multiplying by 2^-ex rounds nothing in the
    // normal range and brings that element into [1, 2), so the LAPACK reference works at a
    // harmless scale. The matrix must not be zero, as ilogb(0) gives no usable exponent.
    const int ex = std::ilogb(largestOf(A));
    Matrix U(n, n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            U(i, j) = std::ldexp(A(i, j), -ex);
    // dgeqrf overwrites col with R in the upper triangle and its reflectors below, so only the
    // elements col[i * n + i] are used afterwards.
    std::vector<double> col = lapack::colMajor(U), tau(n), work(64 * n);
    int nn = static_cast<int>(n), lwork = static_cast<int>(64 * n), info = 0;
    dgeqrf_(&nn, &nn, col.data(), &nn, tau.data(), work.data(), &lwork, &info);
    for (DvSize i = 0; i < n; ++i) {
        // The scale is put back in long double, so a reference near the ends of the double range
        // neither overflows nor loses digits before the comparison.
        const L ref = std::ldexp(L(std::fabs(col[i * n + i])), ex);
        // An absolute bound of 4 n kTol times the largest element, scaled like the reference. A
        // small diagonal element of R is accurate only relative to the whole matrix.
        const L tol = kTol * 4 * std::ldexp(L(largestOf(U)) * n, ex);
        if (!near(std::fabs(M(i, i)), ref, tol))
            return describe("|R(i, i)|", std::fabs(M(i, i)), ref, double(tol));
        // Elements below the diagonal are looked at only on request, since a factorisation may
        // keep other data there.
        for (DvSize j = 0; zeroBelow && j < i; ++j)
            if (!near(M(i, j), 0, tol))
                return describe("R below the diagonal", M(i, j), 0, double(tol));
    }
    return "";
}

std::string qrSolveCheck(double s, Rng& rng, int form)
{
    // The size runs from 2 to 5. The solve gets the copy M, so A stays intact for the reference
    // whatever the call does to its matrix argument.
    const DvSize n = 2 + static_cast<DvSize>(rng() % 4);
    const Matrix A = wellConditioned(rng, n, s);
    const std::vector<double> b = randomVector(rng, n, 1.0);
    Matrix M(A);
    Vector x(n), y(n, b.data());
    // Workspace for the overloads that take it, made larger for larger n. form 0 passes none, form
    // 1 the buffer, and form 2 the buffer and the n x (n + 1) matrix W.
    std::vector<double> buffer(8 * n + 8);
    Matrix W(n, n + 1);
    const std::string e = errorText([&] {
        if (form == 0)
            x.setSolveQR(y, M);
        else if (form == 1)
            x.setSolveQR(y, M, buffer.data());
        else
            x.setSolveQR(y, M, W, buffer.data());
    });
    if (!e.empty())
        return "threw " + e;
    // The factor 4 covers the condition of the matrices from wellConditioned.
    return solvesWithin(A, b, [&](DvSize i) { return x.data[i]; }, 4, "x");
}

std::string inverseCheck(double s, Rng& rng, DvSize n, bool checked, bool of3x3)
{
    // The three ways to invert: of3x3 writes the inverse of A into out, while the others replace
    // M, the copy, by its own inverse.
    const Matrix A = wellConditioned(rng, n, s);
    Matrix M(A), out(n, n);
    const std::string e = errorText([&] {
        if (of3x3)
            out.setInverseOf3x3(A);
        else if (checked)
            M.setInverseSelfChecked();
        else
            M.setInverseSelf();
    });
    // An exception is accepted from the checked form only, only with a documented message, and
    // only where the determinant really is tiny. For n = 2 and s = 1e-9 the estimate is (4e-9)^2 =
    // 1.6e-17, so a refusal is right; for n = 3 and s = 1e-3 it is 2.2e-7 and a refusal is a
    // failure.
    const Matrix& got = of3x3 ? out : M;
    // The determinant is about (2n)^n s^n: below 1e-16 the checked form
    // refuses.
    if (!e.empty())
        return checked && isRefusal(e) && std::pow(L(s) * 2 * n, L(n)) < 1e-15L ? "" : "threw " + e;
    return inverseWithin(A, got, 4);
}

std::string lengthCheck(double s, Rng& rng, int form)
{
    // Lengths of 1 to 6 include the single element, for which the length is its magnitude and the
    // unit vector is +1 or -1.
    const DvSize n = 1 + static_cast<DvSize>(rng() % 6);
    const std::vector<double> v0 = randomVector(rng, n, safe(s));
    const std::vector<L> lv(v0.begin(), v0.end());
    const L len = lnorm(lv);
    // out holds the result of the forms that normalise another vector; form 1 changes v itself,
    // and form 3 only returns a number.
    Vector v(n, v0.data()), out(n);
    double got = 0;
    if (form == 0)
        got = out.setNormalizeVec(v);
    else if (form == 1)
        got = v.setNormalizeSelf();
    else if (form == 2)
        got = out.setNormalizeVecL2(v);
    else
        got = v.l2Norm();
    // The normalised vector is v for form 1 and out for the others. For form 3 nothing writes out,
    // and no branch below reads it for that form.
    const Vector& unit = form == 1 ? v : out;
    double largest = 0;
    for (double x : v0)
        largest = std::fmax(largest, std::fabs(x));
    // This threshold is on the largest element and concerns forms 2 and 3 only. Between 1e-307 and
    // 1e-16 these forms must still give a correct length, where forms 0 and 1 already return 0.
    if (form >= 2 && largest <= 1e-307) {
        // The scaled norm is 0 there by definition, and the L2 normalisation
        // zeroes the vector.
        if (got != 0.0)
            return "scaled norm not 0 at or below 1e-307";
        // Form 3 returns just the norm, so only form 2 has a vector to be zeroed.
        if (form == 2)
            for (DvSize i = 0; i < n; ++i)
                if (unit.data[i] != 0.0)
                    return "not zeroed at or below 1e-307";
        return "";
    }
    // The window of 1e-12 on either side of 1e-16 is there because the kernel compares a rounded
    // length: a true length of 1e-16 exactly may be seen above or below the threshold, and both
    // outcomes are right.
    if (form <= 1 && len < 1e-16L * (1 + 1e-12L)) {
        // Zeroed below 1e-16 (a length at the threshold may go either way).
        if (len > 1e-16L * (1 - 1e-12L))
            return "";
        // Below the threshold the result must be exactly zero in every element and in the returned
        // length, not merely small.
        for (DvSize i = 0; i < n; ++i)
            if (unit.data[i] != 0.0)
                return "not zeroed below 1e-16";
        return got == 0.0 ? "" : "length not 0 below 1e-16";
    }
    // The length is held to 4 eps and not to 64. The sum of squares has no cancellation, so
    // anything worse points to a loss in scaling.
    if (!near(got, len, 4 * kEps * len))
        return describe("length", got, len, double(4 * kEps * len));
    // Elements of a unit vector are at most 1, so an absolute 8 eps is used. The true direction
    // comes from dividing in long double, not from the kernel's own length.
    if (form <= 2)
        for (DvSize i = 0; i < n; ++i)
            if (!near(unit.data[i], lv[i] / len, 8 * kEps))
                return describe("unit element", unit.data[i], lv[i] / len, 8 * kEps);
    return "";
}

std::string angleCheck(double s, Rng& rng)
{
    const DvSize n = 2 + static_cast<DvSize>(rng() % 4);
    const std::vector<double> a0 = randomVector(rng, n, safe(s));
    // The second vector lies up to five decades above or below the first, so that the products in
    // the dot product have a scale differing from both. It is cut at DBL_MAX / 8 like the first.
    const double s2 = std::fmin(safe(s) * std::pow(10.0, uni(rng, -5, 5)), DBL_MAX / 8);
    // If the second scale falls near the bottom of the range its elements would lose digits and
    // change the angle, so the first vector's scale is used instead.
    const std::vector<double> b0 = randomVector(rng, n, s2 < DBL_MIN * 0x1p60 ? safe(s) : s2);
    const std::vector<L> a(a0.begin(), a0.end()), b(b0.begin(), b0.end());
    L d = 0;
    for (DvSize i = 0; i < n; ++i)
        d += a[i] * b[i];
    // Rounding can push the cosine of parallel vectors just past 1, where acos is NaN. The clamp
    // on the next line prevents that in the reference.
    const L c = d / (lnorm(a) * lnorm(b));
    const L ref = std::acos(std::fmax(-1.0L, std::fmin(1.0L, c)));
    const double got = Vector(n, a0.data()).angleWith(Vector(n, b0.data()));
    // The angle's sensitivity to the cosine is 1 / sine, so vectors nearly parallel or opposite
    // get a wider bound. The floor of 1e-8 stops the growth at about 1.4e-6 rad, the size of angle
    // that a cosine rounded near 1 can no longer resolve much better.
    const L sine = std::sqrt(std::fmax(0.0L, 1 - c * c));
    const L tol = kTol * (1 + 1 / std::fmax(sine, 1e-8L));
    return near(got, ref, tol) ? "" : describe("angle", got, ref, double(tol));
}

std::string regressionCheck(double s, Rng& rng, bool withAbscissas)
{
    // From 3 to 22 points, so the line is overdetermined and the residuals matter.
    const DvSize n = 3 + static_cast<DvSize>(rng() % 20);
    // Abscissas offset by s (or the indices), ordinates at scale s2 around a line.
    const double offset = std::fmin(s, 1e300) * (uni(rng, 0, 1) < 0.5 ? -1 : 1);
    // Without abscissas the ordinates carry the scale; with them the offset does and the ordinates
    // stay of about the size of the index. The cap of 1e300 leaves room for the slope and for up
    // to 22 points.
    const double slope = uni(rng, -2, 2), scaleY = std::fmin(s, 1e300);
    std::vector<double> a(n), b(n);
    for (DvSize i = 0; i < n; ++i) {
        // The step grows with the offset, since adding 1 to a large offset would change nothing.
        // At an offset of 2^50 it is 2^10 = 1024, so neighbours still differ after rounding; near
        // 0 it is 1.
        a[i] = withAbscissas ? offset + static_cast<double>(i) * std::fmax(1.0, std::fabs(offset) * 0x1p-40) : double(i);
        b[i] = (slope * static_cast<double>(i) + uni(rng, -0.1, 0.1)) * (withAbscissas ? 1.0 : scaleY);
    }
    // If rounding made the abscissas equal there would be no line, and the reference would divide
    // by sxx = 0.
    if (withAbscissas && !(a[n - 1] != a[0]))
        return "";
    // The reference from centred sums in long double.
    L mx = 0, my = 0;
    // The means come first because the sums below are of deviations from them. Raw sums of
    // products would lose the slope completely for abscissas at 1e300 whose steps are 2^-40 of
    // that.
    for (DvSize i = 0; i < n; ++i) {
        mx += a[i];
        my += b[i];
    }
    mx /= n;
    my /= n;
    L sxx = 0, sxy = 0, syy = 0;
    for (DvSize i = 0; i < n; ++i) {
        sxx += (a[i] - mx) * (a[i] - mx);
        sxy += (a[i] - mx) * (b[i] - my);
        syy += (b[i] - my) * (b[i] - my);
    }
    // The least squares slope is sxy / sxx, and the line passes through the point of the means,
    // which gives the intercept.
    const L refSlope = sxy / sxx;
    const L refIntercept = my - refSlope * mx;
    // The kernel returns the slope first and the intercept second. The form without abscissas
    // takes the indices 0, 1, 2, ..., which is why a[i] was set to i for it.
    const std::pair<double, double> got =
        withAbscissas ? Vector::leastSquaresRegressionLine(Vector(n, a.data()), Vector(n, b.data()))
                      : Vector(n, b.data()).leastSquaresRegressionLine();
    // The slope's condition: the ordinates' spread against the abscissas'.
    const L slopeTol = kTol * 4 * n * (std::fabs(refSlope) + std::sqrt(syy / sxx));
    // A slope near 0 can be the small difference of large products. The spread term sqrt(syy /
    // sxx) keeps the bound at the size of those products and does not let it shrink with the
    // result.
    if (!near(got.first, refSlope, slopeTol))
        return describe("slope", got.first, refSlope, double(slopeTol));
    // The intercept is the line carried back to x = 0, perhaps over a distance of 1e300. Its error
    // therefore takes in the mean ordinate, the slope's own error times the mean abscissa, and the
    // product slope times mean that is subtracted.
    const L interceptTol = kTol * 4 * n * (std::fabs(my) + slopeTol / kTol * std::fabs(mx) * kEps + std::fabs(refSlope * mx));
    if (!near(got.second, refIntercept, interceptTol))
        return describe("intercept", got.second, refIntercept, double(interceptTol));
    return "";
}

std::string polyRootCheck(double s, Rng& rng, int form)
{
    // form 0: k (x - r1 s)(x - r2 s) with k random in 1e-3 .. 1e3; form 1:
    // s (x - r1)(x - r2); form 2: x^2 - s (roots +-sqrt(s)); form 3: a cubic
    // (x - r1 s)(x - r2 s)(x - r3 s).
    const double r1 = uni(rng, 0.5, 1), r2 = -uni(rng, 1.5, 3), r3 = uni(rng, 2, 4);
    // The leading factor k is shared by all coefficients and does not move the roots, so a kernel
    // that treats the polynomial as monic shows up here.
    const double k = std::pow(10.0, uni(rng, -3, 3));
    // c holds the coefficients with the highest power first, and roots the expected roots in
    // ascending order. The order matters, as results are compared index by index: r2 is negative,
    // r1 lies in 0.5 .. 1 and r3 in 2 .. 4.
    std::vector<double> c;
    std::vector<L> roots;
    if (form == 0 || form == 3) {
        // With roots at 1e100 the cubic's constant term reaches about 1.2e301; a larger scale
        // would overflow it.
        const double sr = std::fmin(s, 1e100);
        const L a = L(r1) * sr, b = L(r2) * sr, d = L(r3) * sr;
        std::vector<L> exact;
        if (form == 0) {
            exact = {k, -k * (a + b), k * a * b};
            roots = {b, a};
        } else {
            exact = {1, -(a + b + d), a * b + a * d + b * d, -a * b * d};
            roots = {b, a, d};
        }
        // A coefficient below 2^-960, about 1e-289, is close enough to the bottom of the range for
        // the solver's products with it to lose digits. Such scales are passed over as right.
        for (L x : exact) {
            if (std::fabs(x) < 0x1p-960L || std::fabs(x) > DBL_MAX)
                return ""; // a coefficient out of the range: not the polynomial asked for
            c.push_back(static_cast<double>(x));
        }
    } else if (form == 1) {
        c = {s, -s * (r1 + r2), s * r1 * r2};
        roots = {L(r2), L(r1)};
    } else {
        // The roots are at the square root of the scale, so for s = 1e300 they are 1e150 and the
        // discriminant 4 s is still in range.
        c = {1, 0, -s};
        roots = {-std::sqrt(L(s)), std::sqrt(L(s))};
    }
    for (double x : c)
        if (!std::isfinite(x) || (x != 0.0 && std::fabs(x) < 0x1p-960))
            return ""; // a coefficient out of the range: not the polynomial asked for
    // The roots of the rounded coefficients, by Newton steps in long double
    // from the exact ones.
    for (L& r : roots)
        for (int it = 0; it < 8; ++it) {
            // Horner's rule for the value and the derivative together. df must be updated before
            // f, because it needs the f of the step before. For x^2 - 4 at r = 3 the pass ends
            // with f = 5 and df = 6, and the step leads to 3 - 5/6 = 2.17.
            L f = c[0], df = 0;
            for (std::size_t i = 1; i < c.size(); ++i) {
                df = df * r + f;
                f = f * r + c[i];
            }
            // Stops the steps where the derivative vanishes, which would turn the root into an
            // infinity or NaN.
            if (df == 0)
                break;
            r -= f / df;
        }
    // The output gets one place more than there are roots, the size of the coefficient vector. The
    // number of valid entries is what polyRoot returns.
    Vector p(c.size(), c.data()), out(c.size());
    const DvSize m = p.polyRoot(out, 0, 0);
    // A missing or an extra root is reported by count, as comparing by index would only name some
    // unrelated value. This test also has to come first, because the loop below indexes roots with
    // m.
    if (m != roots.size()) {
        std::ostringstream o;
        o << m << " roots instead of " << roots.size();
        return o.str();
    }
    for (DvSize i = 0; i < m; ++i) {
        // The bound is relative to each root and much wider than kTol, since the solver stops on a
        // residual and not at full precision.
        const L tol = 1e-8L * std::fabs(roots[i]); // the acceptance test's own 1e-9 relative residual
        if (!near(out.data[i], roots[i], tol))
            return describe("root", out.data[i], roots[i], double(tol));
    }
    return "";
}

std::string principalEigenCheck(double s, Rng& rng)
{
    // The dominant eigenvalue 3 is at least three times the others in magnitude, which fixes the
    // speed of a power iteration: the error falls by a factor of 3 a pass, and 3^-20 is about
    // 2.9e-10.
    const L l[3] = {3, uni(rng, -1, 1), uni(rng, -1, 1)};
    const Matrix M = spectrumMatrix(rng, l, safe(s) / 4);
    const double a = largestOf(M);
    // The matrix is skipped when its largest element is below 1e-15, a margin of ten above the
    // threshold at which the iteration's vector counts as zero.
    if (!(a >= 1e-15))
        return ""; // below the power iteration's zeroing at 1e-16
    std::vector<double> col = lapack::colMajor(M), w(3), work(64);
    const int n = 3, lwork = 64;
    int info = 0;
    // With "V" the eigenvectors replace the matrix in col, one per column, in the order of the
    // ascending eigenvalues. So w[2] and col[6] .. col[8] belong to the largest.
    dsyev_("V", "U", &n, col.data(), &n, w.data(), work.data(), &lwork, &info);
    Vector v(3);
    double value = 0;
    v.setPrincipalEigen(M, value);
    // 20 passes with the ratio at most 1/3: the eigenvalue to within 1e-9.
    if (!near(value, std::fabs(w[2]), 1e-9 * std::fabs(w[2])))
        return describe("eigenvalue", value, std::fabs(w[2]), 1e-9 * std::fabs(w[2]));
    // The sign of an eigenvector is free, so the magnitude of the dot product of the two unit
    // vectors must be 1, whichever way each one points.
    const double d = std::fabs(v.data[0] * col[6] + v.data[1] * col[7] + v.data[2] * col[8]);
    return near(d, 1.0L, 1e-8L) ? "" : describe("|v . eigenvector|", d, 1, 1e-8);
}

std::string orthonormalCheck(double s, Rng& rng, int form)
{
    // Two random directions at the same scale. The first is kept up to its length in the frame;
    // the second only fixes the plane.
    const std::vector<double> u0 = randomVector(rng, 3, safe(s)), v0 = randomVector(rng, 3, safe(s));
    const std::vector<L> u(u0.begin(), u0.end());
    const L lu = lnorm(u);
    if (lu < 1e-15L)
        return ""; // below the normalisation's zeroing
    // The cross product divided by |u| is the part of v0 perpendicular to u, which is what the
    // kernel has to normalise. In long double the products of two elements at 1e307 do not
    // overflow.
    L cr[3] = {u[1] * v0[2] - u[2] * v0[1], u[2] * v0[0] - u[0] * v0[2], u[0] * v0[1] - u[1] * v0[0]};
    const L lc = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]) / lu;
    // The same reason as for u: a perpendicular part near 1e-16 may be taken as zero by the
    // kernel, and then no frame is defined.
    if (lc < 1e-15L)
        return "";
    Matrix F(3, 3);
    Vector a(3, u0.data()), b(3, v0.data());
    if (form == 0)
        F.setOrthonormalYZ(a, b);
    else if (form == 1)
        F.setOrthonormalZY(a, b);
    else if (form == 2)
        F.setOrthonormalXZ(a, b);
    else
        F.setOrthonormalZX(a, b);
    // The first direction's column is u / |u|.
    const int axis = form == 0 ? 1 : form == 2 ? 0 : 2;
    // This is 1 + 1 / sin of the angle between the inputs. At an angle of 1e-3 rad it is about
    // 1000, because subtracting the common direction leaves only a thousandth of v0 and its
    // rounding error with it.
    const L cond = 1 + lu * lnorm(std::vector<L>(v0.begin(), v0.end())) / (lc * lu);
    for (int i = 0; i < 3; ++i) {
        // The first direction is only divided by its length, so it is held to 8 eps however close
        // to parallel the inputs are.
        if (!near(F(i, axis), u[i] / lu, 8 * kEps))
            return describe("axis element", F(i, axis), u[i] / lu, 8 * kEps);
        // All nine products of columns are compared with the identity, which tests the unit
        // lengths and the right angles together.
        for (int j = 0; j < 3; ++j) {
            L d = 0;
            for (int k = 0; k < 3; ++k)
                d += L(F(k, i)) * F(k, j);
            if (!near(static_cast<double>(d), i == j ? 1.0L : 0.0L, kTol * cond))
                return describe("F^T F element", static_cast<double>(d), i == j ? 1 : 0, double(kTol * cond));
        }
    }
    return "";
}

std::string helicalCheck(double s, Rng&rng)
{
    // A rotation vector of length s: a unit quaternion whose vector part is
    // parallel to it.
    const std::vector<double> r0 = randomVector(rng, 3, safe(s));
    const std::vector<L> r(r0.begin(), r0.end());
    const L len = lnorm(r);
    // The result has to be a unit quaternion for every length of r, even one of 1e307, where the
    // angle itself is meaningless after rounding.
    Quaternion q;
    q.setHelical(Vector(3, r0.data()), false);
    const L n = L(q.w) * q.w + L(q.x) * q.x + L(q.y) * q.y + L(q.z) * q.z;
    if (!(std::fabs(n - 1) <= 8 * kEps))
        return describe("|q|^2", static_cast<double>(n), 1, 8 * kEps);
    // The cross product of the vector part with r, divided by |r|, is the vector part's distance
    // from the axis. It is 0 for an exact multiple of r of either sign, so it needs no knowledge
    // of the angle.
    const L vx = q.x, vy = q.y, vz = q.z;
    const L cx = vy * r[2] - vz * r[1], cy = vz * r[0] - vx * r[2], cz = vx * r[1] - vy * r[0];
    const L off = std::sqrt(cx * cx + cy * cy + cz * cz) / len;
    if (!(off <= 8 * kEps))
        return describe("vector part off the axis", static_cast<double>(off), 0, 8 * kEps);
    // Longer vectors are held only to the two properties above, as the rounding of a large half
    // angle moves its cosine by more than 4 eps.
    if (len < 1) {
        // Small rotations: the half angle itself.
        const L ref = std::cos(len / 2);
        if (!near(q.w, ref, 4 * kEps))
            return describe("w", q.w, ref, 4 * kEps);
    }
    return "";
}

std::string cartesianLengthCheck(double s, Rng& rng)
{
    // The four squares would overflow or vanish in double at most of the scales of the sweep, so
    // the length needs scaling inside the kernel to hold 4 eps.
    const std::vector<double> c = randomVector(rng, 4, safe(s));
    const Quaternion q(c[0], c[1], c[2], c[3]);
    const L ref = lnorm(std::vector<L>(c.begin(), c.end()));
    const double got = q.cartesianLength();
    return near(got, ref, 4 * kEps * ref) ? "" : describe("length", got, ref, double(4 * kEps * ref));
}

std::string normalizeQuatCheck(double s, Rng& rng)
{
    // Components are compared one by one with the signs kept: normalising must not turn q into -q.
    const std::vector<double> c = randomVector(rng, 4, safe(s));
    const std::vector<L> lc(c.begin(), c.end());
    const L n = lnorm(lc);
    Quaternion q;
    q.setNormalizeQuat(Quaternion(c[0], c[1], c[2], c[3]));
    // The order w, x, y, z matches the constructor's and the order of lc.
    const double got[4] = {q.w, q.x, q.y, q.z};
    for (int i = 0; i < 4; ++i)
        if (!near(got[i], lc[i] / n, 8 * kEps))
            return describe("component", got[i], lc[i] / n, 8 * kEps);
    return "";
}

// b at angle tilt from a (from -a when opposite), towards a random
// direction perpendicular to a.
Quaternion tiltedFrom(const Quaternion& a, L tilt, bool opposite, Rng& rng)
{
    // p is a unit vector perpendicular to a, so cos(tilt) a + sin(tilt) p is at angle tilt from a
    // in four dimensions. As rotations the two are twice that apart. At tilt 0 the result is a or
    // -a exactly, the singular point itself.
    const LQ p = perpendicularTo(a, rng);
    const L ca = std::cos(tilt), sa = std::sin(tilt), sign = opposite ? -1 : 1;
    return Quaternion(static_cast<double>(sign * ca * a.w + sa * p.w), static_cast<double>(sign * ca * a.x + sa * p.x),
                      static_cast<double>(sign * ca * a.y + sa * p.y), static_cast<double>(sign * ca * a.z + sa * p.z));
}

// The slerp forms at angle s (clamped below 0.1) from opposite (without the
// shortest path) or from equal.
std::string slerpCheck(double s, Rng& rng, int form)
{
    // Forms 0 and 1 start near -a, where the direct path is a turn of nearly half the sphere about
    // an axis that is poorly determined; form 2 starts near a.
    const Quaternion a = randomUnit(rng);
    const L tilt = std::fmin(s, 0.1);
    const bool opposite = form != 2;
    const Quaternion b = tiltedFrom(a, tilt, opposite, rng);
    const double t = uni(rng, 0.05, 0.95);
    Quaternion got;
    Matrix Ja(4, 4), Jb(4, 4);
    // The last argument false turns the shortest path off in forms 0 and 1. With it on, b near -a
    // would be replaced by a value near a and the hard case would disappear.
    if (form == 0)
        got.setSlerp(a, b, t, false);
    else if (form == 1)
        got.setSlerp_Jacobian(a, b, t, &Ja, &Jb, false);
    else
        got.setExtrapolated(a, b, t);
    // The reference path starts from the rounded a and b, so the error of building b does not
    // enter. What remains is how strongly the axis of a* b reacts to rounding.
    const LQ ref = pathOf(a, b, t);
    // Near opposite the path's axis is as well conditioned as a* b's (eps /
    // sin of the angle from opposite); near equal everything is.
    const L cond = opposite ? 1 + 1 / std::sin(std::fmax(tilt, 1e-300L)) : 1;
    // At a tilt of 1e-6 from opposite, cond is about 1e6 and the bound about 1.4e-8. The floor of
    // 1e-300 under the sine only prevents a division by zero. The sign of the result matters, as
    // there is a single right path.
    const L err = qdiff(lq(got), ref);
    return err <= kTol * cond ? "" : describe("|q - reference|", static_cast<double>(err), 0, double(kTol * cond));
}

std::string rotationVecToVecCheck(double s, Rng& rng)
{
    // The two vectors have independent directions and lengths; only the directions may influence
    // the result.
    const std::vector<double> a0 = randomVector(rng, 3, safe(s)), b0 = randomVector(rng, 3, safe(s));
    const std::vector<L> a(a0.begin(), a0.end()), b(b0.begin(), b0.end());
    const L la = lnorm(a), lb = lnorm(b);
    Quaternion q;
    q.setRotationFromVecToVec(Vector(3, a0.data()), Vector(3, b0.data()));
    // q rotates a / |a| onto b / |b|.
    const LQ Q = lq(q);
    // The rotation of a vector as Q v Q*, with v as a quaternion without scalar part. Both vectors
    // are normalised in long double first, so lengths of 1e-300 do not disturb the comparison.
    const LQ r = lmul(lmul(Q, LQ{0, a[0] / la, a[1] / la, a[2] / la}), LQ{Q.w, -Q.x, -Q.y, -Q.z});
    const L err = std::fabs(r.x - b[0] / lb) + std::fabs(r.y - b[1] / lb) + std::fabs(r.z - b[2] / lb);
    L d = 0;
    for (int i = 0; i < 3; ++i)
        d += a[i] * b[i];
    const L c = d / (la * lb);
    // c is the cosine of the angle between the vectors and 1 + c vanishes when they are opposite,
    // where any perpendicular axis would do. The floor limits the factor to about 1e8.
    const L cond = 1 + 1 / std::fmax(std::sqrt(std::fmax(0.0L, 1 + c)), 1e-8L); // ill-conditioned near opposite
    return err <= kTol * cond ? "" : describe("|q a q* - b|", static_cast<double>(err), 0, double(kTol * cond));
}

// (G G^T)(i, j) in long double.
L gramOf(const Matrix& G, DvSize i, DvSize j)
{
    // The result stays in long double so that a caller can scale it before rounding. Index pairs
    // (i, j) and (j, i) sum the same products in the same order, so the matrix built from it is
    // symmetric to the bit.
    L v = 0;
    for (DvSize k = 0; k < G.cols; ++k)
        v += L(G(i, k)) * G(j, k);
    return v;
}

std::string choleskyCheck(double s, Rng& rng)
{
    // G is well conditioned, so G G^T is symmetric and positive definite, but its condition is the
    // square of G's. That is why the solution is allowed a factor of 16 and not the 4 used for G
    // itself.
    const DvSize n = 2 + static_cast<DvSize>(rng() % 4);
    Matrix G = wellConditioned(rng, n, 1.0);
    Matrix A(n, n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            A(i, j) = static_cast<double>(gramOf(G, i, j)) * std::fmin(s, 1e300);
    const std::vector<double> b = randomVector(rng, n, 1.0);
    // The factorisation gets the copy M and A stays for the reference.
    Matrix M(A);
    Vector x(n), y(n, b.data());
    const std::string e = errorText([&] { x.setSolveCholesky(y, M); });
    if (!e.empty())
        return "threw " + e;
    return solvesWithin(A, b, [&](DvSize i) { return x.data[i]; }, 16, "x");
}

std::string qrDecompositionCheck(double s, Rng& rng)
{
    // Sizes 2 to 6. The scratch vector is made larger than n requires for small n through its
    // constant part.
    const DvSize n = 2 + static_cast<DvSize>(rng() % 5);
    const Matrix A = wellConditioned(rng, n, s);
    Matrix M(A);
    std::vector<double> scratch(8 * n + 64);
    const std::string e = errorText([&] { M.setQRdecomposition(scratch.data()); });
    if (!e.empty())
        return "threw " + e;
    // The last argument is false: what this factorisation leaves below the diagonal is not
    // examined, and only R's diagonal is compared.
    return rAgainstLapack(A, M, false);
}

std::string toHelicalCheck(double s, Rng& rng)
{
    // A rotation of angle min(s, 3) about a random axis.
    const std::vector<double> axis0 = randomVector(rng, 3, 1.0);
    // The axis is random and the angle is cut at 3 rad, below pi. The scalar part cos(angle / 2)
    // thus stays positive, and the short and the long way round are the same.
    const std::vector<L> axis(axis0.begin(), axis0.end());
    const L la = lnorm(axis), angle = std::fmin(L(s), 3.0L);
    const Quaternion q(static_cast<double>(std::cos(angle / 2)), static_cast<double>(std::sin(angle / 2) * axis[0] / la),
                       static_cast<double>(std::sin(angle / 2) * axis[1] / la),
                       static_cast<double>(std::sin(angle / 2) * axis[2] / la));
    // The length of the vector part is taken from the rounded quaternion the kernel will see. If
    // it is exactly 0 there is no axis and nothing to compare.
    const L v = std::sqrt(L(q.x) * q.x + L(q.y) * q.y + L(q.z) * q.z);
    if (!(v > 0))
        return "";
    // The angle comes from atan2 of that rounded quaternion, so the reference answers for the
    // actual input and not for the angle it was built from. For tiny rotations this keeps full
    // relative accuracy.
    const L theta = 2 * std::atan2(v, L(q.w));
    Vector out(3);
    DvReal norm = 0;
    q.toHelical(out, norm, true);
    const L ref[3] = {theta * q.x / v, theta * q.y / v, theta * q.z / v};
    // The bound shrinks with the angle: a rotation of 1e-200 rad must come back to 64 eps of
    // 1e-200, which rules out going through acos of the scalar part.
    for (int i = 0; i < 3; ++i)
        if (!near(out.data[i], ref[i], kTol * theta))
            return describe("rotation vector element", out.data[i], ref[i], double(kTol * theta));
    return "";
}

std::string angleToCheck(double s, Rng& rng)
{
    // q = p turned by min(s, 3) about a random axis: |vector part of p* q| =
    // sin(angle / 2).
    const Quaternion p = randomUnit(rng);
    // The turn is applied on the right of p, so p* q gives it back.
    const std::vector<double> axis0 = randomVector(rng, 3, 1.0);
    const std::vector<L> axis(axis0.begin(), axis0.end());
    const L la = lnorm(axis), angle = std::fmin(L(s), 3.0L);
    const LQ turn{std::cos(angle / 2), std::sin(angle / 2) * axis[0] / la, std::sin(angle / 2) * axis[1] / la,
                  std::sin(angle / 2) * axis[2] / la};
    const LQ ql = lmul(lq(p), turn);
    const Quaternion q(static_cast<double>(ql.w), static_cast<double>(ql.x), static_cast<double>(ql.y),
                       static_cast<double>(ql.z));
    // Recomputed from the rounded q and p. Rounding q perturbs the product by about eps, so for
    // tiny angles the reference differs from sin(angle / 2) of the intended turn.
    const LQ r = lmul(LQ{p.w, -L(p.x), -L(p.y), -L(p.z)}, lq(q));
    const L ref = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    const double got = p.angleTo_rad(q);
    // The product p* q of unit quaternions is rounded to eps absolute.
    return near(got, ref, kTol * (ref + 1)) ? "" : describe("sin(angle / 2)", got, ref, double(kTol * (ref + 1)));
}

std::string asincCheck(double s, Rng& rng, bool clamped)
{
    // The magnitude is cut at exactly 1, the end of the domain, so large scales test the end point
    // with both signs.
    const double x = (uni(rng, 0, 1) < 0.5 ? -1 : 1) * std::fmin(s * uni(rng, 0.5, 1), 1.0);
    const L lx = x;
    // At |x| = 1 the clamped form has the limit pi / 2 as its reference; the plain form divides
    // asin(x) by x, which is the same value. x cannot be 0 here, because the scales are positive.
    const L ref = std::fabs(lx) < 1 || !clamped ? std::asin(lx) / lx : kPiL / 2;
    const double got = clamped ? davrel::asincClamped(x) : davrel::asinc(x);
    // asin's condition x / (sqrt(1 - x^2) asin x) grows towards 1.
    const L cond = 1 + std::fabs(lx) / (std::sqrt(std::fmax(1 - lx * lx, 1e-300L)) * std::fabs(std::asin(lx)));
    // The floor of 1e-300 under the square root inside cond keeps the bound finite at |x| = 1,
    // where the derivative of asin is infinite.
    return near(got, ref, kTol * cond * std::fabs(ref)) ? "" : describe("asinc", got, ref, double(kTol * cond * ref));
}

std::string acosincCheck(double s, Rng& rng)
{
    // x = 1 - d for d = min(s, 1.9): acos x / sqrt(1 - x^2) from its limit 1
    // at x = 1 towards -1.
    const double x = 1 - std::fmin(s * uni(rng, 0.5, 1), 1.9);
    const L lx = x;
    // The product (1 - x)(1 + x) keeps all digits near x = 1, where 1 - x * x would cancel. At x =
    // 1 the quotient is 0 / 0, hence the separate value.
    const L ref = lx == 1 ? 1.0L : std::acos(lx) / std::sqrt((1 - lx) * (1 + lx));
    const double got = davrel::acosinc(x);
    // Grows only towards -1, where the function has a pole. At x = -0.9 it is 1 + 1 / sqrt(0.05),
    // about 5.5.
    const L cond = 1 + 1 / std::sqrt((1 + lx) / 2); // towards -1
    return near(got, ref, kTol * cond * ref) ? "" : describe("acosinc", got, ref, double(kTol * cond * ref));
}

std::string gimbalCheck(double s, Rng& rng, bool yUp)
{
    // Rotations within min(s, 1e-5) degrees of the gimbal (middle angle
    // +-90): rebuilt from their angles to within the headers' 1.4e-7 rad.
    double e[3] = {uni(rng, -180, 180), (uni(rng, 0, 1) < 0.5 ? -90 : 90) + std::fmin(s, 1e-5) * uni(rng, -1, 1),
                   uni(rng, -180, 180)};
    // Angles to quaternion, back to angles, and to a quaternion again. The angles themselves are
    // not compared: at the gimbal only the sum or difference of the outer two is determined, and
    // the library may split it as it likes.
    Quaternion q;
    if (yUp)
        q.setEulerYUp(Vector(3, e));
    else
        q.setEuler(Vector(3, e));
    Vector out(3);
    if (yUp)
        q.toEulerYUp(out);
    else
        q.toEuler(out);
    Quaternion r;
    if (yUp)
        r.setEulerYUp(out);
    else
        r.setEuler(out);
    // The magnitude of the dot product treats q and -q as equal, and the clamp keeps acos defined.
    // Near 1 this measure is coarse: a shortfall of 1e-15 already reads as an angle of 9e-8 rad,
    // so the bound cannot be tightened much without another formula.
    const LQ a = lq(q), b = lq(r);
    const L d = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
    const L angle = 2 * std::acos(std::fmin(1.0L, d));
    return angle <= 1.4e-7L ? "" : describe("rebuilt rotation's distance", static_cast<double>(angle), 0, 1.4e-7);
}

// Symmetric positive definite n x n at scale s: G G^T for a diagonally
// dominant G.
Matrix spdMatrix(Rng& rng, DvSize n, double s)
{
    // Built like the matrix of the vector Cholesky check, but the scale is applied before the
    // rounding to double. The cap of 1e300 leaves room for the elements of G G^T, which are above
    // 100 for n = 5.
    const Matrix G = wellConditioned(rng, n, 1.0);
    Matrix A(n, n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            A(i, j) = static_cast<double>(gramOf(G, i, j) * std::fmin(s, 1e300));
    return A;
}

// The matrix solvers A^-1 B for a two-column B: LDLt (form 0) or Cholesky (1).
std::string matrixSolveCheck(double s, Rng& rng, int form)
{
    // Both solvers get the same kind of matrix, a two-column right-hand side and a copy M to work
    // on. X has the shape of B.
    const DvSize n = 2 + static_cast<DvSize>(rng() % 4);
    const Matrix A = spdMatrix(rng, n, s);
    Matrix B(n, 2), X(n, 2), M(A);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < 2; ++j)
            B(i, j) = uni(rng, -1, 1);
    const std::string e = errorText([&] {
        if (form == 0)
            X.setSolveLDLt(B, M);
        else
            X.setSolveCholesky(B, M);
    });
    if (!e.empty())
        return "threw " + e;
    // The factor 16 reflects the squared condition of G G^T.
    return columnsSolveWithin(A, B, X, 16);
}

// The slerp along the shortest path (shortest set) near opposite and near
// equal quaternions (the path then goes to -b): the five-argument form
// (through the rotation vector of a* b) or the four-argument one.
std::string slerpShortestCheck(double s, Rng& rng, bool opposite, bool viaRotationVector)
{
    // opposite selects which side of the singular point b lies on, and viaRotationVector which
    // overload runs. The tilt is cut at 0.1, so b stays close to a or to -a.
    const Quaternion a = randomUnit(rng);
    const Quaternion b = tiltedFrom(a, std::fmin(s, 0.1), opposite, rng);
    const double t = uni(rng, 0.05, 0.95);
    Quaternion got;
    if (viaRotationVector)
        got.setSlerp(a, b, t, true, false);
    else
        got.setSlerp(a, b, t, true);
    // The shortest way: towards -b when a . b < 0.
    const L d = L(a.w) * b.w + L(a.x) * b.x + L(a.y) * b.y + L(a.z) * b.z;
    // The reference follows the same rule as the kernel: with a negative dot product b is replaced
    // by -b, which is the same rotation. Afterwards a and bs are close together, so the path is
    // well conditioned and plain kTol suffices.
    const Quaternion bs = d < 0 ? Quaternion(-b.w, -b.x, -b.y, -b.z) : b;
    const LQ ref = pathOf(a, bs, t);
    const L err = qdiff(lq(got), ref);
    return err <= kTol ? "" : describe("|q - reference|", static_cast<double>(err), 0, kTol);
}

// gamma at x = s (positive; beyond about 171.6 the value overflows) and
// xlog2 at x = s, against their long double forms.
std::string gammaCheck(double s, Rng& rng)
{
    // Tiny arguments test the pole at 0, where gamma is about 1 / x; large ones must give
    // +infinity. tgamma in long double overflows much later than the double result, and near()
    // accepts the infinity in either case.
    const double x = s * uni(rng, 0.5, 1);
    const L ref = std::tgamma(L(x));
    const double got = davrel::gamma(x);
    // The Lanczos sum (g = 7) is good to a few eps; x's own rounding moves
    // gamma by x psi(x) eps.
    const L cond = 1 + std::fabs(L(x) * std::log(std::fmax(L(x), 1.0L)));
    // For x up to 1 the factor is 1. At x = 100 it is about 461, since a relative error eps in x
    // changes gamma by roughly x log(x) eps.
    return near(got, ref, kTol * cond * std::fabs(ref)) ? "" : describe("gamma", got, ref, double(kTol * cond * ref));
}

std::string xlog2Check(double s, Rng& rng)
{
    // The argument covers the whole range, so results run from about -1022 to 1024. The 1 added in
    // the tolerance matters only near x = 1, where the logarithm goes through 0.
    const double x = s * uni(rng, 0.5, 1);
    const L ref = std::log2(L(x));
    const double got = davrel::xlog2(x);
    // log's condition 1 / |log x| near 1.
    const L tol = kTol * (std::fabs(ref) + 1);
    return near(got, ref, tol) ? "" : describe("xlog2", got, ref, double(tol));
}

// --- Element-wise kernels ---------------------------------------------------------------------
// Operands at scale s (each element within three decades below s, either
// sign; divisors and square roots away from 0), scalars of about 1. The
// reference is the element's expression in long double; the kernels round
// each operation once, so they are right to a few eps of the sum of the
// magnitudes of the expression's terms (env), the sum's own condition.

// An element at scale s.
double elementAt(Rng& rng, double s) { return (uni(rng, 0, 1) < 0.5 ? -1 : 1) * s * std::pow(10.0, uni(rng, -3, 0)); }

// The operands of one element-wise test. All matrices in it share the shape rows x cols, which is
// also the shape of the result. The kernel and the reference receive the same object, so they see
// identical numbers.
struct ElemCase {
    DvSize rows, cols;
    std::vector<Matrix> in; // operands, at scale s
    double k[2];            // scalars of about 1
};

ElemCase elemCase(double s, Rng& rng, int operands, bool square, bool positive, bool divisorAt1)
{
    // Draws the shape, the operands and the scalars in a fixed order. The flags restrict the draw:
    // square for kernels with transposes or diagonals, positive for square roots, divisorAt1 for
    // quotients.
    ElemCase c;
    c.rows = 1 + static_cast<DvSize>(rng() % 5);
    c.cols = square ? c.rows : 1 + static_cast<DvSize>(rng() % 6);
    for (int o = 0; o < operands; ++o) {
        Matrix M(c.rows, c.cols);
        for (DvSize i = 0; i < c.rows; ++i)
            for (DvSize j = 0; j < c.cols; ++j) {
                // The element is drawn even when the divisor rule below replaces it, so its sign
                // comes from this draw.
                double x = elementAt(rng, safe(s));
                if (positive)
                    x = std::fabs(x);
                // The last operand becomes a divisor of magnitude 0.5 to 2 that keeps its random
                // sign. The quotient then stays at the scale of the other operand, and no division
                // by zero or by a subnormal number occurs.
                if (divisorAt1 && o == operands - 1)
                    x = (x < 0 ? -1 : 1) * uni(rng, 0.5, 2);
                M(i, j) = x;
            }
        c.in.push_back(M);
    }
    // Scalars lie in [-2, 2), so a scaled operand cut at DBL_MAX / 8 is still a factor of four
    // away from overflow.
    c.k[0] = uni(rng, -2, 2);
    c.k[1] = uni(rng, -2, 2);
    return c;
}

// ref(x, k, i, j, env): the element (i, j) of the result from the operands
// x (long double views of the operand matrices) and the scalars k.
using ElemRef = std::function<L(const ElemCase& c, DvSize i, DvSize j, L& env)>;
using MatKernel = std::function<void(Matrix& out, const ElemCase& c)>;

// Runs one kernel on one random case and compares every element. The kernel writes out, the
// reference computes the same element in long double and reports the sum of its terms' magnitudes,
// and that sum alone sets the tolerance.
std::string matrixElementwiseCheck(double s, Rng& rng, int operands, MatKernel kernel, ElemRef ref,
                                   bool square = false, bool positive = false, bool divisorAt1 = false)
{
    // The case is const from here on, so a kernel that works in place has to copy its operand into
    // out first.
    const ElemCase c = elemCase(s, rng, operands, square, positive, divisorAt1);
    Matrix out(c.rows, c.cols);
    for (DvSize i = 0; i < c.rows; ++i)
        for (DvSize j = 0; j < c.cols; ++j)
            out(i, j) = 7.0; // every element must be written
    kernel(out, c);
    for (DvSize i = 0; i < c.rows; ++i)
        for (DvSize j = 0; j < c.cols; ++j) {
            // Where the reference reports env = 0, for example off the diagonal of a diagonal
            // result, the tolerance is 0 and the kernel may leave at most a subnormal number.
            L env = 0;
            const L r = ref(c, i, j, env);
            if (!near(out(i, j), r, kTol * env))
                return describe("element", out(i, j), r, double(kTol * env));
        }
    return "";
}

// Returning long double is what makes the reference expressions below work: a product of two
// elements at 1e300 is formed in long double and then compared, instead of overflowing while the
// reference is computed.
L el(const ElemCase& c, int o, DvSize i, DvSize j) { return c.in[static_cast<std::size_t>(o)](i, j); }

// The first column (its first n elements, all by default) and the first row
// of operand o as vectors.
Vector columnOf(const ElemCase& c, int o, DvSize n = DvSize(-1))
{
    // An explicit n takes a leading part of the column and must not exceed the number of rows.
    // DvSize(-1) means the whole column.
    Vector v(n == DvSize(-1) ? c.rows : n);
    for (DvSize i = 0; i < v.size; ++i)
        v.data[i] = c.in[static_cast<std::size_t>(o)](i, 0);
    return v;
}

Vector rowOf(const ElemCase& c, int o)
{
    // The row has cols elements, so it fits kernels that scale columns or form outer products.
    Vector v(c.cols);
    for (DvSize j = 0; j < c.cols; ++j)
        v.data[j] = c.in[static_cast<std::size_t>(o)](0, j);
    return v;
}

Row matrixElementRow(const char* name, int operands, MatKernel kernel, ElemRef ref, bool square = false,
                     bool positive = false, bool divisorAt1 = false)
{
    // The kernel and the reference are copied into the row's function, which runs long after this
    // call has returned. The flags are passed on to the operand draw.
    return Row{name, [=](double s, Rng& rng) {
                   return matrixElementwiseCheck(s, rng, operands, kernel, ref, square, positive, divisorAt1);
               }};
}

std::vector<Row> matrixElementRows()
{
    using C = const ElemCase&;
    // Each entry pairs a kernel call with its expression written as separate terms. A term belongs
    // to the list as one entry only if the kernel forms it without adding: c * a is one entry, a +
    // b two. Merging two entries would shrink the tolerance to that of their sum.
    return {
        matrixElementRow("Matrix::setMatAddMat", 2, [](Matrix& o, C c) { o.setMatAddMat(c.in[0], c.in[1]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j), el(c, 1, i, j)}, e); }),
        matrixElementRow("Matrix::setMatSubMat", 2, [](Matrix& o, C c) { o.setMatSubMat(c.in[0], c.in[1]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j), -el(c, 1, i, j)}, e); }),
        matrixElementRow("Matrix::setMatAddScaMulMat", 2,
                         [](Matrix& o, C c) { o.setMatAddScaMulMat(c.in[0], c.k[0], c.in[1]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j), c.k[0] * el(c, 1, i, j)}, e); }),
        matrixElementRow("Matrix::setMatAddScaMulMatAddScaMulMat", 3,
                         [](Matrix& o, C c) { o.setMatAddScaMulMatAddScaMulMat(c.in[0], c.k[0], c.in[1], c.k[1], c.in[2]); },
                         [](C c, DvSize i, DvSize j, L& e) {
                             // Three terms, each with its own magnitude in the bound. If the
                             // scaled operands nearly cancel the first one, the result is still
                             // judged by the size of all three.
                             return sumOf({el(c, 0, i, j), c.k[0] * el(c, 1, i, j), c.k[1] * el(c, 2, i, j)}, e);
                         }),
        matrixElementRow("Matrix::setScaMulMatAddScaMulMat", 2,
                         [](Matrix& o, C c) { o.setScaMulMatAddScaMulMat(c.k[0], c.in[0], c.k[1], c.in[1]); },
                         [](C c, DvSize i, DvSize j, L& e) {
                             return sumOf({c.k[0] * el(c, 0, i, j), c.k[1] * el(c, 1, i, j)}, e);
                         }),
        matrixElementRow("Matrix::setScaMulMat", 1, [](Matrix& o, C c) { o.setScaMulMat(c.k[0], c.in[0]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({c.k[0] * el(c, 0, i, j)}, e); }),
        matrixElementRow("Matrix::setSelfAddScaMulMat", 2,
                         [](Matrix& o, C c) {
                             // The kernel adds to what is already there, so the first operand is
                             // copied into the output before the call. This overwrites the preset
                             // 7s.
                             o = c.in[0];
                             o.setSelfAddScaMulMat(c.k[0], c.in[1]);
                         },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j), c.k[0] * el(c, 1, i, j)}, e); }),
        matrixElementRow("Matrix::setMatAddMatAddMatSubMat", 4,
                         [](Matrix& o, C c) { o.setMatAddMatAddMatSubMat(c.in[0], c.in[1], c.in[2], c.in[3]); },
                         [](C c, DvSize i, DvSize j, L& e) {
                             return sumOf({el(c, 0, i, j), el(c, 1, i, j), el(c, 2, i, j), -el(c, 3, i, j)}, e);
                         }),
        matrixElementRow("Matrix::setMatAddTransMatMulSca", 2,
                         [](Matrix& o, C c) { o.setMatAddTransMatMulSca(c.in[0], c.in[1], c.k[0]); },
                         [](C c, DvSize i, DvSize j, L& e) {
                             // The second operand is read with its indices swapped, which needs a
                             // square shape. The scalar multiplies both terms.
                             return sumOf({c.k[0] * el(c, 0, i, j), c.k[0] * el(c, 1, j, i)}, e);
                         },
                         true),
        matrixElementRow("Matrix::setMatAddIdentity", 1, [](Matrix& o, C c) { o.setMatAddIdentity(c.in[0], c.k[0]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j), i == j ? L(c.k[0]) : 0}, e); },
                         true),
        matrixElementRow("Matrix::setMatEMulMat", 2, [](Matrix& o, C c) { o.setMatEMulMat(c.in[0], c.in[1]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j) * el(c, 1, i, j)}, e); }),
        matrixElementRow("Matrix::setMatEDivMat", 2, [](Matrix& o, C c) { o.setMatEDivMat(c.in[0], c.in[1]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j) / el(c, 1, i, j)}, e); }, false,
                         false, true),
        matrixElementRow("Matrix::setMatEDivMat (divisor at s)", 2,
                         [](Matrix& o, C c) {
                             // Here the divisor carries the scale and the numerator is a matrix
                             // filled with one scalar. The quotient is near 1 / s, so at the
                             // smallest scales it overflows and an infinity of the right sign is
                             // the expected answer.
                             Matrix one(c.rows, c.cols);
                             for (DvSize i = 0; i < c.rows; ++i)
                                 for (DvSize j = 0; j < c.cols; ++j)
                                     one(i, j) = c.k[0];
                             o.setMatEDivMat(one, c.in[0]);
                         },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({c.k[0] / el(c, 0, i, j)}, e); }),
        matrixElementRow("Matrix::setScaMulMatEMulMat", 2,
                         [](Matrix& o, C c) { o.setScaMulMatEMulMat(c.k[0], c.in[0], c.in[1]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({c.k[0] * el(c, 0, i, j) * el(c, 1, i, j)}, e); }),
        matrixElementRow("Matrix::setSqrt", 1, [](Matrix& o, C c) { o.setSqrt(c.in[0]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({std::sqrt(el(c, 0, i, j))}, e); }, false, true),
        matrixElementRow("Matrix::setAbs", 1, [](Matrix& o, C c) { o.setAbs(c.in[0]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({std::fabs(el(c, 0, i, j))}, e); }),
        matrixElementRow("Matrix::setCrossTerms", 1,
                         [](Matrix& o, C c) {
                             // v = the first column of the operand, o square of v's size.
                             const Vector v = columnOf(c, 0);
                             // An outer product of v with itself. Its elements are of size s^2 and
                             // leave the range on both sides of the sweep: beyond about 1e154 they
                             // overflow, below about 1e-154 they may be lost.
                             o.setCrossTerms(v);
                         },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, 0) * el(c, 0, j, 0)}, e); }, true),
        matrixElementRow("Matrix::setMatAddVec (one column)", 2,
                         [](Matrix& o, C c) {
                             // The overload is meant for a matrix with one column, so narrow
                             // copies are made from the first columns of the operands.
                             Matrix a(c.rows, 1), out(c.rows, 1);
                             Vector v(c.rows);
                             for (DvSize i = 0; i < c.rows; ++i) {
                                 a(i, 0) = c.in[0](i, 0);
                                 v.data[i] = c.in[1](i, 0);
                             }
                             out.setMatAddVec(a, v);
                             // The single result column is repeated across the output so that the
                             // general comparison applies; the reference ignores the column index
                             // accordingly.
                             for (DvSize i = 0; i < c.rows; ++i)
                                 for (DvSize j = 0; j < c.cols; ++j)
                                     o(i, j) = out(i, 0);
                         },
                         [](C c, DvSize i, DvSize, L& e) { return sumOf({el(c, 0, i, 0), el(c, 1, i, 0)}, e); }),
        matrixElementRow("Matrix::setDiagMulDiag", 2,
                         [](Matrix& o, C c) {
                             // Only the diagonals of the operands may matter, although both are
                             // full matrices.
                             o.setDiagMulDiag(c.in[0], c.in[1]);
                         },
                         [](C c, DvSize i, DvSize j, L& e) {
                             // Off the diagonal the single term is 0 and so is the tolerance.
                             return sumOf({i == j ? el(c, 0, i, i) * el(c, 1, i, i) : 0}, e);
                         },
                         true),
        matrixElementRow("Matrix::setMatMulDiag(M, v)", 2,
                         [](Matrix& o, C c) {
                             // The vector has one element per column and scales the columns. In
                             // the mirrored row below it has one per row and scales the rows.
                             const Vector v = rowOf(c, 1);
                             o.setMatMulDiag(c.in[0], v);
                         },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j) * el(c, 1, 0, j)}, e); }),
        matrixElementRow("Matrix::setDiagMulMat(v, M)", 2,
                         [](Matrix& o, C c) {
                             const Vector v = columnOf(c, 1);
                             o.setDiagMulMat(v, c.in[0]);
                         },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 1, i, 0) * el(c, 0, i, j)}, e); }),
        matrixElementRow("Matrix::setMin", 2, [](Matrix& o, C c) { o.setMin(c.in[0], c.in[1]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({std::fmin(el(c, 0, i, j), el(c, 1, i, j))}, e); }),
        // (On itself: with a distinct M the diagonal is not written.)
        matrixElementRow("Matrix::setSymmetric(M)", 1,
                         [](Matrix& o, C c) {
                             // The matrix is passed to itself, so the kernel must not read an
                             // element that it has already overwritten.
                             o = c.in[0];
                             o.setSymmetric(o);
                         },
                         [](C c, DvSize i, DvSize j, L& e) {
                             // Both elements of a mirrored pair get the mean of the two. Each half
                             // is a term of its own, because two large values of opposite sign
                             // cancel in the mean.
                             return i == j ? sumOf({el(c, 0, i, i)}, e)
                                           : sumOf({el(c, 0, i, j) / 2, el(c, 0, j, i) / 2}, e);
                         },
                         true),
        matrixElementRow("Matrix::setTransposeOf", 1,
                         [](Matrix& o, C c) {
                             // The transpose has the shape cols x rows, so it goes into a separate
                             // matrix. Reading that with swapped indices restores the original
                             // layout for the comparison.
                             Matrix t(c.cols, c.rows);
                             t.setTransposeOf(c.in[0]);
                             for (DvSize i = 0; i < c.rows; ++i)
                                 for (DvSize j = 0; j < c.cols; ++j)
                                     o(i, j) = t(j, i);
                         },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j)}, e); }),
    };
}

// --- Products: sums of products in long double --------------------------------------------------

// A (m x k) B (k x n) and its variants: each element is a sum of k
// products, right to kTol times the sum of the products' magnitudes.
std::string productCheck(double s, Rng& rng, int form)
{
    // Three independent sizes of 1 to 5, so inner and outer dimensions usually differ and a
    // swapped index runs out of shape or gives a wrong value.
    const DvSize m = 1 + static_cast<DvSize>(rng() % 5), k = 1 + static_cast<DvSize>(rng() % 5),
                 n = 1 + static_cast<DvSize>(rng() % 5);
    // A at scale s (kept where k sums of its elements times B's stay in the
    // range), B of about 1.
    const double sa = std::fmin(s, DBL_MAX / 64);
    // Form 3 needs a square A, so both outer sizes become k. The operands are still filled here
    // even though form 3 draws its A again.
    const bool square = form >= 3;
    const DvSize mm = square ? k : m, nn = square ? k : n;
    Matrix A(mm, k), B(k, nn);
    for (DvSize i = 0; i < mm; ++i)
        for (DvSize j = 0; j < k; ++j)
            A(i, j) = elementAt(rng, sa);
    for (DvSize i = 0; i < k; ++i)
        for (DvSize j = 0; j < nn; ++j)
            B(i, j) = uni(rng, -1, 1);
    // The plain triple-loop reference for forms 0 to 2. Those forms differ only in which factor
    // the kernel receives transposed, so one reference A B serves them all.
    const auto refAB = [&](DvSize i, DvSize j, L& env) {
        L sum = 0;
        env = 0;
        for (DvSize l = 0; l < k; ++l) {
            sum += L(A(i, l)) * B(l, j);
            env += std::fabs(L(A(i, l)) * B(l, j));
        }
        return sum;
    };
    // Created without a shape and assigned one for each form, since the result of form 3 has a
    // different size.
    Matrix out;
    if (form == 0) {
        out = Matrix(mm, nn);
        out.setMatMulMat(A, B);
    } else if (form == 1) {
        // A B^T with B^T given as the transpose.
        Matrix Bt(nn, k);
        // The kernel multiplies by the transpose of its second argument, so it is given B^T and
        // must return A B.
        Bt.setTransposeOf(B);
        out = Matrix(mm, nn);
        out.setMatMulTransMat(A, Bt);
    } else if (form == 2) {
        // The same idea on the left: the kernel transposes its first argument, and A^T is passed.
        Matrix At(k, mm);
        At.setTransposeOf(A);
        out = Matrix(mm, nn);
        out.setTransMatMulMat(At, B);
    } else {
        // A^T B A for a k x k B of about 1 (square case): element (i, j) is
        // sum_l,p A(l, i) B(l, p) A(p, j), whose products are of scale s^2.
        const double sq2 = std::sqrt(std::fmin(s, DBL_MAX / 4096));
        // A is refilled at the square root of the scale because it enters twice. An element sums
        // up to 25 products of size at most DBL_MAX / 4096, which stays well inside the range.
        for (DvSize i = 0; i < k; ++i)
            for (DvSize j = 0; j < k; ++j)
                A(i, j) = elementAt(rng, sq2);
        out = Matrix(k, k);
        out.setAtBA(A, B);
        for (DvSize i = 0; i < k; ++i)
            for (DvSize j = 0; j < k; ++j) {
                // The reference is the double sum over l and p of the full triple product. The
                // kernel may form an intermediate matrix, and the magnitudes of all triple
                // products cover the rounding of both steps.
                L sum = 0, env = 0;
                for (DvSize l = 0; l < k; ++l)
                    for (DvSize p = 0; p < k; ++p) {
                        const L t = L(A(l, i)) * B(l, p) * A(p, j);
                        sum += t;
                        env += std::fabs(t);
                    }
                if (!near(out(i, j), sum, kTol * env))
                    return describe("A^T B A element", out(i, j), sum, double(kTol * env));
            }
        return "";
    }
    for (DvSize i = 0; i < mm; ++i)
        for (DvSize j = 0; j < nn; ++j) {
            L env = 0;
            const L r = refAB(i, j, env);
            if (!near(out(i, j), r, kTol * env))
                return describe("product element", out(i, j), r, double(kTol * env));
        }
    return "";
}

// --- Vector kernels -------------------------------------------------------------------------

struct VecCase {
    // The vector counterpart of ElemCase: n elements in every operand and two scalars.
    DvSize n;
    std::vector<Vector> in;
    double k[2];
};

// Operands from atS on (when atS >= 0) are of about 1: the factors of
// products whose other factor is at scale s.
VecCase vecCase(double s, Rng& rng, int operands, bool positive, bool divisorAt1, int atS = -1)
{
    // Lengths of 1 to 9 include the single element and lengths that are not a multiple of a SIMD
    // width, so the tail loops of vectorised kernels run too.
    VecCase c;
    c.n = 1 + static_cast<DvSize>(rng() % 9);
    for (int o = 0; o < operands; ++o) {
        Vector v(c.n);
        for (DvSize i = 0; i < c.n; ++i) {
            // Operands from index atS on are drawn at scale 1. A product of two operands then has
            // size s and not s^2 and can be tested over the full range of scales.
            double x = elementAt(rng, atS >= 0 && o >= atS ? 1.0 : safe(s));
            if (positive)
                x = std::fabs(x);
            // As for matrices, the last operand becomes a divisor of magnitude 0.5 to 2 with its
            // sign kept.
            if (divisorAt1 && o == operands - 1)
                x = (x < 0 ? -1 : 1) * uni(rng, 0.5, 2);
            v.data[i] = x;
        }
        c.in.push_back(v);
    }
    c.k[0] = uni(rng, -2, 2);
    c.k[1] = uni(rng, -2, 2);
    return c;
}

// Widened to long double for the same reason as el().
L ve(const VecCase& c, int o, DvSize i) { return c.in[static_cast<std::size_t>(o)].data[i]; }

// A unit quaternion drawn from the case's scalars (normalised in long double).
Quaternion rotationOf(const VecCase& c)
{
    // The last two components are fixed, so the length before normalising is at least 0.55 and
    // cannot vanish. The function draws nothing at random: the kernel and the reference call it
    // separately and must get the same quaternion.
    const L q[4] = {c.k[0], c.k[1], 0.5L, -0.25L};
    const L n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    return Quaternion(double(q[0] / n), double(q[1] / n), double(q[2] / n), double(q[3] / n));
}

using VecRef = std::function<L(const VecCase& c, DvSize i, L& env)>;
using VecKernel = std::function<void(Vector& out, const VecCase& c)>;

Row vectorElementRow(const char* name, int operands, VecKernel kernel, VecRef ref, bool positive = false,
                     bool divisorAt1 = false, int atS = -1)
{
    // Runs one vector kernel. The output starts at 7 everywhere, a value that no right result is
    // likely to match, so an element left unwritten is noticed.
    return Row{name, [=](double s, Rng& rng) -> std::string {
                   const VecCase c = vecCase(s, rng, operands, positive, divisorAt1, atS);
                   Vector out(c.n);
                   for (DvSize i = 0; i < c.n; ++i)
                       out.data[i] = 7.0;
                   kernel(out, c);
                   for (DvSize i = 0; i < c.n; ++i) {
                       L env = 0;
                       const L r = ref(c, i, env);
                       if (!near(out.data[i], r, kTol * env))
                           return describe("element", out.data[i], r, double(kTol * env));
                   }
                   return "";
               }};
}

// A kernel of 3-vectors on the operands' first three elements: its result
// in out's first three (out untouched below three elements), the rest 7.
Row vector3Row(const char* name, int operands, VecKernel kernel3, VecRef ref3, int atS = -1)
{
    // Wraps a kernel of 3-vectors in the general row. Cases are drawn with 1 to 9 elements, and
    // only those with at least three reach the kernel.
    return vectorElementRow(
        name, operands,
        [kernel3](Vector& o, const VecCase& c) {
            // With fewer than three elements the output stays at its preset 7, and the reference
            // says 7 too, so the case passes without a call.
            if (c.n < 3)
                return;
            Vector r(3);
            // The kernel writes a vector of exactly three elements, and only these are copied
            // back. The elements from index 3 on keep their 7.
            kernel3(r, c);
            for (DvSize i = 0; i < 3; ++i)
                o.data[i] = r.data[i];
        },
        [ref3](const VecCase& c, DvSize i, L& e) -> L {
            // The tolerance scale is 7 as well, the magnitude of the expected value.
            if (c.n < 3 || i >= 3) {
                e = 7;
                return 7;
            }
            return ref3(c, i, e);
        },
        false, false, atS);
}

// A scalar result of the vector kernels: ref gives the value and env.
using VecScalarRef = std::function<L(const VecCase& c, L& env)>;
using VecScalar = std::function<double(const VecCase& c)>;

Row vectorScalarRow(const char* name, int operands, VecScalar f, VecScalarRef ref, bool positive = false,
                    int atS = -1)
{
    // The same scheme for kernels that return one number. The reference is computed before the
    // call, so the case must not be changed by it, and it is const.
    return Row{name, [=](double s, Rng& rng) -> std::string {
                   const VecCase c = vecCase(s, rng, operands, positive, false, atS);
                   L env = 0;
                   const L r = ref(c, env);
                   const double got = f(c);
                   return near(got, r, kTol * env) ? "" : describe(name, got, r, double(kTol * env));
               }};
}

// Sums over the elements of terms t(i), with their magnitudes into env.
L sumOver(DvSize n, const std::function<L(DvSize)>& t, L& env)
{
    // Like sumOf, for sums whose terms are given by a function of the index. For n = 0 both the
    // sum and env are 0.
    L sum = 0;
    env = 0;
    for (DvSize i = 0; i < n; ++i) {
        const L x = t(i);
        sum += x;
        env += std::fabs(x);
    }
    return sum;
}

// The sample variance's reference and condition: the deviations' squares
// are right to eps of the deviation times the elements' magnitude.
L varianceOf(const Vector& v, L& env)
{
    // The vector must have at least two elements, because both results are divided by n - 1; the
    // callers handle a single element themselves.
    const DvSize n = v.size;
    L mean = 0;
    for (DvSize i = 0; i < n; ++i)
        mean += v.data[i];
    mean /= n;
    // A deviation is off by about eps (|v| + |mean|), and squaring turns that into 2 |d| times as
    // much. For the values 1e6 and 1e6 + 1 the variance is 0.5, but cross is 2e6 and env about
    // 4e6, so a small spread around a large mean gets a wide bound.
    L ss = 0, cross = 0;
    for (DvSize i = 0; i < n; ++i) {
        const L d = v.data[i] - mean;
        ss += d * d;
        cross += std::fabs(d) * (std::fabs(L(v.data[i])) + std::fabs(mean));
    }
    env = (ss + 2 * cross) / (n - 1);
    return ss / (n - 1);
}

std::vector<Row> vectorRows()
{
    using C = const VecCase&;
    // The vector kernels in the same style. Trailing arguments are the flags positive and
    // divisorAt1 and the index atS, and products of two operands use atS = 1 to stay at scale s.
    return {
        vectorElementRow("Vector::setVecAddVec", 2, [](Vector& o, C c) { o.setVecAddVec(c.in[0], c.in[1]); },
                         [](C c, DvSize i, L& e) { return sumOf({ve(c, 0, i), ve(c, 1, i)}, e); }),
        vectorElementRow("Vector::setVecSubVec", 2, [](Vector& o, C c) { o.setVecSubVec(c.in[0], c.in[1]); },
                         [](C c, DvSize i, L& e) { return sumOf({ve(c, 0, i), -ve(c, 1, i)}, e); }),
        vectorElementRow("Vector::setVecAddVecMulSca", 2,
                         [](Vector& o, C c) { o.setVecAddVecMulSca(c.in[0], c.in[1], c.k[0]); },
                         [](C c, DvSize i, L& e) { return sumOf({c.k[0] * ve(c, 0, i), c.k[0] * ve(c, 1, i)}, e); }),
        vectorElementRow("Vector::setVecAddVecAddVec", 3,
                         [](Vector& o, C c) { o.setVecAddVecAddVec(c.in[0], c.in[1], c.in[2]); },
                         [](C c, DvSize i, L& e) { return sumOf({ve(c, 0, i), ve(c, 1, i), ve(c, 2, i)}, e); }),
        vectorElementRow("Vector::setVecAddVecSubVec", 3,
                         [](Vector& o, C c) { o.setVecAddVecSubVec(c.in[0], c.in[1], c.in[2]); },
                         [](C c, DvSize i, L& e) { return sumOf({ve(c, 0, i), ve(c, 1, i), -ve(c, 2, i)}, e); }),
        vectorElementRow("Vector::setScaMulVec", 1, [](Vector& o, C c) { o.setScaMulVec(c.k[0], c.in[0]); },
                         [](C c, DvSize i, L& e) { return sumOf({c.k[0] * ve(c, 0, i)}, e); }),
        vectorElementRow("Vector::setScaDivVec", 1, [](Vector& o, C c) { o.setScaDivVec(c.k[0], c.in[0]); },
                         [](C c, DvSize i, L& e) { return sumOf({c.k[0] / ve(c, 0, i)}, e); }),
        vectorElementRow("Vector::setVecAddScaMulVec", 2,
                         [](Vector& o, C c) { o.setVecAddScaMulVec(c.in[0], c.k[0], c.in[1]); },
                         [](C c, DvSize i, L& e) { return sumOf({ve(c, 0, i), c.k[0] * ve(c, 1, i)}, e); }),
        vectorElementRow("Vector::setVecAddScaMulVecAddScaMulVec", 3,
                         [](Vector& o, C c) { o.setVecAddScaMulVecAddScaMulVec(c.in[0], c.k[0], c.in[1], c.k[1], c.in[2]); },
                         [](C c, DvSize i, L& e) {
                             // Three separate terms, so the cancellation of either scaled vector
                             // against the first is covered.
                             return sumOf({ve(c, 0, i), c.k[0] * ve(c, 1, i), c.k[1] * ve(c, 2, i)}, e);
                         }),
        vectorElementRow("Vector::setScaMulVecAddScaMulVec", 2,
                         [](Vector& o, C c) { o.setScaMulVecAddScaMulVec(c.k[0], c.in[0], c.k[1], c.in[1]); },
                         [](C c, DvSize i, L& e) { return sumOf({c.k[0] * ve(c, 0, i), c.k[1] * ve(c, 1, i)}, e); }),
        vectorElementRow("Vector::setVecEMulVec", 2, [](Vector& o, C c) { o.setVecEMulVec(c.in[0], c.in[1]); },
                         [](C c, DvSize i, L& e) { return sumOf({ve(c, 0, i) * ve(c, 1, i)}, e); }),
        vectorElementRow("Vector::setVecEDivVec", 2, [](Vector& o, C c) { o.setVecEDivVec(c.in[0], c.in[1]); },
                         [](C c, DvSize i, L& e) { return sumOf({ve(c, 0, i) / ve(c, 1, i)}, e); }, false, true),
        vectorElementRow("Vector::setNegVec", 1, [](Vector& o, C c) { o.setNegVec(c.in[0]); },
                         [](C c, DvSize i, L& e) { return sumOf({-ve(c, 0, i)}, e); }),
        vectorElementRow("Vector::setAbs", 1, [](Vector& o, C c) { o.setAbs(c.in[0]); },
                         [](C c, DvSize i, L& e) { return sumOf({std::fabs(ve(c, 0, i))}, e); }),
        vectorElementRow("Vector::setSqrt", 1, [](Vector& o, C c) { o.setSqrt(c.in[0]); },
                         [](C c, DvSize i, L& e) { return sumOf({std::sqrt(ve(c, 0, i))}, e); }, true),
        vectorElementRow("Vector::setSquareSelf", 1,
                         [](Vector& o, C c) {
                             // In-place kernels start from a copy of the operand in the output.
                             o = c.in[0];
                             o.setSquareSelf();
                         },
                         [](C c, DvSize i, L& e) { return sumOf({ve(c, 0, i) * ve(c, 0, i)}, e); }),
        vectorElementRow("Vector::setSqrtSelf", 1,
                         [](Vector& o, C c) {
                             // The operand is positive for this row through the trailing flag, so
                             // the square root is defined.
                             o = c.in[0];
                             o.setSqrtSelf();
                         },
                         [](C c, DvSize i, L& e) { return sumOf({std::sqrt(ve(c, 0, i))}, e); }, true),
        vectorElementRow("Vector::setInterpolated", 2,
                         [](Vector& o, C c) { o.setInterpolated(c.k[0] / 2 + 0.5, c.in[0], c.in[1]); },
                         [](C c, DvSize i, L& e) {
                             // 1 - t is rounded once more: eps of the second operand.
                             const L t = c.k[0] / 2 + 0.5;
                             // t runs from -0.5 to 1.5, so points outside the segment are tested
                             // as well. t weights the first operand and 1 - t the second: t = 1
                             // gives the first back.
                             const L r = sumOf({t * ve(c, 0, i), (1 - t) * ve(c, 1, i)}, e);
                             e += std::fabs(ve(c, 1, i));
                             return r;
                         }),
        vectorElementRow("Vector::setMax", 2, [](Vector& o, C c) { o.setMax(c.in[0], c.in[1]); },
                         [](C c, DvSize i, L& e) { return sumOf({std::fmax(ve(c, 0, i), ve(c, 1, i))}, e); }),
        vectorElementRow("Vector::setMin", 2, [](Vector& o, C c) { o.setMin(c.in[0], c.in[1]); },
                         [](C c, DvSize i, L& e) { return sumOf({std::fmin(ve(c, 0, i), ve(c, 1, i))}, e); }),
        vectorElementRow("Vector::setClamped(v, lower, upper)", 3,
                         [](Vector& o, C c) {
                             // The two random operands are sorted element by element into bounds,
                             // because clamping is meaningful only where lower does not exceed
                             // upper.
                             Vector lo(c.n), hi(c.n);
                             for (DvSize i = 0; i < c.n; ++i) {
                                 lo.data[i] = std::fmin(c.in[1].data[i], c.in[2].data[i]);
                                 hi.data[i] = std::fmax(c.in[1].data[i], c.in[2].data[i]);
                             }
                             o.setClamped(c.in[0], lo, hi);
                         },
                         [](C c, DvSize i, L& e) {
                             // The order of the two steps is free as long as lo <= hi. The result
                             // is one of the three inputs unchanged, so the tolerance follows its
                             // magnitude alone.
                             const L lo = std::fmin(ve(c, 1, i), ve(c, 2, i)), hi = std::fmax(ve(c, 1, i), ve(c, 2, i));
                             return sumOf({std::fmin(std::fmax(ve(c, 0, i), lo), hi)}, e);
                         }),
        vector3Row("Vector::setRotateVecByQuat", 1,
                         [](Vector& r, C c) { r.setRotateVecByQuat(Vector(3, c.in[0].data), rotationOf(c)); },
                         [](C c, DvSize i, L& e) -> L {
                             // The rotation matrix of q in long double; q v q* forms
                             // products of two components with v: eps of 4 |v|.
                             const Quaternion q = rotationOf(c);
                             // The matrix is written with the squares of all four components on
                             // the diagonal and no 1 - 2(...), so it fits a quaternion whose
                             // length is 1 only to rounding.
                             const L w = q.w, x = q.x, y = q.y, z = q.z;
                             const L R[3][3] = {{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
                                                {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                                                {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}};
                             L sum = 0;
                             e = 0;
                             for (DvSize j = 0; j < 3; ++j) {
                                 sum += R[i][j] * ve(c, 0, j);
                                 e += 4 * std::fabs(ve(c, 0, j));
                             }
                             return sum;
                         }),
        vector3Row("Vector::setVecCrossVec", 2,
                         [](Vector& r, C c) { r.setVecCrossVec(Vector(3, c.in[0].data), Vector(3, c.in[1].data)); },
                         [](C c, DvSize i, L& e) -> L {
                             // Component i uses the two following axes in cyclic order: for i = 0
                             // it is a1 b2 - a2 b1. The second operand is of size 1, so the
                             // products stay at scale s.
                             const DvSize j = (i + 1) % 3, k = (i + 2) % 3;
                             return sumOf({ve(c, 0, j) * ve(c, 1, k), -ve(c, 0, k) * ve(c, 1, j)}, e);
                         },
                         1),
        vectorScalarRow("Vector::dotProductOfSubVector", 2,
                        [](C c) { return c.in[0].dotProductOfSubVector(c.in[1], 0, c.n); },
                        [](C c, L& e) { return sumOver(c.n, [&](DvSize i) { return ve(c, 0, i) * ve(c, 1, i); }, e); },
                        false, 1),
        vectorScalarRow("Vector::triDot", 3,
                        [](C c) { return Vector::triDot(c.in[0], c.in[1], c.in[2]); },
                        [](C c, L& e) { return sumOver(c.n, [&](DvSize i) { return ve(c, 0, i) * ve(c, 1, i) * ve(c, 2, i); }, e); },
                        false, 1),
        vectorScalarRow("Vector::sumVal", 1, [](C c) { return c.in[0].sumVal(); },
                        [](C c, L& e) { return sumOver(c.n, [&](DvSize i) { return ve(c, 0, i); }, e); }),
        vectorScalarRow("Vector::sumAbsVal", 1, [](C c) { return c.in[0].sumAbsVal(); },
                        [](C c, L& e) { return sumOver(c.n, [&](DvSize i) { return std::fabs(ve(c, 0, i)); }, e); }),
        vectorScalarRow("Vector::sumSquaredVal", 1, [](C c) { return c.in[0].sumSquaredVal(); },
                        [](C c, L& e) { return sumOver(c.n, [&](DvSize i) { return ve(c, 0, i) * ve(c, 0, i); }, e); }),
        vectorScalarRow("Vector::avgVal", 1, [](C c) { return c.in[0].avgVal(); },
                        [](C c, L& e) {
                            // The division by n applies to the sum and to its envelope alike.
                            const L sum = sumOver(c.n, [&](DvSize i) { return ve(c, 0, i); }, e);
                            e /= c.n;
                            return sum / c.n;
                        }),
        vectorScalarRow("Vector::unweightedAvgVal", 1, [](C c) { return c.in[0].unweightedAvgVal(); },
                        [](C c, L& e) {
                            // The reference is the midpoint between the smallest and the largest
                            // element, whatever lies between them. Halving each before adding
                            // keeps the two terms separate in the envelope.
                            L lo = ve(c, 0, 0), hi = lo;
                            for (DvSize i = 1; i < c.n; ++i) {
                                lo = std::fmin(lo, ve(c, 0, i));
                                hi = std::fmax(hi, ve(c, 0, i));
                            }
                            return sumOf({lo / 2, hi / 2}, e);
                        }),
        vectorScalarRow("Vector::variance", 1, [](C c) { return c.in[0].variance(); },
                        [](C c, L& e) -> L {
                            // A single element has no spread. The expected value is 0 with no
                            // tolerance, which rules out a NaN from dividing by n - 1 = 0.
                            if (c.n < 2) {
                                e = 0;
                                return 0;
                            }
                            return varianceOf(c.in[0], e);
                        }),
        vectorScalarRow("Vector::stdDev", 1, [](C c) { return c.in[0].stdDev(); },
                        [](C c, L& e) -> L {
                            if (c.n < 2) {
                                e = 0;
                                return 0;
                            }
                            // The standard deviation inherits the variance's uncertainty through
                            // the square root. An env of 4e6 on a variance of 0.5 becomes about
                            // 2.8e6 here.
                            L env = 0;
                            const L v = varianceOf(c.in[0], env);
                            const L sd = std::sqrt(v);
                            // d sqrt(v) = dv / (2 sqrt(v)).
                            e = sd > 0 ? sd + env / (2 * sd) : 0;
                            return sd;
                        }),
        vectorScalarRow("Vector::minAbsDiff", 1, [](C c) { return c.in[0].minAbsDiff(c.in[0].data[0] / 3); },
                        [](C c, L& e) {
                            // The argument is divided by 3 in double, exactly as in the kernel's
                            // call, and only then widened; dividing in long double would compare
                            // with a different point.
                            const L x = L(c.in[0].data[0] / 3);
                            L m = std::fabs(ve(c, 0, 0) - x);
                            for (DvSize i = 1; i < c.n; ++i)
                                m = std::fmin(m, std::fabs(ve(c, 0, i) - x));
                            e = m + std::fabs(x);
                            return m;
                        }),
        vectorScalarRow("Vector::lineValue", 1,
                        [](C c) { return Vector::lineValue({c.k[0], c.in[0].data[0]}, c.in[0].data[c.n - 1]); },
                        [](C c, L& e) { return sumOf({c.k[0] * ve(c, 0, c.n - 1), ve(c, 0, 0)}, e); }),
        vectorScalarRow("Vector::cartesianLengthLargerThan", 1,
                        [](C c) {
                            // 0 when right: |v| against 0.9 |v| and 1.1 |v|.
                            L len = 0;
                            // The length is computed in long double and the two thresholds lie 10
                            // percent to either side, so rounding cannot decide the answer. Each
                            // of the four comparisons adds 1 if it is wrong, and the sum must be
                            // 0.
                            for (DvSize i = 0; i < c.n; ++i)
                                len += ve(c, 0, i) * ve(c, 0, i);
                            len = std::sqrt(len);
                            const double lo = static_cast<double>(0.9L * len), hi = static_cast<double>(1.1L * len);
                            return double(!c.in[0].cartesianLengthLargerThan(lo) + c.in[0].cartesianLengthLargerThan(hi) +
                                          !c.in[0].cartesianLengthLargerOrEqual(lo) +
                                          c.in[0].cartesianLengthLargerOrEqual(hi));
                        },
                        [](C, L& e) -> L {
                            // No tolerance: the value counts wrong answers, so any nonzero result
                            // is a failure.
                            e = 0;
                            return 0;
                        }),
    };
}

// --- Tensors ------------------------------------------------------------------------------------

// A tensor of 1 to 3 dimensions of extents 1 to 3, elements at scale s.
davrel::Tensor tensorAt(Rng& rng, double s, const std::vector<DvSize>& extents)
{
    // The extents give the shape, and the elements are filled in storage order.
    davrel::Tensor t(extents.size(), extents.data());
    for (DvSize i = 0; i < t.elementCount(); ++i)
        t.data()[i] = elementAt(rng, s);
    return t;
}

std::vector<DvSize> randomExtents(Rng& rng)
{
    // One to three dimensions with extents of 1 to 3, so at most 27 elements, and extents of 1
    // occur often.
    std::vector<DvSize> e(1 + rng() % 3);
    for (DvSize& x : e)
        x = 1 + rng() % 3;
    return e;
}

std::string tensorElementCheck(double s, Rng& rng, int form)
{
    // All four forms draw both tensors and both scalars, even those that use only one, so the
    // operands do not depend on the form except through the row's seed.
    const std::vector<DvSize> ext = randomExtents(rng);
    const davrel::Tensor a = tensorAt(rng, safe(s), ext), b = tensorAt(rng, safe(s), ext);
    const double k0 = uni(rng, -2, 2), k1 = uni(rng, -2, 2);
    davrel::Tensor out(ext.size(), ext.data());
    if (form == 0)
        out.setScaMulTensor(k0, a);
    else if (form == 1)
        out.setScaMulTensorAddScaMulTensor(k0, a, k1, b);
    else if (form == 2)
        out.setTensorAddTensor(a, b);
    else
        out.setTensorEMulTensor(a, b);
    for (DvSize i = 0; i < out.elementCount(); ++i) {
        const L x = a.data()[i], y = b.data()[i];
        L env = 0;
        // The terms for the form under test. Products in form 3 are of size s^2 and may leave the
        // range, which near() accepts on both sides.
        const L r = form == 0   ? sumOf({k0 * x}, env)
                    : form == 1 ? sumOf({k0 * x, k1 * y}, env)
                    : form == 2 ? sumOf({x, y}, env)
                                : sumOf({x * y}, env);
        if (!near(out.data()[i], r, kTol * env))
            return describe("element", out.data()[i], r, double(kTol * env));
    }
    return "";
}

// Contractions: a (p x q) . b (q x r) over one axis pair (form 0: the
// simple form, 1: axes {1} and {0}, 2: axes {0} and {1} of b . a), the
// trace of a square a (3), the symmetrisation of a square a (4).
std::string tensorContractionCheck(double s, Rng& rng, int form)
{
    // For the trace and the symmetrisation a has to be square, so q is tied to p and not drawn.
    const DvSize p = 1 + rng() % 4, q = form >= 3 ? p : 1 + rng() % 4, r = 1 + rng() % 4;
    const double sa = std::fmin(s, DBL_MAX / 64);
    const DvSize ea[2] = {p, q}, eb[2] = {q, r};
    davrel::Tensor a = tensorAt(rng, sa, {p, q}), b(2, eb);
    // The second factor is of size 1, so sums of up to four products with a at DBL_MAX / 64 stay
    // finite.
    for (DvSize i = 0; i < b.elementCount(); ++i)
        b.data()[i] = uni(rng, -1, 1);
    (void)ea;
    if (form <= 2) {
        // Contracting the inner axis leaves the free axes p and r, in this order.
        const DvSize eo[2] = {p, r};
        davrel::Tensor out(2, eo);
        if (form == 0) {
            out.makeTensorDotTensorSimple(a, b, 1);
        } else if (form == 1) {
            out.setTensorDotTensor(a, b, {1}, {0});
        } else {
            // b^T-free form: contraction of a's axis 1 with b's axis 0 given as
            // pointers.
            const DvSize axA[1] = {1}, axB[1] = {0};
            out.setTensorDotTensor(a, b, 1, axA, axB);
        }
        for (DvSize i = 0; i < p; ++i)
            for (DvSize j = 0; j < r; ++j) {
                // The tensors are read as row-major arrays: element (i, l) of a is at i * q + l
                // and (l, j) of b at l * r + j. All three forms compute this same product.
                L sum = 0, env = 0;
                for (DvSize l = 0; l < q; ++l) {
                    const L t = L(a.data()[i * q + l]) * b.data()[l * r + j];
                    sum += t;
                    env += std::fabs(t);
                }
                if (!near(out.data()[i * r + j], sum, kTol * env))
                    return describe("contraction element", out.data()[i * r + j], sum, double(kTol * env));
            }
        return "";
    }
    if (form == 3) {
        // The trace has no free axes, so the result is a tensor without dimensions that holds one
        // number at data()[0].
        davrel::Tensor out(0, nullptr);
        const DvSize ax1[1] = {0}, ax2[1] = {1};
        out.setTensorContraction(a, 1, ax1, ax2);
        L sum = 0, env = 0;
        for (DvSize i = 0; i < p; ++i) {
            sum += a.data()[i * p + i];
            env += std::fabs(L(a.data()[i * p + i]));
        }
        return near(out.data()[0], sum, kTol * env) ? "" : describe("trace", out.data()[0], sum, double(kTol * env));
    }
    // The kernel works in place on a copy, and the reference reads the untouched a.
    davrel::Tensor out(a);
    out.setSymmetric(1);
    for (DvSize i = 0; i < p; ++i)
        for (DvSize j = 0; j < p; ++j) {
            L env = 0;
            const L ref = sumOf({L(a.data()[i * p + j]) / 2, L(a.data()[j * p + i]) / 2}, env);
            if (!near(out.data()[i * p + j], ref, kTol * env))
                return describe("symmetric element", out.data()[i * p + j], ref, double(kTol * env));
        }
    return "";
}

// --- Splines --------------------------------------------------------------------------------------

// The four points of a segment: at scale s (form bit 0 clear), or points of
// about 1 that lie within s of each other, coincident as s goes to 0 (set).
// form / 2: 0 init and interpolate, 1 initABC, 2 initBCD, 3 the static
// interpolate.
std::string splineCheck(double s, Rng& rng, int form)
{
    // The form packs two choices: bit 0 selects close or scaled points, the rest selects the way
    // the segment is set up. Form 5, for instance, is close points with initBCD.
    const DvSize n = 1 + rng() % 4;
    const bool close = form % 2 == 1;
    const int kind = form / 2;
    std::vector<std::vector<double>> p(4, std::vector<double>(n));
    for (DvSize i = 0; i < n; ++i) {
        // Every coordinate has its own base, shared by the four points. For s below about 1e-16
        // the points become identical after rounding, and the spline must then return that common
        // point.
        const double base = close ? uni(rng, -1, 1) : 0.0;
        for (int k = 0; k < 4; ++k)
            p[static_cast<std::size_t>(k)][i] =
                close ? base + std::fmin(s, 1.0) * uni(rng, -1, 1) : elementAt(rng, safe(s) / 2);
    }
    const Vector P0(n, p[0].data()), P1(n, p[1].data()), P2(n, p[2].data()), P3(n, p[3].data());
    // A quarter segment of extrapolation on both sides is included, where the polynomial must
    // still follow the same formula.
    const double t = uni(rng, -0.25, 1.25);
    Vector out(n);
    davrel::Spline sp(n);
    if (kind == 0) {
        sp.init(P0, P1, P2, P3);
        sp.interpolate(out, t);
    } else if (kind == 1) {
        sp.initABC(P0, P1, P2);
        sp.interpolate(out, t);
    } else if (kind == 2) {
        sp.initBCD(P1, P2, P3);
        sp.interpolate(out, t);
    } else {
        out = davrel::Spline::interpolate(t, P0, P1, P2, P3);
    }
    const L lt = t, t2 = lt * lt, t3 = t2 * lt;
    // The cubic Hermite basis: h00 and h01 weight the end points, h10 and h11 the tangents. At t =
    // 0 only h00 is 1 and at t = 1 only h01, so the curve passes through b and c.
    const L h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + lt, h01 = -2 * t3 + 3 * t2, h11 = t3 - t2;
    for (DvSize i = 0; i < n; ++i) {
        const L a = p[0][i], b = p[1][i], c = p[2][i], d = p[3][i];
        // The segment runs from b to c. Inner tangents are half the difference of the neighbours.
        // Without the fourth point (kind 1) the end tangent is the plain difference c - b, and
        // without the first (kind 2) the start tangent is.
        L start = b, end = c, T0, T1;
        if (kind == 1) {
            T1 = c - b;
            T0 = (c - a) / 2;
        } else if (kind == 2) {
            T0 = c - b;
            T1 = (d - b) / 2;
        } else {
            T0 = (c - a) / 2;
            T1 = (d - b) / 2;
        }
        // The tolerance follows the size of the points and not of their differences. For points
        // near 1 that lie 1e-10 apart the tangents are tiny, yet rounding of the points is still
        // of order eps.
        const L ref = h00 * start + h10 * T0 + h01 * end + h11 * T1;
        // The points' magnitudes through the basis functions, and the
        // differences' rounding.
        const L env = (std::fabs(h00) + std::fabs(h01) + std::fabs(h10) + std::fabs(h11) + 1) *
                      (std::fabs(a) + std::fabs(b) + std::fabs(c) + std::fabs(d));
        if (!near(out.data[i], ref, kTol * env))
            return describe("point element", out.data[i], ref, double(kTol * env));
    }
    return "";
}

// --- Squad ------------------------------------------------------------------------------------

LQ lconj(const LQ& q) { return LQ{q.w, -q.x, -q.y, -q.z}; }

// The exponential of a quaternion without scalar part: an angle n about the direction of (x, y,
// z). For a zero vector sin(n) / n is replaced by its limit 1, which gives the identity.
LQ lexpv(L x, L y, L z)
{
    const L n = std::sqrt(x * x + y * y + z * z);
    const L f = n > 0 ? std::sin(n) / n : 1;
    return LQ{std::cos(n), f * x, f * y, f * z};
}

// ln of a unit quaternion as its vector (phi n for (cos phi, sin phi n)).
void llnv(const LQ& q, L v[3])
{
    // The inverse of lexpv for unit quaternions, with an angle in [0, pi]. atan2 makes it exact
    // near the identity. For q = 1 and q = -1 the vector part is 0 and so is the result, since no
    // axis exists.
    const L n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    const L phi = std::atan2(n, q.w);
    const L f = n > 0 ? phi / n : 1;
    v[0] = f * q.x;
    v[1] = f * q.y;
    v[2] = f * q.z;
}

// a (x) (a* b)^t, the path of the four-argument slerp without shortest.
LQ lslerp(const LQ& a, const LQ& b, L t)
{
    // The logarithm of a* b is scaled by t and put back, which gives a at t = 0 and b at t = 1.
    L v[3];
    llnv(lmul(lconj(a), b), v);
    return lmul(a, lexpv(t * v[0], t * v[1], t * v[2]));
}

// The control quaternion of c between its neighbours p and n.
LQ lcontrol(const LQ& p, const LQ& c, const LQ& n)
{
    // Both logarithms are taken at c: the steps to the next and to the previous sample. For
    // samples in uniform rotation they cancel, and the control quaternion is c itself.
    L a[3], b[3];
    llnv(lmul(lconj(c), n), a);
    llnv(lmul(lconj(c), p), b);
    return lmul(c, lexpv(-(a[0] + b[0]) / 4, -(a[1] + b[1]) / 4, -(a[2] + b[2]) / 4));
}

// Samples whose steps turn by up to min(s, 3) rad about random axes (some
// given negated, as a stream of samples may be), pushed into a Squad; the
// interpolation between the third and the second newest against the
// quadrangle interpolation of the same samples in long double. flush adds
// the extrapolated sample after the last one.
std::string squadCheck(double s, Rng& rng, bool flush)
{
    // Four to seven samples. At least four are needed, as the reference reads the four newest.
    const int count = 4 + static_cast<int>(rng() % 4);
    std::vector<Quaternion> given;
    std::vector<LQ> kept; // in one hemisphere
    LQ cur = lq(randomUnit(rng));
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            const std::vector<double> axis0 = randomVector(rng, 3, 1.0);
            const std::vector<L> axis(axis0.begin(), axis0.end());
            // The turn is at most 3 rad, below half a turn, and at least 0.3 of the scale. lexpv
            // takes half of it, because a quaternion carries the half angle.
            const L la = lnorm(axis), angle = std::fmin(L(s), 3.0L) * uni(rng, 0.3, 1);
            cur = lmul(cur, lexpv(angle / 2 * axis[0] / la, angle / 2 * axis[1] / la, angle / 2 * axis[2] / la));
        }
        // About three samples in ten are handed over as -q, which is the same rotation. The
        // interpolator has to cope with the jump of sign by itself.
        const L sign = uni(rng, 0, 1) < 0.3 ? -1 : 1;
        const Quaternion q(double(sign * cur.w), double(sign * cur.x), double(sign * cur.y), double(sign * cur.z));
        given.push_back(q);
        LQ g = lq(q);
        // The reference samples are flipped so that each has a non-negative dot product with the
        // one before. The logarithms between neighbours then describe the short turn, which the
        // control quaternions depend on.
        if (!kept.empty()) {
            const LQ& prev = kept.back();
            if (g.w * prev.w + g.x * prev.x + g.y * prev.y + g.z * prev.z < 0)
                g = LQ{-g.w, -g.x, -g.y, -g.z};
        }
        kept.push_back(g);
    }
    davrel::Squad sq;
    // The samples go in oldest first, since the segment interpolated depends on the order of
    // arrival.
    for (const Quaternion& q : given)
        sq.add(q);
    if (flush) {
        sq.flush();
        // The extra sample repeats the last step: last (prev* last). It lies in the same
        // hemisphere as last, as last and prev already do, so it needs no flip. With it the
        // segment under test moves one sample further.
        const LQ& last = kept.back();
        const LQ& prev = kept[kept.size() - 2];
        kept.push_back(lmul(last, lmul(lconj(prev), last)));
    }
    const std::size_t m = kept.size();
    // The segment runs from q1 to q2, and q0 and q3 only shape the control quaternions at its
    // ends.
    const LQ &q0 = kept[m - 4], &q1 = kept[m - 3], &q2 = kept[m - 2], &q3 = kept[m - 1];
    const L t = uni(rng, 0, 1);
    // The outer weight 2 t (1 - t) is 0 at both ends, so the curve passes through q1 and q2, and
    // it is 1/2 in the middle, where the control path pulls hardest.
    const LQ ref = lslerp(lslerp(q1, q2, t), lslerp(lcontrol(q0, q1, q2), lcontrol(q1, q2, q3), t), 2 * t * (1 - t));
    DvQuaternion got;
    sq.interpolate(got, static_cast<double>(t), false);
    const LQ g = lq(got);
    // The result may be the negative of the reference, depending on the sign the interpolator
    // settled on for its first sample.
    const L err = std::fmin(qdiff(g, ref), qdiff(g, LQ{-ref.w, -ref.x, -ref.y, -ref.z}));
    return err <= kTol * 4 ? "" : describe("|q - reference|", static_cast<double>(err), 0, kTol * 4);
}

// --- Matrix3x3 Euler angles near the gimbal -------------------------------------------------------

using LM3 = std::array<std::array<L, 3>, 3>;

// A right-handed rotation about one axis. The other two axes follow cyclically: for axis 2 they
// are 0 and 1, and the sine enters as -s at (0, 1) and +s at (1, 0).
LM3 lrot(int axis, L a)
{
    const L c = std::cos(a), s = std::sin(a);
    LM3 m{};
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    m[axis][axis] = 1;
    m[i][i] = c;
    m[j][j] = c;
    m[i][j] = -s;
    m[j][i] = s;
    return m;
}

LM3 lmul3(const LM3& a, const LM3& b)
{
    // The empty braces set the result to zero, which is needed because the loop adds into it.
    LM3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

// Rotations whose middle angle lies within d = min(s, 1.5) rad of +-90
// degrees: the angles extracted (in degrees or radians) rebuild the
// matrix. Outside the gimbal band the first and last angles are each
// conditioned as 1 / cos of the middle one; inside it (sine within 2^-48 of
// 1, about 8.4e-8 rad) the middle angle is set to +-90 and the rebuilt
// rotation is off by up to the band's width.
std::string euler3x3Check(double s, Rng& rng, int form)
{
    // form 0: Ry(ay) Rx(ax) Rz(az); 1: Rx(ax) Rz(az) Ry(ay); 2: Rz(az) Rx(ax) Ry(ay).
    static const int order[3][3] = {{1, 0, 2}, {0, 2, 1}, {2, 0, 1}};
    // The distance of the middle angle from the gimbal, between half the scale and the scale, at
    // most 1.5 rad. It is drawn first because the tolerance at the end depends on it.
    const L d = std::fmin(L(s), 1.5L) * uni(rng, 0.5, 1);
    const L sign = uni(rng, 0, 1) < 0.5 ? -1 : 1;
    // The outer angles stay inside (-pi, pi), and the middle one lies just short of +90 or -90
    // degrees.
    const L angles[3] = {uni(rng, -3.1, 3.1), sign * (kPiL / 2 - d), uni(rng, -3.1, 3.1)};
    const int* o = order[form];
    const LM3 M = lmul3(lmul3(lrot(o[0], angles[0]), lrot(o[1], angles[1])), lrot(o[2], angles[2]));
    // The matrix is rounded to double once, and the rebuilt one is compared with these rounded
    // values, not with M.
    double v[9];
    for (int i = 0; i < 9; ++i)
        v[i] = static_cast<double>(M[i / 3][i % 3]);
    const davrel::Matrix3x3 m(v);
    // Half of the runs ask for degrees, so the conversion inside the kernel is tested too. That is
    // also why the bound for those runs is four times wider.
    const bool degrees = rng() % 2 == 0;
    const davrel::AngleType unit = degrees ? davrel::AngleDegrees : davrel::AngleRadians;
    double e[3];
    if (form == 0)
        m.toEulerYxz(e[0], e[1], e[2], unit);
    else if (form == 1)
        m.toEulerXzyYup(e[0], e[1], e[2], unit);
    else
        m.toEulerZxyYup(e[0], e[1], e[2], unit);
    L le[3];
    for (int k = 0; k < 3; ++k)
        le[k] = degrees ? e[k] * kPiL / 180 : e[k];
    // Rebuilding with the same axis order makes the check independent of how the kernel splits the
    // outer angles close to the gimbal.
    const LM3 R = lmul3(lmul3(lrot(o[0], le[0]), lrot(o[1], le[1])), lrot(o[2], le[2]));
    L err = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            err = std::fmax(err, std::fabs(R[i][j] - v[i * 3 + j]));
    // With the middle angle at distance d its cosine is sin(d), so at d = 1e-3 rad the bound is
    // about 1.4e-11 in radians. Inside 1e-7 rad the fixed bound for the band takes over, which is
    // much wider than rounding alone would need.
    const L tol = d < 1e-7L ? 1.4e-7L : kTol * (1 + 1 / std::sin(d)) * (degrees ? 4 : 1);
    return err <= tol ? "" : describe("rebuilt matrix element", static_cast<double>(err), 0, static_cast<double>(tol));
}

// --- Plane rotations and the orthogonal decompositions' other forms ---------------------------------

std::string givensCheck(double s, Rng& rng)
{
    const double a = elementAt(rng, safe(s));
    // The second component differs from the first by up to five decades either way and is 0 in
    // about one run in ten, where no rotation is needed.
    const double s2 = std::fmin(safe(s) * std::pow(10.0, uni(rng, -5, 5)), DBL_MAX / 8);
    const double b = uni(rng, 0, 1) < 0.1 ? 0.0 : elementAt(rng, s2);
    double c = 0, sn = 0;
    davrel::Givens(c, sn, a, b);
    // c and sn must be a point of the unit circle whatever the scale of a and b; squaring a or b
    // without scaling would show here.
    const L unit = L(c) * c + L(sn) * sn;
    if (!(std::fabs(unit - 1) <= 4 * kEps))
        return describe("c^2 + s^2", static_cast<double>(unit), 1, 4 * kEps);
    // This fixes the sign convention: the rotation has to make s a + c b vanish. The opposite
    // convention, c b - s a, would leave about 2 c b.
    const L zero = L(sn) * a + L(c) * b;
    const L tol = kTol * (std::fabs(L(a)) + std::fabs(L(b)));
    return near(static_cast<double>(zero), 0, tol) ? "" : describe("s a + c b", static_cast<double>(zero), 0, double(tol));
}

// Q (m x m) orthogonal and Q R = A within kTol * m times A's largest
// magnitude; R zero below its first `below` sub-diagonals.
std::string orthogonalFactorsCheck(const Matrix& A, const Matrix& Q, const Matrix& R, DvSize below, bool rTransposed)
{
    // Tests a factorisation without knowing how its signs were chosen: Q orthogonal, R zero below
    // the band, and the product equal to A. Any correct algorithm passes.
    const DvSize m = Q.rows;
    // The floor keeps the tolerance from being 0 for a matrix that has underflowed completely.
    const double a = std::fmax(largestOf(A), DBL_MIN);
    const L tol = kTol * m * 4 * a;
    for (DvSize i = 0; i < m; ++i)
        for (DvSize j = 0; j < m; ++j) {
            // The columns of Q are tested against each other. Its elements are of size 1, so the
            // bound does not contain the scale of A.
            L d = 0;
            for (DvSize k = 0; k < m; ++k)
                d += L(Q(k, i)) * Q(k, j);
            if (!near(static_cast<double>(d), i == j ? 1.0L : 0.0L, kTol * m))
                return describe("Q^T Q element", static_cast<double>(d), i == j, double(kTol * m));
        }
    for (DvSize i = 0; i < R.rows; ++i)
        for (DvSize j = 0; j < R.cols; ++j)
            if (i > j + below && !near(R(i, j), 0, tol))
                return describe("element below the band", R(i, j), 0, double(tol));
    // A = Q R (rTransposed: A = Q R Q^T).
    for (DvSize i = 0; i < A.rows; ++i)
        for (DvSize j = 0; j < A.cols; ++j) {
            // rTransposed selects the similarity form Q R Q^T, in which Q multiplies from both
            // sides; otherwise it is the plain product Q R.
            L v = 0;
            if (!rTransposed) {
                for (DvSize k = 0; k < m; ++k)
                    v += L(Q(i, k)) * R(k, j);
            } else {
                for (DvSize k = 0; k < m; ++k)
                    for (DvSize l = 0; l < m; ++l)
                        v += L(Q(i, k)) * R(k, l) * Q(j, l);
            }
            if (!near(static_cast<double>(v), A(i, j), tol))
                return describe("rebuilt element", static_cast<double>(v), A(i, j), double(tol));
        }
    return "";
}

// form 0: Givens QR, 1: fast Givens QR, 2: Householder QR with Q, 3:
// Hessenberg form A = Q H Q^T, 4: one Hessenberg QR step (A = Q H' Q^T for
// the Hessenberg A).
std::string rotationFactorsCheck(double s, Rng& rng, int form)
{
    // The Hessenberg forms need a square matrix. For the QR forms wide and tall matrices occur as
    // well.
    const DvSize m = 1 + rng() % 5, n = form >= 3 ? m : 1 + rng() % 5;
    const double sa = std::fmin(s, DBL_MAX / 64);
    Matrix A(m, n);
    for (DvSize i = 0; i < m; ++i)
        for (DvSize j = 0; j < n; ++j)
            A(i, j) = form == 4 && i > j + 1 ? 0.0 : elementAt(rng, sa);
    if (form == 2 && m < n)
        return ""; // Q of the m x m shape only
    // R starts as a copy of A and is transformed in place, while Q is filled by the call.
    Matrix R(A), Q(m, m);
    std::vector<double> scratch((m + 1) * (m + 1) + n + m * m + 16);
    const std::string e = errorText([&] {
        if (form == 0)
            R.setQRdecompositionGivens(Q);
        else if (form == 1)
            R.setQRdecompositionFastGivens(Q);
        else if (form == 2)
            R.setQRdecomposition(Q, scratch.data());
        else if (form == 3)
            R.setHessenberg(Q);
        else {
            // The step updates the Q it is given, so Q starts as the identity. Afterwards it holds
            // the rotations of this one step, and A = Q H' Q^T can be tested.
            for (DvSize i = 0; i < m; ++i)
                for (DvSize j = 0; j < m; ++j)
                    Q(i, j) = i == j;
            R.setHessenbergQRstep(Q);
        }
    });
    if (!e.empty())
        return "threw " + e;
    if (form == 2 && m >= 2) {
        // Below the diagonal of R the Householder QR leaves its residue.
        Matrix Rt(R);
        // The elements below the diagonal are replaced by zeros in a copy, so that the product Q R
        // uses only the triangle that belongs to R.
        for (DvSize i = 0; i < m; ++i)
            for (DvSize j = 0; j < n && j < i; ++j)
                Rt(i, j) = 0.0;
        return orthogonalFactorsCheck(A, Q, Rt, 0, false);
    }
    // A Hessenberg matrix keeps one sub-diagonal, so one is allowed below the diagonal for forms 3
    // and 4.
    return orthogonalFactorsCheck(A, Q, R, form >= 3 ? 1 : 0, form >= 3);
}

// The banded Householder QR (zeros where r >= c + m - skip): R's diagonal
// magnitudes against LAPACK's dgeqrf of the matrix scaled to about 1.
std::string bandedQrCheck(double s, Rng& rng, bool withScratch)
{
    // skip runs from 0, a full matrix, to n - 1, which leaves an upper triangle. For n = 4 and
    // skip = 2 the elements (2, 0), (3, 0) and (3, 1) are zero.
    const DvSize n = 2 + rng() % 5, skip = rng() % n;
    Matrix A = wellConditioned(rng, n, s);
    for (DvSize r = 0; r < n; ++r)
        for (DvSize c = 0; c < n; ++c)
            if (r >= c + (n - skip))
                A(r, c) = 0.0;
    Matrix M(A);
    // The size is asked from the library and not repeated here, so a change of the requirement
    // needs no edit in this check.
    std::vector<double> scratch(M.setQRdecompositionTriSkipScratchRequirement());
    const std::string e = errorText([&] {
        if (withScratch)
            M.setQRdecompositionTriSkip(skip, scratch.data());
        else
            M.setQRdecompositionTriSkip(skip);
    });
    if (!e.empty())
        return "threw " + e;
    // Here the elements below the diagonal are tested too: the kernel has to leave zeros there,
    // within the tolerance.
    return rAgainstLapack(A, M, true);
}

// setQtCRdecomposition (forms 0 .. 2) leaves R in A and Q^T W in W:
// R^T (Q^T W) = A^T W. setSolveQR (3): A^-1 B for a two-column B.
std::string qtcCheck(double s, Rng& rng, int form)
{
    // The product R^T (Q^T W) equals A^T W for every valid Q and R, because the signs chosen for
    // the rows of R cancel against those in Q^T W. So the result is tested without forming Q.
    const DvSize n = 2 + rng() % 4;
    const Matrix A = wellConditioned(rng, n, s);
    Matrix W(n, 2);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < 2; ++j)
            W(i, j) = uni(rng, -1, 1);
    Matrix M(A), QtW(W), V(n, n), X(n, 2);
    // One size that is meant to serve each of the forms taking a scratch array.
    std::vector<double> scratch(3 * n * (n + 1) + 64);
    const std::string e = errorText([&] {
        if (form == 0)
            M.setQtCRdecomposition(QtW, scratch.data());
        else if (form == 1)
            M.setQtCRdecomposition(QtW, V, scratch.data());
        else if (form == 2)
            M.setQtCRdecomposition(QtW);
        else
            X.setSolveQR(W, A, scratch.data(), false);
    });
    if (!e.empty())
        return "threw " + e;
    // Form 3 is a solver and not a factorisation. It fills X and gets A itself.
    if (form == 3)
        return columnsSolveWithin(A, W, X, 4);
    const L a = largestOf(A);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < 2; ++j) {
            // Only rows k <= i of column i of M are read, the upper triangle that holds R.
            L got = 0, ref = 0;
            for (DvSize k = 0; k <= i; ++k)
                got += L(M(k, i)) * QtW(k, j);
            for (DvSize k = 0; k < n; ++k)
                ref += L(A(k, i)) * W(k, j);
            const L tol = kTol * 4 * n * a;
            if (!near(static_cast<double>(got), ref, tol))
                return describe("R^T Q^T W element", static_cast<double>(got), ref, double(tol));
        }
    return "";
}

// --- Binary and text forms -------------------------------------------------------------------------

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The numbers of a text, read by strtod (the characters in skip taken as
// separators).
std::vector<double> numbersIn(const std::string& text, const char* skip)
{
    // Walks through the text once. Separators are skipped, numbers are read where strtod accepts
    // them, and any other character is stepped over one at a time, so stray letters are ignored
    // and the loop always moves on.
    std::vector<double> out;
    const char* p = text.c_str();
    while (*p) {
        if (std::strchr(skip, *p)) {
            ++p;
            continue;
        }
        char* end = nullptr;
        const double x = std::strtod(p, &end);
        // An unmoved end pointer means that no number starts here. Without the step the loop would
        // not end.
        if (end == p) {
            ++p;
            continue;
        }
        out.push_back(x);
        // strtod has consumed the whole number, so reading continues right after it.
        p = end;
    }
    return out;
}

// v written in one form (0 binary, 1 our text, 2 the elements x as printf's
// "%.17g" writes them, after head) and read back into out: "" when read,
// else what went wrong.
template <class T>
std::string readBack(const T& v, const std::vector<double>& x, int kind, const std::string& head, T& out)
{
    // Called with nullptr, serialize only reports how many bytes it needs; the second call writes
    // them. Reading must consume exactly this count, so both a short read and an overrun are seen.
    if (kind == 0) {
        std::vector<char> buf(static_cast<std::size_t>(v.serialize(nullptr)));
        v.serialize(buf.data());
        return out.deserialize(buf.data(), buf.size()) != static_cast<int>(buf.size()) ? "binary form not read" : "";
    }
    std::string text;
    if (kind == 1) {
        // The library's own text has no number format imposed here, but the caller compares bits,
        // so it must carry enough digits to restore each double.
        v.writeToString(text);
        return out.readFromString(text) == 0 ? "text form not read: " + text : "";
    }
    // Text as another program would write it. head gives the shape in the form the reader expects
    // before the elements.
    text = head;
    for (double e : x) {
        // The longest number in this format, such as -1.2345678901234567e-308, has 24 characters,
        // so 40 leaves room for the space and the terminating zero. Seventeen digits are enough to
        // recover a double exactly.
        char b[40];
        std::snprintf(b, sizeof b, "%.17g ", e);
        text += b;
    }
    return out.readFromString(text) == 0 ? "printf text not read: " + text : "";
}

// The numbers of v's python form (the characters in skip as separators).
template <class T>
std::vector<double> pythonNumbers(const T& v, const char* skip)
{
    // The python form is only written by the library and not read back by it, so its numbers are
    // extracted with strtod.
    std::string text;
    v.writeToPyString(text);
    return numbersIn(text, skip);
}

// A matrix (form / 10 = 0), vector (1) or tensor (2) at scale s through one
// form: 0 binary, 1 our text, 2 a text written by printf's "%.17g", 3 the
// python form (read by strtod).
std::string formsCheck(double s, Rng& rng, int form)
{
    // The tens digit selects the type and the units digit the form: 12 is a vector read from
    // printf text. Tensors go through kinds 0 to 2 only, as that branch has no python form.
    const int value = form / 10, kind = form % 10;
    const DvSize r = 1 + rng() % 4, c = 1 + rng() % 4;
    // A vector uses just the column count, while matrices and tensors hold r * c elements in row
    // order.
    std::vector<double> x(value == 1 ? c : r * c);
    // About one element in twenty is 0. The scale is used without safe(), since no arithmetic is
    // done on the values; the extra factor of up to 2 is left out near the top because it could
    // overflow.
    for (double& e : x)
        e = uni(rng, 0, 1) < 0.05 ? 0.0 : elementAt(rng, s) * (s >= DBL_MAX / 2 ? 1.0 : uni(rng, 0.5, 2));
    std::vector<double> back;
    if (value == 0) {
        const Matrix M(r, c, x.data());
        if (kind == 3) {
            back = pythonNumbers(M, "[],");
        } else {
            // Starts empty, so the shape has to come from the data that is read.
            Matrix out;
            const std::string e = readBack(M, x, kind, std::to_string(r) + "," + std::to_string(c) + ": ", out);
            if (!e.empty())
                return e;
            if (out.rows != r || out.cols != c)
                return "shape changed";
            // Put back in row order, to match x.
            for (DvSize i = 0; i < r * c; ++i)
                back.push_back(out(i / c, i % c));
        }
    } else if (value == 1) {
        const Vector v(c, x.data());
        if (kind == 3) {
            back = pythonNumbers(v, ", ");
        } else {
            Vector out;
            const std::string e = readBack(v, x, kind, std::to_string(c) + ": ", out);
            if (!e.empty())
                return e;
            back.assign(out.data, out.data + out.size);
        }
    } else {
        const DvSize ext[2] = {r, c};
        davrel::Tensor t(2, ext);
        t.setArray(x.data());
        davrel::Tensor out;
        const std::string e = readBack(t, x, kind, "2:" + std::to_string(r) + "," + std::to_string(c) + ":", out);
        if (!e.empty())
            return e;
        back.assign(out.data(), out.data() + out.elementCount());
    }
    if (back.size() != x.size())
        return "element count changed";
    // The bits are compared and not the values, so a lost sign of zero or a last digit off by one
    // is a failure.
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!sameBits(back[i], x[i]))
            return describe("element read back", back[i], x[i], 0);
    return "";
}

// Quaternions: the binary form keeps the bits; the text form is read back
// normalised (components scaled before the length is taken), against the
// long double normalisation of the components written.
std::string quaternionFormsCheck(double s, Rng& rng, bool text)
{
    // The components are used at the full scale, subnormal values included.
    double c[4];
    for (double& e : c)
        e = elementAt(rng, s);
    const Quaternion q(c[0], c[1], c[2], c[3]);
    // The target starts with 9 in all components, so a read that reports success without writing
    // is found.
    Quaternion out(9, 9, 9, 9);
    if (!text) {
        // Four doubles of 8 bytes each.
        char buf[32];
        q.serialize(buf);
        if (out.deserialize(buf, sizeof buf) != 32)
            return "binary form not read";
        return sameBits(out.w, c[0]) && sameBits(out.x, c[1]) && sameBits(out.y, c[2]) && sameBits(out.z, c[3])
                   ? ""
                   : "binary form changed the components";
    }
    std::string t;
    q.writeToString(t);
    if (out.readFromString(t) == 0)
        return "text form not read: " + t;
    // The expected values are the components over their length, as reading the text normalises.
    // The length is formed in long double since the squares would leave the double range.
    const L n = std::sqrt(L(c[0]) * c[0] + L(c[1]) * c[1] + L(c[2]) * c[2] + L(c[3]) * c[3]);
    const double got[4] = {out.w, out.x, out.y, out.z};
    for (int i = 0; i < 4; ++i)
        if (!near(got[i], c[i] / n, 8 * kEps))
            return describe("component", got[i], c[i] / n, 8 * kEps);
    return "";
}

// The MAT-file holds the elements column by column at its end.
// The bytes of the file at path into bytes, the file then removed; false
// when it cannot be opened.
bool takeFile(const std::string& path, std::vector<char>& bytes)
{
    // Reads the whole file and deletes it, so the next scale cannot read a leftover from this one
    // if writing fails.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char b[4096];
    // The bytes are appended block by block until fread returns 0, so the file's size need not be
    // known in advance.
    std::size_t got = 0;
    while ((got = std::fread(b, 1, sizeof b, f)) > 0)
        bytes.insert(bytes.end(), b, b + got);
    std::fclose(f);
    std::remove(path.c_str());
    return true;
}

std::string matFileCheck(double s, Rng& rng, bool vector)
{
    // A folder of this process's own, removed (empty) when the program ends.
    struct Folder {
        // The folder is made once for the process. The random suffix keeps test processes that run
        // at the same time from overwriting each other's files.
        std::string path;
        Folder()
        {
            // mkdtemp replaces the six X in place, so it needs a writable buffer that ends in a
            // zero byte, hence the copy into a vector. If it fails, path stays empty.
            std::string t = ::testing::TempDir() + "scale_sweep_XXXXXX";
            std::vector<char> b(t.begin(), t.end());
            b.push_back('\0');
            if (const char* d = mkdtemp(b.data()))
                path = d;
        }
        ~Folder()
        {
            // rmdir removes only an empty folder, which this one is because takeFile deletes each
            // file after reading it.
            if (!path.empty())
                rmdir(path.c_str());
        }
    };
    // As a function-local static it is created by the first call from either row and destroyed at
    // normal program exit.
    static const Folder own;
    const std::string& folder = own.path;
    if (folder.empty())
        return "no temporary folder";
    const std::string path = folder + "/m.mat";
    const DvSize r = vector ? 1 : 1 + rng() % 4, c = 1 + rng() % 4;
    std::vector<double> x(r * c);
    for (double& e : x)
        e = elementAt(rng, s);
    // A failed write is reported on its own, apart from a wrong content.
    bool ok = false;
    if (vector)
        ok = Vector(c, x.data()).saveAsMatlab(path.c_str(), "v");
    else
        ok = Matrix(r, c, x.data()).saveAsMatlab(path.c_str(), "m");
    if (!ok)
        return "not written";
    std::vector<char> bytes;
    if (!takeFile(path, bytes))
        return "not readable";
    if (bytes.size() < 8 * x.size())
        return "file too short";
    // The elements are found by counting back from the end, so the length of the header and of the
    // variable name do not matter here. That requires the data to be the last thing in the file.
    const char* p = bytes.data() + bytes.size() - 8 * x.size();
    for (DvSize j = 0; j < c; ++j)
        for (DvSize i = 0; i < r; ++i) {
            double v;
            // The file is in column order and x in row order. For a 2 x 3 matrix element (1, 0) is
            // number 1 in the file and number 3 in x. memcpy is used because the position need not
            // be aligned for a double.
            std::memcpy(&v, p + 8 * (j * r + i), 8);
            if (!sameBits(v, x[i * c + j]))
                return describe("element in the file", v, x[i * c + j], 0);
        }
    return "";
}

// --- Structural and diagonal kernels, Jacobians of normalisation ---------------------------------

// Compares a 4 x 4 (or smaller) result with a long double one, element by
// element, within tol.
std::string compareBlock(const DvMatrix& got, const std::vector<std::vector<L>>& ref, L tol, const char* what)
{
    // The size of ref decides what is compared, so got must be at least that large. The stride of
    // got is respected, since its rows may be padded.
    for (std::size_t i = 0; i < ref.size(); ++i)
        for (std::size_t j = 0; j < ref[i].size(); ++j) {
            const double g = got.data[i * got.stride + j];
            if (!near(g, ref[i][j], tol))
                return describe(what, g, ref[i][j], double(tol));
        }
    return "";
}

// (I - u u^T) / |q| for u = q / |q|, q at scale s: form 0 Matrix's
// setQuatNormalizeJacobian, 1 Quaternion's quatNormalize_Jacobian (and its
// unit quaternion).
std::string normalizeJacobianCheck(double s, Rng& rng, int form)
{
    // q has no unit length here; the point of the check is the factor 1 / |q| in the derivative,
    // which makes the elements as large as the scale is small.
    const std::vector<double> c = randomVector(rng, 4, safe(s));
    const std::vector<L> lc(c.begin(), c.end());
    const L n = lnorm(lc);
    std::vector<std::vector<L>> ref(4, std::vector<L>(4));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            ref[i][j] = ((i == j ? 1 : 0) - lc[i] / n * (lc[j] / n)) / n;
    const Quaternion q(c[0], c[1], c[2], c[3]);
    // All elements are at most about 1 / n, so the bound uses that size. At scales near 1e-308 the
    // elements leave the range and an infinity can be the right answer.
    const L tol = kTol * 4 / n;
    if (form == 0) {
        Matrix J(4, 4);
        J.setQuatNormalizeJacobian(q);
        return compareBlock(J, ref, tol, "Jacobian element");
    }
    // This overload also returns the unit quaternion, which is tested before the Jacobian.
    Quaternion u;
    const davrel::MatrixF<4, 4> J = q.quatNormalize_Jacobian(u);
    const double got[4] = {u.w, u.x, u.y, u.z};
    for (int i = 0; i < 4; ++i)
        if (!near(got[i], lc[i] / n, 8 * kEps))
            return describe("unit component", got[i], lc[i] / n, 8 * kEps);
    return compareBlock(J, ref, tol, "Jacobian element");
}

// The rotation matrix of an unnormalised q (form 0 setQuat, 1 setInvQuat)
// with components at sqrt(s): elements of scale s.
std::string quatMatrixCheck(double s, Rng& rng, bool inverse)
{
    // The components are at most sqrt(s) / 2, so their products and the matrix elements are at
    // scale s without overflowing.
    const std::vector<double> c = randomVector(rng, 4, std::sqrt(safe(s) / 4));
    L w = c[0], x = c[1], y = c[2], z = c[3];
    if (inverse) {
        // The conjugate over the squared norm.
        const L n2 = w * w + x * x + y * y + z * z;
        // The components are replaced by those of the inverse quaternion, so the matrix formula
        // below serves both forms. n2 is computed before any component changes.
        w /= n2;
        x = -x / n2;
        y = -y / n2;
        z = -z / n2;
    }
    const std::vector<std::vector<L>> ref = {{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (w * y + x * z)},
                                             {2 * (w * z + x * y), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                                             {2 * (x * z - w * y), 2 * (w * x + y * z), w * w - x * x - y * y + z * z}};
    Matrix M(3, 3);
    const Quaternion q(c[0], c[1], c[2], c[3]);
    if (inverse)
        M.setInvQuat(q);
    else
        M.setQuat(q);
    // Every element is a sum of products of two components, and twice the squared length bounds
    // their magnitudes.
    const L env = 2 * (w * w + x * x + y * y + z * z);
    return compareBlock(M, ref, kTol * env, "rotation element");
}

// x.setRotateX, Y or Z (axis 0, 1, 2) by angle a.
template <class T>
void rotateAbout(T& x, int axis, double a)
{
    // Matrix and Quaternion offer the same three setters, so one template serves both types. Any
    // axis other than 0 and 1 is taken as z.
    if (axis == 0)
        x.setRotateX(a);
    else if (axis == 1)
        x.setRotateY(a);
    else
        x.setRotateZ(a);
}

// The axis rotations at angle s (radians, any size), Matrix and Quaternion.
std::string axisRotationCheck(double s, Rng& rng, int axis, bool quaternion)
{
    // The angle reaches about 1e307. The cosine of such a number depends on all its bits, so the
    // kernel has to reduce the argument correctly; the widened angle is exactly the same number.
    const double a = (uni(rng, 0, 1) < 0.5 ? -1 : 1) * safe(s) * uni(rng, 0.5, 1);
    const L c = std::cos(L(a)), sn = std::sin(L(a));
    if (quaternion) {
        Quaternion q;
        rotateAbout(q, axis, a);
        // A quaternion carries half the angle, and its only nonzero vector component is the one
        // along the axis.
        const L ch = std::cos(L(a) / 2), sh = std::sin(L(a) / 2);
        const LQ ref{ch, axis == 0 ? sh : 0, axis == 1 ? sh : 0, axis == 2 ? sh : 0};
        // a / 2 is exact but for the smallest angles.
        const L err = qdiff(lq(q), ref);
        return err <= kTol ? "" : describe("|q - reference|", static_cast<double>(err), 0, kTol);
    }
    Matrix M(3, 3);
    rotateAbout(M, axis, a);
    // The two axes that turn, in cyclic order, which fixes the sign of the sine entries for a
    // right-handed rotation.
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    std::vector<std::vector<L>> ref(3, std::vector<L>(3, 0));
    ref[axis][axis] = 1;
    ref[i][i] = c;
    ref[j][j] = c;
    ref[i][j] = -sn;
    ref[j][i] = sn;
    return compareBlock(M, ref, kTol, "rotation element");
}

// Determinants: det of a well-conditioned n x n (elements at s^(1/n)),
// det2x2 and det3x3 of the top-left blocks, against long double LU.
std::string determinantCheck(double s, Rng& rng, int form)
{
    // det2x2 and det3x3 fix the size; det gets 1 to 5, so its special cases for small sizes and
    // the general path are both covered.
    const DvSize n = form == 1 ? 2 : form == 2 ? 3 : 1 + rng() % 5;
    // The determinant grows with the n-th power of the elements, so they are taken at the n-th
    // root of the scale. For n = 3 and s = 1e300 they are about 2.5e99.
    const double e = std::pow(safe(s), 1.0 / static_cast<double>(n)) / 4;
    const Matrix A = wellConditioned(rng, n, e);
    std::vector<std::vector<L>> a(n, std::vector<L>(n));
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            a[i][j] = A(i, j);
    // Gaussian elimination with row pivoting. The determinant is the product of the pivots, and
    // every exchange of two rows changes its sign.
    L d = 1;
    for (DvSize k = 0; k < n; ++k) {
        DvSize p = k;
        for (DvSize i = k + 1; i < n; ++i)
            if (std::fabs(a[i][k]) > std::fabs(a[p][k]))
                p = i;
        if (p != k) {
            std::swap(a[k], a[p]);
            d = -d;
        }
        d *= a[k][k];
        for (DvSize i = k + 1; i < n; ++i) {
            // Starting at column k also clears the element below the pivot; only the rows below
            // are needed later.
            const L f = a[i][k] / a[k][k];
            for (DvSize j = k; j < n; ++j)
                a[i][j] -= f * a[k][j];
        }
    }
    const double got = form == 1 ? A.det2x2() : form == 2 ? A.det3x3() : A.det();
    // The product of the column norms bounds the determinant's rounding
    // (condition below about 4 for these matrices).
    L env = 1;
    // By Hadamard's inequality the product of the column norms is at least the magnitude of the
    // determinant, so it is a scale that does not shrink by cancellation.
    for (DvSize j = 0; j < n; ++j) {
        L c = 0;
        for (DvSize i = 0; i < n; ++i)
            c += L(A(i, j)) * A(i, j);
        env *= std::sqrt(c);
    }
    return near(got, d, kTol * n * env) ? "" : describe("determinant", got, d, double(kTol * n * env));
}

// --- The inverse-trigonometric sinc functions' derivatives, the clamped ------------------------
// functions, interpolate, digamma and trigamma

// asin(x) / x and its derivatives from the series sum_k c_k x^(2k), c_k =
// (2k)! / (4^k (k!)^2 (2k + 1)) (all terms of one sign for x > 0) for
// |x| <= 0.9, the closed forms beyond.
L asincOf(int derivative, L x)
{
    // At 0.9 the neglected terms are below 0.81^400, about 1e-37, so 400 terms suffice. Nearer to
    // 1 the series converges too slowly, while the closed forms no longer cancel much.
    if (std::fabs(x) <= 0.9L) {
        L sum = 0, c = 1; // c_k
        // Each coefficient follows from the one before. For k = 1 the factor is (1 * 2 / 4) * (1 /
        // 3) = 1/6, matching asin(x) / x = 1 + x^2 / 6 + ...
        for (int k = 0; k < 400; ++k) {
            if (k > 0)
                c *= L(2 * k - 1) * (2 * k) / (4.0L * k * k) * (2 * k - 1) / (2 * k + 1);
            // The power after differentiating. The factors 2k, 2k - 1 and 2k - 2 below are those
            // that fall down with each derivative.
            const int p = 2 * k - derivative;
            L coef = c;
            if (derivative >= 1)
                coef *= 2 * k;
            if (derivative >= 2)
                coef *= 2 * k - 1;
            if (derivative >= 3)
                coef *= 2 * k - 2;
            // Terms removed by differentiating are skipped and not added, as their negative power
            // of a tiny x would give 0 times infinity.
            if (coef == 0)
                continue;
            sum += coef * std::pow(x, L(p));
        }
        return sum;
    }
    // r falls to 0 at +-1 and stands in the denominator of each derivative, so a caller asking for
    // a derivative has to stay short of the ends.
    const L a = std::asin(x), r = std::sqrt(1 - x * x);
    if (derivative == 0)
        return a / x;
    if (derivative == 1)
        return 1 / (x * r) - a / (x * x);
    if (derivative == 2)
        return 2 * a / (x * x * x) + 1 / (r * r * r) - 2 / (r * x * x);
    // The third derivative only bounds the argument's rounding: its leading
    // term near +-1.
    return 3 * x / (r * r * r * r * r) + 6 / (x * x * x * x);
}

// acos(x) / sqrt(1 - x^2) and its derivatives: for x >= 0 from the series
// sum_n c_n (1 - x)^n, c_n = 2^n (n!)^2 / (2n + 1)! (radius 2 about x = 1;
// all terms of one sign for x < 1), for x < 0 from the closed forms.
L acosincOf(int derivative, L x)
{
    // The series variable: x = 1 is the removable singularity of the function, and around it the
    // series needs no division.
    const L a = x - 1;
    if (x < 0) {
        // The closed forms are used on the negative side only, where acos(x) and r are both well
        // away from 0 / 0.
        const L r = std::sqrt((1 - x) * (1 + x)), ac = std::acos(x);
        if (derivative == 0)
            return ac / r;
        if (derivative == 1)
            return x * ac / (r * r * r) - 1 / (r * r);
        if (derivative == 2)
            return 3 * x * x * ac / (r * r * r * r * r) + ac / (r * r * r) - 3 * x / (r * r * r * r);
        // Only a bound for the argument's rounding: the leading terms.
        return 15 * std::fabs(x) * ac / (r * r * r * r * r * r * r) + 9 * ac / (r * r * r * r * r);
    }
    L sum = 0, c = 1;
    // For 0 <= x <= 1 the terms fall at least by about half each, so the loop normally leaves long
    // before 400.
    for (int n = 0; n < 400; ++n) {
        // The ratio simplifies to n / (2n + 1). For n = 1 it is 1/3, so the function starts as 1 +
        // (1 - x) / 3.
        if (n > 0)
            c *= L(2) * n * n / (L(2 * n) * (2 * n + 1));
        const int p = n - derivative;
        L coef = c * (n % 2 ? -1 : 1);
        // Multiplies by n (n - 1) ... and gives 0 when n is below the order of the derivative,
        // which the next test skips.
        for (int d = 0; d < derivative; ++d)
            coef *= n - d;
        if (coef == 0)
            continue;
        const L term = coef * std::pow(a, L(p));
        sum += term;
        // The first nine terms are summed unconditionally, so the loop cannot stop before the sum
        // has taken shape.
        if (n > 8 && std::fabs(term) < 1e-24L * std::fabs(sum))
            break;
    }
    return sum;
}

Row inverseSincRow(const char* name, double (*f)(double), bool acos, int derivative)
{
    // One row for a function of this family or its derivative. The flag chooses between the two
    // references and also how the argument approaches its critical points.
    return Row{name, [=](double s, Rng& rng) -> std::string {
                   // Assigned in both branches below. For the acos family the distance from 1 is
                   // scaled by s, for the asin family the argument itself.
                   double x;
                   if (acos)
                       x = 1 - std::fmin(s * uni(rng, 0.5, 1), 1.9); // from 1 towards -1
                   else // towards +-1, short of the derivatives' poles there
                       x = (uni(rng, 0, 1) < 0.5 ? -1 : 1) *
                           std::fmin(s * uni(rng, 0.5, 1), derivative == 0 ? 1.0 : 1 - 0x1p-40);
                   const L lx = x;
                   // next is the derivative one order higher and measures how strongly rounding
                   // the argument moves the value.
                   const L ref = acos ? acosincOf(derivative, lx) : asincOf(derivative, lx);
                   const L next = acos ? acosincOf(derivative + 1, lx) : asincOf(derivative + 1, lx);
                   // For the acos family 1 is added to |x|: its functions depend on 1 - x, whose
                   // rounding is of order eps even where x itself is near 0.
                   const L env = 4 * (std::fabs(ref) + std::fabs(next) * (std::fabs(lx) + (acos ? 1 : 0)));
                   const double got = f(x);
                   return near(got, ref, kTol * env) ? "" : describe(name, got, ref, double(kTol * env));
               }};
}

// asinClamped, acosClamped, acosincClamped and asincInv at distance s
// from +-1 (inside and beyond) and at s itself.
std::string clampedCheck(double s, Rng& rng, int form)
{
    // Half of the runs place x near +1 or -1, on either side of it, and the other half at the
    // scale itself, up to 2. The clamped functions must accept all of these without a NaN.
    const bool nearOne = rng() % 2 == 0;
    const double sign = uni(rng, 0, 1) < 0.5 ? -1 : 1;
    const double x = nearOne ? sign * (1 + std::fmin(s, 0.5) * uni(rng, -1, 1)) : sign * std::fmin(s, 2.0) * uni(rng, 0.5, 1);
    const L lx = x;
    // The reference clamps first and then applies the plain function, which defines what the
    // clamped version has to return outside the domain.
    const L inside = std::fmax(-1.0L, std::fmin(1.0L, lx));
    // The cosine-like root in the denominator of the tolerances. Its floor keeps a division by
    // zero away when the clamped argument is exactly 1.
    const L r = std::sqrt(std::fmax(1 - inside * inside, 1e-300L));
    L ref, env;
    double got;
    if (form == 0) {
        got = davrel::asinClamped(x);
        // Beyond 1 the value is asin(1), so everything outside the interval gives the value at its
        // end.
        ref = std::asin(inside);
        env = std::fabs(ref) + std::fabs(lx) / r;
    } else if (form == 1) {
        got = davrel::acosClamped(x);
        ref = std::acos(inside);
        env = std::fabs(ref) + std::fabs(lx) / r;
    } else if (form == 2) {
        got = davrel::acosincClamped(x);
        // At and above 1 the limit 1 is expected, at and below -1 the pole's positive infinity. In
        // between the reference is the series or closed form.
        ref = lx >= 1 ? 1.0L : lx <= -1 ? L(INFINITY) : acosincOf(0, lx);
        env = lx >= 1 || lx <= -1 ? 0 : 4 * (std::fabs(ref) + std::fabs(acosincOf(1, lx)));
    } else {
        got = davrel::asincInv(x);
        // The reciprocal of asin(x) / x. At the ends and beyond it is 2 / pi, the reciprocal of pi
        // / 2.
        ref = std::fabs(lx) >= 1 ? 2 / kPiL : 1 / asincOf(0, lx);
        env = std::fabs(ref) + (std::fabs(lx) >= 1 ? 0 : std::fabs(lx) / r);
    }
    // An expected infinity is tested here because near() would also take a large finite value for
    // it.
    if (std::isinf(ref))
        return std::isinf(got) && got > 0 ? "" : describe("value", got, ref, 0);
    return near(got, ref, kTol * env) ? "" : describe("value", got, ref, double(kTol * env));
}

std::string interpolateCheck(double s, Rng& rng)
{
    // t weights a, and 1 - t weights b. The range reaches half a step beyond both ends.
    const double a = elementAt(rng, safe(s)), b = elementAt(rng, safe(s)), t = uni(rng, -0.5, 1.5);
    const L ref = (1 - L(t)) * b + L(t) * a;
    // The extra |b| covers the rounding of 1 - t in the kernel, which is an absolute error of
    // about eps multiplied by b.
    const L env = std::fabs((1 - L(t)) * b) + std::fabs(L(t) * a) + std::fabs(L(b));
    const double got = davrel::interpolate(t, a, b);
    return near(got, ref, kTol * env) ? "" : describe("interpolate", got, ref, double(kTol * env));
}

// psi(x) (derivative 0), psi'(x) (1) and psi''(x) (2) in long double: the recurrence up to
// 20, then the asymptotic series.
L polygammaOf(int derivative, L x)
{
    // The Bernoulli numbers B2 to B16, the coefficients of the asymptotic series. B[k - 1] belongs
    // to the power 2k.
    static const L B[] = {1.0L / 6, -1.0L / 30, 1.0L / 42, -1.0L / 30, 5.0L / 66, -691.0L / 2730, 7.0L / 6, -3617.0L / 510};
    L acc = 0;
    // The series needs a large argument, so x is raised in steps of 1 and each step adds the
    // matching term: psi(x) = psi(x + 1) - 1 / x, and its derivatives accordingly. From 20 on the
    // first neglected term for psi is about 1e-23.
    while (x < 20) {
        acc += derivative == 0 ? -1 / x : derivative == 1 ? 1 / (x * x) : -2 / (x * x * x);
        x += 1;
    }
    L sum;
    // Each branch is the derivative of the one before, term by term, so a change to one has to be
    // carried through the others.
    if (derivative == 0) {
        sum = std::log(x) - 1 / (2 * x);
        for (int k = 1; k <= 8; ++k)
            sum -= B[k - 1] / (2 * k * std::pow(x, L(2 * k)));
    } else if (derivative == 1) {
        sum = 1 / x + 1 / (2 * x * x);
        for (int k = 1; k <= 8; ++k)
            sum += B[k - 1] / std::pow(x, L(2 * k + 1));
    } else {
        sum = -1 / (x * x) - 1 / (x * x * x);
        for (int k = 1; k <= 8; ++k)
            sum -= B[k - 1] * (2 * k + 1) / std::pow(x, L(2 * k + 2));
    }
    return acc + sum;
}

std::string polygammaCheck(double s, Rng& rng, int derivative)
{
    // Arguments are positive only. Small ones are dominated by the pole at 0 and large ones by the
    // logarithm or by 1 / x.
    const double x = safe(s) * uni(rng, 0.5, 1);
    const L ref = polygammaOf(derivative, x), next = polygammaOf(derivative + 1, x);
    // The argument's rounding moves the value by x psi^(k+1)(x) eps; the
    // recurrences' sums carry a few eps of the largest term.
    const L env = std::fabs(ref) + std::fabs(L(x) * next) + (derivative == 0 ? 1 / L(x) + std::fabs(std::log(L(x))) : 1 / (L(x) * x));
    // Only orders 0 and 1 have a kernel; order 2 is computed just to bound the effect of rounding
    // the argument.
    const double got = derivative == 0 ? davrel::digamma(x) : davrel::trigamma(x);
    return near(got, ref, kTol * env) ? "" : describe(derivative == 0 ? "digamma" : "trigamma", got, ref, double(kTol * env));
}

// --- Quaternion functions ---------------------------------------------------------------------

// exp of a pure quaternion (0, v) for |v| = s (any size), ln of a unit
// quaternion at angle s from the identity.
std::string expLnCheck(double s, Rng& rng, bool ln)
{
    const std::vector<double> d0 = randomVector(rng, 3, 1.0);
    const std::vector<L> d(d0.begin(), d0.end());
    const L ld = lnorm(d);
    if (!ln) {
        // The direction is random and the length is the scale, up to about 2e307. The components
        // are rounded, so the length is taken again from them for the reference.
        const double v[3] = {static_cast<double>(d[0] / ld * safe(s)), static_cast<double>(d[1] / ld * safe(s)),
                             static_cast<double>(d[2] / ld * safe(s))};
        const L n = std::sqrt(L(v[0]) * v[0] + L(v[1]) * v[1] + L(v[2]) * v[2]);
        Quaternion q;
        // The scalar part is random, while the reference uses the vector part alone: the result
        // must not depend on it.
        q.setExp(Quaternion(uni(rng, -1, 1), v[0], v[1], v[2]));
        const LQ ref = lexpv(v[0], v[1], v[2]);
        // cos and sin of a large angle are as well conditioned as its
        // rounding allows: n eps absolute.
        const L tol = kTol * (1 + n);
        // The bound grows with the angle because the kernel's length n is rounded to eps n before
        // the cosine is taken. At n = 100 it is about 1.4e-12.
        const L err = qdiff(lq(q), ref);
        return err <= tol ? "" : describe("|exp - reference|", static_cast<double>(err), 0, double(tol));
    }
    // The angle stops at 3.1, short of pi, where the axis of the quaternion is lost.
    const L phi = std::fmin(L(s), 3.1L);
    const Quaternion q(static_cast<double>(std::cos(phi)), static_cast<double>(std::sin(phi) * d[0] / ld),
                       static_cast<double>(std::sin(phi) * d[1] / ld), static_cast<double>(std::sin(phi) * d[2] / ld));
    L v[3];
    llnv(lq(q), v);
    Quaternion out;
    out.setLn(q);
    // acos near 1 turns w's rounding into eps / sin(phi) of the angle.
    const L tol = kTol * (1 + phi / std::sin(phi) + 1 / std::sin(phi) * std::fabs(std::cos(phi)) * phi);
    // The logarithm of a unit quaternion has no scalar part, so any value in out.w counts as
    // error.
    const L err = std::fabs(L(out.w)) + std::fabs(out.x - v[0]) + std::fabs(out.y - v[1]) + std::fabs(out.z - v[2]);
    return err <= tol ? "" : describe("|ln - reference|", static_cast<double>(err), 0, double(tol));
}

// The four products of quaternions at scales s and about 1.
std::string quatProductCheck(double s, Rng& rng, int form)
{
    // Only a carries the scale; the other factors have components below 1, so that the products
    // stay near s.
    const std::vector<double> a0 = randomVector(rng, 4, safe(s)), b0 = randomVector(rng, 4, 1.0);
    const Quaternion a(a0[0], a0[1], a0[2], a0[3]), b(b0[0], b0[1], b0[2], b0[3]);
    const LQ A = lq(a), B = lq(b);
    Quaternion got;
    LQ ref;
    // The forms differ in which factor is conjugated and in the order of multiplication. For a
    // unit quaternion the conjugate is the inverse; here the factors have other lengths, and the
    // reference still uses the plain conjugate.
    if (form == 0) {
        got.setQuatMulQuat(a, b);
        ref = lmul(A, B);
    } else if (form == 1) {
        got.setQuatMulInvQuat(a, b);
        ref = lmul(A, lconj(B));
    } else if (form == 2) {
        got.setInvQuatMulQuat(a, b);
        ref = lmul(lconj(A), B);
    } else if (form == 3) {
        got.setInvQuatMulInvQuat(a, b);
        ref = lmul(lconj(A), lconj(B));
    } else if (form == 4) {
        // The object the method is called on is the left factor here, and in the last form it
        // stands in the middle between a and c.
        got = b.selfMulQuat(a);
        ref = lmul(B, A);
    } else {
        // The third factor reuses the numbers of b in another order, so nothing more is drawn for
        // this form.
        const Quaternion c(b0[1], b0[3], b0[0], b0[2]);
        got = b.quatMulSelfMulQuat(a, c);
        ref = lmul(lmul(A, B), lq(c));
    }
    L env = 0;
    for (double x : a0)
        env += std::fabs(x);
    // Each component of a product is at most the sum of a's magnitudes, four of them are added in
    // the difference, and the third factor of form 5 costs another 4, which makes 16.
    env *= 16;
    const L err = qdiff(lq(got), ref);
    return err <= kTol * env ? "" : describe("|product - reference|", static_cast<double>(err), 0, double(kTol * env));
}

// The unit quaternion of a rotation matrix (setRmat), and the inclination
// acos of the rotated z's z, for rotations at angle s from the identity and
// from half turns (where setRmat switches its pivot).
std::string rmatCheck(double s, Rng& rng, bool inclination)
{
    const std::vector<double> d0 = randomVector(rng, 3, 1.0);
    const std::vector<L> d(d0.begin(), d0.end());
    const L ld = lnorm(d);
    // Half of the runs are close to the identity and half close to a half turn. Near a half turn
    // the scalar part is near 0, and the quaternion must be recovered from another component.
    const L angle = rng() % 2 ? std::fmin(L(s), 3.1L) : kPiL - std::fmin(L(s), 3.1L);
    const LQ q{std::cos(angle / 2), std::sin(angle / 2) * d[0] / ld, std::sin(angle / 2) * d[1] / ld,
               std::sin(angle / 2) * d[2] / ld};
    const L w = q.w, x = q.x, y = q.y, z = q.z;
    if (inclination) {
        const Quaternion qq(static_cast<double>(w), static_cast<double>(x), static_cast<double>(y), static_cast<double>(z));
        // This is the element (2, 2) of the rotation matrix, the z component of the rotated z
        // axis, for the rounded quaternion.
        const L c = L(qq.w) * qq.w - L(qq.x) * qq.x - L(qq.y) * qq.y + L(qq.z) * qq.z;
        const L ref = std::acos(std::fmax(-1.0L, std::fmin(1.0L, c)));
        const double got = qq.inclination();
        // acos near +-1: eps / sin of the inclination.
        const L tol = kTol * (1 + 1 / std::fmax(std::sin(ref), 1e-8L));
        // Where the cosine is within 4 eps of +-1 the case is passed without a comparison.
        if (std::fabs(c) > 1 - 4 * kEps)
            return ""; // at +-1 a rounding of the argument beyond 1 gives NaN (acos's domain)
        return near(got, ref, tol) ? "" : describe("inclination", got, ref, double(tol));
    }
    // The matrix is formed from the long double quaternion and rounded once per element.
    double m[9] = {double(1 - 2 * (y * y + z * z)), double(2 * (x * y - w * z)), double(2 * (x * z + w * y)),
                   double(2 * (x * y + w * z)), double(1 - 2 * (x * x + z * z)), double(2 * (y * z - w * x)),
                   double(2 * (x * z - w * y)), double(2 * (y * z + w * x)), double(1 - 2 * (x * x + y * y))};
    Quaternion got;
    got.setRmat(Matrix(3, 3, m));
    // The reference is brought to a non-negative scalar part. Both signs are still accepted in the
    // distance, because near a half turn the sign of a scalar part close to 0 can go either way by
    // rounding.
    const LQ ref = q.w >= 0 ? q : LQ{-q.w, -q.x, -q.y, -q.z};
    const L err = std::fmin(qdiff(lq(got), ref), qdiff(lq(got), LQ{-ref.w, -ref.x, -ref.y, -ref.z}));
    if (got.w < 0)
        return "w < 0";
    return err <= kTol * 4 ? "" : describe("|q - reference|", static_cast<double>(err), 0, kTol * 4);
}

// toPolar and setPolar: theta at s from 0 and from pi, the others random.
std::string polarCheck(double s, Rng& rng, bool from)
{
    // theta is within the scale of 0 or of pi, where its sine vanishes and the other two angles
    // lose their meaning.
    const L th = rng() % 2 ? std::fmin(L(s), 1.5L) : kPiL - std::fmin(L(s), 1.5L);
    const L ph = uni(rng, -3, 3), ps = uni(rng, -1.5, 1.5);
    // The parametrisation under test: theta sets the scalar part, and phi and psi give the
    // direction of the vector part.
    const LQ ref{std::cos(th), std::sin(th) * std::cos(ph) * std::cos(ps), std::sin(th) * std::sin(ph) * std::cos(ps),
                 std::sin(th) * std::sin(ps)};
    if (!from) {
        const double p[3] = {double(th), double(ph), double(ps)};
        Quaternion q;
        q.setPolar(Vector(3, p));
        // Formed again from the rounded angles that were passed in, so the rounding of pi - s does
        // not count.
        const LQ r{std::cos(L(p[0])), std::sin(L(p[0])) * std::cos(L(p[1])) * std::cos(L(p[2])),
                   std::sin(L(p[0])) * std::sin(L(p[1])) * std::cos(L(p[2])), std::sin(L(p[0])) * std::sin(L(p[2]))};
        const L err = qdiff(lq(q), r);
        return err <= kTol ? "" : describe("|q - reference|", static_cast<double>(err), 0, kTol);
    }
    const Quaternion q(double(ref.w), double(ref.x), double(ref.y), double(ref.z));
    Vector out(3);
    q.toPolar(out);
    // The angles rebuild q (each is conditioned as 1 / sin theta, but the
    // quaternion they give is not).
    const LQ r{std::cos(L(out.data[0])), std::sin(L(out.data[0])) * std::cos(L(out.data[1])) * std::cos(L(out.data[2])),
               std::sin(L(out.data[0])) * std::sin(L(out.data[1])) * std::cos(L(out.data[2])),
               std::sin(L(out.data[0])) * std::sin(L(out.data[2]))};
    // The comparison is between quaternions, not angles: near the poles very different phi and psi
    // describe nearly the same q.
    const L err = qdiff(lq(q), r);
    const L tol = kTol * (1 + 1 / std::fmax(std::cos(ps), 1e-8L));
    return err <= tol ? "" : describe("|rebuilt - q|", static_cast<double>(err), 0, double(tol));
}

// The Jacobian of setHelical at r (|r| = s, near the identity's singular
// point r = 0) and of toHelical at a unit quaternion at angle s from the
// identity, against central differences of long double closed forms.
std::string helicalJacobianCheck(double s, Rng& rng, bool of)
{
    // The rotation vector or quaternion has a random direction and a length of s, at most 3.
    const std::vector<double> d0 = randomVector(rng, 3, 1.0);
    const std::vector<L> d(d0.begin(), d0.end());
    const L ld = lnorm(d);
    const L len = std::fmin(L(s), 3.0L);
    if (!of) {
        const double r[3] = {double(d[0] / ld * len), double(d[1] / ld * len), double(d[2] / ld * len)};
        const davrel::MatrixF<4, 3> J = Quaternion::setHelical_Jacobian(Vector(3, r));
        // d/dr_j of (cos(|r|/2), sinc(|r|/2) r / 2) in closed form.
        const L lr[3] = {r[0], r[1], r[2]};
        // h is the half angle. The derivative formulas below are written with h, sinc(h) and k so
        // that no division by the length of r remains.
        const L n = std::sqrt(lr[0] * lr[0] + lr[1] * lr[1] + lr[2] * lr[2]), h = n / 2;
        const L sc = h > 1e-5L ? std::sin(h) / h : 1 - h * h / 6 + h * h * h * h / 120;
        // (cos h - sinc h) / h^2, its series near 0.
        const L k = h > 1e-3L ? (std::cos(h) - sc) / (h * h) : -1.0L / 3 + h * h / 30 - h * h * h * h / 840;
        // The switch to a series for k avoids the difference cos h - sinc h, which for h = 1e-6 is
        // about -3e-13 and would have lost most of its digits. The first row of J is the
        // derivative of the scalar part, the other three those of the vector part.
        for (int j = 0; j < 3; ++j) {
            const L ref0 = -sc * lr[j] / 4;
            if (!near(J(0, j), ref0, kTol))
                return describe("dw/dr", J(0, j), ref0, kTol);
            for (int i = 0; i < 3; ++i) {
                // The derivative of sinc(h) r / 2: the first term from r itself, the second from
                // the change of h with |r|.
                const L ref = (i == j ? sc / 2 : 0) + k * lr[i] * lr[j] / 8;
                if (!near(J(i + 1, j), ref, kTol))
                    return describe("dv/dr", J(i + 1, j), ref, kTol);
            }
        }
        return "";
    }
    const L phi = len / 2;
    const Quaternion q(double(std::cos(phi)), double(std::sin(phi) * d[0] / ld), double(std::sin(phi) * d[1] / ld),
                       double(std::sin(phi) * d[2] / ld));
    const davrel::MatrixF<3, 4> J = q.toHelical_Jacobian();
    // On the unit sphere only the derivative along tangent directions t
    // (t . q = 0) is defined: J t against central differences of
    // r(q) = 2 atan2(|v|, w) v / |v| along the great circle through q and t,
    // step 1e-6 in long double (an error of about 1e-12 relative).
    const auto rOf = [](const L c[4], L out[3]) {
        // The map from a unit quaternion to its rotation vector, in a form that is accurate for
        // tiny angles. For n = 0 the limit 2 v / w is used.
        const L n = std::sqrt(c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
        const L a = 2 * std::atan2(n, c[0]);
        for (int i = 0; i < 3; ++i)
            out[i] = n > 0 ? a * c[i + 1] / n : 2 * c[i + 1] / c[0];
    };
    const L h = 1e-6L;
    // Three random tangent directions are tested; a derivative that is wrong in some tangent
    // direction will show in random ones.
    for (int k = 0; k < 3; ++k) {
        const LQ t = perpendicularTo(q, rng);
        const L tv[4] = {t.w, t.x, t.y, t.z}, qv[4] = {q.w, q.x, q.y, q.z};
        L cp[4], cm[4], rp[3], rm[3];
        for (int j = 0; j < 4; ++j) {
            // Both points lie on the great circle through q and t, so they keep unit length and no
            // normalising step enters the difference.
            cp[j] = std::cos(h) * qv[j] + std::sin(h) * tv[j];
            cm[j] = std::cos(h) * qv[j] - std::sin(h) * tv[j];
        }
        rOf(cp, rp);
        rOf(cm, rm);
        for (int i = 0; i < 3; ++i) {
            // The two points differ by 2 sin(h) t, so that is the divisor, not 2 h.
            const L ref = (rp[i] - rm[i]) / (2 * std::sin(h));
            L got = 0;
            for (int j = 0; j < 4; ++j)
                got += L(J(i, j)) * tv[j];
            // Wider than the truncation error of about h^2 = 1e-12 and the rounding of about 1e-13
            // left by dividing long double differences by 1e-6.
            const L tol = 1e-10L * (1 + std::fabs(ref));
            if (!near(static_cast<double>(got), ref, tol))
                return describe("J t", static_cast<double>(got), ref, double(tol));
        }
    }
    return "";
}

// --- Reductions and products with matrices, triangular solves -------------------------------------

// form 0 setNormOfRows, 1 setSum (rows), 2 setSum (columns), 3
// setSumSquaresMat (columns), 4 setMatMulVec, 5 setTransMatMulVec, 6
// setVecMulMat, 7 setMatMulVecMulSca.
std::string reductionCheck(double s, Rng& rng, int form)
{
    // Rows and columns are drawn separately, so results have one element per row or per column
    // depending on the form.
    const DvSize m = 1 + rng() % 5, n = 1 + rng() % 5;
    Matrix M(m, n);
    for (DvSize i = 0; i < m; ++i)
        for (DvSize j = 0; j < n; ++j)
            M(i, j) = elementAt(rng, safe(s));
    // True where each output element runs along a row of M. This one flag decides the output size,
    // the length of the sums and the index order below.
    const bool byRows = form == 0 || form == 1 || form == 4 || form == 7;
    const DvSize outSize = byRows ? m : n;
    // The matrix-vector forms need a vector that matches the side they multiply from: m elements
    // for the products with the transpose, n for the others. The pure reductions get an empty one.
    std::vector<double> v0(form >= 4 ? (form == 5 || form == 6 ? m : n) : 0);
    for (double& x : v0)
        x = uni(rng, -1, 1);
    const double k = uni(rng, -2, 2);
    Vector out(outSize), v(v0.size(), v0.empty() ? nullptr : v0.data());
    if (form == 0)
        out.setNormOfRows(M);
    else if (form == 1)
        out.setSum(M, 1);
    else if (form == 2)
        out.setSum(M, 0);
    else if (form == 3)
        out.setSumSquaresMat(M, 1, 0, 0);
    else if (form == 4)
        out.setMatMulVec(M, v);
    else if (form == 5)
        out.setTransMatMulVec(M, v);
    else if (form == 6)
        out.setVecMulMat(v, M);
    else
        out.setMatMulVecMulSca(M, v, k);
    for (DvSize o = 0; o < outSize; ++o) {
        L sum = 0, env = 0;
        // The length of the sum, which is the dimension not kept in the output.
        const DvSize len = byRows ? n : m;
        for (DvSize t = 0; t < len; ++t) {
            const L e = byRows ? M(o, t) : M(t, o);
            L term = e;
            if (form == 0 || form == 3)
                term = e * e;
            else if (form >= 4)
                term = e * L(v0[t]) * (form == 7 ? k : 1);
            sum += term;
            env += std::fabs(term);
        }
        // For the row norms the root is taken in long double, and the bound follows the length
        // itself, as there is no cancellation. The squares may leave the double range, but the
        // length may not be wrong because of it.
        L ref = sum;
        if (form == 0) {
            ref = std::sqrt(sum);
            env = ref;
        }
        if (!near(out.data[o], ref, kTol * env))
            return describe("element", out.data[o], ref, double(kTol * env));
    }
    return "";
}

// Triangular solves and inverses of well-conditioned triangles at scale s:
// form 0 setLeftDivideTriU, 1 setLeftDivideTriL, 2 setLeftDivideDiag, 3
// Matrix::setInverseOfTriL, 4 setInverseOfTriU, 5 setInverseOfTriUSelf, 6
// Matrix3x3::setInverseOfTriL.
std::string triangularCheck(double s, Rng& rng, int form)
{
    // The last form is for the 3 x 3 class. The matrix is dominant on its diagonal, and dropping
    // one triangle keeps it well conditioned.
    const DvSize n = form == 6 ? 3 : 1 + rng() % 5;
    Matrix A = wellConditioned(rng, n, s);
    // Forms with a lower triangle. All others have an upper one, and form 2 keeps nothing but the
    // diagonal.
    const bool lower = form == 1 || form == 3 || form == 6;
    // The unused part is set to exact zeros, because the reference solver reads the full matrix
    // and must see the same system as the kernel.
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            if ((lower && j > i) || (!lower && j < i) || (form == 2 && i != j))
                A(i, j) = 0.0;
    if (form <= 2) {
        const std::vector<double> b = randomVector(rng, n, 1.0);
        Vector x(n), y(n, b.data());
        if (form == 0)
            x.setLeftDivideTriU(A, y);
        else if (form == 1)
            x.setLeftDivideTriL(A, y);
        else
            x.setLeftDivideDiag(A, y);
        return solvesWithin(A, b, [&](DvSize i) { return x.data[i]; }, 4, "x");
    }
    Matrix out(n, n);
    if (form == 3)
        out.setInverseOfTriL(A);
    else if (form == 4)
        out.setInverseOfTriU(A);
    else if (form == 5) {
        // The in-place form inverts a copy, so A stays for the comparison.
        out = A;
        out.setInverseOfTriUSelf();
    } else {
        // The 3 x 3 type is built from the general matrix and its result converted back, so the
        // same comparison serves all the inverses.
        davrel::Matrix3x3 L3(A), I3;
        I3.setInverseOfTriL(L3);
        out = I3;
    }
    return inverseWithin(A, out, 4);
}

// Cholesky factors of symmetric positive definite matrices at scale s:
// L L^T = A (form 0 Matrix::setCholesky, 1 Matrix3x3::setCholesky), and
// P A P^T = L D L^T (2 setLDLt).
std::string choleskyFactorCheck(double s, Rng& rng, int form)
{
    // The factors are tested by multiplying them back, which needs no second factorisation and
    // does not depend on how they are stored beyond the lower triangle.
    const DvSize n = form == 1 ? 3 : 1 + rng() % 5;
    const Matrix A = spdMatrix(rng, n, s);
    Matrix F(A);
    // One entry per column, written by form 2 only.
    std::vector<DvSize> piv(n);
    const std::string e = errorText([&] {
        if (form == 0)
            F.setCholesky(true);
        else if (form == 1) {
            davrel::Matrix3x3 a(A), l;
            l.setCholesky(a);
            F = l;
        } else
            F.setLDLt(piv.data());
    });
    if (!e.empty())
        return "threw " + e;
    // The tolerance is relative to the largest element of A, the size of the terms that are summed
    // for each element.
    const L a = largestOf(A);
    // The pivots are a sequence of exchanges: row and column j with pivots[j].
    std::vector<DvSize> perm(n);
    // The exchanges are replayed on the identity in their order of execution. With pivots {2, 1,
    // 2} for n = 3 the list becomes {2, 1, 0}, so the first pivot was A(2, 2). Replaying them in
    // another order would give a different permutation.
    for (DvSize i = 0; i < n; ++i)
        perm[i] = i;
    if (form == 2)
        for (DvSize j = 0; j < n; ++j)
            std::swap(perm[j], perm[piv[j]]);
    // The product is symmetric, so its lower half is enough.
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j <= i; ++j) {
            L v = 0;
            if (form <= 1) {
                // L is lower triangular, so for j <= i the products end at k = j.
                for (DvSize k = 0; k <= j; ++k)
                    v += L(F(i, k)) * F(j, k);
                if (!near(static_cast<double>(v), A(i, j), kTol * 4 * a))
                    return describe("(L L^T)(i, j)", static_cast<double>(v), A(i, j), double(kTol * 4 * a));
            } else {
                // Unit lower L below the diagonal, D on it.
                for (DvSize k = 0; k <= j; ++k) {
                    // The ones on the diagonal of L are implied, as the storage there holds D.
                    // They must be supplied here before multiplying.
                    const L lik = k == i ? 1 : F(i, k), ljk = k == j ? 1 : F(j, k);
                    v += lik * F(k, k) * ljk;
                }
                const double ref = A(perm[i], perm[j]);
                if (!near(static_cast<double>(v), ref, kTol * 4 * a))
                    return describe("(L D L^T)(i, j)", static_cast<double>(v), ref, double(kTol * 4 * a));
            }
        }
    return "";
}

// The Kronecker products with A at scale s, B of about 1.
std::string kroneckerCheck(double s, Rng& rng, int form)
{
    // Four independent sizes of 1 to 3, so the result is at most 9 x 9 and a mix-up of any two
    // sizes shows.
    const DvSize ar = 1 + rng() % 3, ac = 1 + rng() % 3, br = 1 + rng() % 3, bc = 1 + rng() % 3;
    Matrix A(ar, ac), B(br, bc);
    for (DvSize i = 0; i < ar; ++i)
        for (DvSize j = 0; j < ac; ++j)
            A(i, j) = elementAt(rng, safe(s));
    for (DvSize i = 0; i < br; ++i)
        for (DvSize j = 0; j < bc; ++j)
            B(i, j) = uni(rng, -1, 1);
    if (form <= 1) {
        // In the transposed form the block rows follow the columns of A.
        const DvSize rr = (form == 0 ? ar : ac) * br, rc = (form == 0 ? ac : ar) * bc;
        Matrix K(rr, rc);
        if (form == 0)
            K.setKronMatMulMat(A, B);
        else
            K.setKronTransMatMulMat(A, B);
        for (DvSize i = 0; i < rr; ++i)
            for (DvSize j = 0; j < rc; ++j) {
                // Quotient and remainder split an index into the block and the place inside it.
                // With 2 x 2 blocks K(3, 0) is A(1, 0) * B(1, 0).
                const L a = form == 0 ? A(i / br, j / bc) : A(j / bc, i / br);
                const L ref = a * B(i % br, j % bc);
                // Each element is a single product, so the bound is relative to the element
                // itself.
                if (!near(K(i, j), ref, kTol * std::fabs(ref)))
                    return describe("element", K(i, j), ref, double(kTol * std::fabs(ref)));
            }
        return "";
    }
    // (A (x) I_b) M with M of A.cols * b rows of about 1.
    const DvSize b = br;
    // The identity has as many rows as B, and M has one block of b rows for each column of A.
    Matrix M(ac * b, bc), out(ar * b, bc);
    for (DvSize i = 0; i < ac * b; ++i)
        for (DvSize j = 0; j < bc; ++j)
            M(i, j) = uni(rng, -1, 1);
    out.setKronMatMulIdMulMat(A, M);
    for (DvSize i = 0; i < ar * b; ++i)
        for (DvSize j = 0; j < bc; ++j) {
            L sum = 0, env = 0;
            for (DvSize k = 0; k < ac; ++k) {
                // The identity factor means that row i % b of a block only meets the same row of
                // the other blocks.
                const L t = L(A(i / b, k)) * M(k * b + i % b, j);
                sum += t;
                env += std::fabs(t);
            }
            if (!near(out(i, j), sum, kTol * env))
                return describe("element", out(i, j), sum, double(kTol * env));
        }
    return "";
}

// |P - Q| / max(1, |P|, |Q|) for P = A A^T and Q = B B^T with A at
// sqrt(s) and B = A (1 + d) for small d.
std::string covarianceDiffCheck(double s, Rng& rng)
{
    const DvSize n = 1 + rng() % 4, k = 1 + rng() % 4;
    // The square root keeps the products of two elements at scale s, and the cap leaves room for
    // sums of four of them.
    const double e = std::sqrt(std::fmin(s, DBL_MAX / 64));
    Matrix A(n, k), B(n, k);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < k; ++j) {
            A(i, j) = elementAt(rng, e);
            // The two factors differ by at most a thousandth, so P and Q nearly cancel while each
            // stays large.
            B(i, j) = A(i, j) * (1 + uni(rng, -1e-3, 1e-3));
        }
    Matrix D(n, n);
    D.setSqrtCovarianceDiff(A, B);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j) {
            L p = 0, q = 0, env = 0;
            for (DvSize l = 0; l < k; ++l) {
                p += L(A(i, l)) * A(j, l);
                q += L(B(i, l)) * B(j, l);
                env += std::fabs(L(A(i, l)) * A(j, l)) + std::fabs(L(B(i, l)) * B(j, l));
            }
            // The divisor is never below 1, so small matrices are compared absolutely and large
            // ones relatively. For p = 1000 and q = 999 the value is 0.001.
            const L den = std::fmax(1.0L, std::fmax(std::fabs(p), std::fabs(q)));
            const L ref = std::fabs(p - q) / den;
            // The numerator's rounding is of the size of the products, env, and not of the small
            // difference; the division adds eps of the result.
            if (!near(D(i, j), ref, kTol * (env / den + ref)))
                return describe("element", D(i, j), ref, double(kTol * (env / den + ref)));
        }
    return "";
}

// --- More products: each element a sum of products in long double ------------------------------------

using LMat = std::vector<std::vector<L>>;

// Copies a matrix into long double rows, so that whole products can be formed without the range
// and precision of double.
LMat lmat(const Matrix& M)
{
    LMat r(M.rows, std::vector<L>(M.cols));
    for (DvSize i = 0; i < M.rows; ++i)
        for (DvSize j = 0; j < M.cols; ++j)
            r[i][j] = M(i, j);
    return r;
}

// The product of a and b with the magnitudes' product into env.
LMat lprod(const LMat& a, const LMat& b, LMat& env, const LMat& ea, const LMat& eb)
{
    // Multiplies two matrices and, in the same loop, their envelopes ea and eb. For a chain of
    // products the env of the first is passed as ea to the second, so the bound covers the
    // magnitudes of all factors. env is cleared at the start, so it must not be the same object as
    // ea or eb.
    const std::size_t m = a.size(), k = b.size(), n = b.empty() ? 0 : b[0].size();
    LMat r(m, std::vector<L>(n, 0));
    env.assign(m, std::vector<L>(n, 0));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t l = 0; l < k; ++l) {
                r[i][j] += a[i][l] * b[l][j];
                env[i][j] += ea[i][l] * eb[l][j];
            }
    return r;
}

LMat labs(const LMat& a)
{
    // The element magnitudes, the starting envelope of a matrix that was given and not computed.
    LMat r(a);
    for (auto& row : r)
        for (L& x : row)
            x = std::fabs(x);
    return r;
}

LMat ltrans(const LMat& a)
{
    // The number of columns is taken from the first row, so all rows must have the same length. An
    // empty matrix gives an empty one.
    LMat r(a.empty() ? 0 : a[0].size(), std::vector<L>(a.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[i].size(); ++j)
            r[j][i] = a[i][j];
    return r;
}

// The block kernel's Strassen step is stable normwise, not element by
// element: its rounding is bounded by k max|A| max|B| for every element.
void normwise(LMat& env, const LMat& a, const LMat& b)
{
    // Overwrites the envelope by one number for all elements, made of the largest magnitudes of
    // both factors and the inner size, with a margin of 4.
    L ma = 0, mb = 0;
    for (const auto& r : a)
        for (L x : r)
            ma = std::fmax(ma, std::fabs(x));
    for (const auto& r : b)
        for (L x : r)
            mb = std::fmax(mb, std::fabs(x));
    for (auto& r : env)
        for (L& x : r)
            x = 4 * L(b.size()) * ma * mb;
}

// form: 0 setScaMulMatMulMat, 1 setTransMatMulMat(A) (A^T A), 2
// setMatMulMatSymmetrical (A B for a symmetric product: A S A-like, here
// A A^T given as A and A^T), 3 setMatMulTransMatSymmetrical (A A^T), 4
// setMatMulMatMulMat, 5 setABAt, 6 setABAtSymmetrical, 7 setABAtDiagonal, 8
// setSelfAddScaMulMatMulMat, 9 setMatMulMatTriL, 10 setMatMulMatTrivial, 11
// setMatMulMatBlocked, 12 setMatMulTransMatTrivial, 13
// setMatMulTransMatBlocked, 14 setMatMulMatTriLSkip.
std::string moreProductsCheck(double s, Rng& rng, int form)
{
    // Two sizes are enough for all forms: A is n x k, B and S are k x k and C is k x n. Each form
    // picks the factors that fit.
    const DvSize n = 1 + rng() % 5, k = 1 + rng() % 5;
    // Quadratic forms in A (forms 1, 2, 3, 5, 6, 7) take A at sqrt(s); the
    // others A at s and the other factors of about 1.
    const bool quadratic = form == 1 || form == 2 || form == 3 || form == 5 || form == 6 || form == 7;
    // Quadratic forms get A at the square root of the scale so that their result is at scale s,
    // like that of the others.
    const double sa = quadratic ? std::sqrt(std::fmin(s, DBL_MAX / 1024)) : std::fmin(s, DBL_MAX / 1024);
    Matrix A(n, k), B(k, k), C(k, n), S(k, k);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < k; ++j)
            A(i, j) = elementAt(rng, sa);
    // S is written at (i, j) and (j, i) together, so it is symmetric after every step, although
    // most pairs are drawn twice.
    for (DvSize i = 0; i < k; ++i)
        for (DvSize j = 0; j < k; ++j) {
            B(i, j) = uni(rng, -1, 1);
            S(i, j) = S(j, i) = uni(rng, -1, 1);
        }
    for (DvSize i = 0; i < k; ++i)
        for (DvSize j = 0; j < n; ++j)
            C(i, j) = uni(rng, -1, 1);
    const double c = uni(rng, -2, 2);
    // The long double copies are taken before any kernel runs.
    const LMat a = lmat(A), b = lmat(B), cm = lmat(C), sm = lmat(S), aa = labs(a);
    LMat ref, env, e1;
    Matrix out;
    // These three forms compute the same A B, one of them times a scalar, so they share the
    // reference.
    if (form == 0 || form == 10 || form == 11) {
        out = Matrix(n, k);
        if (form == 0)
            out.setScaMulMatMulMat(c, A, B);
        else if (form == 10)
            out.setMatMulMatTrivial(A, B, 0);
        else
            out.setMatMulMatBlocked(A, B);
        ref = lprod(a, b, env, aa, labs(b));
        if (form == 11)
            normwise(env, a, b);
        // The scalar scales the value and the envelope; the envelope needs its magnitude.
        if (form == 0)
            for (DvSize i = 0; i < n; ++i)
                for (DvSize j = 0; j < k; ++j) {
                    ref[i][j] *= c;
                    env[i][j] *= std::fabs(c);
                }
    } else if (form == 1) {
        out = Matrix(k, k);
        out.setTransMatMulMat(A);
        ref = lprod(ltrans(a), a, env, ltrans(aa), aa);
    } else if (form == 2 || form == 3) {
        // The result is symmetric although the factors are not. The transpose is passed explicitly
        // to the first kernel, while the second transposes its argument itself.
        out = Matrix(n, n);
        Matrix At(k, n);
        At.setTransposeOf(A);
        if (form == 2)
            out.setMatMulMatSymmetrical(A, At);
        else
            out.setMatMulTransMatSymmetrical(A, A);
        ref = lprod(a, ltrans(a), env, aa, ltrans(aa));
    } else if (form == 4) {
        out = Matrix(n, n);
        out.setMatMulMatMulMat(A, B, C);
        // The envelope e1 of A B goes into the second product in place of |A B|, since
        // cancellation inside A B must not shrink the bound of the whole.
        const LMat ab = lprod(a, b, e1, aa, labs(b));
        ref = lprod(ab, cm, env, e1, labs(cm));
    } else if (form >= 5 && form <= 7) {
        out = Matrix(n, n);
        // The middle matrix: general, symmetric or diagonal, depending on what the kernel is
        // allowed to assume.
        LMat mid = form == 5 ? b : sm;
        if (form == 7) {
            Matrix D(k, k);
            for (DvSize i = 0; i < k; ++i)
                for (DvSize j = 0; j < k; ++j)
                    D(i, j) = i == j ? uni(rng, -1, 1) : 0.0;
            mid = lmat(D);
            out.setABAtDiagonal(A, D);
        } else if (form == 5)
            out.setABAt(A, B);
        else
            out.setABAtSymmetrical(A, S);
        const LMat am = lprod(a, mid, e1, aa, labs(mid));
        ref = lprod(am, ltrans(a), env, e1, ltrans(aa));
    } else if (form == 8) {
        out = Matrix(n, k);
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < k; ++j)
                out(i, j) = elementAt(rng, sa);
        // The starting values are saved before the call, because the kernel adds to them in place.
        const LMat start = lmat(out);
        out.setSelfAddScaMulMatMulMat(c, A, B);
        ref = lprod(a, b, env, aa, labs(b));
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < k; ++j) {
                ref[i][j] = start[i][j] + c * ref[i][j];
                env[i][j] = std::fabs(start[i][j]) + std::fabs(c) * env[i][j];
            }
    } else if (form == 9 || form == 14) {
        // B read as lower triangular (its first skip rows as zero).
        const DvSize skip = form == 14 ? rng() % (k + 1) : 0;
        out = Matrix(n, k);
        if (form == 9)
            out.setMatMulMatTriL(A, B);
        else
            out.setMatMulMatTriLSkip(A, B, skip);
        // B keeps its values above the diagonal and in the skipped rows, and only the reference
        // sets them to 0. A kernel that reads those elements gives a wrong product.
        LMat lower = b;
        for (DvSize i = 0; i < k; ++i)
            for (DvSize j = 0; j < k; ++j)
                if (j > i || i < skip)
                    lower[i][j] = 0;
        ref = lprod(a, lower, env, aa, labs(lower));
    } else {
        // A B^T with B^T of shape k x k given as B.
        out = Matrix(n, k);
        if (form == 12)
            out.setMatMulTransMatTrivial(A, B);
        else
            out.setMatMulTransMatBlocked(A, B);
        // B is passed as it is and the kernel multiplies by its transpose, so the reference
        // transposes it.
        ref = lprod(a, ltrans(b), env, aa, ltrans(labs(b)));
        if (form == 13)
            normwise(env, a, b);
    }
    // The common comparison, with a factor of 4 for the kernels that go through an intermediate
    // product.
    for (DvSize i = 0; i < out.rows; ++i)
        for (DvSize j = 0; j < out.cols; ++j)
            if (!near(out(i, j), ref[i][j], kTol * 4 * env[i][j]))
                return describe("product element", out(i, j), ref[i][j], double(kTol * 4 * env[i][j]));
    return "";
}

// --- Rotations from angles, the integrals of exp(-w dt [a]x) --------------------------------------------

// The product of the plane rotations (i, j) by angles in the order of
// setEulerGeneric, in long double; the rotation at d1 and the one at d2
// (DvSize(-1): none) differentiated by their angles (twice where d1 = d2).
LMat planeRotations(DvSize n, const std::vector<double>& angles, DvSize d1, DvSize d2)
{
    // R collects the product from the left, starting at the identity.
    LMat R(n, std::vector<L>(n, 0));
    for (DvSize i = 0; i < n; ++i)
        R[i][i] = 1;
    // t numbers the angles in the order the loops visit the planes: for n = 3 that is (0, 2), (0,
    // 1), (1, 2). The order is part of the definition, as rotations in different planes do not
    // commute.
    DvSize t = 0;
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = n - 1; j > i; --j) {
            // How often this rotation is differentiated: 0, 1, or 2 when d1 and d2 name the same
            // angle. DvSize(-1) equals no t and so means none.
            const int order = (t == d1 ? 1 : 0) + (t == d2 ? 1 : 0);
            // For a derivative G stays zero outside the plane, because the ones on the diagonal
            // are constants and their derivative is 0. Only the undifferentiated rotation gets the
            // identity.
            LMat G(n, std::vector<L>(n, 0));
            if (order == 0)
                for (DvSize q = 0; q < n; ++q)
                    G[q][q] = 1;
            const L a = angles[t], c = std::cos(a), sn = std::sin(a);
            // Row k holds the k-th derivative of cos, -sin, sin and cos. Each row is the
            // derivative of the one above.
            const L cs[3][4] = {{c, -sn, sn, c}, {-sn, -c, c, -sn}, {-c, sn, -sn, -c}};
            G[i][i] = cs[order][0];
            G[i][j] = cs[order][1];
            G[j][i] = cs[order][2];
            G[j][j] = cs[order][3];
            LMat e;
            R = lprod(R, G, e, labs(R), labs(G));
            ++t;
        }
    return R;
}

// setEulerGeneric of n x n (n = 2..4) and setEuler (three angles in
// degrees) against the products of plane rotations in long double, and
// setOrthonormalMatrix's angles rebuilding the rotation; angles of size s.
std::string eulerMatrixCheck(double s, Rng& rng, int form)
{
    // Form 1 tests the three-angle version in degrees; the others test the general one in radians,
    // directly or by a round trip.
    if (form == 1) {
        const double e[3] = {uni(rng, -1, 1) * std::fmin(s, 180.0), uni(rng, -1, 1) * std::fmin(s, 90.0),
                             uni(rng, -1, 1) * std::fmin(s, 180.0)};
        Matrix M(3, 3);
        M.setEuler(Vector(3, e));
        const L d = 0.017453292519943295L; // the conversion the form uses
        // The angles are converted with the same double factor and product as the kernel uses, so
        // the rounding of the conversion is the same on both sides. The order is Rz Ry Rx with
        // e[2], e[1], e[0].
        const LM3 R = lmul3(lmul3(lrot(2, L(e[2] * 0.017453292519943295)), lrot(1, L(e[1] * 0.017453292519943295))),
                            lrot(0, L(e[0] * 0.017453292519943295)));
        (void)d;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (!near(M(i, j), R[i][j], kTol * 4))
                    return describe("rotation element", M(i, j), R[i][j], kTol * 4);
        return "";
    }
    const DvSize n = 2 + rng() % 3;
    // A rotation in n dimensions has one angle for each pair of axes: 1, 3 or 6 for n = 2, 3, 4.
    const DvSize count = n * (n - 1) / 2;
    std::vector<double> angles(count);
    for (double& a : angles)
        a = uni(rng, -1, 1) * std::fmin(s, 3.0);
    const LMat R = planeRotations(n, angles, DvSize(-1), DvSize(-1));
    Matrix M(n, n);
    // Both derivative indexes are off, so this is the rotation itself.
    M.setEulerGeneric(Vector(count, angles.data()), false, DvSize(-1), DvSize(-1));
    if (form == 0) {
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < n; ++j)
                if (!near(M(i, j), R[i][j], kTol * n))
                    return describe("rotation element", M(i, j), R[i][j], double(kTol * n));
        return "";
    }
    // setOrthonormalMatrix: its angles rebuild the rotation.
    Matrix Q(n, n);
    // The rotation is rounded to double, and its angles are extracted and turned into a matrix
    // again. The angles may differ from the original ones, as several sets give the same rotation.
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            Q(i, j) = static_cast<double>(R[i][j]);
    Vector back(count);
    // The return value tells whether the matrix contains a reflection. A product of plane
    // rotations has determinant +1, so it must be false.
    if (back.setOrthonormalMatrix(Q))
        return "a rotation reported as a reflection";
    Matrix M2(n, n);
    M2.setEulerGeneric(back, false, DvSize(-1), DvSize(-1));
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            if (!near(M2(i, j), Q(i, j), kTol * n * 4))
                return describe("rebuilt element", M2(i, j), Q(i, j), double(kTol * n * 4));
    return "";
}

std::string expMatrixIntCheck(double s, Rng& rng)
{
    const std::vector<double> d0 = randomVector(rng, 3, 1.0);
    const std::vector<L> d(d0.begin(), d0.end());
    const L ld = lnorm(d);
    // A unit axis, so the angle is w dt alone.
    const double a[3] = {double(d[0] / ld), double(d[1] / ld), double(d[2] / ld)};
    const double dt = uni(rng, 0.5, 2);
    // Dividing by dt makes w dt come out at plus or minus the scale, independent of the time step.
    const double w = (uni(rng, 0, 1) < 0.5 ? -1 : 1) * std::fmin(s, 1e300) / dt;
    Matrix E(3, 3), I1(3, 3), I2(3, 3), I3(3, 3);
    E.setExpMatrixInt(w, Vector(3, a), dt, &I1, &I2, &I3);
    const L th = L(w) * dt, ldt = dt;
    // The coefficients, by their series for small angles.
    const bool small = std::fabs(th) < 1e-3L;
    const L sn = std::sin(th), cs = std::cos(th);
    const L sOver = small ? 1 - th * th / 6 + th * th * th * th / 120 : sn / th;                        // sin / th
    const L cOver = small ? th / 2 - th * th * th / 24 + th * th * th * th * th / 720 : (1 - cs) / th;  // (1 - cos) / th
    const L c2 = small ? 0.5L - th * th / 24 + th * th * th * th / 720 : (1 - cs) / (th * th);         // (1 - cos) / th^2
    const L s2 = small ? th / 6 - th * th * th / 120 + th * th * th * th * th / 5040 : (th - sn) / (th * th); // (th - sin) / th^2
    LMat K(3, std::vector<L>(3, 0));
    // The cross product matrix of the axis, K v = a x v, and then its square. Together with the
    // identity they span all four results.
    K[0][1] = -a[2], K[0][2] = a[1], K[1][0] = a[2], K[1][2] = -a[0], K[2][0] = -a[1], K[2][1] = a[0];
    LMat e, K2 = lprod(K, K, e, labs(K), labs(K));
    // exp(-th K) = I - sin K + (1 - cos) K^2; I1 = int exp(+w t K), I2 =
    // int exp(-w t K), I3 = the double integral of exp(-w t K).
    const L tol = kTol * 4 * (1 + std::fabs(th)) * std::fmax(1.0L, ldt * ldt);
    // The angle's own rounding is th eps, so the bound grows with it, and the largest power of dt
    // in the results enters as the other factor.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const L id = i == j ? 1 : 0;
            // The first result is the exponential, then come the integrals with the positive and
            // the negative sign and the double integral. They differ only in their coefficients of
            // I, K and K^2.
            const L rE = id - sn * K[i][j] + (1 - cs) * K2[i][j];
            const L rI1 = ldt * id + ldt * cOver * K[i][j] + ldt * (1 - sOver) * K2[i][j];
            const L rI2 = ldt * id - ldt * cOver * K[i][j] + ldt * (1 - sOver) * K2[i][j];
            const L rI3 = ldt * ldt / 2 * id - ldt * ldt * s2 * K[i][j] + ldt * ldt * (0.5L - c2) * K2[i][j];
            const double got[4] = {E(i, j), I1(i, j), I2(i, j), I3(i, j)};
            const L ref[4] = {rE, rI1, rI2, rI3};
            for (int k = 0; k < 4; ++k)
                if (!near(got[k], ref[k], tol))
                    return describe(k == 0 ? "exp element" : "integral element", got[k], ref[k], double(tol));
        }
    return "";
}

// --- Band solvers, Gauss-Jordan, polynomials, the real DFT --------------------------------------------

// A diagonally dominant band matrix (one sub- and super-diagonal;
// symmetric positive definite for the Cholesky form) at scale s, solved
// through its packed form: form 0 Vector::setSolvePackedBanded, 1
// Vector::setSolveCholeskyPackedBanded, 2 Vector::setSolveYisMX (the full
// matrix).
std::string bandSolveCheck(double s, Rng& rng, int form)
{
    const DvSize n = 2 + rng() % 5;
    // The cap leaves room for the products and sums of an elimination with elements up to four
    // times the scale.
    const double sc = std::fmin(s, DBL_MAX / 64);
    Matrix M(n, n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            M(i, j) = 0.0;
    // The diagonal is at least 3 and its two neighbours are below 1 each in magnitude, so the
    // matrix stays dominant with a margin of 1 and, when symmetric, is positive definite.
    for (DvSize i = 0; i < n; ++i) {
        M(i, i) = uni(rng, 3, 4) * sc;
        if (i + 1 < n) {
            M(i, i + 1) = uni(rng, -1, 1) * sc;
            M(i + 1, i) = form == 1 ? M(i, i + 1) : uni(rng, -1, 1) * sc;
        }
    }
    const std::vector<double> b0 = randomVector(rng, n, 1.0);
    Vector b(n, b0.data()), x(n);
    const std::string e = errorText([&] {
        if (form == 0) {
            // The packed form of a matrix with bandwidth 1: one row per row of M and 2 * 1 + 1 = 3
            // columns.
            Matrix P(n, 3);
            P.setPackedBanded(M, 1);
            x.setSolvePackedBanded(b, P, 1);
        } else if (form == 1) {
            // The Cholesky form takes the whole band too (n x (2 bw + 1)).
            Matrix P(n, 3);
            P.setPackedBanded(M, 1);
            x.setSolveCholeskyPackedBanded(b, P, 1);
        } else if (!x.setSolveYisMX(b, M)) {
            // Documented: no pivot of magnitude 1e-16 or more in a column.
            x.data[0] = std::numeric_limits<double>::quiet_NaN();
        }
    });
    if (!e.empty())
        return "threw " + e;
    // A NaN marks that the solver reported no usable pivot. That is right only where every element
    // is below 1e-16, which 4 sc bounds from above.
    if (form == 2 && std::isnan(x.data[0]))
        return 4 * sc < 1e-16 ? "" : "no pivot found";
    // The factor 8 covers the condition of the band matrix, whose diagonal dominates by a smaller
    // margin than in wellConditioned.
    return solvesWithin(M, b0, [&](DvSize i) { return x.data[i]; }, 8, "x");
}

// p(x) = k (x - r1 s)(x - r2 s)(x - r3 s): polyVal (0) at a point near s,
// polyCauchyBound (1), setPolyGrad (2) and polyRootFalsePosition (3) on a
// bracket of one root.
std::string polynomialCheck(double s, Rng& rng, int form)
{
    // The same cap as for the root finder, so that the constant coefficient of the cubic stays
    // finite.
    const double sr = std::fmin(s, 1e100);
    const L k = std::pow(10.0L, L(uni(rng, -3, 3)));
    // One negative root and two positive ones, the last at least twice the first positive one. All
    // are simple, so Newton steps and brackets are well defined.
    const L r[3] = {L(uni(rng, 0.5, 1)) * sr, -L(uni(rng, 1.5, 3)) * sr, L(uni(rng, 2, 4)) * sr};
    const L exact[4] = {k, -k * (r[0] + r[1] + r[2]), k * (r[0] * r[1] + r[0] * r[2] + r[1] * r[2]), -k * r[0] * r[1] * r[2]};
    double c[4];
    for (int i = 0; i < 4; ++i) {
        if (std::fabs(exact[i]) < 0x1p-960L || std::fabs(exact[i]) > DBL_MAX)
            return ""; // a coefficient out of the range: not the polynomial asked for
        c[i] = static_cast<double>(exact[i]);
    }
    const Vector p(4, c);
    // Horner's rule in long double. env runs the same recursion on magnitudes and so bounds the
    // rounding of a double evaluation at x.
    const auto pl = [&](L x, L& env) {
        L v = 0;
        env = 0;
        for (int i = 0; i < 4; ++i) {
            v = v * x + c[i];
            env = env * std::fabs(x) + std::fabs(L(c[i]));
        }
        return v;
    };
    if (form == 0) {
        // A point near the largest root, where the value is small beside its terms and the
        // cancellation is strongest.
        const double x = static_cast<double>(r[2] * L(uni(rng, 0.5, 1.5)));
        L env = 0;
        const L ref = pl(x, env);
        // Horner's rounding and x's own: the derivative times x.
        L denv = 3 * std::fabs(L(c[0]) * x * x) + 2 * std::fabs(L(c[1]) * x) + std::fabs(L(c[2]));
        // Besides the evaluation's own rounding the bound has the derivative's magnitude times x,
        // which covers a rounding of the argument.
        const L tol = kTol * (env + denv * std::fabs(L(x)));
        const double got = p.polyVal(x);
        return near(got, ref, tol) ? "" : describe("polyVal", got, ref, double(tol));
    }
    if (form == 1) {
        // Every root lies within 1 plus the largest ratio of a coefficient to the leading one. The
        // ratio is taken in long double, as c[i] may be far larger than c[0].
        L m = 0;
        for (int i = 1; i < 4; ++i)
            m = std::fmax(m, std::fabs(L(c[i])) / std::fabs(L(c[0])));
        const L ref = 1 + m;
        const double got = p.polyCauchyBound();
        return near(got, ref, 4 * kEps * ref) ? "" : describe("polyCauchyBound", got, ref, double(4 * kEps * ref));
    }
    if (form == 2) {
        Vector g(3);
        g.setPolyGrad(p);
        // The coefficient of x^(3 - i) is multiplied by its exponent, and the constant drops out,
        // which leaves three. Each is one multiplication, hence the tight bound.
        for (int i = 0; i < 3; ++i) {
            const L ref = L(c[i]) * (3 - i);
            if (!near(g.data[i], ref, 2 * kEps * std::fabs(ref)))
                return describe("derivative coefficient", g.data[i], ref, double(2 * kEps * std::fabs(ref)));
        }
        return "";
    }
    // A bracket of the middle root r0, away from the others.
    double root = 0;
    // The bracket holds r[0] alone. Its upper end is at most 1.4 r[0] + 0.1 r[2]; even with r[0] =
    // 1 and r[2] = 2 that is 1.6, below the next root.
    const double lo = static_cast<double>(r[0] * 0.6L), hi = static_cast<double>(r[0] * 1.4L + 0.1L * r[2]);
    if (!p.polyRootFalsePosition(root, lo, hi))
        return "no root in a bracket of one";
    // The root of the rounded coefficients by Newton steps in long double.
    L x = r[0];
    // Moves from the root of the exact polynomial to that of the rounded coefficients, which is
    // what the kernel can find. Eight steps are plenty from so close a start.
    for (int it = 0; it < 8; ++it) {
        L f = c[0], df = 0;
        for (int i = 1; i < 4; ++i) {
            df = df * x + f;
            f = f * x + c[i];
        }
        x -= f / df;
    }
    // The root is as well conditioned as p's rounding near it over p'.
    L env = 0;
    // Called for its envelope at the root; the value itself is close to 0 there.
    pl(x, env);
    L df = 3 * L(c[0]) * x * x + 2 * L(c[1]) * x + L(c[2]);
    const L tol = kTol * 4 * env / std::fabs(df) + 4 * kEps * std::fabs(x);
    return near(root, x, tol) ? "" : describe("root", root, x, double(tol));
}

// Magnitudes of the DFT bins of x (elements at scale s).
std::string realDftCheck(double s, Rng& rng)
{
    // The number of samples, the period and the number of bins are independent, so there can be
    // more samples than one period and more bins than distinct frequencies.
    const DvSize m = 1 + rng() % 8, n = 1 + rng() % 8, bins = 1 + rng() % 6;
    const std::vector<double> x0 = randomVector(rng, m, std::fmin(s, DBL_MAX / 64));
    Vector out(bins);
    out.setRealDFT(Vector(m, x0.data()), n);
    // The factor is rounded to double on purpose, to match the angle that the kernel computes.
    const double w = -6.283185307179586 / static_cast<double>(n);
    for (DvSize i = 0; i < bins; ++i) {
        L A = 0, B = 0, env = 0;
        for (DvSize k = 0; k < m; ++k) {
            // The angle as the form forms it (k i as an integer, times w).
            const L ang = static_cast<double>(k * i) * w;
            // A and B are the real and the imaginary sum of one bin. The factor 1 + |ang| in the
            // envelope allows for the rounding of the angle, which for late samples and high bins
            // is several turns.
            A += x0[k] * std::cos(ang);
            B += x0[k] * std::sin(ang);
            env += std::fabs(L(x0[k])) * (1 + std::fabs(ang));
        }
        // The magnitude is formed in long double, so squares of sums near 1e307 do not overflow.
        const L ref = std::sqrt(A * A + B * B);
        if (!near(out.data[i], ref, kTol * 2 * env))
            return describe("bin magnitude", out.data[i], ref, double(kTol * 2 * env));
    }
    return "";
}

// --- Comparisons and small helpers of every value class --------------------------------------------------

// fuzzyIsEqual, fuzzyCompareRelative, ulpDiff and ulpCompare on neighbours
// at scale s: equal values compare equal, values d ulps apart give d.
std::string comparisonCheck(double s, Rng& rng)
{
    // The scale is kept below DBL_MAX / 8 so that the steps to neighbours stay finite.
    const double a = elementAt(rng, safe(s));
    const int d = static_cast<int>(rng() % 5);
    // b is d representable numbers further from 0 than a, with d from 0 to 4. The steps go towards
    // the infinity of a's sign, so no sign change occurs.
    double b = a;
    for (int i = 0; i < d; ++i)
        b = std::nextafter(b, a > 0 ? INFINITY : -INFINITY);
    if (davrel::ulpDiff(a, b) != d)
        return "ulpDiff of neighbours " + std::to_string(d) + " apart: " + std::to_string(davrel::ulpDiff(a, b));
    // A limit of exactly d must accept the pair, and one of d - 1 must reject it.
    if (davrel::ulpCompare(a, b, static_cast<DvSize>(d)) != true || (d > 0 && davrel::ulpCompare(a, b, static_cast<DvSize>(d - 1))))
        return "ulpCompare";
    if (davrel::fuzzyIsEqual(a, b) != (d == 0))
        return "fuzzyIsEqual";
    // (Below the normal range neighbours lie further apart than eps
    // relative.)
    const L tol = L(d + 0.5) * kEps;
    // One step between neighbours is at most eps relative in the normal range, so d steps are
    // within (d + 0.5) eps.
    if (std::fabs(a) >= DBL_MIN && !davrel::fuzzyCompareRelative(a, b, static_cast<double>(tol)))
        return "fuzzyCompareRelative";
    // The tolerance is the exact distance, so the comparison has to include equality.
    if (!davrel::fuzzyIsEqual(a, b, std::fabs(b - a)))
        return "fuzzyIsEqual with a tolerance";
    // Value classes: a vector and a quaternion equal to themselves, unequal
    // to a neighbour.
    const double v0[2] = {a, b}, v1[2] = {a, std::nextafter(b, 0.0)};
    if (!(Vector(2, v0) == Vector(2, v0)) || (Vector(2, v0) == Vector(2, v1)))
        return "Vector::operator==";
    return "";
}

// --- Tensor identity and extremes, Matrix statistics --------------------------------------------

std::string tensorMiscCheck(double s, Rng& rng)
{
    const std::vector<DvSize> ext = randomExtents(rng);
    davrel::Tensor t = tensorAt(rng, safe(s), ext);
    // The extremes are followed in long double but are elements of the tensor, so the comparison
    // below can demand equality.
    L lo = t.data()[0], hi = lo;
    for (DvSize i = 0; i < t.elementCount(); ++i) {
        lo = std::fmin(lo, L(t.data()[i]));
        hi = std::fmax(hi, L(t.data()[i]));
    }
    if (t.minVal() != static_cast<double>(lo) || t.maxVal() != static_cast<double>(hi))
        return "minVal or maxVal";
    // A copy has to be equal under the operator and under a tolerance of 0.
    davrel::Tensor u(t);
    if (!(u == t) || !u.isEqual(t, 0.0))
        return "a copy unequal to its source";
    const double x = elementAt(rng, safe(s));
    davrel::Tensor id(ext.size(), ext.data());
    id.setIdentity(x);
    // The product of the extents of the first half of the dimensions, rounded down. For extents
    // {2, 3, 2} it is 2, and for a single dimension the empty product 1.
    DvSize c = 1;
    for (DvSize d = 0; d < ext.size() / 2; ++d)
        c *= ext[d];
    // The diagonal of the c x c matrix read from the tensor: positions
    // k (c + 1) for k^2 below the element count, inside the tensor (the
    // documented reading of shapes that are not square).
    for (DvSize i = 0; i < id.elementCount(); ++i) {
        // Positions on the diagonal are multiples of c + 1. For extents {2, 2} these are 0 and 3.
        // For {3} they are 0 and 2, so a single dimension gets two entries.
        const DvSize k = i / (c + 1);
        const bool diag = i % (c + 1) == 0 && k * k < id.elementCount();
        if (id.data()[i] != (diag ? x : 0.0))
            return "identity element";
    }
    return "";
}

// Matrix statistics at scale s: trace, sumVal, sumSquaredVal, avgVal of a
// block, min, max and largest magnitude.
std::string matrixStatisticsCheck(double s, Rng& rng)
{
    const DvSize m = 1 + rng() % 5, n = 1 + rng() % 5;
    // A thirty-second of the scale leaves room for the sum of up to 25 elements.
    Matrix M(m, n);
    for (DvSize i = 0; i < m; ++i)
        for (DvSize j = 0; j < n; ++j)
            M(i, j) = elementAt(rng, safe(s) / 32);
    // All references are gathered in one pass. The trace has its own envelope, since it sums only
    // the diagonal, which for a matrix that is not square ends at the shorter side.
    L tr = 0, trEnv = 0, sum = 0, env = 0, sq = 0, lo = M(0, 0), hi = M(0, 0), big = 0;
    for (DvSize i = 0; i < m; ++i)
        for (DvSize j = 0; j < n; ++j) {
            const L x = M(i, j);
            if (i == j) {
                tr += x;
                trEnv += std::fabs(x);
            }
            sum += x;
            env += std::fabs(x);
            sq += x * x;
            lo = std::fmin(lo, x);
            hi = std::fmax(hi, x);
            big = std::fmax(big, std::fabs(x));
        }
    if (!near(M.trace(), tr, kTol * trEnv))
        return describe("trace", M.trace(), tr, double(kTol * trEnv));
    if (!near(M.sumVal(0, 0, m, n), sum, kTol * env))
        return describe("sumVal", M.sumVal(0, 0, m, n), sum, double(kTol * env));
    if (!near(M.avgVal(0, 0, m, n), sum / (m * n), kTol * env / (m * n)))
        return describe("avgVal", M.avgVal(0, 0, m, n), sum / (m * n), double(kTol * env / (m * n)));
    // The squares are all positive, so the sum is its own envelope.
    if (!near(M.sumSquaredVal(0, 0, m, n), sq, kTol * sq))
        return describe("sumSquaredVal", M.sumSquaredVal(0, 0, m, n), sq, double(kTol * sq));
    // Extremes are copies of elements and have to match exactly.
    if (M.minVal() != static_cast<double>(lo) || M.maxVal() != static_cast<double>(hi) ||
        M.maxAbsVal() != static_cast<double>(big))
        return "minVal, maxVal or maxAbsVal";
    return "";
}

// --- Euler angles of quaternions away from the gimbal, the other
// rotations of vectors -------------------------------------------------------------------------------

// Quaternion::setEuler then toEuler (0), toEulerYUp after setEulerYUp (1),
// toEulerZXY near its gimbal (2): the rotation rebuilt from the angles.
std::string quaternionEulerCheck(double s, Rng& rng, int form)
{
    // Form 2 approaches the gimbal, while the other two stay away from it and cover the small
    // angles.
    if (form == 2) {
        // this = +-X(e0) (x) Y(e1) (x) Z(e2) with e1 within min(s, 1.5) rad
        // of +-90 degrees (in degrees).
        const L d = std::fmin(L(s), 1.5L) * uni(rng, 0.5, 1);
        const L sign = uni(rng, 0, 1) < 0.5 ? -1 : 1;
        const L e[3] = {uni(rng, -3.1, 3.1), sign * (kPiL / 2 - d), uni(rng, -3.1, 3.1)};
        // The three turns are multiplied in the order X, Y, Z as half-angle quaternions. The
        // kernel receives the rounded product.
        const LQ q = lmul(lmul(LQ{std::cos(e[0] / 2), std::sin(e[0] / 2), 0, 0}, LQ{std::cos(e[1] / 2), 0, std::sin(e[1] / 2), 0}),
                          LQ{std::cos(e[2] / 2), 0, 0, std::sin(e[2] / 2)});
        const Quaternion qq(double(q.w), double(q.x), double(q.y), double(q.z));
        Vector out(3);
        qq.toEulerZXY(out);
        // The kernel answers in degrees, and these are converted with the long double pi.
        const L o[3] = {out.data[0] * kPiL / 180, out.data[1] * kPiL / 180, out.data[2] * kPiL / 180};
        const LQ r = lmul(lmul(LQ{std::cos(o[0] / 2), std::sin(o[0] / 2), 0, 0}, LQ{std::cos(o[1] / 2), 0, std::sin(o[1] / 2), 0}),
                          LQ{std::cos(o[2] / 2), 0, 0, std::sin(o[2] / 2)});
        // A rotation may come back with the opposite sign, so the smaller of the two distances
        // counts.
        const L angle = std::fmin(qdiff(q, r), qdiff(q, LQ{-r.w, -r.x, -r.y, -r.z}));
        // The header's bound in the band; outside it, the first and last
        // angles are conditioned as 1 / cos of the middle one.
        const L tol = d < 1e-7L ? 9e-8L : kTol * 8 * (1 + 1 / std::sin(d));
        return angle <= tol ? "" : describe("|rebuilt - q|", double(angle), 0, double(tol));
    }
    // The angles are of the size of the scale up to 179, 89 and 179 degrees, which keeps the
    // middle one a degree short of the gimbal.
    const double e[3] = {uni(rng, -1, 1) * std::fmin(s, 179.0), uni(rng, -1, 1) * std::fmin(s, 89.0),
                         uni(rng, -1, 1) * std::fmin(s, 179.0)};
    Quaternion q, r;
    Vector out(3);
    if (form == 0) {
        q.setEuler(Vector(3, e));
        q.toEuler(out);
        r.setEuler(out);
    } else {
        q.setEulerYUp(Vector(3, e));
        q.toEulerYUp(out);
        r.setEulerYUp(out);
    }
    const LQ a = lq(q), b = lq(r);
    const L angle = std::fmin(qdiff(a, b), qdiff(a, LQ{-b.w, -b.x, -b.y, -b.z}));
    // At 89 degrees the cosine is about 0.0175, which makes the bound about 6.6e-12; near 0 it is
    // about 2.3e-13.
    const L cm = std::cos(L(std::fmin(std::fabs(e[1]), 89.0)) * kPiL / 180);
    const L tol = kTol * 8 * (1 + 1 / cm);
    return angle <= tol ? "" : describe("|rebuilt - q|", double(angle), 0, double(tol));
}

// setRotateVecByInvQuat, setRotateVecByQuatAddVec, Quaternion::rotate,
// setSelfCrossVec and setVecCrossSelf with v at scale s.
std::string vectorRotationCheck(double s, Rng& rng, int form)
{
    // v and the added vector a are at the scale, u is of size 1 for the cross products.
    const std::vector<double> v0 = randomVector(rng, 3, safe(s)), a0 = randomVector(rng, 3, safe(s)),
                              u0 = randomVector(rng, 3, 1.0);
    const Quaternion q = randomUnit(rng);
    const LQ Q = lq(q);
    const Vector v(3, v0.data()), a(3, a0.data());
    Vector out(3);
    LQ ref;
    L env = 0;
    // A rotated component mixes all three of v's with products of two quaternion components, and 4
    // |v| summed over the elements covers these terms.
    for (double x : v0)
        env += 4 * std::fabs(x);
    if (form == 0) {
        out.setRotateVecByInvQuat(v, q);
        // The inverse rotation conjugates on the other side: Q* v Q.
        ref = lmul(lmul(lconj(Q), LQ{0, v0[0], v0[1], v0[2]}), Q);
    } else if (form == 1) {
        out.setRotateVecByQuatAddVec(v, q, a);
        ref = lmul(lmul(Q, LQ{0, v0[0], v0[1], v0[2]}), lconj(Q));
        ref.x += a0[0];
        ref.y += a0[1];
        ref.z += a0[2];
        for (double x : a0)
            env += std::fabs(x);
    } else if (form == 2) {
        out = q.rotate(v);
        ref = lmul(lmul(Q, LQ{0, v0[0], v0[1], v0[2]}), lconj(Q));
    } else {
        // this x u (3) and u x this (4), u of about 1.
        const Vector u(3, u0.data());
        out = v;
        if (form == 3)
            out.setSelfCrossVec(u);
        else
            out.setVecCrossSelf(u);
        // The kernels write over the vector they read, so out starts as v. Swapping the factors of
        // a cross product changes its sign, so one formula serves both.
        const L sg = form == 3 ? 1 : -1;
        ref = LQ{0, sg * (L(v0[1]) * u0[2] - L(v0[2]) * u0[1]), sg * (L(v0[2]) * u0[0] - L(v0[0]) * u0[2]),
                 sg * (L(v0[0]) * u0[1] - L(v0[1]) * u0[0])};
    }
    const L r[3] = {ref.x, ref.y, ref.z};
    for (int i = 0; i < 3; ++i)
        if (!near(out.data[i], r[i], kTol * env))
            return describe("element", out.data[i], r[i], double(kTol * env));
    return "";
}

// --- Diagonal, triangular and structural kernels (element machinery) --------------------------------------

std::vector<Row> moreMatrixElementRows()
{
    using C = const ElemCase&;
    // The diagonal element i of an operand. It is captured by the references below, which use only
    // the diagonal of an operand that is in fact full.
    const auto d = [](C c, int o, DvSize i) { return el(c, o, i, i); };
    return {
        matrixElementRow("Matrix::setIdentity", 1, [](Matrix& o, C c) { o.setIdentity(c.k[0]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({i == j ? L(c.k[0]) : 0}, e); }, true),
        matrixElementRow("Matrix::setDiag(v)", 1,
                         [](Matrix& o, C c) {
                             // The first column serves as the vector, and the output is square
                             // with that many rows.
                             const Vector v = columnOf(c, 0);
                             o.setDiag(v);
                         },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({i == j ? el(c, 0, i, 0) : 0}, e); }, true),
        matrixElementRow("Matrix::setDiag(M)", 1, [](Matrix& o, C c) { o.setDiag(c.in[0]); },
                         [d](C c, DvSize i, DvSize j, L& e) { return sumOf({i == j ? d(c, 0, i) : 0}, e); }, true),
        matrixElementRow("Matrix::setDiagSquared(v)", 1,
                         [](Matrix& o, C c) {
                             const Vector v = columnOf(c, 0);
                             o.setDiagSquared(v);
                         },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({i == j ? el(c, 0, i, 0) * el(c, 0, i, 0) : 0}, e); },
                         true),
        matrixElementRow("Matrix::setSelfAddDiag", 2,
                         [](Matrix& o, C c) {
                             o = c.in[0];
                             o.setSelfAddDiag(c.in[1]);
                         },
                         [d](C c, DvSize i, DvSize j, L& e) {
                             // Off the diagonal the second term is 0, so there the element must
                             // come through with the tolerance of its own size only.
                             return sumOf({el(c, 0, i, j), i == j ? d(c, 1, i) : 0}, e);
                         },
                         true),
        matrixElementRow("Matrix::setDiagMatAddMatDiagonal", 2,
                         [](Matrix& o, C c) { o.setDiagMatAddMatDiagonal(c.in[0], c.in[1]); },
                         [d](C c, DvSize i, DvSize j, L& e) { return i == j ? sumOf({d(c, 0, i), d(c, 1, i)}, e) : sumOf({7}, e); },
                         true),
        matrixElementRow("Matrix::setDiagMatAddDiagVec", 2,
                         [](Matrix& o, C c) {
                             // The kernel writes the diagonal alone. Off it the output keeps the
                             // preset 7, which the reference expects, so a stray write is noticed.
                             const Vector v = columnOf(c, 1);
                             o.setDiagMatAddDiagVec(c.in[0], v);
                         },
                         [d](C c, DvSize i, DvSize j, L& e) {
                             return i == j ? sumOf({d(c, 0, i), el(c, 1, i, 0)}, e) : sumOf({7}, e);
                         },
                         true),
        matrixElementRow("Matrix::setSqrtDiagonal", 1, [](Matrix& o, C c) { o.setSqrtDiagonal(c.in[0]); },
                         [d](C c, DvSize i, DvSize j, L& e) { return sumOf({i == j ? std::sqrt(d(c, 0, i)) : 0}, e); }, true,
                         true),
        matrixElementRow("Matrix::setMatEMulMatDiagonal", 2, [](Matrix& o, C c) { o.setMatEMulMatDiagonal(c.in[0], c.in[1]); },
                         [d](C c, DvSize i, DvSize j, L& e) { return sumOf({i == j ? d(c, 0, i) * d(c, 1, i) : 0}, e); }, true),
        matrixElementRow("Matrix::setSelfAddDiagMulDiag", 2,
                         [](Matrix& o, C c) {
                             // The output and the first factor start with the same values but are
                             // separate objects, so the update does not feed back into the
                             // product.
                             o = c.in[0];
                             o.setSelfAddDiagMulDiag(c.in[0], c.in[1]);
                         },
                         [d](C c, DvSize i, DvSize j, L& e) {
                             return sumOf({el(c, 0, i, j), i == j ? d(c, 0, i) * d(c, 1, i) : 0}, e);
                         },
                         true),
        matrixElementRow("Matrix::setMatMulDiag(M, D)", 2, [](Matrix& o, C c) { o.setMatMulDiag(c.in[0], c.in[1]); },
                         [d](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j) * d(c, 1, j)}, e); }, true),
        matrixElementRow("Matrix::setMatMulMatDiagonal", 2, [](Matrix& o, C c) { o.setMatMulMatDiagonal(c.in[0], c.in[1]); },
                         [d](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j) * d(c, 1, j)}, e); }, true),
        matrixElementRow("Matrix::setSelfMulMatDiagonal", 2,
                         [](Matrix& o, C c) {
                             o = c.in[0];
                             o.setSelfMulMatDiagonal(c.in[1]);
                         },
                         [d](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j) * d(c, 1, j)}, e); }, true),
        matrixElementRow("Matrix::setSelfAddMatMulDiag", 3,
                         [](Matrix& o, C c) {
                             // The first operand is the sum's start, the second the full factor,
                             // and the third gives only its diagonal.
                             o = c.in[0];
                             o.setSelfAddMatMulDiag(c.in[1], c.in[2]);
                         },
                         [d](C c, DvSize i, DvSize j, L& e) {
                             return sumOf({el(c, 0, i, j), el(c, 1, i, j) * d(c, 2, j)}, e);
                         },
                         true),
        matrixElementRow("Matrix::setDiagMulMat(D, M)", 2, [](Matrix& o, C c) { o.setDiagMulMat(c.in[1], c.in[0]); },
                         [d](C c, DvSize i, DvSize j, L& e) { return sumOf({d(c, 1, i) * el(c, 0, i, j)}, e); }, true),
        matrixElementRow("Matrix::setSelfAddDiagMulMat", 3,
                         [](Matrix& o, C c) {
                             // The diagonal factor comes first in the call, so the operands are
                             // passed in the order 2, 1.
                             o = c.in[0];
                             o.setSelfAddDiagMulMat(c.in[2], c.in[1]);
                         },
                         [d](C c, DvSize i, DvSize j, L& e) {
                             return sumOf({el(c, 0, i, j), d(c, 2, i) * el(c, 1, i, j)}, e);
                         },
                         true),
        matrixElementRow("Matrix::setTriU, setTriL", 1,
                         [](Matrix& o, C c) {
                             // The upper part includes the diagonal and the lower part starts one
                             // below it, so each element is in exactly one of them and their sum
                             // must give the matrix back. An offset wrong by one would double or
                             // lose a diagonal.
                             Matrix u(c.rows, c.cols), l(c.rows, c.cols);
                             u.setTriU(c.in[0], 0);
                             l.setTriL(c.in[0], -1);
                             o.setMatAddMat(u, l);
                         },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, j)}, e); }, true),
        matrixElementRow("Matrix::setTriLMulDiag", 2, [](Matrix& o, C c) { o.setTriLMulDiag(c.in[0], c.in[1]); },
                         [d](C c, DvSize i, DvSize j, L& e) { return sumOf({j <= i ? el(c, 0, i, j) * d(c, 1, j) : 0}, e); },
                         true),
        matrixElementRow("Matrix::setSelfAddTriLMulDiag", 3,
                         [](Matrix& o, C c) {
                             o = c.in[0];
                             o.setSelfAddTriLMulDiag(c.in[1], c.in[2]);
                         },
                         [d](C c, DvSize i, DvSize j, L& e) {
                             return sumOf({el(c, 0, i, j), j <= i ? el(c, 1, i, j) * d(c, 2, j) : 0}, e);
                         },
                         true),
        matrixElementRow("Matrix::setTransposeOfTriU", 1, [](Matrix& o, C c) { o.setTransposeOfTriU(c.in[0]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({j <= i ? el(c, 0, j, i) : 0}, e); }, true),
        matrixElementRow("Matrix::setSymmetricTriL", 1, [](Matrix& o, C c) { o.setSymmetricTriL(c.in[0]); },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({j <= i ? el(c, 0, i, j) : el(c, 0, j, i)}, e); },
                         true),
        matrixElementRow("Matrix::setVecMulVec", 2,
                         [](Matrix& o, C c) {
                             // An outer product of a column and a row, which gives an output of
                             // the operand's own shape.
                             o.setVecMulVec(columnOf(c, 0), rowOf(c, 1));
                         },
                         [](C c, DvSize i, DvSize j, L& e) { return sumOf({el(c, 0, i, 0) * el(c, 1, 0, j)}, e); }),
        matrixElementRow("Matrix::setScaMulMatAddScaMulVec", 2,
                         [](Matrix& o, C c) {
                             // The vector is added to every column, so the reference ignores the
                             // column index for the second term.
                             const Vector v = columnOf(c, 1);
                             o.setScaMulMatAddScaMulVec(c.k[0], c.in[0], c.k[1], v, 1);
                         },
                         [](C c, DvSize i, DvSize j, L& e) {
                             return sumOf({c.k[0] * el(c, 0, i, j), c.k[1] * el(c, 1, i, 0)}, e);
                         }),
        matrixElementRow("Matrix::setMcrossVec, setMcrossNegVec", 1,
                         [](Matrix& o, C c) {
                             // A cross product matrix needs three elements. With fewer rows the
                             // output keeps its 7s.
                             if (c.rows < 3)
                                 return;
                             const Vector v = columnOf(c, 0, 3);
                             Matrix a(3, 3), b(3, 3);
                             a.setMcrossVec(v);
                             b.setMcrossNegVec(v);
                             // The two kernels give [v]x and its negative. Their difference 2 [v]x
                             // is wrong if either has a wrong sign or element.
                             for (DvSize i = 0; i < 3; ++i)
                                 for (DvSize j = 0; j < 3; ++j)
                                     o(i, j) = a(i, j) - b(i, j); // 2 [v]x
                         },
                         [](C c, DvSize i, DvSize j, L& e) -> L {
                             if (c.rows < 3 || i >= 3 || j >= 3)
                                 return sumOf({7}, e);
                             const L v[3] = {el(c, 0, 0, 0), el(c, 0, 1, 0), el(c, 0, 2, 0)};
                             // The skew-symmetric matrix with m w = v x w. Its diagonal is 0, and
                             // there the tolerance is 0 as well.
                             const L m[3][3] = {{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}};
                             return sumOf({2 * m[i][j]}, e);
                         },
                         true),
    };
}

// Quaternion maps as matrices: setLeftQuat / setRightQuat and leftMat /
// rightMat times p, the three product Jacobians times p, against the
// products in long double (q at scale s, p of about 1).
std::string quaternionMatrixCheck(double s, Rng& rng, int form)
{
    // Dividing by 4 leaves room for sums of four products with p and for the second product with
    // r.
    const std::vector<double> q0 = randomVector(rng, 4, safe(s) / 4), p0 = randomVector(rng, 4, 1.0),
                              r0 = randomVector(rng, 4, 1.0);
    const Quaternion q(q0[0], q0[1], q0[2], q0[3]), r(r0[0], r0[1], r0[2], r0[3]);
    const LQ Q = lq(q), P{p0[0], p0[1], p0[2], p0[3]}, R = lq(r);
    // Each form yields a 4 x 4 matrix M, and ref is the product that M p must equal. Testing M on
    // one random p is enough because the product is linear in p.
    Matrix M(4, 4);
    LQ ref;
    if (form == 0) {
        M.setLeftQuat(q);
        ref = lmul(Q, P);
    } else if (form == 1) {
        M.setRightQuat(q);
        ref = lmul(P, Q);
    } else if (form == 2 || form == 3) {
        const davrel::MatrixF<4, 4> F = form == 2 ? q.leftMat() : q.rightMat();
        for (DvSize i = 0; i < 4; ++i)
            for (DvSize j = 0; j < 4; ++j)
                M(i, j) = F(i, j);
        ref = form == 2 ? lmul(Q, P) : lmul(P, Q);
    } else if (form == 4) {
        // The variable is the left factor here, so its Jacobian is the matrix of multiplying by q
        // from the right. In the next form the roles are swapped.
        M = Quaternion::selfMulQuat_Jacobian(q); // d(s q)/ds: s = p
        ref = lmul(P, Q);
    } else if (form == 5) {
        M = Quaternion::quatMulSelf_Jacobian(q); // d(q s)/ds
        ref = lmul(Q, P);
    } else {
        M = Quaternion::quatMulSelfMulQuat_Jacobian(q, r); // d(q s r)/ds
        ref = lmul(lmul(Q, P), R);
    }
    const L pv[4] = {P.w, P.x, P.y, P.z}, rv[4] = {ref.w, ref.x, ref.y, ref.z};
    L env = 0;
    for (double x : q0)
        env += std::fabs(x);
    // The third factor of form 6 adds up to four more products per component.
    env *= form == 6 ? 16 : 4;
    for (int i = 0; i < 4; ++i) {
        L v = 0;
        for (int j = 0; j < 4; ++j)
            v += L(M(i, j)) * pv[j];
        if (!near(static_cast<double>(v), rv[i], kTol * env))
            return describe("(M p)(i)", static_cast<double>(v), rv[i], double(kTol * env));
    }
    return "";
}

// rotate_Jacobian: rotate(v) is quadratic in q, so central differences of
// step 1 in long double are exact: J e_j = (f(q + e_j) - f(q - e_j)) / 2.
std::string rotateJacobianCheck(double s, Rng& rng)
{
    // The division by 16 leaves room for products with components of q that are moved by 1.
    const std::vector<double> v0 = randomVector(rng, 3, safe(s) / 16);
    const Quaternion q = randomUnit(rng);
    const davrel::MatrixF<3, 4> J = q.rotate_Jacobian(Vector(3, v0.data()));
    // The rotation without normalising, as the function of four free components whose derivative
    // is tested.
    const auto f = [&](const LQ& a, L out[3]) {
        const LQ r = lmul(lmul(a, LQ{0, v0[0], v0[1], v0[2]}), lconj(a));
        out[0] = r.x;
        out[1] = r.y;
        out[2] = r.z;
    };
    L env = 0;
    for (double x : v0)
        env += 8 * std::fabs(x);
    for (int j = 0; j < 4; ++j) {
        LQ a = lq(q), b = lq(q);
        // Pointers to the four components let the loop move one of them by its index.
        L* pa[4] = {&a.w, &a.x, &a.y, &a.z};
        L* pb[4] = {&b.w, &b.x, &b.y, &b.z};
        *pa[j] += 1;
        *pb[j] -= 1;
        L fa[3], fb[3];
        f(a, fa);
        f(b, fb);
        for (int i = 0; i < 3; ++i) {
            const L ref = (fa[i] - fb[i]) / 2;
            if (!near(J(i, j), ref, kTol * env))
                return describe("d rotate / d q", J(i, j), ref, double(kTol * env));
        }
    }
    return "";
}

// setPolar with its Jacobian and second derivatives, against the analytic
// derivatives of (cos t, sin t cos p cos u, sin t sin p cos u, sin t sin u).
std::string polarDerivativesCheck(double s, Rng& rng)
{
    // The first angle is at the scale up to 3 and passes through the pole at 0, where the Jacobian
    // loses rank but stays finite.
    const double p[3] = {uni(rng, -1, 1) * std::fmin(s, 3.0), uni(rng, -3, 3), uni(rng, -1.5, 1.5)};
    Quaternion q;
    Matrix J(4, 3);
    // The second derivatives are indexed by component and then by the two angles.
    const DvSize ext[3] = {4, 3, 3};
    davrel::Tensor H(3, ext);
    q.setPolar(Vector(3, p), J, H);
    // Each component is a product of one factor per angle: f(angle, k) the
    // k-th derivative of cos (c) or sin (s) or 1.
    const auto fac = [](char kind, L a, int k) -> L {
        if (kind == '1')
            return k == 0 ? 1 : 0;
        const int shift = kind == 'c' ? 1 : 0; // cos = sin shifted by a quarter
        switch ((k + shift) % 4) {
        case 0: return std::sin(a);
        case 1: return std::cos(a);
        case 2: return -std::sin(a);
        default: return -std::cos(a);
        }
    };
    // One string per component, one letter per angle: "ssc" is sin t sin p cos u, and '1' marks an
    // angle that does not occur.
    const char* kinds[4] = {"c11", "scc", "ssc", "s1s"};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 3; ++i) {
            // The order of differentiation for each angle. Raising one entry gives a first
            // derivative and raising a second a second derivative; the same angle twice gives
            // order 2.
            int k[3] = {0, 0, 0};
            ++k[i];
            const L dj = fac(kinds[c][0], p[0], k[0]) * fac(kinds[c][1], p[1], k[1]) * fac(kinds[c][2], p[2], k[2]);
            if (!near(J(c, i), dj, kTol * 4))
                return describe("Jacobian element", J(c, i), dj, kTol * 4);
            for (int j = 0; j < 3; ++j) {
                int kk[3] = {k[0], k[1], k[2]};
                ++kk[j];
                const L h = fac(kinds[c][0], p[0], kk[0]) * fac(kinds[c][1], p[1], kk[1]) * fac(kinds[c][2], p[2], kk[2]);
                // Row-major position in the 4 x 3 x 3 tensor: nine values per component and three
                // per first angle.
                const double got = H.data()[c * 9 + i * 3 + j];
                if (!near(got, h, kTol * 4))
                    return describe("second derivative", got, h, kTol * 4);
            }
        }
    return "";
}

// toEulerWithError: the angles rebuild this (x) qe, qe = (1, -e / 2)
// normalised, for errors of size s; each within 180 degrees of toEuler's.
std::string eulerWithErrorCheck(double s, Rng& rng)
{
    // The middle angle stays within 80 degrees, clear of the gimbal, and the error is cut at 0.3
    // rad.
    const double e0[3] = {uni(rng, -179, 179), uni(rng, -80, 80), uni(rng, -179, 179)};
    Quaternion q;
    q.setEuler(Vector(3, e0));
    const std::vector<double> err = randomVector(rng, 3, std::fmin(s, 0.3));
    Vector out(3), plain(3);
    q.toEulerWithError(Vector(3, err.data()), out);
    q.toEuler(plain);
    // The error enters as minus half its value in the vector part with scalar part 1, followed by
    // normalising. For small errors this is the quaternion of the opposite rotation vector.
    const L d[3] = {-0.5L * err[0], -0.5L * err[1], -0.5L * err[2]};
    const L n = std::sqrt(1 + d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const LQ target = lmul(lq(q), LQ{1 / n, d[0] / n, d[1] / n, d[2] / n});
    Quaternion r;
    r.setEuler(out);
    // The rebuilt rotation may have either sign.
    const L dist = std::fmin(qdiff(lq(r), target), qdiff(lq(r), LQ{-target.w, -target.x, -target.y, -target.z}));
    const L tol = kTol * 8 * (1 + 1 / std::cos(L(std::fmin(std::fabs(out.data[1]), 89.9)) * kPiL / 180));
    if (!(dist <= tol))
        return describe("|rebuilt - q qe|", static_cast<double>(dist), 0, double(tol));
    // An angle near 180 may cross to -180 when perturbed. The kernel has to return it on the same
    // side as the unperturbed one, so that differences of the angles remain meaningful.
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(out.data[i] - plain.data[i]) <= 180))
            return describe("angle away from the unperturbed one", out.data[i], plain.data[i], 180);
    return "";
}

// toEulerUncertainty: the unscented transform as the library defines it,
// on the sigma points' absolute Euler angles (toEulerWithError), evaluated
// again in long double from the same angles. Those angles are rounded to
// about eps times 180 degrees, which the standard deviations inherit: for
// spreads far below a degree the result is only as good as that (its
// condition is max |E| / sigma), and its zero below about 1e-16 rad is
// that rounding. The row holds it to 64 eps times max |E|.
std::string eulerUncertaintyCheck(double s, Rng& rng)
{
    const double e0[3] = {uni(rng, -179, 179), uni(rng, -80, 80), uni(rng, -179, 179)};
    Quaternion q;
    q.setEuler(Vector(3, e0));
    double sig[3];
    for (double& v : sig)
        v = std::fmin(s, 0.1) * uni(rng, 0.5, 1);
    Vector out(3);
    q.toEulerUncertainty(Vector(3, sig), out);
    // The spread squared is 6 and the side weight is 1/12, so for a linear function the six side
    // points give 2 * 6 / 12 = 1 times the variance, as they should. The same decimal values are
    // used as plain doubles.
    const double spread = 2.449489742783178, side = 0.08333333333333333;
    double E[7][3];
    // Point 0 is the centre, 1 to 3 move one axis up and 4 to 6 move it down.
    for (int k = 0; k < 7; ++k) {
        double point[3] = {0, 0, 0};
        if (k >= 1 && k <= 3)
            point[k - 1] = spread * sig[k - 1];
        else if (k >= 4)
            point[k - 4] = -spread * sig[k - 4];
        Vector e(3);
        q.toEulerWithError(Vector(3, point), e);
        for (int i = 0; i < 3; ++i)
            E[k][i] = e.data[i];
    }
    for (int i = 0; i < 3; ++i) {
        // The weights of the mean are 1/2 for the centre and 1/12 for each of the six others,
        // which adds to 1.
        L mean = 0.5L * E[0][i], largest = std::fabs(E[0][i]);
        for (int k = 1; k < 7; ++k) {
            mean += L(side) * E[k][i];
            largest = std::fmax(largest, L(std::fabs(E[k][i])));
        }
        // The centre has a different weight for the spread than for the mean, as it corrects for
        // the curvature of the mapping.
        L variance = 2.5L * (E[0][i] - mean) * (E[0][i] - mean);
        for (int k = 1; k < 7; ++k)
            variance += L(side) * (E[k][i] - mean) * (E[k][i] - mean);
        const L ref = std::sqrt(variance);
        const double tol = double(kTol * largest);
        if (!(std::fabs(out.data[i] - ref) <= tol))
            return describe("standard deviation", out.data[i], ref, tol);
    }
    return "";
}

// --- Householder kernels, plane rotation kernels, fast Givens -----------------------------------------

// extractHouseholderVec and the reflection kernels on a column at scale s:
// H x = -+|x| e_0 and H applied to a second column keeps its length and its
// dot product with x (H orthogonal). form 0 setHouseholderReflectionFast,
// 1 setHouseholderReflection, 2 setHouseholderReflectionTriSkip (no band).
std::string householderCheck(double s, Rng& rng, int form)
{
    // Two columns: the first defines the reflection and the second is carried along.
    const DvSize m = 2 + rng() % 5;
    Matrix A(m, 2), V(m, 1);
    for (DvSize i = 0; i < m; ++i) {
        A(i, 0) = elementAt(rng, std::fmin(s, DBL_MAX / 64));
        A(i, 1) = elementAt(rng, std::fmin(s, DBL_MAX / 64));
    }
    // The lengths and the dot product before the reflection, in long double. An orthogonal map
    // must preserve all three.
    L xx = 0, yy = 0, xy = 0;
    for (DvSize i = 0; i < m; ++i) {
        xx += L(A(i, 0)) * A(i, 0);
        yy += L(A(i, 1)) * A(i, 1);
        xy += L(A(i, 0)) * A(i, 1);
    }
    // A column gets no reflection when what lies below its diagonal is zero
    // or, scaled with the column to about 1, has a sum of squares of at most
    // 3.1622776601683795e-154 (negligible against the diagonal).
    const L below = xx - L(A(0, 0)) * A(0, 0);
    // The largest magnitude in the column, needed to express the kernel's threshold on the column
    // scaled to about 1.
    L big = 0;
    for (DvSize i = 0; i < m; ++i)
        big = std::fmax(big, std::fabs(L(A(i, 0))));
    Vector tau(1), w(2);
    Matrix H(A);
    const std::string e = errorText([&] {
        // The vector and its factor have to be extracted from A before the reflection can be
        // applied to the copy H.
        A.extractHouseholderVec(V, tau, 0);
        if (form == 0)
            H.setHouseholderReflectionFast(V, tau, 0, true, w);
        else if (form == 1)
            H.setHouseholderReflection(V, tau, 0, true);
        else
            H.setHouseholderReflectionTriSkip(V, tau, 0, true, m, w);
    });
    if (!e.empty())
        return "threw " + e;
    // With nothing below the diagonal the column is already in its final form, and a factor of 0
    // makes the reflection the identity.
    if (below == 0)
        return tau.data[0] == 0.0 ? "" : "a reflection of a column without elements below the diagonal";
    if (below <= 4e-154L * big * big)
        return ""; // at the threshold either way
    // After the reflection the whole length of the column stands in its first element, with a sign
    // that is left to the kernel.
    const L nx = std::sqrt(xx), tol = kTol * m * std::sqrt(xx + yy);
    if (!near(std::fabs(H(0, 0)), nx, tol))
        return describe("|H x|", std::fabs(H(0, 0)), nx, double(tol));
    for (DvSize i = 1; i < m; ++i)
        if (!near(H(i, 0), 0, tol))
            return describe("H x below the diagonal", H(i, 0), 0, double(tol));
    // A map that zeroes the first column but is not orthogonal would change the second column's
    // length or its angle to the first.
    L hy = 0, hxy = 0;
    for (DvSize i = 0; i < m; ++i) {
        hy += L(H(i, 1)) * H(i, 1);
        hxy += L(H(i, 0)) * H(i, 1);
    }
    if (!near(static_cast<double>(std::sqrt(hy)), std::sqrt(yy), tol))
        return describe("|H y|", static_cast<double>(std::sqrt(hy)), std::sqrt(yy), double(tol));
    if (!near(static_cast<double>(hxy), xy, tol * nx * 2))
        return describe("(H x) . (H y)", static_cast<double>(hxy), xy, double(tol * nx * 2));
    return "";
}

// setGivensRotationRows / Cols with (c, s) of a random angle on rows /
// columns at scale s.
std::string givensRotationCheck(double s, Rng& rng, bool cols)
{
    const DvSize m = 2 + rng() % 4;
    Matrix A(m, m);
    for (DvSize i = 0; i < m; ++i)
        for (DvSize j = 0; j < m; ++j)
            A(i, j) = elementAt(rng, safe(s));
    const double a = uni(rng, -3, 3), c = std::cos(a), sn = std::sin(a);
    // The second index is i plus 1 to m - 1, modulo m, so it differs from i in every case.
    const DvSize i = rng() % m, k = (i + 1 + rng() % (m - 1)) % m;
    Matrix R(A);
    if (cols)
        R.setGivensRotationCols(c, sn, i, k);
    else
        R.setGivensRotationRows(c, sn, i, k);
    // Rows and columns share the formula; only the index order changes. The first line becomes c x
    // - s y and the second s x + c y, from the old values of both.
    for (DvSize t = 0; t < m; ++t) {
        const L x = cols ? A(t, i) : A(i, t), y = cols ? A(t, k) : A(k, t);
        const L rx = c * x - sn * y, ry = sn * x + c * y, env = std::fabs(x) + std::fabs(y);
        const double gx = cols ? R(t, i) : R(i, t), gy = cols ? R(t, k) : R(k, t);
        if (!near(gx, rx, kTol * env) || !near(gy, ry, kTol * env))
            return describe("rotated element", gx, rx, double(kTol * env));
    }
    return "";
}

// fastGivens: M (x1, x2) has a zero second component (type 1: M = [beta 1;
// 1 alpha], type 2: [1 beta; alpha 1]).
std::string fastGivensCheck(double s, Rng& rng)
{
    // The two components differ by up to five decades, and the weights d1 and d2 lie between 0.5
    // and 2, so both types of transformation occur.
    const double x1 = elementAt(rng, safe(s)), x2 = elementAt(rng, std::fmin(safe(s) * std::pow(10.0, uni(rng, -5, 5)), DBL_MAX / 8));
    double d1 = uni(rng, 0.5, 2), d2 = uni(rng, 0.5, 2), alpha = 0, beta = 0;
    DvSize type = 0;
    davrel::fastGivens(alpha, beta, type, x1, x2, d1, d2);
    // Only the row of M that has to cancel is evaluated; which expression it is depends on the
    // type.
    const L second = type == 1 ? L(x1) + L(alpha) * x2 : L(alpha) * x1 + L(x2);
    const L tol = kTol * (std::fabs(L(x1)) + std::fabs(L(x2)));
    // Tested after the arithmetic, which is harmless for an unknown type, but before its result is
    // used.
    if (type != 1 && type != 2)
        return "type neither 1 nor 2";
    return near(static_cast<double>(second), 0, tol) ? "" : describe("(M x)(1)", static_cast<double>(second), 0, double(tol));
}

// --- Inverses of other shapes, permutations -----------------------------------------------------------------

// setInverseOf (n = 4, 5: the LU inversion), setInverseDiagonal and
// setInverseOfWithLRIdentity (a symmetric M with an identity block).
std::string otherInverseCheck(double s, Rng& rng, int form)
{
    // Sizes 4 and 5 for the LU inversion, 2 to 5 for the others.
    const DvSize n = form == 0 ? 4 + rng() % 2 : 2 + rng() % 4;
    Matrix A = wellConditioned(rng, n, s);
    DvSize k = 0;
    if (form == 1)
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < n; ++j)
                if (i != j)
                    A(i, j) = 0.0;
    if (form == 2) {
        // Symmetric, the lower-right k x k block the identity, the others at
        // scale s; the Schur complement stays well conditioned.
        k = 1 + rng() % (n - 1);
        // The upper triangle is mirrored down, which makes the matrix symmetric before the blocks
        // are replaced.
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < i; ++j)
                A(i, j) = A(j, i);
        for (DvSize i = n - k; i < n; ++i)
            for (DvSize j = n - k; j < n; ++j)
                A(i, j) = i == j ? 1.0 : 0.0;
        // The off-diagonal blocks at a scale whose products with each
        // other stay below A's: sqrt of it, at most 1e-1 of it.
        const double off = std::fmin(std::sqrt(std::fmin(s, 1e300)), 0.1 * std::fmin(s, 1e300));
        // At s = 1e4 the square root, 100, is the smaller bound, and at s = 1 it is 0.1 s. The
        // square of the off-diagonal block therefore stays small beside the leading block.
        for (DvSize i = 0; i < n - k; ++i)
            for (DvSize j = n - k; j < n; ++j)
                A(i, j) = A(j, i) = uni(rng, -1, 1) * off / n;
    }
    Matrix out(n, n);
    const std::string e = errorText([&] {
        if (form == 0)
            out.setInverseOf(A);
        else if (form == 1)
            out.setInverseDiagonal(A);
        else
            out.setInverseOfWithLRIdentity(A, k);
    });
    if (!e.empty()) {
        // The checked inverse of the Schur complement refuses a determinant
        // below 1e-16 (documented).
        L det = 1;
        for (DvSize i = 0; i < n - k; ++i)
            det *= std::fabs(L(A(i, i)));
        return form == 2 && isRefusal(e) && det < 1e-14L ? "" : "threw " + e;
    }
    // setInverseDiagonal does not touch the off-diagonal elements.
    return inverseWithin(A, out, L(4 * n), form == 1);
}

// --- More products of vectors with matrices ------------------------------------------------------------

// form 0 setTriLMulVec, 1 setScaMulMatMulVecAddVec, 2 setMatMulVecAddVecMulSca,
// 3 setSelfAddScaMulMatMulVec, 4 setDiagMatMulMat, 5 setDiagMatMulTransMat,
// 6 Matrix::setMatMulVec, 7 Matrix::setVecMulMat, 8
// Matrix::setKronHorVecMulIdMulMat, 9 Matrix::setKronIdMulMatMulMat.
std::string vectorMatrixCheck(double s, Rng& rng, int form)
{
    // One size n for the square forms. The two Kronecker forms draw sizes of their own further
    // down.
    const DvSize n = 1 + rng() % 5;
    const double sa = std::fmin(s, DBL_MAX / 64);
    Matrix M(n, n), N(n, n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j) {
            M(i, j) = elementAt(rng, sa);
            N(i, j) = uni(rng, -1, 1);
        }
    std::vector<double> v0(n), w0(n);
    for (DvSize i = 0; i < n; ++i) {
        v0[i] = uni(rng, -1, 1);
        w0[i] = elementAt(rng, sa);
    }
    const Vector v(n, v0.data()), w(n, w0.data());
    const double k = uni(rng, -2, 2);
    std::vector<L> ref(n), env(n);
    std::vector<double> got(n);
    // A row of M, or a column when transposed, times v. With lower set the elements above the
    // diagonal are left out although M holds values there, so the triangular kernel must not read
    // them.
    const auto dotRow = [&](const Matrix& A, DvSize i, bool lower, bool transposed) {
        L sum = 0, e = 0;
        for (DvSize j = 0; j < n; ++j) {
            if (lower && j > i)
                continue;
            const L t = L(transposed ? A(j, i) : A(i, j)) * v0[j];
            sum += t;
            e += std::fabs(t);
        }
        return std::make_pair(sum, e);
    };
    if (form <= 3) {
        Vector out(n);
        // Form 3 adds to its target, so this starts as w.
        if (form == 3)
            out = w;
        if (form == 0)
            out.setTriLMulVec(M, v);
        else if (form == 1)
            out.setScaMulMatMulVecAddVec(k, M, v, w);
        else if (form == 2)
            out.setMatMulVecAddVecMulSca(M, v, w, k);
        else
            out.setSelfAddScaMulMatMulVec(k, M, v);
        for (DvSize i = 0; i < n; ++i) {
            const auto d = dotRow(M, i, form == 0, false);
            if (form == 0) {
                ref[i] = d.first;
                env[i] = d.second;
            } else if (form == 1 || form == 3) {
                // Forms 1 and 3 give the same value, k M v + w, once into a new vector and once in
                // place.
                ref[i] = k * d.first + w0[i];
                env[i] = std::fabs(k) * d.second + std::fabs(L(w0[i]));
            } else {
                // Here the scalar multiplies the sum, so w is scaled as well.
                ref[i] = (d.first + w0[i]) * k;
                env[i] = (d.second + std::fabs(L(w0[i]))) * std::fabs(k);
            }
            got[i] = out.data[i];
        }
    } else if (form <= 5) {
        // The diagonal of A B (or A B^T).
        Vector out(n);
        if (form == 4)
            out.setDiagMatMulMat(M, N);
        else
            out.setDiagMatMulTransMat(M, N);
        for (DvSize i = 0; i < n; ++i) {
            L sum = 0, e = 0;
            for (DvSize j = 0; j < n; ++j) {
                // Element (i, i) of M N takes row i of M and column i of N; with N transposed it
                // takes row i of both.
                const L t = L(M(i, j)) * (form == 4 ? N(j, i) : N(i, j));
                sum += t;
                e += std::fabs(t);
            }
            ref[i] = sum;
            env[i] = e;
            got[i] = out.data[i];
        }
    } else if (form <= 7) {
        // The matrix versions return a column (n x 1) or a row (1 x n) and not a vector.
        Matrix out(form == 6 ? n : 1, form == 6 ? 1 : n);
        if (form == 6)
            out.setMatMulVec(M, v);
        else
            out.setVecMulMat(v, M);
        for (DvSize i = 0; i < n; ++i) {
            const auto d = dotRow(M, i, false, form == 7);
            ref[i] = d.first;
            env[i] = d.second;
            got[i] = form == 6 ? out(i, 0) : out(0, i);
        }
    } else {
        // (v^T (x) I_b) M2 with M2 of m b rows (form 8), (I_p (x) A) B (9).
        const DvSize m = 1 + rng() % 3, b = 1 + rng() % 3, c = 1 + rng() % 3;
        // m blocks of b rows each, at the scale; the factor from the left is of size 1.
        Matrix M2(m * b, c);
        for (DvSize i = 0; i < m * b; ++i)
            for (DvSize j = 0; j < c; ++j)
                M2(i, j) = elementAt(rng, sa);
        std::vector<double> u0(m);
        for (double& x : u0)
            x = uni(rng, -1, 1);
        if (form == 8) {
            Matrix out(b, c);
            out.setKronHorVecMulIdMulMat(Vector(m, u0.data()), M2);
            for (DvSize i = 0; i < b; ++i)
                for (DvSize j = 0; j < c; ++j) {
                    L sum = 0, e = 0;
                    for (DvSize t = 0; t < m; ++t) {
                        // The identity factor picks row i from each block, so the result is a
                        // weighted sum of the blocks.
                        const L x = L(u0[t]) * M2(t * b + i, j);
                        sum += x;
                        e += std::fabs(x);
                    }
                    if (!near(out(i, j), sum, kTol * e))
                        return describe("element", out(i, j), sum, double(kTol * e));
                }
            return "";
        }
        // A (b x m) of about 1, B = M2 (p m rows): block r of the result is A B_r.
        Matrix A(b, m);
        // A is applied to each block of B on its own. The number of blocks equals the number of
        // rows of A here, but B's block height is the number of A's columns.
        for (DvSize i = 0; i < b; ++i)
            for (DvSize j = 0; j < m; ++j)
                A(i, j) = uni(rng, -1, 1);
        const DvSize p = b;
        Matrix B(p * m, c);
        for (DvSize i = 0; i < p * m; ++i)
            for (DvSize j = 0; j < c; ++j)
                B(i, j) = elementAt(rng, sa);
        Matrix out(p * b, c);
        out.setKronIdMulMatMulMat(A, B);
        for (DvSize r = 0; r < p; ++r)
            for (DvSize i = 0; i < b; ++i)
                for (DvSize j = 0; j < c; ++j) {
                    L sum = 0, e = 0;
                    for (DvSize t = 0; t < m; ++t) {
                        // Block r of the result depends on block r of B only.
                        const L x = L(A(i, t)) * B(r * m + t, j);
                        sum += x;
                        e += std::fabs(x);
                    }
                    if (!near(out(r * b + i, j), sum, kTol * e))
                        return describe("element", out(r * b + i, j), sum, double(kTol * e));
                }
        return "";
    }
    for (DvSize i = 0; i < n; ++i)
        if (!near(got[i], ref[i], kTol * env[i]))
            return describe("element", got[i], ref[i], double(kTol * env[i]));
    return "";
}

// --- Plane rotations and their derivatives, snapping, purifying ----------------------------------------

// setEulerSingle of order 0..3 at angle s, and setEulerGeneric's first and
// second derivatives (against central differences of long double
// rotations would be inexact: instead, a derivative by angle t replaces
// plane rotation t by its derivative block, exactly as the product rule
// gives).
std::string eulerDerivativeCheck(double s, Rng& rng, bool generic)
{
    if (!generic) {
        // i and j are different in every case, in either order, and the order of differentiation
        // runs from 0 to 3.
        const DvSize n = 2 + rng() % 3, i = rng() % n, j = (i + 1 + rng() % (n - 1)) % n, order = rng() % 4;
        const double a = (uni(rng, 0, 1) < 0.5 ? -1 : 1) * safe(s) * uni(rng, 0.5, 1);
        Matrix G(n, n);
        G.setEulerSingle(i, j, a, order);
        const L c = std::cos(L(a)), sn = std::sin(L(a));
        // The k-th derivative of [c -s; s c].
        const L cs[4][4] = {{c, -sn, sn, c}, {-sn, -c, c, -sn}, {-c, sn, -sn, -c}, {sn, c, -c, sn}};
        // Four rows for orders 0 to 3. A further derivative would return to the first row.
        for (DvSize r = 0; r < n; ++r)
            for (DvSize q = 0; q < n; ++q) {
                // Outside the plane the undifferentiated matrix is the identity, while every
                // derivative is 0 there.
                L ref = order == 0 && r == q ? 1 : 0;
                if (r == i && q == i)
                    ref = cs[order][0];
                else if (r == i && q == j)
                    ref = cs[order][1];
                else if (r == j && q == i)
                    ref = cs[order][2];
                else if (r == j && q == j)
                    ref = cs[order][3];
                if (!near(G(r, q), ref, kTol))
                    return describe("element", G(r, q), ref, kTol);
            }
        return "";
    }
    const DvSize n = 2 + rng() % 3, count = n * (n - 1) / 2;
    std::vector<double> angles(count);
    for (double& a : angles)
        a = uni(rng, -1, 1) * std::fmin(s, 3.0);
    // The second index is absent in half of the runs and may equal the first, which asks for the
    // second derivative by one angle.
    const DvSize d1 = rng() % count, d2 = rng() % 2 ? DvSize(-1) : rng() % count;
    const LMat R = planeRotations(n, angles, d1, d2);
    Matrix M(n, n);
    M.setEulerGeneric(Vector(count, angles.data()), false, d1, d2);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            if (!near(M(i, j), R[i][j], kTol * n))
                return describe("derivative element", M(i, j), R[i][j], double(kTol * n));
    return "";
}

// setSnapToPrincipalAxes of a signed permutation turned by up to min(s,
// 0.5) rad about an axis: the permutation back. maxAbsValForRow / Col on
// the same matrix.
std::string snapCheck(double s, Rng& rng)
{
    // At 0.5 rad the cosine is 0.88 and the sine 0.48, so the largest element of each row is still
    // the one from the permutation and the snap is unambiguous.
    const L angle = std::fmin(L(s), 0.5L) * uni(rng, -1, 1);
    int perm[3] = {0, 1, 2};
    std::shuffle(perm, perm + 3, rng);
    L sign[3];
    for (L& x : sign)
        x = uni(rng, 0, 1) < 0.5 ? -1 : 1;
    const LM3 T = lrot(static_cast<int>(rng() % 3), angle);
    Matrix M(3, 3);
    // Column j of M is column perm[j] of the small rotation with a random sign, so column j of the
    // snapped matrix has its single nonzero element in row perm[j].
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            M(i, j) = static_cast<double>(T[i][perm[j]] * sign[j]);
    for (int i = 0; i < 3; ++i) {
        // An index that no column has, so a call that does not report the column cannot pass
        // unnoticed.
        DvSize c = 9;
        const double m = M.maxAbsValForRow(i, &c);
        if (m != std::fabs(M(i, c)))
            return "maxAbsValForRow";
        for (int j = 0; j < 3; ++j)
            if (std::fabs(M(i, j)) > m)
                return "maxAbsValForRow not the largest";
    }
    Matrix P(M);
    P.setSnapToPrincipalAxes();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Snapping has to give exact values of 0, 1 and -1.
            const double ref = i == perm[j] ? static_cast<double>(sign[j]) : 0.0;
            if (P(i, j) != ref)
                return describe("snapped element", P(i, j), ref, 0);
        }
    return "";
}

// Matrix3x3::setPurified of a signed permutation perturbed by s (snapped
// when s is below the tolerance, unchanged otherwise), and
// Matrix3x3::setMatMulTransMat at scale s.
std::string matrix3x3MiscCheck(double s, Rng& rng, bool purify)
{
    if (purify) {
        const double tol = 1e-6;
        double v[9], base[9];
        for (int i = 0; i < 9; ++i) {
            // Every fourth of the nine elements lies on the diagonal. It gets +1 or -1 and the
            // rest 0.
            base[i] = i % 4 == 0 ? (uni(rng, 0, 1) < 0.5 ? -1.0 : 1.0) : 0.0;
            v[i] = base[i] + std::fmin(s, 0.1) * uni(rng, -1, 1);
        }
        davrel::Matrix3x3 m(v);
        m.setPurified(tol);
        bool all = true;
        // The kernel snaps all elements or none: a single one at or beyond the tolerance leaves
        // the whole matrix as it was. Elements are compared exactly in both cases.
        for (int i = 0; i < 9; ++i)
            all = all && std::fabs(v[i] - base[i]) < tol;
        for (int i = 0; i < 9; ++i)
            if (m(i / 3, i % 3) != (all ? base[i] : v[i]))
                return describe("element", m(i / 3, i % 3), all ? base[i] : v[i], 0);
        return "";
    }
    double a[9], b[9];
    for (int i = 0; i < 9; ++i) {
        // The product A B^T sums over the columns of both factors, so B is read as b[j * 3 + k].
        a[i] = elementAt(rng, std::fmin(s, DBL_MAX / 64));
        b[i] = uni(rng, -1, 1);
    }
    const davrel::Matrix3x3 A(a), B(b);
    davrel::Matrix3x3 C;
    C.setMatMulTransMat(A, B);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            L sum = 0, e = 0;
            for (int k = 0; k < 3; ++k) {
                const L t = L(a[i * 3 + k]) * b[j * 3 + k];
                sum += t;
                e += std::fabs(t);
            }
            if (!near(C(i, j), sum, kTol * e))
                return describe("element", C(i, j), sum, double(kTol * e));
        }
    return "";
}

// --- Sparse vectors and matrices -----------------------------------------------------------------------

// A dense vector at scale s with about a third of its elements 0.
std::vector<double> sparseValues(Rng& rng, DvSize n, double s)
{
    // Zeros are exact, so the sparse classes have real gaps to skip. A vector without any nonzero
    // element occurs too, above all for small n.
    std::vector<double> v(n);
    for (double& x : v)
        x = uni(rng, 0, 1) < 0.35 ? 0.0 : elementAt(rng, s);
    return v;
}

// Every row of M from sparseValues at scale s, row after row.
void fillSparse(Rng& rng, Matrix& M, double s)
{
    // Filling by rows keeps the order of the random draws the same as the order of storage.
    for (DvSize i = 0; i < M.rows; ++i) {
        const std::vector<double> r = sparseValues(rng, M.cols, s);
        for (DvSize j = 0; j < M.cols; ++j)
            M(i, j) = r[j];
    }
}

// form 0 cartesianLength, 1 setNormalizeSelf, 2 dotProduct (sparse), 3
// dotProduct (dense), 4 setScaMulVecAddScaMulVec, 5 sumVal.
std::string sparseVectorCheck(double s, Rng& rng, int form)
{
    const DvSize n = 1 + rng() % 12;
    const std::vector<double> a0 = sparseValues(rng, n, safe(s)), b0 = sparseValues(rng, n, form == 4 ? safe(s) : 1.0);
    // The sparse vectors are created with their size and then take their elements from a dense
    // vector.
    davrel::SparseVector a(n, nullptr), b(n, nullptr);
    a = Vector(n, a0.data());
    b = Vector(n, b0.data());
    const double k0 = uni(rng, -2, 2), k1 = uni(rng, -2, 2);
    // All references come from the dense originals in one pass, so they do not depend on how the
    // sparse classes store anything.
    L ss = 0, dot = 0, dotEnv = 0, sum = 0, sumEnv = 0;
    for (DvSize i = 0; i < n; ++i) {
        ss += L(a0[i]) * a0[i];
        dot += L(a0[i]) * b0[i];
        dotEnv += std::fabs(L(a0[i]) * b0[i]);
        sum += a0[i];
        sumEnv += std::fabs(L(a0[i]));
    }
    const L len = std::sqrt(ss);
    if (form == 0)
        return near(a.cartesianLength(), len, 4 * kEps * len) ? "" : describe("length", a.cartesianLength(), len, 4 * kEps * double(len));
    if (form == 1) {
        const double got = a.setNormalizeSelf();
        // The same threshold and window as for the dense vectors. A vector of zeros also ends
        // here, with length 0.
        if (len < 1e-16L * (1 + 1e-12L)) {
            // Cleared below 1e-16 (documented).
            if (len > 1e-16L * (1 - 1e-12L))
                return "";
            for (DvSize i = 0; i < n; ++i)
                if (a[i] != 0.0)
                    return "not cleared below 1e-16";
            return got == 0.0 ? "" : "length not 0 below 1e-16";
        }
        if (!near(got, len, 4 * kEps * len))
            return describe("length", got, len, double(4 * kEps * len));
        // Elements that are not stored read as 0 and must match the zeros of the original.
        for (DvSize i = 0; i < n; ++i)
            if (!near(a[i], a0[i] / len, 8 * kEps))
                return describe("unit element", a[i], a0[i] / len, 8 * kEps);
        return "";
    }
    if (form == 2 || form == 3) {
        const double got = form == 2 ? a.dotProduct(b) : a.dotProduct(Vector(n, b0.data()));
        return near(got, dot, kTol * dotEnv) ? "" : describe("dot product", got, dot, double(kTol * dotEnv));
    }
    if (form == 5)
        return near(a.sumVal(), sum, kTol * sumEnv) ? "" : describe("sum", a.sumVal(), sum, double(kTol * sumEnv));
    davrel::SparseVector c(n, nullptr);
    // The second vector is at the scale as well for this form; for the products it is of size 1.
    c.setScaMulVecAddScaMulVec(k0, a, k1, b);
    for (DvSize i = 0; i < n; ++i) {
        L env = 0;
        const L ref = sumOf({k0 * L(a0[i]), k1 * L(b0[i])}, env);
        if (!near(c[i], ref, kTol * env))
            return describe("element", c[i], ref, double(kTol * env));
    }
    return "";
}

// Sparse products against long double sums: form 0 sparse A sparse B, 1
// A^T B, 2 dense A times sparse B, 3 setScaMulMatAddScaMulMat, 4
// SparseVector::setMatMulVec.
std::string sparseMatrixCheck(double s, Rng& rng, int form)
{
    const DvSize m = 1 + rng() % 5, k = 1 + rng() % 5, n = 1 + rng() % 5;
    const double sa = std::fmin(s, DBL_MAX / 64);
    // In the transposed product A has the rows of B, so its shape is turned around. For the sum in
    // form 3 both operands have the same shape.
    const DvSize ar = form == 1 ? k : m, ac = form == 1 ? m : k;
    Matrix A(ar, ac), B(form == 3 ? ar : k, form == 3 ? ac : n);
    fillSparse(rng, A, sa);
    fillSparse(rng, B, form == 3 ? sa : 1.0);
    davrel::SparseMatrix SA(A.rows, A.cols, true, true, nullptr), SB(B.rows, B.cols, true, true, nullptr);
    // Sparse copies of the dense matrices, which stay as the source of the reference.
    SA = A;
    SB = B;
    const double k0 = uni(rng, -2, 2), k1 = uni(rng, -2, 2);
    if (form == 4) {
        // m x k sparse A times a sparse vector of k elements of about 1.
        const std::vector<double> v0 = sparseValues(rng, A.cols, 1.0);
        davrel::SparseVector v(A.cols, nullptr), out(A.rows, nullptr);
        // The vector has one element for each column of A and zeros of its own, so some products
        // meet a gap on either side.
        v = Vector(A.cols, v0.data());
        out.setMatMulVec(SA, v);
        for (DvSize i = 0; i < A.rows; ++i) {
            L sum = 0, e = 0;
            for (DvSize j = 0; j < A.cols; ++j) {
                sum += L(A(i, j)) * v0[j];
                e += std::fabs(L(A(i, j)) * v0[j]);
            }
            if (!near(out[i], sum, kTol * e))
                return describe("element", out[i], sum, double(kTol * e));
        }
        return "";
    }
    // The sum keeps the operands' shape, and the products are m x n.
    const DvSize rr = form == 3 ? ar : m, rc = form == 3 ? ac : n;
    davrel::SparseMatrix C(rr, rc, true, true, nullptr);
    if (form == 0)
        C.setMatMulMat(SA, SB);
    else if (form == 1)
        C.setTransMatMulMat(SA, SB);
    else if (form == 2)
        C.setMatMulMat(A, SB);
    else
        C.setScaMulMatAddScaMulMat(k0, SA, k1, SB);
    for (DvSize i = 0; i < rr; ++i)
        for (DvSize j = 0; j < rc; ++j) {
            // Where no nonzero elements meet, the sum and the tolerance are both 0, so the result
            // may hold no more than a subnormal number there.
            L sum = 0, e = 0;
            if (form == 3) {
                sum = sumOf({k0 * L(A(i, j)), k1 * L(B(i, j))}, e);
            } else {
                for (DvSize l = 0; l < k; ++l) {
                    const L t = L(form == 1 ? A(l, i) : A(i, l)) * B(l, j);
                    sum += t;
                    e += std::fabs(t);
                }
            }
            if (!near(C.getValue(i, j), sum, kTol * e))
                return describe("element", C.getValue(i, j), sum, double(kTol * e));
        }
    return "";
}

// --- Zero-skipping products ------------------------------------------------------------------------------

// form 0 setMatMulMatSparse, 1 setMatMulMat over a template, 2 with
// SparseInfo lists, 3 setMatMulTransMat with lists, 4 setABAt with lists.
std::string zeroSkipCheck(double s, Rng& rng, int form)
{
    const DvSize m = 1 + rng() % 5, k = 1 + rng() % 5;
    // The quadratic form needs a square B, so n is tied to k.
    const DvSize n = form == 4 ? k : 1 + rng() % 5;
    const double sa = std::fmin(form == 4 ? std::sqrt(std::fmin(s, DBL_MAX / 64)) : s, DBL_MAX / 64);
    Matrix A(m, k), B(form == 3 ? n : k, form == 3 ? k : n);
    fillSparse(rng, A, sa);
    fillSparse(rng, B, 1.0);
    const LMat a = lmat(A), b = lmat(B);
    LMat ref, env, e1;
    Matrix out;
    if (form == 0 || form == 1 || form == 2) {
        out = Matrix(m, n);
        if (form == 0)
            out.setMatMulMatSparse(A, B);
        else if (form == 1) {
            // The template is built from the very matrices that are multiplied afterwards, so the
            // pattern of zeros it records fits their values.
            const davrel::MatMulMatTemplate t(A, davrel::MatrixShapeGeneral, B, davrel::MatrixShapeGeneral, 0.5);
            out.setMatMulMat(t, A, B);
        } else {
            // The lists must describe the matrices passed with them. A list from another pattern
            // would leave out products.
            const davrel::SparseInfo ia(A, true, false), ib(B, false, true);
            out.setMatMulMat(A, ia, B, ib);
        }
        ref = lprod(a, b, env, labs(a), labs(b));
    } else if (form == 3) {
        out = Matrix(m, n);
        const davrel::SparseInfo ia(A, true, false), ib(B, true, false);
        out.setMatMulTransMat(A, ia, B, ib);
        ref = lprod(a, ltrans(b), env, labs(a), ltrans(labs(b)));
    } else {
        out = Matrix(m, m);
        const davrel::SparseInfo ia(A, true, false), ib(B, false, true);
        out.setABAt(A, ia, B, ib);
        // A B is formed first and its envelope handed on, as in the dense products.
        const LMat ab = lprod(a, b, e1, labs(a), labs(b));
        ref = lprod(ab, ltrans(a), env, e1, ltrans(labs(a)));
    }
    for (DvSize i = 0; i < out.rows; ++i)
        for (DvSize j = 0; j < out.cols; ++j)
            if (!near(out(i, j), ref[i][j], kTol * env[i][j]))
                return describe("product element", out(i, j), ref[i][j], double(kTol * env[i][j]));
    return "";
}

// --- Vector and quaternion odds and ends -------------------------------------------------------------------

// Vector: setClamped to scalars, median, constructRange, maxVal / minVal /
// maxAbsVal, setPermutation and setInversePermutation.
std::string vectorMiscCheck(double s, Rng& rng)
{
    const DvSize n = 1 + rng() % 9;
    const std::vector<double> x0 = randomVector(rng, n, safe(s));
    const Vector x(n, x0.data());
    // The bounds lie inside the range of the elements, so in most vectors some values are clamped
    // and others pass.
    const double lo = -safe(s) * 0.3, hi = safe(s) * 0.5;
    Vector c(n);
    c.setClamped(x, lo, hi);
    // Clamping returns one of three given numbers, so the result is compared exactly.
    for (DvSize i = 0; i < n; ++i)
        if (c.data[i] != std::fmin(std::fmax(x0[i], lo), hi))
            return describe("clamped element", c.data[i], std::fmin(std::fmax(x0[i], lo), hi), 0);
    // The sorted copy gives the extremes at its ends and the median in its middle.
    std::vector<double> sorted(x0);
    std::sort(sorted.begin(), sorted.end());
    double big = 0;
    for (double v : x0)
        big = std::fmax(big, std::fabs(v));
    if (x.maxVal() != sorted.back() || x.minVal() != sorted.front() || x.maxAbsVal() != big)
        return "extremes";
    // Median: the middle element, or for an even count the lower middle
    // (two elements: the smaller), as documented.
    const double med = x.median();
    // For five elements both indexes are 2, the middle one. For four they are 1 and 2, and either
    // of the two middle elements is accepted. Vectors of one or two elements are not compared.
    if (n > 2 && med != sorted[(n - 1) / 2] && med != sorted[n / 2])
        return describe("median", med, sorted[(n - 1) / 2], 0);
    // A permutation and its inverse.
    std::vector<double> perm(n);
    // The permutation is held in doubles, as the library's vectors have no integer type. The
    // values are small and exact.
    for (DvSize i = 0; i < n; ++i)
        perm[i] = static_cast<double>(i);
    std::shuffle(perm.begin(), perm.end(), rng);
    Vector p(n, perm.data()), y(n), inv(n);
    y.setPermutation(x, p);
    inv.setInversePermutation(p);
    for (DvSize i = 0; i < n; ++i) {
        // With perm = {2, 0, 1} the result is {x2, x0, x1} and the inverse {1, 2, 0}: one gathers
        // from the places named, the other tells where each element went.
        if (y.data[i] != x0[static_cast<DvSize>(perm[i])])
            return "setPermutation";
        if (inv.data[static_cast<DvSize>(perm[i])] != static_cast<double>(i))
            return "setInversePermutation";
    }
    // constructRange from s / 8 in steps of s / 32 up to 4.25 steps (the
    // count is rounded to nearest: five elements).
    Vector r;
    // The start is four steps from 0 and the end a quarter step beyond the fifth element, so
    // neither the count nor the last element depends on rounding.
    const double start = safe(s) / 8, step = safe(s) / 32;
    r.constructRange(start, step, start + 4.25 * step);
    if (r.size != 5)
        return "constructRange of " + std::to_string(r.size) + " elements";
    // Each element is compared with start + i step, so a kernel that adds the step repeatedly may
    // collect only a few roundings.
    for (DvSize i = 0; i < 5; ++i)
        if (!near(r.data[i], L(i) * step + start, 4 * kEps * (L(i) * step + start)))
            return describe("range element", r.data[i], L(i) * step + start, 0);
    return "";
}

// Quaternion: the normalising constructor, setNegSelfNearest,
// setPositiveDefinite, isValid, components at scale s.
std::string quaternionMiscCheck(double s, Rng& rng)
{
    const std::vector<double> c = randomVector(rng, 4, safe(s));
    const std::vector<L> lc(c.begin(), c.end());
    const L n = lnorm(lc);
    // The last argument asks the constructor to normalise.
    const Quaternion q(c[0], c[1], c[2], c[3], true);
    const double got[4] = {q.w, q.x, q.y, q.z};
    for (int i = 0; i < 4; ++i)
        if (!near(got[i], lc[i] / n, 8 * kEps))
            return describe("normalised component", got[i], lc[i] / n, 8 * kEps);
    const Quaternion u = randomUnit(rng);
    // v is -u, the same rotation with the other sign. Choosing the sign nearest to u has to give u
    // back, bit for bit, since a change of sign rounds nothing.
    Quaternion v(u.w * -1, -u.x, -u.y, -u.z);
    v.setNegSelfNearest(u);
    if (v.w != u.w || v.x != u.x)
        return "setNegSelfNearest";
    // The scalar part is made negative or zero, so the call has to flip the sign of all
    // components.
    Quaternion pd(-std::fabs(c[0]), c[1], c[2], c[3]);
    pd.setPositiveDefinite();
    if (!(pd.w >= 0) || pd.x != -c[1])
        return "setPositiveDefinite";
    // Twice a unit quaternion has length 2 and must be rejected by the same tolerance that accepts
    // u.
    if (!u.isValid(1e-12) || Quaternion(2 * u.w, 2 * u.x, 2 * u.y, 2 * u.z).isValid(1e-12))
        return "isValid";
    return "";
}

// --- Debugging displays and stream forms, fixed-point vectors, gcd ----------------------------------------

// The numbers of the display (%.7g) and stream (the stream's default six
// digits) forms read back to within their digits: form 0 Vector::display,
// 1 Quaternion::display, 2 Vector stream, 3 Quaternion stream, 4 Matrix
// stream.
std::string displayCheck(double s, Rng& rng, int form)
{
    // Quaternions have four components. Only the matrix form has more than one column.
    const DvSize n = form == 1 || form == 3 ? 4 : 1 + rng() % 6, cols = form == 4 ? 1 + rng() % 3 : 1;
    std::vector<double> x(n * cols);
    for (double& e : x)
        e = elementAt(rng, s);
    std::string text;
    std::size_t skip = 0;
    if (form == 0 || form == 1) {
        // The text is written into a plain buffer, which therefore has room for 32 characters per
        // number and 64 for what surrounds them.
        std::vector<char> buf(64 + 32 * x.size());
        if (form == 0)
            Vector(n, x.data()).display(buf.data());
        else
            Quaternion(x[0], x[1], x[2], x[3]).display(buf.data());
        text = buf.data();
        // Everything up to the opening bracket is skipped, because the text before it may contain
        // digits, such as a size, that are not elements.
        skip = text.find('[') + 1;
    } else {
        std::ostringstream o;
        if (form == 2)
            o << Vector(n, x.data());
        else if (form == 3)
            o << Quaternion(x[0], x[1], x[2], x[3]);
        else
            o << Matrix(n, cols, x.data());
        text = o.str();
        // Matrices open with a brace and the other stream forms with a parenthesis.
        skip = text.find(form == 4 ? '{' : '(') + 1;
    }
    const std::vector<double> back = numbersIn(text.substr(skip), "[]() ,\n");
    if (back.size() != x.size())
        return "element count " + std::to_string(back.size()) + " in: " + text;
    // Seven significant digits are right to 5e-7 relative, and six to 5e-6, half a unit of the
    // last digit in the worst case.
    const L digits = form <= 1 ? 5e-7L : 5e-6L;
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Subnormal numbers keep fewer digits of their own.
        const L tol = digits * std::fabs(L(x[i])) + 4.9406564584124654e-324L;
        if (!near(back[i], x[i], tol))
            return describe("element read back", back[i], x[i], double(tol));
    }
    return "";
}

// Quaternion::saveAsMatlab: the four components at the end of the file.
std::string quaternionMatFileCheck(double s, Rng& rng)
{
    // The components use the full scale, since the file has to keep their bits.
    double c[4];
    for (double& e : c)
        e = elementAt(rng, s);
    const std::string folder = ::testing::TempDir();
    char name[64];
    // The process number in the name keeps test processes that run at the same time apart.
    std::snprintf(name, sizeof name, "scale_sweep_q_%d.mat", static_cast<int>(getpid()));
    const std::string path = folder + name;
    if (!Quaternion(c[0], c[1], c[2], c[3]).saveAsMatlab(path.c_str(), "q"))
        return "not written";
    std::vector<char> bytes;
    if (!takeFile(path, bytes))
        return "not readable";
    if (bytes.size() < 32)
        return "file too short";
    // Four doubles are 32 bytes, read from the end of the file as for matrices.
    for (int i = 0; i < 4; ++i) {
        double v;
        std::memcpy(&v, bytes.data() + bytes.size() - 32 + 8 * i, 8);
        if (!sameBits(v, c[i]))
            return describe("component in the file", v, c[i], 0);
    }
    return "";
}

// toVector3: integers with `exponent` fractional bits, for exponents that
// put the values at about s, against ldexp (exact).
std::string fixedPointCheck(double s, Rng& rng)
{
    // A wide signed range, a 16-bit unsigned one and small negative numbers, so that signs and
    // different numbers of digits occur.
    const int values[3] = {static_cast<int>(rng() % 2000001) - 1000000, static_cast<int>(rng() % 65536),
                           -static_cast<int>(rng() % 1000)};
    // Values of up to 1e6, about 2^20, are divided by 2^exponent, so 20 - ilogb(s) puts the
    // largest at about s. The exponent is negative for large scales, which multiplies instead.
    const int exponent = 20 - std::ilogb(s);
    const davrel::Vector3 v = davrel::toVector3(values, exponent);
    for (int i = 0; i < 3; ++i) {
        // The reference uses a single ldexp, which rounds only when the result is subnormal, and
        // the kernel has to agree to the bit even there.
        const double ref = std::ldexp(static_cast<double>(values[i]), -exponent);
        if (!sameBits(v.data[i], ref))
            return describe("element", v.data[i], ref, 0);
    }
    return "";
}

// greatestCommonDenominator of multiples of g = about s (up to 2^20), with
// rounding noise of up to 0.25 on each element.
std::string gcdCheck(double s, Rng& rng)
{
    // The divisor is an integer from 1 to 2^20. With multipliers up to 1000 the elements stay
    // below 1.05e9, which fits an int.
    const long long g = static_cast<long long>(std::fmax(1.0, std::fmin(std::round(s), 1048576.0)));
    const DvSize n = 1 + rng() % 5;
    std::vector<double> x(n);
    long long ref = 0;
    // The noise is less than half a unit, so rounding to the nearest integer removes it.
    for (double& e : x) {
        const long long m = static_cast<long long>(rng() % 1000) + 1;
        e = static_cast<double>(g * m) + uni(rng, -0.25, 0.25);
        // Starting at 0 works because gcd(0, x) is x. The multipliers may share a factor, so the
        // right answer can be larger than g.
        ref = std::gcd(ref, g * m);
    }
    const int got = Vector(n, x.data()).greatestCommonDenominator();
    return got == ref ? "" : "gcd " + std::to_string(got) + " instead of " + std::to_string(ref);
}

// The in-place sparse forms: isSelfAddMat / isSelfSubMat /
// setSelfAddScaMulMat / isSelfMulSca (form 0..3) of SparseMatrix,
// isSelfAddVecMulMat (4), and SparseVector's isSelfAddVec / isSelfSubVec /
// isSelfAddScaMulVec / isSelfMulSca / isSelfNegVec (5..9).
std::string sparseInPlaceCheck(double s, Rng& rng, int form)
{
    const double k = uni(rng, -2, 2);
    // Vector forms first. Each one changes a in place, and the dense a0 keeps the old values for
    // the reference.
    if (form >= 5) {
        const DvSize n = 1 + rng() % 10;
        const std::vector<double> a0 = sparseValues(rng, n, safe(s)), b0 = sparseValues(rng, n, safe(s));
        davrel::SparseVector a(n, nullptr), b(n, nullptr);
        a = Vector(n, a0.data());
        b = Vector(n, b0.data());
        if (form == 5)
            a.isSelfAddVec(b);
        else if (form == 6)
            a.isSelfSubVec(b);
        else if (form == 7)
            a.isSelfAddScaMulVec(k, b);
        else if (form == 8)
            a.isSelfMulSca(k);
        else
            a.isSelfNegVec();
        // Every position is read, also those stored in neither operand, which have to give 0.
        for (DvSize i = 0; i < n; ++i) {
            L env = 0;
            const L x = a0[i], y = b0[i];
            const L ref = form == 5   ? sumOf({x, y}, env)
                          : form == 6 ? sumOf({x, -y}, env)
                          : form == 7 ? sumOf({x, k * y}, env)
                          : form == 8 ? sumOf({k * x}, env)
                                      : sumOf({-x}, env);
            if (!near(a[i], ref, kTol * env))
                return describe("element", a[i], ref, double(kTol * env));
        }
        return "";
    }
    const DvSize m = 1 + rng() % 5, n = 1 + rng() % 5;
    Matrix A(m, n), B(m, n);
    // For the product in form 4 the matrix is capped lower, as up to five products are added to
    // the start value.
    for (DvSize i = 0; i < m; ++i) {
        const std::vector<double> ra = sparseValues(rng, n, form == 4 ? std::fmin(s, DBL_MAX / 64) : safe(s)),
                                  rb = sparseValues(rng, n, safe(s));
        for (DvSize j = 0; j < n; ++j) {
            A(i, j) = ra[j];
            B(i, j) = rb[j];
        }
    }
    // Both matrices have random gaps of their own, so the update has to insert elements, combine
    // them and leave some alone.
    davrel::SparseMatrix SA(m, n, true, true, nullptr), SB(m, n, true, true, nullptr);
    SA = A;
    SB = B;
    if (form == 4) {
        // Row 0 of C (1 x n) += v^T A, v of m elements of about 1.
        std::vector<double> v0(m), c0(n);
        for (double& x : v0)
            x = uni(rng, -1, 1);
        // C has a single row and no zeros at the start, and the product is added to it.
        davrel::SparseMatrix C(1, n, true, true, nullptr);
        Matrix C0(1, n);
        for (DvSize j = 0; j < n; ++j)
            C0(0, j) = c0[j] = elementAt(rng, std::fmin(s, DBL_MAX / 64));
        C = C0;
        C.isSelfAddVecMulMat(Vector(m, v0.data()), SA);
        for (DvSize j = 0; j < n; ++j) {
            L sum = c0[j], env = std::fabs(L(c0[j]));
            for (DvSize i = 0; i < m; ++i) {
                sum += L(v0[i]) * A(i, j);
                env += std::fabs(L(v0[i]) * A(i, j));
            }
            if (!near(C.getValue(0, j), sum, kTol * env))
                return describe("element", C.getValue(0, j), sum, double(kTol * env));
        }
        return "";
    }
    if (form == 0)
        SA.isSelfAddMat(SB);
    else if (form == 1)
        SA.isSelfSubMat(SB);
    else if (form == 2)
        SA.setSelfAddScaMulMat(k, SB);
    else
        SA.isSelfMulSca(k);
    // The reference reads the dense originals, because SA has been changed by now.
    for (DvSize i = 0; i < m; ++i)
        for (DvSize j = 0; j < n; ++j) {
            L env = 0;
            const L x = A(i, j), y = B(i, j);
            const L ref = form == 0 ? sumOf({x, y}, env) : form == 1 ? sumOf({x, -y}, env) : form == 2 ? sumOf({x, k * y}, env) : sumOf({k * x}, env);
            if (!near(SA.getValue(i, j), ref, kTol * env))
                return describe("element", SA.getValue(i, j), ref, double(kTol * env));
        }
    return "";
}

// --- Block arithmetic, permutations and validity ------------------------------------------------------------

// Matrix block setters with arithmetic (setSub_scaMulMat, setSub_matAddMat,
// setSub_scalar, setSub_identity), setRow_rowAddScaMulRow and the one-row
// setMatAddVec, at scale s.
std::string blockArithmeticCheck(double s, Rng& rng, int form)
{
    // At least two rows are needed, so that the row operation has a second row to add.
    const DvSize m = 2 + rng() % 4, n = 2 + rng() % 4;
    Matrix A(m, n), B(m, n), out(m, n);
    for (DvSize i = 0; i < m; ++i)
        for (DvSize j = 0; j < n; ++j) {
            A(i, j) = elementAt(rng, safe(s));
            B(i, j) = elementAt(rng, safe(s));
            out(i, j) = 7.0;
        }
    const double k = uni(rng, -2, 2), x = elementAt(rng, safe(s));
    // The block: rows [r0, r0 + nr), columns [c0, c0 + nc), read from the
    // same position of the sources.
    const DvSize r0 = rng() % m, c0 = rng() % n, nr = 1 + rng() % (m - r0), nc = 1 + rng() % (n - c0);
    // The block starts anywhere and has at least one row and one column; its size is drawn from
    // what remains to the edge, so it fits. Source and target positions are equal in the calls.
    if (form == 0)
        out.setSub_scaMulMat(k, A, r0, c0, nr, nc, r0, c0);
    else if (form == 1)
        out.setSub_matAddMat(A, B, r0, c0, nr, nc, r0, c0);
    else if (form == 2)
        out.setSub_scalar(x, r0, c0, nr, nc);
    else if (form == 3)
        out.setSub_identity(x, r0, c0, nr, nc);
    else if (form == 4) {
        // The source is the next row, with the last one wrapping to row 0, so it differs from the
        // target.
        out = A;
        out.setRow_rowAddScaMulRow(r0, k, (r0 + 1) % m);
    } else {
        // A matrix with one row takes the vector along its columns. This is the other shape of the
        // overload tested earlier with one column.
        Matrix row(1, n), res(1, n);
        Vector v(n);
        for (DvSize j = 0; j < n; ++j) {
            row(0, j) = A(0, j);
            v.data[j] = B(0, j);
        }
        res.setMatAddVec(row, v);
        for (DvSize j = 0; j < n; ++j) {
            L env = 0;
            const L ref = sumOf({L(A(0, j)), L(B(0, j))}, env);
            if (!near(res(0, j), ref, kTol * env))
                return describe("element", res(0, j), ref, double(kTol * env));
        }
        return "";
    }
    for (DvSize i = 0; i < m; ++i)
        for (DvSize j = 0; j < n; ++j) {
            // Whether the element lies in the block. All others must still hold the 7 from the
            // start, so writing past an edge of the block is found.
            const bool in = i >= r0 && i < r0 + nr && j >= c0 && j < c0 + nc;
            // The defaults stand for an untouched element, with a tolerance scale of 7.
            L env = 7, ref = 7;
            if (form == 4)
                ref = i == r0 ? sumOf({L(A(i, j)), k * L(A((r0 + 1) % m, j))}, env) : sumOf({L(A(i, j))}, env);
            else if (in && form == 0)
                ref = sumOf({k * L(A(i, j))}, env);
            else if (in && form == 1)
                ref = sumOf({L(A(i, j)), L(B(i, j))}, env);
            else if (in && form == 2)
                ref = sumOf({x}, env);
            else if (in && form == 3)
                ref = sumOf({i - r0 == j - c0 ? L(x) : 0}, env);
            if (!near(out(i, j), ref, kTol * env))
                return describe("element", out(i, j), ref, double(kTol * env));
        }
    return "";
}

// Matrix::setPermutation (this(i, j) = M(p[i], p[j]), indexes truncated)
// and the validity tests of Matrix, Vector, Tensor and Quaternion with a
// bound at s.
std::string permutationValidityCheck(double s, Rng& rng)
{
    // From 1 x 1 upwards. The first half tests the permutation, the second the validity tests at
    // the largest magnitude.
    const DvSize n = 1 + rng() % 5;
    Matrix M(n, n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            M(i, j) = elementAt(rng, safe(s));
    std::vector<double> p(n);
    // The indexes get a random fraction below 0.9, so 2.7 must be used as 2. Rounding to nearest
    // would pick a wrong row.
    for (DvSize i = 0; i < n; ++i)
        p[i] = static_cast<double>(i) + uni(rng, 0, 0.9); // truncated toward zero
    std::shuffle(p.begin(), p.end(), rng);
    Matrix P(n, n);
    P.setPermutation(M, Vector(n, p.data()));
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            if (P(i, j) != M(static_cast<DvSize>(p[i]), static_cast<DvSize>(p[j])))
                return "setPermutation";
    // The bounds are set at the largest magnitude and at its direct neighbours.
    double big = 0;
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            big = std::fmax(big, std::fabs(M(i, j)));
    const double above = std::nextafter(big, INFINITY), below = std::nextafter(big, 0.0);
    // A bound of 0 means no limit, a bound equal to the largest element still accepts it, and the
    // next smaller double rejects it. The test is therefore inclusive to the last bit.
    if (!M.isValid(0.0) || !M.isValid(above) || !M.isValid(big) || (n > 0 && M.isValid(below)))
        return "Matrix::isValid";
    Vector v(n * n);
    for (DvSize i = 0; i < n * n; ++i)
        v.data[i] = M(i / n, i % n);
    if (!v.isValid(0.0) || !v.isValid(big) || v.isValid(below))
        return "Vector::isValid";
    const DvSize ext[2] = {n, n};
    davrel::Tensor t(2, ext);
    t.setArray(v.data);
    if (!t.isValid(0.0) || !t.isValid(big) || t.isValid(below))
        return "Tensor::isValid";
    // This variant names an offending element, and the position must point at one that really
    // exceeds the bound.
    const Matrix::Validity r = M.isValid2(below);
    if (r.valid || std::fabs(M(r.row, r.col)) <= below)
        return "Matrix::isValid2";
    return "";
}

// The packed band forms: setPackedBanded then setUnpackedBanded give back
// the band, setTransposePackedBanded the transpose's band, and the
// triangular band solves (L from setCholeskyPackedBanded) solve L x = b and
// L^T x = b.
std::string packedBandCheck(double s, Rng& rng, int form)
{
    // (The transposing form needs a band no wider than the matrix.)
    const DvSize n = 3 + rng() % 4, bw = 1;
    // Room for the sums of products that a factorisation forms.
    const double sc = std::fmin(s, DBL_MAX / 64);
    Matrix M(n, n);
    // Three diagonals with a dominant middle one, as in the band solver check, and exact zeros
    // elsewhere.
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            M(i, j) = i == j ? uni(rng, 3, 4) * sc : (i + 1 == j || j + 1 == i) ? uni(rng, -1, 1) * sc : 0.0;
    for (DvSize i = 0; i + 1 < n; ++i)
        M(i + 1, i) = M(i, i + 1); // symmetric for the Cholesky forms
    // The packed form has one column per diagonal.
    Matrix P(n, 2 * bw + 1);
    P.setPackedBanded(M, bw);
    if (form == 0) {
        // Unpacking must give the matrix back exactly, since the elements are only moved. The
        // transposed packed form is unpacked by the same routine and compared with swapped
        // indexes.
        Matrix U(n, n), T(n, 2 * bw + 1), UT(n, n);
        T.setSub_zero(0, 0, n, 2 * bw + 1); // entries outside the band are not written
        U.setUnpackedBanded(P, bw);
        T.setTransposePackedBanded(P, bw);
        UT.setUnpackedBanded(T, bw);
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < n; ++j)
                if (U(i, j) != M(i, j) || UT(i, j) != M(j, i))
                    return describe("unpacked element", U(i, j), M(i, j), 0);
        return "";
    }
    // L from the band's Cholesky factor (diagonal at column bw).
    Matrix F(P);
    // F starts as the packed matrix and is replaced by its factor in place.
    F.setCholeskyPackedBanded(bw);
    Matrix Ld(n, n);
    // The factor is expanded into a full matrix for the reference, and what stands above the
    // diagonal is cleared because it does not belong to L.
    Ld.setUnpackedBanded(F, bw);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = i + 1; j < n; ++j)
            Ld(i, j) = 0.0;
    const std::vector<double> b0 = randomVector(rng, n, 1.0);
    Matrix B(n, 1, b0.data()), X(n, 1);
    // The second solve is with the transpose of L, which the reference gets as a full matrix and
    // the kernel as a transposed band.
    Matrix Ldt(n, n);
    Ldt.setTransposeOf(Ld);
    if (form == 1)
        X.setSolveTriLPackedBanded(B, F, bw);
    else {
        Matrix Ft(F);
        Ft.setTransposePackedBandedSelf(bw);
        X.setSolveTriUPackedBanded(B, Ft, bw);
    }
    // The triangular solves are tested against the library's own factor, so an error in the factor
    // itself does not show here but in the solver rows.
    return solvesWithin(form == 1 ? Ld : Ldt, b0, [&](DvSize i) { return X(i, 0); }, 8, "x");
}

// toHelical without shortest (the long way for w < 0) and setHelical with
// positive, angles up to 2 pi.
std::string helicalLongWayCheck(double s, Rng& rng)
{
    const std::vector<double> axis0 = randomVector(rng, 3, 1.0);
    const std::vector<L> axis(axis0.begin(), axis0.end());
    // Angles up to 6.2 rad, nearly a full turn. Above pi the scalar part is negative, and only
    // then do the long and the short way differ.
    const L la = lnorm(axis), angle = std::fmin(L(s), 6.2L);
    const Quaternion q(double(std::cos(angle / 2)), double(std::sin(angle / 2) * axis[0] / la),
                       double(std::sin(angle / 2) * axis[1] / la), double(std::sin(angle / 2) * axis[2] / la));
    Vector out(3);
    // The flag false keeps the angle as it is, up to 2 pi, and does not turn it into the shorter
    // opposite turn.
    q.toHelical(out, false);
    const L v = std::sqrt(L(q.x) * q.x + L(q.y) * q.y + L(q.z) * q.z);
    if (!(v > 0))
        return "";
    // For a negative scalar part atan2 returns more than pi / 2, so theta covers the full range
    // from 0 to 2 pi.
    const L theta = 2 * std::atan2(v, L(q.w));
    const L ref[3] = {theta * q.x / v, theta * q.y / v, theta * q.z / v};
    for (int i = 0; i < 3; ++i)
        if (!near(out.data[i], ref[i], kTol * (1 + theta)))
            return describe("rotation vector element", out.data[i], ref[i], double(kTol * (1 + theta)));
    Quaternion back;
    back.setHelical(out, true);
    // With positive set the quaternion comes back with a non-negative scalar part, so the target
    // is flipped when its own is negative.
    const LQ target = q.w >= 0 ? lq(q) : LQ{-q.w, -q.x, -q.y, -q.z};
    const L err = qdiff(lq(back), target);
    return err <= kTol * (1 + theta) ? "" : describe("|setHelical(r) - q|", double(err), 0, double(kTol * (1 + theta)));
}

// SparseVector::setVecAddVec, setVecSubVec, setNegVec and SparseMatrix's
// setValue / getValue / setIdentity.
std::string sparseBasicsCheck(double s, Rng& rng)
{
    const DvSize n = 1 + rng() % 10;
    const std::vector<double> a0 = sparseValues(rng, n, safe(s)), b0 = sparseValues(rng, n, safe(s));
    davrel::SparseVector a(n, nullptr), b(n, nullptr), c(n, nullptr), d(n, nullptr), e(n, nullptr);
    a = Vector(n, a0.data());
    b = Vector(n, b0.data());
    // Three results from the same pair of operands with different gaps.
    c.setVecAddVec(a, b);
    d.setVecSubVec(a, b);
    e.setNegVec(a);
    for (DvSize i = 0; i < n; ++i) {
        // The sum's envelope also serves the difference, as the magnitudes are the same. Negation
        // has to be exact.
        L env = 0;
        const L sum = sumOf({L(a0[i]), L(b0[i])}, env);
        if (!near(c[i], sum, kTol * env) || !near(d[i], L(a0[i]) - b0[i], kTol * env) || e[i] != -a0[i])
            return describe("element", c[i], sum, double(kTol * env));
    }
    davrel::SparseMatrix S(n, n, true, true, nullptr);
    const double x = elementAt(rng, safe(s));
    S.setIdentity(x);
    // Sets the top right corner after the identity. For n = 1 that is the only diagonal element,
    // so the new value has to replace it; the reference below tests this position first for the
    // same reason.
    S.setValue(0, n - 1, a0[0]);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j) {
            const double ref = i == 0 && j == n - 1 ? a0[0] : i == j ? x : 0.0;
            if (S.getValue(i, j) != ref)
                return describe("sparse element", S.getValue(i, j), ref, 0);
        }
    return "";
}

// --- Copies and fills keep every value's bits at every scale ---------------------------------------------

std::string copiesCheck(double s, Rng& rng)
{
    // No arithmetic happens in these operations, so every comparison is of bits and the scale goes
    // up to the very edge of the range.
    const DvSize m = 1 + rng() % 4, n = 1 + rng() % 4;
    std::vector<double> x(m * n);
    for (double& e : x)
        e = elementAt(rng, s);
    const double f = elementAt(rng, s);
    Matrix M(m, n, x.data());
    // Row and column fills, inserted rows and columns.
    Matrix A(M);
    // The row is filled first and the column second, both with the same value, so their common
    // element is f in either order.
    A.setRow(f, 0);
    A.setCol(f, n - 1);
    for (DvSize j = 0; j < n; ++j)
        if (!sameBits(A(0, j), f))
            return "Matrix::setRow(x)";
    for (DvSize i = 0; i < m; ++i)
        if (!sameBits(A(i, n - 1), f))
            return "Matrix::setCol(x)";
    Matrix B(M);
    // The new row goes before the first one and moves the old elements down, while the new column
    // goes after the last. So B(1, 0) must be the old first element, and the corners (0, 0) and
    // (m, n) are new.
    B.insertRows(0, 1, f);
    B.insertCols(n + 0, 1, f);
    if (B.rows != m + 1 || B.cols != n + 1 || !sameBits(B(0, 0), f) || !sameBits(B(m, n), f) || !sameBits(B(1, 0), x[0]))
        return "Matrix::insertRows / insertCols";
    // Array and row / column copies, the flat orders, the transpose in place.
    std::vector<double> back(m * n);
    // The array round trip uses row order, and the flat accessors are tested in both orders:
    // element (i, j) is number i n + j by rows and j m + i by columns.
    M.toArray(back.data());
    Matrix C(m, n);
    C.setArray(back.data());
    Matrix T(M);
    T.setTransposeSelf();
    for (DvSize i = 0; i < m; ++i)
        for (DvSize j = 0; j < n; ++j)
            if (!sameBits(C(i, j), x[i * n + j]) || !sameBits(M.flatRow(i * n + j), x[i * n + j]) ||
                !sameBits(M.flatCol(j * m + i), x[i * n + j]) || !sameBits(T(j, i), x[i * n + j]) ||
                !sameBits(M.row(i).data[j], x[i * n + j]) || !sameBits(M.col(j).data[i], x[i * n + j]))
                return "Matrix copies";
    // Vector fills and copies.
    Vector v(m * n, x.data());
    // Two copies of f go in at the front and one at the end, so the old elements start at index 2
    // and the vector grows by 3.
    v.insertItems(0, 2, f);
    v.push_back(f);
    if (v.size != m * n + 3 || !sameBits(v.data[0], f) || !sameBits(v.data[1], f) || !sameBits(v.data[2], x[0]) ||
        !sameBits(v.data[m * n + 2], f))
        return "Vector::insertItems / push_back";
    Vector w(m * n);
    // The whole vector is copied as a sub-vector.
    w.setSubVector(Vector(m * n, x.data()), 0, m * n, 0);
    Vector d(n), fr(m * n), fc(m * n);
    d.setMatRow(M, 0);
    fr.setFlatRow(M);
    fc.setFlatCol(M);
    for (DvSize i = 0; i < m * n; ++i)
        if (!sameBits(w.data[i], x[i]) || !sameBits(fr.data[i], x[i]) || !sameBits(fc.data[i], M.flatCol(i)))
            return "Vector copies";
    for (DvSize j = 0; j < n; ++j)
        if (!sameBits(d.data[j], x[j]))
            return "Vector::setMatRow";
    // Quaternion copies.
    double q4[4] = {x[0], f, x[m * n - 1], -f};
    Quaternion q, p;
    q.setArray(q4);
    p.setVec4(Vector(4, q4));
    double o[4];
    q.toArray(o);
    const Vector qv = q.vectorValue();
    for (int i = 0; i < 4; ++i)
        if (!sameBits(o[i], q4[i]) || !sameBits(qv.data[i], q4[i]))
            return "Quaternion copies";
    if (!sameBits(p.w, q4[0]) || !sameBits(p.z, q4[3]))
        return "Quaternion::setVec4";
    return "";
}

// T, kept out of a template's deduction.
template <class T>
struct Given {
    using type = T;
};

// A row running check with the given further arguments (its form, its
// variant), converted to the check's own parameter types.
template <class... A>
Row row(const char* name, std::string (*check)(double, Rng&, A...), typename Given<A>::type... a)
{
    // The parameter types come from the check's signature alone, and the values are then converted
    // to them. Without Given, the 2 in the row for a 2 x 2 inverse would be deduced as int while
    // the check wants DvSize, and the call would not compile.
    return Row{name, [=](double s, Rng& r) { return check(s, r, a...); }};
}

const std::vector<Row>& table()
{
    // Built on first use and then constant. The test suite refers to rows by their index in this
    // list, for the number of tests and for their names.
    static const std::vector<Row> rows = [] {
    std::vector<Row> rows = {
        row("Vector::setNormalizeVec", lengthCheck, 0),
        row("Vector::setNormalizeSelf", lengthCheck, 1),
        row("Vector::setNormalizeVecL2", lengthCheck, 2),
        row("Vector::l2Norm", lengthCheck, 3),
        {"Vector::angleWith", angleCheck},
        row("Vector::leastSquaresRegressionLine(a, b)", regressionCheck, true),
        row("Vector::leastSquaresRegressionLine()", regressionCheck, false),
        row("Vector::polyRoot k (x - a s)(x - b s)", polyRootCheck, 0),
        row("Vector::polyRoot s (x - a)(x - b)", polyRootCheck, 1),
        row("Vector::polyRoot x^2 - s", polyRootCheck, 2),
        row("Vector::polyRoot cubic at s", polyRootCheck, 3),
        {"Vector::setPrincipalEigen", principalEigenCheck},
        row("Vector::setEig3x3Symmetric random", eigenCheck, false, false),
        row("Vector::setEig3x3Symmetric clustered", eigenCheck, true, false),
        row("Matrix::symmetricEigen3x3 random", eigenCheck, false, true),
        row("Matrix::symmetricEigen3x3 clustered", eigenCheck, true, true),
        row("Vector::setSolveQR(y, A)", qrSolveCheck, 0),
        row("Vector::setSolveQR(y, A, buffer)", qrSolveCheck, 1),
        row("Vector::setSolveQR(y, A, W, buffer)", qrSolveCheck, 2),
        {"Matrix::setQRdecomposition", qrDecompositionCheck},
        {"Vector::setSolveCholesky", choleskyCheck},
        row("Matrix::setInverseSelfChecked 2x2", inverseCheck, 2, true, false),
        row("Matrix::setInverseSelfChecked 3x3", inverseCheck, 3, true, false),
        row("Matrix::setInverseOf3x3", inverseCheck, 3, false, true),
        row("Matrix::setInverseSelf 2x2", inverseCheck, 2, false, false),
        row("Matrix::setInverseSelf 3x3", inverseCheck, 3, false, false),
        row("Matrix::setInverseSelfChecked 4x4", inverseCheck, 4, true, false),
        row("Matrix::setSolveLDLt", matrixSolveCheck, 0),
        row("Matrix::setSolveCholesky", matrixSolveCheck, 1),
        row("Quaternion::setSlerp (rotation vector) near opposite", slerpShortestCheck, true, true),
        row("Quaternion::setSlerp (rotation vector) near equal", slerpShortestCheck, false, true),
        row("Matrix::setOrthonormalYZ", orthonormalCheck, 0),
        row("Matrix::setOrthonormalZY", orthonormalCheck, 1),
        row("Matrix::setOrthonormalXZ", orthonormalCheck, 2),
        row("Matrix::setOrthonormalZX", orthonormalCheck, 3),
        {"Quaternion::cartesianLength", cartesianLengthCheck},
        {"Quaternion::setNormalizeQuat", normalizeQuatCheck},
        {"Quaternion::setHelical", helicalCheck},
        {"Quaternion::setRotationFromVecToVec", rotationVecToVecCheck},
        row("Quaternion::setSlerp near opposite", slerpCheck, 0),
        row("Quaternion::setSlerp_Jacobian near opposite", slerpCheck, 1),
        row("Quaternion::setExtrapolated near equal", slerpCheck, 2),
        {"Quaternion::toHelical", toHelicalCheck},
        {"Quaternion::angleTo_rad", angleToCheck},
        row("Quaternion::toEuler at the gimbal", gimbalCheck, false),
        row("Quaternion::toEulerYUp at the gimbal", gimbalCheck, true),
        row("asinc", asincCheck, false),
        row("asincClamped", asincCheck, true),
        {"acosinc", acosincCheck},
        {"gamma", gammaCheck},
        {"xlog2", xlog2Check},
        sincRow("sinc", davrel::sinc, 1, 0),
        sincRow("sincJacobian", davrel::sincJacobian, 1, 1),
        sincRow("sincHessian", davrel::sincHessian, 1, 2),
        sincRow("cosinc", davrel::cosinc, 2, 0),
        sincRow("cosincJacobian", davrel::cosincJacobian, 2, 1),
        sincRow("cosincHessian", davrel::cosincHessian, 2, 2),
        sincRow("disinc", davrel::disinc, 3, 0),
        sincRow("disincJacobian", davrel::disincJacobian, 3, 1),
        sincRow("disincHessian", davrel::disincHessian, 3, 2),
        row("Tensor::setScaMulTensor", tensorElementCheck, 0),
        row("Tensor::setScaMulTensorAddScaMulTensor", tensorElementCheck, 1),
        row("Tensor::setTensorAddTensor", tensorElementCheck, 2),
        row("Tensor::setTensorEMulTensor", tensorElementCheck, 3),
        row("Tensor::makeTensorDotTensorSimple", tensorContractionCheck, 0),
        row("Tensor::setTensorDotTensor (lists)", tensorContractionCheck, 1),
        row("Tensor::setTensorDotTensor (arrays)", tensorContractionCheck, 2),
        row("Tensor::setTensorContraction", tensorContractionCheck, 3),
        row("Tensor::setSymmetric", tensorContractionCheck, 4),
        row("Spline::init at s", splineCheck, 0),
        row("Spline::init, knots within s", splineCheck, 1),
        row("Spline::initABC at s", splineCheck, 2),
        row("Spline::initABC, knots within s", splineCheck, 3),
        row("Spline::initBCD at s", splineCheck, 4),
        row("Spline::initBCD, knots within s", splineCheck, 5),
        row("Spline::interpolate (static) at s", splineCheck, 6),
        row("Spline::interpolate (static), knots within s", splineCheck, 7),
        row("Squad::interpolate, steps of s", squadCheck, false),
        row("Squad::flush, steps of s", squadCheck, true),
        row("Matrix3x3::toEulerYxz near the gimbal", euler3x3Check, 0),
        row("Matrix3x3::toEulerXzyYup near the gimbal", euler3x3Check, 1),
        row("Matrix3x3::toEulerZxyYup near the gimbal", euler3x3Check, 2),
        {"Givens", givensCheck},
        row("Matrix::setQRdecompositionGivens", rotationFactorsCheck, 0),
        row("Matrix::setQRdecompositionFastGivens", rotationFactorsCheck, 1),
        row("Matrix::setQRdecomposition(Q, scratch)", rotationFactorsCheck, 2),
        row("Matrix::setHessenberg", rotationFactorsCheck, 3),
        row("Matrix::setHessenbergQRstep", rotationFactorsCheck, 4),
        row("Matrix::setQRdecompositionTriSkip(skip)", bandedQrCheck, false),
        row("Matrix::setQRdecompositionTriSkip(skip, scratch)", bandedQrCheck, true),
        row("Matrix::setQtCRdecomposition(W, scratch)", qtcCheck, 0),
        row("Matrix::setQtCRdecomposition(W, V, scratch)", qtcCheck, 1),
        row("Matrix::setQtCRdecomposition(W)", qtcCheck, 2),
        row("Matrix::setSolveQR(B, M, scratch)", qtcCheck, 3),
        row("Matrix::setMatMulMat", productCheck, 0),
        row("Matrix::setMatMulTransMat", productCheck, 1),
        row("Matrix::setTransMatMulMat", productCheck, 2),
        row("Matrix::setAtBA", productCheck, 3),
        row("Matrix binary form", formsCheck, 0),
        row("Matrix text form", formsCheck, 1),
        row("Matrix::readFromString of printf text", formsCheck, 2),
        row("Matrix::writeToPyString", formsCheck, 3),
        row("Vector binary form", formsCheck, 10),
        row("Vector text form", formsCheck, 11),
        row("Vector::readFromString of printf text", formsCheck, 12),
        row("Vector::writeToPyString", formsCheck, 13),
        row("Tensor binary form", formsCheck, 20),
        row("Tensor text form", formsCheck, 21),
        row("Tensor::readFromString of printf text", formsCheck, 22),
        row("Quaternion binary form", quaternionFormsCheck, false),
        row("Quaternion text form (read normalised)", quaternionFormsCheck, true),
        row("Matrix::saveAsMatlab", matFileCheck, false),
        row("Vector::saveAsMatlab", matFileCheck, true),
        row("Matrix::setQuatNormalizeJacobian", normalizeJacobianCheck, 0),
        row("Quaternion::quatNormalize_Jacobian", normalizeJacobianCheck, 1),
        row("Matrix::setQuat", quatMatrixCheck, false),
        row("Matrix::setInvQuat", quatMatrixCheck, true),
        row("Matrix::setRotateX", axisRotationCheck, 0, false),
        row("Matrix::setRotateY", axisRotationCheck, 1, false),
        row("Matrix::setRotateZ", axisRotationCheck, 2, false),
        row("Quaternion::setRotateX", axisRotationCheck, 0, true),
        row("Quaternion::setRotateY", axisRotationCheck, 1, true),
        row("Quaternion::setRotateZ", axisRotationCheck, 2, true),
        row("Matrix::det", determinantCheck, 0),
        row("Matrix::det2x2", determinantCheck, 1),
        row("Matrix::det3x3", determinantCheck, 2),
        inverseSincRow("asincJacobian", davrel::asincJacobian, false, 1),
        inverseSincRow("asincHessian", davrel::asincHessian, false, 2),
        inverseSincRow("acosincJacobian", davrel::acosincJacobian, true, 1),
        inverseSincRow("acosincHessian", davrel::acosincHessian, true, 2),
        row("asinClamped", clampedCheck, 0),
        row("acosClamped", clampedCheck, 1),
        row("acosincClamped", clampedCheck, 2),
        row("asincInv", clampedCheck, 3),
        {"interpolate", interpolateCheck},
        row("digamma", polygammaCheck, 0),
        row("trigamma", polygammaCheck, 1),
        row("Quaternion::setExp", expLnCheck, false),
        row("Quaternion::setLn near the identity", expLnCheck, true),
        row("Quaternion::setQuatMulQuat", quatProductCheck, 0),
        row("Quaternion::setQuatMulInvQuat", quatProductCheck, 1),
        row("Quaternion::setInvQuatMulQuat", quatProductCheck, 2),
        row("Quaternion::setInvQuatMulInvQuat", quatProductCheck, 3),
        row("Quaternion::selfMulQuat", quatProductCheck, 4),
        row("Quaternion::quatMulSelfMulQuat", quatProductCheck, 5),
        row("Quaternion::setRmat near the identity and half turns", rmatCheck, false),
        row("Quaternion::inclination", rmatCheck, true),
        row("Quaternion::setPolar", polarCheck, false),
        row("Quaternion::toPolar near its poles", polarCheck, true),
        row("Quaternion::setHelical_Jacobian near 0", helicalJacobianCheck, false),
        row("Quaternion::toHelical_Jacobian near the identity", helicalJacobianCheck, true),
        row("Vector::setNormOfRows", reductionCheck, 0),
        row("Vector::setSum (rows)", reductionCheck, 1),
        row("Vector::setSum (columns)", reductionCheck, 2),
        row("Vector::setSumSquaresMat", reductionCheck, 3),
        row("Vector::setMatMulVec", reductionCheck, 4),
        row("Vector::setTransMatMulVec", reductionCheck, 5),
        row("Vector::setVecMulMat", reductionCheck, 6),
        row("Vector::setMatMulVecMulSca", reductionCheck, 7),
        row("Vector::setLeftDivideTriU", triangularCheck, 0),
        row("Vector::setLeftDivideTriL", triangularCheck, 1),
        row("Vector::setLeftDivideDiag", triangularCheck, 2),
        row("Matrix::setInverseOfTriL", triangularCheck, 3),
        row("Matrix::setInverseOfTriU", triangularCheck, 4),
        row("Matrix::setInverseOfTriUSelf", triangularCheck, 5),
        row("Matrix3x3::setInverseOfTriL", triangularCheck, 6),
        row("Matrix::setCholesky", choleskyFactorCheck, 0),
        row("Matrix3x3::setCholesky", choleskyFactorCheck, 1),
        row("Matrix::setLDLt", choleskyFactorCheck, 2),
        row("Matrix::setKronMatMulMat", kroneckerCheck, 0),
        row("Matrix::setKronTransMatMulMat", kroneckerCheck, 1),
        row("Matrix::setKronMatMulIdMulMat", kroneckerCheck, 2),
        {"Matrix::setSqrtCovarianceDiff", covarianceDiffCheck},
        row("Matrix::setLeftQuat", quaternionMatrixCheck, 0),
        row("Matrix::setRightQuat", quaternionMatrixCheck, 1),
        row("Quaternion::leftMat", quaternionMatrixCheck, 2),
        row("Quaternion::rightMat", quaternionMatrixCheck, 3),
        row("Quaternion::selfMulQuat_Jacobian", quaternionMatrixCheck, 4),
        row("Quaternion::quatMulSelf_Jacobian", quaternionMatrixCheck, 5),
        row("Quaternion::quatMulSelfMulQuat_Jacobian", quaternionMatrixCheck, 6),
        {"Quaternion::rotate_Jacobian", rotateJacobianCheck},
        {"Quaternion::setPolar with derivatives", polarDerivativesCheck},
        {"Quaternion::toEulerWithError", eulerWithErrorCheck},
        {"Quaternion::toEulerUncertainty", eulerUncertaintyCheck},
        {"Copies and fills of Matrix, Vector and Quaternion", copiesCheck},
        row("Matrix::setSub_scaMulMat", blockArithmeticCheck, 0),
        row("Matrix::setSub_matAddMat", blockArithmeticCheck, 1),
        row("Matrix::setSub_scalar", blockArithmeticCheck, 2),
        row("Matrix::setSub_identity", blockArithmeticCheck, 3),
        row("Matrix::setRow_rowAddScaMulRow", blockArithmeticCheck, 4),
        row("Matrix::setMatAddVec (one row)", blockArithmeticCheck, 5),
        {"Matrix::setPermutation, isValid, isValid2 (and Vector, Tensor)", permutationValidityCheck},
        row("Matrix::setUnpackedBanded, setTransposePackedBanded", packedBandCheck, 0),
        row("Matrix::setCholeskyPackedBanded, setSolveTriLPackedBanded", packedBandCheck, 1),
        row("Matrix::setTransposePackedBandedSelf, setSolveTriUPackedBanded", packedBandCheck, 2),
        {"Quaternion::toHelical (long way), setHelical (positive)", helicalLongWayCheck},
        {"SparseVector::setVecAddVec, setVecSubVec, setNegVec; SparseMatrix::setIdentity, setValue", sparseBasicsCheck},
        row("Vector::display", displayCheck, 0),
        row("Quaternion::display", displayCheck, 1),
        row("Vector stream form", displayCheck, 2),
        row("Quaternion stream form", displayCheck, 3),
        row("Matrix stream form", displayCheck, 4),
        {"Quaternion::saveAsMatlab", quaternionMatFileCheck},
        {"toVector3", fixedPointCheck},
        {"Vector::greatestCommonDenominator", gcdCheck},
        row("SparseMatrix::isSelfAddMat", sparseInPlaceCheck, 0),
        row("SparseMatrix::isSelfSubMat", sparseInPlaceCheck, 1),
        row("SparseMatrix::setSelfAddScaMulMat", sparseInPlaceCheck, 2),
        row("SparseMatrix::isSelfMulSca", sparseInPlaceCheck, 3),
        row("SparseMatrix::isSelfAddVecMulMat", sparseInPlaceCheck, 4),
        row("SparseVector::isSelfAddVec", sparseInPlaceCheck, 5),
        row("SparseVector::isSelfSubVec", sparseInPlaceCheck, 6),
        row("SparseVector::isSelfAddScaMulVec", sparseInPlaceCheck, 7),
        row("SparseVector::isSelfMulSca", sparseInPlaceCheck, 8),
        row("SparseVector::isSelfNegVec", sparseInPlaceCheck, 9),
        row("Quaternion::setSlerp (shortest) near equal", slerpShortestCheck, false, false),
        row("Quaternion::setSlerp (shortest) near opposite", slerpShortestCheck, true, false),
        row("Matrix::extractHouseholderVec and setHouseholderReflectionFast", householderCheck, 0),
        row("Matrix::extractHouseholderVec and setHouseholderReflection", householderCheck, 1),
        row("Matrix::extractHouseholderVec and setHouseholderReflectionTriSkip", householderCheck, 2),
        row("Matrix::setGivensRotationRows", givensRotationCheck, false),
        row("Matrix::setGivensRotationCols", givensRotationCheck, true),
        {"fastGivens", fastGivensCheck},
        row("Matrix::setInverseOf (LU)", otherInverseCheck, 0),
        row("Matrix::setInverseDiagonal", otherInverseCheck, 1),
        row("Matrix::setInverseOfWithLRIdentity", otherInverseCheck, 2),
        row("Vector::setTriLMulVec", vectorMatrixCheck, 0),
        row("Vector::setScaMulMatMulVecAddVec", vectorMatrixCheck, 1),
        row("Vector::setMatMulVecAddVecMulSca", vectorMatrixCheck, 2),
        row("Vector::setSelfAddScaMulMatMulVec", vectorMatrixCheck, 3),
        row("Vector::setDiagMatMulMat", vectorMatrixCheck, 4),
        row("Vector::setDiagMatMulTransMat", vectorMatrixCheck, 5),
        row("Matrix::setMatMulVec", vectorMatrixCheck, 6),
        row("Matrix::setVecMulMat", vectorMatrixCheck, 7),
        row("Matrix::setKronHorVecMulIdMulMat", vectorMatrixCheck, 8),
        row("Matrix::setKronIdMulMatMulMat", vectorMatrixCheck, 9),
        row("Matrix::setEulerSingle", eulerDerivativeCheck, false),
        row("Matrix::setEulerGeneric derivatives", eulerDerivativeCheck, true),
        {"Matrix::setSnapToPrincipalAxes, maxAbsValForRow", snapCheck},
        row("Matrix3x3::setPurified", matrix3x3MiscCheck, true),
        row("Matrix3x3::setMatMulTransMat", matrix3x3MiscCheck, false),
        row("SparseVector::cartesianLength", sparseVectorCheck, 0),
        row("SparseVector::setNormalizeSelf", sparseVectorCheck, 1),
        row("SparseVector::dotProduct (sparse)", sparseVectorCheck, 2),
        row("SparseVector::dotProduct (dense)", sparseVectorCheck, 3),
        row("SparseVector::setScaMulVecAddScaMulVec", sparseVectorCheck, 4),
        row("SparseVector::sumVal", sparseVectorCheck, 5),
        row("SparseMatrix::setMatMulMat (sparse)", sparseMatrixCheck, 0),
        row("SparseMatrix::setTransMatMulMat", sparseMatrixCheck, 1),
        row("SparseMatrix::setMatMulMat (dense, sparse)", sparseMatrixCheck, 2),
        row("SparseMatrix::setScaMulMatAddScaMulMat", sparseMatrixCheck, 3),
        row("SparseVector::setMatMulVec", sparseMatrixCheck, 4),
        row("Matrix::setMatMulMatSparse", zeroSkipCheck, 0),
        row("Matrix::setMatMulMat (template)", zeroSkipCheck, 1),
        row("Matrix::setMatMulMat (SparseInfo)", zeroSkipCheck, 2),
        row("Matrix::setMatMulTransMat (SparseInfo)", zeroSkipCheck, 3),
        row("Matrix::setABAt (SparseInfo)", zeroSkipCheck, 4),
        {"Vector clamping, extremes, median, permutations, constructRange", vectorMiscCheck},
        {"Quaternion normalising constructor, setNegSelfNearest, setPositiveDefinite, isValid", quaternionMiscCheck},
        row("Matrix::setScaMulMatMulMat", moreProductsCheck, 0),
        row("Matrix::setTransMatMulMat(A)", moreProductsCheck, 1),
        row("Matrix::setMatMulMatSymmetrical", moreProductsCheck, 2),
        row("Matrix::setMatMulTransMatSymmetrical", moreProductsCheck, 3),
        row("Matrix::setMatMulMatMulMat", moreProductsCheck, 4),
        row("Matrix::setABAt", moreProductsCheck, 5),
        row("Matrix::setABAtSymmetrical", moreProductsCheck, 6),
        row("Matrix::setABAtDiagonal", moreProductsCheck, 7),
        row("Matrix::setSelfAddScaMulMatMulMat", moreProductsCheck, 8),
        row("Matrix::setMatMulMatTriL", moreProductsCheck, 9),
        row("Matrix::setMatMulMatTrivial", moreProductsCheck, 10),
        row("Matrix::setMatMulMatBlocked", moreProductsCheck, 11),
        row("Matrix::setMatMulTransMatTrivial", moreProductsCheck, 12),
        row("Matrix::setMatMulTransMatBlocked", moreProductsCheck, 13),
        row("Matrix::setMatMulMatTriLSkip", moreProductsCheck, 14),
        row("Matrix::setEulerGeneric", eulerMatrixCheck, 0),
        row("Matrix::setEuler", eulerMatrixCheck, 1),
        row("Vector::setOrthonormalMatrix", eulerMatrixCheck, 2),
        {"Matrix::setExpMatrixInt", expMatrixIntCheck},
        row("Vector::setSolvePackedBanded", bandSolveCheck, 0),
        row("Vector::setSolveCholeskyPackedBanded", bandSolveCheck, 1),
        row("Vector::setSolveYisMX", bandSolveCheck, 2),
        row("Vector::polyVal", polynomialCheck, 0),
        row("Vector::polyCauchyBound", polynomialCheck, 1),
        row("Vector::setPolyGrad", polynomialCheck, 2),
        row("Vector::polyRootFalsePosition", polynomialCheck, 3),
        {"Vector::setRealDFT", realDftCheck},
        {"fuzzyIsEqual, fuzzyCompareRelative, ulpDiff, ulpCompare", comparisonCheck},
        {"Tensor::setIdentity, minVal, maxVal, isEqual", tensorMiscCheck},
        {"Matrix statistics", matrixStatisticsCheck},
        row("Quaternion::setEuler and toEuler", quaternionEulerCheck, 0),
        row("Quaternion::setEulerYUp and toEulerYUp", quaternionEulerCheck, 1),
        row("Quaternion::toEulerZXY near the gimbal", quaternionEulerCheck, 2),
        row("Vector::setRotateVecByInvQuat", vectorRotationCheck, 0),
        row("Vector::setRotateVecByQuatAddVec", vectorRotationCheck, 1),
        row("Quaternion::rotate", vectorRotationCheck, 2),
        row("Vector::setSelfCrossVec", vectorRotationCheck, 3),
        row("Vector::setVecCrossSelf", vectorRotationCheck, 4),
    };
    // The element-wise rows are appended after the explicit ones. New rows may go anywhere; only
    // their index, and with it the number in the test's name, moves.
    for (std::vector<Row> more : {matrixElementRows(), moreMatrixElementRows(), vectorRows()})
        rows.insert(rows.end(), more.begin(), more.end());
    return rows;
    }();
    return rows;
}

// The parameter is the index of a row, so each row is a test of its own that can be run and can
// fail alone.
class ScaleSweep : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(ScaleSweep, RightAtEveryScale)
{
    // A reference into the static table, valid for the life of the program.
    const Row& row = table()[GetParam()];
    // Seeded by the row's name (FNV-1a): a row added or moved leaves the
    // others' operands as they were.
    std::uint64_t seed = 0xcbf29ce484222325u;
    // The conversion to unsigned char matters for characters above 127, which would otherwise be
    // sign-extended and change the hash between platforms. Two rows with the same name would get
    // the same operands.
    for (const char ch : std::string(row.name)) {
        seed ^= static_cast<unsigned char>(ch);
        seed *= 0x100000001b3u;
    }
    // One generator serves all scales of the row, so the operands at a given scale depend on every
    // draw before it. To reproduce a failure the loop has to run from the first scale on.
    Rng rng(seed);
    int failures = 0;
    std::string first;
    double firstScale = 0;
    // The loop does not stop at the first wrong scale. The count tells whether a kernel fails
    // everywhere or only near an edge of the range.
    for (double s : scales()) {
        const std::string e = row.check(s, rng);
        if (!e.empty()) {
            if (failures == 0) {
                // Only the first failure is kept in words, since the later ones usually repeat it.
                first = e;
                firstScale = s;
            }
            ++failures;
        }
    }
    EXPECT_EQ(failures, 0) << row.name << ": " << failures << " of " << scales().size()
                           << " scales wrong; first at s = " << firstScale << ": " << first;
}

// The range is evaluated while the tests are being registered, before main. That works because the
// table and the scales are function-local statics, created when first asked for, and not globals
// whose order of construction would matter.
INSTANTIATE_TEST_SUITE_P(Rows, ScaleSweep, ::testing::Range<std::size_t>(0, table().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // everything else is replaced. The index in front keeps names unique
                             // when two of them differ only in replaced characters, as in
                             // 0_Vector__setNormalizeVec.
                             std::string n = std::to_string(info.param) + "_" + table()[info.param].name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
