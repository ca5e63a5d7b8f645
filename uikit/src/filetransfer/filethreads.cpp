/*
 * Moves one file over TCP: the receiving thread listens on a free port and writes what arrives,
 * the sending thread connects and streams the file from its start. Both run the same cycle:
 * initFunction() opens the network end, innerFunction() does the transfer, exitFunction() closes
 * up, and an atomic state of Done or Failed, or an interruption request, ends the loop. A
 * TransmittingFile holds the QFile its thread works on and stops that thread before closing the
 * file. The receiver closes the connection once it has the announced size, and the sender waits
 * for that close. Sockets are created and used inside run(), since Qt ties them to their thread.
 */
#include "filetransfer/filethreads.h"

#include <davrel_handover.h>
#include <dvtypes.h>

#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace filetransfer {

namespace {

// Writes all n bytes; false with the system's reason. A short write (the
// disk filled up, a file-size limit) leaves no error in the file, so the
// rest is written once more, which fails with the reason.
bool writeWhole(QFile& file, const char* data, qint64 n, QString* why)
{
    // Cleared first, so that an error left by an earlier call is not reported as the reason for
    // this one.
    errno = 0;
    for (qint64 done = 0; done < n;) {
        const qint64 k = file.write(data + done, n - done);
        // Zero counts as a failure too; otherwise a file that takes nothing more would keep this
        // loop turning for ever.
        if (k <= 0) {
            *why = errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : file.errorString();
            return false;
        }
        done += k;
    }
    return true;
}


// How often waits inside a transfer thread look for an interruption.
constexpr int kPollMs = 100;

// Read from the steady clock, so that setting the system time neither cuts a timeout short nor
// stretches it. The values are good for differences only.
qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool sameAddress(const QHostAddress& a, const QHostAddress& b)
{
    // A listener on Any may report an IPv4 peer in its IPv6-mapped form, and the loopback address
    // has an IPv4 and an IPv6 form. Without the conversions the recorder would be taken for a
    // stranger.
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4 | QHostAddress::ConvertLocalHost);
}

} // namespace

TransmittingFile::TransmittingFile(const QString& fileName, uint16_t handle_, const QString& localPath)
    : file(localPath.isEmpty() ? fileName : localPath)
    , handle(handle_)
    , m_name(fileName)
    , m_localPath(localPath.isEmpty() ? fileName : localPath)
{
}

TransmittingFile::~TransmittingFile()
{
    if (thread) {
        // Kept in a local because a FileReceiveThread clears file->thread in its own destructor.
        // The thread must be gone before the file is closed below, as it reads or writes through
        // this same QFile.
        FileThread* t = thread;
        t->stopThread();
        delete t;
        thread = nullptr;
    }
    if (file.isOpen()) {
        file.flush();
        file.close();
    }
}

int64_t TransmittingFile::bytesSent() const
{
    // The pointer is not atomic: the caller has to make sure that the thread is not replaced or
    // deleted meanwhile.
    return thread ? thread->bytesSent() : 0;
}

FileThread::FileThread(const QString& host_, uint16_t port, TransmittingFile* file_)
    : host(host_)
    , m_port(port)
    , file(file_)
{
}

void FileThread::run()
{
    // A failure in here sets Failed, so the loop is skipped, yet exitFunction() still runs, in
    // this thread, and releases what was opened.
    initFunction();
    while (!isInterruptionRequested() && state() != Done && state() != Failed)
        innerFunction();
    exitFunction();
    // The thread's end: Qt makes wait() return only after run() has returned
    // (its finished state, under its own lock); each wait() below acquires.
    davrel::handOverRelease(this);
}

void FileThread::stopThread()
{
    // The request must come before the wait: the transfer code polls for it, mostly every kPollMs,
    // and leaves its loops. Not to be called from the thread itself, which would wait for its own
    // end.
    requestInterruption();
    wait();
    davrel::handOverAcquire(this); // see the end of run()
}

void FileThread::fail(const QString& reason)
{
    {
        // The reason is stored before the state changes, so whoever sees Failed through state()
        // also finds the reason.
        std::lock_guard<std::mutex> lock(m_reasonMutex);
        if (m_reason.isEmpty())
            m_reason = reason;
    }
    setState(Failed);
}

QString FileThread::failureReason() const
{
    std::lock_guard<std::mutex> lock(m_reasonMutex);
    return m_reason;
}

// ---------------------------------------------------------------- receiving

FileReceiveThread::FileReceiveThread(TransmittingFile* file_, const QHostAddress& recorder, int connectTimeoutMs,
                                     int inactivityTimeoutMs)
    : FileThread(QString(), 0, file_)
    , m_recorder(recorder)
    , m_connectTimeoutMs(connectTimeoutMs)
    , m_inactivityTimeoutMs(inactivityTimeoutMs)
{
    // The file owns the thread from here on: its destructor stops and deletes it.
    if (file)
        file->thread = this;
}

FileReceiveThread::~FileReceiveThread()
{
    // The wait has to happen in this destructor: once it ends, the members and virtual functions
    // that run() uses are gone.
    requestInterruption();
    wait();
    davrel::handOverAcquire(this); // see the end of run()
    delete connection;
    delete server;
    // Cleared only while it still names this thread, so that a successor already entered there
    // stays.
    if (file && file->thread == this)
        file->thread = nullptr;
}

void FileReceiveThread::initFunction()
{
    dvNameThisThread("FileReceiveThread");
    m_bytesReceived.store(0);
    m_listenStart = monotonicMs();
    server = new QTcpServer;
    // Without an address no peer could be told from a stranger, so nothing is opened. This is the
    // case with the constructor's default argument.
    if (m_recorder.isNull()) {
        fail(QStringLiteral("the recorder's address is not known"));
        return;
    }
    // Port 0 lets the system pick a free port.
    if (!server->listen(QHostAddress::Any, 0)) {
        fail(QStringLiteral("cannot listen for the file: %1").arg(server->errorString()));
        return;
    }
    // Stored before the state: a thread that sees Listening then reads the real port and not the 0
    // from the constructor.
    m_port.store(server->serverPort(), std::memory_order_release);
    setState(Listening);
}

// One pass waits at most kPollMs for a connection and returns with the state still Listening, so
// run() calls it again after looking for an interruption. With a connect timeout of 30000 ms that
// makes about 300 passes.
void FileReceiveThread::innerFunction()
{
    bool timedOut = false;
    if (!server->waitForNewConnection(kPollMs, &timedOut)) {
        // No connection and no timeout means that the server itself failed, which another pass
        // would not cure.
        if (!timedOut)
            fail(QStringLiteral("waiting for the file failed: %1").arg(server->errorString()));
        else if (monotonicMs() - m_listenStart >= m_connectTimeoutMs) {
            // (Also a stream the recorder reset before it was accepted.)
            m_streamBroken.store(true);
            fail(QStringLiteral("the recorder did not connect within %1 ms").arg(m_connectTimeoutMs));
        }
        return;
    }
    QTcpSocket* peer = server->nextPendingConnection();
    if (!peer)
        return;
    if (!sameAddress(peer->peerAddress(), m_recorder)) {
        // Someone else: close it and keep waiting for the recorder.
        m_refused.fetch_add(1);
        peer->abort();
        delete peer;
        return;
    }
    // One stream per thread: no further peers are taken. The accepted socket stays open when its
    // server closes.
    server->close();
    connection = peer;
    receive();
    // receive() has set Done or Failed on every path, so run() will not call again. Closing the
    // connection is also what the sender waits for after its last byte.
    connection->abort();
    delete connection;
    connection = nullptr;
}

void FileReceiveThread::receive()
{
    // Read once, so the size must be set before the recorder connects. With 0 expected the loop
    // below is not entered, and the transfer is Done without a byte written.
    const int64_t expected = std::max<int64_t>(0, file->expectedSize.load());
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    QEventLoop loop;
    bool writeFailed = false;
    bool silent = false;
    qint64 lastData = monotonicMs();
    // Runs directly before and after the event loop and on readyRead inside it. It drains what the
    // socket holds, then ends the loop if nothing more is wanted.
    auto readSome = [&]() {
        if (connection->bytesAvailable() > 0)
            lastData = monotonicMs();
        while (!writeFailed && connection->bytesAvailable() > 0) {
            const int64_t received = m_bytesReceived.load(std::memory_order_relaxed);
            const int64_t remaining = expected - received;
            // With 10 bytes expected and 12 arriving, the first read takes 10, the next pass finds
            // 0 remaining and the other 2 are dropped.
            if (remaining <= 0) {
                // More than was announced: never written.
                connection->readAll();
                break;
            }
            const qint64 n = connection->read(buffer.data(), std::min<int64_t>(remaining, buffer.size()));
            if (n <= 0)
                break;
            QString why;
            if (!file->file.isOpen() || !writeWhole(file->file, buffer.constData(), n, &why)) {
                fail(QStringLiteral("cannot write %1: %2").arg(file->localPath(), why));
                writeFailed = true;
                break;
            }
            // Digest and count follow a successful write, so they cover just the bytes the file
            // accepted. The atomic counter comes last, so progress seen by other threads does not
            // run ahead of the file.
            file->receivedDigest.addData(QByteArrayView(buffer.constData(), n));
            file->receivedBytes += n;
            m_bytesReceived.store(received + n, std::memory_order_release);
        }
        // Quitting has no effect while the loop is not running, as in the direct calls.
        if (writeFailed || m_bytesReceived.load() >= expected || isInterruptionRequested())
            loop.quit();
    };
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        // A recorder that left the network sends no end of the stream.
        if (monotonicMs() - lastData >= m_inactivityTimeoutMs)
            silent = true;
        if (silent || isInterruptionRequested())
            loop.quit();
    });
    QObject::connect(connection, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(connection, &QTcpSocket::readyRead, &loop, readSome);
    // Bytes that came before the signals were connected may bring no further readyRead, so they
    // are fetched here.
    readSome();
    // The state is checked because a connection that has already ended would not emit disconnected
    // again, and the loop would sit until the inactivity timeout.
    if (!writeFailed && m_bytesReceived.load() < expected && connection->state() == QAbstractSocket::ConnectedState
        && !isInterruptionRequested()) {
        poll.start();
        loop.exec();
        poll.stop();
    }
    // Bytes that arrived with the end of the connection.
    if (!writeFailed)
        readSome();
    // The socket outlives this function and its abort() emits disconnected, while the handlers
    // refer to locals that are about to go.
    QObject::disconnect(connection, nullptr, &loop, nullptr);
    // A failed write has already given its reason.
    if (state() == Failed)
        return;
    file->file.flush();
    const int64_t received = m_bytesReceived.load();
    // Checked first: a complete file is Done even if the connection ended or a stop was requested
    // at the same moment.
    if (received >= expected) {
        setState(Done);
    } else if (isInterruptionRequested()) {
        fail(QStringLiteral("stopped after %1 of %2 bytes").arg(received).arg(expected));
    } else if (silent) {
        // Set before fail(), so that whoever sees Failed can already tell a broken stream from a
        // stop or a write error, which leave the flag unset.
        m_streamBroken.store(true);
        fail(QStringLiteral("no data came for %1 ms after %2 of %3 bytes")
                 .arg(m_inactivityTimeoutMs)
                 .arg(received)
                 .arg(expected));
    } else {
        m_streamBroken.store(true);
        const QString why = connection->error() == QAbstractSocket::RemoteHostClosedError
                                    || connection->error() == QAbstractSocket::UnknownSocketError
                                ? QStringLiteral("the connection ended")
                                : QStringLiteral("the connection failed (%1)").arg(connection->errorString());
        fail(QStringLiteral("%1 after %2 of %3 bytes").arg(why).arg(received).arg(expected));
    }
}

void FileReceiveThread::exitFunction()
{
    // The connection goes before the server, because Qt makes an accepted socket a child of its
    // server and would delete it along with it.
    if (connection) {
        connection->abort();
        delete connection;
        connection = nullptr;
    }
    if (server) {
        server->close();
        delete server;
        server = nullptr;
    }
}

// ------------------------------------------------------------------ sending

FileSendThread::FileSendThread(const QString& host_, uint16_t port, TransmittingFile* file_, int maxAttempts,
                               int attemptTimeoutMs)
    : FileThread(host_, port, file_)
    , m_maxAttempts(std::max(1, maxAttempts))
    , m_attemptTimeoutMs(attemptTimeoutMs)
{
    // Started in the last constructor, when members and overrides are in place. The file must be
    // open by now, and run() may begin before the creator has stored this pointer in file->thread,
    // so the thread's code must not rely on that field.
    start();
}

FileSendThread::~FileSendThread()
{
    requestInterruption();
    wait();
    davrel::handOverAcquire(this); // see the end of run()
    delete socket;
}

// Makes one attempt on the current socket. On false, timedOut tells a silent host, which is worth
// another try, from a definite error; an interruption gives false as well, so the caller checks
// for that first.
bool FileSendThread::connectOnce(bool* timedOut)
{
    *timedOut = false;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (isInterruptionRequested())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&]() {
        *timedOut = true;
        loop.quit();
    });
    QObject::connect(socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    socket->connectToHost(host, port(), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
    // An attempt that succeeds or fails at once emits its signal before the loop runs, where
    // quit() is lost; entering the loop then would mean waiting for the deadline.
    if (socket->state() != QAbstractSocket::ConnectedState && socket->state() != QAbstractSocket::UnconnectedState) {
        poll.start();
        deadline.start(m_attemptTimeoutMs);
        loop.exec();
    }
    QObject::disconnect(socket, nullptr, &loop, nullptr);
    if (socket->state() == QAbstractSocket::ConnectedState)
        return true;
    // The system may give up before the deadline timer does; that counts as a timeout too.
    if (socket->error() == QAbstractSocket::SocketTimeoutError)
        *timedOut = true;
    socket->abort();
    return false;
}

void FileSendThread::initFunction()
{
    dvNameThisThread("FileSendThread");
    m_bytesWritten.store(0);
    if (isInterruptionRequested())
        return;
    if (!file || !file->file.isOpen()) {
        fail(QStringLiteral("the recorded file is not open"));
        return;
    }
    if (host.isEmpty() || port() == 0) {
        fail(QStringLiteral("no address to send the file to"));
        return;
    }
    // Repeats after timeouts only; a refused connection fails at once. With 6 attempts of 5000 ms
    // a silent host is given up after about 30 seconds.
    for (int attempt = 1;; ++attempt) {
        // Each attempt gets a fresh socket, free of the state and error of the one before.
        delete socket;
        socket = new QTcpSocket;
        if (isInterruptionRequested())
            break;
        bool timedOut = false;
        m_attempts.store(attempt);
        if (connectOnce(&timedOut)) {
            // Connected before the first write, so no byte is missed. This count trails
            // m_bytesWritten, which advances when the socket accepts data.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                             [this](qint64 n) { m_bytesSent.fetch_add(n, std::memory_order_acq_rel); });
            setState(Connected);
            return;
        }
        if (isInterruptionRequested())
            break;
        if (!timedOut) {
            fail(QStringLiteral("cannot connect to %1:%2: %3").arg(host).arg(port()).arg(socket->errorString()));
            break;
        }
        if (attempt >= m_maxAttempts) {
            fail(QStringLiteral("no connection to %1:%2 after %3 attempts").arg(host).arg(port()).arg(attempt));
            break;
        }
    }
    // Only an interruption gets here without a reason.
    if (state() != Failed)
        fail(QStringLiteral("stopped while connecting"));
    delete socket;
    socket = nullptr;
}

// Sends the whole file in one call and leaves the state Done or Failed, so run() does not call it
// twice.
void FileSendThread::innerFunction()
{
    if (!socket || !socket->isValid() || socket->state() != QAbstractSocket::ConnectedState) {
        fail(QStringLiteral("the connection to the PC was lost"));
        return;
    }
    QFile& f = file->file;
    // Fixed here: bytes added to the file later are not sent. An empty file skips the send loop
    // and goes straight to waiting for the PC.
    const int64_t total = f.size();
    // The QFile is shared by successive threads, and one whose stream broke leaves the position
    // somewhere in the middle.
    if (!f.seek(0)) {
        fail(QStringLiteral("cannot read %1: %2").arg(file->localPath(), f.errorString()));
        return;
    }
    int64_t done = 0;
    // One read buffer for the whole file; the socket takes each read in
    // slices, so that its own buffer reuses small blocks.
    QByteArray chunk(std::min<int64_t>(ReadSize, std::max<int64_t>(total, 1)), Qt::Uninitialized);
    constexpr qint64 kSlice = 1 << 20;
    while (done < total && !isInterruptionRequested() && socket->state() == QAbstractSocket::ConnectedState) {
        const qint64 n = f.read(chunk.data(), std::min<int64_t>(chunk.size(), total - done));
        // Less data than the size promised is a failure as well, for instance when the file was
        // shortened meanwhile.
        if (n <= 0) {
            fail(QStringLiteral("cannot read %1: %2").arg(file->localPath(), f.errorString()));
            return;
        }
        // A full 4 MiB read goes out as four slices, one of 2.5 MiB as 1, 1 and 0.5. Since less
        // than 4 MiB may be pending before a slice is added, the socket holds less than 5 MiB. No
        // event loop runs here, so waitForBytesWritten() is what moves the data, in short waits
        // that let an interruption through.
        for (qint64 at = 0; at < n; at += kSlice) {
            // Little waits unsent: the bytes go out while still in the cache.
            while (socket->bytesToWrite() >= PendingLimit && !isInterruptionRequested()
                   && socket->state() == QAbstractSocket::ConnectedState)
                socket->waitForBytesWritten(10);
            const qint64 slice = std::min(kSlice, n - at);
            if (socket->write(chunk.constData() + at, slice) != slice) {
                fail(QStringLiteral("cannot send the file: %1").arg(socket->errorString()));
                return;
            }
        }
        done += n;
        m_bytesWritten.store(done, std::memory_order_release);
    }
    socket->flush();
    // The PC closes the connection once it has every byte.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kPollMs);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
        if (isInterruptionRequested())
            loop.quit();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    // The connection may have ended during the send loop, and its signal would not come again.
    // Running the event loop also sends what the socket still buffers.
    if (socket->state() == QAbstractSocket::ConnectedState && !isInterruptionRequested()) {
        poll.start();
        loop.exec();
    }
    QObject::disconnect(socket, nullptr, &loop, nullptr);
    if (done == total && !isInterruptionRequested())
        setState(Done);
    else if (isInterruptionRequested())
        fail(QStringLiteral("stopped after %1 of %2 bytes").arg(done).arg(total));
    else
        fail(QStringLiteral("the PC closed the connection after %1 of %2 bytes").arg(done).arg(total));
}

void FileSendThread::exitFunction()
{
    // Null when initFunction() found no connection and has already deleted its socket.
    if (socket) {
        socket->abort();
        delete socket;
        socket = nullptr;
    }
}

} // namespace filetransfer
