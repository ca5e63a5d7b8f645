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

#include "expat_scan.h"
#include "process_run.h"


namespace fs = std::filesystem;

namespace {

using benchproc::Run;

Run runChild(const std::vector<std::string>& args)
{
    return benchproc::runProcess(args);
}

std::size_t expatScan(const std::string& file)
{
    double sum = 0;
    const std::size_t numbers = benchscan::expatScan(file, &sum);
    // The sum is printed, so that no conversion can be left out.
    std::printf("%.17g\n", sum);
    return numbers;
}


} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--scan") == 0)
        return expatScan(argv[2]) > 0 ? 0 : 1;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
    const std::string korhost = benchproc::korhostToMeasure(KORHOST_PATH);
    const std::string work = benchproc::privateWork(BENCH_WORK_DIR, "korx_import_command");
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
    benchproc::printHeader("process");
    benchproc::Comparison c;
    if (!benchproc::interleave<Run>(rounds, "korhost", "scan",
                                    [&](bool scan) { return runChild(scan ? scanArgs : importArgs); }, c))
        return 1;
    std::printf("korhost / scan  %s (goal: at most 1.1)\n", benchproc::ratios(c).c_str());
    std::printf("peak RSS  korhost %.1f MB (%.2f of the file; goal: at most 0.5)   scan %.1f MB\n",
                double(c.oursPeakKb) * 1024.0 / 1e6, double(c.oursPeakKb) * 1024.0 / 1e6 / fileMb,
                double(c.referencePeakKb) * 1024.0 / 1e6);
    fs::remove_all(work);
    return 0;
}
