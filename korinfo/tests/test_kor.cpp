// The binary recording reader: header fields, the embedded settings archive
// (plain and scrambled), every property present and absent, damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "korinfo_fixtures.h"
#include "korinfo_inspect.h"
#include "korinfo_kor.h"
#include "korinfo_run.h"

using namespace std::string_literals;
using korfix::line;
using korfix::object;

namespace {

// Dates are shown in local time: run everything in UTC.
const bool kUtc = [] {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The value only gives the constant something to be initialised with; what matters is that the
    // lambda runs during static initialisation, before a test formats a date.
    return true;
}();

const int64_t kStamp = 1777471387123; // 2026-04-29 14:03:07.123 UTC

using korfix::Outcome;

Outcome inspect(const std::string& name, const std::string& bytes) { return korfix::inspectFile(name, bytes); }

// F takes the place of the file name in the expected output, so the name passed to inspect does
// not matter here.
std::string expectedObject(const std::string& lines)
{
    return object("F", lines);
}

// Sets the properties in an order unlike that of the output, so a reader that followed the archive
// would fail against kFullLines. REC.Other is a setting without an output line and must leave no
// trace.
std::string fullTreeArchive(bool scrambled)
{
    davrel::SettingsFile tree;
    tree.setSetting("REC.UserComment2", davrel::Variant("avatarName=S:Jane Doe\nheight=F:1.8\n"));
    tree.setSetting("REC.SampleRate", davrel::Variant(240));
    tree.setSetting("REC.ProcessingTavVersion", davrel::Variant("4.2.1"));
    tree.setSetting("REC.ScenarioLabel", davrel::Variant("\"Single Level\""));
    tree.setSetting("REC.Configuration", davrel::Variant("FullBody"));
    tree.setSetting("REC.RecordingDuration", davrel::Variant(int64_t(123456789012)));
    // Blanks at both ends are to be trimmed, while the line break and the two blanks inside stay.
    tree.setSetting("REC.UserComment1", davrel::Variant("  first line\n  second \"line\" \t\n"));
    tree.setSetting("REC.UserComment3", davrel::Variant("2026.4.0"));
    tree.setSetting("REC.Other", davrel::Variant(1.5));
    return korfix::archiveOf(tree, scrambled);
}

const std::string kFullLines = line("subject", "Jane Doe") + line("framerate", "240") +
                               line("process_version", "4.2.1") + line("scenario", "Single Level") +
                               line("configuration", "FullBody") + line("duration_ms", "123456789012") +
                               line("comment", "first line\\n  second \\\"line\\\"") +
                               line("record_version", "KOR 2026.4.0");

TEST(KorinfoKor, EveryPropertyPlainAndScrambled)
{
    for (bool scrambled : {false, true}) {
        const std::string archive = fullTreeArchive(scrambled);
        // The first byte tells the two forms apart. Checking it makes sure that the loop really
        // covers both and not the same form twice.
        ASSERT_EQ(archive[0], scrambled ? '#' : '*');
        const Outcome o = inspect("full.kor", korfix::korFile(archive, 0x800, kStamp));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, expectedObject(line("quality", "HD Processed") + line("date", "2026-04-29 14:03:07.123") +
                                        kFullLines));
    }
}

TEST(KorinfoKor, QualityAndDateTable)
{
    // Bit 0x800 decides first, then 0x200, and anything else is Fast Processed. So 0xA00, with
    // both bits set, is HD Processed, and 0xFFFFF5FF, with all bits but these two, is Fast
    // Processed. A stamp of 0 means no date, while a negative one is valid: -5 is five
    // milliseconds before 1970.
    const struct {
        uint32_t flags;
        int64_t stamp;
        std::string quality;
        std::string date; // "" = no date line
    } cases[] = {
        {0x800, 0, "HD Processed", ""},
        {0x200, 1, "Unprocessed", "1970-01-01 00:00:00.001"},
        {0xA00, -5, "HD Processed", "1969-12-31 23:59:59.995"},
        {0x000, kStamp, "Fast Processed", "2026-04-29 14:03:07.123"},
        {0xFFFFF5FF, 0, "Fast Processed", ""},
        {0xFFFFFFFF, 0, "HD Processed", ""},
        {0x400, 0, "Fast Processed", ""},
    };
    const std::string archive = korfix::plainArchive({});
    for (const auto& c : cases) {
        const Outcome o = inspect("q.kor", korfix::korFile(archive, c.flags, c.stamp));
        std::string lines = line("quality", c.quality);
        if (!c.date.empty())
            lines += line("date", c.date);
        // An archive without records still gives these two lines, with a rate of 0 and an empty
        // comment; the other properties are left out.
        lines += line("framerate", "0") + line("comment", "");
        EXPECT_EQ(o.out, expectedObject(lines)) << std::hex << c.flags;
        EXPECT_EQ(o.status, 0);
    }
}

// Archives built byte by byte, independent of the library's writer.
TEST(KorinfoKor, HandBuiltArchives)
{
    // The empty rec.usercomment3 still produces a record_version line, because that line depends
    // on the record being there and not on its text. The "\r\n" comment is trimmed to nothing.
    const std::string plain = korfix::plainArchive({
        korfix::textRecord("REC.ScenarioLabel", "Walk & Run"),
        korfix::intRecord("REC.SampleRate", 60),
        korfix::textRecord("rec.usercomment3", ""), // names are found without regard to case
        korfix::int64Record("REC.RecordingDuration", 5000),
        korfix::textRecord("REC.UserComment1", "\r\n"),
    });
    const std::string expected = expectedObject(line("quality", "Fast Processed") + line("framerate", "60") +
                                                line("scenario", "Walk & Run") + line("duration_ms", "5000") +
                                                line("comment", "") + line("record_version", "KOR "));
    for (const std::string& archive : {plain, korfix::scrambled(plain)}) {
        const Outcome o = inspect("hand.kor", korfix::korFile(archive, 0, 0));
        EXPECT_EQ(o.out, expected);
        EXPECT_EQ(o.status, 0);
    }
}

TEST(KorinfoKor, AbsentPropertiesTable)
{
    // A subject needs a non-empty avatarName, so both height alone and a quoted empty name give
    // none; comment lines and blank lines before the entry are passed over. Scenario and
    // configuration are dropped when empty after their quotes are removed. REC.UserComment3 keeps
    // its quotes. A duration stored as a plain int is accepted, and a rate of -1 is printed as it
    // is.
    const struct {
        std::vector<std::string> records;
        std::string lines; // after quality
    } cases[] = {
        {{}, line("framerate", "0") + line("comment", "")},
        {{korfix::textRecord("REC.UserComment2", "height=F:1.8\n")}, line("framerate", "0") + line("comment", "")},
        {{korfix::textRecord("REC.UserComment2", "avatarName=S:\"\"\n")}, line("framerate", "0") + line("comment", "")},
        {{korfix::textRecord("REC.UserComment2", "; a comment\n\navatarName=S:A&B <x>\n")},
         line("subject", "A&B <x>") + line("framerate", "0") + line("comment", "")},
        {{korfix::textRecord("REC.ScenarioLabel", ""), korfix::textRecord("REC.Configuration", "\"\"")},
         line("framerate", "0") + line("comment", "")},
        {{korfix::textRecord("REC.UserComment3", "\"x\"")},
         line("framerate", "0") + line("comment", "") + line("record_version", "KOR \\\"x\\\"")},
        {{korfix::intRecord("REC.RecordingDuration", 7)}, line("framerate", "0") + line("duration_ms", "7") +
                                                               line("comment", "")},
        {{korfix::intRecord("REC.SampleRate", -1)}, line("framerate", "-1") + line("comment", "")},
    };
    for (const auto& c : cases) {
        const Outcome o = inspect("absent.kor", korfix::korFile(korfix::plainArchive(c.records), 0, 0));
        EXPECT_EQ(o.out, expectedObject(line("quality", "Fast Processed") + c.lines));
        EXPECT_EQ(o.status, 0);
    }
}

// Damaged files end with "failed to read properties" and a reason; the
// lines written before stay. Run under the sanitizers, none may over-read or
// allocate what the file does not hold.
TEST(KorinfoKor, DamagedFilesTable)
{
    const std::string good = korfix::plainArchive({korfix::intRecord("REC.SampleRate", 60)});
    // Both lines come from the fixed header, which is read before the archive, so they appear in
    // each case whose 128 header bytes are complete.
    const std::string head = line("quality", "Unprocessed") + line("date", "2026-04-29 14:03:07.123");
    const std::string failed = line("error", "failed to read properties");
    std::string zeros8 = "#";
    // The zeros are added by count because a string made from a plain literal would end at the
    // first of them.
    zeros8 += std::string(8, '\0');
    // The korHeader arguments are archive offset, archive length, stamp and flags. In "offset far
    // past the end" the sum 0xFFFFFFFFFFFFFFF0 + 16 wraps to 0 in 64 bits, so a bounds check that
    // simply adds the two would let it through. "Too many settings" announces 0x3E8, that is 1000,
    // settings in an archive of 13 bytes. The s suffix keeps the zero bytes inside the literals.
    const struct {
        const char* what;
        std::string bytes;
        std::string lines;
    } cases[] = {
        {"empty file", "", failed + line("reason", korinfo::kTruncatedHeader)},
        {"10-byte file", std::string(10, 'x'), failed + line("reason", korinfo::kTruncatedHeader)},
        {"127-byte header", korfix::korHeader(128, 0, kStamp, 0x200).substr(0, 127),
         failed + line("reason", korinfo::kTruncatedHeader)},
        {"header only, length 0", korfix::korHeader(128, 0, kStamp, 0x200),
         head + failed + line("reason", "Not enough data to deserialize SettingsFile")},
        {"offset past the end", korfix::korHeader(1000, 5, kStamp, 0x200) + good,
         head + failed + line("reason", korinfo::kTruncatedArchive)},
        {"offset far past the end", korfix::korHeader(0xFFFFFFFFFFFFFFF0ull, 16, kStamp, 0x200) + good,
         head + failed + line("reason", korinfo::kTruncatedArchive)},
        {"length 0xFFFFFFFF", korfix::korHeader(128, 0xFFFFFFFF, kStamp, 0x200) + good,
         head + failed + line("reason", korinfo::kTruncatedArchive)},
        {"length one beyond", korfix::korHeader(128, static_cast<uint32_t>(good.size() + 1), kStamp, 0x200) + good,
         head + failed + line("reason", korinfo::kTruncatedArchive)},
        {"3-byte archive", korfix::korHeader(128, 3, kStamp, 0x200) + "*\x01\x00"s,
         head + failed + line("reason", "Not enough data to deserialize SettingsFile")},
        {"# and eight zeros", korfix::korHeader(128, 9, kStamp, 0x200) + zeros8,
         head + failed + line("reason", "Unacceptably long stretch of empty elements")},
        {"too many settings", korfix::korHeader(128, 13, kStamp, 0x200) + "*\xe8\x03\x00\x00WREC.x\0I"s,
         head + failed + line("reason", "Number of reported settings in file exceeds sensible boundaries")},
    };
    for (const auto& c : cases) {
        const Outcome o = inspect("damaged.kor", c.bytes);
        EXPECT_EQ(o.out, expectedObject(c.lines)) << c.what;
        EXPECT_EQ(o.status, 255) << c.what;
    }
    // Archives whose records end early: the library's own error text.
    for (const std::string& archive : {"*\x02\x00\x00\x00WREC.a\0I\x01\x00\x00\x00"s, "*\x01\x00\x00\x00WREC.a"s}) {
        const Outcome o = inspect("short.kor", korfix::korFile(archive, 0x200, kStamp));
        EXPECT_EQ(o.status, 255);
        // The reason is library text that the test does not fix, so only the output up to its
        // opening quote is compared. Calling rfind with position 0 tests for a prefix.
        const std::string prefix = "{\n    \"filename\": \"F\"" + head + failed + ",\n    \"reason\": \"";
        EXPECT_EQ(o.out.rfind(prefix, 0), 0u) << o.out;
        // The 4 allows for the characters that close the string and the object; without it an
        // empty reason would pass.
        EXPECT_GT(o.out.size(), prefix.size() + 4) << "the reason is not empty";
    }
}

// Values of a kind that does not convert end the reader after the lines
// written so far.
TEST(KorinfoKor, ValuesThatDoNotConvert)
{
    davrel::SettingsFile tree;
    tree.setSetting("REC.SampleRate", davrel::Variant(60));
    tree.setSetting("REC.ProcessingTavVersion", davrel::Variant("4.2"));
    // A number where text is needed. It comes after the rate and the process version in the
    // output, so those two lines must already be written when the conversion fails.
    tree.setSetting("REC.ScenarioLabel", davrel::Variant(7));
    const Outcome o = inspect("convert.kor", korfix::korFile(korfix::archiveOf(tree, true), 0, 0));
    EXPECT_EQ(o.out, expectedObject(line("quality", "Fast Processed") + line("framerate", "60") +
                                    line("process_version", "4.2") + line("error", "failed to read properties") +
                                    line("reason", "Type does not allow conversion to String")));
    EXPECT_EQ(o.status, 255);

    const double values[] = {1.0, 2.0};
    davrel::SettingsFile vectorRate;
    // Two elements cannot become one rate. The rate is the first property converted here, so only
    // the quality line comes before the error.
    vectorRate.setSetting("REC.SampleRate", davrel::Variant(values, 2));
    const Outcome v = inspect("vector.kor", korfix::korFile(korfix::archiveOf(vectorRate, false), 0, 0));
    EXPECT_EQ(v.out, expectedObject(line("quality", "Fast Processed") + line("error", "failed to read properties") +
                                    line("reason", "Size does not allow conversion to scalar")));
    EXPECT_EQ(v.status, 255);
}

// A stream that cannot seek (a pipe) is read in steps.
class NoSeekBuffer : public std::streambuf
{
public:
    // Takes its own copy, so a temporary may be passed. The whole text is the get area from the
    // start, and the base class supplies the rest: its seek functions fail, and its underflow
    // reports the end of the stream once the bytes are used up.
    explicit NoSeekBuffer(const std::string& bytes) : m_bytes(bytes)
    {
        // The cast is needed because setg takes non-const pointers; the bytes are only read
        // through them.
        char* p = const_cast<char*>(m_bytes.data());
        setg(p, p, p + m_bytes.size());
    }

private:
    // The get area points into this string, so it must not change while a stream reads from the
    // buffer.
    std::string m_bytes;
};

TEST(KorinfoKor, StreamThatCannotSeek)
{
    const std::string archive = fullTreeArchive(true);
    {
        NoSeekBuffer buffer(korfix::korFile(archive, 0x800, kStamp, 70000));
        std::istream in(&buffer);
        korfix::CaptureStdout capture;
        // Called directly and not through inspect, so the captured text holds the property lines
        // alone, without the file name or the braces of the object.
        korinfo::loadDataFromKorFile(in);
        EXPECT_EQ(capture.text(), line("quality", "HD Processed") + line("date", "2026-04-29 14:03:07.123") + kFullLines);
    }
    {
        // The header claims 4294967295 bytes and the stream ends long before that. The length
        // cannot be checked against a file size here, so the shortage has to be noticed while
        // reading.
        NoSeekBuffer buffer(korfix::korHeader(128, 0xFFFFFFFF, 0, 0) + archive);
        std::istream in(&buffer);
        korfix::CaptureStdout capture;
        // At this level the failure is an exception and no error line is printed. The stamp is 0,
        // so the quality line is all that was written.
        EXPECT_THROW(korinfo::loadDataFromKorFile(in), std::runtime_error);
        EXPECT_EQ(capture.text(), line("quality", "Fast Processed"));
    }
}

} // namespace
