// The KORX head scan: the matchers against the standard library's regular
// expressions, the chunked reading, and heads as the writer lays them out.
// GCC 12 reports false "may be used uninitialized" warnings inside
// libstdc++'s <regex> when built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "korinfo_fixtures.h"
#include "korinfo_inspect.h"
#include "korinfo_korx.h"
#include "korinfo_run.h"

using korfix::line;
using korfix::object;
namespace scan = korinfo::korxscan;

namespace {

const bool kUtc = [] {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The value only serves to initialise the constant, which makes the lambda run before main and
    // so before a test formats a date.
    return true;
}();

// ---- the matchers mean what the regular expressions mean ------------------------

struct Expression {
    const char* regex;
    // Returns whether the text matches and, if so, leaves in the second argument what the
    // expression's first group captures.
    bool (*match)(const std::string&, std::string&);
};

// This wrapper and the next two fix the attribute name, so that one general matcher fits the
// function pointer in Expression.
bool matchFrameRate(const std::string& t, std::string& g) { return scan::matchSubjectAttribute(t, "frameRate", g); }
bool matchDate(const std::string& t, std::string& g)
{
    return scan::matchSubjectAttribute(t, "recDateMSecsSinceEpoch", g);
}
bool matchQuality(const std::string& t, std::string& g)
{
    return scan::matchSubjectAttribute(t, "processingQuality", g);
}
// hasStartTag yields no captured text. The group is emptied to agree with the empty group "()"
// that ends the matching expression in the table.
bool matchKorTag(const std::string& t, std::string& g)
{
    g.clear();
    return scan::hasStartTag(t, "<kor ");
}
bool matchSubjectTag(const std::string& t, std::string& g)
{
    g.clear();
    return scan::hasStartTag(t, "<subject ");
}
// The random pieces contain the comment tags only whole, each with its closing bracket, so an
// empty comment element cannot arise and the plain expression is enough for comparison.
bool matchCommentOnly(const std::string& t, std::string& g)
{
    // without an empty element in the text the alternative never applies
    return scan::matchComment(t, g);
}

// In these expressions a dot does not match a line break, so each match lies on one line. The
// greedy part before an attribute picks the last occurrence that still allows a match: with
// build="a" build="b"/> the group is b. The lazy group ends at the first quote after which the
// rest fits, so build="x"y"/> gives x"y, because the quote after x is not followed by "/>".
const Expression kExpressions[] = {
    {"<kor .*build=\"(.*?)\\\"[ \t]*/>", &scan::matchBuild},
    {"<comment>(.*?)</comment>", &matchCommentOnly},
    {"<subject label=\"(.*?)\\\".*>", &scan::matchSubjectLabel},
    {"<subject .*frameRate=\"(.*?)\\\".*>", &matchFrameRate},
    {"<subject .*recDateMSecsSinceEpoch=\"(.*?)\\\".*>", &matchDate},
    {"<subject .*processingQuality=\"(.*?)\\\".*>", &matchQuality},
    {"<kor .*?>()", &matchKorTag},
    {"<subject .*?>()", &matchSubjectTag},
};

// Random texts made of the pieces the expressions care about.
std::string randomText(std::mt19937& random)
{
    // Besides whole tags the list has stray quotes, brackets and line breaks, so that near misses
    // are as common as matches. A new expression needs its pieces here, or it will hardly ever
    // match and fail the lower bound in the test.
    static const char* const kPieces[] = {
        "<kor ", "build=\"", "\"/>", "\"", ">", "/>", "\n", "\r", "a", "b c", "<subject ", "<subject label=\"",
        "label=\"", "frameRate=\"", "recDateMSecsSinceEpoch=\"", "processingQuality=\"", "<comment>", "</comment>",
        " ", "<", "=", "x\"y", "1", "\t", "\" /", "\"\t />",
    };
    const std::size_t pieces = sizeof kPieces / sizeof kPieces[0];
    // Both ends of these ranges are included: up to 24 pieces, an index up to the last piece, and
    // a 1 in 31 chance of a zero byte after a piece.
    std::uniform_int_distribution<std::size_t> count(0, 24), pick(0, pieces - 1), zero(0, 30);
    std::string text;
    const std::size_t n = count(random);
    for (std::size_t i = 0; i < n; ++i) {
        text += kPieces[pick(random)];
        // A zero byte is an ordinary character to the regular expressions, so a matcher that
        // stopped at it, as C string functions do, would disagree.
        if (zero(random) == 0)
            text += '\0';
    }
    return text;
}

TEST(KorinfoKorxScan, MatchersAgreeWithRegularExpressions)
{
    // The fixed seed makes a failure repeatable with the same standard library. One generator
    // serves the whole table, so adding or moving an expression changes the texts of those after
    // it.
    std::mt19937 random(20260430);
    for (const auto& e : kExpressions) {
        const std::regex re(e.regex, std::regex::ECMAScript);
        int matched = 0;
        for (int i = 0; i < 4000; ++i) {
            const std::string text = randomText(random);
            std::smatch m;
            const bool expected = std::regex_search(text, m, re);
            // The group is compared only after a match; what a matcher leaves in it after a miss
            // is not checked.
            std::string group = "unchanged";
            const bool got = e.match(text, group);
            ASSERT_EQ(got, expected) << e.regex << " on [" << text << "]";
            if (expected) {
                ++matched;
                ASSERT_EQ(group, m.str(1)) << e.regex << " on [" << text << "]";
            }
        }
        // Agreement proves little if nearly all texts match or nearly none do, so of the 4000
        // texts between 41 and 3899 must match.
        EXPECT_GT(matched, 40) << e.regex; // the texts exercise both outcomes
        EXPECT_LT(matched, 3900) << e.regex;
    }
}

TEST(KorinfoKorxScan, EmptyCommentElement)
{
    // When both forms occur, the earlier one wins: an empty element before x gives an empty
    // comment, one after it gives x. A comment with a line break in it does not count, so in the
    // a, b row the empty element behind it is taken. Blanks, tabs and line breaks may stand before
    // "/>", but an attribute or a longer name rules the element out.
    const struct {
        std::string text;
        bool matched;
        std::string group;
    } cases[] = {
        {"<comment/>", true, ""},
        {"<comment />", true, ""},
        {"<comment\n\t/>", true, ""},
        {"<comment/><comment>x</comment>", true, ""},
        {"<comment>x</comment><comment/>", true, "x"},
        {"<comment>a\nb</comment><comment/>", true, ""},
        {"<comments/>", false, ""},
        {"<comment x=\"1\"/>", false, ""},
        {"<comment>", false, ""},
    };
    for (const auto& c : cases) {
        std::string group = "unchanged";
        EXPECT_EQ(scan::matchComment(c.text, group), c.matched) << c.text;
        if (c.matched) {
            EXPECT_EQ(group, c.group) << c.text;
        }
        // An empty element has to count as the end of the comment just as an end tag does, since
        // no end tag follows it.
        EXPECT_EQ(scan::hasCommentEnd(c.text), c.matched || c.text.find("</comment>") != std::string::npos) << c.text;
    }
}

// The kor element is empty; blanks before its "/>" do not matter.
TEST(KorinfoKorxScan, KorElementEndForms)
{
    // Only blanks and tabs may stand between the closing quote and "/>"; a line break there, or a
    // tag that is not closed in itself, gives no match. An empty build is a match with an empty
    // group, which differs from no match.
    const struct {
        std::string text;
        bool matched;
        std::string group;
    } cases[] = {
        {"<kor version=\"1\" build=\"5\"/>", true, "5"},
        {"<kor version=\"1\" build=\"5\" />", true, "5"},
        {"<kor version=\"1\" build=\"5\"\t  />", true, "5"},
        {"<kor version=\"1\" build=\"5\"\n/>", false, ""},
        {"<kor version=\"1\" build=\"5\">", false, ""},
        {"<kor build=\"\"/>", true, ""},
    };
    for (const auto& c : cases) {
        std::string group = "unchanged";
        EXPECT_EQ(scan::matchBuild(c.text, group), c.matched) << c.text;
        if (c.matched) {
            EXPECT_EQ(group, c.group) << c.text;
        }
    }
}

TEST(KorinfoKorxScan, EntitiesDecoded)
{
    // The text is decoded in one pass, and what has been decoded is not looked at again:
    // "&amp;lt;" becomes "&lt;" and not "<". Only the five names that XML predefines are replaced;
    // numeric references, other names and an ampersand without its semicolon stay as they are.
    const struct {
        std::string in, out;
    } cases[] = {
        {"A&amp;B", "A&B"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&amp;lt;", "&lt;"},
        {"&", "&"},
        {"&amp", "&amp"},
        {"&#10;&nbsp;", "&#10;&nbsp;"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scan::decodeEntities(c.in), c.out) << c.in;
}

// Lines far longer than any head: linear matching, no deep recursion.
TEST(KorinfoKorxScan, LongLines)
{
    std::string group;
    const std::string filler(200000, 'a');
    EXPECT_TRUE(scan::matchSubjectAttribute("<subject " + filler + " frameRate=\"60\" " + filler + ">", "frameRate",
                                            group));
    EXPECT_EQ(group, "60");
    // With 20000 starting points and no "/>" a matcher that tried the rest of the line from each
    // of them would need quadratic time. Once the end is appended, the last build=" is the one
    // that counts, so the group is 1.
    std::string repeated = "<kor ";
    for (int i = 0; i < 20000; ++i)
        repeated += "build=\"";
    EXPECT_FALSE(scan::matchBuild(repeated, group));
    repeated += "1\"/>";
    EXPECT_TRUE(scan::matchBuild(repeated, group));
    EXPECT_EQ(group, "1");
    // The same for attributes: each frameRate="" could be the start of a match, but without a ">"
    // none is. Adding that one character makes the last of them match, with an empty group.
    std::string quotes = "<subject ";
    for (int i = 0; i < 20000; ++i)
        quotes += "frameRate=\"\"";
    EXPECT_FALSE(scan::matchSubjectAttribute(quotes, "frameRate", group));
    EXPECT_TRUE(scan::matchSubjectAttribute(quotes + ">", "frameRate", group));
    EXPECT_EQ(group, "");
}

// ---- reading the head in chunks -------------------------------------------------------

TEST(KorinfoKorxScan, ChunkedReading)
{
    const std::string complete = korfix::korxHead(korfix::KorxHead());
    // The first chunk has to hold the whole head, or the size expected below would be wrong.
    ASSERT_LT(complete.size(), 1024u);
    {
        // The 50000 further bytes show that reading stops when the head is complete and not at the
        // end of the stream.
        std::istringstream in(complete + std::string(50000, 'z'));
        const std::string text = scan::readHead(in);
        EXPECT_EQ(text.size(), 1024u); // one chunk suffices
        EXPECT_EQ(text.substr(0, complete.size()), complete);
    }
    {
        // a whole head in 200 bytes: one chunk, the last 824 bytes zero
        std::string small = "<kor version=\"1\" build=\"2\"/>\n<comment>c</comment>\n<subject label=\"s\">\n";
        small += std::string(200 - small.size(), ' ');
        std::istringstream in(small);
        const std::string text = scan::readHead(in);
        // The text is handed over in whole chunks, so 200 bytes read leave 1024 - 200 = 824 zero
        // bytes at the end.
        EXPECT_EQ(text, small + std::string(824, '\0'));
    }
    {
        std::istringstream in(std::string(200, 'q'));
        const std::string text = scan::readHead(in);
        // No head element turns up, so the text grows to its limit of ten chunks, 10 * 1024 =
        // 10240, although the stream ended after 200 bytes.
        EXPECT_EQ(text.size(), 10240u);
        EXPECT_EQ(text.substr(0, 200), std::string(200, 'q'));
        EXPECT_EQ(text.substr(200), std::string(10040, '\0'));
    }
    {
        korfix::KorxHead h;
        h.padding = std::string(1500, ' ') + "\n";
        const std::string head = korfix::korxHead(h);
        // the subject's start tag is complete in the third chunk
        const std::size_t tagEnd = head.find('>', head.find("<subject "));
        // Makes sure that the padding does its job: the closing bracket lies between bytes 2048
        // and 3071, so three chunks, 3072 bytes, are needed and enough.
        ASSERT_EQ(tagEnd / 1024, 2u);
        std::istringstream in(head + std::string(50000, 'z'));
        EXPECT_EQ(scan::readHead(in).size(), 3072u);
    }
}

// ---- whole heads, as korinfo reports them ------------------------------------------------

using korfix::Outcome;

Outcome inspect(const std::string& bytes) { return korfix::inspectFile("head.korx", bytes); }

// This and the next three constants are the output for an unchanged KorxHead. It is cut where the
// cases below differ, so each can leave out or replace one group.
const std::string kVersion = line("record_version", "KOR 260430012");
const std::string kComment = line("comment", "A walk");
const std::string kSubject = line("subject", "Actor 1") + line("framerate", "60");
const std::string kTail = line("date", "2026-04-29 14:03:07.123") + line("scenario", "Single Level") +
                          line("quality", "HD");

// A fresh default head, so that each case shows only the fields it changes.
korfix::KorxHead head()
{
    return korfix::KorxHead();
}

TEST(KorinfoKorx, HeadTable)
{
    std::vector<std::pair<korfix::KorxHead, std::string>> cases;
    cases.emplace_back(head(), kVersion + kComment + kSubject + kTail);
    {
        korfix::KorxHead h = head();
        // The filler alone is as long as the 10240 bytes that are scanned, so the subject falls
        // outside them. The kor and comment elements come before it and are still reported.
        h.padding = "\t<!--" + std::string(10240, '-') + "-->\n";
        cases.emplace_back(h, kVersion + kComment);
    }
    {
        korfix::KorxHead h = head();
        // A comment with a line break is left out without an error, and the properties after it
        // are still reported.
        h.comment = "first line\nsecond line";
        cases.emplace_back(h, kVersion + kSubject + kTail);
    }
    {
        korfix::KorxHead h = head();
        h.comment = "";
        cases.emplace_back(h, kVersion + line("comment", "") + kSubject + kTail);
        // The same empty comment in its short form; both forms must give a line with an empty
        // value.
        h.shortEmptyComment = true;
        cases.emplace_back(h, kVersion + line("comment", "") + kSubject + kTail);
    }
    {
        korfix::KorxHead h = head();
        // Covers entity decoding, trimming and output escaping together. Outer blanks go, while
        // the inner tab and the backslash are escaped. Only the scenario loses its enclosing
        // quotes. An empty build still gives a record_version line, and the rate is passed on as
        // text without rounding.
        h.comment = "  say \"hi\" to A&B <now>\tC:\\data  ";
        h.label = "Ann & \"Bo\"";
        h.scenario = "\"quoted\"";
        h.frameRate = "33.3333";
        h.build = "";
        cases.emplace_back(h, line("record_version", "KOR ") +
                                  line("comment", "say \\\"hi\\\" to A&B <now>\\tC:\\\\data") +
                                  line("subject", "Ann & \\\"Bo\\\"") + line("framerate", "33.3333") +
                                  line("date", "2026-04-29 14:03:07.123") + line("scenario", "quoted") +
                                  line("quality", "HD"));
    }
    {
        korfix::KorxHead h = head();
        // A date of 0 means not recorded and gives no line, just like an empty label or quality.
        h.recDateMs = "0";
        h.label = "";
        h.quality = "";
        cases.emplace_back(h, kVersion + kComment + line("framerate", "60") + line("scenario", "Single Level"));
    }
    {
        korfix::KorxHead h = head();
        // The number is read as std::stoll does it: leading blanks are skipped and reading stops
        // at the first character that is no digit. This gives -5, five milliseconds before 1970.
        h.recDateMs = "  -5xyz";
        cases.emplace_back(h, kVersion + kComment + kSubject + line("date", "1969-12-31 23:59:59.995") +
                                  line("scenario", "Single Level") + line("quality", "HD"));
    }
    // The reason is the text of the exception, for which libstdc++ uses the bare function name
    // both for input without a number and for one out of range; another standard library may word
    // it differently.
    const std::string failed = line("error", "failed to read properties") + line("reason", "stoll");
    // The first two contain no number and the third exceeds the range of long long. The date is
    // converted after the subject and the rate were written, so those stay, while scenario and
    // quality are never reached.
    for (const char* date : {"abc", "", "99999999999999999999"}) {
        korfix::KorxHead h = head();
        h.recDateMs = date;
        cases.emplace_back(h, kVersion + kComment + kSubject + failed);
    }
    for (const auto& c : cases) {
        const Outcome o = inspect(korfix::korxHead(c.first));
        EXPECT_EQ(o.out, object("F", c.second)) << korfix::korxHead(c.first).substr(0, 600);
        // The expected status follows from the expected lines: 255 if they contain an error,
        // otherwise 0.
        EXPECT_EQ(o.status, c.second.find("\"error\"") == std::string::npos ? 0 : 255);
    }
}

// The output order is fixed, whatever the order in the file.
TEST(KorinfoKorx, OrderOfTheFileDoesNotMatter)
{
    // Elements and attributes both stand in an unusual order. Only label keeps its place, since it
    // is recognised directly after the tag name and nowhere else.
    const std::string text =
        "<korx version=\"4\">\n"
        "<subject label=\"S\" processingQuality=\"Q\" userScenario=\"U\" recDateMSecsSinceEpoch=\"1\" frameRate=\"F\">\n"
        "<comment>C</comment>\n"
        "<kor version=\"1\" build=\"B\"/>\n";
    const Outcome o = inspect(text);
    EXPECT_EQ(o.out, object("F", line("record_version", "KOR B") + line("comment", "C") + line("subject", "S") +
                                     line("framerate", "F") + line("date", "1970-01-01 00:00:00.001") +
                                     line("scenario", "U") + line("quality", "Q")));
    EXPECT_EQ(o.status, 0);
}

TEST(KorinfoKorx, SubjectWithoutLeadingLabel)
{
    // The label is not the first attribute, so no subject is reported, while frameRate is found at
    // any place in the tag. Unlike in the binary format, a missing comment gives no empty line.
    const Outcome o = inspect("<korx version=\"4\">\n<subject model=\"2\" label=\"X\" frameRate=\"120\">\n");
    EXPECT_EQ(o.out, object("F", line("framerate", "120")));
    EXPECT_EQ(o.status, 0);
}

// A KORX document without any head element gives no property and no error.
TEST(KorinfoKorx, NothingToReport)
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Each text has a korx or kor start tag, which is enough to be accepted: with a namespace
    // prefix, with a line break after the name, or as a kor without a build. The 9000 dashes in
    // the last one keep its korx tag within the 10240 bytes scanned.
    for (const std::string& text : {
             declaration + "<korx version=\"4\">\n</korx>\n",
             declaration + "<korx version=\"3\"/>",
             std::string("<korx>"),
             std::string("<korx\n\tversion=\"4\">"),
             std::string("<k:korx xmlns:k=\"http://www.davrel.com/kor/korx\" version=\"4\">"),
             std::string("<kor version=\"1\"/>"),
             std::string("<kor>"),
             declaration + "<!--" + std::string(9000, '-') + "-->\n<korx version=\"4\">\n",
         }) {
        const Outcome o = inspect(text);
        EXPECT_EQ(o.out, object("F", "")) << text.substr(0, 80);
        EXPECT_EQ(o.status, 0) << text.substr(0, 80);
    }
}

// Files that are no KORX document at all (no korx or kor start tag in the
// scanned head) are refused with the reason.
TEST(KorinfoKorx, OtherFilesAreRefused)
{
    // A fixed seed keeps the noise the same in each run.
    std::mt19937 random(72);
    std::string noise(4096, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() & 0xff);
    // The start of an MP4 file: its ftyp box, then the movie box's header.
    const std::string mp4("\0\0\0\x20" "ftypisom\0\0\x02\0" "isomiso2avc1mp41" "\0\0\x10\0moov", 36);
    // A zip archive of a KORX head, made by python3's zipfile module.
    const std::string head = korfix::tempPath("zipped-head.korx");
    const std::string zip = korfix::tempPath("zipped.zip");
    korfix::writeFile(head, korfix::korxHead(korfix::KorxHead()));
    const korfix::RunResult zipped = korfix::runProgram(
        {"/usr/bin/python3", "-c",
         "import sys,zipfile\n"
         "zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_DEFLATED).write(sys.argv[1],'take.korx')\n",
         head, zip});
    ASSERT_EQ(zipped.status, 0) << zipped.out;
    const std::string zipBytes = korfix::readFile(zip);
    // Makes sure the input really is an archive, by the signature of its first local header,
    // before its refusal is taken to mean anything.
    ASSERT_EQ(zipBytes.compare(0, 4, "PK\x03\x04"), 0);

    const std::string refused =
        line("error", "failed to read properties") + line("reason", scan::kNotKorx);
    // Names must match as a whole, so korean, korxy and kor-x do not count, and the complete
    // subject beside them is not reported either. A bare "<kor" at the end is no tag, even though
    // zero bytes follow it in the scanned text. In the last case the tag starts at byte 10240, the
    // first one that is not scanned.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"random bytes", noise},
        {"MP4", mp4},
        {"text", "plain text\nwith <b>markup</b> and kor\n"},
        {"zip", zipBytes},
        {"zeros", std::string(30000, '\0')},
        {"other XML", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"},
        {"similar names", "<korean>x</korean><korxy/><kor-x/><subject label=\"S\" frameRate=\"60\">"},
        {"kor at the end of the file", "<kor"},
        {"kor past 10 KiB", std::string(10240, '<') + "<kor build=\"x\"/>"},
    };
    for (const auto& c : cases) {
        const Outcome o = inspect(c.bytes);
        EXPECT_EQ(o.out, object("F", refused)) << c.what;
        EXPECT_EQ(o.status, 255) << c.what;
    }
    std::remove(head.c_str());
    std::remove(zip.c_str());
}

// One line of 10 KiB and more, the case that exhausts the stack of a
// recursive regular-expression engine under the sanitizers.
TEST(KorinfoKorx, SingleLongLine)
{
    std::string text = "<kor version=\"1\" build=\"7\"/><comment>c</comment><subject label=\"L\" ";
    // Each round adds 15 bytes, so the loop ends at 10214 at most. With the 15 bytes of the frame
    // rate that makes 10229, still inside the scanned 10240, so the attribute must be found.
    while (text.size() < 10200)
        text += "pad=\"xxxxxxxx\" ";
    text += "frameRate=\"50\">";
    ASSERT_LT(text.size(), 10240u);
    Outcome o = inspect(text + std::string(20000, 'y'));
    EXPECT_EQ(o.out, object("F", line("record_version", "KOR 7") + line("comment", "c") + line("subject", "L") +
                                     line("framerate", "50")));
    // The subject tag is never closed, so none of its attributes may be reported. The korx tag
    // before it makes the file acceptable, so the result is an empty object and not a refusal.
    std::string noBreak = "<korx version=\"4\"><subject ";
    while (noBreak.size() < 12000)
        noBreak += "frameRate=\"";
    o = inspect(noBreak);
    EXPECT_EQ(o.out, object("F", ""));
}

} // namespace
