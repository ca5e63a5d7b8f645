// The plug-in as the host sees it before an export: metadata and instance
// of the built module, the factory's settings registration and ownership,
// and the options page (layout, reading, writing back).

#include "sheetexportoptionspage.h"
#include "sheettesthelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPluginLoader>

#include <memory>

using namespace sheettest;

namespace {

// One settings key per check box, twenty in all; with frameSkip they make the 21 settings the
// tests below count. A box's object name is its key plus "CheckBox", so a renamed key breaks the
// lookup in PageFixture::box() as well. The order here has no meaning to the tests.
const QStringList kSheetKeys{"generalInfo",    "markers",           "segmentOriQuat", "segmentOriEuler",
                             "segmentPos",     "segmentVel",        "segmentAcc",     "segmentAngVel",
                             "segmentAngAcc",  "centerOfMass",      "globalPosition", "externalData",
                             "jointAngles",    "jointAnglesXZY",    "ergJointAngles", "ergJointAnglesXZY",
                             "sensorOri",      "sensorOriEuler",    "sensorFreeAcc",  "sensorMagField"};

// Goes through the shared library itself, where the next test uses the factory class linked into
// the test. This way a wrong IID, class name or export of the module shows up too.
TEST(SheetPlugin, BuiltModule)
{
    const QString path = QStringLiteral(DAVREL_PLUGIN_DIR) + QStringLiteral("/libsheetexport.so");
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    QPluginLoader loader(path);
    // QPluginLoader reads the metadata from the file without running the module's code, so these
    // two checks come before instance(), which loads it.
    EXPECT_EQ(loader.metaData().value(QStringLiteral("IID")).toString(), QStringLiteral("SheetExport"));
    EXPECT_EQ(loader.metaData().value(QStringLiteral("className")).toString(), QStringLiteral("SheetExportFactory"));
    QObject* instance = loader.instance();
    ASSERT_NE(instance, nullptr) << loader.errorString().toStdString();
    // Qt keeps one root object per loaded library, so asking again must give the same pointer. The
    // loader side owns it, and the test must not delete it.
    EXPECT_EQ(loader.instance(), instance);
    auto* factory = qobject_cast<AbstractExporterFactory*>(instance);
    ASSERT_NE(factory, nullptr);
    EXPECT_NE(qobject_cast<AbstractPluginFactory*>(instance), nullptr);
    EXPECT_EQ(factory->type(), 1);
    EXPECT_EQ(factory->extension(), QStringLiteral("xlsx"));
    EXPECT_EQ(factory->orgName(), QStringLiteral("Sheet Export"));
    EXPECT_TRUE(factory->version().contains(QStringLiteral("2026"))) << factory->version().toStdString();
    EXPECT_TRUE(factory->supportsBatchExporting());
    EXPECT_TRUE(factory->supportsParallelExporting());
    EXPECT_FALSE(factory->supportsObjectExporting());
}

TEST(SheetPlugin, FactoryRegistersAndOwnsTheSettings)
{
    // The counter covers the whole process and other tests may already have raised it, so only the
    // difference is checked at the end.
    const int destroyedBefore = HostSettings::destroyedCount();
    // The host stands outside the inner block so that it outlives the factory and can still be
    // asked for its registered settings afterwards.
    TestHost host(QStringLiteral("frames=3"));
    {
        SheetExportFactory factory;
        EXPECT_EQ(factory.settingsSynchronizer(), nullptr);
        factory.initializePlugin(host);
        ASSERT_EQ(host.registeredSettings().size(), 1);
        const HostSettings* s = host.registeredSettings().first();
        EXPECT_EQ(factory.settingsSynchronizer(), s);
        // Twenty sheet keys and frameSkip.
        ASSERT_EQ(s->defaults().size(), 21);
        EXPECT_EQ(s->defaults().value(QStringLiteral("frameSkip")), QVariant(int(0)));
        EXPECT_EQ(s->descriptions().value(QStringLiteral("frameSkip")),
                  QStringLiteral("The number of frames to skip between exported frames, use for downsampling."));
        for (const QString& k : kSheetKeys) {
            EXPECT_EQ(s->defaults().value(k), QVariant(true)) << k.toStdString();
            EXPECT_FALSE(s->descriptions().value(k).isEmpty()) << k.toStdString();
        }
        EXPECT_EQ(s->descriptions().value(QStringLiteral("ergJointAnglesXZY")), QStringLiteral("Ergonomic Joint Angles XZY"));
        EXPECT_EQ(s->descriptions().value(QStringLiteral("sensorOri")), QStringLiteral("Sensor Orientation - Quat"));
        // Exporter and page are declared after the factory, so they are destroyed before it and
        // before the settings that go with it.
        std::unique_ptr<AbstractExporter> exporter = factory.doCreate(host);
        EXPECT_NE(dynamic_cast<SheetExport*>(exporter.get()), nullptr);
        std::unique_ptr<AbstractOptionsPage> page(factory.optionsPage());
        ASSERT_NE(page, nullptr);
        // Without a parent the unique_ptr is the page's only owner.
        EXPECT_EQ(page->parent(), nullptr);
        EXPECT_EQ(page->name(), QStringLiteral("Excel"));
        EXPECT_EQ(page->category(), QStringLiteral("Exporters"));
        EXPECT_EQ(page->factoryName(), QStringLiteral("Sheet Export"));
        EXPECT_TRUE(page->showSaveCloseButtons());
    }
    // Exactly one settings object went with the factory: no rise would mean a leak. The host's
    // list must be empty as well, or it would hold a pointer to a destroyed object; for the same
    // reason s is not used past the block.
    EXPECT_EQ(HostSettings::destroyedCount(), destroyedBefore + 1);
    EXPECT_TRUE(host.registeredSettings().isEmpty());
}

// Member order matters: page takes the address of settings, and widget, declared last, is
// destroyed first. Creating the widget is left to build() so that a test can fill the settings
// beforehand; the page shows the values that are stored by then.
struct PageFixture {
    MemorySettings settings;
    SheetExportOptionsPage page{&settings};
    std::unique_ptr<QWidget> widget;
    void build()
    {
        // Qt aborts when a QWidget is constructed without an application object, so this has to
        // come before createPage().
        plugintest::application();
        widget.reset(page.createPage(nullptr));
    }
    QComboBox* combo() const { return widget->findChild<QComboBox*>(QStringLiteral("frameSkipComboBox")); }
    QCheckBox* box(const char* key) const
    {
        return widget->findChild<QCheckBox*>(QLatin1String(key) + QStringLiteral("CheckBox"));
    }
};

TEST(SheetOptionsPage, Layout)
{
    PageFixture x;
    x.build();
    auto* grid = qobject_cast<QGridLayout*>(x.widget->layout());
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(x.combo(), nullptr);
    EXPECT_EQ(x.combo()->count(), 11);
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(x.combo()->itemText(i), QString::number(i));
        EXPECT_EQ(x.combo()->itemData(i), QVariant(i));
    }
    // For a widget that is not in the grid, indexOf() gives -1 and getItemPosition() leaves the
    // variables alone, so the result is {-1, -1, 0, 0} and matches no expected cell.
    auto position = [grid](QWidget* w) {
        int r = -1, c = -1, rs = 0, cs = 0;
        grid->getItemPosition(grid->indexOf(w), &r, &c, &rs, &cs);
        return QList<int>{r, c, rs, cs};
    };
    EXPECT_EQ(position(x.combo()), (QList<int>{0, 1, 1, 1}));
    const QList<QLabel*> labels = x.widget->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Exporter frame skip (for downsampling)"));
    EXPECT_EQ(labels[0]->buddy(), x.combo());
    EXPECT_EQ(position(labels[0]), (QList<int>{0, 0, 1, 1}));
    // Ten of the twenty boxes, spread over both columns; the total is checked after the loop, so a
    // surplus or lost box is noticed even if it is not listed here.
    const struct {
        const char* key;
        const char* text;
        int row, column;
    } boxes[] = {{"generalInfo", "General Information", 1, 0},     {"markers", "Markers", 1, 1},
                 {"segmentOriQuat", "Segment Orientation - Quat", 3, 0},
                 {"segmentAngVel", "Segment Angular Velocity", 4, 1}, {"segmentAcc", "Segment Acceleration", 6, 0},
                 {"externalData", "External Data", 7, 1},           {"jointAngles", "Joint Angles ZXY", 9, 0},
                 {"ergJointAnglesXZY", "Ergonomic Joint Angles XZY", 10, 1},
                 {"sensorOri", "Sensor Orientation - Quat", 12, 0}, {"sensorMagField", "Sensor Magnetic Field", 13, 1}};
    for (const auto& b : boxes) {
        QCheckBox* box = x.box(b.key);
        ASSERT_NE(box, nullptr) << b.key;
        EXPECT_EQ(box->text(), QLatin1String(b.text));
        EXPECT_EQ(position(box), (QList<int>{b.row, b.column, 1, 1})) << b.key;
    }
    EXPECT_EQ(x.widget->findChildren<QCheckBox*>().size(), 20);
    // The user cannot switch this sheet off: the box is checked and locked.
    EXPECT_FALSE(x.box("generalInfo")->isEnabled());
    EXPECT_TRUE(x.box("generalInfo")->isChecked());
    // The combo box tells the host about a change; a box does not.
    int changed = 0;
    QObject::connect(&x.page, &AbstractOptionsPage::itemChanged, [&changed] { ++changed; });
    x.box("markers")->toggle();
    EXPECT_EQ(changed, 0);
    // The index has to differ from the current one, because QComboBox signals only a real change.
    x.combo()->setCurrentIndex(3);
    EXPECT_EQ(changed, 1);
}

// Follows frameSkip from the stored value through the combo box to what apply() writes. The list
// ends at 10, so a stored 15 is shown as 10, yet comes back as 15 unless the user picks something;
// picking 2 writes 2. A stored -1 is shown as 0 and is replaced by 0.
TEST(SheetOptionsPage, ApplyWritesBack)
{
    struct Case {
        const char* label;
        QVariant stored; // frameSkip
        int shown;
        int pick;        // -1: leave the combo box alone
        QVariant written;
    };
    const QList<Case> cases = {
        {"untouched", QVariant(4), 4, -1, QVariant(4)},
        {"picked", QVariant(4), 4, 7, QVariant(7)},
        {"above the list, untouched", QVariant(15), 10, -1, QVariant(15)},
        {"above the list, picked", QVariant(15), 10, 2, QVariant(2)},
        {"below 0", QVariant(-1), 0, -1, QVariant(0)},
        {"empty", QVariant(), 0, -1, QVariant(0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PageFixture x;
        x.settings.values.insert(QStringLiteral("frameSkip"), c.stored);
        // Stored as false on purpose: the locked box stays checked, so apply() must turn this into
        // true, while the false of sensorOri has to survive.
        x.settings.values.insert(QStringLiteral("generalInfo"), false);
        x.settings.values.insert(QStringLiteral("sensorOri"), false);
        x.build();
        // The entries are 0 to 10 in order, so index and value are the same number.
        EXPECT_EQ(x.combo()->currentIndex(), c.shown);
        if (c.pick >= 0)
            x.combo()->setCurrentIndex(c.pick);
        // Neither building the page nor picking an entry may write; only apply() does.
        EXPECT_TRUE(x.settings.writes.isEmpty());
        x.page.apply();
        // An assertion that ends the test, since the lines below index writes up to 20.
        ASSERT_EQ(x.settings.writes.size(), 21);
        EXPECT_EQ(x.settings.writes[0].first, QStringLiteral("frameSkip"));
        EXPECT_EQ(x.settings.writes[0].second.toInt(), c.written.toInt());
        // An invalid QVariant also converts to 0, so the comparison above could not tell it from a
        // written 0.
        EXPECT_TRUE(x.settings.writes[0].second.isValid());
        QStringList keys;
        for (int i = 1; i < 21; ++i)
            keys << x.settings.writes[i].first;
        // The boxes are written in sorted key order after frameSkip. Comparing whole lists also
        // catches a key that is missing or written twice.
        QStringList sorted = kSheetKeys;
        sorted.sort();
        EXPECT_EQ(keys, sorted);
        EXPECT_EQ(x.settings.values.value(QStringLiteral("generalInfo")), QVariant(true));
        EXPECT_EQ(x.settings.values.value(QStringLiteral("sensorOri")), QVariant(false));
        EXPECT_EQ(x.settings.values.value(QStringLiteral("markers")), QVariant(true));
    }
}

// Two pages share one settings object but keep their own check states, so a change on one reaches
// neither the other page nor the settings.
TEST(SheetOptionsPage, PagesAreIndependentAndWriteOnlyOnApply)
{
    MemorySettings settings;
    plugintest::application();
    SheetExportOptionsPage a(&settings), b(&settings);
    std::unique_ptr<QWidget> wa(a.createPage(nullptr)), wb(b.createPage(nullptr));
    wa->findChild<QCheckBox*>(QStringLiteral("markersCheckBox"))->setChecked(false);
    // Disabling blocks only user input; setChecked() from code still works.
    wa->findChild<QCheckBox*>(QStringLiteral("generalInfoCheckBox"))->setChecked(false); // disabled for the user
    EXPECT_FALSE(a.checkStates().value(QStringLiteral("markers")));
    EXPECT_TRUE(b.checkStates().value(QStringLiteral("markers")));
    EXPECT_TRUE(settings.writes.isEmpty());
    b.apply();
    // Page b writes its own checked state; the box unchecked on page a has no influence.
    EXPECT_EQ(settings.values.value(QStringLiteral("markers")), QVariant(true));
    // A page deleted without apply writes nothing; apply after its widget is
    // gone writes nothing either.
    wa.reset();
    // Counted after b.apply(), whose writes are already in the list, so that any increase could
    // only come from page a.
    const qsizetype before = settings.writes.size();
    a.apply();
    EXPECT_EQ(settings.writes.size(), before);
}

} // namespace
