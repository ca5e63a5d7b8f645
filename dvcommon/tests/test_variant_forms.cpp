// Variant: binary and text forms, byte-exact, round trips and truncated input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "davrel_variant.h"
#include "dvcommon_test_support.h"

using namespace davrel;

namespace {

using namespace dvtest;

// Sample values shared by the round-trip and truncation tests. Next to ordinary values it holds
// zero-length ones (empty text, matrix, vector, lists, binary object, matrix array), where a form
// is little more than a letter and a count. The typeless Variant() is not in the list; other tests
// handle it on its own. A value added here has to survive both the binary and the text round trip.
std::vector<Variant> everyKind()
{
    static const unsigned char bytes[] = {1, 0xAB, 0xFF};
    std::vector<Variant> v;
    v.push_back(Variant(true));
    v.push_back(Variant(false));
    v.push_back(Variant(-2));
    // 4294967301 does not fit in 32 bits, so a form that dropped the upper half would come back as
    // 5. The shift needs a 64-bit long.
    v.push_back(Variant(5L + (1L << 32)));
    v.push_back(Variant(1.5));
    // The sum is 0.30000000000000004, which takes 17 significant digits to read back exactly; 16
    // digits would give 0.3, a different double.
    v.push_back(Variant(0.1 + 0.2));
    v.push_back(Variant("abc"));
    v.push_back(Variant(""));
    // 300 characters exceed the 255 that an S value keeps, so this text has to travel under the T
    // letter to come back whole.
    v.push_back(Variant(std::string(300, 'x')));
    v.push_back(Variant(mat(2, 3, {1, 2, 3, 4, 5, 6.25})));
    v.push_back(Variant(Matrix()));
    v.push_back(Variant(Vector(2, std::vector<double>{1, 2.5}.data())));
    v.push_back(Variant(Vector()));
    v.push_back(Variant(Quaternion(0.5, 0.5, 0.5, 0.5)));
    v.push_back(Variant(tensor23()));
    v.push_back(Variant(ints({1, 10, 4294967295u})));
    v.push_back(Variant(ints({})));
    v.push_back(Variant(labels({"a", "b"})));
    v.push_back(Variant(labels({})));
    v.push_back(Variant(BinaryObject(3, bytes)));
    v.push_back(Variant(BinaryObject()));
    v.push_back(Variant(arrayOf({mat(2, 2, {1, 2, 3, 4}), mat(1, 1, {5})})));
    v.push_back(Variant(arrayOf({})));
    return v;
}

std::string hexOf(const std::string& b)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    // The unsigned loop variable matters: with a signed char, 0xFE would be -2, and -2 >> 4 would
    // index the digit table with a negative number.
    for (unsigned char c : b) {
        if (!s.empty())
            s += ' ';
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// Serializes in two passes: a null target only measures, then the string of that size is filled.
// The second call must report the same size, otherwise the buffer was too small or has unwritten
// bytes at its end.
std::string binaryOf(const Variant& v)
{
    int n = v.serialize(nullptr);
    std::string b(static_cast<size_t>(n), '\0');
    EXPECT_EQ(v.serialize(&b[0]), n);
    return b;
}

// Names the current sample in failure output, as its type letter, a colon and the type name.
std::string label(const Variant& v) { return std::string(1, static_cast<char>(v.type)) + ":" + v.typeName(); }

} // namespace

// Pins the stored layout: one type letter, then the payload with its low byte first. For example
// -2 is 49 ('I') followed by FE FF FF FF, and 1.5 is 46 ('F') followed by the eight bytes of
// 0x3FF8000000000000 reversed. Texts end in a NUL, and lists, matrices, vectors and binary objects
// put their 32-bit counts before the data. A change here makes data that is already stored
// unreadable.
TEST(VariantForms, BinaryBytes)
{
    struct Case {
        Variant v;
        const char* bytes;
    };
    std::vector<Case> cases = {
        {Variant(true), "42 01"},
        {Variant(false), "42 00"},
        {Variant(-2), "49 FE FF FF FF"},
        {Variant(1.5), "46 00 00 00 00 00 00 F8 3F"},
        {Variant(-1L), "4A FF FF FF FF FF FF FF FF"},
        {Variant("abc"), "53 61 62 63 00"},
        {Variant(), "00"},
        {Variant(ints({1, 2})), "4C 02 00 00 00 01 00 00 00 02 00 00 00"},
        {Variant(mat(1, 1, {1.5})), "4D 01 00 00 00 01 00 00 00 00 00 00 00 00 00 F8 3F"},
        {Variant(Vector(1, std::vector<double>{1.5}.data())), "56 01 00 00 00 00 00 00 00 00 00 F8 3F"},
        {Variant(BinaryObject(2, "\x01\x02")), "4E 02 00 00 00 01 02"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(hexOf(binaryOf(c.v)), c.bytes);
        DvByteArray arr;
        // The array starts with two marker bytes because this overload must append. The value is
        // then expected from index 2 on, with the first marker intact.
        arr.resize(2);
        arr[0] = 0xEE;
        arr[1] = 0xDD;
        c.v.serialize(arr);
        std::string appended(reinterpret_cast<const char*>(arr.elements()) + 2, arr.count - 2);
        EXPECT_EQ(hexOf(appended), c.bytes);
        EXPECT_EQ(arr[0], 0xEE);
    }
    Variant z;
    // A letter without a known kind and without data is written as the letter alone, 5A for 'Z'.
    z.set('Z', nullptr, false);
    EXPECT_EQ(hexOf(binaryOf(z)), "5A");
}

// Each sample is read back through four routes: into an empty Variant, into one holding another
// kind, without a length, and out of a byte array. Comparing the re-serialized bytes also catches
// differences that an equality operator might tolerate.
TEST(VariantForms, BinaryRoundTripOfEveryKind)
{
    for (const Variant& v : everyKind()) {
        SCOPED_TRACE(label(v));
        std::string b = binaryOf(v);
        Variant r;
        EXPECT_EQ(r.deserialize(b.data(), b.size()), static_cast<int>(b.size()));
        EXPECT_EQ(r.type, v.type);
        if (!v.empty()) {
            EXPECT_TRUE(r == v);
        }
        // into a Variant that held another kind
        Variant s(mat(1, 1, {3}));
        EXPECT_EQ(s.deserialize(b.data(), b.size()), static_cast<int>(b.size()));
        EXPECT_EQ(s.type, v.type);
        EXPECT_EQ(binaryOf(s), b);
        // the trusting form
        Variant t(7);
        // No length is passed here, so the reader depends wholly on the counts and terminators in
        // the data. That is only acceptable because b is known to be complete.
        EXPECT_EQ(t.deserialize(b.data()), static_cast<int>(b.size()));
        EXPECT_EQ(binaryOf(t), b);
        // the byte-array form at an offset, with data following
        DvByteArray arr;
        arr.resize(3);
        v.serialize(arr);
        Variant(42).serialize(arr);
        Variant u;
        // The result is the number of bytes consumed, not the next position, so the following
        // value starts at 3 + used. The 42 behind it takes 5 bytes: the letter and a 32-bit
        // integer.
        int used = u.deserialize(arr, 3);
        EXPECT_EQ(used, static_cast<int>(b.size()));
        EXPECT_EQ(binaryOf(u), b);
        Variant w;
        EXPECT_EQ(w.deserialize(arr, 3 + used), 5);
        EXPECT_EQ(w.toInt32(), 42);
    }
}

// Cuts each binary form at every length from 0 to one byte short of complete. A refused read must
// throw with code 278 and leave the target as it was, so a reader may replace the old value only
// after it has checked the whole length.
TEST(VariantForms, EveryTruncatedPrefixIsRefused)
{
    for (const Variant& v : everyKind()) {
        SCOPED_TRACE(label(v));
        std::string b = binaryOf(v);
        for (size_t n = 0; n < b.size(); ++n) {
            // a heap copy of exactly n bytes, so that any over-read is caught
            std::vector<char> prefix(b.begin(), b.begin() + static_cast<long>(n));
            Variant r(std::string("unchanged"));
            try {
                // The zero-length case passes a null pointer, so the length has to be checked
                // before the type letter is fetched.
                int used = r.deserialize(n ? prefix.data() : nullptr, n);
                // a prefix may itself be a complete shorter form only for
                // forms whose length is read from the payload: never here
                ADD_FAILURE() << "prefix " << n << " accepted, consumed " << used;
            } catch (const DvException& e) {
                EXPECT_EQ(e.code(), 278);
                EXPECT_STREQ(e.what(), "Variant value exceeds the data");
            }
            EXPECT_EQ(r.toStdString(), "unchanged");
        }
    }
}

TEST(VariantForms, ByteArrayFormLimits)
{
    DvByteArray one;
    one.resize(1);
    one[0] = 0;
    Variant v(5);
    // An array of one byte is not read at all: the result is 0 and the 5 stays, even though a lone
    // zero byte is the complete form of an empty Variant. The pointer form further down does
    // accept that byte and returns 1.
    EXPECT_EQ(v.deserialize(one, 0), 0);
    EXPECT_EQ(v.toInt32(), 5);
    DvByteArray two;
    two.resize(2);
    two[0] = 'B';
    two[1] = 7;
    // An offset before the start or past the end reports 0 bytes consumed instead of throwing,
    // unlike a payload that is cut short.
    EXPECT_EQ(v.deserialize(two, -1), 0);
    EXPECT_EQ(v.deserialize(two, 5), 0);
    EXPECT_EQ(v.deserialize(two, 0), 2);
    EXPECT_TRUE(v.toBool());
    EXPECT_EQ(binaryOf(v), std::string("B\x01", 2)); // a non-zero byte reads as true
    // the empty Variant's single byte
    Variant full(3.5);
    EXPECT_EQ(full.deserialize("\0", 1), 1);
    EXPECT_TRUE(full.empty());
    // an I whose payload runs past the end of the array
    DvByteArray i3;
    i3.resize(3);
    i3[0] = 'I';
    // Only two of the four payload bytes follow the letter, so this read throws instead of
    // returning 0.
    EXPECT_THROW(v.deserialize(i3, 0), DvException);
}

TEST(VariantForms, LongTextsAreCutButConsumed)
{
    // The explicit length of 5 keeps the zero bytes of the integer, which would otherwise end the
    // literal after \x01. The integer shows whether the reader resumes at the right place after a
    // text that was cut.
    std::string b = "T" + std::string(20000, 'q') + std::string(1, '\0') + std::string("I\x01\x00\x00\x00", 5);
    Variant v;
    // 20002 is the letter, 20000 characters and the NUL. Only 16383 characters are kept, but the
    // count covers the stored length; returning the kept length would make the next read start
    // inside the text.
    EXPECT_EQ(v.deserialize(b.data(), b.size()), 20002);
    EXPECT_EQ(v.type, Variant::Type('T'));
    EXPECT_EQ(v.toStdString(), std::string(16383, 'q'));
    Variant n;
    EXPECT_EQ(n.deserialize(b.data() + 20002, b.size() - 20002), 5);
    EXPECT_EQ(n.toInt32(), 1);
    std::string s = "S" + std::string(300, 'r') + std::string(1, '\0');
    // The same rule with the S limit: 1 + 300 + 1 bytes are consumed and 255 characters kept.
    EXPECT_EQ(v.deserialize(s.data(), s.size()), 302);
    EXPECT_EQ(v.type, Variant::Type('S'));
    EXPECT_EQ(v.toStdString(), std::string(255, 'r'));
    // a T letter with a short text stays T
    std::string t("T\x68\x69\0", 4);
    EXPECT_EQ(v.deserialize(t.data(), t.size()), 4);
    EXPECT_EQ(v.type, Variant::Type('T'));
    EXPECT_EQ(v.toStdString(), "hi");
}

TEST(VariantForms, UnknownLetterAndHugeCounts)
{
    Variant v(1.0);
    // With an unknown letter the payload length cannot be known, so just the letter is consumed
    // and "rest" is left to the caller. The type becomes 'Z' with no data behind it.
    EXPECT_EQ(v.deserialize("Zrest", 5), 1);
    EXPECT_EQ(v.type, Variant::Type('Z'));
    EXPECT_EQ(v.data, nullptr);
    // a matrix announcing 2^32-1 x 2^32-1 elements in 9 bytes
    const char m[] = "M\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
    Variant w(3);
    // At 8 bytes an element this size exceeds 64 bits, so a plain multiplication would wrap round
    // and could pass a length check. The 3 must survive the refused read.
    EXPECT_THROW(w.deserialize(m, 9), DvException);
    EXPECT_EQ(w.toInt32(), 3);
    // The count is 2147483647. At 4 bytes an entry that is 8589934588 bytes, more than 32-bit
    // arithmetic can hold.
    const char l[] = "L\xFF\xFF\xFF\x7F";
    EXPECT_THROW(w.deserialize(l, 5), DvException);
    const char y[] = "Y\x01\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x7F";
    EXPECT_THROW(w.deserialize(y, 17), DvException);
    EXPECT_EQ(w.toInt32(), 3);
}

// A Variant made with fromReference writes through to the bound variable and keeps that variable's
// type. Input of another kind is converted: 2.6 is rounded to 3, not truncated to 2. A quaternion
// has no conversion to int, so it throws and x keeps -4.
TEST(VariantForms, ReferenceReadsConvert)
{
    int x = 1;
    Variant r = Variant::fromReference(x);
    std::string b = binaryOf(Variant(2.6));
    EXPECT_EQ(r.deserialize(b.data(), b.size()), 9);
    EXPECT_EQ(x, 3);
    std::string i = binaryOf(Variant(-4));
    r.deserialize(i.data(), i.size());
    EXPECT_EQ(x, -4);
    std::string q = binaryOf(Variant(Quaternion()));
    EXPECT_THROW(r.deserialize(q.data(), q.size()), DvException);
    EXPECT_EQ(x, -4);
    // The text reader converts in the same way, and its result counts the characters of the input
    // (5 for "F:7.4"), not those of the converted value.
    EXPECT_EQ(r.readFromString("F:7.4", false), 5);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(r.readFromString("I:12", false), 4);
    EXPECT_EQ(x, 12);
    DvMatrix m;
    Variant rm = Variant::fromReference(m);
    EXPECT_GT(rm.readFromString("M:1,2: 3 4 ", false), 0);
    EXPECT_EQ(m.cols, 2u);
    EXPECT_EQ(m.data[1], 4.0);
}

// ---- text form ----------------------------------------------------------------------

TEST(VariantForms, TextWriters)
{
    struct Case {
        Variant v;
        const char* text;
        // The two results differ only for texts: the buffer writer counts the terminating NUL, so
        // "S:abc" gives 6 there and 5 for the string.
        int bufferResult; // writeToString(char*)
        int stringResult; // writeToString(std::string&)
    };
    std::vector<Case> cases = {
        {Variant(true), "B:Y", 3, 3},
        {Variant(false), "B:N", 3, 3},
        {Variant(-2), "I:-2", 4, 4},
        {Variant(1.5), "F:1.5", 5, 5},
        {Variant(0.1), "F:0.1", 5, 5},
        {Variant(0.1 + 0.2), "F:0.30000000000000004", 21, 21},
        {Variant(1e20), "F:1e+20", 7, 7},
        // "%.16g" where it reads back: not the shortest forms 1e+05, 1e-04, 1e+15
        {Variant(100000.0), "F:100000", 8, 8},
        {Variant(0.0001), "F:0.0001", 8, 8},
        {Variant(1e15), "F:1000000000000000", 18, 18},
        {Variant(1e16), "F:1e+16", 7, 7},
        {Variant(-7L), "J:-7", 4, 4},
        {Variant("abc"), "S:abc", 6, 5},
        {Variant(""), "S:", 3, 2},
        {Variant(ints({1, 10})), "L:2: 1 10", 9, 9},
        {Variant(mat(2, 2, {1, 2, 3, 4})), "M:2,2: 1 2 3 4 ", 15, 15},
        {Variant(Vector(2, std::vector<double>{1, 2.5}.data())), "V:2: 1 2.5 ", 11, 11},
        {Variant(Quaternion(1, 0, 0, 0)), "Q:1 0 0 0 ", 10, 10},
        {Variant(BinaryObject(3, "\x01\xAB\xFF")), "N:3:01ABFF", 10, 10},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[128];
        // The x fill makes a missing terminator visible, since the string comparison would then
        // run on into the x characters.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(c.v.writeToString(buf), c.bufferResult);
        EXPECT_STREQ(buf, c.text);
        // A null buffer only measures and must give the same count as the real write, because
        // callers size their buffers from it. The cast selects the char* overload.
        EXPECT_EQ(c.v.writeToString(static_cast<char*>(nullptr)), c.bufferResult);
        std::string s = "pre";
        EXPECT_EQ(c.v.writeToString(s), c.stringResult);
        EXPECT_EQ(s, std::string("pre") + c.text);
    }
    // the variant counts what it appended, although the tensor's own string
    // writer reports the length of the whole string
    Variant y(tensor23());
    std::string s = "ab";
    // The expected result is 20, the length of the tensor text alone, although s holds 22
    // characters afterwards.
    EXPECT_EQ(y.writeToString(s), static_cast<int>(std::strlen("Y:2:2,3:1 2 3 4 5 6 ")));
    EXPECT_EQ(s, "abY:2:2,3:1 2 3 4 5 6 ");
    // empty: "\0:" into a buffer, nothing appended to a string, 2 either way
    char buf[8];
    Variant e;
    EXPECT_EQ(e.writeToString(buf), 2);
    // The text begins with a NUL, so string functions would see it as empty; the bytes are
    // compared one by one instead.
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], ':');
    EXPECT_EQ(buf[2], '\0');
    std::string es;
    EXPECT_EQ(e.writeToString(es), 2);
    EXPECT_EQ(es, "");
    EXPECT_EQ(e.writeContentsToString(buf, false), 0);
    EXPECT_EQ(e.writeContentsToString(es, false), 0);
}

TEST(VariantForms, HexContents)
{
    char buf[64];
    Variant i(-2);
    std::string s;
    // -2 is shown as its 32-bit two's complement pattern: "0x" and eight digits make 10.
    EXPECT_EQ(i.writeContentsToString(s, true), 10);
    EXPECT_EQ(s, "0xFFFFFFFE");
    EXPECT_EQ(i.writeContentsToString(buf, true), 10);
    EXPECT_STREQ(buf, "0xFFFFFFFE");
    EXPECT_EQ(i.writeContentsToStringHex(buf), 10);
    Variant j(255L);
    s.clear();
    j.writeContentsToString(s, true);
    EXPECT_EQ(s, "0xFF");
    Variant t("abc");
    // Eight characters, "61 62 63", and the NUL make 9. In plain form the same text counts 4.
    EXPECT_EQ(t.writeContentsToString(buf, true), 9);
    EXPECT_STREQ(buf, "61 62 63");
    EXPECT_EQ(t.writeContentsToString(static_cast<char*>(nullptr), true), 9);
    EXPECT_EQ(t.writeContentsToString(buf, false), 4);
    EXPECT_STREQ(buf, "abc");
    s.clear();
    EXPECT_EQ(t.writeContentsToString(s, true), 3); // a text stays plain in a string
    EXPECT_EQ(s, "abc");
    Variant empty("");
    EXPECT_EQ(empty.writeContentsToString(buf, true), 1);
    EXPECT_STREQ(buf, "");
    Variant b(true);
    EXPECT_EQ(b.writeContentsToString(static_cast<char*>(nullptr), false), 1);
    Variant l(ints({255}));
    s.clear();
    l.writeContentsToString(s, true); // integer lists are always decimal
    EXPECT_EQ(s, "1: 255");
}

TEST(VariantForms, TextReaders)
{
    struct Case {
        const char* text;
        bool hex;
        // For texts this follows the stored value, not the input: "T:48 69" has seven characters
        // but yields 5, for the prefix, "Hi" and the NUL. "B:Yes" gives 3 because one character
        // after the colon decides.
        int result;
        char kind;
        std::string expected; // the value's own text form afterwards
    };
    std::vector<Case> cases = {
        {"B:y", false, 3, 'B', "B:Y"},
        {"B:1", false, 3, 'B', "B:Y"},
        {"B:Yes", false, 3, 'B', "B:Y"},
        {"B:N", false, 3, 'B', "B:N"},
        {"B:0", false, 3, 'B', "B:N"},
        {"B:", false, 3, 'B', "B:N"},
        {"S:hello\r\n", false, 8, 'S', "S:hello"},
        {"T:48 69", true, 5, 'T', "T:Hi"},
        {"S:0x41 42 zz", true, 5, 'S', "S:AB"},
        {"I:-2", false, 4, 'I', "I:-2"},
        {"I:010", false, 5, 'I', "I:16"}, // a leading 0 reads as hexadecimal
        {"J:123456789012", false, 14, 'J', "J:123456789012"},
        {"F:2.5", false, 5, 'F', "F:2.5"},
        {"F:0.30000000000000004", false, 21, 'F', "F:0.30000000000000004"},
        {"L:2: 1 10", false, 9, 'L', "L:2: 1 10"},
        {"M:1,2: 3 4 ", false, 10, 'M', "M:1,2: 3 4 "},
        {"N:2:0aff", false, 8, 'N', "N:2:0AFF"},
        {"Z:whatever", false, 2, 'Z', "Z:"},
        // one-character texts never read past their end
        {"S", false, 2, 'S', "S:"},
        {"I", false, 1, 'I', "I:0"},
        {"B", false, 2, 'B', "B:N"},
        {"F", false, 1, 'F', "F:0"},
        {"", false, 0, 0, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        // a heap copy of exactly the text and its NUL
        std::vector<char> text(c.text, c.text + std::strlen(c.text) + 1);
        Variant v;
        EXPECT_EQ(v.readFromString(text.data(), c.hex), c.result);
        EXPECT_EQ(v.type, Variant::Type(static_cast<unsigned char>(c.kind)));
        std::string s;
        v.writeToString(s);
        EXPECT_EQ(s, c.expected);
    }
    // a failed number leaves an F's value unchanged
    Variant f(4.5);
    // The result 2 covers only the "F:" prefix, as no digits were accepted.
    EXPECT_EQ(f.readFromString("F:abc", false), 2);
    EXPECT_EQ(f.toDouble(), 4.5);
    // texts longer than the letter's capacity are cut
    Variant s;
    std::string longS = "S:" + std::string(400, 'k');
    // 258 is made up of the two prefix characters, the 255 kept and one for the NUL; the 145
    // characters cut off are not counted.
    EXPECT_EQ(s.readFromString(longS.c_str(), false), 3 + 255);
    EXPECT_EQ(s.toStdString(), std::string(255, 'k'));
}

TEST(VariantForms, TextRoundTripOfEveryKind)
{
    for (const Variant& v : everyKind()) {
        SCOPED_TRACE(label(v));
        std::string s;
        v.writeToString(s);
        Variant r;
        int n = r.readFromString(s.c_str(), false);
        EXPECT_GT(n, 0);
        EXPECT_EQ(r.type, v.type);
        std::string again;
        r.writeToString(again);
        EXPECT_EQ(again, s);
        // Doubles must match exactly, while quaternions are compared with a tolerance of 1e-15.
        if (v.type == 'F')
            EXPECT_EQ(r.toDouble(), v.toDouble()); // exact: shortest round-trip text
        else if (v.type != 'Q')
            EXPECT_TRUE(r == v);
        else
            EXPECT_TRUE(r.fuzzyIsEqual(v, 1e-15));
        // and through the character-buffer writer
        int len = v.writeToString(static_cast<char*>(nullptr));
        // Most kinds leave the NUL out of the measured length, so one more byte is reserved for
        // it.
        std::vector<char> buf(static_cast<size_t>(len) + 1);
        v.writeToString(buf.data());
        if (v.type != 'U') { // the label list's two writers place their blanks differently
            EXPECT_EQ(std::string(buf.data()), s);
            // texts count their NUL, the other kinds do not
            int nul = (v.type == 'S' || v.type == 'T') ? 1 : 0;
            EXPECT_EQ(static_cast<int>(std::strlen(buf.data())) + nul, len);
        }
    }
}

TEST(VariantForms, EveryTextPrefixReadsSafely)
{
    for (const Variant& v : everyKind()) {
        SCOPED_TRACE(label(v));
        std::string s;
        v.writeToString(s);
        for (size_t n = 0; n <= s.size(); ++n) {
            std::vector<char> prefix(s.begin(), s.begin() + static_cast<long>(n));
            prefix.push_back('\0');
            Variant r;
            int used = r.readFromString(prefix.data(), false);
            // A shortened text is often a valid shorter value, so unlike the binary test this one
            // expects no exception, only a bounded result. The extra 1 allows for a counted NUL:
            // "S" alone returns 2.
            EXPECT_LE(used, static_cast<int>(n) + 1);
            EXPECT_GE(used, 0);
        }
    }
}

TEST(VariantForms, HexToText)
{
    char buf[4];
    // Four bytes hold three characters and the NUL, so conversion stops after "ABC". The result
    // leaves out the NUL.
    EXPECT_EQ(Variant::hexToText(buf, sizeof buf, "41 42 43 44 45"), 3);
    EXPECT_STREQ(buf, "ABC");
    EXPECT_EQ(Variant::hexToText(buf, sizeof buf, "0x61 x"), 1);
    EXPECT_STREQ(buf, "a");
    // Digits without a blank between them form one value, so "1FF" yields a single byte, 0xFF, and
    // not two.
    EXPECT_EQ(Variant::hexToText(buf, sizeof buf, "1FF"), 1);
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0xFF);
    // A size of 1 has room for the NUL only; a size of 0 has room for nothing, and both return 0.
    EXPECT_EQ(Variant::hexToText(buf, 1, "41"), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(Variant::hexToText(buf, 0, "41"), 0);
}
