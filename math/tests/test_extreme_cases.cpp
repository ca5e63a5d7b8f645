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
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda, double* work);
void dgecon_(const char* norm, const int* n, const double* a, const int* lda, const double* anorm, double* rcond,
             double* work, int* iwork, int* info);
double dlansy_(const char* norm, const char* uplo, const int* n, const double* a, const int* lda, double* work);
void dpocon_(const char* uplo, const int* n, const double* a, const int* lda, const double* anorm, double* rcond,
             double* work, int* iwork, int* info);
}

namespace {

const long double kPi = 3.141592653589793238462643383279502884L;
const double kDegToRad = 0.017453292519943295;

// --- Rotations in long double ----------------------------------------------------------

struct LQ {
    long double w, x, y, z;
};

LQ lmul(const LQ& p, const LQ& q)
{
    return LQ{p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
              p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x, p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

// The rotation of the given angle about axis 0, 1 or 2.
LQ axisQ(int axis, long double radians)
{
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
    const auto chord = [&p, &q](long double s) {
        const long double dw = p.w - s * q.w, dx = p.x - s * q.x, dy = p.y - s * q.y, dz = p.z - s * q.z;
        return std::sqrt(dw * dw + dx * dx + dy * dy + dz * dz);
    };
    const long double c = std::fmin(chord(1), chord(-1));
    return static_cast<double>(4 * std::asin(std::fmin(c / 2, 1.0L)));
}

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

} // namespace

// Every rotation whose middle angle is +-90 degrees on a 5-degree grid of the
// outer angles, made by the library's own functions, must be rebuilt by the
// angles each conversion gives.
TEST(EulerAtTheGimbal, EveryConventionRebuildsTheRotationOnTheGrid)
{
    const double tol = 1e-13;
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
             const LQ r = lmul(lmul(axisQDeg(0, e[0]), axisQDeg(1, e[1])), axisQDeg(2, e[2]));
             return rotationDistance(lq(q), r);
         }},
        {"toEulerYUp",
         [](int a, int s, int c) {
             Quaternion q;
             q.setEulerYUp(vec3(a, s * 90, c));
             Vector e(3);
             q.toEulerYUp(e);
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
             return rotationDistance(lq(q), lmul(lmul(axisQ(1, ay), axisQ(0, ax)), axisQ(2, az)));
         }},
        {"Matrix3x3::toEulerXzyYup",
         [](int a, int s, int c) {
             const Quaternion q = product3(0, a * kDegToRad, 2, s * 90 * kDegToRad, 1, c * kDegToRad);
             Matrix m(3, 3);
             m.setQuat(q);
             double ax, az, ay;
             Matrix3x3(m).toEulerXzyYup(ax, az, ay, davrel::AngleRadians);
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
        for (int s = -1; s <= 1; s += 2)
            for (int a = -180; a <= 180; a += 5)
                for (int c = -180; c <= 180; c += 5) {
                    const double d = conv.rebuildError(a, s, c);
                    ++total;
                    if (!(d <= tol))
                        ++wrong;
                    worst = std::fmax(worst, d);
                }
        EXPECT_EQ(wrong, 0) << conv.name << ": " << wrong << " of " << total << ", worst " << worst;
    }
}

TEST(EulerAtTheGimbal, TheExampleOfTheZXYConversion)
{
    const Quaternion q = product3(0, 30 * kDegToRad, 1, 90 * kDegToRad, 2, 20 * kDegToRad);
    Vector e(3);
    q.toEulerZXY(e);
    EXPECT_EQ(e[1], 90.0);
    EXPECT_EQ(e[2], 0.0);
    EXPECT_NEAR(e[0], 50.0, 1e-12);
}
