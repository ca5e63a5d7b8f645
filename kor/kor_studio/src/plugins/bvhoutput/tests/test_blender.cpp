// Blender's own BVH importer (headless, one Blender process for all files)
// reads a file of every preset, with fingers and props and without, and
// makes an armature with the expected bones and frame range.

#include "bvhtesthelpers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace bvhtest;

namespace {

// The Poser preset has 21 bones, two fewer than the others, and its own names for the lower spine
// and the toes. The order here does not matter, since the test sorts both lists.
QStringList bodyBones(int preset)
{
    if (preset == 3)
        return {"Hips",       "Abdomen",     "Chest",       "Neck",      "Head",         "RightCollar", "RightShoulder",
                "RightElbow", "RightWrist",  "LeftCollar",  "LeftShoulder", "LeftElbow", "LeftWrist",   "RightHip",
                "RightKnee",  "RightAnkle",  "rToe",        "LeftHip",   "LeftKnee",     "LeftAnkle",   "lToe"};
    return {"Hips",          "Chest",      "Chest2",     "Chest3",     "Chest4",       "Neck",      "Head",
            "RightCollar",   "RightShoulder", "RightElbow", "RightWrist", "LeftCollar", "LeftShoulder", "LeftElbow",
            "LeftWrist",     "RightHip",   "RightKnee",  "RightAnkle", "RightToe",     "LeftHip",   "LeftKnee",
            "LeftAnkle",     "LeftToe"};
}

TEST(BvhBlender, ImportsEveryPreset)
{
    const QString blender = QStandardPaths::findExecutable(QStringLiteral("blender"));
    if (blender.isEmpty())
        GTEST_SKIP() << "Blender is not installed";
    QTemporaryDir dir;
    struct File {
        int preset;
        // The option full=1 turns on finger tracking and two props, which the fields fingers and
        // props repeat for the expected bones.
        const char* options;
        int frames;
        bool fingers;
        int props;
    };
    const File files[] = {
        {1, "frames=30", 30, false, 0}, {2, "frames=30", 30, false, 0}, {3, "frames=30", 30, false, 0},
        {1, "frames=45,full=1", 45, true, 2}, {2, "frames=45,full=1", 45, true, 2}, {3, "frames=45,full=1", 45, true, 2},
    };
    QStringList paths;
    for (const File& f : files) {
        // The running number keeps the two files of a preset apart: preset1-0.bvh is the plain
        // one, preset1-3.bvh the full one.
        const QString path = dir.filePath(QStringLiteral("preset%1-%2.bvh").arg(f.preset).arg(int(paths.size())));
        const char* preset = f.preset == 1 ? "Motion Builder" : f.preset == 2 ? "3D Studio Max" : "Poser 6";
        const ProcessResult r =
            run(korhostPath(), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                                QStringLiteral("export"), QStringLiteral("BvhOutput"), QStringLiteral("--recording"),
                                QStringLiteral("synthetic:") + QLatin1String(f.options), QStringLiteral("--out"), path,
                                QStringLiteral("--set"), QStringLiteral("outputPreset=") + QLatin1String(preset)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        paths << path;
    }
    const QString report = dir.filePath(QStringLiteral("report.json"));
    // Blender runs without a window and without the user's own preferences. It leaves what follows
    // "--" to the script, which gets the report's path first and then the BVH files.
    const ProcessResult r = run(blender, QStringList{QStringLiteral("-b"), QStringLiteral("--factory-startup"),
                                                     QStringLiteral("--python"),
                                                     sourceDir() + QStringLiteral("/tests/blender_import.py"),
                                                     QStringLiteral("--"), report} +
                                             paths,
                                600000);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject results = QJsonDocument::fromJson(readAll(report)).object().value(QStringLiteral("files")).toObject();
    // A report that is missing or is not JSON parses to an empty object and stops here with
    // Blender's output, before a lookup below could take an absent file for one without bones.
    ASSERT_EQ(results.size(), paths.size()) << r.out.toStdString();
    for (int i = 0; i < paths.size(); ++i) {
        const File& f = files[i];
        SCOPED_TRACE(paths[i].toStdString());
        const QJsonObject o = results.value(paths[i]).toObject();
        ASSERT_FALSE(o.contains(QStringLiteral("error"))) << o.value(QStringLiteral("error")).toString().toStdString();
        // The full file of preset 1 must give 23 + 2 + 30 = 55 bones, that of preset 3 has 53. End
        // Sites are not among them.
        QStringList expected = bodyBones(f.preset);
        for (int p = 1; p <= f.props; ++p)
            expected << QStringLiteral("Prop%1").arg(p);
        if (f.fingers)
            for (const char* side : {"Left", "Right"})
                for (int finger = 0; finger < 5; ++finger)
                    for (const char* part : {"", "1", "2"})
                        expected << QStringLiteral("%1Finger%2%3").arg(QLatin1String(side)).arg(finger).arg(QLatin1String(part));
        QStringList bones;
        for (const QJsonValue& b : o.value(QStringLiteral("bones")).toArray())
            bones << b.toString();
        // Sorting takes the importer's bone order out of the comparison, while a missing, extra or
        // doubled bone still shows.
        expected.sort();
        bones.sort();
        EXPECT_EQ(bones, expected);
        // The importer puts the first motion line on frame 1, so a file of 30 lines ends on frame
        // 30.
        EXPECT_EQ(o.value(QStringLiteral("frame_start")).toInt(), 1);
        EXPECT_EQ(o.value(QStringLiteral("frame_end")).toInt(), f.frames);
        // The rate is worked out from the frame time in the text, hence a small tolerance around
        // 60.
        EXPECT_NEAR(o.value(QStringLiteral("fps")).toDouble(), 60.0, 0.01);
    }
}

} // namespace
