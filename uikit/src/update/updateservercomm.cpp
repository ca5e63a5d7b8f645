/*
 * Talks to the update server over one TLS connection that blocking calls on request threads share.
 * A call waits for the handshake, takes m_mutex so that one such call is out at a time, empties
 * the reply slots, raises m_waitingForReply and posts a SendEvent; event() writes the bytes on the
 * object's own thread. The socket handlers run there too: they fill the slots under m_replyMutex
 * and then lower the flag, for which the calling thread polls. A ServerRequest is a thread around
 * one such call; it sends the result as a signal and then deletes itself.
 */
#include "update/updateservercomm.h"

#include <binaryobject.h>
#include <journaller.h>

#include <dvtypes.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QMutexLocker>
#include <QSslSocket>

#include <chrono>
#include <exception>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using davrel::SettingsFile;

namespace {

constexpr int kConnectionPollMs = 100;
constexpr int kReplyPollMs = 5;
constexpr int kDestructorPollMs = 10;

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string text(const QString& s)
{
    return s.toUtf8().toStdString();
}

// The "error" sub-tree, its values in the order message, command, id, mask,
// version (each only when given).
SettingsFile errorTree(const QString& message, const char* command, const QString* id = nullptr,
                       const QString* mask = nullptr, const QString* version = nullptr)
{
    using namespace updateserver;
    SettingsFile tree;
    SettingsFile& e = tree.subTree(ERROR_SECTION);
    e.setSetting(ERROR_MESSAGE_SETTING, davrel::Variant(text(message)));
    e.setSetting(ERROR_COMMAND_SETTING, davrel::Variant(std::string(command)));
    if (id)
        e.setSetting(ERROR_ID_SETTING, davrel::Variant(text(*id)));
    if (mask)
        e.setSetting(ERROR_MASK_SETTING, davrel::Variant(text(*mask)));
    if (version)
        e.setSetting(ERROR_VERSION_SETTING, davrel::Variant(text(*version)));
    return tree;
}

const char* const kInvalidArgument = "Request argument contains a blank or a control character";
const char* const kTimedOutConnecting = "Could not connect to update server (timed out)";
const char* const kTimedOutReply = "No reply from update server (timed out)";
const char* const kInvalidReply = "Invalid reply from update server";
const char* const kReplyTooLarge = "Reply from update server exceeds the size limit";
const char* const kClosed = "Connection to update server closed before a complete reply";

// A log file's key in the upload: its whole name without the last
// extension. Machine identifiers may hold points, so the name is not cut at
// the first one (every log of such a machine would share one key).
QString baseName(const QString& fileName)
{
    // Example: "pc.lab_3.log" gives "pc.lab_3", where a cut at the first point would give "pc".
    return QFileInfo(fileName).completeBaseName();
}

// The file's text as UTF-8, or nothing when it cannot be read; empty is
// also nothing.
bool readLog(const QString& path, QByteArray& bytes, bool& opened)
{
    // Only a regular file of this user's, never through a link: a link
    // under a log's name would send (and then remove) another file's bytes;
    // a pipe would never end.
    opened = false;
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a pipe
    // that nobody writes to.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    // Tested on the open descriptor, not on the path, so the file that was checked is the file
    // that is read, even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    QFile f;
    // After a successful open f owns the descriptor and closes it; the failure branches have to
    // close it by hand.
    opened = f.open(fd, QIODevice::ReadOnly | QIODevice::Text, QFileDevice::AutoCloseHandle);
    if (!opened) {
        ::close(fd);
        return false;
    }
    // The way through QString replaces invalid UTF-8, so what goes out is valid text. Text mode
    // has already turned CR LF into LF. A file that starts with a zero byte counts as nothing,
    // with opened still true.
    bytes = QString::fromUtf8(f.readAll()).toUtf8();
    return !bytes.isEmpty() && bytes.at(0) != '\0';
}

} // namespace

void UpdateServerComm::setJournaller(davrel::Journaller* journaller)
{
    davrel::gJournal = journaller;
}

UpdateServerComm::UpdateServerComm(QObject* parent, const UpdateServerOptions& options)
    : QObject(parent)
    , m_options(options)
    , m_registry(QSharedPointer<RequestRegistry>::create())
{
    // Needed so that the reply signal can carry a SettingsFile through a queued connection to
    // another thread.
    qRegisterMetaType<davrel::SettingsFile>("davrel::SettingsFile");
    tryToConnectToServer();
}

UpdateServerComm::~UpdateServerComm()
{
    // The order matters: the flag first makes the waiting threads leave their loops, then their
    // end is awaited, and only then does the socket go, since those threads post to this object
    // and read its members.
    terminate();
    {
        // Every request still alive is waited for: its thread uses this client.
        // A request's run() never takes the registry's lock.
        QMutexLocker lock(&m_registry->mutex);
        for (ServerRequest* r : m_registry->requests)
            r->wait();
        m_registry->clientAlive = false;
    }
    // decRequests() is a request thread's last use of this client, so the count must reach zero
    // before the members go.
    while (m_requestCount.load() > 0)
        sleepMs(kDestructorPollMs);
    if (m_socket) {
        // Disconnected before abort(), which would otherwise call handleSocketStateChanged() in
        // the middle of the destruction.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
        m_socket = nullptr;
    }
}

void UpdateServerComm::setTimeouts(int connectMs, int replyMs)
{
    m_connectTimeoutMs = connectMs;
    m_replyTimeoutMs = replyMs;
}

void UpdateServerComm::tryToConnectToServer()
{
    if (m_socket)
        return;
    m_socket = new QSslSocket(this);
    // The TLS library's own cipher choice and the standard peer verification
    // stay as they are.
    connect(m_socket, &QSslSocket::readyRead, this, &UpdateServerComm::handleIncomingData);
    connect(m_socket, &QSslSocket::sslErrors, this, &UpdateServerComm::handleServerSocketSslErrors);
    // The handlers are attached before the connection starts, because state changes can already be
    // sent from within connectToHostEncrypted().
    connect(m_socket, &QSslSocket::stateChanged, this, &UpdateServerComm::handleSocketStateChanged);
    connect(m_socket, &QSslSocket::encrypted, this, [this] { m_encrypted = true; });
    m_host = m_options.address;
    m_port = m_options.port;
    // Without this test the cast to quint16 would wrap: 70000 would become port 4464.
    if (m_port <= 0 || m_port > 65535) {
        DAVREL_LOG(davrel::JL_ALERT, "Failed to connect to update server at " << text(serverString()));
        return;
    }
    m_socket->connectToHostEncrypted(m_host, quint16(m_port), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    m_socketState = int(m_socket->state());
}

// Polls the copies that the socket handlers keep, until the handshake is done, the connection is
// lost, the client ends or the time is up. Host lookup, connecting, and connected without
// encryption all mean keep waiting. The result does not name a time-out; callers work that out.
UpdateServerComm::ConnectionResult UpdateServerComm::waitForConnection()
{
    ConnectionResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_connectTimeoutMs.load());
    for (;;) {
        if (m_terminate.load() || m_ended.load())
            return r;
        if (m_encrypted.load()) {
            // Encrypted and still up.
            r.connected = m_socketState.load() == QAbstractSocket::ConnectedState;
            if (!r.connected) {
                QMutexLocker lock(&m_replyMutex);
                r.sslErrors = m_sslErrors;
            }
            return r;
        }
        const int s = m_socketState.load();
        if (s == QAbstractSocket::UnconnectedState || s == QAbstractSocket::BoundState
            || s == QAbstractSocket::ListeningState || s == QAbstractSocket::ClosingState) {
            QMutexLocker lock(&m_replyMutex);
            r.sslErrors = m_sslErrors;
            return r;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Later requests then return at once instead of each waiting the full time for the
            // same connection.
            m_ended = true;
            closeConnectionLater();
            return r;
        }
        sleepMs(kConnectionPollMs);
    }
}

// Called under m_mutex before each blocking request, so that nothing of an earlier reply is taken
// for the new one. m_sslErrors stays: it belongs to the connection, not to a request.
void UpdateServerComm::resetReply()
{
    QMutexLocker lock(&m_replyMutex);
    m_replyData.clear();
    m_replyCommand.clear();
    m_errorMessage.clear();
    m_failureMessage.clear();
}

// The caller raises m_waitingForReply before sending, and a socket handler lowers it. Wait::Reply
// means only that the flag fell: a real reply, a dropped stream or a closed connection can be
// behind it, and the caller tells them apart from the slots.
UpdateServerComm::Wait UpdateServerComm::waitForReply()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_replyTimeoutMs.load());
    while (m_waitingForReply.load()) {
        if (m_terminate.load())
            return Wait::Terminated;
        if (std::chrono::steady_clock::now() >= deadline) {
            // A late reply must not answer the next call.
            m_ended = true;
            // A reply names its command but not the request it belongs to, so a late LIST reply
            // would pass as the answer to the next LIST call; hence the connection is given up.
            // With the flag lowered first, the closing is not recorded as "CLOSED".
            m_waitingForReply = false;
            closeConnectionLater();
            return Wait::TimedOut;
        }
        sleepMs(kReplyPollMs);
    }
    return Wait::Reply;
}

void UpdateServerComm::closeConnectionLater()
{
    // Called on the request threads: a queued call runs on this object's
    // thread after invokeMethod() has posted it (Qt's event queue).
    QMetaObject::invokeMethod(this, davrel::handedOver([this] {
        if (m_socket)
            m_socket->abort();
    }), Qt::QueuedConnection);
}

namespace {

SettingsFile connectionError(const UpdateServerComm::ConnectionResult& c, bool timedOut, const char* command,
                             const QString* id, const QString* mask, const QString* version)
{
    QString message;
    if (!c.sslErrors.isEmpty())
        message = QStringLiteral("Certificate verification failed (SSL error)\n")
                  + UpdateServerComm::generateSslErrorMessage(c.sslErrors);
    else if (timedOut)
        message = QString::fromLatin1(kTimedOutConnecting);
    else
        message = QStringLiteral("Could not connect to update server");
    return errorTree(message, command, id, mask, version);
}

} // namespace

// Runs one request from start to end and blocks the calling thread. It must not run on this
// object's own thread, which would sleep in the waits and could neither write the bytes nor read
// the reply. Failures return an error tree that repeats the command and its arguments.
SettingsFile UpdateServerComm::request(const char* command, const char* function, const QString& id,
                                       const QString& mask, const QString* version)
{
    // With a version the line has four fields, without one three: "GET a b 1.0" or "LIST a b". An
    // empty line means a refused argument, found before any waiting.
    const QByteArray line = version ? updateserver::requestLine(command, id, mask, *version)
                                    : updateserver::requestLine(command, id, mask);
    if (line.isEmpty())
        return errorTree(QString::fromLatin1(kInvalidArgument), command, &id, &mask, version);
    const auto start = std::chrono::steady_clock::now();
    const ConnectionResult c = waitForConnection();
    if (!c.connected) {
        // The time-out is inferred from the time spent. With a limit of 5000 ms, a refusal after
        // 200 ms is reported as no connection and a failure after 5000 ms as timed out. A call
        // made after an earlier time-out returns at once and gets the general text.
        const bool timedOut = !m_terminate.load() && c.sslErrors.isEmpty()
                              && std::chrono::steady_clock::now() - start
                                     >= std::chrono::milliseconds(m_connectTimeoutMs.load());
        return connectionError(c, timedOut, command, &id, &mask, version);
    }
    // Taken after the connection wait, so threads can wait for the handshake side by side; from
    // here on one blocking request at a time uses the reply slots.
    davrel::Lock hold(m_mutex);
    resetReply();
    // Raised before the event is posted: a fast reply could otherwise lower the flag first, and
    // the wait would then run into its time-out.
    m_waitingForReply = true;
    QCoreApplication::postEvent(this, new SendEvent(line));
    const Wait w = waitForReply();
    if (w == Wait::Terminated)
        return errorTree(QStringLiteral("Terminated"), command, &id, &mask, version);
    if (w == Wait::TimedOut)
        return errorTree(QString::fromLatin1(kTimedOutReply), command, &id, &mask, version);
    QMutexLocker lock(&m_replyMutex);
    if (m_replyCommand == QLatin1String(command))
        return m_replyData;
    // From here on the call has failed. ERROR brings the server's own message, m_failureMessage
    // the reason why this side gave up the stream, and "CLOSED" comes from
    // handleSocketStateChanged(), as the parser never yields that word. Another command is named
    // in the text.
    const QString got = m_replyCommand;
    DAVREL_LOG_FN(davrel::JL_ERROR, function, "Received " << text(got) << " instead of " << command);
    if (got == QLatin1String(updateserver::ERR))
        return errorTree(m_errorMessage, command, &id, &mask, version);
    if (!m_failureMessage.isEmpty())
        return errorTree(m_failureMessage, command, &id, &mask, version);
    if (got == QLatin1String("CLOSED"))
        return errorTree(QString::fromLatin1(kClosed), command, &id, &mask, version);
    return errorTree(QStringLiteral("Unexpected reply %1 from update server").arg(got), command, &id, &mask,
                     version);
}

SettingsFile UpdateServerComm::list(const QString& id, const QString& mask)
{
    return request(updateserver::LIST, "list", id, mask, nullptr);
}

SettingsFile UpdateServerComm::list2(const QString& id, const QString& mask)
{
    return request(updateserver::LIST2, "list2", id, mask, nullptr);
}

SettingsFile UpdateServerComm::get(const QString& id, const QString& mask, const QString& version)
{
    return request(updateserver::GET, "get", id, mask, &version);
}

SettingsFile UpdateServerComm::get2(const QString& id, const QString& mask, const QString& version)
{
    return request(updateserver::GET2, "get2", id, mask, &version);
}

// Sends an archive and waits for the acknowledgement. The caller must hold m_mutex and have called
// resetReply(), as both senders of usage data do.
SettingsFile UpdateServerComm::upload(const SettingsFile& archive, const char* function, const QString& terminatedText)
{
    using namespace updateserver;
    DvByteArray bytes;
    archive.serialize(bytes);
    const QByteArray payload(reinterpret_cast<const char*>(bytes.data), qsizetype(bytes.size()));
    m_waitingForReply = true;
    queueSendingOfUsageData(usageUpload(payload));
    const Wait w = waitForReply();
    if (w == Wait::Terminated)
        return errorTree(terminatedText, USAGE);
    if (w == Wait::TimedOut)
        return errorTree(QString::fromLatin1(kTimedOutReply), USAGE);
    QMutexLocker lock(&m_replyMutex);
    // The parser turns an ACK whose payload names USAGE into this command.
    if (m_replyCommand == QLatin1String(USAGE)) {
        SettingsFile result;
        result.setSetting("acknowledged", davrel::Variant(std::string("true")));
        return result;
    }
    const QString got = m_replyCommand;
    DAVREL_LOG_FN(davrel::JL_ERROR, function, "Received " << text(got) << " instead of " << USAGE);
    if (got == QLatin1String(ERR))
        return errorTree(m_errorMessage, USAGE);
    if (!m_failureMessage.isEmpty())
        return errorTree(m_failureMessage, USAGE);
    if (got == QLatin1String("CLOSED"))
        return errorTree(QString::fromLatin1(kClosed), USAGE);
    return errorTree(QStringLiteral("Unexpected reply %1 from update server").arg(got), USAGE);
}

// Sends the other matching logs in the folder of logPath as one archive, keyed by base name. On
// success the result lists each key with its path under "files". When no usable log is found the
// result is empty, with neither "error" nor "acknowledged".
SettingsFile UpdateServerComm::prepAndSendUsageDataAndHandleReply(const QString& logPath, const QString& nameFilter)
{
    using namespace updateserver;
    const auto start = std::chrono::steady_clock::now();
    const ConnectionResult c = waitForConnection();
    if (!c.connected) {
        const bool timedOut = !m_terminate.load() && c.sslErrors.isEmpty()
                              && std::chrono::steady_clock::now() - start
                                     >= std::chrono::milliseconds(m_connectTimeoutMs.load());
        return connectionError(c, timedOut, USAGE, nullptr, nullptr, nullptr);
    }
    davrel::Lock hold(m_mutex);
    resetReply();
    const QFileInfo current(logPath);
    const QDir folder = current.absoluteDir();
    SettingsFile archive;
    SettingsFile files;
    // Only the file's own name is matched: a folder whose name holds the
    // filter must not select every file in it.
    for (const QString& name : folder.entryList(QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        // The current log is left out, and so is a name that contains its name: with "a.log"
        // current, "xa.log" is skipped too.
        if (!isUsageLogName(name, nameFilter) || name.contains(current.fileName()))
            continue;
        const QString path = folder.filePath(name);
        QByteArray bytes;
        bool opened = false;
        if (!readLog(path, bytes, opened))
            continue;
        const std::string key = text(baseName(name));
        archive.setSetting(key, davrel::Variant(davrel::BinaryObject(unsigned(bytes.size()), bytes.constData())));
        files.setSetting(key, davrel::Variant(text(path)));
    }
    if (archive.empty())
        return SettingsFile();
    SettingsFile result = upload(archive, "prepAndSendUsageDataAndHandleReply",
                                 QStringLiteral("Sending of usage statistics was terminated"));
    if (!result.hasSubTree(ERROR_SECTION)) {
        // Keys with points are paths in the tree: every value below counts.
        SettingsFile& list = result.subTree("files");
        SettingsFile::SortedValueMap sent;
        files.getAll(sent, std::string());
        for (const auto& v : sent)
            list.setSetting(v.first, v.second);
    }
    return result;
}

// With the prefix "use_", "use_1.log" matches but "use_1.log.old" and "my_use_1.log" do not. An
// empty prefix matches nothing, so it cannot select every log in the folder.
bool UpdateServerComm::isUsageLogName(const QString& fileName, const QString& prefix)
{
    return !prefix.isEmpty() && fileName.startsWith(prefix) && fileName.endsWith(QLatin1String(".log"));
}

SettingsFile UpdateServerComm::sendSingleUsageFile(const QString& path)
{
    using namespace updateserver;
    const auto start = std::chrono::steady_clock::now();
    const ConnectionResult c = waitForConnection();
    if (!c.connected) {
        const bool timedOut = !m_terminate.load() && c.sslErrors.isEmpty()
                              && std::chrono::steady_clock::now() - start
                                     >= std::chrono::milliseconds(m_connectTimeoutMs.load());
        return connectionError(c, timedOut, USAGE, nullptr, nullptr, nullptr);
    }
    davrel::Lock hold(m_mutex);
    resetReply();
    QByteArray bytes;
    bool opened = false;
    const bool filled = readLog(path, bytes, opened);
    // A link, a folder or a file of another user ends up here too, since readLog() refuses them
    // before it sets opened.
    if (!opened)
        return errorTree(QStringLiteral("Could not open log file"), USAGE);
    if (!filled)
        return errorTree(QStringLiteral("Log file is empty"), USAGE);
    const QString name = QFileInfo(path).fileName();
    SettingsFile archive;
    archive.setSetting(text(baseName(name)),
                       davrel::Variant(davrel::BinaryObject(unsigned(bytes.size()), bytes.constData())));
    SettingsFile result = upload(archive, "sendSingleUsageFile",
                                 QStringLiteral("Sending of usage statistics was terminated"));
    if (!result.hasSubTree(ERROR_SECTION))
        result.subTree("files").setSetting(text(baseName(name)), davrel::Variant(text(path)));
    return result;
}

// Posts the request without waiting. True means that the arguments were valid and the line was
// queued, not that it was sent. m_mutex is not taken, and the reply goes into the same slots that
// request() reads.
bool UpdateServerComm::queueList(const QString& id, const QString& mask)
{
    const QByteArray line = updateserver::requestLine(updateserver::LIST, id, mask);
    if (!line.isEmpty())
        QCoreApplication::postEvent(this, new SendEvent(line));
    return !line.isEmpty();
}

bool UpdateServerComm::queueList2(const QString& id, const QString& mask)
{
    const QByteArray line = updateserver::requestLine(updateserver::LIST2, id, mask);
    if (!line.isEmpty())
        QCoreApplication::postEvent(this, new SendEvent(line));
    return !line.isEmpty();
}

bool UpdateServerComm::queueGet(const QString& id, const QString& mask, const QString& version)
{
    const QByteArray line = updateserver::requestLine(updateserver::GET, id, mask, version);
    if (!line.isEmpty())
        QCoreApplication::postEvent(this, new SendEvent(line));
    return !line.isEmpty();
}

bool UpdateServerComm::queueGet2(const QString& id, const QString& mask, const QString& version)
{
    const QByteArray line = updateserver::requestLine(updateserver::GET2, id, mask, version);
    if (!line.isEmpty())
        QCoreApplication::postEvent(this, new SendEvent(line));
    return !line.isEmpty();
}

void UpdateServerComm::queueSendingOfUsageData(const QByteArray& bytes)
{
    if (!m_socket) {
        DAVREL_LOG(davrel::JL_ERROR, "No socket available for command " << updateserver::USAGE);
        return;
    }
    QCoreApplication::postEvent(this, new SendEvent(bytes));
}

// Only raises a flag. Both wait loops test it on each round, so a waiting thread leaves after
// about 100 ms at the latest. A later request finds it still raised and ends as well.
void UpdateServerComm::terminate()
{
    m_terminate = true;
}

QString UpdateServerComm::serverString() const
{
    return QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

QString UpdateServerComm::generateSslErrorMessage(const QList<QSslError>& errors)
{
    QStringList texts;
    for (const QSslError& e : errors)
        texts << e.errorString();
    return texts.join(QLatin1Char('\n'));
}

void UpdateServerComm::incRequests()
{
    ++m_requestCount;
}

void UpdateServerComm::decRequests()
{
    --m_requestCount;
}

bool UpdateServerComm::event(QEvent* e)
{
    // A SendEvent's construction on a request thread happens before its
    // delivery here (Qt's posted-event queue; see SendEvent).
    davrel::handOverAcquire(e);
    if (e->type() == SendEvent::kType) {
        auto* send = static_cast<SendEvent*>(e);
        // Bytes delivered while the socket is not connected are dropped, not kept for later.
        if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
            m_socket->write(send->bytes);
            m_socket->flush();
        }
        e->accept();
        return true;
    }
    return QObject::event(e);
}

void UpdateServerComm::handleIncomingData()
{
    if (!m_socket)
        return;
    const QByteArray incoming = m_socket->readAll();
    // Never more than one reply of the largest size, plus its header.
    if (qint64(m_receiveBuffer.size()) + incoming.size() > qint64(updateserver::kMaxReplyLength) + 64) {
        m_receiveBuffer.clear();
        {
            QMutexLocker lock(&m_replyMutex);
            m_replyCommand.clear();
            m_replyData.clear();
            m_failureMessage = QString::fromLatin1(kReplyTooLarge);
        }
        m_ended = true;
        // The text is stored before the flag falls, since the waiting thread then reads it at
        // once. The flag falls before abort(), so handleSocketStateChanged() finds nobody waiting
        // and does not add "CLOSED".
        m_waitingForReply = false;
        m_socket->abort();
        return;
    }
    m_receiveBuffer.append(incoming);
    ServerResponseParser::ParseResult failure;
    const auto outcome = updateserver::consumeReplies(
        m_receiveBuffer,
        [this](ServerResponseParser::ParseResult& r) {
            {
                QMutexLocker lock(&m_replyMutex);
                m_replyCommand = QString::fromUtf8(r.command.data(), qsizetype(r.command.size()));
                m_errorMessage = QString::fromUtf8(r.message.data(), qsizetype(r.message.size()));
                m_replyData = r.data;
                m_failureMessage.clear();
            }
            // Lowered after the slots are filled, because the waiting thread goes on to read them
            // as soon as it sees this.
            m_waitingForReply = false;
        },
        [this](size_t progress, size_t total) { emit currentDownloadProgressChanged(progress, total); }, &failure);
    if (outcome == updateserver::ConsumeOutcome::Dropped) {
        {
            QMutexLocker lock(&m_replyMutex);
            // An empty command matches no request, so a caller that has not yet read the slots
            // gets the failure text, even when a complete reply stood before the unreadable bytes.
            m_replyCommand.clear();
            m_replyData.clear();
            m_failureMessage = QString::fromLatin1(failure.overLimit ? kReplyTooLarge : kInvalidReply);
        }
        // The stream cannot be resynchronised: the connection ends.
        m_ended = true;
        m_waitingForReply = false;
        m_socket->abort();
    }
}

// Keeps the state for waitForConnection() and ends a running wait when the connection goes, so the
// caller does not have to sit out its time-out.
void UpdateServerComm::handleSocketStateChanged(QAbstractSocket::SocketState socketState)
{
    m_socketState = int(socketState);
    if (socketState == QAbstractSocket::UnconnectedState) {
        if (m_waitingForReply.load()) {
            {
                QMutexLocker lock(&m_replyMutex);
                if (m_failureMessage.isEmpty())
                    m_replyCommand = QStringLiteral("CLOSED");
            }
            m_waitingForReply = false;
        }
        // The previous state tells a failed set-up from the end of a connection that once stood;
        // the first is logged as an alert, the second is not.
        if (m_lastSocketState == QAbstractSocket::HostLookupState
            || m_lastSocketState == QAbstractSocket::ConnectingState)
            DAVREL_LOG(davrel::JL_ALERT, "Failed to connect to update server at " << text(serverString()));
    }
    m_lastSocketState = int(socketState);
}

// The errors are stored before abort(), because the state change that abort() causes lets
// waitForConnection() return with them. ignoreSslErrors() is not called, so a certificate that
// fails verification ends the connection.
void UpdateServerComm::handleServerSocketSslErrors(const QList<QSslError>& errors)
{
    {
        QMutexLocker lock(&m_replyMutex);
        m_sslErrors = errors;
    }
    if (errors.isEmpty())
        DAVREL_LOG(davrel::JL_ALERT, "An unidentified error occurred");
    for (const QSslError& e : errors)
        DAVREL_LOG(davrel::JL_ALERT,
                   "Error during communication with " << text(serverString()) << ": " << text(e.errorString()));
    if (m_socket)
        m_socket->abort();
}

// ---- request threads ----------------------------------------------------------

ServerRequest::ServerRequest(UpdateServerComm& comm, QObject* parent)
    : QThread(parent)
    , m_comm(&comm)
    , m_registry(comm.registry())
{
    // run() takes this count back at its end, so a request that has been made must also be
    // started: ~UpdateServerComm waits until the count is zero.
    comm.incRequests();
    {
        QMutexLocker lock(&m_registry->mutex);
        m_registry->requests.insert(this);
    }
    // The request deletes itself after its thread has ended, so callers must not keep a plain
    // pointer to it beyond that.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    // The thread's end, told last on this thread (after Qt's own reads of
    // this object for the finished() signal, made while emitting it): Qt makes
    // wait() return only after finished() has been emitted (~ServerRequest
    // acquires).
    connect(this, &QThread::finished, this, [this] { davrel::handOverRelease(this); }, Qt::DirectConnection);
}

void ServerRequest::waitForEnd()
{
    wait();
    davrel::handOverAcquire(this); // see the constructor
}

ServerRequest::~ServerRequest()
{
    // Deleted early (with its parent): the thread must end first.
    waitForEnd();
    // Goes through m_registry, not m_comm: the client waits for the threads but not for the
    // deletion of these objects, so it may be gone by now.
    QMutexLocker lock(&m_registry->mutex);
    m_registry->requests.erase(this);
}

// Runs on the request's own thread. An exception from the request or from a directly called
// receiver stops here, because one that left run() would end the program. When doRequest() throws,
// no reply is sent, but the count still goes down.
void ServerRequest::run()
{
    dvNameThisThread("ServerRequest");
    try {
        doRequest();
        try {
            // Receivers on other threads get Qt's copy of the result, which
            // hands itself over (SettingsFile's copy constructor).
            emit reply(m_result);
        } catch (...) {
        }
    } catch (...) {
    }
    m_comm->decRequests();
}

// This class and those below differ in the client call that doRequest() blocks in; the call's
// result goes into m_result, which run() then sends.
ServerListRequest::ServerListRequest(UpdateServerComm& comm, QObject* parent, const QString& id, const QString& mask)
    : ServerRequest(comm, parent), m_id(id), m_mask(mask)
{
}
void ServerListRequest::doRequest() { m_result = m_comm->list(m_id, m_mask); }

ServerList2Request::ServerList2Request(UpdateServerComm& comm, QObject* parent, const QString& id, const QString& mask)
    : ServerRequest(comm, parent), m_id(id), m_mask(mask)
{
}
void ServerList2Request::doRequest() { m_result = m_comm->list2(m_id, m_mask); }

ServerGetRequest::ServerGetRequest(UpdateServerComm& comm, QObject* parent, const QString& id, const QString& mask,
                                   const QString& version)
    : ServerRequest(comm, parent), m_id(id), m_mask(mask), m_version(version)
{
}
void ServerGetRequest::doRequest() { m_result = m_comm->get(m_id, m_mask, m_version); }

ServerGet2Request::ServerGet2Request(UpdateServerComm& comm, QObject* parent, const QString& id, const QString& mask,
                                     const QString& version)
    : ServerRequest(comm, parent), m_id(id), m_mask(mask), m_version(version)
{
}
void ServerGet2Request::doRequest() { m_result = m_comm->get2(m_id, m_mask, m_version); }

SendUsageDataToServer::SendUsageDataToServer(UpdateServerComm& comm, QObject* parent, const QString& logPath,
                                             const QString& nameFilter)
    : ServerRequest(comm, parent), m_logPath(logPath), m_nameFilter(nameFilter)
{
}
void SendUsageDataToServer::doRequest() { m_result = m_comm->prepAndSendUsageDataAndHandleReply(m_logPath, m_nameFilter); }

SendOptOutFileToServer::SendOptOutFileToServer(UpdateServerComm& comm, QObject* parent, const QString& path)
    : ServerRequest(comm, parent), m_path(path)
{
}
void SendOptOutFileToServer::doRequest() { m_result = m_comm->sendSingleUsageFile(m_path); }
