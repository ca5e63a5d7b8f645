#ifndef DVFBXOUTPUT_H
#define DVFBXOUTPUT_H

// The part of an FBX export that both rigs share: the settings, the kit
// objects of one export (manager, scene, document texts, animation stack and
// layer, time mode), the choice of frames, each frame's key time, and at the
// end the unrolling of the rotation curves, the file and the release of the
// kit objects. Recordings without a body are exported here as one node per
// object (initObjectScene, keyObjects). The rigs build the scene
// (initScene) and key each frame's pose (keyPose); exportFrame picks the
// frames, sets their key times and catches what a rig throws.
//
// Key times: dynamic time keys every frame at its own time stamp (the time
// of day of the first exported frame when timeStart is not 0), counted on
// past midnight so that the keys stay in order; fixed time keys the exported
// frames one frame of the exported rate apart.

#include <abstractkorpose.h>
#include <abstractplugin.h>

#include <fbxkit/fbxkit.h>

#include "linearkey.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class AbstractKorStudioPluginInterface;
class AbstractSettingsSynchronizer;
class PoseTransformFbx;
class RotationKeys;

class DvFbxOutput : public QObject, public AbstractExporter
{
    Q_OBJECT

public:
    DvFbxOutput(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer);
    ~DvFbxOutput() override;

    virtual bool initScene(const QString& rootName) = 0;
    bool initialize(const QString& fileName) override;
    bool exportFrame(int frame) override;
    bool finalize(bool aborted) override;
    QString lastError() const override;

    // (0 Nodes, 1 Skeleton, 2 not accepted) and the text read.
    static QPair<int, QString> readPreset(AbstractSettingsSynchronizer* synchronizer);
    // (0 default, 1 unreal, 2 not accepted) and the text read.
    static QPair<int, QString> readNaming(AbstractSettingsSynchronizer* synchronizer);

    fbxkit::FbxTime animationStartTime() const { return animationStart; }
    fbxkit::FbxTime animationStopTime() const { return animationStop; }
    void setAnimationStartTime(fbxkit::FbxTime time) { animationStart = time; }
    void setAnimationStopTime(fbxkit::FbxTime time) { animationStop = time; }

protected:
    struct TimeCode {
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int frames = 0;
    };

    // Whether the frame is exported; records firstUsedFrame.
    bool useThisFrame(int frame);
    // Sets keyTime (and the animation's span) for an accepted frame; false,
    // with the message in errorText and the key time unchanged, when the
    // frame's pose (or the calibration pose) is missing or invalid: such a
    // frame gets no keys.
    bool setKeyTime(int frame);
    void loadSettings();
    // Whether any frame of the export range holds a valid pose; else the
    // reason is in errorText and there is nothing to export.
    bool rangeHoldsValidPose();
    bool initObjectScene(const QString& rootName, bool useNullNodes);
    // Keys one exported frame's pose at keyTime: a rig's nodes, or one node
    // per object for a recording without a body.
    virtual void keyPose(const KorPoseObject& pose) = 0;
    // The curves every exported frame keys, from the scene and the first
    // frame's pose; 0 when not known in advance.
    virtual std::int64_t curvesPerFrame() const;
    void keyObjects(const KorPoseObject& pose);
    // The pose a frame is keyed from: the calibration pose for the first
    // exported frame when useCalibrationPose is set, else the frame's own.
    const KorPoseObject& framePose(int frame);
    // The host's pose of a frame, fetched once per frame.
    const KorPoseObject& hostPose(int frame);
    // The exception a rig caught while exporting a frame: the export is
    // aborted and the reason kept.
    bool failFrame(int frame, const QString& reason);
    // The text of an exception.
    static QString reasonOf(const std::exception& e);
    // The kit objects the keys of one entry of nodeNames go to: the node
    // (found, and its rotation and translation curve nodes made, on its
    // first key) and its curves, each made on its first key.
    struct KeyedNode {
        enum Channel { TX, TY, TZ, RX, RY, RZ };
        fbxkit::FbxNode* node = nullptr;
        fbxkit::FbxAnimCurve* curves[6] = {};
        bool found = false;
    };
    // Entry k of nodeNames ready for keys, or null when the scene has no
    // such node.
    KeyedNode* keyedNode(int k);
    // One key on a channel of a node at keyTime (inline: the export's
    // every key passes here).
    void writeKey(KeyedNode& node, KeyedNode::Channel channel, double value)
    {
        fbxkit::FbxAnimCurve* curve = node.curves[channel];
        if (!curve) {
            firstKey(node, channel, value);
            return;
        }
        appendLinearKey(curve, *keyTime, value);
    }
    // The first key of a channel: makes its curve, with room for
    // reservedKeys keys, and keys it.
    void firstKey(KeyedNode& node, KeyedNode::Channel channel, double value);
    // Returns when the keys still being worked out are in their curves
    // (rethrows what keying them threw); the export goes on as before.
    void settleKeys() const;
    // Whether the kit objects of this export are there (false before
    // initialize and after finalize).
    bool sceneReady() const { return scene != nullptr && manager != nullptr; }
    // Releases the kit objects and the bone model.
    void release(bool reportSuccess);

    AbstractKorStudioPluginInterface& host;
    AbstractSettingsSynchronizer* synchronizer = nullptr;
    int naming = 0;
    double outputScale = 100.0;
    bool useCalibrationPose = true;
    int frameSkip = 0;
    int firstUsedFrame = -1;
    int expectedKeyCount = 0;
    // The keys every curve has room for from its first key on: one per
    // frame of the host's range that the export keys (at most
    // expectedKeyCount), so that no curve grows by copies.
    int reservedKeys = 0;
    QString fileName;
    bool walkOnTheSpot = false;
    QString exportFormat;
    QString errorText;
    QString takeName;
    QList<QString> nodeNames;
    std::vector<KeyedNode> keyedNodes; // by entry of nodeNames
    PoseTransformFbx* poseTransform = nullptr;
    // The rotation keys still being worked out beside the frames (the
    // Skeleton rig's), all in their curves before the unroll and the file.
    std::unique_ptr<RotationKeys> rotationKeys;
    fbxkit::FbxManager* manager = nullptr;
    fbxkit::FbxScene* scene = nullptr;
    fbxkit::FbxAnimStack* animStack = nullptr;
    fbxkit::FbxAnimLayer* animLayer = nullptr;
    std::unique_ptr<fbxkit::FbxTime> keyTime;
    fbxkit::FbxTime::EMode timeMode = fbxkit::FbxTime::eDefaultMode;
    std::int64_t startOffsetMs = 0;
    bool dynamicTime = true;
    bool timeFromZero = false;
    TimeCode startTimeCode;
    int firstFrameTime = 0;
    fbxkit::FbxTime animationStart;
    fbxkit::FbxTime animationStop;
    // Start of the day of the first exported frame's time (ms), from which
    // dynamic key times are counted.
    std::int64_t dayStartMs = 0;
    // Whether a frame was keyed yet (the span starts there).
    bool haveKeys = false;
    // The exported rate (the host's divided by frameSkip + 1).
    double exportedRate = 0.0;
    // The last frame's pose and the calibration pose, fetched once.
    KorPoseObject cachedPose;
    int cachedFrame = 0;
    bool haveCachedPose = false;
    KorPoseObject calibrationPose;
    bool haveCalibrationPose = false;
};

// QDir::cleanPath of the path.
QString resolvePath(const QString& path);

#endif // DVFBXOUTPUT_H
