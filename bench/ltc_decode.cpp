// Decodes one hour of generated 25 fps LTC (11025 Hz, 8-bit) through the
// timecode recorder's decode path (reads of 4410 bytes, as a sound server
// delivers them, sliced for the decoder, each frame converted to a time
// code with its local time) and, side by side, through libltc's decoder
// called directly on the same buffer in 1024-sample writes, each drained at
// once (the limit). The two run interleaved, several times; the ratios
// decode path / limit (min and median) are printed at the end.

#include "ltcstreamdecoder.h"
#include "ltctestsignal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRepetitions = 7;
constexpr int kFramesPerHour = 25 * 3600;

const ltctest::Signal& hour()
{
    static const ltctest::Signal s = ltctest::makeLtc(25, kFramesPerHour, ltctest::Code{10, 0, 0, 0});
    return s;
}

std::vector<double> gPathSeconds;
std::vector<double> gLimitSeconds;
long gPathFrames = 0;
long gLimitFrames = 0;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RecorderDecodePath(benchmark::State& state)
{
    const ltctest::Signal& s = hour();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LtcStreamDecoder decoder;
        long frames = 0;
        unsigned checksum = 0;
        const std::size_t read = 4410;
        for (std::size_t at = 0; at < s.samples.size(); at += read) {
            const std::size_t n = std::min(read, s.samples.size() - at);
            decoder.write(s.samples.data() + at, qint64(n), qint64(at), [&](const LTCFrameExt& f, qint64 local) {
                SMPTETimecode tc;
                ltc_frame_to_time(&tc, const_cast<LTCFrame*>(&f.ltc), 1);
                checksum += unsigned(tc.frame) + unsigned(local);
                ++frames;
            });
        }
        benchmark::DoNotOptimize(checksum);
        gPathSeconds.push_back(seconds(start));
        gPathFrames = frames;
    }
    state.counters["frames"] = double(gPathFrames);
}

void BM_LibltcDirect(benchmark::State& state)
{
    const ltctest::Signal& s = hour();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LTCDecoder* d = ltc_decoder_create(1920, 32);
        LTCFrameExt f;
        long frames = 0;
        unsigned checksum = 0;
        const std::size_t slice = 1024;
        for (std::size_t at = 0; at < s.samples.size(); at += slice) {
            const std::size_t n = std::min(slice, s.samples.size() - at);
            ltc_decoder_write(d, const_cast<ltcsnd_sample_t*>(s.samples.data() + at), n, ltc_off_t(at));
            while (ltc_decoder_read(d, &f) > 0) {
                SMPTETimecode tc;
                ltc_frame_to_time(&tc, &f.ltc, 1);
                checksum += unsigned(tc.frame);
                ++frames;
            }
        }
        ltc_decoder_free(d);
        benchmark::DoNotOptimize(checksum);
        gLimitSeconds.push_back(seconds(start));
        gLimitFrames = frames;
    }
    state.counters["frames"] = double(gLimitFrames);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    hour();
    for (int i = 0; i < kRepetitions; ++i) {
        benchmark::RegisterBenchmark("BM_RecorderDecodePath", BM_RecorderDecodePath)->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark("BM_LibltcDirect", BM_LibltcDirect)->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gPathFrames != gLimitFrames)
        std::printf("warning: the decode path found %ld frames, the limit %ld\n", gPathFrames, gLimitFrames);
    const std::size_t n = std::min(gPathSeconds.size(), gLimitSeconds.size());
    std::vector<double> ratios;
    for (std::size_t i = 0; i < n; ++i)
        ratios.push_back(gPathSeconds[i] / gLimitSeconds[i]);
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty())
        std::printf("decode path / limit over %zu interleaved runs of %d frames: min %.3f, median %.3f (goal: at most 1.5)\n",
                    n, kFramesPerHour, ratios.front(), ratios[ratios.size() / 2]);
    return 0;
}
