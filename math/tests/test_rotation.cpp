// Tests of the rotation-matrix members of davrel::Matrix, Matrix3x3 and
// Quaternion::setEuler. References: LAPACK's LU (dgetrf) for determinants,
// rotations composed in long double for the Euler conversions, and products
// written out by hand for the small kernels.

#include "davrel_matrix.h"
#include "davrel_matrix3x3.h"
#include "davrel_quaternion.h"
#include "dvexception.h"
#include "lapack_binding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using davrel::Matrix;
using davrel::Matrix3x3;
using davrel::Quaternion;
using davrel::Vector;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Kept in long double so that, where that type is wider than double, the reference rotations carry
// less rounding error than the double results compared with them.
const long double kPi = 3.141592653589793238462643383279502884L;

// Runs f and returns the text of the DvException it throws, checking the code on the way. The
// fallback text matches no expected message, so a missing throw shows up as a readable string
// mismatch. Exceptions of other types pass through to the test framework.
std::string thrownText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const DvException& e) {
        EXPECT_EQ(e.code(), 256);
        return e.what();
    }
    return "(nothing thrown)";
}

// Takes the entries row after row; v must hold at least r * c of them. The vector dies on return,
// so the helper relies on the Matrix constructor taking its own copy.
Matrix fromRows(DvSize r, DvSize c, std::vector<double> v)
{
    return Matrix(r, c, v.data());
}

Vector vec(std::vector<double> v)
{
    return Vector(v.size(), v.data());
}

// Determinant by LAPACK's LU with partial pivoting.
double lapackDet(const Matrix& A)
{
    const int n = static_cast<int>(A.rows);
    // dgetrf overwrites its input and expects columns to be contiguous, hence the separate
    // column-major copy.
    std::vector<double> a = lapack::colMajor(A);
    std::vector<int> piv(n);
    int info = 0;
    dgetrf_(&n, &n, a.data(), &n, piv.data(), &info);
    double d = 1.0;
    for (int i = 0; i < n; ++i) {
        // The determinant is the product of U's diagonal, negated once per real row interchange.
        // Pivot indices are 1-based, so piv[i] == i + 1 means row i stayed put. For {0, 1, 1, 0}
        // the pivots are 2, 2 and the diagonal is 1, 1: only the first step flips the sign, giving
        // -1. An exactly zero pivot simply makes the product zero.
        d *= a[i * n + i];
        if (piv[i] != i + 1)
            d = -d;
    }
    return d;
}

// Deterministic values in [-1, 1).
std::vector<double> randomValues(unsigned seed, DvSize n)
{
    std::vector<double> v(n);
    unsigned long long s = seed * 2862933555777941757ULL + 3037000493ULL;
    for (DvSize i = 0; i < n; ++i) {
        // The unsigned arithmetic wraps modulo 2^64 by definition, so each seed gives the same
        // sequence on every platform with a 64-bit unsigned long long. Shifting by 11 keeps the
        // top 53 bits, which a double holds exactly; dividing by 2^53 gives [0, 1), then stretched
        // to [-1, 1).
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        v[i] = static_cast<double>(s >> 11) / 9007199254740992.0 * 2 - 1;
    }
    return v;
}

// One input for the determinant test. The flag selects the check: a singular matrix must come out
// near zero, the others must also match the reference in sign.
struct DetCase {
    const char* name;
    Matrix m;
    bool singular;
};

std::vector<DetCase> detCases()
{
    std::vector<DetCase> cases;
    for (DvSize n = 1; n <= 6; ++n) {
        Matrix I(n, n);
        I.setIdentity(1.0);
        cases.push_back({"identity", I, false});
    }
    for (DvSize n = 1; n <= 6; ++n) {
        Matrix D(n, n);
        // Serves as a zero fill, since the loop below writes only the diagonal. The entries run
        // -1.5, 2.5, -3.5, ..., so the determinant is negative for orders 1 and 2, positive for 3
        // and 4, and negative again for 5 and 6.
        D.setIdentity(0.0);
        for (DvSize i = 0; i < n; ++i)
            D(i, i) = (i % 2 == 0 ? -1.0 : 1.0) * (1.5 + static_cast<double>(i));
        cases.push_back({"diagonal", D, false});
    }
    for (DvSize n = 2; n <= 7; ++n) {
        Matrix U(n, n, randomValues(n, n * n).data());
        // Both triangles start from the same random values; the loops then clear the part below
        // the diagonal in U and the part above it in L.
        Matrix L(U);
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < n; ++j) {
                if (j < i)
                    U(i, j) = 0.0;
                if (j > i)
                    L(i, j) = 0.0;
            }
        for (DvSize i = 0; i < n; ++i) {
            // Pushes each diagonal entry at least 0.5 away from zero, keeping its sign, so that
            // neither triangle is singular. L receives the same diagonal, so both have the same
            // determinant.
            U(i, i) += U(i, i) < 0 ? -0.5 : 0.5;
            L(i, i) = U(i, i);
        }
        cases.push_back({"upper triangular", U, false});
        cases.push_back({"lower triangular", L, false});
    }
    // The seed 100 * n + s differs for each order and repetition, so no two of these matrices
    // share a sequence.
    for (DvSize n = 2; n <= 9; ++n)
        for (unsigned s = 0; s < 3; ++s)
            cases.push_back({"random", Matrix(n, n, randomValues(100 * n + s, n * n).data()), false});
    // Permutations: an odd and an even one of each order.
    cases.push_back({"swap", fromRows(2, 2, {0, 1, 1, 0}), false});
    // A cycle of three equals two interchanges, so its determinant is +1, while the cycle of four
    // below equals three and gives -1. An implementation that miscounts row swaps fails on one of
    // these.
    cases.push_back({"cycle", fromRows(3, 3, {0, 1, 0, 0, 0, 1, 1, 0, 0}), false});
    cases.push_back({"swap", fromRows(3, 3, {0, 1, 0, 1, 0, 0, 0, 0, 1}), false});
    cases.push_back({"two swaps", fromRows(4, 4, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0}), false});
    cases.push_back({"cycle", fromRows(4, 4, {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0}), false});
    cases.push_back({"negative 1 x 1", fromRows(1, 1, {-3.5}), false});
    // Singular: a zero column, two equal rows, a rank-one matrix, zeros.
    for (DvSize n = 2; n <= 5; ++n) {
        Matrix Z(n, n, randomValues(7 * n, n * n).data());
        for (DvSize i = 0; i < n; ++i)
            Z(i, n / 2) = 0.0;
        cases.push_back({"zero column", Z, true});
        Matrix E(n, n, randomValues(9 * n, n * n).data());
        for (DvSize j = 0; j < n; ++j)
            E(n - 1, j) = E(0, j);
        cases.push_back({"equal rows", E, true});
        // Every row is a multiple of (2, 3, 4, ...), so elimination should cancel everything after
        // the first pivot, up to rounding.
        Matrix R(n, n);
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < n; ++j)
                R(i, j) = static_cast<double>(i + 1) * static_cast<double>(j + 2);
        cases.push_back({"rank one", R, true});
        Matrix O(n, n);
        O.setIdentity(0.0);
        cases.push_back({"zero", O, true});
    }
    return cases;
}

// Runs each case through det() and the LAPACK reference, with tolerances scaled by the size of the
// columns so that one relative limit suits all orders and magnitudes.
TEST(MatrixDet, SignAndMagnitudeAgreeWithLapack)
{
    for (const DetCase& c : detCases()) {
        SCOPED_TRACE(std::string(c.name) + " of order " + std::to_string(c.m.rows));
        const double ours = c.m.det();
        const double ref = lapackDet(c.m);
        // Hadamard's bound: |det| <= the product of the column lengths.
        double bound = 1.0;
        for (DvSize j = 0; j < c.m.cols; ++j) {
            double s = 0.0;
            for (DvSize i = 0; i < c.m.rows; ++i)
                s += c.m(i, j) * c.m(i, j);
            // A zero column counts as 1. Otherwise the bound would collapse to 0 and the singular
            // cases would have to be matched exactly; the zero matrix gets bound 1 and thus a
            // tolerance of 1e-14.
            bound *= std::sqrt(s) > 0 ? std::sqrt(s) : 1.0;
        }
        if (c.singular) {
            EXPECT_LE(std::fabs(ours), 1e-14 * bound);
            EXPECT_LE(std::fabs(ref), 1e-14 * bound);
        } else {
            // A zero reference would make the sign comparison below meaningless, so the test stops
            // here in that case.
            ASSERT_NE(ref, 0.0);
            // The sign is checked on its own because a determinant much smaller than the bound
            // could have the wrong sign and still pass the tolerance check.
            EXPECT_EQ(std::signbit(ours), std::signbit(ref)) << ours << " against " << ref;
            EXPECT_NEAR(ours, ref, 1e-13 * bound);
        }
        // The closed-form kernels are checked for singular and regular cases alike, with a tighter
        // limit than the general routine.
        if (c.m.rows == 2) {
            EXPECT_NEAR(c.m.det2x2(), ref, 1e-15 * bound);
        }
        if (c.m.rows == 3) {
            EXPECT_NEAR(c.m.det3x3(), ref, 1e-15 * bound);
        }
    }
}

TEST(MatrixDet, EmptyAndNonFinite)
{
    // The determinant of an empty matrix is the empty product, 1.
    EXPECT_EQ(Matrix().det(), 1.0);
    Matrix m = fromRows(2, 2, {1, kNaN, 0, 1});
    EXPECT_TRUE(std::isnan(m.det()));
    // An infinite entry is expected to give NaN, even though the direct formula inf * 1 - 1 * 0
    // would give infinity.
    Matrix big = fromRows(2, 2, {std::numeric_limits<double>::infinity(), 1, 0, 1});
    EXPECT_TRUE(std::isnan(big.det()));
}

TEST(MatrixSmallKernels, OuterVectorMatrixAndSymmetric)
{
    Matrix o(2, 3);
    // The second vector is longer than the matrix is wide: the surplus 99 must be ignored, not
    // written past the row.
    o.setVecMulVec(vec({2, -1}), vec({1, 3, 5, 99}));
    EXPECT_EQ(o, fromRows(2, 3, {2, 6, 10, -1, -3, -5}));

    Matrix s = fromRows(3, 3, {1, 2, 4, 6, 5, 1, 0, 3, 9});
    // Each off-diagonal pair becomes its mean: (2 + 6) / 2 = 4, (4 + 0) / 2 = 2 and (1 + 3) / 2 =
    // 2. The diagonal stays.
    s.setSymmetric();
    EXPECT_EQ(s, fromRows(3, 3, {1, 4, 2, 4, 5, 2, 2, 2, 9}));

    const Matrix M = fromRows(2, 3, {1, 2, 3, 4, 5, 6});
    Matrix row(1, 3);
    row.setVecMulMat(vec({10, -1}), M);
    EXPECT_EQ(row, fromRows(1, 3, {6, 15, 24}));
    Matrix col(2, 1);
    col.setMatMulVec(M, vec({1, 0, -2}));
    EXPECT_EQ(col, fromRows(2, 1, {-5, -8}));

    Matrix r(2, 3);
    // With a last argument of 0 the vector runs along the columns and is added to every row: the
    // second row is 2 * {4, 5, 6} - {1, 2, 3} = {7, 8, 9}. With 1, as below, it has one entry per
    // row, so that row becomes {8, 10, 12} - 2 = {6, 8, 10}.
    r.setScaMulMatAddScaMulVec(2.0, M, -1.0, vec({1, 2, 3}), 0);
    EXPECT_EQ(r, fromRows(2, 3, {1, 2, 3, 7, 8, 9}));
    r.setScaMulMatAddScaMulVec(2.0, M, -1.0, vec({1, 2}), 1);
    EXPECT_EQ(r, fromRows(2, 3, {1, 3, 5, 6, 8, 10}));

    const Vector d = M.diag();
    ASSERT_EQ(d.size, 2u);
    EXPECT_EQ(d[0], 1.0);
    EXPECT_EQ(d[1], 5.0);
    // The count is the number of coordinate planes, n (n - 1) / 2, so a 1 x 1 matrix needs no
    // angles.
    EXPECT_EQ(Matrix(4, 4).eulerCount(), 6u);
    EXPECT_EQ(Matrix(3, 3).eulerCount(), 3u);
    EXPECT_EQ(Matrix(1, 1).eulerCount(), 0u);
}

// The result is the magnitude, not the signed entry, and a tie goes to the lowest index: in {3,
// -3, 1} that is 0. The index pointer may be null.
TEST(MatrixSmallKernels, MaxAbsValForRowAndColumn)
{
    const Matrix m = fromRows(2, 3, {3, -3, 1, 0, -7, 7});
    DvSize at = 99;
    EXPECT_EQ(m.maxAbsValForRow(0, &at), 3.0);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(m.maxAbsValForRow(1, &at), 7.0);
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(m.maxAbsValForCol(1, &at), 7.0);
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(m.maxAbsValForCol(0, nullptr), 3.0);
    // Presetting 99 proves that the index is written as 0 even when the row or column is out of
    // range or, as in the last case, has no entries.
    at = 99;
    EXPECT_EQ(m.maxAbsValForRow(2, &at), 0.0);
    EXPECT_EQ(at, 0u);
    at = 99;
    EXPECT_EQ(m.maxAbsValForCol(3, &at), 0.0);
    EXPECT_EQ(at, 0u);
    at = 99;
    EXPECT_EQ(Matrix(2, 0).maxAbsValForRow(0, &at), 0.0);
    EXPECT_EQ(at, 0u);
}

// Expects each row and column to end with a single +1 or -1, chosen by the dominant entries and
// their signs. Reflections are kept rather than turned into rotations, and a zero matrix gives the
// identity. In the case with only -0.3 at (1, 2), that entry becomes -1 and rows 0 and 2 take the
// free columns 0 and 1.
TEST(MatrixSnap, NearestSignedPermutation)
{
    struct Row {
        double in[9];
        double out[9];
    };
    const double c10 = std::cos(10 * kPi / 180), s10 = std::sin(10 * kPi / 180);
    const double c100 = std::cos(100 * kPi / 180), s100 = std::sin(100 * kPi / 180);
    const Row rows[] = {
        {{c10, -s10, 0, s10, c10, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {{c100, -s100, 0, s100, c100, 0, 0, 0, 1}, {0, -1, 0, 1, 0, 0, 0, 0, 1}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {{1, 0, 0, 0, -1, 0, 0, 0, 1}, {1, 0, 0, 0, -1, 0, 0, 0, 1}},
        // Only one direction: the rest is filled in order.
        {{0, 0, 0, 0, 0, -0.3, 0, 0, 0}, {1, 0, 0, 0, 0, -1, 0, 1, 0}},
        {{0.1, 0.9, 0, -0.8, 0.2, 0, 0, 0, -0.5}, {0, 1, 0, -1, 0, 0, 0, 0, -1}},
    };
    for (const Row& r : rows) {
        Matrix m(3, 3, r.in);
        m.setSnapToPrincipalAxes();
        EXPECT_EQ(m, Matrix(3, 3, r.out)) << m;
    }
}

// Rz(c) Ry(b) Rx(a) in long double.
void eulerMatrix(long double roll, long double pitch, long double yaw, long double R[9])
{
    // Angles arrive in degrees. Roll turns about x, pitch about y and yaw about z, and roll acts
    // first on a column vector.
    const long double a = roll * kPi / 180, b = pitch * kPi / 180, c = yaw * kPi / 180;
    const long double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                      sc = std::sin(c);
    const long double r[9] = {cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa,
                              sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa,
                              -sb,     cb * sa,                cb * ca};
    for (int i = 0; i < 9; ++i)
        R[i] = r[i];
}

TEST(MatrixEuler, ThreeAnglesInDegrees)
{
    Matrix m(3, 3);
    m.setEuler(vec({0, 90, 0}));
    EXPECT_TRUE(m.isEqual(fromRows(3, 3, {0, 0, 1, 0, 1, 0, -1, 0, 0}), 1e-15)) << m;
    // Includes quarter and half turns, where a rounded radian angle would leave small residues in
    // entries that should be 0 or 1; the limit below is under two double epsilons.
    const double grid[] = {-180, -135, -90, -30, 0, 12.5, 45, 90, 179, 180};
    for (double roll : grid)
        for (double pitch : grid)
            for (double yaw : grid) {
                m.setEuler(vec({roll, pitch, yaw}));
                long double R[9];
                eulerMatrix(roll, pitch, yaw, R);
                for (int i = 0; i < 9; ++i)
                    EXPECT_NEAR(m.data[i], static_cast<double>(R[i]), 4e-16) << roll << " " << pitch << " " << yaw;
            }
}

TEST(MatrixEuler, SinglePlaneRotations)
{
    Matrix g(3, 3), rz(3, 3);
    g.setEulerSingle(0, 1, 0.3, 0);
    rz.setRotateZ(0.3);
    EXPECT_EQ(g, rz);
    Matrix g4(3, 3);
    // With 4 as last argument the result is like a fourth derivative in the angle: cosine and sine
    // return to themselves, while the constant 1 outside the plane vanishes. Only entry (2, 2)
    // therefore differs from rz.
    g4.setEulerSingle(0, 1, 0.3, 4);
    Matrix block = rz;
    block(2, 2) = 0.0;
    EXPECT_EQ(g4, block);
    // Order 2 is the negated block without the identity.
    Matrix g2(4, 4);
    g2.setEulerSingle(1, 3, -0.7, 2);
    Matrix expected(4, 4);
    expected.setIdentity(0.0);
    expected(1, 1) = -std::cos(-0.7);
    expected(1, 3) = std::sin(-0.7);
    expected(3, 1) = -std::sin(-0.7);
    expected(3, 3) = -std::cos(-0.7);
    EXPECT_EQ(g2, expected);
}

TEST(MatrixEuler, GenericIsTheOrderedProductOfPlaneRotations)
{
    // One angle, in radians, for each of the six planes of a 4 x 4 matrix.
    const double angles[] = {0.1, -0.4, 0.9, 1.3, -2.2, 0.05};
    const Vector a(6, angles);
    Matrix R(4, 4);
    R.setEulerGeneric(a, false, static_cast<DvSize>(-1), static_cast<DvSize>(-1));
    // The reference product in long double, in the order of the angles.
    long double P[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int t = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 3; j > i; --j) {
            const long double c = std::cos(static_cast<long double>(angles[t]));
            const long double s = std::sin(static_cast<long double>(angles[t]));
            for (int r = 0; r < 4; ++r) {
                // Multiplying by a plane rotation on the right mixes only columns i and j. Both
                // old values are saved first because the second assignment still needs the old
                // column i.
                const long double pi = P[r * 4 + i], pj = P[r * 4 + j];
                P[r * 4 + i] = pi * c + pj * s;
                P[r * 4 + j] = -pi * s + pj * c;
            }
            ++t;
        }
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(R.data[k], static_cast<double>(P[k]), 1e-15);
    EXPECT_NEAR(R.det(), 1.0, 1e-14);
    // Six angles on a 4 x 4 matrix are taken in radians, unlike the three angles in degrees on a 3
    // x 3 matrix above.
    Matrix S(4, 4);
    S.setEuler(a);
    EXPECT_EQ(S, R);
    Matrix F(4, 4);
    // Passing true negates the last column, which turns the rotation into a reflection with
    // determinant -1.
    F.setEulerGeneric(a, true, static_cast<DvSize>(-1), static_cast<DvSize>(-1));
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(F(r, 3), -R(r, 3));
        EXPECT_EQ(F(r, 0), R(r, 0));
    }
    EXPECT_NEAR(F.det(), -1.0, 1e-14);
    // No angles and an empty matrix must be accepted and leave the matrix empty.
    Matrix E;
    E.setEulerGeneric(Vector(), false, 0, 0);
    EXPECT_EQ(E.rows, 0u);
}

// Z(yaw) Y(pitch) X(roll) in long double, with w >= 0.
void eulerQuaternion(long double roll, long double pitch, long double yaw, long double q[4])
{
    // Dividing by 360 instead of 180 yields half angles in radians, as a quaternion needs. The
    // output order is w, x, y, z.
    const long double a = roll * kPi / 360, b = pitch * kPi / 360, c = yaw * kPi / 360;
    const long double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                      sc = std::sin(c);
    q[0] = cc * cb * ca + sc * sb * sa;
    q[1] = cc * cb * sa - sc * sb * ca;
    q[2] = cc * sb * ca + sc * cb * sa;
    q[3] = sc * cb * ca - cc * sb * sa;
    if (q[0] < 0)
        for (int i = 0; i < 4; ++i)
            q[i] = -q[i];
}

// Largest component difference, taken for both signs of r and then minimised, since q and -q are
// the same rotation. This matters where w is near 0, as for a yaw of 180: there rounding alone
// decides which sign is returned.
double signedDistance(const DvQuaternion& q, const long double r[4])
{
    const long double dp = std::fmax(std::fmax(std::fabs(q.w - r[0]), std::fabs(q.x - r[1])),
                                     std::fmax(std::fabs(q.y - r[2]), std::fabs(q.z - r[3])));
    const long double dm = std::fmax(std::fmax(std::fabs(q.w + r[0]), std::fabs(q.x + r[1])),
                                     std::fmax(std::fabs(q.y + r[2]), std::fabs(q.z + r[3])));
    return static_cast<double>(std::fmin(dp, dm));
}

// The angle difference a - b wrapped into (-180, 180].
double angleDiff(double a, double b)
{
    // fmod keeps the sign of its first argument and stays within (-360, 360), so one correction is
    // enough. For 179 and -179 the difference 358 becomes -2.
    double d = std::fmod(a - b, 360.0);
    if (d > 180)
        d -= 360;
    if (d <= -180)
        d += 360;
    return d;
}

TEST(QuaternionSetEuler, RoundTripsWithToEulerOnAGrid)
{
    const double rolls[] = {-180, -179.999, -120, -45, -0.001, 0, 10, 89.5, 135, 179.999, 180};
    // The values crowd towards +-90, where the conversion back changes branch: 89.9 must still
    // return all three angles, while 89.999999 may take either branch.
    const double pitches[] = {-90, -89.999999, -89.9, -60, -1e-6, 0, 20, 45, 89.9, 89.999999, 90};
    const double yaws[] = {-180, -179.5, -90, -30, 0, 30, 90, 170, 180};
    Vector out(3);
    for (double roll : rolls)
        for (double pitch : pitches)
            for (double yaw : yaws) {
                SCOPED_TRACE(std::to_string(roll) + ", " + std::to_string(pitch) + ", " + std::to_string(yaw));
                Quaternion q;
                q.setEuler(vec({roll, pitch, yaw}));
                long double ref[4];
                eulerQuaternion(roll, pitch, yaw, ref);
                EXPECT_GE(q.w, 0.0);
                EXPECT_LT(signedDistance(q, ref), 4e-16);
                q.toEuler(out);
                // Looks at the returned pitch rather than the input, because the conversion
                // decides whether an almost vertical pitch counts as singular.
                if (std::fabs(out[1]) == 90) {
                    // At the singular pitch only yaw -+ roll is defined:
                    // roll 0, the turn in yaw.
                    EXPECT_GT(std::fabs(pitch), 89.9999);
                    EXPECT_EQ(out[0], 0.0);
                    EXPECT_EQ(out[1], pitch > 0 ? 90.0 : -90.0);
                    // Roll 10 and yaw 30 come back as yaw 20 at pitch 90, and as yaw 40 at pitch
                    // -90.
                    const double turn = pitch > 0 ? yaw - roll : yaw + roll;
                    EXPECT_NEAR(angleDiff(out[2], turn), 0.0, 1e-6);
                } else {
                    // Otherwise the angles themselves, +-180 possibly coming
                    // back as -+180; roll and yaw lose accuracy as
                    // 1 / cos(pitch) near the singular pitch.
                    const double c = std::cos(pitch * 0.017453292519943295);
                    // At pitch 89.9 the second term is about 6e-11 and hardly matters; at
                    // 89.999999 it grows to about 6e-6 degrees.
                    const double tol = 1e-9 + 1e-13 / c;
                    EXPECT_NEAR(angleDiff(out[0], roll), 0.0, tol);
                    EXPECT_NEAR(out[1], pitch, std::fabs(pitch) > 89.99 ? 2e-6 : 1e-9);
                    EXPECT_NEAR(angleDiff(out[2], yaw), 0.0, tol);
                    EXPECT_LE(std::fabs(out[0]), 180.0);
                    EXPECT_LE(std::fabs(out[2]), 180.0);
                }
                // Whatever the angles, they rebuild the rotation.
                Quaternion back;
                back.setEuler(out);
                long double qq[4] = {q.w, q.x, q.y, q.z};
                // (near the singular pitch only to the accuracy of asin near
                // 1, and of the 1e-6 degrees by which the singular branch
                // may move the pitch)
                EXPECT_LT(signedDistance(back, qq), std::fabs(pitch) > 89.99 ? 2e-8 : 1e-12);
            }
}

TEST(Matrix3x3, LayoutCopiesAndConversions)
{
    const double v[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Matrix3x3 a(v);
    EXPECT_EQ(a.rows, 3u);
    EXPECT_EQ(a.cols, 3u);
    EXPECT_EQ(a.stride, 3u);
    EXPECT_EQ(a.flags, DV_DATA_EMBEDDED);
    // The data sits inside the object, so a copy must point to its own storage; a pointer copied
    // along with the values would still refer to the source.
    const Matrix3x3 b(a);
    EXPECT_NE(b.data, a.data);
    EXPECT_EQ(b, a);
    Matrix3x3 c;
    c = a;
    EXPECT_NE(c.data, a.data);
    EXPECT_EQ(c(2, 1), 8.0);
    const Matrix big = fromRows(4, 4, {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 0});
    // Takes the upper left 3 x 3 block of a larger matrix, so rows must be read with the source's
    // stride of 4, not as nine consecutive values.
    const Matrix3x3 d(big);
    EXPECT_EQ(d, a);
    const Matrix owned(a);
    EXPECT_EQ(owned.flags & 1u, 1u);
    EXPECT_EQ(owned, a);
    EXPECT_NEAR(a.det(), 0.0, 1e-14);
}

// Rx, Ry, Rz in double for the extractor tests.
Matrix3x3 axis(int which, double a)
{
    Matrix3x3 m;
    if (which == 0)
        m.setRotateX(a);
    else if (which == 1)
        m.setRotateY(a);
    else
        m.setRotateZ(a);
    return m;
}

Matrix3x3 product(const Matrix3x3& a, const Matrix3x3& b, const Matrix3x3& c)
{
    // The intermediate product goes into t so that no multiplication writes to one of its own
    // operands.
    Matrix3x3 t, r;
    t.setMatMulMat(a, b);
    r.setMatMulMat(t, c);
    return r;
}

TEST(Matrix3x3, EulerExtractorsInvertTheirProducts)
{
    const double d2r = 0.017453292519943295;
    // The middle angle is recovered by asin and so stays within +-90, while the outer two may lie
    // anywhere on the circle. Near 90 the outer angles lose accuracy, hence their wider limits.
    const double sets[][3] = {{10, 20, 30}, {-170, 45, 100}, {60, -89.9, -20}, {5, 89.99999, 7}, {0, 0, 0}};
    for (const auto& s : sets) {
        double u, v, w;
        // Ry(ay) Rx(ax) Rz(az)
        product(axis(1, s[0] * d2r), axis(0, s[1] * d2r), axis(2, s[2] * d2r)).toEulerYxz(u, v, w, davrel::AngleDegrees);
        EXPECT_NEAR(u, s[0], 2e-6);
        EXPECT_NEAR(v, s[1], 1e-7); // asin near 1
        EXPECT_NEAR(w, s[2], 2e-6);
        // Rx(ax) Rz(az) Ry(ay)
        product(axis(0, s[0] * d2r), axis(2, s[1] * d2r), axis(1, s[2] * d2r)).toEulerXzyYup(u, v, w, davrel::AngleDegrees);
        EXPECT_NEAR(u, s[0], 2e-6);
        EXPECT_NEAR(v, s[1], 1e-7); // asin near 1
        EXPECT_NEAR(w, s[2], 2e-6);
        // Rz(az) Rx(ax) Ry(ay), radians
        product(axis(2, s[0] * d2r), axis(0, s[1] * d2r), axis(1, s[2] * d2r)).toEulerZxyYup(u, v, w, davrel::AngleRadians);
        // The same tolerances as above, converted from degrees to radians: 2e-6 degrees is about
        // 3.5e-8.
        EXPECT_NEAR(u, s[0] * d2r, 4e-8);
        EXPECT_NEAR(v, s[1] * d2r, 2e-9);
        EXPECT_NEAR(w, s[2] * d2r, 4e-8);
    }
}

TEST(Matrix3x3, EulerExtractorsClampAtNinetyDegrees)
{
    // The asin arguments just beyond +-1, as rounding leaves them.
    const double beyond = 1.0000000000000002;
    double u, v, w;
    Matrix3x3 m;
    // The middle angle comes from minus entry (1, 2), so -beyond must give exactly 90. Without a
    // clamp asin would return NaN for an argument outside [-1, 1].
    m(1, 2) = -beyond;
    m(0, 0) = m(2, 2) = 1e-17;
    m.toEulerYxz(u, v, w, davrel::AngleDegrees);
    EXPECT_EQ(v, 90.0);
    m(1, 2) = beyond;
    m.toEulerYxz(u, v, w, davrel::AngleDegrees);
    EXPECT_EQ(v, -90.0);
    Matrix3x3 n;
    n(0, 1) = beyond;
    n.toEulerXzyYup(u, v, w, davrel::AngleDegrees);
    EXPECT_EQ(v, -90.0);
    Matrix3x3 p;
    p(2, 1) = beyond;
    p.toEulerZxyYup(u, v, w, davrel::AngleRadians);
    EXPECT_EQ(v, 1.5707963267948966);
    // The clamp must let NaN through instead of turning it into a limit, so that a bad matrix is
    // not reported as a valid angle.
    p(2, 1) = kNaN;
    p.toEulerZxyYup(u, v, w, davrel::AngleRadians);
    EXPECT_TRUE(std::isnan(v));
}

TEST(Matrix3x3, PurifiedIsAllOrNothing)
{
    const double near[9] = {0.9999999, 1e-7, -1e-7, 0, 0, -0.9999999, 0, 1.0000001, 0};
    Matrix3x3 m(near);
    m.setPurified(1e-6);
    const double snapped[9] = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    EXPECT_EQ(m, Matrix3x3(snapped));
    // The single 0.5 is not within 1e-6 of -1, 0 or 1, so even 0.9999999 must stay as it is.
    double half[9] = {0.9999999, 1e-7, -1e-7, 0, 0.5, -0.9999999, 0, 1.0000001, 0};
    Matrix3x3 h(half);
    h.setPurified(1e-6);
    EXPECT_EQ(h, Matrix3x3(half));
}

TEST(Matrix3x3, MatMulTransMat)
{
    const double a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    const double b[9] = {2, 0, 1, -1, 3, 0, 0.5, 0.25, 4};
    Matrix3x3 r;
    r.setMatMulTransMat(Matrix3x3(a), Matrix3x3(b));
    Matrix bt(3, 3), ref(3, 3);
    bt.setTransposeOf(Matrix3x3(b));
    ref.setMatMulMat(Matrix3x3(a), bt);
    // Exact equality is justified here: every product and sum of these small multiples of 0.25 is
    // representable in a double, so the order of summation cannot matter.
    EXPECT_EQ(r, ref);
}

TEST(Matrix3x3, InverseOfTriL)
{
    const double d[9] = {2, 0, 0, 0, 4, 0, 0, 0, 8};
    Matrix3x3 r;
    r.setInverseOfTriL(Matrix3x3(d));
    const double inv[9] = {0.5, 0, 0, 0, 0.25, 0, 0, 0, 0.125};
    EXPECT_EQ(r, Matrix3x3(inv));
    const double l[9] = {2, 0, 0, -1, 3, 0, 0.5, 4, -5};
    Matrix3x3 L(l);
    const Matrix ref = lapack::triangularInverse(L, "L");
    // Source and destination are the same object, so the routine must not read an entry it has
    // already replaced by its inverse.
    L.setInverseOfTriL(L); // in place
    EXPECT_TRUE(L.isEqual(ref, 1e-15)) << L << ref;
    const double s[9] = {2, 0, 0, 1, 0, 0, 3, 4, 5};
    Matrix3x3 out;
    EXPECT_EQ(thrownText([&] { out.setInverseOfTriL(Matrix3x3(s)); }),
              "void davrel::Matrix3x3::setInverseOfTriL(const davrel::Matrix3x3&) matrix is singular");
    // A NaN on the diagonal is not equal to zero and so does not count as singular; no exception
    // is expected.
    const double n[9] = {kNaN, 0, 0, 1, 1, 0, 0, 0, 1};
    EXPECT_NO_THROW(out.setInverseOfTriL(Matrix3x3(n)));
}

const char* const kCholeskyError = "void davrel::Matrix3x3::setCholesky(const davrel::Matrix3x3&) Input Matrix can't be Cholesky'd";

TEST(Matrix3x3, CholeskyTable)
{
    struct Row {
        const char* name;
        double a[9]; // only the lower triangle is read: the upper holds noise
        double l[9];
    };
    // The first row traces as sqrt(4) = 2, 2 / 2 = 1 and sqrt(5 - 1 * 1) = 2, then zeros. A zero
    // pivot is accepted if what remains below it is zero too. In the last row the final pivot is
    // about -1.1e-16, which is treated as rounding and becomes 0, whereas pivots of 1e-9 must not
    // be dropped.
    const Row rows[] = {
        {"semi-definite last pivot", {4, 99, 99, 2, 5, 99, 0, 0, 0}, {2, 0, 0, 1, 2, 0, 0, 0, 0}},
        {"first pivot zero", {0, 99, 99, 0, 4, 99, 0, 2, 5}, {0, 0, 0, 0, 2, 0, 0, 1, 2}},
        {"first two pivots zero", {0, 99, 99, 0, 0, 99, 0, 0, 9}, {0, 0, 0, 0, 0, 0, 0, 0, 3}},
        {"tiny but definite", {1e-9, 9, 9, 0, 1e-9, 9, 0, 0, 1e-9}, {3.1622776601683795e-05, 0, 0, 0, 3.1622776601683795e-05, 0, 0, 0, 3.1622776601683795e-05}},
        {"middle pivot zero", {1, 9, 9, 1, 1, 9, 0, 0, 1}, {1, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"pivot within eps below zero", {1, 9, 9, 0, 1, 9, 0, 1, 1 - 1e-16}, {1, 0, 0, 0, 1, 0, 0, 1, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Matrix3x3 L;
        L.setCholesky(Matrix3x3(r.a));
        // The expected upper triangle is zero, so this also proves that the noise from the input
        // was not carried over.
        EXPECT_TRUE(L.isEqual(Matrix3x3(r.l), 1e-15)) << L;
        // In place gives the same.
        Matrix3x3 A(r.a);
        A.setCholesky(A);
        EXPECT_EQ(A, L);
    }
    // A positive-definite matrix against LAPACK.
    const double spd[9] = {4, 1, 0.5, 1, 3, -0.25, 0.5, -0.25, 2};
    Matrix3x3 L;
    L.setCholesky(Matrix3x3(spd));
    EXPECT_TRUE(L.isEqual(lapack::cholesky(Matrix3x3(spd)), 1e-15));
}

TEST(Matrix3x3, CholeskyRefusals)
{
    const double refused[][9] = {
        {0, 0, 0, 1, 1, 0, 0, 0, 1},        // zero pivot over a non-zero column
        {-1, 0, 0, 0, 1, 0, 0, 0, 1},       // negative first pivot
        {kNaN, 0, 0, 0, 1, 0, 0, 0, 1},     // NaN first pivot
        {1, 0, 0, kNaN, 1, 0, 0, 0, 1},     // NaN below a pivot
        {1, 0, 0, 0, 1, 0, 0, kNaN, 1},     // NaN in the last row
        {1, 0, 0, 2, 1, 0, 0, 0, 1},        // indefinite: second pivot -3
        {1, 0, 0, 0, 1, 0, 0, 0, -1e-3},    // negative last pivot
        {0, 0, 0, 0, -2, 0, 0, 0, 1},       // negative pivot after a zero one
        {0, 0, 0, 0, 0, 0, 0, 0, kNaN},     // NaN after two zero pivots
        {1, 0, 0, 1, 1, 0, 0, 1, 1},        // zero middle pivot over a non-zero column
    };
    // These are the counterparts of the accepted table: a zero pivot with a non-zero remainder
    // below it has no factor, and -1e-3 is too far below zero to pass as rounding.
    for (const auto& a : refused) {
        Matrix3x3 L;
        EXPECT_EQ(thrownText([&] { L.setCholesky(Matrix3x3(a)); }), kCholeskyError);
    }
}

} // namespace
