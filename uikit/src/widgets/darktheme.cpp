/*
 * Ties the shared theme style to the dark theme's data and forwards palette and tool bar handle to
 * shared functions.
 */
#include "darktheme.h"

#include "themedata.h"

DarkTheme::DarkTheme() : ThemeStyle(ThemeStyle::Dark, uikit_themes::kDarkTheme) {}

void DarkTheme::polish(QPalette& palette) { applyThemePalette(palette); }

void DarkTheme::drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const
{
    drawThemeToolBarHandle(option, painter, toolBar);
}
