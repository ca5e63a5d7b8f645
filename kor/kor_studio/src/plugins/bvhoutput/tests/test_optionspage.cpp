// The BVH factory (names, registered settings, ownership of the
// synchronizer, the built plug-in's metadata) and the options page: what it
// shows for a stored value and what apply() writes back.

#include "bvhoutputoptionspage.h"
#include "bvhtesthelpers.h"

#include <pluginloading.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMetaType>
#include <QWidget>

using namespace bvhtest;

namespace {

using MemorySynchronizer = plugintest::MemorySettings;

// Records what the factory registers and hands out a counted synchronizer.
class RegisteringHost : public KorHost
{
public:
    // Keeps both maps as they were passed, so the test can compare them entry by entry. The
    // synchronizer gets the address of the counter, and the caller takes it as a raw pointer.
    AbstractSettingsSynchronizer* registerSettings(const QMap<QString, QVariant>& d, const QMap<QString, QString>& t,
                                                   QObject* f) override
    {
        defaults = d;
        descriptions = t;
        factory = f;
        return new MemorySynchronizer(&destroyed);
    }
    QMap<QString, QVariant> defaults;
    QMap<QString, QString> descriptions;
    QObject* factory = nullptr;
    // Written through the pointer given to the synchronizer, so the host has to outlive whatever
    // holds that synchronizer.
    int destroyed = 0;
};

TEST(BvhFactory, NamesAndSettings)
{
    // Declared outside the inner block because the counter is read once more after the factory is
    // gone.
    RegisteringHost host;
    {
        BvhOutputFactory factory;
        EXPECT_EQ(factory.orgName(), QStringLiteral("BVH Exporter"));
        EXPECT_EQ(factory.trName(), QStringLiteral("BVH Exporter"));
        EXPECT_EQ(factory.extension(), QStringLiteral("bvh"));
        EXPECT_EQ(factory.type(), 1);
        EXPECT_FALSE(factory.version().isEmpty());
        EXPECT_TRUE(factory.supportsBatchExporting());
        EXPECT_FALSE(factory.supportsObjectExporting());
        // There is no synchronizer until initializePlugin() has registered the settings, so the
        // order of these checks matters.
        EXPECT_EQ(factory.settingsSynchronizer(), nullptr);
        factory.initializePlugin(host);
        EXPECT_EQ(host.factory, &factory);
        ASSERT_NE(factory.settingsSynchronizer(), nullptr);

        struct Setting {
            const char* key;
            QVariant value;
            const char* description;
        };
        // The defaults are given with their exact types, since QVariant compares an int 100 and a
        // double 100.0 as equal. That is why the loop compares metaType() as well as the value.
        const Setting settings[] = {
            {"debug", QVariant(false), "Enable debugging"},
            {"outputScale", QVariant(int(100)), "Set the output scaling"},
            {"outputPreset", QVariant(QStringLiteral("Motion Builder")),
             "Choose the output preset. Supported values are \"Motion Builder\", \"Poser 6\" and \"3D Studio Max\""},
            {"useCalibrationPose", QVariant(true), "Use the calibration pose (identity-pose) for the first frame"},
            {"frameSkip", QVariant(int(0)),
             "The number of frames to skip between exported frames, use for downsampling."},
        };
        // The loop below looks up only the keys of the table. The two sizes are what would reveal
        // a sixth setting.
        EXPECT_EQ(host.defaults.size(), 5);
        EXPECT_EQ(host.descriptions.size(), 5);
        for (const Setting& s : settings) {
            const QString key = QString::fromLatin1(s.key);
            EXPECT_EQ(host.defaults.value(key), s.value) << s.key;
            EXPECT_EQ(host.defaults.value(key).metaType(), s.value.metaType()) << s.key;
            EXPECT_EQ(host.descriptions.value(key), QString::fromUtf8(s.description)) << s.key;
        }

        // The exporter and the page are declared after the factory, so they are destroyed before
        // it and before the synchronizer it owns.
        std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
        EXPECT_NE(dynamic_cast<BvhOutput*>(exporter.get()), nullptr);
        std::unique_ptr<AbstractOptionsPage> page(factory.optionsPage());
        ASSERT_NE(page, nullptr);
        // Without a parent, the unique_ptr is the page's only owner; a parent would delete it a
        // second time.
        EXPECT_EQ(page->parent(), nullptr);
        EXPECT_EQ(host.destroyed, 0);
    }
    // Exactly one: 0 would mean that the factory leaked its synchronizer, 2 that it was deleted
    // twice.
    EXPECT_EQ(host.destroyed, 1);
}

TEST(BvhFactory, BuiltPluginMetadata)
{
    const PluginCatalog catalog({QStringLiteral(DAVREL_PLUGIN_DIR)}, false);
    PluginEntry entry;
    QString error;
    ASSERT_TRUE(catalog.find(QStringLiteral("BvhOutput"), &entry, &error)) << error.toStdString();
    EXPECT_EQ(entry.className, QStringLiteral("BvhOutputFactory"));
    // Only the end of the path is compared, as the directory depends on the build. The prefix and
    // suffix are those of a Linux shared library.
    EXPECT_TRUE(entry.path.endsWith(QStringLiteral("libbvhoutput.so")));
}

TEST(BvhOptionsPage, Names)
{
    // The names have to be available without a synchronizer and before any widget is built, so no
    // application object is set up here.
    BvhOutputOptionsPage page(nullptr);
    EXPECT_EQ(page.name(), QStringLiteral("BVH"));
    EXPECT_EQ(page.trName(), page.name());
    EXPECT_EQ(page.category(), QStringLiteral("Exporters"));
    EXPECT_EQ(page.trCategory(), QStringLiteral("Exporters"));
    EXPECT_EQ(page.factoryName(), QStringLiteral("BVH Exporter"));
}

TEST(BvhOptionsPage, Layout)
{
    // Qt widgets need an application object, so this has to come before createPage().
    plugintest::application();
    MemorySynchronizer sync;
    sync.values = {{"frameSkip", 2}, {"useCalibrationPose", true}, {"outputPreset", "Poser 6"}, {"outputScale", 100}};
    BvhOutputOptionsPage page(&sync);
    // Created without a parent, so the test owns the widget. It is declared after the page and
    // therefore destroyed first.
    std::unique_ptr<QWidget> widget(page.createPage(nullptr));
    // The controls are found by object name, which makes these four names part of what the page
    // must keep. findChild() returns null for a missing name or a different widget type.
    auto* frameSkip = widget->findChild<QComboBox*>(QStringLiteral("frameSkipComboBox"));
    auto* preset = widget->findChild<QComboBox*>(QStringLiteral("outputPresetComboBox"));
    auto* units = widget->findChild<QComboBox*>(QStringLiteral("outputUnitsComboBox"));
    auto* calibration = widget->findChild<QCheckBox*>(QStringLiteral("useCalibrationPoseCheckBox"));
    ASSERT_TRUE(frameSkip && preset && units && calibration);
    // Eleven items cover 0 to 10, and the index equals the number of frames to skip, in the text
    // as in the data.
    EXPECT_EQ(frameSkip->count(), 11);
    EXPECT_EQ(frameSkip->itemText(10), QStringLiteral("10"));
    EXPECT_EQ(frameSkip->itemData(7), QVariant(7));
    EXPECT_EQ(preset->count(), 3);
    // The order of the items matters: RoundTrip expects the stored numbers "1", "2" and "3" to
    // show items 0, 1 and 2 of this list.
    const QStringList presets{"Motion Builder", "3D Studio Max", "Poser 6"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(preset->itemData(i).toString(), presets[i]);
    // The separator counts as a row of its own, so seven units make eight rows and the units after
    // it start at index 6.
    EXPECT_EQ(units->count(), 8);
    EXPECT_FALSE(units->itemData(5).isValid()); // separator
    EXPECT_EQ(units->itemText(6), QStringLiteral("feet"));
    QStringList buddies;
    for (QLabel* label : widget->findChildren<QLabel*>())
        if (label->buddy())
            buddies << label->text() + QStringLiteral(" -> ") + label->buddy()->objectName();
    // Sorted so that the comparison does not depend on the order in which findChildren() returns
    // the labels.
    buddies.sort();
    EXPECT_EQ(buddies, (QStringList{"Exporter frame skip (for downsampling) -> frameSkipComboBox",
                                    "Output preset -> outputPresetComboBox", "Output unit -> outputUnitsComboBox",
                                    "Overwrite first frame with a T-pose -> useCalibrationPoseCheckBox"}));
    // Connected only after the page is filled, so that loading the stored values is not counted.
    // Each step below moves a control away from its loaded state (frame skip from 2 to 3, unit
    // from row 1 to row 0), because Qt emits no change signal when the same value is set again.
    int changes = 0;
    QObject::connect(&page, &AbstractOptionsPage::itemChanged, [&] { ++changes; });
    frameSkip->setCurrentIndex(3);
    preset->setCurrentIndex(0);
    units->setCurrentIndex(0);
    calibration->setChecked(false);
    EXPECT_EQ(changes, 4);
}

// Stored value -> item shown -> value written back (and its type), with the
// user changing the control or not.
TEST(BvhOptionsPage, RoundTrip)
{
    plugintest::application();
    struct Case {
        const char* key;
        // An invalid QVariant stands for a key that is absent from the store.
        QVariant stored;
        // The current index of a combo box, or 0 and 1 for an unchecked and a checked box.
        int shown;
        int choose; // -1: the user leaves the control alone
        QVariant written;
    };
    // An untouched control writes back the stored value, even when the item shown is only the
    // closest one: 90 shows row 1 (100) and stays 90. Closeness goes by ratio: 2.0 shows feet, as
    // 3.2808399 / 2.0 is 1.64 while 2.0 / 1 is 2, although 1 is nearer by difference. Unusable
    // values are replaced: "abc" becomes 1, an empty preset "Motion Builder", a frame skip of -1
    // becomes 0.
    const Case cases[] = {
        {"outputScale", QVariant(100), 1, -1, QVariant(100)},
        {"outputScale", QVariant(1000.0), 0, -1, QVariant(1000.0)},
        {"outputScale", QVariant(39.3700787), 7, -1, QVariant(39.3700787)},
        {"outputScale", QVariant(0.3048), 3, -1, QVariant(0.3048)},
        {"outputScale", QVariant(90), 1, -1, QVariant(90)},
        {"outputScale", QVariant(2.0), 6, -1, QVariant(2.0)},
        {"outputScale", QVariant(QStringLiteral("12.5")), 2, -1, QVariant(QStringLiteral("12.5"))},
        {"outputScale", QVariant(-4), 3, -1, QVariant(-4)},
        {"outputScale", QVariant(QStringLiteral("abc")), 3, -1, QVariant(1)},
        {"outputScale", QVariant(0.3048), 3, 6, QVariant(3.2808399)},
        {"outputScale", QVariant(100), 1, 3, QVariant(1)},
        {"outputScale", QVariant(100), 1, 4, QVariant(0.001)},
        {"outputPreset", QVariant(QStringLiteral("Poser 6")), 2, -1, QVariant(QStringLiteral("Poser 6"))},
        {"outputPreset", QVariant(QStringLiteral("1")), 0, -1, QVariant(QStringLiteral("1"))},
        {"outputPreset", QVariant(QStringLiteral("2")), 1, -1, QVariant(QStringLiteral("2"))},
        {"outputPreset", QVariant(QStringLiteral("3")), 2, -1, QVariant(QStringLiteral("3"))},
        {"outputPreset", QVariant(QStringLiteral("Blender")), 0, -1, QVariant(QStringLiteral("Blender"))},
        {"outputPreset", QVariant(QString()), 0, -1, QVariant(QStringLiteral("Motion Builder"))},
        {"outputPreset", QVariant(), 0, -1, QVariant(QStringLiteral("Motion Builder"))},
        {"outputPreset", QVariant(QStringLiteral("2")), 1, 0, QVariant(QStringLiteral("Motion Builder"))},
        {"outputPreset", QVariant(QStringLiteral("1")), 0, 2, QVariant(QStringLiteral("Poser 6"))},
        {"frameSkip", QVariant(4), 4, -1, QVariant(4)},
        {"frameSkip", QVariant(12), 10, -1, QVariant(12)},
        {"frameSkip", QVariant(-1), 0, -1, QVariant(0)},
        {"frameSkip", QVariant(), 0, -1, QVariant(0)},
        {"frameSkip", QVariant(12), 10, 3, QVariant(3)},
        {"useCalibrationPose", QVariant(false), 0, -1, QVariant(false)},
        {"useCalibrationPose", QVariant(true), 1, -1, QVariant(true)},
        {"useCalibrationPose", QVariant(true), 1, 0, QVariant(false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString() + " choose " +
                     std::to_string(c.choose));
        MemorySynchronizer sync;
        // All four keys start with valid values, so only the key under test can cause a
        // difference.
        sync.values = {{"frameSkip", 0}, {"useCalibrationPose", true}, {"outputPreset", "Motion Builder"}, {"outputScale", 100}};
        const QString key = QString::fromLatin1(c.key);
        if (c.stored.isValid())
            sync.values.insert(key, c.stored);
        else
            sync.values.remove(key);
        // A new page and store for each case, so that no choice carries over from the one before.
        BvhOutputOptionsPage page(&sync);
        std::unique_ptr<QWidget> widget(page.createPage(nullptr));
        int shown = -2;
        QWidget* control = nullptr;
        if (key == QLatin1String("useCalibrationPose")) {
            auto* box = widget->findChild<QCheckBox*>(QStringLiteral("useCalibrationPoseCheckBox"));
            shown = box->isChecked() ? 1 : 0;
            if (c.choose >= 0)
                box->setChecked(c.choose == 1);
            control = box;
        } else {
            const QString name = key == QLatin1String("outputScale")    ? QStringLiteral("outputUnitsComboBox")
                                 : key == QLatin1String("outputPreset") ? QStringLiteral("outputPresetComboBox")
                                                                        : QStringLiteral("frameSkipComboBox");
            auto* box = widget->findChild<QComboBox*>(name);
            // Read before the choice is made, since it must reflect the stored value alone. In the
            // cases with a choice, the chosen item differs from the one shown, so the box really
            // changes.
            shown = box->currentIndex();
            if (c.choose >= 0)
                box->setCurrentIndex(c.choose);
            control = box;
        }
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(shown, c.shown);
        page.apply();
        // apply() writes all four settings in a fixed order, whichever one the user changed. This
        // is an ASSERT because the lines below index into the list.
        ASSERT_EQ(sync.writes.size(), 4);
        EXPECT_EQ(sync.writes[0].first, QStringLiteral("outputPreset"));
        EXPECT_EQ(sync.writes[1].first, QStringLiteral("useCalibrationPose"));
        EXPECT_EQ(sync.writes[2].first, QStringLiteral("outputScale"));
        EXPECT_EQ(sync.writes[3].first, QStringLiteral("frameSkip"));
        const QVariant written = sync.values.value(key);
        EXPECT_EQ(written, c.written) << written.toString().toStdString();
        // Checked apart from the value, because an int written back as a double of the same amount
        // would still compare equal.
        EXPECT_EQ(written.metaType(), c.written.metaType()) << written.typeName();
        // No page writes an empty value or a negative index.
        for (const auto& w : sync.writes) {
            EXPECT_FALSE(w.second.toString().isEmpty()) << w.first.toStdString();
            if (w.first == QLatin1String("frameSkip")) {
                EXPECT_GE(w.second.toInt(), 0);
            }
        }
    }
}

TEST(BvhOptionsPage, ApplyAfterTheWidgetIsGone)
{
    plugintest::application();
    MemorySynchronizer sync;
    BvhOutputOptionsPage page(&sync);
    // Before createPage() there are no controls to read, so apply() must leave the store alone.
    page.apply();
    // The widget is deleted from outside while the page lives on. The page has to notice this by
    // itself, or the next apply() would read controls that no longer exist.
    delete page.createPage(nullptr);
    page.apply();
    EXPECT_TRUE(sync.writes.isEmpty());
}

} // namespace
