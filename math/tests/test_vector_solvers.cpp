// Tests of the Vector solvers, eigen members and polynomials, and of
// Matrix::symmetricEigen3x3. References: LAPACK (dgesv, dgels, dsyev, and
// dgeev on companion matrices for polynomial roots) and closed forms.

#include "davrel_matrix.h"
#include "davrel_vector.h"
#include "dvexception.h"
#include "lapack_binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

extern "C" {
// Fortran calling convention: arguments go by pointer, and matrices are stored column by column.
// The routine overwrites both a and b.
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, double* work, const int* lwork, int* info);
void dgeev_(const char* jobvl, const char* jobvr, const int* n, double* a, const int* lda, double* wr, double* wi,
            double* vl, const int* ldvl, double* vr, const int* ldvr, double* work, const int* lwork, int* info);
}

using davrel::Matrix;
using davrel::Vector;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
typedef std::vector<double> Vec;

Vector vec(const Vec& v) { return Vector(v.size(), v.data()); }
// The values are listed row by row: {1, 0, 0, 1, 1, 1} as 3 x 2 has the rows (1, 0), (0, 1) and
// (1, 1).
Matrix mat(DvSize r, DvSize c, Vec v) { return Matrix(r, c, v.data()); }

// Returns the message of a DvException, or a fixed text when f finishes normally, so that one
// string comparison covers both outcomes. Another exception type is not caught here and fails the
// calling test.
std::string thrownText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const DvException& e) {
        EXPECT_EQ(e.code(), 256);
        return e.what();
    }
    return "(nothing thrown)";
}

// A small generator that depends on nothing but the seed, so the data is the same with each
// standard library. The unsigned multiplication wraps by definition.
Vec randomValues(unsigned seed, DvSize n)
{
    Vec v(n);
    unsigned long long s = seed * 2862933555777941757ULL + 3037000493ULL;
    for (DvSize i = 0; i < n; ++i) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift leaves 53 bits, as many as a double holds exactly. Dividing by 2^53 gives [0,
        // 1), and the scaling moves that to [-1, 1).
        v[i] = static_cast<double>(s >> 11) / 9007199254740992.0 * 2 - 1;
    }
    return v;
}

// A random symmetric positive-definite n x n matrix: B B^T + n I.
Matrix spd(DvSize n, unsigned seed)
{
    Matrix B(n, n, randomValues(seed, n * n).data()), A(n, n);
    A.setMatMulTransMat(B, B);
    // B B^T has no negative eigenvalues, and adding n to the diagonal lifts them all to at least
    // n. That keeps the matrix well away from singular, which the tight Cholesky tolerance needs.
    for (DvSize i = 0; i < n; ++i)
        A(i, i) += static_cast<double>(n);
    return A;
}

// Walks over a's size, so b must be at least as long.
double maxDiff(const DvVector& a, const DvVector& b)
{
    double m = 0;
    for (DvSize i = 0; i < a.size; ++i)
        m = std::max(m, std::fabs(a.data[i] - b.data[i]));
    return m;
}

// lapack::solve returns an n x 1 matrix; this turns it into a vector for comparison.
Vector column(const Matrix& m) { return m.col(0); }

// --- General systems ---------------------------------------------------------------------------------

TEST(VectorSolve, GaussJordan)
{
    Vector x(2);
    // The first pivot is 0, so the solver has to use the other row: x1 = 3 and x0 = 5.
    ASSERT_TRUE(x.setSolveYisMX(vec({3, 5}), mat(2, 2, {0, 1, 1, 0})));
    EXPECT_EQ(x[0], 5.0);
    EXPECT_EQ(x[1], 3.0);
    // Known values are placed in x so that the failed solve below can be shown to leave it
    // unchanged.
    x[0] = 7;
    x[1] = 8;
    // The second row is twice the first, so there is no second pivot and the result must be false.
    EXPECT_FALSE(x.setSolveYisMX(vec({1, 2}), mat(2, 2, {1, 2, 2, 4})));
    EXPECT_EQ(x[0], 7.0);
    EXPECT_EQ(x[1], 8.0);
    Vector x3(3);
    // Two equations cannot fix three unknowns, so the system has to be refused.
    EXPECT_FALSE(x3.setSolveYisMX(vec({1, 2}), mat(2, 3, {1, 0, 0, 0, 1, 0})));
    // Consistent over-determined system: the first n rows decide.
    ASSERT_TRUE(x.setSolveYisMX(vec({1, 2, 3}), mat(3, 2, {1, 0, 0, 1, 1, 1})));
    EXPECT_EQ(x[0], 1.0);
    EXPECT_EQ(x[1], 2.0);
    // Random square systems against LAPACK.
    for (DvSize n = 1; n <= 7; ++n) {
        const Matrix M(n, n, randomValues(n, n * n).data());
        // A seed offset of 50 keeps the right-hand side from repeating the matrix values, which
        // are drawn from seed n.
        const Matrix Y(n, 1, randomValues(50 + n, n).data());
        Vector s(n);
        ASSERT_TRUE(s.setSolveYisMX(column(Y), M));
        // (the first usable pivot, not the largest: less accurate than LAPACK)
        EXPECT_LE(maxDiff(s, column(lapack::solve(M, Y))), 1e-10) << n;
    }
}

Vector lapackLeastSquares(const Matrix& A, const Vector& y)
{
    // Needs at least as many rows as columns, because b has m elements and its leading dimension
    // is m.
    const int m = static_cast<int>(A.rows), n = static_cast<int>(A.cols), one = 1;
    Vec a = lapack::colMajor(A), b(y.data, y.data + y.size), work(64 * (m + n));
    const int lwork = static_cast<int>(work.size());
    int info = 0;
    dgels_("N", &m, &n, &one, a.data(), &m, b.data(), &m, work.data(), &lwork, &info);
    // dgels leaves the solution in the first n elements of b; what follows them relates to the
    // residual.
    return Vector(A.cols, b.data());
}

TEST(VectorSolve, QrInItsThreeFormsAgainstLapack)
{
    // No shape has fewer rows than columns, so k equals n and the least-squares solution has k
    // elements.
    const std::pair<DvSize, DvSize> shapes[] = {{3, 3}, {5, 3}, {8, 2}, {6, 6}, {9, 5}};
    for (const auto& sh : shapes) {
        const DvSize m = sh.first, n = sh.second, k = std::min(m, n);
        SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n));
        const Matrix A(m, n, randomValues(10 * m + n, m * n).data());
        const Vector y(m, randomValues(99 + m, m).data());
        const Vector ref = lapackLeastSquares(A, y);
        // Each form gets its own copy because the solver changes the matrix; what it leaves there
        // is compared further down.
        Matrix A1(A), A2(A), A3(A);
        Vector x1(k), x2(k), x3(k);
        x1.setSolveQR(y, A1);
        // For 5 x 3 this is 5 + 15 + 3 + 3 + 1 = 27 elements. The NaN filling makes a workspace
        // element that is read before it is written show up in the solution.
        std::vector<double> buffer(m + m * k + k + n + 1, kNaN);
        x2.setSolveQR(y, A2, buffer.data());
        // The third form splits the workspace: a matrix of k + 1 columns of length m, and a short
        // buffer, 7 elements for 5 x 3.
        Matrix W(m, k + 1);
        std::vector<double> small(std::max(m, k + n + 1), kNaN);
        x3.setSolveQR(y, A3, W, small.data());
        EXPECT_LE(maxDiff(x1, ref), 1e-13);
        // LAPACK is matched within a tolerance, but the three forms are compared with == among
        // themselves, both in the solution and in the matrix left behind. A change in the order of
        // arithmetic must therefore reach all three.
        EXPECT_EQ(x1, x2);
        EXPECT_EQ(x1, x3);
        EXPECT_EQ(A1, A2);
        EXPECT_EQ(A1, A3);
    }
}

TEST(VectorSolve, CholeskyAndItsRefusal)
{
    for (DvSize n = 1; n <= 6; ++n) {
        Matrix A = spd(n, 7 * n);
        const Matrix Y(n, 1, randomValues(3 * n, n).data());
        const Vector ref = column(lapack::solve(A, Y));
        Vector x(n);
        // The solve overwrites its matrix with the factor, so it gets a copy and A stays available
        // for the LAPACK factor below.
        Matrix work(A);
        x.setSolveCholesky(column(Y), work);
        EXPECT_LE(maxDiff(x, ref), 1e-14) << n;
        // A is left holding L^T.
        Matrix Lt(n, n);
        Lt.setTransposeOf(lapack::cholesky(A));
        EXPECT_TRUE(work.isEqual(Lt, 1e-14));
    }
    // Symmetric but not positive definite: the eigenvalues are 3 and -1, and elimination leaves 1
    // - 2 * 2 = -3 as the second pivot.
    Matrix bad = mat(2, 2, {1, 2, 2, 1});
    Vector x = vec({4, 5});
    // Besides throwing, the failed solve must leave x at its old values.
    EXPECT_NE(thrownText([&] { x.setSolveCholesky(vec({1, 1}), bad); }), "(nothing thrown)");
    EXPECT_EQ(x[0], 4.0);
    EXPECT_EQ(x[1], 5.0);
}

TEST(VectorSolve, PackedBandedSystems)
{
    const DvSize n = 8, bw = 2;
    Matrix A(n, n);
    // Used to clear the whole matrix, diagonal included, because the loop below writes just the
    // band.
    A.setIdentity(0.0);
    const Vec r = randomValues(5, n * n);
    // The distance from the diagonal is taken as larger minus smaller, since the index type is
    // unsigned and i - j would wrap. A row has at most 4 other entries of size up to 1 against 6
    // on the diagonal, so the matrix is diagonally dominant and far from singular.
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            if ((i > j ? i - j : j - i) <= bw)
                A(i, j) = i == j ? 6.0 : r[i * n + j];
    Matrix S(n, n);
    // Making the matrix symmetric keeps the 6s on the diagonal and the dominance, so S is positive
    // definite as the Cholesky form requires.
    S.setSymmetricTriL(A);
    const Matrix Y(n, 1, randomValues(6, n).data());
    // One column per diagonal of the band: 2 below, the main one and 2 above make 5.
    Matrix P(n, 2 * bw + 1);
    P.setPackedBanded(A, bw);
    Vector b = column(Y), x(n);
    x.setSolvePackedBanded(b, P, bw);
    EXPECT_LE(maxDiff(x, column(lapack::solve(A, Y))), 1e-14);
    Matrix PS(n, 2 * bw + 1);
    PS.setPackedBanded(S, bw);
    // The right-hand side is taken from Y again, since b went to the first solve as a modifiable
    // argument.
    Vector b2 = column(Y), x2(n);
    x2.setSolveCholeskyPackedBanded(b2, PS, bw);
    EXPECT_LE(maxDiff(x2, column(lapack::solve(S, Y))), 1e-14);
}

// R diag(d) R^T for a fixed rotation R.
Matrix rotatedDiagonal(double a, double b, double c)
{
    // The rotation leaves the eigenvalues a, b and c unchanged but fills the off-diagonal
    // elements, so the solvers cannot profit from a diagonal input.
    Matrix R(3, 3), D(3, 3), T(3, 3), M(3, 3);
    R.setEuler(vec({20, -35, 110}));
    D.setIdentity(0.0);
    D(0, 0) = a;
    D(1, 1) = b;
    D(2, 2) = c;
    T.setMatMulMat(R, D);
    M.setMatMulTransMat(T, R);
    // The two products round differently on either side of the diagonal; this removes the
    // difference.
    M.setSymmetric();
    return M;
}

// --- Eigenvalues --------------------------------------------------------------------------------------------

TEST(VectorEigen, PrincipalEigenvector)
{
    struct Row {
        const char* name;
        Matrix M;
        Vec vector; // up to sign
        // The magnitude of the dominant eigenvalue, not its signed value: diag(-3, 1) expects 3.
        double value;
    };
    const double r2 = std::sqrt(0.5);
    const Row rows[] = {
        {"diag(3, 1)", mat(2, 2, {3, 0, 0, 1}), {1, 0}, 3},
        {"diag(-3, 1)", mat(2, 2, {-3, 0, 0, 1}), {1, 0}, 3},
        {"diag(1, 3): start orthogonal to the answer", mat(2, 2, {1, 0, 0, 3}), {0, 1}, 3},
        {"diag(1, 2, 5)", mat(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 5}), {0, 0, 1}, 5},
        {"block orthogonal to e0", mat(3, 3, {1, 0, 0, 0, 2, 3, 0, 3, 2}), {0, r2, r2}, 5},
        {"symmetric full", mat(2, 2, {2, 1, 1, 2}), {r2, r2}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Vector x(row.M.rows);
        // The start value is negative, so an output that is not written cannot match the positive
        // expected values.
        double value = -1;
        x.setPrincipalEigen(row.M, value);
        EXPECT_NEAR(value, row.value, 1e-12);
        // An eigenvector is fixed up to its sign. The first and last components are enough to
        // choose it, because each expected vector in the table is non-zero in at least one of
        // them.
        const double sign = x[0] * row.vector[0] + x[row.M.rows - 1] * row.vector[row.M.rows - 1] < 0 ? -1 : 1;
        for (DvSize i = 0; i < row.M.rows; ++i)
            EXPECT_NEAR(x[i], sign * row.vector[i], 1e-7);
    }
    // Full symmetric matrices with a well separated dominant eigenvalue (20
    // passes at most) against LAPACK.
    for (double top : {10.0, -10.0}) {
        // The other eigenvalues are at most a fifth of the dominant one, so one multiplication by
        // the matrix shrinks their share at least fivefold. Over 20 passes 0.2^20 is about 1e-14,
        // below the tolerance used here.
        const Matrix A = rotatedDiagonal(top, 2, 1);
        const Vec w = lapack::symmetricEigenvalues(A);
        Vector x(3);
        double value = 0;
        x.setPrincipalEigen(A, value);
        // LAPACK returns the values in ascending order, so the one of largest magnitude is at one
        // of the two ends. Both signs of top expect 10.
        EXPECT_NEAR(value, std::max(std::fabs(w.front()), std::fabs(w.back())), 1e-12) << top;
    }
}

TEST(VectorEigen, Eig3x3SymmetricOrderAndValues)
{
    Vector v(3);
    v.setEig3x3Symmetric(mat(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3}));
    EXPECT_NEAR(v[0], 3, 1e-14);
    EXPECT_NEAR(v[1], 1, 1e-14);
    EXPECT_NEAR(v[2], 2, 1e-14);
    for (unsigned seed = 1; seed <= 20; ++seed) {
        Matrix A(3, 3, randomValues(seed, 9).data());
        A.setSymmetric();
        v.setEig3x3Symmetric(A);
        const Vec w = lapack::symmetricEigenvalues(A);
        // The member's order is largest, smallest, middle, while LAPACK's is ascending, hence the
        // indices 2, 0, 1.
        EXPECT_NEAR(v[0], w[2], 1e-13) << seed;
        EXPECT_NEAR(v[1], w[0], 1e-13) << seed;
        EXPECT_NEAR(v[2], w[1], 1e-13) << seed;
    }
}

TEST(MatrixSymmetricEigen3x3, VectorsAreOrthonormalEigenvectors)
{
    struct Row {
        const char* name;
        Matrix M;
        // Defaults for well separated eigenvalues; rows that need a looser bound give their own.
        double valueTolerance = 1e-13;
        double residualTolerance = 1e-12;
    };
    Matrix generic(3, 3, randomValues(77, 9).data());
    generic.setSymmetric();
    const Row rows[] = {
        {"identity", mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})},
        {"zero", mat(3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"diag(1, 1, 2)", mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 2})},
        {"diag(2, 1, 1)", mat(3, 3, {2, 0, 0, 0, 1, 0, 0, 0, 1})},
        {"diag(1, 2, 3)", mat(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3})},
        {"diag(3, 2, 1)", mat(3, 3, {3, 0, 0, 0, 2, 0, 0, 0, 1})},
        {"diag(-4, 7, 0.5)", mat(3, 3, {-4, 0, 0, 0, 7, 0, 0, 0, 0.5})},
        {"generic", generic},
        // Near a double root the closed-form values are good to about the
        // square root of the rounding error only.
        {"repeated low, rotated", rotatedDiagonal(1, 1, 4), 1e-7},
        {"repeated high, rotated", rotatedDiagonal(2, 5, 5), 1e-7},
        // Two values 1e-6 apart: their vectors are good to eps / 1e-6.
        {"nearly repeated, rotated", rotatedDiagonal(1, 1 + 1e-6, 3), 1e-9, 1e-9},
        {"spd", spd(3, 12)},
        {"rank one", mat(3, 3, {1, 2, 3, 2, 4, 6, 3, 6, 9})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Vector values(3);
        Matrix V(3, 3);
        row.M.symmetricEigen3x3(values, &V);
        const Vec w = lapack::symmetricEigenvalues(row.M);
        // Makes the tolerances relative for matrices with large eigenvalues, while the floor of 1
        // keeps them usable for the zero matrix.
        const double scale = std::max(1.0, std::max(std::fabs(w[0]), std::fabs(w[2])));
        // When vectors are requested the values come in ascending order, unlike the order without
        // vectors that is checked at the end of this test.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(values[k], w[k], row.valueTolerance * scale);
        // Column k of V must satisfy M v = w v. LAPACK's value is used rather than the computed
        // one, so a vector paired with the wrong eigenvalue fails even if the values themselves
        // are right.
        for (DvSize k = 0; k < 3; ++k) {
            for (DvSize i = 0; i < 3; ++i) {
                double mv = 0;
                for (DvSize j = 0; j < 3; ++j)
                    mv += row.M(i, j) * V(j, k);
                EXPECT_NEAR(mv, w[k] * V(i, k), row.residualTolerance * scale) << "vector " << k;
            }
            // Orthonormality is held to 1e-14 for each row, repeated eigenvalues included, where
            // the vectors are not unique and must still be made perpendicular.
            for (DvSize l = 0; l < 3; ++l) {
                double d = 0;
                for (DvSize i = 0; i < 3; ++i)
                    d += V(i, k) * V(i, l);
                EXPECT_NEAR(d, k == l ? 1.0 : 0.0, 1e-14) << k << " " << l;
            }
        }
    }
    // diag(1, 1, 2): the first two vectors span the first two axes.
    Vector values(3);
    Matrix V(3, 3);
    mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 2}).symmetricEigen3x3(values, &V);
    // The sign of the vector is free, so just its size is checked. The two zeros below show that
    // the vectors of the double eigenvalue 1 have no part along the third axis.
    EXPECT_NEAR(std::fabs(V(2, 2)), 1.0, 1e-15);
    EXPECT_NEAR(V(2, 0), 0.0, 1e-15);
    EXPECT_NEAR(V(2, 1), 0.0, 1e-15);
    // NaN propagates without harm.
    mat(3, 3, {1, 0, 0, 0, kNaN, 0, 0, 0, 2}).symmetricEigen3x3(values, &V);
    EXPECT_TRUE(std::isnan(values[0]) || std::isnan(values[1]) || std::isnan(values[2]));
    // Without vectors the values keep the order largest, smallest, middle.
    mat(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3}).symmetricEigen3x3(values, nullptr);
    EXPECT_NEAR(values[0], 3, 1e-14);
    EXPECT_NEAR(values[1], 1, 1e-14);
}

TEST(VectorOrthonormal, PlaneRotationAnglesRebuildTheMatrix)
{
    Vector a(3);
    Matrix I(3, 3);
    I.setIdentity(1.0);
    // The result tells whether the matrix contains a reflection: false for the identity and for
    // rotations, true for diag(1, 1, -1), whose determinant is -1.
    EXPECT_FALSE(a.setOrthonormalMatrix(I));
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[1], 0.0);
    EXPECT_EQ(a[2], 0.0);
    EXPECT_TRUE(a.setOrthonormalMatrix(mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, -1})));
    for (DvSize n = 2; n <= 5; ++n) {
        SCOPED_TRACE(n);
        // One angle for each pair of axes: 3 for n = 3, 10 for n = 5.
        const DvSize count = n * (n - 1) / 2;
        // Scaled to within 1.4 in size, the angles stay below pi / 2, about 1.57. Larger ones
        // could describe the same matrix through a different set of angles, and the comparison
        // would fail.
        Vec angles = randomValues(n, count);
        for (double& x : angles)
            x *= 1.4;
        Matrix R(n, n);
        R.setEulerGeneric(vec(angles), false, static_cast<DvSize>(-1), static_cast<DvSize>(-1));
        Vector back(count);
        EXPECT_FALSE(back.setOrthonormalMatrix(R));
        for (DvSize k = 0; k < count; ++k)
            EXPECT_NEAR(back[k], angles[k], 1e-13);
        Matrix F(n, n);
        F.setEulerGeneric(vec(angles), true, static_cast<DvSize>(-1), static_cast<DvSize>(-1));
        // Built with the flag true, the matrix has to be reported as containing a reflection.
        EXPECT_TRUE(back.setOrthonormalMatrix(F));
    }
}

// --- Polynomials --------------------------------------------------------------------------------------------

TEST(VectorPolynomial, ValueBoundAndGradient)
{
    // Coefficients run from the highest power down: x^2 - 3x + 2 is 9 - 9 + 2 = 2 at x = 3. The
    // bound is 1 + max(3, 2) / 1 = 4.
    const Vector p = vec({1, -3, 2});
    EXPECT_EQ(p.polyVal(3), 2.0);
    EXPECT_EQ(p.polyCauchyBound(), 4.0);
    Vector g(2);
    g.setPolyGrad(vec({2, 5, -1}));
    EXPECT_EQ(g[0], 4.0);
    EXPECT_EQ(g[1], 5.0);
    Vector g3(3);
    // 4x^3 - x^2 + 7 has the derivative 12x^2 - 2x + 0. The missing linear term must still yield
    // an explicit 0 as the last coefficient.
    g3.setPolyGrad(vec({4, -1, 0, 7}));
    EXPECT_EQ(g3[0], 12.0);
    EXPECT_EQ(g3[1], -2.0);
    EXPECT_EQ(g3[2], 0.0);
    // The message begins with the full signature, so renaming the member or changing its
    // parameters also changes the expected text.
    const std::string polyVal = "double davrel::Vector::polyVal(double) const ";
    EXPECT_EQ(thrownText([&] { Vector().polyVal(1); }), polyVal + "needs at least one coefficient");
    const std::string bound = "double davrel::Vector::polyCauchyBound() const ";
    EXPECT_EQ(thrownText([&] { vec({3}).polyCauchyBound(); }), bound + "needs at least two coefficients");
    EXPECT_EQ(thrownText([&] { vec({0, 1, 2}).polyCauchyBound(); }), bound + "leading coefficient is zero");
}

TEST(VectorPolynomial, FalsePosition)
{
    const Vector p = vec({1, 0, -4});
    double root = 99;
    // The values at the ends are -4 and 5; the change of sign is what brackets the root.
    EXPECT_TRUE(p.polyRootFalsePosition(root, 0, 3));
    EXPECT_NEAR(root, 2, 1e-15);
    root = 99;
    // Both ends are positive, 5 and 12, so the search has to fail and leave root at 99.
    EXPECT_FALSE(p.polyRootFalsePosition(root, 3, 4));
    EXPECT_EQ(root, 99.0);
    // The root lies exactly on the lower end, and that end must be returned without rounding.
    EXPECT_TRUE(p.polyRootFalsePosition(root, -2, 0));
    EXPECT_EQ(root, -2.0);
}

// Real roots of c by LAPACK's eigenvalues of the companion matrix.
Vec companionRoots(const Vec& c)
{
    // c[0] must not be 0, because the first row divides by it.
    const int n = static_cast<int>(c.size()) - 1;
    Matrix C(n, n);
    C.setIdentity(0.0);
    // With ones below the diagonal, this first row gives a matrix whose characteristic polynomial
    // is c divided by c[0]. For {1, -3, 2} the rows are (3, -2) and (1, 0): trace 3 and
    // determinant 2, so the eigenvalues are 1 and 2.
    for (int j = 0; j < n; ++j)
        C(0, j) = -c[j + 1] / c[0];
    for (int i = 1; i < n; ++i)
        C(i, i - 1) = 1;
    Vec a = lapack::colMajor(C), wr(n), wi(n), work(64 * n);
    int lwork = static_cast<int>(work.size()), info = 0, one = 1;
    // Eigenvectors are not requested, so their arrays are not used, but their leading dimensions
    // must still be at least 1.
    double dummy = 0;
    dgeev_("N", "N", &n, a.data(), &n, wr.data(), wi.data(), &dummy, &one, &dummy, &one, work.data(), &lwork, &info);
    Vec real;
    for (int i = 0; i < n; ++i)
        if (std::fabs(wi[i]) < 1e-9)
            real.push_back(wr[i]);
    // dgeev gives no ascending order, while polyRoot is compared element by element with ascending
    // roots.
    std::sort(real.begin(), real.end());
    return real;
}

TEST(VectorPolynomial, RootTable)
{
    const double s3 = std::sqrt(3.0);
    struct Row {
        const char* name;
        Vec c;
        // Two zeros stand for the whole range of real roots, not for the interval [0, 0]: the
        // first row expects 1 and 2 from them. A lower end above the upper one gives no roots.
        double lower, upper;
        Vec roots;
        // A tolerance of 0 asks for the exact value. The double root in (x - 1)^2 (x + 2) gets
        // 1e-7, because near a double root an error in the polynomial's value moves the root by
        // about its square root.
        double tol;
    };
    const Row rows[] = {
        {"(x - 1)(x - 2) over the Cauchy bound", {1, -3, 2}, 0, 0, {1, 2}, 1e-15},
        {"x^3 - 3x", {1, 0, -3, 0}, -3, 3, {-s3, 0, s3}, 1e-15},
        {"x^3 - 3x on [2, 3]: none", {1, 0, -3, 0}, 2, 3, {}, 0},
        {"x^3 - 3x on [1, 3]", {1, 0, -3, 0}, 1, 3, {s3}, 1e-15},
        {"(x - 1)^2 touches once", {1, -2, 1}, 0, 0, {1}, 1e-15},
        {"(x - 1)^2 (x + 2)", {1, 0, -3, 2}, 0, 0, {-2, 1}, 1e-7},
        {"x^4 - 5x^2 + 4", {1, 0, -5, 0, 4}, 0, 0, {-2, -1, 1, 2}, 1e-14},
        {"2x - 4", {2, -4}, 0, 0, {2}, 0},
        {"2x - 4 on [5, 6]: none", {2, -4}, 5, 6, {}, 0},
        {"2x - 4 on [2, 6]: at the end", {2, -4}, 2, 6, {2}, 0},
        {"x^2 + 1: no real root", {1, 0, 1}, 0, 0, {}, 0},
        {"(x - 1)..(x - 6)", {1, -21, 175, -735, 1624, -1764, 720}, 0, 0, {1, 2, 3, 4, 5, 6}, 1e-9},
        {"roots at both ends", {1, 0, -1}, -1, 1, {-1, 1}, 0},
        {"empty interval", {1, 0, -1}, 2, -2, {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Vector p = vec(r.c);
        Vector roots(r.c.size() - 1);
        const DvSize n = p.polyRoot(roots, r.lower, r.upper);
        // The count is asserted first, as the loop below indexes the expected roots by it. A
        // double root counts once.
        ASSERT_EQ(n, r.roots.size());
        for (DvSize i = 0; i < n; ++i) {
            EXPECT_NEAR(roots[i], r.roots[i], r.tol);
            // Horner's scheme on absolute values gives the size of the terms that cancel at the
            // root, which bounds the rounding of polyVal. For {1, -3, 2} at x = 2 it is 4 + 6 + 2
            // = 12.
            double scale = 0;
            for (double c : r.c)
                scale = scale * std::fabs(roots[i]) + std::fabs(c);
            EXPECT_LE(std::fabs(p.polyVal(roots[i])), 1e-9 * scale);
        }
    }
    // Random polynomials against the companion matrix's real eigenvalues.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        Vec c = randomValues(seed, 6);
        // Moves the leading coefficient to at least 1 while the others stay within 1 in size, so
        // the Cauchy bound is at most 2 and the roots stay small.
        c[0] = 1 + std::fabs(c[0]);
        const Vec ref = companionRoots(c);
        Vector roots(5);
        const DvSize n = vec(c).polyRoot(roots, 0, 0);
        ASSERT_EQ(n, ref.size());
        for (DvSize i = 0; i < n; ++i)
            EXPECT_NEAR(roots[i], ref[i], 1e-9);
        // Only what lies in a sub-interval.
        const DvSize m = vec(c).polyRoot(roots, -0.5, 0.5);
        // Counts the reference roots with both ends included, matching the table rows that expect
        // roots lying on the ends of the interval.
        const DvSize inside = static_cast<DvSize>(
            std::count_if(ref.begin(), ref.end(), [](double x) { return x >= -0.5 && x <= 0.5; }));
        EXPECT_EQ(m, inside);
        for (DvSize i = 0; i < m; ++i) {
            EXPECT_GE(roots[i], -0.5);
            EXPECT_LE(roots[i], 0.5);
        }
    }
    const std::string sig = "DvSize davrel::Vector::polyRoot(davrel::Vector&, double, double) const ";
    Vector roots(3);
    EXPECT_EQ(thrownText([&] { vec({5}).polyRoot(roots, 0, 1); }), sig + "needs at least two coefficients");
    EXPECT_EQ(thrownText([&] { vec({0, 1, 2}).polyRoot(roots, 0, 1); }), sig + "leading coefficient is zero");
}

} // namespace
