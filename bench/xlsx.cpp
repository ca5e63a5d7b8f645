// Writing a worksheet of N rows x 20 numbers with our cell writer and zip
// writer, and the same sheet with libxlsxwriter in constant-memory mode,
// both deflating at level 6, interleaved within each repetition. Each
// writer runs in a child process of its own, so that its peak resident
// memory is its own. Reports seconds, their ratio, the share of our time
// spent packing (deflate), and peak memory in MB. A second benchmark times
// the full plug-in export of 10,000 frames of synthetic:full=1. A third
// exports 100,000 frames of synthetic:full=1 (no external channels) and samples, from the parent
// process, the disk the export's folder takes (allocated blocks of every
// file under it: the private temporary folder and the package being
// written) while the child exports; it reports the peak against the size
// of the finished workbook.
//
//   build/<dir>/bin/bench_xlsx --benchmark_repetitions=5
//   build/<dir>/bin/bench_xlsx --benchmark_filter=TemporaryDisk

#include "sheetexport.h"
#include "sheettesthelpers.h"
#include "sheetwriter.h"
#include "xlsxzipwriter.h"

#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <QDirIterator>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kColumns = 20;

double value(int row, int column)
{
    return (row * kColumns + column) * 1.000123 / 7.0 - 3.5;
}

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Result {
    double seconds = 0;
    double packSeconds = 0; // ours: the zip step
    double peakMB = 0;
    bool ok = false;
};

// Runs job in a child; the child reports its timings through a pipe.
template <typename Job>
Result inChild(Job job)
{
    int fds[2];
    if (pipe(fds) != 0)
        return Result();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double times[2] = {0, 0};
        const bool ok = job(times);
        double out[3] = {times[0], times[1], ok ? 1.0 : 0.0};
        if (write(fds[1], out, sizeof out) != sizeof out)
            _exit(2);
        _exit(0);
    }
    close(fds[1]);
    double in[3] = {0, 0, 0};
    const bool got = read(fds[0], in, sizeof in) == sizeof in;
    close(fds[0]);
    int status = 0;
    struct rusage usage;
    wait4(pid, &status, 0, &usage);
    Result r;
    r.seconds = in[0];
    r.packSeconds = in[1];
    r.ok = got && in[2] == 1.0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.peakMB = double(usage.ru_maxrss) / 1024.0;
    return r;
}

bool ours(const QString& dir, int rows, double* times)
{
    const double start = now();
    KorHost host;
    SheetExport e(host, nullptr);
    SheetStream f;
    try {
        createSheetFile(f, 1, dir + QLatin1Char('/'), rows + 1, kColumns);
        QStringList titles;
        for (int c = 0; c < kColumns; ++c)
            titles << QStringLiteral("c%1").arg(c);
        e.setHeaders(f, titles);
        for (int r = 2; r <= rows + 1; ++r) {
            e.newRow(f, r, kColumns, true);
            for (int c = 1; c <= kColumns; ++c)
                e.writeNumber(f, r, c, value(r, c));
        }
        finishSheet(f);
    } catch (...) {
        return false;
    }
    const double packStart = now();
    XlsxZipWriter zip;
    const QString sheet = dir + QStringLiteral("/sheet1.xml");
    bool ok = zip.open(dir + QStringLiteral("/ours.xlsx"), 6) && zip.openEntry("xl/worksheets/sheet1.xml") &&
              zip.writeFile(sheet) && zip.closeEntry() && zip.close();
    const double end = now();
    times[0] = end - start;
    times[1] = end - packStart;
    return ok;
}

bool reference(const QString& dir, int rows, double* times)
{
    const double start = now();
    QByteArray tmp = dir.toLocal8Bit();
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmp.data();
    const QByteArray path = (dir + QStringLiteral("/reference.xlsx")).toLocal8Bit();
    lxw_workbook* workbook = workbook_new_opt(path.constData(), &options);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
    for (int c = 0; c < kColumns; ++c)
        worksheet_write_string(sheet, 0, lxw_col_t(c), ("c" + std::to_string(c)).c_str(), nullptr);
    for (int r = 2; r <= rows + 1; ++r)
        for (int c = 1; c <= kColumns; ++c)
            worksheet_write_number(sheet, lxw_row_t(r - 1), lxw_col_t(c - 1), value(r, c), nullptr);
    const bool ok = workbook_close(workbook) == LXW_NO_ERROR;
    times[0] = now() - start;
    return ok;
}

void BM_CellWriterAgainstLibxlsxwriter(benchmark::State& state)
{
    const int rows = int(state.range(0));
    static int repetition = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString path = dir.path();
        Result a, b;
        // Alternate which writer goes first.
        if (repetition++ % 2 == 0) {
            a = inChild([&](double* t) { return ours(path, rows, t); });
            b = inChild([&](double* t) { return reference(path, rows, t); });
        } else {
            b = inChild([&](double* t) { return reference(path, rows, t); });
            a = inChild([&](double* t) { return ours(path, rows, t); });
        }
        if (!a.ok || !b.ok) {
            state.SkipWithError("a writer failed");
            return;
        }
        state.SetIterationTime(a.seconds);
        state.counters["ours_s"] = a.seconds;
        state.counters["libxlsxwriter_s"] = b.seconds;
        state.counters["ratio"] = a.seconds / b.seconds;
        state.counters["deflate_share"] = a.packSeconds / a.seconds;
        state.counters["ours_peak_MB"] = a.peakMB;
        state.counters["libxlsxwriter_peak_MB"] = b.peakMB;
        state.counters["ours_MB"] = double(QFileInfo(path + QStringLiteral("/ours.xlsx")).size()) / 1e6;
    }
}

void BM_PluginExport(benchmark::State& state)
{
    const int frames = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.xlsx"));
        const Result r = inChild([&](double* t) {
            const double start = now();
            sheettest::TestHost host(QStringLiteral("frames=%1,full=1").arg(frames));
            host.setFrameRange(0, frames - 1);
            sheettest::MemorySettings settings;
            SheetExport e(host, &settings);
            const bool ok = sheettest::exportAll(e, path, 0, frames - 1);
            t[0] = now() - start;
            return ok;
        });
        if (!r.ok) {
            state.SkipWithError("the export failed");
            return;
        }
        state.SetIterationTime(r.seconds);
        state.counters["frames_per_s"] = frames / r.seconds;
        state.counters["peak_MB"] = r.peakMB;
    }
}

// Bytes allocated on disk by the files under dir, and by those under a
// folder whose name holds "_fldr" (the private temporary folder).
struct DiskUse {
    double all = 0;
    double temporary = 0;
};

DiskUse diskUse(const QString& dir)
{
    DiskUse use;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue; // removed meanwhile
        const double bytes = double(st.st_blocks) * 512.0;
        use.all += bytes;
        if (path.mid(dir.size()).contains(QStringLiteral("_fldr")))
            use.temporary += bytes;
    }
    return use;
}

void BM_TemporaryDisk(benchmark::State& state)
{
    const int frames = int(state.range(0));
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.xlsx"));
        const double start = now();
        const pid_t pid = fork();
        if (pid == 0) {
            // Without external channels, whose rows would pass the sheet's
            // row limit at this length.
            sheettest::TestHost host(QStringLiteral("frames=%1,full=1,channels=0").arg(frames));
            host.setFrameRange(0, frames - 1);
            sheettest::MemorySettings settings;
            SheetExport e(host, &settings);
            QString error;
            const bool ok = sheettest::exportAll(e, path, 0, frames - 1, &error);
            if (!ok)
                std::fprintf(stderr, "export failed: %s\n", error.toLocal8Bit().constData());
            _exit(ok ? 0 : 1);
        }
        DiskUse peak;
        int status = 0;
        for (;;) {
            const DiskUse use = diskUse(dir.path());
            peak.all = std::max(peak.all, use.all);
            peak.temporary = std::max(peak.temporary, use.temporary);
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const double seconds = now() - start;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the export failed");
            return;
        }
        const double workbook = double(QFileInfo(path).size());
        state.SetIterationTime(seconds);
        state.counters["workbook_GB"] = workbook / 1e9;
        state.counters["peak_temporary_GB"] = peak.temporary / 1e9;
        state.counters["peak_folder_GB"] = peak.all / 1e9;
        state.counters["temporary_per_workbook"] = peak.temporary / workbook;
        state.counters["folder_per_workbook"] = peak.all / workbook;
    }
}

double minimum(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(BM_CellWriterAgainstLibxlsxwriter)
    ->Arg(100000)
    ->Arg(400000)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum);
BENCHMARK(BM_PluginExport)->Arg(10000)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemporaryDisk)->Arg(100000)->Iterations(1)->Repetitions(1)->UseManualTime()->Unit(benchmark::kMillisecond);
