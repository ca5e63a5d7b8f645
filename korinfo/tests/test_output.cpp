// The property lines: escaping, the value forms and the closing.
#include <gtest/gtest.h>

#include <string>

#include "korinfo_fixtures.h"
#include "korinfo_output.h"

using korfix::CaptureStdout;
using korfix::line;

namespace {

// Reads up to the first NUL and ignores count except for the empty string, whose data pointer is
// never used.
std::string text(const DvString& s)
{
    return s.count == 0 ? std::string() : std::string(static_cast<const char*>(s.data));
}

// One row of the table below: when written is false the call must print nothing at all, and
// expected is then unused.
struct EscapeCase {
    std::string input;
    bool written; // std::string form writes a line
    std::string expected;
};

// The std::string form: one pair of enclosing quotes removed, then escaped.
TEST(KorinfoOutput, StringFormTable)
{
    const EscapeCase cases[] = {
        {"word", true, "word"},
        {"\"word\"", true, "word"},
        {"\"\"", false, ""},
        {"", false, ""},
        {"\"", true, "\\\""},
        {"\"a\"b\"", true, "a\\\"b"},
        {"\"\"\"", true, "\\\""},
        {"a\"b", true, "a\\\"b"},
        {"\n", true, "\\n"},
        {"\\", true, "\\\\"},
        {"\t\\", true, "\\t\\\\"},
        {"\\n", true, "\\\\n"},
        {"\b\f\r", true, "\\b\\f\\r"},
        {"\x01", true, "\\u0001"},
        {"a\x1f" "b\x7f", true, "a\\u001fb\x7f"},
        {"\x1b[0m", true, "\\u001b[0m"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"bad\xff", true, "bad\\ufffd"},
        {"\xc3", true, "\\ufffd"},
        {"\xc0\xaf", true, "\\ufffd\\ufffd"},         // overlong form
        {"\xed\xa0\x80", true, "\\ufffd\\ufffd\\ufffd"}, // surrogate
        {"\xf4\x90\x80\x80", true, "\\ufffd\\ufffd\\ufffd\\ufffd"}, // above U+10FFFF
        {std::string("a\0b", 3), true, "a"},          // the text ends at its first NUL
    };
    for (const auto& c : cases) {
        CaptureStdout capture;
        korinfo::setProperty("k", c.input);
        // The input is added to the message because the rows share this one expectation.
        EXPECT_EQ(capture.text(), c.written ? line("k", c.expected) : std::string()) << "input: " << c.input;
    }
}

TEST(KorinfoOutput, EscapedStringStripsOnePairOnly)
{
    // The outer pair goes and the inner quotes remain as text, so ""x"" becomes "x" and is then
    // escaped. A quote at one end only is not a pair and stays.
    EXPECT_EQ(text(korinfo::escapedString(DvString("\"\"x\"\""))), "\\\"x\\\"");
    EXPECT_EQ(text(korinfo::escapedString(DvString("\"x"))), "\\\"x");
    EXPECT_EQ(text(korinfo::escapedString(DvString("x\""))), "x\\\"");
    EXPECT_EQ(text(korinfo::escapedString(DvString())), "");
}

// The raw forms keep quotes and empty values but are escaped as well.
TEST(KorinfoOutput, DvStringAndCharForms)
{
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"\"quoted\"", "\\\"quoted\\\""},
        {"C:\\rec\\a.kor", "C:\\\\rec\\\\a.kor"},
        {"two\nlines", "two\\nlines"},
        {"cr\rtab\t", "cr\\rtab\\t"},
        {"\x02", "\\u0002"},
    };
    for (const auto& c : cases) {
        {
            // Each overload is captured in its own block, so the compared text comes from a single
            // call.
            CaptureStdout capture;
            korinfo::setProperty("comment", DvString(c.input));
            EXPECT_EQ(capture.text(), line("comment", c.expected));
        }
        {
            CaptureStdout capture;
            korinfo::setProperty("reason", c.input.c_str());
            EXPECT_EQ(capture.text(), line("reason", c.expected));
        }
    }
    CaptureStdout capture;
    // The cast selects the const char* overload. A null pointer must still give a line, with an
    // empty value.
    korinfo::setProperty("reason", static_cast<const char*>(nullptr));
    EXPECT_EQ(capture.text(), line("reason", ""));
}

TEST(KorinfoOutput, NumberForms)
{
    CaptureStdout capture;
    korinfo::setProperty("framerate", int32_t(0));
    // INT32_MIN is spelled as a subtraction because 2147483648 does not fit an int, so the minus
    // sign would apply to a wider type.
    korinfo::setProperty("framerate", int32_t(-2147483647 - 1));
    korinfo::setProperty("duration_ms", uint64_t(18446744073709551615ull));
    // Zero is printed like other numbers, unlike the empty std::string, which drops its line. The
    // largest uint64_t would show as -1 if it passed through a signed type.
    EXPECT_EQ(capture.text(), line("framerate", "0") + line("framerate", "-2147483648") +
                                  line("duration_ms", "18446744073709551615"));
}

TEST(KorinfoOutput, BeginAndEnd)
{
    CaptureStdout capture;
    korinfo::writeBegin("dir\\a \"b\".kor");
    korinfo::setProperty("quality", std::string("HD Processed"));
    korinfo::writeEnd();
    // The comma stands after the first pair but not after the last, since JSON allows no trailing
    // comma.
    const std::string expected = "{\n    \"filename\": \"dir\\\\a \\\"b\\\".kor\",\n    \"quality\": \"HD Processed\"\n}\n";
    EXPECT_EQ(capture.text(), expected);
    const auto pairs = korfix::pythonDecode(capture.text());
    ASSERT_TRUE(pairs.has_value());
    ASSERT_EQ(pairs->size(), 2u);
    // Decoding must give back the name as it was passed in, with its quotes and backslash
    // unescaped.
    EXPECT_EQ((*pairs)[0].second, "dir\\a \"b\".kor");
}

// Every byte value, alone and in a run of all of them, comes out as JSON that
// decodes to the same text (bytes that are not UTF-8 decode to U+FFFD).
TEST(KorinfoOutput, EveryByteGivesValidJson)
{
    // Starts at 1 because a NUL would end the C string given to writeBegin.
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    CaptureStdout capture;
    korinfo::writeBegin(all.c_str());
    korinfo::setProperty("comment", DvString(all));
    // The run begins with 0x01 and ends with 0xFF, so the std::string form finds no enclosing
    // quotes to remove and must match the other two.
    korinfo::setProperty("scenario", all);
    korinfo::writeEnd();
    const auto pairs = korfix::pythonDecode(capture.text());
    ASSERT_TRUE(pairs.has_value()) << capture.text();
    ASSERT_EQ(pairs->size(), 3u);
    // The first 127 characters are 0x01 to 0x7F and decode to themselves. The bytes above them
    // ascend, so a lead byte such as 0xC2 is followed by 0xC3 and not by a continuation byte; no
    // valid sequence forms, and each byte is replaced separately.
    std::string expected = all.substr(0, 127);
    for (int i = 0; i < 128; ++i)
        expected += "\xef\xbf\xbd"; // U+FFFD for each byte 0x80..0xFF
    EXPECT_EQ((*pairs)[0].second, expected);
    EXPECT_EQ((*pairs)[1].second, expected);
    EXPECT_EQ((*pairs)[2].second, expected);
}

} // namespace
