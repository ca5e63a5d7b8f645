// Householder reflections, QR decompositions and the QR solver.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "davrel_matrix.h"
#include "davrel_rank.h"
#include "dvexception.h"

namespace davrel {

namespace {

using matrix_detail::runRow;
using matrix_detail::V2;
using matrix_detail::load2;
using matrix_detail::store2;

inline double at(const DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }
inline double& at(DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }

const char* const kSigExtract = "void davrel::Matrix::extractHouseholderVec(davrel::Matrix&, davrel::Vector&, DvSize) const";

// Views (flags 0) over a caller's or our own scratch.
struct MatView : Matrix {
    MatView(DvSize r, DvSize c, double* p) : Matrix(r, c, c, r != 0 && c != 0 ? p : nullptr, 0) {}
};

struct VecView : Vector {
    VecView(double* p, DvSize n)
    {
        data = n != 0 ? p : nullptr;
        size = n;
        flags = 0;
    }
};

// Scratch of n doubles: the caller's, or one allocated here and released
// when the operation ends.
class Scratch
{
public:
    Scratch(double* given, DvSize n)
    {
        if (given != nullptr) {
            m_p = given;
            return;
        }
        m_own.reset(new double[n != 0 ? n : 1]);
        m_p = m_own.get();
    }
    double* get() const { return m_p; }

private:
    std::unique_ptr<double[]> m_own;
    double* m_p = nullptr;
};

inline DvSize minOf(DvSize a, DvSize b) { return a < b ? a : b; }

void makeIdentity(Matrix& Q)
{
    if (Q.rows == 0 || Q.cols == 0)
        return;
    DvMatrix_setZero(&Q);
    const DvSize n = minOf(Q.rows, Q.cols);
    for (DvSize i = 0; i < n; ++i)
        at(Q, i, i) = 1.0;
}

} // namespace

// --- Householder vectors and reflections -------------------------------------------------------

void Matrix::extractHouseholderVec(Matrix& V, Vector& tau, DvSize j) const
{
    const DvSize m = rows;
    const double x0 = at(*this, j, j);
    if (std::isnan(x0))
        throwMathError(kSigExtract, "illegal value in matrix");
    if (j + 1 >= m) {
        at(V, j, j) = 1.0;
        tau.data[j] = 0.0;
        return;
    }
    // The column is copied into V while its squares are summed (one pass
    // down the column).
    double sigma = 0.0;
    for (DvSize i = j + 1; i < m; ++i) {
        const double x = at(*this, i, j);
        sigma = sigma + x * x;
        at(V, i, j) = x;
    }
    // A NaN below the diagonal would otherwise vanish behind a zero
    // coefficient: it is as illegal as one on the diagonal.
    if (std::isnan(sigma))
        throwMathError(kSigExtract, "illegal value in matrix");
    at(V, j, j) = 1.0;
    double x0s = x0;
    int shift = 0; // V's copies are scaled by 2^-shift before 1/u
    // Below the threshold the column is left as it is when what is below the
    // diagonal is zero or negligible against the diagonal. A column that is
    // merely small (entries about 1e-77 or less) or so large that its squares
    // overflow (about 1e154 or more) is worked in a copy scaled by a power of
    // two, so that it still gets its reflection and R its zeros.
    const bool small = std::fabs(sigma) <= 3.1622776601683795e-154;
    if (small || std::isinf(x0 * x0 + sigma)) {
        double largest = std::fabs(x0);
        bool anyBelow = false;
        for (DvSize i = j + 1; i < m; ++i) {
            const double x = std::fabs(at(V, i, j));
            largest = std::max(largest, x);
            anyBelow = anyBelow || x != 0.0;
        }
        if (small && (!anyBelow || std::isinf(largest))) {
            tau.data[j] = 0.0;
            return;
        }
        if (!std::isinf(largest)) {
            int e = 0;
            std::frexp(largest, &e);
            double scaled = 0.0;
            for (DvSize i = j + 1; i < m; ++i) {
                const double x = std::ldexp(at(V, i, j), -e);
                scaled = scaled + x * x;
            }
            if (scaled <= 3.1622776601683795e-154) {
                tau.data[j] = 0.0;
                return;
            }
            sigma = scaled;
            x0s = std::ldexp(x0, -e);
            shift = e;
        }
    }
    const double mu = std::sqrt(x0s * x0s + sigma);
    const double u = x0s <= 0.0 ? x0s - mu : -sigma / (x0s + mu);
    const double den = sigma + u * u;
    if (den == 0.0 || u == 0.0)
        throwMathError(kSigExtract, "matrix is singular");
    const double beta = 2.0 * (u * u) / den;
    if (std::isnan(beta))
        throwMathError(kSigExtract, "matrix is singular");
    tau.data[j] = beta;
    at(V, j, j) = 1.0;
    const double f = 1.0 / u;
    if (shift == 0) {
        for (DvSize i = j + 1; i < m; ++i)
            at(V, i, j) = at(V, i, j) * f;
    } else {
        for (DvSize i = j + 1; i < m; ++i)
            at(V, i, j) = std::ldexp(at(V, i, j), -shift) * f;
    }
}

void Matrix::setHouseholderReflectionFast(const Matrix& V, const Vector& tau, DvSize j, bool allColumns,
                                          Vector& w)
{
    const DvSize c0 = allColumns ? 0 : j;
    if (c0 >= cols)
        return;
    const double beta = tau.data[j];
    const DvSize nc = cols - c0;
    double* wc = w.data + c0;
    for (DvSize c = 0; c < nc; ++c)
        wc[c] = 0.0;
    // Four rows per pass over w: each w[c] still adds its products one row
    // after the other.
    DvSize r = j;
    for (; r + 4 <= rows; r += 4) {
        const double v0 = at(V, r, j), v1 = at(V, r + 1, j), v2 = at(V, r + 2, j), v3 = at(V, r + 3, j);
        const double* t = wc;
        const double* a = data + r * stride + c0;
        runRow(wc, nc,
               [v0, v1, v2, v3](auto s, auto x0, auto x1, auto x2, auto x3) {
                   return (((s + v0 * x0) + v1 * x1) + v2 * x2) + v3 * x3;
               },
               t, a, static_cast<const double*>(a + stride), static_cast<const double*>(a + 2 * stride),
               static_cast<const double*>(a + 3 * stride));
    }
    for (; r < rows; ++r) {
        const double v = at(V, r, j);
        const double* t = wc;
        runRow(wc, nc, [v](auto s, auto a) { return s + v * a; }, t,
               static_cast<const double*>(data + r * stride + c0));
    }
    {
        const double* t = wc;
        runRow(wc, nc, [beta](auto s) { return beta * s; }, t);
    }
    // The update four rows at a time, sharing the loads of w.
    r = j;
    for (; r + 4 <= rows; r += 4) {
        double* d0 = data + r * stride + c0;
        double* d1 = d0 + stride;
        double* d2 = d1 + stride;
        double* d3 = d2 + stride;
        const double v0 = at(V, r, j), v1 = at(V, r + 1, j), v2 = at(V, r + 2, j), v3 = at(V, r + 3, j);
        const V2 u0 = {v0, v0}, u1 = {v1, v1}, u2 = {v2, v2}, u3 = {v3, v3};
        DvSize c = 0;
        for (; c + 2 <= nc; c += 2) {
            const V2 x = load2(wc + c);
            store2(d0 + c, load2(d0 + c) - u0 * x);
            store2(d1 + c, load2(d1 + c) - u1 * x);
            store2(d2 + c, load2(d2 + c) - u2 * x);
            store2(d3 + c, load2(d3 + c) - u3 * x);
        }
        if (c < nc) {
            const double x = wc[c];
            d0[c] = d0[c] - v0 * x;
            d1[c] = d1[c] - v1 * x;
            d2[c] = d2[c] - v2 * x;
            d3[c] = d3[c] - v3 * x;
        }
    }
    for (; r < rows; ++r) {
        const double v = at(V, r, j);
        double* d = data + r * stride + c0;
        const double* t = d;
        runRow(d, nc, [v](auto a, auto x) { return a - v * x; }, t, static_cast<const double*>(wc));
    }
}

void Matrix::setHouseholderReflection(const Matrix& V, const Vector& tau, DvSize j, bool allColumns)
{
    Vector w(cols);
    setHouseholderReflectionFast(V, tau, j, allColumns, w);
}

void Matrix::setHouseholderReflectionTriSkip(const Matrix& V, const Vector& tau, DvSize j, bool allColumns,
                                             DvSize skip, Vector& w)
{
    const DvSize m = rows;
    // Without a band of known zeros (skip >= m) the full reflection applies.
    if (skip >= m) {
        setHouseholderReflectionFast(V, tau, j, allColumns, w);
        return;
    }
    const DvSize c0 = allColumns ? 0 : j;
    if (c0 >= cols)
        return;
    const double beta = tau.data[j];
    const DvSize band = m - skip;
    for (DvSize c = c0; c < cols; ++c) {
        const DvSize re = minOf(c + band, m);
        double s = 0.0;
        for (DvSize r = j; r < re; ++r)
            s = s + at(V, r, j) * at(*this, r, c);
        w.data[c] = beta * s;
    }
    const DvSize re = minOf(j + band, m);
    for (DvSize r = j; r < re; ++r) {
        const double v = at(V, r, j);
        double* d = data + r * stride + c0;
        const double* t = d;
        runRow(d, cols - c0, [v](auto a, auto x) { return a - v * x; }, t, static_cast<const double*>(w.data + c0));
    }
}

// --- QR decompositions --------------------------------------------------------------------------

DvSize Matrix::setQRdecompositionNoQScratchRequirement() const
{
    const DvSize p = minOf(rows, cols);
    return cols + (rows + 1) * p;
}

DvSize Matrix::setQRdecompositionTriSkipScratchRequirement() const { return setQRdecompositionNoQScratchRequirement(); }

void Matrix::setQRdecomposition(Matrix& Q, double* scratch)
{
    const DvSize m = rows, n = cols, p = minOf(m, n);
    Scratch s(scratch, (p + 1) * (m + 1) + n);
    MatView V(m, p, s.get());
    VecView tau(s.get() + m * p, p);
    VecView w1(s.get() + m * p + p, n);
    VecView w2(s.get() + m * p + p + n, Q.cols);
    for (DvSize j = 0; j < p; ++j) {
        extractHouseholderVec(V, tau, j);
        setHouseholderReflectionFast(V, tau, j, false, w1);
    }
    makeIdentity(Q);
    for (DvSize j = p; j-- > 0;)
        Q.setHouseholderReflectionFast(V, tau, j, false, w2);
}

void Matrix::setQRdecomposition(double* scratch)
{
    const DvSize m = rows, n = cols, p = minOf(m, n);
    Scratch s(scratch, n + (m + 1) * p);
    MatView V(m, p, s.get());
    VecView tau(s.get() + m * p, p);
    VecView w(s.get() + m * p + p, n);
    for (DvSize j = 0; j < p; ++j) {
        extractHouseholderVec(V, tau, j);
        setHouseholderReflectionFast(V, tau, j, false, w);
    }
}

void Matrix::setQRdecompositionTriSkip(DvSize skip)
{
    const DvSize m = rows, n = cols, p = minOf(m, n);
    Matrix V(m, p);
    Vector tau(p), w(n);
    for (DvSize j = 0; j < p; ++j) {
        extractHouseholderVec(V, tau, j);
        if (j < skip)
            setHouseholderReflectionTriSkip(V, tau, j, false, skip, w);
        else
            setHouseholderReflectionFast(V, tau, j, false, w);
    }
}

void Matrix::setQRdecompositionTriSkip(DvSize skip, double* scratch)
{
    if (scratch == nullptr) {
        setQRdecompositionTriSkip(skip);
        return;
    }
    const DvSize m = rows, n = cols, p = minOf(m, n);
    MatView V(m, p, scratch);
    VecView tau(scratch + m * p, p);
    VecView w(scratch + m * p + p, n);
    for (DvSize j = 0; j < p; ++j) {
        extractHouseholderVec(V, tau, j);
        if (j < skip)
            setHouseholderReflectionTriSkip(V, tau, j, false, skip, w);
        else
            setHouseholderReflectionFast(V, tau, j, false, w);
    }
}

void Matrix::setQtCRdecomposition(Matrix& W, double* scratch)
{
    const DvSize m = rows, n = cols, p = minOf(m, n);
    if (p == 0)
        return;
    MatView V(m, p, scratch);
    VecView tau(scratch + m * p, p);
    VecView w1(scratch + m * p + p, n);
    VecView w2(scratch + m * p + p + n, W.cols);
    for (DvSize j = 0; j < p; ++j) {
        extractHouseholderVec(V, tau, j);
        setHouseholderReflectionFast(V, tau, j, false, w1);
    }
    for (DvSize j = 0; j < p; ++j)
        W.setHouseholderReflectionFast(V, tau, j, true, w2);
}

void Matrix::setQtCRdecomposition(Matrix& W, Matrix& V, double* scratch)
{
    const DvSize m = rows, n = cols, p = minOf(m, n);
    if (p == 0)
        return;
    VecView tau(scratch, p);
    VecView w1(scratch + p, n);
    VecView w2(scratch + p + n, W.cols);
    for (DvSize j = 0; j < p; ++j) {
        extractHouseholderVec(V, tau, j);
        setHouseholderReflectionFast(V, tau, j, false, w1);
    }
    for (DvSize j = 0; j < p; ++j)
        W.setHouseholderReflectionFast(V, tau, j, true, w2);
}

void Matrix::setQtCRdecomposition(Matrix& W)
{
    const DvSize m = rows, n = cols, p = minOf(m, n);
    if (p == 0)
        return;
    Matrix V(m, p);
    std::unique_ptr<double[]> s(new double[p + n + W.cols]);
    setQtCRdecomposition(W, V, s.get());
}

void Matrix::setSolveQR(Matrix& B, const DvMatrix& M, double* scratch, bool)
{
    const DvSize k = M.rows;
    if (k == 0)
        return;
    Scratch s(scratch, 3 * k * (k + 1) + 1);
    MatView Q(k, k, s.get());
    MatView R(k, k, s.get() + k * k);
    double* qr = s.get() + 2 * k * k;
    for (DvSize i = 0; i < k; ++i)
        for (DvSize j = 0; j < k; ++j)
            at(R, i, j) = at(M, i, j);
    R.setQRdecomposition(Q, qr);
    Q.setTransposeSelf();
    // A negligible element on R's diagonal leaves no solution (only rounding
    // noise to divide by): say so instead of returning huge values or
    // infinities.
    if (rank_detail::negligibleDiagonal(R, k, k))
        throwMathError("void davrel::Matrix::setSolveQR(davrel::Matrix&, const DvMatrix&, double*, bool)",
                       "matrix is singular");
    MatView y(k, 1, qr);
    VecView yv(qr, k);
    VecView x(qr + k, k);
    for (DvSize i = 0; i < B.cols; ++i) {
        Matrix b(B.rows, 1, B.stride, B.data + i, 0);
        y.setMatMulMat(Q, b);
        x.setLeftDivideTriU(R, yv);
        for (DvSize r = 0; r < rows && r < k; ++r)
            at(*this, r, i) = x.data[r];
    }
}

} // namespace davrel
