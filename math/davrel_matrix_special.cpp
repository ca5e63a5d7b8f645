// Special matrix constructions: rotation over a time step with its integrals,
// covariance differences, inverses with an identity block, orthonormal
// frames, validity, permutation, minimum and symmetric parts.
#include <cmath>
#include <limits>

#include "davrel_matrix.h"

namespace davrel {

namespace {

inline double at(const DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }
inline double& at(DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }

inline DvSize minOf(DvSize a, DvSize b) { return a < b ? a : b; }

// A non-owning view (flags 0) of a block of m.
struct View : Matrix {
    View(const DvMatrix& m, DvSize row, DvSize col, DvSize rows, DvSize cols)
        : Matrix(rows, cols, m.stride, rows != 0 && cols != 0 ? m.data + row * m.stride + col : nullptr, 0)
    {
    }
};

// The part of out that a 3 x 3 result covers.
View block3(const DvMatrix& out) { return View(out, 0, 0, minOf(out.rows, 3), minOf(out.cols, 3)); }

// The frame with rows X, Y, Z as the columns of m.
void setColumns(Matrix& m, const Vector& x, const Vector& y, const Vector& z)
{
    Matrix t(3, 3);
    t.setRow(x, 0);
    t.setRow(y, 1);
    t.setRow(z, 2);
    m.setTransposeOf(t);
}

// Below this |w dt| the closed forms of the integrals lose digits to
// cancellation ((1 - cos t) / w, dt - sin t / w, ...; all of them at w = 0);
// their power series are used instead, which hold to the last bit there.
const double kSeriesBelow = 0.5;

// t^(1 + odd) times the sum over k >= 1 of (-1)^(k+1) t^(2k - 2) / (2k + shift)!:
// (1 - cos t) / t is (shift 0, odd 0), 1 - sin t / t (1, 1), (t - sin t) / t^2
// (1, 0) and 1/2 - (1 - cos t) / t^2 (2, 1). Ten terms; the smallest added
// first.
double series(double t, int shift, int odd)
{
    const double t2 = t * t;
    double term[10];
    double first = 1.0;
    for (int k = 2; k <= 2 + shift; ++k)
        first /= static_cast<double>(k);
    term[0] = first;
    for (int k = 1; k < 10; ++k) {
        const double a = static_cast<double>(2 * k + shift + 1), b = static_cast<double>(2 * k + shift + 2);
        term[k] = -term[k - 1] * t2 / (a * b);
    }
    double sum = 0.0;
    for (int k = 9; k >= 0; --k)
        sum += term[k];
    return odd ? sum * t2 : sum * t;
}

// I1 = dt I + dt A K + dt B K^2, I2 = dt I - dt A K + dt B K^2 and
// I3 = (dt^2 / 2) I + dt^2 C K + dt^2 D K^2 with the coefficients of the
// closed forms as series in t = w dt (exact at w = 0, where t = 0).
void integralsBySeries(double t, double dt, const Matrix& K, const Matrix& K2, Matrix* I1, Matrix* I2, Matrix* I3)
{
    const double A = series(t, 0, 0), B = series(t, 1, 1), C = -series(t, 1, 0), D = series(t, 2, 1);
    const auto write = [&K, &K2](Matrix& m, double i, double k, double k2) {
        const DvSize r = m.rows < 3 ? m.rows : 3, c = m.cols < 3 ? m.cols : 3;
        for (DvSize x = 0; x < r; ++x)
            for (DvSize y = 0; y < c; ++y)
                m(x, y) = (x == y ? i : 0.0) + k * K(x, y) + k2 * K2(x, y);
    };
    if (I1 != nullptr)
        write(*I1, dt, dt * A, dt * B);
    if (I2 != nullptr)
        write(*I2, dt, -(dt * A), dt * B);
    if (I3 != nullptr) {
        const double dt2 = dt * dt;
        write(*I3, dt2 / 2.0, dt2 * C, dt2 * D);
    }
}

} // namespace

void Matrix::setExpMatrixInt(double w, const DvVector& a, double dt, Matrix* I1, Matrix* I2, Matrix* I3)
{
    const double x = a.data[0], y = a.data[1], z = a.data[2];
    Matrix K(3, 3), K2(3, 3), M1(3, 3);
    K(0, 0) = 0.0, K(0, 1) = -z, K(0, 2) = y;
    K(1, 0) = z, K(1, 1) = 0.0, K(1, 2) = -x;
    K(2, 0) = -y, K(2, 1) = x, K(2, 2) = 0.0;
    K2.setMatMulMatTrivial(K, K, 0);
    M1.setMatAddIdentity(K2, 1.0);
    const double theta = w * dt;
    const double s = std::sin(theta), c = std::cos(theta);
    {
        View out = block3(*this);
        out.setMatAddScaMulMat(M1, -s, K);
        out.setMatAddScaMulMat(out, -c, K2);
    }
    if (std::fabs(theta) < kSeriesBelow || w == 0.0) {
        integralsBySeries(theta, dt, K, K2, I1, I2, I3);
        return;
    }
    if (I1 != nullptr) {
        View out = block3(*I1);
        out.setScaMulMatAddScaMulMat(dt, M1, (1.0 - c) / w, K);
        out.setSelfAddScaMulMat(-s / w, K2);
    }
    if (I2 != nullptr) {
        View out = block3(*I2);
        out.setScaMulMatAddScaMulMat(dt, M1, (c - 1.0) / w, K);
        out.setSelfAddScaMulMat(-s / w, K2);
    }
    if (I3 != nullptr) {
        View out = block3(*I3);
        const double w2 = w * w;
        out.setScaMulMatAddScaMulMat((s - theta) / w2, K, dt * dt / 2.0, M1);
        out.setSelfAddScaMulMat((c - 1.0) / w2, K2);
    }
}

void Matrix::setSqrtCovarianceDiff(const DvMatrix& A, const DvMatrix& B)
{
    Matrix P(A.rows, A.rows), Q(B.rows, B.rows);
    P.setMatMulTransMat(A, A);
    Q.setMatMulTransMat(B, B);
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j) {
            const double p = at(P, i, j), q = at(Q, i, j);
            const double ap = std::fabs(p), aq = std::fabs(q);
            double d = 1.0;
            if (ap > d)
                d = ap;
            if (aq > d)
                d = aq;
            at(*this, i, j) = std::fabs(p - q) / d;
        }
}

void Matrix::setInverseOfWithLRIdentity(const DvMatrix& M, DvSize k)
{
    if (&M != this)
        for (DvSize i = 0; i < rows; ++i)
            for (DvSize j = 0; j < cols; ++j)
                at(*this, i, j) = at(M, i, j);
    if (k == 0) {
        setInverseSelfChecked();
        return;
    }
    if (k > rows)
        return;
    const DvSize b = rows - k;
    View A(*this, 0, 0, b, b), Bv(*this, 0, b, b, k), G(*this, b, 0, k, b), D(*this, b, b, k, k);
    Matrix E(b, b);
    E.setMatMulMat(Bv, G);
    E.setMatSubMat(A, E);
    E.setInverseSelfChecked();
    Matrix F(b, k);
    F.setMatMulMat(E, Bv);
    for (DvSize i = 0; i < b; ++i)
        for (DvSize j = 0; j < b; ++j)
            A(i, j) = E(i, j);
    D.setMatMulMat(G, F);
    for (DvSize i = 0; i < k; ++i)
        D(i, i) = D(i, i) + 1.0;
    Bv.setScaMulMat(-1.0, F);
    G.setTransposeOf(Bv);
}

void Matrix::setOrthonormalYZ(const DvVector& u, const DvVector& v)
{
    Vector X(3), Y(3), Z(3), t(3);
    Y.setNormalizeVec(u);
    t.setVecCrossVec(Y, v);
    X.setNormalizeVec(t);
    Z.setVecCrossVec(X, Y);
    setColumns(*this, X, Y, Z);
}

void Matrix::setOrthonormalZY(const DvVector& u, const DvVector& v)
{
    Vector X(3), Y(3), Z(3), t(3);
    Z.setNormalizeVec(u);
    t.setVecCrossVec(v, Z);
    X.setNormalizeVec(t);
    Y.setVecCrossVec(Z, X);
    setColumns(*this, X, Y, Z);
}

void Matrix::setOrthonormalXZ(const DvVector& u, const DvVector& v)
{
    Vector X(3), Y(3), Z(3), t(3);
    X.setNormalizeVec(u);
    t.setVecCrossVec(v, X);
    Y.setNormalizeVec(t);
    Z.setVecCrossVec(X, Y);
    setColumns(*this, X, Y, Z);
}

void Matrix::setOrthonormalZX(const DvVector& u, const DvVector& v)
{
    Vector X(3), Y(3), Z(3), t(3);
    Z.setNormalizeVec(u);
    t.setVecCrossVec(Z, v);
    Y.setNormalizeVec(t);
    X.setVecCrossVec(Y, Z);
    setColumns(*this, X, Y, Z);
}

Matrix::Validity Matrix::isValid2(double tolerance) const
{
    const double big = std::numeric_limits<double>::max();
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j) {
            const double x = at(*this, i, j);
            bool bad = !(std::fabs(x) <= big);
            if (tolerance > 0.0 && (x > tolerance || x < -tolerance))
                bad = true;
            if (bad)
                return Validity{j, i, false};
        }
    return Validity{~DvSize(0), ~DvSize(0), true};
}

bool Matrix::isValid(double tolerance) const { return isValid2(tolerance).valid; }

void Matrix::setPermutation(const DvMatrix& M, const DvVector& p)
{
    auto index = [&p](DvSize i) { return static_cast<DvSize>(static_cast<long>(p.data[i])); };
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            at(*this, i, j) = at(M, index(i), index(j));
}

void Matrix::setMin(const DvMatrix& A, const DvMatrix& B)
{
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j) {
            const double a = at(A, i, j), b = at(B, i, j);
            at(*this, i, j) = b < a ? b : a;
        }
}

void Matrix::setSymmetric(const DvMatrix& M)
{
    // The diagonal of the symmetric part is M's own (a distinct M must not
    // leave this matrix's old diagonal behind).
    const DvSize n = minOf(rows, cols);
    for (DvSize i = 0; i < n; ++i)
        at(*this, i, i) = at(M, i, i);
    for (DvSize i = 1; i < rows; ++i)
        for (DvSize j = 0; j < i; ++j) {
            const double v = (at(M, i, j) + at(M, j, i)) * 0.5;
            at(*this, i, j) = v;
            at(*this, j, i) = v;
        }
}

void Matrix::setSymmetricTriL(const DvMatrix& M)
{
    for (DvSize i = 0; i < rows; ++i)
        for (DvSize j = 0; j < cols; ++j)
            at(*this, i, j) = j <= i ? at(M, i, j) : at(M, j, i);
}

} // namespace davrel
