// korhost update-dialog: the update dialog filled from an update server,
// rendered offscreen and saved as a picture.
//
//   korhost update-dialog --server HOST:PORT --id PRODUCT --current X.Y.Z [--beta] [--ca FILE] --png FILE
//
// The dialog asks the server for the product's versions (waiting at most
// 90 s, longer than the client's own time-outs) as the running version
// X.Y.Z would; --beta
// checks its beta box. Prints the rows of the table (the selected one
// marked) as JSON and saves the picture; exits with status 1 when the
// versions could not be had (the picture then shows the failure).

#include "update/autoupdate.h"
#include "update/autoupdatewindow.h"

#include "commands.h"
#include "updatecommands.h"

#include <davrel_picturefile.h>
#include <davrel_settingsstore.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>

#include <cstring>

namespace {

// Sets "UpdateCheck/AcceptBeta" for the dialog's run and puts the user's
// own value back afterwards.
class BetaSetting
{
public:
    explicit BetaSetting(bool beta) : m_key(QStringLiteral("UpdateCheck/AcceptBeta"))
    {
        m_failure = davrel::storeSettings(QSettings().fileName(), [&](QSettings& s) {
            m_had = s.contains(m_key);
            m_old = s.value(m_key);
            s.setValue(m_key, beta);
        });
    }
    ~BetaSetting()
    {
        if (!m_failure.isEmpty())
            return;
        const QString fileName = QSettings().fileName();
        const QString failure = davrel::storeSettings(fileName, [&](QSettings& s) {
            if (m_had)
                s.setValue(m_key, m_old);
            else
                s.remove(m_key);
        });
        if (!failure.isEmpty())
            printError(QStringLiteral("cannot put %1 back in %2: %3").arg(m_key, fileName, failure));
    }
    // Why the setting could not be stored; empty when it was.
    QString failure() const { return m_failure; }

private:
    QString m_key;
    bool m_had = false;
    QVariant m_old;
    QString m_failure;
};

QJsonObject tableToJson(const AutoUpdateWindow& dialog)
{
    QJsonObject out;
    const auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("versionTableWidget"));
    const auto* failure = dialog.findChild<QLabel*>(QStringLiteral("failureLabel"));
    const auto* button = dialog.findChild<QPushButton*>(QStringLiteral("updatePushButton"));
    const auto* news = dialog.findChild<QLabel*>(QStringLiteral("newVersionTextLabel"));
    QJsonArray rows;
    if (table && !table->isHidden()) {
        for (int r = 0; r < table->rowCount(); ++r) {
            QJsonObject row;
            const char* const keys[] = {"version", "status", "date", "notes", "info"};
            for (int c = 0; c < 5; ++c) {
                const QTableWidgetItem* item = table->item(r, c);
                row.insert(QLatin1String(keys[c]), item ? item->text() : QString());
            }
            const QTableWidgetItem* name = table->item(r, 0);
            row.insert(QStringLiteral("name"), name ? name->data(Qt::UserRole).toString() : QString());
            row.insert(QStringLiteral("selected"), name && name->isSelected());
            rows.append(row);
        }
    }
    out.insert(QStringLiteral("rows"), rows);
    out.insert(QStringLiteral("failure"), failure && !failure->isHidden() ? failure->text() : QString());
    out.insert(QStringLiteral("downloadEnabled"), button && button->isEnabled());
    out.insert(QStringLiteral("newVersion"), news && !news->isHidden());
    return out;
}

} // namespace

int updateDialogCommand(const CommandLine& cl)
{
    if (!cl.arguments.isEmpty())
        return cl.usageError(QStringLiteral("update-dialog takes no arguments"));
    UpdateServerOptions server;
    if (!parseServerOption(cl.value("server"), &server))
        return cl.usageError(QStringLiteral("--server needs HOST:PORT"));
    if (!cl.isSet("id") || !cl.isSet("png") || !cl.isSet("current"))
        return cl.usageError(QStringLiteral("update-dialog needs --id PRODUCT, --current X.Y.Z and --png FILE"));
    DvVersion current;
    if (DvVersion_fromString(&current, cl.value("current").toUtf8().constData()) != 0)
        return cl.usageError(QStringLiteral("--current needs a version X.Y.Z"));
    // Seconds: past the client's own time-outs (15 s to connect, 60 s for
    // a reply), so that a server that never answers ends in the dialog's
    // own failure, which the picture and the JSON then show.
    const int timeout = 90;
    if (const int status = prepareTls(cl))
        return status;

    BetaSetting beta(cl.isSet("beta"));
    if (!beta.failure().isEmpty()) {
        printError(QStringLiteral("cannot store UpdateCheck/AcceptBeta in %1: %2")
                       .arg(QSettings().fileName(), beta.failure()));
        return 1;
    }
    CommandLineApp app(cl.value("id"), server, current, 7);
    AutoUpdate update(&app);
    QEventLoop loop;
    bool answered = false;
    bool failed = false;
    QObject::connect(&update, &AutoUpdate::versionsUpdated, &loop, [&] {
        answered = true;
        loop.quit();
    });
    QObject::connect(&update, &AutoUpdate::failedToGetVersions, &loop, [&] {
        answered = failed = true;
        loop.quit();
    });
    AutoUpdateWindow dialog(&app, &update);
    dialog.setNewVersionText(QStringLiteral("A newer version of %1 is available.").arg(app.productName()));
    dialog.show();
    QTimer::singleShot(timeout * 1000, &loop, &QEventLoop::quit);
    if (!answered)
        loop.exec();
    // Let the layout settle before the picture is taken.
    QCoreApplication::processEvents();
    const QString png = cl.value("png");
    QString why;
    const bool saved = davrel::savePng(dialog.grab().toImage(), png, &why);
    QJsonObject out = tableToJson(dialog);
    out.insert(QStringLiteral("picture"), png);
    if (!printJson(QJsonDocument(out)))
        return 2;
    if (!saved) {
        printError(QStringLiteral("cannot write %1: %2").arg(png, why));
        return 1;
    }
    if (!answered) {
        printError(QStringLiteral("update-dialog: no versions from %1 within %2 s").arg(cl.value("server")).arg(timeout));
        return 1;
    }
    if (failed) {
        printError(QStringLiteral("update-dialog: %1").arg(out.value(QStringLiteral("failure")).toString()));
        return 1;
    }
    return 0;
}
