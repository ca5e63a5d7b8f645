// Tests of the quaternion interpolation and calculus members: every Jacobian
// and derivative against central finite differences of the library's own
// values (one table, with a step and a tolerance per function), slerp against
// a closed form evaluated in long double, including the near-parallel series
// range, and the edge cases of the rotation-vector, polar and logarithm forms.

#include "davrel_matrix.h"
#include "davrel_quaternion.h"
#include "davrel_tensor.h"
#include "davrel_vector.h"
#include "dvexception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using davrel::Matrix;
using davrel::Quaternion;
using davrel::Tensor;
using davrel::Vector;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
typedef std::vector<double> Vec;

// Lets braced literals such as vec({0, 0, 4.0}) stand in for a Vector of the same length.
Vector vec(const Vec& v) { return Vector(v.size(), v.data()); }

// The order w, x, y, z fixes what row i of every 4-row Jacobian below means, so it must match the
// component order qOf reads.
Vec qv(const DvQuaternion& q) { return Vec{q.w, q.x, q.y, q.z}; }

// Reads four entries starting at at, with no check of the size: v must hold at least at + 4
// values.
Quaternion qOf(const Vec& v, DvSize at = 0) { return Quaternion(v[at], v[at + 1], v[at + 2], v[at + 3]); }

Vec flat(const DvMatrix& m)
{
    // Steps between rows by stride but packs the output by cols, so any padding at the row ends is
    // dropped. In a 4 x 3 matrix, element (2, 1) lands at index 2 * 3 + 1 = 7.
    Vec out;
    for (DvSize i = 0; i < m.rows; ++i)
        for (DvSize j = 0; j < m.cols; ++j)
            out.push_back(m.data[i * m.stride + j]);
    return out;
}

// Lets the tests write rounded components: (0.6, -0.3, 0.5, 0.4) has squared length 0.86 and is
// scaled to length 1 here.
Quaternion unit(double w, double x, double y, double z)
{
    Quaternion q(w, x, y, z);
    q.setNormalizeSelf();
    return q;
}

// Returns the message instead of asserting on it, so that callers can compare the full text. If f
// returns normally, the placeholder string makes that comparison fail visibly. Exceptions of types
// other than DvException pass through to the caller.
std::string thrownText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const DvException& e) {
        // A non-fatal expectation, so a wrong code is reported and the message is still returned
        // for the caller's own check.
        EXPECT_EQ(e.code(), 256);
        return e.what();
    }
    return "(nothing thrown)";
}

// --- The derivative table ----------------------------------------------------------------------

struct DerivativeRow {
    // Shown through SCOPED_TRACE when an element of this row fails.
    std::string name;
    Vec x;                                  // the point
    std::function<Vec(const Vec&)> f;       // the library's value
    std::function<Vec()> jacobian;          // the library's derivative, m x n row-major
    // A central difference errs by about step^2 through truncation and about 1e-16 / step through
    // rounding. At 1e-5 both are near or below 1e-10, which is what limits the tolerances that can
    // be asked for.
    double step;
    double tolerance;                       // absolute, per element
};

// d(q / |q|) applied to J: the derivative of the normalised value.
Vec projectNormalised(const Quaternion& r, const Vec& J, DvSize n)
{
    // r is the value before normalisation and must not be zero, since both u and the sum below
    // divide by its length.
    const double len = r.cartesianLength();
    const double u[4] = {r.w / len, r.x / len, r.y / len, r.z / len};
    Vec out(4 * n, 0.0);
    for (int i = 0; i < 4; ++i)
        for (DvSize j = 0; j < n; ++j) {
            // Row i of (I - u u^T) / len times column j of J: the part of the change along u is
            // removed and the rest is scaled. For r = (2, 0, 0, 0), row 0 of the result is zero
            // and the other rows are halved.
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += ((i == k ? 1.0 : 0.0) - u[i] * u[k]) / len * J[k * n + j];
            out[i * n + j] = s;
        }
    return out;
}

// Collects all the rows first and checks them in one loop at the end. The lambdas run only in that
// loop, so whatever they capture by reference has to live in the scope of the test, while loop
// variables are captured by value.
TEST(QuaternionDerivatives, AgainstCentralFiniteDifferences)
{
    std::vector<DerivativeRow> rows;
    const Quaternion qa(0.3, -0.5, 0.7, 0.2), qb(-0.4, 0.1, 0.8, -0.6);

    // The product is linear in s, so its Jacobian depends on qb alone. The differences then have
    // no truncation error, and non-unit operands serve as well as unit ones.
    rows.push_back({"selfMulQuat_Jacobian", qv(qa),
                    [&](const Vec& s) { return qv(qOf(s).selfMulQuat(qb)); },
                    [&]() { return flat(Quaternion::selfMulQuat_Jacobian(qb)); }, 1e-5, 1e-10});
    rows.push_back({"quatMulSelf_Jacobian", qv(qa),
                    [&](const Vec& s) { return qv(qOf(s).quatMulSelf(qb)); },
                    [&]() { return flat(Quaternion::quatMulSelf_Jacobian(qb)); }, 1e-5, 1e-10});
    rows.push_back({"quatMulSelfMulQuat_Jacobian", Vec{0.9, 0.1, -0.2, 0.3},
                    [&](const Vec& s) { return qv(qOf(s).quatMulSelfMulQuat(qa, qb)); },
                    [&]() { return flat(Quaternion::quatMulSelfMulQuat_Jacobian(qa, qb)); }, 1e-5, 1e-10});
    const Vector v = vec({0.4, -1.2, 2.5});
    // The point has squared length 2.47, so terms that would vanish or simplify at unit length
    // show up. The rotated vector is passed as a 1 x 3 matrix so that flat can unpack it; the
    // temporary lives until the full expression ends.
    rows.push_back({"rotate_Jacobian (non-unit)", qv(Quaternion(1.3, -0.5, 0.7, 0.2)),
                    [&](const Vec& q) { return flat(Matrix(1, 3, qOf(q).rotate(v).data)); },
                    [&]() { return flat(Quaternion(1.3, -0.5, 0.7, 0.2).rotate_Jacobian(v)); }, 1e-5, 1e-9});
    rows.push_back({"quatNormalize_Jacobian", qv(Quaternion(1.3, -0.5, 0.7, 0.2)),
                    [&](const Vec& q) {
                        // The value is rebuilt through setNormalizeSelf, so quatNormalize_Jacobian
                        // is compared with an independent member and not with its own by-product.
                        Quaternion u = qOf(q);
                        u.setNormalizeSelf();
                        return qv(u);
                    },
                    [&]() {
                        Quaternion u;
                        return flat(Quaternion(1.3, -0.5, 0.7, 0.2).quatNormalize_Jacobian(u));
                    },
                    1e-6, 1e-9});
    // Lengths of about 1.29 and 3.33 (beyond pi), one far smaller than the step, and zero. For the
    // last two the differences straddle the origin, where the value is smooth although a formula
    // dividing by |r| would break down.
    const Vec helicalPoints[] = {{0.3, -1.1, 0.6}, {2.0, 1.5, -2.2}, {1e-9, -2e-9, 5e-10}, {0, 0, 0}};
    for (const Vec& r : helicalPoints)
        rows.push_back({"setHelical_Jacobian at |r| = " + std::to_string(std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2])), r,
                        [](const Vec& x) {
                            Quaternion q;
                            // With false the sign of w is kept. At |r| = 3.33, w is about
                            // cos(1.665) = -0.09; a value flipped to positive w would have
                            // differences opposite in sign to the Jacobian.
                            q.setHelical(vec(x), false);
                            return qv(q);
                        },
                        [r]() { return flat(Quaternion::setHelical_Jacobian(vec(r))); }, 1e-5, 1e-9});
    // At zero the derivative of w vanishes and the derivative of the vector part is half the
    // identity, which the differences have to reproduce.
    rows.push_back({"setHelical_JacobianAtZero", Vec{0, 0, 0},
                    [](const Vec& x) {
                        Quaternion q;
                        q.setHelical(vec(x), false);
                        return qv(q);
                    },
                    []() { return flat(Quaternion::setHelical_JacobianAtZero()); }, 1e-5, 1e-9});
    const Quaternion helicalQs[] = {unit(0.95, 0.1, -0.2, 0.15),   // s <= sqrt(0.5)
                                    unit(0.3, 0.6, -0.5, 0.4),     // s > sqrt(0.5)
                                    unit(-0.9, 0.2, 0.3, -0.1),    // w < 0, small s
                                    unit(-0.2, 0.6, -0.5, 0.55)};  // w < 0, large s
    // The differences move one component at a time and so leave the unit sphere slightly. The
    // Jacobian therefore has to match how toHelical itself behaves for lengths just off 1.
    for (const Quaternion& q : helicalQs)
        rows.push_back({"toHelical_Jacobian at w = " + std::to_string(q.w), qv(q),
                        [](const Vec& x) {
                            Vector out(3);
                            // The flag asks for the shorter rotation, so for the two points with
                            // negative w the result is the vector of the turn below pi, and the
                            // Jacobian must be that of this same choice.
                            qOf(x).toHelical(out, true);
                            return Vec{out[0], out[1], out[2]};
                        },
                        [q]() { return flat(q.toHelical_Jacobian()); }, 1e-6, 1e-8});
    // setPolar: J against differences of the value, H against differences of J.
    const Vec polarPoint{0.7, -1.1, 0.4};
    // J has the components w, x, y, z as rows and the three parameters as columns. This overload
    // takes J and H together, so H is allocated here although only J is checked.
    rows.push_back({"setPolar J", polarPoint,
                    [](const Vec& p) {
                        Quaternion q;
                        q.setPolar(vec(p));
                        return qv(q);
                    },
                    [&]() {
                        Matrix J(4, 3);
                        const DvSize ext[3] = {4, 3, 3};
                        Tensor H(3, ext);
                        Quaternion q;
                        q.setPolar(vec(polarPoint), J, H);
                        return flat(J);
                    },
                    1e-5, 1e-10});
    // The value is the 12 entries of J, so the expected table is 12 x 3. H is read as 36
    // contiguous numbers that already have this order: H[2][1][0] is number 21, which is row 7,
    // column 0.
    rows.push_back({"setPolar H", polarPoint,
                    [](const Vec& p) {
                        Matrix J(4, 3);
                        const DvSize ext[3] = {4, 3, 3};
                        Tensor H(3, ext);
                        Quaternion q;
                        q.setPolar(vec(p), J, H);
                        return flat(J);
                    },
                    [&]() {
                        Matrix J(4, 3);
                        const DvSize ext[3] = {4, 3, 3};
                        Tensor H(3, ext);
                        Quaternion q;
                        q.setPolar(vec(polarPoint), J, H);
                        // H[r][i][j] = d J(r, i) / d p_j: rows (r, i), columns j
                        return Vec(H.data(), H.data() + 36);
                    },
                    1e-5, 1e-9});
    // setEulerGeneric: first derivatives by angle d1 and second by (d1, d2).
    const Vec angles{0.3, -0.8, 1.2, 0.1, -2.0, 0.6};
    rows.push_back({"setEulerGeneric first derivatives", angles,
                    [](const Vec& a) {
                        Matrix R(4, 4);
                        // The index -1 cast to DvSize means that no derivative is taken in that
                        // position; with both at -1 the call gives the matrix itself.
                        R.setEulerGeneric(vec(a), true, static_cast<DvSize>(-1), static_cast<DvSize>(-1));
                        return flat(R);
                    },
                    [&]() {
                        Vec J(16 * 6);
                        // Each call returns the derivative by one angle as a whole 4 x 4 matrix,
                        // which becomes column k of the 16 x 6 table.
                        for (DvSize k = 0; k < 6; ++k) {
                            Matrix D(4, 4);
                            D.setEulerGeneric(vec(angles), true, k, static_cast<DvSize>(-1));
                            // Reads the matrix as 16 contiguous values, without the stride that
                            // flat allows for. Element e = 5 for angle k = 2 goes to index 5 * 6 +
                            // 2 = 32.
                            for (DvSize e = 0; e < 16; ++e)
                                J[e * 6 + k] = D.data[e];
                        }
                        return J;
                    },
                    1e-5, 1e-9});
    // The first-derivative matrices for angles 0, 2 and 4 serve as the values here, and their
    // differences by all six angles are compared with the second derivatives. The flag is false in
    // these rows and true in the previous one, so both settings get exercised.
    for (DvSize d1 = 0; d1 < 6; d1 += 2)
        rows.push_back({"setEulerGeneric second derivatives by angle " + std::to_string(d1), angles,
                        [d1](const Vec& a) {
                            Matrix D(4, 4);
                            D.setEulerGeneric(vec(a), false, d1, static_cast<DvSize>(-1));
                            return flat(D);
                        },
                        [&, d1]() {
                            Vec J(16 * 6);
                            // k runs through d1 as well, so the repeated derivative by the same
                            // angle is checked along with the mixed ones.
                            for (DvSize k = 0; k < 6; ++k) {
                                Matrix D(4, 4);
                                D.setEulerGeneric(vec(angles), false, d1, k);
                                for (DvSize e = 0; e < 16; ++e)
                                    J[e * 6 + k] = D.data[e];
                            }
                            return J;
                        },
                        1e-5, 1e-9});
    // Each order is checked against differences of the order below it, with order 0 being the
    // matrix itself. Four orders cover the full cycle of derivatives of sine and cosine.
    for (DvSize order = 1; order <= 4; ++order)
        rows.push_back({"setEulerSingle order " + std::to_string(order), Vec{0.77},
                        [order](const Vec& a) {
                            Matrix G(3, 3);
                            G.setEulerSingle(0, 2, a[0], order - 1);
                            return flat(G);
                        },
                        [order]() {
                            Matrix G(3, 3);
                            G.setEulerSingle(0, 2, 0.77, order);
                            return flat(G);
                        },
                        1e-5, 1e-10});
    // setSlerp_Jacobian in both branches, with respect to a and b, with the
    // shortest-path flip.
    struct SlerpPoint {
        const char* name;
        Quaternion a, b;
        double t;
        bool shortest;
        // Set per point, because the near-parallel pairs tolerate only a very small step.
        double step, tol;
    };
    const Quaternion base = unit(0.6, -0.3, 0.5, 0.4);
    Quaternion nearB;
    // Multiplying by a unit quaternion whose w is cos(2e-4) makes the dot product with base equal
    // to cos(2e-4), so the angle between the 4-vectors is 2e-4. The axis (0.6, 0.8, 0) has length
    // 1.
    nearB.setQuatMulQuat(base, Quaternion(std::cos(2e-4), std::sin(2e-4) * 0.6, std::sin(2e-4) * 0.8, 0.0));
    Quaternion farB = unit(0.1, 0.7, -0.2, 0.6);
    Quaternion negB(-farB.w, -farB.x, -farB.y, -farB.z);
    // For the series points 1 - d is only about 2e-8. A step of 1e-8 changes d by at most 6.5e-9
    // and keeps it below 1, while 1e-6 would push it past 1. The small step raises the rounding
    // error to about 1e-8, hence the wider tolerance.
    const SlerpPoint slerps[] = {
        {"trigonometric", base, farB, 0.3, false, 1e-6, 1e-8},
        {"trigonometric, shortest flip", base, negB, 0.7, true, 1e-6, 1e-8},
        {"series", base, nearB, 0.35, false, 1e-8, 2e-7},
        {"series, t > 1", base, nearB, 1.6, false, 1e-8, 2e-7},
    };
    for (const SlerpPoint& p : slerps)
        for (int wrtB = 0; wrtB < 2; ++wrtB) {
            DerivativeRow r;
            r.name = std::string("setSlerp_Jacobian ") + p.name + (wrtB ? " (b)" : " (a)");
            r.x = wrtB ? qv(p.b) : qv(p.a);
            // Local copies give the [=] lambdas their own values for the time when they run in the
            // final loop.
            const Quaternion a = p.a, b = p.b;
            const double t = p.t;
            const bool shortest = p.shortest;
            r.f = [=](const Vec& x) {
                Quaternion q;
                // Null pointers skip both Jacobians. The value still comes from setSlerp_Jacobian
                // and not from setSlerp, whose series threshold differs, so value and derivative
                // go through the same member.
                if (wrtB)
                    q.setSlerp_Jacobian(a, qOf(x), t, nullptr, nullptr, shortest);
                else
                    q.setSlerp_Jacobian(qOf(x), b, t, nullptr, nullptr, shortest);
                return qv(q);
            };
            r.jacobian = [=]() {
                Matrix Ja(4, 4), Jb(4, 4);
                Quaternion q;
                q.setSlerp_Jacobian(a, b, t, &Ja, &Jb, shortest);
                // The Jacobians are those of the value before normalisation,
                // r = ka a + kb b: rebuild it to project onto the normalised
                // value.
                Quaternion raw;
                const Vec ja = flat(Ja), jb = flat(Jb);
                const double d = (a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z);
                const double sign = (d < 0 && shortest) ? -1.0 : 1.0;
                // Rounding can leave the dot product of nearly equal unit quaternions just above
                // 1, where acos would return NaN.
                const double th = std::acos(std::fmin(1.0, sign * d));
                // Below 1e-12 the sines give way to their limits 1 - t and t. At th = 2e-4 and t =
                // 1.6 the weights are about -0.6 and 1.6, so extrapolation makes one of them
                // negative.
                const double ka = th > 1e-12 ? std::sin((1 - t) * th) / std::sin(th) : 1 - t;
                const double kb = th > 1e-12 ? std::sin(t * th) / std::sin(th) : t;
                raw = Quaternion(ka * a.w + sign * kb * b.w, ka * a.x + sign * kb * b.x, ka * a.y + sign * kb * b.y,
                                 ka * a.z + sign * kb * b.z);
                // For unit inputs raw has length 1, yet moving a single component of a or b
                // changes that length to first order. Without the projection the differences of
                // the normalised value would not match.
                return projectNormalised(raw, wrtB ? jb : ja, 4);
            };
            r.step = p.step;
            r.tolerance = p.tol;
            rows.push_back(r);
        }

    for (const DerivativeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const Vec J = row.jacobian();
        const DvSize n = row.x.size();
        const DvSize m = row.f(row.x).size();
        // Fatal on purpose: a Jacobian of the wrong size would be indexed out of range below. It
        // ends the whole test, so later rows are not run.
        ASSERT_EQ(J.size(), m * n);
        for (DvSize j = 0; j < n; ++j) {
            // Fresh copies for each column keep the other coordinates at the point itself.
            Vec up = row.x, down = row.x;
            up[j] += row.step;
            down[j] -= row.step;
            const Vec fu = row.f(up), fd = row.f(down);
            // One pair of evaluations gives the whole column j; J is row-major, so with n = 4
            // element (2, 1) is J[9].
            for (DvSize i = 0; i < m; ++i)
                EXPECT_NEAR(J[i * n + j], (fu[i] - fd[i]) / (2 * row.step), row.tolerance)
                    << "element (" << i << ", " << j << ")";
        }
    }
}

// Compared without a tolerance: the general form has to reach the limit at zero exactly and not
// just come close to it.
TEST(QuaternionDerivatives, HelicalJacobianAtZeroEqualsTheGeneralForm)
{
    EXPECT_EQ(Matrix(Quaternion::setHelical_Jacobian(vec({0, 0, 0}))), Matrix(Quaternion::setHelical_JacobianAtZero()));
}

// --- Slerp against a closed form in long double -------------------------------------------------

struct LQ {
    long double w, x, y, z;
};

// sin((1 - t) T) / sin T a + sin(t T) / sin T b with T the angle between the
// 4-vectors, taken from |a - b| and |a + b| (accurate for small angles).
LQ slerpReference(const Quaternion& a, const Quaternion& b, long double t)
{
    // Widening the first operand makes the subtraction happen in long double, so the small
    // difference of nearly equal inputs is not rounded to double.
    const long double d[4] = {(long double)a.w - b.w, (long double)a.x - b.x, (long double)a.y - b.y,
                              (long double)a.z - b.z};
    const long double s[4] = {(long double)a.w + b.w, (long double)a.x + b.x, (long double)a.y + b.y,
                              (long double)a.z + b.z};
    const long double nd = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
    const long double ns = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + s[3] * s[3]);
    // For unit inputs nd = 2 sin(T / 2) and ns = 2 cos(T / 2), so atan2 gives T / 2 without loss.
    // The cosine of T = 1e-9 is 1 - 5e-19, which a double rounds to 1, so acos of a double dot
    // product would give 0.
    const long double T = 2 * std::atan2(nd, ns);
    long double ka, kb;
    // Equal inputs would divide zero by zero; 1 - t and t are the limits of the weights.
    if (T == 0) {
        ka = 1 - t;
        kb = t;
    } else {
        ka = std::sin((1 - t) * T) / std::sin(T);
        kb = std::sin(t * T) / std::sin(T);
    }
    return LQ{ka * a.w + kb * b.w, ka * a.x + kb * b.x, ka * a.y + kb * b.y, ka * a.z + kb * b.z};
}

TEST(QuaternionSlerp, AgreesWithTheClosedFormIncludingTheSeriesRange)
{
    const Quaternion a = unit(0.6, -0.3, 0.5, 0.4);
    // angles between the 4-vectors on both sides of both thresholds (1e-5 in
    // setSlerp, 4e-4 in setSlerp_Jacobian)
    const double angles[] = {1e-9, 1e-7, 3e-6, 9.9e-6, 1.01e-5, 5e-5, 3.99e-4, 4.01e-4, 1e-2, 0.5, 1.5, 3.0};
    const double ts[] = {0.0, 0.1, 0.35, 0.5, 0.8, 1.0};
    for (double ang : angles) {
        Quaternion b;
        // The axis (0.48, -0.6, 0.64) has length 1, so ang is the angle between the 4-vectors,
        // while the rotation from a to b turns by 2 * ang.
        b.setQuatMulQuat(a, Quaternion(std::cos(ang), std::sin(ang) * 0.48, std::sin(ang) * -0.6, std::sin(ang) * 0.64));
        for (double t : ts) {
            SCOPED_TRACE("angle " + std::to_string(ang) + ", t " + std::to_string(t));
            const LQ ref = slerpReference(a, b, t);
            // b is of unit length only to within rounding, and the members return normalised
            // values, so the reference is divided by its own length before comparing.
            const long double len = std::sqrt(ref.w * ref.w + ref.x * ref.x + ref.y * ref.y + ref.z * ref.z);
            Quaternion s, j;
            // The shortest flag stays false because the reference does not flip b: at ang = 3.0
            // the dot product is cos(3) = -0.99, and flipping would follow the other arc.
            s.setSlerp(a, b, t, false);
            j.setSlerp_Jacobian(a, b, t, nullptr, nullptr, false);
            const Quaternion* both[] = {&s, &j};
            // Near a half turn the angle from the rounded dot product is
            // only good to eps / sin(angle).
            const double tol = ang < 2 ? 1e-15 : 1e-14;
            for (const Quaternion* q : both) {
                EXPECT_NEAR(q->w, static_cast<double>(ref.w / len), tol);
                EXPECT_NEAR(q->x, static_cast<double>(ref.x / len), tol);
                EXPECT_NEAR(q->y, static_cast<double>(ref.y / len), tol);
                EXPECT_NEAR(q->z, static_cast<double>(ref.z / len), tol);
            }
            // The rotation-vector form agrees for these moderate angles.
            Quaternion h;
            // The fifth argument selects the rotation-vector form. Its false value leaves the sign
            // of the result alone, so it can be compared directly with the reference.
            h.setSlerp(a, b, t, false, false);
            EXPECT_NEAR(h.w, static_cast<double>(ref.w / len), 2 * tol);
            EXPECT_NEAR(h.z, static_cast<double>(ref.z / len), 2 * tol);
        }
    }
}

// The weights' derivatives in d = a . b, in long double: ka(d) = sin((1 - t)
// T) / sin T with T = acos d.
long double weightDerivative(long double c, long double d)
{
    // With c = 1 - t this differentiates ka and with c = t it differentiates kb. d must lie
    // strictly between -1 and 1, since s is cubed in the divisor.
    const long double T = std::acos(d), s = std::sin(T);
    // The quotient rule in T is divided by dd/dT = -sin T. Near T = 0 the two terms almost cancel:
    // for c = 0.5 and T = 1e-4 they are about 5e-5 each and differ by 1.25e-13, which is why long
    // double is used. The result there is close to -c (1 - c^2) / 3 = -0.125.
    return -(c * s * std::cos(c * T) - d * std::sin(c * T)) / (s * s * s);
}

// Checks the Jacobians without differences, whose rounding error would hide a small jump where the
// series takes over from the trigonometric formula.
TEST(QuaternionSlerp, JacobianWeightsAgreeWithTheClosedFormAcrossTheThreshold)
{
    const Quaternion a = unit(0.6, -0.3, 0.5, 0.4);
    const double angles[] = {1e-4, 3.0e-4, 3.99e-4, 4.01e-4, 1e-3};
    for (double ang : angles)
        for (double t : {0.2, 0.5, 0.9}) {
            SCOPED_TRACE("angle " + std::to_string(ang) + ", t " + std::to_string(t));
            Quaternion b;
            b.setQuatMulQuat(a, Quaternion(std::cos(ang), std::sin(ang) * 0.48, std::sin(ang) * -0.6,
                                           std::sin(ang) * 0.64));
            Matrix Ja(4, 4), Jb(4, 4);
            Quaternion r;
            r.setSlerp_Jacobian(a, b, t, &Ja, &Jb, false);
            // The products are formed in long double because 1 - d is only 5e-9 at the smallest
            // angle, and T and the derivatives depend on it.
            const long double d = (long double)a.w * b.w + (long double)a.x * b.x + (long double)a.y * b.y +
                                  (long double)a.z * b.z;
            const long double T = std::acos(d);
            const long double ka = std::sin((1 - t) * T) / std::sin(T), kb = std::sin(t * T) / std::sin(T);
            const long double dka = weightDerivative(1 - t, d), dkb = weightDerivative(t, d);
            const long double A[4] = {a.w, a.x, a.y, a.z}, B[4] = {b.w, b.x, b.y, b.z};
            for (int i = 0; i < 4; ++i)
                for (int k = 0; k < 4; ++k) {
                    // Both weights depend on d, so a change of d moves r_i by g. Since d = a . b,
                    // its derivative by a_k is b_k and by b_k is a_k, which is why B multiplies g
                    // for Ja and A for Jb.
                    const long double g = dka * A[i] + dkb * B[i];
                    // The diagonal term is the direct effect of a_k on r_k. No projection is
                    // applied here, because these are the derivatives of the value before
                    // normalisation.
                    EXPECT_NEAR(Ja(i, k), static_cast<double>((i == k ? ka : 0) + g * B[k]), 2e-9);
                    EXPECT_NEAR(Jb(i, k), static_cast<double>((i == k ? kb : 0) + g * A[k]), 2e-9);
                }
        }
}

TEST(QuaternionSlerp, EdgeCases)
{
    const Quaternion a = unit(0.6, -0.3, 0.5, 0.4);
    const Quaternion minusA(-a.w, -a.x, -a.y, -a.z);
    Quaternion r;
    // a and -a are the same rotation. With shortest set, -a is replaced by a, so the result is a
    // itself, bit for bit, instead of a point on the half turn between them.
    r.setSlerp(a, minusA, 0.5, true);
    EXPECT_EQ(r.w, a.w);
    EXPECT_EQ(r.x, a.x);
    EXPECT_EQ(r.y, a.y);
    EXPECT_EQ(r.z, a.z);
    // t = 0: a normalised copy in the trigonometric branch, a itself in the
    // series one.
    const Quaternion big(1.2, 0.4, -0.3, 0.1), other(0.2, 0.9, 0.1, -0.3);
    // big has squared length 1.70, so t = 0 must return it divided by about 1.304 and not
    // unchanged.
    r.setSlerp(big, other, 0.0, false);
    EXPECT_NEAR(r.cartesianLength(), 1.0, 1e-15);
    EXPECT_NEAR(r.w, 1.2 / big.cartesianLength(), 1e-15);
    r.setSlerp(a, a, 0.0, false);
    EXPECT_EQ(r, a);
    // Jacobians only when asked.
    Matrix Ja(4, 4), Jb(4, 4);
    Ja.setIdentity(7.0);
    r.setSlerp_Jacobian(a, other, 0.3, nullptr, &Jb, false);
    EXPECT_EQ(Ja(0, 0), 7.0);
    // Extrapolation along the shortest path: t = 2 doubles the step.
    const Quaternion z10(std::cos(0.05), 0, 0, std::sin(0.05)), z20(-std::cos(0.1), 0, 0, -std::sin(0.1));
    // The half angles are 0.05 and 0.1, so t = 2 gives 0.05 + 2 * 0.05 = 0.15. z20 is stored with
    // the opposite sign, so the answer comes out only if the sign is turned first.
    r.setExtrapolated(z10, z20, 2.0);
    EXPECT_NEAR(r.w, std::cos(0.15), 1e-15);
    EXPECT_NEAR(r.z, std::sin(0.15), 1e-15);
    // With equal ends there is nothing to extrapolate, so even t = 5 must return the input
    // exactly.
    r.setExtrapolated(z10, z10, 5.0);
    EXPECT_EQ(r, z10);
    // positive flag of the rotation-vector form
    const Quaternion yHalf(std::cos(1.4), 0, std::sin(1.4), 0);
    // The half angle 1.4 times 1.5 is 2.1, whose cosine is about -0.50. The positive flag negates
    // the quaternion, which is the same rotation; without the flag w stays negative, as the next
    // check expects.
    r.setSlerp(Quaternion(), yHalf, 1.5, false, true);
    EXPECT_GE(r.w, 0.0);
    r.setSlerp(Quaternion(), yHalf, 1.5, false, false);
    EXPECT_LT(r.w, 0.0);
}

// --- Rotation vectors, logarithm, polar form ----------------------------------------------------

TEST(QuaternionHelical, RoundTripsAndEdgeCases)
{
    Vector out(3);
    DvReal n = -1;
    Quaternion(-1, 0, 0, 0).toHelical(out, n, false);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[1], 0.0);
    // At w = -1 the vector part is zero and gives no axis, so the full turn of 2 pi is reported
    // along z. With the shorter rotation requested, the same quaternion gives the zero vector.
    EXPECT_EQ(out[2], 6.283185307179586);
    Quaternion(-1, 0, 0, 0).toHelical(out, true);
    EXPECT_EQ(out[0], 0.0);
    EXPECT_EQ(out[2], 0.0);
    // The three-argument overload appears in the message even when one of the other two overloads
    // is called. A non-finite w is reported as input, a non-finite vector part as result.
    const char* sig = "void davrel::Quaternion::toHelical(DvVector&, DvReal&, bool) const ";
    EXPECT_EQ(thrownText([&] { Quaternion(kNaN, 0, 0, 0).toHelical(out, n, true); }), std::string(sig) + "non-finite input");
    EXPECT_EQ(thrownText([&] { Quaternion(kInf, 0, 0, 0).toHelical(out, true); }), std::string(sig) + "non-finite input");
    EXPECT_EQ(thrownText([&] { Quaternion(1, kInf, 0, 0).toHelical(out, n, true); }), std::string(sig) + "result not finite");
    EXPECT_EQ(thrownText([&] { Quaternion(1, kNaN, 0, 0).toHelical(); }), std::string(sig) + "result not finite");

    Quaternion q;
    q.setHelical(vec({0, 0, 3.141592653589793}), false);
    EXPECT_NEAR(q.w, std::cos(3.141592653589793 / 2), 1e-15);
    EXPECT_NEAR(q.z, 1.0, 1e-15);
    // The half angle is 2 and cos(2) is about -0.42, so the flag negates all four components: w
    // becomes positive and z becomes -sin(2).
    q.setHelical(vec({0, 0, 4.0}), true);
    EXPECT_GE(q.w, 0.0);
    EXPECT_NEAR(q.z, -std::sin(2.0), 1e-15);
    q.setHelical(vec({0, 0, 4.0}), false);
    EXPECT_NEAR(q.w, std::cos(2.0), 1e-15);

    // setHelical then toHelical over angles up to 2 pi (the long way with
    // shortest false), and small vectors.
    const double axis[3] = {0.48, -0.6, 0.64};
    for (double angle : {1e-12, 1e-6, 0.3, 1.5, 2.0, 3.0, 3.5, 5.0, 6.2}) {
        SCOPED_TRACE(angle);
        const Vector r = vec({angle * axis[0], angle * axis[1], angle * axis[2]});
        q.setHelical(r, false);
        q.toHelical(out, n, false);
        // The second output is the length of the vector part; fabs only guards the comparison
        // against a negative sine.
        EXPECT_NEAR(n, std::fabs(std::sin(angle / 2)), 1e-15);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], r[i], 1e-14 * (1 + angle));
        q.toHelical(out, true);
        // Beyond pi the shorter rotation runs the other way round: an angle of 5.0 comes back as
        // 5.0 - 2 pi, about -1.283 along the same axis.
        const double back = angle > 3.141592653589793 ? angle - 6.283185307179586 : angle;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[i], back * axis[i], 1e-14 * (1 + angle));
    }
}

TEST(QuaternionLogExp, InverseOfEachOther)
{
    const Quaternion q = unit(0.3, 0.6, -0.5, 0.4);
    Quaternion l, e;
    l.setLn(q);
    EXPECT_EQ(l.w, 0.0);
    // The logarithm of a unit quaternion has w = 0 and a vector part of length acos(w), half the
    // rotation angle. Here w is about 0.32 and phi about 1.24.
    const double phi = std::acos(q.w);
    EXPECT_NEAR(std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z), phi, 1e-15);
    e.setExp(l);
    EXPECT_NEAR(e.w, q.w, 1e-15);
    EXPECT_NEAR(e.x, q.x, 1e-15);
    EXPECT_NEAR(e.y, q.y, 1e-15);
    EXPECT_NEAR(e.z, q.z, 1e-15);
    // The identity has no axis, so the zero vector must come out exactly and not as a quotient of
    // zeros.
    l.setLn(Quaternion());
    EXPECT_EQ(l, Quaternion(0, 0, 0, 0));
    // The real part of the argument is ignored: the result is the identity and not e^5 times it.
    e.setExp(Quaternion(5, 0, 0, 0));
    EXPECT_EQ(e, Quaternion());
}

TEST(QuaternionPolar, RoundTripAndDegenerateCases)
{
    Vector p(3);
    Quaternion().toPolar(p);
    EXPECT_EQ(p[0], 0.0);
    EXPECT_EQ(p[1], 0.0);
    EXPECT_EQ(p[2], 0.0);
    // The acos of 1.5 would be NaN, so a w above 1 has to yield the angle 0.
    Quaternion(1.5, 0, 0, 0).toPolar(p);
    EXPECT_EQ(p[0], 0.0);
    Quaternion q;
    q.setPolar(vec({0.7, -1.1, 0.4}));
    EXPECT_NEAR(q.cartesianLength(), 1.0, 1e-15);
    // Kept to show that reading the polar form leaves the quaternion untouched.
    const Quaternion before = q;
    q.toPolar(p);
    EXPECT_EQ(q, before);
    EXPECT_NEAR(p[0], 0.7, 1e-15);
    EXPECT_NEAR(p[1], -1.1, 1e-15);
    EXPECT_NEAR(p[2], 0.4, 1e-15);
}

// --- Directions, nearest sign, angle ---------------------------------------------------------------

TEST(QuaternionFromVecToVec, CarriesTheFirstDirectionOntoTheSecond)
{
    Quaternion q;
    // Opposite directions have a zero cross product, so the axis must be chosen separately. For x
    // onto -x it is the z axis; fabs leaves its sign open.
    q.setRotationFromVecToVec(vec({1, 0, 0}), vec({-1, 0, 0}));
    EXPECT_NEAR(std::fabs(q.z), 1.0, 1e-15);
    EXPECT_NEAR(q.w, 0.0, 1e-15);
    // Parallel inputs of different lengths give exactly the identity, so only the directions
    // count.
    q.setRotationFromVecToVec(vec({0, 2, 0}), vec({0, 3, 0}));
    EXPECT_EQ(q, Quaternion());
    // A general pair, two nearly opposite pairs, an exactly opposite one and a nearly parallel
    // one, most with different lengths.
    const Vec dirs[][2] = {{{1, 2, 3}, {-3, 0.5, 2}}, {{0, 0, 5}, {0, 0.1, -5}}, {{1, 1, 0}, {-1, -1, 1e-3}},
                           {{0, 3, 0}, {0, -1, 0}}, {{0.3, -0.2, 0.9}, {0.31, -0.2, 0.9}}};
    for (const auto& d : dirs) {
        Vector a = vec(d[0]), b = vec(d[1]);
        // Copies taken before the call show that the inputs are not normalised in place.
        const Vector a0 = a, b0 = b;
        q.setRotationFromVecToVec(a, b);
        EXPECT_EQ(a, a0);
        EXPECT_EQ(b, b0);
        EXPECT_NEAR(q.cartesianLength(), 1.0, 1e-15);
        const Vector r = q.rotate(a);
        // Rotation keeps the length of a, so both vectors are divided by their own lengths before
        // the directions are compared.
        const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(r[i] / la, b[i] / lb, 1e-7); // the parallel limit is 1 - 2^-26
    }
}

TEST(QuaternionMisc, NegSelfNearestAndAngleTo)
{
    Quaternion q(0.5, 0.5, -0.5, 0.5);
    // The dot product is -0.5, so q is negated to lie on the same side as the argument. In the
    // second call it is +0.5 and q stays as it is.
    q.setNegSelfNearest(Quaternion(-1, 0, 0, 0));
    EXPECT_EQ(q.w, -0.5);
    EXPECT_EQ(q.y, 0.5);
    q.setNegSelfNearest(Quaternion(0, 0, 1, 0));
    EXPECT_EQ(q.w, -0.5);
    const Quaternion x90(std::cos(0.7853981633974483), std::sin(0.7853981633974483), 0, 0);
    EXPECT_EQ(x90.angleTo_rad(x90), 0.0);
    // For a quarter turn the expected value is sin(pi / 4), about 0.707: the sine of half the
    // turn.
    EXPECT_NEAR(Quaternion().angleTo_rad(x90), std::sin(0.7853981633974483), 1e-16);
}

} // namespace
