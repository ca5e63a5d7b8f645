// The KORX factory and the settings-name table: keys, registered defaults
// and descriptions, ownership of the synchronizer, names and interfaces.

#include "korxexport.h"
#include "korxexportfactory.h"
#include "korxformat.h"
#include "korxexportoptionspage.h"
#include "korxtesthelpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaType>
#include <QSet>

using namespace korxtest;

namespace {

// Checks what the KORX factory hands to its host and the names by which the host finds it. This
// array is the shared reference: a key's position is the numeric value of its SettingName, so
// reordering it breaks both the table test and the defaults test. FakeHost records the factory,
// defaults, descriptions and synchronizer passed to it during initializePlugin, and the tests read
// those records back. It also counts destroyed synchronizers, which is how ownership is observed.
const char* const kKeys[19] = {
    "includePosition", "includeVelocity", "includeAcceleration", "includeOrientation", "includeAngularVelocity",
    "includeAngularAcceleration", "includeTimeCode", "includeSensorFreeAcceleration", "includeSensorMagneticField",
    "includeSensorOrientation", "includeSensorAcceleration", "includeSensorAngularVelocity", "includeCenterOfMass",
    "includeJointAngle", "includeContacts", "frameSkip", "korxVersion", "includeGlobalPosition",
    "includeExternalData",
};

// Compares the map with kKeys by number, so a setting inserted in the middle of the enumeration
// fails here even when every name is still present.
TEST(KorxSettingsNames, Table)
{
    const auto& map = KorxFormat::s_settingsNameMap;
    EXPECT_EQ(map.size(), 19);
    QSet<QString> distinct;
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(map.value(SettingName(i)), QString::fromLatin1(kKeys[i])) << i;
        distinct.insert(map.value(SettingName(i)));
    }
    // A set drops repeats, so a size of 19 proves that no two settings share a name.
    EXPECT_EQ(distinct.size(), 19);
    // Spelled out as literals as well, so shifting kKeys and the map together would still be
    // noticed.
    EXPECT_EQ(map.value(SettingName(16)), QStringLiteral("korxVersion"));
    EXPECT_EQ(map.value(SettingName(17)), QStringLiteral("includeGlobalPosition"));
    // One step beyond either end has no entry, and value() then returns a null string without
    // inserting anything.
    EXPECT_EQ(map.value(SettingName(19)), QString());
    EXPECT_EQ(map.value(SettingName(-1)), QString());
    // Building the map afresh must give the same content as the static one.
    EXPECT_EQ(KorxFormat::createSettingsNameMap(), map);
}

TEST(KorxFactory, RegistersDefaultsAndDescriptions)
{
    // Declared before the factory and therefore destroyed after it, so the host is still there
    // when the factory releases its synchronizer.
    FakeHost host;
    KorxExportFactory factory;
    // There is no synchronizer until initializePlugin has run; afterwards the factory holds the
    // very one the host made.
    EXPECT_EQ(factory.settingsSynchronizer(), nullptr);
    factory.initializePlugin(host);
    EXPECT_EQ(host.registeredFactory, &factory);
    EXPECT_EQ(factory.settingsSynchronizer(), host.lastSynchronizer);
    EXPECT_TRUE(host.usageEvents.isEmpty());

    const QMap<QString, QVariant>& d = host.registeredDefaults;
    // Together with the contains() check in the loop, the exact size rules out additional keys.
    ASSERT_EQ(d.size(), 19);
    for (int i = 0; i < 19; ++i) {
        const QString k = QString::fromLatin1(kKeys[i]);
        ASSERT_TRUE(d.contains(k)) << kKeys[i];
        // Positions 15 and 16, frameSkip and korxVersion, are the only integers, with defaults 0
        // and 4.
        if (i == 15 || i == 16) {
            EXPECT_EQ(d.value(k).metaType().id(), QMetaType::Int) << kKeys[i];
            EXPECT_EQ(d.value(k).toInt(), i == 15 ? 0 : 4);
        } else {
            // The stored type is checked separately because toBool() would also accept an integer.
            EXPECT_EQ(d.value(k).metaType().id(), QMetaType::Bool) << kKeys[i];
            // Only includePosition (0) and includeOrientation (3) are on by default.
            EXPECT_EQ(d.value(k).toBool(), i == 0 || i == 3) << kKeys[i];
        }
    }
    const std::pair<const char*, const char*> descriptions[] = {
        {"includePosition", "Include position data. Defaults to true."},
        {"includeVelocity", "Include velocity data. Defaults to false."},
        {"includeAcceleration", "Include acceleration data. Defaults to false."},
        {"includeOrientation", "Include orientation data. Defaults to true."},
        {"includeAngularVelocity", "Include angular velocity data. Defaults to false."},
        {"includeAngularAcceleration", "Include angular acceleration data. Defaults to false."},
        {"includeTimeCode", "Include time code timestamps. Defaults to false."},
        {"includeSensorFreeAcceleration", "Include sensor free acceleration data. Defaults to false."},
        {"includeSensorMagneticField", "Include sensor magnetic field data. Defaults to false."},
        {"includeSensorOrientation", "Include sensor orientation data. Defaults to false."},
        {"includeSensorAcceleration", "Include sensor acceleration data. Defaults to false."},
        {"includeSensorAngularVelocity", "Include sensor angular velocity data. Defaults to false."},
        {"includeCenterOfMass", "Include center of mass data. Defaults to false."},
        {"includeJointAngle", "Include joint angle data. Defaults to false."},
        {"includeContacts", "Include contact data. Defaults to false."},
        {"frameSkip", "The number of frames to skip between exported frames, use for downsampling."},
        {"korxVersion", "The KORX version to use."},
        {"includeGlobalPosition", "Include Global Position (GNSS) data as Latitude, Longitude, Altitude of the "
                                  "Pelvis segment. Defaults to false."},
        {"includeExternalData", "Include external data. Defaults to false."},
    };
    ASSERT_EQ(host.registeredDescriptions.size(), 19);
    // A missing key yields an empty string, which differs from every text in the table, so it
    // fails here as well.
    for (const auto& [k, text] : descriptions)
        EXPECT_EQ(host.registeredDescriptions.value(QString::fromLatin1(k)), QString::fromUtf8(text)) << k;
}

// The counter must stay at 0 while the factory lives and reach exactly 1 once it is gone.
TEST(KorxFactory, OwnsTheSynchronizer)
{
    FakeHost host;
    {
        // Never initialized, so it has no synchronizer and its destruction must leave the counter
        // alone.
        KorxExportFactory fresh;
    }
    EXPECT_EQ(host.destroyedSynchronizers, 0);
    {
        KorxExportFactory factory;
        factory.initializePlugin(host);
        // The page comes without a parent, so the caller owns it and must delete it. Being
        // declared after the factory, page and exporter are destroyed before it.
        std::unique_ptr<AbstractOptionsPage> page(factory.optionsPage());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->parent(), nullptr);
        std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
        ASSERT_NE(exporter, nullptr);
        EXPECT_NE(dynamic_cast<KorxExport*>(exporter.get()), nullptr);
        EXPECT_EQ(host.destroyedSynchronizers, 0);
    }
    // Exactly one: the factory deletes the synchronizer, and neither the page nor the exporter
    // deletes it a second time.
    EXPECT_EQ(host.destroyedSynchronizers, 1);
}

TEST(KorxFactory, NamesAndInterfaces)
{
    KorxExportFactory factory;
    EXPECT_EQ(factory.type(), 1);
    EXPECT_EQ(factory.extension(), QStringLiteral("korx"));
    EXPECT_EQ(factory.orgName(), QStringLiteral("KORX Exporter"));
    EXPECT_EQ(factory.trName(), QStringLiteral("KORX Exporter"));
    EXPECT_EQ(factory.menuEntry(), QString());
    EXPECT_TRUE(factory.supportsBatchExporting());
    EXPECT_TRUE(factory.supportsParallelExporting());
    EXPECT_TRUE(factory.supportsMultipleExports());
    EXPECT_FALSE(factory.supportsObjectExporting());
    EXPECT_FALSE(factory.version().isEmpty());
    // Only contained, not equal, so the version string may carry more text around the number.
    EXPECT_TRUE(factory.version().contains(QStringLiteral("2026.4.0"))) << factory.version().toStdString();
    // qt_metacast returns null for any name the class does not declare, so these lines fix the
    // class names and the interface identifiers, which have to match to the letter.
    EXPECT_NE(factory.qt_metacast("KorxExportFactory"), nullptr);
    EXPECT_NE(factory.qt_metacast("AbstractExporterFactory"), nullptr);
    EXPECT_NE(factory.qt_metacast("com.davrel.kor.plugin.exporter/1.0"), nullptr);
    EXPECT_NE(factory.qt_metacast("com.davrel.kor.pluginfactory/1.0"), nullptr);
    EXPECT_NE(qobject_cast<AbstractPluginFactory*>(&factory), nullptr);

    KorxExportOptionsPage page(nullptr);
    EXPECT_NE(page.qt_metacast("com.davrel.kor.optionspage/1.0"), nullptr);
    EXPECT_NE(page.qt_metacast("AbstractOptionsPage"), nullptr);
    EXPECT_EQ(page.name(), QStringLiteral("KORX"));
    EXPECT_EQ(page.trName(), QStringLiteral("KORX"));
    EXPECT_EQ(page.category(), QStringLiteral("Exporters"));
    EXPECT_EQ(page.trCategory(), QStringLiteral("Exporters"));
    // The page names its factory by orgName(), so the two strings must change together.
    EXPECT_EQ(page.factoryName(), factory.orgName());
    EXPECT_TRUE(page.showSaveCloseButtons());

    FakeHost host;
    KorxExport exporter(host, nullptr);
    EXPECT_NE(exporter.qt_metacast("KorxExport"), nullptr);
    // No export has been started, so there must be no error text yet.
    EXPECT_EQ(exporter.lastError(), QString());
}

} // namespace
