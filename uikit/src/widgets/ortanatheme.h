// A dark theme on a lighter grey window, sharing the dark theme's style sheet.
#pragma once

#include "themestyle.h"

class UIKIT_EXPORT OrtanaTheme : public ThemeStyle
{
    Q_OBJECT

public:
    OrtanaTheme();

    void polish(QPalette& palette) override;
    using ThemeStyle::polish;
    void drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const override;
};
