// The TCP stream of one file: the record of a file in transfer and the
// threads that receive it (PC) and send it (recorder).
#pragma once

#include "uikit_export.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>

class QTcpServer;
class QTcpSocket;

namespace filetransfer {

class FileThread;

class UIKIT_EXPORT TransmittingFile
{
public:
    // The file is named, not opened. localPath is where the bytes go on this
    // side (the PC receives under a temporary name); empty means fileName.
    TransmittingFile(const QString& fileName, uint16_t handle, const QString& localPath = QString());
    // Stops and deletes the thread, then flushes and closes the file.
    ~TransmittingFile();
    TransmittingFile(const TransmittingFile&) = delete;
    TransmittingFile& operator=(const TransmittingFile&) = delete;

    int64_t bytesSent() const;
    const QString& name() const { return m_name; }
    const QString& localPath() const { return m_localPath; }

    QFile file;
    std::atomic<int64_t> expectedSize{0};
    uint16_t handle;
    FileThread* thread = nullptr;
    // PC side: the bytes go straight into the file (a device, not renamed).
    bool writtenInPlace = false;
    // PC side: streams asked for so far, and why the file was given up
    // (empty while it is not).
    int receiveAttempts = 0;
    QString failure;
    // PC side: why the first stream broke, when the file was asked for again.
    QString brokenStream;
    // PC side: where the file lands, a symbolic link's target when the name
    // is a link (empty: the name itself).
    QString finalPath;
    // PC side: the SHA-256 and size of the bytes written so far, taken as
    // they arrive (the file itself may be a device, or replaced by others).
    QCryptographicHash receivedDigest{QCryptographicHash::Sha256};
    int64_t receivedBytes = 0;

private:
    const QString m_name;
    const QString m_localPath;
};

class UIKIT_EXPORT FileThread : public QThread
{
public:
    enum State : uint32_t { Idle = 0, Listening = 1, Connected = 2, Done = 3, Failed = 4 };

    FileThread(const QString& host, uint16_t port, TransmittingFile* file);

    void run() override;
    // Requests interruption and waits for the thread to end.
    void stopThread();

    virtual void initFunction() = 0;
    virtual void innerFunction() = 0;
    virtual void exitFunction() = 0;
    virtual int64_t bytesSent() const { return 0; }

    uint32_t state() const { return m_state.load(std::memory_order_acquire); }
    uint16_t port() const { return m_port.load(std::memory_order_acquire); }
    // Ends the transfer as failed; the first reason given is kept.
    void fail(const QString& reason);
    QString failureReason() const;

protected:
    void setState(uint32_t state) { m_state.store(state, std::memory_order_release); }
    bool stopping() const { return isInterruptionRequested() || state() == Failed; }

    const QString host;
    std::atomic<uint16_t> m_port;
    TransmittingFile* const file;

private:
    std::atomic<uint32_t> m_state{Idle};
    mutable std::mutex m_reasonMutex;
    QString m_reason;
};

// PC side: listens on a free port, accepts the recorder (and only the
// recorder) and writes at most the expected number of bytes.
class UIKIT_EXPORT FileReceiveThread : public FileThread
{
public:
    // The thread accepts connections from recorder only and fails when none
    // has come after connectTimeoutMs, or when the stream brings nothing for
    // inactivityTimeoutMs. It is not started here.
    FileReceiveThread(TransmittingFile* file, const QHostAddress& recorder = QHostAddress(),
                      int connectTimeoutMs = 30000, int inactivityTimeoutMs = 30000);
    ~FileReceiveThread() override;

    void initFunction() override;
    void innerFunction() override;
    void exitFunction() override;
    int64_t bytesSent() const override { return bytesReceived(); }
    int64_t bytesReceived() const { return m_bytesReceived.load(std::memory_order_acquire); }
    // Connections refused because they came from another address.
    int refusedPeers() const { return m_refused.load(); }
    // The failure came from the stream (it did not come, ended short, was
    // reset or fell silent): asking for the file again may bring it.
    bool streamBroken() const { return m_streamBroken.load(); }

private:
    void receive();

    const QHostAddress m_recorder;
    const int m_connectTimeoutMs;
    const int m_inactivityTimeoutMs;
    QTcpServer* server = nullptr;
    QTcpSocket* connection = nullptr;
    std::atomic<int64_t> m_bytesReceived{0};
    std::atomic<int> m_refused{0};
    std::atomic<bool> m_streamBroken{false};
    qint64 m_listenStart = 0;
};

// Recorder side: connects to the PC and streams the whole file.
class UIKIT_EXPORT FileSendThread : public FileThread
{
public:
    // Starts itself. Each connection attempt waits up to 5000 ms; after
    // maxAttempts timed-out attempts the transfer fails.
    FileSendThread(const QString& host, uint16_t port, TransmittingFile* file, int maxAttempts = 6,
                   int attemptTimeoutMs = 5000);
    ~FileSendThread() override;

    void initFunction() override;
    void innerFunction() override;
    void exitFunction() override;
    // Bytes the socket has handed to the system.
    int64_t bytesSent() const override { return m_bytesSent.load(std::memory_order_acquire); }
    int64_t bytesWritten() const { return m_bytesWritten.load(std::memory_order_acquire); }
    // Connection attempts made so far.
    int connectionAttempts() const { return m_attempts.load(); }

    // The file is read this much at a time, and the sender waits while this
    // much is still unsent in the socket: the memory a transfer holds stays
    // small and the bytes leave while they are still in the cache.
    static constexpr int64_t ReadSize = 4 << 20;
    static constexpr int64_t PendingLimit = 4 << 20;

private:
    bool connectOnce(bool* timedOut);

    const int m_maxAttempts;
    const int m_attemptTimeoutMs;
    QTcpSocket* socket = nullptr;
    std::atomic<int64_t> m_bytesWritten{0};
    std::atomic<int64_t> m_bytesSent{0};
    std::atomic<int> m_attempts{0};
};

} // namespace filetransfer
