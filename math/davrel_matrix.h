#ifndef DAVREL_MATRIX_H
#define DAVREL_MATRIX_H

// davrel::Matrix: the dense matrix of doubles of the math library, a value
// class over the types library's DvMatrix record (data, rows, cols, stride,
// flags). Element (r, c) lives at data[r * stride + c].
//
// Storage states, told by data and bit 0 of flags:
//   owned            bit 0 set; made and released by the types library, with
//                    stride = cols;
//   wrapped          data not null, bit 0 clear; the elements belong to
//                    something else (a caller's buffer, or another matrix for
//                    a view, whose stride may exceed cols); never released
//                    or resized;
//   without storage  data null. The empty matrix is 0 x 0; a shape with one
//                    zero dimension (3 x 0, say) has no storage either.
//
// No member checks an index, a block or an operand's size: they are the
// caller's duty. Members named set... write their result into this matrix,
// which must already have the result's shape. Every product is rounded before
// it is added and sums run in ascending order into one accumulator, so that
// results are reproducible to the bit; loops that handle several elements at
// once only ever combine independent elements.

#include <dvtypes.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "davrel_vector.h"

namespace davrel {

class SparseMatrix;
class MatMulMatTemplate;
class SparseInfo;

class Matrix : public DvMatrix
{
public:
    // --- Construction -------------------------------------------------------
    // The empty matrix.
    Matrix();
    // Owned storage for rows x cols (stride = cols), contents as the types
    // library leaves them; a zero dimension gives the empty matrix.
    Matrix(DvSize rows, DvSize cols);
    // An owned copy of a dense row-major array of rows x cols elements.
    Matrix(DvSize rows, DvSize cols, const double* data);
    // Stores the five values unchanged; nothing is allocated or copied. With
    // bit 0 of flags clear the matrix wraps the caller's memory.
    Matrix(DvSize rows, DvSize cols, DvSize stride, double* data, DvDataFlags flags);
    // Owned deep copies.
    Matrix(const DvMatrix& other);
    Matrix(const Matrix& other);
    // A view of the rows x cols block of other starting at (row, col): shares
    // other's storage and stride, owns nothing.
    Matrix(DvSize rows, DvSize cols, DvMatrix& other, DvSize row, DvSize col);
    ~Matrix();

    // Deep copy through the types library: the destination takes the
    // source's shape in dense owned storage (a wrapped destination leaves the
    // memory it wrapped as it was); nothing on self-assignment.
    Matrix& operator=(const Matrix& other);
    Matrix& operator=(const DvMatrix& other);

    // --- Storage and addressing -------------------------------------------
    // Resizes, keeping the top-left block; grown parts of an owned matrix
    // are zero. A shape with a zero dimension is kept as it is, without
    // storage, whatever the starting state. Wrapped storage throws
    // DvException 256 "... resizing of this object is not allowed".
    void changeSize(DvSize rows, DvSize cols);
    // Takes p with flags f, releasing owned storage first; rows, cols and
    // stride stay. Nothing when p is the current pointer.
    void relocate(double* p, DvDataFlags f);

    double& operator()(DvSize r, DvSize c) { return data[r * stride + c]; }
    double operator()(DvSize r, DvSize c) const { return data[r * stride + c]; }

    // The i-th element in row-major (flatRow) or column-major (flatCol) order.
    double& flatRow(DvSize i) { return data[(i / cols) * stride + i % cols]; }
    double flatRow(DvSize i) const { return data[(i / cols) * stride + i % cols]; }
    double& flatCol(DvSize i) { return data[(i % rows) * stride + i / rows]; }
    double flatCol(DvSize i) const { return data[(i % rows) * stride + i / rows]; }

    // Copies of row r and column c.
    Vector row(DvSize r) const;
    Vector col(DvSize c) const;
    // Column c into the first rows elements of v; v is not resized.
    void getCol(DvVector& v, DvSize c) const;
    // rows x cols elements row by row, dense, out of / into the matrix.
    void toArray(double* out) const;
    void setArray(const double* in);

    // --- Row and column setters ---------------------------------------------
    void setRow(double x, DvSize r);
    void setCol(double x, DvSize c);
    void setRow(const DvVector& v, DvSize r);
    void setRow(const double* p, DvSize r);
    void setCol(const DvVector& v, DvSize c);
    void setCol(const double* p, DvSize c);
    // w, x, y, z into elements (r, 0..3) / (0..3, c).
    void setRow(const DvQuaternion& q, DvSize r);
    void setCol(const DvQuaternion& q, DvSize c);
    // row dst += s * row src.
    void setRow_rowAddScaMulRow(DvSize dst, double s, DvSize src);
    // Exchanges rows r1 + k and r2 + k (k < count) over columns firstCol...
    void swapRows(DvSize r1, DvSize r2, DvSize count, DvSize firstCol);
    // Exchanges columns c1 + k and c2 + k (k < count) over rows firstRow...
    void swapCols(DvSize c1, DvSize c2, DvSize count, DvSize firstRow);
    // Inserts count rows / columns filled with value in front of row / column
    // before (before = the current count appends). Wrapped storage throws.
    void insertRows(DvSize before, DvSize count, DvReal value);
    void insertCols(DvSize before, DvSize count, DvReal value);

    // --- Block setters: only the block at (row, col) is written --------------
    void setSub_zero(DvSize row, DvSize col, DvSize rows, DvSize cols);
    void setSub_scalar(double x, DvSize row, DvSize col, DvSize rows, DvSize cols);
    void setSub_identity(double x, DvSize row, DvSize col, DvSize rows, DvSize cols);
    void setSub_diag(const DvVector& v, DvSize row, DvSize col);
    void setSub_mat(const DvMatrix& m, DvSize row, DvSize col, DvSize rows, DvSize cols,
                    DvSize srcRow, DvSize srcCol);
    void setSub_scaMulMat(double s, const DvMatrix& m, DvSize row, DvSize col, DvSize rows,
                          DvSize cols, DvSize srcRow, DvSize srcCol);
    void setSub_matAddMat(const DvMatrix& a, const DvMatrix& b, DvSize row, DvSize col,
                          DvSize rows, DvSize cols, DvSize srcRow, DvSize srcCol);
    // Delegates to SparseMatrix::getDenseSubMatrix; defined with SparseMatrix.
    void setSub_mat(const SparseMatrix& s, DvSize row, DvSize col, DvSize rows, DvSize cols,
                    DvSize srcRow, DvSize srcCol);

    // --- Zero-skipping products (defined in davrel_zeroskip.cpp) ---------------
    // The result is this matrix, already of the product's shape; it must not
    // share storage with an operand unless said otherwise.
    // A B, skipping the zeros found by a scan of both (this may be A or B).
    void setMatMulMatSparse(const DvMatrix& A, const DvMatrix& B);
    // A B over a pattern built from operands like A and B.
    void setMatMulMat(const MatMulMatTemplate& t, const DvMatrix& A, const DvMatrix& B);
    // A B with a's row lists and b's column lists.
    void setMatMulMat(const DvMatrix& A, const SparseInfo& a, const DvMatrix& B, const SparseInfo& b);
    // A B^T with a's and b's row lists.
    void setMatMulTransMat(const DvMatrix& A, const SparseInfo& a, const DvMatrix& B, const SparseInfo& b);
    // A B A^T (B square of order A.cols) with a's row lists and b's column lists.
    void setABAt(const DvMatrix& A, const SparseInfo& a, const DvMatrix& B, const SparseInfo& b);

    // --- Comparisons ----------------------------------------------------------
    // False on a shape mismatch, true for equal shapes with a zero dimension,
    // else fuzzyIsEqual on every pair.
    bool operator==(const DvMatrix& o) const;
    bool operator!=(const DvMatrix& o) const;
    bool isEqual(const DvMatrix& o) const;
    // ulpCompare with diagUlps on the diagonal and offDiagUlps elsewhere
    // (offDiagUlps = 0 means diagUlps).
    bool isEqual(const DvMatrix& o, DvSize diagUlps, DvSize offDiagUlps) const;
    // Every |this - o| <= tolerance; a NaN difference is never within it.
    bool isEqual(const DvMatrix& o, double tolerance) const;
    // No element with |x| > tolerance (a NaN element is not zero).
    bool isZero(double tolerance) const;

    // --- Statistics -----------------------------------------------------------
    // The first element wins ties. A matrix without elements gives a quiet
    // NaN, and maxAbsVal then reports all ones as row and column.
    double minVal() const;
    double maxVal() const;
    double maxAbsVal(DvSize* row = nullptr, DvSize* col = nullptr) const;
    // Block forms over (firstRow, firstCol, rows, cols). min and max start from
    // the element at (firstRow, firstCol); sums run in row-major order from 0.
    double minVal(DvSize firstRow, DvSize firstCol, DvSize rows, DvSize cols) const;
    double maxVal(DvSize firstRow, DvSize firstCol, DvSize rows, DvSize cols) const;
    double sumVal(DvSize firstRow, DvSize firstCol, DvSize rows, DvSize cols) const;
    double sumSquaredVal(DvSize firstRow, DvSize firstCol, DvSize rows, DvSize cols) const;
    double avgVal(DvSize firstRow, DvSize firstCol, DvSize rows, DvSize cols) const;
    double trace() const;
    // Elements unequal to 0.0 (a NaN counts, -0.0 does not).
    DvSize countNonZeros() const;

    // --- Element-wise and additive kernels -------------------------------------
    // Over this matrix's rows x cols; each operand is read at the same position
    // through its own stride and may be this matrix itself.
    void setMatAddMat(const DvMatrix& A, const DvMatrix& B);
    void setMatSubMat(const DvMatrix& A, const DvMatrix& B);
    void setMatAddScaMulMat(const DvMatrix& A, double s, const DvMatrix& B);
    void setMatAddScaMulMatAddScaMulMat(const DvMatrix& P, double a, const DvMatrix& Q, double b,
                                        const DvMatrix& R);
    void setScaMulMatAddScaMulMat(double a, const DvMatrix& A, double b, const DvMatrix& B);
    void setScaMulMat(double s, const DvMatrix& A);
    void setSelfAddScaMulMat(double s, const DvMatrix& A);
    void setMatAddMatAddMatSubMat(const DvMatrix& P, const DvMatrix& Q, const DvMatrix& R,
                                  const DvMatrix& S);
    // (A(i, j) + B(j, i)) * s; B must not be this matrix.
    void setMatAddTransMatMulSca(const DvMatrix& A, const DvMatrix& B, double s);
    void setMatAddIdentity(const DvMatrix& A, double x);
    void setMatEMulMat(const DvMatrix& A, const DvMatrix& B);
    void setMatEDivMat(const DvMatrix& A, const DvMatrix& B);
    void setScaMulMatEMulMat(double s, const DvMatrix& A, const DvMatrix& B);
    void setSqrt(const DvMatrix& A);
    void setAbs(const DvMatrix& A);
    // v(i) * v(j).
    void setCrossTerms(const DvVector& v);
    // One-column A: this's first rows stored elements become A(i, 0) + v(i);
    // else one-row A: row 0 becomes A(0, j) + v(j); else nothing.
    void setMatAddVec(const DvMatrix& A, const DvVector& v);

    // --- Diagonal kernels -------------------------------------------------------
    // "Zeroed" members set the whole matrix to 0 before writing the diagonal;
    // n = min(rows, cols) unless said otherwise.
    void setIdentity(double x);
    // Only diagonal elements i < 64 whose bit i of mask is set get x.
    void setIdentity(double x, std::uint64_t mask);
    void setDiag(const DvVector& v);
    void setDiag(const double* p);
    // With M this matrix: the off-diagonal elements become 0.
    void setDiag(const DvMatrix& M);
    // v(i)^2 for i below rows.
    void setDiagSquared(const DvVector& v);
    void setDiagSquared(const double* p);
    void setSelfAddDiag(const DvMatrix& M);
    void setDiagMatAddMatDiagonal(const DvMatrix& A, const DvMatrix& B);
    void setDiagMatAddDiagVec(const DvMatrix& A, const DvVector& v);
    void setSqrtDiagonal(const DvMatrix& A);
    void setMatEMulMatDiagonal(const DvMatrix& A, const DvMatrix& B);
    void setDiagMulDiag(const DvMatrix& A, const DvMatrix& B);
    void setSelfAddDiagMulDiag(const DvMatrix& A, const DvMatrix& B);
    void setMatMulDiag(const DvMatrix& M, const DvVector& v);
    void setMatMulDiag(const DvMatrix& M, const DvMatrix& D);
    void setMatMulMatDiagonal(const DvMatrix& A, const DvMatrix& D);
    void setSelfMulMatDiagonal(const DvMatrix& D);
    void setSelfAddMatMulDiag(const DvMatrix& M, const DvMatrix& D);
    void setDiagMulMat(const DvMatrix& D, const DvMatrix& M);
    void setDiagMulMat(const DvVector& v, const DvMatrix& M);
    void setSelfAddDiagMulMat(const DvMatrix& D, const DvMatrix& M);

    // --- Structural kernels: only the named top-left block is written -----------
    void setRotateX(double angle);
    void setRotateY(double angle);
    void setRotateZ(double angle);
    void setMcrossVec(const DvVector& v);
    void setMcrossNegVec(const DvVector& v);
    void setQuat(const DvQuaternion& q);
    void setInvQuat(const DvQuaternion& q);
    void setLeftQuat(const DvQuaternion& q);
    void setRightQuat(const DvQuaternion& q);
    // I / n - q q^T / n^3 (n = |q|) into the top-left 4 x 4 block. A length
    // outside [2^-330, 2^330] (where n^3 leaves the range) is handled on q
    // scaled by a power of two.
    void setQuatNormalizeJacobian(const DvQuaternion& q);

    // --- Kronecker kernels (this matrix must be distinct from the operands) ----
    void setKronMatMulMat(const DvMatrix& A, const DvMatrix& B);
    void setKronTransMatMulMat(const DvMatrix& A, const DvMatrix& B);
    // (v^T (x) I_b) M with b = M.rows / v.size, summed from the first block
    // on; an empty v gives the empty sum, 0 everywhere.
    void setKronHorVecMulIdMulMat(const DvVector& v, const DvMatrix& M);
    // (A (x) I_b) M with b = M.rows / A.cols; nothing when A has no columns.
    void setKronMatMulIdMulMat(const Matrix& A, const Matrix& M);

    // --- Inverses and triangular algebra (davrel_matrix_inverse.cpp) ------------
    // The inverting members treat this matrix as n x n, n = rows. Errors are
    // DvException 256 "<signature> matrix is singular" or "... determinant
    // near 0.".
    // Closed forms for n <= 3 with tolerance tests (|det| < 1e-16 is "near
    // 0"); for n >= 4 the LU inversion, done on a copy whose pivots must all
    // be finite and non-zero and whose result must be finite: otherwise
    // "matrix is singular" and this matrix is left as it was. A 3 x 3 with a
    // NaN determinant is singular too. The 1 x 1 form keeps its non-finite
    // element when it throws. The 2 x 2 and 3 x 3 forms whose products of
    // elements overflow work on the matrix scaled by a power of two.
    void setInverseSelfChecked();
    // Only an exact zero counts as singular (NaN never does): for n >= 4 only
    // a(0, 0) is tested. The LU inversion does not pivot, so an invertible
    // matrix with a(0, 0) = 0 (a permutation, say) is reported singular, and
    // a later zero pivot gives infinities or NaN. The 2 x 2 and 3 x 3 forms
    // whose products of elements overflow or fall below the normal range
    // work on the matrix scaled by a power of two.
    void setInverseSelf();
    // The top-left 3 x 3 block of M inverted into this one's; M may be this.
    // A determinant of exactly 0 throws "matrix is singular". Where the
    // products of three elements overflow or fall below 2^-968 (elements
    // beyond about 5e102 or below about 1e-97), M is inverted scaled by a
    // power of two and the inverse scaled back.
    void setInverseOf3x3(const DvMatrix& M);
    // This takes M's shape and contents, then setInverseSelf(). A non-square
    // M throws "matrix is not square" and leaves this matrix unchanged.
    void setInverseOf(const DvMatrix& M);
    // a(i, i) = 1 / M(i, i) in order; an exact zero throws with the diagonal
    // before it written. Off-diagonal elements are not touched.
    void setInverseDiagonal(const DvMatrix& M);
    // Triangles with offset k: upper when j - i >= k, lower when j - i <= k.
    void setTriU(const DvMatrix& M, int k);
    void setTriL(const DvMatrix& M);
    void setTriL(const DvMatrix& M, int k);
    void setSelfAddTriL(const DvMatrix& M);
    void setSelfAddTriL(const DvMatrix& M, int k);
    // L(i, j) * D(j, j) for j <= i and j < min(D.rows, D.cols), else 0.
    void setTriLMulDiag(const DvMatrix& L, const DvMatrix& D);
    void setSelfAddTriLMulDiag(const DvMatrix& L, const DvMatrix& D);
    // The transpose of U's upper triangle.
    void setTransposeOfTriU(const DvMatrix& U);
    // Inverses of triangular matrices (this must not be the operand); zero
    // diagonal elements give infinities, nothing is tested.
    void setInverseOfTriL(const DvMatrix& L);
    void setInverseOfTriU(const DvMatrix& U);
    void setInverseOfTriUSelf();
    // a(i, j) = M(j, i) over this matrix's shape; this must not be M.
    void setTransposeOf(const DvMatrix& M);
    // In place; a non-square matrix with two non-zero dimensions is rebuilt
    // as an owned matrix (wrapped storage throws "Resizing of this object is
    // not allowed"), a contiguous row or column only swaps its shape.
    void setTransposeSelf();

    // --- Products (davrel_matrix_products.cpp) ----------------------------------
    // The result must not share storage with an operand; this has the result's
    // shape. The direct kernels form every element as one ascending sum from
    // 0; the block kernel (used when result rows, result columns and the inner
    // dimension all exceed 258) splits into quadrant views, with Strassen's
    // seven products for square operands of even order, so its results differ
    // from the direct kernel's in rounding.
    void setMatMulMat(const DvMatrix& A, const DvMatrix& B);
    // The third argument has no effect.
    void setMatMulMatTrivial(const DvMatrix& A, const DvMatrix& B, unsigned char flag);
    void setMatMulMatBlocked(const DvMatrix& A, const DvMatrix& B);
    // A * B^T; this is A.rows x B.rows.
    void setMatMulTransMat(const DvMatrix& A, const DvMatrix& B);
    void setMatMulTransMatTrivial(const DvMatrix& A, const DvMatrix& B);
    void setMatMulTransMatBlocked(const DvMatrix& A, const DvMatrix& B);
    // this + s * A * B; the direct form adds (s * A(i, l)) * B(l, j) to each
    // element in turn.
    void setSelfAddScaMulMatMulMat(double s, const DvMatrix& A, const DvMatrix& B);
    // (I_p (x) A) * B with p = B.rows / A.cols; nothing is written when A has
    // no columns or B fewer rows than A has columns.
    void setKronIdMulMatMulMat(const Matrix& A, const Matrix& B);
    // A^T * B * A.
    void setAtBA(const DvMatrix& A, const DvMatrix& B);
    // A * L with L read as lower triangular (its first skip rows as zero).
    void setMatMulMatTriL(const DvMatrix& A, const DvMatrix& L);
    void setMatMulMatTriLSkip(const DvMatrix& A, const DvMatrix& L, DvSize skip);
    // Set-family products; each dot product starts from its first product and
    // runs in ascending order. The symmetric forms compute one triangle and
    // mirror it.
    void setScaMulMatMulMat(double s, const DvMatrix& A, const DvMatrix& B);
    void setTransMatMulMat(const DvMatrix& A, const DvMatrix& B);
    void setTransMatMulMat(const DvMatrix& A);
    void setMatMulMatSymmetrical(const DvMatrix& A, const DvMatrix& B);
    void setMatMulTransMatSymmetrical(const DvMatrix& A, const DvMatrix& B);
    void setMatMulMatMulMat(const DvMatrix& A, const DvMatrix& B, const DvMatrix& G);
    // A * B * A^T, A * S * A^T for a symmetric S, A * diag(D) * A^T. The first
    // two throw std::bad_alloc, leaving this unchanged, when their row buffer
    // cannot be had.
    void setABAt(const DvMatrix& A, const DvMatrix& B);
    void setABAtSymmetrical(const DvMatrix& A, const DvMatrix& S);
    void setABAtDiagonal(const DvMatrix& A, const DvMatrix& D);

    // --- Householder QR and least squares (davrel_matrix_qr.cpp) ----------------
    // On this m x n matrix, p = min(m, n). V holds the reflection vectors by
    // columns (V(j, j) = 1), tau their coefficients (0: no reflection). After a
    // QR the upper triangle holds R; below it is numerical residue. Errors:
    // "illegal value in matrix" for a NaN in the column being reduced,
    // "matrix is singular" for a degenerate reflection.
    // A column with nothing below the diagonal, or whose part below it is
    // negligible against the diagonal (a sum of squares of at most
    // 3.1622776601683795e-154 once the column is scaled to about 1), gets
    // no reflection; a column that is merely small or large is worked scaled
    // by a power of two.
    void extractHouseholderVec(Matrix& V, Vector& tau, DvSize j) const;
    // this := H_j * this on rows j.., columns from 0 (allColumns) or from j;
    // w (indexed by column) holds at least this.cols doubles. A column whose
    // products with the reflector could pass the double range is reflected
    // scaled by a power of two (every other column keeps its bits).
    void setHouseholderReflectionFast(const Matrix& V, const Vector& tau, DvSize j, bool allColumns, Vector& w);
    void setHouseholderReflection(const Matrix& V, const Vector& tau, DvSize j, bool allColumns);
    // For A(r, c) = 0 when r >= c + (m - skip); with skip >= m no band is
    // assumed and the full reflection is applied.
    void setHouseholderReflectionTriSkip(const Matrix& V, const Vector& tau, DvSize j, bool allColumns, DvSize skip,
                                         Vector& w);
    // Scratch (or null: allocated here) laid out as V (m x p), tau (p), w1 (n),
    // w2 (Q.cols); Q is m x m.
    void setQRdecomposition(Matrix& Q, double* scratch);
    // Scratch of setQRdecompositionNoQScratchRequirement() doubles: V, tau, w.
    void setQRdecomposition(double* scratch);
    void setQRdecompositionTriSkip(DvSize skip);
    void setQRdecompositionTriSkip(DvSize skip, double* scratch);
    // this becomes R and W (m rows) becomes Q^T * W. Scratch: V, tau, w1 (n),
    // w2 (W.cols); with the caller's V: tau, w1, w2.
    void setQtCRdecomposition(Matrix& W, double* scratch);
    void setQtCRdecomposition(Matrix& W, Matrix& V, double* scratch);
    void setQtCRdecomposition(Matrix& W);
    // this (k x B.cols) := M^-1 * B through QR; scratch of 3 k (k + 1) doubles
    // or null. A diagonal element of R at the rounding level of the largest
    // one or of its own column's norm (davrel_rank.h) throws "matrix is
    // singular" before this is written. The bool has no effect.
    void setSolveQR(Matrix& B, const DvMatrix& M, double* scratch, bool flag);
    // n + (m + 1) * p for the current shape.
    DvSize setQRdecompositionNoQScratchRequirement() const;
    DvSize setQRdecompositionTriSkipScratchRequirement() const;

    // --- Cholesky, LDLt and band systems (davrel_matrix_cholesky.cpp) -----------
    // In-place A = L L^T from the lower triangle; the strict upper triangle
    // becomes 0. A pivot that is not positive (NaN included) throws "matrix not
    // symmetric positive-definite" or returns false, the matrix partly done.
    bool setCholesky(bool throwOnFailure);
    // In-place P A P^T = L D L^T with diagonal pivoting (largest signed
    // diagonal value, first on ties); pivots holds n entries. Nothing on an
    // empty matrix. A matrix whose largest magnitude lies beyond 2^+-256 is
    // factorised scaled by a power of two (D and the upper triangle scaled
    // back), so that the products of two elements stay in the range.
    void setLDLt(DvSize* pivots);
    // this := A^-1 B through setLDLt of A (A is overwritten: unit lower
    // factor, the last updates above the diagonal). A matrix whose largest
    // magnitude lies beyond 2^+-256 is factorised scaled by a power of two,
    // undone on the result, so that the factor's products of two elements
    // neither overflow nor underflow. A pivot at the rounding level of the
    // others (or not finite) throws "matrix is singular": a test of this
    // library's own, which the factorisation itself does not have. As the
    // pivots are taken from the diagonal only, a matrix whose diagonal is
    // small beside its other elements is refused even when it is well
    // conditioned: [[1e-8, 1], [1, 1e-8]] throws "matrix is singular".
    void setSolveLDLt(const Matrix& B, Matrix& A);
    // this := A^-1 B through the Cholesky factor of A (A is left holding L).
    // Besides setCholesky's refusals, a factor whose squared pivot lies at
    // the rounding level of its diagonal element of A, or of the largest
    // one (a positive semi-definite A that is singular to working
    // precision), throws "matrix is singular".
    void setSolveCholesky(const Matrix& B, Matrix& A);
    // Packed band form: row i holds A(i, i - l) .. A(i, i + u). bw names the
    // sub-diagonal count l for setPackedBanded, setCholeskyPackedBanded,
    // setSolveTriLPackedBanded, setTransposePackedBandedSelf and the source of
    // setTransposePackedBanded, and the super-diagonal count u for the others.
    void setPackedBanded(const Matrix& M, DvSize bw);
    void setUnpackedBanded(const Matrix& P, DvSize bw);
    // A pivot that is not positive throws "matrix not symmetric
    // positive-definite", the band partly factorised.
    void setCholeskyPackedBanded(DvSize bw);
    void setSolveTriLPackedBanded(const Matrix& B, const Matrix& L, DvSize bw);
    void setSolveTriUPackedBanded(const Matrix& B, const Matrix& U, DvSize bw);
    void setTransposePackedBandedSelf(DvSize bw);
    // With a band wider than the matrix (P.cols > P.rows) nothing is written.
    void setTransposePackedBanded(const Matrix& P, DvSize bw);
    void setSolveCholeskyPackedBanded(const Matrix& B, Matrix& P, DvSize bw);
    // Banded elimination without pivoting; P and B are overwritten.
    void setSolvePackedBanded(Matrix& B, Matrix& P, DvSize bw);

    // --- Plane rotations (davrel_matrix_givens.cpp) ------------------------------
    // (x, y) of rows / columns i and k become (c x - s y, s x + c y).
    void setGivensRotationRows(const double& c, const double& s, DvSize i, DvSize k);
    void setGivensRotationCols(const double& c, const double& s, DvSize i, DvSize k);
    // this (m x n) becomes R, Q (m x m) the orthogonal factor. With no rows
    // nothing is done.
    void setQRdecompositionGivens(Matrix& Q);
    void setQRdecompositionFastGivens(Matrix& Q);
    // this (n x n) becomes upper Hessenberg H with A = Q H Q^T.
    void setHessenberg(Matrix& Q);
    // One unshifted QR step on the Hessenberg this; Q accumulates it.
    void setHessenbergQRstep(Matrix& Q);

    // --- Special constructions (davrel_matrix_special.cpp) -----------------------
    // this (3 x 3) := exp(-w dt [a]x); I1, I2, I3 (each may be null) receive
    // its integrals. Where |w dt| < 0.5, and for w = 0, the integrals'
    // coefficients come from their power series, so w = 0 gives the exact
    // limits dt I, dt I and dt^2 / 2 I (and this the identity).
    void setExpMatrixInt(double w, const DvVector& a, double dt, Matrix* I1, Matrix* I2, Matrix* I3);
    // |P - Q| / max(1, |P|, |Q|) element-wise for P = A A^T, Q = B B^T.
    void setSqrtCovarianceDiff(const DvMatrix& A, const DvMatrix& B);
    // M^-1 for a symmetric M whose lower-right k x k block is the identity
    // (k = 0: setInverseSelfChecked on a copy). The lower-left block of the
    // result is always the transpose of the upper-right one, so for a
    // non-symmetric M the result is not its inverse.
    void setInverseOfWithLRIdentity(const DvMatrix& M, DvSize k);
    // Right-handed orthonormal frames; the first direction gives its axis, the
    // second fixes the plane. X, Y, Z become the columns of this.
    void setOrthonormalYZ(const DvVector& y, const DvVector& z);
    void setOrthonormalZY(const DvVector& z, const DvVector& y);
    void setOrthonormalXZ(const DvVector& x, const DvVector& z);
    void setOrthonormalZX(const DvVector& z, const DvVector& x);
    // The first element (row-major) that is not finite, or, with tolerance >
    // 0, outside [-tolerance, tolerance].
    struct Validity {
        DvSize col;
        DvSize row;
        bool valid;
    };
    Validity isValid2(double tolerance) const;
    bool isValid(double tolerance) const;
    // this(i, j) = M(p[i], p[j]), the indexes truncated toward zero.
    void setPermutation(const DvMatrix& M, const DvVector& p);
    // B(i, j) when B(i, j) < A(i, j), else A(i, j).
    void setMin(const DvMatrix& A, const DvMatrix& B);
    // The mean of M and M^T; the diagonal is M's.
    void setSymmetric(const DvMatrix& M);
    // The lower triangle of M, mirrored.
    void setSymmetricTriL(const DvMatrix& M);

    // --- Rotation matrices and small dense operations (davrel_rotation.cpp) -------
    // Determinant of a square matrix from the Householder QR of a copy: the
    // product of R's diagonal, negated once for every reflection the
    // decomposition applied. 1 for the empty matrix; NaN when an element is
    // not finite (or so large that the decomposition overflows).
    double det() const;
    // Of the top-left 2 x 2 and 3 x 3 blocks, by the cofactor expansion.
    double det2x2() const;
    double det3x3() const;
    // this(i, j) = a(i) * b(j) over this matrix's shape (a b^T).
    void setVecMulVec(const DvVector& a, const DvVector& b);
    // Square: (i, j) and (j, i) both become their mean.
    void setSymmetric();
    // Row 0 of this: v^T M over the entries of v. Column 0 of this: M v.
    void setVecMulMat(const DvVector& v, const DvMatrix& M);
    void setMatMulVec(const DvMatrix& M, const DvVector& v);
    // The largest magnitude in a row (column), and through col (row), unless
    // null, the first index holding it. A row (column) past the end, or no
    // columns (rows), gives 0 and index 0.
    double maxAbsValForRow(DvSize row, DvSize* col) const;
    double maxAbsValForCol(DvSize col, DvSize* row) const;
    // A square matrix becomes the nearest signed permutation by a greedy
    // choice of the largest remaining magnitudes.
    void setSnapToPrincipalAxes();
    // A new vector of the min(rows, cols) diagonal elements.
    Vector diag() const;
    // rows (rows - 1) / 2: the plane-rotation angles of a rows x rows rotation.
    DvSize eulerCount() const;
    // Zeroed, then order 0: the identity with the rotation by angle (radians)
    // in the (i, j) plane: (i, i) = (j, j) = cos, (i, j) = -sin, (j, i) = sin.
    // Order k >= 1: only those four elements, the k-th derivative in angle.
    void setEulerSingle(DvSize i, DvSize j, double angle, DvSize order);
    // A rows x rows rotation as the product of the plane rotations over
    // (0, n-1), (0, n-2), ..., (0, 1), (1, n-1), ..., (n-2, n-1), one angle
    // each (eulerCount of them, radians). d1 and d2 name angles to
    // differentiate by (DvSize(-1): none): the first or second derivative.
    // reflect negates the last column.
    void setEulerGeneric(const DvVector& angles, bool reflect, DvSize d1, DvSize d2);
    // Three entries (roll, pitch, yaw) in degrees: the 3 x 3 rotation
    // Rz(yaw) Ry(pitch) Rx(roll). Any other count: setEulerGeneric(e, false,
    // -1, -1), in radians.
    void setEuler(const DvVector& e);
    // alongColumns != 0: this(r, k) = a M(r, k) + b v(r); else a M(r, k) + b v(k).
    void setScaMulMatAddScaMulVec(double a, const DvMatrix& M, double b, const DvVector& v, DvSize alongColumns);

    // --- Symmetric 3 x 3 eigen-decomposition (davrel_vector_solvers.cpp) ---------
    // values: the three eigenvalues (Vector::setEig3x3Symmetric). Without
    // vectors they keep that order (largest, smallest, middle); with vectors
    // (a 3 x 3 matrix) they are sorted ascending and column k of vectors is a
    // unit eigenvector of value k, the three orthonormal (a right-handed
    // frame), also for repeated eigenvalues. Where setEig3x3Symmetric takes
    // Jacobi rotations (two eigenvalues within 2^-1.5 of the largest
    // magnitude), the vectors come from the same rotations; each residual
    // |M v - l v| is within about 17 eps |M| (measured against LAPACK).
    void symmetricEigen3x3(Vector& values, Matrix* vectors) const;

    // --- Binary, text, display, stream, python and MAT-file forms ----------------
    // (defined in davrel_forms_matrix.cpp)
    // Binary form, little-endian: u32 rows, u32 cols, then the elements row by
    // row. Writes it to out unless out is null; returns its size in bytes.
    // Throws std::length_error for a shape the form cannot hold.
    int serialize(char* out) const;
    // Reads one binary form from at most available bytes and returns the bytes
    // consumed; 0, with the matrix unchanged, when the form does not fit.
    int deserialize(const char* in, DvSize available);
    // For callers that hand in a complete form they trust.
    int deserialize(const char* in);
    // Text form "rows,cols: " then every element and a blank, row by row.
    // Writes it and a NUL unless buffer is null; returns its length.
    int writeToString(char* buffer) const;
    // Appends the text form; returns the number of characters appended.
    int writeToString(std::string& s) const;
    // Reads the text form from at most available characters (a NUL also ends
    // it); returns the characters consumed, or 0. Missing counts, or counts
    // asking for more elements than there are characters left, leave the
    // matrix unchanged; a failure among the elements leaves it with its new
    // shape and the elements read so far.
    int readFromString(const char* text, DvSize available);
    int readFromString(const char* text);
    int readFromString(const std::string& s);
    // A NUL-terminated debugging picture (code page 437 brackets) into a
    // buffer the caller makes large enough.
    void display(char* buffer) const;
    // Appends "[e,e,...,]," per row, a tuple of row lists for python;
    // returns the number of characters appended.
    int writeToPyString(std::string& s) const;
    // Writes a level 5 MAT-file holding the matrix as the variable name
    // (none when name is null). A file already at path is replaced only
    // when the whole file was written; false when it could not be (errno tells why).
    bool saveAsMatlab(const char* path, const char* name) const;
};

// Plane rotation (c, s) with s a + c b = 0; b = 0 gives (1, 0).
void Givens(double& c, double& s, const double& a, const double& b);
// Square-root-free rotation parameters for (x1, x2) with scale factors d1, d2
// (updated); type 1 or 2.
void fastGivens(double& alpha, double& beta, DvSize& type, const double& x1, const double& x2, double& d1,
                double& d2);

// "[rows,cols]{", "\n(" and " value" per element and " )" per row, "}".
std::ostream& operator<<(std::ostream& os, const DvMatrix& m);
// --- End of the forms ---------------------------------------------------------------

// --- Inline element-wise kernels --------------------------------------------
// Kept in the header so that small matrices do not pay for a call. Every
// target that links davrel_math inherits its -ffp-contract=off, so these
// expressions are never fused where they are inlined either.

namespace matrix_detail {

// --- Element-wise machinery ---------------------------------------------------
// Two neighbouring elements are processed as one 16-byte vector. Each lane is
// an ordinary IEEE double operation with the same expression as the scalar
// loop, so the results are those of the element-by-element loop; no lane ever
// combines two elements.
typedef double V2 __attribute__((vector_size(16)));
typedef std::int64_t I2 __attribute__((vector_size(16)));

inline V2 load2(const double* p)
{
    V2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store2(double* p, V2 v) { std::memcpy(p, &v, sizeof v); }

inline double absOf(double x) { return std::fabs(x); }
inline V2 absOf(V2 x)
{
    I2 bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= I2{0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    V2 r;
    std::memcpy(&r, &bits, sizeof r);
    return r;
}

inline double sqrtOf(double x) { return std::sqrt(x); }
inline V2 sqrtOf(V2 x)
{
#if defined(__SSE2__)
    return reinterpret_cast<V2>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x)));
#else
    return V2{std::sqrt(x[0]), std::sqrt(x[1])};
#endif
}

// d[j] = f(p[j]...) for j < n. Every element is read before it is written at
// the same position, so d may be one of the sources.
template <class F, class... P>
inline void runRow(double* d, DvSize n, F f, const P*... p)
{
    DvSize j = 0;
    for (; j + 4 <= n; j += 4) {
        const V2 r0 = f(load2(p + j)...);
        const V2 r1 = f(load2(p + j + 2)...);
        store2(d + j, r0);
        store2(d + j + 2, r1);
    }
    if (j + 2 <= n) {
        store2(d + j, f(load2(p + j)...));
        j += 2;
    }
    if (j < n)
        d[j] = f(p[j]...);
}

inline bool denseLike(const DvMatrix& m, DvSize rows, DvSize cols)
{
    return rows == 1 || m.stride == cols;
}

// this(i, j) = f(op(i, j)...) over d's rows x cols, operands read through
// their own strides. Dense operands are handled as one long row.
template <class F, class... M>
void apply(DvMatrix& d, F f, const M&... ops)
{
    const DvSize rows = d.rows;
    const DvSize cols = d.cols;
    if (rows == 0 || cols == 0)
        return;
    if (denseLike(d, rows, cols) && (denseLike(ops, rows, cols) && ...)) {
        runRow(d.data, rows * cols, f, static_cast<const double*>(ops.data)...);
        return;
    }
    for (DvSize i = 0; i < rows; ++i)
        runRow(d.data + i * d.stride, cols, f, static_cast<const double*>(ops.data + i * ops.stride)...);
}

// (A(i, j) + B(j, i)) * s over d's rows x cols in cache tiles.
void addTransMulScaTiled(DvMatrix& d, const DvMatrix& A, const DvMatrix& B, double s);

} // namespace matrix_detail

inline void Matrix::setMatAddTransMatMulSca(const DvMatrix& A, const DvMatrix& B, double s)
{
    if (rows > 16 || cols > 16) {
        matrix_detail::addTransMulScaTiled(*this, A, B, s);
        return;
    }
    for (DvSize i = 0; i < rows; ++i) {
        double* d = data + i * stride;
        const double* a = A.data + i * A.stride;
        const double* b = B.data + i;
        for (DvSize j = 0; j < cols; ++j)
            d[j] = (a[j] + b[j * B.stride]) * s;
    }
}

inline void Matrix::setMatAddMat(const DvMatrix& A, const DvMatrix& B)
{
    matrix_detail::apply(*this, [](auto a, auto b) { return a + b; }, A, B);
}

inline void Matrix::setMatSubMat(const DvMatrix& A, const DvMatrix& B)
{
    matrix_detail::apply(*this, [](auto a, auto b) { return a - b; }, A, B);
}

inline void Matrix::setMatAddScaMulMat(const DvMatrix& A, double s, const DvMatrix& B)
{
    matrix_detail::apply(*this, [s](auto a, auto b) { return a + s * b; }, A, B);
}

inline void Matrix::setMatAddScaMulMatAddScaMulMat(const DvMatrix& P, double a, const DvMatrix& Q, double b,
                                                   const DvMatrix& R)
{
    matrix_detail::apply(*this, [a, b](auto p, auto q, auto r) { return (p + a * q) + b * r; }, P, Q, R);
}

inline void Matrix::setScaMulMatAddScaMulMat(double a, const DvMatrix& A, double b, const DvMatrix& B)
{
    matrix_detail::apply(*this, [a, b](auto x, auto y) { return a * x + b * y; }, A, B);
}

inline void Matrix::setScaMulMat(double s, const DvMatrix& A)
{
    matrix_detail::apply(*this, [s](auto a) { return s * a; }, A);
}

inline void Matrix::setSelfAddScaMulMat(double s, const DvMatrix& A)
{
    matrix_detail::apply(*this, [s](auto t, auto a) { return t + s * a; }, static_cast<const DvMatrix&>(*this), A);
}

inline void Matrix::setMatAddMatAddMatSubMat(const DvMatrix& P, const DvMatrix& Q, const DvMatrix& R,
                                             const DvMatrix& S)
{
    matrix_detail::apply(*this, [](auto p, auto q, auto r, auto s) { return ((p + q) + r) - s; }, P, Q, R, S);
}

inline void Matrix::setMatEMulMat(const DvMatrix& A, const DvMatrix& B)
{
    matrix_detail::apply(*this, [](auto a, auto b) { return a * b; }, A, B);
}

inline void Matrix::setMatEDivMat(const DvMatrix& A, const DvMatrix& B)
{
    matrix_detail::apply(*this, [](auto a, auto b) { return a / b; }, A, B);
}

inline void Matrix::setScaMulMatEMulMat(double s, const DvMatrix& A, const DvMatrix& B)
{
    matrix_detail::apply(*this, [s](auto a, auto b) { return (s * a) * b; }, A, B);
}

inline void Matrix::setSqrt(const DvMatrix& A)
{
    matrix_detail::apply(*this, [](auto a) { return matrix_detail::sqrtOf(a); }, A);
}

inline void Matrix::setAbs(const DvMatrix& A)
{
    matrix_detail::apply(*this, [](auto a) { return matrix_detail::absOf(a); }, A);
}

} // namespace davrel

#endif // DAVREL_MATRIX_H
