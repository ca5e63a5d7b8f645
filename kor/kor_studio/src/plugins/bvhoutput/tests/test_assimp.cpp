// Files of the BVH writer read back by Assimp's importer (a strict reader:
// it refuses a file whose "Frames:" promises more lines than it holds). The
// forward kinematics of every joint, computed from Assimp's nodes and keys,
// must land where the host has the joint, for every preset, with and without
// fingers, with a prop at the right hand and with reference poses whose
// orientations are not the identity.

#include "bvhtesthelpers.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>

using namespace bvhtest;

namespace {

// The output of bvh_assimp_check read back into lists: names and parents run in parallel, a parent
// is an index into names (-1 for the root), and frames holds three numbers per node in the order
// of names. ok turns true only at the very end of readWithAssimp, so any early return leaves a
// refused scene.
struct AssimpScene {
    bool ok = false;
    QString error;
    QStringList names;
    QList<int> parents;
    QList<std::vector<double>> frames;
};

AssimpScene readWithAssimp(const QString& path)
{
    AssimpScene s;
    const ProcessResult r = run(assimpCheckPath(), {path});
    // The checker prints Assimp's message to stderr and exits with 1 when the file does not load;
    // that text becomes the reason the tests show.
    if (r.exitCode != 0) {
        s.error = r.err;
        return s;
    }
    // The output ends with a line feed, which would give an empty last item; skipping empty parts
    // keeps the line numbers used below exact.
    QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.isEmpty() || !lines[0].startsWith(QLatin1String("nodes ")))
        return s;
    const int n = lines[0].mid(6).toInt();
    for (int i = 1; i <= n && i < lines.size(); ++i) {
        const QStringList parts = lines[i].split(QLatin1Char(' '));
        s.names << parts.value(0);
        s.parents << parts.value(1).toInt();
    }
    if (lines.size() <= n + 1 || !lines[n + 1].startsWith(QLatin1String("frames ")))
        return s;
    const int frames = lines[n + 1].mid(7).toInt();
    for (int f = 0; f < frames && n + 2 + f < lines.size(); ++f) {
        std::vector<double> values;
        for (const QString& v : lines[n + 2 + f].split(QLatin1Char(' ')))
            values.push_back(v.toDouble());
        s.frames << values;
    }
    // Output cut off before the announced number of frame lines counts as a failure, although
    // error stays empty then.
    s.ok = s.frames.size() == frames;
    return s;
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test body itself. The do/while makes it one statement that takes a semicolon.
#define REQUIRE_ASSIMP()                                                                                               \
    do {                                                                                                               \
        if (!QFileInfo::exists(assimpCheckPath()))                                                                     \
            GTEST_SKIP() << "Assimp's importer is not available (libassimp-dev)";                                    \
    } while (0)

// The texts the outputPreset option accepts; a number other than 1 or 2 gives the Poser text.
const char* presetText(int preset)
{
    return preset == 1 ? "Motion Builder" : preset == 2 ? "3D Studio Max" : "Poser 6";
}

// Exports through the built plug-in with `korhost export` when the
// reference is the calibration pose, otherwise in this process over a
// recording whose calibration pose is another pose.
bool exportFile(const QString& options, int referenceFrame, const QMap<QString, QString>& settings,
                const QString& path, QString* error)
{
    if (referenceFrame == -3) {
        // Each call gets its own settings directory, deleted on return, so nothing stored there by
        // one export reaches the next.
        QTemporaryDir settingsDir;
        QStringList args{QStringLiteral("--settings"), settingsDir.path(), QStringLiteral("export"),
                         QStringLiteral("BvhOutput"), QStringLiteral("--recording"),
                         QStringLiteral("synthetic:") + options, QStringLiteral("--out"), path};
        // Each setting becomes two arguments, for example --set and outputScale=100.
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            args << QStringLiteral("--set") << it.key() + QLatin1Char('=') + it.value();
        const ProcessResult r = run(korhostPath(), args);
        *error = r.err;
        return r.exitCode == 0;
    }
    // The swapped calibration pose exists only in ReferenceRecording, a class of this process, and
    // the arguments given to korhost have no way to name it.
    KorHost host(synthetic(options, referenceFrame));
    const ExportResult r = exportInProcess(host, settings, path);
    *error = r.error;
    return r.ok;
}

struct FkCase {
    int preset;
    bool fingers;
    int reference; // -3 the calibration pose, -2 the T-pose, else a walking frame
    double scale;
};

// An ASSERT that fails in here returns from this function only, so the calling loops go on with
// their next case.
void checkForwardKinematics(const FkCase& c)
{
    SCOPED_TRACE(QStringLiteral("preset %1, fingers %2, reference %3, scale %4")
                     .arg(c.preset)
                     .arg(c.fingers)
                     .arg(c.reference)
                     .arg(c.scale)
                     .toStdString());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fk.bvh"));
    const QString options = QStringLiteral("frames=12,props=1,fingers=%1").arg(c.fingers ? 1 : 0);
    QString error;
    // Seventeen significant digits let a double such as 39.3700787 come back from its text
    // unchanged, so the writer and the expected positions below use the same scale.
    ASSERT_TRUE(exportFile(options, c.reference,
                           {{QStringLiteral("outputPreset"), QString::fromLatin1(presetText(c.preset))},
                            {QStringLiteral("outputScale"), QString::number(c.scale, 'g', 17)}},
                           path, &error))
        << error.toStdString();
    const AssimpScene scene = readWithAssimp(path);
    ASSERT_TRUE(scene.ok) << scene.error.toStdString();

    // The joints and End Sites the preset names.
    const int bodyJoints = c.preset == 3 ? 21 : 23;
    // Three for the head and both toes, one for the prop, then ten fingertips, or the two wrists
    // when no fingers follow them. Preset 1 with fingers gives 23 + 1 + 30 + 14 = 68 nodes, preset
    // 3 without gives 21 + 1 + 0 + 6 = 28.
    const int endSites = 3 + 1 + (c.fingers ? 10 : 2);
    EXPECT_EQ(scene.names.size(), bodyJoints + 1 + (c.fingers ? 30 : 0) + endSites);
    // The filter matches parts of names, so it finds the joint Prop1 and its End Site,
    // EndSite_Prop1.
    EXPECT_EQ(scene.names.filter(QStringLiteral("Prop1")).size(), 2);
    EXPECT_EQ(scene.parents.value(int(scene.names.indexOf(QStringLiteral("Prop1")))),
              scene.names.indexOf(c.preset == 3 ? QStringLiteral("RightWrist") : QStringLiteral("RightWrist")));

    // A second host over the same recording and reference supplies the expected positions, so they
    // do not depend on anything the export left behind.
    KorHost host(synthetic(options, c.reference));
    // No skip, and the calibration pose on the first line, as the writer does by default: twelve
    // frames give -3, 1, 2 and so on up to 11.
    const QList<int> frames = exportedFrames(host, 0, true);
    ASSERT_EQ(scene.frames.size(), frames.size());
    // The tolerance grows with the scale, so it is the same length in each unit: 0.01 at scale
    // 100, 0.1 at scale 1000.
    const double tolerance = 1e-4 * c.scale;
    double worst = 0.0;
    QString worstAt;
    QStringList off; // joints beyond the tolerance
    for (int i = 0; i < frames.size(); ++i) {
        KorPoseObject pose = frames[i] == -3 ? host.nullPose() : host.pose(frames[i]);
        const KorPointPoseObject points = host.pointPose(pose, 0);
        // Checked before the loop below indexes the line with 3 * j + a.
        ASSERT_EQ(scene.frames[i].size(), std::size_t(3 * scene.names.size()));
        for (int j = 0; j < scene.names.size(); ++j) {
            Position expected;
            ASSERT_TRUE(hostPosition(scene.names[j], c.preset, points, c.scale, &expected))
                << scene.names[j].toStdString();
            for (int a = 0; a < 3; ++a) {
                const double d = std::fabs(scene.frames[i][std::size_t(3 * j + a)] - expected[std::size_t(a)]);
                // Written as a negated comparison so that a nan, which compares false with
                // everything, is listed too. Twelve entries at most keep the message readable.
                if (!(d <= tolerance) && off.size() < 12)
                    off << QStringLiteral("%1@%2[%3] %4 vs %5")
                               .arg(scene.names[j])
                               .arg(i)
                               .arg(a)
                               .arg(scene.frames[i][std::size_t(3 * j + a)])
                               .arg(expected[std::size_t(a)]);
                if (!(d <= worst)) {
                    worst = d;
                    worstAt = QStringLiteral("%1 in line %2").arg(scene.names[j]).arg(i);
                }
            }
        }
    }
    // One verdict for the whole file; the list of joints only explains a failure.
    EXPECT_LE(worst, tolerance) << "worst at " << worstAt.toStdString() << "; " << off.join(QStringLiteral(", ")).toStdString();
}

TEST(BvhAssimp, ForwardKinematicsOfEveryJoint)
{
    REQUIRE_ASSIMP();
    // Eighteen exports: three presets, with and without fingers, over three reference poses.
    for (int preset : {1, 2, 3})
        for (bool fingers : {false, true})
            for (int reference : {-3, -2, 37})
                checkForwardKinematics(FkCase{preset, fingers, reference, 100.0});
}

TEST(BvhAssimp, ForwardKinematicsInOtherUnits)
{
    REQUIRE_ASSIMP();
    // Scales other than the 100 used above, with fingers and the T-pose as reference, so offsets
    // and positions must both follow the scale.
    for (double scale : {1000.0, 1.0, 39.3700787})
        checkForwardKinematics(FkCase{2, true, -2, scale});
}

// "Frames:" promises exactly the lines written: Assimp loads each file and
// finds the frames the selection takes.
TEST(BvhAssimp, HeaderAndLinesAgree)
{
    REQUIRE_ASSIMP();
    struct Case {
        const char* options;
        int skip;
        // First and last frame, both included, as "first:last"; null takes the whole recording.
        const char* range;
    };
    // For "5:24" with skip 2 the frames 5, 8, 11, 14, 17, 20 and 23 are taken, which makes 7
    // lines. Frames with invalid poses still count, since they repeat an earlier pose.
    const Case cases[] = {
        {"frames=20", 0, nullptr},       {"frames=20", 2, nullptr},         {"frames=40", 0, "5:24"},
        {"frames=40", 2, "5:24"},        {"frames=40,invalid=6", 0, nullptr}, {"frames=40,invalid=6", 2, "3:33"},
        {"frames=105,invalid=50", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " skip " + std::to_string(c.skip) + " " + (c.range ? c.range : "all"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("lines.bvh"));
        QStringList args{QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                         QStringLiteral("export"), QStringLiteral("BvhOutput"), QStringLiteral("--recording"),
                         QStringLiteral("synthetic:") + QLatin1String(c.options), QStringLiteral("--out"), path,
                         QStringLiteral("--set"), QStringLiteral("frameSkip=%1").arg(c.skip)};
        // This host only works out the expected lines. It has to be given the same range as the
        // --frames argument, or the counts would differ for no fault of the writer.
        KorHost host(synthetic(QString::fromLatin1(c.options)));
        if (c.range) {
            args << QStringLiteral("--frames") << QString::fromLatin1(c.range);
            const QStringList r = QString::fromLatin1(c.range).split(QLatin1Char(':'));
            host.setFrameRange(r[0].toInt(), r[1].toInt());
        }
        const ProcessResult r = run(korhostPath(), args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const int expected = int(exportedFrames(host, c.skip, true).size());
        const BvhText t = parseBvh(readAll(path));
        // The number in the header and the lines present are each compared with the expectation,
        // so two equal but wrong counts fail as well.
        EXPECT_EQ(t.frames, expected);
        EXPECT_EQ(t.motion.size(), expected);
        const AssimpScene scene = readWithAssimp(path);
        ASSERT_TRUE(scene.ok) << scene.error.toStdString();
        EXPECT_EQ(scene.frames.size(), expected);
    }
}

// A recording read from a KORX file exports too.
TEST(BvhAssimp, FromAKorxRecording)
{
    REQUIRE_ASSIMP();
    QTemporaryDir dir;
    const QString korx = dir.filePath(QStringLiteral("walk.korx"));
    const QString settings = dir.filePath(QStringLiteral("settings"));
    ProcessResult r = run(korhostPath(), {QStringLiteral("--settings"), settings, QStringLiteral("export"),
                                          QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                                          QStringLiteral("synthetic:frames=30,full=1"), QStringLiteral("--out"), korx});
    // A failure of this first export is taken to mean that the KORX plug-ins are absent, so the
    // test is skipped; from here on a failure counts against the test.
    if (r.exitCode != 0)
        GTEST_SKIP() << "no KORX plug-ins in this build: " << r.err.toStdString();
    const QString bvh = dir.filePath(QStringLiteral("walk.bvh"));
    r = run(korhostPath(), {QStringLiteral("--settings"), settings, QStringLiteral("export"), QStringLiteral("BvhOutput"),
                            QStringLiteral("--recording"), korx, QStringLiteral("--out"), bvh});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const AssimpScene scene = readWithAssimp(bvh);
    ASSERT_TRUE(scene.ok) << scene.error.toStdString();
    // The calibration pose takes the place of the first frame and adds no line, so 30 frames stay
    // 30.
    EXPECT_EQ(scene.frames.size(), 30);
    EXPECT_TRUE(scene.names.contains(QStringLiteral("Prop2")));
}

} // namespace
