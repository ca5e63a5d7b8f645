#ifndef DAVREL_QUATERNION_H
#define DAVREL_QUATERNION_H

// davrel::Quaternion: the rotation value of the math library, over the types
// library's DvQuaternion record (w, x, y, z: 32 contiguous bytes, no further
// data, no virtual functions).
//
// A unit quaternion q rotates v to the vector part of q (x) (0, v) (x) q*,
// q* = (w, -x, -y, -z); q and -q are the same rotation. p (x) q is the
// Hamilton product with p on the left.
//
// Conventions:
// - Axis rotations take radians; every Euler-angle conversion takes or
//   gives degrees.
// - Members named set... write their result into this object. Unless stated,
//   nothing normalises its input or its result, and arguments may be this
//   object itself (all inputs are read before the result is stored).
// - Output vectors passed by reference must hold at least three entries;
//   they are written, not resized.

#include <dvtypes.h>

#include "davrel_matrixf.h"

#include <iosfwd>
#include <string>
#include <utility>

namespace davrel {

class Vector;
class Matrix;
class Tensor;

class Quaternion : public DvQuaternion
{
public:
    // --- Construction and assignment -----------------------------------------
    // The identity (1, 0, 0, 0).
    constexpr Quaternion() noexcept : DvQuaternion{1.0, 0.0, 0.0, 0.0} {}
    // The four components, unchanged.
    constexpr Quaternion(double w_, double x_, double y_, double z_) noexcept
        : DvQuaternion{w_, x_, y_, z_}
    {
    }
    // The four components; with normalize set, made unit length in place by
    // DvQuaternion_normalized.
    Quaternion(double w_, double x_, double y_, double z_, bool normalize) noexcept;
    // Four doubles w, x, y, z.
    explicit Quaternion(const double* wxyz) noexcept;
    constexpr Quaternion(const DvQuaternion& q) noexcept : DvQuaternion{q.w, q.x, q.y, q.z} {}
    // The first four entries of v (w, x, y, z); v must hold at least four.
    explicit Quaternion(const DvVector& v) noexcept;

    void setDirect(double w_, double x_, double y_, double z_) noexcept;
    // As the vector constructor.
    void setVec4(const DvVector& v) noexcept;
    void setQuat(const DvQuaternion& q) noexcept;
    void setArray(const double* wxyz) noexcept;
    void toArray(double* wxyz) const noexcept;
    // w, x, y, z = rows 0 to 3 of column col of m (following the row stride).
    void setMatCol(const DvMatrix& m, DvSize col) noexcept;
    // w, x, y, z = the first four entries of row row of m.
    void setMatRow(const DvMatrix& m, DvSize row) noexcept;
    // A new 4-element vector (w, x, y, z).
    Vector vectorValue() const;
    // (1, 0, 0, 0).
    void setIdentity() noexcept;

    // --- Comparison -----------------------------------------------------------
    // True when q is this very object, when all four component pairs are
    // equal under fuzzyIsEqual, or when all four equal the negated components
    // of q (q and -q are the same rotation).
    bool operator==(const DvQuaternion& q) const noexcept;
    bool operator!=(const DvQuaternion& q) const noexcept { return !(*this == q); }
    bool isEqual(const DvQuaternion& q) const noexcept { return *this == q; }
    // As operator==, each component pair compared with ulpCompare(., ., maxUlps).
    bool isEqual(const DvQuaternion& q, DvSize maxUlps) const noexcept;

    // --- Products and inverses ----------------------------------------------------
    void setQuatMulQuat(const DvQuaternion& a, const DvQuaternion& b) noexcept;       // a (x) b
    void setQuatMulInvQuat(const DvQuaternion& a, const DvQuaternion& b) noexcept;    // a (x) b*
    void setInvQuatMulQuat(const DvQuaternion& a, const DvQuaternion& b) noexcept;    // a* (x) b
    void setInvQuatMulInvQuat(const DvQuaternion& a, const DvQuaternion& b) noexcept; // a* (x) b*
    // The conjugate (the inverse of a unit quaternion).
    void setInverseSelf() noexcept;
    void setInverseOf(const DvQuaternion& q) noexcept;
    Quaternion selfMulQuat(const DvQuaternion& q) const noexcept;                          // this (x) q
    Quaternion quatMulSelf(const DvQuaternion& q) const noexcept;                          // q (x) this
    Quaternion quatMulSelfMulQuat(const DvQuaternion& a, const DvQuaternion& b) const noexcept; // (a (x) this) (x) b
    // L(this) and R(this): L(q) p = q (x) p and R(q) p = p (x) q for p read as
    // the column (w, x, y, z).
    MatrixF<4, 4> leftMat() const noexcept;
    MatrixF<4, 4> rightMat() const noexcept;

    // --- Rotations about the axes (radians) -------------------------------------------
    // Each replaces the object by the axis rotation; nothing is composed.
    void setRotateX(double angle) noexcept;
    void setRotateY(double angle) noexcept;
    void setRotateZ(double angle) noexcept;
    void rotateX(double angle) noexcept { setRotateX(angle); }
    void rotateY(double angle) noexcept { setRotateY(angle); }
    void rotateZ(double angle) noexcept { setRotateZ(angle); }
    // A new 3-element vector: the vector part of this (x) (0, v) (x) this*
    // (this is not normalised first).
    Vector rotate(const DvVector& v) const;

    // --- Matrix and Euler conversions (degrees) -------------------------------------
    // The unit quaternion (w >= 0) of the rotation in the top-left 3 x 3 block of m.
    void setRmat(const DvMatrix& m) noexcept;
    // The rotation of the Euler angles e = (roll, pitch, yaw) in degrees:
    // Z(yaw) (x) Y(pitch) (x) X(roll) with w >= 0, through the rotation
    // matrix of Matrix::setEuler and setRmat; toEuler is its inverse.
    void setEuler(const DvVector& e);
    // qgm (x) Y(e0) (x) Z(e1) (x) X(e2).
    void setEulerYUp(const DvVector& e) noexcept;
    // The gimbal band of the three conversions below: where the sine of the
    // middle angle lies within 2^-48 (3.552713678800501e-15) of +-1, that
    // is within about 8.4e-8 rad of +-90 degrees, the middle angle is given
    // as exactly +-90, the last angle as 0 and the first angle carries the
    // whole remaining turn. The sine, formed from the components, carries
    // rounding of its own, which widens the band a little: such a rotation
    // is rebuilt by toEuler and toEulerYUp to within 1.4e-7 rad (1.3e-7
    // measured), by toEulerZXY to within 9e-8 rad (8.8e-8 measured).
    // toEulerZXY keeps, before that band, its test of the rotations that
    // carry the x axis onto +-y.
    // (roll, pitch, yaw) with this = +-Z(yaw) (x) Y(pitch) (x) X(roll); the
    // pitch is clamped at +-90 (in the band: roll 0, pitch +-90).
    void toEuler(DvVector& out) const noexcept;
    Vector toEuler() const;
    // (e0, e1, e2) with this = +-X(e0) (x) Y(e1) (x) Z(e2).
    void toEulerZXY(DvVector& out) const noexcept;
    // The inverse of setEulerYUp (in the band: (e0, +-90, 0)).
    void toEulerYUp(DvVector& out) const noexcept;
    // The Euler angles of this perturbed by the small rotation error (a
    // rotation vector in radians), each angle kept within 180 degrees of the
    // unperturbed one. error and out may be the same vector.
    void toEulerWithError(const DvVector& error, DvVector& out) const noexcept;
    // Standard deviations (degrees) of the Euler angles for per-axis
    // orientation errors with standard deviations sigma (radians), by an
    // unscented transform with seven sigma points. out is given the three
    // results (an output of another size is resized to three entries).
    // The transform works on the sigma points' absolute angles, rounded to
    // about 4e-14 degrees, and its results carry an error of that size: a
    // relative error of about 4e-10 at a spread of 1e-6 rad, growing as one
    // over the spread; a spread below about 1e-16 rad gives 0.
    void toEulerUncertainty(const DvVector& sigma, DvVector& out) const;

    // --- Normalisation, validity and derived values ---------------------------------
    // Multiply all components by 1 / |source|; no test for zero.
    void setNormalizeSelf() noexcept;
    void setNormalizeQuat(const DvQuaternion& q) noexcept;
    double cartesianLength() const noexcept;
    // Negates all four components when w < 0 (w = 0 and NaN stay).
    void setPositiveDefinite() noexcept;
    // Finite components and, with tolerance > 0, |norm^2 - 1| <= tolerance;
    // with tolerance <= 0, some component larger than 2.220446049250313e-16
    // in magnitude.
    bool isValid(double tolerance) const noexcept;
    // {index of the first non-finite component, false}, or {all ones, the
    // result of isValid}.
    std::pair<DvSize, bool> isValid2(double tolerance) const noexcept;
    // acos(w^2 - x^2 - y^2 + z^2): the angle between the rotated z axis and z (radians).
    double inclination() const noexcept;

    // --- Interpolation and calculus (davrel_quaternion_calculus.cpp) -----------
    // Rotation vectors r = angle * unit axis (radians) stand for the unit
    // quaternion (cos(|r|/2), sin(|r|/2) r / |r|).
    // Spherical linear interpolation from a (t = 0) to b (t = 1); shortest
    // flips b when a . b < 0. Normalised, except in the near-parallel branch
    // (angle between the 4-vectors up to 1e-5, or NaN input), whose weights
    // are their second-order series in cos(angle) - 1, not normalised.
    // Without shortest, a and b within 2^-4 rad of opposite (where the
    // weighted sum cancels; exactly opposite ones would give 0 / 0) take the
    // path a (x) (a* b)^t of the rotation-vector form (about z when a* b has
    // no axis at all).
    void setSlerp(const DvQuaternion& a, const DvQuaternion& b, double t, bool shortest);
    // a (x) exp(t ln(a* (x) b)) through the rotation vector of a* (x) b
    // (toHelical with shortest); positive makes w >= 0.
    void setSlerp(const DvQuaternion& a, const DvQuaternion& b, double t, bool shortest, bool positive);
    // The four-argument slerp, normalised, with the 4 x 4 Jacobians (written
    // into Ja and Jb, both already 4 x 4) of the value before normalisation
    // with respect to a and b. Ja null: no Jacobians (Jb must be given with Ja).
    // Within 2^-4 rad of opposite (without shortest) the value takes the
    // four-argument slerp's path a (x) (a* b)^t, normalised; the Jacobians
    // stay those of the weighted sum, which grow as 1 / sin^3 of the angle
    // between a and b (about 5e47 for exactly opposite ones).
    void setSlerp_Jacobian(const DvQuaternion& a, const DvQuaternion& b, double t, DvMatrix* Ja, DvMatrix* Jb,
                           bool shortest);
    // Slerp along the shortest path for any t (t > 1 extrapolates). Below
    // 1e-4 rad the angle between a and b is read from their chords rather
    // than from acos; only identical a and b give a.
    void setExtrapolated(const DvQuaternion& a, const DvQuaternion& b, double t);
    // exp of the rotation vector r; positive makes w >= 0.
    void setHelical(const DvVector& r, bool positive);
    // The rotation vector of this into out (three entries) and the length of
    // the vector part into norm. shortest: q and -q give the same vector
    // (angle at most pi); otherwise w < 0 gives the long way (above pi).
    // Throws DvException 256 "... non-finite input" for a w that is not
    // finite and "... result not finite" for a vector part that is not.
    void toHelical(DvVector& out, DvReal& norm, bool shortest) const;
    void toHelical(DvVector& out, bool shortest) const;
    // A new 3-element vector, shortest path.
    Vector toHelical() const;
    // (0, acosincClamped(q.w) (q.x, q.y, q.z)): (0, phi n) for (cos phi, sin phi n).
    void setLn(const DvQuaternion& q);
    // (cos |v|, sinc(|v|) v) for v = (q.x, q.y, q.z); q.w is ignored.
    void setExp(const DvQuaternion& q);
    // (theta, phi, psi) of setPolar into out (three entries); zeros when
    // |w| > 1 or sin(theta) = 0. theta is acos(w), or atan2(|v|, w) where
    // |w| >= 0.9998 (within about 0.02 rad of the poles, where acos loses
    // its digits). This object is not changed.
    void toPolar(DvVector& out) const;
    // (cos th, sin th cos ph cos ps, sin th sin ph cos ps, sin th sin ps) for
    // p = (th, ph, ps).
    void setPolar(const DvVector& p);
    // The same, with the Jacobian J (4 x 3, already of that shape) and the
    // second derivatives H (36 elements: [component][angle i][angle j]).
    void setPolar(const DvVector& p, DvMatrix& J, Tensor& H);
    // Negates this when this . q < 0: the sign representative nearest to q.
    void setNegSelfNearest(const DvQuaternion& q);
    // The rotation carrying the direction of a onto that of b (neither
    // vector is changed); a half turn about an axis perpendicular to a when
    // they are opposite. Vectors of any finite non-zero length are taken (a
    // squared length beyond the double range is scaled by a power of two).
    void setRotationFromVecToVec(const DvVector& a, const DvVector& b);
    // The length of the vector part of this* (x) q. For unit quaternions
    // that is sin(theta / 2) of the relative rotation angle theta, NOT the
    // angle itself, whatever the name says: take 2 asin of it for the angle.
    double angleTo_rad(const DvQuaternion& q) const;
    // Jacobians with respect to s of s (x) q (R(q)), q (x) s (L(q)) and
    // a (x) s (x) b (L(a) R(b)): heap 4 x 4 matrices.
    static Matrix selfMulQuat_Jacobian(const DvQuaternion& q);
    static Matrix quatMulSelf_Jacobian(const DvQuaternion& q);
    static Matrix quatMulSelfMulQuat_Jacobian(const DvQuaternion& a, const DvQuaternion& b);
    // d rotate(v) / d(w, x, y, z), not assuming unit length.
    MatrixF<3, 4> rotate_Jacobian(const DvVector& v) const;
    // d(q / |q|) / dq = (I - u u^T) / |q|; u = q / |q| into out. A squared
    // length beyond the range or below 2^-960 is taken on q scaled by a
    // power of two.
    MatrixF<4, 4> quatNormalize_Jacobian(Quaternion& out) const;
    // d setHelical(r) / dr at r = 0 and at r.
    static MatrixF<4, 3> setHelical_JacobianAtZero();
    static MatrixF<4, 3> setHelical_Jacobian(const DvVector& r);
    // d toHelical() / d(w, x, y, z) at a unit quaternion.
    MatrixF<3, 4> toHelical_Jacobian() const;

    // --- Binary, text, display, stream and MAT-file forms ------------------------
    // (defined in davrel_forms_quaternion.cpp)
    // Binary form: the four doubles w, x, y, z, little-endian (32 bytes).
    // Writes it to out unless out is null; returns 32.
    int serialize(char* out) const;
    // Reads one binary form from at most available bytes; returns 32, or 0
    // (quaternion unchanged) when fewer bytes are available.
    int deserialize(const char* in, DvSize available);
    // For callers that hand in a complete form they trust.
    int deserialize(const char* in);
    // Text form: w, x, y, z, each followed by a blank. Writes it and a NUL
    // unless buffer is null; returns its length.
    int writeToString(char* buffer) const;
    // Appends the text form; returns the number of characters appended.
    int writeToString(std::string& s) const;
    // Reads four numbers from at most available characters (a NUL also ends
    // the text) and stores them normalised to unit length; returns the
    // characters consumed, or 0 with the quaternion unchanged. Finite input
    // never gives NaN: tiny and huge components are scaled before the length
    // is taken, and four zeros are stored as they are.
    int readFromString(const char* text, DvSize available);
    int readFromString(const char* text);
    int readFromString(const std::string& s);
    // "Quat: [ w x y z ]\n" into a buffer the caller makes large enough;
    // returns the length written.
    int display(char* buffer) const;
    // Writes a level 5 MAT-file holding (w, x, y, z) as a 1 x 4 matrix named
    // name (none when null). A file already at path is replaced only when the
    // whole file was written; false when it could not be (errno tells why).
    bool saveAsMatlab(const char* path, const char* name) const;
};

// "[Q](", " value" for each of w, x, y, z, " )".
std::ostream& operator<<(std::ostream& os, const DvQuaternion& q);
// --- End of the forms ---------------------------------------------------------------

// (0.5, 0.5, 0.5, 0.5): 120 degrees about (1, 1, 1), carrying x to y, y to z
// and z to x; and its conjugate. They serve the Y-up Euler conversions.
extern const Quaternion qgm;
extern const Quaternion qmg;

} // namespace davrel

#endif // DAVREL_QUATERNION_H
