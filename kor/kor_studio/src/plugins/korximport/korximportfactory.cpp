/*
 * Answers the host's questions about the plug-in with fixed values and makes the importers; the
 * object keeps no data, so its methods depend on no order of calls.
 */
#include "korximportfactory.h"

#include "korximport.h"

#include <pluginversion.h>

KorxImportFactory::KorxImportFactory() : QObject(nullptr) {}

KorxImportFactory::~KorxImportFactory() = default;

void KorxImportFactory::initializePlugin(AbstractKorStudioPluginInterface&)
{
    // The reader has no settings to register.
}

QString KorxImportFactory::orgName() const
{
    return QStringLiteral("KORX Importer");
}

QString KorxImportFactory::trName() const
{
    return tr("KORX Importer");
}

int KorxImportFactory::type() const
{
    return ImporterPlugin;
}

QString KorxImportFactory::version() const
{
    return korPluginVersionText();
}

AbstractOptionsPage* KorxImportFactory::optionsPage()
{
    return nullptr;
}

QString KorxImportFactory::extension() const
{
    return QStringLiteral("korx");
}

AbstractImporter* KorxImportFactory::create(QObject* parent)
{
    // Each call gives a new importer with a store of its own, so two imports share no data.
    return new KorxImport(parent);
}
