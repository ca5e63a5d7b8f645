// bench_fbx_command: the whole `korhost export FbxOutput` (binary) of the
// synthetic take with fingers and props (100,000 frames by default), for both
// rigs (Skeleton and Nodes), process against process, beside the write-once
// limit: a process that reads the exported file into one buffer of its size
// and writes it to a new file with one write. The two run interleaved; each
// is timed from its start to its exit, with its CPU time and peak resident
// memory (wait4). Before each run the file system of the work folder is
// synced (untimed), so that neither side starts while the pages the other
// wrote are still dirty or being written back. Prints each round, then per
// rig the minimum and median ratios of korhost over the limit. Each side
// runs once untimed before the rounds.
//
//   bench_fbx_command [ROUNDS [FRAMES [RATE]]]
//
// Default 6 rounds of 100,000 frames at the synthetic source's own rate;
// RATE (frames a second) as a one-hour take's 240 sets it, so that takes of
// different lengths compare at one rate.
//
// BENCH_KORHOST names another korhost to measure. The synthetic source's own
// share of an export: bench_synthetic_source.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "process_run.h"


namespace fs = std::filesystem;

namespace {

using benchproc::Run;

Run runChild(const std::vector<std::string>& args)
{
    return benchproc::runProcess(args);
}

// The limit (a child process): the file read into one buffer of its size,
// written to a new file with one write.
int writeOnce(const char* in, const char* outPath)
{
    const int from = open(in, O_RDONLY);
    struct stat st;
    if (from < 0 || fstat(from, &st) != 0)
        return 1;
    std::vector<char> buffer(size_t(st.st_size));
    size_t got = 0;
    while (got < buffer.size()) {
        const ssize_t n = read(from, buffer.data() + got, buffer.size() - got);
        if (n <= 0)
            return 1;
        got += size_t(n);
    }
    close(from);
    const int fd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 1;
    const char* p = buffer.data();
    const char* end = p + buffer.size();
    while (p < end) {
        const ssize_t n = write(fd, p, size_t(end - p));
        if (n <= 0)
            return 1;
        p += n;
    }
    return close(fd) == 0 ? 0 : 1;
}


// Writes back every dirty page of the folder's file system.
void settle(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    syncfs(fd);
    close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--write-once") == 0)
        return writeOnce(argv[2], argv[3]);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
    const double rate = argc > 3 ? std::atof(argv[3]) : 0.0;
    std::string recording = "synthetic:frames=" + std::to_string(frames) + ",full=1";
    if (rate > 0.0)
        recording += ",rate=" + std::string(argv[3]);
    const std::string korhost = benchproc::korhostToMeasure(KORHOST_PATH);
    const std::string work = benchproc::privateWork(BENCH_WORK_DIR, "fbx_command");
    const std::string self = fs::canonical("/proc/self/exe").string();
    struct Rig {
        const char* name;
        const char* preset;
    };
    const Rig rigs[] = {{"Skeleton", "outputPreset=1"}, {"Nodes", "outputPreset=0"}};
    for (const Rig& rig : rigs) {
        const std::string ours = work + "/korhost.fbx";
        const std::string theirs = work + "/limit.fbx";
        const std::string kept = work + "/first.fbx";
        const std::vector<std::string> exportArgs = {
            korhost, "--settings", work + "/settings", "export", "FbxOutput", "--recording",
            recording, "--out", ours, "--set", "exportFormat=binary",
            "--set", rig.preset};
        if (!runChild(exportArgs).ok) {
            std::fprintf(stderr, "the first %s export failed\n", rig.name);
            return 1;
        }
        fs::rename(ours, kept);
        const std::vector<std::string> limitArgs = {self, "--write-once", kept, theirs};
        std::printf("FBX binary export, %s rig, %d frames (%s, %.1f MB) against the file written once, %d rounds\n",
                    rig.name, frames, recording.c_str(), double(fs::file_size(kept)) / 1e6, rounds);
        benchproc::printHeader("process");
        benchproc::Comparison c;
        const auto side = [&](bool limit) {
            // Each side writes a new file, as the export does, on a file
            // system with nothing left to write back.
            fs::remove(limit ? theirs : ours);
            settle(work);
            return runChild(limit ? limitArgs : exportArgs);
        };
        // One untimed run of each side first: the first process to write a
        // file of this size after the export above also pays for fresh
        // memory (several times the limit's time on a virtual machine).
        if (!side(true).ok || !side(false).ok) {
            std::fprintf(stderr, "the %s warm-up runs failed\n", rig.name);
            return 1;
        }
        if (!benchproc::interleave<Run>(rounds, "korhost", "limit", side, c))
            return 1;
        std::printf("%s: korhost / limit  %s (goal: wall at most 2)\n", rig.name, benchproc::ratios(c).c_str());
        std::printf("peak RSS  korhost %.1f MB   limit %.1f MB\n\n", double(c.oursPeakKb) / 1024.0,
                    double(c.referencePeakKb) / 1024.0);
        fs::remove(ours);
        fs::remove(theirs);
        fs::remove(kept);
    }
    fs::remove_all(work);
    return 0;
}
