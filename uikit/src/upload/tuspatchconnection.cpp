/*
 * Sends one range of a file as the body of an HTTP/1.1 PATCH over a socket it drives itself, and
 * reads the head of the answer. send() builds the request head and either reuses the kept
 * connection or opens one; startWriting() queues the head, and fill() then feeds file blocks as
 * the socket drains. Socket signals and the stall timer lead to finish(), which posts finished()
 * through the event loop. m_phase decides how each signal is taken, and m_request numbers the
 * requests so that calls queued for an earlier one do nothing.
 */
#include "upload/tuspatchconnection.h"

#include <QFile>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

namespace {

constexpr qint64 kBlock = 256 * 1024;         // read from the file at a time
constexpr qint64 kHighWater = 1024 * 1024;    // at most this much waits in the socket
constexpr qint64 kProgressStep = 256 * 1024;  // progress at least this far apart
constexpr qsizetype kMaxHead = 64 * 1024;     // an answer's status line and headers
constexpr qint64 kTurn = 4 * 1024 * 1024;     // written straight to the socket before other events run

bool isTokenChar(char c)
{
    if (c >= '0' && c <= '9')
        return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    // The explicit length of 15 keeps the string's closing NUL out of the search, so a NUL
    // character is no token character.
    return std::char_traits<char>::find("!#$%&'*+-.^_`|~", 15, c) != nullptr;
}

bool isToken(const QByteArray& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// CR or LF would end the header line early and turn the rest of the value into a line of its own.
bool isFieldValue(const QByteArray& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Whether a comma-separated header value holds token (without case).
bool hasToken(const QByteArray& value, const char* token)
{
    // Compares whole trimmed parts, so "keep-alive, Close" holds "close" but "closed" does not.
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QNetworkReply::NetworkError networkErrorOf(QAbstractSocket::SocketError e)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

QByteArray TusPatchConnection::Answer::header(const char* name) const
{
    // The first header of that name wins; an absent one gives an empty array, which looks the same
    // as a header with an empty value.
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

TusPatchConnection::TusPatchConnection(QObject* parent) : QObject(parent)
{
    m_stall = new QTimer(this);
    m_stall->setSingleShot(true);
    connect(m_stall, &QTimer::timeout, this, &TusPatchConnection::onStalled);
}

TusPatchConnection::~TusPatchConnection()
{
    // abort() also detaches the socket's signals, so none of them reaches a half-destroyed object.
    abort();
}

void TusPatchConnection::send(const QUrl& url, const Headers& headers, const QSslConfiguration& tls, QFile* file,
                              qint64 start, qint64 length, int stallTimeoutMs, BlockSink sink)
{
    if (busy()) {
        m_phase = Phase::Idle;
        dropSocket();
    }
    // A finished() still queued for the previous request compares its number with this one and
    // stays silent.
    ++m_request;
    m_answer = Answer();
    m_url = url;
    m_file = file;
    m_start = start;
    m_length = std::max<qint64>(0, length);
    m_read = 0;
    m_queued = 0;
    // -1 means nothing reported yet, so that even a progress of 0 bytes differs from it.
    m_reported = -1;
    m_stallMs = std::max(0, stallTimeoutMs);
    m_sink = std::move(sink);
    m_in.clear();
    m_triedAgain = false;

    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const int defaultPort = https ? 443 : 80;
    const int port = url.port(defaultPort);
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 address needs brackets in the Host field, or its colons could not be told from the
    // one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');

    // The default port is left out: https on 443 gives "host", on 8443 "host:8443". A Host header
    // from the caller replaces this value below.
    QByteArray hostField = port == defaultPort ? host : host + ':' + QByteArray::number(port);
    QByteArray fields;
    // An invalid header does not end the loop, but the request is refused before any byte is
    // written.
    bool valid = isFieldValue(target) && !target.contains(' ');
    for (const auto& h : headers) {
        if (!isToken(h.first) || !isFieldValue(h.second)) {
            valid = false;
            continue;
        }
        if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            continue; // the body's length is the connection's
        if (h.first.compare("Host", Qt::CaseInsensitive) == 0) {
            hostField = h.second;
            continue;
        }
        fields += h.first + ": " + h.second + "\r\n";
    }
    m_head = "PATCH " + target + " HTTP/1.1\r\nHost: " + hostField + "\r\n" + fields
             + "Content-Length: " + QByteArray::number(m_length) + "\r\n\r\n";
    // Set before the validity check too, so that a refused request ends through finish() like the
    // others, with finished() arriving after send() has returned.
    m_phase = Phase::Connecting;
    if (!valid) {
        finish(QNetworkReply::ProtocolInvalidOperationError,
               QStringLiteral("the chunk request's URL or a header holds a control character"));
        return;
    }

    const QString origin = url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
                           + QString::number(port);
    // A kept connection must have the same origin and, for https, the same TLS settings. Unread
    // bytes rule it out, because they would be taken for the start of the next answer.
    const bool keep = m_socket && m_reusable && m_origin == origin && (!https || m_tls == tls)
                      && m_socket->state() == QAbstractSocket::ConnectedState && m_socket->bytesAvailable() == 0;
    // Each request must earn the reuse again: only parseHead() sets this back to true, after a
    // complete exchange.
    m_reusable = false;
    // The stall time covers connecting and the TLS handshake as well; 0 switches it off.
    if (m_stallMs > 0)
        m_stall->start(m_stallMs);
    if (keep) {
        m_reused = true;
        startWriting();
        return;
    }
    m_reused = false;
    m_origin = origin;
    m_tls = tls;
    openSocket();
}

void TusPatchConnection::abort()
{
    // Besides the socket, this disowns calls already queued by finish() or fill(), which carry the
    // old number.
    ++m_request;
    m_stall->stop();
    m_phase = Phase::Idle;
    dropSocket();
}

void TusPatchConnection::openSocket()
{
    dropSocket();
    m_phase = Phase::Connecting;
    auto* socket = new QSslSocket(this);
    socket->setProxy(QNetworkProxy::NoProxy);
    m_socket = socket;
    const bool https = m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    connect(socket, &QSslSocket::bytesWritten, this, &TusPatchConnection::onBytesWritten);
    // On TLS, bytesWritten tells of plain bytes and encryptedBytesWritten of those leaving for the
    // network. Both are needed because pendingOut() counts both buffers.
    connect(socket, &QSslSocket::encryptedBytesWritten, this, &TusPatchConnection::onBytesWritten);
    connect(socket, &QSslSocket::readyRead, this, &TusPatchConnection::onReadyRead);
    connect(socket, &QSslSocket::errorOccurred, this, &TusPatchConnection::onSocketError);
    // A close may arrive as an error, as disconnected, or as both. Once the first has dropped the
    // socket, the second finds its connection cut.
    connect(socket, &QSslSocket::disconnected, this, &TusPatchConnection::onSocketError);
    const auto ready = [this] {
        if (m_phase != Phase::Connecting)
            return;
        if (m_stallMs > 0)
            m_stall->start(m_stallMs);
        startWriting();
    };
    const quint16 port = quint16(m_url.port(https ? 443 : 80));
    if (https) {
        // The protocol is set on a copy. m_tls must stay as the caller gave it, or the comparison
        // in send() would never match and no TLS connection would be reused.
        QSslConfiguration tls = m_tls;
        // The request is written as HTTP/1.1 text, so the handshake must not settle on HTTP/2.
        tls.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        socket->setSslConfiguration(tls);
        connect(socket, &QSslSocket::encrypted, this, ready);
        socket->connectToHostEncrypted(m_url.host(), port);
    } else {
        connect(socket, &QSslSocket::connected, this, ready);
        socket->connectToHost(m_url.host(), port);
    }
}

void TusPatchConnection::dropSocket()
{
    m_reusable = false;
    if (!m_socket)
        return;
    QSslSocket* socket = m_socket;
    // Cleared and disconnected before abort(), whose own signals would otherwise re-enter
    // onSocketError().
    m_socket = nullptr;
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Deleted later, since this often runs inside a slot called by that very socket.
    socket->deleteLater();
}

qint64 TusPatchConnection::pendingOut() const
{
    return m_socket ? m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() : 0;
}

void TusPatchConnection::startWriting()
{
    // Everything counted per attempt starts afresh here, so a second attempt on a new connection
    // sends the head and the whole range again.
    m_phase = Phase::Sending;
    m_read = 0;
    m_queued = 0;
    m_direct = 0;
    m_in.clear();
    if (!queueOut(m_head.constData(), m_head.size()))
        return;
    fill();
}

// Takes all n bytes or ends the request. After false, finish() has already run and m_socket is
// null, so callers must return at once.
bool TusPatchConnection::queueOut(const char* data, qint64 n)
{
    qint64 done = 0;
    // On a plain connection whose buffer is empty, the bytes go to the kernel
    // at once, while they are still in the processor's cache; what it does not
    // take (a full socket, an error) waits in the socket's buffer, which then
    // signals bytesWritten or the error as usual.
    if (m_socket->mode() == QSslSocket::UnencryptedMode && pendingOut() == 0) {
        // The conditions above matter for correctness too: with bytes still buffered, a direct
        // write would overtake them, and on TLS it would bypass the encryption.
        const qintptr fd = m_socket->socketDescriptor();
        while (fd >= 0 && done < n) {
            // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise
            // SIGPIPE, which by default ends the process.
            const ssize_t sent = ::send(int(fd), data + done, size_t(n - done), MSG_NOSIGNAL);
            if (sent > 0)
                done += sent;
            else if (sent < 0 && errno == EINTR)
                continue;
            else
                break;
        }
        m_direct += done;
    }
    if (done < n && m_socket->write(data + done, n - done) != n - done) {
        finish(QNetworkReply::UnknownNetworkError, m_socket->errorString());
        return false;
    }
    // Counts the head as well as the body; reportProgress() subtracts the head again.
    m_queued += n;
    return true;
}

// Runs until enough bytes wait, the range is read, or the turn is used up; onBytesWritten() calls
// it again. With a length of 0 the loop is skipped and the wait for the answer begins at once.
void TusPatchConnection::fill()
{
    // A plain connection hands the kernel each block as it is read, and waits
    // for the socket's own buffer to be empty before the next; a TLS one keeps
    // up to kHighWater waiting for the encryption.
    const qint64 highWater = m_socket && m_socket->mode() == QSslSocket::UnencryptedMode ? 1 : kHighWater;
    while (m_phase == Phase::Sending && m_read < m_length && pendingOut() < highWater) {
        const qint64 n = std::min(kBlock, m_length - m_read);
        // Sized for the largest block of this request, so it grows at most once per request, and
        // later requests reuse it.
        if (m_block.size() < n)
            m_block.resize(qsizetype(std::min(kBlock, m_length)));
        const qint64 where = m_start + m_read;
        qint64 got = -1;
        // The position is checked for every block, so the file may be moved between two calls
        // without the wrong bytes being sent.
        if (m_file && m_file->isOpen() && (m_file->pos() == where || m_file->seek(where)))
            got = m_file->read(m_block.data(), n);
        // The end of the file counts as a failure: Content-Length has already promised m_length
        // bytes. The error text is then empty, as the file itself reports no error.
        if (got <= 0) {
            m_answer.readFailed = true;
            finish(QNetworkReply::UnknownContentError,
                   m_file && m_file->error() != QFileDevice::NoError ? m_file->errorString() : QString());
            return;
        }
        // The sink sees each block before it is sent, with its offset in the file. If the request
        // is repeated on a new connection, it gets the same offsets again.
        if (m_sink)
            m_sink(where, m_block.constData(), got);
        if (!queueOut(m_block.constData(), got))
            return;
        m_read += got;
        // Direct writes bring no bytesWritten, so the loop could hold the thread for a whole large
        // chunk. After 16 full blocks (4 MiB) it posts a call that stands in for that signal.
        if (m_direct >= kTurn && m_read < m_length && pendingOut() == 0) {
            // The kernel keeps taking the bytes: let the events waiting run,
            // and go on after them.
            m_direct = 0;
            const quint64 request = m_request;
            QMetaObject::invokeMethod(
                this,
                [this, request] {
                    if (request == m_request && m_phase == Phase::Sending && m_socket)
                        onBytesWritten();
                },
                Qt::QueuedConnection);
            return;
        }
    }
    if (m_phase == Phase::Sending && m_read >= m_length) {
        m_phase = Phase::Waiting;
        // The last bytes may have gone straight to the kernel, without a
        // bytesWritten: the wait for the answer starts now.
        if (m_stallMs > 0)
            m_stall->start(m_stallMs);
    }
}

void TusPatchConnection::onBytesWritten()
{
    if (m_phase != Phase::Sending && m_phase != Phase::Waiting)
        return;
    if (m_stallMs > 0)
        m_stall->start(m_stallMs);
    // progress() runs the receiver's code, which may call abort() or send(). The number shows
    // whether this request is still the current one.
    const quint64 request = m_request;
    reportProgress(false);
    if (request != m_request || !m_socket)
        return; // a receiver ended the request
    fill();
}

void TusPatchConnection::reportProgress(bool force)
{
    // TLS adds its own bytes to the pending count, so the difference can drop below 0; the clamp
    // hides that.
    const qint64 sent = std::clamp<qint64>(m_queued - pendingOut() - m_head.size(), 0, m_length);
    // Counted from -1, the first unforced report comes at 262143 bytes, then after each further
    // 262144 or more. The end of the body is reported even when the last step is shorter.
    if (!force && sent - m_reported < kProgressStep && !(sent == m_length && m_reported != sent))
        return;
    if (sent == m_reported)
        return;
    m_reported = sent;
    emit progress(sent, m_length);
}

void TusPatchConnection::onReadyRead()
{
    if (!m_socket)
        return;
    if (m_phase == Phase::Idle || m_phase == Phase::Connecting) {
        // Bytes no request asked for: the connection cannot be trusted.
        if (m_phase == Phase::Idle)
            dropSocket();
        return;
    }
    if (m_stallMs > 0)
        m_stall->start(m_stallMs);
    // Reads no more than the largest allowed head plus its closing blank line, so an endless
    // answer cannot fill the memory.
    m_in += m_socket->read(kMaxHead + 4 - m_in.size());
    if (!parseHead()) {
        finish(QNetworkReply::ProtocolFailure, QStringLiteral("the server's answer to a chunk is not valid HTTP"));
        return;
    }
    // The head is still incomplete; its bytes stay in m_in until the next readyRead.
    if (m_answer.status == 0)
        return;
    // The answer ends the request, even one whose body is not all sent.
    reportProgress(true);
    finish(QNetworkReply::NoError, QString());
}

// False means the answer is malformed or its head too long. True with a status of 0 means that
// more bytes are needed, so callers must check both.
bool TusPatchConnection::parseHead()
{
    for (;;) {
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0)
            return m_in.size() < kMaxHead + 4;
        const QList<QByteArray> lines = m_in.left(end).split('\n');
        const QByteArray rest = m_in.mid(end + 4);
        // "HTTP/1.1 204 No Content"
        const QByteArray statusLine = lines.value(0).chopped(lines.value(0).endsWith('\r') ? 1 : 0);
        // Fixed positions: the minor version at 7, a space at 8, the digits at 9 to 11. "HTTP/1.1
        // 204" with no reason phrase has 12 characters and is accepted.
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' '
            || (statusLine.size() > 12 && statusLine[12] != ' '))
            return false;
        int status = 0;
        for (int i = 9; i < 12; ++i) {
            if (statusLine[i] < '0' || statusLine[i] > '9')
                return false;
            status = status * 10 + (statusLine[i] - '0');
        }
        if (status < 100)
            return false;
        if (status < 200) {
            if (status == 101)
                return false; // no protocol switch was asked for
            m_in = rest;      // an interim answer: the final one follows
            continue;
        }
        Headers headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            // Also refuses folded lines and a blank before the colon, since a space is no token
            // character.
            if (colon <= 0 || !isToken(line.left(colon)))
                return false;
            headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        m_answer.status = status;
        m_answer.reasonPhrase = statusLine.mid(13).trimmed();
        m_answer.headers = headers;
        const bool http11 = statusLine[7] == '1';
        const bool bodyless = status == 204 || status == 304;
        // 204 and 304 carry no body, so the connection then stands exactly between two messages.
        // With another status a body might follow, which is not read here, and an answer that came
        // before the whole chunk was sent leaves the request half written.
        m_reusable = http11 && bodyless && !hasToken(m_answer.header("Connection"), "close") && rest.isEmpty()
                     && m_socket && m_socket->bytesAvailable() == 0 && m_read >= m_length && pendingOut() == 0;
        m_in.clear();
        return true;
    }
}

void TusPatchConnection::onSocketError()
{
    if (!m_socket)
        return;
    if (m_phase == Phase::Idle) {
        dropSocket(); // the server closed a kept connection
        return;
    }
    if (m_phase == Phase::Sending || m_phase == Phase::Waiting) {
        // An answer may have come with the close.
        m_in += m_socket->read(kMaxHead + 4 - m_in.size());
        if (parseHead() && m_answer.status != 0) {
            // The connection is closing, whatever the answer's headers allow, so finish() must
            // drop it.
            m_reusable = false;
            finish(QNetworkReply::NoError, QString());
            return;
        }
    }
    QAbstractSocket::SocketError error = m_socket->error();
    // The changed code also makes the text below differ from the socket's own, which has no error
    // to describe.
    if (error == QAbstractSocket::UnknownSocketError && m_socket->state() != QAbstractSocket::ConnectedState)
        error = QAbstractSocket::RemoteHostClosedError; // closed without a socket error
    // Repeated only on a connection that had served before, only once, and only if no byte of an
    // answer came. A new connection that closes is reported as an error.
    if (m_reused && !m_triedAgain && m_in.isEmpty() && error == QAbstractSocket::RemoteHostClosedError) {
        // The server ended the kept connection as the request went out.
        m_triedAgain = true;
        m_reused = false;
        m_answer = Answer();
        m_reported = -1;
        openSocket();
        return;
    }
    const QString why = error == QAbstractSocket::RemoteHostClosedError && m_socket->error() != error
                            ? QStringLiteral("the server closed the connection before it answered the chunk")
                            : m_socket->errorString();
    finish(networkErrorOf(error), why);
}

void TusPatchConnection::onStalled()
{
    if (m_phase == Phase::Idle)
        return;
    finish(QNetworkReply::OperationCanceledError,
           QStringLiteral("the connection moved no byte for %1 ms").arg(m_stallMs));
}

void TusPatchConnection::finish(QNetworkReply::NetworkError error, const QString& why)
{
    m_stall->stop();
    m_answer.error = error;
    if (error != QNetworkReply::NoError)
        m_answer.errorString = why;
    // A socket survives only a request that ended without error and left the connection reusable;
    // it then waits in Idle for the next send().
    if (error != QNetworkReply::NoError || !m_reusable)
        dropSocket();
    m_phase = Phase::Idle;
    const quint64 request = m_request;
    // Queued, so that receivers never run inside send() or a socket's slot and may start the next
    // request from finished(). If send() or abort() comes first, the number no longer matches and
    // nothing is emitted.
    QMetaObject::invokeMethod(
        this,
        [this, request] {
            if (request == m_request && m_phase == Phase::Idle)
                emit finished();
        },
        Qt::QueuedConnection);
}
