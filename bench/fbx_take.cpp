// The FBX export of a long take (100,000 frames of the synthetic recording,
// everything on) through the plug-in, as the host drives it, for both rigs
// and both encodings, against two references measured interleaved in the
// same rounds:
//   - the write-once limit: the very bytes of the exported file written with
//     one fwrite from memory to a new file;
//   - Assimp's FBX exporter (binary) writing the scene it imported from the
//     exported file (the same bones and keys).
// The poses are built before anything is timed. Prints, per job, the ratio of
// the export's wall time over each reference (min and median over the
// rounds), the same for the saving alone (finalize: the document encoded and
// written) and the export's peak heap (replaced operator new).
// Usage: bench_fbx_take [--frames N] [--rounds N]

#include "heap_count.h"
#include "load_exporter.h"
#include "prebuilt_recording.h"

#include <abstractpluginfactory.h>
#include <korhost.h>
#include <pluginloading.h>

#ifdef BENCH_HAVE_ASSIMP
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

int gFrames = 100000;
int gRounds = 5;

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::map<std::string, std::vector<double>> gTimes;
std::map<std::string, double> gPeakMB;
std::map<std::string, double> gFileMB;

std::string readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return std::string(b.constData(), size_t(b.size()));
}

double writeOnce(const std::string& bytes, const QString& path)
{
    ::unlink(path.toLocal8Bit().constData());
    const auto t0 = Clock::now();
    std::FILE* f = std::fopen(path.toLocal8Bit().constData(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        return -1.0;
    return seconds(t0);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void ratio(const std::string& job, const std::string& reference)
{
    const std::vector<double>& a = gTimes[job];
    const std::vector<double>& b = gTimes[reference];
    std::vector<double> r;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] > 0 && b[i] > 0)
            r.push_back(a[i] / b[i]);
    if (r.empty())
        return;
    std::printf("  %-18s over %-22s min %.2f  median %.2f\n", job.c_str(), reference.c_str(),
                *std::min_element(r.begin(), r.end()), median(r));
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--frames")
            gFrames = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--rounds")
            gRounds = std::max(1, std::atoi(argv[++i]));
    }
    SyntheticOptions options;
    QString error;
    options.parse(QStringLiteral("frames=%1,full=1").arg(gFrames), &error);
    std::fprintf(stderr, "building %d poses...\n", gFrames);
    auto recording = std::make_shared<PrebuiltRecording>(options);
    AbstractExporterFactory* factory = loadFactory("FbxOutput");
    KorHost host(recording);
    factory->initializePlugin(host);
    QTemporaryDir dir;

    const char* presets[] = {"Skeleton", "Nodes"};
    const char* formats[] = {"binary", "ascii"};
    for (int round = 0; round < gRounds; ++round) {
        for (const char* preset : presets) {
            for (const char* format : formats) {
                const std::string job = std::string(preset) + " " + format;
                factory->settingsSynchronizer()->setValue(QStringLiteral("outputPreset"), QLatin1String(preset));
                factory->settingsSynchronizer()->setValue(QStringLiteral("exportFormat"), QLatin1String(format));
                const QString path = dir.filePath(QStringLiteral("take.fbx"));
                ::unlink(path.toLocal8Bit().constData());
                const long long base = heapcount::resetPeak();
                const auto t0 = Clock::now();
                std::unique_ptr<AbstractExporter> exporter = factory->doCreate(host);
                bool ok = exporter->initialize(path);
                for (int f = 0; ok && f < gFrames; ++f)
                    ok = exporter->exportFrame(f);
                const auto t2 = Clock::now();
                ok = exporter->finalize(!ok) && ok;
                const double s = seconds(t0);
                gTimes[job + " save"].push_back(seconds(t2));
                exporter.reset();
                if (!ok) {
                    std::fprintf(stderr, "%s: export failed\n", job.c_str());
                    return 1;
                }
                gTimes[job].push_back(s);
                gPeakMB[job] = std::max(gPeakMB[job], double(heapcount::peak() - base) / 1e6);

                // The same bytes written once.
                const std::string bytes = readAll(path);
                gFileMB[job] = double(bytes.size()) / 1e6;
                gTimes[job + " limit"].push_back(writeOnce(bytes, dir.filePath(QStringLiteral("limit.fbx"))));

#ifdef BENCH_HAVE_ASSIMP
                if (std::string(format) == "binary") {
                    Assimp::Importer importer;
                    const aiScene* scene = importer.ReadFile(path.toLocal8Bit().constData(), 0);
                    if (scene) {
                        const QString out = dir.filePath(QStringLiteral("assimp.fbx"));
                        ::unlink(out.toLocal8Bit().constData());
                        Assimp::Exporter exporterA;
                        const auto t1 = Clock::now();
                        const bool exported = exporterA.Export(scene, "fbx", out.toLocal8Bit().constData()) == AI_SUCCESS;
                        gTimes[job + " assimp"].push_back(exported ? seconds(t1) : -1.0);
                    }
                }
#endif
                std::fprintf(stderr, "round %d %-15s %.3f s\n", round, job.c_str(), s);
            }
        }
    }

    std::printf("\n%d frames, %d rounds (interleaved)\n", gFrames, gRounds);
    for (const char* preset : presets)
        for (const char* format : formats) {
            const std::string job = std::string(preset) + " " + format;
            std::printf("%s: %.1f MB file, best %.3f s, peak heap %.1f MB\n", job.c_str(), gFileMB[job],
                        *std::min_element(gTimes[job].begin(), gTimes[job].end()), gPeakMB[job]);
            ratio(job, job + " limit");
            ratio(job + " save", job + " limit");
            if (!gTimes[job + " assimp"].empty())
                ratio(job, job + " assimp");
        }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("process peak RSS (with the prebuilt poses): %.1f MB\n", double(ru.ru_maxrss) / 1024.0);
    return 0;
}
