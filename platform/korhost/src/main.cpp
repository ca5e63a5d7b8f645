// korhost: the stand-in host on the command line. It loads the plug-ins of
// the build the way the studio application does and drives them over a
// synthetic recording or a recording read by an importer plug-in.

#include "commands.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>

#include <dlfcn.h>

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

// One command (or one request of a command group, such as "video cut"):
// the function that runs it (the group's; it reads the request from its
// first argument), the options it reads, the number of arguments it takes
// after its name and its lines of the usage text.
struct Command {
    const char* name;
    const char* request; // null: the command takes no request word
    int (*run)(const CommandLine&);
    // The options, separated by spaces; "name=" takes a value.
    const char* options;
    int maxArguments; // after the command name and request
    const char* usage;
    // The options that name a file the command writes, separated by spaces;
    // "LABEL:N" names its argument N (after the request). Refused before any
    // work when they name a folder.
    const char* outputs = nullptr;
};

// To add a command, write src/cmd_<group>.cpp defining
// `int <group>Command(const CommandLine&)`, declare it above and add its
// rows here.
const Command kCommands[] = {
    {"list", nullptr, listCommand, "", 0,
     "  list                                   plug-ins found, metadata, settings, defaults and accepted values (JSON)\n"},
    {"export", nullptr, exportCommand, "recording= out= set= frames= report=", 1,
     "  export PLUGIN --recording SOURCE --out FILE [--set KEY=VALUE]... [--frames A:B]\n"
     "                [--report FILE]          export a recording through an exporter plug-in\n",
     "out report"},
    {"import", nullptr, importCommand, "", 1,
     "  import FILE                            read a recording with an importer plug-in, print a summary\n"},
    {"page", nullptr, pageCommand, "png= width= height=", 1,
     "  page PLUGIN --png FILE [--width N] [--height N]\n"
     "                                         render the plug-in's options page offscreen\n",
     "png"},
    // (--recorder and --pc-port: the recorder child that the command starts)
    {"remote-recording", nullptr, remoteRecordingCommand, "seconds= out= recorder pc-port= recorder-address= port=", 0,
     "  remote-recording --seconds N --out FILE  record on a loopback recorder, then receive its file\n"
     "  remote-recording --recorder-address HOST:PORT [--port N] --seconds N --out FILE\n"
     "                                         the same with a recorder that runs already (its answers on\n"
     "                                         UDP port N, or one the system picks)\n",
     "out"},
    {"timecode", nullptr, timecodeCommand, "seconds= device= list-devices", 0,
     "  timecode --seconds N [--device NAME] [--list-devices]\n"
     "                                         decode LTC from a sound card, print time-code pairs and log\n"},
    {"video", "cut", videoCommand, "from= to=", 2,
     "  video cut IN OUT [--from S] [--to S]   copy seconds S to S of a movie (--to 0: to its end); the copier\n"
     "                                         lengthens a range shorter than 2 s to 2 s\n",
     "OUT:2"},
    {"video", "play", videoCommand, "recording= png= at=", 1,
     "  video play FILE --recording SOURCE --png FILE [--at S]\n"
     "                                         the video player in step with the recording at S seconds\n",
     "png"},
    {"video", "cameras", videoCommand, "", 0,
     "  video cameras                          the cameras and their formats\n"},
    // (--phone and --pc-port: the fake phone child that the command starts)
    {"phone-camera", nullptr, phoneCameraCommand, "fake-phone seconds= out= png= phone pc-port= phone-address= port=", 0,
     "  phone-camera --fake-phone --seconds N --out DIR [--png FILE]\n"
     "                                         a phone on loopback in the live view: record, receive its file\n"
     "  phone-camera --phone-address HOST:PORT [--port N] --seconds N --out DIR [--png FILE]\n"
     "                                         the same with a phone that runs already (its datagrams on\n"
     "                                         UDP port N, or one the system picks)\n",
     "png"},
    {"device", "credentials", deviceCommand, "device-id= caller= firmware= access= show-password", 0,
     "  device credentials --device-id ID --caller TEXT [--firmware X.Y.Z]\n"
     "         [--access standard|firmware|maintenance] [--show-password]\n"
     "                                         a unit's login: user name, root folder (passwords if asked);\n"
     "                                         a body pack's --caller TEXT has at least 8 bytes\n"},
    {"device", "serial-ports", deviceCommand, "", 0,
     "  device serial-ports                    the machine's serial ports\n"},
    {"device", "update-jobs", deviceCommand, "device-id= config=", 0,
     "  device update-jobs --device-id ID [--config FILE]  the firmware-update jobs of a unit\n"},
    {"update-server", "list", updateServerCommand, "server= id= mask= ca=", 0,
     "  update-server list --server HOST:PORT --id PRODUCT [--mask M] [--ca FILE]\n"
     "                                         ask the update server for a list (JSON reply or error tree)\n"},
    {"update-server", "download", updateServerCommand, "server= id= version= dir= ca=", 0,
     "  update-server download --server HOST:PORT --id PRODUCT --version X.Y.Z --dir DIR [--ca FILE]\n"
     "                                         download a version's installer over https into DIR\n"
     "                                         (the version as the dialog shows it, X.Y.Z, or as vX_Y_Z)\n"},
    {"update-dialog", nullptr, updateDialogCommand, "server= id= current= beta ca= png=", 0,
     "  update-dialog --server HOST:PORT --id PRODUCT --current X.Y.Z [--beta] [--ca FILE] --png FILE\n"
     "                                         the update dialog filled from the server, saved as a picture\n",
     "png"},
    {"usage", "status", usageCommand, "server=", 0,
     "  usage status [--server HOST:PORT]      the usage statistics: consent, logs, last upload (JSON)\n"},
    {"usage", "consent", usageCommand, "", 1,
     "  usage consent on|off                   allow or refuse the usage logs (the user's answer)\n"},
    {"usage", "upload", usageCommand, "server= ca=", 0,
     "  usage upload --server HOST:PORT [--ca FILE]\n"
     "                                         upload the finished usage logs, once a day (JSON)\n"},
    {"upload", nullptr, uploadCommand, "endpoint= chunk-size= credentials=", 1,
     "  upload FILE --endpoint URL [--chunk-size BYTES] [--credentials FILE]\n"
     "                                         upload a file with TUS 1.0.0 (credentials: environment or FILE)\n"},
};

// The options of every command.
const char* const kGlobalOptions = "plugins= plugins-only settings= verbose help";

const char* const kUsageHead =
    "usage: korhost [--plugins DIR]... [--plugins-only] [--settings DIR] [--verbose] COMMAND ...\n"
    "       korhost help [COMMAND]     korhost COMMAND --help\n";
const char* const kUsageTail =
    "Plug-ins are searched in the --plugins folders (which must exist), then beside the program (../plugins)\n"
    "and in the build's plug-in folder (not with --plugins-only). Settings: one ini file per plug-in in the\n"
    "--settings folder (default: the user's configuration folder, korhost/; a new folder inside an existing\n"
    "one starts with the defaults and is made when a setting is stored); --set values hold for one run only\n"
    "and must be values the setting accepts (korhost list shows them). --verbose lets Qt's and FFmpeg's own\n"
    "messages through.\n"
    "PLUGIN: interface identifier (KorxExport), file name or path.\n"
    "SOURCE: synthetic[:key=value,...] (frames, rate, props, body, fingers, sensors, joints, ergo, com,\n"
    "        contacts, gnss, markers, channels, channelrate, invalid, full) or the path of a recording file.\n";

QString usageText()
{
    QString text = QString::fromUtf8(kUsageHead);
    for (const Command& c : kCommands)
        text += QString::fromUtf8(c.usage);
    return text + QString::fromUtf8(kUsageTail);
}

// The usage lines of one command name (all its requests).
QString commandUsage(const QString& name)
{
    QString text = QStringLiteral("usage: korhost [GLOBAL OPTIONS] COMMAND ...   (korhost help: every command, every option)\n");
    for (const Command& c : kCommands)
        if (name == QLatin1String(c.name))
            text += QString::fromUtf8(c.usage);
    return text;
}

struct OptionName {
    QString name;
    bool value = false;
};

QList<OptionName> optionNames(const char* list)
{
    QList<OptionName> names;
    for (QString name : QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const bool value = name.endsWith(QLatin1Char('='));
        if (value)
            name.chop(1);
        names << OptionName{name, value};
    }
    return names;
}

// Whether any command's option of that name takes a value.
bool takesValue(const QString& name)
{
    for (const OptionName& o : optionNames(kGlobalOptions))
        if (o.name == name)
            return o.value;
    for (const Command& c : kCommands)
        for (const OptionName& o : optionNames(c.options))
            if (o.name == name)
                return o.value;
    return false;
}

// The commands that read an option of that name, as "video play, export".
QStringList commandsWithOption(const QString& name)
{
    QStringList list;
    for (const Command& c : kCommands)
        for (const OptionName& o : optionNames(c.options))
            if (o.name == name)
                list << (c.request ? QStringLiteral("%1 %2").arg(QLatin1String(c.name), QLatin1String(c.request))
                                   : QString::fromLatin1(c.name));
    return list;
}

// The words of the command line that are not options or their values.
QStringList wordsOf(const QStringList& args)
{
    QStringList words;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--")) {
            words += args.mid(i + 1);
            break;
        }
        if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
            if (!name.contains(QLatin1Char('=')) && takesValue(name))
                ++i;
            continue;
        }
        words << a;
    }
    return words;
}

void addOptions(QCommandLineParser& parser, const char* list, QStringList& registered, QStringList& withValue)
{
    for (const OptionName& o : optionNames(list)) {
        if (registered.contains(o.name))
            continue;
        registered << o.name;
        if (o.value)
            withValue << o.name;
        QStringList names{o.name};
        if (o.name == QLatin1String("help"))
            names.prepend(QStringLiteral("h"));
        parser.addOption(o.value ? QCommandLineOption(names, QString(), QStringLiteral("value"))
                                 : QCommandLineOption(names));
    }
}

// The reason a command line was refused, in korhost's own words: the first
// unknown option (naming the commands that do read it), or a switch given
// a value, else the option at the end that lacks its value.
QString parseError(const QCommandLineParser& parser, const QStringList& args, const QStringList& withValue,
                   const QString& command)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--"))
            break;
        if (!a.startsWith(QLatin1Char('-')) || a.size() < 2)
            continue;
        const QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
        if (parser.unknownOptionNames().contains(name)) {
            const QStringList others = commandsWithOption(name);
            if (!others.isEmpty())
                return QStringLiteral("%1 is not an option of %2 (it is one of %3)")
                    .arg(a.section(QLatin1Char('='), 0, 0), command, others.join(QStringLiteral(", ")));
            return QStringLiteral("unknown option %1 for %2").arg(a.section(QLatin1Char('='), 0, 0), command);
        }
        if (a.contains(QLatin1Char('=')) && !withValue.contains(name))
            return QStringLiteral("%1 takes no value").arg(a.section(QLatin1Char('='), 0, 0));
        if (withValue.contains(name) && !a.contains(QLatin1Char('=')))
            ++i; // its value
    }
    return QStringLiteral("%1 needs a value").arg(args.value(args.size() - 1));
}

// Standard output once a command has ended: whatever could not be written
// (a full disk, a closed pipe) turns success into status 2.
int checkedOutput(int status)
{
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    const int reason = errno;
    if (!outputFailureReported())
        printError(QStringLiteral("cannot write standard output: %1")
                       .arg(QString::fromLocal8Bit(reason ? std::strerror(reason) : "write error")));
    return status == 0 || status == 1 ? 2 : status;
}

// FFmpeg's own log (hardware decoders probed, streams guessed) goes to
// standard error unless its level is lowered; the process shares one
// libavutil with Qt's media backend.
void setFfmpegQuiet()
{
    for (const char* name : {"libavutil.so.57", "libavutil.so"}) {
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle)
            continue;
        if (auto* setLevel = reinterpret_cast<void (*)(int)>(dlsym(handle, "av_log_set_level")))
            setLevel(8); // AV_LOG_FATAL
        return;
    }
}

bool gVerbose = false;

// What goes through Qt's message channel stays off the terminal unless
// --verbose asks for it: Qt's own notes (platform plug-in, media backend,
// audio service) and the plug-ins' diagnostics, which carry source
// positions for a log; korhost reports every failure itself.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (gVerbose || type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
        std::fflush(stderr);
    }
    if (type == QtFatalMsg)
        std::abort();
}

// Why --settings DIR cannot be the settings folder, or empty: a folder that
// does not exist yet is a new one (the plug-ins' defaults hold until a
// setting is stored), but not a file, a name inside a missing folder or the
// name of one settings file. A trailing slash names the same folder.
QString settingsFolderRefusal(const QString& dir)
{
    QString name = dir;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/')))
        name.chop(1);
    const QFileInfo info(name);
    const QString why = QStringLiteral("--settings needs a folder (korhost keeps one settings file per plug-in in it)");
    if (info.isDir())
        return QString();
    if (info.exists())
        return QStringLiteral("%1; %2 is a file").arg(why, dir);
    if (!info.absoluteDir().exists() || info.suffix().compare(QLatin1String("ini"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("%1; there is no %2").arg(why, dir);
    return QString();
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
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--verbose") == 0 || std::strcmp(argv[i], "-verbose") == 0)
            gVerbose = true;
    qInstallMessageHandler(messageHandler);
    if (!gVerbose)
        setFfmpegQuiet();
    if (!argumentsAreUtf8(argc, argv))
        return 1;
    installInterruptHandling();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("korhost"));
    // One file for the application's own settings (the usage statistics'
    // consent, the update check, the timecode plug-in's group), whatever the
    // command: <configuration folder>/Davrel/korhost.conf.
    QApplication::setOrganizationName(QStringLiteral("Davrel"));
    // The version of the framework it is built with; usage logs and the
    // update checker read it.
    QApplication::setApplicationVersion(QStringLiteral("2026.4.0"));

    const QStringList args = QCoreApplication::arguments();
    const QStringList words = wordsOf(args);
    QString command = words.value(0);
    const bool helpWord = command == QLatin1String("help");
    if (helpWord) {
        // "help video cut" shows what "video cut --help" shows.
        bool knownRequest = false;
        for (const Command& c : kCommands)
            knownRequest = knownRequest || (words.size() == 3 && c.request && words[1] == QLatin1String(c.name) &&
                                            words[2] == QLatin1String(c.request));
        if (words.size() > 2 && !knownRequest) {
            printError(QStringLiteral("help takes one command name, or a command and its request (korhost help video "
                                      "cut, as korhost video cut --help)"));
            return checkedOutput(1);
        }
        command = words.value(1);
        if (command.isEmpty()) {
            printOut(usageText());
            return checkedOutput(0);
        }
    }
    QList<const Command*> rows;
    for (const Command& c : kCommands)
        if (command == QLatin1String(c.name))
            rows << &c;
    if (command.isEmpty()) {
        if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
            printOut(usageText());
            return checkedOutput(0);
        }
        std::fputs(usageText().toLocal8Bit().constData(), stderr);
        return 1;
    }
    if (rows.isEmpty()) {
        printError(QStringLiteral("unknown command %1 (korhost help lists the commands)").arg(command));
        return 1;
    }
    const QString usage = commandUsage(command);
    if (helpWord) {
        printOut(usage);
        return checkedOutput(0);
    }
    // The request of a command group ("video cut").
    const Command* row = rows.first();
    if (row->request) {
        row = nullptr;
        QStringList requests;
        for (const Command* r : rows) {
            requests << QString::fromLatin1(r->request);
            if (words.value(1) == QLatin1String(r->request))
                row = r;
        }
        if (!row) {
            const bool help = args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"));
            if (help && words.size() == 1) {
                printOut(usage);
                return checkedOutput(0);
            }
            printError(words.size() < 2 ? QStringLiteral("%1 needs %2").arg(command, requests.join(QStringLiteral(", ")))
                                        : QStringLiteral("unknown %1 request %2 (it takes %3)")
                                              .arg(command, words.value(1), requests.join(QStringLiteral(", "))));
            std::fputs(usage.toLocal8Bit().constData(), stderr);
            return 1;
        }
    }

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    QStringList registered, withValue;
    addOptions(parser, kGlobalOptions, registered, withValue);
    addOptions(parser, row->options, registered, withValue);
    const QString name = row->request ? QStringLiteral("%1 %2").arg(command, QLatin1String(row->request)) : command;
    if (!parser.parse(args)) {
        printError(parseError(parser, args, withValue, name));
        std::fputs(usage.toLocal8Bit().constData(), stderr);
        return 1;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        printOut(usage);
        return checkedOutput(0);
    }
    QStringList positional = parser.positionalArguments();
    positional.takeFirst();
    const int extra = int(positional.size()) - (row->request ? 1 : 0) - row->maxArguments;
    if (extra > 0) {
        printError(QStringLiteral("%1 takes %2, not %3")
                       .arg(name,
                            row->maxArguments == 0   ? QStringLiteral("no arguments")
                            : row->maxArguments == 1 ? QStringLiteral("one argument")
                                                     : QStringLiteral("%1 arguments").arg(row->maxArguments),
                            positional.mid(positional.size() - extra).join(QLatin1Char(' '))));
        std::fputs(usage.toLocal8Bit().constData(), stderr);
        return 1;
    }

    // Folders that the command would silently do without: refused before
    // any work.
    for (const QString& dir : parser.values(QStringLiteral("plugins"))) {
        const QFileInfo info(dir);
        if (!info.isDir()) {
            printError(info.exists() ? QStringLiteral("--plugins %1 is not a folder").arg(dir)
                                     : QStringLiteral("no plug-in folder %1 (--plugins)").arg(dir));
            return 1;
        }
    }
    QString settingsDir = parser.value(QStringLiteral("settings"));
    if (!settingsDir.isEmpty()) {
        const QString refused = settingsFolderRefusal(settingsDir);
        if (!refused.isEmpty()) {
            printError(refused);
            return 1;
        }
    }
    if (settingsDir.isEmpty())
        settingsDir = defaultSettingsDir();
    // A file the command writes: refused before any work when it names a
    // folder, so that no writer finds out only at its end.
    if (row->outputs) {
        for (const QString& output : QString::fromLatin1(row->outputs).split(QLatin1Char(' '))) {
            const qsizetype colon = output.indexOf(QLatin1Char(':'));
            const QString label = colon < 0 ? QStringLiteral("--") + output : output.left(colon);
            const QString path = colon < 0 ? parser.value(output)
                                           : positional.value(output.mid(colon + 1).toInt() - (row->request ? 0 : 1));
            if (!path.isEmpty() && !outputIsNoFolder(path, label.toLatin1().constData()))
                return 1;
        }
    }
    const PluginCatalog catalog(parser.values(QStringLiteral("plugins")), !parser.isSet(QStringLiteral("plugins-only")));
    const CommandLine cl{command, positional, settingsDir, catalog, parser, usage};
    // Plug-ins may let exceptions through (option parsers of some exporters
    // throw from initialize()); they end the command as a failure.
    int status = 2;
    try {
        status = row->run(cl);
    } catch (const std::exception& e) {
        printError(QStringLiteral("%1 failed: %2").arg(command, QString::fromUtf8(e.what())));
        status = 2;
    } catch (...) {
        printError(QStringLiteral("%1 failed: unknown exception").arg(command));
        status = 2;
    }
    return checkedOutput(status);
}
