// Exports 10,000 frames of the synthetic recording with fingers and props
// through the BVH writer and, side by side, through a plain writer that
// computes the same Euler angles from the same pre-built poses and formats
// them with std::to_chars into one buffer written once (the limit). The two
// run interleaved, several times; the ratios writer / limit (min and median)
// are printed at the end.

#include "bvhoutput.h"
#include "bvhoutputfactory.h"

#include "prebuilt_recording.h"

#include <hostrecording.h>
#include <korhost.h>

#include <davrel_quaternion.h>
#include <davrel_vector3.h>

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Both loops, the recording and the rate counters share this frame count, so the two files can be
// compared line for line.
constexpr int kFrames = 10000;
constexpr int kRepetitions = 5;

// The recording is built on the first call and shared from then on, so both benchmarks read the
// same poses. main() calls it before any benchmark runs, which keeps the building out of their
// times.
std::shared_ptr<PrebuiltRecording> recording()
{
    static std::shared_ptr<PrebuiltRecording> r = [] {
        SyntheticOptions options;
        QString error;
        options.parse(QStringLiteral("frames=%1,full=1").arg(kFrames), &error);
        return std::make_shared<PrebuiltRecording>(options);
    }();
    return r;
}

// The folder lives until the program exits and is then removed with its files, so sameMotion() can
// still read both outputs after the runs.
QString outputPath(const char* name)
{
    static QTemporaryDir dir;
    return dir.filePath(QString::fromLatin1(name));
}

// One entry per run. Each registration runs a single iteration and the two kinds alternate, so
// equal indexes belong to the same round.
std::vector<double> gWriterSeconds;
std::vector<double> gLimitSeconds;

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Host and factory are set up once, untimed. The time covers creating the exporter, its
// initialization, every frame and finalize(); the exporter's destructor runs after the time is
// taken.
void BM_BvhWriter(benchmark::State& state)
{
    KorHost host(recording());
    BvhOutputFactory factory;
    factory.initializePlugin(host);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
        if (!exporter->initialize(outputPath("writer.bvh")))
            state.SkipWithError("initialize failed");
        for (int f = 0; f < kFrames; ++f)
            exporter->exportFrame(f);
        if (!exporter->finalize(false))
            state.SkipWithError("export failed");
        gWriterSeconds.push_back(seconds(start));
    }
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(QFileInfo(outputPath("writer.bvh")).size()) / 1e6;
}

void put(std::string& out, double v)
{
    // Negative zero also compares equal to 0.0, so this drops its sign: -0.0 is written as
    // 0.000000, not -0.000000. A tiny negative value such as -0.0000001 is not zero and keeps its
    // minus sign.
    if (v == 0.0)
        v = 0.0;
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
    out.append(buffer, r.ptr);
}

// Joint order of the default preset for the synthetic body with fingers and
// its two props (at the right and the left hand): each entry is a code (a
// segment, 100 + f left finger f, 200 + f right finger f) and its parent's
// position in the list.
struct Joint {
    int code;
    // Position in the joint list, not a segment number; -1 for the root.
    int parent;
};

// Parent segment of each of the 23 body segments. Segment 4 branches into 5, 7 and 11; the root 0
// into 1, 15 and 19.
const int kBodyParent[23] = {-1, 0, 1, 2, 3, 4, 5, 4, 7, 8, 9, 4, 11, 12, 13, 0, 15, 16, 17, 0, 19, 20, 21};
const int kFingerSegments[5][3] = {{1, 2, 3}, {5, 6, 7}, {9, 10, 11}, {13, 14, 15}, {17, 18, 19}};

// Walks the body depth first, so a parent always comes before its children. The list has 55
// entries: 23 segments, 2 props and 30 finger joints.
std::vector<Joint> jointOrder()
{
    std::vector<Joint> joints;
    std::vector<int> parent(kBodyParent, kBodyParent + 23);
    // The props become segments 23 and 24, children of segments 10 and 14, so the walk finds them
    // like any other child.
    parent.push_back(10);
    parent.push_back(14);
    auto add = [&](auto&& self, int segment, int index) -> void {
        // A hand's finger chains go in before its prop. Segment 10 lands at position 10, so its
        // first chain is 201, 202, 203 with parents 10, 11, 12; the next chain starts again at
        // parent 10, and prop 23 follows at position 26.
        if (segment == 10 || segment == 14) {
            const int base = segment == 14 ? 100 : 200;
            for (const auto& finger : kFingerSegments) {
                int p = index;
                for (int k = 0; k < 3; ++k) {
                    joints.push_back(Joint{base + finger[k], p});
                    p = int(joints.size()) - 1;
                }
            }
        }
        // Children are taken in rising segment number. The recursion ends at a segment that no
        // entry names as its parent.
        for (int c = 0; c < int(parent.size()); ++c)
            if (parent[std::size_t(c)] == segment) {
                joints.push_back(Joint{c, index});
                self(self, c, int(joints.size()) - 1);
            }
    };
    joints.push_back(Joint{0, -1});
    add(add, 0, 0);
    return joints;
}

void BM_PlainToChars(benchmark::State& state)
{
    const std::shared_ptr<PrebuiltRecording> r = recording();
    const std::vector<Joint> joints = jointOrder();
    std::vector<davrel::Quaternion> global(joints.size());
    std::string out;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        out.clear();
        for (int f = 0; f < kFrames; ++f) {
            // Frame 0 takes the calibration pose in place of the first recorded one.
            const KorPose& pose = f == 0 ? r->calibration() : r->poses()[std::size_t(f)];
            const DvVector p = pose.pos_g(0);
            // The position is scaled by 100 and written in the component order 1, 2, 0: (0.5, 1,
            // 2) becomes 100.000000 200.000000 50.000000.
            put(out, 100 * p.data[1]);
            out += ' ';
            put(out, 100 * p.data[2]);
            out += ' ';
            put(out, 100 * p.data[0]);
            davrel::Quaternion relative, inverse;
            davrel::Vector3 e;
            for (std::size_t i = 0; i < joints.size(); ++i) {
                const Joint& j = joints[i];
                // Codes below 100 are body segments or props. Otherwise the hundreds give the hand
                // and the rest the finger segment: 214 is right 14, 105 is left 5.
                if (j.code < 100)
                    global[i] = pose.q_gb(j.code, PoseBaseDefault);
                else
                    global[i] = pose.fingerTrackingData(j.code >= 200 ? DvHandId_Right : DvHandId_Left,
                                                        j.code % 100)
                                    .orientation;
                if (j.parent < 0) {
                    relative = global[i];
                } else {
                    // The rotation relative to the parent is the parent's inverse times the
                    // joint's own. The parent's entry in global is already this frame's, because
                    // the list puts parents first.
                    inverse.setInverseOf(global[std::size_t(j.parent)]);
                    relative.setQuatMulQuat(inverse, global[i]);
                }
                // The angles are written last component first. Each has its space in front, so a
                // line of 168 values (3 + 55 * 3) ends without a trailing space.
                relative.toEuler(e);
                out += ' ';
                put(out, e[2]);
                out += ' ';
                put(out, e[1]);
                out += ' ';
                put(out, e[0]);
            }
            out += '\n';
        }
        // Opening, writing and closing count toward the time, as the writer's own file handling
        // does.
        QFile file(outputPath("limit.bvh"));
        if (!file.open(QIODevice::WriteOnly) || file.write(out.data(), qint64(out.size())) != qint64(out.size()))
            state.SkipWithError("write failed");
        file.close();
        gLimitSeconds.push_back(seconds(start));
    }
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(out.size()) / 1e6;
}

// The limit must write the writer's motion lines exactly.
bool sameMotion()
{
    // Each round overwrites both files, so this compares the last round's output. The limit writes
    // no header, so the writer's text is cut after its "Frame Time: " line first.
    QFile a(outputPath("writer.bvh"));
    QFile b(outputPath("limit.bvh"));
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly))
        return false;
    QByteArray writer = a.readAll();
    const int motion = int(writer.indexOf("Frame Time: "));
    writer = writer.mid(writer.indexOf('\n', motion) + 1);
    return writer == b.readAll();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    recording();
    // Registering the pair in turn makes the runs alternate, so a slow spell of the machine tends
    // to hit both sides of a ratio.
    for (int i = 0; i < kRepetitions; ++i) {
        benchmark::RegisterBenchmark("BM_BvhWriter", BM_BvhWriter)->Unit(benchmark::kMillisecond)->Iterations(1);
        benchmark::RegisterBenchmark("BM_PlainToChars", BM_PlainToChars)->Unit(benchmark::kMillisecond)->Iterations(1);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!sameMotion())
        std::printf("warning: the two writers' motion lines differ\n");
    // A benchmark filter can leave one side with fewer runs; only complete pairs are used.
    const std::size_t n = std::min(gWriterSeconds.size(), gLimitSeconds.size());
    std::vector<double> ratios;
    for (std::size_t i = 0; i < n; ++i)
        ratios.push_back(gWriterSeconds[i] / gLimitSeconds[i]);
    std::sort(ratios.begin(), ratios.end());
    // After sorting, the middle entry is the median: the third of five. For an even count it is
    // the upper of the two middle ones.
    if (!ratios.empty())
        std::printf("writer / limit over %zu interleaved runs: min %.2f, median %.2f (goal: at most 2)\n", n,
                    ratios.front(), ratios[ratios.size() / 2]);
    return 0;
}
