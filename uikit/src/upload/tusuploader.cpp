/*
 * Uploads one local file to a tus server: a POST creates the upload, PATCH requests carry the file
 * chunk by chunk from the last confirmed offset, and a HEAD asks for the server's offset after a
 * failure or a conflict. The slot for an answer takes the mutex, moves the state on and gets back
 * an Outcome, which deliver() turns into signals once the mutex is released. One request at most
 * is in flight, over the uploader's own connection or, where a proxy applies, the network manager.
 * Bytes are hashed as they are read, and the hash counts only if the file went through in one
 * pass.
 */
#include "upload/tusuploader.h"
#include "upload/tuspatchconnection.h"

#include <davrel_handover.h>
#include <davrel_variant.h>

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <openssl/evp.h>

#include <algorithm>

// What a step decided while the mutex was held, carried out of the locked part so that deliver()
// can emit without the lock. A default one has kind None and emits nothing, which is why the
// doSend functions return {} when a request went out or none was due.
struct TusUploader::Outcome {
    enum Kind { None, Failed, Finished, Retrying } kind = None;
    QString path;
    QString reason;
    // Copied from m_deleteOnFinished when the upload ends, so deliver() need not read that member
    // without the lock.
    bool deleteAfter = false;
    // Finished: the closing progress of 100 percent, when not yet reported.
    bool finalProgress = false;
    // The numbers depend on kind. Finished: total is the length of the last chunk, size the
    // file's. Retrying: total is the number of the retry, size its delay in milliseconds.
    qint64 total = 0;
    qint64 size = 0;
    qint64 bytesPerSecond = 0;
};

// The parts of an answer that the decisions need, in one form for both transports, so that
// chunkAnswered() and handleOther() need not know which of them carried the request.
struct TusUploader::Answer {
    int status = 0; // 0: no answer (see error)
    QByteArray uploadOffset;
    QString reasonPhrase;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
};

// A running SHA-256 over the file's bytes in the order they are sent. It stays valid only while
// the bytes read extend one prefix from offset 0; once onePass is false it never becomes true
// again, and a new upload gets a new Digest.
struct TusUploader::Digest {
    Digest()
    {
        // A failed set-up only switches the hash off; the upload itself goes on without it.
        if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
            onePass = false;
    }
    ~Digest() { EVP_MD_CTX_free(ctx); }
    // A copy would own the same context and free it a second time.
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    QByteArray result()
    {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        // An empty result means that there is no hash, either because the pass was broken or
        // because OpenSSL failed.
        if (!onePass || EVP_DigestFinal_ex(ctx, md, &n) != 1)
            return QByteArray();
        onePass = false; // final once
        return QByteArray(reinterpret_cast<const char*>(md), int(n));
    }

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    qint64 hashed = 0; // the file's bytes [0, hashed) are in the hash
    bool onePass = true;

    // Bytes read from the file at `at`: what extends the hashed prefix is
    // added; a gap breaks the single pass.
    void add(qint64 at, const char* data, qint64 n)
    {
        // Also keeps a context that could not be set up from being used.
        if (!onePass)
            return;
        if (at > hashed) {
            onePass = false;
            return;
        }
        // Bytes below hashed were added before, as when Qt resets the body and reads it again.
        // With hashed 100, a block of 50 bytes at 60 has skip 40: its last 10 bytes are added and
        // hashed becomes 110. A block of 30 bytes at 60 adds nothing.
        const qint64 skip = hashed - at;
        if (skip < n) {
            if (EVP_DigestUpdate(ctx, data + skip, size_t(n - skip)) != 1)
                onePass = false;
            hashed += n - skip;
        }
    }
};

// The range [start, start + length) of the uploader's file as a random-access
// device, read when Qt's HTTP stack asks for the next bytes (on the
// uploader's thread), so a chunk never sits in memory as a whole. Qt may
// reset it to send the request again. A file found shorter than the range is
// reported through readFailed (queued), and the device then gives no more
// bytes until the uploader ends the request.
class TusUploader::ChunkDevice : public QIODevice
{
public:
    ChunkDevice(QFile* file, qint64 start, qint64 length, std::shared_ptr<Digest> digest, TusUploader* uploader)
        : m_file(file), m_start(start), m_length(length), m_digest(std::move(digest)), m_uploader(uploader)
    {
        // Unbuffered, so that QIODevice keeps no copy of its own and readData() sees the reads as
        // they are made.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        // The position within the chunk, not within the file; m_start is added for the file's
        // offset.
        const qint64 at = pos();
        const qint64 n = std::min(maxSize, m_length - at);
        if (n <= 0 || m_failed)
            return 0;
        const qint64 where = m_start + at;
        qint64 got = -1;
        // The seek is skipped when the file already stands at the right place, the usual case for
        // reads in sequence. A file deleted in the meantime leaves got at -1 and ends in fail().
        if (m_file && (m_file->pos() == where || m_file->seek(where)))
            got = m_file->read(data, n);
        if (got <= 0) {
            fail(m_file && m_file->error() != QFileDevice::NoError ? m_file->errorString() : QString());
            return 0;
        }
        m_digest->add(where, data, got);
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    void fail(const QString& why)
    {
        // Set before the call is queued: later reads return early, so a failure is reported once
        // per device.
        m_failed = true;
        // The pointer serves only for comparison with m_chunkBody in onChunkReadFailed(). The
        // device may be gone when the queued call runs, so it must not be dereferenced there.
        QIODevice* self = this;
        TusUploader* uploader = m_uploader;
        QMetaObject::invokeMethod(
            uploader, davrel::handedOver([uploader, self, why] { uploader->onChunkReadFailed(self, why); }),
            Qt::QueuedConnection);
    }

    QPointer<QFile> m_file;
    const qint64 m_start;
    const qint64 m_length;
    // Shared, so that a device which outlives its upload still has its own digest after
    // startQueued() has put a new one in place.
    const std::shared_ptr<Digest> m_digest;
    TusUploader* m_uploader; // the context of the queued call: it is dropped with the uploader
    bool m_failed = false;
};

namespace {

const QByteArray kTusVersion = QByteArrayLiteral("1.0.0");

// A non-negative decimal that fits in 63 bits (18 digits at most).
bool parseOffset(const QByteArray& text, qint64* value)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    // Checked by hand because toLongLong() would also take a sign or surrounding spaces. On this
    // path, as for an empty or overlong text, *value keeps what the caller put there.
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok;
}

int statusOf(QNetworkReply* reply)
{
    // Without an answer the attribute is an invalid variant, which toInt() turns into 0, the value
    // that stands for "no answer" in Answer::status.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Failures without an answer that may pass by themselves.
bool transientError(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError: // the stall time-out
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ProtocolFailure: // a connection cut in the middle of an answer
        return true;
    default: // TLS failures, refused redirects, unsupported schemes, ...
        return false;
    }
}

// Statuses that announce a passing condition: locked (another request still
// holds the upload), bad gateway, unavailable, gateway time-out.
bool retryableStatus(int status)
{
    return status == 423 || status == 502 || status == 503 || status == 504;
}

bool webUrl(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
           && !url.host().isEmpty();
}

// True when the manager would reach url without a proxy, so that a chunk
// may go over the uploader's own connection.
bool reachedDirectly(QNetworkAccessManager* manager, const QUrl& url)
{
    // Looks in the order of precedence: the manager's factory, then a proxy set on the manager,
    // then the application-wide choice.
    const QNetworkProxyQuery query(url);
    QList<QNetworkProxy> proxies;
    if (QNetworkProxyFactory* factory = manager->proxyFactory())
        proxies = factory->queryProxy(query);
    else if (manager->proxy().type() != QNetworkProxy::DefaultProxy)
        proxies = {manager->proxy()};
    else
        proxies = QNetworkProxyFactory::proxyForQuery(query);
    // Only the first entry is judged. An empty list counts as a direct connection, and a
    // DefaultProxy entry is replaced by the application's proxy before its type is compared.
    if (proxies.isEmpty())
        return true;
    QNetworkProxy proxy = proxies.first();
    if (proxy.type() == QNetworkProxy::DefaultProxy)
        proxy = QNetworkProxy::applicationProxy();
    return proxy.type() == QNetworkProxy::NoProxy;
}

// Finds line breaks among others; in a token they would end up inside a header value.
// doSendStart() checks both credentials with it before a request is built.
bool hasControlCharacters(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

} // namespace

std::ostream& operator<<(std::ostream& os, TusState state)
{
    switch (state) {
    case TusState::Init:
        return os << "TusState::Init(0)";
    case TusState::Start:
        return os << "TusState::Start(1)";
    case TusState::Patch:
        return os << "TusState::Patch(2)";
    case TusState::Finish:
        return os << "TusState::Finish(3)";
    case TusState::Error:
        return os << "TusState::Error(4)";
    }
    return os << "Unknown case: " << static_cast<int>(state);
}

TusUploader::TusUploader(const QString& url, QObject* parent)
    : QObject(parent), m_url(url), m_digest(std::make_shared<Digest>())
{
    // Zero selects the default chunk size.
    setChunkSize(0);
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &TusUploader::onRetryTimer);
    // A child, like the retry timer, so both follow when the uploader is moved to another thread
    // below.
    m_patch = new TusPatchConnection(this);
    connect(m_patch, &TusPatchConnection::finished, this, &TusUploader::onOwnPatchFinished);
    connect(m_patch, &TusPatchConnection::progress, this, [this](qint64 sent, qint64 total) {
        // Progress that arrives when no chunk is in flight on this connection is dropped.
        if (m_patchInFlight)
            chunkProgress(sent, total);
    });
    // The uploader's slots use the shared manager: they must run on its thread.
    QNetworkAccessManager* manager = m_netManager.qman();
    if (manager && manager->thread() != thread()) {
        // Qt refuses to move an object that has a parent, hence only a warning in that case.
        if (!parent)
            moveToThread(manager->thread());
        else
            qWarning("TusUploader: made on a thread other than the shared network manager's; it must be used there");
    }
}

TusUploader::~TusUploader()
{
    // The request goes first, because its body reads from m_file.
    abortReply();
    delete m_file;
}

// Accepts an upload and queues its start. True means only that it was accepted: a bad endpoint or
// an unreadable file shows later through uploadFailed(). A missing file or a directory gives false
// and the Error state, without a signal.
bool TusUploader::startUploadFile(const QString& filePath, const QString& metadata)
{
    davrel::Lock lock(m_mutex);
    // A running upload is left alone, even by a call for a missing file
    // (whose Error state would stop it without a signal).
    if (m_state == TusState::Start || m_state == TusState::Patch)
        return false;
    const QFileInfo info(filePath);
    if (!info.exists() || info.isDir()) {
        m_state = TusState::Error;
        return false;
    }
    m_filePath = filePath;
    m_metadata = metadata;
    m_offset = 0;
    // The size is fixed here for the whole upload. It goes out as Upload-Length, and a file found
    // shorter later fails the upload.
    m_fileSize = info.size();
    m_location.clear();
    m_locationBytes.clear();
    m_chunkLength = 0;
    m_retries = 0;
    m_bestOffset = 0;
    // Neither a percentage nor the -1 for "unknown", so finishUpload() can tell that 100 has not
    // been reported yet.
    m_lastPercent = -2;
    m_sentSha256.clear();
    m_state = TusState::Start;
    // Marks the queued start. If an upload is cancelled and another started before the queue runs,
    // the first call finds generation 1 against 2 and drops out, so only the second one sends.
    const quint64 generation = ++m_generation;
    lock.unlock();
    // The request goes out on the uploader's thread, whichever thread asks
    // (Qt runs a queued call there only after invokeMethod() has queued it).
    QMetaObject::invokeMethod(
        this, davrel::handedOver([this, generation] { startQueued(generation); }), Qt::QueuedConnection);
    return true;
}

// Runs on the uploader's thread and clears what an earlier upload left behind. The timer and the
// old request must be stopped before m_file is deleted, since the request may still read from it.
void TusUploader::startQueued(quint64 generation)
{
    davrel::Lock lock(m_mutex);
    if (generation != m_generation || m_state != TusState::Start)
        return;
    m_retryTimer->stop();
    abortReply();
    delete m_file; // of an earlier upload
    m_file = nullptr;
    m_digest = std::make_shared<Digest>();
    const Outcome outcome = doSendStart();
    lock.unlock();
    deliver(outcome);
}

// Appends one "key base64(JSON)" pair to a comma-separated list. An empty key, or one with a
// space, a comma, a control or a non-ASCII character, would break that format, so metadata is then
// returned unchanged.
QString& TusUploader::appendMetaData(QString& metadata, const QString& key, const davrel::Variant& value)
{
    if (key.isEmpty())
        return metadata;
    for (const QChar c : key)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == QLatin1Char(','))
            return metadata;
    const QByteArray json = QByteArray::fromStdString(value.toJsonString(true));
    if (!metadata.isEmpty())
        metadata += QLatin1Char(',');
    metadata += key + QLatin1Char(' ') + QString::fromLatin1(json.toBase64());
    return metadata;
}

// The values are read again for each request, so a new token takes effect with the next chunk and
// needs no restart.
void TusUploader::setAuthentication(const QString& bearerToken, const QString& subscriptionKey)
{
    davrel::Lock lock(m_mutex);
    m_bearerToken = bearerToken;
    m_subscriptionKey = subscriptionKey;
}

void TusUploader::setChunkSize(qint64 size)
{
    davrel::Lock lock(m_mutex);
    // Zero and negative sizes select the default, larger ones are capped. doSendPatch() reads the
    // value for each chunk, so a change spares the chunk in flight.
    m_chunkSize = size <= 0 ? kDefaultChunkSize : std::min(size, kMaxChunkSize);
}

qint64 TusUploader::chunkSize() const
{
    davrel::Lock lock(m_mutex);
    return m_chunkSize;
}

void TusUploader::setDeleteOnFinished(bool on)
{
    davrel::Lock lock(m_mutex);
    m_deleteOnFinished = on;
}

void TusUploader::setRetryPolicy(const TusRetryPolicy& policy)
{
    davrel::Lock lock(m_mutex);
    // Negative values become 0. The delay comes first because the maximum is raised to it: a delay
    // of 5000 with a maximum of 1000 gives 5000 for both.
    m_policy.retryDelayMs = std::max(0, policy.retryDelayMs);
    m_policy.maxDelayMs = std::max(m_policy.retryDelayMs, policy.maxDelayMs);
    m_policy.maxRetries = std::max(0, policy.maxRetries);
    m_policy.stallTimeoutMs = std::max(0, policy.stallTimeoutMs);
}

TusRetryPolicy TusUploader::retryPolicy() const
{
    davrel::Lock lock(m_mutex);
    return m_policy;
}

TusState TusUploader::getState() const
{
    davrel::Lock lock(m_mutex);
    return m_state;
}

QString TusUploader::serverFilePath() const
{
    // Empty until the server has answered the creation request with a usable Location.
    davrel::Lock lock(m_mutex);
    return m_location;
}

qint64 TusUploader::confirmedOffset() const
{
    // Counts what the server has confirmed, not what has been sent. It can go down when the
    // server's answer to a HEAD names a lower offset.
    davrel::Lock lock(m_mutex);
    return m_offset;
}

QByteArray TusUploader::sentSha256() const
{
    // Empty until the upload has finished, and it stays empty when the file did not go through the
    // hash in one pass, for instance after a chunk was retried.
    davrel::Lock lock(m_mutex);
    return m_sentSha256;
}

bool TusUploader::sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    if (scheme != b.scheme().toLower() || a.host().toLower() != b.host().toLower())
        return false;
    // A port left out equals the scheme's default, so an https URL without a port matches the same
    // one with 443. For other schemes a missing port is -1 and equals only another missing one.
    const int defaultPort = scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1;
    return a.port(defaultPort) == b.port(defaultPort);
}

bool TusUploader::secureForCredentials(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain http is accepted only for this machine. A host name other than localhost does not
    // parse as an address, so it is not taken for loopback.
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

// Adds the credentials only if the target has the origin of the configured endpoint and passes
// secureForCredentials(). An upload whose Location lies on another host is therefore sent without
// them. The callers already hold m_mutex, so it must be recursive.
void TusUploader::fillAuthentication(QNetworkRequest& request) const
{
    davrel::Lock lock(m_mutex);
    if (m_bearerToken.isEmpty() && m_subscriptionKey.isEmpty())
        return;
    const QUrl target = request.url();
    if (!sameOrigin(target, QUrl(m_url)) || !secureForCredentials(target))
        return;
    if (!m_subscriptionKey.isEmpty())
        request.setRawHeader("Ocp-Apim-Subscription-Key", m_subscriptionKey.toUtf8());
    if (!m_bearerToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_bearerToken.toUtf8());
}

QUrl TusUploader::resolveLocation(const QUrl& endpoint, const QByteArray& location)
{
    const QUrl reference(QString::fromUtf8(location.trimmed()), QUrl::StrictMode);
    // An empty reference would resolve to the endpoint itself and the chunks would go there; an
    // empty URL makes the caller fail instead.
    if (location.trimmed().isEmpty() || !reference.isValid())
        return QUrl();
    // A relative Location such as /files/7 takes scheme, host and port from the endpoint; an
    // absolute one replaces them.
    return endpoint.resolved(reference);
}

QNetworkRequest& TusUploader::prepareRequest(QNetworkRequest& request)
{
    // The request passes unchanged. The callers go on with the reference returned, so that is the
    // request which is sent.
    return request;
}

// Ends a running upload as a failure with the reason "cancelled"; in other states it does nothing.
// From another thread the call is queued, because the timer, the reply and the connection belong
// to the uploader's thread.
void TusUploader::cancel()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &TusUploader::cancel, Qt::QueuedConnection);
        return;
    }
    davrel::Lock lock(m_mutex);
    if (m_state != TusState::Start && m_state != TusState::Patch)
        return;
    // Before failUpload(), which deletes the file the request may be reading.
    abortReply();
    const Outcome outcome = failUpload(QStringLiteral("cancelled"));
    lock.unlock();
    deliver(outcome);
}

// ---- requests ------------------------------------------------------------

void TusUploader::sendStart()
{
    // The pattern of the send functions and the answer slots: decide under the lock, release it,
    // then let deliver() emit, so that receivers never run while this call holds the mutex.
    davrel::Lock lock(m_mutex);
    const Outcome outcome = doSendStart();
    lock.unlock();
    deliver(outcome);
}

void TusUploader::sendPatch()
{
    davrel::Lock lock(m_mutex);
    const Outcome outcome = doSendPatch();
    lock.unlock();
    deliver(outcome);
}

void TusUploader::sendHead()
{
    davrel::Lock lock(m_mutex);
    const Outcome outcome = doSendHead();
    lock.unlock();
    deliver(outcome);
}

TusUploader::Outcome TusUploader::doSendStart()
{
    // The state may have changed and a request may be out already; sending again would create a
    // second upload.
    if (m_state != TusState::Start || inFlight())
        return {};
    const QUrl url(m_url);
    if (!webUrl(url))
        return failUpload(QStringLiteral("the endpoint \"%1\" is not an http or https URL").arg(m_url));
    const bool credentials = !m_bearerToken.isEmpty() || !m_subscriptionKey.isEmpty();
    if (credentials && !secureForCredentials(url))
        return failUpload(QStringLiteral("refusing to send credentials over plain http to %1 (use https)").arg(url.host()));
    // Together with the checks above, this ends the upload before a file is opened or a request
    // sent.
    if (hasControlCharacters(m_bearerToken) || hasControlCharacters(m_subscriptionKey))
        return failUpload(QStringLiteral("the credentials hold control characters"));
    // The file stays open from here until the upload ends, also across retries of the creation
    // request.
    if (!m_file) {
        m_file = new QFile(m_filePath);
        // Unbuffered: each chunk is read from the file as it is then, with
        // no read-ahead kept from an earlier one.
        if (!m_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return failUpload(QStringLiteral("cannot open %1: %2").arg(m_filePath, m_file->errorString()));
    }
    QNetworkRequest request(url);
    request.setRawHeader("Tus-Resumable", kTusVersion);
    if (!m_metadata.isEmpty())
        request.setRawHeader("Upload-Metadata", m_metadata.toUtf8());
    fillAuthentication(request);
    request.setRawHeader("Upload-Length", QByteArray::number(m_fileSize));
    send(Verb::Post, request, nullptr);
    return {};
}

// Sends the next chunk from m_offset, as the first one right after the creation or as a later one.
// It is called again from chunkAnswered() until the offset reaches the file's size.
TusUploader::Outcome TusUploader::doSendPatch()
{
    if ((m_state != TusState::Start && m_state != TusState::Patch) || inFlight())
        return {};
    if (!m_file || !m_file->isOpen())
        return failUpload(QStringLiteral("%1 is not open").arg(m_filePath));
    // With chunks of 100 bytes and a file of 250, offset 200 gives a last chunk of 50. An empty
    // file gives 0: one PATCH without a body is sent, and its 204 finishes the upload.
    const qint64 length = std::max<qint64>(0, std::min(m_chunkSize, m_fileSize - m_offset));
    if (length > 0) {
        if (!m_file->seek(m_offset))
            return failUpload(QStringLiteral("cannot read %1: %2").arg(m_filePath, m_file->errorString()));
        // A file that has become shorter fails before the chunk goes out; one
        // that shrinks while the chunk is sent fails from its body.
        if (m_file->size() < m_offset + length)
            return failUpload(QStringLiteral("cannot read %1: %2").arg(m_filePath, shorterText()));
    }
    // A chunk that does not start where the hashed bytes end breaks the pass.
    if (m_offset != m_digest->hashed)
        m_digest->onePass = false;
    const QUrl url(m_location);
    QNetworkRequest request(url);
    request.setRawHeader("Tus-Resumable", kTusVersion);
    // A connection header is forbidden in HTTP/2, which Qt may use over https.
    if (url.scheme() == QLatin1String("http"))
        request.setRawHeader("Connection", "keep-alive");
    request.setRawHeader("Upload-Offset", QByteArray::number(m_offset));
    request.setRawHeader("Content-Length", QByteArray::number(length));
    request.setRawHeader("Content-Type", "application/offset+octet-stream");
    fillAuthentication(request);
    // State, length and start time must be in place before the request goes out, since progress
    // and the answer are measured against them.
    m_state = TusState::Patch;
    m_chunkLength = length;
    m_chunkStart = DvTimeStamp_now();
    request.setTransferTimeout(m_policy.stallTimeoutMs);
    QNetworkRequest& toSend = prepareRequest(request);
    if (!reachedDirectly(m_netManager.qman(), toSend.url())) {
        // The device passes to the reply in send(), which becomes its parent, so it is not deleted
        // here.
        send(Verb::Patch, toSend, new ChunkDevice(m_file, m_offset, length, m_digest, this));
        return {};
    }
    TusPatchConnection::Headers headers;
    for (const QByteArray& name : toSend.rawHeaderList())
        headers.append({name, toSend.rawHeader(name)});
    // The sink holds its own reference to the digest instead of this: blocks of an ended request
    // cannot reach the digest of a later upload.
    const std::shared_ptr<Digest> digest = m_digest;
    m_patch->send(toSend.url(), headers, toSend.sslConfiguration(), m_file, m_offset, length,
                  toSend.transferTimeout(), [digest](qint64 at, const char* data, qint64 n) { digest->add(at, data, n); });
    // May be set after send() because the connection queues finished(): the slot cannot run before
    // this line.
    m_patchInFlight = true;
    m_lastError = QNetworkReply::NoError;
    return {};
}

TusUploader::Outcome TusUploader::doSendHead()
{
    // Only an upload that has been created has a Location to ask about.
    if (m_state != TusState::Patch || inFlight())
        return {};
    QNetworkRequest request{QUrl(m_location)};
    request.setRawHeader("Tus-Resumable", kTusVersion);
    fillAuthentication(request);
    send(Verb::Head, request, nullptr);
    return {};
}

void TusUploader::send(Verb verb, QNetworkRequest& request, QIODevice* body)
{
    // Redirects only within the origin, where the credentials may go.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(m_policy.stallTimeoutMs);
    // A chunk's request has been prepared already (its path depends on the URL).
    QNetworkRequest& toSend = verb == Verb::Patch ? request : prepareRequest(request);
    QNetworkAccessManager* manager = m_netManager.qman();
    QNetworkReply* reply = nullptr;
    switch (verb) {
    case Verb::Post:
        // A custom verb: Qt would otherwise add a form content type.
        toSend.setRawHeader("Content-Length", "0");
        reply = manager->sendCustomRequest(toSend, "POST", QByteArray());
        connect(reply, &QNetworkReply::finished, this, &TusUploader::onCreateFinished);
        break;
    case Verb::Patch:
        reply = manager->sendCustomRequest(toSend, "PATCH", body);
        // Deleting the reply also deletes the device, after the HTTP stack has stopped using it.
        body->setParent(reply); // it lives as long as the request
        connect(reply, &QNetworkReply::finished, this, &TusUploader::onPatchFinished);
        connect(reply, &QNetworkReply::uploadProgress, this, &TusUploader::onProgress);
        break;
    case Verb::Head:
        reply = manager->head(toSend);
        connect(reply, &QNetworkReply::finished, this, &TusUploader::onHeadFinished);
        break;
    }
    // The error is recorded as it occurs; answerOf() prefers it to the one the finished reply
    // holds.
    connect(reply, &QNetworkReply::errorOccurred, this, &TusUploader::onNetworkError);
    m_reply = reply;
    m_chunkBody = body;
    m_lastError = QNetworkReply::NoError;
}

void TusUploader::onChunkReadFailed(QIODevice* body, const QString& why)
{
    davrel::Lock lock(m_mutex);
    // The call was queued, so the upload may have been cancelled or a new chunk started since. The
    // body pointer tells whether the failure belongs to the request still in flight.
    if (!m_reply || body != m_chunkBody || m_state != TusState::Patch)
        return; // that request has ended
    abortReply();
    const Outcome outcome =
        failUpload(QStringLiteral("cannot read %1: %2").arg(m_filePath, why.isEmpty() ? shorterText() : why));
    lock.unlock();
    deliver(outcome);
}

// Claims the finished reply for the calling slot, which must have been called by the reply's
// signal, as sender() is used. It clears m_reply, because the doSend functions do nothing while a
// request is in flight. The reply stays readable after that: deleteLater() waits for the event
// loop.
QNetworkReply* TusUploader::takeReply()
{
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply)
        return nullptr;
    reply->deleteLater();
    if (reply != m_reply)
        return nullptr; // ended earlier (cancelled, or a new upload)
    m_reply = nullptr;
    m_chunkBody = nullptr;
    return reply;
}

bool TusUploader::inFlight() const
{
    return m_reply || m_patchInFlight;
}

// Drops the request in flight on either transport without a slot being told. The members are
// cleared and the signals disconnected before abort(), which can emit finished() at once.
void TusUploader::abortReply()
{
    if (m_patchInFlight) {
        m_patchInFlight = false;
        m_patch->abort();
    }
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    m_chunkBody = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

// ---- answers -------------------------------------------------------------

void TusUploader::onNetworkError(QNetworkReply::NetworkError code)
{
    if (sender() == m_reply)
        m_lastError = code;
}

void TusUploader::onCreateFinished()
{
    QNetworkReply* reply = takeReply();
    if (!reply)
        return;
    davrel::Lock lock(m_mutex);
    if (m_state != TusState::Start)
        return;
    Outcome outcome;
    const int status = statusOf(reply);
    // Only 201 counts as created; other statuses go to handleOther().
    if (status == 201) {
        m_locationBytes = reply->rawHeader("Location");
        const QUrl location = resolveLocation(QUrl(m_url), m_locationBytes);
        if (m_locationBytes.trimmed().isEmpty()) {
            outcome = failUpload(QStringLiteral("the server created the upload without a Location"));
        } else if (!webUrl(location)) {
            outcome = failUpload(QStringLiteral("the server created the upload at an unusable Location \"%1\"")
                                     .arg(QString::fromUtf8(m_locationBytes)));
        } else {
            m_location = location.toString();
            // Retries spent on the creation do not count against the chunks.
            m_retries = 0;
            outcome = doSendPatch();
        }
    } else {
        outcome = handleOther(answerOf(reply), "the creation request");
    }
    lock.unlock();
    deliver(outcome);
}

void TusUploader::onPatchFinished()
{
    QNetworkReply* reply = takeReply();
    if (!reply)
        return;
    davrel::Lock lock(m_mutex);
    if (m_state != TusState::Patch)
        return;
    const Outcome outcome = chunkAnswered(answerOf(reply));
    lock.unlock();
    deliver(outcome);
}

void TusUploader::onOwnPatchFinished()
{
    if (!m_patchInFlight)
        return;
    // Cleared first, or doSendPatch() would take the finished chunk for one in flight and send
    // nothing.
    m_patchInFlight = false;
    davrel::Lock lock(m_mutex);
    if (m_state != TusState::Patch)
        return;
    const TusPatchConnection::Answer& got = m_patch->answer();
    Outcome outcome;
    // A file that cannot be read is not retried: the same range would fail again.
    if (got.readFailed) {
        outcome = failUpload(QStringLiteral("cannot read %1: %2")
                                 .arg(m_filePath, got.errorString.isEmpty() ? shorterText() : got.errorString));
    } else {
        // Copied out before chunkAnswered(), which may send the next chunk over the same
        // connection.
        Answer answer;
        answer.status = got.status;
        answer.uploadOffset = got.header("Upload-Offset");
        answer.reasonPhrase = QString::fromLatin1(got.reasonPhrase);
        answer.error = got.error;
        answer.errorString = got.errorString;
        outcome = chunkAnswered(answer);
    }
    lock.unlock();
    deliver(outcome);
}

// Decides what follows a chunk, whichever way it was sent. A 204 moves the offset on and sends the
// next chunk or finishes, a 409 asks for the server's offset, and the rest goes to handleOther().
TusUploader::Outcome TusUploader::chunkAnswered(const Answer& answer)
{
    const int status = answer.status;
    if (status == 204) {
        const QByteArray& header = answer.uploadOffset;
        // Without an Upload-Offset in the answer the whole chunk counts as taken.
        qint64 serverOffset = m_offset + m_chunkLength;
        if (!header.isEmpty() && !parseOffset(header, &serverOffset))
            return failUpload(QStringLiteral("the server answered a chunk with the Upload-Offset \"%1\"")
                                  .arg(QString::fromLatin1(header)));
        // After 50 bytes sent at offset 100, 101 to 150 are accepted, 100 itself is retried below,
        // and 99 or 151 fail the upload. A partial 120 makes the next chunk start at 120.
        if (serverOffset < m_offset || serverOffset > m_offset + m_chunkLength)
            return failUpload(QStringLiteral("the server confirmed offset %1 after a chunk of %2 bytes at offset %3")
                                  .arg(serverOffset)
                                  .arg(m_chunkLength)
                                  .arg(m_offset));
        if (serverOffset == m_offset && m_chunkLength > 0)
            return retryLater(QStringLiteral("the server took no byte of the chunk at offset %1").arg(m_offset));
        confirmOffset(serverOffset);
        return m_offset >= m_fileSize ? finishUpload() : doSendPatch();
    }
    if (status == 409) {
        // The server's offset differs from ours: ask it, then go on from there.
        if (m_retries >= m_policy.maxRetries)
            return failUpload(statusText(answer, "a chunk"));
        // Counted as a retry although no delay follows, so that a server which keeps answering 409
        // cannot hold the upload in a loop.
        ++m_retries;
        m_digest->onePass = false;
        return doSendHead();
    }
    return handleOther(answer, "a chunk");
}

void TusUploader::onHeadFinished()
{
    QNetworkReply* reply = takeReply();
    if (!reply)
        return;
    davrel::Lock lock(m_mutex);
    if (m_state != TusState::Patch)
        return;
    Outcome outcome;
    const int status = statusOf(reply);
    if (status == 200 || status == 204) {
        qint64 serverOffset = 0;
        qint64 serverLength = 0;
        const QByteArray length = reply->rawHeader("Upload-Length");
        // The server's word replaces ours here: an offset below or above m_offset is accepted, as
        // long as it is not beyond the file's end. An Upload-Length is optional, but one that
        // differs from the file's size shows that the upload belongs to other content.
        if (!parseOffset(reply->rawHeader("Upload-Offset"), &serverOffset)) {
            outcome = failUpload(QStringLiteral("the server's answer to the offset request has no valid Upload-Offset"));
        } else if (serverOffset > m_fileSize) {
            outcome = failUpload(
                QStringLiteral("the server holds %1 bytes of a file of %2 bytes").arg(serverOffset).arg(m_fileSize));
        } else if (!length.isEmpty() && (!parseOffset(length, &serverLength) || serverLength != m_fileSize)) {
            outcome = failUpload(QStringLiteral("the server's upload has the Upload-Length \"%1\", the file %2 bytes")
                                     .arg(QString::fromLatin1(length))
                                     .arg(m_fileSize));
        } else {
            confirmOffset(serverOffset);
            outcome = m_offset >= m_fileSize ? finishUpload() : doSendPatch();
        }
    } else if (status == 404 || status == 410) {
        outcome = failUpload(statusText(answerOf(reply), "the offset request") + QStringLiteral(": the upload is gone"));
    } else {
        outcome = handleOther(answerOf(reply), "the offset request");
    }
    lock.unlock();
    deliver(outcome);
}

void TusUploader::onProgress(qint64 bytesSent, qint64 bytesTotal)
{
    // A late signal from a request already ended must not count for the chunk now in flight.
    if (!m_reply || sender() != m_reply)
        return;
    chunkProgress(bytesSent, bytesTotal);
}

void TusUploader::chunkProgress(qint64 bytesSent, qint64 bytesTotal)
{
    davrel::Lock lock(m_mutex);
    // Qt closes a request with a progress of (0, 0): no news for a chunk
    // that has bytes.
    if (m_state != TusState::Patch || (bytesTotal == 0 && m_chunkLength > 0))
        return;
    // Clamped to the chunk, so that the position reported stays within it. With 400 bytes
    // confirmed of 1000 and 100 sent of this chunk, actualSent is 500 and the percentage 50.
    const qint64 sent = std::clamp<qint64>(bytesSent, 0, m_chunkLength);
    const qint64 actualSent = m_offset + sent;
    // Unknown while the request's total is (-1), and for an empty file.
    const int percent = bytesTotal < 0 || m_fileSize <= 0
                            ? -1
                            : int(std::min<qint64>(100, actualSent * 100 / m_fileSize));
    // The rate of the chunk in flight.
    const qint64 elapsed = std::max<qint64>(1, DvTimeStamp_now() - m_chunkStart);
    // Time stamps are in milliseconds, hence the factor; the elapsed time is at least 1, so
    // nothing is divided by zero.
    const qint64 bytesPerSecond = sent * 1000 / elapsed;
    // Remembered so that finishUpload() does not report 100 percent a second time.
    m_lastPercent = percent;
    // Copied because the signal is emitted after the lock is released. No member is touched after
    // it, as a receiver may delete the uploader.
    const QString path = m_filePath;
    lock.unlock();
    emit uploadProgress(path, bytesTotal < 0 ? -1 : bytesTotal, actualSent, percent, bytesPerSecond);
}

// Repeats the creation, or asks for the offset when chunks were being sent: part of the failed
// chunk may have arrived, so it is not simply sent again. In other states nothing happens.
void TusUploader::onRetryTimer()
{
    davrel::Lock lock(m_mutex);
    Outcome outcome;
    if (m_state == TusState::Start)
        outcome = doSendStart();
    else if (m_state == TusState::Patch)
        outcome = doSendHead(); // where does the server stand?
    lock.unlock();
    deliver(outcome);
}

// ---- outcomes ------------------------------------------------------------

TusUploader::Answer TusUploader::answerOf(QNetworkReply* reply) const
{
    Answer answer;
    answer.status = statusOf(reply);
    answer.uploadOffset = reply->rawHeader("Upload-Offset");
    answer.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    answer.error = m_lastError != QNetworkReply::NoError ? m_lastError : reply->error();
    answer.errorString = reply->errorString();
    return answer;
}

// Sorts answers with no special treatment into retry and failure. The status decides when there is
// one, since Qt reports an error for a 503 too; the error code counts only at status 0. So 503 or
// a refused connection is retried, while 413 or a TLS failure ends the upload.
TusUploader::Outcome TusUploader::handleOther(const Answer& answer, const char* what)
{
    if (answer.status == 0)
        return transientError(answer.error) ? retryLater(answer.errorString) : failUpload(answer.errorString);
    if (retryableStatus(answer.status))
        return retryLater(statusText(answer, what));
    return failUpload(statusText(answer, what));
}

QString TusUploader::statusText(const Answer& answer, const char* what) const
{
    const QString phrase = answer.reasonPhrase.trimmed();
    QString text = QStringLiteral("the server answered %1").arg(answer.status);
    if (!phrase.isEmpty())
        text += QLatin1Char(' ') + phrase;
    return text + QStringLiteral(" to ") + QString::fromLatin1(what);
}

QString TusUploader::shorterText() const
{
    return QStringLiteral("the file is shorter than its %1 bytes at the start").arg(m_fileSize);
}

// Starts the timer for another attempt, or fails the upload when the allowance is used up. With
// maxRetries 3, the fourth failure without progress ends it; with 0, the first does.
TusUploader::Outcome TusUploader::retryLater(const QString& reason)
{
    if (m_retries >= m_policy.maxRetries)
        return failUpload(QStringLiteral("%1 (given up after %2 retries)").arg(reason).arg(m_retries));
    // Computed before the count goes up, so the first retry waits the plain retryDelayMs.
    const int delay = retryDelay(m_policy, m_retries);
    if (m_state == TusState::Patch) // a creation retried has sent no byte
        m_digest->onePass = false;
    m_retryTimer->start(delay);
    ++m_retries;
    Outcome outcome;
    outcome.kind = Outcome::Retrying;
    outcome.path = m_filePath;
    outcome.reason = reason;
    outcome.total = m_retries;
    outcome.size = delay;
    return outcome;
}

int TusUploader::retryDelay(const TusRetryPolicy& policy, int retry)
{
    // Doubles for each retry already made, up to the maximum. With 1000 and a maximum of 5000 the
    // waits are 1000, 2000, 4000, 5000. The loop stops at the maximum, so a large retry count
    // cannot overflow the 64-bit value.
    qint64 delay = std::max(0, policy.retryDelayMs);
    for (int i = 0; i < retry && delay < policy.maxDelayMs; ++i)
        delay *= 2;
    return int(std::min<qint64>(delay, std::max(policy.maxDelayMs, policy.retryDelayMs)));
}

void TusUploader::confirmOffset(qint64 offset)
{
    m_offset = offset;
    // Only an offset never reached before restores the retries. A server that falls back from 100
    // to 50 and confirms 100 again brings no progress, and the allowance keeps running down.
    if (offset > m_bestOffset) {
        m_bestOffset = offset;
        m_retries = 0;
    }
}

// Puts the upload in its Error state and closes the file. The request must have ended before, as
// its body reads from that file. No signal is emitted here: the caller passes the outcome to
// deliver() after unlocking.
TusUploader::Outcome TusUploader::failUpload(const QString& reason)
{
    m_retryTimer->stop();
    delete m_file;
    m_file = nullptr;
    m_state = TusState::Error;
    Outcome outcome;
    outcome.kind = Outcome::Failed;
    outcome.path = m_filePath;
    outcome.reason = reason;
    outcome.deleteAfter = m_deleteOnFinished;
    return outcome;
}

TusUploader::Outcome TusUploader::finishUpload()
{
    m_retryTimer->stop();
    delete m_file;
    m_file = nullptr;
    m_state = TusState::Finish;
    // The hash is published only if it covers the whole file, from byte 0 to the size announced to
    // the server.
    if (m_digest->onePass && m_digest->hashed == m_fileSize)
        m_sentSha256 = m_digest->result();
    Outcome outcome;
    outcome.kind = Outcome::Finished;
    outcome.path = m_filePath;
    outcome.deleteAfter = m_deleteOnFinished;
    // Must be evaluated before m_lastPercent is set to 100 below.
    outcome.finalProgress = m_lastPercent != 100;
    outcome.total = m_chunkLength;
    outcome.size = m_fileSize;
    const qint64 elapsed = std::max<qint64>(1, DvTimeStamp_now() - m_chunkStart);
    outcome.bytesPerSecond = m_chunkLength * 1000 / elapsed;
    m_lastPercent = 100;
    return outcome;
}

// Emits the signals for an outcome. It is called after the lock is released, when the state is
// already final, so a receiver may start the next upload from its slot.
void TusUploader::deliver(const Outcome& outcome)
{
    if (outcome.kind == Outcome::None)
        return;
    // A receiver may delete the uploader.
    const QPointer<TusUploader> self(this);
    if (outcome.kind == Outcome::Retrying) {
        emit uploadRetrying(outcome.path, outcome.reason, int(outcome.total), int(outcome.size));
        // The upload goes on, so the uploader is not deleted here even with deleteOnFinished set.
        return;
    }
    if (outcome.kind == Outcome::Failed) {
        emit uploadFailed(outcome.path, outcome.reason);
    } else {
        if (outcome.finalProgress)
            emit uploadProgress(outcome.path, outcome.total, outcome.size, 100, outcome.bytesPerSecond);
        // The progress signal just before may have led to the deletion of the uploader; the
        // outcome itself belongs to the caller and is still valid.
        if (self)
            emit uploadFinished(outcome.path);
    }
    if (self && outcome.deleteAfter)
        deleteLater();
}
