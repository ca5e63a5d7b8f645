/*
 * Compares, character by character, the text that Journaller and JournalFile leave on disk. A
 * fixture gives each test a new temporary directory and a clock frozen at one value, so the start
 * of a journal line can be predicted from that value and the calling thread. The move tests log
 * some lines, switch the journal to another file and read the files back to see where the history,
 * the switching message and later lines ended up. The remaining tests cover the call stack dump,
 * its path to the additional logger, and the error a JournalFile keeps after a failed open or
 * write.
 */
#include "journalfile.h"
#include "journaller.h"
#include "stackwalker_linux.h"

#include "modules/journal_test_support.h"

#include <dvtypes.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include <thread>
#include <atomic>


using davrel::Journaller;
using namespace journaltest;

namespace {

// Journal lines show this value divided by 1000, as 1234.567, so the literal in prefix() has to
// change with it.
DvTimeStamp fixedClock()
{
    return 1234567;
}

// The cast keeps the low 32 bits of the thread handle, so 0x7F12A3B4C5D6 gives "A3B4C5D6". The
// result belongs to the calling thread.
std::string threadKey()
{
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned int>(pthread_self()));
    return buffer;
}

// Gives for example "      1234.567 <A3B4C5D6> [ALERT] ": the caller passes the level with its
// brackets and trailing space. It matches only lines logged by the thread that calls it.
std::string prefix(const char* level)
{
    return "      1234.567 <" + threadKey() + "> " + level;
}

// Formats the frozen time with the library's own conversion rather than a literal, so the expected
// header follows whatever text that conversion yields.
std::string localStamp()
{
    DvString text;
    DvTimeStamp_toString(fixedClock(), &text);
    return text.c_str();
}

// Accepts every level, so a call that does not show up in the list was held back by the Journaller
// and not by this logger.
struct RecordingLogger : davrel::AbstractAdditionalLogger
{
    bool accepts(davrel::JournalLogLevel) const override { return true; }
    void write(davrel::JournalLogLevel, const char*, int, const char* function, const std::string& message) override
    {
        calls.push_back(std::string(function) + "|" + message);
    }
    std::vector<std::string> calls;
};

class JournalFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = makeTempDir();
        // A fatal failure in SetUp makes googletest skip the test body. Otherwise path("a.log")
        // would become "/a.log", in the root directory.
        ASSERT_FALSE(m_dir.empty());
        dvtypes_testSetClock(&fixedClock);
    }
    // Clock and logger are not part of the fixture object and would carry over into the next test.
    // The logger set by CallStack is a local of that test, so its pointer must not stay
    // registered.
    void TearDown() override
    {
        dvtypes_testSetClock(nullptr);
        Journaller::setAdditionalLogger(nullptr);
    }
    std::string path(const char* name) const { return m_dir + "/" + name; }
    // Turning the debug level off keeps the lines away from standard error, and JL_TRACE lets them
    // into the file. A test that needs other levels sets them again on the returned object.
    std::unique_ptr<Journaller> journal(const std::string& file, bool purge = true)
    {
        std::unique_ptr<Journaller> j(new Journaller(DvString(file.c_str()), purge, davrel::JL_TRACE));
        j->setDebugLevel(davrel::JL_NONE);
        return j;
    }

    std::string m_dir;
};

} // namespace

TEST_F(JournalFiles, FileHeader)
{
    auto j = journal(path("a.log"));
    j->writeFileHeader("Recorder");
    // An empty name drops the whole " for ..." part; the name given in the call before is not used
    // in its place.
    j->writeFileHeader("");
    j->flush();
    EXPECT_EQ(readFile(path("a.log")),
              prefix("[WRITE] ") + "writeFileHeader Journaller logging to " + path("a.log") + " for Recorder on "
                  + localStamp() + "\n" + prefix("[WRITE] ") + "writeFileHeader Journaller logging to "
                  + path("a.log") + " on " + localStamp() + "\n");
}

TEST_F(JournalFiles, MoveToTheSameNameWithBackslashesDoesNothing)
{
    const std::string old = path("a.log");
    auto j = journal(old);
    j->log(davrel::JL_ALERT, "one");
    std::string backslashed = old;
    for (char& c : backslashed)
        if (c == '/')
            c = '\\';
    // Deletion of the old file is requested, so a move that took the two spellings for different
    // files would put the live log at risk. The expected text also shows that no switching line is
    // written.
    j->moveLogFile(DvString(backslashed.c_str()), false, true);
    j->flush();
    EXPECT_EQ(std::string(j->filename().c_str()), old);
    EXPECT_EQ(readFile(old), prefix("[ALERT] ") + "one\n");
}

TEST_F(JournalFiles, MoveCarriesTheHistory)
{
    const std::string old = path("old.log");
    const std::string moved = path("new.log");
    auto j = journal(old);
    j->writeFileHeader("App");
    j->log(davrel::JL_ALERT, "one");
    j->log(davrel::JL_ERROR, "two");
    // A false second argument keeps what the target already holds; a true third one deletes the
    // old file after its content has been carried over.
    j->moveLogFile(DvString(moved.c_str()), true, true);
    j->log(davrel::JL_ALERT, "three");
    j->flush();
    EXPECT_FALSE(fileExists(old));
    EXPECT_EQ(std::string(j->filename().c_str()), moved);
    const std::vector<std::string> got = lines(readFile(moved));
    // Header, "one" and "two" come from the old file, then the switching line and "three". As
    // there was history to carry, the new file gets no second header.
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1], prefix("[ALERT] ") + "one");
    EXPECT_EQ(got[2], prefix("[ERROR] ") + "two");
    EXPECT_EQ(got[3], prefix("[WRITE] ") + "moveLogFile Switching to file " + moved);
    EXPECT_EQ(got[4], prefix("[ALERT] ") + "three");
}

TEST_F(JournalFiles, LinesWrittenWhileTheFileMovesAreKept)
{
    // Threads log while the file moves several times (the old one deleted
    // each time): every line must end up in the last file exactly once.
    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    auto j = journal(path("log0.log"));
    // Counts the writers still logging. Each one lowers it as its last step, so the main thread
    // goes on moving the file while lines are being written.
    std::atomic<int> running{kThreads};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                j->log(davrel::JL_ALERT, "w" + std::to_string(t) + "-" + std::to_string(i) + ".");
            j->cleanupThread();
            --running;
        });
    int moves = 0;
    // The limit of 50 bounds the test when the writers are slow. The number of moves varies from
    // run to run, so the last file is later found through filename() and not by a fixed name.
    while (running.load() > 0 && moves < 50) {
        ++moves;
        j->moveLogFile(DvString(path(("log" + std::to_string(moves) + ".log").c_str()).c_str()), true, true);
    }
    for (auto& w : writers)
        w.join();
    j->flush();
    const std::string content = readFile(std::string(j->filename().c_str()));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) {
            // The leading space and the final dot delimit the text: a bare "w1-1" would also be
            // found in "w1-10", while " w1-1.\n" matches one line only.
            const std::string text = " w" + std::to_string(t) + "-" + std::to_string(i) + ".\n";
            const size_t at = content.find(text);
            ASSERT_NE(at, std::string::npos) << "lost: " << text;
            // Searching on from at + 1 finds a second copy, as would arise if a line were both
            // copied with the history and written to the new file.
            ASSERT_EQ(content.find(text, at + 1), std::string::npos) << "twice: " << text;
        }
}

TEST_F(JournalFiles, MoveKeepsTheOldFileUnlessAsked)
{
    const std::string old = path("old.log");
    auto j = journal(old);
    j->log(davrel::JL_ALERT, "one");
    j->moveLogFile(DvString(path("new.log").c_str()), true, false);
    EXPECT_TRUE(fileExists(old));
    // The switching line is also the last line of the file left behind, so its reader learns where
    // the journal went on. There is no flush here: the old file has to be complete when
    // moveLogFile returns.
    EXPECT_EQ(readFile(old), prefix("[ALERT] ") + "one\n" + prefix("[WRITE] ") + "moveLogFile Switching to file "
                                 + path("new.log") + "\n");
}

// A new file that cannot take the history (a full disk): the journal stays
// on the old file, says so there, and every later line lands there too.
TEST_F(JournalFiles, MoveOntoAFullDiskKeepsTheOldFile)
{
    // This device can be opened, but writing to it fails with ENOSPC, which stands in for a full
    // disk.
    if (!fileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string old = path("keep.log");
    auto j = journal(old);
    j->log(davrel::JL_ALERT, "one");
    j->moveLogFile(DvString("/dev/full"), false, true);
    j->log(davrel::JL_ALERT, "two");
    j->flush();
    EXPECT_EQ(std::string(j->filename().c_str()), old);
    // Opening succeeds, so the switching line is written before the failure shows up, and the
    // error line follows it. In MoveToAnUnwritableLocationKeepsTheOldFile the open itself fails
    // and no switching line appears.
    EXPECT_EQ(readFile(old), prefix("[ALERT] ") + "one\n" + prefix("[WRITE] ") + "moveLogFile Switching to file /dev/full\n"
                                 + prefix("[ERROR] ") + "moveLogFile Could not switch to new log location /dev/full: "
                                 + std::strerror(ENOSPC) + "\n"
                                 + prefix("[ALERT] ") + "two\n");
}

TEST_F(JournalFiles, MoveWithoutPurgeAppendsAfterExistingContent)
{
    const std::string moved = path("existing.log");
    {
        FILE* f = fopen(moved.c_str(), "w");
        fputs("before\n", f);
        fclose(f);
    }
    auto j = journal(path("old.log"));
    j->log(davrel::JL_ALERT, "one");
    j->moveLogFile(DvString(moved.c_str()), false, true);
    j->flush();
    // The order is the target's own content, then the copied history, then the switching line.
    EXPECT_EQ(readFile(moved), "before\n" + prefix("[ALERT] ") + "one\n" + prefix("[WRITE] ")
                                   + "moveLogFile Switching to file " + moved + "\n");
}

TEST_F(JournalFiles, MoveOfAnEmptyLogWritesAHeader)
{
    // Lines reach only standard error, so the old file stays empty and the
    // new one gets a header (with the stored application name) instead.
    const std::string old = path("old.log");
    const std::string moved = path("moved.log");
    auto j = journal(old);
    j->setLogLevel(davrel::JL_NONE);
    j->setDebugLevel(davrel::JL_FATAL);
    StderrCapture capture(path("stderr.txt"));
    j->writeFileHeader("App");
    j->moveLogFile(DvString(moved.c_str()), true, true);
    const std::vector<std::string> got = lines(capture.text());
    // The three lines are the header for the old file, the switching line and the header for the
    // new one, which repeats "App" from the first writeFileHeader call.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], prefix("[WRITE] ") + "moveLogFile Switching to file " + moved);
    EXPECT_EQ(got[2], prefix("[WRITE] ") + "writeFileHeader Journaller logging to " + moved + " for App on "
                          + localStamp());
    EXPECT_FALSE(fileExists(old)); // nothing was lost by deleting it
    // The log level JL_NONE applies to the new file as well, so its header reaches standard error
    // only.
    EXPECT_EQ(readFile(moved), "");
}

TEST_F(JournalFiles, MoveToAnUnwritableLocationKeepsTheOldFile)
{
    const std::string old = path("old.log");
    auto j = journal(old);
    j->log(davrel::JL_ALERT, "one");
    // The parent folders do not exist and a move does not create them, so opening fails with
    // ENOENT.
    const std::string bad = path("no/such/dir/x.log");
    // The reason is returned and written where the journal stays.
    EXPECT_EQ(j->moveLogFile(DvString(bad.c_str()), true, true), std::strerror(ENOENT));
    j->log(davrel::JL_ALERT, "two");
    j->flush();
    EXPECT_EQ(std::string(j->filename().c_str()), old);
    EXPECT_EQ(readFile(old), prefix("[ALERT] ") + "one\n" + prefix("[ERROR] ")
                                 + "moveLogFile Could not switch to new log location " + bad + ": "
                                 + std::strerror(ENOENT) + "\n" + prefix("[ALERT] ") + "two\n");
}

TEST_F(JournalFiles, FailedCopyNeverDeletesTheHistory)
{
    if (!fileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string old = path("old.log");
    auto j = journal(old);
    j->log(davrel::JL_ALERT, "precious");
    // Opens, but every write fails: the history cannot be copied.
    j->moveLogFile(DvString("/dev/full"), false, true);
    EXPECT_EQ(std::string(j->filename().c_str()), old); // nor switches to a file without it
    EXPECT_TRUE(fileExists(old));
    // Looks only for the line itself; the messages around it are checked in
    // MoveOntoAFullDiskKeepsTheOldFile.
    EXPECT_NE(readFile(old).find("precious"), std::string::npos);
}

TEST_F(JournalFiles, MoveLogsJoinsAnotherJournallersFile)
{
    const std::string mine = path("mine.log");
    const std::string theirs = path("theirs.log");
    auto a = journal(mine);
    auto b = journal(theirs);
    a->log(davrel::JL_ALERT, "from a");
    b->log(davrel::JL_ALERT, "from b");
    a->moveLogs(b.get(), true);
    a->log(davrel::JL_ALERT, "a again");
    b->log(davrel::JL_ALERT, "b again");
    a->flush();
    b->flush();
    EXPECT_FALSE(fileExists(mine));
    EXPECT_EQ(std::string(a->filename().c_str()), theirs);
    // The history of a is appended after what b had already written. Unlike moveLogFile, joining
    // leaves no switching line.
    EXPECT_EQ(readFile(theirs), prefix("[ALERT] ") + "from b\n" + prefix("[ALERT] ") + "from a\n" + prefix("[ALERT] ")
                                    + "a again\n" + prefix("[ALERT] ") + "b again\n");
    // Same file: nothing happens; no journaller: nothing happens.
    a->moveLogs(b.get(), true);
    a->moveLogs(nullptr, true);
    EXPECT_TRUE(fileExists(theirs));
    // The shared file outlives the journaller that created it.
    b.reset();
    a->log(davrel::JL_ALERT, "last");
    a->flush();
    EXPECT_NE(readFile(theirs).find("last"), std::string::npos);
}

TEST_F(JournalFiles, CallStack)
{
    RecordingLogger sink;
    Journaller::setAdditionalLogger(&sink);
    auto j = journal(path("a.log"));
    j->setLogLevel(davrel::JL_ALERT);
    j->writeCallstack(davrel::JL_DEBUG);
    j->flush();
    EXPECT_EQ(readFile(path("a.log")), "");
    // The sink accepts everything, so its empty list shows that the journaller's own level stops
    // the dump for the additional logger as well as for the file.
    EXPECT_TRUE(sink.calls.empty());
    j->writeCallstack(davrel::JL_ERROR);
    j->flush();
    // The stack text between the two marker lines carries no prefix and is not passed to the
    // additional logger, hence two calls for three lines.
    EXPECT_EQ(readFile(path("a.log")), prefix("[ERROR] ") + "writeCallstack ************ Dump Begin ************\n"
                                           + "Stack trace is not available\n" + prefix("[ERROR] ")
                                           + "writeCallstack ************* Dump End *************\n");
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[0], "writeCallstack|************ Dump Begin ************");
    EXPECT_EQ(sink.calls[1], "writeCallstack|************* Dump End *************");
}

TEST(StackWalker, EmitsOneText)
{
    struct Collect : davrel::StackWalker
    {
        // ShowCallstack hands its text to this override. The text has no line end; the journal's
        // dump adds one.
        void OnOutput(const std::string& text) override { texts.push_back(text); }
        std::vector<std::string> texts;
    } walker;
    walker.ShowCallstack();
    ASSERT_EQ(walker.texts.size(), 1u);
    EXPECT_EQ(walker.texts[0], "Stack trace is not available");
}

TEST(JournalFile, FailedWritesKeepTheSystemsReason)
{
    if (!fileExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    davrel::JournalFile full(DvString("/dev/full"), false);
    ASSERT_TRUE(full.isOpen());
    EXPECT_EQ(full.lastError(), 0);
    EXPECT_EQ(full.lastErrorText(), "");
    // The failure shows in the return value at once, without a flush, and the error number is kept
    // from then on. Before it, 0 and an empty text mean that nothing has failed.
    EXPECT_FALSE(full.writeAll("a line\n"));
    EXPECT_EQ(full.lastError(), ENOSPC);
    EXPECT_EQ(full.lastErrorText(), std::strerror(ENOSPC));
    // The first reason stays.
    full << "more\n";
    full.flush();
    EXPECT_EQ(full.lastError(), ENOSPC);

    // The folder is missing, so the constructor's open fails. The later << and flush() calls are
    // accepted, but the text is dropped and ENOENT stays in place.
    davrel::JournalFile closed(DvString("/nonexistent-folder/x.log"), false);
    EXPECT_FALSE(closed.isOpen());
    closed << "dropped\n";
    closed.flush();
    // A file that could not be opened keeps the open's reason.
    EXPECT_EQ(closed.lastError(), ENOENT);
}
