// korhost list: the plug-ins found, their metadata, settings and defaults, as JSON.

#include "commands.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPair>
#include <QSet>

#include <vector>

namespace {

// What a settings table says of one setting: its type and the values it
// accepts.
void describeSetting(const KorSetting& row, QJsonObject& s)
{
    s.insert(QStringLiteral("type"), KorSetting::typeName(row.type));
    s.insert(QStringLiteral("accepts"), row.accepts());
    QJsonArray allowed;
    // Each choice keeps its stored value as JSON. A name is added only when the table gives one,
    // so a reader of the output has to cope with entries that hold "value" alone.
    for (const KorSettingChoice& c : row.values()) {
        QJsonObject a;
        a.insert(QStringLiteral("value"), toJson(c.value));
        if (!c.name.isEmpty())
            a.insert(QStringLiteral("name"), c.name);
        allowed.append(a);
    }
    // The key is left out altogether when the table lists no choices; an empty array could be read
    // as a setting that accepts nothing.
    if (!allowed.isEmpty())
        s.insert(QStringLiteral("allowed"), allowed);
    // With a range as well, the choices are only what the options page
    // offers.
    if (!allowed.isEmpty() && row.ranged)
        s.insert(QStringLiteral("allowedNote"), QStringLiteral("the options page's choices; any value in range is accepted"));
    if (row.ranged) {
        QJsonObject range;
        range.insert(QStringLiteral("minimum"), row.minimum);
        range.insert(QStringLiteral("maximum"), row.maximum);
        range.insert(QStringLiteral("minimumExclusive"), row.minimumExclusive);
        s.insert(QStringLiteral("range"), range);
    }
}

// Settings that the plug-ins accept and store but whose value changes
// nothing in what they write: list marks them beside their own description.
bool hasNoEffect(const QString& plugin, const QString& key)
{
    // Each pair is a plug-in's IID and a setting's key. Both must match exactly, case included,
    // what describe() passes in: plugin.entry().iid and the key from the defaults. The set is
    // built on the first call and kept for later ones.
    static const QSet<QPair<QString, QString>> inert = {
        {QStringLiteral("SheetExport"), QStringLiteral("generalInfo")},
        {QStringLiteral("KorxExport"), QStringLiteral("includePosition")},
        {QStringLiteral("KorxExport"), QStringLiteral("includeOrientation")},
        {QStringLiteral("VideoExport"), QStringLiteral("videoQuality")},
        {QStringLiteral("BvhOutput"), QStringLiteral("debug")},
    };
    return inert.contains({plugin, key});
}

// A loaded plug-in's description for "list".
QJsonObject describe(LoadedPlugin& plugin, KorHost& host)
{
    QJsonObject o;
    AbstractPluginFactory* f = plugin.factory();
    // The same plug-in seen as a QObject, which the interface queries, the casts and the property
    // lookup below need; f serves the calls of the factory interface.
    QObject* instance = plugin.instance();
    o.insert(QStringLiteral("type"), f->type());
    o.insert(QStringLiteral("orgName"), f->orgName());
    o.insert(QStringLiteral("trName"), f->trName());
    o.insert(QStringLiteral("version"), f->version());
    QJsonObject interfaces;
    // qt_metacast answers null for an interface the object does not declare, so all four ids
    // appear in the output, each with true or false. An exporter would typically show false for
    // the importer id.
    for (const char* iid : {KOR_IID_PLUGINFACTORY, KOR_IID_EXPORTERFACTORY, KOR_IID_IMPORTERFACTORY,
                            KOR_IID_GENERICFACTORY})
        interfaces.insert(QString::fromLatin1(iid), instance->qt_metacast(iid) != nullptr);
    o.insert(QStringLiteral("interfaces"), interfaces);

    // One host serves all the plug-ins in turn, so it has to be told which one is current before
    // that plug-in's initializePlugin runs. The menu entry and the settings are read only after
    // that.
    host.setCurrentPlugin(plugin.entry().iid);
    f->initializePlugin(host);
    o.insert(QStringLiteral("menuEntry"), f->menuEntry());
    // The exporter cast is tried first, so a plug-in that is both is described as an exporter. One
    // that is neither gets no "extension" key.
    if (auto* ef = qobject_cast<AbstractExporterFactory*>(instance)) {
        o.insert(QStringLiteral("extension"), ef->extension());
        o.insert(QStringLiteral("supportsBatchExporting"), ef->supportsBatchExporting());
        o.insert(QStringLiteral("supportsParallelExporting"), ef->supportsParallelExporting());
        o.insert(QStringLiteral("supportsObjectExporting"), ef->supportsObjectExporting());
        o.insert(QStringLiteral("supportsMultipleExports"), ef->supportsMultipleExports());
    } else if (auto* imf = qobject_cast<AbstractImporterFactory*>(instance)) {
        o.insert(QStringLiteral("extension"), imf->extension());
    }
    // The cast gives null when the plug-in has no synchronizer or one that is not the host's own
    // class; the settings table property is then tried instead.
    auto* sync = dynamic_cast<HostSettings*>(f->settingsSynchronizer());
    if (sync) {
        QJsonArray settings;
        // The defaults decide what is listed: a setting that has a table row but no default does
        // not appear here.
        for (auto it = sync->defaults().cbegin(); it != sync->defaults().cend(); ++it) {
            QJsonObject s;
            s.insert(QStringLiteral("key"), it.key());
            s.insert(QStringLiteral("default"), toJson(it.value()));
            s.insert(QStringLiteral("value"), toJson(sync->value(it.key())));
            s.insert(QStringLiteral("description"), sync->descriptions().value(it.key()));
            if (hasNoEffect(plugin.entry().iid, it.key()))
                s.insert(QStringLiteral("note"), QStringLiteral("(no effect)"));
            // A key without a row in the table still keeps its default, value and description, and
            // only lacks the type and the accepted values.
            if (const KorSetting* row = sync->table().find(it.key()))
                describeSetting(*row, s);
            settings.append(s);
        }
        o.insert(QStringLiteral("settings"), settings);
    } else if (const QVariant property = instance->property(kKorSettingsTableProperty); property.isValid()) {
        // A plug-in that keeps its settings itself (the timecode input) and
        // registers none: its table, without stored values.
        const KorSettingsTable table = KorSettingsTable::fromVariant(property);
        QJsonArray settings;
        for (const KorSetting& row : table.rows()) {
            QJsonObject s;
            s.insert(QStringLiteral("key"), row.key);
            s.insert(QStringLiteral("default"), toJson(row.defaultValue));
            s.insert(QStringLiteral("description"), row.description);
            describeSetting(row, s);
            settings.append(s);
        }
        // Same key and entry layout as in the branch above, except that these entries have neither
        // "value" nor "note".
        o.insert(QStringLiteral("settings"), settings);
    }
    return o;
}

} // namespace

// Each plug-in found by the scan gets an entry, made from its catalog data and, if it loads, from
// describe(). One that fails to load stays in the list with its "error" and does not change the
// exit status, which is 2 only when the JSON cannot be printed.
int listCommand(const CommandLine& cl)
{
    KorHost host(std::make_shared<SyntheticRecording>());
    host.setSettingsDir(cl.settingsDir);
    QJsonArray plugins;
    // Keeps the plug-ins loaded until the command returns. It is declared after the host, so they
    // are destroyed before the host they were initialised with.
    std::vector<std::unique_ptr<LoadedPlugin>> loaded;
    for (const PluginEntry& e : cl.catalog.scan()) {
        QJsonObject p;
        p.insert(QStringLiteral("file"), e.path);
        p.insert(QStringLiteral("IID"), e.iid);
        p.insert(QStringLiteral("className"), e.className);
        p.insert(QStringLiteral("metaData"), e.metaData);
        auto plugin = std::make_unique<LoadedPlugin>();
        QString error;
        if (plugin->load(e, &error)) {
            const QJsonObject d = describe(*plugin, host);
            // insert() replaces an existing key, so a key that describe() adds must not be named
            // "file", "IID", "className" or "metaData", or it would hide the catalog's value.
            for (auto it = d.begin(); it != d.end(); ++it)
                p.insert(it.key(), it.value());
        } else {
            p.insert(QStringLiteral("error"), error);
        }
        plugins.append(p);
        loaded.push_back(std::move(plugin));
    }
    QJsonObject root;
    root.insert(QStringLiteral("searchDirs"), QJsonArray::fromStringList(cl.catalog.searchDirs()));
    root.insert(QStringLiteral("plugins"), plugins);
    return printJson(QJsonDocument(root)) ? 0 : 2;
}

