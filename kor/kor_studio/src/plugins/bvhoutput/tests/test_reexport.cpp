// Re-export round trips as a user makes them: the synthetic recording saved
// as KORX, then that KORX file exported again through `korhost` to BVH, FBX
// (both rigs, other units) and xlsx. Blender's own importers read every BVH
// and FBX file and Python's ElementTree every KORX file, all in one Blender
// process; openpyxl reads the workbooks. Every bone, node and cell must hold
// what the KORX file holds: props, fingers, frames the file left out, frame
// skip, and the frames' timing.

#include "bvhtesthelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>

using namespace bvhtest;

namespace {

// One recording to be saved as KORX. The name becomes the base name of the file and the key under
// which the path is looked up later; the second string is appended to "synthetic:" to describe the
// recording to korhost.
struct Trip {
    const char* name;
    const char* synthetic;
    QStringList korxSettings;
};

// FbxSkeleton and FbxNodes come from the same plug-in. They differ in the outputPreset setting and
// in how their bones are named.
enum Kind { Bvh, FbxSkeleton, FbxNodes, Xlsx };

// One export made from a KORX file, together with what is needed to check it afterwards.
struct Export {
    QString trip;
    Kind kind;
    // Each entry is passed on as one "--set" argument. checkScene() reads frameSkip and
    // outputPreset back out of this list, so the expectations follow the settings.
    QStringList settings;
    // Blender's position of a bone per host metre (BVH: the file's unit).
    double scale;
    // Left empty by exportsOf() and filled in by SetUpTestSuite() once the temporary directory is
    // known.
    QString path;
};

// In the "skip" trip the frames are already dropped when the KORX file is written, so that file
// holds only every third frame and the exports made from it have to cope with the gaps.
const Trip kTrips[] = {
    {"props", "frames=40,props=2", {}},
    {"fingers", "frames=40,fingers=1", {}},
    {"invalid", "frames=40,props=1,fingers=1,invalid=7", {}},
    {"skip", "frames=60,props=1,fingers=1", {"frameSkip=2"}},
    {"full", "frames=40,full=1", {"includeJointAngle=true", "includeTimeCode=true"}},
};

// The first four exports are made for every trip. The scale has to match the settings next to it:
// for BVH it equals outputScale (100 by default), for FBX it stays 1.0 whatever outputScale says.
std::vector<Export> exportsOf(const QString& trip)
{
    std::vector<Export> e = {
        {trip, Bvh, {}, 100.0, {}},
        {trip, FbxSkeleton, {"exportFormat=binary"}, 1.0, {}},
        {trip, FbxNodes, {"exportFormat=binary", "outputPreset=Nodes"}, 1.0, {}},
        {trip, Xlsx, {}, 1.0, {}},
    };
    if (trip == QLatin1String("skip") || trip == QLatin1String("invalid")) {
        // Frames skipped again on the way out.
        e.push_back({trip, Bvh, {"frameSkip=2"}, 100.0, {}});
        // In the "skip" trip the two steps do not line up: the KORX file holds frames 0, 3, 6 and
        // so on, while frameSkip=1 takes the even numbers, so only 0, 6, 12 and so on remain.
        e.push_back({trip, FbxSkeleton, {"exportFormat=binary", "frameSkip=1"}, 1.0, {}});
    }
    if (trip == QLatin1String("props")) {
        // Other presets and units: Blender reads the unit the file declares.
        e.push_back({trip, Bvh, {"outputPreset=3D Studio Max", "outputScale=1"}, 1.0, {}});
        e.push_back({trip, FbxSkeleton, {"exportFormat=binary", "outputScale=1"}, 1.0, {}});
        e.push_back({trip, FbxNodes, {"exportFormat=binary", "outputPreset=Nodes", "outputScale=39.3700787"}, 1.0, {}});
    }
    return e;
}

const char* pluginOf(Kind k)
{
    return k == Bvh ? "BvhOutput" : k == Xlsx ? "SheetExport" : "FbxOutput";
}

const char* suffixOf(Kind k)
{
    return k == Bvh ? "bvh" : k == Xlsx ? "xlsx" : "fbx";
}

// Runs one export in a process of its own. The caller has to look at the exit code, as nothing is
// checked here.
ProcessResult korhost(const QString& settings, const QString& plugin, const QString& recording, const QString& out,
                      const QStringList& sets)
{
    QStringList args{QStringLiteral("--settings"), settings, QStringLiteral("export"), plugin,
                     QStringLiteral("--recording"), recording, QStringLiteral("--out"), out};
    for (const QString& s : sets)
        args << QStringLiteral("--set") << s;
    return run(korhostPath(), args);
}

// Text that does not parse as a JSON object gives an empty object instead of an error, so callers
// test for isEmpty() or a missing "ok".
QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(readAll(path)).object();
}

// What a bone or node stands for: a segment, or finger segment k of a hand.
struct Source {
    // Either segment is set, or hand and k are; the unused members stay at -1. Hand 0 is the left
    // one, 1 the right one.
    int segment = -1;
    int hand = -1;
    int k = -1;
};

// The names each writer gives the segments and fingers of a recording with
// these segment and finger labels.
QMap<QString, Source> sourcesOf(Kind kind, const QStringList& segments, bool fingers, const QStringList fingerLabels[2])
{
    // Both name tables are indexed by the segment's position in the KORX file, so their order must
    // stay that of the recording's first 23 segments.
    static const char* const mobu[23] = {
        "Hips",          "Chest",         "Chest2",     "Chest3",     "Chest4",       "Neck",      "Head",
        "RightCollar",   "RightShoulder", "RightElbow", "RightWrist", "LeftCollar",   "LeftShoulder", "LeftElbow",
        "LeftWrist",     "RightHip",      "RightKnee",  "RightAnkle", "RightToe",     "LeftHip",   "LeftKnee",
        "LeftAnkle",     "LeftToe"};
    static const char* const skeleton[23] = {
        "Hips",         "Spine",        "Spine1",   "Spine2",    "Spine3",       "Neck",     "Head",
        "RightShoulder", "RightArm",    "RightForeArm", "RightHand", "LeftShoulder", "LeftArm", "LeftForeArm",
        "LeftHand",     "RightUpLeg",   "RightLeg", "RightFoot", "RightToeBase", "LeftUpLeg", "LeftLeg",
        "LeftFoot",     "LeftToeBase"};
    static const char* const fingerParts[5] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};
    static const char* const bvhFingers[15] = {"Finger0", "Finger01", "Finger02", "Finger1", "Finger11",
                                               "Finger12", "Finger2", "Finger21", "Finger22", "Finger3",
                                               "Finger31", "Finger32", "Finger4", "Finger41", "Finger42"};
    // The segment of the hand that each name in bvhFingers stands for, entry by entry. Finger21 is
    // entry 7 and therefore segment 10. The numbers 0, 4, 8, 12 and 16 have no bone of their own
    // in the BVH file.
    static const int bvhFingerSegments[15] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 17, 18, 19};
    QMap<QString, Source> m;
    for (int s = 0; s < segments.size(); ++s) {
        QString name;
        // Segments from 23 on are props and are named the same way in every format, counted from
        // 1: segment 23 is Prop1. Only the FBX nodes use the recording's own segment labels.
        if (kind == FbxNodes || s >= 23)
            name = s >= 23 ? QStringLiteral("Prop%1").arg(s - 22) : segments[s];
        else
            name = QLatin1String(kind == Bvh ? mobu[s] : skeleton[s]);
        m.insert(name, Source{s, -1, -1});
    }
    if (!fingers)
        return m;
    for (int hand = 0; hand < 2; ++hand) {
        const char* side = hand == 0 ? "Left" : "Right";
        if (kind == Bvh) {
            for (int i = 0; i < 15; ++i)
                m.insert(QLatin1String(side) + QLatin1String(bvhFingers[i]), Source{-1, hand, bvhFingerSegments[i]});
            continue;
        }
        // Every fourth segment is left out and 0 is never reached, which leaves 15 per hand, as in
        // the BVH table. For the skeleton, k / 4 picks the finger and k % 4 the joint: k = 7 on
        // the right hand gives RightHandIndex3.
        for (int k = 1; k < 20; ++k) {
            if (k % 4 == 0)
                continue;
            const QString name = kind == FbxNodes
                                     ? fingerLabels[hand].value(k)
                                     : QStringLiteral("%1Hand%2%3").arg(side, fingerParts[k / 4]).arg(k % 4);
            m.insert(name, Source{-1, hand, k});
        }
    }
    return m;
}

// Host metres of a source in a KORX frame; false when the frame holds none.
bool korxPosition(const QJsonObject& frame, const Source& s, double out[3])
{
    const QJsonArray a = s.segment >= 0 ? frame.value(QStringLiteral("position")).toArray()
                                        : frame.value(s.hand == 0 ? QStringLiteral("fingersLeft")
                                                                  : QStringLiteral("fingersRight"))
                                              .toArray();
    // The arrays are flat, three numbers per segment. Segment 22 starts at 66 and needs an array
    // of at least 69. A missing array reads as empty, so the function returns false and leaves out
    // untouched.
    const int i = 3 * (s.segment >= 0 ? s.segment : s.k);
    if (i + 2 >= a.size())
        return false;
    for (int c = 0; c < 3; ++c)
        out[c] = a[i + c].toDouble();
    return true;
}

// Makes and reads all files once for the whole suite; the tests then only compare the results held
// in the static members.
class Reexport : public ::testing::Test
{
protected:
    // Runs in three stages: the KORX files, the exports made from them, then the readers over
    // everything. The first failing export stores its message in s_failure and ends the setup.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir();
        const QString settings = s_dir->filePath(QStringLiteral("settings"));
        for (const Trip& t : kTrips) {
            const QString korx = s_dir->filePath(QLatin1String(t.name) + QStringLiteral(".korx"));
            const ProcessResult r = korhost(settings, QStringLiteral("KorxExport"),
                                            QStringLiteral("synthetic:") + QLatin1String(t.synthetic), korx,
                                            t.korxSettings);
            if (r.exitCode != 0) {
                s_failure = QStringLiteral("KORX export of %1: %2").arg(QLatin1String(t.name), r.err);
                return;
            }
            s_korx.insert(QLatin1String(t.name), korx);
            int n = 0;
            // Taken by value because the path is filled in on the copy that goes into s_exports.
            for (Export e : exportsOf(QLatin1String(t.name))) {
                // The counter runs over all exports of a trip, so two files of the same kind get
                // different names, such as props-0.bvh and props-4.bvh. The base name also gives
                // each export its own settings path.
                e.path = s_dir->filePath(
                    QStringLiteral("%1-%2.%3").arg(QLatin1String(t.name)).arg(n++).arg(suffixOf(e.kind)));
                // Each export with its own settings, the defaults otherwise.
                const QString own = s_dir->filePath(QStringLiteral("settings-%1").arg(QFileInfo(e.path).baseName()));
                const ProcessResult x = korhost(own, QLatin1String(pluginOf(e.kind)), korx, e.path, e.settings);
                if (x.exitCode != 0) {
                    s_failure = QStringLiteral("%1 from %2.korx: %3").arg(QLatin1String(pluginOf(e.kind)),
                                                                          QLatin1String(t.name), x.err);
                    return;
                }
                s_exports.push_back(e);
            }
        }
        // The KORX files go to Blender along with the BVH and FBX files, so that one report holds
        // both sides of the comparison.
        QStringList files = s_korx.values();
        QStringList workbooks;
        for (const Export& e : s_exports)
            (e.kind == Xlsx ? workbooks : files) << e.path;
        const QString blender = QStandardPaths::findExecutable(QStringLiteral("blender"));
        // Without Blender s_blender stays null and the scene test is skipped. A Blender that runs
        // but reports nothing counts as a failure.
        if (!blender.isEmpty()) {
            const QString json = s_dir->filePath(QStringLiteral("blender.json"));
            const ProcessResult r = run(blender,
                                        QStringList{QStringLiteral("-b"), QStringLiteral("--factory-startup"),
                                                    QStringLiteral("--python"),
                                                    sourceDir() + QStringLiteral("/tests/reexport_blender.py"),
                                                    QStringLiteral("--"), json} +
                                            files,
                                        900000);
            s_blender = new QJsonObject(readJson(json));
            if (s_blender->isEmpty())
                s_failure = QStringLiteral("Blender reported nothing: ") + r.out.right(2000) + r.err.right(2000);
        }
        const QString python = QStringLiteral("/usr/bin/python3");
        // Finding Python is not enough, so the import is tried first. If it fails, s_xlsx stays
        // null and the workbook test is skipped.
        if (QFileInfo::exists(python) &&
            run(python, {QStringLiteral("-c"), QStringLiteral("import openpyxl")}).exitCode == 0) {
            const QString json = s_dir->filePath(QStringLiteral("xlsx.json"));
            // The KORX files are read here as well, so the workbooks can be checked on a machine
            // without Blender. A run that leaves no report shows up later, when checkWorkbook()
            // finds no sheets.
            run(python, QStringList{sourceDir() + QStringLiteral("/tests/reexport_xlsx.py"), json,
                                    QStringLiteral("Segment Position,Joint Angles ZXY")} +
                            workbooks + s_korx.values());
            s_xlsx = new QJsonObject(readJson(json));
        }
    }
    static void TearDownTestSuite()
    {
        delete s_blender;
        delete s_xlsx;
        delete s_dir;
        // Back to null, because the tests take a null pointer to mean that the reader is not
        // installed.
        s_blender = s_xlsx = nullptr;
        s_dir = nullptr;
        s_exports.clear();
        s_korx.clear();
    }

    void SetUp() override
    {
        // Reports a failure of the shared setup in each test. After a fatal failure in SetUp(),
        // GoogleTest does not run the test body.
        ASSERT_TRUE(s_failure.isEmpty()) << s_failure.toStdString();
    }

    // The KORX file as Python's ElementTree reads it (in Blender's process
    // or openpyxl's).
    static QJsonObject korxOf(const QString& trip)
    {
        const QString path = s_korx.value(trip);
        // Blender's report comes first, then the one made for the workbooks. If neither has the
        // file the result is an empty object, which has no "ok" and fails the caller's check.
        if (s_blender && s_blender->contains(path))
            return s_blender->value(path).toObject();
        return s_xlsx ? s_xlsx->value(path).toObject() : QJsonObject();
    }

    // Each file's checks; a failed assertion ends that file's only.
    static void checkScene(const Export& e);
    static void checkWorkbook(const Export& e);

    // These are static because GoogleTest creates a new fixture object for each test, while the
    // files must survive from one test to the next.
    static QTemporaryDir* s_dir;
    static QString s_failure;
    // From the name of a trip to the path of its KORX file. The path is also the key of that file
    // in both reports.
    static QMap<QString, QString> s_korx;
    static std::vector<Export> s_exports;
    static QJsonObject* s_blender;
    static QJsonObject* s_xlsx;
};

QTemporaryDir* Reexport::s_dir = nullptr;
QString Reexport::s_failure;
QMap<QString, QString> Reexport::s_korx;
std::vector<Export> Reexport::s_exports;
QJsonObject* Reexport::s_blender = nullptr;
QJsonObject* Reexport::s_xlsx = nullptr;

// Every BVH and FBX file read by Blender: the bones and nodes the KORX file's
// segments and fingers call for, one line per frame of the recording (BVH)
// or one key per frame the file holds at its own time (FBX), and every bone
// where the KORX file has it.
TEST_F(Reexport, BlenderAgreesWithTheKorxFile)
{
    if (!s_blender)
        GTEST_SKIP() << "Blender is not installed";
    for (const Export& e : s_exports)
        if (e.kind != Xlsx)
            checkScene(e);
}

void Reexport::checkScene(const Export& e)
{
    SCOPED_TRACE(QStringLiteral("%1 from %2.korx (%3)")
                     .arg(QFileInfo(e.path).fileName(), e.trip, e.settings.join(QLatin1Char(' ')))
                     .toStdString());
    const QJsonObject korx = korxOf(e.trip);
    ASSERT_TRUE(korx.value(QStringLiteral("ok")).toBool())
        << korx.value(QStringLiteral("error")).toString().toStdString();
    const QJsonObject got = s_blender->value(e.path).toObject();
    ASSERT_TRUE(got.value(QStringLiteral("ok")).toBool())
        << got.value(QStringLiteral("error")).toString().toStdString();

    const double rate = korx.value(QStringLiteral("rate")).toDouble();
    QList<QJsonObject> normal;
    QJsonObject calibration;
    for (const QJsonValue& v : korx.value(QStringLiteral("frames")).toArray()) {
        const QJsonObject f = v.toObject();
        if (f.value(QStringLiteral("type")).toString() == QLatin1String("normal"))
            normal << f;
        else if (f.value(QStringLiteral("type")).toString() == QLatin1String("identity"))
            calibration = f;
    }
    // Guards the comparisons below, which would have little or nothing to check in a nearly empty
    // recording.
    ASSERT_GT(normal.size(), 10);
    ASSERT_FALSE(calibration.isEmpty());
    // The time of the first normal frame is the zero point for all frame numbers and sample times
    // below.
    const int t0 = normal[0].value(QStringLiteral("time")).toInt();
    const int span = normal.last().value(QStringLiteral("time")).toInt() - t0;
    const bool fingers = !normal[0].value(QStringLiteral("fingersLeft")).toArray().isEmpty();
    QStringList segments, fingerLabels[2];
    for (const QJsonValue& v : korx.value(QStringLiteral("segments")).toArray())
        segments << v.toString();
    for (const QJsonValue& v : korx.value(QStringLiteral("fingerSegmentsLeft")).toArray())
        fingerLabels[0] << v.toString();
    for (const QJsonValue& v : korx.value(QStringLiteral("fingerSegmentsRight")).toArray())
        fingerLabels[1] << v.toString();
    const QMap<QString, Source> sources = sourcesOf(e.kind, segments, fingers, fingerLabels);

    // Only the export's own frameSkip counts here. One used when the KORX file was written shows
    // up merely as gaps in that file. The 10 is the length of "frameSkip=".
    int skip = 0;
    for (const QString& set : e.settings)
        if (set.startsWith(QLatin1String("frameSkip=")))
            skip = set.mid(10).toInt();
    const double fps = rate / (skip + 1);
    EXPECT_NEAR(got.value(QStringLiteral("fps")).toDouble(), fps, 1e-6);
    // The frames the export takes: every (skip + 1)-th frame of the
    // recording, numbered by time, that the file holds.
    QList<QJsonObject> taken;
    // A frame's number comes from its time and not from its place in the list, so a gap does not
    // shift which frames are taken. Times are whole milliseconds, hence the rounding: at 60 frames
    // per second, frame 1 at 17 ms gives 1.02 and so 1.
    for (const QJsonObject& f : normal)
        if (std::lround((f.value(QStringLiteral("time")).toInt() - t0) * rate / 1000.0) % (skip + 1) == 0)
            taken << f;
    const QJsonObject bones = got.value(QStringLiteral("bones")).toObject();
    // Checks that each expected bone exists. Further bones in the file are not reported.
    for (auto it = sources.cbegin(); it != sources.cend(); ++it)
        EXPECT_TRUE(bones.contains(it.key())) << "no bone " << it.key().toStdString();

    if (e.kind == Bvh) {
        // The rest pose stands symmetric, the arms outside the body: a
        // T-pose (Motion Builder) or hanging (3D Studio Max).
        const QJsonObject rest = got.value(QStringLiteral("rest")).toObject();
        // Left and right must mirror each other in x, with the right side at negative x and z
        // pointing up. The tolerances are multiplied by the scale, so they mean the same length in
        // every unit.
        for (const char* joint : {"Shoulder", "Elbow", "Wrist", "Hip", "Knee", "Ankle"}) {
            const QJsonArray r = rest.value(QStringLiteral("Right") + QLatin1String(joint)).toArray();
            const QJsonArray l = rest.value(QStringLiteral("Left") + QLatin1String(joint)).toArray();
            ASSERT_EQ(r.size(), 3) << joint;
            ASSERT_EQ(l.size(), 3) << joint;
            EXPECT_NEAR(r[0].toDouble(), -l[0].toDouble(), 1e-6 * e.scale) << joint;
            EXPECT_NEAR(r[1].toDouble(), l[1].toDouble(), 1e-6 * e.scale) << joint;
            EXPECT_NEAR(r[2].toDouble(), l[2].toDouble(), 1e-6 * e.scale) << joint;
            EXPECT_LT(r[0].toDouble(), 0.0) << joint;
        }
        const QJsonArray shoulder = rest.value(QStringLiteral("RightShoulder")).toArray();
        const QJsonArray wrist = rest.value(QStringLiteral("RightWrist")).toArray();
        if (e.settings.contains(QStringLiteral("outputPreset=3D Studio Max"))) {
            EXPECT_NEAR(wrist[0].toDouble(), shoulder[0].toDouble(), 1e-6 * e.scale);
            // The wrist must hang more than half a metre below the shoulder, which is 0.5 in a
            // file written in metres and 50 in one written in centimetres.
            EXPECT_LT(wrist[2].toDouble(), shoulder[2].toDouble() - 0.5 * e.scale);
        } else {
            EXPECT_NEAR(wrist[2].toDouble(), shoulder[2].toDouble(), 1e-6 * e.scale);
            EXPECT_LT(wrist[0].toDouble(), shoulder[0].toDouble() - 0.5 * e.scale);
        }
    }

    const QJsonArray samples = got.value(QStringLiteral("samples")).toArray();
    // BVH: a line per frame of the recording, the frames the file left
    // out included; FBX: a key per frame the file holds.
    const int frames = int(std::lround(span * rate / 1000.0)) + 1;
    // Division rounded up, since frame 0 always gets a line: 40 frames with a skip of 2 give (40 +
    // 2) / 3 = 14 lines, for frames 0, 3 and so on up to 39.
    const int lines = (frames + skip) / (skip + 1);
    ASSERT_EQ(samples.size(), e.kind == Bvh ? lines : int(taken.size()));
    // Sample times are measured from the first sample, so it does not matter at which frame number
    // the imported animation begins.
    const double first = samples[0].toObject().value(QStringLiteral("frame")).toDouble();
    // The deviations of all bones and samples are gathered into one figure with its place, so a
    // displaced skeleton gives one message and not thousands.
    double worst = 0.0;
    QString worstAt;
    for (int i = 0; i < samples.size(); ++i) {
        const QJsonObject sample = samples[i].toObject();
        // Turns the sample's frame number into recording time in milliseconds. It uses the rate of
        // the exported file, already divided by the frame skip.
        const double at = t0 + (sample.value(QStringLiteral("frame")).toDouble() - first) * 1000.0 / fps;
        // The frame shown: the calibration pose first, then the last frame
        // taken at or before the sample's time.
        QJsonObject frame = calibration;
        if (i > 0) {
            // Finds the last taken frame that is not later than the sample, so a BVH line for a
            // missing frame is expected to repeat the frame before it. The half millisecond allows
            // for rounded times: a sample at 16.67 ms must still match a frame stored at 17 ms.
            int j = 0;
            while (j + 1 < taken.size() && taken[j + 1].value(QStringLiteral("time")).toInt() <= at + 0.5)
                ++j;
            frame = taken[j];
            if (e.kind != Bvh) {
                // Keys at the frames' own times.
                EXPECT_EQ(j, i);
                EXPECT_NEAR(at, taken[i].value(QStringLiteral("time")).toInt(), 1.0) << "key " << i;
            }
        }
        const QJsonObject pos = sample.value(QStringLiteral("pos")).toObject();
        for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
            double h[3];
            // The file's calibration pose holds no fingers.
            if (!korxPosition(frame, it.value(), h))
                continue;
            // A bone missing from the sample reads as an empty array, and the assertion stops
            // before it is indexed.
            const QJsonArray g = pos.value(it.key()).toArray();
            ASSERT_EQ(g.size(), 3) << it.key().toStdString() << " at " << i;
            // Blender's axes: host (x, y, z) becomes (y, -x, z).
            const double want[3] = {e.scale * h[1], -e.scale * h[0], e.scale * h[2]};
            for (int a = 0; a < 3; ++a) {
                // Divided by the scale to get back to metres, so one limit serves files in every
                // unit.
                const double d = std::fabs(g[a].toDouble() - want[a]) / e.scale;
                if (!(d <= worst)) {
                    worst = d;
                    worstAt = QStringLiteral("%1 at sample %2 axis %3: %4 for %5")
                                  .arg(it.key())
                                  .arg(i)
                                  .arg(a)
                                  .arg(g[a].toDouble())
                                  .arg(want[a]);
                }
            }
        }
    }
    // The limit is in host metres, that is 0.2 mm.
    EXPECT_LE(worst, 2e-4) << worstAt.toStdString();
}

// Workbooks made from the KORX files: every position the file holds, in the
// row of its frame, and a named title over every joint angle column.
TEST_F(Reexport, WorkbooksAgreeWithTheKorxFile)
{
    if (!s_xlsx)
        GTEST_SKIP() << "openpyxl is not installed";
    for (const Export& e : s_exports)
        if (e.kind == Xlsx)
            checkWorkbook(e);
}

void Reexport::checkWorkbook(const Export& e)
{
    SCOPED_TRACE(QStringLiteral("%1 from %2.korx").arg(QFileInfo(e.path).fileName(), e.trip).toStdString());
    const QJsonObject korx = korxOf(e.trip);
    const QJsonObject sheets = s_xlsx->value(e.path).toObject().value(QStringLiteral("sheets")).toObject();
    // Covers a workbook missing from the report as well as one that could not be read. In the
    // second case the script's own message is printed.
    ASSERT_FALSE(sheets.isEmpty())
        << s_xlsx->value(e.path).toObject().value(QStringLiteral("error")).toString().toStdString();
    const double rate = korx.value(QStringLiteral("rate")).toDouble();
    QMap<int, QJsonObject> byFrame;
    // Negative until the first normal frame has been seen; that frame then becomes number 0.
    // Frames of other types must not set it, so they are skipped before this is tested.
    int t0 = -1;
    for (const QJsonValue& v : korx.value(QStringLiteral("frames")).toArray()) {
        const QJsonObject f = v.toObject();
        if (f.value(QStringLiteral("type")).toString() != QLatin1String("normal"))
            continue;
        if (t0 < 0)
            t0 = f.value(QStringLiteral("time")).toInt();
        byFrame.insert(int(std::lround((f.value(QStringLiteral("time")).toInt() - t0) * rate / 1000.0)), f);
    }
    QStringList segments;
    for (const QJsonValue& v : korx.value(QStringLiteral("segments")).toArray())
        segments << v.toString();

    const QJsonArray rows = sheets.value(QStringLiteral("Segment Position")).toArray();
    ASSERT_GT(rows.size(), 1);
    const QJsonArray titles = rows[0].toArray();
    // Maps a title to its column. Only the props are looked up this way; the body's columns are
    // computed from their position.
    QMap<QString, int> column;
    for (int c = 0; c < titles.size(); ++c)
        column.insert(titles[c].toString(), c);
    int checked = 0;
    for (int r = 1; r < rows.size(); ++r) {
        const QJsonArray row = rows[r].toArray();
        // The first column holds the frame number, counted from 0 like the keys of byFrame.
        const int frame = row[0].toInt();
        if (!byFrame.contains(frame))
            continue;
        const QJsonArray p = byFrame.value(frame).value(QStringLiteral("position")).toArray();
        // The body's 23 segments first, in order; the props under their
        // own titles.
        for (int s = 0; s < segments.size(); ++s)
            for (int a = 0; a < 3; ++a) {
                const QString axis = QStringLiteral(" ") + QLatin1Char("xyz"[a]);
                // Column 0 is the frame number, then come three columns per segment: segment 2,
                // axis y is column 1 + 3 * 2 + 1 = 8. Segment 23 is looked up as "Prop Tracker 1",
                // and a title that is not there gives -1, which the assertion below rejects.
                const int c =
                    s < 23 ? 1 + 3 * s + a : column.value(QStringLiteral("Prop Tracker %1").arg(s - 22) + axis, -1);
                // Comparing the axis letter in the title catches columns shifted by one or two,
                // which the range check alone would let through.
                ASSERT_TRUE(c > 0 && c < row.size() && titles[c].toString().endsWith(axis)) << s << axis.toStdString();
                EXPECT_NEAR(row[c].toDouble(), p[3 * s + a].toDouble(), 2e-6)
                    << titles[c].toString().toStdString() << " frame " << frame;
            }
        ++checked;
    }
    // Rows without a matching KORX frame were passed over, so only this count shows whether the
    // held frames had their rows. Without it, a sheet with unrelated frame numbers would pass.
    EXPECT_EQ(checked, byFrame.size());

    // A workbook without this sheet is accepted; the checks apply only where it was written.
    if (sheets.contains(QStringLiteral("Joint Angles ZXY"))) {
        const QJsonArray joints = sheets.value(QStringLiteral("Joint Angles ZXY")).toArray();
        ASSERT_GT(joints.size(), 0);
        int named = 0;
        for (const QJsonValue& t : joints[0].toArray()) {
            const QString title = t.toString();
            // A leading space means that the joint name before the axis is missing.
            EXPECT_FALSE(title.isEmpty() || title.startsWith(QLatin1Char(' '))) << '"' << title.toStdString() << '"';
            ++named;
        }
        // The body's 22 joints of three angles, and 19 per hand with
        // fingers.
        const bool fingers = !korx.value(QStringLiteral("fingerSegmentsLeft")).toArray().isEmpty();
        // 66 is 22 * 3 and 114 is 2 * 19 * 3, so a recording with fingers needs more than 180
        // titles. The comparison is strict, so there must be at least one title beyond the angle
        // columns.
        EXPECT_GT(named, 66 + (fingers ? 114 : 0));
    }
}

} // namespace
