// The stand-in host over the synthetic recording: determinism, the special
// poses, the recording's structure, external channels, the frame grabber,
// settings and the time-code conversion the host provides.

#include "hostrecording.h"
#include "korhost.h"

#include <korframework.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The length goes in ahead of the values, so an empty vector still leaves a mark: a vector of
// three adds four numbers, an empty one adds a single 0. Lists from two poses therefore stay in
// step, and a missing vector shows as a difference.
void append(std::vector<double>& out, const DvVector& v)
{
    out.push_back(double(v.size));
    for (DvSize i = 0; i < v.size; ++i)
        out.push_back(v.data[i]);
}

// A quaternion has a fixed four parts, so no length is written before it.
void append(std::vector<double>& out, const DvQuaternion& q)
{
    out.insert(out.end(), {q.w, q.x, q.y, q.z});
}

// Every value a pose answers, in one list.
std::vector<double> everything(const KorPoseObject& p, int segments)
{
    // The whole numbers become doubles here. Millisecond times around 1.8e12 lie far below 2^53,
    // so the conversion loses nothing.
    std::vector<double> out{double(p.isValid()), double(p.frameIndex()), double(p.frameTime()),
                            double(p.absoluteTime()), double(p.segmentStateCount()), double(p.jointCount()),
                            double(p.footContacts())};
    // The caller gives the segment count, while the joint count further down comes from the pose
    // itself. Both lists of a comparison must be built with the same segment count to line up.
    for (int s = 0; s < segments; ++s) {
        append(out, p.q_gb(s, PoseBaseDefault));
        append(out, p.q_gb(s, PoseBaseKorx3));
        append(out, p.pos_g(s));
        append(out, p.vel_g(s));
        append(out, p.acc_g(s));
        append(out, p.angvel_g(s));
        append(out, p.angacc_g(s));
        append(out, p.acc_s(s));
        append(out, p.angvel_s(s));
        append(out, p.mag_s(s));
        append(out, p.q_s(s));
        append(out, p.accG_s(s));
        append(out, p.velG_s(s));
        append(out, p.posG_s(s));
    }
    // A pose with another number of joints gives a list of another length, which is why the tests
    // compare sizes before they compare contents.
    for (int j = 0; j < p.jointCount(); ++j) {
        append(out, p.jointAngles(j));
        append(out, p.jointAnglesXzy(j));
    }
    for (int e = 0; e < ErgoIdx_Count; ++e) {
        append(out, p.jointAnglesErgo(ErgoIdx(e)));
        append(out, p.jointAnglesErgoXzy(ErgoIdx(e)));
    }
    append(out, p.centerOfMassPos(true));
    append(out, p.centerOfMassVel(true));
    append(out, p.centerOfMassAcc(true));
    append(out, p.globalPostion());
    // Each hand has 20 segments but 19 joints, so the two loops have different bounds.
    for (DvHandId hand : {DvHandId_Left, DvHandId_Right}) {
        for (int k = 0; k < 20; ++k) {
            const TavSegmentPose& f = p.fingerTrackingData(hand, k);
            append(out, f.orientation);
            append(out, f.position);
        }
        for (int j = 0; j < 19; ++j)
            append(out, p.fingerTrackingJointAngles(hand, j));
    }
    return out;
}

// Parses the options from text, as a user would give them. The check is EXPECT and not ASSERT
// because gtest's ASSERT macros return without a value and cannot stand in a function that returns
// one; after a failed parse the options are still handed back.
SyntheticOptions fullOptions(int frames)
{
    SyntheticOptions o;
    QString error;
    EXPECT_TRUE(o.parse(QStringLiteral("frames=%1,full=1").arg(frames), &error)) << error.toStdString();
    return o;
}

// Each host gets a recording of its own, so equal answers must come from the computation and not
// from shared state.
TEST(Synthetic, TwoRunsGiveTheSamePoses)
{
    KorHost a(std::make_shared<SyntheticRecording>(fullOptions(120)));
    KorHost b(std::make_shared<SyntheticRecording>(fullOptions(120)));
    // 23 body segments and two props. This is an ASSERT because the last check of the test uses 25
    // as a literal segment count.
    ASSERT_EQ(a.segmentCount(), 25);
    // -3 and -2 are the special poses. -1 is left out because no pose exists there, and 119 is the
    // last of the 120 frames.
    for (int f : {-3, -2, 0, 1, 59, 119}) {
        const std::vector<double> x = everything(a.pose(f), a.segmentCount());
        const std::vector<double> y = everything(b.pose(f), b.segmentCount());
        // The sizes must match before memcmp runs, since it reads x.size() doubles from both
        // lists.
        ASSERT_EQ(x.size(), y.size()) << "frame " << f;
        // Comparing bytes is stricter than comparing doubles with ==: 0.0 and -0.0 count as
        // different, and a NaN equals another only if its bits are the same.
        EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0) << "frame " << f;
    }
    // Different frames differ.
    EXPECT_NE(everything(a.pose(10), 25), everything(a.pose(11), 25));
}

// The orientations, positions and fingers of a pose (what a sample holds);
// with `all`, every value a pose answers.
std::vector<double> sampleOf(const KorPoseObject& p, int segments, bool all)
{
    // The short and the full list differ in length, so both sides of a comparison must pass the
    // same value of `all` for a frame.
    if (all)
        return everything(p, segments);
    std::vector<double> out;
    for (int s = 0; s < segments; ++s) {
        append(out, p.q_gb(s, PoseBaseDefault));
        append(out, p.pos_g(s));
    }
    for (DvHandId hand : {DvHandId_Left, DvHandId_Right})
        for (int k = 0; k < 20; ++k) {
            append(out, p.fingerTrackingData(hand, k).orientation);
            append(out, p.fingerTrackingData(hand, k).position);
        }
    return out;
}

// Frames read in order are worked out ahead on a thread of the recording's
// own: they answer every value to the bit as the same frames of another
// recording read backwards (each worked out when it is asked for), also
// where the reading jumps back, ahead and to the end.
TEST(Synthetic, PosesReadInOrderAreThosePoseByPose)
{
    // Long enough for two jumps and a run to the end: the reads cover 0 to 999, then 500 to 799
    // again, then 1700 to 2999, which is 2600 reads of 2300 different frames.
    const int frames = 3000;
    KorHost ahead(std::make_shared<SyntheticRecording>(fullOptions(frames)));
    // This recording is read only in the second loop, from the last frame down, so it serves as
    // the reference.
    KorHost alone(std::make_shared<SyntheticRecording>(fullOptions(frames)));
    std::vector<int> order;
    for (int f = 0; f < 1000; ++f)
        order.push_back(f);
    for (int f = 500; f < 800; ++f)  // back
        order.push_back(f);
    for (int f = 1700; f < frames; ++f)  // ahead, to the end
        order.push_back(f);
    // Every value (the deferred ones too) for a share of the frames, those
    // at the ends of the runs among them.
    const auto all = [](int f) { return f % 7 == 0 || f % 256 < 2 || f % 256 > 253; };
    // One slot for each frame. Frames 500 to 799 are read twice and the second reading replaces
    // the first, so the comparison sees the values after the jump back. The slots 1000 to 1699
    // stay empty.
    std::vector<std::vector<double>> seen(static_cast<std::size_t>(frames));
    // all(f) depends on the frame number alone, so both loops choose the same kind of list. Frame
    // 254 gives the full list because 254 % 256 is above 253; frame 500 gives the short one, with
    // remainders 3 and 244.
    for (int f : order)
        seen[std::size_t(f)] = sampleOf(ahead.pose(f), ahead.segmentCount(), all(f));
    int compared = 0;
    for (int f = frames - 1; f >= 0; --f) {
        const std::vector<double>& x = seen[std::size_t(f)];
        // An empty slot marks a frame that was jumped over. A frame that was read cannot look like
        // this, because its sample holds at least the orientations.
        if (x.empty())
            continue;
        const std::vector<double> y = sampleOf(alone.pose(f), alone.segmentCount(), all(f));
        ASSERT_EQ(x.size(), y.size()) << "frame " << f;
        EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(double)), 0) << "frame " << f;
        ++compared;
    }
    // 1000 + 1300 = 2300 frames; those read twice count once. The check keeps the test from
    // passing with few or no comparisons made.
    EXPECT_EQ(compared, 1000 + (frames - 1700));
}

TEST(Synthetic, FixedStartAndFrameTimes)
{
    EXPECT_EQ(SyntheticRecording::startTime(), 1777543200000LL);
    // Without options the recording has 600 frames at 60 per second, that is ten seconds, numbered
    // 0 to 599.
    KorHost host(std::make_shared<SyntheticRecording>());
    EXPECT_EQ(host.recordStartTime().toMSecsSinceEpoch(), 1777543200000LL);
    EXPECT_EQ(host.frameRate(), 60.0);
    EXPECT_EQ(host.frameCount(), 600);
    EXPECT_EQ(host.firstFrame(), 0);
    EXPECT_EQ(host.lastFrame(), 599);
    const KorPoseObject p = host.pose(30);
    EXPECT_EQ(p.frameIndex(), 30);
    // Frame 30 at 60 frames per second lies 30 / 60 s = 500 ms after the start. The frame time
    // counts from the start of the recording, and the absolute time adds the start time to it.
    EXPECT_EQ(p.frameTime(), 500);
    EXPECT_EQ(p.absoluteTime(), 1777543200500LL);
    EXPECT_TRUE(p.isValid());
}

TEST(Synthetic, SpecialPoses)
{
    KorHost host(std::make_shared<SyntheticRecording>(fullOptions(10)));
    const KorPoseObject calibration = host.nullPose();
    const KorPoseObject tpose = host.tPose();
    ASSERT_TRUE(calibration.isValid());
    ASSERT_TRUE(tpose.isValid());
    // The calibration pose has a frame number of its own, -3, so it can also be reached through
    // pose().
    EXPECT_EQ(calibration.frameIndex(), -3);
    EXPECT_EQ(host.pose(-3).frameIndex(), -3);
    EXPECT_EQ(host.pose(-2).frameIndex(), -2);
    // Only the 23 body segments are checked; the props, from index 23 on, are left out.
    for (int s = 0; s < 23; ++s) {
        const DvQuaternion q = calibration.q_gb(s, PoseBaseDefault);
        // Exact comparison is meant here: the identity has to come out as 1, 0, 0, 0 without
        // rounding errors.
        EXPECT_EQ(q.w, 1.0) << s;
        EXPECT_EQ(q.x, 0.0) << s;
        EXPECT_EQ(q.y, 0.0) << s;
        EXPECT_EQ(q.z, 0.0) << s;
        EXPECT_EQ(calibration.vel_g(s).data[0], 0.0);
    }
    // Both stand in a T-pose, every orientation the identity: the arms
    // horizontal, the right hand towards -y, the left towards +y.
    for (const KorPoseObject* p : {&calibration, &tpose}) {
        for (int s = 0; s < 23; ++s)
            EXPECT_EQ(p->q_gb(s, PoseBaseDefault).w, 1.0) << s;
        // Segments 10 and 14 are taken as the hands, 8 and 12 as the shoulders they are measured
        // against. data[1] is the sideways axis and data[2] the height.
        const DvVector right = p->pos_g(10), rightShoulder = p->pos_g(8);
        const DvVector left = p->pos_g(14), leftShoulder = p->pos_g(12);
        EXPECT_NEAR(right.data[2], rightShoulder.data[2], 1e-12);
        EXPECT_NEAR(left.data[2], leftShoulder.data[2], 1e-12);
        // The margin of half a unit shows that the arm is stretched out to the side, not merely
        // that the hand lies a little beyond the shoulder.
        EXPECT_LT(right.data[1], rightShoulder.data[1] - 0.5);
        EXPECT_GT(left.data[1], leftShoulder.data[1] + 0.5);
        // The two hands mirror each other about y = 0, so their y values are equal apart from the
        // sign.
        EXPECT_NEAR(right.data[1], -left.data[1], 1e-12);
    }
    // While walking the arms hang: the hands below the shoulders.
    const KorPoseObject walking = host.pose(0);
    EXPECT_LT(walking.pos_g(10).data[2], walking.pos_g(8).data[2] - 0.4);
    EXPECT_LT(walking.pos_g(14).data[2], walking.pos_g(12).data[2] - 0.4);
}

TEST(Synthetic, Structure)
{
    KorHost host(std::make_shared<SyntheticRecording>(fullOptions(10)));
    EXPECT_EQ(host.segmentCount(), 25);
    EXPECT_EQ(host.segmentNames().first(), QStringLiteral("Pelvis"));
    EXPECT_EQ(host.segmentNames().at(22), QStringLiteral("LeftToe"));
    EXPECT_EQ(host.segmentNames().at(23), QStringLiteral("Prop1"));
    EXPECT_TRUE(host.isProp(23));
    EXPECT_FALSE(host.isProp(22));
    EXPECT_EQ(host.sensorCount(), 19);
    // Sensors by segment: the pelvis carries one, L5 none.
    EXPECT_TRUE(host.availableSensorData(0).testFlag(DataType::FreeAcceleration));
    EXPECT_EQ(host.availableSensorData(1).toInt(), 0u);
    // The flags are compared as whole numbers, so a data type that is added fails the test just as
    // one that is lost does.
    EXPECT_EQ(host.availableSegmentData().toInt(), 0x1003Fu);
    EXPECT_EQ(host.availableJointData().toInt(), 0x80u | 0x1000u | 0x80000u);
    EXPECT_EQ(host.availableActorData().toInt(), 0x40000u | 0x100u | 0x2000000u | 0x4000000u | 0x200000u);
    const TavJointArray joints = host.jointInfoList();
    // One joint fewer than the 23 body segments; the props add none. The size is an ASSERT because
    // joints[0] is read next.
    ASSERT_EQ(joints.size(), 22u);
    EXPECT_STREQ(joints[0].label.c_str(), "jL5S1");
    EXPECT_EQ(joints[0].first.segment, 0);
    EXPECT_EQ(joints[0].second.segment, 1);
    // Joint connectors name points that exist.
    for (const TavJoint& j : joints) {
        // A connector's point is an index into the point list of its segment, so it must be
        // strictly below the size of that list.
        EXPECT_LT(DvSize(j.first.point), host.pointInfoList(j.first.segment).size()) << j.label.c_str();
        EXPECT_LT(DvSize(j.second.point), host.pointInfoList(j.second.segment).size()) << j.label.c_str();
    }
    const TavPointArray leftFoot = host.pointInfoList(21);
    // Points 2 and 5 are read below, so six entries are needed. FootContactsMatchContactPoints
    // relies on the same two indices of segment 21.
    ASSERT_GE(leftFoot.size(), 6u);
    EXPECT_STREQ(leftFoot[2].label.c_str(), "pLeftHeelFoot");
    EXPECT_STREQ(leftFoot[5].label.c_str(), "pLeftToeFoot");
    // With 25 segments the last index is 24. One past it gives an empty list and not an error.
    EXPECT_EQ(host.pointInfoList(25).size(), 0u);
    EXPECT_EQ(host.fingerTrackingSegmentName(DvHandId_Left, 0), QStringLiteral("LeftCarpus"));
    EXPECT_EQ(host.fingerTrackingSegmentName(DvHandId_Right, 19), QStringLiteral("RightFifthDP"));
    // Finger segments run from 0 to 19, and the first index beyond them answers with an empty
    // name.
    EXPECT_TRUE(host.fingerTrackingSegmentName(DvHandId_Right, 20).isEmpty());
    EXPECT_EQ(host.fingerTrackingJointInfoList(DvHandId_Left).size(), 19u);
    EXPECT_EQ(host.fingerPointInfoList(DvHandId_Right, 3).size(), 2u);
    EXPECT_EQ(host.markerText(0), QStringLiteral("Marker 1"));
    EXPECT_TRUE(host.markerText(1).isEmpty());
    EXPECT_TRUE(host.hasBody());
    EXPECT_FALSE(host.applicationVersion().isEmpty());
}

// Props, fingers, global position and external channels are off unless asked for, while joints and
// centre of mass are there by default. Absent data comes back as empty vectors and lists.
TEST(Synthetic, DefaultSwitchesLeaveOptionalDataOut)
{
    KorHost host(std::make_shared<SyntheticRecording>());
    const KorPoseObject p = host.pose(5);
    EXPECT_EQ(host.segmentCount(), 23);
    EXPECT_FALSE(p.hasFingerTrackingData());
    EXPECT_EQ(p.globalPostion().size, 0u);
    EXPECT_TRUE(host.externalChannelNames().isEmpty());
    EXPECT_TRUE(host.externalData(5).isEmpty());
    EXPECT_EQ(host.externalDataCount(), 0);
    EXPECT_EQ(p.jointCount(), 22);
    EXPECT_EQ(p.centerOfMassPos(true).size, 3u);
}

TEST(Synthetic, FootContactsMatchContactPoints)
{
    KorHost host(std::make_shared<SyntheticRecording>());
    // Pairs of segment and point, where the row number is the bit in the foot contact mask:
    // segment 21 with point 2 is bit 0, segment 17 with point 5 is bit 3. A pose with contacts at
    // {21, 2} and {21, 5} therefore gives 1 | 2 = 3.
    static const int locations[4][2] = {{21, 2}, {21, 5}, {17, 2}, {17, 5}};
    int seen = 0;
    // 66 frames are 1.1 s at the default rate, long enough for each of the four contacts to turn
    // up, as the check after the loop demands.
    for (int f = 0; f < 66; ++f) {
        const KorPoseObject p = host.pose(f);
        const TavLocationArray contacts = p.contacts();
        int mask = 0;
        for (const TavLocation& l : contacts)
            for (int b = 0; b < 4; ++b)
                if (l.segment == locations[b][0] && l.point == locations[b][1])
                    mask |= 1 << b;
        EXPECT_EQ(mask, p.footContacts()) << f;
        EXPECT_NE(mask, 0) << "one foot is always on the ground";
        seen |= mask;
    }
    // Without this, the loop would also pass if one of the contact points were never touched.
    EXPECT_EQ(seen, 0xF);
}

TEST(Synthetic, MissingAndInvalidFrames)
{
    SyntheticOptions o;
    QString error;
    ASSERT_TRUE(o.parse(QStringLiteral("frames=20,invalid=5"), &error));
    KorHost host(std::make_shared<SyntheticRecording>(o));
    // Two kinds of absence are told apart. Outside the recording there is no pose object at all,
    // so hasPose() is false; an invalid frame does have a pose, but isValid() is false and it
    // carries no segment states.
    EXPECT_FALSE(host.pose(20).hasPose());
    // -1 and -4 lie on either side of the special poses -3 and -2, and neither is a pose.
    EXPECT_FALSE(host.pose(-1).hasPose());
    EXPECT_FALSE(host.pose(-4).hasPose());
    // With invalid=5 the fifth frame is the invalid one, which is index 4 counted from zero; index
    // 5 is valid again.
    const KorPoseObject invalid = host.pose(4);
    ASSERT_TRUE(invalid.hasPose());
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.segmentStateCount(), 0);
    EXPECT_TRUE(host.pose(5).isValid());
    EXPECT_FALSE(host.pointPose(KorPoseObject(), 0).hasPose());
}

TEST(Synthetic, PointPoseLayout)
{
    KorHost host(std::make_shared<SyntheticRecording>(fullOptions(3)));
    const KorPoseObject pose = host.nullPose();
    const KorPointPoseObject points = host.pointPose(pose, 0);
    ASSERT_TRUE(points.hasPose());
    // The first 23 points are the positions of the body segments in segment order. They are
    // compared exactly, since they must be the same numbers and not recomputed ones.
    for (int s = 0; s < 23; ++s) {
        const DvVector p = pose.pos_g(s);
        const DvVector3 q = points.pointData(s);
        EXPECT_EQ(q[0], p.data[0]);
        EXPECT_EQ(q[2], p.data[2]);
    }
    // The head's end point lies above the head; props at 2s - 8.
    EXPECT_GT(points.pointData(23)[2], pose.pos_g(6).data[2]);
    // For the first prop, segment 23, the formula gives point 2 * 23 - 8 = 38.
    EXPECT_EQ(points.pointData(2 * 23 - 8)[0], pose.pos_g(23).data[0]);
    const TavPointArray left = points.fingerTrackingPoints(DvHandId_Left);
    // 20 finger segments with two points each make 40 entries. They are grouped by segment, so
    // entries 0 and 1 are both points of segment 0.
    ASSERT_EQ(left.size(), 40u);
    EXPECT_EQ(left[0].location.segment, 0);
    EXPECT_EQ(left[0].location.point, 0);
    EXPECT_EQ(left[1].location.point, 1);
}

TEST(Synthetic, ExternalChannels)
{
    SyntheticOptions o;
    QString error;
    ASSERT_TRUE(o.parse(QStringLiteral("frames=100,rate=60,channels=2,channelrate=2000"), &error));
    KorHost host(std::make_shared<SyntheticRecording>(o));
    EXPECT_EQ(host.externalChannelNames(), (QStringList{QStringLiteral("EMG1"), QStringLiteral("EMG2")}));
    EXPECT_EQ(host.externalChannelInfo(1).value(QStringLiteral("frameRate")), QStringLiteral("2000"));
    EXPECT_TRUE(host.externalChannelInfo(2).isEmpty());
    // One record for each frame and channel, 100 * 2, counting the records that carry no values.
    EXPECT_EQ(host.externalDataCount(), 200);
    // The sample number the next record of the first channel must start at. 2000 / 60 is 33 and a
    // third, so frames cannot all hold the same number of samples; the running count shows that
    // none is lost or repeated between frames.
    std::int64_t next = 0;
    DvSize total = 0;
    for (int f = 0; f < 100; ++f) {
        const QList<ExternalData> records = host.externalData(f);
        ASSERT_EQ(records.size(), 2);
        EXPECT_EQ(records[0].channel, 0);
        EXPECT_EQ(records[1].channel, 1);
        EXPECT_EQ(records[0].sample, next);
        next += std::int64_t(records[0].values.size);
        total += records[0].values.size;
        // Frames 49 and 99 are the dropouts. The second channel still has its record there, but
        // with no values. The total is summed over the first channel, which the dropouts do not
        // touch.
        if (f % 50 == 49)
            EXPECT_EQ(records[1].values.size, 0u) << "the second channel drops out";
        else
            EXPECT_EQ(records[1].values.size, records[0].values.size);
    }
    // floor(100 * 2000 / 60) samples in all.
    EXPECT_EQ(total, 3333u);
    EXPECT_TRUE(host.externalData(100).isEmpty());
}

// One option text and whether it must parse. `ok` also says whether the error text must stay
// empty.
struct ParseCase {
    const char* text;
    bool ok;
};

TEST(Synthetic, OptionText)
{
    // Some cases sit on a limit: 41 props pass and 42 do not. An empty text is valid and keeps the
    // defaults, a bare "full" works without a value, and an unknown name such as "colour" is
    // refused.
    const ParseCase cases[] = {
        {"", true},           {"frames=600,fingers=1", true}, {"full", true},       {"rate=120", true},
        {"props=41", true},   {"props=42", false},            {"frames=-1", false}, {"rate=0", false},
        {"fingers=2", false}, {"colour=red", false},          {"rate=nan", false},  {"channels=3,invalid=7", true},
    };
    for (const ParseCase& c : cases) {
        SyntheticOptions o;
        QString error;
        EXPECT_EQ(o.parse(QString::fromLatin1(c.text), &error), c.ok) << c.text;
        // Success leaves the error text empty and failure fills it. The string is new for each
        // case, so no message carries over.
        EXPECT_EQ(error.isEmpty(), c.ok) << c.text;
    }
    SyntheticOptions o;
    // The error pointer may be null when the caller does not want the message. "on" is accepted as
    // a switch value beside 1.
    ASSERT_TRUE(o.parse(QStringLiteral("frames=7,fingers=1,gnss=on"), nullptr));
    EXPECT_EQ(o.frames, 7);
    EXPECT_TRUE(o.fingers);
    EXPECT_TRUE(o.gnss);
    SyntheticOptions back;
    // toString() must give text that parse() accepts, and writing the parsed options again must
    // give the same text.
    ASSERT_TRUE(back.parse(o.toString(), nullptr));
    EXPECT_EQ(back.toString(), o.toString());
}

TEST(Synthetic, FrameRange)
{
    KorHost host(std::make_shared<SyntheticRecording>());
    host.setFrameRange(10, 20);
    EXPECT_EQ(host.firstFrame(), 10);
    EXPECT_EQ(host.lastFrame(), 20);
    // A range that reaches beyond the recording is clamped to it at both ends and not refused: -5
    // becomes 0 and 5000 becomes 599.
    host.setFrameRange(-5, 5000);
    EXPECT_EQ(host.firstFrame(), 0);
    EXPECT_EQ(host.lastFrame(), 599);
}

// Every bit of every pose of a few fixed takes, folded into one 64-bit
// FNV-1a sum per take: the sums were taken from the recording as it was
// first written, so that a faster computation must give the same numbers to
// the last bit (on this platform's math library), not merely close ones.
class PoseBits
{
public:
    // The other overloads end here. The eight bytes are taken lowest first by shifting, so the sum
    // does not depend on the machine's byte order. FNV-1a folds the byte in before it multiplies;
    // the other order would give another sum.
    void add(std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i) {
            m_sum ^= (v >> (8 * i)) & 0xFFu;
            m_sum *= 0x100000001B3ull;
        }
    }
    // Folds the stored bits and not the value, so even a change from 0.0 to -0.0 alters the sum.
    void add(double v)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        add(bits);
    }
    void add(std::int64_t v) { add(std::uint64_t(v)); }
    // Widened with its sign before it becomes unsigned, so -3 is folded as 0xFFFFFFFFFFFFFFFD
    // whatever the width of int.
    void add(int v) { add(std::uint64_t(std::int64_t(v))); }
    void add(const DvQuaternion& q)
    {
        add(q.w);
        add(q.x);
        add(q.y);
        add(q.z);
    }
    // The size is folded first, so values cannot move from one vector to the next without changing
    // the sum.
    void add(const DvVector& v)
    {
        add(std::uint64_t(v.size));
        for (DvSize i = 0; i < v.size; ++i)
            add(v.data[i]);
    }
    // Rows start `stride` elements apart, which may be more than `cols`. With 3 columns and a
    // stride of 4, element (1, 2) is data[6], and data[3] is padding that stays out of the sum.
    void add(const DvMatrix& m)
    {
        add(std::uint64_t(m.rows));
        add(std::uint64_t(m.cols));
        for (DvSize r = 0; r < m.rows; ++r)
            for (DvSize c = 0; c < m.cols; ++c)
                add(m.data[r * m.stride + c]);
    }
    void add(const TavKinematicState& s)
    {
        add(s.orientation);
        add(s.position);
        add(s.velocity);
        add(s.acceleration);
        add(s.angularVelocity);
        add(s.angularAcceleration);
    }
    void add(const TavSensorKinematics& s)
    {
        add(s.acceleration);
        add(s.angularVelocity);
        add(s.magneticField);
        add(s.orientation);
        add(s.velocity);
        add(s.position);
        add(s.freeAcceleration);
    }
    void add(const TavSegmentPoseArray& fingers)
    {
        add(std::uint64_t(fingers.size()));
        for (const TavSegmentPose& f : fingers) {
            add(f.orientation);
            add(f.position);
        }
    }
    void add(const TavPointArray& points)
    {
        add(std::uint64_t(points.size()));
        for (const TavPoint& p : points) {
            add(int(p.location.segment));
            add(int(p.location.point));
            add(p.position);
        }
    }
    // The order of the calls is part of the result. Moving, adding or dropping one changes the
    // expected sums in EveryPoseKeepsItsBits, even if the poses are the same.
    void add(const KorPose& pose)
    {
        // Reads the host's data directly and not through the accessors that everything() uses, so
        // the two ways of reading a pose can be checked against each other.
        const KorPose::Data& d = pose.data();
        add(int(d.valid));
        add(int(d.pose.frameIndex));
        add(std::int64_t(d.pose.time));
        add(std::int64_t(d.pose.absoluteTime));
        add(std::uint64_t(d.pose.segments.size()));
        for (const TavKinematicState& s : d.pose.segments)
            add(s);
        add(std::uint64_t(d.pose.contacts.size()));
        for (const TavLocation& l : d.pose.contacts) {
            add(int(l.segment));
            add(int(l.point));
        }
        add(d.pose.fingersLeft);
        add(d.pose.fingersRight);
        add(std::uint64_t(d.sensors.size()));
        for (const TavSensorKinematics& s : d.sensors)
            add(s);
        add(d.jointAngles);
        add(d.jointAnglesXzy);
        add(d.ergoAngles);
        add(d.ergoAnglesXzy);
        add(int(d.hasCenterOfMass));
        add(d.centerOfMass);
        add(d.footContacts);
        add(d.globalPosition);
        add(int(d.offset.first));
        add(int(d.offset.second));
        for (int hand = 0; hand < 2; ++hand) {
            add(d.fingerJointAngles[hand]);
            add(d.fingerJointAnglesXzy[hand]);
        }
        add(d.base1);
    }
    // Takes the points of the body and props first, then the finger points of the left and the
    // right hand.
    void add(const KorPointPose& points)
    {
        add(points.pointCount());
        for (int i = 0; i < points.pointCount(); ++i) {
            const DvVector3 p = points.pointData(i);
            add(p[0]);
            add(p[1]);
            add(p[2]);
        }
        add(points.fingerTrackingPoints(DvHandId_Left));
        add(points.fingerTrackingPoints(DvHandId_Right));
    }
    std::uint64_t sum() const { return m_sum; }

private:
    // The standard 64-bit start value of FNV-1a, which goes with the prime in add().
    std::uint64_t m_sum = 0xCBF29CE484222325ull;
};

// Folds a whole take into one sum, straight from the recording without a host. The order of the
// frames counts as much as their values.
std::uint64_t poseBits(const QString& options)
{
    SyntheticOptions o;
    QString error;
    EXPECT_TRUE(o.parse(options, &error)) << error.toStdString();
    const SyntheticRecording recording(o);
    PoseBits bits;
    auto add = [&](int f) {
        const KorPose pose = recording.pose(f);
        bits.add(pose);
        // An invalid pose is still folded in itself, but only a valid one gets its point pose
        // added.
        if (pose.isValid())
            bits.add(recording.pointPose(pose));
    };
    // Starts at the special poses -3 and -2 and steps over -1, where there is no pose.
    for (int f = -3; f < recording.info().frameCount; ++f)
        if (f != -1)
            add(f);
    // The special poses and the first frame again, after the others.
    for (int f : {-2, -3, 0})
        add(f);
    // The three poses read again are in the sum too: a take of 1200 frames folds 1202 poses and
    // then 3 more.
    return bits.sum();
}

// The takes differ in frame rate, props, invalid frames and parts switched off, so that each sum
// covers another path. A sum may be replaced only when the poses are meant to change.
TEST(Synthetic, EveryPoseKeepsItsBits)
{
    EXPECT_EQ(poseBits(QStringLiteral("frames=1200,full=1")), 0x1707FFC97215E445ull);
    EXPECT_EQ(poseBits(QStringLiteral("frames=400,rate=120,full=1,props=41,invalid=7")), 0x8E70309F3BE2DA80ull);
    EXPECT_EQ(poseBits(QStringLiteral("frames=300,rate=25")), 0xFDEB368AFBEA5143ull);
    EXPECT_EQ(poseBits(QStringLiteral("frames=200,fingers=1,joints=0,ergo=0,sensors=0,com=0,contacts=0")),
              0xDCB85B23BD3AD8A7ull);
}

// A pose works out its rates, sensor data, joint angles and centre of mass
// when they are first read: whoever reads first (several threads at once, a
// copy made before, an accessor or the host's data), every reader gets the
// numbers of a pose read alone, and a pose given back unread leaves nothing
// of its own in the next one.
TEST(Synthetic, DeferredValuesAreTheSameWhoeverReadsThemFirst)
{
    const SyntheticOptions options = fullOptions(120);
    auto recording = std::make_shared<SyntheticRecording>(options);
    // A second recording with the same options supplies the expected values, so nothing read from
    // it can already have worked out values in a pose of the recording under test.
    const SyntheticRecording alone(options);
    const int segments = int(alone.info().segmentNames.size());
    // Wraps a pose in the object type everything() takes; the KorPoseObject owns the
    // ConcreteKorPose it is given.
    auto holder = [](const KorPose& pose) { return KorPoseObject(std::make_unique<ConcreteKorPose>(pose)); };
    auto bitsOf = [](const KorPose& pose) {
        PoseBits bits;
        bits.add(pose);
        return bits.sum();
    };
    for (int f : {-3, -2, 0, 37, 119}) {
        SCOPED_TRACE(f);
        // The expected list and the expected sum each come from a newly fetched pose, read by a
        // single thread.
        const std::vector<double> expected = everything(holder(alone.pose(f)), segments);
        const std::uint64_t expectedBits = bitsOf(alone.pose(f));

        // Four readers of one pose, started together.
        const KorPose shared = recording->pose(f);
        std::atomic<int> ready{0};
        // Sized before the threads start, so each one writes only to its own element and the
        // vector never moves its storage meanwhile.
        std::vector<std::vector<double>> seen(4);
        std::vector<std::thread> readers;
        for (int r = 0; r < 4; ++r)
            readers.emplace_back([&, r] {
                const KorPoseObject mine = holder(shared);
                ready.fetch_add(1);
                // Each thread waits until all four have their holder. Without this, the first
                // could finish reading before the last had started, and the first reads would not
                // overlap.
                while (ready.load() < 4) {
                }
                seen[size_t(r)] = everything(mine, segments);
            });
        // The results may be looked at only after the joins, which make the threads' writes
        // visible here.
        for (std::thread& t : readers)
            t.join();
        for (const std::vector<double>& v : seen) {
            ASSERT_EQ(v.size(), expected.size());
            EXPECT_EQ(std::memcmp(v.data(), expected.data(), v.size() * sizeof(double)), 0);
        }

        // A copy made before the first read, the original read first through
        // one accessor, the copy through the host's data.
        KorPose original = recording->pose(f);
        const KorPose copy = original;
        // The returned value is not needed; the call is there to make the original work out its
        // deferred values while the copy is still unread.
        original.vel_g(3);
        EXPECT_EQ(bitsOf(copy), expectedBits);
        EXPECT_EQ(bitsOf(original), expectedBits);
        // A changed copy keeps the deferred values too.
        KorPose changed = recording->pose(f);
        const KorPose unchanged = changed;
        // Changes one of two copies before either has been read. The other must still give the
        // numbers of the untouched pose.
        changed.setPoseOffset(KorPoseOffset{1, 2});
        EXPECT_EQ(bitsOf(unchanged), expectedBits);
        // Only the number of values is compared for the changed pose. The offset is part of the
        // sum, so the expected sum of the unchanged pose does not apply to it.
        EXPECT_EQ(everything(holder(changed), segments).size(), expected.size());
        EXPECT_EQ(changed.poseOffset().second, 2);
    }
    // Poses given back unread, then others in their storage.
    for (int f = 0; f < 40; ++f)
        recording->pose(f);
    // Frames 5, 6 and 0 were among those just given back unread; -3 was not, and so brings a pose
    // of another kind into the check.
    for (int f : {5, 6, 0, -3}) {
        const std::vector<double> got = everything(holder(recording->pose(f)), segments);
        const std::vector<double> expected = everything(holder(alone.pose(f)), segments);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(double)), 0) << "frame " << f;
    }
}

TEST(FrameGrabber, DeterministicBgraPicture)
{
    KorHost host(std::make_shared<SyntheticRecording>());
    // The different fill values matter: a byte the grabber left alone would stay 7 in one buffer
    // and 9 in the other, so a == b shows that the whole picture was written.
    std::vector<unsigned char> a(64 * 48 * 4, 7), b(64 * 48 * 4, 9), c(64 * 48 * 4, 0);
    host.blitFrameToBuffer(3, a.data());
    EXPECT_EQ(a[0], 7) << "a switched-off grabber writes nothing";
    // Switching the grabber on returns the bytes a buffer must hold, four for each pixel: 64 * 48
    // * 4 = 12288.
    EXPECT_EQ(host.setFrameGrabberEnabled(true, 64, 48), 64 * 48 * 4);
    host.blitFrameToBuffer(3, a.data());
    host.blitFrameToBuffer(3, b.data());
    host.blitFrameToBuffer(4, c.data());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // The fourth byte of each pixel is its alpha value.
    for (std::size_t i = 3; i < a.size(); i += 4)
        ASSERT_EQ(a[i], 255) << "opaque";
    // Zero means no picture will come, either because the grabber is switched off or because a
    // side has no length.
    EXPECT_EQ(host.setFrameGrabberEnabled(false, 640, 480), 0);
    EXPECT_EQ(host.setFrameGrabberEnabled(true, 0, 480), 0);
}

TEST(HostRecords, UsageLogsAndTimeCodes)
{
    KorHost host;
    host.logUsageEvent(QStringLiteral("FileExportedKORX"));
    host.logToWindow(0, 3, QStringLiteral("broken"), 500, 123);
    // The first window created gets number 1, while the line above was logged to window 0, which
    // needed no creating.
    EXPECT_EQ(host.createLogWindow(QStringLiteral("LTC"), 500000), 1);
    host.setTimeCodeSynchronization(1000, 2000);
    // A pair of -1 values is recorded like any other and not dropped, so the list below has two
    // entries.
    host.setTimeCodeSynchronization(-1, -1);
    EXPECT_EQ(host.usageEvents(), QStringList{QStringLiteral("FileExportedKORX")});
    ASSERT_EQ(host.logLines().size(), 1);
    EXPECT_EQ(host.logLines()[0].level, 3);
    EXPECT_EQ(host.logLines()[0].limit, 500);
    EXPECT_EQ(host.logWindows(), QStringList{QStringLiteral("LTC")});
    ASSERT_EQ(host.timeCodePairs().size(), 2);
    EXPECT_EQ(host.timeCodePairs()[1].first, -1);
    // Without a recording the host answers like the interface defaults.
    EXPECT_EQ(host.segmentCount(), 0);
    EXPECT_FALSE(host.pose(0).hasPose());
    EXPECT_FALSE(host.nullPose().hasPose());
}

TEST(HostSettings, FileOverridesAndTypes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KorHost host;
    host.setSettingsDir(dir.path());
    // The settings file takes its name from the current plugin, so the directory and the plugin
    // are both set before settings are registered.
    host.setCurrentPlugin(QStringLiteral("KorxExport"));
    // The defaults do two jobs: they supply the values that are not stored, and their types decide
    // what text from the file or an override is turned into.
    const QMap<QString, QVariant> defaults{{QStringLiteral("frameSkip"), 0},
                                           {QStringLiteral("includeTimeCode"), false},
                                           {QStringLiteral("scale"), 100.0},
                                           {QStringLiteral("name"), QStringLiteral("x")}};
    // The caller owns the returned synchronizer, hence the unique_ptr.
    std::unique_ptr<AbstractSettingsSynchronizer> first(host.registerSettings(defaults, {}, nullptr));
    EXPECT_EQ(first->value(QStringLiteral("frameSkip")), QVariant(0));
    EXPECT_FALSE(first->value(QStringLiteral("unknown")).isValid());
    first->setValue(QStringLiteral("frameSkip"), 3);
    first->setValue(QStringLiteral("includeTimeCode"), true);
    // The first synchronizer is destroyed before the file is looked for, so the second one reads
    // what was left on disk and not the state of a live object.
    first.reset();
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("KorxExport.ini"))));

    // Overrides arrive as text. "2.5" must come back as the number 2.5 because the default for
    // scale is a double, and it takes the place of the default 100.0.
    host.setOverrides({{QStringLiteral("scale"), QStringLiteral("2.5")}, {QStringLiteral("name"), QStringLiteral("y")}});
    std::unique_ptr<AbstractSettingsSynchronizer> second(host.registerSettings(defaults, {}, nullptr));
    // Values from the file come back in the defaults' types.
    EXPECT_EQ(second->value(QStringLiteral("frameSkip")), QVariant(3));
    EXPECT_EQ(second->value(QStringLiteral("includeTimeCode")), QVariant(true));
    EXPECT_EQ(second->value(QStringLiteral("scale")), QVariant(2.5));
    EXPECT_EQ(second->value(QStringLiteral("name")), QVariant(QStringLiteral("y")));
    // An override is not written to the file.
    host.setOverrides({});
    std::unique_ptr<AbstractSettingsSynchronizer> third(host.registerSettings(defaults, {}, nullptr));
    EXPECT_EQ(third->value(QStringLiteral("scale")), QVariant(100.0));
    EXPECT_EQ(host.registeredSettings().size(), 2);
}

// A time text, the frames per second used for its last field, and the milliseconds expected. A
// rate of 0 means that frame numbers cannot be converted.
struct TimeCodeCase {
    const char* text;
    int rate;
    long long expected;
};

TEST(TimeCode, FromString)
{
    // At 25 frames per second, 01:02:03:04 is 3600000 + 120000 + 3000 + 4 * 40 = 3723160 ms; at
    // rate 0 the frames are dropped. One frame at 16 per second is 62.5 ms and rounds to 63.
    // Leading fields may be missing, so 34:56.789 is minutes and seconds. Spaces are allowed
    // before a number but not before a colon, and text that cannot be read gives 0.
    const TimeCodeCase cases[] = {
        {"01:02:03:04", 25, 3723160},  {"01:02:03:04", 0, 3723000},  {"12:34:56.789", 25, 45296789},
        {"34:56.789", 0, 2096789},     {"56.789", 0, 56789},          {"00:00:00:01", 16, 63},
        {"00:00:00:01", 3, 333},       {"00:00:00:00:00", 25, 0},     {"", 25, 0},
        {"ab:cd", 25, 0},              {"00:00:00.251", 0, 251},      {"12:34:56.789", 0, 45296789},
        {" 1: 2: 3", 0, 3723000},      {"1 :2:3", 0, 0},              {"00:00:00:2147483648", 25, 0},
        {"-1:00:00.000", 0, -3600000}, {"00:00:nan", 0, 0},           {"00:00:inf", 0, 0},
        {"00:00:01:5trailing", 10, 1500},
    };
    for (const TimeCodeCase& c : cases)
        EXPECT_EQ(davrel::timeStampFromTimeString(c.text, c.rate), c.expected) << '"' << c.text << "\" " << c.rate;
}

TEST(TimeCode, MillisecondTextsReadBackExactly)
{
    // Covers one day in about 86,700 steps. 997 shares no factor with 1000, so the millisecond
    // part runs through all values from 000 to 999.
    for (long long t = 0; t < 86400000LL; t += 997) {
        char text[32];
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", t / 3600000, (t / 60000) % 60,
                      (t / 1000) % 60, t % 1000);
        // Most millisecond fractions have no exact binary form, so a reader that cut off instead
        // of rounding could come out one too low. The text for t = 3988 is 00:00:03.988 and must
        // give 3988 again.
        ASSERT_EQ(davrel::timeStampFromTimeString(text, 0), t) << text;
    }
}

} // namespace
