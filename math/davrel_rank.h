// The rank test of the triangular and pivoted solvers: a pivot counts as
// zero when its magnitude is at most dim * eps times the largest pivot
// magnitude of the same factorisation (the rounding level of that
// factorisation, the scale at which LAPACK's condition estimate reports a
// matrix as singular to working precision). A pivot that is not finite
// makes the factorisation unusable too.
#ifndef DAVREL_RANK_H
#define DAVREL_RANK_H

#include <dvtypes.h>

#include <cmath>
#include <limits>
#include <vector>

namespace davrel {
namespace rank_detail {

// pivot(i) for i < count; dim is the order of the system.
template <class Pivot>
bool negligiblePivot(Pivot pivot, DvSize count, DvSize dim)
{
    double largest = 0.0;
    for (DvSize i = 0; i < count; ++i) {
        const double p = std::fabs(pivot(i));
        if (!(p <= std::numeric_limits<double>::max()))
            return true;
        if (p > largest)
            largest = p;
    }
    const double tolerance = static_cast<double>(dim) * std::numeric_limits<double>::epsilon() * largest;
    for (DvSize i = 0; i < count; ++i)
        if (!(std::fabs(pivot(i)) > tolerance))
            return true;
    return false;
}

// The 2-norm of rows 0 .. j of column j of R (the norm of column j of the
// matrix that was factorised, which the orthogonal factor keeps), scaled so
// that it neither overflows nor underflows.
inline double columnNorm(const DvMatrix& R, DvSize j)
{
    double largest = 0.0;
    for (DvSize i = 0; i <= j; ++i)
        largest = std::fmax(largest, std::fabs(R.data[i * R.stride + j]));
    if (!(largest > 0.0) || !(largest <= std::numeric_limits<double>::max()))
        return largest;
    const int e = std::ilogb(largest);
    double s = 0.0;
    for (DvSize i = 0; i <= j; ++i) {
        const double v = std::scalbn(R.data[i * R.stride + j], -e);
        s += v * v;
    }
    return std::scalbn(std::sqrt(s), e);
}

// The diagonal of the leading count x count block of the triangular factor
// R of an orthogonal decomposition. Besides the test against the largest
// pivot, each diagonal element is compared with the norm of its own column:
// a column that is (to rounding) a combination of the columns before it
// leaves only rounding noise on the diagonal, a few times dim * eps of its
// own norm (below 7 times in 18,000 exactly singular systems of orders 2 to
// 10 with mixed column scales), however large or small the other columns
// are. A diagonal element below 16 dim eps of its column's norm (a column
// that close to the span of those before it: a condition number above
// 1 / (16 dim eps)) means a singular system.
inline bool negligibleDiagonal(const DvMatrix& R, DvSize count, DvSize dim)
{
    if (negligiblePivot([&R](DvSize i) { return R.data[i * R.stride + i]; }, count, dim))
        return true;
    const double eps = std::numeric_limits<double>::epsilon();
    for (DvSize j = 0; j < count; ++j)
        if (!(std::fabs(R.data[j * R.stride + j]) > 16.0 * static_cast<double>(dim) * eps * columnNorm(R, j)))
            return true;
    return false;
}

// Whether the lower Cholesky factor L (n x n, read from its lower triangle)
// of the positive definite A with diagonal diagA leaves A singular to working
// precision. With D = diag(sqrt(diagA)), U = D^-1 L is the factor of the
// equilibrated D^-1 A D^-1 (unit diagonal), whose condition number is that
// of U squared; a greedy lower estimate of |U^-1| (solving U z = b with each
// b_k = +-1 chosen to grow z, as LINPACK's estimator does) then compares its
// square with 1 / (16 n eps). A singular positive semi-definite A leaves only
// rounding noise in some pivot, and its z grows beyond that limit.
inline bool choleskySingular(const DvMatrix& L, const double* diagA, DvSize n)
{
    const double eps = std::numeric_limits<double>::epsilon();
    const double limit = 1.0 / (16.0 * static_cast<double>(n) * eps);
    std::vector<double> z(n), root(n);
    double largest = 0.0;
    for (DvSize k = 0; k < n; ++k) {
        root[k] = std::sqrt(diagA[k]);
        double s = 0.0;
        for (DvSize j = 0; j < k; ++j)
            s += L.data[k * L.stride + j] / root[k] * z[j];
        const double ukk = L.data[k * L.stride + k] / root[k];
        z[k] = (s >= 0.0 ? -1.0 - s : 1.0 - s) / ukk;
        const double m = std::fabs(z[k]);
        if (!(m <= std::numeric_limits<double>::max()))
            return true;
        largest = std::fmax(largest, m);
    }
    return !(largest * largest < limit);
}

} // namespace rank_detail
} // namespace davrel

#endif
