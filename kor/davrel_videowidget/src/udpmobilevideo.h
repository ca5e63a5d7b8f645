#ifndef UDPMOBILEVIDEO_H
#define UDPMOBILEVIDEO_H

// The PC end of a phone camera: the file-transfer protocol's receiver
// (libuikit's FileReceiver, taken from the host's process) over UDP. The
// host drives the phone through the IRemoteRecorder side (it receives the
// phone's datagrams itself and hands them to receiveMessage), the live view
// records through the IVideoRecorder side, and the protocol's engine thread
// calls back through the ApplicationInterface side.
//
// Threads: the owner's thread (it made the object, owns the socket and runs
// innerSendMessage), the host's threads (IRemoteRecorder), the live view's
// thread (IVideoRecorder) and the engine thread (sendMessage, fileComplete,
// fileFailed, snapshotReceived). The phone's address and port are guarded by
// their own lock, the output files and the recording flag by fileListMutex;
// neither lock is held while the receiver is called.

#include "iremoterecorder.h"
#include "ivideorecorder.h"
#include "phonesnapshot.h"

#include "filetransfer/applicationinterface.h"
#include "filetransfer/filereceiver.h"

#include <threading.h>

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class QUdpSocket;

class UdpMobileVideo : public QObject,
                       public filetransfer::ApplicationInterface,
                       public IRemoteRecorder,
                       public IVideoRecorder
{
    Q_OBJECT
    Q_INTERFACES(IRemoteRecorder IVideoRecorder)

public:
    // One file on its way from the phone.
    struct ActiveFile {
        QString fileName; // the output file the recording was started with
        int64_t received = 0; // bytes on disk
        int64_t total = 0; // bytes expected
    };

    // How long the destructor waits at most for its cancel messages to be
    // handed over by the engine.
    static constexpr int kCancelFlushMs = 100;
    // Sends of one request (one a second) before the phone counts as gone
    // and the recording it concerns as failed.
    static constexpr int kRequestSends = 20;

    explicit UdpMobileVideo(QObject* parent = nullptr);
    // Cancels the files still in transfer and sends the phone their cancel
    // messages before the transport goes; stops the engine.
    ~UdpMobileVideo() override;

    // IRemoteRecorder (the host's remote camera).
    void setTimeSync(const davrel::TimeSync* timeSync) override;
    // Port 0: no phone (emits cameraConnected(false)). Otherwise the
    // address is also the only peer whose file stream is accepted.
    void setHostAddress(const QHostAddress& address, unsigned short port) override;
    bool startRemoteRecording(const QString& fileName, const DvTimeStamp& start) override;
    void stopRemoteRecording(const DvTimeStamp& stop) override;
    void receiveMessage(const QByteArray& datagram) override;

    // IVideoRecorder (the live view). start() without a phone emits
    // errorOccurred and starts nothing.
    void start() override;
    void stop() override;
    void setOutputFile(const QString& file) override;
    QString getOutputFile() const override;
    bool isRecording() const override;
    DvTimeStamp getStartOfRecording() const override;
    // When the phone says the last recording stopped; 0 until it has.
    DvTimeStamp getEndOfRecording() const override;

    // ApplicationInterface (the engine thread).
    void sendMessage(const filetransfer::FileDatagram& datagram) override;
    void fileComplete(const QString& name) override;
    // A recording that could not be started or a transfer that failed:
    // fileTransferFailed(name) and errorOccurred(reason), never
    // fileCompletelyReceived.
    void fileFailed(const QString& name, const QString& reason) override;
    // The message errorOccurred gave (or is about to give) for a file that
    // failed; empty for a file that has not failed or was given up. Set
    // before fileTransferFailed, so that a receiver of that signal finds it
    // however errorOccurred reaches it.
    QString failureOf(const QString& name) const;
    void snapshotReceived(long number, const QByteArray& bytes) override;
    QString hostAddress() const override;

    bool isReadyForRecord() const;
    // Gives the file up (the partial file is deleted); fileTransferFailed.
    void cancelRemoteRecording(const QString& name);
    // The output files still in transfer, with their bytes so far: a
    // snapshot, taken under the transport's lock (or the lister's list).
    QList<ActiveFile> activeFiles() const;
    // The list activeFiles() gives; the receiver's files unless a test sets
    // another list (set it before the list is read; an empty one restores
    // the receiver's).
    using ActiveFilesLister = std::function<QList<ActiveFile>()>;
    void setActiveFilesLister(ActiveFilesLister lister);

    QHostAddress remoteAddress() const;
    quint16 remotePort() const;

    // The snapshot payload, decoded by phonesnapshot::decode (which says
    // what it holds and what is refused).
    static bool decodeSnapshot(const QByteArray& bytes, QImage* image, QDateTime* captureTime);
    static constexpr int kMaxSnapshotSide = phonesnapshot::kMaxSide;

signals:
    void imageReceived(const QImage& image, QDateTime timeStamp);
    void sendVideoMessage(const QByteArray& bytes);
    void fileCompletelyReceived(const QString& filename);
    void fileTransferFailed(const QString& filename);
    void remoteRecordingStarted();
    void cameraConnected(bool connected);
    // What went wrong, for the camera's onError: a recording that could not
    // be started, a transfer that failed.
    void errorOccurred(const QString& message);

private slots:
    void innerSendMessage(const QByteArray& bytes);

private:
    void cancel(const QString& name);
    // With the destructor's closing flag set: lets every queued request of
    // the receiver (the cancel messages among them) leave once.
    void flushCancelMessages();

    filetransfer::FileReceiver receiver;
    QUdpSocket* udpSocket = nullptr;

    mutable davrel::Mutex addressMutex;
    QHostAddress m_remoteAddress; // guarded by addressMutex
    quint16 m_remotePort = 0; // guarded by addressMutex
    bool closing = false; // guarded by addressMutex
    // Datagrams the engine hands over while the destructor runs, sent by
    // the destructor itself (guarded by addressMutex).
    std::vector<QByteArray> closingDatagrams;
    std::vector<uint16_t> closingCloseHandles;

    mutable davrel::Mutex fileListMutex;
    QStringList outputFiles; // guarded by fileListMutex
    QMap<QString, QString> failures; // guarded by fileListMutex
    bool recording = false; // guarded by fileListMutex
    ActiveFilesLister lister; // guarded by fileListMutex
};

#endif // UDPMOBILEVIDEO_H
