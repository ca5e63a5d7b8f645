/*
 * Quaternion arithmetic in w, x, y, z order, with conversions to and from rotation matrices and
 * several Euler angle sequences. Public methods mostly copy their operands into local Q4 values,
 * compute there and store at the end, so a result may overwrite one of its own inputs. Rotations
 * are unit quaternions acting as q (x) v (x) conj(q), and q and -q mean the same rotation. Most
 * formulas rely on unit length without checking it, so callers normalise first. Euler angles are
 * in degrees, while single-axis rotations, error vectors and the inclination are in radians.
 */
#include "davrel_quaternion.h"

#include "davrel_math_base.h"
#include "davrel_vector.h"

#include <cmath>
#include <new>

namespace davrel {

// The fixed turn between the frame of the Y-up angles and that of the stored quaternion. qmg is
// its conjugate, so qmg (x) qgm is the identity; setEulerYUp applies one and toEulerYUp removes it
// with the other, and the two must be changed together.
const Quaternion qgm(0.5, 0.5, 0.5, 0.5);
const Quaternion qmg(0.5, -0.5, -0.5, -0.5);

namespace {

const double kRadToDeg = 57.29577951308232;
const double kDegToRad = 0.017453292519943295;
const double kLargestFinite = 1.7976931348623157e308;
// The spacing of doubles just above 1. isValid2 treats components no larger than this as zero when
// no tolerance is given.
const double kEpsilon = 2.220446049250313e-16;
// 0.5 - 2^-53, two representable steps below 0.5.
const double kSingularLimit = 0.4999999999999999;
// The gimbal band of the Euler conversions: a middle angle's sine within
// 2^-48 of +-1 (half of it for the half-sine tests), about 8.4e-8 rad of
// +-90 degrees, is taken as +-90. Rounding leaves rotations made at +-90 up
// to a few units of 2^-53 inside; there the outer angles read one by one
// are rounding noise, and only their sum or difference means anything.
const double kGimbalHalfSine = 0.5 - 1.7763568394002505e-15;
const double kGimbalSine = 1 - 3.552713678800501e-15;

// A plain value copy of a quaternion, which lets the helpers below read all inputs before anything
// is written.
struct Q4 {
    double w, x, y, z;
};

// The Hamilton product p (x) q, each component summed left to right.
inline Q4 mul(const Q4& p, const Q4& q)
{
    Q4 r;
    r.w = p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z;
    r.x = p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y;
    r.y = p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x;
    r.z = p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w;
    return r;
}

inline Q4 load(const DvQuaternion& q)
{
    return Q4{q.w, q.x, q.y, q.z};
}

// The conjugate equals the inverse only at unit length; for length L it is the inverse times L^2.
inline Q4 conj(const DvQuaternion& q)
{
    return Q4{q.w, -q.x, -q.y, -q.z};
}

inline void store(DvQuaternion& q, const Q4& r)
{
    q.w = r.w;
    q.x = r.x;
    q.y = r.y;
    q.z = r.z;
}

inline double normSquared(const Q4& q)
{
    return q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
}

// The power of two near the largest magnitude of finite components whose sum
// of squares underflows or overflows; 0 when the sum is a normal number (or
// a component is not finite, or all are zero) and no scaling is needed.
inline int rangeExponent(const Q4& q)
{
    if (std::isnormal(normSquared(q)))
        return 0;
    // Infinity or NaN cannot be scaled into range, so such input is left to propagate through the
    // ordinary arithmetic.
    if (!std::isfinite(q.w) || !std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
        return 0;
    const double largest = std::fmax(std::fmax(std::fabs(q.w), std::fabs(q.x)), std::fmax(std::fabs(q.y), std::fabs(q.z)));
    // ilogb gives the exponent that puts the largest component into [1, 2) after scaledDown, so
    // the sum of squares lands in [1, 16). For 1e200 it is 664. The zero test is needed because
    // ilogb has no meaningful exponent for 0.
    return largest == 0 ? 0 : std::ilogb(largest);
}

// Divides by 2^e; a negative e enlarges. A power of two changes only the exponents, so components
// that stay in the normal range keep every digit.
inline Q4 scaledDown(const Q4& q, int e)
{
    return Q4{std::scalbn(q.w, -e), std::scalbn(q.x, -e), std::scalbn(q.y, -e), std::scalbn(q.z, -e)};
}

// Wraps an angle in degrees into [-180, 180].
inline double wrapDegrees(double a)
{
    // One turn is enough because the caller passes twice an atan2 result, which lies within +-360:
    // 270 becomes -90.
    if (a > 180)
        return a - 360;
    if (a < -180)
        return a + 360;
    return a;
}

// Euler angles (degrees) of q for q = +-Z(yaw) (x) Y(pitch) (x) X(roll).
// At +-90 degrees pitch only yaw - roll (or yaw + roll) is defined: roll is
// then 0 and the whole turn about the vertical goes to yaw.
inline void eulerOf(const Q4& q, double out[3])
{
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    // Half the sine of the pitch: a pitch of 30 degrees gives 0.25, and +-0.5 is straight up or
    // down.
    const double s = w * y - x * z;
    if (s >= kGimbalHalfSine || s <= -kGimbalHalfSine) {
        out[0] = 0;
        out[1] = s > 0 ? 90 : -90;
        // With roll taken as 0, w and z are cos(yaw/2) and sin(yaw/2) times the same positive
        // factor, so their atan2 is half the yaw. Doubling can leave +-180, hence the wrap.
        out[2] = wrapDegrees(2 * std::atan2(z, w) * kRadToDeg);
        return;
    }
    // Output order is roll, pitch, yaw. The form 2(w^2 + z^2) - 1 equals the matrix element 1 -
    // 2(x^2 + y^2) only for a unit quaternion. Each term is a product of two components, so q and
    // -q give the same angles.
    out[0] = std::atan2(2 * (w * x + y * z), 2 * (w * w + z * z) - 1) * kRadToDeg;
    out[1] = -asinClamped(2 * (x * z - w * y)) * kRadToDeg;
    out[2] = std::atan2(2 * (x * y + w * z), 2 * (w * w + x * x) - 1) * kRadToDeg;
}

// toEulerWithError for an error vector given as three doubles.
void eulerWithError(const Q4& self, const double error[3], double out[3])
{
    double reference[3];
    eulerOf(self, reference);
    // The error is a small rotation vector in radians. Its negated half becomes the vector part
    // beside a scalar part of 1, and dividing by n makes the correction a unit quaternion.
    const double d0 = -0.5 * error[0];
    const double d1 = -0.5 * error[1];
    const double d2 = -0.5 * error[2];
    const double n = std::sqrt(1 + d0 * d0 + d1 * d1 + d2 * d2);
    const Q4 qe{1 / n, d0 / n, d1 / n, d2 / n};
    // The correction multiplies on the right, so the error is expressed in the rotated body's own
    // axes.
    eulerOf(mul(self, qe), out);
    // Moves each angle by a full turn if that brings it closer to the uncorrected one, so the pair
    // stays comparable across the +-180 seam. With a reference of 179, a result of -179 becomes
    // 181; outputs may therefore lie outside [-180, 180].
    for (int i = 0; i < 3; ++i) {
        double best = out[i];
        const double up = out[i] + 360;
        if (std::fabs(up - reference[i]) < std::fabs(best - reference[i])) {
            best = up;
        }
        const double down = out[i] - 360;
        if (std::fabs(down - reference[i]) < std::fabs(best - reference[i])) {
            best = down;
        }
        out[i] = best;
    }
}

} // namespace

// --- Construction and assignment -----------------------------------------------

Quaternion::Quaternion(double w_, double x_, double y_, double z_, bool normalize) noexcept
    : DvQuaternion{w_, x_, y_, z_}
{
    if (normalize) {
        // components near the limits of the double range are brought into
        // range first, so that their norm neither underflows nor overflows
        if (const int e = rangeExponent(load(*this)))
            store(*this, scaledDown(load(*this), e));
        // Works in place. Without the flag the four values are kept exactly as given, whatever
        // their length.
        DvQuaternion_normalized(this, this);
    }
}

Quaternion::Quaternion(const double* wxyz) noexcept : DvQuaternion{wxyz[0], wxyz[1], wxyz[2], wxyz[3]}
{
}

// Reads four elements without looking at the vector's size, as does setVec4.
Quaternion::Quaternion(const DvVector& v) noexcept
    : DvQuaternion{v.data[0], v.data[1], v.data[2], v.data[3]}
{
}

void Quaternion::setDirect(double w_, double x_, double y_, double z_) noexcept
{
    w = w_;
    x = x_;
    y = y_;
    z = z_;
}

void Quaternion::setVec4(const DvVector& v) noexcept
{
    setArray(v.data);
}

void Quaternion::setQuat(const DvQuaternion& q) noexcept
{
    store(*this, load(q));
}

void Quaternion::setArray(const double* wxyz) noexcept
{
    // The copy lets wxyz point into this object's own components.
    const Q4 r{wxyz[0], wxyz[1], wxyz[2], wxyz[3]};
    store(*this, r);
}

void Quaternion::toArray(double* wxyz) const noexcept
{
    const Q4 r = load(*this);
    wxyz[0] = r.w;
    wxyz[1] = r.x;
    wxyz[2] = r.y;
    wxyz[3] = r.z;
}

void Quaternion::setMatCol(const DvMatrix& m, DvSize col) noexcept
{
    // Successive elements of a column are one stride apart, so the matrix needs at least four rows
    // from the top.
    const double* p = m.data + col;
    const Q4 r{p[0], p[m.stride], p[2 * m.stride], p[3 * m.stride]};
    store(*this, r);
}

void Quaternion::setMatRow(const DvMatrix& m, DvSize row) noexcept
{
    setArray(m.data + row * m.stride);
}

Vector Quaternion::vectorValue() const
{
    return Vector(static_cast<const DvQuaternion&>(*this));
}

void Quaternion::setIdentity() noexcept
{
    setDirect(1.0, 0.0, 0.0, 0.0);
}

// --- Comparison ---------------------------------------------------------------------

bool Quaternion::operator==(const DvQuaternion& q) const noexcept
{
    // An object equals itself even when it holds NaN, which the component comparisons could not be
    // relied on to report.
    if (&q == static_cast<const DvQuaternion*>(this)) {
        return true;
    }
    if (fuzzyIsEqual(w, q.w) && fuzzyIsEqual(x, q.x) && fuzzyIsEqual(y, q.y) && fuzzyIsEqual(z, q.z)) {
        return true;
    }
    // The second chance negates all four components together, since only a common sign change
    // leaves the rotation the same.
    return fuzzyIsEqual(w, -q.w) && fuzzyIsEqual(x, -q.x) && fuzzyIsEqual(y, -q.y) &&
           fuzzyIsEqual(z, -q.z);
}

bool Quaternion::isEqual(const DvQuaternion& q, DvSize maxUlps) const noexcept
{
    if (&q == static_cast<const DvQuaternion*>(this)) {
        return true;
    }
    if (ulpCompare(w, q.w, maxUlps) && ulpCompare(x, q.x, maxUlps) && ulpCompare(y, q.y, maxUlps) &&
        ulpCompare(z, q.z, maxUlps)) {
        return true;
    }
    // Accepts the opposite sign as operator== does, here with the caller's limit in units in the
    // last place.
    return ulpCompare(w, -q.w, maxUlps) && ulpCompare(x, -q.x, maxUlps) &&
           ulpCompare(y, -q.y, maxUlps) && ulpCompare(z, -q.z, maxUlps);
}

// --- Products and inverses ------------------------------------------------------------

void Quaternion::setQuatMulQuat(const DvQuaternion& a, const DvQuaternion& b) noexcept
{
    store(*this, mul(load(a), load(b)));
}

void Quaternion::setQuatMulInvQuat(const DvQuaternion& a, const DvQuaternion& b) noexcept
{
    // The conjugate stands in for the inverse, so b must have unit length for this to be a true
    // quotient.
    store(*this, mul(load(a), conj(b)));
}

void Quaternion::setInvQuatMulQuat(const DvQuaternion& a, const DvQuaternion& b) noexcept
{
    store(*this, mul(conj(a), load(b)));
}

void Quaternion::setInvQuatMulInvQuat(const DvQuaternion& a, const DvQuaternion& b) noexcept
{
    // Equals the conjugate of b (x) a, not of a (x) b, because conjugation reverses the order of a
    // product.
    store(*this, mul(conj(a), conj(b)));
}

void Quaternion::setInverseSelf() noexcept
{
    x = -x;
    y = -y;
    z = -z;
}

void Quaternion::setInverseOf(const DvQuaternion& q) noexcept
{
    store(*this, conj(q));
}

Quaternion Quaternion::selfMulQuat(const DvQuaternion& q) const noexcept
{
    // The result is built in a separate object, and this one is the left factor; quatMulSelf puts
    // it on the right. The order matters because the product does not commute.
    Quaternion r;
    store(r, mul(load(*this), load(q)));
    return r;
}

Quaternion Quaternion::quatMulSelf(const DvQuaternion& q) const noexcept
{
    Quaternion r;
    store(r, mul(load(q), load(*this)));
    return r;
}

Quaternion Quaternion::quatMulSelfMulQuat(const DvQuaternion& a, const DvQuaternion& b) const noexcept
{
    Quaternion r;
    store(r, mul(mul(load(a), load(*this)), load(b)));
    return r;
}

MatrixF<4, 4> Quaternion::leftMat() const noexcept
{
    // The matrix of p -> this (x) p.
    const double v[16] = {w, -x, -y, -z,
                          x, w, -z, y,
                          y, z, w, -x,
                          z, -y, x, w};
    // Row-major, acting on a column (w, x, y, z). It differs from rightMat only in the signs of
    // the off-diagonal terms of the lower right 3 x 3 block, the cross product part that depends
    // on factor order.
    return MatrixF<4, 4>(v);
}

MatrixF<4, 4> Quaternion::rightMat() const noexcept
{
    // The matrix of p -> p (x) this.
    const double v[16] = {w, -x, -y, -z,
                          x, w, z, -y,
                          y, -z, w, x,
                          z, y, -x, w};
    return MatrixF<4, 4>(v);
}

// --- Rotations about the axes -------------------------------------------------------------

void Quaternion::setRotateX(double angle) noexcept
{
    // The angle is in radians and is halved because the quaternion acts on both sides of a vector.
    // A quarter turn gives (0.7071, 0.7071, 0, 0).
    setDirect(std::cos(angle / 2), std::sin(angle / 2), 0.0, 0.0);
}

void Quaternion::setRotateY(double angle) noexcept
{
    setDirect(std::cos(angle / 2), 0.0, std::sin(angle / 2), 0.0);
}

void Quaternion::setRotateZ(double angle) noexcept
{
    setDirect(std::cos(angle / 2), 0.0, 0.0, std::sin(angle / 2));
}

Vector Quaternion::rotate(const DvVector& v) const
{
    const Q4 self = load(*this);
    // The vector becomes a quaternion with zero scalar part, then is multiplied by the conjugate
    // on the right and by this on the left. A quarter turn about z takes (1, 0, 0) to (0, 1, 0). A
    // length other than 1 would scale the result by its square.
    Q4 p{0.0, v.data[0], v.data[1], v.data[2]};
    p = mul(p, conj(*this));
    p = mul(self, p);
    const double r[3] = {p.x, p.y, p.z};
    return Vector(3, r);
}

// --- Matrix and Euler conversions ------------------------------------------------------------

void Quaternion::setRmat(const DvMatrix& m) noexcept
{
    const DvSize s = m.stride;
    const double* d = m.data;
    const double m00 = d[0], m01 = d[1], m02 = d[2];
    const double m10 = d[s], m11 = d[s + 1], m12 = d[s + 2];
    const double m20 = d[2 * s], m21 = d[2 * s + 1], m22 = d[2 * s + 2];

    // For a rotation matrix these are 4w^2, 4x^2, 4y^2 and 4z^2. They sum to 4, so the largest is
    // at least 1 and the divisor u below is at least 2; choosing a fixed one could divide by
    // nearly zero.
    const double t[4] = {1 + m00 + m11 + m22, 1 + m00 - m11 - m22, 1 - m00 + m11 - m22,
                         1 - m00 - m11 + m22};
    int index = 0;
    for (int i = 1; i < 4; ++i) {
        if (t[i] > t[index]) {
            index = i;
        }
    }
    // Four times the magnitude of the chosen component. The others follow from sums or differences
    // of mirrored elements, which are four times a product with that component.
    const double u = 2 * std::sqrt(t[index]);
    Q4 r;
    switch (index) {
    case 0:
        r.w = u / 4;
        r.x = (m12 - m21) / u;
        r.y = (m20 - m02) / u;
        r.z = (m01 - m10) / u;
        break;
    case 1:
        r.x = u / 4;
        r.w = (m12 - m21) / u;
        r.y = (m01 + m10) / u;
        r.z = (m20 + m02) / u;
        break;
    case 2:
        r.y = u / 4;
        r.w = (m20 - m02) / u;
        r.x = (m01 + m10) / u;
        r.z = (m12 + m21) / u;
        break;
    default:
        r.z = u / 4;
        r.w = (m01 - m10) / u;
        r.x = (m20 + m02) / u;
        r.y = (m12 + m21) / u;
        break;
    }
    // The differences above yield the conjugate of the wanted rotation. Negating the vector part
    // undoes that; when w is negative, negating w instead gives the same rotation with a positive
    // scalar part. A quarter turn about z has m01 = -1 and m10 = 1, so r.z starts as -0.7071 and
    // ends as 0.7071.
    if (r.w < 0) {
        r.w = -r.w;
    } else {
        r.x = -r.x;
        r.y = -r.y;
        r.z = -r.z;
    }
    // Removes the length error left by rounding or by a matrix that is not quite orthonormal.
    const double k = 1 / std::sqrt(normSquared(r));
    r.w *= k;
    r.x *= k;
    r.y *= k;
    r.z *= k;
    store(*this, r);
}

void Quaternion::setEulerYUp(const DvVector& e) noexcept
{
    const double a0 = e.data[0] * kDegToRad;
    const double a1 = e.data[1] * kDegToRad;
    const double a2 = e.data[2] * kDegToRad;
    const double c0 = std::cos(a0 / 2), s0 = std::sin(a0 / 2);
    const double c1 = std::cos(a1 / 2), s1 = std::sin(a1 / 2);
    const double c2 = std::cos(a2 / 2), s2 = std::sin(a2 / 2);
    // The expanded product Y(e0) (x) Z(e1) (x) X(e2), built from half angles. toEulerYUp takes it
    // apart in the same order, so a change here needs the matching change there.
    const Q4 qe{c0 * c1 * c2 - s0 * s1 * s2, c0 * c1 * s2 + s0 * s1 * c2, s0 * c1 * c2 + c0 * s1 * s2,
                c0 * s1 * c2 - s0 * c1 * s2};
    store(*this, mul(load(qgm), qe));
}

void Quaternion::toEuler(DvVector& out) const noexcept
{
    double e[3];
    eulerOf(load(*this), e);
    // Writes three elements into storage the caller must already have provided.
    out.data[0] = e[0];
    out.data[1] = e[1];
    out.data[2] = e[2];
}

Vector Quaternion::toEuler() const
{
    double e[3];
    eulerOf(load(*this), e);
    return Vector(3, e);
}

void Quaternion::toEulerZXY(DvVector& out) const noexcept
{
    // Half of matrix element (1, 0). At +-0.5 the rotation can be written as Y(e1) (x) Z(+-90),
    // where x and w are +-sin(e1/2) and cos(e1/2) times a common factor, so e1 follows from their
    // atan2 and e0 is 0.
    const double s = x * y + z * w;
    double e[3];
    if (s > kSingularLimit) {
        e[0] = 0;
        e[1] = 2 * std::atan2(x, w) * kRadToDeg;
        e[2] = 90;
    } else if (s < -kSingularLimit) {
        e[0] = 0;
        e[1] = -2 * std::atan2(x, w) * kRadToDeg;
        e[2] = -90;
    } else {
        // The sine of e1 in X(e0) (x) Y(e1) (x) Z(e2), the sequence the general case below solves.
        const double v = 2 * (y * w + x * z);
        if (v >= kGimbalSine || v <= -kGimbalSine) {
            // e1 = +-90 degrees: this = X(e0 +- e2) (x) Y(+-90), so e2 = 0
            // and e0 is the turn about x, read from elements (1, 1) and
            // (2, 1) of the rotation matrix, which Y(+-90) leaves alone.
            e[0] = std::atan2(2 * (y * z + w * x), 1 - 2 * (x * x + z * z)) * kRadToDeg;
            e[1] = v > 0 ? 90 : -90;
            e[2] = 0;
        } else {
            e[0] = std::atan2(2 * (x * w - y * z), 1 - 2 * (x * x + y * y)) * kRadToDeg;
            e[1] = asinClamped(v) * kRadToDeg;
            e[2] = std::atan2(2 * (w * z - x * y), 1 - 2 * (z * z + y * y)) * kRadToDeg;
        }
    }
    out.data[0] = e[0];
    out.data[1] = e[1];
    out.data[2] = e[2];
}

void Quaternion::toEulerYUp(DvVector& out) const noexcept
{
    const Q4 p = mul(load(qmg), load(*this));
    // With the fixed turn removed, this is half the sine of the middle angle: e1 = 30 degrees
    // alone gives 0.25, and the general case returns asin(0.5) = 30.
    const double m = p.x * p.y + p.w * p.z;
    double e[3];
    if (m >= kGimbalHalfSine) {
        // At +-90 degrees the outer two turns share one axis, so the whole turn is assigned to e0
        // and e2 is set to 0.
        e[0] = 2 * std::atan2(p.x, p.w) * kRadToDeg;
        e[1] = 90;
        e[2] = 0;
    } else if (m <= -kGimbalHalfSine) {
        e[0] = -2 * std::atan2(p.x, p.w) * kRadToDeg;
        e[1] = -90;
        e[2] = 0;
    } else {
        e[0] = std::atan2(2 * (p.w * p.y - p.x * p.z), 1 - 2 * (p.y * p.y + p.z * p.z)) * kRadToDeg;
        e[1] = asinClamped(2 * m) * kRadToDeg;
        e[2] = std::atan2(2 * (p.w * p.x - p.y * p.z), 1 - 2 * (p.x * p.x + p.z * p.z)) * kRadToDeg;
    }
    out.data[0] = e[0];
    out.data[1] = e[1];
    out.data[2] = e[2];
}

void Quaternion::toEulerWithError(const DvVector& error, DvVector& out) const noexcept
{
    const double err[3] = {error.data[0], error.data[1], error.data[2]};
    double e[3];
    eulerWithError(load(*this), err, e);
    out.data[0] = e[0];
    out.data[1] = e[1];
    out.data[2] = e[2];
}

void Quaternion::toEulerUncertainty(const DvVector& sigma, DvVector& out) const
{
    // Six points at sqrt(6) sigma with weight 1/12 reproduce the input variance: 2 * 6 sigma^2 /
    // 12 = sigma^2 per axis. The centre's 0.5 brings the mean weights to 1. Sigma is in radians
    // and the result in degrees.
    const double spread = 2.449489742783178; // sqrt(6)
    const double sideWeight = 0.08333333333333333; // 1/12
    const Q4 self = load(*this);
    const double sig[3] = {sigma.data[0], sigma.data[1], sigma.data[2]};

    // Sigma points: the origin, then +spread * sigma_i and -spread * sigma_i
    // along each axis.
    double angles[7][3];
    for (int k = 0; k < 7; ++k) {
        double point[3] = {0.0, 0.0, 0.0};
        if (k >= 1 && k <= 3) {
            point[k - 1] = spread * sig[k - 1];
        } else if (k >= 4) {
            point[k - 4] = -spread * sig[k - 4];
        }
        // Each point goes through the turn-matching conversion; otherwise an attitude near +-180
        // would average angles almost 360 apart.
        eulerWithError(self, point, angles[k]);
    }
    double result[3];
    for (int i = 0; i < 3; ++i) {
        double mean = 0.5 * angles[0][i];
        for (int k = 1; k < 7; ++k) {
            mean += sideWeight * angles[k][i];
        }
        const double d0 = angles[0][i] - mean;
        // The centre weighs 2.5 here against 0.5 in the mean. It adds nothing where the angles
        // respond linearly, since the mean then equals the centre, and widens the result where
        // they curve.
        double variance = 2.5 * (d0 * d0);
        for (int k = 1; k < 7; ++k) {
            const double d = angles[k][i] - mean;
            variance += sideWeight * (d * d);
        }
        result[i] = std::sqrt(variance);
    }
    // A three-element vector is filled in place; another size goes through DvVector_assign, whose
    // failure is reported as bad_alloc.
    if (out.size == 3 && out.data) {
        out.data[0] = result[0];
        out.data[1] = result[1];
        out.data[2] = result[2];
    } else if (DvVector_assign(&out, 3, result) != 0 || !out.data) {
        throw std::bad_alloc();
    }
}

// --- Normalisation, validity and derived values ------------------------------------------------

void Quaternion::setNormalizeSelf() noexcept
{
    setNormalizeQuat(*this);
}

void Quaternion::setNormalizeQuat(const DvQuaternion& q) noexcept
{
    Q4 r = load(q);
    if (const int e = rangeExponent(r))
        r = scaledDown(r, e);
    // The earlier scaling needs no undoing, since a common factor drops out of the division. An
    // all-zero quaternion has no direction and yields NaN components.
    const double k = 1 / std::sqrt(normSquared(r));
    r.w *= k;
    r.x *= k;
    r.y *= k;
    r.z *= k;
    store(*this, r);
}

double Quaternion::cartesianLength() const noexcept
{
    const Q4 r = load(*this);
    // Scaled by a power of two where the sum of squares leaves the normal
    // range (components beyond about 1e154 or below about 1e-154).
    if (const int e = rangeExponent(r))
        return std::scalbn(std::sqrt(normSquared(scaledDown(r, e))), e);
    return std::sqrt(normSquared(r));
}

void Quaternion::setPositiveDefinite() noexcept
{
    // Picks the representative with non-negative w without changing the rotation; with w = 0 the
    // signs are left as they are.
    if (w < 0) {
        w = -w;
        x = -x;
        y = -y;
        z = -z;
    }
}

bool Quaternion::isValid(double tolerance) const noexcept
{
    return isValid2(tolerance).second;
}

std::pair<DvSize, bool> Quaternion::isValid2(double tolerance) const noexcept
{
    const double c[4] = {w, x, y, z};
    for (DvSize i = 0; i < 4; ++i) {
        // Written as a negated comparison so that NaN, which fails every ordering test, is
        // rejected along with infinity.
        if (!(std::fabs(c[i]) <= kLargestFinite)) {
            return {i, false};
        }
    }
    bool valid;
    if (tolerance > 0) {
        // The tolerance applies to the squared length, which deviates about twice as much as the
        // length: 1.001 is off by 0.002001.
        valid = std::fabs(normSquared(load(*this)) - 1) <= tolerance;
    } else {
        valid = std::fabs(w) > kEpsilon || std::fabs(x) > kEpsilon || std::fabs(y) > kEpsilon ||
                std::fabs(z) > kEpsilon;
    }
    // The index names a non-finite component only; a failure of the length or zero test also
    // returns -1, so callers must read the flag.
    return {static_cast<DvSize>(-1), valid};
}

double Quaternion::inclination() const noexcept
{
    // For a unit quaternion the argument is matrix element (2, 2), the cosine of the angle between
    // the z axis and its rotated image. A 60 degree turn about x gives 0.75 - 0.25 = 0.5, or 1.047
    // rad; turns about z give 0.
    return std::acos(w * w - x * x - y * y + z * z);
}

} // namespace davrel
