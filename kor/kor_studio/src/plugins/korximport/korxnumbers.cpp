#include "korxnumbers.h"

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace korx {

// One blank-separated number as QString::toDouble reads it; plain decimal
// texts take a faster road with the same result.
double toNumber(const QChar* begin, const QChar* end)
{
    // The writer's form, "-ddd.dddddd" with at most 15 digits: the digits
    // as an integer (exact below 2^53) divided by an exact power of ten is
    // the correctly rounded value, the same as any exact reader gives.
    static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
                                    1e14, 1e15};
    {
        const QChar* p = begin;
        const bool negative = p < end && *p == u'-';
        if (negative)
            ++p;
        quint64 mantissa = 0;
        int digits = 0;
        int intDigits = 0;
        int fraction = 0;
        bool dot = false;
        for (; p < end; ++p) {
            const char16_t c = p->unicode();
            if (c >= u'0' && c <= u'9') {
                mantissa = mantissa * 10 + quint64(c - u'0');
                if (++digits > 15)
                    break;
                if (dot)
                    ++fraction;
                else
                    ++intDigits;
            } else if (c == u'.' && !dot) {
                dot = true;
            } else {
                break;
            }
        }
        if (p == end && intDigits > 0 && (!dot || fraction > 0)) {
            const double value = double(mantissa) / kPow10[fraction];
            return negative ? -value : value;
        }
    }
    const qsizetype n = end - begin;
    char buffer[64];
    bool simple = n > 0 && n < qsizetype(sizeof buffer);
    if (simple) {
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = begin[i].unicode();
            if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+')) {
                simple = false;
                break;
            }
            buffer[i] = char(c);
        }
    }
    if (simple && buffer[0] != '+') {
        double value = 0.0;
        const auto result = std::from_chars(buffer, buffer + n, value);
        if (result.ec == std::errc() && result.ptr == buffer + n)
            return value;
    }
    // Everything else (blanks, "nan", "inf", out-of-range exponents, garbage)
    // as Qt reads it: 0 for a text that is no number.
    return QStringView(begin, n).toDouble();
}

// Appends the blank-separated numbers of [p, end) to out, each as toNumber
// reads it. The writer's plain form ("-ddd.dddddd", at most 15 digits) is
// read in the same pass that splits; any other part goes to toNumber.
void appendNumbers(const QChar* p, const QChar* end, std::vector<double>& out)
{
    qint64 total = 0;
    appendNumbers(p, end, out, size_t(-1), total);
}

void appendNumbers(const QChar* p, const QChar* end, std::vector<double>& out, size_t limit, qint64& total)
{
    static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
                                    1e14, 1e15};
    const char16_t* q = reinterpret_cast<const char16_t*>(p);
    const char16_t* const e = reinterpret_cast<const char16_t*>(end);
    while (q < e) {
        if (*q == u' ') {
            ++q;
            continue;
        }
        ++total;
        if (out.size() >= limit) {
            while (q < e && *q != u' ')
                ++q;
            continue;
        }
        const char16_t* const start = q;
        const bool negative = *q == u'-';
        if (negative)
            ++q;
        quint64 mantissa = 0;
        const char16_t* const intStart = q;
        // More than 15 digits wrap the mantissa harmlessly: such a part
        // goes to toNumber.
        while (q < e && char16_t(*q - u'0') < 10) {
            mantissa = mantissa * 10 + quint64(*q - u'0');
            ++q;
        }
        const qsizetype intDigits = q - intStart;
        qsizetype fraction = 0;
        bool dot = false;
        if (q < e && *q == u'.') {
            dot = true;
            const char16_t* const fractionStart = ++q;
            while (q < e && char16_t(*q - u'0') < 10) {
                mantissa = mantissa * 10 + quint64(*q - u'0');
                ++q;
            }
            fraction = q - fractionStart;
        }
        if ((q == e || *q == u' ') && intDigits > 0 && intDigits + fraction <= 15 && (!dot || fraction > 0)) {
            const double value = double(mantissa) / kPow10[fraction];
            out.push_back(negative ? -value : value);
            continue;
        }
        while (q < e && *q != u' ')
            ++q;
        if (q - start > kMaxNumberLength) {
            // Characters: the units that are not the second of a pair.
            qsizetype characters = 0;
            for (const char16_t* c = start; c < q; ++c)
                characters += (*c & 0xFC00) != 0xDC00;
            if (characters > kMaxNumberLength) {
                out.push_back(std::numeric_limits<double>::quiet_NaN());
                continue;
            }
        }
        out.push_back(toNumber(reinterpret_cast<const QChar*>(start), reinterpret_cast<const QChar*>(q)));
    }
}

double toNumberUtf8(const char* begin, const char* end)
{
    const QString text = QString::fromUtf8(begin, end - begin);
    return toNumber(text.constData(), text.constData() + text.size());
}

// As appendNumbers: a blank (0x20) never is part of a multi-byte sequence,
// and the parts read on the fast road are ASCII, the same in either form.
void appendNumbersUtf8(const char* p, const char* end, std::vector<double>& out)
{
    qint64 total = 0;
    appendNumbersUtf8(p, end, out, size_t(-1), total);
}

namespace {

// The value of the six decimal digits at p (which has eight bytes to read),
// or -1 when one of them is no digit.
inline qint64 sixDigits(const unsigned char* p)
{
    quint64 x;
    std::memcpy(&x, p, sizeof x);
    // Two zeros before the six digits, the first digit in the lowest byte
    // but two.
    x = (x << 16) | 0x3030u;
    constexpr quint64 kHigh = 0xF0F0F0F0F0F0F0F0ull;
    // A digit's high half is 3, and stays 3 when 6 is added.
    if (((x & kHigh) | (((x + 0x0606060606060606ull) & kHigh) >> 4)) != 0x3333333333333333ull)
        return -1;
    quint64 v = x & 0x0F0F0F0F0F0F0F0Full;
    v = (v * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    return qint64(((v & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32);
}

} // namespace

void appendNumbersUtf8(const char* p, const char* end, std::vector<double>& out, size_t limit, qint64& total)
{
    static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13,
                                    1e14, 1e15};
    const unsigned char* q = reinterpret_cast<const unsigned char*>(p);
    const unsigned char* const e = reinterpret_cast<const unsigned char*>(end);
    while (q < e) {
        if (*q == ' ') {
            ++q;
            continue;
        }
        ++total;
        if (out.size() >= limit) {
            while (q < e && *q != ' ')
                ++q;
            continue;
        }
        const unsigned char* const start = q;
        // The sign without a branch: the writer's signs follow no pattern.
        const bool negative = *q == '-';
        q += negative;
        quint64 mantissa = 0;
        const unsigned char* const intStart = q;
        while (q < e && (unsigned char)(*q - '0') < 10) {
            mantissa = mantissa * 10 + quint64(*q - '0');
            ++q;
        }
        const qsizetype intDigits = q - intStart;
        qsizetype fraction = 0;
        bool dot = false;
        if (q < e && *q == '.') {
            dot = true;
            const unsigned char* const fractionStart = ++q;
            // The writer's six decimals before a blank, at once: the same
            // mantissa as digit by digit.
            const qint64 six = e - q >= 8 && q[6] == ' ' ? sixDigits(q) : -1;
            if (six >= 0) {
                mantissa = mantissa * 1000000 + quint64(six);
                q += 6;
            } else {
                while (q < e && (unsigned char)(*q - '0') < 10) {
                    mantissa = mantissa * 10 + quint64(*q - '0');
                    ++q;
                }
            }
            fraction = q - fractionStart;
        }
        if ((q == e || *q == ' ') && intDigits > 0 && intDigits + fraction <= 15 && (!dot || fraction > 0)) {
            double value = double(mantissa) / kPow10[fraction];
            quint64 bits;
            std::memcpy(&bits, &value, sizeof bits);
            bits ^= quint64(negative) << 63;
            std::memcpy(&value, &bits, sizeof value);
            out.push_back(value);
            continue;
        }
        while (q < e && *q != ' ')
            ++q;
        if (q - start > kMaxNumberLength) {
            // Characters: the bytes that are no continuation bytes.
            qsizetype characters = 0;
            for (const unsigned char* c = start; c < q; ++c)
                characters += (*c & 0xC0) != 0x80;
            if (characters > kMaxNumberLength) {
                out.push_back(std::numeric_limits<double>::quiet_NaN());
                continue;
            }
        }
        out.push_back(toNumberUtf8(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(q)));
    }
}

void FirstParts::feed(QStringView piece)
{
    // Units enough to hold more than m_longest characters: two UTF-16 units
    // a character.
    take(piece.utf16(), piece.utf16() + piece.size(), m_parts, 2);
}

void FirstParts::feedUtf8(const char* p, qsizetype n)
{
    // Four UTF-8 bytes a character.
    take(p, p + n, m_utf8, 4);
}

template <typename C>
void FirstParts::take(const C* p, const C* e, std::vector<std::basic_string<C>>& parts, size_t unitsPerChar)
{
    const C separator = C(m_separator);
    const size_t keep = unitsPerChar * size_t(m_longest + 1);
    while (p < e) {
        if (*p == separator) {
            m_open = false;
            ++p;
            continue;
        }
        const C* start = p;
        while (p < e && *p != separator)
            ++p;
        if (!m_open) {
            if (parts.size() >= size_t(m_partCount))
                continue;
            parts.emplace_back();
            m_open = true;
        }
        std::basic_string<C>& part = parts.back();
        part.append(start, std::min(size_t(p - start), keep - std::min(keep, part.size())));
    }
}

QString FirstParts::text() const
{
    QString out;
    const auto add = [this, &out](const QString& part) {
        qsizetype characters = 0;
        for (const QChar c : part)
            characters += !c.isLowSurrogate();
        if (!out.isEmpty())
            out += QChar(m_separator);
        if (characters <= m_longest)
            out += part;
        else if (m_longAsNan)
            out += QStringLiteral("nan");
        else
            // Longer than any name: compared with none, whatever it held.
            out += QString(m_longest + 1, QLatin1Char('x'));
    };
    for (const std::u16string& part : m_parts)
        add(QString::fromUtf16(part.data(), qsizetype(part.size())));
    for (const std::string& part : m_utf8)
        add(QString::fromUtf8(part.data(), qsizetype(part.size())));
    return out;
}

} // namespace korx
