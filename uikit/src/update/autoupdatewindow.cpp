/*
 * Shows the versions an AutoUpdate knows in a table, preselects a suitable newer one and starts
 * its download on request. The constructor connects the checker's signals, then either fills the
 * table from a list already there or calls refresh and waits for versionsUpdated or
 * failedToGetVersions. updateVersionTable rebuilds all rows each time, also when the beta box is
 * clicked. Column 0 carries the internal name that doUpdate hands back to the checker, and
 * selectionChanged keeps the download button in step with the table. Changes to the interval and
 * beta choices are only emitted; this dialog does not store them.
 */
#include "update/autoupdatewindow.h"

#include "update/autoupdate.h"
#include "update/autoupdatewindowform.h"

#include <journaller.h>

#include <QDateTime>
#include <QDesktopServices>
#include <QMap>
#include <QSettings>
#include <QUrl>

#include <algorithm>

namespace {

// Built once, when the first dialog is made (in the language active then).
const QMap<int, QString>& columnTitles()
{
    static const QMap<int, QString> titles{
        {0, AutoUpdateWindow::tr("Version")},
        {1, AutoUpdateWindow::tr("Status")},
        {2, AutoUpdateWindow::tr("Date")},
        {3, AutoUpdateWindow::tr("Notes")},
        {4, AutoUpdateWindow::tr("More information")},
    };
    return titles;
}

// A link the dialog opens: http or https with a host, nothing else the
// server might name (file:, javascript:, a program's own scheme).
bool isWebLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

AutoUpdateWindow::AutoUpdateWindow(AutoUpdatable* app, AutoUpdate* update, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , ui(new Ui_AutoUpdateWindow)
    , m_app(app)
    , m_autoUpdate(update)
{
    const QMap<int, QString>& titles = columnTitles();
    // A checker made here is a child of the dialog and goes with it; one passed in is merely used,
    // and has to outlive the dialog's use of it.
    if (!m_autoUpdate)
        m_autoUpdate = new AutoUpdate(m_app, this);
    // Applies to a checker passed in as well, and is not switched back when the dialog closes.
    m_autoUpdate->setAllowMessageBoxes(true);

    ui->setupUi(this);
    ui->newVersionTextLabel->hide();
    ui->failureLabel->hide();
    ui->versionTableWidget->hide();
    ui->availableVersionsLabel->hide();
    ui->retrievingLabel->show();

    connect(m_autoUpdate, &AutoUpdate::versionsUpdated, this, &AutoUpdateWindow::updateVersionTable);
    connect(m_autoUpdate, &AutoUpdate::failedToGetVersions, this, &AutoUpdateWindow::reportUpdateFailure);

    QTableWidget* table = ui->versionTableWidget;
    table->setColumnCount(5);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    QStringList labels;
    for (int c = 0; c < 5; ++c)
        labels << titles.value(c);
    table->setHorizontalHeaderLabels(labels);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(table, &QTableWidget::itemSelectionChanged, this, &AutoUpdateWindow::selectionChanged);

    ui->updatePushButton->setEnabled(false);
    ui->updatePushButton->setText(tr("Download"));
    ui->updatePushButton->setToolTip(tr("Download the selected item"));
    connect(ui->updatePushButton, &QPushButton::clicked, this, &AutoUpdateWindow::doUpdate);

    // The interval controls get their values before their signals are connected, so opening the
    // dialog does not emit updateIntervalChanged. With an interval of 0 the box is unticked and 7
    // is merely the value proposed once it is ticked.
    const int interval = m_app->updateCheckInterval();
    if (interval != 0) {
        ui->updateIntervalSpinBox->setValue(interval);
        ui->updateIntervalSpinBox->setEnabled(true);
        ui->intervalCheckBox->setChecked(true);
    } else {
        ui->updateIntervalSpinBox->setValue(7);
        ui->updateIntervalSpinBox->setEnabled(false);
        ui->intervalCheckBox->setChecked(false);
    }
    connect(ui->intervalCheckBox, &QCheckBox::clicked, this, &AutoUpdateWindow::intervalChanged);
    connect(ui->updateIntervalSpinBox, &QSpinBox::valueChanged, this, &AutoUpdateWindow::intervalChanged);

    QSettings settings;
    const bool acceptBeta = settings
                                .value(QStringLiteral("%1/%2").arg(QLatin1String(autoupdate::UPDATE_CHECK_SECTION),
                                                                   QLatin1String(autoupdate::UPDATE_CHECK_BETA_LABEL)),
                                       false)
                                .toBool();
    if (m_app->showBetaOption()) {
        ui->betaCheckBox->setChecked(acceptBeta);
        connect(ui->betaCheckBox, &QCheckBox::clicked, this, [this](bool checked) {
            // Emitted before the table is rebuilt: updateVersionTable asks isNewVersionAvailable,
            // which reads the stored beta setting, so a directly connected receiver can store the
            // new choice first. The row filter itself reads the check box.
            emit betaChanged(checked);
            updateVersionTable();
        });
    } else {
        ui->betaCheckBox->hide();
    }

    // Comes last, since both branches rely on the connections and the beta box set up above.
    if (!m_autoUpdate->versions().isEmpty())
        updateVersionTable();
    else
        m_autoUpdate->refresh();
}

AutoUpdateWindow::~AutoUpdateWindow()
{
    delete ui;
}

void AutoUpdateWindow::setNewVersionText(const QString& text)
{
    ui->newVersionTextLabel->setText(text);
}

void AutoUpdateWindow::updateVersionTable()
{
    ui->failureLabel->hide();
    ui->retrievingLabel->hide();
    ui->versionTableWidget->show();
    ui->availableVersionsLabel->show();

    const DvVersion current = m_app->currentVersion();
    const QList<AutoUpdate::Version> all = m_autoUpdate->versions();
    QTableWidget* table = ui->versionTableWidget;
    table->clearContents();
    // Each link handler holds the row and address of an earlier fill. Left connected, a click
    // would also open the link that row used to have.
    for (const QMetaObject::Connection& c : m_linkConnections)
        disconnect(c);
    m_linkConnections.clear();

    const bool showBeta = ui->betaCheckBox->isChecked() && m_app->showBetaOption();
    QList<AutoUpdate::Version> listed;
    for (const AutoUpdate::Version& v : all)
        if (showBeta || !v.beta)
            listed << v;

    // Stays false when the running version is not among the listed ones, and therefore also
    // whenever betas are filtered out.
    bool runningBeta = false;
    for (const AutoUpdate::Version& v : listed) {
        if (AutoUpdate::compareVersions(AutoUpdate::fromInternalVersion(v.name), current) == 0) {
            runningBeta = v.beta;
            break;
        }
    }

    // Numeric order (1.10.0 after 1.9.0), unlike the checker's text order.
    std::stable_sort(listed.begin(), listed.end(), [](const AutoUpdate::Version& a, const AutoUpdate::Version& b) {
        // Versions with equal numbers keep the checker's order, as the sort is stable.
        return AutoUpdate::compareVersions(AutoUpdate::fromInternalVersion(a.name),
                                           AutoUpdate::fromInternalVersion(b.name))
               < 0;
    });
    const int count = int(listed.size());
    table->setRowCount(count);

    int selectRow = -1;
    for (int i = 0; i < count; ++i) {
        const AutoUpdate::Version& v = listed[i];
        // The list is ascending, so with three versions index 0 goes to row 2 and index 2 to row
        // 0.
        const int row = count - 1 - i; // the newest on top
        const DvVersion number = AutoUpdate::fromInternalVersion(v.name);

        auto* name = new QTableWidgetItem(v.version);
        // The cell shows "1.10.0" but keeps "v1_10_0", the form updateToVersion searches for.
        name->setData(Qt::UserRole, v.name);
        table->setItem(row, 0, name);
        table->setItem(row, 1, new QTableWidgetItem(v.releaseType));
        // Formatted in UTC, so the day does not depend on the user's time zone: 1700000000000 is
        // 14 Nov 2023 everywhere, though it is already the 15th two hours further east.
        table->setItem(row, 2,
                       new QTableWidgetItem(QDateTime::fromMSecsSinceEpoch(v.date, Qt::UTC).toString(tr("d MMM yyyy"))));

        const QUrl link(v.infoUrl);
        if (!v.infoLabel.isEmpty() && !v.infoUrl.isEmpty()) {
            if (isWebLink(link)) {
                auto* info = new QTableWidgetItem(v.infoLabel);
                info->setToolTip(tr("Click to open in a web browser"));
                QFont font = info->font();
                font.setUnderline(true);
                info->setFont(font);
                table->setItem(row, 4, info);
                // The table has one click signal for all cells, so each link adds a handler that
                // reacts to its own row in column 4.
                m_linkConnections << connect(table, &QTableWidget::cellClicked, this, [row, link](int r, int c) {
                    if (r == row && c == 4)
                        QDesktopServices::openUrl(link);
                });
            } else {
                DAVREL_LOG_TO(m_app->journaller(), davrel::JL_ALERT, "updateVersionTable",
                              "Not offering the link of version " << v.version.toStdString()
                                                                   << ": only http and https are opened");
            }
        }

        const int order = AutoUpdate::compareVersions(number, current);
        table->setItem(row, 3,
                       new QTableWidgetItem(order < 0    ? tr("Older than current")
                                            : order == 0 ? tr("Current version")
                                                         : tr("Newer than current")));
        // Runs from oldest to newest, so a later match replaces an earlier one. The first newer
        // version is taken whatever it is; after that a beta replaces it only if the running
        // version is a beta. Running stable 1.0.0 with 1.1.0 beta, 1.2.0 stable and 1.3.0 beta
        // selects 1.2.0; a running beta selects 1.3.0.
        if (order > 0 && (selectRow < 0 || runningBeta || !v.beta))
            selectRow = row;
    }
    // Selecting a row reaches selectionChanged through the table's signal; with nothing to select
    // it is called directly, so the button is disabled.
    if (selectRow >= 0)
        table->selectRow(selectRow);
    else
        selectionChanged();

    if (m_autoUpdate->isNewVersionAvailable())
        ui->newVersionTextLabel->show();
}

void AutoUpdateWindow::reportUpdateFailure()
{
    ui->failureLabel->setText(
        tr("Failed to get version information from Davrel update server at %1").arg(m_autoUpdate->serverString()));
    ui->failureLabel->show();
    ui->retrievingLabel->hide();
    ui->versionTableWidget->hide();
    ui->newVersionTextLabel->hide();
    // Called after the table is hidden, because a hidden table is what disables the button even if
    // a row is still selected.
    selectionChanged();
}

void AutoUpdateWindow::selectionChanged()
{
    // The table counts as shown unless it was hidden: a row preselected
    // before the dialog appears enables the button too.
    const bool tableShown = !ui->versionTableWidget->isHidden();
    ui->updatePushButton->setEnabled(tableShown && !ui->versionTableWidget->selectedItems().isEmpty());
}

void AutoUpdateWindow::doUpdate()
{
    const QList<QTableWidgetItem*> selected = ui->versionTableWidget->selectedItems();
    if (selected.isEmpty())
        return;
    // The selected item may be in any column, so the name is fetched from column 0 of its row.
    const QTableWidgetItem* name = ui->versionTableWidget->item(selected.first()->row(), 0);
    if (!name)
        return;
    m_autoUpdate->updateToVersion(name->data(Qt::UserRole).toString(), m_app);
}

// Serves both the check box and the spin box. Unticking reports 0, which stands for no automatic
// check, but leaves the number in the spin box, so ticking again reports the same number of days.
void AutoUpdateWindow::intervalChanged()
{
    if (!ui->intervalCheckBox->isChecked()) {
        ui->updateIntervalSpinBox->setEnabled(false);
        emit updateIntervalChanged(0);
    } else {
        ui->updateIntervalSpinBox->setEnabled(true);
        emit updateIntervalChanged(ui->updateIntervalSpinBox->value());
    }
}
