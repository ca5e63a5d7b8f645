// korhost timecode: runs the timecode plug-in ("LtcSync") in the host for a
// number of seconds with decoding switched on, and prints every time-code
// pair the host receives and every line the plug-in logs.

#include "commands.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#ifdef KORHOST_HAS_MULTIMEDIA
#include <audiodevicename.h>
#include <davrel_settingsstore.h>

#include <QAudioDevice>
#include <QMediaDevices>
#endif

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

QString stampText(DvTimeStamp ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The flush after each line lets a reader on a pipe see a pair or a log line when it happens, not
// when the buffer fills or the run ends.
void printLine(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints the host traffic of the plug-in as it arrives.
class TimecodeHost : public KorHost
{
public:
    using KorHost::KorHost;

    // Two values of -1 together mean that the synchronization was dropped. A pair with a single -1
    // is printed like a normal one, and the count at the end of the run uses the same test.
    void setTimeCodeSynchronization(const DvTimeStamp& localTime, const DvTimeStamp& timeCodeTime) override
    {
        KorHost::setTimeCodeSynchronization(localTime, timeCodeTime);
        if (localTime == -1 && timeCodeTime == -1)
            printLine(QStringLiteral("pair cleared"));
        else
            printLine(QStringLiteral("pair timecode %1 %2 local %3 %4")
                          .arg(timeCodeTime)
                          .arg(stampText(timeCodeTime))
                          .arg(localTime)
                          .arg(stampText(localTime)));
    }

    void logToWindow(int window, int level, const QString& text, int limit, const DvTimeStamp& time) override
    {
        KorHost::logToWindow(window, level, text, limit, time);
        static const char* const levels[] = {"log", "info", "warning", "error"};
        // A level outside 0 to 3 falls back to "log" instead of indexing past the table: 2 gives
        // "warning", 7 gives "log". Both texts go in through one arg call, so a %1 inside the
        // plug-in's own text stays as it is.
        printLine(QStringLiteral("log %1 %2")
                      .arg(QString::fromLatin1(level >= 0 && level <= 3 ? levels[level] : "log"), text));
    }
};


} // namespace

// Returns 1 when the setup fails, 130 after an interruption, 2 when the plug-in logged that
// decoding could not be enabled, and otherwise 0, even if no pair arrived.
int timecodeCommand(const CommandLine& cl)
{
    if (cl.isSet("list-devices")) {
#ifdef KORHOST_HAS_MULTIMEDIA
        const QAudioDevice defaultInput = QMediaDevices::defaultAudioInput();
        const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
        for (const QAudioDevice& d : inputs)
            printLine(QStringLiteral("device %1%2").arg(audioDeviceName(d), d == defaultInput ? QStringLiteral(" [default]") : QString()));
        if (inputs.isEmpty())
            printLine(QStringLiteral("no audio input devices"));
        // With --seconds given as well, the list is followed by a normal run.
        if (!cl.isSet("seconds"))
            return 0;
#else
        printError(QStringLiteral("built without Qt Multimedia: no device list"));
        return 1;
#endif
    }
    bool ok = false;
    const int seconds = cl.value("seconds").toInt(&ok);
    // The upper limit of one day also keeps the timer's milliseconds within an int: 86400 * 1000
    // is 86,400,000.
    if (!cl.arguments.isEmpty() || !ok || seconds <= 0 || seconds > 86400)
        return cl.usageError(QStringLiteral("timecode needs --seconds N (1 to 86400)"));

    // The plug-in reads its settings from the application's QSettings and
    // stores them itself (its options page). The run's options (decoding
    // on, the --device given) reach it through a private copy of that file,
    // so that a run stores nothing.
    QTemporaryDir runSettings;
    if (!runSettings.isValid()) {
        printError(QStringLiteral("cannot make a temporary folder: %1").arg(runSettings.errorString()));
        return 1;
    }
    InterruptTemporary runSettingsOnSignal(runSettings.path());
    // Declared before the plug-in and the host, this guard runs after both are destroyed, on every
    // return from here on. The folder is removed first and released second, so it stays registered
    // for as long as it exists.
    const auto removeRunSettings = qScopeGuard([&] {
        runUninterrupted([&] {
            runSettings.remove();
            runSettingsOnSignal.release();
        });
    });
    {
        const QFileInfo stored(QSettings().fileName());
        // The copy keeps the last folder name, because QSettings looks for the same relative path
        // under its new root: .config/Org/App.conf becomes Org/App.conf in the temporary folder.
        const QString copy = QDir(runSettings.path()).filePath(stored.dir().dirName() + QLatin1Char('/') + stored.fileName());
        // Settings that were never stored are no error; the run then starts from an empty file.
        if (!QDir().mkpath(QFileInfo(copy).absolutePath()) || (stored.exists() && !QFile::copy(stored.filePath(), copy))) {
            printError(QStringLiteral("cannot read the settings in %1").arg(stored.filePath()));
            return 1;
        }
        // setPath affects only QSettings objects made afterwards, so the user's file name is taken
        // before it and the plug-in is loaded after it.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, runSettings.path());
        const QString runFile = QSettings().fileName();
        const QString failure = davrel::storeSettings(runFile, [&](QSettings& settings) {
            settings.beginGroup(QStringLiteral("LtcSync"));
            settings.setValue(QStringLiteral("enabled"), true);
            // Without --device, the device selected in the copied settings stays in force.
            if (cl.isSet("device"))
                settings.setValue(QStringLiteral("selectedAudioDevice"), cl.value("device"));
        });
        if (!failure.isEmpty()) {
            printError(QStringLiteral("cannot write the settings in %1: %2").arg(runFile, failure));
            return 1;
        }
    }

    PluginEntry entry;
    QString error;
    LoadedPlugin plugin;
    if (!cl.catalog.find(QStringLiteral("LtcSync"), &entry, &error) || !plugin.load(entry, &error)) {
        printError(error);
        return 1;
    }
    TimecodeHost host;
    host.setCurrentPlugin(entry.iid);
    plugin.factory()->initializePlugin(host);
    plugin.factory()->startPlugin(host);

    auto watching = std::make_unique<InterruptWatch>();
    QTimer end;
    end.setSingleShot(true);
    QObject::connect(&end, &QTimer::timeout, qApp, &QCoreApplication::quit);
    end.start(seconds * 1000);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, qApp, [] {
        // Polling the flag every 100 ms ends the loop soon after an interruption, and the plug-in
        // is still stopped in the normal way.
        if (gInterrupted)
            QCoreApplication::quit();
    });
    watch.start(100);
    QCoreApplication::exec();
    watching.reset();
    plugin.factory()->stopPlugin();

    int pairs = 0;
    for (const auto& p : host.timeCodePairs())
        if (p.first != -1 || p.second != -1)
            ++pairs;
    printLine(QStringLiteral("%1 time-code pairs in %2 s").arg(pairs).arg(seconds));
    // Tested before the log lines, so an interrupted run reports 130 even if enabling had failed
    // too.
    if (gInterrupted)
        return 130;
    for (const HostLogLine& line : host.logLines()) {
        // The failure is recognised by the exact text of the log line; if the plug-in's wording
        // changes, this must change with it, or the run returns 0.
        if (line.text == QLatin1String("Enable failed.")) {
            printError(QStringLiteral("decoding could not be switched on"));
            return 2;
        }
    }
    return 0;
}
