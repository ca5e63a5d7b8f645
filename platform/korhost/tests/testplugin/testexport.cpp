/*
 * An exporter plug-in that writes plain text: a header line, then one line for each frame it
 * doesn't skip. The factory registers the settings with the host and hands the resulting
 * synchronizer to both the options page, which edits the frame skip, and the exporters, which read
 * their options from it once, in initialize. An exporter needs initialize first, since that opens
 * the file, then exportFrame per frame, and finalize last to commit or discard the output. A call
 * that returns false leaves its reason in lastError. Some settings make it fail on purpose.
 */
#include "testexport.h"

#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QWidget>

#include <stdexcept>
#include <string>

namespace davrel {
// Provided by the host's process.
DvTimeStamp timeStampFromTimeString(const std::string& text, int frameRate);
} // namespace davrel

TestExportFactory::TestExportFactory() = default;

TestExportFactory::~TestExportFactory()
{
    delete m_sync;
}

void TestExportFactory::initializePlugin(AbstractKorStudioPluginInterface& host)
{
    // A repeated call keeps the first synchronizer. Registering again would overwrite the only
    // pointer the destructor has to delete.
    if (m_sync)
        return;
    QMap<QString, QVariant> defaults;
    QMap<QString, QString> descriptions;
    // The keys are plain strings that initialize and the options page repeat, so a renamed key
    // must change there too.
    defaults.insert(QStringLiteral("frameSkip"), 0);
    descriptions.insert(QStringLiteral("frameSkip"), QStringLiteral("Frames skipped between exported frames"));
    defaults.insert(QStringLiteral("precision"), 3);
    descriptions.insert(QStringLiteral("precision"), QStringLiteral("Decimals of the numbers written"));
    defaults.insert(QStringLiteral("includeSensors"), false);
    descriptions.insert(QStringLiteral("includeSensors"), QStringLiteral("Write the pelvis sensor's acceleration"));
    defaults.insert(QStringLiteral("throwAtInitialize"), false);
    descriptions.insert(QStringLiteral("throwAtInitialize"), QStringLiteral("Throw from initialize (testing)"));
    defaults.insert(QStringLiteral("failAtFrame"), -1);
    descriptions.insert(QStringLiteral("failAtFrame"), QStringLiteral("Refuse this frame (testing)"));
    m_sync = host.registerSettings(defaults, descriptions, this);
}

QString TestExportFactory::orgName() const { return QStringLiteral("Test Export"); }
QString TestExportFactory::trName() const { return tr("Test Export"); }
QString TestExportFactory::version() const { return korPluginVersionText(); }
// The page borrows the synchronizer, which dies with the factory. It is null before
// initializePlugin, and the page checks for that.
AbstractOptionsPage* TestExportFactory::optionsPage() { return new TestExportOptionsPage(m_sync); }
AbstractSettingsSynchronizer* TestExportFactory::settingsSynchronizer() const { return m_sync; }
QString TestExportFactory::extension() const { return QStringLiteral("ktest"); }

std::unique_ptr<AbstractExporter> TestExportFactory::doCreate(AbstractKorStudioPluginInterface& host) const
{
    return std::unique_ptr<AbstractExporter>(new TestExport(host, settingsSynchronizer()));
}

TestExport::TestExport(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* sync)
    : m_host(host), m_sync(sync)
{
}

TestExport::~TestExport() = default;

bool TestExport::initialize(const QString& fileName)
{
    // Without a synchronizer the options keep the values the members already have.
    if (m_sync) {
        m_skip.setFrameSkip(m_sync->value(QStringLiteral("frameSkip")).toInt());
        // Used as the count of decimals: the default 3 writes 1.5 as 1.500, while a stored 20
        // becomes 12 and -4 becomes 0.
        m_precision = qBound(0, m_sync->value(QStringLiteral("precision")).toInt(), 12);
        m_sensors = m_sync->value(QStringLiteral("includeSensors")).toBool();
        m_failAt = m_sync->value(QStringLiteral("failAtFrame")).toInt();
        // Thrown before the file is named or opened, so this failure leaves no output behind.
        if (m_sync->value(QStringLiteral("throwAtInitialize")).toBool())
            throw std::runtime_error("Invalid test option");
    }
    m_file.setFileName(fileName);
    if (!m_file.open(QIODevice::WriteOnly)) {
        m_lastError = tr("Cannot open %1: %2").arg(fileName, m_file.errorString());
        return false;
    }
    m_host.logUsageEvent(QStringLiteral("FileExportedTest"));
    // The motion engine's copy and the host's time-code reading, both
    // resolved from the host's process.
    TavPose probe;
    // Two segments, so that the size check below also catches a copy that reports success but
    // carries nothing over. A failed copy only changes the header's last word, not the result of
    // initialize.
    probe.segments.resize(2);
    TavPose copy;
    const bool copied = TavPose_copy(&copy, &probe) == 0 && copy.segments.size() == 2;
    const QString head = QStringLiteral("# TestExport %1 frames %2..%3 rate %4 segments %5 tc %6 engine %7\n")
                             .arg(m_host.filename())
                             .arg(m_host.firstFrame())
                             .arg(m_host.lastFrame())
                             .arg(m_host.frameRate())
                             .arg(m_host.segmentCount())
                             .arg(davrel::timeStampFromTimeString("00:00:01:05", 10))
                             .arg(copied ? QStringLiteral("ok") : QStringLiteral("failed"));
    return write(head.toUtf8());
}

bool TestExport::exportFrame(int frame)
{
    // Tested before the skip, so a frame that would have been skipped is refused as well. The
    // default of -1 matches no frame from 0 up.
    if (frame == m_failAt) {
        m_lastError = tr("Frame %1 refused").arg(frame);
        return false;
    }
    // A skipped frame counts as success, but writes no line and isn't added to m_written.
    if (!m_skip.useFrame(frame))
        return true;
    const KorPoseObject pose = m_host.pose(frame);
    QString line = QStringLiteral("frame %1 valid %2 segments %3").arg(frame).arg(int(pose.isValid())).arg(
        pose.segmentStateCount());
    // An invalid pose still gets its line, with "valid 0" and the segment count but no values.
    if (pose.isValid()) {
        const DvVector p = pose.pos_g(0);
        const DvQuaternion q = pose.q_gb(0, PoseBaseDefault);
        line += QStringLiteral(" time %1 pos").arg(pose.frameTime());
        for (DvSize i = 0; i < p.size; ++i)
            line += QLatin1Char(' ') + QString::number(p.data[i], 'f', m_precision);
        line += QStringLiteral(" q %1 %2 %3 %4")
                    .arg(QString::number(q.w, 'f', m_precision), QString::number(q.x, 'f', m_precision),
                         QString::number(q.y, 'f', m_precision), QString::number(q.z, 'f', m_precision));
        if (m_sensors) {
            const DvVector a = pose.acc_s(0);
            line += QStringLiteral(" acc");
            for (DvSize i = 0; i < a.size; ++i)
                line += QLatin1Char(' ') + QString::number(a.data[i], 'f', m_precision);
        }
    }
    line += QLatin1Char('\n');
    ++m_written;
    return write(line.toUtf8());
}

bool TestExport::finalize(bool aborted)
{
    if (aborted) {
        // After cancelWriting, commit discards what was written and leaves an existing file of
        // that name as it was. It returns false then, which is expected here, so the result is
        // ignored.
        m_file.cancelWriting();
        m_file.commit();
        return true;
    }
    // Buffered data may only reach the disk here, so a full disk can show up now although every
    // write succeeded.
    if (!m_file.commit()) {
        m_lastError = tr("Cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    m_host.logToWindow(0, 1, tr("TestExport wrote %1 frames").arg(m_written), 500, DvTimeStamp_now());
    return true;
}

QString TestExport::lastError() const { return m_lastError; }

bool TestExport::write(const QByteArray& bytes)
{
    // Catches both an error (-1) and a short write.
    if (m_file.write(bytes) != bytes.size()) {
        m_lastError = tr("Cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    return true;
}

TestExportOptionsPage::TestExportOptionsPage(AbstractSettingsSynchronizer* sync) : m_sync(sync) {}

QString TestExportOptionsPage::name() const { return QStringLiteral("Test Export"); }
QString TestExportOptionsPage::trName() const { return tr("Test Export"); }
QString TestExportOptionsPage::category() const { return QStringLiteral("Export"); }
QString TestExportOptionsPage::trCategory() const { return tr("Export"); }
QString TestExportOptionsPage::factoryName() const { return QStringLiteral("TestExportFactory"); }

QWidget* TestExportOptionsPage::createPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* layout = new QFormLayout(page);
    m_frameSkip = new QSpinBox(page);
    m_frameSkip->setRange(0, 10);
    // Clamped to the spin box's range: a stored 25 shows as 10, and apply would then store 10.
    m_frameSkip->setValue(m_sync ? qBound(0, m_sync->value(QStringLiteral("frameSkip")).toInt(), 10) : 0);
    layout->addRow(tr("Frame skip"), m_frameSkip);
    layout->addRow(new QLabel(tr("One line per exported frame"), page));
    return page;
}

void TestExportOptionsPage::apply()
{
    // Stores nothing without a synchronizer or before createPage has made the spin box, but
    // optionsSaved is emitted either way.
    if (m_sync && m_frameSkip)
        m_sync->setValue(QStringLiteral("frameSkip"), m_frameSkip->value());
    emit optionsSaved();
}
