// The korhost command run as a subprocess over the test exporter plug-in.

#include "clirun.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <QRegularExpression>

#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using clirun::Outcome;

// Fixture for the tests below. GoogleTest builds a new object for each TEST_F, so a test gets its
// own temporary folder, and korhost's home, configuration, settings and output files all go inside
// it unless the test names another place. A test calls korhost() or korhostIn() and checks the
// Outcome: the exit status, the standard output and the standard error. Runs within one test share
// the same settings folder, so a test that compares two runs must pass the same --set values to
// both.
class Cli : public ::testing::Test
{
protected:
    // A fatal assertion in SetUp keeps the test body from running, so no test goes on with a
    // temporary folder that could not be made and korhost is not started with paths that lead
    // nowhere.
    void SetUp() override
    {
        clirun::ensureApplication();
        ASSERT_TRUE(m_dir.isValid());
    }

    // Only joins the name to the temporary folder; nothing is created or checked. Tests rely on
    // this for files that must not exist yet, and for names in folders that are missing, such as
    // "missing/dir/x.ktest".
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // A command korhost refuses before any work, and its one line.
    struct Refusal {
        // What follows the fixture's own options on the command line: the command, its arguments
        // and its options, without the program's name.
        QStringList args;
        // The message without the "korhost: " in front and the newline at the end. expectRefused
        // adds both and compares the whole of standard error, so the text here must be complete
        // and not just its beginning.
        QString error;
    };
    // Each refusal: status 1, its line alone on standard error, nothing on
    // standard output, and none of the paths neverMade made.
    void expectRefused(const std::vector<Refusal>& cases, const QStringList& neverMade)
    {
        for (const Refusal& c : cases) {
            // The joined arguments serve only as the label of a failed check, to tell which case
            // of the table went wrong. korhost gets the list itself, so an argument that holds a
            // space still arrives as one.
            const std::string line = c.args.join(' ').toStdString();
            const Outcome r = korhost(c.args);
            EXPECT_EQ(r.status, 1) << line;
            // Compared for equality, not with contains: a second line, a usage text or a library's
            // warning on standard error fails the case as well.
            EXPECT_EQ(r.err, QStringLiteral("korhost: ") + c.error + QLatin1Char('\n')) << line;
            EXPECT_EQ(r.out, QString()) << line;
            // Looked at after each case and not once at the end, so that the failure names the
            // command that made the file. A file left by one case also fails the cases after it,
            // so the first failure is the one to look at.
            for (const QString& made : neverMade)
                EXPECT_FALSE(QFile::exists(made)) << line << ": " << made.toStdString();
        }
    }

    // korhost with args; stdoutFile receives its standard output when set.
    // rawTail, a printf format, is appended as arguments of raw bytes (any
    // bytes, which a QString argument cannot carry), split at spaces.
    Outcome korhost(const QStringList& args, const QString& stdoutFile = QString(), const QByteArray& rawTail = {})
    {
        // The usual run: the temporary folder is the home and no other command stands in front of
        // korhost.
        return korhostIn(m_dir.path(), {}, args, stdoutFile, rawTail);
    }

    // korhost run through the command runAs (e.g. setpriv and its options,
    // empty for none), with home, configuration and settings inside home.
    // With runAs, korhost starts in home and its settings folder is given
    // relative to it: the folders above home need not be open to that user.
    Outcome korhostIn(const QString& home, const QStringList& runAs, const QStringList& args,
                      const QString& stdoutFile = QString(), const QByteArray& rawTail = {})
    {
        // Starts from the environment that clirun builds for the temporary folder and then puts
        // the home, configuration and runtime folders inside home. The insertions come after the
        // copy, so they win over values of the same names in it.
        davrel::SpawnOptions options;
        options.outputFile = stdoutFile;
        QProcessEnvironment env = clirun::environment(m_dir);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        options.environment = env;
        if (!runAs.isEmpty())
            options.workingDirectory = home;
        // These options stand before the test's arguments on purpose. "list --plugins" has to end
        // the command line for korhost to report a missing value, and a test that passes its own
        // --settings expects korhost to judge that later one, not the one given here. Putting them
        // after args would change what both kinds of test check.
        QStringList all{QStringLiteral("--plugins"), QStringLiteral(DAVREL_BINARY_DIR "/testplugins"),
                        QStringLiteral("--plugins-only"), QStringLiteral("--settings"),
                        runAs.isEmpty() ? home + QStringLiteral("/settings") : QStringLiteral("settings")};
        all << args;
        // With runAs the first word is the program to start and the rest are its options, followed
        // by korhost's path and arguments; for setpriv the list ends in "--", so that korhost's
        // options are not read as its own. This branch returns before rawTail is looked at, so the
        // two cannot be combined.
        const QString korhostPath = QStringLiteral(DAVREL_BINARY_DIR "/bin/korhost");
        if (!runAs.isEmpty())
            return clirun::run(runAs.first(), runAs.mid(1) + QStringList{korhostPath} + all, options, 60000);
        // Without raw bytes korhost is started directly and no shell sees the arguments, so
        // spaces, quotes and dollar signs in them need no care.
        if (rawTail.isEmpty())
            return clirun::run(korhostPath, all, options, 60000);
        // In "sh -c script korhost args", $0 is korhost's path and "$@" the arguments unchanged.
        // The printf stands outside double quotes, so its output is split at blanks into further
        // arguments. rawTail is written with escapes: the text take\377.ktest stays plain ASCII in
        // the QString and turns into the byte 0xff only inside the shell. A quote or a percent
        // sign in rawTail would be read by the shell or by printf. The exec replaces the shell, so
        // the status is korhost's own.
        const QString script = QStringLiteral("exec \"$0\" \"$@\" $(printf '%1')").arg(QString::fromLatin1(rawTail));
        return clirun::run(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script, korhostPath} + all,
                           options, 60000);
    }

    // Gives the lines of a text file without the empty ones, so the newline at the end adds no
    // entry. A file that is missing or cannot be opened gives an empty list, the same as an empty
    // file; tests that index the result therefore assert its size first.
    QStringList lines(const QString& file) const
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Removes the folder with its contents when the fixture goes, after passed and failed tests
    // alike. To look at what a failed test left behind, turn its automatic removal off.
    QTemporaryDir m_dir;
};

// Reads the whole standard output of "list" as one JSON document, so a stray line printed beside
// it fails the parse. The run names only the test plug-in folder with --plugins-only, which is why
// exactly two plug-ins are expected: one exporter and one importer.
TEST_F(Cli, ListShowsMetadataAndSettings)
{
    const Outcome r = korhost({QStringLiteral("list")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    const QJsonArray plugins = doc.object().value(QStringLiteral("plugins")).toArray();
    // The exact count matters to the sorting below: with two entries, one for each IID, both
    // objects are filled. A new plug-in in the test folder changes this number.
    ASSERT_EQ(plugins.size(), 2);
    // The order in the list is left open. The conditional expression picks the variable to assign
    // to: the entry whose IID is TestExport goes to p, the other one to importer. Should neither
    // be TestExport, p stays empty and the checks on it fail.
    QJsonObject p, importer;
    for (const QJsonValue& v : plugins)
        (v.toObject().value(QStringLiteral("IID")).toString() == QLatin1String("TestExport") ? p : importer) =
            v.toObject();
    EXPECT_EQ(importer.value(QStringLiteral("IID")).toString(), QStringLiteral("TestImport"));
    // The list tells the two kinds apart by number: 2 for the importer here, 1 for the exporter
    // below.
    EXPECT_EQ(importer.value(QStringLiteral("type")).toInt(), 2);
    EXPECT_TRUE(importer.value(QStringLiteral("interfaces")).toObject().value(QStringLiteral("com.davrel.kor.plugin.importer/1.0")).toBool());
    EXPECT_EQ(p.value(QStringLiteral("IID")).toString(), QStringLiteral("TestExport"));
    EXPECT_EQ(p.value(QStringLiteral("className")).toString(), QStringLiteral("TestExportFactory"));
    EXPECT_EQ(p.value(QStringLiteral("type")).toInt(), 1);
    EXPECT_EQ(p.value(QStringLiteral("extension")).toString(), QStringLiteral("ktest"));
    EXPECT_EQ(p.value(QStringLiteral("version")).toString(),
              QStringLiteral("2026.4.0 build 260430012 rev 1777549956 built on 2026-04-30"));
    EXPECT_TRUE(p.value(QStringLiteral("interfaces")).toObject().value(QStringLiteral("com.davrel.kor.pluginfactory/1.0")).toBool());
    EXPECT_TRUE(p.value(QStringLiteral("supportsBatchExporting")).toBool());
    EXPECT_FALSE(p.value(QStringLiteral("supportsObjectExporting")).toBool());
    // Set when the key turns up. Without it a list that lacks frameSkip would pass, since the
    // checks inside the loop would not run at all.
    bool found = false;
    for (const QJsonValue& s : p.value(QStringLiteral("settings")).toArray()) {
        const QJsonObject o = s.toObject();
        if (o.value(QStringLiteral("key")).toString() == QLatin1String("frameSkip")) {
            found = true;
            EXPECT_EQ(o.value(QStringLiteral("default")).toInt(), 0);
            EXPECT_EQ(o.value(QStringLiteral("description")).toString(),
                      QStringLiteral("Frames skipped between exported frames"));
        }
    }
    EXPECT_TRUE(found);
}

// Exports twelve made-up frames with frameSkip=3, checks the text and the report, then repeats the
// run and compares the two files line by line.
TEST_F(Cli, ExportWritesOneLinePerExportedFrame)
{
    const QString out = path(QStringLiteral("walk.ktest"));
    const QString report = path(QStringLiteral("report.json"));
    const Outcome r = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                           QStringLiteral("synthetic:frames=12"), QStringLiteral("--out"), out,
                           QStringLiteral("--set"), QStringLiteral("frameSkip=3"), QStringLiteral("--report"), report});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList text = lines(out);
    // Three frames are skipped after each exported one, so of the frames 0 to 11 the file gets 0,
    // 4 and 8; the next would be 12, which is past the end. With the header that makes four lines.
    // The assertion stops the test here if the count is wrong, since the lines are indexed next.
    ASSERT_EQ(text.size(), 4) << text.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(text[0], QStringLiteral("# TestExport synthetic.kor frames 0..11 rate 60 segments 23 tc 1500 engine ok"));
    EXPECT_TRUE(text[1].startsWith(QStringLiteral("frame 0 valid 1 segments 23 time 0 pos 0.000 0.000 ")));
    // At 60 frames a second frame 4 lies 4 / 60 s after the start, that is 66.7 ms, written as 67.
    // A change in how the time is rounded shows up here.
    EXPECT_TRUE(text[2].startsWith(QStringLiteral("frame 4 valid 1 segments 23 time 67 pos 0.080 ")));
    EXPECT_TRUE(text[3].startsWith(QStringLiteral("frame 8 ")));
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject rep = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(rep.value(QStringLiteral("usageEvents")).toArray().first().toString(), QStringLiteral("FileExportedTest"));
    // The report holds the setting as a number, although --set passed it as text.
    EXPECT_EQ(rep.value(QStringLiteral("settings")).toObject().value(QStringLiteral("frameSkip")).toInt(), 3);
    // All twelve frames count as offered although the file holds three: the skipping is not taken
    // off this count. A host that left out the skipped frames itself would give a smaller number
    // here.
    EXPECT_EQ(rep.value(QStringLiteral("framesOffered")).toInt(), 12);
    EXPECT_EQ(rep.value(QStringLiteral("outOfRangePoseReads")).toInt(), 0);
    // Two runs write the same file.
    const QString again = path(QStringLiteral("again.ktest"));
    // The second run names the plug-in by its library file, the first one by its IID. Both must
    // find the same exporter, and since neither the output path nor the time of the run is part of
    // the text, the files can be compared whole.
    ASSERT_EQ(korhost({QStringLiteral("export"), QStringLiteral("libtestexport.so"), QStringLiteral("--recording"),
                       QStringLiteral("synthetic:frames=12"), QStringLiteral("--out"), again, QStringLiteral("--set"),
                       QStringLiteral("frameSkip=3")})
                  .status,
              0);
    EXPECT_EQ(lines(again), text);
}

// Both ends of --frames belong to the range, and the plug-in is found although its name is written
// in lower case.
TEST_F(Cli, FrameRange)
{
    const QString out = path(QStringLiteral("range.ktest"));
    const Outcome r = korhost({QStringLiteral("export"), QStringLiteral("testexport"), QStringLiteral("--recording"),
                           QStringLiteral("synthetic"), QStringLiteral("--out"), out, QStringLiteral("--frames"),
                           QStringLiteral("2:5")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList text = lines(out);
    // 2:5 means the frames 2, 3, 4 and 5, so four lines and the header. An end that was left out
    // would give four lines in all.
    ASSERT_EQ(text.size(), 5);
    EXPECT_TRUE(text[0].contains(QStringLiteral("frames 2..5")));
    EXPECT_TRUE(text[1].startsWith(QStringLiteral("frame 2 ")));
    EXPECT_TRUE(text[4].startsWith(QStringLiteral("frame 5 ")));
    // Ten frames are numbered 0 to 9, so an end of 10 is one too many. The range is refused with
    // status 1 instead of being cut down to 5:9.
    EXPECT_EQ(korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                       QStringLiteral("synthetic:frames=10"), QStringLiteral("--out"), out, QStringLiteral("--frames"),
                       QStringLiteral("5:10")})
                  .status,
              1);
}

// Tells the two failing statuses apart: 1 when korhost refuses the request before the work, 2 when
// the work has begun and fails. Scripts can rely on the difference, so a check moved from one
// phase to the other changes what they see.
TEST_F(Cli, FailuresExitNonZeroWithTheReason)
{
    const QString out = path(QStringLiteral("fail.ktest"));
    // The test exporter's failAtFrame option makes it refuse frame 3, after the frames 0 to 2 went
    // through. That gives a failure in the middle of an export, when part of the output has been
    // produced.
    const Outcome refused = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                 QStringLiteral("synthetic:frames=10"), QStringLiteral("--out"), out,
                                 QStringLiteral("--set"), QStringLiteral("failAtFrame=3")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("Frame 3 refused"))) << refused.err.toStdString();
    EXPECT_FALSE(QFile::exists(out)) << "an aborted export leaves no file";

    // A missing folder for --out is met when the output is opened during the export, hence status
    // 2 and the "export failed" text. A --out that names an existing folder is caught earlier and
    // gives 1.
    const Outcome unwritable = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                    QStringLiteral("synthetic"), QStringLiteral("--out"),
                                    path(QStringLiteral("missing/dir/x.ktest"))});
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_TRUE(unwritable.err.contains(QStringLiteral("export failed: Cannot open"))) << unwritable.err.toStdString();

    // An unknown plug-in name and an unknown option of the synthetic source are both mistakes of
    // the command line, found before the exporter runs, so both give status 1.
    const Outcome unknown = korhost({QStringLiteral("export"), QStringLiteral("Nope"), QStringLiteral("--recording"),
                                 QStringLiteral("synthetic"), QStringLiteral("--out"), out});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("no plug-in named Nope")));

    const Outcome badSource = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                   QStringLiteral("synthetic:colour=red"), QStringLiteral("--out"), out});
    EXPECT_EQ(badSource.status, 1);
    EXPECT_TRUE(badSource.err.contains(QStringLiteral("unknown synthetic option \"colour\"")));

    // An exception out of the plug-in ends the export as a failure.
    const Outcome thrown = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                    QStringLiteral("synthetic"), QStringLiteral("--out"), out, QStringLiteral("--set"),
                                    QStringLiteral("throwAtInitialize=true")});
    // The exception's text has to reach standard error through the same "export failed" line as an
    // ordinary failure, with status 2. If it escaped, the process would be ended by a signal and
    // the user would see no reason.
    EXPECT_EQ(thrown.status, 2);
    EXPECT_TRUE(thrown.err.contains(QStringLiteral("export failed: Invalid test option"))) << thrown.err.toStdString();

    EXPECT_EQ(korhost({}).status, 1);
    EXPECT_EQ(korhost({QStringLiteral("frobnicate")}).status, 1);
}

// The commands, as their usage lines begin.
const char* const kCommandLines[] = {
    "  list ", "  export PLUGIN", "  import FILE", "  page PLUGIN", "  remote-recording ", "  timecode ",
    "  video cut ", "  video play ", "  video cameras ", "  phone-camera ", "  device credentials ",
    "  device serial-ports ", "  device update-jobs ", "  update-server list ", "  update-server download ",
    "  update-dialog ", "  usage status ", "  usage consent ", "  usage upload ", "  upload FILE",
};

// Without a command the usage goes to standard error with status 1, since nothing useful was asked
// for; when it is requested it goes to standard output with status 0. The text of the first run is
// the measure for the three requests, so the wording can change without a change here.
TEST_F(Cli, UsageOnRequestAndWithoutCommand)
{
    const Outcome none = korhost({});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.err.startsWith(QStringLiteral("usage: korhost [--plugins DIR]..."))) << none.err.toStdString();
    EXPECT_EQ(none.out, QString());
    // The whole usage: every command, on standard output, status 0.
    for (const QStringList& args : {QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("-h")},
                                    QStringList{QStringLiteral("help")}}) {
        const Outcome r = korhost(args);
        const std::string line = args.join(' ').toStdString();
        EXPECT_EQ(r.status, 0) << line;
        EXPECT_EQ(r.out, none.err) << line;
        EXPECT_EQ(r.err, QString()) << line;
        // The comparison above only shows that the texts agree. This loop makes sure that the
        // shared text is complete, so a usage that lost a command in both places still fails.
        for (const char* command : kCommandLines)
            EXPECT_TRUE(r.out.contains(QLatin1String(command))) << line << ": " << command;
    }
}

// One command's usage: its own lines only, the same for "help CMD",
// "CMD --help" and "CMD -h".
TEST_F(Cli, EachCommandHasItsOwnUsage)
{
    // The first words of the commands; a group such as video or device stands here once, for all
    // its requests. A new command needs an entry here and its usage line in kCommandLines.
    const char* const commands[] = {"list",         "export", "import",        "page",          "remote-recording",
                                    "timecode",     "video",  "phone-camera",  "device",        "update-server",
                                    "update-dialog", "usage", "upload"};
    for (const char* command : commands) {
        const QString name = QLatin1String(command);
        const Outcome help = korhost({QStringLiteral("help"), name});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.err, QString()) << command;
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: korhost"))) << help.out.toStdString();
        // Counts the lines that belong to this command. A name that matches no entry of
        // kCommandLines would otherwise pass, as the loop would merely confirm that its usage
        // shows none of the others' lines.
        int own = 0;
        for (const char* line : kCommandLines) {
            // Drops the two leading blanks and takes the first word: "  video cut " gives "video",
            // "  export PLUGIN" gives "export". A group thus owns the lines of all its requests.
            const bool mine = QString::fromLatin1(line).mid(2).section(QLatin1Char(' '), 0, 0) == name;
            own += mine;
            // An equality of two booleans, so it checks both directions: the command's own lines
            // must be there and the lines of the other commands must not.
            EXPECT_EQ(help.out.contains(QLatin1String(line)), mine) << command << ": " << line;
        }
        EXPECT_GT(own, 0) << command;
        for (const char* flag : {"--help", "-h"}) {
            // The flag after the command must give the very text of "help CMD", though the
            // command's arguments and required options are missing: a request for help comes
            // before the check for them.
            const Outcome r = korhost({name, QLatin1String(flag)});
            EXPECT_EQ(r.status, 0) << command << " " << flag;
            EXPECT_EQ(r.out, help.out) << command << " " << flag;
        }
    }
    // A request of a group shows the group's usage.
    EXPECT_EQ(korhost({QStringLiteral("video"), QStringLiteral("cut"), QStringLiteral("--help")}).out,
              korhost({QStringLiteral("help"), QStringLiteral("video")}).out);
    // A mistyped name after help gets the same message as a mistyped command and points to the
    // list of commands. The comparison is for equality, so no usage may follow.
    const Outcome unknown = korhost({QStringLiteral("help"), QStringLiteral("frobnicate")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, QStringLiteral("korhost: unknown command frobnicate (korhost help lists the commands)\n"));
}

// A command line that cannot be parsed: one line with the reason, the
// command's own usage, status 1, nothing done.
TEST_F(Cli, BadCommandLinesShowTheReasonAndTheUsage)
{
    // Several cases name these files as outputs. They are looked for after each run, which shows
    // that korhost stopped before it wrote anything.
    const QString png = path(QStringLiteral("p.png"));
    const QString out = path(QStringLiteral("x.ktest"));
    // One case for each mistake: the arguments, the expected message without its prefix, and the
    // command whose usage must follow. For requests of a group the usage is the whole group's, so
    // a mistake in "video cameras" is followed by the usage of video. Messages that list the
    // commands an option belongs to, or the requests of a group, change when one is added, and
    // then the text here has to change too.
    const struct {
        QStringList args;
        const char* error;
        const char* usageOf;
    } cases[] = {
        {{QStringLiteral("list"), QStringLiteral("--plugins")}, "--plugins needs a value", "list"},
        {{QStringLiteral("list"), QStringLiteral("--settings")}, "--settings needs a value", "list"},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--out")}, "--out needs a value", "export"},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording")},
         "--recording needs a value", "export"},
        {{QStringLiteral("list"), QStringLiteral("--bogus")}, "unknown option --bogus for list", "list"},
        {{QStringLiteral("--colour"), QStringLiteral("list")}, "unknown option --colour for list", "list"},
        {{QStringLiteral("list"), QStringLiteral("--plugins-only=yes")}, "--plugins-only takes no value", "list"},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--set"), QStringLiteral("frameSkip")},
         "--set needs KEY=VALUE, got \"frameSkip\"", "export"},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--set"), QStringLiteral("=3")},
         "--set needs KEY=VALUE, got \"=3\"", "export"},
        // Another command's option, with the command that reads it.
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
          QStringLiteral("synthetic"), QStringLiteral("--out"), out, QStringLiteral("--from"), QStringLiteral("1"),
          QStringLiteral("--to"), QStringLiteral("2")},
         "--from is not an option of export (it is one of video cut)", "export"},
        {{QStringLiteral("page"), QStringLiteral("TestExport"), QStringLiteral("--png"), png, QStringLiteral("--out"), out},
         "--out is not an option of page (it is one of export, remote-recording, phone-camera)", "page"},
        {{QStringLiteral("video"), QStringLiteral("cameras"), QStringLiteral("--png"), png},
         "--png is not an option of video cameras (it is one of page, video play, phone-camera, update-dialog)",
         "video"},
        // Extra arguments.
        {{QStringLiteral("list"), QStringLiteral("extra")}, "list takes no arguments, not extra", "list"},
        {{QStringLiteral("import"), QStringLiteral("a.korx"), QStringLiteral("b.korx")},
         "import takes one argument, not b.korx", "import"},
        {{QStringLiteral("video"), QStringLiteral("cameras"), QStringLiteral("now")},
         "video cameras takes no arguments, not now", "video"},
        {{QStringLiteral("usage"), QStringLiteral("consent"), QStringLiteral("on"), QStringLiteral("off")},
         "usage consent takes one argument, not off", "usage"},
        // Requests of a group.
        {{QStringLiteral("video")}, "video needs cut, play, cameras", "video"},
        {{QStringLiteral("video"), QStringLiteral("dance")}, "unknown video request dance (it takes cut, play, cameras)",
         "video"},
        {{QStringLiteral("page"), QStringLiteral("TestExport"), QStringLiteral("--png"), png, QStringLiteral("--width"),
          QStringLiteral("0")},
         "bad size 0", "page"},
        {{QStringLiteral("page"), QStringLiteral("TestExport"), QStringLiteral("--png"), png, QStringLiteral("--height"),
          QStringLiteral("8193")},
         "bad size 8193", "page"},
        {{QStringLiteral("page"), QStringLiteral("TestExport"), QStringLiteral("--png"), png, QStringLiteral("--width"),
          QStringLiteral("wide")},
         "bad size wide", "page"},
    };
    // Two runs for each case: the mistake itself and "help" for the usage that has to follow it.
    // Taking the usage from korhost keeps its wording out of the table.
    for (const auto& c : cases) {
        const Outcome r = korhost(c.args);
        const std::string line = c.args.join(QLatin1Char(' ')).toStdString();
        const QString usage = korhost({QStringLiteral("help"), QLatin1String(c.usageOf)}).out;
        EXPECT_EQ(r.status, 1) << line;
        // The whole of standard error: one line with the reason, then the usage and nothing more.
        // An option in front of the command is covered too: "--colour list" is reported as unknown
        // for list, so korhost has to know the command before it complains about the option.
        EXPECT_EQ(r.err, QStringLiteral("korhost: ") + QString::fromUtf8(c.error) + QLatin1Char('\n') + usage) << line;
        EXPECT_EQ(r.out, QString()) << line;
        EXPECT_FALSE(QFile::exists(png)) << line;
        EXPECT_FALSE(QFile::exists(out)) << line;
    }
    // A command that does not exist has no usage of its own, so only the one line appears, with a
    // hint at the list.
    const Outcome unknown = korhost({QStringLiteral("frobnicate")});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err, QStringLiteral("korhost: unknown command frobnicate (korhost help lists the commands)\n"));
}

// Every command with the common mistakes of a command line: another
// command's option, a misspelt one, one argument too many, and --help with
// standard output that cannot be written. None of them does any work.
TEST_F(Cli, EveryCommandRefusesTheCommonMistakes)
{
    // The rows are the commands with just as many arguments as they take, so that one more is a
    // surplus and not a missing one supplied. Required options are left out on purpose: the
    // mistake has to be reported before a missing option is.
    const struct {
        QStringList args; // the command, its request and as many arguments as it takes
        // The command as the messages name it, with its request, e.g. "video cut".
        const char* name;
        // The word to give to help: for a request the name of its group, since the group has one
        // usage for all of them.
        const char* group;
    } commands[] = {
        {{QStringLiteral("list")}, "list", "list"},
        {{QStringLiteral("export"), QStringLiteral("TestExport")}, "export", "export"},
        {{QStringLiteral("import"), QStringLiteral("x.ktest")}, "import", "import"},
        {{QStringLiteral("page"), QStringLiteral("TestExport")}, "page", "page"},
        {{QStringLiteral("remote-recording")}, "remote-recording", "remote-recording"},
        {{QStringLiteral("timecode")}, "timecode", "timecode"},
        {{QStringLiteral("video"), QStringLiteral("cut"), QStringLiteral("a.mp4"), QStringLiteral("b.mp4")}, "video cut",
         "video"},
        {{QStringLiteral("video"), QStringLiteral("play"), QStringLiteral("a.mp4")}, "video play", "video"},
        {{QStringLiteral("video"), QStringLiteral("cameras")}, "video cameras", "video"},
        {{QStringLiteral("phone-camera")}, "phone-camera", "phone-camera"},
        {{QStringLiteral("device"), QStringLiteral("credentials")}, "device credentials", "device"},
        {{QStringLiteral("device"), QStringLiteral("serial-ports")}, "device serial-ports", "device"},
        {{QStringLiteral("device"), QStringLiteral("update-jobs")}, "device update-jobs", "device"},
        {{QStringLiteral("update-server"), QStringLiteral("list")}, "update-server list", "update-server"},
        {{QStringLiteral("update-server"), QStringLiteral("download")}, "update-server download", "update-server"},
        {{QStringLiteral("update-dialog")}, "update-dialog", "update-dialog"},
        {{QStringLiteral("usage"), QStringLiteral("status")}, "usage status", "usage"},
        {{QStringLiteral("usage"), QStringLiteral("consent"), QStringLiteral("on")}, "usage consent", "usage"},
        {{QStringLiteral("usage"), QStringLiteral("upload")}, "usage upload", "usage"},
        {{QStringLiteral("upload"), QStringLiteral("x.bin")}, "upload", "upload"},
    };
    // Looked up once. Where the system lacks this device the part with the failing output is left
    // out and the remaining checks still run.
    const bool full = QFile::exists(QStringLiteral("/dev/full"));
    for (const auto& c : commands) {
        const QString usage = korhost({QStringLiteral("help"), QLatin1String(c.group)}).out;
        // A guard for the comparison with endsWith below: were the usage empty, an error ending in
        // a newline would pass without any usage behind it.
        ASSERT_TRUE(usage.startsWith(QStringLiteral("usage: "))) << c.name;
        const QString name = QLatin1String(c.name);
        // Another command's option (export's --frames; video cut's --from
        // for export).
        const bool isExport = name == QLatin1String("export");
        // The option has to exist, but not for the command under test. --frames serves for all but
        // export, which reads it itself; export gets --from of video cut instead. A command that
        // learns one of these options needs another choice here.
        const QString other = isExport ? QStringLiteral("--from") : QStringLiteral("--frames");
        const QString owner = isExport ? QStringLiteral("video cut") : QStringLiteral("export");
        // Beginnings of messages, compared with startsWith. The last one stops after "takes "
        // because the rest depends on the command: "no arguments, not surplus" for one, "one
        // argument, not surplus" for another.
        const struct {
            QStringList extra;
            QString error;
        } mistakes[] = {
            {{other, QStringLiteral("1")},
             QStringLiteral("%1 is not an option of %2 (it is one of %3)").arg(other, name, owner)},
            {{QStringLiteral("--hepl")}, QStringLiteral("unknown option --hepl for %1").arg(name)},
            {{QStringLiteral("--verbos")}, QStringLiteral("unknown option --verbos for %1").arg(name)},
            {{QStringLiteral("surplus")}, QStringLiteral("%1 takes ").arg(name)},
        };
        for (const auto& m : mistakes) {
            const QStringList args = c.args + m.extra;
            const std::string line = args.join(' ').toStdString();
            const Outcome r = korhost(args);
            EXPECT_EQ(r.status, 1) << line;
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("korhost: ") + m.error)) << line << ": " << r.err.toStdString();
            EXPECT_TRUE(r.err.endsWith(QLatin1Char('\n') + usage)) << line << ": " << r.err.toStdString();
            // The usage shows the program's name without a colon behind it, so counting "korhost:
            // " counts the error lines. One means that the first mistake is reported and the
            // missing options of the same command line are not added to it.
            EXPECT_EQ(r.err.count(QStringLiteral("korhost: ")), 1) << line;
            EXPECT_EQ(r.out, QString()) << line;
        }
        // Help wins over required options that are missing: "export TestExport --help" names
        // neither a recording nor an output and still ends with 0.
        const Outcome help = korhost(c.args + QStringList{QStringLiteral("--help")});
        EXPECT_EQ(help.status, 0) << c.name;
        EXPECT_EQ(help.out, usage) << c.name;
        if (full) {
            // /dev/full refuses each write for lack of space. The usage then cannot be delivered,
            // and the command must say so with status 2 instead of ending as if it had been shown.
            const Outcome r = korhost(c.args + QStringList{QStringLiteral("--help")}, QStringLiteral("/dev/full"));
            EXPECT_EQ(r.status, 2) << c.name;
            EXPECT_EQ(r.err, QStringLiteral("korhost: cannot write standard output: No space left on device\n"))
                << c.name;
        }
    }
}

// Files that are missing, folders named as files, plug-ins of the wrong
// kind: the reason in one line, status 1, before any work.
TEST_F(Cli, FilesThatAreMissingOrFoldersAreRefusedFirst)
{
    // A folder with the name of a recording, so that the ending alone passes and only a look at
    // the kind of the entry can tell. The same folder serves as the wrong target for outputs and
    // as a wrong configuration file.
    const QString folder = path(QStringLiteral("take.korx"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Is not created by the test. It stands for a missing file, for a missing folder, and as the
    // parent in none.ktest/take.bin, where the system's reason is expected in the message.
    const QString none = path(QStringLiteral("none.ktest"));
    const QString out = path(QStringLiteral("out.ktest"));
    const QString config = path(QStringLiteral("config.json"));
    // Each case breaks one thing and is otherwise complete enough for korhost to reach the check
    // in question. The video cases are an exception worth knowing: their input is missing too, and
    // the message about the output folder has to come first.
    const struct {
        QStringList args;
        QString error;
    } cases[] = {
        {{QStringLiteral("import"), none}, QStringLiteral("no recording file %1").arg(none)},
        {{QStringLiteral("import"), folder}, QStringLiteral("%1 is a folder, not a recording file").arg(folder)},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"), none,
          QStringLiteral("--out"), out},
         QStringLiteral("no recording file %1").arg(none)},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"), folder,
          QStringLiteral("--out"), out},
         QStringLiteral("%1 is a folder, not a recording file").arg(folder)},
        {{QStringLiteral("export"), QStringLiteral("TestImport"), QStringLiteral("--recording"), QStringLiteral("synthetic"),
          QStringLiteral("--out"), out},
         QStringLiteral("TestImport is not an exporter plug-in")},
        {{QStringLiteral("export"), QStringLiteral("Nope"), QStringLiteral("--recording"), QStringLiteral("synthetic"),
          QStringLiteral("--out"), out},
         QStringLiteral("no plug-in named Nope")},
        {{QStringLiteral("page"), QStringLiteral("Nope"), QStringLiteral("--png"), path(QStringLiteral("p.png"))},
         QStringLiteral("no plug-in named Nope")},
        {{QStringLiteral("upload"), none, QStringLiteral("--endpoint"), QStringLiteral("http://127.0.0.1:9/files")},
         QStringLiteral("no file to upload %1").arg(none)},
        {{QStringLiteral("upload"), folder, QStringLiteral("--endpoint"), QStringLiteral("http://127.0.0.1:9/files")},
         QStringLiteral("%1 is a folder, not a file to upload").arg(folder)},
        {{QStringLiteral("remote-recording"), QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--out"),
          folder},
         QStringLiteral("--out %1 is a folder; it needs the name of a file").arg(folder)},
        // A file in a missing folder, refused before the recorder starts.
        {{QStringLiteral("remote-recording"), QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--out"),
          none + QStringLiteral("/take.bin")},
         QStringLiteral("remote-recording failed: cannot write %1/take.bin: No such file or directory").arg(none)},
        // Every file a command writes, refused as a folder before any work.
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"), QStringLiteral("synthetic"),
          QStringLiteral("--out"), folder},
         QStringLiteral("--out %1 is a folder; it needs the name of a file").arg(folder)},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"), QStringLiteral("synthetic"),
          QStringLiteral("--out"), out, QStringLiteral("--report"), folder},
         QStringLiteral("--report %1 is a folder; it needs the name of a file").arg(folder)},
        {{QStringLiteral("page"), QStringLiteral("TestExport"), QStringLiteral("--png"), folder},
         QStringLiteral("--png %1 is a folder; it needs the name of a file").arg(folder)},
        {{QStringLiteral("video"), QStringLiteral("cut"), none, folder},
         QStringLiteral("OUT %1 is a folder; it needs the name of a file").arg(folder)},
        {{QStringLiteral("video"), QStringLiteral("play"), none, QStringLiteral("--recording"), QStringLiteral("synthetic"),
          QStringLiteral("--png"), folder},
         QStringLiteral("--png %1 is a folder; it needs the name of a file").arg(folder)},
        {{QStringLiteral("phone-camera"), QStringLiteral("--fake-phone"), QStringLiteral("--seconds"), QStringLiteral("1"),
          QStringLiteral("--out"), path(QStringLiteral("phone")), QStringLiteral("--png"), folder},
         QStringLiteral("--png %1 is a folder; it needs the name of a file").arg(folder)},
        {{QStringLiteral("update-dialog"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:9"), QStringLiteral("--id"),
          QStringLiteral("P"), QStringLiteral("--current"), QStringLiteral("1.0.0"), QStringLiteral("--png"), folder},
         QStringLiteral("--png %1 is a folder; it needs the name of a file").arg(folder)},
        {{QStringLiteral("device"), QStringLiteral("update-jobs"), QStringLiteral("--device-id"), QStringLiteral("00B0C0DE"),
          QStringLiteral("--config"), none},
         QStringLiteral("device update-jobs failed: no configuration file %1").arg(none)},
        {{QStringLiteral("device"), QStringLiteral("update-jobs"), QStringLiteral("--device-id"), QStringLiteral("00B0C0DE"),
          QStringLiteral("--config"), folder},
         QStringLiteral("device update-jobs failed: %1 is a folder, not a configuration file").arg(folder)},
        {{QStringLiteral("update-server"), QStringLiteral("download"), QStringLiteral("--server"),
          QStringLiteral("127.0.0.1:9"), QStringLiteral("--id"), QStringLiteral("P"), QStringLiteral("--version"),
          QStringLiteral("2.0.0"), QStringLiteral("--dir"), none},
         QStringLiteral("no folder %1").arg(none)},
    };
    // The message is compared by its beginning, and the single newline shows that nothing follows
    // on another line, such as a usage. The cases with an endpoint or a server name a port on this
    // machine; had the command tried to connect first, the message would tell of the connection
    // and not of the file.
    for (const auto& c : cases) {
        const std::string line = c.args.join(' ').toStdString();
        const Outcome r = korhost(c.args);
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("korhost: ") + c.error)) << line << ": " << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << line << ": " << r.err.toStdString();
        EXPECT_EQ(r.out, QString()) << line;
        EXPECT_FALSE(QFile::exists(out)) << line;
    }

    // A configuration file that holds no configuration, and why.
    const struct {
        // The five contents fail at different stages: no bytes, broken JSON, JSON that is an
        // array, an object without entries, and a file over the size limit. The last one is 9 <<
        // 20 = 9437184 blanks against a limit of 8 MiB = 8388608 bytes; as blanks are no JSON
        // either, the message also shows that the size is checked before the parse.
        QByteArray bytes;
        QString error;
    } configs[] = {
        {QByteArray(), QStringLiteral("the configuration file %1 is empty").arg(config)},
        {QByteArrayLiteral("{ \"jobs\": "), QStringLiteral("the configuration file %1 is not JSON: ").arg(config)},
        {QByteArrayLiteral("[1, 2]"), QStringLiteral("the configuration file %1 holds no JSON object").arg(config)},
        {QByteArrayLiteral("{}"), QStringLiteral("the configuration file %1 holds an empty JSON object").arg(config)},
        {QByteArray(9 << 20, ' '), QStringLiteral("the configuration file %1 is larger than 8 MiB").arg(config)},
    };
    for (const auto& c : configs) {
        // The same file is written anew for each case. Truncating it keeps bytes of a longer
        // earlier case from staying behind a shorter one, and closing it before the run brings the
        // buffered bytes to the file korhost reads.
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        const Outcome r = korhost({QStringLiteral("device"), QStringLiteral("update-jobs"), QStringLiteral("--device-id"),
                                   QStringLiteral("00B0C0DE"), QStringLiteral("--config"), config});
        // Only the beginning of the contents goes into the failure text; the last case would print
        // nine million blanks.
        EXPECT_EQ(r.status, 1) << c.bytes.left(64).toStdString();
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("korhost: device update-jobs failed: ") + c.error))
            << r.err.toStdString();
    }
}

// A recording that cannot be opened, or a .korx file that is no KORX
// document, is refused with the reason in one line before any plug-in reads
// it, for import and for export alike.
TEST_F(Cli, RecordingsThatDoNotOpenOrAreNoKorxAreRefusedFirst)
{
    const QString out = path(QStringLiteral("out.ktest"));
    // Builds the two command lines that read a recording, an import and an export of the same
    // file, so that both go through the same expectations.
    auto both = [&](const QString& file) {
        return std::vector<QStringList>{{QStringLiteral("import"), file},
                                        {QStringLiteral("export"), QStringLiteral("TestExport"),
                                         QStringLiteral("--recording"), file, QStringLiteral("--out"), out}};
    };
    // True only when the file opened, took all the bytes and was flushed. The callers assert it,
    // so a full disk shows up here and not as a puzzling answer from korhost.
    auto write = [](const QString& file, const QByteArray& bytes) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
    };

    // Files that carry the ending but not the contents. The byte arrays with zero bytes in them
    // are given a length, as the constructor would otherwise stop at the first zero. The string
    // with \x20 is split behind it so that the f of "ftyp" is not read as a further hex digit.
    // "movie.KORX" shows that the ending counts in capitals too. In "late.korx" the element starts
    // at offset 10240, just behind the last byte that is searched.
    const struct {
        const char* name;
        QByteArray bytes;
    } others[] = {
        {"empty.korx", QByteArray()},
        {"notes.korx", QByteArrayLiteral("plain text, no recording\n")},
        {"archive.korx", QByteArray("PK\x03\x04\x14\0\0\0\x08\0", 10) + QByteArray(200, '\x5a')},
        {"movie.KORX", QByteArray("\0\0\0\x20" "ftypisom\0\0\x02\0isomiso2avc1mp41", 32)},
        {"late.korx", QByteArray(10240, ' ') + "<korx version=\"4\">"},
    };
    for (const auto& o : others) {
        const QString file = path(QString::fromLatin1(o.name));
        ASSERT_TRUE(write(file, o.bytes));
        for (const QStringList& args : both(file)) {
            const Outcome r = korhost(args);
            EXPECT_EQ(r.status, 1) << o.name;
            // The same text for all the files, compared whole: the message speaks of the missing
            // element and does not guess what the file is instead.
            EXPECT_EQ(r.err, QStringLiteral("korhost: %1 is not a KORX file (no <korx> or <kor> element in its first "
                                            "10240 bytes)\n")
                                 .arg(file))
                << r.err.toStdString();
            EXPECT_EQ(r.out, QString());
        }
    }
    // A KORX document passes (and meets the missing importer here).
    const QString korx = path(QStringLiteral("head.korx"));
    // The counterpart: a small document with the element near its start has to get past the check.
    // It then stops at the next step, as no test plug-in imports .korx files, and that different
    // message is the proof.
    ASSERT_TRUE(write(korx, "<?xml version=\"1.0\"?>\n<korx version=\"4\">\n</korx>\n"));
    EXPECT_TRUE(korhost({QStringLiteral("import"), korx}).err.contains(QStringLiteral("no importer plug-in")));

    // A file of mode 0600 read by another user: the system's reason. As
    // root the run is made as the unprivileged user 65534 through setpriv
    // (in a folder of that user's, holding root's file); as any other user
    // the file's owner is shut out by mode 0.
    const QString shared = path(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    // Stays empty unless the test runs as root. Whether it is empty decides, further down, how the
    // file is named, which mode it gets and where the output goes.
    QStringList runAs;
    // Root can read a file whatever its mode, so the refusal can only be seen as another user.
    // Changing the owner of the folders needs root as well, which is why all of this stands in the
    // branch.
    if (::geteuid() == 0) {
        if (!QFile::exists(QStringLiteral("/usr/bin/setpriv")))
            GTEST_SKIP() << "setpriv is missing: no other user to read the file as";
        ASSERT_TRUE(QDir().mkpath(shared + QStringLiteral("/settings")));
        // The other user must be able to enter the folder and to write korhost's settings there.
        // Otherwise korhost could fail over its own files before it comes to the recording.
        for (const QString& folder : {shared, shared + QStringLiteral("/settings")})
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        // Drops the user, the group and the supplementary groups. With a group of root's left, the
        // file might still be open to the process through its group.
        runAs = QStringList{QStringLiteral("/usr/bin/setpriv"), QStringLiteral("--reuid=65534"),
                            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), QStringLiteral("--")};
        // A harmless command first: if the other user cannot even start this korhost, for instance
        // because the build folder is closed to it, the test is skipped. A failure of the runs
        // below is then due to the recording.
        const Outcome probe = korhostIn(shared, runAs, {QStringLiteral("list")});
        if (probe.status != 0)
            GTEST_SKIP() << "user 65534 cannot run this build's korhost: " << probe.err.toStdString();
    }
    // With runAs korhost starts inside the shared folder and is given the plain name, since the
    // folders above need not be open to that user. The message repeats the name as it was given,
    // so the expectation uses the same variable.
    const QString secret = shared + QStringLiteral("/secret.korx");
    const QString named = runAs.isEmpty() ? secret : QStringLiteral("secret.korx");
    ASSERT_TRUE(write(secret, "<?xml version=\"1.0\"?>\n<korx version=\"4\">\n</korx>\n"));
    // The mode is changed after the writing, as a mode of 0 would shut out the test's own write.
    // As root the file keeps 0600 and belongs to root, which closes it to the other user; without
    // root the mode 0 closes it to its owner.
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), runAs.isEmpty() ? 0 : 0600), 0);
    // Some users read files in spite of the mode, for example with extra capabilities. Trying it
    // first turns that situation into a skip and not into a failure.
    if (runAs.isEmpty() && QFile(secret).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "this user reads a file of mode 0: no way to make one it cannot read";
    // The full name of the output in both situations: a relative out.ktest also ends up here,
    // because korhost starts in the shared folder then. One check after each run therefore covers
    // both.
    const QString sharedOut = shared + QStringLiteral("/out.ktest");
    for (const QStringList& args : std::vector<QStringList>{
             {QStringLiteral("import"), named},
             {QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"), named,
              QStringLiteral("--out"), runAs.isEmpty() ? sharedOut : QStringLiteral("out.ktest")}}) {
        const Outcome r = korhostIn(shared, runAs, args);
        EXPECT_EQ(r.status, 1) << args.join(' ').toStdString();
        // The contents are a proper KORX document, so the only thing that can stop it is the
        // opening. The system's own words have to be in the message, not the text about a file
        // that is no KORX.
        EXPECT_EQ(r.err, QStringLiteral("korhost: cannot open recording file %1: Permission denied\n").arg(named))
            << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(sharedOut));
    }
}

// Wrong values are refused before any work with what is wrong and what
// would do.
TEST_F(Cli, MessagesSayWhatIsValid)
{
    const QString out = path(QStringLiteral("out.ktest"));
    // Not created, to stand for a missing certificate; the folder below is created, to stand for
    // the wrong kind of entry.
    const QString missing = path(QStringLiteral("missing.pem"));
    const QString folder = path(QStringLiteral("certs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Builds an export command from a source and a range. An empty range leaves out --frames
    // altogether and does not pass it with an empty value.
    auto exportOf = [&](const QString& source, const QString& frames) {
        QStringList a{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"), source,
                      QStringLiteral("--out"), out};
        if (!frames.isEmpty())
            a << QStringLiteral("--frames") << frames;
        return a;
    };
    // The messages name the valid range for the recording at hand: its last frame is the count
    // less one, so 12 frames give 0:11, and the plain synthetic source, with 600 frames, gives
    // 0:599. 9:3 shows that a range the wrong way round is refused although both numbers lie
    // inside.
    expectRefused({
        {exportOf(QStringLiteral("synthetic:frames=0"), {}),
         QStringLiteral("bad value \"0\" for synthetic option \"frames\" (it takes a frame count from 1 to 10000000)")},
        {exportOf(QStringLiteral("synthetic:frames=-3"), {}),
         QStringLiteral("bad value \"-3\" for synthetic option \"frames\" (it takes a frame count from 1 to 10000000)")},
        {exportOf(QStringLiteral("synthetic"), QStringLiteral("5:900")),
         QStringLiteral("bad frame range 5:900 for a recording of 600 frames (--frames A:B within 0:599)")},
        {exportOf(QStringLiteral("synthetic:frames=12"), QStringLiteral("9:3")),
         QStringLiteral("bad frame range 9:3 for a recording of 12 frames (--frames A:B within 0:11)")},
        {exportOf(QStringLiteral("synthetic:frames=12"), QStringLiteral("x")),
         QStringLiteral("bad frame range x for a recording of 12 frames (--frames A:B within 0:11)")},
        {{QStringLiteral("usage"), QStringLiteral("upload"), QStringLiteral("--server"), QStringLiteral("127.0.0.1:9"),
          QStringLiteral("--ca"), missing},
         QStringLiteral("no certificate file %1").arg(missing)},
        {{QStringLiteral("update-server"), QStringLiteral("list"), QStringLiteral("--server"),
          QStringLiteral("127.0.0.1:9"), QStringLiteral("--id"), QStringLiteral("P"), QStringLiteral("--ca"), folder},
         QStringLiteral("%1 is a folder, not a certificate file").arg(folder)},
        {{QStringLiteral("help"), QStringLiteral("video"), QStringLiteral("nosuch")},
         QStringLiteral("help takes one command name, or a command and its request (korhost help video cut, as "
                        "korhost video cut --help)")},
    }, {out});

    // "help video cut" shows what "video cut --help" shows.
    const Outcome request = korhost({QStringLiteral("video"), QStringLiteral("cut"), QStringLiteral("--help")});
    // Both assertions make the comparison below mean something: two commands that failed in the
    // same way, or showed the same unrelated text, would otherwise agree.
    ASSERT_EQ(request.status, 0);
    ASSERT_TRUE(request.out.contains(QStringLiteral("video cut IN OUT")));
    const Outcome help = korhost({QStringLiteral("help"), QStringLiteral("video"), QStringLiteral("cut")});
    EXPECT_EQ(help.status, 0) << help.err.toStdString();
    EXPECT_EQ(help.out, request.out);
    EXPECT_EQ(help.err, QString());
}

// A command without what it needs: the reason only, status 1.
TEST_F(Cli, CommandsWithoutTheirArgumentsExitWithOne)
{
    // Here the command line can be parsed and only something required is missing. The expected
    // text is the beginning of the message, with no usage after it, unlike the mistakes in the
    // options themselves.
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{QStringLiteral("import")}, "import needs one file"},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"), QStringLiteral("synthetic")},
         "export needs PLUGIN, --recording SOURCE and --out FILE"},
        {{QStringLiteral("export"), QStringLiteral("--recording"), QStringLiteral("synthetic"), QStringLiteral("--out"),
          path(QStringLiteral("x.ktest"))},
         "export needs PLUGIN, --recording SOURCE and --out FILE"},
        {{QStringLiteral("page"), QStringLiteral("TestExport")}, "page needs PLUGIN and --png FILE"},
        {{QStringLiteral("page"), QStringLiteral("--png"), path(QStringLiteral("p.png"))}, "page needs PLUGIN and --png FILE"},
        {{QStringLiteral("page"), QStringLiteral("Nope"), QStringLiteral("--png"), path(QStringLiteral("p.png"))},
         "no plug-in named Nope"},
    };
    for (const auto& c : cases) {
        const Outcome r = korhost(c.args);
        const std::string line = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("korhost: ") + QString::fromUtf8(c.error))) << line << ": "
                                                                                               << r.err.toStdString();
        // Keeps the two kinds of refusal apart: a command line that cannot be parsed shows the
        // usage, one that lacks an argument shows the reason alone.
        EXPECT_FALSE(r.err.contains(QStringLiteral("usage:"))) << line;
    }
}

// Options may stand before or after the command; a repeated --set keeps its
// last value; an unknown setting is a warning, not a failure.
TEST_F(Cli, RepeatedSetKeepsTheLastValue)
{
    const QString out = path(QStringLiteral("set.ktest"));
    const QString report = path(QStringLiteral("set.json"));
    // One --set stands in front of the command and two behind it. All three have to be collected
    // in the order of the command line, or the first value could win over the last.
    const Outcome r = korhost({QStringLiteral("--set"), QStringLiteral("frameSkip=5"), QStringLiteral("export"),
                               QStringLiteral("TestExport"), QStringLiteral("--recording"),
                               QStringLiteral("synthetic:frames=12"), QStringLiteral("--out"), out,
                               QStringLiteral("--set"), QStringLiteral("nope=1"), QStringLiteral("--set"),
                               QStringLiteral("frameSkip=3"), QStringLiteral("--report"), report});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Tells which value was used: with frameSkip=3 the frames 0, 4 and 8 and the header give four
    // lines, while the earlier value 5 would give the frames 0 and 6 and so three lines.
    EXPECT_EQ(lines(out).size(), 4);
    EXPECT_TRUE(r.err.contains(QStringLiteral("korhost: warning: TestExport registered no setting nope\n")))
        << r.err.toStdString();
    // Exactly the closing line: the warning went to standard error and leaves standard output as a
    // script expects it. The range shows the frames of the recording, 0 to 11, not those left
    // after the skipping.
    EXPECT_EQ(r.out, QStringLiteral("exported frames 0 to 11 through TestExport to ") + out + QLatin1Char('\n'));
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The report must agree with the output and show the value that took effect, as a number.
    EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("settings")).toObject().value(
                  QStringLiteral("frameSkip")).toInt(),
              3);
}

// "<korx/>" is enough to pass the check of the contents, so both commands get as far as looking
// for an importer. The test plug-ins have none for this ending, and korhost says so with status 1.
TEST_F(Cli, ImportWithoutImporterIsReportedCleanly)
{
    const QString file = path(QStringLiteral("take.korx"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<korx/>\n");
    // Closes the file so that its bytes are on disk before korhost, another process, opens it.
    f.close();
    const Outcome r = korhost({QStringLiteral("import"), file});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no importer plug-in for .korx files found"))) << r.err.toStdString();
    const Outcome e = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"), file,
                           QStringLiteral("--out"), path(QStringLiteral("x.ktest"))});
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(e.err.contains(QStringLiteral("no importer plug-in for .korx files found")));
}

// A round trip: the exporter's file is read by the test importer and exported again, and the
// frames must come out the same. It covers the path on which an importer's recording, and not the
// synthetic source, feeds an exporter.
TEST_F(Cli, ImportAndExportFromAnImportedRecording)
{
    const QString first = path(QStringLiteral("first.ktest"));
    ASSERT_EQ(korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                       QStringLiteral("synthetic:frames=12,props=1"), QStringLiteral("--out"), first})
                  .status,
              0);
    const Outcome summary = korhost({QStringLiteral("import"), first});
    ASSERT_EQ(summary.status, 0) << summary.err.toStdString();
    // The import prints its summary as one JSON object on standard output. The count and the rate
    // have to match the synthetic source, and props=1 adds a segment to the 23 of a plain
    // recording, which gives 24.
    const QJsonObject s = QJsonDocument::fromJson(summary.out.toUtf8()).object();
    EXPECT_EQ(s.value(QStringLiteral("importer")).toString(), QStringLiteral("TestImport"));
    EXPECT_EQ(s.value(QStringLiteral("frameCount")).toInt(), 12);
    EXPECT_EQ(s.value(QStringLiteral("frameRate")).toDouble(), 60.0);
    EXPECT_EQ(s.value(QStringLiteral("segments")).toArray().size(), 24);
    EXPECT_EQ(s.value(QStringLiteral("availableSegmentData")).toString(), QStringLiteral("0x00000006"));
    EXPECT_EQ(s.value(QStringLiteral("firstFrame")).toObject().value(QStringLiteral("segmentStates")).toInt(), 24);
    EXPECT_FALSE(s.value(QStringLiteral("hasNullPose")).toBool());

    // The imported recording serves the same pelvis track again.
    const QString second = path(QStringLiteral("second.ktest"));
    const Outcome again = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                   first, QStringLiteral("--out"), second});
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    QStringList a = lines(first), b = lines(second);
    // A header and twelve frames. Both sizes are asserted because the first line of each list is
    // looked at or removed next, which an empty list would not allow.
    ASSERT_EQ(a.size(), 13);
    ASSERT_EQ(b.size(), 13);
    EXPECT_TRUE(b[0].startsWith(QStringLiteral("# TestExport ") + first + QStringLiteral(" frames 0..11 rate 60 segments 24")))
        << b[0].toStdString();
    // The headers differ by design, as they name the source: the synthetic recording in one file,
    // the path of the first file in the other. The frame lines must match to the last digit, so
    // reading and writing the numbers may not change them.
    a.removeFirst();
    b.removeFirst();
    EXPECT_EQ(a, b);

    // The ending fits the test importer, so it starts and then fails on the contents: status 2
    // with the importer's own reason, unlike a .korx file whose contents korhost checks first.
    const QString bad = path(QStringLiteral("bad.ktest"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("nothing here\n");
    f.close();
    const Outcome failed = korhost({QStringLiteral("import"), bad});
    EXPECT_EQ(failed.status, 2);
    EXPECT_TRUE(failed.err.contains(QStringLiteral("Not a test export file"))) << failed.err.toStdString();
}

TEST_F(Cli, NamesThatAreNotUtf8AreRefused)
{
    // A file whose name holds the byte 0xff exists; korhost cannot pass
    // such a name on and says so instead of reading or writing another one.
    const QByteArray dir = QFile::encodeName(m_dir.path());
    {
        // The shell makes the file, because Qt cannot pass this name. The inner printf turns \377
        // into the byte 0xff within the name and the outer one writes the contents. The command
        // text itself stays plain ASCII.
        const davrel::SpawnResult make = davrel::spawnAndWait(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("printf 'x\\n' > \"$(printf '%1/take\\377.ktest')\"")
                                       .arg(QString::fromLocal8Bit(dir))},
            10000);
        ASSERT_EQ(make.exitCode, 0);
    }
    // The raw name goes in as rawTail, with the escape still to be read by the shell's printf. The
    // message then has to show the byte as \xff, so that the user can tell which name is meant.
    const Outcome import = korhost({QStringLiteral("import")}, QString(), dir + "/take\\377.ktest");
    EXPECT_EQ(import.status, 1);
    EXPECT_TRUE(import.err.contains(QStringLiteral("(\"") + m_dir.path() + QStringLiteral("/take\\xff.ktest\") is not valid UTF-8")))
        << import.err.toStdString();
    // A name converted with a replacement character would lead to a different file, which is then
    // not found. This message must not appear, as the file does exist.
    EXPECT_FALSE(import.err.contains(QStringLiteral("not found")));

    // The same for a name to be written: \303 is the byte 0xc3, which announces a second byte of a
    // character, and \050 is a plain "(", which cannot be one. The export has to stop before it
    // makes a file under a changed name.
    const Outcome out = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                 QStringLiteral("synthetic:frames=3"), QStringLiteral("--out")},
                                QString(), dir + "/new\\303\\050.ktest");
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(out.err.contains(QStringLiteral("is not valid UTF-8"))) << out.err.toStdString();
    // Qt cannot name these files either: list and remove them by their bytes.
    std::vector<std::string> left;
    // Only regular files are collected, so the folders that korhost keeps in the home do not
    // count.
    if (DIR* d = ::opendir(dir.constData())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_type == DT_REG)
                left.emplace_back(e->d_name);
        ::closedir(d);
    }
    // Just the file made above is left: the import did not touch it and the refused export added
    // nothing, neither under the wanted name nor under a similar one.
    EXPECT_EQ(left, std::vector<std::string>{"take\xff.ktest"});
    for (const std::string& name : left)
        ::unlink((dir.toStdString() + "/" + name).c_str());
}

// With standard output on /dev/full a command may not end with 0, since its result got lost.
// Covers commands that only print, an import, an export whose closing line is lost, and a report
// that cannot be written.
TEST_F(Cli, OutputThatCannotBeWrittenFailsTheCommand)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    const QString full = QStringLiteral("/dev/full");
    // (printf's failures leave no reason behind when the output is checked
    // at the end.)
    const QString noSpace = QStringLiteral("cannot write standard output: ");
    const Outcome list = korhost({QStringLiteral("list")}, full);
    EXPECT_EQ(list.status, 2);
    EXPECT_TRUE(list.err.contains(noSpace)) << list.err.toStdString();

    // Commands that only print.
    const QStringList printing[] = {
        {QStringLiteral("device"), QStringLiteral("credentials"), QStringLiteral("--device-id"),
         QStringLiteral("00A1B2C3"), QStringLiteral("--caller"), QStringLiteral("studio-pc"), QStringLiteral("--firmware"),
         QStringLiteral("2.0.0")},
        {QStringLiteral("device"), QStringLiteral("serial-ports")},
        {QStringLiteral("device"), QStringLiteral("update-jobs"), QStringLiteral("--device-id"), QStringLiteral("00B0C0DE")},
        {QStringLiteral("usage"), QStringLiteral("status")},
        {QStringLiteral("--help")},
        {QStringLiteral("help")},
        {QStringLiteral("help"), QStringLiteral("export")},
        {QStringLiteral("export"), QStringLiteral("--help")},
        {QStringLiteral("video"), QStringLiteral("cameras")},
        {QStringLiteral("timecode"), QStringLiteral("--list-devices")},
        // A recording of no seconds on the loopback recorder, then its file.
        {QStringLiteral("remote-recording"), QStringLiteral("--seconds"), QStringLiteral("0"), QStringLiteral("--out"),
         path(QStringLiteral("remote.mtb"))},
        // A second of the fake phone in the live view, then its movie.
        {QStringLiteral("phone-camera"), QStringLiteral("--fake-phone"), QStringLiteral("--seconds"), QStringLiteral("1"),
         QStringLiteral("--out"), m_dir.path()},
    };
    // The commands have to notice the failure themselves: small outputs stay in a buffer and fail
    // only when it is flushed, so a command that does not check its output at the end would return
    // 0. Those that do some work first, such as the recording of no seconds, are held to the same
    // rule.
    for (const QStringList& args : printing) {
        const Outcome o = korhost(args, full);
        EXPECT_EQ(o.status, 2) << args.join(' ').toStdString() << ": " << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(noSpace)) << args.join(' ').toStdString() << ": " << o.err.toStdString();
    }

    // Made with an ordinary standard output, so that the import below has a proper file and can
    // fail only over what it prints.
    const QString take = path(QStringLiteral("take.ktest"));
    ASSERT_EQ(korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                       QStringLiteral("synthetic:frames=4"), QStringLiteral("--out"), take})
                  .status,
              0);
    const Outcome import = korhost({QStringLiteral("import"), take}, full);
    EXPECT_EQ(import.status, 2);
    EXPECT_TRUE(import.err.contains(noSpace)) << import.err.toStdString();

    const Outcome exported = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                      QStringLiteral("synthetic:frames=4"), QStringLiteral("--out"),
                                      path(QStringLiteral("again.ktest"))},
                                     full);
    // The export itself may well have succeeded, but the line that tells of it is lost. That alone
    // makes the status 2.
    EXPECT_EQ(exported.status, 2);
    EXPECT_TRUE(exported.err.contains(noSpace)) << exported.err.toStdString();

    // A report that cannot be written fails an export that succeeded.
    for (const QString& report : {path(QStringLiteral("missing/dir/report.json")), full}) {
        const Outcome r = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                   QStringLiteral("synthetic:frames=4"), QStringLiteral("--out"),
                                   path(QStringLiteral("third.ktest")), QStringLiteral("--report"), report});
        EXPECT_EQ(r.status, 2) << report.toStdString();
        // The text after the colon is left open, as it differs: a missing folder in one case, no
        // space in the other.
        EXPECT_TRUE(r.err.contains(QStringLiteral("cannot write report ") + report + QStringLiteral(": ")))
            << r.err.toStdString();
    }
}

// Runs a failing export over an existing file and then a successful one. The folder's contents are
// compared as well as the file, so that a partial result under another name is noticed.
TEST_F(Cli, FailedExportKeepsTheOldFile)
{
    // The stand-in host keeps no partial results: a failed export leaves
    // the file it would have replaced as it was, and nothing beside it.
    const QString out = path(QStringLiteral("kept.ktest"));
    {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents\n");
    }
    // Permissions for the owner alone, so that a replacement made with ordinary default
    // permissions can be told from one that kept them.
    QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner);
    const Outcome failed = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                    QStringLiteral("synthetic:frames=10"), QStringLiteral("--out"), out,
                                    QStringLiteral("--set"), QStringLiteral("failAtFrame=3")});
    EXPECT_EQ(failed.status, 2);
    // Lists hidden names too, since a temporary file beside the target might begin with a dot. The
    // settings and config folders are taken out because the runs may make them; removing a name
    // that is not in the list does nothing.
    auto entries = [this] {
        QStringList names = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("settings"));
        names.removeAll(QStringLiteral("config"));
        return names;
    };
    // The old text proves that the target was not opened for writing before the export was known
    // to succeed, at least not without being put back.
    EXPECT_EQ(lines(out), QStringList{QStringLiteral("old contents")});
    EXPECT_EQ(entries(), QStringList{QStringLiteral("kept.ktest")});

    // A complete export replaces it, keeping its permissions.
    const Outcome done = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                  QStringLiteral("synthetic:frames=10"), QStringLiteral("--out"), out});
    ASSERT_EQ(done.status, 0) << done.err.toStdString();
    // The header and ten frames: the new file has replaced the old text and is not appended to it,
    // which would give twelve lines.
    EXPECT_EQ(lines(out).size(), 11);
    // The mask keeps the read, write and execute bits of all four of Qt's classes. Qt reports the
    // rights of the current user beside those of the owner, so both pairs are expected, and a bit
    // for the group or for others fails the check.
    EXPECT_EQ(QFile::permissions(out) & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("kept.ktest")});
}

// A body pack's password is salted with the caller's text alone: one
// shorter than argon2's 8 bytes is refused with what --caller needs, which
// the usage says too.
TEST_F(Cli, DeviceCredentialsSayWhatTheCallerNeeds)
{
    // Ends in --caller, so each run adds just the text to be tried as that option's value.
    const QStringList pack{QStringLiteral("device"), QStringLiteral("credentials"), QStringLiteral("--device-id"),
                           QStringLiteral("00B01234"), QStringLiteral("--firmware"), QStringLiteral("1.2.3"),
                           QStringLiteral("--caller")};
    const Outcome shortCaller = korhost(pack + QStringList{QStringLiteral("studio")});
    EXPECT_EQ(shortCaller.status, 1);
    // The message gives the rule and the length found: "studio" has 6 bytes where 8 are needed.
    EXPECT_EQ(shortCaller.err, QStringLiteral("korhost: device credentials failed: Salt is too short (--caller needs at "
                                              "least 8 bytes for a body pack, \"studio\" has 6)\n"));
    EXPECT_EQ(shortCaller.out, QString());
    // Eight bytes is the shortest text that passes, so these two runs hold the limit from both
    // sides. A check for more than eight would fail here.
    const Outcome eight = korhost(pack + QStringList{QStringLiteral("studio12")});
    EXPECT_EQ(eight.status, 0) << eight.err.toStdString();
    // A body hub's salt begins with its own id: a short caller does.
    const Outcome hub = korhost({QStringLiteral("device"), QStringLiteral("credentials"), QStringLiteral("--device-id"),
                                 QStringLiteral("BH10-2-0000ABCD"), QStringLiteral("--caller"), QStringLiteral("pc")});
    // "pc" has two bytes and is accepted, so the minimum must be tied to the kind of device and
    // not to --caller in general.
    EXPECT_EQ(hub.status, 0) << hub.err.toStdString();
    // The rule has to be found in all three places where a user might look: the usage of the
    // group, the help of the request, and the full list.
    for (const QStringList& args : {QStringList{QStringLiteral("help"), QStringLiteral("device")},
                                    QStringList{QStringLiteral("device"), QStringLiteral("credentials"), QStringLiteral("--help")},
                                    QStringList{QStringLiteral("help")}})
        EXPECT_TRUE(korhost(args).out.contains(QStringLiteral("a body pack's --caller TEXT has at least 8 bytes")))
            << args.join(' ').toStdString();
}

// The commands that talk to a peer that runs already name its option in
// their usage and in the whole list.
TEST_F(Cli, UsageNamesThePeerAddresses)
{
    // The expected lines are whole, from the indentation to the newline, so an option added to one
    // of these forms or moved within it needs a change here.
    const struct {
        const char* command;
        const char* line;
    } cases[] = {
        {"remote-recording", "  remote-recording --recorder-address HOST:PORT [--port N] --seconds N --out FILE\n"},
        {"phone-camera", "  phone-camera --phone-address HOST:PORT [--port N] --seconds N --out DIR [--png FILE]\n"},
    };
    // Fetched once, as the full usage is the same for both commands; the command's own usage is
    // asked for in both ways inside the loop.
    const QString all = korhost({QStringLiteral("help")}).out;
    for (const auto& c : cases) {
        const QString name = QLatin1String(c.command);
        EXPECT_TRUE(all.contains(QLatin1String(c.line))) << c.command;
        EXPECT_TRUE(korhost({QStringLiteral("help"), name}).out.contains(QLatin1String(c.line))) << c.command;
        EXPECT_TRUE(korhost({name, QStringLiteral("--help")}).out.contains(QLatin1String(c.line))) << c.command;
    }
}

// Folders the command would silently do without are refused in one line,
// before any work: a --plugins folder that does not exist, a --settings
// that names a file, a settings file that does not exist or a folder
// inside a missing one. A new settings folder in an existing one is fine.
TEST_F(Cli, MissingPluginAndSettingsFoldersAreRefused)
{
    // An ordinary file, given where a folder is needed, once for --plugins and once for
    // --settings.
    const QString file = path(QStringLiteral("plain.txt"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x\n");
    }
    const QString out = path(QStringLiteral("x.ktest"));
    // The parent is missing as well, so korhost would have to make two levels. It makes no such
    // chain, and the check below makes sure that not even the parent appears.
    const QString missing = path(QStringLiteral("missing/settings"));
    // Does not exist, just like the new folder accepted at the end of the test, and lies in the
    // same existing folder. What sets the two apart is the .ini ending, which korhost takes for a
    // file's name.
    const QString ini = path(QStringLiteral("studio.ini"));
    // The beginning that the --settings messages share; the cases add what is wrong with the
    // folder given.
    const QString why = QStringLiteral("--settings needs a folder (korhost keeps one settings file per plug-in in it); ");
    const QStringList exportArgs{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                 QStringLiteral("synthetic:frames=3"), QStringLiteral("--out"), out};
    // The fixture has already put a good --plugins and a good --settings in front of these. The
    // refusals therefore also show that a good folder does not make up for a bad one, and that the
    // later --settings is the one that counts.
    expectRefused({
        {{QStringLiteral("list"), QStringLiteral("--plugins"), QStringLiteral("/nonexistent")},
         QStringLiteral("no plug-in folder /nonexistent (--plugins)")},
        {exportArgs + QStringList{QStringLiteral("--plugins"), QStringLiteral("/nonexistent")},
         QStringLiteral("no plug-in folder /nonexistent (--plugins)")},
        {{QStringLiteral("list"), QStringLiteral("--plugins"), file}, QStringLiteral("--plugins %1 is not a folder").arg(file)},
        {{QStringLiteral("list"), QStringLiteral("--settings"), file}, why + QStringLiteral("%1 is a file").arg(file)},
        {exportArgs + QStringList{QStringLiteral("--settings"), ini}, why + QStringLiteral("there is no %1").arg(ini)},
        {{QStringLiteral("list"), QStringLiteral("--settings"), missing}, why + QStringLiteral("there is no %1").arg(missing)},
    }, {out, ini, path(QStringLiteral("missing"))});
    // A new folder, with or without a trailing slash.
    for (const QString& fresh : {path(QStringLiteral("new")), path(QStringLiteral("new/")), path(QStringLiteral("new//"))}) {
        // The slashes at the end must not be taken for a further, empty name below a folder that
        // does not exist yet.
        const Outcome r = korhost({QStringLiteral("list"), QStringLiteral("--settings"), fresh});
        EXPECT_EQ(r.status, 0) << fresh.toStdString() << ": " << r.err.toStdString();
    }
}

// On a terminal the import's progress line ends at 100 % once the
// recording is read, whatever the importer reported last.
TEST_F(Cli, ImportProgressEndsAtOneHundred)
{
    // Made by an ordinary run first, so that the import on the terminal has forty frames to read
    // and report on.
    const QString take = path(QStringLiteral("take.ktest"));
    ASSERT_EQ(korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                       QStringLiteral("synthetic:frames=40"), QStringLiteral("--out"), take})
                  .status,
              0);
    // A pseudo-terminal stands in for the user's: korhost writes to the slave side and the test
    // reads the master side. The slave is opened by name for korhost, so the descriptor that
    // openpty returns for it is closed straight away.
    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    ::close(slave);
    davrel::SpawnOptions options;
    options.environment = clirun::environment(m_dir);
    // Only standard error goes to the terminal, where the progress line is drawn. Standard output
    // is still collected by the child object, and the summary can be read from it undisturbed.
    options.errorFile = QString::fromLatin1(name);
    // Started without waiting, unlike the other runs: the terminal holds a limited amount, and
    // korhost would block in a write if nobody read it until the end.
    davrel::SpawnedChild p;
    ASSERT_TRUE(p.start(QStringLiteral(DAVREL_BINARY_DIR "/bin/korhost"),
                        {QStringLiteral("--plugins"), QStringLiteral(DAVREL_BINARY_DIR "/testplugins"),
                         QStringLiteral("--plugins-only"), QStringLiteral("--settings"), path(QStringLiteral("settings")),
                         QStringLiteral("import"), take},
                        options));
    QByteArray screen;
    // Takes what the terminal holds at the moment and returns at once when there is nothing, as
    // poll is given no time to wait. A hang-up without data, reported while no process has the
    // slave side open, ends the loop too.
    const auto drain = [&] {
        char buffer[4096];
        pollfd pfd{master, POLLIN, 0};
        while (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN)) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            screen.append(buffer, int(n));
        }
    };
    // Waits for the end of the process in short steps and empties the terminal between them.
    while (!p.waitForFinished(50))
        drain();
    // Once more after the process has ended: what it wrote last, the very line this test is about,
    // may have come after the previous pass. The master side must stay open until this is done.
    drain();
    ::close(master);
    ASSERT_EQ(p.exitCode(), 0) << screen.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(p.out()).object().value(QStringLiteral("frameCount")).toInt(), 40);
    // Picks the number between the closing bracket of the bar and the percent sign. The line is
    // redrawn in place, so the collected bytes hold all its states one after the other, and the
    // last match is what the user sees in the end.
    const QRegularExpression bar(QStringLiteral("\\] +(\\d+)% "));
    QStringList shown;
    for (auto it = bar.globalMatch(QString::fromLatin1(screen)); it.hasNext();)
        shown << it.next().captured(1);
    // Must hold before last() is called, which needs a list that is not empty. It fails when
    // korhost drew no progress at all, for instance because it did not take its standard error for
    // a terminal.
    ASSERT_FALSE(shown.isEmpty()) << screen.toStdString();
    EXPECT_EQ(shown.last(), QStringLiteral("100")) << shown.join(' ').toStdString();
}

// The phone camera's picture is taken after the transfer and shows the view
// as it is then: the table went with the file it listed, and the phone's
// picture fills the view between black bars, as the video output draws it.
TEST_F(Cli, PhoneCameraPictureShowsTheViewAfterTheTransfer)
{
    const QString png = path(QStringLiteral("live.png"));
    const Outcome r = korhost({QStringLiteral("phone-camera"), QStringLiteral("--fake-phone"), QStringLiteral("--seconds"),
                               QStringLiteral("1"), QStringLiteral("--out"), path(QStringLiteral("phone")),
                               QStringLiteral("--png"), png});
    // Only this exact answer counts as a build without the feature. Any other failure goes on to
    // the assertion below and fails the test.
    if (r.status == 1 && r.err.contains(QStringLiteral("built without the phone camera")))
        GTEST_SKIP() << "korhost has no phone camera";
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("received the whole file"))) << r.err.toStdString();
    const QImage picture(png);
    ASSERT_FALSE(picture.isNull());
    ASSERT_EQ(picture.size(), QSize(640, 520));
    // The phone sends 4:3 pictures: 640 x 480 in the middle, 20 lines of
    // black above and below, where a table would stand above the video.
    auto blackLine = [&](int y) {
        // A line is black when no pixel has a colour; the mask leaves out the alpha byte, which is
        // set in an opaque picture. The search stops at the first pixel that is not black.
        for (int x = 0; x < picture.width(); ++x)
            if ((picture.pixel(x, y) & 0xffffff) != 0)
                return false;
        return true;
    };
    // The picture is 520 lines high and the video 480, which leaves 40, or 20 at each end. The
    // lines chosen include the inner edges of the bars, 19 and 500, so a picture shifted by one
    // line is noticed.
    for (int y : {0, 10, 19, 500, 519})
        EXPECT_TRUE(blackLine(y)) << "line " << y;
    // The first, a middle and the last line of the video: 20 + 480 = 500, so the last one is 499.
    // One coloured pixel in a line is enough, so this does not check what the picture shows.
    for (int y : {20, 260, 499})
        EXPECT_FALSE(blackLine(y)) << "line " << y;
}

// Renders the plug-in's page to a file, without a size given, and checks that the file is of the
// right kind. What the page looks like is not compared.
TEST_F(Cli, PageRendersPng)
{
    const QString png = path(QStringLiteral("page.png"));
    const Outcome r = korhost({QStringLiteral("page"), QStringLiteral("TestExport"), QStringLiteral("--png"), png});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The eight bytes with which a PNG file begins. The length is given so that exactly these are
    // compared, and an empty or shorter file fails, since read returns fewer bytes.
    EXPECT_EQ(f.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
}

} // namespace
