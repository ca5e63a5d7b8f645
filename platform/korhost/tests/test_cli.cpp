// The korhost command run as a subprocess over the test exporter plug-in.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

class Cli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_cli";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        ASSERT_TRUE(m_dir.isValid());
    }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    // korhost with args; stdoutFile receives its standard output when set.
    // rawTail, a printf format, is appended as arguments of raw bytes (any
    // bytes, which a QString argument cannot carry), split at spaces.
    Outcome korhost(const QStringList& args, const QString& stdoutFile = QString(), const QByteArray& rawTail = {})
    {
        QProcess p;
        if (!stdoutFile.isEmpty())
            p.setStandardOutputFile(stdoutFile);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        QStringList all{QStringLiteral("--plugins"), QStringLiteral(DAVREL_BINARY_DIR "/testplugins"),
                        QStringLiteral("--plugins-only"), QStringLiteral("--settings"), path(QStringLiteral("settings"))};
        all << args;
        if (rawTail.isEmpty()) {
            p.start(QStringLiteral(DAVREL_BINARY_DIR "/bin/korhost"), all);
        } else {
            const QString script = QStringLiteral("exec \"$0\" \"$@\" $(printf '%1')").arg(QString::fromLatin1(rawTail));
            p.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script,
                                                           QStringLiteral(DAVREL_BINARY_DIR "/bin/korhost")} +
                                                   all);
        }
        Outcome r;
        if (!p.waitForFinished(60000))
            return r;
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        if (stdoutFile.isEmpty())
            r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    QStringList lines(const QString& file) const
    {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QTemporaryDir m_dir;
};

TEST_F(Cli, ListShowsMetadataAndSettings)
{
    const Outcome r = korhost({QStringLiteral("list")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    const QJsonArray plugins = doc.object().value(QStringLiteral("plugins")).toArray();
    ASSERT_EQ(plugins.size(), 2);
    QJsonObject p, importer;
    for (const QJsonValue& v : plugins)
        (v.toObject().value(QStringLiteral("IID")).toString() == QLatin1String("TestExport") ? p : importer) =
            v.toObject();
    EXPECT_EQ(importer.value(QStringLiteral("IID")).toString(), QStringLiteral("TestImport"));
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

TEST_F(Cli, ExportWritesOneLinePerExportedFrame)
{
    const QString out = path(QStringLiteral("walk.ktest"));
    const QString report = path(QStringLiteral("report.json"));
    const Outcome r = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                           QStringLiteral("synthetic:frames=12"), QStringLiteral("--out"), out,
                           QStringLiteral("--set"), QStringLiteral("frameSkip=3"), QStringLiteral("--report"), report});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList text = lines(out);
    ASSERT_EQ(text.size(), 4) << text.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(text[0], QStringLiteral("# TestExport synthetic.kor frames 0..11 rate 60 segments 23 tc 1500 engine ok"));
    EXPECT_TRUE(text[1].startsWith(QStringLiteral("frame 0 valid 1 segments 23 time 0 pos 0.000 0.000 ")));
    EXPECT_TRUE(text[2].startsWith(QStringLiteral("frame 4 valid 1 segments 23 time 67 pos 0.080 ")));
    EXPECT_TRUE(text[3].startsWith(QStringLiteral("frame 8 ")));
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject rep = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(rep.value(QStringLiteral("usageEvents")).toArray().first().toString(), QStringLiteral("FileExportedTest"));
    EXPECT_EQ(rep.value(QStringLiteral("settings")).toObject().value(QStringLiteral("frameSkip")).toInt(), 3);
    EXPECT_EQ(rep.value(QStringLiteral("framesOffered")).toInt(), 12);
    EXPECT_EQ(rep.value(QStringLiteral("outOfRangePoseReads")).toInt(), 0);
    // Two runs write the same file.
    const QString again = path(QStringLiteral("again.ktest"));
    ASSERT_EQ(korhost({QStringLiteral("export"), QStringLiteral("libtestexport.so"), QStringLiteral("--recording"),
                       QStringLiteral("synthetic:frames=12"), QStringLiteral("--out"), again, QStringLiteral("--set"),
                       QStringLiteral("frameSkip=3")})
                  .status,
              0);
    EXPECT_EQ(lines(again), text);
}

TEST_F(Cli, FrameRange)
{
    const QString out = path(QStringLiteral("range.ktest"));
    const Outcome r = korhost({QStringLiteral("export"), QStringLiteral("testexport"), QStringLiteral("--recording"),
                           QStringLiteral("synthetic"), QStringLiteral("--out"), out, QStringLiteral("--frames"),
                           QStringLiteral("2:5")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList text = lines(out);
    ASSERT_EQ(text.size(), 5);
    EXPECT_TRUE(text[0].contains(QStringLiteral("frames 2..5")));
    EXPECT_TRUE(text[1].startsWith(QStringLiteral("frame 2 ")));
    EXPECT_TRUE(text[4].startsWith(QStringLiteral("frame 5 ")));
    EXPECT_EQ(korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                       QStringLiteral("synthetic:frames=10"), QStringLiteral("--out"), out, QStringLiteral("--frames"),
                       QStringLiteral("5:10")})
                  .status,
              1);
}

TEST_F(Cli, FailuresExitNonZeroWithTheReason)
{
    const QString out = path(QStringLiteral("fail.ktest"));
    const Outcome refused = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                 QStringLiteral("synthetic:frames=10"), QStringLiteral("--out"), out,
                                 QStringLiteral("--set"), QStringLiteral("failAtFrame=3")});
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("Frame 3 refused"))) << refused.err.toStdString();
    EXPECT_FALSE(QFile::exists(out)) << "an aborted export leaves no file";

    const Outcome unwritable = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                    QStringLiteral("synthetic"), QStringLiteral("--out"),
                                    path(QStringLiteral("missing/dir/x.ktest"))});
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_TRUE(unwritable.err.contains(QStringLiteral("export failed: Cannot open"))) << unwritable.err.toStdString();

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
    EXPECT_EQ(thrown.status, 2);
    EXPECT_TRUE(thrown.err.contains(QStringLiteral("export failed: Invalid test option"))) << thrown.err.toStdString();

    EXPECT_EQ(korhost({}).status, 1);
    EXPECT_EQ(korhost({QStringLiteral("frobnicate")}).status, 1);
}

// The usage text, as users and scripts see it.
const char* const kUsage =
    "usage: korhost [--plugins DIR]... [--plugins-only] [--settings DIR] COMMAND ...\n"
    "  list                                   plug-ins found, metadata, settings and defaults (JSON)\n"
    "  export PLUGIN --recording SOURCE --out FILE [--set KEY=VALUE]... [--frames A:B]\n"
    "                [--report FILE]          export a recording through an exporter plug-in\n"
    "  import FILE                            read a recording with an importer plug-in, print a summary\n"
    "  page PLUGIN --png FILE                 render the plug-in's options page offscreen\n"
    "  remote-recording --seconds N --out FILE  record on a loopback recorder, then receive its file\n"
    "  timecode --seconds N [--device NAME] [--list-devices]\n"
    "                                         decode LTC from a sound card, print time-code pairs and log\n"
    "  video cut IN OUT [--from S] [--to S]   copy seconds S to S of a movie (--to 0: to its end)\n"
    "  video play FILE --recording SOURCE --png FILE [--at S]\n"
    "                                         the video player in step with the recording at S seconds\n"
    "  video cameras                          the cameras and their formats\n"
    "  phone-camera --fake-phone --seconds N --out DIR [--png FILE]\n"
    "                                         a phone on loopback in the live view: record, receive its file\n"
    "  device credentials --device-id ID --caller TEXT [--firmware X.Y.Z]\n"
    "         [--access standard|firmware|maintenance] [--show-password]\n"
    "                                         a unit's login: user name, root folder (passwords if asked)\n"
    "  device serial-ports                    the machine's serial ports\n"
    "  device update-jobs --device-id ID [--config FILE]  the firmware-update jobs of a unit\n"
    "  update-server list --server HOST:PORT --id PRODUCT [--mask M] [--ca FILE]\n"
    "                                         ask the update server for a list (JSON reply or error tree)\n"
    "  update-server download --server HOST:PORT --id PRODUCT --version vX_Y_Z --dir DIR [--ca FILE]\n"
    "                                         download a version's installer over https into DIR\n"
    "  update-dialog --server HOST:PORT --id PRODUCT --current X.Y.Z [--beta] [--ca FILE] --png FILE\n"
    "                                         the update dialog filled from the server, saved as a picture\n"
    "  usage status [--server HOST:PORT]      the usage statistics: consent, logs, last upload (JSON)\n"
    "  usage consent on|off                   allow or refuse the usage logs (the user's answer)\n"
    "  usage upload --server HOST:PORT [--ca FILE]\n"
    "                                         upload the finished usage logs, once a day (JSON)\n"
    "  upload FILE --endpoint URL [--chunk-size BYTES] [--credentials FILE]\n"
    "                                         upload a file with TUS 1.0.0 (credentials: environment or FILE)\n"
    "Plug-ins are searched in the --plugins folders, then beside the program (../plugins) and in the\n"
    "build's plug-in folder (not with --plugins-only). Settings: one ini file per plug-in in --settings\n"
    "(default: the user's configuration folder, korhost/); --set values hold for one run only.\n"
    "PLUGIN: interface identifier (KorxExport), file name or path.\n"
    "SOURCE: synthetic[:key=value,...] (frames, rate, props, body, fingers, sensors, joints, ergo, com,\n"
    "        contacts, gnss, markers, channels, channelrate, invalid, full) or the path of a recording file.\n";

TEST_F(Cli, UsageOnRequestAndWithoutCommand)
{
    const Outcome none = korhost({});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, QString::fromUtf8(kUsage));
    EXPECT_EQ(none.out, QString());
    for (const char* help : {"--help", "-h"}) {
        for (const QStringList& args : {QStringList{QString::fromLatin1(help)},
                                        QStringList{QStringLiteral("export"), QString::fromLatin1(help)}}) {
            const Outcome r = korhost(args);
            EXPECT_EQ(r.status, 0) << help;
            EXPECT_EQ(r.out, QString::fromUtf8(kUsage)) << help;
            EXPECT_EQ(r.err, QString()) << help;
        }
    }
}

// A command line that cannot be parsed: the reason, the usage, status 1.
TEST_F(Cli, BadCommandLinesShowTheReasonAndTheUsage)
{
    const QString png = path(QStringLiteral("p.png"));
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{QStringLiteral("list"), QStringLiteral("--plugins")}, "--plugins needs a value"},
        {{QStringLiteral("list"), QStringLiteral("--settings")}, "--settings needs a value"},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--out")}, "--out needs a value"},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording")},
         "--recording needs a value"},
        {{QStringLiteral("list"), QStringLiteral("--bogus")}, "unknown option --bogus"},
        {{QStringLiteral("--colour"), QStringLiteral("list")}, "unknown option --colour"},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--set"), QStringLiteral("frameSkip")},
         "--set needs KEY=VALUE, got \"frameSkip\""},
        {{QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--set"), QStringLiteral("=3")},
         "--set needs KEY=VALUE, got \"=3\""},
        {{QStringLiteral("page"), QStringLiteral("TestExport"), QStringLiteral("--png"), png, QStringLiteral("--width"),
          QStringLiteral("0")},
         "bad size 0"},
        {{QStringLiteral("page"), QStringLiteral("TestExport"), QStringLiteral("--png"), png, QStringLiteral("--height"),
          QStringLiteral("8193")},
         "bad size 8193"},
        {{QStringLiteral("page"), QStringLiteral("TestExport"), QStringLiteral("--png"), png, QStringLiteral("--width"),
          QStringLiteral("wide")},
         "bad size wide"},
        {{QStringLiteral("frobnicate")}, "unknown command frobnicate"},
    };
    for (const auto& c : cases) {
        const Outcome r = korhost(c.args);
        const std::string line = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_EQ(r.err, QStringLiteral("korhost: ") + QString::fromUtf8(c.error) + QLatin1Char('\n') +
                             QString::fromUtf8(kUsage))
            << line;
        EXPECT_EQ(r.out, QString()) << line;
        EXPECT_FALSE(QFile::exists(png)) << line;
    }
}

// A command without what it needs: the reason only, status 1.
TEST_F(Cli, CommandsWithoutTheirArgumentsExitWithOne)
{
    const struct {
        QStringList args;
        const char* error;
    } cases[] = {
        {{QStringLiteral("import")}, "import needs one file"},
        {{QStringLiteral("import"), QStringLiteral("a.korx"), QStringLiteral("b.korx")}, "import needs one file"},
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
        EXPECT_FALSE(r.err.contains(QStringLiteral("usage:"))) << line;
    }
}

// Options may stand before or after the command; a repeated --set keeps its
// last value; an unknown setting is a warning, not a failure.
TEST_F(Cli, RepeatedSetKeepsTheLastValue)
{
    const QString out = path(QStringLiteral("set.ktest"));
    const QString report = path(QStringLiteral("set.json"));
    const Outcome r = korhost({QStringLiteral("--set"), QStringLiteral("frameSkip=5"), QStringLiteral("export"),
                               QStringLiteral("TestExport"), QStringLiteral("--recording"),
                               QStringLiteral("synthetic:frames=12"), QStringLiteral("--out"), out,
                               QStringLiteral("--set"), QStringLiteral("nope=1"), QStringLiteral("--set"),
                               QStringLiteral("frameSkip=3"), QStringLiteral("--report"), report});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(lines(out).size(), 4);
    EXPECT_TRUE(r.err.contains(QStringLiteral("korhost: warning: TestExport registered no setting nope\n")))
        << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("exported frames 0 to 11 through TestExport to ") + out + QLatin1Char('\n'));
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("settings")).toObject().value(
                  QStringLiteral("frameSkip")).toInt(),
              3);
}

TEST_F(Cli, ImportWithoutImporterIsReportedCleanly)
{
    const QString file = path(QStringLiteral("take.korx"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<korx/>\n");
    f.close();
    const Outcome r = korhost({QStringLiteral("import"), file});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("no importer plug-in for .korx files found"))) << r.err.toStdString();
    const Outcome e = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"), file,
                           QStringLiteral("--out"), path(QStringLiteral("x.ktest"))});
    EXPECT_EQ(e.status, 1);
    EXPECT_TRUE(e.err.contains(QStringLiteral("no importer plug-in for .korx files found")));
}

TEST_F(Cli, ImportAndExportFromAnImportedRecording)
{
    const QString first = path(QStringLiteral("first.ktest"));
    ASSERT_EQ(korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                       QStringLiteral("synthetic:frames=12,props=1"), QStringLiteral("--out"), first})
                  .status,
              0);
    const Outcome summary = korhost({QStringLiteral("import"), first});
    ASSERT_EQ(summary.status, 0) << summary.err.toStdString();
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
    ASSERT_EQ(a.size(), 13);
    ASSERT_EQ(b.size(), 13);
    EXPECT_TRUE(b[0].startsWith(QStringLiteral("# TestExport ") + first + QStringLiteral(" frames 0..11 rate 60 segments 24")))
        << b[0].toStdString();
    a.removeFirst();
    b.removeFirst();
    EXPECT_EQ(a, b);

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
        QProcess make;
        make.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"), QStringLiteral("printf 'x\\n' > \"$(printf '%1/take\\377.ktest')\"")
                                              .arg(QString::fromLocal8Bit(dir))});
        ASSERT_TRUE(make.waitForFinished(10000));
        ASSERT_EQ(make.exitCode(), 0);
    }
    const Outcome import = korhost({QStringLiteral("import")}, QString(), dir + "/take\\377.ktest");
    EXPECT_EQ(import.status, 1);
    EXPECT_TRUE(import.err.contains(QStringLiteral("(\"") + m_dir.path() + QStringLiteral("/take\\xff.ktest\") is not valid UTF-8")))
        << import.err.toStdString();
    EXPECT_FALSE(import.err.contains(QStringLiteral("not found")));

    const Outcome out = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                 QStringLiteral("synthetic:frames=3"), QStringLiteral("--out")},
                                QString(), dir + "/new\\303\\050.ktest");
    EXPECT_EQ(out.status, 1);
    EXPECT_TRUE(out.err.contains(QStringLiteral("is not valid UTF-8"))) << out.err.toStdString();
    // Qt cannot name these files either: list and remove them by their bytes.
    std::vector<std::string> left;
    if (DIR* d = ::opendir(dir.constData())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_type == DT_REG)
                left.emplace_back(e->d_name);
        ::closedir(d);
    }
    EXPECT_EQ(left, std::vector<std::string>{"take\xff.ktest"});
    for (const std::string& name : left)
        ::unlink((dir.toStdString() + "/" + name).c_str());
}

TEST_F(Cli, OutputThatCannotBeWrittenFailsTheCommand)
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    const QString full = QStringLiteral("/dev/full");
    const QString noSpace = QStringLiteral("cannot write standard output: No space left on device");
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
    };
    for (const QStringList& args : printing) {
        const Outcome o = korhost(args, full);
        EXPECT_EQ(o.status, 2) << args.join(' ').toStdString() << ": " << o.err.toStdString();
        EXPECT_TRUE(o.err.contains(noSpace)) << args.join(' ').toStdString() << ": " << o.err.toStdString();
    }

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
    EXPECT_EQ(exported.status, 2);
    EXPECT_TRUE(exported.err.contains(noSpace)) << exported.err.toStdString();

    // A report that cannot be written fails an export that succeeded.
    for (const QString& report : {path(QStringLiteral("missing/dir/report.json")), full}) {
        const Outcome r = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                   QStringLiteral("synthetic:frames=4"), QStringLiteral("--out"),
                                   path(QStringLiteral("third.ktest")), QStringLiteral("--report"), report});
        EXPECT_EQ(r.status, 2) << report.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("cannot write report ") + report + QStringLiteral(": ")))
            << r.err.toStdString();
    }
}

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
    QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner);
    const Outcome failed = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                    QStringLiteral("synthetic:frames=10"), QStringLiteral("--out"), out,
                                    QStringLiteral("--set"), QStringLiteral("failAtFrame=3")});
    EXPECT_EQ(failed.status, 2);
    auto entries = [this] {
        QStringList names = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll(QStringLiteral("settings"));
        names.removeAll(QStringLiteral("config"));
        return names;
    };
    EXPECT_EQ(lines(out), QStringList{QStringLiteral("old contents")});
    EXPECT_EQ(entries(), QStringList{QStringLiteral("kept.ktest")});

    // A complete export replaces it, keeping its permissions.
    const Outcome done = korhost({QStringLiteral("export"), QStringLiteral("TestExport"), QStringLiteral("--recording"),
                                  QStringLiteral("synthetic:frames=10"), QStringLiteral("--out"), out});
    ASSERT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_EQ(lines(out).size(), 11);
    EXPECT_EQ(QFile::permissions(out) & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("kept.ktest")});
}

TEST_F(Cli, PageRendersPng)
{
    const QString png = path(QStringLiteral("page.png"));
    const Outcome r = korhost({QStringLiteral("page"), QStringLiteral("TestExport"), QStringLiteral("--png"), png});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    QFile f(png);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
}

} // namespace
