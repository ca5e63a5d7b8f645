// korhost import: reads a recording with the importer plug-in for its
// extension and prints a summary as JSON.

#include "commands.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

namespace {

QString hex(DataTypes flags)
{
    return QStringLiteral("0x%1").arg(quint32(flags.toInt()), 8, 16, QLatin1Char('0'));
}

} // namespace

int importCommand(const CommandLine& cl)
{
    if (cl.arguments.size() != 1) {
        printError(QStringLiteral("import needs one file"));
        return 1;
    }
    const QString file = cl.arguments.first();
    if (!recordingFileOpens(file))
        return 1;
    KorHost host;
    host.setSettingsDir(cl.settingsDir);
    OpenedImport opened;
    QString error;
    if (!openImport(cl.catalog, file, host, opened, &error)) {
        printError(error);
        return opened.importer ? 2 : 1;
    }
    AbstractImporter& im = *opened.importer;
    const ImportedRecording recording(im, file);
    const RecordingInfo& info = recording.info();
    QJsonObject s;
    s.insert(QStringLiteral("file"), QFileInfo(file).absoluteFilePath());
    s.insert(QStringLiteral("importer"), opened.plugin.entry().iid);
    s.insert(QStringLiteral("frameRate"), info.frameRate);
    s.insert(QStringLiteral("frameCount"), info.frameCount);
    s.insert(QStringLiteral("segments"), QJsonArray::fromStringList(info.segmentNames));
    QJsonArray sensors;
    for (int i : info.sensorSegments)
        sensors.append(i);
    s.insert(QStringLiteral("sensorSegments"), sensors);
    s.insert(QStringLiteral("jointCount"), int(info.joints.size()));
    s.insert(QStringLiteral("fingerSegmentsLeft"), int(info.fingerNames[0].size()));
    s.insert(QStringLiteral("fingerSegmentsRight"), int(info.fingerNames[1].size()));
    s.insert(QStringLiteral("externalChannels"), QJsonArray::fromStringList(info.externalChannelNames));
    s.insert(QStringLiteral("markers"), int(info.markers.size()));
    s.insert(QStringLiteral("subjectName"), info.subjectName);
    s.insert(QStringLiteral("subjectColor"), info.subjectColor.isValid() ? info.subjectColor.name() : QString());
    s.insert(QStringLiteral("userComment"), info.userComment);
    s.insert(QStringLiteral("configuration"), info.configuration);
    s.insert(QStringLiteral("userScenario"), info.userScenario);
    s.insert(QStringLiteral("processingQuality"), info.processingQuality);
    s.insert(QStringLiteral("korVersion"), info.applicationVersion);
    s.insert(QStringLiteral("recordingBuild"), info.applicationBuild);
    s.insert(QStringLiteral("recordingTime"), info.recordStartTime.toString(Qt::ISODateWithMs));
    s.insert(QStringLiteral("biomechanicalModel"), info.biomechanicalModel);
    s.insert(QStringLiteral("poseBase"), int(im.poseBase()));
    s.insert(QStringLiteral("availableSegmentData"), hex(info.segmentData));
    s.insert(QStringLiteral("availableSensorData"), hex(info.sensorData));
    s.insert(QStringLiteral("availableJointData"), hex(info.jointData));
    s.insert(QStringLiteral("availableActorData"), hex(info.actorData));
    s.insert(QStringLiteral("availableActorMetadata"), hex(im.availableActorMetadata()));
    s.insert(QStringLiteral("availableFrameData"), hex(im.availableFrameData()));
    TavPose probe;
    s.insert(QStringLiteral("hasNullPose"), im.getNullPose(probe));
    s.insert(QStringLiteral("hasTPose"), im.getTPose(probe));
    if (info.frameCount > 0 && im.getPose(probe, 0)) {
        QJsonObject first;
        first.insert(QStringLiteral("frameIndex"), probe.frameIndex);
        first.insert(QStringLiteral("time"), double(probe.time));
        first.insert(QStringLiteral("absoluteTime"), double(probe.absoluteTime));
        first.insert(QStringLiteral("segmentStates"), int(probe.segments.size()));
        s.insert(QStringLiteral("firstFrame"), first);
    }
    s.insert(QStringLiteral("lastWarning"), im.lastWarning());
    return printJson(QJsonDocument(s)) ? 0 : 2;
}

