// The scene table in both encodings imported by Assimp: node names and
// parents, static translations, and the animation's key times in seconds
// with their translation and rotation values. Skipped when the build found
// no Assimp.
#include "scenes.h"

#include <gtest/gtest.h>

#ifdef FBXKIT_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#endif

using namespace fbxtest;

namespace {
QString tempRoot()
{
    const QByteArray env = qgetenv("DAVREL_TEST_TMP");
    const QString base = env.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(env);
    QDir().mkpath(base);
    return base + QStringLiteral("/fbxkit-assimp-XXXXXX");
}

#ifdef FBXKIT_HAVE_ASSIMP
// Euler angles in degrees, X applied first, as a quaternion (w, x, y, z).
aiQuaternion fromEuler(double xd, double yd, double zd)
{
    const double k = M_PI / 360.0;
    const aiQuaternion qx(float(std::cos(xd * k)), float(std::sin(xd * k)), 0, 0);
    const aiQuaternion qy(float(std::cos(yd * k)), 0, float(std::sin(yd * k)), 0);
    const aiQuaternion qz(float(std::cos(zd * k)), 0, 0, float(std::sin(zd * k)));
    return qz * qy * qx;
}

const ExpectedCurve* findCurve(const Case& c, const std::string& key)
{
    for (const ExpectedCurve& e : c.curves)
        if (e.key == key)
            return &e;
    return nullptr;
}

// Assimp's ASCII reader keeps the &quot; that stands for a quote in a name.
std::string asciiName(std::string name, bool ascii)
{
    for (size_t at; ascii && (at = name.find('"')) != std::string::npos;)
        name.replace(at, 1, "&quot;");
    return name;
}

void checkScene(const aiScene* s, const Case& c, bool ascii)
{
    for (const ExpectedModel& m : c.models) {
        const aiNode* n = s->mRootNode->FindNode(asciiName(m.name, ascii).c_str());
        ASSERT_NE(n, nullptr) << m.name;
        ASSERT_NE(n->mParent, nullptr) << m.name;
        EXPECT_EQ(std::string(n->mParent == s->mRootNode ? "" : n->mParent->mName.C_Str()), m.parent) << m.name;
        EXPECT_NEAR(n->mTransformation.a4, m.t[0], 1e-4) << m.name;
        EXPECT_NEAR(n->mTransformation.b4, m.t[1], 1e-4) << m.name;
        EXPECT_NEAR(n->mTransformation.c4, m.t[2], 1e-4) << m.name;
    }
    if (c.curves.empty())
        return;
    ASSERT_EQ(s->mNumAnimations, 1u);
    const aiAnimation* a = s->mAnimations[0];
    EXPECT_STREQ(a->mName.C_Str(), c.stack.c_str());
    ASSERT_GT(a->mTicksPerSecond, 0.0);
    // Assimp 5.2 counts in frames of the file's rate; the modes it does not
    // know (96, 72, 59.94 and 119.88 fps) it counts in seconds.
    const bool known = c.mode < FbxTime::eFrames96;
    EXPECT_NEAR(a->mTicksPerSecond, known ? c.rate : 1.0, 1e-3) << "ticks per second";
    int checkedChannels = 0;
    for (unsigned i = 0; i < a->mNumChannels; ++i) {
        const aiNodeAnim* ch = a->mChannels[i];
        std::string node = ch->mNodeName.C_Str();
        for (size_t at; (at = node.find("&quot;")) != std::string::npos;)
            node.replace(at, 6, "\"");
        const ExpectedCurve* tx = findCurve(c, node + "/Lcl Translation/X");
        if (tx) {
            ASSERT_EQ(ch->mNumPositionKeys, tx->seconds.size()) << node;
            // Assimp starts every animation at time 0: compare the times from
            // the first key (and absolute times where the first key is at 0).
            const double first = ch->mPositionKeys[0].mTime / a->mTicksPerSecond;
            if (tx->seconds[0] >= 0.0) {
                EXPECT_NEAR(first, tx->seconds[0], 1e-6) << node;
            }
            for (unsigned k = 0; k < ch->mNumPositionKeys; ++k) {
                EXPECT_NEAR(ch->mPositionKeys[k].mTime / a->mTicksPerSecond - first, tx->seconds[k] - tx->seconds[0],
                            1e-6 * (1.0 + std::fabs(tx->seconds[k])))
                    << node << " " << k;
                EXPECT_NEAR(ch->mPositionKeys[k].mValue.x, tx->values[k], 1e-4) << node << " " << k;
                if (::testing::Test::HasFailure())
                    return;
            }
            ++checkedChannels;
        }
        const ExpectedCurve* rx = findCurve(c, node + "/Lcl Rotation/X");
        const ExpectedCurve* ry = findCurve(c, node + "/Lcl Rotation/Y");
        const ExpectedCurve* rz = findCurve(c, node + "/Lcl Rotation/Z");
        if (rx && ry && rz) {
            ASSERT_EQ(ch->mNumRotationKeys, rx->seconds.size()) << node;
            for (unsigned k = 0; k < ch->mNumRotationKeys; k += 97) {
                EXPECT_NEAR(ch->mRotationKeys[k].mTime / a->mTicksPerSecond, rx->seconds[k], 1e-6) << node;
                const aiQuaternion want = fromEuler(rx->values[k], ry->values[k], rz->values[k]);
                const aiQuaternion& got = ch->mRotationKeys[k].mValue;
                const double dot = want.w * got.w + want.x * got.x + want.y * got.y + want.z * got.z;
                EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << node << " key " << k;
            }
            ++checkedChannels;
        }
    }
    EXPECT_GT(checkedChannels, 0);
}
#endif
}  // namespace

TEST(FbxAssimp, SceneTableImportsInBothEncodings)
{
#ifndef FBXKIT_HAVE_ASSIMP
    GTEST_SKIP() << "built without Assimp";
#else
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    std::vector<Case> table = sceneTable();
    for (Case& c : table) {
        for (const char* format : {"binary", "ascii"}) {
            SCOPED_TRACE(c.name + " " + format);
            const std::string file = dir.filePath(QString::fromStdString(c.name + "_" + format + ".fbx")).toStdString();
            ::testing::internal::CaptureStderr();
            const bool ok = writeCase(c, file, format);
            ::testing::internal::GetCapturedStderr();
            ASSERT_TRUE(ok);
            Assimp::Importer importer;
            const aiScene* s = importer.ReadFile(file, 0);
            ASSERT_NE(s, nullptr) << importer.GetErrorString();
            checkScene(s, c, std::string(format) == "ascii");
        }
    }
#endif
}
