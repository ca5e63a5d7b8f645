// korinfo's run time does not depend on the size of the file it inspects:
// the binary reader seeks to the archive, the KORX scan reads at most 10 KiB.
// Each benchmark runs one process per iteration (korinfo, or `head -c 16384`
// of the same file for comparison) with standard output sent to /dev/null.
// The big files are sparse where possible and deleted at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "davrel_settings.h"
#include "davrel_variant.h"
#include "korinfo_fixtures.h"

namespace {

const std::string kDir = KORINFO_BENCH_DIR;
const std::string kKorBig = kDir + "/big.kor";
const std::string kKorSmall = kDir + "/small.kor";
const std::string kKorxBig = kDir + "/big.korx";
const std::string kKorxSmall = kDir + "/small.korx";
constexpr uint64_t kKorSize = 2000000000ull;
constexpr uint64_t kKorxSize = 1000000000ull;

void writeAt(int fd, uint64_t offset, const void* data, std::size_t size)
{
    if (::pwrite(fd, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) {
        std::perror("pwrite");
        std::exit(1);
    }
}

std::string archive()
{
    davrel::SettingsFile tree;
    tree.setSetting("REC.UserComment2", davrel::Variant("avatarName=S:Jane Doe\n"));
    tree.setSetting("REC.SampleRate", davrel::Variant(240));
    tree.setSetting("REC.ProcessingTavVersion", davrel::Variant("4.2.1"));
    tree.setSetting("REC.ScenarioLabel", davrel::Variant("Single Level"));
    tree.setSetting("REC.Configuration", davrel::Variant("FullBody"));
    tree.setSetting("REC.RecordingDuration", davrel::Variant(8333333L));
    tree.setSetting("REC.UserComment1", davrel::Variant("A long walk"));
    tree.setSetting("REC.UserComment3", davrel::Variant("2026.4.0"));
    return korfix::archiveOf(tree, true);
}

// A recording of `size` bytes: header, a hole standing for the motion data,
// the archive in the last bytes.
void makeKor(const std::string& path, uint64_t size)
{
    const std::string a = archive();
    const uint64_t offset = size - a.size();
    const std::string header = korfix::korHeader(offset, static_cast<uint32_t>(a.size()), 1777471387123, 0x800);
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    writeAt(fd, 0, header.data(), header.size());
    if (::ftruncate(fd, static_cast<off_t>(offset)) != 0)
        std::exit(1);
    writeAt(fd, offset, a.data(), a.size());
    ::close(fd);
}

// A KORX file of `size` bytes: the head, 64 MiB of frame lines, then a hole
// up to the size.
void makeKorx(const std::string& path, uint64_t size)
{
    std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<korx version=\"4\">\n"
        "\t<kor version=\"2026.4.0\" build=\"260430012\"/>\n\t<comment>A long walk</comment>\n"
        "\t<subject label=\"Jane Doe\" model=\"2\" torsoColor=\"#ea6852\" frameRate=\"60\" segmentCount=\"23\" "
        "recDate=\"Wed Apr 29 14:03:07.123 2026\" recDateMSecsSinceEpoch=\"1777471387123\" "
        "originalFilename=\"walk.kor\" configuration=\"FullBody\" userScenario=\"Single Level\" "
        "processingQuality=\"HD\">\n\t\t<comment>A long walk</comment>\n\t\t<frames segmentCount=\"23\">\n";
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    writeAt(fd, 0, head.data(), head.size());
    std::string frames;
    while (frames.size() < (1u << 20))
        frames += "\t\t\t<frame index=\"1\" time=\"16\"><orientation>1.000000 0.000000 0.000000 0.000000"
                  "</orientation></frame>\n";
    uint64_t at = head.size();
    const uint64_t filled = size < (64u << 20) ? size : (64u << 20);
    while (at + frames.size() < filled) {
        writeAt(fd, at, frames.data(), frames.size());
        at += frames.size();
    }
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
        std::exit(1);
    ::close(fd);
}

// Runs a program with its standard output discarded.
void runProcess(const std::vector<std::string>& args)
{
    korfix::runProgram(args, "/dev/null");
}

void BM_korinfo(benchmark::State& state, const std::string* path)
{
    for (auto _ : state)
        runProcess({KORINFO_EXE, *path});
}

void BM_head16k(benchmark::State& state, const std::string* path)
{
    for (auto _ : state)
        runProcess({KORINFO_HEAD_EXE, "-c", "16384", *path});
}

BENCHMARK_CAPTURE(BM_korinfo, kor_2GB, &kKorBig)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_head16k, kor_2GB, &kKorBig)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_korinfo, kor_4KB, &kKorSmall)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_korinfo, korx_1GB, &kKorxBig)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_head16k, korx_1GB, &kKorxBig)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_korinfo, korx_20KB, &kKorxSmall)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    ::mkdir(kDir.c_str(), 0755);
    makeKor(kKorBig, kKorSize);
    makeKor(kKorSmall, 4096);
    makeKorx(kKorxBig, kKorxSize);
    makeKorx(kKorxSmall, 20000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const std::string* p : {&kKorBig, &kKorSmall, &kKorxBig, &kKorxSmall})
        std::remove(p->c_str());
    ::rmdir(kDir.c_str());
    return 0;
}
