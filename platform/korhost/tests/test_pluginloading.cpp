// Loading the test exporter plug-in the way the host does: metadata, the
// Qt entry points, the framework interfaces and the meta-object casts.

#include "korhost.h"
#include "pluginloading.h"

#include <korframework.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaMethod>
#include <QPluginLoader>
#include <QWidget>

#include <cstring>
#include <dlfcn.h>
#include <memory>

#include <davrel_spawn.h>

namespace {

// Joined from string literals at compile time, so DAVREL_BINARY_DIR has to expand to a quoted
// string.
const char* const kPluginPath = DAVREL_BINARY_DIR "/testplugins/libtestexport.so";

// Null means that no application object exists. app() fills it and the environment's TearDown
// clears it again.
QApplication* gApp = nullptr;

QApplication& app()
{
    // QApplication keeps references to argc and argv for as long as it lives, so they are static;
    // locals would dangle once this function returned.
    static int argc = 1;
    static char name[] = "test_pluginloading";
    static char* argv[] = {name, nullptr};
    // Made on first use, so a run of tests that never call app() creates no application object.
    if (!gApp)
        gApp = new QApplication(argc, argv);
    return *gApp;
}

// The application object is closed down properly at the end, as in the host.
class AppEnvironment : public ::testing::Environment
{
public:
    void TearDown() override
    {
        delete gApp;
        // Cleared so that a later app() call makes a new object instead of returning the deleted
        // one.
        gApp = nullptr;
    }
};

// Registered during static initialization, before the tests run. GoogleTest owns the environment
// and deletes it, so this pointer must not be deleted.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Mirrors the structure that Qt 6's metadata function returns by value: order and types of the
// fields must match it, as the call goes through a cast pointer that the compiler cannot check.
struct MetaData {
    const unsigned char* data;
    size_t size;
};

TEST(PluginMetaData, ReadByQtLoader)
{
    QPluginLoader loader(QString::fromUtf8(kPluginPath));
    const QJsonObject meta = loader.metaData();
    EXPECT_EQ(meta.value(QStringLiteral("IID")).toString(), QStringLiteral("TestExport"));
    EXPECT_EQ(meta.value(QStringLiteral("className")).toString(), QStringLiteral("TestExportFactory"));
    // Qt adds this key only for a plug-in that embeds a JSON description of its own.
    EXPECT_FALSE(meta.contains(QStringLiteral("MetaData")));
    EXPECT_FALSE(loader.isLoaded()) << "metadata is read without loading the file";
}

TEST(PluginMetaData, QueryFunctionBytes)
{
    // RTLD_NOW resolves every function at once, so a symbol the process cannot supply fails here
    // with a message and not in a later call.
    void* handle = dlopen(kPluginPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using Query = MetaData (*)();
    auto query = reinterpret_cast<Query>(dlsym(handle, "qt_plugin_query_metadata_v2"));
    ASSERT_NE(query, nullptr);
    const MetaData md = query();
    // Header: format 1, Qt major and minor, architecture byte; then the CBOR
    // map with IID (key 2) and class name (key 3) only.
    ASSERT_GE(md.size, 4u);
    EXPECT_EQ(md.data[0], 1);
    EXPECT_EQ(md.data[1], QT_VERSION_MAJOR);
    EXPECT_EQ(md.data[2], QT_VERSION_MINOR);
    static const unsigned char cbor[] = {0xBF, 0x02, 0x6A, 'T', 'e', 's', 't', 'E', 'x', 'p', 'o', 'r', 't',
                                         0x03, 0x71, 'T', 'e', 's', 't', 'E', 'x', 'p', 'o', 'r', 't',
                                         'F', 'a', 'c', 't', 'o', 'r', 'y', 0xFF};
    // Checked before the comparison, so that memcmp cannot read past the end of a shorter block.
    ASSERT_GE(md.size, 4 + sizeof cbor);
    EXPECT_EQ(std::memcmp(md.data + 4, cbor, sizeof cbor), 0);
    EXPECT_EQ(md.size % 8, 0u);
    // The 4 header bytes and the 33 bytes of the map make 37, which padding to a multiple of 8
    // brings to 40. Other names in the metadata can change this number.
    EXPECT_EQ(md.size, 40u);
    // Closed last, because md.data points into the library's own memory.
    dlclose(handle);
}

TEST(PluginInstance, SameObjectUntilDeleted)
{
    void* handle = dlopen(kPluginPath, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using Instance = QObject* (*)();
    auto instance = reinterpret_cast<Instance>(dlsym(handle, "qt_plugin_instance"));
    ASSERT_NE(instance, nullptr);
    QObject* first = instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(instance(), first);
    EXPECT_EQ(instance(), first);
    delete first;
    // The entry point has to notice the deletion and build a new object. The result is not
    // compared with first, since the allocator may hand out the same address again.
    QObject* second = instance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(instance(), second);
    EXPECT_NE(qobject_cast<AbstractPluginFactory*>(second), nullptr);
    delete second;
    // The library stays loaded: Qt keeps plug-in libraries until exit.
}

class LoadedTestPlugin : public ::testing::Test
{
protected:
    // The application comes first because the options page's widgets need one. A failed ASSERT
    // here makes GoogleTest skip the test body, so the tests can rely on a loaded plug-in.
    void SetUp() override
    {
        app();
        PluginCatalog catalog(QStringList() << QStringLiteral(DAVREL_BINARY_DIR "/testplugins"));
        PluginEntry entry;
        QString error;
        ASSERT_TRUE(catalog.find(QStringLiteral("TestExport"), &entry, &error)) << error.toStdString();
        ASSERT_TRUE(plugin.load(entry, &error)) << error.toStdString();
    }
    LoadedPlugin plugin;
};

TEST_F(LoadedTestPlugin, CastsAndMetaCastTable)
{
    QObject* object = plugin.instance();
    ASSERT_NE(object, nullptr);
    EXPECT_NE(qobject_cast<AbstractPluginFactory*>(object), nullptr);
    EXPECT_NE(qobject_cast<AbstractExporterFactory*>(object), nullptr);
    EXPECT_EQ(qobject_cast<AbstractImporterFactory*>(object), nullptr);
    EXPECT_EQ(qobject_cast<AbstractGenericPluginFactory*>(object), nullptr);
    // The cast to the plug-in-factory interface reaches the same object as
    // the derived interface.
    EXPECT_EQ(static_cast<AbstractPluginFactory*>(qobject_cast<AbstractExporterFactory*>(object)),
              qobject_cast<AbstractPluginFactory*>(object));

    // Interface casts in Qt end in qt_metacast with the interface's identifier, so the table asks
    // for identifiers as well as class names. "TestExport" must get null here; it is the exporter
    // object that answers to it, not the factory.
    const struct {
        const char* name;
        bool answered;
    } table[] = {
        {"TestExportFactory", true},
        {"AbstractExporterFactory", true},
        {KOR_IID_EXPORTERFACTORY, true},
        {KOR_IID_PLUGINFACTORY, true},
        {KOR_IID_IMPORTERFACTORY, false},
        {KOR_IID_GENERICFACTORY, false},
        {KOR_IID_OPTIONSPAGE, false},
        {"AbstractImporterFactory", false},
        {"TestExport", false},
        {"QObject", true},
    };
    for (const auto& row : table)
        EXPECT_EQ(object->qt_metacast(row.name) != nullptr, row.answered) << row.name;
    EXPECT_STREQ(object->metaObject()->className(), "TestExportFactory");

    auto* factory = plugin.factory();
    EXPECT_EQ(factory->type(), 1);
    EXPECT_EQ(factory->version(), QStringLiteral("2026.4.0 build 260430012 rev 1777549956 built on 2026-04-30"));
    EXPECT_EQ(factory->orgName(), QStringLiteral("Test Export"));
}

TEST_F(LoadedTestPlugin, ExporterAndPageAnswerTheirNames)
{
    KorHost host(std::make_shared<SyntheticRecording>());
    host.setCurrentPlugin(QStringLiteral("TestExport"));
    auto* factory = qobject_cast<AbstractExporterFactory*>(plugin.instance());
    ASSERT_NE(factory, nullptr);
    // Has to run before the synchronizer is examined: this call registers the settings object that
    // the factory then returns.
    factory->initializePlugin(host);
    ASSERT_EQ(host.registeredSettings().size(), 1);
    EXPECT_EQ(factory->settingsSynchronizer(), host.registeredSettings().first());

    std::unique_ptr<AbstractExporter> exporter = factory->doCreate(host);
    ASSERT_TRUE(exporter);
    // Asks the concrete object at run time whether it is a QObject too, as only the exporter
    // interface is known here.
    auto* exporterObject = dynamic_cast<QObject*>(exporter.get());
    ASSERT_NE(exporterObject, nullptr);
    EXPECT_NE(exporterObject->qt_metacast("TestExport"), nullptr);
    // Compares addresses, not just for null: with several base classes the interface part may
    // start at another offset than the QObject part, and a wrong offset would still be non-null.
    EXPECT_EQ(exporterObject->qt_metacast("AbstractExporter"), static_cast<void*>(exporter.get()));
    EXPECT_EQ(exporterObject->qt_metacast(KOR_IID_PLUGINFACTORY), nullptr);
    EXPECT_EQ(exporterObject->qt_metacast(KOR_IID_EXPORTERFACTORY), nullptr);

    // The caller owns the returned page. It is declared after host and is therefore destroyed
    // before it.
    std::unique_ptr<AbstractOptionsPage> page(factory->optionsPage());
    ASSERT_TRUE(page);
    EXPECT_NE(page->qt_metacast("TestExportOptionsPage"), nullptr);
    EXPECT_NE(page->qt_metacast(KOR_IID_OPTIONSPAGE), nullptr);
    EXPECT_NE(page->qt_metacast("AbstractOptionsPage"), nullptr);
    EXPECT_EQ(page->qt_metacast(KOR_IID_PLUGINFACTORY), nullptr);
    EXPECT_EQ(qobject_cast<AbstractOptionsPage*>(static_cast<QObject*>(page.get())), page.get());
    EXPECT_TRUE(page->showSaveCloseButtons());

    // The base's meta-object: three signals, then the apply slot.
    const QMetaObject* base = page->metaObject()->superClass();
    ASSERT_NE(base, nullptr);
    EXPECT_STREQ(base->className(), "AbstractOptionsPage");
    const char* const expected[] = {"itemChanged()", "optionsSaved()", "suffixChanged()", "apply()"};
    const QMetaMethod::MethodType types[] = {QMetaMethod::Signal, QMetaMethod::Signal, QMetaMethod::Signal,
                                             QMetaMethod::Slot};
    // methodCount includes inherited methods, so the offset is subtracted to leave the class's
    // own. The loop below indexes exactly these four, hence the ASSERT.
    ASSERT_EQ(base->methodCount() - base->methodOffset(), 4);
    for (int i = 0; i < 4; ++i) {
        const QMetaMethod m = base->method(base->methodOffset() + i);
        EXPECT_EQ(m.methodSignature(), QByteArray(expected[i]));
        EXPECT_EQ(m.methodType(), types[i]);
        EXPECT_EQ(m.access(), QMetaMethod::Public);
    }

    // A page writes back through the synchronizer and reports it.
    std::unique_ptr<QWidget> widget(page->createPage(nullptr));
    ASSERT_TRUE(widget);
    page->apply();
    // Nothing was edited, yet apply still writes the one setting.
    ASSERT_EQ(host.registeredSettings().first()->writes().size(), 1);
    EXPECT_EQ(host.registeredSettings().first()->writes().first().first, QStringLiteral("frameSkip"));
}

TEST_F(LoadedTestPlugin, FactoryDeletesItsSynchronizer)
{
    // A second factory object (after deleting the first) registers anew and
    // deletes its synchronizer when it is destroyed.
    void* handle = dlopen(plugin.entry().path.toUtf8().constData(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    using Instance = QObject* (*)();
    auto instance = reinterpret_cast<Instance>(dlsym(handle, "qt_plugin_instance"));
    KorHost host(std::make_shared<SyntheticRecording>());
    QObject* object = instance();
    auto* factory = qobject_cast<AbstractPluginFactory*>(object);
    factory->initializePlugin(host);
    ASSERT_EQ(host.registeredSettings().size(), 1);
    // The count is static and may include objects from earlier tests, so only the difference
    // across the delete is checked.
    const int destroyed = HostSettings::destroyedCount();
    delete object;
    EXPECT_EQ(HostSettings::destroyedCount(), destroyed + 1);
    // The destroyed synchronizer must also leave the host's list, which would otherwise hold a
    // dangling pointer.
    EXPECT_TRUE(host.registeredSettings().isEmpty());
    dlclose(handle);
}

} // namespace

namespace {

// The plug-in names none of the libraries that the host loads for it.
TEST(PluginLinking, TakesPlatformSymbolsFromTheHost)
{
    const davrel::SpawnResult readelf =
        davrel::spawnAndWait(QStringLiteral("readelf"), {QStringLiteral("-d"), QString::fromUtf8(kPluginPath)}, 30000);
    ASSERT_EQ(readelf.exitCode, 0) << readelf.err.toStdString();
    const QString dynamic = QString::fromUtf8(readelf.out);
    // Guards the checks below, which would also pass on empty or unrelated output.
    ASSERT_TRUE(dynamic.contains(QStringLiteral("NEEDED"))) << dynamic.toStdString();
    EXPECT_FALSE(dynamic.contains(QStringLiteral("libdvtypes")));
    EXPECT_FALSE(dynamic.contains(QStringLiteral("libtav")));
    EXPECT_FALSE(dynamic.contains(QStringLiteral("libkorhost")));
    // The host library defines the conversion for the whole process.
    void* self = dlopen(nullptr, RTLD_NOW);
    // The lookup uses the mangled name, so changing the function's namespace or parameter types
    // makes it fail even if the function still exists.
    EXPECT_NE(dlsym(self, "_ZN6davrel23timeStampFromTimeStringERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi"),
              nullptr);
}

} // namespace
