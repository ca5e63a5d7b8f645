// The KORX reader's number reader against QString::toDouble, the reading it
// promises, bit for bit.

#include "korxnumbers.h"

#include <gtest/gtest.h>

#include <QString>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

double viaQt(const QString& text)
{
    return QStringView(text).toDouble();
}

double read(const QString& text)
{
    return korx::toNumber(text.constData(), text.constData() + text.size());
}

std::vector<double> readAll(const QString& text)
{
    std::vector<double> out;
    korx::appendNumbers(text.constData(), text.constData() + text.size(), out);
    return out;
}

// Equal to the bit, NaNs alike.
::testing::AssertionResult same(double a, double b)
{
    if ((std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " != " << b;
}

TEST(KorxNumbers, OnePartAsQtReadsIt)
{
    const char* const texts[] = {
        "0", "-0", "1.5", "-0.000001", "12.250000", "123456789012345", "-12345678.9012345",
        "1234567890123456", "0.1234567890123456789", "99999999999999999999", "1e3", "-2.5E-3", "1e400",
        "1e-400", "+1", "+1.5", ".5", "5.", "-", ".", "", "1.2.3", "--1", "1-2", "nan", "inf", "-inf",
        "abc", "0x10", "1,5", "٣", "00012.5000",
    };
    for (const char* t : texts) {
        const QString text = QString::fromUtf8(t);
        EXPECT_TRUE(same(read(text), viaQt(text))) << '"' << t << '"';
    }
}

TEST(KorxNumbers, WriterFormAsQtReadsIt)
{
    std::mt19937_64 random(20260430);
    char buffer[64];
    for (int i = 0; i < 20000; ++i) {
        const double value = std::ldexp(double(random() >> 11), -int(random() % 60)) * (i % 2 ? -1 : 1);
        std::snprintf(buffer, sizeof buffer, "%.*f", int(random() % 10), value);
        const QString text = QString::fromLatin1(buffer);
        ASSERT_TRUE(same(read(text), viaQt(text))) << buffer;
        const std::vector<double> one = readAll(text);
        ASSERT_EQ(one.size(), 1u) << buffer;
        ASSERT_TRUE(same(one[0], viaQt(text))) << buffer;
    }
}

TEST(KorxNumbers, SplitsAtBlanks)
{
    const struct {
        const char* text;
        std::vector<double> numbers;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"1 2 3", {1, 2, 3}},
        {"  -1.5   2.25  ", {-1.5, 2.25}},
        {"1 x 3", {1, 0, 3}},
        {"1e2 nan", {100, std::nan("")}},
        {"0.100000 0.200000 0.300000", {0.1, 0.2, 0.3}},
        {"12345678901234567 1", {12345678901234567.0, 1}},
    };
    for (const auto& c : cases) {
        const std::vector<double> got = readAll(QString::fromUtf8(c.text));
        ASSERT_EQ(got.size(), c.numbers.size()) << '"' << c.text << '"';
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(same(got[i], c.numbers[i])) << '"' << c.text << "\" #" << i;
    }
}

// n / 1e6 written with exactly six decimals, as the writer does, then tail;
// returns the text's length.
int sixDecimals(char (&text)[40], std::int64_t n, const char* tail)
{
    const std::uint64_t magnitude = n < 0 ? 0 - std::uint64_t(n) : std::uint64_t(n);
    return std::snprintf(text, sizeof text, "%s%llu.%06llu%s", n < 0 ? "-" : "",
                         static_cast<unsigned long long>(magnitude / 1000000),
                         static_cast<unsigned long long>(magnitude % 1000000), tail);
}

} // namespace

// Every text of exactly six decimals whose digits n fit 32 bits ("-2147.483648"
// to "2147.483647") reads as n / 1e6, the correctly rounded value that
// std::from_chars gives, so such numbers could be kept as 32-bit integers
// and rebuilt without loss. Checked on millions of random values and the
// edges, through both of the reader's roads and over UTF-8 in a line as the
// writer makes it; beyond 32 bits (a walk's positions far from the origin)
// the UTF-8 line's numbers are from_chars's too.
TEST(KorxNumbers, SixDecimalTextsAreTheirScaledIntegers)
{
    std::mt19937_64 random(20261219);
    std::uniform_int_distribution<std::int64_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<std::int64_t> small(-2000000, 2000000);
    std::vector<std::int64_t> values{INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1, -1, 1, 999999, -999999,
                                     1000000, -1000000};
    for (int i = 0; i < 3000000; ++i)
        values.push_back(i % 3 ? any(random) : small(random));
    std::vector<double> read;
    std::size_t mismatches = 0;
    for (const std::int64_t n : values) {
        char text[40];
        const int length = sixDecimals(text, n, "");
        double reference = 0.0;
        ASSERT_EQ(std::from_chars(text, text + length, reference).ec, std::errc()) << text;
        const double rebuilt = double(std::int32_t(n)) / 1e6;
        const QString q = QString::fromLatin1(text, length);
        read.clear();
        korx::appendNumbers(q.constData(), q.constData() + q.size(), read);
        const double one = korx::toNumber(q.constData(), q.constData() + q.size());
        // In a line of the writer's UTF-8, where a blank and more follow.
        const std::string line = std::string(text, std::size_t(length)) + ' ' + text + " 0";
        std::vector<double> readUtf8;
        korx::appendNumbersUtf8(line.data(), line.data() + line.size(), readUtf8);
        const bool same = read.size() == 1 && std::memcmp(&read[0], &reference, sizeof reference) == 0 &&
                          std::memcmp(&one, &reference, sizeof reference) == 0 &&
                          (n == 0 || std::memcmp(&rebuilt, &reference, sizeof reference) == 0) &&
                          readUtf8.size() == 3 && std::memcmp(&readUtf8[0], &reference, sizeof reference) == 0 &&
                          std::memcmp(&readUtf8[1], &reference, sizeof reference) == 0;
        if (!same && ++mismatches <= 5)
            ADD_FAILURE() << text << ": from_chars " << reference << ", n / 1e6 " << rebuilt;
    }
    EXPECT_EQ(mismatches, 0u);

    std::uniform_int_distribution<std::int64_t> wide(-(std::int64_t(1) << 47), std::int64_t(1) << 47);
    for (int i = 0; i < 1000000; ++i) {
        const std::int64_t n = wide(random);
        char text[40];
        const int length = sixDecimals(text, n, " 1");
        double reference = 0.0;
        ASSERT_EQ(std::from_chars(text, text + length - 2, reference).ec, std::errc()) << text;
        read.clear();
        korx::appendNumbersUtf8(text, text + length, read);
        if ((read.size() != 2 || std::memcmp(&read[0], &reference, sizeof reference) != 0) && ++mismatches <= 5)
            ADD_FAILURE() << text << ": from_chars " << reference;
    }
    EXPECT_EQ(mismatches, 0u);
}
