// The movie export's options page: the three lists and their labels, the
// values it shows for stored settings (the nearest item for a value it
// cannot show), what apply() stores, the signals of a container change and
// the rewrite of lastUsedExporter.

#include "videoexportoptionspage.h"
#include "videoexporttesthelpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

using namespace videoexporttest;

namespace {

// Gives the shared QApplication and, on the first call, points QSettings at a temporary directory,
// so that the tests work on settings of their own. A test has to call it, or build a Page, before
// it makes a QSettings.
QApplication& app()
{
    QApplication& a = plugintest::application();
    // Static, so that the directory lasts until the process ends; it stands before the lambda,
    // which uses its path.
    static QTemporaryDir settingsDir;
    static bool once = [] {
        QCoreApplication::setOrganizationName(QStringLiteral("davrel-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("videoexport-page"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        return true;
    }();
    (void)once;
    return a;
}

// One options page with its settings, parent widget and a log of its signals. The order of the
// members matters: the application must exist before a QWidget is made, and the settings before
// the page that gets their address. Destruction runs the other way, so the parent deletes the
// created widget while the page still exists.
struct Page {
    QApplication& application = app();
    MemorySynchronizer settings;
    VideoExportOptionsPage page{&settings};
    QWidget parent;
    QWidget* widget = nullptr;
    QStringList signalOrder;

    explicit Page(const QMap<QString, QVariant>& stored = {})
    {
        // Assigned directly and before createPage(), so the page finds the stored values when it
        // fills its lists. Keys that are not given fall back on the defaults of
        // MemorySynchronizer.
        settings.values = stored;
        // Connected before createPage(), so that a signal sent while the lists are being filled
        // would be logged too; FreshInstallation expects none.
        QObject::connect(&page, &AbstractOptionsPage::itemChanged, [this] { signalOrder << "itemChanged"; });
        QObject::connect(&page, &AbstractOptionsPage::suffixChanged, [this] { signalOrder << "suffixChanged"; });
        widget = page.createPage(&parent);
    }
    QStringList texts(QComboBox* box) const
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
};

TEST(VideoExportOptionsPage, FreshInstallation)
{
    Page p;
    ASSERT_NE(p.widget, nullptr);
    EXPECT_EQ(p.widget->parent(), &p.parent);
    EXPECT_EQ(p.texts(p.page.resolutionBox()),
              (QStringList{"480 x 320", "640 x 360", "640 x 480", "800 x 600", "960 x 540", "1024 x 768", "1200 x 800",
                           "1280 x 720", "1920 x 1080"}));
    EXPECT_EQ(p.texts(p.page.frameRateBox()), (QStringList{"24", "25", "30", "50", "60", "120"}));
    EXPECT_EQ(p.texts(p.page.encoderBox()), (QStringList{"mpeg-4 (.mp4)", "mpeg-4 (.avi)"}));
    // The resolution list carries the index as its data, while the frame rate list carries the
    // rate itself. That is why a choice is stored as 7 for "1280 x 720" but as 60, not 4, for
    // "60".
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(p.page.resolutionBox()->itemData(i), QVariant(i));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(p.page.frameRateBox()->itemData(i).toInt(), p.page.frameRateBox()->itemText(i).toInt());
    // The default targetResolution is 3, the fourth entry, hence 800 x 600.
    EXPECT_EQ(p.page.resolutionBox()->currentText(), QStringLiteral("800 x 600"));
    EXPECT_EQ(p.page.frameRateBox()->currentText(), QStringLiteral("24"));
    EXPECT_EQ(p.page.encoderBox()->currentText(), QStringLiteral("mpeg-4 (.mp4)"));
    EXPECT_TRUE(p.signalOrder.isEmpty());

    auto* grid = qobject_cast<QGridLayout*>(p.widget->layout());
    ASSERT_NE(grid, nullptr);
    const std::tuple<int, const char*, QComboBox*> rows[] = {
        {0, "Resolution", p.page.resolutionBox()},
        {1, "Exporter frame rate", p.page.frameRateBox()},
        {2, "Encoder", p.page.encoderBox()},
    };
    for (const auto& [row, text, box] : rows) {
        auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row, 0)->widget());
        ASSERT_NE(label, nullptr) << row;
        EXPECT_EQ(label->text(), QLatin1String(text));
        EXPECT_EQ(label->buddy(), box);
        EXPECT_EQ(grid->itemAtPosition(row, 1)->widget(), box);
    }
    // The row below the three lists holds a vertically expanding spacer, which takes up spare
    // height and keeps the rows together at the top.
    QLayoutItem* spacer = grid->itemAtPosition(3, 0);
    ASSERT_NE(spacer, nullptr);
    ASSERT_NE(spacer->spacerItem(), nullptr);
    EXPECT_EQ(spacer->spacerItem()->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
}

TEST(VideoExportOptionsPage, ChangesAndSignals)
{
    Page p;
    // Index 7 is "1280 x 720" and index 4 is "60". Both choices stay pending in the page: they are
    // signalled, but nothing is written yet.
    p.page.resolutionBox()->setCurrentIndex(7);
    p.page.frameRateBox()->setCurrentIndex(4);
    EXPECT_EQ(p.signalOrder, (QStringList{"itemChanged", "itemChanged"}));
    EXPECT_TRUE(p.settings.writes.isEmpty());
    p.signalOrder.clear();
    // A container change stores all three at once, then tells the host.
    p.page.encoderBox()->setCurrentIndex(1);
    // The suffix signal has to come first, and the values must already be stored by then, since
    // the factory's extension() reads the encoder setting and not the page.
    EXPECT_EQ(p.signalOrder, (QStringList{"suffixChanged", "itemChanged"}));
    ASSERT_EQ(p.settings.writes.size(), 3);
    EXPECT_EQ(p.settings.values.value("frameRate"), QVariant(60));
    EXPECT_EQ(p.settings.values.value("targetResolution"), QVariant(7));
    EXPECT_EQ(p.settings.values.value("encoder"), QVariant(1));
    // The type is checked separately because QVariants holding different numeric types can compare
    // equal.
    EXPECT_EQ(p.settings.values.value("encoder").metaType().id(), QMetaType::Int);
}

TEST(VideoExportOptionsPage, StoredValuesTheListsCannotShow)
{
    // Shown as the nearest item; stored unchanged unless the user picks one;
    // never an empty value or -1.
    struct Row {
        const char* key;
        QVariant stored;
        const char* shown;
    };
    // Examples of the nearest item: 29 is 1 away from 30 and 4 from 25, so 30 is shown; 27 is 2
    // away from 25 and 3 from 30, so 25 is shown. Values beyond either end give the first or last
    // item, such as index 12 in a list that ends at 8. Text that is no number counts as 0 and
    // gives 24.
    const Row rows[] = {
        {"frameRate", 29, "30"},           {"frameRate", 27, "25"},    {"frameRate", 0, "24"},
        {"frameRate", -60, "24"},          {"frameRate", 1000, "120"}, {"frameRate", QStringLiteral("abc"), "24"},
        {"targetResolution", 12, "1920 x 1080"}, {"targetResolution", -1, "480 x 320"},
        {"encoder", 7, "mpeg-4 (.avi)"},   {"encoder", -3, "mpeg-4 (.mp4)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.key) + "=" + r.stored.toString().toStdString());
        Page p({{QLatin1String(r.key), r.stored}});
        QComboBox* box = QLatin1String(r.key) == QLatin1String("frameRate")
                             ? p.page.frameRateBox()
                             : (QLatin1String(r.key) == QLatin1String("encoder") ? p.page.encoderBox()
                                                                                 : p.page.resolutionBox());
        EXPECT_EQ(box->currentText(), QLatin1String(r.shown));
        // Nothing has been picked yet, so apply() must leave the stored value alone even though
        // the list shows a different one.
        p.page.apply();
        EXPECT_EQ(p.settings.values.value(QLatin1String(r.key)), r.stored);
        for (const auto& w : p.settings.writes) {
            EXPECT_NE(w.first, QLatin1String(r.key));
            EXPECT_FALSE(w.second.toString().isEmpty());
            EXPECT_NE(w.second, QVariant(-1));
        }
        // Picking another item stores it.
        box->setCurrentIndex(box->currentIndex() == 0 ? 1 : 0);
        p.page.apply();
        EXPECT_EQ(p.settings.values.value(QLatin1String(r.key)), box->currentData());
    }
}

TEST(VideoExportOptionsPage, LastUsedExporter)
{
    // The first QSettings below is made before the Page, so the redirection has to be in place
    // already.
    app();
    struct Row {
        QVariant before;
        int encoder;
        QVariant after;
    };
    // The text is rewritten on an exact match with one of this exporter's two entries. Another
    // exporter's entry, or one that differs in case, stays as it is, and a missing key is not
    // created.
    const Row rows[] = {
        {QStringLiteral("Video Export (*.mp4)"), 1, QStringLiteral("Video Export (*.avi)")},
        {QStringLiteral("Video Export (*.avi)"), 0, QStringLiteral("Video Export (*.mp4)")},
        {QStringLiteral("Video Export (*.mp4)"), 0, QStringLiteral("Video Export (*.mp4)")},
        {QStringLiteral("KORX Exporter (*.korx)"), 1, QStringLiteral("KORX Exporter (*.korx)")},
        {QStringLiteral("video Export (*.mp4)"), 1, QStringLiteral("video Export (*.mp4)")},
        {QVariant(), 1, QVariant()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.before.toString().toStdString());
        {
            // The inner scope destroys this QSettings, and so writes its changes out, before the
            // page looks at the key.
            QSettings s;
            if (r.before.isValid())
                s.setValue(QStringLiteral("lastUsedExporter"), r.before);
            else
                s.remove(QStringLiteral("lastUsedExporter"));
        }
        Page p;
        // The list starts at index 0, so rows with encoder 0 change nothing here. The second row
        // still expects .avi to become .mp4, so the rewrite must not depend on a change of the
        // list.
        p.page.encoderBox()->setCurrentIndex(r.encoder);
        p.page.apply();
        QSettings s;
        // Checked apart from the text, because a missing key and an empty string both read as an
        // empty string.
        EXPECT_EQ(s.contains(QStringLiteral("lastUsedExporter")), r.after.isValid());
        EXPECT_EQ(s.value(QStringLiteral("lastUsedExporter")).toString(), r.after.toString());
    }
}

} // namespace
