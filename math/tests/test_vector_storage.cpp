// Vector storage states, construction, relocation, comparison, resizing and
// rearrangement.
#include "test_vector_util.h"

#include <functional>

using davrel::Vector;
using vt::elems;
using vt::kInf;
using vt::kNaN;
using vt::sameElements;
using vt::thrownText;
using vt::vec;

namespace {

// Both texts are compared whole with the what() of the thrown exception, so signature, spacing and
// message must match character for character. The table further down expects the changeSize text
// from push_back, pop_back and erase too, while insertItems refuses under its own name.
const char* const kChangeSizeText =
    "void davrel::Vector::changeSize(DvSize) Resizing of this object is not allowed";
const char* const kInsertText =
    "void davrel::Vector::insertItems(DvSize, DvSize, DvReal) Resizing of this object is not allowed";

// Bit 0 of flags marks storage that the vector itself must release. It is masked out, so other
// flag bits do not affect the answer.
bool isOwned(const DvVector& v) { return v.data != nullptr && (v.flags & 1u) != 0; }
// All three fields must be cleared. An owned block of length zero would fail this check, which is
// how the tests tell an empty vector from a leftover allocation.
bool isWithoutStorage(const DvVector& v) { return v.data == nullptr && v.size == 0 && v.flags == 0; }

} // namespace

// --- Construction -------------------------------------------------------------

TEST(VectorStorage, DefaultIsWithoutStorage)
{
    Vector v;
    EXPECT_TRUE(isWithoutStorage(v));
}

TEST(VectorStorage, SizedConstructionOwnsAndCopies)
{
    const double src[3] = {1.5, -2, 3};
    Vector v(3, src);
    EXPECT_TRUE(isOwned(v));
    EXPECT_NE(v.data, src);
    EXPECT_TRUE(sameElements(v, {1.5, -2, 3}));

    // Without a source array the new elements are set to zero, not left uninitialised.
    Vector z(4);
    EXPECT_TRUE(isOwned(z));
    EXPECT_TRUE(sameElements(z, {0, 0, 0, 0}));

    // A size of zero wins over a non-null source: nothing is allocated.
    Vector none(0, src);
    EXPECT_TRUE(isWithoutStorage(none));
}

TEST(VectorStorage, CopyOwnsItsOwnStorage)
{
    Vector a = vec({1, 2, 3});
    // A view of two elements of a, starting at index 1, so it shows {2, 3} without owning them.
    Vector wrapped(2, a, 1);
    Vector copy(wrapped);
    EXPECT_TRUE(isOwned(copy));
    EXPECT_NE(copy.data, a.data + 1);
    EXPECT_TRUE(sameElements(copy, {2, 3}));
    // Copying a view yields a separate block, so this write must not reach a, whose element 1
    // stays 2.
    copy.data[0] = 9;
    EXPECT_EQ(a.data[1], 2);

    Vector empty;
    Vector emptyCopy(empty);
    EXPECT_TRUE(isWithoutStorage(emptyCopy));
}

TEST(VectorStorage, CopyAssignmentTakesSourceSize)
{
    Vector a = vec({1, 2, 3});
    Vector b = vec({7});
    b = a;
    EXPECT_TRUE(isOwned(b));
    EXPECT_TRUE(sameElements(b, {1, 2, 3}));
    EXPECT_NE(b.data, a.data);
    b = b; // self-assignment keeps everything
    EXPECT_TRUE(sameElements(b, {1, 2, 3}));
    Vector none;
    b = none;
    EXPECT_EQ(b.size, 0u);
}

TEST(VectorStorage, WrappingConstructorsCopyNothing)
{
    Vector a = vec({0, 1, 2, 3, 4});
    Vector view(3, a, 2);
    EXPECT_EQ(view.data, a.data + 2);
    EXPECT_EQ(view.size, 3u);
    EXPECT_EQ(view.flags, 0u);
    // Writing through the view changes a itself, because view element 0 is a's element 2.
    view.data[0] = 42;
    EXPECT_EQ(a.data[2], 42);

    // A matrix with stride 4 and 3 columns: index r * cols is row r, other
    // indexes start inside a row.
    std::vector<double> buf = {0, 1, 2, -1, 10, 11, 12, -1};
    // The record is filled in by hand with flags 0, so buf remains the owner of the memory.
    DvMatrix m;
    m.data = buf.data();
    m.rows = 2;
    m.cols = 3;
    m.stride = 4;
    m.flags = 0;
    // The index counts elements without padding: 3 / 3 gives row 1 and 3 % 3 gives column 0, so
    // the data starts at 1 * 4 + 0 = 4 in the buffer.
    Vector row1(m, 3);
    EXPECT_EQ(row1.data, buf.data() + 4);
    EXPECT_EQ(row1.size, 3u);
    EXPECT_EQ(row1.flags, 0u);
    // Index 4 is row 1, column 1, which lies at 1 * 4 + 1 = 5. Using the index directly as an
    // offset would give 4.
    Vector inside(m, 4);
    EXPECT_EQ(inside.data, buf.data() + 5);
    row1.data[1] = 99;
    EXPECT_EQ(buf[5], 99);

    // With zero columns an index cannot be split into row and column, so the constructor has to
    // avoid the division and give an empty vector, even for index 5.
    DvMatrix noCols;
    noCols.data = buf.data();
    noCols.rows = 2;
    noCols.cols = 0;
    noCols.stride = 4;
    noCols.flags = 0;
    Vector empty(noCols, 5);
    EXPECT_TRUE(isWithoutStorage(empty));
    // The pointers are cleared so that neither record still refers to buf when it goes out of
    // scope.
    m.data = nullptr;
    noCols.data = nullptr;
}

TEST(VectorStorage, QuaternionConstructionAndAssignment)
{
    const DvQuaternion q{0.5, -1, 2, 3};
    Vector v(q);
    EXPECT_TRUE(isOwned(v));
    EXPECT_TRUE(sameElements(v, {0.5, -1, 2, 3}));

    Vector w = vec({9, 9, 9, 9, 9});
    // Assigning a quaternion overwrites the first four elements in place. The size stays 5 and the
    // last element keeps its 9.
    w = DvQuaternion{1, 2, 3, 4};
    EXPECT_TRUE(sameElements(w, {1, 2, 3, 4, 9}));
}

// --- constructRange ---------------------------------------------------------------

TEST(VectorStorage, ConstructRangeTable)
{
    struct Case
    {
        double start, step, end;
        std::vector<double> expected;
    };
    // The expected counts follow from truncating (end - start) / step + 1 + 0.5. For 0, 1, 2.4
    // that is 3.9, so three elements; for 0, 1, -0.6 it is 0.9, so none.
    const Case cases[] = {
        {0, 0.5, 2, {0, 0.5, 1, 1.5, 2}},
        {2, -0.5, 0, {2, 1.5, 1, 0.5, 0}},
        {0, 1, 2.4, {0, 1, 2}},
        {0, 1, -0.6, {}},
        // (0.3 - 0) / 0.1 = 2.9999999999999996; + 1 + 0.5 = 4.5: four elements.
        {0, 0.1, 0.3, {0, 0.1, 0.2, 0.30000000000000004}},
        {5, 1, 5, {5}},
        // Counts that are negative, infinite or NaN give an empty vector.
        {0, 1, -5, {}},
        {0, 1, -1e300, {}},
        {0, 0, 1, {}},
        {0, 0, 0, {}},
        {0, 0, -1, {}},
        {0, kNaN, 1, {}},
        {kNaN, 1, 1, {}},
        {0, 1, kInf, {}},
        {0, -1, kInf, {}},
    };
    for (const Case& c : cases) {
        Vector v;
        Vector& r = v.constructRange(c.start, c.step, c.end);
        EXPECT_EQ(&r, &v);
        EXPECT_TRUE(sameElements(v, c.expected)) << c.start << " " << c.step << " " << c.end;
        // An empty range must leave no storage at all, not an owned block of length zero.
        if (c.expected.empty())
            EXPECT_TRUE(isWithoutStorage(v));
        else
            EXPECT_TRUE(isOwned(v));
    }
    // No running sum: element i is i * step + start.
    Vector v;
    // (100 - 0.1) / 0.1 is about 999, and 999 + 1.5 truncates to 1000 elements. At this length a
    // running sum would have gathered enough rounding error to fail the bitwise comparison.
    v.constructRange(0.1, 0.1, 100);
    ASSERT_EQ(v.size, 1000u);
    for (DvSize i = 0; i < v.size; ++i)
        ASSERT_TRUE(vt::sameDouble(v.data[i], static_cast<double>(i) * 0.1 + 0.1)) << i;
}

// --- relocate and element assignment ------------------------------------------------

TEST(VectorStorage, RelocateToSamePointerKeepsFlags)
{
    Vector v = vec({1, 2});
    const DvDataFlags f = v.flags;
    // Passing the current pointer must do nothing: the 0 is not stored as the new flags, and the
    // block is not released, since the vector goes on using it.
    v.relocate(v.data, 0);
    EXPECT_EQ(v.flags, f);
    EXPECT_TRUE(sameElements(v, {1, 2}));
}

TEST(VectorStorage, RelocateReleasesOwnedAndKeepsSize)
{
    std::vector<double> buf = {7, 8, 9};
    Vector v = vec({1, 2, 3});
    v.relocate(buf.data(), 0); // the owned storage is released (ASan checks)
    EXPECT_EQ(v.data, buf.data());
    EXPECT_EQ(v.size, 3u);
    EXPECT_EQ(v.flags, 0u);
    EXPECT_TRUE(sameElements(v, {7, 8, 9}));
    // With flags 0 the vector is now a view on buf, so a change of size is refused.
    EXPECT_EQ(thrownText([&] { v.changeSize(2); }), kChangeSizeText);

    // Handing a types-library buffer over as owned storage.
    DvVector other;
    // The three values of buf are copied into a block allocated by the types library, the kind of
    // block that a vector with flag 1 may release.
    DvVector_construct(&other, 3, buf.data());
    double* owned = other.data;
    // The record gives up the block before v takes it. Otherwise two owners would release the same
    // memory.
    other.data = nullptr;
    other.size = 0;
    other.flags = 0;
    v.relocate(owned, 1);
    EXPECT_EQ(v.flags, 1u);
    // Growing works again because flag 1 made v the owner. The three elements are kept and the new
    // one is zero.
    v.changeSize(4);
    EXPECT_TRUE(sameElements(v, {7, 8, 9, 0}));
}

TEST(VectorStorage, AssignFromArray)
{
    const double src[3] = {4, 5, 6};
    Vector v = vec({1, 2, 3});
    double* before = v.data;
    // Assignment from a bare pointer carries no length: it copies as many elements as the vector
    // already has, into the existing storage. The array must therefore hold at least that many.
    v = src;
    EXPECT_EQ(v.data, before);
    EXPECT_TRUE(sameElements(v, {4, 5, 6}));
    // A null pointer is ignored and the elements stay as they were. The cast selects the pointer
    // overload.
    v = static_cast<const double*>(nullptr);
    EXPECT_TRUE(sameElements(v, {4, 5, 6}));
    Vector none;
    // The size is zero, so nothing is copied and no storage is created, although src has three
    // elements.
    none = src;
    EXPECT_TRUE(isWithoutStorage(none));

    double out[3] = {0, 0, 0};
    v.toArray(out);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[2], 6);
}

// --- Comparison ---------------------------------------------------------------------

TEST(VectorStorage, ComparisonTable)
{
    const double next1 = std::nextafter(1.0, 2.0);
    const double nanA = kNaN;
    struct Case
    {
        std::vector<double> a, b;
        bool eq, tol01, ulp0, ulp1;
    };
    // The flags in each row are the results of ==, of a tolerance of 0.1, and of a distance of 0
    // and 1 representable steps. The step comparison accepts equal infinities and NaNs, which the
    // other two reject.
    const Case cases[] = {
        {{}, {}, true, true, true, true},
        {{1}, {}, false, false, false, false},
        {{1, 2}, {1, 2, 3}, false, false, false, false},
        {{1, 2}, {1, 2}, true, true, true, true},
        {{0.0}, {-0.0}, true, true, true, true},
        {{1}, {next1}, false, true, false, true},
        {{1, 2}, {1, 2.05}, false, true, false, false},
        {{1}, {1.1}, false, false, false, false}, // |1 - 1.1| computes to 0.10000000000000009
        {{kInf}, {kInf}, false, false, true, true},
        {{nanA}, {nanA}, false, false, true, true},
        {{1, nanA}, {1, 2}, false, false, false, false},
    };
    for (const Case& c : cases) {
        Vector a(c.a.size(), c.a.data()), b(c.b.size(), c.b.data());
        EXPECT_EQ(a == b, c.eq);
        EXPECT_EQ(a != b, !c.eq);
        EXPECT_EQ(a.isEqual(b), c.eq);
        EXPECT_EQ(a.isEqual(b, 0.1), c.tol01);
        // The cast to DvSize selects the overload that counts representable steps, while the 0.1
        // above selects the absolute tolerance.
        EXPECT_EQ(a.isEqual(b, DvSize(0)), c.ulp0);
        EXPECT_EQ(a.isEqual(b, DvSize(1)), c.ulp1);
    }
    // Compared with itself, an infinite or NaN element is still unequal.
    Vector self = vec({1, kInf});
    EXPECT_FALSE(self == self);
    EXPECT_TRUE(self.isEqual(self, DvSize(0)));
}

TEST(VectorStorage, IsNotZero)
{
    EXPECT_FALSE(Vector().isNotZero());
    EXPECT_FALSE(vec({0, -0.0, 0}).isNotZero());
    // No tolerance is applied, so even 1e-300 counts as not zero. Negative zero still counts as
    // zero, and NaN as not zero.
    EXPECT_TRUE(vec({0, 0, 1e-300}).isNotZero());
    EXPECT_TRUE(vec({0, kNaN}).isNotZero());
}

// --- Resizing over the three storage states -------------------------------------------

namespace {

enum class State { Owned, Wrapped, None };

struct ResizeCase
{
    const char* name;
    State state;
    // Run once on a vector prepared in the given state; it may throw.
    std::function<void(Vector&)> op;
    std::vector<double> expected; // elements afterwards
    const char* text;             // "" when nothing is thrown
};

} // namespace

TEST(VectorStorage, ResizeTable)
{
    const std::vector<double> base = {1, 2, 3};
    // An insert or erase of zero items is accepted in every state. Without storage, push_back and
    // changeSize allocate, but insertItems refuses. The erase count is cut to what remains: with
    // index 1 and count ~0 the sum index + count wraps to 0, so the cut cannot rely on that sum.
    const ResizeCase cases[] = {
        {"owned changeSize same", State::Owned, [](Vector& v) { v.changeSize(3); }, {1, 2, 3}, ""},
        {"owned grow", State::Owned, [](Vector& v) { v.changeSize(5); }, {1, 2, 3, 0, 0}, ""},
        {"owned shrink", State::Owned, [](Vector& v) { v.changeSize(2); }, {1, 2}, ""},
        {"owned shrink to 0", State::Owned, [](Vector& v) { v.changeSize(0); }, {}, ""},
        {"owned insert", State::Owned, [](Vector& v) { v.insertItems(1, 2, 9); }, {1, 9, 9, 2, 3}, ""},
        {"owned insert front", State::Owned, [](Vector& v) { v.insertItems(0, 1, 8); }, {8, 1, 2, 3}, ""},
        {"owned insert end", State::Owned, [](Vector& v) { v.insertItems(3, 1, 8); }, {1, 2, 3, 8}, ""},
        {"owned insert none", State::Owned, [](Vector& v) { v.insertItems(1, 0, 8); }, {1, 2, 3}, ""},
        {"owned push_back", State::Owned, [](Vector& v) { v.push_back(7); }, {1, 2, 3, 7}, ""},
        {"owned pop_back", State::Owned, [](Vector& v) { v.pop_back(); }, {1, 2}, ""},
        {"owned erase front", State::Owned, [](Vector& v) { v.erase(0, 1); }, {2, 3}, ""},
        {"owned erase tail", State::Owned, [](Vector& v) { v.erase(1, 99); }, {1}, ""},
        {"owned erase all count", State::Owned, [](Vector& v) { v.erase(1, ~DvSize(0)); }, {1}, ""},
        {"owned erase nothing", State::Owned, [](Vector& v) { v.erase(1, 0); }, {1, 2, 3}, ""},

        {"wrapped changeSize same", State::Wrapped, [](Vector& v) { v.changeSize(3); }, {1, 2, 3}, ""},
        {"wrapped grow", State::Wrapped, [](Vector& v) { v.changeSize(4); }, {1, 2, 3}, kChangeSizeText},
        {"wrapped shrink", State::Wrapped, [](Vector& v) { v.changeSize(0); }, {1, 2, 3}, kChangeSizeText},
        {"wrapped insert", State::Wrapped, [](Vector& v) { v.insertItems(0, 1, 5); }, {1, 2, 3}, kInsertText},
        {"wrapped insert none", State::Wrapped, [](Vector& v) { v.insertItems(0, 0, 5); }, {1, 2, 3}, ""},
        {"wrapped push_back", State::Wrapped, [](Vector& v) { v.push_back(5); }, {1, 2, 3}, kChangeSizeText},
        {"wrapped pop_back", State::Wrapped, [](Vector& v) { v.pop_back(); }, {1, 2, 3}, kChangeSizeText},
        // erase moves the kept elements before changeSize refuses.
        {"wrapped erase", State::Wrapped, [](Vector& v) { v.erase(0, 1); }, {2, 3, 3}, kChangeSizeText},
        {"wrapped erase nothing", State::Wrapped, [](Vector& v) { v.erase(3, 0); }, {1, 2, 3}, ""},

        {"none changeSize same", State::None, [](Vector& v) { v.changeSize(0); }, {}, ""},
        {"none grow", State::None, [](Vector& v) { v.changeSize(2); }, {0, 0}, ""},
        {"none insert", State::None, [](Vector& v) { v.insertItems(0, 1, 5); }, {}, kInsertText},
        {"none insert none", State::None, [](Vector& v) { v.insertItems(0, 0, 5); }, {}, ""},
        {"none push_back", State::None, [](Vector& v) { v.push_back(5); }, {5}, ""},
        {"none pop_back", State::None, [](Vector& v) { v.pop_back(); }, {}, ""},
        {"none erase", State::None, [](Vector& v) { v.erase(0, 1); }, {}, ""},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before v so that it is destroyed after it; in the wrapped state v points into
        // this block.
        Vector owner(base.size(), base.data());
        Vector v;
        // Assignment gives v a block of its own. In the wrapped state relocate leaves the size at
        // 0, so it is set by hand. In the remaining state v stays as constructed.
        if (c.state == State::Owned)
            v = owner;
        else if (c.state == State::Wrapped)
            v.relocate(owner.data, 0), v.size = base.size();
        const double* before = v.data;
        const DvSize sizeBefore = v.size;
        int code = 0;
        const std::string text = thrownText([&] { c.op(v); }, &code);
        EXPECT_EQ(text, c.text);
        if (!text.empty()) {
            EXPECT_EQ(code, 256);
            // A refusal changes neither the storage nor the size.
            EXPECT_EQ(v.data, before);
            EXPECT_EQ(v.size, sizeBefore);
        }
        // Checked after a refusal as well. In the wrapped erase the elements have already moved,
        // {1, 2, 3} to {2, 3, 3}, while the size is still 3.
        EXPECT_TRUE(sameElements(v, c.expected));
        // A view stays a view on the same memory, whether the operation succeeded or was refused.
        if (c.state == State::Wrapped) {
            EXPECT_EQ(v.data, owner.data);
            EXPECT_EQ(v.flags, 0u);
        } else if (v.size == 0) {
            // Shrinking owned storage to zero has to release the block and clear the flags, not
            // just set the size.
            EXPECT_TRUE(isWithoutStorage(v));
        } else {
            EXPECT_TRUE(isOwned(v));
        }
    }
}

TEST(VectorStorage, SizeChangesMoveElements)
{
    Vector v = vec({1, 2, 3});
    v.push_back(4);
    EXPECT_TRUE(isOwned(v));
    Vector one = vec({5});
    // Removing the last element also drops the storage.
    one.pop_back();
    EXPECT_TRUE(isWithoutStorage(one));
    // Built by appending, one element at a time.
    Vector built;
    for (int i = 0; i < 100; ++i)
        built.push_back(i);
    ASSERT_EQ(built.size, 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(built.data[i], i);
}

TEST(VectorStorage, EraseExamples)
{
    Vector v;
    v.constructRange(0, 1, 9);
    // The arguments are index and count: two elements go, starting at index 2, and the rest close
    // up.
    v.erase(2, 2);
    EXPECT_TRUE(sameElements(v, {0, 1, 4, 5, 6, 7, 8, 9}));

    Vector w;
    w.constructRange(0, 1, 9);
    // Only three elements follow index 7, so the count 99 is cut to 3.
    w.erase(7, 99);
    EXPECT_TRUE(sameElements(w, {0, 1, 2, 3, 4, 5, 6}));
    // An index equal to the size is accepted when nothing is to be erased.
    w.erase(7, 0);
    EXPECT_EQ(w.size, 7u);
    w.erase(6, 1);
    EXPECT_TRUE(sameElements(w, {0, 1, 2, 3, 4, 5}));
}

TEST(VectorStorage, FailedAllocationLeavesVectorUnchanged)
{
    Vector v = vec({1, 2, 3});
    // Makes the allocation in the next call fail; the setting is put back to 0 straight after each
    // attempt so that later steps can allocate.
    dvtypes_testFailAllocations(1);
    // The old block may be given up only once the new one has been obtained, or the three elements
    // would be lost here.
    EXPECT_THROW(v.changeSize(10), std::bad_alloc);
    dvtypes_testFailAllocations(0);
    EXPECT_TRUE(sameElements(v, {1, 2, 3}));
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(v.push_back(1), std::bad_alloc);
    dvtypes_testFailAllocations(0);
    EXPECT_TRUE(sameElements(v, {1, 2, 3}));
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(Vector(5), std::bad_alloc);
    dvtypes_testFailAllocations(0);
    Vector range;
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(range.constructRange(0, 1, 9), std::bad_alloc);
    dvtypes_testFailAllocations(0);
    EXPECT_TRUE(isWithoutStorage(range));
    // A count far beyond any storage.
    Vector huge;
    // The failure switch is off, so the size alone must cause this. 1e19 elements of 8 bytes are
    // 8e19 bytes, beyond 2^64 (about 1.8e19), so a wrapped byte count could pass as a much smaller
    // request.
    EXPECT_THROW(huge.constructRange(0, 1, 1e19), std::bad_alloc);
    EXPECT_TRUE(isWithoutStorage(huge));
}

// --- swapItems and sub-range writes ----------------------------------------------------

TEST(VectorStorage, SwapItemsTable)
{
    struct Case
    {
        DvSize i, j, count;
        std::vector<double> expected;
    };
    // In the first row the pairs (0,2), (1,3), (2,4) are swapped in turn: {3,2,1,4,5}, then
    // {3,4,1,2,5}, then {3,4,5,2,1}. The last row names the same pairs the other way round and
    // ends the same.
    const Case cases[] = {
        {0, 2, 3, {3, 4, 5, 2, 1}}, // overlapping ranges, pair by pair
        {0, 4, 1, {5, 2, 3, 4, 1}},
        {0, 3, 2, {4, 5, 3, 1, 2}},
        {1, 1, 3, {1, 2, 3, 4, 5}},
        {0, 1, 0, {1, 2, 3, 4, 5}},
        {2, 0, 3, {3, 4, 5, 2, 1}},
    };
    for (const Case& c : cases) {
        Vector v = vec({1, 2, 3, 4, 5});
        v.swapItems(c.i, c.j, c.count);
        EXPECT_TRUE(sameElements(v, c.expected)) << c.i << " " << c.j << " " << c.count;
    }
}

TEST(VectorStorage, SubRangeWrites)
{
    Vector v = vec({0, 0, 0, 0, 0});
    const Vector src = vec({1, 2, 3, 4});
    // The arguments after the source are target index, count and source index: src[1..3] goes to
    // v[1..3], and both ends of v stay zero.
    v.setSubVector(src, 1, 3, 1);
    EXPECT_TRUE(sameElements(v, {0, 2, 3, 4, 0}));

    const double strided[] = {10, -1, 20, -1, 30};
    // For a bare array the last argument is the stride: elements 0, 2 and 4 are read, and the -1
    // fillers would show up if it were ignored.
    v.setSubVector(strided, 2, 3, 2);
    EXPECT_TRUE(sameElements(v, {0, 2, 10, 20, 30}));

    v.setSub_zero(1, 2);
    EXPECT_TRUE(sameElements(v, {0, 0, 0, 20, 30}));

    // Copying within the same vector runs in ascending order.
    Vector w = vec({1, 2, 3, 4, 5});
    // Each step reads the element just written: w[1] = w[0] = 1, then w[2] = w[1] = 1, so the
    // first value spreads. A memmove would give {1, 1, 2, 3, 4}.
    w.setSubVector(w, 1, 4, 0);
    EXPECT_TRUE(sameElements(w, {1, 1, 1, 1, 1}));
    Vector u = vec({1, 2, 3, 4, 5});
    // Here the source lies ahead of the target, so every element is read before it is overwritten.
    // The result is a shift to the left with the last 5 left in place.
    u.setSubVector(u, 0, 4, 1);
    EXPECT_TRUE(sameElements(u, {2, 3, 4, 5, 5}));
}

TEST(VectorStorage, OperationsAcceptAnyRecord)
{
    // A fixed-size record can stand in as the right side of a comparison and as a source for
    // copying.
    DvVector3 host(1, 2, 3);
    Vector v = vec({1, 2, 3});
    EXPECT_TRUE(v == host);
    Vector w(3);
    w.setSubVector(host, 0, 3, 0);
    EXPECT_TRUE(sameElements(w, {1, 2, 3}));
}
