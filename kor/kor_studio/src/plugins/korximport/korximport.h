#ifndef KORXIMPORT_H
#define KORXIMPORT_H

// The KORX reader: reads one whole KORX file (format versions 3 and 4) in a
// single forward pass during initialize() and keeps everything in memory for
// the host's getters and movers, the frames packed (korxstore.h).
//
// Two readers share the element handling. The fast one (korxfastread.cpp)
// runs expat over the file and takes only what the writer makes: UTF-8, no
// document type declaration, no entities beyond the predefined ones and
// character references. It hands everything else, and every error, to the
// reference reader over QXmlStreamReader, which starts again from the first
// byte; so what a file gives (its data, warnings and error texts) is the
// reference reader's.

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
    // An element with more attributes fails the import (the writer gives an
    // element a dozen at most; Qt's reader takes time quadratic in them).
    static constexpr int kMaxAttributes = 256;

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

    // Which reader initialize() uses (for tests and benchmarks). Auto: the
    // fast reader, the reference reader when it declines; only the
    // reference reader when the environment variable KORX_IMPORT_READER is
    // "reference". Reference: only the reference reader.
    enum class Reader { Auto, Reference };
    void setReader(Reader reader) { m_readerChoice = reader; }
    // Which reader produced what the last initialize() left.
    enum class ReadBy { None, Fast, ReferenceAfterDecline, Reference };
    ReadBy readBy() const { return m_readBy; }

private:
    // Kinds of per-segment and per-sensor data elements.
    enum SegmentKind { SegOrientation, SegPosition, SegVelocity, SegAcceleration, SegAngularVelocity,
                       SegAngularAcceleration };
    enum SensorKind { SenOrientation, SenAcceleration, SenAngularVelocity, SenMagneticField, SenFreeAcceleration };

    struct FastReader;
    friend struct FastReader;
    enum class FastResult { Done, Declined };
    FastResult readFast(bool* ok);
    // The byte offset in the file of the first element with more than
    // kMaxAttributes attributes, or -1; the file is read from its start and
    // left at its start.
    qint64 crowdedElementOffset();
    // A reference reader over the file, which ends where an element with
    // too many attributes begins.
    void startReferenceReader();
    // The end of a parse, the same for both readers: packs the frames and
    // decides the result.
    bool finishRead(bool sawRoot);
    // The host's progress reporter, through which every call is counted
    // (see m_abortReplay).
    void reportStatus(const QString& text);
    void reportProgress(int percent);
    void afterReport();
    // What the head elements read from their attributes; each false result
    // names the error the reference reader raises.
    bool readRootVersion(const QXmlStreamAttributes& attributes);
    void takeKorAttributes(const QXmlStreamAttributes& attributes);
    bool takeSubjectAttributes(const QXmlStreamAttributes& attributes);
    void takeSensor(const QXmlStreamAttributes& attributes);
    // The point's or joint's end: an empty text, or the error to raise.
    QString finishPoint(int segment, TavPointArray& array, const QString& label, const QString& positionText,
                        QLatin1String positionName);
    QString finishJoint(const QString& label, const QStringList (&connectors)[2]);
    void finishFingerTrackingSegments();
    // The frame's start and end.
    void beginFrame(const QXmlStreamAttributes& attributes);
    void endFrame(const QString& type);
    // A frame's data elements: the flag when met, the store from m_numbers
    // (or the text) at the end.
    void markSegmentData(int kind);
    void fillSegmentData(int kind);
    void markSensorData(int kind);
    void fillSensorData(int kind);
    void markJointAngles(bool xzy);
    void fillJointAngles(bool xzy);
    void markCenterOfMass();
    void fillCenterOfMass();
    void markGlobalPosition();
    void fillGlobalPosition();
    void fillFingerData(bool left, bool orientation);
    void fillFootContacts(const QString& text);
    ExternalData beginExternalData(const QXmlStreamAttributes& attributes);
    void fillExternalData(ExternalData& entry);
    void fillMarker(const QString& text);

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
    void reportFrameProgress(qint64 characterOffset);
    void indexExternalData();
    // Packs the last frame's records: the parse has ended.
    void finishFrames();
    // Splits the current element's text at blanks into m_numbers.
    bool readNumbers();

    QXmlStreamReader* m_reader = nullptr;
    QFile* m_file = nullptr;
    QIODevice* m_referenceInput = nullptr; // the file up to a crowded element
    qint64 m_crowdedAt = -1;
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

    Reader m_readerChoice = Reader::Auto;
    ReadBy m_readBy = ReadBy::None;
    // Reporter calls of this initialize(), counted. When the fast reader
    // declines after a call of the host made the abort flags go up, the
    // flags are put back as they were and raised again after the same call
    // of the reference reader, which makes the calls again in the same order
    // up to there: the reference reader then ends as if it had read alone.
    struct AbortReplay {
        bool fastRunning = false;
        bool seen = false;
        bool pending = false;
        bool user = false;
        quint64 call = 0;
    };
    quint64 m_reportCalls = 0;
    AbortReplay m_abortReplay;
};

#endif // KORXIMPORT_H
