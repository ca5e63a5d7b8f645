// TUS 1.0.0 resumable upload of one local file over the shared network
// manager: a POST creates the upload, PATCH requests send the file in
// chunks, a HEAD asks the server for its offset before an upload resumes
// after a failure.
//
// Safety and recovery rules:
//  - Credentials ("Authorization: Bearer", "Ocp-Apim-Subscription-Key") go
//    only to the endpoint's origin (scheme, host and port): a Location on
//    another origin is uploaded to without them. They are never sent over
//    plain http to a host other than a loopback one: such an upload fails
//    before anything is sent. Redirects are followed on the same origin only.
//  - Failures without an HTTP status (refused, reset, time-out, a stalled
//    transfer) and the statuses 423, 502, 503 and 504 are retried with a
//    doubling delay, at most TusRetryPolicy::maxRetries times in a row; then
//    the upload fails with the last reason. The count starts again whenever
//    the server confirms more bytes. A TLS failure, a refused redirect or an
//    unsupported scheme fails at once.
//  - Before a chunk is sent again the server is asked for its offset (HEAD),
//    and the next chunk starts there; a 409 (offset conflict) does the same.
//    The Upload-Offset of a 204 is taken as the new offset.
//  - A success status other than 201 (creation), 204 (chunk) or 200/204
//    (HEAD) fails the upload with that status.
//  - Progress is indeterminate (percent -1) while it cannot be known (the
//    request's total is unknown, or the file is empty); a finished upload
//    always ends with a progress of 100 percent.
//  - startUploadFile may be called from any thread: the start is queued to
//    the uploader's thread, which is the thread of the shared manager (a
//    parentless uploader made on another thread is moved there).
//  - An empty metadata text sends no "Upload-Metadata" header (TUS servers
//    refuse an empty one).
//  - A chunk is streamed from the file as the connection takes it: no more
//    than a small read buffer of it is in memory, whatever the chunk size.
//    Chunks go over a connection of the uploader's own (TusPatchConnection),
//    kept alive from chunk to chunk; through the shared manager only when a
//    proxy applies to the upload's URL. The creation and offset requests
//    always go through the shared manager.
//    The bytes are hashed (SHA-256) as they are read, so that an upload that
//    went through in one pass knows the digest of what it sent.
#pragma once

#include "uikit_export.h"
#include "update/netmanager.h"

#include <dvtypes.h>
#include <threading.h>

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <ostream>

class QFile;
class QNetworkRequest;
class QTimer;
class TusPatchConnection;

namespace davrel {
class Variant;
}

enum class TusState { Init = 0, Start = 1, Patch = 2, Finish = 3, Error = 4 };

// "TusState::Patch(2)", or "Unknown case: N".
UIKIT_EXPORT std::ostream& operator<<(std::ostream& os, TusState state);

// How an upload deals with failures that may pass.
struct TusRetryPolicy {
    // Delay before the first retry; each further one doubles it up to maxDelayMs.
    int retryDelayMs = 5000;
    int maxDelayMs = 60000;
    // Retries in a row without the server confirming more bytes.
    int maxRetries = 8;
    // A request that moves no byte for this long is ended and retried.
    int stallTimeoutMs = 60000;
};

class UIKIT_EXPORT TusUploader : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kDefaultChunkSize = 33554432; // 32 MiB
    // A chunk's length must stay below 2^31 bytes.
    static constexpr qint64 kMaxChunkSize = 2147483647;

    explicit TusUploader(const QString& url, QObject* parent = nullptr);
    ~TusUploader() override;

    // Starts an upload of filePath with the "Upload-Metadata" text (see
    // appendMetaData); the requests go out from the uploader's thread. False
    // while an upload runs (nothing changes); false with state Error when
    // the file does not exist. Any thread.
    bool startUploadFile(const QString& filePath, const QString& metadata);
    // Appends "key base64(value)" (with a comma when metadata is not empty);
    // the value is the raw JSON text of value (texts without quotes). A key
    // that is empty or holds a blank, a comma or a non-ASCII character is
    // not appended.
    static QString& appendMetaData(QString& metadata, const QString& key, const davrel::Variant& value);

    // Empty texts send no header. Any thread.
    void setAuthentication(const QString& bearerToken, const QString& subscriptionKey);
    // 0 or less: 32 MiB; at most kMaxChunkSize. Takes effect with the next chunk.
    void setChunkSize(qint64 size);
    qint64 chunkSize() const;
    // Deletes the uploader (deferred) after uploadFinished or uploadFailed.
    void setDeleteOnFinished(bool on);
    void setRetryPolicy(const TusRetryPolicy& policy);
    TusRetryPolicy retryPolicy() const;

    TusState getState() const;
    QString serverFilePath() const;
    // Bytes the server has confirmed so far.
    qint64 confirmedOffset() const;
    // After uploadFinished: the SHA-256 (32 bytes) of the file's bytes as
    // they were sent, when the upload went through in one pass (each byte
    // read once, in order, without a retry or a resume). Empty otherwise,
    // and while an upload runs: then hash the file itself.
    QByteArray sentSha256() const;

    // Adds the authentication headers, when there are any and the request
    // goes to the endpoint's origin over https or to a loopback host.
    void fillAuthentication(QNetworkRequest& request) const;

    // The upload's URL from a Location header: an absolute URL unchanged, a
    // reference ("//host/path", "/path", "path") resolved against endpoint.
    static QUrl resolveLocation(const QUrl& endpoint, const QByteArray& location);
    // Same scheme, host and port.
    static bool sameOrigin(const QUrl& a, const QUrl& b);
    // True when credentials may travel to url: https, or a loopback host.
    static bool secureForCredentials(const QUrl& url);
    // The delay before retry number `retry` (0 for the first) of a policy.
    static int retryDelay(const TusRetryPolicy& policy, int retry);

signals:
    void uploadFailed(QString filePath, QString reason);
    // total: the byte count of the chunk request in flight (-1 while
    // unknown); actualSent: the bytes of the file sent so far; percent:
    // 0..100, or -1 while it cannot be known.
    void uploadProgress(QString filePath, qint64 total, qint64 actualSent, int percent, qint64 bytesPerSecond);
    void uploadFinished(QString filePath);
    // A request failed in a way worth another try: retry number `retry`
    // (1 for the first) follows after delayMs.
    void uploadRetrying(QString filePath, QString reason, int retry, int delayMs);

public slots:
    // Ends a running upload as failed with the reason "cancelled" (queued
    // to the uploader's thread when called from another). The server keeps
    // what it has.
    void cancel();

protected:
    // Called on every request just before it is sent; returns the request
    // to send.
    virtual QNetworkRequest& prepareRequest(QNetworkRequest& request);

protected slots:
    void onCreateFinished();
    void onPatchFinished();
    void onHeadFinished();
    // Records the reply's error; the reply's finished handler decides.
    void onNetworkError(QNetworkReply::NetworkError code);
    void onProgress(qint64 bytesSent, qint64 bytesTotal);
    void sendStart();
    void sendPatch();
    void sendHead();

private:
    // What a slot signals once it has left the mutex.
    struct Outcome;
    // What a request got: its status, headers, or the failure.
    struct Answer;
    // The running SHA-256 of the bytes read for the chunks, in file order.
    struct Digest;
    // A chunk's body: the file's range, read as the request is sent.
    class ChunkDevice;
    enum class Verb { Post, Patch, Head };
    // These run on the uploader's thread with the mutex held.
    Outcome doSendStart();
    Outcome doSendPatch();
    Outcome doSendHead();
    void send(Verb verb, QNetworkRequest& request, QIODevice* body);
    // A chunk's body found the file shorter than at the start.
    void onChunkReadFailed(QIODevice* body, const QString& why);
    // The answer to the chunk in flight, from either connection.
    Outcome chunkAnswered(const Answer& answer);
    void onOwnPatchFinished();
    void chunkProgress(qint64 bytesSent, qint64 bytesTotal);
    bool inFlight() const;
    // An answer without the expected status: a retry later, or the failure.
    Outcome handleOther(const Answer& answer, const char* what);
    Outcome retryLater(const QString& reason);
    Outcome failUpload(const QString& reason);
    Outcome finishUpload();
    void confirmOffset(qint64 offset);
    Answer answerOf(QNetworkReply* reply) const;
    QString statusText(const Answer& answer, const char* what) const;
    QString shorterText() const;
    // Without the mutex.
    void deliver(const Outcome& outcome);
    // The finished reply (the sender) when it is the one in flight.
    QNetworkReply* takeReply();
    void abortReply();
    void startQueued(quint64 generation);
    void onRetryTimer();

    QString m_url;
    QString m_location;
    QString m_filePath;
    TusState m_state = TusState::Init;
    qint64 m_fileSize = 0;
    qint64 m_offset = 0;
    qint64 m_chunkSize = kDefaultChunkSize;
    qint64 m_chunkLength = 0;
    QFile* m_file = nullptr;
    DvTimeStamp m_chunkStart = 0;
    davrel::NetManager m_netManager;
    QString m_metadata;
    QByteArray m_locationBytes;
    QString m_bearerToken;
    QString m_subscriptionKey;
    bool m_deleteOnFinished = false;
    mutable davrel::Mutex m_mutex;
    TusRetryPolicy m_policy; // retryDelayMs: 5000 by default
    QNetworkReply* m_reply = nullptr; // the request in flight (uploader's thread only)
    TusPatchConnection* m_patch = nullptr; // the chunks' own connection
    bool m_patchInFlight = false;          // a chunk is on m_patch
    QTimer* m_retryTimer = nullptr;
    int m_retries = 0;             // in a row, without the server confirming more bytes
    qint64 m_bestOffset = 0;       // the highest offset the server confirmed in this upload
    quint64 m_generation = 0;      // one per startUploadFile, so a stale queued start is dropped
    QNetworkReply::NetworkError m_lastError = QNetworkReply::NoError;
    int m_lastPercent = -2;
    std::shared_ptr<Digest> m_digest; // of the upload running (uploader's thread only)
    QIODevice* m_chunkBody = nullptr; // the body of the PATCH in flight, owned by its reply
    QByteArray m_sentSha256;          // see sentSha256()
};
