// uikit-gallery --theme NAME [--page PAGE] [--png FILE]: shows every widget
// the themes style (or the about box, or panels in a grid splitter) under
// one theme, or saves a picture of it.
#include "gallery.h"

#include "widgets/themestyle.h"

#include <davrel_picturefile.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QImage>
#include <QLayout>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <memory>

namespace {

// Whether the command line asks for the help text (before a "--").
bool asksForHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--")
            break;
        if (argument == "-h" || argument == "--help" || argument == "-?" || argument == "--help-all")
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // A write beyond the file-size limit fails with its reason instead of
    // ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // The help needs no display: it is printed by a core application.
    const std::unique_ptr<QCoreApplication> application(asksForHelp(argc, argv)
                                                            ? new QCoreApplication(argc, argv)
                                                            : new QApplication(argc, argv));
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("uikit-gallery"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QCoreApplication::setOrganizationName(QStringLiteral("Davrel"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("davrel.com"));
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
    // The layout gives the window its minimum size before the window is
    // made: set on a window that exists, the size goes on to the platform,
    // which the offscreen platform refuses with a warning.
    window->ensurePolished();
    if (QLayout* layout = window->layout())
        layout->activate();
    window->show();
    if (!parser.isSet(png))
        return QCoreApplication::exec();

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
