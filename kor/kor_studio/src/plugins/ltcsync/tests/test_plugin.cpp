// The built libltcsync as the host loads it: what it links, its metadata
// and factory, and the korhost commands that drive it (page, timecode).

#include "ltctesthost.h"

#include <abstractpluginfactory.h>
#include <pluginloading.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <plugintestsupport.h>

#include <gtest/gtest.h>

using namespace ltctest;

namespace {

// The path is fixed when the tests are built: DAVREL_PLUGIN_DIR has to be a quoted string literal,
// because QStringLiteral accepts nothing else.
QString pluginPath()
{
    return QStringLiteral(DAVREL_PLUGIN_DIR) + QStringLiteral("/libltcsync.so");
}

// A pointer to the helper function, not a stored path, so each korhost() below calls
// plugintest::korhostPath anew.
constexpr auto korhost = &plugintest::korhostPath;

using Output = plugintest::ProcessResult;

// The default environment is read afresh at each call, because C++ evaluates default arguments per
// call. Variables that app() puts into this process beforehand therefore reach the child too.
Output run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    return plugintest::run(program, args, 120000, env);
}

TEST(LtcSyncPlugin, NeedsNeitherLibltcNorTheTypesLibrary)
{
    ASSERT_TRUE(QFile::exists(pluginPath()));
    const Output r = run(QStringLiteral("readelf"), {QStringLiteral("-d"), pluginPath()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList needed;
    // A readelf line such as "(NEEDED) Shared library: [libc.so.6]" is cut after the first "[" and
    // then before the next "]", which leaves "libc.so.6".
    for (const QString& line : r.out.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("(NEEDED)")))
            needed << line.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0);
    // This also shows that the parsing above found something. With an empty list the loop below
    // would pass without checking a single library.
    EXPECT_TRUE(needed.contains(QStringLiteral("libQt6Multimedia.so.6")));
    for (const QString& lib : needed) {
        // The prefix match leaves the version open, so libltc.so with whatever number behind it is
        // caught.
        EXPECT_FALSE(lib.startsWith(QStringLiteral("libltc"))) << lib.toStdString();
        EXPECT_FALSE(lib.startsWith(QStringLiteral("libdvtypes"))) << lib.toStdString();
        EXPECT_FALSE(lib.startsWith(QStringLiteral("libkorhost"))) << lib.toStdString();
    }
    // It does use libltc: the decoder's symbols are left to the process.
    const Output syms = run(QStringLiteral("readelf"), {QStringLiteral("-W"), QStringLiteral("--dyn-syms"), pluginPath()});
    // The symbol table lists undefined symbols as well as defined ones, so a name that is merely
    // referenced is found here. A failed readelf run shows up as a missing name. The -W option
    // keeps long names from being cut.
    EXPECT_TRUE(syms.out.contains(QStringLiteral("ltc_decoder_write")));
}

TEST(LtcSyncPlugin, LoadsAsAGenericFactory)
{
    app();
    PluginCatalog catalog({QStringLiteral(DAVREL_PLUGIN_DIR)}, false);
    PluginEntry entry;
    QString error;
    // An ASSERT, because entry is used by everything that follows and is only worth reading after
    // a successful find.
    ASSERT_TRUE(catalog.find(QStringLiteral("LtcSync"), &entry, &error)) << error.toStdString();
    EXPECT_EQ(entry.iid, QStringLiteral("LtcSync"));
    EXPECT_EQ(entry.className, QStringLiteral("LtcSync"));
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.load(entry, &error)) << error.toStdString();
    ASSERT_NE(plugin.factory(), nullptr);
    EXPECT_EQ(plugin.factory()->type(), AbstractPluginFactory::GenericPlugin);
    // type() is only what the factory says of itself. The qobject_cast asks the loaded object for
    // the interface through Qt's meta-object system, which works across the library boundary
    // without relying on C++ RTTI.
    EXPECT_NE(qobject_cast<AbstractGenericPluginFactory*>(plugin.instance()), nullptr);
    EXPECT_EQ(plugin.factory()->orgName(), QStringLiteral("Audio LTC Decoder"));
}

TEST(LtcSyncPlugin, KorhostRendersThePageWithItsStatusGroup)
{
    QTemporaryDir dir;
    // The picture goes into the same temporary folder as the settings, so both disappear with dir
    // at the end of the test.
    const QString png = dir.filePath(QStringLiteral("page.png"));
    const Output r = run(korhost(), {QStringLiteral("--settings"), dir.path(), QStringLiteral("page"),
                                     QStringLiteral("LtcSync"), QStringLiteral("--png"), png});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Audio LTC Decoder"))) << r.out.toStdString();
    const QImage image(png);
    // A file that is missing or cannot be decoded gives a null QImage of width and height 0, so
    // these two limits also fail when korhost wrote no picture.
    EXPECT_GT(image.width(), 200);
    EXPECT_GT(image.height(), 300);
}

TEST(LtcSyncPlugin, KorhostTimecodeWithoutInputs)
{
    app();
    // The messages expected below only appear on a machine without inputs. The default device is
    // asked for as well as the list, and either one is enough to skip.
    if (!QMediaDevices::audioInputs().isEmpty() || !QMediaDevices::defaultAudioInput().isNull())
        GTEST_SKIP() << "this machine has audio inputs";
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No sound server for korhost.
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + dir.filePath(QStringLiteral("none")));
    const Output r = run(korhost(), {QStringLiteral("--settings"), dir.path(), QStringLiteral("timecode"),
                                     QStringLiteral("--seconds"), QStringLiteral("1")}, env);
    // The test tells three exit codes apart: 2 when decoding could not be switched on, 0 for a
    // device list even if it is empty, and 1 for a --seconds value that is not a number.
    EXPECT_EQ(r.exitCode, 2) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("log info Enabling...\n"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("log error No available audio input devices.\n")));
    EXPECT_TRUE(r.out.contains(QStringLiteral("0 time-code pairs in 1 s")));
    // The plug-in's log lines and the pair count are looked for on standard output, but this
    // reason on standard error.
    EXPECT_TRUE(r.err.contains(QStringLiteral("decoding could not be switched on")));
    const Output list = run(korhost(), {QStringLiteral("timecode"), QStringLiteral("--list-devices")}, env);
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_TRUE(list.out.contains(QStringLiteral("no audio input devices")));
    const Output bad = run(korhost(), {QStringLiteral("timecode"), QStringLiteral("--seconds"), QStringLiteral("x")}, env);
    EXPECT_EQ(bad.exitCode, 1);
}

// Every command keeps the application's settings in one file, and a
// timecode run's options (decoding on, a device) apply to that run only: the
// stored settings stay byte for byte.
TEST(LtcSyncPlugin, CommandsShareOneSettingsFileThatATimecodeRunLeavesAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME, the configuration, temporary and runtime folders all point below dir, so the user's
    // real settings stay out of the test and the search at the end sees whatever the runs write
    // there.
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("TMPDIR"), dir.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + dir.filePath(QStringLiteral("none")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
    // The folders have to exist first: QFile does not create parent folders when korhost.conf is
    // opened for writing below, and the final check needs a TMPDIR that starts out empty.
    for (const char* sub : {"home", "config/Davrel", "tmp", "settings", "runtime"})
        ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(sub)));
    // Qt expects the runtime folder to be open to its owner only (mode 0700).
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString stored = dir.filePath(QStringLiteral("config/Davrel/korhost.conf"));
    // Both values differ from what a run works with: decoding is off here, while timecode switches
    // it on, and the device is not the "Other" of the second run. A run that stored its options
    // would change these bytes.
    const QByteArray before = "[LtcSync]\nenabled=false\nselectedAudioDevice=Studio Mic (USB)\n";
    {
        // The inner block closes the file, and so flushes it, before the first korhost process
        // starts.
        QFile f(stored);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    const QString settings = dir.filePath(QStringLiteral("settings"));
    const QList<QStringList> runs = {
        {QStringLiteral("timecode"), QStringLiteral("--seconds"), QStringLiteral("1")},
        {QStringLiteral("timecode"), QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--device"),
         QStringLiteral("Other")},
        {QStringLiteral("page"), QStringLiteral("LtcSync"), QStringLiteral("--png"), dir.filePath(QStringLiteral("p.png"))},
        {QStringLiteral("usage"), QStringLiteral("status")},
    };
    // The runs share one stored file and one settings folder, so a later command also meets
    // whatever an earlier one left there.
    for (const QStringList& args : runs) {
        const Output r = run(korhost(), QStringList{QStringLiteral("--settings"), settings} + args, env);
        // Whether the command succeeds does not matter here, as the timecode runs have no sound
        // server to use. Only -1 is ruled out.
        EXPECT_NE(r.exitCode, -1) << args.join(QLatin1Char(' ')).toStdString();
        // The file is opened again after each run, so a change is reported together with the
        // command that made it.
        QFile f(stored);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), before) << args.join(QLatin1Char(' ')).toStdString();
    }
    // No other application settings file anywhere (the plug-ins' own files
    // live in the --settings folder), and nothing left in TMPDIR.
    QStringList confs;
    // QDir::Hidden also makes the search enter folders whose names begin with a dot, so a settings
    // file under home/.config would be found.
    QDirIterator it(dir.path(), {QStringLiteral("*.conf")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        confs << QDir(dir.path()).relativeFilePath(it.next());
    EXPECT_EQ(confs, QStringList{QStringLiteral("config/Davrel/korhost.conf")});
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("tmp"))).isEmpty())
        << QDir(dir.filePath(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).join(QLatin1Char(' ')).toStdString();
}

} // namespace
