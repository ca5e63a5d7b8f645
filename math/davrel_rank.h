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

// The diagonal of the leading count x count block of R.
inline bool negligibleDiagonal(const DvMatrix& R, DvSize count, DvSize dim)
{
    return negligiblePivot([&R](DvSize i) { return R.data[i * R.stride + i]; }, count, dim);
}

} // namespace rank_detail
} // namespace davrel

#endif
