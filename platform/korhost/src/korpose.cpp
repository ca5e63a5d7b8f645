// The host's pose classes.

#include "korpose.h"

#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Answers pose queries from a data block that copies of a pose share until one of them is changed.
// Some values may be deferred: accessors that need them settle the block first, which fills it
// once under a mutex, while frame fields, segment positions and orientations are read straight
// away. An index outside its range gives an empty or default value instead of an error and adds
// one to a counter per kind, shared by the whole process. The point pose at the end reports into
// the same counters but copies its data in full.
std::atomic<std::int64_t> gOutOfRangeReads[KorPose::OutOfRangeKinds] = {};

void countOutOfRange(KorPose::OutOfRangeKind kind)
{
    // Relaxed order is enough: each counter stands alone and no other data is published through
    // it. The kind is not checked here, so callers must pass one of the real kinds.
    gOutOfRangeReads[kind].fetch_add(1, std::memory_order_relaxed);
}

DvVector vector3(const DvVector3& v)
{
    return DvVector(3, v.values);
}

DvVector matrixRow(const DvMatrix& m, int row, KorPose::OutOfRangeKind kind)
{
    // The sign is tested before the cast, since a negative row must not reach the size comparison.
    // A table without columns counts as out of range too, so asking for a row of a table that was
    // never filled is counted.
    if (row < 0 || DvSize(row) >= m.rows || m.cols == 0) {
        countOutOfRange(kind);
        return DvVector();
    }
    // Rows are stride values apart, which may be more than cols: with cols 3 and stride 4, row 2
    // starts at data + 8.
    return DvVector(m.cols, m.data + DvSize(row) * m.stride);
}

DvQuaternion multiply(const DvQuaternion& a, const DvQuaternion& b)
{
    // Hamilton product, where order matters: the result rotates by b first and then by a. For
    // example (0,1,0,0) times (0,0,1,0) gives (0,0,0,1), and swapping the two gives (0,0,0,-1).
    return DvQuaternion{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
                        a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                        a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

const TavSegmentPose& fallbackSegmentPose()
{
    // The caller returns a reference, so the fallback has to outlive every call; a local static
    // does.
    static const TavSegmentPose fallback;
    return fallback;
}

} // namespace

DvQuaternion KorPose::standardBase1()
{
    // Worked out once: every pose a recording makes carries it.
    static const DvQuaternion base = [] {
        // A quaternion holds half the rotation angle. Pi/4 is half of 90 degrees, so the base is a
        // quarter turn about z, about (0.7071, 0, 0, 0.7071).
        const double half = 3.14159265358979323846 / 4.0;
        return DvQuaternion{std::cos(half), 0.0, 0.0, std::sin(half)};
    }();
    return base;
}

KorPose::Deferred::~Deferred() = default;

void KorPose::Data::defer(std::shared_ptr<const Deferred> values)
{
    // The values are stored before the flag is raised, so whoever sees the flag finds them. No
    // lock is taken here, so this belongs before the data is shared between threads. Null means
    // nothing is pending.
    deferred = std::move(values);
    deferral.m_pending.store(deferred != nullptr, std::memory_order_release);
}

void KorPose::Data::settleNow() const
{
    const std::lock_guard<std::mutex> lock(deferral.m_mutex);
    // Another thread may have filled the values while this one waited for the mutex; the second
    // look keeps fill from running twice. The mutex already gives the ordering, so a relaxed load
    // will do.
    if (!deferral.m_pending.load(std::memory_order_relaxed))
        return;
    // The deferred values are the pose's own, merely not worked out yet:
    // filling them in changes nothing a reader could have seen.
    Data& self = const_cast<Data&>(*this);
    if (self.deferred)
        self.deferred->fill(self);
    // Reached only when fill returned. If it throws, the values and the flag stay as they were and
    // the next reader tries again. Fill runs with the mutex held, so it must write to the data it
    // is given and not come back through settleNow on it.
    self.deferred.reset();
    // Cleared last and with release order, so a thread that sees false through an acquire load
    // also sees the filled values.
    deferral.m_pending.store(false, std::memory_order_release);
}

// Like the other constructors, this leaves m_data non-null; the accessors dereference it without a
// check.
KorPose::KorPose() : m_data(std::make_shared<Data>()) {}

// The comma settles the source before it is copied, so the copy starts from complete values.
KorPose::KorPose(const Data& data) : m_data((data.settle(), std::make_shared<Data>(data))) {}

// Adopts the caller's block without copying it. A pointer the caller keeps counts as another
// owner, so the first change through data() then works on a copy. Null gives an empty pose.
KorPose::KorPose(std::shared_ptr<Data> data) : m_data(data ? std::move(data) : std::make_shared<Data>()) {}

// Copies share the data until one of them is changed.
KorPose::KorPose(const KorPose& other) : m_data(other.m_data) {}

KorPose& KorPose::operator=(const KorPose& other)
{
    m_data = other.m_data;
    return *this;
}

KorPose::~KorPose() = default;

KorPose KorPose::clone(const Actor*) const
{
    return KorPose(*this);
}

bool KorPose::isValid() const { return m_data->valid; }
int KorPose::frameIndex() const { return m_data->pose.frameIndex; }
int KorPose::frameTime() const { return int(m_data->pose.time); }

int KorPose::jointCount() const
{
    // The number of joints is the row count of a table that may itself be deferred.
    m_data->settle();
    return int(m_data->jointAngles.rows);
}

DvTimeStamp KorPose::absoluteTime() const { return m_data->pose.absoluteTime; }
int KorPose::segmentStateCount() const { return int(m_data->pose.segments.size()); }

namespace {

// Does not settle: the segment list, its positions and orientations must be complete before values
// are deferred. The pointer leads into d and lasts no longer than that block.
const TavKinematicState* stateOf(const KorPose::Data& d, int segment)
{
    if (segment < 0 || DvSize(segment) >= d.pose.segments.size()) {
        countOutOfRange(KorPose::SegmentStates);
        return nullptr;
    }
    return &d.pose.segments[DvSize(segment)];
}

const TavSensorKinematics* sensorOf(const KorPose::Data& d, int sensor)
{
    // Unlike the segment list, the sensor list may be deferred, so it is settled before its size
    // is tested.
    d.settle();
    if (sensor < 0 || DvSize(sensor) >= d.sensors.size()) {
        countOutOfRange(KorPose::SensorData);
        return nullptr;
    }
    return &d.sensors[DvSize(sensor)];
}

} // namespace

DvQuaternion KorPose::q_gb(int segment, PoseBase base) const
{
    const TavKinematicState* s = stateOf(*m_data, segment);
    // All zeros is no rotation at all, so a caller can tell a bad index from the identity
    // (1,0,0,0).
    if (!s)
        return DvQuaternion{0.0, 0.0, 0.0, 0.0};
    const bool wantKorx3 = base == PoseBaseKorx3;
    // Both sides are reduced to "is it Korx3", so any other base counts as the same second one.
    // When they agree, the stored orientation is returned unchanged.
    if (wantKorx3 == (m_data->storedBase == PoseBaseKorx3))
        return s->orientation;
    if (wantKorx3)
        return multiply(s->orientation, m_data->base1);
    const DvQuaternion& b = m_data->base1;
    // The conjugate undoes base1 as long as base1 has unit length. With the standard base, a
    // stored (0.7071,0,0,0.7071) times (0.7071,0,0,-0.7071) gives back (1,0,0,0).
    return multiply(s->orientation, DvQuaternion{b.w, -b.x, -b.y, -b.z});
}

#define KORPOSE_STATE_VECTOR(name, field)                                                                 \
    DvVector KorPose::name(int segment) const                                                             \
    {                                                                                                     \
        const TavKinematicState* s = stateOf(*m_data, segment);                                           \
        return s ? vector3(s->field) : DvVector();                                                        \
    }
KORPOSE_STATE_VECTOR(pos_g, position)
#undef KORPOSE_STATE_VECTOR

// The rates are among the values a recording may defer.
#define KORPOSE_RATE_VECTOR(name, field)                                                                  \
    DvVector KorPose::name(int segment) const                                                             \
    {                                                                                                     \
        m_data->settle();                                                                                 \
        const TavKinematicState* s = stateOf(*m_data, segment);                                           \
        return s ? vector3(s->field) : DvVector();                                                        \
    }
KORPOSE_RATE_VECTOR(vel_g, velocity)
KORPOSE_RATE_VECTOR(acc_g, acceleration)
KORPOSE_RATE_VECTOR(angvel_g, angularVelocity)
KORPOSE_RATE_VECTOR(angacc_g, angularAcceleration)
#undef KORPOSE_RATE_VECTOR

#define KORPOSE_SENSOR_VECTOR(name, field)                                                                \
    DvVector KorPose::name(int sensor) const                                                              \
    {                                                                                                     \
        const TavSensorKinematics* s = sensorOf(*m_data, sensor);                                         \
        return s ? vector3(s->field) : DvVector();                                                        \
    }
KORPOSE_SENSOR_VECTOR(acc_s, acceleration)
KORPOSE_SENSOR_VECTOR(angvel_s, angularVelocity)
KORPOSE_SENSOR_VECTOR(mag_s, magneticField)
KORPOSE_SENSOR_VECTOR(accG_s, freeAcceleration)
KORPOSE_SENSOR_VECTOR(velG_s, velocity)
KORPOSE_SENSOR_VECTOR(posG_s, position)
#undef KORPOSE_SENSOR_VECTOR

DvQuaternion KorPose::q_s(int sensor) const
{
    const TavSensorKinematics* s = sensorOf(*m_data, sensor);
    return s ? s->orientation : DvQuaternion{0.0, 0.0, 0.0, 0.0};
}

DvVector KorPose::jointAngles(int joint) const
{
    m_data->settle();
    return matrixRow(m_data->jointAngles, joint, JointAngles);
}
DvVector KorPose::jointAnglesXzy(int joint) const
{
    m_data->settle();
    // Bad reads here count under the same kind as those of jointAngles.
    return matrixRow(m_data->jointAnglesXzy, joint, JointAngles);
}
DvVector KorPose::jointAnglesErgo(ErgoIdx index) const
{
    m_data->settle();
    return matrixRow(m_data->ergoAngles, int(index), ErgonomicJointAngles);
}
DvVector KorPose::jointAnglesErgoXzy(ErgoIdx index) const
{
    m_data->settle();
    return matrixRow(m_data->ergoAnglesXzy, int(index), ErgonomicJointAngles);
}

DvVector KorPose::centerOfMassPos(bool) const
{
    m_data->settle();
    // The flag is read after settling, because fill may set it. A pose without a centre of mass
    // gives an empty vector and is not counted as a bad read. The bool argument has no effect.
    return m_data->hasCenterOfMass ? vector3(m_data->centerOfMass.position) : DvVector();
}

DvVector KorPose::centerOfMassVel(bool) const
{
    m_data->settle();
    return m_data->hasCenterOfMass ? vector3(m_data->centerOfMass.velocity) : DvVector();
}

DvVector KorPose::centerOfMassAcc(bool) const
{
    m_data->settle();
    return m_data->hasCenterOfMass ? vector3(m_data->centerOfMass.acceleration) : DvVector();
}

TavLocationArray KorPose::contacts() const { return m_data->pose.contacts; }
int KorPose::footContacts() const { return m_data->footContacts; }
DvVector KorPose::globalPosition() const { return m_data->globalPosition; }
KorPoseOffset KorPose::poseOffset() const { return m_data->offset; }
// Goes through the changing data(), so copies that shared the block keep their old offset.
void KorPose::setPoseOffset(const KorPoseOffset& offset) { data().offset = offset; }

const TavSegmentPose& KorPose::fingerTrackingData(DvHandId hand, int index) const
{
    // Any hand other than the left reads the right one. The result is a reference into the shared
    // block, valid only while some pose still holds it.
    const TavSegmentPoseArray& fingers = hand == DvHandId_Left ? m_data->pose.fingersLeft : m_data->pose.fingersRight;
    if (index < 0 || DvSize(index) >= fingers.size()) {
        countOutOfRange(KorPose::FingerSegments);
        return fallbackSegmentPose();
    }
    return fingers[DvSize(index)];
}

DvVector KorPose::fingerTrackingJointAngles(DvHandId hand, int joint) const
{
    m_data->settle();
    return matrixRow(m_data->fingerJointAngles[hand == DvHandId_Left ? 0 : 1], joint, FingerJointAngles);
}

DvVector KorPose::fingerTrackingJointAnglesXzy(DvHandId hand, int joint) const
{
    m_data->settle();
    return matrixRow(m_data->fingerJointAnglesXzy[hand == DvHandId_Left ? 0 : 1], joint, FingerJointAngles);
}

bool KorPose::hasFingerTrackingData() const
{
    return !m_data->pose.fingersLeft.isEmpty() || !m_data->pose.fingersRight.isEmpty();
}

const KorPose::Data& KorPose::data() const
{
    m_data->settle();
    return *m_data;
}

KorPose::Data& KorPose::data()
{
    // Settled before the copy, so the values are worked out once for both blocks and not again in
    // each.
    m_data->settle();
    // With two owners, this pose moves to a copy of its own and the other keeps the old block.
    // Don't keep the returned reference across a copy of the pose: the block is shared again then,
    // and a write through it would show in both.
    if (m_data.use_count() > 1)
        m_data = std::make_shared<Data>(*m_data);
    return *m_data;
}

std::int64_t KorPose::outOfRangeReads()
{
    std::int64_t sum = 0;
    // The counters are read one after another, so reads counted meanwhile may or may not be in the
    // sum.
    for (const auto& count : gOutOfRangeReads)
        sum += count.load();
    return sum;
}

std::int64_t KorPose::outOfRangeReads(OutOfRangeKind kind)
{
    return kind >= 0 && kind < OutOfRangeKinds ? gOutOfRangeReads[kind].load() : 0;
}

const char* KorPose::outOfRangeKindName(OutOfRangeKind kind)
{
    // Indexed by kind, so the order must follow the enum. A kind added without a name here would
    // yield a null pointer.
    static const char* const names[OutOfRangeKinds] = {"segment states", "sensor data",      "joint angles",
                                                       "ergonomic joint angles", "finger segments",
                                                       "finger joint angles",    "points"};
    return kind >= 0 && kind < OutOfRangeKinds ? names[kind] : "";
}

void KorPose::resetOutOfRangeReads()
{
    for (auto& count : gOutOfRangeReads)
        count.store(0);
}

// ---- KorPointPose ----------------------------------------------------------

struct KorPointPose::Data {
    std::vector<DvVector3> points;
    // Index 0 is the left hand, 1 the right, as in the constructor and fingerTrackingPoints.
    TavPointArray fingers[2];
};

KorPointPose::KorPointPose() : m_data(new Data) {}

KorPointPose::KorPointPose(const DvVector3* points, int count, const TavPointArray& fingersLeft,
                           const TavPointArray& fingersRight)
    : m_data(new Data)
{
    // A null pointer or a count of zero or less leaves the list empty, and every pointData call
    // then counts as out of range.
    if (points && count > 0)
        m_data->points.assign(points, points + count);
    m_data->fingers[0] = fingersLeft;
    m_data->fingers[1] = fingersRight;
}

KorPointPose::KorPointPose(const KorPointPose& other) : m_data(new Data(*other.m_data)) {}

KorPointPose& KorPointPose::operator=(const KorPointPose& other)
{
    // The test only spares a needless copy. The new block is built before the old one is released,
    // so a failed allocation leaves this pose as it was.
    if (this != &other)
        m_data.reset(new Data(*other.m_data));
    return *this;
}

KorPointPose::~KorPointPose() = default;

DvVector3 KorPointPose::pointData(int index) const
{
    if (index < 0 || std::size_t(index) >= m_data->points.size()) {
        countOutOfRange(KorPose::Points);
        return DvVector3();
    }
    return m_data->points[std::size_t(index)];
}

TavPointArray KorPointPose::fingerTrackingPoints(DvHandId hand) const
{
    return m_data->fingers[hand == DvHandId_Left ? 0 : 1];
}

int KorPointPose::pointCount() const { return int(m_data->points.size()); }
