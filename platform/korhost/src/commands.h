// What the korhost command groups share: the parsed command line and the
// helpers that more than one group uses. Each group lives in a file
// cmd_<group>.cpp and is one row of the table in main.cpp.
#pragma once

#include "hostrecording.h"
#include "interrupts.h"
#include "korhost.h"
#include "pluginloading.h"

#include <abstractpluginfactory.h>

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>
#include <memory>

// The command line as a command group sees it.
struct CommandLine {
    QString command;
    QStringList arguments; // what follows the command name, options taken out
    QString settingsDir;
    const PluginCatalog& catalog;
    const QCommandLineParser& parser;
    const QString& usage;

    QString value(const char* option) const { return parser.value(QString::fromLatin1(option)); }
    QStringList values(const char* option) const { return parser.values(QString::fromLatin1(option)); }
    bool isSet(const char* option) const { return parser.isSet(QString::fromLatin1(option)); }
    // A bad option value: prints the reason and the usage text; returns 1.
    int usageError(const QString& text) const;
};

// One line "korhost: TEXT" on standard error.
void printError(const QString& text);
// Text on standard output, flushed; false (and the reason on standard
// error) when it cannot be written.
bool printOut(const QString& text);
// Whether printOut() or printJson() has already reported a failure.
bool outputFailureReported();
// Whether path names a file to read; otherwise prints "no WHAT PATH",
// "PATH is a folder, not WHAT" or the system's reason and returns false.
bool inputFileExists(const QString& path, const QString& what);
// Whether path names a file to read that opens; otherwise prints the reason
// as inputFileExists does, or "cannot open WHAT PATH: " and the system's.
bool inputFileOpens(const QString& path, const QString& what);
// Whether path names a recording file that opens (and, for a .korx file,
// holds a korx or kor start tag in its head); otherwise prints the reason in
// one line and returns false.
bool recordingFileOpens(const QString& path);
// Whether path can name a file to write (it is no folder); otherwise
// prints the reason and returns false.
bool outputIsNoFolder(const QString& path, const char* option);
// Whether a written file out is where standard output goes (/dev/stdout and
// its other names, or the pipe, terminal or device descriptor 1 is): then
// the output carries the data alone, and every line printOut() and
// printJson() print goes to standard error instead. Call before any work.
bool claimStandardOutput(const QString& out);
// Whether out is a pipe or terminal (also standard output when it is one);
// a writer that must seek in its file (what) refuses it with one line.
bool outputCanSeek(const QString& out, const QString& what);
// Size and SHA-256 (hex) of a file; false when it cannot be read, with the
// reason in *why where given.
bool fileDigest(const QString& path, qint64* size, QByteArray* sha, QString* why = nullptr);
// Runs Qt's events until done() holds (true) or ms milliseconds have passed
// (false).
bool waitFor(const std::function<bool()>& done, int ms);
bool printJson(const QJsonDocument& doc);
// Refuses an argument that is not valid UTF-8 (file names are passed on as
// QString, which cannot carry other bytes): prints the reason, false.
bool argumentsAreUtf8(int argc, char** argv);
QJsonValue toJson(const QVariant& v);


// Shows progress and passes an interrupt on to the importer, on the
// importer's own thread.
class ImportReporter : public TerminalProgressReporter
{
public:
    ImportReporter() : TerminalProgressReporter(true) {}
    void setProgress(int percent) override;
    void setStatusText(const QString& text) override;
    AbstractImporter* importer = nullptr;

private:
    void check();
};

// A recording file opened through the importer plug-in for its extension.
struct OpenedImport {
    LoadedPlugin plugin;
    ImportReporter reporter;
    std::unique_ptr<AbstractImporter> importer;
    bool initialized = false;
    ~OpenedImport();
};

// The plug-in that the command's first argument names, loaded; prints the
// reason when there is none.
bool loadNamedPlugin(const CommandLine& cl, PluginEntry* entry, LoadedPlugin& plugin);

bool openImport(const PluginCatalog& catalog, const QString& file, KorHost& host, OpenedImport& opened,
                QString* error);

// The recording a --recording SOURCE names: "synthetic[:options]" or a file
// read through its importer plug-in (held in opened). 0, or the exit status
// after the reason was printed.
int openRecording(const CommandLine& cl, const QString& source, KorHost& host, OpenedImport& opened,
                  std::shared_ptr<HostRecording>* recording);

// korhost usage (cmd_usage.cpp): the host's usage statistics.
int usageCommand(const CommandLine& cl);
