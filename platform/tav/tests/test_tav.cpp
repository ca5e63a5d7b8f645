// The motion engine's records: arrays keep every embedded vector bound to
// its own storage through copies, inserts and growth; pose copy and swap;
// allocation failures.

#include <tav.h>

#include <gtest/gtest.h>

#include <cstring>
#include <new>

namespace {

// True when the vector points at its own embedded values. After a bytewise move, data would still
// hold the old address and this would fail.
bool bound(const DvVector3& v)
{
    return v.data == v.values && v.size == 3;
}

// Spreads x over the components as x, x + 1, x + 2, so a swapped or shifted component shows up.
TavPoint point(const char* label, int segment, int index, double x)
{
    TavPoint p;
    p.label = DvString(label);
    p.location = TavLocation{segment, index};
    p.position = DvVector3(x, x + 1, x + 2);
    return p;
}

TEST(TavArrays, GrowthAndCopiesKeepVectorsBound)
{
    TavPointArray points;
    EXPECT_EQ(points.descriptor, &g_TavPointArrayDescriptor);
    // Appending one at a time makes the array outgrow its storage, which sends existing elements
    // through the move hook.
    for (int i = 0; i < 100; ++i)
        points.push_back(point(i % 2 ? "odd" : "even", i, i % 3, i * 10.0));
    ASSERT_EQ(points.size(), 100u);
    for (DvSize i = 0; i < points.size(); ++i) {
        ASSERT_TRUE(bound(points[i].position)) << i;
        // For i = 7, x is 70 and component 1 must read 71.
        EXPECT_EQ(points[i].position[1], double(i) * 10.0 + 1);
        EXPECT_EQ(points[i].location.segment, int(i));
    }
    const TavPoint front = point("front", -1, 0, -5);
    // Inserting at 0 shifts all 100 elements up, so the old first one, with x = 0, must turn up at
    // index 1 and still be bound.
    points.insert(&front, 0, 1);
    EXPECT_STREQ(points[0].label.c_str(), "front");
    EXPECT_TRUE(bound(points[0].position));
    EXPECT_TRUE(bound(points[1].position));
    EXPECT_EQ(points[1].position[0], 0.0);

    TavPointArray copy = points;
    ASSERT_EQ(copy.size(), 101u);
    EXPECT_NE(copy.data, points.data);
    EXPECT_NE(copy[5].label.data, points[5].label.data) << "labels are deep copies";
    EXPECT_TRUE(copy == points);
    // Changing one component of the copy must break equality, which also shows that the comparison
    // reaches the last key, the position.
    copy[5].position[2] = 99;
    EXPECT_FALSE(copy == points);
    for (DvSize i = 0; i < copy.size(); ++i)
        ASSERT_TRUE(bound(copy[i].position));
    // Shrinking destroys the tail; the survivors must stay intact.
    copy.resize(3);
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_TRUE(bound(copy[2].position));
}

// Checks that sized construction runs the element initializers instead of leaving zeroed bytes, in
// which w would be 0.
TEST(TavArrays, DefaultElements)
{
    TavKinematicStateArray states(2);
    EXPECT_EQ(states[1].orientation.w, 1.0);
    EXPECT_TRUE(bound(states[1].angularAcceleration));
    TavSegmentPoseArray poses(1);
    EXPECT_EQ(poses[0].orientation.w, 1.0);
    EXPECT_EQ(poses[0].position[0], 0.0);
    TavSensorKinematicsArray sensors(3);
    EXPECT_TRUE(bound(sensors[2].freeAcceleration));
    TavMarkerArray markers(1);
    EXPECT_EQ(markers[0].frame, 0);
    EXPECT_EQ(markers[0].text.size(), 0u);
}

// Gives each array a different content, with segment i at x = i, so that a mixed-up array or index
// is noticed.
TavPose samplePose()
{
    TavPose p;
    p.frameIndex = 12;
    p.time = 200;
    p.absoluteTime = 1777543200200LL;
    p.segments.resize(23);
    for (DvSize i = 0; i < 23; ++i) {
        p.segments[i].orientation = DvQuaternion{0.5, 0.5, 0.5, 0.5};
        p.segments[i].position = DvVector3(double(i), 0, 1);
    }
    p.contacts.push_back(TavLocation{21, 2});
    p.fingersLeft.resize(20);
    p.fingersRight.resize(20);
    p.fingersRight[19].position = DvVector3(7, 8, 9);
    return p;
}

TEST(TavPose, CopyIsDeep)
{
    const TavPose a = samplePose();
    TavPose b;
    ASSERT_EQ(TavPose_copy(&b, &a), 0);
    EXPECT_EQ(b.frameIndex, 12);
    EXPECT_EQ(b.time, 200);
    EXPECT_EQ(b.absoluteTime, 1777543200200LL);
    ASSERT_EQ(b.segments.size(), 23u);
    EXPECT_NE(b.segments.data, a.segments.data);
    EXPECT_EQ(b.segments[22].position[0], 22.0);
    EXPECT_TRUE(bound(b.segments[22].position));
    EXPECT_EQ(b.contacts[0].point, 2);
    EXPECT_EQ(b.fingersRight[19].position[2], 9.0);
    // Goes through the copy constructor, which relies on TavPose_copy().
    const TavPose c = a;
    EXPECT_EQ(c.segments[3].orientation.x, 0.5);
    // A self-copy must return 0 and keep all 23 segments.
    EXPECT_EQ(TavPose_copy(&b, &b), 0);
    EXPECT_EQ(b.segments.size(), 23u);
}

TEST(TavPose, SwapExchangesEverything)
{
    TavPose a = samplePose();
    TavPose b;
    b.frameIndex = 3;
    b.segments.resize(1);
    // Remembered to prove that the very same block ends up in b.
    const void* aData = a.segments.data;
    TavPose_swap(&a, &b);
    EXPECT_EQ(a.frameIndex, 3);
    EXPECT_EQ(a.segments.size(), 1u);
    EXPECT_EQ(b.frameIndex, 12);
    EXPECT_EQ(b.segments.data, aData) << "swap moves storage, copies nothing";
    EXPECT_EQ(b.fingersLeft.size(), 20u);
    TavPose_clear(&b);
    EXPECT_EQ(b.frameIndex, 0);
    EXPECT_EQ(b.time, 0);
    EXPECT_EQ(b.segments.size(), 0u);
    EXPECT_EQ(b.contacts.size(), 0u);
}

// Sets fields on opposite sides before swapping, so the exchange is checked in both directions: a
// ends with the identity orientation from b, and b with x = 1 from a.
TEST(TavKinematicState, CopyAndSwap)
{
    TavKinematicState a, b;
    a.orientation = DvQuaternion{0, 1, 0, 0};
    a.velocity = DvVector3(1, 2, 3);
    b.angularAcceleration = DvVector3(4, 5, 6);
    TavKinematicState_swap(&a, &b);
    EXPECT_EQ(a.orientation.w, 1.0);
    EXPECT_EQ(b.orientation.x, 1.0);
    EXPECT_EQ(b.velocity[2], 3.0);
    EXPECT_EQ(a.angularAcceleration[0], 4.0);
    EXPECT_TRUE(bound(a.angularAcceleration));
    TavKinematicState c;
    ASSERT_EQ(TavKinematicState_copy(&c, &b), 0);
    EXPECT_EQ(c.velocity[1], 2.0);
    TavSegmentPose s, t;
    t.position = DvVector3(1, 1, 1);
    TavSegmentPose_swap(&s, &t);
    EXPECT_EQ(s.position[0], 1.0);
    EXPECT_EQ(t.position[0], 0.0);
}

// Here b starts out full, so finding it empty afterwards proves that the failure path cleared it
// and did not merely leave it untouched.
TEST(TavPose, FailedAllocationLeavesEmptyPose)
{
    const TavPose a = samplePose();
    TavPose b = samplePose();
    dvtypes_testFailAllocations(1);
    EXPECT_NE(TavPose_copy(&b, &a), 0);
    dvtypes_testFailAllocations(0);
    EXPECT_EQ(b.segments.size(), 0u);
    EXPECT_EQ(b.frameIndex, 0);
    dvtypes_testFailAllocations(1);
    // The constructor has no return value, so the same failure must surface as an exception.
    EXPECT_THROW({ TavPose c(a); }, std::bad_alloc);
    dvtypes_testFailAllocations(0);
}

TEST(TavArrays, FailedLabelCopyIsReported)
{
    TavJointArray joints;
    TavJoint j;
    j.label = DvString("jRightKnee");
    j.first = TavLocation{15, 1};
    j.second = TavLocation{16, 0};
    joints.push_back(j);
    joints.push_back(j);
    // A copy that gets no storage fails and leaves the target empty.
    TavJointArray target;
    dvtypes_testFailAllocations(2);
    // The result is kept in a variable so that the checks run after the failure setting is back at
    // 0.
    const int failed = DvArray_copy(&target, &joints);
    dvtypes_testFailAllocations(0);
    EXPECT_NE(failed, 0);
    EXPECT_EQ(target.size(), 0u);
}

} // namespace
