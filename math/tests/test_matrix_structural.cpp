// Fixed structural constructions (axis rotations, cross-product matrices,
// quaternion matrices, the normalisation Jacobian) and the Kronecker kernels.
// Reference values were computed once with Python 3 floats (the same IEEE
// double operations in the stated order) and are committed here.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "test_matrix_util.h"

using namespace matrix_test;

namespace {

Matrix dense(DvSize r, DvSize c, const std::vector<double>& v) { return Matrix(r, c, v.data()); }

// A 5 x 6 target view (inside a NaN-padded parent) whose elements all start
// at 100, so that writes outside the named block show.
struct Target {
    Operand op;
    Target() : op(5, 6, true, std::vector<double>(30, 100.0)) {}
    Matrix& m() { return op.m(); }
    // The top-left n x k block equals expect, the rest is still 100.
    void check(DvSize n, DvSize k, const std::vector<double>& expect)
    {
        for (DvSize i = 0; i < 5; ++i)
            for (DvSize j = 0; j < 6; ++j) {
                const double want = (i < n && j < k) ? expect[i * k + j] : 100.0;
                EXPECT_TRUE(sameValue(op.m()(i, j), want)) << "(" << i << ", " << j << "): " << op.m()(i, j)
                                                             << " != " << want;
            }
        EXPECT_TRUE(op.paddingIntact());
    }
};

struct StructCase {
    const char* name;
    void (*run)(Matrix&);
    DvSize n, k;
    std::vector<double> expect;
};

TEST(MatrixStructural, BlocksAgainstCommittedValues)
{
    const double c03 = 0.955336489125606, s03 = 0.29552020666133955;
    const double cHalfPi = 6.123233995736766e-17;
    const std::vector<StructCase> cases = {
        {"rotateX 0.3", [](Matrix& m) { m.setRotateX(0.3); }, 3, 3, {1, 0, 0, 0, c03, -s03, 0, s03, c03}},
        {"rotateY 0.3", [](Matrix& m) { m.setRotateY(0.3); }, 3, 3, {c03, 0, s03, 0, 1, 0, -s03, 0, c03}},
        {"rotateZ 0.3", [](Matrix& m) { m.setRotateZ(0.3); }, 3, 3, {c03, -s03, 0, s03, c03, 0, 0, 0, 1}},
        {"rotateZ pi/2", [](Matrix& m) { m.setRotateZ(M_PI / 2); }, 3, 3, {cHalfPi, -1, 0, 1, cHalfPi, 0, 0, 0, 1}},
        {"rotateX -1.25", [](Matrix& m) { m.setRotateX(-1.25); }, 3, 3,
         {1, 0, 0, 0, 0.3153223623952687, 0.9489846193555862, 0, -0.9489846193555862, 0.3153223623952687}},
        {"mcross", [](Matrix& m) {
             double v[3] = {1.5, -2, 3};
             VecRef r(v, 3);
             m.setMcrossVec(r);
         },
         3, 3, {0, -3, -2, 3, 0, -1.5, 2, 1.5, 0}},
        {"mcrossNeg", [](Matrix& m) {
             double v[3] = {1.5, -2, 3};
             VecRef r(v, 3);
             m.setMcrossNegVec(r);
         },
         3, 3, {0, 3, 2, -3, 0, 1.5, -2, -1.5, 0}},
        {"quat identity", [](Matrix& m) { m.setQuat(DvQuaternion{1, 0, 0, 0}); }, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"quat 2 not normalised", [](Matrix& m) { m.setQuat(DvQuaternion{2, 0, 0, 0}); }, 3, 3,
         {4, 0, 0, 0, 4, 0, 0, 0, 4}},
        {"quat general", [](Matrix& m) { m.setQuat(DvQuaternion{0.9, 0.1, -0.3, 0.2}); }, 3, 3,
         {0.6900000000000001, -0.42000000000000004, -0.5, 0.30000000000000004, 0.85, -0.30000000000000004,
          0.5800000000000001, 0.060000000000000026, 0.7500000000000001}},
        {"leftQuat", [](Matrix& m) { m.setLeftQuat(DvQuaternion{1, 2, 3, 4}); }, 4, 4,
         {1, -2, -3, -4, 2, 1, -4, 3, 3, 4, 1, -2, 4, -3, 2, 1}},
        {"rightQuat", [](Matrix& m) { m.setRightQuat(DvQuaternion{1, 2, 3, 4}); }, 4, 4,
         {1, -2, -3, -4, 2, 1, 4, -3, 3, -4, 1, 2, 4, 3, -2, 1}},
    };
    for (const StructCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Target t;
        tc.run(t.m());
        t.check(tc.n, tc.k, tc.expect);
    }
}

struct Q {
    double w, x, y, z;
};

Q mul(Q a, Q b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

void apply4(const Matrix& m, const double* v, double* out)
{
    for (DvSize i = 0; i < 4; ++i) {
        double s = 0;
        for (DvSize j = 0; j < 4; ++j)
            s += m(i, j) * v[j];
        out[i] = s;
    }
}

TEST(MatrixStructural, QuaternionMatricesMultiplyQuaternions)
{
    const Q qs[] = {{1, 2, 3, 4}, {-2, 0.5, 1, -3}, {0, 1, 0, 0}};
    const Q ps[] = {{5, -6, 7, 8}, {1, 0, 0, 0}, {0.25, -1, 2, 0.5}};
    for (const Q& q : qs)
        for (const Q& p : ps) {
            Matrix L(4, 4), R(4, 4);
            L.setLeftQuat(DvQuaternion{q.w, q.x, q.y, q.z});
            R.setRightQuat(DvQuaternion{p.w, p.x, p.y, p.z});
            const double pv[4] = {p.w, p.x, p.y, p.z};
            const double qv[4] = {q.w, q.x, q.y, q.z};
            double lp[4], rq[4];
            apply4(L, pv, lp);
            apply4(R, qv, rq);
            const Q e = mul(q, p); // small dyadic values: exact
            const double ev[4] = {e.w, e.x, e.y, e.z};
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(lp[k], ev[k]);
                EXPECT_EQ(rq[k], ev[k]);
            }
        }
}

TEST(MatrixStructural, QuatRotatesLikeTheSandwichProduct)
{
    const double n = std::sqrt(0.81 + 0.01 + 0.09 + 0.04);
    const Q q = {0.9 / n, 0.1 / n, -0.3 / n, 0.2 / n};
    Matrix m(3, 3);
    m.setQuat(DvQuaternion{q.w, q.x, q.y, q.z});
    const double v[3] = {0.7, -1.1, 2.3};
    const Q r = mul(mul(q, Q{0, v[0], v[1], v[2]}), Q{q.w, -q.x, -q.y, -q.z});
    const double ev[3] = {r.x, r.y, r.z};
    for (DvSize i = 0; i < 3; ++i) {
        double s = 0;
        for (DvSize j = 0; j < 3; ++j)
            s += m(i, j) * v[j];
        EXPECT_NEAR(s, ev[i], 1e-15);
    }

    // The inverse quaternion's matrix is the transpose of a unit quaternion's.
    Matrix inv(3, 3);
    inv.setInvQuat(DvQuaternion{q.w, q.x, q.y, q.z});
    for (DvSize i = 0; i < 3; ++i)
        for (DvSize j = 0; j < 3; ++j)
            EXPECT_NEAR(inv(i, j), m(j, i), 1e-15);

    // For any quaternion it is exactly setQuat of the types library's inverse.
    const DvQuaternion g = {0.9, 0.1, -0.3, 0.2};
    DvQuaternion gi;
    DvQuaternion_inverse(&g, &gi);
    Matrix a(3, 3), b(3, 3);
    a.setInvQuat(g);
    b.setQuat(gi);
    EXPECT_EQ(elements(a), elements(b));
}

TEST(MatrixStructural, QuatNormalizeJacobian)
{
    Target t;
    // Into a 5 x 6 target: only the 4 x 4 block is written.
    t.m().setQuatNormalizeJacobian(DvQuaternion{1, 2, 3, 4});
    Matrix j(4, 4, t.m(), 0, 0);
    const std::vector<double> expect = {
        0.17648837964055353,   -0.012171612389003689, -0.018257418583505533, -0.024343224778007377,
        -0.012171612389003689, 0.15823096105704798,   -0.036514837167011066, -0.048686449556014755,
        -0.018257418583505533, -0.036514837167011066, 0.12780193008453877,   -0.07302967433402213,
        -0.024343224778007377, -0.048686449556014755, -0.07302967433402213,  0.08520128672302585};
    t.check(4, 4, expect);

    // Independent check in long double: I / n - q q^T / n^3.
    const long double q[4] = {1, 2, 3, 4};
    const long double n = std::sqrt(30.0L);
    for (DvSize r = 0; r < 4; ++r)
        for (DvSize c = 0; c < 4; ++c) {
            const long double e = (r == c ? 1.0L / n : 0.0L) - q[r] * q[c] / (n * n * n);
            EXPECT_NEAR(static_cast<double>(j(r, c)), static_cast<double>(e), 2e-16);
        }

    Matrix z(4, 4);
    z.setQuatNormalizeJacobian(DvQuaternion{0, 0, 0, 0});
    EXPECT_TRUE(std::isnan(z(0, 1)));
    EXPECT_TRUE(std::isnan(z(0, 0)) || std::isinf(z(0, 0)));
}

// --- Kronecker -------------------------------------------------------------------------------

TEST(MatrixKronecker, MatMulMatAndTransposedForm)
{
    Matrix a = dense(2, 2, {1, 2, 3, 4});
    Matrix b = dense(1, 2, {10, -1});
    Operand t(2, 4, true, std::vector<double>(8, 7.0));
    t.m().setKronMatMulMat(a, b);
    EXPECT_EQ(elements(t.m()), (std::vector<double>{10, -1, 20, -2, 30, -3, 40, -4}));
    t.m().setKronTransMatMulMat(a, b);
    EXPECT_EQ(elements(t.m()), (std::vector<double>{10, -1, 30, -3, 20, -2, 40, -4}));
    EXPECT_TRUE(t.paddingIntact());

    // General shapes on views against the definition.
    Operand A(3, 2, true, values(1, 6));
    Operand B(2, 3, true, values(2, 6));
    Operand K(6, 6, true, std::vector<double>(36, 0.0));
    K.m().setKronMatMulMat(A.m(), B.m());
    for (DvSize i = 0; i < 6; ++i)
        for (DvSize j = 0; j < 6; ++j)
            EXPECT_TRUE(sameValue(K.m()(i, j), A.m()(i / 2, j / 3) * B.m()(i % 2, j % 3)));
    Operand At(2, 3, true, values(3, 6)); // A^T (x) B is 3*2 x 2*3 = 6 x 6
    K.m().setKronTransMatMulMat(At.m(), B.m());
    for (DvSize i = 0; i < 6; ++i)
        for (DvSize j = 0; j < 6; ++j)
            EXPECT_TRUE(sameValue(K.m()(i, j), At.m()(j / 3, i / 2) * B.m()(i % 2, j % 3)));
    EXPECT_TRUE(K.paddingIntact());
}

// The defined order of the block sum, written out.
double kronSum(const std::vector<double>& v, const Matrix& M, DvSize b, DvSize i, DvSize j)
{
    const DvSize m = v.size();
    auto Mk = [&](DvSize k) { return M(k * b + i, j); };
    if (m == 1)
        return v[0] * Mk(0);
    double t = v[0] * Mk(0) + v[1] * Mk(1);
    DvSize k = 2;
    for (; k + 1 < m; k += 2)
        t = (v[k] * Mk(k) + t) + v[k + 1] * Mk(k + 1);
    if (k < m)
        t = v[m - 1] * Mk(m - 1) + t;
    return t;
}

TEST(MatrixKronecker, HorVecMulIdMulMat)
{
    // Three blocks of two rows: the worked example.
    double v3[3] = {1, 2, 3};
    VecRef vec3(v3, 3);
    Matrix M = dense(6, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    Operand t(2, 2, true, std::vector<double>(4, -1.0));
    t.m().setKronHorVecMulIdMulMat(vec3, M);
    EXPECT_EQ(elements(t.m()), (std::vector<double>{1 + 10 + 27, 2 + 12 + 30, 3 + 14 + 33, 4 + 16 + 36}));
    EXPECT_TRUE(t.paddingIntact());

    // The association order shows with cancelling magnitudes:
    // m = 3: (v0 M0 + v1 M1) then v2 M2 + that.
    double w3[3] = {1, 1, 1};
    VecRef wv3(w3, 3);
    Matrix C = dense(3, 1, {1, 1e16, -1e16});
    Matrix c1(1, 1);
    c1.setKronHorVecMulIdMulMat(wv3, C);
    EXPECT_EQ(c1(0, 0), 0.0); // (1 + 1e16) rounds to 1e16 before -1e16 is added
    // m = 4: (v2 M2 + t) + v3 M3, with t = v0 M0 + v1 M1.
    double w4[4] = {1, 1, 1, 1};
    VecRef wv4(w4, 4);
    Matrix C4 = dense(4, 1, {1e16, -1e16, 1, 1e16});
    Matrix c4(1, 1);
    c4.setKronHorVecMulIdMulMat(wv4, C4);
    EXPECT_EQ(c4(0, 0), 1e16); // (1 + 0) + 1e16, exactly
    Matrix C4b = dense(4, 1, {1, 1e16, -1e16, 1});
    c4.setKronHorVecMulIdMulMat(wv4, C4b);
    EXPECT_EQ(c4(0, 0), 1.0); // ((1 + 1e16) + -1e16) + 1; pairs summed apart would give 0

    // Every m from 1 to 7 on views with mixed values, against the written-out
    // order, bit for bit.
    for (DvSize m = 1; m <= 7; ++m) {
        SCOPED_TRACE(m);
        const DvSize b = 3, cols = 5;
        std::vector<double> vv = values(40 + m, m);
        VecRef vr(vv.data(), m);
        Operand Mop(m * b + (m % 2), cols, true, values(50 + m, (m * b + (m % 2)) * cols)); // extra row ignored
        Operand out(b, cols, true, std::vector<double>(b * cols, 0.0));
        out.m().setKronHorVecMulIdMulMat(vr, Mop.m());
        for (DvSize i = 0; i < b; ++i)
            for (DvSize j = 0; j < cols; ++j)
                EXPECT_TRUE(sameValue(out.m()(i, j), kronSum(vv, Mop.m(), b, i, j))) << i << "," << j;
        EXPECT_TRUE(out.paddingIntact());
    }

    // An empty vector is an empty sum: zeros, and no read of a first block.
    VecRef none(nullptr, 0);
    Operand zeroed(2, 2, true, {5, 5, 5, 5});
    Matrix noRows;
    noRows.changeSize(0, 2);
    zeroed.m().setKronHorVecMulIdMulMat(none, noRows);
    EXPECT_EQ(elements(zeroed.m()), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_TRUE(zeroed.paddingIntact());
}

TEST(MatrixKronecker, MatMulIdMulMat)
{
    // (A (x) I_2) M with A 2 x 3 and M 6 x 2: b = 2, result 4 x 2.
    Matrix A = dense(2, 3, {1, 2, 3, -1, 0, 2});
    Matrix M = dense(6, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    Operand t(4, 2, true, std::vector<double>(8, 0.0));
    t.m().setKronMatMulIdMulMat(A, M);
    // Explicit product with the 4 x 6 matrix A (x) I_2.
    std::vector<double> expect;
    for (DvSize i = 0; i < 4; ++i)
        for (DvSize j = 0; j < 2; ++j) {
            double s = 0;
            for (DvSize k = 0; k < 6; ++k) {
                const double kron = (i % 2 == k % 2) ? A(i / 2, k / 2) : 0.0;
                s += kron * M(k, j);
            }
            expect.push_back(s);
        }
    EXPECT_EQ(elements(t.m()), expect);
    EXPECT_TRUE(t.paddingIntact());

    // A without columns: nothing is written and nothing is divided by zero.
    Matrix noCols;
    noCols.changeSize(2, 0);
    Operand u(4, 2, true, std::vector<double>(8, 3.0));
    u.m().setKronMatMulIdMulMat(noCols, M);
    EXPECT_EQ(elements(u.m()), std::vector<double>(8, 3.0));
    EXPECT_TRUE(u.paddingIntact());
}

} // namespace
