#ifndef FBXTESTHELPERS_H
#define FBXTESTHELPERS_H

// What the FBX exporter's tests share: recordings built on the synthetic
// walk (props held through joints, a start just before midnight, invalid
// poses that keep their times, objects without a body), exports in this
// process through the factory, and where the host has each node of a file.

#include "fbxoutputfactory.h"

#include <abstractplugin.h>
#include <hostrecording.h>
#include <korhost.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <array>
#include <cmath>
#include <memory>
#include <optional>

namespace fbxtest {

inline QString tempRoot(const char* name)
{
    const QByteArray env = qgetenv("DAVREL_TEST_TMP");
    const QString base = env.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(env);
    QDir().mkpath(base);
    return base + QStringLiteral("/") + QLatin1String(name) + QStringLiteral("-XXXXXX");
}

// The synthetic walk with switches for the cases the exporter must handle.
struct Options {
    QString synthetic = QStringLiteral("frames=60");
    // Joints that hold the props (holder segment -> prop), as a body model
    // with props has them.
    bool propJoints = false;
    // Milliseconds added to the recording's start and to every frame's
    // absolute time.
    qint64 startShiftMs = 0;
    // Frames whose pose is invalid but keeps its times.
    QSet<int> invalid;
    // Object names replacing the segment names (with body=0).
    QStringList objects;
    // No calibration pose.
    bool noCalibration = false;
    // A frame whose pose is valid but holds no segments.
    int emptyFrame = -100;
    // A frame whose pose holds the body's segments but not the props.
    int noPropsFrame = -100;
    // A frame stamped with the time of the frame before it.
    int repeatedTimeFrame = -100;
};

class TestRecording : public SyntheticRecording
{
public:
    static SyntheticOptions parse(const QString& text)
    {
        SyntheticOptions o;
        QString error;
        o.parse(text, &error);
        return o;
    }
    explicit TestRecording(const Options& options) : SyntheticRecording(parse(options.synthetic)), m_o(options)
    {
        if (options.propJoints) {
            static const int holders[6] = {10, 14, 6, 17, 21, 0};
            for (int j = 0; j < this->options().props; ++j) {
                TavJoint joint;
                joint.label = DvString("jProp");
                joint.first = TavLocation{holders[j % 6], 0};
                joint.second = TavLocation{kBodySegments + j, 0};
                m_info.joints.push_back(joint);
            }
        }
        m_info.recordStartTime = m_info.recordStartTime.addMSecs(options.startShiftMs);
        if (!options.objects.isEmpty())
            m_info.segmentNames = options.objects;
    }
    KorPose pose(int frame) const override
    {
        if (frame == -3 && m_o.noCalibration)
            return KorPose();
        KorPose p = SyntheticRecording::pose(frame);
        if (!p.isValid())
            return p;
        p.data().pose.absoluteTime += m_o.startShiftMs;
        if (m_o.invalid.contains(frame))
            p.data().valid = false;
        if (frame == m_o.emptyFrame)
            p.data().pose.segments.resize(0);
        if (frame == m_o.noPropsFrame)
            p.data().pose.segments.resize(kBodySegments);
        if (frame == m_o.repeatedTimeFrame)
            p.data().pose.time = std::llround((frame - 1) * 1000.0 / options().rate);
        return p;
    }

private:
    Options m_o;
};

struct ExportResult {
    bool initialized = false;
    bool ok = false;
    QString error;
};

// One export the way the host drives it.
inline ExportResult exportInProcess(KorHost& host, const QMap<QString, QString>& settings, const QString& path)
{
    host.setOverrides(settings);
    FbxOutputFactory factory;
    factory.initializePlugin(host);
    std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
    ExportResult r;
    if (!exporter) {
        r.error = QStringLiteral("no exporter");
        return r;
    }
    r.initialized = exporter->initialize(path);
    if (!r.initialized) {
        r.error = exporter->lastError();
        return r;
    }
    bool failed = false;
    for (int f = host.firstFrame(); f <= host.lastFrame(); ++f)
        if (!exporter->exportFrame(f)) {
            failed = true;
            break;
        }
    r.ok = exporter->finalize(failed) && !failed;
    r.error = exporter->lastError();
    return r;
}

using Position = std::array<double, 3>;

// The default and the alternative bone names of the body segments 0..22
// and the props 23..26.
inline const QStringList& bodyBoneNames(bool unreal)
{
    static const QStringList names[2] = {
        {"Hips", "Spine", "Spine1", "Spine2", "Spine3", "Neck", "Head", "RightShoulder", "RightArm",
         "RightForeArm", "RightHand", "LeftShoulder", "LeftArm", "LeftForeArm", "LeftHand", "RightUpLeg",
         "RightLeg", "RightFoot", "RightToeBase", "LeftUpLeg", "LeftLeg", "LeftFoot", "LeftToeBase", "Prop1",
         "Prop2", "Prop3", "Prop4"},
        {"pelvis", "spine_01", "spine_02_ignored", "spine_02", "spine_03", "neck_01", "head", "clavicle_r",
         "upperarm_r", "lowerarm_r", "hand_r", "clavicle_l", "upperarm_l", "lowerarm_l", "hand_l", "thigh_r",
         "calf_r", "foot_r", "ball_r", "thigh_l", "calf_l", "foot_l", "ball_l", "prop_01", "prop_02", "prop_03",
         "prop_04"}};
    return names[unreal ? 1 : 0];
}

// Finger bone name of hand (0 left, 1 right) and finger point k.
inline QString fingerBoneName(int hand, int k, bool unreal)
{
    static const char* const fingers[5] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};
    static const char* const lower[5] = {"thumb", "index", "middle", "ring", "pinky"};
    const int finger = k / 4, part = k % 4;
    if (!unreal)
        return QStringLiteral("%1Hand%2%3").arg(hand == 0 ? "Left" : "Right").arg(fingers[finger]).arg(part);
    QString name = QStringLiteral("%1_0%2_%3").arg(lower[finger]).arg(part).arg(hand == 0 ? "l" : "r");
    if (k == 3)
        name += hand == 0 ? QStringLiteral("_l") : QStringLiteral("_r");
    return name;
}

// What a node name stands for: a segment, or finger point k of a hand.
struct Source {
    int segment = -1;
    int hand = -1;
    int k = -1;
};

// Name -> source for a Skeleton file (with props bones 23 + j).
inline QMap<QString, Source> skeletonSources(bool unreal, int props, bool fingers)
{
    QMap<QString, Source> m;
    for (int s = 0; s < 23 + props; ++s)
        m.insert(bodyBoneNames(unreal)[s], Source{s, -1, -1});
    if (fingers)
        for (int hand = 0; hand < 2; ++hand)
            for (int k = 1; k < 20; ++k)
                if (k % 4)
                    m.insert(fingerBoneName(hand, k, unreal), Source{-1, hand, k});
    return m;
}

// Name -> source for a Nodes file of this host.
inline QMap<QString, Source> nodeSources(KorHost& host)
{
    QMap<QString, Source> m;
    const QStringList names = host.segmentNames();
    int props = 0;
    for (int s = 0; s < names.size(); ++s)
        m.insert(host.isProp(s) ? QStringLiteral("Prop%1").arg(++props) : names[s], Source{s, -1, -1});
    if (!host.fingerTrackingSegmentName(DvHandId_Left, 0).isEmpty())
        for (int hand = 0; hand < 2; ++hand)
            for (int k = 1; k < 20; ++k)
                if (k % 4)
                    m.insert(host.fingerTrackingSegmentName(hand == 0 ? DvHandId_Left : DvHandId_Right, k),
                             Source{-1, hand, k});
    return m;
}

// The host's position (metres, host axes) of a source in a pose.
inline Position hostPosition(const KorPoseObject& pose, const Source& s)
{
    if (s.segment >= 0) {
        const DvVector p = pose.pos_g(s.segment);
        return Position{p.data[0], p.data[1], p.data[2]};
    }
    const TavSegmentPose& f = pose.fingerTrackingData(s.hand == 0 ? DvHandId_Left : DvHandId_Right, s.k);
    return Position{f.position.values[0], f.position.values[1], f.position.values[2]};
}

// The host frame of key i: -3 (the calibration pose) for the first key of
// an export with useCalibrationPose, else every (skip + 1)-th frame.
inline int frameOfKey(int key, int skip, bool calibration)
{
    if (key == 0 && calibration)
        return -3;
    return key * (skip + 1);
}

} // namespace fbxtest

#endif // FBXTESTHELPERS_H
