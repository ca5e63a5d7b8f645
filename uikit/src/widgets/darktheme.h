// A dark theme: light text on near-black grey with an orange highlight.
#pragma once

#include "themestyle.h"

class UIKIT_EXPORT DarkTheme : public ThemeStyle
{
    Q_OBJECT

public:
    DarkTheme();

    void polish(QPalette& palette) override;
    using ThemeStyle::polish;
    void drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const override;
};
