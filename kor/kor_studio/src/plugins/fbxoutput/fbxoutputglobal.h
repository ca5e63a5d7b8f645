#ifndef FBXOUTPUTGLOBAL_H
#define FBXOUTPUTGLOBAL_H

// The Nodes rig: one null node per body segment, prop and finger segment of
// the host, all children of one root node "Reference", each keyed every
// exported frame with its global position and orientation (scene axes).
// After the first frame the keys of every node are worked out by
// RotationKeys' worker threads while the frames after them are read; a frame
// that holds another number of segments or does not follow the last key in
// time (and every frame after it) is keyed here.

#include "dvfbxoutput.h"

#include <davrel_quaternion.h>

#include <vector>

class FbxOutputGlobal : public DvFbxOutput
{
    Q_OBJECT

public:
    FbxOutputGlobal(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer);
    ~FbxOutputGlobal() override;

    bool initScene(const QString& rootName) override;

private:
    void keyPose(const KorPoseObject& pose) override;
    std::int64_t curvesPerFrame() const override;
    // Entries of nodeNames that name host segments; the finger nodes follow.
    int m_segmentNodes = 0;
    // Node k's position and orientation in a pose (segments: its segment
    // count); false for a node the pose does not key.
    bool nodeValues(const KorPoseObject& pose, int k, int segments, double pos[3], DvQuaternion& q) const;
    // The translation key of a node at pos, the root at p0.
    void translationKey(const double pos[3], const double p0[3], double out[3]) const;
    // Starts the keys' workers when the curves allow it; segments: the
    // first frame's count, which the frames they key must have.
    void startKeyWorkers(int segments);
    // The nodes whose keys the workers make, in their order (the first
    // node first), and the segment count of the frames they key.
    std::vector<int> m_workedNodes;
    int m_workedSegments = 0;
    bool m_workersTried = false;
    fbxkit::FbxTime m_lastKeyTime;
    std::vector<davrel::Quaternion> m_orientations;
    std::vector<double> m_translations;
};

#endif // FBXOUTPUTGLOBAL_H
