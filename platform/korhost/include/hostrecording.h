#ifndef HOSTRECORDING_H
#define HOSTRECORDING_H

// The recordings the stand-in host serves to its plug-ins: a built-in
// synthetic recording of a walking body, or a recording read from a file by
// an importer plug-in.

#include "korhost_export.h"
#include "korpose.h"

#include <abstractkorstudioplugininterface.h>
#include <abstractplugin.h>

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// What a recording is, apart from its frames.
struct KORHOST_API RecordingInfo {
    QString filename;
    QString applicationVersion;
    QString applicationBuild;
    QString configuration;
    QString userScenario;
    QString userComment;
    QString subjectName;
    QString processingQuality;
    QColor subjectColor;
    QDateTime recordStartTime;
    int biomechanicalModel = 0;
    bool hasBody = true;
    double frameRate = 0.0;
    int frameCount = 0;
    QStringList segmentNames;
    // Segments that carry a sensor, in sensor order.
    QList<int> sensorSegments;
    DataTypes segmentData;
    DataTypes sensorData;
    DataTypes jointData;
    DataTypes actorData;
    // Named points per segment, and the joints between them.
    QList<TavPointArray> points;
    TavJointArray joints;
    // Finger tracking, index 0 the left and 1 the right hand.
    QStringList fingerNames[2];
    QList<TavPointArray> fingerPoints[2];
    TavJointArray fingerJoints[2];
    QStringList externalChannelNames;
    QList<QMap<QString, QString>> externalChannelInfo;
    // Marker texts by frame.
    QMap<int, QString> markers;
};

class KORHOST_API HostRecording
{
public:
    virtual ~HostRecording();

    const RecordingInfo& info() const { return m_info; }

    // The pose of a frame; -2 the T-pose, -3 the calibration pose; an
    // invalid pose (isValid() false, no segments) when there is none.
    virtual KorPose pose(int frame) const = 0;
    // The segment point positions of a pose, from its segments and the
    // recording's named points: body segment i at point i, the chain ends
    // of head, hands and toes at 23, 28, 31, 34 and 37, prop segment s at
    // 2s - 8 and its end at 2s - 7; per finger segment its origin and end.
    virtual KorPointPose pointPose(const KorPose& pose) const;
    // One record per channel for a frame; empty when there are no channels.
    virtual QList<ExternalData> externalData(int frame) const = 0;
    virtual int externalDataCount() const;

protected:
    RecordingInfo m_info;
};

// Switches of the synthetic recording, in the text form
// "frames=600,rate=60,fingers=1,...".
struct KORHOST_API SyntheticOptions {
    int frames = 600;
    double rate = 60.0;
    int props = 0;
    bool body = true;
    bool fingers = false;
    bool sensors = true;
    bool joints = true;
    bool ergo = true;
    bool com = true;
    bool contacts = true;
    bool gnss = false;
    bool markers = false;
    int channels = 0;
    int channelRate = 2000;
    // Every n-th frame (n > 0) has an invalid pose.
    int invalidEvery = 0;

    // Reads "key=value" pairs separated by commas ("full=1" switches every
    // kind of data on); false with a message for an unknown key or value.
    bool parse(const QString& text, QString* error);
    QString toString() const;
};

class KORHOST_API SyntheticRecording : public HostRecording
{
public:
    explicit SyntheticRecording(const SyntheticOptions& options = SyntheticOptions());
    ~SyntheticRecording() override;

    KorPose pose(int frame) const override;
    QList<ExternalData> externalData(int frame) const override;
    int externalDataCount() const override;

    const SyntheticOptions& options() const { return m_options; }
    // Fixed start of every synthetic recording: 2026-04-30 10:00:00.000 UTC.
    static DvTimeStamp startTime();
    static constexpr int kBodySegments = 23;
    static constexpr int kFingerSegments = 20;
    static constexpr int kFingerJoints = 19;

private:
    struct Model;
    class ReadAhead;
    SyntheticOptions m_options;
    // Shared with the poses whose deferred values are still to be worked out.
    std::shared_ptr<Model> m_model;
    // The samples of the frames after those read in order, worked out on a
    // thread of its own.
    std::unique_ptr<ReadAhead> m_readAhead;
};

// A recording read by an importer plug-in; the importer must stay alive and
// initialised while the recording is used.
class KORHOST_API ImportedRecording : public HostRecording
{
public:
    ImportedRecording(AbstractImporter& importer, const QString& fileName);

    KorPose pose(int frame) const override;
    QList<ExternalData> externalData(int frame) const override;
    int externalDataCount() const override;

private:
    void addFingers(TavPose& special) const;
    // The importer's index of a host frame (-1 for a frame the file left
    // out), and the host frame of an importer's index.
    int storedFrame(int frame) const;
    int hostFrame(int stored) const;

    AbstractImporter& m_importer;
    int m_channelCount = 0;
    bool m_hasFingers = false;
    // Host frame -> importer index when the file left frames out; empty
    // when they are the same.
    std::vector<int> m_stored;
};

#endif // HOSTRECORDING_H
