// The FBX options page: what it shows for a stored value and what apply()
// writes back (a value it cannot show goes back unchanged unless its control
// was changed; never an empty value or a negative index), which controls
// report a change, and the page rendered by the host's page command.

#include "fbxoutputoptionspage.h"
#include "fbxtesthelpers.h"

#include <plugintestsupport.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QWidget>

using namespace fbxtest;

namespace {

using MemorySynchronizer = plugintest::MemorySettings;

// Base settings that the first three tests copy into a settings object of their own before
// overriding single keys. It has nine entries, the same number of writes that is expected from one
// apply(). The value types matter as well as the values, since the page is later checked for
// writing back the type it read.
const QMap<QString, QVariant>& defaults()
{
    static const QMap<QString, QVariant> d = {
        {"outputPreset", 1},           {"outputScale", 100},      {"timeIncrementMode", 1},
        {"timeStart", 0},              {"useCalibrationPose", true}, {"frameSkip", 0},
        {"walkOnTheSpot", false},      {"exportFormat", "ascii"},  {"naming", "default"}};
    return d;
}

// Looks a control up by object name and type together, so the result is null when the name belongs
// to a widget of another class. The signal test below uses that null to tell check boxes from
// combo boxes.
template <class T> T* child(QWidget* page, const char* name)
{
    return page->findChild<T*>(QLatin1String(name));
}

} // namespace

// Each row runs on fresh settings and a fresh page: the stored value goes in, the box is read,
// then apply() runs with no control touched. Both the displayed text and the write are compared,
// because they may differ on purpose.
TEST(FbxOptionsPage, ShownAndWrittenBack)
{
    plugintest::application();
    struct Row {
        const char* key;
        QVariant stored;
        const char* box;
        QString shown;      // current text of the box
        QVariant written;   // what apply() stores without a change
    };
    // Rows come in two kinds. A value the page can keep goes back as it was even when the box
    // shows something else: a frameSkip of 12 is shown as "10" and still written as 12. An empty
    // string or a negative number is replaced by the shown item's value: a frameSkip of -1 is
    // shown as "0" and written as 0.
    const std::vector<Row> rows = {
        {"outputPreset", QVariant(QStringLiteral("Skeleton")), "outputPresetComboBox", "Skeleton", QStringLiteral("Skeleton")},
        {"outputPreset", QVariant(1), "outputPresetComboBox", "Skeleton", 1},
        {"outputPreset", QVariant(0), "outputPresetComboBox", "Nodes", 0},
        {"outputPreset", QVariant(QStringLiteral("nodes")), "outputPresetComboBox", "Nodes", QStringLiteral("nodes")},
        {"outputPreset", QVariant(QStringLiteral("Bones")), "outputPresetComboBox", "Skeleton", QStringLiteral("Bones")},
        {"outputPreset", QVariant(QString()), "outputPresetComboBox", "Nodes", 0},
        {"exportFormat", QVariant(QStringLiteral("ascii")), "exportFormatComboBox", "ASCII", QStringLiteral("ascii")},
        {"exportFormat", QVariant(QStringLiteral("BINARY")), "exportFormatComboBox", "Binary", QStringLiteral("BINARY")},
        {"exportFormat", QVariant(QStringLiteral("ASCII")), "exportFormatComboBox", "ASCII", QStringLiteral("ASCII")},
        {"exportFormat", QVariant(QString()), "exportFormatComboBox", "Binary", QStringLiteral("binary")},
        {"outputScale", QVariant(100), "outputUnitComboBox", "centimeters", 100},
        {"outputScale", QVariant(39.3700787), "outputUnitComboBox", "inches", 39.3700787},
        {"outputScale", QVariant(2.5), "outputUnitComboBox", "feet", 2.5},
        {"frameSkip", QVariant(4), "frameSkipComboBox", "4", 4},
        {"frameSkip", QVariant(12), "frameSkipComboBox", "10", 12},
        {"frameSkip", QVariant(-1), "frameSkipComboBox", "0", 0},
        {"timeIncrementMode", QVariant(2), "timeIncrementComboBox", "Fixed", 2},
        {"timeIncrementMode", QVariant(-1), "timeIncrementComboBox", "Fixed", 0},
        {"timeStart", QVariant(2), "timeStartComboBox", "real start time", 2},
        {"naming", QVariant(QStringLiteral("Unreal")), "exportNamingComboBox", "Unreal", QStringLiteral("Unreal")},
        {"naming", QVariant(QStringLiteral("ue4")), "exportNamingComboBox", "Default", QStringLiteral("ue4")},
    };
    for (const Row& row : rows) {
        // Names the key and the stored value in any failure, as all rows share the same
        // expectations.
        SCOPED_TRACE(std::string(row.key) + " = " + row.stored.toString().toStdString());
        MemorySynchronizer s;
        s.values = defaults();
        // Replaces the default under the same key, so the map still holds nine entries and just
        // one of them differs from defaults().
        s.values.insert(QLatin1String(row.key), row.stored);
        FbxOutputOptionsPage page(&s, nullptr);
        // Created without a parent, so the unique_ptr owns the widget. It is declared after the
        // page and is therefore destroyed before it.
        std::unique_ptr<QWidget> widget(page.createPage(nullptr));
        auto* box = child<QComboBox>(widget.get(), row.box);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->currentText(), row.shown);
        page.apply();
        // An unchanged page still writes its full set of nine keys, not just the one that differs
        // from the defaults.
        EXPECT_EQ(s.lastWrites().size(), 9);
        const QVariant w = s.lastWrites().value(QLatin1String(row.key));
        EXPECT_EQ(w, row.written);
        // QVariant compares numbers by value across types, so an int 100 equals a double 100.0.
        // Comparing the meta types as well catches a value that came back converted.
        EXPECT_EQ(w.metaType(), row.written.metaType());
        const QMap<QString, QVariant> written = s.lastWrites();
        // Looks at all the written keys, not only the row's own, so a bad stored value cannot
        // spoil a neighbouring setting unnoticed.
        for (auto it = written.cbegin(); it != written.cend(); ++it) {
            EXPECT_FALSE(it.value().toString().isEmpty()) << it.key().toStdString();
            EXPECT_NE(it.value(), QVariant(-1)) << it.key().toStdString();
        }
    }
}

// The counterpart of the unchanged case: once a control has been moved, its item's value must win
// over whatever was stored.
TEST(FbxOptionsPage, ChangedControlsWriteTheirItem)
{
    plugintest::application();
    MemorySynchronizer s;
    s.values = defaults();
    // These four stored values would survive an apply() without a change, as the table above
    // shows. That makes them the ones where a stale value could wrongly be kept after the control
    // was moved.
    s.values.insert("outputPreset", QStringLiteral("Skeleton"));
    s.values.insert("outputScale", 2.5);
    s.values.insert("frameSkip", 12);
    s.values.insert("exportFormat", QStringLiteral("BINARY"));
    FbxOutputOptionsPage page(&s, nullptr);
    std::unique_ptr<QWidget> widget(page.createPage(nullptr));
    // Index 1 of this box carries the value 0, so the item order is not the order of the stored
    // numbers. The expectation below is the item's value, neither its index nor its text.
    child<QComboBox>(widget.get(), "outputPresetComboBox")->setCurrentIndex(1);
    child<QComboBox>(widget.get(), "outputUnitComboBox")->setCurrentIndex(0);
    child<QComboBox>(widget.get(), "frameSkipComboBox")->setCurrentIndex(3);
    child<QComboBox>(widget.get(), "exportFormatComboBox")->setCurrentIndex(0);
    child<QComboBox>(widget.get(), "exportNamingComboBox")->setCurrentIndex(1);
    child<QComboBox>(widget.get(), "timeIncrementComboBox")->setCurrentIndex(0);
    child<QComboBox>(widget.get(), "timeStartComboBox")->setCurrentIndex(1);
    child<QCheckBox>(widget.get(), "walkOnTheSpotCheckBox")->setChecked(true);
    page.apply();
    EXPECT_EQ(s.lastWrites().value("outputPreset"), QVariant(0));
    EXPECT_EQ(s.lastWrites().value("outputScale"), QVariant(1000));
    EXPECT_EQ(s.lastWrites().value("frameSkip"), QVariant(3));
    EXPECT_EQ(s.lastWrites().value("exportFormat"), QVariant(QStringLiteral("ascii")));
    EXPECT_EQ(s.lastWrites().value("naming"), QVariant(QStringLiteral("unreal")));
    EXPECT_EQ(s.lastWrites().value("timeIncrementMode"), QVariant(0));
    EXPECT_EQ(s.lastWrites().value("timeStart"), QVariant(1));
    EXPECT_EQ(s.lastWrites().value("walkOnTheSpot"), QVariant(true));
    // The one control left alone here; its stored true must come through beside eight changed
    // values.
    EXPECT_EQ(s.lastWrites().value("useCalibrationPose"), QVariant(true));
}

TEST(FbxOptionsPage, FormLayoutAndChangeSignals)
{
    plugintest::application();
    MemorySynchronizer s;
    s.values = defaults();
    FbxOutputOptionsPage page(&s, nullptr);
    EXPECT_EQ(page.name(), QStringLiteral("FBX"));
    EXPECT_EQ(page.category(), QStringLiteral("Exporters"));
    EXPECT_EQ(page.factoryName(), QStringLiteral("FBX Exporter"));
    std::unique_ptr<QWidget> widget(page.createPage(nullptr));
    auto* grid = qobject_cast<QGridLayout*>(widget->layout());
    ASSERT_NE(grid, nullptr);
    // Serves twice: as the expected row order of the form, and further down as the list of
    // controls to operate one by one.
    const char* const order[9] = {"frameSkipComboBox",    "useCalibrationPoseCheckBox", "outputPresetComboBox",
                                  "outputUnitComboBox",   "timeIncrementComboBox",      "timeStartComboBox",
                                  "walkOnTheSpotCheckBox", "exportFormatComboBox",      "exportNamingComboBox"};
    for (int row = 0; row < 9; ++row) {
        // Column 1 holds the input and column 0 its label.
        QWidget* input = grid->itemAtPosition(row, 1)->widget();
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->objectName(), QLatin1String(order[row]));
        auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget());
        ASSERT_NE(label, nullptr);
        // The buddy link is what sends a label's keyboard shortcut to its input, so a label paired
        // with the wrong row would move the focus to the wrong control.
        EXPECT_EQ(label->buddy(), input);
    }
    // Eleven entries fit the skips 0 to 10, which is why a stored 12 has no item of its own and is
    // shown as "10".
    EXPECT_EQ(child<QComboBox>(widget.get(), "frameSkipComboBox")->count(), 11);
    EXPECT_EQ(child<QComboBox>(widget.get(), "outputUnitComboBox")->itemData(4), QVariant(0.001));
    // Every control reports a change, the format and the naming included.
    int changes = 0;
    // Connected after createPage(), so signals sent while the controls are being filled are not
    // counted.
    QObject::connect(&page, &AbstractOptionsPage::itemChanged, [&changes] { ++changes; });
    int expected = 0;
    for (const char* name : order) {
        // A combo box reports nothing when it is set to the index it already has, so the new index
        // is chosen to differ from the current one: 0 becomes 1, anything else becomes 0.
        if (auto* box = child<QComboBox>(widget.get(), name))
            box->setCurrentIndex(box->currentIndex() == 0 ? 1 : 0);
        else
            child<QCheckBox>(widget.get(), name)->toggle();
        // Comparing after each control demands exactly one signal from it; a silent control and
        // one that reports twice both fail under their own name.
        EXPECT_EQ(changes, ++expected) << name;
    }
    // apply() after the widget is gone touches nothing.
    widget.reset();
    // Empties the record first, so whatever lastWrites() returns afterwards can only come from the
    // apply() below.
    s.writes.clear();
    page.apply();
    EXPECT_TRUE(s.lastWrites().isEmpty());
}

// Runs the page in a separate host process, with settings and image both placed in a temporary
// directory that is removed at the end.
TEST(FbxOptionsPage, RenderedByTheHost)
{
    QTemporaryDir dir(tempRoot("fbx-page"));
    const QString png = dir.filePath(QStringLiteral("page.png"));
    const plugintest::ProcessResult r =
        plugintest::run(plugintest::korhostPath(),
                        {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")), QStringLiteral("page"),
                         QStringLiteral("FbxOutput"), QStringLiteral("--png"), png},
                        60000);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // QFileInfo gives size 0 for a file that does not exist, so this catches a missing image as
    // well as a nearly empty one.
    EXPECT_GT(QFileInfo(png).size(), 1000);
}
