// Vector solvers of linear systems, eigenvalues and eigenvectors, the
// reduction of an orthonormal matrix to plane rotations, polynomials; and
// Matrix::symmetricEigen3x3.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "davrel_math_base.h"
#include "davrel_matrix.h"
#include "davrel_rank.h"
#include "davrel_vector.h"
#include "dvexception.h"

namespace davrel {

namespace {

inline double at(const DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }
inline double& at(DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }

const char* const kSigSolveQR = "void davrel::Vector::setSolveQR(const DvVector&, davrel::Matrix&)";
const char* const kSigSolveQRBuffer = "void davrel::Vector::setSolveQR(const DvVector&, davrel::Matrix&, double*)";
const char* const kSigSolveQRWork =
    "void davrel::Vector::setSolveQR(const DvVector&, davrel::Matrix&, davrel::Matrix&, double*)";
const char* const kSigSolveCholesky = "void davrel::Vector::setSolveCholesky(const DvVector&, davrel::Matrix&)";
const char* const kSigPolyVal = "double davrel::Vector::polyVal(double) const";
const char* const kSigCauchy = "double davrel::Vector::polyCauchyBound() const";
const char* const kSigPolyRoot = "DvSize davrel::Vector::polyRoot(davrel::Vector&, double, double) const";

// A vector over caller memory (flags 0).
struct VecView : Vector {
    VecView(double* p, DvSize n)
    {
        data = n != 0 ? p : nullptr;
        size = n;
        flags = 0;
    }
    ~VecView()
    {
        data = nullptr;
        size = 0;
    }
};

void checkPolynomial(const DvVector& c, const char* signature)
{
    if (c.size < 2)
        throwMathError(signature, "needs at least two coefficients");
    if (c.data[0] == 0.0)
        throwMathError(signature, "leading coefficient is zero");
}

double horner(const DvVector& c, double x)
{
    double r = c.data[0];
    for (DvSize k = 1; k < c.size; ++k)
        r = x * r + c.data[k];
    return r;
}

// The scale against which |p(x)| counts as 0: sum_k |c_k| |x|^k.
double rootScale(const DvVector& c, double x)
{
    const double ax = std::fabs(x);
    double r = std::fabs(c.data[0]);
    for (DvSize k = 1; k < c.size; ++k)
        r = ax * r + std::fabs(c.data[k]);
    return r;
}

inline bool isRootOf(const DvVector& c, double x)
{
    return std::fabs(horner(c, x)) <= 1e-9 * rootScale(c, x);
}

struct V3 {
    double x, y, z;
};

inline V3 cross(const V3& a, const V3& b)
{
    return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline double dot3(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline V3 scaled(const V3& a, double s) { return V3{a.x * s, a.y * s, a.z * s}; }

// A unit vector spanning the null space of the rank-two symmetric B: the
// longest cross product of two of its rows.
V3 nullVector(const double B[3][3])
{
    const V3 r0{B[0][0], B[0][1], B[0][2]}, r1{B[1][0], B[1][1], B[1][2]}, r2{B[2][0], B[2][1], B[2][2]};
    const V3 c[3] = {cross(r0, r1), cross(r0, r2), cross(r1, r2)};
    int best = 0;
    double bestLen = dot3(c[0], c[0]);
    for (int i = 1; i < 3; ++i) {
        const double l = dot3(c[i], c[i]);
        if (l > bestLen) {
            best = i;
            bestLen = l;
        }
    }
    if (!(bestLen > 0))
        return V3{1, 0, 0};
    return scaled(c[best], 1 / std::sqrt(bestLen));
}

// A unit vector perpendicular to the unit u.
V3 perpendicular(const V3& u)
{
    const double ax = std::fabs(u.x), ay = std::fabs(u.y), az = std::fabs(u.z);
    const V3 axis = ax <= ay && ax <= az ? V3{1, 0, 0} : ay <= az ? V3{0, 1, 0} : V3{0, 0, 1};
    const V3 p = cross(u, axis);
    return scaled(p, 1 / std::sqrt(dot3(p, p)));
}

V3 eigenvectorOf(const Matrix& M, double lambda)
{
    double B[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            B[i][j] = at(M, i, j) - (i == j ? lambda : 0.0);
    return nullVector(B);
}

// |v|, sqrt(v . v) where the sum of squares lies within [2^-960, 2^1020]
// (DvVector_cartesianLength, with its bits), elsewhere worked on v scaled by
// the power of two of its largest magnitude, as hypot does.
double lengthOf(const DvVector& v)
{
    const double ss = DvVector_dotProduct(&v, &v);
    if ((ss >= 0x1p-960 && ss <= 0x1p1020) || std::isnan(ss))
        return std::sqrt(ss);
    double largest = 0.0;
    for (DvSize i = 0; i < v.size; ++i)
        largest = std::fmax(largest, std::fabs(v.data[i]));
    if (!(largest > 0.0) || !(largest <= std::numeric_limits<double>::max()))
        return std::sqrt(ss);
    const int e = std::ilogb(largest);
    double s = 0.0;
    for (DvSize i = 0; i < v.size; ++i) {
        const double y = std::scalbn(v.data[i], -e);
        s = s + y * y;
    }
    return std::scalbn(std::sqrt(s), e);
}

// Power iteration from x (unit), at most 20 passes; the object receives the
// vector, the return value |M x|.
double powerIteration(Vector& out, const DvMatrix& M, Vector& x)
{
    const DvSize n = M.rows;
    Vector previous(n), t(n);
    int countdown = 20;
    for (;;) {
        for (DvSize i = 0; i < n; ++i)
            previous.data[i] = x.data[i];
        t.setMatMulVec(M, x);
        const double len = lengthOf(t);
        if (len < 1e-16) {
            for (DvSize i = 0; i < out.size; ++i)
                out.data[i] = 0.0;
        } else if (len <= 0x1p1000) {
            const double f = 1 / len;
            for (DvSize i = 0; i < out.size; ++i)
                out.data[i] = t.data[i] * f;
        } else {
            for (DvSize i = 0; i < out.size; ++i)
                out.data[i] = t.data[i] / len;
        }
        for (DvSize i = 0; i < n; ++i)
            x.data[i] = out.data[i];
        double d = 0.0;
        for (DvSize i = 0; i < n; ++i) {
            const double e = previous.data[i] - x.data[i];
            d = d + e * e;
        }
        if (d < 1e-28 && countdown > 2) {
            countdown = 1;
        } else {
            --countdown;
            if (countdown == 0)
                break;
        }
    }
    t.setMatMulVec(M, out);
    return lengthOf(t);
}

} // namespace

// --- General systems ------------------------------------------------------------------------------

bool Vector::setSolveYisMX(const DvVector& y, const DvMatrix& M)
{
    const DvSize m = M.rows, n = M.cols;
    if (n > m)
        return false;
    Matrix A(m, n + 1);
    A.setSub_mat(M, 0, 0, m, n, 0, 0);
    A.setCol(y, n);
    for (DvSize i = 0; i < n; ++i) {
        DvSize j = i;
        while (j < m && std::fabs(at(A, j, i)) < 1e-16)
            ++j;
        if (j == m)
            return false;
        if (j != i)
            A.swapRows(j, i, 1, 0);
        for (DvSize k = 0; k < m; ++k)
            if (k != i)
                A.setRow_rowAddScaMulRow(k, -at(A, k, i) / at(A, i, i), i);
    }
    for (DvSize i = 0; i < size; ++i)
        data[i] = at(A, i, n) / at(A, i, i);
    return true;
}

namespace {

// The R factor that setQtCRdecomposition left in A must have full rank, or
// the triangular division returns rounding noise blown up (or infinities)
// as a solution.
void requireFullRank(const Matrix& A, const char* signature)
{
    const DvSize k = A.rows < A.cols ? A.rows : A.cols;
    if (rank_detail::negligibleDiagonal(A, k, A.rows > A.cols ? A.rows : A.cols))
        throwMathError(signature, "matrix is singular");
}

} // namespace

void Vector::setSolveQR(const DvVector& y, Matrix& A)
{
    const DvSize m = A.rows;
    Matrix Y(m, 1);
    Y.setCol(y, 0);
    A.setQtCRdecomposition(Y);
    requireFullRank(A, kSigSolveQR);
    Vector z(m, Y.data);
    setLeftDivideTriU(A, z);
}

void Vector::setSolveQR(const DvVector& y, Matrix& A, double* buffer)
{
    const DvSize m = A.rows;
    if (m == 0 || A.cols == 0)
        return;
    Matrix Y(m, 1, 1, buffer, 0);
    Y.setCol(y, 0);
    A.setQtCRdecomposition(Y, buffer + m);
    requireFullRank(A, kSigSolveQRBuffer);
    // The scratch is no longer needed: Q^T y moves in behind Y.
    for (DvSize i = 0; i < m; ++i)
        buffer[m + i] = buffer[i];
    VecView z(buffer + m, m);
    setLeftDivideTriU(A, z);
}

void Vector::setSolveQR(const DvVector& y, Matrix& A, Matrix& W, double* buffer)
{
    const DvSize m = A.rows, k = A.rows < A.cols ? A.rows : A.cols;
    if (k == 0)
        return;
    Matrix Y(m, 1, W.stride, W.data, 0);
    Matrix V(m, k, W.stride, W.data + 1, 0);
    Y.setCol(y, 0);
    A.setQtCRdecomposition(Y, V, buffer);
    requireFullRank(A, kSigSolveQRWork);
    for (DvSize i = 0; i < m; ++i)
        buffer[i] = at(Y, i, 0);
    VecView z(buffer, m);
    setLeftDivideTriU(A, z);
}

void Vector::setSolveCholesky(const DvVector& y, Matrix& A)
{
    std::vector<double> diagonal(A.rows);
    for (DvSize i = 0; i < A.rows; ++i)
        diagonal[i] = at(A, i, i);
    A.setCholesky(true);
    // A positive semi-definite matrix that is singular leaves a pivot of
    // rounding noise, which setCholesky takes as positive.
    if (rank_detail::choleskySingular(A, diagonal.data(), A.rows))
        throwMathError(kSigSolveCholesky, "matrix is singular");
    Vector z(y.size);
    z.setLeftDivideTriL(A, y);
    A.setTransposeSelf();
    setLeftDivideTriU(A, z);
}

void Vector::setSolvePackedBanded(Vector& b, Matrix& A, DvSize bandwidth)
{
    Matrix bView(A.rows, 1, 1, b.data, 0);
    Matrix xView(A.rows, 1, 1, data, 0);
    xView.setSolvePackedBanded(bView, A, bandwidth);
}

void Vector::setSolveCholeskyPackedBanded(Vector& b, Matrix& A, DvSize bandwidth)
{
    Matrix bView(A.rows, 1, 1, b.data, 0);
    Matrix xView(A.rows, 1, 1, data, 0);
    xView.setSolveCholeskyPackedBanded(bView, A, bandwidth);
}

// --- Eigenvalues and rotations ------------------------------------------------------------------------

void Vector::setPrincipalEigen(const DvMatrix& M, double& eigenvalue)
{
    const DvSize n = M.rows;
    Vector x(n);
    if (n != 0)
        x.data[0] = 1.0;
    eigenvalue = powerIteration(*this, M, x);
    // A start orthogonal to the dominant eigenvector never reaches it: try
    // the other axes, made orthogonal to the vector found, and keep a
    // clearly larger eigenvalue. The result from the first axis stays
    // whenever that axis was not orthogonal to the dominant eigenvector.
    Vector best(*this), candidate(n);
    double bestValue = eigenvalue;
    for (DvSize j = 1; j < n; ++j) {
        Vector start(n);
        start.data[j] = 1.0;
        const double p = best.data[j];
        for (DvSize i = 0; i < n; ++i)
            start.data[i] = start.data[i] - p * best.data[i];
        const double len = DvVector_cartesianLength(&start);
        if (!(len > 1e-8))
            continue;
        for (DvSize i = 0; i < n; ++i)
            start.data[i] = start.data[i] / len;
        const double value = powerIteration(candidate, M, start);
        if (value > bestValue * (1 + 1e-6) + 1e-300) {
            bestValue = value;
            for (DvSize i = 0; i < n; ++i)
                best.data[i] = candidate.data[i];
        }
    }
    if (bestValue != eigenvalue) {
        for (DvSize i = 0; i < size; ++i)
            data[i] = best.data[i];
        eigenvalue = bestValue;
    }
}

namespace {

// The closed form works with absolute thresholds and products of up to six
// elements, the eigenvector tests with an absolute tolerance: the largest
// magnitude of M is brought into [1, 2) by a power of two (exact), and the
// eigenvalues are scaled back. Returns that power: for the eigenvalues alone
// only outside [2^-100, 2^100] (inside, the closed form holds as it is),
// for the eigenvectors always; 0 for a zero or non-finite M.
int eigenScale(const Matrix& M, bool always)
{
    double largest = 0.0;
    for (DvSize i = 0; i < 3; ++i)
        for (DvSize j = 0; j < 3; ++j)
            largest = std::fmax(largest, std::fabs(at(M, i, j)));
    if (largest == 0.0 || !(largest <= std::numeric_limits<double>::max()))
        return 0;
    const int e = std::ilogb(largest);
    return always || e < -100 || e > 100 ? e : 0;
}

Matrix scaledDown(const Matrix& M, int e)
{
    Matrix S(3, 3);
    for (DvSize i = 0; i < 3; ++i)
        for (DvSize j = 0; j < 3; ++j)
            at(S, i, j) = std::ldexp(at(M, i, j), -e);
    return S;
}

} // namespace

namespace {

// The eigenvalues of the symmetric 3 x 3 M by cyclic Jacobi rotations, each
// accurate to a few eps times the largest magnitude whatever their spacing;
// with V given, the product of the rotations (V's column k the unit
// eigenvector of out[k], the three orthonormal, det V = 1).
void jacobiEigenvalues3x3(const DvMatrix& M, double out[3], double (*V)[3] = nullptr)
{
    double a[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a[i][j] = at(M, i <= j ? i : j, i <= j ? j : i);
    if (V != nullptr)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                V[i][j] = i == j ? 1.0 : 0.0;
    for (int sweep = 0; sweep < 64; ++sweep) {
        const double off = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
        const double diag = std::fabs(a[0][0]) + std::fabs(a[1][1]) + std::fabs(a[2][2]);
        if (!(off > 1e-18 * diag) || off == 0)
            break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0)
                    continue;
                // The rotation that zeroes a[p][q] (the smaller angle).
                const double tau = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (tau >= 0 ? 1 : -1) / (std::fabs(tau) + std::sqrt(1 + tau * tau));
                const double c = 1 / std::sqrt(1 + t * t), s = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
                a[p][q] = a[q][p] = 0;
                if (V != nullptr)
                    for (int k = 0; k < 3; ++k) {
                        const double vkp = V[k][p], vkq = V[k][q];
                        V[k][p] = c * vkp - s * vkq;
                        V[k][q] = s * vkp + c * vkq;
                    }
            }
    }
    out[0] = a[0][0];
    out[1] = a[1][1];
    out[2] = a[2][2];
}

// The closed form takes the roots of the characteristic cubic, which two
// close eigenvalues make a near-double root: there rounding moves them by
// up to about the square root of eps, and their eigenvectors' residuals
// grow alike. Measured on M scaled into [1, 2) against LAPACK's dsyev over
// 400,000 spectra at scales 2^-64 .. 2^8: where the closest two of the
// eigenvalues found lie more than 2^-1.5 of the largest magnitude apart,
// the eigenvalues are within 16 eps |M| and the residuals |M v - l v| within
// 16 eps |M| too; between 2^-2 and 2^-1.5 up to 59 eps, below 2^-2 up to
// 5e7 eps. Below 2^-1.5, then, all three (and the eigenvectors) are taken
// from Jacobi rotations instead (within 17 eps |M| there), given in the
// order the closed form found them in.
const double kClusteredGap = 0.35355339059327373; // 2^-1.5

bool clustered(const double l[3], int idx[3])
{
    idx[0] = 0;
    idx[1] = 1;
    idx[2] = 2;
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (l[idx[j]] < l[idx[i]])
                std::swap(idx[i], idx[j]);
    const double scale = std::fmax(std::fabs(l[idx[0]]), std::fabs(l[idx[2]]));
    const double gap = std::fmin(l[idx[1]] - l[idx[0]], l[idx[2]] - l[idx[1]]);
    return gap < kClusteredGap * scale && std::isfinite(scale);
}

// Whether the closed form's lambda is clustered; if so, lambda becomes
// Jacobi's eigenvalues (when they are finite).
bool refineCloseEigenvalues(const DvMatrix& M, double lambda[3])
{
    int idx[3];
    if (!clustered(lambda, idx))
        return false;
    double j[3];
    jacobiEigenvalues3x3(M, j);
    if (!(std::isfinite(j[0]) && std::isfinite(j[1]) && std::isfinite(j[2])))
        return false;
    std::sort(j, j + 3);
    for (int k = 0; k < 3; ++k)
        lambda[idx[k]] = j[k];
    return true;
}

} // namespace

namespace {

// The eigenvalues of M (within [2^-100, 2^100]) into lambda, in the order
// largest, smallest, middle; true when they came from Jacobi rotations.
bool eigenvalues3x3(const Matrix& M, double lambda[3])
{
    const double m00 = at(M, 0, 0), m11 = at(M, 1, 1), m22 = at(M, 2, 2);
    const double m01 = at(M, 0, 1), m02 = at(M, 0, 2), m12 = at(M, 1, 2);
    const double tr = m00 + m11 + m22;
    const double c1 = m00 * m22 + m00 * m11 + m11 * m22 - (m01 * m01 + m12 * m12 + m02 * m02);
    const double c0 = m22 * (m01 * m01) + m00 * (m12 * m12) + m11 * (m02 * m02) - m22 * (m00 * m11) -
                      m02 * 2 * (m01 * m12);
    const double p = tr * tr - 3 * c1;
    const double sp = std::sqrt(std::fabs(p));
    const double q = (p - 1.5 * c1) * tr - 13.5 * c0;
    const double phi =
        std::atan2(std::sqrt(std::fabs(27 * (0.25 * (c1 * c1) * (p - c1) + c0 * (q + 6.75 * c0)))), q) *
        0.3333333333333333;
    const double c = sp * std::cos(phi);
    const double s = 0.5773502691896257 * sp * std::sin(phi);
    const double B = (tr - c) * 0.3333333333333333;
    lambda[0] = c + B;
    lambda[1] = B - s;
    lambda[2] = s + B;
    const double tiny = 1.4210854715202004e-14;
    for (int k = 0; k < 3; ++k) {
        double& l = lambda[k];
        for (int step = 0; step < 4; ++step) {
            const double f = ((l - tr) * l + c1) * l + c0;
            const double df = (3 * l - 2 * tr) * l + c1;
            if (std::fabs(f) < tiny || std::fabs(df) < tiny)
                break;
            const double next = l - f / df;
            const double fn = ((next - tr) * next + c1) * next + c0;
            if (std::fabs(fn) > std::fabs(f))
                break;
            l = next;
        }
    }
    return refineCloseEigenvalues(M, lambda);
}

} // namespace

void Vector::setEig3x3Symmetric(const Matrix& M)
{
    if (const int e = eigenScale(M, false)) {
        setEig3x3Symmetric(scaledDown(M, e));
        for (DvSize i = 0; i < 3; ++i)
            data[i] = std::ldexp(data[i], e);
        return;
    }
    double lambda[3];
    eigenvalues3x3(M, lambda);
    data[0] = lambda[0];
    data[1] = lambda[1];
    data[2] = lambda[2];
}

bool Vector::setOrthonormalMatrix(const Matrix& M)
{
    const DvSize n = M.rows;
    Matrix W(M), G(n, n), T(n, n);
    DvSize k = 0;
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = n - 1; j > i; --j) {
            const double a = std::atan2(at(W, j, i), at(W, i, i));
            data[k++] = a;
            G.setEulerSingle(j, i, a, 0);
            T.setMatMulMat(G, W);
            for (DvSize r = 0; r < n; ++r)
                for (DvSize c = 0; c < n; ++c)
                    at(W, r, c) = at(T, r, c);
        }
    return at(W, n - 1, n - 1) < 0;
}

void Matrix::symmetricEigen3x3(Vector& values, Matrix* vectors) const
{
    if (const int e = eigenScale(*this, vectors != nullptr)) {
        scaledDown(*this, e).symmetricEigen3x3(values, vectors);
        for (DvSize i = 0; i < 3; ++i)
            values.data[i] = std::ldexp(values.data[i], e);
        return;
    }
    if (vectors == nullptr) {
        values.setEig3x3Symmetric(*this);
        return;
    }
    double lambda[3];
    if (eigenvalues3x3(*this, lambda)) {
        // Clustered eigenvalues: the vectors with them from the rotations,
        // in ascending order of the values, as a right-handed frame.
        double j[3], V[3][3];
        jacobiEigenvalues3x3(*this, j, V);
        int idx[3] = {0, 1, 2};
        bool flip = false;
        const auto order = [&j, &idx, &flip](int a, int b) {
            if (j[idx[b]] < j[idx[a]]) {
                std::swap(idx[a], idx[b]);
                flip = !flip;
            }
        };
        order(0, 1);
        order(1, 2);
        order(0, 1);
        for (int k = 0; k < 3; ++k) {
            values.data[k] = j[idx[k]];
            const double sign = flip && k == 0 ? -1.0 : 1.0;
            for (int i = 0; i < 3; ++i)
                at(*vectors, i, k) = sign * V[i][idx[k]];
        }
        return;
    }
    values.data[0] = lambda[0];
    values.data[1] = lambda[1];
    values.data[2] = lambda[2];
    double* l = values.data;
    // Three compare-exchanges: safe with NaN, unlike a library sort.
    const auto order = [l](int i, int j) {
        if (l[j] < l[i])
            std::swap(l[i], l[j]);
    };
    order(0, 1);
    order(1, 2);
    order(0, 1);
    const double tol = 1.4901161193847656e-8;
    const bool low = std::fabs(l[0] - l[1]) < tol, high = std::fabs(l[1] - l[2]) < tol;
    V3 v[3];
    if (low && high) {
        v[0] = V3{1, 0, 0};
        v[1] = V3{0, 1, 0};
        v[2] = V3{0, 0, 1};
    } else {
        // The best separated eigenvalue first: its null space is the best
        // conditioned. A double eigenvalue spans the plane perpendicular to
        // the single one; otherwise the second vector is made orthogonal
        // to the first and the third completes the frame.
        const int a = low ? 2 : high ? 0 : (l[1] - l[0] > l[2] - l[1] ? 0 : 2);
        const int b = 1;
        v[a] = eigenvectorOf(*this, l[a]);
        V3 w = perpendicular(v[a]);
        if (!low && !high) {
            const V3 e = eigenvectorOf(*this, l[b]);
            const V3 r = V3{e.x - dot3(e, v[a]) * v[a].x, e.y - dot3(e, v[a]) * v[a].y, e.z - dot3(e, v[a]) * v[a].z};
            const double len = std::sqrt(dot3(r, r));
            if (len > 0.5)
                w = scaled(r, 1 / len);
        }
        v[b] = w;
        if (a == 0)
            v[2] = cross(v[0], v[1]);
        else
            v[0] = cross(v[1], v[2]);
    }
    for (int k = 0; k < 3; ++k) {
        at(*vectors, 0, k) = v[k].x;
        at(*vectors, 1, k) = v[k].y;
        at(*vectors, 2, k) = v[k].z;
    }
}

// --- Polynomials ------------------------------------------------------------------------------------------

double Vector::polyVal(double x) const
{
    if (size == 0)
        throwMathError(kSigPolyVal, "needs at least one coefficient");
    return horner(*this, x);
}

double Vector::polyCauchyBound() const
{
    checkPolynomial(*this, kSigCauchy);
    const double lead = std::fabs(data[0]);
    double m = 0.0;
    for (DvSize k = 1; k < size; ++k)
        m = std::max(m, std::fabs(data[k]) / lead);
    return 1 + m;
}

void Vector::setPolyGrad(const Vector& p)
{
    const DvSize m = size;
    for (DvSize i = 0; i < m; ++i)
        data[i] = static_cast<double>(m - i) * p.data[i];
}

namespace {

// The sign tests of the false position: x * y > 0 and x * y < 0, also where
// the product of two non-zero values underflows to 0 (values below about
// 1e-162), which would end the search at its first step or take the wrong
// side of the bracket. Wherever the product does not underflow to 0 these
// are the products' own tests.
inline bool sameStrictSign(double x, double y)
{
    const double p = x * y;
    return p > 0 || (p == 0.0 && x != 0.0 && y != 0.0 && (x > 0) == (y > 0));
}

inline bool oppositeSigns(double x, double y)
{
    const double p = x * y;
    return p < 0 || (p == 0.0 && x != 0.0 && y != 0.0 && (x > 0) != (y > 0));
}

} // namespace

bool Vector::polyRootFalsePosition(double& root, double a, double b) const
{
    double fa = horner(*this, a), fb = horner(*this, b);
    if (sameStrictSign(fa, fb))
        return false;
    double width = b - a;
    double previous = width;
    for (;;) {
        double t = std::fabs(fa) / (std::fabs(fa) + std::fabs(fb));
        if (!(t < 0.995))
            t = 0.995;
        else if (t <= 0.005)
            t = 0.005;
        const double x = a + width * t;
        const double fx = horner(*this, x);
        if (sameStrictSign(fa, fx)) {
            a = x;
            fa = fx;
        } else {
            b = x;
            fb = fx;
        }
        width = b - a;
        if (width <= 0 || width == previous || !oppositeSigns(fa, fb))
            break;
        previous = width;
    }
    root = std::fabs(fa) > std::fabs(fb) ? b : a;
    return true;
}

namespace {

// Whether p's values over [-R, R] (R the larger magnitude of the interval's
// ends) leave the range where their products and sums stay finite and
// normal (the sign tests multiply two values): then the roots are sought
// for p scaled as below. Polynomials of finite coefficients only.
bool needsScaling(const DvVector& c, double lower, double upper)
{
    for (DvSize i = 0; i < c.size; ++i)
        if (!std::isfinite(c.data[i]))
            return false;
    const double R = std::fmax(std::fabs(lower), std::fabs(upper));
    const double s = rootScale(c, R);
    return !(s >= 0x1p-500 && s <= 0x1p500);
}

int rootExponent(const DvVector& c);

// Also roots far below or above 1, whose values near them are their tiny or
// huge powers.
bool rootsNeedScaling(const DvVector& c, double lower, double upper)
{
    if (needsScaling(c, lower, upper))
        return true;
    for (DvSize i = 0; i < c.size; ++i)
        if (!std::isfinite(c.data[i]))
            return false;
    // Values near roots of magnitude 2^K are about 2^(K (n - 1)), and the
    // sign tests multiply two of them.
    const long K = rootExponent(c);
    const long degree = static_cast<long>(c.size) - 1;
    return std::labs(K) * degree > 250;
}

// The power of two K near the bound on the roots' magnitudes (twice the
// largest |c_i / c_0|^(1/i)).
int rootExponent(const DvVector& c)
{
    const int e0 = std::ilogb(c.data[0]);
    int K = std::numeric_limits<int>::min();
    for (DvSize i = 1; i < c.size; ++i) {
        if (c.data[i] == 0.0)
            continue;
        const int ei = std::ilogb(c.data[i]) - e0;
        const int di = static_cast<int>(i);
        // ceil(ei / i)
        const int k = ei >= 0 ? (ei + di - 1) / di : -((-ei) / di);
        K = std::max(K, k);
    }
    return K == std::numeric_limits<int>::min() ? 0 : K;
}

// q(y) = 2^-(E + K (n - 1)) p(2^K y), coefficients c_i 2^(-K i - E) (exact
// powers of two): K = rootExponent(p) brings the roots' magnitudes to about
// 1, E the leading coefficient into [1, 2). Returns K.
int scaledPolynomial(const DvVector& c, Vector& q)
{
    const int e0 = std::ilogb(c.data[0]);
    const int K = rootExponent(c);
    for (DvSize i = 0; i < c.size; ++i)
        q.data[i] = std::scalbn(c.data[i], -K * static_cast<int>(i) - e0);
    return K;
}

// An end of the interval in the scaled variable, kept finite.
double scaledEnd(double x, int K)
{
    const double y = std::scalbn(x, -K);
    const double big = std::numeric_limits<double>::max();
    return y > big ? big : y < -big ? -big : y;
}

} // namespace

DvSize Vector::polyRoot(Vector& roots, double lower, double upper) const
{
    checkPolynomial(*this, kSigPolyRoot);
    const DvSize n = size;
    if (lower == 0 && upper == 0) {
        const double B = polyCauchyBound();
        lower = -B;
        upper = B;
    }
    if (!(lower <= upper))
        return 0;
    if (n > 2 && rootsNeedScaling(*this, lower, upper)) {
        // Values that overflow (or products of two that underflow) would
        // accept any point or lose every sign change: the roots of p with its
        // variable and values scaled by powers of two, scaled back.
        Vector q(n);
        const int K = scaledPolynomial(*this, q);
        // No root lies beyond q's Cauchy bound.
        const double qB = q.polyCauchyBound();
        const double ql = std::fmax(scaledEnd(lower, K), -qB), qu = std::fmin(scaledEnd(upper, K), qB);
        if (!(ql <= qu))
            return 0;
        if (!needsScaling(q, ql, qu) && !(ql == 0 && qu == 0)) {
            const DvSize m = q.polyRoot(roots, ql, qu);
            DvSize count = 0;
            for (DvSize i = 0; i < m; ++i) {
                const double x = std::scalbn(roots.data[i], K);
                if (x >= lower && x <= upper && (count == 0 || roots.data[count - 1] != x))
                    roots.data[count++] = x;
            }
            return count;
        }
    }
    DvSize count = 0;
    auto append = [&](double x) {
        if (count < n - 1 && (count == 0 || roots.data[count - 1] != x))
            roots.data[count++] = x;
    };
    if (n == 2) {
        const double x = -data[1] / data[0];
        if (x >= lower && x <= upper)
            append(x);
        return count;
    }
    // The critical points inside the interval split it into sub-intervals on which
    // p is monotone: each holds at most one root, found by false
    // position when its ends have strictly opposite signs. An end where p
    // is (within rounding) 0 is itself a root, reported once.
    Vector d(n - 1);
    d.setPolyGrad(*this);
    Vector critical(n - 1);
    const DvSize m = d.polyRoot(critical, lower, upper);
    std::vector<double> ends;
    ends.push_back(lower);
    for (DvSize i = 0; i < m; ++i)
        if (critical.data[i] > ends.back() && critical.data[i] < upper)
            ends.push_back(critical.data[i]);
    if (upper > ends.back())
        ends.push_back(upper);
    std::vector<bool> endIsRoot(ends.size());
    for (std::size_t i = 0; i < ends.size(); ++i)
        endIsRoot[i] = isRootOf(*this, ends[i]);
    for (std::size_t i = 0; i < ends.size(); ++i) {
        if (endIsRoot[i])
            append(ends[i]);
        if (i + 1 == ends.size() || endIsRoot[i] || endIsRoot[i + 1])
            continue;
        const double fa = horner(*this, ends[i]), fb = horner(*this, ends[i + 1]);
        if (!(fa * fb < 0))
            continue;
        double r = 0;
        if (polyRootFalsePosition(r, ends[i], ends[i + 1]) && isRootOf(*this, r))
            append(r);
    }
    return count;
}

} // namespace davrel
