// Reads a 10,000-frame KORX file with every kind of data through the KORX
// reader and, side by side in the same run, through python3's
// xml.etree.ElementTree.parse and `xmllint --stream --noout`. The file is
// written once by the stand-in host's korhost command with the KORX writer.
// Reported: wall time per read (the benchmark's time) and the CPU time of
// the reading process (counter cpu_s), since the machine may be shared.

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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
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

// The file, written on first use (and kept for later runs).
const QString& korxFile()
{
    static QString path;
    if (!path.isEmpty())
        return path;
    path = benchDir() + QStringLiteral("/korx_import_%1.korx").arg(kFrames);
    if (QFileInfo(path).size() > 0)
        return path;
    QStringList args{QStringLiteral("--settings"), benchDir() + QStringLiteral("/settings"), QStringLiteral("export"),
                     QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                     QStringLiteral("synthetic:frames=%1,full=1").arg(kFrames), QStringLiteral("--out"), path};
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

void BM_KorxImport(benchmark::State& state)
{
    const QString file = korxFile();
    const double bytes = double(QFileInfo(file).size());
    double cpu = 0.0;
    int frames = 0;
    for (auto _ : state) {
        const double c0 = cpuSeconds();
        KorxImport importer;
        if (!importer.initialize(file, nullptr)) {
            state.SkipWithError("import failed");
            return;
        }
        frames = importer.frameCount();
        importer.finalize(false);
        cpu += cpuSeconds() - c0;
    }
    state.counters["frames"] = frames;
    state.counters["cpu_s"] = cpu / double(state.iterations());
    state.counters["MB/s"] = benchmark::Counter(bytes * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_PythonElementTree(benchmark::State& state)
{
    const std::string file = korxFile().toStdString();
    double cpu = 0.0;
    for (auto _ : state) {
        // The parse alone, timed inside python (interpreter start-up left out).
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
        if (p.exitCode() != 0 || parts.size() != 2) {
            state.SkipWithError("python3 parse failed");
            return;
        }
        state.SetIterationTime(parts[0].toDouble());
        cpu += parts[1].toDouble();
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

} // namespace

BENCHMARK(BM_KorxImport)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PythonElementTree)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_XmllintStream)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

BENCHMARK_MAIN();
