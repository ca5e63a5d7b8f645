/*
 * Supplies ThemeStyle with the light colour table; palette and tool-bar handle come from the
 * shared code there.
 */
#include "lighttheme.h"

#include "themedata.h"

LightTheme::LightTheme() : ThemeStyle(ThemeStyle::Light, uikit_themes::kLightTheme) {}

void LightTheme::polish(QPalette& palette) { applyThemePalette(palette); }

void LightTheme::drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const
{
    drawThemeToolBarHandle(option, painter, toolBar);
}
