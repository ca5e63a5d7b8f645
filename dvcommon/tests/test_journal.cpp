// GCC 12 reports false maybe-uninitialized warnings inside std::regex when
// built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "journaller.h"

#include "modules/journal_test_support.h"

#include <dvtypes.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

using davrel::AbstractAdditionalLogger;
using davrel::Journaller;
using davrel::JournalLogLevel;
using namespace journaltest;

namespace {

// Milliseconds handed out by fixedClock, so that expected lines can be written literally: 1234567
// prints as 1234.567. Tests may change it, and SetUp puts it back.
DvTimeStamp g_fixedNow = 1234567;
DvTimeStamp fixedClock()
{
    return g_fixedNow;
}

// Gives the thread key as it appears between angle brackets in a journal line: the low 32 bits of
// the calling thread's id as eight hexadecimal digits. It must run on the thread that logged the
// line.
std::string threadKey()
{
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned int>(pthread_self()));
    return buffer;
}

// Gives each test its own folder, a journal path in it and a fixed clock. The journals themselves
// are made by the tests, as their constructor arguments differ.
class JournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = makeTempDir();
        ASSERT_FALSE(m_dir.empty());
        m_path = m_dir + "/journal.log";
        dvtypes_testSetClock(&fixedClock);
        g_fixedNow = 1234567;
    }
    // The clock, the additional logger and gJournal are global. Tests point the last two at their
    // own local objects, which are gone by now, so the pointers must be cleared before another
    // test logs.
    void TearDown() override
    {
        dvtypes_testSetClock(nullptr);
        Journaller::setAdditionalLogger(nullptr);
        davrel::gJournal = nullptr;
    }
    std::string fileText(Journaller& journal)
    {
        // Lines below the flush level can still be buffered, so the file is read only after a
        // flush.
        journal.flush();
        return readFile(m_path);
    }

    std::string m_dir;
    std::string m_path;
};

// Counts how often a message expression is evaluated. The logging macros should skip that work
// when no output wants the message, and counted() makes it visible.
int g_built = 0;
std::string counted(const char* text)
{
    ++g_built;
    return text;
}

// An additional logger that takes levels from a minimum upwards and keeps what it is given. It
// copies the strings, so the records stay valid after the pointers passed to write() have expired.
struct RecordingLogger : AbstractAdditionalLogger
{
    struct Call
    {
        JournalLogLevel level;
        std::string file;
        int line;
        std::string function;
        std::string message;
    };
    explicit RecordingLogger(JournalLogLevel minimum)
        : m_minimum(minimum)
    {
    }
    bool accepts(JournalLogLevel level) const override
    {
        ++acceptsCalls;
        return level >= m_minimum;
    }
    void write(JournalLogLevel level, const char* file, int line, const char* function,
               const std::string& message) override
    {
        calls.push_back({level, file, line, function, message});
    }
    JournalLogLevel m_minimum;
    // Mutable because accepts() is const but still has to count its calls.
    mutable int acceptsCalls = 0;
    std::vector<Call> calls;
};

int g_helperLine = 0;
void logFromHelper(int value)
{
    // The macro must stay on the line directly below, or the recorded line number will not match.
    g_helperLine = __LINE__ + 1;
    DAVREL_LOG(davrel::JL_ERROR, "value " << value);
}

} // namespace

TEST_F(JournalTest, RoutingTable)
{
    // The file takes levels at or above logLevel, while stderr takes only levels strictly above
    // debugLevel. The message is built as soon as the level reaches either threshold, so {3, 1, 1}
    // builds it and writes it nowhere. A threshold of 6 shuts its output off, and a message of
    // level 6 goes nowhere even with both thresholds at 0.
    struct Case
    {
        int logLevel, debugLevel, level;
        bool built, toFile, toStderr;
    } cases[] = {
        {2, 2, 2, true, true, false},  {2, 2, 3, true, true, true},   {2, 2, 1, false, false, false},
        {6, 0, 1, true, false, true},  {6, 0, 5, true, false, true},  {6, 0, 0, true, false, false},
        {0, 6, 0, true, true, false},  {0, 6, 5, true, true, false},  {3, 1, 2, true, false, true},
        {3, 1, 1, true, false, false}, {6, 6, 5, false, false, false}, {0, 0, 6, false, false, false},
        {5, 4, 5, true, true, true},   {5, 4, 4, true, false, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        remove(m_path.c_str());
        Journaller journal(DvString(m_path.c_str()), true, static_cast<JournalLogLevel>(c.logLevel));
        journal.setDebugLevel(static_cast<JournalLogLevel>(c.debugLevel));
        g_built = 0;
        std::string captured;
        {
            StderrCapture capture(m_dir + "/stderr.txt");
            DAVREL_LOG_TO(&journal, static_cast<JournalLogLevel>(c.level), "route", counted("the message"));
            journal.flush();
            captured = capture.text();
        }
        const std::string inFile = readFile(m_path);
        EXPECT_EQ(g_built, c.built ? 1 : 0);
        const std::string line = std::string("      1234.567 <") + threadKey() + "> "
                                 + (c.level < 6 ? davrel::gLogLevelString[c.level] : "") + "route the message\n";
        EXPECT_EQ(inFile, c.toFile ? line : std::string());
        EXPECT_EQ(captured, c.toStderr ? line : std::string());
    }
}

TEST_F(JournalTest, LinePrefix)
{
    // Seconds are padded to 14 characters including three decimals, so 5 ms prints as nine spaces
    // and 0.005, and a ten-digit second count fills the field exactly. The tag stands between the
    // thread key and the level and applies to lines logged after it was set.
    Journaller journal(DvString(m_path.c_str()), true, davrel::JL_TRACE);
    journal.setDebugLevel(davrel::JL_NONE);
    journal.log(davrel::JL_ALERT, "first");
    g_fixedNow = 5;
    journal.setTag("TAG ");
    journal.log(davrel::JL_FATAL, "second");
    g_fixedNow = 1700000000123LL;
    journal.setTag("");
    journal.log(davrel::JL_TRACE, "third");
    const std::vector<std::string> got = lines(fileText(journal));
    ASSERT_EQ(got.size(), 3u);
    const std::regex form("^ *[0-9]+\\.[0-9]{3} <[0-9A-F]{8}> (TAG )?\\[(TRACE|DEBUG|ALERT|ERROR|FATAL|WRITE)\\] .*$");
    for (const std::string& line : got)
        EXPECT_TRUE(std::regex_match(line, form)) << line;
    EXPECT_EQ(got[0], "      1234.567 <" + threadKey() + "> [ALERT] first");
    EXPECT_EQ(got[1], "         0.005 <" + threadKey() + "> TAG [FATAL] second");
    EXPECT_EQ(got[2], "1700000000.123 <" + threadKey() + "> [TRACE] third");
    EXPECT_EQ(journal.tag(), "");
}

TEST_F(JournalTest, DateTimePrefix)
{
    const char* oldZone = getenv("TZ");
    // setenv may invalidate the pointer from getenv, so the old value is copied first.
    const std::string savedZone = oldZone ? oldZone : "";
    setenv("TZ", "UTC", 1);
    // tzset makes the C library take over the changed TZ; it is needed again after the old value
    // is restored.
    tzset();
    Journaller journal(DvString(m_path.c_str()), true, davrel::JL_TRACE);
    journal.setDebugLevel(davrel::JL_NONE);
    journal.setUseDateTime(true);
    journal.log(davrel::JL_ERROR, "dated");
    // 1234.567 seconds after the epoch is 20 minutes and 34.567 seconds. Unlike the plain form,
    // this one has no space before the thread key. A failed EXPECT does not leave the test, so the
    // zone is still restored.
    EXPECT_EQ(fileText(journal), "1970-01-01 00:20:34.567<" + threadKey() + "> [ERROR] dated\n");
    // An unset TZ and an empty one can mean different zones, so a variable that did not exist is
    // removed instead of being set to "".
    if (oldZone)
        setenv("TZ", savedZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(JournalTest, LineEndings)
{
    Journaller journal(DvString(m_path.c_str()), true, davrel::JL_TRACE);
    journal.setDebugLevel(davrel::JL_NONE);
    const std::string prefix = "      1234.567 <" + threadKey() + "> [ALERT] ";
    // log() adds its own newline whatever the message ends in: a message with a newline is
    // followed by a blank line, and one ending in a return gets "\r\n".
    journal.log(davrel::JL_ALERT, "ends in a newline\n");
    journal.log(davrel::JL_ALERT, "ends in a return\r");
    journal.log(davrel::JL_ALERT, "inner\nnewline");
    journal.log(davrel::JL_ALERT, "");
    // writeMessage() adds text without prefix or newline to the thread's current line. The next
    // log() continues that line, so its prefix lands after "piece two ".
    journal.writeMessage("piece ");
    journal.writeMessage("two ");
    journal.log(davrel::JL_ALERT, "call");
    journal.writeMessage("raw line\n");
    journal.writeMessage("");
    EXPECT_EQ(fileText(journal), prefix + "ends in a newline\n" + "\n" + prefix + "ends in a return\r\n" + prefix
                                     + "inner\nnewline\n" + prefix + "\n" + "piece two " + prefix + "call\n"
                                     + "raw line\n");
}

TEST_F(JournalTest, FlushLevelFlushesTheFile)
{
    Journaller journal(DvString(m_path.c_str()), true, davrel::JL_TRACE);
    journal.setDebugLevel(davrel::JL_NONE);
    EXPECT_EQ(journal.flushLevel(), davrel::JL_ALERT);
    journal.log(davrel::JL_ALERT, "flushed at once");
    // The file is read directly, because fileText() would flush it and hide a missing flush. A
    // level equal to the flush level is already enough.
    EXPECT_NE(readFile(m_path).find("flushed at once"), std::string::npos);
    journal.setFlushLevel(davrel::JL_TRACE);
    journal.log(davrel::JL_TRACE, "also flushed");
    EXPECT_NE(readFile(m_path).find("also flushed"), std::string::npos);
}

TEST_F(JournalTest, AnnouncedLevelChanges)
{
    Journaller journal(DvString(m_path.c_str()), true, davrel::JL_TRACE);
    // With true as second argument the change itself is logged as a [WRITE] line. JL_NONE adds no
    // level name, so that text ends after "set to ". The lines still reach the file once the log
    // level is JL_ERROR, and the last call, with false, adds none.
    journal.setDebugLevel(davrel::JL_NONE, true);
    journal.setLogLevel(davrel::JL_ERROR, true);
    journal.setFlushLevel(davrel::JL_FATAL, true);
    journal.setLogLevel(davrel::JL_ALERT, false);
    const std::string prefix = "      1234.567 <" + threadKey() + "> [WRITE] ";
    EXPECT_EQ(fileText(journal), prefix + "setDebugLevel Debugger output log level set to \n" + prefix
                                     + "setLogLevel Log level set to [ERROR] \n" + prefix
                                     + "setFlushLevel Flush level switched to [FATAL] \n");
    EXPECT_EQ(journal.logLevel(), davrel::JL_ALERT);
    EXPECT_EQ(journal.debugLevel(), davrel::JL_NONE);
    EXPECT_EQ(journal.flushLevel(), davrel::JL_FATAL);
}

TEST_F(JournalTest, ConventionFeedsJournalAndAdditionalLogger)
{
    Journaller journal(DvString(m_path.c_str()), true, davrel::JL_ALERT);
    journal.setDebugLevel(davrel::JL_NONE);
    // The sink starts at JL_ERROR and the journal at JL_ALERT, so an alert reaches only the
    // journal while errors and fatals reach both.
    RecordingLogger sink(davrel::JL_ERROR);

    // Neither output: the message is not built.
    g_built = 0;
    // gJournal and the additional logger are both null here, so the macro must cope with having no
    // output at all.
    DAVREL_LOG(davrel::JL_FATAL, counted("x"));
    EXPECT_EQ(g_built, 0);

    davrel::gJournal = &journal;
    Journaller::setAdditionalLogger(&sink);
    logFromHelper(7);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].level, davrel::JL_ERROR);
    // The sink gets file, function and message as separate values; the journal line has only the
    // function name in front of the message.
    EXPECT_EQ(sink.calls[0].file, "test_journal");
    EXPECT_EQ(sink.calls[0].line, g_helperLine);
    EXPECT_EQ(sink.calls[0].function, "logFromHelper");
    EXPECT_EQ(sink.calls[0].message, "value 7");
    EXPECT_EQ(fileText(journal), "      1234.567 <" + threadKey() + "> [ERROR] logFromHelper value 7\n");

    // Built once for each output that takes it.
    g_built = 0;
    DAVREL_LOG_FN(davrel::JL_ALERT, "journalOnly", counted("a"));
    EXPECT_EQ(g_built, 1);
    EXPECT_EQ(sink.calls.size(), 1u);
    g_built = 0;
    DAVREL_LOG_FN(davrel::JL_FATAL, "both", counted("b"));
    // The message expression runs twice when both outputs take it, so an expression with side
    // effects would repeat them.
    EXPECT_EQ(g_built, 2);
    ASSERT_EQ(sink.calls.size(), 2u);
    EXPECT_EQ(sink.calls[1].function, "both");
    EXPECT_EQ(sink.calls[1].message, "b");
    davrel::gJournal = nullptr;
    g_built = 0;
    // The sink is still installed without a journal, but it refuses JL_TRACE, so nothing is built.
    DAVREL_LOG_FN(davrel::JL_TRACE, "none", counted("c"));
    EXPECT_EQ(g_built, 0);
    DAVREL_LOG_FN(davrel::JL_FATAL, "sinkOnly", counted("d"));
    EXPECT_EQ(g_built, 1);
    EXPECT_EQ(sink.calls.size(), 3u);
}

// Pins the positions of the virtual functions. Adding, removing or reordering virtual functions in
// AbstractAdditionalLogger would move them, and code built against the earlier table would then
// call the wrong entry.
TEST(AdditionalLogger, EntriesSitInTheirTablePlaces)
{
    RecordingLogger sink(davrel::JL_DEBUG);
    // The object begins with the pointer to its virtual table. The entries are called as plain
    // functions with the object as first argument, which is how this layout passes it.
    void** table = *reinterpret_cast<void***>(&sink);
    // Itanium layout: two destructor entries, accepts third, write eighth.
    auto accepts = reinterpret_cast<bool (*)(const AbstractAdditionalLogger*, JournalLogLevel)>(table[2]);
    EXPECT_TRUE(accepts(&sink, davrel::JL_ALERT));
    EXPECT_FALSE(accepts(&sink, davrel::JL_TRACE));
    EXPECT_EQ(sink.acceptsCalls, 2);
    auto write = reinterpret_cast<void (*)(AbstractAdditionalLogger*, JournalLogLevel, const char*, int, const char*,
                                           const std::string&)>(table[7]);
    write(&sink, davrel::JL_FATAL, "file", 12, "fn", std::string("text"));
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].line, 12);
    EXPECT_EQ(sink.calls[0].message, "text");
}

TEST(JournalThreader, KeysAreWholeThreadIds)
{
    davrel::JournalThreader threader;
    // Two ids that agree in their low 32 bits keep separate lines.
    const davrel::JournalThreader::Key low = static_cast<davrel::JournalThreader::Key>(0x100000005ULL);
    const davrel::JournalThreader::Key high = static_cast<davrel::JournalThreader::Key>(0x200000005ULL);
    threader.line(low) += "first";
    threader.setLineLevel(low, davrel::JL_ERROR);
    // Asking for a line creates its record, so this lookup brings the count to two. A new record
    // is empty and has level JL_WRITE.
    EXPECT_EQ(threader.line(high), "");
    EXPECT_EQ(threader.lineLevel(high), davrel::JL_WRITE);
    EXPECT_EQ(threader.lineLevel(low), davrel::JL_ERROR);
    EXPECT_EQ(threader.recordCount(), 2u);
    // Only the low 32 bits are printed, so two separate threads can show the same key.
    EXPECT_EQ(davrel::JournalThreader::printedKey(low), 5u);
    EXPECT_EQ(davrel::JournalThreader::printedKey(high), 5u);
    threader.line(high) += "second";
    journaltest::StderrCapture capture(makeTempDir() + "/stderr.txt");
    // With a null file the text goes to stderr. writeLine() leaves the line in place and
    // flushAll() writes and then empties it, which is why "first" appears twice.
    threader.writeLine(low, nullptr);
    threader.flushAll(nullptr);
    EXPECT_EQ(capture.text(), "firstfirstsecond");
    EXPECT_EQ(threader.line(low), "");
    threader.cleanup(low);
    EXPECT_EQ(threader.recordCount(), 1u);
}

TEST(Journaller, TagFromFilename)
{
    // In these cases the first dot of the whole path decides. After the last slash it ends the
    // tag, so "/src/a.b.c" gives "a". In a folder name it cuts nothing, so "/a.b/file.x" keeps
    // "file.x".
    struct Case
    {
        const char* path;
        const char* tag;
    } cases[] = {
        {"/src/journaller.x", "journaller"}, {"name.ext", "name"}, {"/a.b/file.x", "file.x"},
        {"/dir/plain", "plain"},             {"plain", "plain"},   {"/src/a.b.c", "a"},
        {"", ""},                            {"dir/", ""},         {".hidden", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Journaller::tagFromFilename(c.path), c.tag) << c.path;
}

// The macros' source name is the file's base name without its extension,
// wherever the tree lies and however the compiler was given the path.
TEST(Journaller, SourceNameIgnoresTheFolders)
{
    // Here dots in folder names do not matter: "project.git" and "../.." come before the first dot
    // of the base name, yet the extension is still removed.
    const std::pair<const char*, const char*> cases[] = {
        {"../../dvcommon/src/journaller.cpp", "journaller"},
        {"/home/me/project.git/src/journaller.cpp", "journaller"},
        {"./journaller.cpp", "journaller"},
        {"journaller.cpp", "journaller"},
        {"/src/a.b.cpp", "a"},
        {"/src/plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(davrel::journalSourceName(c.first), c.second) << c.first;
}

TEST(Journaller, StreamHelpers)
{
    std::ostringstream s;
    // Where char is signed, 0xFF is -1 and widens to FFFFFFFF. The 26 after it must print in
    // decimal, so the helper may not leave the stream in hexadecimal mode.
    s << davrel::JlHexLogger(static_cast<char>(0xFF)) << " " << davrel::JlHexLogger('\x1a') << " " << 26 << " "
      << davrel::JlHexLogger('A');
    EXPECT_EQ(s.str(), "FFFFFFFF 1A 26 41");
    std::ostringstream w;
    const wchar_t* none = nullptr;
    // Wide text is written as UTF-8, and a null or empty wide string adds nothing.
    w << L"gr\u00fc\u00df" << none << L"" << "|";
    EXPECT_EQ(w.str(), "gr\xc3\xbc\xc3\x9f|");
    std::ostringstream d;
    d << DvString("abc") << DvString() << "|";
    EXPECT_EQ(d.str(), "abc|");
}

TEST_F(JournalTest, CleanupThreadCompletesAndForgetsTheLine)
{
    Journaller journal(DvString(m_path.c_str()), true, davrel::JL_TRACE);
    journal.setDebugLevel(davrel::JL_NONE);
    std::thread worker([&] {
        journal.log(davrel::JL_DEBUG, "whole");
        journal.writeMessage("partial");
        // Must run on the thread whose line it finishes. It writes the pending "partial" without
        // adding a newline, then removes the record.
        journal.cleanupThread();
    });
    worker.join();
    EXPECT_EQ(journal.threader()->recordCount(), 0u);
    // Nothing in the test flushes the journal, so cleanupThread() itself must have brought the
    // text to the file.
    const std::string text = readFile(m_path);
    EXPECT_NE(text.find("[DEBUG] whole\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 7), "partial");
}

TEST_F(JournalTest, PendingLinesAreLostWithTheJournaller)
{
    Journaller* journal = new Journaller(DvString(m_path.c_str()), true, davrel::JL_TRACE);
    journal->setDebugLevel(davrel::JL_NONE);
    journal->log(davrel::JL_ALERT, "kept");
    // No newline follows, so this text is still only in the thread's pending line when the
    // journaller is destroyed, and destruction does not write it.
    journal->writeMessage("lost");
    davrel::jlTerminate(&journal);
    EXPECT_EQ(journal, nullptr);
    // The first call set the pointer to null, so a repeated call has nothing to delete; a null
    // argument is accepted too.
    davrel::jlTerminate(&journal);
    davrel::jlTerminate(nullptr);
    const std::string text = readFile(m_path);
    EXPECT_NE(text.find("kept"), std::string::npos);
    EXPECT_EQ(text.find("lost"), std::string::npos);
}

TEST_F(JournalTest, UnopenableFileStillReachesStderr)
{
    Journaller journal(DvString((m_dir + "/missing/dir/x.log").c_str()), false, davrel::JL_TRACE);
    // Only levels above JL_DEBUG go to stderr, so the debug message is dropped although its level
    // equals the threshold.
    journal.setDebugLevel(davrel::JL_DEBUG);
    StderrCapture capture(m_dir + "/stderr.txt");
    journal.log(davrel::JL_ERROR, "visible");
    journal.log(davrel::JL_DEBUG, "dropped");
    journal.flush();
    EXPECT_EQ(capture.text(), "      1234.567 <" + threadKey() + "> [ERROR] visible\n");
}

TEST_F(JournalTest, PurgeFalseAppends)
{
    {
        FILE* f = fopen(m_path.c_str(), "w");
        fputs("earlier\n", f);
        fclose(f);
    }
    {
        // The inner block destroys the journal, which closes the file before it is read. The
        // second constructor argument decides whether earlier contents are removed; false keeps
        // them.
        Journaller journal(DvString(m_path.c_str()), false, davrel::JL_TRACE);
        journal.setDebugLevel(davrel::JL_NONE);
        journal.log(davrel::JL_ALERT, "later");
    }
    EXPECT_EQ(readFile(m_path), "earlier\n      1234.567 <" + threadKey() + "> [ALERT] later\n");
    {
        // Opening with true empties the file by itself, without a single line being logged.
        Journaller journal(DvString(m_path.c_str()), true, davrel::JL_TRACE);
        EXPECT_EQ(std::string(journal.filename().c_str()), m_path);
    }
    EXPECT_EQ(readFile(m_path), "");
}

TEST_F(JournalTest, EightThreadsWriteWholeLines)
{
    dvtypes_testSetClock(nullptr);
    const int threads = 8;
    const int perThread = 3000;
    {
        Journaller journal(DvString(m_path.c_str()), true, davrel::JL_TRACE);
        journal.setDebugLevel(davrel::JL_NONE);
        // Alerts stay below this flush level, so the lines are not flushed one by one and the
        // threads meet in the journal more often.
        journal.setFlushLevel(davrel::JL_FATAL);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&journal, t] {
                for (int i = 0; i < perThread; ++i) {
                    // Every third line is made of two calls. Another thread's output must not come
                    // between "part " and the rest, which works only if each thread collects its
                    // own line.
                    if (i % 3 == 0) {
                        journal.writeMessage("part ");
                        journal.log(davrel::JL_ALERT, "thread " + std::to_string(t) + " line " + std::to_string(i));
                    } else {
                        DAVREL_LOG_TO(&journal, davrel::JL_ALERT, "worker", "thread " << t << " line " << i);
                    }
                }
                journal.cleanupThread();
            });
        // The workers use the journal by reference, so they must all end before the block destroys
        // it. The file is read after that, when it is complete.
        for (auto& worker : workers)
            worker.join();
    }
    const std::vector<std::string> got = lines(readFile(m_path));
    ASSERT_EQ(got.size(), static_cast<size_t>(threads * perThread));
    // Group 1 is the optional first piece, 2 the thread key, 4 the thread number and 5 the line
    // number. The thread number is a single digit, so more than ten threads would not match.
    const std::regex form("^(part )? *[0-9]+\\.[0-9]{3} <([0-9A-F]{8})> \\[ALERT\\] (worker )?thread ([0-9]) line ([0-9]+)$");
    std::vector<int> next(threads, 0);
    std::vector<std::set<std::string>> keys(threads);
    for (const std::string& line : got) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        const int t = std::stoi(m[4]);
        const int i = std::stoi(m[5]);
        ASSERT_EQ(i, next[t]) << line; // each thread's lines in order, none lost
        ASSERT_EQ(m[1].matched, i % 3 == 0) << line;
        ++next[t];
        keys[t].insert(m[2]);
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(next[t], perThread);
        // A thread must show the same key in all its lines.
        EXPECT_EQ(keys[t].size(), 1u);
    }
}

// A line whose message is empty or ends in a carriage return goes out in
// one write like any other: threads that log such lines beside others never
// tear them; a tag set meanwhile is read whole.
TEST_F(JournalTest, EmptyAndReturnEndedMessagesStayWholeUnderThreads)
{
    dvtypes_testSetClock(nullptr);
    const int threads = 8;
    const int perThread = 2000;
    {
        Journaller journal(DvString(m_path.c_str()), true, davrel::JL_TRACE);
        journal.setDebugLevel(davrel::JL_NONE);
        journal.setFlushLevel(davrel::JL_FATAL);
        // Keeps the tagger changing the tag for as long as the workers log.
        std::atomic<bool> logging{true};
        std::thread tagger([&] {
            for (int i = 0; logging.load(); ++i)
                journal.setTag(i % 2 ? "TAG " : "");
        });
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&journal, t] {
                // Thread 0 logs empty messages, thread 1 messages ending in a return, and the
                // other six a plain "x" beside them.
                const std::string message = t == 0 ? "" : t == 1 ? "x\r" : "x";
                for (int i = 0; i < perThread; ++i)
                    journal.log(davrel::JL_ALERT, message);
                journal.cleanupThread();
            });
        for (auto& worker : workers)
            worker.join();
        // Cleared only after the workers have finished, or part of the logging would run without
        // tag changes. The tagger is joined before the journal it uses is destroyed.
        logging = false;
        tagger.join();
    }
    const std::vector<std::string> got = lines(readFile(m_path));
    EXPECT_EQ(got.size(), static_cast<size_t>(threads * perThread));
    const std::regex form("^ *[0-9]+\\.[0-9]{3} <[0-9A-F]{8}> (TAG )?\\[ALERT\\] (x\r?)?$");
    // Torn lines are counted, so a failure gives one number instead of up to 16000 messages.
    int broken = 0;
    for (const std::string& line : got)
        broken += std::regex_match(line, form) ? 0 : 1;
    EXPECT_EQ(broken, 0);
}
