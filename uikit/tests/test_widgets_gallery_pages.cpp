// uikit-gallery's further pages under every theme: the about box and the
// collapsable panels in a grid splitter give a picture, the themes show in
// it, and an unknown page is refused. Their content is checked in the
// widgets' own tests; here the program is run as a person would.
#include "gallery.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace {

const QString kGallery = QStringLiteral(DAVREL_BINARY_DIR "/bin/uikit-gallery");

int run(const QStringList& arguments, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(kGallery, arguments);
    if (!process.waitForFinished(120000))
        return -1;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The number of different colours (a blank picture has one or two).
size_t colours(const QImage& image)
{
    std::set<QRgb> seen;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); y += 2)
        for (int x = 0; x < argb.width(); x += 2)
            seen.insert(argb.pixel(x, y));
    return seen.size();
}

TEST(WidgetsGalleryPages, PicturesOfEveryPageAndTheme)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& page : {QStringLiteral("about"), QStringLiteral("layout")}) {
        QRgb corners[2] = {};
        int index = 0;
        for (const QString& theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
            const QString file = dir.filePath(page + QLatin1Char('-') + theme + QStringLiteral(".png"));
            QString output;
            ASSERT_EQ(run({QStringLiteral("--theme"), theme, QStringLiteral("--page"), page, QStringLiteral("--png"),
                           file},
                          &output),
                      0)
                << qPrintable(output);
            const QImage picture(file);
            ASSERT_FALSE(picture.isNull()) << qPrintable(file);
            EXPECT_GE(picture.width(), 600) << qPrintable(page);
            EXPECT_GE(picture.height(), 500) << qPrintable(page);
            EXPECT_GT(colours(picture), 20u) << qPrintable(page);
            corners[index++] = picture.pixel(picture.width() - 2, picture.height() - 2);
        }
        // The dark and the light window backgrounds.
        EXPECT_NE(corners[0], corners[1]) << qPrintable(page);
        EXPECT_LT(qGray(corners[0]), qGray(corners[1])) << qPrintable(page);
    }
    // The remaining themes draw the pages too.
    for (const QString& theme : gallery::themeKeys())
        EXPECT_EQ(run({QStringLiteral("--theme"), theme, QStringLiteral("--page"), QStringLiteral("layout"),
                       QStringLiteral("--png"), dir.filePath(theme + QStringLiteral(".png"))}),
                  0)
            << qPrintable(theme);
}

TEST(WidgetsGalleryPages, UnknownPage)
{
    QString output;
    EXPECT_EQ(run({QStringLiteral("--page"), QStringLiteral("settings"), QStringLiteral("--png"),
                   QStringLiteral("unused.png")},
                  &output),
              2);
    EXPECT_TRUE(output.contains(QStringLiteral("unknown page"))) << qPrintable(output);
    EXPECT_EQ(run({QStringLiteral("--help")}, &output), 0);
    for (const QString& page : gallery::pageKeys())
        EXPECT_TRUE(output.contains(page)) << qPrintable(output);
}

} // namespace
