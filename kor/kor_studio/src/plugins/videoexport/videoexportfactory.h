#ifndef VIDEOEXPORTFACTORY_H
#define VIDEOEXPORTFACTORY_H

// The plug-in object of libvideoexport: registers the movie export's four
// settings with the host, keeps (and owns) the synchronizer the host
// returns, and makes exporters and options pages that share it.

#include <korsettings.h>
#include <abstractpluginfactory.h>

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

class VideoExportFactory : public QObject, public AbstractExporterFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "VideoExport")
    Q_INTERFACES(AbstractExporterFactory AbstractPluginFactory)

public:
    // The plug-in's settings: keys, types, defaults, descriptions, accepted values.
    static const KorSettingsTable& settingsTable();
    VideoExportFactory();
    ~VideoExportFactory() override;

    void initializePlugin(AbstractKorStudioPluginInterface& host) override;
    QString orgName() const override;
    QString trName() const override;
    int type() const override;
    QString version() const override;
    AbstractOptionsPage* optionsPage() override;
    AbstractSettingsSynchronizer* settingsSynchronizer() const override;
    // "mp4" or "avi", after the encoder setting.
    QString extension() const override;
    bool supportsBatchExporting() const override { return false; }
    bool supportsMultipleExports() const override { return false; }
    bool supportsObjectExporting() const override { return true; }
    std::unique_ptr<AbstractExporter> doCreate(AbstractKorStudioPluginInterface& host) const override;

private:
    AbstractSettingsSynchronizer* m_synchronizer = nullptr;
};

#endif // VIDEOEXPORTFACTORY_H
