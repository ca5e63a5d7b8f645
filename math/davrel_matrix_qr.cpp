// Householder reflections, QR decompositions and the QR solver.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "davrel_cpu.h"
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


// --- The reflection kernel -------------------------------------------------------------------
// H = I - beta v v^T applied to rows 0 .. nr - 1 of the columns of a (row
// stride as); v holds one element per row (stride vs). Every column c is done
// by itself: w[c] = beta * (((0 + v0 a0c) + v1 a1c) + ...) with the rows in
// order, then a_rc = a_rc - v_r w[c]. The columns are taken a block at a
// time, the block's sums in registers, so that its update follows while its
// rows are still in the cache. Each lane is one column's plain IEEE
// operations: the order of the terms is that of the scalar loop, and the
// results are its bits whatever the block width.
template <class Vec, int K>
__attribute__((always_inline)) inline void reflectBlock(double* a, DvSize as, const double* v, DvSize vs, DvSize nr,
                                                        double beta, double* w)
{
    constexpr int L = sizeof(Vec) / sizeof(double);
    Vec acc[K] = {};
    const double* ar = a;
    const double* vr = v;
    for (DvSize r = 0; r < nr; ++r, ar += as, vr += vs) {
        const double vv = *vr;
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) {
            Vec x;
            __builtin_memcpy(&x, ar + k * L, sizeof x);
            acc[k] = acc[k] + vv * x;
        }
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
        acc[k] = beta * acc[k];
        __builtin_memcpy(w + k * L, &acc[k], sizeof acc[k]);
    }
    double* ad = a;
    vr = v;
    for (DvSize r = 0; r < nr; ++r, ad += as, vr += vs) {
        const double vv = *vr;
#pragma GCC unroll 8
        for (int k = 0; k < K; ++k) {
            Vec x;
            __builtin_memcpy(&x, ad + k * L, sizeof x);
            x = x - vv * acc[k];
            __builtin_memcpy(ad + k * L, &x, sizeof x);
        }
    }
}

// Columns in blocks of kBlock vectors of L lanes, then the narrower rest.
constexpr int kBlock = 8;

template <class Vec, int L>
__attribute__((always_inline)) inline void reflectColumns(double* a, DvSize as, const double* v, DvSize vs, DvSize nr,
                                                          DvSize nc, double beta, double* w)
{
    DvSize c = 0;
    for (; c + kBlock * L <= nc; c += kBlock * L)
        reflectBlock<Vec, kBlock>(a + c, as, v, vs, nr, beta, w + c);
    if (c + 4 * L <= nc) {
        reflectBlock<Vec, 4>(a + c, as, v, vs, nr, beta, w + c);
        c += 4 * L;
    }
    if (c + 2 * L <= nc) {
        reflectBlock<Vec, 2>(a + c, as, v, vs, nr, beta, w + c);
        c += 2 * L;
    }
    if (c + L <= nc) {
        reflectBlock<Vec, 1>(a + c, as, v, vs, nr, beta, w + c);
        c += L;
    }
    if (L > 2 && c + 2 <= nc) {
        reflectBlock<V2, 1>(a + c, as, v, vs, nr, beta, w + c);
        c += 2;
    }
    if (c < nc)
        reflectBlock<double, 1>(a + c, as, v, vs, nr, beta, w + c);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define DAVREL_QR_AVX 1
typedef double V4 __attribute__((vector_size(32)));

__attribute__((target("avx"))) void reflectColumnsAvx(double* a, DvSize as, const double* v, DvSize vs, DvSize nr,
                                                      DvSize nc, double beta, double* w)
{
    reflectColumns<V4, 4>(a, as, v, vs, nr, nc, beta, w);
}
#endif

// Whether the storage of two matrices can share an element.
bool overlaps(const DvMatrix& x, const DvMatrix& y)
{
    if (x.rows == 0 || x.cols == 0 || y.rows == 0 || y.cols == 0)
        return false;
    const auto lo = [](const DvMatrix& m) { return reinterpret_cast<std::uintptr_t>(m.data); };
    const auto hi = [](const DvMatrix& m) {
        return reinterpret_cast<std::uintptr_t>(m.data + (m.rows - 1) * m.stride + m.cols);
    };
    return lo(x) < hi(y) && lo(y) < hi(x);
}

// The reflection row by row, for a V that shares storage with the matrix it
// reflects: each row reads its element of V before it is written.
void reflectRowwise(Matrix& M, const Matrix& V, const Vector& tau, DvSize j, bool allColumns, Vector& w)
{
    const DvSize rows = M.rows, cols = M.cols, stride = M.stride;
    double* const data = M.data;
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


// The Householder vector of the n elements x[0], x[xs], ... (the column from
// the diagonal down) into v[0], v[vs], ...; returns the coefficient beta.
// v[0] becomes 1 and the others x[i] / u; a column with nothing to reduce
// gives beta = 0 with the elements copied as they are.
double householderOf(const double* x, DvSize xs, DvSize n, double* v, DvSize vs)
{
    const double x0 = x[0];
    if (std::isnan(x0))
        throwMathError(kSigExtract, "illegal value in matrix");
    if (n <= 1) {
        v[0] = 1.0;
        return 0.0;
    }
    // The column is copied into v while its squares are summed (one pass
    // down the column).
    double sigma = 0.0;
    {
        const double* xi = x + xs;
        double* vi = v + vs;
        for (DvSize i = 1; i < n; ++i, xi += xs, vi += vs) {
            const double e = *xi;
            sigma = sigma + e * e;
            *vi = e;
        }
    }
    // A NaN below the diagonal would otherwise vanish behind a zero
    // coefficient: it is as illegal as one on the diagonal.
    if (std::isnan(sigma))
        throwMathError(kSigExtract, "illegal value in matrix");
    v[0] = 1.0;
    double x0s = x0;
    int shift = 0; // v's copies are scaled by 2^-shift before 1/u
    // Below the threshold the column is left as it is when what is below the
    // diagonal is zero or negligible against the diagonal. A column that is
    // merely small (entries about 1e-77 or less) or so large that its squares
    // overflow (about 1e154 or more) is worked in a copy scaled by a power of
    // two, so that it still gets its reflection and R its zeros. The
    // coefficient's denominator sigma + u^2 reaches five times the squared
    // norm, so a norm whose square is beyond 2^1020 is scaled too (the
    // scaled arithmetic gives the same bits wherever neither overflows).
    const bool small = std::fabs(sigma) <= 3.1622776601683795e-154;
    if (small || !(x0 * x0 + sigma < 0x1p1020)) {
        double largest = std::fabs(x0);
        bool anyBelow = false;
        for (DvSize i = 1; i < n; ++i) {
            const double e = std::fabs(v[i * vs]);
            largest = std::max(largest, e);
            anyBelow = anyBelow || e != 0.0;
        }
        if (small && (!anyBelow || std::isinf(largest)))
            return 0.0;
        if (!std::isinf(largest)) {
            int e = 0;
            std::frexp(largest, &e);
            double scaled = 0.0;
            for (DvSize i = 1; i < n; ++i) {
                const double y = std::ldexp(v[i * vs], -e);
                scaled = scaled + y * y;
            }
            if (scaled <= 3.1622776601683795e-154)
                return 0.0;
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
    const double f = 1.0 / u;
    double* vi = v + vs;
    if (shift == 0) {
        for (DvSize i = 1; i < n; ++i, vi += vs)
            *vi = *vi * f;
    } else {
        for (DvSize i = 1; i < n; ++i, vi += vs)
            *vi = std::ldexp(*vi, -shift) * f;
    }
    return beta;
}

void reflectAny(double* a, DvSize as, const double* v, DvSize vs, DvSize nr, DvSize nc, double beta, double* w)
{
#if defined(DAVREL_QR_AVX)
    if (detail::avxKernels()) {
        reflectColumnsAvx(a, as, v, vs, nr, nc, beta, w);
        return;
    }
#endif
    reflectColumns<V2, 2>(a, as, v, vs, nr, nc, beta, w);
}

void reflectOnce(Matrix& M, const Matrix& V, const Vector& tau, DvSize j, bool allColumns, Vector& w);
void reflectBand(Matrix& M, const Matrix& V, const Vector& tau, DvSize j, bool allColumns, DvSize skip, Vector& w);

// --- Reflections a block at a time ------------------------------------------------------------
// A sequence of reflections applied one after the other touches the whole
// trailing matrix once per reflection; for matrices larger than the cache
// that is a walk through memory per reflection, with rows a power of two
// apart competing for the same cache sets. The blocked form applies a block
// of b consecutive reflections to a panel of b columns copied into a dense
// buffer, then the next panel. Each column still receives the same
// reflections in the same order, each computed as the reflection kernel
// computes it, so every element keeps its bits; only the order in which the
// columns are visited changes, and no column's result depends on another's.

// Panel and reflector buffers (on the stack: the decompositions that take a
// scratch area allocate nothing).
constexpr DvSize kPanelDoubles = 4096;

// The block width for matrices of the given row count: 0 when the plain
// loop is as good (small matrices, whose trailing part stays in the cache)
// or when a panel of four columns would not fit the buffer.
DvSize blockWidth(DvSize rows, DvSize cols)
{
    if (rows * cols <= 2048 || rows < 8)
        return 0;
    DvSize b = kPanelDoubles / rows;
    if (b > 32)
        b = 32;
    b &= ~DvSize(3);
    return b;
}

// Rows r0 .. M.rows - 1 of the columns [c0, c0 + width) to or from a dense
// panel.
void copyIn(double* P, DvSize width, const Matrix& M, DvSize r0, DvSize c0)
{
    const double* m = M.data + r0 * M.stride + c0;
    for (DvSize r = r0; r < M.rows; ++r, m += M.stride, P += width)
        for (DvSize c = 0; c < width; ++c)
            P[c] = m[c];
}

void copyOut(const double* P, DvSize width, Matrix& M, DvSize r0, DvSize c0)
{
    double* m = M.data + r0 * M.stride + c0;
    for (DvSize r = r0; r < M.rows; ++r, m += M.stride, P += width)
        for (DvSize c = 0; c < width; ++c)
            m[c] = P[c];
}

// Row j - k0 of Vt receives V(j .. rows - 1, j), from its element 0.
void fillReflector(double* Vt, DvSize ldv, const Matrix& V, DvSize k0, DvSize j, DvSize rows)
{
    double* t = Vt + (j - k0) * ldv;
    const double* v = V.data + j * V.stride + j;
    for (DvSize r = j; r < rows; ++r, v += V.stride)
        *t++ = *v;
}

// Reflections k0 .. k1 - 1 (forward, or backward from k1 - 1), their vectors
// in the rows of Vt, applied to columns [cb, ce) of M: reflection j to rows
// j .. M.rows - 1 and to the columns from j on, or to all of them when
// allColumns is set. k1 <= M.rows.
void reflectPanels(Matrix& M, const double* Vt, DvSize ldv, const Vector& tau, DvSize k0, DvSize k1, bool backward,
                   bool allColumns, DvSize cb, DvSize ce, DvSize b, double* P, double* w)
{
    if (k1 <= k0)
        return;
    for (DvSize c0 = cb; c0 < ce; c0 += b) {
        const DvSize c1 = minOf(c0 + b, ce), width = c1 - c0;
        // Rows above k0 are out of reach of these reflections.
        copyIn(P, width, M, k0, c0);
        for (DvSize t = 0; t < k1 - k0; ++t) {
            const DvSize j = backward ? k1 - 1 - t : k0 + t;
            const DvSize cs = allColumns ? c0 : std::max(j, c0);
            if (cs >= c1)
                continue;
            reflectAny(P + (j - k0) * width + (cs - c0), width, Vt + (j - k0) * ldv, 1, M.rows - j, c1 - cs,
                       tau.data[j], w + cs);
        }
        copyOut(P, width, M, k0, c0);
    }
}

// The first loop of the Householder QR (extraction of vector j, then H_j on
// columns j .. n - 1) a block of b columns at a time: the block's own columns
// are reduced in a panel, then its b reflections go to the columns on the
// right, a panel at a time. When an extraction fails, the columns on the
// right receive the reflections of the block that were made before it, so
// that the matrix is left as the column-by-column loop leaves it.
void factorBlocked(Matrix& A, Matrix& V, Vector& tau, Vector& w, DvSize b)
{
    const DvSize m = A.rows, n = A.cols, p = minOf(m, n);
    double P[kPanelDoubles];
    double Vt[kPanelDoubles];
    for (DvSize k0 = 0; k0 < p; k0 += b) {
        const DvSize k1 = minOf(k0 + b, p);
        const DvSize pc1 = minOf(k0 + b, n);
        const DvSize width = pc1 - k0, ldv = m - k0;
        copyIn(P, width, A, k0, k0);
        DvSize j = k0;
        try {
            for (; j < k1; ++j) {
                double* const vt = Vt + (j - k0) * ldv;
                const double beta = householderOf(P + (j - k0) * width + (j - k0), width, m - j, vt, 1);
                tau.data[j] = beta;
                double* vc = V.data + j * V.stride + j;
                for (DvSize r = 0; r < m - j; ++r, vc += V.stride)
                    *vc = vt[r];
                reflectAny(P + (j - k0) * width + (j - k0), width, Vt + (j - k0) * ldv, 1, m - j, pc1 - j,
                           tau.data[j], w.data + j);
            }
        } catch (...) {
            copyOut(P, width, A, k0, k0);
            reflectPanels(A, Vt, ldv, tau, k0, j, false, false, pc1, n, b, P, w.data);
            throw;
        }
        copyOut(P, width, A, k0, k0);
        reflectPanels(A, Vt, ldv, tau, k0, k1, false, false, pc1, n, b, P, w.data);
    }
}

void factorAtScale(Matrix& A, Matrix& V, Vector& tau, Vector& w);

// Runs the first loop of a Householder QR, run(), on A. A matrix whose
// largest magnitude lies beyond 2^1000 is factorised scaled down by a power
// of two into [2^999, 2^1000), and its R scaled back: the updates of the
// later columns form sums of the elements times the reflections' vectors,
// whose elements can be several times 1, and would overflow on their way to
// an R that fits (the vectors and coefficients do not depend on the scale).
// Below 2^1000 nothing is scaled, so those results keep their bits.
template <class Run>
void atSafeScale(Matrix& A, const Matrix& V, Run run)
{
    double largest = 0.0;
    for (DvSize i = 0; i < A.rows; ++i)
        for (DvSize j = 0; j < A.cols; ++j)
            largest = std::fmax(largest, std::fabs(at(A, i, j)));
    // (Not when V lies in A's storage: its elements must keep their scale.)
    if (!(largest > 0x1p1000) || !(largest <= std::numeric_limits<double>::max()) || overlaps(A, V)) {
        run();
        return;
    }
    const int e = std::ilogb(largest) - 999;
    const auto rescale = [&A](int by) {
        for (DvSize i = 0; i < A.rows; ++i)
            for (DvSize j = 0; j < A.cols; ++j)
                at(A, i, j) = std::ldexp(at(A, i, j), by);
    };
    rescale(-e);
    try {
        run();
    } catch (...) {
        rescale(e);
        throw;
    }
    rescale(e);
}

// The first loop of the Householder QR, blocked where that pays, at a safe
// scale.
void factor(Matrix& A, Matrix& V, Vector& tau, Vector& w)
{
    atSafeScale(A, V, [&] { factorAtScale(A, V, tau, w); });
}

void factorAtScale(Matrix& A, Matrix& V, Vector& tau, Vector& w)
{
    const DvSize p = minOf(A.rows, A.cols);
    const DvSize b = blockWidth(A.rows, A.cols);
    if (b != 0 && !overlaps(A, V)) {
        factorBlocked(A, V, tau, w, b);
        return;
    }
    for (DvSize j = 0; j < p; ++j) {
        A.extractHouseholderVec(V, tau, j);
        reflectOnce(A, V, tau, j, false, w);
    }
}

// H_0 ... H_{p-1} applied to M, forward (H_0 first) on all of its columns, or
// backward (H_{p-1} first) on the columns from j on, as the backward
// accumulation of Q does.
void reflectAll(Matrix& M, const Matrix& V, const Vector& tau, DvSize p, bool backward, Vector& w)
{
    const DvSize b = blockWidth(M.rows, M.cols);
    if (b == 0 || overlaps(M, V)) {
        if (backward) {
            for (DvSize j = p; j-- > 0;)
                reflectOnce(M, V, tau, j, false, w);
        } else {
            for (DvSize j = 0; j < p; ++j)
                reflectOnce(M, V, tau, j, true, w);
        }
        return;
    }
    // Reflections from M.rows on touch no row of M.
    const DvSize pr = minOf(p, M.rows);
    double P[kPanelDoubles];
    double Vt[kPanelDoubles];
    const DvSize blocks = (pr + b - 1) / b;
    for (DvSize i = 0; i < blocks; ++i) {
        const DvSize k0 = (backward ? blocks - 1 - i : i) * b;
        const DvSize k1 = minOf(k0 + b, pr), ldv = M.rows - k0;
        for (DvSize j = k0; j < k1; ++j)
            fillReflector(Vt, ldv, V, k0, j, M.rows);
        reflectPanels(M, Vt, ldv, tau, k0, k1, backward, !backward, backward ? k0 : 0, M.cols, b, P, w.data);
    }
}

// The first loop of the banded QR (the band reflection for the columns
// before skip, the full one after), at a safe scale as factor's.
void factorTriSkip(Matrix& A, Matrix& V, Vector& tau, Vector& w, DvSize skip)
{
    const DvSize p = minOf(A.rows, A.cols);
    atSafeScale(A, V, [&] {
        for (DvSize j = 0; j < p; ++j) {
            A.extractHouseholderVec(V, tau, j);
            if (j < skip)
                reflectBand(A, V, tau, j, false, skip, w);
            else
                reflectOnce(A, V, tau, j, false, w);
        }
    });
}

void reflectOnce(Matrix& M, const Matrix& V, const Vector& tau, DvSize j, bool allColumns, Vector& w)
{
    const DvSize c0 = allColumns ? 0 : j;
    if (c0 >= M.cols)
        return;
    if (j >= M.rows || overlaps(M, V)) {
        reflectRowwise(M, V, tau, j, allColumns, w);
        return;
    }
    double* const a = M.data + j * M.stride + c0;
    const double* const v = V.data + j * V.stride + j;
    const DvSize nr = M.rows - j, nc = M.cols - c0;
    reflectAny(a, M.stride, v, V.stride, nr, nc, tau.data[j], w.data + c0);
}

void reflectBand(Matrix& M, const Matrix& V, const Vector& tau, DvSize j, bool allColumns, DvSize skip, Vector& w)
{
    const DvSize m = M.rows;
    // Without a band of known zeros (skip >= m) the full reflection applies.
    if (skip >= m) {
        reflectOnce(M, V, tau, j, allColumns, w);
        return;
    }
    const DvSize c0 = allColumns ? 0 : j;
    if (c0 >= M.cols)
        return;
    const double beta = tau.data[j];
    const DvSize band = m - skip;
    for (DvSize c = c0; c < M.cols; ++c) {
        const DvSize re = minOf(c + band, m);
        double s = 0.0;
        for (DvSize r = j; r < re; ++r)
            s = s + at(V, r, j) * at(M, r, c);
        w.data[c] = beta * s;
    }
    const DvSize re = minOf(j + band, m);
    for (DvSize r = j; r < re; ++r) {
        const double v = at(V, r, j);
        double* d = M.data + r * M.stride + c0;
        const double* t = d;
        runRow(d, M.cols - c0, [v](auto a, auto x) { return a - v * x; }, t, static_cast<const double*>(w.data + c0));
    }
}

// The reflection kernels add the products v_r a_rc of a column unscaled:
// a column whose elements times the reflector's could pass the double
// range (a reflector of a nearly reduced column has elements far above 1)
// is reflected scaled down by a power of two and scaled back, which H
// commutes with exactly; every other column keeps its bits. The
// decompositions call the kernels at a safe scale already.
template <typename Reflect>
void reflectInRange(Matrix& M, const Matrix& V, const Vector& tau, DvSize j, bool allColumns, Vector& w,
                    Reflect reflect)
{
    const DvSize c0 = allColumns ? 0 : j;
    if (c0 >= M.cols || j >= M.rows || j >= V.cols || overlaps(M, V)) {
        reflect();
        return;
    }
    double vsum = 0.0;
    for (DvSize r = j; r < M.rows; ++r)
        vsum += std::fabs(at(V, r, j));
    const double beta = std::fabs(tau.data[j]);
    const double gain = 2 * vsum * std::fmax(1.0, beta * vsum);
    std::vector<int> shift;
    for (DvSize c = c0; c < M.cols; ++c) {
        double big = 0.0;
        for (DvSize r = j; r < M.rows; ++r)
            big = std::fmax(big, std::fabs(at(M, r, c)));
        const double bound = big * gain;
        if (bound > 0x1p1000 && std::isfinite(bound)) {
            if (shift.empty())
                shift.assign(M.cols, 0);
            shift[c] = std::ilogb(bound) - 999;
        } else if (!std::isfinite(bound) && std::isfinite(big) && std::isfinite(gain) && big > 0) {
            if (shift.empty())
                shift.assign(M.cols, 0);
            shift[c] = std::ilogb(big) + std::ilogb(gain) - 998;
        }
    }
    if (shift.empty()) {
        reflect();
        return;
    }
    for (DvSize c = c0; c < M.cols; ++c)
        if (shift[c] != 0)
            for (DvSize r = j; r < M.rows; ++r)
                M.data[r * M.stride + c] = std::ldexp(M.data[r * M.stride + c], -shift[c]);
    reflect();
    for (DvSize c = c0; c < M.cols; ++c)
        if (shift[c] != 0) {
            for (DvSize r = j; r < M.rows; ++r)
                M.data[r * M.stride + c] = std::ldexp(M.data[r * M.stride + c], shift[c]);
            w.data[c] = std::ldexp(w.data[c], shift[c]);
        }
}

} // namespace

// --- Householder vectors and reflections -------------------------------------------------------

void Matrix::extractHouseholderVec(Matrix& V, Vector& tau, DvSize j) const
{
    tau.data[j] = householderOf(data + j * stride + j, stride, rows - j, V.data + j * V.stride + j, V.stride);
}

void Matrix::setHouseholderReflectionFast(const Matrix& V, const Vector& tau, DvSize j, bool allColumns,
                                          Vector& w)
{
    reflectInRange(*this, V, tau, j, allColumns, w, [&] { reflectOnce(*this, V, tau, j, allColumns, w); });
}

void Matrix::setHouseholderReflection(const Matrix& V, const Vector& tau, DvSize j, bool allColumns)
{
    Vector w(cols);
    setHouseholderReflectionFast(V, tau, j, allColumns, w);
}

void Matrix::setHouseholderReflectionTriSkip(const Matrix& V, const Vector& tau, DvSize j, bool allColumns,
                                             DvSize skip, Vector& w)
{
    reflectInRange(*this, V, tau, j, allColumns, w, [&] { reflectBand(*this, V, tau, j, allColumns, skip, w); });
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
    factor(*this, V, tau, w1);
    makeIdentity(Q);
    reflectAll(Q, V, tau, p, true, w2);
}

void Matrix::setQRdecomposition(double* scratch)
{
    const DvSize m = rows, n = cols, p = minOf(m, n);
    Scratch s(scratch, n + (m + 1) * p);
    MatView V(m, p, s.get());
    VecView tau(s.get() + m * p, p);
    VecView w(s.get() + m * p + p, n);
    factor(*this, V, tau, w);
}

void Matrix::setQRdecompositionTriSkip(DvSize skip)
{
    const DvSize m = rows, n = cols, p = minOf(m, n);
    Matrix V(m, p);
    Vector tau(p), w(n);
    factorTriSkip(*this, V, tau, w, skip);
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
    factorTriSkip(*this, V, tau, w, skip);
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
    factor(*this, V, tau, w1);
    reflectAll(W, V, tau, p, false, w2);
}

void Matrix::setQtCRdecomposition(Matrix& W, Matrix& V, double* scratch)
{
    const DvSize m = rows, n = cols, p = minOf(m, n);
    if (p == 0)
        return;
    VecView tau(scratch, p);
    VecView w1(scratch + p, n);
    VecView w2(scratch + p + n, W.cols);
    factor(*this, V, tau, w1);
    reflectAll(W, V, tau, p, false, w2);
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
