// Rotation matrices and the small dense operations beside them: determinants,
// outer and vector-matrix products, symmetrisation, axis snapping, plane
// rotations and their products, Euler angles; and Quaternion::setEuler.
#include <cmath>
#include <limits>
#include <vector>

#include "davrel_matrix.h"
#include "davrel_quaternion.h"
#include "dvexception.h"

namespace davrel {

namespace {

const double kDegToRad = 0.017453292519943295;
// Passed as d1 or d2 to setEulerGeneric, this value equals no plane counter t, so no factor is
// differentiated.
const DvSize kNone = static_cast<DvSize>(-1);

inline double at(const DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }
inline double& at(DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }

// dst := src element by element over dst's shape.
void copyInto(DvMatrix& dst, const DvMatrix& src)
{
    for (DvSize i = 0; i < dst.rows; ++i)
        for (DvSize j = 0; j < dst.cols; ++j)
            at(dst, i, j) = at(src, i, j);
}

} // namespace

// Factors a copy as A = QR, so det A is det Q times the product of R's diagonal. A matrix that is
// not square gives the signed product over its min(rows, cols) diagonal elements.
double Matrix::det() const
{
    const DvSize p = rows < cols ? rows : cols;
    if (p == 0)
        return 1.0;
    Matrix R(*this);
    // The decomposition's own scratch layout: V (rows x p), tau (p), w (cols).
    // tau tells which columns were reflected (0: no reflection).
    std::vector<double> scratch(R.setQRdecompositionNoQScratchRequirement());
    try {
        R.setQRdecomposition(scratch.data());
    } catch (const DvException&) {
        // Only non-finite elements make the decomposition throw.
        return std::numeric_limits<double>::quiet_NaN();
    }
    // tau lies behind the rows * p doubles of V, so this offset must follow the scratch layout.
    const double* tau = scratch.data() + rows * p;
    bool negative = false;
    // Each Householder reflection has determinant -1, so only the parity counts: three nonzero tau
    // values give det Q = -1, two give +1.
    for (DvSize j = 0; j < p; ++j)
        if (tau[j] != 0.0)
            negative = !negative;
    double d = negative ? -1.0 : 1.0;
    for (DvSize i = 0; i < p; ++i)
        d = d * at(R, i, i);
    return d;
}

double Matrix::det2x2() const
{
    return at(*this, 0, 0) * at(*this, 1, 1) - at(*this, 1, 0) * at(*this, 0, 1);
}

double Matrix::det3x3() const
{
    const double m00 = at(*this, 0, 0), m01 = at(*this, 0, 1), m02 = at(*this, 0, 2);
    const double m10 = at(*this, 1, 0), m11 = at(*this, 1, 1), m12 = at(*this, 1, 2);
    const double m20 = at(*this, 2, 0), m21 = at(*this, 2, 1), m22 = at(*this, 2, 2);
    return (m11 * m22 - m21 * m12) * m00 - (m22 * m10 - m12 * m20) * m01 + (m21 * m10 - m11 * m20) * m02;
}

void Matrix::setVecMulVec(const DvVector& a, const DvVector& b)
{
    for (DvSize i = 0; i < rows; ++i) {
        const double ai = a.data[i];
        for (DvSize j = 0; j < cols; ++j)
            at(*this, i, j) = ai * b.data[j];
    }
}

// Averages each pair above and below the diagonal once and leaves the diagonal alone. Both loops
// are bounded by rows, so the matrix must be square.
void Matrix::setSymmetric()
{
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = i + 1; j < rows; ++j) {
            const double m = (at(*this, i, j) + at(*this, j, i)) / 2;
            at(*this, i, j) = m;
            at(*this, j, i) = m;
        }
}

// Results go into row 0 while M and v are still being read, so neither may share storage with this
// matrix.
void Matrix::setVecMulMat(const DvVector& v, const DvMatrix& M)
{
    for (DvSize j = 0; j < cols; ++j) {
        double s = 0.0;
        for (DvSize k = 0; k < v.size; ++k) {
            const double p = v.data[k] * at(M, k, j);
            // Starting from the first product instead of adding it to 0.0 keeps a negative zero,
            // since 0.0 + -0.0 is +0.0. An empty v leaves 0.0.
            s = k == 0 ? p : s + p;
        }
        at(*this, 0, j) = s;
    }
}

void Matrix::setMatMulVec(const DvMatrix& M, const DvVector& v)
{
    for (DvSize i = 0; i < rows; ++i) {
        double s = 0.0;
        for (DvSize k = 0; k < v.size; ++k) {
            const double p = at(M, i, k) * v.data[k];
            s = k == 0 ? p : s + p;
        }
        at(*this, i, 0) = s;
    }
}

// The strict comparison keeps the first of equal magnitudes: the row (-3, 3) gives 3 with column
// 0. A row out of range gives 0 and index 0, so a zero result does not show that the row exists.
double Matrix::maxAbsValForRow(DvSize row, DvSize* col) const
{
    double best = 0.0;
    DvSize where = 0;
    if (row < rows && cols != 0) {
        best = std::fabs(at(*this, row, 0));
        for (DvSize j = 1; j < cols; ++j) {
            const double a = std::fabs(at(*this, row, j));
            if (a > best) {
                best = a;
                where = j;
            }
        }
    }
    if (col != nullptr)
        *col = where;
    return best;
}

double Matrix::maxAbsValForCol(DvSize col, DvSize* row) const
{
    double best = 0.0;
    DvSize where = 0;
    if (col < cols && rows != 0) {
        best = std::fabs(at(*this, 0, col));
        for (DvSize i = 1; i < rows; ++i) {
            const double a = std::fabs(at(*this, i, col));
            if (a > best) {
                best = a;
                where = i;
            }
        }
    }
    if (row != nullptr)
        *row = where;
    return best;
}

void Matrix::setSnapToPrincipalAxes()
{
    const DvSize n = rows;
    if (n == 0)
        return;
    Matrix W(*this);
    std::vector<bool> rowUsed(n, false), colUsed(n, false);
    for (DvSize pass = 0; pass < n; ++pass) {
        DvSize r = 0, k = 0;
        double best = std::fabs(at(W, 0, 0));
        for (DvSize i = 0; i < n; ++i)
            for (DvSize j = 0; j < n; ++j) {
                const double a = std::fabs(at(W, i, j));
                if (a > best) {
                    best = a;
                    r = i;
                    k = j;
                }
            }
        // Nothing but zeros is left, so no direction can be preferred: each unused row takes the
        // first unused column with +1, which still completes a permutation.
        if (best == 0.0) {
            for (DvSize i = 0; i < n; ++i) {
                if (rowUsed[i])
                    continue;
                for (DvSize j = 0; j < n; ++j)
                    if (!colUsed[j]) {
                        at(*this, i, j) = 1.0;
                        colUsed[j] = true;
                        break;
                    }
            }
            return;
        }
        const bool negative = std::signbit(at(W, r, k));
        for (DvSize j = 0; j < n; ++j) {
            // Zeros in W keep later passes from choosing row r or column k again; zeros in the
            // result leave the coming +-1 alone in both.
            at(W, r, j) = 0.0;
            at(*this, r, j) = 0.0;
        }
        for (DvSize i = 0; i < n; ++i) {
            at(W, i, k) = 0.0;
            at(*this, i, k) = 0.0;
        }
        at(*this, r, k) = negative ? -1.0 : 1.0;
        rowUsed[r] = true;
        colUsed[k] = true;
    }
}

Vector Matrix::diag() const
{
    const DvSize n = rows < cols ? rows : cols;
    Vector v(n);
    for (DvSize i = 0; i < n; ++i)
        v.data[i] = at(*this, i, i);
    return v;
}

DvSize Matrix::eulerCount() const { return rows * (rows - 1) / 2; }

void Matrix::setEulerSingle(DvSize i, DvSize j, double angle, DvSize order)
{
    if (rows == 0 || cols == 0)
        return;
    DvMatrix_setZero(this);
    const double c = std::cos(angle), s = std::sin(angle);
    // Diagonal elements outside the plane are the constant 1, whose derivative is 0, so they are
    // set for order 0 only.
    if (order == 0) {
        const DvSize n = rows < cols ? rows : cols;
        for (DvSize k = 0; k < n; ++k)
            at(*this, k, k) = 1.0;
    }
    // The block [[c, -s], [s, c]] and its derivatives repeat every four orders.
    double bii = c, bij = -s, bji = s, bjj = c;
    switch (order % 4) {
    case 1:
        bii = -s, bij = -c, bji = c, bjj = -s;
        break;
    case 2:
        bii = -c, bij = s, bji = -s, bjj = -c;
        break;
    case 3:
        bii = s, bij = c, bji = -c, bjj = s;
        break;
    default:
        break;
    }
    at(*this, i, i) = bii;
    at(*this, i, j) = bij;
    at(*this, j, i) = bji;
    at(*this, j, j) = bjj;
}

// Multiplies one rotation per pair of axes, with angles in radians. For n = 3 the angles belong to
// the planes (0,2), (0,1), (1,2) in that order, and angles must hold eulerCount() elements.
void Matrix::setEulerGeneric(const DvVector& angles, bool reflect, DvSize d1, DvSize d2)
{
    const DvSize n = rows;
    if (n == 0 || cols == 0)
        return;
    setIdentity(1.0);
    // The products may not share storage with an operand: this = this * G
    // goes through a temporary.
    Matrix G(n, n), T(n, n);
    DvSize t = 0;
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = n - 1; j > i; --j) {
            // Order 1 swaps the factor for its derivative, which makes the whole product the
            // partial derivative by that angle. With d1 == d2 the order is 2, the second
            // derivative.
            const DvSize order = (t == d1 ? 1 : 0) + (t == d2 ? 1 : 0);
            G.setEulerSingle(i, j, angles.data[t], order);
            T.setMatMulMat(*this, G);
            copyInto(*this, T);
            ++t;
        }
    // Negating the last column flips the sign of the determinant, turning the rotation into a
    // reflection.
    if (reflect)
        for (DvSize i = 0; i < n; ++i)
            at(*this, i, n - 1) = -at(*this, i, n - 1);
}

// Exactly three angles are read as degrees about x, y and z and give Rz * Ry * Rx, so a column
// vector is turned about x first. Any other number of angles is taken in radians by
// setEulerGeneric.
void Matrix::setEuler(const DvVector& e)
{
    if (e.size != 3) {
        setEulerGeneric(e, false, kNone, kNone);
        return;
    }
    double z[9], y[9], x[9], t[9];
    Matrix Rz(3, 3, 3, z, 0), Ry(3, 3, 3, y, 0), Rx(3, 3, 3, x, 0), T(3, 3, 3, t, 0);
    Rz.setIdentity(1.0);
    Rz.setRotateZ(e.data[2] * kDegToRad);
    Ry.setRotateY(e.data[1] * kDegToRad);
    Rx.setRotateX(e.data[0] * kDegToRad);
    T.setMatMulMat(Rz, Ry);
    setMatMulMat(T, Rx);
}

// A nonzero alongColumns indexes v by row, adding b * v to every column, so v needs rows elements;
// zero adds it to every row and needs cols elements.
void Matrix::setScaMulMatAddScaMulVec(double a, const DvMatrix& M, double b, const DvVector& v, DvSize alongColumns)
{
    for (DvSize r = 0; r < rows; ++r)
        for (DvSize k = 0; k < cols; ++k)
            at(*this, r, k) = a * at(M, r, k) + b * v.data[alongColumns != 0 ? r : k];
}

void Quaternion::setEuler(const DvVector& e)
{
    double m[9];
    Matrix R(3, 3, 3, m, 0);
    R.setEuler(e);
    setRmat(R);
}

} // namespace davrel
