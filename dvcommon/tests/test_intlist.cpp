/*
 * Tests a growable list of unsigned values: filling and shifting it, copying it, and converting it
 * to and from DvIntArray, a binary form and a text form. Both stored forms begin with the number
 * of values, and the readers must check that count against the input they have before they
 * allocate. The truncation tests therefore feed in shortened forms and then look at the result,
 * the old contents or the capacity. Failed reads return 0, successful ones the number of bytes or
 * characters used.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "davrel_list_int.h"

using davrel::IntList;

namespace {

IntList makeList(const std::vector<unsigned>& values)
{
    IntList l;
    for (unsigned v : values)
        l.append(v);
    return l;
}

std::vector<unsigned> valuesOf(const IntList& l)
{
    return std::vector<unsigned>(l.data, l.data + l.count);
}

// Puts exactly n bytes in a heap block of their own, so a memory checker can report a read one
// byte past the end. With n = 0 the copy is skipped, and bytes may then be null.
std::unique_ptr<char[]> heapCopy(const char* bytes, size_t n)
{
    std::unique_ptr<char[]> p(new char[n ? n : 1]);
    if (n)
        std::memcpy(p.get(), bytes, n);
    return p;
}

// Cuts s to its first n characters and ends them with a NUL as the block's last byte. n must not
// exceed s.size().
std::unique_ptr<char[]> heapText(const std::string& s, size_t n)
{
    std::unique_ptr<char[]> p(new char[n + 1]);
    std::memcpy(p.get(), s.data(), n);
    p[n] = '\0';
    return p;
}

} // namespace

TEST(IntList, SetIncrementalTable)
{
    // The end value is excluded, and a step that leads away from it gives an empty list, which
    // also discards the initial 99. Near the limits the next value must not wrap: from 4294967293
    // a step of 3 would pass 2^32 and start again at 0. INT_MIN is listed because its magnitude
    // does not fit an int.
    struct Case {
        unsigned start, end;
        int step;
        std::vector<unsigned> expected;
    } cases[] = {
        {0, 10, 3, {0, 3, 6, 9}},
        {10, 0, -3, {10, 7, 4, 1}},
        {5, 0, -3, {5, 2}},
        {10, 0, 1, {}},
        {3, 3, 1, {}},
        {3, 3, -1, {}},
        {0, 5, -1, {}},
        {4294967290u, 4294967295u, 3, {4294967290u, 4294967293u}},
        {4294967294u, 4294967295u, 1, {4294967294u}},
        {2, 0, -1, {2, 1}},
        {2, 0, INT_MIN, {2}},
        {0, 4294967295u, INT_MAX, {0, 2147483647u, 4294967294u}},
        {7, 8, 1000, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.end << " " << c.step);
        IntList l = makeList({99});
        l.setIncremental(c.start, c.end, c.step);
        EXPECT_EQ(c.expected, valuesOf(l));
    }
    IntList l = makeList({1, 2});
    // A step of 0 would never reach the end, so the call leaves the list as it was instead of
    // emptying it.
    l.setIncremental(1, 5, 0);
    EXPECT_EQ((std::vector<unsigned>{1, 2}), valuesOf(l));
    l.setIncremental(0, 100, 1);
    EXPECT_EQ(100u, l.count);
    EXPECT_EQ(99u, l.data[99]);
}

TEST(IntList, AddValueWraps)
{
    // Values are added modulo 2^32: 0 - 1 becomes 4294967295, and adding 4294967295 has the same
    // effect as subtracting 1.
    IntList l = makeList({0, 5});
    l.addValue(-1);
    EXPECT_EQ((std::vector<unsigned>{4294967295u, 4}), valuesOf(l));
    l.addValue(2u);
    EXPECT_EQ((std::vector<unsigned>{1, 6}), valuesOf(l));
    l.addValue(4294967295u);
    EXPECT_EQ((std::vector<unsigned>{0, 5}), valuesOf(l));
}

TEST(IntList, DvIntArrayConversions)
{
    const int32_t src[] = {1, -1, 7};
    DvIntArray a(3, src);
    // Signed and unsigned values share their bits, so -1 becomes 4294967295 and turns back into
    // -1. The capacity is taken from the array's count.
    IntList l(a);
    EXPECT_EQ(3u, l.capacity);
    EXPECT_EQ((std::vector<unsigned>{1, 4294967295u, 7}), valuesOf(l));
    DvIntArray back = l.toDvIntArray();
    ASSERT_EQ(3u, back.count);
    EXPECT_EQ(-1, back[1]);
    EXPECT_TRUE(back == a);

    DvIntArray none;
    IntList e(none);
    EXPECT_EQ(0u, e.count);
    // An empty array still gives room for one value, not a capacity of zero.
    EXPECT_EQ(1u, e.capacity);
    EXPECT_EQ(0u, e.toDvIntArray().count);

    std::vector<int32_t> sixteen(16, 4);
    IntList s(DvIntArray(16, sixteen.data()));
    EXPECT_EQ(16u, s.capacity);
    EXPECT_EQ(16u, s.count);
}

TEST(IntList, AssignmentAndCopy)
{
    IntList a = makeList({1, 2, 3});
    // Room for one value is too little for three, so the assignment has to enlarge b.
    IntList b(1);
    b = a;
    EXPECT_EQ(valuesOf(a), valuesOf(b));
    EXPECT_GE(b.capacity, 3u);
    IntList big(50);
    big = a;
    // Assigning a shorter list keeps the larger storage.
    EXPECT_EQ(50u, big.capacity);
    IntList& self = big;
    // Self-assignment must not release or clear the values before they are copied.
    big = self;
    EXPECT_EQ(valuesOf(a), valuesOf(big));
    IntList c(a);
    EXPECT_EQ(valuesOf(a), valuesOf(c));
    // A copy owns separate storage, so changing or destroying one list leaves the other intact.
    EXPECT_NE(a.data, c.data);
}

TEST(IntList, ReadValueFromStringTable)
{
    // The result is 1 for a number, 0 for text that is no number and -1 when the text ends first.
    // A leading zero selects hexadecimal, so "010" is 16. That check looks past spaces but not
    // past a tab, so "\t010" is decimal 10. The consumed count includes leading blanks.
    struct Case {
        const char* text;
        int result;
        int value;
        int consumed;
    } cases[] = {
        {"17", 1, 17, 2},        {"0", 1, 0, 1},          {"0x1F", 1, 31, 4},   {"010", 1, 16, 3},
        {"x5", 0, -7, -7},       {" 7", 1, 7, 2},         {"", -1, -7, -7},     {"   ", -1, -7, -7},
        {"-12 4", 1, -12, 3},    {"  0ff,", 1, 255, 5},   {"\t010", 1, 10, 4},  {"abc", 0, -7, -7},
        {"+5", 1, 5, 2},         {"9z", 1, 9, 1},         {"ff", 0, -7, -7},    {"0xFFFFFFFF", 1, -1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // -7 marks both outputs as untouched; unless a number was read, they must keep it.
        int value = -7;
        int consumed = -7;
        EXPECT_EQ(c.result, IntList::readValueFromString(c.text, &value, &consumed));
        EXPECT_EQ(c.value, value);
        EXPECT_EQ(c.consumed, consumed);
    }

    unsigned u = 0;
    int n = 0;
    EXPECT_EQ(1, IntList::readValueFromString("4294967295", &u, &n));
    EXPECT_EQ(4294967295u, u);
    long l = 0;
    EXPECT_EQ(1, IntList::readValueFromString("-9000000000", &l, &n));
    // These values need a 64-bit long.
    EXPECT_EQ(-9000000000L, l);
    EXPECT_EQ(11, n);
    EXPECT_EQ(1, IntList::readValueFromString("0x123456789a", &l, &n));
    EXPECT_EQ(0x123456789aL, l);
    unsigned long ul = 0;
    // Decimal is read signed ("%ld"): a larger number saturates as strtol does.
    EXPECT_EQ(1, IntList::readValueFromString(" 18446744073709551615", &ul, &n));
    EXPECT_EQ(9223372036854775807UL, ul);
    // One space and 20 digits: the whole number is consumed even though its value was capped.
    EXPECT_EQ(21, n);
    // Hexadecimal is read unsigned, so the full 64-bit range gets through.
    EXPECT_EQ(1, IntList::readValueFromString("0xffffffffffffffff", &ul, &n));
    EXPECT_EQ(18446744073709551615UL, ul);

    EXPECT_THROW(IntList::readValueFromString(nullptr, &u, &n), std::logic_error);
    // The type has to be named because it cannot be deduced from a null value pointer.
    EXPECT_THROW(IntList::readValueFromString<int>(nullptr, "", nullptr, &n), std::logic_error);
}

TEST(IntList, BinaryKnownFormAndTruncatedPrefixes)
{
    IntList l = makeList({1, 2});
    // The form is a four-byte count and four bytes for each value, lowest byte first: 4 + 2 * 4 =
    // 12. A null buffer only asks for that size.
    const char expected[] = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(12, l.serialize(nullptr));
    char buf[12];
    EXPECT_EQ(12, l.serialize(buf));
    EXPECT_EQ(0, std::memcmp(buf, expected, 12));

    for (const std::vector<unsigned>& values :
         {std::vector<unsigned>{}, std::vector<unsigned>{1, 2}, std::vector<unsigned>{0xDEADBEEF, 0, 7, 4294967295u}}) {
        IntList src = makeList(values);
        std::vector<char> form(static_cast<size_t>(src.serialize(nullptr)));
        src.serialize(form.data());
        // Each cut from 0 bytes up to the whole form is tried. A short one must return 0 and leave
        // 5, 6, 7 in place, so the list may change only after the length has been checked.
        for (size_t k = 0; k <= form.size(); ++k) {
            auto p = heapCopy(form.data(), k);
            IntList r = makeList({5, 6, 7});
            int got = r.deserialize(p.get(), k);
            if (k < form.size()) {
                EXPECT_EQ(0, got) << k;
                EXPECT_EQ((std::vector<unsigned>{5, 6, 7}), valuesOf(r));
            } else {
                EXPECT_EQ(int(form.size()), got);
                EXPECT_EQ(values, valuesOf(r));
            }
        }
        IntList t = makeList({9});
        // Without a length the count inside the form alone decides how much is read, so the
        // complete form must be there.
        EXPECT_EQ(int(form.size()), t.deserialize(form.data()));
        EXPECT_EQ(values, valuesOf(t));
    }
}

TEST(IntList, HugeBinaryCountsAllocateNothing)
{
    const char form[] = {char(0xFF), char(0xFF), char(0xFF), char(0xFF), 1, 0, 0, 0};
    IntList l = makeList({3});
    EXPECT_EQ(0, l.deserialize(form, sizeof(form)));
    // A capacity still at 16 shows that the claimed 4294967295 values led to no allocation.
    EXPECT_EQ(16u, l.capacity);
    EXPECT_EQ(1u, l.count);
    // The count is 0x40000000; times four bytes that is 2^32, which a 32-bit size would turn into
    // 0 and wrongly accept.
    const char mid[] = {0, 0, 0, 0x40, 1, 0, 0, 0};
    EXPECT_EQ(0, l.deserialize(mid, sizeof(mid)));
    EXPECT_EQ(0, l.deserialize(nullptr, 8));
}

TEST(IntList, TextWriters)
{
    IntList l = makeList({1, 10, 255});
    char buf[64];
    EXPECT_EQ(11, l.writeToString(nullptr, false));
    EXPECT_EQ(11, l.writeToString(buf, false));
    EXPECT_STREQ("3: 1 10 255", buf);
    EXPECT_EQ(9, l.writeToStringHex(buf));
    EXPECT_STREQ("3: 1 a ff", buf);
    EXPECT_EQ(9, l.writeToString(nullptr, true));
    std::string s = "L:";
    // The string overload appends, and returns only the 11 characters it added, not the 13 now
    // present.
    EXPECT_EQ(11, l.writeToString(s));
    EXPECT_EQ("L:3: 1 10 255", s);
    std::string h;
    EXPECT_EQ(9, l.writeToStringHex(h));
    EXPECT_EQ("3: 1 a ff", h);

    IntList big;
    for (int i = 0; i < 17; ++i)
        big.append(4294967295u);
    std::string bh;
    big.writeToString(bh, true);
    // The count is written in hexadecimal too: 17 values begin with "11:".
    EXPECT_EQ(0u, bh.find("11: ffffffff ffffffff"));

    IntList e;
    EXPECT_EQ(2, e.writeToString(buf));
    EXPECT_STREQ("0:", buf);
}

TEST(IntList, ReadFromStringTable)
{
    // The result counts the characters used, with leading spaces and without unread text: "  2: 1
    // 2 tail" gives 2 + 6 = 8. The count may be followed directly by a value, as in "2:5 -1".
    struct Case {
        const char* text;
        int result;
        std::vector<unsigned> values;
    } cases[] = {
        {"3: 1 2 3", 8, {1, 2, 3}},
        {"0:", 2, {}},
        {"2: 010 7", 8, {16, 7}},
        {"1: 4294967295", 13, {4294967295u}},
        {"2:5 -1", 6, {5, 4294967295u}},
        {"  2: 1 2 tail", 8, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IntList l = makeList({42});
        EXPECT_EQ(c.result, l.readFromString(c.text));
        EXPECT_EQ(c.values, valuesOf(l));
    }
    // Failures: no count, a hexadecimal value the decimal rule refuses, a
    // text that ends early.
    for (const char* bad : {"", "x", "2: 1 a", "3: 1 2", "1:", "1", "1: x"}) {
        SCOPED_TRACE(bad);
        IntList l = makeList({42});
        EXPECT_EQ(0, l.readFromString(bad));
    }
    EXPECT_EQ(0, IntList().readFromString(nullptr));
}

TEST(IntList, HugeTextCountsAreRefusedBeforeAllocating)
{
    // A value takes at least one character, so a count larger than the rest of the text cannot be
    // met and is refused while the list is still untouched. "-1" belongs here because as unsigned
    // it is 4294967295.
    for (const char* text : {"4294967295: 1", "4000000000:", "0xFFFFFFFF: 1 2", "1000: 1 2 3", "-1: 5"}) {
        SCOPED_TRACE(text);
        IntList l = makeList({42});
        EXPECT_EQ(0, l.readFromString(text));
        EXPECT_EQ((std::vector<unsigned>{42}), valuesOf(l));
        EXPECT_EQ(16u, l.capacity);
    }
}

TEST(IntList, TextRoundTripAndTruncatedPrefixes)
{
    IntList src = makeList({0, 1, 4294967295u, 123456});
    std::string text;
    src.writeToString(text);
    EXPECT_EQ("4: 0 1 4294967295 123456", text);
    IntList r;
    EXPECT_EQ(int(text.size()), r.readFromString(text.c_str()));
    EXPECT_EQ(valuesOf(src), valuesOf(r));

    // The hexadecimal form does not read back: "a" is no decimal number.
    IntList h = makeList({1, 10});
    std::string hex;
    h.writeToStringHex(hex);
    EXPECT_EQ("2: 1 a", hex);
    EXPECT_EQ(0, r.readFromString(hex.c_str()));

    for (size_t k = 0; k < text.size(); ++k) {
        auto p = heapText(text, k);
        IntList t;
        int got = t.readFromString(p.get());
        EXPECT_LE(got, int(k));
        // Only a prefix that ends inside the last number can still read.
        if (got != 0) {
            EXPECT_EQ(int(k), got);
            // A cut such as "4: 0 1 4294967295 12" still holds four numbers and reads as a shorter
            // last value. Any cut at or before the last space lacks one and must fail.
            EXPECT_GT(k, text.rfind(' '));
        }
    }
}
