// The movie export's factory: registered settings, names and flags, the
// extension after the encoder setting, ownership of the synchronizer, the
// exporters and pages it makes, and the built plug-in's metadata.

#include "videoexport.h"
#include "videoexportfactory.h"
#include "videoexportoptionspage.h"
#include "videoexporttesthelpers.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QMetaType>
#include <QPluginLoader>

using namespace videoexporttest;

namespace {

// Checks VideoExportFactory from the host's side, with a FakeVideoHost that keeps what the factory
// registers and counts destroyed synchronizers. initializePlugin() comes first in the tests that
// need settings: it registers the defaults and gives the factory its synchronizer, which
// extension() then reads. Pages and exporters made by the factory are owned by the caller, while
// the synchronizer stays with the factory. The last test leaves the class aside and reads the
// built library's metadata.
TEST(VideoExportFactory, RegistersTheFourSettings)
{
    FakeVideoHost host;
    VideoExportFactory factory;
    EXPECT_EQ(factory.settingsSynchronizer(), nullptr);
    factory.initializePlugin(host);
    EXPECT_EQ(host.registeredFactory, &factory);
    EXPECT_EQ(factory.settingsSynchronizer(), host.lastSynchronizer);
    const std::tuple<const char*, int, const char*> rows[] = {
        {"frameRate", 24, "Framerate for the movie. The exporter will use upsampling by duplicating frames."},
        {"targetResolution", 3, "Resolution of the exported movie"},
        {"videoQuality", 0, "This controls the quality and bandwidth of the exported movie."},
        {"encoder", 0, "Select which encoder/multiplexer to use."},
    };
    // With the count fixed at four, the loop below finds a missing key and this line finds an
    // extra one.
    ASSERT_EQ(host.registeredDefaults.size(), 4);
    ASSERT_EQ(host.registeredDescriptions.size(), 4);
    for (const auto& [key, value, description] : rows) {
        const QVariant v = host.registeredDefaults.value(QLatin1String(key));
        // The type is checked apart from the value, since toInt() would also accept the text "24".
        EXPECT_EQ(v.metaType().id(), QMetaType::Int) << key;
        EXPECT_EQ(v.toInt(), value) << key;
        EXPECT_EQ(host.registeredDescriptions.value(QLatin1String(key)), QString::fromUtf8(description)) << key;
    }
}

TEST(VideoExportFactory, ExtensionFollowsTheEncoderSetting)
{
    FakeVideoHost host;
    VideoExportFactory factory;
    EXPECT_EQ(factory.extension(), QStringLiteral("mp4")); // before initializePlugin
    factory.initializePlugin(host);
    // All rows use one factory, so extension() must read the setting anew at each call. The text
    // "1" converts to 1 and gives avi; "x" converts to 0 and gives mp4.
    const std::pair<QVariant, const char*> rows[] = {
        // Beyond the table: the nearest entry, as the options page shows.
        {QVariant(), "mp4"},   {QVariant(0), "mp4"},        {QVariant(1), "avi"}, {QVariant(2), "avi"},
        {QVariant(5), "avi"},  {QVariant(-1), "mp4"},       {QVariant(QStringLiteral("1")), "avi"},
        {QVariant(QStringLiteral("x")), "mp4"},
    };
    for (const auto& [value, extension] : rows) {
        // The invalid value stands for a setting never stored, so the registered default 0
        // decides. That row has to come first, before another one stores a value.
        if (value.isValid())
            host.lastSynchronizer->values.insert(QStringLiteral("encoder"), value);
        EXPECT_EQ(factory.extension(), QLatin1String(extension)) << value.toString().toStdString();
    }
}

TEST(VideoExportFactory, NamesFlagsAndInterfaces)
{
    VideoExportFactory factory;
    EXPECT_EQ(factory.type(), 1);
    EXPECT_EQ(factory.orgName(), QStringLiteral("Video Export"));
    EXPECT_EQ(factory.trName(), QStringLiteral("Video Export"));
    EXPECT_FALSE(factory.supportsBatchExporting());
    EXPECT_FALSE(factory.supportsMultipleExports());
    EXPECT_TRUE(factory.supportsObjectExporting());
    EXPECT_TRUE(factory.supportsParallelExporting());
    EXPECT_EQ(factory.menuEntry(), QString());
    EXPECT_TRUE(factory.version().contains(QStringLiteral("2026.4.0"))) << factory.version().toStdString();
    EXPECT_TRUE(factory.version().contains(QStringLiteral("260430012"))) << factory.version().toStdString();
    EXPECT_NE(factory.qt_metacast("VideoExportFactory"), nullptr);
    // qobject_cast finds an interface only when the class declares it to Qt's meta-object system;
    // inheriting from it is not enough.
    EXPECT_NE(qobject_cast<AbstractExporterFactory*>(&factory), nullptr);
    EXPECT_NE(qobject_cast<AbstractPluginFactory*>(&factory), nullptr);

    // Only names and flags are asked for, so the page gets a null argument and createPage() is not
    // called.
    VideoExportOptionsPage page(nullptr);
    EXPECT_EQ(page.name(), QStringLiteral("Video Export"));
    EXPECT_EQ(page.trName(), QStringLiteral("Video Export"));
    // The page names its factory by this text, so the two must stay equal.
    EXPECT_EQ(page.factoryName(), factory.orgName());
    EXPECT_EQ(page.category(), QStringLiteral("Exporters"));
    EXPECT_EQ(page.trCategory(), QStringLiteral("Exporters"));
    EXPECT_TRUE(page.showSaveCloseButtons());
    EXPECT_NE(qobject_cast<AbstractOptionsPage*>(&page), nullptr);
}

TEST(VideoExportFactory, OwnsTheSynchronizerAndLendsIt)
{
    FakeVideoHost host;
    {
        VideoExportFactory fresh;
    }
    EXPECT_EQ(host.destroyedSynchronizers, 0);
    {
        VideoExportFactory factory;
        factory.initializePlugin(host);
        // The page comes as a plain pointer without a parent, so the caller has to delete it.
        std::unique_ptr<AbstractOptionsPage> page(factory.optionsPage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->parent(), nullptr);
        EXPECT_NE(dynamic_cast<VideoExportOptionsPage*>(page.get()), nullptr);
        std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
        ASSERT_NE(dynamic_cast<VideoExport*>(exporter.get()), nullptr);
        EXPECT_EQ(exporter->lastError(), QString());
        exporter.reset();
        page.reset();
        // Page and exporter are gone, yet the synchronizer lives: both merely borrowed it. The
        // factory's end then destroys it exactly once.
        EXPECT_EQ(host.destroyedSynchronizers, 0);
    }
    EXPECT_EQ(host.destroyedSynchronizers, 1);
}

TEST(VideoExportPlugin, Metadata)
{
    QPluginLoader loader(QStringLiteral(DAVREL_PLUGIN_DIR) + QStringLiteral("/libvideoexport.so"));
    // metaData() reads the data embedded in the library without loading the plug-in. A missing
    // file or one that is no plug-in gives an empty object, and errorString() says why.
    const QJsonObject meta = loader.metaData();
    ASSERT_FALSE(meta.isEmpty()) << loader.errorString().toStdString();
    EXPECT_EQ(meta.value(QStringLiteral("IID")).toString(), QStringLiteral("VideoExport"));
    EXPECT_EQ(meta.value(QStringLiteral("className")).toString(), QStringLiteral("VideoExportFactory"));
}

} // namespace
