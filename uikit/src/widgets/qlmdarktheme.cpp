/*
 * Pairs a style chosen by the caller with one fixed dark colour table, which ThemeStyle's shared
 * code applies.
 */
#include "qlmdarktheme.h"

#include "themedata.h"

QLMDarkTheme::QLMDarkTheme(ThemeStyle::Style style) : ThemeStyle(style, uikit_themes::kQlmDarkTheme) {}

void QLMDarkTheme::polish(QPalette& palette) { applyThemePalette(palette); }

void QLMDarkTheme::drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const
{
    drawThemeToolBarHandle(option, painter, toolBar);
}
