// The five colour themes as data: for each, its name, style sheet, icon
// theme, tool-bar handle colour and the 63 colours of its palette. ThemeStyle
// applies a table; the theme classes only name theirs.
#pragma once

#include <QRgb>

struct ThemeData {
    // The colours of one palette role in the three colour groups.
    struct Role {
        QRgb active;
        QRgb inactive;
        QRgb disabled;
    };
    const char* objectName;
    const char* styleSheet; // a Qt resource path
    const char* iconTheme;  // the icon theme polish(QPalette&) names: "dark" or "light"
    QRgb toolBarHandle;     // opaque; 0: the standard palette's Window colour
    // In ThemeStyle::setPaletteGroup's order: WindowText, Button, Light,
    // Midlight, Dark, Mid, Text, BrightText, ButtonText, Base, Window, Shadow,
    // Highlight, HighlightedText, Link, LinkVisited, AlternateBase,
    // ToolTipBase, ToolTipText, PlaceholderText, Accent.
    Role roles[21];
};

namespace uikit_themes {
extern const ThemeData kDarkTheme;
extern const ThemeData kOrtanaTheme;
extern const ThemeData kLightTheme;
extern const ThemeData kQlmDarkTheme;
extern const ThemeData kQlmLightTheme;
} // namespace uikit_themes
