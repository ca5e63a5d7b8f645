// korinfo_korx.cpp - the KORX head scan.
//
// The head is matched with small hand-written matchers instead of regular
// expressions: a backtracking regex engine recurses once per character and
// overflows the stack on long lines, while these run in bounded stack and
// linear time per line.
#include "korinfo_korx.h"
#include "korinfo_korxelement.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "korinfo_output.h"

namespace korinfo {

namespace korxscan {

namespace {

constexpr std::size_t npos = std::string::npos;

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

// Position of the first line feed or carriage return at or after from, or
// the end of the text.
std::size_t lineEnd(const std::string& text, std::size_t from)
{
    for (std::size_t i = from; i < text.size(); ++i) {
        if (isLineBreak(text[i]))
            return i;
    }
    return text.size();
}

// First occurrence of what in text[from, end), or npos.
std::size_t findIn(const std::string& text, std::string_view what, std::size_t from, std::size_t end)
{
    if (from > end || end - from < what.size())
        return npos;
    const std::size_t at = std::string_view(text).substr(0, end).find(what, from);
    return at;
}

// Last position of c in text[from, end), or npos.
std::size_t lastOf(const std::string& text, char c, std::size_t from, std::size_t end)
{
    for (std::size_t i = end; i > from; --i) {
        if (text[i - 1] == c)
            return i - 1;
    }
    return npos;
}

enum class End {
    QuoteThenGt,  // (.*?)".*>
    QuoteSlashGt, // (.*?)"[ \t]*/>   (blanks allowed before the end of an empty element)
    CommentClose, // (.*?)</comment>
};

// The text that ends the group (for QuoteSlashGt its first character only;
// closesEmptyElement checks the rest).
std::string_view terminator(End end)
{
    return end == End::CommentClose ? std::string_view("</comment>") : std::string_view("\"");
}

// Last start of what that lies wholly inside text[from, end), or npos.
std::size_t lastIn(const std::string& text, std::string_view what, std::size_t from, std::size_t end)
{
    if (from > end || end - from < what.size())
        return npos;
    const std::size_t at = std::string_view(text).substr(0, end).rfind(what);
    return (at == npos || at < from) ? npos : at;
}

// Whether a quote at k, then blanks or tabs, then "/>" lie before stop.
bool closesEmptyElement(const std::string& text, std::size_t k, std::size_t stop)
{
    if (text[k] != '"')
        return false;
    std::size_t i = k + 1;
    while (i < stop && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    return i + 2 <= stop && text[i] == '/' && text[i + 1] == '>';
}

// The last k in [from, stop) where closesEmptyElement holds, or npos.
std::size_t lastEmptyElementClose(const std::string& text, std::size_t from, std::size_t stop)
{
    for (std::size_t k = stop; k > from; --k) {
        if (closesEmptyElement(text, k - 1, stop))
            return k - 1;
    }
    return npos;
}

// Leftmost match of  OPEN .* LITERAL (.*?) END  (greedy true) or
// OPEN (.*?) END  (greedy false, literal empty).
//
// The lazy group starting at g ends at the first terminator at or after g
// from which the rest of the pattern matches; that is possible exactly when
// g is not beyond `latest`, the last usable terminator of the line (for
// (.*?)".*> the last quote that has a ">" after it). For one start, the
// greedy part takes the last literal on the line whose group can end. When a
// start fails, every later start on the same line fails as well (it has a
// subset of the same choices), so the search goes on at the next line.
//
// Returns the start of the match, or npos.
std::size_t matchPattern(const std::string& text, std::string_view open, bool greedy, std::string_view literal,
                         End end, std::string& group)
{
    const std::string_view close = terminator(end);
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t s = text.find(open.data(), from, open.size());
        if (s == npos)
            return npos;
        const std::size_t body = s + open.size();
        const std::size_t stop = lineEnd(text, body);
        std::size_t latest;
        if (end == End::QuoteThenGt) {
            const std::size_t lastGt = lastOf(text, '>', body, stop);
            latest = lastGt == npos ? npos : lastIn(text, close, body, lastGt);
        } else if (end == End::QuoteSlashGt) {
            latest = lastEmptyElementClose(text, body, stop);
        } else {
            latest = lastIn(text, close, body, stop);
        }
        std::size_t g = npos;
        if (latest != npos) {
            if (!greedy) {
                g = body;
            } else if (latest >= body + literal.size()) {
                // the literal must end at or before `latest`
                for (std::size_t e = latest - literal.size() + 1; e-- > body;) {
                    if (text.compare(e, literal.size(), literal.data(), literal.size()) == 0) {
                        g = e + literal.size();
                        break;
                    }
                }
            }
        }
        if (g != npos && g <= latest) {
            std::size_t k = g;
            if (end == End::QuoteSlashGt) {
                while (!closesEmptyElement(text, k, stop))
                    ++k;
            } else {
                k = text.find(close.data(), g, close.size());
            }
            group.assign(text, g, k - g);
            return s;
        }
        from = stop + 1;
    }
    return npos;
}

bool isXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Position of the first empty comment element <comment/> (blanks allowed
// before "/>"), or npos.
std::size_t findEmptyComment(const std::string& text)
{
    static const std::string_view open = "<comment";
    std::size_t from = 0;
    while (true) {
        const std::size_t s = text.find(open.data(), from, open.size());
        if (s == npos)
            return npos;
        std::size_t i = s + open.size();
        while (i < text.size() && isXmlBlank(text[i]))
            ++i;
        if (text.compare(i, 2, "/>") == 0)
            return s;
        from = s + 1;
    }
}

} // namespace

bool hasStartTag(const std::string& text, const char* open)
{
    const std::size_t length = std::strlen(open);
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t s = text.find(open, from, length);
        if (s == npos)
            return false;
        const std::size_t stop = lineEnd(text, s + length);
        if (findIn(text, ">", s + length, stop) != npos)
            return true;
        from = stop + 1;
    }
    return false;
}

bool hasKorElement(const std::string& text)
{
    return korinfo::hasKorElement(text.data(), text.size());
}

bool hasCommentEnd(const std::string& text)
{
    return text.find("</comment>") != npos || findEmptyComment(text) != npos;
}

bool matchBuild(const std::string& text, std::string& group)
{
    return matchPattern(text, "<kor ", true, "build=\"", End::QuoteSlashGt, group) != npos;
}

bool matchComment(const std::string& text, std::string& group)
{
    std::string found;
    const std::size_t fullStart = matchPattern(text, "<comment>", false, "", End::CommentClose, found);
    const std::size_t emptyStart = findEmptyComment(text);
    if (emptyStart != npos && (fullStart == npos || emptyStart < fullStart)) {
        group.clear();
        return true;
    }
    if (fullStart == npos)
        return false;
    group = found;
    return true;
}

bool matchSubjectLabel(const std::string& text, std::string& group)
{
    return matchPattern(text, "<subject label=\"", false, "", End::QuoteThenGt, group) != npos;
}

bool matchSubjectAttribute(const std::string& text, const char* attribute, std::string& group)
{
    std::string literal(attribute);
    literal += "=\"";
    return matchPattern(text, "<subject ", true, literal, End::QuoteThenGt, group) != npos;
}

std::string decodeEntities(const std::string& text)
{
    static const struct {
        std::string_view name;
        char character;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    const std::string_view view(text);
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '&') {
            bool replaced = false;
            for (const auto& entity : kEntities) {
                if (view.substr(i, entity.name.size()) == entity.name) {
                    out += entity.character;
                    i += entity.name.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced)
                continue;
        }
        out += text[i];
        ++i;
    }
    return out;
}

std::string readHead(std::istream& in)
{
    std::string text;
    text.reserve(kChunkSize * kMaxChunks);
    for (int budget = kMaxChunks; budget > 0; --budget) {
        char chunk[kChunkSize] = {};
        if (in.good()) {
            in.read(chunk, kChunkSize);
            if (in.bad())
                throw std::runtime_error(kReadError);
        }
        text.append(chunk, kChunkSize);
        if (hasStartTag(text, "<kor ") && hasCommentEnd(text) && hasStartTag(text, "<subject "))
            break;
    }
    return text;
}

} // namespace korxscan

void loadDataFromKorxFile(std::istream& in)
{
    using namespace korxscan;
    const std::string text = readHead(in);
    // Any other file (empty, a movie, a text, an archive) is no recording
    // with an empty head: it says so instead of giving no properties.
    if (!hasKorElement(text))
        throw std::runtime_error(kNotKorx);
    std::string group;

    if (matchBuild(text, group))
        setProperty("record_version", "KOR " + decodeEntities(group));

    if (matchComment(text, group)) {
        const DvString comment(decodeEntities(group));
        DvString trimmed;
        DvString_trimmed(&comment, &trimmed);
        // The line feeds become "\n" through the escaping of the value.
        setProperty("comment", trimmed);
    }

    if (matchSubjectLabel(text, group))
        setProperty("subject", decodeEntities(group));

    if (matchSubjectAttribute(text, "frameRate", group))
        setProperty("framerate", decodeEntities(group));

    if (matchSubjectAttribute(text, "recDateMSecsSinceEpoch", group)) {
        const long long stamp = std::stoll(decodeEntities(group));
        if (stamp != 0) {
            DvString date;
            DvTimeStamp_toString(static_cast<DvTimeStamp>(stamp), &date);
            setProperty("date", date);
        }
    }

    if (matchSubjectAttribute(text, "userScenario", group))
        setProperty("scenario", decodeEntities(group));

    if (matchSubjectAttribute(text, "processingQuality", group))
        setProperty("quality", decodeEntities(group));
}

void loadDataFromKorxFile(std::ifstream& in)
{
    loadDataFromKorxFile(static_cast<std::istream&>(in));
}

} // namespace korinfo
