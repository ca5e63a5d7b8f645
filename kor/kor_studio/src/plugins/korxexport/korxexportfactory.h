#ifndef KORXEXPORTFACTORY_H
#define KORXEXPORTFACTORY_H

// The plug-in object of libkorxexport: registers the KORX writer's settings
// with the host, keeps (and owns) the synchronizer the host returns, and
// makes writers and options pages that share it.

#include <korsettings.h>
#include <abstractpluginfactory.h>

#include <QObject>

class KorxExportFactory : public QObject, public AbstractExporterFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "KorxExport")
    Q_INTERFACES(AbstractExporterFactory AbstractPluginFactory)

public:
    // The plug-in's settings: keys, types, defaults, descriptions, accepted values.
    static const KorSettingsTable& settingsTable();
    KorxExportFactory();
    ~KorxExportFactory() override;

    void initializePlugin(AbstractKorStudioPluginInterface& host) override;
    QString orgName() const override;
    QString trName() const override;
    int type() const override;
    QString version() const override;
    AbstractOptionsPage* optionsPage() override;
    AbstractSettingsSynchronizer* settingsSynchronizer() const override;
    QString extension() const override;
    std::unique_ptr<AbstractExporter> doCreate(AbstractKorStudioPluginInterface& host) const override;

private:
    AbstractSettingsSynchronizer* m_synchronizer = nullptr;
};

#endif // KORXEXPORTFACTORY_H
