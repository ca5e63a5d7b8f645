// Reads a KORX file with every kind of data through the KORX reader (the
// import and the fetching of every frame's data) and, side by side in the
// same run, through the limits a reader can be held to: a plain expat scan
// that converts every number of the text with std::from_chars (what any
// reader that must convert its numbers has to do at least), python3's
// xml.etree.ElementTree.parse and `xmllint --stream --noout`. The files are
// written once by the stand-in host's korhost command with the KORX writer.
//
// BM_KorxImport/0 is the importer (its fast reader over expat), /1 its
// reference reader over QXmlStreamReader alone.
//
// BM_Interleaved runs the four readers in turn, several rounds, and reports
// the min and median ratios of our time to each reference (wall and CPU
// time: the machine may be shared). BM_PeakRss imports (and fetches) files
// of 10,000, 40,000 and 160,000 frames in a child process each and reports
// its peak resident set size against the file size.

#include "expat_scan.h"
#include "korx_bench_options.h"
#include "korximport.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <expat.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using korxbench::kAllOn;
using korxbench::kFrames;

QString benchDir()
{
    const QString dir = QStringLiteral(DAVREL_BINARY_DIR) + QStringLiteral("/benchtmp");
    QDir().mkpath(dir);
    return dir;
}

// The file of that many frames, written on first use (and kept for later
// runs).
QString korxFile(int frames = kFrames)
{
    const QString path = benchDir() + QStringLiteral("/korx_import_%1.korx").arg(frames);
    if (QFileInfo(path).size() > 0)
        return path;
    QStringList args{QStringLiteral("--settings"), benchDir() + QStringLiteral("/settings"), QStringLiteral("export"),
                     QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                     QStringLiteral("synthetic:frames=%1,full=1").arg(frames), QStringLiteral("--out"), path};
    for (const char* k : kAllOn)
        args << QStringLiteral("--set") << QLatin1String(k) + QStringLiteral("=true");
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(DAVREL_BINARY_DIR) + QStringLiteral("/bin/korhost"), args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "korhost export failed\n");
        std::exit(1);
    }
    return path;
}

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs a program to its end; wall seconds, and its CPU seconds in *cpu.
double spawnTimed(const std::vector<std::string>& argv, double* cpu, int* status)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        *status = -1;
        return 0.0;
    }
    posix_spawn_file_actions_destroy(&actions);
    rusage usage{};
    wait4(pid, status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    *cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    return std::chrono::duration<double>(end - start).count();
}

// The import and a copy of every frame's data through the getters (the
// external data through the exchange, which is how a host reads it).
// Returns the frame count, -1 when the import failed; *fast tells whether
// the fast reader (expat) read the file.
int importAndFetch(const QString& file, KorxImport::Reader reader = KorxImport::Reader::Auto, bool* fast = nullptr)
{
    KorxImport importer;
    importer.setReader(reader);
    if (!importer.initialize(file, nullptr))
        return -1;
    if (fast)
        *fast = importer.readBy() == KorxImport::ReadBy::Fast;
    const int frames = importer.frameCount();
    QList<QXmlStreamAttributes> channels;
    importer.getExternalChannelAttributes(channels);
    TavPose pose;
    TavSensorKinematicsArray sensors;
    DvMatrix angles;
    TavKinematicState com;
    DvVector global;
    ExternalData external;
    std::size_t touched = 0;
    for (int f = 0; f < frames; ++f) {
        touched += importer.getPose(pose, f);
        touched += importer.getSampleData(sensors, f);
        touched += importer.getJointAngles(angles, f);
        touched += importer.getJointAnglesXzy(angles, f);
        touched += importer.getCenterOfMass(com, f);
        touched += importer.getGlobalPosition(global, f);
        for (int c = 0; c < channels.size(); ++c)
            touched += importer.takeExternalData(external, f, c);
    }
    benchmark::DoNotOptimize(touched);
    importer.finalize(false);
    return frames;
}

std::size_t expatScan(const std::string& file)
{
    double sum = 0;
    const std::size_t numbers = benchscan::expatScan(file, &sum);
    benchmark::DoNotOptimize(sum);
    return numbers;
}

// python3's ElementTree parse, timed inside python (interpreter start-up
// left out): wall seconds, CPU seconds in *cpu; negative when it failed.
double elementTreeParse(const std::string& file, double* cpu)
{
    QProcess p;
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, time, xml.etree.ElementTree as ET\n"
                            "w = time.perf_counter(); c = time.process_time()\n"
                            "ET.parse(sys.argv[1])\n"
                            "print(time.perf_counter() - w, time.process_time() - c)\n"),
             QString::fromStdString(file)});
    p.waitForFinished(-1);
    const QList<QByteArray> parts = p.readAllStandardOutput().trimmed().split(' ');
    if (p.exitCode() != 0 || parts.size() != 2)
        return -1.0;
    *cpu = parts[1].toDouble();
    return parts[0].toDouble();
}

// state.range(0): 0 the importer as it runs (the fast reader), 1 the
// reference reader (QXmlStreamReader) alone.
void BM_KorxImport(benchmark::State& state)
{
    const QString file = korxFile();
    const double bytes = double(QFileInfo(file).size());
    const KorxImport::Reader reader = state.range(0) ? KorxImport::Reader::Reference : KorxImport::Reader::Auto;
    double cpu = 0.0;
    int frames = 0;
    bool fast = false;
    for (auto _ : state) {
        const double c0 = cpuSeconds();
        frames = importAndFetch(file, reader, &fast);
        if (frames < 0) {
            state.SkipWithError("import failed");
            return;
        }
        cpu += cpuSeconds() - c0;
    }
    state.counters["frames"] = frames;
    state.counters["fast_reader"] = fast ? 1 : 0;
    state.counters["cpu_s"] = cpu / double(state.iterations());
    state.counters["MB/s"] = benchmark::Counter(bytes * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_ExpatFromChars(benchmark::State& state)
{
    const std::string file = korxFile().toStdString();
    double cpu = 0.0;
    std::size_t numbers = 0;
    for (auto _ : state) {
        const double c0 = cpuSeconds();
        numbers = expatScan(file);
        if (numbers == 0) {
            state.SkipWithError("expat scan failed");
            return;
        }
        cpu += cpuSeconds() - c0;
    }
    state.counters["numbers"] = double(numbers);
    state.counters["cpu_s"] = cpu / double(state.iterations());
}

void BM_PythonElementTree(benchmark::State& state)
{
    const std::string file = korxFile().toStdString();
    double cpu = 0.0;
    for (auto _ : state) {
        double c = 0.0;
        const double wall = elementTreeParse(file, &c);
        if (wall < 0) {
            state.SkipWithError("python3 parse failed");
            return;
        }
        state.SetIterationTime(wall);
        cpu += c;
    }
    state.counters["cpu_s"] = cpu / double(state.iterations());
}

void BM_XmllintStream(benchmark::State& state)
{
    const std::string file = korxFile().toStdString();
    double cpu = 0.0;
    for (auto _ : state) {
        double c = 0.0;
        int status = 0;
        const double wall = spawnTimed({"xmllint", "--stream", "--noout", file}, &c, &status);
        if (status != 0) {
            state.SkipWithError("xmllint failed");
            return;
        }
        state.SetIterationTime(wall);
        cpu += c;
    }
    state.counters["cpu_s"] = cpu / double(state.iterations());
}

double minOf(std::vector<double> v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

double medianOf(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The four readers in turn, round after round; ratios of our time to each
// reference taken per round.
void BM_Interleaved(benchmark::State& state)
{
    const QString qfile = korxFile();
    const std::string file = qfile.toStdString();
    enum { Ours, Expat, ElementTree, Xmllint, Readers };
    const char* const names[Readers] = {"ours", "expat", "etree", "xmllint"};
    std::vector<double> wall[Readers], cpu[Readers];
    for (auto _ : state) {
        double w = 0.0, c = 0.0;
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpuSeconds();
        bool fast = false;
        const int frames = importAndFetch(qfile, KorxImport::Reader::Auto, &fast);
        if (frames < 0 || !fast) {
            state.SkipWithError(frames < 0 ? "import failed" : "the fast reader declined the writer's file");
            return;
        }
        wall[Ours].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        cpu[Ours].push_back(cpuSeconds() - c0);

        t0 = std::chrono::steady_clock::now();
        c0 = cpuSeconds();
        if (expatScan(file) == 0) {
            state.SkipWithError("expat scan failed");
            return;
        }
        wall[Expat].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        cpu[Expat].push_back(cpuSeconds() - c0);

        w = elementTreeParse(file, &c);
        if (w < 0) {
            state.SkipWithError("python3 parse failed");
            return;
        }
        wall[ElementTree].push_back(w);
        cpu[ElementTree].push_back(c);

        int status = 0;
        w = spawnTimed({"xmllint", "--stream", "--noout", file}, &c, &status);
        if (status != 0) {
            state.SkipWithError("xmllint failed");
            return;
        }
        wall[Xmllint].push_back(w);
        cpu[Xmllint].push_back(c);
    }
    for (int r = 0; r < Readers; ++r) {
        state.counters[std::string(names[r]) + "_s_min"] = minOf(wall[r]);
        if (r == Ours)
            continue;
        std::vector<double> wr, cr;
        for (std::size_t i = 0; i < wall[Ours].size(); ++i) {
            wr.push_back(wall[Ours][i] / wall[r][i]);
            cr.push_back(cpu[Ours][i] / cpu[r][i]);
        }
        state.counters[std::string("x_") + names[r] + "_min"] = minOf(wr);
        state.counters[std::string("x_") + names[r] + "_med"] = medianOf(wr);
        state.counters[std::string("xcpu_") + names[r] + "_min"] = minOf(cr);
        state.counters[std::string("xcpu_") + names[r] + "_med"] = medianOf(cr);
    }
}

std::string selfPath;

// The import of a file of state.range(0) frames in a child process (this
// program again, with --rss-child): its peak resident set size.
void BM_PeakRss(benchmark::State& state)
{
    const int frames = int(state.range(0));
    const QString file = korxFile(frames);
    const double bytes = double(QFileInfo(file).size());
    double peak = 0.0;
    for (auto _ : state) {
        double cpu = 0.0;
        int status = 0;
        pid_t pid = 0;
        const std::string path = file.toStdString();
        const std::string count = std::to_string(frames);
        char* args[] = {const_cast<char*>(selfPath.c_str()), const_cast<char*>("--rss-child"),
                        const_cast<char*>(path.c_str()), const_cast<char*>(count.c_str()), nullptr};
        const auto t0 = std::chrono::steady_clock::now();
        if (posix_spawn(&pid, selfPath.c_str(), nullptr, nullptr, args, environ) != 0) {
            state.SkipWithError("cannot start the child");
            return;
        }
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
        benchmark::DoNotOptimize(cpu);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child's import failed");
            return;
        }
        peak = std::max(peak, double(usage.ru_maxrss) * 1024.0);
    }
    state.counters["file_MB"] = bytes / 1e6;
    state.counters["peak_rss_MB"] = peak / 1e6;
    state.counters["rss_per_file"] = peak / bytes;
    state.counters["rss_per_frame_KiB"] = peak / double(frames) / 1024.0;
}

} // namespace

BENCHMARK(BM_KorxImport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExpatFromChars)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PythonElementTree)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_XmllintStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_Interleaved)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_PeakRss)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--rss-child") == 0)
        return importAndFetch(QString::fromLocal8Bit(argv[2])) == std::atoi(argv[3]) ? 0 : 1;
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    selfPath = n > 0 ? std::string(buffer, std::size_t(n)) : std::string(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
