// korhost: the stand-in host on the command line. It loads the plug-ins of
// the build the way the studio application does and drives them over a
// synthetic recording or a recording read by an importer plug-in.

#include "commands.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <exception>

int listCommand(const CommandLine& cl);
int exportCommand(const CommandLine& cl);
int importCommand(const CommandLine& cl);
int pageCommand(const CommandLine& cl);
int remoteRecordingCommand(const CommandLine& cl);
int timecodeCommand(const CommandLine& cl);
int videoCommand(const CommandLine& cl);
int phoneCameraCommand(const CommandLine& cl);
int deviceCommand(const CommandLine& cl);
int updateServerCommand(const CommandLine& cl);
int updateDialogCommand(const CommandLine& cl);
int uploadCommand(const CommandLine& cl);

namespace {

struct CommandGroup {
    const char* name;
    int (*run)(const CommandLine&);
    // The options the group reads, separated by spaces; "name=" takes a value.
    const char* options;
    // The group's lines of the usage text.
    const char* usage;
};

// The command groups. To add one, write src/cmd_<group>.cpp defining
// `int <group>Command(const CommandLine&)`, declare it above and add its row
// here: the command name, the function, the options it reads and its lines
// of the usage text. Every option is accepted with every command.
const CommandGroup kGroups[] = {
    {"list", listCommand, "",
     "  list                                   plug-ins found, metadata, settings and defaults (JSON)\n"},
    {"export", exportCommand, "recording= out= set= frames= report=",
     "  export PLUGIN --recording SOURCE --out FILE [--set KEY=VALUE]... [--frames A:B]\n"
     "                [--report FILE]          export a recording through an exporter plug-in\n"},
    {"import", importCommand, "",
     "  import FILE                            read a recording with an importer plug-in, print a summary\n"},
    {"page", pageCommand, "png= width= height=",
     "  page PLUGIN --png FILE                 render the plug-in's options page offscreen\n"},
    // (--recorder and --pc-port: the recorder child that the command starts)
    {"remote-recording", remoteRecordingCommand, "seconds= out= recorder pc-port= recorder-address= port=",
     "  remote-recording --seconds N --out FILE  record on a loopback recorder, then receive its file\n"},
    {"timecode", timecodeCommand, "seconds= device= list-devices",
     "  timecode --seconds N [--device NAME] [--list-devices]\n"
     "                                         decode LTC from a sound card, print time-code pairs and log\n"},
    {"video", videoCommand, "from= to= at=",
     "  video cut IN OUT [--from S] [--to S]   copy seconds S to S of a movie (--to 0: to its end)\n"
     "  video play FILE --recording SOURCE --png FILE [--at S]\n"
     "                                         the video player in step with the recording at S seconds\n"
     "  video cameras                          the cameras and their formats\n"},
    // (--phone and --pc-port: the fake phone child that the command starts)
    {"phone-camera", phoneCameraCommand, "fake-phone seconds= out= png= phone pc-port= phone-address= port=",
     "  phone-camera --fake-phone --seconds N --out DIR [--png FILE]\n"
     "                                         a phone on loopback in the live view: record, receive its file\n"},
    {"device", deviceCommand, "device-id= caller= firmware= access= show-password config=",
     "  device credentials --device-id ID --caller TEXT [--firmware X.Y.Z]\n"
     "         [--access standard|firmware|maintenance] [--show-password]\n"
     "                                         a unit's login: user name, root folder (passwords if asked)\n"
     "  device serial-ports                    the machine's serial ports\n"
     "  device update-jobs --device-id ID [--config FILE]  the firmware-update jobs of a unit\n"},
    {"update-server", updateServerCommand, "server= id= mask= ca= version= dir=",
     "  update-server list --server HOST:PORT --id PRODUCT [--mask M] [--ca FILE]\n"
     "                                         ask the update server for a list (JSON reply or error tree)\n"
     "  update-server download --server HOST:PORT --id PRODUCT --version vX_Y_Z --dir DIR [--ca FILE]\n"
     "                                         download a version's installer over https into DIR\n"},
    {"update-dialog", updateDialogCommand, "server= id= current= beta ca= png=",
     "  update-dialog --server HOST:PORT --id PRODUCT --current X.Y.Z [--beta] [--ca FILE] --png FILE\n"
     "                                         the update dialog filled from the server, saved as a picture\n"},
    {"usage", usageCommand, "server= ca=",
     "  usage status [--server HOST:PORT]      the usage statistics: consent, logs, last upload (JSON)\n"
     "  usage consent on|off                   allow or refuse the usage logs (the user's answer)\n"
     "  usage upload --server HOST:PORT [--ca FILE]\n"
     "                                         upload the finished usage logs, once a day (JSON)\n"},
    {"upload", uploadCommand, "endpoint= chunk-size= credentials=",
     "  upload FILE --endpoint URL [--chunk-size BYTES] [--credentials FILE]\n"
     "                                         upload a file with TUS 1.0.0 (credentials: environment or FILE)\n"},
};

// The options of every command.
const char* const kGlobalOptions = "plugins= plugins-only settings= help";

const char* const kUsageHead = "usage: korhost [--plugins DIR]... [--plugins-only] [--settings DIR] COMMAND ...\n";
const char* const kUsageTail =
    "Plug-ins are searched in the --plugins folders, then beside the program (../plugins) and in the\n"
    "build's plug-in folder (not with --plugins-only). Settings: one ini file per plug-in in --settings\n"
    "(default: the user's configuration folder, korhost/); --set values hold for one run only.\n"
    "PLUGIN: interface identifier (KorxExport), file name or path.\n"
    "SOURCE: synthetic[:key=value,...] (frames, rate, props, body, fingers, sensors, joints, ergo, com,\n"
    "        contacts, gnss, markers, channels, channelrate, invalid, full) or the path of a recording file.\n";

QString usageText()
{
    QString text = QString::fromUtf8(kUsageHead);
    for (const CommandGroup& g : kGroups)
        text += QString::fromUtf8(g.usage);
    return text + QString::fromUtf8(kUsageTail);
}

// Registers the options of a space-separated list that are not registered
// yet (groups may share an option, such as --out); returns the names of
// those that take a value.
QStringList addOptions(QCommandLineParser& parser, const char* list, QStringList& registered)
{
    QStringList withValue;
    for (QString name : QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const bool value = name.endsWith(QLatin1Char('='));
        if (value)
            name.chop(1);
        if (registered.contains(name))
            continue;
        registered << name;
        if (value)
            withValue << name;
        QStringList names{name};
        if (name == QLatin1String("help"))
            names.prepend(QStringLiteral("h"));
        parser.addOption(value ? QCommandLineOption(names, QString(), QStringLiteral("value")) : QCommandLineOption(names));
    }
    return withValue;
}

// The reason a command line was refused, in korhost's own words: the first
// unknown option (or a switch given a value), else the option at the end
// that lacks its value.
QString parseError(const QCommandLineParser& parser, const QStringList& args, const QStringList& withValue)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--"))
            break;
        if (!a.startsWith(QLatin1Char('-')) || a.size() < 2)
            continue;
        const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
        if (parser.unknownOptionNames().contains(name) || (a.contains(QLatin1Char('=')) && !withValue.contains(name)))
            return QStringLiteral("unknown option %1").arg(a);
        if (withValue.contains(name) && !a.contains(QLatin1Char('=')))
            ++i; // its value
    }
    return QStringLiteral("%1 needs a value").arg(args.value(args.size() - 1));
}

QString defaultSettingsDir()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base.isEmpty() ? QString() : QDir(base).filePath(QStringLiteral("korhost"));
}

} // namespace

int main(int argc, char** argv)
{
    // korhost is a headless tool: without a chosen platform it renders
    // offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!argumentsAreUtf8(argc, argv))
        return 1;
    installInterruptHandling();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korhost"));
    // The version of the framework it is built with; usage logs and the
    // update checker read it.
    QApplication::setApplicationVersion(QStringLiteral("2026.4.0"));
    const QString usage = usageText();

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    QStringList registered;
    QStringList withValue = addOptions(parser, kGlobalOptions, registered);
    for (const CommandGroup& g : kGroups)
        withValue += addOptions(parser, g.options, registered);
    const QStringList args = QCoreApplication::arguments();
    if (!parser.parse(args)) {
        printError(parseError(parser, args, withValue));
        std::fputs(usage.toLocal8Bit().constData(), stderr);
        return 1;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(usage.toLocal8Bit().constData(), stdout);
        return 0;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        std::fputs(usage.toLocal8Bit().constData(), stderr);
        return 1;
    }
    const QString command = positional.takeFirst();
    const CommandGroup* group = nullptr;
    for (const CommandGroup& g : kGroups)
        if (command == QLatin1String(g.name))
            group = &g;
    if (!group) {
        printError(QStringLiteral("unknown command %1").arg(command));
        std::fputs(usage.toLocal8Bit().constData(), stderr);
        return 1;
    }

    QString settingsDir = parser.value(QStringLiteral("settings"));
    if (settingsDir.isEmpty())
        settingsDir = defaultSettingsDir();
    const PluginCatalog catalog(parser.values(QStringLiteral("plugins")), !parser.isSet(QStringLiteral("plugins-only")));
    const CommandLine cl{command, positional, settingsDir, catalog, parser, usage};
    // Plug-ins may let exceptions through (option parsers of some exporters
    // throw from initialize()); they end the command as a failure.
    try {
        return group->run(cl);
    } catch (const std::exception& e) {
        printError(QStringLiteral("%1 failed: %2").arg(command, QString::fromUtf8(e.what())));
        return 2;
    } catch (...) {
        printError(QStringLiteral("%1 failed: unknown exception").arg(command));
        return 2;
    }
}
