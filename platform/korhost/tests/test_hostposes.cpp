// The pose wrappers over the host's KorPose and KorPointPose: every
// forwarding member read back through the holders, clones that outlive
// their source, and the point-pose holder.

#include "korpose.h"

#include <korframework.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Values = std::vector<double>;

// Copies the elements out, so a result can be kept and compared after the vector it came from has
// gone. A null data pointer gives an empty list rather than a read through null.
Values values(const DvVector& v)
{
    return v.data ? Values(v.data, v.data + v.size) : Values();
}

// The order is w, x, y, z, and the expected quaternions in the table below are written in that
// order.
Values values(const DvQuaternion& q) { return {q.w, q.x, q.y, q.z}; }
Values values(const DvVector3& v) { return {v.values[0], v.values[1], v.values[2]}; }

// Fills the three components with base + 1 to base + 3, so no component equals its neighbour and a
// swapped axis shows up in a comparison.
void set3(DvVector3& v, double base)
{
    v.values[0] = base + 1;
    v.values[1] = base + 2;
    v.values[2] = base + 3;
}

// The expected-value twin of set3: three(b) equals what set3(v, b) stores. Change the two formulas
// together.
Values three(double base) { return {base + 1, base + 2, base + 3}; }

// Builds a count by 3 matrix stored row after row, where element (r, c) is base + 10 * r + c + 1.
// For example, row 1 of rows(2, 2000) holds 2011, 2012, 2013.
DvMatrix rows(int count, double base)
{
    DvMatrix m(DvSize(count), 3);
    for (int r = 0; r < count; ++r)
        for (int c = 0; c < 3; ++c)
            m.data[r * 3 + c] = base + 10 * r + c + 1;
    return m;
}

// A pose in which every member has values of its own.
KorPose::Data distinctData()
{
    KorPose::Data d;
    d.valid = true;
    d.pose.frameIndex = 42;
    d.pose.time = 700;
    d.pose.absoluteTime = 1777550000700LL;
    d.pose.segments.resize(3);
    for (int i = 0; i < 3; ++i) {
        TavKinematicState& s = d.pose.segments[DvSize(i)];
        // Binary fractions are stored exactly, which matters because the tests compare with plain
        // equality. The quaternions aren't unit length; they only need to be told apart. Segment 2
        // gets {2.5, 0.25, -0.125, 0.125}.
        s.orientation = DvQuaternion{0.5 + i, 0.25, -0.125, 0.0625 * i};
        // Segments are 10 apart and members 100 apart, so the ranges can't overlap: velocity of
        // segment 2 is 121 to 123, while acceleration starts at 201. A wrong number in a failure
        // thus names both the member and the index that were read.
        set3(s.position, 10 * i);
        set3(s.velocity, 100 + 10 * i);
        set3(s.acceleration, 200 + 10 * i);
        set3(s.angularVelocity, 300 + 10 * i);
        set3(s.angularAcceleration, 400 + 10 * i);
    }
    d.sensors.resize(3);
    for (int i = 0; i < 3; ++i) {
        TavSensorKinematics& k = d.sensors[DvSize(i)];
        // Sensor values start at 1000, clear of the segment values, so a getter that reads the
        // segment's acceleration in place of the sensor's is caught.
        set3(k.acceleration, 1000 + 10 * i);
        set3(k.angularVelocity, 1100 + 10 * i);
        set3(k.magneticField, 1200 + 10 * i);
        k.orientation = DvQuaternion{0.75, -0.5 - i, 0.25, 0.125};
        set3(k.freeAcceleration, 1300 + 10 * i);
        set3(k.velocity, 1400 + 10 * i);
        set3(k.position, 1500 + 10 * i);
    }
    // Two joint rows against three segments: jointCount is expected to be 2, so mixing up the two
    // counts would fail.
    d.jointAngles = rows(2, 2000);
    d.jointAnglesXzy = rows(2, 2100);
    // Six rows are needed because the table reads row 5, expecting 2251 to 2253 for
    // ErgoIdx_Vertical_T8.
    d.ergoAngles = rows(6, 2200);
    d.ergoAnglesXzy = rows(6, 2300);
    d.hasCenterOfMass = true;
    set3(d.centerOfMass.position, 3000);
    set3(d.centerOfMass.velocity, 3100);
    set3(d.centerOfMass.acceleration, 3200);
    d.pose.contacts.push_back(TavLocation{21, 2});
    d.pose.contacts.push_back(TavLocation{17, 5});
    d.footContacts = 0x9;
    const double gnss[3] = {52.25, 5.125, 12.5};
    d.globalPosition = DvVector(3, gnss);
    d.offset = KorPoseOffset{7, 9};
    d.pose.fingersLeft.resize(20);
    d.pose.fingersRight.resize(20);
    for (int k = 0; k < 20; ++k) {
        // The left hand varies x and the right hand varies y, and their positions start at 4000
        // and 5000, so swapped hands can't go unnoticed.
        d.pose.fingersLeft[DvSize(k)].orientation = DvQuaternion{1.0, 0.01 * k, 0, 0};
        set3(d.pose.fingersLeft[DvSize(k)].position, 4000 + 10 * k);
        d.pose.fingersRight[DvSize(k)].orientation = DvQuaternion{1.0, 0, 0.01 * k, 0};
        set3(d.pose.fingersRight[DvSize(k)].position, 5000 + 10 * k);
    }
    // Index 0 is the left hand and 1 the right. With 19 rows the last index is 18, where the right
    // hand's Xzy matrix gives 6300 + 180 + 1 = 6481.
    d.fingerJointAngles[0] = rows(19, 6000);
    d.fingerJointAnglesXzy[0] = rows(19, 6100);
    d.fingerJointAngles[1] = rows(19, 6200);
    d.fingerJointAnglesXzy[1] = rows(19, 6300);
    // Right-multiplying (w, x, y, z) by this quaternion gives (-z, y, -x, w). Segment 0, {0.5,
    // 0.25, -0.125, 0}, therefore becomes {-0.0, -0.125, -0.25, 0.5}, and -0.0 compares equal to
    // 0.
    d.base1 = DvQuaternion{0.0, 0.0, 0.0, 1.0};
    return d;
}

KorPoseObject holder(const KorPose::Data& d)
{
    // The returned holder takes ownership of the new pose through the unique_ptr.
    return KorPoseObject(std::unique_ptr<AbstractKorPose>(new ConcreteKorPose(KorPose(d))));
}

// One getter check: read calls the member through a const holder and flattens its result to
// doubles, so results of different types share one comparison. The name labels a failure.
struct Row {
    std::string name;
    std::function<Values(const KorPoseObject&)> read;
    Values expected;
};

// Expected values follow from the bases in distinctData, so changing a base or step there means
// changing the matching row here. Two tests run the table: one on a fresh holder, one on a clone.
std::vector<Row> forwardingTable()
{
    return {
        {"isValid", [](const KorPoseObject& p) { return Values{double(p.isValid())}; }, {1}},
        {"frameIndex", [](const KorPoseObject& p) { return Values{double(p.frameIndex())}; }, {42}},
        {"frameTime", [](const KorPoseObject& p) { return Values{double(p.frameTime())}; }, {700}},
        {"jointCount", [](const KorPoseObject& p) { return Values{double(p.jointCount())}; }, {2}},
        {"absoluteTime", [](const KorPoseObject& p) { return Values{double(p.absoluteTime())}; }, {1777550000700.0}},
        {"segmentStateCount", [](const KorPoseObject& p) { return Values{double(p.segmentStateCount())}; }, {3}},
        {"q_gb base 0", [](const KorPoseObject& p) { return values(p.q_gb(2, PoseBaseDefault)); },
         {2.5, 0.25, -0.125, 0.125}},
        // Base 1: the orientation times (0, 0, 0, 1).
        {"q_gb base 1", [](const KorPoseObject& p) { return values(p.q_gb(0, PoseBaseKorx3)); },
         {-0.0, -0.125, -0.25, 0.5}},
        {"pos_g", [](const KorPoseObject& p) { return values(p.pos_g(1)); }, three(10)},
        {"vel_g", [](const KorPoseObject& p) { return values(p.vel_g(1)); }, three(110)},
        {"acc_g", [](const KorPoseObject& p) { return values(p.acc_g(2)); }, three(220)},
        {"angvel_g", [](const KorPoseObject& p) { return values(p.angvel_g(0)); }, three(300)},
        {"angacc_g", [](const KorPoseObject& p) { return values(p.angacc_g(1)); }, three(410)},
        {"acc_s", [](const KorPoseObject& p) { return values(p.acc_s(1)); }, three(1010)},
        {"angvel_s", [](const KorPoseObject& p) { return values(p.angvel_s(2)); }, three(1120)},
        {"mag_s", [](const KorPoseObject& p) { return values(p.mag_s(0)); }, three(1200)},
        {"q_s", [](const KorPoseObject& p) { return values(p.q_s(1)); }, {0.75, -1.5, 0.25, 0.125}},
        {"accG_s", [](const KorPoseObject& p) { return values(p.accG_s(2)); }, three(1320)},
        {"velG_s", [](const KorPoseObject& p) { return values(p.velG_s(1)); }, three(1410)},
        {"posG_s", [](const KorPoseObject& p) { return values(p.posG_s(0)); }, three(1500)},
        {"jointAngles", [](const KorPoseObject& p) { return values(p.jointAngles(1)); }, {2011, 2012, 2013}},
        {"jointAnglesXzy", [](const KorPoseObject& p) { return values(p.jointAnglesXzy(0)); }, {2101, 2102, 2103}},
        {"jointAnglesErgo", [](const KorPoseObject& p) { return values(p.jointAnglesErgo(ErgoIdx_Vertical_T8)); },
         {2251, 2252, 2253}},
        {"jointAnglesErgoXzy",
         [](const KorPoseObject& p) { return values(p.jointAnglesErgoXzy(ErgoIdx_T8_LeftUpperArm)); },
         {2311, 2312, 2313}},
        {"centerOfMassPos", [](const KorPoseObject& p) { return values(p.centerOfMassPos(true)); }, three(3000)},
        {"centerOfMassVel", [](const KorPoseObject& p) { return values(p.centerOfMassVel(true)); }, three(3100)},
        {"centerOfMassAcc", [](const KorPoseObject& p) { return values(p.centerOfMassAcc(true)); }, three(3200)},
        {"contacts",
         [](const KorPoseObject& p) {
             // Flattens each contact to segment then point, so the order of the contacts is
             // checked as well as their contents.
             Values v;
             for (const TavLocation& l : p.contacts())
                 v.insert(v.end(), {double(l.segment), double(l.point)});
             return v;
         },
         {21, 2, 17, 5}},
        {"footContacts", [](const KorPoseObject& p) { return Values{double(p.footContacts())}; }, {9}},
        {"globalPostion", [](const KorPoseObject& p) { return values(p.globalPostion()); }, {52.25, 5.125, 12.5}},
        {"poseOffset",
         [](const KorPoseObject& p) {
             return Values{double(p.poseOffset().first), double(p.poseOffset().second)};
         },
         {7, 9}},
        {"fingerTrackingData left",
         [](const KorPoseObject& p) {
             // Left segment 3 has base 4000 + 30, hence positions 4031 to 4033 after the four
             // orientation values.
             const TavSegmentPose& f = p.fingerTrackingData(DvHandId_Left, 3);
             Values v = values(f.orientation);
             const Values pos = values(f.position);
             v.insert(v.end(), pos.begin(), pos.end());
             return v;
         },
         {1.0, 0.03, 0, 0, 4031, 4032, 4033}},
        {"fingerTrackingData right",
         [](const KorPoseObject& p) { return values(p.fingerTrackingData(DvHandId_Right, 19).position); },
         three(5190)},
        {"fingerTrackingJointAngles",
         [](const KorPoseObject& p) { return values(p.fingerTrackingJointAngles(DvHandId_Left, 2)); },
         {6021, 6022, 6023}},
        {"fingerTrackingJointAnglesXzy",
         [](const KorPoseObject& p) { return values(p.fingerTrackingJointAnglesXzy(DvHandId_Right, 18)); },
         {6481, 6482, 6483}},
        {"hasFingerTrackingData", [](const KorPoseObject& p) { return Values{double(p.hasFingerTrackingData())}; },
         {1}},
    };
}

TEST(ConcreteKorPose, EveryMemberForwards)
{
    const KorPoseObject pose = holder(distinctData());
    // EXPECT_EQ doesn't stop the test, so one run reports all the rows that differ.
    for (const Row& row : forwardingTable())
        EXPECT_EQ(row.read(pose), row.expected) << row.name;
}

TEST(ConcreteKorPose, CloneOutlivesItsSource)
{
    // Declared outside the inner block so that it survives the source holder, which is destroyed
    // at the closing brace.
    std::unique_ptr<AbstractKorPose> clone;
    {
        KorPoseObject source = holder(distinctData());
        clone = source.clone(nullptr);
        // ASSERT leaves the test on a null clone, before the next line dereferences it.
        ASSERT_TRUE(clone);
        EXPECT_NE(&clone->pose(), &source.pose());
    }
    const KorPoseObject kept(std::move(clone));
    // Runs after the source is gone, so a clone that still leaned on the source's storage would be
    // reading freed data here.
    for (const Row& row : forwardingTable())
        EXPECT_EQ(row.read(kept), row.expected) << row.name;
}

TEST(ConcreteKorPose, PoseAccessAndOffset)
{
    KorPoseObject pose = holder(distinctData());
    // The cast selects the const overload of pose(); both overloads must return the same object,
    // not a copy.
    const KorPose& viaConst = static_cast<const KorPoseObject&>(pose).pose();
    EXPECT_EQ(&viaConst, &pose.pose());
    pose.setPoseOffset(KorPoseOffset{-3, 11});
    EXPECT_EQ(pose.poseOffset().first, -3);
    EXPECT_EQ(pose.poseOffset().second, 11);
    // Reads the offset from the pose itself, showing that the setter reached the wrapped object
    // and not just the holder.
    EXPECT_EQ(pose.pose().poseOffset().second, 11);
    // A clone taken later carries the changed offset; the source keeps its own.
    const KorPoseObject clone(pose.clone(nullptr));
    // Changing the source after cloning must leave the clone at -3.
    pose.setPoseOffset(KorPoseOffset{0, 0});
    EXPECT_EQ(clone.poseOffset().first, -3);
}

TEST(ConcreteKorPose, InvalidPoseIsReportedAsIs)
{
    KorPose::Data d = distinctData();
    d.valid = false;
    const KorPoseObject pose = holder(d);
    EXPECT_FALSE(pose.isValid());
    // No check of its own: the data are still there.
    EXPECT_EQ(values(pose.pos_g(1)), three(10));
}

TEST(ConcreteKorPose, PoseWithoutFingersGivesFallback)
{
    KorPose::Data d = distinctData();
    // Only the finger segments are emptied; the finger joint angles stay filled, so
    // hasFingerTrackingData must not depend on those alone.
    d.pose.fingersLeft.resize(0);
    d.pose.fingersRight.resize(0);
    const KorPoseObject pose = holder(d);
    EXPECT_FALSE(pose.hasFingerTrackingData());
    const TavSegmentPose& f = pose.fingerTrackingData(DvHandId_Left, 5);
    // The fallback is the identity rotation at the origin, unlike the all-zero quaternion that
    // q_gb gives for a bad index.
    EXPECT_EQ(values(f.orientation), (Values{1, 0, 0, 0}));
    EXPECT_EQ(values(f.position), (Values{0, 0, 0}));
}

TEST(ConcreteKorPose, OutOfRangeReadsAreCountedNotCrashes)
{
    const KorPoseObject pose = holder(distinctData());
    // The counter is static and so shared with other tests; it is cleared first to make the total
    // exact, and again at the end to leave nothing behind.
    KorPose::resetOutOfRangeReads();
    // With three segments, 3 is the first index past the end. The next reads cover a negative
    // index, joint 2 of two, and a far index.
    EXPECT_EQ(pose.pos_g(3).size, 0u);
    EXPECT_EQ(pose.acc_s(-1).size, 0u);
    EXPECT_EQ(pose.jointAngles(2).size, 0u);
    EXPECT_EQ(values(pose.q_gb(7, PoseBaseDefault)), (Values{0, 0, 0, 0}));
    // One count for each of the four reads above; adding a read there changes this number.
    EXPECT_EQ(KorPose::outOfRangeReads(), 4);
    KorPose::resetOutOfRangeReads();
}

TEST(ConcreteKorPointPose, ForwardsAndHolderFallsBack)
{
    const DvVector3 points[3] = {DvVector3(1, 2, 3), DvVector3(4, 5, 6), DvVector3(7, 8, 9)};
    TavPointArray left;
    TavPoint p;
    p.label = DvString("pLeftCarpus");
    p.location = TavLocation{0, 0};
    p.position = DvVector3(0.5, 0.25, 0.125);
    left.push_back(p);
    KorPointPoseObject holder(std::unique_ptr<AbstractKorPointPose>(
        new ConcreteKorPointPose(KorPointPose(points, 3, left, TavPointArray()))));
    EXPECT_EQ(values(holder.pointData(1)), (Values{4, 5, 6}));
    EXPECT_EQ(values(holder.pointData(2)), (Values{7, 8, 9}));
    const TavPointArray fingers = holder.fingerTrackingPoints(DvHandId_Left);
    ASSERT_EQ(fingers.size(), 1u);
    EXPECT_STREQ(fingers[0].label.c_str(), "pLeftCarpus");
    // A DvVector3 carries a pointer to its own values. After the copies through the arrays it must
    // point into this element, not into the one it was copied from.
    EXPECT_EQ(fingers[0].position.data, fingers[0].position.values);
    EXPECT_EQ(values(fingers[0].position), (Values{0.5, 0.25, 0.125}));
    EXPECT_EQ(holder.fingerTrackingPoints(DvHandId_Right).size(), 0u);

    // Moving hands the pose over and leaves the first holder empty, which the following lines read
    // on purpose.
    KorPointPoseObject moved(std::move(holder));
    EXPECT_FALSE(holder.hasPose());
    // Index 0 was valid before the move, so zeros there come from the missing pose and not from a
    // range check.
    for (int index : {0, 5, 40}) {
        const DvVector3 zero = holder.pointData(index);
        EXPECT_EQ(values(zero), (Values{0, 0, 0}));
    }
    EXPECT_EQ(values(moved.pointData(0)), (Values{1, 2, 3}));
}

} // namespace
