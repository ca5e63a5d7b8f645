#include "bvhoutput.h"
#include "fixedsix.h"

#include <abstractkorstudioplugininterface.h>
#include <davrel_safewrite.h>
#include <davrel_vector3.h>
#include <dvexception.h>
#include <korsettings.h>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtGlobal>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// The source position of the warnings: the file name, never the path it
// was built from.
constexpr const char* kSourceName = "bvhoutput.cpp";

constexpr int kBodySegments = 23;
constexpr int kRightHand = 10;
constexpr int kLeftHand = 14;

const int kBodyParent[kBodySegments] = {-1, 0, 1, 2, 3, 4, 5, 4, 7, 8, 9, 4, 11, 12, 13, 0, 15, 16, 17, 0, 19, 20, 21};

const char* const kSegmentNamesMoBu[kBodySegments] = {
    "Hips",         "Chest",         "Chest2",     "Chest3",     "Chest4",       "Neck",
    "Head",         "RightCollar",   "RightShoulder", "RightElbow", "RightWrist", "LeftCollar",
    "LeftShoulder", "LeftElbow",     "LeftWrist",  "RightHip",   "RightKnee",    "RightAnkle",
    "RightToe",     "LeftHip",       "LeftKnee",   "LeftAnkle",  "LeftToe"};
const char* const kSegmentNamesPoser6[kBodySegments] = {
    "Hips",         "-",             "Abdomen",    "-",          "Chest",        "Neck",
    "Head",         "RightCollar",   "RightShoulder", "RightElbow", "RightWrist", "LeftCollar",
    "LeftShoulder", "LeftElbow",     "LeftWrist",  "RightHip",   "RightKnee",    "RightAnkle",
    "rToe",         "LeftHip",       "LeftKnee",   "LeftAnkle",  "lToe"};

// Three BVH joints per finger, fingers 0 to 4.
const char* const kFingerSuffixes[15] = {"Finger0", "Finger01", "Finger02", "Finger1", "Finger11",
                                         "Finger12", "Finger2", "Finger21", "Finger22", "Finger3",
                                         "Finger31", "Finger32", "Finger4", "Finger41", "Finger42"};
// Host finger segment of each BVH finger joint (its point is point 0).
const int kFingerLocations[15] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 17, 18, 19};

// End points of the chains that close with an End Site.
int endPointOf(int segment)
{
    switch (segment) {
    case 6: return 23;
    case 10: return 28;
    case 14: return 31;
    case 18: return 34;
    case 22: return 37;
    default: return segment >= kBodySegments ? 2 * segment - 7 : -1;
    }
}

// Point index of a segment in the point pose.
int pointOf(int segment)
{
    return segment >= kBodySegments ? 2 * segment - 8 : segment;
}

// As QString::number(value, 'f', 6).
void appendFixed(std::string& out, double value)
{
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // Qt writes a zero without its sign.
    if (value == 0.0)
        value = 0.0;
    char buffer[bvhtext::kMaxFixedSixLength];
    out.append(buffer, bvhtext::writeFixedSix(buffer, value));
}

// The shortest fixed-point text that reads back as the same double, so that
// a reader's rate (1 / frame time) is the recording's.
void appendRoundTrip(std::string& out, double value)
{
    char buffer[400];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    out.append(buffer, r.ptr);
}

// Whether a text of numbers holds one that is not finite ("nan", "inf" or
// "-inf" between blanks): no BVH reader takes them. For the head, written
// once; a motion line's numbers are checked as they are formatted.
bool holdsNonFinite(const std::string& text)
{
    for (std::size_t at = text.find_first_of("ni"); at != std::string::npos; at = text.find_first_of("ni", at + 1)) {
        std::size_t start = at;
        if (start > 0 && text[start - 1] == '-')
            --start;
        const bool before = start == 0 || text[start - 1] == ' ' || text[start - 1] == '\n' || text[start - 1] == '\t';
        const std::size_t end = at + 3;
        const bool after = end == text.size() || text[end] == ' ' || text[end] == '\n' || text[end] == '\t';
        if (before && after && (text.compare(at, 3, "nan") == 0 || text.compare(at, 3, "inf") == 0))
            return true;
    }
    return false;
}

// Appends "a b c"; false when one of them is not finite (then written as
// "nan", "inf" or "-inf").
bool appendValues(std::string& out, double a, double b, double c)
{
    appendFixed(out, a);
    out += ' ';
    appendFixed(out, b);
    out += ' ';
    appendFixed(out, c);
    return std::isfinite(a) & std::isfinite(b) & std::isfinite(c);
}

void appendInt(std::string& out, long long value)
{
    char buffer[32];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, r.ptr);
}

int digits(long long value)
{
    int n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

DvVector3 difference(const DvVector3& a, const DvVector3& b)
{
    return DvVector3(a.values[0] - b.values[0], a.values[1] - b.values[1], a.values[2] - b.values[2]);
}

// The first record of a hand's finger points with this segment and point.
DvVector3 lookup(const TavPointArray& points, int segment, int point)
{
    for (const TavPoint& p : points)
        if (p.location.segment == segment && p.location.point == point)
            return p.position;
    return DvVector3();
}

} // namespace

BvhOutput::BvhOutput(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer)
    : QObject(nullptr), m_host(host), m_synchronizer(synchronizer)
{
}

BvhOutput::~BvhOutput()
{
    discardFile();
}

QString BvhOutput::lastError() const
{
    return m_lastError;
}

bool BvhOutput::fail(const QString& text)
{
    m_lastError = text;
    return false;
}

int BvhOutput::presetFromText(const QString& text)
{
    if (text == QLatin1String("3D Studio Max") || text == QLatin1String("2"))
        return StudioMax;
    if (text == QLatin1String("Poser 6") || text == QLatin1String("3"))
        return Poser6;
    if (text.isEmpty() || text == QLatin1String("Motion Builder") || text == QLatin1String("1") ||
        text == QLatin1String("0"))
        return MotionBuilder;
    DvString message("Invalid outputPreset: ");
    message << text.toUtf8().constData();
    throw DvException(33, message);
}

QString BvhOutput::segmentName(int segment, int preset)
{
    if (segment >= 0 && segment < kBodySegments)
        return QString::fromLatin1(preset == Poser6 ? kSegmentNamesPoser6[segment] : kSegmentNamesMoBu[segment]);
    return QStringLiteral("Prop%1").arg(segment - kBodySegments + 1);
}

std::string BvhOutput::writeValues(const std::string& label, double a, double b, double c)
{
    std::string out = label;
    if (!out.empty() && out.back() != ' ')
        out += ' ';
    appendValues(out, a, b, c);
    return out;
}

void BvhOutput::loadSettings()
{
    auto value = [this](const char* key) {
        return m_synchronizer ? m_synchronizer->value(QLatin1String(key)) : QVariant();
    };
    m_scale = value("outputScale").toDouble();
    m_preset = presetFromText(value("outputPreset").toString());
    m_useCalibrationPose = value("useCalibrationPose").toBool();
    // A negative skip would divide by zero or less in the frame selection.
    m_frameSkip = value("frameSkip").toInt();
    if (m_frameSkip < 0)
        m_frameSkip = 0;
}

BvhOutput::Turn BvhOutput::turnOf(int segment) const
{
    if (m_preset != StudioMax || segment < 0)
        return NoTurn;
    // The arms' frames (and those of the props they hold) are turned about
    // the host's first axis so that the arms lie along the BVH frames.
    int s = segment;
    if (s >= kBodySegments)
        s = s < m_parent.size() ? m_parent[s] : -1;
    if (s >= 8 && s <= 10)
        return RightArmTurn;
    if (s >= 12 && s <= 14)
        return LeftArmTurn;
    return NoTurn;
}

std::string BvhOutput::offsetLine(const DvVector3& d, const DvQuaternion& q, Turn turn) const
{
    // v = inverse(q) d, then the inverse of the joint's turn: a quarter turn
    // about the first axis, exact.
    davrel::Quaternion inverse;
    inverse.setInverseOf(q);
    davrel::Vector3 v;
    v.setRotateVecByQuat(d, inverse);
    double x = v[0], y = v[1], z = v[2];
    if (turn == RightArmTurn) {
        const double t = y;
        y = -z;
        z = t;
    } else if (turn == LeftArmTurn) {
        const double t = y;
        y = z;
        z = -t;
    }
    std::string line = m_indentation;
    line += writeValues("OFFSET", m_scale * y, m_scale * z, m_scale * x);
    line += '\n';
    return line;
}

DvVector3 BvhOutput::point(const KorPointPoseObject& points, int index) const
{
    return points.pointData(index);
}

void BvhOutput::addFingers(int hand, int handJoint, const KorPointPoseObject& points, const KorPoseObject& reference)
{
    const bool left = hand == kLeftHand;
    const DvHandId id = left ? DvHandId_Left : DvHandId_Right;
    const int base = left ? 100 : 200;
    const char* side = left ? "Left" : "Right";
    const TavPointArray fingerPoints = points.fingerTrackingPoints(id);
    // The first joint of each finger hangs on the hand joint, so its offset
    // is taken from the hand's own point.
    const DvVector3 handPoint = point(points, hand);
    const DvQuaternion handOrientation = reference.q_gb(hand, PoseBaseDefault);
    const Turn handTurn = turnOf(hand);
    for (int f = 0; f < 5; ++f) {
        DvVector3 previous = handPoint;
        DvQuaternion frame = handOrientation;
        Turn turn = handTurn;
        int parentJoint = handJoint;
        int location = 0;
        for (int k = 0; k < 3; ++k) {
            location = kFingerLocations[3 * f + k];
            m_header += m_indentation;
            m_header += "JOINT ";
            m_header += side;
            m_header += kFingerSuffixes[3 * f + k];
            m_header += '\n';
            m_header += m_indentation;
            m_header += "{\n";
            increaseIndent();
            const DvVector3 here = lookup(fingerPoints, location, 0);
            m_header += offsetLine(difference(here, previous), frame, turn);
            m_header += m_indentation;
            m_header += "CHANNELS 3 Yrotation Xrotation Zrotation\n";
            m_jointOrder.append(base + location);
            m_joints.push_back(Joint{base + location, parentJoint, NoTurn});
            parentJoint = int(m_joints.size()) - 1;
            previous = here;
            frame = reference.fingerTrackingData(id, location).orientation;
            turn = NoTurn;
        }
        m_header += m_indentation;
        m_header += "End Site\n";
        m_header += m_indentation;
        m_header += "{\n";
        increaseIndent();
        m_header += offsetLine(difference(lookup(fingerPoints, location, 1), previous), frame, NoTurn);
        for (int k = 0; k < 4; ++k) {
            decreaseIndent();
            m_header += m_indentation;
            m_header += "}\n";
        }
    }
}

void BvhOutput::addChildren(int segment, int jointIndex, const KorPointPoseObject& points,
                            const KorPoseObject& reference)
{
    const bool hand = segment == kRightHand || segment == kLeftHand;
    if (m_hasFingers && hand)
        addFingers(segment, jointIndex, points, reference);
    const DvVector3 here = point(points, pointOf(segment));
    const DvQuaternion orientation = reference.q_gb(segment, PoseBaseDefault);
    const Turn turn = turnOf(segment);
    const QList<int> children = segment >= 0 && segment < m_children.size() ? m_children[segment] : QList<int>();
    for (int c : children) {
        m_jointOrder.append(c);
        m_joints.push_back(Joint{c, jointIndex, turnOf(c)});
        const int childJoint = int(m_joints.size()) - 1;
        m_header += m_indentation;
        m_header += "JOINT ";
        m_header += segmentName(c, m_preset).toStdString();
        m_header += '\n';
        m_header += m_indentation;
        m_header += "{\n";
        increaseIndent();
        m_header += offsetLine(difference(point(points, pointOf(c)), here), orientation, turn);
        m_header += m_indentation;
        m_header += "CHANNELS 3 Yrotation Xrotation Zrotation\n";
        addChildren(c, childJoint, points, reference);
        decreaseIndent();
        m_header += m_indentation;
        m_header += "}\n";
    }
    if (segment == 6 || segment == 18 || segment == 22 || segment >= kBodySegments || (hand && !m_hasFingers)) {
        m_header += m_indentation;
        m_header += "End Site\n";
        m_header += m_indentation;
        m_header += "{\n";
        increaseIndent();
        m_header += offsetLine(difference(point(points, endPointOf(segment)), here), orientation, turn);
        decreaseIndent();
        m_header += m_indentation;
        m_header += "}\n";
    }
}

void BvhOutput::discardFile()
{
    if (!m_file)
        return;
    if (auto* saveFile = qobject_cast<QSaveFile*>(m_file))
        saveFile->cancelWriting();
    else
        m_file->close();
    delete m_file;
    m_file = nullptr;
}

bool BvhOutput::writeText(const std::string& text)
{
    if (!m_file)
        return false;
    errno = 0;
    const qint64 written = m_file->write(text.data(), qint64(text.size()));
    if (written == qint64(text.size()))
        return true;
    m_writeErrno = errno;
    return false;
}

QString BvhOutput::deviceError() const
{
    // Qt loses the system's reason for some failed writes.
    QString reason = m_file ? m_file->errorString() : QString();
    if ((reason.isEmpty() || reason == QLatin1String("Unknown error")) && m_writeErrno != 0)
        reason = QString::fromLocal8Bit(std::strerror(m_writeErrno));
    return reason;
}

bool BvhOutput::initialize(const QString& path)
{
    m_host.logUsageEvent(QStringLiteral("FileExportedBVH"));
    loadSettings();

    discardFile();
    m_initialized = false;
    m_lastError.clear();
    m_lastLine.clear();
    m_reference = KorPoseObject();
    m_parent.clear();
    m_children.clear();
    m_jointOrder.clear();
    m_joints.clear();
    m_indentation.clear();
    m_header.clear();
    m_frameCount = 0;
    m_firstFrame = -1;

    if (path.isEmpty()) {
        qWarning("%s:%d: initialize: No valid filename retrieved", kSourceName, __LINE__);
        return fail(tr("No file name was given for the BVH export."));
    }
    const double rate = m_host.frameRate();
    if (!(rate > 0.0) || !std::isfinite(rate))
        return fail(tr("The recording's frame rate (%1) is not a positive number; no frame time can be written.")
                        .arg(rate));
    // A scale outside the range makes offsets and positions infinite, or
    // rounds them all to zero.
    if (!KorSettings::outputScaleWorks(m_scale))
        return fail(KorSettings::outputScaleRefusal(
            m_synchronizer ? m_synchronizer->value(QStringLiteral("outputScale")).toString() : QString::number(m_scale)));

    // An existing regular file is replaced only once the new one is
    // complete; anything else (a new name, a device) is written directly.
    m_path = QFileInfo(path).absoluteFilePath();
    const QFileInfo info(m_path);
    if (!info.exists() || info.isFile())
        m_file = new QSaveFile(m_path);
    else
        m_file = new QFile(m_path);
    if (!m_file->open(QIODevice::WriteOnly)) {
        const QString reason = m_file->errorString();
        delete m_file;
        m_file = nullptr;
        qWarning("%s:%d: initialize: Error while trying to open bvh file", kSourceName, __LINE__);
        return fail(tr("Cannot open \"%1\" for writing: %2").arg(m_path, reason));
    }

    // The reference pose: the calibration pose, else the T-pose, else the
    // first frame (which may hold nothing).
    KorPoseObject reference;
    {
        KorPoseObject candidate = m_host.nullPose();
        if (!candidate.isValid())
            candidate = m_host.tPose();
        if (!candidate.isValid())
            candidate = m_host.pose(0);
        reference = KorPoseObject(candidate.clone(nullptr));
    }

    m_hasFingers = reference.hasFingerTrackingData();
    const KorPointPoseObject points = m_host.pointPose(reference, 0);

    for (int p : kBodyParent)
        m_parent.append(p);
    if (m_preset == Poser6) {
        m_parent[2] = 0;
        m_parent[4] = 2;
        m_parent[1] = -1;
        m_parent[3] = -1;
    }
    // Each prop hangs on the nearest body segment.
    const int segments = reference.segmentStateCount();
    for (int s = kBodySegments; s < segments; ++s) {
        const DvVector3 p = point(points, pointOf(s));
        double best = 1e16;
        int parent = -1;
        for (int i = 0; i < kBodySegments; ++i) {
            // A segment the preset does not write cannot hold a prop.
            if (i > 0 && m_parent[i] < 0)
                continue;
            const DvVector3 d = difference(point(points, i), p);
            const double squared = d.values[0] * d.values[0] + d.values[1] * d.values[1] + d.values[2] * d.values[2];
            if (squared < best) {
                best = squared;
                parent = i;
            }
        }
        m_parent.append(parent);
    }
    for (int j = 0; j < segments; ++j)
        m_children.append(QList<int>());
    for (int j = 0; j < segments && j < m_parent.size(); ++j)
        if (m_parent[j] >= 0 && m_parent[j] < m_children.size())
            m_children[m_parent[j]].append(j);

    m_header = "HIERARCHY\nROOT Hips\n{\n";
    increaseIndent();
    m_jointOrder.append(0);
    m_joints.push_back(Joint{0, -1, NoTurn});
    m_header += m_indentation + writeValues("OFFSET", 0, 0, 0) + '\n';
    m_header += m_indentation + "CHANNELS 6 Xposition Yposition Zposition Yrotation Xrotation Zrotation\n";
    addChildren(0, 0, points, reference);
    m_reference = std::move(reference);

    // The number of lines is known only at the end: announce the frames of
    // the export range and correct the number in finalize(). The width of
    // the announced number is reserved; a smaller one is padded with blanks.
    const long long k = (long long)m_frameSkip + 1;
    const long long range = std::max(0LL, (long long)m_host.lastFrame() - m_host.firstFrame() + 1);
    m_announcedFrames = int(range / k + (range % k != 0 ? 1 : 0));
    m_frameCountWidth = digits(m_announcedFrames);
    m_frameCountLimit = 9;
    for (int i = 1; i < m_frameCountWidth; ++i)
        m_frameCountLimit = m_frameCountLimit * 10 + 9;

    m_header += "}\nMOTION\nFrames: ";
    m_frameCountOffset = qint64(m_header.size());
    appendInt(m_header, m_announcedFrames);
    m_header += "\nFrame Time: ";
    appendRoundTrip(m_header, 1.0 / (rate / double(k)));
    m_header += '\n';

    m_rightArmTurn = davrel::Quaternion(0.7071067811865476, -0.7071067811865476, 0, 0);
    m_leftArmTurn = davrel::Quaternion(0.7071067811865476, 0.7071067811865476, 0, 0);
    m_globals.assign(m_joints.size(), davrel::Quaternion());

    if (holdsNonFinite(m_header)) {
        discardFile();
        return fail(tr("The calibration pose gives a bone offset that is not finite: \"%1\" is not written.").arg(m_path));
    }

    m_writeErrno = 0;
    bool written = writeText(m_header);
    if (written) {
        errno = 0;
        written = m_file->flush();
        if (!written)
            m_writeErrno = errno;
    }
    if (!written) {
        const QString reason = deviceError();
        discardFile();
        return fail(tr("Writing \"%1\" failed: %2").arg(m_path, reason));
    }
    m_initialized = true;
    return true;
}

bool BvhOutput::useThisFrame(int frame)
{
    if (m_firstFrame == -1) {
        if (frame >= 0)
            m_firstFrame = frame;
        return true;
    }
    if (m_frameSkip > 0 && (long long)(frame - (long long)m_firstFrame) % ((long long)m_frameSkip + 1) != 0)
        return false;
    return true;
}

bool BvhOutput::exportFrame(int frame)
{
    if (!m_initialized)
        return fail(tr("Export was not initialized"));

    // The holder the host returns owns its pose, which is read only during
    // this call: no clone of it is needed.
    KorPoseObject pose;
    if (m_useCalibrationPose && frame <= m_host.firstFrame()) {
        if (m_firstFrame == -1)
            m_firstFrame = frame;
        pose = m_host.nullPose();
    } else {
        if (!useThisFrame(frame))
            return true;
        pose = m_host.pose(frame);
    }
    if (m_frameCount >= m_frameCountLimit)
        return fail(tr("The export was offered more frames than its range holds (%1).").arg(m_announcedFrames));
    // BVH has no time stamps: every frame of the range gets its line, so
    // that line i plays at i frame times. A frame without a valid pose
    // repeats the last pose written, or the reference pose before the first.
    if (pose.isValid()) {
        if (!buildLine(pose))
            return fail(tr("Frame %1 gives a number that is not finite, which a BVH file cannot carry.").arg(frame));
        m_lastLine = m_line;
    } else if (m_lastLine.empty()) {
        if (!m_reference.isValid())
            return true;
        if (!buildLine(m_reference))
            return fail(tr("The reference pose gives a number that is not finite, which a BVH file cannot carry."));
        m_lastLine = m_line;
    }
    if (!writeText(m_lastLine))
        return fail(tr("Writing \"%1\" failed: %2").arg(m_path, deviceError()));
    ++m_frameCount;
    return true;
}

bool BvhOutput::buildLine(const KorPoseObject& pose)
{
    const int segments = pose.segmentStateCount();
    const bool fingers = pose.hasFingerTrackingData();
    m_line.clear();

    // Root: position and orientation.
    const DvVector root = pose.pos_g(0);
    const double p0 = root.size >= 3 ? root.data[0] : 0.0;
    const double p1 = root.size >= 3 ? root.data[1] : 0.0;
    const double p2 = root.size >= 3 ? root.data[2] : 0.0;
    bool finite = appendValues(m_line, m_scale * p1, m_scale * p2, m_scale * p0);

    davrel::Vector3 euler;
    davrel::Quaternion relative;
    davrel::Quaternion inverse;
    for (std::size_t i = 0; i < m_joints.size(); ++i) {
        const Joint& joint = m_joints[i];
        davrel::Quaternion& global = m_globals[i];
        if (joint.parent < 0) {
            global = pose.q_gb(0, PoseBaseDefault);
            relative = global;
        } else {
            const davrel::Quaternion& parent = m_globals[std::size_t(joint.parent)];
            // A segment or finger the frame does not hold keeps its parent's
            // orientation (no rotation of its own).
            if (joint.code < 100) {
                if (joint.code < segments) {
                    global = pose.q_gb(joint.code, PoseBaseDefault);
                    if (joint.turn == RightArmTurn)
                        global.setQuatMulQuat(davrel::Quaternion(global), m_rightArmTurn);
                    else if (joint.turn == LeftArmTurn)
                        global.setQuatMulQuat(davrel::Quaternion(global), m_leftArmTurn);
                } else {
                    global = parent;
                }
            } else {
                const bool right = joint.code >= 200;
                if (fingers)
                    global = pose.fingerTrackingData(right ? DvHandId_Right : DvHandId_Left,
                                                     joint.code - (right ? 200 : 100))
                                 .orientation;
                else
                    global = parent;
            }
            inverse.setInverseOf(parent);
            relative.setQuatMulQuat(inverse, global);
        }
        relative.toEuler(euler);
        m_line += ' ';
        finite &= appendValues(m_line, euler[2], euler[1], euler[0]);
    }
    m_line += '\n';
    return finite;
}

bool BvhOutput::finalize(bool aborted)
{
    if (!m_file)
        return true;
    m_initialized = false;
    m_reference = KorPoseObject();
    if (aborted) {
        // The previous file (if any) stays as it was.
        discardFile();
        return true;
    }
    bool ok = true;
    QString reason;
    if (m_frameCount != m_announcedFrames) {
        std::string count;
        appendInt(count, m_frameCount);
        count.append(std::size_t(m_frameCountWidth) - count.size(), ' ');
        const qint64 end = m_file->pos();
        if (m_file->isSequential() || !m_file->seek(m_frameCountOffset) || !writeText(count) ||
            !m_file->seek(end)) {
            ok = false;
            reason = m_file->isSequential()
                         ? tr("the frame count cannot be corrected on a sequential device")
                         : deviceError();
        }
    }
    if (auto* saveFile = qobject_cast<QSaveFile*>(m_file)) {
        // The last buffered bytes go out here, where a failure still has its
        // reason: commit() neither reports a failed final write nor checks
        // its sync, so the file is synced here too.
        errno = 0;
        if (ok && !saveFile->flush()) {
            ok = false;
            m_writeErrno = errno;
            reason = deviceError();
        }
        if (ok) {
            m_writeErrno = davrel::syncDescriptor(saveFile->handle());
            if (m_writeErrno != 0) {
                ok = false;
                reason = QString::fromLocal8Bit(std::strerror(m_writeErrno));
            }
        }
        errno = 0;
        if (ok && !saveFile->commit()) {
            ok = false;
            m_writeErrno = errno;
            reason = deviceError();
        }
        if (!ok) {
            saveFile->cancelWriting();
        } else if (const int failure = davrel::syncFolderOf(
                       davrel::replacedFile(QFile::encodeName(QFileInfo(m_path).absoluteFilePath()).toStdString()))) {
            // The rename is on the disk only once the folder is synced.
            ok = false;
            reason = tr("the file is in place, but its folder could not be synced: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(failure)));
        }
    } else {
        errno = 0;
        if (ok && !m_file->flush()) {
            ok = false;
            m_writeErrno = errno;
            reason = deviceError();
        }
        m_file->close();
        if (ok && m_file->error() != QFileDevice::NoError) {
            ok = false;
            reason = deviceError();
        }
    }
    delete m_file;
    m_file = nullptr;
    if (!ok)
        return fail(tr("Writing \"%1\" failed: %2").arg(m_path, reason));
    return true;
}
