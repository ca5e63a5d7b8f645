// korhost over the plug-ins of the build. Their settings tables as korhost
// shows and checks them: every key, default and description as the plug-ins
// registered them before the tables existed (data/plugin-settings.json,
// taken from `korhost list` then), the accepted values that `list` prints,
// and `--set` refusing a value its setting does not accept before anything
// is written. What the terminal gets: the summary on standard output, notes
// that say what is missing and why, no Qt chatter without --verbose.

#include "clirun.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <string>

namespace {

using clirun::Outcome;

class PluginCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clirun::ensureApplication();
        ASSERT_TRUE(m_dir.isValid());
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // runtimeDir false leaves XDG_RUNTIME_DIR unset, which Qt remarks on.
    Outcome korhost(const QStringList& args, bool runtimeDir = true)
    {
        QProcessEnvironment env = clirun::environment(m_dir, runtimeDir);
        env.insert(QStringLiteral("QT_MEDIA_BACKEND"), QStringLiteral("ffmpeg"));
        return clirun::run(QStringLiteral(DAVREL_BINARY_DIR "/bin/korhost"),
                           QStringList{QStringLiteral("--plugins"), QStringLiteral(DAVREL_PLUGIN_DIR),
                                       QStringLiteral("--plugins-only"), QStringLiteral("--settings"),
                                       path(QStringLiteral("settings"))} +
                               args,
                           env);
    }

    // The plug-ins' settings as `korhost list` shows them: IID -> key -> row.
    QMap<QString, QMap<QString, QJsonObject>> listed()
    {
        const Outcome r = korhost({QStringLiteral("list")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        QMap<QString, QMap<QString, QJsonObject>> all;
        for (const QJsonValue& p : QJsonDocument::fromJson(r.out.toUtf8()).object().value(QStringLiteral("plugins")).toArray())
            for (const QJsonValue& s : p.toObject().value(QStringLiteral("settings")).toArray())
                all[p.toObject().value(QStringLiteral("IID")).toString()][s.toObject().value(QStringLiteral("key")).toString()] =
                    s.toObject();
        return all;
    }

    QTemporaryDir m_dir;
};

// Every key, default (value and JSON type) and description stays as the
// plug-ins registered them before; every row says what it accepts.
TEST_F(PluginCli, KeysDefaultsAndDescriptionsAreUnchanged)
{
    QFile f(QStringLiteral(DAVREL_SOURCE_DIR "/platform/korhost/tests/data/plugin-settings.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject before = QJsonDocument::fromJson(f.readAll()).object();
    ASSERT_EQ(before.size(), 5);
    const auto now = listed();
    for (auto p = before.begin(); p != before.end(); ++p) {
        SCOPED_TRACE(p.key().toStdString());
        const QJsonObject keys = p.value().toObject();
        ASSERT_EQ(now.value(p.key()).size(), keys.size());
        for (auto k = keys.begin(); k != keys.end(); ++k) {
            SCOPED_TRACE(k.key().toStdString());
            const QJsonObject row = now.value(p.key()).value(k.key());
            const QJsonObject old = k.value().toObject();
            EXPECT_EQ(row.value(QStringLiteral("default")), old.value(QStringLiteral("default")));
            EXPECT_EQ(row.value(QStringLiteral("default")).type(), old.value(QStringLiteral("default")).type());
            EXPECT_EQ(row.value(QStringLiteral("description")), old.value(QStringLiteral("description")));
            EXPECT_FALSE(row.value(QStringLiteral("accepts")).toString().isEmpty());
            EXPECT_FALSE(row.value(QStringLiteral("type")).toString().isEmpty());
        }
    }
}

// The accepted values of the settings whose descriptions name them.
TEST_F(PluginCli, ListShowsTheAcceptedValues)
{
    const auto now = listed();
    const struct {
        const char* plugin;
        const char* key;
        const char* accepts;
    } cases[] = {
        {"FbxOutput", "outputPreset", "one of 1 (Skeleton), 0 (Nodes)"},
        {"FbxOutput", "exportFormat", "one of \"ascii\" (ASCII), \"binary\" (Binary)"},
        {"FbxOutput", "naming", "one of \"default\" (Default), \"unreal\" (Unreal)"},
        {"FbxOutput", "timeIncrementMode", "one of 0 (Fixed), 1 (Dynamic)"},
        {"BvhOutput", "outputPreset", "one of \"Motion Builder\", \"3D Studio Max\", \"Poser 6\""},
        {"KorxExport", "korxVersion", "one of 3, 4"},
        {"KorxExport", "includeVelocity", "true or false"},
        {"SheetExport", "frameSkip", "an integer from 0"},
        {"VideoExport", "frameRate", "one of 24, 25, 30, 50, 60, 120"},
        {"VideoExport", "encoder", "one of 0 (mpeg-4 (.mp4)), 1 (mpeg-4 (.avi))"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(now.value(QLatin1String(c.plugin)).value(QLatin1String(c.key)).value(QStringLiteral("accepts")).toString(),
                  QString::fromUtf8(c.accepts))
            << c.plugin << " " << c.key;
    const QJsonArray presets = now.value(QStringLiteral("FbxOutput")).value(QStringLiteral("outputPreset")).value(QStringLiteral("allowed")).toArray();
    ASSERT_EQ(presets.size(), 2);
    EXPECT_EQ(presets[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Skeleton"));
    EXPECT_EQ(presets[0].toObject().value(QStringLiteral("value")), QJsonValue(1));
    const QJsonArray resolutions =
        now.value(QStringLiteral("VideoExport")).value(QStringLiteral("targetResolution")).value(QStringLiteral("allowed")).toArray();
    ASSERT_EQ(resolutions.size(), 9);
    EXPECT_EQ(resolutions[3].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("800 x 600"));
    const QJsonObject scale = now.value(QStringLiteral("BvhOutput")).value(QStringLiteral("outputScale"));
    EXPECT_EQ(scale.value(QStringLiteral("range")).toObject().value(QStringLiteral("minimum")), QJsonValue(0.001));
    EXPECT_EQ(scale.value(QStringLiteral("range")).toObject().value(QStringLiteral("maximum")), QJsonValue(1e6));
    EXPECT_FALSE(scale.value(QStringLiteral("range")).toObject().value(QStringLiteral("minimumExclusive")).toBool());
}

// The timecode input keeps its settings itself and registers none; list
// shows the six its options page edits, from its table, as it shows the
// exporters' settings.
// The five settings that are accepted but change nothing are marked, beside
// their own descriptions; no other setting is.
TEST_F(PluginCli, ListMarksTheSettingsWithoutEffect)
{
    const auto now = listed();
    const QSet<QString> inert{"SheetExport/generalInfo", "KorxExport/includePosition", "KorxExport/includeOrientation",
                              "VideoExport/videoQuality", "BvhOutput/debug"};
    int marked = 0;
    for (auto p = now.cbegin(); p != now.cend(); ++p)
        for (auto k = p.value().cbegin(); k != p.value().cend(); ++k) {
            const QString name = p.key() + QLatin1Char('/') + k.key();
            const QJsonObject s = k.value();
            EXPECT_EQ(s.value(QStringLiteral("note")).toString(),
                      inert.contains(name) ? QStringLiteral("(no effect)") : QString())
                << name.toStdString();
            EXPECT_FALSE(s.value(QStringLiteral("description")).toString().contains(QStringLiteral("no effect")))
                << name.toStdString();
            marked += inert.contains(name) ? 1 : 0;
        }
    EXPECT_EQ(marked, 5);
}

TEST_F(PluginCli, ListShowsTheTimecodeSettings)
{
    if (!QFileInfo::exists(QStringLiteral(DAVREL_PLUGIN_DIR "/libltcsync.so")))
        GTEST_SKIP() << "the timecode plug-in is not built";
    const auto now = listed();
    const QMap<QString, QJsonObject> ltc = now.value(QStringLiteral("LtcSync"));
    const struct {
        const char* key;
        const char* type;
        QJsonValue defaultValue;
        const char* accepts;
    } cases[] = {
        {"selectedAudioDevice", "text", QJsonValue(QString()), "any text"},
        {"enabled", "bool", QJsonValue(false), "true or false"},
        {"synchronizeEnabled", "bool", QJsonValue(true), "true or false"},
        {"synchronizeEverySoManySeconds", "int", QJsonValue(1), "an integer from 1"},
        {"logReceivedTimeCodes", "bool", QJsonValue(false), "true or false"},
        {"logReceivedTimeCodesEverySoManySeconds", "int", QJsonValue(1), "an integer from 1"},
    };
    EXPECT_EQ(ltc.size(), 6) << QStringList(ltc.keys()).join(' ').toStdString();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(ltc.contains(QLatin1String(c.key)));
        const QJsonObject row = ltc.value(QLatin1String(c.key));
        EXPECT_EQ(row.value(QStringLiteral("type")).toString(), QLatin1String(c.type));
        EXPECT_EQ(row.value(QStringLiteral("default")), c.defaultValue);
        EXPECT_EQ(row.value(QStringLiteral("accepts")).toString(), QLatin1String(c.accepts));
        EXPECT_FALSE(row.value(QStringLiteral("description")).toString().isEmpty());
    }
    const QJsonObject range = ltc.value(QStringLiteral("synchronizeEverySoManySeconds")).value(QStringLiteral("range")).toObject();
    EXPECT_EQ(range.value(QStringLiteral("minimum")), QJsonValue(1));
    EXPECT_EQ(range.value(QStringLiteral("maximum")), QJsonValue(2147483647));
}

// A value its setting does not accept: status 1 and one line naming the
// plug-in, the key and what it accepts; no file is written.
TEST_F(PluginCli, SetRefusesValuesTheSettingDoesNotAccept)
{
    const struct {
        const char* plugin;
        const char* extension;
        const char* set;
        const char* message;
    } cases[] = {
        {"KorxExport", "korx", "includeVelocity=no", "includeVelocity takes true or false, not \"no\""},
        {"KorxExport", "korx", "includeVelocity=off", "includeVelocity takes true or false, not \"off\""},
        {"KorxExport", "korx", "includeVelocity=maybe", "includeVelocity takes true or false, not \"maybe\""},
        {"KorxExport", "korx", "frameSkip=abc", "frameSkip takes an integer from 0, not \"abc\""},
        {"KorxExport", "korx", "frameSkip=-5", "frameSkip takes an integer from 0, not \"-5\""},
        {"KorxExport", "korx", "korxVersion=5", "korxVersion takes one of 3, 4, not \"5\""},
        {"SheetExport", "xlsx", "markers=yes", "markers takes true or false, not \"yes\""},
        {"VideoExport", "mp4", "targetResolution=99",
         "targetResolution takes one of 0 (480 x 320), 1 (640 x 360), 2 (640 x 480), 3 (800 x 600), 4 (960 x 540), "
         "5 (1024 x 768), 6 (1200 x 800), 7 (1280 x 720), 8 (1920 x 1080), not \"99\""},
        // A size not in the table, however it is written.
        {"VideoExport", "mp4", "targetResolution=1920x1200",
         "targetResolution takes one of 0 (480 x 320), 1 (640 x 360), 2 (640 x 480), 3 (800 x 600), 4 (960 x 540), "
         "5 (1024 x 768), 6 (1200 x 800), 7 (1280 x 720), 8 (1920 x 1080), not \"1920x1200\""},
        {"VideoExport", "mp4", "targetResolution=1920 x", "targetResolution takes one of 0 (480 x 320)"},
        {"VideoExport", "mp4", "targetResolution=x1080", "targetResolution takes one of 0 (480 x 320)"},
        {"VideoExport", "mp4", "targetResolution=1920x1080x3", "targetResolution takes one of 0 (480 x 320)"},
        {"VideoExport", "mp4", "frameRate=23", "frameRate takes one of 24, 25, 30, 50, 60, 120, not \"23\""},
        {"FbxOutput", "fbx", "exportFormat=banana",
         "exportFormat takes one of \"ascii\" (ASCII), \"binary\" (Binary), not \"banana\""},
        {"FbxOutput", "fbx", "outputPreset=Bones", "outputPreset takes one of 1 (Skeleton), 0 (Nodes), not \"Bones\""},
        {"FbxOutput", "fbx", "outputScale=0", "outputScale takes a number from 0.001 to 1000000 (offered: 1000 (millimeters)"},
        {"BvhOutput", "bvh", "outputScale=nan", "outputScale takes a number from 0.001 to 1000000 (offered: 1000 (millimeters)"},
        {"BvhOutput", "bvh", "outputScale=-100", "outputScale takes a number from 0.001 to 1000000"},
        {"BvhOutput", "bvh", "useCalibrationPose=2", "useCalibrationPose takes true or false, not \"2\""},
        {"BvhOutput", "bvh", "outputScal=10", "there is no setting outputScal (settings: debug, outputScale, "
                                              "outputPreset, useCalibrationPose, frameSkip)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.set);
        const QString out = path(QStringLiteral("out.%1").arg(QLatin1String(c.extension)));
        const Outcome r = korhost({QStringLiteral("export"), QLatin1String(c.plugin), QStringLiteral("--recording"),
                                   QStringLiteral("synthetic:frames=3"), QStringLiteral("--out"), out,
                                   QStringLiteral("--set"), QLatin1String(c.set)});
        EXPECT_EQ(r.status, 1);
        const QString head = QStringLiteral("korhost: --set: %1: %2").arg(QLatin1String(c.plugin), QString::fromUtf8(c.message));
        EXPECT_TRUE(r.err.startsWith(head)) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_EQ(r.out, QString());
        EXPECT_FALSE(QFileInfo::exists(out));
    }
}

// Accepted forms: names of choices, true and false, whole and fractional
// scales; the file is written.
TEST_F(PluginCli, SetTakesTheAcceptedForms)
{
    const struct {
        const char* plugin;
        const char* extension;
        QStringList sets;
        const char* fileStart;
    } cases[] = {
        {"FbxOutput", "fbx", {QStringLiteral("outputPreset=Nodes"), QStringLiteral("exportFormat=Binary")},
         "Kaydara FBX Binary"},
        {"FbxOutput", "fbx", {QStringLiteral("outputPreset=skeleton"), QStringLiteral("outputScale=2.5")},
         "; FBX 7.4.0 project file"},
        {"BvhOutput", "bvh", {QStringLiteral("outputScale=inches"), QStringLiteral("useCalibrationPose=FALSE")},
         "HIERARCHY"},
        {"KorxExport", "korx", {QStringLiteral("includeVelocity=false"), QStringLiteral("frameSkip=12"),
                                QStringLiteral("korxVersion=3")},
         "<?xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.sets.join(' ').toStdString());
        const QString out = path(QStringLiteral("ok.%1").arg(QLatin1String(c.extension)));
        QStringList args{QStringLiteral("export"), QLatin1String(c.plugin), QStringLiteral("--recording"),
                         QStringLiteral("synthetic:frames=3"), QStringLiteral("--out"), out};
        for (const QString& s : c.sets)
            args << QStringLiteral("--set") << s;
        const Outcome r = korhost(args);
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.read(64).startsWith(c.fileStart));
        f.close();
        QFile::remove(out);
    }
}

// A picture size names its entry of the resolution table however it is
// written (x or X, with or without blanks); what is stored and passed to
// the plug-in stays the entry's index, and the index itself still works.
TEST_F(PluginCli, ResolutionsByTheirSize)
{
    const struct {
        const char* given;
        int index;
        int width;
    } cases[] = {
        {"1920x1080", 8, 1920}, {"1920 X 1080", 8, 1920}, {" 1920x 1080", 8, 1920},
        {"1920 x 1080", 8, 1920}, {"640X360", 1, 640},      {"8", 8, 1920},
        {"3", 3, 800},
    };
    const bool probe = QFileInfo::exists(QStringLiteral("/usr/bin/ffprobe"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const QString out = path(QStringLiteral("size.mp4"));
        const QString report = path(QStringLiteral("size.json"));
        const Outcome r = korhost({QStringLiteral("export"), QStringLiteral("VideoExport"), QStringLiteral("--recording"),
                                   QStringLiteral("synthetic:frames=2"), QStringLiteral("--out"), out,
                                   QStringLiteral("--set"), QStringLiteral("targetResolution=") + QLatin1String(c.given),
                                   QStringLiteral("--report"), report});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QJsonValue stored =
            QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("settings")).toObject().value(
                QStringLiteral("targetResolution"));
        EXPECT_EQ(stored, QJsonValue(c.index));
        if (probe) {
            const davrel::SpawnResult p = davrel::spawnAndWait(
                QStringLiteral("/usr/bin/ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                 QStringLiteral("-show_entries"), QStringLiteral("stream=width"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), out},
                30000);
            ASSERT_EQ(p.exitCode, 0) << p.err.toStdString();
            EXPECT_EQ(p.out.trimmed().toInt(), c.width);
        }
        QFile::remove(out);
        QFile::remove(report);
    }
}

// The FBX kit's banner and "Program Success!" stay off standard output,
// which holds the summary only.
TEST_F(PluginCli, ExportPrintsOnlyItsSummary)
{
    for (const char* plugin : {"FbxOutput", "BvhOutput", "KorxExport"}) {
        const QString out = path(QStringLiteral("only.%1").arg(QLatin1String(plugin)));
        const Outcome r = korhost({QStringLiteral("export"), QLatin1String(plugin), QStringLiteral("--recording"),
                                   QStringLiteral("synthetic:frames=3"), QStringLiteral("--out"), out});
        EXPECT_EQ(r.status, 0) << plugin << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("exported frames 0 to 2 through %1 to %2\n").arg(QLatin1String(plugin), out))
            << plugin;
    }
}

// The FBX kit's own lines (its banner, the file format, "Program Success!")
// are held back unless --verbose; a failed export states its reason once
// and never says "Program Success!", verbose or not.
TEST_F(PluginCli, FbxKitLinesOnlyWhenVerbose)
{
    const QString out = path(QStringLiteral("kit.fbx"));
    const QStringList plain{QStringLiteral("export"), QStringLiteral("FbxOutput"), QStringLiteral("--recording"),
                            QStringLiteral("synthetic:frames=20,invalid=10"), QStringLiteral("--out"), out};
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "verbose" : "quiet");
        const QStringList args = verbose ? QStringList{QStringLiteral("--verbose")} + plain : plain;
        Outcome r = korhost(args);
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.err.contains(QStringLiteral("Program Success!")), verbose) << r.err.toStdString();
        EXPECT_EQ(r.err.contains(QStringLiteral("FBX kit version")), verbose) << r.err.toStdString();
        // Refused when it starts: a range without a valid pose (every tenth
        // frame has none).
        r = korhost(args + QStringList{QStringLiteral("--frames"), QStringLiteral("9:9")});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.count(QStringLiteral("holds no valid pose")), 1) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Program Success!"))) << r.err.toStdString();
        // Refused as well when the only frame the skip takes has no pose.
        r = korhost(args + QStringList{QStringLiteral("--frames"), QStringLiteral("9:19"), QStringLiteral("--set"),
                                       QStringLiteral("frameSkip=19"), QStringLiteral("--set"),
                                       QStringLiteral("useCalibrationPose=false")});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.count(QStringLiteral("holds no valid pose")), 1) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral("Program Success!"))) << r.err.toStdString();
    }
}

// A range whose exported frames hold no valid pose is refused alike by
// every exporter: one line naming the range, status 2, no file, nothing on
// standard output. Every fifth frame of the take has no pose.
TEST_F(PluginCli, EveryExporterRefusesARangeWithoutAValidPose)
{
    struct Case {
        const char* frames;
        const char* skip; // nullptr: the plug-in's default
        const char* range;
    };
    const Case cases[] = {
        {"29:29", nullptr, "frames 29 to 29"},
        {"4:4", "0", "frames 4 to 4"},
        // The skip takes frames 4, 14 and 24 only.
        {"4:29", "9", "frames 4 to 29"},
    };
    for (const char* plugin : {"KorxExport", "BvhOutput", "FbxOutput", "SheetExport", "VideoExport"}) {
        for (const Case& c : cases) {
            if (c.skip && QLatin1String(plugin) == QLatin1String("VideoExport"))
                continue;
            SCOPED_TRACE(std::string(plugin) + " " + c.frames);
            const QString out = path(QStringLiteral("refused-%1.out").arg(QLatin1String(plugin)));
            QStringList args{QStringLiteral("export"), QLatin1String(plugin), QStringLiteral("--recording"),
                             QStringLiteral("synthetic:frames=30,full=1,invalid=5"), QStringLiteral("--out"), out,
                             QStringLiteral("--frames"), QLatin1String(c.frames)};
            if (c.skip)
                args << QStringLiteral("--set") << QStringLiteral("frameSkip=%1").arg(QLatin1String(c.skip));
            const Outcome r = korhost(args);
            EXPECT_EQ(r.status, 2) << r.err.toStdString();
            EXPECT_EQ(r.err, QStringLiteral("korhost: export failed: The export range (%1) holds no valid pose: there "
                                            "is nothing to export.\n")
                                 .arg(QLatin1String(c.range)));
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_FALSE(QFileInfo::exists(out));
            EXPECT_EQ(QDir(m_dir.path()).entryList(QStringList{QStringLiteral("refused-*")}, QDir::Files | QDir::Hidden),
                      QStringList());
        }
    }
    // A range the skip leaves one valid frame in is exported.
    const QString out = path(QStringLiteral("kept.korx"));
    const Outcome r = korhost({QStringLiteral("export"), QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                               QStringLiteral("synthetic:frames=30,full=1,invalid=5"), QStringLiteral("--out"), out,
                               QStringLiteral("--frames"), QStringLiteral("4:29"), QStringLiteral("--set"),
                               QStringLiteral("frameSkip=8")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(out));
}

// A KORX file keeps no ergonomic or finger joint angles: re-exporting one
// through a plug-in that asks for them says so, instead of a count of
// values "the recording does not hold".
TEST_F(PluginCli, ReexportOfAKorxFileSaysWhatIsMissingAndWhy)
{
    const QString korx = path(QStringLiteral("take.korx"));
    Outcome r = korhost({QStringLiteral("export"), QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                         QStringLiteral("synthetic:frames=4,full=1"), QStringLiteral("--out"), korx});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    r = korhost({QStringLiteral("export"), QStringLiteral("SheetExport"), QStringLiteral("--recording"), korx,
                 QStringLiteral("--out"), path(QStringLiteral("take.xlsx"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("pose values the recording does not hold"))) << r.err.toStdString();
    // The angles a KORX file never keeps, said once and plainly; the sensor
    // data the KORX writer was not asked for.
    const QString angles = QStringLiteral(
        "korhost: note: a KORX file keeps no ergonomic or finger joint angles, so an export from one leaves those "
        "columns empty");
    EXPECT_TRUE(r.err.startsWith(angles + QStringLiteral("; the plug-in also asked for sensor data (")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.endsWith(QStringLiteral(" reads), which this file was written without\n"))) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QStringLiteral("korhost:")), 1) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("ergonomic joint angles ("))) << r.err.toStdString();
    // A KORX file written with every data kind: the angles alone.
    const QString all = path(QStringLiteral("all.korx"));
    QStringList writeAll{QStringLiteral("export"), QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                         QStringLiteral("synthetic:frames=4,full=1"), QStringLiteral("--out"), all};
    for (const QString& key : listed().value(QStringLiteral("KorxExport")).keys())
        if (key.startsWith(QLatin1String("include")))
            writeAll << QStringLiteral("--set") << key + QStringLiteral("=true");
    r = korhost(writeAll);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    writeAll[3] = all;
    writeAll[5] = path(QStringLiteral("again.korx"));
    r = korhost(writeAll);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, angles + QLatin1Char('\n'));
    // From the synthetic recording, which holds them, nothing is missing.
    r = korhost({QStringLiteral("export"), QStringLiteral("SheetExport"), QStringLiteral("--recording"),
                 QStringLiteral("synthetic:frames=4,full=1"), QStringLiteral("--out"), path(QStringLiteral("s.xlsx"))});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("note:"))) << r.err.toStdString();
}

// A frame of a KORX file that the importer finds invalid (here a value that
// is not a number) is a frame without a pose; the frames after it keep their
// places by their times, also where the file leaves out frames that had no
// pose: the BVH of the damaged file differs from that of the whole one in
// that frame's line alone.
TEST_F(PluginCli, AnInvalidFrameOfAKorxFileMovesNoOtherFrame)
{
    const QString whole = path(QStringLiteral("whole.korx"));
    Outcome r = korhost({QStringLiteral("export"), QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                         QStringLiteral("synthetic:frames=40,invalid=10"), QStringLiteral("--out"), whole});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QByteArray text = in.readAll();
    in.close();
    // The file's frame 20 comes after the left-out frame 9: its first
    // orientation value becomes "nan".
    const qsizetype frame = text.indexOf("index=\"20\" type=\"normal\"");
    ASSERT_GT(frame, 0);
    const qsizetype value = text.indexOf("<orientation>", frame) + qsizetype(sizeof "<orientation>") - 1;
    ASSERT_GT(value, frame);
    text.replace(value, text.indexOf(' ', value) - value, "nan");
    const QString damaged = path(QStringLiteral("damaged.korx"));
    QFile out(damaged);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(text) == text.size());
    out.close();
    const auto motion = [&](const QString& korx, const QString& bvh) {
        const Outcome e = korhost({QStringLiteral("export"), QStringLiteral("BvhOutput"), QStringLiteral("--recording"),
                                   korx, QStringLiteral("--out"), bvh});
        EXPECT_EQ(e.status, 0) << e.err.toStdString();
        QFile f(bvh);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        const qsizetype start = lines.indexOf(QByteArray("MOTION"));
        return start < 0 ? QList<QByteArray>() : lines.mid(start + 1);
    };
    const QList<QByteArray> a = motion(whole, path(QStringLiteral("whole.bvh")));
    const QList<QByteArray> b = motion(damaged, path(QStringLiteral("damaged.bvh")));
    // The take's frames 0 to 38 (its frame 39, the last, had no pose).
    ASSERT_FALSE(a.isEmpty());
    EXPECT_EQ(a.first().trimmed(), QByteArray("Frames: 39"));
    ASSERT_EQ(a.size(), b.size());
    // Lines: "Frames", "Frame Time", then frame 0 on.
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (i == 2 + 20)
            EXPECT_NE(a[i], b[i]) << "frame 20";
        else
            EXPECT_EQ(a[i].toStdString(), b[i].toStdString()) << "line " << i;
    }
}

// Qt's own remarks reach the terminal only with --verbose.
TEST_F(PluginCli, QtMessagesOnlyWithVerbose)
{
    const QString png = path(QStringLiteral("page.png"));
    const QStringList page{QStringLiteral("page"), QStringLiteral("BvhOutput"), QStringLiteral("--png"), png};
    const Outcome quiet = korhost(page, false);
    EXPECT_EQ(quiet.status, 0) << quiet.err.toStdString();
    EXPECT_EQ(quiet.err, QString());
    const Outcome verbose = korhost(QStringList{QStringLiteral("--verbose")} + page, false);
    EXPECT_EQ(verbose.status, 0) << verbose.err.toStdString();
    EXPECT_TRUE(verbose.err.contains(QStringLiteral("XDG_RUNTIME_DIR"))) << verbose.err.toStdString();
}

// Failures reach the terminal in korhost's words, without the plug-ins'
// source positions (their diagnostics are for a log: --verbose).
TEST_F(PluginCli, FailuresNameNoSourceFiles)
{
    const QString bad = path(QStringLiteral("broken.korx"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<korx version=\"4\"><frames>");
    f.close();
    const struct {
        QStringList args;
        const char* reason;
    } cases[] = {
        {{QStringLiteral("import"), bad}, "Error parsing XML"},
        {{QStringLiteral("export"), QStringLiteral("BvhOutput"), QStringLiteral("--recording"),
          QStringLiteral("synthetic:frames=3"), QStringLiteral("--out"), path(QStringLiteral("no/such/dir/x.bvh"))},
         "export failed"},
    };
    for (const auto& c : cases) {
        const std::string line = c.args.join(' ').toStdString();
        const Outcome r = korhost(c.args);
        EXPECT_NE(r.status, 0) << line;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.reason))) << line << ": " << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QStringLiteral(".cpp"))) << line << ": " << r.err.toStdString();
        const Outcome verbose = korhost(QStringList{QStringLiteral("--verbose")} + c.args);
        EXPECT_TRUE(verbose.err.contains(QStringLiteral(".cpp"))) << line << ": " << verbose.err.toStdString();
        EXPECT_FALSE(verbose.err.contains(QStringLiteral(DAVREL_SOURCE_DIR))) << line << ": " << verbose.err.toStdString();
    }
}

} // namespace
