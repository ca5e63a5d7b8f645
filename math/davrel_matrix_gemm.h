// The register-tiled product kernel behind the direct matrix products.
//
// C(i, j) = C(i, j) + sum over l < K of a(i, l) * b(l, j), every element's
// sum in ascending l, one product rounded before it is added, no fused
// multiply-add. The operands are packed into panels and the result is
// computed in tiles of several rows and columns, but each element's sum is
// only ever continued: a tile loads its elements, adds the next block of
// products in order and stores them, so the value of every element is that
// of the plain loop over l, to the bit.
#ifndef DAVREL_MATRIX_GEMM_H
#define DAVREL_MATRIX_GEMM_H

#include <dvtypes.h>

namespace davrel {
namespace gemm_detail {

// a = A, or s * A (each product of s and an element of A rounded) when scale
// is not null; b = B, or B^T when transB is set. C.rows x C.cols elements are
// updated; K = A.cols. C must not share storage with A or B.
void accumulate(DvMatrix& C, const DvMatrix& A, const DvMatrix& B, bool transB, const double* scale);

} // namespace gemm_detail
} // namespace davrel

#endif
