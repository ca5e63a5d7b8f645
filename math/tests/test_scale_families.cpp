// Results at scales where squares, products or powers leave the double range,
// at clustered eigenvalues, offset abscissas and nearly opposite quaternions,
// where a formula worked as it stands returns a wrong result without an
// error. References are closed forms evaluated in long double and LAPACK.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "davrel_math_base.h"
#include "davrel_matrix.h"
#include "davrel_matrix3x3.h"
#include "davrel_quaternion.h"
#include "davrel_vector.h"
#include "dvexception.h"
#include "lapack_binding.h"
#include "sparsevector.h"
#include "test_matrix_util.h"

using davrel::Matrix;
using davrel::Quaternion;
using davrel::Vector;

namespace {

const double kEps = std::numeric_limits<double>::epsilon();

std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const DvException& e) {
        return e.what();
    }
    return "";
}

Matrix matrixOf(DvSize n, std::initializer_list<double> v, double s)
{
    Matrix m(n, n);
    DvSize k = 0;
    for (double x : v) {
        m(k / n, k % n) = x * s;
        ++k;
    }
    return m;
}

using matrix_test::solveLongDouble;

} // namespace

// --- QR with entries whose reflections' squares overflow -------------------------------------

// A reflection of a column near the top of the range whose reflector has
// large elements (the column it reduces was nearly reduced already): the
// products v_r a_rc passed the double range and the second column came back
// infinite, though H keeps its length (about 3.8e306).
TEST(ScaleFamilies, ReflectionsOfColumnsNearTheTopOfTheRange)
{
    const double x[2] = {0x1.d08135a0cd333p+1017, 0x1.324bf731e72ffp+1011};
    const double y[2] = {-0x1.c5688bce886d1p+1016, -0x1.243ec5dd5d359p+1017};
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form);
        Matrix A(2, 2), V(2, 1), H(2, 2);
        for (DvSize i = 0; i < 2; ++i) {
            A(i, 0) = x[i];
            A(i, 1) = y[i];
        }
        Vector tau(1), w(2);
        A.extractHouseholderVec(V, tau, 0);
        H = A;
        if (form == 0)
            H.setHouseholderReflectionFast(V, tau, 0, true, w);
        else if (form == 1)
            H.setHouseholderReflection(V, tau, 0, true);
        else
            H.setHouseholderReflectionTriSkip(V, tau, 0, true, 2, w); // no band: the full reflection
        const long double yy = (long double)y[0] * y[0] + (long double)y[1] * y[1];
        const long double xy = (long double)x[0] * y[0] + (long double)x[1] * y[1];
        const long double hy = (long double)H(0, 1) * H(0, 1) + (long double)H(1, 1) * H(1, 1);
        const long double hxy = (long double)H(0, 0) * H(0, 1) + (long double)H(1, 0) * H(1, 1);
        const long double tol = 64 * std::numeric_limits<double>::epsilon();
        EXPECT_NEAR(double(std::sqrt(hy) / std::sqrt(yy)), 1.0, double(tol));
        EXPECT_NEAR(double(hxy / xy), 1.0, double(tol * 4));
        EXPECT_NEAR(double(std::fabs(H(0, 0)) / std::sqrt((long double)x[0] * x[0] + (long double)x[1] * x[1])), 1.0,
                    double(tol));
    }
}

// The rotation matrix of the inverse of a quaternion whose squared length
// is subnormal or overflows (components about 2e-154 or 5e154): the conjugate
// over |q|^2 lost its bits, became infinite or zero, and the matrix NaN or
// zero; the right elements are about 1e308 and 1e-309.
TEST(ScaleFamilies, InverseQuaternionMatricesAtTheEndsOfTheRange)
{
    for (const double s : {2.2e-154, 2.5e-154, 4e154, 1e155}) {
        SCOPED_TRACE(s);
        const double c[4] = {0.3 * s, -0.4 * s, 0.1 * s, 0.2 * s};
        using L = long double;
        const L n2 = L(c[0]) * c[0] + L(c[1]) * c[1] + L(c[2]) * c[2] + L(c[3]) * c[3];
        const L w = c[0] / n2, x = -c[1] / n2, y = -c[2] / n2, z = -c[3] / n2;
        const L ref[3][3] = {{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (w * y + x * z)},
                             {2 * (w * z + x * y), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                             {2 * (x * z - w * y), 2 * (w * x + y * z), w * w - x * x - y * y + z * z}};
        Matrix M(3, 3);
        M.setInvQuat(Quaternion(c[0], c[1], c[2], c[3]));
        const L env = 2 * (w * w + x * x + y * y + z * z);
        for (DvSize r = 0; r < 3; ++r)
            for (DvSize k = 0; k < 3; ++k)
                EXPECT_LE(std::fabs(M(r, k) - ref[r][k]), 64 * std::numeric_limits<double>::epsilon() * env)
                    << r << "," << k << ": " << M(r, k) << " against " << double(ref[r][k]);
    }
}

TEST(ScaleFamilies, QrSolvesNearTheTopOfTheRange)
{
    for (double s : {2.6e153, 1e153, 4.4e153, 1.7e154, 9e154, 1e306, 3e307}) {
        SCOPED_TRACE(s);
        const Matrix A = matrixOf(3, {4, -1, 0, 1, 4, 2, -1, 1, 4}, s);
        const std::vector<double> b = {1, 1, 1};
        const std::vector<long double> ref = solveLongDouble(A, b);
        long double refNorm = 0;
        for (long double r : ref)
            refNorm = std::fmax(refNorm, std::fabs(r));
        const auto check = [&](const Vector& x, const char* form) {
            SCOPED_TRACE(form);
            for (DvSize i = 0; i < 3; ++i)
                EXPECT_LE(std::fabs(x.data[i] - ref[i]), 64 * kEps * 2.1 * refNorm) << i;
        };
        Vector y(3, b.data());
        {
            Matrix M(A);
            Vector x(3);
            EXPECT_EQ(errorOf([&] { x.setSolveQR(y, M); }), "");
            check(x, "setSolveQR(y, A)");
        }
        {
            Matrix M(A);
            Vector x(3);
            std::vector<double> buffer(64);
            EXPECT_EQ(errorOf([&] { x.setSolveQR(y, M, buffer.data()); }), "");
            check(x, "setSolveQR(y, A, buffer)");
        }
        {
            Matrix M(A), W(3, 4);
            Vector x(3);
            std::vector<double> buffer(64);
            EXPECT_EQ(errorOf([&] { x.setSolveQR(y, M, W, buffer.data()); }), "");
            check(x, "setSolveQR(y, A, W, buffer)");
        }
        {
            // R of A: |R| / s agrees with the diagonal magnitudes of
            // LAPACK's dgeqrf of A / s.
            Matrix M(A);
            std::vector<double> scratch(64);
            EXPECT_EQ(errorOf([&] { M.setQRdecomposition(scratch.data()); }), "");
            std::vector<double> a = lapack::colMajor(matrixOf(3, {4, -1, 0, 1, 4, 2, -1, 1, 4}, 1.0)), tau(3),
                                work(64);
            int n = 3, lwork = 64, info = 0;
            dgeqrf_(&n, &n, a.data(), &n, tau.data(), work.data(), &lwork, &info);
            ASSERT_EQ(info, 0);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(std::fabs(M(i, i)) / s, std::fabs(a[i * 3 + i]), 64 * kEps * 5) << i;
        }
    }
    // The solution of that system times s: (0.2581, 0.0323, 0.3065).
    const double s = 2.6e153;
    Matrix M = matrixOf(3, {4, -1, 0, 1, 4, 2, -1, 1, 4}, s);
    const double b[3] = {1, 1, 1};
    Vector y(3, b), x(3);
    x.setSolveQR(y, M);
    EXPECT_NEAR(x.data[0] * s, 0.2581, 1e-4);
    EXPECT_NEAR(x.data[1] * s, 0.0323, 1e-4);
    EXPECT_NEAR(x.data[2] * s, 0.3065, 1e-4);
}

// --- Symmetric 3 x 3 eigenvalues of clustered spectra ------------------------------------

namespace {

// R diag(l) R^T * s for the rotation of the unit quaternion q.
Matrix spectrum(const double q0[4], const double l[3], double s)
{
    const double n = std::sqrt(q0[0] * q0[0] + q0[1] * q0[1] + q0[2] * q0[2] + q0[3] * q0[3]);
    const long double w = q0[0] / n, x = q0[1] / n, y = q0[2] / n, z = q0[3] / n;
    const long double R[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                                 {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                                 {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    Matrix M(3, 3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            long double v = 0;
            for (int k = 0; k < 3; ++k)
                v += R[i][k] * l[k] * R[j][k];
            M(i, j) = static_cast<double>(v * s);
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < i; ++j)
            M(i, j) = M(j, i);
    return M;
}

std::vector<double> dsyevValues(const Matrix& M)
{
    std::vector<double> a = lapack::colMajor(M), w(3), work(64);
    const int n = 3, lwork = 64;
    int info = 0;
    dsyev_("N", "U", &n, a.data(), &n, w.data(), work.data(), &lwork, &info);
    EXPECT_EQ(info, 0);
    return w;
}

double largestOf(const Matrix& M)
{
    double m = 0;
    for (DvSize i = 0; i < 3; ++i)
        for (DvSize j = 0; j < 3; ++j)
            m = std::fmax(m, std::fabs(M(i, j)));
    return m;
}

// The eigenvalues (sorted) and the largest residual |A v - l v| of the
// eigenvectors, both divided by the largest magnitude of M.
void checkEigen(const Matrix& M, const char* what)
{
    SCOPED_TRACE(what);
    const double a = largestOf(M);
    const std::vector<double> ref = dsyevValues(M);
    Vector values(3);
    values.setEig3x3Symmetric(M);
    std::vector<double> l(values.data, values.data + 3);
    std::sort(l.begin(), l.end());
    for (int k = 0; k < 3; ++k)
        EXPECT_LE(std::fabs(l[k] - ref[k]), 64 * kEps * a) << k;
    Vector lv(3);
    Matrix V(3, 3);
    M.symmetricEigen3x3(lv, &V);
    for (int k = 0; k < 3; ++k) {
        long double r2 = 0;
        for (int i = 0; i < 3; ++i) {
            long double r = -static_cast<long double>(lv.data[k]) * V(i, k);
            for (int j = 0; j < 3; ++j)
                r += static_cast<long double>(M(i, j)) * V(j, k);
            r2 += r * r;
        }
        EXPECT_LE(static_cast<double>(std::sqrt(r2)), 64 * kEps * a) << "residual " << k;
    }
}

} // namespace

TEST(ScaleFamilies, ClusteredSymmetricEigenvalues)
{
    const double q[4] = {0.8, 0.3, -0.4, 0.2};
    {
        // The closed form gave 1.00000417759e-10 for the eigenvalue 1e-10.
        const double l[3] = {1, 1.005, 1.012};
        const Matrix M = spectrum(q, l, 1e-10);
        checkEigen(M, "1, 1.005, 1.012 at 1e-10");
    }
    // Random clustered spectra (relative gaps 2^-10 .. 2^-2) at random
    // scales, and random spectra.
    std::mt19937_64 rng(73);
    std::uniform_real_distribution<double> u(-1, 1), g(-10, -2), e(-250, 250);
    for (int i = 0; i < 400; ++i) {
        const double qi[4] = {u(rng), u(rng), u(rng), u(rng)};
        const double base = u(rng);
        double l[3];
        if (i % 2 == 0) {
            l[0] = base;
            l[1] = base + std::exp2(g(rng));
            l[2] = u(rng) < 0 ? base - std::exp2(g(rng)) : base + 2 * std::exp2(g(rng));
        } else {
            l[0] = base;
            l[1] = u(rng);
            l[2] = u(rng);
        }
        const Matrix M = spectrum(qi, l, std::exp2(std::round(e(rng))) * (1 + 0.3 * u(rng)));
        checkEigen(M, (std::string("spectrum ") + std::to_string(i)).c_str());
        if (HasFailure())
            break;
    }
}

// --- The regression line at offset abscissas -----------------------------------------------

TEST(ScaleFamilies, RegressionLineAtOffsetAbscissas)
{
    for (double offset : {1.7e12, 1e9, 1e6, 1e15, -3.3e11}) {
        SCOPED_TRACE(offset);
        Vector a(10), b(10);
        for (DvSize i = 0; i < 10; ++i) {
            a.data[i] = offset + static_cast<double>(i);
            b.data[i] = 2.0 * static_cast<double>(i) + 1.0;
        }
        const auto line = Vector::leastSquaresRegressionLine(a, b);
        EXPECT_NEAR(line.first, 2.0, 64 * kEps * 2.0 * 10);
        // b = 2 (a - offset) + 1: the intercept is 1 - 2 offset.
        EXPECT_NEAR(line.second, 1.0 - 2.0 * offset, 64 * kEps * std::fabs(2.0 * offset) * 10);
    }
    // The small example keeps its exact values.
    const double y[3] = {1, 3, 5};
    const auto line = Vector(3, y).leastSquaresRegressionLine();
    EXPECT_EQ(line.first, 2.0);
    EXPECT_EQ(line.second, 1.0);
    const double x[3] = {0, 1, 2};
    const auto line2 = Vector::leastSquaresRegressionLine(Vector(3, x), Vector(3, y));
    EXPECT_EQ(line2.first, 2.0);
    EXPECT_EQ(line2.second, 1.0);
}

// --- The slerp Jacobian near opposite quaternions ------------------------------------------

namespace {

struct LQuat {
    long double w, x, y, z;
};

LQuat lmul(const LQuat& p, const LQuat& q)
{
    return LQuat{p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
                 p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x, p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

// a (x) (a* b)^t in long double, the path from a that reaches b at t = 1
// (about z when a* b has no axis).
LQuat slerpPath(const Quaternion& a, const Quaternion& b, double t)
{
    const LQuat A{a.w, a.x, a.y, a.z}, B{b.w, b.x, b.y, b.z};
    const LQuat r = lmul(LQuat{A.w, -A.x, -A.y, -A.z}, B);
    const long double v = std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    const long double theta = std::atan2(v, r.w);
    LQuat u = v > 0 ? LQuat{0, r.x / v, r.y / v, r.z / v} : LQuat{0, 0, 0, 1};
    const long double c = std::cos(t * theta), s = std::sin(t * theta);
    return lmul(A, LQuat{c, s * u.x, s * u.y, s * u.z});
}

} // namespace

TEST(ScaleFamilies, SlerpJacobianNearOpposite)
{
    const Quaternion a(0.5, 0.5, -0.5, 0.5);
    for (double tilt : {0.0, 1e-12, 1e-9, 1e-7, 1e-4, 0.01, 0.05}) {
        for (double t : {0.3, 0.5, 0.9}) {
            SCOPED_TRACE(std::to_string(tilt) + " t " + std::to_string(t));
            // b is -a turned by tilt towards a quaternion perpendicular to a.
            const long double ca = std::cos(static_cast<long double>(tilt)), sa = std::sin(static_cast<long double>(tilt));
            const Quaternion b(static_cast<double>(-0.5L * ca + 0.5L * sa), static_cast<double>(-0.5L * ca - 0.5L * sa),
                               static_cast<double>(0.5L * ca + 0.5L * sa), static_cast<double>(-0.5L * ca + 0.5L * sa));
            const LQuat ref = slerpPath(a, b, t);
            Quaternion got;
            Matrix Ja(4, 4), Jb(4, 4);
            got.setSlerp_Jacobian(a, b, t, &Ja, &Jb, false);
            const double err = static_cast<double>(std::fabs(got.w - ref.w) + std::fabs(got.x - ref.x) +
                                                   std::fabs(got.y - ref.y) + std::fabs(got.z - ref.z));
            // The path's direction is as well conditioned as the axis of
            // a* b, whose error grows as eps / sin(angle to opposite).
            const double condition = tilt > 0 ? 1.0 / std::sin(tilt) : 1.0;
            EXPECT_LE(err, 64 * kEps * condition);
            Quaternion plain;
            plain.setSlerp_Jacobian(a, b, t, nullptr, nullptr, false);
            EXPECT_EQ(plain.w, got.w);
            EXPECT_EQ(plain.z, got.z);
        }
    }
}

// --- Polynomial roots at the ends of the range ------------------------------------------------

TEST(ScaleFamilies, PolynomialRootsAtExtremeScales)
{
    struct Row {
        std::vector<double> c;
        std::vector<double> roots;
    };
    const std::vector<Row> rows = {
        {{1, 0, -1e300}, {-1e150, 1e150}},
        {{1, -5e100, 6e200}, {2e100, 3e100}},
        {{1e-200, -5e-200, 6e-200}, {2, 3}},
        {{1e250, -5e250, 6e250}, {2, 3}},
        {{1, -5e-150, 6e-300}, {2e-150, 3e-150}},
        {{1, 0, 0, -8e270}, {2e90}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.c[0]);
        SCOPED_TRACE(r.c[1]);
        Vector p(r.c.size(), r.c.data()), roots(r.c.size());
        const DvSize n = p.polyRoot(roots, 0, 0);
        ASSERT_EQ(n, r.roots.size());
        for (DvSize k = 0; k < n; ++k)
            EXPECT_NEAR(roots.data[k], r.roots[k], 1e-12 * std::fabs(r.roots[k])) << k;
    }
}

// --- Small inverses whose determinant leaves the range ----------------------------------------

TEST(ScaleFamilies, SmallInversesAtExtremeScales)
{
    for (double s : {1.3e154, 1e200, 1e300, 1e-150, 7e-300}) {
        SCOPED_TRACE(s);
        Matrix M = matrixOf(2, {2, 1, 1, 3}, s);
        if (s < 1e-100) {
            // Below the threshold of 1e-16 for the determinant the checked
            // form refuses.
            EXPECT_NE(errorOf([&] { M.setInverseSelfChecked(); }), "");
            continue;
        }
        EXPECT_EQ(errorOf([&] { M.setInverseSelfChecked(); }), "");
        const double ref[4] = {0.6, -0.2, -0.2, 0.4};
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(M(k / 2, k % 2) * s, ref[k], 64 * kEps * 4) << k;
    }
    for (double s : {1.3e154, 1e200, 1e-160, 1e-300}) {
        SCOPED_TRACE(s);
        // The unchecked form: zeros from 1.3e154 and "singular" below
        // 1e-154 without the scaling.
        Matrix M = matrixOf(2, {2, 1, 1, 3}, s);
        EXPECT_EQ(errorOf([&] { M.setInverseSelf(); }), "");
        const double ref[4] = {0.6, -0.2, -0.2, 0.4};
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(M(k / 2, k % 2) * s, ref[k], 64 * kEps * 4) << k;
    }
    for (double s : {1e103, 1e150, 1e300, 1e-110, 1e-200, 1e-300}) {
        SCOPED_TRACE(s);
        const Matrix A = matrixOf(3, {4, -1, 0, 1, 4, 2, -1, 1, 4}, s);
        const Matrix ref = lapack::inverse(matrixOf(3, {4, -1, 0, 1, 4, 2, -1, 1, 4}, 1));
        Matrix M(3, 3);
        EXPECT_EQ(errorOf([&] { M.setInverseOf3x3(A); }), "");
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(M(k / 3, k % 3) * s, ref(k / 3, k % 3), 64 * kEps * 3) << k;
    }
}

// --- Lengths, normalisation and angles beyond the squares' range --------------------------------

TEST(ScaleFamilies, LengthsBeyondTheSquaresRange)
{
    for (double s : {1e155, 1e160, 1e200, 1e300, 1.0}) {
        SCOPED_TRACE(s);
        const double v0[3] = {0.3 * s, -0.4 * s, 1.2 * s};
        const long double len = std::sqrt(0.09L + 0.16L + 1.44L) * s;
        Vector v(3, v0), n(3);
        EXPECT_NEAR(n.setNormalizeVec(v) / len, 1.0, 4 * kEps);
        EXPECT_NEAR(n.data[2], static_cast<double>(1.2L * s / len), 4 * kEps);
        EXPECT_NEAR(v.setNormalizeSelf() / len, 1.0, 4 * kEps);
        EXPECT_NEAR(v.data[0], static_cast<double>(0.3L * s / len), 4 * kEps);
        Matrix F(3, 3);
        const double z0[3] = {1.0 * s, 0.5 * s, -0.2 * s};
        F.setOrthonormalYZ(Vector(3, v0), Vector(3, z0));
        for (int j = 0; j < 3; ++j) {
            double c = 0;
            for (int i = 0; i < 3; ++i)
                c += F(i, j) * F(i, j);
            EXPECT_NEAR(c, 1.0, 8 * kEps) << "column " << j;
        }
        // The principal eigenvector of s diag(3, 1, 2).
        Matrix M(3, 3);
        M(0, 0) = 3 * s;
        M(1, 1) = s;
        M(2, 2) = 2 * s;
        double value = 0;
        Vector e(3);
        e.setPrincipalEigen(M, value);
        EXPECT_NEAR(value / s, 3.0, 1e-12);
        EXPECT_NEAR(std::fabs(e.data[0]), 1.0, 1e-12);
    }
    for (double s : {1e-160, 1e-200, 1e-300, 1e155, 1e160, 1e300, 1.0}) {
        SCOPED_TRACE(s);
        // angleWith: the angle between (1, 0, 0) s and (cos 1.713, sin 1.713, 0) s.
        const double a0[3] = {s, 0, 0};
        const double b0[3] = {std::cos(1.713) * s, std::sin(1.713) * s, 0};
        EXPECT_NEAR(Vector(3, a0).angleWith(Vector(3, b0)), 1.713, 1e-12);
        const Quaternion q(0.5 * s, -0.5 * s, 0.5 * s, 0.5 * s);
        EXPECT_NEAR(q.cartesianLength() / s, 1.0, 4 * kEps);
    }
    for (double r : {1e155, 1e200, 1e300}) {
        SCOPED_TRACE(r);
        const double v0[3] = {0, 0, r};
        Quaternion q;
        q.setHelical(Vector(3, v0), false);
        // A rotation about z: (cos(r/2), 0, 0, sin(r/2)), a unit quaternion
        // (the angle itself is r reduced by 4 pi, which no double resolves).
        EXPECT_TRUE(std::isfinite(q.w) && std::isfinite(q.z));
        EXPECT_NEAR(q.w * q.w + q.z * q.z, 1.0, 8 * kEps);
        EXPECT_NEAR(q.w, std::cos(r / 2), 8 * kEps);
        EXPECT_EQ(q.x, 0.0);
    }
}

// --- disinc at large arguments ---------------------------------------------------------------

TEST(ScaleFamilies, DisincAtLargeArguments)
{
    for (double x : {1e60, 1e80, 1e91, 1e95, 1e101, 1e103, 1e120, 1e150, 1e200, 1e300, 1e308, -1e120}) {
        SCOPED_TRACE(x);
        const long double lx = x;
        const long double s = std::sin(lx), c = std::cos(lx);
        const long double d = (lx - s) / (lx * lx * lx);
        const long double dj = (1 - c) / (lx * lx * lx) - 3 * (lx - s) / (lx * lx * lx * lx);
        const double tiny = std::numeric_limits<double>::denorm_min();
        EXPECT_NEAR(davrel::disinc(x), static_cast<double>(d), 8 * kEps * std::fabs(static_cast<double>(d)) + 2 * tiny);
        const double j = davrel::disincJacobian(x);
        EXPECT_FALSE(std::isnan(j));
        EXPECT_LE(j, 0.0);
        EXPECT_NEAR(j, static_cast<double>(dj), 16 * kEps * std::fabs(static_cast<double>(dj)) + 2 * tiny);
    }
}

// --- The integrals of exp(-w dt [a]x) at w = 0 -------------------------------------------------

TEST(ScaleFamilies, ExpMatrixIntegralsAtZeroRate)
{
    const double a0[3] = {0.3, -1.2, 0.7};
    const double dt = 0.01;
    Matrix E(3, 3), I1(3, 3), I2(3, 3), I3(3, 3);
    E.setExpMatrixInt(0.0, Vector(3, a0), dt, &I1, &I2, &I3);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
            EXPECT_EQ(E(i, j), i == j ? 1.0 : 0.0);
            EXPECT_EQ(I1(i, j), i == j ? dt : 0.0);
            EXPECT_EQ(I2(i, j), i == j ? dt : 0.0);
            EXPECT_EQ(I3(i, j), i == j ? dt * dt / 2.0 : 0.0);
        }
}

// --- The banded QR forms near the top of the range --------------------------------------------

TEST(ScaleFamilies, BandedQrNearTheTopOfTheRange)
{
    // An upper Hessenberg 4 x 4 (zeros where r >= c + 2, so skip = 2) of
    // condition about 3: R's diagonal magnitudes / s against LAPACK's dgeqrf
    // of the unscaled matrix. The updates of the later columns overflow on
    // their way to an R that fits unless the matrix is scaled down first.
    const double base[16] = {5, -1, 2, 0.5, 1, 6, -2, 1, 0, -1, 5, 2, 0, 0, 1.5, 6};
    Matrix U(4, 4, base);
    std::vector<double> a = lapack::colMajor(U), tau(4), work(64);
    int n = 4, lwork = 64, info = 0;
    dgeqrf_(&n, &n, a.data(), &n, tau.data(), work.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    for (double s : {1.0, 1e300, 1e306, 1e307, 2.9e307, 1e-300, 4e-308}) {
        SCOPED_TRACE(s);
        for (int form = 0; form < 2; ++form) {
            SCOPED_TRACE(form == 0 ? "setQRdecompositionTriSkip(skip)" : "setQRdecompositionTriSkip(skip, scratch)");
            Matrix M(4, 4);
            for (int k = 0; k < 16; ++k)
                M(k / 4, k % 4) = base[k] * s;
            std::vector<double> scratch(M.setQRdecompositionTriSkipScratchRequirement());
            EXPECT_EQ(errorOf([&] {
                          if (form == 0)
                              M.setQRdecompositionTriSkip(2);
                          else
                              M.setQRdecompositionTriSkip(2, scratch.data());
                      }),
                      "");
            for (int i = 0; i < 4; ++i) {
                EXPECT_TRUE(std::isfinite(M(i, i))) << i;
                EXPECT_NEAR(std::fabs(M(i, i)) / s, std::fabs(a[i * 4 + i]), 64 * kEps * 6 * 4) << i;
            }
            // Below the diagonal of R: zeros (to rounding) in the band.
            for (int r = 1; r < 4; ++r)
                for (int c = 0; c < r; ++c)
                    EXPECT_LE(std::fabs(M(r, c)) / s, 64 * kEps * 6 * 4) << r << "," << c;
        }
    }
}

// --- Standard deviations and length comparisons beyond the squares' range ---------------------------

TEST(ScaleFamilies, StandardDeviationBeyondTheSquaresRange)
{
    // (1, 2, 4) s: mean 7/3 s, sample variance 7/3 s^2, deviation sqrt(7/3) s.
    for (double s : {1.0, 1e-170, 1e-200, 1e-300, 1e160, 1e200, 1e300}) {
        SCOPED_TRACE(s);
        const double v0[3] = {1 * s, 2 * s, 4 * s};
        const long double ref = std::sqrt(7.0L / 3.0L) * s;
        const double got = Vector(3, v0).stdDev();
        EXPECT_NEAR(got / static_cast<double>(ref), 1.0, 8 * kEps);
    }
}

TEST(ScaleFamilies, LengthComparisonsBeyondTheSquaresRange)
{
    // |(3, 4) s| = 5 s against 4.9 s and 5.1 s.
    for (double s : {1.0, 1e-160, 1e-200, 1e-300, 1e160, 1e200, 1e300}) {
        SCOPED_TRACE(s);
        const double v0[2] = {3 * s, 4 * s};
        const Vector v(2, v0);
        EXPECT_TRUE(v.cartesianLengthLargerThan(4.9 * s));
        EXPECT_FALSE(v.cartesianLengthLargerThan(5.1 * s));
        EXPECT_TRUE(v.cartesianLengthLargerOrEqual(4.9 * s));
        EXPECT_FALSE(v.cartesianLengthLargerOrEqual(5.1 * s));
    }
}

// --- Jacobians of the normalisation of quaternions of any length -------------------------------

TEST(ScaleFamilies, NormalizationJacobiansAtAnyLength)
{
    // q = (1, -2, 2, 4) s, |q| = 5 s: J = (I - u u^T) / (5 s), u = q / |q|.
    for (double s : {1.0, 1e-110, 1e-200, 1e-300, 1e110, 1e160, 1e300}) {
        SCOPED_TRACE(s);
        const double c[4] = {1, -2, 2, 4};
        const Quaternion q(c[0] * s, c[1] * s, c[2] * s, c[3] * s);
        Matrix J(4, 4);
        J.setQuatNormalizeJacobian(q);
        Quaternion u;
        const davrel::MatrixF<4, 4> K = q.quatNormalize_Jacobian(u);
        EXPECT_NEAR(u.z, 0.8, 4 * kEps);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const double ref = ((i == j ? 1.0 : 0.0) - c[i] * c[j] / 25.0) / 5.0;
                EXPECT_NEAR(J(i, j) * s, ref, 16 * kEps) << i << "," << j;
                EXPECT_NEAR(K(i, j) * s, ref, 16 * kEps) << i << "," << j;
            }
    }
}

// --- Row norms, the exponential of large rotation vectors, polar angles near their poles ----------

TEST(ScaleFamilies, RowNormsBeyondTheSquaresRange)
{
    for (double s : {1.0, 1e-170, 1e-300, 1e160, 1e300}) {
        SCOPED_TRACE(s);
        const double m[4] = {3 * s, 4 * s, -5 * s, 12 * s};
        Vector n(2);
        n.setNormOfRows(Matrix(2, 2, m));
        EXPECT_NEAR(n.data[0] / s, 5.0, 4 * 5 * kEps);
        EXPECT_NEAR(n.data[1] / s, 13.0, 4 * 13 * kEps);
    }
}

TEST(ScaleFamilies, ExponentialOfLargeRotationVectors)
{
    // exp(0, v) = (cos |v|, sin |v| v / |v|) for v = (0, 0, r).
    for (double r : {1.0, 1e155, 1e200, 1e300}) {
        SCOPED_TRACE(r);
        Quaternion q;
        q.setExp(Quaternion(0, 0, 0, r));
        EXPECT_NEAR(q.w, std::cos(r), 4 * kEps);
        EXPECT_NEAR(q.z, std::sin(r), 4 * kEps);
        EXPECT_EQ(q.x, 0.0);
    }
}

TEST(ScaleFamilies, PolarAnglesNearThePoles)
{
    // setPolar(theta, phi, psi) and back, for theta within 0.02 of 0 and pi.
    for (double theta : {1e-3, 1e-6, 1e-9, 1e-12, 3.141592653589793 - 1e-6, 3.141592653589793 - 1e-9}) {
        SCOPED_TRACE(theta);
        const double p[3] = {theta, 0.7, -0.4};
        Quaternion q;
        q.setPolar(Vector(3, p));
        Vector out(3);
        q.toPolar(out);
        EXPECT_NEAR(out.data[0], theta, 64 * kEps);
        EXPECT_NEAR(out.data[1], 0.7, 1e-6);
        EXPECT_NEAR(out.data[2], -0.4, 1e-6);
    }
}

// --- LDLt and the 3 x 3 triangular inverse at extreme scales ------------------------------------

TEST(ScaleFamilies, LdltFactorsAtExtremeScales)
{
    // A = s [[4, 2, 1], [2, 5, 3], [1, 3, 6]]: P A P^T = L D L^T.
    const double base[9] = {4, 2, 1, 2, 5, 3, 1, 3, 6};
    for (double s : {1.0, 1e-160, 1e-214, 1e-300, 1e160, 1e300}) {
        SCOPED_TRACE(s);
        Matrix A(3, 3);
        for (int k = 0; k < 9; ++k)
            A(k / 3, k % 3) = base[k] * s;
        Matrix F(A);
        DvSize piv[3];
        F.setLDLt(piv);
        DvSize perm[3] = {0, 1, 2};
        for (int j = 0; j < 3; ++j)
            std::swap(perm[j], perm[piv[j]]);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j <= i; ++j) {
                long double v = 0;
                for (int k = 0; k <= j; ++k)
                    v += (k == i ? 1.0L : F(i, k)) * F(k, k) * (k == j ? 1.0L : F(j, k));
                EXPECT_NEAR(static_cast<double>(v / s), base[perm[i] * 3 + perm[j]], 64 * kEps * 6) << i << "," << j;
            }
    }
}

TEST(ScaleFamilies, LowerTriangularInverse3x3AtExtremeScales)
{
    // L = s [[2, 0, 0], [1, 3, 0], [-1, 2, 4]]: L^-1 / s^-1 in closed form.
    const double base[9] = {2, 0, 0, 1, 3, 0, -1, 2, 4};
    const double inv[9] = {0.5, 0, 0, -1.0 / 6, 1.0 / 3, 0, 5.0 / 24, -1.0 / 6, 0.25};
    for (double s : {1.0, 1e-110, 1e-200, 1e-300, 1e110, 1e200, 1e300}) {
        SCOPED_TRACE(s);
        double v[9];
        for (int k = 0; k < 9; ++k)
            v[k] = base[k] * s;
        davrel::Matrix3x3 L(v), I;
        EXPECT_EQ(errorOf([&] { I.setInverseOfTriL(L); }), "");
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(I(k / 3, k % 3) * s, inv[k], 16 * kEps) << k;
    }
}

// --- False position and the DFT's magnitudes at small and large scales ---------------------------

TEST(ScaleFamilies, FalsePositionWhereTheSignTestsUnderflow)
{
    // p(x) = (x - s)(x - 2 s)(x + 3 s): the root s in [0.5 s, 1.5 s].
    for (double s : {1.0, 1e-40, 1e-60, 1e-90, 1e-100, 1e40, 1e90}) {
        SCOPED_TRACE(s);
        const double c[4] = {1, 0, -7 * s * s, 6 * s * s * s};
        double root = 0;
        ASSERT_TRUE(Vector(4, c).polyRootFalsePosition(root, 0.5 * s, 1.5 * s));
        EXPECT_NEAR(root / s, 1.0, 1e-12);
    }
}

TEST(ScaleFamilies, DftMagnitudesBeyondTheSquaresRange)
{
    // x = s (1, 1): bin 0 is 2 s, bin 1 (period 2) is 0.
    for (double s : {1.0, 1e-160, 1e-300, 1e160, 1e300}) {
        SCOPED_TRACE(s);
        const double x[2] = {s, s};
        Vector out(2);
        out.setRealDFT(Vector(2, x), 2);
        EXPECT_NEAR(out.data[0] / s, 2.0, 8 * kEps);
        EXPECT_LE(out.data[1] / s, 8 * kEps);
    }
}

TEST(ScaleFamilies, VarianceWhoseSumOfSquaresOverflows)
{
    // Nine elements +-1.2e154, alternating: the sum of the squared
    // deviations (about 1.3e309) passes the range, the variance (about
    // 1.6e308) and the deviation fit.
    const double s = 1.2e154;
    std::vector<double> x(9);
    for (int i = 0; i < 9; ++i)
        x[i] = i % 2 ? -s : s;
    long double mean = 0, ss = 0;
    for (double v : x)
        mean += v;
    mean /= 9;
    for (double v : x)
        ss += (v - mean) * (v - mean);
    const long double ref = ss / 8;
    ASSERT_LT(ref, 1.79e308L);
    const double got = Vector(9, x.data()).variance();
    EXPECT_NEAR(got / static_cast<double>(ref), 1.0, 16 * kEps);
    EXPECT_NEAR(Vector(9, x.data()).stdDev() / static_cast<double>(std::sqrt(ref)), 1.0, 16 * kEps);
}

// --- Sparse lengths, and the relative comparison at the bottom of the normal range --------------

TEST(ScaleFamilies, SparseLengthsBeyondTheSquaresRange)
{
    for (double s : {1.0, 1e-160, 1e-300, 1e160, 1e300, 1.7e308}) {
        SCOPED_TRACE(s);
        // (0, 0.6 s, 0, 0.8 s): length s.
        const double v0[4] = {0, 0.6 * s, 0, 0.8 * s};
        davrel::SparseVector v(4, nullptr);
        v = Vector(4, v0);
        EXPECT_NEAR(v.cartesianLength() / s, 1.0, 4 * kEps);
        if (s < 1e-16) {
            // Below 1e-16 the vector is cleared (documented).
            EXPECT_EQ(v.setNormalizeSelf(), 0.0);
            EXPECT_EQ(v[1], 0.0);
            continue;
        }
        EXPECT_NEAR(v.setNormalizeSelf() / s, 1.0, 4 * kEps);
        EXPECT_NEAR(v[1], 0.6, 4 * kEps);
        EXPECT_NEAR(v[3], 0.8, 4 * kEps);
    }
}

TEST(ScaleFamilies, RelativeComparisonOfNeighboursNearTheSmallestNormal)
{
    // Neighbours lie more than 1e-16 relative apart everywhere: the
    // relative comparisons hold for equal values only, also where m * 1e-16
    // would round to a whole spacing of the subnormal grid.
    for (double a : {3e-308, 5e-308, 8e-308, 1e-307, 1e-300, 1e-295, 1.0}) {
        SCOPED_TRACE(a);
        const double b = std::nextafter(a, INFINITY);
        EXPECT_TRUE(davrel::fuzzyIsEqual(a, a));
        EXPECT_FALSE(davrel::fuzzyIsEqual(a, b));
        EXPECT_FALSE(davrel::fuzzyCompareRelative(a, b, 1e-16));
        EXPECT_TRUE(davrel::fuzzyCompareRelative(a, b, 4.5e-16 * (a < 1e-300 ? 2 : 1)));
        const double va[2] = {a, a}, vb[2] = {a, b};
        EXPECT_FALSE(Vector(2, va) == Vector(2, vb));
    }
}

TEST(ScaleFamilies, FixedPointVectorsWithManyFractionalBits)
{
    // (3 << 20, -1, 12345) with e fractional bits: v * 2^-e.
    const int values[3] = {3 << 20, -1, 12345};
    for (int e : {0, 16, -20, 1000, 1023, 1030, 1060, 1074}) {
        SCOPED_TRACE(e);
        const davrel::Vector3 v = davrel::toVector3(values, e);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(v.data[i], std::ldexp(static_cast<double>(values[i]), -e)) << i;
    }
}
