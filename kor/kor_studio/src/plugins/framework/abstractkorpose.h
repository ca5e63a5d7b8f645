#ifndef ABSTRACTKORPOSE_H
#define ABSTRACTKORPOSE_H

// The pose interface through which the plug-ins read one frame of the host's
// recording, the move-only holders KorPoseObject and KorPointPoseObject in
// which the host hands poses out, and the small records that travel with
// them.

#include <dvtypes.h>
#include <tav.h>

#include <cstdint>
#include <memory>
#include <utility>

class KorPose;
// Host type; only a null pointer to it is ever passed.
class Actor;

// Orientation base of AbstractKorPose::q_gb. 0 is the base every exporter
// uses by default; the KORX writer asks for 1 when it writes format 3.
enum PoseBase : int {
    PoseBaseDefault = 0,
    PoseBaseKorx3 = 1,
};

// Index of the six ergonomic joint angles.
enum ErgoIdx : int {
    ErgoIdx_T8_Head = 0,
    ErgoIdx_T8_LeftUpperArm = 1,
    ErgoIdx_T8_RightUpperArm = 2,
    ErgoIdx_Pelvis_T8 = 3,
    ErgoIdx_Vertical_Pelvis = 4,
    ErgoIdx_Vertical_T8 = 5,
    ErgoIdx_Count = 6,
};

struct KorPoseOffset {
    int32_t first = 0;
    int32_t second = 0;
};

// One external channel's samples that fall into one motion frame, in time
// order; values may be empty (the channel delivered nothing in that frame).
struct ExternalData {
    int32_t channel = 0;
    int64_t sample = 0;
    DvVector values;
};

class AbstractKorPose
{
public:
    virtual ~AbstractKorPose() = default;

    // A new pose holding a copy of this one; every caller passes null.
    virtual std::unique_ptr<AbstractKorPose> clone(const Actor* actor) const = 0;
    virtual bool isValid() const = 0;
    virtual int frameIndex() const = 0;
    // Time stamp of the frame within the recording, ms.
    virtual int frameTime() const = 0;
    virtual int jointCount() const = 0;
    // Wall-clock time of the frame, ms since the Unix epoch.
    virtual DvTimeStamp absoluteTime() const = 0;
    // Body segments and props.
    virtual int segmentStateCount() const = 0;
    virtual DvQuaternion q_gb(int segment, PoseBase base) const = 0;
    virtual DvVector pos_g(int segment) const = 0;
    virtual DvVector vel_g(int segment) const = 0;
    virtual DvVector acc_g(int segment) const = 0;
    virtual DvVector angvel_g(int segment) const = 0;
    virtual DvVector angacc_g(int segment) const = 0;
    // Sensor data, indexed by the segment that carries the sensor.
    virtual DvVector acc_s(int sensor) const = 0;
    virtual DvVector angvel_s(int sensor) const = 0;
    virtual DvVector mag_s(int sensor) const = 0;
    virtual DvQuaternion q_s(int sensor) const = 0;
    virtual DvVector accG_s(int sensor) const = 0;
    virtual DvVector velG_s(int sensor) const = 0;
    virtual DvVector posG_s(int sensor) const = 0;
    // Joint angles in Z-X-Y and X-Z-Y order, degrees.
    virtual DvVector jointAngles(int joint) const = 0;
    virtual DvVector jointAnglesXzy(int joint) const = 0;
    virtual DvVector jointAnglesErgo(ErgoIdx index) const = 0;
    virtual DvVector jointAnglesErgoXzy(ErgoIdx index) const = 0;
    virtual DvVector centerOfMassPos(bool global) const = 0;
    virtual DvVector centerOfMassVel(bool global) const = 0;
    virtual DvVector centerOfMassAcc(bool global) const = 0;
    virtual TavLocationArray contacts() const = 0;
    // Bit i: foot contact i (LeftFoot_Heel, LeftFoot_Toe, RightFoot_Heel,
    // RightFoot_Toe).
    virtual int footContacts() const = 0;
    // Latitude, longitude, altitude; empty when the recording has none.
    virtual DvVector globalPostion() const = 0;
    virtual KorPoseOffset poseOffset() const = 0;
    virtual void setPoseOffset(const KorPoseOffset& offset) = 0;
    virtual const KorPose& pose() const = 0;
    virtual KorPose& pose() = 0;
    virtual const TavSegmentPose& fingerTrackingData(DvHandId hand, int index) const = 0;
    virtual DvVector fingerTrackingJointAngles(DvHandId hand, int joint) const = 0;
    virtual DvVector fingerTrackingJointAnglesXzy(DvHandId hand, int joint) const = 0;
    virtual bool hasFingerTrackingData() const = 0;
};

// Owns one pose (or none) and forwards to it; without a pose every member
// answers a zero value: a quaternion of four zeros, an empty vector, 0,
// false. Moved, never copied.
class KorPoseObject final
{
public:
    KorPoseObject() noexcept = default;
    explicit KorPoseObject(std::unique_ptr<AbstractKorPose> pose) noexcept : m_pose(pose.release()) {}
    explicit KorPoseObject(AbstractKorPose* pose) noexcept : m_pose(pose) {}
    KorPoseObject(KorPoseObject&& other) noexcept : m_pose(std::exchange(other.m_pose, nullptr)) {}
    KorPoseObject& operator=(KorPoseObject&& other) noexcept
    {
        if (this != &other) {
            delete m_pose;
            m_pose = std::exchange(other.m_pose, nullptr);
        }
        return *this;
    }
    KorPoseObject(const KorPoseObject&) = delete;
    KorPoseObject& operator=(const KorPoseObject&) = delete;
    ~KorPoseObject() { delete m_pose; }

    // The held pose, null when there is none.
    AbstractKorPose* get() const noexcept { return m_pose; }
    bool hasPose() const noexcept { return m_pose != nullptr; }
    explicit operator bool() const noexcept { return m_pose != nullptr; }

    virtual int segmentStateCount() const { return m_pose ? m_pose->segmentStateCount() : 0; }

    std::unique_ptr<AbstractKorPose> clone(const Actor* actor) const
    {
        return m_pose ? m_pose->clone(actor) : std::unique_ptr<AbstractKorPose>();
    }
    bool isValid() const { return m_pose ? m_pose->isValid() : false; }
    int frameIndex() const { return m_pose ? m_pose->frameIndex() : 0; }
    int frameTime() const { return m_pose ? m_pose->frameTime() : 0; }
    int jointCount() const { return m_pose ? m_pose->jointCount() : 0; }
    DvTimeStamp absoluteTime() const { return m_pose ? m_pose->absoluteTime() : 0; }
    DvQuaternion q_gb(int segment, PoseBase base) const
    {
        return m_pose ? m_pose->q_gb(segment, base) : DvQuaternion{0.0, 0.0, 0.0, 0.0};
    }
    DvVector pos_g(int segment) const { return m_pose ? m_pose->pos_g(segment) : DvVector(); }
    DvVector vel_g(int segment) const { return m_pose ? m_pose->vel_g(segment) : DvVector(); }
    DvVector acc_g(int segment) const { return m_pose ? m_pose->acc_g(segment) : DvVector(); }
    DvVector angvel_g(int segment) const { return m_pose ? m_pose->angvel_g(segment) : DvVector(); }
    DvVector angacc_g(int segment) const { return m_pose ? m_pose->angacc_g(segment) : DvVector(); }
    DvVector acc_s(int sensor) const { return m_pose ? m_pose->acc_s(sensor) : DvVector(); }
    DvVector angvel_s(int sensor) const { return m_pose ? m_pose->angvel_s(sensor) : DvVector(); }
    DvVector mag_s(int sensor) const { return m_pose ? m_pose->mag_s(sensor) : DvVector(); }
    DvQuaternion q_s(int sensor) const
    {
        return m_pose ? m_pose->q_s(sensor) : DvQuaternion{0.0, 0.0, 0.0, 0.0};
    }
    DvVector accG_s(int sensor) const { return m_pose ? m_pose->accG_s(sensor) : DvVector(); }
    DvVector velG_s(int sensor) const { return m_pose ? m_pose->velG_s(sensor) : DvVector(); }
    DvVector posG_s(int sensor) const { return m_pose ? m_pose->posG_s(sensor) : DvVector(); }
    DvVector jointAngles(int joint) const { return m_pose ? m_pose->jointAngles(joint) : DvVector(); }
    DvVector jointAnglesXzy(int joint) const { return m_pose ? m_pose->jointAnglesXzy(joint) : DvVector(); }
    DvVector jointAnglesErgo(ErgoIdx index) const { return m_pose ? m_pose->jointAnglesErgo(index) : DvVector(); }
    DvVector jointAnglesErgoXzy(ErgoIdx index) const
    {
        return m_pose ? m_pose->jointAnglesErgoXzy(index) : DvVector();
    }
    DvVector centerOfMassPos(bool global) const { return m_pose ? m_pose->centerOfMassPos(global) : DvVector(); }
    DvVector centerOfMassVel(bool global) const { return m_pose ? m_pose->centerOfMassVel(global) : DvVector(); }
    DvVector centerOfMassAcc(bool global) const { return m_pose ? m_pose->centerOfMassAcc(global) : DvVector(); }
    TavLocationArray contacts() const { return m_pose ? m_pose->contacts() : TavLocationArray(); }
    int footContacts() const { return m_pose ? m_pose->footContacts() : 0; }
    DvVector globalPostion() const { return m_pose ? m_pose->globalPostion() : DvVector(); }
    KorPoseOffset poseOffset() const { return m_pose ? m_pose->poseOffset() : KorPoseOffset(); }
    void setPoseOffset(const KorPoseOffset& offset)
    {
        if (m_pose)
            m_pose->setPoseOffset(offset);
    }
    // The host's pose; only valid while a pose is held.
    const KorPose& pose() const { return m_pose->pose(); }
    KorPose& pose() { return m_pose->pose(); }
    // The held pose's finger segment when it has finger data, otherwise a
    // shared identity orientation at the origin.
    const TavSegmentPose& fingerTrackingData(DvHandId hand, int index) const
    {
        if (m_pose && m_pose->hasFingerTrackingData())
            return m_pose->fingerTrackingData(hand, index);
        static const TavSegmentPose fallback;
        return fallback;
    }
    DvVector fingerTrackingJointAngles(DvHandId hand, int joint) const
    {
        return m_pose ? m_pose->fingerTrackingJointAngles(hand, joint) : DvVector();
    }
    DvVector fingerTrackingJointAnglesXzy(DvHandId hand, int joint) const
    {
        return m_pose ? m_pose->fingerTrackingJointAnglesXzy(hand, joint) : DvVector();
    }
    bool hasFingerTrackingData() const { return m_pose ? m_pose->hasFingerTrackingData() : false; }

private:
    AbstractKorPose* m_pose = nullptr;
};

// The segment point positions of one pose.
class AbstractKorPointPose
{
public:
    virtual ~AbstractKorPointPose() = default;
    virtual DvVector3 pointData(int index) const = 0;
    // The hand's finger points: finger segment index, point index, position.
    virtual TavPointArray fingerTrackingPoints(DvHandId hand) const = 0;
};

// Owns one point pose (or none). Moved, never copied.
class KorPointPoseObject
{
public:
    KorPointPoseObject() noexcept = default;
    explicit KorPointPoseObject(std::unique_ptr<AbstractKorPointPose> pose) noexcept : m_pose(pose.release()) {}
    explicit KorPointPoseObject(AbstractKorPointPose* pose) noexcept : m_pose(pose) {}
    KorPointPoseObject(KorPointPoseObject&& other) noexcept : m_pose(std::exchange(other.m_pose, nullptr)) {}
    KorPointPoseObject& operator=(KorPointPoseObject&& other) noexcept
    {
        if (this != &other) {
            delete m_pose;
            m_pose = std::exchange(other.m_pose, nullptr);
        }
        return *this;
    }
    KorPointPoseObject(const KorPointPoseObject&) = delete;
    KorPointPoseObject& operator=(const KorPointPoseObject&) = delete;
    ~KorPointPoseObject() { delete m_pose; }

    AbstractKorPointPose* get() const noexcept { return m_pose; }
    bool hasPose() const noexcept { return m_pose != nullptr; }
    explicit operator bool() const noexcept { return m_pose != nullptr; }

    // The point position from the held point pose, (0, 0, 0) without one.
    DvVector3 pointData(int index) const { return m_pose ? m_pose->pointData(index) : DvVector3::zero3(); }
    TavPointArray fingerTrackingPoints(DvHandId hand) const
    {
        return m_pose ? m_pose->fingerTrackingPoints(hand) : TavPointArray();
    }

private:
    AbstractKorPointPose* m_pose = nullptr;
};

#endif // ABSTRACTKORPOSE_H
