#include "ortanatheme.h"

#include <QIcon>
#include <QPainter>

namespace {

namespace Active {
const QColor cColorWindowText("#f9f9f9");
const QColor cColorButton("#363636");
const QColor cColorLight("#515151");
const QColor cColorMidLight("#494949");
const QColor cColorDark("#2c2c2b");
const QColor cColorMid("#363636");
const QColor cColorText("#f9f9f9");
const QColor cColorBrightText("#f7f7f7");
const QColor cColorButtonText("#f7f7f7");
const QColor cColorBase("#363636");
const QColor cColorWindow("#454545");
const QColor cColorShadow("#2c2c2c");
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
const QColor cColorButton("#363636");
const QColor cColorLight("#515151");
const QColor cColorMidLight("#494949");
const QColor cColorDark("#2c2c2b");
const QColor cColorMid("#363636");
const QColor cColorText("#f7f7f7");
const QColor cColorBrightText("#f7f7f7");
const QColor cColorButtonText("#e0e0dc");
const QColor cColorBase("#363636");
const QColor cColorWindow("#454545");
const QColor cColorShadow("#2c2c2c");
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
const QColor cColorWindowText("#f7f7f7");
const QColor cColorButton("#363636");
const QColor cColorLight("#515151");
const QColor cColorMidLight("#494949");
const QColor cColorDark("#2c2c2b");
const QColor cColorMid("#363636");
const QColor cColorText("#f7f7f7");
const QColor cColorBrightText("#f7f7f7");
const QColor cColorButtonText("#e0e0dc");
const QColor cColorBase("#363636");
const QColor cColorWindow("#454545");
const QColor cColorShadow("#2c2c2c");
const QColor cColorHighlight("#fd4e1a");
const QColor cColorHighlightedText("#f7f7f7");
const QColor cColorLink("#fd4e1a");
const QColor cColorLinkVisited("#d44821");
const QColor cColorAlternateBase("#333233");
const QColor cColorToolTipBase("#303030");
const QColor cColorToolTipText("#f7f7f7");
const QColor cColorPlaceHolderText("#929292");
const QColor cColorAccent("#fd4e1a");
} // namespace Disabled


} // namespace

OrtanaTheme::OrtanaTheme() : ThemeStyle(ThemeStyle::Dark)
{
    setObjectName(QStringLiteral("KOR Ortana Theme"));
    setStyleSheetFile(QStringLiteral(":/resources/themes/korstudio/dark/material_dark.css"));
}

void OrtanaTheme::polish(QPalette& palette)
{
    QIcon::setThemeName(QStringLiteral("dark"));
    const QColor* const active[21] = {&Active::cColorWindowText, &Active::cColorButton, &Active::cColorLight, &Active::cColorMidLight, &Active::cColorDark, &Active::cColorMid, &Active::cColorText, &Active::cColorBrightText, &Active::cColorButtonText, &Active::cColorBase, &Active::cColorWindow, &Active::cColorShadow, &Active::cColorHighlight, &Active::cColorHighlightedText, &Active::cColorLink, &Active::cColorLinkVisited, &Active::cColorAlternateBase, &Active::cColorToolTipBase, &Active::cColorToolTipText, &Active::cColorPlaceHolderText, &Active::cColorAccent};
    const QColor* const inactive[21] = {&Inactive::cColorWindowText, &Inactive::cColorButton, &Inactive::cColorLight, &Inactive::cColorMidLight, &Inactive::cColorDark, &Inactive::cColorMid, &Inactive::cColorText, &Inactive::cColorBrightText, &Inactive::cColorButtonText, &Inactive::cColorBase, &Inactive::cColorWindow, &Inactive::cColorShadow, &Inactive::cColorHighlight, &Inactive::cColorHighlightedText, &Inactive::cColorLink, &Inactive::cColorLinkVisited, &Inactive::cColorAlternateBase, &Inactive::cColorToolTipBase, &Inactive::cColorToolTipText, &Inactive::cColorPlaceHolderText, &Inactive::cColorAccent};
    const QColor* const disabled[21] = {&Disabled::cColorWindowText, &Disabled::cColorButton, &Disabled::cColorLight, &Disabled::cColorMidLight, &Disabled::cColorDark, &Disabled::cColorMid, &Disabled::cColorText, &Disabled::cColorBrightText, &Disabled::cColorButtonText, &Disabled::cColorBase, &Disabled::cColorWindow, &Disabled::cColorShadow, &Disabled::cColorHighlight, &Disabled::cColorHighlightedText, &Disabled::cColorLink, &Disabled::cColorLinkVisited, &Disabled::cColorAlternateBase, &Disabled::cColorToolTipBase, &Disabled::cColorToolTipText, &Disabled::cColorPlaceHolderText, &Disabled::cColorAccent};
    setPaletteGroup(palette, QPalette::Active, active);
    setPaletteGroup(palette, QPalette::Inactive, inactive);
    setPaletteGroup(palette, QPalette::Disabled, disabled);
}

void OrtanaTheme::drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const
{
    const QColor colour(85, 85, 85);
    painter->setPen(QPen(QBrush(colour, Qt::SolidPattern), 1));
    painter->setBrush(QBrush(colour, Qt::SolidPattern));
    ThemeStyle::drawToolBarHandle(option, painter, toolBar);
}
