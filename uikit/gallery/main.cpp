// uikit-gallery --theme NAME [--page PAGE] [--png FILE]: shows every widget
// the themes style (or the about box, or panels in a grid splitter) under
// one theme, or saves a picture of it.
#include "gallery.h"

#include "widgets/themestyle.h"

#include <davrel_picturefile.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QImage>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    // A write beyond the file-size limit fails with its reason instead of
    // ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("uikit-gallery"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setOrganizationName(QStringLiteral("Davrel"));
    QApplication::setOrganizationDomain(QStringLiteral("davrel.com"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows every styled widget of libuikit under one theme."));
    parser.addHelpOption();
    const QCommandLineOption theme(QStringLiteral("theme"),
                                   QStringLiteral("The theme: one of %1.").arg(gallery::themeKeys().join(", ")),
                                   QStringLiteral("NAME"), QStringLiteral("dark"));
    const QCommandLineOption png(QStringLiteral("png"),
                                 QStringLiteral("Save a picture of the gallery to FILE and exit."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption page(QStringLiteral("page"),
                                  QStringLiteral("The page: one of %1.").arg(gallery::pageKeys().join(", ")),
                                  QStringLiteral("PAGE"), QStringLiteral("widgets"));
    parser.addOption(theme);
    parser.addOption(page);
    parser.addOption(png);
    parser.process(app);

    ThemeStyle* style = gallery::createTheme(parser.value(theme));
    if (!style) {
        std::fprintf(stderr, "uikit-gallery: unknown theme \"%s\" (known: %s)\n", qPrintable(parser.value(theme)),
                     qPrintable(gallery::themeKeys().join(", ")));
        return 2;
    }
    if (!gallery::pageKeys().contains(parser.value(page))) {
        delete style;
        std::fprintf(stderr, "uikit-gallery: unknown page \"%s\" (known: %s)\n", qPrintable(parser.value(page)),
                     qPrintable(gallery::pageKeys().join(", ")));
        return 2;
    }
    gallery::useGalleryFont();
    QApplication::setStyle(style);
    std::unique_ptr<QWidget> window(gallery::createPage(parser.value(page)));
    window->show();
    if (!parser.isSet(png))
        return app.exec();

    QApplication::processEvents();
    const QImage picture = window->grab().toImage();
    const QString file = parser.value(png);
    QString why;
    if (!davrel::savePng(picture, file, &why)) {
        std::fprintf(stderr, "uikit-gallery: cannot write %s: %s\n", qPrintable(file), qPrintable(why));
        return 1;
    }
    return 0;
}
