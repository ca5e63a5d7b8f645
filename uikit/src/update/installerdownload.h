// The download of one installer over https into a folder: the download
// policy (which addresses, which file names), the body streamed into a
// hidden part file in the folder, the progress dialog with its Cancel
// button, the stall time-out, refused and counted redirects, and the rename
// of the finished file under a name that replaces nothing. One download at
// a time; it lives on the GUI thread and uses the library's shared network
// manager. The update checker (AutoUpdate) runs it and passes its signals on.
#pragma once

#include "uikit_export.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QProgressDialog;
class QTemporaryFile;

namespace davrel {
class Journaller;
}

class UIKIT_EXPORT InstallerDownload : public QObject
{
    Q_OBJECT
public:
    // manager: the network manager replies come from (not owned, outlives
    // this); journal: for the download's entries (not owned; may be null).
    InstallerDownload(QNetworkAccessManager* manager, davrel::Journaller* journal, QObject* parent = nullptr);
    // Ends a running download without a signal and removes its part file.
    ~InstallerDownload() override;

    // Starts fetching url into folder; false when it cannot start (another
    // download runs; or failed() was sent: the address is refused, the part
    // file cannot be made).
    bool start(const QUrl& url, const QString& folder);
    // Ends the running download as the user's cancel (cancelled() is sent).
    void cancel();
    bool isRunning() const { return m_reply != nullptr; }

    // A download that receives no byte for this long fails as stalled
    // (default 60 s); 0 waits for ever. Applies to downloads started later.
    void setStallTimeout(int ms) { m_stallTimeoutMs = ms < 0 ? 0 : ms; }
    int stallTimeout() const { return m_stallTimeoutMs; }

    // Why an installer at url may not be fetched (empty: it may). Only https
    // addresses with a host are fetched; plain http only to a loopback host
    // and only while allowLoopbackHttpForTests is set.
    static QString urlRefusal(const QUrl& url);
    // The safe file name for an installer at url: the text after the last
    // slash of the URL's path (query and fragment dropped), percent-decoded,
    // without separators, control or reserved characters, without leading
    // and trailing dots and blanks, at most 200 bytes of UTF-8 (a long name
    // loses the end of its stem, not its extension); "installer" when
    // nothing is left.
    static QString installerFileName(const QUrl& url);
    // Test seam: lets downloads use plain http to 127.0.0.1, ::1 and
    // localhost (never credentials or cookies). Off by default.
    static void setAllowLoopbackHttpForTests(bool allow);

signals:
    // total is -1 while the size is unknown.
    void progress(qint64 received, qint64 total);
    // The installer is complete at path.
    void finished(const QString& path);
    // The download could not start or did not finish (not sent for a cancel).
    void failed(const QString& reason);
    // The user cancelled the running download.
    void cancelled();

private slots:
    void replyFinished(QNetworkReply* reply);
    void readBody();
    void updateProgress(qint64 received, qint64 total);

private:
    void writeBody(QNetworkReply* reply);
    void closeProgressDialog();
    void discardPartFile();
    QString finishFile(QString* error);

    QNetworkAccessManager* m_manager;
    davrel::Journaller* m_journal;
    QPointer<QProgressDialog> m_progressDialog;
    QNetworkReply* m_reply = nullptr;
    QString m_targetName;                   // safe file name in the folder
    std::unique_ptr<QTemporaryFile> m_part; // the body as it arrives
    QString m_writeError;                   // set when writing the body failed
    QString m_refusal;                      // set when a redirect was refused
    QString m_sslErrorText;                 // the TLS errors of the reply
    bool m_userCancelled = false;
    int m_stallTimeoutMs = 60000;
    bool m_inDialogUpdate = false;          // QProgressDialog::setValue may process events
    bool m_dialogClosePending = false;
};
