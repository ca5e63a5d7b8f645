// Plane rotations: Givens and fast Givens QR, Hessenberg reduction and the
// unshifted Hessenberg QR step.
#include <cmath>
#include <vector>

#include "davrel_matrix.h"

namespace davrel {

namespace {

inline double& at(DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }

inline DvSize minOf(DvSize a, DvSize b) { return a < b ? a : b; }

void makeIdentity(Matrix& Q)
{
    if (Q.rows == 0 || Q.cols == 0)
        return;
    DvMatrix_setZero(&Q);
    const DvSize n = minOf(Q.rows, Q.cols);
    for (DvSize i = 0; i < n; ++i)
        at(Q, i, i) = 1.0;
}

// (x, y) of two runs of n elements with strides: (c x - s y, s x + c y).
inline void rotate(double* x, double* y, DvSize n, DvSize step, double c, double s)
{
    for (DvSize t = 0; t < n; ++t) {
        // Both old values are read before either is written, because each new value depends on
        // both.
        const double a = x[t * step], b = y[t * step];
        x[t * step] = c * a - s * b;
        y[t * step] = s * a + c * b;
    }
}

inline void rotateRows(DvMatrix& m, DvSize i, DvSize k, double c, double s)
{
    if (m.cols != 0)
        rotate(m.data + i * m.stride, m.data + k * m.stride, m.cols, 1, c, s);
}

inline void rotateCols(DvMatrix& m, DvSize i, DvSize k, double c, double s)
{
    if (m.rows != 0)
        rotate(m.data + i, m.data + k, m.rows, m.stride, c, s);
}

} // namespace

// Chooses c and s so that rotate() turns (a, b) into (r, 0). The sign of r is not normalised: (3,
// 4) gives c = -0.6, s = 0.8 and r = -5, while (4, 3) gives c = 0.8, s = -0.6 and r = 5.
void Givens(double& c, double& s, const double& a, const double& b)
{
    const double x = a, y = b;
    if (y == 0.0) {
        c = 1.0;
        s = 0.0;
        return;
    }
    // Dividing by the larger magnitude keeps |t| at most 1, so 1 + t * t cannot overflow; the
    // divisor is nonzero because y is nonzero here.
    if (std::fabs(y) > std::fabs(x)) {
        const double t = -x / y;
        const double sv = 1.0 / std::sqrt(1.0 + t * t);
        s = sv;
        c = sv * t;
    } else {
        const double t = -y / x;
        const double cv = 1.0 / std::sqrt(1.0 + t * t);
        c = cv;
        s = cv * t;
    }
}

// Builds a 2 x 2 matrix M that zeroes the second element of M (x1, x2) and updates positive
// weights so that M diag(d1, d2) M^T stays diagonal. Type 1 means M = [beta 1; 1 alpha], type 2
// means M = [1 beta; alpha 1]. With x = (3, 4) and unit weights, alpha = -0.75, beta = 0.75 and
// gamma = 0.5625, so type 1 gives (6.25, 0) and both weights become 1.5625.
void fastGivens(double& alpha, double& beta, DvSize& type, const double& x1, const double& x2, double& d1,
                double& d2)
{
    const double a = x1, b = x2;
    if (b == 0.0) {
        type = 2;
        alpha = 0.0;
        beta = 0.0;
        return;
    }
    const double al = -a / b;
    const double be = -al * d2 / d1;
    const double gamma = -al * be;
    // Choosing the form by gamma limits the growth of the weights to a factor of 2 per call.
    if (gamma <= 1.0) {
        type = 1;
        const double f = 1.0 + gamma;
        // Type 1 exchanges the roles of the weights, so both products are formed before d1 or d2
        // is overwritten.
        const double n1 = f * d2, n2 = f * d1;
        alpha = al;
        beta = be;
        d1 = n1;
        d2 = n2;
    } else {
        type = 2;
        alpha = 1.0 / al;
        beta = 1.0 / be;
        const double f = 1.0 + 1.0 / gamma;
        d1 = d1 * f;
        d2 = d2 * f;
    }
}

void Matrix::setGivensRotationRows(const double& c, const double& s, DvSize i, DvSize k)
{
    rotateRows(*this, i, k, c, s);
}

void Matrix::setGivensRotationCols(const double& c, const double& s, DvSize i, DvSize k)
{
    rotateCols(*this, i, k, c, s);
}

// Reduces this to R while Q takes the inverse rotations on its columns, so Q times this keeps
// equalling the input up to rounding.
void Matrix::setQRdecompositionGivens(Matrix& Q)
{
    makeIdentity(Q);
    const DvSize m = rows, n = cols;
    if (n == 0 || m <= 1)
        return;
    const DvSize je = minOf(n, m - 1);
    for (DvSize j = 0; j < je; ++j)
        for (DvSize k = m - 1; k > j; --k) {
            double c, s;
            Givens(c, s, at(*this, k - 1, j), at(*this, k, j));
            rotateRows(*this, k - 1, k, c, s);
            rotateCols(Q, k - 1, k, c, s);
        }
}

void Matrix::setQRdecompositionFastGivens(Matrix& Q)
{
    makeIdentity(Q);
    const DvSize m = rows, n = cols;
    if (m == 0)
        return;
    // The weights satisfy M M^T = diag(d) for the accumulated row transform M, which is why the
    // square roots are deferred to the end.
    std::vector<double> d(m, 1.0);
    Matrix M(2, 2), Mi(2, 2);
    for (DvSize i = 0; i < n; ++i)
        for (DvSize l = m - 1; l > i; --l) {
            const double x2 = at(*this, l, i), x1 = at(*this, l - 1, i);
            double alpha = 0.0, beta = 0.0;
            DvSize type = 2;
            if (x2 != 0.0)
                fastGivens(alpha, beta, type, x1, x2, d[l - 1], d[l]);
            if (type == 1) {
                M(0, 0) = beta, M(0, 1) = 1.0, M(1, 0) = 1.0, M(1, 1) = alpha;
            } else {
                M(0, 0) = 1.0, M(0, 1) = beta, M(1, 0) = alpha, M(1, 1) = 1.0;
            }
            // Rows l - 1 and l of this, columns i.., become M times themselves.
            Matrix rowsView(2, n - i, stride, data + (l - 1) * stride + i, 0);
            // The product needs its own storage because rowsView aliases the rows being read.
            Matrix t(2, n - i);
            t.setMatMulMat(M, rowsView);
            for (DvSize r = 0; r < 2; ++r)
                for (DvSize c = 0; c < n - i; ++c)
                    rowsView(r, c) = t(r, c);
            // Columns l - 1 and l of Q become themselves times M^-1.
            Mi = M;
            // The determinant of M has magnitude 1 + gamma or 1 + 1 / gamma, or 1 for the
            // identity, so M is invertible.
            Mi.setInverseSelf();
            if (Q.rows != 0) {
                Matrix colsView(Q.rows, 2, Q.stride, Q.data + (l - 1), 0);
                Matrix u(Q.rows, 2);
                u.setMatMulMat(colsView, Mi);
                for (DvSize r = 0; r < Q.rows; ++r)
                    for (DvSize c = 0; c < 2; ++c)
                        colsView(r, c) = u(r, c);
            }
        }
    // Scaling column i of Q by sqrt(d[i]) and row i of this by its reciprocal makes Q orthogonal
    // and leaves their product unchanged.
    for (DvSize i = 0; i < m; ++i) {
        const double f = std::sqrt(d[i]);
        for (DvSize r = 0; r < m; ++r)
            at(Q, r, i) = at(Q, r, i) * f;
    }
    for (DvSize j = 0; j < m; ++j) {
        const double f = 1.0 / std::sqrt(d[j]);
        for (DvSize c = 0; c < n; ++c)
            at(*this, j, c) = at(*this, j, c) * f;
    }
}

// Applies each rotation from both sides, giving Q^T A Q, which keeps the eigenvalues.
void Matrix::setHessenberg(Matrix& Q)
{
    makeIdentity(Q);
    const DvSize n = rows;
    for (DvSize j = 0; j + 2 < n; ++j)
        for (DvSize k = n - 1; k >= j + 2; --k) {
            double c, s;
            Givens(c, s, at(*this, k - 1, j), at(*this, k, j));
            rotateRows(*this, k - 1, k, c, s);
            // Columns k - 1 and k both lie right of column j, so the zero just made there
            // survives.
            rotateCols(*this, k - 1, k, c, s);
            rotateCols(Q, k - 1, k, c, s);
        }
}

// Factors an upper Hessenberg H as G R and leaves R G in this. Q is multiplied by G, not reset, so
// it must hold the transform accumulated so far.
void Matrix::setHessenbergQRstep(Matrix& Q)
{
    const DvSize n = rows;
    if (n <= 1)
        return;
    std::vector<double> cs(n - 1), sn(n - 1);
    for (DvSize k = 0; k + 1 < n; ++k) {
        Givens(cs[k], sn[k], at(*this, k, k), at(*this, k + 1, k));
        rotateRows(*this, k, k + 1, cs[k], sn[k]);
    }
    // The column rotations wait until R is complete: applying one earlier would change column k +
    // 1, from which the next rotation is computed.
    for (DvSize t = 0; t + 1 < n; ++t) {
        rotateCols(*this, t, t + 1, cs[t], sn[t]);
        rotateCols(Q, t, t + 1, cs[t], sn[t]);
    }
}

} // namespace davrel
