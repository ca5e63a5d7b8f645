// uikit-gallery: its picture of every theme against the committed pictures
// (with a small tolerance for rendering differences), its further pages, and
// its exit status; its help without a display, and no platform warnings.
// UIKIT_UPDATE_GALLERY=1 writes the committed pictures instead; look at them
// before committing them.
#include "gallery.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include <davrel_spawn.h>

namespace {

const QString kGallery = QStringLiteral(DAVREL_BINARY_DIR "/bin/uikit-gallery");
const QString kPictures = QStringLiteral(DAVREL_SOURCE_DIR "/uikit/tests/data/gallery");

int run(const QStringList& arguments, QString* output = nullptr,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    davrel::SpawnOptions options;
    options.environment = environment;
    options.output = davrel::SpawnOutput::Merged;
    const davrel::SpawnResult r = davrel::spawnAndWait(kGallery, arguments, 120000, options);
    if (output)
        *output = QString::fromLocal8Bit(r.out);
    return r.exitCode;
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

// The share of pixels whose colour differs by more than a few steps in any
// channel.
double differingShare(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    long differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            if (d > 24)
                ++differing;
        }
    }
    return double(differing) / (double(x.width()) * x.height());
}

TEST(WidgetsGallery, PictureOfEveryTheme)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const bool update = qEnvironmentVariableIntValue("UIKIT_UPDATE_GALLERY") == 1;
    for (const QString& key : gallery::themeKeys()) {
        const QString file = dir.filePath(key + QStringLiteral(".png"));
        QString output;
        ASSERT_EQ(run({QStringLiteral("--theme"), key, QStringLiteral("--png"), file}, &output), 0)
            << qPrintable(output);
        const QImage picture(file);
        ASSERT_FALSE(picture.isNull()) << qPrintable(key);
        const QString reference = kPictures + QLatin1Char('/') + key + QStringLiteral(".png");
        if (update) {
            QDir().mkpath(kPictures);
            ASSERT_TRUE(picture.save(reference));
            continue;
        }
        const QImage expected(reference);
        ASSERT_FALSE(expected.isNull()) << qPrintable(reference);
        ASSERT_EQ(picture.size(), expected.size()) << qPrintable(key);
        EXPECT_LT(differingShare(picture, expected), 0.005) << qPrintable(key);
    }
    // The themes really differ from one another.
    if (!update) {
        const QImage dark(kPictures + QStringLiteral("/dark.png"));
        const QImage ortana(kPictures + QStringLiteral("/ortana.png"));
        const QImage light(kPictures + QStringLiteral("/light.png"));
        EXPECT_GT(differingShare(dark, ortana), 0.2);
        EXPECT_GT(differingShare(dark, light), 0.5);
    }
}

TEST(WidgetsGallery, ExitStatus)
{
    QString output;
    EXPECT_NE(run({QStringLiteral("--theme"), QStringLiteral("dark"), QStringLiteral("--png"),
                   QStringLiteral("/nonexistent-folder/picture.png")},
                  &output),
              0);
    EXPECT_TRUE(output.contains(QStringLiteral("cannot write"))) << qPrintable(output);
    EXPECT_NE(run({QStringLiteral("--theme"), QStringLiteral("purple"), QStringLiteral("--png"),
                   QStringLiteral("unused.png")},
                  &output),
              0);
    EXPECT_TRUE(output.contains(QStringLiteral("unknown theme"))) << qPrintable(output);
    EXPECT_EQ(run({QStringLiteral("--help")}, &output), 0);
    for (const QString& key : gallery::themeKeys())
        EXPECT_TRUE(output.contains(key)) << qPrintable(output);
}

// The further pages under every theme: the about box and the collapsable
// panels in a grid splitter give a picture, the themes show in it, and an
// unknown page is refused. Their content is checked in the widgets' own
// tests; here the program is run as a person would.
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

// The help needs no display: with no platform named and no display to
// reach, it is printed and the program ends with 0.
TEST(WidgetsGallery, HelpWithoutADisplay)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    for (const QString& option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        QString output;
        EXPECT_EQ(run({option}, &output, environment), 0) << qPrintable(output);
        EXPECT_TRUE(output.contains(QStringLiteral("--theme"))) << qPrintable(output);
        for (const QString& key : gallery::themeKeys())
            EXPECT_TRUE(output.contains(key)) << qPrintable(output);
    }
}

// Every page under every theme is drawn without a warning of the platform
// (a window whose size constraints change after it was made).
TEST(WidgetsGalleryPages, NoPlatformWarnings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& page : gallery::pageKeys())
        for (const QString& theme : gallery::themeKeys()) {
            QString output;
            ASSERT_EQ(run({QStringLiteral("--theme"), theme, QStringLiteral("--page"), page, QStringLiteral("--png"),
                           dir.filePath(QStringLiteral("p.png"))},
                          &output),
                      0)
                << qPrintable(output);
            EXPECT_FALSE(output.contains(QStringLiteral("propagateSizeHints")))
                << qPrintable(page) << " " << qPrintable(theme) << ": " << qPrintable(output);
        }
}

} // namespace
