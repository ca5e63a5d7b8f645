// DvFile return conventions on temporary files, and DvFile_fullPath.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "dvtypes.h"

namespace {

// Exercises the DvFile functions against real files in a fresh temporary directory and checks
// DvFile_fullPath as pure text work. Each FileTest case gets its own directory from SetUp and
// loses it in TearDown, so no content carries over between cases. The long case depends on its
// order: it writes 22 bytes, then seeks, reads, closes and reopens that same file, and later
// offsets build on earlier writes. Status functions return 0 for success, while read and write
// return item counts.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A variable that is set but empty counts as unset, so the root falls back to /tmp.
        const char* base = std::getenv("DAVREL_TEST_TMP");
        std::string root = (base != nullptr && base[0] != '\0') ? base : "/tmp";
        ::mkdir(root.c_str(), 0700);
        // mkdtemp overwrites the six X characters in place, so they must end the template and the
        // buffer must be writable.
        std::string templ = root + "/dvfileXXXXXX";
        ASSERT_NE(::mkdtemp(&templ[0]), nullptr);
        dir = templ;
        path = dir + "/data.bin";
    }
    // rmdir removes only an empty directory, so a file name added to a test must also be unlinked
    // here. Unlinking a file the test never created just fails without effect.
    void TearDown() override
    {
        ::unlink(path.c_str());
        ::unlink((dir + "/text.txt").c_str());
        ::rmdir(dir.c_str());
    }
    std::string dir, path;
};

TEST_F(FileTest, ReturnConventions)
{
    DvFile f;
    EXPECT_NE(DvFile_isOpen(&f), 0); // not open: non-zero
    EXPECT_NE(DvFile_open(&f, path.c_str(), 1), 0); // does not exist yet
    EXPECT_NE(DvFile_isOpen(&f), 0);

    ASSERT_EQ(DvFile_create(&f, path.c_str(), 0), 0);
    EXPECT_EQ(DvFile_isOpen(&f), 0); // open: 0
    const char bytes[] = "0123456789";
    EXPECT_EQ(DvFile_write(&f, bytes, 1, 10), 10u);
    const int32_t words[] = {1, 2, 3};
    EXPECT_EQ(DvFile_write(&f, words, sizeof(int32_t), 3), 3u);
    // 10 bytes plus 3 items of 4 bytes give 22; write itself returned items, not bytes.
    EXPECT_EQ(DvFile_tell(&f), 22);
    EXPECT_EQ(DvFile_flush(&f), 0);

    // seek_r counts back from the end
    EXPECT_EQ(DvFile_seek_r(&f, 12), 0);
    // 22 - 12 = 10, exactly where the three integers start.
    EXPECT_EQ(DvFile_tell(&f), 10);
    EXPECT_EQ(DvFile_seek_r(&f, 0), 0);
    EXPECT_EQ(DvFile_tell(&f), 22);
    EXPECT_NE(DvFile_seek_r(&f, -1), 0);
    EXPECT_NE(DvFile_seek_r(&f, 23), 0); // before the start
    EXPECT_EQ(DvFile_seek(&f, 2), 0);
    char buf[32] = {};
    EXPECT_EQ(DvFile_read(&f, buf, 1, 3), 3u);
    EXPECT_EQ(std::string(buf), "234");
    EXPECT_EQ(DvFile_eof(&f), 0);
    EXPECT_EQ(DvFile_seek(&f, 10), 0);
    int32_t back[4] = {};
    // Twelve bytes remain, so a request for four integers yields three. That short read sets eof
    // but not error.
    EXPECT_EQ(DvFile_read(&f, back, sizeof(int32_t), 4), 3u); // only three remain
    EXPECT_EQ(back[2], 3);
    EXPECT_NE(DvFile_eof(&f), 0);
    EXPECT_EQ(DvFile_error(&f), 0);
    EXPECT_EQ(DvFile_close(&f), 0);
    EXPECT_NE(DvFile_isOpen(&f), 0);
    EXPECT_EQ(DvFile_close(&f), 0); // closing twice is harmless

    // not open: counts 0, positions -1, eof and error set
    EXPECT_EQ(DvFile_read(&f, buf, 1, 1), 0u);
    EXPECT_EQ(DvFile_write(&f, buf, 1, 1), 0u);
    EXPECT_EQ(DvFile_tell(&f), -1);
    EXPECT_NE(DvFile_seek(&f, 0), 0);
    EXPECT_NE(DvFile_eof(&f), 0);
    EXPECT_NE(DvFile_error(&f), 0);
    EXPECT_NE(DvFile_puts(&f, "x"), 0);

    // read-only open refuses writes
    ASSERT_EQ(DvFile_open(&f, path.c_str(), 1), 0);
    EXPECT_EQ(DvFile_write(&f, bytes, 1, 4), 0u);
    EXPECT_NE(DvFile_error(&f), 0);
    DvFile_destruct(&f);
    DvFile_destruct(&f);
    EXPECT_NE(DvFile_isOpen(&f), 0);

    // reopen for reading and writing keeps the content
    ASSERT_EQ(DvFile_open(&f, path.c_str(), 1), 0);
    ASSERT_EQ(DvFile_reopen(&f, 0), 0);
    EXPECT_EQ(DvFile_seek_r(&f, 0), 0);
    EXPECT_EQ(DvFile_tell(&f), 22);
    // Appending at offset 22 makes the 23 bytes that are measured after the next open.
    EXPECT_EQ(DvFile_write(&f, "!", 1, 1), 1u);
    EXPECT_EQ(DvFile_close(&f), 0);
    ASSERT_EQ(DvFile_open(&f, path.c_str(), 1), 0);
    EXPECT_EQ(DvFile_seek_r(&f, 0), 0);
    EXPECT_EQ(DvFile_tell(&f), 23);
}

TEST_F(FileTest, GetlineKeepsTheLineFeed)
{
    const std::string name = dir + "/text.txt";
    DvFile f;
    ASSERT_EQ(DvFile_createText(&f, name.c_str(), 1), 0);
    EXPECT_EQ(DvFile_puts(&f, "first line\n"), 0);
    EXPECT_EQ(DvFile_puts(&f, "\n"), 0);
    // Far longer than the other lines, to show that getline returns a long line in one piece.
    const std::string longLine(10000, 'x');
    EXPECT_EQ(DvFile_puts(&f, (longLine + "\n").c_str()), 0);
    EXPECT_EQ(DvFile_puts(&f, "last without lf"), 0);
    EXPECT_EQ(DvFile_puts(&f, ""), 0);
    EXPECT_EQ(DvFile_close(&f), 0);

    ASSERT_EQ(DvFile_openText(&f, name.c_str(), 1), 0);
    // Starts with old text so that a getline that appended instead of replacing would show up.
    DvString line("stale");
    // The nullptr entry stands for longLine, which is not a literal. Because the line feed is
    // kept, the blank line reads as "\n" and differs from the empty string left at the end of the
    // file.
    const char* expected[] = {"first line\n", "\n", nullptr, "last without lf"};
    for (const char* e : expected) {
        ASSERT_EQ(DvFile_getline(&f, &line), 0);
        EXPECT_EQ(line.toStdString(), e != nullptr ? std::string(e) : longLine + "\n");
    }
    EXPECT_NE(DvFile_getline(&f, &line), 0);
    EXPECT_NE(DvString_empty(&line), 0);
    EXPECT_NE(DvFile_eof(&f), 0);
}

TEST_F(FileTest, OpeningAgainClosesTheFirstFile)
{
    DvFile f;
    ASSERT_EQ(DvFile_create(&f, path.c_str(), 1), 0);
    // No close in between: the record must switch to the second file and its path.
    ASSERT_EQ(DvFile_createText(&f, (dir + "/text.txt").c_str(), 1), 0);
    EXPECT_EQ(DvFile_isOpen(&f), 0);
    EXPECT_STREQ(f.path, (dir + "/text.txt").c_str());
}

TEST(FullPath, LexicalNormalisation)
{
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    struct Case {
        const char* in;
        std::string expected;
    } cases[] = {
        {"/a/b/../c", "/a/c"},
        {"/a/./b//c/", "/a/b/c"},
        {"/..", "/"},
        {"/", "/"},
        {"x/y", here == "/" ? "/x/y" : here + "/x/y"},
        {"", here},
    };
    for (const Case& c : cases) {
        DvString out;
        ASSERT_EQ(DvFile_fullPath(c.in, &out), 0) << c.in;
        EXPECT_EQ(out.toStdString(), c.expected) << c.in;
    }
}

} // namespace
