// The built-in synthetic recording: a 23-segment body walking along the x
// axis (z up, metres), computed in closed form from the time of each frame,
// so every run yields the same poses.

#include "hostrecording.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kGaitPeriod = 1.1;  // s
constexpr double kWalkSpeed = 1.2;   // m/s

// Plain records without default values: the scratch state of a pose is
// not cleared before it is written. Vec() and Vec{} are zero.
struct Vec {
    double x, y, z;
};

// The small operations are forced inline: called hundreds of times per
// pose, they cost more in calls than in arithmetic. (Baseline x86-64: no
// fused multiply-add, so inlining leaves every result as it was.)
#define SYNTHETIC_INLINE inline __attribute__((always_inline))

SYNTHETIC_INLINE Vec operator+(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
SYNTHETIC_INLINE Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
SYNTHETIC_INLINE Vec operator*(double s, const Vec& a) { return {s * a.x, s * a.y, s * a.z}; }

struct Quat {
    double w, x, y, z;
};

constexpr Quat kIdentity{1.0, 0.0, 0.0, 0.0};

SYNTHETIC_INLINE bool sameBits(const Quat& a, const Quat& b) { return std::memcmp(&a, &b, sizeof(Quat)) == 0; }

SYNTHETIC_INLINE Quat operator*(const Quat& a, const Quat& b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

SYNTHETIC_INLINE Quat conj(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

Quat axisAngle(double ax, double ay, double az, double angle)
{
    const double s = std::sin(angle / 2.0);
    return {std::cos(angle / 2.0), ax * s, ay * s, az * s};
}

Quat rotX(double a) { return axisAngle(1, 0, 0, a); }
Quat rotY(double a) { return axisAngle(0, 1, 0, a); }
Quat rotZ(double a) { return axisAngle(0, 0, 1, a); }

SYNTHETIC_INLINE Vec rotate(const Quat& q, const Vec& v)
{
    const Quat p{0.0, v.x, v.y, v.z};
    const Quat r = q * p * conj(q);
    return {r.x, r.y, r.z};
}

// Rotation vector of a unit quaternion (axis times angle).
Vec rotationVector(Quat q)
{
    if (q.w < 0.0)
        q = {-q.w, -q.x, -q.y, -q.z};
    const double s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    if (s < 1e-15)
        return {2.0 * q.x, 2.0 * q.y, 2.0 * q.z};
    const double angle = 2.0 * std::atan2(s, q.w);
    return {q.x / s * angle, q.y / s * angle, q.z / s * angle};
}

SYNTHETIC_INLINE void rotationMatrix(const Quat& q, double m[3][3])
{
    m[0][0] = 1 - 2 * (q.y * q.y + q.z * q.z);
    m[0][1] = 2 * (q.x * q.y - q.w * q.z);
    m[0][2] = 2 * (q.x * q.z + q.w * q.y);
    m[1][0] = 2 * (q.x * q.y + q.w * q.z);
    m[1][1] = 1 - 2 * (q.x * q.x + q.z * q.z);
    m[1][2] = 2 * (q.y * q.z - q.w * q.x);
    m[2][0] = 2 * (q.x * q.z - q.w * q.y);
    m[2][1] = 2 * (q.y * q.z + q.w * q.x);
    m[2][2] = 1 - 2 * (q.x * q.x + q.y * q.y);
}

double clampUnit(double v) { return std::max(-1.0, std::min(1.0, v)); }

// asin and atan2 without the library call where the answer is exact: the
// angle whose sine is a zero (of either sign) is that zero, and so is the
// angle of a point on the positive x axis. A joint that does not turn (its
// segment keeps the parent's orientation) mostly has exact zeros there.
SYNTHETIC_INLINE double asinOf(double v) { return v == 0.0 ? v : std::asin(v); }
SYNTHETIC_INLINE double atan2Of(double y, double x) { return y == 0.0 && x > 0.0 ? y : std::atan2(y, x); }

// Angles (about x, about y, about z) in degrees of R = Rz Rx Ry, from R.
Vec eulerZxy(const double m[3][3])
{
    const double x = asinOf(clampUnit(m[2][1]));
    const double z = atan2Of(-m[0][1], m[1][1]);
    const double y = atan2Of(-m[2][0], m[2][2]);
    return {x / kDeg, y / kDeg, z / kDeg};
}

// Angles (about x, about y, about z) in degrees of R = Rx Rz Ry, from R.
Vec eulerXzy(const double m[3][3])
{
    const double z = asinOf(clampUnit(-m[0][1]));
    const double x = atan2Of(m[2][1], m[1][1]);
    const double y = atan2Of(m[0][2], m[0][0]);
    return {x / kDeg, y / kDeg, z / kDeg};
}

DvQuaternion toDv(const Quat& q) { return DvQuaternion{q.w, q.x, q.y, q.z}; }
void setV3(DvVector3& d, const Vec& v)
{
    d.values[0] = v.x;
    d.values[1] = v.y;
    d.values[2] = v.z;
}

const char* const kSegmentNames[23] = {
    "Pelvis",        "L5",           "L3",           "T12",           "T8",           "Neck",
    "Head",          "RightShoulder", "RightUpperArm", "RightForeArm", "RightHand",    "LeftShoulder",
    "LeftUpperArm",  "LeftForeArm",   "LeftHand",      "RightUpperLeg", "RightLowerLeg", "RightFoot",
    "RightToe",      "LeftUpperLeg",  "LeftLowerLeg",  "LeftFoot",      "LeftToe"};

const int kParent[23] = {-1, 0, 1, 2, 3, 4, 5, 4, 7, 8, 9, 4, 11, 12, 13, 0, 15, 16, 17, 0, 19, 20, 21};

const char* const kJointNames[22] = {
    "jL5S1",          "jL4L3",          "jL1T12",       "jT9T8",       "jT1C7",          "jC1Head",
    "jRightT4Shoulder", "jRightShoulder", "jRightElbow",  "jRightWrist", "jLeftT4Shoulder", "jLeftShoulder",
    "jLeftElbow",     "jLeftWrist",     "jRightHip",    "jRightKnee",  "jRightAnkle",     "jRightBallFoot",
    "jLeftHip",       "jLeftKnee",      "jLeftAnkle",   "jLeftBallFoot"};

// Origin of each segment relative to its parent's origin, in the parent's
// frame, for the calibration pose (all orientations the identity): the body
// stands upright in a T-pose, the arms stretched out sideways (the right
// one towards -y).
const Vec kOffset[23] = {
    {0, 0, 0},          {0, 0, 0.10},      {0, 0, 0.10},      {0, 0, 0.10},     {0, 0, 0.12},
    {0, 0, 0.20},       {0, 0, 0.10},      {0, -0.03, 0.15},  {0, -0.15, 0},    {0, -0.29, 0},
    {0, -0.26, 0},      {0, 0.03, 0.15},   {0, 0.15, 0},      {0, 0.29, 0},     {0, 0.26, 0},
    {0, -0.09, 0},      {0, 0, -0.44},     {0, 0, -0.42},     {0.15, 0, -0.06}, {0, 0.09, 0},
    {0, 0, -0.44},      {0, 0, -0.42},     {0.15, 0, -0.06}};

// The turn that lowers an arm from the T-pose to hanging, about the first
// axis: the right arm (towards -y) down by a quarter turn one way, the left
// one the other way.
Quat lowerArm(bool left) { return rotX((left ? -90.0 : 90.0) * kDeg); }

// End points of the segments that end the chains, in their own frame.
Vec endOffset(int segment)
{
    switch (segment) {
    case 6: return {0, 0, 0.20};
    case 10: return {0, -0.18, 0};
    case 14: return {0, 0.18, 0};
    case 18: return {0.05, 0, 0};
    case 22: return {0.05, 0, 0};
    default: return {0, 0, 0};
    }
}

// End point of a prop, in its own frame.
const Vec kPropEnd{0.0, 0.0, -0.1};

// Finger segments of one hand (carpus, then five fingers of metacarpal,
// proximal, middle and distal parts; the thumb has no middle part).
const char* const kFingerParts[20] = {
    "Carpus",    "FirstMC",  "FirstPP",  "FirstDP",   "SecondMC", "SecondPP", "SecondMP",
    "SecondDP",  "ThirdMC",  "ThirdPP",  "ThirdMP",   "ThirdDP",  "FourthMC", "FourthPP",
    "FourthMP",  "FourthDP", "FifthMC",  "FifthPP",   "FifthMP",  "FifthDP"};
const int kFingerParent[20] = {-1, 0, 1, 2, 0, 4, 5, 6, 0, 8, 9, 10, 0, 12, 13, 14, 0, 16, 17, 18};

// Origin of finger segment k relative to its parent, in the hand's frame;
// side is -1 for the right and +1 for the left hand. The fingers point
// along the hand, away from the wrist.
Vec fingerOffset(int k, double side)
{
    Vec v;
    const int finger = k < 4 ? 0 : (k - 4) / 4 + 1;
    if (k == 0)
        v = {0, 0, -0.02};
    else if (kFingerParent[k] == 0)
        v = {0.03 - 0.015 * finger, side * (finger == 0 ? 0.02 : 0.0), -0.03};
    else
        v = {0, 0, finger == 0 ? -0.035 : -0.03 + 0.002 * finger};
    // Laid out for a hanging hand; the hand's frame is that of the T-pose.
    return rotate(conj(lowerArm(side > 0.0)), v);
}

// Poses whose last copy is gone come back here, and the next pose is
// filled into the storage of one of them instead of storage of its own:
// one pose is kept, any other given back at the same time is freed.
class PoseStore : public std::enable_shared_from_this<PoseStore>
{
public:
    ~PoseStore() { delete m_spare.exchange(nullptr); }

    KorPose take()
    {
        KorPose::Data* data = m_spare.exchange(nullptr, std::memory_order_acquire);
        if (!data)
            data = new KorPose::Data;
        // (Should the shared pointer's block not be had, its deleter gives
        // the data back at once.)
        return KorPose(std::shared_ptr<KorPose::Data>(data, GiveBack{shared_from_this()}));
    }

private:
    struct GiveBack {
        std::shared_ptr<PoseStore> store;
        void operator()(KorPose::Data* data) const noexcept
        {
            // A pose whose deferred values were never read lets go of them.
            data->defer(nullptr);
            KorPose::Data* none = nullptr;
            if (!ownsItsStorage(*data) ||
                !store->m_spare.compare_exchange_strong(none, data, std::memory_order_release,
                                                        std::memory_order_relaxed))
                delete data;
        }
    };

    // A pose's arrays are written in place when it is filled again: only
    // storage of the arrays' own will do (a caller may have changed it).
    static bool ownsItsStorage(const KorPose::Data& d)
    {
        auto owned = [](const DvArray& a) { return a.data == nullptr || (a.flags & DV_DATA_OWNED) != 0; };
        return owned(d.pose.segments) && owned(d.pose.contacts) && owned(d.pose.fingersLeft) &&
               owned(d.pose.fingersRight) && owned(d.sensors);
    }

    std::atomic<KorPose::Data*> m_spare{nullptr};
};

struct BodyState {
    std::array<Quat, 64> q;
    std::array<Vec, 64> p;
    std::array<Quat, 40> fq;  // finger orientations, left 0..19, right 20..39
    std::array<Vec, 40> fp;
};

} // namespace

struct SyntheticRecording::Model {
    int segments = kBodySegments;
    int props = 0;
    bool fingers = false;
    bool joints = false;
    bool ergo = false;
    bool com = false;
    std::vector<int> sensorSegments;

    // The values of one pose worked out when they are first read (the
    // rates, sensors, joint angles and centre of mass), from the middle
    // sample kept here and the four around it computed then.
    struct Rest final : KorPose::Deferred {
        // Its own constructor: make_shared would clear the sample's
        // kilobytes first, and evaluate() writes every value that is read.
        Rest() {}
        std::shared_ptr<const Model> model;
        double t = 0.0;
        int mode = 0;
        BodyState middle;
        void fill(KorPose::Data& d) const override;
    };

    // The constant turns and offsets, computed once: the right arm's
    // lowering at 0 and the left one's at 1, and per hand (left 0, right 1)
    // the carpus's start and each finger segment's offset.
    Quat lower[2];
    Quat raise[2];
    Vec carpusStart[2];
    Vec fingerOffsets[2][kFingerSegments];
    // Per prop: its turn against its holder and where it is held, in the
    // holder's frame.
    static constexpr int kMaxProps = 41;
    static constexpr int kHolders[6] = {10, 14, 6, 17, 21, 0};
    Quat propTurn[kMaxProps];
    Vec propHeld[kMaxProps];
    // The upper arms' constant turns out from the body (right, left).
    Quat armOut[2];
    std::shared_ptr<PoseStore> store = std::make_shared<PoseStore>();

    Model()
    {
        for (int left = 0; left < 2; ++left) {
            lower[left] = lowerArm(left == 1);
            raise[left] = conj(lower[left]);
        }
        armOut[0] = rotX(-8.0 * kDeg);
        armOut[1] = rotX(8.0 * kDeg);
        for (int hand = 0; hand < 2; ++hand) {
            const double side = hand == 0 ? 1.0 : -1.0;
            carpusStart[hand] = rotate(conj(lowerArm(hand == 0)), Vec{0, 0, -0.06});
            for (int k = 0; k < kFingerSegments; ++k)
                fingerOffsets[hand][k] = fingerOffset(k, side);
        }
        for (int j = 0; j < kMaxProps; ++j) {
            const int holder = kHolders[j % 6];
            propTurn[j] = rotZ(0.3 * (j + 1));
            Vec held{0.05, 0.0, -0.12 - 0.01 * j};
            // Held below a hanging hand.
            if (holder == 10 || holder == 14)
                held = rotate(raise[holder == 14 ? 1 : 0], held);
            propHeld[j] = held;
        }
    }

    // Local rotations of the body at time t (seconds), the positions and
    // the fingers when asked for.
    void evaluate(double t, int special, BodyState& s, bool withPositions, bool withFingers) const
    {
        std::array<Quat, 23> local;
        local.fill(kIdentity);
        Vec root{0.0, 0.0, 0.96};
        if (special == 0) {
            const double phase = 2.0 * kPi * t / kGaitPeriod;
            const double sw = std::sin(phase);
            const double cw = std::cos(phase);
            if (withPositions)
                root = {kWalkSpeed * t, 0.02 * std::sin(phase * 0.5), 0.96 + 0.015 * std::cos(2.0 * phase)};
            local[0] = rotZ(4.0 * kDeg * sw) * rotX(2.0 * kDeg * cw);
            local[2] = rotZ(-2.0 * kDeg * sw);
            local[4] = rotZ(-3.0 * kDeg * sw);
            local[6] = rotY(3.0 * kDeg * std::sin(2.0 * phase));
            // Legs: flexion about y, the two legs in opposite phase.
            const double rightHip = -25.0 * kDeg * sw;
            const double leftHip = 25.0 * kDeg * sw;
            local[15] = rotY(rightHip);
            local[19] = rotY(leftHip);
            local[16] = rotY(30.0 * kDeg * std::max(0.0, std::sin(phase + kPi / 2.0)));
            local[20] = rotY(30.0 * kDeg * std::max(0.0, std::sin(phase - kPi / 2.0)));
            local[17] = rotY(-8.0 * kDeg * cw);
            local[21] = rotY(8.0 * kDeg * cw);
            // Arms hang and swing against the legs: the upper arms are
            // lowered from the T-pose, the elbows bend about the lowered
            // arm's axis.
            const Quat right = lower[0], left = lower[1];
            local[8] = rotY(20.0 * kDeg * sw) * armOut[0] * right;
            local[12] = rotY(-20.0 * kDeg * sw) * armOut[1] * left;
            local[9] = conj(right) * rotY(-(20.0 + 10.0 * sw) * kDeg) * right;
            local[13] = conj(left) * rotY(-(20.0 - 10.0 * sw) * kDeg) * left;
        }
        // The calibration pose and the T-pose: every orientation the
        // identity, the arms stretched out.
        for (int i = 0; i < kBodySegments; ++i) {
            const int parent = kParent[i];
            if (parent < 0) {
                s.q[i] = local[i];
                s.p[i] = root;
            } else {
                s.q[i] = s.q[parent] * local[i];
                if (withPositions)
                    s.p[i] = s.p[parent] + rotate(s.q[parent], kOffset[i]);
            }
        }
        // Props are held near the hands, the head and the feet in turn.
        for (int j = 0; j < props; ++j) {
            const int holder = kHolders[j % 6];
            const int i = kBodySegments + j;
            s.q[i] = s.q[holder] * propTurn[j];
            if (withPositions)
                s.p[i] = s.p[holder] + rotate(s.q[holder], propHeld[j]);
        }
        if (fingers && withFingers && withPositions) {
            const double curl = special == 0 ? (20.0 + 15.0 * std::sin(2.0 * kPi * t / 2.3)) * kDeg : 0.0;
            const Quat curlTurn = rotY(curl);
            for (int hand = 0; hand < 2; ++hand) {
                const int handSegment = hand == 0 ? 14 : 10;
                const Vec handEnd = s.p[handSegment];
                const int arm = hand == 0 ? 1 : 0;
                const Quat curled = raise[arm] * curlTurn * lower[arm];
                for (int k = 0; k < kFingerSegments; ++k) {
                    const int n = hand * kFingerSegments + k;
                    const int parent = kFingerParent[k];
                    const bool mc = parent == 0;
                    const Quat bend = (k == 0 || mc) ? kIdentity : curled;
                    if (parent < 0) {
                        s.fq[n] = s.q[handSegment];
                        s.fp[n] = handEnd + rotate(s.q[handSegment], carpusStart[hand]);
                    } else {
                        const int pn = hand * kFingerSegments + parent;
                        s.fq[n] = s.fq[pn] * bend;
                        s.fp[n] = s.fp[pn] + rotate(s.fq[pn], fingerOffsets[hand][k]);
                    }
                }
            }
        }
    }
};

// The samples (orientations, positions, fingers) of the frames after the
// last one read, worked out on a thread of its own in runs of kRun frames,
// into storage of its own that is kept from run to run, while the frames
// before them are read: an export reads its frames in order, and the sample
// is most of what a pose costs. A frame is served from the run under way
// only when it lies in it (the reader waits for the run); any other frame
// is worked out by the caller, and the runs start again after it. The
// thread starts once kInOrder frames have been read one after the other;
// where it cannot start, or its storage cannot be had, every frame is
// worked out by the caller, as without it. A sample is the same function of
// the frame's time wherever it is worked out, and is copied to the bit.
class SyntheticRecording::ReadAhead
{
public:
    ReadAhead(std::shared_ptr<const Model> model, double rate, int frames)
        : m_model(std::move(model)), m_rate(rate), m_frames(frames)
    {
    }
    ~ReadAhead()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The sample of `frame` (0 <= frame < frames) into `out` if it was
    // worked out ahead; false: the caller works it out.
    bool take(int frame, BodyState& out)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool inOrder = frame == m_last + 1;
        m_last = frame;
        if (m_failed)
            return false;
        if (!m_thread.joinable()) {
            m_inOrder = inOrder ? m_inOrder + 1 : 0;
            if (m_inOrder < kInOrder || frame + 1 >= m_frames)
                return false;
            try {
                m_current.states.resize(std::size_t(kRun));
                m_next.states.resize(std::size_t(kRun));
                m_thread = std::thread(&ReadAhead::run, this);
            } catch (...) {
                m_failed = true;
                return false;
            }
            request(frame + 1);
            return false;
        }
        if (fromCurrent(frame, out))
            return true;
        if (m_haveNext && frame >= m_next.first && frame < m_next.first + m_next.count) {
            m_done.wait(lock, [this] { return !m_busy; });
            m_haveNext = false;
            std::swap(m_current, m_next);
            if (m_current.first + m_current.count < m_frames)
                request(m_current.first + m_current.count);
            return fromCurrent(frame, out);
        }
        // Elsewhere: the runs start again after this frame.
        m_done.wait(lock, [this] { return !m_busy; });
        m_current.count = 0;
        m_haveNext = false;
        if (frame + 1 < m_frames)
            request(frame + 1);
        return false;
    }

private:
    static constexpr int kRun = 256;
    static constexpr int kInOrder = 64;
    struct Run {
        int first = 0;
        int count = 0;
        std::vector<BodyState> states;
    };

    // The values evaluate() writes: the segments' and the fingers'.
    bool fromCurrent(int frame, BodyState& out) const
    {
        if (frame < m_current.first || frame >= m_current.first + m_current.count)
            return false;
        const BodyState& s = m_current.states[std::size_t(frame - m_current.first)];
        const std::size_t n = std::size_t(m_model->segments);
        std::memcpy(out.q.data(), s.q.data(), n * sizeof(Quat));
        std::memcpy(out.p.data(), s.p.data(), n * sizeof(Vec));
        if (m_model->fingers) {
            std::memcpy(out.fq.data(), s.fq.data(), sizeof out.fq);
            std::memcpy(out.fp.data(), s.fp.data(), sizeof out.fp);
        }
        return true;
    }

    // With the lock held and no run under way.
    void request(int first)
    {
        m_next.first = first;
        m_next.count = std::min(kRun, m_frames - first);
        m_haveNext = true;
        m_busy = true;
        m_wake.notify_one();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || m_busy; });
            if (m_stopping)
                return;
            // The run is this thread's until it says it is done.
            Run& r = m_next;
            lock.unlock();
            for (int k = 0; k < r.count; ++k)
                m_model->evaluate((r.first + k) / m_rate, 0, r.states[std::size_t(k)], true, true);
            lock.lock();
            m_busy = false;
            m_done.notify_all();
        }
    }

    const std::shared_ptr<const Model> m_model;
    const double m_rate;
    const int m_frames;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::thread m_thread;
    Run m_current;  // the run being read
    Run m_next;     // the run the thread works on (m_busy) or has done
    bool m_haveNext = false;
    bool m_busy = false;
    bool m_stopping = false;
    bool m_failed = false;
    int m_last = -2;
    int m_inOrder = 0;
};

namespace {

void fillMatrixRow(DvMatrix& m, int row, const Vec& v)
{
    double* r = m.data + DvSize(row) * m.stride;
    r[0] = v.x;
    r[1] = v.y;
    r[2] = v.z;
}

// Both sets of angles of q into row `row` of zxy and xzy (one rotation
// matrix for the two).
void fillEulerRows(DvMatrix& zxy, DvMatrix& xzy, int row, const Quat& q)
{
    double m[3][3];
    rotationMatrix(q, m);
    fillMatrixRow(zxy, row, eulerZxy(m));
    fillMatrixRow(xzy, row, eulerXzy(m));
}

// The joint angles of one pose, each turn's worked out once: joints that
// turn by the same quaternion (to the bit) have the same angles. Many do:
// the fingers of a hand bend alike, and a segment that keeps its parent's
// orientation makes its children's turns those against the parent's
// parent (the ergonomic angles among them).
class PoseAngles
{
public:
    PoseAngles() { std::memset(m_used, 0, sizeof m_used); }

    void fill(DvMatrix& zxy, DvMatrix& xzy, int row, const Quat& q)
    {
        double* a = zxy.data + DvSize(row) * zxy.stride;
        double* b = xzy.data + DvSize(row) * xzy.stride;
        for (unsigned i = slotOf(q);; i = (i + 1) % kSlots) {
            Slot& slot = m_slots[i];
            if (!(m_used[i / 64] >> (i % 64) & 1u)) {
                fillEulerRows(zxy, xzy, row, q);
                slot = Slot{q, a, b};
                m_used[i / 64] |= std::uint64_t(1) << (i % 64);
                return;
            }
            if (sameBits(slot.q, q)) {
                std::memcpy(a, slot.zxy, 3 * sizeof(double));
                std::memcpy(b, slot.xzy, 3 * sizeof(double));
                return;
            }
        }
    }

private:
    // Room for every joint of a pose (22 + 6 + 2 x 19) at half load.
    static constexpr unsigned kSlots = 128;
    struct Slot {
        Quat q;
        const double* zxy;
        const double* xzy;
    };

    static unsigned slotOf(const Quat& q)
    {
        std::uint64_t p[4];
        std::memcpy(p, &q, sizeof p);
        const std::uint64_t h = p[0] * 0x9E3779B97F4A7C15ull ^ p[1] * 0xC2B2AE3D27D4EB4Full ^
                                p[2] * 0x165667B19E3779F9ull ^ p[3] * 0xD6E8FEB86659FD93ull;
        return unsigned(h >> 57);
    }

    Slot m_slots[kSlots];
    std::uint64_t m_used[kSlots / 64];
};

// rows x 3 of dense storage of the matrix's own (the values left as they
// were when it has that already, else zero).
void shapeRows(DvMatrix& m, int rows)
{
    if (m.data != nullptr && (m.flags & DV_DATA_OWNED) != 0 && m.rows == DvSize(rows) && m.cols == 3 &&
        m.stride == 3)
        return;
    if (DvMatrix_assign(&m, DvSize(rows), 3, 3, nullptr, 0) != 0 || m.data == nullptr)
        throw std::bad_alloc();
}

TavPoint makePoint(const char* label, int segment, int point, const Vec& position)
{
    TavPoint p;
    p.label = DvString(label);
    p.location.segment = segment;
    p.location.point = point;
    setV3(p.position, position);
    return p;
}

} // namespace

DvTimeStamp SyntheticRecording::startTime()
{
    // (Worked out once: every pose adds its time to it.)
    static const DvTimeStamp start =
        QDateTime(QDate(2026, 4, 30), QTime(10, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    return start;
}

SyntheticRecording::SyntheticRecording(const SyntheticOptions& options)
    : m_options(options), m_model(new Model)
{
    m_model->props = std::max(0, std::min(options.props, Model::kMaxProps));
    m_model->segments = kBodySegments + m_model->props;
    m_model->fingers = options.fingers;
    m_model->joints = options.joints;
    m_model->ergo = options.ergo;
    m_model->com = options.com;

    RecordingInfo& info = m_info;
    info.filename = QStringLiteral("synthetic.kor");
    info.applicationVersion = QStringLiteral("2026.4.0");
    info.applicationBuild = QStringLiteral("260430012");
    info.configuration = QStringLiteral("FullBody");
    info.userScenario = QStringLiteral("Single Level");
    info.userComment = QStringLiteral("Synthetic walk");
    info.subjectName = QStringLiteral("Synthetic subject");
    info.processingQuality = QStringLiteral("HD");
    info.subjectColor = QColor(0x33, 0x99, 0xcc);
    info.recordStartTime = QDateTime::fromMSecsSinceEpoch(startTime(), QTimeZone::utc());
    info.biomechanicalModel = 1;
    info.hasBody = options.body;
    info.frameRate = options.rate;
    info.frameCount = std::max(0, options.frames);

    for (int i = 0; i < kBodySegments; ++i)
        info.segmentNames << QString::fromLatin1(kSegmentNames[i]);
    for (int j = 0; j < m_model->props; ++j)
        info.segmentNames << QStringLiteral("Prop%1").arg(j + 1);

    if (options.sensors) {
        info.sensorSegments = {0, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21};
        for (int j = 0; j < m_model->props; ++j)
            info.sensorSegments << kBodySegments + j;
        info.sensorData = DataType::Acceleration | DataType::Orientation | DataType::AngularVelocity |
                          DataType::MagneticField | DataType::FreeAcceleration;
    }
    m_model->sensorSegments.assign(info.sensorSegments.begin(), info.sensorSegments.end());
    info.segmentData = DataType::Acceleration | DataType::Orientation | DataType::Position |
                       DataType::AngularAcceleration | DataType::Velocity | DataType::AngularVelocity;
    if (options.contacts)
        info.segmentData |= DataType::FootContacts;
    if (options.joints)
        info.jointData |= DataType::JointAngles | DataType::JointAnglesXzy;
    if (options.ergo)
        info.jointData |= DataType::ErgonomicJointAngles;
    if (options.fingers)
        info.actorData |= DataType::FingerTracking;
    if (options.com)
        info.actorData |= DataType::CenterOfMass | DataType::CenterOfMassVelocity |
                          DataType::CenterOfMassAcceleration;
    if (options.gnss)
        info.actorData |= DataType::GlobalPosition;

    // Points: the origin, one point per child joint, the feet's contact
    // points (heel at 2, toe at 5) and the end points of the chains.
    for (int i = 0; i < m_model->segments; ++i) {
        TavPointArray points;
        const QByteArray name = info.segmentNames[i].toUtf8();
        points.push_back(makePoint(("p" + name + "Origin").constData(), i, 0, Vec()));
        if (i < kBodySegments) {
            for (int c = 0; c < kBodySegments; ++c)
                if (kParent[c] == i)
                    points.push_back(makePoint(kJointNames[c - 1], i, int(points.size()), kOffset[c]));
            if (i == 17 || i == 21) {
                const char* side = i == 17 ? "Right" : "Left";
                while (points.size() < 2)
                    points.push_back(makePoint("pAnkle", i, int(points.size()), Vec()));
                const QByteArray s(side);
                points.push_back(makePoint(("p" + s + "HeelFoot").constData(), i, 2, Vec{-0.05, 0, -0.08}));
                points.push_back(makePoint(("p" + s + "FirstMetatarsal").constData(), i, 3, Vec{0.12, 0.03, -0.08}));
                points.push_back(makePoint(("p" + s + "FifthMetatarsal").constData(), i, 4, Vec{0.12, -0.03, -0.08}));
                points.push_back(makePoint(("p" + s + "ToeFoot").constData(), i, 5, Vec{0.20, 0, -0.08}));
            }
            const Vec end = endOffset(i);
            if (end.x != 0.0 || end.y != 0.0 || end.z != 0.0)
                points.push_back(makePoint(("p" + name + "End").constData(), i, int(points.size()), end));
        } else {
            points.push_back(makePoint(("p" + name + "End").constData(), i, 1, kPropEnd));
        }
        info.points << points;
    }
    for (int c = 1; c < kBodySegments; ++c) {
        const int parent = kParent[c];
        int point = 0;
        const TavPointArray& pp = info.points[parent];
        for (DvSize k = 0; k < pp.size(); ++k)
            if (std::strcmp(pp[k].label.c_str(), kJointNames[c - 1]) == 0)
                point = int(k);
        TavJoint joint;
        joint.label = DvString(kJointNames[c - 1]);
        joint.first = TavLocation{parent, point};
        joint.second = TavLocation{c, 0};
        info.joints.push_back(joint);
    }

    if (options.fingers) {
        for (int hand = 0; hand < 2; ++hand) {
            const QString side = hand == 0 ? QStringLiteral("Left") : QStringLiteral("Right");
            const double sideSign = hand == 0 ? 1.0 : -1.0;
            for (int k = 0; k < kFingerSegments; ++k) {
                info.fingerNames[hand] << side + QString::fromLatin1(kFingerParts[k]);
                TavPointArray points;
                const QByteArray base = (side + QString::fromLatin1(kFingerParts[k])).toUtf8();
                points.push_back(makePoint(("p" + base).constData(), k, 0, Vec()));
                Vec tip = rotate(conj(lowerArm(hand == 0)), Vec{0, 0, -0.025});
                for (int c = 0; c < kFingerSegments; ++c)
                    if (kFingerParent[c] == k)
                        tip = fingerOffset(c, sideSign);
                points.push_back(makePoint(("p" + base + "End").constData(), k, 1, tip));
                info.fingerPoints[hand] << points;
            }
            for (int k = 1; k < kFingerSegments; ++k) {
                TavJoint joint;
                joint.label = DvString(("j" + side + QString::fromLatin1(kFingerParts[k])).toUtf8().constData());
                joint.first = TavLocation{kFingerParent[k], 1};
                joint.second = TavLocation{k, 0};
                info.fingerJoints[hand].push_back(joint);
            }
        }
    }

    for (int c = 0; c < options.channels; ++c) {
        info.externalChannelNames << QStringLiteral("EMG%1").arg(c + 1);
        QMap<QString, QString> attributes;
        attributes.insert(QStringLiteral("frameRate"), QString::number(options.channelRate));
        attributes.insert(QStringLiteral("unit"), QStringLiteral("mV"));
        attributes.insert(QStringLiteral("name"), QStringLiteral("EMG%1").arg(c + 1));
        info.externalChannelInfo << attributes;
    }
    if (options.markers)
        for (int f = 0; f < info.frameCount; f += 100)
            info.markers.insert(f, QStringLiteral("Marker %1").arg(f / 100 + 1));
    if (info.frameRate > 0.0 && std::thread::hardware_concurrency() > 1)
        m_readAhead.reset(new ReadAhead(m_model, info.frameRate, info.frameCount));
}

SyntheticRecording::~SyntheticRecording() = default;

KorPose SyntheticRecording::pose(int frame) const
{
    const bool special = frame == -2 || frame == -3;
    if (!special && (frame < 0 || frame >= m_info.frameCount || m_info.frameRate <= 0.0))
        return KorPose();
    if (!special && m_options.invalidEvery > 0 && frame % m_options.invalidEvery == m_options.invalidEvery - 1)
        return KorPose();

    // Filled in place, in the storage of a pose given back (or a new one):
    // every field is written, none keeps a value of the pose it held before.
    KorPose result = m_model->store->take();
    KorPose::Data& d = result.data();

    const double rate = m_info.frameRate > 0.0 ? m_info.frameRate : 60.0;
    const double t = special ? 0.0 : frame / rate;
    const int mode = special ? frame : 0;
    const int n = m_model->segments;
    const int fingerCount = m_model->fingers ? kFingerSegments : 0;

    // The sample at t gives the orientations, positions and fingers; the
    // rest waits for its first reader.
    auto rest = std::make_shared<Model::Rest>();
    rest->model = m_model;
    rest->t = t;
    rest->mode = mode;
    const BodyState& s = rest->middle;
    if (special || !m_readAhead || !m_readAhead->take(frame, rest->middle))
        m_model->evaluate(t, mode, rest->middle, true, true);

    d.valid = true;
    d.pose.frameIndex = frame;
    d.pose.time = special ? 0 : std::int64_t(std::llround(frame * 1000.0 / rate));
    d.pose.absoluteTime = startTime() + d.pose.time;
    d.pose.segments.resize(DvSize(n));
    for (int i = 0; i < n; ++i) {
        TavKinematicState& st = d.pose.segments[DvSize(i)];
        st.orientation = toDv(s.q[i]);
        setV3(st.position, s.p[i]);
    }
    d.base1 = KorPose::standardBase1();

    d.footContacts = 0;
    d.pose.contacts.resize(0);
    if (m_options.contacts) {
        // Each foot is on the ground for half of the gait cycle, first on
        // its heel, then on its toe; the special poses stand on both feet.
        int mask = 0;
        if (special) {
            mask = 0xF;
        } else {
            const double phase = std::fmod(t / kGaitPeriod, 1.0);
            const bool leftStance = phase >= 0.5;
            const bool rightStance = phase < 0.5;
            const double local = std::fmod(phase, 0.5);
            if (leftStance)
                mask |= local < 0.3 ? 0x1 : 0x2;
            if (rightStance)
                mask |= local < 0.3 ? 0x4 : 0x8;
        }
        d.footContacts = mask;
        static const TavLocation locations[4] = {{21, 2}, {21, 5}, {17, 2}, {17, 5}};
        for (int b = 0; b < 4; ++b)
            if (mask & (1 << b))
                d.pose.contacts.push_back(locations[b]);
    }
    if (m_options.gnss) {
        const Vec p = s.p[0];
        const double lat[3] = {52.0 + p.y * 9e-6, 5.1 + p.x * 1.46e-5, 12.0 + p.z};
        if (DvVector_assign(&d.globalPosition, 3, lat) != 0 || d.globalPosition.data == nullptr)
            throw std::bad_alloc();
    } else {
        DvVector_destruct(&d.globalPosition);
    }
    d.offset = KorPoseOffset();
    d.pose.fingersLeft.resize(DvSize(fingerCount));
    d.pose.fingersRight.resize(DvSize(fingerCount));
    for (int hand = 0; hand < 2; ++hand) {
        TavSegmentPoseArray& arr = hand == 0 ? d.pose.fingersLeft : d.pose.fingersRight;
        for (int k = 0; k < fingerCount; ++k) {
            const int idx = hand * kFingerSegments + k;
            arr[DvSize(k)].orientation = toDv(s.fq[idx]);
            setV3(arr[DvSize(k)].position, s.fp[idx]);
        }
    }
    d.defer(std::move(rest));
    return result;
}

void SyntheticRecording::Model::Rest::fill(KorPose::Data& d) const
{
    const Model& m = *model;
    const bool special = mode != 0;
    const int n = m.segments;
    const int fingerCount = m.fingers ? kFingerSegments : 0;

    // Five samples around t give velocities and accelerations by central
    // differences; the special poses are at rest. The fingers have neither:
    // only the middle sample holds them.
    const double h = 1e-3;
    BodyState around[4];
    // The outer two give only the angular accelerations: orientations.
    for (int k = 0; k < 5; ++k)
        if (k != 2)
            m.evaluate(t + (k - 2) * h, mode, around[k < 2 ? k : k - 1], k >= 1 && k <= 3, false);
    const BodyState* const s[5] = {&around[0], &around[1], &middle, &around[2], &around[3]};
    auto velocity = [&](const Vec& a, const Vec& b) { return (1.0 / (2.0 * h)) * (b - a); };
    auto angularVelocity = [&](const Quat& a, const Quat& b) {
        return (1.0 / (2.0 * h)) * rotationVector(b * conj(a));
    };

    const Vec zero{};
    std::array<Vec, 64> acc, vel, angvel, w0, w1;
    for (int i = 0; i < n; ++i) {
        TavKinematicState& st = d.pose.segments[DvSize(i)];
        if (special) {
            vel[i] = acc[i] = angvel[i] = zero;
            setV3(st.velocity, zero);
            setV3(st.acceleration, zero);
            setV3(st.angularVelocity, zero);
            setV3(st.angularAcceleration, zero);
            continue;
        }
        vel[i] = velocity(s[1]->p[i], s[3]->p[i]);
        acc[i] = (1.0 / (h * h)) * (s[3]->p[i] - 2.0 * s[2]->p[i] + s[1]->p[i]);
        // A body segment that does not turn against its parent has the
        // parent's orientations to the bit, and so its turning rates.
        const int parent = i < kBodySegments ? kParent[i] : -1;
        if (parent >= 0 && sameBits(s[0]->q[i], s[0]->q[parent]) && sameBits(s[1]->q[i], s[1]->q[parent]) &&
            sameBits(s[2]->q[i], s[2]->q[parent]) && sameBits(s[3]->q[i], s[3]->q[parent]) &&
            sameBits(s[4]->q[i], s[4]->q[parent])) {
            angvel[i] = angvel[parent];
            w0[i] = w0[parent];
            w1[i] = w1[parent];
        } else {
            angvel[i] = angularVelocity(s[1]->q[i], s[3]->q[i]);
            w0[i] = angularVelocity(s[0]->q[i], s[2]->q[i]);
            w1[i] = angularVelocity(s[2]->q[i], s[4]->q[i]);
        }
        setV3(st.velocity, vel[i]);
        setV3(st.acceleration, acc[i]);
        setV3(st.angularVelocity, angvel[i]);
        setV3(st.angularAcceleration, (1.0 / (2.0 * h)) * (w1[i] - w0[i]));
    }

    // Sensors, indexed by segment: sensor frame = segment frame.
    d.sensors.resize(DvSize(n));
    // A segment without a sensor has an entry of zeros, orientation included.
    for (DvSize i = 0; i < d.sensors.size(); ++i) {
        TavSensorKinematics& k = d.sensors[i];
        setV3(k.acceleration, zero);
        setV3(k.angularVelocity, zero);
        setV3(k.magneticField, zero);
        k.orientation = DvQuaternion{0.0, 0.0, 0.0, 0.0};
        setV3(k.velocity, zero);
        setV3(k.position, zero);
        setV3(k.freeAcceleration, zero);
    }
    const Vec gravity{0.0, 0.0, -9.81};
    const Vec magnetic{0.42, 0.0, -0.28};
    for (int i : m.sensorSegments) {
        if (i >= n)
            continue;
        TavSensorKinematics& k = d.sensors[DvSize(i)];
        const Quat inv = conj(middle.q[i]);
        k.orientation = toDv(middle.q[i]);
        setV3(k.acceleration, rotate(inv, acc[i] - gravity));
        setV3(k.angularVelocity, rotate(inv, angvel[i]));
        setV3(k.magneticField, rotate(inv, magnetic));
        setV3(k.freeAcceleration, acc[i]);
        setV3(k.velocity, vel[i]);
        setV3(k.position, middle.p[i]);
    }

    PoseAngles angles;
    if (m.joints) {
        shapeRows(d.jointAngles, kBodySegments - 1);
        shapeRows(d.jointAnglesXzy, kBodySegments - 1);
        for (int c = 1; c < kBodySegments; ++c) {
            const Quat rel = conj(middle.q[kParent[c]]) * middle.q[c];
            angles.fill(d.jointAngles, d.jointAnglesXzy, c - 1, rel);
        }
    } else {
        DvMatrix_destruct(&d.jointAngles);
        DvMatrix_destruct(&d.jointAnglesXzy);
    }
    if (m.ergo) {
        shapeRows(d.ergoAngles, ErgoIdx_Count);
        shapeRows(d.ergoAnglesXzy, ErgoIdx_Count);
        const Quat pairs[6] = {conj(middle.q[4]) * middle.q[6],  conj(middle.q[4]) * middle.q[12],
                               conj(middle.q[4]) * middle.q[8],  conj(middle.q[0]) * middle.q[4],
                               middle.q[0],                      middle.q[4]};
        for (int e = 0; e < ErgoIdx_Count; ++e) {
            angles.fill(d.ergoAngles, d.ergoAnglesXzy, e, pairs[e]);
        }
    } else {
        DvMatrix_destruct(&d.ergoAngles);
        DvMatrix_destruct(&d.ergoAnglesXzy);
    }
    d.centerOfMass = TavKinematicState();
    d.hasCenterOfMass = false;
    if (m.com) {
        auto com = [&](const BodyState& b) { return b.p[0] + Vec{0.0, 0.0, 0.08}; };
        d.hasCenterOfMass = true;
        d.centerOfMass.orientation = DvQuaternion{1.0, 0.0, 0.0, 0.0};
        setV3(d.centerOfMass.position, com(middle));
        if (!special) {
            setV3(d.centerOfMass.velocity, velocity(com(*s[1]), com(*s[3])));
            setV3(d.centerOfMass.acceleration,
                  (1.0 / (h * h)) * (com(*s[3]) - 2.0 * com(middle) + com(*s[1])));
        }
    }
    for (int hand = 0; hand < 2; ++hand) {
        DvMatrix& zxy = d.fingerJointAngles[hand];
        DvMatrix& xzy = d.fingerJointAnglesXzy[hand];
        if (fingerCount == 0) {
            DvMatrix_destruct(&zxy);
            DvMatrix_destruct(&xzy);
            continue;
        }
        shapeRows(zxy, kFingerJoints);
        shapeRows(xzy, kFingerJoints);
        for (int k = 1; k < kFingerSegments; ++k) {
            const int idx = hand * kFingerSegments + k;
            const Quat rel = conj(middle.fq[hand * kFingerSegments + kFingerParent[k]]) * middle.fq[idx];
            angles.fill(zxy, xzy, k - 1, rel);
        }
    }
}

QList<ExternalData> SyntheticRecording::externalData(int frame) const
{
    QList<ExternalData> list;
    if (m_options.channels <= 0 || frame < 0 || frame >= m_info.frameCount || m_info.frameRate <= 0.0)
        return list;
    const double rate = m_options.channelRate;
    const std::int64_t first = std::int64_t(std::floor(frame * rate / m_info.frameRate));
    const std::int64_t next = std::int64_t(std::floor((frame + 1) * rate / m_info.frameRate));
    for (int c = 0; c < m_options.channels; ++c) {
        ExternalData e;
        e.channel = c;
        e.sample = first;
        // The second channel drops out for one frame in fifty.
        const bool gap = c == 1 && frame % 50 == 49;
        if (!gap && next > first) {
            e.values = DvVector(DvSize(next - first));
            for (std::int64_t k = first; k < next; ++k)
                e.values.data[k - first] =
                    0.5 * std::sin(2.0 * kPi * (17.0 + 6.0 * c) * double(k) / rate) + 0.01 * c;
        }
        list << e;
    }
    return list;
}

int SyntheticRecording::externalDataCount() const
{
    return m_options.channels > 0 ? m_info.frameCount * m_options.channels : 0;
}
