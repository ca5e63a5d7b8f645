#ifndef ABSTRACTPLUGIN_H
#define ABSTRACTPLUGIN_H

// The per-task objects of a plug-in: the exporter that writes one file and the
// importer that reads one. A plug-in class derives QObject first and one of
// these second.

#include "abstractkorpose.h"
#include "datatype.h"

#include <tav.h>

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QXmlStreamAttributes>

#include <atomic>

class AbstractImportProgressReporter;

class AbstractPlugin
{
public:
    virtual ~AbstractPlugin() = default;
};

// Driven by the host: initialize(fileName) once, exportFrame(frame) for each
// frame in file order, finalize(aborted) once; destroyed after finalize.
class AbstractExporter : public AbstractPlugin
{
public:
    ~AbstractExporter() override = default;

    // Opens the output and writes everything before the first frame.
    virtual bool initialize(const QString& fileName) = 0;
    // Exports one frame as the host counts it; false only when writing fails.
    virtual bool exportFrame(int frame) = 0;
    // Finishes and closes the output; aborted when the user cancelled.
    virtual bool finalize(bool aborted) = 0;
    // Text of the last failure, empty when none.
    virtual QString lastError() const = 0;
};

// Reads one recording file in initialize() and then answers the host's
// questions about it. abort(true) may arrive from another thread while
// initialize() runs; the importer polls isAborting().
class AbstractImporter : public AbstractPlugin
{
public:
    ~AbstractImporter() override = default;

    virtual bool initialize(const QString& fileName, AbstractImportProgressReporter* reporter) = 0;
    virtual double frameRate() const = 0;
    virtual int frameCount() const = 0;
    virtual bool finalize(bool aborted) = 0;

    // Copies of the stored data; false when the frame or the data is missing.
    virtual bool getNullPose(TavPose& out) const = 0;
    virtual bool getTPose(TavPose& out) const = 0;
    virtual bool getPose(TavPose& out, int frame) const = 0;
    virtual bool getSampleData(TavSensorKinematicsArray& out, int frame) const = 0;
    virtual bool getJointAngles(DvMatrix& out, int frame) const = 0;
    virtual bool getJointAnglesXzy(DvMatrix& out, int frame) const = 0;
    virtual bool getCenterOfMass(TavKinematicState& out, int frame) const = 0;
    virtual bool getGlobalPosition(DvVector& out, int frame) const = 0;
    virtual bool getExternalChannelAttributes(QList<QXmlStreamAttributes>& out) = 0;

    // Exchange the stored data with the caller's object instead of copying.
    virtual bool takePose(TavPose& out, int frame) = 0;
    virtual bool takeSampleData(TavSensorKinematicsArray& out, int frame) = 0;
    virtual bool takeJointAngles(DvMatrix& out, int frame) = 0;
    virtual bool takeJointAnglesXzy(DvMatrix& out, int frame) = 0;
    virtual bool takeCenterOfMass(TavKinematicState& out, int frame) = 0;
    virtual bool takeGlobalPosition(DvVector& out, int frame) = 0;
    virtual bool takeExternalData(ExternalData& out, int frame, int channel) = 0;

    virtual QMap<QString, QVariant> getOriginalExporterSettings() = 0;
    virtual TavJointArray jointInfoList() const = 0;
    virtual TavPointArray pointInfoList(int segment) const = 0;
    virtual QStringList segmentNames() const = 0;
    virtual QStringList fingerTrackingSegmentNames(DvHandId hand) const = 0;
    virtual TavPointArray fingerTrackingPointInfoList(DvHandId hand, int segment) const = 0;
    virtual QList<int> sensorIndexList() const = 0;
    virtual QString userComment() const = 0;
    virtual QString subjectName() const = 0;
    virtual QColor subjectColor() const = 0;
    virtual QString processingQuality() const = 0;
    virtual QDateTime recordingTime() const = 0;
    virtual QString originalFilename() const = 0;
    virtual QString configuration() const = 0;
    virtual QString userScenario() const = 0;
    virtual int getBiomechanicalModel() const = 0;
    virtual DataTypes availableActorData() const = 0;
    virtual DataTypes availableActorMetadata() const = 0;
    virtual DataTypes availableSegmentData() const = 0;
    virtual DataTypes availableSensorData(int segment) const = 0;
    virtual DataTypes availableJointData() const = 0;
    virtual DataTypes availableFrameData() const = 0;
    virtual QString korVersion() const = 0;
    virtual QString recordingBuild() const = 0;
    virtual TavMarkerArray markers() const = 0;
    virtual QString lastError() const = 0;
    virtual QString lastWarning() const = 0;
    virtual PoseBase poseBase() const = 0;

    virtual void abort(bool on) { m_abort.store(on); }
    virtual bool isAborting() const { return m_abort.load(); }

private:
    std::atomic<bool> m_abort{false};
};

#endif // ABSTRACTPLUGIN_H
