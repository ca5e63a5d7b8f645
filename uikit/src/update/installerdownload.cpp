// The installer download: the download policy (which addresses, which file
// names), the body streamed into a hidden part file in the chosen folder, the
// progress dialog, redirects and the rename of the finished file under a name
// that replaces nothing. Its texts are the update checker's ("AutoUpdate").
#include "update/installerdownload.h"

#include "update/updateservercomm.h"

#include <davrel_settingsstore.h>
#include <journaller.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QSslError>
#include <QTemporaryFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Bytes a part file may be asked to hold in one write; the reply's buffer
// is bounded by it too, so the body never sits in memory whole.
constexpr qint64 kReadBufferSize = 1 << 20;
constexpr int kMaxRedirects = 5;
// The redirects a reply followed: when a chain of them does not end, Qt
// ends the reply without an error and with a status that is no answer
// (100).
const char* const kRedirectsProperty = "davrelRedirects";
constexpr int kMaxFileNameBytes = 200;
// The longest ending kept whole when a long name is cut.
constexpr int kMaxExtensionBytes = 16;

std::atomic<bool> gAllowLoopbackHttp{false};

std::string text(const QString& s)
{
    return s.toUtf8().toStdString();
}

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Renames without ever replacing an existing file: renameat2 with
// RENAME_NOREPLACE, or link and unlink where the file system lacks it.
bool renameNoReplace(const QString& from, const QString& to, int* error)
{
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        *error = errno;
        return false;
    }
#endif
    if (::link(f.constData(), t.constData()) != 0) {
        *error = errno;
        return false;
    }
    ::unlink(f.constData());
    return true;
}

// "name (n).ext" for the n-th choice of a file name (n >= 2).
QString numberedName(const QString& name, int n)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QStringLiteral("%1 (%2)").arg(name).arg(n);
    return QStringLiteral("%1 (%2)%3").arg(name.left(dot)).arg(n).arg(name.mid(dot));
}

// Cuts text to at most maxBytes of UTF-8 without splitting a character.
QString cutToUtf8(const QString& s, int maxBytes)
{
    QString out;
    int bytes = 0;
    for (int i = 0; i < s.size();) {
        const int n = (s.at(i).isHighSurrogate() && i + 1 < s.size()) ? 2 : 1;
        const QString c = s.mid(i, n);
        const int b = int(c.toUtf8().size());
        if (bytes + b > maxBytes)
            break;
        out += c;
        bytes += b;
        i += n;
    }
    return out;
}

// The texts keep the update checker's translation context.
QString trText(const char* source)
{
    return QCoreApplication::translate("AutoUpdate", source);
}

} // namespace

// ---- download policy ------------------------------------------------------------

void InstallerDownload::setAllowLoopbackHttpForTests(bool allow)
{
    gAllowLoopbackHttp = allow;
}

QString InstallerDownload::urlRefusal(const QUrl& url)
{
    if (!url.isValid() || url.isRelative())
        return trText(QT_TRANSLATE_NOOP("AutoUpdate", "The installer address \"%1\" is not a valid URL"))
            .arg(url.toString(QUrl::RemoveUserInfo));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") && !url.host().isEmpty())
        return QString();
    if (scheme == QLatin1String("http") && !url.host().isEmpty() && gAllowLoopbackHttp.load()
        && isLoopbackHost(url.host()))
        return QString();
    return trText(QT_TRANSLATE_NOOP("AutoUpdate", "Installers are only downloaded over https, not from %1"))
        .arg(url.toString(QUrl::RemoveUserInfo));
}

QString InstallerDownload::installerFileName(const QUrl& url)
{
    // The path as sent (still percent-encoded), so that an encoded slash
    // stays inside the last segment.
    const QString path = url.path(QUrl::FullyEncoded);
    const QString segment = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
    QString name;
    name.reserve(decoded.size());
    static const QString reserved = QStringLiteral("/\\:*?\"<>|");
    for (const QChar c : decoded) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || reserved.contains(c) || c == QChar(0xfffd))
            name += QLatin1Char('_');
        else
            name += c;
    }
    // No hidden file, no "." or "..", nothing that ends in a dot or a blank.
    auto trimmable = [](QChar c) { return c == QLatin1Char('.') || c.isSpace(); };
    while (!name.isEmpty() && trimmable(name.front()))
        name.remove(0, 1);
    while (!name.isEmpty() && trimmable(name.back()))
        name.chop(1);
    if (name.toUtf8().size() > kMaxFileNameBytes) {
        // Cut the stem, never the extension that says what the file is.
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        QString extension = dot > 0 ? name.mid(dot) : QString();
        if (extension.toUtf8().size() > kMaxExtensionBytes)
            extension.clear();
        QString stem = cutToUtf8(extension.isEmpty() ? name : name.left(dot),
                                 kMaxFileNameBytes - int(extension.toUtf8().size()));
        while (!stem.isEmpty() && trimmable(stem.back()))
            stem.chop(1);
        name = (stem.isEmpty() ? QStringLiteral("installer") : stem) + extension;
    }
    return name.isEmpty() ? QStringLiteral("installer") : name;
}

// ---- download --------------------------------------------------------------------------

InstallerDownload::InstallerDownload(QNetworkAccessManager* manager, davrel::Journaller* journal, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_journal(journal)
{
    if (m_manager)
        connect(m_manager, &QNetworkAccessManager::finished, this, &InstallerDownload::replyFinished);
}

InstallerDownload::~InstallerDownload()
{
    if (m_manager)
        disconnect(m_manager, nullptr, this, nullptr);
    if (m_reply) {
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        delete reply;
    }
    discardPartFile();
    delete m_progressDialog.data();
}

bool InstallerDownload::start(const QUrl& address, const QString& folder)
{
    if (m_reply || !m_manager)
        return false; // one download at a time
    QUrl url = address;
    const QString refusal = urlRefusal(url);
    if (!refusal.isEmpty()) {
        emit failed(refusal);
        return false;
    }
    if (url.scheme() == QLatin1String("http"))
        url.setUserInfo(QString()); // no credentials in the clear

    m_targetName = installerFileName(url);
    m_part = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral(".%1.XXXXXX.part").arg(m_targetName)));
    if (!m_part->open()) {
        const QString path = QDir(folder).filePath(m_targetName);
        DAVREL_LOG_TO(m_journal, davrel::JL_ERROR, "updateToVersion",
                      "Failed to create file " << text(path) << ": " << text(m_part->errorString()));
        const QString reason =
            trText(QT_TRANSLATE_NOOP("AutoUpdate", "Failed to create file %1: %2")).arg(path, m_part->errorString());
        m_part.reset();
        emit failed(reason);
        return false;
    }
    m_writeError.clear();
    m_refusal.clear();
    m_sslErrorText.clear();
    m_userCancelled = false;
    m_dialogClosePending = false;

    auto* dialog =
        new QProgressDialog(trText(QT_TRANSLATE_NOOP("AutoUpdate", "Downloading update, this may take a few minutes")),
                            trText(QT_TRANSLATE_NOOP("AutoUpdate", "Cancel")), 0, 1000);
    dialog->setValue(0);
    dialog->setModal(true);
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog->setMinimumDuration(200);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    connect(dialog, &QProgressDialog::canceled, this, &InstallerDownload::cancel);
    m_progressDialog = dialog;
    dialog->show();

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Qt ends a transfer without a byte for this long with OperationCanceledError.
    request.setTransferTimeout(m_stallTimeoutMs);
    if (url.scheme() == QLatin1String("http")) {
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    QNetworkReply* reply = m_manager->get(request);
    m_reply = reply;
    reply->setReadBufferSize(kReadBufferSize);
    connect(reply, &QNetworkReply::downloadProgress, this, &InstallerDownload::updateProgress);
    connect(reply, &QIODevice::readyRead, this, &InstallerDownload::readBody);
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& target) {
        if (reply != m_reply)
            return;
        reply->setProperty(kRedirectsProperty, reply->property(kRedirectsProperty).toInt() + 1);
        const QString why = urlRefusal(target);
        if (!why.isEmpty() || (target.scheme() == QLatin1String("http") && !target.userInfo().isEmpty())) {
            m_refusal = why.isEmpty()
                            ? trText(QT_TRANSLATE_NOOP("AutoUpdate", "Refused a redirect that carries credentials over http"))
                            : why;
            reply->abort();
            return;
        }
        emit reply->redirectAllowed();
    });
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError>& errors) {
        // Never ignored: the reply fails, and nothing is tried again.
        if (reply == m_reply)
            m_sslErrorText = UpdateServerComm::generateSslErrorMessage(errors);
    });
    return true;
}

void InstallerDownload::readBody()
{
    if (m_reply && sender() == m_reply)
        writeBody(m_reply);
}

void InstallerDownload::writeBody(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200 || !m_writeError.isEmpty() || !m_part) {
        reply->readAll(); // an error page or a body no longer wanted
        return;
    }
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(kReadBufferSize);
        if (chunk.isEmpty())
            break;
        // A short write is followed by another, which reports the reason
        // (a full disk, a file too large).
        for (qint64 at = 0; at < chunk.size();) {
            const qint64 n = m_part->write(chunk.constData() + at, chunk.size() - at);
            if (n <= 0) {
                m_writeError = m_part->errorString();
                reply->abort(); // replyFinished runs before abort returns
                return;
            }
            at += n;
        }
    }
}

void InstallerDownload::updateProgress(qint64 received, qint64 total)
{
    if (sender() != m_reply || !m_reply)
        return;
    emit progress(received, total > 0 ? total : (total == 0 && received == 0 ? 0 : -1));
    if (!m_progressDialog)
        return;
    // QProgressDialog::setValue of a modal dialog processes events, which
    // can finish the download: the dialog is then closed after it returns.
    m_inDialogUpdate = true;
    if (total <= 0) {
        // Unknown size, or an empty body: a busy indicator.
        if (m_progressDialog->maximum() != 0)
            m_progressDialog->setRange(0, 0);
    } else {
        if (m_progressDialog->maximum() == 0)
            m_progressDialog->setRange(0, 1000);
        const double share = std::min(1.0, std::max(0.0, double(received) / double(total)));
        m_progressDialog->setValue(int(std::lround(share * 1000.0)));
    }
    m_inDialogUpdate = false;
    if (m_dialogClosePending)
        closeProgressDialog();
}

void InstallerDownload::cancel()
{
    if (!m_reply)
        return;
    m_userCancelled = true;
    m_reply->abort();
}

void InstallerDownload::closeProgressDialog()
{
    if (m_inDialogUpdate) {
        m_dialogClosePending = true;
        if (m_progressDialog)
            m_progressDialog->hide();
        return;
    }
    m_dialogClosePending = false;
    if (m_progressDialog) {
        QProgressDialog* dialog = m_progressDialog;
        m_progressDialog = nullptr;
        dialog->disconnect(this);
        dialog->hide();
        // Possibly inside the dialog's own canceled signal.
        dialog->deleteLater();
    }
}

void InstallerDownload::discardPartFile()
{
    if (m_part) {
        m_part->close();
        m_part->remove();
        m_part.reset();
    }
}

QString InstallerDownload::finishFile(QString* error)
{
    if (!m_part->flush()) {
        *error = m_part->errorString();
        return QString();
    }
    const QString partPath = m_part->fileName();
    // On the disk before it gets its name; a failed sync fails the download.
    if (const int failed = davrel::syncDescriptor(m_part->handle())) {
        *error = davrel::systemReasonText(failed);
        return QString();
    }
    m_part->close();
    if (m_part->error() != QFileDevice::NoError) {
        *error = m_part->errorString();
        return QString();
    }
    m_part->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                           | QFileDevice::ReadOther);
    const QDir folder = QFileInfo(partPath).absoluteDir();
    for (int n = 1; n < 1000; ++n) {
        const QString path = folder.filePath(n == 1 ? m_targetName : numberedName(m_targetName, n));
        int e = 0;
        if (renameNoReplace(partPath, path, &e)) {
            m_part->setAutoRemove(false);
            m_part.reset();
            // The file is whole under its name; only the rename may not
            // last a power loss.
            if (const int failed = davrel::syncFolderOf(QFile::encodeName(path).toStdString())) {
                *error = trText(QT_TRANSLATE_NOOP("AutoUpdate", "cannot sync the folder %1: %2"))
                             .arg(folder.absolutePath(), davrel::systemReasonText(failed));
                return QString();
            }
            return path;
        }
        if (e != EEXIST) {
            *error = QString::fromLocal8Bit(std::strerror(e));
            return QString();
        }
    }
    *error = trText(QT_TRANSLATE_NOOP("AutoUpdate", "Too many files named %1")).arg(m_targetName);
    return QString();
}

void InstallerDownload::replyFinished(QNetworkReply* reply)
{
    // Every reply of the shared manager arrives here; only the download's
    // own is handled, any other is left to its owner untouched.
    if (!reply || reply != m_reply)
        return;
    m_reply = nullptr;
    reply->disconnect(this);
    closeProgressDialog();
    const QString url = reply->request().url().toString(QUrl::RemoveUserInfo);
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.toInt();
    const QNetworkReply::NetworkError error = reply->error();

    if (!m_writeError.isEmpty()) {
        const QString path = QDir(QFileInfo(m_part ? m_part->fileName() : QString()).absolutePath()).filePath(m_targetName);
        DAVREL_LOG_TO(m_journal, davrel::JL_ERROR, "replyFinished",
                      "Failed to write file " << text(path) << ": " << text(m_writeError));
        discardPartFile();
        const QString reason = trText(QT_TRANSLATE_NOOP("AutoUpdate", "Failed to write %1: %2")).arg(path, m_writeError);
        emit failed(reason);
    } else if (!m_refusal.isEmpty()) {
        discardPartFile();
        DAVREL_LOG_TO(m_journal, davrel::JL_ERROR, "replyFinished", text(m_refusal));
        emit failed(m_refusal);
    } else if (error == QNetworkReply::NoError && status == 200) {
        // The last bytes, then the file under its own name.
        writeBody(reply);
        QString why;
        const QString path = m_writeError.isEmpty() ? finishFile(&why) : QString();
        if (path.isEmpty()) {
            if (why.isEmpty())
                why = m_writeError;
            const QString target = m_part ? QFileInfo(m_part->fileName()).absoluteDir().filePath(m_targetName)
                                          : m_targetName;
            DAVREL_LOG_TO(m_journal, davrel::JL_ERROR, "replyFinished",
                          "Failed to write file " << text(target) << ": " << text(why));
            discardPartFile();
            const QString reason = trText(QT_TRANSLATE_NOOP("AutoUpdate", "Failed to write %1: %2")).arg(target, why);
            emit failed(reason);
        } else {
            DAVREL_LOG_TO(m_journal, davrel::JL_DEBUG, "replyFinished",
                          "Downloaded " << text(url) << " to " << text(path));
            emit finished(path);
        }
    } else if (m_userCancelled && error == QNetworkReply::OperationCanceledError) {
        discardPartFile();
        emit cancelled();
    } else if (error == QNetworkReply::OperationCanceledError && m_stallTimeoutMs > 0) {
        // Not the user's cancel: the transfer time-out.
        discardPartFile();
        const QString reason = trText(QT_TRANSLATE_NOOP("AutoUpdate", "The download of %1 stalled: no data for %2 s"))
                                   .arg(url)
                                   .arg(m_stallTimeoutMs / 1000.0, 0, 'g', 3);
        DAVREL_LOG_TO(m_journal, davrel::JL_ERROR, "replyFinished", text(reason));
        emit failed(reason);
    } else if (error == QNetworkReply::TooManyRedirectsError ||
               (error == QNetworkReply::NoError && reply->property(kRedirectsProperty).toInt() > 0 &&
                (status < 200 || (status >= 300 && status < 400)))) {
        discardPartFile();
        const QString reason =
            trText(QT_TRANSLATE_NOOP("AutoUpdate", "Too many redirects (more than %1) when requesting file at %2"))
                .arg(kMaxRedirects)
                .arg(url);
        DAVREL_LOG_TO(m_journal, davrel::JL_ERROR, "replyFinished", text(reason));
        emit failed(reason);
    } else if (statusValue.isValid() && status == 404) {
        discardPartFile();
        emit failed(trText(QT_TRANSLATE_NOOP("AutoUpdate", "Update file not found at %1")).arg(url));
    } else if (statusValue.isValid() && status != 200) {
        discardPartFile();
        const QString reason = trText(QT_TRANSLATE_NOOP("AutoUpdate", "Server returned \"%1: %2\" when requesting file at %3"))
                                   .arg(status)
                                   .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), url);
        emit failed(reason);
    } else {
        discardPartFile();
        QString reason = reply->errorString();
        if (!m_sslErrorText.isEmpty())
            reason += QLatin1Char('\n') + m_sslErrorText;
        DAVREL_LOG_TO(m_journal, davrel::JL_ERROR, "replyFinished", "Download of " << text(url) << " failed: " << text(reason));
        emit failed(reason);
    }
    reply->deleteLater();
}
