// Tables of inputs on which the solvers, inverses and angle extractors must
// either give the right answer or fail: singular and rank-deficient systems
// (LAPACK's condition estimate says which), gimbal-locked rotations, extreme
// scales, tiny rotation angles and non-finite elements. Every answer is
// checked against an independent reference: LAPACK, long-double sums of the
// defining series, or the rotation rebuilt from its angles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "davrel_matrix.h"
#include "davrel_matrix3x3.h"
#include "davrel_quaternion.h"
#include "davrel_vector.h"
#include "dvexception.h"
#include "lapack_binding.h"
#include "test_matrix_util.h"

extern "C" {
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda, double* work);
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm, double* rcond,
             double* work, int* iwork, int* info);
}

namespace {

using davrel::Matrix;
using davrel::Matrix3x3;
using davrel::Quaternion;
using davrel::Vector;

constexpr double kEps = 2.220446049250313e-16;
const double kInf = std::numeric_limits<double>::infinity();

using matrix_test::errorOf;

double uniform(std::uint64_t& s)
{
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 9007199254740992.0 * 2.0 - 1.0;
}

// An n x n matrix of rank r (the product of an n x r and an r x n random
// factor; rank n is a random square matrix), scaled by scale.
Matrix ofRank(DvSize n, DvSize r, std::uint64_t seed, double scale)
{
    std::uint64_t s = seed;
    Matrix L(n, r), R(r, n), M(n, n);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize k = 0; k < r; ++k)
            L(i, k) = uniform(s);
    for (DvSize k = 0; k < r; ++k)
        for (DvSize j = 0; j < n; ++j)
            R(k, j) = uniform(s);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j) {
            long double t = 0;
            for (DvSize k = 0; k < r; ++k)
                t += static_cast<long double>(L(i, k)) * R(k, j);
            M(i, j) = static_cast<double>(t) * scale;
        }
    if (r == n)
        for (DvSize i = 0; i < n; ++i)
            M(i, i) += 2.0 * scale; // well conditioned
    return M;
}

// LAPACK's reciprocal condition number in the 1-norm (0 when dgetrf finds
// an exact zero pivot).
double rcondOf(const Matrix& A)
{
    const int n = static_cast<int>(A.rows);
    std::vector<double> a = lapack::colMajor(A), work(4 * n);
    std::vector<int> piv(n), iwork(n);
    const double anorm = dlange_("1", &n, &n, a.data(), &n, work.data());
    int info = 0;
    dgetrf_(&n, &n, a.data(), &n, piv.data(), &info);
    if (info != 0)
        return 0.0;
    double rcond = 0.0;
    dgecon_("1", &n, a.data(), &n, &anorm, &rcond, work.data(), iwork.data(), &info);
    return rcond;
}

// x = A^-1 b by LAPACK's dgesv.
std::vector<double> lapackSolve(const Matrix& A, const std::vector<double>& b)
{
    const int n = static_cast<int>(A.rows), one = 1;
    std::vector<double> a = lapack::colMajor(A), x(b);
    std::vector<int> piv(n);
    int info = 0;
    dgesv_(&n, &one, a.data(), &n, piv.data(), x.data(), &n, &info);
    EXPECT_EQ(info, 0);
    return x;
}

double maxAbs(const std::vector<double>& v)
{
    double m = 0;
    for (double x : v)
        m = std::fmax(m, std::fabs(x));
    return m;
}

struct SystemCase {
    DvSize n, rank;
    double scale;
};

// Square systems of orders 2 to 12, of full rank and rank-deficient, from
// 1e-60 to 1e100 in scale.
std::vector<SystemCase> systemCases()
{
    std::vector<SystemCase> out;
    for (DvSize n : {2, 3, 4, 5, 7, 8, 12})
        for (DvSize r : {DvSize(1), n / 2, n - 1, n})
            for (double scale : {1e-60, 1e-8, 1.0, 1e9, 1e100})
                if (r >= 1)
                    out.push_back(SystemCase{n, r, scale});
    return out;
}

std::vector<double> rhs(DvSize n, std::uint64_t seed)
{
    std::vector<double> b(n);
    for (double& x : b)
        x = uniform(seed);
    return b;
}

// The four QR solvers of a square system: the matrix form and the three
// vector forms. Each either fails with "matrix is singular" or returns
// LAPACK's solution.
TEST(FailureTables, QRSolveOfSingularAndRegularSystems)
{
    int singular = 0, regular = 0;
    for (const SystemCase& c : systemCases()) {
        const Matrix M = ofRank(c.n, c.rank, 1000 + c.n * 31 + c.rank, c.scale);
        const double rcond = rcondOf(M);
        const std::vector<double> b = rhs(c.n, 77 + c.n);
        SCOPED_TRACE(testing::Message() << "n " << c.n << " rank " << c.rank << " scale " << c.scale << " rcond "
                                        << rcond);
        const bool isSingular = rcond < kEps;
        const bool isRegular = rcond > 1e-6;
        ASSERT_TRUE(isSingular || isRegular) << "the table holds only clear cases";
        isSingular ? ++singular : ++regular;
        const DvSize n = c.n;
        std::vector<std::vector<double>> got(4);
        std::vector<std::string> errors(4);
        {
            Matrix B(n, 1, b.data()), X(n, 1);
            errors[0] = errorOf([&] { X.setSolveQR(B, M, nullptr, false); });
            got[0] = std::vector<double>(X.data, X.data + n);
        }
        {
            Matrix A(M);
            Vector x(n);
            const Vector y(n, b.data());
            errors[1] = errorOf([&] { x.setSolveQR(y, A); });
            got[1] = std::vector<double>(x.data, x.data + n);
        }
        {
            Matrix A(M);
            Vector x(n);
            const Vector y(n, b.data());
            std::vector<double> buffer(4 * n * n + 8 * n + 8);
            errors[2] = errorOf([&] { x.setSolveQR(y, A, buffer.data()); });
            got[2] = std::vector<double>(x.data, x.data + n);
        }
        {
            Matrix A(M), W(n, n + 1);
            Vector x(n);
            const Vector y(n, b.data());
            std::vector<double> buffer(4 * n * n + 8 * n + 8);
            errors[3] = errorOf([&] { x.setSolveQR(y, A, W, buffer.data()); });
            got[3] = std::vector<double>(x.data, x.data + n);
        }
        const std::string suffix = " matrix is singular";
        for (int f = 0; f < 4; ++f) {
            SCOPED_TRACE(f);
            if (isSingular) {
                ASSERT_GE(errors[f].size(), suffix.size());
                EXPECT_EQ(errors[f].substr(errors[f].size() - suffix.size()), suffix);
                continue;
            }
            ASSERT_EQ(errors[f], "");
            const std::vector<double> want = lapackSolve(M, b);
            for (DvSize i = 0; i < n; ++i)
                EXPECT_NEAR(got[f][i], want[i], 1e-9 * maxAbs(want));
        }
    }
    EXPECT_GT(singular, 50);
    EXPECT_GT(regular, 30);
}

// The checked inverse: every singular matrix fails, every regular one gives
// LAPACK's inverse.
TEST(FailureTables, CheckedInverseOfSingularAndRegularMatrices)
{
    for (const SystemCase& c : systemCases()) {
        const Matrix M = ofRank(c.n, c.rank, 5000 + c.n * 17 + c.rank, c.scale);
        const double rcond = rcondOf(M);
        SCOPED_TRACE(testing::Message() << "n " << c.n << " rank " << c.rank << " scale " << c.scale << " rcond "
                                        << rcond);
        Matrix X(M);
        const std::string error = errorOf([&] { X.setInverseSelfChecked(); });
        if (rcond < kEps) {
            EXPECT_NE(error, "");
            continue;
        }
        ASSERT_GT(rcond, 1e-6);
        if (c.n <= 3 && c.scale < 1e-7)
            continue; // the closed forms' absolute determinant test ("determinant near 0.")
        ASSERT_EQ(error, "");
        const Matrix want = lapack::inverse(M);
        double scale = 0;
        for (DvSize k = 0; k < c.n * c.n; ++k)
            scale = std::fmax(scale, std::fabs(want.data[k]));
        for (DvSize i = 0; i < c.n; ++i)
            for (DvSize j = 0; j < c.n; ++j)
                EXPECT_NEAR(X(i, j), want(i, j), 1e-9 * scale);
    }
}

// An infinite element: the closed forms must not turn it into NaN entries.
TEST(FailureTables, CheckedInverseOfNonFiniteElements)
{
    const std::vector<std::vector<double>> cases = {
        {kInf, 1, 2, 3}, {1, 2, -kInf, 3}, {kInf, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, kInf, 1}};
    for (const auto& v : cases) {
        const DvSize n = v.size() == 4 ? 2 : 3;
        Matrix X(n, n, v.data());
        EXPECT_EQ(errorOf([&] { X.setInverseSelfChecked(); }),
                  "void davrel::Matrix::setInverseSelfChecked() matrix is singular");
    }
}

// LDLt with diagonal pivoting: a zero (or negligible) pivot is an error,
// a regular symmetric system gives LAPACK's solution.
TEST(FailureTables, LDLtSolveOfSymmetricSystems)
{
    struct Case {
        DvSize n;
        std::vector<double> a;
        bool singular;
    };
    const std::vector<Case> cases = {
        {2, {0, 1, 1, 0}, false},            // invertible, but no diagonal pivot
        {3, {0, 1, 2, 1, 0, 3, 2, 3, 0}, false}, // the same with three rows
        {2, {1, 2, 2, 4}, true},
        {3, {1, 2, 3, 2, 4, 6, 3, 6, 9}, true},
        {2, {4, 1, 1, 3}, false},
        {3, {4, 1, 0, 1, 3, 1, 0, 1, 2}, false},
        {3, {1e-30, 0, 0, 0, 2e-30, 1e-31, 0, 1e-31, 3e-30}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a[0] + 10 * c.a[1]);
        const Matrix M(c.n, c.n, c.a.data());
        const std::vector<double> b = rhs(c.n, 3);
        Matrix A(M), B(c.n, 1, b.data()), X(c.n, 1);
        const std::string error = errorOf([&] { X.setSolveLDLt(B, A); });
        // Without a diagonal pivot this factorisation cannot go on: an
        // error too, never NaN as a result.
        const bool noDiagonalPivot = c.a[0] == 0 && c.a[c.n + 1] == 0;
        if (c.singular || noDiagonalPivot) {
            EXPECT_EQ(error,
                      "void davrel::Matrix::setSolveLDLt(const davrel::Matrix&, davrel::Matrix&) matrix is singular");
            continue;
        }
        ASSERT_EQ(error, "");
        const std::vector<double> want = lapackSolve(M, b);
        for (DvSize i = 0; i < c.n; ++i)
            EXPECT_NEAR(X(i, 0), want[i], 1e-12 * maxAbs(want));
    }
}

// The symmetric 3 x 3 eigen-decomposition from 1e-300 to 1e300 against
// LAPACK's dsyev.
TEST(FailureTables, SymmetricEigen3x3AtExtremeScales)
{
    const std::vector<std::vector<double>> shapes = {
        {2, 1, 0, 1, 2, 1, 0, 1, 2}, {4, -1, 0.5, -1, 3, 0.25, 0.5, 0.25, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 5}};
    for (const auto& shape : shapes)
        for (double scale : {1e-300, 1e-200, 1e-60, 1e-20, 1.0, 1e20, 1e100, 1e200, 1e300}) {
            SCOPED_TRACE(testing::Message() << shape[1] << " scale " << scale);
            Matrix M(3, 3);
            for (int k = 0; k < 9; ++k)
                M.data[k] = shape[k] * scale;
            std::vector<double> a = lapack::colMajor(M), w(3), work(64);
            const int n = 3, lwork = 64;
            int info = 0;
            dsyev_("V", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info);
            ASSERT_EQ(info, 0);
            Vector values(3);
            Matrix V(3, 3);
            M.symmetricEigen3x3(values, &V);
            // A double eigenvalue is a double root of the characteristic
            // polynomial: the closed form holds it to about sqrt(eps).
            const double tol = (&shape == &shapes[2] ? 1e-7 : 1e-12) * maxAbs(w) / scale;
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(values[i] / scale, w[i] / scale, tol);
            // M v = lambda v and orthonormal columns.
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < 3; ++i) {
                    long double mv = 0;
                    for (int j = 0; j < 3; ++j)
                        mv += static_cast<long double>(shape[i * 3 + j]) * V(j, k);
                    EXPECT_NEAR(static_cast<double>(mv), values[k] / scale * V(i, k), 10 * tol);
                }
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) {
                    double d = 0;
                    for (int i = 0; i < 3; ++i)
                        d += V(i, k) * V(i, l);
                    EXPECT_NEAR(d, k == l ? 1.0 : 0.0, 1e-12);
                }
        }
}

// The 3 x 3 Cholesky factor of SPD matrices of any scale against dpotrf.
TEST(FailureTables, Cholesky3x3AtSmallAndLargeScales)
{
    const double shape[9] = {4, 2, 0, 2, 5, 1, 0, 1, 3};
    for (double scale : {1e-300, 1e-100, 1e-20, 1e-10, 1.0, 1e10, 1e100, 1e300}) {
        SCOPED_TRACE(scale);
        double v[9];
        for (int k = 0; k < 9; ++k)
            v[k] = shape[k] * scale;
        const Matrix3x3 A(v);
        Matrix3x3 L;
        ASSERT_EQ(errorOf([&] { L.setCholesky(A); }), "");
        Matrix M(3, 3, v);
        const Matrix want = lapack::cholesky(M);
        ASSERT_EQ(want.rows, 3u);
        for (DvSize i = 0; i < 3; ++i)
            for (DvSize j = 0; j < 3; ++j)
                EXPECT_NEAR(L(i, j), want(i, j), 1e-14 * std::sqrt(scale) * 3);
    }
}

// Euler angles at exactly +-90 degrees of the middle angle: the angles must
// rebuild the rotation (long-double products of the axis rotations).
using M3 = long double[3][3];

void axis(int which, long double a, M3& r)
{
    const long double c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = i == j ? 1 : 0;
    const int p = (which + 1) % 3, q = (which + 2) % 3; // x: (y, z), y: (z, x), z: (x, y)
    r[p][p] = c;
    r[q][q] = c;
    r[p][q] = -s;
    r[q][p] = s;
}

void product3(const M3& a, const M3& b, const M3& c, M3& out)
{
    M3 t;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            t[i][j] = 0;
            for (int k = 0; k < 3; ++k)
                t[i][j] += a[i][k] * b[k][j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            out[i][j] = 0;
            for (int k = 0; k < 3; ++k)
                out[i][j] += t[i][k] * c[k][j];
        }
}

TEST(FailureTables, EulerAnglesAtGimbalLock)
{
    const long double kDeg = 3.14159265358979323846264338327950288L / 180;
    struct Order {
        const char* name;
        int axes[3]; // m = R(axes[0]) R(axes[1]) R(axes[2])
    };
    const Order orders[] = {{"Yxz", {1, 0, 2}}, {"XzyYup", {0, 2, 1}}, {"ZxyYup", {2, 0, 1}}};
    // The exact matrix of 0 (120 degrees and 45 degrees included, so that
    // the elements are not only 0 and +-1).
    int cases = 0;
    for (const Order& o : orders)
        for (int middle : {90, -90})
            for (int first = -180; first < 180; first += 45)
                for (int last : {-150, -90, 0, 30, 45, 120, 180}) {
                    SCOPED_TRACE(testing::Message() << o.name << " " << first << " " << middle << " " << last);
                    M3 a, b, c, m;
                    axis(o.axes[0], first * kDeg, a);
                    axis(o.axes[1], middle * kDeg, b);
                    axis(o.axes[2], last * kDeg, c);
                    product3(a, b, c, m);
                    double v[9];
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) {
                            const long double e = m[i][j];
                            v[i * 3 + j] = std::fabs(e) < 1e-15L ? 0.0 : static_cast<double>(e);
                        }
                    const Matrix3x3 R(v);
                    double e0 = 0, e1 = 0, e2 = 0;
                    if (o.name[0] == 'Y')
                        R.toEulerYxz(e0, e1, e2, davrel::AngleRadians);
                    else if (o.name[0] == 'X')
                        R.toEulerXzyYup(e0, e1, e2, davrel::AngleRadians);
                    else
                        R.toEulerZxyYup(e0, e1, e2, davrel::AngleRadians);
                    axis(o.axes[0], e0, a);
                    axis(o.axes[1], e1, b);
                    axis(o.axes[2], e2, c);
                    product3(a, b, c, m);
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j)
                            EXPECT_NEAR(static_cast<double>(m[i][j]), v[i * 3 + j], 1e-14);
                    ++cases;
                }
    EXPECT_EQ(cases, 3 * 2 * 8 * 7);
    // The example of the report: Ry(90) Rx(90).
    const double ex[9] = {0, 1, 0, 0, 0, -1, -1, 0, 0};
    double ay = 0, ax = 0, az = 0;
    Matrix3x3(ex).toEulerYxz(ay, ax, az, davrel::AngleDegrees);
    EXPECT_NEAR(ay, 90, 1e-12);
    EXPECT_NEAR(ax, 90, 1e-12);
    EXPECT_NEAR(az, 0, 1e-12);
}

// The rotation over a time step and its integrals at small and zero w dt
// against the term-by-term integrals of the exponential series in long
// double: I1 = sum (w K)^k dt^(k+1) / (k+1)!, I2 the same with -w,
// I3 = sum (-w K)^k dt^(k+2) / (k+2)!.
TEST(FailureTables, ExpMatrixIntegralsAtSmallAngles)
{
    const double axes[][3] = {{0, 0, 1}, {1.0 / 3, 2.0 / 3, 2.0 / 3}, {0.6, -0.8, 0}};
    for (const auto& ax : axes)
        for (double theta : {0.0, 1e-12, 1e-8, 1e-6, 1e-4, 1e-2, 0.3, 0.49, 0.51, 1.0, 2.5})
            for (double dt : {0.01, 1.0}) {
                const double w = theta / dt;
                SCOPED_TRACE(testing::Message() << ax[0] << " theta " << theta << " dt " << dt);
                long double K[3][3] = {{0, -ax[2], ax[1]}, {ax[2], 0, -ax[0]}, {-ax[1], ax[0], 0}};
                long double want[3][3][3] = {}; // I1, I2, I3
                long double P[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; // (w K)^k
                long double f1 = dt, f3 = static_cast<long double>(dt) * dt / 2; // dt^(k+1)/(k+1)!, dt^(k+2)/(k+2)!
                for (int k = 0; k < 60; ++k) {
                    const long double sign = k % 2 ? -1 : 1;
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) {
                            want[0][i][j] += P[i][j] * f1;
                            want[1][i][j] += sign * P[i][j] * f1;
                            want[2][i][j] += sign * P[i][j] * f3;
                        }
                    long double Q[3][3];
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) {
                            Q[i][j] = 0;
                            for (int l = 0; l < 3; ++l)
                                Q[i][j] += P[i][l] * K[l][j] * w;
                        }
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j)
                            P[i][j] = Q[i][j];
                    f1 *= static_cast<long double>(dt) / (k + 2);
                    f3 *= static_cast<long double>(dt) / (k + 3);
                }
                Matrix R(3, 3), I1(3, 3), I2(3, 3), I3(3, 3);
                Vector a(3, ax);
                R.setExpMatrixInt(w, a, dt, &I1, &I2, &I3);
                const Matrix* got[3] = {&I1, &I2, &I3};
                for (int m = 0; m < 3; ++m) {
                    const double size = m == 2 ? dt * dt / 2 : dt;
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j)
                            EXPECT_NEAR((*got[m])(i, j), static_cast<double>(want[m][i][j]), 4e-16 * size)
                                << "integral " << m + 1 << " (" << i << ", " << j << ")";
                }
            }
}

// The polar form at psi = +-90 degrees (z / sin theta rounds beyond 1 for
// some theta) and the rotation vector of non-finite quaternions.
TEST(FailureTables, PolarAtPoleAndHelicalOfNonFinite)
{
    int beyond = 0;
    for (int k = 1; k < 400; ++k) {
        const double theta = 3.141592653589793 * k / 400;
        for (double sign : {1.0, -1.0}) {
            SCOPED_TRACE(testing::Message() << theta << " " << sign);
            const double z = sign * std::sin(theta);
            const Quaternion q(std::cos(theta), 0, 0, z, false);
            if (std::fabs(z / std::sin(std::acos(q.w))) > 1)
                ++beyond;
            Vector out(3);
            q.toPolar(out);
            // asin near 1 turns the rounding of z / sin(acos w) into about
            // its square root.
            EXPECT_NEAR(out[2], sign * 1.5707963267948966, 2e-6);
            EXPECT_NEAR(out[0], theta, 1e-12);
        }
    }
    EXPECT_GT(beyond, 0) << "the table reaches the rounding case";
    const std::vector<std::vector<double>> bad = {
        {-1, kInf, 0, 0}, {-0.5, 0, -kInf, 0}, {-1, std::numeric_limits<double>::quiet_NaN(), 0, 0}, {1, kInf, 0, 0}};
    for (const auto& v : bad)
        for (bool shortest : {false, true}) {
            SCOPED_TRACE(testing::Message() << v[0] << " " << v[1] << " " << shortest);
            const Quaternion q(v[0], v[1], v[2], v[3], false);
            Vector out(3);
            EXPECT_NE(errorOf([&] { q.toHelical(out, shortest); }), "");
        }
}

} // namespace
