// The FBX exporter core, its rigs and the object-only scene, driven the way
// the host drives them, with the scene inspected through the kit before the
// file is written: settings, take names, frame choice, key times (fixed and
// dynamic, across midnight, with frame skip), invalid poses, the bone
// counts with props and fingers, failures with their reasons, the life
// cycle of finalize, and the factory.

#include "fbxtesthelpers.h"

#include "fbxoutputglobal.h"
#include "fbxoutputlocal.h"

#include <dvexception.h>

#include <plugintestsupport.h>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace fbxtest;
using namespace fbxkit;

namespace {

// A rig whose scene can be looked at before finalize() writes it.
template <class Rig>
class Peek : public Rig
{
public:
    using Rig::Rig;
    FbxScene* kitScene() const { return this->scene; }
    FbxAnimLayer* layer() const { return this->animLayer; }
    FbxAnimStack* stack() const { return this->animStack; }
    int keyCount() const { return this->expectedKeyCount; }
    QString take() const { return this->takeName; }
    FbxTime key() const { return *this->keyTime; }
    // Keys of one channel of a node: (time in ms, value).
    std::vector<std::pair<double, float>> keys(const char* node, const char* property, const char* channel) const
    {
        std::vector<std::pair<double, float>> out;
        // RotationKeys keeps the last frames in a block until it is full or finished, so curves
        // read without settling first could lack them. Tests therefore look at keys through this
        // method and not at the curves directly.
        this->settleKeys();
        FbxNode* n = this->scene ? this->scene->FindNodeByName(node) : nullptr;
        if (!n)
            return out;
        // The last argument keeps GetCurve from making a missing curve. It then returns null, the
        // loop below does not run and the list is empty, which tests take to mean that the channel
        // has no keys; a node that is not in the scene gives the same empty list.
        FbxAnimCurve* c = n->FindProperty(property)->GetCurve(this->animLayer, property, channel, false);
        for (int i = 0; c && i < c->KeyGetCount(); ++i)
            out.emplace_back(double(c->KeyGetTime(i).Get()) / double(FbxTime::kUnitsPerMillisecond),
                             c->KeyGetValue(i));
        return out;
    }
};

// Keeps alive what a rig is built on: a rig gets *host and a raw pointer to the settings, so a
// Harness is declared before its rig and destroyed after it. The members go in reverse order,
// settings first and the recording last.
struct Harness {
    std::shared_ptr<TestRecording> recording;
    std::unique_ptr<KorHost> host;
    std::unique_ptr<HostSettings> settings;
};

// A rig of either kind under test: the Skeleton rig (FbxOutputLocal) or the
// Nodes rig (FbxOutputGlobal), with its keys read by node.
struct PeekRig {
    PeekRig(bool skeleton, Harness& r)
    {
        if (skeleton)
            rig.reset(local = new Peek<FbxOutputLocal>(*r.host, r.settings.get()));
        else
            rig.reset(global = new Peek<FbxOutputGlobal>(*r.host, r.settings.get()));
    }
    std::vector<std::pair<double, float>> keys(const char* node, const char* property, const char* channel) const
    {
        return local ? local->keys(node, property, channel) : global->keys(node, property, channel);
    }
    // Owns the rig; local and global below are typed views of the same object, one of them null,
    // because keys() is defined by Peek and needs the typed pointer.
    std::unique_ptr<DvFbxOutput> rig;
    Peek<FbxOutputLocal>* local = nullptr;
    Peek<FbxOutputGlobal>* global = nullptr;
};

// Builds the recording, the host over it and a HostSettings with the plugin's defaults and the
// texts in set on top. The overrides land in these settings alone and not in the host, so a test
// that goes on to create its exporter through the factory has to pass them to the host as well.
Harness makeRun(const Options& o, const QMap<QString, QString>& set)
{
    Harness r;
    r.recording = std::make_shared<TestRecording>(o);
    r.host = std::make_unique<KorHost>(r.recording);
    FbxOutputFactory factory;
    factory.initializePlugin(*r.host);
    auto* hs = dynamic_cast<HostSettings*>(factory.settingsSynchronizer());
    r.settings = std::make_unique<HostSettings>(QString(), hs->defaults(), hs->descriptions());
    for (auto it = set.cbegin(); it != set.cend(); ++it)
        r.settings->setOverride(it.key(), it.value());
    return r;
}

QString tempFile(const QString& name)
{
    // One folder for the whole test program, removed when it ends. The same name gives the same
    // path each time, so a test that expects no file has to use a name that no other test saves
    // to.
    static QTemporaryDir dir(tempRoot("fbx-export"));
    return dir.filePath(name);
}

// Drives every frame of the host; the kit objects are left for inspection.
template <class Rig>
bool driveFrames(Peek<Rig>& rig, KorHost& host)
{
    for (int f = host.firstFrame(); f <= host.lastFrame(); ++f)
        if (!rig.exportFrame(f))
            return false;
    return true;
}

std::vector<double> times(const std::vector<std::pair<double, float>>& keys)
{
    std::vector<double> t;
    for (const auto& k : keys)
        t.push_back(k.first);
    return t;
}

Options frames(const char* synthetic)
{
    Options o;
    o.synthetic = QLatin1String(synthetic);
    return o;
}

// Catches what is written to stderr during its life. Google Test allows one such capture at a
// time, so two Quiet objects must not overlap; tests with several cases give each its own block or
// loop body. Reading the text ends the capture, so out() does it once, keeps the result for later
// calls and leaves the destructor nothing to end.
struct Quiet {
    Quiet() { ::testing::internal::CaptureStderr(); }
    ~Quiet() { out(); }
    std::string out()
    {
        if (!done)
            text = ::testing::internal::GetCapturedStderr();
        done = true;
        return text;
    }
    bool done = false;
    std::string text;
};

} // namespace

// A preset can be given as a word in either case or as a number, and empty text reads as 0. Both 2
// and Bones read as 2, which initialize refuses with an exception. The try block lets code and
// message be checked, and ADD_FAILURE is reached only when nothing was thrown.
TEST(FbxSettings, PresetAndNamingTexts)
{
    struct Row {
        const char* preset;
        int value;
    } rows[] = {{"nodes", 0}, {"NODES", 0}, {"0", 0}, {"", 0}, {"skeleton", 1}, {"1", 1}, {"2", 2}, {"Bones", 2}};
    for (const Row& row : rows) {
        Harness r = makeRun(Options(), {{"outputPreset", row.preset}});
        EXPECT_EQ(DvFbxOutput::readPreset(r.settings.get()).first, row.value) << row.preset;
        if (row.value == 2) {
            FbxOutputLocal rig(*r.host, r.settings.get());
            try {
                rig.initialize(tempFile("x.fbx"));
                ADD_FAILURE() << "no exception for " << row.preset;
            } catch (const DvException& e) {
                EXPECT_EQ(e.code(), 33);
                EXPECT_EQ(std::string(e.what()), std::string("Invalid outputPreset: ") + row.preset);
            }
        }
    }
    Harness unreal = makeRun(Options(), {{"naming", "Unreal"}});
    EXPECT_EQ(DvFbxOutput::readNaming(unreal.settings.get()).first, 1);
    // An unknown naming text fails also for the Nodes rig.
    Harness bad = makeRun(Options(), {{"naming", "ue4"}, {"outputPreset", "Nodes"}});
    FbxOutputGlobal rig(*bad.host, bad.settings.get());
    try {
        rig.initialize(tempFile("x.fbx"));
        ADD_FAILURE() << "no exception";
    } catch (const DvException& e) {
        EXPECT_EQ(e.code(), 33);
        EXPECT_EQ(std::string(e.what()), "Invalid naming convention: ue4");
    }
}

// The take is the file name up to the #, or without a # up to the extension: walk#3.fbx gives
// walk, #a.fbx gives an empty name and noext stays whole. The folder part of the path does not
// count. The kit's stack gets the same name.
TEST(FbxCore, TakeNames)
{
    const std::pair<const char*, const char*> rows[] = {
        {"walk#3.fbx", "walk"}, {"run.fbx", "run"}, {"#a.fbx", ""}, {"take#2.fbx", "take"}, {"noext", "noext"}};
    for (const auto& row : rows) {
        Harness r = makeRun(Options(), {});
        Peek<FbxOutputLocal> rig(*r.host, r.settings.get());
        Quiet q;
        ASSERT_TRUE(rig.initialize(tempFile(QString::fromLatin1(row.first))));
        EXPECT_EQ(rig.take(), QString::fromLatin1(row.second));
        EXPECT_STREQ(rig.stack()->GetName(), row.second);
        // Ends the run as aborted, so the scene that was only looked at is not written.
        rig.finalize(true);
    }
}

TEST(FbxCore, KeyTimeTable)
{
    struct Row {
        const char* name;
        const char* synthetic;
        QMap<QString, QString> set;
        qint64 shiftMs;
        std::vector<double> firstTimes;  // ms of the first keys
        FbxTime::EMode mode;
        double rate;
    };
    // 10:00:00 plus 13 h 59 min 59 s: 36,000,000 + 50,399,000 = 86,399,000 ms, the first time the
    // last row expects. Its 180 frames last 3 s at 60 Hz, so the run passes midnight after one
    // second.
    const qint64 toMidnight = (14 * 3600 - 1) * 1000LL;  // 10:00:00 -> 23:59:59
    // The dynamic rows expect whole milliseconds, 1000 / 60 = 16.67 as 17 and 33.33 as 33. The
    // fixed rows expect exact multiples of the exported period, whose rate is the recording's
    // divided by skip + 1: 60 / 2 = 30, 25 / 2 = 12.5 and 60 / 3 = 20. The rates 12.5 and 20
    // expect the custom mode.
    const std::vector<Row> rows = {
        {"dynamic, from zero, calibration", "frames=10",
         {{"timeIncrementMode", "1"}, {"timeStart", "0"}}, 0, {0, 17, 33, 50}, FbxTime::eFrames60, 60},
        {"dynamic, from zero, own times", "frames=10",
         {{"timeIncrementMode", "1"}, {"useCalibrationPose", "false"}}, 0, {0, 17, 33}, FbxTime::eFrames60, 60},
        {"dynamic, time of day", "frames=10",
         {{"timeIncrementMode", "1"}, {"timeStart", "1"}}, 0, {36000000, 36000017}, FbxTime::eFrames60, 60},
        {"fixed 60 Hz", "frames=10", {{"timeIncrementMode", "0"}}, 0, {0, 1000.0 / 60, 2000.0 / 60},
         FbxTime::eFrames60, 60},
        {"fixed 60 Hz, skip 1", "frames=10", {{"timeIncrementMode", "0"}, {"frameSkip", "1"}}, 0,
         {0, 1000.0 / 30, 2000.0 / 30}, FbxTime::eFrames30, 30},
        {"fixed 25 Hz, skip 1: custom 12.5", "frames=10,rate=25",
         {{"timeIncrementMode", "0"}, {"frameSkip", "1"}}, 0, {0, 80, 160}, FbxTime::eCustom, 12.5},
        // The start frame within its second counts in frames of the
        // exported rate: 10:00:00.500 at 20 fps is frame 10, 0.5 s.
        {"fixed, skip 2, real start", "frames=10",
         {{"timeIncrementMode", "0"}, {"frameSkip", "2"}, {"timeStart", "1"}}, 500,
         {36000500, 36000550, 36000600}, FbxTime::eCustom, 20},
        // Across midnight the keys go on past 24 h instead of wrapping.
        {"dynamic across midnight", "frames=180",
         {{"timeIncrementMode", "1"}, {"timeStart", "1"}, {"useCalibrationPose", "false"}}, toMidnight,
         {86399000, 86399017}, FbxTime::eFrames60, 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Options o;
        o.synthetic = QLatin1String(row.synthetic);
        o.startShiftMs = row.shiftMs;
        Harness r = makeRun(o, row.set);
        Peek<FbxOutputLocal> rig(*r.host, r.settings.get());
        Quiet q;
        ASSERT_TRUE(rig.initialize(tempFile("times.fbx")));
        EXPECT_EQ(rig.kitScene()->GetGlobalSettings().GetTimeMode(), row.mode);
        if (row.mode == FbxTime::eCustom) {
            EXPECT_DOUBLE_EQ(rig.kitScene()->GetGlobalSettings().GetCustomFrameRate(), row.rate);
        }
        ASSERT_TRUE(driveFrames(rig, *r.host));
        const std::vector<double> t = times(rig.keys("Hips", "Lcl Rotation", "X"));
        ASSERT_GE(t.size(), row.firstTimes.size());
        for (std::size_t i = 0; i < row.firstTimes.size(); ++i)
            EXPECT_NEAR(t[i], row.firstTimes[i], 1e-6) << i;
        // Strict order also shows that no two neighbouring keys share a time and that times past
        // midnight do not start again at zero.
        for (std::size_t i = 1; i < t.size(); ++i)
            ASSERT_GT(t[i], t[i - 1]) << "keys out of order at " << i;
        EXPECT_NEAR(double(rig.animationStartTime().Get()) / FbxTime::kUnitsPerMillisecond, t.front(), 1e-6);
        EXPECT_NEAR(double(rig.animationStopTime().Get()) / FbxTime::kUnitsPerMillisecond, t.back(), 1e-6);
        rig.finalize(true);
    }
}

TEST(FbxCore, FrameSkipKeepsTheLastKey)
{
    // 10 frames, skip 2: frames 0, 3, 6, 9 are four keys.
    Harness r = makeRun(frames("frames=10"), {{"frameSkip", "2"}, {"timeIncrementMode", "0"}});
    Peek<FbxOutputLocal> rig(*r.host, r.settings.get());
    Quiet q;
    ASSERT_TRUE(rig.initialize(tempFile("skip.fbx")));
    // Known from the frame range before a frame is exported: 9 / 3 + 1 = 4.
    EXPECT_EQ(rig.keyCount(), 4);
    ASSERT_TRUE(driveFrames(rig, *r.host));
    EXPECT_EQ(rig.keys("Hips", "Lcl Translation", "X").size(), 4u);
    EXPECT_EQ(rig.keys("Hips", "Lcl Rotation", "Z").size(), 4u);
    // The last key is frame 9's pelvis.
    const KorPoseObject nine = r.host->pose(9);
    // Scene Z is host x, hence data[0], and the default output scale multiplies metres by 100: 1.5
    // m is keyed as 150.
    EXPECT_NEAR(rig.keys("Hips", "Lcl Translation", "Z").back().second, 100 * nine.pos_g(0).data[0], 1e-4);
    rig.finalize(true);
}

// The first frames lie before the recording's start and get no key. The frames are 1000 / 60 ms
// apart, so frame 5 at 83 ms is still too early and frame 6 at 100 ms is the first to count: 20 -
// 6 = 14 keys.
TEST(FbxCore, FramesBeforeTheStartAreSkipped)
{
    // The recording starts 100 ms after its first frames were stamped.
    Options o;
    o.synthetic = QStringLiteral("frames=20");
    Harness r = makeRun(o, {{"useCalibrationPose", "false"}});
    r.recording = std::make_shared<TestRecording>(o);
    // m_info is reached from a derived class, and the start moves after the base constructor has
    // set everything up. The frames' own times stay as they were, which puts the first of them
    // before the start.
    class Late : public TestRecording
    {
    public:
        using TestRecording::TestRecording;
        void shift() { m_info.recordStartTime = m_info.recordStartTime.addMSecs(100); }
    };
    auto late = std::make_shared<Late>(o);
    late->shift();
    KorHost host(late);
    Peek<FbxOutputGlobal> rig(host, r.settings.get());
    r.settings->setOverride(QStringLiteral("outputPreset"), QStringLiteral("Nodes"));
    Quiet q;
    ASSERT_TRUE(rig.initialize(tempFile("late.fbx")));
    ASSERT_TRUE(driveFrames(rig, host));
    const auto keys = rig.keys("Pelvis", "Lcl Rotation", "X");
    // Frames 0..5 (0..83 ms) come before the start.
    ASSERT_EQ(keys.size(), 14u);
    EXPECT_NEAR(keys.front().first, 100, 1e-6);
    rig.finalize(true);
}

// Frame 5 is invalid: exporting it still returns true, leaves a text in lastError() and adds no
// key, so 10 frames give 9 keys and the run ends as a success. A text in lastError() alone is
// therefore no sign that a frame failed. Up to frame 4 the key index is the frame number, after
// frame 5 it is one less: keys[5] is frame 6 at 100 ms.
TEST(FbxCore, InvalidPoseGetsNoKeys)
{
    for (bool skeleton : {true, false}) {
        SCOPED_TRACE(skeleton ? "Skeleton" : "Nodes");
        Options o;
        o.synthetic = QStringLiteral("frames=10");
        o.invalid = {5};
        Harness r = makeRun(o, {{"useCalibrationPose", "false"}});
        PeekRig peek(skeleton, r);
        DvFbxOutput* rig = peek.rig.get();
        Quiet q;
        ASSERT_TRUE(rig->initialize(tempFile("invalid.fbx")));
        for (int f = 0; f < 10; ++f)
            ASSERT_TRUE(rig->exportFrame(f)) << f;
        const auto keys = peek.keys(skeleton ? "Hips" : "Pelvis", "Lcl Translation", "Z");
        ASSERT_EQ(keys.size(), 9u);
        // Frame 4's key keeps frame 4's value; frame 6 follows it.
        EXPECT_NEAR(keys[4].second, 100 * r.host->pose(4).pos_g(0).data[0], 1e-4);
        EXPECT_NEAR(keys[4].first, 67, 1e-6);
        EXPECT_NEAR(keys[5].first, 100, 1e-6);
        EXPECT_EQ(rig->lastError(), QStringLiteral("Received invalid pose data"));
        EXPECT_TRUE(rig->finalize(false));
        // The success line is expected once finalize has run, so the capture is read after it.
        const std::string out = q.out();
        EXPECT_NE(out.find("Program Success!"), std::string::npos);
    }
}

// The counts add up from 23 body bones, one per prop and 30 finger bones, which are 5 fingers of 3
// bones on 2 hands: full=1 gives 23 + 2 + 30 = 55 and four props with fingers 23 + 4 + 30 = 57.
// Props count the same with or without a joint that holds them.
TEST(FbxSkeleton, BoneCountsWithPropsAndFingers)
{
    struct Row {
        const char* synthetic;
        bool propJoints;
        int bones;
    } rows[] = {
        {"frames=5", false, 23},
        {"frames=5,fingers=1", false, 53},
        {"frames=5,props=2", true, 25},
        {"frames=5,full=1", true, 55},
        // Props the joint list does not hold hang on the nearest body
        // segment, and the finger slots after them stay within the bone
        // model's lists.
        {"frames=5,full=1", false, 55},
        {"frames=5,props=4,fingers=1", true, 57},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.synthetic);
        Options o;
        o.synthetic = QLatin1String(row.synthetic);
        o.propJoints = row.propJoints;
        Harness r = makeRun(o, {});
        Peek<FbxOutputLocal> rig(*r.host, r.settings.get());
        Quiet q;
        ASSERT_TRUE(rig.initialize(tempFile("bones.fbx")));
        ASSERT_TRUE(driveFrames(rig, *r.host));
        FbxNode* reference = rig.kitScene()->FindNodeByName("Reference");
        ASSERT_NE(reference, nullptr);
        int count = 0;
        // A std::function because the lambda calls itself, and it must capture itself by
        // reference. It counts the nodes below the one it is given, so Reference is not in the
        // count.
        std::function<void(FbxNode*)> walk = [&](FbxNode* n) {
            for (int i = 0; i < n->GetChildCount(); ++i) {
                ++count;
                auto* skeleton = static_cast<FbxSkeleton*>(n->GetChild(i)->GetNodeAttribute());
                EXPECT_EQ(skeleton->GetSkeletonType(), FbxSkeleton::eLimbNode);
                walk(n->GetChild(i));
            }
        };
        walk(reference);
        EXPECT_EQ(count, row.bones);
        // Only the pelvis has translation keys; every bone rotation keys.
        EXPECT_EQ(rig.keys("Hips", "Lcl Translation", "Y").size(), 5u);
        EXPECT_TRUE(rig.keys("Spine", "Lcl Translation", "Y").empty());
        EXPECT_EQ(rig.keys("LeftToeBase", "Lcl Rotation", "Y").size(), 5u);
        rig.finalize(true);
    }
}

// Holds the pelvis at zero on both floor axes while its height stays: X and Z are compared with
// exact zero, and Y is host z times the scale. Thirty frames give thirty keys because the
// calibration pose takes the place of frame 0, so y[7] is still frame 7.
TEST(FbxSkeleton, WalkOnTheSpot)
{
    Harness r = makeRun(frames("frames=30"), {{"walkOnTheSpot", "true"}, {"outputScale", "10"}});
    Peek<FbxOutputLocal> rig(*r.host, r.settings.get());
    Quiet q;
    ASSERT_TRUE(rig.initialize(tempFile("spot.fbx")));
    ASSERT_TRUE(driveFrames(rig, *r.host));
    for (const auto& k : rig.keys("Hips", "Lcl Translation", "X"))
        EXPECT_EQ(k.second, 0.0f);
    for (const auto& k : rig.keys("Hips", "Lcl Translation", "Z"))
        EXPECT_EQ(k.second, 0.0f);
    const auto y = rig.keys("Hips", "Lcl Translation", "Y");
    ASSERT_EQ(y.size(), 30u);
    EXPECT_NEAR(y[7].second, 10 * r.host->pose(7).pos_g(0).data[2], 1e-5);
    // The rest offsets are scaled too, the rotations are not.
    FbxNode* spine = rig.kitScene()->FindNodeByName("Spine");
    // The spine rests 0.10 above the pelvis in host units, so the scale of 10 gives 1.
    EXPECT_NEAR(spine->LclTranslation.Get()[1], 10 * 0.10, 1e-12);
    rig.finalize(true);
}

// Euler angles (degrees; R = Rz Ry Rx, X applied first) of the turn
// conj(parent) child, both host orientations taken into the scene's axes
// (host x, y, z to scene z, x, y), in long double from the rotation matrix.
std::array<long double, 3> sceneEuler(const DvQuaternion& parent, const DvQuaternion& child)
{
    // Only the vector part is renamed, x from host y, y from host z and z from host x. This is a
    // cyclic change of axes, which keeps the handedness, so w and the signs stay as they are.
    const long double pw = parent.w, px = parent.y, py = parent.z, pz = parent.x;
    const long double cw = child.w, cx = child.y, cy = child.z, cz = child.x;
    // conj(p) * c
    const long double w = pw * cw + px * cx + py * cy + pz * cz;
    const long double x = pw * cx - px * cw - py * cz + pz * cy;
    const long double y = pw * cy + px * cz - py * cw - pz * cx;
    const long double z = pw * cz - px * cy + py * cx - pz * cw;
    // Five entries of the matrix are enough for the three angles. A quarter turn about host z has
    // w and y at 0.7071, so r20 = -1 and Y comes out as 90 degrees.
    const long double r00 = 1 - 2 * (y * y + z * z), r10 = 2 * (x * y + w * z), r20 = 2 * (x * z - w * y);
    const long double r21 = 2 * (y * z + w * x), r22 = 1 - 2 * (x * x + y * y);
    const long double deg = 180.0L / 3.14159265358979323846264338327950288L;
    // Rounding can push r20 slightly past 1 or -1, where asin gives nan, hence the clamp. Y stays
    // within -90 to 90 degrees, X and Z within -180 to 180.
    return {std::atan2(r21, r22) * deg, -std::asin(std::max(-1.0L, std::min(1.0L, r20))) * deg,
            std::atan2(r10, r00) * deg};
}

// Recomputes each key from the host's pose with sceneEuler, which shares no code with the rig's
// own conversion, so an error in blocks, turns or node order shows up as a wrong angle at a known
// frame.
TEST(FbxSkeleton, RotationKeysOfEveryFrameOfALongTake)
{
    // Hundreds of frames, so that the keys are made in several runs beside
    // the frames; a frame whose pose lacks the props leaves the prop's
    // rotation as it was, and the frames after it key as before.
    for (int noProps : {-100, 333}) {
        SCOPED_TRACE(noProps);
        constexpr int kFrames = 700;
        Options o;
        o.synthetic = QStringLiteral("frames=700,full=1");
        o.propJoints = true;
        // -100 names no frame, so the first pass is an unbroken take; the second loses the props
        // at frame 333 only.
        o.noPropsFrame = noProps;
        Harness r = makeRun(o, {{"useCalibrationPose", "false"}});
        Peek<FbxOutputLocal> rig(*r.host, r.settings.get());
        Quiet q;
        ASSERT_TRUE(rig.initialize(tempFile("long.fbx")));
        ASSERT_TRUE(driveFrames(rig, *r.host));
        const DvQuaternion none{1.0, 0.0, 0.0, 0.0};
        // A row uses either the segment pair or the finger pair and sets the other to -1. Point 6
        // is finger 6 / 4 = 1, the index, part 6 % 4 = 2, and its parent is point 5. Prop1 is
        // segment 23, the first after the body, and hangs on segment 10, the first holder in
        // TestRecording.
        struct Bone {
            const char* name;
            // Segment and parent segment, or a right-hand finger point and its parent point.
            int segment, parent, finger, fingerParent;
        } bones[] = {{"Hips", 0, -1, -1, -1},
                     {"LeftForeArm", 13, 12, -1, -1},
                     {"RightHandIndex2", -1, -1, 6, 5},
                     {"Prop1", 23, 10, -1, -1}};
        for (const Bone& b : bones) {
            SCOPED_TRACE(b.name);
            const char* axes[3] = {"X", "Y", "Z"};
            std::vector<std::pair<double, float>> keys[3];
            for (int a = 0; a < 3; ++a) {
                keys[a] = rig.keys(b.name, "Lcl Rotation", axes[a]);
                ASSERT_EQ(keys[a].size(), size_t(kFrames));
            }
            for (int f = 0; f < kFrames; ++f) {
                const KorPoseObject pose = r.host->pose(f);
                std::array<long double, 3> e;
                if (b.finger >= 0)
                    e = sceneEuler(pose.fingerTrackingData(DvHandId_Right, b.fingerParent).orientation,
                                   pose.fingerTrackingData(DvHandId_Right, b.finger).orientation);
                else
                    e = sceneEuler(b.parent < 0 ? none : pose.q_gb(b.parent, PoseBaseDefault),
                                   pose.q_gb(b.segment, PoseBaseDefault));
                for (int a = 0; a < 3; ++a) {
                    ASSERT_NEAR(keys[a][size_t(f)].first, std::llround(f * 1000.0 / 60.0), 1e-6) << f;
                    // The Skeleton rig still keys the prop in frame 333, with the values of frame
                    // 332, so the key count stays 700 and key f is frame f throughout.
                    if (b.segment >= 23 && f == noProps)
                        EXPECT_EQ(keys[a][size_t(f)].second, keys[a][size_t(f) - 1].second) << f;
                    else
                        EXPECT_NEAR(keys[a][size_t(f)].second, double(e[size_t(a)]), 2e-3) << f << " " << a;
                }
            }
        }
        EXPECT_TRUE(rig.finalize(false));
    }
}

TEST(FbxNodes, SceneAndKeys)
{
    Options o;
    o.synthetic = QStringLiteral("frames=12,full=1");
    Harness r = makeRun(o, {{"outputPreset", "Nodes"}, {"walkOnTheSpot", "true"}});
    Peek<FbxOutputGlobal> rig(*r.host, r.settings.get());
    Quiet q;
    ASSERT_TRUE(rig.initialize(tempFile("nodes.fbx")));
    ASSERT_TRUE(driveFrames(rig, *r.host));
    FbxNode* reference = rig.kitScene()->FindNodeByName("Reference");
    ASSERT_NE(reference, nullptr);
    // 23 segments, Prop1 and Prop2, 30 finger nodes; all siblings.
    EXPECT_EQ(reference->GetChildCount(), 55);
    for (int i = 0; i < reference->GetChildCount(); ++i)
        EXPECT_EQ(reference->GetChild(i)->GetChildCount(), 0);
    EXPECT_NE(rig.kitScene()->FindNodeByName("Prop2"), nullptr);
    EXPECT_NE(rig.kitScene()->FindNodeByName("RightFifthDP"), nullptr);
    EXPECT_EQ(rig.kitScene()->FindNodeByName("LeftCarpus"), nullptr);
    // Walking on the spot: the pelvis stays at X = Z = 0, the others keep
    // their offsets from it; Y is never offset.
    for (const auto& k : rig.keys("Pelvis", "Lcl Translation", "X"))
        EXPECT_EQ(k.second, 0.0f);
    // Key 0 is the calibration pose in place of frame 0, so index 3 in the key lists is frame 3.
    const KorPoseObject p = r.host->pose(3);
    // Segment 6 is the head and segment 0 the pelvis; host x becomes scene Z, scaled by 100.
    const double head = 100 * (p.pos_g(6).data[0] - p.pos_g(0).data[0]);
    EXPECT_NEAR(rig.keys("Head", "Lcl Translation", "Z")[3].second, head, 1e-3);
    EXPECT_NEAR(rig.keys("Head", "Lcl Translation", "Y")[3].second, 100 * p.pos_g(6).data[2], 1e-3);
    // The calibration pose's identity orientation keys (0, 0, 0).
    EXPECT_EQ(rig.keys("LeftUpperArm", "Lcl Rotation", "Y")[0].second, 0.0f);
    rig.finalize(true);
}

// Unlike the Skeleton rig, which repeats a missing prop's rotation, the Nodes rig leaves its keys
// out, rotation and translation alike. The six curves of each listed node are compared with the
// host frame by frame.
TEST(FbxNodes, KeysOfEveryFrameOfALongTake)
{
    // Hundreds of frames, so that the keys are made in several runs beside
    // the frames; a frame whose pose lacks the props gives the prop nodes no
    // key, and the frames after it key as before.
    for (int noProps : {-100, 333}) {
        SCOPED_TRACE(noProps);
        constexpr int kFrames = 700;
        Options o;
        o.synthetic = QStringLiteral("frames=700,full=1");
        o.noPropsFrame = noProps;
        Harness r = makeRun(o, {{"useCalibrationPose", "false"}, {"walkOnTheSpot", "true"}});
        Peek<FbxOutputGlobal> rig(*r.host, r.settings.get());
        Quiet q;
        ASSERT_TRUE(rig.initialize(tempFile("longnodes.fbx")));
        ASSERT_TRUE(driveFrames(rig, *r.host));
        const DvQuaternion none{1.0, 0.0, 0.0, 0.0};
        struct Node {
            const char* name;
            int segment, finger;  // a segment, or a point of the right hand
        } nodes[] = {{"Pelvis", 0, -1}, {"LeftForeArm", 13, -1}, {"RightSecondMP", -1, 6}, {"Prop2", 24, -1}};
        const char* axes[3] = {"X", "Y", "Z"};
        for (const Node& n : nodes) {
            SCOPED_TRACE(n.name);
            const bool prop = n.segment >= 23;
            const size_t expected = size_t(kFrames) - (prop && noProps >= 0 ? 1 : 0);
            std::vector<std::pair<double, float>> rotation[3], translation[3];
            for (int a = 0; a < 3; ++a) {
                rotation[a] = rig.keys(n.name, "Lcl Rotation", axes[a]);
                translation[a] = rig.keys(n.name, "Lcl Translation", axes[a]);
                ASSERT_EQ(rotation[a].size(), expected);
                ASSERT_EQ(translation[a].size(), expected);
            }
            // Counts keys apart from frames: after the frame left out, key is f - 1, so frame 334
            // is compared with key 333.
            size_t key = 0;
            for (int f = 0; f < kFrames; ++f) {
                if (prop && f == noProps)
                    continue;
                const KorPoseObject pose = r.host->pose(f);
                // std::max keeps the index valid for nodes that are no finger point; the value is
                // read only when n.finger >= 0. The segment number for pos_g gets the same
                // treatment.
                const TavSegmentPose& finger = pose.fingerTrackingData(DvHandId_Right, std::max(n.finger, 0));
                const DvQuaternion turn = n.finger >= 0 ? finger.orientation : pose.q_gb(n.segment, PoseBaseDefault);
                const DvVector p = pose.pos_g(n.segment >= 0 ? n.segment : 0);
                const double at[3] = {n.finger >= 0 ? finger.position.values[0] : p.data[0],
                                      n.finger >= 0 ? finger.position.values[1] : p.data[1],
                                      n.finger >= 0 ? finger.position.values[2] : p.data[2]};
                const DvVector root = pose.pos_g(0);
                // Scene axes (host y, z, x), on the spot: x and z from the pelvis.
                const double scene[3] = {100 * (at[1] - root.data[1]), 100 * at[2], 100 * (at[0] - root.data[0])};
                const std::array<long double, 3> e = sceneEuler(none, turn);
                for (int a = 0; a < 3; ++a) {
                    ASSERT_NEAR(rotation[a][key].first, std::llround(f * 1000.0 / 60.0), 1e-6) << f;
                    EXPECT_NEAR(rotation[a][key].second, double(e[size_t(a)]), 2e-3) << f << " " << a;
                    EXPECT_NEAR(translation[a][key].second, scene[a], 1e-3) << f << " " << a;
                }
                ++key;
            }
        }
        EXPECT_TRUE(rig.finalize(false));
    }
}

TEST(FbxCore, AFrameAtTheTimeOfTheOneBeforeReplacesItsKeysInALongTake)
{
    // Frame 400 is stamped with frame 399's time: its keys replace frame
    // 399's, in both rigs, and the frames after it key as before.
    for (bool skeleton : {true, false}) {
        SCOPED_TRACE(skeleton ? "Skeleton" : "Nodes");
        Options o;
        o.synthetic = QStringLiteral("frames=700,full=1");
        o.repeatedTimeFrame = 400;
        Harness r = makeRun(o, {{"useCalibrationPose", "false"}});
        PeekRig peek(skeleton, r);
        DvFbxOutput* rig = peek.rig.get();
        Quiet q;
        ASSERT_TRUE(rig->initialize(tempFile("repeated.fbx")));
        for (int f = 0; f < 700; ++f)
            ASSERT_TRUE(rig->exportFrame(f)) << f;
        const DvQuaternion none{1.0, 0.0, 0.0, 0.0};
        for (int a = 0; a < 3; ++a) {
            const char* axis[3] = {"X", "Y", "Z"};
            // The left forearm's turn against the upper arm, or its global orientation.
            const auto keys = peek.keys("LeftForeArm", "Lcl Rotation", axis[a]);
            ASSERT_EQ(keys.size(), 699u);
            for (int f = 0; f < 700; ++f) {
                if (f == 399)
                    continue;
                // Frame 398 is key 398, frame 400 takes over key 399 and frame 401 is key 400;
                // frame 399 itself has none left to compare.
                const size_t key = size_t(f < 399 ? f : f - 1);
                const KorPoseObject pose = r.host->pose(f);
                const std::array<long double, 3> e =
                    sceneEuler(skeleton ? pose.q_gb(12, PoseBaseDefault) : none, pose.q_gb(13, PoseBaseDefault));
                // Key 399 has frame 400's value at frame 399's time: 399 * 1000 / 60 = 6650 ms.
                ASSERT_NEAR(keys[key].first, std::llround((f == 400 ? 399 : f) * 1000.0 / 60.0), 1e-6) << f;
                EXPECT_NEAR(keys[key].second, double(e[size_t(a)]), 2e-3) << f << " " << a;
            }
        }
        EXPECT_TRUE(rig->finalize(false));
    }
}

// A recording with body=0 holds objects alone: they hang directly on the scene's root with no
// Reference node between, and the preset changes what is attached to them, a marker for Skeleton
// and a null for Nodes. Names, keys and axes are checked alike for both.
TEST(FbxObjects, OnlyObjectScene)
{
    for (bool skeleton : {true, false}) {
        SCOPED_TRACE(skeleton ? "Skeleton" : "Nodes");
        Options o;
        o.synthetic = QStringLiteral("frames=6,body=0");
        o.objects = QStringList{QStringLiteral("Box"), QStringLiteral("Stick")};
        Harness r = makeRun(o, {{"outputPreset", skeleton ? "Skeleton" : "Nodes"}});
        // Owns the rig of either type; scene and the keys function borrow from it and are not used
        // after finalize.
        std::unique_ptr<DvFbxOutput> holder;
        FbxScene* scene = nullptr;
        std::function<std::vector<std::pair<double, float>>(const char*, const char*, const char*)> keys;
        Quiet q;
        if (skeleton) {
            auto* rig = new Peek<FbxOutputLocal>(*r.host, r.settings.get());
            holder.reset(rig);
            ASSERT_TRUE(rig->initialize(tempFile("objects.fbx")));
            scene = rig->kitScene();
            keys = [rig](const char* a, const char* b, const char* c) { return rig->keys(a, b, c); };
        } else {
            auto* rig = new Peek<FbxOutputGlobal>(*r.host, r.settings.get());
            holder.reset(rig);
            ASSERT_TRUE(rig->initialize(tempFile("objects.fbx")));
            scene = rig->kitScene();
            keys = [rig](const char* a, const char* b, const char* c) { return rig->keys(a, b, c); };
        }
        for (int f = 0; f < 6; ++f)
            ASSERT_TRUE(holder->exportFrame(f));
        FbxNode* root = scene->GetRootNode();
        ASSERT_EQ(root->GetChildCount(), 2);
        EXPECT_EQ(scene->FindNodeByName("Reference"), nullptr);
        FbxNode* box = scene->FindNodeByName("Box");
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetTransformationInheritType(), FbxTransform::eInheritRrs);
        if (skeleton) {
            auto* marker = dynamic_cast<FbxMarker*>(box->GetNodeAttribute());
            ASSERT_NE(marker, nullptr);
            EXPECT_EQ(marker->Look.Get(), int(FbxMarker::eLightCross));
        } else {
            EXPECT_NE(dynamic_cast<FbxNull*>(box->GetNodeAttribute()), nullptr);
        }
        // The calibration pose's identity orientation shows the fixed
        // quarter turn about the host's z axis as (0, 90, 0).
        EXPECT_NEAR(keys("Box", "Lcl Rotation", "Y")[0].second, 90.0, 1e-4);
        EXPECT_NEAR(keys("Box", "Lcl Rotation", "X")[0].second, 0.0, 1e-4);
        const KorPoseObject p = r.host->pose(4);
        // Stick is segment 1. Scene X, Y and Z come from host y, z and x, so the indices into data
        // run 1, 2, 0.
        EXPECT_NEAR(keys("Stick", "Lcl Translation", "X")[4].second, 100 * p.pos_g(1).data[1], 1e-4);
        EXPECT_NEAR(keys("Stick", "Lcl Translation", "Y")[4].second, 100 * p.pos_g(1).data[2], 1e-4);
        EXPECT_NEAR(keys("Stick", "Lcl Translation", "Z")[4].second, 100 * p.pos_g(1).data[0], 1e-4);
        EXPECT_TRUE(holder->finalize(false));
    }
}

// With no frame valid the export has to stop in initialize, with a reason and without a file. The
// second part expects the same refusal for a recording that has neither a body nor a named object.
TEST(FbxFailures, EmptySceneIsAFailure)
{
    for (const char* preset : {"Skeleton", "Nodes"}) {
        SCOPED_TRACE(preset);
        Options o;
        o.synthetic = QStringLiteral("frames=5");
        o.invalid = {0, 1, 2, 3, 4};
        Harness r = makeRun(o, {{"outputPreset", preset}});
        Quiet q;
        const ExportResult e = exportInProcess(*r.host, {{"outputPreset", preset}}, tempFile("empty.fbx"));
        EXPECT_FALSE(e.initialized);
        EXPECT_TRUE(e.error.contains(QStringLiteral("no valid pose"))) << e.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tempFile("empty.fbx")));
    }
    Options o;
    o.synthetic = QStringLiteral("frames=5,body=0");
    o.objects = QStringList{QString()};
    o.objects.clear();
    // An empty object list would not do: TestRecording replaces the segment names only when the
    // list has entries, so the names are cleared in a derived class.
    class NoNames : public TestRecording
    {
    public:
        using TestRecording::TestRecording;
        void clearNames() { m_info.segmentNames.clear(); }
    };
    auto rec = std::make_shared<NoNames>(o);
    rec->clearNames();
    KorHost host(rec);
    Quiet q;
    const ExportResult e = exportInProcess(host, {}, tempFile("noobjects.fbx"));
    EXPECT_FALSE(e.initialized);
    EXPECT_FALSE(e.error.isEmpty());
}

// An export whose frames all come before the recording's start keys
// nothing: it fails with a reason instead of saving a figure without motion.
TEST(FbxFailures, NoKeyedFrameIsAFailure)
{
    for (const char* preset : {"Skeleton", "Nodes"}) {
        SCOPED_TRACE(preset);
        class Late : public TestRecording
        {
        public:
            using TestRecording::TestRecording;
            // Ten seconds lie well beyond the last frame, which is stamped 4 / 60 s = 67 ms, so no
            // frame reaches the start.
            void shift() { m_info.recordStartTime = m_info.recordStartTime.addMSecs(10000); }
        };
        auto late = std::make_shared<Late>(frames("frames=5"));
        late->shift();
        KorHost host(late);
        Quiet q;
        const ExportResult e = exportInProcess(host, {{"outputPreset", preset}}, tempFile("nokeys.fbx"));
        // initialize has valid poses to build the rig from and succeeds; frames before the start
        // are passed over without an error, so the failure comes at the end of the run.
        EXPECT_TRUE(e.initialized);
        EXPECT_FALSE(e.ok);
        EXPECT_TRUE(e.error.contains(QStringLiteral("No frame"))) << e.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tempFile("nokeys.fbx")));
    }
}

// A scale that is not a positive number, or one whose output is not finite
// (an infinite unit at the smallest, infinite keys at the largest), is
// refused before anything is written, naming the range that works.
TEST(FbxFailures, OutputScaleMustBePositive)
{
    // 0.0009 and 1000001 lie just outside the range on either side. 5e-324 and
    // 1.7976931348623157e308 are the smallest and largest positive doubles: they are finite and
    // positive, so a test for those two properties alone would let them pass.
    for (const char* scale : {"nan", "inf", "-inf", "0", "-100", "text", "1e308", "5e-324", "1.7976931348623157e308",
                              "0.0009", "1000001"}) {
        SCOPED_TRACE(scale);
        Harness r = makeRun(frames("frames=5"), {});
        Quiet q;
        const ExportResult e = exportInProcess(*r.host, {{"outputScale", scale}}, tempFile("scale.fbx"));
        EXPECT_FALSE(e.initialized);
        EXPECT_TRUE(e.error.contains(QStringLiteral("output scale"))) << e.error.toStdString();
        EXPECT_TRUE(e.error.contains(QLatin1String(scale))) << e.error.toStdString();
        EXPECT_TRUE(e.error.contains(QStringLiteral("from 0.001 to 1000000"))) << e.error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(tempFile("scale.fbx")));
    }
}

// A binary FBX 7.4 file has 32-bit offsets: a take whose keys alone (an
// 8-byte time and a 4-byte value each) pass 4 GiB is refused before any
// frame is exported and no file is made; the ASCII form and a take that
// fits are accepted.
TEST(FbxFailures, BinaryFileOver4GiBIsRefusedAtInitialize)
{
    // The limit is 4,294,967,296 bytes. 5,000,000 frames of 864 bytes make 4,320,000,000 and are
    // refused, 4,900,000 make 4,233,600,000 and pass; for Nodes 2,600,000 frames of 1,656 bytes
    // make 4,305,600,000 and 2,500,000 make 4,140,000,000. The curves are 23 * 3 rotations plus 3
    // translations for Skeleton and 23 * 6 for Nodes.
    const struct {
        const char* preset;
        const char* synthetic;
        const char* format;
        bool refused;
    } table[] = {
        // 23 bones: 72 curves, 864 bytes a frame; 4,971,027 frames fit.
        {"Skeleton", "frames=5000000", "binary", true},
        {"Skeleton", "frames=4900000", "binary", false},
        {"Skeleton", "frames=5000000", "ascii", false},
        {"Skeleton", "frames=9800000", "binary", false},  // every second frame
        // 23 nodes: 138 curves, 1,656 bytes a frame.
        {"Nodes", "frames=2600000", "binary", true},
        {"Nodes", "frames=2500000", "binary", false},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.preset) + " " + row.synthetic + " " + row.format);
        // A folder of its own for each row, so that the listing at the end sees anything left
        // behind, hidden files included.
        QTemporaryDir dir(tempRoot("fbx-large"));
        const QString path = dir.filePath(QStringLiteral("large.fbx"));
        QMap<QString, QString> set{{"outputPreset", row.preset}, {"exportFormat", row.format}};
        // The skip halves the keys to 4,900,000, which is the count that fits above.
        if (QLatin1String(row.synthetic) == QLatin1String("frames=9800000"))
            set.insert("frameSkip", "1");
        Harness r = makeRun(frames(row.synthetic), set);
        // The factory builds the exporter from the host, so the host needs the settings too;
        // makeRun gave them only to the Harness.
        r.host->setOverrides(set);
        FbxOutputFactory factory;
        factory.initializePlugin(*r.host);
        std::unique_ptr<AbstractExporter> exporter = factory.doCreate(*r.host);
        ASSERT_TRUE(exporter);
        Quiet q;
        // The size has to be judged here from the number of keys to come: one frame is exported,
        // not millions, and finalize(true) then ends the run without writing.
        const bool initialized = exporter->initialize(path);
        const QString error = exporter->lastError();
        const bool frameAccepted = exporter->exportFrame(r.host->firstFrame());
        const bool finalized = exporter->finalize(true);
        q.out();
        EXPECT_EQ(initialized, !row.refused) << error.toStdString();
        if (row.refused) {
            EXPECT_TRUE(error.contains(QStringLiteral("more than the 4 GiB of a binary FBX file"))) << error.toStdString();
            EXPECT_FALSE(frameAccepted);
        } else {
            EXPECT_TRUE(frameAccepted);
            EXPECT_TRUE(finalized);
        }
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST(FbxFailures, FrameFailureGivesItsReason)
{
    Options o;
    o.synthetic = QStringLiteral("frames=8");
    // Valid but without segments, which is an error, where a pose marked invalid is only passed
    // over.
    o.emptyFrame = 4;
    Harness r = makeRun(o, {});
    Peek<FbxOutputLocal> rig(*r.host, r.settings.get());
    Quiet q;
    ASSERT_TRUE(rig.initialize(tempFile("fail.fbx")));
    for (int f = 0; f < 4; ++f)
        ASSERT_TRUE(rig.exportFrame(f));
    EXPECT_FALSE(rig.exportFrame(4));
    const QString error = rig.lastError();
    EXPECT_TRUE(error.contains(QStringLiteral("Frame 4"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("too small"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QStringLiteral("Out of memory")));
    // The kit objects are gone: later calls touch nothing.
    EXPECT_EQ(rig.kitScene(), nullptr);
    EXPECT_FALSE(rig.exportFrame(5));
    // After a failed frame aborting still succeeds, while asking for a save is answered with false
    // and no success line.
    EXPECT_TRUE(rig.finalize(true));
    EXPECT_FALSE(rig.finalize(false));
    EXPECT_EQ(q.out().find("Program Success!"), std::string::npos);
    EXPECT_FALSE(QFileInfo::exists(tempFile("fail.fbx")));
}

TEST(FbxFailures, SavingAndAborting)
{
    // A full disk: false with the reason, no success line.
    {
        // /dev/full is a Linux device whose writes fail for lack of space. initialize and the
        // frames succeed all the same; the failure comes out only in finalize.
        Harness r = makeRun(frames("frames=5"), {});
        FbxOutputLocal rig(*r.host, r.settings.get());
        Quiet q;
        ASSERT_TRUE(rig.initialize(QStringLiteral("/dev/full")));
        for (int f = 0; f < 5; ++f)
            ASSERT_TRUE(rig.exportFrame(f));
        EXPECT_FALSE(rig.finalize(false));
        EXPECT_TRUE(rig.lastError().startsWith(QStringLiteral("Writing \"/dev/full\" failed: "))) << rig.lastError().toStdString();
        // The fixed text in front is 28 characters, so more than 30 means that a reason follows
        // it.
        EXPECT_GT(rig.lastError().size(), 30);
        EXPECT_EQ(q.out().find("Program Success!"), std::string::npos);
    }
    // A folder that does not exist.
    {
        Harness r = makeRun(frames("frames=5"), {});
        FbxOutputGlobal rig(*r.host, r.settings.get());
        Quiet q;
        ASSERT_TRUE(rig.initialize(tempFile("missing/out.fbx")));
        ASSERT_TRUE(rig.exportFrame(0));
        EXPECT_FALSE(rig.finalize(false));
        EXPECT_TRUE(rig.lastError().contains(QStringLiteral("missing"))) << rig.lastError().toStdString();
    }
    // An aborted export (Ctrl-C) writes nothing: the old file stays.
    {
        const QString path = tempFile("old.fbx");
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
        old.close();
        Harness r = makeRun(frames("frames=5"), {});
        FbxOutputLocal rig(*r.host, r.settings.get());
        Quiet q;
        ASSERT_TRUE(rig.initialize(path));
        ASSERT_TRUE(rig.exportFrame(0));
        EXPECT_TRUE(rig.finalize(true));
        EXPECT_TRUE(rig.finalize(true));
        EXPECT_EQ(q.out().find("Program Success!"), std::string::npos);
        QFile again(path);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), QByteArray("old contents"));
    }
    // No file name: false with a text, and finalize touches nothing.
    {
        Harness r = makeRun(frames("frames=5"), {});
        FbxOutputLocal rig(*r.host, r.settings.get());
        // An empty name is answered with false and a text, not with an exception as a bad preset
        // is. The rig then refuses frames and a save but still lets itself be aborted.
        EXPECT_FALSE(rig.initialize(QString()));
        EXPECT_FALSE(rig.lastError().isEmpty());
        EXPECT_FALSE(rig.exportFrame(0));
        EXPECT_FALSE(rig.finalize(false));
        EXPECT_TRUE(rig.finalize(true));
    }
    // A stored frame skip of -1 counts as none.
    {
        // Every (skip + 1)-th frame is exported, and with -1 taken as it stands that step would be
        // 0. All 5 frames get a key.
        Harness r = makeRun(frames("frames=5"), {{"frameSkip", "-1"}});
        Peek<FbxOutputLocal> rig(*r.host, r.settings.get());
        Quiet q;
        ASSERT_TRUE(rig.initialize(tempFile("minus.fbx")));
        ASSERT_TRUE(driveFrames(rig, *r.host));
        EXPECT_EQ(rig.keys("Hips", "Lcl Rotation", "X").size(), 5u);
        EXPECT_TRUE(rig.finalize(false));
    }
}

// Nothing stored gives the Skeleton rig. Words in either case and numbers choose as in readPreset,
// and an unknown preset yields no exporter but one log line, where the rig's own initialize would
// throw.
TEST(FbxFactory, CreatesTheNamedRig)
{
    struct Row {
        const char* preset;  // null: nothing stored
        const char* rig;
    } rows[] = {{nullptr, "FbxOutputLocal"}, {"Nodes", "FbxOutputGlobal"}, {"nodes", "FbxOutputGlobal"},
                {"0", "FbxOutputGlobal"}, {"Skeleton", "FbxOutputLocal"}, {"Bones", nullptr}};
    for (const Row& row : rows) {
        // A new host for each row, since the log is expected to hold exactly one line.
        KorHost host(std::make_shared<SyntheticRecording>());
        if (row.preset)
            host.setOverrides({{"outputPreset", row.preset}});
        FbxOutputFactory factory;
        factory.initializePlugin(host);
        std::unique_ptr<AbstractExporter> e = factory.doCreate(host);
        if (!row.rig) {
            EXPECT_EQ(e, nullptr);
            ASSERT_EQ(host.logLines().size(), 1);
            EXPECT_EQ(host.logLines()[0].window, 0);
            EXPECT_EQ(host.logLines()[0].level, 3);
            EXPECT_EQ(host.logLines()[0].limit, 500);
            EXPECT_EQ(host.logLines()[0].text, QStringLiteral("FBX Preset \"Bones\" not supported"));
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(dynamic_cast<QObject*>(e.get())->metaObject()->className(), row.rig);
    }
    FbxOutputFactory factory;
    EXPECT_EQ(factory.extension(), QStringLiteral("fbx"));
    EXPECT_EQ(factory.trName(), QStringLiteral("FBX Exporter"));
    EXPECT_EQ(factory.orgName(), QStringLiteral("FBX Exporter"));
    EXPECT_TRUE(factory.supportsObjectExporting());
    EXPECT_FALSE(factory.supportsParallelExporting());
    EXPECT_EQ(factory.type(), 1);
    EXPECT_FALSE(factory.version().isEmpty());
}

// Runs the korhost program as a separate process: a synthetic walk is saved as a korx take, the
// take is exported with both presets in binary, and another walk with the default format, which is
// ASCII. The files are told apart by their first bytes.
TEST(FbxCli, ExportsFromSyntheticAndFromKorx)
{
    QTemporaryDir dir(tempRoot("fbx-cli"));
    const QString korhost = plugintest::korhostPath();
    auto run = [&](const QStringList& args) {
        // The settings folder lies in the test's own temporary folder, so settings stored on the
        // machine have no part in the result.
        return plugintest::run(korhost, QStringList{QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings"))} + args,
                               120000)
            .exitCode;
    };
    const QString korx = dir.filePath(QStringLiteral("take.korx"));
    ASSERT_EQ(run({"export", "KorxExport", "--recording", "synthetic:frames=60,full=1", "--out", korx}), 0);
    for (const char* preset : {"Skeleton", "Nodes"}) {
        const QString out = dir.filePath(QStringLiteral("fromkorx_%1.fbx").arg(QLatin1String(preset)));
        ASSERT_EQ(run({"export", "FbxOutput", "--recording", korx, "--out", out, "--set",
                       QStringLiteral("outputPreset=") + QLatin1String(preset), "--set", "exportFormat=binary"}),
                  0);
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.read(18).startsWith("Kaydara FBX Binary"));
    }
    const QString ascii = dir.filePath(QStringLiteral("synthetic.fbx"));
    ASSERT_EQ(run({"export", "FbxOutput", "--recording", "synthetic:frames=30", "--out", ascii}), 0);
    QFile f(ascii);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readLine().startsWith("; FBX 7.4.0 project file"));
    // Values the settings table does not accept are refused with status 1
    // before anything is written (the exporter's refusal of such stored
    // values is tested in process).
    EXPECT_EQ(run({"export", "FbxOutput", "--recording", "synthetic:frames=5", "--out", ascii, "--set",
                   "outputPreset=Bones"}),
              1);
    EXPECT_EQ(run({"export", "FbxOutput", "--recording", "synthetic:frames=5", "--out", ascii, "--set", "naming=ue4"}),
              1);
}

// The object-only scene passes over a bad frame like the rigs with a body: 8 frames less frame 3
// give 7 keys, keys[2] is frame 2 and keys[3] already frame 4, at 4 * 1000 / 60 = 66.67, rounded
// to 67 ms.
TEST(FbxObjects, InvalidPoseGetsNoKeys)
{
    Options o;
    o.synthetic = QStringLiteral("frames=8,body=0");
    o.objects = QStringList{QStringLiteral("Box"), QStringLiteral("Stick")};
    o.invalid = {3};
    Harness r = makeRun(o, {{"useCalibrationPose", "false"}});
    Peek<FbxOutputLocal> rig(*r.host, r.settings.get());
    Quiet q;
    ASSERT_TRUE(rig.initialize(tempFile("objinvalid.fbx")));
    ASSERT_TRUE(driveFrames(rig, *r.host));
    const auto keys = rig.keys("Box", "Lcl Translation", "X");
    ASSERT_EQ(keys.size(), 7u);
    EXPECT_NEAR(keys[2].second, 100 * r.host->pose(2).pos_g(0).data[1], 1e-4);
    EXPECT_NEAR(keys[3].first, 67, 1e-6);
    EXPECT_EQ(rig.lastError(), QStringLiteral("Received invalid pose data"));
    EXPECT_TRUE(rig.finalize(false));
}

// A pose whose position is not finite (a hostile file's, say) is never
// written as inf or nan: the save fails, naming the place, and no file is
// left, in both encodings and both rigs.
TEST(FbxFailures, NonFiniteValuesAreNeverWritten)
{
    // Takes the usual pose and, in frame 2, sets one coordinate of segment 0 to infinity. The pose
    // stays marked valid, so the frame is not passed over as an invalid one would be.
    class Poisoned : public TestRecording
    {
    public:
        using TestRecording::TestRecording;
        KorPose pose(int frame) const override
        {
            KorPose p = TestRecording::pose(frame);
            if (frame == 2 && p.isValid())
                p.data().pose.segments[0].position[1] = std::numeric_limits<double>::infinity();
            return p;
        }
    };
    for (const char* preset : {"Skeleton", "Nodes"})
        for (const char* format : {"ascii", "binary"}) {
            SCOPED_TRACE(std::string(preset) + " " + format);
            KorHost host(std::make_shared<Poisoned>(frames("frames=5")));
            Quiet q;
            const ExportResult e = exportInProcess(host, {{"outputPreset", preset}, {"exportFormat", format}},
                                                   tempFile("poisoned.fbx"));
            EXPECT_TRUE(e.initialized) << e.error.toStdString();
            EXPECT_FALSE(e.ok);
            EXPECT_TRUE(e.error.contains(QStringLiteral("not finite"))) << e.error.toStdString();
            EXPECT_FALSE(QFileInfo::exists(tempFile("poisoned.fbx")));
        }
}
