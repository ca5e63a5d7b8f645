// Matrix inverses, triangular parts and their inverses, transposes.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "davrel_matrix.h"
#include "davrel_matrix_gemm.h"
#include "davrel_rank.h"
#include "dvexception.h"

namespace davrel {

namespace {

inline double at(const DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }
inline double& at(DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }

inline void zeroAll(DvMatrix& m)
{
    if (m.rows != 0 && m.cols != 0)
        DvMatrix_setZero(&m);
}

const char* const kSingular = "matrix is singular";
const char* const kNearZero = "determinant near 0.";
const char* const kSigChecked = "void davrel::Matrix::setInverseSelfChecked()";
const char* const kSigSelf = "void davrel::Matrix::setInverseSelf()";
const char* const kSig3x3 = "void davrel::Matrix::setInverseOf3x3(const DvMatrix&)";

const double kEps = std::numeric_limits<double>::epsilon();

inline bool finite(double x) { return std::fabs(x) <= std::numeric_limits<double>::max(); }

inline bool allFinite(const DvMatrix& m, DvSize n)
{
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            if (!finite(at(m, i, j)))
                return false;
    return true;
}

// The 1-norm (largest column sum of magnitudes) of the n x n matrix at a.
double norm1(const double* a, DvSize n, DvSize st)
{
    double best = 0.0;
    for (DvSize j = 0; j < n; ++j) {
        double sum = 0.0;
        for (DvSize i = 0; i < n; ++i)
            sum += std::fabs(a[i * st + j]);
        best = std::fmax(best, sum);
    }
    return best;
}

// A is singular to working precision when its condition number in the
// 1-norm, |A| |A^-1| with X the computed inverse, reaches 1 / (n eps): the
// inverse is then rounding noise (LAPACK reports such a matrix through its
// condition estimate). A non-finite product counts as singular.
bool singularToWorkingPrecision(const double* a, DvSize sa, const double* x, DvSize sx, DvSize n)
{
    const double kappa = norm1(a, n, sa) * norm1(x, n, sx);
    return !(kappa * static_cast<double>(n) * std::numeric_limits<double>::epsilon() < 1.0);
}

inline bool usablePivot(double p) { return p != 0.0 && finite(p); }

// The in-place LU inversion without pivoting of the n x n matrix at a (row
// stride st): Crout's L U (unit-diagonal U), both inverted in place, then
// U^-1 L^-1. With check set it stops, returning false, at the first pivot
// that is zero or not finite; the matrix is then partly factorised.
bool luInvertPlain(double* a, DvSize n, DvSize st, bool check)
{
    auto A = [a, st](DvSize r, DvSize c) -> double& { return a[r * st + c]; };
    if (check && !usablePivot(A(0, 0)))
        return false;
    for (DvSize j = 1; j < n; ++j)
        A(0, j) = A(0, j) / A(0, 0);
    for (DvSize i = 1; i < n; ++i) {
        for (DvSize j = i; j < n; ++j) {
            double s = 0.0;
            for (DvSize k = 0; k < i; ++k)
                s = s + A(j, k) * A(k, i);
            A(j, i) = A(j, i) - s;
        }
        if (check && !usablePivot(A(i, i)))
            return false;
        if (i == n - 1)
            break;
        for (DvSize j = i + 1; j < n; ++j) {
            double s = 0.0;
            for (DvSize k = 0; k < i; ++k)
                s = s + A(i, k) * A(k, j);
            A(i, j) = (A(i, j) - s) / A(i, i);
        }
    }
    // A pivot at the rounding level of the largest one: the matrix is
    // singular to working precision (or needs the pivoting this form does
    // not do), and its inverse would be noise.
    if (check && rank_detail::negligiblePivot([&A](DvSize i) { return A(i, i); }, n, n))
        return false;
    // L^-1, column by column.
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = i; j < n; ++j) {
            double x = 1.0;
            if (j != i) {
                double s = 0.0;
                for (DvSize k = i; k < j; ++k)
                    s = s + A(j, k) * A(k, i);
                x = -s;
            }
            A(j, i) = x / A(j, j);
        }
    // U^-1 (unit diagonal), row by row.
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = i + 1; j < n; ++j) {
            double s = 0.0;
            for (DvSize k = i; k < j; ++k)
                s = s + (k == i ? 1.0 : A(i, k)) * A(k, j);
            A(i, j) = -s;
        }
    // U^-1 L^-1, column by column.
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j) {
            double s = 0.0;
            for (DvSize k = i > j ? i : j; k < n; ++k)
                s = s + (k == j ? 1.0 : A(j, k)) * A(k, i);
            A(j, i) = s;
        }
    return true;
}

// The same inversion with the same operations on every element: each sum
// still runs over k in ascending order into one accumulator starting from 0,
// and each subtraction and division is applied to the finished sum. Only the
// loops are turned, so that a sum is continued for a whole row of elements at
// once (contiguous, vectorisable) instead of one element at a time down a
// column:
// - the factorisation keeps the sums in a matrix of their own, S, and adds
//   L(j, k) U(k, i) to the trailing block once L's column k and U's row k are
//   final (the sum of element (j, i) then holds k < i when it is used);
// - L^-1 works on all columns at once, row by row, each column's sum starting
//   at its own diagonal;
// - U^-1 works row by row, each row's sums continued along the row of U that
//   the next finished element multiplies;
// - U^-1 L^-1 adds, for each row j of the result, the rows k >= j of L^-1
//   times u(j, k), which gives each element its terms from max(i, j) on.
using matrix_detail::V2;
using matrix_detail::load2;
using matrix_detail::store2;

// y[c] = y[c] + a * x[c] for c < len: one product rounded, then the sum.
inline void addScaled(double* y, double a, const double* x, DvSize len)
{
    const V2 va = {a, a};
    DvSize c = 0;
    for (; c + 8 <= len; c += 8) {
        const V2 y0 = load2(y + c) + va * load2(x + c);
        const V2 y1 = load2(y + c + 2) + va * load2(x + c + 2);
        const V2 y2 = load2(y + c + 4) + va * load2(x + c + 4);
        const V2 y3 = load2(y + c + 6) + va * load2(x + c + 6);
        store2(y + c, y0);
        store2(y + c + 2, y1);
        store2(y + c + 4, y2);
        store2(y + c + 6, y3);
    }
    for (; c + 2 <= len; c += 2)
        store2(y + c, load2(y + c) + va * load2(x + c));
    for (; c < len; ++c)
        y[c] = y[c] + a * x[c];
}

// Columns of the factorisation done before each update of the trailing sums.
constexpr DvSize kLuPanel = 16;

bool luInvertRows(double* a, DvSize n, DvSize st, bool check)
{
    auto A = [a, st](DvSize r, DvSize c) -> double& { return a[r * st + c]; };
    std::vector<double> S(n * n, 0.0);
    auto Sum = [&S, n](DvSize r, DvSize c) -> double& { return S[r * n + c]; };
    if (check && !usablePivot(A(0, 0)))
        return false;
    for (DvSize j = 1; j < n; ++j)
        A(0, j) = A(0, j) / A(0, 0);
    // Panels of columns k0..k1-1: inside a panel the sums of its own column
    // and row strips are continued one k at a time; then the trailing block
    // takes the panel's terms, in ascending k, in one product pass.
    for (DvSize k0 = 0; k0 < n; k0 += kLuPanel) {
        const DvSize k1 = k0 + kLuPanel < n ? k0 + kLuPanel : n;
        for (DvSize i = k0; i < k1; ++i) {
            if (i > 0) {
                // Column i of L (rows j >= i): the terms k0..i-1.
                for (DvSize j = i; j < n; ++j) {
                    double t = Sum(j, i);
                    for (DvSize k = k0; k < i; ++k)
                        t = t + A(j, k) * A(k, i);
                    Sum(j, i) = t;
                    A(j, i) = A(j, i) - t;
                }
                if (check && !usablePivot(A(i, i)))
                    return false;
                if (i == n - 1)
                    break;
                // Row i of U (columns j > i): the terms k0..i-1.
                double* t = &Sum(i, i + 1);
                for (DvSize k = k0; k < i; ++k)
                    addScaled(t, A(i, k), &A(k, i + 1), n - i - 1);
                for (DvSize j = i + 1; j < n; ++j)
                    A(i, j) = (A(i, j) - Sum(i, j)) / A(i, i);
            }
        }
        if (k1 < n) {
            Matrix C(n - k1, n - k1, n, &Sum(k1, k1), 0);
            const Matrix L(n - k1, k1 - k0, st, &A(k1, k0), 0);
            const Matrix U(k1 - k0, n - k1, st, &A(k0, k1), 0);
            gemm_detail::accumulate(C, L, U, false, nullptr);
        }
    }
    if (check && rank_detail::negligiblePivot([&A](DvSize i) { return A(i, i); }, n, n))
        return false;
    // L^-1: row j of every column at once. x(i) = -sum_{k=i..j-1} L(j, k) X(k, i)
    // for i < j, and X(j, i) = x(i) / L(j, j); X(j, j) = 1 / L(j, j).
    std::vector<double> acc(n);
    for (DvSize j = 0; j < n; ++j) {
        for (DvSize i = 0; i < j; ++i)
            acc[i] = 0.0;
        for (DvSize k = 0; k < j; ++k)
            addScaled(acc.data(), A(j, k), &A(k, 0), k + 1);
        const double d = A(j, j);
        for (DvSize i = 0; i < j; ++i)
            A(j, i) = -acc[i] / d;
        A(j, j) = 1.0 / d;
    }
    // U^-1 (unit diagonal), row by row: the sum of element (i, j) starts
    // with 1 * U(i, j) and goes on with U^-1(i, k) U(k, j) for k = i+1..j-1.
    for (DvSize i = 0; i + 1 < n; ++i) {
        double* r = &A(i, 0);
        for (DvSize j = i + 1; j < n; ++j)
            acc[j] = 0.0 + 1.0 * r[j];
        for (DvSize k = i + 1; k < n; ++k) {
            r[k] = -acc[k];
            addScaled(&acc[k + 1], r[k], &A(k, k + 1), n - k - 1);
        }
    }
    // U^-1 L^-1 into a separate matrix (it reads only the two inverses),
    // then back.
    std::vector<double>& P = S;
    for (DvSize j = 0; j < n; ++j) {
        double* p = &P[j * n];
        for (DvSize i = 0; i < n; ++i)
            p[i] = 0.0;
        for (DvSize k = j; k < n; ++k)
            addScaled(p, k == j ? 1.0 : A(j, k), &A(k, 0), k + 1);
    }
    for (DvSize j = 0; j < n; ++j)
        std::memcpy(&A(j, 0), &P[j * n], n * sizeof(double));
    return true;
}

// The rows form pays for its scratch from about 16 rows on.
bool luInvert(double* a, DvSize n, DvSize st, bool check)
{
    return n >= 16 ? luInvertRows(a, n, st, check) : luInvertPlain(a, n, st, check);
}

struct Cofactors {
    double m[3][3];
    double c00, c01, c02, det;
    // The sum of the magnitudes of the determinant's six products: the scale
    // of its rounding.
    double detScale;
};

Cofactors cofactorsOf(const DvMatrix& M)
{
    Cofactors f;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            f.m[i][j] = at(M, i, j);
    const auto& m = f.m;
    f.c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    f.c01 = m[1][2] * m[2][0] - m[2][2] * m[1][0];
    f.c02 = m[2][1] * m[1][0] - m[1][1] * m[2][0];
    f.det = (m[0][0] * f.c00 + m[0][1] * f.c01) + m[0][2] * f.c02;
    const auto mag = [](double p, double q) { return std::fabs(p) + std::fabs(q); };
    f.detScale = std::fabs(m[0][0]) * mag(m[1][1] * m[2][2], m[1][2] * m[2][1]) +
                 std::fabs(m[0][1]) * mag(m[1][2] * m[2][0], m[2][2] * m[1][0]) +
                 std::fabs(m[0][2]) * mag(m[2][1] * m[1][0], m[1][1] * m[2][0]);
    return f;
}

void writeAdjugate(DvMatrix& a, const Cofactors& f)
{
    const auto& m = f.m;
    const double inv = 1.0 / f.det;
    at(a, 0, 0) = f.c00 * inv;
    at(a, 0, 1) = (m[2][1] * m[0][2] - m[2][2] * m[0][1]) * inv;
    at(a, 0, 2) = (m[1][2] * m[0][1] - m[1][1] * m[0][2]) * inv;
    at(a, 1, 0) = f.c01 * inv;
    at(a, 1, 1) = (m[2][2] * m[0][0] - m[2][0] * m[0][2]) * inv;
    at(a, 1, 2) = (m[1][0] * m[0][2] - m[1][2] * m[0][0]) * inv;
    at(a, 2, 0) = f.c02 * inv;
    at(a, 2, 1) = (m[2][0] * m[0][1] - m[2][1] * m[0][0]) * inv;
    at(a, 2, 2) = (m[1][1] * m[0][0] - m[1][0] * m[0][1]) * inv;
}

int largestExponent(const DvMatrix& m, DvSize n)
{
    double largest = 0.0;
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            largest = std::fmax(largest, std::fabs(at(m, i, j)));
    return std::ilogb(largest);
}

// m (3 x 3) scaled by 2^-e into the nine doubles of scaled, exactly.
DvMatrix scaledCopy3x3(const DvMatrix& m, int e, double* scaled)
{
    DvMatrix s;
    s.data = scaled;
    s.rows = 3;
    s.cols = 3;
    s.stride = 3;
    s.flags = 0;
    for (DvSize i = 0; i < 3; ++i)
        for (DvSize j = 0; j < 3; ++j)
            scaled[i * 3 + j] = std::ldexp(at(m, i, j), -e);
    return s;
}

// The checked 3 x 3 inverse of m (finite elements) through m scaled by
// 2^-e, e the exponent of its largest magnitude.
void invertScaled3x3(DvMatrix& m)
{
    const int e = largestExponent(m, 3);
    double scaled[9];
    DvMatrix s = scaledCopy3x3(m, e, scaled);
    const Cofactors f = cofactorsOf(s);
    if (std::isnan(f.det) || !(std::fabs(f.det) > 4 * kEps * f.detScale))
        throwMathError(kSigChecked, kSingular);
    writeAdjugate(s, f);
    for (DvSize i = 0; i < 3; ++i)
        for (DvSize j = 0; j < 3; ++j)
            at(m, i, j) = std::ldexp(scaled[i * 3 + j], -e);
}

// The largest magnitude's power of two of the 3 x 3 or 2 x 2 m.
inline bool isZero3x3(const DvMatrix& m)
{
    for (DvSize i = 0; i < 3; ++i)
        for (DvSize j = 0; j < 3; ++j)
            if (at(m, i, j) != 0.0)
                return false;
    return true;
}

// The checked 2 x 2 inverse of m (finite elements) through m scaled by
// 2^-e, e the exponent of its largest magnitude.
void invertScaled2x2(DvMatrix& m)
{
    const int e = largestExponent(m, 2);
    const double a = std::ldexp(at(m, 0, 0), -e), b = std::ldexp(at(m, 0, 1), -e);
    const double c = std::ldexp(at(m, 1, 0), -e), d = std::ldexp(at(m, 1, 1), -e);
    const double det = d * a - b * c;
    if (!(std::fabs(det) > 2 * kEps * (std::fabs(d * a) + std::fabs(b * c))))
        throwMathError(kSigChecked, kSingular);
    const double inv = 1.0 / det;
    at(m, 0, 0) = std::ldexp(d * inv, -e);
    at(m, 1, 1) = std::ldexp(a * inv, -e);
    at(m, 0, 1) = std::ldexp(-inv * b, -e);
    at(m, 1, 0) = std::ldexp(-inv * c, -e);
}

inline long diff(DvSize j, DvSize i) { return static_cast<long>(j) - static_cast<long>(i); }

} // namespace

// --- Inverses ------------------------------------------------------------------------------

void Matrix::setInverseSelfChecked()
{
    if (rows == 0 || cols == 0)
        return;
    const DvSize n = rows;
    if (n == 1) {
        data[0] = 1.0 / data[0];
        if (!finite(data[0]))
            throwMathError(kSigChecked, kSingular);
        return;
    }
    // An infinite element makes the closed forms give NaN without a sign.
    if (n <= 3 && !allFinite(*this, n))
        throwMathError(kSigChecked, kSingular);
    if (n == 2) {
        const double a = at(*this, 0, 0), b = at(*this, 0, 1), c = at(*this, 1, 0), d = at(*this, 1, 1);
        const double det = d * a - b * c;
        if (!finite(d * a) || !finite(b * c) || !finite(det)) {
            // The products overflow (elements beyond about 1.3e154): the
            // determinant (far above the threshold) and the singularity test
            // are formed on the matrix scaled by a power of two, whose
            // inverse is then scaled back.
            invertScaled2x2(*this);
            return;
        }
        const double inv = 1.0 / det;
        if (!finite(inv))
            throwMathError(kSigChecked, kSingular);
        if (std::fabs(det) < 1e-16)
            throwMathError(kSigChecked, kNearZero);
        // A determinant at the rounding level of its two products: singular
        // to working precision, whatever the scale.
        if (!(std::fabs(det) > 2 * kEps * (std::fabs(d * a) + std::fabs(b * c))))
            throwMathError(kSigChecked, kSingular);
        at(*this, 0, 0) = d * inv;
        at(*this, 1, 1) = a * inv;
        at(*this, 0, 1) = -inv * b;
        at(*this, 1, 0) = -inv * c;
        return;
    }
    if (n == 3) {
        const Cofactors f = cofactorsOf(*this);
        if (std::fabs(f.det) < 1e-16)
            throwMathError(kSigChecked, kNearZero);
        if (!finite(f.detScale)) {
            // The products of three elements overflow (elements beyond about
            // 5e102): the determinant, the singularity test and the
            // adjugate are formed on the matrix scaled by a power of two,
            // whose inverse is then scaled back.
            invertScaled3x3(*this);
            return;
        }
        if (std::isnan(f.det))
            throwMathError(kSigChecked, kSingular);
        if (!(std::fabs(f.det) > 4 * kEps * f.detScale))
            throwMathError(kSigChecked, kSingular);
        writeAdjugate(*this, f);
        return;
    }
    // The inversion runs on a copy, so that a singular matrix is reported
    // with this one unchanged; the operations are those of the in-place form.
    std::vector<double> copy(n * n);
    for (DvSize i = 0; i < n; ++i)
        std::memcpy(copy.data() + i * n, data + i * stride, n * sizeof(double));
    if (!luInvert(copy.data(), n, n, true))
        throwMathError(kSigChecked, kSingular);
    for (double x : copy)
        if (!finite(x))
            throwMathError(kSigChecked, kSingular);
    if (singularToWorkingPrecision(data, stride, copy.data(), n, n))
        throwMathError(kSigChecked, kSingular);
    for (DvSize i = 0; i < n; ++i)
        std::memcpy(data + i * stride, copy.data() + i * n, n * sizeof(double));
}

void Matrix::setInverseSelf()
{
    const DvSize n = rows;
    if (n == 0)
        return;
    if (n == 1) {
        if (data[0] == 0.0)
            throwMathError(kSigSelf, kSingular);
        data[0] = 1.0 / data[0];
        return;
    }
    if (n == 2) {
        const double a = at(*this, 0, 0), b = at(*this, 0, 1), c = at(*this, 1, 0), d = at(*this, 1, 1);
        const double scale = std::fabs(a * d) + std::fabs(b * c);
        if (!(scale >= 0x1p-968 && finite(scale)) && allFinite(*this, 2) && (a != 0 || b != 0 || c != 0 || d != 0)) {
            // Products that overflow (elements beyond about 1.3e154) or lose
            // their digits below the normal range (below about 1e-146): the
            // inverse of the matrix scaled by a power of two, scaled back.
            const int e = largestExponent(*this, 2);
            const double as = std::ldexp(a, -e), bs = std::ldexp(b, -e), cs = std::ldexp(c, -e), ds = std::ldexp(d, -e);
            const double dets = as * ds - bs * cs;
            if (dets == 0.0)
                throwMathError(kSigSelf, kSingular);
            const double invs = 1.0 / dets;
            at(*this, 0, 0) = std::ldexp(ds * invs, -e);
            at(*this, 1, 1) = std::ldexp(as * invs, -e);
            at(*this, 0, 1) = std::ldexp(-invs * bs, -e);
            at(*this, 1, 0) = std::ldexp(-invs * cs, -e);
            return;
        }
        const double det = a * d - b * c;
        if (det == 0.0)
            throwMathError(kSigSelf, kSingular);
        const double inv = 1.0 / det;
        at(*this, 0, 0) = d * inv;
        at(*this, 1, 1) = a * inv;
        at(*this, 0, 1) = -inv * b;
        at(*this, 1, 0) = -inv * c;
        return;
    }
    if (n == 3) {
        setInverseOf3x3(*this);
        return;
    }
    if (data[0] == 0.0)
        throwMathError(kSigSelf, kSingular);
    luInvert(data, n, stride, false);
}

void Matrix::setInverseOf3x3(const DvMatrix& M)
{
    const Cofactors f = cofactorsOf(M);
    if ((f.detScale >= 0x1p-968 && finite(f.detScale)) || !allFinite(M, 3) || isZero3x3(M)) {
        if (f.det == 0.0)
            throwMathError(kSig3x3, kSingular);
        writeAdjugate(*this, f);
        return;
    }
    // Products of three elements that overflow (elements beyond about
    // 5e102) or lose their digits below the normal range (below about
    // 1e-97): the inverse of M scaled by a power of two, scaled back.
    const int e = largestExponent(M, 3);
    double scaled[9];
    DvMatrix s = scaledCopy3x3(M, e, scaled);
    const Cofactors g = cofactorsOf(s);
    if (g.det == 0.0)
        throwMathError(kSig3x3, kSingular);
    writeAdjugate(s, g);
    for (DvSize i = 0; i < 3; ++i)
        for (DvSize j = 0; j < 3; ++j)
            at(*this, i, j) = std::ldexp(scaled[i * 3 + j], -e);
}

void Matrix::setInverseOf(const DvMatrix& M)
{
    if (M.rows != M.cols)
        throwMathError("void davrel::Matrix::setInverseOf(const DvMatrix&)", "matrix is not square");
    if (&M != this) {
        DvMatrix_copy(this, &M);
        if (M.rows != 0 && M.cols != 0 && data == nullptr)
            throw std::bad_alloc();
    }
    setInverseSelf();
}

void Matrix::setInverseDiagonal(const DvMatrix& M)
{
    for (DvSize i = 0; i < rows; ++i) {
        const double x = at(M, i, i);
        if (x == 0.0)
            throwMathError("void davrel::Matrix::setInverseDiagonal(const DvMatrix&)", kSingular);
        at(*this, i, i) = 1.0 / x;
    }
}

// --- Triangular parts ------------------------------------------------------------------

void Matrix::setTriU(const DvMatrix& M, int k)
{
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            at(*this, i, j) = diff(j, i) >= k ? at(M, i, j) : 0.0;
}

void Matrix::setTriL(const DvMatrix& M) { setTriL(M, 0); }

void Matrix::setTriL(const DvMatrix& M, int k)
{
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            at(*this, i, j) = diff(j, i) <= k ? at(M, i, j) : 0.0;
}

void Matrix::setSelfAddTriL(const DvMatrix& M) { setSelfAddTriL(M, 0); }

void Matrix::setSelfAddTriL(const DvMatrix& M, int k)
{
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            if (diff(j, i) <= k)
                at(*this, i, j) = at(*this, i, j) + at(M, i, j);
}

void Matrix::setTriLMulDiag(const DvMatrix& L, const DvMatrix& D)
{
    const DvSize nd = D.rows < D.cols ? D.rows : D.cols;
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            at(*this, i, j) = j <= i && j < nd ? at(L, i, j) * at(D, j, j) : 0.0;
}

void Matrix::setSelfAddTriLMulDiag(const DvMatrix& L, const DvMatrix& D)
{
    const DvSize nd = D.rows < D.cols ? D.rows : D.cols;
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols && j <= i && j < nd; ++j)
            at(*this, i, j) = at(*this, i, j) + at(L, i, j) * at(D, j, j);
}

void Matrix::setTransposeOfTriU(const DvMatrix& U)
{
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            at(*this, i, j) = j <= i ? at(U, j, i) : 0.0;
}

void Matrix::setInverseOfTriL(const DvMatrix& L)
{
    const DvSize n = rows;
    zeroAll(*this);
    for (DvSize d = 0; d < n; ++d)
        for (DvSize k = 0; k + d < n; ++k) {
            const DvSize j = k + d;
            double s = 0.0;
            for (DvSize l = k + 1; l <= j; ++l)
                s = s + at(L, l, k) * at(*this, j, l);
            at(*this, j, k) = ((d == 0 ? 1.0 : 0.0) - s) / at(L, k, k);
        }
}

void Matrix::setInverseOfTriU(const DvMatrix& U)
{
    const DvSize n = rows;
    zeroAll(*this);
    for (DvSize i = 0; i < n; ++i) {
        at(*this, i, i) = 1.0 / at(U, i, i);
        for (DvSize j = i; j-- > 0;) {
            double s = 0.0;
            for (DvSize k = j + 1; k <= i; ++k)
                s = s + at(U, j, k) * at(*this, k, i);
            at(*this, j, i) = -s * at(*this, j, j);
        }
    }
}

void Matrix::setInverseOfTriUSelf()
{
    const DvSize n = rows;
    if (n == 0 || cols == 0)
        return;
    at(*this, 0, 0) = 1.0 / at(*this, 0, 0);
    for (DvSize i = 1; i < n; ++i) {
        at(*this, i, i) = 1.0 / at(*this, i, i);
        for (DvSize j = i; j >= 1; --j) {
            double s = 0.0;
            for (DvSize b = j; b <= i; ++b)
                s = s + at(*this, i, b) * at(*this, j - 1, b);
            at(*this, i, j - 1) = -s * at(*this, j - 1, j - 1);
        }
    }
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = i + 1; j < cols && j < n; ++j) {
            at(*this, i, j) = at(*this, j, i);
            at(*this, j, i) = 0.0;
        }
}

// --- Transposes --------------------------------------------------------------------------

void Matrix::setTransposeOf(const DvMatrix& M)
{
    if (rows == 0 || cols == 0)
        return;
    if ((rows == 1 && stride >= cols && M.stride == 1) || (cols == 1 && stride == 1 && M.stride == rows)) {
        // A row from a column stored contiguously (or the reverse): one block.
        std::memmove(data, M.data, rows * cols * sizeof(double));
        return;
    }
    constexpr DvSize T = 32;
    for (DvSize i0 = 0; i0 < rows; i0 += T)
        for (DvSize j0 = 0; j0 < cols; j0 += T) {
            const DvSize ie = i0 + T < rows ? i0 + T : rows;
            const DvSize je = j0 + T < cols ? j0 + T : cols;
            for (DvSize i = i0; i < ie; ++i)
                for (DvSize j = j0; j < je; ++j)
                    at(*this, i, j) = at(M, j, i);
        }
}

void Matrix::setTransposeSelf()
{
    if (rows == cols) {
        // Tile by tile, so that both elements of each exchange stay in cache.
        const DvSize n = rows, t = 16;
        for (DvSize i0 = 0; i0 < n; i0 += t)
            for (DvSize j0 = i0; j0 < n; j0 += t) {
                const DvSize i1 = i0 + t < n ? i0 + t : n, j1 = j0 + t < n ? j0 + t : n;
                for (DvSize i = i0; i < i1; ++i)
                    for (DvSize j = j0 > i + 1 ? j0 : i + 1; j < j1; ++j)
                        std::swap(at(*this, i, j), at(*this, j, i));
            }
        return;
    }
    if ((rows == 1 || cols == 1) && cols == stride) {
        std::swap(rows, cols);
        stride = cols;
        return;
    }
    if (rows != 0 && cols != 0) {
        if (data != nullptr && (flags & DV_DATA_OWNED) == 0)
            throwMathError("void davrel::Matrix::setTransposeSelf()", "Resizing of this object is not allowed");
        Matrix t(cols, rows);
        t.setTransposeOf(*this);
        DvMatrix_swap(this, &t);
        return;
    }
    std::swap(rows, cols);
}

} // namespace davrel
