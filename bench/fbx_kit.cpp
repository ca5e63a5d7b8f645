// Writes a 23-bone skeleton with 10,000 keys per curve (every bone's three
// rotation curves and the first bone's three translation curves, as the
// exporter keys them) through the FBX kit, in binary and in ASCII, and side
// by side the limit of each encoding: for binary one fwrite of the same
// bytes from a prepared buffer, for ASCII std::to_chars of the same key
// times and values into one buffer and one fwrite. The four benchmarks run
// interleaved, five rounds; the summary after the run gives the kit's time
// over the limit's (min and median over the rounds) and the peak heap use
// while the scene is built and written, against the key data's own size
// (8-byte time and 4-byte value per key).

#include "heap_count.h"
#include "fbxkit/fbxkit.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace fbxkit;

constexpr int kBones = 23;
// Keys per curve. With 23 * 3 rotation and 3 translation curves that makes 72 curves and 720,000
// keys, or 8.64 MB at 12 bytes a key.
constexpr int kKeys = 10000;
constexpr int kRounds = 5;

// Made once and shared by all rounds, because the limits read files the kit benchmarks leave here.
// mkdtemp fills in the pattern in place, hence the writable array; if it fails, the files go
// straight to /tmp.
std::string outputDir()
{
    static std::string dir = [] {
        char pattern[] = "/tmp/fbxkit-bench-XXXXXX";
        const char* d = mkdtemp(pattern);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

// The caller ends the scene's life by calling Destroy() on the manager. keys counts every key
// added, over all curves.
struct Built {
    FbxManager* manager = nullptr;
    FbxScene* scene = nullptr;
    long long keys = 0;
};

// Builds the whole scene in memory, untimed. BM_Kit exports it; BM_AsciiLimit only takes the key
// times and values out of it.
Built build()
{
    Built b;
    b.manager = FbxManager::Create();
    b.scene = FbxScene::Create(b.manager, "My Scene");
    FbxTime::SetGlobalTimeMode(FbxTime::eFrames60);
    b.scene->GetGlobalSettings().SetTimeMode(FbxTime::eFrames60);
    FbxAnimStack* stack = FbxAnimStack::Create(b.scene, "take");
    FbxAnimLayer* layer = FbxAnimLayer::Create(b.scene, "Davrel Animation Layer");
    stack->AddMember(layer);
    FbxNode* parent = b.scene->GetRootNode();
    std::vector<std::string> names;
    for (int i = 0; i < kBones; ++i) {
        names.push_back("Bone" + std::to_string(i));
        FbxSkeleton* s = FbxSkeleton::Create(b.manager, names.back().c_str());
        s->SetSkeletonType(i == 0 ? FbxSkeleton::eRoot : FbxSkeleton::eLimbNode);
        FbxNode* n = FbxNode::Create(b.manager, names.back().c_str());
        n->SetNodeAttribute(s);
        n->LclTranslation.Set(FbxDouble3(0, 10, 0));
        n->SetTransformationInheritType(FbxTransform::eInheritRSrs);
        // Each bone hangs under the one before, so the skeleton is a single chain 23 deep.
        parent->AddChild(n);
        parent = n;
    }
    // Keys frame by frame, as the exporter adds them.
    for (int k = 0; k < kKeys; ++k) {
        // Key k sits at k * 2352000. The last one, k = 9999, is at 23,517,648,000, which no longer
        // fits 32 bits, hence the LL.
        FbxTime t(k * 2352000LL);
        for (int i = 0; i < kBones; ++i) {
            // The node is looked up by name for every bone of every frame, 230,000 times in all,
            // rather than kept from the loop above.
            FbxNode* n = b.scene->FindNodeByName(names[size_t(i)].c_str());
            n->LclRotation.GetCurveNode(layer, true);
            // Every bone gets a translation curve node, though only the first bone's receives
            // keys. Code that walks the curve nodes must therefore expect channels without a
            // curve, as BM_AsciiLimit does.
            n->LclTranslation.GetCurveNode(layer, true);
            // Adds one key to one channel, creating the curve on first use. The index KeyAdd
            // returns is what ties the value and the interpolation to the new key, and the edits
            // stay between KeyModifyBegin and KeyModifyEnd.
            auto key = [&](FbxPropertyDouble3& p, const char* ch, float v, bool reserve) {
                FbxAnimCurve* c = p.GetCurve(layer, p.GetName(), ch, true);
                c->KeyModifyBegin();
                const int idx = c->KeyAdd(t);
                c->KeySetValue(idx, v);
                c->KeySetInterpolation(idx, FbxAnimCurveDef::eInterpolationLinear);
                // Only the first bone's X translation asks for room for all keys; the other 71
                // curves are not told their final length, which counts toward the peak heap
                // figure.
                if (reserve)
                    c->ResizeKeyBuffer(kKeys);
                c->KeyModifyEnd();
                ++b.keys;
            };
            if (i == 0) {
                key(n->LclTranslation, "X", 0.37f * float(k), true);
                key(n->LclTranslation, "Y", 95.0f + 0.01f * float(k % 100), false);
                key(n->LclTranslation, "Z", -0.21f * float(k), false);
            }
            // The values vary by frame and bone, so the text has numbers of many lengths. For k =
            // 400 and i = 2 the rotation is about -139.754, 21 and -93.94.
            key(n->LclRotation, "X", float(k % 360) - 180.0f + 0.123f * float(i), false);
            key(n->LclRotation, "Y", 0.5f * float((k + i) % 90), false);
            key(n->LclRotation, "Z", -float((3 * k + i) % 180) * 0.77f, false);
        }
    }
    // The span ends on the last key, not one step after it.
    FbxTime stop(FbxLongLong(kKeys - 1) * 2352000LL);
    stack->SetLocalTimeSpan(FbxTimeSpan(FbxTime(0), stop));
    return b;
}

// Returns 0 for a file that cannot be opened, the same as for an empty one.
long long fileSize(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return 0;
    std::fseek(f, 0, SEEK_END);
    const long long n = std::ftell(f);
    std::fclose(f);
    return n;
}

// A missing file or a short read gives an empty string, which BM_BinaryLimit takes as nothing to
// copy.
std::string readFile(const std::string& path)
{
    std::string out(size_t(fileSize(path)), '\0');
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f) {
        if (std::fread(out.data(), 1, out.size(), f) != out.size())
            out.clear();
        std::fclose(f);
    }
    return out;
}

bool writeAll(const std::string& path, const char* data, size_t n)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, n, f) == n;
    // fclose writes out what stdio still buffers, so its result counts too. It stands first in the
    // condition so that the file is closed even after a failed fwrite.
    return std::fclose(f) == 0 && ok;
}

// Seconds of every round, by benchmark.
std::map<std::string, std::vector<double>> gTimes;
// The highest peak of any round, keyed by encoding alone ("binary"), while the times and gMB use
// "kit binary" or "limit ascii".
std::map<std::string, double> gPeakRatio;
std::map<std::string, double> gMB;
long long gKeyBytes = 0;

std::map<std::string, std::vector<double>> gCpuTimes;
// With --replace every run replaces the previous run's file (the kit then
// renames its temporary file over it, which makes ext4 write the data out).
bool gReplace = false;

// Processor time of the whole process, all threads together, so time spent waiting for the disk is
// not in it.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

// Best wall-clock and processor time (user and system) of the round. Each
// run writes a new file: the previous output is removed first, untimed.
template <class F> void timed(benchmark::State& state, const std::string& name, const std::string& path, F&& body)
{
    // Starts above any real time, so the first iteration replaces it. The best wall time and the
    // best processor time may come from different iterations.
    double best = 1e30, bestCpu = 1e30;
    for (auto _ : state) {
        if (!gReplace)
            ::unlink(path.c_str());
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuSeconds();
        body();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::min(best, s);
        bestCpu = std::min(bestCpu, cpuSeconds() - c0);
        // The benchmarks are registered with UseManualTime, so the library reports this time and
        // leaves the unlink out.
        state.SetIterationTime(s);
    }
    gTimes[name].push_back(best);
    gCpuTimes[name].push_back(bestCpu);
}

// Format 0 is binary and 1 is ASCII. The scene is built once and exported in every iteration, with
// a new exporter each time.
void BM_Kit(benchmark::State& state, int format)
{
    const std::string name = format == 0 ? "binary" : "ascii";
    const std::string path = outputDir() + "/kit_" + name + ".fbx";
    // Taken before build(), so the peak covers the scene itself as well as the export.
    const long long base = heapcount::resetPeak();
    Built b = build();
    gKeyBytes = b.keys * 12;
    bool ok = true;
    timed(state, "kit " + name, path, [&] {
        FbxExporter* e = FbxExporter::Create(b.manager, "");
        // ok comes last, so a failed iteration stays recorded while the later ones still run their
        // export.
        ok = e->Initialize(path.c_str(), format, nullptr) && e->Export(b.scene) && ok;
        e->Destroy();
    });
    const double peak = double(heapcount::peak() - base);
    b.manager->Destroy();
    if (!ok)
        state.SkipWithError("export failed");
    const long long bytes = fileSize(path);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["peak/keys"] = peak / double(gKeyBytes);
    // A new map entry starts at 0, so the first round always sets it.
    gPeakRatio[name] = std::max(gPeakRatio[name], peak / double(gKeyBytes));
    gMB["kit " + name] = double(bytes) / 1e6;
}

// Needs the file BM_Kit wrote for the binary format, so that benchmark must have run first. The
// file is read before the timing, which leaves only the write to measure.
void BM_BinaryLimit(benchmark::State& state)
{
    const std::string prepared = readFile(outputDir() + "/kit_binary.fbx");
    const std::string path = outputDir() + "/limit_binary.fbx";
    if (prepared.empty()) {
        state.SkipWithError("no binary file to copy");
        return;
    }
    bool ok = true;
    timed(state, "limit binary", path, [&] { ok = writeAll(path, prepared.data(), prepared.size()) && ok; });
    if (!ok)
        state.SkipWithError("write failed");
    state.counters["MB/s"] = benchmark::Counter(double(prepared.size()) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AsciiLimit(benchmark::State& state)
{
    // The same key times (file units) and values as the kit writes.
    Built b = build();
    std::vector<std::vector<long long>> times;
    std::vector<std::vector<float>> values;
    for (FbxAnimLayer* layer : b.scene->layers())
        for (FbxAnimCurveNode* cn : layer->curveNodes())
            for (unsigned ch = 0; ch < 3; ++ch)
                if (FbxAnimCurve* c = cn->GetCurve(ch)) {
                    std::vector<long long> t;
                    for (long long v : c->keyTimes())
                        t.push_back(FbxTime::ToFileTime(v));
                    times.push_back(std::move(t));
                    values.push_back(c->keyValues());
                }
    b.manager->Destroy();
    // Twice the size of the kit's ASCII file plus 1 MiB. The size comes from that file, so the
    // ASCII kit benchmark has to run before this one.
    const size_t capacity = size_t(fileSize(outputDir() + "/kit_ascii.fbx")) * 2 + (1 << 20);
    std::vector<char> buffer(capacity);
    const std::string path = outputDir() + "/limit_ascii.fbx";
    size_t used = 0;
    bool ok = true;
    timed(state, "limit ascii", path, [&] {
        char* p = buffer.data();
        char* end = p + buffer.size();
        // Each curve gives two lines, its times and then its values, with a comma after every
        // number. Without a precision, to_chars writes the shortest text that reads back as the
        // same float.
        for (size_t c = 0; c < times.size(); ++c) {
            for (long long t : times[c]) {
                p = std::to_chars(p, end, t).ptr;
                *p++ = ',';
            }
            *p++ = '\n';
            for (float v : values[c]) {
                p = std::to_chars(p, end, v).ptr;
                *p++ = ',';
            }
            *p++ = '\n';
        }
        used = size_t(p - buffer.data());
        ok = writeAll(path, buffer.data(), used) && ok;
    });
    if (!ok)
        state.SkipWithError("write failed");
    state.counters["MB/s"] = benchmark::Counter(double(used) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    gMB["limit ascii"] = double(used) / 1e6;
}

// Takes a copy because it sorts. Five rounds give the third value, an even count the upper of the
// two middle ones, and an empty list 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        // The option is taken out of argv before benchmark::Initialize sees it: with "--replace a
        // b" the later arguments move down one place and argc drops by one.
        if (std::string(argv[i]) == "--replace") {
            gReplace = true;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    // The order matters: each limit follows the kit benchmark whose file it needs. The round in
    // the name keeps the five registrations apart.
    for (int r = 0; r < kRounds; ++r) {
        const std::string s = "/round" + std::to_string(r);
        benchmark::RegisterBenchmark(("BM_KitBinary" + s).c_str(), BM_Kit, 0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_BinaryLimit" + s).c_str(), BM_BinaryLimit)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_KitAscii" + s).c_str(), BM_Kit, 1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_AsciiLimit" + s).c_str(), BM_AsciiLimit)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nkey data: %.2f MB (%lld keys); %s\n", double(gKeyBytes) / 1e6, gKeyBytes / 12,
                gReplace ? "each run replaces the previous file" : "each run writes a new file");
    for (const char* enc : {"binary", "ascii"}) {
        // A benchmark that was filtered out gives an empty list here. The references survive the
        // later lookups, since inserting into a std::map does not move its elements.
        const std::vector<double>& kit = gTimes[std::string("kit ") + enc];
        const std::vector<double>& lim = gTimes[std::string("limit ") + enc];
        const std::vector<double>& kitCpu = gCpuTimes[std::string("kit ") + enc];
        const std::vector<double>& limCpu = gCpuTimes[std::string("limit ") + enc];
        std::vector<double> ratios, cpuRatios;
        for (size_t i = 0; i < std::min(kit.size(), lim.size()); ++i) {
            ratios.push_back(kit[i] / lim[i]);
            cpuRatios.push_back(kitCpu[i] / limCpu[i]);
        }
        // With no complete pair of rounds there is no smallest element to read below.
        if (ratios.empty())
            continue;
        std::printf("%-6s kit %.1f MB/s (best); over the limit: wall time min %.2f, median %.2f; processor time "
                    "min %.2f, median %.2f; peak heap %.2fx the key data\n",
                    enc, gMB[std::string("kit ") + enc] / *std::min_element(kit.begin(), kit.end()),
                    *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                    *std::min_element(cpuRatios.begin(), cpuRatios.end()), median(cpuRatios), gPeakRatio[enc]);
    }
    return 0;
}
