// Exports 10,000 frames of the synthetic recording with everything on
// (fingers, two props) as an FBX skeleton (binary and ASCII) and, side by
// side, as BVH through the BVH writer (the same bones and similar key data),
// interleaved, several times; prints the ratios FBX / BVH (min and median).
// Both plug-ins are loaded from the build the way the host loads them.
// Then the FBX export's peak heap use (replaced operator new) for 10,000 and
// 40,000 frames, against the size of its key data.

#include "heap_count.h"
#include "load_exporter.h"
#include "prebuilt_recording.h"

#include <abstractpluginfactory.h>
#include <hostrecording.h>
#include <korhost.h>
#include <pluginloading.h>

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 10000;
constexpr int kRepetitions = 5;

SyntheticOptions options(int frames)
{
    SyntheticOptions o;
    QString error;
    o.parse(QStringLiteral("frames=%1,full=1").arg(frames), &error);
    return o;
}

std::shared_ptr<PrebuiltRecording> recording()
{
    static std::shared_ptr<PrebuiltRecording> r = std::make_shared<PrebuiltRecording>(options(kFrames));
    return r;
}

QString outputPath(const QString& name)
{
    static QTemporaryDir dir;
    return dir.filePath(name);
}

std::map<std::string, std::vector<double>> gSeconds;

// One host per factory; the settings are set through its synchronizer.
struct Exporter {
    AbstractExporterFactory* factory;
    KorHost host;
    Exporter(const char* name, std::shared_ptr<HostRecording> r) : factory(loadFactory(name)), host(std::move(r))
    {
        factory->initializePlugin(host);
    }
    void set(const char* key, const char* value)
    {
        factory->settingsSynchronizer()->setValue(QLatin1String(key), QString::fromLatin1(value));
    }
};

double exportOnce(Exporter& e, const QString& path, int frames)
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<AbstractExporter> exporter = e.factory->doCreate(e.host);
    bool ok = exporter->initialize(path);
    for (int f = 0; ok && f < frames; ++f)
        ok = exporter->exportFrame(f);
    ok = exporter->finalize(!ok) && ok;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? s : -1.0;
}

Exporter& fbx()
{
    static Exporter e("FbxOutput", recording());
    return e;
}

Exporter& bvh()
{
    static Exporter e("BvhOutput", recording());
    return e;
}

void BM_Fbx(benchmark::State& state, const char* format)
{
    fbx().set("exportFormat", format);
    const QString path = outputPath(QStringLiteral("skeleton_%1.fbx").arg(QLatin1String(format)));
    for (auto _ : state) {
        // The kit's set-up and saving lines go to standard output.
        std::fflush(stdout);
        const double s = exportOnce(fbx(), path, kFrames);
        if (s < 0)
            state.SkipWithError("export failed");
        gSeconds[std::string("fbx ") + format].push_back(s);
    }
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
}

void BM_Bvh(benchmark::State& state)
{
    const QString path = outputPath(QStringLiteral("take.bvh"));
    for (auto _ : state) {
        const double s = exportOnce(bvh(), path, kFrames);
        if (s < 0)
            state.SkipWithError("export failed");
        gSeconds["bvh"].push_back(s);
    }
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(QFileInfo(path).size()) / 1e6;
}

// Peak heap above the level before the export, in MB, for an export of
// `frames` frames computed as they are asked for.
double peakMB(int frames, const char* format)
{
    Exporter& e = fbx();
    e.set("exportFormat", format);
    e.host.setRecording(std::make_shared<SyntheticRecording>(options(frames)));
    const long long base = heapcount::resetPeak();
    exportOnce(e, outputPath(QStringLiteral("memory.fbx")), frames);
    return double(heapcount::peak() - base) / 1e6;
}

void ratios(const char* name, const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        r.push_back(a[i] / b[i]);
    std::sort(r.begin(), r.end());
    if (!r.empty())
        std::fprintf(stderr, "%s / bvh over %zu interleaved runs: min %.2f, median %.2f (goal: at most 2)\n", name,
                     r.size(), r.front(), r[r.size() / 2]);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    recording();
    fbx().set("outputPreset", "Skeleton");
    for (int i = 0; i < kRepetitions; ++i) {
        benchmark::RegisterBenchmark("BM_FbxSkeletonBinary", BM_Fbx, "binary")->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark("BM_Bvh", BM_Bvh)->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark("BM_FbxSkeletonAscii", BM_Fbx, "ascii")->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ratios("fbx binary", gSeconds["fbx binary"], gSeconds["bvh"]);
    ratios("fbx ascii", gSeconds["fbx ascii"], gSeconds["bvh"]);
    // Key data: 53 bones x 3 rotation channels + 3 translation channels,
    // each key a 64-bit time, a float and an interpolation byte.
    for (int frames : {10000, 40000}) {
        const double keys = double(frames) * (53 * 3 + 3) * 13 / 1e6;
        const double peak = peakMB(frames, "binary");
        std::fprintf(stderr, "peak heap of a %d-frame binary skeleton export: %.1f MB (key data %.1f MB, %.2fx)\n",
                     frames, peak, keys, peak / keys);
    }
    return 0;
}
