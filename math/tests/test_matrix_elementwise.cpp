// The element-wise, additive and diagonal kernels against a naive
// element-by-element reference written from their definitions. Each member
// runs on dense operands, on NaN-padded views, on mixes of both and, where
// the member allows it, with the target as one of its operands. Results must
// match the reference to the bit: the kernels may process several elements
// at once, but each element's expression keeps its order and rounding.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "test_matrix_util.h"

using namespace matrix_test;

namespace {

// Operand shapes relative to the target's r x c.
enum class Shape {
    Same,   // r x c
    Trans,  // c x r
    SqCols, // c x c
    SqRows, // r x r
    WideC,  // (c - 1) x (c + 1): fewer rows than cols, min = c - 1
    TallC,  // (c + 1) x (c - 1)
    WideR,  // (r - 1) x (r + 1)
    TallR,  // (r + 1) x (r - 1): fewer cols than rows, min = r - 1
};

// Sets the operand's size from the target's r x c through the two reference parameters. The shapes
// built on c - 1 or r - 1 shrink to nothing when that side is 1, so runTable filters those sizes
// out before runCase calls this.
void shapeOf(Shape s, DvSize r, DvSize c, DvSize& orow, DvSize& ocol)
{
    switch (s) {
    case Shape::Same: orow = r, ocol = c; return;
    case Shape::Trans: orow = c, ocol = r; return;
    case Shape::SqCols: orow = c, ocol = c; return;
    case Shape::SqRows: orow = r, ocol = r; return;
    case Shape::WideC: orow = c - 1, ocol = c + 1; return;
    case Shape::TallC: orow = c + 1, ocol = c - 1; return;
    case Shape::WideR: orow = r - 1, ocol = r + 1; return;
    case Shape::TallR: orow = r + 1, ocol = r - 1; return;
    }
}

// The arguments of one kernel call, held as plain pointers, so the operands and vectors must
// outlive it. runCase builds two of these: one for the reference, which always reads the original
// operands, and one for the kernel, where the target may replace an operand.
struct Ctx {
    std::vector<const DvMatrix*> o; // matrix operands
    // Long enough to be indexed by row or by column, whichever the kernel needs.
    const DvVector* vMax;           // max(r, c) elements
    const DvVector* vMin;           // min(r, c) elements
};

using Run = std::function<void(Matrix&, const Ctx&)>;
// Expected this(i, j), given the operands and the target's old value there.
using Ref = std::function<double(DvSize, DvSize, const Ctx&, double)>;

// One row of a test table: how to call the kernel and how to compute any single element of its
// result on its own. The run and ref lambdas must use the operands in the same order as shapes
// lists them.
struct KernelCase {
    const char* name;
    std::vector<Shape> shapes;
    // Runs parallel to shapes. An entry can be true only where that operand has the target's own
    // shape, and it must be false if the kernel writes target elements before it has finished
    // reading them as input.
    std::vector<bool> selfOk; // the target may stand in for operand k
    Run run;
    Ref ref;
};

// Reads raw storage through the stride, so it works alike on dense matrices and padded views.
// There is no bounds check: a reference must test its range before it calls this with a diagonal
// index.
double el(const DvMatrix* m, DvSize i, DvSize j) { return m->data[i * m->stride + j]; }
double ve(const DvVector* v, DvSize i) { return v->data[i]; }
DvSize minOf(DvSize a, DvSize b) { return a < b ? a : b; }
// Length of the diagonal. It is the limit that the wide, tall and small cases test against.
DvSize dOf(const DvMatrix* D) { return minOf(D->rows, D->cols); }

// Since these products have to be rounded, a kernel that regroups its terms can differ from the
// reference in the last bit, and that counts as a failure.
const double kS = 0.3;   // scalars with inexact products
const double kA = -1.7;
const double kB = 2.9e-3;
const std::uint64_t kMask = 0xA5ULL; // diagonal 0, 2, 5, 7

// Nearly every operand here may be the target itself, because element (i, j) of the result depends
// only on element (i, j) of the operands. The transposed operand is the exception.
std::vector<KernelCase> elementwiseCases()
{
    const Shape S = Shape::Same;
    return {
        {"setMatAddMat", {S, S}, {true, true}, [](Matrix& t, const Ctx& c) { t.setMatAddMat(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return el(c.o[0], i, j) + el(c.o[1], i, j); }},
        {"setMatSubMat", {S, S}, {true, true}, [](Matrix& t, const Ctx& c) { t.setMatSubMat(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return el(c.o[0], i, j) - el(c.o[1], i, j); }},
        {"setMatAddScaMulMat", {S, S}, {true, true},
         [](Matrix& t, const Ctx& c) { t.setMatAddScaMulMat(*c.o[0], kS, *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) {
             // The product gets its own variable to show that it is a separate rounded step, taken
             // before the sum.
             const double p = kS * el(c.o[1], i, j);
             return el(c.o[0], i, j) + p;
         }},
        {"setMatAddScaMulMatAddScaMulMat", {S, S, S}, {true, true, true},
         [](Matrix& t, const Ctx& c) { t.setMatAddScaMulMatAddScaMulMat(*c.o[0], kA, *c.o[1], kB, *c.o[2]); },
         [](DvSize i, DvSize j, const Ctx& c, double) {
             const double p = kA * el(c.o[1], i, j);
             const double q = kB * el(c.o[2], i, j);
             // The order is (o0 + p) + q. Adding p and q first could round differently and would
             // no longer match to the bit.
             const double s = el(c.o[0], i, j) + p;
             return s + q;
         }},
        {"setScaMulMatAddScaMulMat", {S, S}, {true, true},
         [](Matrix& t, const Ctx& c) { t.setScaMulMatAddScaMulMat(kA, *c.o[0], kB, *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) {
             const double p = kA * el(c.o[0], i, j);
             const double q = kB * el(c.o[1], i, j);
             return p + q;
         }},
        {"setScaMulMat", {S}, {true}, [](Matrix& t, const Ctx& c) { t.setScaMulMat(kS, *c.o[0]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return kS * el(c.o[0], i, j); }},
        {"setSelfAddScaMulMat", {S}, {true}, [](Matrix& t, const Ctx& c) { t.setSelfAddScaMulMat(kA, *c.o[0]); },
         [](DvSize i, DvSize j, const Ctx& c, double old) {
             // old is the target's value before the call. When the target is also the operand, old
             // equals el(o0, i, j), and the kernel has to read both from the same place before
             // writing.
             const double p = kA * el(c.o[0], i, j);
             return old + p;
         }},
        {"setMatAddMatAddMatSubMat", {S, S, S, S}, {true, true, true, true},
         [](Matrix& t, const Ctx& c) { t.setMatAddMatAddMatSubMat(*c.o[0], *c.o[1], *c.o[2], *c.o[3]); },
         [](DvSize i, DvSize j, const Ctx& c, double) {
             // Strictly left to right: ((o0 + o1) + o2) - o3. WorkedExamples has values where
             // another grouping gives another answer.
             double s = el(c.o[0], i, j) + el(c.o[1], i, j);
             s = s + el(c.o[2], i, j);
             return s - el(c.o[3], i, j);
         }},
        {"setMatAddTransMatMulSca", {S, Shape::Trans}, {true, false},
         [](Matrix& t, const Ctx& c) { t.setMatAddTransMatMulSca(*c.o[0], *c.o[1], kS); },
         [](DvSize i, DvSize j, const Ctx& c, double) {
             // The second operand is c x r, hence the swapped indices. It may not be the target:
             // the shapes differ unless r equals c, and even then writing (i, j) would destroy the
             // value still needed for (j, i).
             const double s = el(c.o[0], i, j) + el(c.o[1], j, i);
             return s * kS;
         }},
        {"setMatAddIdentity", {S}, {true}, [](Matrix& t, const Ctx& c) { t.setMatAddIdentity(*c.o[0], kA); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return i == j ? el(c.o[0], i, j) + kA : el(c.o[0], i, j); }},
        {"setMatEMulMat", {S, S}, {true, true}, [](Matrix& t, const Ctx& c) { t.setMatEMulMat(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return el(c.o[0], i, j) * el(c.o[1], i, j); }},
        {"setMatEDivMat", {S, S}, {true, true}, [](Matrix& t, const Ctx& c) { t.setMatEDivMat(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return el(c.o[0], i, j) / el(c.o[1], i, j); }},
        {"setScaMulMatEMulMat", {S, S}, {true, true},
         [](Matrix& t, const Ctx& c) { t.setScaMulMatEMulMat(kA, *c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) {
             // The scalar multiplies the first operand before the second one comes in, so the
             // rounding is that of (kA * a) * b, not kA * (a * b).
             const double p = kA * el(c.o[0], i, j);
             return p * el(c.o[1], i, j);
         }},
        {"setSqrt", {S}, {true}, [](Matrix& t, const Ctx& c) { t.setSqrt(*c.o[0]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return std::sqrt(el(c.o[0], i, j)); }},
        {"setAbs", {S}, {true}, [](Matrix& t, const Ctx& c) { t.setAbs(*c.o[0]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return std::fabs(el(c.o[0], i, j)); }},
        {"setCrossTerms", {}, {}, [](Matrix& t, const Ctx& c) { t.setCrossTerms(*c.vMax); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return ve(c.vMax, i) * ve(c.vMax, j); }},
    };
}

// For the cases that test i == j, the other branch of the reference tells two kinds of kernel
// apart: 0.0 means the kernel clears everything off the diagonal, while old means it must leave
// those elements alone.
std::vector<KernelCase> diagonalCases()
{
    const Shape S = Shape::Same;
    return {
        {"setIdentity", {}, {}, [](Matrix& t, const Ctx&) { t.setIdentity(kA); },
         [](DvSize i, DvSize j, const Ctx&, double) { return i == j ? kA : 0.0; }},
        {"setIdentity mask", {}, {}, [](Matrix& t, const Ctx&) { t.setIdentity(kA, kMask); },
         [](DvSize i, DvSize j, const Ctx&, double) { return i == j && ((kMask >> i) & 1u) ? kA : 0.0; }},
        {"setDiag vector", {}, {}, [](Matrix& t, const Ctx& c) { t.setDiag(*c.vMin); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return i == j ? ve(c.vMin, i) : 0.0; }},
        {"setDiag pointer", {}, {}, [](Matrix& t, const Ctx& c) { t.setDiag(static_cast<const double*>(c.vMin->data)); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return i == j ? ve(c.vMin, i) : 0.0; }},
        {"setDiag matrix", {S}, {true}, [](Matrix& t, const Ctx& c) { t.setDiag(*c.o[0]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return i == j ? el(c.o[0], i, i) : 0.0; }},
        {"setDiagSquared vector", {}, {}, [](Matrix& t, const Ctx& c) { t.setDiagSquared(*c.vMin); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return i == j ? ve(c.vMin, i) * ve(c.vMin, i) : 0.0; }},
        {"setDiagSquared pointer", {}, {},
         [](Matrix& t, const Ctx& c) { t.setDiagSquared(static_cast<const double*>(c.vMin->data)); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return i == j ? ve(c.vMin, i) * ve(c.vMin, i) : 0.0; }},
        {"setSelfAddDiag", {S}, {true}, [](Matrix& t, const Ctx& c) { t.setSelfAddDiag(*c.o[0]); },
         [](DvSize i, DvSize j, const Ctx& c, double old) { return i == j ? old + el(c.o[0], i, i) : old; }},
        {"setDiagMatAddMatDiagonal", {S, S}, {true, true},
         [](Matrix& t, const Ctx& c) { t.setDiagMatAddMatDiagonal(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double old) {
             // Only the diagonal is written. Off it the target keeps its old values, unlike the
             // setDiag cases, which clear them.
             return i == j ? el(c.o[0], i, i) + el(c.o[1], i, i) : old;
         }},
        {"setDiagMatAddDiagVec", {S}, {true}, [](Matrix& t, const Ctx& c) { t.setDiagMatAddDiagVec(*c.o[0], *c.vMin); },
         [](DvSize i, DvSize j, const Ctx& c, double old) { return i == j ? el(c.o[0], i, i) + ve(c.vMin, i) : old; }},
        {"setSqrtDiagonal", {S}, {true}, [](Matrix& t, const Ctx& c) { t.setSqrtDiagonal(*c.o[0]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return i == j ? std::sqrt(el(c.o[0], i, i)) : 0.0; }},
        {"setMatEMulMatDiagonal", {S, S}, {true, true},
         [](Matrix& t, const Ctx& c) { t.setMatEMulMatDiagonal(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return i == j ? el(c.o[0], i, i) * el(c.o[1], i, i) : 0.0; }},
        {"setDiagMulDiag", {S, S}, {true, true}, [](Matrix& t, const Ctx& c) { t.setDiagMulDiag(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return i == j ? el(c.o[0], i, i) * el(c.o[1], i, i) : 0.0; }},
        {"setDiagMulDiag small A", {Shape::TallC, Shape::SqCols}, {false, false},
         [](Matrix& t, const Ctx& c) { t.setDiagMulDiag(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) {
             // A is (c + 1) x (c - 1), so its diagonal ends before the target's can. For a 3 x 3
             // target A is 4 x 2: elements 0 and 1 are products and (2, 2) must be 0. The range
             // test comes first so that el is not called outside A.
             return i == j && i < dOf(c.o[0]) ? el(c.o[0], i, i) * el(c.o[1], i, i) : 0.0;
         }},
        {"setSelfAddDiagMulDiag", {S, S}, {true, true},
         [](Matrix& t, const Ctx& c) { t.setSelfAddDiagMulDiag(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double old) {
             return i == j ? old + el(c.o[0], i, i) * el(c.o[1], i, i) : old;
         }},
        {"setSelfAddDiagMulDiag small A", {Shape::WideC, Shape::SqCols}, {false, false},
         [](Matrix& t, const Ctx& c) { t.setSelfAddDiagMulDiag(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double old) {
             // Same limit as above, but this kernel accumulates: for a 3 x 3 target A is 2 x 4,
             // and element (2, 2) keeps its old value instead of becoming 0.
             return i == j && i < dOf(c.o[0]) ? old + el(c.o[0], i, i) * el(c.o[1], i, i) : old;
         }},
        {"setMatMulDiag vector", {S}, {true}, [](Matrix& t, const Ctx& c) { t.setMatMulDiag(*c.o[0], *c.vMax); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return ve(c.vMax, j) * el(c.o[0], i, j); }},
        {"setMatMulDiag wide D", {S, Shape::WideC}, {false, false},
         [](Matrix& t, const Ctx& c) { t.setMatMulDiag(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) {
             // With a 3 x 3 target D is 2 x 4, so columns 0 and 1 are scaled and column 2 has no
             // diagonal element and ends as 0. Because the target is cleared before the product is
             // formed, it cannot also be operand 0, although the shapes agree.
             return j < dOf(c.o[1]) ? el(c.o[0], i, j) * el(c.o[1], j, j) : 0.0; // zeroed first
         }},
        {"setMatMulDiag tall D", {S, Shape::TallC}, {true, false},
         [](Matrix& t, const Ctx& c) { t.setMatMulDiag(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double old) {
             // With D taller than wide nothing is cleared. For a 3 x 3 target D is 4 x 2, and
             // column 2 keeps whatever the target held. That is also why operand 0 may be the
             // target here but not in the wide case.
             return j < dOf(c.o[1]) ? el(c.o[0], i, j) * el(c.o[1], j, j) : old;
         }},
        {"setMatMulMatDiagonal", {S, Shape::SqCols}, {true, false},
         [](Matrix& t, const Ctx& c) { t.setMatMulMatDiagonal(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return el(c.o[0], i, j) * el(c.o[1], j, j); }},
        {"setSelfMulMatDiagonal", {Shape::SqCols}, {false},
         [](Matrix& t, const Ctx& c) { t.setSelfMulMatDiagonal(*c.o[0]); },
         [](DvSize, DvSize j, const Ctx& c, double old) { return old * el(c.o[0], j, j); }},
        {"setSelfAddMatMulDiag wide D", {S, Shape::WideC}, {true, false},
         [](Matrix& t, const Ctx& c) { t.setSelfAddMatMulDiag(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double old) {
             // Accumulating kernels have no clearing step, so columns past D's diagonal stay at
             // old for a wide D and a tall D alike, and operand 0 may be the target in both.
             return j < dOf(c.o[1]) ? old + el(c.o[0], i, j) * el(c.o[1], j, j) : old;
         }},
        {"setSelfAddMatMulDiag tall D", {S, Shape::TallC}, {true, false},
         [](Matrix& t, const Ctx& c) { t.setSelfAddMatMulDiag(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double old) {
             return j < dOf(c.o[1]) ? old + el(c.o[0], i, j) * el(c.o[1], j, j) : old;
         }},
        {"setDiagMulMat tall D", {Shape::TallR, S}, {false, false},
         [](Matrix& t, const Ctx& c) { t.setDiagMulMat(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) {
             // When D multiplies from the left, the roles turn round: here it is the tall D that
             // leads to clearing. For a 3 x 3 target D is 4 x 2, so row 2 ends as 0, and operand 1
             // must not be the target since clearing would wipe it.
             return i < dOf(c.o[0]) ? el(c.o[0], i, i) * el(c.o[1], i, j) : 0.0; // zeroed first
         }},
        {"setDiagMulMat wide D", {Shape::WideR, S}, {false, true},
         [](Matrix& t, const Ctx& c) { t.setDiagMulMat(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double old) {
             // A wide D, 2 x 4 for a 3 x 3 target, leaves row 2 at its old value. Nothing is
             // cleared, so operand 1 may be the target.
             return i < dOf(c.o[0]) ? el(c.o[0], i, i) * el(c.o[1], i, j) : old;
         }},
        {"setDiagMulMat square D", {Shape::SqRows, S}, {false, true},
         [](Matrix& t, const Ctx& c) { t.setDiagMulMat(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return el(c.o[0], i, i) * el(c.o[1], i, j); }},
        {"setDiagMulMat vector", {S}, {true}, [](Matrix& t, const Ctx& c) { t.setDiagMulMat(*c.vMax, *c.o[0]); },
         [](DvSize i, DvSize j, const Ctx& c, double) { return ve(c.vMax, i) * el(c.o[0], i, j); }},
        {"setSelfAddDiagMulMat tall D", {Shape::TallR, S}, {false, true},
         [](Matrix& t, const Ctx& c) { t.setSelfAddDiagMulMat(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double old) {
             // Rows past D's diagonal are left as they were, whichever way D is elongated; the
             // next case checks the same rule with D wide.
             return i < dOf(c.o[0]) ? old + el(c.o[0], i, i) * el(c.o[1], i, j) : old;
         }},
        {"setSelfAddDiagMulMat wide D", {Shape::WideR, S}, {false, true},
         [](Matrix& t, const Ctx& c) { t.setSelfAddDiagMulMat(*c.o[0], *c.o[1]); },
         [](DvSize i, DvSize j, const Ctx& c, double old) {
             return i < dOf(c.o[0]) ? old + el(c.o[0], i, i) * el(c.o[1], i, j) : old;
         }},
    };
}

struct Dims {
    DvSize r, c;
};

// Shapes that cover one element, single rows and columns, odd widths (the
// scalar tails of the paired loops), and sizes beyond the paired unrolling.
const Dims kDims[] = {{1, 1}, {1, 7}, {6, 1}, {2, 3}, {3, 3}, {4, 4}, {5, 8}, {9, 9}, {3, 17}};

// Padding is chosen separately for the target and the operands. The mixed layouts matter because a
// kernel that steps one matrix by the other's stride can look right when both are laid out alike.
enum class Layout { DenseDense, ViewView, DenseView, ViewDense };

const char* layoutName(Layout l)
{
    switch (l) {
    case Layout::DenseDense: return "dense target, dense operands";
    case Layout::ViewView: return "view target, view operands";
    case Layout::DenseView: return "dense target, view operands";
    case Layout::ViewDense: return "view target, dense operands";
    }
    // Reached only if l holds no listed enumerator; the function must still return a string then.
    return "";
}

// selfIndex < 0: the target is distinct; else the target stands in for that
// operand (and starts with its values).
void runCase(const KernelCase& kc, Dims d, Layout layout, int selfIndex)
{
    // The flow from here on: build operands and target, snapshot the operands, run the kernel
    // once, then compare each element with the reference and check that nothing else was written.
    const bool targetView = layout == Layout::ViewView || layout == Layout::ViewDense;
    const bool opsView = layout == Layout::ViewView || layout == Layout::DenseView;
    // Each operand lives in its own heap allocation, so the matrix pointers stored in the contexts
    // do not depend on where the vector keeps its entries.
    std::vector<std::unique_ptr<Operand>> ops;
    for (size_t k = 0; k < kc.shapes.size(); ++k) {
        DvSize orow = 0, ocol = 0;
        shapeOf(kc.shapes[k], d.r, d.c, orow, ocol);
        // The first argument to values is 17, 22, 27, 32 for operands 0 to 3, apart from the 99 of
        // the target and the 7 of the vector, so that inputs are told apart if a kernel mixes them
        // up.
        ops.push_back(std::make_unique<Operand>(orow, ocol, opsView, values(17 + 5 * k, orow * ocol)));
    }
    // For a self run the target starts as a copy of the operand it replaces. The original operand
    // stays untouched beside it, which gives the reference something to read after the target has
    // been overwritten.
    const std::vector<double> oldValues =
        selfIndex >= 0 ? elements(ops[selfIndex]->m()) : values(99, d.r * d.c);
    Operand target(d.r, d.c, targetView, oldValues);

    // Both vectors refer to this one buffer, vMin being its leading part: for a 2 x 3 target vMax
    // has 3 elements and vMin the first 2. The buffer must not be resized while they are in use.
    std::vector<double> vmax = values(7, std::max(d.r, d.c));
    VecRef vMax(vmax.data(), vmax.size());
    VecRef vMin(vmax.data(), std::min(d.r, d.c));

    Ctx ref;
    ref.vMax = &vMax;
    ref.vMin = &vMin;
    for (auto& o : ops)
        ref.o.push_back(&o->m());
    // Only the kernel's context gets the target as an operand. If the reference read through it
    // too, it would see results instead of inputs.
    Ctx call = ref;
    if (selfIndex >= 0)
        call.o[selfIndex] = &target.m();

    std::vector<std::vector<double>> before;
    for (auto& o : ops)
        before.push_back(elements(o->m()));

    kc.run(target.m(), call);

    for (DvSize i = 0; i < d.r; ++i)
        for (DvSize j = 0; j < d.c; ++j) {
            // oldValues is row-major without padding, so element (1, 2) of a 2 x 3 target is entry
            // 1 * 3 + 2 = 5.
            const double expect = kc.ref(i, j, ref, oldValues[i * d.c + j]);
            const double got = target.m()(i, j);
            // Stops at the first wrong element, so a broken kernel gives one message per run
            // instead of one for each element. Returning leaves only this run; runTable goes on
            // with the next.
            if (!sameValue(got, expect)) {
                ADD_FAILURE() << "element (" << i << ", " << j << "): got " << got << ", expected " << expect;
                return;
            }
        }
    EXPECT_TRUE(target.paddingIntact()) << "wrote outside the target";
    // Operands are inputs and must come back unchanged, padding included. In a self run the
    // replaced operand was not passed to the kernel, so for that one the check holds trivially.
    for (size_t k = 0; k < ops.size(); ++k) {
        EXPECT_TRUE(ops[k]->paddingIntact());
        EXPECT_EQ(elements(ops[k]->m()).size(), before[k].size());
        for (size_t e = 0; e < before[k].size(); ++e)
            ASSERT_TRUE(sameValue(elements(ops[k]->m())[e], before[k][e])) << "operand " << k << " changed";
    }
}

// Runs each case over every size that fits and all four layouts, first with a distinct target and
// then once for each operand the target may replace. A case with two such operands and no size
// limit makes 9 * 4 * 3 = 108 runs.
void runTable(const std::vector<KernelCase>& table)
{
    for (const KernelCase& kc : table) {
        for (const Dims& d : kDims) {
            // Shapes built from c - 1 or r - 1 need at least two.
            bool fits = true;
            for (Shape s : kc.shapes) {
                if ((s == Shape::WideC || s == Shape::TallC) && d.c < 2)
                    fits = false;
                if ((s == Shape::WideR || s == Shape::TallR) && d.r < 2)
                    fits = false;
            }
            if (!fits)
                continue;
            for (Layout l : {Layout::DenseDense, Layout::ViewView, Layout::DenseView, Layout::ViewDense}) {
                // Failures are reported inside runCase, which prints only the element; this trace
                // adds the kernel, size and layout to the message.
                SCOPED_TRACE(std::string(kc.name) + " " + std::to_string(d.r) + "x" + std::to_string(d.c) + ", " +
                             layoutName(l));
                runCase(kc, d, l, -1);
                // Replaces one operand at a time; the others remain distinct matrices.
                for (size_t k = 0; k < kc.selfOk.size(); ++k) {
                    if (!kc.selfOk[k])
                        continue;
                    SCOPED_TRACE("target as operand " + std::to_string(k));
                    runCase(kc, d, l, static_cast<int>(k));
                }
            }
        }
    }
}

TEST(MatrixElementwise, ElementwiseAndAdditiveMatchNaiveReference) { runTable(elementwiseCases()); }

TEST(MatrixElementwise, DiagonalMatchNaiveReference) { runTable(diagonalCases()); }

// --- Worked values ----------------------------------------------------------------------

Matrix dense(DvSize r, DvSize c, const std::vector<double>& v) { return Matrix(r, c, v.data()); }

TEST(MatrixElementwise, WorkedExamples)
{
    // The target is also the first operand: 1 + 3 and 2 + 4.
    Matrix t = dense(1, 2, {1, 2});
    t.setMatAddMat(t, dense(1, 2, {3, 4}));
    EXPECT_EQ(elements(t), (std::vector<double>{4, 6}));

    // On a 2 x 3 target the diagonal has min(2, 3) = 2 elements, so the last column is all 0.
    Matrix w(2, 3);
    w.setIdentity(2.0);
    EXPECT_EQ(elements(w), (std::vector<double>{2, 0, 0, 0, 2, 0}));
    Matrix m3(3, 3);
    // Bits 0 and 2 are set, so the middle diagonal element is 0, not 1.
    m3.setIdentity(1.0, 0b101);
    EXPECT_EQ(elements(m3), (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 1}));

    Matrix s = dense(2, 2, {1, 2, 3, 4});
    // The matrix is its own source: the diagonal must survive while the rest is cleared.
    s.setDiag(s);
    EXPECT_EQ(elements(s), (std::vector<double>{1, 0, 0, 4}));
    Matrix o = dense(2, 2, {9, 9, 9, 9});
    o.setDiag(dense(2, 2, {5, 6, 7, 8}));
    EXPECT_EQ(elements(o), (std::vector<double>{5, 0, 0, 8}));

    // The same arithmetic on the same values as the naive loop, including the
    // rounding of 1e16 + 1 (to 1e16) before the subtraction.
    Matrix a = dense(1, 3, {1e16, 0.1, -3});
    Matrix b = dense(1, 3, {1, 0.2, 3});
    Matrix c = dense(1, 3, {-1e16, 0.3, 0});
    Matrix d = dense(1, 3, {0, 0.6, 0});
    Matrix r(1, 3);
    // Element 0 is ((1e16 + 1) - 1e16) - 0. The first sum rounds back to 1e16, so the result is 0;
    // adding a and c first would give 1 instead.
    r.setMatAddMatAddMatSubMat(a, b, c, d);
    EXPECT_EQ(r(0, 0), 0.0);
    EXPECT_EQ(r(0, 1), ((0.1 + 0.2) + 0.3) - 0.6); // 1.1102230246251565e-16
    // Fixes the result as a literal too, so the check does not rest only on an expression
    // evaluated in the test itself.
    EXPECT_EQ(r(0, 1), 1.1102230246251565e-16);
    EXPECT_EQ(r(0, 2), 0.0);

    Matrix q(1, 2);
    // Division follows IEEE rules with no special handling: 1 / 0 is positive infinity and 0 / 0
    // is NaN. NaN never compares equal, hence isnan below.
    q.setMatEDivMat(dense(1, 2, {1, 0}), dense(1, 2, {0, 0}));
    EXPECT_EQ(q(0, 0), HUGE_VAL);
    EXPECT_TRUE(std::isnan(q(0, 1)));

    Matrix ab(1, 3);
    ab.setAbs(dense(1, 3, {-0.0, -2, kNaN}));
    // -0.0 == 0.0 is true, so an equality check would miss a kept sign. Testing the sign bit rules
    // out an absolute value that only negates when x < 0, which would return -0.0 here.
    EXPECT_FALSE(std::signbit(ab(0, 0)));
    EXPECT_EQ(ab(0, 1), 2.0);
    EXPECT_TRUE(std::isnan(ab(0, 2)));
    EXPECT_FALSE(std::signbit(ab(0, 2)));

    Matrix sq(1, 3);
    sq.setSqrt(dense(1, 3, {2, -1, 0}));
    EXPECT_EQ(sq(0, 0), 1.4142135623730951);
    EXPECT_TRUE(std::isnan(sq(0, 1)));
    EXPECT_EQ(sq(0, 2), 0.0);
}

// The mask has 64 bits but the diagonal has 70 elements. Shifting a 64-bit value by 64 or more is
// undefined in C++, and where the count wraps round, a full mask would wrongly set elements 64 to
// 69. They must be 0.
TEST(MatrixElementwise, IdentityMaskHasNoBitBeyond63)
{
    Matrix m(70, 70);
    m.setIdentity(3.0, ~std::uint64_t(0));
    for (DvSize i = 0; i < 70; ++i)
        EXPECT_EQ(m(i, i), i < 64 ? 3.0 : 0.0) << i;
    // The loop looks only at the diagonal; the count also catches stray values off it.
    EXPECT_EQ(m.countNonZeros(), 64u);
}

TEST(MatrixElementwise, DiagMulDiagWithTargetAsOperandRewritesEverything)
{
    // this = A: every element is rewritten; the diagonal runs below A's cols
    // and B's rows.
    Matrix a = dense(3, 3, {2, 9, 9, 9, 3, 9, 9, 9, 4});
    Matrix b = dense(2, 3, {5, 1, 1, 1, 6, 1}); // two rows: i < 2
    // The kernel has to read a's diagonal before clearing it: 2 * 5 = 10 and 3 * 6 = 18. Index 2
    // is past b's two rows, so a's own 4 there becomes 0.
    a.setDiagMulDiag(a, b);
    EXPECT_EQ(elements(a), (std::vector<double>{10, 0, 0, 0, 18, 0, 0, 0, 0}));

    Matrix t = dense(3, 3, {7, 7, 7, 7, 7, 7, 7, 7, 7});
    Matrix a2 = dense(2, 2, {2, 9, 9, 3}); // i < A's 2 rows and cols
    // Here the first operand is the short one. Element (2, 2) is 0 although the second operand
    // holds 7 there, and none of the target's old 7s remain.
    t.setDiagMulDiag(a2, dense(3, 3, {5, 0, 0, 0, 6, 0, 0, 0, 7}));
    EXPECT_EQ(elements(t), (std::vector<double>{10, 0, 0, 0, 18, 0, 0, 0, 0}));
}

// Operand a is ar x ac and the target tr x tc; the two differ in the taller-target case.
struct AddVecCase {
    const char* name;
    DvSize ar, ac;
    std::vector<double> a;
    DvSize tr, tc;
    std::vector<double> expect; // target starts at 100 everywhere
};

// The operand's shape picks the branch: a single column or a single row is added to the vector,
// and any other shape leaves the target as it was. With a taller target, only its first row is
// written.
TEST(MatrixElementwise, MatAddVecBranches)
{
    const std::vector<AddVecCase> cases = {
        {"1 x 1 takes the column branch", 1, 1, {2}, 1, 1, {12}},
        {"column", 3, 1, {1, 2, 3}, 3, 1, {11, 22, 33}},
        {"row", 1, 4, {1, 2, 3, 4}, 1, 4, {11, 22, 33, 44}},
        {"row into the first row of a taller target", 1, 3, {1, 2, 3}, 2, 3, {11, 22, 33, 100, 100, 100}},
        {"neither", 2, 2, {1, 2, 3, 4}, 2, 2, {100, 100, 100, 100}},
    };
    // Longer than some of the operands on purpose: the 3 x 1 column must use 10, 20 and 30 and
    // stop there.
    double v[4] = {10, 20, 30, 40};
    VecRef vec(v, 4);
    for (const AddVecCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The operand is a padded view, so walking down a column has to step by the stride and not
        // by 1.
        Operand a(tc.ar, tc.ac, true, tc.a);
        // 100 matches none of the sums, so elements the kernel skipped are easy to recognise.
        Matrix t = dense(tc.tr, tc.tc, std::vector<double>(tc.tr * tc.tc, 100.0));
        t.setMatAddVec(a.m(), vec);
        EXPECT_EQ(elements(t), tc.expect);
    }
}

// The operands are 2 x 2 while the targets hold no elements. A kernel that took its loop bounds
// from an operand would write through a null pointer here.
TEST(MatrixElementwise, EmptyTargetsTouchNothing)
{
    Matrix a = dense(2, 2, {1, 2, 3, 4});
    Matrix none;
    Matrix noCols;
    // Three rows but no columns: a check on the row count alone would not see this target as
    // empty.
    noCols.changeSize(3, 0);
    for (Matrix* t : {&none, &noCols}) {
        t->setMatAddMat(a, a);
        t->setMatAddScaMulMat(a, 2.0, a);
        t->setScaMulMat(2.0, a);
        t->setIdentity(1.0);
        t->setDiag(a);
        t->setMatAddTransMatMulSca(a, a, 1.0);
        t->setMatMulDiag(a, a);
        t->setDiagMulMat(a, a);
        // Still null after all the calls, so no kernel gave the target storage or resized it to
        // fit the operands.
        EXPECT_EQ(t->data, nullptr);
    }
}

} // namespace
