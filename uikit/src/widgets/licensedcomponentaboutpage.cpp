/*
 * Shows licensed components in a three-column table that addComponent fills row by row. Plain
 * names and versions become read-only items, while links become labels that open their address
 * themselves. Each label's object name contains its row number, counted from 0, which keeps the
 * names distinct.
 */
#include "licensedcomponentaboutpage.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

LicensedComponentAboutPage::LicensedComponentAboutPage(QWidget* parent)
    : AboutBoxPage(tr("Licensed Components"), parent)
{
    setObjectName(QStringLiteral("licensedComponentAboutPage"));
    auto* layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, 3, this);
    m_table->setObjectName(QStringLiteral("licensedComponentsTableWidget"));
    m_table->setHorizontalHeaderLabels({tr("Component"), tr("Version"), tr("License/Author")});
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setMinimumSectionSize(150);
    layout->addWidget(m_table);
}

namespace {

QLabel* linkLabel(const QString& html, const QString& objectName)
{
    // The inserted html is not scanned again by arg, so a percent code such as %20 in an address
    // stays as it is.
    auto* label = new QLabel(QStringLiteral("<HTML><BODY>%1</BODY></HTML>").arg(html));
    label->setObjectName(objectName);
    label->setOpenExternalLinks(true);
    return label;
}

} // namespace

void LicensedComponentAboutPage::addComponent(const QString& name, const QString& version, const QString& licence,
                                              const QString& licenceAddress)
{
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    const QString texts[] = {name, version};
    const char* labelNames[] = {"row%1LicensedComponentNameLabel", "row%1LicensedComponentVersionLabel"};
    for (int column = 0; column < 2; ++column) {
        // Only this exact, case-sensitive start makes a link; with a leading blank the text
        // becomes a plain item.
        if (texts[column].startsWith(QLatin1String("<a href"), Qt::CaseSensitive)) {
            m_table->setCellWidget(row, column,
                                   linkLabel(texts[column], QString::fromLatin1(labelNames[column]).arg(row)));
        } else {
            auto* item = new QTableWidgetItem(texts[column]);
            // Enabled alone: the cell looks normal but can be neither edited nor selected.
            item->setFlags(Qt::ItemIsEnabled);
            m_table->setItem(row, column, item);
        }
    }
    // The address is quoted, so that one with blanks or '>' keeps its link.
    const QString link =
        QStringLiteral("<a href=\"%1\">%2</a>").arg(licenceAddress.toHtmlEscaped(), licence);
    m_table->setCellWidget(row, 2, linkLabel(link, QStringLiteral("row%1LicensedComponentLicenseLabel").arg(row)));
    // Repeated for each new row, so the widths follow the longest text so far, with the header's
    // 150 pixels as the minimum.
    m_table->resizeColumnsToContents();
}

QString LicensedComponentAboutPage::copyToClipboard()
{
    return tableText(m_table);
}
