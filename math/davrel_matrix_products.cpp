// Matrix products: the direct and block kernels with their size rule, the
// transposed and combined forms, and the set-family products.
#include <cstdlib>
#include <new>

#include "davrel_matrix.h"
#include "davrel_matrix_gemm.h"
#include "dvexception.h"

namespace davrel {

namespace {

using matrix_detail::runRow;

// Elements are stored by rows, stride doubles apart, so element (r, c) sits at r * stride + c. In
// a block with stride 600, (2, 5) is data[1205], however few columns the block has.
inline double at(const DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }
inline double& at(DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }
inline const double* rowOf(const DvMatrix& m, DvSize r) { return m.data + r * m.stride; }
inline double* rowOf(DvMatrix& m, DvSize r) { return m.data + r * m.stride; }

inline void zeroAll(DvMatrix& m)
{
    if (m.rows != 0 && m.cols != 0)
        DvMatrix_setZero(&m);
}

// Above 258 in all three dimensions the block kernel takes over.
constexpr DvSize kBlockMin = 259;
// A block level whose three dimensions all exceed this recurses.
constexpr DvSize kSmallMax = 517;

// One short dimension is enough to keep a product on the direct kernel: 1000 x 1000 results with
// an inner size of 258 still go there.
inline bool blockSized(DvSize rows, DvSize cols, DvSize inner)
{
    return rows >= kBlockMin && cols >= kBlockMin && inner >= kBlockMin;
}

// A non-owning view (flags 0) of a block of m.
struct View : Matrix {
    // The view keeps the stride of m, so writes through it land in m's own elements, even though m
    // is taken as const. An empty block gets a null pointer instead of an address that may lie
    // past the end of the data. The view must not outlive m's storage.
    View(const DvMatrix& m, DvSize row, DvSize col, DvSize rows, DvSize cols)
        : Matrix(rows, cols, m.stride, rows != 0 && cols != 0 ? m.data + row * m.stride + col : nullptr, 0)
    {
    }
};

// Gives t a new shape with storage of its own. A null pointer for a non-empty shape means the
// allocation failed, and it is turned into an exception here so that no kernel writes through it.
void owned(Matrix& t, DvSize rows, DvSize cols)
{
    DvMatrix_assign(&t, rows, cols, 0, nullptr, 0);
    if (rows != 0 && cols != 0 && t.data == nullptr)
        throw std::bad_alloc();
}

// C is cleared before A and B are read, so it must not share storage with either of them.
void direct(DvMatrix& C, const DvMatrix& A, const DvMatrix& B)
{
    if (C.rows == 0 || C.cols == 0)
        return;
    DvMatrix_setZero(&C);
    gemm_detail::accumulate(C, A, B, false, nullptr);
}

void blocked(Matrix& C, const DvMatrix& A, const DvMatrix& B);

void subProduct(bool small, Matrix& C, const DvMatrix& A, const DvMatrix& B)
{
    if (small)
        direct(C, A, B);
    else
        blocked(C, A, B);
}

void blocked(Matrix& C, const DvMatrix& A, const DvMatrix& B)
{
    const DvSize m = A.rows, k = A.cols, n = B.cols;
    // Decided on the sizes of this level, not of the halves. At 600 x 600 x 600 the products go
    // back to blocked at 300; there small is true, and the products of order 150 run direct.
    const bool small = m <= kSmallMax || k <= kSmallMax || n <= kSmallMax;
    // Strassen's scheme adds quadrants to each other, so all of them must have one shape. That
    // holds only when both operands are square and of even order; other shapes take the
    // eight-product form below.
    const bool strassen = m % 2 == 0 && k == m && B.rows == B.cols;
    const DvSize mh = m / 2;
    DvSize kh, nh;
    if (strassen) {
        kh = k / 2;
        nh = n / 2;
    } else {
        // The inner and column splits are rounded down to even and the remainder goes to the
        // second half: 519 gives 259, then 258, leaving 261. The row split mh is not rounded.
        kh = (k / 2) & ~DvSize(1);
        nh = (n / 2) & ~DvSize(1);
    }
    View A11(A, 0, 0, mh, kh), A12(A, 0, kh, mh, k - kh), A21(A, mh, 0, m - mh, kh), A22(A, mh, kh, m - mh, k - kh);
    View B11(B, 0, 0, kh, nh), B12(B, 0, nh, kh, n - nh), B21(B, kh, 0, k - kh, nh), B22(B, kh, nh, k - kh, n - nh);
    View C11(C, 0, 0, mh, nh), C12(C, 0, nh, mh, n - nh), C21(C, mh, 0, m - mh, nh), C22(C, mh, nh, m - mh, n - nh);
    const DvSize hr = m - mh, hc = n - nh;
    if (strassen) {
        // Seven half-size products replace eight, at the price of nine temporaries per level. S
        // and T are reused as operands, so each product must be formed before they are
        // overwritten.
        Matrix S(hr, hc), T(hr, hc), M1(hr, hc), M2(hr, hc), M3(hr, hc), M4(hr, hc), M5(hr, hc), M6(hr, hc),
            M7(hr, hc);
        S.setMatAddMat(A11, A22);
        T.setMatAddMat(B11, B22);
        subProduct(small, M1, S, T);
        S.setMatAddMat(A21, A22);
        subProduct(small, M2, S, B11);
        S.setMatSubMat(B12, B22);
        subProduct(small, M3, A11, S);
        S.setMatSubMat(B21, B11);
        subProduct(small, M4, A22, S);
        S.setMatAddMat(A11, A12);
        subProduct(small, M5, S, B22);
        S.setMatSubMat(A21, A11);
        T.setMatAddMat(B11, B12);
        subProduct(small, M6, S, T);
        S.setMatSubMat(A12, A22);
        T.setMatAddMat(B21, B22);
        subProduct(small, M7, S, T);
        // C is written only from here on, when all seven products are finished. With the scalars A
        // = (1 2; 3 4) and B = (5 6; 7 8), M1 = 65, M4 = 8, M5 = 24 and M7 = -30, so C11 = 65 + 8
        // - 24 - 30 = 19 = 1 * 5 + 2 * 7.
        C11.setMatAddMat(M1, M4);
        C11.setMatSubMat(C11, M5);
        C11.setMatAddMat(C11, M7);
        C12.setMatAddMat(M3, M5);
        C21.setMatAddMat(M2, M4);
        C22.setMatAddMat(M1, M3);
        C22.setMatSubMat(C22, M2);
        C22.setMatAddMat(C22, M6);
        return;
    }
    // Each quadrant is the sum of two products: the first goes straight into C, the second into T,
    // because subProduct overwrites its target. T is reshaped between quadrants since their shapes
    // differ; for order 519 it is 260 x 261, 260 x 258, 259 x 258 and 259 x 261 in turn.
    Matrix T(hr, hc);
    subProduct(small, C22, A21, B12);
    subProduct(small, T, A22, B22);
    C22.setMatAddMat(C22, T);
    subProduct(small, C21, A21, B11);
    owned(T, hr, nh);
    subProduct(small, T, A22, B21);
    C21.setMatAddMat(C21, T);
    subProduct(small, C11, A11, B11);
    owned(T, mh, nh);
    subProduct(small, T, A12, B21);
    C11.setMatAddMat(C11, T);
    subProduct(small, C12, A11, B12);
    owned(T, mh, hc);
    subProduct(small, T, A12, B22);
    C12.setMatAddMat(C12, T);
}

// Sum of term(0) .. term(n - 1) from the first term on; 0 for none.
template <class F>
inline double sumFirst(DvSize n, F term)
{
    if (n == 0)
        return 0.0;
    // Starting from the first term instead of 0.0 keeps the sign of a zero result: a sum of only
    // -0.0 terms stays -0.0, while 0.0 + -0.0 gives 0.0.
    double s = term(0);
    for (DvSize k = 1; k < n; ++k)
        s = s + term(k);
    return s;
}

// d[j] = sum over k < K of x(k) * row(k)[j] for j < n, each element from its
// first product on, ascending k.
template <class X, class R>
inline void rowCombination(double* d, DvSize n, DvSize K, X x, R row)
{
    if (n == 0)
        return;
    if (K == 0) {
        for (DvSize j = 0; j < n; ++j)
            d[j] = 0.0;
        return;
    }
    const double x0 = x(0);
    // This pass overwrites d before the later rows are read, so row(k) must not lie in d for k >=
    // 1.
    runRow(d, n, [x0](auto b) { return x0 * b; }, row(0));
    for (DvSize k = 1; k < K; ++k) {
        const double xk = x(k);
        const double* t = d;
        runRow(d, n, [xk](auto s, auto b) { return s + xk * b; }, t, row(k));
    }
}

} // namespace

// --- General products -----------------------------------------------------------------

void Matrix::setMatMulMat(const DvMatrix& A, const DvMatrix& B)
{
    // No shapes are checked here: the caller provides a result of A.rows x B.cols and operands
    // with A.cols == B.rows.
    if (blockSized(rows, cols, A.cols))
        blocked(*this, A, B);
    else
        direct(*this, A, B);
}

void Matrix::setMatMulMatTrivial(const DvMatrix& A, const DvMatrix& B, unsigned char)
{
    direct(*this, A, B);
}

void Matrix::setMatMulMatBlocked(const DvMatrix& A, const DvMatrix& B) { blocked(*this, A, B); }

void Matrix::setMatMulTransMat(const DvMatrix& A, const DvMatrix& B)
{
    if (blockSized(rows, cols, A.cols))
        setMatMulTransMatBlocked(A, B);
    else
        setMatMulTransMatTrivial(A, B);
}

void Matrix::setMatMulTransMatTrivial(const DvMatrix& A, const DvMatrix& B)
{
    if (rows == 0 || cols == 0)
        return;
    DvMatrix_setZero(this);
    gemm_detail::accumulate(*this, A, B, true, nullptr);
}

void Matrix::setMatMulTransMatBlocked(const DvMatrix& A, const DvMatrix& B)
{
    // The block kernel has no transposed form, so B is transposed into a temporary of its full
    // size first.
    Matrix T(B.cols, B.rows);
    T.setTransposeOf(B);
    blocked(*this, A, T);
}

void Matrix::setSelfAddScaMulMatMulMat(double s, const DvMatrix& A, const DvMatrix& B)
{
    if (rows == 0 || cols == 0)
        return;
    // The block kernel overwrites its target, so the product needs a matrix P of its own before it
    // can be added. The direct kernel adds into this matrix itself and takes s along, without a
    // temporary.
    if (blockSized(rows, cols, A.cols)) {
        Matrix P(A.rows, B.cols);
        blocked(P, A, B);
        setSelfAddScaMulMat(s, P);
        return;
    }
    gemm_detail::accumulate(*this, A, B, false, &s);
}

void Matrix::setKronIdMulMatMulMat(const Matrix& A, const Matrix& B)
{
    // Without columns in A there is no block count: nothing is written.
    if (A.cols == 0 || B.rows < A.cols)
        return;
    // Each group of A.cols rows of B is multiplied by A on its own. With A 2 x 3 and B of 6 rows,
    // p = 2: rows 0-2 of B give result rows 0-1, and rows 3-5 give rows 2-3. The result needs p *
    // A.rows rows.
    const DvSize p = B.rows / A.cols;
    const bool big = blockSized(cols, A.rows, A.cols);
    for (DvSize q = 0; q < p; ++q) {
        View dst(*this, q * A.rows, 0, A.rows, cols);
        View src(B, q * A.cols, 0, A.cols, B.cols);
        if (big)
            blocked(dst, A, src);
        else
            direct(dst, A, src);
    }
}

void Matrix::setAtBA(const DvMatrix& A, const DvMatrix& B)
{
    // T holds A^T B, which has this shape only if B is square of order A.rows. B is no longer read
    // once the result is being written, but A still is, so the result must not share storage with
    // A.
    Matrix T(A.cols, A.rows);
    T.setTransMatMulMat(A, B);
    setMatMulMat(T, A);
}

void Matrix::setMatMulMatTriL(const DvMatrix& A, const DvMatrix& L)
{
    // A lower triangular L has nothing in columns from L.rows on, so those result columns are
    // zero. With L 2 x 3, column 2 is cleared by the last loop.
    const DvSize last = L.rows < cols ? L.rows : cols;
    for (DvSize i = 0; i < rows; ++i) {
        const double* a = rowOf(A, i);
        double* d = rowOf(*this, i);
        for (DvSize j = 0; j < last; ++j) {
            double acc = 0.0;
            // Starting at the diagonal means that the elements of L above it are never read and
            // may hold anything.
            for (DvSize l = j; l < L.rows; ++l)
                acc = acc + a[l] * at(L, l, j);
            d[j] = acc;
        }
        for (DvSize j = last; j < cols; ++j)
            d[j] = 0.0;
    }
}

void Matrix::setMatMulMatTriLSkip(const DvMatrix& A, const DvMatrix& L, DvSize skip)
{
    for (DvSize i = 0; i < rows; ++i) {
        const double* a = rowOf(A, i);
        double* d = rowOf(*this, i);
        for (DvSize j = 0; j < cols; ++j) {
            double acc = 0.0;
            // Rows of L before skip are left out, as if the first skip columns of A were zero.
            // With skip = 2 and four rows in L, column 0 sums l = 2, 3 and column 3 only l = 3.
            for (DvSize l = j > skip ? j : skip; l < L.rows; ++l)
                acc = acc + a[l] * at(L, l, j);
            d[j] = acc;
        }
    }
}

// --- Set-family products ------------------------------------------------------------------

void Matrix::setScaMulMatMulMat(double s, const DvMatrix& A, const DvMatrix& B)
{
    for (DvSize i = 0; i < rows; ++i) {
        double* d = rowOf(*this, i);
        const double* a = rowOf(A, i);
        rowCombination(d, cols, A.cols, [a](DvSize k) { return a[k]; }, [&B](DvSize k) { return rowOf(B, k); });
        // The factor is applied once to the finished sums, not to each term, so the rounding
        // differs from that of scaling A first.
        runRow(d, cols, [s](auto x) { return s * x; }, static_cast<const double*>(d));
    }
}

void Matrix::setTransMatMulMat(const DvMatrix& A, const DvMatrix& B)
{
    // Row i of the result is built as a combination of whole rows of B, weighted by column i of A,
    // so B is read along its rows.
    for (DvSize i = 0; i < rows; ++i)
        rowCombination(rowOf(*this, i), cols, A.rows, [&A, i](DvSize k) { return at(A, k, i); },
                       [&B](DvSize k) { return rowOf(B, k); });
}

void Matrix::setTransMatMulMat(const DvMatrix& A)
{
    // A^T A is symmetric, so only the part from the diagonal rightwards is computed and then
    // mirrored. The mirroring writes down to row cols - 1, so the result must have at least cols
    // rows.
    const DvSize n = rows < cols ? rows : cols;
    for (DvSize i = 0; i < n; ++i) {
        double* d = rowOf(*this, i) + i;
        rowCombination(d, cols - i, A.rows, [&A, i](DvSize k) { return at(A, k, i); },
                       [&A, i](DvSize k) { return rowOf(A, k) + i; });
        for (DvSize j = i + 1; j < cols; ++j)
            at(*this, j, i) = d[j - i];
    }
}

// The caller must know that A B is symmetric: only the upper triangle is computed, and the lower
// one is a copy of it whatever the operands hold.
void Matrix::setMatMulMatSymmetrical(const DvMatrix& A, const DvMatrix& B)
{
    for (DvSize i = 0; i < rows; ++i) {
        // Rows from cols on have no diagonal element, and cols - i would no longer be a valid
        // length.
        if (i >= cols)
            break;
        double* d = rowOf(*this, i) + i;
        const double* a = rowOf(A, i);
        rowCombination(d, cols - i, A.cols, [a](DvSize k) { return a[k]; },
                       [&B, i](DvSize k) { return rowOf(B, k) + i; });
        for (DvSize j = i + 1; j < cols; ++j)
            at(*this, j, i) = d[j - i];
    }
}

void Matrix::setMatMulTransMatSymmetrical(const DvMatrix& A, const DvMatrix& B)
{
    const DvSize K = A.cols;
    for (DvSize i = 0; i < rows; ++i) {
        const double* a = rowOf(A, i);
        for (DvSize j = i; j < cols; ++j) {
            const double* b = rowOf(B, j);
            double acc = 0.0;
            for (DvSize k = 0; k < K; ++k)
                acc = acc + a[k] * b[k];
            at(*this, i, j) = acc;
            at(*this, j, i) = acc;
        }
    }
}

void Matrix::setMatMulMatMulMat(const DvMatrix& A, const DvMatrix& B, const DvMatrix& G)
{
    // The result is cleared before the operands are read, so it must not share storage with them.
    // Clearing ahead of the early return also leaves zeros when G has no rows.
    zeroAll(*this);
    if (A.rows == 0 || G.rows == 0 || G.cols == 0)
        return;
    // (A * B)(j, k) is the same value each time it is formed: form it once.
    Matrix P(A.rows, G.rows);
    for (DvSize j = 0; j < A.rows; ++j) {
        const double* a = rowOf(A, j);
        for (DvSize k = 0; k < G.rows; ++k)
            at(P, j, k) = sumFirst(A.cols, [a, &B, k](DvSize l) { return a[l] * at(B, l, k); });
    }
    for (DvSize i = 0; i < G.cols; ++i)
        for (DvSize j = 0; j < A.rows; ++j) {
            double acc = at(*this, j, i);
            for (DvSize k = 0; k < G.rows; ++k)
                acc = acc + at(P, j, k) * at(G, k, i);
            at(*this, j, i) = acc;
        }
}

void Matrix::setABAt(const DvMatrix& A, const DvMatrix& B)
{
    const DvSize n = A.cols;
    // At least one element is requested, because malloc(0) may return null and would look like a
    // failed allocation.
    double* buf = static_cast<double*>(std::malloc((n != 0 ? n : 1) * sizeof(double)));
    if (buf == nullptr)
        throw std::bad_alloc();
    for (DvSize i = 0; i < A.rows; ++i) {
        // buf receives row i of A B; its dot product with row l of A then gives element (i, l).
        // One row of scratch replaces a full intermediate matrix, but B is read again for every i,
        // so the result must not overwrite it.
        rowCombination(buf, n, n, [&A, i](DvSize k) { return at(A, i, k); }, [&B](DvSize k) { return rowOf(B, k); });
        for (DvSize l = 0; l < A.rows; ++l) {
            const double* a = rowOf(A, l);
            at(*this, i, l) = sumFirst(B.cols, [buf, a](DvSize k) { return buf[k] * a[k]; });
        }
    }
    // No object owns buf, so a return or throw added above would have to free it first.
    std::free(buf);
}

void Matrix::setABAtSymmetrical(const DvMatrix& A, const DvMatrix& S)
{
    const DvSize n = A.cols;
    double* buf = static_cast<double*>(std::malloc((n != 0 ? n : 1) * sizeof(double)));
    if (buf == nullptr)
        throw std::bad_alloc();
    for (DvSize i = 0; i < A.rows; ++i) {
        const double* ai = rowOf(A, i);
        for (DvSize j = 0; j < n; ++j) {
            const double* s = rowOf(S, j);
            // The sum needs column j of S but reads row j, which is the same by symmetry and
            // contiguous. Both triangles of S must therefore be filled in.
            buf[j] = sumFirst(n, [ai, s](DvSize k) { return ai[k] * s[k]; });
        }
        for (DvSize l = 0; l <= i; ++l) {
            const double* a = rowOf(A, l);
            const double v = sumFirst(S.cols, [buf, a](DvSize k) { return buf[k] * a[k]; });
            at(*this, i, l) = v;
            at(*this, l, i) = v;
        }
    }
    std::free(buf);
}

void Matrix::setABAtDiagonal(const DvMatrix& A, const DvMatrix& D)
{
    // T is A with column j scaled by D(j, j); the other elements of D are not read. T A^T is
    // symmetric, which the call below relies on. With A = (1 2) and diagonal (3, 4), T = (3 8) and
    // the result is 3 * 1 + 8 * 2 = 19.
    Matrix T(A.rows, A.cols);
    for (DvSize i = 0; i < A.rows; ++i)
        for (DvSize j = 0; j < A.cols; ++j)
            at(T, i, j) = at(A, i, j) * at(D, j, j);
    setMatMulTransMatSymmetrical(T, A);
}

} // namespace davrel
