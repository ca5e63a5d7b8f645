// The built plug-in driven by the stand-in host (`korhost export`) over the
// synthetic recording with every kind of data: every data kind switched on,
// each switched off in turn, and all off, for format versions 3 and 4. Each
// file is read by the independent python reader (element order, number
// formats, integrity value) and validated by xmllint against the schema.

#include "korxtesthelpers.h"

#include <plugintestsupport.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

#include <davrel_spawn.h>
#include <memory>

using namespace korxtest;

namespace {

// Runs the korhost process once per export and judges the result from outside, by exit code, error
// text and the file left behind. exportAndCheck uses the rows of kinds() twice, to build the --set
// switches and to fill an Expectation, then compares that with the JSON summary returned by
// check(). The exit code is asserted before the file is read, since a failed run may leave none.
// The remaining tests build their own command lines for frame skipping, write errors, interruption
// and non-finite numbers. Each test puts its settings in its own temporary folder, so no state
// passes between tests.
constexpr auto korhost = &plugintest::korhostPath;

// Ties one include switch to the elements it adds to the file. Empty lists mean the switch adds no
// element: includeTimeCode shows up only as frame attributes, which exportAndCheck handles apart.
struct Kind {
    const char* setting;
    // Children expected in each normal frame when the switch is on; the special frames at the
    // start never get them.
    QStringList frameElements;
    // Elements expected beside the frames when the switch is on. Several rows may name the same
    // one: "sensors" is needed as long as any of the five sensor switches is on.
    QStringList headElements;
};

// Position and orientation have no row, so their switches are never passed and Expectation lists
// their elements from the start. A new switch needs a row here, and its elements need a place in
// kFrameOrder or kHeadOrder, or the expected lists will lack them. The order of the rows does not
// matter.
const QList<Kind>& kinds()
{
    static const QList<Kind> k = {
        {"includeVelocity", {"velocity"}, {}},
        {"includeAcceleration", {"acceleration"}, {}},
        {"includeAngularVelocity", {"angularVelocity"}, {}},
        {"includeAngularAcceleration", {"angularAcceleration"}, {}},
        {"includeGlobalPosition", {"globalPosition"}, {}},
        {"includeExternalData", {"externalData"}, {"externalChannels"}},
        {"includeContacts", {"footContacts"}, {"footContactDefinition"}},
        {"includeSensorFreeAcceleration", {"sensorFreeAcceleration"}, {"sensors"}},
        {"includeSensorMagneticField", {"sensorMagneticField"}, {"sensors"}},
        {"includeSensorOrientation", {"sensorOrientation"}, {"sensors"}},
        {"includeSensorAcceleration", {"sensorAcceleration"}, {"sensors"}},
        {"includeSensorAngularVelocity", {"sensorAngularVelocity"}, {"sensors"}},
        {"includeJointAngle",
         {"jointAngle", "jointAngleXZY", "jointAngleFingersLeft", "jointAngleFingersLeftXZY", "jointAngleFingersRight",
          "jointAngleFingersRightXZY", "jointAngleErgo", "jointAngleErgoXZY"},
         {"joints", "ergonomicJointAngles", "fingerTrackingJointsLeft", "fingerTrackingJointsRight"}},
        {"includeCenterOfMass", {"centerOfMass"}, {}},
        {"includeTimeCode", {}, {}},
    };
    return k;
}

// The order the children of a normal frame must follow. ordered() filters this list, so a name
// missing here drops out of the expectation without notice, and the comparison fails once a file
// contains that element.
const QStringList kFrameOrder{
    "orientation", "position", "velocity", "acceleration", "angularVelocity", "angularAcceleration",
    "globalPosition", "externalData", "footContacts", "sensorFreeAcceleration", "sensorMagneticField",
    "sensorOrientation", "sensorAcceleration", "sensorAngularVelocity", "jointAngle", "jointAngleXZY",
    "jointAngleFingersLeft", "jointAngleFingersLeftXZY", "jointAngleFingersRight", "jointAngleFingersRightXZY",
    "jointAngleErgo", "jointAngleErgoXZY", "centerOfMass", "orientationFingersLeft", "orientationFingersRight",
    "positionFingersLeft", "positionFingersRight", "marker"};
// The same for the elements around the frames; "frames" itself comes last, after every definition
// it may depend on.
const QStringList kHeadOrder{"comment",
                             "segments",
                             "sensors",
                             "joints",
                             "ergonomicJointAngles",
                             "footContactDefinition",
                             "fingerTrackingSegmentsLeft",
                             "fingerTrackingSegmentsRight",
                             "fingerTrackingJointsLeft",
                             "fingerTrackingJointsRight",
                             "externalChannels",
                             "frames"};

// A missing key or a value that is not an array gives an empty list, so a gap in the summary
// appears as a failed comparison in the caller and not as a crash.
QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& x : v.toArray())
        out << x.toString();
    return out;
}

// Walks the order and not the set, because a QSet has no dependable iteration order. With
// kFrameOrder, the set {velocity, position, orientation} gives orientation, position, velocity.
QStringList ordered(const QStringList& order, const QSet<QString>& present)
{
    QStringList out;
    for (const QString& e : order)
        if (present.contains(e))
            out << e;
    return out;
}

// What the file must hold. The initial values describe an export with every switch of kinds() off;
// exportAndCheck only adds to them.
struct Expectation {
    // The finger elements belong here because they are expected even with all switches off.
    QSet<QString> frame{"orientation", "position", "orientationFingersLeft", "orientationFingersRight",
                        "positionFingersLeft", "positionFingersRight"};
    QSet<QString> head{"comment", "segments", "fingerTrackingSegmentsLeft", "fingerTrackingSegmentsRight", "frames"};
    // Kept apart from the sets because time code changes the attributes of the frames, adding tc
    // and ms, and not their children.
    bool timeCode = false;
};

// Exports once with exactly the switches in on enabled and checks the whole file. A failing ASSERT
// leaves only this function, so the caller goes on with its next combination.
void exportAndCheck(int version, const QSet<QString>& on, const QString& label)
{
    // Adds the combination to every failure below; without it, failures from the many calls could
    // not be told apart.
    SCOPED_TRACE(label.toStdString() + " version " + std::to_string(version));
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.korx"));
    // The settings path lies in the new temporary folder, so nothing stored by an earlier run can
    // affect the switches.
    QStringList args{QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")), QStringLiteral("export"),
                     QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                     QStringLiteral("synthetic:frames=12,full=1"), QStringLiteral("--out"), out,
                     QStringLiteral("--set"), QStringLiteral("korxVersion=%1").arg(version)};
    Expectation e;
    // Every switch is passed explicitly, off as well as on, so the result does not rest on the
    // registered defaults.
    for (const Kind& k : kinds()) {
        const bool enabled = on.contains(QLatin1String(k.setting));
        args << QStringLiteral("--set") << QStringLiteral("%1=%2").arg(QLatin1String(k.setting), enabled ? "true" : "false");
        if (!enabled)
            continue;
        for (const QString& f : k.frameElements)
            e.frame.insert(f);
        // The set absorbs repeats: with only includeSensorMagneticField off, the other four sensor
        // rows still insert "sensors" once.
        for (const QString& h : k.headElements)
            e.head.insert(h);
        if (QLatin1String(k.setting) == QLatin1String("includeTimeCode"))
            e.timeCode = true;
    }
    const ProcessResult r = run(korhost(), args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(QFile::exists(out));

    EXPECT_EQ(validate(out), QString());
    // Starts as a failure, so a status that is never filled in cannot pass for success.
    int status = -1;
    const QJsonObject s = check(out, &status);
    ASSERT_EQ(status, 0) << QJsonDocument(s.value(QStringLiteral("errors")).toArray()).toJson().toStdString();

    EXPECT_EQ(s.value(QStringLiteral("version")).toString(), QString::number(version));
    EXPECT_EQ(strings(s.value(QStringLiteral("head"))), ordered(kHeadOrder, e.head));
    // The tag used for points depends on the format version, and no other point tag may appear.
    EXPECT_EQ(strings(s.value(QStringLiteral("pointTags"))), QStringList{version == 4 ? "pos_b" : "pos_s"});

    // The count attributes follow the head: sensorCount appears only with "sensors", and
    // jointCount and fingerJointCount only with "joints". The comparison covers their order too.
    QStringList framesAttributes{"segmentCount"};
    if (e.head.contains(QStringLiteral("sensors")))
        framesAttributes << QStringLiteral("sensorCount");
    if (e.head.contains(QStringLiteral("joints")))
        framesAttributes << QStringLiteral("jointCount") << QStringLiteral("fingerJointCount");
    EXPECT_EQ(strings(s.value(QStringLiteral("framesAttributeOrder"))), framesAttributes);

    // Special poses written ahead of the recorded frames: three for version 4, two for version 3.
    const QStringList specialTypes = version == 4 ? QStringList{"identity", "tpose", "tpose-isb"}
                                                  : QStringList{"npose", "tpose"};
    const QJsonArray frames = s.value(QStringLiteral("frames")).toArray();
    // The 12 recorded frames follow the special ones, giving 15 for version 4 and 14 for version
    // 3. This must be an ASSERT, as the loop below tells the two groups apart by position alone.
    ASSERT_EQ(frames.size(), specialTypes.size() + 12);
    const QStringList attributes = e.timeCode ? QStringList{"time", "index", "tc", "ms", "type"}
                                              : QStringList{"time", "index", "type"};
    for (int i = 0; i < frames.size(); ++i) {
        const QJsonObject f = frames[i].toObject();
        EXPECT_EQ(strings(f.value(QStringLiteral("attributes"))), attributes) << i;
        // Special frames carry only orientation and position, whatever is switched on, but have
        // the same attribute names as normal frames.
        if (i < specialTypes.size()) {
            EXPECT_EQ(f.value(QStringLiteral("type")).toString(), specialTypes[i]);
            EXPECT_EQ(strings(f.value(QStringLiteral("children"))), (QStringList{"orientation", "position"}));
            continue;
        }
        // Normal frames count from 0 again after the special ones: in version 4, i = 3 is n = 0
        // and i = 14 is n = 11.
        const int n = i - int(specialTypes.size());
        EXPECT_EQ(f.value(QStringLiteral("type")).toString(), QStringLiteral("normal"));
        EXPECT_EQ(f.value(QStringLiteral("index")).toString(), QString::number(n));
        // A copy for each frame, so the marker added for frame 0 does not stay in the expectation
        // for frames 1 to 11.
        QSet<QString> expected = e.frame;
        if (n == 0)
            expected.insert(QStringLiteral("marker")); // the synthetic markers sit on every 100th frame
        QStringList children = strings(f.value(QStringLiteral("children")));
        children.removeDuplicates(); // one externalData per channel
        EXPECT_EQ(children, ordered(kFrameOrder, expected)) << "frame " << n;
        if (e.frame.contains(QStringLiteral("externalData"))) {
            // The recording has two external channels, and each must give 40 values in every
            // normal frame.
            const QJsonArray external = f.value(QStringLiteral("external")).toArray();
            ASSERT_EQ(external.size(), 2);
            for (const QJsonValue& x : external)
                EXPECT_EQ(x.toObject().value(QStringLiteral("values")).toArray().size(), 40);
        }
    }
}

// With 15 rows in kinds() this makes 17 exports per version, 34 in all. Switching off one kind at
// a time shows that it removes its own elements and leaves the others alone.
TEST(KorxExportCli, EveryKindOnEachOffAllOff)
{
    // Stops here with one clear failure when the host has not been built, before any of the
    // exports is tried.
    ASSERT_TRUE(QFile::exists(korhost()));
    QSet<QString> all;
    for (const Kind& k : kinds())
        all.insert(QLatin1String(k.setting));
    for (int version : {3, 4}) {
        exportAndCheck(version, all, QStringLiteral("all on"));
        for (const Kind& k : kinds()) {
            QSet<QString> on = all;
            on.remove(QLatin1String(k.setting));
            exportAndCheck(version, on, QStringLiteral("without ") + QLatin1String(k.setting));
        }
        exportAndCheck(version, {}, QStringLiteral("all off"));
    }
}

// A frameSkip of 2 keeps one frame in three. The written index is the source frame divided by 3:
// frame 3 becomes 1, 9 becomes 3 and 24 becomes 8. Frame 6 has no pose and leaves a gap at 2, and
// frame 27 would have been 9.
TEST(KorxExportCli, FrameSkipThroughTheHost)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("skip.korx"));
    const ProcessResult r =
        run(korhost(), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")), QStringLiteral("export"),
                        QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                        QStringLiteral("synthetic:frames=30,channels=1,invalid=7"), QStringLiteral("--out"), out,
                        QStringLiteral("--set"), QStringLiteral("frameSkip=2"), QStringLiteral("--set"),
                        QStringLiteral("includeExternalData=true"), QStringLiteral("--frames"), QStringLiteral("3:29")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(validate(out), QString());
    int status = -1;
    const QJsonObject s = check(out, &status);
    ASSERT_EQ(status, 0);
    QStringList indices;
    // The special frames also carry an index, so they are filtered out by type before the
    // comparison.
    for (const QJsonValue& f : s.value(QStringLiteral("frames")).toArray())
        if (f.toObject().value(QStringLiteral("type")).toString() == QLatin1String("normal"))
            indices << f.toObject().value(QStringLiteral("index")).toString();
    // frames 3, 6, ..., 27 offered; every 7th frame (6, 13, 20, 27) has no pose
    EXPECT_EQ(indices, (QStringList{"1", "3", "4", "5", "6", "7", "8"}));
}

TEST(KorxExportCli, FullDiskFailsTheExport)
{
    // On Linux this device can be opened but refuses every write with "no space left", which
    // reaches the write error path without filling a real disk. Other systems may lack it.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    QTemporaryDir dir;
    const ProcessResult r =
        run(korhost(), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")), QStringLiteral("export"),
                        QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                        QStringLiteral("synthetic:frames=50"), QStringLiteral("--out"), QStringLiteral("/dev/full")});
    EXPECT_NE(r.exitCode, 0);
    // The system's reason, not Qt's "Unknown error" of a later buffered write.
    EXPECT_TRUE(r.err.contains(QStringLiteral("Writing \"/dev/full\" failed: No space left on device")))
        << r.err.toStdString();
}

TEST(KorxExportCli, InterruptedExportKeepsTheOldFile)
{
    // Ctrl-C part way through an export over an existing file: the stand-in
    // host keeps no partial results, so the old file stays as it was and
    // nothing else is left beside it.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("take.korx"));
    {
        // The inner block destroys f, which flushes and closes the file before the host starts.
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents");
    }
    // An export of a long take to target, sent Ctrl-C once it has begun
    // (the host's private folder beside the file exists; the file in it may
    // have no name yet) and a little more: it ends cancelled.
    const auto interrupted = [&](const QString& target) {
        davrel::SpawnedChild p;
        // The take is this long so that the export is still running when the signal is sent.
        ASSERT_TRUE(p.start(korhost(), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                                        QStringLiteral("export"), QStringLiteral("KorxExport"),
                                        QStringLiteral("--recording"), QStringLiteral("synthetic:frames=400000"),
                                        QStringLiteral("--out"), target}));
        const auto begun = [&] {
            // The folder's name starts with a dot, so QDir::Hidden is needed to see it. The second
            // call of interrupted relies on the first having left no such folder, or it would
            // count as begun at once.
            return !QDir(dir.path())
                        .entryList({QStringLiteral(".korhost-export-*")}, QDir::Dirs | QDir::Hidden)
                        .isEmpty();
        };
        QElapsedTimer clock;
        clock.start();
        // Ends when the host exits, the folder appears or a minute has passed, looking again about
        // every 20 ms.
        while (p.running() && !begun() && clock.elapsed() < 60000)
            p.waitForFinished(20);
        p.waitForFinished(500);
        // Also guards the kill below, which must not be sent to a process that has already ended.
        ASSERT_TRUE(p.running()) << "the export ended before it could be interrupted";
        ::kill(p.pid(), SIGINT);
        ASSERT_TRUE(p.waitForFinished(60000));
        // 130 is the customary exit code for an interrupt, 128 plus the signal number 2.
        EXPECT_EQ(p.exitCode(), 130);
        EXPECT_TRUE(QString::fromUtf8(p.err()).contains(QStringLiteral("export cancelled")));
    };
    interrupted(out);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old contents"));
    // Hidden entries are listed too, so a leftover private folder would fail this. entryList sorts
    // by name by default, which the literal order relies on.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("settings"), QStringLiteral("take.korx")}));

    // A new name that is interrupted leaves no file at all.
    interrupted(dir.filePath(QStringLiteral("fresh.korx")));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("settings"), QStringLiteral("take.korx")}));
}

// The parent folders do not exist and the export is expected not to create them, so it fails on
// opening the file, before any write; FullDiskFailsTheExport covers the later stage.
TEST(KorxExportCli, UnwritablePathFailsTheExport)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("no/such/dir/out.korx"));
    const ProcessResult r = run(korhost(), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                                            QStringLiteral("export"), QStringLiteral("KorxExport"),
                                            QStringLiteral("--recording"), QStringLiteral("synthetic:frames=5"),
                                            QStringLiteral("--out"), out});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Cannot open"))) << r.err.toStdString();
}

// A take read from a KORX file whose frame 2 holds nan, inf or -inf in a
// position or an orientation, exported again through the host: the file
// that comes out holds no number that is not finite, and the schema and the
// independent reader accept it.
TEST(KorxExportCli, NonFiniteValuesAreNeverWritten)
{
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings"));
    const QString source = dir.filePath(QStringLiteral("source.korx"));
    // An ordinary export supplies a well-formed KORX file to serve as the template for all cases.
    ProcessResult r = run(korhost(), {QStringLiteral("--settings"), settings, QStringLiteral("export"),
                                      QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                                      QStringLiteral("synthetic:frames=5"), QStringLiteral("--out"), source});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile in(source);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Never changed afterwards; each case edits its own copy, so just one bad value is present at
    // a time.
    const QString clean = QString::fromUtf8(in.readAll());
    in.close();

    struct Case {
        const char* element;
        int value; // among the element's numbers
        const char* text;
    };
    const Case cases[] = {
        {"position", 4, "nan"},    {"position", 0, "inf"},     {"position", 8, "-inf"},
        {"orientation", 5, "nan"}, {"orientation", 10, "inf"}, {"orientation", 15, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.element) + " " + c.text);
        // The value goes into frame 2's element in place of the number there.
        QString text = clean;
        const QString open = QStringLiteral("<%1>").arg(QLatin1String(c.element));
        // The closing quote is part of the pattern, so an index that merely begins with 2 cannot
        // match.
        const qsizetype frame = text.indexOf(QStringLiteral("index=\"2\""));
        ASSERT_GE(frame, 0);
        // Searching from the frame's position skips the same element in earlier frames. start lies
        // just after the opening tag and end at the "<" of the closing one, so the text between is
        // only the numbers.
        const qsizetype start = text.indexOf(open, frame) + open.size();
        const qsizetype end = text.indexOf(QLatin1Char('<'), start);
        QStringList numbers = text.mid(start, end - start).split(QLatin1Char(' '));
        // Guards the zero-based index used on the next line; value 15 needs at least 16 numbers.
        ASSERT_GT(numbers.size(), c.value);
        numbers[c.value] = QLatin1String(c.text);
        text.replace(start, end - start, numbers.join(QLatin1Char(' ')));
        const QString poisoned = dir.filePath(QStringLiteral("poisoned.korx"));
        QFile f(poisoned);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
        // Closed explicitly because f is still in scope while the host reads the file.
        f.close();

        const QString out = dir.filePath(QStringLiteral("out.korx"));
        r = run(korhost(), {QStringLiteral("--settings"), settings, QStringLiteral("export"), QStringLiteral("KorxExport"),
                            QStringLiteral("--recording"), poisoned, QStringLiteral("--out"), out});
        // A non-finite input value must not make the export fail; the run has to succeed and the
        // output be valid.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(validate(out), QString());
        int status = -1;
        const QJsonObject summary = check(out, &status);
        EXPECT_EQ(status, 0) << QJsonDocument(summary.value(QStringLiteral("errors")).toArray()).toJson().toStdString();
        QFile written(out);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        // Requires a space or tag bracket on both sides, so "1 nan 2" and ">-inf<" match while a
        // longer word containing "inf" does not.
        static const QRegularExpression nonFinite(QStringLiteral("[ >]-?(nan|inf)[ <]"));
        EXPECT_FALSE(nonFinite.match(QString::fromUtf8(written.readAll())).hasMatch());
    }
}

} // namespace
