/*
 * Checks the binary and text forms of BinaryObject, and its ownership of the bytes it holds. The
 * helpers build predictable content and exact-size heap copies; the round-trip tests write a form,
 * cut it at each length and read the pieces back. Most failure cases start from an object with
 * known content, so that a read which fails but still changes the object is noticed. The expected
 * text is built here by hexOf(), independently of the class under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "binaryobject.h"

using davrel::BinaryObject;

namespace {

// An exact-size heap copy, so that reading one byte too far is caught by
// AddressSanitizer.
std::unique_ptr<char[]> heapCopy(const char* bytes, size_t n)
{
    std::unique_ptr<char[]> p(new char[n ? n : 1]);
    if (n)
        std::memcpy(p.get(), bytes, n);
    return p;
}

// A NUL-terminated heap copy of the first n characters.
std::unique_ptr<char[]> heapText(const std::string& s, size_t n)
{
    std::unique_ptr<char[]> p(new char[n + 1]);
    std::memcpy(p.get(), s.data(), n);
    p[n] = '\0';
    return p;
}

// Byte i is (i * 37 + 11) mod 256, so three bytes are 0B 30 55. As 37 is odd, the first 256 bytes
// all differ and a shifted or swapped byte shows up; after that the pattern repeats.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>((i * 37 + 11) & 0xFF);
    return v;
}

// Writes the high nibble first, in upper case: 0xAB becomes "AB".
std::string hexOf(const std::vector<uint8_t>& v)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : v) {
        s.push_back(d[b >> 4]);
        s.push_back(d[b & 15]);
    }
    return s;
}

} // namespace

TEST(BinaryObject, KnownForms)
{
    const uint8_t bytes[] = {0x01, 0xAB, 0xFF};
    BinaryObject b(3, bytes);
    char buf[16];
    // A null buffer only asks for the length: four size bytes, lowest first, plus three content
    // bytes make 7.
    EXPECT_EQ(7u, b.serialize(nullptr));
    EXPECT_EQ(7u, b.serialize(buf));
    const char expected[] = {3, 0, 0, 0, 0x01, char(0xAB), char(0xFF)};
    EXPECT_EQ(0, std::memcmp(buf, expected, 7));

    // The count leaves out the terminator: "3:" and six digits are 8 characters.
    EXPECT_EQ(8, b.writeToString(nullptr));
    char text[32];
    EXPECT_EQ(8, b.writeToString(text));
    EXPECT_STREQ("3:01ABFF", text);
    std::string s = "pre";
    // The string overload appends, and returns only the number of characters it added.
    EXPECT_EQ(8u, b.writeToString(s));
    EXPECT_EQ("pre3:01ABFF", s);
}

TEST(BinaryObject, EmptyObject)
{
    BinaryObject e;
    EXPECT_EQ(nullptr, e.data);
    EXPECT_EQ(0u, e.size);
    // The buffer starts with ones, so the zeros compared below must have been written by
    // serialize().
    char buf[4] = {1, 1, 1, 1};
    EXPECT_EQ(4u, e.serialize(buf));
    EXPECT_EQ(0, std::memcmp(buf, "\0\0\0\0", 4));
    std::string s;
    EXPECT_EQ(2u, e.writeToString(s));
    EXPECT_EQ("0:", s);

    BinaryObject b(2, "ab");
    // An empty object is a valid result: the return value 2 counts the characters read, and the
    // old content is dropped.
    EXPECT_EQ(2, b.readFromString("0:"));
    EXPECT_EQ(0u, b.size);
    EXPECT_EQ(nullptr, b.data);

    BinaryObject z(0, "ignored");
    EXPECT_EQ(nullptr, z.data);
    EXPECT_EQ(0u, z.size);
}

TEST(BinaryObject, RoundTripsAndEveryTruncatedBinaryPrefix)
{
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(256), size_t(1000)}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> content = pattern(n);
        BinaryObject b(static_cast<unsigned>(n), content.data());
        std::vector<char> form(b.serialize(nullptr));
        ASSERT_EQ(4 + n, form.size());
        ASSERT_EQ(form.size(), b.serialize(form.data()));

        // The length k runs from nothing to the complete form. Each shorter prefix must return 0
        // and leave the bytes 9, 8 in place; only k == 4 + n may replace them.
        for (size_t k = 0; k <= form.size(); ++k) {
            auto bytes = heapCopy(form.data(), k);
            const uint8_t keep[] = {9, 8};
            BinaryObject r(2, keep);
            unsigned got = r.deserialize(bytes.get(), k);
            if (k < form.size()) {
                EXPECT_EQ(0u, got) << k;
                EXPECT_EQ(2u, r.size);
                EXPECT_EQ(9, r.data[0]);
            } else {
                EXPECT_EQ(4 + n, got);
                EXPECT_TRUE(r == b);
            }
        }
        // The trusting form reads the complete form the same way.
        BinaryObject t;
        EXPECT_EQ(4 + n, t.deserialize(form.data()));
        EXPECT_TRUE(t == b);
        // Extra bytes after the form are not consumed.
        std::vector<char> longer = form;
        longer.push_back('x');
        EXPECT_EQ(4 + n, t.deserialize(longer.data(), longer.size()));
    }
}

TEST(BinaryObject, TextRoundTripsAndTruncatedPrefixes)
{
    for (size_t n : {size_t(0), size_t(1), size_t(3), size_t(256)}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> content = pattern(n);
        BinaryObject b(static_cast<unsigned>(n), content.data());
        std::string text;
        b.writeToString(text);
        EXPECT_EQ(std::to_string(n) + ":" + hexOf(content), text);

        BinaryObject r;
        EXPECT_EQ(int(text.size()), r.readFromString(text.c_str()));
        EXPECT_TRUE(r == b);

        // Lower-case digits read the same.
        std::string lower = text;
        for (char& c : lower)
            if (c >= 'A' && c <= 'F')
                c = char(c - 'A' + 'a');
        BinaryObject l;
        EXPECT_EQ(int(lower.size()), l.readFromString(lower.c_str()));
        EXPECT_TRUE(l == b);

        // With n = 3 the text is "3:0B3055". Cut to 7 characters it ends in a lone "5", so the
        // last byte reads as 0x05, which is 0x55 >> 4. The n > 0 test is needed because "0:" has
        // no digits: cutting it leaves "0", which lacks the colon and fails.
        for (size_t k = 0; k < text.size(); ++k) {
            auto t = heapText(text, k);
            BinaryObject p;
            int got = p.readFromString(t.get());
            // Dropping only the last digit leaves a one-digit last pair,
            // which "%2x" reads as its high nibble alone.
            if (n > 0 && k == text.size() - 1) {
                EXPECT_EQ(int(k), got);
                EXPECT_EQ(content.back() >> 4, p.data[n - 1]);
            } else {
                EXPECT_EQ(0, got) << k;
            }
        }
    }
}

TEST(BinaryObject, ReadFromStringTable)
{
    // The result counts all characters consumed, leading blanks included: "  3:01abff" gives 10.
    // Reading stops after the announced number of bytes, so "1:7fz" gives 4 and leaves the z. A
    // blank may end a pair early, as in "2:1 2".
    struct Case {
        const char* text;
        int result;
        const char* bytesHex; // expected content when result != 0
    } cases[] = {
        {"3:01ABFF", 8, "01ABFF"},
        {"  3:01abff", 10, "01ABFF"},
        {"2:01 ff", 7, "01FF"},
        {"2:1 2", 5, "0102"},
        {"+1:7f", 5, "7F"},
        {"1:7fz", 4, "7F"},
        {"-0:", 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        BinaryObject b;
        EXPECT_EQ(c.result, b.readFromString(c.text));
        std::string got;
        for (uint32_t i = 0; i < b.size; ++i) {
            char h[3];
            std::snprintf(h, sizeof(h), "%02X", b.data[i]);
            got += h;
        }
        EXPECT_EQ(c.bytesHex, got);
    }
}

TEST(BinaryObject, ReadFromStringFailuresKeepOrAnnounce)
{
    const uint8_t keep[] = {1, 2, 3};
    // No number, no colon, negative or impossible sizes: unchanged.
    for (const char* text : {"", "   ", "x:01", ":01", "3", "3;010203", "-1:", "-3:01",
                             "4000000000:", "4294967295:", "99999999999999999999:", "2:01"}) {
        SCOPED_TRACE(text);
        // The object is built anew for each text, so one failure cannot hide the effect of
        // another. The text "2:01" announces two bytes but carries one pair, and must also change
        // nothing.
        BinaryObject b(3, keep);
        EXPECT_EQ(0, b.readFromString(text));
        ASSERT_EQ(3u, b.size);
        EXPECT_EQ(0, std::memcmp(b.data, keep, 3));
    }
    EXPECT_EQ(0, BinaryObject().readFromString(nullptr));

    // A bad pair after the size: 0, the object has the announced size and
    // the pairs read so far.
    BinaryObject b(3, keep);
    // Unlike the texts above, this one is long enough for three bytes and fails only at "ZZ". Only
    // the size and the first byte are checked; the remaining bytes are left open.
    EXPECT_EQ(0, b.readFromString("3:01ZZ00"));
    ASSERT_EQ(3u, b.size);
    EXPECT_EQ(0x01, b.data[0]);
}

TEST(BinaryObject, HugeSizesInFewBytesAllocateNothing)
{
    // The size field, lowest byte first, reads 0x7FFFFFFF, but only two content bytes follow.
    const char bytes[] = {char(0xFF), char(0xFF), char(0xFF), char(0x7F), 1, 2};
    BinaryObject b;
    EXPECT_EQ(0u, b.deserialize(bytes, sizeof(bytes)));
    EXPECT_EQ(0u, b.size);
    // The largest 32-bit size: adding the four header bytes in 32 bits would wrap to 3, which
    // seems to fit in the 4 bytes given.
    const char all[] = {char(0xFF), char(0xFF), char(0xFF), char(0xFF)};
    EXPECT_EQ(0u, b.deserialize(all, sizeof(all)));
    EXPECT_EQ(0u, b.deserialize(nullptr, 100));
    // Three bytes cannot even hold the size field.
    EXPECT_EQ(0u, b.deserialize(bytes, 3));
}

TEST(BinaryObject, CopyAssignCompare)
{
    const uint8_t x[] = {1, 2, 3};
    const uint8_t y[] = {1, 2, 4};
    BinaryObject a(3, x);
    BinaryObject c(a);
    EXPECT_TRUE(c == a);
    // Copies own separate storage, so writing through c must leave a as it was.
    EXPECT_NE(a.data, c.data);
    c.data[0] = 7;
    EXPECT_EQ(1, a.data[0]);

    BinaryObject d(3, y);
    EXPECT_FALSE(d == a);
    EXPECT_TRUE(d != a);
    EXPECT_FALSE(BinaryObject(2, x) == a);
    EXPECT_TRUE(BinaryObject() == BinaryObject(0, nullptr));

    d = a;
    EXPECT_TRUE(d == a);
    EXPECT_NE(d.data, a.data);
    // The reference makes the assignment below a self-assignment, which must not lose the content.
    BinaryObject& self = d;
    d = self;
    EXPECT_TRUE(d == a);

    d.setData(2, y);
    EXPECT_EQ(2u, d.size);
    EXPECT_EQ(2, d.data[1]);
    // A null source with a nonzero size still allocates storage. What the five bytes hold is not
    // checked.
    d.setData(5, nullptr);
    EXPECT_EQ(5u, d.size);
    EXPECT_NE(nullptr, d.data);
    d.clear();
    EXPECT_EQ(0u, d.size);
    EXPECT_EQ(nullptr, d.data);
}
