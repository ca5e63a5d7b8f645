// The binary files of the scene table imported by Blender's own FBX importer,
// all in one Blender process: objects, parents, the armature and its bones,
// the frame rate and key values at chosen frames. Skipped when Blender is
// not installed.
#include "scenes.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>

#include <davrel_spawn.h>

using namespace fbxtest;

namespace {
// Gives QTemporaryDir its name template: it swaps the six X's for random characters, so parallel
// runs get separate folders. An unset and an empty DAVREL_TEST_TMP both fall back to the system's
// temporary folder.
QString tempRoot()
{
    const QByteArray env = qgetenv("DAVREL_TEST_TMP");
    const QString base = env.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(env);
    // QTemporaryDir makes only the last folder of its path, so the parents have to exist first.
    QDir().mkpath(base);
    return base + QStringLiteral("/fbxkit-blender-XXXXXX");
}

// Blender turns key times into frames with its integer rate (ties to even,
// as Python rounds), starting at frame 1.
double blenderFrame(double seconds, double rate) { return 1.0 + seconds * std::nearbyint(rate); }
}  // namespace

TEST(FbxBlender, BinarySceneTableImports)
{
    const QString blender = QStandardPaths::findExecutable(QStringLiteral("blender"));
    if (blender.isEmpty())
        GTEST_SKIP() << "blender is not installed";
    QTemporaryDir dir(tempRoot());
    ASSERT_TRUE(dir.isValid());
    std::vector<Case> table = sceneTable();
    // Kept in table order: files[i] is the path of table[i], and the same string is the key of
    // that case in Blender's JSON.
    QStringList files;
    for (Case& c : table) {
        const std::string file = dir.filePath(QString::fromStdString(c.name + ".fbx")).toStdString();
        ::testing::internal::CaptureStderr();
        const bool ok = writeCase(c, file, "binary");
        ::testing::internal::GetCapturedStderr();
        // Checked after the capture has ended, since a return with it still open would make the
        // next CaptureStderr abort the program.
        ASSERT_TRUE(ok) << file;
        files << QString::fromStdString(file);
    }
    const QString json = dir.filePath(QStringLiteral("blender.json"));
    davrel::SpawnOptions options;
    options.output = davrel::SpawnOutput::Merged;
    davrel::SpawnedChild p;
    // -b runs Blender without a window, --factory-startup keeps the user's own settings and
    // add-ons out of the result, and what follows -- is left for the script: first the JSON to
    // write, then the files to import.
    ASSERT_TRUE(p.start(blender,
                        QStringList{QStringLiteral("-b"), QStringLiteral("--factory-startup"), QStringLiteral("--python"),
                                    QStringLiteral(DAVREL_SOURCE_DIR "/platform/fbxkit/tests/blender_check.py"),
                                    QStringLiteral("--"), json} +
                            files,
                        options));
    ASSERT_TRUE(p.waitForFinished(600000)) << "blender did not finish";
    // Used only as the failure message when the script has left no JSON to open.
    const QByteArray log = p.out();
    QFile f(json);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << log.toStdString();
    // Malformed JSON gives an empty object here, so it shows up as a failed "ok" check in the
    // first case below.
    const QJsonObject all = QJsonDocument::fromJson(f.readAll()).object();

    for (size_t i = 0; i < table.size(); ++i) {
        const Case& c = table[i];
        SCOPED_TRACE(c.name);
        const QJsonObject r = all.value(files[int(i)]).toObject();
        ASSERT_TRUE(r.value("ok").toBool()) << r.value("error").toString().toStdString();
        EXPECT_NEAR(r.value("fps").toDouble(), c.rate, 1e-6 * c.rate);

        const QJsonObject objects = r.value("objects").toObject();
        const QJsonObject bones = r.value("bones").toObject();
        const QJsonObject samples = r.value("samples").toObject();
        // The case name picks the checks. custom_12_5 holds the skeleton scene without having the
        // prefix; what is neither skeleton, empty nor raw_ must be the single null.
        const bool skeleton = c.name.find("skeleton") == 0 || c.name == "custom_12_5";
        if (c.name == "empty") {
            EXPECT_TRUE(objects.isEmpty());
            continue;
        }
        if (c.name.find("raw_") == 0) {
            // Raw kit times: the node and all its keys arrive.
            const QString node = QString::fromStdString(c.models[0].name);
            EXPECT_EQ(objects.value(node).toObject().value("type").toString(), QStringLiteral("EMPTY")) << node.toStdString();
            const QJsonObject s = samples.value(node + QStringLiteral("|location|0")).toObject();
            EXPECT_EQ(s.value("count").toInt(), int(c.curves[0].seconds.size()));
            // A difference of times, so the start at frame 1 drops out. Keys 2 s apart at 29.97
            // fps, which rounds to 30, span 60 frames.
            const double frames = (c.curves[0].seconds.back() - c.curves[0].seconds.front()) * std::nearbyint(c.rate);
            // Blender keeps frame numbers in single precision.
            EXPECT_NEAR(s.value("last").toDouble() - s.value("first").toDouble(), frames, 1e-2 + 1e-7 * frames);
            continue;
        }
        if (skeleton) {
            EXPECT_EQ(objects.size(), 2);
            EXPECT_EQ(objects.value("Reference").toObject().value("type").toString(), QStringLiteral("ARMATURE"));
            EXPECT_EQ(objects.value("Box").toObject().value("type").toString(), QStringLiteral("EMPTY"));
            // isNull() is false for a missing field, so the script has to report the absent parent
            // as an explicit null.
            EXPECT_TRUE(objects.value("Box").toObject().value("parent").isNull());
            ASSERT_EQ(bones.size(), 3);
            EXPECT_TRUE(bones.value("Hips").toObject().value("parent").isNull());
            EXPECT_EQ(bones.value("Spine").toObject().value("parent").toString(), QStringLiteral("Hips"));
            EXPECT_EQ(bones.value("Head").toObject().value("parent").toString(), QStringLiteral("Spine"));
            // The pelvis keys as bone-local offsets from the rest pose (0, 95, 0).
            const int keys = c.curves.empty() ? 0 : int(c.curves[0].seconds.size());
            const QString prefix = QStringLiteral("Reference|pose.bones[\"Hips\"].location|");
            if (keys == 0) {
                EXPECT_FALSE(samples.contains(prefix + "0"));
                continue;
            }
            const int last = keys - 1;
            // Key k holds 0.5 * (k % 1000), k % 7 and -0.25 * (k % 400). With 3 keys the last is k
            // = 2: 1.0, 2.0 and -0.5. Bone offsets stay in the scene's units, without the factor
            // 0.01 seen on the plain null.
            const double want[3] = {0.5 * (last % 1000), double(last % 7), -0.25 * (last % 400)};
            for (int axis = 0; axis < 3; ++axis) {
                const QJsonObject s = samples.value(prefix + QString::number(axis)).toObject();
                ASSERT_FALSE(s.isEmpty()) << axis;
                EXPECT_EQ(s.value("count").toInt(), keys) << axis;
                EXPECT_NEAR(s.value("lastValue").toDouble(), want[axis], 1e-3) << axis;
                EXPECT_NEAR(s.value("last").toDouble() - s.value("first").toDouble(),
                            blenderFrame(c.curves[0].seconds.back(), c.rate) - 1.0, 1e-3) << axis;
            }
            // Only at a whole rate do the keys fall on whole frames. At 12.5 fps Blender counts
            // with 12, so a key one frame in, at 0.08 s, lands on 1.96.
            if (keys >= 3 && std::nearbyint(c.rate) == c.rate) {
                const QJsonArray v = samples.value(prefix + "0").toObject().value("values").toArray();
                EXPECT_NEAR(v[1].toDouble(), 0.5, 1e-4);
                EXPECT_NEAR(v[2].toDouble(), 1.0, 1e-4);
            }
        } else {
            // One null, translation X keyed 1, 11, 21 at frames 0, 1, 2 (cm,
            // so 0.01 m apart in Blender).
            EXPECT_EQ(objects.size(), 1);
            EXPECT_EQ(objects.value("Reference").toObject().value("type").toString(), QStringLiteral("EMPTY"));
            const QJsonObject s = samples.value(QStringLiteral("Reference|location|0")).toObject();
            if (c.curves.empty()) {
                EXPECT_TRUE(s.isEmpty());
                continue;
            }
            ASSERT_FALSE(s.isEmpty());
            EXPECT_EQ(s.value("count").toInt(), 3);
            EXPECT_NEAR(s.value("values").toArray()[0].toDouble(), 0.01, 1e-6);
            EXPECT_NEAR(s.value("lastValue").toDouble(), 0.21, 1e-6);
            // An absolute frame, so the start at 1 is checked too: at 60 fps the third key, at
            // 2/60 s, belongs on frame 3.
            EXPECT_NEAR(s.value("last").toDouble(), blenderFrame(c.curves[0].seconds[2], c.rate), 1e-3);
        }
    }
}
