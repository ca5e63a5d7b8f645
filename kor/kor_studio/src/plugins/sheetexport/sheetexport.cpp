#include "sheetexport.h"

#include "sheetwriter.h"

#include <davrel_quaternion.h>

#include <davrel_safewrite.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

using namespace sheetxml;

namespace {

struct SheetInfo {
    const char* key;
    const char* title;
};

const SheetInfo kDataSheets[SheetExport::DataSheetCount] = {
    {"segmentOriQuat", "Segment Orientation - Quat"},
    {"segmentOriEuler", "Segment Orientation - Euler"},
    {"segmentPos", "Segment Position"},
    {"segmentVel", "Segment Velocity"},
    {"segmentAcc", "Segment Acceleration"},
    {"segmentAngVel", "Segment Angular Velocity"},
    {"segmentAngAcc", "Segment Angular Acceleration"},
    {"jointAngles", "Joint Angles ZXY"},
    {"jointAnglesXZY", "Joint Angles XZY"},
    {"ergJointAngles", "Ergonomic Joint Angles ZXY"},
    {"ergJointAnglesXZY", "Ergonomic Joint Angles XZY"},
    {"centerOfMass", "Center of Mass"},
    {"globalPosition", "Global Position"},
    {"externalData", "External Data"},
    {"sensorFreeAcc", "Sensor Free Acceleration"},
    {"sensorMagField", "Sensor Magnetic Field"},
    {"sensorOri", "Sensor Orientation - Quat"},
    {"sensorOriEuler", "Sensor Orientation - Euler"},
};

const char* const kSegmentNames[27] = {
    "Pelvis",          "L5",              "L3",             "T12",             "T8",
    "Neck",            "Head",            "Right Shoulder", "Right Upper Arm", "Right Forearm",
    "Right Hand",      "Left Shoulder",   "Left Upper Arm", "Left Forearm",    "Left Hand",
    "Right Upper Leg", "Right Lower Leg", "Right Foot",     "Right Toe",       "Left Upper Leg",
    "Left Lower Leg",  "Left Foot",       "Left Toe",       "Prop Tracker 1",  "Prop Tracker 2",
    "Prop Tracker 3",  "Prop Tracker 4"};
constexpr int kSegmentNameCount = 27;
constexpr int kPropGroups = 4;
// Props beyond the fourth that get columns: as many as keep the widest
// sheet (quaternions with fingers) within the columns a sheet can address.
constexpr int kMaxExtraProps = 100;
constexpr int kFingerSegments = 20;
constexpr int kFingerJoints = 19;

const char* const kSpineAxes[3] = {"Lateral Bending", "Axial Rotation", "Flexion/Extension"};
const char* const kL5S1Axes[3] = {"Lateral Bending", "Axial Bending", "Flexion/Extension"};
const char* const kLimbAxes[3] = {"Abduction/Adduction", "Internal/External Rotation", "Flexion/Extension"};
const char* const kHandAxes[3] = {"Ulnar Deviation/Radial Deviation", "Pronation/Supination", "Flexion/Extension"};
const char* const kAnkleAxes[3] = {"Abduction/Adduction", "Internal/External Rotation",
                                   "Dorsiflexion/Plantarflexion"};

struct JointTitle {
    const char* name;
    const char* const* axes;
};

const JointTitle kBodyJoints[22] = {
    {"L5S1", kL5S1Axes},
    {"L4L3", kSpineAxes},
    {"L1T12", kSpineAxes},
    {"T9T8", kSpineAxes},
    {"T1C7", kSpineAxes},
    {"C1 Head", kSpineAxes},
    {"Right T4 Shoulder", kLimbAxes},
    {"Right Shoulder", kLimbAxes},
    {"Right Elbow", kHandAxes},
    {"Right Wrist", kHandAxes},
    {"Left T4 Shoulder", kLimbAxes},
    {"Left Shoulder", kLimbAxes},
    {"Left Elbow", kHandAxes},
    {"Left Wrist", kHandAxes},
    {"Right Hip", kLimbAxes},
    {"Right Knee", kLimbAxes},
    {"Right Ankle", kAnkleAxes},
    {"Right Ball Foot", kLimbAxes},
    {"Left Hip", kLimbAxes},
    {"Left Knee", kLimbAxes},
    {"Left Ankle", kAnkleAxes},
    {"Left Ball Foot", kLimbAxes},
};

const char* const kErgoNames[6] = {"T8_Head",   "T8_LeftUpperArm", "T8_RightUpperArm",
                                   "Pelvis_T8", "Vertical_Pelvis", "Vertical_T8"};

const char kTail[] = "</row></sheetData></worksheet>";

// The title stem of a finger joint label: the label without its first
// character, with a blank before each capital that does not follow one.
QString fingerJointStem(const QString& label)
{
    QString stem;
    const QList<uint> points = label.toUcs4();
    bool lastUpper = false;
    for (qsizetype i = 1; i < points.size(); ++i) {
        const char32_t c = char32_t(points[i]);
        const bool upper = QChar::isUpper(c);
        if (upper && !stem.isEmpty() && !lastUpper)
            stem += QLatin1Char(' ');
        stem += QString::fromUcs4(&c, 1);
        lastUpper = upper;
    }
    return stem;
}

double cleaned(double v)
{
    return std::fabs(v) < 1e-12 ? 0.0 : v;
}

} // namespace

const char* SheetExport::dataSheetKey(int sheet)
{
    return sheet >= 0 && sheet < DataSheetCount ? kDataSheets[sheet].key : "";
}

const char* SheetExport::dataSheetTitle(int sheet)
{
    return sheet >= 0 && sheet < DataSheetCount ? kDataSheets[sheet].title : "";
}

SheetExport::SheetExport(AbstractKorStudioPluginInterface& hostServices, AbstractSettingsSynchronizer* settings)
    : QObject(nullptr), host(hostServices), synchronizer(settings)
{
    // The worksheets are compressed as they are written, so that the
    // temporary disk is about the package's size, not the sheets' text.
    for (SheetStream& f : sheetFiles)
        f.setDeflated(true);
}

SheetExport::~SheetExport()
{
    cleanup();
}

QString SheetExport::lastError() const
{
    return errorText;
}

void SheetExport::loadSettings()
{
    // Without a store every sheet is written, as the registered defaults say.
    auto read = [this](const char* key) {
        return synchronizer ? synchronizer->value(QString::fromLatin1(key)) : QVariant();
    };
    const QVariant skip = read("frameSkip");
    frameSkip = skip.isValid() ? skip.toInt() : 0;
    if (frameSkip < 0)
        frameSkip = 0;
    for (int d = 0; d < DataSheetCount; ++d) {
        const QVariant v = read(kDataSheets[d].key);
        sheetEnabled[d + 1] = synchronizer ? v.toBool() : true;
    }
    const QVariant m = read("markers");
    sheetEnabled[kMarkersSwitch] = synchronizer ? m.toBool() : true;
}

bool SheetExport::useThisFrame(int frame)
{
    if (firstExportedFrame < 0) {
        if (frame >= 0)
            firstExportedFrame = frame;
        return true;
    }
    if (frameSkip <= 0)
        return true;
    const long long distance = (long long)frame - (long long)firstExportedFrame;
    return distance % ((long long)frameSkip + 1) == 0;
}

void SheetExport::cleanup()
{
    for (SheetStream& f : sheetFiles)
        if (f.isOpen())
            f.close();
    // Only the folder this exporter made is removed.
    tempDir.reset();
    tempFolder.clear();
}

// ---- cell writers -------------------------------------------------------

void SheetExport::newRow(SheetStream& file, int row, int spans, bool closePrevious)
{
    if (row < 1 || row > kMaxRows)
        throw std::runtime_error(
            QObject::tr("Row %1 is beyond the last row (1,048,576) of a worksheet").arg(row).toStdString());
    char buf[96];
    int n = 0;
    if (closePrevious) {
        std::memcpy(buf, "</row>", 6);
        n = 6;
    }
    std::memcpy(buf + n, "<row r=\"", 8);
    n += 8;
    n += formatInt(row, buf + n);
    std::memcpy(buf + n, "\" spans=\"1:", 11);
    n += 11;
    n += formatInt(spans, buf + n);
    std::memcpy(buf + n, "\">", 2);
    n += 2;
    put(file, buf, std::size_t(n));
}

void SheetExport::writeInt(SheetStream& file, int row, int column, int value)
{
    char buf[96];
    std::memcpy(buf, "<c r=\"", 6);
    int n = 6;
    n += cellRef(row, column, buf + n);
    std::memcpy(buf + n, "\"><v>", 5);
    n += 5;
    n += formatInt(value, buf + n);
    std::memcpy(buf + n, "</v></c>", 8);
    n += 8;
    put(file, buf, std::size_t(n));
    file.noteCell(row, column);
}

void SheetExport::writeNumber(SheetStream& file, int row, int column, double value)
{
    // A number a spreadsheet cannot hold leaves its cell empty.
    if (!std::isfinite(value))
        return;
    char buf[96];
    std::memcpy(buf, "<c r=\"", 6);
    int n = 6;
    n += cellRef(row, column, buf + n);
    std::memcpy(buf + n, "\"><v>", 5);
    n += 5;
    n += formatNumber(value, buf + n);
    std::memcpy(buf + n, "</v></c>", 8);
    n += 8;
    put(file, buf, std::size_t(n));
    file.noteCell(row, column);
}

void SheetExport::writeString(SheetStream& file, int row, int column, const QString& whole)
{
    QString text = whole;
    if (text.size() > kMaxCellText) {
        // A cell holds at most 32,767 characters; a pair of surrogates is
        // never split.
        qsizetype keep = kMaxCellText;
        if (text[keep - 1].isHighSurrogate())
            --keep;
        text.truncate(keep);
        char ref[32];
        cellRef(row, column, ref);
        host.logToWindow(0, 2,
                         QObject::tr("The text of cell %1 was cut from %2 to %3 characters, the most a cell holds")
                             .arg(QString::fromLatin1(ref))
                             .arg(whole.size())
                             .arg(keep),
                         500, DvTimeStamp_now());
    }
    qsizetype index = sharedStrings.indexOf(text);
    if (index < 0) {
        sharedStrings.append(text);
        index = sharedStrings.size() - 1;
    }
    char buf[96];
    std::memcpy(buf, "<c r=\"", 6);
    int n = 6;
    n += cellRef(row, column, buf + n);
    std::memcpy(buf + n, "\" t=\"s\"><v>", 11);
    n += 11;
    n += formatInt(index, buf + n);
    std::memcpy(buf + n, "</v></c>", 8);
    n += 8;
    put(file, buf, std::size_t(n));
    file.noteCell(row, column);
    ++stringCellCount;
}

void SheetExport::writeVec(SheetStream& file, int row, int index, const DvVector& vector)
{
    // A group is three columns wide; longer vectors never spill over into
    // the next group.
    const DvSize count = std::min<DvSize>(vector.size, 3);
    for (DvSize k = 0; k < count; ++k)
        writeNumber(file, row, 3 * index + 2 + int(k), cleaned(vector.data[k]));
}

void SheetExport::writeQuat(SheetStream& file, int row, int index, const DvQuaternion& q)
{
    const int c = 4 * index + 2;
    writeNumber(file, row, c, q.w);
    writeNumber(file, row, c + 1, q.x);
    writeNumber(file, row, c + 2, q.y);
    writeNumber(file, row, c + 3, q.z);
}

void SheetExport::setHeaders(SheetStream& file, const QStringList& titles)
{
    put(file, "<sheetData>");
    newRow(file, 1, int(titles.size()), false);
    for (qsizetype i = 0; i < titles.size(); ++i)
        writeString(file, 1, int(i) + 1, titles[i]);
}

// ---- initialize -----------------------------------------------------------

void SheetExport::buildHeaders()
{
    const QString frame = QStringLiteral("Frame");
    segmentHeaders = QStringList{frame};
    quatHeaders = QStringList{frame};
    jointHeaders = QStringList{frame};
    for (const char* name : kSegmentNames) {
        const QString n = QString::fromLatin1(name);
        for (const char* axis : {" x", " y", " z"})
            segmentHeaders << n + QLatin1String(axis);
        for (const char* part : {" q0", " q1", " q2", " q3"})
            quatHeaders << n + QLatin1String(part);
    }
    for (const JointTitle& j : kBodyJoints)
        for (int a = 0; a < 3; ++a)
            jointHeaders << QString::fromLatin1(j.name) + QLatin1Char(' ') + QString::fromLatin1(j.axes[a]);
    for (int p = 1; p <= kPropGroups; ++p)
        for (const char* axis : {" x", " y", " z"})
            jointHeaders << QStringLiteral("Prop %1").arg(p) + QLatin1String(axis);

    // Props the T-pose does not carry are left out.
    int removed = 0;
    int extra = 0;
    {
        const KorPoseObject t = host.tPose();
        if (t.hasPose()) {
            const int n = t.segmentStateCount();
            if (n >= 23 && n <= 26)
                removed = kPropGroups - (n - 23);
            else if (n > kSegmentNameCount)
                extra = std::min(n - kSegmentNameCount, kMaxExtraProps);
        }
    }
    for (int g = 0; g < removed; ++g) {
        segmentHeaders.resize(segmentHeaders.size() - 3);
        quatHeaders.resize(quatHeaders.size() - 4);
        jointHeaders.resize(jointHeaders.size() - 3);
    }
    // Props beyond the fourth get columns as the titles continue: "Prop
    // Tracker 5", "Prop 5 x" and so on.
    for (int p = kPropGroups + 1; p <= kPropGroups + extra; ++p) {
        const QString n = QStringLiteral("Prop Tracker %1").arg(p);
        for (const char* axis : {" x", " y", " z"})
            segmentHeaders << n + QLatin1String(axis);
        for (const char* part : {" q0", " q1", " q2", " q3"})
            quatHeaders << n + QLatin1String(part);
        for (const char* axis : {" x", " y", " z"})
            jointHeaders << QStringLiteral("Prop %1").arg(p) + QLatin1String(axis);
    }
    segmentGroups = kSegmentNameCount - removed + extra;
    jointGroups = 22 + kPropGroups - removed + extra;
    velocityHeaders = segmentHeaders;

    hasFingerTracking = !host.fingerTrackingSegmentName(DvHandId_Right, 0).isEmpty();
    if (hasFingerTracking) {
        for (int h = 0; h < 2; ++h) {
            const DvHandId hand = DvHandId(h);
            for (int p = 0; p < kFingerSegments; ++p) {
                const QString n = host.fingerTrackingSegmentName(hand, p);
                for (const char* axis : {" x", " y", " z"})
                    segmentHeaders << n + QLatin1String(axis);
                for (const char* part : {" q0", " q1", " q2", " q3"})
                    quatHeaders << n + QLatin1String(part);
            }
        }
        for (int h = 0; h < 2; ++h) {
            const TavJointArray joints = host.fingerTrackingJointInfoList(DvHandId(h));
            for (int k = 0; k < kFingerJoints; ++k) {
                // A shorter list is not read past its end: its missing
                // joints get the empty stem.
                QString label;
                if (DvSize(k) < joints.size())
                    label = QString::fromUtf8(joints[DvSize(k)].label.c_str());
                const QString stem = fingerJointStem(label);
                for (const char* axis : kLimbAxes)
                    jointHeaders << stem + QLatin1Char(' ') + QString::fromLatin1(axis);
            }
        }
    }

    ergoHeaders = QStringList{frame};
    for (const char* name : kErgoNames)
        for (const char* axis : kL5S1Axes)
            ergoHeaders << QString::fromLatin1(name) + QLatin1Char(' ') + QString::fromLatin1(axis);
    comHeaders = QStringList{frame,
                             QStringLiteral("CoM pos x"),
                             QStringLiteral("CoM pos y"),
                             QStringLiteral("CoM pos z"),
                             QStringLiteral("CoM vel x"),
                             QStringLiteral("CoM vel y"),
                             QStringLiteral("CoM vel z"),
                             QStringLiteral("CoM acc x"),
                             QStringLiteral("CoM acc y"),
                             QStringLiteral("CoM acc z")};
    globalHeaders =
        QStringList{frame, QStringLiteral("Latitude"), QStringLiteral("Longitude"), QStringLiteral("Altitude")};
    externalHeaders = QStringList{frame, QStringLiteral("Sample")};

    xyzColumnCount = int(segmentHeaders.size());
    quatColumnCount = int(quatHeaders.size());
    jointColumnCount = int(jointHeaders.size());
    ergoColumnCount = int(ergoHeaders.size());
}

void SheetExport::writeSensorColumns(SheetStream& file, int sheet, const KorPoseObject& frame0)
{
    const int groups = std::min(frame0.segmentStateCount(), segmentGroups);
    const int width = sheet == SensorOri ? 4 : 3;
    QByteArray block;
    for (int s = 0; s < groups; ++s) {
        if (davrel::Quaternion(frame0.q_s(s)).isValid(0))
            continue;
        char a[32], b[32];
        formatInt(width * s + 2, a);
        formatInt(width * s + width + 1, b);
        block += "<col min=\"";
        block += a;
        block += "\" max=\"";
        block += b;
        block += "\" width=\"0\" hidden=\"1\"/>";
    }
    if (block.isEmpty())
        return;
    put(file, "<cols>");
    put(file, block);
    put(file, "</cols>");
}

void SheetExport::writeGeneralInformation(SheetStream& file)
{
    put(file, "<cols><col min=\"1\" max=\"1\" width=\"16\" customWidth=\"1\"/>"
              "<col min=\"2\" max=\"2\" width=\"48\" customWidth=\"1\"/></cols><sheetData>");
    newRow(file, 1, 2, false);
    writeString(file, 1, 1, QStringLiteral("KOR version"));
    writeString(file, 1, 2, host.applicationVersion());
    newRow(file, 2, 2, true);
    writeString(file, 2, 1, QStringLiteral("Original File Name"));
    writeString(file, 2, 2, host.filename());
    newRow(file, 3, 2, true);
    writeString(file, 3, 1, QStringLiteral("Suit Label"));
    writeString(file, 3, 2, host.subjectName());
    newRow(file, 4, 2, true);
    writeString(file, 4, 1, QStringLiteral("Recorded Date UTC"));
    const QDateTime start = host.recordStartTime();
    if (start.isValid()) {
        char number[48];
        const int n = formatFixed15(double(start.toSecsSinceEpoch()) / 86400.0 + 25569.0, number);
        put(file, "<c r=\"B4\" s=\"1\"><v>");
        put(file, number, std::size_t(n));
        put(file, "</v></c>");
        file.noteCell(4, 2);
    }
    newRow(file, 5, 2, true);
    writeString(file, 5, 1, QStringLiteral("Frame Rate"));
    writeNumber(file, 5, 2, host.frameRate());
    newRow(file, 6, 2, true);
    writeString(file, 6, 1, QStringLiteral("Processing Quality"));
    writeString(file, 6, 2, host.processingQuality());
    finishSheet(file);
}

void SheetExport::doInitialize(const QString& name)
{
    cleanup();
    markers.clear();
    hasFingerTracking = false;
    emgCollector = EmgCollector();
    loadSettings();
    fileName = name;
    stringCellCount = 0;
    sharedStrings.clear();
    nextSheetNumber = 1;

    if (fileName.isEmpty())
        throw std::runtime_error(QObject::tr("No output file name was given").toStdString());
    // A private folder of our own: beside the target, or in the system's
    // temporary folder when the target is a device.
    const QFileInfo target(fileName);
    const bool device = target.exists() && !target.isFile() && !target.isDir();
    // (Its name fits the folder whatever the target's name.)
    const QString base = device ? QDir(QDir::tempPath()).filePath(QStringLiteral("sheetexport"))
                                : QFile::decodeName(QByteArray::fromStdString(davrel::siblingName(
                                      QFile::encodeName(target.absoluteFilePath()).toStdString(), "_fldr.XXXXXX")))
                                      .chopped(7);
    tempDir = std::make_unique<QTemporaryDir>(base + QStringLiteral(".XXXXXX"));
    if (!tempDir->isValid()) {
        const QString reason = tempDir->errorString();
        tempDir.reset();
        throw std::runtime_error(
            QObject::tr("Could not create temporary file %1").arg(base + QStringLiteral(".XXXXXX/sheet1.xml")).toStdString() +
            ": " + reason.toStdString());
    }
    tempFolder = tempDir->path() + QLatin1Char('/');

    exportedFrameCount = host.frameCount() / (frameSkip + 1);

    SheetStream general;
    general.setDeflated(true);
    createSheetFile(general, nextSheetNumber++, tempFolder, 6, 2);

    buildHeaders();

    if (sheetEnabled[kMarkersSwitch])
        ++nextSheetNumber; // always number 2

    // The rows a data sheet will hold: the selected frames of the range.
    const long long first = host.firstFrame();
    const long long last = host.lastFrame();
    const long long selected = last >= first ? (last - first) / ((long long)frameSkip + 1) + 1 : 0;
    auto refuseBeyondLimit = [](long long rows, const char* title) {
        if (rows > kMaxRows)
            throw std::runtime_error(QObject::tr("The sheet \"%1\" would need %2 rows, more than the 1,048,576 rows "
                                                 "a worksheet can hold; export a shorter range or skip more frames")
                                         .arg(QString::fromUtf8(title))
                                         .arg(rows)
                                         .toStdString());
    };

    const KorPoseObject frame0 = host.pose(0);
    const QStringList* headers[DataSheetCount] = {
        &quatHeaders,  &segmentHeaders,  &segmentHeaders,  &velocityHeaders, &velocityHeaders, &velocityHeaders,
        &velocityHeaders, &jointHeaders, &jointHeaders,    &ergoHeaders,     &ergoHeaders,     &comHeaders,
        &globalHeaders, &externalHeaders, &segmentHeaders, &segmentHeaders,  &quatHeaders,     &segmentHeaders};
    for (int d = 0; d < DataSheetCount; ++d) {
        if (!sheetEnabled[d + 1])
            continue;
        long long rows = selected + 1;
        if (d == GlobalPosition) {
            if (!frame0.hasPose() || frame0.globalPostion().size == 0) {
                sheetEnabled[d + 1] = false;
                continue;
            }
        } else if (d == ExternalDataSheet) {
            const QStringList names = host.externalChannelNames();
            bool ok = !names.isEmpty() && emgCollector.initialize(&host);
            if (ok) {
                // Every frame of the range brings its slots at the output
                // rate: a take that cannot fit is refused before collecting.
                refuseBeyondLimit(last >= first ? (last - first + 1) * (long long)emgCollector.samplesPerFrame + 1 : 1,
                                  kDataSheets[d].title);
                emgCollector.collectAndResample(host.firstFrame(), host.lastFrame(), frameSkip);
                ok = emgCollector.hasData();
            }
            if (!ok) {
                sheetEnabled[d + 1] = false;
                continue;
            }
            externalHeaders << names;
            rows = emgCollector.filledSlots() + 1;
        }
        refuseBeyondLimit(rows, kDataSheets[d].title);
        // The dimension is the range of the cells written, set when the sheet
        // is finished.
        createSheetFile(sheetFiles[d], nextSheetNumber++, tempFolder, 1, int(headers[d]->size()));
        if (d >= SensorFreeAcc)
            writeSensorColumns(sheetFiles[d], d, frame0);
        setHeaders(sheetFiles[d], *headers[d]);
    }

    writeGeneralInformation(general);

    firstExportedFrame = -1;
    nextRow = 2;
    nextExternalRow = 2;
}

bool SheetExport::initialize(const QString& name)
{
    host.logUsageEvent(QStringLiteral("FileExportedExcel"));
    initialized = false;
    try {
        doInitialize(name);
        initialized = true;
        return true;
    } catch (const std::bad_alloc& e) {
        errorText = QObject::tr("Exception encountered: %1\nYou could retry with a smaller data set.\nMemory cleanup "
                                "may take a while.")
                        .arg(QString::fromUtf8(e.what()));
    } catch (const std::runtime_error& e) {
        errorText = QString::fromUtf8(e.what());
    } catch (...) {
        errorText = QObject::tr("Unknown exception encountered");
    }
    cleanup();
    return false;
}

// ---- exportFrame ------------------------------------------------------------

void SheetExport::exportRows(int frame)
{
    const KorPoseObject pose = host.pose(frame);
    const int S = pose.segmentStateCount();
    const int R = nextRow;
    if (R > kMaxRows)
        throw std::runtime_error(
            QObject::tr("More than 1,048,576 rows: a worksheet cannot hold frame %1").arg(frame).toStdString());
    ++nextRow;
    // Rows follow the header's columns: a segment the frame lacks leaves
    // its cells empty, one the header lacks is left out.
    const int groups = std::min(S, segmentGroups);
    // Joints beyond the pose's own count hold nothing to read.
    const int joints = std::max(0, std::min({S - 1, jointGroups, pose.jointCount()}));

    auto open = [this](int d) { return sheetEnabled[d + 1] && sheetFiles[d].isOpen(); };
    auto start = [&](int d, int spans) -> SheetStream& {
        SheetStream& f = sheetFiles[d];
        newRow(f, R, spans, true);
        writeInt(f, R, 1, frame);
        return f;
    };
    auto vecAt = [&](SheetStream& f, int column, const DvVector& v) {
        const DvSize count = std::min<DvSize>(v.size, 3);
        for (DvSize k = 0; k < count; ++k)
            writeNumber(f, R, column + int(k), cleaned(v.data[k]));
    };

    if (open(SegmentOriQuat)) {
        SheetStream& f = start(SegmentOriQuat, quatColumnCount);
        for (int s = 0; s < groups; ++s)
            writeQuat(f, R, s, pose.q_gb(s, PoseBaseDefault));
        // A frame without a pose leaves the finger cells empty, as its body
        // cells; a pose without finger data writes the fallback pose.
        if (hasFingerTracking && pose.isValid())
            for (int h = 0; h < 2; ++h)
                for (int p = 0; p < kFingerSegments; ++p) {
                    const DvQuaternion& q = pose.fingerTrackingData(DvHandId(h), p).orientation;
                    const int c = 4 * segmentGroups + 80 * h + 4 * p + 2;
                    writeNumber(f, R, c, q.w);
                    writeNumber(f, R, c + 1, q.x);
                    writeNumber(f, R, c + 2, q.y);
                    writeNumber(f, R, c + 3, q.z);
                }
    }
    if (open(SegmentOriEuler)) {
        SheetStream& f = start(SegmentOriEuler, xyzColumnCount);
        DvVector3 e;
        for (int s = 0; s < groups; ++s) {
            davrel::Quaternion(pose.q_gb(s, PoseBaseDefault)).toEuler(e);
            writeVec(f, R, s, e);
        }
        if (hasFingerTracking && pose.isValid())
            for (int h = 0; h < 2; ++h)
                for (int p = 0; p < kFingerSegments; ++p) {
                    davrel::Quaternion(pose.fingerTrackingData(DvHandId(h), p).orientation).toEuler(e);
                    vecAt(f, 3 * segmentGroups + 60 * h + 3 * p + 2, e);
                }
    }
    if (open(SegmentPos)) {
        SheetStream& f = start(SegmentPos, xyzColumnCount);
        for (int s = 0; s < groups; ++s)
            writeVec(f, R, s, pose.pos_g(s));
        if (hasFingerTracking && pose.isValid())
            for (int h = 0; h < 2; ++h)
                for (int p = 0; p < kFingerSegments; ++p)
                    vecAt(f, 3 * segmentGroups + 60 * h + 3 * p + 2, pose.fingerTrackingData(DvHandId(h), p).position);
    }
    struct Kinematic {
        int sheet;
        DvVector (KorPoseObject::*get)(int) const;
    };
    const Kinematic kinematics[4] = {{SegmentVel, &KorPoseObject::vel_g},
                                     {SegmentAcc, &KorPoseObject::acc_g},
                                     {SegmentAngVel, &KorPoseObject::angvel_g},
                                     {SegmentAngAcc, &KorPoseObject::angacc_g}};
    for (const Kinematic& k : kinematics) {
        if (!open(k.sheet))
            continue;
        SheetStream& f = start(k.sheet, int(velocityHeaders.size()));
        for (int s = 0; s < groups; ++s)
            writeVec(f, R, s, (pose.*k.get)(s));
    }
    for (int xzy = 0; xzy < 2; ++xzy) {
        const int d = xzy ? JointAnglesXzy : JointAngles;
        if (!open(d))
            continue;
        SheetStream& f = start(d, jointColumnCount);
        for (int j = 0; j < joints; ++j)
            writeVec(f, R, j, xzy ? pose.jointAnglesXzy(j) : pose.jointAngles(j));
        if (hasFingerTracking && pose.isValid())
            for (int h = 0; h < 2; ++h)
                for (int k = 0; k < kFingerJoints; ++k)
                    vecAt(f, 3 * jointGroups + 57 * h + 3 * k + 2,
                          xzy ? pose.fingerTrackingJointAnglesXzy(DvHandId(h), k)
                              : pose.fingerTrackingJointAngles(DvHandId(h), k));
    }
    for (int xzy = 0; xzy < 2; ++xzy) {
        const int d = xzy ? ErgJointAnglesXzy : ErgJointAngles;
        if (!open(d))
            continue;
        SheetStream& f = start(d, ergoColumnCount);
        for (int j = 0; j < ErgoIdx_Count; ++j)
            writeVec(f, R, j, xzy ? pose.jointAnglesErgoXzy(ErgoIdx(j)) : pose.jointAnglesErgo(ErgoIdx(j)));
    }
    if (open(SensorFreeAcc)) {
        SheetStream& f = start(SensorFreeAcc, xyzColumnCount);
        for (int s = 0; s < groups; ++s)
            writeVec(f, R, s, pose.accG_s(s));
    }
    if (open(SensorMagField)) {
        SheetStream& f = start(SensorMagField, xyzColumnCount);
        for (int s = 0; s < groups; ++s)
            writeVec(f, R, s, pose.mag_s(s));
    }
    if (open(SensorOri)) {
        SheetStream& f = start(SensorOri, quatColumnCount);
        for (int s = 0; s < groups; ++s)
            writeQuat(f, R, s, pose.q_s(s));
    }
    if (open(SensorOriEuler)) {
        SheetStream& f = start(SensorOriEuler, xyzColumnCount);
        DvVector3 e;
        for (int s = 0; s < groups; ++s) {
            const davrel::Quaternion q(pose.q_s(s));
            if (q.isValid(0)) {
                q.toEuler(e);
            } else {
                e.values[0] = e.values[1] = e.values[2] = 0.0;
            }
            writeVec(f, R, s, e);
        }
    }
    if (open(CenterOfMass)) {
        SheetStream& f = start(CenterOfMass, 10);
        writeVec(f, R, 0, pose.centerOfMassPos(true));
        writeVec(f, R, 1, pose.centerOfMassVel(true));
        writeVec(f, R, 2, pose.centerOfMassAcc(true));
    }
    if (open(GlobalPosition)) {
        SheetStream& f = start(GlobalPosition, 4);
        writeVec(f, R, 0, pose.globalPostion());
    }
    if (open(ExternalDataSheet)) {
        // The frame's own samples and those of the frames it stands for
        // (frame skip), each in its slot: a slot no channel has a sample for
        // gives no row, a channel without a sample leaves its cell empty.
        // Column B numbers the slots from the first frame of the range.
        SheetStream& f = sheetFiles[ExternalDataSheet];
        const EmgCollector& emg = emgCollector;
        const int n = emg.samplesPerFrame;
        const int m = emg.channelCount;
        const int begin = emg.windowStart(frame);
        const int count = emg.windowFrames(frame);
        for (int g = begin; g < begin + count; ++g) {
            for (int s = 0; s < n; ++s) {
                bool any = false;
                for (int c = 0; c < m && !any; ++c)
                    any = emg.has(c, g, s);
                if (!any)
                    continue;
                const int X = nextExternalRow;
                if (X > kMaxRows)
                    throw std::runtime_error(QObject::tr("More than 1,048,576 rows: the sheet \"External Data\" cannot "
                                                         "hold frame %1")
                                                 .arg(frame)
                                                 .toStdString());
                ++nextExternalRow;
                newRow(f, X, m + 2, true);
                writeInt(f, X, 1, frame);
                writeNumber(f, X, 2, double(emg.sampleNumber(g, s) - emg.sampleNumber(emg.firstFrame, 0)));
                for (int c = 0; c < m; ++c)
                    if (emg.has(c, g, s))
                        writeNumber(f, X, c + 3, emg.value(c, g, s));
            }
        }
    }
}

bool SheetExport::exportFrame(int frame)
{
    if (!initialized) {
        errorText = QObject::tr("Export was not initialized");
        return false;
    }
    try {
        // Every marker of the range is kept with its own frame, also on a
        // frame that the frame skip leaves out.
        if (sheetEnabled[kMarkersSwitch]) {
            const QString text = host.markerText(frame);
            if (!text.isEmpty())
                markers.append(qMakePair(frame, text));
        }
        if (!useThisFrame(frame))
            return true;
        exportRows(frame);
        return true;
    } catch (const std::bad_alloc& e) {
        errorText = QObject::tr("Exception encountered: %1\nYou could retry with a smaller data set.\nMemory cleanup "
                                "may take a while.")
                        .arg(QString::fromUtf8(e.what()));
    } catch (const std::runtime_error& e) {
        errorText = QObject::tr("Exception encountered: %1").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        errorText = QObject::tr("Unknown exception encountered");
    }
    return false;
}
