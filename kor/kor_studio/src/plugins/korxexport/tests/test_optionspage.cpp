// The KORX options page: the form, loading the stored values, apply() and
// the check-all box with its signals.

#include "korxformat.h"
#include "korxexportoptionspage.h"
#include "korxtesthelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

using namespace korxtest;

namespace {

// Keys of the 15 check boxes that the check-all box governs, in the order Page::optional() lists
// the boxes. includePosition and includeOrientation are left out because they are fixed on; a new
// optional item has to be added in both places.
const char* const kOptional[15] = {
    "includeVelocity", "includeAngularVelocity", "includeAcceleration", "includeAngularAcceleration",
    "includeGlobalPosition", "includeExternalData", "includeCenterOfMass", "includeJointAngle", "includeContacts",
    "includeTimeCode", "includeSensorFreeAcceleration", "includeSensorMagneticField", "includeSensorOrientation",
    "includeSensorAcceleration", "includeSensorAngularVelocity",
};

// Counts the emissions of a page's itemChanged().
struct Spy {
    explicit Spy(AbstractOptionsPage* page)
    {
        // The lambda holds this and the connection has no context object, so it lasts until the
        // page is destroyed. The Spy must therefore stay at one address, and the page must not
        // emit once the Spy is gone.
        QObject::connect(page, &AbstractOptionsPage::itemChanged, [this] { ++n; });
    }
    int count() const { return n; }
    void clear() { n = 0; }
    int n = 0;
};

// Fixture holding one options page over an in-memory settings store. Member order matters: the
// application has to exist before the QWidget, and settings before the page that takes its
// address. On destruction parent goes first and deletes the widget built under it while page and
// settings still live.
struct Page {
    QApplication& application = plugintest::application();
    MemorySynchronizer settings;
    KorxExportOptionsPage page{&settings};
    QWidget parent;
    QWidget* widget = nullptr;

    // Sets defaults for all 19 keys: 4 here and 15 from kOptional. The stored map goes in
    // separately, so a test names just the keys it cares about and the rest fall back, for example
    // to version 4 and frame skip 0.
    explicit Page(const QMap<QString, QVariant>& stored = {})
    {
        settings.defaults = {{"includePosition", true}, {"includeOrientation", true}, {"frameSkip", 0},
                             {"korxVersion", 4}};
        for (const char* k : kOptional)
            settings.defaults.insert(QString::fromLatin1(k), false);
        settings.values = stored;
    }
    // Call this before reading ui(), as each test does. The values loaded are those the
    // constructor put into settings.
    QWidget* build()
    {
        widget = page.createPage(&parent);
        return widget;
    }
    const Ui_KorxExportOptionsPageClass& ui() const { return page.form(); }
    // Gathers the boxes from the form at the time of the call, so it too belongs after build().
    // Position and Orientation are missing on purpose, since check-all leaves them alone.
    QList<QCheckBox*> optional() const
    {
        const Ui_KorxExportOptionsPageClass& u = ui();
        return {u.checkIncludeVelocity,
                u.checkIncludeAngularVelocity,
                u.checkIncludeAcceleration,
                u.checkIncludeAngularAcceleration,
                u.checkIncludeGlobalPosition,
                u.checkIncludeExternalData,
                u.checkIncludeCenterOfMass,
                u.checkIncludeJointAngle,
                u.checkIncludeContacts,
                u.checkIncludeTimeCode,
                u.checkIncludeSensorFreeAcceleration,
                u.checkIncludeSensorMagneticField,
                u.checkIncludeSensorOrientation,
                u.checkIncludeSensorAcceleration,
                u.checkIncludeSensorAngularVelocity};
    }
};

TEST(KorxOptionsPage, Form)
{
    Page p;
    QWidget* w = p.build();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->parent(), &p.parent);
    EXPECT_EQ(w->objectName(), QStringLiteral("KorxExportOptionsPageClass"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("korxsettingspage"));
    EXPECT_EQ(w->size(), QSize(616, 474));
    const Ui_KorxExportOptionsPageClass& u = p.ui();
    EXPECT_EQ(u.gridLayout_2->objectName(), QStringLiteral("gridLayout_2"));
    EXPECT_EQ(u.gridLayout_2->spacing(), 6);
    EXPECT_EQ(u.gridLayout_2->contentsMargins(), QMargins(11, 11, 11, 11));
    EXPECT_EQ(u.gridLayout_2->columnCount(), 2);
    // The highest row in use is 21, taken by the bottom spacer, so the count is 22 although rows
    // 1, 2, 4 and 6 stay empty.
    EXPECT_EQ(u.gridLayout_2->rowCount(), 22);

    // Expected grid place and caption of one widget. A null text marks the combo boxes, whose
    // items are compared further down.
    struct Cell {
        QWidget* widget;
        int row;
        int column;
        const char* text;
    };
    const Cell cells[] = {
        {u.labelKorxVersion, 0, 0, "KORX Version"},
        {u.comboBoxKorxVersion, 0, 1, nullptr},
        {u.labelFrameSkip, 3, 0, "Exporter frame skip (for downsampling)"},
        {u.comboBoxFrameSkip, 3, 1, nullptr},
        {u.labelExplanation, 7, 0, "Manage which items are included when creating a new KORX file."},
        {u.checkIncludePosition, 8, 0, "Position"},
        {u.checkIncludeOrientation, 8, 1, "Orientation"},
        {u.checkIncludeVelocity, 9, 0, "Velocity"},
        {u.checkIncludeAngularVelocity, 9, 1, "Angular Velocity"},
        {u.checkIncludeAcceleration, 10, 0, "Acceleration"},
        {u.checkIncludeAngularAcceleration, 10, 1, "Angular Acceleration"},
        {u.checkIncludeGlobalPosition, 11, 0, "Global Position (GNSS)"},
        {u.checkIncludeExternalData, 11, 1, "External Data"},
        {u.checkIncludeCenterOfMass, 13, 0, "Center of Mass"},
        {u.checkIncludeJointAngle, 13, 1, "Joint Angle"},
        {u.checkIncludeTimeCode, 14, 0, "Time Code"},
        {u.checkIncludeContacts, 14, 1, "Contact Data"},
        {u.checkIncludeSensorFreeAcceleration, 16, 0, "Motion Tracker Free Acceleration"},
        {u.checkIncludeSensorOrientation, 16, 1, "Motion Tracker Orientation"},
        {u.checkIncludeSensorMagneticField, 17, 0, "Motion Tracker Magnetic Field"},
        {u.checkIncludeSensorAcceleration, 18, 0, "Motion Tracker Acceleration"},
        {u.checkIncludeSensorAngularVelocity, 18, 1, "Motion Tracker Angular Velocity"},
        {u.checkAll, 20, 0, "Check/Uncheck all"},
    };
    for (const Cell& c : cells) {
        const int index = u.gridLayout_2->indexOf(c.widget);
        // indexOf() gives -1 for a widget that is not in this layout, and no position could be
        // read for it. The row is printed to tell which table entry failed.
        ASSERT_GE(index, 0) << c.row;
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        u.gridLayout_2->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(row, c.row) << c.widget->objectName().toStdString();
        EXPECT_EQ(column, c.column) << c.widget->objectName().toStdString();
        EXPECT_EQ(rowSpan, 1);
        EXPECT_EQ(columnSpan, 1);
        if (c.text) {
            // qobject_cast gives null for another type, so for each captioned cell just one of the
            // two branches compares the text.
            if (auto* label = qobject_cast<QLabel*>(c.widget)) {
                EXPECT_EQ(label->text(), QString::fromUtf8(c.text));
            }
            if (auto* box = qobject_cast<QCheckBox*>(c.widget)) {
                EXPECT_EQ(box->text(), QString::fromUtf8(c.text));
            }
        }
        EXPECT_TRUE(c.widget->toolTip().isEmpty());
    }
    EXPECT_TRUE(u.labelExplanation->wordWrap());
    EXPECT_EQ(u.labelExplanation->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(u.labelExplanation->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(u.labelFrameSkip->buddy(), u.comboBoxFrameSkip);
    // The items are the numbers 0 to 10, so an index equals its frame skip. The later tests rely
    // on this when they select index 5 and expect 5 to be stored.
    ASSERT_EQ(u.comboBoxFrameSkip->count(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(u.comboBoxFrameSkip->itemText(i), QString::number(i));
    // Index 0 stands for version 3 and index 1 for version 4. The assertion on the count comes
    // first so that the item texts below are read from existing entries.
    ASSERT_EQ(u.comboBoxKorxVersion->count(), 2);
    EXPECT_EQ(u.comboBoxKorxVersion->itemText(0), QStringLiteral("3"));
    EXPECT_EQ(u.comboBoxKorxVersion->itemText(1), QStringLiteral("4"));
    // Both boxes are on and disabled, so the user cannot switch these two items off.
    EXPECT_TRUE(u.checkIncludePosition->isChecked());
    EXPECT_FALSE(u.checkIncludePosition->isEnabled());
    EXPECT_TRUE(u.checkIncludeOrientation->isChecked());
    EXPECT_FALSE(u.checkIncludeOrientation->isEnabled());
    // These rows hold spacers rather than widgets. Four are fixed gaps 16 high; row 21 has no
    // height of its own but expands, taking up spare height so that the controls stay together at
    // the top.
    for (int row : {5, 12, 15, 19, 21}) {
        QLayoutItem* item = u.gridLayout_2->itemAtPosition(row, 0);
        ASSERT_NE(item, nullptr) << row;
        ASSERT_NE(item->spacerItem(), nullptr) << row;
        EXPECT_EQ(item->sizeHint(), row == 21 ? QSize(20, 0) : QSize(20, 16)) << row;
        EXPECT_EQ(item->spacerItem()->sizePolicy().verticalPolicy(),
                  row == 21 ? QSizePolicy::Expanding : QSizePolicy::Fixed);
    }
    for (int row : {1, 2, 4, 6})
        EXPECT_EQ(u.gridLayout_2->itemAtPosition(row, 0), nullptr) << row;
}

// One load and apply round: the stored input, the index each combo box must show, and the value
// each must write. The written values are QVariants so that their type can be checked too, as with
// the text "25", which must come back as text.
struct LoadCase {
    QMap<QString, QVariant> stored;
    int skipIndex;
    int versionIndex;
    QVariant writtenSkip;
    QVariant writtenVersion;
};

// Version 2 shows index 0 and version 5 shows index 1, yet 2 and 5 are written back. Unreadable
// text differs between the settings: "x" as a frame skip shows and writes 0, while "x" as a
// version shows 4 and stays "x".
TEST(KorxOptionsPage, LoadAndApplyTable)
{
    // A stored value the page cannot show is shown as the nearest item and
    // written back unchanged when the user leaves that control alone; a
    // frame skip below 0 counts as 0.
    const LoadCase cases[] = {
        {{{"frameSkip", 3}, {"korxVersion", 3}}, 3, 0, 3, 3},
        {{{"frameSkip", 0}, {"korxVersion", 4}}, 0, 1, 0, 4},
        {{{"frameSkip", 10}}, 10, 1, 10, 4},
        {{{"frameSkip", -1}}, 0, 1, 0, 4},
        {{{"frameSkip", 42}}, 10, 1, 42, 4},
        {{{"frameSkip", 11}}, 10, 1, 11, 4},
        {{{"frameSkip", QStringLiteral("25")}}, 10, 1, QStringLiteral("25"), 4},
        {{{"frameSkip", QStringLiteral("x")}}, 0, 1, 0, 4},
        {{{"korxVersion", 2}}, 0, 0, 0, 2},
        {{{"korxVersion", 5}}, 0, 1, 0, 5},
        {{{"korxVersion", QStringLiteral("x")}}, 0, 1, 0, QStringLiteral("x")},
        {{{"korxVersion", QString()}}, 0, 1, 0, 4},
    };
    for (const LoadCase& c : cases) {
        Page p(c.stored);
        p.build();
        EXPECT_EQ(p.ui().comboBoxFrameSkip->currentIndex(), c.skipIndex);
        EXPECT_EQ(p.ui().comboBoxKorxVersion->currentIndex(), c.versionIndex);
        p.page.apply();
        // 17 include flags plus frameSkip and korxVersion make 19, with those two last at 17 and
        // 18. The list has been filling since construction, so the exact count also shows that
        // building the page writes nothing.
        ASSERT_EQ(p.settings.writes.size(), 19);
        EXPECT_EQ(p.settings.writes[17].first, QStringLiteral("frameSkip"));
        // QVariant equality can hold between different numeric types, such as int 0 and double
        // 0.0, so the type id is compared separately.
        EXPECT_EQ(p.settings.writes[17].second.metaType().id(), c.writtenSkip.metaType().id());
        EXPECT_EQ(p.settings.writes[17].second, c.writtenSkip);
        EXPECT_EQ(p.settings.writes[18].first, QStringLiteral("korxVersion"));
        EXPECT_EQ(p.settings.writes[18].second.metaType().id(), c.writtenVersion.metaType().id());
        EXPECT_EQ(p.settings.writes[18].second, c.writtenVersion);
    }
}

TEST(KorxOptionsPage, ChangedControlWritesItsItem)
{
    // Once the user picks an item, even the one shown, it replaces the kept
    // stored value.
    for (int pick : {10, 4}) {
        Page p({{"frameSkip", 42}, {"korxVersion", 7}});
        p.build();
        // The stored 42 is already shown as index 10, and selecting the current index again
        // changes nothing in a combo box. Moving to 3 first makes the return to 10 a real change;
        // with 4 the pick differs anyway.
        p.ui().comboBoxFrameSkip->setCurrentIndex(3);
        p.ui().comboBoxFrameSkip->setCurrentIndex(pick);
        p.ui().comboBoxKorxVersion->setCurrentIndex(0);
        p.page.apply();
        EXPECT_EQ(p.settings.values.value(QStringLiteral("frameSkip")), QVariant(pick));
        EXPECT_EQ(p.settings.values.value(QStringLiteral("korxVersion")), QVariant(3));
    }
    // Each control keeps its own: changing the version keeps the frame skip.
    Page p({{"frameSkip", 42}, {"korxVersion", 7}});
    p.build();
    p.ui().comboBoxKorxVersion->setCurrentIndex(0);
    p.page.apply();
    // The frame skip box shows 10 here, but its index was not touched, so 42 is what must be
    // written.
    EXPECT_EQ(p.settings.values.value(QStringLiteral("frameSkip")), QVariant(42));
    EXPECT_EQ(p.settings.values.value(QStringLiteral("korxVersion")), QVariant(3));
}

// The stored false for Position and Orientation must not take effect: both boxes load checked and
// are written as true.
TEST(KorxOptionsPage, ApplyWritesAllKeysInOrder)
{
    Page p({{"includePosition", false}, {"includeOrientation", false}, {"includeTimeCode", true},
            {"includeContacts", true}});
    p.build();
    EXPECT_TRUE(p.ui().checkIncludePosition->isChecked());
    EXPECT_TRUE(p.ui().checkIncludeTimeCode->isChecked());
    p.ui().comboBoxKorxVersion->setCurrentIndex(0);
    p.page.apply();
    // The expected write order, which is not that of kOptional: includeTimeCode, for one, comes
    // well before includeContacts. Entries 0 to 16 are the flags, and the loop below depends on
    // that split.
    const QStringList order{"includePosition", "includeVelocity", "includeAcceleration", "includeOrientation",
                            "includeAngularVelocity", "includeAngularAcceleration", "includeGlobalPosition",
                            "includeExternalData", "includeTimeCode", "includeSensorFreeAcceleration",
                            "includeSensorMagneticField", "includeSensorOrientation", "includeSensorAcceleration",
                            "includeSensorAngularVelocity", "includeCenterOfMass", "includeJointAngle",
                            "includeContacts", "frameSkip", "korxVersion"};
    ASSERT_EQ(p.settings.writes.size(), 19);
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(p.settings.writes[i].first, order[i]);
        // Four flags are expected true: the two fixed ones and the two stored as true. The other
        // 13 come from the false defaults.
        if (i < 17) {
            EXPECT_EQ(p.settings.writes[i].second.metaType().id(), QMetaType::Bool) << i;
            const bool expected = order[i] == QLatin1String("includePosition") ||
                                  order[i] == QLatin1String("includeOrientation") ||
                                  order[i] == QLatin1String("includeTimeCode") ||
                                  order[i] == QLatin1String("includeContacts");
            EXPECT_EQ(p.settings.writes[i].second.toBool(), expected) << i;
        }
    }
    EXPECT_EQ(p.settings.writes[18].second.toInt(), 3);
}

// The Spy is attached before build(), so a signal sent while the stored values are being put into
// the boxes would be counted.
TEST(KorxOptionsPage, BuildingEmitsNothingAndCheckAllFollowsStoredValues)
{
    QMap<QString, QVariant> allOn;
    for (const char* k : kOptional)
        allOn.insert(QString::fromLatin1(k), true);
    {
        Page p(allOn);
        Spy spy(&p.page);
        p.build();
        EXPECT_EQ(spy.count(), 0);
        EXPECT_TRUE(p.ui().checkAll->isChecked());
    }
    // insert() replaces the earlier true, leaving 14 of the 15 on. One missing item is enough to
    // keep check-all clear.
    allOn.insert(QStringLiteral("includeSensorAngularVelocity"), false);
    {
        Page p(allOn);
        Spy spy(&p.page);
        p.build();
        EXPECT_EQ(spy.count(), 0);
        EXPECT_FALSE(p.ui().checkAll->isChecked());
    }
}

// The steps share one page and each starts from the state the previous one left, so their order
// matters.
TEST(KorxOptionsPage, CheckAllCascade)
{
    Page p;
    p.build();
    Spy spy(&p.page);
    p.ui().checkAll->setChecked(true);
    // All 15 boxes start off and each one that flips reports once. Check-all adds no emission of
    // its own, or the count would be 16.
    EXPECT_EQ(spy.count(), 15);
    EXPECT_TRUE(p.ui().checkAll->isChecked());
    for (QCheckBox* b : p.optional())
        EXPECT_TRUE(b->isChecked()) << b->objectName().toStdString();

    spy.clear();
    // Clearing one box must clear check-all without that change cascading back to the others: 14
    // stay checked and one emission is seen.
    p.ui().checkIncludeJointAngle->setChecked(false);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(p.ui().checkAll->isChecked());
    int checked = 0;
    for (QCheckBox* b : p.optional())
        checked += b->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 14);

    // Completing the set turns check-all on again. The next step needs this, because
    // setChecked(false) on a box that is already clear would do nothing.
    p.ui().checkIncludeJointAngle->setChecked(true);
    EXPECT_TRUE(p.ui().checkAll->isChecked());

    spy.clear();
    p.ui().checkAll->setChecked(false);
    EXPECT_EQ(spy.count(), 15);
    for (QCheckBox* b : p.optional())
        EXPECT_FALSE(b->isChecked());
    EXPECT_FALSE(p.ui().checkAll->isChecked());
    EXPECT_TRUE(p.ui().checkIncludePosition->isChecked());

    // Index 0 to 5 and index 1 to 0 are both real changes from the loaded defaults, giving one
    // emission per combo box.
    spy.clear();
    p.ui().comboBoxFrameSkip->setCurrentIndex(5);
    p.ui().comboBoxKorxVersion->setCurrentIndex(0);
    EXPECT_EQ(spy.count(), 2);
    // nothing is stored before apply()
    EXPECT_TRUE(p.settings.writes.isEmpty());
    p.page.apply();
    EXPECT_EQ(p.settings.values.value(QStringLiteral("frameSkip")).toInt(), 5);
}

} // namespace
