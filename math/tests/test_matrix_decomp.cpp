// Householder and Givens QR, Hessenberg form, Cholesky, LDLt and the band
// solvers: reconstruction and orthogonality, comparison with LAPACK, exact
// scratch layouts and the error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "avx_switch.h"
#include "davrel_matrix.h"
#include "dvexception.h"
#include "lapack_binding.h"
#include "test_matrix_util.h"

namespace {

using davrel::Matrix;
using davrel::Vector;
using matrix_test::elements;
using matrix_test::bitsOf;
using matrix_test::values;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

using matrix_test::errorOf;

// Values in [-1, 1].
Matrix unitRandom(DvSize r, DvSize c, std::uint64_t seed)
{
    std::vector<double> v = values(seed, r * c);
    for (double& x : v)
        x = std::fmod(x, 1.0);
    return Matrix(r, c, v.data());
}

Matrix upper(const Matrix& R, DvSize rows)
{
    Matrix U(rows, R.cols);
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < R.cols; ++j)
            U(i, j) = j >= i ? R(i, j) : 0.0;
    return U;
}

double maxDiff(const Matrix& a, const Matrix& b)
{
    double d = 0.0;
    for (DvSize i = 0; i < a.rows; ++i)
        for (DvSize j = 0; j < a.cols; ++j)
            d = std::max(d, std::fabs(a(i, j) - b(i, j)));
    return d;
}

Matrix identity(DvSize n)
{
    Matrix I(n, n);
    I.setIdentity(1.0);
    return I;
}

Matrix product(const Matrix& a, const Matrix& b)
{
    Matrix c(a.rows, b.cols);
    c.setMatMulMat(a, b);
    return c;
}

Matrix transposed(const Matrix& a)
{
    Matrix t(a.cols, a.rows);
    t.setTransposeOf(a);
    return t;
}

// Q orthogonal and Q R = A, reading R's upper triangle only.
void expectQR(const Matrix& A, const Matrix& Q, const Matrix& R, double tol)
{
    const DvSize m = A.rows;
    EXPECT_LE(maxDiff(product(transposed(Q), Q), identity(m)), tol);
    EXPECT_LE(maxDiff(product(Q, upper(R, m)), A), tol);
}

struct QRShape {
    DvSize m, n;
};
const QRShape kQRShapes[] = {{1, 4}, {4, 1}, {3, 3}, {5, 3}, {3, 5}, {8, 8}, {12, 7}};

TEST(MatrixQR, HouseholderQRReconstructsAndAgreesWithLapack)
{
    std::uint64_t seed = 1;
    for (const QRShape& s : kQRShapes) {
        SCOPED_TRACE(::testing::Message() << s.m << "x" << s.n);
        const Matrix A = unitRandom(s.m, s.n, seed++);
        Matrix R(A), Q(s.m, s.m);
        R.setQRdecomposition(Q, nullptr);
        expectQR(A, Q, R, 1e-14);
        const std::vector<double> d = lapack::qrDiagonal(A);
        for (size_t i = 0; i < d.size(); ++i)
            EXPECT_NEAR(std::fabs(R(i, i)), std::fabs(d[i]), 1e-14);
        // Without Q, the TriSkip forms with skip 0 and a skip not below m:
        // the same R.
        Matrix R2(A), R3(A), R4(A);
        R2.setQRdecomposition(nullptr);
        R3.setQRdecompositionTriSkip(0);
        R4.setQRdecompositionTriSkip(s.m + 3);
        EXPECT_EQ(elements(upper(R2, s.m)), elements(upper(R, s.m)));
        EXPECT_EQ(elements(upper(R3, s.m)), elements(upper(R, s.m)));
        EXPECT_EQ(elements(upper(R4, s.m)), elements(upper(R, s.m)));
        // Q^T W without forming Q.
        const Matrix W = unitRandom(s.m, 3, seed++);
        Matrix W1(W), R5(A);
        R5.setQtCRdecomposition(W1);
        EXPECT_LE(maxDiff(W1, product(transposed(Q), W)), 1e-14);
        if (s.m == 1) {
            EXPECT_EQ(Q(0, 0), 1.0);
            EXPECT_EQ(elements(R), elements(A));
        }
    }
}

TEST(MatrixQR, TinyAndHugeMatricesAreReducedToo)
{
    // A matrix of entries about 1e-77 or less sums squares below the
    // reflection threshold; it must still come out as Q R with R upper
    // triangular, as LAPACK's dgeqrf (which scales) gives it. Subnormal
    // entries, huge ones, and a column whose part below the diagonal is
    // negligible against the diagonal, alike.
    std::uint64_t seed = 70;
    for (const double scale : {1.0, 1e-76, 1e-80, 1e-150, 1e-160, 1e-200, 1e-300, 1e-310, 1e150, 1e300}) {
        for (const QRShape& s : {QRShape{2, 2}, QRShape{5, 3}, QRShape{4, 4}, QRShape{3, 5}}) {
            SCOPED_TRACE(::testing::Message() << scale << " " << s.m << "x" << s.n);
            Matrix A = unitRandom(s.m, s.n, seed++);
            for (DvSize i = 0; i < s.m; ++i)
                for (DvSize j = 0; j < s.n; ++j)
                    A(i, j) *= scale;
            Matrix R(A), Q(s.m, s.m);
            R.setQRdecomposition(Q, nullptr);
            // Relative to the scale; subnormal entries carry fewer digits.
            const double tol = (scale < 1e-300 ? 1e-6 : 1e-14) * scale;
            EXPECT_LE(maxDiff(product(transposed(Q), Q), identity(s.m)), 1e-14);
            EXPECT_LE(maxDiff(product(Q, upper(R, s.m)), A), tol);
            const std::vector<double> d = lapack::qrDiagonal(A);
            for (size_t i = 0; i < d.size(); ++i)
                EXPECT_NEAR(std::fabs(R(i, i)), std::fabs(d[i]), tol) << i;
            // The solve of a tiny square system is that of the scaled one.
            if (s.m == s.n && scale >= 1e-300) {
                Matrix B(s.m, 1), X(s.m, 1);
                for (DvSize i = 0; i < s.m; ++i)
                    B(i, 0) = scale * double(i + 1);
                X.setSolveQR(B, A, nullptr, false);
                const Matrix expected = lapack::solve(A, B);
                EXPECT_LE(maxDiff(X, expected), 1e-10 * (1.0 + maxDiff(expected, Matrix(s.m, 1))));
            }
        }
    }
    // Below the diagonal only what is negligible against it: no reflection
    // is needed, none is made.
    Matrix N(2, 2, std::vector<double>{1.0, 2.0, 1e-170, 3.0}.data()), V(2, 2);
    Vector tau(2);
    N.extractHouseholderVec(V, tau, 0);
    EXPECT_EQ(tau[0], 0.0);
    // A diagonal whose square overflows though the column below does not.
    Matrix H(2, 2, std::vector<double>{1e200, 1.0, 1e100, 2.0}.data()), HQ(2, 2);
    Matrix HR(H);
    HR.setQRdecomposition(HQ, nullptr);
    EXPECT_LE(maxDiff(product(HQ, upper(HR, 2)), H), 1e-14 * 1e200);
    EXPECT_NEAR(std::fabs(HR(0, 0)), std::fabs(lapack::qrDiagonal(H)[0]), 1e-14 * 1e200);
}

// The decompositions give the values of extracting each vector and
// reflecting step by step, each sum in its written order.
// H_j as written: w[c] = beta * sum over r of V(r, j) M(r, c) (rows in
// order, from 0), then M(r, c) -= V(r, j) w[c], element by element.
void plainReflect(Matrix& M, const Matrix& V, const Vector& tau, DvSize j, bool allColumns)
{
    const DvSize c0 = allColumns ? 0 : j;
    if (c0 >= M.cols)
        return;
    std::vector<double> w(M.cols);
    for (DvSize c = c0; c < M.cols; ++c) {
        double acc = 0.0;
        for (DvSize r = j; r < M.rows; ++r)
            acc = acc + V(r, j) * M(r, c);
        w[c] = tau[j] * acc;
    }
    for (DvSize r = j; r < M.rows; ++r)
        for (DvSize c = c0; c < M.cols; ++c)
            M(r, c) = M(r, c) - V(r, j) * w[c];
}

class MatrixQRKernels : public math_test::AvxSwitch
{
};

INSTANTIATE_TEST_SUITE_P(WithAndWithoutAvx, MatrixQRKernels, ::testing::Values(true, false));

TEST_P(MatrixQRKernels, DecompositionsEqualTheStepByStepReflections)
{
    // Small shapes, shapes whose columns are worked a panel at a time (panels
    // of 32, 20, 16, 12, 4 columns and a ragged last one), and tall ones too
    // tall for a panel.
    const QRShape shapes[] = {{6, 300},  {300, 6},  {40, 33},  {12, 7},   {1, 3},    {3, 1},   {270, 260},
                              {64, 64},  {37, 41},  {1, 1},    {2, 2},    {3, 3},    {5, 5},   {6, 6},
                              {7, 7},    {8, 8},    {9, 9},    {33, 33},  {130, 130}, {200, 90}, {256, 256},
                              {300, 20}, {90, 200}, {9, 300},  {1000, 5}, {1100, 4},  {45, 46}};
    std::uint64_t seed = 20;
    for (const QRShape& s : shapes)
        for (bool zeroColumn : {false, true}) {
            SCOPED_TRACE(::testing::Message() << s.m << "x" << s.n
                                              << (zeroColumn ? ", column 1 zero below row 0" : ""));
            Matrix A = unitRandom(s.m, s.n, seed++);
            // A column with nothing below the diagonal once the first reflection
            // has passed (no reflection of its own), and negative zeros in it.
            if (zeroColumn && s.n > 1)
                for (DvSize r = 0; r < s.m; ++r)
                    A(r, 1) = r == 0 ? 1.0 : -0.0;
            const DvSize p = std::min(s.m, s.n);
            Matrix R(A), V(s.m, p);
            Vector tau(p);
            for (DvSize j = 0; j < p; ++j) {
                R.extractHouseholderVec(V, tau, j);
                plainReflect(R, V, tau, j, false);
            }
            Matrix Qr(s.m, s.m);
            Qr.setIdentity(1.0);
            for (DvSize j = p; j-- > 0;)
                plainReflect(Qr, V, tau, j, false);
            const Matrix W = unitRandom(s.m, 19, seed++);
            Matrix Wr(W);
            for (DvSize j = 0; j < p; ++j)
                plainReflect(Wr, V, tau, j, true);

            Matrix R1(A), R2(A), R3(A), R4(A), Q(s.m, s.m), W3(W), W4(W), V4(s.m, p);
            R1.setQRdecomposition(nullptr);
            R2.setQRdecomposition(Q, nullptr);
            R3.setQtCRdecomposition(W3);
            std::vector<double> scratch(p + s.n + W.cols);
            R4.setQtCRdecomposition(W4, V4, scratch.data());
            EXPECT_EQ(bitsOf(R1), bitsOf(R));
            EXPECT_EQ(bitsOf(R2), bitsOf(R));
            EXPECT_EQ(bitsOf(Q), bitsOf(Qr));
            EXPECT_EQ(bitsOf(R3), bitsOf(R));
            EXPECT_EQ(bitsOf(W3), bitsOf(Wr));
            EXPECT_EQ(bitsOf(R4), bitsOf(R));
            EXPECT_EQ(bitsOf(W4), bitsOf(Wr));
            for (DvSize j = 0; j < p; ++j)
                for (DvSize r = j + 1; r < s.m; ++r)
                    ASSERT_EQ(V4(r, j), V(r, j)) << r << ", " << j;
            for (DvSize j = 0; j < p; ++j)
                EXPECT_EQ(scratch[j], tau[j]) << j;
        }
}

TEST_P(MatrixQRKernels, ReflectionEqualsTheElementLoopForEveryWidth)
{
    // Every column count up to 75 (blocks of 32, 16, 8 and 4 columns, a pair
    // and a single one), a padded stride, both column ranges, and operands
    // with zeros, negative zeros and an infinity.
    std::uint64_t seed = 300;
    for (DvSize cols = 1; cols <= 75; ++cols)
        for (DvSize j : {DvSize(0), DvSize(2)})
            for (bool all : {false, true}) {
                SCOPED_TRACE(::testing::Message() << cols << " columns, j " << j << (all ? ", all" : ""));
                const DvSize rows = 11, stride = cols + 3;
                std::vector<double> store(rows * stride, 1e300);
                Matrix M(rows, cols, stride, store.data(), 0);
                const std::vector<double> x = values(seed++, rows * cols);
                for (DvSize r = 0; r < rows; ++r)
                    for (DvSize c = 0; c < cols; ++c)
                        M(r, c) = x[r * cols + c];
                M(rows - 1, cols - 1) = -0.0;
                if (cols > 5)
                    M(4, 5) = std::numeric_limits<double>::infinity();
                const Matrix V = unitRandom(rows, 3, seed++);
                Vector tau(3), w(cols);
                tau[0] = 1.25;
                tau[2] = -0.75;
                Matrix ref(rows, cols);
                for (DvSize r = 0; r < rows; ++r)
                    for (DvSize c = 0; c < cols; ++c)
                        ref(r, c) = M(r, c);
                M.setHouseholderReflectionFast(V, tau, j, all, w);
                plainReflect(ref, V, tau, j, all);
                EXPECT_EQ(bitsOf(M), bitsOf(ref));
                for (DvSize r = 0; r < rows; ++r)
                    for (DvSize c = cols; c < stride; ++c)
                        ASSERT_EQ(store[r * stride + c], 1e300);
            }
}

TEST_P(MatrixQRKernels, FailedExtractionLeavesTheColumnByColumnState)
{
    // A NaN in column 25 of a 200 x 100 matrix (panels of 20 columns): the
    // extraction of column 25 fails after five reflections of its panel. The
    // matrix must be left as the column-by-column loop leaves it: the columns
    // on the right with the reflections 0 .. 24 too.
    const DvSize m = 200, n = 100, p = 100;
    Matrix A = unitRandom(m, n, 77);
    A(150, 25) = kNaN;
    Matrix R(A), V(m, p);
    Vector tau(p);
    DvSize failed = p;
    for (DvSize j = 0; j < p; ++j) {
        try {
            R.extractHouseholderVec(V, tau, j);
        } catch (const DvException&) {
            failed = j;
            break;
        }
        plainReflect(R, V, tau, j, false);
    }
    ASSERT_EQ(failed, 25u);
    Matrix B(A);
    EXPECT_EQ(errorOf([&] { B.setQRdecomposition(nullptr); }),
              "void davrel::Matrix::extractHouseholderVec(davrel::Matrix&, davrel::Vector&, DvSize) const "
              "illegal value in matrix");
    EXPECT_EQ(bitsOf(B), bitsOf(R));
}

TEST(MatrixQR, TriSkipUsesTheBandOfZeros)
{
    // A(r, c) = 0 for r >= c + (m - skip): m = 6, skip = 4, two sub-diagonals.
    const DvSize m = 6, n = 5, skip = 4;
    Matrix A = unitRandom(m, n, 30);
    for (DvSize r = 0; r < m; ++r)
        for (DvSize c = 0; c < n; ++c)
            if (r >= c + (m - skip))
                A(r, c) = 0.0;
    Matrix R(A), Rfull(A), Q(m, m);
    std::vector<double> s(R.setQRdecompositionTriSkipScratchRequirement());
    R.setQRdecompositionTriSkip(skip, s.data());
    Rfull.setQRdecomposition(Q, nullptr);
    EXPECT_LE(maxDiff(upper(R, m), upper(Rfull, m)), 1e-15);
}

// Each scratch block is used exactly as laid out: a buffer of the required
// size between canaries, with V and tau read back from it.
TEST(MatrixQR, ScratchLayoutsStayInsideTheirBlocks)
{
    const DvSize m = 5, n = 3, p = 3;
    const double canary = -777.5;
    const Matrix A = unitRandom(m, n, 40);
    auto guarded = [&](DvSize size) { return std::vector<double>(size + 8, canary); };
    auto intact = [&](const std::vector<double>& b, DvSize size) {
        for (DvSize i = 0; i < 4; ++i)
            if (b[i] != canary || b[4 + size + i] != canary)
                return false;
        return true;
    };
    {
        Matrix R(A), Q(m, m);
        const DvSize size = m * p + p + n + Q.cols;
        std::vector<double> b = guarded(size);
        R.setQRdecomposition(Q, b.data() + 4);
        EXPECT_TRUE(intact(b, size));
        // Inside, only V above its diagonal (never written) keeps the
        // canary: V (m x p, stride p), tau, w1 and w2 fill the buffer.
        for (DvSize i = 0; i < size; ++i) {
            const bool vAbove = i < m * p && i % p > i / p;
            EXPECT_EQ(b[4 + i] == canary, vAbove) << i;
        }
        // V (m x p, stride p) at the start: column 0 holds v_0 with v_0(0) = 1.
        EXPECT_EQ(b[4 + 0], 1.0);
        Matrix V(m, p, p, b.data() + 4, 0);
        Vector tau(p);
        tau.setSubVector(b.data() + 4 + m * p, 0, p, 1);
        Matrix Qr(m, m);
        Qr.setIdentity(1.0);
        for (DvSize j = p; j-- > 0;)
            Qr.setHouseholderReflection(V, tau, j, false);
        EXPECT_LE(maxDiff(Qr, Q), 1e-15);
    }
    {
        Matrix R(A);
        const DvSize size = R.setQRdecompositionNoQScratchRequirement();
        EXPECT_EQ(size, n + (m + 1) * p);
        std::vector<double> b = guarded(size);
        R.setQRdecomposition(b.data() + 4);
        EXPECT_TRUE(intact(b, size));
        for (DvSize i = 0; i < size; ++i) {
            const bool vAbove = i < m * p && i % p > i / p;
            EXPECT_EQ(b[4 + i] == canary, vAbove) << i;
        }
    }
    {
        Matrix R(A), W = unitRandom(m, 2, 41);
        const DvSize size = m * p + p + n + W.cols;
        std::vector<double> b = guarded(size);
        R.setQtCRdecomposition(W, b.data() + 4);
        EXPECT_TRUE(intact(b, size));
        for (DvSize i = 0; i < size; ++i) {
            const bool vAbove = i < m * p && i % p > i / p;
            EXPECT_EQ(b[4 + i] == canary, vAbove) << i;
        }
        Matrix R2(A), W2 = unitRandom(m, 2, 41), V(m, p);
        const DvSize size2 = p + n + W2.cols;
        std::vector<double> b2 = guarded(size2);
        R2.setQtCRdecomposition(W2, V, b2.data() + 4);
        EXPECT_TRUE(intact(b2, size2));
        for (DvSize i = 0; i < size2; ++i)
            EXPECT_NE(b2[4 + i], canary) << i;  // tau, w1, w2 fill it
        EXPECT_EQ(elements(W2), elements(W));
        // The reflection vectors stay in V, the coefficients at the start.
        for (DvSize j = 0; j < p; ++j) {
            EXPECT_EQ(V(j, j), 1.0);
            EXPECT_EQ(b2[4 + j], b[4 + m * p + j]);
        }
    }
    {
        const DvSize k = 4;
        Matrix M = unitRandom(k, k, 42), B = unitRandom(k, 2, 43), X(k, 2);
        for (DvSize i = 0; i < k; ++i)
            M(i, i) += 3.0;
        const DvSize size = 3 * k * (k + 1);
        std::vector<double> b = guarded(size);
        X.setSolveQR(B, M, b.data() + 4, false);
        EXPECT_TRUE(intact(b, size));
        EXPECT_LE(maxDiff(X, lapack::solve(M, B)), 1e-14);
        // Q^T (k x k) first, then R, then the decomposition's own scratch.
        Matrix R(M), Q(k, k);
        R.setQRdecomposition(Q, nullptr);
        for (DvSize i = 0; i < k; ++i)
            for (DvSize j = 0; j < k; ++j) {
                EXPECT_EQ(b[4 + i * k + j], Q(j, i));
                EXPECT_EQ(b[4 + k * k + i * k + j], R(i, j));
            }
        Matrix Y(k, 2);
        Y.setSolveQR(B, M, nullptr, true);
        EXPECT_EQ(elements(Y), elements(X));
    }
}

TEST(MatrixQR, ErrorsAndDegenerateColumns)
{
    const std::string sig = "void davrel::Matrix::extractHouseholderVec(davrel::Matrix&, davrel::Vector&, DvSize) const ";
    for (DvSize row : {DvSize(0), DvSize(2)}) {
        SCOPED_TRACE(row);
        Matrix A = unitRandom(4, 3, 50), Q(4, 4);
        A(row, 0) = kNaN;
        EXPECT_EQ(errorOf([&] { A.setQRdecomposition(Q, nullptr); }), sig + "illegal value in matrix");
        Matrix B = unitRandom(4, 3, 50);
        B(row, 0) = kNaN;
        EXPECT_EQ(errorOf([&] { B.setQRdecomposition(nullptr); }), sig + "illegal value in matrix");
    }
    // Zeros below the diagonal: no reflection, the column stays.
    Matrix Z(3, 2, std::vector<double>{2, 1, 0, 3, 0, 4}.data()), V(3, 2);
    Vector tau(2);
    Z.extractHouseholderVec(V, tau, 0);
    EXPECT_EQ(tau[0], 0.0);
    Matrix Zc(Z), Q(3, 3);
    Zc.setQRdecomposition(Q, nullptr);
    EXPECT_EQ(Zc(0, 0), 2.0);
    EXPECT_EQ(Zc(0, 1), 1.0);
    // A singular M has a zero on R's diagonal: no solution.
    Matrix M(3, 3, std::vector<double>{1, 2, 0, 2, 4, 0, 0, 0, 1}.data());
    Matrix B(3, 1, std::vector<double>{1, 1, 1}.data()), X(3, 1, std::vector<double>{5, 5, 5}.data());
    M(1, 1) = 4.0;
    Matrix S(3, 3, std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 1}.data());
    EXPECT_EQ(errorOf([&] { X.setSolveQR(B, S, nullptr, false); }),
              "void davrel::Matrix::setSolveQR(davrel::Matrix&, const DvMatrix&, double*, bool) matrix is singular");
    EXPECT_EQ(elements(X), (std::vector<double>{5, 5, 5}));
    // No rows: nothing to reduce.
    Matrix none, Q0;
    none.changeSize(0, 3);
    none.setQRdecomposition(Q0, nullptr);
    none.setQRdecomposition(nullptr);
    none.setQRdecompositionTriSkip(0);
    // A singular M fails also when rounding leaves R's diagonal non-zero.
    EXPECT_EQ(errorOf([&] { X.setSolveQR(B, M, nullptr, false); }),
              "void davrel::Matrix::setSolveQR(davrel::Matrix&, const DvMatrix&, double*, bool) matrix is singular");
    // B without columns: nothing written.
    Matrix B0(3, 0), X0(3, 0);
    M(1, 1) = 5.0;
    X0.setSolveQR(B0, M, nullptr, false);
}

TEST(MatrixGivens, RotationCoefficients)
{
    struct Case {
        double a, b, c, s;
    };
    const Case cases[] = {{3, 0, 1, 0}, {0, 2, 0, 1}, {kNaN, 0, 1, 0}};
    for (const Case& k : cases) {
        double c = 9, s = 9;
        davrel::Givens(c, s, k.a, k.b);
        EXPECT_EQ(c, k.c);
        EXPECT_EQ(s, k.s);
    }
    for (double a : {3.0, -1.0, 0.25})
        for (double b : {4.0, -0.5, 2.0}) {
            double c, s;
            davrel::Givens(c, s, a, b);
            EXPECT_NEAR(c * c + s * s, 1.0, 1e-15);
            EXPECT_NEAR(s * a + c * b, 0.0, 1e-15);
        }
    // gamma = -alpha * beta exactly 1 takes type 1.
    double alpha, beta, d1 = 1, d2 = 1;
    DvSize type = 0;
    davrel::fastGivens(alpha, beta, type, 1.0, 1.0, d1, d2);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(alpha, -1.0);
    EXPECT_EQ(beta, 1.0);
    EXPECT_EQ(d1, 2.0);
    EXPECT_EQ(d2, 2.0);
    d1 = 3, d2 = 5;
    davrel::fastGivens(alpha, beta, type, 1.0, 0.0, d1, d2);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(alpha, 0.0);
    EXPECT_EQ(beta, 0.0);
    EXPECT_EQ(d1, 3.0);
    EXPECT_EQ(d2, 5.0);
    d1 = 1, d2 = 1;
    davrel::fastGivens(alpha, beta, type, 4.0, 1.0, d1, d2);  // gamma = 16
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(alpha, -0.25);
    EXPECT_EQ(beta, 0.25);
    EXPECT_EQ(d1, 1.0 + 1.0 / 16.0);
}

TEST(MatrixGivens, RotationsOfRowsAndColumns)
{
    const double c = 0.6, s = -0.8;
    Matrix A = unitRandom(5, 7, 65), R(A), C(A);
    R.setGivensRotationRows(c, s, 1, 3);
    C.setGivensRotationCols(c, s, 4, 0);
    for (DvSize i = 0; i < 5; ++i)
        for (DvSize j = 0; j < 7; ++j) {
            double wantR = A(i, j), wantC = A(i, j);
            if (i == 1 || i == 3) {
                const double x = A(1, j), y = A(3, j);
                wantR = i == 1 ? c * x - s * y : s * x + c * y;
            }
            if (j == 4 || j == 0) {
                const double x = A(i, 4), y = A(i, 0);
                wantC = j == 4 ? c * x - s * y : s * x + c * y;
            }
            EXPECT_EQ(R(i, j), wantR);
            EXPECT_EQ(C(i, j), wantC);
        }
    // c and s may be elements of the matrix itself.
    Matrix M(2, 3, std::vector<double>{0.6, -0.8, 2, 3, 4, 5}.data()), N(M);
    const double c0 = M(0, 0), s0 = M(0, 1);
    M.setGivensRotationRows(M(0, 0), M(0, 1), 0, 1);
    N.setGivensRotationRows(c0, s0, 0, 1);
    EXPECT_EQ(elements(M), elements(N));
}

TEST(MatrixGivens, GivensAndFastGivensQR)
{
    std::uint64_t seed = 60;
    for (const QRShape& s : kQRShapes) {
        SCOPED_TRACE(::testing::Message() << s.m << "x" << s.n);
        Matrix A = unitRandom(s.m, s.n, seed++);
        if (s.m > 2)
            A(s.m - 1, 0) = 0.0;  // an exact zero to eliminate
        Matrix R(A), F(A), Q(s.m, s.m), QF(s.m, s.m);
        R.setQRdecompositionGivens(Q);
        F.setQRdecompositionFastGivens(QF);
        expectQR(A, Q, R, 1e-14);
        expectQR(A, QF, F, 1e-13);
        const std::vector<double> d = lapack::qrDiagonal(A);
        for (size_t i = 0; i < d.size(); ++i) {
            EXPECT_NEAR(std::fabs(R(i, i)), std::fabs(d[i]), 1e-14);
            EXPECT_NEAR(std::fabs(F(i, i)), std::fabs(d[i]), 1e-13);
        }
        if (s.m == 1) {
            EXPECT_EQ(Q(0, 0), 1.0);
            EXPECT_EQ(elements(R), elements(A));
        }
    }
    // No rows: nothing to do, nothing outside the matrices touched.
    Matrix none;
    none.changeSize(0, 3);
    Matrix Q0;
    none.setQRdecompositionGivens(Q0);
    none.setQRdecompositionFastGivens(Q0);
    none.setHessenberg(Q0);
    none.setHessenbergQRstep(Q0);
}

TEST(MatrixGivens, HessenbergFormAndQRSteps)
{
    const DvSize n = 6;
    Matrix S = unitRandom(n, n, 70), A(n, n);
    A.setSymmetric(S);
    for (DvSize i = 0; i < n; ++i)
        A(i, i) = static_cast<double>(i) * 1.5;  // distinct eigenvalues
    Matrix H(A), Q(n, n);
    H.setHessenberg(Q);
    for (DvSize i = 2; i < n; ++i)
        for (DvSize j = 0; j + 1 < i; ++j)
            EXPECT_NEAR(H(i, j), 0.0, 1e-15);
    EXPECT_LE(maxDiff(product(product(Q, H), transposed(Q)), A), 1e-14);
    EXPECT_LE(maxDiff(product(transposed(Q), Q), identity(n)), 1e-14);
    for (int step = 0; step < 400; ++step)
        H.setHessenbergQRstep(Q);
    // Q keeps A = Q H Q^T; the diagonal converges to the eigenvalues.
    EXPECT_LE(maxDiff(product(product(Q, H), transposed(Q)), A), 1e-13);
    std::vector<double> diag(n);
    for (DvSize i = 0; i < n; ++i)
        diag[i] = H(i, i);
    std::sort(diag.begin(), diag.end());
    const std::vector<double> ev = lapack::symmetricEigenvalues(A);
    for (DvSize i = 0; i < n; ++i)
        EXPECT_NEAR(diag[i], ev[i], 1e-10);
    Matrix one(1, 1, std::vector<double>{4}.data()), Q1(1, 1, std::vector<double>{2}.data());
    one.setHessenbergQRstep(Q1);
    EXPECT_EQ(one(0, 0), 4.0);
    EXPECT_EQ(Q1(0, 0), 2.0);
}

// Symmetric positive definite: B^T B + n I.
Matrix spd(DvSize n, std::uint64_t seed)
{
    Matrix B = unitRandom(n, n, seed), A(n, n);
    A.setTransMatMulMat(B, B);
    for (DvSize i = 0; i < n; ++i)
        A(i, i) += static_cast<double>(n);
    return A;
}

TEST(MatrixCholesky, AgreesWithLapackAndSolves)
{
    for (DvSize n : {DvSize(1), DvSize(3), DvSize(8), DvSize(20)}) {
        SCOPED_TRACE(n);
        const Matrix A = spd(n, 80 + n);
        Matrix L(A);
        EXPECT_TRUE(L.setCholesky(false));
        EXPECT_LE(maxDiff(L, lapack::cholesky(A)), 1e-14 * static_cast<double>(n));
        Matrix B = unitRandom(n, 3, 90 + n), X(n, 3), F(A);
        X.setSolveCholesky(B, F);
        EXPECT_LE(maxDiff(X, lapack::solve(A, B)), 1e-14);
    }
    Matrix empty;
    EXPECT_TRUE(empty.setCholesky(true));
}

// The column-by-column loop: each pivot, its column scaled, the lower
// triangle of the trailing block updated.
bool plainCholesky(Matrix& A)
{
    const DvSize n = A.rows;
    for (DvSize k = 0; k < n; ++k) {
        const double x = A(k, k);
        if (!(x > 0.0))
            return false;
        const double r = std::sqrt(x);
        A(k, k) = r;
        const double f = 1.0 / r;
        for (DvSize i = k + 1; i < n; ++i)
            A(i, k) = A(i, k) * f;
        for (DvSize j = k + 1; j < n; ++j)
            for (DvSize i = j; i < n; ++i)
                A(i, j) = A(i, j) - A(i, k) * A(j, k);
    }
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = i + 1; j < n; ++j)
            A(i, j) = 0.0;
    return true;
}

TEST(MatrixCholesky, EqualsTheColumnByColumnLoopBitForBit)
{
    for (DvSize n : {DvSize(5), DvSize(64), DvSize(65), DvSize(150)}) {
        for (DvSize fail : {n, n / 2 + 3}) {
            SCOPED_TRACE(::testing::Message() << n << " fail at " << fail);
            Matrix A = spd(n, 140 + n);
            for (DvSize i = 0; i < n; ++i)
                for (DvSize j = i + 1; j < n; ++j)
                    A(i, j) = 1e300;  // never read
            if (fail < n)
                A(fail, fail) = -1e6;
            Matrix B(A);
            EXPECT_EQ(A.setCholesky(false), fail == n);
            EXPECT_EQ(plainCholesky(B), fail == n);
            EXPECT_EQ(elements(A), elements(B));
        }
    }
}

TEST(MatrixCholesky, FailuresLeaveThePartlyFactorisedMatrix)
{
    const std::string text = "bool davrel::Matrix::setCholesky(bool) matrix not symmetric positive-definite";
    Matrix A(2, 2, std::vector<double>{1, 2, 2, 1}.data());
    A(0, 1) = 9.0;  // the upper triangle is not read
    Matrix B(A);
    EXPECT_FALSE(A.setCholesky(false));
    EXPECT_EQ(elements(A), (std::vector<double>{1, 9, 2, -3}));
    EXPECT_EQ(errorOf([&] { B.setCholesky(true); }), text);
    EXPECT_EQ(elements(B), elements(A));
    // A NaN pivot is no positive pivot either.
    Matrix N(2, 2, std::vector<double>{kNaN, 0, 0, 1}.data());
    EXPECT_FALSE(N.setCholesky(false));
    Matrix X(2, 1), R(2, 1, std::vector<double>{1, 1}.data()), C(2, 2, std::vector<double>{1, 2, 2, 1}.data());
    EXPECT_EQ(errorOf([&] { X.setSolveCholesky(R, C); }), text);
}

TEST(MatrixLDLt, PivotsAndReconstruction)
{
    DvSize piv1[1] = {7};
    Matrix one(1, 1, std::vector<double>{-3}.data());
    one.setLDLt(piv1);
    EXPECT_EQ(piv1[0], 0u);
    EXPECT_EQ(one(0, 0), -3.0);
    Matrix D(3, 3, std::vector<double>{1, 0, 0, 0, 3, 0, 0, 0, 2}.data());
    DvSize p3[3];
    D.setLDLt(p3);
    EXPECT_EQ(std::vector<DvSize>(p3, p3 + 3), (std::vector<DvSize>{1, 2, 2}));
    Matrix T(3, 3, std::vector<double>{1, 0, 0, 0, 5, 0, 0, 0, 5}.data());
    T.setLDLt(p3);
    EXPECT_EQ(p3[0], 1u);  // the first of two equal largest values
    Matrix empty;
    empty.setLDLt(nullptr);

    // A symmetric indefinite matrix: P A P^T = L D L^T.
    const DvSize n = 7;
    Matrix S = unitRandom(n, n, 100), A(n, n);
    A.setSymmetric(S);
    for (DvSize i = 0; i < n; ++i)
        A(i, i) = (i % 2 ? -1.0 : 1.0) * (3.0 + static_cast<double>(i));
    Matrix F(A);
    std::vector<DvSize> piv(n);
    F.setLDLt(piv.data());
    Matrix L(n, n), Dg(n, n), PA(A);
    L.setIdentity(1.0);
    Dg.setIdentity(0.0);
    for (DvSize i = 0; i < n; ++i) {
        Dg(i, i) = F(i, i);
        for (DvSize j = 0; j < i; ++j) {
            L(i, j) = F(i, j);
            EXPECT_NEAR(F(j, i), F(j, j) * F(i, j), 1e-13);  // D L^T above
        }
    }
    // The exchanges in their order: rows, then columns.
    for (DvSize c = 0; c < n; ++c) {
        PA.swapRows(c, piv[c], 1, 0);
        PA.swapCols(c, piv[c], 1, 0);
    }
    EXPECT_LE(maxDiff(product(product(L, Dg), transposed(L)), PA), 1e-13);
    Matrix B = unitRandom(n, 2, 101), X(n, 2), G(A);
    X.setSolveLDLt(B, G);
    EXPECT_LE(maxDiff(X, lapack::solve(A, B)), 1e-13);
}

// A band matrix of order n with l sub- and u super-diagonals, diagonally
// dominant.
Matrix band(DvSize n, DvSize l, DvSize u, std::uint64_t seed)
{
    Matrix A = unitRandom(n, n, seed);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j)
            if (j + l < i || i + u < j)
                A(i, j) = 0.0;
            else if (i == j)
                A(i, j) = 4.0 + static_cast<double>(l + u);
    return A;
}

TEST(MatrixBand, PackUnpackTransposeAndSolve)
{
    const DvSize n = 9;
    // Packing with bw = l sub-diagonals, unpacking with bw = u super-diagonals.
    for (const auto& lu : {std::pair<DvSize, DvSize>{2, 1}, {1, 3}, {2, 2}, {0, 2}}) {
        const DvSize l = lu.first, u = lu.second, w = l + 1 + u;
        SCOPED_TRACE(::testing::Message() << "l " << l << " u " << u);
        const Matrix A = band(n, l, u, 110 + l * 5 + u);
        Matrix P(n, w), D(n, n);
        P.setPackedBanded(A, l);
        D.setUnpackedBanded(P, u);
        EXPECT_EQ(elements(D), elements(A));
        // The packed transpose has u sub-diagonals.
        Matrix PT(n, w), DT(n, n);
        PT.setTransposePackedBanded(P, l);
        DT.setUnpackedBanded(PT, l);
        EXPECT_EQ(elements(DT), elements(transposed(A)));
        // Banded elimination without pivoting.
        Matrix B = unitRandom(n, 2, 120), Bc(B), X(n, 2), Pc(P);
        X.setSolvePackedBanded(Bc, Pc, u);
        EXPECT_LE(maxDiff(X, lapack::solve(A, B)), 1e-14);
    }
    // Symmetric band: Cholesky against LAPACK's dense factor, the solve.
    const DvSize bw = 2;
    Matrix S = band(n, bw, bw, 130), A(n, n);
    A.setSymmetricTriL(S);
    Matrix P(n, 2 * bw + 1), L(n, 2 * bw + 1), Ld(n, n);
    P.setPackedBanded(A, bw);
    L = P;
    L.setCholeskyPackedBanded(bw);
    Ld.setUnpackedBanded(L, bw);
    EXPECT_LE(maxDiff(Ld, lapack::cholesky(A)), 1e-15);
    Matrix B = unitRandom(n, 3, 131), X(n, 3), Pc(P);
    X.setSolveCholeskyPackedBanded(B, Pc, bw);
    EXPECT_LE(maxDiff(X, lapack::solve(A, B)), 1e-14);
    // In-place transpose of the square band.
    Matrix PT(P);
    PT.setTransposePackedBandedSelf(bw);
    Matrix DT(n, n);
    DT.setUnpackedBanded(PT, bw);
    EXPECT_EQ(elements(DT), elements(transposed(A)));
    // A band wider than the matrix: nothing written.
    Matrix wide(2, 5, std::vector<double>(10, 1.0).data()), wt(2, 5, std::vector<double>(10, 7.0).data());
    wt.setTransposePackedBanded(wide, 2);
    EXPECT_EQ(elements(wt), std::vector<double>(10, 7.0));
    // bw = 0: each row divided by its diagonal.
    Matrix U(3, 1, std::vector<double>{2, 4, 8}.data()), R(3, 1, std::vector<double>{1, 1, 1}.data()), Y(3, 1);
    Y.setSolveTriUPackedBanded(R, U, 0);
    EXPECT_EQ(elements(Y), (std::vector<double>{0.5, 0.25, 0.125}));
    // Not positive definite: the same error as the dense form.
    Matrix bad(2, 3, std::vector<double>{0, 1, 2, 2, 1, 0}.data());
    EXPECT_EQ(errorOf([&] { bad.setCholeskyPackedBanded(1); }),
              "void davrel::Matrix::setCholeskyPackedBanded(DvSize) matrix not symmetric positive-definite");
    Matrix bad2(2, 3, std::vector<double>{0, 1, 2, 2, 1, 0}.data()), B2(2, 1, std::vector<double>{1, 1}.data()),
        X2(2, 1);
    EXPECT_NE(errorOf([&] { X2.setSolveCholeskyPackedBanded(B2, bad2, 1); }), "");
}

} // namespace
