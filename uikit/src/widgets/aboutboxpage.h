// A page of the about box: a widget whose window title is its tab name and
// that gives its content as plain text for the clipboard.
#pragma once

#include "uikit_export.h"

#include <QString>
#include <QWidget>

class QTableWidget;

class UIKIT_EXPORT AboutBoxPage : public QWidget
{
public:
    explicit AboutBoxPage(const QString& name, QWidget* parent = nullptr);

    virtual QString copyToClipboard() = 0;

protected:
    // A table's cells row by row, separated by tabs, each row ended by a
    // line feed; a cell widget (a label) gives the plain text of its rich
    // text.
    static QString tableText(const QTableWidget* table);
    // The plain text of a rich text.
    static QString plainText(const QString& richText);
};
