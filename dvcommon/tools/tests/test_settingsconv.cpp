// settingsconv as a command: conversions read back, and a failed write keeps
// the old file, leaves no partial one and names the system's reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct CommandResult {
    int status = -1;
    std::string err;
};

// Runs settingsconv with the arguments; fileLimit > 0 caps the size of files
// it may write (RLIMIT_FSIZE, with SIGXFSZ ignored so that writes fail).
// With a tracer (strace and its options), settingsconv runs under it.
CommandResult settingsconv(const std::vector<std::string>& args, rlim_t fileLimit = 0,
                           const std::vector<std::string>& tracer = {})
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return CommandResult();
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        if (fileLimit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{fileLimit, fileLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        std::vector<std::string> traced = tracer;
        for (std::string& t : traced)
            argv.push_back(&t[0]);
        std::string program = SETTINGSCONV_PATH;
        argv.push_back(&program[0]);
        std::vector<std::string> copy = args;
        for (std::string& a : copy)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    CommandResult r;
    char buffer[512];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        r.err.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string readFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& name, const std::string& content)
{
    std::ofstream(name, std::ios::binary) << content;
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

class SettingsConv : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // (under the test's temporary folder: DAVREL_TEST_TMP, else TMPDIR)
        const char* base = std::getenv("DAVREL_TEST_TMP");
        if (base == nullptr || *base == '\0')
            base = std::getenv("TMPDIR");
        std::string name = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/settingsconv-XXXXXX";
        mkdir(name.substr(0, name.rfind('/')).c_str(), 0700);
        ASSERT_NE(mkdtemp(&name[0]), nullptr);
        m_dir = name;
        // a tree large enough that a small file-size limit stops its writing
        std::string json = "{";
        for (int i = 0; i < 400; ++i)
            json += (i ? "," : "") + std::string("\"key") + std::to_string(i) + "\":\"value number " +
                    std::to_string(i) + "\"";
        json += ",\"sub\":{\"x\":1.5,\"on\":true}}";
        writeFile(path("in.json"), json);
    }
    void TearDown() override
    {
        for (const std::string& f : filesIn(m_dir))
            std::remove(path(f.c_str()).c_str());
        rmdir(m_dir.c_str());
    }
    std::string path(const char* name) const { return m_dir + "/" + name; }
    std::string m_dir;
};

} // namespace

// The DVF lines of a file, sorted (the tree keeps no order), without the
// comment lines of its head.
std::vector<std::string> dvfLines(const std::string& name)
{
    std::vector<std::string> lines;
    std::string text = readFile(name), line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (!line.empty() && line[0] != ';')
            lines.push_back(line);
        line.clear();
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_F(SettingsConv, ConversionsReadBack)
{
    ASSERT_EQ(settingsconv({path("in.json"), path("a.dvb")}).status, 0);
    ASSERT_EQ(settingsconv({path("a.dvb"), path("b.dvf")}).status, 0);
    ASSERT_EQ(settingsconv({path("b.dvf"), path("c.json")}).status, 0);
    ASSERT_EQ(settingsconv({path("c.json"), path("d.dvf")}).status, 0);
    const std::vector<std::string> first = dvfLines(path("b.dvf"));
    EXPECT_EQ(first.size(), 402u);
    EXPECT_TRUE(first == dvfLines(path("d.dvf")));
    EXPECT_EQ(filesIn(m_dir).size(), 5u); // no temporary file left behind
}

TEST_F(SettingsConv, AFailedWriteKeepsTheOldFile)
{
    const std::string target = path("out.json");
    writeFile(target, "old content");
    const CommandResult r = settingsconv({path("in.json"), target}, 1024);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(target) == "old content");
    EXPECT_EQ(filesIn(m_dir).size(), 2u) << "a partial file was left";
}

// The new file is synced before it replaces the old one and its folder
// after (strace fails the calls): when every fsync fails, the old file stays;
// when only the folder's fails (-P FOLDER), the new file is in place. Both
// fail with the reason.
TEST_F(SettingsConv, FailedSyncsNameTheReason)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is missing";
    const std::vector<std::string> probe{"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"};
    {
        // strace may not be allowed to trace here
        const CommandResult r = settingsconv({path("in.json"), path("probe.json")}, 0, probe);
        if (r.status != 0)
            GTEST_SKIP() << "strace cannot trace here: " << r.err;
        std::remove(path("probe.json").c_str());
    }
    ASSERT_EQ(settingsconv({path("in.json"), path("expected.json")}).status, 0);
    char real[PATH_MAX];
    ASSERT_NE(realpath(m_dir.c_str(), real), nullptr);
    for (const bool folderOnly : {false, true}) {
        SCOPED_TRACE(folderOnly ? "the folder's sync fails" : "every sync fails");
        const std::string target = path("out.json");
        writeFile(target, "old content");
        std::vector<std::string> tracer = probe;
        tracer.insert(tracer.end(), {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO"});
        if (folderOnly)
            tracer.insert(tracer.end(), {"-P", real});
        tracer.push_back("--");
        const CommandResult r = settingsconv({path("in.json"), target}, 0, tracer);
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find("Input/output error"), std::string::npos) << r.err;
        if (folderOnly)
            EXPECT_TRUE(readFile(target) == readFile(path("expected.json")));
        else
            EXPECT_TRUE(readFile(target) == "old content");
        EXPECT_EQ(filesIn(m_dir).size(), 3u) << "a temporary file was left";
    }
}

TEST_F(SettingsConv, WriteFailuresNameTheReason)
{
    struct Case {
        std::string target;
        const char* reason;
    };
    const Case cases[] = {
        {path("missing/out.json"), "No such file or directory"},
        {path("in.json") + "/out.json", "Not a directory"},
    };
    for (const Case& c : cases) {
        const CommandResult r = settingsconv({path("in.json"), c.target});
        EXPECT_EQ(r.status, 3) << c.target;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.target << ": " << r.err;
    }
}

// A JSON file that holds nothing or only white space is no settings object:
// refused with the reason, and the old output stays.
TEST_F(SettingsConv, EmptyJsonIsRefused)
{
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "holds nothing"},
        {" \n\t\r\n", "holds only white space"},
    };
    for (const auto& c : cases) {
        writeFile(path("empty.json"), c.text);
        writeFile(path("out.dvb"), "old");
        const CommandResult r = settingsconv({path("empty.json"), path("out.dvb")});
        EXPECT_EQ(r.status, 2) << c.reason;
        EXPECT_NE(r.err.find(path("empty.json") + " is not JSON: it " + c.reason), std::string::npos) << r.err;
        EXPECT_EQ(readFile(path("out.dvb")), "old");
    }
}
