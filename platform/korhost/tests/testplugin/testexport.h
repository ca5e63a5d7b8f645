/*
 * Declares a Qt plug-in factory, an exporter and an options page for it. A settings synchronizer
 * pointer links the three: the factory's starts out null, while the exporter and the page are
 * handed theirs on construction. Each exporter is tied to one host and sends its output to a
 * QSaveFile, so an existing target is replaced only once the file is committed.
 */
#ifndef TESTEXPORT_H
#define TESTEXPORT_H

// A small exporter plug-in that exercises the host: one text line per
// exported frame. It exists for the host's own tests.

#include <korframework.h>

#include <QObject>
#include <QSaveFile>

class TestExportFactory : public QObject, public AbstractExporterFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "TestExport")
    Q_INTERFACES(AbstractExporterFactory AbstractPluginFactory)

public:
    TestExportFactory();
    ~TestExportFactory() override;

    void initializePlugin(AbstractKorStudioPluginInterface& host) override;
    QString orgName() const override;
    QString trName() const override;
    QString version() const override;
    AbstractOptionsPage* optionsPage() override;
    AbstractSettingsSynchronizer* settingsSynchronizer() const override;
    QString extension() const override;
    // The unique_ptr passes ownership of the new exporter to the caller.
    std::unique_ptr<AbstractExporter> doCreate(AbstractKorStudioPluginInterface& host) const override;

private:
    AbstractSettingsSynchronizer* m_sync = nullptr;
};

class TestExport : public QObject, public AbstractExporter
{
    Q_OBJECT

public:
    TestExport(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* sync);
    ~TestExport() override;

    bool initialize(const QString& fileName) override;
    bool exportFrame(int frame) override;
    bool finalize(bool aborted) override;
    QString lastError() const override;

private:
    bool write(const QByteArray& bytes);

    // Held by reference, so the host must outlive the exporter.
    AbstractKorStudioPluginInterface& m_host;
    AbstractSettingsSynchronizer* m_sync;
    QSaveFile m_file;
    FrameSkipRule m_skip;
    int m_precision = 3;
    int m_failAt = -1;
    bool m_sensors = false;
    int m_written = 0;
    QString m_lastError;
};

class TestExportOptionsPage : public AbstractOptionsPage
{
    Q_OBJECT
    Q_INTERFACES(AbstractOptionsPage)

public:
    explicit TestExportOptionsPage(AbstractSettingsSynchronizer* sync);

    QString name() const override;
    QString trName() const override;
    QString category() const override;
    QString trCategory() const override;
    QString factoryName() const override;
    QWidget* createPage(QWidget* parent) override;

public slots:
    void apply() override;

private:
    AbstractSettingsSynchronizer* m_sync;
    // Naming the class in the declaration also declares QSpinBox, so this header needs no widget
    // include.
    class QSpinBox* m_frameSkip = nullptr;
};

#endif // TESTEXPORT_H
