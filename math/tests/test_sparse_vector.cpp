// SparseVector over its skip list: link levels, the edge cases of each
// member, aliasing of operands, allocator accounting, and a long random
// sequence of operations checked against std::map after every step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "davrel_vector.h"
#include "sparsevector.h"
#include "test_sparse_util.h"

using davrel::SkipListLevels;
using davrel::SparseVector;
using sparse_test::CountingAllocator;
using sparse_test::Rng;

namespace {

// The tests describe vector contents as such a map from index to value. A key that is present
// means a stored entry, even when its value is 0.0, so the map can tell a stored zero from an
// absent one, which a dense array could not.
typedef std::map<std::size_t, double> Map;

// Reads the vector out through forEach rather than operator[], because the non-const operator[]
// would store entries while looking.
Map contents(const SparseVector& v)
{
    Map m;
    std::vector<std::size_t> order;
    // The callback takes a plain void pointer and its lambda captures nothing, so the map and the
    // index list travel through this struct.
    struct Ctx {
        Map* m;
        std::vector<std::size_t>* order;
    } ctx{&m, &order};
    v.forEach(&ctx, [](void* c, std::size_t i, double x) {
        Ctx* k = static_cast<Ctx*>(c);
        k->order->push_back(i);
        (*k->m)[i] = x;
    });
    // The map sorts its keys and would hide a wrong visiting order, so the order is checked on the
    // separate list. The strict comparison also reports an index visited twice.
    for (std::size_t k = 1; k < order.size(); ++k)
        EXPECT_LT(order[k - 1], order[k]) << "forEach out of order";
    return m;
}

// Compares more strictly than ==, which takes 0.0 and -0.0 as equal. Two NaNs count as equal
// whatever their payload, since == would reject them.
bool sameBits(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

::testing::AssertionResult sameMap(const Map& got, const Map& want)
{
    // Equal sizes must be settled first: the loop below advances both iterators but tests only the
    // end of want.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " entries, expected " << want.size();
    auto g = got.begin();
    for (auto w = want.begin(); w != want.end(); ++w, ++g) {
        if (g->first != w->first || !sameBits(g->second, w->second))
            return ::testing::AssertionFailure() << "entry (" << g->first << ", " << g->second << "), expected ("
                                                 << w->first << ", " << w->second << ")";
    }
    return ::testing::AssertionSuccess();
}

// Writes through operator[], so keys must be below size, and a 0.0 in the map becomes a stored
// zero. With the default a, the vector is built with a null allocator pointer.
SparseVector make(std::size_t size, const Map& entries, Allocator* a = nullptr)
{
    SparseVector v(size, a);
    for (const auto& e : entries)
        v[e.first] = e.second;
    return v;
}

} // namespace

// --- Levels -------------------------------------------------------------------------

TEST(SparseVectorLevels, MaxLevelsFromSize)
{
    // The expected count is 1 plus the base-4 logarithm of the size, rounded up, with sizes 0 and
    // 1 both giving 1. So 16 gives 3 and 17 gives 4, and the largest 64-bit size gives 32 + 1 =
    // 33.
    const std::pair<std::size_t, int> table[] = {{0, 1},  {1, 1},  {2, 2},    {4, 2},   {5, 3},
                                                 {16, 3}, {17, 4}, {64, 4},   {65, 5},  {1000, 6},
                                                 {1024, 6}, {1025, 7}, {SIZE_MAX, 33}};
    for (const auto& row : table) {
        EXPECT_EQ(SparseVector::levelsForSize(row.first), row.second) << row.first;
        // The SIZE_MAX row checks only the static function; the smaller sizes also check that a
        // constructed vector uses the same number.
        if (row.first < 100000) {
            SparseVector v(row.first, nullptr);
            EXPECT_EQ(v.maxLevels(), row.second);
        }
    }
}

TEST(SparseVectorLevels, LevelsStayFixedWhenResizedOrAssigned)
{
    // Size 4 gives two levels, and neither growing to 1000 nor taking over a vector with six
    // levels may change that. With the cap at 2, topLevel() can be at most 1 even after 1000
    // entries are stored.
    SparseVector v(4, nullptr);
    v.resize(1000);
    EXPECT_EQ(v.maxLevels(), 2);
    SparseVector big(1000, nullptr);
    v = big;
    EXPECT_EQ(v.size(), 1000u);
    EXPECT_EQ(v.maxLevels(), 2);
    for (std::size_t i = 0; i < 1000; ++i)
        v[i] = 1.0;
    EXPECT_LE(v.topLevel(), 1);
}

TEST(SparseVectorLevels, SizeOneStaysOnLevelZero)
{
    // One level means level 0 only. Clearing and storing again makes the entry new each round, and
    // as one draw in four is 0, 200 rounds would almost surely show a cap that is not applied.
    SparseVector v(1, nullptr);
    for (int k = 0; k < 200; ++k) {
        v[0] = k;
        v.setZero();
        v[0] = 1.0;
        EXPECT_EQ(v.topLevel(), 0);
    }
}

TEST(SparseVectorLevels, GeneratorDrawsUniformTwoBitsAndRepeatsFromASeed)
{
    // Each value is expected 90000 / 4 = 22500 times with a standard deviation of about 130, so
    // the tolerance of 900 is close to seven deviations. The fixed seed makes the outcome the same
    // on each run.
    SkipListLevels::seed(42);
    std::vector<int> first;
    int counts[4] = {0, 0, 0, 0};
    for (int i = 0; i < 90000; ++i) {
        const int d = SkipListLevels::rand4();
        ASSERT_GE(d, 0);
        ASSERT_LE(d, 3);
        ++counts[d];
        if (i < 100)
            first.push_back(d);
    }
    for (int c : counts)
        EXPECT_NEAR(c, 22500, 900);
    // Seeding again must restart the sequence, which runSequence relies on to repeat its skip list
    // shapes.
    SkipListLevels::seed(42);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(SkipListLevels::rand4(), first[i]);
}

// A level is the count of 0 draws before the first other one, up to the
// cap, with one draw more than the level: the same levels, and the draws
// after them, as drawing one by one, for every cap and every position in the
// generator's steps (long runs of zeros included).
TEST(SparseVectorLevels, LevelsAreTheDrawsOneByOne)
{
    // The first pass builds the reference from rand4() alone; the second replays the same seed
    // through level(). Both must compute cap and the draws in between in the same way, or the two
    // sequences drift apart.
    for (std::uint32_t seed : {1u, 42u, 777u}) {
        std::vector<int> want;
        SkipListLevels::seed(seed);
        for (int i = 0; i < 40000; ++i) {
            // Caps run from 0 to 16, with extra zeros at multiples of 13, so that the capped case
            // is met often.
            const int cap = i % 13 == 0 ? 0 : (i * 7) % 17;
            int level = 0;
            for (;;) {
                // The draw comes before the cap test, so a draw is used up even at the cap. Draws
                // 0, 0, 3 give level 2 with cap 5 after three draws, but level 1 with cap 1 after
                // two.
                if (SkipListLevels::rand4() != 0 || level == cap)
                    break;
                ++level;
            }
            want.push_back(level);
            // The offset of 100 keeps these raw draws apart from levels, which are at most 16.
            // They also show that level() left the generator at the right position.
            if (i % 5 == 0)
                want.push_back(100 + SkipListLevels::rand4()); // draws in between
        }
        SkipListLevels::seed(seed);
        std::size_t at = 0;
        int highest = 0;
        for (int i = 0; i < 40000; ++i) {
            const int cap = i % 13 == 0 ? 0 : (i * 7) % 17;
            const int level = SkipListLevels::level(cap);
            highest = level > highest ? level : highest;
            ASSERT_EQ(level, want[at++]) << "seed " << seed << " draw " << i;
            if (i % 5 == 0) {
                ASSERT_EQ(100 + SkipListLevels::rand4(), want[at++]);
            }
        }
        EXPECT_GE(highest, 6); // long runs of zeros were met
    }
}

TEST(SparseVectorLevels, TheProcessRandomGeneratorIsLeftAlone)
{
    // Two values are recorded after a known seed, then the seed is set again. If storing entries
    // called std::rand(), the values read afterwards would be shifted and no longer match a and b.
    std::srand(1234);
    const int a = std::rand();
    const int b = std::rand();
    std::srand(1234);
    {
        SparseVector v(100000, nullptr);
        // 7919 shares no factor with 100000, so the 5000 indices are distinct and arrive out of
        // order.
        for (std::size_t i = 0; i < 5000; ++i)
            v[(i * 7919) % 100000] = 1.0;
    }
    EXPECT_EQ(std::rand(), a);
    EXPECT_EQ(std::rand(), b);
}

TEST(SparseVectorLevels, ManyEntriesUseSeveralLevels)
{
    // An entry reaches level 3 with chance 1/64, so about 62 of the 4000 entries are expected
    // there or higher. Levels count from 0, so the top one must stay below maxLevels().
    SparseVector v(100000, nullptr);
    for (std::size_t i = 0; i < 4000; ++i)
        v[(i * 7919) % 100000] = 1.0;
    EXPECT_GE(v.topLevel(), 3);
    EXPECT_LT(v.topLevel(), v.maxLevels());
}

// --- Edge cases of the members --------------------------------------------------------

TEST(SparseVectorEdges, ReadingThroughTheNonConstFormStoresAZero)
{
    // The reference cv selects the const operator[], which returns 0.0 for an absent index and
    // stores nothing. The same read through v inserts an entry, so tests that must not change a
    // vector read it through a const reference.
    SparseVector v(10, nullptr);
    const SparseVector& cv = v;
    EXPECT_EQ(cv[3], 0.0);
    EXPECT_TRUE(contents(v).empty());
    EXPECT_EQ(v[3], 0.0);
    EXPECT_TRUE(sameMap(contents(v), {{3, 0.0}}));
}

TEST(SparseVectorEdges, ResizeDropsEntriesAtAndBeyondTheNewSize)
{
    // Growing keeps the entries as they are. Shrinking to 3 drops index 3 itself as well as 5,
    // since valid indices are then 0 to 2.
    SparseVector v = make(6, {{1, 1.0}, {3, 3.0}, {5, 5.0}});
    v.resize(10);
    EXPECT_TRUE(sameMap(contents(v), {{1, 1.0}, {3, 3.0}, {5, 5.0}}));
    v.resize(3);
    EXPECT_EQ(v.size(), 3u);
    EXPECT_TRUE(sameMap(contents(v), {{1, 1.0}}));
    v.resize(0);
    EXPECT_TRUE(contents(v).empty());
}

TEST(SparseVectorEdges, SubZeroRanges)
{
    struct Row {
        std::size_t start, count;
        Map want;
    };
    // The range is start up to but not including start + count. Row {2, 3} clears 2 to 4, {5, 3}
    // reaches the last index 7, and {3, 1} falls into a gap. The rows with count 0 must change
    // nothing, even at start 0, where start + count - 1 would wrap around.
    const Row rows[] = {
        {0, 8, {}},
        {2, 0, {{0, 1.0}, {2, 2.0}, {4, 4.0}, {7, 7.0}}},
        {0, 0, {{0, 1.0}, {2, 2.0}, {4, 4.0}, {7, 7.0}}},
        {2, 3, {{0, 1.0}, {7, 7.0}}},
        {0, 3, {{4, 4.0}, {7, 7.0}}},
        {5, 3, {{0, 1.0}, {2, 2.0}, {4, 4.0}}},
        {3, 1, {{0, 1.0}, {2, 2.0}, {4, 4.0}, {7, 7.0}}},
    };
    for (const Row& r : rows) {
        SparseVector v = make(8, {{0, 1.0}, {2, 2.0}, {4, 4.0}, {7, 7.0}});
        v.setSub_zero(r.start, r.count);
        EXPECT_TRUE(sameMap(contents(v), r.want)) << r.start << "+" << r.count;
    }
}

TEST(SparseVectorEdges, NormalizeSelf)
{
    // The length is sqrt(9 + 16) = 5. The expected entries are written as a product with the
    // reciprocal because 3.0 * (1.0 / 5.0) and 3.0 / 5.0 can differ in the last bit, and sameMap
    // would notice.
    SparseVector v = make(5, {{1, 3.0}, {4, 4.0}});
    EXPECT_EQ(v.setNormalizeSelf(), 5.0);
    EXPECT_TRUE(sameMap(contents(v), {{1, 3.0 * (1.0 / 5.0)}, {4, 4.0 * (1.0 / 5.0)}}));
    EXPECT_NEAR(v[1], 0.6, 2e-16);
    // The length is about 1.4e-17, which is treated as zero: the call returns 0.0 and removes the
    // entries instead of scaling them up.
    SparseVector tiny = make(5, {{0, 1e-17}, {2, -1e-17}});
    EXPECT_EQ(tiny.setNormalizeSelf(), 0.0);
    EXPECT_TRUE(contents(tiny).empty());
    // A NaN length does not take that path. It is returned, and scaling by it turns the ordinary
    // entry at 2 into NaN as well.
    SparseVector nan = make(5, {{0, std::numeric_limits<double>::quiet_NaN()}, {2, 1.0}});
    EXPECT_TRUE(std::isnan(nan.setNormalizeSelf()));
    EXPECT_TRUE(std::isnan(nan[2]));
}

TEST(SparseVectorEdges, AssignFromDenseSkipsExactZerosOnly)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // -0.0 compares equal to 0.0 and is skipped, while NaN compares unequal and is stored. The old
    // size of 2 and the old entry 9.0 must both give way to the dense operand.
    const double d[] = {0.0, 2.0, 0.0, -1.0, -0.0, nan};
    DvVector dense(6, d);
    SparseVector v(2, nullptr);
    v[1] = 9.0;
    v = dense;
    EXPECT_EQ(v.size(), 6u);
    EXPECT_TRUE(sameMap(contents(v), {{1, 2.0}, {3, -1.0}, {5, nan}}));
}

TEST(SparseVectorEdges, CancellingValuesStayStored)
{
    // 2.5 + -2.5 gives 0.0, and the entry remains. Arithmetic does not prune zeros, so the set of
    // stored indices depends on the operands' indices and not on their values.
    SparseVector a = make(4, {{1, 2.5}});
    SparseVector b = make(4, {{1, -2.5}});
    a.isSelfAddVec(b);
    EXPECT_TRUE(sameMap(contents(a), {{1, 0.0}}));
}

TEST(SparseVectorEdges, DotProducts)
{
    // Only shared indices count: a and b meet at 4 and 9, giving 3 * 7 and -1 * 2, while a and c
    // interleave without meeting.
    SparseVector a = make(10, {{1, 2.0}, {4, 3.0}, {9, -1.0}});
    SparseVector b = make(10, {{0, 5.0}, {4, 7.0}, {9, 2.0}});
    SparseVector c = make(10, {{2, 5.0}, {5, 7.0}});
    SparseVector e(10, nullptr);
    EXPECT_EQ(a.dotProduct(b), 21.0 + -2.0);
    EXPECT_EQ(a.dotProduct(c), 0.0);
    EXPECT_EQ(a.dotProduct(e), 0.0);
    EXPECT_EQ(e.dotProduct(a), 0.0);
    EXPECT_EQ(a.dotProduct(a), 4.0 + 9.0 + 1.0);
    // With stride 3, entry i is multiplied by element 3 * i, so 1, 4 and 9 read elements 3, 12 and
    // 27. The filler of 100 makes a read at a wrong position visible in the sum.
    std::vector<double> strided(30, 100.0);
    strided[3] = 1.0;
    strided[12] = 2.0;
    strided[27] = 4.0;
    EXPECT_EQ(a.dotProduct(strided.data(), 3), 2.0 + 6.0 - 4.0);
    std::vector<double> dense(10, 0.5);
    DvVector dv(10, dense.data());
    EXPECT_EQ(a.dotProduct(dv), 1.0 + 1.5 - 0.5);
}

TEST(SparseVectorEdges, SubVectorsOutAndIn)
{
    SparseVector v = make(10, {{1, 1.0}, {3, 3.0}, {6, 6.0}, {9, 9.0}});
    // The -1 filler shows which elements are written: gaps inside the range become 0, and elements
    // outside it keep -1.
    davrel::Vector d(8);
    for (DvSize i = 0; i < 8; ++i)
        d[i] = -1.0;
    v.getSubVector(d, 2, 4, 3); // this[3..6] into d[2..5]
    const double want[] = {-1, -1, 3, 0, 0, 6, -1, -1};
    for (DvSize i = 0; i < 8; ++i)
        EXPECT_EQ(d[i], want[i]) << i;

    SparseVector src = make(10, {{0, 0.0}, {2, 2.0}, {5, 5.0}});
    // Source index 2 lands at 2 - 1 + 4 = 5. The old entry 6 lies in the target range 4 to 7 and
    // vanishes because the source has nothing for it, while 9 lies outside and stays.
    SparseVector t = v;
    t.setSubVector(src, 4, 4, 1); // src[1..4] into t[4..7]: only 2 -> 5
    EXPECT_TRUE(sameMap(contents(t), {{1, 1.0}, {3, 3.0}, {5, 2.0}, {9, 9.0}}));
    SparseVector z = v;
    z.setSubVector(src, 0, 0, 0); // a count of 0 changes nothing
    EXPECT_TRUE(sameMap(contents(z), contents(v)));
    SparseVector keep = make(10, {{0, 7.0}});
    keep.setSubVector(src, 0, 3, 0); // stored zeros of src are copied
    EXPECT_TRUE(sameMap(contents(keep), {{0, 0.0}, {2, 2.0}}));

    const double dd[] = {0.0, 4.0, 0.0, 8.0};
    DvVector dense(4, dd);
    // The dense values 4, 0, 8 go to 2, 3 and 4. The old entry at 3 is removed and the dense zero
    // is not stored, unlike the stored zero of a sparse source above.
    SparseVector u = v;
    u.setSubVector(dense, 2, 3, 1); // dense[1..3] into u[2..4]
    EXPECT_TRUE(sameMap(contents(u), {{1, 1.0}, {2, 4.0}, {4, 8.0}, {6, 6.0}, {9, 9.0}}));
    SparseVector u0 = v;
    u0.setSubVector(dense, 0, 0, 0);
    EXPECT_TRUE(sameMap(contents(u0), contents(v)));
}

TEST(SparseVectorEdges, SubVectorFromItselfReadsTheSourceFirst)
{
    // Copying in ascending order while reading the changed list would spread the first value and
    // leave 1.0 at 1, 2 and 3. The expected result needs the source values as they were before the
    // call.
    SparseVector v = make(10, {{0, 1.0}, {1, 2.0}, {2, 3.0}});
    v.setSubVector(v, 1, 3, 0); // overlapping shift right by one
    EXPECT_TRUE(sameMap(contents(v), {{0, 1.0}, {1, 1.0}, {2, 2.0}, {3, 3.0}}));
}

// --- Aliasing of operands ---------------------------------------------------------------

TEST(SparseVectorAliasing, Table)
{
    const Map ma = {{0, 1.5}, {2, -2.0}, {5, 4.0}};
    const Map mb = {{2, 3.0}, {3, 7.0}, {5, 4.0}};
    // Each op gets both vectors, and both are checked afterwards, so a row also proves that an
    // operand which is not the target stays unchanged.
    struct Row {
        const char* name;
        void (*op)(SparseVector& a, SparseVector& b);
        Map wantA;
        Map wantB;
    };
    // Results are compared by bits, so the sign of a zero matters. At index 5 both operands hold
    // 4.0: with b as target and subtrahend the result is -0.0, the negative of 4.0 - 4.0, while
    // with a as target it is 0.0. Subtracting a vector from itself leaves stored zeros, not an
    // empty vector.
    const Row rows[] = {
        {"b.setVecSubVec(a, b)", [](SparseVector& a, SparseVector& b) { b.setVecSubVec(a, b); }, ma,
         {{0, 1.5}, {2, -(3.0 - -2.0)}, {3, -7.0}, {5, -0.0}}},
        {"a.setVecSubVec(a, b)", [](SparseVector& a, SparseVector& b) { a.setVecSubVec(a, b); },
         {{0, 1.5}, {2, -5.0}, {3, -7.0}, {5, 0.0}}, mb},
        {"b.setVecAddVec(a, b)", [](SparseVector& a, SparseVector& b) { b.setVecAddVec(a, b); }, ma,
         {{0, 1.5}, {2, 1.0}, {3, 7.0}, {5, 8.0}}},
        {"a.setScaMulVecAddScaMulVec(2, a, 3, b)",
         [](SparseVector& a, SparseVector& b) { a.setScaMulVecAddScaMulVec(2, a, 3, b); },
         {{0, 3.0}, {2, 5.0}, {3, 21.0}, {5, 20.0}}, mb},
        {"b.setScaMulVecAddScaMulVec(2, a, 3, b)",
         [](SparseVector& a, SparseVector& b) { b.setScaMulVecAddScaMulVec(2, a, 3, b); }, ma,
         {{0, 3.0}, {2, 5.0}, {3, 21.0}, {5, 20.0}}},
        {"a.setScaMulVecAddScaMulVec(2, a, 3, a)",
         [](SparseVector& a, SparseVector&) { a.setScaMulVecAddScaMulVec(2, a, 3, a); },
         {{0, 7.5}, {2, -10.0}, {5, 20.0}}, mb},
        {"a.isSelfAddVec(a)", [](SparseVector& a, SparseVector&) { a.isSelfAddVec(a); },
         {{0, 3.0}, {2, -4.0}, {5, 8.0}}, mb},
        {"a.isSelfSubVec(a)", [](SparseVector& a, SparseVector&) { a.isSelfSubVec(a); },
         {{0, 0.0}, {2, 0.0}, {5, 0.0}}, mb},
        {"a.isSelfAddScaMulVec(2, a)", [](SparseVector& a, SparseVector&) { a.isSelfAddScaMulVec(2, a); },
         {{0, 4.5}, {2, -6.0}, {5, 12.0}}, mb},
        {"a.setNegVec(a)", [](SparseVector& a, SparseVector&) { a.setNegVec(a); },
         {{0, -1.5}, {2, 2.0}, {5, -4.0}}, mb},
        {"a.setVecAddVec(a, a)", [](SparseVector& a, SparseVector&) { a.setVecAddVec(a, a); },
         {{0, 3.0}, {2, -4.0}, {5, 8.0}}, mb},
        {"a = a", [](SparseVector& a, SparseVector&) { a = static_cast<const SparseVector&>(a); }, ma, mb},
    };
    for (const Row& r : rows) {
        // Built anew for each row, since the operations change them.
        SparseVector a = make(8, ma);
        SparseVector b = make(8, mb);
        r.op(a, b);
        EXPECT_TRUE(sameMap(contents(a), r.wantA)) << r.name;
        EXPECT_TRUE(sameMap(contents(b), r.wantB)) << r.name;
    }
}

// --- Allocator accounting -------------------------------------------------------------

TEST(SparseVectorAllocator, EverythingReturnsWhenTheAllocatorCanFree)
{
    // The allocator is declared outside the inner block so that it outlives the vectors, and the
    // counts are read after their destructors have run.
    CountingAllocator alloc(true);
    {
        SparseVector v(1000, &alloc);
        for (std::size_t i = 0; i < 1000; i += 3)
            v[i] = 1.0;
        v.setSub_zero(10, 100);
        v.resize(500);
        SparseVector w(v);
        w.isSelfAddVec(v);
        v.setZero();
        // Checked before the destructors, so it shows that clearing and shrinking already give
        // blocks back.
        EXPECT_GT(alloc.frees, 0);
    }
    EXPECT_EQ(alloc.live(), 0u);
    // Stays 0 only if each non-null block passed to free() was live in this allocator, which also
    // rules out freeing a block twice.
    EXPECT_EQ(alloc.foreignFrees, 0);
}

TEST(SparseVectorAllocator, NothingIsFreedWhenTheAllocatorCannotFree)
{
    // The same kinds of removal with canFree() false: entries must leave the list without a call
    // to free(), from the destructors too. The blocks stay with the allocator, which releases them
    // when it is destroyed.
    CountingAllocator alloc(false);
    {
        SparseVector v(1000, &alloc);
        for (std::size_t i = 0; i < 1000; i += 3)
            v[i] = 1.0;
        v.setSub_zero(10, 100);
        v.resize(500);
        v.setSub_zero(0, 500);
        // Stores into a list that was emptied without freeing, so insertion must work from that
        // state.
        v[4] = 2.0;
        SparseVector w(v);
        w.setZero();
        v.setZero();
    }
    EXPECT_EQ(alloc.frees, 0);
    EXPECT_GT(alloc.mallocs, 0);
}

TEST(SparseVectorAllocator, AFailedNodeAllocationLinksNothing)
{
    CountingAllocator alloc(true);
    {
        SparseVector v(100, &alloc);
        for (std::size_t i = 0; i < 100; i += 10)
            v[i] = static_cast<double>(i);
        const Map before = contents(v);
        // With 0 the very next allocation through alloc throws. Index 55 is not among the stored
        // multiples of 10, so writing it needs a new node.
        alloc.failAfter(0);
        EXPECT_THROW(v[55] = 1.0, std::bad_alloc);
        // The temporary source uses the default allocator argument, so the failure can only come
        // from v. Index 3 holds nothing in v, so clearing the target range removes nothing and the
        // comparison with before stays valid.
        EXPECT_THROW(v.setSubVector(make(100, {{3, 1.0}}), 3, 1, 3), std::bad_alloc);
        // A negative count switches the failure off again.
        alloc.failAfter(-1);
        EXPECT_TRUE(sameMap(contents(v), before));
        v[55] = 1.0; // the list is still sound
        EXPECT_EQ(static_cast<const SparseVector&>(v)[55], 1.0);
        // A vector that never held an entry allocates with its first one.
        SparseVector e(100, &alloc);
        alloc.failAfter(0);
        EXPECT_THROW(e[7] = 1.0, std::bad_alloc);
        alloc.failAfter(-1);
        EXPECT_TRUE(contents(e).empty());
        e[7] = 1.0;
        EXPECT_TRUE(sameMap(contents(e), Map{{7, 1.0}}));
    }
    // Also shows that the failed attempts left no block behind.
    EXPECT_EQ(alloc.live(), 0u);
}

// --- Model-based random sequence ----------------------------------------------------------
// Each step applies one operation to the vector under test and the same
// operation, by its definition, to a std::map; both must then hold the same
// entries bit for bit. Two companions supply operands.

namespace {

// Mirrors one vector under test. Keys of m stay below size, and each operation must update both
// members as the vector would.
struct Model {
    std::size_t size;
    Map m;
};

// Returns 0.0 for an absent key without inserting it, which Map's own operator[] would do.
double at(const Map& m, std::size_t i)
{
    auto it = m.find(i);
    return it == m.end() ? 0.0 : it->second;
}

// Both ends are included. Callers skip the call for an empty range: with start 0 and count 0, last
// would wrap to the largest index and the whole map would be erased.
void eraseRange(Map& m, std::size_t first, std::size_t last)
{
    m.erase(m.lower_bound(first), m.upper_bound(last));
}

// An index found only in b gets the contribution alone, not 0.0 plus it: 0.0 + -0.0 is 0.0 and
// would lose the sign that sameBits checks. Entries found only in t stay as they are.
template <class F>
void mergeInto(Map& t, const Map& b, F contribution)
{
    Map orig = t;
    for (const auto& e : b) {
        auto it = orig.find(e.first);
        t[e.first] = it != orig.end() ? it->second + contribution(e.second) : contribution(e.second);
    }
}

// Builds the union of both index sets. One-sided entries go through their own function instead of
// being paired with 0.0, again to keep the sign of a zero.
template <class FA, class FB, class FAB>
Map mergeOf(const Map& a, const Map& b, FA onlyA, FB onlyB, FAB both)
{
    Map r;
    for (const auto& e : a) {
        auto it = b.find(e.first);
        r[e.first] = it != b.end() ? both(e.second, it->second) : onlyA(e.second);
    }
    for (const auto& e : b)
        if (a.find(e.first) == a.end())
            r[e.first] = onlyB(e.second);
    return r;
}

// Adds in ascending index order starting from 0.0. The order matters because rounding depends on
// it and the result is compared bit for bit.
double dot(const Map& a, const Map& b)
{
    double s = 0.0;
    for (const auto& e : a) {
        auto it = b.find(e.first);
        if (it != b.end())
            s += e.second * it->second;
    }
    return s;
}

// An index can be drawn twice, in which case the later value wins on both sides, so count is an
// upper limit for the new entries.
void randomFill(Rng& rng, SparseVector& v, Model& m, std::size_t count)
{
    for (std::size_t k = 0; k < count && m.size > 0; ++k) {
        const std::size_t i = rng.below(m.size);
        const double x = rng.value();
        v[i] = x;
        m.m[i] = x;
    }
}

// The operands and the skip list levels both derive from seed, so the traced size, canFree and
// seed are enough to repeat a failing run. Between steps w keeps the full size, while v may be
// shorter.
void runSequence(std::size_t size, bool canFree, std::uint64_t seed, int steps)
{
    SCOPED_TRACE(::testing::Message() << "size " << size << " canFree " << canFree << " seed " << seed);
    CountingAllocator alloc(canFree);
    {
        Rng rng(seed);
        SkipListLevels::seed(static_cast<std::uint32_t>(seed));
        SparseVector v(size, &alloc);
        SparseVector w(size, &alloc);
        Model mv{size, {}};
        Model mw{size, {}};
        for (int step = 0; step < steps; ++step) {
            SCOPED_TRACE(::testing::Message() << "step " << step);
            const std::size_t n = mv.size;
            // For n equal to 0, below() returns 0, which is no valid index, so the cases that use
            // i test n first.
            const std::size_t i = rng.below(n);
            const double x = rng.value();
            int op = static_cast<int>(rng.below(22));
            // Entries of a longer companion would land beyond this vector's
            // size, which callers never do: merge only at equal sizes.
            if (mv.size != mw.size && (op == 9 || op == 10 || op == 11 || op == 13 || op == 15))
                op = 8;
            switch (op) {
            case 0:
            case 1:
            case 2:
                if (n > 0) {
                    v[i] = x;
                    mv.m[i] = x;
                }
                break;
            // The non-const read stores a zero when the index is absent. emplace does the same in
            // the model and leaves an existing value alone.
            case 3:
                if (n > 0) {
                    EXPECT_TRUE(sameBits(v[i], at(mv.m, i)));
                    mv.m.emplace(i, 0.0);
                }
                break;
            case 4:
                if (n > 0) {
                    EXPECT_TRUE(sameBits(static_cast<const SparseVector&>(v)[i], at(mv.m, i)));
                }
                break;
            case 5: {
                // start may equal n, which leaves only count 0, so the empty range at the very end
                // is covered too.
                const std::size_t start = rng.below(n + 1);
                const std::size_t count = rng.below(n - start + 1);
                v.setSub_zero(start, count);
                if (count > 0)
                    eraseRange(mv.m, start, start + count - 1);
                break;
            }
            case 6: {
                const std::size_t dst = rng.below(n + 1);
                const std::size_t count = rng.below(n - dst + 1);
                // Taking the smaller of count and mw.size keeps the unsigned subtraction from
                // wrapping.
                const std::size_t src = rng.below(mw.size - (count < mw.size ? count : mw.size) + 1);
                if (count > mw.size)
                    break;
                const bool self = rng.below(4) == 0;
                const Map& sm = self ? mv.m : mw.m;
                // Collected before the call, because with self the source is the vector being
                // changed. Source index e.first moves to e.first - src + dst; subtracting first
                // cannot wrap, as e.first is at least src.
                Map moved;
                for (const auto& e : sm)
                    if (e.first >= src && e.first < src + count)
                        moved[e.first - src + dst] = e.second;
                v.setSubVector(self ? v : w, dst, count, src);
                if (count > 0)
                    eraseRange(mv.m, dst, dst + count - 1);
                for (const auto& e : moved)
                    mv.m[e.first] = e.second;
                break;
            }
            case 7: {
                const std::size_t dst = rng.below(n + 1);
                const std::size_t count = rng.below(n - dst + 1);
                // Reading starts at element 2, so count elements end one short of the array's end,
                // and an offset error would pick up other values.
                std::vector<double> d(count + 3, 0.0);
                for (double& e : d)
                    e = rng.below(3) == 0 ? rng.value() : 0.0;
                DvVector dv(static_cast<DvSize>(d.size()), d.data());
                v.setSubVector(dv, dst, count, 2);
                if (count > 0)
                    eraseRange(mv.m, dst, dst + count - 1);
                for (std::size_t k = 0; k < count; ++k)
                    if (d[2 + k] != 0.0)
                        mv.m[dst + k] = d[2 + k];
                break;
            }
            case 8: {
                // Shrink now and then, grow back to the full size otherwise.
                const std::size_t to = rng.below(3) == 0 ? rng.below(n + 1) : size;
                v.resize(to);
                // Growing adds no entries, so the model changes only on shrinking; to < n also
                // ensures that n - 1 does not wrap.
                if (to < n)
                    eraseRange(mv.m, to, n - 1);
                mv.size = to;
                break;
            }
            case 9:
                v.isSelfAddVec(w);
                mergeInto(mv.m, mw.m, [](double y) { return y; });
                break;
            case 10:
                v.isSelfSubVec(w);
                mergeInto(mv.m, mw.m, [](double y) { return -y; });
                break;
            case 11:
                v.isSelfAddScaMulVec(x, w);
                mergeInto(mv.m, mw.m, [x](double y) { return x * y; });
                break;
            case 12:
                v.isSelfMulSca(x);
                for (auto& e : mv.m)
                    e.second *= x;
                break;
            case 13:
                // The target is the second operand here. The model can still add w to v, since
                // swapping the two terms of one addition does not change its result.
                v.setVecAddVec(w, v);
                mergeInto(mv.m, mw.m, [](double y) { return y; });
                break;
            case 14: {
                // r has the full size, so entries of w beyond a shortened v still fit. That is why
                // this case may run at unequal sizes.
                SparseVector r(size, &alloc);
                r.setVecSubVec(v, w);
                EXPECT_TRUE(sameMap(contents(r), mergeOf(
                                                       mv.m, mw.m, [](double a) { return a; },
                                                       [](double b) { return -b; },
                                                       [](double a, double b) { return a + -b; })));
                break;
            }
            case 15: {
                const double y = rng.value();
                v.setScaMulVecAddScaMulVec(x, v, y, w);
                mv.m = mergeOf(
                    mv.m, mw.m, [x](double a) { return x * a; }, [y](double b) { return y * b; },
                    [x, y](double a, double b) { return x * a + y * b; });
                break;
            }
            case 16:
                EXPECT_TRUE(sameBits(v.dotProduct(w), dot(mv.m, mw.m)));
                EXPECT_TRUE(sameBits(w.dotProduct(v), dot(mw.m, mv.m)));
                break;
            case 17: {
                double s = 0.0, q = 0.0;
                for (const auto& e : mv.m) {
                    s += e.second;
                    q += e.second * e.second;
                }
                EXPECT_TRUE(sameBits(v.sumVal(), s));
                EXPECT_TRUE(sameBits(v.cartesianLength(), std::sqrt(q)));
                break;
            }
            case 18: {
                // Refill the companion, or swap the roles by copying.
                if (rng.below(2) == 0) {
                    w.setZero();
                    mw.m.clear();
                    randomFill(rng, w, mw, rng.below(size + 1));
                } else {
                    SparseVector copy(v);
                    EXPECT_TRUE(sameMap(contents(copy), mv.m));
                    // w takes the size of v with the copy and is then grown back, so it is again
                    // as long as the loop expects; its entries lie below the smaller size and
                    // survive.
                    w = copy;
                    mw = mv;
                    w.resize(size);
                    mw.size = size;
                }
                break;
            }
            case 19: {
                const std::size_t len = size;
                std::vector<double> d(len);
                for (double& e : d)
                    e = rng.below(4) == 0 ? rng.value() : 0.0;
                DvVector dv(static_cast<DvSize>(len), d.data());
                // The array is filled each time but assigned only once in eight, so v is not
                // constantly replaced. The assignment also brings v back to full size.
                if (rng.below(8) == 0) {
                    v = dv;
                    mv.size = len;
                    mv.m.clear();
                    for (std::size_t k = 0; k < len; ++k)
                        if (d[k] != 0.0)
                            mv.m[k] = d[k];
                }
                break;
            }
            case 20: {
                const std::size_t count = rng.below(n + 1);
                const std::size_t src = rng.below(n - count + 1);
                davrel::Vector out(count + 2);
                // Guards on both sides of the target range show a write before or after it.
                out[0] = out[count + 1] = 99.0;
                v.getSubVector(out, 1, count, src);
                EXPECT_EQ(out[0], 99.0);
                EXPECT_EQ(out[count + 1], 99.0);
                for (std::size_t k = 0; k < count; ++k)
                    EXPECT_TRUE(sameBits(out[1 + k], at(mv.m, src + k)));
                break;
            }
            default:
                if (rng.below(2) == 0) {
                    v.isSelfNegVec();
                    for (auto& e : mv.m)
                        e.second = -e.second;
                } else {
                    // Reaches the same result as isSelfNegVec() through a second vector and an
                    // assignment. Negating a stored 0.0 must give -0.0 either way.
                    SparseVector r(v.size(), &alloc);
                    r.setNegVec(v);
                    v = r;
                    for (auto& e : mv.m)
                        e.second = -e.second;
                }
                break;
            }
            EXPECT_EQ(v.size(), mv.size);
            ASSERT_TRUE(sameMap(contents(v), mv.m)) << "op " << op;
            // w is checked as well, so an operation that alters its operand fails in that very
            // step.
            ASSERT_TRUE(sameMap(contents(w), mw.m));
            ASSERT_GE(v.topLevel(), 0);
            ASSERT_LT(v.topLevel(), v.maxLevels());
        }
    }
    // Without freeing, blocks are expected to remain live, so there only the absence of free()
    // calls can be checked.
    if (canFree) {
        EXPECT_EQ(alloc.live(), 0u);
    } else {
        EXPECT_EQ(alloc.frees, 0);
    }
    EXPECT_EQ(alloc.foreignFrees, 0);
}

} // namespace

TEST(SparseVectorModel, RandomSequencesAgainstStdMap)
{
    // 4 and 5, like 16 and 17, lie on both sides of a change in the number of levels. The seed
    // does not depend on canFree, so both kinds of allocator go through the same operations.
    const std::size_t sizes[] = {1, 2, 4, 5, 16, 17, 64, 1000};
    for (bool canFree : {true, false})
        for (std::size_t size : sizes)
            runSequence(size, canFree, 1000 + size, size >= 64 ? 3000 : 1500);
}
