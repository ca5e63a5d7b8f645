// Test fixtures of the TUS uploader:
//  - TusServer, a loopback TUS 1.0.0 server of our own (POST, PATCH, HEAD)
//    on its own thread, plain or TLS, which records every request and
//    answers by a table of injected faults (a status, a wrong offset, a part
//    of a chunk kept, a connection dropped or stalled in the middle of a
//    body, another Location, an answer before the body's end, a connection
//    closed after an answer, bytes that are not HTTP); it takes requests in
//    the absolute form too, as a proxy gets them;
//  - CuttingProxy, a TCP relay on the caller's thread that cuts its
//    connections when the bytes it has relayed reach given counts;
//  - Watch, which keeps what an uploader signals;
//  - helpers to wait for a condition while the event loop runs, and to make
//    test files and their SHA-256.
#pragma once

#include <davrel_handover.h>
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "test_timing.h"
#include "upload/tusuploader.h"

namespace tus_test {

// Runs the caller's event loop until pred() holds or timeoutMs pass (on a
// quiet machine, see uikit_test::kGuardScale).
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    QDeadlineTimer deadline(qint64(timeoutMs) * uikit_test::kGuardScale);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Lets the event loop run for ms, for checks that nothing more happens.
inline void settle(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
}

// size bytes of a fixed pseudo-random sequence.
inline QByteArray testBytes(qint64 size, quint32 seed = 7)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    qint64 i = 0;
    for (; i + 4 <= size; i += 4) {
        const quint32 v = gen.generate();
        memcpy(bytes.data() + i, &v, 4);
    }
    for (; i < size; ++i)
        bytes[i] = char(gen.generate());
    return bytes;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

inline QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

inline QByteArray fileSha256(const QString& path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f))
        return QByteArray();
    return hash.result().toHex();
}

#if defined(__SANITIZE_THREAD__)
// Debian's glib is not built for ThreadSanitizer either, and the network
// manager's thread wakes the main thread through glib's event file: Qt's own
// event dispatcher (whose frames are suppressed) serves these tests instead.
// Set at static initialisation, before the test's application object is made.
inline const bool kNoGlib = qputenv("QT_NO_GLIB", "1");
#endif

// Short delays for the retry paths. stallMs (on a quiet machine, see
// uikit_test::kGuardScale): long enough for a request's round trip on a
// loaded machine, short enough for the cases that wait for a stall to be seen.
inline TusRetryPolicy quickPolicy(int stallMs = 400)
{
    TusRetryPolicy p;
    p.retryDelayMs = 20;
    p.maxDelayMs = 200;
    p.maxRetries = 4;
    p.stallTimeoutMs = stallMs * uikit_test::kGuardScale;
    return p;
}

// What an uploader signals: its end, its retries and its progress.
struct Watch {
    struct Progress {
        qint64 total;
        qint64 sent;
        int percent;
        qint64 bytesPerSecond;
    };
    explicit Watch(TusUploader* u)
    {
        QObject::connect(u, &TusUploader::uploadFinished, &context, [this](const QString& path) {
            ++finished;
            this->path = path;
        });
        QObject::connect(u, &TusUploader::uploadFailed, &context, [this](const QString& path, const QString& why) {
            ++failed;
            this->path = path;
            reason = why;
        });
        QObject::connect(u, &TusUploader::uploadRetrying, &context, [this] { ++retries; });
        QObject::connect(u, &TusUploader::uploadProgress, &context,
                         [this](const QString&, qint64 total, qint64 sent, int percent, qint64 bps) {
                             progress.push_back({total, sent, percent, bps});
                         });
    }
    bool done() const { return finished + failed > 0; }
    bool wait(int ms = 20000) { return waitFor([this] { return done(); }, ms); }

    QObject context;
    int finished = 0;
    int failed = 0;
    int retries = 0;
    QString path;
    QString reason;
    std::vector<Progress> progress;
};

// ---------------------------------------------------------------- TusServer

struct Upload {
    qint64 length = 0;
    QByteArray data;
    QByteArray metadata;
};

// The uploads; servers that share one stand for several origins of one service.
struct Store {
    std::mutex mutex;
    std::map<QByteArray, Upload> uploads;
    int nextId = 1;
};

struct Recorded {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 bodyBytes = 0; // body bytes the server read
    int status = 0;       // its answer; 0 when dropped or stalled
    int connection = 0;   // the connection it came on: 1 for the server's first
    bool absoluteForm = false; // the request line named the whole URL (through a proxy)

    // The first value of a header (names compared without case), or null.
    QByteArray header(const char* name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        return QByteArray();
    }
    int count(const char* name) const
    {
        int n = 0;
        for (const auto& h : headers)
            n += h.first.compare(name, Qt::CaseInsensitive) == 0;
        return n;
    }
    bool has(const char* name) const { return count(name) > 0; }
};

enum class Fault {
    Status,       // answers `status` (after reading the body) without storing anything; `text`: an extra header line
    WrongOffset,  // stores the chunk, answers its status (204, or 200 to HEAD) with "Upload-Offset: <text>"
    StorePartial, // stores the first `value` bytes of the chunk and answers 204 with the true offset
    Drop,         // stores the first `value` bytes of the body, then closes the connection without an answer
    Stall,        // stores the first `value` bytes of the body, then reads on and never answers
    Location,     // creates the upload and answers with "Location: <text>" ("{id}" is the upload's id)
    EarlyStatus,  // after the first `value` bytes of the body, answers `status` and closes the connection
    CloseAfter,   // answers as usual, then closes the connection (without saying so in the answer)
    Raw,          // after the body, writes `text` over and over until `value` bytes (at least once), answers never
};

struct Rule {
    Rule() = default;
    Rule(QByteArray method, int nth, Fault fault, int status = 0, qint64 value = 0, QByteArray text = QByteArray())
        : method(std::move(method)), nth(nth), fault(fault), status(status), value(value), text(std::move(text))
    {
    }
    QByteArray method; // "POST", "PATCH" or "HEAD"
    int nth = 1;       // the nth request of that method to this server, from 1; 0: every one
    Fault fault = Fault::Status;
    int status = 0;
    qint64 value = 0;
    QByteArray text;
};

class TusServer : public QThread
{
public:
    explicit TusServer(std::shared_ptr<Store> store = std::make_shared<Store>()) : m_store(std::move(store)) {}
    // makeServer: the listening server, made on the server's thread (a
    // QSslServer for https); a plain QTcpServer when empty.
    TusServer(std::shared_ptr<Store> store, std::function<QTcpServer*()> makeServer, QString scheme)
        : m_store(std::move(store)), m_makeServer(std::move(makeServer)), m_scheme(std::move(scheme))
    {
    }
    ~TusServer() override { stop(); }

    // Listens on 127.0.0.1 (port 0: a free one); false when it cannot.
    bool startServer(quint16 port = 0)
    {
        m_wantedPort = port;
        std::future<quint16> listening = m_listening.get_future();
        start();
        // (m_port is written by the server's thread before it answers)
        return listening.get() != 0;
    }
    // Ends the server and every connection: new connections are refused.
    void stop()
    {
        if (isRunning()) {
            quit();
            wait();
        }
        davrel::handOverAcquire(this); // see the end of run()
    }
    quint16 port() const { return m_port; }
    QString origin() const { return QStringLiteral("%1://127.0.0.1:%2").arg(m_scheme).arg(m_port); }
    QString endpoint() const { return origin() + QStringLiteral("/files"); }
    std::shared_ptr<Store> store() const { return m_store; }

    void addRule(const Rule& rule)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rules.push_back(rule);
    }
    std::vector<Recorded> requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    std::vector<Recorded> requests(const char* method) const
    {
        std::vector<Recorded> out;
        for (const Recorded& r : requests())
            if (r.method == method)
                out.push_back(r);
        return out;
    }
    // The bytes of the only upload (or of id).
    QByteArray data(const QByteArray& id = QByteArray()) const
    {
        std::lock_guard<std::mutex> lock(m_store->mutex);
        if (id.isEmpty())
            return m_store->uploads.size() == 1 ? m_store->uploads.begin()->second.data : QByteArray();
        const auto it = m_store->uploads.find(id);
        return it == m_store->uploads.end() ? QByteArray() : it->second.data;
    }
    int uploadCount() const
    {
        std::lock_guard<std::mutex> lock(m_store->mutex);
        return int(m_store->uploads.size());
    }

protected:
    void run() override
    {
        std::unique_ptr<QTcpServer> server(m_makeServer ? m_makeServer() : new QTcpServer);
        if (!server->listen(QHostAddress::LocalHost, m_wantedPort)) {
            m_port = 0;
            m_listening.set_value(0);
            return;
        }
        // After the handshake, for a TLS server.
        QObject::connect(server.get(), &QTcpServer::pendingConnectionAvailable, server.get(), [this, s = server.get()] {
            while (QTcpSocket* socket = s->nextPendingConnection()) {
                auto connection = std::make_shared<Connection>();
                connection->socket = socket;
                connection->number = ++m_connections;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { process(*connection); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket] { socket->deleteLater(); });
            }
        });
        m_port = server->serverPort();
        m_listening.set_value(m_port);
        exec();
        // Dropped with the server: its pending sockets; accepted ones are
        // children of the server too.
        server->close();
        server.reset();
        // Qt makes wait() return only after run() has returned (stop()
        // acquires).
        davrel::handOverRelease(this);
    }

private:
    enum class Phase { Headers, Body, Stalled, Closed };
    struct Connection {
        QTcpSocket* socket = nullptr;
        int number = 0;
        QByteArray buffer;
        Phase phase = Phase::Headers;
        size_t record = 0; // index into m_requests
        qint64 contentLength = 0;
        QByteArray body;
        const Rule* rule = nullptr;
        Rule ruleCopy;
    };

    void process(Connection& c)
    {
        if (c.phase == Phase::Closed)
            return;
        c.buffer += c.socket->readAll();
        for (;;) {
            if (c.phase == Phase::Stalled) {
                c.buffer.clear(); // read on, answer never
                return;
            }
            if (c.phase == Phase::Headers) {
                const qsizetype end = c.buffer.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = c.buffer.left(end);
                c.buffer.remove(0, end + 4);
                beginRequest(c, head);
                c.phase = Phase::Body;
            }
            if (c.phase == Phase::Body) {
                const qint64 want = c.contentLength - c.body.size();
                const qint64 take = std::min<qint64>(want, c.buffer.size());
                c.body += c.buffer.left(take);
                c.buffer.remove(0, take);
                setBodyBytes(c);
                if (c.rule && c.rule->fault == Fault::EarlyStatus
                    && c.body.size() >= std::min(c.rule->value, c.contentLength)) {
                    reply(c, c.rule->status, "Injected", {});
                    c.phase = Phase::Closed;
                    c.socket->disconnectFromHost();
                    return;
                }
                if ((c.rule && (c.rule->fault == Fault::Drop || c.rule->fault == Fault::Stall))
                    && c.body.size() >= std::min(c.rule->value, c.contentLength)) {
                    storeChunk(c, std::min<qint64>(c.rule->value, c.body.size()));
                    if (c.rule->fault == Fault::Drop) {
                        c.phase = Phase::Closed;
                        c.socket->abort();
                        c.socket->deleteLater();
                        return;
                    }
                    c.phase = Phase::Stalled;
                    continue;
                }
                if (c.body.size() < c.contentLength)
                    return;
                if (c.rule && c.rule->fault == Fault::Raw) {
                    QByteArray out = c.rule->text;
                    while (out.size() < c.rule->value)
                        out += c.rule->text;
                    c.socket->write(out);
                    c.phase = Phase::Stalled;
                    continue;
                }
                answer(c);
                if (c.rule && c.rule->fault == Fault::CloseAfter) {
                    c.phase = Phase::Closed;
                    c.socket->disconnectFromHost();
                    return;
                }
                c.phase = Phase::Headers;
                c.body.clear();
                if (c.buffer.isEmpty())
                    return;
            }
        }
    }

    void setBodyBytes(const Connection& c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests[c.record].bodyBytes = c.body.size();
    }

    void beginRequest(Connection& c, const QByteArray& head)
    {
        const QList<QByteArray> lines = head.split('\n');
        Recorded r;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        r.method = requestLine.value(0);
        r.path = requestLine.value(1);
        // The absolute form, as a proxy gets it: the path is what follows the authority.
        if (r.path.startsWith("http://") || r.path.startsWith("https://")) {
            const qsizetype slash = r.path.indexOf('/', r.path.indexOf("//") + 2);
            r.absoluteForm = true;
            r.path = slash < 0 ? QByteArray("/") : r.path.mid(slash);
        }
        r.connection = c.number;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        bool ok = false;
        c.contentLength = r.header("Content-Length").toLongLong(&ok);
        if (!ok || r.method == "HEAD")
            c.contentLength = 0;
        c.body.clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        const int n = ++m_counts[r.method];
        c.rule = nullptr;
        for (const Rule& rule : m_rules)
            if (rule.method == r.method && (rule.nth == 0 || rule.nth == n)) {
                c.ruleCopy = rule;
                c.rule = &c.ruleCopy;
                break;
            }
        c.record = m_requests.size();
        m_requests.push_back(r);
    }

    Recorded recorded(const Connection& c) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests[c.record];
    }

    QByteArray uploadId(const QByteArray& path) const
    {
        return path.startsWith("/files/") ? path.mid(7) : QByteArray();
    }

    // Appends the first `keep` bytes of the body to the upload when the
    // request is a valid PATCH at the upload's offset; the new offset, or -1.
    qint64 storeChunk(const Connection& c, qint64 keep)
    {
        const Recorded r = recorded(c);
        if (r.method != "PATCH")
            return -1;
        std::lock_guard<std::mutex> lock(m_store->mutex);
        const auto it = m_store->uploads.find(uploadId(r.path));
        bool ok = false;
        const qint64 offset = r.header("Upload-Offset").toLongLong(&ok);
        if (it == m_store->uploads.end() || !ok || offset != it->second.data.size())
            return -1;
        it->second.data += c.body.left(std::min<qint64>(keep, it->second.length - offset));
        return it->second.data.size();
    }

    void reply(Connection& c, int status, const QByteArray& reason, const QList<QByteArray>& headers)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nTus-Resumable: 1.0.0\r\n";
        for (const QByteArray& h : headers)
            out += h + "\r\n";
        const Recorded r = recorded(c);
        if (r.method != "HEAD" && status != 204)
            out += "Content-Length: 0\r\n";
        out += "\r\n";
        c.socket->write(out);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests[c.record].status = status;
    }

    void answer(Connection& c)
    {
        const Recorded r = recorded(c);
        const Rule* rule = c.rule;
        if (rule && rule->fault == Fault::Status) {
            QList<QByteArray> extra;
            if (!rule->text.isEmpty())
                extra << rule->text;
            reply(c, rule->status, "Injected", extra);
            return;
        }
        if (r.header("Tus-Resumable") != "1.0.0") {
            reply(c, 412, "Precondition Failed", {"Tus-Version: 1.0.0"});
            return;
        }
        if (r.method == "POST") {
            bool ok = false;
            const qint64 length = r.header("Upload-Length").toLongLong(&ok);
            if (!ok || length < 0) {
                reply(c, 400, "Bad Request", {});
                return;
            }
            QByteArray id;
            {
                std::lock_guard<std::mutex> lock(m_store->mutex);
                id = "u" + QByteArray::number(m_store->nextId++);
                Upload& u = m_store->uploads[id];
                u.length = length;
                u.metadata = r.header("Upload-Metadata");
            }
            QByteArray location = origin().toLatin1() + "/files/" + id;
            if (rule && rule->fault == Fault::Location)
                location = QByteArray(rule->text).replace("{id}", id);
            reply(c, 201, "Created", {"Location: " + location});
            return;
        }
        const QByteArray id = uploadId(r.path);
        qint64 offset = 0;
        qint64 length = 0;
        {
            std::lock_guard<std::mutex> lock(m_store->mutex);
            const auto it = m_store->uploads.find(id);
            if (it == m_store->uploads.end()) {
                offset = -1;
            } else {
                offset = it->second.data.size();
                length = it->second.length;
            }
        }
        if (offset < 0) {
            reply(c, 404, "Not Found", {});
            return;
        }
        if (r.method == "HEAD") {
            const QByteArray shown =
                rule && rule->fault == Fault::WrongOffset ? rule->text : QByteArray::number(offset);
            reply(c, 200, "OK",
                  {"Upload-Offset: " + shown, "Upload-Length: " + QByteArray::number(length), "Cache-Control: no-store"});
            return;
        }
        if (r.method != "PATCH") {
            reply(c, 405, "Method Not Allowed", {});
            return;
        }
        if (r.header("Content-Type") != "application/offset+octet-stream") {
            reply(c, 415, "Unsupported Media Type", {});
            return;
        }
        bool ok = false;
        if (r.header("Upload-Offset").toLongLong(&ok) != offset || !ok) {
            reply(c, 409, "Conflict", {});
            return;
        }
        const qint64 keep = rule && rule->fault == Fault::StorePartial ? rule->value : c.body.size();
        const qint64 now = storeChunk(c, keep);
        const QByteArray shown = rule && rule->fault == Fault::WrongOffset ? rule->text : QByteArray::number(now);
        reply(c, 204, "No Content", {"Upload-Offset: " + shown});
    }

    std::shared_ptr<Store> m_store;
    std::function<QTcpServer*()> m_makeServer;
    QString m_scheme = QStringLiteral("http");
    int m_connections = 0; // the server thread's only
    quint16 m_wantedPort = 0;
    quint16 m_port = 0;
    std::promise<quint16> m_listening;
    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;
    std::vector<Recorded> m_requests;
    std::map<QByteArray, int> m_counts;
};

// ------------------------------------------------------------- CuttingProxy

// Relays connections from 127.0.0.1:port() to 127.0.0.1:target. When the
// bytes relayed from clients reach the next cut count, it relays up to that
// count, calls onCut(index) and ends that connection on both sides. For
// refuseMs after a cut it ends new connections at once: Qt sends a request
// once more by itself when its connection closes while it writes, and this
// lets those attempts fail, so that the uploader's own recovery runs.
class CuttingProxy
{
public:
    CuttingProxy(quint16 target, std::vector<qint64> cuts) : m_target(target), m_cuts(std::move(cuts)) {}
    ~CuttingProxy()
    {
        for (const auto& link : m_links) {
            if (link->client)
                link->client->abort();
            if (link->upstream)
                link->upstream->abort();
        }
    }

    std::function<void(int)> onCut;
    int refuseMs = 0;

    bool listen()
    {
        if (!m_server.listen(QHostAddress::LocalHost))
            return false;
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
        return true;
    }
    quint16 port() const { return m_server.serverPort(); }
    int cutsDone() const { return m_next; }
    int refused() const { return m_refused; }
    qint64 relayed() const { return m_relayed; }
    // The first line of each connection's first request ("HEAD /files/..").
    QList<QByteArray> firstRequests() const { return m_firstRequests; }

private:
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray pending; // client bytes before the upstream connects
        bool sawFirst = false;
    };

    void accept()
    {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            if (m_next > 0 && m_sinceCut.isValid() && m_sinceCut.elapsed() < refuseMs) {
                ++m_refused;
                client->abort();
                client->deleteLater();
                continue;
            }
            auto link = std::make_shared<Link>();
            link->client = client;
            auto* upstream = new QTcpSocket(client);
            link->upstream = upstream;
            m_links.push_back(link);
            QObject::connect(upstream, &QTcpSocket::connected, client, [this, link] {
                if (!link->pending.isEmpty() && link->upstream)
                    link->upstream->write(link->pending);
                link->pending.clear();
                (void)this;
            });
            QObject::connect(upstream, &QTcpSocket::readyRead, client, [link] {
                if (link->client && link->upstream)
                    link->client->write(link->upstream->readAll());
            });
            QObject::connect(client, &QTcpSocket::readyRead, client, [this, link] { fromClient(link); });
            QObject::connect(client, &QTcpSocket::disconnected, client, [link] {
                if (link->upstream)
                    link->upstream->disconnectFromHost();
                if (link->client)
                    link->client->deleteLater();
            });
            QObject::connect(upstream, &QTcpSocket::disconnected, client, [link] {
                if (link->client)
                    link->client->disconnectFromHost();
            });
            QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [link](QAbstractSocket::SocketError) {
                if (link->client)
                    link->client->abort();
            });
            upstream->connectToHost(QHostAddress::LocalHost, m_target);
        }
    }

    void fromClient(const std::shared_ptr<Link>& link)
    {
        if (!link->client)
            return;
        QByteArray bytes = link->client->readAll();
        if (!link->sawFirst && !bytes.isEmpty()) {
            link->sawFirst = true;
            m_firstRequests << bytes.left(bytes.indexOf('\r'));
        }
        bool cut = false;
        if (m_next < int(m_cuts.size()) && m_relayed + bytes.size() >= m_cuts[size_t(m_next)]) {
            bytes.truncate(m_cuts[size_t(m_next)] - m_relayed);
            cut = true;
        }
        m_relayed += bytes.size();
        if (link->upstream && link->upstream->state() == QAbstractSocket::ConnectedState)
            link->upstream->write(bytes);
        else
            link->pending += bytes;
        if (!cut)
            return;
        const int index = m_next++;
        if (onCut)
            onCut(index);
        // What was relayed reaches the server before its connection closes.
        if (link->upstream)
            link->upstream->disconnectFromHost();
        if (link->client)
            link->client->abort();
        m_sinceCut.start();
    }

    QTcpServer m_server;
    quint16 m_target;
    std::vector<qint64> m_cuts;
    int m_next = 0;
    int m_refused = 0;
    QElapsedTimer m_sinceCut;
    qint64 m_relayed = 0;
    std::vector<std::shared_ptr<Link>> m_links;
    QList<QByteArray> m_firstRequests;
};

} // namespace tus_test
