#include "davrel_matrix3x3.h"

#include <cmath>
#include <limits>

#include "dvexception.h"

namespace davrel {

namespace {

const double kRadToDeg = 57.29577951308232;
const double kHalfPi = 1.5707963267948966;
const double kEpsilon = 2.220446049250313e-16;

const char* const kSigInverseOfTriL = "void davrel::Matrix3x3::setInverseOfTriL(const davrel::Matrix3x3&)";
const char* const kSigCholesky = "void davrel::Matrix3x3::setCholesky(const davrel::Matrix3x3&)";

// asin with its argument clamped to [-1, 1]; NaN stays NaN.
inline double asinInRange(double x)
{
    if (x >= 1.0)
        return kHalfPi;
    if (x <= -1.0)
        return -kHalfPi;
    return std::asin(x);
}

// At +-90 degrees of the middle angle both pairs that the outer angles are
// read from are zeros (exact ones, as setPurified and setSnapToPrincipalAxes
// make them, or rounding noise, as in a matrix made from a quaternion), and
// their atan2 would not rebuild the rotation. The band is that of the
// quaternion's Euler conversions: the middle angle's sine s within 2^-48 of
// +-1.
const double kGimbalSine = 1 - 3.552713678800501e-15;

inline bool inGimbalBand(double s)
{
    return s >= kGimbalSine || s <= -kGimbalSine;
}

inline bool gimbalLocked(double s, double a0, double a1, double b0, double b1)
{
    return inGimbalBand(s) || (a0 == 0.0 && a1 == 0.0) || (b0 == 0.0 && b1 == 0.0);
}

// The middle angle: exactly +-90 degrees inside the band.
inline double middleAngle(double s)
{
    if (inGimbalBand(s))
        return s > 0 ? kHalfPi : -kHalfPi;
    return asinInRange(s);
}

inline void toUnit(double& a, AngleType unit)
{
    if (unit == AngleDegrees)
        a = a * kRadToDeg;
}

// The kinds of a Cholesky pivot.
enum class Pivot { Zero, Positive };

// The tolerances of the factor are relative to the matrix's scale, its
// largest diagonal magnitude (no element of a positive semi-definite matrix
// is larger): eps times that scale, eps itself for a zero or non-finite one.
double toleranceOf(double a00, double a11, double a22)
{
    const double scale = std::fmax(std::fabs(a00), std::fmax(std::fabs(a11), std::fabs(a22)));
    return scale > 0.0 && scale <= std::numeric_limits<double>::max() ? kEpsilon * scale : kEpsilon;
}

// NaN and pivots below -tol cannot be factorised; within tol of 0 a pivot
// counts as 0.
Pivot classify(double p, double tol)
{
    if (std::isnan(p) || p < -tol)
        throwMathError(kSigCholesky, "Input Matrix can't be Cholesky'd");
    return std::fabs(p) < tol ? Pivot::Zero : Pivot::Positive;
}

// The last pivot's square root (0 for a pivot that counts as 0).
double lastPivotRoot(double e, double tol)
{
    return classify(e, tol) == Pivot::Zero ? 0.0 : std::sqrt(e);
}

// Below a zero pivot the column must be 0 too: exactly for an element of the
// input, within tol for one left by the elimination.
void requireZero(double v, bool computed, double tol)
{
    if (computed ? !(std::fabs(v) < tol) : v != 0.0)
        throwMathError(kSigCholesky, "Input Matrix can't be Cholesky'd");
}

} // namespace

void Matrix3x3::bind()
{
    data = m_values;
    rows = 3;
    cols = 3;
    stride = 3;
    flags = DV_DATA_EMBEDDED;
}

Matrix3x3::Matrix3x3() : m_values{}
{
    bind();
}

Matrix3x3::Matrix3x3(const double* values) : m_values{}
{
    bind();
    for (int i = 0; i < 9; ++i)
        m_values[i] = values[i];
}

Matrix3x3::Matrix3x3(const DvMatrix& m) : m_values{}
{
    bind();
    *this = m;
}

Matrix3x3::Matrix3x3(const Matrix3x3& other) : Matrix(), m_values{}
{
    bind();
    for (int i = 0; i < 9; ++i)
        m_values[i] = other.m_values[i];
}

Matrix3x3& Matrix3x3::operator=(const Matrix3x3& other)
{
    if (this != &other)
        for (int i = 0; i < 9; ++i)
            m_values[i] = other.m_values[i];
    return *this;
}

Matrix3x3& Matrix3x3::operator=(const DvMatrix& m)
{
    if (&m == this)
        return *this;
    double v[9];
    for (DvSize r = 0; r < 3; ++r)
        for (DvSize c = 0; c < 3; ++c)
            v[r * 3 + c] = m.data[r * m.stride + c];
    for (int i = 0; i < 9; ++i)
        m_values[i] = v[i];
    return *this;
}

// Nothing to free: the base destructor sees embedded, unowned storage.
Matrix3x3::~Matrix3x3() = default;

void Matrix3x3::toEulerYxz(double& ay, double& ax, double& az, AngleType unit) const
{
    const double* m = m_values;
    ax = middleAngle(-m[5]);
    if (gimbalLocked(-m[5], m[2], m[8], m[3], m[4])) {
        // ax = +-90 degrees: only ay - az (or ay + az) is defined; az = 0
        // and ay from m = Ry(ay) Rx(+-90), whose m20 is -sin ay.
        ay = std::atan2(-m[6], m[0]);
        az = 0.0;
    } else {
        ay = std::atan2(m[2], m[8]);
        az = std::atan2(m[3], m[4]);
    }
    toUnit(ay, unit);
    toUnit(ax, unit);
    toUnit(az, unit);
}

void Matrix3x3::toEulerXzyYup(double& ax, double& az, double& ay, AngleType unit) const
{
    const double* m = m_values;
    az = middleAngle(-m[1]);
    if (gimbalLocked(-m[1], m[7], m[4], m[2], m[0])) {
        // az = +-90 degrees: ay = 0 and ax from m = Rx(ax) Rz(+-90), whose
        // m12 is -sin ax and m22 cos ax.
        ax = std::atan2(-m[5], m[8]);
        ay = 0.0;
    } else {
        ax = std::atan2(m[7], m[4]);
        ay = std::atan2(m[2], m[0]);
    }
    toUnit(ax, unit);
    toUnit(az, unit);
    toUnit(ay, unit);
}

void Matrix3x3::toEulerZxyYup(double& az, double& ax, double& ay, AngleType unit) const
{
    const double* m = m_values;
    ax = middleAngle(m[7]);
    if (gimbalLocked(m[7], m[1], m[4], m[6], m[8])) {
        // ax = +-90 degrees: ay = 0 and az from m = Rz(az) Rx(+-90), whose
        // m00 is cos az and m10 sin az.
        az = std::atan2(m[3], m[0]);
        ay = 0.0;
    } else {
        az = std::atan2(-m[1], m[4]);
        ay = std::atan2(-m[6], m[8]);
    }
    toUnit(az, unit);
    toUnit(ax, unit);
    toUnit(ay, unit);
}

void Matrix3x3::setPurified(double tolerance)
{
    double v[9];
    for (int i = 0; i < 9; ++i) {
        const double e = m_values[i];
        if (std::fabs(e) < tolerance)
            v[i] = 0.0;
        else if (std::fabs(e - 1.0) < tolerance)
            v[i] = 1.0;
        else if (std::fabs(e + 1.0) < tolerance)
            v[i] = -1.0;
        else
            return;
    }
    for (int i = 0; i < 9; ++i)
        m_values[i] = v[i];
}

void Matrix3x3::setMatMulTransMat(const Matrix3x3& A, const Matrix3x3& B)
{
    const double* a = A.m_values;
    const double* b = B.m_values;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m_values[i * 3 + j] = (a[i * 3] * b[j * 3] + a[i * 3 + 1] * b[j * 3 + 1]) + a[i * 3 + 2] * b[j * 3 + 2];
}

namespace {

// The inverse of the lower-triangular l (nine values, row by row) into m by
// its cofactors; false for a determinant of exactly 0.
bool invertTriL(const double* l, double* m)
{
    const double L00 = l[0], L01 = l[1], L02 = l[2];
    const double L10 = l[3], L11 = l[4];
    const double L20 = l[6], L21 = l[7], L22 = l[8];
    const double det = L11 * L22 * L00 - L22 * L10 * L01 + (L10 * L21 - L11 * L20) * L02;
    if (det == 0.0)
        return false;
    const double f = 1.0 / det;
    m[0] = L11 * L22 * f;
    m[1] = 0.0;
    m[2] = 0.0;
    m[3] = -L22 * L10 * f;
    m[4] = L22 * L00 * f;
    m[5] = 0.0;
    m[6] = (L10 * L21 - L11 * L20) * f;
    m[7] = -L21 * L00 * f;
    m[8] = L11 * L00 * f;
    return true;
}

} // namespace

void Matrix3x3::setInverseOfTriL(const Matrix3x3& L)
{
    const double* l = L.m_values;
    // The determinant's products of three elements: where they overflow
    // (elements beyond about 5e102) or fall below 2^-968 (elements below
    // about 1e-97), L is inverted scaled by a power of two and the inverse
    // scaled back. Elsewhere nothing is scaled.
    const double scale = std::fabs(l[4] * l[8] * l[0]) + std::fabs(l[8] * l[3] * l[1]) +
                         (std::fabs(l[3] * l[7]) + std::fabs(l[4] * l[6])) * std::fabs(l[2]);
    double largest = 0.0;
    for (int i = 0; i < 9; ++i)
        largest = std::fmax(largest, std::fabs(l[i]));
    if ((scale >= 0x1p-968 && scale <= std::numeric_limits<double>::max()) || !(largest > 0.0) ||
        !(largest <= std::numeric_limits<double>::max())) {
        double m[9];
        if (!invertTriL(l, m))
            throwMathError(kSigInverseOfTriL, "matrix is singular");
        for (int i = 0; i < 9; ++i)
            m_values[i] = m[i];
        return;
    }
    const int e = std::ilogb(largest);
    double scaled[9], m[9];
    for (int i = 0; i < 9; ++i)
        scaled[i] = std::scalbn(l[i], -e);
    if (!invertTriL(scaled, m))
        throwMathError(kSigInverseOfTriL, "matrix is singular");
    for (int i = 0; i < 9; ++i)
        m_values[i] = std::scalbn(m[i], -e);
}

void Matrix3x3::setCholesky(const Matrix3x3& A)
{
    const double* a = A.m_values;
    const double A00 = a[0], A10 = a[3], A11 = a[4], A20 = a[6], A21 = a[7], A22 = a[8];
    const double tol = toleranceOf(A00, A11, A22);
    double L00 = 0.0, L10 = 0.0, L11 = 0.0, L20 = 0.0, L21 = 0.0, L22 = 0.0;
    if (classify(A00, tol) == Pivot::Zero) {
        requireZero(A10, false, tol);
        requireZero(A20, false, tol);
        if (classify(A11, tol) == Pivot::Zero) {
            requireZero(A21, false, tol);
            L22 = lastPivotRoot(A22, tol);
        } else {
            L11 = std::sqrt(A11);
            L21 = A21 / L11;
            L22 = lastPivotRoot(A22 - L21 * L21, tol);
        }
    } else {
        L00 = std::sqrt(A00);
        L10 = A10 / L00;
        L20 = A20 / L00;
        const double d = A11 - L10 * L10;
        if (classify(d, tol) == Pivot::Zero) {
            requireZero(A21 - L10 * L20, true, tol);
            L22 = lastPivotRoot(A22 - L20 * L20, tol);
        } else {
            L11 = std::sqrt(d);
            L21 = (A21 - L10 * L20) / L11;
            L22 = lastPivotRoot(A22 - (L21 * L21 + L20 * L20), tol);
        }
    }
    double* m = m_values;
    m[0] = L00, m[1] = 0.0, m[2] = 0.0;
    m[3] = L10, m[4] = L11, m[5] = 0.0;
    m[6] = L20, m[7] = L21, m[8] = L22;
}

} // namespace davrel
