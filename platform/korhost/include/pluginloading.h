#ifndef PLUGINLOADING_H
#define PLUGINLOADING_H

// Finding and loading the plug-ins of the build the way the host does: the
// Qt plug-in loader reads each file's metadata without loading it, then
// loads the file and casts its instance to the framework's factory
// interfaces.

#include "korhost_export.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class AbstractPluginFactory;
class QPluginLoader;

struct KORHOST_API PluginEntry {
    QString path;
    // The metadata's interface identifier (the plug-in's name) and class.
    QString iid;
    QString className;
    QJsonObject metaData;
};

class KORHOST_API PluginCatalog
{
public:
    // Folders searched, in order: the given ones, then beside the running
    // program (../plugins and ./plugins), then the build's plug-in folder;
    // withDefaults false searches the given folders only.
    explicit PluginCatalog(const QStringList& extraDirs = QStringList(), bool withDefaults = true);

    QStringList searchDirs() const { return m_dirs; }
    // Every file in the folders that Qt accepts as a plug-in.
    QList<PluginEntry> scan() const;
    // A plug-in named by its interface identifier ("KorxExport"), its file
    // name ("libkorxexport.so", "korxexport") or a path; the first match in
    // search order; false with a message when none matches.
    bool find(const QString& name, PluginEntry* entry, QString* error) const;

    static QString builtInPluginDir();

private:
    QStringList m_dirs;
};

// One loaded plug-in; unloading is left to the process' end, as the host
// does, so objects made by the plug-in stay valid.
class KORHOST_API LoadedPlugin
{
public:
    LoadedPlugin();
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool load(const PluginEntry& entry, QString* error);
    const PluginEntry& entry() const { return m_entry; }
    QObject* instance() const { return m_instance; }
    AbstractPluginFactory* factory() const { return m_factory; }

private:
    PluginEntry m_entry;
    std::unique_ptr<QPluginLoader> m_loader;
    QObject* m_instance = nullptr;
    AbstractPluginFactory* m_factory = nullptr;
};

#endif // PLUGINLOADING_H
