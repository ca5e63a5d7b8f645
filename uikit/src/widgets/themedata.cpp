#include "themedata.h"

// Colours as 0xRRGGBB, opaque; one row per role, the groups side by side.
// A disabled control's text and icons stand out from what lies under them
// by 3:1 at least and differ from the enabled and the hovered control's by
// 1.5:1: the dark themes' disabled grey #969696, the light themes' #686868
// (the disabled drawings of the style sheets are drawn in the same greys).
namespace uikit_themes {

const ThemeData kDarkTheme = {
    "KOR Dark Theme",
    ":/resources/themes/korstudio/dark/material_dark.css",
    "dark",
    0xff555555,
    {
        // Active   Inactive  Disabled
        {0xf9f9f9, 0xf7f7f7, 0xc7c7c5}, // WindowText
        {0x3a3a3a, 0x3a3a3a, 0x222122}, // Button
        {0x515151, 0x515151, 0x222122}, // Light
        {0x494949, 0x494949, 0x222122}, // Midlight
        {0x101010, 0x202020, 0x222122}, // Dark
        {0x2c2c2c, 0x2c2c2c, 0x222122}, // Mid
        {0xf9f9f9, 0xf7f7f7, 0x969696}, // Text
        {0xf7f7f7, 0xf7f7f7, 0xc7c7c5}, // BrightText
        {0xf7f7f7, 0xe0e0dc, 0x969696}, // ButtonText
        {0x303030, 0x303030, 0x222122}, // Base
        {0x222122, 0x222122, 0x222122}, // Window
        {0x131213, 0x131213, 0x131213}, // Shadow
        {0xfd4e1a, 0xfd4e1a, 0x303030}, // Highlight
        {0xf7f7f7, 0xf7f7f7, 0xc7c7c5}, // HighlightedText
        {0xfd4e1a, 0xfd4e1a, 0x651900}, // Link
        {0xd44821, 0xd44821, 0x651900}, // LinkVisited
        {0x333233, 0x333233, 0x222122}, // AlternateBase
        {0x303030, 0x303030, 0x222122}, // ToolTipBase
        {0xf7f7f7, 0xf7f7f7, 0xc7c7c5}, // ToolTipText
        {0x7c7c7c, 0x929292, 0x7a7a79}, // PlaceholderText
        {0xfd4e1a, 0xfd4e1a, 0x651900}, // Accent
    },
};

// Disabled text, labels and button text are the grey of the dark themes'
// disabled drawings (3.2:1 on the window), so that disabled controls no
// longer look enabled. (Normal icons take the disabled BrightText.)
const ThemeData kOrtanaTheme = {
    "KOR Ortana Theme",
    ":/resources/themes/korstudio/dark/material_dark.css",
    "dark",
    0xff555555,
    {
        // Active   Inactive  Disabled
        {0xf9f9f9, 0xf7f7f7, 0x969696}, // WindowText
        {0x363636, 0x363636, 0x363636}, // Button
        {0x515151, 0x515151, 0x515151}, // Light
        {0x494949, 0x494949, 0x494949}, // Midlight
        {0x2c2c2b, 0x2c2c2b, 0x2c2c2b}, // Dark
        {0x363636, 0x363636, 0x363636}, // Mid
        {0xf9f9f9, 0xf7f7f7, 0x969696}, // Text
        {0xf7f7f7, 0xf7f7f7, 0xf7f7f7}, // BrightText
        {0xf7f7f7, 0xe0e0dc, 0x969696}, // ButtonText
        {0x363636, 0x363636, 0x363636}, // Base
        {0x454545, 0x454545, 0x454545}, // Window
        {0x2c2c2c, 0x2c2c2c, 0x2c2c2c}, // Shadow
        {0xfd4e1a, 0xfd4e1a, 0xfd4e1a}, // Highlight
        {0xf7f7f7, 0xf7f7f7, 0xf7f7f7}, // HighlightedText
        {0xfd4e1a, 0xfd4e1a, 0xfd4e1a}, // Link
        {0xd44821, 0xd44821, 0xd44821}, // LinkVisited
        {0x333233, 0x333233, 0x333233}, // AlternateBase
        {0x303030, 0x303030, 0x303030}, // ToolTipBase
        {0xf7f7f7, 0xf7f7f7, 0xf7f7f7}, // ToolTipText
        {0x7c7c7c, 0x929292, 0x929292}, // PlaceholderText
        {0xfd4e1a, 0xfd4e1a, 0xfd4e1a}, // Accent
    },
};

const ThemeData kLightTheme = {
    "KOR Light Theme",
    ":/resources/themes/korstudio/light/material_light.css",
    "light",
    0, // the standard palette's Window colour
    {
        // Active   Inactive  Disabled
        {0x131213, 0x222122, 0x686868}, // WindowText
        {0xf7f7f7, 0xf7f7f7, 0xefefee}, // Button
        {0xffffff, 0xffffff, 0xefefee}, // Light
        {0xf7f7f6, 0xf7f7f6, 0xefefee}, // Midlight
        {0xc5c5c1, 0xc5c5c1, 0xefefee}, // Dark
        {0xdcdcdb, 0xdcdcdb, 0xefefee}, // Mid
        {0x131213, 0x222122, 0x686868}, // Text
        {0x222122, 0x222122, 0xc7c7c5}, // BrightText
        {0x131213, 0x222122, 0x686868}, // ButtonText
        {0xffffff, 0xf7f7f7, 0xefefee}, // Base
        {0xefefee, 0xefefee, 0xefefee}, // Window
        {0xd8d8d4, 0xd8d8d4, 0xd8d8d4}, // Shadow
        {0xfd4e1a, 0xfd4e1a, 0xc7c7c5}, // Highlight
        {0x131213, 0x222122, 0xc7c7c5}, // HighlightedText
        {0xfd4e1a, 0xfd4e1a, 0x651900}, // Link
        {0xd44821, 0xd44821, 0x651900}, // LinkVisited
        {0xe0e0dc, 0xe0e0dc, 0xc7c7c5}, // AlternateBase
        {0xf7f7f7, 0xf7f7f7, 0xefefee}, // ToolTipBase
        {0x131213, 0x222122, 0x686868}, // ToolTipText
        {0xd8d8d4, 0xd8d8d4, 0xa7a8a7}, // PlaceholderText
        {0xfd4e1a, 0xfd4e1a, 0xc7c7c5}, // Accent
    },
};

const ThemeData kQlmDarkTheme = {
    "QLM Dark Theme",
    ":/resources/themes/qlmanager/dark/material_dark.css",
    "dark",
    0xff555555,
    {
        // Active   Inactive  Disabled
        {0xf9f9f9, 0xf7f7f7, 0xc7c7c5}, // WindowText
        {0x3a3a3a, 0x3a3a3a, 0x222122}, // Button
        {0x515151, 0x515151, 0x222122}, // Light
        {0x494949, 0x494949, 0x222122}, // Midlight
        {0x101010, 0x202020, 0x222122}, // Dark
        {0x2c2c2c, 0x2c2c2c, 0x222122}, // Mid
        {0xf9f9f9, 0xf7f7f7, 0x969696}, // Text
        {0xf7f7f7, 0xf7f7f7, 0xc7c7c5}, // BrightText
        {0xf7f7f7, 0xe0e0dc, 0x969696}, // ButtonText
        {0x303030, 0x303030, 0x222122}, // Base
        {0x222122, 0x222122, 0x222122}, // Window
        {0x131213, 0x131213, 0x131213}, // Shadow
        {0x78706e, 0x78706e, 0x303030}, // Highlight
        {0xf7f7f7, 0xf7f7f7, 0xc7c7c5}, // HighlightedText
        {0x2d92df, 0x2d92df, 0x651900}, // Link
        {0xd44821, 0xd44821, 0x651900}, // LinkVisited
        {0x333233, 0x333233, 0x222122}, // AlternateBase
        {0x303030, 0x303030, 0x222122}, // ToolTipBase
        {0xf7f7f7, 0xf7f7f7, 0xc7c7c5}, // ToolTipText
        {0x7c7c7c, 0x929292, 0x7a7a79}, // PlaceholderText
        {0xfd4e1a, 0xfd4e1a, 0x651900}, // Accent
    },
};

const ThemeData kQlmLightTheme = {
    "QLM Light Theme",
    ":/resources/themes/qlmanager/light/material_light.css",
    "light",
    0, // the standard palette's Window colour
    {
        // Active   Inactive  Disabled
        {0x131213, 0x222122, 0x686868}, // WindowText
        {0xf7f7f7, 0xf7f7f7, 0xefefee}, // Button
        {0xffffff, 0xffffff, 0xefefee}, // Light
        {0xf7f7f6, 0xf7f7f6, 0xefefee}, // Midlight
        {0xc5c5c1, 0xc5c5c1, 0xefefee}, // Dark
        {0xdcdcdb, 0xdcdcdb, 0xefefee}, // Mid
        {0x131213, 0x222122, 0x686868}, // Text
        {0x222122, 0x222122, 0xc7c7c5}, // BrightText
        {0x131213, 0x222122, 0x686868}, // ButtonText
        {0xffffff, 0xf7f7f7, 0xefefee}, // Base
        {0xefefee, 0xefefee, 0xefefee}, // Window
        {0xd8d8d4, 0xd8d8d4, 0xd8d8d4}, // Shadow
        {0xfd4e1a, 0xfd4e1a, 0xc7c7c5}, // Highlight: its accent (#ebe5e4 hardly showed on buttons, 1.16:1)
        {0x131213, 0x222122, 0xc7c7c5}, // HighlightedText
        {0x0000ff, 0x0000ff, 0x651900}, // Link
        {0xd44821, 0xd44821, 0x651900}, // LinkVisited
        {0xe0e0dc, 0xe0e0dc, 0xc7c7c5}, // AlternateBase
        {0xf7f7f7, 0xf7f7f7, 0xefefee}, // ToolTipBase
        {0x131213, 0x222122, 0x686868}, // ToolTipText
        {0xd8d8d4, 0xd8d8d4, 0xa7a8a7}, // PlaceholderText
        {0xfd4e1a, 0xfd4e1a, 0xc7c7c5}, // Accent
    },
};
} // namespace uikit_themes
