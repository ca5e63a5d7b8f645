// Workbooks written in-process over the stand-in host and read back by
// openpyxl (Debian's python): the sheet numbering, the frame selection,
// hidden sensor columns, the General Information cells, the shared strings,
// marker texts XML cannot carry as they are, numbers under a decimal-comma
// locale, empty cells for numbers a spreadsheet cannot hold, and rows laid
// out by their header's columns.

#include "sheettesthelpers.h"
#include "xlsxzipwriter.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <limits>

using namespace sheettest;

namespace {

// The order matters: it is the order of the sheets in a full workbook. Expected lists are made by
// removing names from it, since a missing sheet leaves no gap and the following ones move up.
const QStringList kCatalogue{"General Information",
                             "Markers",
                             "Segment Orientation - Quat",
                             "Segment Orientation - Euler",
                             "Segment Position",
                             "Segment Velocity",
                             "Segment Acceleration",
                             "Segment Angular Velocity",
                             "Segment Angular Acceleration",
                             "Joint Angles ZXY",
                             "Joint Angles XZY",
                             "Ergonomic Joint Angles ZXY",
                             "Ergonomic Joint Angles XZY",
                             "Center of Mass",
                             "Global Position",
                             "External Data",
                             "Sensor Free Acceleration",
                             "Sensor Magnetic Field",
                             "Sensor Orientation - Quat",
                             "Sensor Orientation - Euler"};

// A value that isn't an array gives an empty list, so an entry missing from the reader's summary
// shows up as a failed comparison.
QStringList strings(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& x : v.toArray())
        out << x.toString();
    return out;
}

// The list is taken by value, so kCatalogue itself stays complete for the next case.
QStringList without(QStringList list, const QStringList& drop)
{
    for (const QString& d : drop)
        list.removeAll(d);
    return list;
}

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body; inside a helper function the test would simply go on.
#define NEED_OPENPYXL()                                                                                               \
    if (!haveOpenpyxl())                                                                                              \
    GTEST_SKIP() << "openpyxl (python3-openpyxl for /usr/bin/python3) is not installed"

// One row of a sheet as the reader gave it; index 0 is column A.
QJsonArray row(const QJsonObject& summary, const QString& sheet, int number)
{
    return summary.value(QStringLiteral("rows")).toObject().value(sheet).toArray().at(number - 1).toArray();
}

// Exports one workbook per case, reads them all in one call and checks that sheets, package
// entries, relationships and document properties agree on the same numbering. A sheet is present
// only if its switch is on and the recording has data for it, except for General Information,
// which every case expects.
TEST(Workbook, SheetNumbering)
{
    NEED_OPENPYXL();
    QTemporaryDir dir;
    struct Case {
        const char* label;
        QString recording;
        QStringList on; // empty: every switch on
        bool silentChannels;
        QStringList expected;
    };
    // The cases separate the two reasons for a missing sheet, a switch that is off and data that
    // isn't there. In the last case Global Position and External Data are switched on but absent
    // from the recording, so Sensor Orientation - Euler must become sheet 3, not sheet 5.
    const QList<Case> cases = {
        {"everything", "gnss=1,channels=2", {}, false, kCatalogue},
        {"no GNSS", "channels=2", {}, false, without(kCatalogue, {"Global Position"})},
        {"no channels", "gnss=1", {}, false, without(kCatalogue, {"External Data"})},
        {"silent channels", "gnss=1,channels=2", {}, true, without(kCatalogue, {"External Data"})},
        {"neither", "", {}, false, without(kCatalogue, {"Global Position", "External Data"})},
        {"all off", "gnss=1,channels=2", {"generalInfo"}, false, {"General Information"}},
        {"markers off", "", {"segmentPos"}, false, {"General Information", "Segment Position"}},
        {"markers on", "", {"markers", "segmentPos"}, false, {"General Information", "Markers", "Segment Position"}},
        {"switch off with data", "gnss=1,channels=2", {"globalPosition", "externalData", "sensorOri"}, false,
         {"General Information", "Global Position", "External Data", "Sensor Orientation - Quat"}},
        {"sheets after the missing ones", "", {"centerOfMass", "globalPosition", "externalData", "sensorOriEuler"},
         false, {"General Information", "Center of Mass", "Sensor Orientation - Euler"}},
    };
    QStringList files;
    for (int i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        TestHost host(QStringLiteral("frames=6,markers=1,") + c.recording);
        // Here the recording does have channels, yet they are silent, and that must drop the
        // External Data sheet just as having no channels does.
        host.recording->silentChannels = c.silentChannels;
        host.setFrameRange(0, 5);
        MemorySettings settings;
        // An empty list leaves the settings untouched, which means every switch is on.
        if (!c.on.isEmpty())
            settings.only(c.on);
        SheetExport e(host, &settings);
        const QString file = dir.filePath(QStringLiteral("case%1.xlsx").arg(i));
        QString error;
        ASSERT_TRUE(exportAll(e, file, 0, 5, &error)) << c.label << ": " << error.toStdString();
        files << file;
    }
    QString error;
    const QJsonObject all = checkFiles(files, 0, &error);
    ASSERT_EQ(error, QString());
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        const QJsonObject s = all.value(files[i]).toObject();
        EXPECT_EQ(strings(s.value(QStringLiteral("sheets"))), cases[i].expected);
        // The comparison is on the ordered list, so the fixed parts must come first in exactly
        // this order, followed by the worksheets from 1 up without gaps.
        QStringList entries{"_rels/.rels",           "docProps/core.xml",    "xl/styles.xml",
                            "xl/theme/theme1.xml",   "[Content_Types].xml",  "docProps/app.xml",
                            "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml", "xl/workbook.xml"};
        for (int k = 1; k <= cases[i].expected.size(); ++k)
            entries << QStringLiteral("xl/worksheets/sheet%1.xml").arg(k);
        EXPECT_EQ(strings(s.value(QStringLiteral("entries"))), entries);
        // The first figure counts the cells that use shared strings and the second the distinct
        // strings, which must agree with the third.
        const QJsonArray sst = s.value(QStringLiteral("sst")).toArray();
        EXPECT_EQ(sst.at(1).toInt(), sst.at(2).toInt());
        // Every string in the table is there because at least one cell uses it, so the uses can't
        // be fewer than the strings.
        EXPECT_GE(sst.at(0).toInt(), sst.at(1).toInt());
        // Worksheets rId1..rIdS, then theme, styles and shared strings.
        const int n = int(cases[i].expected.size());
        QJsonArray rels;
        for (int k = 1; k <= n; ++k)
            rels.append(QJsonArray{QStringLiteral("rId%1").arg(k), "worksheet", QStringLiteral("worksheets/sheet%1.xml").arg(k)});
        // The ids go on after the last sheet, so they depend on the case: with 18 sheets the theme
        // is rId19, the styles rId20 and the shared strings rId21. A fixed id would collide as
        // soon as the number of sheets changes.
        rels.append(QJsonArray{QStringLiteral("rId%1").arg(n + 1), "theme", "theme/theme1.xml"});
        rels.append(QJsonArray{QStringLiteral("rId%1").arg(n + 2), "styles", "styles.xml"});
        rels.append(QJsonArray{QStringLiteral("rId%1").arg(n + 3), "sharedStrings", "sharedStrings.xml"});
        EXPECT_EQ(s.value(QStringLiteral("rels")).toArray(), rels);
        EXPECT_EQ(strings(s.value(QStringLiteral("appCount"))),
                  (QStringList{QString::number(n), "2", QString::number(n)}));
        EXPECT_EQ(strings(s.value(QStringLiteral("appTitles"))), cases[i].expected);
        const QStringList core = strings(s.value(QStringLiteral("core")));
        // Stops the test here if a stamp is missing, as the lines below index both. The two must
        // be the same text, in UTC and to the second.
        ASSERT_EQ(core.size(), 2);
        EXPECT_EQ(core[0], core[1]);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")).match(core[0]).hasMatch())
            << core[0].toStdString();
    }
}

TEST(Workbook, FrameSelection)
{
    NEED_OPENPYXL();
    QTemporaryDir dir;
    struct Case {
        int frameSkip;
        QList<int> asked;
        QList<int> written;
    };
    // A skip of n puts n + 1 frames between written ones, counted from the first: with 2, frame 10
    // is followed by 13. Gaps in the request don't disturb this, as 0, 11, 22 with a skip of 10
    // shows. Frame -1 is written but doesn't start the count, so 0 follows it directly and then 2
    // and 4.
    const QList<Case> cases = {
        {2, {10, 11, 12, 13, 14}, {10, 13}},
        {0, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {1, {-1, 0, 1, 2, 3, 4}, {-1, 0, 2, 4}},
        {-3, {5, 6, 7}, {5, 6, 7}},   // a stored skip below 0 counts as 0
        {10, {0, 5, 11, 22, 23}, {0, 11, 22}},
        {3, {7, 8, 9, 10, 11, 12}, {7, 11}},
    };
    QStringList files;
    for (int i = 0; i < cases.size(); ++i) {
        TestHost host(QStringLiteral("frames=30"));
        host.setFrameRange(0, 29);
        MemorySettings settings;
        settings.only({QStringLiteral("segmentPos"), QStringLiteral("markers")});
        settings.values.insert(QStringLiteral("frameSkip"), cases[i].frameSkip);
        SheetExport e(host, &settings);
        const QString file = dir.filePath(QStringLiteral("skip%1.xlsx").arg(i));
        // The three steps are called one by one, not through exportAll, because the lists hold
        // gaps and a frame -1. A frame left out by the skip still returns true: skipping is no
        // error.
        ASSERT_TRUE(e.initialize(file)) << e.lastError().toStdString();
        for (int f : cases[i].asked)
            ASSERT_TRUE(e.exportFrame(f));
        ASSERT_TRUE(e.finalize(false)) << e.lastError().toStdString();
        files << file;
    }
    QString error;
    const QJsonObject all = checkFiles(files, 40, &error);
    ASSERT_EQ(error, QString());
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonArray rows =
            all.value(files[i]).toObject().value(QStringLiteral("rows")).toObject().value("Segment Position").toArray();
        QList<int> written;
        // Column A holds the frame number; the loop starts at 1 to pass over the header.
        for (int r = 1; r < rows.size(); ++r)
            written << rows[r].toArray().at(0).toInt();
        EXPECT_EQ(written, cases[i].written);
    }
}

TEST(Workbook, GeneralInformationHiddenColumnsAndSharedStrings)
{
    NEED_OPENPYXL();
    QTemporaryDir dir;
    TestHost host(QStringLiteral("frames=4,props=2"));
    host.setFrameRange(0, 3);
    // The pelvis tracker drops out after frame 0.
    host.recording->poseHook = [](int frame, KorPose::Data& d) {
        if (frame == 2)
            d.sensors[0].orientation = DvQuaternion{0.0, 0.0, 0.0, 0.0};
    };
    MemorySettings settings;
    SheetExport e(host, &settings);
    const QString file = dir.filePath(QStringLiteral("info.xlsx"));
    ASSERT_TRUE(exportAll(e, file, 0, 3));
    QString error;
    const QJsonObject s = checkFiles({file}, 5, &error).value(file).toObject();
    ASSERT_EQ(error, QString());
    const QJsonArray general = s.value(QStringLiteral("general")).toArray();
    const QStringList labels{"KOR version", "Original File Name", "Suit Label", "Recorded Date UTC", "Frame Rate",
                             "Processing Quality"};
    // The labels and their values are matched by position, so the order of the rows is part of
    // what is checked.
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ(general[r].toArray().at(0).toString(), labels[r]);
    EXPECT_EQ(general[0].toArray().at(1).toString(), QStringLiteral("2026.4.0"));
    EXPECT_EQ(general[1].toArray().at(1).toString(), QStringLiteral("synthetic.kor"));
    EXPECT_EQ(general[2].toArray().at(1).toString(), QStringLiteral("Synthetic subject"));
    EXPECT_EQ(general[3].toArray().at(1).toString(), QStringLiteral("2026-04-30T10:00:00"));
    EXPECT_EQ(general[4].toArray().at(1).toDouble(), 60.0);
    EXPECT_EQ(general[5].toArray().at(1).toString(), QStringLiteral("HD"));
    // The recorded date must be a real date cell: the reader recognises it by its number format,
    // not by the text shown.
    EXPECT_TRUE(s.value(QStringLiteral("dateIsDate")).toBool());
    EXPECT_EQ(s.value(QStringLiteral("dateFormat")).toString(), QStringLiteral("dd/mmm/yyyy\\ hh:mm:ss;@"));

    // The synthetic body carries no tracker on segments 1, 2, 3, 5, 18 and
    // 22; the props carry one.
    const QList<int> bare{1, 2, 3, 5, 18, 22};
    const QJsonObject hidden = s.value(QStringLiteral("hidden")).toObject();
    for (const char* sheet : {"Sensor Free Acceleration", "Sensor Magnetic Field", "Sensor Orientation - Euler",
                              "Sensor Orientation - Quat"}) {
        // A quaternion takes four columns per segment and the other sensor sheets three. This
        // width decides which columns belong to a segment.
        const int width = QLatin1String(sheet) == QLatin1String("Sensor Orientation - Quat") ? 4 : 3;
        QJsonArray expected;
        for (int b : bare)
            expected.append(QJsonArray{width * b + 2, width * b + width + 1});
        EXPECT_EQ(hidden.value(QLatin1String(sheet)).toArray(), expected) << sheet;
    }
    // The hiding concerns the sensor sheets alone; segment 1 has a position even though it carries
    // no tracker.
    EXPECT_EQ(hidden.value(QStringLiteral("Segment Position")).toArray(), QJsonArray());
    // Hidden groups still get their cells; the Euler sheet writes zeros.
    const QJsonArray euler = row(s, QStringLiteral("Sensor Orientation - Euler"), 2);
    // Array index 4 is the first angle of segment 1. The default of -1 tells a written 0 from a
    // missing cell, which a default of 0 would let pass.
    EXPECT_EQ(euler.at(3 * 1 + 1).toDouble(-1), 0.0);
    // Segment 0 has a tracker, and here the default is 0 so that a missing cell fails the check.
    EXPECT_NE(euler.at(1).toDouble(0), 0.0);
    // A tracker lost in a later frame stays shown; that frame's angles are 0.
    const QJsonArray lost = row(s, QStringLiteral("Sensor Orientation - Euler"), 4);
    for (int c = 1; c <= 3; ++c)
        EXPECT_EQ(lost.at(c).toDouble(-1), 0.0) << c;
    EXPECT_EQ(row(s, QStringLiteral("Sensor Orientation - Quat"), 4).at(1).toDouble(-1), 0.0);
    // Two props: the header keeps two of the four prop groups.
    const QJsonObject dims = s.value(QStringLiteral("dims")).toObject();
    // Rows come first, then columns: four frames and the header make 5 rows, and the frame column
    // plus 23 segments and 2 props of three values make 76 columns.
    EXPECT_EQ(dims.value(QStringLiteral("Segment Position")).toArray(), (QJsonArray{5, 1 + 3 * 25}));
    EXPECT_EQ(dims.value(QStringLiteral("Segment Orientation - Quat")).toArray(), (QJsonArray{5, 1 + 4 * 25}));
    // One joint per body segment except one, so 22, and two for the props: 1 + 3*24 = 73 columns,
    // the last of them belonging to prop 2.
    EXPECT_EQ(dims.value(QStringLiteral("Joint Angles ZXY")).toArray().at(1).toInt(), 1 + 3 * 24);
    EXPECT_EQ(row(s, QStringLiteral("Joint Angles ZXY"), 1).last().toString(), QStringLiteral("Prop 2 z"));
    EXPECT_EQ(dims.value(QStringLiteral("Ergonomic Joint Angles XZY")).toArray().at(1).toInt(), 19);
    EXPECT_EQ(dims.value(QStringLiteral("Center of Mass")).toArray().at(1).toInt(), 10);

    const QJsonArray sst = s.value(QStringLiteral("sst")).toArray();
    // The counts stored in the package must be those the exporter kept while writing the cells.
    EXPECT_EQ(sst.at(0).toInt(), e.stringCells());
    EXPECT_EQ(sst.at(1).toInt(), e.sharedStringTable().size());
}

TEST(Workbook, MarkerTextsXmlCannotCarry)
{
    NEED_OPENPYXL();
    QTemporaryDir dir;
    TestHost host(QStringLiteral("frames=8"));
    host.setFrameRange(0, 7);
    // This is a reference into the recording, so the edits change what the exporter reads; they
    // have to be finished before the export starts.
    QMap<int, QString>& m = host.recording->info().markers;
    m.clear();
    m.insert(0, QStringLiteral("  lead and trail  "));
    m.insert(1, QStringLiteral("ctl\x01\x02\x1f text\x0b"));
    m.insert(2, QStringLiteral("a & b < c > d \"q\" 'a'"));
    // The literal is split before "de" because d and e are hex digits and would otherwise become
    // part of the escape before them.
    m.insert(3, QString::fromUtf8("\xc3\x9cnic\xc3\xb8" "de \xe2\x9c\x93 \xf0\x9f\x98\x80"));
    m.insert(5, QStringLiteral("  lead and trail  "));
    // A lone tab is legal in XML but is lost unless the text is marked as having spaces to
    // preserve.
    m.insert(6, QStringLiteral("\t"));
    MemorySettings settings;
    settings.only({QStringLiteral("markers")});
    SheetExport e(host, &settings);
    const QString file = dir.filePath(QStringLiteral("markers.xlsx"));
    ASSERT_TRUE(exportAll(e, file, 0, 7));
    QString error;
    const QJsonObject s = checkFiles({file}, 10, &error).value(file).toObject();
    ASSERT_EQ(error, QString());
    const QJsonArray rows = s.value(QStringLiteral("rows")).toObject().value("Markers").toArray();
    // Six markers and the header: frames 4 and 7 have no marker and get no row.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0].toArray(), (QJsonArray{"Frame", "Marker Text"}));
    const QList<QPair<int, QString>> expected = {
        {0, QStringLiteral("  lead and trail  ")},
        {1, QStringLiteral("ctl text")},
        {2, QStringLiteral("a & b < c > d \"q\" 'a'")},
        {3, QString::fromUtf8("\xc3\x9cnic\xc3\xb8" "de \xe2\x9c\x93 \xf0\x9f\x98\x80")},
        {5, QStringLiteral("  lead and trail  ")},
        {6, QStringLiteral("\t")},
    };
    // The control characters are gone without a replacement, while the space between them stays,
    // so marker 1 reads "ctl text". All the other texts must come back unchanged.
    for (int i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(rows[i + 1].toArray().at(0).toInt(), expected[i].first);
        EXPECT_EQ(rows[i + 1].toArray().at(1).toString(), expected[i].second) << i;
    }
    // The repeated text is one entry counted twice.
    const QJsonArray sst = s.value(QStringLiteral("sst")).toArray();
    EXPECT_EQ(sst.at(0).toInt(), e.stringCells());
    EXPECT_EQ(sst.at(1).toInt(), e.sharedStringTable().size());
    EXPECT_EQ(e.sharedStringTable().count(QStringLiteral("  lead and trail  ")), 1);
}

// Numbers keep their point under a locale with a decimal comma (Qt sets
// the process locale from the environment); non-finite numbers leave their
// cells empty.
TEST(Workbook, DecimalCommaLocaleAndNonFiniteNumbers)
{
    NEED_OPENPYXL();
    // Kept as a copy, since the pointer setlocale returns may not outlive the next call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (locales-all)";
    QTemporaryDir dir;
    TestHost host(QStringLiteral("frames=3,gnss=1"));
    host.setFrameRange(0, 2);
    host.recording->poseHook = [](int frame, KorPose::Data& d) {
        // Frames 0 and 2 stay as the host gives them, so frame 2 can serve below as the
        // undisturbed comparison.
        if (frame != 1)
            return;
        d.pose.segments[0].position.values[0] = std::numeric_limits<double>::quiet_NaN();
        d.pose.segments[0].position.values[1] = std::numeric_limits<double>::infinity();
        d.pose.segments[0].position.values[2] = 0.125;
        d.pose.segments[1].position.values[0] = 1.5e-13; // below 1e-12: written as 0
    };
    MemorySettings settings;
    settings.only({QStringLiteral("segmentPos"), QStringLiteral("globalPosition")});
    SheetExport e(host, &settings);
    const QString file = dir.filePath(QStringLiteral("komma.xlsx"));
    const bool ok = exportAll(e, file, 0, 2);
    // The locale is restored before the result is asserted: a failing ASSERT leaves the test at
    // once and would leave the decimal comma to the tests after it.
    std::setlocale(LC_ALL, previous.c_str());
    ASSERT_TRUE(ok) << e.lastError().toStdString();
    QString error;
    const QJsonObject s = checkFiles({file}, 4, &error).value(file).toObject();
    ASSERT_EQ(error, QString());
    // The date passes through a number as well, so a comma in its cell would spoil it.
    EXPECT_EQ(s.value(QStringLiteral("general")).toArray()[3].toArray().at(1).toString(),
              QStringLiteral("2026-04-30T10:00:00"));
    const QJsonArray r3 = row(s, QStringLiteral("Segment Position"), 3);
    // isNull is true only for a cell the reader reported as empty. An index past the end of the
    // row is undefined and would fail, so the row must reach this far.
    EXPECT_TRUE(r3.at(1).isNull());
    EXPECT_TRUE(r3.at(2).isNull());
    // The value after the two empty cells must stay in its own column; leaving out a cell must not
    // move its neighbours to the left.
    EXPECT_EQ(r3.at(3).toDouble(), 0.125);
    EXPECT_EQ(r3.at(4).toDouble(-1), 0.0);
    // Every other number is the host's, to the last digit written.
    const KorPoseObject p = host.pose(2);
    const QJsonArray r4 = row(s, QStringLiteral("Segment Position"), 4);
    for (int k = 0; k < 3; ++k) {
        const double v = p.pos_g(5).data[k];
        // Index 16 is the x of segment 5: one frame column and 5*3 values before it. Rounding to
        // 15 significant digits changes a value by at most 5e-15 of its size, which is inside this
        // relative tolerance.
        EXPECT_NEAR(r4.at(1 + 15 + k).toDouble(), v, std::fabs(v) * 1e-14);
    }
    const QJsonArray g = row(s, QStringLiteral("Global Position"), 2);
    EXPECT_NEAR(g.at(1).toDouble(), host.pose(0).globalPostion().data[0], 1e-12);
}

// The header decides the columns: with an empty T-pose the header keeps all
// four prop groups, so a 23-segment frame leaves the prop cells empty and
// its finger values sit under the finger titles.
TEST(Workbook, RowsFollowTheirHeader)
{
    NEED_OPENPYXL();
    QTemporaryDir dir;
    TestHost host(QStringLiteral("frames=2,fingers=1"));
    host.emptyTPose = true;
    host.setFrameRange(0, 1);
    MemorySettings settings;
    settings.only({QStringLiteral("segmentPos"), QStringLiteral("segmentOriQuat"), QStringLiteral("segmentVel"),
                   QStringLiteral("jointAngles")});
    SheetExport e(host, &settings);
    const QString file = dir.filePath(QStringLiteral("fingers.xlsx"));
    ASSERT_TRUE(exportAll(e, file, 0, 1));
    QString error;
    const QJsonObject s = checkFiles({file}, 2, &error).value(file).toObject();
    ASSERT_EQ(error, QString());
    const QJsonArray title = row(s, QStringLiteral("Segment Position"), 1);
    const QJsonArray values = row(s, QStringLiteral("Segment Position"), 2);
    // 202 columns are the frame, 27 segment and prop groups of three, and 40 finger segments of
    // three: 1 + 81 + 120. Asserted, because the indices below depend on it.
    ASSERT_EQ(title.size(), 202);
    EXPECT_EQ(title.at(81).toString(), QStringLiteral("Prop Tracker 4 z"));
    EXPECT_EQ(title.at(82).toString(), QStringLiteral("LeftCarpus x"));
    // Indices 70 to 81 are the four prop groups, after the frame and 23*3 body values. They must
    // be empty cells; if they were simply left out, the finger values would slide under the prop
    // titles.
    for (int c = 70; c < 82; ++c)
        EXPECT_TRUE(values.at(c).isNull()) << c;
    const KorPoseObject p = host.pose(0);
    const TavSegmentPose& finger = p.fingerTrackingData(DvHandId_Left, 0);
    EXPECT_NEAR(values.at(82).toDouble(), finger.position.values[0], 1e-14);
    // Each hand has 20 segments, so number 19 of the right hand is the last group and its z lies
    // at 82 + 39*3 + 2 = 201, the end of the row.
    const TavSegmentPose& last = p.fingerTrackingData(DvHandId_Right, 19);
    EXPECT_NEAR(values.at(201).toDouble(), last.position.values[2], 1e-14);
    // Four values for each of 27 groups and of 40 finger segments give 269 columns. The velocity
    // sheet has no finger columns and stops at 1 + 3*27 = 82.
    EXPECT_EQ(row(s, QStringLiteral("Segment Orientation - Quat"), 1).size(), 1 + 4 * 27 + 160);
    EXPECT_EQ(row(s, QStringLiteral("Segment Velocity"), 1).size(), 82);
    // Joints: 22 body joints with values, the prop joints empty, then the
    // finger joints from column 80 (CB).
    const QJsonArray jt = row(s, QStringLiteral("Joint Angles ZXY"), 1);
    const QJsonArray jv = row(s, QStringLiteral("Joint Angles ZXY"), 2);
    // The frame, 22 body joints, 4 prop joints and 38 finger joints of three angles each: 1 + 66 +
    // 12 + 114 = 193.
    ASSERT_EQ(jt.size(), 193);
    EXPECT_EQ(jt.at(79).toString(), QStringLiteral("Left First MC Abduction/Adduction"));
    // A hand has 19 finger joints, so the right hand starts 57 columns after the left.
    EXPECT_EQ(jt.at(79 + 57).toString(), QStringLiteral("Right First MC Abduction/Adduction"));
    // Index 67 is the first prop joint, after the frame and 22*3 body angles.
    EXPECT_TRUE(jv.at(67).isNull());
    EXPECT_NEAR(jv.at(79).toDouble(), p.fingerTrackingJointAngles(DvHandId_Left, 0).data[0], 1e-12);
}

// A frame past the end of what the collector holds has no samples, so it
// writes no row.
TEST(Workbook, ExternalDataPastTheCollectedRange)
{
    NEED_OPENPYXL();
    QTemporaryDir dir;
    TestHost host(QStringLiteral("frames=10,channels=2,channelrate=240,rate=60"));
    host.setFrameRange(0, 1); // the collector sees frames 0 and 1
    MemorySettings settings;
    settings.only({QStringLiteral("externalData")});
    SheetExport e(host, &settings);
    const QString file = dir.filePath(QStringLiteral("external.xlsx"));
    // The extra frame must neither fail the export nor add a row, although the recording itself
    // holds ten frames.
    ASSERT_TRUE(exportAll(e, file, 0, 2)); // the host asks for frame 2 as well
    QString error;
    const QJsonObject s = checkFiles({file}, 200, &error).value(file).toObject();
    ASSERT_EQ(error, QString());
    const QJsonArray rows = s.value(QStringLiteral("rows")).toObject().value("External Data").toArray();
    // 2400 Hz over 60 Hz: 40 samples per frame, two frames collected.
    ASSERT_EQ(rows.size(), 1 + 2 * 40);
    EXPECT_EQ(rows[0].toArray(), (QJsonArray{"Frame", "Sample", "EMG1", "EMG2"}));
    for (int r = 1; r <= 80; ++r) {
        const QJsonArray x = rows[r].toArray();
        // The integer division gives frame 0 for rows 1 to 40 and frame 1 for 41 to 80. The sample
        // number doesn't start again with each frame: row 41 is frame 1, sample 40.
        EXPECT_EQ(x.at(0).toInt(), (r - 1) / 40);
        EXPECT_EQ(x.at(1).toInt(), r - 1);
        EXPECT_FALSE(x.at(2).isNull()) << r;
        EXPECT_FALSE(x.at(3).isNull()) << r;
    }
}

// Every entry with Zip64 headers (the threshold lowered): the readers still
// open the workbook.
TEST(Workbook, Zip64Package)
{
    NEED_OPENPYXL();
    QTemporaryDir dir;
    TestHost host(QStringLiteral("frames=5"));
    host.setFrameRange(0, 4);
    MemorySettings settings;
    SheetExport e(host, &settings);
    const QString file = dir.filePath(QStringLiteral("zip64.xlsx"));
    XlsxZipWriter::setZip64Threshold(0);
    const bool ok = exportAll(e, file, 0, 4);
    // The threshold is static, so it is put back before the assertion below can end the test and
    // leave it at 0 for others.
    XlsxZipWriter::setZip64Threshold(0xF0000000ULL);
    ASSERT_TRUE(ok) << e.lastError().toStdString();
    QString error;
    const QJsonObject s = checkFiles({file}, 3, &error).value(file).toObject();
    ASSERT_EQ(error, QString());
    // The recording was made without GNSS and channels, so these two sheets are missing here for
    // lack of data, not because of the headers.
    EXPECT_EQ(strings(s.value(QStringLiteral("sheets"))), without(kCatalogue, {"Global Position", "External Data"}));
    EXPECT_EQ(row(s, QStringLiteral("Segment Position"), 3).at(0).toInt(), 1);
}

} // namespace
