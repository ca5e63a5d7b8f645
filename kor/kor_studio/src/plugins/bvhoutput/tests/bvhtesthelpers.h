#ifndef BVHTESTHELPERS_H
#define BVHTESTHELPERS_H

// What the BVH writer's tests share: running programs, reading a BVH
// text into its parts, exporting in this process through the stand-in host,
// and the positions the host has for every joint of a BVH hierarchy.

#include "bvhoutput.h"
#include "bvhoutputfactory.h"

#include <hostrecording.h>
#include <korhost.h>
#include <plugintestsupport.h>

#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <vector>

namespace bvhtest {

using plugintest::korhostPath;

inline QString assimpCheckPath()
{
    return QStringLiteral(DAVREL_BINARY_DIR) + QStringLiteral("/bin/bvh_assimp_check");
}

inline QString sourceDir()
{
    return QStringLiteral(DAVREL_SOURCE_DIR) + QStringLiteral("/kor/kor_studio/src/plugins/bvhoutput");
}

using plugintest::ProcessResult;
using plugintest::run;

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A BVH text split into its parts.
struct BvhText {
    QStringList hierarchy;  // "HIERARCHY" up to and including the closing "}"
    QString framesLine;     // "Frames: ..." as written
    int frames = -1;        // its number
    QString frameTimeLine;  // "Frame Time: ..."
    QStringList motion;     // one line per frame, without the line feed
    bool wellFormed = false;
};

inline BvhText parseBvh(const QByteArray& bytes)
{
    BvhText t;
    const QString text = QString::fromUtf8(bytes);
    if (!text.endsWith(QLatin1Char('\n')))
        return t;
    QStringList lines = text.split(QLatin1Char('\n'));
    lines.removeLast();
    const int motion = int(lines.indexOf(QStringLiteral("MOTION")));
    if (motion < 0 || motion + 2 >= lines.size() + 1)
        return t;
    t.hierarchy = lines.mid(0, motion);
    if (motion + 2 >= lines.size())
        return t;
    t.framesLine = lines[motion + 1];
    t.frameTimeLine = lines[motion + 2];
    bool ok = false;
    if (t.framesLine.startsWith(QLatin1String("Frames: ")))
        t.frames = t.framesLine.mid(8).trimmed().toInt(&ok);
    t.motion = lines.mid(motion + 3);
    t.wellFormed = ok && t.frameTimeLine.startsWith(QLatin1String("Frame Time: "));
    return t;
}

// A synthetic recording whose calibration pose is replaced by another of
// its poses (the T-pose or a walking frame), so that the reference pose of
// the hierarchy has orientations other than the identity.
class ReferenceRecording : public SyntheticRecording
{
public:
    ReferenceRecording(const SyntheticOptions& options, int referenceFrame)
        : SyntheticRecording(options), m_reference(referenceFrame)
    {
    }
    KorPose pose(int frame) const override
    {
        if (frame == -3 && m_reference != -3)
            return SyntheticRecording::pose(m_reference);
        return SyntheticRecording::pose(frame);
    }

private:
    int m_reference;
};

inline std::shared_ptr<HostRecording> synthetic(const QString& options, int referenceFrame = -3)
{
    SyntheticOptions o;
    QString error;
    o.parse(options, &error);
    return std::make_shared<ReferenceRecording>(o, referenceFrame);
}

// One export the way the host drives it; false with the exporter's text.
struct ExportResult {
    bool initialized = false;
    bool ok = false;
    QString error;
};

inline ExportResult exportInProcess(KorHost& host, const QMap<QString, QString>& settings, const QString& path,
                                    int abortAfter = -1)
{
    host.setOverrides(settings);
    BvhOutputFactory factory;
    factory.initializePlugin(host);
    std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
    ExportResult r;
    r.initialized = exporter->initialize(path);
    if (!r.initialized) {
        r.error = exporter->lastError();
        return r;
    }
    bool failed = false;
    int offered = 0;
    for (int f = host.firstFrame(); f <= host.lastFrame(); ++f) {
        if (abortAfter >= 0 && offered == abortAfter)
            break;
        if (!exporter->exportFrame(f)) {
            failed = true;
            break;
        }
        ++offered;
    }
    const bool aborted = failed || (abortAfter >= 0 && offered == abortAfter);
    r.ok = exporter->finalize(aborted) && !aborted;
    r.error = exporter->lastError();
    return r;
}

// The frames whose poses make the motion lines, in order; -3 stands for the
// calibration pose.
// The frame whose pose each motion line shows: one line per frame the
// selection takes; a frame without a valid pose shows the last valid one
// before it, or the reference pose (-3 the calibration pose, -2 the T-pose,
// else frame 0) before the first.
inline QList<int> exportedFrames(KorHost& host, int frameSkip, bool useCalibrationPose)
{
    QList<int> frames;
    const int first = host.firstFrame();
    const int reference = host.nullPose().isValid() ? -3 : host.tPose().isValid() ? -2 : 0;
    int last = reference;
    for (int f = first; f <= host.lastFrame(); ++f) {
        int source = f;
        if (useCalibrationPose && f <= first)
            source = -3;
        else if ((f - first) % (frameSkip + 1) != 0)
            continue;
        KorPoseObject pose = source == -3 ? host.nullPose() : host.pose(source);
        if (pose.isValid())
            last = source;
        frames << last;
    }
    return frames;
}

using Position = std::array<double, 3>;

// Where the host has the joint or End Site a BVH node names, in the BVH's
// axes and unit: body segments, props, finger joints and the End Sites of
// segments and fingers. False for a name the writer never writes.
inline bool hostPosition(const QString& name, int preset, const KorPointPoseObject& points, double scale,
                         Position* out)
{
    static const char* const mobu[23] = {
        "Hips",       "Chest",        "Chest2",     "Chest3",       "Chest4",    "Neck",       "Head",       "RightCollar",
        "RightShoulder", "RightElbow", "RightWrist", "LeftCollar",  "LeftShoulder", "LeftElbow", "LeftWrist", "RightHip",
        "RightKnee",  "RightAnkle",   "RightToe",   "LeftHip",      "LeftKnee",  "LeftAnkle",  "LeftToe"};
    static const QMap<QString, int> poser{{"Abdomen", 2}, {"Chest", 4}, {"rToe", 18}, {"lToe", 22}};
    static const int fingerSegments[5][3] = {{1, 2, 3}, {5, 6, 7}, {9, 10, 11}, {13, 14, 15}, {17, 18, 19}};
    static const QMap<int, int> ends{{6, 23}, {10, 28}, {14, 31}, {18, 34}, {22, 37}};

    QString joint = name;
    const bool endSite = joint.startsWith(QLatin1String("EndSite_"));
    if (endSite)
        joint = joint.mid(8);
    DvVector3 p;
    bool found = false;
    for (const char* side : {"Left", "Right"}) {
        const QString prefix = QLatin1String(side) + QLatin1String("Finger");
        if (!joint.startsWith(prefix))
            continue;
        const QString rest = joint.mid(prefix.size());
        if (rest.isEmpty() || rest.size() > 2)
            return false;
        const int f = rest[0].digitValue();
        const int k = rest.size() == 1 ? 0 : rest[1].digitValue();
        if (f < 0 || f > 4 || k < 0 || k > 2 || (endSite && k != 2))
            return false;
        const int segment = fingerSegments[f][k];
        const TavPointArray fingers = points.fingerTrackingPoints(side[0] == 'L' ? DvHandId_Left : DvHandId_Right);
        for (const TavPoint& t : fingers)
            if (t.location.segment == segment && t.location.point == (endSite ? 1 : 0)) {
                p = t.position;
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    if (!found) {
        int segment = -1;
        if (preset == 3 && poser.contains(joint))
            segment = poser.value(joint);
        else
            for (int i = 0; i < 23; ++i)
                if (joint == QLatin1String(mobu[i]))
                    segment = i;
        if (joint.startsWith(QLatin1String("Prop")))
            segment = 22 + joint.mid(4).toInt();
        if (segment < 0)
            return false;
        int index = segment >= 23 ? 2 * segment - 8 : segment;
        if (endSite) {
            if (segment >= 23)
                index = 2 * segment - 7;
            else if (ends.contains(segment))
                index = ends.value(segment);
            else
                return false;
        }
        p = points.pointData(index);
    }
    *out = Position{scale * p.values[1], scale * p.values[2], scale * p.values[0]};
    return true;
}

} // namespace bvhtest

#endif // BVHTESTHELPERS_H
