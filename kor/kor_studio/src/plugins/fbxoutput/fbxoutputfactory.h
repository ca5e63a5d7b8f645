#ifndef FBXOUTPUTFACTORY_H
#define FBXOUTPUTFACTORY_H

// The plug-in object of libfbxoutput: registers the FBX exporter's nine
// settings with the host, keeps (and owns) the synchronizer the host
// returns, and makes the rig the "outputPreset" setting names (Nodes or
// Skeleton) and the options page.

#include <korsettings.h>
#include <abstractpluginfactory.h>

#include <QObject>

class FbxOutputFactory : public QObject, public AbstractExporterFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "FbxOutput")
    Q_INTERFACES(AbstractExporterFactory AbstractPluginFactory)

public:
    // The plug-in's settings: keys, types, defaults, descriptions, accepted values.
    static const KorSettingsTable& settingsTable();
    FbxOutputFactory();
    ~FbxOutputFactory() override;

    void initializePlugin(AbstractKorStudioPluginInterface& host) override;
    QString trName() const override;
    QString orgName() const override;
    QString extension() const override;
    QString version() const override;
    int type() const override;
    AbstractOptionsPage* optionsPage() override;
    bool supportsObjectExporting() const override;
    // The exporter sets the kit's process-wide time mode.
    bool supportsParallelExporting() const override;
    AbstractSettingsSynchronizer* settingsSynchronizer() const override;
    std::unique_ptr<AbstractExporter> doCreate(AbstractKorStudioPluginInterface& host) const override;

private:
    AbstractSettingsSynchronizer* synchronizer = nullptr;
};

#endif // FBXOUTPUTFACTORY_H
