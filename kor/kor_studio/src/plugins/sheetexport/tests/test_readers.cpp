// Workbooks as every reader reads them: openpyxl streaming (read_only=True,
// which trusts each sheet's declared dimension) and whole must give the
// same rows, and the rows must be the host's own data: the frames of the
// range with frame skip, the external channels' samples as the stand-in
// host's synthetic recording delivers them (dropouts included), checked
// against the KORX file of the same take as well, every marker, empty cells
// for frames without a pose, props beyond four, and texts that spreadsheet
// readers decode or cut.

#include "sheettesthelpers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <cmath>

using namespace sheettest;

namespace {

// Cells hold 15 significant digits; the values compared are below 1 in
// magnitude.
constexpr double kDigits15 = 1e-15;

// The rows of the named sheets (all when none), read both ways.
QJsonObject readRows(const QString& file, const QStringList& sheets = {}, QString* error = nullptr)
{
    const ProcessResult r = run(QStringLiteral("/usr/bin/python3"),
                                QStringList{sourceDir() + QStringLiteral("/tests/sheet_rows.py"), file} + sheets);
    if (error)
        *error = r.exitCode == 0 ? QString() : r.err.left(2000);
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// A row without the empty cells readers pad it with at its end.
QJsonArray trimmed(QJsonArray row)
{
    while (!row.isEmpty() && row.last().isNull())
        row.removeLast();
    return row;
}

// The rows of a sheet, checked to be the same in both readings.
QList<QJsonArray> sheetRows(const QJsonObject& all, const QString& sheet)
{
    const QJsonObject s = all.value(sheet).toObject();
    const QJsonArray streamed = s.value(QStringLiteral("streamed")).toArray();
    const QJsonArray whole = s.value(QStringLiteral("whole")).toArray();
    EXPECT_EQ(streamed.size(), whole.size()) << sheet.toStdString() << " declares "
                                             << s.value(QStringLiteral("dimension")).toString().toStdString();
    QList<QJsonArray> out;
    for (qsizetype i = 0; i < whole.size(); ++i) {
        const QJsonArray w = trimmed(whole[i].toArray());
        if (i < streamed.size()) {
            EXPECT_EQ(trimmed(streamed[i].toArray()), w) << sheet.toStdString() << " row " << i + 1;
        }
        out << w;
    }
    return out;
}

struct Export {
    QString file;
    QString error;
    bool ok = false;
};

Export exportSheets(TestHost& host, const QTemporaryDir& dir, const QString& name, int frameSkip,
                    const QStringList& only = {})
{
    MemorySettings settings;
    settings.values.insert(QStringLiteral("frameSkip"), frameSkip);
    if (!only.isEmpty())
        settings.only(only);
    SheetExport e(host, &settings);
    Export out;
    out.file = dir.filePath(name);
    out.ok = exportAll(e, out.file, host.firstFrame(), host.lastFrame(), &out.error);
    return out;
}

#define REQUIRE_OPENPYXL()                                                                                             \
    if (!haveOpenpyxl())                                                                                               \
    GTEST_SKIP() << "openpyxl for /usr/bin/python3 is missing (python3-openpyxl)"

// ---- the declared range --------------------------------------------------

class NoFrameCountHost : public TestHost
{
public:
    using TestHost::TestHost;
    int frameCount() const override { return hidden ? 0 : TestHost::frameCount(); }
    bool hidden = false;
};

TEST(SheetReaders, StreamingReadersSeeEveryRow)
{
    REQUIRE_OPENPYXL();
    struct Case {
        const char* options;
        int frameSkip;
        bool frameCount;
        int frames;   // rows of a data sheet after the titles
        int external; // rows of External Data after the titles
    };
    // 301 frames with skip 2 keep 101; the host's channels give 40 samples
    // per frame at 2400 Hz, all of them for every frame of the range.
    const Case cases[] = {
        {"full=1,frames=301", 2, true, 101, 301 * 40},
        {"full=1,frames=40", 0, true, 40, 40 * 40},
        {"frames=25,channels=1", 0, false, 25, 25 * 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        QTemporaryDir dir;
        // A host without a frame count still has its export range.
        auto host = std::make_unique<NoFrameCountHost>(QString::fromLatin1(c.options));
        host->setFrameRange(0, host->frameCount() - 1);
        host->hidden = !c.frameCount;
        const Export x = exportSheets(*host, dir, QStringLiteral("a.xlsx"), c.frameSkip);
        ASSERT_TRUE(x.ok) << x.error.toStdString();
        QString error;
        const QJsonObject all = readRows(x.file, {}, &error);
        ASSERT_EQ(error, QString());
        ASSERT_GT(all.size(), 3);
        for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
            const QString sheet = it.key();
            if (sheet == QLatin1String("strings"))
                continue;
            const QList<QJsonArray> rows = sheetRows(all, sheet);
            if (sheet == QLatin1String("General Information") || sheet == QLatin1String("Markers"))
                continue;
            EXPECT_EQ(rows.size(), 1 + (sheet == QLatin1String("External Data") ? c.external : c.frames))
                << sheet.toStdString();
        }
    }
}

// ---- external channels -----------------------------------------------------

struct KorxExternal {
    double subjectRate = 0;
    QList<int> channelRates;
    // Per kept frame in file order: channel -> list of (first sample, values).
    QList<QMap<int, QList<QPair<qint64, QList<double>>>>> frames;
};

KorxExternal readKorx(const QString& path)
{
    KorxExternal out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&f);
    bool normal = false;
    while (!xml.atEnd()) {
        if (!xml.readNextStartElement())
            continue;
        const QStringView name = xml.name();
        if (name == u"subject") {
            out.subjectRate = xml.attributes().value(QLatin1String("frameRate")).toDouble();
        } else if (name == u"channel") {
            out.channelRates << xml.attributes().value(QLatin1String("frameRate")).toInt();
        } else if (name == u"frame") {
            normal = xml.attributes().value(QLatin1String("type")) == u"normal";
            if (normal)
                out.frames.append(QMap<int, QList<QPair<qint64, QList<double>>>>());
        } else if (name == u"externalData" && normal) {
            const int channel = xml.attributes().value(QLatin1String("channel")).toInt();
            const QStringView sample = xml.attributes().value(QLatin1String("sample"));
            const qint64 first = sample.isEmpty() ? -1 : sample.toLongLong();
            QList<double> values;
            for (const QString& t : xml.readElementText().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                values << t.toDouble();
            out.frames.last()[channel].append(qMakePair(first, values));
        }
    }
    return out;
}


// The synthetic recording's second channel drops out for one frame in
// fifty (frames 49 and 99 here); at 2400 Hz and 60 frames a second each
// frame delivers 40 samples, which must come back as they are, in their
// frames. With frame skip, a kept frame carries the samples of the frames
// it stands for, at the same rate, and the KORX file of the take holds
// them all (a further element of the channel after a frame without any).
TEST(SheetReaders, ExternalChannelsAreTheHostsSamples)
{
    REQUIRE_OPENPYXL();
    const QString options = QStringLiteral("frames=120,channels=2,channelrate=2400");
    for (int skip : {0, 2}) {
        SCOPED_TRACE(skip);
        QTemporaryDir dir;
        TestHost host(options);
        const Export x = exportSheets(host, dir, QStringLiteral("emg.xlsx"), skip, {"externalData"});
        ASSERT_TRUE(x.ok) << x.error.toStdString();
        QString error;
        const QJsonObject all = readRows(x.file, {QStringLiteral("External Data")}, &error);
        ASSERT_EQ(error, QString());
        const QList<QJsonArray> rows = sheetRows(all, QStringLiteral("External Data"));
        ASSERT_EQ(rows.size(), 1 + 120 * 40);
        EXPECT_EQ(rows[0], (QJsonArray{"Frame", "Sample", "EMG1", "EMG2"}));
        int r = 1;
        int gaps = 0;
        for (int frame = 0; frame < 120; ++frame) {
            // The host's own records of this frame.
            const QList<ExternalData> records = host.externalData(frame);
            ASSERT_EQ(records.size(), 2);
            ASSERT_EQ(records[0].values.size, DvSize(40));
            const int kept = frame - frame % (skip + 1);
            for (int s = 0; s < 40; ++s, ++r) {
                const QJsonArray& row = rows[r];
                ASSERT_GE(row.size(), 3) << "row " << r + 1;
                EXPECT_EQ(row[0].toInt(), kept) << "row " << r + 1;
                EXPECT_EQ(row[1].toInt(), frame * 40 + s) << "row " << r + 1;
                EXPECT_NEAR(row[2].toDouble(), records[0].values.data[s], kDigits15) << "frame " << frame << " sample " << s;
                if (records[1].values.size == 0) {
                    // No sample from the host: nothing in the cell.
                    EXPECT_TRUE(row.size() < 4 || row[3].isNull()) << "frame " << frame;
                    gaps += s == 0;
                } else {
                    ASSERT_EQ(row.size(), 4) << "row " << r + 1;
                    EXPECT_NEAR(row[3].toDouble(), records[1].values.data[s], kDigits15) << "frame " << frame << " sample " << s;
                }
            }
        }
        EXPECT_EQ(gaps, 2);

        // The KORX file of the same take holds the same samples, at a rate
        // that agrees with its frames.
        const QString korx = dir.filePath(QStringLiteral("emg.korx"));
        const ProcessResult k =
            run(korhostPath(), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                                QStringLiteral("export"), QStringLiteral("KorxExport"), QStringLiteral("--recording"),
                                QStringLiteral("synthetic:") + options, QStringLiteral("--set"),
                                QStringLiteral("includeExternalData=true"), QStringLiteral("--set"),
                                QStringLiteral("frameSkip=%1").arg(skip), QStringLiteral("--out"), korx});
        ASSERT_EQ(k.exitCode, 0) << k.err.toStdString();
        const KorxExternal file = readKorx(korx);
        ASSERT_EQ(file.channelRates, (QList<int>{2400, 2400}));
        ASSERT_DOUBLE_EQ(file.subjectRate, 60.0 / (skip + 1));
        const int perFrame = int(std::lround(file.channelRates[0] / file.subjectRate));
        EXPECT_EQ(perFrame, 40 * (skip + 1));
        ASSERT_EQ(file.frames.size(), 120 / (skip + 1));
        for (qsizetype i = 0; i < file.frames.size(); ++i) {
            const int kept = int(i) * (skip + 1);
            for (int c = 0; c < 2; ++c) {
                // Every sample of the kept frame, by its number: the number
                // at the declared rate is the sample's time.
                int count = 0;
                for (const auto& run : file.frames[i].value(c)) {
                    for (qsizetype j = 0; j < run.second.size(); ++j, ++count) {
                        const qint64 n = run.first + j;
                        const int frame = int(n / 40);
                        ASSERT_GE(frame, kept);
                        ASSERT_LE(frame, kept + skip);
                        const QList<ExternalData> records = host.externalData(frame);
                        ASSERT_EQ(records[c].values.size, DvSize(40)) << "frame " << frame << " channel " << c;
                        EXPECT_NEAR(run.second[j], records[c].values.data[n % 40], 5e-7);
                        // the workbook's row of that sample
                        const QJsonArray& row = rows[1 + int(n)];
                        EXPECT_EQ(row[1].toInt(), n);
                        EXPECT_NEAR(row[2 + c].toDouble(), run.second[j], 5e-7);
                    }
                }
                // Every sample of the frames the kept one stands for: an
                // element per run of samples, a frame without samples
                // between two runs (before: the first gap ended them).
                int expected = 0;
                int runs = 0;
                bool inRun = false;
                for (int f = kept; f <= kept + skip; ++f) {
                    const bool has = host.externalData(f)[c].values.size > 0;
                    expected += has ? 40 : 0;
                    runs += has && !inRun ? 1 : 0;
                    inRun = has;
                }
                EXPECT_EQ(count, expected) << "kept frame " << kept << " channel " << c;
                EXPECT_EQ(file.frames[i].value(c).size(), std::max(runs, 1)) << "kept frame " << kept << " channel " << c;
            }
        }

        // A workbook made from the KORX file: the file's samples at their
        // numbers, which are those of the first workbook.
        const QString again = dir.filePath(QStringLiteral("fromkorx.xlsx"));
        const ProcessResult w = run(korhostPath(), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                                                    QStringLiteral("export"), QStringLiteral("SheetExport"),
                                                    QStringLiteral("--recording"), korx, QStringLiteral("--out"), again});
        ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
        const QJsonObject reread = readRows(again, {QStringLiteral("External Data")}, &error);
        ASSERT_EQ(error, QString());
        const QList<QJsonArray> fromFile = sheetRows(reread, QStringLiteral("External Data"));
        QSet<qint64> inFile;
        for (const auto& frame : file.frames)
            for (auto it = frame.cbegin(); it != frame.cend(); ++it)
                for (const auto& run : it.value())
                    for (qsizetype j = 0; j < run.second.size(); ++j)
                        inFile.insert(run.first + j);
        ASSERT_EQ(fromFile.size(), 1 + inFile.size());
        for (qsizetype i = 1; i < fromFile.size(); ++i) {
            const QJsonArray& row = fromFile[i];
            const qint64 n = row[1].toInteger();
            ASSERT_TRUE(inFile.contains(n)) << n;
            EXPECT_EQ(row[0].toInt() * (skip + 1), rows[1 + int(n)][0].toInt()) << n;
            for (int c = 0; c < 2; ++c) {
                if (2 + c < row.size() && !row[2 + c].isNull()) {
                    EXPECT_NEAR(row[2 + c].toDouble(), rows[1 + int(n)][2 + c].toDouble(), 5e-7) << n;
                }
            }
        }
    }
}

// ---- markers, frames without a pose, props ---------------------------------

TEST(SheetReaders, MarkersOnSkippedFramesAreKept)
{
    REQUIRE_OPENPYXL();
    QTemporaryDir dir;
    TestHost host(QStringLiteral("full=1,frames=301"));
    // A fifth marker on a frame frame skip 2 leaves out.
    host.recording->info().markers.insert(151, QStringLiteral("Between"));
    const Export x = exportSheets(host, dir, QStringLiteral("m.xlsx"), 2, {"markers"});
    ASSERT_TRUE(x.ok) << x.error.toStdString();
    QString error;
    const QJsonObject all = readRows(x.file, {QStringLiteral("Markers")}, &error);
    ASSERT_EQ(error, QString());
    const QList<QJsonArray> rows = sheetRows(all, QStringLiteral("Markers"));
    const QList<QJsonArray> expected{{"Frame", "Marker Text"}, {0, "Marker 1"}, {100, "Marker 2"},
                                     {151, "Between"},         {200, "Marker 3"}, {300, "Marker 4"}};
    EXPECT_EQ(rows, expected);
}

TEST(SheetReaders, FramesWithoutPoseLeaveEveryCellEmpty)
{
    REQUIRE_OPENPYXL();
    QTemporaryDir dir;
    TestHost host(QStringLiteral("frames=12,invalid=2,fingers=1"));
    const Export x = exportSheets(host, dir, QStringLiteral("i.xlsx"), 0);
    ASSERT_TRUE(x.ok) << x.error.toStdString();
    QString error;
    const QStringList sheets{"Segment Orientation - Quat", "Segment Orientation - Euler", "Segment Position",
                             "Joint Angles ZXY", "Center of Mass"};
    const QJsonObject all = readRows(x.file, sheets, &error);
    ASSERT_EQ(error, QString());
    for (const QString& sheet : sheets) {
        SCOPED_TRACE(sheet.toStdString());
        const QList<QJsonArray> rows = sheetRows(all, sheet);
        ASSERT_EQ(rows.size(), 13);
        for (int frame = 0; frame < 12; ++frame) {
            const bool valid = host.pose(frame).isValid();
            EXPECT_EQ(valid, frame % 2 == 0);
            const QJsonArray& row = rows[frame + 1];
            EXPECT_EQ(row.first().toInt(), frame);
            if (!valid) {
                EXPECT_EQ(row.size(), 1) << "frame " << frame;
            } else {
                EXPECT_EQ(row.size(), rows[0].size()) << "frame " << frame;
            }
        }
    }
}

TEST(SheetReaders, PropsBeyondFourGetColumns)
{
    REQUIRE_OPENPYXL();
    QTemporaryDir dir;
    TestHost host(QStringLiteral("frames=3,props=7"));
    const int segments = host.tPose().segmentStateCount();
    ASSERT_EQ(segments, 30);
    const Export x = exportSheets(host, dir, QStringLiteral("p.xlsx"), 0);
    ASSERT_TRUE(x.ok) << x.error.toStdString();
    QString error;
    const QJsonObject all = readRows(x.file, {QStringLiteral("Segment Position"), QStringLiteral("Segment Orientation - Quat"),
                                              QStringLiteral("Joint Angles ZXY")},
                                     &error);
    ASSERT_EQ(error, QString());
    const QList<QJsonArray> pos = sheetRows(all, QStringLiteral("Segment Position"));
    ASSERT_EQ(pos.size(), 4);
    ASSERT_EQ(pos[0].size(), 1 + 3 * segments);
    EXPECT_EQ(pos[0][1 + 3 * 27].toString(), QStringLiteral("Prop Tracker 5 x"));
    EXPECT_EQ(pos[0][3 * segments].toString(), QStringLiteral("Prop Tracker 7 z"));
    const QList<QJsonArray> quat = sheetRows(all, QStringLiteral("Segment Orientation - Quat"));
    ASSERT_EQ(quat[0].size(), 1 + 4 * segments);
    EXPECT_EQ(quat[0][4 * segments].toString(), QStringLiteral("Prop Tracker 7 q3"));
    const QList<QJsonArray> joints = sheetRows(all, QStringLiteral("Joint Angles ZXY"));
    EXPECT_EQ(joints[0].last().toString(), QStringLiteral("Prop 7 z"));
    for (int frame = 0; frame < 3; ++frame) {
        const KorPoseObject p = host.pose(frame);
        ASSERT_EQ(pos[frame + 1].size(), 1 + 3 * segments);
        for (int s = 27; s < segments; ++s) {
            const DvVector v = p.pos_g(s);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(pos[frame + 1][1 + 3 * s + k].toDouble(), std::fabs(v.data[k]) < 1e-12 ? 0.0 : v.data[k],
                            1e-14)
                    << "segment " << s;
            const DvQuaternion q = p.q_gb(s, PoseBaseDefault);
            EXPECT_NEAR(quat[frame + 1][1 + 4 * s].toDouble(), q.w, 1e-15);
            EXPECT_NEAR(quat[frame + 1][4 + 4 * s].toDouble(), q.z, 1e-15);
        }
    }
}

// ---- texts ---------------------------------------------------------------------

TEST(SheetReaders, TextsReadBackAsWritten)
{
    REQUIRE_OPENPYXL();
    QTemporaryDir dir;
    TestHost host(QStringLiteral("frames=10"));
    const QString longText = QString(40000, QLatin1Char('m'));
    const QString pair = QString(32766, QLatin1Char('p')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
    struct Case {
        QString text;
        QString readBack;
    };
    const Case cases[] = {
        {QStringLiteral("Trial_x005F_x0031_"), QStringLiteral("Trial_x005F_x0031_")},
        {QStringLiteral("_x0041_"), QStringLiteral("_x0041_")},
        {QStringLiteral("a_xb _X0041_ x_"), QStringLiteral("a_xb _X0041_ x_")},
        {QStringLiteral("line\rnext\r\nlast"), QStringLiteral("line\rnext\r\nlast")},
        {QStringLiteral("&<>\"'"), QStringLiteral("&<>\"'")},
        {longText, longText.left(32767)},
        {pair, pair.left(32766)}, // the character beyond the limit is not split
    };
    int frame = 0;
    for (const Case& c : cases)
        host.recording->info().markers.insert(frame++, c.text);
    const Export x = exportSheets(host, dir, QStringLiteral("t.xlsx"), 0, {"markers"});
    ASSERT_TRUE(x.ok) << x.error.toStdString();
    QString error;
    const QJsonObject all = readRows(x.file, {QStringLiteral("Markers")}, &error);
    ASSERT_EQ(error, QString());
    const QList<QJsonArray> rows = sheetRows(all, QStringLiteral("Markers"));
    ASSERT_EQ(rows.size(), 1 + frame);
    // The texts as the table's escapes decode.
    QStringList decoded;
    for (const QJsonValue& v : all.value(QStringLiteral("strings")).toArray())
        decoded << v.toString();
    for (int i = 0; i < frame; ++i)
        EXPECT_TRUE(decoded.contains(cases[i].readBack))
            << "marker " << i << ": " << cases[i].readBack.left(40).toStdString();
    for (const QString& d : decoded)
        EXPECT_LE(d.size(), 32767);
    // The cut texts are told in the log.
    int cut = 0;
    for (const HostLogLine& line : host.logLines())
        cut += line.text.contains(QStringLiteral("40000")) || line.text.contains(QStringLiteral("32772"));
    EXPECT_EQ(cut, 2);
}

} // namespace
