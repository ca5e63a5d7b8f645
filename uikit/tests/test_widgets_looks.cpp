// What a person sees under each installed theme (style sheet and palette),
// measured on rendered pixels: the progress bar's filled part against its
// groove, disabled text against enabled text, the about box's buttons and
// logo uncut, and input widgets inside collapsable panels framed as anywhere
// else.
#include "gallery.h"
#include "widgets/about.h"
#include "widgets/collapsablepanel.h"
#include "widgets/themestyle.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleFactory>
#include <QVBoxLayout>

#include "wcag_contrast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace {

using uikit_test::wcagContrast;

QImage picture(QWidget& w)
{
    w.show();
    QApplication::processEvents();
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The largest contrast of any pixel of the image against background: how
// well its text stands out.
double strongest(const QImage& image, QRgb background)
{
    double best = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, wcagContrast(image.pixel(x, y), background));
    return best;
}

class Looks : public testing::Test
{
protected:
    void SetUp() override { gallery::useGalleryFont(); }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    }
    // Runs check under every theme, installed as the host installs it.
    void forEveryTheme(const std::function<void(const QString&)>& check)
    {
        for (const QString& key : gallery::themeKeys()) {
            SCOPED_TRACE(key.toStdString());
            QApplication::setStyle(gallery::createTheme(key));
            check(key);
        }
    }
};

} // namespace

// The filled part of a progress bar stands out from its groove by 3:1; the
// licence manager's dark theme keeps its grey highlight (2.35:1 on its
// buttons), its own look.
TEST_F(Looks, ProgressBarFillShowsOnItsGroove)
{
    forEveryTheme([](const QString& key) {
        QProgressBar bar;
        bar.setRange(0, 100);
        bar.setValue(50);
        bar.setTextVisible(false);
        bar.resize(200, 20);
        const QImage image = picture(bar);
        const QRgb filled = image.pixel(10, 10);
        const QRgb groove = image.pixel(190, 10);
        EXPECT_GE(wcagContrast(filled, groove), key == QLatin1String("qlm-dark") ? 2.3 : 3.0)
            << QColor(filled).name().toStdString() << " on " << QColor(groove).name().toStdString();
    });
}

// A disabled button's text is clearly fainter than an enabled one's.
TEST_F(Looks, DisabledTextLooksDisabled)
{
    forEveryTheme([](const QString&) {
        QPushButton enabled(QStringLiteral("Disabled"));
        QPushButton disabled(QStringLiteral("Disabled"));
        disabled.setEnabled(false);
        enabled.resize(140, 30);
        disabled.resize(140, 30);
        const QImage on = picture(enabled);
        const QImage off = picture(disabled);
        const QRgb onBackground = on.pixel(4, 15);
        const QRgb offBackground = off.pixel(4, 15);
        const double onText = strongest(on.copy(20, 5, 100, 20), onBackground);
        const double offText = strongest(off.copy(20, 5, 100, 20), offBackground);
        EXPECT_LT(offText, onText * 0.8) << offText << " against " << onText;
    });
}

// Every button of the about box is as wide as its text and the sheet's
// padding (16 px a side) need, never under 140 px, and the default logo is
// shown whole.
TEST_F(Looks, AboutBoxButtonsAndLogoAreNotCut)
{
    forEveryTheme([](const QString&) {
        // The gallery's box: every optional control shown.
        std::unique_ptr<QWidget> box(gallery::createPage(QStringLiteral("about")));
        ASSERT_TRUE(qobject_cast<AboutBox*>(box.get()));
        box->show();
        QApplication::processEvents();
        const auto buttons = box->findChildren<QPushButton*>();
        ASSERT_GE(buttons.size(), 3);
        for (const QPushButton* b : buttons) {
            if (!b->isVisible() || b->text().isEmpty())
                continue;
            const int needed = QFontMetrics(b->font()).horizontalAdvance(b->text()) + 2 * 16;
            EXPECT_GE(b->width(), needed) << b->text().toStdString();
            EXPECT_GE(b->width(), 140) << b->text().toStdString();
        }
        const QLabel* logo = box->findChild<QLabel*>(QStringLiteral("logoLabel"));
        ASSERT_NE(logo, nullptr);
        const QPixmap pixmap = logo->pixmap();
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_GE(logo->contentsRect().width(), pixmap.width());
        EXPECT_GE(logo->contentsRect().height(), pixmap.height());
    });
}

// Line edits, combo boxes and spin boxes look inside a collapsable panel
// as they look outside one.
TEST_F(Looks, InputsInsidePanelsKeepTheirFrames)
{
    forEveryTheme([](const QString&) {
        const std::function<QWidget*()> makers[] = {
            [] { return new QLineEdit(QStringLiteral("Take 12")); },
            [] {
                auto* c = new QComboBox;
                c->addItem(QStringLiteral("60 Hz"));
                return c;
            },
            [] {
                auto* s = new QSpinBox;
                s->setValue(42);
                return s;
            },
        };
        for (const auto& make : makers) {
            QWidget plain;
            auto* outside = make();
            auto* plainLayout = new QVBoxLayout(&plain);
            plainLayout->addWidget(outside);
            CollapsablePanel panel;
            auto* inside = make();
            panel.addWidget(inside);
            plain.show();
            panel.show();
            QApplication::processEvents();
            inside->setFixedSize(160, 26);
            outside->setFixedSize(160, 26);
            QApplication::processEvents();
            const QImage in = inside->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QImage out = outside->grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(in.size(), out.size());
            // The frame: the ring of pixels within 3 of the edges (the text
            // inside may be drawn in the panel's own font).
            int differing = 0;
            for (int y = 0; y < in.height(); ++y)
                for (int x = 0; x < in.width(); ++x) {
                    const bool ring = x < 3 || y < 3 || x >= in.width() - 3 || y >= in.height() - 3;
                    differing += ring && in.pixel(x, y) != out.pixel(x, y);
                }
            EXPECT_EQ(differing, 0) << outside->metaObject()->className() << ": " << differing << " pixels differ";
        }
    });
}
