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
    // I / n - q q^T / n^3 (n = |q|) into the top-left 4 x 4 block.
    void setQuatNormalizeJacobian(const DvQuaternion& q);

    // --- Kronecker kernels (this matrix must be distinct from the operands) ----
    void setKronMatMulMat(const DvMatrix& A, const DvMatrix& B);
    void setKronTransMatMulMat(const DvMatrix& A, const DvMatrix& B);
    // (v^T (x) I_b) M with b = M.rows / v.size, summed from the first block
    // on; an empty v gives the empty sum, 0 everywhere.
    void setKronHorVecMulIdMulMat(const DvVector& v, const DvMatrix& M);
    // (A (x) I_b) M with b = M.rows / A.cols; nothing when A has no columns.
    void setKronMatMulIdMulMat(const Matrix& A, const Matrix& M);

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
