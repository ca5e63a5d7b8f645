// A light theme: dark text on pale grey with an orange highlight.
#pragma once

#include "themestyle.h"

class UIKIT_EXPORT LightTheme : public ThemeStyle
{
    Q_OBJECT

public:
    LightTheme();

    void polish(QPalette& palette) override;
    using ThemeStyle::polish;
    void drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const override;
};
