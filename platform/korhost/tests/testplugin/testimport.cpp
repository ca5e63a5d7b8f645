/*
 * Reads a whole text file into a list of poses, then hands them out by their place in that list.
 * initialize() fills the rate, the names and the poses; getPose() serves a copy and takePose()
 * swaps the stored pose out. initialize() appends to both lists, so it is meant to run once per
 * object, before the getters.
 */
#include "testimport.h"

#include <QFile>

AbstractImporter* TestImportFactory::create(QObject* parent)
{
    return new TestImport(parent);
}

bool TestImport::initialize(const QString& fileName, AbstractImportProgressReporter* reporter)
{
    m_file = fileName;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = tr("Cannot open %1").arg(fileName);
        return false;
    }
    if (reporter)
        reporter->setStatusText(tr("Reading frames"));
    const QList<QByteArray> lines = file.readAll().split('\n');
    int segments = 0;
    for (int i = 0; i < lines.size(); ++i) {
        if (isAborting()) {
            m_lastError = tr("Import aborted");
            return false;
        }
        const QList<QByteArray> w = lines[i].split(' ');
        if (w.size() >= 2 && w[0] == "#") {
            const int rate = int(w.indexOf("rate"));
            const int segs = int(w.indexOf("segments"));
            if (rate < 0 || segs < 0 || rate + 1 >= w.size() || segs + 1 >= w.size()) {
                m_lastError = tr("Not a test export file");
                return false;
            }
            m_rate = w[rate + 1].toDouble();
            // Text that is no number gives 0, and the clamp bounds the states allocated for each
            // later frame: 5000 becomes 1000.
            segments = qBound(0, w[segs + 1].toInt(), 1000);
            for (int s = 0; s < segments; ++s)
                m_names << QStringLiteral("Segment%1").arg(s);
            continue;
        }
        // Position is in words 9 to 11 and w, x, y, z in 13 to 16, hence at least 17 words. The
        // empty piece after a final newline is skipped here too.
        if (w.size() < 17 || w[0] != "frame" || w[6] != "time" || w[8] != "pos" || w[12] != "q")
            continue;
        TavPose pose;
        pose.frameIndex = w[1].toInt();
        pose.time = w[7].toLongLong();
        pose.segments.resize(DvSize(segments));
        // Only the first segment is read; the others keep their default state.
        if (segments > 0) {
            TavKinematicState& s = pose.segments[0];
            s.position = DvVector3(w[9].toDouble(), w[10].toDouble(), w[11].toDouble());
            s.orientation = DvQuaternion{w[13].toDouble(), w[14].toDouble(), w[15].toDouble(), w[16].toDouble()};
        }
        m_poses << pose;
        // Reading counts for 90 percent at the end: i = 49 of 100 lines reports 45.
        if (reporter)
            reporter->setProgress(int(90LL * (i + 1) / lines.size()));
    }
    if (m_names.isEmpty()) {
        m_lastError = tr("Not a test export file");
        return false;
    }
    if (m_poses.isEmpty())
        m_lastWarning = tr("No frames");
    return true;
}

bool TestImport::getPose(TavPose& out, int frame) const
{
    if (frame < 0 || frame >= m_poses.size())
        return false;
    out = m_poses[frame];
    return true;
}

bool TestImport::takePose(TavPose& out, int frame)
{
    if (frame < 0 || frame >= m_poses.size())
        return false;
    // The list slot is left with whatever out held before.
    TavPose_swap(&out, &m_poses[frame]);
    return true;
}

bool TestImport::getExternalChannelAttributes(QList<QXmlStreamAttributes>& out)
{
    out.clear();
    return false;
}
