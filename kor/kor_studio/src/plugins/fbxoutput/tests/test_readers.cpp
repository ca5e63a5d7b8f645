// FBX files of the exporter read back by independent readers: Blender's own
// FBX importer (one Blender process for every binary file) and Assimp (both
// encodings). Each checks the node tree and that every node or bone lies
// where the host has it (in the scene's axes, times the output scale) at
// chosen keys. Skipped when the reader is missing.

#include "fbxtesthelpers.h"

#include <plugintestsupport.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>

#ifdef FBXOUTPUT_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/scene.h>
#endif

using namespace fbxtest;

namespace {

// One export to check. The first fields become exporter settings in settingsOf(), options shapes
// the recording, and props and fingers tell the checks which extra bones to expect. The last two
// must agree with options, as nothing derives them from it.
struct Case {
    QString name;
    bool skeleton;
    bool unreal;
    bool dynamic;
    // Frames left out after each exported one: 2 keeps every third frame, 0 keeps them all.
    int skip;
    Options options;
    int props;
    bool fingers;
};

// Builds seven cases: two for Nodes, four for Skeleton (both namings, each with fixed and dynamic
// time) and a plain one.
std::vector<Case> table()
{
    std::vector<Case> cases;
    for (bool skeleton : {false, true})
        for (bool unreal : {false, true})
            for (bool dynamic : {false, true}) {
                // The unreal naming is only tried with the Skeleton preset, which drops two of the
                // eight combinations.
                if (!skeleton && unreal)
                    continue;
                Case c;
                // Gives names such as "nodes_default_fixed". They also serve as file names in one
                // shared directory, so they have to be unique.
                c.name = QStringLiteral("%1_%2_%3").arg(skeleton ? "skeleton" : "nodes", unreal ? "unreal" : "default",
                                                       dynamic ? "dynamic" : "fixed");
                c.skeleton = skeleton;
                c.unreal = unreal;
                c.dynamic = dynamic;
                // Ties the skip to the time mode, so the fixed cases run at a reduced rate and the
                // dynamic ones use every frame.
                c.skip = dynamic ? 0 : 2;
                c.options.synthetic = QStringLiteral("frames=90,full=1");
                c.options.propJoints = true;
                // Has to match the props that the recording options above produce, because the
                // checks index the expected bones with it.
                c.props = 2;
                c.fingers = true;
                cases.push_back(c);
            }
    // The smallest rig: no props and no finger bones, so the bone count check also covers a
    // skeleton of body segments alone.
    Case plain;
    plain.name = QStringLiteral("skeleton_plain");
    plain.skeleton = true;
    plain.unreal = false;
    plain.dynamic = true;
    plain.skip = 0;
    plain.options.synthetic = QStringLiteral("frames=40");
    plain.props = 0;
    plain.fingers = false;
    cases.push_back(plain);
    return cases;
}

// Turns a case into the exporter's settings, with numbers and choices given as strings. The output
// scale is not set here, yet the expected positions count on centimetres, 100 times the host's
// values.
QMap<QString, QString> settingsOf(const Case& c, const char* format)
{
    return {{"outputPreset", c.skeleton ? "Skeleton" : "Nodes"},
            {"naming", c.unreal ? "unreal" : "default"},
            {"timeIncrementMode", c.dynamic ? "1" : "0"},
            {"frameSkip", QString::number(c.skip)},
            {"exportFormat", QLatin1String(format)}};
}

// In the unreal convention the upper body hangs on spine_02 under the
// second root spine_02_ignored, which keeps its rest offset: only the
// bones outside that chain lie where the host has them.
bool positionChecked(const Case& c, const QString& name)
{
    // Nodes and the default naming have no detached chain, so all their positions are compared.
    if (!c.skeleton || !c.unreal)
        return true;
    // Ten names, which is exactly the least number of compared bones that the Blender test accepts
    // per sample. Removing one here would make that test fail for the unreal cases.
    static const QSet<QString> lower = {"pelvis", "spine_01", "thigh_r", "calf_r", "foot_r", "ball_r",
                                        "thigh_l", "calf_l", "foot_l", "ball_l"};
    return lower.contains(name);
}

// The expected parent's name in the default naming, or an empty string for the root, which equals
// what a JSON lookup gives for a bone without a parent.
QString defaultParent(int segment)
{
    // Indexed by segment, holding the parent's segment: 7 and 11 both give 4, so both arms branch
    // off the same spine segment, and 15 and 19 give 0, the legs at the hips.
    static const int parents[23] = {-1, 0, 1, 2, 3, 4, 5, 4, 7, 8, 9, 4, 11, 12, 13, 0, 15, 16, 17, 0, 19, 20, 21};
    return parents[segment] < 0 ? QString() : bodyBoneNames(false)[parents[segment]];
}

} // namespace

// Works in two passes: the first exports all cases and lets a single Blender process read them,
// the second rebuilds each recording and compares it with the table Blender wrote. Starting
// Blender once per file would cost far more time.
TEST(FbxExportBlender, PositionTableImports)
{
    const QString blender = QStandardPaths::findExecutable(QStringLiteral("blender"));
    if (blender.isEmpty())
        GTEST_SKIP() << "Blender is not installed";
    QTemporaryDir dir(tempRoot("fbx-blender"));
    ASSERT_TRUE(dir.isValid());
    const std::vector<Case> cases = table();
    // Filled in the order of cases. The second pass relies on that when it looks up the result of
    // case i under files[i].
    QStringList files;
    for (const Case& c : cases) {
        KorHost host(std::make_shared<TestRecording>(c.options));
        const QString path = dir.filePath(c.name + QStringLiteral(".fbx"));
        ::testing::internal::CaptureStderr();
        const ExportResult r = exportInProcess(host, settingsOf(c, "binary"), path);
        ::testing::internal::GetCapturedStderr();
        // Asserted only after the captured stderr has been taken back; returning earlier would
        // leave the capture active for the tests that follow.
        ASSERT_TRUE(r.ok) << c.name.toStdString() << ": " << r.error.toStdString();
        files << path;
    }
    const QString json = dir.filePath(QStringLiteral("blender.json"));
    // Blender ignores what follows "--" and leaves it to the script: the output path, the keys to
    // sample, then the files. The key list has four entries, which the sample count below repeats.
    const plugintest::ProcessResult run = plugintest::run(
        blender,
        QStringList{QStringLiteral("-b"), QStringLiteral("--factory-startup"), QStringLiteral("--python"),
                    QStringLiteral(DAVREL_SOURCE_DIR "/kor/kor_studio/src/plugins/fbxoutput/tests/blender_positions.py"),
                    QStringLiteral("--"), json, QStringLiteral("0,1,7,-1")} +
            files,
        600000);
    // Its verdict is the table it writes (a Blender that ends by a crash
    // after writing it still counts).
    const QString log = run.out + run.err;
    QFile f(json);
    // Stands in for a check of the exit code: if the script wrote nothing, the open fails and
    // Blender's log is shown.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << log.toStdString();
    // Unreadable JSON gives an empty object here, and each case then fails at its "ok" value.
    const QJsonObject all = QJsonDocument::fromJson(f.readAll()).object();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name.toStdString());
        const QJsonObject r = all.value(files[int(i)]).toObject();
        ASSERT_TRUE(r.value("ok").toBool()) << r.value("error").toString().toStdString();
        // Built again from the same options as in the export pass, so its poses are the reference
        // for the file.
        KorHost host(std::make_shared<TestRecording>(c.options));
        // The recording runs at 60 frames a second, so a skip of 2 has to give 60 / 3 = 20 and a
        // skip of 0 the full 60.
        EXPECT_NEAR(r.value("fps").toDouble(), 60.0 / (c.skip + 1), 1e-6);
        const int frames = host.frameCount();
        // Integer division rounded up, since the first frame of a last, incomplete group is
        // exported too: 90 frames with a skip of 2 give 92 / 3 = 30 keys, and 91 frames would give
        // 31.
        const int keys = (frames + c.skip) / (c.skip + 1);
        EXPECT_EQ(r.value("keyCount").toInt(), keys);

        // Maps each expected bone or node name to the place in the host's pose that its position
        // is read from. The same map sets the expected count and drives the position checks.
        const QMap<QString, Source> sources =
            c.skeleton ? skeletonSources(c.unreal, c.props, c.fingers) : nodeSources(host);
        const QJsonObject objects = r.value("objects").toObject();
        const QJsonObject bones = r.value("bones").toObject();
        if (c.skeleton) {
            EXPECT_EQ(objects.value("Reference").toObject().value("type").toString(), QStringLiteral("ARMATURE"));
            // An equal count together with the name lookups below rules out extra bones as well as
            // missing ones.
            EXPECT_EQ(bones.size(), sources.size());
            // Parents as the bone model orders them.
            for (int s = 0; s < 23; ++s) {
                const QString name = bodyBoneNames(c.unreal)[s];
                QString parent = c.unreal ? QString() : defaultParent(s);
                if (c.unreal) {
                    // Differs from the default parents in two places only: segment 2 is a root of
                    // its own, and segment 3 hangs on 1 instead of 2.
                    const int up[23] = {-1, 0, -1, 1, 3, 4, 5, 4, 7, 8, 9, 4, 11, 12, 13, 0, 15, 16, 17, 0, 19, 20, 21};
                    parent = up[s] < 0 ? QString() : bodyBoneNames(true)[up[s]];
                }
                EXPECT_EQ(bones.value(name).toString(), parent) << name.toStdString();
            }
            // Prop names follow the 23 body names, so prop j is at 23 + j. The first hangs on
            // segment 10 and the second on 14, the two hands.
            for (int j = 0; j < c.props; ++j)
                EXPECT_EQ(bones.value(bodyBoneNames(c.unreal)[23 + j]).toString(),
                          bodyBoneNames(c.unreal)[j == 0 ? 10 : 14]);
            if (c.fingers) {
                // Two samples of the finger hierarchy: the first bone of a finger hangs on the
                // hand, a later one on the bone before it, not on the hand again.
                EXPECT_EQ(bones.value(fingerBoneName(0, 1, c.unreal)).toString(), bodyBoneNames(c.unreal)[14]);
                EXPECT_EQ(bones.value(fingerBoneName(1, 6, c.unreal)).toString(), fingerBoneName(1, 5, c.unreal));
            }
        } else {
            // Every node is a child of "Reference".
            EXPECT_EQ(objects.size(), sources.size() + 1);
            for (auto it = sources.cbegin(); it != sources.cend(); ++it)
                EXPECT_EQ(objects.value(it.key()).toObject().value("parent").toString(), QStringLiteral("Reference"))
                    << it.key().toStdString();
        }

        const QJsonArray samples = r.value("samples").toArray();
        // Must hold before the loop, because an empty sample list would otherwise pass without
        // comparing a single position.
        ASSERT_EQ(samples.size(), 4);
        for (const QJsonValue& sv : samples) {
            const QJsonObject sample = sv.toObject();
            const int key = sample.value("key").toInt();
            const int frame = frameOfKey(key, c.skip, true);
            // The value -3 is not a frame of the recording; it marks the key that holds the null
            // pose, which has its own accessor.
            const KorPoseObject pose = frame == -3 ? host.nullPose() : host.pose(frame);
            const QJsonObject got = sample.value(c.skeleton ? "bones" : "objects").toObject();
            // Counts the comparisons made, so that a name filter that excludes too much cannot
            // pass as success.
            int checked = 0;
            for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
                if (!positionChecked(c, it.key()))
                    continue;
                const Position h = hostPosition(pose, it.value());
                const QJsonArray g = got.value(it.key()).toArray();
                ASSERT_EQ(g.size(), 3) << it.key().toStdString() << " key " << key;
                // Blender's axes: the scene's (x, y, z) = host (y, z, x) in cm
                // become (x, -z, y) in metres.
                const Position want{h[1], -h[0], h[2]};
                // With a host position of (1, 2, 3), want is (2, -1, 3). The tolerance is in
                // metres, 0.1 mm, the same length as the 1e-2 centimetres used with Assimp.
                for (int a = 0; a < 3; ++a)
                    EXPECT_NEAR(g[a].toDouble(), want[a], 1e-4) << it.key().toStdString() << " key " << key << " axis " << a;
                ++checked;
            }
            EXPECT_GT(checked, 9);
        }
    }
}

#ifdef FBXOUTPUT_HAVE_ASSIMP
namespace {

// The node's transform relative to its parent at the given time. A node without a channel, or a
// null animation, falls back to the transform stored in the node.
aiMatrix4x4 localAt(const aiNode* node, const aiAnimation* anim, double time)
{
    for (unsigned i = 0; anim && i < anim->mNumChannels; ++i) {
        const aiNodeAnim* ch = anim->mChannels[i];
        if (ch->mNodeName != node->mName)
            continue;
        // Picks the closest key instead of interpolating, which is enough because the callers pass
        // the times of existing keys. On a tie the earlier key stays, and a channel with a single
        // key uses it for all times.
        auto nearest = [time](const auto* keys, unsigned n) {
            unsigned best = 0;
            for (unsigned k = 1; k < n; ++k)
                if (std::fabs(keys[k].mTime - time) < std::fabs(keys[best].mTime - time))
                    best = k;
            return best;
        };
        // Position and rotation keys are searched separately, since the two lists may differ in
        // length.
        aiVector3D t = ch->mPositionKeys[nearest(ch->mPositionKeys, ch->mNumPositionKeys)].mValue;
        aiQuaternion q = ch->mRotationKeys[nearest(ch->mRotationKeys, ch->mNumRotationKeys)].mValue;
        // Scale is taken as constant: the first key, or 1 where the channel has none.
        aiVector3D s = ch->mNumScalingKeys ? ch->mScalingKeys[0].mValue : aiVector3D(1, 1, 1);
        return aiMatrix4x4(s, q, t);
    }
    return node->mTransformation;
}

// Multiplies the local transforms from the node up to the root, each parent on the left, so a
// wrong parent or a wrong rotation higher up shows as a wrong position here.
aiVector3D worldAt(const aiNode* node, const aiAnimation* anim, double time)
{
    aiMatrix4x4 m;
    for (const aiNode* n = node; n; n = n->mParent)
        m = localAt(n, anim, time) * m;
    // Assimp keeps the translation in the fourth column of the matrix, hence a4, b4 and c4.
    return aiVector3D(m.a4, m.b4, m.c4);
}

// The name of the rig's first bone: Hips in the Skeleton rig, Pelvis in Nodes.
QString firstBone(bool skeleton)
{
    return skeleton ? QStringLiteral("Hips") : QStringLiteral("Pelvis");
}

// The animation's channel of that node; null without one.
const aiNodeAnim* channelOf(const aiAnimation* anim, const QString& node)
{
    // Stays null when no name matches, so callers assert on it before reading keys.
    const aiNodeAnim* found = nullptr;
    for (unsigned i = 0; i < anim->mNumChannels; ++i)
        if (QString::fromUtf8(anim->mChannels[i]->mNodeName.C_Str()) == node)
            found = anim->mChannels[i];
    return found;
}

} // namespace
#endif

// Each remaining case is written in both encodings and must give the same positions, compared in
// the scene's own axes and centimetres.
TEST(FbxExportAssimp, PositionTableInBothEncodings)
{
#ifndef FBXOUTPUT_HAVE_ASSIMP
    GTEST_SKIP() << "built without Assimp";
#else
    QTemporaryDir dir(tempRoot("fbx-assimp"));
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : table()) {
        // Leaves only rigs whose bones all lie where the host has them, so the loop below can do
        // without positionChecked().
        if (c.unreal)
            continue;
        for (const char* format : {"ascii", "binary"}) {
            SCOPED_TRACE((c.name + QLatin1Char(' ') + QLatin1String(format)).toStdString());
            KorHost host(std::make_shared<TestRecording>(c.options));
            const QString path = dir.filePath(c.name + QLatin1Char('_') + QLatin1String(format) + ".fbx");
            ::testing::internal::CaptureStderr();
            const ExportResult r = exportInProcess(host, settingsOf(c, format), path);
            ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(r.ok) << r.error.toStdString();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            file.seek(0);
            const QByteArray head = file.read(20);
            // Compares two truth values, so the binary file must carry the signature and the ASCII
            // file must not.
            EXPECT_EQ(head.startsWith("Kaydara FBX Binary"), QLatin1String(format) == QLatin1String("binary"));

            // The importer owns the scene. The scene, animation and node pointers below are valid
            // only while it lives, so each file gets its own.
            Assimp::Importer importer;
            // With no post-processing flags the node tree arrives as it was read, without nodes
            // being merged or optimised away.
            const aiScene* s = importer.ReadFile(path.toStdString(), 0);
            ASSERT_NE(s, nullptr) << importer.GetErrorString();
            ASSERT_EQ(s->mNumAnimations, 1u);
            const aiAnimation* anim = s->mAnimations[0];
            // The key times of the pelvis (or the first node).
            const aiNodeAnim* ref = channelOf(anim, firstBone(c.skeleton));
            ASSERT_NE(ref, nullptr);
            const int keys = (host.frameCount() + c.skip) / (c.skip + 1);
            // An assertion, because the key numbers 0, 1, 7 and keys - 1 are used as indices into
            // this list next.
            ASSERT_EQ(int(ref->mNumRotationKeys), keys);
            const QMap<QString, Source> sources =
                c.skeleton ? skeletonSources(false, c.props, c.fingers) : nodeSources(host);
            for (int key : {0, 1, 7, keys - 1}) {
                // The first bone's key time is used for all nodes, so they are compared at the
                // same moment even if their own key lists are shorter.
                const double time = ref->mRotationKeys[key].mTime;
                const int frame = frameOfKey(key, c.skip, true);
                const KorPoseObject pose = frame == -3 ? host.nullPose() : host.pose(frame);
                for (auto it = sources.cbegin(); it != sources.cend(); ++it) {
                    const aiNode* node = s->mRootNode->FindNode(it.key().toUtf8().constData());
                    ASSERT_NE(node, nullptr) << it.key().toStdString();
                    const aiVector3D w = worldAt(node, anim, time);
                    const Position h = hostPosition(pose, it.value());
                    // The scene's axes and centimetres: (y, z, x) * 100.
                    EXPECT_NEAR(w.x, 100 * h[1], 1e-2) << it.key().toStdString() << " key " << key;
                    EXPECT_NEAR(w.y, 100 * h[2], 1e-2) << it.key().toStdString() << " key " << key;
                    EXPECT_NEAR(w.z, 100 * h[0], 1e-2) << it.key().toStdString() << " key " << key;
                    // Stops at the first failing node; an error high in the tree would otherwise
                    // be reported again for every bone below it.
                    if (::testing::Test::HasFailure())
                        return;
                }
            }
            // Key times in seconds, one frame of the exported rate apart
            // (dynamic: at the frames' own time stamps, whole milliseconds).
            const double ticks = anim->mTicksPerSecond > 0 ? anim->mTicksPerSecond : 1.0;
            // Key times count in ticks, hence the division. The distance is measured between keys
            // 1 and 2, leaving key 0 out.
            const double step = (ref->mRotationKeys[2].mTime - ref->mRotationKeys[1].mTime) / ticks;
            // A skip of 2 gives 3 / 60 = 0.05 s. Dynamic time stamps are whole milliseconds, so a
            // step of 16.67 ms may come out as 16 or 17, which the wider tolerance allows.
            EXPECT_NEAR(step, (c.skip + 1) / 60.0, c.dynamic ? 1.1e-3 : 1e-6);
        }
    }
#endif
}

// A range whose first frames hold no valid pose exports the valid ones, as
// the other exporters do: Assimp reads one key per valid frame, each where
// the host has the pelvis.
TEST(FbxExportAssimp, RangeStartingOnInvalidFramesKeysTheValidOnes)
{
#ifndef FBXOUTPUT_HAVE_ASSIMP
    GTEST_SKIP() << "built without Assimp";
#else
    QTemporaryDir dir(tempRoot("fbx-assimp-invalid"));
    ASSERT_TRUE(dir.isValid());
    Options options;
    options.synthetic = QStringLiteral("frames=120,full=1");
    for (int f = 0; f < 10; ++f)
        options.invalid.insert(f);
    // A gap inside the range as well, so that skipping invalid frames is tested in the middle and
    // not only at the start.
    options.invalid.insert(19);
    for (const char* preset : {"Skeleton", "Nodes"}) {
        SCOPED_TRACE(preset);
        KorHost host(std::make_shared<TestRecording>(options));
        // The range holds the twelve frames 9 to 20 with both ends included. Frames 9 and 19 are
        // invalid, which leaves ten to export.
        host.setFrameRange(9, 20);
        const QString path = dir.filePath(QLatin1String(preset) + QStringLiteral(".fbx"));
        ::testing::internal::CaptureStderr();
        // With the calibration pose off and no skip, key k has to be the k-th valid frame and
        // nothing else.
        const ExportResult r = exportInProcess(host,
                                               {{"outputPreset", QLatin1String(preset)},
                                                {"useCalibrationPose", "false"},
                                                {"timeIncrementMode", "0"},
                                                {"frameSkip", "0"},
                                                {"exportFormat", "binary"}},
                                               path);
        ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r.ok) << r.error.toStdString();

        Assimp::Importer importer;
        const aiScene* s = importer.ReadFile(path.toStdString(), 0);
        ASSERT_NE(s, nullptr) << importer.GetErrorString();
        ASSERT_EQ(s->mNumAnimations, 1u);
        const aiAnimation* anim = s->mAnimations[0];
        const QString first = firstBone(QLatin1String(preset) == QLatin1String("Skeleton"));
        const aiNodeAnim* ref = channelOf(anim, first);
        ASSERT_NE(ref, nullptr);
        // Frame 19 is missing on purpose, so the tenth key is compared with frame 20. An exporter
        // that repeated a pose or kept the gap would fail on the count.
        const std::vector<int> valid{10, 11, 12, 13, 14, 15, 16, 17, 18, 20};
        ASSERT_EQ(int(ref->mNumPositionKeys), int(valid.size()));
        const aiNode* node = s->mRootNode->FindNode(first.toUtf8().constData());
        ASSERT_NE(node, nullptr);
        for (std::size_t k = 0; k < valid.size(); ++k) {
            // Uses each key's own time, so the check does not depend on how the gap is spaced in
            // the file.
            const aiVector3D w = worldAt(node, anim, ref->mPositionKeys[k].mTime);
            const KorPoseObject pose = host.pose(valid[k]);
            const DvVector p = pose.pos_g(0);
            // Makes sure there are three components before they are read through data.
            ASSERT_EQ(p.size, 3u);
            EXPECT_NEAR(w.x, 100 * p.data[1], 1e-2) << "frame " << valid[k];
            EXPECT_NEAR(w.y, 100 * p.data[2], 1e-2) << "frame " << valid[k];
            EXPECT_NEAR(w.z, 100 * p.data[0], 1e-2) << "frame " << valid[k];
        }
    }
#endif
}

// A one-frame export holds one animation stack with one key per curve. With
// the calibration pose as that key, every curve equals its node's rest
// transform, which Assimp's FBX importer drops by default as redundant
// (AI_CONFIG_IMPORT_FBX_OPTIMIZE_EMPTY_ANIMATION_CURVES), and then the empty
// stack with it; with that optimisation off it reads the one animation of
// one key, as Blender does.
TEST(FbxExportAssimp, OneFrameIsOneAnimationOfOneKey)
{
#ifndef FBXOUTPUT_HAVE_ASSIMP
    GTEST_SKIP() << "built without Assimp";
#else
    QTemporaryDir dir(tempRoot("fbx-assimp-one"));
    ASSERT_TRUE(dir.isValid());
    Options options;
    options.synthetic = QStringLiteral("frames=1");
    for (const char* preset : {"Skeleton", "Nodes"})
        for (const char* format : {"binary", "ascii"}) {
            SCOPED_TRACE(std::string(preset) + " " + format);
            KorHost host(std::make_shared<TestRecording>(options));
            const QString path = dir.filePath(QStringLiteral("%1-%2.fbx").arg(QLatin1String(preset), QLatin1String(format)));
            ::testing::internal::CaptureStderr();
            // Only the preset and the format are set; everything else stays at its default, the
            // calibration pose included.
            const ExportResult r = exportInProcess(host, {{"outputPreset", QLatin1String(preset)}, {"exportFormat", format}},
                                                   path);
            ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(r.ok) << r.error.toStdString();
            Assimp::Importer importer;
            // Has to be set before ReadFile(), since the importer reads its properties while
            // loading.
            importer.SetPropertyBool(AI_CONFIG_IMPORT_FBX_OPTIMIZE_EMPTY_ANIMATION_CURVES, false);
            const aiScene* s = importer.ReadFile(path.toStdString(), 0);
            ASSERT_NE(s, nullptr) << importer.GetErrorString();
            ASSERT_EQ(s->mNumAnimations, 1u);
            const aiAnimation* anim = s->mAnimations[0];
            const aiNodeAnim* ref = channelOf(anim, firstBone(QLatin1String(preset) == QLatin1String("Skeleton")));
            ASSERT_NE(ref, nullptr);
            // The count is exact, so a padded curve with a second key fails as well as an empty
            // one.
            EXPECT_EQ(ref->mNumRotationKeys, 1u);
            EXPECT_EQ(ref->mNumPositionKeys, 1u);
        }
#endif
}
