// Life cycles of the typed arrays: byte, int and string arrays against a
// std::vector model, run under the sanitizers in CI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvtypes.h"

namespace {

// Checks construction, copying, growth, insertion, comparison and release of arrays by repeating
// each step on a plain vector of strings. Elements supplies test values and their text for each
// array type, and model() turns an array into such a vector, so one typed test body serves all
// three types. Further tests cover copying nested strings, splitting text and ordering. Allocation
// failures are switched on through a hook that outlives a single call, so each use has to be
// followed by a reset.
typedef std::vector<std::string> Model;

// Left undefined, so an array type added to ArrayTypes without its own specialization fails to
// compile.
template <typename A>
struct Elements;

template <>
struct Elements<DvByteArray> {
    // The values used in these tests, 1 for k = 0 up to 78 for k = 11, differ from each other and
    // from the default 0, so a misplaced or unset element shows.
    static uint8_t make(int k) { return static_cast<uint8_t>(k * 7 + 1); }
    static std::string text(const uint8_t& v) { return std::to_string(v); }
    static std::string defaultText() { return "0"; }
};

template <>
struct Elements<DvIntArray> {
    // Covers negative and positive numbers that need more than 16 bits: k = 0 gives -50000 and k =
    // 1 gives 50003.
    static int32_t make(int k) { return k * 100003 - 50000; }
    static std::string text(const int32_t& v) { return std::to_string(v); }
    static std::string defaultText() { return "0"; }
};

template <>
struct Elements<DvStringArray> {
    // Both length and content vary with k: 0 gives "a0", 6 gives "gg6" and 11 gives "ll11".
    static DvString make(int k) { return DvString(std::string(static_cast<size_t>(k % 5 + 1), static_cast<char>('a' + k % 26)) + std::to_string(k)); }
    static std::string text(const DvString& v) { return v.toStdString(); }
    static std::string defaultText() { return ""; }
};

template <typename A>
Model model(const A& a)
{
    // Reads only size() and the elements, so the contents are judged without the library's own
    // comparison.
    Model m;
    for (DvSize i = 0; i < a.size(); ++i)
        m.push_back(Elements<A>::text(a[i]));
    return m;
}

template <typename A>
class ArrayLifeCycle : public ::testing::Test {
protected:
    // Runs even when a failed ASSERT leaves a test early, so armed failures cannot leak into the
    // next test.
    void TearDown() override { dvtypes_testFailAllocations(0); }
};

typedef ::testing::Types<DvByteArray, DvIntArray, DvStringArray> ArrayTypes;
TYPED_TEST_SUITE(ArrayLifeCycle, ArrayTypes);

TYPED_TEST(ArrayLifeCycle, FullCycleMatchesModel)
{
    typedef TypeParam A;
    typedef typename A::value_type T;
    typedef Elements<A> E;

    std::vector<T> src;
    Model ref;
    for (int k = 0; k < 3; ++k) {
        src.push_back(E::make(k));
        ref.push_back(E::text(src.back()));
    }

    // construct from a source
    A a(3, src.data());
    EXPECT_EQ(model(a), ref);
    EXPECT_NE(a.data, nullptr);
    EXPECT_EQ(a.flags & DV_DATA_OWNED, DV_DATA_OWNED);
    EXPECT_EQ(a.reserved, 3u);

    // copy construction is deep
    A b(a);
    EXPECT_EQ(model(b), ref);
    EXPECT_NE(b.data, a.data);
    EXPECT_EQ(DvArray_compare(&a, &b), 0);

    // assignment, and self-assignment that changes nothing
    A c;
    c = a;
    EXPECT_EQ(model(c), ref);
    // The unchanged pointer shows that self-assignment neither frees nor replaces the storage.
    void* before = a.data;
    a = a;
    EXPECT_EQ(a.data, before);
    EXPECT_EQ(model(a), ref);

    // reserve keeps the elements
    a.reserve(10);
    EXPECT_GE(a.capacity(), 10u);
    EXPECT_EQ(model(a), ref);
    // A smaller request must not shrink the storage.
    a.reserve(0);
    EXPECT_GE(a.capacity(), 10u);

    // resize grows with default elements and shrinks
    a.resize(5);
    ref.push_back(E::defaultText());
    ref.push_back(E::defaultText());
    EXPECT_EQ(model(a), ref);
    a.resize(2);
    ref.resize(2);
    EXPECT_EQ(model(a), ref);

    // append another array
    a.append(b);
    // b was copied before a was resized, so it still holds the three original elements and brings
    // a from 2 to 5.
    for (DvSize i = 0; i < b.size(); ++i)
        ref.push_back(E::text(b[i]));
    EXPECT_EQ(model(a), ref);

    // insert at index all ones (append), in the middle, at the front, past the end
    std::vector<T> items = {E::make(10), E::make(11)};
    a.insert(items.data(), DV_SIZE_ALL_ONES, 2);
    ref.push_back(E::text(items[0]));
    ref.push_back(E::text(items[1]));
    EXPECT_EQ(model(a), ref);
    a.insert(items.data(), 2, 2);
    // The two vector steps have to mirror the array: the items land before the old element 2,
    // which moves to index 4.
    ref.insert(ref.begin() + 2, {E::text(items[0]), E::text(items[1])});
    EXPECT_EQ(model(a), ref);
    a.insert(items.data() + 1, 0, 1);
    ref.insert(ref.begin(), E::text(items[1]));
    EXPECT_EQ(model(a), ref);
    // An index beyond the count is expected to append and leave no gap.
    a.insert(items.data(), a.size() + 100, 1);
    ref.push_back(E::text(items[0]));
    EXPECT_EQ(model(a), ref);

    // insert items taken from the array itself (storage moves while inserting)
    a.insert(&a[1], 1, 3);
    {
        // The part is copied out first because std::vector does not allow inserting a range of its
        // own elements. At this point 11 elements become 14.
        Model part(ref.begin() + 1, ref.begin() + 4);
        ref.insert(ref.begin() + 1, part.begin(), part.end());
    }
    EXPECT_EQ(model(a), ref);
    // Forty single appends of the array's own first element take the count from 14 to 54, so the
    // source lies inside a block that may have to be replaced by a larger one.
    for (int k = 0; k < 40; ++k) {
        a.insert(&a[0], DV_SIZE_ALL_ONES, 1);
        ref.push_back(ref[0]);
    }
    EXPECT_EQ(model(a), ref);

    // compare: 0 only for equal arrays
    A d(a);
    EXPECT_EQ(DvArray_compare(&a, &d), 0);
    EXPECT_TRUE(a == d);
    d.resize(d.size() - 1);
    EXPECT_NE(DvArray_compare(&a, &d), 0);
    EXPECT_GT(DvArray_compare(&a, &d), 0); // a longer, d a prefix
    EXPECT_LT(DvArray_compare(&d, &a), 0);

    // swap exchanges the records
    Model refC = model(c);
    // c still holds the three elements assigned near the start, so the swap exchanges records of
    // very different sizes.
    a.swap(c);
    EXPECT_EQ(model(c), ref);
    EXPECT_EQ(model(a), refC);

    // destruct twice leaves an empty record; the destructor then runs a third time
    DvArray_destruct(&a);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.reserved, 0u);
    EXPECT_EQ(a.flags, 0u);
    DvArray_destruct(&a);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.count, 0u);
}

TYPED_TEST(ArrayLifeCycle, AssignReplacesAndMayAlias)
{
    typedef TypeParam A;
    typedef typename A::value_type T;
    typedef Elements<A> E;
    std::vector<T> src = {E::make(1), E::make(2), E::make(3), E::make(4)};
    A a(4, src.data());
    // The source is the array's own tail, so the new elements must be copied before the old ones
    // are released. Elements 2 and 3 become the whole content.
    ASSERT_EQ(DvArray_assign(&a, 2, &a[2]), 0);
    EXPECT_EQ(model(a), (Model{E::text(src[2]), E::text(src[3])}));
    ASSERT_EQ(DvArray_assign(&a, 0, nullptr), 0);
    EXPECT_EQ(a.size(), 0u);
}

TYPED_TEST(ArrayLifeCycle, WrappedStorageIsCopiedNeverFreed)
{
    typedef TypeParam A;
    typedef typename A::value_type T;
    typedef Elements<A> E;
    std::vector<T> foreign = {E::make(5), E::make(6)};
    Model ref = {E::text(foreign[0]), E::text(foreign[1])};
    A a;
    // Empties the record before its fields are overwritten by hand. Flags of 0 then mark the
    // storage as not owned, so the vector stays responsible for it.
    DvArray_destruct(&a);
    a.data = foreign.data();
    a.count = a.reserved = 2;
    a.flags = 0;
    a.descriptor = A().descriptor;
    T extra = E::make(7);
    // Count and reserved are both 2, so there is no room left and the insert has to move to
    // storage of its own.
    a.insert(&extra, DV_SIZE_ALL_ONES, 1);
    ref.push_back(E::text(extra));
    EXPECT_EQ(model(a), ref);
    EXPECT_NE(a.data, static_cast<void*>(foreign.data()));
    EXPECT_EQ(a.flags & DV_DATA_OWNED, DV_DATA_OWNED);
    // For strings this also shows that the elements were copied and not moved out of the vector.
    EXPECT_EQ(E::text(foreign[0]), ref[0]); // the foreign memory is untouched

    // shrinking a wrapped array also detaches it
    A w;
    DvArray_destruct(&w);
    w.data = foreign.data();
    w.count = w.reserved = 2;
    w.flags = 0;
    w.descriptor = a.descriptor;
    // Shrinking in place would destroy foreign[1], which the vector destroys again later; the
    // array must copy what it keeps instead.
    w.resize(1);
    EXPECT_NE(w.data, static_cast<void*>(foreign.data()));
    EXPECT_EQ(model(w), Model{E::text(foreign[0])});
    EXPECT_EQ(foreign.size(), 2u);
}

TYPED_TEST(ArrayLifeCycle, AllocationFailureThrowsAndEmptyRequestsNever)
{
    typedef TypeParam A;
    typedef typename A::value_type T;
    typedef Elements<A> E;
    std::vector<T> src = {E::make(1), E::make(2)};

    // empty requests allocate nothing and never throw
    dvtypes_testFailAllocations(1000);
    {
        A empty;
        EXPECT_NO_THROW(A(0, nullptr));
        EXPECT_NO_THROW(empty.reserve(0));
        EXPECT_NO_THROW(empty.resize(0));
        A other;
        EXPECT_NO_THROW(empty.append(other));
        EXPECT_NO_THROW(empty.insert(src.data(), 0, 0));
        EXPECT_NO_THROW({ A copy(empty); });
        EXPECT_NO_THROW(empty = other);
        EXPECT_EQ(empty.data, nullptr);
    }
    dvtypes_testFailAllocations(0);

    // Built only after the hook is reset, since these two need real storage.
    A a(2, src.data());
    A big(2, src.data());
    dvtypes_testFailAllocations(1);
    EXPECT_THROW(A(2, src.data()), std::bad_alloc);
    // One armed failure is used up by one failed request, so the hook is set again before each
    // check.
    dvtypes_testFailAllocations(1);
    EXPECT_THROW({ A copy(a); }, std::bad_alloc);
    {
        A target;
        dvtypes_testFailAllocations(1);
        EXPECT_THROW(target = a, std::bad_alloc);
        EXPECT_EQ(target.data, nullptr);
        EXPECT_EQ(target.count, 0u);
    }
    {
        A r(a);
        dvtypes_testFailAllocations(1);
        EXPECT_THROW(r.reserve(100), std::bad_alloc);
        // A failed reserve leaves the array empty and does not bring the old elements back. The
        // same outcome is fixed below for resize, append and insert, and callers must reckon with
        // it.
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(r.count, 0u);
    }
    {
        A r(a);
        dvtypes_testFailAllocations(1);
        EXPECT_THROW(r.resize(100), std::bad_alloc);
        EXPECT_EQ(r.data, nullptr);
    }
    {
        A r(a);
        r.reserve(2); // exactly full: appending must allocate
        dvtypes_testFailAllocations(1);
        EXPECT_THROW(r.append(big), std::bad_alloc);
        EXPECT_EQ(r.data, nullptr);
    }
    {
        A r(a);
        dvtypes_testFailAllocations(1);
        EXPECT_THROW(r.insert(src.data(), 1, 2), std::bad_alloc);
        EXPECT_EQ(r.data, nullptr);
        EXPECT_EQ(r.count, 0u);
        // the array stays usable
        dvtypes_testFailAllocations(0);
        // The emptied array must still know its element type and accept new items. Inserting src
        // gives the content of a, which was built from the same values.
        r.insert(src.data(), 0, 2);
        EXPECT_EQ(model(r), model(a));
    }
    dvtypes_testFailAllocations(0);
}

TEST(StringArray, ElementsAreDeepCopies)
{
    DvStringArray a;
    a.push_back(DvString("alpha"));
    a.push_back(DvString("beta"));
    DvStringArray b(a);
    ASSERT_EQ(b.size(), 2u);
    // Different data pointers show that each string got its own buffer, so the append to b[0]
    // below cannot reach a[0].
    EXPECT_NE(b[0].data, a[0].data);
    EXPECT_EQ(b[0].descriptor, &g_dvStringDescriptor);
    b[0] << "X";
    EXPECT_STREQ(a[0].c_str(), "alpha");
    EXPECT_STREQ(b[0].c_str(), "alphaX");
    EXPECT_LT(DvArray_compare(&a, &b), 0); // "alpha" < "alphaX"
}

TEST(StringArray, ElementCopyFailureInsideDeepCopy)
{
    DvStringArray a;
    a.push_back(DvString("one"));
    a.push_back(DvString("two"));
    // allocation order of a deep copy: the outer block, element 0, element 1
    for (int skip = 0; skip < 3; ++skip) {
        // Receives no destruct call, because a failed copy must leave an empty record with nothing
        // to release.
        DvArray copy;
        // Lets skip requests succeed and fails the next one. With skip = 2 the outer block and
        // "one" are already copied when "two" fails, so both have to be released again.
        dvtypes_testFailAllocationsAfter(skip, 1);
        const int rc = DvArray_copyConstruct(&copy, &a);
        dvtypes_testFailAllocations(0);
        EXPECT_NE(rc, 0) << skip;
        EXPECT_EQ(copy.data, nullptr) << skip;
        EXPECT_EQ(copy.count, 0u) << skip;
    }
    dvtypes_testFailAllocationsAfter(1, 1);
    // The class turns the error code of the C function into an exception; here the copy of element
    // 0 fails.
    EXPECT_THROW({ DvStringArray b(a); }, std::bad_alloc);
    dvtypes_testFailAllocations(0);
}

TEST(StringArray, FromSplicedString)
{
    struct Case {
        const char* text;
        const char* separators;
        Model expected;
    };
    const Case cases[] = {
        {"a b\tc\nd", " \t\n", {"a", "b", "c", "d"}},
        {"  lead  and   trail  ", " \t\n", {"lead", "and", "trail"}},
        {"", " \t\n", {}},
        {" \t\n ", " \t\n", {}},
        {"one", " \t\n", {"one"}},
        {"x,,y", ",", {"x", "y"}},
        {"no separators here", "", {"no separators here"}},
    };
    for (const Case& c : cases) {
        DvStringArray out;
        // An element already present must disappear, because the split replaces the content and
        // does not append to it.
        out.push_back(DvString("old"));
        ASSERT_EQ(DvStringArray_fromSplicedString(&out, c.text, c.separators), 0) << c.text;
        Model m;
        for (DvSize i = 0; i < out.size(); ++i)
            m.push_back(out[i].toStdString());
        // Runs of separators and separators at either end yield no empty elements, and an empty
        // separator set keeps the text whole.
        EXPECT_EQ(m, c.expected) << '"' << c.text << '"';
        EXPECT_EQ(out.descriptor, &g_dvStringArrayDescriptor);
    }
    DvStringArray nullText;
    // Null text counts as empty text and is not an error.
    EXPECT_EQ(DvStringArray_fromSplicedString(&nullText, nullptr, " "), 0);
    EXPECT_EQ(nullText.size(), 0u);
}

TEST(ArrayCompare, EmptyArraysAreEqualAndOrderIsLexicographic)
{
    DvByteArray e1, e2;
    EXPECT_EQ(DvArray_compare(&e1, &e2), 0);
    const uint8_t x[] = {1, 2, 3}, y[] = {1, 3};
    DvByteArray a(3, x), b(2, y);
    // The first difference decides before the length does: 2 is less than 3 at index 1, although a
    // is the longer array.
    EXPECT_LT(DvArray_compare(&a, &b), 0);
    EXPECT_GT(DvArray_compare(&b, &a), 0);
    EXPECT_GT(DvArray_compare(&a, &e1), 0);
    DvString s1("abc"), s2("abd"), s3("ab"), empty;
    EXPECT_LT(DvArray_compare(&s1, &s2), 0);
    EXPECT_GT(DvArray_compare(&s1, &s3), 0);
    // Two arrays without elements compare equal even when their element types differ.
    EXPECT_EQ(DvArray_compare(&empty, &e1), 0);
}

} // namespace
