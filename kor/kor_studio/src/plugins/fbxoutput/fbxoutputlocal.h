#ifndef FBXOUTPUTLOCAL_H
#define FBXOUTPUTLOCAL_H

// The Skeleton rig: under a root node "Reference" one skeleton node per bone
// of the bone model, parented as it says, with the calibration pose's local
// transforms as rest values; every exported frame keys each bone's local
// rotation and the first bone's (the pelvis's) local translation.

#include "dvfbxoutput.h"

class FbxOutputLocal : public DvFbxOutput
{
    Q_OBJECT

public:
    FbxOutputLocal(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer);
    ~FbxOutputLocal() override;

    bool initScene(const QString& rootName) override;

private:
    void keyPose(const KorPoseObject& pose) override;
    void warnOfPropsLeftOut();
    std::int64_t curvesPerFrame() const override;
};

#endif // FBXOUTPUTLOCAL_H
