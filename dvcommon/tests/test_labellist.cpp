/*
 * Checks how a Label stores and compares one word, and how a LabelList is sorted, converted,
 * grown, and written to and read from its binary and text forms. Helpers turn plain words into
 * lists and back, so that the tests can compare whole lists. The reading tests use good, shortened
 * and impossible forms and look at both the returned length, where 0 means failure, and what
 * became of the old labels. The wide-text test changes the process-wide locale and returns it to
 * "C".
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "davrel_label_list.h"

using davrel::Label;
using davrel::LabelList;

namespace {

// Words pass through Label's assignment, which cuts them at the first white space and after 255
// characters, so words meant to come back unchanged must fit those limits.
LabelList makeList(const std::vector<std::string>& words)
{
    LabelList l;
    for (const std::string& w : words) {
        Label x;
        x = w.c_str();
        l.append(x);
    }
    return l;
}

std::vector<std::string> wordsOf(const LabelList& l)
{
    std::vector<std::string> v;
    for (uint64_t i = 0; i < l.count; ++i)
        v.push_back(l.data[i].text);
    return v;
}

// The block has exactly n bytes, so a reader that goes one byte too far leaves the allocation,
// where a memory checker can notice. For n of 0 there is one unset byte.
std::unique_ptr<char[]> heapCopy(const char* bytes, size_t n)
{
    std::unique_ptr<char[]> p(new char[n ? n : 1]);
    if (n)
        std::memcpy(p.get(), bytes, n);
    return p;
}

std::unique_ptr<char[]> heapText(const std::string& s, size_t n)
{
    std::unique_ptr<char[]> p(new char[n + 1]);
    std::memcpy(p.get(), s.data(), n);
    p[n] = '\0';
    return p;
}

// The call with a null target gives the size and the second call fills it, so both must agree or
// the string is overrun.
std::string bytesOf(const LabelList& l)
{
    std::string s(static_cast<size_t>(l.serialize(nullptr)), '\0');
    l.serialize(&s[0]);
    return s;
}

} // namespace

TEST(Label, WordCopy)
{
    // Copying stops at the first white space and skips none at the front, so " abc" gives an empty
    // label.
    struct Case {
        const char* source;
        std::string expected;
    } cases[] = {
        {" abc", ""},
        {"abc def", "abc"},
        {"abc\tdef", "abc"},
        {"abc\vdef", "abc"},
        {"abc\fdef", "abc"},
        {"abc\rdef", "abc"},
        {"abc\ndef", "abc"},
        {"", ""},
        {"x", "x"},
    };
    for (const Case& c : cases) {
        Label l;
        l = "previous";
        l = c.source;
        EXPECT_EQ(c.expected, l.text) << c.source;
    }
    Label l;
    std::string word(300, 'w');
    l = word.c_str();
    EXPECT_EQ(std::string(255, 'w'), l.text);
    // The cast picks the narrow overload, since assignment takes wide text as well.
    l = static_cast<const char*>(nullptr);
    EXPECT_STREQ("", l.text);
}

TEST(Label, WideAssignmentAndComparisons)
{
    // Wide text is converted by the process-wide locale, so it is fixed before the checks.
    std::setlocale(LC_ALL, "C");
    Label l;
    l = L"Hello world";
    EXPECT_STREQ("Hello", l.text);
    EXPECT_TRUE(l == L"hello");
    EXPECT_TRUE(l == L"HELLO");
    EXPECT_FALSE(l != L"hELLo");
    EXPECT_TRUE(l != L"help");
    EXPECT_TRUE(l < L"help");   // "hello" < "help"
    EXPECT_FALSE(l < L"HELLO"); // equal
    EXPECT_FALSE(l < L"abc");

    std::wstring longWord(300, L'q');
    l = longWord.c_str();
    EXPECT_EQ(std::string(255, 'q'), l.text);

    // Text the C locale cannot convert gives an empty label.
    l = L"caf\u00e9";
    EXPECT_STREQ("", l.text);
    l = static_cast<const wchar_t*>(nullptr);
    EXPECT_STREQ("", l.text);

    // This locale may not be installed; setlocale then returns null and changes nothing. Where it
    // exists, the accented letter becomes two bytes.
    if (std::setlocale(LC_ALL, "C.UTF-8")) {
        l = L"caf\u00e9 au lait";
        EXPECT_STREQ("caf\xc3\xa9", l.text);
        std::setlocale(LC_ALL, "C");
    }
}

TEST(Label, Find)
{
    // After a mismatch the scan moves on without retrying the failed
    // character as the start of a match: "lo" is not found in "Hello".
    struct Case {
        const char* label;
        const wchar_t* s;
        int expected;
    } cases[] = {
        {"Hello", L"LL", 2}, {"Hello", L"h", 0},  {"Hello", L"lo", -1}, {"Hello", L"xyz", -1},
        {"aab", L"ab", -1},  {"xab", L"ab", 1},   {"abc", L"abcd", -1}, {"", L"a", -1},
        {"", L"", -1},       {"abc", L"", 1},     {"ABAB", L"bab", 1},
    };
    // In "aab" the first a matches, the second fails against b and is not tried again as a start,
    // so "ab" gives -1. In "xab" the failure at x loses nothing and the result is 1. Empty search
    // text gives 1 for "abc" but -1 for an empty label.
    for (const Case& c : cases) {
        Label l;
        l = c.label;
        EXPECT_EQ(c.expected, l.find(c.s)) << c.label;
    }
}

TEST(LabelList, SortAscendingIsStableAndCaseInsensitive)
{
    // Words that differ only in case count as equal and keep their input order, so A precedes a
    // and b precedes B.
    LabelList l = makeList({"b", "A", "a", "B"});
    l.sortAscending();
    EXPECT_EQ((std::vector<std::string>{"A", "a", "b", "B"}), wordsOf(l));

    LabelList m = makeList({"zeta", "Alpha", "beta", "alpha", "", "Beta", "ALPHA"});
    m.sortAscending();
    EXPECT_EQ((std::vector<std::string>{"", "Alpha", "alpha", "ALPHA", "beta", "Beta", "zeta"}), wordsOf(m));

    // Letters are folded to lower case, so '_' (0x5F) sorts before them all.
    LabelList n = makeList({"Z", "a", "_x"});
    n.sortAscending();
    EXPECT_EQ((std::vector<std::string>{"_x", "a", "Z"}), wordsOf(n));

    LabelList one = makeList({"x"});
    one.sortAscending();
    EXPECT_EQ(1u, one.count);
    LabelList none;
    none.sortAscending();
    EXPECT_EQ(0u, none.count);
}

TEST(LabelList, ConstructorsAndConversions)
{
    LabelList a(DvString("one two\tthree\nfour"));
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three", "four"}), wordsOf(a));
    EXPECT_EQ(16u, a.capacity);
    LabelList e(DvString(""));
    EXPECT_EQ(0u, e.count);
    EXPECT_EQ(16u, e.capacity);

    DvStringArray texts;
    texts.push_back(DvString("a b"));
    texts.push_back(DvString("c"));
    LabelList b(texts);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), wordsOf(b));

    // A part that starts with other white space gives an empty label.
    LabelList c(DvString("x \ry"));
    // The blank splits this text, the carriage return does not; it starts the second part, where
    // Label's copying stops at once.
    EXPECT_EQ((std::vector<std::string>{"x", ""}), wordsOf(c));

    DvStringArray back = a.toStringArray();
    ASSERT_EQ(4u, back.count);
    EXPECT_STREQ("three", back[2].c_str());
    DvStringArray back2 = a.toDvStringArray();
    EXPECT_TRUE(back == back2);
    EXPECT_EQ(0u, LabelList().toStringArray().count);

    LabelList d(5);
    EXPECT_EQ(5u, d.capacity);
    LabelList z(0);
    EXPECT_EQ(1u, z.capacity);

    LabelList copy(a);
    EXPECT_EQ(wordsOf(a), wordsOf(copy));
    LabelList small(1);
    small = a;
    EXPECT_EQ(wordsOf(a), wordsOf(small));
    EXPECT_GE(small.capacity, 4u);
    LabelList& self = small;
    small = self;
    EXPECT_EQ(wordsOf(a), wordsOf(small));

    LabelList big(100);
    // Despite its name this call is not a question: it fills big with the words of a.
    big.isShallowCopyOf(a);
    EXPECT_EQ(100u, big.capacity); // a larger capacity stays
    EXPECT_EQ(wordsOf(a), wordsOf(big));
}

TEST(LabelList, AppendGrowsFrom16To25)
{
    LabelList l;
    for (int i = 0; i < 16; ++i) {
        Label x;
        x = "w";
        l.append(x);
    }
    EXPECT_EQ(16u, l.capacity);
    Label x;
    x = "w";
    // The seventeenth label does not fit 16 slots; the new capacity is 16 + 16 / 2 + 1 = 25.
    l.append(x);
    EXPECT_EQ(25u, l.capacity);
    EXPECT_STREQ("w", l.get(5).text);
    EXPECT_STREQ("w", l.get(500).text);
}

TEST(LabelList, BinaryKnownForms)
{
    LabelList xy = makeList({"x", "y"});
    // The count takes four bytes, lowest first; then come the labels with one blank between them
    // and a closing NUL: 4 + 3 + 1 = 8 bytes.
    const char expected[] = {2, 0, 0, 0, 'x', ' ', 'y', 0};
    EXPECT_EQ(8, xy.serialize(nullptr));
    EXPECT_EQ(std::string(expected, 8), bytesOf(xy));
    LabelList r;
    EXPECT_EQ(8, r.deserialize(expected, 8));
    EXPECT_EQ(wordsOf(xy), wordsOf(r));

    EXPECT_EQ(std::string(4, '\0'), bytesOf(LabelList()));

    // A word longer than 255 characters continues as the next label.
    std::string form("\x02\0\0\0", 4);
    // The run of 300 is read as 255 + 45 characters, which uses up the count of 2. So z stays
    // unread and the result is 305 of the form's 307 bytes.
    form += std::string(300, 'k') + " z";
    form.push_back('\0');
    LabelList w;
    // The result ends just past the last label read (and one for its NUL).
    EXPECT_EQ(4 + 300 + 1, w.deserialize(form.data(), form.size()));
    ASSERT_EQ(2u, w.count);
    EXPECT_EQ(std::string(255, 'k'), w.data[0].text);
    EXPECT_EQ(std::string(45, 'k'), w.data[1].text);

    // An empty form empties a list holding labels.
    LabelList full = makeList({"p", "q"});
    EXPECT_EQ(4, full.deserialize("\0\0\0\0", 4));
    EXPECT_EQ(0u, full.count);
}

TEST(LabelList, EmptyLabelsSurviveTheBinaryForm)
{
    LabelList l = makeList({"a", "", "b"});
    std::string bytes = bytesOf(l);
    EXPECT_EQ(std::string("\x03\0\0\0a  b\0", 9), bytes);
    LabelList r = makeList({"old"});
    EXPECT_EQ(9, r.deserialize(bytes.data(), bytes.size()));
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), wordsOf(r));
}

TEST(LabelList, BinaryRoundTripsAndEveryTruncatedPrefix)
{
    std::vector<std::vector<std::string>> lists = {
        {},
        {"x"},
        {"x", "y"},
        {"alpha", "Beta", "gamma_3", "d.e"},
        {""},
        {"", ""},
        {"", "a"},
        {"a", ""},
        {"a", "", "", "b", ""},
        {std::string(255, 'm'), "n"},
    };
    for (const auto& words : lists) {
        LabelList l = makeList(words);
        std::string bytes = bytesOf(l);
        SCOPED_TRACE(bytes.size());
        // A prefix shorter than the form must give 0 and keep the old labels, so the reader may
        // not change the list before it knows that the form is whole.
        for (size_t k = 0; k <= bytes.size(); ++k) {
            auto p = heapCopy(bytes.data(), k);
            LabelList r = makeList({"keep", "me"});
            int got = r.deserialize(p.get(), k);
            if (k < bytes.size()) {
                EXPECT_EQ(0, got) << k;
                EXPECT_EQ((std::vector<std::string>{"keep", "me"}), wordsOf(r));
            } else {
                EXPECT_EQ(int(bytes.size()), got);
                EXPECT_EQ(words, wordsOf(r));
            }
        }
        LabelList t;
        EXPECT_EQ(int(bytes.size()), t.deserialize(bytes.data()));
        EXPECT_EQ(words, wordsOf(t));
    }
}

TEST(LabelList, HugeCountsInFewBytes)
{
    // Counts far beyond what the text can hold: the list is emptied without
    // allocating, also where 2 x count - 1 would wrap in 32 bits.
    for (uint32_t n : {0xFFFFFFFFu, 0x80000001u, 0x80000000u, 1000u}) {
        SCOPED_TRACE(n);
        // The count is laid out lowest byte first. For 0x80000001, twice the count minus 1 is
        // 0x100000001, which 32 bits would cut to 1, small enough to seem to fit the two
        // characters.
        char form[7] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char(n >> 24), 'a', 'b', 0};
        LabelList l = makeList({"x"});
        // Here the result covers the count and the two characters but not the NUL.
        EXPECT_EQ(4 + 2, l.deserialize(form, sizeof(form)));
        EXPECT_EQ(0u, l.count);
        EXPECT_EQ(16u, l.capacity);
    }
    // No NUL within the bytes: refused.
    const char noNul[] = {1, 0, 0, 0, 'a', 'b'};
    LabelList l = makeList({"x"});
    EXPECT_EQ(0, l.deserialize(noNul, sizeof(noNul)));
    EXPECT_EQ(1u, l.count);
    EXPECT_EQ(0, l.deserialize(nullptr, 10));
}

TEST(LabelList, TextWriters)
{
    LabelList xy = makeList({"x", "y"});
    char buf[64];
    EXPECT_EQ(7, xy.writeToString(nullptr));
    EXPECT_EQ(7, xy.writeToString(buf));
    EXPECT_STREQ("2:x y ", buf);
    std::string s = "U:";
    // The string writer appends to what is there and returns 5 for the added part alone. The
    // buffer writer gives 7 because it adds a last blank and counts the NUL.
    EXPECT_EQ(5, xy.writeToString(s));
    EXPECT_EQ("U:2:x y", s);

    LabelList e;
    EXPECT_EQ(3, e.writeToString(buf));
    EXPECT_STREQ("0:", buf);
    std::string t;
    EXPECT_EQ(2, e.writeToString(t)); // the trailing blank is not counted
    EXPECT_EQ("0: ", t);
}

TEST(LabelList, ReadFromStringTable)
{
    struct Case {
        const char* text;
        // The result includes one separator after the last label, and the closing NUL counts as
        // one: "2:x y" has 5 characters and gives 6, as does "2:x y " with its blank. After a
        // count of 0 nothing more is taken.
        int result;
        std::vector<std::string> words; // when result != 0
    } cases[] = {
        {"2:x y", 6, {"x", "y"}},
        {"2:x y ", 6, {"x", "y"}},
        {"2:  x\t\ty\r\n", 9, {"x", "y"}},
        {"0:", 2, {}},
        {"0: ", 2, {}},
        {"1:a\vb", 6, {"a"}},
        {"2 x", 4, {"2", "x"}}, // no colon: the count's digits are the first label
        {" 3:a b c", 9, {"a", "b", "c"}},
        // the writers' form: one separator after each label, so empty labels
        // stand between two separators or at either end
        {"3:a  a", 7, {"a", "", "a"}},
        {"1:", 3, {""}},
        {"1: ", 3, {""}},
        {"2:x ", 5, {"x", ""}},
        {"2: y", 5, {"", "y"}},
    };
    // Surplus white space is skipped in "2:  x\t\ty", but in "3:a  a", with two words for a count
    // of three, it stands for an empty label.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LabelList l = makeList({"old"});
        EXPECT_EQ(c.result, l.readFromString(c.text));
        EXPECT_EQ(c.words, wordsOf(l));
    }
    // The label keeps 255 of the 300 characters and the rest is skipped, whereas the binary form
    // carries the rest into the next label.
    std::string longRun = "1:" + std::string(300, 'r') + " ";
    LabelList l;
    EXPECT_EQ(int(longRun.size()), l.readFromString(longRun.c_str()));
    EXPECT_EQ(std::string(255, 'r'), l.data[0].text);

    for (const char* bad : {"", "x", ":a", "3:a b", "3:a ", "2:", "-1:a", "4000000000:a b",
                            "4294967295:", "99999999999999:a"}) {
        SCOPED_TRACE(bad);
        LabelList m = makeList({"old"});
        EXPECT_EQ(0, m.readFromString(bad));
        // After other failures, such as "3:a b" with too few labels, the content of the list is
        // left open and nothing is expected of it.
        if (std::strchr(bad, ':') == nullptr || bad[0] == '-' || bad[0] == '4' || bad[0] == '9') {
            EXPECT_EQ((std::vector<std::string>{"old"}), wordsOf(m)); // refused before any change
        }
    }
    EXPECT_EQ(0, LabelList().readFromString(nullptr));
}

TEST(LabelList, TextRoundTripsAndTruncatedPrefixes)
{
    std::vector<std::vector<std::string>> lists = {
        {}, {"x"}, {"x", "y"}, {"alpha", "Beta", "gamma_3"}, {std::string(255, 'm'), "n"}};
    for (const auto& words : lists) {
        LabelList l = makeList(words);
        for (int form = 0; form < 2; ++form) {
            std::string text;
            if (form == 0) {
                std::vector<char> buf(static_cast<size_t>(l.writeToString(nullptr)));
                l.writeToString(buf.data());
                text = buf.data();
            } else {
                l.writeToString(text);
            }
            SCOPED_TRACE(text);
            LabelList r;
            int got = r.readFromString(text.c_str());
            // The result is within one of the text length: "2:x y " gives 6 for 6 characters, "2:x
            // y" gives 6 for 5, and "0: " gives 2 for 3.
            EXPECT_GE(got, int(text.size()) - 1);
            EXPECT_LE(got, int(text.size()) + 1);
            EXPECT_EQ(words, wordsOf(r));
            for (size_t k = 0; k < text.size(); ++k) {
                auto p = heapText(text, k);
                LabelList t;
                int res = t.readFromString(p.get());
                EXPECT_LE(res, int(k) + 1);
                // A prefix may still read: "2:x y" cut to "2:x " gives x and an empty label. So
                // the number of labels is checked, not their text.
                if (res != 0 && !words.empty()) {
                    EXPECT_EQ(words.size(), t.count);
                }
            }
        }
    }
}

TEST(LabelList, EmptyLabelsReadBackFromTheTextForm)
{
    // A list holding empty labels reads back from both text forms, as it
    // does from the binary form.
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"a", "", "b"}, {"", "x"}, {"x", ""}, {""}, {"", ""}}) {
        LabelList l = makeList(words);
        std::string text;
        l.writeToString(text);
        std::vector<char> buf(static_cast<size_t>(l.writeToString(nullptr)));
        l.writeToString(buf.data());
        // The forms differ in the blank after the last label: {"x", ""} is "2:x " in the string
        // and "2:x  " in the buffer, and both must give two labels.
        for (const std::string& form : {text, std::string(buf.data())}) {
            SCOPED_TRACE(form);
            LabelList r;
            EXPECT_GT(r.readFromString(form.c_str()), 0);
            EXPECT_EQ(words, wordsOf(r));
        }
    }
    LabelList l = makeList({"a", "", "b"});
    std::string text;
    l.writeToString(text);
    EXPECT_EQ("3:a  b", text);
}
