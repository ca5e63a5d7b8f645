// What the benchmarks that time whole processes share: a child run to its
// end with its wall time, CPU time and peak resident memory (from wait4),
// and the median of a series of ratios.
#ifndef DAVREL_BENCH_PROCESS_RUN_H
#define DAVREL_BENCH_PROCESS_RUN_H

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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
