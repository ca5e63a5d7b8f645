// Disabled controls under every theme, measured on rendered pixels at 100,
// 150 and 200 % (the process's scale factor; ContrastScaled runs this
// program again under QT_SCALE_FACTOR 1.5 and 2): a disabled control's text
// and icon stand out from what lies under them by 3:1, and differ from the
// enabled and the hovered control's by 1.5:1; the gallery's disabled icons
// can be seen on the window; the text of the gallery's editable combo box is
// drawn whole, clear of the frame.
#include "gallery.h"
#include "widgets/themestyle.h"
#include "widgets/utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "wcag_contrast.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include <davrel_spawn.h>

namespace {

using uikit_test::wcagContrast;

// The most frequent colour of a region: what lies under its text or icon.
QRgb background(const QImage& image, const QRect& region)
{
    std::map<QRgb, int> counts;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000];
    QRgb best = 0;
    int most = -1;
    for (const auto& [colour, count] : counts)
        if (count > most) {
            best = colour;
            most = count;
        }
    return best;
}

// The colour of the region's marks (text or icon): the pixel that stands out
// most from its background.
QRgb marks(const QImage& image, const QRect& region, QRgb under)
{
    QRgb best = under;
    double most = 1.0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const double c = wcagContrast(image.pixel(x, y), under);
            if (c > most) {
                most = c;
                best = image.pixel(x, y);
            }
        }
    return best;
}

std::string name(QRgb c)
{
    return QColor(c).name().toStdString();
}

// A control drawn enabled, disabled and under the mouse.
struct States {
    QImage enabled, disabled, hovered;
    double scale = 1;
};

// The picture of a widget at the device's pixels (logical rectangles are
// multiplied by scale).
QImage picture(QWidget& w, double* scale)
{
    const QPixmap pixmap = w.grab();
    *scale = pixmap.devicePixelRatio();
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    image.setDevicePixelRatio(1);
    return image;
}

States render(const std::function<QWidget*()>& make)
{
    States s;
    const auto draw = [&](bool enabled, bool hovered) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QWidget* w = make();
        layout->addWidget(w);
        w->setEnabled(enabled);
        window.show();
        QApplication::processEvents();
        if (hovered) {
            w->setAttribute(Qt::WA_UnderMouse, true);
            w->update();
        }
        return picture(*w, &s.scale);
    };
    s.enabled = draw(true, false);
    s.disabled = draw(false, false);
    s.hovered = draw(true, true);
    return s;
}

QRect scaled(const QRect& r, double scale)
{
    return QRect(int(std::ceil(r.left() * scale)), int(std::ceil(r.top() * scale)),
                 int(std::floor(r.width() * scale)), int(std::floor(r.height() * scale)));
}

// Checks one part (text or icon) of a control: the disabled marks against
// what lies under them, and against the enabled and hovered marks.
void expectDisabledLooksDisabled(const States& s, const QRect& logical, const char* part)
{
    SCOPED_TRACE(part);
    const QRect region = scaled(logical, s.scale).intersected(s.disabled.rect());
    ASSERT_FALSE(region.isEmpty());
    const QRgb offUnder = background(s.disabled, region);
    const QRgb off = marks(s.disabled, region, offUnder);
    const QRgb on = marks(s.enabled, region, background(s.enabled, region));
    const QRgb hover = marks(s.hovered, region, background(s.hovered, region));
    EXPECT_GE(wcagContrast(off, offUnder), 3.0) << name(off) << " on " << name(offUnder);
    EXPECT_GE(wcagContrast(off, on), 1.5) << "disabled " << name(off) << ", enabled " << name(on);
    EXPECT_GE(wcagContrast(off, hover), 1.5) << "disabled " << name(off) << ", hovered " << name(hover);
}

class Contrast : public testing::Test
{
protected:
    void SetUp() override { gallery::useGalleryFont(); }
    void TearDown() override
    {
        qApp->setStyleSheet(QString());
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("fusion")));
    }
    void forEveryTheme(const std::function<void(const QString&)>& check)
    {
        for (const QString& key : gallery::themeKeys()) {
            SCOPED_TRACE(key.toStdString());
            QApplication::setStyle(gallery::createTheme(key));
            check(key);
        }
    }
};

// The contents and indicator rectangles of a check box or radio button.
QRect checkRect(QWidget* w, QStyle::SubElement element)
{
    QStyleOptionButton option;
    option.initFrom(w);
    option.text = static_cast<QAbstractButton*>(w)->text();
    return w->style()->subElementRect(element, &option, w);
}

} // namespace

TEST_F(Contrast, DisabledButtonsChecksAndRadiosLookDisabled)
{
    forEveryTheme([](const QString&) {
        {
            SCOPED_TRACE("push button");
            const States s = render([] { return new QPushButton(QStringLiteral("Disabled")); });
            QPushButton probe(QStringLiteral("Disabled"));
            probe.resize(s.enabled.size() / s.scale);
            expectDisabledLooksDisabled(s, probe.rect().adjusted(6, 4, -6, -4), "text");
        }
        const std::function<QWidget*()> makers[] = {
            [] {
                auto* c = new QCheckBox(QStringLiteral("Checked"));
                c->setChecked(true);
                return c;
            },
            [] { return new QCheckBox(QStringLiteral("Unchecked")); },
            [] {
                auto* r = new QRadioButton(QStringLiteral("On"));
                r->setChecked(true);
                return r;
            },
            [] { return new QRadioButton(QStringLiteral("Off")); },
        };
        for (const auto& make : makers) {
            std::unique_ptr<QWidget> probe(make());
            SCOPED_TRACE(qPrintable(static_cast<QAbstractButton*>(probe.get())->text()));
            const States s = render(make);
            probe->resize(s.enabled.size() / s.scale);
            const bool radio = qobject_cast<QRadioButton*>(probe.get());
            const QRect text = checkRect(probe.get(), radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents);
            const QRect indicator =
                checkRect(probe.get(), radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator);
            expectDisabledLooksDisabled(s, text, "label");
            expectDisabledLooksDisabled(s, indicator, "indicator");
        }
        {
            SCOPED_TRACE("tool button icon");
            const States s = render([] {
                auto* b = new QToolButton();
                b->setIcon(dv::ui::utils::createIcon(QStringLiteral("save")));
                b->setIconSize(QSize(24, 24));
                return b;
            });
            const QSize size = s.enabled.size() / s.scale;
            const QRect icon(QPoint((size.width() - 24) / 2, (size.height() - 24) / 2), QSize(24, 24));
            expectDisabledLooksDisabled(s, icon, "icon");
        }
    });
}

// The gallery's disabled icons (as its icon table shows them, on the
// window) can be seen.
TEST_F(Contrast, DisabledIconsShowOnTheWindow)
{
    forEveryTheme([](const QString&) {
        for (const char* icon : {"save", "record", "play"}) {
            SCOPED_TRACE(icon);
            const qreal scale = qApp->devicePixelRatio();
            const QPixmap pixmap =
                dv::ui::utils::createIcon(QLatin1String(icon)).pixmap(QSize(24, 24), scale, QIcon::Disabled, QIcon::Off);
            QImage image(pixmap.size(), QImage::Format_RGB32);
            const QRgb window = QApplication::palette().color(QPalette::Window).rgb();
            image.fill(window);
            QPainter painter(&image);
            painter.drawPixmap(0, 0, pixmap);
            painter.end();
            const QRgb mark = marks(image, image.rect(), window);
            EXPECT_GE(wcagContrast(mark, window), 3.0) << name(mark) << " on " << name(window);
        }
    });
}

// The gallery's editable combo box, as the gallery shows it: its text is
// drawn whole (as wide and as high as the same text drawn alone), with
// background between it and the frame on every side.
TEST_F(Contrast, EditableComboTextIsWholeAndClearOfTheFrame)
{
    forEveryTheme([](const QString&) {
        std::unique_ptr<QWidget> window(gallery::createGallery());
        window->show();
        QApplication::processEvents();
        QComboBox* combo = nullptr;
        for (QComboBox* c : window->findChildren<QComboBox*>())
            if (c->isEditable())
                combo = c;
        ASSERT_NE(combo, nullptr);
        ASSERT_EQ(combo->currentText(), QStringLiteral("Editable"));
        double scale = 1;
        const QImage image = picture(*combo, &scale);
        // The ink of a region: the rectangle of its pixels that stand out
        // from under (null without any).
        auto ink = [](const QImage& im, const QRect& region, QRgb under) {
            QRect box;
            for (int y = region.top(); y <= region.bottom(); ++y)
                for (int x = region.left(); x <= region.right(); ++x)
                    if (wcagContrast(im.pixel(x, y), under) >= 2.0)
                        box |= QRect(x, y, 1, 1);
            return box;
        };
        // The text drawn alone in the same font.
        QImage alone((QSizeF(200, 60) * scale).toSize(), QImage::Format_RGB32);
        alone.setDevicePixelRatio(scale);
        alone.fill(Qt::white);
        QPainter painter(&alone);
        painter.setFont(combo->lineEdit()->font());
        painter.setPen(Qt::black);
        painter.drawText(QPointF(10, 40), QStringLiteral("Editable"));
        painter.end();
        alone.setDevicePixelRatio(1);
        const QRect whole = ink(alone, alone.rect(), qRgb(255, 255, 255));
        ASSERT_FALSE(whole.isNull());
        // The text in the combo box: the ink inside its line edit (which
        // lies inside the frame and clips the text); its faintest edges
        // too, for the clear space around it.
        const QRect edit = scaled(combo->lineEdit()->geometry(), scale).intersected(image.rect());
        const QRgb under = background(image, edit);
        const QRect text = ink(image, edit, under);
        ASSERT_FALSE(text.isNull());
        QRect edges;
        for (int y = edit.top(); y <= edit.bottom(); ++y)
            for (int x = edit.left(); x <= edit.right(); ++x)
                if (wcagContrast(image.pixel(x, y), under) >= 1.3)
                    edges |= QRect(x, y, 1, 1);
        // The clear rows and columns from those edges out to the frame (the
        // first pixels that stand out again), the least along the text.
        auto clear = [&](QPoint from, QPoint step) {
            int n = 0;
            for (QPoint p = from + step; image.rect().contains(p) && wcagContrast(image.pixel(p), under) < 1.3;
                 p += step)
                ++n;
            return n;
        };
        int above = 1 << 20, below = 1 << 20, left = 1 << 20;
        for (int x = edges.left(); x <= edges.right(); ++x) {
            above = std::min(above, clear(QPoint(x, edges.top()), QPoint(0, -1)));
            below = std::min(below, clear(QPoint(x, edges.bottom()), QPoint(0, 1)));
        }
        for (int y = edges.top(); y <= edges.bottom(); ++y)
            left = std::min(left, clear(QPoint(edges.left(), y), QPoint(-1, 0)));
        // A line edit keeps a margin inside: text that reaches its edges is
        // cut there (scrolled, as too long for its field).
        EXPECT_GT(text.left(), edit.left()) << "the text is cut on the left";
        EXPECT_LT(text.right(), edit.right()) << "the text is cut on the right";
        EXPECT_GE(text.width(), whole.width() - 1) << "the text is cut at the sides: " << text.width() << " of "
                                                   << whole.width() << " pixels";
        EXPECT_GE(text.height(), whole.height() - 1) << "the text is cut above or below";
        EXPECT_GE(left, 1) << "the text touches the frame on the left";
        EXPECT_GE(above, 1) << "the text touches the frame above";
        EXPECT_GE(below, 1) << "the text touches the frame below";
    });
}

// The tests above again at 150 and 200 %: this program under Qt's scale
// factor.
TEST(ContrastScaled, At150And200Percent)
{
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
        return; // this is the run at a scale
    for (const char* scale : {"1.5", "2"}) {
        SCOPED_TRACE(scale);
        davrel::SpawnOptions options;
        options.environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QLatin1String(scale));
        options.output = davrel::SpawnOutput::Merged;
        davrel::SpawnedChild process;
        ASSERT_TRUE(process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=Contrast.*")},
                                  options));
        ASSERT_TRUE(process.waitForFinished(300000));
        EXPECT_TRUE(process.exitedNormally());
        EXPECT_EQ(process.exitCode(), 0) << process.out().toStdString();
    }
}
