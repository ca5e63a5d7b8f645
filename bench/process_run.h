// What the benchmarks that time whole processes share: a child run to its
// end with its wall time, CPU time and peak resident memory (from wait4),
// rounds of ours against a reference taken in turn, and the median of a
// series of ratios.
#ifndef DAVREL_BENCH_PROCESS_RUN_H
#define DAVREL_BENCH_PROCESS_RUN_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace benchproc {

struct Run {
    double wall = 0;
    double cpu = 0;
    long peakKb = 0;
    bool ok = false;
};

inline double cpuOf(const struct rusage& u)
{
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs args (args[0] a path) to its end, standard input from /dev/null,
// standard output into outFile and standard error to /dev/null unless
// keepErrors. ok: it exited with status 0.
inline Run runProcess(const std::vector<std::string>& args, const std::string& outFile = "/dev/null",
                      bool keepErrors = false)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!keepErrors)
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
    run.cpu = cpuOf(u);
    run.peakKb = u.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Ours over the reference, round by round, and each side's peak.
struct Comparison {
    std::vector<double> wallRatio;
    std::vector<double> cpuRatio;
    long oursPeakKb = 0;
    long referencePeakKb = 0;
};

// rounds of ours against the reference, which of the two goes first
// alternating from round to round; each run is printed as a row under the
// header "round process wall s cpu s peak MB". run(reference) runs one side
// (R has wall, cpu, peakKb and ok); false, with the failed side's name on
// standard error, once a side failed.
template <typename R>
bool interleave(int rounds, const char* oursName, const char* referenceName,
                const std::function<R(bool reference)>& run, Comparison& out)
{
    for (int r = 0; r < rounds; ++r) {
        R ours, reference;
        for (int side = 0; side < 2; ++side) {
            const bool referenceTurn = (side == 0) == (r % 2 == 0);
            R& done = referenceTurn ? reference : ours;
            done = run(referenceTurn);
            const char* name = referenceTurn ? referenceName : oursName;
            if (!done.ok) {
                std::fprintf(stderr, "%s failed\n", name);
                return false;
            }
            std::printf("%-6d %-8s %9.3f %9.3f %10.1f\n", r + 1, name, done.wall, done.cpu,
                        double(done.peakKb) / 1024.0);
            std::fflush(stdout);
        }
        out.wallRatio.push_back(ours.wall / reference.wall);
        out.cpuRatio.push_back(ours.cpu / std::max(reference.cpu, 1e-3));
        out.oursPeakKb = std::max(out.oursPeakKb, ours.peakKb);
        out.referencePeakKb = std::max(out.referencePeakKb, reference.peakKb);
    }
    return true;
}

inline void printHeader(const char* process)
{
    std::printf("%-6s %-8s %9s %9s %10s\n", "round", process, "wall s", "cpu s", "peak MB");
}

// "wall: min M median M   cpu: min M median M" of a comparison.
inline std::string ratios(const Comparison& c)
{
    char line[128];
    std::snprintf(line, sizeof line, "wall: min %.2f median %.2f   cpu: min %.2f median %.2f",
                  *std::min_element(c.wallRatio.begin(), c.wallRatio.end()), median(c.wallRatio),
                  *std::min_element(c.cpuRatio.begin(), c.cpuRatio.end()), median(c.cpuRatio));
    return line;
}

// The korhost to measure: BENCH_KORHOST where set (an older build, say),
// else the build's own.
inline std::string korhostToMeasure(const char* built)
{
    const char* other = std::getenv("BENCH_KORHOST");
    return other && *other ? other : built;
}

// The benchmark's own folder under base, with a private home for the
// processes it starts (their settings stay there) and the offscreen
// platform.
inline std::string privateWork(const std::string& base, const std::string& name)
{
    const std::string work = base + "/" + name;
    std::filesystem::create_directories(work + "/home");
    setenv("HOME", (work + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work + "/home/.config").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return work;
}

} // namespace benchproc

#endif
