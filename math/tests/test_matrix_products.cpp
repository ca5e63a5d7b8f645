// Matrix products against plain loops: the direct kernels bit for bit (each
// element one ascending sum), the block and Strassen kernels within a
// rounding bound, the set-family products bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "davrel_matrix.h"
#include "test_matrix_util.h"

namespace {

using davrel::Matrix;
using matrix_test::Operand;
using matrix_test::sameValue;
using matrix_test::values;

// Reads through the stride, so the same expected-value loops serve packed matrices and views.
double el(const DvMatrix& m, DvSize r, DvSize c) { return m.data[r * m.stride + c]; }

// Values a result must overwrite.
std::vector<double> junk(DvSize n) { return std::vector<double>(n, -123.25); }

// C = A * B (transB: A * B^T), each element from 0 in ascending order.
std::vector<double> naive(const DvMatrix& A, const DvMatrix& B, DvSize m, DvSize n, bool transB)
{
    // The expected values are packed, n per row, whatever stride the operands have.
    std::vector<double> c(m * n);
    for (DvSize i = 0; i < m; ++i)
        for (DvSize j = 0; j < n; ++j) {
            // Starting from 0.0 matters to the bits: 0.0 + -0.0 is +0.0, whereas a sum begun with
            // its first term could stay -0.0. It also yields 0 when A has no columns.
            double acc = 0.0;
            for (DvSize l = 0; l < A.cols; ++l)
                acc = acc + el(A, i, l) * (transB ? el(B, j, l) : el(B, l, j));
            c[i * n + j] = acc;
        }
    return c;
}

::testing::AssertionResult bitsEqual(const DvMatrix& got, const std::vector<double>& want)
{
    // The shape comes from got, so want must hold at least got.rows * got.cols packed values.
    for (DvSize i = 0; i < got.rows; ++i)
        for (DvSize j = 0; j < got.cols; ++j) {
            const double g = el(got, i, j), w = want[i * got.cols + j];
            if (!sameValue(g, w))
                return ::testing::AssertionFailure() << "(" << i << ", " << j << "): " << g << " != " << w;
        }
    return ::testing::AssertionSuccess();
}

// A is m x k and B is k x n, so k is the length of the sums and the result is m x n.
struct Shape {
    DvSize m, k, n;
};

// 14 columns run one by one, 15 as three strips of five, 17 as three strips
// and two single columns; odd shapes cross every tile edge of the kernel.
const Shape kDirectShapes[] = {{1, 1, 1},   {3, 3, 3},    {2, 7, 14},  {5, 9, 15},  {7, 13, 17},
                               {13, 1, 6},  {6, 300, 5},  {31, 33, 29}, {64, 64, 64}, {97, 260, 3},
                               {258, 259, 259}, {259, 258, 259}, {259, 259, 258}, {4, 0, 5}};

TEST(MatrixProducts, DirectKernelsMatchThePlainLoopBitForBit)
{
    std::uint64_t seed = 1;
    // No shape here reaches 259 in all three dimensions at once, which is what would select the
    // block kernel with its different rounding. The three shapes with a single 258 sit just below
    // that switch.
    for (const Shape& s : kDirectShapes)
        for (bool view : {false, true}) {
            SCOPED_TRACE(::testing::Message() << s.m << "x" << s.k << "x" << s.n << (view ? " views" : ""));
            Operand A(s.m, s.k, view, values(seed++, s.m * s.k));
            Operand B(s.k, s.n, view, values(seed++, s.k * s.n));
            // Bt has values of its own instead of B's transpose, so the product with it differs
            // from the A * B left in C and has to replace it.
            Operand Bt(s.n, s.k, view, values(seed++, s.n * s.k));
            // Filled with 7 so that an element left unwritten shows, also for the 4 x 0 x 5 shape,
            // where the whole result must become 0.
            Operand C(s.m, s.n, view, std::vector<double>(s.m * s.n, 7.0));
            C.m().setMatMulMat(A.m(), B.m());
            EXPECT_TRUE(bitsEqual(C.m(), naive(A.m(), B.m(), s.m, s.n, false)));
            C.m().setMatMulMatTrivial(A.m(), B.m(), 0);
            EXPECT_TRUE(bitsEqual(C.m(), naive(A.m(), B.m(), s.m, s.n, false)));
            C.m().setMatMulTransMat(A.m(), Bt.m());
            EXPECT_TRUE(bitsEqual(C.m(), naive(A.m(), Bt.m(), s.m, s.n, true)));
            C.m().setMatMulTransMatTrivial(A.m(), Bt.m());
            EXPECT_TRUE(bitsEqual(C.m(), naive(A.m(), Bt.m(), s.m, s.n, true)));
            EXPECT_TRUE(A.paddingIntact() && B.paddingIntact() && C.paddingIntact());
        }
}

// Infinities and NaN stay in the elements whose sums hold them: the tiles'
// padding never leaks into the result.
TEST(MatrixProducts, NonFiniteOperandsReachOnlyTheirElements)
{
    const double inf = std::numeric_limits<double>::infinity();
    for (const Shape& s : {Shape{7, 5, 9}, Shape{13, 3, 6}, Shape{5, 300, 11}}) {
        std::vector<double> a = values(20, s.m * s.k), b = values(21, s.k * s.n);
        // A(m - 1, 1) is NaN, so it belongs in the last row of the result and nowhere else.
        a[(s.m - 1) * s.k + 1] = std::numeric_limits<double>::quiet_NaN();
        // Sets B(2, n - 1), which needs k of at least 3; together with B(0, 1) below, the
        // infinities belong to columns n - 1 and 1.
        b[2 * s.n + s.n - 1] = inf;
        b[1] = -inf;
        // Bt reads the same array as n x k, so the infinities land elsewhere: for 7 x 5 x 9, index
        // 26 is (5, 1) of Bt and reaches column 5 of the result.
        Operand A(s.m, s.k, true, a), B(s.k, s.n, true, b), Bt(s.n, s.k, true, b);
        Operand C(s.m, s.n, true, junk(s.m * s.n));
        C.m().setMatMulMat(A.m(), B.m());
        EXPECT_TRUE(bitsEqual(C.m(), naive(A.m(), B.m(), s.m, s.n, false)));
        C.m().setMatMulTransMat(A.m(), Bt.m());
        EXPECT_TRUE(bitsEqual(C.m(), naive(A.m(), Bt.m(), s.m, s.n, true)));
    }
}

TEST(MatrixProducts, SelfAddScaledProductAddsEachScaledTermInTurn)
{
    // 0.3 is not exact in binary, so (s * a) * b and s * (a * b) can round differently and the
    // grouping becomes visible.
    const double s = 0.3;
    for (const Shape& sh : {Shape{5, 7, 17}, Shape{33, 12, 9}, Shape{3, 0, 4}}) {
        Operand A(sh.m, sh.k, true, values(11, sh.m * sh.k));
        Operand B(sh.k, sh.n, true, values(12, sh.k * sh.n));
        const std::vector<double> c0 = values(13, sh.m * sh.n);
        Operand C(sh.m, sh.n, true, c0);
        C.m().setSelfAddScaMulMatMulMat(s, A.m(), B.m());
        std::vector<double> want(sh.m * sh.n);
        for (DvSize i = 0; i < sh.m; ++i)
            for (DvSize j = 0; j < sh.n; ++j) {
                // The sum continues from the old element of C, adding term after term, and is not
                // a finished product added at the end. For the shape 3 x 0 x 4 there are no terms
                // and C must stay as it was.
                double acc = c0[i * sh.n + j];
                for (DvSize l = 0; l < sh.k; ++l)
                    acc = acc + (s * el(A.m(), i, l)) * el(B.m(), l, j);
                want[i * sh.n + j] = acc;
            }
        EXPECT_TRUE(bitsEqual(C.m(), want));
        EXPECT_TRUE(C.paddingIntact());
    }
}

// Operands of positive values of one magnitude keep the rounding bound of
// the sub-products and Strassen's sums comparable element by element.
std::vector<double> positive(std::uint64_t seed, DvSize n)
{
    // The mapping below brings a value x to between 0.5 and 1.5; for example -3 becomes 3 / 4 +
    // 0.5 = 1.25.
    std::vector<double> v = values(seed, n, false);
    for (double& x : v)
        x = std::fabs(x) / (1.0 + std::fabs(x)) + 0.5;
    return v;
}

// Needs positive operands and at least one column in A: otherwise the bound could be 0 and the
// ratio below would have no meaning.
void expectNearProduct(const Matrix& C, const Matrix& A, const Matrix& B, bool transB)
{
    const std::vector<double> want = naive(A, B, C.rows, C.cols, transB);
    const double eps = std::numeric_limits<double>::epsilon();
    // The largest error as a fraction of its own bound, so one check at the end covers the matrix.
    // With 259 columns the bound is about 5.8e-14 of the element.
    double worst = 0.0;
    for (DvSize i = 0; i < C.rows; ++i)
        for (DvSize j = 0; j < C.cols; ++j) {
            // all operands positive: (|A||B|)ij is the product itself
            const double bound = static_cast<double>(A.cols) * eps * want[i * C.cols + j];
            const double err = std::fabs(C(i, j) - want[i * C.cols + j]);
            worst = std::max(worst, err / bound);
        }
    EXPECT_LE(worst, 1.0);
}

TEST(MatrixProducts, BlockAndStrassenKernelsAgreeWithThePlainLoop)
{
    // 259 in all three dimensions takes the block kernel; 518 square takes
    // Strassen's form over plain 259 blocks; 600 x 600 x 601 the plain form
    // with kh = nh = 300.
    const Shape shapes[] = {{259, 259, 259}, {518, 518, 518}, {600, 600, 601}, {3, 5, 7}, {1, 4, 1}};
    std::uint64_t seed = 40;
    for (const Shape& s : shapes) {
        SCOPED_TRACE(::testing::Message() << s.m << "x" << s.k << "x" << s.n);
        Matrix A(s.m, s.k, positive(seed++, s.m * s.k).data());
        Matrix B(s.k, s.n, positive(seed++, s.k * s.n).data());
        Matrix C(s.m, s.n), D(s.m, s.n);
        // Called directly, so the two small shapes go through the block entry point too, although
        // setMatMulMat would not choose it for them.
        C.setMatMulMatBlocked(A, B);
        expectNearProduct(C, A, B, false);
        // For the large shapes setMatMulMat must arrive at the same kernel, hence the same bits.
        // The small ones are left out because the direct kernel may round differently.
        if (s.m >= 259) {
            D.setMatMulMat(A, B);
            // Copying from C.data as one run relies on an owned matrix having a stride equal to
            // its column count.
            EXPECT_TRUE(bitsEqual(D, std::vector<double>(C.data, C.data + s.m * s.n)));
        }
        // This time the operand is the exact transpose of B, so the transposed product has the
        // same factors and can be held to the bits of C.
        Matrix Bt(s.n, s.k);
        Bt.setTransposeOf(B);
        D.setMatMulTransMatBlocked(A, Bt);
        EXPECT_TRUE(bitsEqual(D, std::vector<double>(C.data, C.data + s.m * s.n)));
        if (s.m >= 259) {
            D.setMatMulTransMat(A, Bt);
            EXPECT_TRUE(bitsEqual(D, std::vector<double>(C.data, C.data + s.m * s.n)));
        }
    }
}

// A non-owning view of a block.
Matrix blockOf(const Matrix& m, DvSize r, DvSize c, DvSize rows, DvSize cols)
{
    // The view shares the stride and storage of m, so m must outlive it.
    return Matrix(rows, cols, m.stride, m.data + r * m.stride + c, 0);
}

Matrix sum(const Matrix& a, const Matrix& b, double sign)
{
    // Element by element in a single operation, so that rounding occurs exactly where the kernel's
    // own additions would round.
    Matrix s(a.rows, a.cols);
    for (DvSize i = 0; i < a.rows; ++i)
        for (DvSize j = 0; j < a.cols; ++j)
            s(i, j) = sign > 0 ? a(i, j) + b(i, j) : a(i, j) - b(i, j);
    return s;
}

Matrix times(const Matrix& a, const Matrix& b, bool direct)
{
    // The direct form gives single ascending sums; the other lets the block kernel split further
    // if the sizes call for it.
    Matrix c(a.rows, b.cols);
    if (direct)
        c.setMatMulMatTrivial(a, b, 0);
    else
        c.setMatMulMatBlocked(a, b);
    return c;
}

void expectBits(const Matrix& got, DvSize r0, DvSize c0, const Matrix& want)
{
    // want is a block whose corner lies at (r0, c0) of got. ASSERT leaves just this helper, so the
    // caller still goes on to the remaining quadrants.
    for (DvSize i = 0; i < want.rows; ++i)
        for (DvSize j = 0; j < want.cols; ++j)
            ASSERT_TRUE(sameValue(got(r0 + i, c0 + j), want(i, j))) << r0 + i << "," << c0 + j;
}

// The block kernel's quadrants, sums and order, rebuilt from its parts: the
// plain 2 x 2 form over direct products at 259 (splits 129 / 128), and
// Strassen's form at 518 over 259 blocks.
TEST(MatrixProducts, BlockKernelFollowsItsSplits)
{
    {
        // A's rows split into 129 and 130, while the inner dimension and B's columns split into
        // 128 and 131.
        const DvSize n = 259, mh = 129, h = 128;
        Matrix A(n, n, values(140, n * n).data()), B(n, n, values(141, n * n).data()), C(n, n);
        C.setMatMulMatBlocked(A, B);
        // Index 0 or 1 picks the first or second part. The columns of A and the rows of B must
        // split at the same h, or the sub-products would not fit together.
        auto a = [&](int r, int c) { return blockOf(A, r ? mh : 0, c ? h : 0, r ? n - mh : mh, c ? n - h : h); };
        auto b = [&](int r, int c) { return blockOf(B, r ? h : 0, c ? h : 0, r ? n - h : h, c ? n - h : h); };
        // Quadrant (r, c) is A(r, 0) B(0, c) + A(r, 1) B(1, c). The two products are completed
        // before they are added, so the bits can differ from one long sum over k.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 2; ++c)
                expectBits(C, r ? mh : 0, c ? h : 0, sum(times(a(r, 0), b(0, c), true), times(a(r, 1), b(1, c), true), 1));
    }
    {
        // 518 halves into 259, so the seven sub-products are themselves large enough for the plain
        // 2 x 2 split tested above.
        const DvSize n = 518, h = 259;
        Matrix A(n, n, positive(150, n * n).data()), B(n, n, positive(151, n * n).data()), C(n, n);
        C.setMatMulMatBlocked(A, B);
        // These quadrants are views into A, and those below into B; no elements are copied.
        const Matrix A11 = blockOf(A, 0, 0, h, h), A12 = blockOf(A, 0, h, h, h), A21 = blockOf(A, h, 0, h, h),
                     A22 = blockOf(A, h, h, h, h);
        const Matrix B11 = blockOf(B, 0, 0, h, h), B12 = blockOf(B, 0, h, h, h), B21 = blockOf(B, h, 0, h, h),
                     B22 = blockOf(B, h, h, h, h);
        // Seven products replace the eight of the plain form, at the price of sums on the
        // operands. Those sums round, so which blocks are added before multiplying is part of the
        // expected bits.
        const Matrix M1 = times(sum(A11, A22, 1), sum(B11, B22, 1), false);
        const Matrix M2 = times(sum(A21, A22, 1), B11, false);
        const Matrix M3 = times(A11, sum(B12, B22, -1), false);
        const Matrix M4 = times(A22, sum(B21, B11, -1), false);
        const Matrix M5 = times(sum(A11, A12, 1), B22, false);
        const Matrix M6 = times(sum(A21, A11, -1), sum(B11, B12, 1), false);
        const Matrix M7 = times(sum(A12, A22, -1), sum(B21, B22, 1), false);
        // The order is ((M1 + M4) - M5) + M7. Another order is equal in exact arithmetic but not
        // in floating point, so a reordered kernel would fail here.
        expectBits(C, 0, 0, sum(sum(sum(M1, M4, 1), M5, -1), M7, 1));
        expectBits(C, 0, h, sum(M3, M5, 1));
        expectBits(C, h, 0, sum(M2, M4, 1));
        // Likewise ((M1 + M3) - M2) + M6, with M2 subtracted after M3 is added.
        expectBits(C, h, h, sum(sum(sum(M1, M3, 1), M2, -1), M6, 1));
    }
}

TEST(MatrixProducts, BlockedSelfAddUsesTheBlockProduct)
{
    // 260 in all three dimensions is past the switch to the block kernel.
    const DvSize n = 260;
    Matrix A(n, n, positive(50, n * n).data()), B(n, n, positive(51, n * n).data());
    const std::vector<double> c0 = positive(52, n * n);
    Matrix C(n, n, c0.data()), P(n, n);
    // At this size the product is finished first and then scaled and added, unlike the small case,
    // where the scaled terms are added to C one at a time.
    C.setSelfAddScaMulMatMulMat(0.5, A, B);
    P.setMatMulMatBlocked(A, B);
    // Built from c0 and not from C, whose elements have already been updated.
    std::vector<double> want(n * n);
    for (DvSize i = 0; i < n * n; ++i)
        want[i] = c0[i] + 0.5 * P.data[i];
    EXPECT_TRUE(bitsEqual(C, want));
}

TEST(MatrixProducts, KronIdentityProductWritesWholeBlocksOnly)
{
    // A is applied to successive groups of three rows of B, and a group of three yields two rows
    // of the result.
    Matrix A(2, 3, values(60, 6).data());
    // B.rows = 2 * A.cols + 1: two row blocks, B's last row unused.
    Matrix B(7, 4, values(61, 28).data());
    // 7 / 3 gives two whole groups, so the result has 2 * 2 = 4 rows.
    Matrix C(4, 4);
    C.setKronIdMulMatMulMat(A, B);
    // Group q reads rows 3q to 3q + 2 of B and writes rows 2q and 2q + 1 of C; row 6 of B takes no
    // part.
    for (DvSize q = 0; q < 2; ++q)
        for (DvSize i = 0; i < 2; ++i)
            for (DvSize j = 0; j < 4; ++j) {
                double acc = 0.0;
                for (DvSize l = 0; l < 3; ++l)
                    acc = acc + A(i, l) * B(q * 3 + l, j);
                EXPECT_TRUE(sameValue(C(q * 2 + i, j), acc));
            }
    // Fewer rows in B than columns in A, or no columns in A: nothing written.
    Matrix few(2, 4, values(62, 8).data()), untouched(4, 4, std::vector<double>(16, 9.0).data());
    Matrix noCols(2, 0);
    // A is paired with few, whose 2 rows do not fill a group of 3; noCols is paired with the full
    // B, so the missing columns are the reason there.
    for (const Matrix* a : {&A, &noCols}) {
        Matrix D(untouched);
        // A fresh copy per case, so the 9s checked afterwards were not left by the other call.
        D.setKronIdMulMatMulMat(*a, a == &A ? few : B);
        EXPECT_TRUE(bitsEqual(D, std::vector<double>(16, 9.0)));
    }
}

TEST(MatrixProducts, LowerTriangularRightOperand)
{
    Operand A(4, 5, true, values(70, 20));
    // L is filled completely, above the diagonal as well; those elements must be ignored by the
    // product.
    Operand L(5, 5, true, values(71, 25));
    // this.cols > L.rows: the columns from L.rows on become 0.
    Operand C(4, 7, true, std::vector<double>(28, 3.0));
    C.m().setMatMulMatTriL(A.m(), L.m());
    // 0 must equal the plain triangular product, 2 drops the first two rows of L, and 9 lies past
    // its 5 rows, so the result is all zeros.
    for (DvSize skip : {DvSize(0), DvSize(2), DvSize(9)}) {
        Operand D(4, 7, true, std::vector<double>(28, 3.0));
        D.m().setMatMulMatTriLSkip(A.m(), L.m(), skip);
        for (DvSize i = 0; i < 4; ++i)
            for (DvSize j = 0; j < 7; ++j) {
                double tri = 0.0, sk = 0.0;
                // Starts at l = j because L(l, j) counts as 0 above the diagonal. For columns 5
                // and 6 the loop does not run, and 0 is expected.
                for (DvSize l = j; l < 5; ++l)
                    tri = tri + el(A.m(), i, l) * el(L.m(), l, j);
                // Terms before skip are left out in addition to those above the diagonal: with j =
                // 1 and skip = 2 the sum begins at l = 2.
                for (DvSize l = std::max(j, skip); l < 5; ++l)
                    sk = sk + el(A.m(), i, l) * el(L.m(), l, j);
                EXPECT_TRUE(sameValue(el(C.m(), i, j), tri)) << i << "," << j;
                EXPECT_TRUE(sameValue(el(D.m(), i, j), sk)) << i << "," << j;
            }
        EXPECT_TRUE(D.paddingIntact());
    }
    EXPECT_TRUE(C.paddingIntact());
}

// Sum of f(0) .. f(n - 1) from the first term.
template <class F>
double first(DvSize n, F f)
{
    // Without terms f(0) would read outside the operands, so the empty sum is answered here.
    if (n == 0)
        return 0.0;
    // Unlike a sum begun at 0.0, this keeps a result of -0.0 when the terms are negative zeros.
    // The kernels differ in this, so the expected value must start the way the tested one does.
    double s = f(0);
    for (DvSize k = 1; k < n; ++k)
        s = s + f(k);
    return s;
}

TEST(MatrixProducts, SetFamilyKernelsMatchTheirSums)
{
    // Row counts that hit each row group of the symmetric kernel (5, 4, 3, 2, 1).
    for (DvSize m : {DvSize(1), DvSize(2), DvSize(3), DvSize(4), DvSize(5), DvSize(7)}) {
        SCOPED_TRACE(m);
        const DvSize k = 6;
        Operand A(m, k, true, values(80 + m, m * k));
        Operand B(k, k, true, values(90 + m, k * k));
        Operand G(k, 3, true, values(95 + m, k * 3));
        // At is independent data with the shape of a's transpose; it is not the transpose itself.
        Operand At(k, m, true, values(99 + m, k * m));
        const Matrix& a = A.m();
        const Matrix& b = B.m();

        Operand C(m, k, true, junk(m * k));
        // The factor is applied once to the finished sum, not to the terms, as the expected 0.7 *
        // first(...) shows.
        C.m().setScaMulMatMulMat(0.7, a, b);
        for (DvSize i = 0; i < m; ++i)
            for (DvSize j = 0; j < k; ++j)
                EXPECT_TRUE(sameValue(el(C.m(), i, j), 0.7 * first(k, [&](DvSize l) { return el(a, i, l) * el(b, l, j); })));

        Operand T(m, k, true, junk(m * k));
        T.m().setTransMatMulMat(At.m(), b);
        for (DvSize i = 0; i < m; ++i)
            for (DvSize j = 0; j < k; ++j)
                EXPECT_TRUE(sameValue(el(T.m(), i, j), first(k, [&](DvSize l) { return el(At.m(), l, i) * el(b, l, j); })));

        Operand S(k, k, true, junk(k * k));
        S.m().setTransMatMulMat(a);
        for (DvSize i = 0; i < k; ++i)
            for (DvSize j = 0; j < k; ++j) {
                // The sum for the ordered pair p <= q is expected on both sides of the diagonal,
                // so the two halves must agree to the bit.
                const DvSize p = std::min(i, j), q = std::max(i, j);
                EXPECT_TRUE(sameValue(el(S.m(), i, j), first(m, [&](DvSize l) { return el(a, l, p) * el(a, l, q); })));
            }

        Operand Y(m, m, true, junk(m * m));
        Y.m().setMatMulTransMatSymmetrical(a, a);
        for (DvSize i = 0; i < m; ++i)
            for (DvSize j = 0; j < m; ++j) {
                const DvSize p = std::min(i, j), q = std::max(i, j);
                // This product accumulates from 0.0, while the neighbouring ones begin with their
                // first term.
                double acc = 0.0;
                for (DvSize l = 0; l < k; ++l)
                    acc = acc + el(a, p, l) * el(a, q, l);
                EXPECT_TRUE(sameValue(el(Y.m(), i, j), acc));
            }

        Operand Z(m, m, true, junk(m * m));
        // a times At is not symmetric in general, so this fixes the rule: the upper triangle is
        // computed and mirrored, and element (2, 0) holds the sum of (0, 2).
        Z.m().setMatMulMatSymmetrical(a, At.m());
        for (DvSize i = 0; i < m; ++i)
            for (DvSize j = 0; j < m; ++j) {
                const DvSize p = std::min(i, j), q = std::max(i, j);
                EXPECT_TRUE(sameValue(el(Z.m(), i, j), first(k, [&](DvSize l) { return el(a, p, l) * el(At.m(), l, q); })));
            }

        Operand W(m, 3, true, std::vector<double>(m * 3, 5.0));
        W.m().setMatMulMatMulMat(a, b, G.m());
        for (DvSize j = 0; j < m; ++j)
            for (DvSize i = 0; i < 3; ++i) {
                // Two stages: the inner sum forms an element of a * b from its first term, and the
                // outer sum over kk accumulates from 0.0.
                double acc = 0.0;
                for (DvSize kk = 0; kk < k; ++kk)
                    acc = acc + first(k, [&](DvSize l) { return el(a, j, l) * el(b, l, kk); }) * el(G.m(), kk, i);
                EXPECT_TRUE(sameValue(el(W.m(), j, i), acc));
            }

        Operand X(m, m, true, junk(m * m)), XS(m, m, true, junk(m * m)), XD(m, m, true, junk(m * m));
        X.m().setABAt(a, b);
        // The symmetric kernel gets sym in place of b, because it reads its middle operand as (j,
        // l) where the general form reads (l, j).
        Matrix sym(k, k);
        sym.setMatAddTransMatMulSca(b, b, 0.5);
        XS.m().setABAtSymmetrical(a, sym);
        XD.m().setABAtDiagonal(a, b);
        for (DvSize i = 0; i < m; ++i) {
            // Holds row i of a * b, which is then multiplied with the rows of a to give row i of
            // the result.
            std::vector<double> row(k), rowS(k);
            for (DvSize j = 0; j < k; ++j) {
                row[j] = first(k, [&](DvSize l) { return el(a, i, l) * el(b, l, j); });
                rowS[j] = first(k, [&](DvSize l) { return el(a, i, l) * sym(j, l); });
            }
            for (DvSize l = 0; l < m; ++l) {
                EXPECT_TRUE(sameValue(el(X.m(), i, l), first(k, [&](DvSize t) { return row[t] * el(a, l, t); })));
                // The element comes from the larger index p and is mirrored: row p of a times sym,
                // then row q of a.
                const DvSize p = std::max(i, l), q = std::min(i, l);
                std::vector<double> rp(k);
                for (DvSize j = 0; j < k; ++j)
                    rp[j] = first(k, [&](DvSize t) { return el(a, p, t) * sym(j, t); });
                EXPECT_TRUE(sameValue(el(XS.m(), i, l), first(k, [&](DvSize t) { return rp[t] * el(a, q, t); })));
                // Uses just the diagonal of b, grouped as (a(q, t) * d) * a(p, t); another
                // grouping could round differently.
                double acc = 0.0;
                for (DvSize t = 0; t < k; ++t)
                    acc = acc + (el(a, q, t) * el(b, t, t)) * el(a, p, t);
                EXPECT_TRUE(sameValue(el(XD.m(), i, l), acc));
            }
        }
        // The operands are views, so a kernel that wrote past its columns would damage the padding
        // between rows.
        for (const Operand* o : {&C, &T, &S, &Y, &Z, &W, &X, &XS, &XD})
            EXPECT_TRUE(o->paddingIntact());
    }
}

TEST(MatrixProducts, AtBAAndTheSmallExamples)
{
    const double a[] = {1, 2};
    const double id[] = {1, 0, 0, 1};
    Matrix A(1, 2, a), I(2, 2, id), R(1, 1);
    // With the identity in the middle this is the squared length of the row: 1 * 1 + 2 * 2 = 5.
    R.setABAt(A, I);
    EXPECT_EQ(R(0, 0), 5.0);
    // setABAtDiagonal ignores what lies off D's diagonal.
    const double d[] = {2, 100, -7, 3};
    Matrix D(2, 2, d);
    R.setABAtDiagonal(A, D);
    // Gives 2 + 12 = 14; the 100 and -7 of D would change it if they were read.
    EXPECT_EQ(R(0, 0), 1.0 * 2 * 1 + 2.0 * 3 * 2);
    // A^T B A through setTransMatMulMat then the direct product.
    Matrix M(4, 3, values(110, 12).data()), B(4, 4, values(111, 16).data()), T(3, 4), W(3, 3), X(3, 3);
    // T is M^T B, 3 x 4. Multiplying from the left first is what setAtBA has to reproduce, since
    // M^T (B M) may round differently.
    T.setTransMatMulMat(M, B);
    W.setMatMulMat(T, M);
    X.setAtBA(M, B);
    EXPECT_TRUE(bitsEqual(X, std::vector<double>(W.data, W.data + 9)));
}

TEST(MatrixProducts, InnerDimensionZeroGivesZero)
{
    // A has no columns and B no rows, yet the result is 3 x 4. The ones in C must be replaced by
    // 0, the value of an empty sum, and not left as they are.
    Matrix A(3, 0), B(0, 4), Bt(4, 0), C(3, 4, std::vector<double>(12, 1.0).data());
    C.setMatMulMat(A, B);
    EXPECT_TRUE(bitsEqual(C, std::vector<double>(12, 0.0)));
    C.setMatMulMatBlocked(A, B);
    EXPECT_TRUE(bitsEqual(C, std::vector<double>(12, 0.0)));
    // A new matrix of ones, because C is already zero at this point and could not show a missing
    // write.
    Matrix D(3, 4, std::vector<double>(12, 1.0).data());
    D.setMatMulTransMat(A, Bt);
    EXPECT_TRUE(bitsEqual(D, std::vector<double>(12, 0.0)));
}

} // namespace
