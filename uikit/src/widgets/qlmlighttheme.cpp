/*
 * Pairs a style chosen by the caller with one fixed light colour table, which ThemeStyle's shared
 * code then applies.
 */
#include "qlmlighttheme.h"

#include "themedata.h"

QLMLightTheme::QLMLightTheme(ThemeStyle::Style style) : ThemeStyle(style, uikit_themes::kQlmLightTheme) {}

void QLMLightTheme::polish(QPalette& palette) { applyThemePalette(palette); }

void QLMLightTheme::drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const
{
    drawThemeToolBarHandle(option, painter, toolBar);
}
