#ifndef ABSTRACTPLUGINFACTORY_H
#define ABSTRACTPLUGINFACTORY_H

// The plug-in object that the host obtains from qt_plugin_instance(). A
// factory derives QObject first and one of the derived factory interfaces
// second, and lists both that interface and AbstractPluginFactory in
// Q_INTERFACES, so that qobject_cast reaches either; type() then tells the
// host which derived factory it holds.
//
// Calling order: initializePlugin(host) once, before anything but type(),
// the names and version(); optionsPage() and doCreate() only after it.

#include "abstractplugin.h"
#include "korplugininterfaceids.h"

#include <QObject>
#include <QString>

#include <memory>

class AbstractKorStudioPluginInterface;
class AbstractOptionsPage;
class AbstractSettingsSynchronizer;

class AbstractPluginFactory
{
public:
    // State of the motion-capture hardware as the host reports it.
    enum HardwareStatus {
        HardwareUnknown = 0,
        HardwareDisconnected,
        HardwareConnected,
        HardwareRecording,
    };

    // Kinds reported by type().
    enum PluginType {
        GenericPlugin = 0,
        ExporterPlugin = 1,
        ImporterPlugin = 2,
    };

    virtual ~AbstractPluginFactory() = default;

    virtual void initializePlugin(AbstractKorStudioPluginInterface& host) = 0;
    virtual void startPlugin(AbstractKorStudioPluginInterface& host) = 0;
    virtual void stopPlugin() = 0;
    // Display name, untranslated and translated.
    virtual QString orgName() const = 0;
    virtual QString trName() const = 0;
    virtual int type() const = 0;
    virtual QString version() const = 0;
    // A new options page without Qt parent, owned by the caller (null when
    // the plug-in has none).
    virtual AbstractOptionsPage* optionsPage() = 0;
    virtual AbstractSettingsSynchronizer* settingsSynchronizer() const { return nullptr; }
    virtual QString menuEntry() const { return QString(); }
    virtual void onHardwareStatusChanged(AbstractPluginFactory::HardwareStatus) {}
    virtual void onRecordingStarted() {}
    virtual void onRecordingStopped() {}
};

class AbstractExporterFactory : public AbstractPluginFactory
{
public:
    ~AbstractExporterFactory() override = default;

    void startPlugin(AbstractKorStudioPluginInterface&) override {}
    void stopPlugin() override {}
    int type() const override { return ExporterPlugin; }

    // File extension without the dot.
    virtual QString extension() const = 0;
    virtual bool supportsBatchExporting() const { return true; }
    virtual bool supportsParallelExporting() const { return true; }
    virtual bool supportsObjectExporting() const { return false; }
    virtual bool supportsMultipleExports() const { return true; }
    // A new exporter for one export; the caller is its single owner.
    virtual std::unique_ptr<AbstractExporter> doCreate(AbstractKorStudioPluginInterface& host) const = 0;
};

class AbstractImporterFactory : public AbstractPluginFactory
{
public:
    ~AbstractImporterFactory() override = default;

    void startPlugin(AbstractKorStudioPluginInterface&) override {}
    void stopPlugin() override {}
    int type() const override { return ImporterPlugin; }

    // File extension without the dot.
    virtual QString extension() const = 0;
    // A new importer whose Qt parent is parent.
    virtual AbstractImporter* create(QObject* parent) = 0;
};

// Factory of plug-ins that neither export nor import; the plug-in object is
// its own factory and implements startPlugin() and stopPlugin().
class AbstractGenericPluginFactory : public AbstractPluginFactory
{
public:
    ~AbstractGenericPluginFactory() override = default;

    int type() const final { return GenericPlugin; }

    // Stops all of the plug-in's work and forgets the host.
    virtual void terminate() = 0;
};

Q_DECLARE_INTERFACE(AbstractPluginFactory, KOR_IID_PLUGINFACTORY)
Q_DECLARE_INTERFACE(AbstractExporterFactory, KOR_IID_EXPORTERFACTORY)
Q_DECLARE_INTERFACE(AbstractImporterFactory, KOR_IID_IMPORTERFACTORY)
Q_DECLARE_INTERFACE(AbstractGenericPluginFactory, KOR_IID_GENERICFACTORY)

#endif // ABSTRACTPLUGINFACTORY_H
