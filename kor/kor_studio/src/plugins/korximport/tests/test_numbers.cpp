// The KORX reader's number reader against QString::toDouble, the reading it
// promises, bit for bit.

#include "korxnumbers.h"

#include <gtest/gtest.h>

#include <QString>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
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

} // namespace
