#include "lighttheme.h"

#include <QIcon>
#include <QPainter>

namespace {

namespace Active {
const QColor cColorWindowText("#131213");
const QColor cColorButton("#f7f7f7");
const QColor cColorLight("#ffffff");
const QColor cColorMidLight("#f7f7f6");
const QColor cColorDark("#c5c5c1");
const QColor cColorMid("#dcdcdb");
const QColor cColorText("#131213");
const QColor cColorBrightText("#222122");
const QColor cColorButtonText("#131213");
const QColor cColorBase("#ffffff");
const QColor cColorWindow("#efefee");
const QColor cColorShadow("#d8d8d4");
const QColor cColorHighlight("#fd4e1a");
const QColor cColorHighlightedText("#131213");
const QColor cColorLink("#fd4e1a");
const QColor cColorLinkVisited("#d44821");
const QColor cColorAlternateBase("#e0e0dc");
const QColor cColorToolTipBase("#f7f7f7");
const QColor cColorToolTipText("#131213");
const QColor cColorPlaceHolderText("#d8d8d4");
const QColor cColorAccent("#fd4e1a");
} // namespace Active

namespace Inactive {
const QColor cColorWindowText("#222122");
const QColor cColorButton("#f7f7f7");
const QColor cColorLight("#ffffff");
const QColor cColorMidLight("#f7f7f6");
const QColor cColorDark("#c5c5c1");
const QColor cColorMid("#dcdcdb");
const QColor cColorText("#222122");
const QColor cColorBrightText("#222122");
const QColor cColorButtonText("#222122");
const QColor cColorBase("#f7f7f7");
const QColor cColorWindow("#efefee");
const QColor cColorShadow("#d8d8d4");
const QColor cColorHighlight("#fd4e1a");
const QColor cColorHighlightedText("#222122");
const QColor cColorLink("#fd4e1a");
const QColor cColorLinkVisited("#d44821");
const QColor cColorAlternateBase("#e0e0dc");
const QColor cColorToolTipBase("#f7f7f7");
const QColor cColorToolTipText("#222122");
const QColor cColorPlaceHolderText("#d8d8d4");
const QColor cColorAccent("#fd4e1a");
} // namespace Inactive

namespace Disabled {
const QColor cColorWindowText("#a7a8a7");
const QColor cColorButton("#efefee");
const QColor cColorLight("#efefee");
const QColor cColorMidLight("#efefee");
const QColor cColorDark("#efefee");
const QColor cColorMid("#efefee");
const QColor cColorText("#a7a8a7");
const QColor cColorBrightText("#c7c7c5");
const QColor cColorButtonText("#a7a8a7");
const QColor cColorBase("#efefee");
const QColor cColorWindow("#efefee");
const QColor cColorShadow("#d8d8d4");
const QColor cColorHighlight("#c7c7c5");
const QColor cColorHighlightedText("#c7c7c5");
const QColor cColorLink("#651900");
const QColor cColorLinkVisited("#651900");
const QColor cColorAlternateBase("#c7c7c5");
const QColor cColorToolTipBase("#efefee");
const QColor cColorToolTipText("#a7a8a7");
const QColor cColorPlaceHolderText("#a7a8a7");
const QColor cColorAccent("#c7c7c5");
} // namespace Disabled


} // namespace

LightTheme::LightTheme() : ThemeStyle(ThemeStyle::Light)
{
    setObjectName(QStringLiteral("KOR Light Theme"));
    setStyleSheetFile(QStringLiteral(":/resources/themes/korstudio/light/material_light.css"));
}

void LightTheme::polish(QPalette& palette)
{
    QIcon::setThemeName(QStringLiteral("light"));
    const QColor* const active[21] = {&Active::cColorWindowText, &Active::cColorButton, &Active::cColorLight, &Active::cColorMidLight, &Active::cColorDark, &Active::cColorMid, &Active::cColorText, &Active::cColorBrightText, &Active::cColorButtonText, &Active::cColorBase, &Active::cColorWindow, &Active::cColorShadow, &Active::cColorHighlight, &Active::cColorHighlightedText, &Active::cColorLink, &Active::cColorLinkVisited, &Active::cColorAlternateBase, &Active::cColorToolTipBase, &Active::cColorToolTipText, &Active::cColorPlaceHolderText, &Active::cColorAccent};
    const QColor* const inactive[21] = {&Inactive::cColorWindowText, &Inactive::cColorButton, &Inactive::cColorLight, &Inactive::cColorMidLight, &Inactive::cColorDark, &Inactive::cColorMid, &Inactive::cColorText, &Inactive::cColorBrightText, &Inactive::cColorButtonText, &Inactive::cColorBase, &Inactive::cColorWindow, &Inactive::cColorShadow, &Inactive::cColorHighlight, &Inactive::cColorHighlightedText, &Inactive::cColorLink, &Inactive::cColorLinkVisited, &Inactive::cColorAlternateBase, &Inactive::cColorToolTipBase, &Inactive::cColorToolTipText, &Inactive::cColorPlaceHolderText, &Inactive::cColorAccent};
    const QColor* const disabled[21] = {&Disabled::cColorWindowText, &Disabled::cColorButton, &Disabled::cColorLight, &Disabled::cColorMidLight, &Disabled::cColorDark, &Disabled::cColorMid, &Disabled::cColorText, &Disabled::cColorBrightText, &Disabled::cColorButtonText, &Disabled::cColorBase, &Disabled::cColorWindow, &Disabled::cColorShadow, &Disabled::cColorHighlight, &Disabled::cColorHighlightedText, &Disabled::cColorLink, &Disabled::cColorLinkVisited, &Disabled::cColorAlternateBase, &Disabled::cColorToolTipBase, &Disabled::cColorToolTipText, &Disabled::cColorPlaceHolderText, &Disabled::cColorAccent};
    setPaletteGroup(palette, QPalette::Active, active);
    setPaletteGroup(palette, QPalette::Inactive, inactive);
    setPaletteGroup(palette, QPalette::Disabled, disabled);
}

void LightTheme::drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const
{
    const QColor colour = standardPalette().color(QPalette::Window);
    painter->setPen(QPen(QBrush(colour, Qt::SolidPattern), 1));
    painter->setBrush(QBrush(colour, Qt::SolidPattern));
    ThemeStyle::drawToolBarHandle(option, painter, toolBar);
}
