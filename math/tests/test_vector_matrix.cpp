// Vector products and reductions with matrices, against naive references in
// the defined order, on dense matrices and on strided views whose padding
// holds NaN (any read of padding shows in the result).
#include "test_vector_util.h"

#include <functional>
#include <random>

#include "avx_switch.h"

using davrel::Vector;
using vt::kNaN;
using vt::MatrixView;
using vt::sameDouble;
using vt::sameElements;
using vt::vec;

namespace {

// Values lie in [-4, 4). The engine is passed by reference and advances with the draws, so a
// case's data depends on the draws before it: adding a shape or a product shifts the data of the
// cases that follow.
std::vector<double> randomValues(std::mt19937_64& rng, size_t n)
{
    std::uniform_real_distribution<double> d(-4.0, 4.0);
    std::vector<double> v(n);
    for (double& x : v)
        x = d(rng);
    return v;
}

// Rows are stride elements apart, not cols: with 2 columns and a stride of 5, element (1, 0) is at
// index 5. Using cols here would read the NaN padding of a strided view.
double at(const DvMatrix& M, DvSize i, DvSize j) { return M.data[i * M.stride + j]; }

// Adds strictly left to right, because floating-point addition is not associative and the results
// are compared without a tolerance. The sum starts from the first product rather than from 0.0,
// which shows when the products are -0: 0.0 + -0.0 is +0, while the first term alone stays -0.
double dotFromFirst(const DvMatrix& M, DvSize i, const std::vector<double>& v)
{
    // Without columns v is empty too, so v[0] below would be out of range.
    if (M.cols == 0)
        return 0.0;
    double acc = v[0] * at(M, i, 0);
    for (DvSize k = 1; k < M.cols; ++k)
        acc = acc + v[k] * at(M, i, k);
    return acc;
}

// One member applied to (M, v, w, s) with the result size it writes, and its
// naive reference.
struct Product
{
    const char* name;
    // Sizes w, the initial output and the guarded output. The reference has to return exactly this
    // many elements, which the table test asserts before it compares.
    std::function<DvSize(const DvMatrix&)> outSize;
    // Length of the random v. Entries that ignore v still need a value here, because the test
    // draws v for each of them.
    std::function<DvSize(const DvMatrix&)> vSize;
    std::function<void(Vector&, const DvMatrix&, const DvVector&, const DvVector&, double)> run;
    // Receives the initial output as well, since setSelfAddScaMulMatMulVec adds to what the vector
    // already holds. The other references ignore that argument.
    std::function<std::vector<double>(const DvMatrix&, const std::vector<double>&,
                                      const std::vector<double>&, const std::vector<double>&, double)>
        ref; // (M, v, w, initial out, s)
};

DvSize rowsOf(const DvMatrix& M) { return M.rows; }
DvSize colsOf(const DvMatrix& M) { return M.cols; }

// The table is built on the first call and shared by reference afterwards. A new row is picked up
// by ProductTableDenseAndViews without further changes, and its reference must follow the same
// order of operations as the member, not just the same algebra.
const std::vector<Product>& products()
{
    using V = const DvVector&;
    using M_ = const DvMatrix&;
    using D = const std::vector<double>&;
    static const std::vector<Product> p = {
        {"setMatMulVec", rowsOf, colsOf, [](Vector& o, M_ m, V v, V, double) { o.setMatMulVec(m, v); },
         [](M_ m, D v, D, D, double) {
             std::vector<double> r(m.rows);
             for (DvSize i = 0; i < m.rows; ++i)
                 r[i] = dotFromFirst(m, i, v);
             return r;
         }},
        {"setTransMatMulVec", colsOf, rowsOf, [](Vector& o, M_ m, V v, V, double) { o.setTransMatMulVec(m, v); },
         [](M_ m, D v, D, D, double) {
             std::vector<double> r(m.cols);
             for (DvSize i = 0; i < m.cols; ++i) {
                 // Unlike setVecMulMat, this sum starts from 0.0. Both compute v^T M, but a column
                 // whose products are all -0 gives +0 here and -0 there, so the two references
                 // cannot be merged. A matrix without rows gives 0 with no special case.
                 double s = 0.0;
                 for (DvSize j = 0; j < m.rows; ++j)
                     s = s + at(m, j, i) * v[j];
                 r[i] = s;
             }
             return r;
         }},
        {"setVecMulMat", colsOf, rowsOf, [](Vector& o, M_ m, V v, V, double) { o.setVecMulMat(v, m); },
         [](M_ m, D v, D, D, double) {
             std::vector<double> r(m.cols);
             for (DvSize i = 0; i < m.cols; ++i) {
                 // v has one element per row, so with no rows there is no first term to start from
                 // and the result is defined as 0.
                 if (m.rows == 0) {
                     r[i] = 0.0;
                     continue;
                 }
                 double s = v[0] * at(m, 0, i);
                 for (DvSize j = 1; j < m.rows; ++j)
                     s = s + at(m, j, i) * v[j];
                 r[i] = s;
             }
             return r;
         }},
        {"setTriLMulVec", rowsOf, colsOf, [](Vector& o, M_ m, V v, V, double) { o.setTriLMulVec(m, v); },
         [](M_ m, D v, D, D, double) {
             std::vector<double> r(m.rows);
             for (DvSize i = 0; i < m.rows; ++i) {
                 double s = 0.0;
                 // Reads the lower triangle with the diagonal and stops at the last column when
                 // there are more rows than columns. Row 1 of a 2 x 4 matrix uses 2 elements; row
                 // 3 of a 4 x 2 matrix also uses 2, not 4.
                 for (DvSize j = 0; j < std::min<DvSize>(m.cols, i + 1); ++j)
                     s = s + at(m, i, j) * v[j];
                 r[i] = s;
             }
             return r;
         }},
        {"setMatMulVecMulSca", rowsOf, colsOf,
         [](Vector& o, M_ m, V v, V, double s) { o.setMatMulVecMulSca(m, v, s); },
         [](M_ m, D v, D, D, double s) {
             // The finished sum is scaled, not its terms. With no columns and the test's s of
             // -1.25 this gives -1.25 * 0.0, which is -0.0.
             std::vector<double> r(m.rows);
             for (DvSize i = 0; i < m.rows; ++i)
                 r[i] = s * dotFromFirst(m, i, v);
             return r;
         }},
        {"setScaMulMatMulVecAddVec", rowsOf, colsOf,
         [](Vector& o, M_ m, V v, V w, double s) { o.setScaMulMatMulVecAddVec(s, m, v, w); },
         [](M_ m, D v, D w, D, double s) {
             std::vector<double> r(m.rows);
             for (DvSize i = 0; i < m.rows; ++i) {
                 // The scaled sum is kept in its own variable to spell out two roundings, one for
                 // the product and one for the addition. A fused multiply-add rounds once and can
                 // differ in the last bit.
                 const double p = s * dotFromFirst(m, i, v);
                 r[i] = p + w[i];
             }
             return r;
         }},
        {"setMatMulVecAddVecMulSca", rowsOf, colsOf,
         [](Vector& o, M_ m, V v, V w, double s) { o.setMatMulVecAddVecMulSca(m, v, w, s); },
         [](M_ m, D v, D w, D, double s) {
             // Here w is added before the scaling, so s multiplies w too. In
             // setScaMulMatMulVecAddVec above, w stays unscaled.
             std::vector<double> r(m.rows);
             for (DvSize i = 0; i < m.rows; ++i)
                 r[i] = (w[i] + dotFromFirst(m, i, v)) * s;
             return r;
         }},
        {"setSelfAddScaMulMatMulVec", rowsOf, colsOf,
         [](Vector& o, M_ m, V v, V, double s) { o.setSelfAddScaMulMatMulVec(s, m, v); },
         [](M_ m, D v, D, D out, double s) {
             // Starts from the old output and adds the scaled products one at a time. Summing the
             // row first and scaling it once would be equal in algebra but would round
             // differently. With no columns the output stays as it was.
             std::vector<double> r = out;
             for (DvSize i = 0; i < m.rows; ++i)
                 for (DvSize j = 0; j < m.cols; ++j) {
                     const double p = at(m, i, j) * v[j];
                     r[i] = r[i] + p * s;
                 }
             return r;
         }},
        {"setDiag", [](M_ m) { return std::min(m.rows, m.cols); }, colsOf,
         [](Vector& o, M_ m, V, V, double) { o.setDiag(m); },
         [](M_ m, D, D, D, double) {
             std::vector<double> r(std::min(m.rows, m.cols));
             for (DvSize i = 0; i < r.size(); ++i)
                 r[i] = at(m, i, i);
             return r;
         }},
        {"setFlatRow", [](M_ m) { return m.rows * m.cols; }, colsOf,
         [](Vector& o, M_ m, V, V, double) { o.setFlatRow(m); },
         [](M_ m, D, D, D, double) {
             // Row after row without the padding, so the result has rows * cols elements whatever
             // the stride.
             std::vector<double> r;
             for (DvSize i = 0; i < m.rows; ++i)
                 for (DvSize j = 0; j < m.cols; ++j)
                     r.push_back(at(m, i, j));
             return r;
         }},
        {"setFlatCol", [](M_ m) { return m.rows * m.cols; }, colsOf,
         [](Vector& o, M_ m, V, V, double) { o.setFlatCol(m); },
         [](M_ m, D, D, D, double) {
             // The column index is the outer loop, so {1, 2, 3, 4} as a 2 x 2 matrix comes out as
             // 1, 3, 2, 4.
             std::vector<double> r;
             for (DvSize j = 0; j < m.cols; ++j)
                 for (DvSize i = 0; i < m.rows; ++i)
                     r.push_back(at(m, i, j));
             return r;
         }},
        {"setNormOfRows", rowsOf, colsOf, [](Vector& o, M_ m, V, V, double) { o.setNormOfRows(m); },
         [](M_ m, D, D, D, double) {
             // The types library's dot product of a copy of each row.
             std::vector<double> r(m.rows);
             for (DvSize i = 0; i < m.rows; ++i) {
                 // The source pointer moves by stride, so the copy starts at the row's first
                 // element and takes cols elements, leaving the padding out. Going through the
                 // library's dot product makes this reference follow that function's order of
                 // summation rather than a plain loop.
                 Vector row(m.cols, m.data + i * m.stride);
                 r[i] = std::sqrt(DvVector_dotProduct(&row, &row));
             }
             return r;
         }},
        {"setSum rows", rowsOf, colsOf, [](Vector& o, M_ m, V, V, double) { o.setSum(m, 7); },
         [](M_ m, D, D, D, double) {
             // The second argument 7 has to select row sums, as 1 does in KnownExamples, while 0
             // selects column sums. The pair of values guards against a member that accepts just 1
             // as true.
             std::vector<double> r(m.rows);
             for (DvSize i = 0; i < m.rows; ++i) {
                 double s = 0.0;
                 for (DvSize j = 0; j < m.cols; ++j)
                     s = s + at(m, i, j);
                 r[i] = s;
             }
             return r;
         }},
        {"setSum cols", colsOf, colsOf, [](Vector& o, M_ m, V, V, double) { o.setSum(m, 0); },
         [](M_ m, D, D, D, double) {
             std::vector<double> r(m.cols);
             for (DvSize j = 0; j < m.cols; ++j) {
                 double s = 0.0;
                 for (DvSize i = 0; i < m.rows; ++i)
                     s = s + at(m, i, j);
                 r[j] = s;
             }
             return r;
         }},
        {"setSumSquaresMat cols", colsOf, colsOf,
         [](Vector& o, M_ m, V, V, double) { o.setSumSquaresMat(m, 1, 0, 0); },
         [](M_ m, D, D, D, double) {
             // The selector runs the other way from setSum: 1 gives one sum per column, while 0
             // and 2 give one per row. For {1, 2, 3, 4} as 2 x 2, selector 1 gives 1 + 9 = 10 and
             // 4 + 16 = 20.
             std::vector<double> r(m.cols);
             for (DvSize j = 0; j < m.cols; ++j) {
                 double s = 0.0;
                 for (DvSize i = 0; i < m.rows; ++i)
                     s = s + at(m, i, j) * at(m, i, j);
                 r[j] = s;
             }
             return r;
         }},
        {"setSumSquaresMat rows", rowsOf, colsOf,
         [](Vector& o, M_ m, V, V, double) { o.setSumSquaresMat(m, 2, 0, 0); },
         [](M_ m, D, D, D, double) {
             std::vector<double> r(m.rows);
             for (DvSize i = 0; i < m.rows; ++i) {
                 double s = 0.0;
                 for (DvSize j = 0; j < m.cols; ++j)
                     s = s + at(m, i, j) * at(m, i, j);
                 r[i] = s;
             }
             return r;
         }},
    };
    return p;
}

} // namespace

// Neither test body reads the bool parameter, so whatever true and false change is done by the
// base class.
class VectorMatrixKernels : public math_test::AvxSwitch
{
};

// Both settings are held to the same references without a tolerance, so a kernel may not trade the
// defined order of operations for speed.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutAvx, VectorMatrixKernels, ::testing::Values(true, false));

// Runs each table entry over the shapes, dense and padded, and compares it with its naive
// reference twice: once with operands held in ordinary vectors and once with operands in guarded
// views.
TEST_P(VectorMatrixKernels, ProductTableDenseAndViews)
{
    std::mt19937_64 rng(4242);
    std::vector<std::pair<DvSize, DvSize>> shapes;
    // Sizes 0 to 6 in both directions cover empty matrices and short rows or columns.
    for (DvSize r = 0; r <= 6; ++r)
        for (DvSize c = 0; c <= 6; ++c)
            shapes.push_back({r, c});
    // These sizes are one more than 8, 16 and 32, so work done in blocks of 2, 4 or 8 leaves a
    // remainder of one.
    shapes.push_back({17, 9});
    shapes.push_back({9, 17});
    shapes.push_back({33, 33});
    for (const Product& p : products()) {
        SCOPED_TRACE(p.name);
        for (auto [rows, cols] : shapes) {
            for (DvSize pad : {0, 3}) {
                const auto values = randomValues(rng, rows * cols);
                MatrixView mv(rows, cols, cols + pad, values);
                const DvMatrix& M = mv.m;
                const DvSize n = p.outSize(M);
                const auto v = randomValues(rng, p.vSize(M));
                const auto w = randomValues(rng, n);
                // The output starts from random values, so an element that is not written, or is
                // added to by mistake, differs from the reference.
                const auto init = randomValues(rng, n);
                const double s = -1.25;
                const auto expected = p.ref(M, v, w, init, s);
                ASSERT_EQ(expected.size(), n);

                Vector vv(v.size(), v.data()), vw(w.size(), w.data());
                vt::Guarded out(init);
                p.run(out.view, M, vv, vw, s);
                EXPECT_TRUE(sameElements(out.view, expected)) << rows << "x" << cols << " pad " << pad;
                EXPECT_TRUE(out.guardsIntact());

                // The same through guarded operand views.
                vt::Guarded gv(v), gw(w), out2(init);
                p.run(out2.view, M, gv.view, gw.view, s);
                EXPECT_TRUE(sameElements(out2.view, expected)) << rows << "x" << cols << " pad " << pad;
            }
        }
    }
}

TEST_P(VectorMatrixKernels, FirstTermSignedZeroOnEveryRowBlock)
{
    // Every product -0: a sum from its first term stays -0 in every row,
    // whichever block of rows it falls in.
    for (DvSize rows = 1; rows <= 37; ++rows)
        for (DvSize cols = 1; cols <= 5; ++cols) {
            // -0 times 1 is -0, and -0 + -0 is -0, so a +0 in the output can come from just one
            // extra +0 in the sum. Row counts up to 37 put each row at many different places
            // within a block.
            MatrixView m(rows, cols, cols + 1, std::vector<double>(rows * cols, -0.0));
            // The temporary std::vector dies at the end of this statement, so v relies on the
            // constructor copying the elements.
            const Vector v(cols, std::vector<double>(cols, 1.0).data());
            Vector out(rows);
            out.setMatMulVec(m.m, v);
            for (DvSize i = 0; i < rows; ++i)
                ASSERT_TRUE(std::signbit(out.data[i]) && out.data[i] == 0) << rows << "x" << cols << " row " << i;
            // Multiplying by +1 keeps the sign of zero, so the scaled form has to preserve -0 as
            // well.
            out.setMatMulVecMulSca(m.m, v, 1.0);
            for (DvSize i = 0; i < rows; ++i)
                ASSERT_TRUE(std::signbit(out.data[i])) << rows << "x" << cols << " row " << i;
        }
}

TEST(VectorMatrix, DiagonalsOfProducts)
{
    std::mt19937_64 rng(77);
    for (DvSize r : {0, 1, 3, 5})
        for (DvSize k : {0, 1, 2, 4, 7})
            for (DvSize pad : {0, 2}) {
                // The diagonal of A * B needs just row i of A and column i of B for element i.
                // With A of r x k, B has to be k x r, while the transposed form takes a second
                // matrix of the same shape as A.
                MatrixView a(r, k, k + pad, randomValues(rng, r * k));
                MatrixView b(k, r, r + pad, randomValues(rng, k * r)); // for A * B
                MatrixView bt(r, k, k + pad, randomValues(rng, r * k)); // for A * B^T
                std::vector<double> e1(r), e2(r);
                for (DvSize i = 0; i < r; ++i) {
                    // Both sums start from 0.0, so with k = 0 the expected diagonal is 0.
                    double s1 = 0.0, s2 = 0.0;
                    for (DvSize j = 0; j < k; ++j) {
                        s1 = s1 + a.at(i, j) * b.at(j, i);
                        s2 = s2 + a.at(i, j) * bt.at(i, j);
                    }
                    e1[i] = s1;
                    e2[i] = s2;
                }
                // Filled with 9 so that for k = 0 the members must really write zeros and cannot
                // pass by leaving the output alone.
                vt::Guarded o1(std::vector<double>(r, 9.0)), o2(std::vector<double>(r, 9.0));
                o1.view.setDiagMatMulMat(a.m, b.m);
                o2.view.setDiagMatMulTransMat(a.m, bt.m);
                EXPECT_TRUE(sameElements(o1.view, e1)) << r << " " << k;
                EXPECT_TRUE(sameElements(o2.view, e2)) << r << " " << k;
                EXPECT_TRUE(o1.guardsIntact() && o2.guardsIntact());
            }
}

TEST(VectorMatrix, RowsColumnsAndRanges)
{
    MatrixView mv(3, 4, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    Vector col(3), row(4), part(2);
    col.setMatCol(mv.m, 2);
    EXPECT_TRUE(sameElements(col, {3, 7, 11}));
    row.setMatRow(mv.m, 1);
    EXPECT_TRUE(sameElements(row, {5, 6, 7, 8}));
    // The destination has 2 elements and the row has 4: the vector's own size decides how many are
    // copied, from the start of the row.
    part.setMatRow(mv.m, 2);
    EXPECT_TRUE(sameElements(part, {9, 10}));
    // setSumSquaresMat over a range of columns or rows.
    Vector sq(2);
    // The last two arguments are the first and last column, both included. Columns 1 and 2 give 4
    // + 36 + 100 = 140 and 9 + 49 + 121 = 179.
    sq.setSumSquaresMat(mv.m, 1, 1, 2);
    EXPECT_TRUE(sameElements(sq, {4 + 36 + 100.0, 9 + 49 + 121.0}));
    // With selector 0 the same range means rows 1 and 2, each summed over its 4 columns: 174 and
    // 446.
    sq.setSumSquaresMat(mv.m, 0, 1, 2);
    EXPECT_TRUE(sameElements(sq, {25 + 36 + 49 + 64.0, 81 + 100 + 121 + 144.0}));
}

TEST(VectorMatrix, KnownExamples)
{
    MatrixView m23(2, 3, 3, {1, 2, 3, 4, 5, 6});
    Vector out2(2), out3(3);
    out2.setMatMulVec(m23.m, vec({1, 0, -1}));
    EXPECT_TRUE(sameElements(out2, {-2, -2}));
    out3.setTransMatMulVec(m23.m, vec({1, 1}));
    EXPECT_TRUE(sameElements(out3, {5, 7, 9}));

    MatrixView m22(2, 2, 2, {1, 2, 3, 4});
    // The 2 above the diagonal must be ignored: row 0 gives 1, row 1 gives 3 + 4 = 7. A full
    // product would give 3 in row 0.
    out2.setTriLMulVec(m22.m, vec({1, 1}));
    EXPECT_TRUE(sameElements(out2, {1, 7}));
    out2.setSum(m22.m, 1);
    EXPECT_TRUE(sameElements(out2, {3, 7}));
    out2.setSum(m22.m, 0);
    EXPECT_TRUE(sameElements(out2, {4, 6}));
    out2.setSumSquaresMat(m22.m, 1, 0, 0);
    EXPECT_TRUE(sameElements(out2, {10, 20}));
    out2.setSumSquaresMat(m22.m, 0, 0, 0);
    EXPECT_TRUE(sameElements(out2, {5, 25}));
    Vector flat(4);
    flat.setFlatCol(m22.m);
    EXPECT_TRUE(sameElements(flat, {1, 3, 2, 4}));
    flat.setFlatRow(m22.m);
    EXPECT_TRUE(sameElements(flat, {1, 2, 3, 4}));

    MatrixView id(2, 2, 2, {1, 0, 0, 1});
    Vector acc = vec({1, 1});
    // Adds to the existing {1, 1}: 1 + 2 * 3 = 7 and 1 + 2 * 4 = 9.
    acc.setSelfAddScaMulMatMulVec(2, id.m, vec({3, 4}));
    EXPECT_TRUE(sameElements(acc, {7, 9}));

    MatrixView u(2, 2, 2, {2, 1, 0, 4});
    // Solved from the bottom: x1 = 8 / 4 = 2, then x0 = (4 - 1 * 2) / 2 = 1.
    out2.setLeftDivideTriU(u.m, vec({4, 8}));
    EXPECT_TRUE(sameElements(out2, {1, 2}));
    MatrixView l(2, 2, 2, {2, 0, 1, 4});
    // Solved from the top: x0 = 2 / 2 = 1, then x1 = (9 - 1 * 1) / 4 = 2.
    out2.setLeftDivideTriL(l.m, vec({2, 9}));
    EXPECT_TRUE(sameElements(out2, {1, 2}));
    // The 99s off the diagonal would spoil the result if they were read; the answer is 4 / 2 and 8
    // / 4.
    MatrixView d(2, 2, 3, {2, 99, 99, 4});
    out2.setLeftDivideDiag(d.m, vec({4, 8}));
    EXPECT_TRUE(sameElements(out2, {2, 2}));

    // A strided view: only its own columns are read.
    MatrixView view(2, 2, 5, {1, 2, 3, 4});
    out2.setMatMulVec(view.m, vec({1, 1}));
    EXPECT_TRUE(sameElements(out2, {3, 7}));
}

TEST(VectorMatrix, FirstTermAgainstZeroStart)
{
    // All products -0: a sum from its first term stays -0, one from 0 is +0.
    MatrixView m(1, 2, 2, {-0.0, -0.0});
    Vector one(1), two(2);
    // setMatMulVec and setVecMulMat start from their first term, setTriLMulVec and
    // setTransMatMulVec from 0.0. The same -0 input separates the two groups by the sign bit,
    // which == cannot see.
    one.setMatMulVec(m.m, vec({1, 1}));
    EXPECT_TRUE(std::signbit(one.data[0]));
    one.setTriLMulVec(m.m, vec({1, 1}));
    EXPECT_FALSE(std::signbit(one.data[0]));
    two.setVecMulMat(vec({1}), m.m);
    EXPECT_TRUE(std::signbit(two.data[0]) && std::signbit(two.data[1]));
    two.setTransMatMulVec(m.m, vec({1}));
    EXPECT_FALSE(std::signbit(two.data[0]) || std::signbit(two.data[1]));
}

TEST(VectorMatrix, MatricesWithoutColumnsOrRows)
{
    // Products from their first term on a matrix without columns (rows for
    // setVecMulMat) write 0 and read nothing.
    std::vector<double> guard(8, kNaN);
    DvMatrix noCols;
    // The header points at real NaN storage, so a stray read gives NaN in the output instead of
    // going unnoticed.
    noCols.data = guard.data();
    noCols.rows = 3;
    noCols.cols = 0;
    noCols.stride = 0;
    noCols.flags = 0;
    vt::Guarded out({5, 5, 5});
    out.view.setMatMulVec(noCols, Vector());
    EXPECT_TRUE(sameElements(out.view, {0, 0, 0}));
    out.view.setMatMulVecMulSca(noCols, Vector(), 2);
    EXPECT_TRUE(sameElements(out.view, {0, 0, 0}));
    // The empty product counts as 0, so 2 * 0 + w leaves w.
    out.view.setScaMulMatMulVecAddVec(2, noCols, Vector(), vec({1, 2, 3}));
    EXPECT_TRUE(sameElements(out.view, {1, 2, 3}));
    out.view.setMatMulVecAddVecMulSca(noCols, Vector(), vec({1, 2, 3}), 2);
    EXPECT_TRUE(sameElements(out.view, {2, 4, 6}));
    // Depends on the call before it: the {2, 4, 6} left there must survive, as there is nothing to
    // add. Reordering these calls changes the expected values.
    out.view.setSelfAddScaMulMatMulVec(2, noCols, Vector());
    EXPECT_TRUE(sameElements(out.view, {2, 4, 6}));
    out.view.setTriLMulVec(noCols, Vector());
    EXPECT_TRUE(sameElements(out.view, {0, 0, 0}));
    out.view.setNormOfRows(noCols);
    EXPECT_TRUE(sameElements(out.view, {0, 0, 0}));
    EXPECT_TRUE(out.guardsIntact());

    // Copies the header, so noRows points at the same NaN storage as noCols.
    DvMatrix noRows = noCols;
    noRows.rows = 0;
    noRows.cols = 3;
    noRows.stride = 3;
    out.view.setVecMulMat(Vector(), noRows);
    EXPECT_TRUE(sameElements(out.view, {0, 0, 0}));
    out.view.setTransMatMulVec(noRows, Vector());
    EXPECT_TRUE(sameElements(out.view, {0, 0, 0}));
    Vector none;
    // A system with no unknowns has to return without touching a last row or a pivot.
    none.setLeftDivideTriU(noRows, Vector());
    none.setLeftDivideTriL(noRows, Vector());
    EXPECT_EQ(none.size, 0u);
    // guard alone owns the buffer that both headers point at, so the pointers are cleared before
    // the locals are destroyed.
    noCols.data = nullptr;
    noRows.data = nullptr;
}

namespace {

// Back substitution exactly as defined: the first n rows and the last n
// columns of U, the last n elements of x.
std::vector<double> triU(const DvMatrix& U, const std::vector<double>& b, DvSize N, std::vector<double> x)
{
    // n is the number of unknowns solved and N the length of x. When N is larger, the first N - n
    // elements keep the values passed in. n must be at least 1, or the n - 1 indices below would
    // be invalid.
    const DvSize n = std::min(U.rows, U.cols);
    const DvSize cols = U.cols;
    // The triangle is aligned to the right edge of U. For a 2 x 3 matrix the pivots are (1, 2) and
    // (0, 1), so column 0 is not read.
    x[N - 1] = b[n - 1] / at(U, n - 1, cols - 1);
    for (DvSize k = 1; k < n; ++k) {
        const DvSize r = n - 1 - k, c = cols - 1 - k;
        double acc = b[r];
        // Subtracts the columns to the right of the pivot, nearest first. Their unknowns were
        // found in earlier passes, and the order of the subtractions fixes the rounding.
        for (DvSize j = 1; j <= k; ++j)
            acc = acc - at(U, r, c + j) * x[N - 1 - k + j];
        x[N - 1 - k] = acc / at(U, r, c);
    }
    return x;
}

std::vector<double> triL(const DvMatrix& L, const std::vector<double>& b, DvSize n)
{
    // Forward substitution: row i uses x[0] to x[i - 1], which are already final. n must be at
    // least 1.
    std::vector<double> x(n);
    x[0] = b[0] / at(L, 0, 0);
    for (DvSize i = 1; i < n; ++i) {
        double acc = b[i];
        for (DvSize j = 0; j < i; ++j)
            acc = acc - at(L, i, j) * x[j];
        x[i] = acc / at(L, i, i);
    }
    return x;
}

} // namespace

TEST(VectorMatrix, SubstitutionTable)
{
    std::mt19937_64 rng(31);
    struct Shape
    {
        DvSize rows, cols, n;
    };
    // The third number is the length of x. {4, 2, 3} solves 2 unknowns into the last 2 of 3
    // elements, and {2, 5, 4} into the last 2 of 4, so the leading ones must stay untouched.
    const Shape shapes[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {7, 7, 7}, {3, 2, 2}, {2, 3, 2},
                            {4, 2, 3}, {2, 5, 4}, {12, 12, 12}};
    for (const Shape& s : shapes) {
        for (DvSize pad : {0, 2}) {
            // Pivots get 5 added away from 0, so their size is at least 5. Two diagonals are
            // shifted: the main one and the one aligned to the right edge, which is where the back
            // substitution divides. For 2 x 3 the latter is (0, 1) and (1, 2).
            auto values = randomValues(rng, s.rows * s.cols);
            // Keep the diagonals away from 0.
            for (DvSize i = 0; i < s.rows; ++i)
                for (DvSize j = 0; j < s.cols; ++j)
                    if (i == j || s.cols - 1 - j == std::min(s.rows, s.cols) - 1 - i)
                        values[i * s.cols + j] += values[i * s.cols + j] < 0 ? -5 : 5;
            MatrixView U(s.rows, s.cols, s.cols + pad, values);
            const auto b = randomValues(rng, std::max(s.rows, s.n));
            const auto init = randomValues(rng, s.n);

            // Starts from the same init that the reference receives, so elements outside the
            // solved part are compared too.
            vt::Guarded x(init);
            x.view.setLeftDivideTriU(U.m, Vector(b.size(), b.data()));
            EXPECT_TRUE(sameElements(x.view, triU(U.m, b, s.n, init))) << s.rows << "x" << s.cols;
            EXPECT_TRUE(x.guardsIntact());

            if (s.rows == s.cols) {
                const DvSize n = s.rows;
                // b as this vector.
                Vector self(n, b.data());
                // Solving in place works because b[r] is read before x[r] is written and the rows
                // still to come need just earlier elements of b.
                self.setLeftDivideTriU(U.m, self);
                EXPECT_TRUE(sameElements(self, triU(U.m, std::vector<double>(b.begin(), b.begin() + n), n,
                                                    std::vector<double>(n))));
                vt::Guarded y(std::vector<double>(n, 1.0));
                // The same full matrix serves as L: the forward solve must ignore what lies above
                // the diagonal.
                y.view.setLeftDivideTriL(U.m, Vector(b.size(), b.data()));
                EXPECT_TRUE(sameElements(y.view, triL(U.m, b, n)));
                EXPECT_TRUE(y.guardsIntact());
                // A solution multiplied back gives b (an independent check).
                Vector lb(n);
                // setTriLMulVec reads the same lower triangle that the solve used, so L * y should
                // return b up to rounding.
                lb.setTriLMulVec(U.m, y.view);
                for (DvSize i = 0; i < n; ++i)
                    EXPECT_NEAR(lb.data[i], b[i], 1e-9);
            }
        }
    }
    // A zero diagonal gives IEEE infinities or NaN, nothing else.
    MatrixView z(2, 2, 2, {0, 1, 0, 0});
    Vector x(2);
    x.setLeftDivideTriU(z.m, vec({1, 1}));
    EXPECT_TRUE(std::isinf(x.data[1]) || std::isnan(x.data[1]));
}
