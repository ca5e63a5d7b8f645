/*
 * Walks the bytes of an XML file once, in whatever pieces the caller hands over, and keeps its
 * place between calls in a small state machine. scan() settles the code unit with detect() on the
 * first four bytes, then gives units to step(), which opens and closes markup, counts its
 * characters and refuses a unit at a cut or past the bound. For one-byte units scan() skips
 * through text and tags itself, and must keep m_unit and m_markupCharacters as step() would. The
 * first markup, if it is an XML declaration, can change how characters are counted or switch the
 * scan off.
 */
#include "korxmarkup.h"

#include <QByteArray>

#include <algorithm>
#include <cstring>

namespace korx {

MarkupScan::MarkupScan(bool splits, qint64 splitRun) : m_splits(splits), m_splitRun(splitRun) {}

// The code unit and byte order, from a byte-order mark or from how the
// first character '<' is written, as Qt's reader tells them.
bool MarkupScan::detect(const char* data, qint64 n)
{
    // FF FE alone could still begin either of two marks, so nothing is decided on less; m_detected
    // stays false and the next scan() tries again.
    if (n < 4)
        return false;
    const auto b = [data](int i) { return static_cast<unsigned char>(data[i]); };
    // The four-byte patterns must come before the two-byte ones: FF FE 00 00 also begins with FF
    // FE, and 3C 00 00 00 with 3C 00, and either would be taken for two-byte units.
    if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0) {
        m_width = 4;
    } else if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF) {
        m_width = 4;
        m_bigEndian = true;
    } else if (b(0) == 0xFF && b(1) == 0xFE) {
        m_width = 2;
    } else if (b(0) == 0xFE && b(1) == 0xFF) {
        m_width = 2;
        m_bigEndian = true;
    } else if (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0) {
        m_width = 4;
    } else if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<') {
        m_width = 4;
        m_bigEndian = true;
    } else if (b(0) == '<' && b(1) == 0) {
        m_width = 2;
    } else if (b(0) == 0 && b(1) == '<') {
        m_width = 2;
        m_bigEndian = true;
    } else if (b(0) == 0 || b(1) == 0) {
        // Some other arrangement of zero bytes: nothing this scan reads.
        m_inert = true;
    }
    // Whatever matched no branch keeps the width of 1. A UTF-8 byte-order mark is among these and
    // is then scanned as ordinary text.
    m_detected = true;
    return true;
}

qint64 MarkupScan::scan(const char* data, qint64 n)
{
    m_splitHere = false;
    // Only the first overlong markup is kept. From then on, or in an encoding that cannot be read,
    // bytes count as scanned without a look and no more cuts are offered.
    if (m_inert || m_overlongAt >= 0)
        return n;
    if (!m_detected && !detect(data, n))
        return 0;
    if (m_inert)
        return n;
    if (m_width == 1) {
        const char* const p = data;
        qint64 i = 0;
        while (i < n) {
            if (m_state == State::Content && !m_splits) {
                // Text: only the next '<' or '&' matters.
                const void* lt = std::memchr(p + i, '<', size_t(n - i));
                qint64 end = lt ? static_cast<const char*>(lt) - p : n;
                // Searched only as far as the '<', so that text without references is not read to
                // the end of the buffer again for each tag.
                const void* amp = std::memchr(p + i, '&', size_t(end - i));
                if (amp)
                    end = static_cast<const char*>(amp) - p;
                // Skipped units must be counted too, because overlongAt() is worked out from
                // m_unit.
                m_unit += end - i;
                i = end;
                if (i == n)
                    break;
            } else if (m_state == State::Content && m_run < m_splitRun) {
                // Text to be cut. Text that ends at markup (which starts a
                // new run) before it could make a run long enough is passed.
                const void* lt = std::memchr(p + i, '<', size_t(n - i));
                qint64 end = lt ? static_cast<const char*>(lt) - p : n;
                const void* amp = std::memchr(p + i, '&', size_t(end - i));
                if (amp)
                    end = static_cast<const char*>(amp) - p;
                // m_run may stay stale here, as the markup that follows zeroes it in endMarkup().
                // Text reaching the end of the buffer may go on in the next call, so it is counted
                // instead. With m_splitRun 65,536 and m_run 65,000, 500 bytes before a '<' are
                // skipped but 536 are counted.
                if (end < n && end - i < m_splitRun - m_run) {
                    m_unit += end - i;
                    i = end;
                } else {
                    // Its characters counted up to the run that makes a
                    // place to cut ("\r\n" as one), or the next '<' or '&'.
                    qint64 run = m_run;
                    char32_t prev = m_prev;
                    const bool utf8 = m_utf8;
                    qint64 j = i;
                    while (j < n) {
                        const unsigned char c = static_cast<unsigned char>(p[j]);
                        if (c == '<' || c == '&')
                            break;
                        ++j;
                        // In UTF-8 the bytes C3 A9 are one character and count once; in the other
                        // one-byte encodings they count as two.
                        const bool counted = (!utf8 || (c & 0xC0) != 0x80) && !(c == '\n' && prev == '\r');
                        prev = c;
                        // With the run full this branch is no longer entered, and step() looks
                        // unit by unit for the first place that may be cut.
                        if (counted && ++run >= m_splitRun)
                            break;
                    }
                    m_run = run;
                    m_prev = prev;
                    m_unit += j - i;
                    i = j;
                    if (i == n)
                        break;
                }
            } else if (m_state == State::Tag) {
                // A tag: only quotes and its end matter, and no more bytes
                // than leave it within the bound (the unit past that is
                // stepped).
                const qint64 stop = std::min(n, i + (kMaxMarkupCharacters - m_markupCharacters));
                char32_t quote = m_quote;
                qint64 characters = 0;
                qint64 j = i;
                // A byte adds at most one character, so the loop cannot cross the bound itself.
                // m_last is not kept up, since the Tag state does not read it and beginMarkup()
                // clears it.
                for (; j < stop; ++j) {
                    const unsigned char c = static_cast<unsigned char>(p[j]);
                    if (quote) {
                        if (c == quote)
                            quote = 0;
                    } else if (c == '>') {
                        // Left for step(), which closes the tag through endMarkup().
                        break;
                    } else if (c == '"' || c == '\'') {
                        quote = c;
                    }
                    characters += !m_utf8 || (c & 0xC0) != 0x80;
                }
                m_quote = quote;
                m_markupCharacters += characters;
                m_unit += j - i;
                i = j;
                if (i == n)
                    break;
            }
            // A refused unit is not counted in the result, so the caller's next bytes begin with
            // it.
            if (!step(static_cast<unsigned char>(p[i])))
                break;
            ++i;
            if (m_inert)
                return n;
        }
        return i;
    }
    qint64 done = 0;
    while (n - done >= m_width) {
        char32_t c = 0;
        for (int k = 0; k < m_width; ++k) {
            // The most significant byte goes first: '<' as 3C 00 in little-endian order takes
            // index 1, then index 0, and gives 0x3C.
            const int at = m_bigEndian ? k : m_width - 1 - k;
            c = (c << 8) | static_cast<unsigned char>(data[done + at]);
        }
        if (!step(c))
            break;
        done += m_width;
        if (m_inert)
            return n;
    }
    return done;
}

// From Content this runs before the opening unit is counted, so m_unit is the index of the '<' or
// '&', and that character is the 1 in m_markupCharacters.
void MarkupScan::beginMarkup(State s)
{
    m_state = s;
    m_markupStart = m_unit;
    m_markupCharacters = 1;
    m_last[0] = m_last[1] = m_last[2] = 0;
    m_quote = 0;
}

// Text after markup starts a new run. Only the first markup can be the XML declaration, and a tag,
// comment or reference in that place uses up the chance.
void MarkupScan::endMarkup()
{
    m_state = State::Content;
    m_run = 0;
    m_prev = 0;
    if (m_firstMarkup) {
        m_firstMarkup = false;
        if (m_inDeclaration)
            decideEncoding();
    }
    m_inDeclaration = false;
}

// The XML declaration's text, to read the encoding it names.
void MarkupScan::noteDeclaration(char32_t c)
{
    // The cap keeps a long processing instruction from piling up here. A unit beyond ASCII becomes
    // 0x7F, so that cutting it to a char cannot make it look like a quote or a letter.
    if (m_declaration.size() < 512)
        m_declaration.push_back(c < 0x80 ? char(c) : '\x7f');
}

void MarkupScan::decideEncoding()
{
    // The text starts at the '?', as in ?xml version="1.0" encoding="ISO-8859-1"?>, which gives
    // the name iso-8859-1 and turns m_utf8 off. The early returns below leave the encoding assumed
    // so far.
    const QByteArray text(m_declaration.data(), qsizetype(m_declaration.size()));
    m_declaration.clear();
    if (!text.startsWith("?xml") || text.size() < 5 || (text[4] != ' ' && text[4] != '\t' && text[4] != '\r' &&
                                                         text[4] != '\n'))
        return;
    qsizetype at = text.indexOf("encoding");
    if (at < 0)
        return;
    at += 8;
    while (at < text.size() && (text[at] == ' ' || text[at] == '=' || text[at] == '\t' || text[at] == '\r' ||
                                text[at] == '\n'))
        ++at;
    if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
        return;
    const char quote = text[at];
    const qsizetype end = text.indexOf(quote, at + 1);
    if (end < 0)
        return;
    const QByteArray name = text.mid(at + 1, end - at - 1).toLower();
    bool known = false;
    m_utf8 = m_width == 1 && (name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii");
    // The name has to fit the width found from the bytes: "utf-16" in a file of one-byte units is
    // not known here and ends the scan.
    if (m_width == 1)
        known = name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
                name.startsWith("iso-8859-") || name.startsWith("iso8859-") || name.startsWith("iso_8859-") ||
                name == "latin1" || name == "latin-1" || name.startsWith("windows-125") || name.startsWith("cp125");
    else if (m_width == 2)
        known = name.startsWith("utf-16") || name.startsWith("utf16") || name == "ucs-2" || name == "iso-10646-ucs-2";
    else
        known = name.startsWith("utf-32") || name.startsWith("utf32") || name == "ucs-4" || name == "iso-10646-ucs-4";
    if (!known)
        m_inert = true;
}

bool MarkupScan::step(char32_t c)
{
    if (m_state == State::Content) {
        if (c == '<') {
            beginMarkup(State::Lt);
        } else if (c == '&') {
            beginMarkup(State::Reference);
        } else if (m_splits) {
            // A place to cut: a long run, before a character's first unit,
            // not between "\r\n" (read as one line break) nor within "]]>"
            // (an error in text).
            const bool continuation = !firstUnit(c);
            if (m_run >= m_splitRun && !continuation && m_prev != '\r' && m_prev != ']') {
                // With the run at 0 the same unit passes when it is given again, so the scan moves
                // on; this needs m_splitRun above 0.
                m_run = 0;
                m_splitHere = true;
                return false;
            }
            // Characters, counted at their first unit; "\r\n" as one.
            if (!continuation && !(c == '\n' && m_prev == '\r'))
                ++m_run;
            m_prev = c;
        }
        ++m_unit;
        return true;
    }

    // Markup: too long, or one unit more of it (characters counted at
    // their first unit).
    if (firstUnit(c)) {
        // Markup of exactly 1,048,576 characters, its '<' and '>' included, passes; one more stops
        // here. The offset is where the markup began, turned from units into bytes.
        if (++m_markupCharacters > kMaxMarkupCharacters) {
            m_overlongAt = m_markupStart * m_width;
            return false;
        }
    }
    if (m_inDeclaration)
        noteDeclaration(c);
    // The two units before c, l1 the nearer, taken before the shift below.
    const char32_t l1 = m_last[2];
    const char32_t l2 = m_last[1];
    m_last[0] = m_last[1];
    m_last[1] = m_last[2];
    m_last[2] = c;
    ++m_unit;
    switch (m_state) {
    case State::Lt:
        if (c == '!') {
            m_state = State::Bang;
        } else if (c == '?') {
            m_state = State::Pi;
            if (m_firstMarkup) {
                m_inDeclaration = true;
                // Noted by hand, because m_inDeclaration was still false when this unit passed the
                // check above.
                noteDeclaration(c);
            }
        } else if (c == '>') {
            endMarkup();
        } else {
            m_state = State::Tag;
        }
        break;
    case State::Bang:
        if (c == '-')
            m_state = State::Comment;
        else if (c == '[')
            m_state = State::CData;
        else
            m_state = State::Doctype;
        if (m_state == State::Doctype && c == '>')
            endMarkup();
        break;
    case State::Tag:
        if (m_quote) {
            if (c == m_quote)
                m_quote = 0;
        } else if (c == '"' || c == '\'') {
            m_quote = c;
        } else if (c == '>') {
            endMarkup();
        }
        break;
    // Seven units is "<!---->", the shortest whole comment; "<!-->" has only five and stays open.
    case State::Comment:
        // "<!--" then "-->": the dashes of the opening are not the closing's.
        if (c == '>' && l1 == '-' && l2 == '-' && m_unit - m_markupStart >= 7)
            endMarkup();
        break;
    case State::Pi:
        // "<?>" has three units and stays open, since its one '?' cannot serve both ends.
        if (c == '>' && l1 == '?' && m_unit - m_markupStart >= 4)
            endMarkup();
        break;
    case State::CData:
        // Nine units of "<![CDATA[" and three of "]]>" make the shortest section.
        if (c == '>' && l1 == ']' && l2 == ']' && m_unit - m_markupStart >= 12)
            endMarkup();
        break;
    case State::Doctype:
        // Comments, instructions and literals are handled first, so that a '>', '[' or ']' inside
        // them neither ends the markup nor changes the depth.
        if (m_subsetInner == '-') {
            if (c == '>' && l1 == '-' && l2 == '-')
                m_subsetInner = 0;
        } else if (m_subsetInner == '?') {
            if (c == '>' && l1 == '?')
                m_subsetInner = 0;
        } else if (m_subsetInner) {
            if (c == m_subsetInner)
                m_subsetInner = 0;
        } else if (c == '"' || c == '\'') {
            m_subsetInner = c;
        } else if (m_subsetDepth > 0 && c == '-' && l1 == '-' && l2 == '!') {
            m_subsetInner = '-';
            // The opening's dashes are not the closing's.
            m_last[2] = 0;
        } else if (m_subsetDepth > 0 && c == '?' && l1 == '<') {
            m_subsetInner = '?';
            m_last[2] = 0;
        } else if (c == '[') {
            ++m_subsetDepth;
        } else if (c == ']' && m_subsetDepth > 0) {
            --m_subsetDepth;
        } else if (c == '>' && m_subsetDepth == 0) {
            // The '>' of a declaration within the subset is met at depth 1 or more and passed
            // over.
            endMarkup();
        }
        break;
    case State::Reference:
        // Its end, or an error the parsers meet there.
        if (c == '<') {
            // endMarkup() must come first, as it sets the state back to Content. This '<' is
            // already counted in m_unit, hence the 1 taken off for its start.
            endMarkup();
            beginMarkup(State::Lt);
            m_markupStart = m_unit - 1;
            m_markupCharacters = 1;
        } else if (c == ';' || c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            endMarkup();
        }
        break;
    case State::Content:
        break;
    }
    return true;
}

} // namespace korx
