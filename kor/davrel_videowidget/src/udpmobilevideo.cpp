/*
 * Carries the file-transfer receiver's datagrams to and from a phone over UDP and turns its
 * results into signals. Recording requests go to the receiver; what it wants sent comes back
 * through sendMessage() and crosses by a queued signal to innerSendMessage(), which writes to the
 * socket. The phone's datagrams enter through receiveMessage(). Port 0 stands for no phone and
 * blocks both starts and sends. During destruction the closing flag diverts outgoing datagrams
 * into a list, which the destructor writes out itself after stopping the engine.
 */
#include "udpmobilevideo.h"

#include <QCoreApplication>
#include <QThread>
#include <QUdpSocket>

#include <chrono>
#include <cstddef>
#include <thread>

using filetransfer::FileDatagram;

UdpMobileVideo::UdpMobileVideo(QObject* parent)
    : QObject(parent)
    , receiver(*this)
    , udpSocket(new QUdpSocket)
{
    receiver.setRequestTimeout(1000);
    // A phone that answers nothing for this many seconds has left.
    receiver.setRequestSends(kRequestSends);
    // Queued, because sendMessage() runs on the engine thread and a QUdpSocket may only be used on
    // its own thread. Connected before the engine starts, so that its first datagram already has a
    // receiver.
    connect(this, &UdpMobileVideo::sendVideoMessage, this, &UdpMobileVideo::innerSendMessage, Qt::QueuedConnection);
    // The thread names itself (FileTransmissionHandler).
    receiver.startThread();
}

UdpMobileVideo::~UdpMobileVideo()
{
    {
        // Set before the cancels, so that their datagrams go to closingDatagrams and not into an
        // event queue that this object may not live to see served.
        davrel::Lock lock(addressMutex);
        closing = true;
    }
    const QList<ActiveFile> files = activeFiles();
    for (const ActiveFile& f : files)
        cancel(f.fileName);
    // The cancels, and the closes of files already given up or complete
    // that still wait behind an unanswered request: the phone keeps a file
    // until it is told.
    flushCancelMessages();
    // The engine's callbacks append to closingDatagrams, so it is stopped before that list is
    // taken below.
    receiver.stopThread();

    // What the engine handed over before: still queued for this thread.
    if (QThread::currentThread() == thread())
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Written after the events delivered above, so that the phone is sent the older datagrams
    // first.
    std::vector<QByteArray> last;
    QHostAddress address;
    quint16 port = 0;
    {
        davrel::Lock lock(addressMutex);
        last.swap(closingDatagrams);
        address = m_remoteAddress;
        port = m_remotePort;
    }
    // On a thread other than the socket's nothing is written.
    if (port != 0 && QThread::currentThread() == udpSocket->thread()) {
        for (const QByteArray& bytes : last)
            udpSocket->writeDatagram(bytes, address, port);
    }
    // Created without a parent, so QObject's destructor would not delete it.
    delete udpSocket;
    udpSocket = nullptr;
}

// Looks every 2 ms whether the receiver's queue is empty, for at most kCancelFlushMs. Each pass
// acknowledges the close requests that left since the pass before, which frees the next ones to
// leave.
void UdpMobileVideo::flushCancelMessages()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelFlushMs);
    // Index of the first close handle not yet acknowledged. The list only grows meanwhile: with
    // two of three handles released, the next pass takes just the third.
    size_t released = 0;
    while (receiver.haveQueuedRequest() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::vector<uint16_t> sent;
        {
            davrel::Lock lock(addressMutex);
            sent.assign(closingCloseHandles.begin() + std::ptrdiff_t(released), closingCloseHandles.end());
            released = closingCloseHandles.size();
        }
        // The phone's answers no longer reach a transport that is going: a
        // cancel message that has left once is taken as answered, and the
        // requests that were waiting for an answer are given up, so that the
        // next cancel message leaves with the engine's next cycle.
        for (uint16_t handle : sent)
            receiver.acknowledge(FileDatagram::CloseFile, handle);
        receiver.acknowledge(FileDatagram::StartRecording);
        receiver.acknowledge(FileDatagram::StopRecording);
        receiver.acknowledge(FileDatagram::SendFile);
        receiver.acknowledge(FileDatagram::TimeSyncReset);
    }
}

// ----------------------------------------------------------- IRemoteRecorder

void UdpMobileVideo::setTimeSync(const davrel::TimeSync* timeSync)
{
    receiver.setTimeSync(timeSync);
}

void UdpMobileVideo::setHostAddress(const QHostAddress& address, unsigned short port)
{
    {
        // Address and port change under one lock, so that no sender pairs a new address with an
        // old port.
        davrel::Lock lock(addressMutex);
        m_remoteAddress = address;
        m_remotePort = port;
    }
    if (port == 0) {
        emit cameraConnected(false);
        return;
    }
    receiver.setRecorderAddress(address.toString());
}

bool UdpMobileVideo::startRemoteRecording(const QString& fileName, const DvTimeStamp& start)
{
    // Tested first: without a phone sendMessage() would drop the request, and the receiver would
    // wait for an answer that cannot come.
    if (remotePort() == 0)
        return false;
    // A refusal of the receiver is announced through fileFailed.
    if (!receiver.startRemoteRecording(fileName, start))
        return false;
    emit remoteRecordingStarted();
    return true;
}

void UdpMobileVideo::stopRemoteRecording(const DvTimeStamp& stop)
{
    if (remotePort() != 0)
        receiver.stopRemoteRecording(stop);
}

void UdpMobileVideo::receiveMessage(const QByteArray& datagram)
{
    receiver.receiveMessage(datagram);
}

// ------------------------------------------------------------ IVideoRecorder

void UdpMobileVideo::start()
{
    QString file;
    {
        davrel::Lock lock(fileListMutex);
        if (outputFiles.isEmpty())
            return;
        // The newest file is the one recorded; older entries may still be in transfer. It is
        // copied so that the receiver is called without the lock.
        file = outputFiles.last();
    }
    if (remotePort() == 0) {
        // The plug-in's journal is never set: the camera reports it.
        const QString message = tr("Failed to start remote recording of %1: no phone is connected.").arg(file);
        qWarning("udpmobilevideo: %s", qPrintable(message));
        emit errorOccurred(message);
        return;
    }
    if (!receiver.startRemoteRecording(file, 0))
        return;
    emit remoteRecordingStarted();
    // Reached only when the receiver took the request, so a refused start leaves isRecording() as
    // it was.
    davrel::Lock lock(fileListMutex);
    recording = true;
}

void UdpMobileVideo::stop()
{
    if (remotePort() != 0)
        receiver.stopRemoteRecording(0);
    // The flag is cleared even without a phone, when no stop request is made.
    davrel::Lock lock(fileListMutex);
    recording = false;
}

void UdpMobileVideo::setOutputFile(const QString& file)
{
    davrel::Lock lock(fileListMutex);
    // Appended, not replaced, since earlier recordings may still be arriving. fileComplete() and
    // fileFailed() take a name out again.
    outputFiles << file;
}

QString UdpMobileVideo::getOutputFile() const
{
    davrel::Lock lock(fileListMutex);
    return outputFiles.isEmpty() ? QString() : outputFiles.last();
}

bool UdpMobileVideo::isRecording() const
{
    // Follows start(), stop() and cancel(). A recording begun through startRemoteRecording() does
    // not set it.
    davrel::Lock lock(fileListMutex);
    return recording;
}

DvTimeStamp UdpMobileVideo::getStartOfRecording() const
{
    return receiver.getStartOfRecording();
}

DvTimeStamp UdpMobileVideo::getEndOfRecording() const
{
    return receiver.getEndOfRecording();
}

// ------------------------------------------------------ ApplicationInterface

void UdpMobileVideo::sendMessage(const FileDatagram& datagram)
{
    // The engine's lock is held: only the address lock is taken here, and
    // the bytes leave through the queued connection (or, while the
    // destructor runs, through the destructor).
    const QByteArray bytes = datagram.dgram();
    {
        davrel::Lock lock(addressMutex);
        if (m_remotePort == 0)
            return;
        // Read under the lock the destructor sets it under, so a datagram takes either the signal
        // or the list, never both.
        if (closing) {
            closingDatagrams.push_back(bytes);
            // Close handles are also noted apart, because flushCancelMessages() has to acknowledge
            // each by its handle.
            if (datagram.type == FileDatagram::CloseFile)
                closingCloseHandles.push_back(datagram.handle);
            return;
        }
    }
    emit sendVideoMessage(bytes);
}

void UdpMobileVideo::fileComplete(const QString& name)
{
    // Emitted before the name is removed and without the lock: a directly connected slot can call
    // getOutputFile() or activeFiles().
    emit fileCompletelyReceived(name);
    davrel::Lock lock(fileListMutex);
    outputFiles.removeOne(name);
}

void UdpMobileVideo::fileFailed(const QString& name, const QString& reason)
{
    const QString message = tr("The recording %1 was not received: %2").arg(name, reason);
    {
        // The lock ends with this block, before the signals, since a directly connected slot may
        // call failureOf(), which takes it too.
        davrel::Lock lock(fileListMutex);
        outputFiles.removeOne(name);
        failures.insert(name, message);
    }
    emit fileTransferFailed(name);
    emit errorOccurred(message);
}

QString UdpMobileVideo::failureOf(const QString& name) const
{
    davrel::Lock lock(fileListMutex);
    return failures.value(name);
}

void UdpMobileVideo::snapshotReceived(long, const QByteArray& bytes)
{
    QImage image;
    QDateTime time;
    // A payload that does not decode is dropped without a signal.
    if (decodeSnapshot(bytes, &image, &time))
        emit imageReceived(image, time);
}

QString UdpMobileVideo::hostAddress() const
{
    return QString();
}

// ------------------------------------------------------------------- others

bool UdpMobileVideo::isReadyForRecord() const
{
    return remotePort() != 0;
}

void UdpMobileVideo::cancel(const QString& name)
{
    // Called before the lock is taken, because the receiver's callbacks take fileListMutex
    // themselves.
    receiver.cancelRemoteRecording(name);
    {
        davrel::Lock lock(fileListMutex);
        recording = false;
    }
    emit fileTransferFailed(name);
}

void UdpMobileVideo::cancelRemoteRecording(const QString& name)
{
    cancel(name);
}

void UdpMobileVideo::setActiveFilesLister(ActiveFilesLister newLister)
{
    davrel::Lock lock(fileListMutex);
    lister = std::move(newLister);
}

QList<UdpMobileVideo::ActiveFile> UdpMobileVideo::activeFiles() const
{
    QList<ActiveFile> files;
    {
        davrel::Lock lock(fileListMutex);
        // The lister runs with fileListMutex held, so it must not call methods here that take it.
        // Its list is returned as it is, without the completion test below.
        if (lister)
            return lister();
        for (const QString& name : outputFiles) {
            ActiveFile f;
            f.fileName = name;
            files << f;
        }
    }
    QList<ActiveFile> active;
    for (ActiveFile& f : files) {
        long received = 0;
        long total = 0;
        const double completion = receiver.completion(f.fileName, received, total);
        f.received = received;
        f.total = total;
        // A completion of 1.0 with a total of 0 means there is nothing in transfer under that
        // name, so it is left out. A file at 1.0 with a total of 5000 is still listed, until its
        // name is removed.
        if (!(completion == 1.0 && total == 0))
            active << f;
    }
    return active;
}

QHostAddress UdpMobileVideo::remoteAddress() const
{
    davrel::Lock lock(addressMutex);
    return m_remoteAddress;
}

quint16 UdpMobileVideo::remotePort() const
{
    davrel::Lock lock(addressMutex);
    return m_remotePort;
}

void UdpMobileVideo::innerSendMessage(const QByteArray& bytes)
{
    QHostAddress address;
    quint16 port = 0;
    {
        // The address is read when the datagram is written, not when it was queued: after
        // setHostAddress() the waiting datagrams go to the new peer, or nowhere if the port is now
        // 0.
        davrel::Lock lock(addressMutex);
        address = m_remoteAddress;
        port = m_remotePort;
    }
    if (port != 0 && udpSocket)
        udpSocket->writeDatagram(bytes, address, port);
}

bool UdpMobileVideo::decodeSnapshot(const QByteArray& bytes, QImage* image, QDateTime* captureTime)
{
    return phonesnapshot::decode(bytes, image, captureTime);
}
