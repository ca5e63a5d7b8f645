/*
 * Provides a fake host whose answers come largely from one HostConfig, and runs written files
 * through outside tools. A test fills the config, gives it to a FakeHost and passes the host to
 * the code under test. The poses handed out share that config, so a later change also reaches
 * existing poses, except for the finger values, which are set at construction. The host records
 * pose requests, usage events and registered settings for the test to inspect. check() and
 * validate() need python3, xmllint and the source tree.
 */
#ifndef KORXTESTHELPERS_H
#define KORXTESTHELPERS_H

// A configurable host and pose for the KORX writer's tests, a settings store
// that records its writes, and the independent checks (the python reader and
// xmllint with the KORX schema) run as subprocesses.

#include <abstractkorstudioplugininterface.h>
#include <plugintestsupport.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTimeZone>
#include <QString>
#include <QVariant>

#include <cstdlib>
#include <functional>
#include <memory>

namespace korxtest {

// The macro must be a string literal supplied by the build, because QStringLiteral accepts nothing
// else.
inline QString sourceDir()
{
    return QStringLiteral(DAVREL_SOURCE_DIR) + QStringLiteral("/kor/kor_studio/src/plugins/korxexport");
}

// Settings kept in memory, with every write recorded.
using MemorySynchronizer = plugintest::MemorySettings;

// The defaults describe three named segments over frames 0 to 9, with no sensors, joints or
// external channels. The counts and lists are not tied together: a test that raises segments must
// also extend names if it wants them to match.
struct HostConfig {
    int segments = 3;
    QStringList names{QStringLiteral("Pelvis"), QStringLiteral("T8"), QStringLiteral("Head")};
    int sensorCount = 0;
    // A sensor without an entry reports mask 0, so raising sensorCount alone adds sensors with no
    // data kinds.
    QMap<int, quint32> sensorMask;
    quint32 segmentData = 0x3f | 0x10000;
    quint32 jointData = 0;
    quint32 actorData = 0;
    double frameRate = 60.0;
    int first = 0;
    int last = 9;
    int poseJoints = 0;
    TavJointArray joints;
    QList<TavPointArray> points;
    QSet<int> invalidFrames;
    bool noCalibrationPose = false;
    bool fingerData = false;
    QMap<int, QString> markers;
    QStringList channelNames;
    QList<QMap<QString, QString>> channelInfo;
    std::function<QList<ExternalData>(int)> external;
    QSet<int> shortPositionSegments;
    // When not empty: the position of every segment in frame f is triple f
    // modulo the list's length.
    QList<QList<double>> positions;
    QSet<int> shortSensorSegments;
    bool shortCenterOfMassVelocity = false;
    QString comment = QStringLiteral("A comment");
    // Added to the index a pose reports, but not to the frame its values are computed from: with
    // 100, the pose for frame 4 reports 104.
    int frameIndexOffset = 0;
    DvTimeStamp absoluteStart = 1777543200000LL;
};

// Deterministic values: each depends on the frame, the item and the kind,
// so that a number in the wrong place shows.
class FakePose : public AbstractKorPose
{
public:
    FakePose(std::shared_ptr<HostConfig> config, int frame) : m_config(std::move(config)), m_frame(frame)
    {
        // Finger data is stored because fingerTrackingData() returns a reference. For hand 1, k =
        // 4 and frame 8 the position is (1.25, 2, 1).
        for (int h = 0; h < 2; ++h)
            for (int k = 0; k < 20; ++k) {
                m_fingers[h][k].orientation = DvQuaternion{0.5, 0.1 * h, 0.01 * k, -0.001 * frame};
                m_fingers[h][k].position = DvVector3(h + 0.25, k * 0.5, frame * 0.125);
            }
    }
    std::unique_ptr<AbstractKorPose> clone(const Actor*) const override
    {
        return std::make_unique<FakePose>(m_config, m_frame);
    }
    // Always true; the host expresses a missing frame by returning a KorPoseObject without a pose.
    bool isValid() const override { return true; }
    int frameIndex() const override { return m_frame + m_config->frameIndexOffset; }
    // Whole milliseconds at a fixed 60 frames per second, whatever frameRate says, while
    // absoluteTime() advances 40 ms per frame. Frame 3 therefore gives 50 here and the start plus
    // 120 there. Negative frames count as time 0 in both.
    int frameTime() const override { return m_frame < 0 ? 0 : int(m_frame * 1000 / 60); }
    int jointCount() const override { return m_config->poseJoints; }
    DvTimeStamp absoluteTime() const override { return m_config->absoluteStart + (m_frame < 0 ? 0 : m_frame * 40); }
    int segmentStateCount() const override { return m_config->segments; }
    DvQuaternion q_gb(int s, PoseBase base) const override
    {
        // Not of unit length. The second component is negative for segments 0 and 1 and positive
        // from segment 2 on, and the third is 0 at frame 0 and positive after it, so values fall
        // on both sides of the integrity threshold.
        return DvQuaternion{base == PoseBase(1) ? -1.0 : 1.0, 0.01 * s - 0.015, 0.001 * m_frame, -0.5};
    }
    static DvVector v3(double a, double b, double c)
    {
        const double d[3] = {a, b, c};
        return DvVector(3, d);
    }
    DvVector pos_g(int s) const override
    {
        // Two components instead of three, to exercise the handling of incomplete data. This takes
        // precedence over the positions list.
        if (m_config->shortPositionSegments.contains(s))
            return DvVector(2);
        if (!m_config->positions.isEmpty()) {
            // Negative frames use the first triple, since % would give a negative index for them.
            // Entries missing from a triple read as 0.
            const QList<double>& p = m_config->positions[(m_frame < 0 ? 0 : m_frame) % m_config->positions.size()];
            return v3(p.value(0), p.value(1), p.value(2));
        }
        return v3(s + 1.0, m_frame * 0.5, -0.25 * s);
    }
    // The tens of the first component tell the kinds apart for segments below 10, and the third
    // component does so for any segment. Segment 2 at frame 5 has velocity (12, 5, 0.5) and
    // acceleration (22, 5, 0.25).
    DvVector vel_g(int s) const override { return v3(10 + s, m_frame, 0.5); }
    DvVector acc_g(int s) const override { return v3(20 + s, m_frame, 0.25); }
    DvVector angvel_g(int s) const override { return v3(30 + s, m_frame, 0.125); }
    DvVector angacc_g(int s) const override { return v3(40 + s, m_frame, 0.0625); }
    // Each kind of sensor data has its own base, 100 apart: mag_s(2) at frame 5 gives (302, 5,
    // -300). A sensor listed as short yields a single component, the base alone.
    DvVector sensor(double base, int i) const
    {
        if (m_config->shortSensorSegments.contains(i))
            return DvVector(1, &base);
        return v3(base + i, m_frame, -base);
    }
    DvVector acc_s(int i) const override { return sensor(100, i); }
    DvVector angvel_s(int i) const override { return sensor(200, i); }
    DvVector mag_s(int i) const override { return sensor(300, i); }
    // Depends on the sensor only and stays the same in every frame, as do the center of mass
    // values and the global position below.
    DvQuaternion q_s(int i) const override { return DvQuaternion{1.0, 0.0, 0.0, 0.001 * i}; }
    DvVector accG_s(int i) const override { return sensor(400, i); }
    DvVector velG_s(int i) const override { return sensor(500, i); }
    DvVector posG_s(int i) const override { return sensor(600, i); }
    // The second component marks the angle kind, from 1 here to 4 for jointAnglesErgoXzy(). The
    // finger angles mark theirs with 5 or 6 in the third component and do not depend on the frame.
    DvVector jointAngles(int j) const override { return v3(j, 1, m_frame); }
    DvVector jointAnglesXzy(int j) const override { return v3(j, 2, m_frame); }
    DvVector jointAnglesErgo(ErgoIdx e) const override { return v3(e, 3, m_frame); }
    DvVector jointAnglesErgoXzy(ErgoIdx e) const override { return v3(e, 4, m_frame); }
    DvVector centerOfMassPos(bool) const override { return v3(0.1, 0.2, 0.9); }
    DvVector centerOfMassVel(bool) const override
    {
        return m_config->shortCenterOfMassVelocity ? DvVector() : v3(0.01, 0.02, 0.03);
    }
    DvVector centerOfMassAcc(bool) const override { return v3(-0.1, -0.2, -0.3); }
    TavLocationArray contacts() const override { return TavLocationArray(); }
    // The low four bits of the frame number, so 16 consecutive frames run through every
    // combination: frame 5 gives 5 and frame 18 gives 2.
    int footContacts() const override { return m_frame & 0xf; }
    // The first literal has more digits than a double can hold, so expected values should come
    // from the same literal or allow a tolerance.
    DvVector globalPostion() const override { return v3(52.1234567890123456, 4.987654321, 12.3456); }
    KorPoseOffset poseOffset() const override { return KorPoseOffset(); }
    void setPoseOffset(const KorPoseOffset&) override {}
    // There is no KorPose behind this fake. A call ends the whole test process instead of failing
    // one test.
    const KorPose& pose() const override { std::abort(); }
    KorPose& pose() override { std::abort(); }
    const TavSegmentPose& fingerTrackingData(DvHandId hand, int index) const override
    {
        // An index outside 0 to 19 falls back to entry 0, so the reference is always to an
        // existing element. It is valid only as long as this pose lives.
        return m_fingers[hand == DvHandId_Left ? 0 : 1][index < 0 || index >= 20 ? 0 : index];
    }
    DvVector fingerTrackingJointAngles(DvHandId hand, int j) const override { return v3(hand, j, 5); }
    DvVector fingerTrackingJointAnglesXzy(DvHandId hand, int j) const override { return v3(hand, j, 6); }
    bool hasFingerTrackingData() const override { return m_config->fingerData; }

private:
    std::shared_ptr<HostConfig> m_config;
    int m_frame;
    TavSegmentPose m_fingers[2][20];
};

// The config is public and shared, so a test can change it between calls. Without an argument each
// host gets a new config of its own.
class FakeHost : public AbstractKorStudioPluginInterface
{
public:
    explicit FakeHost(std::shared_ptr<HostConfig> config = std::make_shared<HostConfig>()) : config(std::move(config))
    {
    }
    int segmentCount() const override { return config->segments; }
    int sensorCount() const override { return config->sensorCount; }
    QStringList segmentNames() const override { return config->names; }
    bool hasBody() override { return true; }
    int biomechanicalModel() override { return 2; }
    // Counts from frame 0 rather than from first: with first 3 and last 9 it is still 10.
    int frameCount() const override { return config->last + 1; }
    int firstFrame() const override { return config->first; }
    int lastFrame() const override { return config->last; }
    double frameRate() const override { return config->frameRate; }
    KorPoseObject pose(int frame) override
    {
        // Recorded before the checks, so requests that get no pose are listed too. Frame -3 is the
        // calibration pose; other negative frames yield poses unless listed in invalidFrames.
        poseRequests.append(frame);
        if (config->invalidFrames.contains(frame) || (frame == -3 && config->noCalibrationPose))
            return KorPoseObject();
        return KorPoseObject(std::make_unique<FakePose>(config, frame));
    }
    KorPointPoseObject pointPose(const KorPoseObject&, int) override { return KorPointPoseObject(); }
    QDateTime recordStartTime() const override { return QDateTime::fromMSecsSinceEpoch(1777543200123LL, QTimeZone::utc()); }
    QString applicationVersion() override { return QStringLiteral("2026.4.0"); }
    QString applicationBuild() override { return QStringLiteral("260430012"); }
    QString filename() const override { return QStringLiteral("take1.kor"); }
    DataTypes availableSegmentData() const override { return DataTypes::fromInt(config->segmentData); }
    DataTypes availableSensorData(int s) const override { return DataTypes::fromInt(config->sensorMask.value(s)); }
    DataTypes availableJointData() const override { return DataTypes::fromInt(config->jointData); }
    DataTypes availableActorData() const override { return DataTypes::fromInt(config->actorData); }
    QString userComment() const override { return config->comment; }
    QString configuration() override { return QStringLiteral("FullBody"); }
    QString userScenario() override { return QStringLiteral("Single Level"); }
    QString subjectName() const override { return QStringLiteral("Subject"); }
    QColor subjectColor() const override { return QColor(0x12, 0xab, 0xef); }
    QString processingQuality() const override { return QStringLiteral("HD"); }
    TavPointArray pointInfoList(int s) const override
    {
        // Segments without a list of their own get an empty array.
        return s >= 0 && s < config->points.size() ? config->points[s] : TavPointArray();
    }
    TavJointArray jointInfoList() const override { return config->joints; }
    QString markerText(int frame) const override { return config->markers.value(frame); }
    void setTimeCodeSynchronization(const DvTimeStamp&, const DvTimeStamp&) override {}
    AbstractSettingsSynchronizer* registerSettings(const QMap<QString, QVariant>& defaults,
                                                   const QMap<QString, QString>& descriptions, QObject* factory) override
    {
        registeredDefaults = defaults;
        registeredDescriptions = descriptions;
        registeredFactory = factory;
        // The host keeps only a plain pointer and never deletes the object. The synchronizer holds
        // the address of the host's counter, so the host should outlive it, and lastSynchronizer
        // must not be used after its deletion.
        auto* s = new MemorySynchronizer(&destroyedSynchronizers);
        s->defaults = defaults;
        lastSynchronizer = s;
        return s;
    }
    void logToWindow(int, int, const QString&, int, const DvTimeStamp&) override {}
    int createLogWindow(const QString&, int) override { return 1; }
    void logUsageEvent(QString event) override { usageEvents.append(event); }
    QString fingerTrackingSegmentName(DvHandId hand, int index) const override
    {
        return QStringLiteral("%1Finger%2").arg(hand == DvHandId_Left ? "Left" : "Right").arg(index);
    }
    QStringList externalChannelNames() const override { return config->channelNames; }
    QMap<QString, QString> externalChannelInfo(int c) const override { return config->channelInfo.value(c); }
    QList<ExternalData> externalData(int frame) const override
    {
        // Calling an empty std::function throws, hence the test. The frame is passed on without a
        // range check, so the function is also asked about frames outside first to last.
        return config->external ? config->external(frame) : QList<ExternalData>();
    }

    std::shared_ptr<HostConfig> config;
    QList<int> poseRequests;
    QStringList usageEvents;
    QMap<QString, QVariant> registeredDefaults;
    QMap<QString, QString> registeredDescriptions;
    QObject* registeredFactory = nullptr;
    MemorySynchronizer* lastSynchronizer = nullptr;
    int destroyedSynchronizers = 0;
};

inline TavPoint point(const char* label, int segment, int index, double x, double y, double z)
{
    TavPoint p;
    p.label = DvString(label);
    p.location = TavLocation{segment, index};
    p.position = DvVector3(x, y, z);
    return p;
}

inline TavJoint joint(const char* label, int s1, int p1, int s2, int p2)
{
    TavJoint j;
    j.label = DvString(label);
    j.first = TavLocation{s1, p1};
    j.second = TavLocation{s2, p2};
    return j;
}

using plugintest::ProcessResult;
using plugintest::run;

// The python reader's summary of a file; "errors" lists what failed.
inline QJsonObject check(const QString& file, int* exitCode = nullptr)
{
    const ProcessResult r = run(QStringLiteral("python3"), {sourceDir() + QStringLiteral("/tests/korx_check.py"), file});
    if (exitCode)
        *exitCode = r.exitCode;
    // Output that is not a JSON object yields an empty object, in which "errors" looks empty as
    // well; the exit code tells this apart from a good file.
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// xmllint's verdict with the KORX schema; empty when the file validates.
inline QString validate(const QString& file)
{
    const ProcessResult r = run(QStringLiteral("xmllint"),
                                {QStringLiteral("--noout"), QStringLiteral("--schema"),
                                 sourceDir() + QStringLiteral("/korx.xsd"), file});
    // An empty string means success, so a failure without error output needs a text of its own.
    // Messages xmllint prints for a valid file are dropped.
    return r.exitCode == 0 ? QString() : (r.err.isEmpty() ? QStringLiteral("xmllint failed") : r.err);
}

} // namespace korxtest

#endif // KORXTESTHELPERS_H
