// Tests of davrel::Squad: the counter cycle, the early states, hemisphere
// flips, constant-rate streams, flush, and the interpolation of a general
// stream against the spherical quadrangle formula evaluated in long double.

#include "davrel_quaternion.h"
#include "davrel_squad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using davrel::Quaternion;
using davrel::Squad;

namespace {

// Quaternion in long double, scalar part first. The reference formulas run in this type so that,
// where long double is wider than double, their own rounding stays small against tolerances near
// 1e-15.
struct LQ {
    long double w, x, y, z;
};

LQ lq(const DvQuaternion& q) { return LQ{q.w, q.x, q.y, q.z}; }

// Hamilton product, so the order of the factors matters: mul(conj(q), next) is the step from q to
// next, expressed in q's frame.
LQ mul(const LQ& p, const LQ& q)
{
    return LQ{p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
              p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x, p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

// Equals the inverse only for unit quaternions, which is what control() relies on.
LQ conj(const LQ& q) { return LQ{q.w, -q.x, -q.y, -q.z}; }

long double dot(const LQ& a, const LQ& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

// log of a unit quaternion: (0, phi n).
LQ lnq(const LQ& q)
{
    const long double s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    // With a zero vector part the axis is undefined and the division below would be 0 / 0. The
    // result is zero for w = -1 as well as for w = 1.
    if (s == 0)
        return LQ{0, 0, 0, 0};
    // atan2 gives the half angle in 0 to pi and, unlike acos, cannot leave its domain when
    // rounding pushes w slightly beyond 1.
    const long double k = std::atan2(s, q.w) / s;
    return LQ{0, k * q.x, k * q.y, k * q.z};
}

// Inverse of lnq for pure quaternions; v.w is ignored. The factor sin(p) / p takes its limit 1 at
// p = 0.
LQ expq(const LQ& v)
{
    const long double p = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    const long double k = p == 0 ? 1 : std::sin(p) / p;
    return LQ{std::cos(p), k * v.x, k * v.y, k * v.z};
}

// Interpolates along the arc between a and b exactly as given, without negating either to find the
// shorter way. Callers align the signs first, and a and b must not be opposite, because sin(T) is
// then zero.
LQ slerp(const LQ& a, const LQ& b, long double t)
{
    const long double d = dot(a, b);
    const LQ diff{a.w - b.w, a.x - b.x, a.y - b.y, a.z - b.z};
    const LQ sum{a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z};
    // The angle comes from the lengths of the difference and the sum, which stays accurate near 0,
    // where an acos of the dot product loses digits.
    const long double T = 2 * std::atan2(std::sqrt(dot(diff, diff)), std::sqrt(dot(sum, sum)));
    (void)d;
    // Below this angle sin(T) is too small to divide by usefully. The linear blend differs from
    // the arc only by terms of order T squared, about 1e-24.
    if (T < 1e-12L)
        return LQ{(1 - t) * a.w + t * b.w, (1 - t) * a.x + t * b.x, (1 - t) * a.y + t * b.y, (1 - t) * a.z + t * b.z};
    const long double ka = std::sin((1 - t) * T) / std::sin(T), kb = std::sin(t * T) / std::sin(T);
    return LQ{ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z};
}

// The control point of q between prev and next.
LQ control(const LQ& prev, const LQ& q, const LQ& next)
{
    const LQ l1 = lnq(mul(conj(q), next)), l2 = lnq(mul(conj(q), prev));
    // Moves q by minus a quarter of the summed logs towards both neighbours. With equal steps
    // about one axis the two logs cancel and the control point is q itself.
    return mul(q, expq(LQ{0, -0.25L * (l1.x + l2.x), -0.25L * (l1.y + l2.y), -0.25L * (l1.z + l2.z)}));
}

// The outer parameter 2t(1 - t) is 0 at t = 0 and t = 1, so the curve passes through q1 and q2. It
// peaks at 0.5 for t = 0.5, where the control points pull hardest.
LQ squad(const LQ& q1, const LQ& q2, const LQ& s1, const LQ& s2, long double t)
{
    return slerp(slerp(q1, q2, t), slerp(s1, s2, t), 2 * t * (1 - t));
}

// Normalises the axis, so callers may pass any length except zero.
Quaternion axisAngle(double angle, double ax, double ay, double az)
{
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    const double s = std::sin(angle / 2) / n;
    return Quaternion(std::cos(angle / 2), s * ax, s * ay, s * az);
}

// Largest difference of a component. q and -q count as far apart although they are the same
// rotation, so these checks also pin the sign.
double distance(const DvQuaternion& a, const LQ& b)
{
    return static_cast<double>(std::fmax(std::fmax(std::fabs(a.w - b.w), std::fabs(a.x - b.x)),
                                         std::fmax(std::fabs(a.y - b.y), std::fabs(a.z - b.z))));
}

TEST(Squad, CounterAndSize)
{
    Squad s;
    EXPECT_EQ(s.counter(), 0u);
    EXPECT_EQ(s.size(), 0u);
    // After 7 the counter returns to 4, not 0. It thus keeps its value modulo 4 while staying
    // apart from the start-up values 1 to 3, and the size remains 4.
    const DvSize counters[] = {1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7, 4};
    const DvSize sizes[] = {1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4};
    for (int i = 0; i < 12; ++i) {
        s.add(axisAngle(0.1 * i, 0, 0, 1));
        EXPECT_EQ(s.counter(), counters[i]);
        EXPECT_EQ(s.size(), sizes[i]);
    }
    // Checked at compile time: adding or widening a member of Squad stops the build here.
    static_assert(sizeof(Squad) == 200, "layout");
}

TEST(Squad, OneSampleIsConstant)
{
    Squad s;
    const Quaternion q = axisAngle(0.7, 1, -2, 0.5);
    s.add(q);
    for (double t : {0.0, 0.5, 1.0}) {
        Quaternion out;
        s.interpolate(out, t, false);
        EXPECT_LT(distance(out, lq(q)), 1e-16) << t;
    }
}

TEST(Squad, NegatedSamplesAreStoredBackInTheHemisphere)
{
    Squad s;
    const Quaternion q = axisAngle(0.7, 1, -2, 0.5);
    const Quaternion m(-q.w, -q.x, -q.y, -q.z);
    s.add(q);
    s.add(m);
    s.add(q);
    s.add(m);
    // Had the negated samples been kept as given, the results would not match q at these
    // parameters, since distance() tells q from -q.
    for (double t : {0.0, 0.3, 0.5, 1.0}) {
        Quaternion out;
        s.interpolate(out, t, false);
        EXPECT_LT(distance(out, lq(q)), 1e-15) << t;
    }
}

TEST(Squad, ConstantStepsAboutOneAxis)
{
    Squad s;
    const double step = 0.2;
    // Equal steps make the control points coincide with the samples, so the curve is a plain slerp
    // and its midpoint lies halfway in angle: for i = 2 that is 0.2 * 0.5 = 0.1.
    for (int i = 0; i < 6; ++i) {
        s.add(axisAngle(step * i, 0.3, 0.4, 1));
        if (i < 2)
            continue;
        // The segment runs from sample i - 2 to sample i - 1.
        Quaternion out;
        s.interpolate(out, 0.0, false);
        EXPECT_LT(distance(out, lq(axisAngle(step * (i - 2), 0.3, 0.4, 1))), 1e-15) << i;
        s.interpolate(out, 1.0, false);
        EXPECT_LT(distance(out, lq(axisAngle(step * (i - 1), 0.3, 0.4, 1))), 1e-15) << i;
        s.interpolate(out, 0.5, false);
        EXPECT_LT(distance(out, lq(axisAngle(step * (i - 1.5), 0.3, 0.4, 1))), 1e-15) << i;
    }
    // After two samples the segment runs from the extrapolated one before
    // the first sample to the first.
    Squad two;
    // The step is 0.8 - 0.5 = 0.3, so the extrapolated sample before the first one lies at 0.2.
    two.add(axisAngle(0.5, 0, 1, 0));
    two.add(axisAngle(0.8, 0, 1, 0));
    Quaternion out;
    two.interpolate(out, 0.0, false);
    EXPECT_LT(distance(out, lq(axisAngle(0.2, 0, 1, 0))), 1e-15);
    two.interpolate(out, 1.0, false);
    EXPECT_LT(distance(out, lq(axisAngle(0.5, 0, 1, 0))), 1e-15);
}

TEST(Squad, FlushRepeatsTheLastStep)
{
    Squad s;
    for (int i = 0; i < 5; ++i)
        s.add(axisAngle(0.1 * i * i, 1, 0, 0)); // growing steps: 0.1, 0.3, 0.5, 0.7
    // The angles added are 0, 0.1, 0.4, 0.9 and 1.6. The first flush moves the segment on to 0.9
    // to 1.6; the second reaches the sample extrapolated with the last step, 1.6 + 0.7 = 2.3.
    s.flush();
    Quaternion out;
    s.interpolate(out, 1.0, false);
    EXPECT_LT(distance(out, lq(axisAngle(1.6, 1, 0, 0))), 1e-15);
    s.interpolate(out, 0.0, false);
    EXPECT_LT(distance(out, lq(axisAngle(0.9, 1, 0, 0))), 1e-15);
    s.flush();
    s.interpolate(out, 0.0, false);
    EXPECT_LT(distance(out, lq(axisAngle(1.6, 1, 0, 0))), 1e-15);
    s.interpolate(out, 1.0, false);
    EXPECT_LT(distance(out, lq(axisAngle(2.3, 1, 0, 0))), 1e-15); // the extrapolated sample
}

TEST(Squad, GeneralStreamAgainstTheQuadrangleFormula)
{
    std::vector<Quaternion> samples;
    for (int i = 0; i < 9; ++i)
        samples.push_back(axisAngle(0.3 + 0.25 * i + 0.05 * i * i, std::cos(0.4 * i), std::sin(0.4 * i), 0.5 + 0.1 * i));
    // One sign flipped: the stream must flip it back.
    samples[5] = Quaternion(-samples[5].w, -samples[5].x, -samples[5].y, -samples[5].z);
    Squad s;
    std::vector<LQ> kept;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        s.add(samples[i]);
        LQ q = lq(samples[i]);
        // The sign is compared with the last kept sample, not the last raw one. Otherwise the
        // sample after the flipped one would be negated as well.
        if (!kept.empty() && dot(q, kept.back()) < 0)
            q = LQ{-q.w, -q.x, -q.y, -q.z};
        kept.push_back(q);
        if (i < 3)
            continue;
        // Segment from kept[i - 2] to kept[i - 1], control points from
        // their neighbours.
        const LQ s1 = control(kept[i - 3], kept[i - 2], kept[i - 1]);
        // A control point needs a neighbour on both sides, hence four samples before the first
        // comparison. This s2 is the next segment's s1.
        const LQ s2 = control(kept[i - 2], kept[i - 1], kept[i]);
        for (double t : {0.0, 0.2, 0.5, 0.77, 1.0}) {
            Quaternion out;
            s.interpolate(out, t, false);
            EXPECT_LT(distance(out, squad(kept[i - 2], kept[i - 1], s1, s2, t)), 2e-15) << i << " " << t;
            Quaternion pos;
            // From i = 6 the sample angles exceed pi, so the kept quaternions have negative w and
            // the flag really has to change the sign.
            s.interpolate(pos, t, true);
            EXPECT_GE(pos.w, 0.0);
        }
    }
}

TEST(Squad, AngularVelocityIsContinuousAcrossSegments)
{
    std::vector<Quaternion> samples;
    for (int i = 0; i < 8; ++i)
        samples.push_back(axisAngle(0.2 * i + 0.03 * i * i, 1, 0.2 * i, 0.3));
    Squad s;
    const double h = 1e-5;
    Quaternion endA, endB;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        s.add(samples[i]);
        if (i < 3)
            continue;
        Quaternion start, startH;
        s.interpolate(start, 0.0, false);
        s.interpolate(startH, h, false);
        // The segment at i = 3 is the first one recorded, so there is no earlier end to compare
        // with.
        if (i > 3) {
            // the rate at the end of the previous segment and at the start of this one
            for (int k = 0; k < 4; ++k) {
                // Walks the four components by index, which relies on w, x, y and z lying next to
                // each other in memory.
                const double* a = &endA.w;
                const double* b = &endB.w;
                const double* c = &start.w;
                const double* d = &startH.w;
                EXPECT_NEAR((b[k] - a[k]) / h, (d[k] - c[k]) / h, 1e-3) << i << " " << k;
            }
        }
        // Saved after the comparison, so that the next pass still sees the end of the previous
        // segment in endA and endB.
        s.interpolate(endA, 1.0 - h, false);
        s.interpolate(endB, 1.0, false);
    }
}

} // namespace
