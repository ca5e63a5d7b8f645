// bench_tus_upload: a 512 MiB file uploaded to @tus/server (Node, on
// 127.0.0.1) by `korhost upload` and, in the same run and interleaved, by
// curl: one POST creating the upload, then one curl process sending the
// 32 MiB chunks as PATCH requests over one kept-alive connection. Each side
// is timed from its start to its exit; its CPU time and peak resident memory
// are its own (wait4). Prints each round, then the minimum and median ratios
// of korhost over curl.
//
//   bench_tus_upload [ROUNDS [MIB]]     (default 6 rounds of 512 MiB)
//
// BENCH_KORHOST names another korhost to measure (an older build, say).
// Skips (exit 0) when Node, the server's modules or curl are missing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "process_run.h"

// Measures two clients sending the same bytes to one local upload server. main writes the source
// file and its chunk copies, starts the server, reads the port from its first output line, and
// hands benchproc::interleave a callback that runs one client per call. Each client is a child
// process whose times and output gather in a Run; the callback then compares the size found in the
// store with the size sent and empties the store before the next turn. The store folder is thus
// shared state, and the turns must run one after another.
extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int64_t kChunk = 32LL * 1024 * 1024;

// The figures of one client's whole turn, which may span several processes. The names wall, cpu,
// peakKb and ok are the ones benchproc::interleave reads from its type parameter; out holds the
// output of the last process run.
struct Run {
    double wall = 0;
    double cpu = 0;
    long peakKb = 0;
    bool ok = false;
    std::string out;
};

// Walks PATH entry by entry and returns the first executable match, or an empty string when there
// is none or PATH is unset. Empty entries are skipped: in "/a::/b" only /a and /b are tried.
std::string findInPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "";
    size_t at = 0;
    while (at <= all.size()) {
        // A missing colon gives npos, which min turns into the end of the string; at then becomes
        // size + 1 and the loop ends after the last entry.
        const size_t end = std::min(all.find(':', at), all.size());
        const std::string candidate = all.substr(at, end - at) + "/" + name;
        if (end > at && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}


// Runs argv to its end with standard output into outFile; adds its times and
// peak memory to *run.
bool runChild(const std::vector<std::string>& args, const std::string& outFile, Run* run)
{
    const benchproc::Run r = benchproc::runProcess(args, outFile, true);
    // Times add up and the peak is a maximum because curl's side is two processes in sequence: 0.1
    // s and 2.0 s give 2.1 s, while their memory is never held together. The return value tells
    // only of this process; setting run->ok is left to the caller.
    run->wall += r.wall;
    run->cpu += r.cpu;
    run->peakKb = std::max(run->peakKb, r.peakKb);
    std::ifstream in(outFile);
    run->out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r.ok;
}

// Owns the server process: the destructor ends it and waits for it, so every return from main
// after start also stops the server.
class NodeServer
{
public:
    ~NodeServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Returns the port the server announces, or 0 on failure. It blocks until the child prints a
    // line or closes its output. If the line is not the expected one, m_pid stays set so that the
    // destructor still ends the child.
    int start(const std::string& node, const std::string& script, const std::string& store)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args = {node, script, "--dir", store};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, node.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must drop its own write end, or the read loop below would never see end of
        // file when the child exits without printing a line.
        close(fds[1]);
        if (rc != 0) {
            m_pid = 0;
            close(fds[0]);
            return 0;
        }
        std::string line;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(fds[0]);
        if (line.rfind("listening ", 0) != 0)
            return 0;
        // "listening " is 10 characters long, so "listening 1080" gives 1080; text that is no
        // number gives 0, which main takes as a failed start.
        return std::atoi(line.c_str() + 10);
    }

private:
    pid_t m_pid = 0;
};

// Finds the first Location header, whatever its letter case, in headers ended by LF or CRLF.
// Returns its value without leading spaces, or an empty string if there is none.
std::string locationOf(const std::string& headers)
{
    size_t at = 0;
    while (at < headers.size()) {
        size_t end = headers.find('\n', at);
        if (end == std::string::npos)
            end = headers.size();
        std::string line = headers.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() > 9 && strncasecmp(line.c_str(), "location:", 9) == 0) {
            std::string value = line.substr(9);
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
        at = end + 1;
    }
    return {};
}

// curl: creation, then every chunk over one connection.
Run curlUpload(const std::string& curl, const std::string& endpoint, const std::vector<std::string>& chunks,
               int64_t size, const std::string& work)
{
    Run run;
    // "-D -" sends the response headers to standard output, which is where locationOf finds the
    // new upload's address; the body is dropped.
    const std::vector<std::string> create = {curl, "-sS", "-D", "-", "-o", "/dev/null", "-X", "POST",
                                             "-H", "Tus-Resumable: 1.0.0", "-H",
                                             "Upload-Length: " + std::to_string(size), endpoint};
    if (!runChild(create, work + "/curl_create.txt", &run))
        return run;
    std::string location = locationOf(run.out);
    if (location.rfind("/", 0) == 0)
        location = endpoint.substr(0, endpoint.find('/', 7)) + location;
    if (location.empty())
        return run;
    std::vector<std::string> patch = {curl, "-sS", "-o", "/dev/null", "-w", "%{http_code}\\n"};
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0)
            patch.push_back("--next");
        // curl's --next resets the per-request options, so each chunk states its own in full. The
        // offset is the chunk's index times 32 MiB, 67108864 for the third one; the empty
        // "Expect:" keeps curl from waiting for a 100 response before the body.
        const std::vector<std::string> one = {"-sS", "-o", "/dev/null", "-w", "%{http_code}\\n", "-X", "PATCH",
                                              "-H", "Tus-Resumable: 1.0.0",
                                              "-H", "Upload-Offset: " + std::to_string(int64_t(i) * kChunk),
                                              "-H", "Content-Type: application/offset+octet-stream",
                                              "-H", "Expect:", "-T", chunks[i], location};
        // The first request skips the five leading options because patch already begins with them.
        patch.insert(patch.end(), i == 0 ? one.begin() + 5 : one.begin(), one.end());
    }
    const bool sent = runChild(patch, work + "/curl_patch.txt", &run);
    // The output holds the status codes written by -w. Whether all the bytes arrived is judged
    // afterwards in main, by the stored size.
    run.ok = sent && run.out.find("204") != std::string::npos && run.out.find("409") == std::string::npos;
    return run;
}

Run korhostUpload(const std::string& korhost, const std::string& endpoint, const std::string& file,
                  const std::string& work)
{
    Run run;
    // The chunk size given here must stay equal to kChunk, by which curl's pieces are cut.
    run.ok = runChild({korhost, "upload", file, "--endpoint", endpoint, "--chunk-size", "32M"}, work + "/korhost.txt",
                      &run);
    return run;
}


// Size of the largest file in the store apart from .json files, 0 if there is none. It stands for
// one upload only because the store is emptied between turns.
int64_t storedBytes(const std::string& store)
{
    int64_t largest = 0;
    for (const auto& e : fs::directory_iterator(store))
        if (e.path().extension() != ".json")
            largest = std::max<int64_t>(largest, int64_t(e.file_size()));
    return largest;
}

void clearStore(const std::string& store)
{
    for (const auto& e : fs::directory_iterator(store))
        fs::remove(e.path());
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
    // The 1024LL makes the product 64-bit, so sizes of 2048 MiB and more do not overflow int.
    const int64_t size = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 512) * 1024LL * 1024;
    const std::string node = findInPath("node");
    const std::string curl = findInPath("curl");
    const std::string script = std::string(TUS_NODE_DIR) + "/server.mjs";
    if (node.empty() || curl.empty() || !fs::exists(std::string(TUS_NODE_DIR) + "/node_modules/@tus/server")) {
        std::printf("skipped: %s\n", node.empty() ? "node is not installed"
                                     : curl.empty() ? "curl is not installed"
                                                    : "@tus/server is not installed in the build's tus-server/");
        return 0;
    }
    const std::string korhost = benchproc::korhostToMeasure(KORHOST_PATH);
    const std::string work = std::string(TUS_BENCH_DIR) + "/tus_upload";
    const std::string store = work + "/store";
    fs::create_directories(store);
    clearStore(store);

    // The file, and its chunks for curl (made once, outside the timing).
    const std::string file = work + "/source.bin";
    std::vector<std::string> chunks;
    {
        // Small blocks: a child's peak memory starts from this process's
        // (Linux keeps the high-water mark across exec).
        constexpr int64_t kBlock = 1 << 20;
        std::mt19937_64 random(7);
        std::vector<uint64_t> block(kBlock / 8);
        // Both streams close at the end of this block, so the files are fully written before a
        // client reads them.
        std::ofstream whole(file, std::ios::binary | std::ios::trunc);
        std::ofstream piece;
        for (int64_t at = 0; at < size; at += kBlock) {
            // kChunk is a whole number of blocks, so a chunk always starts on a block boundary:
            // 512 MiB gives 16 chunks, and 40 MiB gives one of 32 and one of 8.
            if (at % kChunk == 0) {
                chunks.push_back(work + "/chunk" + std::to_string(chunks.size()) + ".bin");
                piece = std::ofstream(chunks.back(), std::ios::binary | std::ios::trunc);
            }
            const int64_t n = std::min(kBlock, size - at);
            for (uint64_t& w : block)
                w = random();
            whole.write(reinterpret_cast<const char*>(block.data()), n);
            piece.write(reinterpret_cast<const char*>(block.data()), n);
        }
    }

    NodeServer server;
    const int port = server.start(node, script, store);
    if (port <= 0) {
        std::fprintf(stderr, "the TUS server did not start\n");
        return 1;
    }
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(port) + "/files";
    std::printf("%lld MiB in chunks of 32 MiB to @tus/server on 127.0.0.1, %d rounds\n", (long long)(size >> 20), rounds);
    benchproc::printHeader("client");
    benchproc::Comparison c;
    // One turn for interleave, whose reference side is curl. The stored size must be taken before
    // the store is cleared; a mismatch turns ok to false, which ends the comparison.
    const auto side = [&](bool curlTurn) {
        Run run = curlTurn ? curlUpload(curl, endpoint, chunks, size, work) : korhostUpload(korhost, endpoint, file, work);
        const int64_t stored = storedBytes(store);
        clearStore(store);
        if (run.ok && stored != size) {
            std::fprintf(stderr, "%s stored %lld bytes: %s\n", curlTurn ? "curl" : "korhost", (long long)stored,
                         run.out.c_str());
            run.ok = false;
        } else if (!run.ok) {
            std::fprintf(stderr, "%s: %s\n", curlTurn ? "curl" : "korhost", run.out.c_str());
        }
        return run;
    };
    // After a failed turn the work folder stays on disk, as it is removed only at the end of a
    // full run.
    if (!benchproc::interleave<Run>(rounds, "korhost", "curl", side, c))
        return 1;
    std::printf("korhost / curl  %s\n", benchproc::ratios(c).c_str());
    std::printf("peak RSS  korhost %.1f MB   curl %.1f MB\n", double(c.oursPeakKb) / 1024.0,
                double(c.referencePeakKb) / 1024.0);
    fs::remove_all(work);
    return 0;
}
