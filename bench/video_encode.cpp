// 600 frames of 1280 x 720 BGRA through our encoder (MPEG-4 Part 2, 200 kb/s,
// a key frame every 10 frames, one B-frame) and, interleaved in the same
// run, through
//   ffmpeg -f rawvideo -pix_fmt bgra -s 1280x720 -r 60 -i - -c:v mpeg4 -b:v 200k -g 10 -bf 1 -threads 1 out.mp4
// fed the same bytes through a pipe. Frame f is a window into one picture
// shifted by f % 64 pixels, so both see the same moving content without
// storing 600 frames. After the timings it prints the ratios of our time to
// ffmpeg's (minimum and median over the repetitions) and the peak resident
// memory of a process that encodes 600 and 6,000 frames.

#include "videoencoder.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 60;
constexpr int kShift = 64;

const std::vector<unsigned char>& picture()
{
    static const std::vector<unsigned char> p = [] {
        std::vector<unsigned char> data(std::size_t(kWidth) * kHeight * 4 + kShift * 4);
        uint32_t seed = 12345;
        for (std::size_t i = 0; i < data.size() / 4; ++i) {
            const int x = int(i % kWidth), y = int(i / kWidth);
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 28);
            data[4 * i] = (unsigned char)((x / 5 + grain) & 0xff);
            data[4 * i + 1] = (unsigned char)((y / 3 + ((x / 40 + y / 40) % 2) * 90 + grain) & 0xff);
            data[4 * i + 2] = (unsigned char)(((x + y) / 7) & 0xff);
            data[4 * i + 3] = 255;
        }
        return data;
    }();
    return p;
}

const unsigned char* frame(int f)
{
    return picture().data() + std::size_t(f % kShift) * 4;
}

QString outputDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

std::vector<double> g_ours;
std::vector<double> g_ffmpeg;

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool encodeOurs(int frames, const QString& file)
{
    VideoEncoder encoder;
    if (!encoder.configure(kWidth, kHeight, kFps) || !encoder.start(file)) {
        std::fprintf(stderr, "encoder: %s\n", encoder.lastError().toLocal8Bit().constData());
        return false;
    }
    for (int f = 0; f < frames; ++f)
        encoder.encodeFramePackedRGBA32(const_cast<unsigned char*>(frame(f)), kWidth * 4, 1, 0);
    encoder.stop();
    return !encoder.hasFailed() && encoder.packetsWritten() == frames;
}

// Runs ffmpeg on frames raw frames written to its standard input.
bool encodeFfmpeg(int frames, const std::string& file)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        execlp("ffmpeg", "ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1280x720", "-r",
               "60", "-i", "-", "-c:v", "mpeg4", "-b:v", "200k", "-g", "10", "-bf", "1", "-threads", "1",
               file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    bool ok = pid > 0;
    const std::size_t bytes = std::size_t(kWidth) * kHeight * 4;
    for (int f = 0; ok && f < frames; ++f) {
        const unsigned char* p = frame(f);
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t n = write(fds[1], p + done, bytes - done);
            if (n <= 0) {
                ok = false;
                break;
            }
            done += std::size_t(n);
        }
    }
    close(fds[1]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_VideoEncoder(benchmark::State& state)
{
    const int frames = int(state.range(0));
    const QString file = QDir(outputDir()).filePath(QStringLiteral("ours.mp4"));
    for (auto _ : state) {
        const double start = now();
        if (!encodeOurs(frames, file)) {
            state.SkipWithError("our encoder failed");
            return;
        }
        const double seconds = now() - start;
        state.SetIterationTime(seconds);
        g_ours.push_back(seconds);
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FfmpegCommand(benchmark::State& state)
{
    const int frames = int(state.range(0));
    const std::string file = QDir(outputDir()).filePath(QStringLiteral("ffmpeg.mp4")).toStdString();
    for (auto _ : state) {
        const double start = now();
        if (!encodeFfmpeg(frames, file)) {
            state.SkipWithError("ffmpeg failed (is it installed?)");
            return;
        }
        const double seconds = now() - start;
        state.SetIterationTime(seconds);
        g_ffmpeg.push_back(seconds);
    }
    state.counters["frames/s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_VideoEncoder)->Arg(600)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_FfmpegCommand)->Arg(600)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Peak resident memory (KiB) of a child process that encodes frames frames.
long peakMemory(int frames)
{
    const QString file = QDir(outputDir()).filePath(QStringLiteral("memory.mp4"));
    const pid_t pid = fork();
    if (pid == 0)
        _exit(encodeOurs(frames, file) ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    // The two cases alternate, so that both see the same machine load.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    if (!given)
        args.push_back(interleave.data());
    int count = int(args.size());
    picture();
    // Memory first, in child processes, before any thread exists.
    const long small = peakMemory(600);
    const long large = peakMemory(6000);
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_ours.empty() && !g_ffmpeg.empty()) {
        const double minRatio = *std::min_element(g_ours.begin(), g_ours.end()) /
                                *std::min_element(g_ffmpeg.begin(), g_ffmpeg.end());
        std::printf("ours / ffmpeg, 600 frames of 1280 x 720: min %.3f, median %.3f (goal: at most 1.2)\n", minRatio,
                    median(g_ours) / median(g_ffmpeg));
    }
    std::printf("peak resident memory of our encoder: %ld KiB for 600 frames, %ld KiB for 6000 frames\n", small,
                large);
    return 0;
}
