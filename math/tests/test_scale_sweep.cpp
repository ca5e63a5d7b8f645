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
// number) count as right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "davrel_math_base.h"
#include "davrel_matrix.h"
#include "davrel_quaternion.h"
#include "davrel_vector.h"
#include "dvexception.h"
#include "lapack_binding.h"

using davrel::Matrix;
using davrel::Quaternion;
using davrel::Vector;

namespace {

using L = long double;
using Rng = std::mt19937_64;

const double kEps = std::numeric_limits<double>::epsilon();
const double kTol = 64 * kEps;
const L kPiL = 3.141592653589793238462643383279502884L;

// The scales of every row: log-uniform random ones, whole decades and the
// edges of the range.
const std::vector<double>& scales()
{
    static const std::vector<double> out = [] {
        std::vector<double> s;
        Rng rng(20261226);
        std::uniform_real_distribution<double> e(-300, 300);
        for (int i = 0; i < 300; ++i)
            s.push_back(std::pow(10.0, e(rng)));
        for (int d = -300; d <= 300; ++d)
            s.push_back(std::pow(10.0, d));
        for (double x : {DBL_MIN, 4 * DBL_MIN, 1e-307, DBL_MAX / 16, DBL_MAX / 4, 1e308})
            s.push_back(x);
        return s;
    }();
    return out;
}

double uni(Rng& rng, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

// An outcome: "" when right, else what was wrong.
using Check = std::function<std::string(double s, Rng& rng)>;

struct Row {
    const char* name;
    Check check;
};

std::string describe(const char* what, double got, L ref, double tol)
{
    std::ostringstream o;
    o.precision(17);
    o << what << " = " << got << ", reference " << static_cast<double>(ref) << " (allowed " << tol << ")";
    return o.str();
}

// got against ref within tol (absolute), with results below the normal range
// allowed to lose up to the smallest normal number and results beyond the
// range allowed to be infinite.
bool near(double got, L ref, L tol)
{
    if (std::isnan(got))
        return false;
    if (std::fabs(ref) > DBL_MAX)
        return std::fabs(got) >= DBL_MAX / 2 && (got > 0) == (ref > 0);
    return std::fabs(got - ref) <= tol + DBL_MIN;
}

std::string errorText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const DvException& e) {
        return e.what();
    }
    return "";
}

bool isRefusal(const std::string& e)
{
    return e.find("matrix is singular") != std::string::npos || e.find("determinant near 0.") != std::string::npos;
}

// A scale that stays finite when multiplied by up to 8.
double safe(double s) { return std::fmin(s, DBL_MAX / 8); }

// --- Long double references ---------------------------------------------------------------

L lnorm(const std::vector<L>& v)
{
    L s = 0;
    for (L x : v)
        s += x * x;
    return std::sqrt(s);
}

std::vector<double> randomVector(Rng& rng, DvSize n, double s)
{
    std::vector<double> v(n);
    for (double& x : v)
        x = uni(rng, -1, 1) * s;
    return v;
}

// x of A x = b by LU with pivoting in long double.
std::vector<L> solveL(const Matrix& A, const std::vector<double>& b)
{
    const DvSize n = A.rows;
    std::vector<std::vector<L>> a(n, std::vector<L>(n + 1));
    for (DvSize i = 0; i < n; ++i) {
        for (DvSize j = 0; j < n; ++j)
            a[i][j] = A.data[i * A.stride + j];
        a[i][n] = b[i];
    }
    for (DvSize k = 0; k < n; ++k) {
        DvSize p = k;
        for (DvSize i = k + 1; i < n; ++i)
            if (std::fabs(a[i][k]) > std::fabs(a[p][k]))
                p = i;
        std::swap(a[k], a[p]);
        for (DvSize i = k + 1; i < n; ++i) {
            const L f = a[i][k] / a[k][k];
            for (DvSize j = k; j <= n; ++j)
                a[i][j] -= f * a[k][j];
        }
    }
    std::vector<L> x(n);
    for (DvSize i = n; i-- > 0;) {
        L t = a[i][n];
        for (DvSize j = i + 1; j < n; ++j)
            t -= a[i][j] * x[j];
        x[i] = t / a[i][i];
    }
    return x;
}

// A well-conditioned n x n matrix (diagonally dominant, condition below
// about 4) at scale s, its condition estimate.
Matrix wellConditioned(Rng& rng, DvSize n, double s0)
{
    // Room for the column norms and the products of the factorisations.
    const double s = std::fmin(s0, DBL_MAX / (64.0 * static_cast<double>(n * n)));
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
    L sum = 0, fact = 1;
    for (int i = 2; i <= shift; ++i)
        fact *= i;
    for (int k = 0; k < 40; ++k) {
        if (k > 0)
            fact *= static_cast<L>((2 * k + shift - 1) * (2 * k + shift));
        const int p = 2 * k - derivative;
        L coef = (k % 2 ? -1 : 1) / fact;
        if (derivative >= 1)
            coef *= 2 * k;
        if (derivative >= 2)
            coef *= 2 * k - 1;
        if (coef == 0)
            continue;
        sum += coef * std::pow(x, static_cast<L>(p));
    }
    return sum;
}

// The closed forms for |x| >= 1, with the sum of the magnitudes of their
// terms (the scale of their rounding) into envelope.
L closedOf(int shift, int derivative, L x, L& envelope)
{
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
        if (derivative == 0)
            t = {1 / (x * x), -c / (x * x)};
        else if (derivative == 1)
            t = {s / (x * x), -2 / (x * x * x), 2 * c / (x * x * x)};
        else
            t = {c / (x * x), -4 * s / (x * x * x), 6 / (x * x * x * x), -6 * c / (x * x * x * x)};
    } else {
        if (derivative == 0)
            t = {1 / (x * x), -s / (x * x * x)};
        else if (derivative == 1)
            t = {1 / (x * x * x), -c / (x * x * x), -3 / (x * x * x), 3 * s / (x * x * x * x)};
        else
            t = {s / (x * x * x), -6 / (x * x * x * x), 6 * c / (x * x * x * x), 12 / (x * x * x * x),
                 -12 * s / (x * x * x * x * x)};
    }
    L sum = 0;
    envelope = 0;
    for (L v : t) {
        sum += v;
        envelope += std::fabs(v);
    }
    return sum;
}

Row sincRow(const char* name, double (*f)(double), int shift, int derivative)
{
    return Row{name, [=](double s, Rng& rng) -> std::string {
                   const double x = (uni(rng, 0, 1) < 0.5 ? -1 : 1) * s * uni(rng, 0.5, 1);
                   const L lx = x;
                   L ref, envelope;
                   if (std::fabs(lx) < 1) {
                       ref = seriesOf(shift, derivative, lx);
                       // The next derivative times x bounds the effect of x's rounding.
                       envelope = std::fabs(ref) + std::fabs(lx * seriesOf(shift, std::min(derivative + 1, 2), lx));
                       if (std::fabs(lx) >= 0.05L) {
                           // From each function's threshold (0.058 .. 0.077) on,
                           // its closed form's terms cancel to the series' value:
                           // their magnitudes are the scale of its rounding.
                           L closed = 0;
                           closedOf(shift, derivative, lx, closed);
                           envelope = std::fmax(envelope, closed);
                       }
                   } else {
                       ref = closedOf(shift, derivative, lx, envelope);
                       envelope *= 2; // sin and cos are rounded themselves
                   }
                   const double got = f(x);
                   return near(got, ref, kTol * envelope) ? "" : describe(name, got, ref, double(kTol * envelope));
               }};
}

// --- Quaternions in long double ---------------------------------------------------------------

struct LQ {
    L w, x, y, z;
};

LQ lmul(const LQ& p, const LQ& q)
{
    return LQ{p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
              p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x, p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

LQ lq(const DvQuaternion& q) { return LQ{q.w, q.x, q.y, q.z}; }

L qdiff(const LQ& a, const LQ& b)
{
    return std::fabs(a.w - b.w) + std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z);
}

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
    const Quaternion r = randomUnit(rng);
    const L d = L(r.w) * a.w + L(r.x) * a.x + L(r.y) * a.y + L(r.z) * a.z;
    LQ p{r.w - d * a.w, r.x - d * a.x, r.y - d * a.y, r.z - d * a.z};
    const L n = std::sqrt(p.w * p.w + p.x * p.x + p.y * p.y + p.z * p.z);
    return LQ{p.w / n, p.x / n, p.y / n, p.z / n};
}

// a (x) (a* b)^t in long double (about z when a* b has no axis).
LQ pathOf(const Quaternion& a, const Quaternion& b, double t)
{
    const LQ A = lq(a);
    const LQ r = lmul(LQ{A.w, -A.x, -A.y, -A.z}, lq(b));
    const L v = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    const L theta = std::atan2(v, r.w);
    const LQ u = v > 0 ? LQ{0, r.x / v, r.y / v, r.z / v} : LQ{0, 0, 0, 1};
    const L c = std::cos(t * theta), sn = std::sin(t * theta);
    return lmul(A, LQ{c, sn * u.x, sn * u.y, sn * u.z});
}

// --- 3 x 3 symmetric matrices of given spectra ----------------------------------------------------

Matrix spectrumMatrix(Rng& rng, const L l[3], double s)
{
    const Quaternion q = randomUnit(rng);
    const L w = q.w, x = q.x, y = q.y, z = q.z;
    const L R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                       {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                       {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    Matrix M(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) {
            L v = 0;
            for (int k = 0; k < 3; ++k)
                v += R[i][k] * l[k] * R[j][k];
            M(i, j) = M(j, i) = static_cast<double>(v * s);
        }
    return M;
}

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
    const Matrix M = spectrumMatrix(rng, l, safe(s) / 2);
    const double a = largestOf(M);
    if (!(a >= DBL_MIN * 0x1p60))
        return ""; // the spectrum itself is lost to underflow
    std::vector<double> col = lapack::colMajor(M), w(3), work(64);
    const int n = 3, lwork = 64;
    int info = 0;
    dsyev_("N", "U", &n, col.data(), &n, w.data(), work.data(), &lwork, &info);
    if (info != 0)
        return "dsyev failed";
    Vector values(3);
    Matrix V(3, 3);
    if (vectors)
        M.symmetricEigen3x3(values, &V);
    else
        values.setEig3x3Symmetric(M);
    std::vector<double> got(values.data, values.data + 3);
    std::sort(got.begin(), got.end());
    for (int k = 0; k < 3; ++k)
        if (!near(got[k], w[k], kTol * a))
            return describe("eigenvalue", got[k], w[k], kTol * a);
    if (vectors)
        for (int k = 0; k < 3; ++k) {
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

std::string qrSolveCheck(double s, Rng& rng, int form)
{
    const DvSize n = 2 + static_cast<DvSize>(rng() % 4);
    const Matrix A = wellConditioned(rng, n, s);
    const std::vector<double> b = randomVector(rng, n, 1.0);
    const std::vector<L> ref = solveL(A, b);
    Matrix M(A);
    Vector x(n), y(n, b.data());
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
    const L xn = lnorm(ref);
    for (DvSize i = 0; i < n; ++i)
        if (!near(x.data[i], ref[i], kTol * 4 * xn))
            return describe("x", x.data[i], ref[i], double(kTol * 4 * xn));
    return "";
}

std::string inverseCheck(double s, Rng& rng, DvSize n, bool checked, bool of3x3)
{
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
    const Matrix& got = of3x3 ? out : M;
    // The determinant is about (2n)^n s^n: below 1e-16 the checked form
    // refuses.
    if (!e.empty())
        return checked && isRefusal(e) && std::pow(L(s) * 2 * n, L(n)) < 1e-15L ? "" : "threw " + e;
    for (DvSize j = 0; j < n; ++j) {
        std::vector<double> unit(n, 0.0);
        unit[j] = 1.0;
        const std::vector<L> ref = solveL(A, unit);
        const L cn = lnorm(ref);
        for (DvSize i = 0; i < n; ++i)
            if (!near(got(i, j), ref[i], kTol * 4 * cn))
                return describe("inverse element", got(i, j), ref[i], double(kTol * 4 * cn));
    }
    return "";
}

std::string lengthCheck(double s, Rng& rng, int form)
{
    const DvSize n = 1 + static_cast<DvSize>(rng() % 6);
    const std::vector<double> v0 = randomVector(rng, n, safe(s));
    const std::vector<L> lv(v0.begin(), v0.end());
    const L len = lnorm(lv);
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
    const Vector& unit = form == 1 ? v : out;
    double largest = 0;
    for (double x : v0)
        largest = std::fmax(largest, std::fabs(x));
    if (form >= 2 && largest <= 1e-307) {
        // The scaled norm is 0 there by definition, and the L2 normalisation
        // zeroes the vector.
        if (got != 0.0)
            return "scaled norm not 0 at or below 1e-307";
        if (form == 2)
            for (DvSize i = 0; i < n; ++i)
                if (unit.data[i] != 0.0)
                    return "not zeroed at or below 1e-307";
        return "";
    }
    if (form <= 1 && len < 1e-16L * (1 + 1e-12L)) {
        // Zeroed below 1e-16 (a length at the threshold may go either way).
        if (len > 1e-16L * (1 - 1e-12L))
            return "";
        for (DvSize i = 0; i < n; ++i)
            if (unit.data[i] != 0.0)
                return "not zeroed below 1e-16";
        return got == 0.0 ? "" : "length not 0 below 1e-16";
    }
    if (!near(got, len, 4 * kEps * len))
        return describe("length", got, len, double(4 * kEps * len));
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
    const double s2 = std::fmin(safe(s) * std::pow(10.0, uni(rng, -5, 5)), DBL_MAX / 8);
    const std::vector<double> b0 = randomVector(rng, n, s2 < DBL_MIN * 0x1p60 ? safe(s) : s2);
    const std::vector<L> a(a0.begin(), a0.end()), b(b0.begin(), b0.end());
    L d = 0;
    for (DvSize i = 0; i < n; ++i)
        d += a[i] * b[i];
    const L c = d / (lnorm(a) * lnorm(b));
    const L ref = std::acos(std::fmax(-1.0L, std::fmin(1.0L, c)));
    const double got = Vector(n, a0.data()).angleWith(Vector(n, b0.data()));
    const L sine = std::sqrt(std::fmax(0.0L, 1 - c * c));
    const L tol = kTol * (1 + 1 / std::fmax(sine, 1e-8L));
    return near(got, ref, tol) ? "" : describe("angle", got, ref, double(tol));
}

std::string regressionCheck(double s, Rng& rng, bool withAbscissas)
{
    const DvSize n = 3 + static_cast<DvSize>(rng() % 20);
    // Abscissas offset by s (or the indices), ordinates at scale s2 around a line.
    const double offset = std::fmin(s, 1e300) * (uni(rng, 0, 1) < 0.5 ? -1 : 1);
    const double slope = uni(rng, -2, 2), scaleY = std::fmin(s, 1e300);
    std::vector<double> a(n), b(n);
    for (DvSize i = 0; i < n; ++i) {
        a[i] = withAbscissas ? offset + static_cast<double>(i) * std::fmax(1.0, std::fabs(offset) * 0x1p-40) : double(i);
        b[i] = (slope * static_cast<double>(i) + uni(rng, -0.1, 0.1)) * (withAbscissas ? 1.0 : scaleY);
    }
    if (withAbscissas && !(a[n - 1] != a[0]))
        return "";
    // The reference from centred sums in long double.
    L mx = 0, my = 0;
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
    const L refSlope = sxy / sxx;
    const L refIntercept = my - refSlope * mx;
    const std::pair<double, double> got =
        withAbscissas ? Vector::leastSquaresRegressionLine(Vector(n, a.data()), Vector(n, b.data()))
                      : Vector(n, b.data()).leastSquaresRegressionLine();
    // The slope's condition: the ordinates' spread against the abscissas'.
    const L slopeTol = kTol * 4 * n * (std::fabs(refSlope) + std::sqrt(syy / sxx));
    if (!near(got.first, refSlope, slopeTol))
        return describe("slope", got.first, refSlope, double(slopeTol));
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
    const double k = std::pow(10.0, uni(rng, -3, 3));
    std::vector<double> c;
    std::vector<L> roots;
    if (form == 0 || form == 3) {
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
        for (L x : exact) {
            if (std::fabs(x) < 0x1p-960L || std::fabs(x) > DBL_MAX)
                return ""; // a coefficient out of the range: not the polynomial asked for
            c.push_back(static_cast<double>(x));
        }
    } else if (form == 1) {
        c = {s, -s * (r1 + r2), s * r1 * r2};
        roots = {L(r2), L(r1)};
    } else {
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
            L f = c[0], df = 0;
            for (std::size_t i = 1; i < c.size(); ++i) {
                df = df * r + f;
                f = f * r + c[i];
            }
            if (df == 0)
                break;
            r -= f / df;
        }
    Vector p(c.size(), c.data()), out(c.size());
    const DvSize m = p.polyRoot(out, 0, 0);
    if (m != roots.size()) {
        std::ostringstream o;
        o << m << " roots instead of " << roots.size();
        return o.str();
    }
    for (DvSize i = 0; i < m; ++i) {
        const L tol = 1e-8L * std::fabs(roots[i]); // the acceptance test's own 1e-9 relative residual
        if (!near(out.data[i], roots[i], tol))
            return describe("root", out.data[i], roots[i], double(tol));
    }
    return "";
}

std::string principalEigenCheck(double s, Rng& rng)
{
    const L l[3] = {3, uni(rng, -1, 1), uni(rng, -1, 1)};
    const Matrix M = spectrumMatrix(rng, l, safe(s) / 4);
    const double a = largestOf(M);
    if (!(a >= 1e-15))
        return ""; // below the power iteration's zeroing at 1e-16
    std::vector<double> col = lapack::colMajor(M), w(3), work(64);
    const int n = 3, lwork = 64;
    int info = 0;
    dsyev_("V", "U", &n, col.data(), &n, w.data(), work.data(), &lwork, &info);
    Vector v(3);
    double value = 0;
    v.setPrincipalEigen(M, value);
    // 20 passes with the ratio at most 1/3: the eigenvalue to within 1e-9.
    if (!near(value, std::fabs(w[2]), 1e-9 * std::fabs(w[2])))
        return describe("eigenvalue", value, std::fabs(w[2]), 1e-9 * std::fabs(w[2]));
    const double d = std::fabs(v.data[0] * col[6] + v.data[1] * col[7] + v.data[2] * col[8]);
    return near(d, 1.0L, 1e-8L) ? "" : describe("|v . eigenvector|", d, 1, 1e-8);
}

std::string orthonormalCheck(double s, Rng& rng, int form)
{
    const std::vector<double> u0 = randomVector(rng, 3, safe(s)), v0 = randomVector(rng, 3, safe(s));
    const std::vector<L> u(u0.begin(), u0.end());
    const L lu = lnorm(u);
    if (lu < 1e-15L)
        return ""; // below the normalisation's zeroing
    L cr[3] = {u[1] * v0[2] - u[2] * v0[1], u[2] * v0[0] - u[0] * v0[2], u[0] * v0[1] - u[1] * v0[0]};
    const L lc = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]) / lu;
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
    const L cond = 1 + lu * lnorm(std::vector<L>(v0.begin(), v0.end())) / (lc * lu);
    for (int i = 0; i < 3; ++i) {
        if (!near(F(i, axis), u[i] / lu, 8 * kEps))
            return describe("axis element", F(i, axis), u[i] / lu, 8 * kEps);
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
    Quaternion q;
    q.setHelical(Vector(3, r0.data()), false);
    const L n = L(q.w) * q.w + L(q.x) * q.x + L(q.y) * q.y + L(q.z) * q.z;
    if (!(std::fabs(n - 1) <= 8 * kEps))
        return describe("|q|^2", static_cast<double>(n), 1, 8 * kEps);
    const L vx = q.x, vy = q.y, vz = q.z;
    const L cx = vy * r[2] - vz * r[1], cy = vz * r[0] - vx * r[2], cz = vx * r[1] - vy * r[0];
    const L off = std::sqrt(cx * cx + cy * cy + cz * cz) / len;
    if (!(off <= 8 * kEps))
        return describe("vector part off the axis", static_cast<double>(off), 0, 8 * kEps);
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
    const std::vector<double> c = randomVector(rng, 4, safe(s));
    const Quaternion q(c[0], c[1], c[2], c[3]);
    const L ref = lnorm(std::vector<L>(c.begin(), c.end()));
    const double got = q.cartesianLength();
    return near(got, ref, 4 * kEps * ref) ? "" : describe("length", got, ref, double(4 * kEps * ref));
}

std::string normalizeQuatCheck(double s, Rng& rng)
{
    const std::vector<double> c = randomVector(rng, 4, safe(s));
    const std::vector<L> lc(c.begin(), c.end());
    const L n = lnorm(lc);
    Quaternion q;
    q.setNormalizeQuat(Quaternion(c[0], c[1], c[2], c[3]));
    const double got[4] = {q.w, q.x, q.y, q.z};
    for (int i = 0; i < 4; ++i)
        if (!near(got[i], lc[i] / n, 8 * kEps))
            return describe("component", got[i], lc[i] / n, 8 * kEps);
    return "";
}

// The slerp forms at angle s (clamped below 0.1) from opposite (without the
// shortest path) or from equal.
std::string slerpCheck(double s, Rng& rng, int form)
{
    const Quaternion a = randomUnit(rng);
    const L tilt = std::fmin(s, 0.1);
    const LQ p = perpendicularTo(a, rng);
    const bool opposite = form != 2;
    const L ca = std::cos(tilt), sa = std::sin(tilt);
    const L sign = opposite ? -1 : 1;
    const Quaternion b(static_cast<double>(sign * ca * a.w + sa * p.w), static_cast<double>(sign * ca * a.x + sa * p.x),
                       static_cast<double>(sign * ca * a.y + sa * p.y), static_cast<double>(sign * ca * a.z + sa * p.z));
    const double t = uni(rng, 0.05, 0.95);
    Quaternion got;
    Matrix Ja(4, 4), Jb(4, 4);
    if (form == 0)
        got.setSlerp(a, b, t, false);
    else if (form == 1)
        got.setSlerp_Jacobian(a, b, t, &Ja, &Jb, false);
    else
        got.setExtrapolated(a, b, t);
    const LQ ref = pathOf(a, b, t);
    // Near opposite the path's axis is as well conditioned as a* b's (eps /
    // sin of the angle from opposite); near equal everything is.
    const L cond = opposite ? 1 + 1 / std::sin(std::fmax(tilt, 1e-300L)) : 1;
    const L err = qdiff(lq(got), ref);
    return err <= kTol * cond ? "" : describe("|q - reference|", static_cast<double>(err), 0, double(kTol * cond));
}

std::string rotationVecToVecCheck(double s, Rng& rng)
{
    const std::vector<double> a0 = randomVector(rng, 3, safe(s)), b0 = randomVector(rng, 3, safe(s));
    const std::vector<L> a(a0.begin(), a0.end()), b(b0.begin(), b0.end());
    const L la = lnorm(a), lb = lnorm(b);
    Quaternion q;
    q.setRotationFromVecToVec(Vector(3, a0.data()), Vector(3, b0.data()));
    // q rotates a / |a| onto b / |b|.
    const LQ Q = lq(q);
    const LQ r = lmul(lmul(Q, LQ{0, a[0] / la, a[1] / la, a[2] / la}), LQ{Q.w, -Q.x, -Q.y, -Q.z});
    const L err = std::fabs(r.x - b[0] / lb) + std::fabs(r.y - b[1] / lb) + std::fabs(r.z - b[2] / lb);
    L d = 0;
    for (int i = 0; i < 3; ++i)
        d += a[i] * b[i];
    const L c = d / (la * lb);
    const L cond = 1 + 1 / std::fmax(std::sqrt(std::fmax(0.0L, 1 + c)), 1e-8L); // ill-conditioned near opposite
    return err <= kTol * cond ? "" : describe("|q a q* - b|", static_cast<double>(err), 0, double(kTol * cond));
}

std::string choleskyCheck(double s, Rng& rng)
{
    const DvSize n = 2 + static_cast<DvSize>(rng() % 4);
    Matrix G = wellConditioned(rng, n, 1.0);
    Matrix A(n, n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j) {
            L v = 0;
            for (DvSize k = 0; k < n; ++k)
                v += L(G(i, k)) * G(j, k);
            A(i, j) = static_cast<double>(v) * std::fmin(s, 1e300);
        }
    const std::vector<double> b = randomVector(rng, n, 1.0);
    const std::vector<L> ref = solveL(A, b);
    Matrix M(A);
    Vector x(n), y(n, b.data());
    const std::string e = errorText([&] { x.setSolveCholesky(y, M); });
    if (!e.empty())
        return "threw " + e;
    const L xn = lnorm(ref);
    for (DvSize i = 0; i < n; ++i)
        if (!near(x.data[i], ref[i], kTol * 16 * xn))
            return describe("x", x.data[i], ref[i], double(kTol * 16 * xn));
    return "";
}

std::string qrDecompositionCheck(double s, Rng& rng)
{
    const DvSize n = 2 + static_cast<DvSize>(rng() % 5);
    const Matrix A = wellConditioned(rng, n, s);
    Matrix M(A);
    std::vector<double> scratch(8 * n + 64);
    const std::string e = errorText([&] { M.setQRdecomposition(scratch.data()); });
    if (!e.empty())
        return "threw " + e;
    // |R(i, i)| against LAPACK's dgeqrf on A scaled to about 1 (exact).
    const int ex = std::ilogb(largestOf(A));
    Matrix U(n, n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            U(i, j) = std::ldexp(A(i, j), -ex);
    std::vector<double> col = lapack::colMajor(U), tau(n), work(64 * n);
    int nn = static_cast<int>(n), lwork = static_cast<int>(64 * n), info = 0;
    dgeqrf_(&nn, &nn, col.data(), &nn, tau.data(), work.data(), &lwork, &info);
    for (DvSize i = 0; i < n; ++i) {
        const L ref = std::ldexp(L(std::fabs(col[i * n + i])), ex);
        const L tol = kTol * 4 * std::ldexp(L(largestOf(U)) * n, ex);
        if (!near(std::fabs(M(i, i)), ref, tol))
            return describe("|R(i, i)|", std::fabs(M(i, i)), ref, double(tol));
    }
    return "";
}

std::string toHelicalCheck(double s, Rng& rng)
{
    // A rotation of angle min(s, 3) about a random axis.
    const std::vector<double> axis0 = randomVector(rng, 3, 1.0);
    const std::vector<L> axis(axis0.begin(), axis0.end());
    const L la = lnorm(axis), angle = std::fmin(L(s), 3.0L);
    const Quaternion q(static_cast<double>(std::cos(angle / 2)), static_cast<double>(std::sin(angle / 2) * axis[0] / la),
                       static_cast<double>(std::sin(angle / 2) * axis[1] / la),
                       static_cast<double>(std::sin(angle / 2) * axis[2] / la));
    const L v = std::sqrt(L(q.x) * q.x + L(q.y) * q.y + L(q.z) * q.z);
    if (!(v > 0))
        return "";
    const L theta = 2 * std::atan2(v, L(q.w));
    Vector out(3);
    DvReal norm = 0;
    q.toHelical(out, norm, true);
    const L ref[3] = {theta * q.x / v, theta * q.y / v, theta * q.z / v};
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
    const std::vector<double> axis0 = randomVector(rng, 3, 1.0);
    const std::vector<L> axis(axis0.begin(), axis0.end());
    const L la = lnorm(axis), angle = std::fmin(L(s), 3.0L);
    const LQ turn{std::cos(angle / 2), std::sin(angle / 2) * axis[0] / la, std::sin(angle / 2) * axis[1] / la,
                  std::sin(angle / 2) * axis[2] / la};
    const LQ ql = lmul(lq(p), turn);
    const Quaternion q(static_cast<double>(ql.w), static_cast<double>(ql.x), static_cast<double>(ql.y),
                       static_cast<double>(ql.z));
    const LQ r = lmul(LQ{p.w, -L(p.x), -L(p.y), -L(p.z)}, lq(q));
    const L ref = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    const double got = p.angleTo_rad(q);
    // The product p* q of unit quaternions is rounded to eps absolute.
    return near(got, ref, kTol * (ref + 1)) ? "" : describe("sin(angle / 2)", got, ref, double(kTol * (ref + 1)));
}

std::string asincCheck(double s, Rng& rng, bool clamped)
{
    const double x = (uni(rng, 0, 1) < 0.5 ? -1 : 1) * std::fmin(s * uni(rng, 0.5, 1), 1.0);
    const L lx = x;
    const L ref = std::fabs(lx) < 1 || !clamped ? std::asin(lx) / lx : kPiL / 2;
    const double got = clamped ? davrel::asincClamped(x) : davrel::asinc(x);
    // asin's condition x / (sqrt(1 - x^2) asin x) grows towards 1.
    const L cond = 1 + std::fabs(lx) / (std::sqrt(std::fmax(1 - lx * lx, 1e-300L)) * std::fabs(std::asin(lx)));
    return near(got, ref, kTol * cond * std::fabs(ref)) ? "" : describe("asinc", got, ref, double(kTol * cond * ref));
}

std::string acosincCheck(double s, Rng& rng)
{
    // x = 1 - d for d = min(s, 1.9): acos x / sqrt(1 - x^2) from its limit 1
    // at x = 1 towards -1.
    const double x = 1 - std::fmin(s * uni(rng, 0.5, 1), 1.9);
    const L lx = x;
    const L ref = lx == 1 ? 1.0L : std::acos(lx) / std::sqrt((1 - lx) * (1 + lx));
    const double got = davrel::acosinc(x);
    const L cond = 1 + 1 / std::sqrt((1 + lx) / 2); // towards -1
    return near(got, ref, kTol * cond * ref) ? "" : describe("acosinc", got, ref, double(kTol * cond * ref));
}

std::string gimbalCheck(double s, Rng& rng, bool yUp)
{
    // Rotations within min(s, 1e-5) degrees of the gimbal (middle angle
    // +-90): rebuilt from their angles to within the headers' 1.4e-7 rad.
    double e[3] = {uni(rng, -180, 180), (uni(rng, 0, 1) < 0.5 ? -90 : 90) + std::fmin(s, 1e-5) * uni(rng, -1, 1),
                   uni(rng, -180, 180)};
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
    const LQ a = lq(q), b = lq(r);
    const L d = std::fabs(a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
    const L angle = 2 * std::acos(std::fmin(1.0L, d));
    return angle <= 1.4e-7L ? "" : describe("rebuilt rotation's distance", static_cast<double>(angle), 0, 1.4e-7);
}

// Symmetric positive definite n x n at scale s: G G^T for a diagonally
// dominant G.
Matrix spdMatrix(Rng& rng, DvSize n, double s)
{
    const Matrix G = wellConditioned(rng, n, 1.0);
    Matrix A(n, n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j) {
            L v = 0;
            for (DvSize k = 0; k < n; ++k)
                v += L(G(i, k)) * G(j, k);
            A(i, j) = static_cast<double>(v * std::fmin(s, 1e300));
        }
    return A;
}

// The matrix solvers A^-1 B for a two-column B: LDLt (form 0) or Cholesky (1).
std::string matrixSolveCheck(double s, Rng& rng, int form)
{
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
    for (DvSize j = 0; j < 2; ++j) {
        std::vector<double> b(n);
        for (DvSize i = 0; i < n; ++i)
            b[i] = B(i, j);
        const std::vector<L> ref = solveL(A, b);
        const L xn = lnorm(ref);
        for (DvSize i = 0; i < n; ++i)
            if (!near(X(i, j), ref[i], kTol * 16 * xn))
                return describe("x", X(i, j), ref[i], double(kTol * 16 * xn));
    }
    return "";
}

// The five-argument slerp (through the rotation vector of a* b, the
// shortest way) near opposite and near equal quaternions.
std::string slerpLogCheck(double s, Rng& rng, bool opposite)
{
    const Quaternion a = randomUnit(rng);
    const L tilt = std::fmin(s, 0.1);
    const LQ p = perpendicularTo(a, rng);
    const L ca = std::cos(tilt), sa = std::sin(tilt), sign = opposite ? -1 : 1;
    const Quaternion b(static_cast<double>(sign * ca * a.w + sa * p.w), static_cast<double>(sign * ca * a.x + sa * p.x),
                       static_cast<double>(sign * ca * a.y + sa * p.y), static_cast<double>(sign * ca * a.z + sa * p.z));
    const double t = uni(rng, 0.05, 0.95);
    Quaternion got;
    got.setSlerp(a, b, t, true, false);
    // The shortest way: towards -b when a . b < 0.
    const L d = L(a.w) * b.w + L(a.x) * b.x + L(a.y) * b.y + L(a.z) * b.z;
    const Quaternion bs = d < 0 ? Quaternion(-b.w, -b.x, -b.y, -b.z) : b;
    const LQ ref = pathOf(a, bs, t);
    const L err = qdiff(lq(got), ref);
    return err <= kTol ? "" : describe("|q - reference|", static_cast<double>(err), 0, kTol);
}

// gamma at x = s (positive; beyond about 171.6 the value overflows) and
// xlog2 at x = s, against their long double forms.
std::string gammaCheck(double s, Rng& rng)
{
    const double x = s * uni(rng, 0.5, 1);
    const L ref = std::tgamma(L(x));
    const double got = davrel::gamma(x);
    // The Lanczos sum (g = 7) is good to a few eps; x's own rounding moves
    // gamma by x psi(x) eps.
    const L cond = 1 + std::fabs(L(x) * std::log(std::fmax(L(x), 1.0L)));
    return near(got, ref, kTol * cond * std::fabs(ref)) ? "" : describe("gamma", got, ref, double(kTol * cond * ref));
}

std::string xlog2Check(double s, Rng& rng)
{
    const double x = s * uni(rng, 0.5, 1);
    const L ref = std::log2(L(x));
    const double got = davrel::xlog2(x);
    // log's condition 1 / |log x| near 1.
    const L tol = kTol * (std::fabs(ref) + 1);
    return near(got, ref, tol) ? "" : describe("xlog2", got, ref, double(tol));
}

const std::vector<Row>& table()
{
    static const std::vector<Row> rows = {
        {"Vector::setNormalizeVec", [](double s, Rng& r) { return lengthCheck(s, r, 0); }},
        {"Vector::setNormalizeSelf", [](double s, Rng& r) { return lengthCheck(s, r, 1); }},
        {"Vector::setNormalizeVecL2", [](double s, Rng& r) { return lengthCheck(s, r, 2); }},
        {"Vector::l2Norm", [](double s, Rng& r) { return lengthCheck(s, r, 3); }},
        {"Vector::angleWith", angleCheck},
        {"Vector::leastSquaresRegressionLine(a, b)", [](double s, Rng& r) { return regressionCheck(s, r, true); }},
        {"Vector::leastSquaresRegressionLine()", [](double s, Rng& r) { return regressionCheck(s, r, false); }},
        {"Vector::polyRoot k (x - a s)(x - b s)", [](double s, Rng& r) { return polyRootCheck(s, r, 0); }},
        {"Vector::polyRoot s (x - a)(x - b)", [](double s, Rng& r) { return polyRootCheck(s, r, 1); }},
        {"Vector::polyRoot x^2 - s", [](double s, Rng& r) { return polyRootCheck(s, r, 2); }},
        {"Vector::polyRoot cubic at s", [](double s, Rng& r) { return polyRootCheck(s, r, 3); }},
        {"Vector::setPrincipalEigen", principalEigenCheck},
        {"Vector::setEig3x3Symmetric random", [](double s, Rng& r) { return eigenCheck(s, r, false, false); }},
        {"Vector::setEig3x3Symmetric clustered", [](double s, Rng& r) { return eigenCheck(s, r, true, false); }},
        {"Matrix::symmetricEigen3x3 random", [](double s, Rng& r) { return eigenCheck(s, r, false, true); }},
        {"Matrix::symmetricEigen3x3 clustered", [](double s, Rng& r) { return eigenCheck(s, r, true, true); }},
        {"Vector::setSolveQR(y, A)", [](double s, Rng& r) { return qrSolveCheck(s, r, 0); }},
        {"Vector::setSolveQR(y, A, buffer)", [](double s, Rng& r) { return qrSolveCheck(s, r, 1); }},
        {"Vector::setSolveQR(y, A, W, buffer)", [](double s, Rng& r) { return qrSolveCheck(s, r, 2); }},
        {"Matrix::setQRdecomposition", qrDecompositionCheck},
        {"Vector::setSolveCholesky", choleskyCheck},
        {"Matrix::setInverseSelfChecked 2x2", [](double s, Rng& r) { return inverseCheck(s, r, 2, true, false); }},
        {"Matrix::setInverseSelfChecked 3x3", [](double s, Rng& r) { return inverseCheck(s, r, 3, true, false); }},
        {"Matrix::setInverseOf3x3", [](double s, Rng& r) { return inverseCheck(s, r, 3, false, true); }},
        {"Matrix::setInverseSelf 2x2", [](double s, Rng& r) { return inverseCheck(s, r, 2, false, false); }},
        {"Matrix::setInverseSelf 3x3", [](double s, Rng& r) { return inverseCheck(s, r, 3, false, false); }},
        {"Matrix::setInverseSelfChecked 4x4", [](double s, Rng& r) { return inverseCheck(s, r, 4, true, false); }},
        {"Matrix::setSolveLDLt", [](double s, Rng& r) { return matrixSolveCheck(s, r, 0); }},
        {"Matrix::setSolveCholesky", [](double s, Rng& r) { return matrixSolveCheck(s, r, 1); }},
        {"Quaternion::setSlerp (rotation vector) near opposite", [](double s, Rng& r) { return slerpLogCheck(s, r, true); }},
        {"Quaternion::setSlerp (rotation vector) near equal", [](double s, Rng& r) { return slerpLogCheck(s, r, false); }},
        {"Matrix::setOrthonormalYZ", [](double s, Rng& r) { return orthonormalCheck(s, r, 0); }},
        {"Matrix::setOrthonormalZY", [](double s, Rng& r) { return orthonormalCheck(s, r, 1); }},
        {"Matrix::setOrthonormalXZ", [](double s, Rng& r) { return orthonormalCheck(s, r, 2); }},
        {"Matrix::setOrthonormalZX", [](double s, Rng& r) { return orthonormalCheck(s, r, 3); }},
        {"Quaternion::cartesianLength", cartesianLengthCheck},
        {"Quaternion::setNormalizeQuat", normalizeQuatCheck},
        {"Quaternion::setHelical", helicalCheck},
        {"Quaternion::setRotationFromVecToVec", rotationVecToVecCheck},
        {"Quaternion::setSlerp near opposite", [](double s, Rng& r) { return slerpCheck(s, r, 0); }},
        {"Quaternion::setSlerp_Jacobian near opposite", [](double s, Rng& r) { return slerpCheck(s, r, 1); }},
        {"Quaternion::setExtrapolated near equal", [](double s, Rng& r) { return slerpCheck(s, r, 2); }},
        {"Quaternion::toHelical", toHelicalCheck},
        {"Quaternion::angleTo_rad", angleToCheck},
        {"Quaternion::toEuler at the gimbal", [](double s, Rng& r) { return gimbalCheck(s, r, false); }},
        {"Quaternion::toEulerYUp at the gimbal", [](double s, Rng& r) { return gimbalCheck(s, r, true); }},
        {"asinc", [](double s, Rng& r) { return asincCheck(s, r, false); }},
        {"asincClamped", [](double s, Rng& r) { return asincCheck(s, r, true); }},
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
    };
    return rows;
}

class ScaleSweep : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(ScaleSweep, RightAtEveryScale)
{
    const Row& row = table()[GetParam()];
    Rng rng(0x5eed + GetParam());
    int failures = 0;
    std::string first;
    double firstScale = 0;
    for (double s : scales()) {
        const std::string e = row.check(s, rng);
        if (!e.empty()) {
            if (failures == 0) {
                first = e;
                firstScale = s;
            }
            ++failures;
        }
    }
    EXPECT_EQ(failures, 0) << row.name << ": " << failures << " of " << scales().size()
                           << " scales wrong; first at s = " << firstScale << ": " << first;
}

INSTANTIATE_TEST_SUITE_P(Rows, ScaleSweep, ::testing::Range<std::size_t>(0, table().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             std::string n = std::to_string(info.param) + "_" + table()[info.param].name;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
