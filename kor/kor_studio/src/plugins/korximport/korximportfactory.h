#ifndef KORXIMPORTFACTORY_H
#define KORXIMPORTFACTORY_H

// The plug-in object of libkorximport: makes KORX readers. It registers no
// settings and has no options page.

#include <abstractpluginfactory.h>

#include <QObject>

class KorxImportFactory : public QObject, public AbstractImporterFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "KorxImport")
    Q_INTERFACES(AbstractImporterFactory AbstractPluginFactory)

public:
    KorxImportFactory();
    ~KorxImportFactory() override;

    void initializePlugin(AbstractKorStudioPluginInterface& host) override;
    QString orgName() const override;
    QString trName() const override;
    int type() const override;
    QString version() const override;
    AbstractOptionsPage* optionsPage() override;
    QString extension() const override;
    AbstractImporter* create(QObject* parent) override;
};

#endif // KORXIMPORTFACTORY_H
