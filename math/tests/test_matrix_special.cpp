// Special matrix constructions: the rotation over a time step and its
// integrals (reference values from scipy's expm and quadrature), covariance
// differences, the inverse with an identity block (against LAPACK), frames,
// validity, permutation, minimum and symmetric parts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "davrel_matrix.h"
#include "dvexception.h"
#include "test_matrix_util.h"

namespace {

using davrel::Matrix;
using davrel::Vector;
using matrix_test::elements;
using matrix_test::sameValue;
using matrix_test::values;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

Vector vec3(double x, double y, double z)
{
    const double v[] = {x, y, z};
    return Vector(3, v);
}

TEST(MatrixSpecial, ExpMatrixAndItsIntegrals)
{
    // a = (1, 2, 2) / 3, w = 0.7, dt = 0.3: scipy expm(-w dt K) and the
    // integrals by quad_vec.
    const std::vector<double> E = {0.9804719241992429,  0.1438552855142556,    -0.13409124761387708,
                                   -0.13409124761387708, 0.9877949526245268,   0.07925067118241173,
                                   0.14385528551425564,  -0.059722595381654635, 0.9877949526245268};
    // I1 integrates the transposed rotation over the step. Entry (0, 1) is about -0.0204 because
    // it follows E's negative (1, 0), not its positive (0, 1).
    const std::vector<double> I1 = {0.29804431726488834,  -0.020434017674176134, 0.02141185904173196,
                                    0.021411859041731957, 0.2987776982905552,    -0.009483627811421196,
                                    -0.020434017674176134, 0.011439310546532851, 0.2987776982905552};
    // I2 is the transpose of I1, so swapping the two output matrices would show up off the
    // diagonal, while the diagonals agree.
    const std::vector<double> I2 = {0.29804431726488834,  0.02141185904173196,  -0.020434017674176134,
                                    -0.020434017674176134, 0.2987776982905552,  0.011439310546532851,
                                    0.02141185904173196,  -0.009483627811421196, 0.2987776982905552};
    // I3 is the rotation integrated twice. Its diagonal stays just under dt * dt / 2 = 0.045, and
    // its off-diagonal signs follow E.
    const std::vector<double> I3 = {0.04485321591991248,   0.0021320703790700824, -0.002058678339026322,
                                    -0.002058678339026323, 0.044908259949945295,  0.001121079219567861,
                                    0.0021320703790700824, -0.000974295139480342, 0.044908259949945295};
    Matrix R(3, 3), J1(3, 3), J2(3, 3), J3(3, 3);
    R.setExpMatrixInt(0.7, vec3(1.0 / 3, 2.0 / 3, 2.0 / 3), 0.3, &J1, &J2, &J3);
    const std::pair<const Matrix*, const std::vector<double>*> pairs[] = {{&R, &E}, {&J1, &I1}, {&J2, &I2}, {&J3, &I3}};
    for (const auto& p : pairs) {
        const std::vector<double> got = elements(*p.first);
        for (size_t i = 0; i < 9; ++i)
            EXPECT_NEAR(got[i], (*p.second)[i], 1e-15);
    }
    // exp(-theta K) about z by pi / 2 turns x into -y; no integrals asked.
    R.setExpMatrixInt(M_PI / 2, vec3(0, 0, 1), 1.0, nullptr, nullptr, nullptr);
    // The first column (0, -1, 0) is the image of x. A tolerance is needed because the cosine of
    // the double nearest pi / 2 is not exactly 0.
    const std::vector<double> quarter = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(R.data[i], quarter[i], 1e-15);
    // w = 0: the identity, and the integrals take their limits (dt I for I1).
    R.setExpMatrixInt(0.0, vec3(1, 0, 0), 0.5, &J1, nullptr, nullptr);
    // Compared exactly: with a zero angle the result may not carry any rounding, nor a NaN from a
    // division by w.
    EXPECT_EQ(elements(R), (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(elements(J1), (std::vector<double>{0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5}));
}

TEST(MatrixSpecial, SqrtCovarianceDiff)
{
    // P = 0.5, Q = 0.25: absolute difference; P = 10, Q = 5: relative.
    struct Case {
        std::vector<double> a, b;
        double want;
    };
    // The difference is divided by the largest of 1, |P| and |Q|: 0.25 / 1 = 0.25 in the first
    // case and 5 / 10 = 0.5 in the second.
    const Case cases[] = {{{0.5, 0.5}, {0.5, 0.0}, 0.25}, {{1, 3}, {1, 2}, 0.5}};
    for (const Case& c : cases) {
        Matrix A(1, 2, c.a.data()), B(1, 2, c.b.data()), D(1, 1);
        D.setSqrtCovarianceDiff(A, B);
        EXPECT_EQ(D(0, 0), c.want);
    }
    // Large enough for the block kernel.
    const DvSize n = 260;
    // Reducing modulo 1 keeps the entries below 1 in size, so a sum of 260 products stays below
    // 260 and the absolute tolerance further down remains meaningful.
    std::vector<double> va = values(5, n * n, false), vb = values(6, n * n, false);
    for (double& x : va)
        x = std::fmod(x, 1.0);
    for (double& x : vb)
        x = std::fmod(x, 1.0);
    Matrix A(n, n, va.data()), B(n, n, vb.data()), D(n, n);
    D.setSqrtCovarianceDiff(A, B);
    // Recomputing all elements would take n cubed steps, so a grid is sampled: 8 rows (0 to 259)
    // by 7 columns (0 to 246). The strides differ, which reaches both triangles and the diagonal.
    for (DvSize i = 0; i < n; i += 37)
        for (DvSize j = 0; j < n; j += 41) {
            double p = 0, q = 0;
            for (DvSize k = 0; k < n; ++k) {
                p += A(i, k) * A(j, k);
                q += B(i, k) * B(j, k);
            }
            const double want = std::fabs(p - q) / std::max(1.0, std::max(std::fabs(p), std::fabs(q)));
            EXPECT_NEAR(D(i, j), want, 1e-12);
        }
}

TEST(MatrixSpecial, InverseWithLowerRightIdentity)
{
    const DvSize n = 5;
    // k is the size of the identity block in the lower right corner. 0 means there is none.
    for (DvSize k : {DvSize(0), DvSize(1), DvSize(2)}) {
        SCOPED_TRACE(k);
        std::vector<double> v = values(20 + k, n * n, false);
        for (double& x : v)
            x = std::fmod(x, 1.0);
        Matrix S(n, n, v.data()), M(n, n);
        M.setSymmetric(S);
        // For k = 0 this makes M diagonally dominant: four off-diagonal values below 1 in size
        // stand against 4. The block written next replaces the 4 by 1 in the last k rows.
        for (DvSize i = 0; i < n; ++i)
            M(i, i) = 4.0;
        for (DvSize i = n - k; i < n; ++i)
            for (DvSize j = n - k; j < n; ++j)
                M(i, j) = i == j ? 1.0 : 0.0;
        Matrix X(n, n), Y(M), P(n, n);
        X.setInverseOfWithLRIdentity(M, k);
        Y.setInverseOfWithLRIdentity(Y, k);  // M may be this
        // Exact equality: working in place may not even change the rounding, so no input may be
        // read after it has been overwritten.
        EXPECT_EQ(elements(X), elements(Y));
        P.setMatMulMat(X, M);
        Matrix I(n, n);
        I.setIdentity(1.0);
        EXPECT_TRUE(P.isEqual(I, 1e-14));
        // Without an identity block the result must match the plain inverse bit for bit, apart
        // from the sign of zeros.
        if (k == 0) {
            Matrix C(M);
            C.setInverseSelfChecked();
            EXPECT_EQ(elements(X), elements(C));
        }
    }
    // A non-symmetric M: the lower-left block is the transpose of the
    // upper-right one, whatever M's lower-left block held.
    Matrix M(3, 3, std::vector<double>{4, 1, 2, 1, 3, 5, 7, -1, 1}.data()), X(3, 3);
    // The true inverse of this M has -1/22 at (0, 2) but -1 at (2, 0), so the mirrored values
    // checked here show that the routine is meant for symmetric input.
    X.setInverseOfWithLRIdentity(M, 1);
    EXPECT_EQ(X(2, 0), X(0, 2));
    EXPECT_EQ(X(2, 1), X(1, 2));
    // A singular Schur complement passes the error on.
    Matrix Z(3, 3, std::vector<double>{1, 1, 0, 1, 1, 0, 0, 0, 1}.data()), W(3, 3);
    // The upper-right block is zero, so the Schur complement is the leading block of four ones,
    // whose determinant is 0.
    try {
        W.setInverseOfWithLRIdentity(Z, 1);
        ADD_FAILURE() << "no exception";
    } catch (const DvException& e) {
        // The text names setInverseSelfChecked, so the error must arrive unchanged from the inner
        // inversion.
        EXPECT_STREQ(e.what(), "void davrel::Matrix::setInverseSelfChecked() matrix is singular");
    }
}

TEST(MatrixSpecial, OrthonormalFrames)
{
    using Builder = std::function<void(Matrix&, const Vector&, const Vector&)>;
    // The first argument's axis, the axis the second one leans to.
    struct Case {
        const char* name;
        Builder build;
        int first, second;
    };
    const Case cases[] = {
        {"YZ", [](Matrix& m, const Vector& u, const Vector& v) { m.setOrthonormalYZ(u, v); }, 1, 2},
        {"ZY", [](Matrix& m, const Vector& u, const Vector& v) { m.setOrthonormalZY(u, v); }, 2, 1},
        {"XZ", [](Matrix& m, const Vector& u, const Vector& v) { m.setOrthonormalXZ(u, v); }, 0, 2},
        {"ZX", [](Matrix& m, const Vector& u, const Vector& v) { m.setOrthonormalZX(u, v); }, 2, 0},
    };
    // Neither vector has unit length and their dot product is 0.3 - 0.8 + 1.0 = 0.5, so the
    // builders have to normalize and orthogonalize.
    const Vector u = vec3(0.3, -2.0, 0.5), v = vec3(1.0, 0.4, 2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix F(3, 3);
        c.build(F, u, v);
        Matrix P(3, 3), I(3, 3);
        P.setTransMatMulMat(F, F);
        I.setIdentity(1.0);
        EXPECT_TRUE(P.isEqual(I, 1e-15));
        // Orthonormal columns alone would also admit a reflection. A determinant of +1 requires a
        // right-handed frame.
        const double det = F(0, 0) * (F(1, 1) * F(2, 2) - F(1, 2) * F(2, 1)) -
                           F(0, 1) * (F(1, 0) * F(2, 2) - F(1, 2) * F(2, 0)) +
                           F(0, 2) * (F(1, 0) * F(2, 1) - F(1, 1) * F(2, 0));
        EXPECT_NEAR(det, 1.0, 1e-15);
        const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        // The axis numbers 0, 1 and 2 add up to 3, so this gives the remaining one, for example 3
        // - 1 - 2 = 0 for YZ.
        const int third = 3 - c.first - c.second;
        double along = 0, across = 0;
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(F(r, c.first), u[r] / len, 1e-15);
            along += v[r] * F(r, c.second);
            across += v[r] * F(r, third);
        }
        // v must lie in the plane of the first two axes, on the positive side of the second. That
        // fixes the sign of both remaining columns.
        EXPECT_GT(along, 0.0);
        EXPECT_NEAR(across, 0.0, 1e-15);
    }
}

TEST(MatrixSpecial, ValidityPermutationMinimumSymmetry)
{
    Matrix M(3, 4, std::vector<double>{1, 0, 0, 0, 0, 0, kNaN, kInf, 0, 0, 0, 0}.data());
    // A bound of 0 switches the magnitude check off: the 1 at (0, 0) passes, and the NaN at (1, 2)
    // is reported ahead of the infinity at (1, 3).
    const Matrix::Validity r = M.isValid2(0.0);
    EXPECT_EQ(r.col, 2u);
    EXPECT_EQ(r.row, 1u);
    EXPECT_FALSE(r.valid);
    Matrix ones(2, 2, std::vector<double>{1, -1, 0.5, 1}.data());
    EXPECT_TRUE(ones.isValid(1.0));
    const Matrix::Validity ok = ones.isValid2(0.0);
    EXPECT_TRUE(ok.valid);
    // All bits set in both indices means that no offending element was found.
    EXPECT_EQ(ok.col, ~DvSize(0));
    EXPECT_EQ(ok.row, ~DvSize(0));
    ones(1, 0) = -1.5;
    EXPECT_FALSE(ones.isValid(1.0));
    EXPECT_EQ(ones.isValid2(1.0).col, 0u);
    EXPECT_TRUE(Matrix().isValid(0.0));

    Matrix A(3, 3, std::vector<double>{0, 1, 2, 10, 11, 12, 20, 21, 22}.data()), P(2, 2);
    // Indices are truncated, not rounded: 2.9 gives 2 and 0.2 gives 0, so P(0, 1) = A(2, 0) = 20.
    // Rounding 2.9 would give 3, outside A. The third entry is not needed for a 2 x 2 result.
    P.setPermutation(A, vec3(2.9, 0.2, 0));
    EXPECT_EQ(elements(P), (std::vector<double>{22, 20, 2, 0}));

    Matrix a(1, 3, std::vector<double>{-0.0, kNaN, 3}.data()), b(1, 3, std::vector<double>{0.0, 1, kNaN}.data()),
        m(1, 3);
    // The element of a stays unless b's is smaller, so ties and comparisons with NaN keep a: -0.0,
    // NaN and 3. Swapping the arguments would change all three results.
    m.setMin(a, b);
    EXPECT_TRUE(std::signbit(m(0, 0)));
    EXPECT_TRUE(std::isnan(m(0, 1)));
    EXPECT_EQ(m(0, 2), 3.0);

    Matrix S(3, 3, std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}.data());
    Matrix T(3, 3, std::vector<double>(9, -1.0).data());
    T.setSymmetric(S);  // a distinct M gives its own diagonal
    EXPECT_EQ(elements(T), (std::vector<double>{1, 3, 5, 3, 5, 7, 5, 7, 9}));
    // In place, both elements of a mirrored pair must be read before either is written: (2 + 4) /
    // 2 = 3 goes to (0, 1) and (1, 0).
    S.setSymmetric(S);
    EXPECT_EQ(elements(S), elements(T));
    Matrix one(1, 1, std::vector<double>{4}.data());
    one.setSymmetric(one);
    EXPECT_EQ(one(0, 0), 4.0);
    Matrix L(3, 3, std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}.data()), U(3, 3);
    // The lower triangle is mirrored without averaging, so the 2, 3 and 6 above the diagonal of L
    // leave no trace.
    U.setSymmetricTriL(L);
    EXPECT_EQ(elements(U), (std::vector<double>{1, 4, 7, 4, 5, 8, 7, 8, 9}));
}

} // namespace
