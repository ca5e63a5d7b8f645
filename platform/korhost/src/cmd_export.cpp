// korhost export: exports a recording (synthetic or read by an importer
// plug-in) through an exporter plug-in, frame by frame, the way the studio
// application does.

#include "commands.h"
#include "exporttarget.h"

#include <davrel_safewrite.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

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
        *error = count > 0 ? QStringLiteral("bad frame range %1 for a recording of %2 frames (--frames A:B within 0:%3)")
                                 .arg(text)
                                 .arg(count)
                                 .arg(count - 1)
                           : QStringLiteral("bad frame range %1: the recording has no frames").arg(text);
        return false;
    }
    return true;
}

bool writeReport(const QString& path, const KorHost& host, const LoadedPlugin& plugin, int first, int last,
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
    const QByteArray text = QJsonDocument(r).toJson(QJsonDocument::Indented);
    // Written the careful way, as every file korhost writes.
    if (const int reason = davrel::writeFileReplacing(QFile::encodeName(path).toStdString(), text.constData(),
                                                      std::size_t(text.size()))) {
        printError(QStringLiteral("cannot write report %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(reason))));
        return false;
    }
    return true;
}

// What the exporter asked for and the recording does not hold, and why
// when the reason is known.
QString missingDataNote(const QString& source)
{
    const bool korx = source.endsWith(QLatin1String(".korx"), Qt::CaseInsensitive);
    QStringList kinds, others;
    bool angles = false;
    for (int k = 0; k < KorPose::OutOfRangeKinds; ++k) {
        const auto kind = KorPose::OutOfRangeKind(k);
        const std::int64_t reads = KorPose::outOfRangeReads(kind);
        if (reads == 0)
            continue;
        const QString text =
            QStringLiteral("%1 (%2 reads)").arg(QLatin1String(KorPose::outOfRangeKindName(kind))).arg(reads);
        kinds << text;
        const bool angle = kind == KorPose::ErgonomicJointAngles || kind == KorPose::FingerJointAngles;
        angles = angles || angle;
        if (!angle)
            others << text;
    }
    if (!korx)
        return QStringLiteral("note: the recording holds no %1 that the plug-in asked for; it got empty values")
            .arg(kinds.join(QStringLiteral(", ")));
    // The angles are missing from every KORX file, the rest only from this
    // one.
    if (!angles)
        return QStringLiteral("note: the recording holds no %1 that the plug-in asked for; it got empty values (they "
                              "were not written into this KORX file)")
            .arg(kinds.join(QStringLiteral(", ")));
    QString text = QStringLiteral(
        "note: a KORX file keeps no ergonomic or finger joint angles, so an export from one leaves those columns empty");
    if (!others.isEmpty())
        text += QStringLiteral("; the plug-in also asked for %1, which this file was written without")
                    .arg(others.join(QStringLiteral(", ")));
    return text;
}

// The exporters that seek in the file they write (a zip package's
// directory, a movie's index), which a pipe cannot take.
bool writerSeeks(const QString& iid)
{
    return iid == QLatin1String("SheetExport") || iid == QLatin1String("VideoExport");
}

// Whether any frame an exporter takes from the range holds a valid pose:
// the first of the range and every (frameSkip + 1)-th after it, with the
// plug-in's own stored frameSkip (one below 0 counts as 0), every frame for
// a plug-in without one.
bool rangeHoldsValidPose(KorHost& host, const AbstractSettingsSynchronizer* settings, int first, int last)
{
    long long step = 1;
    if (settings) {
        bool ok = false;
        const int skip = settings->value(QStringLiteral("frameSkip")).toInt(&ok);
        if (ok && skip > 0)
            step = (long long)skip + 1;
    }
    for (long long f = first; f <= last; f += step) {
        const KorPoseObject pose = host.pose(int(f));
        if (pose.hasPose() && pose.isValid())
            return true;
    }
    return false;
}

} // namespace

int exportCommand(const CommandLine& cl)
{
    // Repeated --set options: the last value of a key holds.
    QMap<QString, QString> sets;
    for (const QString& value : cl.values("set")) {
        const int eq = value.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return cl.usageError(QStringLiteral("--set needs KEY=VALUE, got \"%1\"").arg(value));
        sets.insert(value.left(eq), value.mid(eq + 1));
    }
    const QString source = cl.value("recording");
    const QString out = cl.value("out");
    const QString report = cl.value("report");
    if (cl.arguments.size() != 1 || source.isEmpty() || out.isEmpty()) {
        printError(QStringLiteral("export needs PLUGIN, --recording SOURCE and --out FILE"));
        return 1;
    }
    // Into standard output the data goes alone. A writer that seeks in its
    // file refuses a pipe before any work.
    claimStandardOutput(out);
    {
        PluginEntry named;
        QString unknown;
        if (cl.catalog.find(cl.arguments.first(), &named, &unknown) && writerSeeks(named.iid) &&
            !outputCanSeek(out, named.iid))
            return 1;
    }
    KorHost host;
    host.setSettingsDir(cl.settingsDir);
    host.setEchoLog(true);
    QString error;

    // The recording first: a bad source should fail before any plug-in runs.
    OpenedImport opened;
    std::shared_ptr<HostRecording> recording;
    if (const int status = openRecording(cl, source, host, opened, &recording))
        return status;
    host.setRecording(recording);
    int first = 0, last = -1;
    if (!parseFrames(cl.value("frames"), host.frameCount(), &first, &last, &error)) {
        printError(error);
        return 1;
    }
    host.setFrameRange(first, last);

    PluginEntry entry;
    LoadedPlugin plugin;
    if (!loadNamedPlugin(cl, &entry, plugin))
        return 1;
    auto* ef = qobject_cast<AbstractExporterFactory*>(plugin.instance());
    if (!ef || plugin.factory()->type() != AbstractPluginFactory::ExporterPlugin) {
        printError(QStringLiteral("%1 is not an exporter plug-in").arg(entry.iid));
        return 1;
    }
    host.setCurrentPlugin(entry.iid);
    host.setOverrides(sets);
    ef->initializePlugin(host);
    ef->startPlugin(host);
    // A value the plug-in's settings table does not accept ends the export
    // before anything is written.
    if (!host.refusedOverrides().isEmpty()) {
        for (const QString& reason : host.refusedOverrides())
            printError(QStringLiteral("--set: %1: %2").arg(entry.iid, reason));
        ef->stopPlugin();
        return 1;
    }
    if (auto* sync = dynamic_cast<HostSettings*>(ef->settingsSynchronizer()))
        for (auto it = sets.cbegin(); it != sets.cend(); ++it)
            if (!sync->defaults().contains(it.key()))
                printError(QStringLiteral("warning: %1 registered no setting %2").arg(entry.iid, it.key()));

    // Every exporter treats a range without a valid pose alike: nothing to
    // export, refused before anything is written.
    if (!rangeHoldsValidPose(host, ef->settingsSynchronizer(), first, last)) {
        printError(QStringLiteral("export failed: The export range (frames %1 to %2) holds no valid pose: there is "
                                  "nothing to export.")
                       .arg(first)
                       .arg(last));
        ef->stopPlugin();
        return 2;
    }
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
    // Ctrl-C or SIGTERM ends the export at once, also inside the plug-in's
    // finalize; the private folder goes with it.
    setInterruptText(QStringLiteral("export cancelled"));
    ExportTarget target(out);
    auto reason = [&] { return target.userText(exporter->lastError()); };
    if (!target.error().isEmpty()) {
        printError(QStringLiteral("export failed: %1").arg(target.error()));
        status = 2;
    } else if (!exporter->initialize(target.fileName())) {
        printError(QStringLiteral("export failed: %1").arg(reason()));
        status = 2;
    } else {
        const int total = last - first + 1;
        for (int f = first; f <= last; ++f) {
            if (gInterrupted) {
                cancelled = true;
                break;
            }
            if (!exporter->exportFrame(f)) {
                printError(QStringLiteral("export failed at frame %1: %2").arg(f).arg(reason()));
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
            printError(QStringLiteral("export failed: %1").arg(reason()));
            status = 2;
        }
        if (cancelled && status == 0) {
            tellInterrupted();
            status = 130;
        }
        // Only a complete export replaces anything.
        if (status == 0 && !completeUninterrupted([&] { return target.commit(&error); })) {
            printError(QStringLiteral("export failed: %1").arg(error));
            status = 2;
        }
    }
    exporter.reset();
    ef->stopPlugin();
    if (KorPose::outOfRangeReads() > 0)
        printError(missingDataNote(source));
    if (!report.isEmpty() && !writeReport(report, host, plugin, first, last, offered) && status == 0)
        status = 2;
    if (status == 0 &&
        !printOut(QStringLiteral("exported frames %1 to %2 through %3 to %4\n").arg(first).arg(last).arg(entry.iid, out)))
        status = 2;
    return status;
}

