// The widget gallery: one window with every widget the themes style, the
// about box, the collapsable panels in a grid splitter, and the table of the
// five themes by their command-line keys.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;
class ThemeStyle;

namespace gallery {

// The keys of the five themes, in the order the host lists them.
QStringList themeKeys();
// A new theme object for a key (the caller owns it), or null.
ThemeStyle* createTheme(const QString& key);
// The gallery window (not shown; the caller owns it). Build it after the
// theme is installed, so that its icons come from the theme's icon folder.
QWidget* createGallery();
// The keys of the gallery's pages: "widgets" (createGallery), "about" (a
// filled about box) and "layout" (collapsable panels in a grid splitter).
QStringList pageKeys();
// A new window of a page (not shown; the caller owns it), or null.
QWidget* createPage(const QString& key);
// The font the gallery uses everywhere, so that its pictures do not depend
// on the machine's font configuration.
void useGalleryFont();

} // namespace gallery
