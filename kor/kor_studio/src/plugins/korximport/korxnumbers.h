#ifndef KORXNUMBERS_H
#define KORXNUMBERS_H

// The KORX reader's numbers: the blank-separated decimal texts of a frame's
// data elements, read as QString::toDouble reads them (0 for a part that is
// no number), the writer's plain form "-ddd.dddddd" on a faster road with
// the same result.

#include <QChar>
#include <QString>
#include <QStringView>

#include <QtGlobal>

#include <cstddef>
#include <string>
#include <vector>

namespace korx {

// A part of a value list longer than this many characters reads as no
// number (NaN) instead of being buffered whole: a double's exact decimal
// form, with every leading zero of the smallest, is under 1,100 characters.
constexpr qsizetype kMaxNumberLength = 4096;

// One number, [begin, end) without blanks.
double toNumber(const QChar* begin, const QChar* end);

// Appends the blank-separated numbers of [p, end) to out; runs of blanks
// and blanks at either end give no number.
void appendNumbers(const QChar* p, const QChar* end, std::vector<double>& out);
// The same, storing numbers only while out holds fewer than limit and
// counting every part of the text in total (stored or not), so that a line
// far longer than the element needs does not take memory for what is
// dropped; a part longer than kMaxNumberLength characters is NaN.
void appendNumbers(const QChar* p, const QChar* end, std::vector<double>& out, size_t limit, qint64& total);

// The same over UTF-8 text (valid UTF-8: what the text decodes to is what
// the two functions above read).
double toNumberUtf8(const char* begin, const char* end);
void appendNumbersUtf8(const char* p, const char* end, std::vector<double>& out);
void appendNumbersUtf8(const char* p, const char* end, std::vector<double>& out, size_t limit, qint64& total);

// What the store reads of a short list of parts: the first parts of a text,
// fed in pieces of any size, so that a long text takes no memory of its own;
// the store reads text() as it reads the whole text. Of a point's position
// and a frame's foot contacts (blank-separated) four parts, a part longer
// than kMaxNumberLength characters as "nan"; of a joint's connector
// ("segment/point") three parts, each of up to one character more than the
// longest label a tag can hold.
class FirstParts
{
public:
    static FirstParts numbers() { return FirstParts(u' ', 4, kMaxNumberLength, true); }
    static FirstParts connector(qsizetype longestLabel) { return FirstParts(u'/', 3, longestLabel, false); }

    void feed(QStringView piece);
    void feedUtf8(const char* p, qsizetype n);
    QString text() const;

private:
    FirstParts(char16_t separator, int parts, qsizetype longest, bool longAsNan)
        : m_separator(separator), m_partCount(parts), m_longest(longest), m_longAsNan(longAsNan)
    {
    }
    // Splits a piece at the separator into the parts begun, each kept to
    // unitsPerChar * (m_longest + 1) units.
    template <typename C>
    void take(const C* p, const C* e, std::vector<std::basic_string<C>>& parts, size_t unitsPerChar);

    char16_t m_separator;
    int m_partCount;
    qsizetype m_longest;
    bool m_longAsNan;
    // The parts begun; the last one is open when m_open is set.
    std::vector<std::u16string> m_parts;
    std::vector<std::string> m_utf8;
    bool m_open = false;
};

} // namespace korx

#endif // KORXNUMBERS_H
