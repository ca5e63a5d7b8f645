// The built plug-in libkorximport: what it links, its metadata and factory
// as the host's loader sees them, and `korhost import` through it.

#include "korximporttesthelpers.h"

#include <abstractpluginfactory.h>
#include <pluginloading.h>
#include <pluginversion.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <plugintestsupport.h>

#include <gtest/gtest.h>

using namespace korxitest;

namespace {

// The directory comes from a macro set outside the code, and MetadataAndFactory hands the same
// macro to PluginCatalog, so the binary that is inspected and the plug-in that is loaded come from
// one place.
QString pluginPath()
{
    return QStringLiteral(DAVREL_PLUGIN_DIR) + QStringLiteral("/libkorximport.so");
}

using Output = plugintest::ProcessResult;

// Passes no third argument to plugintest::run, so that helper's own default applies, unlike the
// long exports of the round trip tests.
Output runTool(const QString& program, const QStringList& args)
{
    return plugintest::run(program, args);
}

constexpr auto korhost = &plugintest::korhostPath;

} // namespace

// readelf -d lists the libraries named by the binary itself, so the check covers direct
// dependencies and not those that they pull in in turn.
TEST(KorxImportPlugin, NeedsNeitherTypesLibraryNorMotionEngine)
{
    ASSERT_TRUE(QFile::exists(pluginPath()));
    const Output r = runTool(QStringLiteral("readelf"), {QStringLiteral("-d"), pluginPath()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QStringList needed;
    // A line ending in "[libfoo.so]" is cut first after the opening bracket, giving "libfoo.so]",
    // then before the closing one, giving "libfoo.so".
    for (const QString& line : r.out.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("(NEEDED)")))
            needed << line.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0);
    // Without this an output in which no NEEDED line was recognised would let the loop below pass
    // with nothing checked.
    EXPECT_FALSE(needed.isEmpty());
    for (const QString& lib : needed) {
        // Prefixes are compared, so a name with a version suffix after ".so" is caught as well.
        EXPECT_FALSE(lib.startsWith(QStringLiteral("libdvtypes"))) << lib.toStdString();
        EXPECT_FALSE(lib.startsWith(QStringLiteral("libtav"))) << lib.toStdString();
        EXPECT_FALSE(lib.startsWith(QStringLiteral("libkorhost"))) << lib.toStdString();
        EXPECT_FALSE(lib.startsWith(QStringLiteral("libuikit"))) << lib.toStdString();
    }
}

// Works on the dynamic symbol table. The symbol is searched by its plain function name, which a
// mangled C++ name still contains, and -W keeps readelf from breaking or shortening long lines.
TEST(KorxImportPlugin, TakesTimeCodeConversionFromTheProcess)
{
    const Output r = runTool(QStringLiteral("readelf"), {QStringLiteral("-W"), QStringLiteral("--dyn-syms"), pluginPath()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    bool undefined = false;
    for (const QString& line : r.out.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("timeStampFromTimeString")))
            continue;
        // Referred to, never defined here.
        EXPECT_TRUE(line.contains(QStringLiteral(" UND "))) << line.toStdString();
        // The expectation above holds trivially if the name never occurs, so the flag records that
        // at least one undefined reference was seen.
        undefined = undefined || line.contains(QStringLiteral(" UND "));
    }
    EXPECT_TRUE(undefined);
    // Only the plug-in entry points are exported.
    const Output defined = runTool(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), pluginPath()});
    ASSERT_EQ(defined.exitCode, 0);
    QStringList names;
    for (const QString& line : defined.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A line of nm reads "address T name": field 1 is the kind and field 2 the name. T marks a
        // global function in the code section, so weak symbols and data symbols do not enter the
        // list.
        const QString name = line.section(QLatin1Char(' '), 2);
        if (line.section(QLatin1Char(' '), 1, 1) == QStringLiteral("T"))
            names << name;
    }
    // Sorting makes the comparison independent of the order in which nm prints; the expected list
    // below is in sorted order too.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("qt_plugin_instance"), QStringLiteral("qt_plugin_query_metadata_v2")}));
}

// The catalog entry is checked before the library is loaded, then the class name is checked again
// on the living instance, so metadata and code must agree.
TEST(KorxImportPlugin, MetadataAndFactory)
{
    PluginCatalog catalog({QStringLiteral(DAVREL_PLUGIN_DIR)}, false);
    PluginEntry entry;
    QString error;
    ASSERT_TRUE(catalog.find(QStringLiteral("KorxImport"), &entry, &error)) << error.toStdString();
    EXPECT_EQ(entry.iid, QStringLiteral("KorxImport"));
    EXPECT_EQ(entry.className, QStringLiteral("KorxImportFactory"));
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.load(entry, &error)) << error.toStdString();
    QObject* instance = plugin.instance();
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(instance->metaObject()->className(), "KorxImportFactory");
    EXPECT_TRUE(instance->inherits("AbstractImporterFactory"));
    // The cast by interface identifier succeeds only for interfaces the class declares to Qt's
    // meta-object system. The exporter identifier must fail, which shows the factory to be an
    // importer's alone.
    EXPECT_NE(instance->qt_metacast("com.davrel.kor.pluginfactory/1.0"), nullptr);
    EXPECT_NE(instance->qt_metacast("com.davrel.kor.plugin.importer/1.0"), nullptr);
    EXPECT_EQ(instance->qt_metacast("com.davrel.kor.plugin.exporter/1.0"), nullptr);
    auto* factory = qobject_cast<AbstractImporterFactory*>(instance);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(factory->orgName(), QStringLiteral("KORX Importer"));
    EXPECT_EQ(factory->trName(), QStringLiteral("KORX Importer"));
    EXPECT_EQ(factory->type(), 2);
    EXPECT_EQ(factory->extension(), QStringLiteral("korx"));
    EXPECT_EQ(factory->version(), QStringLiteral("2026.4.0 build 260430012 rev 1777549956 built on 2026-04-30"));
    // The literal above pins the text and this line ties it to the host's function, so a new
    // version needs the literal changed as well.
    EXPECT_EQ(factory->version(), korPluginVersionText());
    EXPECT_EQ(factory->optionsPage(), nullptr);
    EXPECT_EQ(factory->settingsSynchronizer(), nullptr);
    // The same factory on every call.
    EXPECT_EQ(plugin.instance(), instance);

    QObject parent;
    // The importer becomes a child of parent and is deleted with it. As parent is declared after
    // plugin, it is destroyed first, while the plug-in object still exists.
    AbstractImporter* importer = factory->create(&parent);
    ASSERT_NE(importer, nullptr);
    auto* object = dynamic_cast<QObject*>(importer);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->parent(), &parent);
    EXPECT_STREQ(object->metaObject()->className(), "KorxImport");
    TempDir dir;
    // 10:00:01 is 36001 s into the day, and 6 frames at 60 per second add 100 ms, hence the
    // 36001100 expected below.
    const QString file = dir.write(QStringLiteral("a.korx"),
                                   document(standardHead(), "<frame tc=\"10:00:01:06\" type=\"normal\"/>"));
    ASSERT_TRUE(importer->initialize(file, nullptr)) << importer->lastError().toStdString();
    EXPECT_EQ(importer->frameCount(), 1);
    TavPose p;
    ASSERT_TRUE(importer->getPose(p, 0));
    // Through the host's conversion: frame 6 at 60 frames per second.
    EXPECT_EQ(p.absoluteTime, 36001100LL);
    EXPECT_TRUE(importer->finalize(false));
}

// The export makes the input of the import, so its exit code is asserted first; both commands
// share one settings directory inside the temporary one.
TEST(KorxImportPlugin, KorhostImportsThroughThePlugin)
{
    TempDir dir;
    const QString file = dir.path(QStringLiteral("walk.korx"));
    const Output ex = runTool(korhost(), {QStringLiteral("--settings"), dir.path(QStringLiteral("s")),
                                          QStringLiteral("export"), QStringLiteral("KorxExport"),
                                          QStringLiteral("--recording"), QStringLiteral("synthetic:frames=12,full=1"),
                                          QStringLiteral("--out"), file, QStringLiteral("--set"),
                                          QStringLiteral("includeSensorAcceleration=true")});
    ASSERT_EQ(ex.exitCode, 0) << ex.err.toStdString();
    const Output im = runTool(korhost(), {QStringLiteral("--settings"), dir.path(QStringLiteral("s")),
                                          QStringLiteral("import"), file});
    ASSERT_EQ(im.exitCode, 0) << im.err.toStdString();
    // Output that is not JSON gives an empty object here, so the expectations below fail with
    // default values instead of crashing.
    const QJsonObject s = QJsonDocument::fromJson(im.out.toUtf8()).object();
    EXPECT_EQ(s.value(QStringLiteral("importer")).toString(), QStringLiteral("KorxImport"));
    EXPECT_EQ(s.value(QStringLiteral("frameCount")).toInt(), 12);
    EXPECT_EQ(s.value(QStringLiteral("frameRate")).toDouble(), 60.0);
    EXPECT_EQ(s.value(QStringLiteral("availableSensorData")).toString(), QStringLiteral("0x00000001"));
    EXPECT_TRUE(s.value(QStringLiteral("hasTPose")).toBool());

    const QString bad = dir.write(QStringLiteral("bad.korx"), "<korx version=\"9\"/>");
    const Output fail = runTool(korhost(), {QStringLiteral("--settings"), dir.path(QStringLiteral("s")),
                                            QStringLiteral("import"), bad});
    // The exact code is compared, not just a non-zero one, so a crash of korhost is not mistaken
    // for a refused file.
    EXPECT_EQ(fail.exitCode, 2);
    EXPECT_TRUE(fail.err.contains(QStringLiteral("Error parsing KORX: Unsupported file version: 9"))) << fail.err.toStdString();
}
