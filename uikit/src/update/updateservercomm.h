// The client end of the update and usage server: one TLS connection, blocking
// calls that return settings trees (run them on worker threads), and the
// request threads that make such calls and emit their results.
#pragma once

#include "uikit_export.h"
#include "update/serverresponseparser.h"

#include <davrel_settings.h>
#include <threading.h>

#include <davrel_handover.h>

#include <QAbstractSocket>
#include <QByteArray>
#include <QEvent>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QSslError>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <set>

class QSslSocket;

namespace davrel {
class Journaller;
}

// Where the update and usage server is.
struct UIKIT_EXPORT UpdateServerOptions {
    QString address;
    int port = 0;
};

class ServerRequest;

class UIKIT_EXPORT UpdateServerComm : public QObject
{
    Q_OBJECT
public:
    // Carries one request's bytes to the client's own thread.
    class SendEvent : public QEvent
    {
    public:
        static constexpr QEvent::Type kType = QEvent::User;
        explicit SendEvent(const QByteArray& bytes)
            : QEvent(kType), bytes(bytes)
        {
            // Posted from the request threads: Qt delivers a posted event on
            // the receiver's thread only after postEvent() has queued it
            // under the queue's lock (event() acquires).
            davrel::handOverRelease(this);
        }
        QByteArray bytes;
    };

    struct ConnectionResult {
        bool connected = false;
        QList<QSslError> sslErrors;
    };

    // The live requests of a client; shared with the requests, so that a
    // request that outlives its client (until it is deleted) finds it gone.
    struct RequestRegistry {
        QMutex mutex;
        std::set<ServerRequest*> requests;
        bool clientAlive = true;
    };

    // Starts the one connection attempt of this client.
    UpdateServerComm(QObject* parent, const UpdateServerOptions& options);
    ~UpdateServerComm() override;

    ConnectionResult waitForConnection();

    // Blocking calls: the server's archive, or a tree with the sub-tree
    // "error". Never call them on the client's own thread.
    davrel::SettingsFile list(const QString& id, const QString& mask);
    davrel::SettingsFile list2(const QString& id, const QString& mask);
    davrel::SettingsFile get(const QString& id, const QString& mask, const QString& version);
    davrel::SettingsFile get2(const QString& id, const QString& mask, const QString& version);
    // Uploads the finished usage logs of logPath's folder: the files whose
    // names isUsageLogName() accepts for nameFilter, but for the log still
    // being written (logPath's own name). Accepted: "acknowledged" = "true" and the sub-tree
    // "files" (the whole name without its last extension -> path of each
    // file sent); nothing to send: an empty tree; else the "error" sub-tree.
    davrel::SettingsFile prepAndSendUsageDataAndHandleReply(const QString& logPath, const QString& nameFilter);
    davrel::SettingsFile sendSingleUsageFile(const QString& path);
    // Whether a file name is one of the usage logs named by prefix: it begins
    // with the prefix and ends in ".log". The upload sends exactly these and
    // the usage statistics delete exactly these, so no other file in the
    // folder is ever sent or kept for sending again.
    static bool isUsageLogName(const QString& fileName, const QString& prefix);

    // Hand one request to the client's thread; false when an argument holds a
    // blank or a control character (nothing is sent then).
    bool queueList(const QString& id, const QString& mask);
    bool queueList2(const QString& id, const QString& mask);
    bool queueGet(const QString& id, const QString& mask, const QString& version);
    bool queueGet2(const QString& id, const QString& mask, const QString& version);
    void queueSendingOfUsageData(const QByteArray& bytes);

    void terminate();
    QString serverString() const;
    static QString generateSslErrorMessage(const QList<QSslError>& errors);
    void incRequests();
    void decRequests();
    int requestCount() const { return m_requestCount.load(); }
    const QSharedPointer<RequestRegistry>& registry() const { return m_registry; }

    // Bounds of the blocking calls' waits, in milliseconds (defaults: 15 s for
    // the connection, 60 s for a reply). A wait that runs out fails the call,
    // and a reply that has not come closes the connection.
    void setTimeouts(int connectMs, int replyMs);

    // The journal of all of libuikit (not owned).
    static void setJournaller(davrel::Journaller* journaller);

    bool event(QEvent* e) override;

signals:
    void currentDownloadProgressChanged(size_t progress, size_t total);

public slots:
    void handleIncomingData();
    void handleSocketStateChanged(QAbstractSocket::SocketState socketState);
    void handleServerSocketSslErrors(const QList<QSslError>& errors);

private:
    enum class Wait { Reply, Terminated, TimedOut };

    void tryToConnectToServer();
    davrel::SettingsFile request(const char* command, const char* function, const QString& id, const QString& mask,
                                 const QString* version);
    davrel::SettingsFile upload(const davrel::SettingsFile& archive, const char* function,
                                const QString& terminatedText);
    void resetReply();
    Wait waitForReply();
    void closeConnectionLater();

    QSslSocket* m_socket = nullptr; // set by the constructor, never replaced
    QByteArray m_receiveBuffer;     // client's thread only
    davrel::Mutex m_mutex;          // serialises the blocking calls

    // The reply fields: written on the client's thread, read by the waiting
    // call, always under m_replyMutex.
    mutable QMutex m_replyMutex;
    davrel::SettingsFile m_replyData;
    QString m_replyCommand;
    QString m_errorMessage;
    QString m_failureMessage; // an unreadable or over-long reply

    std::atomic<bool> m_waitingForReply{false};
    std::atomic<bool> m_terminate{false};
    // The socket as the client's thread last saw it, for the waiting threads.
    std::atomic<int> m_socketState{QAbstractSocket::UnconnectedState};
    std::atomic<bool> m_encrypted{false};
    // Set, before the waiting call is released, when this object ends its
    // connection (a reply timed out or could not be read): the next call
    // fails at once instead of writing to a socket about to be aborted.
    std::atomic<bool> m_ended{false};
    QList<QSslError> m_sslErrors; // under m_replyMutex

    QString m_host;
    int m_port = 0;
    int m_lastSocketState = QAbstractSocket::UnconnectedState;
    UpdateServerOptions m_options;
    std::atomic<int> m_requestCount{0};
    std::atomic<int> m_connectTimeoutMs{15000};
    std::atomic<int> m_replyTimeoutMs{60000};
    QSharedPointer<RequestRegistry> m_registry;
};

// One blocking call on its own thread; emits the result tree and deletes
// itself once run (its destructor waits for the thread, so deleting it early,
// for instance with its parent, is safe). Each kind of call waits in its own
// destructor too: its arguments, which the thread reads, are destroyed
// before the base's destructor runs.
class UIKIT_EXPORT ServerRequest : public QThread
{
    Q_OBJECT
public:
    ServerRequest(UpdateServerComm& comm, QObject* parent);
    ~ServerRequest() override;

signals:
    void reply(const davrel::SettingsFile& sf);

protected:
    void run() override;
    virtual void doRequest() = 0;
    // Waits for the thread's end (each destructor calls it first).
    void waitForEnd();

    davrel::SettingsFile m_result;
    UpdateServerComm* m_comm;

private:
    QSharedPointer<UpdateServerComm::RequestRegistry> m_registry;
};

class UIKIT_EXPORT ServerListRequest : public ServerRequest
{
    Q_OBJECT
public:
    ServerListRequest(UpdateServerComm& comm, QObject* parent, const QString& id, const QString& mask);
    ~ServerListRequest() override { waitForEnd(); }

protected:
    void doRequest() override;

private:
    QString m_id, m_mask;
};

class UIKIT_EXPORT ServerList2Request : public ServerRequest
{
    Q_OBJECT
public:
    ServerList2Request(UpdateServerComm& comm, QObject* parent, const QString& id, const QString& mask);
    ~ServerList2Request() override { waitForEnd(); }

protected:
    void doRequest() override;

private:
    QString m_id, m_mask;
};

class UIKIT_EXPORT ServerGetRequest : public ServerRequest
{
    Q_OBJECT
public:
    ServerGetRequest(UpdateServerComm& comm, QObject* parent, const QString& id, const QString& mask,
                     const QString& version);
    ~ServerGetRequest() override { waitForEnd(); }

protected:
    void doRequest() override;

private:
    QString m_id, m_mask, m_version;
};

class UIKIT_EXPORT ServerGet2Request : public ServerRequest
{
    Q_OBJECT
public:
    ServerGet2Request(UpdateServerComm& comm, QObject* parent, const QString& id, const QString& mask,
                      const QString& version);
    ~ServerGet2Request() override { waitForEnd(); }

protected:
    void doRequest() override;

private:
    QString m_id, m_mask, m_version;
};

class UIKIT_EXPORT SendUsageDataToServer : public ServerRequest
{
    Q_OBJECT
public:
    SendUsageDataToServer(UpdateServerComm& comm, QObject* parent, const QString& logPath, const QString& nameFilter);
    ~SendUsageDataToServer() override { waitForEnd(); }

protected:
    void doRequest() override;

private:
    QString m_logPath, m_nameFilter;
};

class UIKIT_EXPORT SendOptOutFileToServer : public ServerRequest
{
    Q_OBJECT
public:
    SendOptOutFileToServer(UpdateServerComm& comm, QObject* parent, const QString& path);
    ~SendOptOutFileToServer() override { waitForEnd(); }

protected:
    void doRequest() override;

private:
    QString m_path;
};

Q_DECLARE_METATYPE(davrel::SettingsFile)
