// The zero-skipping products against a plain dense product of the same
// operands: for finite operands the results agree to the bit (a skipped term
// is an exact zero, so only the sign of a zero result may differ). Also the
// index pattern's structure and fill, small capacities, the list helpers and
// NaN elements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "davrel_matrix.h"
#include "davrel_zeroskip.h"
#include "test_sparse_util.h"

using davrel::Matrix;
using davrel::MatMulMatTemplate;
using davrel::MatrixShape;
using davrel::SparseInfo;
using davrel::terminator;
using sparse_test::Rng;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The direct product: each element summed over k ascending from the k = 0
// product, every product rounded before it is added.
Matrix reference(const Matrix& A, const Matrix& B, bool transposeB)
{
    // With transposeB the columns of the result come from the rows of B, and B(j, k) is read in
    // place of B(k, j).
    const DvSize n = transposeB ? B.rows : B.cols;
    Matrix r(A.rows, n);
    for (DvSize i = 0; i < A.rows; ++i)
        for (DvSize j = 0; j < n; ++j) {
            double s = 0.0;
            for (DvSize k = 0; k < A.cols; ++k) {
                const double p = A(i, k) * (transposeB ? B(j, k) : B(k, j));
                // Starting from the first product instead of 0.0 keeps a negative zero, since 0.0
                // + -0.0 gives +0.0.
                s = k == 0 ? p : s + p;
            }
            r(i, j) = s;
        }
    return r;
}

Matrix transposed(const Matrix& M)
{
    Matrix t(M.cols, M.rows);
    for (DvSize i = 0; i < M.rows; ++i)
        for (DvSize j = 0; j < M.cols; ++j)
            t(j, i) = M(i, j);
    return t;
}

bool agrees(double got, double want)
{
    // NaN never equals itself, so it is handled first: a NaN matches any NaN, whatever its bits,
    // and nothing else.
    if (std::isnan(got) || std::isnan(want))
        return std::isnan(got) && std::isnan(want);
    if (got == 0.0 && want == 0.0)
        return true; // +0 and -0
    // Compares the bits without a tolerance, so a difference in the last place or in the order of
    // summation counts as a mismatch.
    return std::memcmp(&got, &want, sizeof got) == 0;
}

::testing::AssertionResult sameMatrix(const Matrix& got, const Matrix& want)
{
    // Checked first so that the loops index both matrices within their bounds.
    if (got.rows != want.rows || got.cols != want.cols)
        return ::testing::AssertionFailure() << "shape";
    for (DvSize i = 0; i < got.rows; ++i)
        for (DvSize j = 0; j < got.cols; ++j)
            if (!agrees(got(i, j), want(i, j)))
                return ::testing::AssertionFailure() << "(" << i << ", " << j << ") = " << got(i, j) << ", expected "
                                                     << want(i, j);
    return ::testing::AssertionSuccess();
}

enum Pattern { kGeneral, kLower, kUpper, kZeroLines, kDense };

// A rows x cols matrix in a parent with room around it when strided.
struct Operand {
    // Declared before m because m is built on it, and members are initialised in declaration
    // order.
    Matrix parent;
    Matrix m;
    // When strided, m starts at row 2, column 3 of a parent with 3 more rows and 5 more columns,
    // which leaves 2 rows above, 1 below, 3 columns to the left and 2 to the right.
    Operand(DvSize rows, DvSize cols, Pattern p, double zeroShare, bool strided, Rng& rng)
        : parent(strided ? rows + 3 : rows, strided ? cols + 5 : cols),
          m(rows, cols, parent, strided ? 2 : 0, strided ? 3 : 0)
    {
        // Has to run before the elements of m are set, because m lies inside this storage and its
        // values replace the filler there.
        for (DvSize k = 0; k < parent.rows * parent.cols; ++k)
            parent.flatRow(k) = 1e300; // overflows the result when read by mistake
        for (DvSize i = 0; i < rows; ++i)
            for (DvSize j = 0; j < cols; ++j) {
                // A zeroShare of 0.2 makes an element zero when the draw is below 200; the pattern
                // tests that follow can only add zeros, except kDense, which removes them all.
                bool zero = static_cast<double>(rng.below(1000)) < zeroShare * 1000.0;
                if (p == kLower)
                    zero = zero || i < j;
                if (p == kUpper)
                    zero = zero || j < i;
                // Clears whole rows 1, 4, 7 and so on, and columns 2, 6 and so on, to cover lines
                // with no element to list.
                if (p == kZeroLines)
                    zero = zero || i % 3 == 1 || j % 4 == 2;
                if (p == kDense)
                    zero = false;
                m(i, j) = zero ? 0.0 : rng.value();
            }
    }
    // m is tied to the parent of this very object, a tie that a memberwise copy would not carry
    // over.
    Operand(const Operand&) = delete;
};

// Only the triangular patterns have a shape of their own; zero lines and dense operands count as
// general, so their zeros must be found by value.
MatrixShape shapeOf(Pattern p)
{
    return p == kLower ? davrel::MatrixShapeLowerTriangular
                       : p == kUpper ? davrel::MatrixShapeUpperTriangular : davrel::MatrixShapeGeneral;
}

} // namespace

TEST(ZeroSkipProducts, AgreeWithTheDenseProduct)
{
    // A is m x k, B is k x n and the result is m x n; zeros is the share passed to Operand, where
    // the pattern may add more.
    struct Case {
        const char* name;
        DvSize m, k, n;
        Pattern pa, pb;
        double zeros;
        bool strided;
    };
    const Case cases[] = {
        {"general half zeros", 7, 9, 5, kGeneral, kGeneral, 0.5, false},
        {"lower A times general B", 8, 8, 6, kLower, kGeneral, 0.2, false},
        {"general A times upper B", 6, 7, 7, kGeneral, kUpper, 0.2, true},
        {"lower times upper, strided", 9, 9, 9, kLower, kUpper, 0.0, true},
        {"zero rows and columns", 10, 8, 9, kZeroLines, kZeroLines, 0.3, false},
        {"dense", 5, 6, 4, kDense, kDense, 0.0, true},
        {"mostly zeros", 12, 11, 10, kGeneral, kGeneral, 0.95, false},
        {"one inner", 4, 1, 3, kGeneral, kGeneral, 0.3, false},
        {"large", 70, 80, 65, kGeneral, kGeneral, 0.9, true},
    };
    // The fill is an estimate of the room the index pattern needs. From none at all to more than
    // enough, it must not affect the result.
    const double fills[] = {0.0, 1e-9, 0.01, 0.5, 1.0, 3.0};
    // One generator serves all cases in turn, so inserting or changing a case also changes the
    // operands of those after it.
    Rng rng(21);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Operand A(c.m, c.k, c.pa, c.zeros, c.strided, rng);
        Operand B(c.k, c.n, c.pb, c.zeros, c.strided, rng);
        // Confirms that the strided case really has gaps between rows: for k = 7 the stride is 12.
        EXPECT_EQ(A.m.stride, c.strided ? c.k + 5 : c.k);
        const Matrix want = reference(A.m, B.m, false);

        Matrix scan(c.m, c.n);
        scan.setMatMulMatSparse(A.m, B.m);
        EXPECT_TRUE(sameMatrix(scan, want)) << "setMatMulMatSparse";

        for (double fill : fills) {
            // Without the structural shapes, the zeros of a triangular operand have to be
            // recognised by value; with them, the declared triangle is relied on.
            for (bool structural : {false, true}) {
                const MatMulMatTemplate t(A.m, structural ? shapeOf(c.pa) : davrel::MatrixShapeGeneral, B.m,
                                          structural ? shapeOf(c.pb) : davrel::MatrixShapeGeneral, fill);
                Matrix r(c.m, c.n);
                r.setMatMulMat(t, A.m, B.m);
                EXPECT_TRUE(sameMatrix(r, want)) << "template, fill " << fill << " structural " << structural;
            }
        }

        // The flags ask for row lists and column lists in that order. A times B combines rows of A
        // with columns of B, so each side gets just the lists it needs.
        const SparseInfo a(A.m, true, false);
        const SparseInfo b(B.m, false, true);
        Matrix lists(c.m, c.n);
        lists.setMatMulMat(A.m, a, B.m, b);
        EXPECT_TRUE(sameMatrix(lists, want)) << "lists A B";

        // Here the second operand is read along its rows, which is why its row lists are needed.
        const Matrix Bt = transposed(B.m);
        const SparseInfo bt(Bt, true, true);
        Matrix abt(c.m, c.n);
        abt.setMatMulTransMat(A.m, a, Bt, bt);
        EXPECT_TRUE(sameMatrix(abt, reference(A.m, Bt, true))) << "lists A B^T";

        // The middle factor must be square with the inner size k, so that A S A^T comes out as m x
        // m.
        Operand S(c.k, c.k, c.pb, c.zeros, false, rng);
        const SparseInfo s(S.m, false, true);
        Matrix abat(c.m, c.m);
        abat.setABAt(A.m, a, S.m, s);
        // The reference forms A S first and multiplies by A^T second. Rounding depends on that
        // grouping, so A (S A^T) might differ in the last bits.
        EXPECT_TRUE(sameMatrix(abat, reference(reference(A.m, S.m, false), A.m, true))) << "lists A B A^T";
    }
}

TEST(ZeroSkipProducts, TheScanMayWriteIntoAnOperand)
{
    Rng rng(22);
    Operand A(6, 6, kGeneral, 0.4, false, rng);
    Operand B(6, 6, kGeneral, 0.4, false, rng);
    const Matrix want = reference(A.m, B.m, false);
    // The target is also the left operand, so elements still needed must not be overwritten early;
    // the expected product was taken from A before.
    Matrix a(A.m);
    a.setMatMulMatSparse(a, B.m);
    EXPECT_TRUE(sameMatrix(a, want));
}

TEST(ZeroSkipProducts, NaNElementsReachTheResult)
{
    Matrix A(3, 3);
    Matrix B(3, 2);
    // A has the rows (1, 0, 2), (0, NaN, 0) and (0, 0, 0); B has (1, 2), (3, 4) and (5, 0).
    const double ad[] = {1.0, 0.0, 2.0, 0.0, kNaN, 0.0, 0.0, 0.0, 0.0};
    const double bd[] = {1.0, 2.0, 3.0, 4.0, 5.0, 0.0};
    A.setArray(ad);
    B.setArray(bd);
    // Row 1 of A holds NaN at column 1 and B(1, j) is non-zero: NaN in row 1;
    // row 2 of A is all zeros: exactly 0.
    Matrix r(3, 2);
    auto check = [&](const char* what) {
        // 1 * 1 + 2 * 5 = 11, and for the next column 1 * 2 + 2 * 0 = 2.
        EXPECT_EQ(r(0, 0), 1.0 + 10.0) << what;
        EXPECT_EQ(r(0, 1), 2.0) << what;
        EXPECT_TRUE(std::isnan(r(1, 0))) << what;
        EXPECT_TRUE(std::isnan(r(1, 1))) << what;
        EXPECT_EQ(r(2, 0), 0.0) << what;
        EXPECT_EQ(r(2, 1), 0.0) << what;
    };
    r.setMatMulMatSparse(A, B);
    check("scan");
    const MatMulMatTemplate t(A, davrel::MatrixShapeGeneral, B, davrel::MatrixShapeGeneral, 0.2);
    r.setMatMulMat(t, A, B);
    check("template");
    const SparseInfo a(A, true, true);
    const SparseInfo b(B, true, true);
    r.setMatMulMat(A, a, B, b);
    check("lists");
    // NaN is not a zero element, otherwise its products would be skipped and the NaN lost.
    EXPECT_FALSE(t.isZeroElement(A, davrel::MatrixShapeGeneral, 1, 1));
    EXPECT_TRUE(t.isZeroElement(A, davrel::MatrixShapeGeneral, 1, 0));
    // For a triangular shape the position decides, not the value: (0, 2) holds 2.0 but lies above
    // the diagonal, while (2, 0) holds 0.0 and still counts as non-zero in a lower triangle.
    EXPECT_TRUE(t.isZeroElement(A, davrel::MatrixShapeLowerTriangular, 0, 2));
    EXPECT_FALSE(t.isZeroElement(A, davrel::MatrixShapeLowerTriangular, 2, 0));
    EXPECT_TRUE(t.isZeroElement(A, davrel::MatrixShapeUpperTriangular, 2, 0));
}

TEST(ZeroSkipTemplate, LowerTriangularRowsListOnlyInnerIndexesUpToTheRow)
{
    Rng rng(23);
    Operand A(6, 6, kDense, 0.0, true, rng);
    Operand B(6, 4, kDense, 0.0, false, rng);
    const MatMulMatTemplate t(A.m, davrel::MatrixShapeLowerTriangular, B.m, davrel::MatrixShapeGeneral, 0.0);
    // The pattern is one flat run: for each result element, row by row, pairs of a flat index into
    // A and one into B, closed by a terminator.
    const DvSize* p = t.indexes();
    for (DvSize i = 0; i < 6; ++i)
        for (DvSize j = 0; j < 4; ++j) {
            DvSize l = 0;
            for (; *p != terminator; p += 2, ++l) {
                // The indexes follow each operand's stride, here 11 for A and 4 for B. Element (2,
                // 1) lists (22, 1), (23, 5) and (24, 9), that is l = 0 to 2.
                EXPECT_EQ(p[0], i * A.m.stride + l);
                EXPECT_EQ(p[1], l * B.m.stride + j);
            }
            EXPECT_EQ(l, i + 1) << i << "," << j;
            // Steps over the terminator to the list of the next element.
            ++p;
        }
}

TEST(ZeroSkipTemplate, FillOfDenseGeneralOperands)
{
    Rng rng(24);
    struct Shape {
        DvSize m, k, n;
    };
    for (const Shape& s : {Shape{3, 4, 5}, Shape{5, 2, 1}, Shape{1, 7, 3}}) {
        Operand A(s.m, s.k, kDense, 0.0, false, rng);
        Operand B(s.k, s.n, kDense, 0.0, false, rng);
        const MatMulMatTemplate t(A.m, davrel::MatrixShapeGeneral, B.m, davrel::MatrixShapeGeneral, 1.0);
        // The pattern holds 2k indexes and a terminator for each of the m * n elements, and fill
        // is that count over m * (2kn + 1). For 3 x 4 x 5 this is 135 / 123, a little above 1.
        const double c = static_cast<double>(s.m) * (2.0 * s.k * s.n + 1.0);
        EXPECT_EQ(t.fill(), static_cast<double>(s.m * s.n * (2 * s.k + 1)) / c);
        // The extra terminators per row push the ratio over 1; with n = 1 both counts agree, as in
        // 25 / 25 for the second shape.
        EXPECT_EQ(t.fill() > 1.0, s.n > 1);
        EXPECT_EQ(t.rows(), s.m);
        EXPECT_EQ(t.cols(), s.n);
        EXPECT_EQ(t.inner(), s.k);
    }
}

TEST(ZeroSkipLists, HelpersAndMissingLists)
{
    Matrix Z(2, 3);
    Z.setSub_zero(0, 0, 2, 3);
    const SparseInfo z(Z, true, true);
    // Prefilled with 7 so that a write beyond the terminator would show.
    std::vector<DvSize> out(4, 7);
    // Negative zero counts as zero too, so the list is empty.
    const double zeros[] = {0.0, -0.0, 0.0};
    z.getSparseIndexes(zeros, 1, 3, out.data());
    EXPECT_EQ(out[0], terminator);
    EXPECT_EQ(out[1], 7u);
    // Each row list has cols + 1 = 4 slots, enough for all indexes and a terminator; each column
    // list has rows + 1 = 3.
    for (DvSize i = 0; i < 2; ++i)
        EXPECT_EQ(z.rowIndexes()[i * 4], terminator);
    for (DvSize j = 0; j < 3; ++j)
        EXPECT_EQ(z.colIndexes()[j * 3], terminator);

    const double strided[] = {1.0, 9.0, 0.0, 9.0, kNaN, 9.0, 2.0};
    // Reads 4 elements at stride 2, namely 1, 0, NaN and 2, passing over the nines. The list holds
    // element numbers 0, 2 and 3, not offsets into the array, and NaN is listed.
    z.getSparseIndexes(strided, 2, 4, out.data());
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 2u);
    EXPECT_EQ(out[2], 3u);
    EXPECT_EQ(out[3], terminator);

    const double x[] = {1.0, 2.0, 3.0, 4.0};
    const double y[] = {10.0, 20.0, 30.0, 40.0};
    const DvSize l1[] = {0, 2, terminator};
    const DvSize l2[] = {1, 3, terminator};
    const DvSize l3[] = {0, 1, 2, terminator};
    const DvSize none[] = {terminator};
    EXPECT_EQ(z.sparseMulAcc(x, l1, 1, y, l2, 1), 0.0);
    // Only indexes present in both lists contribute: 0 and 2 are shared, giving 1 * 10 + 3 * 30.
    // The lists of the line before share none, so the sum is 0.
    EXPECT_EQ(z.sparseMulAcc(x, l1, 1, y, l3, 1), 10.0 + 90.0);
    EXPECT_EQ(z.sparseMulAcc(x, none, 1, y, l3, 1), 0.0);
    EXPECT_EQ(z.sparseMulAcc(x, l3, 1, y, none, 1), 0.0);

    // A product whose lists were not built reports it.
    const SparseInfo rowsOnly(Z, true, false);
    Matrix B(3, 2);
    B.setSub_zero(0, 0, 3, 2);
    const SparseInfo bRows(B, true, false);
    Matrix r(2, 2);
    const std::string text = sparse_test::thrownText([&] { r.setMatMulMat(Z, rowsOnly, B, bRows); });
    EXPECT_NE(text.find("no column lists"), std::string::npos) << text;
    EXPECT_NE(sparse_test::thrownText([&] { r.setMatMulTransMat(Z, z, Z, SparseInfo(Z, false, true)); })
                  .find("no row lists"),
              std::string::npos);
}

TEST(ZeroSkipLists, UpdateFollowsNewValues)
{
    Matrix M(2, 2);
    M.setSub_zero(0, 0, 2, 2);
    SparseInfo info(M, true, false);
    // Lists that were not asked for are null.
    EXPECT_EQ(info.colIndexes(), nullptr);
    M(1, 0) = 3.0;
    // The lists do not follow M by themselves, so they are rebuilt after the change, now with
    // columns as well.
    info.update(M, true, true);
    EXPECT_EQ(info.rowIndexes()[0], terminator);
    // With 3 slots per list, index 3 starts the second one: row 1 now lists column 0, and column 0
    // lists row 1.
    EXPECT_EQ(info.rowIndexes()[3], 0u);
    EXPECT_EQ(info.colIndexes()[0], 1u);
    EXPECT_EQ(info.colIndexes()[3], terminator);
}
