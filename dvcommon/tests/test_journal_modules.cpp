// Two modules built from the same static common library keep their own
// journal pointer, additional logger and TimeSync counter, and export only
// the Qt time conversions of it.
// GCC 12 reports false maybe-uninitialized warnings inside std::regex when
// built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "dvtime_private.h"
#include "journaller.h"

#include "modules/journal_test_support.h"

#include <dvtypes.h>
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <regex>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#if defined(TESTMOD_A) && defined(TESTMOD_B)

namespace {

// One loaded test module, seen through its plain C entry points. A null handle means not loaded
// yet; the function pointers may be called only after load() has bound them.
struct Module
{
    void* handle = nullptr;
    void (*setJournal)(void*) = nullptr;
    void* (*journal)() = nullptr;
    // Gives the address of the module's journal variable, whereas journal() gives its value.
    // Comparing addresses shows separate variables even while both are null.
    void* (*journalAddress)() = nullptr;
    void (*setAdditionalLogger)(void*) = nullptr;
    void* (*additionalLogger)() = nullptr;
    void (*log)(int, const char*) = nullptr;
    // Returns the next id and stores the address of the module's counter through the argument.
    int (*newTimeSyncId)(const void**) = nullptr;
    long long (*timeOfDay)(long long) = nullptr;

    // F is deduced from the field, and dlsym knows nothing of types, so the field's declaration
    // must match the module's function exactly. A failed ASSERT leaves only bind(); load() goes on
    // with the next name.
    template <class F>
    void bind(F& f, const char* name)
    {
        f = reinterpret_cast<F>(dlsym(handle, name));
        ASSERT_NE(reinterpret_cast<void*>(f), nullptr) << name;
    }
    void load(const char* path)
    {
        // Global binding, as in a process that links both: symbols of the
        // common library would be shared if they were exported.
        handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
        // RTLD_NOW resolves the module's functions while loading, so an unresolved one shows up
        // here with its dlerror text and not at a first call. On failure the handle stays null and
        // nothing is bound.
        ASSERT_NE(handle, nullptr) << dlerror();
        bind(setJournal, "testmod_setJournal");
        bind(journal, "testmod_journal");
        bind(journalAddress, "testmod_journalAddress");
        bind(setAdditionalLogger, "testmod_setAdditionalLogger");
        bind(additionalLogger, "testmod_additionalLogger");
        bind(log, "testmod_log");
        bind(newTimeSyncId, "testmod_newTimeSyncId");
        bind(timeOfDay, "testmod_timeOfDay");
    }
};

struct Sink : davrel::AbstractAdditionalLogger
{
    bool accepts(davrel::JournalLogLevel) const override { return true; }
    void write(davrel::JournalLogLevel, const char* file, int, const char* function, const std::string& message) override
    {
        calls.push_back(std::string(file) + "|" + function + "|" + message);
    }
    std::vector<std::string> calls;
};

// The module is loaded on first use and stays loaded for later tests, so its journal, logger and
// counter keep their values between them. A test must undo what it sets. After a failed dlopen the
// next call tries again.
Module& moduleA()
{
    static Module m;
    if (!m.handle)
        m.load(TESTMOD_A);
    return m;
}

Module& moduleB()
{
    static Module m;
    if (!m.handle)
        m.load(TESTMOD_B);
    return m;
}

// Lists the dynamic symbols the library defines, as nm prints them. The list is empty if the
// command cannot run, which the caller treats as a reason to skip.
std::vector<std::string> exportedSymbols(const char* path)
{
    std::vector<std::string> names;
    const std::string command = std::string("nm -D --defined-only '") + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char line[4096];
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // "<address> <type> <name>"
        const size_t first = text.find(' ');
        // In "0000000000001139 T testmod_log" the spaces are at 16 and 18, so the name starts at
        // 19. A failed first search is passed on as it is, because npos + 1 would wrap to 0 and
        // search from the start again.
        const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
        if (second != std::string::npos)
            names.push_back(text.substr(second + 1));
    }
    pclose(pipe);
    return names;
}

// A name that is not a mangled C++ name comes back unchanged. The demangler allocates its result
// with malloc, hence the free().
std::string demangled(const std::string& name)
{
    int status = 0;
    char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !text)
        return name;
    std::string result(text);
    free(text);
    return result;
}

// Instances of the standard library's templates (std::, __gnu_cxx::) keep
// the default visibility the standard headers give them.
bool isStandardLibrary(const std::string& mangled)
{
    // The optional groups admit type information, vtables, guard variables, thread-local helpers
    // and function-local statics. "_ZNSt6vector..." matches through N and St;
    // "_ZN6davrel8gJournalE" does not, as a 6 follows the N.
    static const std::regex form("^_Z(T[ISV]|GV|TH|TW)?Z?N?K?(St|9__gnu_cxx|NSt|NKSt).*");
    return std::regex_match(mangled, form);
}

} // namespace

TEST(ModuleIsolation, EachModuleHasItsOwnJournalPointer)
{
    Module& a = moduleA();
    Module& b = moduleB();
    // Failed assertions inside load() do not end the test, so this line must stop it before a null
    // function pointer is called.
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(a.journalAddress(), b.journalAddress());
    // The test program links the common library too and so has a third copy of the variable, which
    // must differ as well.
    EXPECT_NE(a.journalAddress(), static_cast<void*>(&davrel::gJournal));

    const std::string dir = journaltest::makeTempDir();
    const std::string file = dir + "/modules.log";
    davrel::Journaller journal(DvString(file.c_str()), true, davrel::JL_TRACE);
    journal.setDebugLevel(davrel::JL_NONE);
    a.setJournal(&journal);
    EXPECT_EQ(a.journal(), &journal);
    EXPECT_EQ(b.journal(), nullptr);
    EXPECT_EQ(davrel::gJournal, nullptr);

    a.log(davrel::JL_ERROR, "from a");
    b.log(davrel::JL_ERROR, "from b"); // b has no journal: no line
    journal.flush();
    const std::string text = journaltest::readFile(file);
    EXPECT_NE(text.find("[ERROR] testmod_log from a\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("from b"), std::string::npos) << text;
    // The journal is a local object while the module stays loaded, so the pointer has to be
    // cleared before the journal is destroyed.
    a.setJournal(nullptr);
}

TEST(ModuleIsolation, EachModuleHasItsOwnAdditionalLogger)
{
    Module& a = moduleA();
    Module& b = moduleB();
    ASSERT_FALSE(HasFailure());
    Sink sink;
    b.setAdditionalLogger(&sink);
    EXPECT_EQ(b.additionalLogger(), &sink);
    EXPECT_EQ(a.additionalLogger(), nullptr);
    EXPECT_EQ(davrel::Journaller::m_additionalLogger, nullptr);
    a.log(davrel::JL_FATAL, "only a");
    b.log(davrel::JL_FATAL, "only b");
    // Only b's line arrives, although b has no journal: the additional logger is served without
    // one.
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0], "testmod|testmod_log|only b");
    b.setAdditionalLogger(nullptr);
}

TEST(ModuleIsolation, EachModuleHasItsOwnTimeSyncCounter)
{
    Module& a = moduleA();
    Module& b = moduleB();
    ASSERT_FALSE(HasFailure());
    const void* counterA = nullptr;
    const void* counterB = nullptr;
    const int a1 = a.newTimeSyncId(&counterA);
    const int a2 = a.newTimeSyncId(&counterA);
    const int b1 = b.newTimeSyncId(&counterB);
    // Ids of a are compared with each other, while b is expected to start at 1, so no earlier test
    // may take an id from b.
    EXPECT_EQ(a2, a1 + 1);
    EXPECT_EQ(b1, 1); // b's counter has not moved with a's
    EXPECT_NE(counterA, counterB);
    EXPECT_NE(counterA, static_cast<const void*>(&davrel::TimeSyncPrivate::s_tSyncInstanceId));
}

TEST(ModuleIsolation, OnlyTheQtTimeConversionsAreExported)
{
    Module& a = moduleA();
    ASSERT_FALSE(HasFailure());
    // The argument is one day plus 01:02:03.004 in milliseconds (3600000 + 120000 + 3000 + 4 =
    // 3723004); the whole day drops out.
    EXPECT_EQ(a.timeOfDay(86400000LL + 3723004), 3723004);
    // dlsym needs the mangled names. They must follow any rename of the variables, since an
    // outdated name is not found either and the check would pass regardless.
    EXPECT_EQ(dlsym(a.handle, "_ZN6davrel8gJournalE"), nullptr);
    EXPECT_EQ(dlsym(a.handle, "_ZN6davrel10Journaller18m_additionalLoggerE"), nullptr);
    EXPECT_EQ(dlsym(a.handle, "_ZN6davrel15TimeSyncPrivate17s_tSyncInstanceIdE"), nullptr);

    // Spelled exactly as the demangler prints them, including "long" for the time stamp type.
    const std::set<std::string> conversions = {
        "createQTime(long)",
        "createQDate(long)",
        "createQDateTime(long)",
        "createTimeStamp(QTime const&)",
        "createTimeStamp(QDateTime const&)",
        "createTimeStamp(QDate const&)",
        "dvqTimeNow()",
        "dvqDateNow()",
        "dvqDateTimeNow()",
        "dvqLogTime()",
    };
    const std::set<std::string> linkerSymbols = {"_init", "_fini", "__bss_start", "_edata", "_end"};
    for (const char* path : {TESTMOD_A, TESTMOD_B}) {
        const std::vector<std::string> names = exportedSymbols(path);
        if (names.empty())
            GTEST_SKIP() << "nm is not available";
        std::set<std::string> found;
        for (const std::string& name : names) {
            // Tests the mangled name before any exception below applies, so a standard library
            // template instantiated with a davrel type is reported too.
            EXPECT_EQ(name.find("davrel"), std::string::npos) << path << " exports " << demangled(name);
            const std::string readable = demangled(name);
            if (conversions.count(readable)) {
                found.insert(readable);
                continue;
            }
            if (name.rfind("testmod_", 0) == 0 || linkerSymbols.count(name) || isStandardLibrary(name))
                continue;
            ADD_FAILURE() << path << " exports " << readable;
        }
        // Unexpected exports fail inside the loop; this comparison catches conversions that are
        // missing.
        EXPECT_EQ(found, conversions) << path;
    }
}

#else

// Stands in for the module tests when the module paths are not defined, so the run shows a skipped
// test with its reason.
TEST(ModuleIsolation, NeedsTheQtBuild)
{
    GTEST_SKIP() << "the test modules are built only with Qt";
}

#endif
