// The BVH writer driven in this process by the stand-in host: option
// parsing, the hierarchy text of each preset, the header's frame count
// against the lines written, units, failures and what they leave on disk.

#include "bvhtesthelpers.h"

#include <dvexception.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <limits>

using namespace bvhtest;

namespace {

// The snapshots are read from the source tree, not from the build directory.
QString dataFile(const QString& name)
{
    return sourceDir() + QStringLiteral("/tests/data/") + name;
}

// ---- options -------------------------------------------------------------------

TEST(BvhWriter, PresetTexts)
{
    struct Case {
        const char* text;
        int preset; // 0: refused
    };
    // The texts are compared exactly: a leading space, another case or a missing space is refused.
    // The empty text stands for preset 1.
    const Case cases[] = {
        {"", 1},      {"0", 1},        {"1", 1},           {"Motion Builder", 1}, {"2", 2},
        {"3D Studio Max", 2}, {"3", 3}, {"Poser 6", 3},    {"motion builder", 0}, {"4", 0},
        {" 1", 0},    {"Poser6", 0},   {"3d studio max", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.preset > 0) {
            EXPECT_EQ(BvhOutput::presetFromText(QString::fromUtf8(c.text)), c.preset);
            continue;
        }
        // ADD_FAILURE marks the test as failed when nothing is thrown but lets the loop go on to
        // the next text.
        try {
            BvhOutput::presetFromText(QString::fromUtf8(c.text));
            ADD_FAILURE() << "accepted";
        } catch (const DvException& e) {
            EXPECT_EQ(e.code(), 33);
            // The refused text is quoted as it was given, so " 1" leaves two spaces after the
            // colon.
            EXPECT_EQ(std::string(e.what()), std::string("Invalid outputPreset: ") + c.text);
        }
    }
}

TEST(BvhWriter, RefusedPresetThrowsOutOfInitializeAndWritesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bvh"));
    KorHost host(synthetic(QStringLiteral("frames=3")));
    // Close to an accepted text, "Poser 6", but not equal to it.
    host.setOverrides({{QStringLiteral("outputPreset"), QStringLiteral("Poser")}});
    BvhOutputFactory factory;
    factory.initializePlugin(host);
    std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
    // The exporter is made by hand here so that the exception is seen to come out of initialize
    // itself and not turned into a false result with a lastError text.
    try {
        exporter->initialize(path);
        ADD_FAILURE() << "no exception";
    } catch (const DvException& e) {
        EXPECT_EQ(e.code(), 33);
        EXPECT_STREQ(e.what(), "Invalid outputPreset: Poser");
    }
    EXPECT_FALSE(QFile::exists(path));
    // The usage event is on record exactly once even though the preset was refused.
    EXPECT_EQ(host.usageEvents(), QStringList{QStringLiteral("FileExportedBVH")});
}

TEST(BvhWriter, NumbersAsQtWritesThem)
{
    // Both zeros, values that vanish at six decimals with either sign, one beyond the range of a
    // 64-bit integer (1e20), and 99.9999995, which lies at the edge of rounding up to 100.
    // QString::number is the reference for each of them.
    const double values[] = {0.0, -0.0, 1e-9, -1e-9, 0.5, -2.25, 1234567.1234565, 1e20, -1e-7, 99.9999995};
    for (double v : values) {
        const std::string s = BvhOutput::writeValues("", v, v, v);
        const QString q = QString::number(v, 'f', 6);
        EXPECT_EQ(QString::fromStdString(s), q + QLatin1Char(' ') + q + QLatin1Char(' ') + q) << v;
    }
    // The three prefixes show the rule for the separator: "OFFSET" gets a space added, while " "
    // and "A " already end in one and get no second. The empty prefix in the loop above gets none
    // either.
    EXPECT_EQ(BvhOutput::writeValues("OFFSET", 0, 0, 0), "OFFSET 0.000000 0.000000 0.000000");
    EXPECT_EQ(BvhOutput::writeValues(" ", 1, 2, 3), " 1.000000 2.000000 3.000000");
    EXPECT_EQ(BvhOutput::writeValues("A ", 1, 2, 3), "A 1.000000 2.000000 3.000000");
}

// ---- hierarchy -----------------------------------------------------------------

struct Exported {
    ExportResult result;
    BvhText text;
    // The file as it is on disk; empty when the export left none, and text then keeps its
    // defaults, with frames at -1.
    QByteArray bytes;
};

// Runs one export in a temporary directory and returns what it wrote. The contents are read before
// returning, because the directory is deleted with dir. A negative first takes the whole recording
// and ignores last.
Exported exportSynthetic(const QString& options, const QMap<QString, QString>& settings, int first = -1,
                         int last = -1, int referenceFrame = -3)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bvh"));
    KorHost host(synthetic(options, referenceFrame));
    // The range has to be set before the export, whose loop runs from the host's first frame to
    // its last.
    if (first >= 0)
        host.setFrameRange(first, last);
    Exported e;
    e.result = exportInProcess(host, settings, path);
    e.bytes = readAll(path);
    e.text = parseBvh(e.bytes);
    return e;
}

// The hierarchy of a small recording (one prop at the right hand), one
// snapshot per preset and one with finger tracking.
TEST(BvhWriter, HierarchySnapshots)
{
    struct Case {
        const char* preset;
        const char* options;
        const char* file;
    };
    const Case cases[] = {
        {"Motion Builder", "frames=3,props=1", "hierarchy_motionbuilder.txt"},
        {"3D Studio Max", "frames=3,props=1", "hierarchy_3dstudiomax.txt"},
        {"Poser 6", "frames=3,props=1", "hierarchy_poser6.txt"},
        {"Motion Builder", "frames=3,props=1,fingers=1", "hierarchy_motionbuilder_fingers.txt"},
        {"3D Studio Max", "frames=3,props=1,fingers=1", "hierarchy_3dstudiomax_fingers.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Exported e = exportSynthetic(QString::fromLatin1(c.options),
                                           {{QStringLiteral("outputPreset"), QString::fromLatin1(c.preset)}});
        ASSERT_TRUE(e.result.ok) << e.result.error.toStdString();
        ASSERT_TRUE(e.text.wellFormed);
        const QString expected = QString::fromUtf8(readAll(dataFile(QString::fromLatin1(c.file))));
        // readAll gives nothing for a file it cannot open, so a missing snapshot stops here with a
        // clear cause instead of a long difference.
        ASSERT_FALSE(expected.isEmpty());
        // The snapshot ends with the frame time line; the motion lines are left to the other
        // tests.
        const QString actual = e.text.hierarchy.join(QLatin1Char('\n')) + QStringLiteral("\nMOTION\n") +
                               e.text.framesLine + QLatin1Char('\n') + e.text.frameTimeLine + QLatin1Char('\n');
        EXPECT_EQ(actual.toStdString(), expected.toStdString());
    }
}

TEST(BvhWriter, PropsBeyondTheNameTable)
{
    const Exported e = exportSynthetic(QStringLiteral("frames=2,props=8"), {});
    ASSERT_TRUE(e.result.ok) << e.result.error.toStdString();
    // The filter matches parts of lines, which is exact enough for one-digit numbers: no line for
    // Prop1 to Prop8 contains another's name.
    for (int p = 1; p <= 8; ++p)
        EXPECT_EQ(e.text.hierarchy.filter(QStringLiteral("JOINT Prop%1").arg(p)).size(), 1) << p;
    // root position and 1 + 22 + 8 joints of three angles
    ASSERT_EQ(e.text.motion.size(), 2);
    // That makes 96 numbers. A space at the end of the line would add an empty item and fail the
    // count.
    EXPECT_EQ(e.text.motion[1].split(QLatin1Char(' ')).size(), 3 + 3 * 31);
}

// A prop held at the lower back, nearest to segment 1, which the Poser
// preset does not write: it hangs on the nearest segment that is written.
class PropAtTheBackRecording : public SyntheticRecording
{
public:
    using SyntheticRecording::SyntheticRecording;
    // Changes each valid pose that has a prop, the calibration pose included, so the reference
    // pose that decides the parent sees the prop at the back too.
    KorPose pose(int frame) const override
    {
        KorPose p = SyntheticRecording::pose(frame);
        // Segments 0 to 22 are the body, so the first prop is segment 23 and exists only when the
        // count is above 23.
        if (p.isValid() && p.segmentStateCount() > 23) {
            TavKinematicStateArray& s = p.data().pose.segments;
            s[23].position = DvVector3(s[1].position.values[0] - 0.1, s[1].position.values[1],
                                       s[1].position.values[2] + 0.01);
        }
        return p;
    }
};

TEST(BvhWriter, PropNearASegmentThePresetLeavesOut)
{
    SyntheticOptions options;
    QString error;
    ASSERT_TRUE(options.parse(QStringLiteral("frames=2,props=1"), &error));
    for (const char* preset : {"Motion Builder", "Poser 6"}) {
        SCOPED_TRACE(preset);
        KorHost host(std::make_shared<PropAtTheBackRecording>(options));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.bvh"));
        const ExportResult r = exportInProcess(host, {{QStringLiteral("outputPreset"), QString::fromLatin1(preset)}}, path);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        const BvhText t = parseBvh(readAll(path));
        // The pattern takes the whole line at any indentation, so the prop's End Site cannot be
        // mistaken for the joint.
        const int prop = int(t.hierarchy.indexOf(QRegularExpression(QStringLiteral("^ *JOINT Prop1$"))));
        ASSERT_GT(prop, 0);
        // The joint declared last before the prop at a lower depth is its parent.
        const int depth = int(t.hierarchy[prop].indexOf(QLatin1Char('J')));
        QString parent;
        // Walks up from the prop and stops at the first joint or root indented less. Lines such as
        // OFFSET or a brace have no match, give -1 and are passed over, and so are siblings of
        // equal depth.
        for (int i = prop - 1; i >= 0 && parent.isEmpty(); --i) {
            const QString line = t.hierarchy[i];
            const int d = int(line.indexOf(QRegularExpression(QStringLiteral("(JOINT|ROOT) "))));
            if (d >= 0 && d < depth)
                parent = line.trimmed().section(QLatin1Char(' '), 1);
        }
        // Segment 1 is Chest in the Motion Builder preset. The Poser preset has no joint for it,
        // and Abdomen, segment 2, is the nearest one left.
        EXPECT_EQ(parent, QLatin1String(preset[0] == 'M' ? "Chest" : "Abdomen"));
    }
}

TEST(BvhWriter, UnitsScaleOffsetsAndPositions)
{
    // The head's origin is 0.10 m above the neck's, the root 0.96 m above
    // the ground in the calibration pose.
    struct Case {
        const char* scale;
        const char* head;
        const char* root;
    };
    // Each pair is 0.10 and 0.96 times the scale, to six decimals: 3.2808399 gives 0.328084 and
    // 3.149606. At 0.001, the smallest scale accepted, the offset still shows as 0.000100.
    const Case cases[] = {
        {"1000", "100.000000", "960.000000"},     {"100", "10.000000", "96.000000"},
        {"10", "1.000000", "9.600000"},           {"1", "0.100000", "0.960000"},
        {"0.001", "0.000100", "0.000960"},        {"3.2808399", "0.328084", "3.149606"},
        {"39.3700787", "3.937008", "37.795276"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        const Exported e = exportSynthetic(QStringLiteral("frames=2"), {{QStringLiteral("outputScale"), QString::fromLatin1(c.scale)}});
        ASSERT_TRUE(e.result.ok) << e.result.error.toStdString();
        const int head = int(e.text.hierarchy.indexOf(QRegularExpression(QStringLiteral("^ *JOINT Head$"))));
        ASSERT_GT(head, 0);
        // The line after the joint's name is the opening brace and the one after that its offset.
        EXPECT_EQ(e.text.hierarchy[head + 2].trimmed(),
                  QStringLiteral("OFFSET 0.000000 %1 0.000000").arg(QLatin1String(c.head)));
        ASSERT_EQ(e.text.motion.size(), 2);
        // The first motion line is the calibration pose by default. The space at the end of the
        // pattern makes sure the third number ends there.
        EXPECT_TRUE(e.text.motion[0].startsWith(QStringLiteral("0.000000 %1 0.000000 ").arg(QLatin1String(c.root))))
            << e.text.motion[0].left(60).toStdString();
    }
}

// ---- frames --------------------------------------------------------------------

// "Frames:" equals the lines written, and the lines come from the frames
// the selection takes, with or without a sub-range, skip or invalid poses.
TEST(BvhWriter, FrameCountMatchesTheLines)
{
    struct Case {
        const char* options;
        int skip;
        // Both ends are included; -1 leaves the recording's whole range.
        int first, last;
        bool calibration;
    };
    // With frames 5 to 19 and skip 2 the lines come from 5, 8, 11, 14 and 17, so there are five,
    // and with the calibration pose on the first of them shows that pose instead of frame 5.
    const Case cases[] = {
        {"frames=10", 0, -1, -1, true},        {"frames=10", 2, -1, -1, true},
        {"frames=10", 2, -1, -1, false},       {"frames=30", 0, 5, 19, true},
        {"frames=30", 2, 5, 19, true},         {"frames=30,invalid=4", 0, -1, -1, true},
        {"frames=30,invalid=4", 2, 3, 28, false}, {"frames=12,invalid=1", 0, -1, -1, false},
        {"frames=101", 0, 0, 100, false},      {"frames=250,invalid=100", 0, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " skip " + std::to_string(c.skip) + " range " +
                     std::to_string(c.first) + ":" + std::to_string(c.last));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.bvh"));
        KorHost host(synthetic(QString::fromLatin1(c.options)));
        if (c.first >= 0)
            host.setFrameRange(c.first, c.last);
        const ExportResult r =
            exportInProcess(host,
                            {{QStringLiteral("frameSkip"), QString::number(c.skip)},
                             {QStringLiteral("useCalibrationPose"), c.calibration ? "true" : "false"}},
                            path);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        const BvhText t = parseBvh(readAll(path));
        ASSERT_TRUE(t.wellFormed);
        // Worked out from the same host, whose range is still the one the export used.
        const QList<int> frames = exportedFrames(host, c.skip, c.calibration);
        EXPECT_EQ(t.frames, frames.size());
        EXPECT_EQ(t.motion.size(), frames.size());
        // Every frame of the range has its line: the announced number
        // holds, unpadded.
        EXPECT_EQ(t.framesLine, QStringLiteral("Frames: %1").arg(frames.size()));
        // Each line's root position is that of its frame's pose.
        for (int i = 0; i < std::min(int(frames.size()), int(t.motion.size())); ++i) {
            KorPoseObject pose = frames[i] == -3 ? host.nullPose() : host.pose(frames[i]);
            const DvVector p = pose.pos_g(0);
            // The host's second, third and first coordinates become the BVH's x, y and z, at the
            // default scale of 100: a root 0.96 up gives 96.000000 as the second number. Using the
            // writer's own formatting allows the texts to be compared exactly.
            const QString root = QString::fromStdString(BvhOutput::writeValues("", 100 * p.data[1], 100 * p.data[2], 100 * p.data[0]));
            EXPECT_TRUE(t.motion[i].startsWith(root + QLatin1Char(' '))) << i;
        }
    }
}

TEST(BvhWriter, FrameTime)
{
    struct Case {
        const char* options;
        int skip;
        const char* line;
    };
    // Skipping frames lowers the rate: 120 with skip 3 keeps one frame in four, 30 a second, and
    // so gives the same time as 60 with skip 1.
    const Case cases[] = {
        // The shortest text that reads back as 1 / (rate / (skip + 1)).
        {"frames=4,rate=60", 0, "Frame Time: 0.016666666666666666"},
        {"frames=4,rate=60", 1, "Frame Time: 0.03333333333333333"},
        {"frames=4,rate=120", 3, "Frame Time: 0.03333333333333333"},
        {"frames=4,rate=240", 0, "Frame Time: 0.004166666666666667"},
        {"frames=4,rate=50", 0, "Frame Time: 0.02"},
        {"frames=4,rate=59.94", 0, "Frame Time: 0.016683350016683352"},
    };
    for (const Case& c : cases) {
        const Exported e = exportSynthetic(QString::fromLatin1(c.options), {{QStringLiteral("frameSkip"), QString::number(c.skip)}});
        ASSERT_TRUE(e.result.ok);
        EXPECT_EQ(e.text.frameTimeLine, QLatin1String(c.line)) << c.options;
        // Read back, the time gives the exported rate exactly.
        const double rate = QString::fromLatin1(c.options).section(QLatin1String("rate="), 1).toDouble();
        // The prefix "Frame Time: " is 12 characters long. The comparison has no tolerance, so a
        // time written with too few digits fails.
        EXPECT_EQ(e.text.frameTimeLine.mid(12).toDouble(), 1.0 / (rate / (c.skip + 1))) << c.options;
    }
}

// A scale that is not a positive number is refused before anything is
// written: it would give nan offsets or a figure collapsed to a point; so
// is one whose output is not finite (or rounds to zero), naming the range
// that works.
TEST(BvhWriter, OutputScaleMustBePositive)
{
    // Texts that are no finite number, zero and negative values, the extremes of a double, and two
    // values just outside the limits, 0.0009 and 1000001.
    for (const char* scale : {"nan", "inf", "-inf", "0", "-100", "text", "1e308", "5e-324", "1.7976931348623157e308",
                              "0.0009", "1000001"}) {
        SCOPED_TRACE(scale);
        const Exported e = exportSynthetic(QStringLiteral("frames=3"), {{QStringLiteral("outputScale"), QLatin1String(scale)}});
        EXPECT_FALSE(e.result.initialized);
        EXPECT_TRUE(e.result.error.contains(QStringLiteral("output scale"))) << e.result.error.toStdString();
        // The message quotes the scale as it was entered, so the user can find the setting it came
        // from.
        EXPECT_TRUE(e.result.error.contains(QLatin1String(scale))) << e.result.error.toStdString();
        EXPECT_TRUE(e.result.error.contains(QStringLiteral("from 0.001 to 1000000"))) << e.result.error.toStdString();
        EXPECT_TRUE(e.bytes.isEmpty());
    }
}

TEST(BvhWriter, NegativeFrameSkipCountsAsNone)
{
    // The expected numbers are written out here because exportedFrames divides by frameSkip + 1,
    // which would be zero for -1.
    const Exported e = exportSynthetic(QStringLiteral("frames=5"), {{QStringLiteral("frameSkip"), QStringLiteral("-1")}});
    ASSERT_TRUE(e.result.ok);
    EXPECT_EQ(e.text.frames, 5);
    EXPECT_EQ(e.text.motion.size(), 5);
    EXPECT_EQ(e.text.frameTimeLine, QStringLiteral("Frame Time: 0.016666666666666666"));
}

TEST(BvhWriter, CalibrationPoseOnTheFirstFrame)
{
    // With no settings at all the calibration pose is used, so this export also fixes the default.
    const Exported on = exportSynthetic(QStringLiteral("frames=3"), {});
    const Exported off = exportSynthetic(QStringLiteral("frames=3"), {{QStringLiteral("useCalibrationPose"), QStringLiteral("false")}});
    ASSERT_TRUE(on.result.ok && off.result.ok);
    ASSERT_EQ(on.text.motion.size(), 3);
    ASSERT_EQ(off.text.motion.size(), 3);
    // The calibration pose: root 0.96 m up, every angle zero.
    QString calibration = QStringLiteral("0.000000 96.000000 0.000000");
    // The root position and 23 joints of three angles make 72 numbers.
    for (int j = 0; j < 23; ++j)
        calibration += QStringLiteral(" 0.000000 0.000000 0.000000");
    QString first = on.text.motion[0];
    // An angle of zero can come out as "-0.000000"; the sign is dropped so that only the value
    // counts. The replacement works in place, which is why first is a copy that can be changed.
    EXPECT_EQ(first.replace(QStringLiteral("-0.000000"), QStringLiteral("0.000000")), calibration);
    // Frame 0 has its root at 97.5, apart from the 96 of the calibration pose, so the two sources
    // cannot be confused.
    EXPECT_TRUE(off.text.motion[0].startsWith(QStringLiteral("0.000000 97.500000 0.000000 ")));
    // Only the first line may differ between the two exports.
    EXPECT_EQ(on.text.motion[1], off.text.motion[1]);
    EXPECT_EQ(on.text.motion[2], off.text.motion[2]);
}

// A frame whose pose holds fewer segments than the reference (a prop lost)
// still gives a full line, reads nothing the pose does not hold, and the
// missing prop has no rotation of its own.
class LostPropRecording : public SyntheticRecording
{
public:
    using SyntheticRecording::SyntheticRecording;
    KorPose pose(int frame) const override
    {
        KorPose p = SyntheticRecording::pose(frame);
        // The calibration pose has a negative number and keeps its props, as does frame 0, so the
        // hierarchy is built with both props. From frame 1 on only the 23 body segments are left.
        if (frame >= 1 && p.isValid())
            p.data().pose.segments.resize(23);
        return p;
    }
};

TEST(BvhWriter, FramePoseWithFewerSegmentsThanTheReference)
{
    SyntheticOptions options;
    QString error;
    ASSERT_TRUE(options.parse(QStringLiteral("frames=3,props=2,fingers=1"), &error));
    KorHost host(std::make_shared<LostPropRecording>(options));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bvh"));
    // The counter is shared by all poses, so reads counted before this export have to be cleared
    // first.
    KorPose::resetOutOfRangeReads();
    const ExportResult r = exportInProcess(host, {}, path);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(KorPose::outOfRangeReads(), 0);
    const BvhText t = parseBvh(readAll(path));
    ASSERT_EQ(t.motion.size(), 3);
    // Hips, 22 further body joints, two props and 30 finger joints: 3 + 3 * 55 = 168 numbers on
    // each line, with or without the props in the pose.
    const int values = 3 + 3 * (1 + 22 + 2 + 30);
    for (const QString& line : t.motion)
        EXPECT_EQ(line.split(QLatin1Char(' ')).size(), values);
    // Prop1 follows the fifteen right-hand finger joints under RightWrist:
    // joints Hips..RightWrist (12), 15 fingers, then Prop1.
    const QStringList v = t.motion[2].split(QLatin1Char(' '));
    const int prop1 = 3 + 3 * (12 + 15);
    // Minus signs are removed so that a negative zero passes.
    EXPECT_EQ(QStringList(v.mid(prop1, 3)).join(QLatin1Char(' ')).remove(QLatin1Char('-')),
              QStringLiteral("0.000000 0.000000 0.000000"));
}

// A host that offers more frames than its range: lines beyond what the
// reserved "Frames:" field can count are refused, never miscounted.
TEST(BvhWriter, MoreFramesThanTheRangeHolds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bvh"));
    KorHost host(synthetic(QStringLiteral("frames=30")));
    host.setFrameRange(0, 3);
    // The exporter is driven by hand, since exportInProcess never goes past the host's last frame
    // and would finalize as aborted after a refused frame.
    BvhOutputFactory factory;
    factory.initializePlugin(host);
    std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
    ASSERT_TRUE(exporter->initialize(path));
    int written = 0;
    for (int f = 0; f < 30 && exporter->exportFrame(f); ++f)
        ++written;
    // The range of four frames reserves a single digit for the count, so nine lines fit and the
    // tenth frame is refused.
    EXPECT_EQ(written, 9);
    EXPECT_FALSE(exporter->lastError().isEmpty());
    // The refused frame does not spoil the export: finalized as complete, the file keeps the nine
    // lines and a count that matches them.
    ASSERT_TRUE(exporter->finalize(false));
    const BvhText t = parseBvh(readAll(path));
    EXPECT_EQ(t.frames, 9);
    EXPECT_EQ(t.motion.size(), 9);
}

TEST(BvhWriter, NumbersIgnoreTheLocale)
{
    // A QLocale made without arguments is a copy of the current default, kept here to be put back.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The C library's locale is separate from Qt's. Where this one is not installed the call
    // changes nothing, and the test then covers Qt's locale alone.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const Exported e = exportSynthetic(QStringLiteral("frames=3"), {{QStringLiteral("outputScale"), QStringLiteral("3.2808399")}});
    // Both locales are put back before the first ASSERT, which could return early and leave the
    // later tests with German numbers.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(previous);
    ASSERT_TRUE(e.result.ok);
    EXPECT_FALSE(e.bytes.contains(','));
    // The list is searched for a whole line, so the indentation has to match as well. The number
    // is the head's 0.10 m in feet.
    EXPECT_TRUE(e.text.hierarchy.contains(QStringLiteral("       OFFSET 0.000000 0.328084 0.000000")));
}

// ---- failures ------------------------------------------------------------------

TEST(BvhWriter, ExportFrameBeforeInitialize)
{
    KorHost host(synthetic(QStringLiteral("frames=2")));
    BvhOutputFactory factory;
    factory.initializePlugin(host);
    std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
    EXPECT_FALSE(exporter->exportFrame(0));
    EXPECT_EQ(exporter->lastError(), QStringLiteral("Export was not initialized"));
    // With nothing opened there is nothing to complete, and finalize reports success.
    EXPECT_TRUE(exporter->finalize(false));
}

TEST(BvhWriter, PathsThatCannotBeWrittenGiveTheReason)
{
    QTemporaryDir dir;
    KorHost host(synthetic(QStringLiteral("frames=2")));
    const ExportResult empty = exportInProcess(host, {}, QString());
    EXPECT_FALSE(empty.initialized);
    EXPECT_FALSE(empty.error.isEmpty());

    const QString missing = dir.filePath(QStringLiteral("no/such/folder/out.bvh"));
    // The host can be used again after a failed export, since each call sets its overrides anew
    // and makes its own exporter.
    const ExportResult r = exportInProcess(host, {}, missing);
    EXPECT_FALSE(r.initialized);
    EXPECT_TRUE(r.error.contains(QStringLiteral("Cannot open"))) << r.error.toStdString();
    EXPECT_TRUE(r.error.contains(missing)) << r.error.toStdString();
}

// A host whose recording reports a frame rate of 0.
class NoRateRecording : public SyntheticRecording
{
public:
    // The rate is set after the base class has been built without options, and is stored
    // unchecked, so the values below reach the writer as they are.
    explicit NoRateRecording(double rate) { m_info.frameRate = rate; }
};

TEST(BvhWriter, FrameRateThatGivesNoFrameTime)
{
    for (double rate : {0.0, -25.0, std::numeric_limits<double>::quiet_NaN()}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.bvh"));
        // An old file at the path shows that the rate is checked before the target is touched.
        ASSERT_TRUE(writeAll(path, "old"));
        KorHost host(std::make_shared<NoRateRecording>(rate));
        const ExportResult r = exportInProcess(host, {}, path);
        EXPECT_FALSE(r.initialized) << rate;
        EXPECT_TRUE(r.error.contains(QStringLiteral("frame rate"))) << r.error.toStdString();
        EXPECT_EQ(readAll(path), QByteArray("old"));
    }
}

QStringList entries(const QTemporaryDir& dir)
{
    // Hidden files are listed too, so a temporary file left beside the target would show up.
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST(BvhWriter, AbortKeepsTheOldFile)
{
    // Aborts once before the first frame is offered and once after three frames have been taken.
    for (int after : {0, 3}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out.bvh"));
        ASSERT_TRUE(writeAll(path, "old"));
        KorHost host(synthetic(QStringLiteral("frames=10")));
        const ExportResult r = exportInProcess(host, {}, path, after);
        EXPECT_TRUE(r.initialized);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(readAll(path), QByteArray("old"));
        // The old file has to be the only entry: no partly written file may stay next to it.
        EXPECT_EQ(entries(dir), QStringList{QStringLiteral("out.bvh")});
    }
    // Without an old file, nothing is left behind.
    QTemporaryDir dir;
    KorHost host(synthetic(QStringLiteral("frames=10")));
    exportInProcess(host, {}, dir.filePath(QStringLiteral("new.bvh")), 2);
    EXPECT_TRUE(entries(dir).isEmpty());
}

TEST(BvhWriter, CompleteExportReplacesTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.bvh"));
    // Far longer than the export of four frames, so writing over it without cutting it off would
    // leave a tail of x. parseBvh would then refuse the text, as it would not end in a line feed.
    ASSERT_TRUE(writeAll(path, QByteArray(100000, 'x')));
    KorHost host(synthetic(QStringLiteral("frames=4")));
    const ExportResult r = exportInProcess(host, {}, path);
    ASSERT_TRUE(r.ok);
    const BvhText t = parseBvh(readAll(path));
    EXPECT_TRUE(t.wellFormed);
    EXPECT_EQ(t.frames, 4);
    EXPECT_EQ(entries(dir), QStringList{QStringLiteral("out.bvh")});
}

TEST(BvhWriter, FullDiskFailsWithTheSystemsReason)
{
    // A device of Linux on which each write fails as if the disk were full.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    // A short export can wait in a buffer until finalize, while a long one has to be written along
    // the way, so the error may surface at either point.
    for (const char* options : {"frames=3", "frames=400,full=1"}) {
        KorHost host(synthetic(QString::fromLatin1(options)));
        const ExportResult r = exportInProcess(host, {}, QStringLiteral("/dev/full"));
        EXPECT_FALSE(r.ok) << options;
        // The expected text is taken from the system at run time, so it does not depend on the
        // platform's wording.
        EXPECT_TRUE(r.error.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << r.error.toStdString();
    }
}

} // namespace

// A pose whose position or orientation is not finite (a hostile file's, say)
// is never written as "inf" or "nan": the export fails naming the frame, and
// no file is left.
TEST(BvhWriter, NonFiniteValuesAreNeverWritten)
{
    class Poisoned : public SyntheticRecording
    {
    public:
        Poisoned(const SyntheticOptions& o, bool position) : SyntheticRecording(o), m_position(position) {}
        KorPose pose(int frame) const override
        {
            KorPose p = SyntheticRecording::pose(frame);
            // Only frame 2 is spoiled. The calibration pose stays finite, so initialize succeeds
            // and the error has to come from the frame itself.
            if (frame == 2 && p.isValid()) {
                // Either the root's position becomes infinite or the orientation of segment 3
                // becomes nan; the two reach the motion line by different ways, as position and as
                // angles.
                if (m_position)
                    p.data().pose.segments[0].position[1] = std::numeric_limits<double>::infinity();
                else
                    p.data().pose.segments[3].orientation.x = std::numeric_limits<double>::quiet_NaN();
            }
            return p;
        }

    private:
        bool m_position;
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (bool position : {true, false}) {
        SCOPED_TRACE(position ? "position" : "orientation");
        SyntheticOptions o;
        QString error;
        ASSERT_TRUE(o.parse(QStringLiteral("frames=5"), &error));
        KorHost host(std::make_shared<Poisoned>(o, position));
        const QString path = dir.filePath(QStringLiteral("poisoned.bvh"));
        const ExportResult r = exportInProcess(host, {}, path);
        // Shows that the failure below belongs to the frames and not to the start of the export.
        EXPECT_TRUE(r.initialized) << r.error.toStdString();
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QStringLiteral("Frame 2"))) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QStringLiteral("not finite"))) << r.error.toStdString();
        // Two good frames came before the bad one, and still no partial file may remain. The
        // second round uses the same path and relies on that.
        EXPECT_FALSE(QFileInfo::exists(path));
    }
}
