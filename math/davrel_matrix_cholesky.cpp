// Cholesky and LDLt factorisations, packed band matrices and the solvers
// built on them.
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "davrel_matrix.h"
#include "davrel_matrix_gemm.h"
#include "davrel_rank.h"
#include "dvexception.h"

namespace davrel {

namespace {

using matrix_detail::runRow;

inline double at(const DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }
inline double& at(DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }

const char* const kNotSpd = "matrix not symmetric positive-definite";

inline long sgn(DvSize x) { return static_cast<long>(x); }

} // namespace

// --- Dense factorisations ---------------------------------------------------------------

namespace {

// A non-owning view (flags 0) of a block of m.
struct View : Matrix {
    View(const DvMatrix& m, DvSize row, DvSize col, DvSize rows, DvSize cols)
        : Matrix(rows, cols, m.stride, rows != 0 && cols != 0 ? m.data + row * m.stride + col : nullptr, 0)
    {
    }
};

// A(i, j) -= A(i, k) A(j, k) for k = k0 .. k1 - 1 in order, for the lower
// triangle (i >= j) of the columns j >= c0, rows below. The products go
// through the tiled kernel with the negated left operand: x + (-a) b is
// x - a b to the bit, each element's sum continued in order. Diagonal blocks
// are computed on a copy so that nothing above the diagonal is written.
void trailingUpdate(Matrix& A, DvSize k0, DvSize k1, DvSize c0)
{
    const DvSize n = A.rows;
    if (k1 <= k0 || c0 >= n)
        return;
    const double minusOne = -1.0;
    constexpr DvSize kBlock = 64;
    double diag[kBlock * kBlock];
    for (DvSize i0 = c0; i0 < n; i0 += kBlock) {
        const DvSize h = n - i0 < kBlock ? n - i0 : kBlock;
        View left(A, i0, k0, h, k1 - k0);
        if (i0 > c0) {
            View c(A, i0, c0, h, i0 - c0);
            View right(A, c0, k0, i0 - c0, k1 - k0);
            gemm_detail::accumulate(c, left, right, true, &minusOne);
        }
        Matrix d(h, h, h, diag, 0);
        for (DvSize i = 0; i < h; ++i)
            for (DvSize j = 0; j < h; ++j)
                diag[i * h + j] = A(i0 + i, i0 + j);
        gemm_detail::accumulate(d, left, left, true, &minusOne);
        for (DvSize i = 0; i < h; ++i)
            for (DvSize j = 0; j <= i; ++j)
                A(i0 + i, i0 + j) = diag[i * h + j];
    }
}

} // namespace

// The columns are factorised in panels: a panel is done column by column
// (each step updating the rest of the panel, all rows), then the columns to
// its right receive the panel's subtractions at once. Every element receives
// the same subtractions in the same order as in the column-by-column loop.
// On failure the columns to the right get the subtractions of the panel's
// finished columns first, leaving the state of that loop.
bool Matrix::setCholesky(bool throwOnFailure)
{
    const DvSize n = rows;
    if (n == 0)
        return true;
    constexpr DvSize kPanel = 64;
    std::vector<double> col(n);
    for (DvSize k0 = 0; k0 < n; k0 += kPanel) {
        const DvSize k1 = n - k0 < kPanel ? n : k0 + kPanel;
        for (DvSize k = k0; k < k1; ++k) {
            const double x = at(*this, k, k);
            // NaN fails as well: it is no positive pivot.
            if (!(x > 0.0)) {
                trailingUpdate(*this, k0, k, k1);
                if (throwOnFailure)
                    throwMathError("bool davrel::Matrix::setCholesky(bool)", kNotSpd);
                return false;
            }
            const double r = std::sqrt(x);
            at(*this, k, k) = r;
            const double f = 1.0 / r;
            for (DvSize i = k + 1; i < n; ++i) {
                at(*this, i, k) = at(*this, i, k) * f;
                col[i] = at(*this, i, k);
            }
            // A(i, j) -= A(i, k) A(j, k) for k < j <= i within the panel,
            // row by row.
            for (DvSize i = k + 1; i < n; ++i) {
                const double a = col[i];
                const DvSize je = i + 1 < k1 ? i + 1 : k1;
                if (je <= k + 1)
                    continue;
                double* d = data + i * stride + k + 1;
                const double* t = d;
                runRow(d, je - (k + 1), [a](auto x, auto c) { return x - a * c; }, t,
                       static_cast<const double*>(col.data() + k + 1));
            }
        }
        trailingUpdate(*this, k0, k1, k1);
    }
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = i + 1; j < cols; ++j)
            at(*this, i, j) = 0.0;
    return true;
}

namespace {

// The exponent of the largest finite magnitude of the square matrix A when
// that lies beyond 2^+-256, where the products of two elements that the
// factorisation forms approach the ends of the double range; 0 otherwise
// (and for a zero or non-finite largest magnitude).
int ldltScaleExponent(const DvMatrix& A)
{
    double largest = 0.0;
    for (DvSize r = 0; r < A.rows; ++r)
        for (DvSize c = 0; c < A.rows; ++c)
            largest = std::fmax(largest, std::fabs(at(A, r, c)));
    if (!(largest > 0.0) || !std::isfinite(largest))
        return 0;
    const int e = std::ilogb(largest);
    return e > 256 || e < -256 ? e : 0;
}

void scaleSquare(DvMatrix& A, int e)
{
    for (DvSize r = 0; r < A.rows; ++r)
        for (DvSize c = 0; c < A.rows; ++c)
            at(A, r, c) = std::ldexp(at(A, r, c), e);
}

// The diagonal-pivoting LDLt of M in place (the factorisation itself).
void factorLDLt(Matrix& M, DvSize* pivots)
{
    const DvSize n = M.rows;
    std::vector<double> scratch((n - 1) * n);
    pivots[n - 1] = n - 1;
    for (DvSize c = 0; c + 1 < n; ++c) {
        const DvSize r = n - 1 - c;
        DvSize g = c;
        double best = at(M, c, c);
        for (DvSize t = c + 1; t < n; ++t)
            if (at(M, t, t) > best) {
                best = at(M, t, t);
                g = t;
            }
        pivots[c] = g;
        const double f = 1.0 / at(M, g, g);
        if (g != c) {
            for (DvSize j = 0; j < M.cols; ++j)
                std::swap(at(M, c, j), at(M, g, j));
            for (DvSize i = 0; i < n; ++i)
                std::swap(at(M, i, c), at(M, i, g));
        }
        double* v = scratch.data();
        double* outer = v + r;
        for (DvSize t = 0; t < r; ++t) {
            v[t] = at(M, c + 1 + t, c);
            at(M, c + 1 + t, c) = f * v[t];
        }
        for (DvSize i = 0; i < r; ++i) {
            const double vi = v[i];
            runRow(outer + i * r, r, [vi](auto x) { return vi * x; }, static_cast<const double*>(v));
        }
        for (DvSize i = 0; i < r; ++i) {
            double* d = M.data + (c + 1 + i) * M.stride + c + 1;
            const double* t = d;
            runRow(d, r, [f](auto a, auto o) { return a - f * o; }, t, static_cast<const double*>(outer + i * r));
        }
    }
}

} // namespace

void Matrix::setLDLt(DvSize* pivots)
{
    const DvSize n = rows;
    if (n == 0)
        return;
    // The factorisation forms products of two elements: a matrix whose
    // largest magnitude lies beyond 2^+-256 is factorised scaled by a power
    // of two, and D and the upper triangle (of the matrix's scale) are
    // scaled back; L does not depend on the scale. Elsewhere nothing is
    // scaled.
    const int e = ldltScaleExponent(*this);
    if (e != 0)
        scaleSquare(*this, -e);
    factorLDLt(*this, pivots);
    if (e != 0)
        for (DvSize r = 0; r < n; ++r)
            for (DvSize c = r; c < n; ++c)
                at(*this, r, c) = std::ldexp(at(*this, r, c), e);
}



void Matrix::setSolveLDLt(const Matrix& B, Matrix& A)
{
    const DvSize n = rows;
    if (n == 0)
        return;
    // The factorisation forms products of two elements: a matrix near either
    // end of the double range is first scaled by a power of two (exact, so
    // every other operation keeps its bits), and the solution and the
    // factor's upper triangle are scaled back.
    const int e = ldltScaleExponent(A);
    if (e != 0)
        scaleSquare(A, -e);
    std::vector<DvSize> pivots(n);
    A.setLDLt(pivots.data());
    Vector d(n);
    d.setDiag(A);
    // Diagonal pivoting cannot factor a matrix whose remaining diagonal is
    // zero ([[0, 1], [1, 0]]): its pivot gives infinities and NaN. A pivot
    // at the rounding level of the others means a singular matrix.
    if (rank_detail::negligiblePivot([&d](DvSize i) { return d.data[i]; }, n, n))
        throwMathError("void davrel::Matrix::setSolveLDLt(const davrel::Matrix&, davrel::Matrix&)",
                       "matrix is singular");
    for (DvSize i = 0; i < n; ++i)
        at(A, i, i) = 1.0;
    Matrix T(n, n);
    T.setTransposeOf(A);
    Vector b(n), y(n), z(n), x(n);
    for (DvSize i = 0; i < B.cols; ++i) {
        b.setMatCol(B, i);
        for (DvSize j = 0; j < n; ++j)
            std::swap(b.data[j], b.data[pivots[j]]);
        y.setLeftDivideTriL(A, b);
        z.setVecEDivVec(y, d);
        x.setLeftDivideTriU(T, z);
        for (DvSize j = n; j-- > 0;)
            std::swap(x.data[j], x.data[pivots[j]]);
        if (e != 0)
            for (DvSize j = 0; j < n; ++j)
                x.data[j] = std::ldexp(x.data[j], -e);
        setCol(x, i);
    }
    if (e != 0)
        for (DvSize r = 0; r < n; ++r)
            for (DvSize c = r + 1; c < n; ++c)
                at(A, r, c) = std::ldexp(at(A, r, c), e);
}

void Matrix::setSolveCholesky(const Matrix& B, Matrix& A)
{
    Matrix T(A.cols, A.rows);
    std::vector<double> diagonal(A.rows);
    for (DvSize i = 0; i < A.rows; ++i)
        diagonal[i] = at(A, i, i);
    A.setCholesky(true);
    // A positive semi-definite matrix that is singular leaves a pivot of
    // rounding noise, which setCholesky takes as positive.
    if (rank_detail::choleskySingular(A, diagonal.data(), A.rows))
        throwMathError("void davrel::Matrix::setSolveCholesky(const davrel::Matrix&, davrel::Matrix&)",
                       "matrix is singular");
    T.setTransposeOf(A);
    const DvSize n = A.rows;
    if (n == 0)
        return;
    Vector b(n), y(n), x(n);
    for (DvSize i = 0; i < B.cols; ++i) {
        b.setMatCol(B, i);
        y.setLeftDivideTriL(A, b);
        x.setLeftDivideTriU(T, y);
        setCol(x, i);
    }
}

// --- Packed band form ---------------------------------------------------------------------

void Matrix::setPackedBanded(const Matrix& M, DvSize bw)
{
    if (rows == 0 || cols == 0)
        return;
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize c = 0; c < cols; ++c) {
            const long col = sgn(i) + sgn(c) - sgn(bw);
            at(*this, i, c) = col >= 0 && col < sgn(M.cols) ? at(M, i, static_cast<DvSize>(col)) : 0.0;
        }
}

void Matrix::setUnpackedBanded(const Matrix& P, DvSize bw)
{
    if (rows != 0 && cols != 0)
        DvMatrix_setZero(this);
    const long diag = sgn(P.cols) - 1 - sgn(bw);
    for (DvSize j = 0; j < P.rows; ++j)
        for (DvSize k = 0; k < P.cols; ++k) {
            const long col = sgn(j) + sgn(k) - diag;
            if (col >= 0 && col < sgn(cols))
                at(*this, j, static_cast<DvSize>(col)) = at(P, j, k);
        }
}

void Matrix::setCholeskyPackedBanded(DvSize bw)
{
    const DvSize n = rows;
    // L(i, k) for i - bw <= k <= i sits at column bw - (i - k) of row i.
    auto L = [this, bw](DvSize i, DvSize k) -> double& { return at(*this, i, bw - (i - k)); };
    for (DvSize i = 0; i < n; ++i) {
        const DvSize k0 = i > bw ? i - bw : 0;
        double s = 0.0;
        for (DvSize k = k0; k < i; ++k)
            s = s + L(i, k) * L(i, k);
        const double d = at(*this, i, bw) - s;
        // A pivot that is not positive (or NaN) means the band is not
        // positive definite, as in the dense factorisation.
        if (!(d > 0.0))
            throwMathError("void davrel::Matrix::setCholeskyPackedBanded(DvSize)", kNotSpd);
        const double lii = std::sqrt(d);
        at(*this, i, bw) = lii;
        const DvSize e = n < i + bw + 1 ? n : i + bw + 1;
        for (DvSize j = i + 1; j < e; ++j)
            at(*this, i, bw + (j - i)) = 0.0;
        for (DvSize j = i + 1; j < e; ++j) {
            const DvSize kj = j > bw ? j - bw : 0;
            double t = 0.0;
            for (DvSize k = kj; k < i; ++k)
                t = t + L(j, k) * L(i, k);
            L(j, i) = (L(j, i) - t) / lii;
        }
    }
}

void Matrix::setSolveTriLPackedBanded(const Matrix& B, const Matrix& L, DvSize bw)
{
    const DvSize n = B.rows;
    if (n == 0 || B.cols == 0)
        return;
    for (DvSize i = 0; i < B.cols; ++i)
        for (DvSize k = 0; k < n; ++k) {
            const DvSize t0 = k > bw ? k - bw : 0;
            double s = 0.0;
            for (DvSize t = t0; t < k; ++t)
                s = s + at(L, k, bw - (k - t)) * at(*this, t, i);
            at(*this, k, i) = (at(B, k, i) - s) / at(L, k, bw);
        }
}

void Matrix::setSolveTriUPackedBanded(const Matrix& B, const Matrix& U, DvSize bw)
{
    const DvSize n = B.rows;
    if (n == 0 || B.cols == 0)
        return;
    const DvSize delta = U.cols - 1 - bw;
    for (DvSize i = 0; i < B.cols; ++i)
        for (DvSize k = n; k-- > 0;) {
            const DvSize te = bw < n - 1 - k ? bw : n - 1 - k;
            double s = 0.0;
            for (DvSize t = 1; t <= te; ++t)
                s = s + at(U, k, delta + t) * at(*this, k + t, i);
            at(*this, k, i) = (at(B, k, i) - s) / at(U, k, delta);
        }
}

void Matrix::setTransposePackedBandedSelf(DvSize bw)
{
    for (DvSize i = 0; i < rows; ++i) {
        const DvSize te = bw < i ? bw : i;
        for (DvSize t = 1; t <= te; ++t)
            std::swap(at(*this, i, bw - t), at(*this, i - t, bw + t));
    }
}

void Matrix::setTransposePackedBanded(const Matrix& P, DvSize bw)
{
    const DvSize n = P.rows;
    const DvSize w = P.cols;
    // A band wider than the matrix has no packed transpose of this layout.
    if (w > n || w == 0)
        return;
    for (DvSize i = 0; i < n; ++i) {
        const long t0 = sgn(i) - sgn(bw) > 0 ? sgn(i) - sgn(bw) : 0;
        const long te = sgn(i) + sgn(w) - sgn(bw) < sgn(n) ? sgn(i) + sgn(w) - sgn(bw) : sgn(n);
        for (long t = t0; t < te; ++t) {
            const long src = t - sgn(i) + sgn(bw);
            const long dst = sgn(i) - t + (sgn(w) - 1 - sgn(bw));
            at(*this, static_cast<DvSize>(t), static_cast<DvSize>(dst)) = at(P, i, static_cast<DvSize>(src));
        }
    }
}

void Matrix::setSolveCholeskyPackedBanded(const Matrix& B, Matrix& P, DvSize bw)
{
    P.setCholeskyPackedBanded(bw);
    Matrix Y(rows, cols);
    Y.setSolveTriLPackedBanded(B, P, bw);
    P.setTransposePackedBandedSelf(bw);
    setSolveTriUPackedBanded(Y, P, bw);
}

void Matrix::setSolvePackedBanded(Matrix& B, Matrix& P, DvSize bw)
{
    const DvSize n = P.rows;
    const DvSize w = P.cols;
    const DvSize l = w - 1 - bw;
    for (DvSize i = 0; i < n; ++i) {
        const DvSize je = n < i + l + 1 ? n : i + l + 1;
        for (DvSize j = i + 1; j < je; ++j) {
            double& aji = at(P, j, l + i - j);
            const double x = aji / at(P, i, l);
            for (DvSize t = 0; t < bw; ++t) {
                double& y = at(P, j, l + i + 1 + t - j);
                y = y - x * at(P, i, l + 1 + t);
            }
            aji = 0.0;
            for (DvSize c = 0; c < B.cols; ++c)
                at(B, j, c) = at(B, j, c) - x * at(B, i, c);
        }
    }
    setSolveTriUPackedBanded(B, P, bw);
}

} // namespace davrel
