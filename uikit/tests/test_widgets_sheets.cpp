// The theme resources: the four sheets and the image folders, the colours
// of the drawings, every url() of the sheets, the sheets applied to the
// gallery without parse warnings, and switching themes back and forth.
#include "gallery.h"
#include "widgets/themestyle.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Base names of the drawings, each expected in both the primary and the disabled folder of every
// theme. The "_invert" ending and prefixes such as "checklist" also decide which colours
// DrawingColoursPerFolder allows.
const char* const kImages[] = {
    "base", "branch-closed", "branch-end", "branch-more", "branch-open", "branch-vline", "checkbox_checked",
    "checkbox_checked_invert", "checkbox_indeterminate", "checkbox_indeterminate_invert", "checkbox_unchecked",
    "checkbox_unchecked_invert", "checklist", "checklist_indeterminate", "checklist_indeterminate_invert",
    "checklist_invert", "close", "downarrow", "downarrow2", "float", "leftarrow", "leftarrow2",
    "radiobutton_checked", "radiobutton_checked_invert", "radiobutton_unchecked", "radiobutton_unchecked_invert",
    "rightarrow", "rightarrow2", "sizegrip", "slider", "splitter-horizontal", "splitter-vertical", "tab_close",
    "toolbar-handle-horizontal", "toolbar-handle-vertical", "uparrow", "uparrow2", "vline"};

// One theme's place in the resources; family and shade are the two path parts that sheetPath() and
// imagePath() fill in.
struct Folder
{
    const char* family;
    const char* shade;
};
// The order matters, as tests index it directly: 0 is korstudio dark, 1 korstudio light and 2
// qlmanager dark.
const Folder kFolders[] = {{"korstudio", "dark"}, {"korstudio", "light"}, {"qlmanager", "dark"}, {"qlmanager", "light"}};

QString sheetPath(const Folder& f)
{
    // The shade fills both %2 places, so korstudio and dark give
    // :/resources/themes/korstudio/dark/material_dark.css.
    return QStringLiteral(":/resources/themes/%1/%2/material_%2.css").arg(QLatin1String(f.family), QLatin1String(f.shade));
}

QString imagePath(const Folder& f, const char* folder, const char* name)
{
    return QStringLiteral(":/resources/themes/%1/%2/icons/%3/%4.svg")
        .arg(QLatin1String(f.family), QLatin1String(f.shade), QLatin1String(folder), QLatin1String(name));
}

// A path that cannot be opened gives an empty array, not an error. Callers therefore check for
// validity, size or found colours as well, since two missing files would compare equal.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The expected drawing size for a name; 20 by 20 unless listed. Names are compared whole, so
// "downarrow" is 20 by 20 while "downarrow2" is 20 by 6.
QSizeF viewBoxOf(const char* name)
{
    const QString n = QLatin1String(name);
    if (n == QLatin1String("base"))
        return QSizeF(5.2916664, 5.2916664);
    if (n == QLatin1String("downarrow2") || n == QLatin1String("uparrow2"))
        return QSizeF(20, 6);
    if (n == QLatin1String("leftarrow2") || n == QLatin1String("rightarrow2"))
        return QSizeF(6, 20);
    if (n == QLatin1String("splitter-horizontal"))
        return QSizeF(2, 18);
    if (n == QLatin1String("splitter-vertical"))
        return QSizeF(18, 2);
    return QSizeF(20, 20);
}

TEST(WidgetsSheets, ImagesOfEveryFolder)
{
    for (const Folder& f : kFolders) {
        for (const char* folder : {"primary", "disabled"}) {
            for (const char* name : kImages) {
                const QString path = imagePath(f, folder, name);
                QSvgRenderer renderer(path);
                // Stops the test here, as a drawing that failed to load has no view box worth
                // comparing.
                ASSERT_TRUE(renderer.isValid()) << qPrintable(path);
                const QSizeF box = renderer.viewBoxF().size();
                EXPECT_NEAR(box.width(), viewBoxOf(name).width(), 1e-6) << qPrintable(path);
                EXPECT_NEAR(box.height(), viewBoxOf(name).height(), 1e-6) << qPrintable(path);
            }
        }
    }
    for (const char* alias : {":/base", ":/disable"})
        EXPECT_TRUE(QSvgRenderer(QString::fromLatin1(alias)).isValid()) << alias;
    // The short aliases must hold the same bytes as the korstudio dark drawings they stand for.
    // The loop above has already checked that both aliases load.
    EXPECT_EQ(readAll(QStringLiteral(":/base")), readAll(QStringLiteral(":/resources/themes/korstudio/dark/icons/primary/base.svg")));
    EXPECT_EQ(readAll(QStringLiteral(":/disable")),
              readAll(QStringLiteral(":/resources/themes/korstudio/dark/icons/disabled/checkbox_indeterminate.svg")));
}

// The colours a drawing uses (fill and stroke values).
QSet<QString> coloursOf(const QByteArray& svg)
{
    QSet<QString> result;
    // Only six-digit hex values in fill and stroke attributes match; fill="none" is passed over.
    // The results are lowercased so that they compare equal to the literals in the tests.
    static const QRegularExpression colour(QStringLiteral("(?:fill|stroke)=\"(#[0-9a-fA-F]{6})\""));
    auto it = colour.globalMatch(QString::fromLatin1(svg));
    while (it.hasNext())
        result.insert(it.next().captured(1).toLower());
    return result;
}

TEST(WidgetsSheets, BrandImages)
{
    for (const char* name : {":/general/resources/logo.png", ":/general/resources/logo_small.png",
                             ":/general/resources/davrel.ico"})
        EXPECT_FALSE(QImage(QLatin1String(name)).isNull()) << name;
}

TEST(WidgetsSheets, DrawingColoursPerFolder)
{
    // The colours expected for one shade: plain drawings, "_invert" drawings and everything in the
    // disabled folder.
    struct Expect
    {
        const char* shade;
        const char* primary;
        const char* invert;
        const char* disabled;
    };
    const Expect expects[] = {{"dark", "#c7c7c5", "#393939", "#969696"}, {"light", "#393939", "#f7f7f7", "#686868"}};
    for (const Folder& f : kFolders) {
        const Expect& e = QLatin1String(f.shade) == QLatin1String("dark") ? expects[0] : expects[1];
        const bool qlm = QLatin1String(f.family) == QLatin1String("qlmanager");
        for (const char* name : kImages) {
            const QString n = QLatin1String(name);
            const bool invert = n.endsWith(QLatin1String("_invert"));
            // Starts with the one base colour, then adds the accent or check mark where the
            // drawing has one. For example, checkbox_checked_invert in korstudio light may use
            // #f7f7f7 and #f05227.
            QSet<QString> allowed = {QLatin1String(invert ? e.invert : e.primary)};
            // The knob replaces the set instead of adding to it: it is drawn in the accent alone,
            // in both shades.
            if (n == QLatin1String("slider"))
                allowed = {QStringLiteral("#f05227")};
            // The prefix also covers the "_invert" variant. "checkbox_unchecked" does not start
            // with it and keeps its single base colour.
            if (n.startsWith(QLatin1String("checkbox_checked")))
                allowed.insert(qlm ? QStringLiteral("#f9f9f9") : QStringLiteral("#f05227"));
            else if (n.startsWith(QLatin1String("checkbox_indeterminate")) || n.startsWith(QLatin1String("checklist")) ||
                     n.startsWith(QLatin1String("radiobutton_checked")))
                allowed.insert(QStringLiteral("#f05227"));
            const QSet<QString> primary = coloursOf(readAll(imagePath(f, "primary", name)));
            // Needed beside the next check, because an empty set is contained in any set: a
            // missing file would otherwise pass.
            EXPECT_FALSE(primary.isEmpty()) << name;
            EXPECT_TRUE(allowed.contains(primary)) << f.family << "/" << f.shade << "/" << name << ": "
                                                   << qPrintable(QStringList(primary.values()).join(' '));
            // Disabled drawings must use exactly the one grey, the slider and the check marks
            // included.
            const QSet<QString> disabled = coloursOf(readAll(imagePath(f, "disabled", name)));
            EXPECT_EQ(disabled, QSet<QString>{QLatin1String(e.disabled)}) << f.family << "/" << f.shade << "/" << name;
        }
        // The check mark: the accent, or near white in the qlmanager family.
        EXPECT_TRUE(coloursOf(readAll(imagePath(f, "primary", "checkbox_checked")))
                        .contains(qlm ? QStringLiteral("#f9f9f9") : QStringLiteral("#f05227")));
    }
    // The alias holds a korstudio dark drawing, hence the dark shade's disabled grey.
    EXPECT_EQ(coloursOf(readAll(QStringLiteral(":/disable"))), QSet<QString>{QStringLiteral("#969696")});
    // The qlmanager family draws its tree branches its own way.
    for (const char* name : {"branch-closed", "branch-open"})
        EXPECT_NE(readAll(imagePath(kFolders[0], "primary", name)), readAll(imagePath(kFolders[2], "primary", name)));
    EXPECT_EQ(readAll(imagePath(kFolders[0], "primary", "close")), readAll(imagePath(kFolders[2], "primary", "close")));
}

TEST(WidgetsSheets, EveryUrlResolvesWithinItsFamily)
{
    // Captures whatever stands between the parentheses, and the loop below uses it unchanged as a
    // resource path.
    static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
    static const QRegularExpression literalColour(QStringLiteral("#[0-9a-fA-F]{3,8}\\b|rgba?\\("));
    for (const Folder& f : kFolders) {
        const QString sheet = QString::fromLatin1(readAll(sheetPath(f)));
        // A sheet that could not be read comes back empty and would pass the colour and ASCII
        // checks below.
        ASSERT_GT(sheet.size(), 1000) << qPrintable(sheetPath(f));
        int count = 0;
        auto it = url.globalMatch(sheet);
        while (it.hasNext()) {
            const QString target = it.next().captured(1);
            ++count;
            EXPECT_TRUE(QFile::exists(target)) << qPrintable(sheetPath(f)) << ": " << qPrintable(target);
            const QString own = QStringLiteral(":/resources/themes/%1/%2/").arg(QLatin1String(f.family), QLatin1String(f.shade));
            // A light sheet may borrow from the dark folder of its own family, but not from the
            // other family. For a dark sheet both prefixes are the same.
            const QString dark = QStringLiteral(":/resources/themes/%1/dark/").arg(QLatin1String(f.family));
            EXPECT_TRUE(target.startsWith(own) || target.startsWith(dark)) << qPrintable(target);
        }
        // Shows that the pattern really matched, so that the loop above did not pass by finding
        // nothing.
        EXPECT_GT(count, 30);
        // No colour of its own: every colour comes from the palette.
        QString withoutUrls = sheet;
        withoutUrls.remove(url);
        // The match is lazy, so it ends at the nearest closing mark; a greedy one would also
        // remove the rules between two comments. Dots match line breaks because a comment may span
        // lines.
        withoutUrls.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
        EXPECT_FALSE(withoutUrls.contains(literalColour)) << qPrintable(sheetPath(f));
        // Plain ASCII, as the theme decodes it as Latin-1.
        for (QChar c : sheet)
            ASSERT_LT(c.unicode(), 128);
    }
    // The light sheets take the slider knob from the dark folder.
    EXPECT_TRUE(QString::fromLatin1(readAll(sheetPath(kFolders[1])))
                    .contains(QStringLiteral("url(:/resources/themes/korstudio/dark/icons/primary/slider.svg)")));
    // The qlmanager indicators are larger and it has no general group-box rule.
    const QString qlm = QString::fromLatin1(readAll(sheetPath(kFolders[2])));
    EXPECT_TRUE(qlm.contains(QStringLiteral("width: 25px;")));
    // Anchored to the start of a line, so a longer selector that merely ends in QGroupBox does not
    // count. The korstudio sheet below must match the same pattern, which shows that it can find
    // such a rule.
    EXPECT_FALSE(qlm.contains(QRegularExpression(QStringLiteral("(^|\\n)QGroupBox \\{"))));
    EXPECT_TRUE(QString::fromLatin1(readAll(sheetPath(kFolders[0])))
                    .contains(QRegularExpression(QStringLiteral("(^|\\n)QGroupBox \\{"))));
}

// Fails the test on every style-sheet parse warning.
QStringList gWarnings;
// The handler that was active before the test; collect() forwards to it and TearDown() puts it
// back.
QtMessageHandler gPrevious = nullptr;

// A message handler is a plain function without an object, so it keeps its findings in the
// globals. Every message is passed on, matching or not, so the log stays complete.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("Could not parse")) || message.contains(QLatin1String("Unknown property")))
        gWarnings.append(message);
    if (gPrevious)
        gPrevious(type, context, message);
}

// Records style-sheet warnings for the length of each test and puts the application's look back
// afterwards.
class Applied : public testing::Test
{
protected:
    void SetUp() override
    {
        // The list is global and would otherwise carry warnings over from the test before.
        gWarnings.clear();
        gPrevious = qInstallMessageHandler(collect);
        gallery::useGalleryFont();
    }
    void TearDown() override
    {
        // The handler goes first, so the reset of sheet and style below is no longer recorded.
        qInstallMessageHandler(gPrevious);
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStringLiteral("fusion"));
    }
};

TEST_F(Applied, EverySheetOnTheGalleryWithoutWarnings)
{
    for (const QString& key : gallery::themeKeys()) {
        ThemeStyle* theme = gallery::createTheme(key);
        // The expected text is read before setStyle(), which takes ownership of the theme.
        // Installing the style alone must then put this exact sheet on the application.
        const QString sheet = QString::fromLatin1(readAll(theme->styleSheetFileName()));
        QApplication::setStyle(theme);
        EXPECT_EQ(qApp->styleSheet(), sheet) << qPrintable(key);
        std::unique_ptr<QWidget> window(gallery::createGallery());
        window->show();
        QApplication::processEvents();
        // Rendering the whole gallery makes each widget use its rules, so the warning check comes
        // after it.
        const QImage picture = window->grab().toImage();
        EXPECT_FALSE(picture.isNull());
        EXPECT_TRUE(gWarnings.isEmpty()) << qPrintable(key) << ": " << qPrintable(gWarnings.join('\n'));
        // Emptied so that one theme's warnings are not reported again under the next key.
        gWarnings.clear();
    }
}

// A check on the check: the sheet lacks its closing brace, and the handler must notice. Otherwise
// an empty list in the other tests would prove nothing.
TEST_F(Applied, TheHandlerSeesABrokenSheet)
{
    qApp->setStyleSheet(QStringLiteral("QPushButton { color: palette(text) "));
    std::unique_ptr<QWidget> window(gallery::createGallery());
    window->show();
    QApplication::processEvents();
    window->grab();
    EXPECT_FALSE(gWarnings.isEmpty());
    gWarnings.clear();
}

TEST_F(Applied, SwitchingThemesBackAndForth)
{
    // The window is built once under the dark theme and lives through every switch, so its widgets
    // are restyled, not created anew.
    QApplication::setStyle(gallery::createTheme(QStringLiteral("dark")));
    std::unique_ptr<QWidget> window(gallery::createGallery());
    window->show();
    QApplication::processEvents();
    // Repeating the round also covers the step from the last theme back to the first.
    for (int round = 0; round < 3; ++round) {
        for (const QString& key : gallery::themeKeys()) {
            // The application owns the style once it is set. The QPointer turns null if the style
            // is destroyed, which the assertion below rules out for the theme in use.
            QPointer<QStyle> theme(gallery::createTheme(key));
            QApplication::setStyle(theme.data());
            QApplication::processEvents();
            window->grab();
            ASSERT_FALSE(theme.isNull());
            EXPECT_EQ(QIcon::themeName(), key.endsWith(QLatin1String("light")) ? QStringLiteral("light")
                                                                                : QStringLiteral("dark"));
            // From here to the end of the loop body this colour hides the widget of the same name,
            // so the grab has to come earlier.
            const QColor window = QApplication::palette().color(QPalette::Active, QPalette::Window);
            // "ortana" has a window colour of its own but uses the dark icons; the other keys are
            // told apart by their ending, so "qlm-dark" expects #222122.
            const char* expected = key == QLatin1String("ortana") ? "#454545"
                                   : key.endsWith(QLatin1String("light")) ? "#efefee"
                                                                          : "#222122";
            EXPECT_EQ(window, QColor(QLatin1String(expected))) << qPrintable(key);
        }
    }
    EXPECT_TRUE(gWarnings.isEmpty()) << qPrintable(gWarnings.join('\n'));
}

TEST_F(Applied, BareThemeStyleLeavesNoSheet)
{
    // Starts from an empty sheet, so whatever is found after setStyle() was put there by the bare
    // style.
    qApp->setStyleSheet(QString());
    QApplication::setStyle(new ThemeStyle(static_cast<QStyle*>(nullptr)));
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    std::unique_ptr<QWidget> window(gallery::createGallery());
    window->show();
    QApplication::processEvents();
    // The gallery must still draw with no sheet at all.
    EXPECT_FALSE(window->grab().isNull());
}

} // namespace
