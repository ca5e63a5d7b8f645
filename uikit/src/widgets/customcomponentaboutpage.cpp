/*
 * Shows component names and versions in a two-column table and hands that table to tableText() for
 * the clipboard.
 */
#include "customcomponentaboutpage.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

CustomComponentAboutPage::CustomComponentAboutPage(QWidget* parent)
    : AboutBoxPage(tr("Other Components"), parent)
{
    setObjectName(QStringLiteral("customComponentAboutPage"));
    auto* layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("customComponentsTableWidget"));
    m_table->setHorizontalHeaderLabels({tr("Component"), tr("Version")});
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    // resizeColumnsToContents() in addComponent() keeps to this minimum, so short names still give
    // a column 150 pixels wide.
    m_table->horizontalHeader()->setMinimumSectionSize(150);
    layout->addWidget(m_table);
}

void CustomComponentAboutPage::addComponent(const QString& name, const QString& version)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    const QString texts[] = {name, version};
    for (int column = 0; column < 2; ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        // With only the enabled flag the cell can be neither edited nor selected. The table takes
        // ownership of the item in setItem().
        item->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(row, column, item);
    }
    m_table->resizeColumnsToContents();
}

QString CustomComponentAboutPage::copyToClipboard()
{
    return tableText(m_table);
}
