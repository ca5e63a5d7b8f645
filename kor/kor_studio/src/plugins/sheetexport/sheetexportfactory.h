#ifndef SHEETEXPORTFACTORY_H
#define SHEETEXPORTFACTORY_H

// The plug-in object of libsheetexport: registers the spreadsheet
// exporter's settings with the host, keeps (and owns) the synchronizer the
// host returns, and makes exporters and options pages that share it.

#include <korsettings.h>
#include <abstractpluginfactory.h>

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

class SheetExportFactory : public QObject, public AbstractExporterFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "SheetExport")
    Q_INTERFACES(AbstractExporterFactory AbstractPluginFactory)

public:
    // The plug-in's settings: keys, types, defaults, descriptions, accepted values.
    static const KorSettingsTable& settingsTable();
    SheetExportFactory();
    ~SheetExportFactory() override;

    void initializePlugin(AbstractKorStudioPluginInterface& host) override;
    QString orgName() const override;
    QString trName() const override;
    QString extension() const override;
    QString version() const override;
    int type() const override;
    AbstractOptionsPage* optionsPage() override;
    AbstractSettingsSynchronizer* settingsSynchronizer() const override;
    std::unique_ptr<AbstractExporter> doCreate(AbstractKorStudioPluginInterface& host) const override;

    // The registered keys with their defaults and descriptions.
    static void settingsTables(QMap<QString, QVariant>* defaults, QMap<QString, QString>* descriptions);

private:
    AbstractSettingsSynchronizer* m_synchronizer = nullptr;
};

#endif // SHEETEXPORTFACTORY_H
