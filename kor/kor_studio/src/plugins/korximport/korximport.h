#ifndef KORXIMPORT_H
#define KORXIMPORT_H

// The KORX reader: reads one whole KORX file (format versions 3 and 4) in a
// single forward pass of QXmlStreamReader during initialize() and keeps
// everything in memory for the host's getters and movers, the frames packed
// (korxstore.h).

#include "korxstore.h"

#include <abstractplugin.h>

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QXmlStreamAttributes>

#include <atomic>
#include <vector>

class QFile;
class QXmlStreamReader;

// The per-frame records hold only heap pointers (no pointer into themselves),
// so the lists may move them bitwise when they grow.
Q_DECLARE_TYPEINFO(TavPose, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(TavSensorKinematicsArray, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(DvMatrix, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(ExternalData, Q_RELOCATABLE_TYPE);

class KorxImport : public QObject, public AbstractImporter
{
    Q_OBJECT

public:
    // Elements nested deeper than this fail the import.
    static constexpr int kMaxDepth = 256;

    explicit KorxImport(QObject* parent = nullptr);
    ~KorxImport() override;

    bool initialize(const QString& fileName, AbstractImportProgressReporter* reporter) override;
    double frameRate() const override;
    int frameCount() const override;
    bool finalize(bool aborted) override;

    bool getNullPose(TavPose& out) const override;
    bool getTPose(TavPose& out) const override;
    bool getPose(TavPose& out, int frame) const override;
    bool getSampleData(TavSensorKinematicsArray& out, int frame) const override;
    bool getJointAngles(DvMatrix& out, int frame) const override;
    bool getJointAnglesXzy(DvMatrix& out, int frame) const override;
    bool getCenterOfMass(TavKinematicState& out, int frame) const override;
    bool getGlobalPosition(DvVector& out, int frame) const override;
    bool getExternalChannelAttributes(QList<QXmlStreamAttributes>& out) override;

    bool takePose(TavPose& out, int frame) override;
    bool takeSampleData(TavSensorKinematicsArray& out, int frame) override;
    bool takeJointAngles(DvMatrix& out, int frame) override;
    bool takeJointAnglesXzy(DvMatrix& out, int frame) override;
    bool takeCenterOfMass(TavKinematicState& out, int frame) override;
    bool takeGlobalPosition(DvVector& out, int frame) override;
    bool takeExternalData(ExternalData& out, int frame, int channel) override;

    QMap<QString, QVariant> getOriginalExporterSettings() override;
    TavJointArray jointInfoList() const override;
    TavPointArray pointInfoList(int segment) const override;
    QStringList segmentNames() const override;
    QStringList fingerTrackingSegmentNames(DvHandId hand) const override;
    TavPointArray fingerTrackingPointInfoList(DvHandId hand, int segment) const override;
    QList<int> sensorIndexList() const override;
    QString userComment() const override;
    QString subjectName() const override;
    QColor subjectColor() const override;
    QString processingQuality() const override;
    QDateTime recordingTime() const override;
    QString originalFilename() const override;
    QString configuration() const override;
    QString userScenario() const override;
    int getBiomechanicalModel() const override;
    DataTypes availableActorData() const override;
    DataTypes availableActorMetadata() const override;
    DataTypes availableSegmentData() const override;
    DataTypes availableSensorData(int segment) const override;
    DataTypes availableJointData() const override;
    DataTypes availableFrameData() const override;
    QString korVersion() const override;
    QString recordingBuild() const override;
    TavMarkerArray markers() const override;
    QString lastError() const override;
    QString lastWarning() const override;
    PoseBase poseBase() const override;

    void abort(bool on) override;

private:
    void clearAll();
    bool readFromStream();
    int nextToken();
    void findClosingTag(QStringView name);
    QString readText();
    void readKorxTag();
    void readKorData();
    void readSubject();
    void readComment();
    void readSegments();
    void readSegment(QStringList& names, QList<TavPointArray>& lists, bool fingers);
    void readPoints(int segment, QList<TavPointArray>& lists, bool fingers);
    void readPoint(int segment, TavPointArray& array, bool fingers);
    void readSensors();
    void readSensor();
    void readJoints();
    void readJoint();
    void readFingerTrackingSegments(DvHandId hand);
    void readExternalChannels();
    void readFrames();
    void readFrame();
    void readFrameChild(QStringView name);
    void readSegmentData(int kind);
    void readSensorData(int kind);
    void readJointAngles(bool xzy);
    void readCenterOfMass();
    void readGlobalPosition();
    void readFingerData(bool left, bool orientation);
    void readFootContacts();
    void readExternalData();
    void readMarker();
    void endSpecialFrame(TavPose* destination, int frameIndex);
    void reportFrameProgress();
    void indexExternalData();
    // Packs the last frame's records: the parse has ended.
    void finishFrames();
    // Splits the current element's text at blanks into m_numbers.
    bool readNumbers();

    QXmlStreamReader* m_reader = nullptr;
    QFile* m_file = nullptr;
    QStringList m_segmentNames;
    QStringList m_fingerSegmentNamesLeft;
    QStringList m_fingerSegmentNamesRight;
    QList<int> m_sensorIndexList;
    QList<TavPointArray> m_segmentPoints;
    QList<TavPointArray> m_fingerPointsLeft;
    QList<TavPointArray> m_fingerPointsRight;
    TavJointArray m_joints;
    quint32 m_availableActorData = 0;
    quint32 m_availableActorMetadata = 0;
    quint32 m_availableSegmentData = 0;
    quint32 m_availableSensorData = 0;
    quint32 m_availableJointData = 0;
    quint32 m_availableFrameData = 0;
    QString m_userComment;
    QString m_subjectName;
    QColor m_subjectColor;
    QString m_processingQuality;
    double m_frameRate = 0.0;
    QDateTime m_recordingTime;
    QString m_originalFilename;
    // The per-frame records, packed (see korxstore.h).
    korx::FrameStore<TavPose> m_poses;
    korx::FrameStore<TavSensorKinematicsArray> m_sampleData;
    korx::FrameStore<TavKinematicState> m_centerOfMass;
    korx::FrameStore<DvMatrix> m_jointAngles;
    korx::FrameStore<DvMatrix> m_jointAnglesXzy;
    korx::FrameStore<DvVector> m_globalPositions;
    QList<QXmlStreamAttributes> m_externalChannelAttributes;
    QList<ExternalData> m_externalData;
    TavPose m_nullPose;
    TavPose m_tPose;
    QString m_korVersion;
    QString m_recordingBuild;
    QString m_configuration;
    QString m_userScenario;
    QString m_lastError;
    QString m_lastWarning;
    std::atomic<bool> m_userAborted{false};
    TavMarkerArray m_markers;
    int m_formatVersion = 0;
    int m_biomechanicalModel = 0;
    qint64 m_fileSize = 0;
    AbstractImportProgressReporter* m_reporter = nullptr;

    // Where each kept frame's externalData entries lie in m_externalData:
    // [first, end) per frame, so that a frame with a missing or extra entry
    // does not shift the frames after it.
    struct Range {
        qsizetype first = 0;
        qsizetype end = 0;
    };
    QList<Range> m_externalDataRanges;
    // Key f * channels + c of frame f and channel c, with the position of
    // that frame's first record of that channel in m_externalData; sorted by
    // key, one entry per record found (not per frame and channel, which a
    // file of many empty frames and many channels would make huge). Built
    // when the parse ends, so that exchanging a record's channel field does
    // not change where it is found.
    struct ExternalSlot {
        qint64 key = 0;
        qsizetype index = 0;
    };
    std::vector<ExternalSlot> m_externalIndex;
    // Per kept frame, which of its stores are held short: a frame keeps only
    // as many segment states, sensor records, finger segments and joint-angle
    // rows as its data filled, and the rest (all default values) is added
    // when the frame is handed out. Without this, a small file of empty
    // frames under a large head would ask for memory in proportion to frames
    // times segments.
    // Each count is the size the store has when complete (0: nothing to
    // add), taken when the frame was read.
    struct ShortStores {
        quint32 segments = 0;
        quint32 sensors = 0;
        quint32 jointAngles = 0;
        quint32 jointAnglesXzy = 0;
        bool fingersLeft = false;
        bool fingersRight = false;
    };
    std::vector<ShortStores> m_short;
    static void completePose(TavPose& pose, const ShortStores& s);
    // Nesting depth of the element being read (the root is 1).
    int m_depth = 0;
    // Numbers of the data element being read.
    std::vector<double> m_numbers;
};

#endif // KORXIMPORT_H
