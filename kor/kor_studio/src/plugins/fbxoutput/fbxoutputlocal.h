#ifndef FBXOUTPUTLOCAL_H
#define FBXOUTPUTLOCAL_H

// The Skeleton rig: under a root node "Reference" one skeleton node per bone
// of the bone model, parented as it says, with the calibration pose's local
// transforms as rest values; every exported frame keys each bone's local
// rotation and the first bone's (the pelvis's) local translation. After
// the first frame the rotation keys are worked out by RotationKeys' worker
// threads, while the frames after them are read; a frame that does not key
// every bone in time order (and every frame after it) is keyed here.

#include "dvfbxoutput.h"

#include <davrel_quaternion.h>
#include <davrel_vector3.h>

#include <vector>

class FbxOutputLocal : public DvFbxOutput
{
    Q_OBJECT

public:
    FbxOutputLocal(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer);
    ~FbxOutputLocal() override;

    bool initScene(const QString& rootName) override;

private:
    void keyPose(const KorPoseObject& pose) override;
    // The first bone's translation key of a transformed pose whose root is
    // at p0.
    void rootTranslation(const KorPoseObject& pose, const davrel::Vector3& p0, double out[3]) const;
    // Starts the rotation keys' workers when the curves allow it.
    void startRotationKeys();
    void warnOfPropsLeftOut();
    bool rotationKeysTried = false;
    fbxkit::FbxTime lastKeyTime;
    std::int64_t curvesPerFrame() const override;
};

#endif // FBXOUTPUTLOCAL_H
