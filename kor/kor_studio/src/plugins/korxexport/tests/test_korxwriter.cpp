// The KORX writer against a configurable host: head and frame layout, the
// data kinds and their gates, special frames per version, frame selection
// and markers, external data, number formats, the integrity value and the
// failure reports. Every file is also read by the independent python reader
// and validated with xmllint against the KORX schema.

#include "korxexport.h"
#include "korxexportfactory.h"
#include "korxformat.h"
#include "korxtesthelpers.h"

#include <gtest/gtest.h>

#include <hostrecording.h>
#include <korhost.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace korxtest;

namespace {

// Replaces the file's content with text; false when it cannot be opened.
bool writeText(const QString& file, const char* text)
{
    // WriteOnly truncates what the file held, so afterwards it contains exactly text. The
    // destructor of f flushes and closes it before the caller goes on.
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text);
    return true;
}

// Turns a setting's enum value into the string key under which MemorySynchronizer stores it, using
// the plugin's own map so that tests and exporter agree on the spelling.
QString key(SettingName name)
{
    return KorxFormat::s_settingsNameMap.value(name);
}

// One export set-up per test. The config is shared with the host, so a test may change config
// after construction and the host sees it. The order of the members matters: host is built from
// config and file from dir, and members are initialized in the order they are declared.
struct Fixture {
    std::shared_ptr<HostConfig> config = std::make_shared<HostConfig>();
    FakeHost host{config};
    MemorySynchronizer settings;
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("out.korx"));

    // A test that sets nothing exports in version 4 without skipping frames. What a test passes to
    // set() goes into the separate values map and takes precedence over these defaults.
    Fixture()
    {
        settings.defaults.insert(key(IncludePosition), true);
        settings.defaults.insert(key(IncludeOrientation), true);
        settings.defaults.insert(key(FrameSkip), 0);
        settings.defaults.insert(key(KorxVersion), 4);
    }
    void set(SettingName name, const QVariant& value) { settings.values.insert(key(name), value); }
    // Exports the given frames; false when any step failed.
    bool exportFrames(const QList<int>& frames, QString* error = nullptr)
    {
        // A new exporter runs for each call, so one Fixture can export more than once. After a
        // failed step the && chain skips the remaining steps, finalize included, and the exporter
        // is destroyed without it. The error text is copied before that, on success as well. An
        // empty list gives a file with only the head and the special frames.
        KorxExport exporter(host, &settings);
        bool ok = exporter.initialize(file);
        for (int f : frames)
            ok = ok && exporter.exportFrame(f);
        ok = ok && exporter.finalize(false);
        if (error)
            *error = exporter.lastError();
        return ok;
    }
    // Both ends are included, so exportRange(0, 2) offers three frames; a last below first offers
    // none.
    bool exportRange(int first, int last)
    {
        QList<int> frames;
        for (int f = first; f <= last; ++f)
            frames << f;
        return exportFrames(frames);
    }
    // Reads what is on disk at the moment of the call. While an export is still running over an
    // existing file, that is the old content.
    QString text() const
    {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    // The python reader's summary, after checking that it and xmllint
    // accept the file.
    QJsonObject checked()
    {
        // Starts at a failing value, so the test cannot pass if check() leaves the status alone.
        // The checks below are EXPECT because googletest's ASSERT macros need a function returning
        // void, and this one returns the summary.
        int status = -1;
        const QJsonObject summary = check(file, &status);
        EXPECT_EQ(status, 0) << QJsonDocument(summary.value(QStringLiteral("errors")).toArray()).toJson().toStdString();
        EXPECT_EQ(validate(file), QString());
        return summary;
    }
};

// A missing or non-array value gives an empty list, so a key absent from the summary shows up as a
// failed comparison and not as a crash.
QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& x : v.toArray())
        out << x.toString();
    return out;
}

// Drops the special frames that initialize() writes ahead of the recording, so entry 0 is the
// first exported frame. The order of the file is kept.
QList<QJsonObject> normalFrames(const QJsonObject& summary)
{
    QList<QJsonObject> out;
    for (const QJsonValue& f : summary.value(QStringLiteral("frames")).toArray())
        if (f.toObject().value(QStringLiteral("type")).toString() == QLatin1String("normal"))
            out << f.toObject();
    return out;
}

// The type attributes of the frames in file order, special frames included; tests use it to check
// which special frames come first.
QStringList types(const QJsonObject& summary)
{
    QStringList out;
    for (const QJsonValue& f : summary.value(QStringLiteral("frames")).toArray())
        out << f.toObject().value(QStringLiteral("type")).toString();
    return out;
}

// ---- number formats ----------------------------------------------------------

TEST(KorxNumbers, FixedMatchesQtTable)
{
    // Qt writes a negative zero without its sign, but keeps the sign of a
    // negative value that rounds to zero.
    const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 0.0000005, 0.0000015, -0.0000004, 123456789.123456789,
                             1e20, -1e300, 5e-324, 0.1234565, 2.5e-7, 59.94, 1.0 / 3.0, 1777543200000.0};
    // Each value is formatted with the three precisions seen in the files: 6 for ordinary numbers,
    // and 16 and 3 for the parts of globalPosition. Qt's result is the reference, so rounding of
    // near ties such as 0.0000015 and very long outputs such as -1e300 must match it digit for
    // digit.
    for (double v : values)
        for (int decimals : {6, 16, 3}) {
            // Must be fresh for each case, because appendFixed adds to the string and does not
            // clear it. The special values below rely on exactly that to collect three results in
            // one string.
            std::string out;
            KorxExport::appendFixed(out, v, decimals);
            EXPECT_EQ(QString::fromStdString(out), QString::number(v, 'f', decimals)) << v << " / " << decimals;
        }
    std::string special;
    KorxExport::appendFixed(special, std::numeric_limits<double>::quiet_NaN());
    special += ' ';
    KorxExport::appendFixed(special, std::numeric_limits<double>::infinity());
    special += ' ';
    KorxExport::appendFixed(special, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(special, "nan inf -inf");
    // Pins down that Qt spells these values the same way, so the two formatters also agree where
    // there are no digits to compare.
    EXPECT_EQ(QString::number(std::numeric_limits<double>::quiet_NaN(), 'f', 6), QStringLiteral("nan"));
    EXPECT_EQ(QString::number(-std::numeric_limits<double>::infinity(), 'f', 6), QStringLiteral("-inf"));
}

// The code is written as a sign and a hexadecimal magnitude, padded on the left with spaces to
// eight characters: 255 becomes six spaces and "ff". INT32_MIN is the one case here with nine
// characters, and its magnitude 0x80000000 does not fit an int32_t, so negating the value in 32
// bits would overflow.
TEST(KorxNumbers, SecurityCodeTextTable)
{
    const std::pair<int32_t, const char*> cases[] = {
        {0, "       0"},         {-1, "      -1"},         {0x1234abc, " 1234abc"},
        {-0x1234abc, "-1234abc"}, {INT32_MIN, "-80000000"}, {INT32_MAX, "7fffffff"},
        {255, "      ff"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(KorxExport::securityCodeText(value), QString::fromLatin1(text)) << value;
}

// Host-supplied names have to become legal XML attribute names. A character that is not allowed
// turns into an underscore, a bad first character gets one in front, and so does a name starting
// with "xml" in any case, which XML reserves. The colon is replaced because it would be read as a
// namespace prefix. An empty result means that nothing usable is left, as for blanks or "<>".
TEST(KorxNumbers, XmlAttributeNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"frameRate", "frameRate"}, {"unit", "unit"},       {"bad name", "bad_name"},
        {"1st", "_1st"},            {"-x", "_-x"},          {"a:b", "a_b"},
        {"xmlns", "_xmlns"},        {"XmlThing", "_XmlThing"}, {"\"q\"", "_q_"},
        {"", ""},                   {"   ", ""},            {"<>", ""},
        {"gain.dB", "gain.dB"},     {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    // Both sides are decoded as UTF-8, so the accented name is compared as letters, not as single
    // bytes.
    for (const auto& [in, out] : cases)
        EXPECT_EQ(KorxExport::xmlAttributeName(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// ---- head ----------------------------------------------------------------------

TEST(KorxWriter, MinimalHeadAndFrames)
{
    // With nothing but the defaults, this fixes the exact bytes of the head and of one frame. The
    // other tests check only what differs from this baseline.
    Fixture x;
    ASSERT_TRUE(x.exportRange(0, 2));
    const QJsonObject s = x.checked();
    EXPECT_EQ(strings(s.value(QStringLiteral("head"))), (QStringList{"comment", "segments", "frames"}));
    // Only segmentCount appears here; sensorCount, jointCount and fingerJointCount are added when
    // the recording has such data.
    EXPECT_EQ(strings(s.value(QStringLiteral("framesAttributeOrder"))), QStringList{"segmentCount"});
    EXPECT_EQ(strings(s.value(QStringLiteral("rootAttributes"))),
              (QStringList{"{http://www.w3.org/2001/XMLSchema-instance}schemaLocation", "version"}));
    EXPECT_EQ(strings(s.value(QStringLiteral("subjectAttributes"))),
              (QStringList{"label", "model", "torsoColor", "frameRate", "segmentCount", "recDate",
                           "recDateMSecsSinceEpoch", "originalFilename", "configuration", "userScenario",
                           "processingQuality"}));
    // Version 4 puts three special frames before the recorded ones, so frame 0 of the recording is
    // the fourth frame element.
    EXPECT_EQ(types(s), (QStringList{"identity", "tpose", "tpose-isb", "normal", "normal", "normal"}));
    for (const QJsonObject& f : normalFrames(s)) {
        EXPECT_EQ(strings(f.value(QStringLiteral("children"))), (QStringList{"orientation", "position"}));
        EXPECT_EQ(strings(f.value(QStringLiteral("attributes"))), (QStringList{"time", "index", "type"}));
    }

    // The summary cannot show tabs, line breaks or attribute quoting, so the text itself is
    // compared. Both forms of recDate name the same instant: 1777543200123 ms is 10:00:00.123 UTC
    // on 30 April 2026.
    const QString t = x.text();
    EXPECT_TRUE(t.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<korx xmlns:xsi=\""
                                            "http://www.w3.org/2001/XMLSchema-instance\" xmlns=\"http://www.davrel.com/"
                                            "kor/korx\" xsi:schemaLocation=\"http://www.davrel.com/kor/korx "
                                            "http://www.davrel.com/kor/korx/schema.xsd\" version=\"4\">\n"
                                            "\t<kor version=\"2026.4.0\" build=\"260430012\"/>\n"
                                            "\t<comment>A comment</comment>\n"
                                            "\t<subject label=\"Subject\" model=\"2\" torsoColor=\"#12abef\" "
                                            "frameRate=\"60\" segmentCount=\"3\" recDate=\"Thu Apr 30 10:00:00.123 "
                                            "2026\" recDateMSecsSinceEpoch=\"1777543200123\" originalFilename=\""
                                            "take1.kor\" configuration=\"FullBody\" userScenario=\"Single Level\" "
                                            "processingQuality=\"HD\">\n\t\t<comment>A comment</comment>\n")))
        << t.left(900).toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("\t\t\t<segment label=\"Pelvis\" id=\"1\">\n\t\t\t\t<points/>\n")));
    // The values of a frame follow simple formulas of the fake pose. In frame 1 the position of
    // segment i is (i + 1, 0.5, -0.25 i), so segment 2 gives 3, 0.5 and -0.5, each printed with
    // six decimals. Frame 1 lies 16.67 ms in at 60 frames a second, and its time reads 16.
    EXPECT_TRUE(t.contains(QStringLiteral("<frames segmentCount=\"3\">")));
    // frame 1: the orientation of segment 0 .. 2 and the position triples
    EXPECT_TRUE(t.contains(QStringLiteral("<frame time=\"16\" index=\"1\" type=\"normal\">\n\t\t\t\t<orientation>"
                                          "1.000000 -0.015000 0.001000 -0.500000 1.000000 -0.005000 0.001000 -0.500000"
                                          " 1.000000 0.005000 0.001000 -0.500000</orientation>\n\t\t\t\t<position>"
                                          "1.000000 0.500000 0.000000 2.000000 0.500000 -0.250000 3.000000 0.500000 "
                                          "-0.500000</position>\n\t\t\t</frame>")))
        << t.toStdString();
    // The code is taken from the reader's summary, so this checks the closing layout and that the
    // value stands there unchanged; whether it is the right value is tested further down.
    EXPECT_TRUE(t.endsWith(QStringLiteral("\t\t</frames>\n\t</subject>\n\t<securityCode code=\"") +
                           s.value(QStringLiteral("code")).toString() + QStringLiteral("\"/>\n</korx>\n")));
}

// An empty comment keeps its start and end tag, unlike an empty points element, which is written
// as a single closed tag.
TEST(KorxWriter, EmptyCommentIsWrittenAsStartAndEndTag)
{
    Fixture x;
    x.config->comment.clear();
    ASSERT_TRUE(x.exportRange(0, 0));
    EXPECT_TRUE(x.text().contains(QStringLiteral("\t<comment></comment>\n")));
    x.checked();
}

// Version 3 with points, sensors and joints switched on together. It covers the head elements that
// the minimal file leaves out, the lookup of joint connectors, and the different sign of the
// orientations.
TEST(KorxWriter, PointsJointsSensorsAndVersionThree)
{
    Fixture x;
    x.set(KorxVersion, 3);
    x.set(IncludeJointAngle, true);
    x.set(IncludeSensorOrientation, true);
    x.config->sensorCount = 2;
    // The key is the segment that carries the sensor and the value is a mask of the data the
    // sensor has. Bit 0x2 is the sensor orientation. Segment 2 also offers 0x1, the acceleration,
    // but its setting is off, so no such element may appear.
    x.config->sensorMask = {{0, 0x2}, {2, 0x2 | 0x1}};
    // Joint angles need these host bits as well as the IncludeJointAngle setting.
    x.config->jointData = 0x80 | 0x80000;
    x.config->poseJoints = 2;
    TavPointArray p0, p1;
    p0.push_back(point("pOrigin", 0, 0, 0.0, 0.123, -0.05));
    p0.push_back(point("jSpine", 0, 1, 0.0, 0.0, 0.1));
    p1.push_back(point("pT8", 1, 0, 1.0, 2.0, 3.0));
    // Point lists exist for two of the three segments, so the writer also has to cope with a
    // segment that has no list.
    x.config->points = {p0, p1};
    TavJointArray joints;
    // The numbers are segment and point of the first connector, then of the second. Segment 0,
    // point 1 gives "Pelvis/jSpine" and segment 1, point 0 gives "T8/pT8".
    joints.push_back(joint("jL5S1", 0, 1, 1, 0));
    // connector indices outside the lists: guarded
    joints.push_back(joint("jBroken", 7, 0, 1, 9));
    // Negative indices must be caught like those that are too large: (-1, -1) has neither a
    // segment nor a point to name.
    joints.push_back(joint("jNegative", -1, -1, 0, 0));
    x.config->joints = joints;
    ASSERT_TRUE(x.exportRange(0, 1));
    const QJsonObject s = x.checked();
    EXPECT_EQ(strings(s.value(QStringLiteral("head"))),
              (QStringList{"comment", "segments", "sensors", "joints", "ergonomicJointAngles", "frames"}));
    // In version 3 the points of the segments use pos_s, and the three coordinates are written as
    // the host gives them.
    EXPECT_EQ(strings(s.value(QStringLiteral("pointTags"))), QStringList{"pos_s"});
    EXPECT_EQ(types(s), (QStringList{"npose", "tpose", "normal", "normal"}));
    EXPECT_EQ(strings(s.value(QStringLiteral("framesAttributeOrder"))),
              (QStringList{"segmentCount", "sensorCount", "jointCount"}));
    const QString t = x.text();
    EXPECT_TRUE(t.contains(QStringLiteral("<point label=\"pOrigin\">\n\t\t\t\t\t\t<pos_s>0.000000 0.123000 "
                                          "-0.050000</pos_s>")));
    EXPECT_TRUE(t.contains(QStringLiteral("<sensors>\n\t\t\t<sensor label=\"Pelvis\"/>\n\t\t\t<sensor label=\"Head\"/>"
                                          "\n\t\t</sensors>")));
    EXPECT_TRUE(t.contains(QStringLiteral("<joint label=\"jL5S1\">\n\t\t\t\t<connector1>Pelvis/jSpine</connector1>\n"
                                          "\t\t\t\t<connector2>T8/pT8</connector2>")));
    // When the segment is unknown, its point must not be looked up in some other segment's list.
    // For jBroken segment 7 does not exist, so point 0 yields nothing and the connector is a bare
    // slash; in its second connector only point 9 is missing, so the segment name stays.
    EXPECT_TRUE(t.contains(QStringLiteral("<connector1>/pOrigin</connector1>")) == false);
    EXPECT_TRUE(t.contains(QStringLiteral("<joint label=\"jBroken\">\n\t\t\t\t<connector1>/</connector1>\n"
                                          "\t\t\t\t<connector2>T8/</connector2>")));
    EXPECT_TRUE(t.contains(QStringLiteral("<ergonomicJointAngle label=\"Pelvis_T8\" index=\"3\" parentSegment=\"Pelvis\""
                                          " childSegment=\"T8\"/>")));
    // version 3: every orientation in base 1 (w = -1 in the fake pose)
    EXPECT_FALSE(t.contains(QStringLiteral("<orientation>1.000000")));
    // The changed sign concerns the orientation of the segments. The sensor orientation checked
    // next still starts with 1.000000, with four numbers for each of the two sensors.
    EXPECT_TRUE(t.contains(QStringLiteral("<orientation>-1.000000")));
    EXPECT_TRUE(t.contains(QStringLiteral("<sensorOrientation>1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 "
                                          "0.000000 0.002000</sensorOrientation>")));
    const QList<QJsonObject> frames = normalFrames(s);
    // Stops the test here if a frame is missing, since indexing past the end of the list below
    // would crash.
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(strings(frames[0].value(QStringLiteral("children"))),
              (QStringList{"orientation", "position", "sensorOrientation",
                           "jointAngle", "jointAngleXZY", "jointAngleErgo", "jointAngleErgoXZY"}));
}

// Which special frames a version has, which host poses they are made from, and in which base their
// orientations are written.
TEST(KorxWriter, SpecialFramesPerVersion)
{
    for (int version : {3, 4}) {
        Fixture x;
        x.set(KorxVersion, version);
        // With no frame offered, the only frames in the file are those that initialize() wrote.
        ASSERT_TRUE(x.exportFrames({}));
        const QJsonObject s = x.checked();
        const QStringList expected = version == 3 ? QStringList{"npose", "tpose"}
                                                  : QStringList{"identity", "tpose", "tpose-isb"};
        EXPECT_EQ(types(s), expected);
        // The special poses are asked for under negative frame numbers. Version 4 asks for -2
        // twice, because tpose and tpose-isb both come from that pose and differ in their base.
        EXPECT_EQ(x.host.poseRequests, version == 3 ? (QList<int>{-3, -2}) : (QList<int>{-3, -2, -2}));
        const QString t = x.text();
        // Counting the leading w of -1 tells how many frames use base 1: both special frames in
        // version 3, but only tpose-isb in version 4.
        const int base1 = int(t.count(QStringLiteral("<orientation>-1.000000")));
        EXPECT_EQ(base1, version == 3 ? 2 : 1) << version;
        if (version == 4) {
            EXPECT_TRUE(t.contains(QStringLiteral("type=\"tpose-isb\">\n\t\t\t\t<orientation>-1.000000")));
        }
        // no pose, no frame
        Fixture y;
        y.set(KorxVersion, version);
        // Takes away the pose behind npose or identity. The export still succeeds and simply
        // leaves that frame out, while the frames made from the other pose remain.
        y.config->noCalibrationPose = true;
        ASSERT_TRUE(y.exportFrames({}));
        EXPECT_EQ(types(y.checked()), version == 3 ? QStringList{"tpose"} : (QStringList{"tpose", "tpose-isb"}));
    }
}

// Settings outside their range are moved to the nearest legal value and are not reported as
// errors: version 2 becomes 3, version 9 becomes 4, and a skip of -1 becomes 0, so that all four
// frames are written.
TEST(KorxWriter, OutOfRangeVersionAndSkipAreClamped)
{
    Fixture x;
    x.set(KorxVersion, 2);
    x.set(FrameSkip, -1);
    ASSERT_TRUE(x.exportRange(0, 3));
    const QJsonObject s = x.checked();
    EXPECT_EQ(s.value(QStringLiteral("version")).toString(), QStringLiteral("3"));
    EXPECT_EQ(normalFrames(s).size(), 4);
    Fixture y;
    y.set(KorxVersion, 9);
    ASSERT_TRUE(y.exportRange(0, 0));
    EXPECT_EQ(y.checked().value(QStringLiteral("version")).toString(), QStringLiteral("4"));
}

// ---- frame selection and markers -----------------------------------------------

TEST(KorxWriter, FrameSkipSelectsAndNumbersFrames)
{
    // A skip of 2 keeps one frame in three, counted from the first frame offered: 10, 13 and 16
    // out of 10 to 17.
    Fixture x;
    x.set(FrameSkip, 2);
    x.config->first = 10;
    x.config->last = 17;
    KorxExport exporter(x.host, &x.settings);
    ASSERT_TRUE(exporter.initialize(x.file));
    QList<int> written;
    for (int f = 10; f <= 17; ++f) {
        // exportFrame() returns true for a skipped frame too, so its result does not tell whether
        // anything was written. The request for a pose does, and taking the count before each call
        // leaves out the requests made for the special frames.
        const int before = int(x.host.poseRequests.size());
        EXPECT_TRUE(exporter.exportFrame(f));
        if (x.host.poseRequests.size() > before)
            written << f;
    }
    ASSERT_TRUE(exporter.finalize(false));
    EXPECT_EQ(written, (QList<int>{10, 13, 16}));
    QStringList indices;
    for (const QJsonObject& f : normalFrames(x.checked()))
        indices << f.value(QStringLiteral("index")).toString();
    // The written index is the frame index divided by skip + 1 and cut to a whole number: 10 / 3
    // is 3, 13 / 3 is 4 and 16 / 3 is 5. It does not restart at 0 for a range that begins later.
    EXPECT_EQ(indices, (QStringList{"3", "4", "5"}));
}

// The offset pushes frame 0 below zero. The attribute stays but is left empty, which the reader
// and the schema both accept; the frame itself is still written.
TEST(KorxWriter, NegativeFrameIndexGivesEmptyIndex)
{
    Fixture x;
    x.config->frameIndexOffset = -100;
    ASSERT_TRUE(x.exportRange(0, 0));
    const QList<QJsonObject> frames = normalFrames(x.checked());
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].value(QStringLiteral("index")).toString(), QString());
    EXPECT_TRUE(x.text().contains(QStringLiteral("index=\"\" type=\"normal\"")));
}

// One row of the marker table: markers are keyed by host frame, and offered lists the frames
// passed to exportFrame(), of which the skip writes only some.
struct MarkerCase {
    int skip;
    QMap<int, QString> markers;
    QList<int> offered;
    QStringList expected; // marker text per written frame, "" for none
};

// A marker on a skipped frame is not lost but moves to the next written one. A written frame looks
// at itself first and then back over at most skip frames, and the nearest marker wins.
TEST(KorxWriter, MarkersTable)
{
    // In the second row frames 10 and 13 are written; 13 looks back at 12 and 11 and takes m12, so
    // m11 is dropped. Frame 10 reaches back to 9 and 8, which finds m9 but not m7. With a skip of
    // 1 the written frames are 10, 12 and 14, and m13 lands on 14.
    const MarkerCase cases[] = {
        {2, {{11, "m11"}}, {10, 11, 12, 13}, {"", "m11"}},
        {2, {{11, "m11"}, {12, "m12"}}, {10, 11, 12, 13}, {"", "m12"}},
        {0, {{11, "m11"}}, {10, 11, 12, 13}, {"", "m11", "", ""}},
        {2, {{9, "m9"}}, {10, 11, 12, 13}, {"m9", ""}}, // before the first exported frame
        {2, {{7, "m7"}}, {10, 11, 12, 13}, {"", ""}},   // more than frameSkip frames back
        {2, {{10, "own"}, {9, "m9"}}, {10, 11, 12, 13}, {"own", ""}},
        {1, {{13, "m13"}}, {10, 11, 12, 13, 14}, {"", "", "m13"}},
    };
    for (const MarkerCase& c : cases) {
        Fixture x;
        x.set(FrameSkip, c.skip);
        x.config->markers = c.markers;
        ASSERT_TRUE(x.exportFrames(c.offered));
        QStringList got;
        for (const QJsonObject& f : normalFrames(x.checked()))
            got << f.value(QStringLiteral("marker")).toString();
        EXPECT_EQ(got, c.expected) << "skip " << c.skip;
    }
}

// ---- data kinds ------------------------------------------------------------------

TEST(KorxWriter, EveryKindInOrder)
{
    Fixture x;
    for (SettingName n : {IncludeVelocity, IncludeAcceleration, IncludeAngularVelocity, IncludeAngularAcceleration,
                          IncludeTimeCode, IncludeSensorFreeAcceleration, IncludeSensorMagneticField,
                          IncludeSensorOrientation, IncludeSensorAcceleration, IncludeSensorAngularVelocity,
                          IncludeCenterOfMass, IncludeJointAngle, IncludeContacts, IncludeGlobalPosition,
                          IncludeExternalData})
        x.set(n, true);
    x.config->sensorCount = 1;
    // One sensor on segment 1 with five bits, one for each of the five sensor elements switched on
    // above.
    x.config->sensorMask = {{1, 0x1 | 0x2 | 0x20 | 0x40 | 0x8000}};
    x.config->jointData = 0x80 | 0x80000;
    // The first three bits together give the nine-number centerOfMass; 0x40000 brings in the
    // finger segments.
    x.config->actorData = 0x100 | 0x2000000 | 0x4000000 | 0x40000;
    x.config->poseJoints = 1;
    x.config->joints.push_back(joint("j", 0, 0, 1, 0));
    x.config->fingerData = true;
    // The marker holds characters that XML must escape. It is checked twice: unescaped as the
    // reader returns it, and escaped in the raw text.
    x.config->markers = {{1, QStringLiteral("step & <go>")}};
    x.config->channelNames = {QStringLiteral("EMG1")};
    // The host states 2000 here, yet the file declares 2400, as checked at the end; the host's own
    // figure is not copied blindly.
    x.config->channelInfo = {{{QStringLiteral("frameRate"), QStringLiteral("2000")}}};
    x.config->external = [](int frame) {
        ExternalData d;
        d.sample = 100 + frame;
        const double v[2] = {double(frame), frame + 0.5};
        d.values = DvVector(2, v);
        return QList<ExternalData>{d};
    };
    // External data is collected over the range the host states, so last has to cover the final
    // frame exported here. Frames beyond it would be written without values.
    x.config->last = 1;
    ASSERT_TRUE(x.exportRange(0, 1));
    const QJsonObject s = x.checked();
    EXPECT_EQ(strings(s.value(QStringLiteral("head"))),
              (QStringList{"comment", "segments", "sensors", "joints", "ergonomicJointAngles", "footContactDefinition",
                           "fingerTrackingSegmentsLeft", "fingerTrackingSegmentsRight", "fingerTrackingJointsLeft",
                           "fingerTrackingJointsRight", "externalChannels", "frames"}));
    EXPECT_EQ(strings(s.value(QStringLiteral("framesAttributeOrder"))),
              (QStringList{"segmentCount", "sensorCount", "jointCount", "fingerJointCount"}));
    const QList<QJsonObject> frames = normalFrames(s);
    ASSERT_EQ(frames.size(), 2);
    const QStringList all{"orientation", "position", "velocity", "acceleration", "angularVelocity",
                          "angularAcceleration", "globalPosition", "externalData", "footContacts",
                          "sensorFreeAcceleration", "sensorMagneticField", "sensorOrientation", "sensorAcceleration",
                          "sensorAngularVelocity", "jointAngle", "jointAngleXZY", "jointAngleFingersLeft",
                          "jointAngleFingersLeftXZY", "jointAngleFingersRight", "jointAngleFingersRightXZY",
                          "jointAngleErgo", "jointAngleErgoXZY", "centerOfMass", "orientationFingersLeft",
                          "orientationFingersRight", "positionFingersLeft", "positionFingersRight"};
    EXPECT_EQ(strings(frames[0].value(QStringLiteral("children"))), all);
    // The marker comes after all data elements and only in frame 1; frame 0 has no marker element
    // at all.
    EXPECT_EQ(strings(frames[1].value(QStringLiteral("children"))), all + QStringList{"marker"});
    EXPECT_EQ(frames[1].value(QStringLiteral("marker")).toString(), QStringLiteral("step & <go>"));
    EXPECT_EQ(strings(frames[0].value(QStringLiteral("attributes"))), (QStringList{"time", "index", "tc", "ms", "type"}));
    // Frame 1 lies 40 ms after 10:00:00. At 60 frames a second that is 2.4 frames, cut to 02, and
    // the ms attribute is 1777543200000 + 40.
    EXPECT_EQ(frames[1].value(QStringLiteral("tc")).toString(), QStringLiteral("10:00:00:02"));
    EXPECT_EQ(frames[1].value(QStringLiteral("ms")).toString(), QStringLiteral("1777543200040"));
    const QJsonObject counts = frames[0].value(QStringLiteral("counts")).toObject();
    // The counts follow from the sizes: a hand has 19 joints with 3 angles each, so 57 numbers,
    // and 20 segments, so 80 numbers for orientations of four and 60 for positions of three.
    EXPECT_EQ(counts.value(QStringLiteral("centerOfMass")).toInt(), 9);
    EXPECT_EQ(counts.value(QStringLiteral("sensorOrientation")).toInt(), 4);
    EXPECT_EQ(counts.value(QStringLiteral("jointAngleFingersLeft")).toInt(), 57);
    EXPECT_EQ(counts.value(QStringLiteral("orientationFingersRight")).toInt(), 80);
    EXPECT_EQ(counts.value(QStringLiteral("positionFingersLeft")).toInt(), 60);
    const QString t = x.text();
    // The first two numbers carry 16 decimals and the third only 3, unlike the six decimals used
    // elsewhere.
    EXPECT_TRUE(t.contains(QStringLiteral("<globalPosition>52.1234567890123444 4.9876543209999999 12.346</globalPosition>")))
        << t.toStdString();
    EXPECT_TRUE(t.contains(QStringLiteral("<footContacts>1 0 0 0</footContacts>")));
    EXPECT_TRUE(t.contains(QStringLiteral("<centerOfMass>0.100000 0.200000 0.900000 0.010000 0.020000 0.030000 "
                                          "-0.100000 -0.200000 -0.300000</centerOfMass>")));
    EXPECT_TRUE(t.contains(QStringLiteral("<channel frameRate=\"2400\"/>")));
    EXPECT_TRUE(t.contains(QStringLiteral("<marker>step &amp; &lt;go&gt;</marker>")));
    EXPECT_TRUE(t.contains(QStringLiteral("fingerJointCount=\"19\"")));
}

// A data kind appears in a frame only if the host's mask offers it and the setting asks for it.
// Each half of the test withholds one of the two.
TEST(KorxWriter, GatesNeedHostMaskAndSetting)
{
    // the setting is on but the host has none of the data
    Fixture x;
    for (SettingName n : {IncludeVelocity, IncludeJointAngle, IncludeCenterOfMass, IncludeContacts})
        x.set(n, true);
    x.config->segmentData = 0x6; // no velocity, no contacts
    ASSERT_TRUE(x.exportRange(0, 0));
    const QJsonObject s = x.checked();
    // footContactDefinition is in the head although the host has no contact data: that head
    // element follows the setting alone, while footContacts in the frames needs both.
    EXPECT_EQ(strings(s.value(QStringLiteral("head"))), (QStringList{"comment", "segments", "footContactDefinition", "frames"}));
    EXPECT_EQ(strings(normalFrames(s)[0].value(QStringLiteral("children"))), (QStringList{"orientation", "position"}));

    // the host has the data but the settings are off
    Fixture y;
    // All bits are set, so any element beyond the two fixed ones could only come from a setting
    // that is wrongly ignored.
    y.config->segmentData = 0xffffffff;
    y.config->jointData = 0xffffffff;
    y.config->actorData = 0x100 | 0x2000000 | 0x4000000;
    y.config->poseJoints = 2;
    ASSERT_TRUE(y.exportRange(0, 0));
    EXPECT_EQ(strings(normalFrames(y.checked())[0].value(QStringLiteral("children"))),
              (QStringList{"orientation", "position"}));
}

// The nine numbers need both extra bits. With only one of them the element falls back to the three
// numbers of the position, so a reader finds either 3 or 9 and never 6.
TEST(KorxWriter, CenterOfMassThreeOrNine)
{
    const std::pair<quint32, int> cases[] = {{0x100, 3}, {0x100 | 0x2000000, 3}, {0x100 | 0x4000000, 3},
                                             {0x100 | 0x2000000 | 0x4000000, 9}};
    for (const auto& [actor, count] : cases) {
        Fixture x;
        x.set(IncludeCenterOfMass, true);
        x.config->actorData = actor;
        ASSERT_TRUE(x.exportRange(0, 0));
        const QJsonObject counts = normalFrames(x.checked())[0].value(QStringLiteral("counts")).toObject();
        EXPECT_EQ(counts.value(QStringLiteral("centerOfMass")).toInt(), count) << actor;
    }
    // a short velocity is completed with zeros
    Fixture x;
    x.set(IncludeCenterOfMass, true);
    x.config->actorData = 0x100 | 0x2000000 | 0x4000000;
    // The gap is filled so that the last three numbers stay at places 7 to 9. Leaving it out would
    // make them look like the velocity.
    x.config->shortCenterOfMassVelocity = true;
    ASSERT_TRUE(x.exportRange(0, 0));
    EXPECT_TRUE(x.text().contains(QStringLiteral("<centerOfMass>0.100000 0.200000 0.900000 0.000000 0.000000 0.000000 "
                                                 "-0.100000 -0.200000 -0.300000</centerOfMass>")));
}

// The actor bit alone decides that the finger elements are written. If a pose then has no finger
// data, each segment gets the identity rotation and a zero position, which keeps the number of
// values constant.
TEST(KorxWriter, FingerSegmentsWithoutFingerData)
{
    Fixture x;
    x.config->actorData = 0x40000;
    x.config->fingerData = false;
    ASSERT_TRUE(x.exportRange(0, 0));
    const QJsonObject s = x.checked();
    EXPECT_EQ(strings(normalFrames(s)[0].value(QStringLiteral("children"))),
              (QStringList{"orientation", "position", "orientationFingersLeft", "orientationFingersRight",
                           "positionFingersLeft", "positionFingersRight"}));
    QString identity;
    QString zero;
    for (int k = 0; k < 20; ++k) {
        identity += QStringLiteral("1.000000 0.000000 0.000000 0.000000 ");
        zero += QStringLiteral("0.000000 0.000000 0.000000 ");
    }
    // The elements have no space before their end tag, so the last separator is cut off before
    // comparing.
    identity.chop(1);
    zero.chop(1);
    const QString t = x.text();
    EXPECT_TRUE(t.contains(QStringLiteral("<orientationFingersLeft>") + identity + QStringLiteral("</orientationFingersLeft>")));
    EXPECT_TRUE(t.contains(QStringLiteral("<positionFingersRight>") + zero + QStringLiteral("</positionFingersRight>")));
    // finger segments in the head, always with pos_b
    EXPECT_EQ(t.count(QStringLiteral("<segment label=\"LeftFinger")), 20);
}

// A segment whose position is too short is written as three zeros. Without them segment 2 would
// slide into the place of segment 1, since a reader assigns the numbers by counting.
TEST(KorxWriter, ShortSegmentVectorKeepsLaterSegmentsInPlace)
{
    Fixture x;
    x.config->shortPositionSegments = {1};
    ASSERT_TRUE(x.exportRange(2, 2));
    const QJsonObject s = x.checked(); // also: 3 numbers per segment
    EXPECT_TRUE(x.text().contains(QStringLiteral("<position>1.000000 1.000000 0.000000 0.000000 0.000000 0.000000 "
                                                 "3.000000 1.000000 -0.500000</position>")));
    // every segment short: no element
    Fixture y;
    // When no segment has a usable position there is nothing to keep in place, and the whole
    // element is dropped.
    y.config->shortPositionSegments = {0, 1, 2};
    ASSERT_TRUE(y.exportRange(0, 0));
    EXPECT_EQ(strings(normalFrames(y.checked())[0].value(QStringLiteral("children"))), QStringList{"orientation"});
}

// The vector of the sensor on segment 0 is cut short. Its first number, 100, is kept and the other
// two are filled with zero, so the values of the second sensor still start at the fourth place.
TEST(KorxWriter, ShortSensorVectorIsNotReadPastItsEnd)
{
    Fixture x;
    x.set(IncludeSensorAcceleration, true);
    x.config->sensorCount = 2;
    x.config->sensorMask = {{0, 0x1}, {2, 0x1}};
    x.config->shortSensorSegments = {0};
    ASSERT_TRUE(x.exportRange(1, 1));
    x.checked();
    EXPECT_TRUE(x.text().contains(QStringLiteral("<sensorAcceleration>100.000000 0.000000 0.000000 102.000000 1.000000 "
                                                 "-100.000000</sensorAcceleration>")));
}

// The names go as well, so the head has no segments either. A frame without children is written as
// one closed tag, and the file must still satisfy the schema.
TEST(KorxWriter, ZeroSegments)
{
    Fixture x;
    x.config->segments = 0;
    x.config->names.clear();
    ASSERT_TRUE(x.exportRange(0, 1));
    const QList<QJsonObject> frames = normalFrames(x.checked());
    ASSERT_EQ(frames.size(), 2);
    EXPECT_TRUE(strings(frames[0].value(QStringLiteral("children"))).isEmpty());
    EXPECT_TRUE(x.text().contains(QStringLiteral("<frame time=\"0\" index=\"0\" type=\"normal\"/>")));
}

// The two segmentCount attributes have different sources: the one on the subject counts the names,
// here 4, and the one on frames counts the segments of the pose, here 3.
TEST(KorxWriter, MoreNamesThanSegments)
{
    Fixture x;
    x.config->names << QStringLiteral("Prop1");
    ASSERT_TRUE(x.exportRange(0, 0));
    x.checked();
    const QString t = x.text();
    EXPECT_TRUE(t.contains(QStringLiteral("segmentCount=\"4\" recDate")));
    EXPECT_TRUE(t.contains(QStringLiteral("<frames segmentCount=\"3\">")));
}

// The subject's rate is the host's rate divided by skip + 1: 100 / 3 gives 33.3333 and 60 / 2
// gives 30. The time code counts with a whole rate, so 59.94 works as 60, and 40 ms is frame 2. A
// rate of 0 allows no frame count, so the time code ends in milliseconds.
TEST(KorxWriter, FrameRateTexts)
{
    const std::tuple<double, int, const char*, const char*> cases[] = {
        {100.0, 2, "33.3333", "10:00:00:01"}, // 40 ms at 34 fps: frame 1
        {60.0, 1, "30", "10:00:00:01"},
        {59.94, 0, "59.94", "10:00:00:02"},
        {0.0, 0, "0", "10:00:00.040"},
    };
    for (const auto& [rate, skip, subjectRate, tc] : cases) {
        Fixture x;
        x.set(FrameSkip, skip);
        x.set(IncludeTimeCode, true);
        x.config->frameRate = rate;
        ASSERT_TRUE(x.exportFrames({1}));
        const QString t = x.text();
        EXPECT_TRUE(t.contains(QStringLiteral("frameRate=\"%1\"").arg(QLatin1String(subjectRate)))) << rate;
        const QList<QJsonObject> frames = normalFrames(x.checked());
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(frames[0].value(QStringLiteral("tc")).toString(), QLatin1String(tc)) << rate;
    }
}

// ---- external data ---------------------------------------------------------------

std::shared_ptr<HostConfig> externalConfig(int channels)
{
    auto config = std::make_shared<HostConfig>();
    config->frameRate = 1200.0; // 2 samples per frame at 2400 Hz
    config->first = 0;
    config->last = 4;
    for (int c = 0; c < channels; ++c) {
        config->channelNames << QStringLiteral("EMG%1").arg(c + 1);
        config->channelInfo << QMap<QString, QString>{{QStringLiteral("frameRate"), QStringLiteral("2400")},
                                                      {QStringLiteral("unit"), QStringLiteral("mV")}};
    }
    return config;
}

ExternalData samples(long long sample, std::initializer_list<double> values)
{
    ExternalData d;
    d.sample = sample;
    // An empty list leaves values as default-constructed, which is how the tests express a record
    // without samples.
    if (values.size())
        d.values = DvVector(values.size(), values.begin());
    return d;
}

// The outer list has one entry for each normal frame, the inner array one for each channel, so
// result[i][c] is channel c of the i-th written frame and not of host frame i.
QList<QJsonArray> externalOf(const QJsonObject& summary)
{
    QList<QJsonArray> out;
    for (const QJsonObject& f : normalFrames(summary))
        out << f.value(QStringLiteral("external")).toArray();
    return out;
}

TEST(KorxWriter, ExternalDataSlicesFollowTheirFrames)
{
    Fixture x;
    x.config = externalConfig(1);
    // The host holds its own pointer. Replacing only the fixture's would leave the host reading
    // the old config without channels.
    x.host.config = x.config;
    x.set(IncludeExternalData, true);
    x.config->external = [](int f) { return QList<ExternalData>{samples(10 * f, {double(f), f + 0.5})}; };
    // The export still succeeds, but the file has four frames for five samples pairs. The samples
    // of frame 2 must vanish with it and must not move to frame 3.
    x.config->invalidFrames = {2}; // no pose for frame 2
    ASSERT_TRUE(x.exportRange(0, 4));
    const QList<QJsonArray> ext = externalOf(x.checked());
    ASSERT_EQ(ext.size(), 4); // frames 0, 1, 3, 4
    const int frames[] = {0, 1, 3, 4};
    // The third written frame is host frame 3: its sample number is 6 and its values are 3 and
    // 3.5. A writer that counted written frames would give 4 instead.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ext[i].size(), 1);
        const QJsonObject e = ext[i][0].toObject();
        EXPECT_EQ(e.value(QStringLiteral("channel")).toString(), QStringLiteral("0"));
        // The number at the declared rate (2 a frame), not the host's own
        // numbering, which does not fit the rate.
        EXPECT_EQ(e.value(QStringLiteral("sample")).toString(), QString::number(2 * frames[i]));
        const QJsonArray v = e.value(QStringLiteral("values")).toArray();
        ASSERT_EQ(v.size(), 2);
        EXPECT_EQ(v[0].toDouble(), frames[i]) << i;
        EXPECT_EQ(v[1].toDouble(), frames[i] + 0.5) << i;
    }
    EXPECT_TRUE(x.text().contains(QStringLiteral("<channel frameRate=\"2400\" unit=\"mV\"/>")));
}

// Channels may deliver irregularly. What one channel lacks in a frame must neither shift its later
// samples nor disturb the other channels.
TEST(KorxWriter, ExternalDataWithMissingRecordsAndSilentChannels)
{
    Fixture x;
    x.config = externalConfig(3);
    x.host.config = x.config;
    x.set(IncludeExternalData, true);
    // channel 0 every frame; channel 1 only in frame 0 and 3 (frame 1: empty
    // values, frames 2 and 4: no record at all); channel 2 never delivers.
    x.config->external = [](int f) {
        // The position in the list is the channel number. A list that is too short therefore means
        // no record for the channels at its end.
        QList<ExternalData> list{samples(f, {double(f), double(f)})};
        if (f == 0 || f == 3)
            list << samples(100 + f, {1.0, 2.0, 3.0, 4.0});
        else if (f == 1)
            list << samples(-1, {});
        return list;
    };
    ASSERT_TRUE(x.exportRange(0, 4));
    const QList<QJsonArray> ext = externalOf(x.checked());
    ASSERT_EQ(ext.size(), 5);
    QStringList channel1Samples;
    QList<int> channel1Values;
    for (const QJsonArray& frame : ext) {
        ASSERT_EQ(frame.size(), 3);
        const QJsonValue sample = frame[1].toObject().value(QStringLiteral("sample"));
        // A dash stands for a missing sample attribute, to tell it apart from a sample numbered 0.
        channel1Samples << (sample.isNull() ? QStringLiteral("-") : sample.toString());
        channel1Values << int(frame[1].toObject().value(QStringLiteral("values")).toArray().size());
        // the silent channel has neither sample nor values
        EXPECT_TRUE(frame[2].toObject().value(QStringLiteral("sample")).isNull());
        EXPECT_TRUE(frame[2].toObject().value(QStringLiteral("values")).toArray().isEmpty());
        EXPECT_EQ(frame[0].toObject().value(QStringLiteral("values")).toArray().size(), 2);
    }
    // A frame without samples of the channel writes none; the others keep
    // their own, numbered at the declared rate (2 a frame).
    EXPECT_EQ(channel1Samples, (QStringList{"0", "-", "-", "6", "-"}));
    // The host hands over four values for channel 1 in frames 0 and 3, but only two are written,
    // the number of samples that belong to one frame at 2400 Hz and 1200 frames a second.
    EXPECT_EQ(channel1Values, (QList<int>{2, 0, 0, 2, 0}));
}

TEST(KorxWriter, ExternalSampleNumbersCountAtTheDeclaredRate)
{
    // Whatever the host numbers its samples with, the file numbers them at
    // the rate it declares, from frame 0; a frame without samples leaves
    // the attribute out.
    Fixture x;
    x.config = externalConfig(1);
    x.host.config = x.config;
    x.set(IncludeExternalData, true);
    x.config->external = [](int f) {
        // Numbers that are negative, out of order or at the limits of the type; any arithmetic
        // based on them would show in the output. The smallest value is written as a subtraction
        // because its digits alone do not fit a long long literal.
        const long long numbers[] = {-3, -1, 0, -9223372036854775807LL - 1, 9223372036854775807LL};
        // Like a host, nothing for a frame outside the take (the collector
        // reads the frames beside the range too).
        if (f < 0 || f > 4)
            return QList<ExternalData>();
        // Frame 2 has a record but no values. It gets no sample number, and frame 3 still
        // continues at 6.
        if (f == 2)
            return QList<ExternalData>{samples(-1, {})};
        return QList<ExternalData>{samples(numbers[f], {1.0, 2.0})};
    };
    ASSERT_TRUE(x.exportRange(0, 4));
    QStringList written;
    for (const QJsonArray& frame : externalOf(x.checked())) {
        const QJsonValue sample = frame[0].toObject().value(QStringLiteral("sample"));
        written << (sample.isNull() ? QStringLiteral("-") : sample.toString());
    }
    EXPECT_EQ(written, (QStringList{"0", "2", "-", "6", "8"}));
}

// The collector covers the range up to lastFrame(), which is 4 here, but exportFrame() may be
// called for later frames.
TEST(KorxWriter, ExternalDataForFramesOutsideTheCollectedRange)
{
    Fixture x;
    x.config = externalConfig(1);
    x.host.config = x.config;
    x.set(IncludeExternalData, true);
    x.config->external = [](int f) { return QList<ExternalData>{samples(f, {1.0, 2.0})}; };
    // the host offers frames beyond lastFrame()
    ASSERT_TRUE(x.exportRange(0, 7));
    const QList<QJsonArray> ext = externalOf(x.checked());
    ASSERT_EQ(ext.size(), 8);
    // Frames 5 to 7 are still written and keep their entry for the channel, only without values.
    // The export does not fail and does not repeat older samples.
    for (int i = 5; i < 8; ++i) {
        ASSERT_EQ(ext[i].size(), 1);
        EXPECT_TRUE(ext[i][0].toObject().value(QStringLiteral("values")).toArray().isEmpty());
    }
}

// Attribute names and texts come from the host and may hold anything, yet the file has to stay
// well-formed.
TEST(KorxWriter, ChannelAttributeNamesAreValidXml)
{
    Fixture x;
    x.config = externalConfig(1);
    x.host.config = x.config;
    x.set(IncludeExternalData, true);
    // Two names end up as bad_name, and an element must not have the same attribute twice. QMap
    // iterates in key order and the space sorts before the underscore, so "bad name" comes first
    // and its v1 stays. The string with the control character is split in two because the hex
    // escape would otherwise swallow the b.
    x.config->channelInfo = {{{QStringLiteral("frameRate"), QStringLiteral("2400")},
                              {QStringLiteral("bad name"), QStringLiteral("v1")},
                              {QStringLiteral("bad_name"), QStringLiteral("v2")},
                              {QStringLiteral("xmlns"), QStringLiteral("http://x")},
                              {QStringLiteral("1st"), QStringLiteral("a\x01" "b")},
                              {QStringLiteral("<>"), QStringLiteral("gone")},
                              {QStringLiteral("p:q"), QStringLiteral("\"quoted\"")}}};
    x.config->external = [](int f) { return QList<ExternalData>{samples(f, {1.0})}; };
    // A control character and half of a surrogate pair: XML allows neither, even escaped, so both
    // are dropped from the text.
    x.config->comment = QStringLiteral("line\x02 with control") + QChar(0xD800) + QStringLiteral("end");
    ASSERT_TRUE(x.exportRange(0, 1));
    const QJsonObject s = x.checked();
    const QJsonArray channels = s.value(QStringLiteral("channels")).toArray();
    ASSERT_EQ(channels.size(), 1);
    const QJsonObject c = channels[0].toObject();
    EXPECT_EQ(c.value(QStringLiteral("_1st")).toString(), QStringLiteral("ab"));
    EXPECT_EQ(c.value(QStringLiteral("bad_name")).toString(), QStringLiteral("v1"));
    EXPECT_EQ(c.value(QStringLiteral("_xmlns")).toString(), QStringLiteral("http://x"));
    EXPECT_EQ(c.value(QStringLiteral("p_q")).toString(), QStringLiteral("\"quoted\""));
    EXPECT_EQ(c.value(QStringLiteral("frameRate")).toString(), QStringLiteral("2400"));
    // Of the seven entries one is the duplicate and one has no usable name, which leaves five.
    EXPECT_EQ(c.size(), 5);
    EXPECT_TRUE(x.text().contains(QStringLiteral("<comment>line with controlend</comment>")));
}

// ---- integrity value -------------------------------------------------------------

TEST(KorxWriter, IntegrityValueWithoutFramesIsTheSeed)
{
    Fixture x;
    x.config->invalidFrames = {-2, -3, 0};
    ASSERT_TRUE(x.exportRange(0, 0));
    const QJsonObject s = x.checked();
    EXPECT_EQ(s.value(QStringLiteral("code")).toString(), KorxExport::securityCodeText(korx::kIntegritySeed));
    EXPECT_EQ(s.value(QStringLiteral("code")).toString(), QStringLiteral("4b4f5258"));
}

// Recomputes the value independently of the writer. Each number of an orientation or position adds
// its step when it reaches the threshold and subtracts it otherwise; the w of an orientation does
// not take part.
TEST(KorxWriter, IntegrityValueByHand)
{
    // one segment, special frames left out: the orientation (x, y, z) =
    // (-0.015, 0.001 f, -0.5) and the position (1, 0.5 f, -0)
    Fixture x;
    x.config->segments = 1;
    // Removes the special frames, whose numbers would otherwise enter the sum as well.
    x.config->invalidFrames = {-2, -3};
    ASSERT_TRUE(x.exportRange(0, 1));
    const QJsonObject s = x.checked();
    // Worked out, frame 0 contributes -3o - p and frame 1 contributes -o + p, so the result is the
    // seed minus four orientation steps.
    int64_t code = korx::kIntegritySeed;
    const int64_t o = korx::kOrientationStep;
    const int64_t p = korx::kPositionStep;
    // frame 0: x, y (0), z below the threshold; position 1 above, 0 and -0 below
    code += -o - o - o + p - p - p;
    // frame 1: y 0.001 above; position 1 and 0.5 above
    code += -o + o - o + p + p - p;
    EXPECT_EQ(s.value(QStringLiteral("codeValue")).toInteger(), code);
}

// The value is built from the numbers, but a reader only has the six printed decimals. Both must
// fall on the same side of the threshold, or a correct file would be rejected.
TEST(KorxWriter, IntegrityValueNearTheThresholdMatchesTheText)
{
    const double t = korx::kIntegrityThreshold;
    Fixture x;
    x.config->positions = {{5e-7, t, std::nextafter(t, 0.0)},
                           {-1e-7, 4.9999e-7, 5.0001e-7},
                           {-0.0, 1e-6, -5e-7}};
    ASSERT_TRUE(x.exportRange(0, 2));
    const QJsonObject s = x.checked(); // the python reader recomputes the value from the text
    EXPECT_EQ(s.value(QStringLiteral("codeValue")).toInteger(), s.value(QStringLiteral("computedCode")).toInteger());
    EXPECT_TRUE(x.text().contains(QStringLiteral("<position>0.000000 0.000001 0.000000 ")));
    // This is why it works: the threshold is the smallest double that prints as 0.000001, and the
    // next one below prints as zero, so comparing with it gives the same answer as reading the
    // text.
    EXPECT_EQ(QString::number(t, 'f', 6), QStringLiteral("0.000001"));
    EXPECT_EQ(QString::number(std::nextafter(t, 0.0), 'f', 6), QStringLiteral("0.000000"));
}

// A pose value that is not finite (a hostile file's, say) is never written
// as "nan" or "inf": the export fails naming the pose, the element and the
// segment, and neither a new file nor a changed old one is left.
TEST(KorxWriter, NonFiniteValuesAreNeverWritten)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // In the first row even the special frames are affected, and these are written by
    // initialize(), so that call already fails. In the other rows it succeeds and the failure
    // comes with the frame in question.
    struct Case {
        QList<QList<double>> positions; // triple f for frame f, the first for the special frames
        bool initializes;
        const char* reason;
    };
    const Case cases[] = {
        {{{0, 0, nan}}, false, "The calibration pose holds a number that is not finite (nan): z of segment 1 \"Pelvis\" in \"position\""},
        {{{0, 0, 0}, {0, 0, 0}, {0, inf, 0}}, true, "Frame 2 holds a number that is not finite (inf): y of segment 1 \"Pelvis\" in \"position\""},
        {{{0, 0, 0}, {-inf, 0, 0}}, true, "Frame 1 holds a number that is not finite (-inf): x of segment 1 \"Pelvis\" in \"position\""},
    };
    for (const Case& c : cases) {
        // Run with and without an old file, because a failed export has to leave the directory as
        // it was in both cases.
        for (bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.reason) + (existing ? " over an old file" : ""));
            Fixture x;
            x.config->positions = c.positions;
            if (existing) {
                ASSERT_TRUE(writeText(x.file, "old content"));
            }
            KorxExport exporter(x.host, &x.settings);
            const bool initialized = exporter.initialize(x.file);
            EXPECT_EQ(initialized, c.initializes) << exporter.lastError().toStdString();
            bool ok = initialized;
            // Stops at the first failure, so that lastError() holds the message of the frame that
            // caused it.
            for (int f = 0; ok && f < 4; ++f)
                ok = exporter.exportFrame(f);
            EXPECT_FALSE(ok);
            if (initialized) {
                // finalize() must not turn a failed export into a file. It fails as well, and the
                // checks below show that the original reason is still reported.
                EXPECT_FALSE(exporter.finalize(true));
            }
            EXPECT_TRUE(exporter.lastError().startsWith(QLatin1String(c.reason))) << exporter.lastError().toStdString();
            EXPECT_TRUE(exporter.lastError().endsWith(QStringLiteral("which a KORX file cannot carry; \"%1\" is not written.").arg(x.file)))
                << exporter.lastError().toStdString();
            if (existing) {
                EXPECT_EQ(x.text(), QStringLiteral("old content"));
            } else {
                EXPECT_FALSE(QFileInfo::exists(x.file));
            }
            // Looks at the whole directory, not just at the target, so a visible partial file
            // under another name would be noticed too.
            EXPECT_EQ(QDir(x.dir.path()).entryList(QDir::Files),
                      existing ? QStringList{QStringLiteral("out.korx")} : QStringList{});
        }
    }
}

TEST(KorxWriter, NegativeIntegrityValueHasASign)
{
    Fixture x;
    x.config->segments = 60;
    // The default names cover segments 0 to 2, so the list is continued from 3 to match the 60
    // segments.
    for (int i = 3; i < 60; ++i)
        x.config->names << QStringLiteral("S%1").arg(i);
    ASSERT_TRUE(x.exportRange(0, 400));
    const QJsonObject s = x.checked();
    const QString code = s.value(QStringLiteral("code")).toString();
    // Padding brings the text to at least eight characters; it is trimmed before looking for the
    // sign, since spaces may come first.
    EXPECT_GE(code.size(), 8);
    // whatever the sign, the python reader recomputed it (checked above)
    EXPECT_EQ(code.trimmed().startsWith(QLatin1Char('-')), s.value(QStringLiteral("codeValue")).toInteger() < 0);
}

// ---- life cycle and failures -----------------------------------------------------

TEST(KorxWriter, LifeCycle)
{
    Fixture x;
    KorxExport exporter(x.host, &x.settings);
    // Before initialize() both calls are refused, and neither may create the file.
    EXPECT_FALSE(exporter.finalize(false));
    EXPECT_FALSE(exporter.exportFrame(0));
    EXPECT_FALSE(QFile::exists(x.file));
    ASSERT_TRUE(exporter.initialize(x.file));
    EXPECT_EQ(exporter.lastError(), QString());
    // A second initialize() is refused with an error, but the running export is not harmed: the
    // frame and the finalize below still succeed. The usage event is recorded for the refused call
    // as well, hence two entries.
    EXPECT_FALSE(exporter.initialize(x.file));
    EXPECT_FALSE(exporter.lastError().isEmpty());
    EXPECT_EQ(x.host.usageEvents, (QStringList{"FileExportedKORX", "FileExportedKORX"}));
    EXPECT_TRUE(exporter.exportFrame(0));
    EXPECT_TRUE(exporter.finalize(true));
    // After finalize() the exporter accepts nothing more. The final check shows that these refused
    // calls left the finished file intact.
    EXPECT_FALSE(exporter.finalize(false));
    EXPECT_FALSE(exporter.exportFrame(1));
    x.checked();
}

// Missing directories are not created. The message names the path, and the later calls fail
// cleanly without an open file.
TEST(KorxWriter, UnopenableFileFailsInitialize)
{
    Fixture x;
    KorxExport exporter(x.host, &x.settings);
    const QString bad = x.dir.filePath(QStringLiteral("missing/dir/out.korx"));
    EXPECT_FALSE(exporter.initialize(bad));
    EXPECT_TRUE(exporter.lastError().contains(bad)) << exporter.lastError().toStdString();
    EXPECT_FALSE(exporter.exportFrame(0));
    EXPECT_FALSE(exporter.finalize(false));
    EXPECT_FALSE(QFile::exists(bad));
}

TEST(KorxWriter, FullDiskIsReported)
{
    // On Linux, writing to this device always fails with "No space left on device", which imitates
    // a full disk; other systems may not have it.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    Fixture x;
    KorxExport exporter(x.host, &x.settings);
    bool ok = exporter.initialize(QStringLiteral("/dev/full"));
    // Writes are buffered, so the failure may show only after a number of frames. The loop offers
    // enough data to go well beyond a buffer.
    for (int f = 0; ok && f < 2000; ++f)
        ok = exporter.exportFrame(f);
    // finalize() is called in both branches. After an earlier failure it must not replace the
    // reason that lastError() gives.
    if (ok)
        ok = exporter.finalize(false);
    else
        exporter.finalize(false);
    EXPECT_FALSE(ok);
    const QString reason = QStringLiteral("Writing \"/dev/full\" failed: No space left on device");
    EXPECT_EQ(exporter.lastError(), reason);
    // a short export that fits the buffers still fails when it is flushed
    Fixture y;
    KorxExport small(y.host, &y.settings);
    // It is left open whether initialize() or finalize() notices the full device, as that depends
    // on the buffer size; the reason must be the same either way.
    if (small.initialize(QStringLiteral("/dev/full"))) {
        EXPECT_FALSE(small.finalize(false));
    }
    EXPECT_EQ(small.lastError(), reason);
}

// A program reading the target during an export sees the old file, whole, until finalize() puts
// the new one in its place.
TEST(KorxWriter, ExistingFileIsReplacedOnlyWhenComplete)
{
    Fixture x;
    ASSERT_TRUE(writeText(x.file, "old content"));
    KorxExport exporter(x.host, &x.settings);
    ASSERT_TRUE(exporter.initialize(x.file));
    for (int f = 0; f < 50; ++f)
        ASSERT_TRUE(exporter.exportFrame(f));
    // Fifty frames have been accepted by now, yet nothing of them is visible under the target
    // name.
    EXPECT_EQ(x.text(), QStringLiteral("old content"));
    ASSERT_TRUE(exporter.finalize(false));
    EXPECT_TRUE(x.text().startsWith(QStringLiteral("<?xml")));
    x.checked();
}

// An abandoned export counts as cancelled: the old file stays and no second visible file is left
// beside it.
TEST(KorxWriter, DestroyedWithoutFinalizeKeepsTheOldFile)
{
    Fixture x;
    ASSERT_TRUE(writeText(x.file, "old content"));
    {
        // The inner block makes the exporter's destructor run before the directory is examined.
        KorxExport exporter(x.host, &x.settings);
        ASSERT_TRUE(exporter.initialize(x.file));
        ASSERT_TRUE(exporter.exportFrame(0));
    }
    EXPECT_EQ(x.text(), QStringLiteral("old content"));
    EXPECT_EQ(QDir(x.dir.path()).entryList(QDir::Files), QStringList{"out.korx"});
}

} // namespace

// includePosition and includeOrientation change nothing in the frames (both
// are always written) but still set their segment-flag bits (0x4, 0x2),
// which gate the head's joints against the host's joint data.
TEST(KorxWriter, PositionAndOrientationSettingsGateOnlyTheJoints)
{
    for (const quint32 jointData : {0x4u, 0x2u})
        for (bool position : {true, false})
            for (bool orientation : {true, false}) {
                SCOPED_TRACE(std::to_string(jointData) + (position ? " position" : "") +
                             (orientation ? " orientation" : ""));
                Fixture x;
                x.set(IncludePosition, position);
                x.set(IncludeOrientation, orientation);
                x.config->jointData = jointData;
                // The head needs a joint to list; without one, the element could be missing for a
                // reason other than the gate.
                x.config->joints.push_back(joint("jL5S1", 0, 0, 1, 0));
                ASSERT_TRUE(x.exportRange(0, 0));
                const QJsonObject s = x.checked();
                // Each setting opens only its own bit. With jointData 0x4 the joints depend on the
                // position setting, and orientation alone does not bring them in; with 0x2 it is
                // the other way round.
                const bool joints = (jointData == 0x4u && position) || (jointData == 0x2u && orientation);
                EXPECT_EQ(strings(s.value(QStringLiteral("head"))).contains(QStringLiteral("joints")), joints);
                EXPECT_EQ(strings(normalFrames(s)[0].value(QStringLiteral("children"))),
                          (QStringList{"orientation", "position"}));
            }
}

// The stand-in host's own pose holding nan, inf or -inf in a position or an
// orientation of frame 2: the export fails naming the frame, the element and
// the segment, and no file is left.
TEST(KorxWriter, NonFiniteHostPoseIsNeverWritten)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The segment is counted from 0 here but from 1 in the message, so segment 1 is reported as
    // segment 2 "L5". For an orientation component 0 is w, so component 1 is reported as x.
    struct Case {
        bool position;
        int segment;
        int component; // x, y, z; for an orientation w, x, y, z
        double value;
        const char* reason;
    };
    const Case cases[] = {
        {true, 1, 1, nan, "(nan): y of segment 2 \"L5\" in \"position\""},
        {true, 2, 0, inf, "(inf): x of segment 3 \"L3\" in \"position\""},
        {true, 3, 2, -inf, "(-inf): z of segment 4 \"T12\" in \"position\""},
        {false, 1, 1, nan, "(nan): x of segment 2 \"L5\" in \"orientation\""},
        {false, 2, 2, inf, "(inf): y of segment 3 \"L3\" in \"orientation\""},
        {false, 3, 3, -inf, "(-inf): z of segment 4 \"T12\" in \"orientation\""},
    };
    // Changes one number of one pose and leaves the rest of the synthetic recording alone. The
    // special poses have other frame numbers, so initialize() succeeds and the failure has to come
    // from exportFrame().
    class Poisoned : public SyntheticRecording
    {
    public:
        Poisoned(const SyntheticOptions& o, const Case& c) : SyntheticRecording(o), m_case(c) {}
        KorPose pose(int frame) const override
        {
            KorPose p = SyntheticRecording::pose(frame);
            if (frame == 2 && p.isValid()) {
                auto& s = p.data().pose.segments[m_case.segment];
                // The chained conditional selects one of four members of the same type and is
                // itself assignable, so the value is written straight into the chosen member.
                if (m_case.position)
                    s.position[m_case.component] = m_case.value;
                else
                    (m_case.component == 0   ? s.orientation.w
                     : m_case.component == 1 ? s.orientation.x
                     : m_case.component == 2 ? s.orientation.y
                                             : s.orientation.z) = m_case.value;
            }
            return p;
        }

    private:
        Case m_case;
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        SyntheticOptions o;
        QString error;
        ASSERT_TRUE(o.parse(QStringLiteral("frames=5"), &error));
        // Here the export runs through KorHost and the exporter comes from the factory, as for a
        // plugin, instead of using FakeHost and KorxExport directly.
        KorHost host(std::make_shared<Poisoned>(o, c));
        KorxExportFactory factory;
        // The factory is initialized with the host before it is asked for an exporter.
        factory.initializePlugin(host);
        std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
        // The cases share one path, which works because each of them must leave the directory
        // empty.
        const QString path = dir.filePath(QStringLiteral("poisoned.korx"));
        ASSERT_TRUE(exporter->initialize(path)) << exporter->lastError().toStdString();
        bool ok = true;
        for (int f = host.firstFrame(); ok && f <= host.lastFrame(); ++f)
            ok = exporter->exportFrame(f);
        EXPECT_FALSE(ok);
        EXPECT_FALSE(exporter->finalize(true));
        const QString reason = exporter->lastError();
        EXPECT_TRUE(reason.startsWith(QStringLiteral("Frame 2 holds a number that is not finite "))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason))) << reason.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
        // Hidden entries are included, so a leftover temporary file with a leading dot would be
        // found as well.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
}
