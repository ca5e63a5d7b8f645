// The collapsable panel offscreen: collapse and expand by clicks and by
// setters with the toggled() signals, group mode, row placement and
// visibility, and the header icons that follow a theme change.
#include "widgets/collapsablepanel.h"
#include "widgets/darktheme.h"
#include "widgets/lighttheme.h"
#include "widgets/utils.h"

#include <QApplication>
#include <QFormLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A shown panel with one line edit in it, and a record of the toggled() signals it sends. The
// panel has to be shown, because isVisible() is true only when every ancestor is shown too.
struct Panel
{
    Panel()
    {
        QObject::connect(&panel, &CollapsablePanel::toggled, [this](bool collapsed) { emitted.push_back(collapsed); });
        panel.addWidget(field);
        panel.show();
        QApplication::processEvents();
    }
    // Two widgets carry the object name "group", the tool button and the bar around it. The type
    // argument picks the button here, while headerBar() takes the one that is not a tool button.
    QToolButton* header() const { return panel.findChild<QToolButton*>(QStringLiteral("group")); }
    QWidget* headerBar() const
    {
        for (QWidget* w : panel.findChildren<QWidget*>(QStringLiteral("group")))
            if (!qobject_cast<QToolButton*>(w))
                return w;
        return nullptr;
    }

    CollapsablePanel panel{QStringLiteral("Sensors")};
    QLineEdit* field = new QLineEdit();
    // One entry per toggled() signal, in order of arrival; true means collapsed.
    std::vector<bool> emitted;
};

TEST(WidgetsPanel, Construction)
{
    Panel p;
    ASSERT_NE(p.header(), nullptr);
    ASSERT_NE(p.headerBar(), nullptr);
    // The title is stored with a leading space, so "Sensors" reads back as " Sensors". The
    // untitled panel and setGroupTitle() below follow the same rule.
    EXPECT_EQ(p.header()->text(), QStringLiteral(" Sensors"));
    EXPECT_EQ(p.header()->arrowType(), Qt::DownArrow);
    EXPECT_EQ(p.header()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(p.header()->iconSize(), QSize(10, 10));
    EXPECT_EQ(p.header()->minimumSize(), QSize(0, 24));
    EXPECT_EQ(p.panel.sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    EXPECT_EQ(p.panel.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_FALSE(p.panel.isCollapsed());
    // The dynamic property has to exist from the start: one that was never set comes back as an
    // invalid variant, which does not equal QVariant(false).
    EXPECT_EQ(p.panel.property("collapsed"), QVariant(false));
    EXPECT_TRUE(p.field->isVisible());
    CollapsablePanel untitled;
    EXPECT_EQ(untitled.findChild<QToolButton*>(QStringLiteral("group"))->text(), QStringLiteral(" Settings"));
    p.panel.setGroupTitle(QStringLiteral("Props"));
    EXPECT_EQ(p.header()->text(), QStringLiteral(" Props"));
}

TEST(WidgetsPanel, CollapseAndExpand)
{
    Panel p;
    p.header()->click();
    EXPECT_TRUE(p.panel.isCollapsed());
    EXPECT_FALSE(p.field->isVisible());
    EXPECT_EQ(p.header()->arrowType(), Qt::RightArrow);
    EXPECT_EQ(p.panel.property("collapsed"), QVariant(true));
    p.header()->click();
    EXPECT_FALSE(p.panel.isCollapsed());
    EXPECT_TRUE(p.field->isVisible());
    EXPECT_EQ(p.header()->arrowType(), Qt::DownArrow);
    // The signal carries the new state: the first click collapses (true), the second expands
    // (false).
    EXPECT_EQ(p.emitted, (std::vector<bool>{true, false}));

    // The setter does not emit.
    p.panel.setCollapsed(true);
    EXPECT_FALSE(p.field->isVisible());
    EXPECT_EQ(p.panel.property("collapsed"), QVariant(true));
    EXPECT_EQ(p.emitted.size(), 2u);
    // Unlike setCollapsed(), toggle() emits. The panel was collapsed by the setter, so this
    // expands it and appends a third entry, false.
    p.panel.toggle();
    EXPECT_TRUE(p.field->isVisible());
    EXPECT_EQ(p.emitted, (std::vector<bool>{true, false, false}));
    // Collapsed, the panel is no taller than its header.
    p.panel.setCollapsed(true);
    // The layout has to take in the hidden content before the size hint is read.
    QApplication::processEvents();
    EXPECT_LE(p.panel.sizeHint().height(), p.headerBar()->sizeHint().height());
}

TEST(WidgetsPanel, GroupMode)
{
    Panel p;
    // Starting collapsed makes setGroup(false) do the expanding: without a header there would be
    // nothing to click to open the panel again.
    p.panel.setCollapsed(true);
    p.panel.setGroup(false);
    EXPECT_FALSE(p.panel.isCollapsed());
    EXPECT_TRUE(p.field->isVisible());
    EXPECT_FALSE(p.header()->isVisible());
    EXPECT_FALSE(p.headerBar()->isVisible());
    // The 24 px minimum height goes with the header and comes back with setGroup(true).
    EXPECT_EQ(p.header()->minimumSize(), QSize(0, 0));
    p.panel.setGroup(true);
    EXPECT_TRUE(p.header()->isVisible());
    // The panel returns expanded; the collapsed state from before setGroup(false) is not restored.
    EXPECT_EQ(p.header()->arrowType(), Qt::DownArrow);
    EXPECT_EQ(p.header()->minimumSize(), QSize(0, 24));
    EXPECT_TRUE(p.field->isVisible());
    // The state went from collapsed to expanded, yet neither setter reports it.
    EXPECT_TRUE(p.emitted.empty());
}

TEST(WidgetsPanel, Rows)
{
    Panel p;
    // The form layout is reached through the field, since addWidget() made the field a child of
    // the content widget that holds the form.
    auto* form = qobject_cast<QFormLayout*>(p.field->parentWidget()->layout());
    ASSERT_NE(form, nullptr);
    // The first row is the spacer, then the spanning field.
    int row = -1;
    QFormLayout::ItemRole role;
    form->getWidgetPosition(p.field, &row, &role);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(role, QFormLayout::SpanningRole);

    auto* right = new QLineEdit();
    // RightToLeft swaps the columns: the widget takes the label column and the text becomes a
    // QLabel in the field column.
    p.panel.addWidget(QStringLiteral("Right"), right, Qt::RightToLeft);
    form->getWidgetPosition(right, &row, &role);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(role, QFormLayout::LabelRole);
    const auto* text = qobject_cast<QLabel*>(form->itemAt(2, QFormLayout::FieldRole)->widget());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Right"));

    auto* left = new QLineEdit();
    p.panel.addWidget(QStringLiteral("Left"), left);
    form->getWidgetPosition(left, &row, &role);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(role, QFormLayout::FieldRole);

    auto* label = new QLabel(QStringLiteral("Rate"));
    auto* rate = new QLineEdit();
    p.panel.addWidget(label, rate);
    auto* box = new QHBoxLayout();
    p.panel.addLayout(QStringLiteral("Box"), box);
    auto* spanning = new QHBoxLayout();
    p.panel.addLayout(spanning);
    // Row 0 is the spacer, 1 the first field, 2 Right, 3 Left, 4 the rate, 5 the named box and 6
    // the spanning box, which makes seven.
    EXPECT_EQ(form->rowCount(), 7);

    // Hiding a widget hides its whole row, so the label beside it goes as well.
    p.panel.hideWidget(rate);
    EXPECT_FALSE(form->isRowVisible(4));
    EXPECT_FALSE(label->isVisible());
    p.panel.showWidget(rate);
    EXPECT_TRUE(form->isRowVisible(4));

    EXPECT_TRUE(p.panel.contains(rate));
    EXPECT_TRUE(p.panel.contains(label));
    p.panel.addHeaderIcon(dv::ui::utils::createIcon(QStringLiteral("play")));
    // The children come in the order they were added, so index 0 is the title button and index 1
    // the new icon.
    const QList<QToolButton*> buttons = p.headerBar()->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons.at(1)->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_EQ(buttons.at(1)->styleSheet(), QStringLiteral("background : transparent;"));
    // contains() speaks for the content rows only: header buttons and a null pointer both give
    // false.
    EXPECT_FALSE(p.panel.contains(buttons.at(1)));
    EXPECT_FALSE(p.panel.contains(p.header()));
    EXPECT_FALSE(p.panel.contains(nullptr));
    p.panel.removeWidget(rate);
    EXPECT_FALSE(p.panel.contains(rate));

    // A content layout of the host's own becomes a further row.
    auto* own = new QVBoxLayout();
    auto* inside = new QLabel(QStringLiteral("inside"));
    own->addWidget(inside);
    p.panel.setContentLayout(*own);
    EXPECT_EQ(own->parentWidget(), p.field->parentWidget());
    // A widget that joins a visible parent through a layout is shown by a queued call, so the
    // label is not visible until events have run.
    QApplication::processEvents();
    EXPECT_TRUE(inside->isVisible());
}

// The first fully opaque pixel, row by row from the top. Antialiased edges are partly transparent
// and are passed over, so the result is the drawing's own colour. An image without an opaque pixel
// gives 0.
QRgb opaqueColour(const QIcon& icon)
{
    const QImage image = icon.pixmap(QSize(24, 24)).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255)
                return image.pixel(x, y);
    return 0;
}

TEST(WidgetsPanel, IconsFollowTheTheme)
{
    const QPalette savedPalette = QApplication::palette();
    QApplication::setStyle(new DarkTheme());
    {
        // The inner scope ends the panel's life before the style and palette are put back.
        Panel p;
        p.panel.addHeaderIcon(dv::ui::utils::createIcon(QStringLiteral("play")));
        QPixmap plain(24, 24);
        plain.fill(QColor(1, 2, 3));
        // An icon made from a bare pixmap has no theme name to look up again, so it must come
        // through the switch with its colour unchanged.
        p.panel.addHeaderIcon(QIcon(plain));
        const QList<QToolButton*> buttons = p.headerBar()->findChildren<QToolButton*>();
        ASSERT_EQ(buttons.size(), 3);
        EXPECT_EQ(opaqueColour(buttons.at(1)->icon()), QColor("#c7c7c5").rgb());
        QApplication::setStyle(new LightTheme());
        QApplication::processEvents();
        EXPECT_EQ(QIcon::themeName(), QStringLiteral("light"));
        // The icon keeps its name, and through it the drawing of the new theme is found.
        EXPECT_EQ(buttons.at(1)->icon().name(), QStringLiteral("play"));
        EXPECT_EQ(opaqueColour(buttons.at(1)->icon()), QColor("#393939").rgb());
        EXPECT_EQ(opaqueColour(buttons.at(2)->icon()), QColor(1, 2, 3).rgb());
        // And back, through a style change of the panel alone.
        QIcon::setThemeName(QStringLiteral("dark"));
        QEvent change(QEvent::StyleChange);
        // sendEvent() delivers before it returns, so no event loop run is needed. The application
        // style is still the light one; only the icon theme name and this event can bring the dark
        // colour back.
        QCoreApplication::sendEvent(&p.panel, &change);
        EXPECT_EQ(opaqueColour(buttons.at(1)->icon()), QColor("#c7c7c5").rgb());
    }
    // The theme's application-wide sheet goes first, then the style. The palette comes last, so
    // that the style change cannot override the saved one.
    qApp->setStyleSheet(QString());
    QApplication::setStyle(QStringLiteral("fusion"));
    QApplication::setPalette(savedPalette);
}

} // namespace
