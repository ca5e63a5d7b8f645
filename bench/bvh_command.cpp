// bench_bvh_command: the whole `korhost export BvhOutput` of the synthetic
// take with fingers and props (100,000 frames by default), process against
// process, beside its limit: a process that writes the same bytes (checked
// with a byte-for-byte comparison) formatted with std::to_chars from the
// motion's numbers, read in binary from a file, into one buffer written
// once. The two run interleaved; each is timed from its start to its exit,
// with its CPU time and peak resident memory (wait4). Prints each round, then
// the minimum and median ratios of korhost over the limit.
//
//   bench_bvh_command [ROUNDS [FRAMES]]     (default 6 rounds of 100,000 frames)
//
// BENCH_KORHOST names another korhost to measure (an older build, say). The
// synthetic source's own share of the export: bench_synthetic_source.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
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

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The limit's input: the header's bytes, the values per line, the lines,
// then every value as a double.
bool writeNumbers(const std::string& bvh, const std::string& path)
{
    const size_t motion = bvh.find("\nFrame Time: ");
    if (motion == std::string::npos)
        return false;
    const size_t body = bvh.find('\n', motion + 1) + 1;
    std::vector<double> values;
    uint64_t perLine = 0, lines = 0;
    const char* p = bvh.data() + body;
    const char* end = bvh.data() + bvh.size();
    while (p < end) {
        uint64_t n = 0;
        for (;;) {
            double v = 0;
            const auto r = std::from_chars(p, end, v);
            if (r.ec != std::errc())
                return false;
            values.push_back(v);
            ++n;
            p = r.ptr;
            if (p < end && *p == ' ') {
                ++p;
                continue;
            }
            if (p < end && *p == '\n') {
                ++p;
                break;
            }
            return false;
        }
        if (lines > 0 && n != perLine)
            return false;
        perLine = n;
        ++lines;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const uint64_t head[3] = {uint64_t(body), perLine, lines};
    out.write(reinterpret_cast<const char*>(head), sizeof head);
    out.write(bvh.data(), std::streamsize(body));
    out.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(double)));
    return bool(out);
}

// The limit itself (a child process): the numbers formatted with
// std::to_chars into one buffer, written once.
int limit(const char* in, const char* outPath)
{
    const std::string data = readAll(in);
    uint64_t head[3];
    if (data.size() < sizeof head)
        return 1;
    std::memcpy(head, data.data(), sizeof head);
    const char* header = data.data() + sizeof head;
    const double* values = reinterpret_cast<const double*>(header + head[0]);
    std::string out;
    out.resize(head[0] + head[1] * head[2] * 24);
    char* p = out.data();
    std::memcpy(p, header, head[0]);
    p += head[0];
    char* const last = out.data() + out.size();
    for (uint64_t line = 0; line < head[2]; ++line) {
        for (uint64_t i = 0; i < head[1]; ++i) {
            double v;
            std::memcpy(&v, values++, sizeof v);
            p = std::to_chars(p, last, v, std::chars_format::fixed, 6).ptr;
            *p++ = ' ';
        }
        p[-1] = '\n';
    }
    const int fd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 1;
    const char* q = out.data();
    while (q < p) {
        const ssize_t n = write(fd, q, size_t(p - q));
        if (n <= 0)
            return 1;
        q += n;
    }
    return close(fd) == 0 ? 0 : 1;
}

// Byte for byte, a block at a time (this process stays small: a child's
// peak memory starts from its parent's).
bool sameFiles(const std::string& a, const std::string& b)
{
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), std::streamsize(p.size()));
        y.read(q.data(), std::streamsize(q.size()));
        if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), size_t(x.gcount())) != 0)
            return false;
    }
    return x.eof() && y.eof();
}


} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--limit") == 0)
        return limit(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--numbers") == 0)
        return writeNumbers(readAll(argv[2]), argv[3]) ? 0 : 1;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    const int frames = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
    const std::string korhost = benchproc::korhostToMeasure(KORHOST_PATH);
    const std::string work = benchproc::privateWork(BENCH_WORK_DIR, "bvh_command");
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string ours = work + "/korhost.bvh";
    const std::string theirs = work + "/limit.bvh";
    const std::string numbers = work + "/numbers.bin";
    const std::vector<std::string> exportArgs = {korhost,     "--settings", work + "/settings", "export",
                                                 "BvhOutput", "--recording",
                                                 "synthetic:frames=" + std::to_string(frames) + ",full=1",
                                                 "--out",     ours};
    const std::vector<std::string> limitArgs = {self, "--limit", numbers, theirs};
    if (!runChild(exportArgs).ok || !runChild({self, "--numbers", ours, numbers}).ok) {
        std::fprintf(stderr, "the first export failed or its motion could not be read\n");
        return 1;
    }
    if (!runChild(limitArgs).ok || !sameFiles(ours, theirs)) {
        std::fprintf(stderr, "the limit does not write the export's bytes\n");
        return 1;
    }
    std::printf("BVH export of %d frames (synthetic, full=1, %.1f MB) against one to_chars buffer written once, "
                "%d rounds\n",
                frames, double(fs::file_size(ours)) / 1e6, rounds);
    benchproc::printHeader("process");
    benchproc::Comparison c;
    if (!benchproc::interleave<Run>(rounds, "korhost", "limit",
                                    [&](bool limit) { return runChild(limit ? limitArgs : exportArgs); }, c))
        return 1;
    if (!sameFiles(ours, theirs)) {
        std::fprintf(stderr, "the last export differs from the limit's bytes\n");
        return 1;
    }
    std::printf("korhost / limit  %s (goal: wall median at most 1.3)\n", benchproc::ratios(c).c_str());
    std::printf("peak RSS  korhost %.1f MB   limit %.1f MB\n", double(c.oursPeakKb) / 1024.0,
                double(c.referencePeakKb) / 1024.0);
    fs::remove_all(work);
    return 0;
}
