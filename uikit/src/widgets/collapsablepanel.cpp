/*
 * Stacks a header bar over a body form whose one row is the content widget, which carries a form
 * of its own for the caller's rows. A click on the header button runs toggle(), which flips
 * m_collapsed, applies it through setCollapsed() and then emits toggled(). The constructor and
 * setGroup() also apply their state through setCollapsed(), so the arrow, the row's visibility and
 * the "collapsed" property change together.
 */
#include "collapsablepanel.h"

#include "utils.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

CollapsablePanel::CollapsablePanel(QWidget* parent)
    : CollapsablePanel(tr("Settings"), parent)
{
}

CollapsablePanel::CollapsablePanel(const QString& title, QWidget* parent)
    : QFrame(parent)
{
    auto* panelLayout = new QVBoxLayout(this);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);

    m_headerWidget = new QWidget(this);
    m_headerWidget->setObjectName(QStringLiteral("group"));
    m_headerLayout = new QHBoxLayout(m_headerWidget);
    m_headerLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(m_headerWidget);

    m_headerButton = new QToolButton(m_headerWidget);
    m_headerButton->setObjectName(QStringLiteral("group"));
    m_headerButton->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    m_headerButton->setMinimumSize(0, 24);
    m_headerButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_headerButton->setArrowType(Qt::DownArrow);
    m_headerButton->setIconSize(QSize(10, 10));
    m_headerButton->setText(QStringLiteral(" %1").arg(title));
    m_headerLayout->addWidget(m_headerButton);

    // This outer form holds just the content widget as a row, because setCollapsed() hides the
    // content with QFormLayout::setRowVisible().
    m_bodyLayout = new QFormLayout();
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    m_bodyLayout->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    panelLayout->addLayout(m_bodyLayout);
    m_content = new QWidget(this);
    m_bodyLayout->addRow(m_content);

    m_contentLayout = new QFormLayout(m_content);
    m_contentLayout->setFormAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_contentLayout->setContentsMargins(6, 6, 6, 6);
    m_contentLayout->addItem(new QSpacerItem(10, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    connect(m_headerButton, &QToolButton::clicked, this, &CollapsablePanel::toggle);
    // Comes last because it uses the header button, the body form and the content row, which must
    // exist by now.
    setCollapsed(m_collapsed);
}

void CollapsablePanel::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    m_headerButton->setArrowType(collapsed ? Qt::RightArrow : Qt::DownArrow);
    m_bodyLayout->setRowVisible(m_content, !collapsed);
    setProperty("collapsed", collapsed);
}

bool CollapsablePanel::isCollapsed() const
{
    return m_collapsed;
}

void CollapsablePanel::toggle()
{
    m_collapsed = !m_collapsed;
    setCollapsed(m_collapsed);
    updateGeometry();
    // The signal goes out last, so a slot that calls isCollapsed() already reads the new state.
    emit toggled(m_collapsed);
}

void CollapsablePanel::setGroup(bool group)
{
    if (group) {
        m_headerButton->setMinimumSize(0, 24);
        m_headerWidget->show();
        m_headerButton->show();
        setCollapsed(m_collapsed);
    } else {
        m_headerButton->setMinimumSize(0, 0);
        m_headerButton->hide();
        m_headerWidget->hide();
        // Without a header there is nothing to click, so the content is opened. This overwrites
        // m_collapsed: a collapsed panel that loses its header is still expanded when
        // setGroup(true) brings the header back.
        setCollapsed(false);
    }
}

void CollapsablePanel::setGroupTitle(const QString& title)
{
    m_headerButton->setText(QStringLiteral(" %1").arg(title));
}

void CollapsablePanel::addHeaderIcon(const QIcon& icon)
{
    auto* button = new QToolButton(m_headerWidget);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setStyleSheet(QStringLiteral("background : transparent;"));
    m_headerLayout->addWidget(button);
}

void CollapsablePanel::addWidget(QWidget* widget)
{
    m_contentLayout->addRow(widget);
}

void CollapsablePanel::addWidget(QWidget* label, QWidget* field)
{
    m_contentLayout->addRow(label, field);
}

void CollapsablePanel::addWidget(const QString& text, QWidget* field, Qt::LayoutDirection direction)
{
    if (direction == Qt::LeftToRight)
        m_contentLayout->addRow(text, field);
    else
        m_contentLayout->addRow(field, new QLabel(text));
}

void CollapsablePanel::addLayout(QLayout* layout)
{
    m_contentLayout->addRow(layout);
}

void CollapsablePanel::addLayout(const QString& text, QLayout* layout)
{
    m_contentLayout->addRow(text, layout);
}

void CollapsablePanel::hideWidget(QWidget* widget)
{
    // Hides the whole row, so a label beside the widget goes too.
    m_contentLayout->setRowVisible(widget, false);
}

void CollapsablePanel::showWidget(QWidget* widget)
{
    m_contentLayout->setRowVisible(widget, true);
}

void CollapsablePanel::removeWidget(QWidget* widget)
{
    // Takes the widget out of the form only: it is not deleted or hidden, it keeps its parent, and
    // a label in its row stays.
    m_contentLayout->removeWidget(widget);
}

bool CollapsablePanel::contains(QWidget* widget) const
{
    // indexOf() looks at the form's own items, so a widget inside a layout added with addLayout()
    // is not found.
    return widget && m_contentLayout->indexOf(widget) != -1;
}

void CollapsablePanel::setContentLayout(QLayout& layout)
{
    m_contentLayout->addRow(&layout);
}

void CollapsablePanel::updateContent()
{
    updateGeometry();
}

void CollapsablePanel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange) {
        const QList<QToolButton*> buttons = findChildren<QToolButton*>();
        for (QToolButton* button : buttons) {
            // An icon made from a plain pixmap has no name and is left alone, as is the arrow
            // button, which is given no icon. The search also covers tool buttons inside the
            // content.
            const QString name = button->icon().name();
            if (!name.isEmpty())
                button->setIcon(dv::ui::utils::createIcon(name, QSize(24, 24)));
        }
    }
    QFrame::changeEvent(event);
}
