// The license manager's light theme: the light colours with a pale highlight and blue links.
#pragma once

#include "themestyle.h"

class UIKIT_EXPORT QLMLightTheme : public ThemeStyle
{
    Q_OBJECT

public:
    explicit QLMLightTheme(ThemeStyle::Style style);

    void polish(QPalette& palette) override;
    using ThemeStyle::polish;
    void drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const override;
};
