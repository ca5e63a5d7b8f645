// The built plug-in driven by the stand-in host (`korhost export`) over the
// synthetic recording with every kind of data (fingers, props, GNSS,
// markers, external channels) and over a KORX file, checked by independent
// readers: zipinfo for the entry order, xmllint for every part, openpyxl for
// the sheets, and LibreOffice, whose CSV of every sheet must give the host's
// values to 15 significant digits. Also Ctrl-C during an export and the
// options page rendered by the host.

#include "sheettesthelpers.h"

#include <davrel_quaternion.h>
#include <emgcollector.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <csignal>
#include <limits>
#include <optional>

#include <davrel_spawn.h>

using namespace sheettest;

namespace {

// The ten characters of "synthetic:" are the scheme the host's command line takes; the reader test
// cuts them off with mid(10) to parse the rest itself. The 40 frames also stand as plain numbers
// in the tests' frame ranges and row counts, so a change here has to be followed there.
const char kRecording[] = "synthetic:frames=40,full=1";

// Runs the host with a settings path inside the test's own folder, so every call with the same dir
// names the same settings and two tests do not share any.
ProcessResult korhost(const QTemporaryDir& dir, const QStringList& args)
{
    return run(korhostPath(), QStringList{QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings"))} + args);
}

// The sheet titles in workbook order. Taking out the optional titles keeps the order of the rest,
// which matters because the result is compared with the reader's list as a whole.
QStringList catalogue(bool global, bool external)
{
    QStringList all{"General Information",        "Markers",
                    "Segment Orientation - Quat", "Segment Orientation - Euler",
                    "Segment Position",           "Segment Velocity",
                    "Segment Acceleration",       "Segment Angular Velocity",
                    "Segment Angular Acceleration", "Joint Angles ZXY",
                    "Joint Angles XZY",           "Ergonomic Joint Angles ZXY",
                    "Ergonomic Joint Angles XZY", "Center of Mass",
                    "Global Position",            "External Data",
                    "Sensor Free Acceleration",   "Sensor Magnetic Field",
                    "Sensor Orientation - Quat",  "Sensor Orientation - Euler"};
    // Each title occurs once in the list, so removeAll takes out one entry at most.
    if (!global)
        all.removeAll(QStringLiteral("Global Position"));
    if (!external)
        all.removeAll(QStringLiteral("External Data"));
    return all;
}

// A small CSV reader: fields separated by commas, quoted with '"'.
QList<QStringList> readCsv(const QString& path)
{
    QFile f(path);
    QList<QStringList> rows;
    // A file that does not open gives no rows, the same as an empty one; callers notice it by
    // checking the row count before they use a row.
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    const QString text = QString::fromUtf8(f.readAll());
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted field stands for one quote character, so "a""b" in
            // quotes reads as a"b. The extra ++i skips the second quote, which would otherwise end
            // the field.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                // Commas and line breaks are plain text while quoted is set, so the line a,"b,c"
                // gives the two fields a and b,c.
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\n') {
            row << field;
            rows << row;
            row.clear();
            // A carriage return outside quotes is dropped, so lines ending in CR LF and in LF give
            // the same rows.
            field.clear();
        } else if (c != u'\r') {
            field += c;
        }
    }
    // The last line may lack its line feed. What was collected so far then still becomes a row,
    // while a text that ends with a line feed adds no empty row.
    if (!field.isEmpty() || !row.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

using Cell = std::optional<double>;

// The host's values of one frame, sheet by sheet, from column B on: groups
// of three (small magnitudes written as 0) or four values.
struct Expected {
    // References, not copies: the host and the collector must outlive this object.
    KorHost& host;
    EmgCollector& emg;
    int segments;  // groups in the header (body and props)
    // The number of three-column joint groups that come before the finger joints. It may exceed
    // the pose's own jointCount(), in which case the extra groups are expected blank.
    int joints;

    // Appends exactly three cells whatever the vector's size, so the groups after it stay in their
    // columns. A missing component becomes an empty Cell, which is not the same as 0: an empty
    // vector expects three blanks, while 3e-13 expects the number 0.
    static void vec(QList<Cell>& out, const DvVector& v)
    {
        for (DvSize k = 0; k < 3; ++k)
            out << (k < v.size ? Cell(std::fabs(v.data[k]) < 1e-12 ? 0.0 : v.data[k]) : Cell());
    }
    // The order w, x, y, z fills the columns q0 to q3. Unlike vec, small magnitudes are kept as
    // they are.
    static void quat(QList<Cell>& out, const DvQuaternion& q) { out << Cell(q.w) << Cell(q.x) << Cell(q.y) << Cell(q.z); }
    static DvVector euler(const DvQuaternion& q)
    {
        DvVector3 e;
        davrel::Quaternion(q).toEuler(e);
        return e;
    }

    // Index c of the result belongs to field c + 1 of the CSV row, since field 0 holds the frame
    // number. A title that no branch matches gives an empty list, and the caller then expects the
    // whole row after the frame number to be blank.
    QList<Cell> row(const QString& sheet, int frame) const
    {
        const KorPoseObject p = host.pose(frame);
        QList<Cell> out;
        const auto hands = {DvHandId_Left, DvHandId_Right};
        if (sheet == QLatin1String("Segment Orientation - Quat")) {
            for (int s = 0; s < segments; ++s)
                quat(out, p.q_gb(s, PoseBaseDefault));
            // The 20 finger segments of the left hand follow the body and props, then those of the
            // right. With 25 segments the first finger value is at index 25 * 4 = 100 and the row
            // has (25 + 40) * 4 = 260 values.
            for (DvHandId h : hands)
                for (int k = 0; k < 20; ++k)
                    quat(out, p.fingerTrackingData(h, k).orientation);
        } else if (sheet == QLatin1String("Segment Orientation - Euler")) {
            for (int s = 0; s < segments; ++s)
                vec(out, euler(p.q_gb(s, PoseBaseDefault)));
            for (DvHandId h : hands)
                for (int k = 0; k < 20; ++k)
                    vec(out, euler(p.fingerTrackingData(h, k).orientation));
        } else if (sheet == QLatin1String("Segment Position")) {
            for (int s = 0; s < segments; ++s)
                vec(out, p.pos_g(s));
            for (DvHandId h : hands)
                for (int k = 0; k < 20; ++k)
                    vec(out, p.fingerTrackingData(h, k).position);
        } else if (sheet.startsWith(QLatin1String("Segment "))) {
            // The order of the branches matters: the orientation and position titles also begin
            // with "Segment " and must be matched before this one. "Segment Angular Velocity" ends
            // with " Velocity" too, hence the extra test for "Angular". No finger groups are
            // appended here, so the caller requires any columns beyond the segments to be blank.
            for (int s = 0; s < segments; ++s)
                vec(out, sheet.endsWith(QLatin1String(" Velocity")) && !sheet.contains(QLatin1String("Angular"))
                             ? p.vel_g(s)
                         : sheet == QLatin1String("Segment Acceleration")     ? p.acc_g(s)
                         : sheet == QLatin1String("Segment Angular Velocity") ? p.angvel_g(s)
                                                                              : p.angacc_g(s));
        } else if (sheet.startsWith(QLatin1String("Joint Angles"))) {
            const bool xzy = sheet.endsWith(QLatin1String("XZY"));
            // A joint index past the pose's joint count yields an empty vector, thus three blanks,
            // which keeps the finger joints below at their fixed columns.
            for (int j = 0; j < joints; ++j)
                vec(out, j < p.jointCount() ? (xzy ? p.jointAnglesXzy(j) : p.jointAngles(j)) : DvVector());
            // A hand has 19 finger joints against its 20 finger segments, so this loop bound
            // differs from the one of the segment sheets.
            for (DvHandId h : hands)
                for (int k = 0; k < 19; ++k)
                    vec(out, xzy ? p.fingerTrackingJointAnglesXzy(h, k) : p.fingerTrackingJointAngles(h, k));
        } else if (sheet.startsWith(QLatin1String("Ergonomic"))) {
            for (int j = 0; j < 6; ++j)
                vec(out, sheet.endsWith(QLatin1String("XZY")) ? p.jointAnglesErgoXzy(ErgoIdx(j))
                                                              : p.jointAnglesErgo(ErgoIdx(j)));
        } else if (sheet == QLatin1String("Center of Mass")) {
            vec(out, p.centerOfMassPos(true));
            vec(out, p.centerOfMassVel(true));
            vec(out, p.centerOfMassAcc(true));
        } else if (sheet == QLatin1String("Global Position")) {
            vec(out, p.globalPostion());
        } else if (sheet == QLatin1String("Sensor Free Acceleration")) {
            for (int s = 0; s < segments; ++s)
                vec(out, p.accG_s(s));
        } else if (sheet == QLatin1String("Sensor Magnetic Field")) {
            for (int s = 0; s < segments; ++s)
                vec(out, p.mag_s(s));
        } else if (sheet == QLatin1String("Sensor Orientation - Quat")) {
            for (int s = 0; s < segments; ++s)
                quat(out, p.q_s(s));
        } else if (sheet == QLatin1String("Sensor Orientation - Euler")) {
            for (int s = 0; s < segments; ++s) {
                const davrel::Quaternion q(p.q_s(s));
                // A sensor without a valid orientation expects a vector of size 3, not an empty
                // one: vec then asks for three numbers in the sheet rather than three blanks.
                vec(out, q.isValid(0) ? euler(q) : DvVector(3));
            }
        }
        return out;
    }
};

// Compares a CSV field with the host's value. The tolerance is the larger of a relative bound and,
// for text with a decimal point and no exponent, a bound from the number of decimals shown.
bool sameNumber(const QString& text, double expected)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    // An empty field does not convert, so a blank cell is not taken for 0.
    if (!ok)
        return false;
    // 15 significant digits; LibreOffice shows tiny magnitudes with a fixed
    // number of decimals, which then bound the comparison.
    double tolerance = 5e-15 * std::max(std::fabs(v), std::fabs(expected));
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    // Rounding to the shown decimals is off by at most half a unit of the last place; 0.6 leaves a
    // little room. "0.0012" shows 4 decimals and allows 6e-5, so it matches 0.00123, which is 3e-5
    // away. Text with an exponent and whole numbers keep the relative bound.
    if (point >= 0 && !text.contains(QLatin1Char('E')) && !text.contains(QLatin1Char('e')))
        tolerance = std::max(tolerance, 0.6 * std::pow(10.0, -double(text.size() - point - 1)));
    return std::fabs(v - expected) <= tolerance || (expected == 0.0 && v == 0.0);
}

// Exports the synthetic recording directly and by way of a KORX file, then checks both workbooks
// for their entries, XML and sheet names. Cell values are compared for the direct export, against
// a second host built in this process from the same option text.
TEST(SheetExportCli, SyntheticAndKorxRecordingsThroughEveryReader)
{
    ASSERT_TRUE(QFile::exists(korhostPath()));
    QStringList missing;
    for (const char* t : {"zipinfo", "unzip", "xmllint", "soffice"})
        if (tool(t).isEmpty())
            missing << QString::fromLatin1(t);
    if (!haveOpenpyxl())
        missing << QStringLiteral("openpyxl for /usr/bin/python3");
    // GTEST_SKIP leaves the test here, so the code below can rely on each of these tools being
    // found.
    if (!missing.isEmpty())
        GTEST_SKIP() << "missing readers: " << missing.join(QStringLiteral(", ")).toStdString()
                     << " (unzip, libxml2-utils, libreoffice-calc-nogui, python3-openpyxl)";
    QTemporaryDir dir;
    const QString synthetic = dir.filePath(QStringLiteral("synthetic.xlsx"));
    ProcessResult r = korhost(dir, {"export", "SheetExport", "--recording", kRecording, "--out", synthetic});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("does not hold"))) << r.err.toStdString();

    // The same recording through the KORX writer and reader.
    const QString korx = dir.filePath(QStringLiteral("walk.korx"));
    // Each of these switches adds data that one or more sheets are made from, for example
    // includeExternalData=true. The workbook made from the KORX file is expected to have the full
    // list of sheets, including the two optional ones.
    QStringList korxArgs{"export", "KorxExport", "--recording", kRecording, "--out", korx};
    for (const char* k : {"Velocity", "Acceleration", "AngularVelocity", "AngularAcceleration", "SensorFreeAcceleration",
                          "SensorMagneticField", "SensorOrientation", "CenterOfMass", "JointAngle", "GlobalPosition",
                          "ExternalData"})
        korxArgs << QStringLiteral("--set") << QStringLiteral("include%1=true").arg(QLatin1String(k));
    r = korhost(dir, korxArgs);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString fromKorx = dir.filePath(QStringLiteral("fromkorx.xlsx"));
    r = korhost(dir, {"export", "SheetExport", "--recording", korx, "--out", fromKorx});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList files{synthetic, fromKorx};

    // zipinfo: the package parts in their order.
    QStringList order{"_rels/.rels",        "docProps/core.xml",       "xl/styles.xml",
                      "xl/theme/theme1.xml", "[Content_Types].xml",     "docProps/app.xml",
                      "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml", "xl/workbook.xml"};
    // The worksheets come after the nine package parts, numbered from 1 without gaps, which makes
    // 29 entries.
    for (int k = 1; k <= 20; ++k)
        order << QStringLiteral("xl/worksheets/sheet%1.xml").arg(k);
    {
        for (const QString& f : files) {
            r = run(tool("zipinfo"), {QStringLiteral("-1"), f});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            // The trim removes the final line feed, which would otherwise add an empty name to the
            // list.
            EXPECT_EQ(r.out.trimmed().split(QLatin1Char('\n')), order) << f.toStdString();
            // xmllint: every part is well-formed.
            const QString parts = dir.filePath(QFileInfo(f).baseName());
            // Each workbook is unpacked into a folder of its own base name, so the equally named
            // parts of the two do not mix.
            r = run(tool("unzip"), {QStringLiteral("-q"), f, QStringLiteral("-d"), parts});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            QStringList all{QStringLiteral("--noout")};
            // The Hidden filter is needed for "_rels/.rels", whose name begins with a dot; without
            // it the count below would be one short.
            QDirIterator it(parts, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext())
                all << it.next();
            // One option plus 29 parts, 30 arguments in all. This keeps a part that was not found
            // from passing as well-formed.
            ASSERT_EQ(all.size(), 1 + order.size());
            r = run(tool("xmllint"), all);
            EXPECT_EQ(r.exitCode, 0) << r.err.left(2000).toStdString();
        }
    }

    // openpyxl: the sheets in order.
    {
        QString error;
        // checkFiles clears the error when the script exits with 0, so an empty text means that
        // the reader succeeded.
        const QJsonObject all = checkFiles(files, 0, &error);
        ASSERT_EQ(error, QString());
        for (const QString& f : files) {
            QStringList names;
            for (const QJsonValue& v : all.value(f).toObject().value(QStringLiteral("sheets")).toArray())
                names << v.toString();
            EXPECT_EQ(names, catalogue(true, true)) << f.toStdString();
        }
    }

    // LibreOffice: one CSV per sheet; values equal the host's.
    const QString soffice = tool("soffice");
    const QString csv = dir.filePath(QStringLiteral("csv"));
    // A user profile inside the test's folder keeps the run apart from the user's own LibreOffice
    // and from an instance that may be running. In the filter options, 44 and 34 are the character
    // codes of the comma and the double quote that readCsv expects, and the final -1 asks for
    // every sheet as its own file.
    r = run(soffice, QStringList{QStringLiteral("--headless"),
                                 QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("lo")),
                                 QStringLiteral("--convert-to"),
                                 QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,"
                                                "false,-1"),
                                 QStringLiteral("--outdir"), csv} +
                         files,
            600000);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The file names are built from the workbook's base name, a dash and the sheet title; sheetCsv
    // below relies on the same pattern.
    for (const QString& f : files)
        for (const QString& sheet : catalogue(true, true))
            EXPECT_TRUE(QFile::exists(csv + QLatin1Char('/') + QFileInfo(f).baseName() + QLatin1Char('-') + sheet +
                                      QStringLiteral(".csv")))
                << sheet.toStdString();

    SyntheticOptions options;
    QString error;
    ASSERT_TRUE(options.parse(QString::fromLatin1(kRecording).mid(10), &error));
    KorHost host(std::make_shared<SyntheticRecording>(options));
    host.setFrameRange(0, 39);
    EmgCollector emg;
    // The collector has to be initialized with the host before it collects. Its samplesPerFrame
    // then gives the row count of the External Data sheet further down.
    ASSERT_TRUE(emg.initialize(&host));
    emg.collectAndResample(0, 39, 0);
    const int segments = host.tPose().segmentStateCount();
    ASSERT_EQ(segments, 25);
    // One joint fewer than segments, so 24 joint groups stand before the fingers.
    const Expected expected{host, emg, segments, segments - 1};

    auto sheetCsv = [&](const QString& sheet) {
        return readCsv(csv + QStringLiteral("/synthetic-") + sheet + QStringLiteral(".csv"));
    };
    // Counts the numbers really compared, so that a run in which nearly all cells were expected
    // blank cannot pass.
    int compared = 0;
    for (const QString& sheet : catalogue(true, false)) {
        // These two have no row per frame. External Data has many rows per frame and is left out
        // by the catalogue's second argument; it is checked separately below.
        if (sheet == QLatin1String("General Information") || sheet == QLatin1String("Markers"))
            continue;
        SCOPED_TRACE(sheet.toStdString());
        const QList<QStringList> rows = sheetCsv(sheet);
        // The heading and 40 frames. As an ASSERT it also guards the indexing rows[frame + 1].
        ASSERT_EQ(rows.size(), 41);
        EXPECT_EQ(rows[0].value(0), QStringLiteral("Frame"));
        for (int frame = 0; frame < 40; ++frame) {
            const QStringList& got = rows[frame + 1];
            const QList<Cell> want = expected.row(sheet, frame);
            ASSERT_EQ(got.value(0), QString::number(frame));
            ASSERT_LE(got.size(), rows[0].size());
            for (int c = 0; c < want.size(); ++c) {
                // value() gives an empty string past the end of the row, so a row whose trailing
                // blanks were left out compares like one with blank cells.
                const QString text = got.value(c + 1);
                if (!want[c]) {
                    EXPECT_EQ(text, QString()) << "frame " << frame << " column " << c + 2;
                } else {
                    EXPECT_TRUE(sameNumber(text, *want[c]))
                        << "frame " << frame << " column " << c + 2 << ": " << text.toStdString() << " vs "
                        << *want[c];
                    ++compared;
                }
            }
            // Field 0 is the frame number, so the first field not covered by want is want.size() +
            // 1. A column with a heading but no data for this sheet may exist, but must be blank.
            for (int c = int(want.size()) + 1; c < got.size(); ++c)
                EXPECT_EQ(got[c], QString()) << "frame " << frame << " column " << c + 1;
        }
    }
    // More than 1000 numbers a frame on average over the 40 frames.
    EXPECT_GT(compared, 40 * 1000);

    // External Data: the host's channels (0.5 sin(2 pi (17 + 6c) t) + 0.01c,
    // 2000 Hz) at 40 slots a frame, each slot at its own time; linear
    // interpolation between the host's samples stays within 4e-4 of the
    // signal, the last slots of the range hold the last sample.
    const QList<QStringList> external = sheetCsv(QStringLiteral("External Data"));
    ASSERT_EQ(external.size(), 1 + 40 * emg.samplesPerFrame);
    EXPECT_EQ(external[0], (QStringList{"Frame", "Sample", "EMG1", "EMG2"}));
    for (int x = 1; x < external.size(); ++x) {
        const int sample = x - 1;
        // Integer division puts 40 consecutive slots in one frame: sample 85 belongs to frame 2.
        // Sample numbers run on over the whole range and do not restart with each frame.
        const int frame = sample / emg.samplesPerFrame;
        EXPECT_EQ(external[x].value(0), QString::number(frame));
        EXPECT_EQ(external[x].value(1), QString::number(sample));
        // 40 slots a frame at 60 frames a second are 2400 slots a second.
        const double t = sample / 2400.0;
        for (int c = 0; c < 2; ++c) {
            const double signal = 0.5 * std::sin(2.0 * M_PI * (17.0 + 6.0 * c) * t) + 0.01 * c;
            // The faster channel has 23 Hz, an angular frequency of about 144.5. Linear
            // interpolation over 1/2000 s is then off by at most 0.5 * 144.5^2 * 0.0005^2 / 8,
            // about 3.3e-4. Holding a sample for one such period can be off by 0.5 * 144.5 *
            // 0.0005, about 0.036, hence the wider bound for the last frame.
            EXPECT_NEAR(external[x].value(2 + c).toDouble(), signal, frame == 39 ? 0.04 : 4e-4) << x;
        }
    }
    const QList<QStringList> general = sheetCsv(QStringLiteral("General Information"));
    ASSERT_EQ(general.size(), 6);
    EXPECT_EQ(general[0], (QStringList{"KOR version", "2026.4.0"}));
    EXPECT_EQ(general[4], (QStringList{"Frame Rate", "60"}));
    EXPECT_EQ(sheetCsv(QStringLiteral("Markers")), (QList<QStringList>{{"Frame", "Marker Text"}, {"0", "Marker 1"}}));
    const QList<QStringList> titles = sheetCsv(QStringLiteral("Joint Angles ZXY"));
    EXPECT_EQ(titles[0].value(1), QStringLiteral("L5S1 Lateral Bending"));
    // The 24 body and prop joints take fields 1 to 72, so the first finger joint starts at field
    // 73.
    EXPECT_EQ(titles[0].value(3 * 24 + 1), QStringLiteral("Left First MC Abduction/Adduction"));
}

// Ctrl-C while the host exports: the old file stays, nothing of the export
// is left beside it.
TEST(SheetExportCli, InterruptKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("walk.xlsx"));
    {
        // The inner scope closes the file, so its bytes are written out before the host starts.
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old workbook");
    }
    davrel::SpawnedChild p;
    // The 400000 frames make the export long enough to be still running when the signal comes.
    ASSERT_TRUE(p.start(korhostPath(), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                            QStringLiteral("export"), QStringLiteral("SheetExport"), QStringLiteral("--recording"),
                            QStringLiteral("synthetic:frames=400000,fingers=1"), QStringLiteral("--out"), out}));
    QElapsedTimer t;
    t.start();
    bool started = false;
    // The work folder appears beside the file the plug-in writes, which the
    // host may place in a hidden folder of its own beside the target.
    while (!started && t.elapsed() < 60000 && p.running()) {
        QDirIterator it(dir.path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext() && !started)
            started = QFileInfo(it.next()).fileName().startsWith(QStringLiteral("walk.xlsx_fldr."));
        QThread::msleep(20);
    }
    ASSERT_TRUE(started);
    // Gives the export time to get past creating its folder, so that the signal meets work in
    // progress.
    QThread::msleep(300);
    ::kill(p.pid(), SIGINT);
    ASSERT_TRUE(p.waitForFinished(120000));
    // 130 is 128 plus the number of SIGINT, 2: the host is expected to catch the signal, clean up
    // and exit with this code itself.
    EXPECT_EQ(p.exitCode(), 130) << p.takeErr().toStdString();
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old workbook"));
    // Hidden entries are listed as well, so a leftover hidden work folder would fail the
    // comparison. The settings entry comes from the host run itself.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"settings", "walk.xlsx"}));
}

// A host pose whose frame 2 holds nan, inf and -inf in positions and
// orientations: no cell holds a number that is not finite (a spreadsheet
// cannot); those cells are left empty and every other keeps its value.
TEST(SheetExportCli, NonFiniteValuesAreNeverWritten)
{
    if (!haveOpenpyxl())
        GTEST_SKIP() << "openpyxl for /usr/bin/python3 is missing (python3-openpyxl)";
    QTemporaryDir dir;
    // The export runs in this process and not through the command line, because the pose hook has
    // to reach the recording.
    TestHost host(QStringLiteral("frames=5"));
    host.setFrameRange(0, 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Segments 1 to 3 are L5, L3 and T12.
    host.recording->poseHook = [&](int frame, KorPose::Data& d) {
        // The hook runs each time a pose is read, so the same cells are replaced however often
        // frame 2 is asked for, and the other frames stay as they were.
        if (frame != 2)
            return;
        d.pose.segments[1].position[1] = nan;
        d.pose.segments[2].position[0] = inf;
        d.pose.segments[2].position[2] = -inf;
        d.pose.segments[1].orientation.x = nan;
        d.pose.segments[2].orientation.y = inf;
        d.pose.segments[3].orientation.z = -inf;
    };
    // Declared before the exporter, which gets a pointer to it. The sheets are left at the
    // factory's defaults, and the two sheets checked below must be among those switched on.
    MemorySettings settings;
    SheetExport e(host, &settings);
    const QString out = dir.filePath(QStringLiteral("out.xlsx"));
    QString error;
    ASSERT_TRUE(exportAll(e, out, 0, 4, &error)) << error.toStdString();
    ProcessResult r;

    // openpyxl (read-only) and the worksheets' own text.
    const char* script = R"py(
import json, math, re, sys, zipfile
import openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
out = {"bad": [], "raw": 0}
for ws in wb.worksheets:
    rows = list(ws.iter_rows(values_only=True))
    for r in rows:
        for v in r:
            if (isinstance(v, float) and not math.isfinite(v)) or (isinstance(v, str) and v.strip().lower() in ("nan", "inf", "-inf")):
                out["bad"].append(ws.title)
    if ws.title in ("Segment Position", "Segment Orientation - Quat"):
        out[ws.title] = {str(r[0]): {h: v for h, v in zip(rows[0], r)} for r in rows[1:]}
with zipfile.ZipFile(sys.argv[1]) as z:
    for n in z.namelist():
        if n.startswith("xl/worksheets/"):
            out["raw"] += len(re.findall(r"<v>[^<]*(?:nan|inf)", z.read(n).decode(), re.I))
print(json.dumps(out))
)py";
    // The script looks twice: at the values openpyxl returns, and at the raw text of each
    // worksheet, as a reader might hide a bad number. The two sheets of interest come back as
    // frame number, then heading, then value; JSON turns the frame numbers into text keys.
    r = run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(script), out});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
    EXPECT_EQ(o.value(QStringLiteral("bad")).toArray().size(), 0) << r.out.toStdString();
    // The default of -1 makes a missing count fail as well.
    EXPECT_EQ(o.value(QStringLiteral("raw")).toInt(-1), 0);
    // The headings of the cells set by the hook: position indices 0, 1, 2 are x, y, z, and the
    // quaternion's x, y, z are q1, q2, q3, since q0 is w.
    const std::pair<const char*, QStringList> sheets[] = {
        {"Segment Position", {"L5 y", "L3 x", "L3 z"}},
        {"Segment Orientation - Quat", {"L5 q1", "L3 q2", "T12 q3"}},
    };
    for (const auto& [sheet, empty] : sheets) {
        SCOPED_TRACE(sheet);
        const QJsonObject rows = o.value(QLatin1String(sheet)).toObject();
        ASSERT_EQ(rows.size(), 5);
        for (const QString& frameNumber : rows.keys()) {
            const QJsonObject row = rows.value(frameNumber).toObject();
            for (const QString& title : row.keys()) {
                const bool poisonedCell = frameNumber == QLatin1String("2") && empty.contains(title);
                // A blank cell arrives as JSON null. Comparing the two flags checks both
                // directions: "L5 y" must be null in frame 2 and hold a value in frame 3, and "L5
                // x" must hold a value in frame 2 too.
                EXPECT_EQ(row.value(title).isNull(), poisonedCell) << frameNumber.toStdString() << " " << title.toStdString();
            }
        }
    }
}

TEST(SheetExportCli, OptionsPageRendered)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page.png"));
    const ProcessResult r = korhost(dir, {"page", "SheetExport", "--png", png});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("page \"Excel\""))) << r.out.toStdString();
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A PNG file begins with the byte 0x89 and the letters PNG. The letter P is no hexadecimal
    // digit, so the escape in the literal ends before it.
    EXPECT_TRUE(f.read(8).startsWith("\x89PNG"));
}

} // namespace
