// Exports 10,000 frames of the synthetic recording with every kind of data
// switched on, through the KORX writer and, side by side, through a plain
// writer that formats the same numbers with std::to_chars into one buffer
// and writes it once. Reports frames per second and MB/s.

#include "korxexport.h"
#include "korxexportfactory.h"
#include "korx_bench_options.h"

#include <hostrecording.h>
#include <korhost.h>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <charconv>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using korxbench::kAllOn;
using korxbench::kFrames;

// The recording is built on the first call and shared by all later ones, so both benchmarks export
// the same data. The options are parsed on each call, but only the first call's reach the
// recording. The benchmarks call this before their timed loops, which keeps the build out of the
// measured time.
std::shared_ptr<HostRecording> recording()
{
    SyntheticOptions options;
    QString error;
    options.parse(QStringLiteral("frames=%1,full=1").arg(kFrames), &error);
    static std::shared_ptr<HostRecording> r = std::make_shared<SyntheticRecording>(options);
    return r;
}

// The static directory lasts until the program ends, when its destructor removes it. Each call
// returns the same path, so every run writes over the file of the run before.
QString outputPath()
{
    static QTemporaryDir dir;
    return dir.filePath(QStringLiteral("bench.korx"));
}

// Host, overrides and factory are set up once, outside the timed loop. Each iteration then pays
// for a new exporter, its initialisation, all the frames and the finalising.
void BM_KorxWriter(benchmark::State& state)
{
    KorHost host(recording());
    QMap<QString, QString> overrides;
    for (const char* key : kAllOn)
        overrides.insert(QString::fromLatin1(key), QStringLiteral("true"));
    // The overrides are in place before the factory is given the host, so anything it asks the
    // host for from then on meets the switched-on options.
    host.setOverrides(overrides);
    KorxExportFactory factory;
    factory.initializePlugin(host);
    qint64 bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
        exporter->initialize(outputPath());
        for (int f = 0; f < kFrames; ++f)
            exporter->exportFrame(f);
        if (!exporter->finalize(false))
            state.SkipWithError("export failed");
        bytes = QFileInfo(outputPath()).size();
    }
    // The library multiplies an iteration-invariant rate by the iteration count and divides it by
    // the total time: three iterations of 10,000 frames in 6 s give 5,000 frames/s.
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // Without a rate flag the value is reported as it stands: the size of the last file written.
    state.counters["MB"] = double(bytes) / 1e6;
}

// Appends the number with six decimals and a separating space, so 1.5 becomes "1.500000 ". The
// output does not depend on the locale. Beside a sign, the point and the decimals, the buffer has
// room for 56 integer digits, so values must stay below that size.
void put(std::string& out, double v)
{
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
    out.append(buffer, r.ptr);
    out += ' ';
}

// Takes the numbers gathered by put(), drops the space after the last one and wraps them in an
// element. It empties the text as well, so the caller can start on the next element with the same
// string. Empty text gives an empty element.
void element(std::string& out, const char* name, std::string& text)
{
    if (!text.empty())
        text.pop_back();
    out += "\t\t\t\t<";
    out += name;
    out += '>';
    out += text;
    out += "</";
    out += name;
    out += ">\n";
    text.clear();
}

// The same numbers as the writer's frames (the data kinds of the synthetic
// recording with everything on), formatted without an XML writer.
void BM_PlainToChars(benchmark::State& state)
{
    // This host gets no overrides, because the code below chooses the data itself through the
    // getters it calls.
    KorHost host(recording());
    qint64 bytes = 0;
    for (auto _ : state) {
        // The buffer starts empty in each iteration, so its growth to the full size of the file is
        // part of the measured time.
        std::string out;
        std::string t;
        const int segments = host.segmentCount();
        const int emgSamples = 40;
        for (int f = 0; f < kFrames; ++f) {
            KorPoseObject pose = host.pose(f);
            out += "\t\t\t<frame time=\"";
            out += std::to_string(pose.frameTime());
            out += "\">\n";
            for (int s = 0; s < segments; ++s) {
                const DvQuaternion q = pose.q_gb(s, PoseBase(0));
                put(t, q.w), put(t, q.x), put(t, q.y), put(t, q.z);
            }
            element(out, "orientation", t);
            using Get = DvVector (KorPoseObject::*)(int) const;
            // Member pointers let one loop write five elements, since these getters share a
            // signature. Each element holds the values of all segments.
            const std::pair<const char*, Get> vectors[] = {
                {"position", &KorPoseObject::pos_g},       {"velocity", &KorPoseObject::vel_g},
                {"acceleration", &KorPoseObject::acc_g},   {"angularVelocity", &KorPoseObject::angvel_g},
                {"angularAcceleration", &KorPoseObject::angacc_g},
            };
            for (const auto& [name, get] : vectors) {
                for (int s = 0; s < segments; ++s) {
                    const DvVector v = (pose.*get)(s);
                    for (DvSize i = 0; i < v.size; ++i)
                        put(t, v.data[i]);
                }
                element(out, name, t);
            }
            const QList<ExternalData> external = host.externalData(f);
            for (int c = 0; c < external.size(); ++c) {
                // Only the channel's first value is read, and it is written 40 times to give the
                // element its length; a channel without values gets 40 zeros.
                for (int s = 0; s < emgSamples; ++s)
                    put(t, c < external.size() && external[c].values.size ? external[c].values.data[0] : 0.0);
                element(out, "externalData", t);
            }
            const std::pair<const char*, Get> sensors[] = {
                {"sensorFreeAcceleration", &KorPoseObject::accG_s}, {"sensorMagneticField", &KorPoseObject::mag_s},
                {"sensorAcceleration", &KorPoseObject::acc_s},      {"sensorAngularVelocity", &KorPoseObject::angvel_s},
            };
            for (const auto& [name, get] : sensors) {
                // Segments without sensor data are left out rather than filled with zeros. The
                // orientation loop below applies the same test, so the sensors come in the same
                // order in all five elements.
                for (int s = 0; s < segments; ++s)
                    if (host.availableSensorData(s)) {
                        const DvVector v = (pose.*get)(s);
                        for (DvSize i = 0; i < v.size; ++i)
                            put(t, v.data[i]);
                    }
                element(out, name, t);
            }
            for (int s = 0; s < segments; ++s)
                if (host.availableSensorData(s)) {
                    const DvQuaternion q = pose.q_s(s);
                    put(t, q.w), put(t, q.x), put(t, q.y), put(t, q.z);
                }
            element(out, "sensorOrientation", t);
            for (int j = 0; j < pose.jointCount(); ++j) {
                const DvVector v = pose.jointAngles(j);
                for (DvSize i = 0; i < v.size; ++i)
                    put(t, v.data[i]);
            }
            element(out, "jointAngle", t);
            for (int j = 0; j < pose.jointCount(); ++j) {
                const DvVector v = pose.jointAnglesXzy(j);
                for (DvSize i = 0; i < v.size; ++i)
                    put(t, v.data[i]);
            }
            element(out, "jointAngleXZY", t);
            // Both angle elements of one hand are written before the next hand's, unlike the
            // finger orientations and positions further down, where each kind covers both hands
            // first.
            for (int hand = 0; hand < 2; ++hand) {
                for (int j = 0; j < 19; ++j) {
                    const DvVector a = pose.fingerTrackingJointAngles(DvHandId(hand), j);
                    for (DvSize i = 0; i < a.size; ++i)
                        put(t, a.data[i]);
                }
                element(out, "jointAngleFingers", t);
                for (int j = 0; j < 19; ++j) {
                    const DvVector a = pose.fingerTrackingJointAnglesXzy(DvHandId(hand), j);
                    for (DvSize i = 0; i < a.size; ++i)
                        put(t, a.data[i]);
                }
                element(out, "jointAngleFingersXZY", t);
            }
            for (int e = 0; e < 6; ++e) {
                const DvVector a = pose.jointAnglesErgo(ErgoIdx(e));
                for (DvSize i = 0; i < a.size; ++i)
                    put(t, a.data[i]);
            }
            element(out, "jointAngleErgo", t);
            for (int e = 0; e < 6; ++e) {
                const DvVector a = pose.jointAnglesErgoXzy(ErgoIdx(e));
                for (DvSize i = 0; i < a.size; ++i)
                    put(t, a.data[i]);
            }
            element(out, "jointAngleErgoXZY", t);
            // The braced list keeps its three vectors alive until the loop ends, so the reference
            // stays valid.
            for (const DvVector& v : {pose.centerOfMassPos(true), pose.centerOfMassVel(true), pose.centerOfMassAcc(true)})
                for (DvSize i = 0; i < v.size; ++i)
                    put(t, v.data[i]);
            element(out, "centerOfMass", t);
            for (int hand = 0; hand < 2; ++hand) {
                for (int k = 0; k < 20; ++k) {
                    const DvQuaternion q = pose.fingerTrackingData(DvHandId(hand), k).orientation;
                    put(t, q.w), put(t, q.x), put(t, q.y), put(t, q.z);
                }
                element(out, "orientationFingers", t);
            }
            for (int hand = 0; hand < 2; ++hand) {
                for (int k = 0; k < 20; ++k) {
                    // Should the call return a temporary, binding this reference to its member
                    // keeps the whole object alive for the block.
                    const DvVector3& p = pose.fingerTrackingData(DvHandId(hand), k).position;
                    put(t, p.values[0]), put(t, p.values[1]), put(t, p.values[2]);
                }
                element(out, "positionFingers", t);
            }
            out += "\t\t\t</frame>\n";
        }
        std::FILE* file = std::fopen(outputPath().toLocal8Bit().constData(), "wb");
        // Closing belongs to the check because buffered bytes may reach the file only then, and
        // that last write can fail too.
        if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0)
            state.SkipWithError("write failed");
        bytes = qint64(out.size());
    }
    state.counters["frames/s"] = benchmark::Counter(double(kFrames), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["MB"] = double(bytes) / 1e6;
}

} // namespace

// The iteration count is fixed, so the library does not search for one. Without UseRealTime the
// rates are based on CPU time, so time spent waiting for the disk does not count.
BENCHMARK(BM_KorxWriter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainToChars)->Unit(benchmark::kMillisecond)->Iterations(3);
