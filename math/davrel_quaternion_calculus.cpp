// Quaternion interpolation, rotation vectors, logarithm and exponential, the
// polar form, the rotation between two directions and the Jacobians.
#include <cmath>
#include <limits>

#include "davrel_math_base.h"
#include "davrel_matrix.h"
#include "davrel_quaternion.h"
#include "davrel_tensor.h"
#include "davrel_vector.h"
#include "dvexception.h"

namespace davrel {

namespace {

const double kPi = 3.141592653589793;
const double kTwoPi = 6.283185307179586;
const double kHalfPi = 1.5707963267948966;
const double kLargestFinite = 1.7976931348623157e308;
const double kEpsilon = 2.220446049250313e-16;
const double kParallel = 0.9999999850988388; // 1 - 2^-26
const double kTwoPowMinus26 = 1.4901161193847656e-8;

const char* const kSigToHelical = "void davrel::Quaternion::toHelical(DvVector&, DvReal&, bool) const";

struct Q4 {
    double w, x, y, z;
};

inline Q4 load(const DvQuaternion& q) { return Q4{q.w, q.x, q.y, q.z}; }

inline void store(DvQuaternion& q, const Q4& r)
{
    q.w = r.w;
    q.x = r.x;
    q.y = r.y;
    q.z = r.z;
}

inline Q4 mul(const Q4& p, const Q4& q)
{
    return Q4{p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z, p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
              p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x, p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w};
}

inline Q4 conj(const Q4& q) { return Q4{q.w, -q.x, -q.y, -q.z}; }

inline double dot(const Q4& a, const Q4& b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

inline Q4 combine(double ka, const Q4& a, double kb, const Q4& b)
{
    return Q4{ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z};
}

inline Q4 normalized(const Q4& q)
{
    const double k = 1 / std::sqrt(dot(q, q));
    return Q4{q.w * k, q.x * k, q.y * k, q.z * k};
}

inline Q4 negated(const Q4& q) { return Q4{-q.w, -q.x, -q.y, -q.z}; }

inline double length3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// length3, scaled by a power of two where the sum of squares underflows (a
// rotation below about 1e-154 rad), which would give 0 for a non-zero
// vector, or overflows (beyond about 1e154 rad), which would give infinity
// for a finite one.
inline double vectorLength(double x, double y, double z)
{
    const double ss = x * x + y * y + z * z;
    if ((ss >= 2.2250738585072014e-308 && ss <= 1.7976931348623157e308) || !(ss == ss))
        return std::sqrt(ss);
    const double largest = std::fmax(std::fabs(x), std::fmax(std::fabs(y), std::fabs(z)));
    if (!(largest > 0) || !(largest <= 1.7976931348623157e308))
        return std::sqrt(ss);
    const int e = std::ilogb(largest);
    return std::scalbn(length3(std::scalbn(x, -e), std::scalbn(y, -e), std::scalbn(z, -e)), e);
}

// The weight sin(c theta) / sin(theta) as its series in delta = cos(theta) - 1
// to second order: c + delta (c^2 - 1) c / 3 + delta^2 (4c - 5c^3 + c^5) / 30.
// p2 is the second-order coefficient.
inline double seriesSecond(double c)
{
    const double c2 = c * c;
    return c * (0.13333333333333333 + c2 * (-0.16666666666666666 + c2 * 0.03333333333333333));
}

inline double seriesWeight(double c, double delta)
{
    return c + delta * (c * c - 1) * c / 3 + delta * delta * seriesSecond(c);
}

// Writes J = k I + g h^T (4 x 4).
void identityPlusOuter(DvMatrix& J, double k, const Q4& g, const Q4& h, double sign)
{
    const double gv[4] = {g.w, g.x, g.y, g.z};
    const double hv[4] = {h.w, h.x, h.y, h.z};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double v = gv[i] * hv[j] + (i == j ? k : 0.0);
            J.data[i * J.stride + j] = sign * v;
        }
}

// exp of the rotation vector (vx, vy, vz).
inline Q4 helical(double vx, double vy, double vz)
{
    const double phi = vectorLength(vx, vy, vz);
    const double k = 0.5 * sinc(phi / 2);
    return Q4{std::cos(phi / 2), k * vx, k * vy, k * vz};
}

inline Q4 polar(double th, double ph, double ps)
{
    const double s = std::sin(th);
    return Q4{std::cos(th), s * std::cos(ph) * std::cos(ps), s * std::sin(ph) * std::cos(ps), s * std::sin(ps)};
}

} // namespace

// --- Interpolation ---------------------------------------------------------------------------

namespace {

// Beyond this angle between a and b (pi - 2^-4) the weighted sum of the
// slerp cancels to the point of losing more than about 4e-14 (the loss
// grows as eps / sin(theta)^2).
const double kNearHalfTurn = kPi - 0.0625;

// a (x) exp(t log(a* (x) b)), the path from a that reaches b at t = 1
// without the shortest-path choice.
void slerpByLogarithm(Quaternion& out, const Q4& A, const Q4& B, double t)
{
    const Q4 rq = mul(conj(A), B);
    const Quaternion r(rq.w, rq.x, rq.y, rq.z);
    double v[3];
    DvVector rv;
    rv.data = v;
    rv.size = 3;
    rv.flags = 0;
    DvReal n = 0;
    r.toHelical(rv, n, false);
    store(out, mul(A, helical(t * v[0], t * v[1], t * v[2])));
}

} // namespace

void Quaternion::setSlerp(const DvQuaternion& a, const DvQuaternion& b, double t, bool shortest)
{
    const Q4 A = load(a), B = load(b);
    double d = dot(A, B);
    double sign = 1.0;
    if (d < 0 && shortest) {
        d = -d;
        sign = -1.0;
    }
    const double theta = acosClamped(d);
    if (theta > kNearHalfTurn) {
        // Only without the shortest path can a and b be (nearly) opposite:
        // there the weights' sum cancels (exactly opposite ones give 0 / 0),
        // so the path is taken as a times the power t of a* b, whose angle
        // atan2 reads accurately (about z when a* b has no axis).
        slerpByLogarithm(*this, A, B, t);
        return;
    }
    if (theta > 1e-5) {
        const double s = std::sin(theta);
        const double ka = std::sin((1 - t) * theta) / s;
        const double kb = sign * std::sin(t * theta) / s;
        store(*this, normalized(combine(ka, A, kb, B)));
        return;
    }
    const double delta = d - 1;
    const double ka = seriesWeight(1 - t, delta);
    const double kb = sign * seriesWeight(t, delta);
    store(*this, combine(ka, A, kb, B));
}

void Quaternion::setSlerp(const DvQuaternion& a, const DvQuaternion& b, double t, bool shortest, bool positive)
{
    const Q4 A = load(a);
    const Q4 rq = mul(conj(A), load(b));
    const Quaternion r(rq.w, rq.x, rq.y, rq.z);
    double v[3];
    DvVector out;
    out.data = v;
    out.size = 3;
    out.flags = 0;
    DvReal n = 0;
    r.toHelical(out, n, shortest);
    const Q4 e = helical(t * v[0], t * v[1], t * v[2]);
    Q4 q = mul(A, e);
    if (positive && q.w < 0)
        q = negated(q);
    store(*this, q);
}

void Quaternion::setSlerp_Jacobian(const DvQuaternion& a, const DvQuaternion& b, double t, DvMatrix* Ja,
                                   DvMatrix* Jb, bool shortest)
{
    const Q4 A = load(a);
    Q4 B = load(b);
    double d = dot(A, B);
    double sign = 1.0;
    if (d < 0 && shortest) {
        d = -d;
        B = negated(B);
        sign = -1.0;
    }
    if (d > 1)
        d = 1;
    const double theta = acosClamped(d);
    const double c = 1 - t;
    double ka, kb;
    Q4 g{0, 0, 0, 0};
    if (theta > 0.0004) {
        const double s = std::sin(theta);
        ka = std::sin(c * theta) / s;
        kb = std::sin(t * theta) / s;
        if (Ja != nullptr) {
            const double s3 = -std::pow(s, -3.0);
            const double alpha = (c * s * std::cos(c * theta) - d * std::sin(c * theta)) * s3;
            const double beta = (t * s * std::cos(t * theta) - d * std::sin(t * theta)) * s3;
            g = combine(alpha, A, beta, B);
        }
    } else {
        const double delta = d - 1;
        const double pa = seriesSecond(c), pb = seriesSecond(t);
        ka = c + delta * (c * c - 1) * c / 3 + delta * delta * pa;
        kb = t + delta * (t * t - 1) * t / 3 + delta * delta * pb;
        if (Ja != nullptr) {
            const double dka = 2 * delta * pa + (c * c - 1) * c / 3;
            const double dkb = 2 * delta * pb + (t * t - 1) * t / 3;
            g = combine(dkb, B, dka, A);
        }
    }
    if (Ja != nullptr) {
        identityPlusOuter(*Ja, ka, g, B, 1.0);
        identityPlusOuter(*Jb, kb, g, A, sign);
    }
    if (theta > kNearHalfTurn) {
        // Nearly opposite a and b (only without the shortest path): the
        // weighted sum cancels there, so the value takes setSlerp's path,
        // a times the power t of a* b.
        Quaternion q;
        slerpByLogarithm(q, A, load(b), t);
        store(*this, normalized(load(q)));
        return;
    }
    store(*this, normalized(combine(ka, A, kb, B)));
}

void Quaternion::setExtrapolated(const DvQuaternion& a, const DvQuaternion& b, double t)
{
    const Q4 A = load(a), B = load(b);
    const double d = dot(A, B);
    double theta = acosClamped(std::fabs(d));
    const double sign = d < 0 ? -1.0 : 1.0;
    if (theta < 1e-4) {
        // acos near 1 loses the angle (below about 1e-8 it gives 0): take it
        // from the half chords, 2 atan2(|b - a|, |b + a|) on the sign that
        // faces a.
        double dm = 0, dp = 0;
        const double av[4] = {A.w, A.x, A.y, A.z}, bv[4] = {B.w, B.x, B.y, B.z};
        for (int i = 0; i < 4; ++i) {
            const double m = sign * bv[i] - av[i], p = sign * bv[i] + av[i];
            dm += m * m;
            dp += p * p;
        }
        theta = 2 * std::atan2(std::sqrt(dm), std::sqrt(dp));
    }
    if (!(theta > 0)) {
        store(*this, A);
        return;
    }
    const double s = std::sin(theta);
    store(*this, normalized(combine(std::sin((1 - t) * theta) / s, A, sign * std::sin(t * theta) / s, B)));
}

// --- Rotation vectors, logarithm, exponential --------------------------------------------------

void Quaternion::setHelical(const DvVector& r, bool positive)
{
    Q4 q = helical(r.data[0], r.data[1], r.data[2]);
    if (positive && q.w < 0)
        q = negated(q);
    store(*this, q);
}

void Quaternion::toHelical(DvVector& out, DvReal& norm, bool shortest) const
{
    if (!(std::fabs(w) <= kLargestFinite))
        throwMathError(kSigToHelical, "non-finite input");
    if (w < 0 && shortest) {
        Quaternion(-w, -x, -y, -z).toHelical(out, norm, true);
        return;
    }
    const double n = vectorLength(x, y, z);
    if (!(n <= kLargestFinite))
        throwMathError(kSigToHelical, "result not finite");
    if (w < 0) {
        norm = n;
        if (n > kEpsilon) {
            const double k = 2 * (kPi / n - asincClamped(n));
            out.data[0] = k * x;
            out.data[1] = k * y;
            out.data[2] = k * z;
        } else {
            out.data[0] = 0;
            out.data[1] = 0;
            out.data[2] = kTwoPi;
        }
        return;
    }
    norm = n;
    double ux = 0, uy = 0, uz = 0;
    if (n > 0) {
        ux = x / n;
        uy = y / n;
        uz = z / n;
    }
    const double h = n * n <= 0.5 ? std::asin(n) : acosClamped(w);
    out.data[0] = 2 * h * ux;
    out.data[1] = 2 * h * uy;
    out.data[2] = 2 * h * uz;
}

void Quaternion::toHelical(DvVector& out, bool shortest) const
{
    DvReal n = 0;
    toHelical(out, n, shortest);
}

Vector Quaternion::toHelical() const
{
    Vector v(3);
    toHelical(v, true);
    return v;
}

void Quaternion::setLn(const DvQuaternion& q)
{
    const double k = acosincClamped(q.w);
    store(*this, Q4{0.0, k * q.x, k * q.y, k * q.z});
}

void Quaternion::setExp(const DvQuaternion& q)
{
    // (A length whose square leaves the range is taken scaled.)
    const double phi = vectorLength(q.x, q.y, q.z);
    const double k = sinc(phi);
    store(*this, Q4{std::cos(phi), k * q.x, k * q.y, k * q.z});
}

// --- Polar form ----------------------------------------------------------------------------------

void Quaternion::toPolar(DvVector& out) const
{
    if (!(std::fabs(w) > 1)) {
        // Within about 0.02 rad of its poles (|w| at least 0.9998) acos(w)
        // loses more than 64 eps of theta (all of it below about 1e-8): theta
        // is read from the vector part there, as atan2(|v|, w).
        const double theta = std::fabs(w) >= 0.9998 ? std::atan2(vectorLength(x, y, z), w) : std::acos(w);
        const double s = std::sin(theta);
        if (s != 0) {
            out.data[0] = theta;
            out.data[1] = std::atan2(y, x);
            // z / s may round just beyond +-1 at psi = +-90 degrees.
            const double r = z / s;
            out.data[2] = std::asin(r > 1 ? 1.0 : r < -1 ? -1.0 : r);
            return;
        }
    }
    out.data[0] = 0;
    out.data[1] = 0;
    out.data[2] = 0;
}

void Quaternion::setPolar(const DvVector& p)
{
    store(*this, polar(p.data[0], p.data[1], p.data[2]));
}

void Quaternion::setPolar(const DvVector& p, DvMatrix& J, Tensor& H)
{
    // Which component depends on which angle.
    static const double mask[4][3] = {{1, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 0, 1}};
    DvMatrix_setZero(&J);
    double* h = H.data();
    for (DvSize k = 0; k < 36; ++k)
        h[k] = 0.0;
    const double base[3] = {p.data[0], p.data[1], p.data[2]};
    for (int i = 0; i < 3; ++i) {
        double p1[3] = {base[0], base[1], base[2]};
        p1[i] = p1[i] + kHalfPi;
        const Q4 d1 = polar(p1[0], p1[1], p1[2]);
        const double c1[4] = {d1.w, d1.x, d1.y, d1.z};
        for (int r = 0; r < 4; ++r)
            J.data[r * J.stride + i] = c1[r] * mask[r][i];
        for (int j = 0; j < 3; ++j) {
            double p2[3] = {p1[0], p1[1], p1[2]};
            p2[j] = p2[j] + kHalfPi;
            const Q4 d2 = polar(p2[0], p2[1], p2[2]);
            const double c2[4] = {d2.w, d2.x, d2.y, d2.z};
            for (int r = 0; r < 4; ++r)
                h[r * 9 + i * 3 + j] = c2[r] * (mask[r][i] * mask[r][j]);
        }
    }
    store(*this, polar(base[0], base[1], base[2]));
}

// --- Other members ------------------------------------------------------------------------------

void Quaternion::setNegSelfNearest(const DvQuaternion& q)
{
    if (dot(load(*this), load(q)) < 0)
        store(*this, negated(load(*this)));
}

namespace {

// A vector whose squared length underflows or overflows is brought near
// unit length by a power of two first (exact, and no change of direction),
// so that normalising it gives its direction rather than zeros or NaN.
void scaleIntoRange(Vector3& v)
{
    const double ss = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (std::isnormal(ss))
        return;
    const double largest = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
    if (!(largest > 0) || !(largest <= kLargestFinite))
        return;
    const int e = std::ilogb(largest);
    for (DvSize i = 0; i < 3; ++i)
        v[i] = std::scalbn(v[i], -e);
}

} // namespace

void Quaternion::setRotationFromVecToVec(const DvVector& a0, const DvVector& b0)
{
    Vector3 a, b;
    a = a0.data;
    b = b0.data;
    scaleIntoRange(a);
    scaleIntoRange(b);
    DvVector_normalize(&a);
    DvVector_normalize(&b);
    const double d = DvVector_dotProduct(&a, &b);
    if (d >= kParallel) {
        store(*this, Q4{1, 0, 0, 0});
        return;
    }
    if (d <= -kParallel) {
        Vector3 axis;
        axis.setVecCrossVec(Vector3::unitX(), a);
        if (!axis.cartesianLengthLargerOrEqual(kTwoPowMinus26))
            axis.setVecCrossVec(Vector3::unitY(), a);
        DvVector_normalize(&axis);
        Q4 q = helical(kPi * axis[0], kPi * axis[1], kPi * axis[2]);
        if (q.w < 0)
            q = negated(q);
        store(*this, q);
        return;
    }
    const double p = std::sqrt(2 * (d + 1));
    Vector3 c;
    c.setVecCrossVec(a, b);
    const double f = 1 / p;
    store(*this, normalized(Q4{p / 2, c[0] * f, c[1] * f, c[2] * f}));
}

double Quaternion::angleTo_rad(const DvQuaternion& q) const
{
    const Q4 r = mul(conj(load(*this)), load(q));
    return length3(r.x, r.y, r.z);
}

// --- Jacobians ----------------------------------------------------------------------------------

Matrix Quaternion::selfMulQuat_Jacobian(const DvQuaternion& q)
{
    Matrix m(4, 4);
    m.setRightQuat(q);
    return m;
}

Matrix Quaternion::quatMulSelf_Jacobian(const DvQuaternion& q)
{
    Matrix m(4, 4);
    m.setLeftQuat(q);
    return m;
}

Matrix Quaternion::quatMulSelfMulQuat_Jacobian(const DvQuaternion& a, const DvQuaternion& b)
{
    Matrix L(4, 4), R(4, 4), m(4, 4);
    L.setLeftQuat(a);
    R.setRightQuat(b);
    m.setMatMulMat(L, R);
    return m;
}

MatrixF<3, 4> Quaternion::rotate_Jacobian(const DvVector& v) const
{
    const double f = 2 * v.data[0], h = 2 * v.data[1], g = 2 * v.data[2];
    MatrixF<3, 4> J;
    J(0, 0) = f * w + g * y - h * z;
    J(0, 1) = f * x + h * y + g * z;
    J(0, 2) = h * x + g * w - f * y;
    J(0, 3) = g * x - h * w - f * z;
    J(1, 0) = f * z - g * x + h * w;
    J(1, 1) = f * y - h * x - g * w;
    J(1, 2) = f * x + h * y + g * z;
    J(1, 3) = f * w - h * z + g * y;
    J(2, 0) = h * x - f * y + g * w;
    J(2, 1) = f * z - g * x + h * w;
    J(2, 2) = h * z - f * w - g * y;
    J(2, 3) = f * x + h * y + g * z;
    return J;
}

MatrixF<4, 4> Quaternion::quatNormalize_Jacobian(Quaternion& out) const
{
    Q4 q = load(*this);
    // A squared length beyond the range or below the normal numbers: u and
    // the Jacobian (homogeneous of degree -1) from q scaled by a power of
    // two, the Jacobian scaled back. Elsewhere nothing is scaled.
    int shift = 0;
    const double ss = dot(q, q);
    if (!(ss >= 0x1p-960 && ss <= 0x1p1020)) {
        const double largest = std::fmax(std::fmax(std::fabs(q.w), std::fabs(q.x)), std::fmax(std::fabs(q.y), std::fabs(q.z)));
        if (largest > 0.0 && largest <= std::numeric_limits<double>::max()) {
            shift = std::ilogb(largest);
            q = Q4{std::scalbn(q.w, -shift), std::scalbn(q.x, -shift), std::scalbn(q.y, -shift), std::scalbn(q.z, -shift)};
        }
    }
    const double n = std::sqrt(dot(q, q));
    const double u[4] = {q.w / n, q.x / n, q.y / n, q.z / n};
    MatrixF<4, 4> J;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const double v = ((i == j ? 1.0 : 0.0) - u[i] * u[j]) / n;
            J(i, j) = shift != 0 ? std::scalbn(v, -shift) : v;
        }
    out.setDirect(u[0], u[1], u[2], u[3]);
    return J;
}

MatrixF<4, 3> Quaternion::setHelical_JacobianAtZero()
{
    MatrixF<4, 3> J;
    J(1, 0) = 0.5;
    J(2, 1) = 0.5;
    J(3, 2) = 0.5;
    return J;
}

MatrixF<4, 3> Quaternion::setHelical_Jacobian(const DvVector& r)
{
    const double hv[3] = {r.data[0] / 2, r.data[1] / 2, r.data[2] / 2};
    const double phi = length3(hv[0], hv[1], hv[2]);
    double n[3] = {0, 0, 0};
    double ph = 0;
    if (!(phi < 1e-16)) {
        ph = phi;
        n[0] = hv[0] / phi;
        n[1] = hv[1] / phi;
        n[2] = hv[2] / phi;
    }
    const double sc = sinc(ph);
    const double s0 = -0.5 * std::sin(ph);
    const double k = 0.5 * (std::cos(ph) - sc);
    MatrixF<4, 3> J;
    for (int j = 0; j < 3; ++j) {
        J(0, j) = s0 * n[j];
        for (int i = 0; i < 3; ++i)
            J(i + 1, j) = (i == j ? 0.5 * sc : 0.0) + k * n[i] * n[j];
    }
    return J;
}

MatrixF<3, 4> Quaternion::toHelical_Jacobian() const
{
    if (w < 0) {
        MatrixF<3, 4> J = Quaternion(-w, -x, -y, -z).toHelical_Jacobian();
        for (DvSize i = 0; i < 3; ++i)
            for (DvSize j = 0; j < 4; ++j)
                J(i, j) = -J(i, j);
        return J;
    }
    const double s = length3(x, y, z);
    double u[3] = {0, 0, 0};
    if (s > 0) {
        u[0] = x / s;
        u[1] = y / s;
        u[2] = z / s;
    }
    MatrixF<3, 4> J;
    if (s <= 0.7071067811865476) {
        const double a = 2 * asinc(s);
        const double k = 2 / w - a;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                J(i, j + 1) = (i == j ? a : 0.0) + k * u[i] * u[j];
        return J;
    }
    const double k = 2 * std::acos(w) / s;
    for (int i = 0; i < 3; ++i) {
        J(i, 0) = -(2 / s) * u[i];
        for (int j = 0; j < 3; ++j)
            J(i, j + 1) = k * ((i == j ? 1.0 : 0.0) - u[i] * u[j]);
    }
    return J;
}

} // namespace davrel
