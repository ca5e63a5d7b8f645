// Tests of davrel::Quaternion: construction, comparison, Hamilton products,
// inverses, the 4 x 4 product matrices, axis rotations, vector rotation,
// conversion from rotation matrices, normalisation and validity.
// The Euler conversions are in test_quaternion_euler.cpp.

#include "davrel_matrix.h"
#include "davrel_quaternion.h"
#include "davrel_vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

using davrel::MatrixF;
using davrel::Quaternion;
using davrel::Vector;

namespace {

// A NaN never compares equal to itself, so checks on results that may be NaN go through std::isnan
// rather than EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Expected values and reference operands, w first. Arithmetic on Q runs through the helpers below
// and not through Quaternion, so an error in the library's product cannot cancel out of both
// sides.
struct Q {
    double w, x, y, z;
};

// Compares with ==, so -0 matches 0 and a NaN component always fails. A test that cares about the
// sign of a zero has to add its own std::signbit check.
void expectQuat(const DvQuaternion& q, const Q& e, const char* what = "")
{
    EXPECT_EQ(q.w, e.w) << what;
    EXPECT_EQ(q.x, e.x) << what;
    EXPECT_EQ(q.y, e.y) << what;
    EXPECT_EQ(q.z, e.z) << what;
}

// The tolerance is absolute and per component. q and -q are not treated as the same rotation here,
// so a caller must settle the expected sign first.
void expectNearQuat(const DvQuaternion& q, const Q& e, double tol, const char* what = "")
{
    EXPECT_NEAR(q.w, e.w, tol) << what;
    EXPECT_NEAR(q.x, e.x, tol) << what;
    EXPECT_NEAR(q.y, e.y, tol) << what;
    EXPECT_NEAR(q.z, e.z, tol) << what;
}

// Hamilton product in long double, as an independent reference.
Q refMul(const Q& p, const Q& q)
{
    // The operands are widened before multiplying, so where long double is wider than double the
    // sums carry extra digits and the visible rounding happens once, in the casts of the result.
    const long double pw = p.w, px = p.x, py = p.y, pz = p.z;
    const long double qw = q.w, qx = q.x, qy = q.y, qz = q.z;
    return Q{static_cast<double>(pw * qw - px * qx - py * qy - pz * qz),
             static_cast<double>(pw * qx + px * qw + py * qz - pz * qy),
             static_cast<double>(pw * qy - px * qz + py * qw + pz * qx),
             static_cast<double>(pw * qz + px * qy - py * qx + pz * qw)};
}

// Equals the inverse only for a unit quaternion; for other inputs it differs from it by the factor
// of the squared norm.
Q conjugate(const Q& q)
{
    return Q{q.w, -q.x, -q.y, -q.z};
}

// Rotation matrix R(q) in long double, rounded to doubles (row-major 3 x 3).
std::vector<double> rotationMatrix(const Q& q)
{
    // The diagonal uses w*w + x*x - y*y - z*z rather than 1 - 2*(y*y + z*z), so a non-unit q
    // yields the rotation scaled by its squared norm. The callers pass the result of unit().
    const long double w = q.w, x = q.x, y = q.y, z = q.z;
    const long double m[9] = {w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y),
                              2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x),
                              2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z};
    std::vector<double> r(9);
    for (int i = 0; i < 9; ++i) r[i] = static_cast<double>(m[i]);
    return r;
}

// There is no guard for zero length: a zero q would give 0/0, so callers must pass at least one
// nonzero component.
Q unit(Q q)
{
    const long double n = std::sqrt(static_cast<long double>(q.w) * q.w + static_cast<long double>(q.x) * q.x +
                                    static_cast<long double>(q.y) * q.y + static_cast<long double>(q.z) * q.z);
    return Q{static_cast<double>(q.w / n), static_cast<double>(q.x / n), static_cast<double>(q.y / n),
             static_cast<double>(q.z / n)};
}

// The four-argument constructor stores its values as given, so non-unit, infinite and NaN operands
// reach the tested method unchanged.
Quaternion make(const Q& q)
{
    return Quaternion(q.w, q.x, q.y, q.z);
}

} // namespace

// --- Layout and construction -------------------------------------------------------------------

static_assert(sizeof(Quaternion) == 4 * sizeof(double), "four doubles, nothing else");
// Standard layout and the size check together back the reinterpret_cast to const double* in the
// first test, which reads w at index 0 and z at index 3.
static_assert(std::is_standard_layout<Quaternion>::value, "readable as a DvQuaternion");

TEST(QuaternionBasics, ConstructorsAndSetters)
{
    const Quaternion a(0.1, -0.2, 0.3, -0.4);
    expectQuat(a, {0.1, -0.2, 0.3, -0.4});
    const double* raw = reinterpret_cast<const double*>(&a);
    EXPECT_EQ(raw[0], 0.1);
    EXPECT_EQ(raw[3], -0.4);

    const double arr[] = {1, 2, 3, 4};
    expectQuat(Quaternion(arr), {1, 2, 3, 4});
    DvQuaternion rec{5, 6, 7, 8};
    expectQuat(Quaternion(rec), {5, 6, 7, 8});

    Vector v(6);
    for (DvSize i = 0; i < 6; ++i) v[i] = 10.0 + static_cast<double>(i);
    expectQuat(Quaternion(v), {10, 11, 12, 13}); // first four entries
    // Default construction gives the identity rotation, not four zeros.
    Quaternion q;
    expectQuat(q, {1, 0, 0, 0});
    q.setVec4(v);
    expectQuat(q, {10, 11, 12, 13});

    // Before each of these setters q holds different values, so a setter that stored nothing would
    // be caught by the check after it.
    q.setDirect(-1, -2, -3, -4);
    expectQuat(q, {-1, -2, -3, -4});
    q.setQuat(rec);
    expectQuat(q, {5, 6, 7, 8});
    q.setArray(arr);
    expectQuat(q, {1, 2, 3, 4});
    double out[4] = {};
    a.toArray(out);
    EXPECT_EQ(out[0], 0.1);
    EXPECT_EQ(out[1], -0.2);
    EXPECT_EQ(out[2], 0.3);
    EXPECT_EQ(out[3], -0.4);
    q.setIdentity();
    expectQuat(q, {1, 0, 0, 0});

    const Vector vv = a.vectorValue();
    ASSERT_EQ(vv.size, 4u);
    EXPECT_EQ(vv[0], 0.1);
    EXPECT_EQ(vv[1], -0.2);
    EXPECT_EQ(vv[2], 0.3);
    EXPECT_EQ(vv[3], -0.4);
}

TEST(QuaternionBasics, NormalizingConstructor)
{
    // With false the values stay as they are. With true they are divided by the length 5, so 3
    // becomes 0.6 and 4 becomes 0.8.
    expectQuat(Quaternion(0, 3, 0, 4, false), {0, 3, 0, 4});
    const Quaternion n(0, 3, 0, 4, true);
    // Doubles between 0.5 and 1 are about 1.1e-16 apart, so this tolerance accepts only the double
    // nearest to 0.6, and likewise for 0.8 below.
    EXPECT_NEAR(n.x, 0.6, 1e-16);
    EXPECT_NEAR(n.z, 0.8, 1e-16);
    EXPECT_EQ(n.w, 0.0);
    // The types library leaves a zero quaternion as it is.
    expectQuat(Quaternion(0, 0, 0, 0, true), {0, 0, 0, 0});
}

TEST(QuaternionBasics, MatrixRowsAndColumnsFollowTheStride)
{
    // A 4 x 5 block viewed with row stride 6 (the sixth column is padding).
    double storage[4 * 6];
    // Each entry holds its own offset, so the expected values can be read as positions: column 2
    // is 2, 2 + 6, 2 + 12, 2 + 18. Stepping by cols instead of stride would give 2, 7, 12, 17.
    for (int i = 0; i < 24; ++i) storage[i] = i;
    DvMatrix m;
    m.data = storage;
    m.rows = 4;
    m.cols = 5;
    m.stride = 6;
    m.flags = 0;
    Quaternion q;
    q.setMatCol(m, 2);
    expectQuat(q, {2, 8, 14, 20});
    // Row 1 starts at offset 6 and has five columns, of which the first four are taken.
    q.setMatRow(m, 1);
    expectQuat(q, {6, 7, 8, 9});
    m.data = nullptr; // the record wrapped the array; leave nothing to release
}

// --- Comparison ------------------------------------------------------------------------------

TEST(QuaternionCompare, EqualityTable)
{
    struct Case {
        Q a, b;
        bool equal;
    };
    // The std::nextafter row shows that the default comparison does not forgive even one step of
    // rounding at 1.0. Infinities are expected to compare unequal although their bits agree, just
    // like NaNs.
    const std::vector<Case> cases = {
        {{1, 0, 0, 0}, {1, 0, 0, 0}, true},
        {{0.5, -0.5, 0.5, 0.5}, {-0.5, 0.5, -0.5, -0.5}, true}, // q and -q
        {{0.5, -0.5, 0.5, 0.5}, {-0.5, 0.5, -0.5, 0.5}, false}, // neither q nor -q
        {{1, 0, 0, 0}, {1, 1e-20, 0, 0}, false},                // relative test
        {{1, 0, 0, 0}, {std::nextafter(1.0, 2.0), 0, 0, 0}, false},
        {{0, 0, 0, 0}, {-0.0, 0, -0.0, 0}, true},
        {{kNaN, 0, 0, 0}, {kNaN, 0, 0, 0}, false},
        {{kInf, 0, 0, 0}, {kInf, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        const Quaternion a = make(c.a);
        // b is a separate record, so the rule that an object equals itself, checked after the
        // loop, cannot decide these cases.
        const DvQuaternion b{c.b.w, c.b.x, c.b.y, c.b.z};
        EXPECT_EQ(a == b, c.equal) << c.a.w << " " << c.a.x << " / " << c.b.w << " " << c.b.x;
        EXPECT_EQ(a != b, !c.equal);
        EXPECT_EQ(a.isEqual(b), c.equal);
    }
    // The object itself is equal even when it holds a NaN.
    const Quaternion n(kNaN, 0, 0, 0);
    EXPECT_TRUE(n == n);
    EXPECT_TRUE(n.isEqual(n));
    // The same-object rule has to hold in the overload with an ulp limit too, even with the limit
    // at 0.
    EXPECT_TRUE(n.isEqual(n, 0));
}

TEST(QuaternionCompare, UlpTolerance)
{
    const double one = 1.0;
    // Two representable steps above 1.0, that is 1 + 2 * 2^-52. A limit of 2 must therefore accept
    // it and a limit of 1 must refuse it.
    const double up2 = std::nextafter(std::nextafter(one, 2.0), 2.0);
    const Quaternion a(one, 0.5, -0.25, 0);
    EXPECT_TRUE(a.isEqual(Quaternion(up2, 0.5, -0.25, 0), 2));
    EXPECT_FALSE(a.isEqual(Quaternion(up2, 0.5, -0.25, 0), 1));
    EXPECT_TRUE(a.isEqual(Quaternion(-up2, -0.5, 0.25, -0.0), 2)); // -q
    // w and y are negated but x is not, so this is neither q nor -q. The sign must be flipped for
    // the whole quaternion, not chosen per component, and no ulp limit this small may hide that.
    EXPECT_FALSE(a.isEqual(Quaternion(-up2, 0.5, 0.25, 0), 10));
    // Two NaNs with the same bits are equal under the ulp test.
    EXPECT_TRUE(Quaternion(kNaN, 0, 0, 0).isEqual(Quaternion(kNaN, 0, 0, 0), 0));
}

// --- Products and inverses -------------------------------------------------------------------

TEST(QuaternionProducts, UnitRules)
{
    // ij = k, jk = i and ki = j fix the handedness of the product; ji = -k fails if the operands
    // are swapped.
    const Quaternion i(0, 1, 0, 0), j(0, 0, 1, 0), k(0, 0, 0, 1);
    Quaternion r;
    r.setQuatMulQuat(i, j);
    expectQuat(r, {0, 0, 0, 1});
    r.setQuatMulQuat(j, k);
    expectQuat(r, {0, 1, 0, 0});
    r.setQuatMulQuat(k, i);
    expectQuat(r, {0, 0, 1, 0});
    r.setQuatMulQuat(j, i);
    expectQuat(r, {0, 0, 0, -1});
    r.setQuatMulQuat(i, i);
    expectQuat(r, {-1, 0, 0, 0});
}

TEST(QuaternionProducts, AllFormsAgainstReference)
{
    // The seed fixes the generator's sequence, but the standard leaves the distribution's
    // algorithm open, so another standard library may draw other values. The tolerances have to
    // hold for the whole range, not for one set of draws.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> dist(-2.0, 2.0);
    for (int n = 0; n < 200; ++n) {
        const Q a{dist(rng), dist(rng), dist(rng), dist(rng)};
        const Q b{dist(rng), dist(rng), dist(rng), dist(rng)};
        const Quaternion qa = make(a), qb = make(b);
        Quaternion r;
        // Components are at most 2 in size, so one component of a product is at most 4 * 2 * 2 =
        // 16. Doubles just below 16 are about 1.8e-15 apart, which makes this roughly two steps at
        // the largest results.
        const double tol = 4e-15;
        r.setQuatMulQuat(qa, qb);
        expectNearQuat(r, refMul(a, b), tol, "a b");
        // The operands are not unit, so comparing with the conjugate pins that the Inv forms do
        // not divide by the squared norm. A true inverse would fail here.
        r.setQuatMulInvQuat(qa, qb);
        expectNearQuat(r, refMul(a, conjugate(b)), tol, "a b*");
        r.setInvQuatMulQuat(qa, qb);
        expectNearQuat(r, refMul(conjugate(a), b), tol, "a* b");
        r.setInvQuatMulInvQuat(qa, qb);
        expectNearQuat(r, refMul(conjugate(a), conjugate(b)), tol, "a* b*");
        // The object is the left factor in selfMulQuat and the right factor in quatMulSelf, hence
        // the swapped arguments of refMul.
        expectNearQuat(qa.selfMulQuat(qb), refMul(a, b), tol, "selfMulQuat");
        expectNearQuat(qa.quatMulSelf(qb), refMul(b, a), tol, "quatMulSelf");
        const Q c{dist(rng), dist(rng), dist(rng), dist(rng)};
        // The object stands between its two arguments: b a c. Errors of two successive products
        // add up and the values are larger, hence the wider bound.
        expectNearQuat(qa.quatMulSelfMulQuat(qb, make(c)), refMul(refMul(b, a), c), 2e-14,
                       "quatMulSelfMulQuat");

        // Every input is read before the result is stored.
        Quaternion s = qa;
        // The expected value comes from the same method with a separate target, so the comparison
        // can be exact. If a component were stored too early, a later one would be computed from
        // it and differ.
        Quaternion expected;
        expected.setQuatMulQuat(qa, qa);
        s.setQuatMulQuat(s, s);
        expectQuat(s, {expected.w, expected.x, expected.y, expected.z}, "aliased");
        s = qa;
        expected.setInvQuatMulQuat(qa, qb);
        s.setInvQuatMulQuat(s, qb);
        expectQuat(s, {expected.w, expected.x, expected.y, expected.z}, "aliased a");
        s = qb;
        expected.setQuatMulInvQuat(qa, qb);
        s.setQuatMulInvQuat(qa, s);
        expectQuat(s, {expected.w, expected.x, expected.y, expected.z}, "aliased b");
    }
}

TEST(QuaternionProducts, Inverses)
{
    // The squared norm is 0.01 + 0.04 + 0.09 + 0.16 = 0.3, so a true inverse would have w = 0.1 /
    // 0.3. The expected w of 0.1 pins that the inverse here is the plain conjugate.
    Quaternion q(0.1, -0.2, 0.3, -0.4);
    q.setInverseSelf();
    expectQuat(q, {0.1, 0.2, -0.3, 0.4});
    Quaternion r;
    r.setInverseOf(q);
    expectQuat(r, {0.1, -0.2, 0.3, -0.4});
    // Source and target are the same object, so this must act like setInverseSelf.
    r.setInverseOf(r);
    expectQuat(r, {0.1, 0.2, -0.3, 0.4});
}

TEST(QuaternionProducts, LeftAndRightMatrices)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int n = 0; n < 50; ++n) {
        const Q a{dist(rng), dist(rng), dist(rng), dist(rng)};
        const Q p{dist(rng), dist(rng), dist(rng), dist(rng)};
        const Quaternion qa = make(a);
        // leftMat puts the quaternion on the left, L p = a p, and rightMat puts it on the right, R
        // p = p a, with p taken as the column (w, x, y, z).
        const MatrixF<4, 4> L = qa.leftMat();
        const MatrixF<4, 4> R = qa.rightMat();
        ASSERT_EQ(L.rows, 4u);
        ASSERT_EQ(L.cols, 4u);
        ASSERT_EQ(L.stride, 4u);
        const double pv[4] = {p.w, p.x, p.y, p.z};
        const Q ap = refMul(a, p), pa = refMul(p, a);
        const double apv[4] = {ap.w, ap.x, ap.y, ap.z};
        const double pav[4] = {pa.w, pa.x, pa.y, pa.z};
        for (int r = 0; r < 4; ++r) {
            // Summing in long double keeps the check's own rounding from using up the narrow
            // tolerance of 1e-15.
            long double sl = 0, sr = 0;
            for (int c = 0; c < 4; ++c) {
                sl += static_cast<long double>(L.data[r * L.stride + c]) * pv[c];
                sr += static_cast<long double>(R.data[r * R.stride + c]) * pv[c];
            }
            EXPECT_NEAR(static_cast<double>(sl), apv[r], 1e-15);
            EXPECT_NEAR(static_cast<double>(sr), pav[r], 1e-15);
        }
    }
    const MatrixF<4, 4> L = Quaternion(1, 2, 3, 4).leftMat();
    // Row 1 is the x component of a p, which is x p.w + w p.x - z p.y + y p.z; for (1, 2, 3, 4)
    // that gives 2, 1, -4, 3. A transposed matrix would show here.
    const double expected[16] = {1, -2, -3, -4, 2, 1, -4, 3, 3, 4, 1, -2, 4, -3, 2, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(L.data[i], expected[i]) << i;
    const MatrixF<4, 4> R = Quaternion(1, 2, 3, 4).rightMat();
    // Differs from the left matrix only in the signs of the off-diagonal entries of the lower
    // right 3 x 3 block, the cross product part, which changes sign when the factors swap.
    const double expectedR[16] = {1, -2, -3, -4, 2, 1, 4, -3, 3, -4, 1, 2, 4, 3, -2, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(R.data[i], expectedR[i]) << i;
}

// --- Rotations ------------------------------------------------------------------------------------

TEST(QuaternionRotations, AxisRotationsReplace)
{
    const double a = 0.7;
    // Starts from values that are no rotation, so a rotateX that multiplied into the old content
    // instead of replacing it would not give the expected result.
    Quaternion q(5, 6, 7, 8);
    q.rotateX(a);
    expectQuat(q, {std::cos(a / 2), std::sin(a / 2), 0, 0});
    q.rotateY(a);
    expectQuat(q, {std::cos(a / 2), 0, std::sin(a / 2), 0});
    q.rotateZ(a);
    expectQuat(q, {std::cos(a / 2), 0, 0, std::sin(a / 2)});
    q.setRotateX(-a);
    expectQuat(q, {std::cos(a / 2), -std::sin(a / 2), 0, 0});
    // The half angle is pi, so w is cos(pi) = -1. A full turn gives minus the identity, the same
    // rotation with the other sign, and it is not folded back to +1.
    q.setRotateY(2 * M_PI);
    EXPECT_NEAR(q.w, -1.0, 1e-16);
    // M_PI is a rounded value, so cos(M_PI / 2) is about 6e-17 and not 0; w therefore needs a
    // tolerance.
    q.setRotateZ(M_PI);
    EXPECT_NEAR(q.z, 1.0, 1e-16);
    EXPECT_NEAR(q.w, 0.0, 1e-16);
}

TEST(QuaternionRotations, RotateVector)
{
    const double h = std::sqrt(0.5);
    Vector ex(3);
    // Only the nonzero entry is set; the test relies on Vector(3) starting out as zeros.
    ex[0] = 1;
    const Vector r = Quaternion(h, 0, 0, h).rotate(ex); // 90 degrees about z
    ASSERT_EQ(r.size, 3u);
    EXPECT_NEAR(r[0], 0.0, 1e-16);
    // The next double above 1 is 1 + 2.2e-16, and h * h + h * h can land there because h is
    // rounded up, so the bound has to admit that one step.
    EXPECT_NEAR(r[1], 1.0, 2.3e-16);
    EXPECT_EQ(r[2], 0.0);

    // Against the long double sandwich product, for non-unit quaternions
    // too (the result is scaled by the squared norm).
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> dist(-1.5, 1.5);
    for (int n = 0; n < 100; ++n) {
        const Q q{dist(rng), dist(rng), dist(rng), dist(rng)};
        Vector v(3);
        v[0] = dist(rng);
        v[1] = dist(rng);
        v[2] = dist(rng);
        // The vector is embedded as a quaternion with w = 0, and x, y, z of q (0, v) q* are the
        // rotated vector. With the conjugate in place of the inverse, a non-unit q scales the
        // result by its squared norm.
        const Q p = refMul(refMul(q, Q{0, v[0], v[1], v[2]}), conjugate(q));
        const Vector rv = make(q).rotate(v);
        EXPECT_NEAR(rv[0], p.x, 2e-14);
        EXPECT_NEAR(rv[1], p.y, 2e-14);
        EXPECT_NEAR(rv[2], p.z, 2e-14);
    }
    // The order p = (0, v) q*, then q p, fixes the bits.
    const Quaternion q(0.3, -0.6, 0.2, 0.9);
    Vector v(3);
    v[0] = 0.25;
    v[1] = -1.5;
    v[2] = 2.0;
    Quaternion p(0, v[0], v[1], v[2]);
    Quaternion qc;
    qc.setInverseOf(q);
    // Both products read p while writing it, which depends on the aliasing behaviour checked in
    // AllFormsAgainstReference.
    p.setQuatMulQuat(p, qc);
    p.setQuatMulQuat(q, p);
    const Vector rv = q.rotate(v);
    EXPECT_EQ(rv[0], p.x);
    EXPECT_EQ(rv[1], p.y);
    EXPECT_EQ(rv[2], p.z);
}

TEST(QuaternionRotations, ConstantsCarryXToY)
{
    // Four halves are a turn of 120 degrees about (1, 1, 1): cos 60 = 0.5 and sin 60 / sqrt(3) =
    // 0.5. It takes x to y, y to z and z to x. Products of halves are exact in binary, so the
    // checks below need no tolerance.
    expectQuat(davrel::qgm, {0.5, 0.5, 0.5, 0.5});
    expectQuat(davrel::qmg, {0.5, -0.5, -0.5, -0.5});
    Vector ex(3), ey(3), ez(3);
    ex[0] = 1;
    ey[1] = 1;
    ez[2] = 1;
    const Vector a = davrel::qgm.rotate(ex);
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[1], 1.0);
    EXPECT_EQ(a[2], 0.0);
    const Vector b = davrel::qgm.rotate(ey);
    EXPECT_EQ(b[2], 1.0);
    const Vector c = davrel::qgm.rotate(ez);
    EXPECT_EQ(c[0], 1.0);
    Quaternion id;
    // qmg is the conjugate of qgm and both have norm 1, so their product is exactly the identity.
    id.setQuatMulQuat(davrel::qgm, davrel::qmg);
    expectQuat(id, {1, 0, 0, 0});
}

// --- setRmat ------------------------------------------------------------------------------------------

namespace {

// Points the record at a caller's row-major array (not owned).
void wrap3x3(DvMatrix& r, std::vector<double>& m, DvSize stride = 3)
{
    // The record only borrows m's buffer: the vector must outlive its use and must not be resized
    // meanwhile. flags = 0 marks the data as not owned.
    r.data = m.data();
    r.rows = 3;
    r.cols = 3;
    r.stride = stride;
    r.flags = 0;
}

// Drops the borrowed pointer and zeroes the shape, so that the record no longer refers to memory
// that belongs to the vector.
void unwrap(DvMatrix& m)
{
    m.data = nullptr;
    m.rows = m.cols = m.stride = 0;
}

} // namespace

TEST(QuaternionRmat, InvertsTheRotationMatrixInEveryBranch)
{
    // Each row makes a different component the largest, so each of the four
    // branches is taken; the result is q or -q with w >= 0.
    const std::vector<Q> cases = {
        unit({0.9, 0.1, -0.3, 0.2}),   unit({0.1, 0.9, -0.3, 0.2}), unit({-0.1, 0.3, -0.9, 0.2}),
        unit({0.2, -0.1, 0.3, -0.9}),  unit({-0.9, 0.2, 0.1, 0.3}), unit({0.3, -0.5, 0.51, 0.5}),
        unit({0.01, 0.02, 0.03, 1.0}), unit({1.0, 1e-9, 0, 0}),
    };
    // In {0.3, -0.5, 0.51, 0.5} the largest component leads by very little, so the choice of
    // branch is tried close to its boundary as well.
    for (const Q& q : cases) {
        std::vector<double> m = rotationMatrix(q);
        DvMatrix dm;
        wrap3x3(dm, m);
        // Starts from nines so that a component setRmat failed to write would be noticed.
        Quaternion r(9, 9, 9, 9);
        r.setRmat(dm);
        unwrap(dm);
        // q and -q have the same rotation matrix, so the input's sign cannot be recovered and the
        // expectation is flipped to w >= 0. For w = 0 the expected x is not positive, in line with
        // the (0, -1, 0, 0) result in ExactCases.
        const double s = q.w < 0 || (q.w == 0 && q.x > 0) ? -1.0 : 1.0;
        expectNearQuat(r, {s * q.w, s * q.x, s * q.y, s * q.z}, 1e-15);
        EXPECT_GE(r.w, 0.0);
    }

    std::mt19937 rng(11);
    std::normal_distribution<double> dist;
    for (int n = 0; n < 500; ++n) {
        // Normalising four independent normal draws spreads the rotations evenly over all
        // orientations.
        const Q q = unit({dist(rng), dist(rng), dist(rng), dist(rng)});
        std::vector<double> m = rotationMatrix(q);
        DvMatrix dm;
        wrap3x3(dm, m);
        Quaternion r;
        r.setRmat(dm);
        unwrap(dm);
        const double s = q.w < 0 ? -1.0 : 1.0;
        expectNearQuat(r, {s * q.w, s * q.x, s * q.y, s * q.z}, 1e-15);
    }
}

// The round trip through the matrix library's own rotation matrix, with one
// case per branch (w, x, y, z the largest component in turn).
TEST(QuaternionRmat, RoundTripThroughMatrixSetQuat)
{
    const std::vector<Q> cases = {unit({0.8, 0.3, -0.4, 0.2}), unit({0.3, -0.8, -0.4, 0.2}),
                                  unit({-0.3, 0.4, 0.8, 0.2}), unit({0.2, 0.3, -0.4, -0.8}),
                                  unit({-0.8, 0.3, -0.4, 0.2})};
    // Where w is negative, as in the last case, the same rotation is expected back with the four
    // signs flipped.
    for (const Q& q : cases) {
        davrel::Matrix m(3, 3);
        m.setQuat(make(q));
        Quaternion r;
        r.setRmat(m);
        const double s = q.w < 0 ? -1.0 : 1.0;
        expectNearQuat(r, {s * q.w, s * q.x, s * q.y, s * q.z}, 1e-15);
    }
    // leftMat and rightMat hold what Matrix::setLeftQuat and setRightQuat write.
    const Quaternion q(0.1, -0.7, 0.3, 0.2);
    davrel::Matrix l(4, 4), rr(4, 4);
    l.setLeftQuat(q);
    rr.setRightQuat(q);
    EXPECT_TRUE(l == q.leftMat());
    EXPECT_TRUE(rr == q.rightMat());
}

TEST(QuaternionRmat, ExactCases)
{
    // The identity: branch 0, vector part negated (w' = 1 is not negative).
    std::vector<double> id = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    DvMatrix m;
    // The record is wrapped again for each matrix below without an unwrap in between. That loses
    // nothing, because wrap3x3 overwrites the fields and the old pointer was only borrowed.
    wrap3x3(m, id);
    Quaternion q;
    q.setRmat(m);
    expectQuat(q, {1, 0, 0, 0});
    EXPECT_TRUE(std::signbit(q.x)); // -0: the sign rule was applied

    // 180 degrees about x: branch 1, w' = 0 is not negative, so (0, -1, 0, 0).
    std::vector<double> rx = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    // The trace is 1 - 1 - 1 = -1, so 4 w^2 = 1 + trace = 0 and w cannot serve as a divisor. 4 x^2
    // = 1 + 1 + 1 + 1 = 4 makes x the largest component.
    wrap3x3(m, rx);
    q.setRmat(m);
    expectQuat(q, {0, -1, 0, 0});

    // 90 degrees about x: t0 and t1 tie at 2; branch 0 wins, which gives
    // these bits (branch 1 would give the two values the other way round).
    std::vector<double> r90 = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    wrap3x3(m, r90);
    q.setRmat(m);
    // The two values are neighbouring doubles: 0.5 * sqrt(2) rounds to the first and 1 / sqrt(2)
    // to the second. Exact comparison is what tells the branches apart.
    expectQuat(q, {0.7071067811865476, 0.7071067811865475, 0, 0});

    // Only the top-left 3 x 3 block is read, following the row stride.
    std::vector<double> big = {1, 0, 0, 77, 77, 0, -1, 0, 77, 77, 0, 0, -1, 77, 77};
    // The 77s are padding. Row 1 starts at index 5; reading with a stride of 3 would start it at
    // index 3 and pick up a 77. cols is set afterwards because wrap3x3 always writes 3.
    wrap3x3(m, big, 5);
    m.cols = 5;
    q.setRmat(m);
    expectQuat(q, {0, -1, 0, 0});

    // A NaN first term keeps branch 0.
    std::vector<double> nan = {kNaN, 0, 0, 0, 1, 0, 0, 0, 1};
    wrap3x3(m, nan);
    q.setRmat(m);
    EXPECT_TRUE(std::isnan(q.w));
    unwrap(m);
}

// --- Normalisation and validity ------------------------------------------------------------------------

TEST(QuaternionNorm, NormalizeAndLength)
{
    // The squares add up to 1 + 4 + 4 + 16 = 25, so the length is exactly 5.
    Quaternion q(1, 2, 2, 4);
    EXPECT_EQ(q.cartesianLength(), 5.0);
    q.setNormalizeSelf();
    // Written as a product with the reciprocal length and not as 1 / 5.0, because the exact
    // comparison depends on that rounding.
    EXPECT_EQ(q.w, 1.0 * (1 / 5.0));
    EXPECT_EQ(q.z, 4.0 * (1 / 5.0));
    Quaternion r;
    r.setNormalizeQuat(Quaternion(0, 0, -3, 0));
    expectQuat(r, {0, 0, -1, 0});
    // The reciprocal of the length is infinite and 0 times infinity is NaN. The normalising
    // constructor, in contrast, leaves a zero quaternion unchanged.
    r.setNormalizeQuat(Quaternion(0, 0, 0, 0)); // no test for zero
    EXPECT_TRUE(std::isnan(r.w));
}

TEST(QuaternionNorm, ExtremeMagnitudesNormalise)
{
    // Components whose squares underflow or overflow are brought into range
    // by a power of two first; the constructor's normalising form likewise.
    struct Case {
        double in[4];
        double out[4];
    };
    // 1e-170 squared is 1e-340, which underflows to 0, and 1e160 squared is 1e320, which
    // overflows. 3e-320 and 4e-320 are subnormal and stored as 6072 and 8096 smallest steps; that
    // ratio is still exactly 3 to 4, so 0.6 and 0.8 are reachable within 1e-15.
    const Case cases[] = {
        {{1e-170, 1e-170, -1e-170, 1e-170}, {0.5, 0.5, -0.5, 0.5}},
        {{3e-320, 0, 0, -4e-320}, {0.6, 0, 0, -0.8}},
        {{1e160, -1e160, 1e160, 1e160}, {0.5, -0.5, 0.5, 0.5}},
        {{0, 1.7976931348623157e308, 0, 0}, {0, 1, 0, 0}},
        {{6e200, 0, 8e200, 0}, {0.6, 0, 0.8, 0}},
    };
    for (const Case& c : cases) {
        Quaternion q(c.in[0], c.in[1], c.in[2], c.in[3]);
        q.setNormalizeSelf();
        Quaternion built(c.in[0], c.in[1], c.in[2], c.in[3], true);
        const double got[4] = {q.w, q.x, q.y, q.z};
        const double byCtor[4] = {built.w, built.x, built.y, built.z};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], c.out[i], 1e-15) << c.in[0] << " component " << i;
            EXPECT_NEAR(byCtor[i], c.out[i], 1e-15) << c.in[0] << " component " << i;
        }
    }
    // Ordinary values keep the plain formula's bits in both forms.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int i = 0; i < 1000; ++i) {
        const double w = u(rng), x = u(rng), y = u(rng), z = u(rng);
        Quaternion q(w, x, y, z);
        q.setNormalizeSelf();
        // setNormalizeSelf multiplies by the rounded reciprocal while the constructor divides by
        // the length. The two can differ in the last bit, so each has its own expected formula.
        // The squares must be summed in this order for the bits to match.
        const double k = 1 / std::sqrt(w * w + x * x + y * y + z * z);
        EXPECT_EQ(q.w, w * k);
        EXPECT_EQ(q.z, z * k);
        Quaternion built(w, x, y, z, true);
        const double n = std::sqrt(w * w + x * x + y * y + z * z);
        EXPECT_EQ(built.x, x / n);
        EXPECT_EQ(built.y, y / n);
    }
}

TEST(QuaternionNorm, PositiveDefinite)
{
    struct Case {
        Q in, out;
    };
    // A negative w flips the four signs. With w = 0 or -0 nothing changes, whatever the sign of x,
    // because -0 is not less than 0; setRmat's sign rule for w = 0 differs from this.
    const std::vector<Case> cases = {
        {{-0.5, 0.5, -0.5, 0.5}, {0.5, -0.5, 0.5, -0.5}},
        {{0.5, 0.5, -0.5, 0.5}, {0.5, 0.5, -0.5, 0.5}},
        {{-0.0, 1, 0, 0}, {-0.0, 1, 0, 0}},
        {{0.0, -1, 0, 0}, {0.0, -1, 0, 0}},
    };
    for (const Case& c : cases) {
        Quaternion q = make(c.in);
        q.setPositiveDefinite();
        expectQuat(q, c.out);
    }
    // A NaN is not less than zero either, so the vector part keeps its signs.
    Quaternion n(kNaN, 1, 2, 3);
    n.setPositiveDefinite();
    EXPECT_EQ(n.x, 1.0);
    // Confirms that the constructor keeps the sign of -0, without which the -0 row above would
    // test an ordinary zero.
    EXPECT_TRUE(std::signbit(Quaternion(-0.0, 1, 0, 0).w));
}

TEST(QuaternionNorm, ValidityTable)
{
    struct Case {
        Q q;
        // Limit on how far the squared norm may be from 1. Zero or a negative value turns that
        // check off: the largest double passes with 0, and 2.3e-16 passes with -1.
        double tolerance;
        bool valid;
        // Position of the first non-finite component in the order w, x, y, z, so {1, 0, inf, NaN}
        // gives 2.
        DvSize index;
    };
    // Means that no component is infinite or NaN, not that the quaternion is valid: the zero
    // quaternion has this index and is still invalid.
    const DvSize none = static_cast<DvSize>(-1);
    // Components no larger than 2.220446049250313e-16 count as zero, which is invalid at any
    // tolerance, while 2.3e-16 is enough to pass. For {0.5, 0.5, 0.5, 0.6} the squared norm is
    // 0.75 + 0.36 = 1.11, so 0.1 refuses it and 0.12 accepts it.
    const std::vector<Case> cases = {
        {{0, 0, 0, 0}, 0, false, none},
        {{1, 0, 0, 0}, 1e-6, true, none},
        {{1, kNaN, 0, 0}, 1e-6, false, 1},
        {{1, 0, kInf, kNaN}, 0, false, 2},
        {{0, 0, 0, -kInf}, 0, false, 3},
        {{kNaN, kNaN, 0, 0}, 0, false, 0},
        {{1.7976931348623157e308, 0, 0, 0}, 0, true, none},
        {{0, 0, 2.220446049250313e-16, 0}, 0, false, none},
        {{0, 0, 2.3e-16, 0}, 0, true, none},
        {{0, 0, 2.3e-16, 0}, -1, true, none},
        {{1.0001, 0, 0, 0}, 1e-4, false, none}, // 1.0001^2 - 1 = 2.0001e-4
        {{1.0001, 0, 0, 0}, 3e-4, true, none},
        {{0.5, 0.5, 0.5, 0.5}, 1e-15, true, none},
        {{0.5, 0.5, 0.5, 0.6}, 0.1, false, none},
        {{0.5, 0.5, 0.5, 0.6}, 0.12, true, none},
    };
    for (const Case& c : cases) {
        const Quaternion q = make(c.q);
        EXPECT_EQ(q.isValid(c.tolerance), c.valid) << c.q.w << " " << c.q.x << " " << c.q.y << " " << c.q.z;
        const std::pair<DvSize, bool> v2 = q.isValid2(c.tolerance);
        EXPECT_EQ(v2.first, c.index);
        EXPECT_EQ(v2.second, c.valid);
    }
}

TEST(QuaternionNorm, Inclination)
{
    // The inclination is the angle between the z axis and its rotated image, so a turn about x
    // gives the turn's own angle and a turn about z gives 0.
    EXPECT_EQ(Quaternion(1, 0, 0, 0).inclination(), 0.0);
    Quaternion q;
    q.setRotateX(0.6);
    EXPECT_NEAR(q.inclination(), 0.6, 1e-15);
    q.setRotateZ(1.0); // about z: the z axis stays (cos^2 + sin^2 rounds to 1 here)
    EXPECT_EQ(q.inclination(), 0.0);
    // The quaternion is not normalised first: w = 2 gives a cosine of 4, outside the domain of
    // acos.
    EXPECT_TRUE(std::isnan(Quaternion(2, 0, 0, 0).inclination())); // plain acos
}

// --- The fixed-size matrix type ---------------------------------------------------------------------------

namespace {

// True if the R * C doubles behind m.data lie within the bytes of m itself. A pointer to the heap
// or into another matrix's storage fails.
template <DvSize R, DvSize C>
bool storageInside(const MatrixF<R, C>& m)
{
    const char* begin = reinterpret_cast<const char*>(&m);
    const char* end = begin + sizeof(m);
    const char* p = reinterpret_cast<const char*>(m.data);
    return p >= begin && p + R * C * sizeof(double) <= end;
}

} // namespace

TEST(MatrixF, StorageStaysInsideThroughCopiesAndMoves)
{
    MatrixF<4, 4> a = Quaternion(1, 2, 3, 4).leftMat();
    EXPECT_TRUE(storageInside(a));
    EXPECT_EQ(a.flags & DV_DATA_OWNED, 0u);
    EXPECT_EQ(a.flags, DV_DATA_EMBEDDED);
    // Row 1, column 2 of a left matrix is -z, here -4, so the values are checked as well as the
    // pointer.
    EXPECT_EQ(a(1, 2), -4.0);

    // Copying the data pointer as it stands would leave b pointing into a. The copy has to point
    // at its own storage and carry the values over.
    MatrixF<4, 4> b(a);
    EXPECT_TRUE(storageInside(b));
    EXPECT_NE(b.data, a.data);
    EXPECT_EQ(b(3, 1), -3.0);

    MatrixF<4, 4> c(std::move(b));
    EXPECT_TRUE(storageInside(c));
    EXPECT_EQ(c(3, 1), -3.0);
    // The moved-from matrix must still point at its own storage, since it can be assigned to or
    // destroyed later.
    EXPECT_TRUE(storageInside(b)); // NOLINT(bugprone-use-after-move)

    MatrixF<4, 4> d;
    EXPECT_EQ(d(2, 2), 0.0);
    d = c;
    EXPECT_TRUE(storageInside(d));
    EXPECT_EQ(d(0, 3), -4.0);
    // A write to d must not show in c, which proves that assignment copied the values and did not
    // share them.
    d(0, 3) = 100;
    EXPECT_EQ(c(0, 3), -4.0);
    d = std::move(c);
    EXPECT_TRUE(storageInside(d));
    EXPECT_EQ(d(0, 3), -4.0);
    // Self-assignment must neither clear the values nor move the pointer.
    d = d;
    EXPECT_EQ(d(0, 3), -4.0);

    // A container that relocates its elements: every element keeps pointing
    // at its own storage (ASan reports any use of a freed or moved-from buffer).
    std::vector<MatrixF<4, 4>> many;
    // There is no reserve, so the vector grows several times and relocates the matrices already in
    // it.
    for (int i = 0; i < 40; ++i) {
        many.push_back(Quaternion(i, 0, 0, 0).rightMat());
    }
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(storageInside(many[i]));
        // The right matrix of (i, 0, 0, 0) is i times the identity, so the first and last stored
        // entries both hold i, which shows that an element kept its own values across the full
        // array.
        EXPECT_EQ(many[i](0, 0), static_cast<double>(i));
        EXPECT_EQ(many[i].data[15], static_cast<double>(i));
    }

    // A non-square shape tells rows from columns: the stride is 4, so (2, 3) is at 2 * 4 + 3 = 11,
    // the last entry. A stride of 3 would put it at 9.
    MatrixF<3, 4> r;
    EXPECT_EQ(r.rows, 3u);
    EXPECT_EQ(r.cols, 4u);
    EXPECT_EQ(r.stride, 4u);
    r(2, 3) = 1.5;
    EXPECT_EQ(r.data[11], 1.5);
    MatrixF<3, 4> r2 = r;
    EXPECT_TRUE(storageInside(r2));
    EXPECT_EQ(r2.data[11], 1.5);
}
