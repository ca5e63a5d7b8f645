/*
 * Checks the path helpers: splitting a path into directory and file name, unifying slashes,
 * creating one directory or a whole chain, and reading the current directory. The string helpers
 * are driven by tables of inputs and expected texts. The creating tests work on the real file
 * system inside a temporary directory that is removed when the test ends, and they look at the
 * result with stat instead of relying on the return code alone. Narrow, wide and DvString
 * arguments are covered for the creating calls.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "davrel_pathhandling.h"

namespace {

// A failing stat also gives false, so a negative check holds both for a missing path and for one
// that is a plain file.
bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Owns a fresh directory for one test and deletes it with its contents on destruction. If creation
// fails the path stays empty, which is why the tests assert that it is not empty before they build
// names from it.
class TempDir
{
public:
    TempDir()
    {
        std::string base = testing::TempDir();
        if (base.empty() || base.back() != '/')
            base += '/';
        std::vector<char> name(base.begin(), base.end());
        const char suffix[] = "dvpaths_XXXXXX";
        // sizeof counts the terminating zero as well, which mkdtemp needs because it takes a C
        // string and replaces the six X characters in place.
        name.insert(name.end(), suffix, suffix + sizeof(suffix));
        if (mkdtemp(name.data()))
            m_path = name.data();
    }
    ~TempDir()
    {
        // An empty path means nothing was created, so there is nothing to remove.
        if (!m_path.empty()) {
            std::string cmd = "rm -rf '" + m_path + "'";
            if (std::system(cmd.c_str()) != 0)
                std::fprintf(stderr, "could not remove %s\n", m_path.c_str());
        }
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace

TEST(Paths, GetFilenameFromPathTable)
{
    struct Case {
        const char* path;
        bool keep;
        const char* expected;
    } cases[] = {
        {"D:\\data\\take.one.dat", false, "take.one"},
        {"D:\\data\\take.one.dat", true, "take.one.dat"},
        {"dir/", false, ""},
        {"dir/", true, ""},
        {"dir/.hidden", false, ""},
        {"dir/.hidden", true, ".hidden"},
        {"file.txt", false, "file"},
        {"file.txt", true, "file.txt"},
        {"noext", false, "noext"},
        {"", true, ""},
        {"", false, ""},
        {"C:name.x", false, "name"},
        {"/a/b.c/d", false, "d"},
        {"/a/b.c/d", true, "d"},
        {"a\\b", true, "b"},
        {"trailing.", false, "trailing"},
        {"x:", true, ""},
    };
    // The name starts after the last '/', '\\' or ':'. Without keep it is cut at its last dot, so
    // "take.one.dat" gives "take.one" and ".hidden" gives an empty text. A dot in a directory, as
    // in "/a/b.c/d", does not count.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " keep=" << c.keep);
        DvString r = davrel::getFilenameFromPath(DvString(c.path), c.keep);
        EXPECT_STREQ(c.expected, r.c_str());
    }
}

TEST(Paths, GetDirectoryFromPathTable)
{
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"file.txt", ""}, {"D:file", "D:"},   {"/file", "/"},     {"a/b/c.x", "a/b/"},
        {"a\\b\\c", "a/b/"}, {"", ""},        {"dir/", "dir/"},   {"D:\\data\\take.one.dat", "D:/data/"},
        {"a:b/c", "a:b/"},
    };
    // The result keeps its final separator, so a file name can be appended directly, and
    // backslashes come back as '/'. A colon ends the directory part only when no slash follows it:
    // "D:file" gives "D:", but "a:b/c" gives "a:b/".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(c.expected, davrel::getDirectoryFromPath(DvString(c.path)).c_str());
    }
}

TEST(Paths, MakeSlashesConsistent)
{
    DvString p("a\\b\\\\c/d");
    davrel::makeSlashesConsistent(p);
    // Each backslash is replaced one for one, so a doubled separator stays doubled.
    EXPECT_STREQ("a/b//c/d", p.c_str());
    DvString e;
    davrel::makeSlashesConsistent(e);
    EXPECT_STREQ("", e.c_str());
}

TEST(Paths, CreateDirectory)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    std::string d = tmp.path() + "/one";
    EXPECT_EQ(0, davrel::createDirectory(d.c_str()));
    EXPECT_TRUE(isDirectory(d));
    EXPECT_EQ(0, davrel::createDirectory(d.c_str())); // exists
    // Only the last level is created here; a missing parent is an error. Making the levels in
    // between is the job of createPath.
    EXPECT_EQ(-1, davrel::createDirectory((tmp.path() + "/missing/two").c_str()));
    // The cast selects the overload, as a null pointer alone does not say whether narrow or wide
    // text is meant.
    EXPECT_EQ(-1, davrel::createDirectory(static_cast<const char*>(nullptr)));
    EXPECT_EQ(-1, davrel::createDirectory(""));
    EXPECT_EQ(-1, davrel::createDirectory(static_cast<const wchar_t*>(nullptr)));

    // Widening byte by byte gives the right text only while the temporary path is ASCII.
    std::wstring wide(tmp.path().begin(), tmp.path().end());
    wide += L"/w\u00e9";
    EXPECT_EQ(0, davrel::createDirectory(wide.c_str()));
    EXPECT_TRUE(isDirectory(tmp.path() + "/w\xc3\xa9")); // UTF-8 whatever the locale

    EXPECT_EQ(0, davrel::createDirectory(DvString(tmp.path() + "/dv")));
    EXPECT_TRUE(isDirectory(tmp.path() + "/dv"));
}

TEST(Paths, CreatePath)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    std::string x = tmp.path() + "/x";
    ASSERT_EQ(0, davrel::createDirectory(x.c_str()));
    EXPECT_EQ(0, davrel::createPath((x + "/y/z").c_str()));
    EXPECT_TRUE(isDirectory(x + "/y"));
    EXPECT_TRUE(isDirectory(x + "/y/z"));
    EXPECT_EQ(0, davrel::createPath((x + "/y/z").c_str())); // all exist

    // Runs of slashes count as one; a trailing slash adds nothing.
    EXPECT_EQ(0, davrel::createPath((tmp.path() + "//p///q/").c_str()));
    EXPECT_TRUE(isDirectory(tmp.path() + "/p/q"));

    // A component that is a plain file: the next mkdir fails.
    std::string file = tmp.path() + "/plain";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    // The failure must come at "sub", the first level below the plain file, so nothing may exist
    // there afterwards.
    EXPECT_EQ(-1, davrel::createPath((file + "/sub/deeper").c_str()));
    EXPECT_FALSE(isDirectory(file + "/sub"));

    EXPECT_EQ(0, davrel::createPath(DvString(tmp.path() + "/dv/a")));
    EXPECT_TRUE(isDirectory(tmp.path() + "/dv/a"));
    std::wstring wide(tmp.path().begin(), tmp.path().end());
    wide += L"/w/\u00fc";
    EXPECT_EQ(0, davrel::createPath(wide.c_str()));
    EXPECT_TRUE(isDirectory(tmp.path() + "/w/\xc3\xbc"));

    // With no component to create there is nothing that can fail, so both calls succeed, while
    // createDirectory refuses an empty name.
    EXPECT_EQ(0, davrel::createPath(""));
    EXPECT_EQ(0, davrel::createPath("/"));
}

TEST(Paths, CreatePathRefusesWhatDoesNotFitItsBuffer)
{
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    // 4096 bytes and more never fit the working buffer: refused before any
    // directory is made, instead of being cut to a different path.
    std::string base = tmp.path() + "/long";
    std::string p = base;
    while (p.size() < 4096)
        p += "/abcdefgh";
    // The loop adds nine characters at a time and may overshoot; the cut brings the text to
    // exactly 4096 characters, which leaves no room for a terminator in a buffer of 4096.
    p.resize(4096);
    // Cleared first, so that ENAMETOOLONG can only come from the call below.
    errno = 0;
    EXPECT_EQ(-1, davrel::createPath(p.c_str()));
    EXPECT_EQ(ENAMETOOLONG, errno);
    EXPECT_FALSE(isDirectory(base));
    p += "/more";
    EXPECT_EQ(-1, davrel::createPath(p.c_str()));
}

TEST(Paths, GetCurrentDirectory)
{
    char expected[8192];
    ASSERT_NE(nullptr, getcwd(expected, sizeof(expected)));
    std::string cwd = expected;

    // A start value other than 0 shows that the function really writes the result code.
    int err = -5;
    DvString d = davrel::getCurrentDirectory(&err, false);
    EXPECT_EQ(0, err);
    EXPECT_EQ(cwd, d.toStdString());
    DvString s = davrel::getCurrentDirectory(nullptr, true);
    // The closing slash is added only where there is none yet: the root directory stays "/"
    // instead of becoming "//".
    EXPECT_EQ(cwd == "/" ? cwd : cwd + "/", s.toStdString());

    // Just large enough for the text and its terminator. The 'x' filling would make a missing
    // terminator visible in the comparison.
    std::vector<char> exact(cwd.size() + 1, 'x');
    EXPECT_EQ(0, davrel::getCurrentDirectory(exact.data(), unsigned(exact.size())));
    EXPECT_EQ(cwd, std::string(exact.data()));

    // One byte short: refused with a terminated empty text, never an
    // unterminated copy reported as success.
    std::vector<char> shorter(cwd.size(), 'x');
    EXPECT_EQ(EINVAL, davrel::getCurrentDirectory(shorter.data(), unsigned(shorter.size())));
    EXPECT_EQ('\0', shorter[0]);
    char one = 'x';
    // With a size of 0 not even the terminator may be written, so the 'x' has to survive.
    EXPECT_EQ(EINVAL, davrel::getCurrentDirectory(&one, 0u));
    EXPECT_EQ('x', one);
    EXPECT_EQ(EINVAL, davrel::getCurrentDirectory(static_cast<char*>(nullptr), 100u));

    // The size of a wide buffer is counted in characters, not bytes.
    std::vector<wchar_t> wexact(cwd.size() + 1, L'x');
    EXPECT_EQ(0, davrel::getCurrentDirectory(wexact.data(), unsigned(wexact.size())));
    EXPECT_EQ(std::wstring(cwd.begin(), cwd.end()), std::wstring(wexact.data())); // ASCII build paths
    std::vector<wchar_t> wshort(cwd.size(), L'x');
    EXPECT_EQ(EINVAL, davrel::getCurrentDirectory(wshort.data(), unsigned(wshort.size())));
    EXPECT_EQ(L'\0', wshort[0]);
    EXPECT_EQ(EINVAL, davrel::getCurrentDirectory(static_cast<wchar_t*>(nullptr), 100u));
}
