/*
 * Wraps a base style in a proxy that colours the application from a table of constants. The
 * constructor with a theme keeps the table and names the style sheet; polishing the application
 * loads that sheet, and polishing a palette through a theme class fills in the table's colours.
 * drawPrimitive intercepts tool-bar handles and calls the virtual drawToolBarHandle, which the
 * theme classes route through drawThemeToolBarHandle back to the dot pattern here. Other
 * primitives go on to the base style.
 */
#include "themestyle.h"

#include <QComboBox>
#include <QLineEdit>

#include "themedata.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QOperatingSystemVersion>
#include <QPainter>
#include <QSettings>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolBar>

namespace {

QString baseStyleKey()
{
    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    if (os.majorVersion() == 11)
        return QStringLiteral("windows11");
    if (ThemeStyle::windowsDarkThemeAvailable())
        return QStringLiteral("windows10");
    return QStringLiteral("fusion");
}

// The base style, made before the proxy exists (a member function cannot
// be called before the object is constructed).
QStyle* createBaseStyle(QStyle* style)
{
    // A style passed in is handed back untouched; otherwise each call makes a new one, which its
    // receiver owns.
    if (style)
        return style;
    return QStyleFactory::create(baseStyleKey());
}

void dot(QPainter* painter, int x, int y)
{
    // A one-pixel rectangle outlined with a one-pixel pen, so the dot covers 2 by 2 pixels.
    const QRect r(QPoint(x, y), QPoint(x, y));
    painter->drawRects(&r, 1);
}

} // namespace

ThemeStyle::ThemeStyle(QStyle* style) : QProxyStyle(style) {}

ThemeStyle::ThemeStyle(Style style) : QProxyStyle(createBaseStyle(nullptr)), m_style(style) {}

ThemeStyle::ThemeStyle(Style style, const ThemeData& theme) : ThemeStyle(style)
{
    // Only the address is kept, so the table must outlive the style.
    m_theme = &theme;
    setObjectName(QString::fromLatin1(theme.objectName));
    setStyleSheetFile(QString::fromLatin1(theme.styleSheet));
}

ThemeStyle::~ThemeStyle() = default;

void ThemeStyle::applyThemePalette(QPalette& palette) const
{
    if (!m_theme)
        return;
    // This acts on the whole application, as a side effect of polishing a palette.
    QIcon::setThemeName(QString::fromLatin1(m_theme->iconTheme));
    const QPalette::ColorGroup groups[3] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};
    for (int g = 0; g < 3; ++g) {
        QColor colours[21];
        const QColor* pointers[21];
        for (int i = 0; i < 21; ++i) {
            const ThemeData::Role& role = m_theme->roles[i];
            // This constructor ignores the alpha byte, so 0xfd4e1a becomes the opaque colour 253,
            // 78, 26 although its top byte is 0.
            colours[i] = QColor(g == 0 ? role.active : g == 1 ? role.inactive : role.disabled);
            pointers[i] = &colours[i];
        }
        setPaletteGroup(palette, groups[g], pointers);
    }
}

void ThemeStyle::drawThemeToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const
{
    // 0 selects the palette colour, so a black handle has to be written with its alpha byte, as
    // 0xff000000.
    const QColor colour = m_theme && m_theme->toolBarHandle != 0 ? QColor(m_theme->toolBarHandle)
                                                                 : standardPalette().color(QPalette::Window);
    painter->setPen(QPen(QBrush(colour, Qt::SolidPattern), 1));
    painter->setBrush(QBrush(colour, Qt::SolidPattern));
    // Named with its class to bypass the virtual call: the theme classes' overrides call this
    // method and would recurse without end.
    ThemeStyle::drawToolBarHandle(option, painter, toolBar);
}

QStyle* ThemeStyle::styleBase(QStyle* style) const
{
    return createBaseStyle(style);
}

QStyle* ThemeStyle::baseStyle() const
{
    return styleBase(nullptr);
}

bool ThemeStyle::windowsDarkThemeAvailable(int majorVersion, int microVersion)
{
    // Build 17762 of version 10 gives false, 17763 true; from version 11 on the build does not
    // matter.
    return (majorVersion == 10 && microVersion > 17762) || majorVersion > 10;
}

bool ThemeStyle::windowsDarkThemeAvailable()
{
    const QOperatingSystemVersion os = QOperatingSystemVersion::current();
    return windowsDarkThemeAvailable(os.majorVersion(), os.microVersion());
}

bool ThemeStyle::windowsIsInDarkTheme()
{
#ifdef Q_OS_WIN
    QSettings settings(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    return settings.value(QStringLiteral("AppsUseLightTheme"), 1).toInt() == 0;
#else
    // Elsewhere there is no such store: the default (light) holds.
    return false;
#endif
}

void ThemeStyle::polish(QApplication* app)
{
    // If no sheet can be opened, the application keeps the one it has.
    if (!app || m_styleSheet.fileName().isEmpty() || !m_styleSheet.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QString text = QString::fromLatin1(m_styleSheet.readAll());
    // Closed so that a later polish can open the file again.
    m_styleSheet.close();
    app->setStyleSheet(text);
}

void ThemeStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const
{
    if (element == PE_IndicatorToolBarHandle && option && painter) {
        // Only a tool bar draws its handle; anything else gets the base look.
        if (const auto* toolBar = qobject_cast<const QToolBar*>(widget)) {
            if (qobject_cast<const QToolBar*>(toolBar->parent()))
                return;
            const QColor colour = standardPalette().color(QPalette::Window);
            painter->save();
            // Colours for a drawToolBarHandle that sets none, like the one in this class; save and
            // restore keep all changes from the caller's painter.
            painter->setPen(QPen(colour, 1));
            painter->setBrush(QBrush(colour, Qt::SolidPattern));
            drawToolBarHandle(option, painter, toolBar);
            drawToolBarBorder(option, painter);
            painter->restore();
            return;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ThemeStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const
{
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void ThemeStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    // An editable combo box's field is as wide as its text and the
    // combo box's own margins, while a line edit keeps a margin of two
    // pixels a side inside: taken back, the text fits the field.
    auto* edit = qobject_cast<QLineEdit*>(widget);
    if (edit && qobject_cast<QComboBox*>(edit->parentWidget()))
        edit->setTextMargins(-2, 0, -2, 0);
}

int ThemeStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == PM_SmallIconSize)
        return 20;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void ThemeStyle::drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const
{
    const QRect rect = option->rect;
    const int left = rect.left();
    const int top = rect.top();
    const int right = rect.right();
    const int bottom = rect.bottom();
    const int width = right - left + 1;
    const int height = bottom - top + 1;
    const Qt::Orientation orientation = toolBar ? toolBar->orientation() : Qt::Horizontal;

    if (orientation == Qt::Horizontal) {
        const int n = std::min(width, height);
        // k counts the rows of two dots, which have single dots between them. For n of 30, 30 / 8
        // gives 3, made even to 2; y0 is 9 and end 21, so pairs lie at 9 and 17 and a single dot
        // at 13.
        int k = n / 8;
        if (k % 2 != 0)
            k -= 1;
        // Below 16 pixels k is 0 and end would lie before y0, where the loop could not meet it.
        if (2 * k - 1 <= 0)
            return;
        const int y0 = (n - (8 * k - 4)) / 2;
        const int end = y0 + 8 * k - 4;
        const bool rtl = toolBar && toolBar->layoutDirection() == Qt::RightToLeft;
        const int x = rtl ? right - 6 : 2;
        for (int y = y0;; y += 8) {
            dot(painter, x, y);
            dot(painter, x + 4, y);
            if (y + 4 == end)
                break;
            dot(painter, x + 2, y + 4);
            if (y + 8 == end)
                break;
        }
    } else {
        // The loop needs this to end: for 11 or less, end would be 5 or lower, which neither test
        // reaches.
        if (right <= 11)
            return;
        // A multiple of 4 past the first column at 5, so one of the two tests meets it. For right
        // of 30 it is 25: pairs at 5, 13 and 21, single dots at 9 and 17.
        const int end = ((right - 12) & ~3) + 9;
        for (int x = 5;; x += 8) {
            dot(painter, x, top + 1);
            dot(painter, x, top + 5);
            if (x + 4 == end)
                break;
            dot(painter, x + 4, top + 3);
            if (x + 8 == end)
                break;
        }
    }
}

void ThemeStyle::drawToolBarBorder(const QStyleOption* option, QPainter* painter) const
{
    const QRect rect = option->rect;
    const QPalette palette = QGuiApplication::palette();
    painter->setPen(palette.color(QPalette::Midlight));
    painter->drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    painter->drawLine(rect.left(), rect.top(), rect.left(), rect.bottom());
    // Drawn second, so the two corners shared with the Midlight edges take this colour.
    painter->setPen(palette.color(QPalette::Mid));
    painter->drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    painter->drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
}

void ThemeStyle::setPaletteGroup(QPalette& palette, QPalette::ColorGroup group, const QColor* const colours[21])
{
    // The order must match ThemeData::roles, as colours and roles are paired by index alone.
    static const QPalette::ColorRole roles[21] = {
        QPalette::WindowText, QPalette::Button, QPalette::Light, QPalette::Midlight, QPalette::Dark, QPalette::Mid, QPalette::Text, QPalette::BrightText, QPalette::ButtonText, QPalette::Base, QPalette::Window, QPalette::Shadow, QPalette::Highlight, QPalette::HighlightedText, QPalette::Link, QPalette::LinkVisited, QPalette::AlternateBase, QPalette::ToolTipBase, QPalette::ToolTipText, QPalette::PlaceholderText,
        QPalette::NoRole, // Accent: see below
    };
    // Stops before the NoRole entry; the 21st colour is used only from Qt 6.6 on, which has the
    // Accent role.
    for (int i = 0; i < 20; ++i)
        palette.setBrush(group, roles[i], QBrush(*colours[i], Qt::SolidPattern));
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    palette.setBrush(group, QPalette::Accent, QBrush(*colours[20], Qt::SolidPattern));
#endif
}
