// The five themes: palettes, names, sheets, metrics and the tool-bar grip
// drawn into an image.
#include "gallery.h"
#include "widgets/darktheme.h"
#include "widgets/lighttheme.h"
#include "widgets/qlmdarktheme.h"
#include "widgets/qlmlighttheme.h"
#include "widgets/themestyle.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QStyleOption>
#include <QToolBar>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

namespace {

// The expected colours of one role in one theme, a string for each colour group. The theme field
// has to match a key of gallery::themeKeys(), since a row with an unknown key is passed over; the
// row count in the palette test catches that.
struct PaletteRow
{
    const char* theme;
    QPalette::ColorRole role;
    // Parsed by QColor and compared as a colour, so the case of the digits does not matter:
    // "#0000FF" equals "#0000ff".
    const char* active;
    const char* inactive;
    const char* disabled;
};

#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
// QPalette::Accent exists from Qt 6.6 on. The macro brings its own trailing comma, so that it can
// vanish altogether with an older Qt; a use in the table must not be followed by another comma.
#define ACCENT_ROW(theme, a, i, d) {theme, QPalette::Accent, a, i, d},
#else
#define ACCENT_ROW(theme, a, i, d)
#endif

// Each theme has 20 rows, or 21 with the accent. The rows of dark and qlm-dark are paired and
// differ in Highlight and Link only; those of light and qlm-light differ in Link only. Ortana has
// a block of its own. A new role needs a row for each of the five themes and a change of the count
// in the palette test.
const PaletteRow kPalettes[] = {
    {"dark", QPalette::WindowText, "#f9f9f9", "#f7f7f7", "#c7c7c5"},
    {"qlm-dark", QPalette::WindowText, "#f9f9f9", "#f7f7f7", "#c7c7c5"},
    {"dark", QPalette::Button, "#3a3a3a", "#3a3a3a", "#222122"},
    {"qlm-dark", QPalette::Button, "#3a3a3a", "#3a3a3a", "#222122"},
    {"dark", QPalette::Light, "#515151", "#515151", "#222122"},
    {"qlm-dark", QPalette::Light, "#515151", "#515151", "#222122"},
    {"dark", QPalette::Midlight, "#494949", "#494949", "#222122"},
    {"qlm-dark", QPalette::Midlight, "#494949", "#494949", "#222122"},
    {"dark", QPalette::Dark, "#101010", "#202020", "#222122"},
    {"qlm-dark", QPalette::Dark, "#101010", "#202020", "#222122"},
    {"dark", QPalette::Mid, "#2c2c2c", "#2c2c2c", "#222122"},
    {"qlm-dark", QPalette::Mid, "#2c2c2c", "#2c2c2c", "#222122"},
    {"dark", QPalette::Text, "#f9f9f9", "#f7f7f7", "#969696"},
    {"qlm-dark", QPalette::Text, "#f9f9f9", "#f7f7f7", "#969696"},
    {"dark", QPalette::BrightText, "#f7f7f7", "#f7f7f7", "#c7c7c5"},
    {"qlm-dark", QPalette::BrightText, "#f7f7f7", "#f7f7f7", "#c7c7c5"},
    {"dark", QPalette::ButtonText, "#f7f7f7", "#e0e0dc", "#969696"},
    {"qlm-dark", QPalette::ButtonText, "#f7f7f7", "#e0e0dc", "#969696"},
    {"dark", QPalette::Base, "#303030", "#303030", "#222122"},
    {"qlm-dark", QPalette::Base, "#303030", "#303030", "#222122"},
    {"dark", QPalette::Window, "#222122", "#222122", "#222122"},
    {"qlm-dark", QPalette::Window, "#222122", "#222122", "#222122"},
    {"dark", QPalette::Shadow, "#131213", "#131213", "#131213"},
    {"qlm-dark", QPalette::Shadow, "#131213", "#131213", "#131213"},
    {"dark", QPalette::Highlight, "#fd4e1a", "#fd4e1a", "#303030"},
    {"qlm-dark", QPalette::Highlight, "#78706e", "#78706e", "#303030"},
    {"dark", QPalette::HighlightedText, "#f7f7f7", "#f7f7f7", "#c7c7c5"},
    {"qlm-dark", QPalette::HighlightedText, "#f7f7f7", "#f7f7f7", "#c7c7c5"},
    {"dark", QPalette::Link, "#fd4e1a", "#fd4e1a", "#651900"},
    {"qlm-dark", QPalette::Link, "#2d92df", "#2d92df", "#651900"},
    {"dark", QPalette::LinkVisited, "#d44821", "#d44821", "#651900"},
    {"qlm-dark", QPalette::LinkVisited, "#d44821", "#d44821", "#651900"},
    {"dark", QPalette::AlternateBase, "#333233", "#333233", "#222122"},
    {"qlm-dark", QPalette::AlternateBase, "#333233", "#333233", "#222122"},
    {"dark", QPalette::ToolTipBase, "#303030", "#303030", "#222122"},
    {"qlm-dark", QPalette::ToolTipBase, "#303030", "#303030", "#222122"},
    {"dark", QPalette::ToolTipText, "#f7f7f7", "#f7f7f7", "#c7c7c5"},
    {"qlm-dark", QPalette::ToolTipText, "#f7f7f7", "#f7f7f7", "#c7c7c5"},
    {"dark", QPalette::PlaceholderText, "#7c7c7c", "#929292", "#7a7a79"},
    {"qlm-dark", QPalette::PlaceholderText, "#7c7c7c", "#929292", "#7a7a79"},
    ACCENT_ROW("dark", "#fd4e1a", "#fd4e1a", "#651900")
    ACCENT_ROW("qlm-dark", "#fd4e1a", "#fd4e1a", "#651900")
    {"ortana", QPalette::WindowText, "#f9f9f9", "#f7f7f7", "#969696"},
    {"ortana", QPalette::Button, "#363636", "#363636", "#363636"},
    {"ortana", QPalette::Light, "#515151", "#515151", "#515151"},
    {"ortana", QPalette::Midlight, "#494949", "#494949", "#494949"},
    {"ortana", QPalette::Dark, "#2c2c2b", "#2c2c2b", "#2c2c2b"},
    {"ortana", QPalette::Mid, "#363636", "#363636", "#363636"},
    {"ortana", QPalette::Text, "#f9f9f9", "#f7f7f7", "#969696"}, // disabled: no longer the enabled colour
    {"ortana", QPalette::BrightText, "#f7f7f7", "#f7f7f7", "#f7f7f7"},
    {"ortana", QPalette::ButtonText, "#f7f7f7", "#e0e0dc", "#969696"}, // likewise
    {"ortana", QPalette::Base, "#363636", "#363636", "#363636"},
    {"ortana", QPalette::Window, "#454545", "#454545", "#454545"},
    {"ortana", QPalette::Shadow, "#2c2c2c", "#2c2c2c", "#2c2c2c"},
    {"ortana", QPalette::Highlight, "#fd4e1a", "#fd4e1a", "#fd4e1a"},
    {"ortana", QPalette::HighlightedText, "#f7f7f7", "#f7f7f7", "#f7f7f7"},
    {"ortana", QPalette::Link, "#fd4e1a", "#fd4e1a", "#fd4e1a"},
    {"ortana", QPalette::LinkVisited, "#d44821", "#d44821", "#d44821"},
    {"ortana", QPalette::AlternateBase, "#333233", "#333233", "#333233"},
    {"ortana", QPalette::ToolTipBase, "#303030", "#303030", "#303030"},
    {"ortana", QPalette::ToolTipText, "#f7f7f7", "#f7f7f7", "#f7f7f7"},
    {"ortana", QPalette::PlaceholderText, "#7c7c7c", "#929292", "#929292"},
    ACCENT_ROW("ortana", "#fd4e1a", "#fd4e1a", "#fd4e1a")
    {"light", QPalette::WindowText, "#131213", "#222122", "#686868"},
    {"qlm-light", QPalette::WindowText, "#131213", "#222122", "#686868"},
    {"light", QPalette::Button, "#f7f7f7", "#f7f7f7", "#efefee"},
    {"qlm-light", QPalette::Button, "#f7f7f7", "#f7f7f7", "#efefee"},
    {"light", QPalette::Light, "#ffffff", "#ffffff", "#efefee"},
    {"qlm-light", QPalette::Light, "#ffffff", "#ffffff", "#efefee"},
    {"light", QPalette::Midlight, "#f7f7f6", "#f7f7f6", "#efefee"},
    {"qlm-light", QPalette::Midlight, "#f7f7f6", "#f7f7f6", "#efefee"},
    {"light", QPalette::Dark, "#c5c5c1", "#c5c5c1", "#efefee"},
    {"qlm-light", QPalette::Dark, "#c5c5c1", "#c5c5c1", "#efefee"},
    {"light", QPalette::Mid, "#dcdcdb", "#dcdcdb", "#efefee"},
    {"qlm-light", QPalette::Mid, "#dcdcdb", "#dcdcdb", "#efefee"},
    {"light", QPalette::Text, "#131213", "#222122", "#686868"},
    {"qlm-light", QPalette::Text, "#131213", "#222122", "#686868"},
    {"light", QPalette::BrightText, "#222122", "#222122", "#c7c7c5"},
    {"qlm-light", QPalette::BrightText, "#222122", "#222122", "#c7c7c5"},
    {"light", QPalette::ButtonText, "#131213", "#222122", "#686868"},
    {"qlm-light", QPalette::ButtonText, "#131213", "#222122", "#686868"},
    {"light", QPalette::Base, "#ffffff", "#f7f7f7", "#efefee"},
    {"qlm-light", QPalette::Base, "#ffffff", "#f7f7f7", "#efefee"},
    {"light", QPalette::Window, "#efefee", "#efefee", "#efefee"},
    {"qlm-light", QPalette::Window, "#efefee", "#efefee", "#efefee"},
    {"light", QPalette::Shadow, "#d8d8d4", "#d8d8d4", "#d8d8d4"},
    {"qlm-light", QPalette::Shadow, "#d8d8d4", "#d8d8d4", "#d8d8d4"},
    {"light", QPalette::Highlight, "#fd4e1a", "#fd4e1a", "#c7c7c5"},
    {"qlm-light", QPalette::Highlight, "#fd4e1a", "#fd4e1a", "#c7c7c5"}, // #ebe5e4 hardly showed
    {"light", QPalette::HighlightedText, "#131213", "#222122", "#c7c7c5"},
    {"qlm-light", QPalette::HighlightedText, "#131213", "#222122", "#c7c7c5"},
    {"light", QPalette::Link, "#fd4e1a", "#fd4e1a", "#651900"},
    {"qlm-light", QPalette::Link, "#0000FF", "#0000FF", "#651900"},
    {"light", QPalette::LinkVisited, "#d44821", "#d44821", "#651900"},
    {"qlm-light", QPalette::LinkVisited, "#d44821", "#d44821", "#651900"},
    {"light", QPalette::AlternateBase, "#e0e0dc", "#e0e0dc", "#c7c7c5"},
    {"qlm-light", QPalette::AlternateBase, "#e0e0dc", "#e0e0dc", "#c7c7c5"},
    {"light", QPalette::ToolTipBase, "#f7f7f7", "#f7f7f7", "#efefee"},
    {"qlm-light", QPalette::ToolTipBase, "#f7f7f7", "#f7f7f7", "#efefee"},
    {"light", QPalette::ToolTipText, "#131213", "#222122", "#686868"},
    {"qlm-light", QPalette::ToolTipText, "#131213", "#222122", "#686868"},
    {"light", QPalette::PlaceholderText, "#d8d8d4", "#d8d8d4", "#a7a8a7"},
    {"qlm-light", QPalette::PlaceholderText, "#d8d8d4", "#d8d8d4", "#a7a8a7"},
    ACCENT_ROW("light", "#fd4e1a", "#fd4e1a", "#c7c7c5")
    ACCENT_ROW("qlm-light", "#fd4e1a", "#fd4e1a", "#c7c7c5")
};

// Takes ownership of the style that createTheme returns as a plain pointer, so each test gets an
// instance of its own that is deleted at the end of its scope. The key is read as Latin-1 text.
std::unique_ptr<ThemeStyle> theme(const char* key)
{
    return std::unique_ptr<ThemeStyle>(gallery::createTheme(QLatin1String(key)));
}

// Lets each theme polish a fresh palette and compares it with the table, for the active, inactive
// and disabled groups. Both sides matter: the loop goes over the gallery's keys, and the final
// count shows that no row of the table was left out.
TEST(WidgetsThemes, PaletteOfEveryThemeGroupAndRole)
{
    int rows = 0;
    for (const QString& key : gallery::themeKeys()) {
        // The temporary byte array lives until the end of this statement, so the pointer is valid
        // for the whole call.
        auto style = theme(key.toLatin1().constData());
        ASSERT_TRUE(style);
        QPalette palette;
        style->polish(palette);
        for (const PaletteRow& row : kPalettes) {
            if (key != QLatin1String(row.theme))
                continue;
            // Counts the rows that found their theme. Without it a misspelt key in the table, or a
            // theme dropped from the gallery, would go unnoticed because its rows would just be
            // skipped.
            ++rows;
            const std::pair<QPalette::ColorGroup, const char*> groups[] = {
                {QPalette::Active, row.active}, {QPalette::Inactive, row.inactive}, {QPalette::Disabled, row.disabled}};
            for (const auto& [group, text] : groups) {
                // The whole brush is fetched rather than the colour, because a colour alone does
                // not tell whether the role is painted solid.
                const QBrush brush = palette.brush(group, row.role);
                EXPECT_EQ(brush.style(), Qt::SolidPattern) << qPrintable(key) << " role " << row.role;
                EXPECT_EQ(brush.color(), QColor(QLatin1String(text)))
                    << qPrintable(key) << " group " << group << " role " << row.role << ": "
                    << qPrintable(brush.color().name()) << " instead of " << text;
            }
        }
    }
    // Five themes times the number of roles: 100 rows before Qt 6.6, 105 from then on.
    EXPECT_EQ(rows, 5 * (QT_VERSION >= QT_VERSION_CHECK(6, 6, 0) ? 21 : 20));
}

// Checks what identifies a theme apart from its colours. Ortana shares the style value, the sheet
// and the icon theme with the dark theme and differs in its object name; the two QLM themes have
// sheets of their own but use the same icon theme names, dark and light.
TEST(WidgetsThemes, IconThemeNamesAndSheets)
{
    struct Case
    {
        const char* key;
        const char* objectName;
        ThemeStyle::Style style;
        const char* sheet;
        const char* iconTheme;
    };
    const Case cases[] = {
        {"dark", "KOR Dark Theme", ThemeStyle::Dark, ":/resources/themes/korstudio/dark/material_dark.css", "dark"},
        {"ortana", "KOR Ortana Theme", ThemeStyle::Dark, ":/resources/themes/korstudio/dark/material_dark.css",
         "dark"},
        {"light", "KOR Light Theme", ThemeStyle::Light, ":/resources/themes/korstudio/light/material_light.css",
         "light"},
        {"qlm-dark", "QLM Dark Theme", ThemeStyle::Dark, ":/resources/themes/qlmanager/dark/material_dark.css",
         "dark"},
        {"qlm-light", "QLM Light Theme", ThemeStyle::Light, ":/resources/themes/qlmanager/light/material_light.css",
         "light"},
    };
    for (const Case& c : cases) {
        // The icon theme name is global to the application. Setting it to a name no theme uses
        // makes sure that the value read below was set in this round; otherwise ortana would pass
        // with the "dark" left over from the case before.
        QIcon::setThemeName(QStringLiteral("none"));
        auto style = theme(c.key);
        EXPECT_EQ(style->objectName(), QLatin1String(c.objectName));
        EXPECT_EQ(style->style(), c.style);
        EXPECT_EQ(style->styleSheetFileName(), QLatin1String(c.sheet));
        QPalette palette;
        // Called for its side effect: polishing a palette also selects the icon theme. The colours
        // that result are not looked at here.
        style->polish(palette);
        EXPECT_EQ(QIcon::themeName(), QLatin1String(c.iconTheme)) << c.key;
    }
    // The license manager's themes keep the value they are given.
    EXPECT_EQ(QLMDarkTheme(ThemeStyle::Light).style(), ThemeStyle::Light);
    EXPECT_EQ(QLMLightTheme(ThemeStyle::Dark).style(), ThemeStyle::Dark);
    // A plain ThemeStyle falls back to the light style and has no sheet, so code that loads the
    // sheet has to expect an empty name.
    ThemeStyle bare;
    EXPECT_EQ(bare.style(), ThemeStyle::Light);
    EXPECT_TRUE(bare.styleSheetFileName().isEmpty());
}

// Each call of baseStyle() creates a new style that belongs to the caller, which is why both
// results go into a unique_ptr and have to be different objects. styleBase() on the other hand
// hands back the style it is given, here still owned by this test.
TEST(WidgetsThemes, BaseStyleAndMetrics)
{
    auto style = theme("dark");
    std::unique_ptr<QStyle> base(style->baseStyle());
    ASSERT_TRUE(base);
    EXPECT_EQ(base->name(), QStringLiteral("fusion"));
    std::unique_ptr<QStyle> second(style->baseStyle());
    EXPECT_NE(base.get(), second.get());
    EXPECT_EQ(style->styleBase(base.get()), base.get());

    for (const QString& key : gallery::themeKeys()) {
        auto t = theme(key.toLatin1().constData());
        // The small icon size is the one metric here that the themes set themselves. The others
        // have to equal those of the base style, which was taken from the dark theme but serves
        // for comparison with all five.
        EXPECT_EQ(t->pixelMetric(QStyle::PM_SmallIconSize), 20);
        for (QStyle::PixelMetric metric :
             {QStyle::PM_ToolBarHandleExtent, QStyle::PM_ButtonMargin, QStyle::PM_LargeIconSize,
              QStyle::PM_ToolBarIconSize, QStyle::PM_IndicatorWidth})
            EXPECT_EQ(t->pixelMetric(metric), base->pixelMetric(metric)) << metric;
    }
}

// The build number matters for major version 10 alone, where 17763 is the first to qualify. A
// higher major version passes with build 0, and a lower one fails even with build 20000. The
// values -1, -1 fail as well. The calls without arguments ask the running system.
TEST(WidgetsThemes, WindowsDarkThemeRule)
{
    EXPECT_FALSE(ThemeStyle::windowsDarkThemeAvailable(10, 17762));
    EXPECT_TRUE(ThemeStyle::windowsDarkThemeAvailable(10, 17763));
    EXPECT_TRUE(ThemeStyle::windowsDarkThemeAvailable(11, 0));
    EXPECT_FALSE(ThemeStyle::windowsDarkThemeAvailable(9, 20000));
    EXPECT_FALSE(ThemeStyle::windowsDarkThemeAvailable(-1, -1));
    // Not Windows: no dark theme to read, and the Fusion base.
    EXPECT_FALSE(ThemeStyle::windowsDarkThemeAvailable());
    EXPECT_FALSE(ThemeStyle::windowsIsInDarkTheme());
}

// The tool-bar handle drawn into an image: the pixels of the handle colour
// and the border lines.
class Grip : public testing::Test
{
protected:
    // Gives the two border roles a pure green and a pure blue, which differ from each other and
    // from the grey of the handle, so that an exact comparison tells border pixels from dots. The
    // palette is set for the application and therefore reaches the tool bars and style options
    // that the tests create afterwards.
    void SetUp() override
    {
        m_saved = QApplication::palette();
        QPalette palette = m_saved;
        palette.setColor(QPalette::Midlight, kMidlight);
        palette.setColor(QPalette::Mid, kMid);
        QApplication::setPalette(palette);
    }
    // Runs after a failed assertion too, so the changed palette does not leak into other tests.
    void TearDown() override { QApplication::setPalette(m_saved); }

    // Draws the handle alone, straight through the style and without showing the tool bar. The
    // option is given just the rectangle: orientation and layout direction are set on the widget,
    // and the style has to take them from there. The default image is larger than the rectangles
    // used with it, so that drawing beyond them can be seen.
    QImage draw(ThemeStyle& style, const QRect& rect, const QWidget* widget, QSize imageSize = QSize(40, 60))
    {
        QImage image(imageSize, QImage::Format_ARGB32);
        // Whatever the style does not paint keeps the value 0, which the border and nesting tests
        // rely on.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QStyleOption option;
        option.rect = rect;
        style.drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &option, &painter, widget);
        return image;
    }

    // Collects the positions of one exact colour. A blended or antialiased pixel would not match,
    // so an equal set means that the dots are where they should be, with crisp edges and no
    // strays.
    static std::set<std::pair<int, int>> pixelsOf(const QImage& image, const QColor& colour)
    {
        std::set<std::pair<int, int>> result;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour)
                    result.insert({x, y});
        return result;
    }

    // Each dot is a one-pixel rectangle stroked with the one-pixel pen: the
    // 2 x 2 pixels from its position.
    static std::set<std::pair<int, int>> dots(std::initializer_list<std::pair<int, int>> at)
    {
        std::set<std::pair<int, int>> result;
        // The position {2, 2} yields (2, 2), (3, 2), (2, 3) and (3, 3).
        for (const auto& [x, y] : at)
            result.insert({{x, y}, {x + 1, y}, {x, y + 1}, {x + 1, y + 1}});
        return result;
    }

    const QColor kMidlight = QColor(0, 255, 0);
    const QColor kMid = QColor(0, 0, 255);
    // The handle colour expected from the dark theme. It is not taken from the palette set above;
    // the light theme has a different one, tested on its own.
    const QColor kHandle = QColor(85, 85, 85);
    // The application's palette as it was before SetUp, kept for TearDown.
    QPalette m_saved;
};

// The rows are 4 pixels apart and alternate between two dots, at x = 2 and 6, and one dot at x =
// 4. The size of the rectangle changes the number of rows and where they start, but the grip is
// never wider: at 40 x 40 it still covers x = 2 to 7.
TEST_F(Grip, HorizontalRowsAndSizes)
{
    DarkTheme style;
    QToolBar bar;
    bar.setOrientation(Qt::Horizontal);
    // 16 x 40: k = 2, three rows from y = 2, two, one and two dots.
    const QImage image = draw(style, QRect(0, 0, 16, 40), &bar);
    EXPECT_EQ(pixelsOf(image, kHandle), dots({{2, 2}, {6, 2}, {4, 6}, {2, 10}, {6, 10}}));
    // 10 x 30: k = 1 becomes 0, no dots but the border.
    const QImage small = draw(style, QRect(0, 0, 10, 30), &bar);
    EXPECT_TRUE(pixelsOf(small, kHandle).empty());
    // Too small a rectangle drops the dots but not the frame, so the top line is still there.
    EXPECT_EQ(small.pixelColor(5, 0), kMidlight);
    // 40 x 40: k = 5 becomes 4, seven rows centred: y0 = (40 - 28) / 2.
    const QImage large = draw(style, QRect(0, 0, 40, 40), &bar);
    // Seven rows of 4 pixels take up 28 of the 40, so they start at y = 6 and the last one is at y
    // = 30.
    EXPECT_EQ(pixelsOf(large, kHandle), dots({{2, 6}, {6, 6}, {4, 10}, {2, 14}, {6, 14}, {4, 18}, {2, 22}, {6, 22},
                                              {4, 26}, {2, 30}, {6, 30}}));
}

// R is the last pixel column inside the rectangle, 15 for a width of 16. From the left edge x the
// pattern is the same as for left to right: two dots at x and x + 4, one at x + 2, thus 9, 13 and
// 11 instead of 2, 6 and 4.
TEST_F(Grip, HorizontalRightToLeftAndOrigin)
{
    DarkTheme style;
    QToolBar bar;
    bar.setOrientation(Qt::Horizontal);
    // Set on the tool bar and not on the style option, which draw() leaves at its default.
    bar.setLayoutDirection(Qt::RightToLeft);
    // x = R - 6 = 9.
    EXPECT_EQ(pixelsOf(draw(style, QRect(0, 0, 16, 40), &bar), kHandle),
              dots({{9, 2}, {13, 2}, {11, 6}, {9, 10}, {13, 10}}));
    // The grip is placed at fixed coordinates, whatever the rectangle's origin.
    bar.setLayoutDirection(Qt::LeftToRight);
    // A rectangle at (20, 10) gives the very dots of one at (0, 0). The vertical grip behaves
    // differently: it follows the top of its rectangle.
    EXPECT_EQ(pixelsOf(draw(style, QRect(20, 10, 16, 40), &bar), kHandle),
              dots({{2, 2}, {6, 2}, {4, 6}, {2, 10}, {6, 10}}));
}

// Here the pattern is turned: it runs along x in columns 4 pixels apart, from x = 5 up to but not
// including end = R - 4. Columns with two dots, at y = 1 and 5 below the top, alternate with
// columns of one dot at y = 3. With R = 12 the end is 8, which leaves the column at 5 alone; with
// R = 29 it is 25, which leaves five columns.
TEST_F(Grip, Vertical)
{
    DarkTheme style;
    QToolBar bar;
    // R is the width less 1 for a rectangle that starts at x = 0, so the widths 12, 13 and 30
    // below stand for R = 11, 12 and 29.
    bar.setOrientation(Qt::Vertical);
    // R = 11: nothing.
    EXPECT_TRUE(pixelsOf(draw(style, QRect(0, 0, 12, 10), &bar), kHandle).empty());
    // R = 12: the two dots at x = 5.
    EXPECT_EQ(pixelsOf(draw(style, QRect(0, 0, 13, 10), &bar), kHandle), dots({{5, 1}, {5, 5}}));
    // R = 29: end = 25; columns at 5, (9), 13, (17), 21.
    EXPECT_EQ(pixelsOf(draw(style, QRect(0, 0, 30, 10), &bar), kHandle),
              dots({{5, 1}, {5, 5}, {9, 3}, {13, 1}, {13, 5}, {17, 3}, {21, 1}, {21, 5}}));
    // T is honoured.
    EXPECT_EQ(pixelsOf(draw(style, QRect(0, 20, 13, 10), &bar), kHandle), dots({{5, 21}, {5, 25}}));
}

// A raised frame: Midlight along the top and left, Mid along the right and bottom. The lines lie
// on the outermost pixels inside the rectangle, x = 0 and 15 and y = 0 and 39 for 16 x 40.
TEST_F(Grip, Border)
{
    DarkTheme style;
    QToolBar bar;
    const QImage image = draw(style, QRect(0, 0, 16, 40), &bar);
    EXPECT_EQ(image.pixelColor(7, 0), kMidlight);  // top
    EXPECT_EQ(image.pixelColor(0, 20), kMidlight); // left
    EXPECT_EQ(image.pixelColor(15, 20), kMid);     // right
    EXPECT_EQ(image.pixelColor(7, 39), kMid);      // bottom
    EXPECT_EQ(image.pixelColor(15, 0), kMid);      // the right line is drawn after the top one
    // Inside the frame nothing is filled. The point lies clear of the dots, which end at x = 7 and
    // y = 11.
    EXPECT_EQ(image.pixelColor(8, 20), QColor(Qt::transparent));
}

// The light theme takes its handle colour from its own standard palette and not from the
// application's, so the palette set in SetUp has no influence on it. The dots are placed as in the
// dark theme.
TEST_F(Grip, LightHandleColourIsTheStandardWindow)
{
    LightTheme style;
    QToolBar bar;
    const QColor colour = style.standardPalette().color(QPalette::Window);
    EXPECT_EQ(pixelsOf(draw(style, QRect(0, 0, 16, 40), &bar), colour),
              dots({{2, 2}, {6, 2}, {4, 6}, {2, 10}, {6, 10}}));
}

// A tool bar whose parent is itself a tool bar gets neither dots nor border, so the picture has to
// stay fully transparent.
TEST_F(Grip, NestedToolBarDrawsNothing)
{
    DarkTheme style;
    QToolBar outer;
    QToolBar inner(&outer);
    const QImage image = draw(style, QRect(0, 0, 16, 40), &inner);
    // An assertion and not an expectation, so that the first painted pixel ends the test instead
    // of up to 2400 messages following.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), 0u) << x << "," << y;
}

// The base style may well paint a handle of its own, so the picture is not expected to be empty;
// it just must not contain the top and left border colour or the handle colour of the theme.
TEST_F(Grip, WithoutToolBarTheBaseStyleDraws)
{
    DarkTheme style;
    QWidget plain;
    // Neither a null widget nor another widget reaches the tool-bar code:
    // no border lines of ours.
    for (const QWidget* widget : {static_cast<const QWidget*>(nullptr), static_cast<const QWidget*>(&plain)}) {
        const QImage image = draw(style, QRect(0, 0, 16, 40), widget);
        EXPECT_TRUE(pixelsOf(image, kMidlight).empty());
        EXPECT_TRUE(pixelsOf(image, kHandle).empty());
    }
}

} // namespace
