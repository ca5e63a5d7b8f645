// The SVG icon engine and the icon functions over the fixture icon theme
// (":/icons/dark" and ":/icons/light"): colours per mode at 1x and 2x, the
// pixmap cache, rotation, badges and recolouring.
#include "widgets/darktheme.h"
#include "widgets/lighttheme.h"
#include "widgets/ortanatheme.h"
#include "widgets/qlmdarktheme.h"
#include "widgets/qlmlighttheme.h"
#include "widgets/utils.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QTemporaryDir>

#include "wcag_contrast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

using namespace dv::ui::utils;

namespace {

// The fixture's own colours (see gallery/icons), and the dark theme's
// colour for a disabled icon without its own drawing.
const QColor kDarkNormal("#c7c7c5");
const QColor kDarkDisabled("#969696");
const QColor kDarkSelected("#f7f7f7");
const QColor kActive("#f05227");

// The colours of the opaque pixels of an image (alpha 255 only: the edges
// are blended).
std::set<QRgb> opaqueColours(const QImage& image)
{
    std::set<QRgb> result;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) == 255)
                result.insert(argb.pixel(x, y));
    return result;
}

std::set<QRgb> only(const QColor& colour)
{
    return {colour.rgba()};
}

class Icons : public testing::Test
{
protected:
    void SetUp() override { use(m_dark); }
    void TearDown() override
    {
        QApplication::setPalette(m_saved);
        QPixmapCache::clear();
    }
    void use(ThemeStyle& theme)
    {
        QPalette palette;
        theme.polish(palette);
        QApplication::setPalette(palette);
        QPixmapCache::clear();
    }

    QPalette m_saved = QApplication::palette();
    DarkTheme m_dark;
};

TEST_F(Icons, ModesOfAnIconWithOnlyItsNormalFile)
{
    const QIcon icon = createIcon(QStringLiteral("record"));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.name(), QStringLiteral("record"));
    const QPalette palette = QApplication::palette();
    // Normal in its own colours; the other modes recoloured.
    EXPECT_EQ(opaqueColours(icon.pixmap(QSize(24, 24), QIcon::Normal).toImage()), only(kDarkNormal));
    // Disabled: the disabled controls' text grey, which shows on the window.
    EXPECT_EQ(opaqueColours(icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage()), only(QColor("#969696")));
    EXPECT_EQ(opaqueColours(icon.pixmap(QSize(24, 24), QIcon::Selected).toImage()),
              only(palette.color(QPalette::Active, QPalette::WindowText)));
    EXPECT_EQ(opaqueColours(icon.pixmap(QSize(24, 24), QIcon::Active).toImage()),
              only(palette.color(QPalette::Disabled, QPalette::BrightText)));
    // The fallback colour is not kept: the normal drawing stays in its own
    // colours after the disabled one was asked for, cache or no cache.
    QPixmapCache::clear();
    EXPECT_EQ(opaqueColours(icon.pixmap(QSize(24, 24), QIcon::Normal).toImage()), only(kDarkNormal));
    EXPECT_EQ(opaqueColours(icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage()), only(QColor("#969696")));
}

TEST_F(Icons, ModesOfAnIconWithAllFourFiles)
{
    const QIcon icon = createIcon(QStringLiteral("save"));
    for (qreal ratio : {1.0, 2.0}) {
        const int side = static_cast<int>(24 * ratio);
        const struct
        {
            QIcon::Mode mode;
            QColor colour;
        } cases[] = {{QIcon::Normal, kDarkNormal},
                     {QIcon::Disabled, kDarkDisabled},
                     {QIcon::Active, kActive},
                     {QIcon::Selected, kDarkSelected}};
        for (const auto& c : cases) {
            const QPixmap pixmap = icon.pixmap(QSize(24, 24), ratio, c.mode);
            EXPECT_EQ(pixmap.size(), QSize(side, side)) << ratio;
            EXPECT_EQ(opaqueColours(pixmap.toImage()), only(c.colour)) << "mode " << c.mode << " at " << ratio;
        }
    }
}

TEST_F(Icons, PaintAtTwiceTheDevicePixels)
{
    const QIcon icon = createIcon(QStringLiteral("record"));
    for (qreal ratio : {1.0, 2.0}) {
        QImage image(QSize(48, 48) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        icon.paint(&painter, QRect(0, 0, 24, 24), Qt::AlignCenter, QIcon::Disabled);
        icon.paint(&painter, QRect(24, 24, 24, 24), Qt::AlignCenter, QIcon::Normal);
        painter.end();
        const QImage disabled = image.copy(0, 0, int(24 * ratio), int(24 * ratio));
        const QImage normal = image.copy(int(24 * ratio), int(24 * ratio), int(24 * ratio), int(24 * ratio));
        EXPECT_EQ(opaqueColours(disabled), only(QColor("#969696")));
        EXPECT_EQ(opaqueColours(normal), only(kDarkNormal));
        // Drawn at device resolution: the record ring's inner disc has a
        // fully opaque centre at either ratio.
        EXPECT_EQ(qAlpha(normal.pixel(normal.width() / 2, normal.height() / 2)), 255);
    }
    // The engine is asked for the pixel size.
    QPixmapCache::clear();
    SvgIconEngine engine(QStringLiteral(":/icons/dark/24x24/actions/normal/record.svg"), QSize());
    QImage image(QSize(20, 20), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    engine.paint(&painter, QRect(0, 0, 10, 10), QIcon::Normal, QIcon::Off);
    painter.end();
    QPixmap cached;
    EXPECT_TRUE(QPixmapCache::find(
        QStringLiteral("key_:/icons/dark/24x24/actions/normal/record.svg:20x20:%1:own")
            .arg(engine.getIconColor(QIcon::Normal, QIcon::Off).name(QColor::HexArgb)),
        &cached));
}

TEST_F(Icons, LightThemeColours)
{
    LightTheme light;
    use(light);
    const QPalette palette = QApplication::palette();
    const QIcon icon = createIcon(QStringLiteral("record"));
    EXPECT_EQ(opaqueColours(icon.pixmap(QSize(24, 24), QIcon::Normal).toImage()), only(QColor("#393939")));
    // Disabled: the disabled controls' text grey, not the orange of a
    // hovered icon.
    EXPECT_EQ(opaqueColours(icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage()), only(QColor("#686868")));
    EXPECT_EQ(opaqueColours(icon.pixmap(QSize(24, 24), QIcon::Selected).toImage()),
              only(palette.color(QPalette::ButtonText)));
    EXPECT_EQ(opaqueColours(icon.pixmap(QSize(24, 24), QIcon::Active).toImage()), only(QColor("#d44821")));
}

namespace {

using uikit_test::wcagContrast;

// Paints the icon in mode on a field of the background it is shown on (the
// window; the highlight for a selected one) and returns the least contrast
// between the field and the pixels the drawing covers whole.
double drawnContrast(const QIcon& icon, QIcon::Mode mode)
{
    const QPalette palette = QApplication::palette();
    const QColor field = palette.color(mode == QIcon::Selected ? QPalette::Highlight : QPalette::Window);
    const QImage drawing = icon.pixmap(QSize(24, 24), mode).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage shown(drawing.size(), QImage::Format_RGB32);
    shown.fill(field);
    QPainter painter(&shown);
    icon.paint(&painter, shown.rect(), Qt::AlignCenter, mode);
    painter.end();
    double least = 1e9;
    for (int y = 0; y < drawing.height(); ++y)
        for (int x = 0; x < drawing.width(); ++x)
            if (qAlpha(drawing.pixel(x, y)) == 255)
                least = std::min(least, wcagContrast(shown.pixel(x, y), field.rgb()));
    return least;
}

} // namespace

// Every mode of every theme can be seen on its background by at least 3:1
// (WCAG 2 for graphical objects), measured on the painted pixels; a
// disabled icon stays less conspicuous than a normal one.
TEST_F(Icons, EveryModeOfEveryThemeCanBeSeen)
{
    std::vector<std::pair<const char*, std::unique_ptr<ThemeStyle>>> themes;
    themes.emplace_back("dark", std::make_unique<DarkTheme>());
    themes.emplace_back("ortana", std::make_unique<OrtanaTheme>());
    themes.emplace_back("light", std::make_unique<LightTheme>());
    themes.emplace_back("qlm-dark", std::make_unique<QLMDarkTheme>(ThemeStyle::Dark));
    themes.emplace_back("qlm-light", std::make_unique<QLMLightTheme>(ThemeStyle::Light));
    const QIcon::Mode modes[] = {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected};
    for (auto& theme : themes) {
        use(*theme.second);
        // Icons with only a normal drawing: every other mode is drawn in the
        // colour the engine chooses.
        for (const char* name : {"record", "play"}) {
            const QIcon icon = createIcon(QLatin1String(name));
            ASSERT_FALSE(icon.isNull()) << name;
            for (QIcon::Mode mode : modes)
                EXPECT_GE(drawnContrast(icon, mode), 3.0) << theme.first << " " << name << " mode " << mode;
            EXPECT_LT(drawnContrast(icon, QIcon::Disabled), drawnContrast(icon, QIcon::Normal))
                << theme.first << " " << name;
        }
    }
}

TEST_F(Icons, FixedColourInEveryMode)
{
    const QIcon icon = createIcon(QStringLiteral("save"), QColor(Qt::red));
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
        for (qreal ratio : {1.0, 2.0})
            EXPECT_EQ(opaqueColours(icon.pixmap(QSize(24, 24), ratio, mode).toImage()), only(QColor(Qt::red)))
                << mode << " at " << ratio;
}

TEST_F(Icons, RecolouredAndOwnDrawingsDoNotShareACacheEntry)
{
    // A fixed-colour engine whose colour is the one the default engine
    // picks for the active mode, over the file of that mode.
    const QString active = QStringLiteral(":/icons/dark/24x24/actions/active/save.svg");
    SvgIconEngine plain;
    plain.loadFile(QStringLiteral(":/icons/dark/24x24/actions/normal/save.svg"));
    plain.addFile(active, QSize(), QIcon::Active, QIcon::Off);
    SvgIconEngine fixed(plain.getIconColor(QIcon::Active, QIcon::Off));
    fixed.loadFile(active);
    EXPECT_EQ(opaqueColours(fixed.pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off).toImage()), only(kDarkNormal));
    EXPECT_EQ(opaqueColours(plain.pixmap(QSize(24, 24), QIcon::Active, QIcon::Off).toImage()), only(kActive));
}

TEST_F(Icons, EnginesShareCachedPixmaps)
{
    SvgIconEngine first(QStringLiteral(":/icons/dark/24x24/actions/normal/play.svg"), QSize());
    SvgIconEngine second(QStringLiteral(":/icons/dark/24x24/actions/normal/play.svg"), QSize());
    const QPixmap a = first.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off);
    const QPixmap b = second.pixmap(QSize(32, 32), QIcon::Normal, QIcon::Off);
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
    // A new palette colour is a new entry.
    const QPixmap disabled = second.pixmap(QSize(32, 32), QIcon::Disabled, QIcon::Off);
    EXPECT_NE(disabled.cacheKey(), a.cacheKey());
}

TEST_F(Icons, EngineNamesAndCopies)
{
    SvgIconEngine engine(QStringLiteral(":/icons/dark/24x24/actions/normal/save.svg"), QSize());
    EXPECT_EQ(engine.iconName(), QStringLiteral("save"));
    EXPECT_EQ(engine.key(), QStringLiteral("dv::ui::utils::SvgIconEngine::SvgIconEngine"));
    SvgIconEngine empty;
    EXPECT_TRUE(empty.iconName().isEmpty());
    EXPECT_TRUE(empty.pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off).isNull());
    engine.addFile(QStringLiteral(":/icons/dark/24x24/actions/disabled/save.svg"), QSize(), QIcon::Disabled,
                   QIcon::Off);
    std::unique_ptr<QIconEngine> copy(engine.clone());
    auto* svgCopy = dynamic_cast<SvgIconEngine*>(copy.get());
    ASSERT_NE(svgCopy, nullptr);
    EXPECT_EQ(svgCopy->files(), engine.files());
    EXPECT_EQ(opaqueColours(svgCopy->pixmap(QSize(24, 24), QIcon::Disabled, QIcon::Off).toImage()),
              only(kDarkDisabled));
    // Only the modes that have files are added.
    std::map<QIcon::Mode, QString> wanted = {
        {QIcon::Normal, QStringLiteral(":/icons/dark/24x24/actions/normal/save.svg")},
        {QIcon::Disabled, QStringLiteral(":/icons/dark/24x24/actions/disabled/save.svg")}};
    EXPECT_EQ(engine.files(), wanted);
}

TEST_F(Icons, CreateIconChoosesByName)
{
    EXPECT_TRUE(createIcon(QStringLiteral("no-such-icon")).isNull());
    EXPECT_EQ(createIcon(QStringLiteral("play")).name(), QStringLiteral("play"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = dir.filePath(QStringLiteral("badge.png"));
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(png));
    const QIcon fromFile = createIcon(png);
    ASSERT_FALSE(fromFile.isNull());
    EXPECT_EQ(fromFile.pixmap(QSize(8, 8)).toImage().pixelColor(3, 3), QColor(Qt::green));
    // Case-sensitive extension.
    EXPECT_TRUE(createIcon(dir.filePath(QStringLiteral("badge.PNG"))).isNull());
}

TEST_F(Icons, Rotation)
{
    const QIcon icon = createIcon(QStringLiteral("play"));
    EXPECT_EQ(rotateIcon(icon, 0).cacheKey(), icon.cacheKey());
    QTransform turn;
    turn.rotate(90);
    const QImage expected =
        icon.pixmap(QSize(24, 24), QIcon::Normal, QIcon::Off).transformed(turn, Qt::FastTransformation).toImage();
    const QImage rotated = rotatedIcon(QStringLiteral("play"), 90).pixmap(QSize(24, 24)).toImage();
    EXPECT_EQ(rotated.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
    EXPECT_NE(rotated.convertToFormat(QImage::Format_ARGB32),
              icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32));
}

TEST_F(Icons, BadgeGeometry)
{
    const QIcon icon = createIcon(QStringLiteral("save"));
    struct Case
    {
        QSize size;
        QRect badge;
    };
    for (const Case& c : {Case{QSize(48, 32), QRect(32, 16, 16, 16)}, Case{QSize(32, 48), QRect(22, 38, 10, 10)}}) {
        QPixmap drawn = icon.pixmap(c.size, QIcon::Normal, QIcon::Off);
        {
            QPainter painter(&drawn);
            painter.drawPixmap(c.badge.topLeft(),
                               QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(c.badge.size()));
        }
        const QImage expected = drawn.toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage badged = addWarningOverlay(icon, c.size).pixmap(c.size).toImage().convertToFormat(
            QImage::Format_ARGB32);
        EXPECT_EQ(badged, expected) << c.size.width() << "x" << c.size.height();
        const QImage plain = icon.pixmap(c.size).toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_NE(badged.copy(c.badge), plain.copy(c.badge));
        // Nothing outside the badge changes.
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x)
                if (!c.badge.contains(x, y)) {
                    ASSERT_EQ(badged.pixel(x, y), plain.pixel(x, y)) << x << "," << y;
                }
    }
    EXPECT_FALSE(addErrorOverlay(icon, QSize(24, 24)).isNull());
    EXPECT_FALSE(addInfoOverlay(icon, QSize(24, 24)).isNull());
}

TEST_F(Icons, ReplaceColourKeepsTransparentPixels)
{
    QPixmap source(24, 24);
    source.fill(Qt::transparent);
    {
        QPainter painter(&source);
        painter.fillRect(QRect(4, 4, 8, 8), QColor(10, 20, 30));
    }
    const QIcon replaced = replaceColor(QIcon(source), QColor(Qt::blue), QSize(64, 64));
    const QImage image = replaced.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(image.size(), QSize(24, 24));
    EXPECT_EQ(image.pixelColor(6, 6), QColor(Qt::blue));
    EXPECT_EQ(qAlpha(image.pixel(20, 20)), 0);
}

} // namespace
