// The base of the host's colour themes: a proxy style that applies the
// theme's style sheet, draws the tool-bar grip and border itself and shows
// small icons at 20 pixels.
#pragma once

#include "uikit_export.h"

#include <QFile>
#include <QProxyStyle>

class QToolBar;
struct ThemeData;

class UIKIT_EXPORT ThemeStyle : public QProxyStyle
{
    Q_OBJECT

public:
    enum Style : qint32 { Light = 0, Dark = 1 };

    // Proxies style (null: the application's default style).
    explicit ThemeStyle(QStyle* style = nullptr);
    // Proxies the platform's base style (styleBase(nullptr)).
    explicit ThemeStyle(Style style);
    ~ThemeStyle() override;

    // Returns style when it is not null, else a new style object of the
    // platform's key; the caller owns the new object.
    QStyle* styleBase(QStyle* style) const;
    // A new base style object on every call; the caller owns it.
    QStyle* baseStyle() const;

    static bool windowsDarkThemeAvailable();
    static bool windowsIsInDarkTheme();
    // The version rule behind windowsDarkThemeAvailable().
    static bool windowsDarkThemeAvailable(int majorVersion, int microVersion);

    Style style() const { return m_style; }
    QString styleSheetFileName() const { return m_styleSheet.fileName(); }

    void polish(QApplication* app) override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

    virtual void drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const;
    virtual void drawToolBarBorder(const QStyleOption* option, QPainter* painter) const;

protected:
    // A theme of the table data (themedata.h): its object name and style
    // sheet are set here.
    ThemeStyle(Style style, const ThemeData& theme);
    // What every theme's polish(QPalette&) and drawToolBarHandle do with
    // its table: name the icon theme and fill the three colour groups; draw
    // the grip in the theme's handle colour.
    void applyThemePalette(QPalette& palette) const;
    void drawThemeToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const;

    void setStyleSheetFile(const QString& fileName) { m_styleSheet.setFileName(fileName); }
    // Sets one colour group of a theme's palette from its 21 colours, in the
    // order WindowText, Button, Light, Midlight, Dark, Mid, Text, BrightText,
    // ButtonText, Base, Window, Shadow, Highlight, HighlightedText, Link,
    // LinkVisited, AlternateBase, ToolTipBase, ToolTipText, PlaceholderText,
    // Accent (the last only where Qt has that role).
    static void setPaletteGroup(QPalette& palette, QPalette::ColorGroup group, const QColor* const colours[21]);

private:
    Style m_style = Light;
    QFile m_styleSheet;
    const ThemeData* m_theme = nullptr;
};
