/*
 * Tests printf-style formatting into a std::string through a variadic entry, one that takes the
 * format as a std::string, and one that takes a va_list. The cases cover ordinary conversions,
 * lengths around 256 characters, an embedded NUL, and what comes back when formatting fails.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <string>

#include "dvprintf.h"

TEST(Dvprintf, FormattingTable)
{
    EXPECT_EQ("plain", dvprintf("plain"));
    EXPECT_EQ("", _dvprintf_b(std::string(), 0));
    EXPECT_EQ("5-x", dvprintf("%d-%s", 5, "x"));
    EXPECT_EQ("100%", dvprintf("%d%%", 100));
    EXPECT_EQ("Setting a.b not found", dvprintf("Setting %s not found", "a.b"));
    EXPECT_EQ("-7 ff 3.50 1e+20", dvprintf("%ld %x %.2f %g", -7L, 255u, 3.5, 1e20));
    EXPECT_EQ("[  ab]", dvprintf("[%4s]", "ab"));
    EXPECT_EQ("0x0000002a", dvprintf("0x%08x", 42u));
    EXPECT_EQ("7", _dvprintf_b(std::string("%d"), 0, 7));
    EXPECT_EQ("no args", _dvprintf_b(std::string("no args"), 0));
}

TEST(Dvprintf, ResultsAroundTheFirstBuffer)
{
    // 255 characters and their NUL fill 256 bytes, so 254 to 257 lie on both sides of that size.
    for (size_t n : {size_t(0), size_t(1), size_t(254), size_t(255), size_t(256), size_t(257), size_t(5000)}) {
        SCOPED_TRACE(n);
        std::string s(n, 'q');
        EXPECT_EQ(s, dvprintf("%s", s.c_str()));
        // The same text built by formatting, not passed through whole.
        std::string t = dvprintf("%0*d", int(n ? n : 1), 7);
        // The digit is printed even at width 0, hence the minimum of 1; n = 254 gives 253 zeros
        // and a 7.
        EXPECT_EQ(n ? n : 1, t.size());
        EXPECT_EQ('7', t.back());
    }
    std::string a(255, 'a');
    std::string b(256, 'b');
    EXPECT_EQ(255u, dvprintf("%s", a.c_str()).size());
    EXPECT_EQ(256u, dvprintf("%s", b.c_str()).size());
    EXPECT_EQ(a + "|" + b, dvprintf("%s|%s", a.c_str(), b.c_str()));
}

TEST(Dvprintf, TextEndsAtItsFirstNul)
{
    EXPECT_EQ("a", dvprintf("a%cb", 0));
    std::string big(300, 'z');
    EXPECT_EQ(big, dvprintf("%s%c%s", big.c_str(), 0, "tail"));
}

namespace {
// Passes a real va_list with a null format, which must give an empty string.
std::string viaAp(int first, ...)
{
    va_list ap;
    va_start(ap, first);
    std::string s = _dvprintf_ap(nullptr, ap);
    va_end(ap);
    return s;
}
} // namespace

TEST(Dvprintf, FormattingErrorGivesTheFormat)
{
    // In the C locale a wide character outside ASCII cannot be converted:
    // vsnprintf fails and the format itself is the result.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // A later setlocale may overwrite the returned string, so it is copied before the locale
    // changes.
    std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ("%ls!", dvprintf("%ls!", L"\u00e9"));
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ("", viaAp(0));
}
