#ifndef KORXIMPORT_H
#define KORXIMPORT_H

// The KORX reader: reads one whole KORX file (format versions 3 and 4) in a
// single forward pass during initialize() and keeps everything in memory for
// the host's getters and movers, the frames packed (korxstore.h). The
// importer is the host's face over that store and the two readers.
//
// Two readers fill the store with the same calls. The fast one
// (korxfastread.cpp) runs expat over the file and takes only what the writer
// makes: UTF-8, no document type declaration, no entities beyond the
// predefined ones and character references. It hands everything else, and
// every error, to the reference reader over QXmlStreamReader, which starts
// again from the first byte; so what a file gives (its data, warnings and
// error texts) is the reference reader's.

#include "korxread.h"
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

class KorxImport : public QObject, public AbstractImporter, private korx::ReadHost
{
    Q_OBJECT

public:
    // Elements nested deeper than this fail the import.
    static constexpr int kMaxDepth = korx::kMaxDepth;
    // An element with more attributes fails the import (the writer gives an
    // element a dozen at most; Qt's reader takes time quadratic in them).
    static constexpr int kMaxAttributes = korx::kMaxAttributes;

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
    enum class FastResult { Done, Declined };
    FastResult readFast(bool* ok);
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
    // What the readers ask of the importer.
    bool aborting() const override;
    void beginSubject() override;
    void beginFrames() override;
    void reportFrameProgress(qint64 characterOffset) override;

    // The reference reader, over QXmlStreamReader.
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
    // Splits the current element's text at blanks into m_numbers.
    bool readNumbers();

    QXmlStreamReader* m_reader = nullptr;
    QFile* m_file = nullptr;
    QIODevice* m_referenceInput = nullptr; // the file up to a crowded element
    qint64 m_crowdedAt = -1;
    korx::Store m_store;
    QString m_lastError;
    QString m_lastWarning;
    std::atomic<bool> m_userAborted{false};
    qint64 m_fileSize = 0;
    AbstractImportProgressReporter* m_reporter = nullptr;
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
