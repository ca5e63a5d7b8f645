// The few LAPACK routines the tests use as references (Fortran calling
// convention, column-major storage).
#ifndef DAVREL_TEST_LAPACK_BINDING_H
#define DAVREL_TEST_LAPACK_BINDING_H

#include <vector>

#include "davrel_matrix.h"

extern "C" {
// The Fortran convention takes each argument by pointer, sizes included, and the factorisation
// overwrites a. A positive info means an exact zero on the diagonal of U, a negative one a bad
// argument.
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work, const int* lwork,
             int* info);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb,
            int* info);
void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w, double* work,
            const int* lwork, int* info);
void dtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* lda, int* info);
}

namespace lapack {

// Column-major copy of a matrix and back.
inline std::vector<double> colMajor(const DvMatrix& m)
{
    std::vector<double> out(m.rows * m.cols);
    // The source is row-major with a stride that may exceed the column count, and the copy is
    // packed. In a 2 by 3 matrix, element (1, 2) moves from data[stride + 2] to out[2 * 2 + 1] =
    // out[5].
    for (DvSize i = 0; i < m.rows; ++i)
        for (DvSize j = 0; j < m.cols; ++j)
            out[j * m.rows + i] = m.data[i * m.stride + j];
    return out;
}

inline davrel::Matrix fromColMajor(const std::vector<double>& a, DvSize rows, DvSize cols)
{
    davrel::Matrix m(rows, cols);
    // The inverse mapping of colMajor, so a must hold at least rows * cols values with leading
    // dimension rows.
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            m(i, j) = a[j * rows + i];
    return m;
}

// A^-1 by LU with partial pivoting; an empty matrix when singular.
inline davrel::Matrix inverse(const DvMatrix& A)
{
    const int n = static_cast<int>(A.rows);
    std::vector<double> a = colMajor(A);
    std::vector<int> piv(n);
    int info = 0;
    // This leaves L and U in a and the row swaps in piv, and dgetri_ needs both unchanged. A must
    // be square, since only its row count is read.
    dgetrf_(&n, &n, a.data(), &n, piv.data(), &info);
    if (info != 0)
        return davrel::Matrix();
    const int lwork = 64 * n;
    std::vector<double> work(lwork);
    dgetri_(&n, a.data(), &n, piv.data(), work.data(), &lwork, &info);
    return fromColMajor(a, A.rows, A.rows);
}

// The diagonal of R of A = Q R.
inline std::vector<double> qrDiagonal(const DvMatrix& A)
{
    const int m = static_cast<int>(A.rows), n = static_cast<int>(A.cols);
    std::vector<double> a = colMajor(A);
    const int p = m < n ? m : n;
    std::vector<double> tau(p > 0 ? p : 1);
    // LAPACK requires lwork to be at least max(1, n), so the guard keeps the call valid for a
    // matrix without columns.
    const int lwork = 64 * (n > 0 ? n : 1);
    std::vector<double> work(lwork);
    int info = 0;
    dgeqrf_(&m, &n, a.data(), &m, tau.data(), work.data(), &lwork, &info);
    std::vector<double> d(p);
    // R lies on and above the diagonal of a, with the reflectors below it. The entries can be
    // negative, so compare magnitudes where the sign convention may differ.
    for (int i = 0; i < p; ++i)
        d[i] = a[i * m + i];
    return d;
}

// The lower Cholesky factor; an empty matrix when not positive definite.
inline davrel::Matrix cholesky(const DvMatrix& A)
{
    const int n = static_cast<int>(A.rows);
    std::vector<double> a = colMajor(A);
    int info = 0;
    dpotrf_("L", &n, a.data(), &n, &info);
    if (info != 0)
        return davrel::Matrix();
    davrel::Matrix L = fromColMajor(a, A.rows, A.rows);
    // With "L", dpotrf_ neither reads nor writes the strict upper triangle, which therefore still
    // holds entries of A and must be cleared.
    for (DvSize i = 0; i < A.rows; ++i)
        for (DvSize j = i + 1; j < A.rows; ++j)
            L(i, j) = 0.0;
    return L;
}

// A^-1 B.
inline davrel::Matrix solve(const DvMatrix& A, const DvMatrix& B)
{
    const int n = static_cast<int>(A.rows), nrhs = static_cast<int>(B.cols);
    std::vector<double> a = colMajor(A), b = colMajor(B);
    std::vector<int> piv(n);
    int info = 0;
    // B needs as many rows as A, because n serves as the leading dimension of both. The solution
    // replaces b.
    dgesv_(&n, &nrhs, a.data(), &n, piv.data(), b.data(), &n, &info);
    return fromColMajor(b, B.rows, B.cols);
}

// Eigenvalues of a symmetric matrix, ascending.
inline std::vector<double> symmetricEigenvalues(const DvMatrix& A)
{
    const int n = static_cast<int>(A.rows);
    std::vector<double> a = colMajor(A), w(n);
    const int lwork = 64 * n;
    std::vector<double> work(lwork);
    int info = 0;
    // "N" asks for eigenvalues alone, and "L" makes the routine read just the lower triangle, so
    // an asymmetry in the upper one goes unnoticed.
    dsyev_("N", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, &info);
    return w;
}

// The inverse of a triangular matrix (lower: uplo "L").
inline davrel::Matrix triangularInverse(const DvMatrix& A, const char* uplo)
{
    const int n = static_cast<int>(A.rows);
    std::vector<double> a = colMajor(A);
    int info = 0;
    dtrtri_(uplo, "N", &n, a.data(), &n, &info);
    davrel::Matrix X = fromColMajor(a, A.rows, A.rows);
    // dtrtri_ leaves the opposite triangle as it was, so the entries of A remaining there are
    // zeroed to make X a true triangular matrix.
    for (DvSize i = 0; i < A.rows; ++i)
        for (DvSize j = 0; j < A.rows; ++j)
            if ((uplo[0] == 'L' && j > i) || (uplo[0] == 'U' && j < i))
                X(i, j) = 0.0;
    return X;
}

} // namespace lapack

#endif
