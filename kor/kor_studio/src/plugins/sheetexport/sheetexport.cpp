/*
 * Turns the frames of a recording into the worksheets of a spreadsheet package, written as
 * compressed XML into a temporary folder. initialize has to succeed first: it reads the settings,
 * builds the column titles, drops sheets that would have no data and opens a stream for each one
 * left. exportFrame then takes one frame at a time, keeps its marker text, applies the frame skip
 * and passes one pose to the row writers listed in s_sheetKinds. Titles and row writers both count
 * columns from segmentGroups and jointGroups, which keeps values under their titles. Errors travel
 * inside as exceptions and come out as false, with the text in lastError.
 */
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

// The position in this table is the segment index given to the pose (q_gb(s), pos_g(s) and so on),
// so reordering names would put titles over the wrong data. The four prop trackers must stay last,
// because buildHeaders drops absent props from the end.
const char* const kSegmentNames[27] = {
    "Pelvis",          "L5",              "L3",             "T12",             "T8",
    "Neck",            "Head",            "Right Shoulder", "Right Upper Arm", "Right Forearm",
    "Right Hand",      "Left Shoulder",   "Left Upper Arm", "Left Forearm",    "Left Hand",
    "Right Upper Leg", "Right Lower Leg", "Right Foot",     "Right Toe",       "Left Upper Leg",
    "Left Lower Leg",  "Left Foot",       "Left Toe",       "Prop Tracker 1",  "Prop Tracker 2",
    "Prop Tracker 3",  "Prop Tracker 4"};
// Must equal the length of kSegmentNames: buildHeaders makes titles by walking the table but
// derives segmentGroups from this count.
constexpr int kSegmentNameCount = 27;
constexpr int kPropGroups = 4;
// Props beyond the fourth that get columns: as many as keep the widest
// sheet (quaternions with fingers) within the columns a sheet can address.
constexpr int kMaxExtraProps = 100;
// Counts per hand. They set both the number of titles in buildHeaders and the offset of the second
// hand in fingerGroup and fingerJointGroup.
constexpr int kFingerSegments = 20;
constexpr int kFingerJoints = 19;

// The three names of an axis table follow the order of the components in an angle vector, since
// writeVec puts component k in the k-th column of the group.
const char* const kSpineAxes[3] = {"Lateral Bending", "Axial Rotation", "Flexion/Extension"};
const char* const kL5S1Axes[3] = {"Lateral Bending", "Axial Bending", "Flexion/Extension"};
const char* const kLimbAxes[3] = {"Abduction/Adduction", "Internal/External Rotation", "Flexion/Extension"};
const char* const kHandAxes[3] = {"Ulnar Deviation/Radial Deviation", "Pronation/Supination", "Flexion/Extension"};
const char* const kAnkleAxes[3] = {"Abduction/Adduction", "Internal/External Rotation",
                                   "Dorsiflexion/Plantarflexion"};

// One joint's title and its axis names. The axes pointer has no length with it; buildHeaders reads
// exactly three entries from it.
struct JointTitle {
    const char* name;
    const char* const* axes;
};

// Indexed like jointAngles(j) of the pose. The length 22 appears again as a plain number where
// buildHeaders computes jointGroups, so the two change together.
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

// One name per ErgoIdx value, in that order, because writeErgoJointAngles uses the enum value as
// the group index. Six names with three axes each give 18 columns after the frame number.
const char* const kErgoNames[6] = {"T8_Head",   "T8_LeftUpperArm", "T8_RightUpperArm",
                                   "Pelvis_T8", "Vertical_Pelvis", "Vertical_T8"};

// Starts with the end of a row because newRow leaves its row open until the next one begins, so a
// sheet's last row is still open at this point.
const char kTail[] = "</row></sheetData></worksheet>";

// The title stem of a finger joint label: the label without its first
// character, with a blank before each capital that does not follow one.
QString fingerJointStem(const QString& label)
{
    QString stem;
    // Works on whole code points, so that a character stored as a surrogate pair is tested and
    // copied as one unit.
    const QList<uint> points = label.toUcs4();
    bool lastUpper = false;
    // Starts at 1 to drop the first character. "jRightFirstCMC" becomes "Right First CMC": F and
    // the first C follow small letters and get a blank, M and the last C follow capitals and do
    // not. An empty label, or one of a single character, gives an empty stem.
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

// Turns rounding noise, and negative zero, into a plain 0. NaN fails the comparison and passes
// through, and writeNumber then leaves the cell empty.
double cleaned(double v)
{
    return std::fabs(v) < 1e-12 ? 0.0 : v;
}

} // namespace

// The key is also the name under which loadSettings looks up the sheet's switch. An index out of
// range gives an empty string, not a null pointer.
const char* SheetExport::dataSheetKey(int sheet)
{
    return sheet >= 0 && sheet < DataSheetCount ? s_sheetKinds[sheet].key : "";
}

const char* SheetExport::dataSheetTitle(int sheet)
{
    return sheet >= 0 && sheet < DataSheetCount ? s_sheetKinds[sheet].title : "";
}

// The host is held by reference and must outlive the exporter. The settings store may be null,
// which loadSettings handles.
SheetExport::SheetExport(AbstractKorStudioPluginInterface& hostServices, AbstractSettingsSynchronizer* settings)
    : QObject(nullptr), host(hostServices), synchronizer(settings)
{
    // The worksheets are compressed as they are written, so that the
    // temporary disk is about the package's size, not the sheets' text.
    for (SheetStream& f : sheetFiles)
        f.setDeflated(true);
}

// Closes any open sheets and removes the temporary folder, also when an export was abandoned
// halfway.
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
        // Without a store each lookup gives an invalid QVariant, which the code below tells apart
        // from a stored false by testing synchronizer itself.
        return synchronizer ? synchronizer->value(QString::fromLatin1(key)) : QVariant();
    };
    const QVariant skip = read("frameSkip");
    frameSkip = skip.isValid() ? skip.toInt() : 0;
    // Keeps frameSkip + 1, the divisor used in useThisFrame and doInitialize, at 1 or more.
    if (frameSkip < 0)
        frameSkip = 0;
    for (int d = 0; d < DataSheetCount; ++d) {
        // With a store, a key it has no value for reads as false and switches the sheet off; the
        // default of true applies only when there is no store. The switch of data sheet d sits at
        // d + 1.
        const QVariant v = read(s_sheetKinds[d].key);
        sheetEnabled[d + 1] = synchronizer ? v.toBool() : true;
    }
    const QVariant m = read("markers");
    sheetEnabled[kMarkersSwitch] = synchronizer ? m.toBool() : true;
}

// Has a side effect: the first frame number that is not negative becomes the anchor from which
// later frames are counted, so the selection starts at the first frame exported, not at frame 0.
bool SheetExport::useThisFrame(int frame)
{
    if (firstExportedFrame < 0) {
        if (frame >= 0)
            firstExportedFrame = frame;
        return true;
    }
    if (frameSkip <= 0)
        return true;
    // With a skip of 2 and a first frame of 10, frames 10, 13 and 16 give distances 0, 3 and 6 and
    // are used, while 11 and 12 are not. The 64-bit arithmetic keeps the subtraction and frameSkip
    // + 1 from overflowing.
    const long long distance = (long long)frame - (long long)firstExportedFrame;
    return distance % ((long long)frameSkip + 1) == 0;
}

// Can be called repeatedly: open streams are tested first and resetting an empty tempDir does
// nothing. The streams are closed before the folder that holds their files is removed.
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
    // Checked before anything is written, so a refused row leaves no partial XML in the sheet.
    if (row < 1 || row > kMaxRows)
        throw std::runtime_error(
            QObject::tr("Row %1 is beyond the last row (1,048,576) of a worksheet").arg(row).toStdString());
    char buf[96];
    int n = 0;
    // The first row of a sheet passes false, as there is no row to end; later rows pass true. A
    // wrong flag here gives unbalanced XML.
    if (closePrevious) {
        std::memcpy(buf, "</row>", 6);
        n = 6;
    }
    // The byte counts given to memcpy are the lengths of the literals without their final zero.
    // Changing a literal means changing its count and the following increment too.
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
    // Reports the cell to the stream, which needs it for the range of written cells. Each cell
    // writer does this only after really writing a cell.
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
        // If the last character kept would be the first half of a pair, that half is dropped too,
        // so the text then ends at 32,766 characters.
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
    // Equal texts share one entry: "Frame", the first title of the data sheets, is stored once and
    // each such cell holds its index. The search is linear, which suits titles and labels but
    // would slow down with a different text in every row.
    qsizetype index = sharedStrings.indexOf(text);
    if (index < 0) {
        sharedStrings.append(text);
        index = sharedStrings.size() - 1;
    }
    char buf[96];
    std::memcpy(buf, "<c r=\"", 6);
    int n = 6;
    n += cellRef(row, column, buf + n);
    // The type "s" tells the spreadsheet that the value is a zero-based index into the shared
    // strings, not a number. Entries must therefore never be moved or removed once a cell refers
    // to them.
    std::memcpy(buf + n, "\" t=\"s\"><v>", 11);
    n += 11;
    n += formatInt(index, buf + n);
    std::memcpy(buf + n, "</v></c>", 8);
    n += 8;
    put(file, buf, std::size_t(n));
    file.noteCell(row, column);
    // Counts cells, repeats included, so it can exceed the number of entries in sharedStrings.
    ++stringCellCount;
}

void SheetExport::writeVec(SheetStream& file, int row, int index, const DvVector& vector)
{
    // A group is three columns wide; longer vectors never spill over into
    // the next group.
    const DvSize count = std::min<DvSize>(vector.size, 3);
    // Column 1 holds the frame number, so group 0 fills columns 2 to 4 and group 22 fills 68 to
    // 70. An empty vector writes nothing and leaves its three cells empty.
    for (DvSize k = 0; k < count; ++k)
        writeNumber(file, row, 3 * index + 2 + int(k), cleaned(vector.data[k]));
}

void SheetExport::writeQuat(SheetStream& file, int row, int index, const DvQuaternion& q)
{
    // Four columns per group after the frame number: group 0 fills 2 to 5, group 1 fills 6 to 9.
    // The order w, x, y, z matches the titles q0 to q3.
    const int c = 4 * index + 2;
    writeNumber(file, row, c, q.w);
    writeNumber(file, row, c + 1, q.x);
    writeNumber(file, row, c + 2, q.y);
    writeNumber(file, row, c + 3, q.z);
}

void SheetExport::setHeaders(SheetStream& file, const QStringList& titles)
{
    // Opens the element that holds the rows, so column definitions (writeSensorColumns) have to be
    // written before this call. Row 1 stays open and is ended by the first data row.
    put(file, "<sheetData>");
    newRow(file, 1, int(titles.size()), false);
    for (qsizetype i = 0; i < titles.size(); ++i)
        writeString(file, 1, int(i) + 1, titles[i]);
}

// ---- initialize -----------------------------------------------------------

void SheetExport::buildHeaders()
{
    const QString frame = QStringLiteral("Frame");
    // The lists are assigned anew, not appended to, so a second initialize does not keep titles
    // from the first.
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
            // The body has 23 segments and props follow it. A pose with 24 segments carries one
            // prop, so three groups are removed; 27 segments remove none, and 30 add three. With
            // no pose, or fewer than 23 segments, the four standard props stay.
            if (n >= 23 && n <= 26)
                removed = kPropGroups - (n - 23);
            else if (n > kSegmentNameCount)
                extra = std::min(n - kSegmentNameCount, kMaxExtraProps);
        }
    }
    // Cutting from the end works only while the props are the last titles, so this has to run
    // before the finger titles are added.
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
    // Counts of body groups, without fingers. With one prop these are 27 - 3 = 24 segments and 22
    // + 4 - 3 = 23 joints, always one joint group fewer than segment groups.
    segmentGroups = kSegmentNameCount - removed + extra;
    jointGroups = 22 + kPropGroups - removed + extra;
    // Copied before the finger titles are appended: the velocity and acceleration sheets have body
    // columns only, and writeVectors writes no fingers.
    velocityHeaders = segmentHeaders;

    // Each hand's finger segments and joints after the body's groups, the
    // columns the row writers fill (fingerGroup, fingerJointGroup).
    hasFingerTracking = !host.fingerTrackingSegmentName(DvHandId_Right, 0).isEmpty();
    if (hasFingerTracking) {
        for (int h = 0; h < 2; ++h) {
            // The row writers make the same cast from 0 and 1, so titles and values agree on which
            // hand comes first.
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
                // A missing joint still gets its three titles, made of a blank and the axis name.
                // Leaving them out would shift the titles of all later joints away from their
                // values.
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
    // Only the fixed columns; doInitialize appends the channel names once it knows that the sheet
    // will be written.
    externalHeaders = QStringList{frame, QStringLiteral("Sample")};

}

// ---- sheet kinds ------------------------------------------------------------

// Each data sheet with its header and the writer of its rows. A writer
// starts its row (as wide as the header) and fills the columns in the
// header's order: the body's groups first, then, where the header has them,
// each hand's finger segments or joints (fingerGroup, fingerJointGroup).
const SheetExport::SheetKind SheetExport::s_sheetKinds[DataSheetCount] = {
    {"segmentOriQuat", "Segment Orientation - Quat", &SheetExport::quatHeaders, &SheetExport::writeSegmentQuaternions,
     nullptr},
    {"segmentOriEuler", "Segment Orientation - Euler", &SheetExport::segmentHeaders, &SheetExport::writeSegmentEulers,
     nullptr},
    {"segmentPos", "Segment Position", &SheetExport::segmentHeaders, &SheetExport::writeSegmentPositions,
     &KorPoseObject::pos_g},
    {"segmentVel", "Segment Velocity", &SheetExport::velocityHeaders, &SheetExport::writeVectors,
     &KorPoseObject::vel_g},
    {"segmentAcc", "Segment Acceleration", &SheetExport::velocityHeaders, &SheetExport::writeVectors,
     &KorPoseObject::acc_g},
    {"segmentAngVel", "Segment Angular Velocity", &SheetExport::velocityHeaders, &SheetExport::writeVectors,
     &KorPoseObject::angvel_g},
    {"segmentAngAcc", "Segment Angular Acceleration", &SheetExport::velocityHeaders, &SheetExport::writeVectors,
     &KorPoseObject::angacc_g},
    {"jointAngles", "Joint Angles ZXY", &SheetExport::jointHeaders, &SheetExport::writeJointAngles, nullptr},
    {"jointAnglesXZY", "Joint Angles XZY", &SheetExport::jointHeaders, &SheetExport::writeJointAngles, nullptr, true},
    {"ergJointAngles", "Ergonomic Joint Angles ZXY", &SheetExport::ergoHeaders, &SheetExport::writeErgoJointAngles,
     nullptr},
    {"ergJointAnglesXZY", "Ergonomic Joint Angles XZY", &SheetExport::ergoHeaders, &SheetExport::writeErgoJointAngles,
     nullptr, true},
    {"centerOfMass", "Center of Mass", &SheetExport::comHeaders, &SheetExport::writeCenterOfMass, nullptr},
    {"globalPosition", "Global Position", &SheetExport::globalHeaders, &SheetExport::writeGlobalPosition, nullptr},
    {"externalData", "External Data", &SheetExport::externalHeaders, &SheetExport::writeExternalData, nullptr},
    {"sensorFreeAcc", "Sensor Free Acceleration", &SheetExport::segmentHeaders, &SheetExport::writeVectors,
     &KorPoseObject::accG_s},
    {"sensorMagField", "Sensor Magnetic Field", &SheetExport::segmentHeaders, &SheetExport::writeVectors,
     &KorPoseObject::mag_s},
    {"sensorOri", "Sensor Orientation - Quat", &SheetExport::quatHeaders, &SheetExport::writeSensorQuaternions,
     nullptr},
    {"sensorOriEuler", "Sensor Orientation - Euler", &SheetExport::segmentHeaders, &SheetExport::writeSensorEulers,
     nullptr},
};

// Hand 0 follows the body groups directly and hand 1 comes 20 groups later. With 27 body groups,
// hand 1, segment 0 is group 47: columns 143 to 145 in a sheet of vectors, 190 to 193 in one of
// quaternions.
int SheetExport::fingerGroup(int hand, int segment) const
{
    return segmentGroups + kFingerSegments * hand + segment;
}

// The same layout with 19 joints per hand: with 26 body joints, hand 1, joint 2 is group 26 + 19 +
// 2 = 47.
int SheetExport::fingerJointGroup(int hand, int joint) const
{
    return jointGroups + kFingerJoints * hand + joint;
}

// Ends the previous row, so the header row must already be there. The frame number goes in first
// because cells of a row are written from left to right.
void SheetExport::startRow(SheetStream& file, const Row& row, const SheetKind& kind)
{
    newRow(file, row.number, int((this->*kind.headers).size()), true);
    writeInt(file, row.number, 1, row.frame);
}

// A frame without a pose leaves the finger cells empty, as its body cells; a
// pose without finger data writes the fallback pose.
bool SheetExport::writesFingers(const Row& row) const
{
    return hasFingerTracking && row.pose.isValid();
}

// Calls write(hand, segment, finger) for each finger segment the row fills.
template <typename Write>
void SheetExport::forEachFinger(const Row& row, Write&& write) const
{
    // The check stands here so that the three segment writers share one rule for when finger cells
    // stay empty.
    if (!writesFingers(row))
        return;
    for (int h = 0; h < 2; ++h)
        for (int p = 0; p < kFingerSegments; ++p)
            write(h, p, row.pose.fingerTrackingData(DvHandId(h), p));
}

void SheetExport::writeSegmentQuaternions(SheetStream& file, const Row& row, const SheetKind& kind)
{
    startRow(file, row, kind);
    // row.groups is already limited to the groups the header has, so body values cannot run into
    // the finger columns.
    for (int s = 0; s < row.groups; ++s)
        writeQuat(file, row.number, s, row.pose.q_gb(s, PoseBaseDefault));
    forEachFinger(row, [&](int h, int p, const TavSegmentPose& finger) {
        writeQuat(file, row.number, fingerGroup(h, p), finger.orientation);
    });
}

void SheetExport::writeSegmentEulers(SheetStream& file, const Row& row, const SheetKind& kind)
{
    startRow(file, row, kind);
    DvVector3 e;
    for (int s = 0; s < row.groups; ++s) {
        davrel::Quaternion(row.pose.q_gb(s, PoseBaseDefault)).toEuler(e);
        writeVec(file, row.number, s, e);
    }
    forEachFinger(row, [&](int h, int p, const TavSegmentPose& finger) {
        davrel::Quaternion(finger.orientation).toEuler(e);
        writeVec(file, row.number, fingerGroup(h, p), e);
    });
}

void SheetExport::writeSegmentPositions(SheetStream& file, const Row& row, const SheetKind& kind)
{
    // Starts the row and fills the body columns, so it has to come before the fingers, which only
    // add cells to the open row.
    writeVectors(file, row, kind);
    forEachFinger(row, [&](int h, int p, const TavSegmentPose& finger) {
        writeVec(file, row.number, fingerGroup(h, p), finger.position);
    });
}

// One vector per segment (or sensor, whose index space is the segments').
void SheetExport::writeVectors(SheetStream& file, const Row& row, const SheetKind& kind)
{
    startRow(file, row, kind);
    // The table entry names the pose method to call, so one writer serves positions, velocities,
    // accelerations and sensor data. A kind that uses this writer must have that entry set;
    // calling through a null one is undefined.
    for (int s = 0; s < row.groups; ++s)
        writeVec(file, row.number, s, (row.pose.*kind.vector)(s));
}

void SheetExport::writeJointAngles(SheetStream& file, const Row& row, const SheetKind& kind)
{
    // The flag from the table selects the angle convention for body and fingers alike; both joint
    // angle sheets share this writer and the same titles.
    const bool xzy = kind.xzy;
    startRow(file, row, kind);
    for (int j = 0; j < row.joints; ++j)
        writeVec(file, row.number, j, xzy ? row.pose.jointAnglesXzy(j) : row.pose.jointAngles(j));
    if (writesFingers(row))
        for (int h = 0; h < 2; ++h)
            for (int k = 0; k < kFingerJoints; ++k)
                writeVec(file, row.number, fingerJointGroup(h, k),
                         xzy ? row.pose.fingerTrackingJointAnglesXzy(DvHandId(h), k)
                             : row.pose.fingerTrackingJointAngles(DvHandId(h), k));
}

void SheetExport::writeErgoJointAngles(SheetStream& file, const Row& row, const SheetKind& kind)
{
    const bool xzy = kind.xzy;
    startRow(file, row, kind);
    for (int j = 0; j < ErgoIdx_Count; ++j)
        writeVec(file, row.number, j,
                 xzy ? row.pose.jointAnglesErgoXzy(ErgoIdx(j)) : row.pose.jointAnglesErgo(ErgoIdx(j)));
}

void SheetExport::writeCenterOfMass(SheetStream& file, const Row& row, const SheetKind& kind)
{
    startRow(file, row, kind);
    // Groups 0, 1 and 2 land in columns 2 to 4, 5 to 7 and 8 to 10, the order of position,
    // velocity and acceleration in comHeaders.
    writeVec(file, row.number, 0, row.pose.centerOfMassPos(true));
    writeVec(file, row.number, 1, row.pose.centerOfMassVel(true));
    writeVec(file, row.number, 2, row.pose.centerOfMassAcc(true));
}

void SheetExport::writeGlobalPosition(SheetStream& file, const Row& row, const SheetKind& kind)
{
    startRow(file, row, kind);
    // One group under Latitude, Longitude and Altitude. A frame with an empty vector keeps its row
    // with just the frame number.
    writeVec(file, row.number, 0, row.pose.globalPostion());
}

// The frame's own samples and those of the frames it stands for (frame
// skip), each in its slot: a slot no channel has a sample for gives no row,
// a channel without a sample leaves its cell empty. Column B numbers the
// slots from the first frame of the range. The rows are the sheet's own.
void SheetExport::writeExternalData(SheetStream& file, const Row& row, const SheetKind&)
{
    const EmgCollector& emg = emgCollector;
    const int n = emg.samplesPerFrame;
    const int m = emg.channelCount;
    const int begin = emg.windowStart(row.frame);
    const int count = emg.windowFrames(row.frame);
    // Runs over all frames of the window, so samples of skipped frames are not lost. Their rows
    // carry the number of the exported frame in column 1.
    for (int g = begin; g < begin + count; ++g) {
        for (int s = 0; s < n; ++s) {
            bool any = false;
            for (int c = 0; c < m && !any; ++c)
                any = emg.has(c, g, s);
            if (!any)
                continue;
            // Rows are counted apart from nextRow because one frame can give several rows here or
            // none, while it gives exactly one in the other data sheets.
            const int X = nextExternalRow;
            if (X > kMaxRows)
                throw std::runtime_error(QObject::tr("More than 1,048,576 rows: the sheet \"External Data\" cannot "
                                                     "hold frame %1")
                                             .arg(row.frame)
                                             .toStdString());
            ++nextExternalRow;
            newRow(file, X, m + 2, true);
            writeInt(file, X, 1, row.frame);
            // Relative to slot 0 of the first frame, so the numbering starts at 0. Slots left out
            // as empty still count, which shows as a gap in this column.
            writeNumber(file, X, 2, double(emg.sampleNumber(g, s) - emg.sampleNumber(emg.firstFrame, 0)));
            for (int c = 0; c < m; ++c)
                if (emg.has(c, g, s))
                    writeNumber(file, X, c + 3, emg.value(c, g, s));
        }
    }
}

void SheetExport::writeSensorQuaternions(SheetStream& file, const Row& row, const SheetKind& kind)
{
    startRow(file, row, kind);
    for (int s = 0; s < row.groups; ++s)
        writeQuat(file, row.number, s, row.pose.q_s(s));
}

void SheetExport::writeSensorEulers(SheetStream& file, const Row& row, const SheetKind& kind)
{
    startRow(file, row, kind);
    DvVector3 e;
    for (int s = 0; s < row.groups; ++s) {
        const davrel::Quaternion q(row.pose.q_s(s));
        if (q.isValid(0)) {
            q.toEuler(e);
        } else {
            // e is shared by all sensors in the loop; without the reset an invalid sensor would
            // show the angles of the one before it.
            e.values[0] = e.values[1] = e.values[2] = 0.0;
        }
        writeVec(file, row.number, s, e);
    }
}

// Hides the columns of segments whose sensor orientation is not valid in frame 0. Their cells are
// still written by the row writers and can be shown again. Must run between createSheetFile and
// setHeaders, as column definitions come before the rows in a worksheet.
void SheetExport::writeSensorColumns(SheetStream& file, int sheet, const KorPoseObject& frame0)
{
    const int groups = std::min(frame0.segmentStateCount(), segmentGroups);
    const int width = sheet == SensorOri ? 4 : 3;
    QByteArray block;
    for (int s = 0; s < groups; ++s) {
        if (davrel::Quaternion(frame0.q_s(s)).isValid(0))
            continue;
        char a[32], b[32];
        // Columns count from 1 and the first holds the frame number. Segment 2 covers columns 8 to
        // 10 at width 3 and columns 10 to 13 at width 4.
        formatInt(width * s + 2, a);
        formatInt(width * s + width + 1, b);
        block += "<col min=\"";
        block += a;
        block += "\" max=\"";
        block += b;
        block += "\" width=\"0\" hidden=\"1\"/>";
    }
    // The file format does not allow a cols element without entries, so nothing is written when no
    // column is hidden.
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
        // Converts seconds since 1970 to spreadsheet days, where 1970-01-01 is day 25569. For
        // 2000-01-01 this is 946684800 / 86400 + 25569 = 36526; the time of day becomes the
        // fraction.
        const int n = formatFixed15(double(start.toSecsSinceEpoch()) / 86400.0 + 25569.0, number);
        // Written by hand because writeNumber sets no style. For the same reason noteCell has to
        // be called here directly. Without a valid start time the cell stays empty beside its
        // label.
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
    // Ends a previous export first: its streams are closed and its folder is gone before any state
    // is set up again.
    cleanup();
    markers.clear();
    hasFingerTracking = false;
    emgCollector = EmgCollector();
    // Also restores the sheet switches, some of which the loop below turns off for lack of data; a
    // second export starts from the settings again.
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
        // Taken before the reset, which destroys the object that holds the reason.
        const QString reason = tempDir->errorString();
        tempDir.reset();
        throw std::runtime_error(
            QObject::tr("Could not create temporary file %1").arg(base + QStringLiteral(".XXXXXX/sheet1.xml")).toStdString() +
            ": " + reason.toStdString());
    }
    tempFolder = tempDir->path() + QLatin1Char('/');

    exportedFrameCount = int(host.frameCount() / ((long long)frameSkip + 1));

    SheetStream general;
    general.setDeflated(true);
    // Sheet 1 is opened now to claim its number, but its six rows of two columns are written only
    // after the data sheets are set up.
    createSheetFile(general, nextSheetNumber++, tempFolder, 6, 2);

    // Has to run before the loop below, which takes each sheet's width from its title list.
    buildHeaders();

    if (sheetEnabled[kMarkersSwitch])
        ++nextSheetNumber; // always number 2

    // The rows a data sheet will hold: the selected frames of the range.
    const long long first = host.firstFrame();
    const long long last = host.lastFrame();
    // Range 0 to 9 with a skip of 2 selects 0, 3, 6 and 9: 9 / 3 + 1 = 4. An empty range gives 0.
    // The header row is added later.
    const long long selected = last >= first ? (last - first) / ((long long)frameSkip + 1) + 1 : 0;
    // Called before a sheet is created, so a take that is too long fails at once instead of after
    // many frames have been written.
    auto refuseBeyondLimit = [](long long rows, const char* title) {
        if (rows > kMaxRows)
            throw std::runtime_error(QObject::tr("The sheet \"%1\" would need %2 rows, more than the 1,048,576 rows "
                                                 "a worksheet can hold; export a shorter range or skip more frames")
                                         .arg(QString::fromUtf8(title))
                                         .arg(rows)
                                         .toStdString());
    };

    const KorPoseObject frame0 = host.pose(0);
    for (int d = 0; d < DataSheetCount; ++d) {
        if (!sheetEnabled[d + 1])
            continue;
        long long rows = selected + 1;
        if (d == GlobalPosition) {
            if (!frame0.hasPose() || frame0.globalPostion().size == 0) {
                // Turning the switch off makes exportRows pass over the sheet as well. No sheet
                // number is used up, so the numbers of the later sheets have no gap.
                sheetEnabled[d + 1] = false;
                continue;
            }
        } else if (d == ExternalDataSheet) {
            const QStringList names = host.externalChannelNames();
            bool ok = !names.isEmpty() && emgCollector.initialize(&host);
            // Counts every frame, not just the selected ones, since skipped frames keep their
            // samples too: 100,000 frames with 10 samples each need 1,000,001 rows and pass, while
            // 110,000 frames are refused.
            if (ok) {
                // Every frame of the range brings its slots at the output
                // rate: a take that cannot fit is refused before collecting.
                refuseBeyondLimit(last >= first ? (last - first + 1) * (long long)emgCollector.samplesPerFrame + 1 : 1,
                                  s_sheetKinds[d].title);
                emgCollector.collectAndResample(host.firstFrame(), host.lastFrame(), frameSkip);
                ok = emgCollector.hasData();
            }
            if (!ok) {
                sheetEnabled[d + 1] = false;
                continue;
            }
            // Must come before the title list is read below, or the channel columns would have
            // neither titles nor a place in the row width.
            externalHeaders << names;
            // The exact number of rows, now that the slots with data are known; it replaces the
            // estimate by frames.
            rows = emgCollector.filledSlots() + 1;
        }
        refuseBeyondLimit(rows, s_sheetKinds[d].title);
        // The dimension is the range of the cells written, set when the sheet
        // is finished.
        const QStringList& headers = this->*s_sheetKinds[d].headers;
        createSheetFile(sheetFiles[d], nextSheetNumber++, tempFolder, 1, int(headers.size()));
        if (d >= SensorFreeAcc)
            writeSensorColumns(sheetFiles[d], d, frame0);
        setHeaders(sheetFiles[d], headers);
    }

    writeGeneralInformation(general);

    // Set back so that the first exportFrame call chooses the anchor for the frame skip anew. Both
    // row counters start at 2 because row 1 holds the titles.
    firstExportedFrame = -1;
    nextRow = 2;
    nextExternalRow = 2;
}

namespace {

// How a runtime error's text is given: as it stands (the export's own
// reasons), or after "Exception encountered: ".
enum class RuntimeErrorText { AsItStands, Prefixed };

// The text of the exception being handled; called inside a catch block.
QString exceptionText(RuntimeErrorText runtimeErrors)
{
    try {
        // Throws the current exception again so that its type can be sorted out in one place.
        // Outside a catch block this would end the program through std::terminate.
        throw;
    } catch (const std::bad_alloc& e) {
        return QObject::tr("Exception encountered: %1\nYou could retry with a smaller data set.\nMemory cleanup "
                           "may take a while.")
            .arg(QString::fromUtf8(e.what()));
    } catch (const std::runtime_error& e) {
        // The text is read as UTF-8, which is what toStdString produced where these errors are
        // thrown.
        return runtimeErrors == RuntimeErrorText::AsItStands
                   ? QString::fromUtf8(e.what())
                   : QObject::tr("Exception encountered: %1").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        // Also receives standard exceptions that are neither bad_alloc nor runtime_error, such as
        // std::logic_error; their own text is not passed on.
        return QObject::tr("Unknown exception encountered");
    }
}

} // namespace

bool SheetExport::initialize(const QString& name)
{
    host.logUsageEvent(QStringLiteral("FileExportedExcel"));
    // Cleared first, so that after a failed second attempt exportFrame refuses to work instead of
    // using a half-prepared state.
    initialized = false;
    try {
        doInitialize(name);
        initialized = true;
        return true;
    } catch (...) {
        errorText = exceptionText(RuntimeErrorText::AsItStands);
    }
    // Reached only after a failure: closes the sheets already created and removes the folder. The
    // text for lastError is already stored.
    cleanup();
    return false;
}

// ---- exportFrame ------------------------------------------------------------

void SheetExport::exportRows(int frame)
{
    // The pose is fetched once and shared by all sheets, so they show the same data for a frame.
    const KorPoseObject pose = host.pose(frame);
    const int S = pose.segmentStateCount();
    const int R = nextRow;
    if (R > kMaxRows)
        throw std::runtime_error(
            QObject::tr("More than 1,048,576 rows: a worksheet cannot hold frame %1").arg(frame).toStdString());
    // Raised before the writers run, so a row number is not used twice even if one of them throws.
    // In every data sheet but External Data, a frame has the same row number.
    ++nextRow;
    // Rows follow the header's columns: a segment the frame lacks leaves
    // its cells empty, one the header lacks is left out. Joints beyond the
    // pose's own count hold nothing to read.
    const Row row{pose, frame, R, std::min(S, segmentGroups),
                  std::max(0, std::min({S - 1, jointGroups, pose.jointCount()}))};
    for (int d = 0; d < DataSheetCount; ++d) {
        // Data sheet d has its switch at d + 1 but its stream and its table entry at d. The same d
        // is compared with names such as GlobalPosition in doInitialize, so the table has to keep
        // the order of that enum.
        if (!sheetEnabled[d + 1] || !sheetFiles[d].isOpen())
            continue;
        const SheetKind& kind = s_sheetKinds[d];
        (this->*kind.writeRow)(sheetFiles[d], row, kind);
    }
}

bool SheetExport::exportFrame(int frame)
{
    // Covers both a missing initialize call and one that failed.
    if (!initialized) {
        errorText = QObject::tr("Export was not initialized");
        return false;
    }
    try {
        // Every marker of the range is kept with its own frame, also on a
        // frame that the frame skip leaves out.
        if (sheetEnabled[kMarkersSwitch]) {
            const QString text = host.markerText(frame);
            // Done before the frame skip is tested, so the list can hold frames that have no row
            // in the data sheets. The frame number is stored with the text for that reason.
            if (!text.isEmpty())
                markers.append(qMakePair(frame, text));
        }
        // A skipped frame counts as success, so the caller can pass each frame of the range
        // without knowing the skip.
        if (!useThisFrame(frame))
            return true;
        exportRows(frame);
        return true;
    } catch (...) {
        // Unlike a failed initialize, this keeps the sheets open and the temporary folder in
        // place; cleanup is left to a later call or to the destructor.
        errorText = exceptionText(RuntimeErrorText::Prefixed);
    }
    return false;
}
