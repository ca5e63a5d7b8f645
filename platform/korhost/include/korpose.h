#ifndef KORPOSE_H
#define KORPOSE_H

// The host's pose classes: KorPose, one frame's pose, and KorPointPose, the
// positions of the segment points of a pose. Both are copyable values (a
// copy of a KorPose shares its data until one of them changes) whose
// out-of-line members the host library exports; the plug-ins reach them
// through the wrappers ConcreteKorPose and ConcreteKorPointPose.
//
// Every accessor answers an empty vector, a zero quaternion or a fallback
// segment pose for an index it does not hold, and counts that read in
// outOfRangeReads(), so that a test can see an exporter asking for data that
// is not there.

#include "korhost_export.h"

#include <abstractkorpose.h>
#include <concretekorpose.h>
#include <dvtypes.h>
#include <tav.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class KORHOST_API KorPose
{
public:
    // Per frame data beyond the engine's TavPose; the host fills it.
    struct Data;
    // Values of a pose that its recording works out only when one of them
    // is first read (see Data::defer).
    class Deferred;

    KorPose();
    explicit KorPose(const Data& data);
    // Takes the data as it is (null: an empty pose's); a recording can give
    // it a deleter that keeps its storage for the next pose.
    explicit KorPose(std::shared_ptr<Data> data);
    KorPose(const KorPose& other);
    KorPose& operator=(const KorPose& other);
    ~KorPose();

    KorPose clone(const Actor* actor) const;
    bool isValid() const;
    int frameIndex() const;
    int frameTime() const;
    int jointCount() const;
    DvTimeStamp absoluteTime() const;
    int segmentStateCount() const;
    DvQuaternion q_gb(int segment, PoseBase base) const;
    DvVector pos_g(int segment) const;
    DvVector vel_g(int segment) const;
    DvVector acc_g(int segment) const;
    DvVector angvel_g(int segment) const;
    DvVector angacc_g(int segment) const;
    DvVector acc_s(int sensor) const;
    DvVector angvel_s(int sensor) const;
    DvVector mag_s(int sensor) const;
    DvQuaternion q_s(int sensor) const;
    DvVector accG_s(int sensor) const;
    DvVector velG_s(int sensor) const;
    DvVector posG_s(int sensor) const;
    DvVector jointAngles(int joint) const;
    DvVector jointAnglesXzy(int joint) const;
    DvVector jointAnglesErgo(ErgoIdx index) const;
    DvVector jointAnglesErgoXzy(ErgoIdx index) const;
    DvVector centerOfMassPos(bool global) const;
    DvVector centerOfMassVel(bool global) const;
    DvVector centerOfMassAcc(bool global) const;
    TavLocationArray contacts() const;
    int footContacts() const;
    DvVector globalPosition() const;
    KorPoseOffset poseOffset() const;
    void setPoseOffset(const KorPoseOffset& offset);
    const TavSegmentPose& fingerTrackingData(DvHandId hand, int index) const;
    DvVector fingerTrackingJointAngles(DvHandId hand, int joint) const;
    DvVector fingerTrackingJointAnglesXzy(DvHandId hand, int joint) const;
    bool hasFingerTrackingData() const;

    // Host side.
    const Data& data() const;
    Data& data();
    // Reads of indices the pose does not hold, process-wide: all of them,
    // or those of one kind of data.
    enum OutOfRangeKind {
        SegmentStates,
        SensorData,
        JointAngles,
        ErgonomicJointAngles,
        FingerSegments,
        FingerJointAngles,
        Points,
        OutOfRangeKinds
    };
    // The host's orientation base 1 against base 0 (the base1 of every pose):
    // a quarter turn about z after the segment's orientation.
    static DvQuaternion standardBase1();

    static std::int64_t outOfRangeReads();
    static std::int64_t outOfRangeReads(OutOfRangeKind kind);
    static const char* outOfRangeKindName(OutOfRangeKind kind);
    static void resetOutOfRangeReads();

private:
    // Shared by copies; data() gives this pose its own before a change.
    std::shared_ptr<Data> m_data;
};

class KORHOST_API KorPose::Deferred
{
public:
    virtual ~Deferred();
    // Writes the values it stands for into data: the segments' rates
    // (velocity, acceleration, angular velocity and acceleration), the
    // sensor data, every joint angle and the centre of mass. Called at most
    // once per pose, by whichever reader comes first.
    virtual void fill(Data& data) const = 0;
};

// Whether a pose's deferred values are still to be filled in, and the lock
// of the reader that fills them. A copy starts unlocked, in the state of
// its original.
class KORHOST_API KorPoseDeferral
{
public:
    KorPoseDeferral() = default;
    KorPoseDeferral(const KorPoseDeferral& other) : m_pending(other.m_pending.load(std::memory_order_acquire)) {}
    KorPoseDeferral& operator=(const KorPoseDeferral& other)
    {
        m_pending.store(other.m_pending.load(std::memory_order_acquire), std::memory_order_release);
        return *this;
    }

private:
    friend struct KorPose::Data;
    mutable std::atomic<bool> m_pending{false};
    mutable std::mutex m_mutex;
};

struct KorPose::Data {
    bool valid = false;
    // Frame index, times, segment states, contacts and finger segments.
    TavPose pose;
    // Sensor data indexed by segment; a segment without a sensor has an
    // entry of zeros.
    TavSensorKinematicsArray sensors;
    // Joint angles, one row of three degrees per joint.
    DvMatrix jointAngles;
    DvMatrix jointAnglesXzy;
    // Ergonomic joint angles, six rows.
    DvMatrix ergoAngles;
    DvMatrix ergoAnglesXzy;
    TavKinematicState centerOfMass;
    bool hasCenterOfMass = false;
    int footContacts = 0;
    // Latitude, longitude, altitude, or empty.
    DvVector globalPosition;
    KorPoseOffset offset;
    // Finger joint angles per hand (left, right), one row per finger joint.
    DvMatrix fingerJointAngles[2];
    DvMatrix fingerJointAnglesXzy[2];
    // Orientation base 1 relative to base 0: q_gb(s, 1) = q_gb(s, 0) * base1.
    DvQuaternion base1{1.0, 0.0, 0.0, 0.0};
    // The base the segment orientations above are stored in: a pose read
    // from a file keeps the file's values and answers the other base
    // through base1.
    PoseBase storedBase = PoseBaseDefault;

    // A recording that fills only the frame's times, segment and finger
    // orientations and positions, contacts, global position and offset at
    // once leaves the rest to `values`: every accessor of the other data
    // (and data()) fills it in first. Set while the pose is the recording's
    // alone.
    void defer(std::shared_ptr<const Deferred> values);
    // Fills the deferred values in, if any are left (safe from several
    // threads at once).
    void settle() const
    {
        if (deferral.m_pending.load(std::memory_order_acquire))
            settleNow();
    }
    // What defer() was given, until it is filled in.
    std::shared_ptr<const Deferred> deferred;
    KorPoseDeferral deferral;

private:
    void settleNow() const;
};

class KORHOST_API KorPointPose
{
public:
    KorPointPose();
    // points[i] is point i of the pose; finger points per hand.
    KorPointPose(const DvVector3* points, int count, const TavPointArray& fingersLeft,
                 const TavPointArray& fingersRight);
    KorPointPose(const KorPointPose& other);
    KorPointPose& operator=(const KorPointPose& other);
    ~KorPointPose();

    DvVector3 pointData(int index) const;
    TavPointArray fingerTrackingPoints(DvHandId hand) const;
    int pointCount() const;

private:
    struct Data;
    std::unique_ptr<Data> m_data;
};

// The wrappers the plug-ins see these poses through.
using ConcreteKorPose = ConcreteKorPoseOf<KorPose>;
using ConcreteKorPointPose = ConcreteKorPointPoseOf<KorPointPose>;

#endif // KORPOSE_H
