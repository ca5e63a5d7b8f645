// Tests of the Euler-angle conversions of davrel::Quaternion: toEuler,
// toEulerZXY, setEulerYUp / toEulerYUp, toEulerWithError and
// toEulerUncertainty. The quaternions of the tables were built from the
// listed angles with 50-digit arithmetic and rounded to doubles; the expected
// outputs are the double-precision values of the conversions, computed
// independently and committed here. Every output is also checked by
// composing the axis rotations again (in long double) and comparing with the
// input quaternion up to its sign.

#include "davrel_quaternion.h"
#include "davrel_vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using davrel::Quaternion;
using davrel::Vector;

namespace {

const long double kPi = 3.141592653589793238462643383279502884L;

struct LQ {
    long double w, x, y, z;
};

LQ lmul(const LQ& p, const LQ& q)
{
    return LQ{p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
              p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x, p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

LQ axisQ(int axis, long double degrees)
{
    const long double h = degrees * kPi / 360.0L;
    LQ q{std::cos(h), 0, 0, 0};
    (axis == 0 ? q.x : axis == 1 ? q.y : q.z) = std::sin(h);
    return q;
}

// Largest component difference between q and +-r.
double signedDistance(const DvQuaternion& q, const LQ& r)
{
    const long double dp = std::fmax(std::fmax(std::fabs(q.w - r.w), std::fabs(q.x - r.x)),
                                     std::fmax(std::fabs(q.y - r.y), std::fabs(q.z - r.z)));
    const long double dm = std::fmax(std::fmax(std::fabs(q.w + r.w), std::fabs(q.x + r.x)),
                                     std::fmax(std::fabs(q.y + r.y), std::fabs(q.z + r.z)));
    return static_cast<double>(std::fmin(dp, dm));
}

Vector vec3(double a, double b, double c)
{
    Vector v(3);
    v[0] = a;
    v[1] = b;
    v[2] = c;
    return v;
}

struct EulerRow {
    double q[4];
    double angles[3]; // the angles the quaternion was built from
    double expected[3];
};

// q = Z(yaw) Y(pitch) X(roll) for angles (roll, pitch, yaw), near and at the
// singular pitches +-90.
const EulerRow kToEuler[] = {
    { {0.9515485246437886, 0.03813457647485015, 0.189307857412, 0.23929833774473033}, {10, 20, 30}, {10.0, 20.0, 29.999999999999996} },
    { {0.09278547266036082, -0.7006814711205933, 0.09180636833476852, 0.7014327642936673}, {-45, 89.9, 120}, {-44.99999999999614, 89.8999999999998, 120.00000000000233} },
    { {0.5000000059604102, 0.49999999840291287, 0.4999999940395898, -0.5000000015970871}, {30, 89.999999, -60}, {0.0, 90.0, -89.99999950000003} },
    { {0.7069990853988242, -0.012340714939826926, 0.7069990853988242, 0.012340714939826926}, {5, 90, 7}, {0.0, 90.0, 2.0} },
    { {0.707106173493839, 1.0715257303114037e-07, -0.7071073888787176, -1.0715257303114037e-07}, {170, -89.9999, -170}, {169.99999999932913, -89.99989999908513, -169.99999999932913} },
    { {0.7071067811865476, 0.0, -0.7071067811865476, 0.0}, {0, -90, 0}, {0.0, -90.0, 0.0} },
    { {-0.3826824373607445, 0.0011401907022154031, -0.9238785375069415, -0.0011401907022154031}, {179.9, 45, -179.9}, {179.9, 44.99999999999999, -179.9} },
    { {0.5303300858899106, -0.6597396084411711, -0.5303300858899106, 0.0473671727453765}, {-120, -30, 60}, {-120.00000000000001, -29.999999999999993, 60.00000000000001} },
    { {0.7071067811865476, 0.0, 0.7071067811865476, 0.0}, {0, 90, 0}, {0.0, 90.0, 0.0} },
    { {0.6123724357572664, 0.35355339058789564, 0.6123724356343226, -0.3535533905986519}, {25, 89.99999999, -35}, {0.0, 90.0, -59.99999999577383} },
};

// q = X(e0) Y(e1) Z(e2), including the families that carry x onto +-y and
// pitches near +-90 (the one within the gimbal band is given as X(25) Y(90)).
const EulerRow kToEulerZXY[] = {
    { {0.943714364147489, 0.12767944069578066, 0.14487812541736916, 0.26853582275156923}, {10, 20, 30}, {10.000000000000002, 20.0, 29.999999999999996} },
    { {0.5610658565948777, 0.4298473827673975, 0.5609047697841021, 0.4310709585728526}, {-45, 89.9, 120}, {-45.00000000000258, 89.8999999999998, 120.00000000000638} },
    { {0.5000000596041005, 0.499999984029127, -0.4999999403958957, -0.5000000159708692}, {30, -89.99999, -60}, {30.00000000611064, -89.99999000683569, -60.00000000300099} },
    { {0.3867944247762152, 0.04698885827541832, 0.9197685401001614, -0.04698885827541832}, {170, 45, -170}, {170.0, 45.00000000000001, -170.0} },
    { {0.6830127018922193, 0.18301270189221933, 0.18301270189221933, 0.6830127018922193}, {0, 30, 90}, {0.0, 30.000000000000004, 90.0} },
    { {0.6408563820557885, 0.29883623873011983, -0.29883623873011983, -0.6408563820557885}, {0, -50, -90}, {0.0, -50.0, -90.0} },
    { {0.6903455276963345, 0.15304591875994702, 0.690345526463375, 0.15304591870611484}, {15, 89.9999999, 10}, {25.0, 90.0, 0.0} },
    { {0.5334459566839191, -0.5485803925852577, 0.5334459566839191, 0.36045856275882965}, {-100, 10, 80}, {-100.00000000000001, 10.000000000000005, 80.00000000000001} },
};

struct YUpRow {
    double e[3];
    double q[4];         // setEulerYUp(e) in doubles
    double reference[4]; // qgm Y(e0) Z(e1) X(e2), 50 digits rounded
    double back[3];      // toEulerYUp(q)
};

const YUpRow kYUp[] = {
    { {10.0, 20.0, 30.0}, {0.20131048764138504, 0.6147244358103233, 0.5975257510887348, 0.4738680537545348}, {0.20131048764138498, 0.6147244358103233, 0.5975257510887348, 0.47386805375453483}, {9.999999999999998, 19.99999999999999, 29.999999999999996} },
    { {-170.0, 89.99999, 45.0}, {0.6272113565706827, 0.3265056344727085, -0.6272113936818124, 0.3265055167712428}, {0.6272113565706828, 0.3265056344727086, -0.6272113936818124, 0.32650551677124273}, {-170.00000004591618, 89.99998993415716, 45.00000001288578} },
    { {60.0, -89.999999, -120.0}, {3.085335570363057e-09, -0.7071067758425899, -3.085335265051725e-09, 0.7071067865305052}, {3.0853353659313648e-09, -0.7071067758425899, -3.0853353659313648e-09, 0.7071067865305051}, {179.99999913397457, -90.0, 0.0} },
    { {30.0, 90.0, 0.0}, {-0.18301270189221924, 0.6830127018922193, 0.18301270189221935, 0.6830127018922194}, {-0.18301270189221933, 0.6830127018922193, 0.18301270189221933, 0.6830127018922193}, {29.999999999999993, 90.0, 0.0} },
    { {-45.0, -90.0, 0.0}, {0.6532814824381883, 0.27059805007309856, 0.6532814824381882, -0.27059805007309845}, {0.6532814824381883, 0.2705980500730985, 0.6532814824381883, -0.2705980500730985}, {-44.99999999999999, -90.0, 0.0} },
    { {0.0, 0.0, 0.0}, {0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}, {0.0, 0.0, 0.0} },
    { {179.0, -45.0, -179.0}, {-0.653181984504173, 0.25919671612363615, -0.653181984504173, 0.28199938402256075}, {-0.653181984504173, 0.25919671612363615, -0.653181984504173, 0.28199938402256086}, {179.0, -44.999999999999986, -179.0} },
};

struct ErrorRow {
    double q[4];
    double error[3];
    double expected[3];
};

// Orientations with roll and yaw near +-180, so that the perturbed angles
// need the pull back across the wrap.
const ErrorRow kWithError[] = {
    { {0.08689982407469746, 0.0867482874719123, 0.9924101274941691, -0.006730084953698097}, {0.01, 0.002, -0.003}, {179.2964218333622, 10.11338193388702, 169.8246210706332} },
    { {0.08689982407469746, 0.0867482874719123, 0.9924101274941691, -0.006730084953698097}, {-0.004, 0.001, 0.003}, {180.1595848770231, 10.057206277304472, 170.17458409607698} },
    { {0.08689982407469746, 0.0867482874719123, 0.9924101274941691, -0.006730084953698097}, {0.0, 0.0, 0.0}, {179.9, 9.999999999999998, 170.0} },
    { {-0.173647957113284, -0.0005054716915838121, 0.9848075324585617, -0.0005054716915838121}, {0.01, 0.002, -0.003}, {-180.4604369381838, -19.886026275387287, -180.13328551688647} },
    { {-0.173647957113284, -0.0005054716915838121, 0.9848075324585617, -0.0005054716915838121}, {-0.004, 0.001, 0.003}, {-179.78333059459067, -19.943104489377458, -179.766973488517} },
    { {-0.173647957113284, -0.0005054716915838121, 0.9848075324585617, -0.0005054716915838121}, {0.0, 0.0, 0.0}, {-179.95, -20.0, -179.95} },
    { {0.8600421736976789, 0.3033717744712595, 0.40219849353410964, 0.08080468869083998}, {0.01, 0.002, -0.003}, {49.44685758521234, 39.79478339638093, 30.03088574911568} },
    { {0.8600421736976789, 0.3033717744712595, 0.40219849353410964, 0.08080468869083998}, {-0.004, 0.001, 0.003}, {50.099495449433434, 40.09497817735593, 29.798441495535727} },
    { {0.8600421736976789, 0.3033717744712595, 0.40219849353410964, 0.08080468869083998}, {0.0, 0.0, 0.0}, {50.000000000000014, 40.00000000000001, 30.000000000000004} },
};

const ErrorRow kUncertainty[] = {
    { {0.08689982407469746, 0.0867482874719123, 0.9924101274941691, -0.006730084953698097}, {0.01, 0.02, 0.005}, {0.5751516249271962, 1.1456849009197505, 0.29090086420726324} },
    { {0.08689982407469746, 0.0867482874719123, 0.9924101274941691, -0.006730084953698097}, {0.001, 0.0, 0.0}, {0.05729575086521367, 3.0337068460183282e-15, 0.0} },
    { {-0.173647957113284, -0.0005054716915838121, 0.9848075324585617, -0.0005054716915838121}, {0.01, 0.02, 0.005}, {0.5823393912640623, 1.1456862877239637, 0.30486039058041764} },
    { {-0.173647957113284, -0.0005054716915838121, 0.9848075324585617, -0.0005054716915838121}, {0.001, 0.0, 0.0}, {0.05729575086521947, 0.0, 4.9227844771419246e-14} },
    { {0.8600421736976789, 0.3033717744712595, 0.40219849353410964, 0.08080468869083998}, {0.01, 0.02, 0.005}, {0.9469810870739341, 0.768065423613302, 1.171867259872898} },
    { {0.8600421736976789, 0.3033717744712595, 0.40219849353410964, 0.08080468869083998}, {0.001, 0.0, 0.0}, {0.05729575086522237, 1.2134827384073313e-14, 6.404745667978754e-15} },
};

bool nearSingular(double pitch)
{
    return std::fabs(std::fabs(pitch) - 90.0) < 1e-3;
}

} // namespace

TEST(QuaternionEuler, ToEulerTable)
{
    for (const EulerRow& row : kToEuler) {
        const Quaternion q(row.q);
        Vector out = vec3(7, 7, 7);
        q.toEuler(out);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(out[i], row.expected[i]) << "angles " << row.angles[0] << ", " << row.angles[1]
                                                     << ", " << row.angles[2] << " entry " << i;
        }
        const Vector ret = q.toEuler();
        ASSERT_EQ(ret.size, 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(ret[i], out[i]);

        // Z(yaw) Y(pitch) X(roll) of the outputs gives the quaternion back, to
        // a precision that falls with the distance from the singular pitch
        // (roll and yaw come from atan2 of arguments of the order of
        // cos(pitch)). At exactly +-90 only yaw -+ roll is defined: roll is 0
        // and yaw carries the turn, and the rotation is rebuilt all the same.
        const LQ back = lmul(lmul(axisQ(2, out[2]), axisQ(1, out[1])), axisQ(0, out[0]));
        const double gap = std::fabs(90.0 - std::fabs(row.angles[1]));
        if (gap == 0) {
            EXPECT_NEAR(std::fabs(out[1]), 90.0, 1e-6);
            EXPECT_LT(signedDistance(q, back), 1e-12) << row.angles[0] << " " << row.angles[1] << " " << row.angles[2];
        } else {
            const double tol = gap > 1e-3 ? 1e-13 : gap > 1e-7 ? 2e-8 : 1e-6;
            EXPECT_LT(signedDistance(q, back), tol) << row.angles[0] << " " << row.angles[1] << " " << row.angles[2];
        }
        EXPECT_LE(std::fabs(out[1]), 90.0);
        if (!nearSingular(row.angles[1])) {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], row.angles[i], 1e-11);
        }
    }
}

TEST(QuaternionEuler, PitchIsClampedAtNinety)
{
    Quaternion q;
    q.setRotateY(M_PI / 2); // 2(xz - wy) is exactly -1 here
    Vector out = vec3(0, 0, 0);
    q.toEuler(out);
    EXPECT_EQ(out[1], 90.0);
    // Rounded components whose asin argument lies just beyond -1.
    const Quaternion beyond(0.7071067811865476, 0, 0.7071067811865476, 0);
    beyond.toEuler(out);
    EXPECT_EQ(out[1], 90.0);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[2], 0.0);
    const Quaternion below(0.7071067811865476, 0, -0.7071067811865476, 0);
    below.toEuler(out);
    EXPECT_EQ(out[1], -90.0);
    // No normalisation: a scaled quaternion saturates the clamp as well.
    Quaternion(2, 0, 2, 0).toEuler(out);
    EXPECT_EQ(out[1], 90.0);
}

TEST(QuaternionEuler, ToEulerZXYTable)
{
    for (const EulerRow& row : kToEulerZXY) {
        const Quaternion q(row.q);
        Vector out = vec3(7, 7, 7);
        q.toEulerZXY(out);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(out[i], row.expected[i]) << "angles " << row.angles[0] << ", " << row.angles[1]
                                                     << ", " << row.angles[2] << " entry " << i;
        }
        const LQ back = lmul(lmul(axisQ(0, out[0]), axisQ(1, out[1])), axisQ(2, out[2]));
        EXPECT_LT(signedDistance(q, back), nearSingular(row.angles[1]) ? 2e-8 : 1e-13) << row.angles[0] << " " << row.angles[1] << " " << row.angles[2];
    }
}

TEST(QuaternionEuler, ZXYSingularFamilies)
{
    // Rotations carrying x onto +y are Y(t) Z(90): out = (0, t, 90); onto -y
    // Y(t) Z(-90): out = (0, t, -90) (through -2 atan2(x, w)).
    for (double t : {-150.0, -30.0, 0.0, 45.0, 120.0}) {
        for (double sign : {1.0, -1.0}) {
            const LQ l = lmul(axisQ(1, t), axisQ(2, 90.0 * sign));
            const Quaternion q(static_cast<double>(l.w), static_cast<double>(l.x), static_cast<double>(l.y),
                               static_cast<double>(l.z));
            Vector out = vec3(7, 7, 7);
            q.toEulerZXY(out);
            const double s = q.x * q.y + q.z * q.w;
            if (std::fabs(s) > 0.4999999999999999) {
                EXPECT_EQ(out[0], 0.0);
                EXPECT_EQ(out[2], 90.0 * sign);
                EXPECT_DOUBLE_EQ(out[1], sign * 2 * std::atan2(q.x, q.w) * 57.29577951308232);
            }
            const LQ back = lmul(lmul(axisQ(0, out[0]), axisQ(1, out[1])), axisQ(2, out[2]));
            EXPECT_LT(signedDistance(q, back), 1e-13) << t << " " << sign;
        }
    }
}

TEST(QuaternionEuler, YUpTable)
{
    for (const YUpRow& row : kYUp) {
        const Vector e = vec3(row.e[0], row.e[1], row.e[2]);
        Quaternion q(9, 9, 9, 9);
        q.setEulerYUp(e);
        EXPECT_DOUBLE_EQ(q.w, row.q[0]);
        EXPECT_DOUBLE_EQ(q.x, row.q[1]);
        EXPECT_DOUBLE_EQ(q.y, row.q[2]);
        EXPECT_DOUBLE_EQ(q.z, row.q[3]);
        EXPECT_NEAR(q.w, row.reference[0], 1e-15);
        EXPECT_NEAR(q.x, row.reference[1], 1e-15);
        EXPECT_NEAR(q.y, row.reference[2], 1e-15);
        EXPECT_NEAR(q.z, row.reference[3], 1e-15);

        Vector out = vec3(7, 7, 7);
        q.toEulerYUp(out);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out[i], row.back[i]) << row.e[1] << " entry " << i;
        const LQ g{0.5L, 0.5L, 0.5L, 0.5L};
        const LQ back = lmul(lmul(lmul(g, axisQ(1, out[0])), axisQ(2, out[1])), axisQ(0, out[2]));
        EXPECT_LT(signedDistance(q, back), nearSingular(row.e[1]) ? 2e-8 : 1e-13) << row.e[1];
        if (!nearSingular(row.e[1])) {
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], row.e[i], 1e-9);
        }
    }
    // (10, 20, 30) comes back within 1e-9.
    Quaternion q;
    q.setEulerYUp(vec3(10, 20, 30));
    Vector out = vec3(0, 0, 0);
    q.toEulerYUp(out);
    EXPECT_NEAR(out[0], 10, 1e-9);
    EXPECT_NEAR(out[1], 20, 1e-9);
    EXPECT_NEAR(out[2], 30, 1e-9);
}

TEST(QuaternionEuler, WithErrorTable)
{
    for (const ErrorRow& row : kWithError) {
        const Quaternion q(row.q);
        const Vector error = vec3(row.error[0], row.error[1], row.error[2]);
        Vector out = vec3(7, 7, 7);
        q.toEulerWithError(error, out);
        Vector plain = vec3(0, 0, 0);
        q.toEuler(plain);
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(out[i], row.expected[i]) << "entry " << i;
            EXPECT_LE(std::fabs(out[i] - plain[i]), 180.0); // continuous with the unperturbed angles
        }
        // The error vector may be the output vector.
        Vector same = vec3(row.error[0], row.error[1], row.error[2]);
        q.toEulerWithError(same, same);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(same[i], out[i]);
    }
}

TEST(QuaternionEuler, UncertaintyTable)
{
    for (const ErrorRow& row : kUncertainty) {
        const Quaternion q(row.q);
        const Vector sigma = vec3(row.error[0], row.error[1], row.error[2]);
        Vector out = vec3(7, 7, 7);
        q.toEulerUncertainty(sigma, out);
        ASSERT_EQ(out.size, 3u);
        for (int i = 0; i < 3; ++i) {
            // Results of the order of 1e-14 are rounding noise of a zero spread.
            EXPECT_NEAR(out[i], row.expected[i], 1e-12 * (1 + row.expected[i])) << "entry " << i;
        }
    }
}

TEST(QuaternionEuler, UncertaintyAtIdentity)
{
    // About x alone at the identity, the roll of the sigma points is
    // -+2 atan(sqrt(6) sigma / 2): the spread is that angle over sqrt(6).
    const double sigma = 0.01;
    Vector out = vec3(0, 0, 0);
    Quaternion().toEulerUncertainty(vec3(sigma, 0, 0), out);
    const long double a = 2 * std::atan(std::sqrt(6.0L) * sigma / 2) * 180 / kPi;
    EXPECT_NEAR(out[0], static_cast<double>(a / std::sqrt(6.0L)), 1e-13);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);

    // The output takes the three entries whatever its size was.
    Vector longer(5);
    Quaternion().toEulerUncertainty(vec3(0, 0, sigma), longer);
    ASSERT_EQ(longer.size, 3u);
    EXPECT_NEAR(longer[2], static_cast<double>(a / std::sqrt(6.0L)), 1e-13);
    Vector empty;
    Quaternion().toEulerUncertainty(vec3(0, sigma, 0), empty);
    ASSERT_EQ(empty.size, 3u);
    EXPECT_NEAR(empty[1], static_cast<double>(a / std::sqrt(6.0L)), 1e-13);

    // An output of three entries is written in place, also when it wraps
    // memory it does not own.
    DvVector3 inside;
    Quaternion().toEulerUncertainty(vec3(sigma, 0, 0), inside);
    EXPECT_EQ(inside.data, inside.values);
    EXPECT_EQ(inside.values[0], out[0]);
    double buffer[3] = {7, 7, 7};
    Vector wrapped(3);
    wrapped.relocate(buffer, 0);
    Quaternion().toEulerUncertainty(vec3(sigma, 0, 0), wrapped);
    EXPECT_EQ(wrapped.data, buffer);
    EXPECT_EQ(buffer[0], out[0]);
    EXPECT_EQ(buffer[1], 0.0);
}

TEST(QuaternionEuler, RandomRoundTripsInAllConventions)
{
    // Angles inside the principal ranges, away from the singular pitches:
    // every conversion gives its angles back.
    unsigned state = 12345;
    auto next = [&state](double lo, double hi) {
        state = state * 1103515245u + 12345u;
        return lo + (hi - lo) * ((state >> 8) & 0xFFFF) / 65535.0;
    };
    for (int n = 0; n < 300; ++n) {
        const double a = next(-179, 179), b = next(-89, 89), c = next(-179, 179);
        Vector out = vec3(0, 0, 0);

        const LQ zyx = lmul(lmul(axisQ(2, c), axisQ(1, b)), axisQ(0, a));
        const Quaternion q1(static_cast<double>(zyx.w), static_cast<double>(zyx.x), static_cast<double>(zyx.y),
                            static_cast<double>(zyx.z));
        q1.toEuler(out);
        EXPECT_NEAR(out[0], a, 1e-10);
        EXPECT_NEAR(out[1], b, 1e-10);
        EXPECT_NEAR(out[2], c, 1e-10);

        const LQ xyz = lmul(lmul(axisQ(0, a), axisQ(1, b)), axisQ(2, c));
        const Quaternion q2(static_cast<double>(xyz.w), static_cast<double>(xyz.x), static_cast<double>(xyz.y),
                            static_cast<double>(xyz.z));
        q2.toEulerZXY(out);
        const LQ back2 = lmul(lmul(axisQ(0, out[0]), axisQ(1, out[1])), axisQ(2, out[2]));
        EXPECT_LT(signedDistance(q2, back2), 1e-13);
        if (std::fabs(q2.x * q2.y + q2.z * q2.w) < 0.49) {
            EXPECT_NEAR(out[0], a, 1e-10);
            EXPECT_NEAR(out[1], b, 1e-10);
            EXPECT_NEAR(out[2], c, 1e-10);
        }

        Quaternion q3;
        q3.setEulerYUp(vec3(a, b, c));
        q3.toEulerYUp(out);
        EXPECT_NEAR(out[0], a, 1e-10);
        EXPECT_NEAR(out[1], b, 1e-10);
        EXPECT_NEAR(out[2], c, 1e-10);
    }
}

TEST(QuaternionEuler, ToEulerRebuildsTheRotationAtNinetyDegreesPitch)
{
    // Z(yaw) Y(+-90) X(roll) on a grid, the +-180 wrap included: the angles
    // returned (roll 0 there) must compose to the same rotation.
    for (double pitch : {90.0, -90.0})
        for (double yaw = -180; yaw <= 180; yaw += 15)
            for (double roll = -180; roll <= 180; roll += 15) {
                const LQ l = lmul(lmul(axisQ(2, yaw), axisQ(1, pitch)), axisQ(0, roll));
                const Quaternion q(static_cast<double>(l.w), static_cast<double>(l.x), static_cast<double>(l.y),
                                   static_cast<double>(l.z));
                Vector out = vec3(7, 7, 7);
                q.toEuler(out);
                const LQ back = lmul(lmul(axisQ(2, out[2]), axisQ(1, out[1])), axisQ(0, out[0]));
                EXPECT_LT(signedDistance(q, back), 1e-12) << yaw << " " << pitch << " " << roll;
                EXPECT_EQ(out[0], 0.0);
                EXPECT_EQ(out[1], pitch);
                EXPECT_LE(std::fabs(out[2]), 180.0);
            }
}
