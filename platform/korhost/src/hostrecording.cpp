// Recording sources of the stand-in host: the common part, the option text
// of the synthetic recording, and recordings read through an importer.

#include "hostrecording.h"

#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <vector>

HostRecording::~HostRecording() = default;

KorPointPose HostRecording::pointPose(const KorPose& pose) const
{
    if (!pose.isValid())
        return KorPointPose();
    const int n = pose.segmentStateCount();
    std::vector<DvVector3> points(std::size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const DvVector p = pose.pos_g(i);
        if (p.size >= 3)
            points[std::size_t(i)] = DvVector3(p.data[0], p.data[1], p.data[2]);
    }
    return KorPointPose(points.data(), n, TavPointArray(), TavPointArray());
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
        if (key == QLatin1String("frames")) {
            ok = readInt(value, 0, 10000000, &frames);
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
            if (error)
                *error = QStringLiteral("bad value \"%1\" for synthetic option \"%2\"").arg(value, key);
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
    const TavMarkerArray markers = importer.markers();
    for (const TavMarker& m : markers)
        info.markers.insert(m.frame, QString::fromUtf8(m.text.c_str()));
}

KorPose ImportedRecording::pose(int frame) const
{
    KorPose::Data d;
    bool ok = false;
    if (frame == -3)
        ok = m_importer.getNullPose(d.pose);
    else if (frame == -2)
        ok = m_importer.getTPose(d.pose);
    else
        ok = m_importer.getPose(d.pose, frame);
    if (!ok)
        return KorPose();
    d.valid = true;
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
    // A file's orientations are in the base it was written with: both bases
    // answer the same.
    return KorPose(d);
}

QList<ExternalData> ImportedRecording::externalData(int frame) const
{
    QList<ExternalData> list;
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
