// Strings: the C functions and their edge cases, UTF-8 <-> wchar_t.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dvtypes.h"

namespace {

// Pins down the string functions, in which count includes the terminator and an empty string has
// count 0, not 1. The tests use tables for searching, erasing and trimming, and single cases for
// sources that alias the destination, wrapped memory and failed allocations. Conversions between
// UTF-8 and wchar_t are checked in both directions, valid and broken. Results are mostly read back
// through this helper, with count checked next to it where the terminator matters.
std::string str(const DvString& s) { return s.toStdString(); }

TEST(String, AssignCountsIncludeTheTerminator)
{
    DvString s;
    // A count of 4 takes three characters and writes the terminator itself, so the X in the fourth
    // place is not copied.
    ASSERT_EQ(DvString_assign(&s, 4, "abcXYZ"), 0);
    EXPECT_EQ(s.count, 4u);
    EXPECT_STREQ(s.c_str(), "abc");
    // Room for the terminator only means empty text, stored as count 0.
    ASSERT_EQ(DvString_assign(&s, 1, "ignored"), 0);
    EXPECT_EQ(s.count, 0u);
    EXPECT_NE(DvString_empty(&s), 0);
    ASSERT_EQ(DvString_assignCharArray(&s, "hello"), 0);
    EXPECT_EQ(s.count, 6u);
    ASSERT_EQ(DvString_assignCharArray(&s, nullptr), 0);
    EXPECT_NE(DvString_empty(&s), 0);
    // Even without characters c_str() yields a readable empty string, not null.
    EXPECT_STREQ(s.c_str(), "");
}

TEST(String, AssignFromItsOwnCharacters)
{
    DvString s("hello world");
    // The source "world" lies inside the buffer being written, so the old characters must stay
    // valid until they have been copied. The count is 5 + 1.
    ASSERT_EQ(DvString_assign(&s, 6, static_cast<const char*>(s.data) + 6), 0);
    EXPECT_EQ(str(s), "world");
}

TEST(String, AppendAndPushBackKeepOneTerminator)
{
    DvString s("ab");
    DvString t("cd");
    ASSERT_EQ(DvString_append(&s, &t), 0);
    // 3 + 3 - 1 = 5: the terminator of the first string is overwritten and only one remains.
    EXPECT_EQ(s.count, 5u);
    EXPECT_EQ(str(s), "abcd");
    // Appending a string to itself: the source grows while it is being read, so its length has to
    // be fixed beforehand.
    ASSERT_EQ(DvString_append(&s, &s), 0);
    EXPECT_EQ(str(s), "abcdabcd");
    DvString empty;
    ASSERT_EQ(DvString_append(&s, &empty), 0);
    EXPECT_EQ(s.count, 9u);
    DvString u;
    // The first character on an empty string also adds the terminator (count 2); the second one
    // then goes in front of it.
    ASSERT_EQ(DvString_push_back(&u, 'x'), 0);
    ASSERT_EQ(DvString_push_back(&u, 'y'), 0);
    EXPECT_EQ(u.count, 3u);
    EXPECT_EQ(str(u), "xy");
    ASSERT_EQ(DvString_append(&empty, &u), 0);
    EXPECT_EQ(str(empty), "xy");
    EXPECT_EQ(empty.count, 3u);
}

TEST(String, EndsWith)
{
    struct Case {
        const char* text;
        const char* suffix;
        // With 1 the case is ignored, with 0 it has to match.
        int flags;
        int expected;
    } cases[] = {
        {"rec.kor", ".kor", 0, 1},   {"rec.korx", ".kor", 0, 0}, {"rec.korx", ".korx", 0, 1},
        {"REC.KOR", ".kor", 0, 0},   {"REC.KOR", ".kor", 1, 1},  {"kor", ".kor", 0, 0},
        {"", "", 0, 1},              {"abc", "", 0, 1},          {"", "a", 0, 0},
        {"file.dvb", ".dvb", 0, 1},  {"file.kora", ".dvb", 0, 0},
    };
    for (const Case& c : cases) {
        DvString s(c.text);
        EXPECT_EQ(DvString_endsWith(&s, c.suffix, c.flags) != 0, c.expected != 0) << c.text << " / " << c.suffix;
    }
}

TEST(String, Erase)
{
    struct Case {
        const char* text;
        // A count reaching past the end is cut to the rest of the text. It must not simply be
        // added to start: 2 plus DV_SIZE_ALL_ONES wraps round to 1.
        DvSize start, count;
        const char* expected;
    } cases[] = {
        {"abcdef", 1, 2, "adef"},      {"abcdef", 2, DV_SIZE_ALL_ONES, "ab"}, {"abcdef", 0, DV_SIZE_ALL_ONES, ""},
        {"abcdef", 6, 1, "abcdef"},    {"abcdef", 4, 100, "abcd"},            {"", 0, 1, ""},
        {"abcdef", 0, 0, "abcdef"},
    };
    for (const Case& c : cases) {
        DvString s(c.text);
        ASSERT_EQ(DvString_erase(&s, c.start, c.count), 0);
        EXPECT_EQ(str(s), c.expected) << c.text;
        EXPECT_EQ(s.count, str(s).empty() ? 0u : str(s).size() + 1);
    }
}

TEST(String, ReplaceAll)
{
    struct Case {
        const char* text;
        const char* before;
        const char* after;
        // Matches are counted from left to right without overlap, and replaced text is not
        // searched again: "aaa" without "aa" leaves "a" with one hit. An empty search text has no
        // hits, which also avoids an endless loop.
        DvSize hits;
        const char* expected;
    } cases[] = {
        {"a\\b\\c", "\\", "/", 2, "a/b/c"},
        {"line1\nline2\n", "\n", "\\n", 2, "line1\\nline2\\n"},
        {"aaaa", "aa", "b", 2, "bb"},
        {"aaa", "aa", "", 1, "a"},
        {"abc", "x", "y", 0, "abc"},
        {"abc", "", "y", 0, "abc"},
        {"abc", "abc", "", 1, ""},
        {"", "a", "b", 0, ""},
    };
    for (const Case& c : cases) {
        DvString s(c.text);
        EXPECT_EQ(DvString_replaceAll(&s, c.before, c.after), c.hits) << c.text;
        EXPECT_EQ(str(s), c.expected) << c.text;
    }
}

TEST(String, Trimmed)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"  abc  ", "abc"}, {"\t\n\v\f\r x y \r\n", "x y"}, {"abc", "abc"}, {"   ", ""}, {"", ""},
    };
    for (const Case& c : cases) {
        DvString s(c.text), t("junk");
        ASSERT_EQ(DvString_trimmed(&s, &t), 0);
        EXPECT_EQ(str(t), c.expected) << '"' << c.text << '"';
        // Source and destination may be the same record.
        ASSERT_EQ(DvString_trimmed(&s, &s), 0); // in place
        EXPECT_EQ(str(s), c.expected);
    }
}

TEST(String, WideRoundTripWithNonAscii)
{
    // U+00E4, U+20AC, U+1F600 (outside the BMP), U+4E2D
    const wchar_t wide[] = {L'a', 0x00E4, 0x20AC, 0x1F600, 0x4E2D, L'z', 0};
    const char utf8[] = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\xE4\xB8\xAD" "z";
    DvString s;
    ASSERT_EQ(DvString_assignWCharArray(&s, wide), 0);
    EXPECT_EQ(str(s), std::string(utf8));
    // 1 + 2 + 3 + 4 + 3 + 1 = 14 bytes and the terminator, the same 15 that sizeof gives.
    EXPECT_EQ(s.count, sizeof utf8);

    wchar_t back[16];
    EXPECT_EQ(DvString_copyToWCharArray(&s, back, 16), 6u);
    EXPECT_EQ(std::wstring(back), std::wstring(wide));

    // a short destination is cut and terminated; the full length is reported
    wchar_t small[3];
    // Room for three means two characters and the terminator. The return value of 6 tells the
    // caller that the text was cut.
    EXPECT_EQ(DvString_copyToWCharArray(&s, small, 3), 6u);
    EXPECT_EQ(small[0], L'a');
    EXPECT_EQ(small[1], static_cast<wchar_t>(0x00E4));
    EXPECT_EQ(small[2], 0);
    // A null destination of size 0 only measures, so a caller can size its buffer first, adding
    // one for the terminator.
    EXPECT_EQ(DvString_copyToWCharArray(&s, nullptr, 0), 6u);
}

TEST(String, InvalidTextBecomesReplacementCharacters)
{
    // A lone surrogate and a value above U+10FFFF are not characters; each becomes U+FFFD, which
    // is EF BF BD in UTF-8.
    const wchar_t bad[] = {0xD800, 0x110000, L'x', 0};
    DvString s;
    ASSERT_EQ(DvString_assignWCharArray(&s, bad), 0);
    EXPECT_EQ(str(s), "\xEF\xBF\xBD\xEF\xBF\xBDx");

    // The literal is split because "a" is a hex digit and would be absorbed into the escape.
    DvString u("\xC3" "a\xE2\x82");  // truncated and broken sequences
    wchar_t out[8];
    // C3 without its continuation gives one replacement, "a" survives, and the cut-off E2 82 gives
    // one per byte: 1 + 1 + 2 = 4.
    EXPECT_EQ(DvString_copyToWCharArray(&u, out, 8), 4u);
    EXPECT_EQ(out[0], static_cast<wchar_t>(0xFFFD));
    EXPECT_EQ(out[1], L'a');
    EXPECT_EQ(out[2], static_cast<wchar_t>(0xFFFD));
    EXPECT_EQ(out[3], static_cast<wchar_t>(0xFFFD));

    // C0 AF is an overlong spelling of "/". It must not decode to that character, so both bytes
    // are replaced.
    DvString overlong("\xC0\xAF");
    EXPECT_EQ(DvString_copyToWCharArray(&overlong, out, 8), 2u);
    EXPECT_EQ(out[0], static_cast<wchar_t>(0xFFFD));

    DvString e;
    ASSERT_EQ(DvString_assignWCharArray(&e, nullptr), 0);
    EXPECT_NE(DvString_empty(&e), 0);
    // Set to something else first, so that the terminator written for empty text is visible.
    out[0] = L'q';
    EXPECT_EQ(DvString_copyToWCharArray(&e, out, 8), 0u);
    EXPECT_EQ(out[0], 0);
}

TEST(String, TextResizeKeepsTerminator)
{
    DvString s("abcdef");
    // The new size includes the terminator, so 3 leaves two characters.
    s.resize(3);
    EXPECT_EQ(s.count, 3u);
    EXPECT_STREQ(s.c_str(), "ab");
    // Growing adds zero bytes: the text still ends after "ab" although count is 5.
    s.resize(5);
    EXPECT_STREQ(s.c_str(), "ab");
    EXPECT_EQ(static_cast<const char*>(s.data)[4], '\0');
}

TEST(String, InsertIntoText)
{
    DvString s("ad");
    // The length passed counts characters without a terminator; the existing one moves back,
    // giving 4 + 1.
    s.insert("bc", 1, 2);
    EXPECT_EQ(str(s), "abcd");
    EXPECT_EQ(s.count, 5u);
    // A position beyond the end is pulled back to the end of the text, in front of the terminator.
    s.insert("ef", DV_SIZE_ALL_ONES, 2);
    EXPECT_EQ(str(s), "abcdef");
    DvString e;
    e.insert("xy", 5, 2);
    EXPECT_EQ(str(e), "xy");
    EXPECT_EQ(e.count, 3u);
}

TEST(String, WrappedTextIsNeverWritten)
{
    char foreign[] = "wrapped text";
    DvString w;
    w.data = foreign;
    w.count = w.reserved = sizeof foreign;
    // Flags 0 mark memory that belongs to someone else, so a change must first move the text into
    // storage of its own.
    w.flags = 0;
    ASSERT_EQ(DvString_erase(&w, 0, 8), 0);
    EXPECT_EQ(str(w), "text");
    EXPECT_STREQ(foreign, "wrapped text");
    DvString v;
    v.data = foreign;
    v.count = v.reserved = sizeof foreign;
    v.flags = 0;
    EXPECT_EQ(DvString_replaceAll(&v, "e", "E"), 2u);
    EXPECT_EQ(str(v), "wrappEd tExt");
    EXPECT_STREQ(foreign, "wrapped text");
    // Frees only the copy made by the replacement, not the wrapped array.
    DvArray_destruct(&v);
    EXPECT_STREQ(foreign, "wrapped text");
}

TEST(String, CopyFromAZeroedRecordKeepsTheStringDescriptor)
{
    DvString s("abc");
    DvArray zero;
    ASSERT_EQ(DvArray_copy(&s, &zero), 0);
    EXPECT_EQ(s.count, 0u);
    // The copy takes the contents but not the descriptor of the source, so s can still be used as
    // text.
    EXPECT_EQ(s.descriptor, &g_dvStringDescriptor);
    s << "again";
    EXPECT_EQ(str(s), "again");
}

TEST(String, StreamOutput)
{
    std::ostringstream os;
    os << DvString("abc") << '|' << DvString() << '|' << DvString("") << '|';
    EXPECT_EQ(os.str(), "abc|||");
}

TEST(String, AllocationFailureEmptiesTheString)
{
    DvString s("abc");
    DvString t("defghijklmnop");
    dvtypes_testFailAllocations(1);
    EXPECT_NE(DvString_append(&s, &t), 0);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.count, 0u);
    dvtypes_testFailAllocations(1);
    // The result 0 also means "no match", so after a failure only the emptied record tells the two
    // apart.
    EXPECT_EQ(DvString_replaceAll(&t, "d", "DDDD"), 0u);
    EXPECT_EQ(t.data, nullptr);
    dvtypes_testFailAllocations(0);
}

} // namespace
