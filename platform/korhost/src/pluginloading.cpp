// Finding and loading plug-ins with Qt's plug-in loader.

#include "pluginloading.h"

#include <abstractpluginfactory.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonValue>
#include <QPluginLoader>

#ifndef KORHOST_PLUGIN_DIR
#define KORHOST_PLUGIN_DIR ""
#endif

QString PluginCatalog::builtInPluginDir()
{
    return QString::fromUtf8(KORHOST_PLUGIN_DIR);
}

// Folders are kept in search order: extraDirs first, then the two folders relative to the
// executable, then the built-in one. Without a QCoreApplication instance appDir stays empty, and
// the executable's folders are skipped.
PluginCatalog::PluginCatalog(const QStringList& extraDirs, bool withDefaults)
{
    QStringList dirs = extraDirs;
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (withDefaults && !appDir.isEmpty()) {
        dirs << QDir(appDir).filePath(QStringLiteral("../plugins"));
        dirs << QDir(appDir).filePath(QStringLiteral("plugins"));
    }
    if (withDefaults && !builtInPluginDir().isEmpty())
        dirs << builtInPluginDir();
    for (const QString& d : dirs) {
        // A path that does not exist has an empty canonical form and drops out here. Links are
        // resolved, so a folder reached by two spellings is kept once, at its earliest position.
        const QString canonical = QFileInfo(d).canonicalFilePath();
        if (!canonical.isEmpty() && QFileInfo(canonical).isDir() && !m_dirs.contains(canonical))
            m_dirs << canonical;
    }
}

namespace {

// Reads the metadata embedded in the file without creating the plug-in's instance. When there is
// none, it returns false and leaves *entry untouched.
bool readEntry(const QString& path, PluginEntry* entry)
{
    QPluginLoader loader(path);
    const QJsonObject meta = loader.metaData();
    if (meta.isEmpty())
        return false;
    entry->path = QFileInfo(path).canonicalFilePath();
    entry->iid = meta.value(QStringLiteral("IID")).toString();
    entry->className = meta.value(QStringLiteral("className")).toString();
    entry->metaData = meta;
    return true;
}

// Strips a leading "lib" and everything from the first dot: "libfoo.so" and "libfoo.bar.so" both
// give "foo".
QString baseName(const QString& fileName)
{
    QString name = QFileInfo(fileName).fileName();
    if (name.startsWith(QLatin1String("lib")))
        name = name.mid(3);
    const int dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

} // namespace

QList<PluginEntry> PluginCatalog::scan() const
{
    QList<PluginEntry> entries;
    QStringList seen;
    for (const QString& dir : m_dirs) {
        // Sorting by name fixes the order within a folder, which find() relies on to choose
        // between matches. A versioned name such as "libfoo.so.1" does not fit the filter.
        const QFileInfoList files =
            QDir(dir).entryInfoList(QStringList() << QStringLiteral("*.so"), QDir::Files, QDir::Name);
        for (const QFileInfo& file : files) {
            PluginEntry entry;
            // entry.path is canonical, so a file linked into several folders is listed once, at
            // its first place.
            if (readEntry(file.absoluteFilePath(), &entry) && !seen.contains(entry.path)) {
                seen << entry.path;
                entries << entry;
            }
        }
    }
    return entries;
}

bool PluginCatalog::find(const QString& name, PluginEntry* entry, QString* error) const
{
    // A name with a slash, or one that is an existing file relative to the working directory, is
    // taken as a path and never falls back to the folder search.
    if (name.contains(QLatin1Char('/')) || QFileInfo(name).isFile()) {
        if (QFileInfo(name).isFile() && readEntry(QFileInfo(name).absoluteFilePath(), entry))
            return true;
        if (error)
            *error = QStringLiteral("%1 is not a plug-in").arg(name);
        return false;
    }
    // The first match in search order wins, so a --plugins folder overrides
    // the build's plug-ins.
    for (const PluginEntry& e : scan()) {
        // Only the base name ignores case. All three tests run per entry, so an earlier base name
        // match beats a later exact IID. File names are those of link targets, not of the links.
        if (e.iid == name || QFileInfo(e.path).fileName() == name ||
            baseName(e.path).compare(name, Qt::CaseInsensitive) == 0) {
            *entry = e;
            return true;
        }
    }
    if (error)
        *error = QStringLiteral("no plug-in named %1 (searched: %2)")
                     .arg(name, m_dirs.isEmpty() ? QStringLiteral("no plug-in folder exists")
                                                 : m_dirs.join(QStringLiteral(", ")));
    return false;
}

LoadedPlugin::LoadedPlugin() = default;

// Destroying the loader leaves the library loaded until the process ends,
// so the factory and the objects it made stay valid.
LoadedPlugin::~LoadedPlugin() = default;

bool LoadedPlugin::load(const PluginEntry& entry, QString* error)
{
    m_entry = entry;
    m_loader.reset(new QPluginLoader(entry.path));
    m_instance = m_loader->instance();
    if (!m_instance) {
        if (error)
            *error = QStringLiteral("cannot load %1: %2").arg(entry.path, m_loader->errorString());
        return false;
    }
    // The cast gives null when the root object does not declare this interface. m_instance then
    // stays set although load() returns false.
    m_factory = qobject_cast<AbstractPluginFactory*>(m_instance);
    if (!m_factory) {
        if (error)
            *error = QStringLiteral("%1 (%2) does not answer the interface %3")
                         .arg(entry.path, entry.className, QStringLiteral(KOR_IID_PLUGINFACTORY));
        return false;
    }
    return true;
}
