// A frame with a clickable header bar (an arrow, a title and optional small
// icons) above a content area laid out as a form. Clicking the header
// collapses or expands the content. The theme sheets style it (the header
// widgets are named "group"); on every style change it reloads the theme
// icons of its tool buttons so that they follow the new theme.
#pragma once

#include "uikit_export.h"

#include <QFrame>
#include <QString>

class QFormLayout;
class QHBoxLayout;
class QIcon;
class QLayout;
class QToolButton;

class UIKIT_EXPORT CollapsablePanel : public QFrame
{
    Q_OBJECT

public:
    explicit CollapsablePanel(QWidget* parent = nullptr);
    explicit CollapsablePanel(const QString& title, QWidget* parent = nullptr);

    // Sets the state without emitting toggled().
    void setCollapsed(bool collapsed);
    bool isCollapsed() const;
    // Shows the header (group mode) or hides it; a panel without header is
    // always expanded.
    void setGroup(bool group);
    void setGroupTitle(const QString& title);
    // A transparent, icon-only tool button appended to the header bar.
    void addHeaderIcon(const QIcon& icon);

    // Rows of the content form, appended after the last row.
    void addWidget(QWidget* widget);
    void addWidget(QWidget* label, QWidget* field);
    // Left to right: the text labels the field; any other direction puts
    // the field in the label column and the text after it.
    void addWidget(const QString& text, QWidget* field, Qt::LayoutDirection direction = Qt::LeftToRight);
    void addLayout(QLayout* layout);
    void addLayout(const QString& text, QLayout* layout);

    void hideWidget(QWidget* widget);
    void showWidget(QWidget* widget);
    void removeWidget(QWidget* widget);
    // Whether the content form holds the widget (the header does not count).
    bool contains(QWidget* widget) const;

    // The content widget already carries its form, which Qt would not let
    // a second layout replace: the layout becomes a spanning row of the
    // form (the panel takes it over).
    void setContentLayout(QLayout& layout);
    void updateContent();

public slots:
    // Inverts the state and emits toggled().
    void toggle();

signals:
    void toggled(bool collapsed);

protected:
    void changeEvent(QEvent* event) override;

private:
    bool m_collapsed = false;
    QHBoxLayout* m_headerLayout = nullptr;
    QFormLayout* m_bodyLayout = nullptr;
    QToolButton* m_headerButton = nullptr;
    QWidget* m_headerWidget = nullptr;
    QWidget* m_content = nullptr;
    QFormLayout* m_contentLayout = nullptr;
};
