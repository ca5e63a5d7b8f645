// The stand-in host's synthetic recording alone, against a whole BVH export
// of it: 100,000 frames with fingers and props, fetched by a null exporter
// that asks the host for every pose the way the BVH writer does (the
// reference pose for the first frame, then each frame's pose) and writes
// nothing, interleaved with the BVH writer exporting the same live source to
// a file, and with the recording's poses computed alone (without the host's
// holder around each). Prints the source's share of the export (null / BVH,
// min and median over the interleaved runs).

#include "bvhoutput.h"
#include "bvhoutputfactory.h"

#include <hostrecording.h>
#include <korhost.h>

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kFrames = 100000;
constexpr int kRepetitions = 5;

std::shared_ptr<HostRecording> source()
{
    SyntheticOptions options;
    QString error;
    options.parse(QStringLiteral("frames=%1,full=1").arg(kFrames), &error);
    return std::make_shared<SyntheticRecording>(options);
}

QString outputPath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("walk.bvh"));
}

std::vector<double> gNullSeconds;
std::vector<double> gRecordingSeconds;
std::vector<double> gBvhSeconds;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NullExporter(benchmark::State& state)
{
    KorHost host(source());
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int valid = 0;
        for (int f = 0; f < kFrames; ++f) {
            const KorPoseObject pose = f == 0 ? host.nullPose() : host.pose(f);
            valid += pose.isValid() ? 1 : 0;
            benchmark::DoNotOptimize(valid);
        }
        gNullSeconds.push_back(seconds(start));
        if (valid != kFrames)
            state.SkipWithError("a pose was missing");
    }
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

// The recording's poses alone, without the host's holder around each.
void BM_RecordingOnly(benchmark::State& state)
{
    const std::shared_ptr<HostRecording> recording = source();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int valid = 0;
        for (int f = 0; f < kFrames; ++f) {
            const KorPose pose = recording->pose(f == 0 ? -3 : f);
            valid += pose.isValid() ? 1 : 0;
            benchmark::DoNotOptimize(valid);
        }
        gRecordingSeconds.push_back(seconds(start));
        if (valid != kFrames)
            state.SkipWithError("a pose was missing");
    }
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BvhExport(benchmark::State& state)
{
    KorHost host(source());
    BvhOutputFactory factory;
    factory.initializePlugin(host);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
        if (!exporter->initialize(outputPath()))
            state.SkipWithError("initialize failed");
        for (int f = 0; f < kFrames; ++f)
            exporter->exportFrame(f);
        if (!exporter->finalize(false))
            state.SkipWithError("export failed");
        gBvhSeconds.push_back(seconds(start));
    }
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(QFileInfo(outputPath()).size()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (int i = 0; i < kRepetitions; ++i) {
        benchmark::RegisterBenchmark("BM_NullExporter", BM_NullExporter)->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark("BM_RecordingOnly", BM_RecordingOnly)->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark("BM_BvhExport", BM_BvhExport)->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    auto report = [](const char* what, const std::vector<double>& part) {
        const std::size_t n = std::min(part.size(), gBvhSeconds.size());
        std::vector<double> shares;
        for (std::size_t i = 0; i < n; ++i)
            shares.push_back(part[i] / gBvhSeconds[i]);
        std::sort(shares.begin(), shares.end());
        if (!shares.empty())
            std::printf("%s / whole BVH export over %zu interleaved runs: min %.2f, median %.2f\n", what, n,
                        shares.front(), shares[shares.size() / 2]);
    };
    report("poses fetched through the host (null exporter)", gNullSeconds);
    report("the recording's poses alone", gRecordingSeconds);
    std::printf("(above 0.50: the source is the larger share of the export)\n");
    return 0;
}
