/*
 * Checks the replacement string, file and number functions of davrel_compat.h against fixed
 * expected results. Tables cover the functions with many small cases; the file tests create a real
 * file with tempFile() and remove it at their end. Besides return values, the tests look at what a
 * refused call leaves behind: destination text, stream position, the returned pointer or errno.
 * Where errno is checked it is cleared first, so that the value must come from the call under
 * test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "davrel_compat.h"

namespace {

// The tag separates the tests and the process id separates parallel runs. The name is returned
// even when the file could not be created, and the caller removes the file.
std::string tempFile(const char* tag)
{
    std::string base = testing::TempDir();
    if (base.empty() || base.back() != '/')
        base += '/';
    std::string name = base + "dvcompat_" + tag + "_" + std::to_string(getpid());
    FILE* f = std::fopen(name.c_str(), "w");
    if (f) {
        std::fputs("content\n", f);
        std::fclose(f);
    }
    return name;
}

// Converts one char to one wchar_t without decoding, so it suits plain ASCII paths only.
std::wstring widen(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

} // namespace

TEST(Compat, BoundedCopyTable)
{
    // The size is the whole capacity of the destination, terminator included. Appending "cd" to
    // "ab" needs 5: size 5 succeeds, size 4 gives 34 and keeps "ab". For op 2 the length is the
    // smaller of count and the source length, so "ab" with count 10 needs 3.
    struct Case {
        int op; // 0 strcpy_s, 1 strcat_s, 2 strncpy_s
        const char* initial;
        unsigned size;
        const char* src;
        unsigned count;
        int result;
        const char* after;
    } cases[] = {
        {0, "zz", 4, "abc", 0, 0, "abc"},
        {0, "zz", 3, "abc", 0, 34, "zz"},
        {0, "zz", 0, "abc", 0, 34, "zz"},
        {0, "zz", 1, "", 0, 0, ""},
        {1, "ab", 5, "cd", 0, 0, "abcd"},
        {1, "ab", 4, "cd", 0, 34, "ab"},
        {1, "ab", 0, "cd", 0, 34, "ab"},
        {1, "", 1, "", 0, 0, ""},
        {2, "zz", 4, "abcdef", 3, 0, "abc"},
        {2, "zz", 3, "abcdef", 3, 34, "zz"},
        {2, "zz", 3, "ab", 10, 0, "ab"},
        {2, "zz", 2, "ab", 10, 34, "zz"},
        {2, "zz", 1, "abc", 0, 0, ""},
        {2, "zz", 0, "abc", 0, 34, "zz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << c.initial << " " << c.size << " " << c.src);
        char dest[16];
        // The filler makes a missing terminator visible: "abc" copied over "zz" would be followed
        // by Q.
        std::memset(dest, 'Q', sizeof(dest));
        std::strcpy(dest, c.initial);
        int r = c.op == 0 ? strcpy_s(dest, c.size, c.src)
              : c.op == 1 ? strcat_s(dest, c.size, c.src)
                          : strncpy_s(dest, c.size, c.src, c.count);
        EXPECT_EQ(c.result, r);
        EXPECT_STREQ(c.after, dest);
    }
    char d[4] = "ab";
    EXPECT_EQ(22, strcpy_s(nullptr, 4, "a"));
    EXPECT_EQ(22, strcpy_s(d, 4, nullptr));
    EXPECT_EQ(22, strcat_s(nullptr, 4, "a"));
    EXPECT_EQ(22, strcat_s(d, 4, nullptr));
    EXPECT_EQ(22, strncpy_s(nullptr, 4, "a", 1));
    EXPECT_EQ(22, strncpy_s(d, 4, nullptr, 1));
    // strcat_s never reads past the buffer for an unterminated destination.
    char full[3] = {'x', 'y', 'z'};
    // The buffer has no terminator within its three characters, so even appending nothing is
    // refused.
    EXPECT_EQ(34, strcat_s(full, 3, ""));
}

TEST(Compat, SprintfAndStrtok)
{
    char buf[8];
    // Returns the full length of "hello-12345", 11, although the buffer keeps only 7 characters
    // and the terminator. A result of at least the buffer size thus means the text was cut.
    EXPECT_EQ(11, sprintf_s(buf, sizeof(buf), "%s-%d", "hello", 12345));
    EXPECT_STREQ("hello-1", buf);
    EXPECT_EQ(3, sprintf_s(buf, sizeof(buf), "%d", 42 * 10));
    EXPECT_STREQ("420", buf);

    char text[] = "a,b;;c";
    char* ctx = nullptr;
    std::vector<std::string> parts;
    // The first call gets the text and later ones null, with ctx holding the position. The run
    // ";;" counts as one separator, so no empty part appears.
    for (char* t = strtok_s(text, ",;", &ctx); t; t = strtok_s(nullptr, ",;", &ctx))
        parts.push_back(t);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), parts);

    errno = 0;
    EXPECT_EQ(nullptr, strtok_s(text, ",", nullptr));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(nullptr, strtok_s(text, nullptr, &ctx));
    EXPECT_EQ(EINVAL, errno);
    char* empty = nullptr;
    errno = 0;
    // With neither a text nor a saved position there is nothing to continue.
    EXPECT_EQ(nullptr, strtok_s(nullptr, ",", &empty));
    EXPECT_EQ(EINVAL, errno);
}

TEST(Compat, FopenS)
{
    std::string name = tempFile("fopen");
    FILE* f = reinterpret_cast<FILE*>(0x1);
    ASSERT_EQ(0, fopen_s(&f, name.c_str(), "r"));
    ASSERT_NE(nullptr, f);
    char line[16] = {};
    EXPECT_NE(nullptr, std::fgets(line, sizeof(line), f));
    EXPECT_STREQ("content\n", line);
    std::fclose(f);
    // Starting from a non-null value proves that the failed open sets the pointer to null.
    f = reinterpret_cast<FILE*>(0x1);
    EXPECT_EQ(ENOENT, fopen_s(&f, (name + ".missing").c_str(), "r"));
    EXPECT_EQ(nullptr, f);
    std::remove(name.c_str());
}

TEST(Compat, WideFileFunctionsRefuseWhatDoesNotFit)
{
    // The "C" locale makes the accented name below unconvertible. The setting is process-wide and
    // is not put back here.
    std::setlocale(LC_ALL, "C");
    std::string name = tempFile("wide");
    std::wstring wname = widen(name);

    FILE* f = compat_wfopen(wname.c_str(), L"r");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    EXPECT_EQ(nullptr, compat_wfopen(wname.c_str(), L"rb+xx")); // mode longer than 4
    EXPECT_EQ(nullptr, compat_wfopen((wname + std::wstring(4096, L'a')).c_str(), L"r"));
    EXPECT_EQ(nullptr, compat_wfopen(L"caf\u00e9", L"r")); // not convertible in the C locale
    EXPECT_EQ(nullptr, compat_wfopen(nullptr, L"r"));

    // freopen: the stream is left open and untouched when the path or the
    // mode does not fit, instead of opening a cut-short name.
    FILE* s = std::fopen(name.c_str(), "r");
    ASSERT_NE(nullptr, s);
    std::wstring longPath = wname + L"/" + std::wstring(600, L'p');
    errno = 0;
    EXPECT_EQ(nullptr, compat_wfreopen(longPath.c_str(), L"r", s));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(nullptr, compat_wfreopen(wname.c_str(), L"rrrrrrrrrrrrrrrrrrrr", s)); // 20 characters
    EXPECT_EQ(EINVAL, errno);
    char c = 0;
    // Reading the first letter of "content" shows that the refused calls moved nothing.
    EXPECT_EQ(1u, std::fread(&c, 1, 1, s)); // still open
    EXPECT_EQ('c', c);
    // A successful reopen returns the same stream, back at the start, so 'c' is read again. It
    // must be closed only once.
    FILE* again = compat_wfreopen(wname.c_str(), L"r", s);
    ASSERT_EQ(s, again);
    EXPECT_EQ(1u, std::fread(&c, 1, 1, again));
    EXPECT_EQ('c', c);
    std::fclose(again);

    // fullpath: the resolved path with its terminator, or EINVAL when dest
    // is too small (never an unterminated result).
    char resolved[8192];
    // The temporary path may contain symbolic links, so the expected value comes from realpath()
    // and not from the name itself.
    ASSERT_NE(nullptr, realpath(name.c_str(), resolved));
    std::wstring expected = widen(resolved);
    std::vector<wchar_t> dest(expected.size() + 1, L'#');
    EXPECT_EQ(0, compat_wfullpath(dest.data(), wname.c_str(), dest.size()));
    EXPECT_EQ(expected, std::wstring(dest.data()));
    // One element less than the path with its terminator needs.
    std::vector<wchar_t> small(expected.size(), L'#');
    EXPECT_EQ(EINVAL, compat_wfullpath(small.data(), wname.c_str(), small.size()));
    EXPECT_EQ(ENOENT, compat_wfullpath(dest.data(), (wname + L".missing").c_str(), dest.size()));
    EXPECT_EQ(EINVAL, compat_wfullpath(dest.data(), std::wstring(5000, L'a').c_str(), dest.size()));
    EXPECT_EQ(EINVAL, compat_wfullpath(nullptr, wname.c_str(), 10));
    std::remove(name.c_str());
}

TEST(Compat, WcsdupFiniteTolower)
{
    wchar_t* d = compat_wcsdup(L"abc\u00e9");
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(std::wstring(L"abc\u00e9"), std::wstring(d));
    // The copy belongs to the caller and is released with free().
    std::free(d);
    EXPECT_EQ(nullptr, compat_wcsdup(nullptr));

    const double inf = std::numeric_limits<double>::infinity();
    struct F {
        double x;
        int r;
    } finite[] = {{0.0, 1},  {1.5, 1},  {-DBL_MAX, 1}, {DBL_MAX, 1}, {DBL_TRUE_MIN, 1},
                  {inf, 0},  {-inf, 0}, {std::nan(""), 0}};
    for (const F& f : finite)
        EXPECT_EQ(f.r, compat_finite(f.x)) << f.x;

    // Only A to Z change. Other values up to 255 and the negative ones come back as they are, and
    // the two values above 255 give 95, the code of '_'.
    struct T {
        int c, r;
    } lower[] = {{0x41, 0x61}, {'Z', 'z'}, {'z', 'z'}, {'@', '@'}, {'[', '['}, {0, 0},     {127, 127},
                 {128, 128},   {0xC9, 0xC9}, {0xE9, 0xE9}, {255, 255}, {-1, -1}, {-200, -200}, {0x100, 95},
                 {0x7FFFFFFF, 95}};
    for (const T& t : lower)
        EXPECT_EQ(t.r, compat_tolower(t.c)) << t.c;
}

TEST(Compat, WcsnicmpTable)
{
    // Letters are compared in lower case: '_' (95) sorts before "A" because 'a' is 97, though 'A'
    // itself is 65. U+0100 equals "_" because it folds to 95, while the accented pair stays
    // different. Null sorts before text, and a count of 0 compares nothing.
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        size_t count;
        int sign;
    } cases[] = {
        {L"ABC", L"abd", 2, 0},      {L"ABC", L"abd", 3, -1},   {L"ab", L"a", 1, 0},
        {L"ab", L"a", 2, 1},         {L"a", L"ab", 5, -1},      {L"same", L"SAME", 100, 0},
        {L"x", L"y", 0, 0},          {nullptr, nullptr, 3, 0},  {nullptr, L"a", 3, -1},
        {L"a", nullptr, 3, 1},       {L"\u0100", L"_", 1, 0},   {L"\u00c9", L"\u00e9", 1, -1},
        {L"_", L"A", 1, -1},
    };
    for (const Case& c : cases) {
        int r = compat_wcsnicmp(c.a, c.b, c.count);
        int sign = r < 0 ? -1 : (r > 0 ? 1 : 0);
        EXPECT_EQ(c.sign, sign) << (c.a ? "a" : "null") << " " << c.count;
    }
    // The result is the difference of the first unequal folded characters, with the terminator
    // counting as 0: "a" against "aB" gives 0 - 'b'.
    EXPECT_EQ(-('b'), compat_wcsnicmp(L"a", L"aB", 3));
    EXPECT_EQ('c' - 'd', compat_wcsnicmp(L"ABC", L"abd", 3));
}

TEST(Compat, IsBadWritePtr)
{
    char c;
    // Zero is expected even for null with a nonzero size, so the result does not tell null from a
    // usable pointer.
    EXPECT_EQ(0, IsBadWritePtr(nullptr, 10));
    EXPECT_EQ(0, IsBadWritePtr(&c, 0));
    EXPECT_EQ(0, IsBadWritePtr(&c, 1));
}
