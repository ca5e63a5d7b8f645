/*
 * Declares a Qt plug-in factory and an importer that keeps the whole recording in memory. The
 * importer's initialize() must succeed first; after that the rate, frame count, names and poses
 * are answered from its members. Queries for data that the text format does not carry return false
 * or an empty value.
 */
#ifndef TESTIMPORT_H
#define TESTIMPORT_H

// A small importer plug-in for the host's own tests: reads back the text
// files of the test exporter (pelvis position and orientation per frame).

#include <korframework.h>

#include <QObject>

// Qt allows only one QObject base, so the factory interfaces are plain classes; Q_INTERFACES is
// what lets qobject_cast find them on the loaded plug-in object.
class TestImportFactory : public QObject, public AbstractImporterFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "TestImport")
    Q_INTERFACES(AbstractImporterFactory AbstractPluginFactory)

public:
    void initializePlugin(AbstractKorStudioPluginInterface&) override {}
    QString orgName() const override { return QStringLiteral("Test Import"); }
    QString trName() const override { return tr("Test Import"); }
    QString version() const override { return korPluginVersionText(); }
    AbstractOptionsPage* optionsPage() override { return nullptr; }
    QString extension() const override { return QStringLiteral("ktest"); }
    AbstractImporter* create(QObject* parent) override;
};

class TestImport : public QObject, public AbstractImporter
{
    Q_OBJECT

public:
    // A non-null parent deletes the importer along with itself, by Qt's ownership rule.
    explicit TestImport(QObject* parent) : QObject(parent) {}

    bool initialize(const QString& fileName, AbstractImportProgressReporter* reporter) override;
    // Stays 0.0 until initialize() has read a header line, so callers must not divide by it
    // earlier.
    double frameRate() const override { return m_rate; }
    // Counts the frame lines that were accepted, not the highest frame number in the file.
    int frameCount() const override { return int(m_poses.size()); }
    bool finalize(bool) override { return true; }
    bool getNullPose(TavPose&) const override { return false; }
    bool getTPose(TavPose&) const override { return false; }
    bool getPose(TavPose& out, int frame) const override;
    bool getSampleData(TavSensorKinematicsArray&, int) const override { return false; }
    bool getJointAngles(DvMatrix&, int) const override { return false; }
    bool getJointAnglesXzy(DvMatrix&, int) const override { return false; }
    bool getCenterOfMass(TavKinematicState&, int) const override { return false; }
    bool getGlobalPosition(DvVector&, int) const override { return false; }
    bool getExternalChannelAttributes(QList<QXmlStreamAttributes>& out) override;
    // Not const, unlike getPose(): it exchanges the stored pose with the caller's, which avoids a
    // deep copy but changes the list.
    bool takePose(TavPose& out, int frame) override;
    bool takeSampleData(TavSensorKinematicsArray&, int) override { return false; }
    bool takeJointAngles(DvMatrix&, int) override { return false; }
    bool takeJointAnglesXzy(DvMatrix&, int) override { return false; }
    bool takeCenterOfMass(TavKinematicState&, int) override { return false; }
    bool takeGlobalPosition(DvVector&, int) override { return false; }
    bool takeExternalData(ExternalData&, int, int) override { return false; }
    QMap<QString, QVariant> getOriginalExporterSettings() override { return {}; }
    TavJointArray jointInfoList() const override { return TavJointArray(); }
    TavPointArray pointInfoList(int) const override { return TavPointArray(); }
    QStringList segmentNames() const override { return m_names; }
    QStringList fingerTrackingSegmentNames(DvHandId) const override { return {}; }
    TavPointArray fingerTrackingPointInfoList(DvHandId, int) const override { return TavPointArray(); }
    QList<int> sensorIndexList() const override { return {}; }
    QString userComment() const override { return QStringLiteral("read back"); }
    QString subjectName() const override { return QStringLiteral("Test subject"); }
    QColor subjectColor() const override { return QColor(); }
    QString processingQuality() const override { return QString(); }
    QDateTime recordingTime() const override { return QDateTime(); }
    // The path given to initialize(), not a name read from the file.
    QString originalFilename() const override { return m_file; }
    QString configuration() const override { return QString(); }
    QString userScenario() const override { return QString(); }
    int getBiomechanicalModel() const override { return 0; }
    DataTypes availableActorData() const override { return {}; }
    DataTypes availableActorMetadata() const override { return {}; }
    // Velocities, accelerations and angular values are not announced, because the reader never
    // sets them and they keep their defaults.
    DataTypes availableSegmentData() const override { return DataType::Orientation | DataType::Position; }
    DataTypes availableSensorData(int) const override { return {}; }
    DataTypes availableJointData() const override { return {}; }
    DataTypes availableFrameData() const override { return {}; }
    QString korVersion() const override { return QStringLiteral("test"); }
    QString recordingBuild() const override { return QString(); }
    TavMarkerArray markers() const override { return TavMarkerArray(); }
    QString lastError() const override { return m_lastError; }
    // Set when a file was read successfully but held no frames; initialize() still returns true
    // then, so success alone does not mean there is a pose to fetch.
    QString lastWarning() const override { return m_lastWarning; }
    PoseBase poseBase() const override { return PoseBaseDefault; }

private:
    QString m_file;
    double m_rate = 0.0;
    // One generated name per segment in the header: a count of 2 gives Segment0 and Segment1.
    QStringList m_names;
    // Indexed by order in the file. If the file holds frames 0, 5 and 10, getPose() finds them at
    // 0, 1 and 2, and the original number survives in each pose's frameIndex.
    QList<TavPose> m_poses;
    QString m_lastError;
    QString m_lastWarning;
};

#endif // TESTIMPORT_H
