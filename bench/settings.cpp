// Settings tree: archive write and read of about 1 MB of mixed values, and
// reading the same tree's JSON form, beside nlohmann::json parsing the same
// text.
//
// On a shared machine single runs vary widely; run with repetitions, e.g.
//   bench_settings --benchmark_repetitions=20 --benchmark_report_aggregates_only=true
// and read the "best" rows beside the medians: the shortest time of the
// repetitions and, for each counter (the byte rate), its own best value.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>
#include <string>

#include "davrel_settings.h"

namespace {

using davrel::SettingsFile;

// "best" aggregates: the shortest time and the highest rate of the
// repetitions. Google Benchmark applies a statistic to the times and to every
// counter alike, so both are computed and the reporter below joins them into
// one "best" row: the times of best_time with the counters of best_rate.
double least(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}
double most(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}
#define DAVREL_BENCH(fn) \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->ComputeStatistics("best_time", least)->ComputeStatistics("best_rate", most)
using davrel::Variant;

// Sub-trees of mixed kinds until the archive reaches about a megabyte.
const SettingsFile& mixedTree()
{
    static const SettingsFile tree = [] {
        SettingsFile t;
        const double m[9] = {1, 0.5, 0.25, -1, 2, 3, 0, 0, 1};
        const double v[8] = {1, 2, 3, 4, 5, 6, 7, 8.5};
        for (int i = 0;; ++i) {
            const std::string p = "device" + std::to_string(i % 50) + ".channel" + std::to_string(i) + ".";
            t.setSetting(p + "enabled", Variant(i % 2 == 0));
            t.setSetting(p + "rate", Variant(60 + i));
            t.setSetting(p + "serial", Variant(static_cast<long>(i) * 1000003L));
            t.setSetting(p + "gain", Variant(0.125 * i));
            t.setSetting(p + "label", Variant("channel label " + std::to_string(i)));
            t.setSetting(p + "offsets", Variant(v, 8));
            t.setSetting(p + "rotation", Variant(DvMatrix(3, 3, 0, m)));
            t.setSetting(p + "orientation", Variant(DvQuaternion{1, 0, 0, 0}));
            if (i % 64 == 63) {
                DvByteArray bytes;
                t.serialize(bytes);
                if (bytes.size() >= 1000000)
                    break;
            }
        }
        return t;
    }();
    return tree;
}

void BM_SettingsSerialize(benchmark::State& state)
{
    const SettingsFile& t = mixedTree();
    std::size_t n = 0;
    for (auto _ : state) {
        DvByteArray bytes;
        t.serialize(bytes);
        n = bytes.size();
        benchmark::DoNotOptimize(bytes.elements());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
    state.counters["archive_bytes"] = static_cast<double>(n);
}
DAVREL_BENCH(BM_SettingsSerialize);

// Reads the archive into a fresh tree per iteration; the trees' release is
// not timed.
void readArchive(benchmark::State& state, const DvByteArray& bytes)
{
    for (auto _ : state) {
        auto* r = new SettingsFile();
        benchmark::DoNotOptimize(r->deserialize(bytes, 0));
        state.PauseTiming();
        delete r;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_SettingsDeserialize(benchmark::State& state)
{
    DvByteArray bytes;
    mixedTree().serialize(bytes);
    readArchive(state, bytes);
}
DAVREL_BENCH(BM_SettingsDeserialize);

void BM_SettingsDeserializePlain(benchmark::State& state)
{
    SettingsFile t(mixedTree());
    t.setEncrypted(false);
    DvByteArray bytes;
    t.serialize(bytes);
    readArchive(state, bytes);
}
DAVREL_BENCH(BM_SettingsDeserializePlain);

const std::string& jsonText()
{
    static const std::string text = [] {
        std::string s;
        mixedTree().writeJsonString(s);
        return s;
    }();
    return text;
}

void BM_SettingsReadJson(benchmark::State& state)
{
    const std::string& text = jsonText();
    for (auto _ : state) {
        auto* r = new SettingsFile();
        benchmark::DoNotOptimize(r->readJsonString(text));
        state.PauseTiming(); // as for nlohmann below, the release is not timed
        delete r;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["json_bytes"] = static_cast<double>(text.size());
}
DAVREL_BENCH(BM_SettingsReadJson);

void BM_NlohmannParseJson(benchmark::State& state)
{
    const std::string& text = jsonText();
    for (auto _ : state) {
        auto* j = new nlohmann::json(nlohmann::json::parse(text));
        benchmark::DoNotOptimize(j->size());
        state.PauseTiming();
        delete j;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
DAVREL_BENCH(BM_NlohmannParseJson);

} // namespace

namespace {

class BestRowReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        const Run* bestTime = nullptr;
        const Run* bestRate = nullptr;
        for (const Run& r : runs) {
            if (r.aggregate_name == "best_time")
                bestTime = &r;
            else if (r.aggregate_name == "best_rate")
                bestRate = &r;
            else
                shown.push_back(r);
        }
        if (bestTime != nullptr && bestRate != nullptr) {
            Run best = *bestTime;
            best.aggregate_name = "best";
            best.counters = bestRate->counters;
            shown.push_back(best);
        }
        ConsoleReporter::ReportRuns(shown);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    BestRowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
