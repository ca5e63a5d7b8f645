// The command line: the failure table run as a subprocess, and the flow of
// runKorinfo with readers that fail.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "korinfo_fixtures.h"
#include "korinfo_output.h"
#include "korinfo_run.h"

using korfix::line;
using korfix::object;

namespace {

std::string quoted(const std::string& path)
{
    return korinfo::jsonEscaped(path.c_str());
}

TEST(KorinfoCli, NoArgument)
{
    const korfix::RunResult r = korfix::runProgram({KORINFO_EXE});
    EXPECT_EQ(r.out, "{}\n\n");
    // An exit status keeps the low eight bits, so the -1 from runKorinfo arrives as 255.
    EXPECT_EQ(r.status, 255);
}

TEST(KorinfoCli, FailureTable)
{
    const std::string text = korfix::tempPath("notes.txt");
    korfix::writeFile(text, "hello\n");
    const std::string upper = korfix::tempPath("UPPER.KOR");
    // The bytes do not matter, since the upper-case extension is turned down before a reader is
    // called.
    korfix::writeFile(upper, std::string(200, '\0'));
    const std::string missing = korfix::tempPath("missing.kor");
    const std::string missingText = korfix::tempPath("missing.txt");
    // A path through a file, as if it were a folder.
    const std::string missingDir = korfix::tempPath("notes.txt/take.kor");
    // Both folders carry known extensions so that they get past the dispatch and fail inside a
    // reader.
    const std::string directory = korfix::tempPath("folder.korx");
    const std::string directoryKor = korfix::tempPath("folder.kor");
    ASSERT_EQ(std::system(("mkdir -p '" + directory + "' '" + directoryKor + "'").c_str()), 0);
    // A reader that fails half-way: the header gives quality and date, the
    // archive is damaged.
    const std::string half = korfix::tempPath("half.kor");
    std::string zeros = "#";
    zeros += std::string(8, '\0');
    // Flags 0x800 show up as quality "HD Processed" and stamp 1 as one millisecond after the
    // epoch, both printed before the archive fails.
    korfix::writeFile(half, korfix::korFile(zeros, 0x800, 1));
    const std::string halfx = korfix::tempPath("half.korx");
    // The build and comment are printed before the date attribute "x" fails to convert to a
    // number, so both stand ahead of the error in the expected output.
    korfix::writeFile(halfx, "<kor build=\"9\"/>\n<comment>c</comment>\n<subject recDateMSecsSinceEpoch=\"x\">\n");

    const struct {
        // The arguments after the program's own path; the first is the file name that the decoded
        // output must give back.
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{text}, object(quoted(text), line("error", "unknown file type"))},
        {{text, "more", "args"}, object(quoted(text), line("error", "unknown file type"))},
        {{upper}, object(quoted(upper), line("error", "unknown file type"))},
        // A file that cannot be opened: the system's reason beside the error.
        {{missing}, object(quoted(missing), line("error", "failed to open") + line("reason", "No such file or directory"))},
        {{missingText},
         object(quoted(missingText), line("error", "failed to open") + line("reason", "No such file or directory"))},
        {{""}, object("", line("error", "failed to open") + line("reason", "No such file or directory"))},
        {{missingDir}, object(quoted(missingDir), line("error", "failed to open") + line("reason", "Not a directory"))},
        {{half}, object(quoted(half), line("quality", "HD Processed") + line("date", "1970-01-01 00:00:00.001") +
                                          line("error", "failed to read properties") +
                                          line("reason", "Unacceptably long stretch of empty elements"))},
        {{halfx}, object(quoted(halfx), line("record_version", "KOR 9") + line("comment", "c") +
                                            line("error", "failed to read properties") + line("reason", "stoll"))},
        // a folder opens, but cannot be read
        {{directory}, object(quoted(directory), line("error", "failed to read properties") +
                                                    line("reason", korinfo::kReadError))},
        {{directoryKor}, object(quoted(directoryKor), line("error", "failed to read properties") +
                                                          line("reason", korinfo::kReadError))},
    };
    ::setenv("TZ", "UTC", 1);
    // The children inherit the time zone set above, so the expected date holds on any machine.
    for (const auto& c : cases) {
        std::vector<std::string> args{KORINFO_EXE};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const korfix::RunResult r = korfix::runProgram(args);
        EXPECT_EQ(r.out, c.expected) << c.args[0];
        // The expected status follows from the expected text, so a row cannot contradict itself.
        EXPECT_EQ(r.status, c.expected.find("\"error\"") == std::string::npos ? 0 : 255) << c.args[0];
        const auto pairs = korfix::pythonDecode(r.out);
        ASSERT_TRUE(pairs.has_value()) << r.out;
        // Stops the test here, as front() on an empty list is undefined.
        ASSERT_FALSE(pairs->empty());
        EXPECT_EQ(pairs->front().first, "filename");
        EXPECT_EQ(pairs->front().second, c.args[0]);
    }
    for (const std::string& p : {text, upper, half, halfx})
        std::remove(p.c_str());
    ::rmdir(directory.c_str());
    ::rmdir(directoryKor.c_str());
}

// File names with quotes, backslashes, control characters and bytes that are
// not UTF-8 still give a JSON object whose filename decodes to the name.
TEST(KorinfoCli, FileNamesAreEscaped)
{
    // Each pair holds the name on disk and the name expected after decoding. They differ only in
    // the last: 0xe9 would start a three-byte UTF-8 sequence, but a dot follows, so it decodes to
    // U+FFFD, the bytes ef bf bd.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"quote\"d.kor", "quote\"d.kor"},
        {"back\\slash.korx", "back\\slash.korx"},
        {"tab\tand\nline.kor", "tab\tand\nline.kor"},
        {"bell\x07.korx", "bell\x07.korx"},
        {"latin\xe9.kor", "latin\xef\xbf\xbd.kor"},
    };
    for (const auto& n : names) {
        const std::string path = korfix::tempPath(n.first);
        // The .korx names get the same binary content, which is no XML. That does no harm, because
        // just the file-name line is checked, and it is written before the file is opened.
        korfix::writeFile(path, korfix::korFile(korfix::plainArchive({}), 0, 0));
        const korfix::RunResult r = korfix::runKorinfoProgram(path);
        const auto pairs = korfix::pythonDecode(r.out);
        ASSERT_TRUE(pairs.has_value()) << r.out;
        ASSERT_FALSE(pairs->empty());
        // Cutting the raw name off the path leaves the folder and its slash, to which the decoded
        // name is added.
        EXPECT_EQ(pairs->front().second, path.substr(0, path.size() - n.first.size()) + n.second);
        std::remove(path.c_str());
    }
}

// Output that cannot be written is a failure.
TEST(KorinfoCli, UnwritableOutput)
{
    const std::string path = korfix::tempPath("full.kor");
    korfix::writeFile(path, korfix::korFile(korfix::plainArchive({}), 0, 0));
    // This run shows that the recording itself gives status 0, so the 255 below comes from the
    // output.
    const korfix::RunResult ok = korfix::runKorinfoProgram(path);
    EXPECT_EQ(ok.status, 0);
    // On Linux /dev/full opens normally but fails writes for lack of space, so the error appears
    // once the buffered text is flushed.
    const korfix::RunResult r = korfix::runProgram({KORINFO_EXE, path}, "/dev/full");
    EXPECT_EQ(r.status, 255);
    std::remove(path.c_str());
}

// ---- the flow with readers that fail ------------------------------------------------------

void twoThenStd(std::ifstream&)
{
    // The two calls use different overloads, std::string and DvString, and both lines must survive
    // the exception.
    korinfo::setProperty("quality", std::string("HD Processed"));
    korinfo::setProperty("date", DvString("2026-01-01"));
    throw std::runtime_error("broken \"here\"\\now");
}

void twoThenOther(std::ifstream&)
{
    korinfo::setProperty("quality", std::string("Q"));
    korinfo::setProperty("subject", std::string("S"));
    // An int is no std::exception, so this reaches the catch (...) branch, which has no text to
    // give as a reason.
    throw 42;
}

void fine(std::ifstream&)
{
    korinfo::setProperty("quality", std::string("Q"));
}

int run(const std::string& path, const korinfo::Readers& readers, std::string& out)
{
    korfix::CaptureStdout capture;
    char arg0[] = "korinfo";
    // A writable copy with its own NUL, because argv takes char* and path is const.
    std::vector<char> arg1(path.begin(), path.end());
    arg1.push_back('\0');
    char* argv[] = {arg0, arg1.data(), nullptr};
    const int status = korinfo::runKorinfo(2, argv, readers);
    // Must be read while capture is alive; its destructor gives std::cout the old buffer back.
    out = capture.text();
    return status;
}

TEST(KorinfoCli, ReadersThatFail)
{
    const std::string kor = korfix::tempPath("any.kor");
    const std::string korx = korfix::tempPath("any.korx");
    korfix::writeFile(kor, "x");
    korfix::writeFile(korx, "x");
    std::string out;

    // The other slot holds a reader with a different outcome, so a mix-up of the two would show.
    EXPECT_EQ(run(kor, korinfo::Readers{&twoThenStd, &fine}, out), -1);
    EXPECT_EQ(out, object(quoted(kor), line("quality", "HD Processed") + line("date", "2026-01-01") +
                                           line("error", "failed to read properties") +
                                           line("reason", "broken \\\"here\\\"\\\\now")));
    EXPECT_TRUE(korfix::pythonDecode(out).has_value());

    EXPECT_EQ(run(korx, korinfo::Readers{&fine, &twoThenOther}, out), -1);
    EXPECT_EQ(out, object(quoted(korx), line("quality", "Q") + line("subject", "S") +
                                            line("error", "failed to read properties")));

    // The failing reader now sits in the .kor slot, so status 0 shows that a .korx name does not
    // reach it.
    EXPECT_EQ(run(korx, korinfo::Readers{&twoThenStd, &fine}, out), 0);
    EXPECT_EQ(out, object(quoted(korx), line("quality", "Q")));

    {
        korfix::CaptureStdout capture;
        char arg0[] = "korinfo";
        // With argc 1 the function returns before it looks at argv[1] or calls a reader.
        char* argv[] = {arg0, nullptr};
        EXPECT_EQ(korinfo::runKorinfo(1, argv, korinfo::defaultReaders()), -1);
        EXPECT_EQ(capture.text(), "{}\n\n");
    }
    std::remove(kor.c_str());
    std::remove(korx.c_str());
}

} // namespace
