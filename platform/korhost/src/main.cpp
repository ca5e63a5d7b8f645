// korhost: the stand-in host on the command line. It loads the plug-ins of
// the build the way the studio application does and drives them over a
// synthetic recording or a recording read by an importer plug-in.

#include "hostrecording.h"
#include "korhost.h"
#include "pluginloading.h"

#include <abstractoptionspage.h>
#include <abstractpluginfactory.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QStandardPaths>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>

namespace {

const char* const kUsage =
    "usage: korhost [--plugins DIR]... [--plugins-only] [--settings DIR] COMMAND ...\n"
    "  list                                   plug-ins found, metadata, settings and defaults (JSON)\n"
    "  export PLUGIN --recording SOURCE --out FILE [--set KEY=VALUE]... [--frames A:B]\n"
    "                [--report FILE]          export a recording through an exporter plug-in\n"
    "  import FILE                            read a recording with an importer plug-in, print a summary\n"
    "  page PLUGIN --png FILE                 render the plug-in's options page offscreen\n"
    "  remote-recording --seconds N --out FILE  record on a loopback recorder, then receive its file\n"
    "Plug-ins are searched in the --plugins folders, then beside the program (../plugins) and in the\n"
    "build's plug-in folder (not with --plugins-only). Settings: one ini file per plug-in in --settings\n"
    "(default: the user's configuration folder, korhost/); --set values hold for one run only.\n"
    "PLUGIN: interface identifier (KorxExport), file name or path.\n"
    "SOURCE: synthetic[:key=value,...] (frames, rate, props, body, fingers, sensors, joints, ergo, com,\n"
    "        contacts, gnss, markers, channels, channelrate, invalid, full) or the path of a recording file.\n";

struct Options {
    QStringList pluginDirs;
    bool pluginsOnly = false;
    QString settingsDir;
    QString command;
    QStringList positional;
    QString recording;
    QString out;
    QString png;
    QString report;
    QString frames;
    QMap<QString, QString> sets;
    int width = 0;
    int height = 0;
};

void printError(const QString& text)
{
    std::fprintf(stderr, "korhost: %s\n", text.toLocal8Bit().constData());
}

bool parseArguments(const QStringList& args, Options* o, QString* error)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto next = [&](QString* target) {
            if (i + 1 >= args.size()) {
                *error = QStringLiteral("%1 needs a value").arg(a);
                return false;
            }
            *target = args[++i];
            return true;
        };
        QString value;
        if (a == QLatin1String("--plugins")) {
            if (!next(&value))
                return false;
            o->pluginDirs << value;
        } else if (a == QLatin1String("--plugins-only")) {
            o->pluginsOnly = true;
        } else if (a == QLatin1String("--settings")) {
            if (!next(&o->settingsDir))
                return false;
        } else if (a == QLatin1String("--recording")) {
            if (!next(&o->recording))
                return false;
        } else if (a == QLatin1String("--out")) {
            if (!next(&o->out))
                return false;
        } else if (a == QLatin1String("--png")) {
            if (!next(&o->png))
                return false;
        } else if (a == QLatin1String("--report")) {
            if (!next(&o->report))
                return false;
        } else if (a == QLatin1String("--frames")) {
            if (!next(&o->frames))
                return false;
        } else if (a == QLatin1String("--width") || a == QLatin1String("--height")) {
            if (!next(&value))
                return false;
            bool ok = false;
            const int v = value.toInt(&ok);
            if (!ok || v <= 0 || v > 8192) {
                *error = QStringLiteral("bad size %1").arg(value);
                return false;
            }
            (a == QLatin1String("--width") ? o->width : o->height) = v;
        } else if (a == QLatin1String("--set")) {
            if (!next(&value))
                return false;
            const int eq = value.indexOf(QLatin1Char('='));
            if (eq <= 0) {
                *error = QStringLiteral("--set needs KEY=VALUE, got \"%1\"").arg(value);
                return false;
            }
            o->sets.insert(value.left(eq), value.mid(eq + 1));
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o->command = QStringLiteral("help");
        } else if (a.startsWith(QLatin1String("--"))) {
            *error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else if (o->command.isEmpty()) {
            o->command = a;
        } else {
            o->positional << a;
        }
    }
    return true;
}

void printJson(const QJsonDocument& doc)
{
    QByteArray text = doc.toJson(QJsonDocument::Indented);
    if (!text.endsWith('\n'))
        text.append('\n');
    std::fputs(text.constData(), stdout);
}

QString defaultSettingsDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("korhost"));
}

QJsonValue toJson(const QVariant& v)
{
    const QJsonValue j = QJsonValue::fromVariant(v);
    return j.isUndefined() ? QJsonValue(v.toString()) : j;
}

// A loaded plug-in's description for "list".
QJsonObject describe(LoadedPlugin& plugin, KorHost& host)
{
    QJsonObject o;
    AbstractPluginFactory* f = plugin.factory();
    QObject* instance = plugin.instance();
    o.insert(QStringLiteral("type"), f->type());
    o.insert(QStringLiteral("orgName"), f->orgName());
    o.insert(QStringLiteral("trName"), f->trName());
    o.insert(QStringLiteral("version"), f->version());
    QJsonObject interfaces;
    for (const char* iid : {KOR_IID_PLUGINFACTORY, KOR_IID_EXPORTERFACTORY, KOR_IID_IMPORTERFACTORY,
                            KOR_IID_GENERICFACTORY})
        interfaces.insert(QString::fromLatin1(iid), instance->qt_metacast(iid) != nullptr);
    o.insert(QStringLiteral("interfaces"), interfaces);

    host.setCurrentPlugin(plugin.entry().iid);
    f->initializePlugin(host);
    o.insert(QStringLiteral("menuEntry"), f->menuEntry());
    if (auto* ef = qobject_cast<AbstractExporterFactory*>(instance)) {
        o.insert(QStringLiteral("extension"), ef->extension());
        o.insert(QStringLiteral("supportsBatchExporting"), ef->supportsBatchExporting());
        o.insert(QStringLiteral("supportsParallelExporting"), ef->supportsParallelExporting());
        o.insert(QStringLiteral("supportsObjectExporting"), ef->supportsObjectExporting());
        o.insert(QStringLiteral("supportsMultipleExports"), ef->supportsMultipleExports());
    } else if (auto* imf = qobject_cast<AbstractImporterFactory*>(instance)) {
        o.insert(QStringLiteral("extension"), imf->extension());
    }
    auto* sync = dynamic_cast<HostSettings*>(f->settingsSynchronizer());
    if (sync) {
        QJsonArray settings;
        for (auto it = sync->defaults().cbegin(); it != sync->defaults().cend(); ++it) {
            QJsonObject s;
            s.insert(QStringLiteral("key"), it.key());
            s.insert(QStringLiteral("default"), toJson(it.value()));
            s.insert(QStringLiteral("value"), toJson(sync->value(it.key())));
            s.insert(QStringLiteral("description"), sync->descriptions().value(it.key()));
            settings.append(s);
        }
        o.insert(QStringLiteral("settings"), settings);
    }
    return o;
}

int commandList(const Options& o, const PluginCatalog& catalog)
{
    KorHost host(std::make_shared<SyntheticRecording>());
    host.setSettingsDir(o.settingsDir);
    QJsonArray plugins;
    std::vector<std::unique_ptr<LoadedPlugin>> loaded;
    for (const PluginEntry& e : catalog.scan()) {
        QJsonObject p;
        p.insert(QStringLiteral("file"), e.path);
        p.insert(QStringLiteral("IID"), e.iid);
        p.insert(QStringLiteral("className"), e.className);
        p.insert(QStringLiteral("metaData"), e.metaData);
        auto plugin = std::make_unique<LoadedPlugin>();
        QString error;
        if (plugin->load(e, &error)) {
            const QJsonObject d = describe(*plugin, host);
            for (auto it = d.begin(); it != d.end(); ++it)
                p.insert(it.key(), it.value());
        } else {
            p.insert(QStringLiteral("error"), error);
        }
        plugins.append(p);
        loaded.push_back(std::move(plugin));
    }
    QJsonObject root;
    root.insert(QStringLiteral("searchDirs"), QJsonArray::fromStringList(catalog.searchDirs()));
    root.insert(QStringLiteral("plugins"), plugins);
    printJson(QJsonDocument(root));
    return 0;
}

// An importer plug-in for the file's extension, loaded and initialised.
bool loadImporter(const PluginCatalog& catalog, const QString& file, KorHost& host, LoadedPlugin& plugin,
                  QString* error)
{
    const QString suffix = QFileInfo(file).suffix();
    for (const PluginEntry& e : catalog.scan()) {
        auto candidate = std::make_unique<LoadedPlugin>();
        QString loadError;
        if (!candidate->load(e, &loadError))
            continue;
        auto* imf = qobject_cast<AbstractImporterFactory*>(candidate->instance());
        if (!imf || candidate->factory()->type() != AbstractPluginFactory::ImporterPlugin)
            continue;
        if (imf->extension().compare(suffix, Qt::CaseInsensitive) != 0)
            continue;
        if (!plugin.load(e, error))
            return false;
        host.setCurrentPlugin(e.iid);
        plugin.factory()->initializePlugin(host);
        plugin.factory()->startPlugin(host);
        return true;
    }
    *error = QStringLiteral("no importer plug-in for .%1 files found (searched: %2)")
                 .arg(suffix, catalog.searchDirs().isEmpty() ? QStringLiteral("no plug-in folder exists")
                                                             : catalog.searchDirs().join(QStringLiteral(", ")));
    return false;
}

// Ctrl-C while a file is read asks the importer to stop.
volatile std::sig_atomic_t gInterrupted = 0;

void onInterrupt(int)
{
    gInterrupted = 1;
}

// Shows progress and passes an interrupt on to the importer, on the
// importer's own thread.
class ImportReporter : public TerminalProgressReporter
{
public:
    ImportReporter() : TerminalProgressReporter(true) {}
    void setProgress(int percent) override
    {
        check();
        TerminalProgressReporter::setProgress(percent);
    }
    void setStatusText(const QString& text) override
    {
        check();
        TerminalProgressReporter::setStatusText(text);
    }
    AbstractImporter* importer = nullptr;

private:
    void check()
    {
        if (gInterrupted && importer && !importer->isAborting())
            importer->abort(true);
    }
};

struct OpenedImport {
    LoadedPlugin plugin;
    ImportReporter reporter;
    std::unique_ptr<AbstractImporter> importer;
    bool initialized = false;
    ~OpenedImport()
    {
        if (importer && initialized)
            importer->finalize(false);
        importer.reset();
    }
};

bool openImport(const PluginCatalog& catalog, const QString& file, KorHost& host, OpenedImport& opened,
                QString* error)
{
    if (!loadImporter(catalog, file, host, opened.plugin, error))
        return false;
    auto* imf = qobject_cast<AbstractImporterFactory*>(opened.plugin.instance());
    AbstractImporter* importer = imf->create(nullptr);
    if (!importer) {
        *error = QStringLiteral("the importer plug-in made no importer");
        return false;
    }
    opened.importer.reset(importer);
    opened.reporter.importer = importer;
    auto previous = std::signal(SIGINT, onInterrupt);
    const bool ok = importer->initialize(file, &opened.reporter);
    std::signal(SIGINT, previous);
    if (!ok) {
        *error = QStringLiteral("import of %1 failed: %2").arg(file, importer->lastError());
        return false;
    }
    opened.initialized = true;
    return true;
}

QString hex(DataTypes flags)
{
    return QStringLiteral("0x%1").arg(quint32(flags.toInt()), 8, 16, QLatin1Char('0'));
}

int commandImport(const Options& o, const PluginCatalog& catalog)
{
    if (o.positional.size() != 1) {
        printError(QStringLiteral("import needs one file"));
        return 1;
    }
    const QString file = o.positional.first();
    KorHost host;
    host.setSettingsDir(o.settingsDir);
    OpenedImport opened;
    QString error;
    if (!openImport(catalog, file, host, opened, &error)) {
        printError(error);
        return opened.importer ? 2 : 1;
    }
    AbstractImporter& im = *opened.importer;
    const ImportedRecording recording(im, file);
    const RecordingInfo& info = recording.info();
    QJsonObject s;
    s.insert(QStringLiteral("file"), QFileInfo(file).absoluteFilePath());
    s.insert(QStringLiteral("importer"), opened.plugin.entry().iid);
    s.insert(QStringLiteral("frameRate"), info.frameRate);
    s.insert(QStringLiteral("frameCount"), info.frameCount);
    s.insert(QStringLiteral("segments"), QJsonArray::fromStringList(info.segmentNames));
    QJsonArray sensors;
    for (int i : info.sensorSegments)
        sensors.append(i);
    s.insert(QStringLiteral("sensorSegments"), sensors);
    s.insert(QStringLiteral("jointCount"), int(info.joints.size()));
    s.insert(QStringLiteral("fingerSegmentsLeft"), int(info.fingerNames[0].size()));
    s.insert(QStringLiteral("fingerSegmentsRight"), int(info.fingerNames[1].size()));
    s.insert(QStringLiteral("externalChannels"), QJsonArray::fromStringList(info.externalChannelNames));
    s.insert(QStringLiteral("markers"), int(info.markers.size()));
    s.insert(QStringLiteral("subjectName"), info.subjectName);
    s.insert(QStringLiteral("subjectColor"), info.subjectColor.isValid() ? info.subjectColor.name() : QString());
    s.insert(QStringLiteral("userComment"), info.userComment);
    s.insert(QStringLiteral("configuration"), info.configuration);
    s.insert(QStringLiteral("userScenario"), info.userScenario);
    s.insert(QStringLiteral("processingQuality"), info.processingQuality);
    s.insert(QStringLiteral("korVersion"), info.applicationVersion);
    s.insert(QStringLiteral("recordingBuild"), info.applicationBuild);
    s.insert(QStringLiteral("recordingTime"), info.recordStartTime.toString(Qt::ISODateWithMs));
    s.insert(QStringLiteral("biomechanicalModel"), info.biomechanicalModel);
    s.insert(QStringLiteral("poseBase"), int(im.poseBase()));
    s.insert(QStringLiteral("availableSegmentData"), hex(info.segmentData));
    s.insert(QStringLiteral("availableSensorData"), hex(info.sensorData));
    s.insert(QStringLiteral("availableJointData"), hex(info.jointData));
    s.insert(QStringLiteral("availableActorData"), hex(info.actorData));
    s.insert(QStringLiteral("availableActorMetadata"), hex(im.availableActorMetadata()));
    s.insert(QStringLiteral("availableFrameData"), hex(im.availableFrameData()));
    TavPose probe;
    s.insert(QStringLiteral("hasNullPose"), im.getNullPose(probe));
    s.insert(QStringLiteral("hasTPose"), im.getTPose(probe));
    if (info.frameCount > 0 && im.getPose(probe, 0)) {
        QJsonObject first;
        first.insert(QStringLiteral("frameIndex"), probe.frameIndex);
        first.insert(QStringLiteral("time"), double(probe.time));
        first.insert(QStringLiteral("absoluteTime"), double(probe.absoluteTime));
        first.insert(QStringLiteral("segmentStates"), int(probe.segments.size()));
        s.insert(QStringLiteral("firstFrame"), first);
    }
    s.insert(QStringLiteral("lastWarning"), im.lastWarning());
    printJson(QJsonDocument(s));
    return 0;
}

bool parseFrames(const QString& text, int count, int* first, int* last, QString* error)
{
    *first = 0;
    *last = count - 1;
    if (text.isEmpty())
        return true;
    const int colon = text.indexOf(QLatin1Char(':'));
    bool ok = true;
    if (colon < 0) {
        *first = *last = text.toInt(&ok);
    } else {
        if (colon > 0)
            *first = text.left(colon).toInt(&ok);
        bool ok2 = true;
        if (colon + 1 < text.size())
            *last = text.mid(colon + 1).toInt(&ok2);
        ok = ok && ok2;
    }
    if (!ok || *first < 0 || *last >= count || *first > *last) {
        *error = QStringLiteral("bad frame range %1 for a recording of %2 frames").arg(text).arg(count);
        return false;
    }
    return true;
}

void writeReport(const QString& path, const KorHost& host, const LoadedPlugin& plugin, int first, int last,
                 int exported)
{
    QJsonObject r;
    r.insert(QStringLiteral("plugin"), plugin.entry().iid);
    r.insert(QStringLiteral("firstFrame"), first);
    r.insert(QStringLiteral("lastFrame"), last);
    r.insert(QStringLiteral("framesOffered"), exported);
    r.insert(QStringLiteral("usageEvents"), QJsonArray::fromStringList(host.usageEvents()));
    QJsonArray lines;
    for (const HostLogLine& l : host.logLines()) {
        QJsonObject line;
        line.insert(QStringLiteral("window"), l.window);
        line.insert(QStringLiteral("level"), l.level);
        line.insert(QStringLiteral("text"), l.text);
        line.insert(QStringLiteral("limit"), l.limit);
        lines.append(line);
    }
    r.insert(QStringLiteral("logLines"), lines);
    r.insert(QStringLiteral("logWindows"), QJsonArray::fromStringList(host.logWindows()));
    QJsonArray pairs;
    for (const auto& p : host.timeCodePairs())
        pairs.append(QJsonArray{double(p.first), double(p.second)});
    r.insert(QStringLiteral("timeCodePairs"), pairs);
    QJsonObject settings;
    for (const HostSettings* s : host.registeredSettings())
        for (auto it = s->defaults().cbegin(); it != s->defaults().cend(); ++it)
            settings.insert(it.key(), toJson(s->value(it.key())));
    r.insert(QStringLiteral("settings"), settings);
    r.insert(QStringLiteral("outOfRangePoseReads"), double(KorPose::outOfRangeReads()));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(r).toJson(QJsonDocument::Indented));
    else
        printError(QStringLiteral("cannot write report %1").arg(path));
}

int commandExport(const Options& o, const PluginCatalog& catalog)
{
    if (o.positional.size() != 1 || o.recording.isEmpty() || o.out.isEmpty()) {
        printError(QStringLiteral("export needs PLUGIN, --recording SOURCE and --out FILE"));
        return 1;
    }
    KorHost host;
    host.setSettingsDir(o.settingsDir);
    host.setEchoLog(true);
    QString error;

    // The recording first: a bad source should fail before any plug-in runs.
    OpenedImport opened;
    std::shared_ptr<HostRecording> recording;
    if (o.recording == QLatin1String("synthetic") || o.recording.startsWith(QLatin1String("synthetic:"))) {
        SyntheticOptions options;
        if (!options.parse(o.recording.mid(10), &error)) {
            printError(error);
            return 1;
        }
        recording = std::make_shared<SyntheticRecording>(options);
    } else {
        if (!QFileInfo(o.recording).isFile()) {
            printError(QStringLiteral("no recording file %1").arg(o.recording));
            return 1;
        }
        if (!openImport(catalog, o.recording, host, opened, &error)) {
            printError(error);
            return opened.importer ? 2 : 1;
        }
        recording = std::make_shared<ImportedRecording>(*opened.importer, o.recording);
    }
    host.setRecording(recording);
    int first = 0, last = -1;
    if (!parseFrames(o.frames, host.frameCount(), &first, &last, &error)) {
        printError(error);
        return 1;
    }
    host.setFrameRange(first, last);

    PluginEntry entry;
    if (!catalog.find(o.positional.first(), &entry, &error)) {
        printError(error);
        return 1;
    }
    LoadedPlugin plugin;
    if (!plugin.load(entry, &error)) {
        printError(error);
        return 1;
    }
    auto* ef = qobject_cast<AbstractExporterFactory*>(plugin.instance());
    if (!ef || plugin.factory()->type() != AbstractPluginFactory::ExporterPlugin) {
        printError(QStringLiteral("%1 is not an exporter plug-in").arg(entry.iid));
        return 1;
    }
    host.setCurrentPlugin(entry.iid);
    host.setOverrides(o.sets);
    ef->initializePlugin(host);
    ef->startPlugin(host);
    if (auto* sync = dynamic_cast<HostSettings*>(ef->settingsSynchronizer()))
        for (auto it = o.sets.cbegin(); it != o.sets.cend(); ++it)
            if (!sync->defaults().contains(it.key()))
                printError(QStringLiteral("warning: %1 registered no setting %2").arg(entry.iid, it.key()));

    KorPose::resetOutOfRangeReads();
    std::unique_ptr<AbstractExporter> exporter = ef->doCreate(host);
    if (!exporter) {
        printError(QStringLiteral("%1 made no exporter").arg(entry.iid));
        ef->stopPlugin();
        return 2;
    }
    int status = 0;
    int offered = 0;
    bool cancelled = false;
    const bool terminal = isatty(2);
    gInterrupted = 0;
    auto previous = std::signal(SIGINT, onInterrupt);
    if (!exporter->initialize(o.out)) {
        printError(QStringLiteral("export failed: %1").arg(exporter->lastError()));
        status = 2;
    } else {
        const int total = last - first + 1;
        for (int f = first; f <= last; ++f) {
            if (gInterrupted) {
                cancelled = true;
                break;
            }
            if (!exporter->exportFrame(f)) {
                printError(QStringLiteral("export failed at frame %1: %2").arg(f).arg(exporter->lastError()));
                status = 2;
                break;
            }
            ++offered;
            if (terminal && (offered % 20 == 0 || f == last))
                std::fprintf(stderr, "\rexporting frame %d of %d (%d%%)", offered, total,
                             total > 0 ? offered * 100 / total : 100);
        }
        if (terminal && total > 0)
            std::fputc('\n', stderr);
        if (!exporter->finalize(status != 0 || cancelled) && status == 0 && !cancelled) {
            printError(QStringLiteral("export failed: %1").arg(exporter->lastError()));
            status = 2;
        }
        if (cancelled && status == 0) {
            printError(QStringLiteral("export cancelled"));
            status = 130;
        }
    }
    std::signal(SIGINT, previous);
    exporter.reset();
    ef->stopPlugin();
    if (KorPose::outOfRangeReads() > 0)
        printError(QStringLiteral("warning: the plug-in read %1 pose values the recording does not hold")
                       .arg(KorPose::outOfRangeReads()));
    if (!o.report.isEmpty())
        writeReport(o.report, host, plugin, first, last, offered);
    if (status == 0)
        std::printf("exported frames %d to %d through %s to %s\n", first, last, entry.iid.toLocal8Bit().constData(),
                    o.out.toLocal8Bit().constData());
    return status;
}

int commandPage(const Options& o, const PluginCatalog& catalog)
{
    if (o.positional.size() != 1 || o.png.isEmpty()) {
        printError(QStringLiteral("page needs PLUGIN and --png FILE"));
        return 1;
    }
    PluginEntry entry;
    QString error;
    if (!catalog.find(o.positional.first(), &entry, &error)) {
        printError(error);
        return 1;
    }
    LoadedPlugin plugin;
    if (!plugin.load(entry, &error)) {
        printError(error);
        return 1;
    }
    KorHost host(std::make_shared<SyntheticRecording>());
    host.setSettingsDir(o.settingsDir);
    host.setCurrentPlugin(entry.iid);
    plugin.factory()->initializePlugin(host);
    std::unique_ptr<AbstractOptionsPage> page(plugin.factory()->optionsPage());
    if (!page) {
        printError(QStringLiteral("%1 has no options page").arg(entry.iid));
        return 2;
    }
    std::unique_ptr<QWidget> widget(page->createPage(nullptr));
    if (!widget) {
        printError(QStringLiteral("the options page of %1 made no widget").arg(entry.iid));
        return 2;
    }
    const QSize hint = widget->sizeHint();
    widget->resize(o.width > 0 ? o.width : std::max(hint.width(), 200), o.height > 0 ? o.height : std::max(hint.height(), 100));
    widget->ensurePolished();
    const QPixmap picture = widget->grab();
    if (!picture.save(o.png, "PNG")) {
        printError(QStringLiteral("cannot write %1").arg(o.png));
        return 2;
    }
    std::printf("%s: page \"%s\" (%dx%d) written to %s\n", entry.iid.toLocal8Bit().constData(),
                page->name().toLocal8Bit().constData(), picture.width(), picture.height(),
                o.png.toLocal8Bit().constData());
    widget.reset();
    return 0;
}

} // namespace

// The remote-recording command group (cmd_remoterecording.cpp).
int remoteRecordingCommand(const QStringList& args);

int main(int argc, char** argv)
{
    // korhost is a headless tool: without a chosen platform it renders
    // offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korhost"));

    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1 && arguments[1] == QLatin1String("remote-recording"))
        return remoteRecordingCommand(arguments.mid(2));

    Options o;
    QString error;
    if (!parseArguments(QCoreApplication::arguments(), &o, &error)) {
        printError(error);
        std::fputs(kUsage, stderr);
        return 1;
    }
    if (o.command.isEmpty() || o.command == QLatin1String("help")) {
        std::fputs(kUsage, o.command.isEmpty() ? stderr : stdout);
        return o.command.isEmpty() ? 1 : 0;
    }
    if (o.settingsDir.isEmpty())
        o.settingsDir = defaultSettingsDir();
    const PluginCatalog catalog(o.pluginDirs, !o.pluginsOnly);
    // Plug-ins may let exceptions through (option parsers of some exporters
    // throw from initialize()); they end the command as a failure.
    try {
        if (o.command == QLatin1String("list"))
            return commandList(o, catalog);
        if (o.command == QLatin1String("export"))
            return commandExport(o, catalog);
        if (o.command == QLatin1String("import"))
            return commandImport(o, catalog);
        if (o.command == QLatin1String("page"))
            return commandPage(o, catalog);
    } catch (const std::exception& e) {
        printError(QStringLiteral("%1 failed: %2").arg(o.command, QString::fromUtf8(e.what())));
        return 2;
    } catch (...) {
        printError(QStringLiteral("%1 failed: unknown exception").arg(o.command));
        return 2;
    }
    printError(QStringLiteral("unknown command %1").arg(o.command));
    std::fputs(kUsage, stderr);
    return 1;
}
