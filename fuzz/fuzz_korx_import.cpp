// The KORX reader over arbitrary bytes: the whole parse, then every getter
// and mover over the frames and channels it found (and one past each end).
#include "korximport.h"

#include <abstractkorstudioplugininterface.h>

#include <QFile>
#include <QTemporaryFile>
#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// One file per process, rewritten for every input.
const QString& inputPath()
{
    // Opening creates the file and fixes its name, and closing leaves it on disk under that name.
    // The static object must stay alive because a QTemporaryFile removes its file when destroyed.
    static std::unique_ptr<QTemporaryFile> file;
    static QString path;
    if (!file) {
        file = std::make_unique<QTemporaryFile>();
        file->open();
        path = file->fileName();
        file->close();
    }
    return path;
}

class Reporter : public AbstractImportProgressReporter
{
public:
    void setProgress(int) override {}
    void setStatusText(const QString&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString& path = inputPath();
    {
        // The inner scope closes the file, and so flushes it, before the importer opens the same
        // path. Truncating drops the previous input, also when this one is empty.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        if (size > 0)
            f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    KorxImport importer;
    Reporter reporter;
    importer.initialize(path, &reporter);
    const int frames = importer.frameCount();
    QList<QXmlStreamAttributes> channels;
    importer.getExternalChannelAttributes(channels);
    // With 2 frames k takes -1, 0, 1 and 2, so both ends are overstepped; with 100 frames it stops
    // at 63, which bounds the time one input costs.
    for (int k = -1; k <= frames && k < 64; ++k) {
        TavPose pose;
        importer.getPose(pose, k);
        TavSensorKinematicsArray sensors;
        importer.getSampleData(sensors, k);
        DvMatrix matrix;
        importer.getJointAngles(matrix, k);
        importer.takeJointAnglesXzy(matrix, k);
        TavKinematicState state;
        importer.getCenterOfMass(state, k);
        DvVector vector;
        importer.takeGlobalPosition(vector, k);
        for (int c = -1; c <= int(channels.size()); ++c) {
            ExternalData e;
            // The second call repeats the frame and channel with the object the first has already
            // been given, so taking twice from one place is covered too.
            importer.takeExternalData(e, k, c);
            importer.takeExternalData(e, k, c);
        }
        // The takes of pose and samples come after the getters of the same frame and reuse their
        // objects.
        importer.takePose(pose, k);
        importer.takeSampleData(sensors, k);
    }
    TavPose special;
    importer.getTPose(special);
    importer.getNullPose(special);
    const QStringList names = importer.segmentNames();
    // Index -1 and names.size() lie just outside the list, so even a file without segments gets
    // two calls to each list getter.
    for (int s = -1; s <= names.size(); ++s) {
        importer.pointInfoList(s);
        importer.availableSensorData(s);
        importer.fingerTrackingPointInfoList(DvHandId_Left, s);
        importer.fingerTrackingPointInfoList(DvHandId_Right, s);
    }
    importer.jointInfoList();
    importer.markers();
    importer.getOriginalExporterSettings();
    importer.availableJointData();
    importer.finalize(false);
    return 0;
}
