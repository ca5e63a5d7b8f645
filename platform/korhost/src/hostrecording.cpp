// Recording sources of the stand-in host: the common part, the option text
// of the synthetic recording, and recordings read through an importer.

#include "hostrecording.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <vector>

HostRecording::~HostRecording() = default;

namespace {

DvVector3 rotate(const DvQuaternion& q, const DvVector3& v)
{
    // v + 2 w (u x v) + 2 u x (u x v), u the vector part of q.
    const double ux = q.x, uy = q.y, uz = q.z;
    const double vx = v.values[0], vy = v.values[1], vz = v.values[2];
    const double tx = 2.0 * (uy * vz - uz * vy), ty = 2.0 * (uz * vx - ux * vz), tz = 2.0 * (ux * vy - uy * vx);
    return DvVector3(vx + q.w * tx + (uy * tz - uz * ty), vy + q.w * ty + (uz * tx - ux * tz),
                     vz + q.w * tz + (ux * ty - uy * tx));
}

DvVector3 plus(const DvVector3& a, const DvVector3& b)
{
    return DvVector3(a.values[0] + b.values[0], a.values[1] + b.values[1], a.values[2] + b.values[2]);
}

DvVector3 minus(const DvVector3& a, const DvVector3& b)
{
    return DvVector3(a.values[0] - b.values[0], a.values[1] - b.values[1], a.values[2] - b.values[2]);
}

DvQuaternion conjugate(const DvQuaternion& q) { return DvQuaternion{q.w, -q.x, -q.y, -q.z}; }

DvQuaternion multiply(const DvQuaternion& a, const DvQuaternion& b)
{
    return DvQuaternion{a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
                        a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// The point of a segment farthest from its origin (its end), in the
// segment's frame; the origin when it has no other.
DvVector3 endOf(const QList<TavPointArray>& points, int segment)
{
    DvVector3 best;
    double length = 0.0;
    if (segment < 0 || segment >= points.size())
        return best;
    for (const TavPoint& p : points[segment]) {
        const DvVector3& v = p.position;
        const double l = v.values[0] * v.values[0] + v.values[1] * v.values[1] + v.values[2] * v.values[2];
        if (l > length) {
            length = l;
            best = v;
        }
    }
    return best;
}

TavPoint pointAt(const char* label, int segment, int point, const DvVector3& position)
{
    TavPoint p;
    p.label = DvString(label);
    p.location.segment = segment;
    p.location.point = point;
    p.position = position;
    return p;
}

constexpr int kBodySegments = 23;
constexpr int kFingerSegments = 20;
// Parent of each finger segment of a hand (carpus, then four per finger).
const int kFingerParent[kFingerSegments] = {-1, 0, 1, 2, 0, 4, 5, 6, 0, 8, 9, 10, 0, 12, 13, 14, 0, 16, 17, 18};

} // namespace

KorPointPose HostRecording::pointPose(const KorPose& pose) const
{
    if (!pose.isValid())
        return KorPointPose();
    // The layout the exporters read: body segment i at point i, the chain
    // ends of the head, hands and toes at 23, 28, 31, 34 and 37, prop
    // segment s at 2s - 8 with its end at 2s - 7.
    const int n = pose.segmentStateCount();
    const int count = std::max(38, 2 * n - 6);
    std::vector<DvVector3> points(std::size_t(std::max(count, 0)));
    auto global = [&](int segment, const DvVector3& local) {
        const DvVector p = pose.pos_g(segment);
        if (p.size < 3)
            return DvVector3();
        return plus(DvVector3(p.data[0], p.data[1], p.data[2]), rotate(pose.q_gb(segment, PoseBaseDefault), local));
    };
    for (int i = 0; i < std::min(n, kBodySegments); ++i)
        points[std::size_t(i)] = global(i, DvVector3());
    static const int ends[5][2] = {{23, 6}, {28, 10}, {31, 14}, {34, 18}, {37, 22}};
    for (const auto& e : ends)
        if (e[1] < n)
            points[std::size_t(e[0])] = global(e[1], endOf(m_info.points, e[1]));
    for (int j = kBodySegments; j < n; ++j) {
        points[std::size_t(2 * j - 8)] = global(j, DvVector3());
        points[std::size_t(2 * j - 7)] = global(j, endOf(m_info.points, j));
    }
    // Finger points: each finger segment's origin (point 0) and end (1).
    TavPointArray fingers[2];
    if (pose.hasFingerTrackingData()) {
        for (int hand = 0; hand < 2; ++hand) {
            const DvHandId id = hand == 0 ? DvHandId_Left : DvHandId_Right;
            const QList<TavPointArray>& named = m_info.fingerPoints[hand];
            for (int k = 0; k < kFingerSegments; ++k) {
                const TavSegmentPose& f = pose.fingerTrackingData(id, k);
                const DvVector3 tip = plus(f.position, rotate(f.orientation, endOf(named, k)));
                const bool labelled = k < named.size() && named[k].size() >= 2;
                fingers[hand].push_back(pointAt(labelled ? named[k][0].label.c_str() : "", k, 0, f.position));
                fingers[hand].push_back(pointAt(labelled ? named[k][1].label.c_str() : "", k, 1, tip));
            }
        }
    }
    return KorPointPose(points.data(), count, fingers[0], fingers[1]);
}

int HostRecording::externalDataCount() const
{
    return 0;
}

// ---- SyntheticOptions ------------------------------------------------------

namespace {

bool readInt(const QString& value, int low, int high, int* out)
{
    bool ok = false;
    const int v = value.toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    *out = v;
    return true;
}

bool readBool(const QString& value, bool* out)
{
    if (value == QLatin1String("1") || value == QLatin1String("true") || value == QLatin1String("on")) {
        *out = true;
        return true;
    }
    if (value == QLatin1String("0") || value == QLatin1String("false") || value == QLatin1String("off")) {
        *out = false;
        return true;
    }
    return false;
}

} // namespace

bool SyntheticOptions::parse(const QString& text, QString* error)
{
    const QStringList items = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        const int eq = item.indexOf(QLatin1Char('='));
        const QString key = (eq < 0 ? item : item.left(eq)).trimmed();
        const QString value = eq < 0 ? QStringLiteral("1") : item.mid(eq + 1).trimmed();
        bool ok = true;
        QString accepts; // what a bad value is told
        if (key == QLatin1String("frames")) {
            // A recording holds at least one frame.
            ok = readInt(value, 1, 10000000, &frames);
            accepts = QStringLiteral("a frame count from 1 to 10000000");
        } else if (key == QLatin1String("rate")) {
            bool converted = false;
            const double r = value.toDouble(&converted);
            ok = converted && std::isfinite(r) && r > 0.0 && r <= 10000.0;
            if (ok)
                rate = r;
        } else if (key == QLatin1String("props")) {
            ok = readInt(value, 0, 41, &props);
        } else if (key == QLatin1String("body")) {
            ok = readBool(value, &body);
        } else if (key == QLatin1String("fingers")) {
            ok = readBool(value, &fingers);
        } else if (key == QLatin1String("sensors")) {
            ok = readBool(value, &sensors);
        } else if (key == QLatin1String("joints")) {
            ok = readBool(value, &joints);
        } else if (key == QLatin1String("ergo")) {
            ok = readBool(value, &ergo);
        } else if (key == QLatin1String("com")) {
            ok = readBool(value, &com);
        } else if (key == QLatin1String("contacts")) {
            ok = readBool(value, &contacts);
        } else if (key == QLatin1String("gnss")) {
            ok = readBool(value, &gnss);
        } else if (key == QLatin1String("markers")) {
            ok = readBool(value, &markers);
        } else if (key == QLatin1String("channels")) {
            ok = readInt(value, 0, 64, &channels);
        } else if (key == QLatin1String("channelrate")) {
            ok = readInt(value, 1, 100000, &channelRate);
        } else if (key == QLatin1String("invalid")) {
            ok = readInt(value, 0, 10000000, &invalidEvery);
        } else if (key == QLatin1String("full")) {
            bool on = false;
            ok = readBool(value, &on);
            if (ok && on) {
                props = std::max(props, 2);
                fingers = sensors = joints = ergo = com = contacts = gnss = markers = true;
                channels = std::max(channels, 2);
            }
        } else {
            if (error)
                *error = QStringLiteral("unknown synthetic option \"%1\"").arg(key);
            return false;
        }
        if (!ok) {
            if (error) {
                *error = QStringLiteral("bad value \"%1\" for synthetic option \"%2\"").arg(value, key);
                if (!accepts.isEmpty())
                    *error += QStringLiteral(" (it takes %1)").arg(accepts);
            }
            return false;
        }
    }
    return true;
}

QString SyntheticOptions::toString() const
{
    return QStringLiteral("frames=%1,rate=%2,props=%3,body=%4,fingers=%5,sensors=%6,joints=%7,ergo=%8,"
                          "com=%9,contacts=%10,gnss=%11,markers=%12,channels=%13,channelrate=%14,invalid=%15")
        .arg(frames)
        .arg(rate)
        .arg(props)
        .arg(int(body))
        .arg(int(fingers))
        .arg(int(sensors))
        .arg(int(joints))
        .arg(int(ergo))
        .arg(int(com))
        .arg(int(contacts))
        .arg(int(gnss))
        .arg(int(markers))
        .arg(channels)
        .arg(channelRate)
        .arg(invalidEvery);
}

// ---- ImportedRecording -----------------------------------------------------

ImportedRecording::ImportedRecording(AbstractImporter& importer, const QString& fileName)
    : m_importer(importer)
{
    RecordingInfo& info = m_info;
    info.filename = fileName;
    info.applicationVersion = importer.korVersion();
    info.applicationBuild = importer.recordingBuild();
    info.configuration = importer.configuration();
    info.userScenario = importer.userScenario();
    info.userComment = importer.userComment();
    info.subjectName = importer.subjectName();
    info.processingQuality = importer.processingQuality();
    info.subjectColor = importer.subjectColor();
    info.recordStartTime = importer.recordingTime();
    info.biomechanicalModel = importer.getBiomechanicalModel();
    info.frameRate = importer.frameRate();
    info.frameCount = importer.frameCount();
    info.segmentNames = importer.segmentNames();
    info.sensorSegments = importer.sensorIndexList();
    info.segmentData = importer.availableSegmentData();
    for (int s : info.sensorSegments)
        info.sensorData |= importer.availableSensorData(s);
    info.jointData = importer.availableJointData();
    info.actorData = importer.availableActorData();
    info.hasBody = !info.segmentNames.isEmpty();
    for (int i = 0; i < info.segmentNames.size(); ++i)
        info.points << importer.pointInfoList(i);
    info.joints = importer.jointInfoList();
    for (int hand = 0; hand < 2; ++hand) {
        const DvHandId id = hand == 0 ? DvHandId_Left : DvHandId_Right;
        info.fingerNames[hand] = importer.fingerTrackingSegmentNames(id);
        for (int k = 0; k < info.fingerNames[hand].size(); ++k)
            info.fingerPoints[hand] << importer.fingerTrackingPointInfoList(id, k);
    }
    // Finger tracking: the file names the finger segments of both hands.
    // Its finger joints follow from the hand's fixed layout (each segment
    // but the carpus hangs on its parent's end), named as this host names
    // them.
    m_hasFingers = info.actorData.testFlag(DataType::FingerTracking) &&
                   info.fingerNames[0].size() == kFingerSegments && info.fingerNames[1].size() == kFingerSegments;
    if (m_hasFingers) {
        for (int hand = 0; hand < 2; ++hand) {
            if (info.fingerJoints[hand].size() > 0)
                continue;
            for (int k = 1; k < kFingerSegments; ++k) {
                TavJoint joint;
                joint.label = DvString(("j" + info.fingerNames[hand][k]).toUtf8().constData());
                joint.first = TavLocation{kFingerParent[k], 1};
                joint.second = TavLocation{k, 0};
                info.fingerJoints[hand].push_back(joint);
            }
        }
    }
    QList<QXmlStreamAttributes> channels;
    if (importer.getExternalChannelAttributes(channels)) {
        for (const QXmlStreamAttributes& attributes : channels) {
            QMap<QString, QString> map;
            for (const QXmlStreamAttribute& a : attributes)
                map.insert(a.name().toString(), a.value().toString());
            info.externalChannelNames << map.value(QStringLiteral("name"));
            info.externalChannelInfo << map;
        }
    }
    m_channelCount = int(info.externalChannelNames.size());
    // A file leaves out the frames that had no pose; its frames keep their
    // times. The host numbers them by time, as the recording did, so that a
    // left-out frame stays a frame without a pose.
    // A frame the importer found invalid (a missing or non-finite value)
    // gives no pose and so no time: it stays a frame without a pose, and
    // the frames around it keep their places by their own times.
    const int stored = importer.frameCount();
    std::vector<int> timedFrames;
    std::vector<std::int64_t> times;
    timedFrames.reserve(std::size_t(std::max(stored, 0)));
    times.reserve(std::size_t(std::max(stored, 0)));
    // A copy of each pose in turn: taking one out of the importer (and back)
    // would leave it unpacked there, every frame of the file at full size.
    TavPose p;
    for (int i = 0; i < stored; ++i) {
        if (!importer.getPose(p, i))
            continue;
        timedFrames.push_back(i);
        times.push_back(p.time);
    }
    bool byTime = info.frameRate > 0.0 && std::isfinite(info.frameRate) && !times.empty();
    // The first timed frame keeps its place in the file (invalid frames
    // before it count as one frame each).
    const int first = times.empty() ? 0 : timedFrames.front();
    std::vector<int> numbers;
    for (std::size_t i = 0; byTime && i < times.size(); ++i) {
        const double n = first + std::round(double(times[i] - times[0]) * info.frameRate / 1000.0);
        byTime = n >= 0.0 && n < 1e8 && (numbers.empty() || int(n) > numbers.back());
        if (byTime)
            numbers.push_back(int(n));
    }
    bool inPlace = byTime;
    for (std::size_t i = 0; inPlace && i < numbers.size(); ++i)
        inPlace = numbers[i] == timedFrames[i];
    if (byTime && !inPlace) {
        m_stored.assign(std::size_t(std::max(numbers.back() + 1, 0)), -1);
        for (std::size_t i = 0; i < numbers.size(); ++i)
            m_stored[std::size_t(numbers[i])] = timedFrames[i];
        info.frameCount = numbers.back() + 1;
    }
    const TavMarkerArray markers = importer.markers();
    for (const TavMarker& m : markers)
        info.markers.insert(hostFrame(m.frame), QString::fromUtf8(m.text.c_str()));
}

int ImportedRecording::storedFrame(int frame) const
{
    if (m_stored.empty() || frame < 0)
        return frame;
    return std::size_t(frame) < m_stored.size() ? m_stored[std::size_t(frame)] : -1;
}

int ImportedRecording::hostFrame(int stored) const
{
    if (m_stored.empty() || stored < 0)
        return stored;
    for (std::size_t f = std::size_t(stored); f < m_stored.size(); ++f)
        if (m_stored[f] == stored)
            return int(f);
    return stored;
}

KorPose ImportedRecording::pose(int frame) const
{
    // Filled in place: the pose is not copied on its way out.
    KorPose result;
    KorPose::Data& d = result.data();
    bool ok = false;
    const int own = frame;
    if (frame == -3) {
        ok = m_importer.getNullPose(d.pose);
    } else if (frame == -2) {
        ok = m_importer.getTPose(d.pose);
    } else {
        frame = storedFrame(frame);
        ok = frame >= 0 && m_importer.getPose(d.pose, frame);
    }
    if (!ok)
        return KorPose();
    d.valid = true;
    if (own >= 0)
        d.pose.frameIndex = own;
    if (own < 0 && m_hasFingers && d.pose.fingersLeft.isEmpty() && d.pose.fingersRight.isEmpty())
        addFingers(d.pose);
    if (frame >= 0) {
        // Sensor data arrive in sensor order; the host indexes them by segment.
        TavSensorKinematicsArray bySensor;
        if (m_importer.getSampleData(bySensor, frame)) {
            d.sensors.resize(d.pose.segments.size());
            for (DvSize k = 0; k < bySensor.size() && int(k) < m_info.sensorSegments.size(); ++k) {
                const int segment = m_info.sensorSegments[int(k)];
                if (segment >= 0 && DvSize(segment) < d.sensors.size())
                    d.sensors[DvSize(segment)] = bySensor[k];
            }
        }
        m_importer.getJointAngles(d.jointAngles, frame);
        m_importer.getJointAnglesXzy(d.jointAnglesXzy, frame);
        d.hasCenterOfMass = m_importer.getCenterOfMass(d.centerOfMass, frame);
        m_importer.getGlobalPosition(d.globalPosition, frame);
    }
    // The foot-contact bits follow the contact points of the KORX contact
    // definition: left heel, left toe, right heel, right toe.
    static const TavLocation feet[4] = {{21, 2}, {21, 5}, {17, 2}, {17, 5}};
    for (const TavLocation& c : d.pose.contacts)
        for (int b = 0; b < 4; ++b)
            if (c.segment == feet[b].segment && c.point == feet[b].point)
                d.footContacts |= 1 << b;
    // A file's orientations stay in the base it was written with; the pose
    // answers the other base from it.
    d.storedBase = m_importer.poseBase();
    d.base1 = KorPose::standardBase1();
    return result;
}

void ImportedRecording::addFingers(TavPose& special) const
{
    // A file's calibration pose and T-pose hold no finger segments. They
    // get the fingers of the file stretched out along the hand: every finger
    // segment turned as the hand, each where the first frame has it in its
    // parent's frame (the carpus in the hand's).
    TavPose first;
    if (!m_importer.getPose(first, 0))
        return;
    const bool korx3 = m_importer.poseBase() == PoseBaseKorx3;
    const DvQuaternion b = KorPose::standardBase1();
    auto hostBase = [&](const DvQuaternion& q) {
        return korx3 ? multiply(q, conjugate(b)) : q;
    };
    const DvSize segments = special.segments.size();
    for (int hand = 0; hand < 2; ++hand) {
        const DvSize h = hand == 0 ? 14 : 10;
        const TavSegmentPoseArray& from = hand == 0 ? first.fingersLeft : first.fingersRight;
        if (h >= segments || h >= first.segments.size() || from.size() != DvSize(kFingerSegments))
            continue;
        const TavKinematicState& to = special.segments[h];
        const TavKinematicState& was = first.segments[h];
        // Finger segments are stored in the host's base whatever the file's
        // version; the hand's orientations are taken into it as well.
        const DvQuaternion handNow = hostBase(to.orientation);
        const DvQuaternion handWas = hostBase(was.orientation);
        TavSegmentPoseArray fingers;
        fingers.resize(from.size());
        for (int k = 0; k < kFingerSegments; ++k) {
            const int parent = kFingerParent[k];
            const DvQuaternion& frame = parent < 0 ? handWas : from[DvSize(parent)].orientation;
            const DvVector3& origin = parent < 0 ? was.position : from[DvSize(parent)].position;
            const DvVector3 local = rotate(conjugate(frame), minus(from[DvSize(k)].position, origin));
            const DvVector3& base = parent < 0 ? to.position : fingers[DvSize(parent)].position;
            fingers[DvSize(k)].orientation = handNow;
            fingers[DvSize(k)].position = plus(base, rotate(handNow, local));
        }
        (hand == 0 ? special.fingersLeft : special.fingersRight) = fingers;
    }
}

QList<ExternalData> ImportedRecording::externalData(int frame) const
{
    QList<ExternalData> list;
    frame = storedFrame(frame);
    if (frame < 0)
        return list;
    for (int c = 0; c < m_channelCount; ++c) {
        // take twice: the first exchange hands the record out, the second
        // puts it back.
        ExternalData record;
        if (m_importer.takeExternalData(record, frame, c)) {
            ExternalData copy = record;
            m_importer.takeExternalData(record, frame, c);
            list << copy;
        }
    }
    return list;
}

int ImportedRecording::externalDataCount() const
{
    return m_info.frameCount * m_channelCount;
}
