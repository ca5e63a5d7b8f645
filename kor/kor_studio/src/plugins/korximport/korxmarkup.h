#ifndef KORXMARKUP_H
#define KORXMARKUP_H

// A scan of a KORX file's markup ahead of either reader: it finds the first
// piece of markup longer than kMaxMarkupCharacters, which both XML parsers would
// hold whole in memory (expat buffers a whole start tag, Qt's reader a whole
// tag, comment or processing instruction), and, for the reference reader,
// the places where a long run of text may be cut into pieces without
// changing what it says.
//
// Markup here is a start, end or empty-element tag, a comment, a processing
// instruction, a CDATA section, a document type declaration (its internal
// subset included) and an entity or character reference.
//
// It reads UTF-8 and the other encodings in which every byte below 0x80 is
// the ASCII character (US-ASCII, ISO 8859, the Windows code pages), UTF-16
// and UTF-32; in a document declaring any other encoding it finds nothing.

#include <QtGlobal>

#include <vector>

namespace korx {

// No tag of a recording comes near this: the longest are a subject's or a
// channel's few attributes, well under 4,096 characters.
constexpr qint64 kMaxMarkupCharacters = qint64(1) << 20;

class MarkupScan
{
public:
    // With splits, scan() stops at the places where a run of text longer
    // than splitRun characters may be cut.
    explicit MarkupScan(bool splits = false, qint64 splitRun = qint64(1) << 16);

    // Scans up to n more bytes of the file (the bytes after those scanned
    // before). Returns how many were scanned: n; fewer when scanning stopped
    // before a place to cut (splitHere()) or at markup found too long
    // (overlongAt()); fewer by the bytes of a code unit cut off at the end
    // (given again with the next bytes); 0 when fewer than the first four
    // bytes are given.
    qint64 scan(const char* data, qint64 n);

    // The byte offset where the first piece of markup longer than
    // kMaxMarkupCharacters begins, or -1.
    qint64 overlongAt() const { return m_overlongAt; }
    // The last scan stopped before a place where text may be cut; the next
    // scan goes on from there.
    bool splitHere() const { return m_splitHere; }
    // The file's code unit: 1, 2 or 4 bytes, and its byte order (known once
    // four bytes were scanned; 1 before).
    int unitBytes() const { return m_width; }
    bool bigEndian() const { return m_bigEndian; }
    // The encoding is one this scan reads (known once the XML declaration,
    // if any, was scanned).
    bool reads() const { return !m_inert; }

private:
    enum class State : quint8 {
        Content, Lt, Bang, Tag, Comment, Pi, CData, Doctype, Reference,
    };

    bool detect(const char* data, qint64 n);
    // One unit; false to stop before it.
    bool step(char32_t c);
    void beginMarkup(State s);
    void endMarkup();
    void noteDeclaration(char32_t c);
    void decideEncoding();
    // The unit begins a character: not a UTF-8 continuation byte, not the
    // second unit of a UTF-16 pair.
    bool firstUnit(char32_t c) const
    {
        if (m_width == 1)
            return !m_utf8 || (c & 0xC0) != 0x80;
        return m_width == 4 || (c & 0xFC00) != 0xDC00;
    }

    bool m_splits;
    qint64 m_splitRun;
    bool m_detected = false;
    int m_width = 1;
    bool m_bigEndian = false;
    bool m_inert = false;
    // Bytes of one unit are UTF-8 (until the declaration names another
    // encoding).
    bool m_utf8 = true;

    State m_state = State::Content;
    // Units scanned, and where the current markup began.
    qint64 m_unit = 0;
    qint64 m_markupStart = 0;
    qint64 m_markupCharacters = 0;
    qint64 m_overlongAt = -1;
    bool m_splitHere = false;
    // Characters of text since the last markup or cut.
    qint64 m_run = 0;
    char32_t m_prev = 0;
    // The last three units of the current markup.
    char32_t m_last[3] = {};
    char32_t m_quote = 0;
    int m_subsetDepth = 0;
    // Inside a document type declaration's subset: 0, or a comment ('-'),
    // a processing instruction ('?') or a quoted literal (its quote).
    char32_t m_subsetInner = 0;
    // The XML declaration, while it is the first markup.
    bool m_firstMarkup = true;
    bool m_inDeclaration = false;
    std::vector<char> m_declaration;
};

} // namespace korx

#endif // KORXMARKUP_H
