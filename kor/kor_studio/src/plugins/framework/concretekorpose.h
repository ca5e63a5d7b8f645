#ifndef CONCRETEKORPOSE_H
#define CONCRETEKORPOSE_H

// The pose interface over the host's own pose classes, which the host names
// (korpose.h: ConcreteKorPose is ConcreteKorPoseOf<KorPose>,
// ConcreteKorPointPose is ConcreteKorPointPoseOf<KorPointPose>). Every member
// forwards to the pose's member of the same name and hands its result back
// unchanged; the wrappers add no checks of their own. The host exports the
// members of KorPose and KorPointPose, so a plug-in resolves them from the
// host's process. The wrappers belong to the BVH exporter's subsystem; the
// header lives here so that the plug-ins and the host may include it.

#include <abstractkorpose.h>

#include <memory>

template <class Pose>
class ConcreteKorPoseOf : public AbstractKorPose
{
public:
    explicit ConcreteKorPoseOf(const Pose& pose) : m_pose(pose) {}
    ~ConcreteKorPoseOf() override = default;

    // The host's clone, copied into a new wrapper; the temporary clone is
    // destroyed on every path, and a failed copy frees the new wrapper.
    std::unique_ptr<AbstractKorPose> clone(const Actor* actor) const override
    {
        const Pose cloned = m_pose.clone(actor);
        return std::unique_ptr<AbstractKorPose>(new ConcreteKorPoseOf(cloned));
    }
    bool isValid() const override { return m_pose.isValid(); }
    int frameIndex() const override { return m_pose.frameIndex(); }
    int frameTime() const override { return m_pose.frameTime(); }
    int jointCount() const override { return m_pose.jointCount(); }
    DvTimeStamp absoluteTime() const override { return m_pose.absoluteTime(); }
    int segmentStateCount() const override { return m_pose.segmentStateCount(); }
    DvQuaternion q_gb(int segment, PoseBase base) const override { return m_pose.q_gb(segment, base); }
    DvVector pos_g(int segment) const override { return m_pose.pos_g(segment); }
    DvVector vel_g(int segment) const override { return m_pose.vel_g(segment); }
    DvVector acc_g(int segment) const override { return m_pose.acc_g(segment); }
    DvVector angvel_g(int segment) const override { return m_pose.angvel_g(segment); }
    DvVector angacc_g(int segment) const override { return m_pose.angacc_g(segment); }
    DvVector acc_s(int sensor) const override { return m_pose.acc_s(sensor); }
    DvVector angvel_s(int sensor) const override { return m_pose.angvel_s(sensor); }
    DvVector mag_s(int sensor) const override { return m_pose.mag_s(sensor); }
    DvQuaternion q_s(int sensor) const override { return m_pose.q_s(sensor); }
    DvVector accG_s(int sensor) const override { return m_pose.accG_s(sensor); }
    DvVector velG_s(int sensor) const override { return m_pose.velG_s(sensor); }
    DvVector posG_s(int sensor) const override { return m_pose.posG_s(sensor); }
    DvVector jointAngles(int joint) const override { return m_pose.jointAngles(joint); }
    DvVector jointAnglesXzy(int joint) const override { return m_pose.jointAnglesXzy(joint); }
    DvVector jointAnglesErgo(ErgoIdx index) const override { return m_pose.jointAnglesErgo(index); }
    DvVector jointAnglesErgoXzy(ErgoIdx index) const override { return m_pose.jointAnglesErgoXzy(index); }
    DvVector centerOfMassPos(bool global) const override { return m_pose.centerOfMassPos(global); }
    DvVector centerOfMassVel(bool global) const override { return m_pose.centerOfMassVel(global); }
    DvVector centerOfMassAcc(bool global) const override { return m_pose.centerOfMassAcc(global); }
    TavLocationArray contacts() const override { return m_pose.contacts(); }
    int footContacts() const override { return m_pose.footContacts(); }
    DvVector globalPostion() const override { return m_pose.globalPosition(); }
    KorPoseOffset poseOffset() const override { return m_pose.poseOffset(); }
    void setPoseOffset(const KorPoseOffset& offset) override { m_pose.setPoseOffset(offset); }
    const KorPose& pose() const override { return m_pose; }
    KorPose& pose() override { return m_pose; }
    const TavSegmentPose& fingerTrackingData(DvHandId hand, int index) const override
    {
        return m_pose.fingerTrackingData(hand, index);
    }
    DvVector fingerTrackingJointAngles(DvHandId hand, int joint) const override
    {
        return m_pose.fingerTrackingJointAngles(hand, joint);
    }
    DvVector fingerTrackingJointAnglesXzy(DvHandId hand, int joint) const override
    {
        return m_pose.fingerTrackingJointAnglesXzy(hand, joint);
    }
    bool hasFingerTrackingData() const override { return m_pose.hasFingerTrackingData(); }

private:
    Pose m_pose;
};

template <class PointPose>
class ConcreteKorPointPoseOf : public AbstractKorPointPose
{
public:
    explicit ConcreteKorPointPoseOf(const PointPose& pose) : m_pose(pose) {}
    ~ConcreteKorPointPoseOf() override = default;

    DvVector3 pointData(int segment) const override { return m_pose.pointData(segment); }
    TavPointArray fingerTrackingPoints(DvHandId hand) const override { return m_pose.fingerTrackingPoints(hand); }

private:
    PointPose m_pose;
};

#endif // CONCRETEKORPOSE_H
