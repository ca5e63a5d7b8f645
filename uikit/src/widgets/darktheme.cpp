#include "darktheme.h"

#include <QIcon>
#include <QPainter>

namespace {

namespace Active {
const QColor cColorWindowText("#f9f9f9");
const QColor cColorButton("#3a3a3a");
const QColor cColorLight("#515151");
const QColor cColorMidLight("#494949");
const QColor cColorDark("#101010");
const QColor cColorMid("#2c2c2c");
const QColor cColorText("#f9f9f9");
const QColor cColorBrightText("#f7f7f7");
const QColor cColorButtonText("#f7f7f7");
const QColor cColorBase("#303030");
const QColor cColorWindow("#222122");
const QColor cColorShadow("#131213");
const QColor cColorHighlight("#fd4e1a");
const QColor cColorHighlightedText("#f7f7f7");
const QColor cColorLink("#fd4e1a");
const QColor cColorLinkVisited("#d44821");
const QColor cColorAlternateBase("#333233");
const QColor cColorToolTipBase("#303030");
const QColor cColorToolTipText("#f7f7f7");
const QColor cColorPlaceHolderText("#7c7c7c");
const QColor cColorAccent("#fd4e1a");
} // namespace Active

namespace Inactive {
const QColor cColorWindowText("#f7f7f7");
const QColor cColorButton("#3a3a3a");
const QColor cColorLight("#515151");
const QColor cColorMidLight("#494949");
const QColor cColorDark("#202020");
const QColor cColorMid("#2c2c2c");
const QColor cColorText("#f7f7f7");
const QColor cColorBrightText("#f7f7f7");
const QColor cColorButtonText("#e0e0dc");
const QColor cColorBase("#303030");
const QColor cColorWindow("#222122");
const QColor cColorShadow("#131213");
const QColor cColorHighlight("#fd4e1a");
const QColor cColorHighlightedText("#f7f7f7");
const QColor cColorLink("#fd4e1a");
const QColor cColorLinkVisited("#d44821");
const QColor cColorAlternateBase("#333233");
const QColor cColorToolTipBase("#303030");
const QColor cColorToolTipText("#f7f7f7");
const QColor cColorPlaceHolderText("#929292");
const QColor cColorAccent("#fd4e1a");
} // namespace Inactive

namespace Disabled {
const QColor cColorWindowText("#c7c7c5");
const QColor cColorButton("#222122");
const QColor cColorLight("#222122");
const QColor cColorMidLight("#222122");
const QColor cColorDark("#222122");
const QColor cColorMid("#222122");
const QColor cColorText("#565656");
const QColor cColorBrightText("#c7c7c5");
const QColor cColorButtonText("#565656");
const QColor cColorBase("#222122");
const QColor cColorWindow("#222122");
const QColor cColorShadow("#131213");
const QColor cColorHighlight("#303030");
const QColor cColorHighlightedText("#c7c7c5");
const QColor cColorLink("#651900");
const QColor cColorLinkVisited("#651900");
const QColor cColorAlternateBase("#222122");
const QColor cColorToolTipBase("#222122");
const QColor cColorToolTipText("#c7c7c5");
const QColor cColorPlaceHolderText("#7a7a79");
const QColor cColorAccent("#651900");
} // namespace Disabled


} // namespace

DarkTheme::DarkTheme() : ThemeStyle(ThemeStyle::Dark)
{
    setObjectName(QStringLiteral("KOR Dark Theme"));
    setStyleSheetFile(QStringLiteral(":/resources/themes/korstudio/dark/material_dark.css"));
}

void DarkTheme::polish(QPalette& palette)
{
    QIcon::setThemeName(QStringLiteral("dark"));
    const QColor* const active[21] = {&Active::cColorWindowText, &Active::cColorButton, &Active::cColorLight, &Active::cColorMidLight, &Active::cColorDark, &Active::cColorMid, &Active::cColorText, &Active::cColorBrightText, &Active::cColorButtonText, &Active::cColorBase, &Active::cColorWindow, &Active::cColorShadow, &Active::cColorHighlight, &Active::cColorHighlightedText, &Active::cColorLink, &Active::cColorLinkVisited, &Active::cColorAlternateBase, &Active::cColorToolTipBase, &Active::cColorToolTipText, &Active::cColorPlaceHolderText, &Active::cColorAccent};
    const QColor* const inactive[21] = {&Inactive::cColorWindowText, &Inactive::cColorButton, &Inactive::cColorLight, &Inactive::cColorMidLight, &Inactive::cColorDark, &Inactive::cColorMid, &Inactive::cColorText, &Inactive::cColorBrightText, &Inactive::cColorButtonText, &Inactive::cColorBase, &Inactive::cColorWindow, &Inactive::cColorShadow, &Inactive::cColorHighlight, &Inactive::cColorHighlightedText, &Inactive::cColorLink, &Inactive::cColorLinkVisited, &Inactive::cColorAlternateBase, &Inactive::cColorToolTipBase, &Inactive::cColorToolTipText, &Inactive::cColorPlaceHolderText, &Inactive::cColorAccent};
    const QColor* const disabled[21] = {&Disabled::cColorWindowText, &Disabled::cColorButton, &Disabled::cColorLight, &Disabled::cColorMidLight, &Disabled::cColorDark, &Disabled::cColorMid, &Disabled::cColorText, &Disabled::cColorBrightText, &Disabled::cColorButtonText, &Disabled::cColorBase, &Disabled::cColorWindow, &Disabled::cColorShadow, &Disabled::cColorHighlight, &Disabled::cColorHighlightedText, &Disabled::cColorLink, &Disabled::cColorLinkVisited, &Disabled::cColorAlternateBase, &Disabled::cColorToolTipBase, &Disabled::cColorToolTipText, &Disabled::cColorPlaceHolderText, &Disabled::cColorAccent};
    setPaletteGroup(palette, QPalette::Active, active);
    setPaletteGroup(palette, QPalette::Inactive, inactive);
    setPaletteGroup(palette, QPalette::Disabled, disabled);
}

void DarkTheme::drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const
{
    const QColor colour(85, 85, 85);
    painter->setPen(QPen(QBrush(colour, Qt::SolidPattern), 1));
    painter->setBrush(QBrush(colour, Qt::SolidPattern));
    ThemeStyle::drawToolBarHandle(option, painter, toolBar);
}
