// The Skeleton rig's bone model: bones, order, names, parents and slots for
// poses with and without finger data, both naming conventions and props in
// and out of the joint list; and the local transforms of a turned pose,
// against an Euler decomposition of its own.

#include "posetransformfbx.h"

#include <korpose.h>

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>
#include <memory>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Quat {
    double w, x, y, z;
};

Quat mul(const Quat& a, const Quat& b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

Quat axis(double x, double y, double z, double degrees)
{
    const double h = degrees * kPi / 360.0;
    return {std::cos(h), x * std::sin(h), y * std::sin(h), z * std::sin(h)};
}

// Angles (x, y, z) in degrees with R = Rz(z) Ry(y) Rx(x), from the matrix.
std::array<double, 3> eulerXyz(const Quat& q)
{
    const double r00 = 1 - 2 * (q.y * q.y + q.z * q.z), r10 = 2 * (q.x * q.y + q.w * q.z);
    const double r20 = 2 * (q.x * q.z - q.w * q.y), r21 = 2 * (q.y * q.z + q.w * q.x);
    const double r22 = 1 - 2 * (q.x * q.x + q.y * q.y);
    const double d = 180.0 / kPi;
    return {std::atan2(r21, r22) * d, -std::asin(std::max(-1.0, std::min(1.0, r20))) * d, std::atan2(r10, r00) * d};
}

// A pose of `segments` segments, all at rest unless set.
struct PoseBuilder {
    KorPose::Data d;
    explicit PoseBuilder(int segments, bool fingers)
    {
        d.valid = true;
        d.pose.segments.resize(DvSize(segments));
        for (int i = 0; i < segments; ++i) {
            d.pose.segments[DvSize(i)].orientation = DvQuaternion{1, 0, 0, 0};
            set(i, 0.01 * i, 0.02 * i, 1.0 + 0.03 * i);
        }
        if (fingers) {
            d.pose.fingersLeft.resize(20);
            d.pose.fingersRight.resize(20);
            for (int k = 0; k < 20; ++k) {
                d.pose.fingersLeft[DvSize(k)].position.values[0] = 0.5 + 0.01 * k;
                d.pose.fingersRight[DvSize(k)].position.values[0] = -0.5 - 0.01 * k;
            }
        }
    }
    void set(int s, double x, double y, double z)
    {
        DvVector3& p = d.pose.segments[DvSize(s)].position;
        p.values[0] = x;
        p.values[1] = y;
        p.values[2] = z;
    }
    void turn(int s, const Quat& q) { d.pose.segments[DvSize(s)].orientation = DvQuaternion{q.w, q.x, q.y, q.z}; }
    KorPoseObject holder() const
    {
        return KorPoseObject(std::unique_ptr<AbstractKorPose>(new ConcreteKorPose(KorPose(d))));
    }
};

TavJointArray propJoints(std::initializer_list<std::pair<int, int>> holderToProp)
{
    TavJointArray joints;
    for (const auto& hp : holderToProp) {
        TavJoint j;
        j.first = TavLocation{hp.first, 0};
        j.second = TavLocation{hp.second, 0};
        joints.push_back(j);
    }
    return joints;
}

struct Bone {
    QString name;
    int slot, parent;
};

std::vector<Bone> bones(const PoseTransformFbx& model)
{
    std::vector<Bone> out;
    for (int i = 0; i < int(model.getSegmentCount()); ++i) {
        Bone b;
        model.getSegmentMeta(i, b.name, b.slot, b.parent);
        out.push_back(b);
    }
    return out;
}

// The index of the model's segment of that name; -1 without one.
int segmentIndex(const PoseTransformFbx& model, const QString& name)
{
    for (int i = 0; i < int(model.getSegmentCount()); ++i) {
        QString n;
        int slot, parent;
        model.getSegmentMeta(i, n, slot, parent);
        if (n == name)
            return i;
    }
    return -1;
}

} // namespace

TEST(FbxBoneModel, OrderNamesAndParentsWithoutFingers)
{
    PoseBuilder p(23, false);
    PoseTransformFbx model(p.holder(), TavJointArray(), 0);
    const std::vector<Bone> b = bones(model);
    const int order[23] = {0, 15, 16, 17, 18, 19, 20, 21, 22, 1, 2, 3, 4, 11, 12, 13, 14, 7, 8, 9, 10, 5, 6};
    ASSERT_EQ(b.size(), 23u);
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(b[std::size_t(i)].slot, order[i]) << i;
    EXPECT_EQ(b[0].name, QStringLiteral("Hips"));
    EXPECT_EQ(b[0].parent, -1);
    EXPECT_EQ(b[10].name, QStringLiteral("Spine1"));
    EXPECT_EQ(b[10].parent, 1);
    EXPECT_EQ(b[22].name, QStringLiteral("Head"));
    // Every parent is reported before its children.
    QSet<int> seen;
    for (const Bone& bone : b) {
        EXPECT_TRUE(bone.parent == -1 || seen.contains(bone.parent)) << bone.name.toStdString();
        seen.insert(bone.slot);
    }
}

TEST(FbxBoneModel, FingersAndUnrealNames)
{
    PoseBuilder p(23, true);
    PoseTransformFbx model(p.holder(), TavJointArray(), 1);
    const std::vector<Bone> b = bones(model);
    ASSERT_EQ(b.size(), 53u);
    // The left-hand fingers follow hand_l (slot 14), from slot 23 on.
    EXPECT_EQ(b[16].name, QStringLiteral("hand_l"));
    EXPECT_EQ(b[17].name, QStringLiteral("thumb_01_l"));
    EXPECT_EQ(b[17].slot, 23);
    EXPECT_EQ(b[17].parent, 14);
    EXPECT_EQ(b[19].name, QStringLiteral("thumb_03_l_l"));
    EXPECT_EQ(b[19].parent, 24);
    EXPECT_EQ(b[20].name, QStringLiteral("index_01_l"));
    EXPECT_EQ(b[20].parent, 14);
    EXPECT_EQ(b[31].name, QStringLiteral("pinky_03_l"));
    EXPECT_EQ(b[31].slot, 37);
    EXPECT_EQ(b[35].name, QStringLiteral("hand_r"));
    EXPECT_EQ(b[36].name, QStringLiteral("thumb_01_r"));
    EXPECT_EQ(b[36].slot, 38);
    EXPECT_EQ(b[36].parent, 10);
    EXPECT_EQ(b[38].name, QStringLiteral("thumb_03_r_r"));
    // spine_02_ignored is a second root; spine_02 hangs on spine_01.
    for (const Bone& bone : b) {
        if (bone.name == QLatin1String("spine_02_ignored")) {
            EXPECT_EQ(bone.parent, -1);
        }
        if (bone.name == QLatin1String("spine_02")) {
            EXPECT_EQ(bone.parent, 1);
        }
    }
    PoseTransformFbx defaults(p.holder(), TavJointArray(), 7);
    EXPECT_EQ(bones(defaults)[17].name, QStringLiteral("LeftHandThumb1"));
    EXPECT_EQ(bones(defaults)[52].name, QStringLiteral("Head"));
}

TEST(FbxBoneModel, PropsAndSlotsBeyondTheBoneCount)
{
    struct Row {
        int segments;
        TavJointArray joints;
        std::vector<std::pair<QString, int>> props;  // name, parent slot
    };
    std::vector<Row> rows;
    rows.push_back({25, propJoints({{10, 23}, {14, 24}}), {{"Prop1", 10}, {"Prop2", 14}}});
    // Props the joint list does not hold hang on the nearest body segment
    // (the last one, on this pose's line of segments): 23 and 24 beside the
    // held 25, or all of them.
    rows.push_back({26, propJoints({{6, 25}}), {{"Prop1", 22}, {"Prop2", 22}, {"Prop3", 6}}});
    rows.push_back({27, TavJointArray(), {{"Prop1", 22}, {"Prop2", 22}, {"Prop3", 22}, {"Prop4", 22}}});
    // A prop held by a prop that has no bone before it hangs under the root.
    rows.push_back({26, propJoints({{25, 24}}), {{"Prop1", 22}, {"Prop2", -1}, {"Prop3", 22}}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.segments);
        PoseBuilder p(row.segments, true);
        PoseTransformFbx model(p.holder(), row.joints, 0);
        const std::vector<Bone> b = bones(model);
        ASSERT_EQ(b.size(), 53u + row.props.size());
        for (std::size_t j = 0; j < row.props.size(); ++j) {
            EXPECT_EQ(b[53 + j].name, row.props[j].first);
            EXPECT_EQ(b[53 + j].parent, row.props[j].second);
        }
        // The finger slots start after every segment the pose carries and
        // the model keeps values for all of them.
        EXPECT_EQ(b[17].slot, row.segments);
        EXPECT_EQ(model.slotCount(), row.segments + 30);
        model.transform(p.holder());
        davrel::Vector3 t, r;
        model.getSegmentPose(52 - 21 + 15, t, r);  // a right-hand finger
        EXPECT_TRUE(std::isfinite(t[0]));
    }
}

TEST(FbxBoneModel, LocalTransformsOfATurnedPose)
{
    PoseBuilder p(23, true);
    const Quat pelvis = axis(0, 0, 1, 90);
    const Quat upperArm = mul(pelvis, axis(1, 0, 0, -40));
    const Quat foreArm = mul(upperArm, axis(0, 1, 0, 25));
    p.turn(0, pelvis);
    p.turn(1, pelvis);
    p.turn(2, pelvis);
    p.turn(3, pelvis);
    p.turn(4, pelvis);
    p.turn(7, pelvis);
    p.turn(8, upperArm);
    p.turn(9, foreArm);
    p.set(0, 1.0, 2.0, 0.9);
    PoseTransformFbx model(p.holder(), TavJointArray(), 0);
    model.transform(p.holder());
    const auto find = [&](const QString& name) { return segmentIndex(model, name); };
    davrel::Vector3 t, r;
    // The root: its global position and orientation in the scene's axes.
    model.getSegmentPose(find(QStringLiteral("Hips")), t, r);
    EXPECT_NEAR(t[0], 2.0, 1e-12);
    EXPECT_NEAR(t[1], 0.9, 1e-12);
    EXPECT_NEAR(t[2], 1.0, 1e-12);
    // Host z is the scene's y: a turn about it shows on Y alone.
    EXPECT_NEAR(r[0], 0.0, 1e-9);
    EXPECT_NEAR(r[1], 90.0, 1e-9);
    EXPECT_NEAR(r[2], 0.0, 1e-9);
    // The forearm relative to the upper arm: 25 degrees about host y, the
    // scene's x.
    model.getSegmentPose(find(QStringLiteral("RightForeArm")), t, r);
    const Quat rel = axis(0, 1, 0, 25);
    const std::array<double, 3> want = eulerXyz(Quat{rel.w, rel.y, rel.z, rel.x});
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(r[a], want[std::size_t(a)], 1e-9) << a;
    // Its translation is the global difference in the scene's axes.
    EXPECT_NEAR(t[0], (0.02 * 9 - 0.02 * 8), 1e-12);
    EXPECT_NEAR(t[1], (0.03 * 9 - 0.03 * 8), 1e-12);
    EXPECT_NEAR(t[2], (0.01 * 9 - 0.01 * 8), 1e-12);
    // The upper arm relative to the shoulder (turned with the pelvis).
    model.getSegmentPose(find(QStringLiteral("RightArm")), t, r);
    const Quat arm = axis(1, 0, 0, -40);
    const std::array<double, 3> wantArm = eulerXyz(Quat{arm.w, arm.y, arm.z, arm.x});
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(r[a], wantArm[std::size_t(a)], 1e-9) << a;
}

TEST(FbxBoneModel, FrameWithoutFingerData)
{
    PoseBuilder withFingers(23, true);
    PoseTransformFbx model(withFingers.holder(), TavJointArray(), 0);
    PoseBuilder plain(23, false);
    model.transform(plain.holder());
    davrel::Vector3 t, r;
    // LeftHandThumb1 (a finger root): the negated hand position.
    model.getSegmentPose(17, t, r);
    EXPECT_NEAR(t[0], -0.02 * 14, 1e-12);
    EXPECT_NEAR(t[1], -(1.0 + 0.03 * 14), 1e-12);
    EXPECT_NEAR(t[2], -0.01 * 14, 1e-12);
    // LeftHandThumb2: zero.
    model.getSegmentPose(18, t, r);
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(r[0], 0.0);
    // A frame with fewer segments than the model leaves the rest alone.
    PoseBuilder few(10, false);
    model.transform(few.holder());
}

// A keyed frame's values: every bone's rotation as a decomposition of its own
// gives it, bones that turn alike (to the bit) included, frame after frame on
// one model; the first bone's translation is the frame's, the others stay
// those of the rest pose.
TEST(FbxBoneModel, KeyedFramesGiveEveryRotationAndTheRootsTranslation)
{
    struct Frame {
        const char* what;
        double bend;      // every finger joint of both hands
        double elbow;     // right forearm against the upper arm
        double rootX;
    };
    const Frame frames[] = {
        {"fingers bent alike", 30.0, 25.0, 1.0},
        {"another bend", -12.5, 40.0, 1.5},
        {"straight fingers", 0.0, 25.0, 2.0},
        {"the first bend again", 30.0, -10.0, 2.5},
    };
    PoseBuilder rest(23, true);
    PoseTransformFbx model(rest.holder(), TavJointArray(), 0);
    model.transform(rest.holder());
    const int count = int(model.getSegmentCount());
    std::vector<davrel::Vector3> restTranslations(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        davrel::Vector3 r;
        model.getSegmentPose(i, restTranslations[size_t(i)], r);
    }
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.what);
        PoseBuilder p(23, true);
        const Quat hand = axis(0, 0, 1, 90);
        p.turn(10, hand);
        p.turn(14, hand);
        // The two upper arms turn by as much about different axes.
        p.turn(8, axis(1, 0, 0, -40));
        p.turn(9, mul(axis(1, 0, 0, -40), axis(0, 1, 0, f.elbow)));
        p.turn(12, axis(0, 1, 0, 40));
        p.set(0, f.rootX, 2.0, 0.9);
        // Each finger: its metacarpal keeps the hand's orientation, every
        // later segment bends by the same turn.
        std::vector<Quat> fingerTurn(20, hand);
        for (int k = 1; k < 20; ++k) {
            const bool metacarpal = k == 1 || k % 4 == 0;
            const int parent = k == 1 || k % 4 == 0 ? 0 : k - 1;
            fingerTurn[size_t(k)] = metacarpal ? fingerTurn[size_t(parent)]
                                               : mul(fingerTurn[size_t(parent)], axis(0, 1, 0, f.bend));
        }
        for (TavSegmentPoseArray* side : {&p.d.pose.fingersLeft, &p.d.pose.fingersRight})
            for (int k = 0; k < 20; ++k) {
                const Quat& q = fingerTurn[size_t(k)];
                (*side)[DvSize(k)].orientation = DvQuaternion{q.w, q.x, q.y, q.z};
            }
        model.transform(p.holder(), PoseTransformFbx::KeyedValues);
        // The same pose on a model of its own, every value worked out.
        PoseTransformFbx alone(rest.holder(), TavJointArray(), 0);
        alone.transform(p.holder());
        for (int i = 0; i < count; ++i) {
            QString name;
            int slot = -1, parent = -1;
            model.getSegmentMeta(i, name, slot, parent);
            davrel::Vector3 t, r, ownT, ownR;
            model.getSegmentPose(i, t, r);
            const davrel::Vector3& rotation = model.segmentRotation(i);
            alone.getSegmentPose(i, ownT, ownR);
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(r[a], rotation[a]) << name.toStdString();
                EXPECT_EQ(r[a], ownR[a]) << name.toStdString();
                EXPECT_EQ(t[a], i == 0 ? ownT[a] : restTranslations[size_t(i)][a]) << name.toStdString();
            }
        }
        // The finger bones against a decomposition of their own: the
        // second and third segments of a finger turn by the bend.
        const auto find = [&](const QString& name) { return segmentIndex(model, name); };
        struct Expected {
            const char* bone;
            Quat local;  // host axes
        };
        const Quat bend = axis(0, 1, 0, f.bend);
        const Expected expected[] = {
            {"LeftHandIndex2", bend},         {"LeftHandRing3", bend},
            {"RightHandMiddle2", bend},       {"RightHandThumb3", bend},
            {"RightArm", axis(1, 0, 0, -40)}, {"LeftArm", axis(0, 1, 0, 40)},
            {"RightForeArm", axis(0, 1, 0, f.elbow)},
        };
        for (const Expected& e : expected) {
            const std::array<double, 3> want = eulerXyz(Quat{e.local.w, e.local.y, e.local.z, e.local.x});
            const int i = find(QString::fromLatin1(e.bone));
            ASSERT_GE(i, 0) << e.bone;
            const davrel::Vector3& r = model.segmentRotation(i);
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(r[a], want[size_t(a)], 1e-9) << e.bone << " " << a;
        }
        davrel::Vector3 t, r;
        model.getSegmentPose(0, t, r);
        EXPECT_NEAR(t[2], f.rootX, 1e-12);
    }
}
