#ifndef DAVREL_VECTOR_H
#define DAVREL_VECTOR_H

// davrel::Vector: the dense vector of doubles of the math library, a value
// class over the types library's DvVector record (data, size, flags).
//
// Storage states, told by data and bit 0 of flags:
//   owned            bit 0 set; made and released by the types library;
//   wrapped          data not null, bit 0 clear; the elements belong to
//                    something else and are never released or resized;
//   without storage  data null, size 0, flags 0 (a default-constructed vector).
// Only an owned vector, or one without storage, may change size. A size
// change always builds a new owned block and moves every element into it.
//
// Members named set... write their result into this vector, which must
// already have the result's size; nothing is resized or range-checked. Sums
// run in ascending index order into one accumulator and no multiply is fused
// with an add, so results are reproducible to the bit.

#include <dvtypes.h>

#include <cstddef>
#include <utility>

namespace davrel {

class Matrix;

class Vector : public DvVector
{
public:
    // --- Construction ---------------------------------------------------
    Vector();
    // Owned storage of n elements, copied from src when src is given
    // (zeros otherwise); n = 0 gives a vector without storage.
    explicit Vector(DvSize n, const double* src = nullptr);
    Vector(const Vector& other);
    // Wraps size elements of other from element offset on; copies nothing.
    Vector(DvSize size, const DvVector& other, DvSize offset);
    // Owned storage of four elements w, x, y, z.
    explicit Vector(const DvQuaternion& q);
    // Wraps cols elements of the matrix's storage from the element at
    // row-major position index (row index / cols, column index % cols); for
    // index = r * cols this is row r. A matrix without columns gives a
    // vector without storage.
    Vector(DvMatrix& m, DvSize index);
    ~Vector();

    // Initialises a newly made object as the owned vector start, start + step,
    // ... up to end; element i = i * step + start. The previous header is
    // overwritten, not released. A count that is negative, infinite or NaN
    // (a step pointing away from end, a zero or NaN step) gives an empty
    // vector.
    Vector& constructRange(double start, double step, double end);

    // --- Relocation and assignment ----------------------------------------
    Vector& operator=(const Vector& other);
    // Nothing when p == data. Otherwise owned storage is released and the
    // vector takes p with flags f; the size stays, nothing is copied.
    void relocate(double* p, DvDataFlags f);
    // Copies size doubles from src; nothing when the vector is empty or src
    // or data is null. The size never changes.
    Vector& operator=(const double* src);
    // Writes w, x, y, z into elements 0 to 3 (the vector must hold four).
    Vector& operator=(const DvQuaternion& q);
    void toArray(double* dst) const;

    double& operator[](DvSize i) { return data[i]; }
    const double& operator[](DvSize i) const { return data[i]; }

    // --- Comparison ---------------------------------------------------------
    bool operator==(const DvVector& other) const;
    bool operator!=(const DvVector& other) const;
    bool isEqual(const DvVector& other) const;
    bool isEqual(const DvVector& other, double tolerance) const;
    bool isEqual(const DvVector& other, DvSize maxUlps) const;
    bool isNotZero() const;

    // --- Size changes and rearrangement -------------------------------------
    void changeSize(DvSize n);
    void insertItems(DvSize index, DvSize count, DvReal value);
    void erase(DvSize index, DvSize count);
    void push_back(double value);
    void pop_back();
    void swapItems(DvSize i, DvSize j, DvSize count);

    // --- Sub-range writes -----------------------------------------------------
    void setSubVector(const DvVector& src, DvSize dstStart, DvSize count, DvSize srcStart);
    void setSubVector(const double* src, DvSize dstStart, DvSize count, DvSize srcStride);
    void setSub_zero(DvSize start, DvSize count);

    // --- Element-wise kernels (any input may be this vector) ----------------
    void setVecAddVec(const DvVector& a, const DvVector& b);
    void setVecSubVec(const DvVector& a, const DvVector& b);
    void setVecAddVecMulSca(const DvVector& a, const DvVector& b, double s);
    void setVecAddVecAddVec(const DvVector& a, const DvVector& b, const DvVector& c);
    void setVecAddVecSubVec(const DvVector& a, const DvVector& b, const DvVector& c);
    void setScaMulVec(double s, const DvVector& a);
    void setScaDivVec(double s, const DvVector& a);
    void setVecAddScaMulVec(const DvVector& a, double s, const DvVector& b);
    void setVecAddScaMulVecAddScaMulVec(const DvVector& a, double s, const DvVector& b,
                                        double t, const DvVector& c);
    void setScaMulVecAddScaMulVec(double s, const DvVector& a, double t, const DvVector& b);
    void setVecEMulVec(const DvVector& a, const DvVector& b);
    void setVecEDivVec(const DvVector& a, const DvVector& b);
    void setNegVec(const DvVector& a);
    void setAbs(const DvVector& a);
    void setSqrt(const DvVector& a);
    void setSquareSelf();
    void setSqrtSelf();
    // t * a[i] + (1 - t) * b[i]: t weights the first vector.
    void setInterpolated(double t, const DvVector& a, const DvVector& b);
    void setMax(const DvVector& a, const DvVector& b);
    void setMin(const DvVector& a, const DvVector& b);
    void setClamped(const DvVector& v, const DvVector& lower, const DvVector& upper);
    void setClamped(const DvVector& v, double lower, double upper);
    // this[i] = v[round(perm[i])], round half away from zero.
    void setPermutation(const DvVector& v, const DvVector& perm);
    // this[round(perm[i])] = i for i below this vector's size.
    void setInversePermutation(const DvVector& perm);

    // --- Rotation and cross products (elements 0 to 2) ------------------------
    // The vector part of q * (0, v) * conjugate(q); v may be this vector. q is
    // not normalised: a non-unit q scales the result by |q|^2.
    void setRotateVecByQuat(const DvVector& v, const DvQuaternion& q);
    void setRotateVecByInvQuat(const DvVector& v, const DvQuaternion& q);
    void setRotateVecByQuatAddVec(const DvVector& v, const DvQuaternion& q, const DvVector& a);
    // a x b; this vector must be neither a nor b.
    void setVecCrossVec(const DvVector& a, const DvVector& b);
    void setSelfCrossVec(const DvVector& v); // this x v
    void setVecCrossSelf(const DvVector& v); // v x this

    // --- Lengths, norms and normalisation --------------------------------------
    // |this| > x (>= x) as this . this against x * x; where a square leaves
    // the range both sides are scaled by one power of two first.
    bool cartesianLengthLargerThan(double x) const;
    bool cartesianLengthLargerOrEqual(double x) const;
    double dotProductOfSubVector(const DvVector& v, DvSize start, DvSize count) const;
    double angleWith(const DvVector& v) const;
    double l2Norm() const;
    double setNormalizeSelf();
    double setNormalizeVec(const DvVector& v);
    double setNormalizeVecL2(const DvVector& v);

    // --- Extreme values, sums and statistics ------------------------------------
    double minVal() const;
    double maxVal() const;
    double maxVal(DvSize& index) const;
    double maxAbsVal(DvSize* index = nullptr) const;
    double minAbsDiff(double value, DvSize* index = nullptr) const;
    double sumVal() const;
    double sumSquaredVal() const;
    double sumAbsVal() const;
    DvSize countNonZeros() const;
    double avgVal() const;
    double unweightedAvgVal() const;
    // Where the sum of the squared deviations overflows, from the elements
    // scaled by a power of two (infinity only for a variance beyond the range).
    double variance() const;
    // sqrt(variance()); where the variance overflows or falls below 2^-960
    // while the deviation does not, from the elements scaled by a power of
    // two.
    double stdDev() const;
    double median() const;
    Vector nonZeroValues() const;

    // --- Other ------------------------------------------------------------------
    // Bin magnitudes of the DFT of x with period n; sqrt(A^2 + B^2) is taken
    // scaled by a power of two where the squares leave the range.
    void setRealDFT(const Vector& x, DvSize n);
    // (slope, intercept) of the line through (i, x[i]).
    std::pair<double, double> leastSquaresRegressionLine() const;
    // (slope, intercept) of the line through (a[i], b[i]) for i below b's size.
    static std::pair<double, double> leastSquaresRegressionLine(const Vector& a, const Vector& b);
    static double lineValue(const std::pair<double, double>& line, double x);
    static double triDot(const DvVector& a, const DvVector& b, const DvVector& c);
    // Greatest common divisor of the elements rounded half away from zero
    // (saturated to the int range; NaN counts as 0). Negative elements can
    // give a negative result.
    int greatestCommonDenominator() const;
    bool isValid(double bound) const;
    // (index of the first failing element, false), or (all bits set, true).
    std::pair<DvSize, bool> isValid2(double bound) const;

    // --- Products and reductions with matrices ------------------------------------
    // An empty dot product (a matrix without columns, or without rows for
    // setVecMulMat) counts as 0.
    void setMatMulVec(const DvMatrix& M, const DvVector& v);
    void setTransMatMulVec(const DvMatrix& M, const DvVector& v);
    void setVecMulMat(const DvVector& v, const DvMatrix& M);
    void setTriLMulVec(const DvMatrix& M, const DvVector& v);
    void setMatMulVecMulSca(const DvMatrix& M, const DvVector& v, double s);
    void setScaMulMatMulVecAddVec(double s, const DvMatrix& M, const DvVector& v, const DvVector& w);
    void setMatMulVecAddVecMulSca(const DvMatrix& M, const DvVector& v, const DvVector& w, double s);
    void setSelfAddScaMulMatMulVec(double s, const DvMatrix& M, const DvVector& v);
    void setDiagMatMulMat(const DvMatrix& A, const DvMatrix& B);
    void setDiagMatMulTransMat(const DvMatrix& A, const DvMatrix& B);

    void setNormOfRows(const DvMatrix& M);
    // dim != 0: row sums; dim = 0: column sums.
    void setSum(const DvMatrix& M, DvSize dim);
    // dim = 1: sums of squares of columns start, start + 1, ...; any other
    // dim: of rows. count = 0 means all columns (rows).
    void setSumSquaresMat(const DvMatrix& M, DvSize dim, DvSize start, DvSize count);

    void setDiag(const DvMatrix& M);
    void setMatCol(const DvMatrix& M, DvSize c);
    void setMatRow(const DvMatrix& M, DvSize r);
    void setFlatRow(const DvMatrix& M);
    void setFlatCol(const DvMatrix& M);

    // Back substitution on the block of the first n rows and the last n
    // columns of U, n = min(rows, cols), into the last n elements of this
    // vector; b may be this vector (square case).
    void setLeftDivideTriU(const DvMatrix& U, const DvVector& b);
    void setLeftDivideTriL(const DvMatrix& L, const DvVector& b);
    void setLeftDivideDiag(const DvMatrix& D, const DvVector& b);

    // --- Solvers, eigenvectors and polynomials (davrel_vector_solvers.cpp) --------
    // The object must already hold the result's size; nothing is resized.
    // x with y = M x by Gauss-Jordan elimination on [M | y]. The pivot of each
    // column is the FIRST row from the diagonal down whose element has a
    // magnitude of at least 1e-16 (a NaN is taken), not the largest one, so
    // a small usable pivot costs accuracy (M = (1e-15, 1; 1, 1) loses about
    // 10%). False, with the object unchanged, when M has more columns than
    // rows or a column has no such pivot.
    bool setSolveYisMX(const DvVector& y, const DvMatrix& M);
    // The least-squares x of A x ~ y (A m x n, m >= n; the object holds
    // min(m, n) elements) through the Householder QR of A, which A is
    // overwritten with (R). With a buffer of at least m + m k + k + n + 1
    // doubles (k = min(m, n)), or a work matrix W (m rows, at least k + 1
    // columns) and a buffer of max(m, k + n + 1) doubles, nothing is allocated.
    // An R of less than full rank to working precision (a diagonal element at
    // the rounding level of the largest one or of its own column's norm,
    // davrel_rank.h) throws "matrix is singular".
    void setSolveQR(const DvVector& y, Matrix& A);
    void setSolveQR(const DvVector& y, Matrix& A, double* buffer);
    void setSolveQR(const DvVector& y, Matrix& A, Matrix& W, double* buffer);
    // x with A x = y for a symmetric positive-definite A through its
    // Cholesky factor; A is left holding L^T (partly factorised, and the
    // object unchanged, when Matrix::setCholesky throws). A positive
    // semi-definite A that is singular to working precision (a rounding-noise
    // pivot, davrel_rank.h) throws "matrix is singular", the object unchanged
    // and A holding L.
    void setSolveCholesky(const DvVector& y, Matrix& A);
    // The banded systems of A's packed band form for the right-hand side b
    // (A.rows elements, as the object), through Matrix::setSolvePackedBanded
    // and Matrix::setSolveCholeskyPackedBanded.
    void setSolvePackedBanded(Vector& b, Matrix& A, DvSize bandwidth);
    void setSolveCholeskyPackedBanded(Vector& b, Matrix& A, DvSize bandwidth);
    // The unit eigenvector of the dominant eigenvalue of the square M by
    // power iteration from (1, 0, ..., 0) (20 passes at most), and the
    // eigenvalue's magnitude. When that start is orthogonal to the dominant
    // eigenvector, the iteration is repeated from the other axes (made
    // orthogonal to the vector found) and a clearly larger eigenvalue wins.
    void setPrincipalEigen(const DvMatrix& M, double& eigenvalue);
    // The three eigenvalues of the symmetric 3 x 3 M (read from its diagonal
    // and upper triangle), in the order largest, smallest, middle. When two
    // of them lie within 2^-1.5 of the largest magnitude of each other, where
    // the closed form's cubic loses more than 16 eps of that magnitude (up
    // to half the digits for nearly equal ones), all three come from Jacobi
    // rotations instead.
    void setEig3x3Symmetric(const Matrix& M);
    // The n (n - 1) / 2 plane-rotation angles that reduce the n x n M to
    // upper-triangular form (to the identity for a rotation); true when the
    // last diagonal element left is negative (a reflection).
    bool setOrthonormalMatrix(const Matrix& M);
    // Polynomials: the object holds the coefficients, highest degree first.
    // Horner's scheme; an empty vector throws DvException 256.
    double polyVal(double x) const;
    // 1 + max |c_k| / |c_0| over k >= 1, a bound on every root's magnitude.
    // Fewer than two coefficients or c_0 = 0 throw DvException 256.
    double polyCauchyBound() const;
    // The derivative's coefficients of p (the object holds p.size - 1).
    void setPolyGrad(const Vector& p);
    // One root in the bracket [a, b] by false position; false, with root
    // untouched, when p(a) and p(b) have the same strict sign. The sign
    // tests hold also where the product of two values underflows to 0.
    bool polyRootFalsePosition(double& root, double a, double b) const;
    // The real roots in [lower, upper] ([-B, B], B the Cauchy bound, when
    // both are 0) in ascending order into roots (which holds at least
    // size - 1 elements); returns their number. Only roots inside the
    // interval are reported, each once (a root where p touches 0 too), and
    // each x reported has |p(x)| <= 1e-9 sum_k |c_k| |x|^k. Fewer than two
    // coefficients or c_0 = 0 throw DvException 256.
    DvSize polyRoot(Vector& roots, double lower, double upper) const;

private:
    // Exchanges the storage for a new owned block of n elements (none for
    // n = 0): elements 0 to keep - 1 copied from the current ones, fillCount
    // elements from fillFrom on set to fill, the rest 0; the old storage is
    // released. Throws std::bad_alloc, leaving the vector unchanged, when no
    // storage was obtained.
    void replaceStorage(DvSize n, DvSize keep, DvSize fillFrom, DvSize fillCount, double fill);

public:
    // --- Binary, text, display, stream, python and MAT-file forms ----------------
    // (defined in davrel_forms_vector.cpp)
    // Binary form, little-endian: u32 size, then the elements. Writes it to
    // out unless out is null; returns its size in bytes. Throws
    // std::length_error for a size the form cannot hold.
    int serialize(char* out) const;
    // Reads one binary form from at most available bytes and returns the bytes
    // consumed; 0, with the vector unchanged, when the form does not fit.
    int deserialize(const char* in, DvSize available);
    // For callers that hand in a complete form they trust.
    int deserialize(const char* in);
    // Text form "size: " then every element and a blank. Writes it and a NUL
    // unless buffer is null; returns its length.
    int writeToString(char* buffer) const;
    // Appends the text form; returns the number of characters appended.
    int writeToString(std::string& s) const;
    // Reads the text form from at most available characters (a NUL also ends
    // it); returns the characters consumed, or 0. A missing count, or one
    // larger than the characters left, leaves the vector unchanged; a failure
    // among the elements leaves it with its new size and the elements read
    // so far.
    int readFromString(const char* text, DvSize available);
    int readFromString(const char* text);
    int readFromString(const std::string& s);
    // "Vector n: [ e e ... ]\n" into a buffer the caller makes large enough.
    void display(char* buffer) const;
    // Appends "e, " per element (python reads it as a tuple); returns the
    // number of characters appended.
    int writeToPyString(std::string& s) const;
    // Writes a level 5 MAT-file holding the vector as a 1 x size matrix named
    // name (none when null). A file already at path is replaced only when the
    // whole file was written; false when it could not be (errno tells why).
    bool saveAsMatlab(const char* path, const char* name) const;
};

// "[size](", " value" per element, " )".
std::ostream& operator<<(std::ostream& os, const DvVector& v);
// --- End of the forms ---------------------------------------------------------------

} // namespace davrel

#include "davrel_vector3.h"
#include "davrel_spline.h"

#endif // DAVREL_VECTOR_H
