// bench_korx_import_command: the whole `korhost import FILE.korx` (the
// importer plug-in reads and summarises the file), process against process,
// beside the converting scan: a process that parses the same file with expat
// and converts every number of its text with std::from_chars. The file is the
// synthetic take with everything on (100,000 frames by default) written by
// `korhost export KorxExport`. The two run interleaved; each is timed from its
// start to its exit, with its CPU time and peak resident memory (wait4).
// Prints each round, the minimum and median ratios of korhost over the scan,
// and korhost's peak memory over the file's size.
//
//   bench_korx_import_command [ROUNDS [FRAMES]]    (default 6 rounds of 100,000 frames)
//
// BENCH_KORHOST names another korhost to measure. bench/one_hour_take.sh
// gives the import's peak memory up to the one-hour take.
#include <expat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Run {
    double wall = 0;
    double cpu = 0;
    long peakKb = 0;
    bool ok = false;
};

Run runChild(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return run;
    int status = 0;
    struct rusage u;
    std::memset(&u, 0, sizeof u);
    wait4(pid, &status, 0, &u);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    run.peakKb = u.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// The expat scan: every element's text is split at white space and each
// piece converted with std::from_chars; numeric attribute values too.
struct ExpatScan {
    std::string text;
    double sum = 0.0;
    std::size_t numbers = 0;

    void convert(const char* p, const char* end)
    {
        while (p < end) {
            while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r'))
                ++p;
            const char* q = p;
            while (q < end && *q != ' ' && *q != '\n' && *q != '\t' && *q != '\r')
                ++q;
            if (q > p) {
                double v = 0.0;
                if (std::from_chars(p, q, v).ec == std::errc()) {
                    sum += v;
                    ++numbers;
                }
            }
            p = q;
        }
    }
    static void XMLCALL start(void* data, const XML_Char*, const XML_Char** attributes)
    {
        auto* self = static_cast<ExpatScan*>(data);
        self->text.clear();
        for (int i = 0; attributes[i]; i += 2)
            self->convert(attributes[i + 1], attributes[i + 1] + std::strlen(attributes[i + 1]));
    }
    static void XMLCALL end(void* data, const XML_Char*)
    {
        auto* self = static_cast<ExpatScan*>(data);
        self->convert(self->text.data(), self->text.data() + self->text.size());
        self->text.clear();
    }
    static void XMLCALL characters(void* data, const XML_Char* s, int len)
    {
        static_cast<ExpatScan*>(data)->text.append(s, std::size_t(len));
    }
};

// Returns the count of numbers converted, 0 when the parse failed.
std::size_t expatScan(const std::string& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    XML_Parser parser = XML_ParserCreate(nullptr);
    ExpatScan scan;
    XML_SetUserData(parser, &scan);
    XML_SetElementHandler(parser, &ExpatScan::start, &ExpatScan::end);
    XML_SetCharacterDataHandler(parser, &ExpatScan::characters);
    bool ok = true;
    for (;;) {
        void* buffer = XML_GetBuffer(parser, 1 << 16);
        const ssize_t n = buffer ? ::read(fd, buffer, 1 << 16) : -1;
        if (n < 0 || XML_ParseBuffer(parser, int(n), n == 0) != XML_STATUS_OK) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
    }
    XML_ParserFree(parser);
    ::close(fd);
    // The sum is printed, so that no conversion can be left out.
    std::printf("%.17g\n", scan.sum);
    return ok ? scan.numbers : 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--scan") == 0)
        return expatScan(argv[2]) > 0 ? 0 : 1;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
    const char* other = std::getenv("BENCH_KORHOST");
    const std::string korhost = other && *other ? other : KORHOST_PATH;
    const std::string work = std::string(BENCH_WORK_DIR) + "/korx_import_command";
    fs::create_directories(work + "/home");
    setenv("HOME", (work + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work + "/home/.config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string file = work + "/take.korx";
    if (!runChild({korhost, "--settings", work + "/settings", "export", "KorxExport", "--recording",
                   "synthetic:frames=" + std::to_string(frames) + ",full=1", "--out", file})
             .ok) {
        std::fprintf(stderr, "the KORX export failed\n");
        return 1;
    }
    const double fileMb = double(fs::file_size(file)) / 1e6;
    const std::vector<std::string> importArgs = {korhost, "--settings", work + "/settings", "import", file};
    const std::vector<std::string> scanArgs = {self, "--scan", file};
    std::printf("KORX import of %d frames (synthetic, full=1, %.1f MB) against an expat scan converting every "
                "number, %d rounds\n",
                frames, fileMb, rounds);
    std::printf("%-6s %-8s %9s %9s %10s\n", "round", "process", "wall s", "cpu s", "peak MB");
    std::vector<double> wallRatio, cpuRatio;
    long ourPeak = 0, scanPeak = 0;
    for (int r = 0; r < rounds; ++r) {
        Run k, s;
        for (int side = 0; side < 2; ++side) {
            const bool scanTurn = (side == 0) == (r % 2 == 0);
            Run& run = scanTurn ? s : k;
            run = runChild(scanTurn ? scanArgs : importArgs);
            if (!run.ok) {
                std::fprintf(stderr, "%s failed\n", scanTurn ? "the scan" : "korhost import");
                return 1;
            }
            std::printf("%-6d %-8s %9.3f %9.3f %10.1f\n", r + 1, scanTurn ? "scan" : "korhost", run.wall, run.cpu,
                        double(run.peakKb) / 1024.0);
            std::fflush(stdout);
        }
        wallRatio.push_back(k.wall / s.wall);
        cpuRatio.push_back(k.cpu / std::max(s.cpu, 1e-3));
        ourPeak = std::max(ourPeak, k.peakKb);
        scanPeak = std::max(scanPeak, s.peakKb);
    }
    std::printf("korhost / scan  wall: min %.2f median %.2f   cpu: min %.2f median %.2f (goal: at most 1.1)\n",
                *std::min_element(wallRatio.begin(), wallRatio.end()), median(wallRatio),
                *std::min_element(cpuRatio.begin(), cpuRatio.end()), median(cpuRatio));
    std::printf("peak RSS  korhost %.1f MB (%.2f of the file; goal: at most 0.5)   scan %.1f MB\n",
                double(ourPeak) * 1024.0 / 1e6, double(ourPeak) * 1024.0 / 1e6 / fileMb,
                double(scanPeak) * 1024.0 / 1e6);
    fs::remove_all(work);
    return 0;
}
