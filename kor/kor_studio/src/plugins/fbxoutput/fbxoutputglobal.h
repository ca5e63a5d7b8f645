#ifndef FBXOUTPUTGLOBAL_H
#define FBXOUTPUTGLOBAL_H

// The Nodes rig: one null node per body segment, prop and finger segment of
// the host, all children of one root node "Reference", each keyed every
// exported frame with its global position and orientation (scene axes).

#include "dvfbxoutput.h"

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
};

#endif // FBXOUTPUTGLOBAL_H
