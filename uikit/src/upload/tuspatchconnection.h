// The uploader's own HTTP/1.1 connection for its chunk requests: a PATCH
// whose body is a range of a local file, read in large blocks as the socket
// takes them, on the thread of the caller. Qt's network manager hands an
// upload body to its HTTP thread 16 KiB at a time, each piece crossing the
// threads twice; a chunk of 32 MiB made 4,096 such round trips.
//
//  - On a plain connection each block goes to the kernel as soon as it is
//    read (and handed to the block sink), while it is still in the
//    processor's cache; only what the kernel does not take at once waits in
//    the socket's buffer, and the next block is read when that has gone.
//  - One connection is kept alive from chunk to chunk while the server
//    allows it (a 204 on HTTP/1.1 without "Connection: close"); any other
//    answer, a request ended early and every failure close it.
//  - https: TLS with the configuration given, the certificate checked
//    against the URL's host; nothing is ever ignored. Only HTTP/1.1 is
//    offered.
//  - No proxy: the caller sends through the network manager whenever one
//    applies.
//  - A request that moves no byte for its stall time ends with
//    OperationCanceledError. A kept-alive connection that the server closed
//    before any byte of an answer came is opened again once and the request
//    sent again.
//  - An answer's head is limited to 64 KiB; its body is never read (the
//    connection is closed instead, unless the answer has none).
//  - finished() is always queued: never emitted from within send().
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>

class QFile;
class QSslSocket;
class QTimer;

class TusPatchConnection : public QObject
{
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // Each block of the body as it is read from the file: its offset in the
    // file, its bytes.
    using BlockSink = std::function<void(qint64 at, const char* data, qint64 n)>;

    struct Answer {
        int status = 0; // 0: no answer (see error)
        QByteArray reasonPhrase;
        Headers headers;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        // The file gave fewer bytes than the range (errorString: the file's
        // error text, or empty when it had none).
        bool readFailed = false;

        // The first value of a header (names without case), or null.
        QByteArray header(const char* name) const;
    };

    explicit TusPatchConnection(QObject* parent = nullptr);
    ~TusPatchConnection() override;

    // Sends "PATCH url" with headers (the connection writes Host and
    // Content-Length itself) and the body file[start, start + length). The
    // file must stay open until finished() or abort(). A request in flight
    // is ended first.
    void send(const QUrl& url, const Headers& headers, const QSslConfiguration& tls, QFile* file, qint64 start,
              qint64 length, int stallTimeoutMs, BlockSink sink);
    // Ends the request in flight, if any, and closes the connection; no
    // signal follows.
    void abort();
    bool busy() const { return m_phase != Phase::Idle; }
    // The answer of the request that finished last.
    const Answer& answer() const { return m_answer; }

signals:
    // Body bytes the socket has taken, of total.
    void progress(qint64 sent, qint64 total);
    void finished();

private:
    enum class Phase { Idle, Connecting, Sending, Waiting };

    void openSocket();
    void dropSocket();
    void startWriting();
    void fill();
    // Hands n bytes to the socket; false when the request failed.
    bool queueOut(const char* data, qint64 n);
    void onBytesWritten();
    void onReadyRead();
    void onSocketError();
    void onStalled();
    // Parses the answer's head when it is complete; false on a malformed one.
    bool parseHead();
    void reportProgress(bool force);
    void finish(QNetworkReply::NetworkError error, const QString& why);
    qint64 pendingOut() const;

    QPointer<QSslSocket> m_socket;
    QTimer* m_stall = nullptr;
    Phase m_phase = Phase::Idle;
    bool m_reusable = false; // the socket may carry the next request
    bool m_reused = false;   // the request in flight went on a kept connection
    bool m_triedAgain = false;
    QString m_origin; // scheme://host:port of the socket
    QSslConfiguration m_tls;
    QUrl m_url;
    QByteArray m_head;
    QPointer<QFile> m_file;
    qint64 m_start = 0;
    qint64 m_length = 0;
    qint64 m_read = 0;   // body bytes read and handed to the socket
    qint64 m_queued = 0; // bytes handed to the socket for this request, head included
    qint64 m_reported = -1;
    qint64 m_direct = 0; // bytes given straight to the kernel since events last ran
    int m_stallMs = 0;
    BlockSink m_sink;
    QByteArray m_block;
    QByteArray m_in;
    Answer m_answer;
    quint64 m_request = 0; // one per send, so that a queued finish of an ended request is dropped
};
