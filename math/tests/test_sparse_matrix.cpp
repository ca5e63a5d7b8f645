// SparseMatrix: every combination of kept indexes for the operations that
// combine matrices, with the row/column consistency checked after each one;
// products against a dense reference; block copies; the error texts; the
// allocator's accounting; and a random sequence against a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "avx_switch.h"
#include "davrel_matrix.h"
#include "davrel_vector.h"
#include "sparsematrix.h"
#include "test_sparse_util.h"

using davrel::Matrix;
using davrel::SkipListLevels;
using davrel::SparseMatrix;
using davrel::SparseVector;
using sparse_test::CountingAllocator;
using sparse_test::Rng;
using sparse_test::thrownText;

namespace {

// Sorted by row and then column, so two maps with the same keys can be walked side by side, and a
// walk over one yields each row's columns in ascending order, which the appends further down rely
// on.
typedef std::map<std::pair<std::size_t, std::size_t>, double> Entries;

// The values are bit flags: kRows | kCols is kBoth, so t & b is the set of indexes two matrices
// share. They also serve as positions in kIndexNames.
enum Index { kNone = 0, kRows = 1, kCols = 2, kBoth = 3 };
const Index kIndexes[] = {kNone, kRows, kCols, kBoth};
const char* const kIndexNames[] = {"none", "rows", "cols", "both"};

Index indexOf(const SparseMatrix& m)
{
    return static_cast<Index>((m.hasRows() ? 1 : 0) | (m.hasCols() ? 2 : 0));
}

// Stricter than ==, because 0.0 and -0.0 differ here, and looser for NaN, because two NaNs match
// whatever their sign or payload.
bool sameBits(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads one row or column into matrix coordinates; fixed is the coordinate that the vector does
// not hold itself. The callback captures nothing, so everything it needs travels through the
// context pointer.
Entries vectorEntries(const SparseVector& v, std::size_t fixed, bool isRow)
{
    // Besides the target map this carries the last index seen, because a map would hide a wrong
    // order: it sorts its keys and merges duplicates. The check i <= last catches both a step
    // backwards and a repeated index.
    struct Ctx {
        Entries* e;
        std::size_t fixed;
        bool isRow;
        std::size_t last;
        bool first;
        bool ordered;
    };
    Entries e;
    Ctx ctx{&e, fixed, isRow, 0, true, true};
    v.forEach(&ctx, [](void* p, std::size_t i, double x) {
        Ctx* c = static_cast<Ctx*>(p);
        if (!c->first && i <= c->last)
            c->ordered = false;
        c->first = false;
        c->last = i;
        (*c->e)[c->isRow ? std::make_pair(c->fixed, i) : std::make_pair(i, c->fixed)] = x;
    });
    EXPECT_TRUE(ctx.ordered);
    return e;
}

// Goes through the matrix's own forEach, so with both indexes kept it does not show whether they
// agree; consistent compares them. A matrix without an index gives an empty map.
Entries entriesOf(const SparseMatrix& m)
{
    Entries e;
    m.forEach(&e, [](void* p, std::size_t r, std::size_t c, double x) {
        (*static_cast<Entries*>(p))[std::make_pair(r, c)] = x;
    });
    return e;
}

::testing::AssertionResult sameEntries(const Entries& got, const Entries& want)
{
    // The sizes are compared first so that the loop can advance g in step with w without running
    // past the end of got.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " entries, expected " << want.size();
    auto g = got.begin();
    for (auto w = want.begin(); w != want.end(); ++w, ++g)
        if (g->first != w->first || !sameBits(g->second, w->second))
            return ::testing::AssertionFailure()
                   << "(" << g->first.first << ", " << g->first.second << ") = " << g->second << ", expected ("
                   << w->first.first << ", " << w->first.second << ") = " << w->second;
    return ::testing::AssertionSuccess();
}

// Every vector has the size of the other dimension, every key is inside the
// matrix, and with both indexes the two hold the same entries.
::testing::AssertionResult consistent(const SparseMatrix& m)
{
    // The two indexes are read separately, through rowVector and colVector, and brought to the
    // same (row, column) keys. With one index only the sizes and ranges are checked, and with none
    // the result is success.
    Entries byRows, byCols;
    if (m.hasRows())
        for (std::size_t r = 0; r < m.rows(); ++r) {
            // A row vector's size is the column count: in a 5 x 7 matrix each row has size 7 and
            // each column size 5. A resize that changed only the number of vectors would show up
            // here.
            if (m.rowVector(r).size() != m.cols())
                return ::testing::AssertionFailure() << "row " << r << " has size " << m.rowVector(r).size();
            const Entries e = vectorEntries(m.rowVector(r), r, true);
            byRows.insert(e.begin(), e.end());
        }
    if (m.hasCols())
        for (std::size_t c = 0; c < m.cols(); ++c) {
            if (m.colVector(c).size() != m.rows())
                return ::testing::AssertionFailure() << "column " << c << " has size " << m.colVector(c).size();
            const Entries e = vectorEntries(m.colVector(c), c, false);
            byCols.insert(e.begin(), e.end());
        }
    // The loops above fix one coordinate of each key below its limit, so what this can catch is
    // the other one, such as a row that still holds column 6 after the matrix was cut to 6
    // columns.
    for (const Entries* e : {&byRows, &byCols})
        for (const auto& x : *e)
            if (x.first.first >= m.rows() || x.first.second >= m.cols())
                return ::testing::AssertionFailure() << "entry (" << x.first.first << ", " << x.first.second
                                                     << ") outside " << m.rows() << " x " << m.cols();
    if (m.hasRows() && m.hasCols())
        return sameEntries(byCols, byRows) << " (column index against row index)";
    return ::testing::AssertionSuccess();
}

// Entries go in through setValue in map order, row after row. With kNone nothing is stored, which
// is why the tests expect an empty result for such a target.
SparseMatrix build(std::size_t rows, std::size_t cols, Index idx, const Entries& e, Allocator* a = nullptr)
{
    SparseMatrix m(rows, cols, idx & kRows, idx & kCols, a);
    for (const auto& x : e)
        m.setValue(x.first.first, x.first.second, x.second);
    return m;
}

// A cell is kept when a draw below 1000 is under density * 1000, so 0.4 keeps about 400 in 1000
// and 1.0 fills the whole matrix. A value is drawn only for a kept cell, so changing the density
// shifts all later draws of the same generator.
Entries randomEntries(Rng& rng, std::size_t rows, std::size_t cols, double density)
{
    Entries e;
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            if (static_cast<double>(rng.below(1000)) < density * 1000.0)
                e[std::make_pair(r, c)] = rng.value();
    return e;
}

// Gives 0.0 for an absent entry, as the matrix's readers do, so it cannot tell an absent entry
// from a stored zero; sameEntries can.
double at(const Entries& e, std::size_t r, std::size_t c)
{
    auto it = e.find(std::make_pair(r, c));
    return it == e.end() ? 0.0 : it->second;
}

// Models t += f(b). An entry that only b has takes the contribution itself and not 0 +
// contribution: for a contribution of -0.0 that sum would be 0.0, and the bitwise comparison would
// fail.
template <class F>
Entries mergeInPlace(const Entries& t, const Entries& b, F contribution)
{
    Entries r = t;
    for (const auto& x : b) {
        auto it = t.find(x.first);
        r[x.first] = it != t.end() ? it->second + contribution(x.second) : contribution(x.second);
    }
    return r;
}

// Stored entries of a times b, each sum over the shared inner indexes in
// ascending order from 0; exact zeros are not stored.
Entries product(const Entries& a, const Entries& b, std::size_t rows, std::size_t inner, std::size_t cols,
                bool transposeA)
{
    Entries r;
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            // Starting at 0.0 and adding in ascending k fixes the rounding, so results can be
            // compared to the bit. Pairs with an absent factor are skipped and not added as 0,
            // which matters when the other factor is infinite or NaN.
            double s = 0.0;
            for (std::size_t k = 0; k < inner; ++k) {
                auto ia = a.find(transposeA ? std::make_pair(k, i) : std::make_pair(i, k));
                auto ib = b.find(std::make_pair(k, j));
                if (ia != a.end() && ib != b.end())
                    s += ia->second * ib->second;
            }
            // A NaN sum is stored, since NaN != 0.0 is true; sums of 0.0 and -0.0 are both left
            // out.
            if (s != 0.0)
                r[std::make_pair(i, j)] = s;
        }
    return r;
}

// A target without an index accepts any operand, because there is nothing to fill. Otherwise one
// shared index is enough: kBoth with kCols gives 3 & 2 = 2, while kRows with kCols gives 1 & 2 =
// 0.
bool common(Index t, Index b)
{
    return t == kNone || (t & b) != 0;
}

} // namespace

// --- The combinations of kept indexes ----------------------------------------------

TEST(SparseMatrixIndexes, TwoOperandOperationsOverEveryCombination)
{
    // The seed is fixed and both operands are drawn once, so all the combinations below work on
    // the same entries, and a failure is down to the kept indexes alone.
    Rng rng(7);
    const std::size_t R = 5, C = 7;
    const Entries et = randomEntries(rng, R, C, 0.4);
    const Entries eb = randomEntries(rng, R, C, 0.4);
    const double s = -1.75;
    struct Op {
        const char* name;
        std::function<void(SparseMatrix&, const SparseMatrix&)> run;
        Entries want;
    };
    // Each operation comes with its expected entries, computed once from the maps. The lambdas
    // given to mergeInPlace turn b's value into what is added: y, -y or s * y. Assignment drops
    // the old entries, so it expects eb alone.
    const Op ops[] = {
        {"operator=", [](SparseMatrix& t, const SparseMatrix& b) { t = b; }, eb},
        {"isSelfAddMat", [](SparseMatrix& t, const SparseMatrix& b) { t.isSelfAddMat(b); },
         mergeInPlace(et, eb, [](double y) { return y; })},
        {"isSelfSubMat", [](SparseMatrix& t, const SparseMatrix& b) { t.isSelfSubMat(b); },
         mergeInPlace(et, eb, [](double y) { return -y; })},
        {"setSelfAddScaMulMat", [s](SparseMatrix& t, const SparseMatrix& b) { t.setSelfAddScaMulMat(s, b); },
         mergeInPlace(et, eb, [s](double y) { return s * y; })},
    };
    for (const Op& op : ops)
        for (Index ti : kIndexes)
            for (Index bi : kIndexes) {
                SCOPED_TRACE(::testing::Message() << op.name << " this " << kIndexNames[ti] << " b "
                                                  << kIndexNames[bi]);
                SparseMatrix t = build(R, C, ti, et);
                const SparseMatrix b = build(R, C, bi, eb);
                // Five of the sixteen pairs share nothing: rows with none or cols, cols with none
                // or rows, and both with none. These must throw with code 256 and leave the
                // target's entries as they were.
                if (!common(ti, bi)) {
                    int code = 0;
                    const std::string text = thrownText([&] { op.run(t, b); }, &code);
                    EXPECT_EQ(code, 256);
                    EXPECT_NE(text.find("the operands keep no common index"), std::string::npos) << text;
                    EXPECT_TRUE(sameEntries(entriesOf(t), et));
                } else {
                    op.run(t, b);
                    EXPECT_TRUE(sameEntries(entriesOf(t), ti == kNone ? Entries() : op.want));
                }
                // The target keeps its own choice of indexes whatever b keeps. That includes
                // assignment, which takes over b's entries but not its indexes.
                EXPECT_EQ(indexOf(t), ti);
                EXPECT_TRUE(consistent(t));
            }
}

TEST(SparseMatrixIndexes, WeightedSumOverEveryCombination)
{
    Rng rng(8);
    const std::size_t R = 4, C = 6;
    const Entries ea = randomEntries(rng, R, C, 0.5);
    const Entries eb = randomEntries(rng, R, C, 0.5);
    const double sa = 2.5, sb = -0.75;
    Entries want;
    // An entry that only one operand has is scaled alone, without adding a zero for the other, so
    // that its bits match what the matrix stores.
    for (const auto& x : ea)
        want[x.first] = eb.count(x.first) ? sa * x.second + sb * eb.at(x.first) : sa * x.second;
    for (const auto& x : eb)
        if (!ea.count(x.first))
            want[x.first] = sb * x.second;
    for (Index ti : kIndexes)
        for (Index ai : kIndexes)
            for (Index bi : kIndexes) {
                SCOPED_TRACE(::testing::Message() << "this " << kIndexNames[ti] << " a " << kIndexNames[ai] << " b "
                                                  << kIndexNames[bi]);
                // The 9.0 at (0, 0) is there to be lost or kept: it must give way to the sum when
                // the call succeeds and survive when the call throws.
                SparseMatrix t = build(R, C, ti, {{{0, 0}, 9.0}});
                const SparseMatrix a = build(R, C, ai, ea);
                const SparseMatrix b = build(R, C, bi, eb);
                // One index must be kept by all three matrices; sharing pair by pair is not
                // enough. With this both, a rows and b cols, this shares an index with each
                // operand, but 3 & 1 & 2 is 0 and the call must throw.
                const bool ok = ti == kNone || (ti & ai & bi & kRows) || (ti & ai & bi & kCols);
                if (!ok) {
                    EXPECT_NE(thrownText([&] { t.setScaMulMatAddScaMulMat(sa, a, sb, b); }).find("no common index"),
                              std::string::npos);
                    // A throwing target has at least one index, since kNone counts as ok, so the
                    // 9.0 was stored and can be expected back.
                    EXPECT_TRUE(sameEntries(entriesOf(t), {{{0, 0}, 9.0}}));
                } else {
                    t.setScaMulMatAddScaMulMat(sa, a, sb, b);
                    EXPECT_TRUE(sameEntries(entriesOf(t), ti == kNone ? Entries() : want));
                }
                EXPECT_TRUE(consistent(t));
            }
    // With this matrix as an operand the sum is built from a copy.
    SparseMatrix t = build(R, C, kBoth, ea);
    // b keeps rows only while t keeps both, so the rows are the shared index, and t's columns
    // still have to come out right.
    const SparseMatrix b = build(R, C, kRows, eb);
    t.setScaMulMatAddScaMulMat(sa, t, sb, b);
    EXPECT_TRUE(sameEntries(entriesOf(t), want));
    EXPECT_TRUE(consistent(t));
}

// Runs three kinds of product: sparse a times b, dense a times b, and a^T times b. Which operand
// indexes are needed depends on the product and not on what the target keeps; even a target
// without an index must throw when an operand lacks the one needed.
TEST(SparseMatrixIndexes, ProductsOverEveryCombination)
{
    Rng rng(9);
    const std::size_t M = 5, K = 6, N = 4;
    const Entries ea = randomEntries(rng, M, K, 0.4);
    const Entries eb = randomEntries(rng, K, N, 0.4);
    const Entries eat = randomEntries(rng, K, M, 0.4);
    const Entries wantAB = product(ea, eb, M, K, N, false);
    // eat has K rows and M columns, so a^T b is again M x N, and product looks up a's entry at (k,
    // i) in place of (i, k).
    const Entries wantAtB = product(eat, eb, M, K, N, true);
    Matrix dense(M, K);
    for (std::size_t i = 0; i < M; ++i)
        for (std::size_t k = 0; k < K; ++k)
            dense(i, k) = at(ea, i, k);
    for (Index ti : kIndexes)
        for (Index ai : kIndexes)
            for (Index bi : kIndexes) {
                SCOPED_TRACE(::testing::Message() << "this " << kIndexNames[ti] << " a " << kIndexNames[ai] << " b "
                                                  << kIndexNames[bi]);
                const SparseMatrix a = build(M, K, ai, ea);
                const SparseMatrix at_ = build(K, M, ai, eat);
                const SparseMatrix b = build(K, N, bi, eb);
                const Entries want = ti == kNone ? Entries() : wantAB;
                SparseMatrix t(M, N, ti & kRows, ti & kCols, nullptr);
                // An old entry that the product has to overwrite or remove; a result that only
                // added to the target would fail the comparison.
                t.setValue(0, 0, 1.0);
                // Each element is row i of a against column j of b, so a must keep rows and b
                // columns.
                if ((ai & kRows) && (bi & kCols)) {
                    t.setMatMulMat(a, b);
                    EXPECT_TRUE(sameEntries(entriesOf(t), want)) << "sparse a b";
                } else {
                    EXPECT_NE(thrownText([&] { t.setMatMulMat(a, b); }).find("needs"), std::string::npos);
                }
                EXPECT_TRUE(consistent(t));
                // The dense product does not use a's indexes, so it is run for one value of ai
                // only, once for each pair of target and b.
                if (ai == kBoth) {
                    SparseMatrix d(M, N, ti & kRows, ti & kCols, nullptr);
                    if (bi & kCols) {
                        d.setMatMulMat(dense, b);
                        EXPECT_TRUE(sameEntries(entriesOf(d), want)) << "dense a b";
                    } else {
                        EXPECT_NE(thrownText([&] { d.setMatMulMat(dense, b); }).find("no column index"),
                                  std::string::npos);
                    }
                    EXPECT_TRUE(consistent(d));
                }
                SparseMatrix u(M, N, ti & kRows, ti & kCols, nullptr);
                // Row i of a^T is column i of a, so here both operands need their column index.
                if ((ai & kCols) && (bi & kCols)) {
                    u.setTransMatMulMat(at_, b);
                    EXPECT_TRUE(sameEntries(entriesOf(u), ti == kNone ? Entries() : wantAtB)) << "a^T b";
                } else {
                    EXPECT_NE(thrownText([&] { u.setTransMatMulMat(at_, b); }).find("needs"), std::string::npos);
                }
                EXPECT_TRUE(consistent(u));
            }
}

// The dense operand is read in panels of rows, transposed a few rows at a
// time: row counts around the panel's and the group's edges, a stride wider
// than the rows (its padding is never read), and zeros in the dense operand,
// each element to the bit against the plain sums, with the AVX kernels and
// with the plain loops.
class SparseDenseProduct : public math_test::AvxSwitch
{
};

// Each case runs with the parameter of AvxSwitch set both ways, and each must give the same bits
// as product, so the order of the additions has to be the same in the vectorised and the plain
// code.
TEST_P(SparseDenseProduct, OverPanelEdgesAndStrides)
{
    Rng rng(47);
    // With K = 75 and N = 40, b has 3000 cells: density 0.08 gives about 240 entries, well above
    // its 75 rows, and 0.01 about 30, well below, so the two densities fall on either side of the
    // limit.
    const std::size_t K = 75, N = 40, pad = 3;
    // A denser b goes through panels of rows, one of fewer entries than b
    // has rows row by row.
    for (const double density : {0.08, 0.01})
    for (const std::size_t M : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 130u, 203u}) {
        SCOPED_TRACE(::testing::Message() << M << " rows, density " << density);
        const Entries eb = randomEntries(rng, K, N, density);
        // Rows of zeros only, and rows with no entry where a column of b has
        // its entries, make sums that are not stored.
        Entries ea = randomEntries(rng, M, K, 0.3);
        // Clears the middle row of a. For M = 1 that is the only row, so the whole product is
        // empty and the 5.0 stored in t beforehand must disappear.
        for (std::size_t k = 0; k < K; ++k)
            ea.erase({M / 2, k});
        // A row takes K + pad = 78 doubles, so element (1, 0) is at 78 and positions 75 to 77 keep
        // the 1e300. That is so large that one wrongly read value would swamp any sum it entered.
        std::vector<double> storage(M * (K + pad), 1e300); // the padding must never be read into a sum
        for (std::size_t i = 0; i < M; ++i)
            for (std::size_t k = 0; k < K; ++k)
                storage[i * (K + pad) + k] = at(ea, i, k);
        const Matrix dense(M, K, K + pad, storage.data(), 0);
        const SparseMatrix b = build(K, N, kCols, eb);
        // kNone is left out here and in the tests below that look at results, because a target
        // without an index would hold nothing to compare.
        for (Index ti : {kRows, kCols, kBoth}) {
            SCOPED_TRACE(kIndexNames[ti]);
            SparseMatrix t(M, N, ti & kRows, ti & kCols, nullptr);
            t.setValue(M - 1, N - 1, 5.0); // written over
            t.setMatMulMat(dense, b);
            EXPECT_TRUE(sameEntries(entriesOf(t), product(ea, eb, M, K, N, false)));
            EXPECT_TRUE(consistent(t));
        }
    }
}

// A product's rows and columns, and those a matrix builds by appends, are
// read alike by every read, before and after writes that change them in
// place (which must see the entries they hold and keep both indexes in
// step), checked against a dense copy of the expected entries kept
// alongside.
TEST(SparseProductResults, ReadAndWrittenLikeAnyOtherEntries)
{
    Rng rng(83);
    const std::size_t M = 13, K = 9, N = 11;
    const Entries ea = randomEntries(rng, M, K, 0.3);
    const Entries eb = randomEntries(rng, K, N, 0.3);
    Matrix dense(M, K);
    // Only the stored entries are written, so the test needs the other elements of a new Matrix to
    // be 0.
    for (const auto& e : ea)
        dense(e.first.first, e.first.second) = e.second;
    const SparseMatrix a = build(M, K, kRows, ea);
    const SparseMatrix b = build(K, N, kCols, eb);
    const char* const kSources[] = {"sparse product", "dense product", "appends"};
    // The three sources give the same entries by different routes, so the same reads and writes
    // have to work on each. want is rebuilt for each case because the writes below change it along
    // with t.
    for (Index ti : {kRows, kCols, kBoth})
        for (int source = 0; source < 3; ++source) {
            SCOPED_TRACE(::testing::Message() << kIndexNames[ti] << " " << kSources[source]);
            SparseMatrix t(M, N, ti & kRows, ti & kCols, nullptr);
            Entries want = product(ea, eb, M, K, N, false);
            if (source == 0)
                t.setMatMulMat(a, b);
            else if (source == 1)
                t.setMatMulMat(dense, b);
            else
                for (const auto& e : want) // row after row, each in ascending columns
                    t.appendValue(e.first.first, e.first.second, e.second);
            // The entry at want.begin() is overwritten further down, which needs at least one
            // entry to exist.
            ASSERT_FALSE(want.empty());
            // Compares the reads of t with want. The lambda captures by reference, so each call
            // sees both as they are at that moment, and the same check serves before and after
            // each write. The row and column loops are skipped when t does not keep that index.
            const auto readsMatch = [&]() -> ::testing::AssertionResult {
                for (std::size_t i = 0; i < M; ++i)
                    for (std::size_t j = 0; j < N; ++j)
                        if (!sameBits(t.getValue(i, j), at(want, i, j)))
                            return ::testing::AssertionFailure() << "getValue(" << i << ", " << j << ")";
                // The weights differ from element to element and none is 0: x runs from 1.0 to 3.5
                // and y from 2.0 down to 0.5. An entry read at the wrong position therefore
                // changes the dot product.
                davrel::Vector x(N), y(M);
                for (std::size_t j = 0; j < N; ++j)
                    x[j] = 1.0 + 0.25 * static_cast<double>(j);
                for (std::size_t i = 0; i < M; ++i)
                    y[i] = 2.0 - 0.125 * static_cast<double>(i);
                for (std::size_t i = 0; ti & kRows && i < M; ++i) {
                    const SparseVector& row = t.rowVector(i);
                    // Both sums start at 0 and take the stored entries in ascending column order,
                    // because dotProduct and sumVal are compared with them to the bit.
                    double dot = 0.0, sum = 0.0;
                    for (std::size_t j = 0; j < N; ++j)
                        if (want.count({i, j})) {
                            dot += x[j] * at(want, i, j);
                            sum += at(want, i, j);
                            // row is a const reference, so this operator[] can only read; the one
                            // used for writing elsewhere gives access to an element that can be
                            // assigned.
                            if (!sameBits(row[j], at(want, i, j)))
                                return ::testing::AssertionFailure() << "row " << i << "[" << j << "]";
                        }
                    if (!sameBits(row.dotProduct(x), dot) || !sameBits(row.sumVal(), sum))
                        return ::testing::AssertionFailure() << "row " << i << " dot or sum";
                    davrel::Vector part(5);
                    part[0] = -1.0;
                    // Copies four elements starting at column 3 to part[1..4]. Columns without an
                    // entry must arrive as 0, which is what at returns for them.
                    row.getSubVector(part, 1, 4, 3);
                    for (std::size_t q = 0; q < 4; ++q)
                        if (!sameBits(part[1 + q], at(want, i, 3 + q)))
                            return ::testing::AssertionFailure() << "row " << i << " sub-vector";
                    // Against a list of the same entries (a copy is never packed).
                    const SparseVector copy(row);
                    // The dot product is taken in both orders, so that the row appears once as the
                    // left and once as the right operand beside a plain copy. The copy with itself
                    // gives the expected bits.
                    if (!sameBits(row.dotProduct(copy), copy.dotProduct(copy)) ||
                        !sameBits(copy.dotProduct(row), copy.dotProduct(copy)))
                        return ::testing::AssertionFailure() << "row " << i << " dot with a copy";
                }
                for (std::size_t j = 0; ti & kCols && j < N; ++j) {
                    double dot = 0.0;
                    for (std::size_t i = 0; i < M; ++i)
                        if (want.count({i, j}))
                            dot += y[i] * at(want, i, j);
                    if (!sameBits(t.colVector(j).dotProduct(y), dot))
                        return ::testing::AssertionFailure() << "column " << j << " dot";
                }
                // Reads the whole matrix in one block; the fresh d must end up with 0 wherever
                // want has no entry.
                Matrix d(M, N);
                t.getDenseSubMatrix(d, 0, 0, M, N, 0, 0);
                for (std::size_t i = 0; i < M; ++i)
                    for (std::size_t j = 0; j < N; ++j)
                        if (!sameBits(d(i, j), at(want, i, j)))
                            return ::testing::AssertionFailure() << "dense (" << i << ", " << j << ")";
                return sameEntries(entriesOf(t), want);
            };
            // The first check comes before any write, so it sees the rows and columns in the form
            // in which the product or the appends left them.
            ASSERT_TRUE(readsMatch());
            // An insert between stored entries, an overwrite, an erased block,
            // a scaled matrix, an append behind a row's last entry, a smaller
            // shape.
            const auto first = want.begin()->first;
            // want is ordered by row and column, so its first key is a stored entry and this call
            // replaces a value in place.
            t.setValue(first.first, first.second, 7.5);
            want[first] = 7.5;
            // Fills the first free column of row 4 and stops; if the row is already full, nothing
            // is inserted.
            for (std::size_t j = 0; j < N; ++j)
                if (!want.count({4, j})) {
                    t.setValue(4, j, -3.0);
                    want[{4, j}] = -3.0;
                    break;
                }
            ASSERT_TRUE(consistent(t));
            ASSERT_TRUE(readsMatch());
            // Clears rows 2 to 5 and columns 3 to 7, that is 4 rows from row 2 and 5 columns from
            // column 3. The loop below erases the same half-open ranges from the model, continuing
            // from the iterator that erase returns.
            t.setSub_zero(2, 3, 4, 5);
            for (auto it = want.begin(); it != want.end();)
                it = it->first.first >= 2 && it->first.first < 6 && it->first.second >= 3 && it->first.second < 8
                         ? want.erase(it)
                         : std::next(it);
            // Multiplying by -2 is exact in binary floating point barring overflow, so the scaled
            // values can still be compared to the bit.
            t.isSelfMulSca(-2.0);
            for (auto& e : want)
                e.second *= -2.0;
            ASSERT_TRUE(consistent(t));
            ASSERT_TRUE(readsMatch());
            // An append goes behind the last entry. In row 9 that can be arranged, but with a
            // column index the same entry could land ahead of rows 10 to 12 in its column, so this
            // step is only for matrices that keep rows alone.
            if (!(ti & kCols)) {
                // Ends up one past the last stored column of row 9, because want lists a row's
                // columns in ascending order. It is 0 for an empty row and N for a row whose last
                // column is taken, when nothing can be appended.
                std::size_t last = 0;
                for (const auto& e : want)
                    if (e.first.first == 9)
                        last = e.first.second + 1;
                if (last < N) {
                    t.appendValue(9, last, 0.5);
                    want[{9, last}] = 0.5;
                }
                ASSERT_TRUE(readsMatch());
            }
            t.resize(M, 6);
            for (auto it = want.begin(); it != want.end();)
                it = it->first.second >= 6 ? want.erase(it) : std::next(it);
            // readsMatch is not used after the cut to 6 columns, because its loops run over all N
            // = 11.
            EXPECT_TRUE(consistent(t));
            EXPECT_TRUE(sameEntries(entriesOf(t), want));
        }
}

// A write into a product's row or column, or into one built by appends,
// first turns it into a list: when that runs out of memory, at any
// allocation, nothing changes, and the matrix stays consistent and usable.
TEST(SparseProductResults, AWriteThatFailsToConvertChangesNothing)
{
    // Tries the failing write with 0, 1, 2 and more allocations allowed until it succeeds, so each
    // allocation the write makes is the failing one in some pass.
    Rng rng(91);
    const Entries ea = randomEntries(rng, 8, 6, 0.5);
    const Entries eb = randomEntries(rng, 6, 10, 0.5);
    const Entries want = product(ea, eb, 8, 6, 10, false);
    for (Index ti : {kRows, kCols, kBoth})
    for (bool appended : {false, true}) {
        SCOPED_TRACE(::testing::Message() << kIndexNames[ti] << (appended ? " appended" : " product"));
        CountingAllocator alloc(true);
        {
            const SparseMatrix a = build(8, 6, kRows, ea, &alloc);
            const SparseMatrix b = build(6, 10, kCols, eb, &alloc);
            SparseMatrix t(8, 10, ti & kRows, ti & kCols, &alloc);
            bool succeeded = false;
            for (int skip = 0; !succeeded && skip < 50; ++skip) {
                SCOPED_TRACE(skip);
                // Each pass builds the result afresh, because the previous pass has written to t.
                // Appends need an empty matrix to start from, hence setZero, while the product
                // replaces what is there.
                if (appended) {
                    t.setZero();
                    for (const auto& e : want)
                        t.appendValue(e.first.first, e.first.second, e.second);
                } else {
                    t.setMatMulMat(a, b);
                }
                // Armed only after the result is built, so that the failure falls in setValue, and
                // switched off with -1 before the checks and the second write, which need memory
                // again.
                alloc.failAfter(skip);
                try {
                    t.setValue(3, 4, 9.0); // inside a row and a column that hold entries
                    succeeded = true;
                } catch (const std::bad_alloc&) {
                }
                alloc.failAfter(-1);
                // After a failure the matrix must equal the product exactly, without a trace of
                // the 9.0 in either index; after a success the 9.0 is the only difference.
                Entries expected = want;
                if (succeeded)
                    expected[{3, 4}] = 9.0;
                EXPECT_TRUE(consistent(t));
                EXPECT_TRUE(sameEntries(entriesOf(t), expected));
                // A second write, now with memory, shows that a matrix whose conversion failed can
                // still be changed in both indexes.
                t.setValue(0, 0, 1.0);
                expected[{0, 0}] = 1.0;
                EXPECT_TRUE(consistent(t));
                EXPECT_TRUE(sameEntries(entriesOf(t), expected));
            }
            // If 50 passes were not enough to reach a successful write, the loop would end
            // quietly; this makes that a failure.
            EXPECT_TRUE(succeeded);
        }
        // Counted after the inner block has closed, because the matrices give their memory back in
        // their destructors.
        EXPECT_EQ(alloc.live(), 0u);
        EXPECT_EQ(alloc.foreignFrees, 0);
    }
}

// Appends into a row's own arrays that run out of memory as the arrays grow
// leave the row as it was; the appends then go on where they stopped.
TEST(SparseProductResults, AnAppendThatFailsToGrowChangesNothing)
{
    CountingAllocator alloc(true);
    {
        SparseMatrix t(2, 40, true, false, &alloc);
        Entries want;
        for (std::size_t c = 0; c < 40; ++c) {
            const double v = 1.0 + static_cast<double>(c);
            // With 0 the very next allocation fails, so the append either fits into the room the
            // row already has or throws. Forty appends in a row reach each point at which the
            // arrays have to grow.
            alloc.failAfter(0);
            try {
                t.appendValue(1, c, v);
                want[{1, c}] = v; // there was room
            } catch (const std::bad_alloc&) {
            }
            alloc.failAfter(-1);
            ASSERT_TRUE(sameEntries(entriesOf(t), want)) << c;
            // The entry is missing only if the append threw, and then it is repeated with memory;
            // the next column is appended behind it, so the order stays ascending.
            if (!want.count({1, c})) {
                t.appendValue(1, c, v);
                want[{1, c}] = v;
            }
        }
        EXPECT_TRUE(sameEntries(entriesOf(t), want));
        // Column c holds 1 + c, so column 17 must hold 18 even though the arrays were moved to
        // larger ones during the appends.
        EXPECT_EQ(t.getValue(1, 17), 18.0);
    }
    EXPECT_EQ(alloc.live(), 0u);
    EXPECT_EQ(alloc.foreignFrees, 0);
}

// Bool gives the parameter both values, so OverPanelEdgesAndStrides runs once for each setting of
// the switch.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutAvx, SparseDenseProduct, ::testing::Bool());

// When the target is also an operand, writing the result straight into it would change entries
// that later sums still have to read. The expected values come from e, which stays as it was.
TEST(SparseMatrixIndexes, ProductsIntoAnOperandUseACopy)
{
    Rng rng(10);
    const Entries e = randomEntries(rng, 6, 6, 0.5);
    const Entries want = product(e, e, 6, 6, 6, false);
    SparseMatrix m = build(6, 6, kBoth, e);
    m.setMatMulMat(m, m);
    EXPECT_TRUE(sameEntries(entriesOf(m), want));
    EXPECT_TRUE(consistent(m));
    // A fresh matrix is needed, since m now holds the product and no longer e.
    SparseMatrix t = build(6, 6, kBoth, e);
    t.setTransMatMulMat(t, t);
    EXPECT_TRUE(sameEntries(entriesOf(t), product(e, e, 6, 6, 6, true)));
    SparseVector v(6, nullptr);
    for (std::size_t i = 0; i < 6; i += 2)
        v[i] = 1.0 + static_cast<double>(i);
    SparseVector expect(6, nullptr);
    // v is overwritten by its own product below, so its old content, 1, 3 and 5 at positions 0, 2
    // and 4, is kept in copy to compute the expected vector without sharing.
    SparseVector copy(v);
    expect.setMatMulVec(m, copy);
    v.setMatMulVec(m, v);
    EXPECT_EQ(v.dotProduct(v), expect.dotProduct(expect));
}

TEST(SparseMatrixIndexes, ExactZeroProductsStoreNothing)
{
    // Row 0 of a and column 0 of b share no position; row 1 . column 1 is
    // 2 * 3 + -3 * 2 = 0.
    const SparseMatrix a = build(2, 3, kRows, {{{0, 0}, 1.0}, {{1, 0}, 2.0}, {{1, 2}, -3.0}});
    const SparseMatrix b = build(3, 2, kCols, {{{1, 0}, 5.0}, {{0, 1}, 3.0}, {{2, 1}, 2.0}});
    SparseMatrix t(2, 2, true, true, nullptr);
    t.setMatMulMat(a, b);
    // Only (0, 1) = 1 * 3 = 3 is left. Row 1 of a has columns 0 and 2 while column 0 of b has only
    // row 1, so (1, 0) is absent for want of a shared position and (1, 1) because its sum is 0.
    EXPECT_TRUE(sameEntries(entriesOf(t), {{{0, 1}, 3.0}}));
    EXPECT_TRUE(consistent(t));
}

// A result 9000 columns wide: the columns a row reaches are read back in
// ascending order from a bit map with a summary (one bit per word of 64
// columns), or sorted when the row reaches fewer columns than the summary
// has words (three here). Rows that reach two, one, none, three and six
// columns, at the edges of the map's words (63, 64) and of its summary's
// (4095, 4096), a column reached twice and one whose sum is an exact zero.
TEST(SparseMatrixIndexes, WideProductsReadTheirColumnsInOrder)
{
    // 9000 columns take 141 words of 64 bits, and one bit for each of those words takes 3 summary
    // words, so a row that reaches one or two columns is below that limit and one that reaches
    // three or more is not.
    const std::size_t M = 6, K = 5, N = 9000;
    const Entries eb = {{{0, 63}, 1.0},    {{0, 4096}, 2.0}, {{1, 0}, 3.0},  {{1, 64}, 4.0},
                        {{1, 4095}, 5.0},  {{1, 8999}, 6.0}, {{2, 8999}, 7.0}, {{3, 5}, 1.0},
                        {{3, 6}, 2.0},     {{3, 7}, 3.0},    {{4, 6}, -2.0}};
    const Entries ea = {{{0, 0}, 1.5}, {{1, 1}, -2.0}, {{2, 2}, 3.0}, {{4, 3}, 1.0},
                        {{4, 4}, 1.0}, {{5, 0}, 1.0},  {{5, 1}, 0.5}, {{5, 2}, 2.0}};
    const Entries want = product(ea, eb, M, K, N, false);
    // Checks that the data has the intended shape. Row 3 of a is empty. Row 4 reaches columns 5, 6
    // and 7, but column 6 sums to 1 * 2 + 1 * -2 = 0, so two remain. Row 5 reaches 0, 63, 64,
    // 4095, 4096 and 8999, the last twice: 0.5 * 6 + 2 * 7 = 17.
    ASSERT_EQ(want.size(), 2u + 4u + 1u + 2u + 6u);
    // The transpose of ea, so that a^T b over these entries must give the same result as the plain
    // product and both can be compared with want.
    Entries eat;
    for (const auto& x : ea)
        eat[std::make_pair(x.first.second, x.first.first)] = x.second;
    for (Index ti : {kRows, kCols, kBoth}) {
        SCOPED_TRACE(::testing::Message() << "this " << kIndexNames[ti]);
        const SparseMatrix a = build(M, K, kRows, ea);
        const SparseMatrix at_ = build(K, M, kCols, eat);
        const SparseMatrix b = build(K, N, kCols, eb);
        // An old entry in a column the product leaves empty, and one it
        // writes over.
        SparseMatrix t = build(M, N, ti, {{{3, 8000}, 9.0}, {{5, 64}, 9.0}});
        t.setMatMulMat(a, b);
        EXPECT_TRUE(sameEntries(entriesOf(t), want));
        EXPECT_TRUE(consistent(t));
        SparseMatrix u = build(M, N, ti, {{{0, 1}, 9.0}});
        u.setTransMatMulMat(at_, b);
        EXPECT_TRUE(sameEntries(entriesOf(u), want));
        EXPECT_TRUE(consistent(u));
    }
}

TEST(SparseMatrixIndexes, StoredZerosTakePartInProducts)
{
    // A stored 0 meets an infinity: 0 * inf is NaN, which is stored; an
    // absent entry never forms a product.
    const double inf = std::numeric_limits<double>::infinity();
    const SparseMatrix a = build(2, 2, kBoth, {{{0, 0}, 0.0}, {{0, 1}, 1.0}, {{1, 1}, 3.0}});
    const SparseMatrix b = build(2, 2, kBoth, {{{0, 0}, inf}, {{1, 0}, 2.0}, {{0, 1}, inf}});
    SparseMatrix t(2, 2, true, true, nullptr);
    t.setMatMulMat(a, b);
    // (0, 0) is 0 * inf + 1 * 2, so the NaN survives the addition, and (0, 1) is 0 * inf alone.
    // (1, 1) is absent and not NaN, because a has 3 at (1, 1) but b has nothing there. Any NaN
    // matches the expected ones.
    EXPECT_TRUE(sameEntries(entriesOf(t), {{{0, 0}, std::numeric_limits<double>::quiet_NaN()},
                                           {{0, 1}, std::numeric_limits<double>::quiet_NaN()},
                                           {{1, 0}, 6.0}}));
    EXPECT_TRUE(consistent(t));
    SparseMatrix u(2, 2, true, false, nullptr);
    u.setTransMatMulMat(a, b); // a^T b: (0, 0) = 0 * inf, (1, 0) = 1 * inf + 3 * 2
    // The fourth entry is (1, 1) = 1 * inf, from a(0, 1) and b(0, 1); a's 3 at (1, 1) finds no
    // partner in column 1 of b.
    EXPECT_TRUE(sameEntries(entriesOf(u), {{{0, 0}, std::numeric_limits<double>::quiet_NaN()},
                                           {{0, 1}, std::numeric_limits<double>::quiet_NaN()},
                                           {{1, 0}, inf},
                                           {{1, 1}, inf}}));
}

// Compares the product with sums taken from the maps in ascending column order, first for a small
// case and then for a long vector beside three rows.
TEST(SparseMatrixIndexes, MatrixTimesSparseVector)
{
    Rng rng(11);
    const Entries e = randomEntries(rng, 8, 9, 0.3);
    SparseVector v(9, nullptr);
    std::map<std::size_t, double> mv;
    for (std::size_t i = 0; i < 9; i += 2)
        mv[i] = v[i] = rng.value();
    for (Index idx : {kRows, kBoth}) {
        const SparseMatrix m = build(8, 9, idx, e);
        SparseVector r(8, nullptr);
        // An old entry in the result, which must be replaced by the sum of row 3 or vanish when
        // that row meets nothing in v.
        r[3] = 42.0;
        r.setMatMulVec(m, v);
        for (std::size_t i = 0; i < 8; ++i) {
            double s = 0.0;
            for (std::size_t k = 0; k < 9; ++k)
                if (e.count({i, k}) && mv.count(k))
                    s += e.at({i, k}) * mv.at(k);
            // The cast picks the const operator[], so the check reads the element without adding
            // one; a row that shares no position with v reads as 0.
            EXPECT_TRUE(sameBits(static_cast<const SparseVector&>(r)[i], s)) << i;
        }
    }
    // A long vector beside few rows: the rows are merged with v instead.
    const std::size_t N = 1000000;
    SparseVector lv(N, nullptr);
    std::map<std::size_t, double> ml;
    // A position may be drawn twice. Both lv and ml then keep the later value, so they stay equal
    // and may hold fewer than 300 entries.
    for (std::size_t k = 0; k < 300; ++k) {
        const std::size_t i = rng.below(N);
        ml[i] = lv[i] = rng.value();
    }
    Entries le;
    // Row r takes every (r + 2)th position of the vector: each second, third and fourth one. That
    // guarantees matches, and the 50 extra columns, drawn from a million, almost all fall where
    // the vector has nothing.
    for (std::size_t r = 0; r < 3; ++r) {
        std::size_t k = 0;
        for (const auto& x : ml)
            if (k++ % (r + 2) == 0)
                le[{r, x.first}] = rng.value();
        for (int extra = 0; extra < 50; ++extra)
            le[{r, rng.below(N)}] = rng.value();
    }
    const SparseMatrix lm = build(3, N, kRows, le);
    SparseVector lr(3, nullptr);
    lr.setMatMulVec(lm, lv);
    for (std::size_t i = 0; i < 3; ++i) {
        double s = 0.0;
        for (const auto& x : le)
            if (x.first.first == i && ml.count(x.first.second))
                s += x.second * ml.at(x.first.second);
        // Guards the test itself: if a row met none of the vector's entries, a product that
        // skipped everything would pass.
        EXPECT_NE(s, 0.0);
        EXPECT_TRUE(sameBits(static_cast<const SparseVector&>(lr)[i], s)) << i;
    }

    const SparseMatrix cols = build(8, 9, kCols, e);
    SparseVector r(8, nullptr);
    EXPECT_NE(thrownText([&] { r.setMatMulVec(cols, v); }).find("no row index"), std::string::npos);
}

// The vector, as a row, is multiplied by m and the result is added to row 0 of the target,
// whichever indexes the target keeps.
TEST(SparseMatrixIndexes, VectorTimesMatrixAddsIntoRowZero)
{
    const SparseMatrix m = build(3, 4, kRows, {{{0, 1}, 2.0}, {{1, 1}, 3.0}, {{2, 3}, 4.0}, {{1, 0}, -1.0}});
    const double vd[] = {1.0, 2.0, 0.5};
    DvVector v(3, vd);
    for (Index ti : {kRows, kCols, kBoth}) {
        // (0, 1) is there to be added to, and (2, 2), outside row 0, must stay as it is.
        SparseMatrix t = build(3, 4, ti, {{{0, 1}, 10.0}, {{2, 2}, 1.0}});
        t.isSelfAddVecMulMat(v, m);
        // t = (-2, 2 + 6, 0, 2): column 0 gains -2, column 1 10 + 8, column 3 2.
        EXPECT_TRUE(sameEntries(entriesOf(t), {{{0, 0}, -2.0}, {{0, 1}, 18.0}, {{0, 3}, 2.0}, {{2, 2}, 1.0}}));
        EXPECT_TRUE(consistent(t));
    }
}

TEST(SparseMatrixIndexes, AddingAnIndexAndTransposing)
{
    const Entries e = {{{0, 1}, 1.0}, {{0, 2}, 2.0}, {{1, 0}, 3.0}};
    SparseMatrix m = build(2, 3, kRows, e);
    m.addColData();
    EXPECT_EQ(indexOf(m), kBoth);
    EXPECT_TRUE(consistent(m));
    // Adding an index that is already there must not enter the entries a second time.
    m.addColData();
    EXPECT_TRUE(consistent(m));
    EXPECT_TRUE(sameEntries(entriesOf(m), e));
    // From here on the columns alone hold the entries, so the addRowData below has to rebuild the
    // rows from them.
    m.freeRowData();
    EXPECT_EQ(indexOf(m), kCols);
    EXPECT_TRUE(sameEntries(entriesOf(m), e));
    m.addRowData();
    EXPECT_TRUE(consistent(m));
    EXPECT_TRUE(sameEntries(entriesOf(m), e));

    SparseMatrix r = build(2, 3, kRows, e);
    // The row vectors become the column vectors of the transpose, so a matrix that kept only rows
    // now keeps only columns, and the shape goes from 2 x 3 to 3 x 2.
    r.setTransposeSelf();
    EXPECT_EQ(r.rows(), 3u);
    EXPECT_EQ(r.cols(), 2u);
    EXPECT_EQ(indexOf(r), kCols);
    EXPECT_TRUE(sameEntries(entriesOf(r), {{{1, 0}, 1.0}, {{2, 0}, 2.0}, {{0, 1}, 3.0}}));
    EXPECT_TRUE(consistent(r));

    SparseMatrix none(2, 3, false, false, nullptr);
    // Rebuilding one index needs the other as its source, so a matrix with neither must refuse.
    EXPECT_NE(thrownText([&] { none.rebuildColData(); }).find("both indexes"), std::string::npos);
    none.addRowData(); // from nothing: empty rows
    EXPECT_EQ(indexOf(none), kRows);
    EXPECT_TRUE(consistent(none));
}

// --- Element access and blocks --------------------------------------------------------------

TEST(SparseMatrixElements, SetAndGetKeepBothIndexesInStep)
{
    SparseMatrix m(3, 3, true, true, nullptr);
    m.setValue(0, 2, 5.0);
    EXPECT_TRUE(sameEntries(vectorEntries(m.rowVector(0), 0, true), {{{0, 2}, 5.0}}));
    EXPECT_TRUE(sameEntries(vectorEntries(m.colVector(2), 2, false), {{{0, 2}, 5.0}}));
    // Reading an absent element gives 0 and must not store one; the next line checks that there is
    // still a single entry.
    EXPECT_EQ(m.getValue(1, 1), 0.0);
    EXPECT_TRUE(sameEntries(entriesOf(m), {{{0, 2}, 5.0}}));
    // A zero written through setValue becomes an entry, unlike a zero sum in a product, so the
    // count goes to two.
    m.setValue(1, 1, 0.0); // stored
    EXPECT_EQ(entriesOf(m).size(), 2u);
    EXPECT_TRUE(consistent(m));
    // With a single index getValue has to find the element from that side alone. (1, 2) is the
    // mirror of the stored (2, 1), so swapped coordinates would be noticed.
    for (Index idx : {kRows, kCols}) {
        const SparseMatrix one = build(3, 3, idx, {{{2, 1}, 4.0}});
        EXPECT_EQ(one.getValue(2, 1), 4.0);
        EXPECT_EQ(one.getValue(1, 2), 0.0);
    }
}

TEST(SparseMatrixElements, IdentityRowsColumnsAndDenseAssignment)
{
    SparseMatrix m(2, 3, true, true, nullptr);
    m.setValue(1, 2, 7.0);
    // Clears the old (1, 2) and stores the given value on the diagonal even when it is 0. In a 2 x
    // 3 matrix the diagonal has two elements.
    m.setIdentity(0.0);
    EXPECT_TRUE(sameEntries(entriesOf(m), {{{0, 0}, 0.0}, {{1, 1}, 0.0}}));
    const double cv[] = {1.0, 0.0};
    DvVector col(2, cv);
    m.setCol(col, 2);
    const double rv[] = {0.0, 3.0};
    DvVector row(2, rv);
    m.setRow(row, 0);
    // setCol and setRow store zeros too: (1, 2) comes from the column and (0, 0) from the row. The
    // row has two elements for three columns, so (0, 2) keeps the 1.0 that the column put there.
    EXPECT_TRUE(sameEntries(entriesOf(m), {{{0, 0}, 0.0}, {{0, 1}, 3.0}, {{0, 2}, 1.0}, {{1, 1}, 0.0}, {{1, 2}, 0.0}}));
    EXPECT_TRUE(consistent(m));

    // A 2 x 3 view into a 3 x 4 parent: read through the stride.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The fourth value of each line of four lies outside the view, and the 9.0 there would show up
    // as an entry if the stride were ignored.
    const double pd[] = {0.0, 1.0, -0.0, 9.0, nan, 0.0, 2.0, 9.0, 9.0, 9.0, 9.0, 9.0};
    DvMatrix parent(3, 4, 0, pd);
    DvMatrix view;
    view.data = parent.data;
    view.rows = 2;
    view.cols = 3;
    view.stride = 4;
    m = view;
    // Assigning a dense matrix skips zeros of either sign, in contrast to setRow and setCol, and
    // keeps the NaN. The earlier entries of m are gone.
    EXPECT_TRUE(sameEntries(entriesOf(m), {{{0, 1}, 1.0}, {{1, 0}, nan}, {{1, 2}, 2.0}}));
    EXPECT_TRUE(consistent(m));
    view.data = nullptr; // the parent owns the storage
}

TEST(SparseMatrixBlocks, DenseBlockInto4x4)
{
    const double md[] = {1.0, 0.0, 5.0, 2.0, 3.0, 6.0, 7.0, 8.0, 9.0};
    const Matrix m(3, 3, md);
    for (Index idx : {kRows, kCols, kBoth}) {
        SparseMatrix t = build(4, 4, idx, {{{1, 2}, 40.0}, {{0, 0}, 1.5}, {{3, 3}, 2.5}});
        t.setSub_mat(m, 1, 1, 2, 2, 0, 0);
        // The block 1 0 / 2 3 lands at (1, 1). Its zero falls on (1, 2) and removes the 40.0
        // there, so no zero is stored, while (0, 0) and (3, 3) lie outside the block and stay.
        EXPECT_TRUE(sameEntries(entriesOf(t), {{{0, 0}, 1.5}, {{1, 1}, 1.0}, {{2, 1}, 2.0}, {{2, 2}, 3.0}, {{3, 3}, 2.5}}));
        EXPECT_TRUE(consistent(t));
        SparseMatrix all = build(4, 4, idx, {{{3, 3}, 2.5}});
        all.setSub_mat(m, 0, 0, static_cast<DvSize>(-1), static_cast<DvSize>(-1), 0, 0);
        // A count of -1, the largest DvSize, is cut down to what the source has. Eight of its nine
        // elements are not zero, and with the old (3, 3) that makes nine entries.
        EXPECT_EQ(entriesOf(all).size(), 9u);
        EXPECT_EQ(all.getValue(2, 2), 9.0);
    }
}

TEST(SparseMatrixBlocks, SparseBlockCopies)
{
    Rng rng(12);
    const Entries es = randomEntries(rng, 6, 7, 0.5);
    const Entries et = randomEntries(rng, 5, 5, 0.5);
    // Destination row and column, block size, source row and column, and the source's width. The
    // target is 5 x 5, so only the cases with sCols = 5 have rows as wide as its own; one of those
    // copies no rows at all, and the last case takes the far corner of both matrices.
    struct Case {
        std::size_t dr, dc, nr, nc, sr, sc;
        std::size_t sCols;
    };
    const Case cases[] = {
        {1, 1, 2, 3, 0, 2, 7}, {0, 0, 5, 5, 1, 0, 7}, // a wider source: never the whole-row path
        {1, 0, 3, 5, 2, 0, 5},                       // equal widths: whole rows
        {0, 0, 0, 5, 0, 0, 5}, {4, 4, 1, 1, 5, 6, 7},
    };
    for (const Case& k : cases)
        for (Index ti : {kRows, kCols, kBoth})
            for (Index si : {kRows, kCols, kBoth}) {
                SCOPED_TRACE(::testing::Message() << "block " << k.dr << "," << k.dc << " " << k.nr << "x" << k.nc
                                                  << " from " << k.sr << "," << k.sc << " source width " << k.sCols
                                                  << " this " << kIndexNames[ti] << " source " << kIndexNames[si]);
                Entries src;
                for (const auto& x : es)
                    if (x.first.second < k.sCols)
                        src.insert(x);
                const SparseMatrix s = build(6, k.sCols, si, src);
                SparseMatrix t = build(5, 5, ti, et);
                Entries want = et;
                // The model of a block copy: each cell of the block is cleared first and then
                // filled if the source has an entry, so target entries where the source has none
                // must disappear.
                for (std::size_t r = 0; r < k.nr; ++r)
                    for (std::size_t c = 0; c < k.nc; ++c) {
                        want.erase({k.dr + r, k.dc + c});
                        auto it = src.find({k.sr + r, k.sc + c});
                        if (it != src.end())
                            want[{k.dr + r, k.dc + c}] = it->second;
                    }
                t.setSub_mat(s, k.dr, k.dc, k.nr, k.nc, k.sr, k.sc);
                EXPECT_TRUE(sameEntries(entriesOf(t), want));
                EXPECT_TRUE(consistent(t));
            }
}

// Source and destination overlap at (1, 1). Copied in place, the 4 there would be replaced by the
// 1 from (0, 0) before it was read, and (2, 2) would end up as 1; it must be 4.
TEST(SparseMatrixBlocks, SparseBlockFromItselfReadsTheSourceFirst)
{
    const Entries e = {{{0, 0}, 1.0}, {{0, 1}, 2.0}, {{1, 0}, 3.0}, {{1, 1}, 4.0}};
    for (Index idx : {kRows, kCols, kBoth}) {
        SparseMatrix m = build(3, 3, idx, e);
        m.setSub_mat(m, 1, 1, 2, 2, 0, 0);
        EXPECT_TRUE(sameEntries(entriesOf(m), {{{0, 0}, 1.0}, {{0, 1}, 2.0}, {{1, 0}, 3.0}, {{1, 1}, 1.0}, {{1, 2}, 2.0},
                                               {{2, 1}, 3.0}, {{2, 2}, 4.0}}));
        EXPECT_TRUE(consistent(m));
    }
}

TEST(SparseMatrixBlocks, ASourceWithoutIndexThrowsBeforeAnythingIsErased)
{
    const SparseMatrix none(3, 3, false, false, nullptr);
    SparseMatrix t = build(3, 3, kBoth, {{{1, 1}, 5.0}});
    int code = 0;
    // The text is compared whole, so the signature of the function is part of what must not
    // change.
    EXPECT_EQ(thrownText([&] { t.setSub_mat(none, 0, 0, 3, 3, 0, 0); }, &code),
              "void davrel::SparseMatrix::setSub_mat(const davrel::SparseMatrix&, DvSize, DvSize, DvSize, DvSize, "
              "DvSize, DvSize) source has no data");
    EXPECT_EQ(code, 256);
    // The block covers the whole target, so if anything were erased before the check of the
    // source, the 5.0 would be gone.
    EXPECT_TRUE(sameEntries(entriesOf(t), {{{1, 1}, 5.0}}));
}

TEST(SparseMatrixBlocks, DenseOutOfSparse)
{
    for (Index idx : {kRows, kCols, kBoth}) {
        const SparseMatrix m = build(3, 3, idx, {{{1, 1}, 7.0}, {{2, 0}, 1.0}, {{0, 2}, 2.0}});
        Matrix d(2, 3);
        d.setSub_scalar(-1.0, 0, 0, 2, 3);
        m.getDenseSubMatrix(d, 1, 0, 1, 2, 0, 0);
        // Row 1, columns 0 and 1 of m go to the start of d. getDenseSubMatrix takes the source
        // position first and the destination last, the reverse of setSub_mat. The absent (1, 0)
        // writes a 0 over the -1, and the rest of d stays -1.
        const double want[] = {0.0, 7.0, -1.0, -1.0, -1.0, -1.0};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(d.flatRow(k), want[k]) << k;
        Matrix e(4, 4);
        e.setSub_scalar(-1.0, 0, 0, 4, 4);
        e.setSub_mat(m, 1, 1, 3, 3, 0, 0); // the dense matrix's own member
        // m is placed one row and one column in, so m(1, 1) arrives at e(2, 2) and m(2, 0) at e(3,
        // 1). e(1, 1) becomes 0 because m(0, 0) is absent, while e(0, 0) lies outside the block.
        EXPECT_EQ(e(0, 0), -1.0);
        EXPECT_EQ(e(2, 2), 7.0);
        EXPECT_EQ(e(3, 1), 1.0);
        EXPECT_EQ(e(1, 3), 2.0);
        EXPECT_EQ(e(1, 1), 0.0);
        davrel::Vector v(5);
        for (DvSize i = 0; i < 5; ++i)
            v[i] = -1.0;
        m.getDenseColVector(v, 1, 0, 2, 2); // column 0, rows 1..2 -> v[2..3]
        EXPECT_EQ(v[1], -1.0);
        EXPECT_EQ(v[2], 0.0);
        EXPECT_EQ(v[3], 1.0);
        EXPECT_EQ(v[4], -1.0);
        m.getDenseRowVector(v, 0, 1, 2, 0); // row 0, columns 1..2 -> v[0..1]
        EXPECT_EQ(v[0], 0.0);
        EXPECT_EQ(v[1], 2.0);
    }
}

TEST(SparseMatrixBlocks, SubZeroAndResize)
{
    Rng rng(13);
    // Density 1.0 fills each cell, so a block cleared or cut off one row or column too far would
    // lose an entry that is expected.
    const Entries e = randomEntries(rng, 3, 3, 1.0);
    for (Index idx : {kRows, kCols, kBoth}) {
        SparseMatrix m = build(3, 3, idx, e);
        m.setSub_zero(0, 1, 2, 2);
        Entries want = e;
        for (std::size_t r = 0; r < 2; ++r)
            for (std::size_t c = 1; c < 3; ++c)
                want.erase({r, c});
        EXPECT_TRUE(sameEntries(entriesOf(m), want));
        EXPECT_TRUE(consistent(m));

        SparseMatrix s = build(3, 3, idx, e);
        s.resize(2, 2);
        Entries small;
        for (const auto& x : e)
            if (x.first.first < 2 && x.first.second < 2)
                small.insert(x);
        EXPECT_TRUE(sameEntries(entriesOf(s), small));
        EXPECT_TRUE(consistent(s));
        // Growing again must not bring back what the cut to 2 x 2 removed. The write to the new
        // corner (3, 4) then needs both a new row and a new column to be usable.
        s.resize(4, 5);
        s.setValue(3, 4, 1.0);
        small[{3, 4}] = 1.0;
        EXPECT_TRUE(sameEntries(entriesOf(s), small));
        EXPECT_TRUE(consistent(s));
        // With no rows and 3 columns left, the column vectors must have size 0 and no entries;
        // after this the matrix goes through no columns and back to 2 x 2.
        s.resize(0, 3);
        EXPECT_TRUE(entriesOf(s).empty());
        EXPECT_TRUE(consistent(s));
        s.resize(2, 0);
        s.resize(2, 2);
        EXPECT_TRUE(consistent(s));
    }
}

// --- Error texts --------------------------------------------------------------------------

TEST(SparseMatrixErrors, TextsWithoutAnIndex)
{
    const SparseMatrix none(3, 3, false, false, nullptr);
    Matrix d(2, 2);
    d.setSub_scalar(5.0, 0, 0, 2, 2);
    davrel::Vector v(3);
    v[0] = v[1] = v[2] = 4.0;
    // A call and the exact text it must throw. The lambdas capture by reference, so the changes
    // they make to d and v can be looked at after the loop.
    struct Row {
        std::function<void()> call;
        const char* text;
    };
    const Row rows[] = {
        {[&] { none.getValue(0, 0); }, "DvReal davrel::SparseMatrix::getValue(DvSize, DvSize) const no data!"},
        {[&] { none.getDenseSubMatrix(d, 0, 0, 1, 1, 0, 0); },
         "void davrel::SparseMatrix::getDenseSubMatrix(davrel::Matrix&, DvSize, DvSize, DvSize, DvSize, DvSize, "
         "DvSize) const index out of range"},
        {[&] { none.getDenseColVector(v, 0, 0, 2, 0); },
         "void davrel::SparseMatrix::getDenseColVector(davrel::Vector&, DvSize, DvSize, DvSize, DvSize) const index "
         "out of range"},
        {[&] { none.getDenseRowVector(v, 0, 0, 2, 0); },
         "void davrel::SparseMatrix::getDenseRowVector(davrel::Vector&, DvSize, DvSize, DvSize, DvSize) const index "
         "out of range"},
    };
    for (const Row& r : rows) {
        int code = 0;
        EXPECT_EQ(thrownText(r.call, &code), r.text);
        EXPECT_EQ(code, 256);
    }
    // getDenseSubMatrix has set the block to 0 before it finds no index; the
    // vector readers touch nothing.
    EXPECT_EQ(d(0, 0), 0.0);
    EXPECT_EQ(d(1, 1), 5.0);
    EXPECT_EQ(v[0], 4.0);
}

// --- Allocator accounting -----------------------------------------------------------------

TEST(SparseMatrixAllocator, EverythingReturnsWhenTheAllocatorCanFree)
{
    CountingAllocator alloc(true);
    {
        Rng rng(14);
        SparseMatrix m = build(20, 30, kBoth, randomEntries(rng, 20, 30, 0.2), &alloc);
        SparseMatrix c(m);
        c.resize(10, 40);
        c.resize(0, 0);
        c.resize(5, 5);
        m.freeRowData();
        m.addRowData();
        SparseMatrix p(20, 20, true, true, &alloc);
        SparseMatrix mt(m);
        mt.setTransposeSelf();
        // m is 20 x 30 and mt its transpose, so the product fits the 20 x 20 target; both keep
        // both indexes, which covers the rows of m and the columns of mt that it needs.
        p.setMatMulMat(m, mt);
        m.setSub_zero(2, 2, 10, 10);
    }
    EXPECT_EQ(alloc.live(), 0u);
    EXPECT_EQ(alloc.foreignFrees, 0);
}

TEST(SparseMatrixAllocator, NothingIsFreedWhenTheAllocatorCannotFree)
{
    // The flag false stands for an allocator that cannot take memory back. The operations below
    // all remove entries or vectors, and none of them, nor the destructors, may call free on it.
    CountingAllocator alloc(false);
    {
        Rng rng(15);
        SparseMatrix m = build(20, 30, kBoth, randomEntries(rng, 20, 30, 0.2), &alloc);
        SparseMatrix c(m);
        c.setZero();
        c.setSub_zero(0, 0, 20, 30);
        c.resize(10, 10);
        m.setSub_mat(c, 0, 0, 10, 10, 0, 0);
    }
    EXPECT_EQ(alloc.frees, 0);
}

TEST(SparseMatrixAllocator, AFailedResizeKeepsTheMatrixUsable)
{
    CountingAllocator alloc(true);
    {
        SparseMatrix m = build(3, 3, kBoth, {{{1, 1}, 2.0}, {{2, 0}, 1.0}}, &alloc);
        // Growing to 6 x 5 takes four allocations (each index's array and one
        // block of its new vectors): fail each in turn, then none.
        for (int skip = 0; skip < 30; ++skip) {
            SCOPED_TRACE(skip);
            alloc.failAfter(skip);
            bool failed = false;
            try {
                m.resize(6, 5);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
            alloc.failAfter(-1);
            // Both dimensions change or neither does: a failure after the rows had grown must not
            // leave a 6 x 3 matrix.
            EXPECT_EQ(m.rows(), failed ? 3u : 6u);
            EXPECT_EQ(m.cols(), failed ? 3u : 5u);
            EXPECT_TRUE(consistent(m));
            EXPECT_TRUE(sameEntries(entriesOf(m), {{{1, 1}, 2.0}, {{2, 0}, 1.0}}));
            // Goes back to the starting shape so that the next pass grows again. Both entries lie
            // inside 3 x 3 and survive the cut.
            m.resize(3, 3);
            EXPECT_TRUE(consistent(m));
        }
    }
    EXPECT_EQ(alloc.live(), 0u);
}

// A product that runs out of memory part-way clears the matrix (its indexes
// would otherwise disagree, or rows keep entries of the previous result); the
// matrix stays usable and nothing leaks, at every allocation that can fail.
TEST(SparseMatrixAllocator, AProductThatFailsLeavesAnEmptyConsistentMatrix)
{
    Rng rng(31);
    const Entries ea = randomEntries(rng, 7, 5, 0.5);
    const Entries eb = randomEntries(rng, 5, 9, 0.5);
    const Entries old = randomEntries(rng, 7, 9, 0.2);
    const Entries want = product(ea, eb, 7, 5, 9, false);
    Matrix dense(7, 5);
    for (const auto& e : ea)
        dense(e.first.first, e.first.second) = e.second;
    // Into a matrix that holds entries, and into a new one (whose lists take
    // their heads and blocks with their first entries).
    for (const Entries& before : {old, Entries()})
        for (Index ti : {kRows, kCols, kBoth})
            for (bool sparseLeft : {true, false}) {
                SCOPED_TRACE(::testing::Message() << "this " << kIndexNames[ti] << (sparseLeft ? " sparse" : " dense")
                                                  << (before.empty() ? " empty" : " filled"));
                CountingAllocator alloc(true);
                {
                    const SparseMatrix a = build(7, 5, kRows, ea, &alloc);
                    const SparseMatrix b = build(5, 9, kCols, eb, &alloc);
                    bool succeeded = false;
                    for (int skip = 0; !succeeded && skip < 400; ++skip) {
                        SCOPED_TRACE(skip);
                        // Each pass starts from a new matrix, filled before the allocator is told
                        // to fail, so that the failure falls in the product and meets the same
                        // starting state.
                        SparseMatrix t = build(7, 9, ti, before, &alloc);
                        alloc.failAfter(skip);
                        try {
                            if (sparseLeft)
                                t.setMatMulMat(a, b);
                            else
                                t.setMatMulMat(dense, b);
                            succeeded = true;
                        } catch (const std::bad_alloc&) {
                        }
                        alloc.failAfter(-1);
                        EXPECT_TRUE(consistent(t));
                        // After a failure the expected result is empty, even when the matrix held
                        // entries before the call: neither the old content nor part of the new may
                        // remain.
                        EXPECT_TRUE(sameEntries(entriesOf(t), succeeded ? want : Entries()));
                        // Usable again: the product once more, now with memory.
                        t.setMatMulMat(a, b);
                        EXPECT_TRUE(sameEntries(entriesOf(t), want));
                        EXPECT_TRUE(consistent(t));
                    }
                    // A product that needed more than 400 allocations would leave the loop without
                    // success, and this would report it.
                    EXPECT_TRUE(succeeded);
                }
                EXPECT_EQ(alloc.live(), 0u);
                EXPECT_EQ(alloc.foreignFrees, 0);
            }
}

// Products written again and again into one matrix, the result alternately
// large and small, so that the nodes a smaller result leaves over serve the
// next larger one: the entries are right each time, and all the memory goes
// back at the end.
TEST(SparseMatrixAllocator, ProductsRewrittenAlternatelyLargeAndSmall)
{
    Rng rng(47);
    // Both left operands are 30 x 12, at about 216 and 18 entries, so the two results have the
    // same shape but differ greatly in how many entries they store.
    const Entries eBig = randomEntries(rng, 30, 12, 0.6);
    const Entries eSmall = randomEntries(rng, 30, 12, 0.05);
    const Entries eb = randomEntries(rng, 12, 40, 0.5);
    const Entries wantBig = product(eBig, eb, 30, 12, 40, false);
    const Entries wantSmall = product(eSmall, eb, 30, 12, 40, false);
    for (Index ti : {kRows, kCols, kBoth}) {
        SCOPED_TRACE(kIndexNames[ti]);
        CountingAllocator alloc(true);
        {
            const SparseMatrix big = build(30, 12, kRows, eBig, &alloc);
            const SparseMatrix small = build(30, 12, kRows, eSmall, &alloc);
            const SparseMatrix b = build(12, 40, kCols, eb, &alloc);
            SparseMatrix t(30, 40, ti & kRows, ti & kCols, &alloc);
            for (int round = 0; round < 40; ++round) {
                SCOPED_TRACE(round);
                // Starts with the large result, so each small one has nodes to leave over; 40
                // rounds repeat the change of size often enough for a wrong reuse to show.
                const bool large = round % 2 == 0;
                t.setMatMulMat(large ? big : small, b);
                ASSERT_TRUE(sameEntries(entriesOf(t), large ? wantBig : wantSmall));
                ASSERT_TRUE(consistent(t));
            }
        }
        EXPECT_EQ(alloc.live(), 0u);
        EXPECT_EQ(alloc.foreignFrees, 0);
    }
}

// --- Random sequence against a model ---------------------------------------------------------
// The matrix under test and a map of its stored entries go through the same
// operations; after each step the entries, the consistency of the indexes and
// a dense copy (through getDenseSubMatrix and Matrix::setSub_mat) must agree
// with the model.

namespace {

// Runs one sequence of operations for a given index choice, allocator and seed. All draws come
// from the seed, and the asserts stop at the first step that goes wrong, whose number is in the
// trace.
void runMatrixSequence(Index idx, bool canFree, std::uint64_t seed, int steps)
{
    SCOPED_TRACE(::testing::Message() << "index " << kIndexNames[idx] << " canFree " << canFree);
    CountingAllocator alloc(canFree);
    {
        Rng rng(seed);
        // SkipListLevels is seeded as well as the test's own generator, so that a failing run can
        // be repeated with the same seed.
        SkipListLevels::seed(static_cast<std::uint32_t>(seed));
        std::size_t R = 9, C = 12;
        SparseMatrix m(R, C, idx & kRows, idx & kCols, &alloc);
        Entries model;
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE(::testing::Message() << "step " << step);
            const int op = static_cast<int>(rng.below(13));
            // Drawn before the operation is chosen, even when the matrix has no rows or columns;
            // the cases that use r or c check for that first.
            const std::size_t r = rng.below(R), c = rng.below(C);
            const double x = rng.value();
            switch (op) {
            // Three of the thirteen numbers lead to a single write, so the matrix fills up again
            // after the operations that clear or cut it.
            case 0:
            case 1:
            case 2:
                if (R > 0 && C > 0) {
                    m.setValue(r, c, x);
                    model[{r, c}] = x;
                }
                break;
            case 3: {
                // The start may equal R or C, which leaves an empty block, and otherwise the block
                // reaches at most to the edge.
                const std::size_t r0 = rng.below(R + 1), c0 = rng.below(C + 1);
                const std::size_t nr = rng.below(R - r0 + 1), nc = rng.below(C - c0 + 1);
                m.setSub_zero(r0, c0, nr, nc);
                for (auto it = model.begin(); it != model.end();)
                    if (it->first.first >= r0 && it->first.first < r0 + nr && it->first.second >= c0 &&
                        it->first.second < c0 + nc)
                        it = model.erase(it);
                    else
                        ++it;
                break;
            }
            case 4: {
                const std::size_t nr = rng.below(R + 1), nc = rng.below(C + 1);
                const std::size_t dr = rng.below(R - nr + 1), dc = rng.below(C - nc + 1);
                // One row and two columns larger than the block, which is read from (1, 2), so a
                // wrong source offset picks up other values. About two in three elements are 0 and
                // must erase what lies under them.
                Matrix src(nr + 1, nc + 2);
                for (DvSize k = 0; k < src.rows * src.cols; ++k)
                    src.flatRow(k) = rng.below(3) == 0 ? rng.value() : 0.0;
                m.setSub_mat(src, dr, dc, nr, nc, 1, 2);
                for (std::size_t i = 0; i < nr; ++i)
                    for (std::size_t j = 0; j < nc; ++j) {
                        model.erase({dr + i, dc + j});
                        if (src(1 + i, 2 + j) != 0.0)
                            model[{dr + i, dc + j}] = src(1 + i, 2 + j);
                    }
                break;
            }
            case 5: {
                const std::size_t nr = R == 0 ? 0 : rng.below(R + 1), nc = rng.below(C + 1);
                const std::size_t dr = rng.below(R - nr + 1), dc = rng.below(C - nc + 1);
                const std::size_t sc = rng.below(2) == 0 ? 0 : rng.below(3);
                // Picks from kRows, kCols and kBoth; position 0 is skipped because a source
                // without an index throws.
                const Index si = kIndexes[1 + rng.below(3)];
                // Half the time the source is as wide as the target wherever the block allows it,
                // the width at which whole rows can be taken; otherwise it is wider than the block
                // needs by three columns.
                const std::size_t sCols = rng.below(2) == 0 ? std::max(C, sc + nc) : sc + nc + 3;
                const Entries se = randomEntries(rng, nr + 2, sCols, 0.3);
                const SparseMatrix s = build(nr + 2, sCols, si, se, &alloc);
                m.setSub_mat(s, dr, dc, nr, nc, 1, sc);
                for (std::size_t i = 0; i < nr; ++i)
                    for (std::size_t j = 0; j < nc; ++j) {
                        model.erase({dr + i, dc + j});
                        auto it = se.find({1 + i, sc + j});
                        if (it != se.end())
                            model[{dr + i, dc + j}] = it->second;
                    }
                break;
            }
            case 6: {
                // Two times in three each dimension goes back to 9 or 12. The rest of the time it
                // is random and may be 0, so the later operations also run on matrices without
                // rows or columns.
                const std::size_t nR = rng.below(3) == 0 ? rng.below(12) : 9;
                const std::size_t nC = rng.below(3) == 0 ? rng.below(14) : 12;
                m.resize(nR, nC);
                for (auto it = model.begin(); it != model.end();)
                    if (it->first.first >= nR || it->first.second >= nC)
                        it = model.erase(it);
                    else
                        ++it;
                R = nR;
                C = nC;
                break;
            }
            case 7: {
                // Swaps the kept index as well when there is only one, so after this idx need no
                // longer describe m.
                m.setTransposeSelf();
                Entries t;
                for (const auto& e : model)
                    t[{e.first.second, e.first.first}] = e.second;
                model.swap(t);
                std::swap(R, C);
                break;
            }
            case 12: {
                // A product written over whatever the matrix holds: its lists
                // take the new entries into the nodes they have, grow or
                // shrink, and must then serve every later operation.
                const std::size_t K = 1 + rng.below(7);
                const double density = rng.below(2) == 0 ? 0.15 : 0.7;
                const Entries ea = randomEntries(rng, R, K, density);
                const Entries eb = randomEntries(rng, K, C, density);
                const SparseMatrix b = build(K, C, kCols, eb, &alloc);
                if (rng.below(2) == 0) {
                    // The left operand is sparse or dense at random, with the same entries, so
                    // both forms of the product share the expected result below.
                    m.setMatMulMat(build(R, K, kRows, ea, &alloc), b);
                } else {
                    Matrix d(R, K);
                    for (const auto& e : ea)
                        d(e.first.first, e.first.second) = e.second;
                    m.setMatMulMat(d, b);
                }
                model = product(ea, eb, R, K, C, false);
                break;
            }
            case 8:
                m.isSelfMulSca(x);
                for (auto& e : model)
                    e.second *= x;
                break;
            case 9: {
                // Asks m for its index and not idx, because a transpose may have turned rows into
                // columns, and without a common index the addition would throw.
                const SparseMatrix b = build(R, C, indexOf(m), randomEntries(rng, R, C, 0.2), &alloc);
                const Entries eb = entriesOf(b);
                m.isSelfAddMat(b);
                model = mergeInPlace(model, eb, [](double y) { return y; });
                break;
            }
            case 10:
                if (R > 0 && C > 0) {
                    // Checks one element, then a whole row and a whole column through the dense
                    // readers, each of which must give 0 where the model has no entry.
                    EXPECT_TRUE(sameBits(m.getValue(r, c), at(model, r, c)));
                    davrel::Vector v(C);
                    m.getDenseRowVector(v, r, 0, C, 0);
                    for (std::size_t j = 0; j < C; ++j)
                        EXPECT_TRUE(sameBits(v[j], at(model, r, j)));
                    davrel::Vector w(R);
                    m.getDenseColVector(w, 0, c, R, 0);
                    for (std::size_t i = 0; i < R; ++i)
                        EXPECT_TRUE(sameBits(w[i], at(model, i, c)));
                }
                break;
            // Reached by number 11. The copy must hold the same entries, and a matrix with both
            // indexes sometimes drops its columns and rebuilds them from the rows; kBoth is not
            // affected by transposes, so idx can be tested here.
            default: {
                SparseMatrix copy(m);
                EXPECT_TRUE(sameEntries(entriesOf(copy), model));
                if (idx == kBoth && rng.below(2) == 0) {
                    m.freeColData();
                    m.addColData();
                }
                break;
            }
            }
            ASSERT_EQ(m.rows(), R);
            ASSERT_EQ(m.cols(), C);
            ASSERT_TRUE(sameEntries(entriesOf(m), model)) << "op " << op;
            ASSERT_TRUE(consistent(m)) << "op " << op;
            if (R > 0 && C > 0) {
                // One row and column larger than m and filled with -7, with m copied to (1, 1):
                // absent entries must overwrite the -7 with 0, and the corner outside the block
                // must keep it.
                Matrix dense(R + 1, C + 1);
                dense.setSub_scalar(-7.0, 0, 0, R + 1, C + 1);
                dense.setSub_mat(m, 1, 1, R, C, 0, 0);
                for (std::size_t i = 0; i < R; ++i)
                    for (std::size_t j = 0; j < C; ++j)
                        ASSERT_TRUE(sameBits(dense(1 + i, 1 + j), at(model, i, j)));
                ASSERT_EQ(dense(0, 0), -7.0);
            }
        }
    }
    // With an allocator that can free, all the memory must be back; with one that cannot, free
    // must not have been called at all.
    if (canFree) {
        EXPECT_EQ(alloc.live(), 0u);
    } else {
        EXPECT_EQ(alloc.frees, 0);
    }
    EXPECT_EQ(alloc.foreignFrees, 0);
}

} // namespace

// Six runs of 1500 steps. The seeds are 78, 79 and 80 for rows, cols and both, the same for either
// allocator, so each sequence is repeated with and without freeing.
TEST(SparseMatrixModel, RandomSequencesAgainstAModel)
{
    for (bool canFree : {true, false})
        for (Index idx : {kRows, kCols, kBoth})
            runMatrixSequence(idx, canFree, 77 + static_cast<std::uint64_t>(idx), 1500);
}
