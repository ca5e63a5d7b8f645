#include "filetransfer/filesender.h"

#include <QFileInfo>

namespace filetransfer {

FileSender::FileSender(ApplicationInterface& application_)
    : FileTransmissionHandler(application_)
{
}

FileSender::~FileSender()
{
    stopEngine();
}

void FileSender::setConnectionAttempts(int attempts, int attemptTimeoutMs)
{
    davrel::Lock lock(mutex);
    connectAttempts = attempts;
    connectAttemptTimeout = attemptTimeoutMs;
}

davrel::TimeSync FileSender::clockSync() const
{
    davrel::Lock lock(mutex);
    return timeSync;
}

bool FileSender::newSnapShot(const QByteArray& image)
{
    const int64_t n = image.size();
    if (n > MaximumSnapshotSize)
        return false;
    davrel::Lock lock(mutex);
    const int64_t s = snapshotCount;
    uint16_t k = 0;
    for (int64_t offset = 0; offset < n; offset += SnapshotPartSize, ++k)
        outgoingMessages.push_back(
            FileDatagram(FileDatagram::SnapshotPart, k, s, image.mid(offset, SnapshotPartSize)));
    if (n > 0 && n % SnapshotPartSize == 0)
        outgoingMessages.push_back(FileDatagram(FileDatagram::SnapshotPart, k, s));
    ++snapshotCount;
    return true;
}

void FileSender::handleMessage(const QByteArray& bytes)
{
    const FileDatagram d(bytes);
    switch (d.type) {
    case FileDatagram::StartRecording:
        startRecording(d);
        break;
    case FileDatagram::StopRecording:
        stopRecording(d);
        break;
    case FileDatagram::SendFile:
        startSendingFile(d);
        break;
    case FileDatagram::CloseFile:
        closeFile(d);
        break;
    case FileDatagram::TimeSyncReset:
        handleTimeSyncReset(d);
        break;
    case FileDatagram::TimeSyncValue:
        handleTimeSyncValue(d);
        break;
    case FileDatagram::TimeSyncConfirm:
        handleTimeSyncConfirm(d);
        break;
    default:
        break;
    }
}

void FileSender::startRecording(const FileDatagram& d)
{
    QByteArray nameBytes = d.payload;
    const int nul = nameBytes.indexOf('\0');
    if (nul >= 0)
        nameBytes.truncate(nul);
    const QString name = QString::fromUtf8(nameBytes);
    bool wasRecording = false;
    DvTimeStamp actual = 0;
    {
        davrel::Lock lock(mutex);
        if (name == currentName && files.count(currentHandle)) {
            outgoingMessages.push_back(FileDatagram(FileDatagram::RecordingStarted, currentHandle, d.handle,
                                                    int64ToBigEndian(recordingStart)));
            return;
        }
        // A late copy of the request that started the last recording (re-sent
        // or held up on the way) may arrive after that recording was stopped,
        // while its file still waits for transfer. It is the same request: it
        // is answered again and starts nothing. (The PC asks for a recording
        // into a name again only after the earlier file of that name is closed.)
        if (lastStartedHandle != 0 && files.count(lastStartedHandle) && name == lastStartedName
            && d.value == lastStartedRequest) {
            outgoingMessages.push_back(FileDatagram(FileDatagram::RecordingStarted, lastStartedHandle, d.handle,
                                                    int64ToBigEndian(recordingStart)));
            return;
        }
        wasRecording = !currentName.isEmpty();
        actual = recordingStart;
    }
    if (wasRecording)
        application.stopRecording(0);
    const QString path = application.startRecording(d.value, actual);

    davrel::Lock lock(mutex);
    recordingStart = actual;
    // The next free handle; 0 means no file and is never handed out.
    uint16_t h = currentHandle;
    bool found = false;
    for (int tries = 0; tries < 65536 && !found; ++tries) {
        ++h;
        found = h != 0 && !files.count(h);
    }
    if (!found)
        return;
    currentHandle = h;
    currentName = name;
    lastStartedHandle = h;
    lastStartedName = name;
    lastStartedRequest = d.value;
    auto* f = new TransmittingFile(path, h);
    // A file that cannot be opened fails when it is sent.
    f->file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    files[h] = f;
    outgoingMessages.push_back(
        FileDatagram(FileDatagram::RecordingStarted, h, d.handle, int64ToBigEndian(recordingStart)));
}

void FileSender::stopRecording(const FileDatagram& d)
{
    const std::pair<DvTimeStamp, DvTimeStamp> times = application.stopRecording(d.value);
    const QByteArray payload = int64ToBigEndian(times.first) + int64ToBigEndian(times.second);
    davrel::Lock lock(mutex);
    currentName.clear();
    const auto it = files.find(currentHandle);
    if (it == files.end()) {
        outgoingMessages.push_back(FileDatagram(FileDatagram::RecordingStopped, currentHandle, 0, payload));
        return;
    }
    incomingMessages.clear();
    TransmittingFile* f = it->second;
    const int64_t size = QFileInfo(f->localPath()).size();
    f->expectedSize.store(size);
    outgoingMessages.push_back(FileDatagram(FileDatagram::RecordingStopped, currentHandle, size, payload));
}

void FileSender::startSendingFile(const FileDatagram& d)
{
    const uint16_t h = d.handle;
    davrel::Lock lock(mutex);
    const auto it = files.find(h);
    if (it == files.end()) {
        outgoingMessages.push_back(FileDatagram(FileDatagram::UnknownHandle, h, h));
        return;
    }
    TransmittingFile* f = it->second;
    const uint16_t port = static_cast<uint16_t>(d.value & 0xFFFF);
    if (f->thread && (f->thread->state() == FileThread::Failed || f->thread->port() != port)) {
        // The stream broke (a reset, a lost connection): the PC asks for the
        // file again on a new port, and it is sent again from its start.
        FileThread* broken = f->thread;
        f->thread = nullptr;
        broken->stopThread();
        delete broken;
    }
    if (!f->thread) {
        const QString host = application.hostAddress();
        if (!host.isEmpty())
            f->thread = new FileSendThread(host, port, f, connectAttempts,
                                           connectAttemptTimeout);
    }
    outgoingMessages.push_back(FileDatagram(FileDatagram::SendingFile, h, 0));
}

void FileSender::closeFile(const FileDatagram& d)
{
    const uint16_t h = d.handle;
    TransmittingFile* f = nullptr;
    {
        davrel::Lock lock(mutex);
        f = takeFile(h);
        if (f && h == currentHandle)
            application.stopRecording(0);
        outgoingMessages.push_back(FileDatagram(FileDatagram::FileClosed, h, h));
    }
    if (!f)
        return;
    // Its sending thread is stopped without the mutex held.
    const QString name = f->name();
    delete f;
    application.fileComplete(name);
}

void FileSender::handleTimeSyncReset(const FileDatagram&)
{
    davrel::Lock lock(mutex);
    timeSync.reset();
    sampleReceiveTime = 0;
    outgoingMessages.push_back(FileDatagram(FileDatagram::TimeSyncResetAck, 0, 0));
}

void FileSender::handleTimeSyncValue(const FileDatagram& d)
{
    const DvTimeStamp now = DvTimeStamp_now();
    davrel::Lock lock(mutex);
    sampleReceiveTime = now;
    lastSample = d;
    outgoingMessages.push_back(FileDatagram(FileDatagram::TimeSyncReceived, 0, d.value));
}

void FileSender::handleTimeSyncConfirm(const FileDatagram& d)
{
    davrel::Lock lock(mutex);
    if (sampleReceiveTime == 0 || d.value != lastSample.value)
        return;
    bool ok = false;
    const qint64 external = lastSample.payload.toLongLong(&ok, 10);
    // An unreadable sample would reset the fit: it is dropped.
    if (ok)
        timeSync.update(sampleReceiveTime, external);
    sampleReceiveTime = 0;
}

} // namespace filetransfer
