/*
 * Marks itself as a dark style and supplies its own colour table; ThemeStyle's shared code does
 * the rest.
 */
#include "ortanatheme.h"

#include "themedata.h"

OrtanaTheme::OrtanaTheme() : ThemeStyle(ThemeStyle::Dark, uikit_themes::kOrtanaTheme) {}

void OrtanaTheme::polish(QPalette& palette) { applyThemePalette(palette); }

void OrtanaTheme::drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const
{
    drawThemeToolBarHandle(option, painter, toolBar);
}
