// Inverses, triangular parts and transposes: the closed forms and their
// errors, the LU inversion against LAPACK, triangular inverses against
// LAPACK's dtrtri.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "davrel_matrix.h"
#include "dvexception.h"
#include "lapack_binding.h"
#include "test_matrix_util.h"

namespace {

using davrel::Matrix;
using matrix_test::elements;
using matrix_test::Operand;
using matrix_test::sameValue;
using matrix_test::values;

// The 1 x 1 checked inverse of 0 leaves 1/0 behind, so infinity is an expected stored value here
// as well as a possible failure mark.
const double kInf = std::numeric_limits<double>::infinity();
// NaN never compares equal with ==, so results that may hold it go through sameValue instead of
// vector equality.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Elements are listed row by row: index r * n + c is (r, c). The vector dies when the function
// returns, so the helper relies on this constructor taking its own copy.
Matrix square(DvSize n, std::vector<double> v) { return Matrix(n, n, v.data()); }

using matrix_test::errorOf;

// Error texts are compared whole, signature included; renaming a method or changing its parameter
// list changes these expectations too.
const std::string kChecked = "void davrel::Matrix::setInverseSelfChecked() ";
const std::string kSelf = "void davrel::Matrix::setInverseSelf() ";
// The unchecked 3 x 3 case reports this signature and not the one of setInverseSelf, which pins
// down that the work is handed on to setInverseOf3x3.
const std::string k3x3 = "void davrel::Matrix::setInverseOf3x3(const DvMatrix&) ";

struct InverseCase {
    const char* name;
    DvSize n;
    std::vector<double> in;
    // Selects setInverseSelfChecked when true and setInverseSelf when false.
    bool checked;
    std::string error;          // "" when it succeeds
    // A case that succeeds must spell this out, since an empty vector stands for "unchanged from
    // in".
    std::vector<double> after;  // the matrix afterwards (in when empty and it throws)
};

TEST(MatrixInverse, ClosedFormsAndTheirErrors)
{
    // Swaps rows 0 and 1 and rows 2 and 3. It is its own inverse, yet a(0, 0) is 0, so an
    // elimination without row exchanges fails at the first pivot.
    const std::vector<double> perm4 = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0};
    // Invertible, but its second pivot is 0 without pivoting.
    const std::vector<double> pivot0 = {1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1};
    // The NaN sits at (1, 1) and enters the determinant. The checked form must refuse it, while
    // setInverseOf3x3 accepts the same nine values in the next test.
    const std::vector<double> nan3 = {1, 2, 3, 0, kNaN, 1, 5, 6, 0};
    // Row 1 is twice row 0: the determinant is 4 + 8 - 12 = 0.
    const std::vector<double> sing3 = {1, 2, 3, 2, 4, 6, 1, 0, 1};
    // For {1, 2, 3, 4} the determinant is -2, and {4, -2, -3, 1} / -2 gives {-2, 1, 1.5, -0.5}.
    // The scaled identities are written as x * (1 / det) so that they round as the closed form
    // does. A failing case expects its input back, apart from the checked 1 x 1 form, which has
    // stored the reciprocal by the time it throws.
    const std::vector<InverseCase> cases = {
        {"checked [4]", 1, {4}, true, "", {0.25}},
        {"checked [0] keeps its infinity", 1, {0}, true, kChecked + "matrix is singular", {kInf}},
        {"checked [NaN]", 1, {kNaN}, true, kChecked + "matrix is singular", {kNaN}},
        {"self [0]", 1, {0}, false, kSelf + "matrix is singular", {}},
        {"checked 2x2", 2, {1, 2, 3, 4}, true, "", {-2, 1, 1.5, -0.5}},
        {"self 2x2", 2, {1, 2, 3, 4}, false, "", {-2, 1, 1.5, -0.5}},
        {"checked 1e-9 I", 2, {1e-9, 0, 0, 1e-9}, true, kChecked + "determinant near 0.", {}},
        // a(0, 1) = -inv * 0 is -0.
        {"checked 1e9 I", 2, {1e9, 0, 0, 1e9}, true, "", {1e9 * (1 / 1e18), -0.0, -0.0, 1e9 * (1 / 1e18)}},
        {"self 1e-9 I", 2, {1e-9, 0, 0, 1e-9}, false, "", {1e-9 * (1 / 1e-18), -0.0, -0.0, 1e-9 * (1 / 1e-18)}},
        {"checked singular 2x2", 2, {1, 2, 2, 4}, true, kChecked + "matrix is singular", {}},
        {"self singular 2x2", 2, {1, 2, 2, 4}, false, kSelf + "matrix is singular", {}},
        {"checked singular 3x3", 3, sing3, true, kChecked + "determinant near 0.", {}},
        {"self singular 3x3", 3, sing3, false, k3x3 + "matrix is singular", {}},
        {"checked NaN 3x3", 3, nan3, true, kChecked + "matrix is singular", {}},
        {"self 4x4 permutation", 4, perm4, false, kSelf + "matrix is singular", {}},
        {"checked 4x4 a00 = 0", 4, perm4, true, kChecked + "matrix is singular", {}},
        {"checked 4x4 later zero pivot", 4, pivot0, true, kChecked + "matrix is singular", {}},
        {"checked 4x4 NaN", 4, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, kNaN, 0, 0, 0, 2}, true,
         kChecked + "matrix is singular", {}},
    };
    for (const InverseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix m = square(c.n, c.in);
        // errorOf yields "" when nothing is thrown, which is how the table marks success.
        const std::string err = errorOf([&] { c.checked ? m.setInverseSelfChecked() : m.setInverseSelf(); });
        EXPECT_EQ(err, c.error);
        const std::vector<double> want = c.after.empty() ? c.in : c.after;
        // The elements are read after a failure as well: the state left behind by a throw is part
        // of what is tested.
        const std::vector<double> got = elements(m);
        // Compared one by one with sameValue because the table holds NaN, infinity and -0.0.
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_TRUE(sameValue(got[i], want[i])) << i << ": " << got[i] << " vs " << want[i];
    }
}

TEST(MatrixInverse, Of3x3ReadsItsOperandFirstAndLetsNaNThrough)
{
    Matrix m = square(3, {2, 0, 1, 1, 3, 0, 0, 1, 4});
    // The original values are kept in copy, because m is overwritten by its own inverse below and
    // LAPACK still needs them.
    Matrix copy(m), other(3, 3);
    other.setInverseOf3x3(copy);
    m.setInverseOf3x3(m);  // this as the operand
    // Exact equality is right here: both calls do the same arithmetic on the same values. A
    // difference would mean that an element of m was overwritten before its last use.
    EXPECT_EQ(elements(m), elements(other));
    const Matrix ref = lapack::inverse(copy);
    EXPECT_TRUE(m.isEqual(ref, 1e-15));
    // The determinant becomes NaN, which does not equal 0, so the singularity test lets it pass
    // and no error is expected.
    Matrix n = square(3, {1, 2, 3, 0, kNaN, 1, 5, 6, 0});
    EXPECT_EQ(errorOf([&] { n.setInverseOf3x3(n); }), "");
}

TEST(MatrixInverse, InverseOfTakesTheShapeButRefusesNonSquare)
{
    // The 9 in out is a marker: the refused call must leave both the 1 x 1 shape and this value
    // alone.
    Matrix m(2, 3, std::vector<double>{1, 2, 3, 4, 5, 6}.data()), out(1, 1, std::vector<double>{9}.data());
    EXPECT_EQ(errorOf([&] { out.setInverseOf(m); }),
              "void davrel::Matrix::setInverseOf(const DvMatrix&) matrix is not square");
    EXPECT_EQ(out.rows, 1u);
    EXPECT_EQ(out(0, 0), 9.0);
    Matrix sq = square(2, {1, 2, 3, 4});
    out.setInverseOf(sq);
    // ASSERT ends the test on a wrong shape, so the elements are compared only once out has grown
    // from 1 x 1 to 2 x 2.
    ASSERT_EQ(out.rows, 2u);
    EXPECT_EQ(elements(out), (std::vector<double>{-2, 1, 1.5, -0.5}));
}

TEST(MatrixInverse, InverseDiagonalStopsAtTheFirstZero)
{
    // The 7s lie off the diagonal and must have no influence; the zero comes last so that two
    // reciprocals are written before the error.
    Matrix M = square(3, {2, 7, 7, 7, 4, 7, 7, 7, 0});
    Matrix out = square(3, {5, 5, 5, 5, 5, 5, 5, 5, 5});
    EXPECT_EQ(errorOf([&] { out.setInverseDiagonal(M); }),
              "void davrel::Matrix::setInverseDiagonal(const DvMatrix&) matrix is singular");
    // 1/2 and 1/4 are stored, then the zero at index 2 throws. Its place and the off-diagonal
    // elements keep their 5.
    EXPECT_EQ(elements(out), (std::vector<double>{0.5, 5, 5, 5, 0.25, 5, 5, 5, 5}));
}

// Diagonally dominant matrices (the LU does not pivot) of n = 4 .. 12, as
// views: the inverse agrees with LAPACK to a bound scaled by the condition,
// and the checked and unchecked forms give the same bits.
TEST(MatrixInverse, LuInversionAgreesWithLapack)
{
    // Starts at 4, the first order beyond the closed forms for 1 x 1 to 3 x 3.
    for (DvSize n = 4; n <= 12; ++n) {
        SCOPED_TRACE(n);
        std::vector<double> v = values(200 + n, n * n, false);
        for (double& x : v)
            x = std::fmod(x, 1.0);
        // After fmod the entries lie strictly between -1 and 1, so the other n - 1 entries of a
        // row sum to less than n - 1 in magnitude, below the n + 1 set here. That keeps the pivots
        // away from 0 without row exchanges; the alternating sign gives pivots of both signs.
        for (DvSize i = 0; i < n; ++i)
            v[i * n + i] = (i % 2 ? -1.0 : 1.0) * (static_cast<double>(n) + 1.0);
        Operand a(n, n, true, v), b(n, n, true, v);
        // The reference has to be computed before the next line replaces a by its inverse.
        const Matrix ref = lapack::inverse(a.m());
        a.m().setInverseSelf();
        b.m().setInverseSelfChecked();
        EXPECT_EQ(elements(a.m()), elements(b.m()));
        // |A| |A^-1| stays below about 3 for these matrices.
        EXPECT_TRUE(a.m().isEqual(ref, 1e-14 * static_cast<double>(n)));
        EXPECT_TRUE(a.paddingIntact() && b.paddingIntact());
    }
}

// The LU inversion written out as the plain loops of its definition: Crout's
// factorisation, L^-1 column by column, U^-1 row by row, U^-1 L^-1 column by
// column, every sum in ascending k into one accumulator from 0.
void plainLuInverse(std::vector<double>& a, DvSize n)
{
    // Returns a reference into a, so L, U, their inverses and the product take turns in the same
    // storage. Traced below for {2, 4, 6, 15}.
    auto A = [&a, n](DvSize r, DvSize c) -> double& { return a[r * n + c]; };
    // U has a unit diagonal that is not stored; its row 0 is the input row over the pivot. In the
    // example U(0, 1) = 4 / 2 = 2.
    for (DvSize j = 1; j < n; ++j)
        A(0, j) = A(0, j) / A(0, 0);
    // Step i finishes column i of L before row i of U, because the row is divided by the new A(i,
    // i). In the example L(1, 1) = 15 - 6 * 2 = 3.
    for (DvSize i = 1; i < n; ++i) {
        for (DvSize j = i; j < n; ++j) {
            double s = 0.0;
            for (DvSize k = 0; k < i; ++k)
                s = s + A(j, k) * A(k, i);
            A(j, i) = A(j, i) - s;
        }
        // The last step has no elements to the right of the diagonal, so U has nothing left to
        // fill in.
        if (i == n - 1)
            break;
        for (DvSize j = i + 1; j < n; ++j) {
            double s = 0.0;
            for (DvSize k = 0; k < i; ++k)
                s = s + A(i, k) * A(k, j);
            A(i, j) = (A(i, j) - s) / A(i, i);
        }
    }
    // Column i of L^-1 replaces column i of L from the diagonal down. A(k, i) with k < j is
    // already inverted, whereas A(j, k) and A(j, j) still belong to L. In the example the diagonal
    // becomes 1/2 and 1/3, and A(1, 0) = -(6 * 0.5) / 3 = -1.
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = i; j < n; ++j) {
            // The right-hand side is the identity: 1 on the diagonal, and below it 0 less the
            // terms already known.
            double x = 1.0;
            if (j != i) {
                double s = 0.0;
                for (DvSize k = i; k < j; ++k)
                    s = s + A(j, k) * A(k, i);
                x = -s;
            }
            A(j, i) = x / A(j, j);
        }
    // Row i of U^-1 is filled left to right: A(i, k) with k < j is already inverted, the rows
    // below still hold U. In the example A(0, 1) = -(1 * 2) = -2.
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = i + 1; j < n; ++j) {
            double s = 0.0;
            // The 1.0 stands for U's unit diagonal; the slot A(i, i) itself holds an element of
            // L^-1.
            for (DvSize k = i; k < j; ++k)
                s = s + (k == i ? 1.0 : A(i, k)) * A(k, j);
            A(i, j) = -s;
        }
    // Element (j, i) of U^-1 L^-1 needs row j from column i on and column i from row j down,
    // neither of which has been overwritten yet in this order. In the example A(0, 0) = 0.5 + (-2)
    // * (-1) = 2.5, which is 15 / 6.
    for (DvSize i = 0; i < n; ++i)
        for (DvSize j = 0; j < n; ++j) {
            double s = 0.0;
            // Starts at the larger index because U^-1(j, k) is 0 for k < j and L^-1(k, i) is 0 for
            // k < i.
            for (DvSize k = i > j ? i : j; k < n; ++k)
                s = s + (k == j ? 1.0 : A(j, k)) * A(k, i);
            A(j, i) = s;
        }
}

// Every order, small and large, in views: the inverse is that of the plain
// loops to the bit, also where the values have mixed magnitudes.
TEST(MatrixInverse, LuInversionKeepsTheOrderOfEverySum)
{
    for (DvSize n : {4, 5, 15, 16, 17, 31, 64, 100, 130}) {
        SCOPED_TRACE(n);
        std::vector<double> v = values(900 + n, n * n, false);
        // Neither the plain loops nor the tested inversion swap rows, so these large diagonal
        // entries serve as the pivots.
        for (DvSize i = 0; i < n; ++i)
            v[i * n + i] = 1e9 * (i % 2 ? -1.0 : 1.0);
        std::vector<double> want(v);
        plainLuInverse(want, n);
        Operand a(n, n, true, v), b(n, n, true, v);
        a.m().setInverseSelf();
        b.m().setInverseSelfChecked();
        const std::vector<double> got = elements(a.m()), gotChecked = elements(b.m());
        // Guards the loop below, which indexes got by the size of want.
        ASSERT_EQ(got.size(), want.size());
        for (DvSize k = 0; k < want.size(); ++k) {
            // ASSERT stops at the first difference; order 130 has 16900 elements that could
            // otherwise each report.
            ASSERT_TRUE(sameValue(got[k], want[k])) << k << ": " << got[k] << " " << want[k];
            ASSERT_TRUE(sameValue(gotChecked[k], want[k])) << k;
        }
        EXPECT_TRUE(a.paddingIntact() && b.paddingIntact());
    }
}

TEST(MatrixInverse, TriangularInversesAgreeWithLapack)
{
    const DvSize n = 7;
    std::vector<double> v = values(300, n * n, false);
    for (DvSize i = 0; i < n; ++i)
        v[i * n + i] = 2.0 + static_cast<double>(i);
    Matrix M(n, n, v.data()), L(n, n), U(n, n);
    L.setTriL(M);
    U.setTriU(M, 0);
    // The 3s must vanish: the results are compared as full matrices, so the opposite triangle has
    // to be written with zeros.
    Operand X(n, n, true, std::vector<double>(n * n, 3.0)), Y(n, n, true, std::vector<double>(n * n, 3.0));
    X.m().setInverseOfTriL(L);
    Y.m().setInverseOfTriU(U);
    // The self form destroys its operand, so it works on a copy and U stays available for the
    // reference.
    Matrix Z(U);
    Z.setInverseOfTriUSelf();
    const Matrix refL = lapack::triangularInverse(L, "L"), refU = lapack::triangularInverse(U, "U");
    // Entries reach 1e8 / 4: compare relative to the largest.
    EXPECT_TRUE(X.m().isEqual(refL, 1e-15 * refL.maxAbsVal()));
    EXPECT_TRUE(Y.m().isEqual(refU, 1e-15 * refU.maxAbsVal()));
    EXPECT_TRUE(Z.isEqual(refU, 1e-15 * refU.maxAbsVal()));
    EXPECT_TRUE(X.paddingIntact() && Y.paddingIntact());

    // 1/2 and 1/8 on the diagonal, and -4 / (2 * 8) = -0.25 above it.
    Matrix small = square(2, {2, 4, 0, 8});
    small.setInverseOfTriUSelf();
    EXPECT_EQ(elements(small), (std::vector<double>{0.5, -0.25, 0, 0.125}));
}

TEST(MatrixInverse, TrianglesWithOffsets)
{
    const std::vector<double> v = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Matrix M(3, 4, v.data()), T(3, 4);
    struct Case {
        bool upper;
        // The upper part keeps elements with column - row >= k, the lower part those with column -
        // row <= k. Upper with k = -1 thus drops just the 9 at (2, 0).
        int k;
        std::vector<double> want;
    };
    const Case cases[] = {
        {true, 1, {0, 2, 3, 4, 0, 0, 7, 8, 0, 0, 0, 12}},
        {true, -1, {1, 2, 3, 4, 5, 6, 7, 8, 0, 10, 11, 12}},
        {true, 0, {1, 2, 3, 4, 0, 6, 7, 8, 0, 0, 11, 12}},
        {false, -1, {0, 0, 0, 0, 5, 0, 0, 0, 9, 10, 0, 0}},
        {false, 0, {1, 0, 0, 0, 5, 6, 0, 0, 9, 10, 11, 0}},
        {false, 1, {1, 2, 0, 0, 5, 6, 7, 0, 9, 10, 11, 12}},
    };
    // T is not cleared between cases, so a setter that skipped the elements outside its triangle
    // would show leftovers of the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.upper << " " << c.k);
        c.upper ? T.setTriU(M, c.k) : T.setTriL(M, c.k);
        EXPECT_EQ(elements(T), c.want);
        // From a base of 100, elements outside the triangle must still read 100, because adding is
        // not allowed to clear them.
        Matrix S(3, 4, std::vector<double>(12, 100.0).data());
        if (!c.upper) {
            S.setSelfAddTriL(M, c.k);
            for (size_t i = 0; i < 12; ++i)
                EXPECT_EQ(S.data[i], 100.0 + c.want[i]);
        }
    }
    // Without an offset the result must be that of k = 0, which is cases[4].
    T.setTriL(M);
    EXPECT_EQ(elements(T), cases[4].want);
    // D of two diagonal elements: columns from 2 on become 0.
    Matrix D(2, 3, std::vector<double>{10, 0, 0, 0, 100, 0}.data());
    T.setTriLMulDiag(M, D);
    EXPECT_EQ(elements(T), (std::vector<double>{10, 0, 0, 0, 50, 600, 0, 0, 90, 1000, 0, 0}));
    Matrix S(3, 4, std::vector<double>(12, 1.0).data());
    // Here column 2 and beyond keep their 1, unlike the setter above, which zeroes them: nothing
    // is added where D has no diagonal element.
    S.setSelfAddTriLMulDiag(M, D);
    EXPECT_EQ(elements(S), (std::vector<double>{11, 1, 1, 1, 51, 601, 1, 1, 91, 1001, 1, 1}));
    // The elements 4, 7 and 8 below the diagonal must not reach the transpose.
    Matrix U(3, 3, std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}.data()), UT(3, 3);
    UT.setTransposeOfTriU(U);
    EXPECT_EQ(elements(UT), (std::vector<double>{1, 0, 0, 2, 5, 0, 3, 6, 9}));
}

TEST(MatrixInverse, Transposes)
{
    Operand M(5, 3, true, values(400, 15));
    // Runs with a destination that is a view and with one that is not, as the two differ in
    // stride.
    for (bool view : {false, true}) {
        Operand T(3, 5, view, std::vector<double>(15, 0.0));
        T.m().setTransposeOf(M.m());
        for (DvSize i = 0; i < 3; ++i)
            for (DvSize j = 0; j < 5; ++j)
                EXPECT_TRUE(sameValue(T.m()(i, j), M.m()(j, i)));
        EXPECT_TRUE(T.paddingIntact());
    }
    // The block-copy cases: a row from a stride-1 column and back.
    Matrix col(4, 1, std::vector<double>{1, 2, 3, 4}.data()), row(1, 4), back(4, 1);
    row.setTransposeOf(col);
    back.setTransposeOf(row);
    EXPECT_EQ(elements(row), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(elements(back), (std::vector<double>{1, 2, 3, 4}));

    Matrix owned(2, 3, std::vector<double>{1, 2, 3, 4, 5, 6}.data());
    // A 2 x 3 matrix that owns its storage may change shape; the stride has to follow the new
    // column count, from 3 to 2.
    owned.setTransposeSelf();
    EXPECT_EQ(owned.rows, 3u);
    EXPECT_EQ(owned.cols, 2u);
    EXPECT_EQ(owned.stride, 2u);
    EXPECT_EQ(elements(owned), (std::vector<double>{1, 4, 2, 5, 3, 6}));

    double buf[6] = {1, 2, 3, 4, 5, 6};
    // The final 0 makes this a wrapper that does not own buf. A single row can still be
    // transposed, by relabelling it as 4 x 1 with stride 1 over the same pointer.
    Matrix wrappedRow(1, 4, 4, buf, 0);
    wrappedRow.setTransposeSelf();
    EXPECT_EQ(wrappedRow.rows, 4u);
    EXPECT_EQ(wrappedRow.stride, 1u);
    EXPECT_EQ(wrappedRow.data, buf);
    // With two rows and three columns the elements would have to move and the shape change, which
    // a wrapper refuses. Shape and buffer must be as before after the throw.
    Matrix wrapped(2, 3, 3, buf, 0);
    EXPECT_EQ(errorOf([&] { wrapped.setTransposeSelf(); }),
              "void davrel::Matrix::setTransposeSelf() Resizing of this object is not allowed");
    EXPECT_EQ(wrapped.rows, 2u);
    EXPECT_EQ(buf[1], 2.0);
    // A square matrix keeps its shape, so the transpose amounts to swaps across the diagonal.
    Matrix sq = square(3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    sq.setTransposeSelf();
    EXPECT_EQ(elements(sq), (std::vector<double>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    Matrix empty;
    // Without elements there is nothing to move, but the dimensions must still be exchanged, 3 x 0
    // to 0 x 3.
    empty.changeSize(3, 0);
    empty.setTransposeSelf();
    EXPECT_EQ(empty.rows, 0u);
    EXPECT_EQ(empty.cols, 3u);
}

} // namespace
