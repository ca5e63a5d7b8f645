// The license manager's dark theme: the dark colours with a grey highlight and blue links.
#pragma once

#include "themestyle.h"

class UIKIT_EXPORT QLMDarkTheme : public ThemeStyle
{
    Q_OBJECT

public:
    explicit QLMDarkTheme(ThemeStyle::Style style);

    void polish(QPalette& palette) override;
    using ThemeStyle::polish;
    void drawToolBarHandle(const QStyleOption* option, QPainter* painter, const QToolBar* toolBar) const override;
};
