/*
 * Gives the about box pages their tab name and two static helpers that turn rich text and tables
 * into plain text for copyToClipboard().
 */
#include "aboutboxpage.h"

#include <QLabel>
#include <QTableWidget>
#include <QTextDocument>

AboutBoxPage::AboutBoxPage(const QString& name, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(name);
}

QString AboutBoxPage::plainText(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

QString AboutBoxPage::tableText(const QTableWidget* table)
{
    QString text;
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            if (column > 0)
                text += QLatin1Char('\t');
            // An item wins over a cell widget. A cell with neither adds no text, but its tab
            // stays, so later columns keep their place.
            if (const QTableWidgetItem* item = table->item(row, column)) {
                text += item->text();
            } else if (const auto* label = qobject_cast<const QLabel*>(table->cellWidget(row, column))) {
                const QString cell = plainText(label->text());
                if (!cell.isEmpty())
                    text += cell;
            }
        }
        text += QLatin1Char('\n');
    }
    return text;
}
