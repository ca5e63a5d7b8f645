// Results at the edges where a closed form or a rank test stops holding: the
// Euler conversions at +-90 degrees of their middle angle, singular systems
// in the QR, LDLt and Cholesky solvers, scales near the ends of the double
// range, repeated eigenvalues and the small-angle and antipodal cases of the
// quaternion interpolation. Every table is checked against an outside
// reference: rotations rebuilt in long double from their axis rotations,
// LAPACK's LU, Cholesky and condition estimates, symmetric eigenvalues and
// inverses, and closed forms evaluated in long double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "davrel_matrix.h"
#include "davrel_matrix3x3.h"
#include "davrel_quaternion.h"
#include "davrel_vector.h"
#include "dvexception.h"
#include "lapack_binding.h"

using davrel::Matrix;
using davrel::Matrix3x3;
using davrel::Quaternion;
using davrel::Vector;

extern "C" {
// These norms and condition estimates serve lapackRcond and lapackRcondSpd below. The norm
// functions return their result by value, unlike the subroutines, which report through pointers.
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda, double* work);
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm, double* rcond,
             double* work, int* iwork, int* info);
double dlansy_(const char* norm, const char* uplo, const int* n, const double* a, const int* lda, double* work);
void dpocon_(const char* uplo, const int* n, const double* a, const int* lda, const double* anorm, double* rcond,
             double* work, int* iwork, int* info);
}

namespace {

const long double kPi = 3.141592653589793238462643383279502884L;
// The double factor prepares inputs for the library, while the reference side converts degrees
// with the long double kPi.
const double kDegToRad = 0.017453292519943295;

// --- Rotations in long double ----------------------------------------------------------

struct LQ {
    long double w, x, y, z;
};

// The Hamilton product with w first. As rotations of a vector by q v q*, the right factor acts
// first, so the order of the arguments matters.
LQ lmul(const LQ& p, const LQ& q)
{
    return LQ{p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
              p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x, p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

// The rotation of the given angle about axis 0, 1 or 2.
LQ axisQ(int axis, long double radians)
{
    // A quaternion carries half the rotation angle: 90 degrees about axis 0 gives (0.7071, 0.7071,
    // 0, 0).
    LQ q{std::cos(radians / 2), 0, 0, 0};
    (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = std::sin(radians / 2);
    return q;
}

LQ axisQDeg(int axis, long double degrees) { return axisQ(axis, degrees * kPi / 180); }

LQ lq(const DvQuaternion& q) { return LQ{q.w, q.x, q.y, q.z}; }

// The angle between the rotations of p and q, from the chord between the
// normalised quaternions (well conditioned at small angles, unlike acos of
// their dot product).
double rotationDistance(const LQ& p0, const LQ& q0)
{
    const auto unit = [](const LQ& q) {
        const long double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
        return LQ{q.w / n, q.x / n, q.y / n, q.z / n};
    };
    const LQ p = unit(p0), q = unit(q0);
    // q and -q are the same rotation, so the chord is measured to both signs and the shorter one
    // counts.
    const auto chord = [&p, &q](long double s) {
        const long double dw = p.w - s * q.w, dx = p.x - s * q.x, dy = p.y - s * q.y, dz = p.z - s * q.z;
        return std::sqrt(dw * dw + dx * dx + dy * dy + dz * dz);
    };
    const long double c = std::fmin(chord(1), chord(-1));
    // A chord c spans the angle 2 asin(c / 2) between quaternions, and the rotation angle is twice
    // that. For 90 degrees against the identity c = 0.765, and 4 asin(0.383) gives 90 degrees
    // back. A NaN input yields 2 pi, because fmin drops the NaN in favour of 1, so it fails the
    // tolerances used here.
    return static_cast<double>(4 * std::asin(std::fmin(c / 2, 1.0L)));
}

// Builds q0 q1 q2 with the library's own setters and product, angles in radians. The last rotation
// acts first on a vector. An axis other than 0 or 1 is taken as Z.
Quaternion product3(int a0, double r0, int a1, double r1, int a2, double r2)
{
    Quaternion q[3];
    const int axes[3] = {a0, a1, a2};
    const double angles[3] = {r0, r1, r2};
    for (int i = 0; i < 3; ++i) {
        if (axes[i] == 0)
            q[i].setRotateX(angles[i]);
        else if (axes[i] == 1)
            q[i].setRotateY(angles[i]);
        else
            q[i].setRotateZ(angles[i]);
    }
    Quaternion t, r;
    t.setQuatMulQuat(q[0], q[1]);
    r.setQuatMulQuat(t, q[2]);
    return r;
}

Vector vec3(double a, double b, double c)
{
    Vector v(3);
    v[0] = a;
    v[1] = b;
    v[2] = c;
    return v;
}

// Returns the message of a DvException, or an empty string when f completes. Other exception types
// pass through and fail the test that called it.
std::string thrown(const std::function<void()>& f)
{
    try {
        f();
    } catch (const DvException& e) {
        return e.what();
    }
    return std::string();
}

} // namespace

// Every rotation whose middle angle is +-90 degrees on a 5-degree grid of the
// outer angles, made by the library's own functions, must be rebuilt by the
// angles each conversion gives.
TEST(EulerAtTheGimbal, EveryConventionRebuildsTheRotationOnTheGrid)
{
    const double tol = 1e-13;
    // The table entries are lambdas without captures, which convert to plain function pointers.
    // Each takes the outer angles a and c in degrees and s = +-1 for the sign of the middle angle,
    // and returns the rotation error in radians.
    struct Convention {
        const char* name;
        double (*rebuildError)(int a, int s, int c);
    };
    const Convention conventions[] = {
        {"toEulerZXY",
         [](int a, int s, int c) {
             const Quaternion q = product3(0, a * kDegToRad, 1, s * 90 * kDegToRad, 2, c * kDegToRad);
             Vector e(3);
             q.toEulerZXY(e);
             // At a middle angle of +-90 degrees the two outer angles turn about the same line, so
             // many pairs describe one rotation. The rotations are therefore compared, not the
             // angles, and the factors must stand in the order in which product3 built q.
             const LQ r = lmul(lmul(axisQDeg(0, e[0]), axisQDeg(1, e[1])), axisQDeg(2, e[2]));
             return rotationDistance(lq(q), r);
         }},
        {"toEulerYUp",
         [](int a, int s, int c) {
             Quaternion q;
             q.setEulerYUp(vec3(a, s * 90, c));
             Vector e(3);
             q.toEulerYUp(e);
             // This constant is a turn of 120 degrees about (1, 1, 1), which carries x to y, y to
             // z and z to x. It stands to the left of the product, so it acts after the three axis
             // rotations.
             const LQ g{0.5L, 0.5L, 0.5L, 0.5L};
             const LQ r = lmul(g, lmul(lmul(axisQDeg(1, e[0]), axisQDeg(2, e[1])), axisQDeg(0, e[2])));
             return rotationDistance(lq(q), r);
         }},
        {"toEuler",
         [](int a, int s, int c) {
             Quaternion q;
             q.setEuler(vec3(a, s * 90, c));
             Vector e(3);
             q.toEuler(e);
             // e is indexed by axis here, but the product runs Z, Y, X, so the rotation about X
             // acts first.
             const LQ r = lmul(lmul(axisQDeg(2, e[2]), axisQDeg(1, e[1])), axisQDeg(0, e[0]));
             return rotationDistance(lq(q), r);
         }},
        {"Matrix3x3::toEulerYxz",
         [](int a, int s, int c) {
             const Quaternion q = product3(1, a * kDegToRad, 0, s * 90 * kDegToRad, 2, c * kDegToRad);
             Matrix m(3, 3);
             m.setQuat(q);
             double ay, ax, az;
             Matrix3x3(m).toEulerYxz(ay, ax, az, davrel::AngleRadians);
             // The angles were requested in radians, so axisQ is used directly. The outputs arrive
             // in the order of the factors: Y, X, Z.
             return rotationDistance(lq(q), lmul(lmul(axisQ(1, ay), axisQ(0, ax)), axisQ(2, az)));
         }},
        {"Matrix3x3::toEulerXzyYup",
         [](int a, int s, int c) {
             const Quaternion q = product3(0, a * kDegToRad, 2, s * 90 * kDegToRad, 1, c * kDegToRad);
             Matrix m(3, 3);
             m.setQuat(q);
             double ax, az, ay;
             Matrix3x3(m).toEulerXzyYup(ax, az, ay, davrel::AngleRadians);
             // The middle factor is the Z rotation, the one that product3 set to +-90 degrees.
             return rotationDistance(lq(q), lmul(lmul(axisQ(0, ax), axisQ(2, az)), axisQ(1, ay)));
         }},
        {"Matrix3x3::toEulerZxyYup",
         [](int a, int s, int c) {
             const Quaternion q = product3(2, a * kDegToRad, 0, s * 90 * kDegToRad, 1, c * kDegToRad);
             Matrix m(3, 3);
             m.setQuat(q);
             double az, ax, ay;
             Matrix3x3(m).toEulerZxyYup(az, ax, ay, davrel::AngleRadians);
             return rotationDistance(lq(q), lmul(lmul(axisQ(2, az), axisQ(0, ax)), axisQ(1, ay)));
         }},
    };
    for (const Convention& conv : conventions) {
        int wrong = 0, total = 0;
        double worst = 0;
        // Both ends of the range are included, which makes 73 values for each outer angle and 2 *
        // 73 * 73 = 10658 rotations for each convention.
        for (int s = -1; s <= 1; s += 2)
            for (int a = -180; a <= 180; a += 5)
                for (int c = -180; c <= 180; c += 5) {
                    const double d = conv.rebuildError(a, s, c);
                    ++total;
                    // The negated comparison also counts a NaN as wrong, which d > tol would let
                    // through.
                    if (!(d <= tol))
                        ++wrong;
                    worst = std::fmax(worst, d);
                }
        // One expectation per convention keeps a broken conversion from printing thousands of
        // failures, and the worst error tells rounding from a wrong branch.
        EXPECT_EQ(wrong, 0) << conv.name << ": " << wrong << " of " << total << ", worst " << worst;
    }
}

TEST(EulerAtTheGimbal, TheExampleOfTheZXYConversion)
{
    // Y(90) carries the z axis to the x axis, so Y(90) Z(20) = X(20) Y(90). The whole product is
    // X(30 + 20) Y(90), and with the last angle set to 0 the first must be 50.
    const Quaternion q = product3(0, 30 * kDegToRad, 1, 90 * kDegToRad, 2, 20 * kDegToRad);
    Vector e(3);
    q.toEulerZXY(e);
    EXPECT_EQ(e[1], 90.0);
    EXPECT_EQ(e[2], 0.0);
    EXPECT_NEAR(e[0], 50.0, 1e-12);
}

// --- Singular systems ---------------------------------------------------------------------

namespace {

// Small exactly singular matrices with mixed column and row scales: integer
// matrices of rank n - 1 (one column a combination of the others), columns
// and rows scaled by powers of two, which keeps them exactly singular.
std::vector<Matrix> singularSystems()
{
    std::vector<Matrix> out;
    // Two equal rows of exactly representable numbers: rank one without any rounding.
    Matrix first(2, 2);
    first(0, 0) = 0.125;
    first(0, 1) = 2.25;
    first(1, 0) = 0.125;
    first(1, 1) = 2.25;
    out.push_back(first);
    Matrix outer(2, 2);
    // These products are rounded, so this matrix has rank one only to working precision. That is
    // why the tests compare the condition estimate with a small bound and not with zero.
    const double u[2] = {0.1, 0.7}, v[2] = {0.3, 1.9};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            outer(i, j) = u[i] * v[j];
    out.push_back(outer);
    // The fixed seed makes the same matrices on each run, so a failure can be repeated.
    std::mt19937_64 rng(60);
    std::uniform_int_distribution<int> entry(-9, 9), scale(-12, 12);
    for (int n = 2; n <= 5; ++n)
        for (int k = 0; k < 40; ++k) {
            Matrix A(n, n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j + 1 < n; ++j)
                    A(i, j) = entry(rng);
            std::vector<int> mix(n - 1);
            for (int& m : mix)
                m = entry(rng);
            // The last column becomes the combination of the others. With n = 5 the sum stays
            // within 4 * 81 = 324, so it is exact in double. If every factor in mix is 0 the
            // column is zero, which is singular too.
            for (int i = 0; i < n; ++i) {
                double s = 0;
                for (int j = 0; j + 1 < n; ++j)
                    s += mix[j] * A(i, j);
                A(i, n - 1) = s;
            }
            // move the dependent column to a random place, then scale
            const int at = static_cast<int>(rng() % n);
            for (int i = 0; i < n; ++i)
                std::swap(A(i, at), A(i, n - 1));
            // ldexp changes just the exponent at these sizes, so the dependence between the
            // columns survives exactly.
            for (int j = 0; j < n; ++j) {
                const int e = scale(rng);
                for (int i = 0; i < n; ++i)
                    A(i, j) = std::ldexp(A(i, j), e);
            }
            for (int i = 0; i < n; ++i) {
                // The integer division truncates towards zero, which limits the row exponents to
                // -4..4 while the column exponents span -12..12.
                const int e = scale(rng) / 3;
                for (int j = 0; j < n; ++j)
                    A(i, j) = std::ldexp(A(i, j), e);
            }
            out.push_back(A);
        }
    // Two fixed matrices and 40 for each of the four sizes: 162 in all.
    return out;
}

// LAPACK's reciprocal condition estimate (1-norm) through LU; 0 when the LU
// meets an exact zero pivot.
double lapackRcond(const Matrix& A)
{
    const int n = static_cast<int>(A.rows);
    std::vector<double> a = lapack::colMajor(A);
    // dgecon_ needs 4 n doubles and n integers of workspace.
    std::vector<double> work(4 * n);
    std::vector<int> iwork(n), piv(n);
    // The norm must be taken before dgetrf_ replaces a by its factors, because the estimate
    // relates the norm of A to that of its inverse.
    const double anorm = dlange_("1", &n, &n, a.data(), &n, work.data());
    int info = 0;
    dgetrf_(&n, &n, a.data(), &n, piv.data(), &info);
    if (info != 0)
        return 0;
    double rcond = 0;
    dgecon_("1", &n, a.data(), &n, &anorm, &rcond, work.data(), iwork.data(), &info);
    return rcond;
}

// The same estimate through the Cholesky factor, for symmetric matrices. It returns 0 when the
// factorisation meets a pivot that is not positive, so 0 also covers indefinite input.
double lapackRcondSpd(const Matrix& A)
{
    const int n = static_cast<int>(A.rows);
    std::vector<double> a = lapack::colMajor(A);
    std::vector<double> work(3 * n);
    std::vector<int> iwork(n);
    // As in the LU version, the norm has to come from a before the factorisation overwrites it.
    // Only the lower triangle is read, here and in the calls below.
    const double anorm = dlansy_("1", "L", &n, a.data(), &n, work.data());
    int info = 0;
    dpotrf_("L", &n, a.data(), &n, &info);
    if (info != 0)
        return 0;
    double rcond = 0;
    dpocon_("L", &n, a.data(), &n, &anorm, &rcond, work.data(), iwork.data(), &info);
    return rcond;
}

// The spacing of doubles just above 1, 2^-52. Multiplied by n it is the bound below which the
// tests regard a matrix as singular.
const double kWorkingPrecision = 2.220446049250313e-16;

} // namespace

TEST(SingularSystems, EveryQrSolverRefusesThem)
{
    const std::vector<Matrix> systems = singularSystems();
    // One counter for each of the four call forms below, in order, so that a failure names the
    // form that let a system through.
    int accepted[4] = {0, 0, 0, 0};
    for (const Matrix& A0 : systems) {
        const DvSize n = A0.rows;
        // Confirms through LAPACK that the system really is singular to working precision before
        // the solvers are judged. For n = 5 the bound is about 1.1e-15.
        ASSERT_LT(lapackRcond(A0), n * kWorkingPrecision);
        Vector y(n);
        for (DvSize i = 0; i < n; ++i)
            y[i] = static_cast<double>(i + 1);
        {
            // Each form works on a fresh copy, so whatever a solver does to its matrix cannot
            // affect the next one.
            Matrix A(A0);
            Matrix B(n, 1, y.data);
            Matrix X(n, 1);
            // The message is checked as well, so an exception thrown for another reason, such as a
            // size mismatch, counts as accepted.
            if (thrown([&] { X.setSolveQR(B, A, nullptr, false); }).find("matrix is singular") == std::string::npos)
                ++accepted[0];
        }
        {
            Matrix A(A0);
            Vector x(n);
            if (thrown([&] { x.setSolveQR(y, A); }).find("matrix is singular") == std::string::npos)
                ++accepted[1];
        }
        {
            Matrix A(A0);
            Vector x(n);
            // The same amount of storage as the next form splits into W and its buffer: n (n + 1)
            // + 2 n + 1, which is 11 doubles for n = 2.
            std::vector<double> buffer(n + n * n + 2 * n + 1);
            if (thrown([&] { x.setSolveQR(y, A, buffer.data()); }).find("matrix is singular") == std::string::npos)
                ++accepted[2];
        }
        {
            Matrix A(A0);
            Vector x(n);
            Matrix W(n, n + 1);
            std::vector<double> buffer(2 * n + 1);
            if (thrown([&] { x.setSolveQR(y, A, W, buffer.data()); }).find("matrix is singular") ==
                std::string::npos)
                ++accepted[3];
        }
    }
    for (int f = 0; f < 4; ++f)
        EXPECT_EQ(accepted[f], 0) << "form " << f << " of " << systems.size();
}

TEST(SingularSystems, QrStillSolvesWellConditionedSystemsOfMixedScales)
{
    std::mt19937_64 rng(61);
    std::uniform_real_distribution<double> entry(-1, 1);
    std::uniform_int_distribution<int> scale(-16, 16);
    for (int k = 0; k < 100; ++k) {
        // The sizes cycle through 2 to 5.
        const DvSize n = 2 + k % 4;
        Matrix A(n, n);
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < n; ++j)
                A(i, j) = entry(rng) + (i == j ? 3.0 : 0.0);
        // Column scales can differ by a factor of up to 2^32 while the system remains solvable. A
        // rank test that compared the pivots of different columns directly could mistake a small
        // column for a dependent one.
        for (DvSize j = 0; j < n; ++j) {
            const int e = scale(rng);
            for (DvSize i = 0; i < n; ++i)
                A(i, j) = std::ldexp(A(i, j), e);
        }
        Vector y(n);
        for (DvSize i = 0; i < n; ++i)
            y[i] = entry(rng);
        Matrix B(n, 1, y.data);
        const Matrix ref = lapack::solve(A, B);
        Matrix work(A);
        Vector x(n);
        ASSERT_NO_THROW(x.setSolveQR(y, work)) << k;
        // Scaling a column by 2^e scales its unknown by 2^-e, so the components differ widely in
        // size and each is held to its own relative error.
        for (DvSize i = 0; i < n; ++i)
            EXPECT_NEAR(x[i], ref(i, 0), 1e-12 * std::fabs(ref(i, 0))) << k << " " << i;
    }
}

TEST(SingularSystems, CholeskySolversRefuseSemiDefiniteGramMatrices)
{
    std::mt19937_64 rng(62);
    std::uniform_int_distribution<int> entry(-9, 9), scale(-8, 8);
    int tried = 0, acceptedMatrix = 0, acceptedVector = 0;
    for (int k = 0; k < 400; ++k) {
        const DvSize n = 3 + k % 3;
        // G = V V^T with V of n - 1 columns: exact integer products, then a
        // symmetric scaling by powers of two.
        Matrix V(n, n - 1);
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j + 1 < n; ++j)
                V(i, j) = entry(rng);
        std::vector<int> e(n);
        for (int& x : e)
            x = scale(rng);
        Matrix G(n, n);
        // V has rank n - 1 at most, so G is positive semi-definite and singular. The integer sums
        // are exact, and the factor 2^(e[i] + e[j]) keeps G symmetric: with exponents 3 and -2 the
        // diagonal entries scale by 2^6 and 2^-4 and the shared entry by 2^1.
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < n; ++j) {
                double s = 0;
                for (DvSize t = 0; t + 1 < n; ++t)
                    s += V(i, t) * V(j, t);
                G(i, j) = std::ldexp(s, e[i] + e[j]);
            }
        bool zeroRow = false;
        // G(i, i) is a sum of squares, so it is zero only when the whole row i of V is zero.
        // Skipping those leaves matrices with a positive diagonal, whose singularity shows only
        // during elimination.
        for (DvSize i = 0; i < n; ++i)
            zeroRow = zeroRow || G(i, i) == 0;
        if (zeroRow)
            continue;
        ++tried;
        ASSERT_LT(lapackRcondSpd(G), n * kWorkingPrecision);
        Vector y(n);
        for (DvSize i = 0; i < n; ++i)
            y[i] = 1.0;
        {
            Matrix A(G), B(n, 1, y.data), X(n, 1);
            // Here any DvException with a message counts as a refusal. The text is not compared,
            // unlike in the QR test.
            if (thrown([&] { X.setSolveCholesky(B, A); }).empty())
                ++acceptedMatrix;
        }
        {
            Matrix A(G);
            Vector x(n);
            if (thrown([&] { x.setSolveCholesky(y, A); }).empty())
                ++acceptedVector;
        }
    }
    // tried is printed because the number of matrices depends on how many were skipped for a zero
    // row.
    EXPECT_EQ(acceptedMatrix, 0) << "of " << tried;
    EXPECT_EQ(acceptedVector, 0) << "of " << tried;
}

TEST(SingularSystems, CholeskyStillSolvesPositiveDefiniteSystems)
{
    std::mt19937_64 rng(63);
    std::uniform_real_distribution<double> entry(-1, 1);
    std::uniform_int_distribution<int> scale(-8, 8);
    for (int k = 0; k < 60; ++k) {
        const DvSize n = 2 + k % 5;
        Matrix V(n, n);
        // The diagonal of V lies in [1, 3) and the other entries in [-1, 1), which favours a V of
        // full rank and so a positive definite G.
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < n; ++j)
                V(i, j) = entry(rng) + (i == j ? 2.0 : 0.0);
        std::vector<int> e(n);
        for (int& x : e)
            x = scale(rng);
        Matrix G(n, n);
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < n; ++j) {
                double s = 0;
                for (DvSize t = 0; t < n; ++t)
                    s += V(i, t) * V(j, t);
                G(i, j) = std::ldexp(s, e[i] + e[j]);
            }
        // Guards the premise of the test: the scaled matrix must still be far enough from singular
        // for a solver to be expected to accept it.
        ASSERT_GT(lapackRcondSpd(G), 1e-14);
        Vector y(n);
        // The right-hand side gets the row scale of G. With S = diag(2^e) the system is S G0 S x =
        // S y0, so x = S^-1 G0^-1 y0 and the scaling merely rescales the unknowns.
        for (DvSize i = 0; i < n; ++i)
            y[i] = std::ldexp(entry(rng), e[i]);
        Matrix B(n, 1, y.data);
        // The reference goes through LU, so it shares no Cholesky step with the solvers under
        // test.
        const Matrix ref = lapack::solve(G, B);
        Matrix A(G), X(n, 1);
        ASSERT_NO_THROW(X.setSolveCholesky(B, A)) << k;
        Matrix A2(G);
        Vector x(n);
        ASSERT_NO_THROW(x.setSolveCholesky(y, A2)) << k;
        for (DvSize i = 0; i < n; ++i) {
            EXPECT_NEAR(X(i, 0), ref(i, 0), 1e-9 * std::fabs(ref(i, 0))) << k;
            // The matrix and vector forms must agree bit for bit, so a change in the order of
            // operations of one has to be made in the other too.
            EXPECT_EQ(x[i], X(i, 0)) << k;
        }
    }
}

// --- Scales near the ends of the double range ----------------------------------------------

TEST(ExtremeScales, LdltSolvesAtEveryScale)
{
    // s [[2, 1], [1, -3]] x = (1, 1): x = (4/7, -1/7) / s.
    for (int p = -200; p <= 200; p += 40) {
        // At s = 1e200 the product of two entries exceeds the double range, and at 1e-200 it
        // underflows to zero. A solver that forms an unscaled 2 by 2 determinant would fail at
        // both ends.
        const double s = std::pow(10.0, p);
        Matrix A(2, 2), B(2, 1), X(2, 1);
        A(0, 0) = 2 * s;
        A(0, 1) = s;
        A(1, 0) = s;
        A(1, 1) = -3 * s;
        B(0, 0) = 1;
        B(1, 0) = 1;
        ASSERT_NO_THROW(X.setSolveLDLt(B, A)) << p;
        // Multiplying the solution by s removes the scale, so the same absolute tolerance suits
        // all the exponents.
        const long double k = static_cast<long double>(s);
        EXPECT_NEAR(static_cast<double>(X(0, 0) * k), 4.0 / 7.0, 1e-15) << p;
        EXPECT_NEAR(static_cast<double>(X(1, 0) * k), -1.0 / 7.0, 1e-15) << p;
    }
}

TEST(ExtremeScales, LdltKeepsItsBitsUnderPowerOfTwoScaling)
{
    std::mt19937_64 rng(64);
    std::uniform_real_distribution<double> entry(-1, 1);
    for (int k = 0; k < 20; ++k) {
        const DvSize n = 2 + k % 6;
        Matrix A(n, n), B(n, 2);
        // Both halves are written from one random value, which makes A exactly symmetric. The
        // diagonal lies in [3, 5).
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j <= i; ++j)
                A(i, j) = A(j, i) = entry(rng) + (i == j ? 4.0 : 0.0);
        for (DvSize i = 0; i < n; ++i)
            B(i, 0) = entry(rng), B(i, 1) = entry(rng);
        // The unscaled solution supplies the bits that the scaled runs must reproduce.
        Matrix A1(A), X1(n, 2);
        X1.setSolveLDLt(B, A1);
        for (int e : {-900, -300, 300, 900}) {
            Matrix As(A), Xs(n, 2);
            for (DvSize i = 0; i < n; ++i)
                for (DvSize j = 0; j < n; ++j)
                    As(i, j) = std::ldexp(A(i, j), e);
            Xs.setSolveLDLt(B, As);
            for (DvSize i = 0; i < n; ++i)
                for (DvSize j = 0; j < 2; ++j)
                    EXPECT_EQ(std::ldexp(Xs(i, j), e), X1(i, j)) << k << " " << e;
        }
    }
}

TEST(ExtremeScales, RotationFromVectorToVectorAtAnyLength)
{
    std::mt19937_64 rng(65);
    std::uniform_real_distribution<double> entry(-1, 1), exponent(-200, 200);
    struct Pair {
        double a[3], b[3];
    };
    // The squares of 1e160 overflow a double and those of 1e-160 fall into the subnormal range, so
    // lengths taken without scaling break down. The third pair is perpendicular with opposite
    // extremes, and its rotation is 90 degrees about z.
    std::vector<Pair> pairs = {{{1e160, 2e160, 3e160}, {3, -1, 2}},
                               {{1e-160, 2e-160, 3e-160}, {3e-170, -1e-170, 2e-170}},
                               {{1e200, 0, 0}, {0, 1e-200, 0}}};
    for (int k = 0; k < 500; ++k) {
        Pair p;
        const double la = std::pow(10.0, exponent(rng)), lb = std::pow(10.0, exponent(rng));
        for (int i = 0; i < 3; ++i)
            p.a[i] = entry(rng) * la, p.b[i] = entry(rng) * lb;
        pairs.push_back(p);
    }
    int wrong = 0;
    for (const Pair& p : pairs) {
        // The closed form: q = (1 + cos, a x b / (|a| |b|)) normalised.
        long double a[3], b[3], na = 0, nb = 0;
        // The squares reach about 1e400, so this reference needs a long double with a wider
        // exponent range than double.
        for (int i = 0; i < 3; ++i)
            a[i] = p.a[i], b[i] = p.b[i], na += a[i] * a[i], nb += b[i] * b[i];
        na = std::sqrt(na);
        nb = std::sqrt(nb);
        for (int i = 0; i < 3; ++i)
            a[i] /= na, b[i] /= nb;
        const long double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        // The scalar part 1 + cos and the cross product, whose length is sin, are in the ratio of
        // cos and sin of the half angle, so normalising gives the quaternion. The formula breaks
        // down only for opposite vectors, where both parts vanish.
        LQ r{1 + c, a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const long double n = std::sqrt(r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z);
        r = LQ{r.w / n, r.x / n, r.y / n, r.z / n};
        Vector va(3, p.a), vb(3, p.b);
        Quaternion q;
        q.setRotationFromVecToVec(va, vb);
        // Written as a negated comparison so that a NaN distance would count as wrong.
        if (!(rotationDistance(lq(q), r) <= 1e-14))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "of " << pairs.size();
}

TEST(ExtremeScales, HelicalOfTinyRotations)
{
    // The step of 20 makes -20 the last exponent reached. At 1e-300 the squared length underflows
    // to zero, so a conversion that divides by a length computed that way would lose the vector.
    for (int p = -300; p <= -1; p += 20) {
        const double v[3] = {3 * std::pow(10.0, p), -2 * std::pow(10.0, p), 1 * std::pow(10.0, p)};
        // exp(v / 2) with |v| tiny: (1, v / 2) to working precision.
        const Quaternion q(1.0, v[0] / 2, v[1] / 2, v[2] / 2, false);
        Vector out(3);
        q.toHelical(out, true);
        // The tolerance is relative to each component, so returning zero for a tiny rotation
        // fails.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], v[i], 1e-15 * std::fabs(v[i])) << p << " " << i;
    }
}

TEST(ExtremeScales, CheckedInverseOfThreeByThreeAtLargeScales)
{
    const double base[9] = {4, 1, -2, 1, 5, 0.5, -2, 0.5, 6};
    // The determinant of base is 91 and grows with s^3: 9.1e301 still fits at 1e100, but at 1e103
    // it overflows. From 1e200 on the products of two entries overflow as well, so the inverse
    // cannot be formed from unscaled cofactors.
    for (int p : {0, 100, 103, 150, 200, 300}) {
        const double s = std::pow(10.0, p);
        Matrix A(3, 3);
        for (int i = 0; i < 9; ++i)
            A.data[i] = base[i] * s;
        const Matrix ref = lapack::inverse(A);
        Matrix X(A);
        ASSERT_NO_THROW(X.setInverseSelfChecked()) << p;
        // The absolute term is divided by s because the entries of the inverse shrink like 1 / s.
        // It gives room to entries that are small through cancellation.
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(X.data[i], ref.data[i], 1e-14 * std::fabs(ref.data[i]) + 1e-15 / s) << p << " " << i;
    }
}

// --- Repeated eigenvalues -------------------------------------------------------------------

TEST(RepeatedEigenvalues, ThreeByThreeSymmetricKeepsTheirDigits)
{
    std::mt19937_64 rng(66);
    std::uniform_real_distribution<double> angle(-3.14, 3.14);
    // The repeated value appears at the low end, at the high end, three times over and as zero,
    // and one spectrum has two values that differ only by 1e-6.
    const double spectra[][3] = {{1, 1, 2}, {1, 2, 2}, {-3, 5, 5}, {7, 7, 7}, {1e-3, 1e-3, 1}, {0, 0, 1},
                                 {2, 2, 2.000001}, {-1, -1, 1}};
    int wrong = 0, total = 0;
    double worst = 0;
    for (const auto& sp : spectra)
        for (int k = 0; k < 40; ++k) {
            const Quaternion q = product3(0, angle(rng), 1, angle(rng), 2, angle(rng));
            Matrix R(3, 3);
            R.setQuat(q);
            Matrix A(3, 3);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    long double s = 0;
                    // A = R diag(sp) R^T is summed in long double and rounded once per entry,
                    // which keeps the error of the construction small.
                    for (int t = 0; t < 3; ++t)
                        s += static_cast<long double>(R(i, t)) * sp[t] * R(j, t);
                    A(i, j) = static_cast<double>(s);
                }
            // Copies the upper triangle onto the lower one, so A is exactly symmetric whichever
            // half a routine reads.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < i; ++j)
                    A(i, j) = A(j, i);
            // The reference is computed from the stored A and not taken from sp, because rounding
            // in R and A already moves the eigenvalues slightly.
            const std::vector<double> ref = lapack::symmetricEigenvalues(A);
            Vector values(3);
            A.symmetricEigen3x3(values, nullptr);
            std::vector<double> got = {values[0], values[1], values[2]};
            // LAPACK returns the values ascending, so sorting makes the comparison independent of
            // the order the library uses.
            std::sort(got.begin(), got.end());
            // The reference is ascending, so the largest magnitude sits at one of its ends. It is
            // nonzero for all the spectra above.
            const double scale = std::fmax(std::fabs(ref[0]), std::fabs(ref[2]));
            for (int i = 0; i < 3; ++i) {
                const double err = std::fabs(got[i] - ref[i]) / scale;
                ++total;
                worst = std::fmax(worst, err);
                // A double root of the characteristic polynomial moves by about the square root of
                // an error in the coefficients, so 1e-16 there can become 1e-8 in the eigenvalue.
                // The bound of 1e-12 rules out that loss.
                if (!(err <= 1e-12))
                    ++wrong;
            }
        }
    EXPECT_EQ(wrong, 0) << "of " << total << ", worst " << worst;
}

// --- Interpolation at the edges ---------------------------------------------------------------

TEST(InterpolationEdges, SlerpOfAntipodalQuaternions)
{
    Quaternion a = product3(0, 0.3, 1, -0.7, 2, 1.1);
    // The exact negative of a: the same rotation, but at the far end of the quaternion sphere. The
    // sine of the angle between them is zero, so the usual slerp weights would divide by zero.
    const Quaternion b(-a.w, -a.x, -a.y, -a.z, false);
    for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        for (bool shortest : {true, false}) {
            Quaternion r;
            r.setSlerp(a, b, t, shortest);
            EXPECT_TRUE(std::isfinite(r.w) && std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z))
                << t << " " << shortest;
            EXPECT_NEAR(std::sqrt(r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z), 1.0, 1e-15) << t;
            // On the shortest path b is equivalent to a, so each t must give the rotation of a. On
            // the long way round, the direction of the arc is undefined, so only finiteness and
            // unit length are checked.
            if (shortest) {
                EXPECT_LE(rotationDistance(lq(r), lq(a)), 1e-15) << t;
            }
        }
    }
}

TEST(InterpolationEdges, SlerpWithoutShortestPathNearAntipodal)
{
    // b = -(a Y(eps)) as stored: the path that does not take the shortest
    // way is a (x) (a* b)^t, evaluated in long double from the stored a and
    // b. Its axis is that of a* b, which rounding of b moves by about
    // 1e-16 / sin(theta): the tolerance follows.
    const Quaternion a = product3(0, 0.3, 1, -0.7, 2, 1.1);
    const LQ la = lq(a);
    for (double eps : {1e-2, 1e-3, 1e-5, 1e-6, 1e-8}) {
        const LQ lb0 = lmul(la, axisQ(1, eps));
        const Quaternion b(static_cast<double>(-lb0.w), static_cast<double>(-lb0.x), static_cast<double>(-lb0.y),
                           static_cast<double>(-lb0.z), false);
        // a* b with the conjugate as the inverse, which relies on a having unit length. The result
        // is close to -(cos(eps / 2), 0, sin(eps / 2), 0).
        const LQ c = lmul(LQ{la.w, -la.x, -la.y, -la.z}, lq(b));
        const long double n = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
        // c.w is close to -1, where acos loses digits, while atan2 of the vector length keeps
        // them. For eps = 1e-2 the half angle is pi - 0.005.
        const long double half = std::atan2(n, c.w);
        for (double t : {0.25, 0.5, 0.75}) {
            // The power t multiplies the half angle, and dividing by n turns the vector part of c
            // into a unit axis. n is about eps / 2 and never zero for these steps.
            const long double h = t * half, k = std::sin(h) / n;
            const LQ expected = lmul(la, LQ{std::cos(h), k * c.x, k * c.y, k * c.z});
            Quaternion r;
            r.setSlerp(a, b, t, false);
            // The components are compared directly, because rotationDistance ignores the sign of a
            // quaternion and this test must fix it.
            const double d = std::fmax(std::fmax(std::fabs(r.w - expected.w), std::fabs(r.x - expected.x)),
                                       std::fmax(std::fabs(r.y - expected.y), std::fabs(r.z - expected.z)));
            // n is about eps / 2, so the bound is about 1.6e-13 for eps = 1e-2 and loosens to
            // 1.6e-7 for eps = 1e-8.
            EXPECT_LE(d, 8e-16 / static_cast<double>(n) + 1e-15) << eps << " " << t;
        }
    }
}

TEST(InterpolationEdges, ExtrapolatedWithTinySteps)
{
    const Quaternion a = product3(0, 0.3, 1, -0.7, 2, 1.1);
    const LQ la = lq(a);
    for (double step : {1e-5, 1e-8, 1e-9, 1e-12, 1e-15}) {
        // b is a followed on the right by a turn of step radians about Z, computed in long double
        // and rounded when stored.
        const LQ lb = lmul(la, axisQ(2, step));
        const Quaternion b(static_cast<double>(lb.w), static_cast<double>(lb.x), static_cast<double>(lb.y),
                           static_cast<double>(lb.z), false);
        // -2 runs backwards past a, 0.5 lies between the two, and 2 and 5 run beyond b.
        for (double t : {-2.0, 0.5, 2.0, 5.0}) {
            // The step is a rotation about a fixed axis, so its power t is just the angle t * step
            // about the same axis.
            const LQ expected = lmul(la, axisQ(2, t * step));
            Quaternion r;
            r.setExtrapolated(a, b, t);
            // b's rounding (1e-16 per component) moves the step by about
            // that much, and t scales it.
            EXPECT_LE(rotationDistance(lq(r), expected), 4e-16 * (std::fabs(t) + 1) + 1e-15) << step << " " << t;
        }
    }
}
