#include "filetransfer/filereceiver.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace filetransfer {

namespace {

QByteArray nameBytes(const QString& fileName)
{
    QByteArray bytes = fileName.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes;
}

QString temporaryName(const QString& fileName)
{
    return fileName + QStringLiteral(".part");
}

} // namespace

FileReceiver::FileReceiver(ApplicationInterface& application_)
    : FileTransmissionHandler(application_)
{
}

FileReceiver::~FileReceiver()
{
    stopEngine();
}

void FileReceiver::discard(TransmittingFile* file)
{
    if (!file)
        return;
    const QString path = file->localPath();
    delete file;
    QFile::remove(path);
}

bool FileReceiver::startRemoteRecording(const QString& fileName, const DvTimeStamp& start)
{
    TransmittingFile* cancelled = nullptr;
    QString failure;
    {
        davrel::Lock lock(mutex);
        if (currentHandle != 0) {
            const auto it = files.find(currentHandle);
            if (it == files.end())
                currentHandle = 0;
            else if (it->second->name() == fileName)
                return true;
            else
                cancelled = detachByName(it->second->name());
        }
        bool nameTaken = false;
        for (const auto& entry : files)
            nameTaken = nameTaken || entry.second->name() == fileName;
        if (files.count(0)) {
            failure = QStringLiteral("another recording is still being started");
        } else if (nameTaken) {
            failure = QStringLiteral("a recording into %1 is still in transfer").arg(fileName);
        } else {
            auto* f = new TransmittingFile(fileName, 0, temporaryName(fileName));
            if (!f->file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
                failure = QStringLiteral("cannot create %1: %2").arg(f->localPath(), f->file.errorString());
                delete f;
            } else {
                queueRequest(FileDatagram(FileDatagram::StartRecording, 0, start, nameBytes(fileName)));
                files[0] = f;
            }
        }
    }
    discard(cancelled);
    if (!failure.isEmpty()) {
        application.fileFailed(fileName, failure);
        return false;
    }
    return true;
}

void FileReceiver::stopRemoteRecording(const DvTimeStamp& stop)
{
    davrel::Lock lock(mutex);
    const auto it = files.find(currentHandle);
    if (it == files.end())
        return;
    queueRequest(FileDatagram(FileDatagram::StopRecording, it->second->handle, stop));
    currentHandle = 0;
}

TransmittingFile* FileReceiver::detachByName(const QString& fileName)
{
    const QString wanted = QDir::toNativeSeparators(fileName);
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (QDir::toNativeSeparators(it->second->name()) != wanted)
            continue;
        TransmittingFile* f = it->second;
        queueRequest(FileDatagram(FileDatagram::CloseFile, f->handle, 0));
        if (f->handle == currentHandle)
            currentHandle = 0;
        files.erase(it);
        return f;
    }
    return nullptr;
}

void FileReceiver::cancelRemoteRecording(const QString& fileName)
{
    TransmittingFile* f = nullptr;
    {
        davrel::Lock lock(mutex);
        f = detachByName(fileName);
    }
    discard(f);
}

void FileReceiver::setTimeSync(const davrel::TimeSync* sync)
{
    davrel::Lock lock(mutex);
    if (!sync) {
        timeSync.reset();
        timeSyncResetPending = true;
    } else {
        if (!sync->isSameTimeSyncAs(timeSync) || sync->isInitialized() != timeSync.isInitialized())
            timeSyncResetPending = true;
        timeSync = *sync;
    }
    if (timeSyncResetPending) {
        roundTripLimit = 10000;
        lastTimeSyncTime = 0;
        confirmCount = 0;
    }
}

DvTimeStamp FileReceiver::getStartOfRecording() const
{
    davrel::Lock lock(mutex);
    return startOfRecording;
}

DvTimeStamp FileReceiver::getEndOfRecording() const
{
    davrel::Lock lock(mutex);
    return endOfRecording;
}

double FileReceiver::completion(const QString& fileName, long& received, long& total) const
{
    davrel::Lock lock(mutex);
    const QString wanted = QDir::toNativeSeparators(fileName);
    for (const auto& entry : files) {
        const TransmittingFile* f = entry.second;
        if (QDir::toNativeSeparators(f->name()) != wanted)
            continue;
        // The size on disk, not the QFile that the receiving thread writes.
        received = static_cast<long>(QFileInfo(f->localPath()).size());
        const long expected = static_cast<long>(f->expectedSize.load());
        total = expected < received ? received + 1 : expected;
        return total == 0 ? 0.0 : double(received) / double(total);
    }
    received = 0;
    total = 0;
    return 1.0;
}

void FileReceiver::setRequestTimeout(long milliseconds)
{
    davrel::Lock lock(mutex);
    requestTimeout = milliseconds;
}

void FileReceiver::forceTimeout()
{
    davrel::Lock lock(mutex);
    lastRequestTime = DvTimeStamp_now() - requestTimeout - 1;
}

void FileReceiver::forceTsyncTimeout()
{
    davrel::Lock lock(mutex);
    lastTimeSyncTime = 0;
}

bool FileReceiver::haveQueuedRequest() const
{
    davrel::Lock lock(mutex);
    return !requests.empty();
}

void FileReceiver::setRecorderAddress(const QString& address)
{
    davrel::Lock lock(mutex);
    recorderAddress = QHostAddress(address);
}

void FileReceiver::setConnectionTimeout(long milliseconds)
{
    davrel::Lock lock(mutex);
    connectionTimeout = milliseconds;
}

void FileReceiver::handleMessage(const QByteArray& bytes)
{
    const FileDatagram d(bytes);
    switch (d.type) {
    case FileDatagram::SnapshotPart:
        snapshotPart(d);
        break;
    case FileDatagram::RecordingStarted:
        recordingStarted(d);
        break;
    case FileDatagram::RecordingStopped:
        recordingStopped(d);
        break;
    case FileDatagram::SendingFile:
        acknowledge(FileDatagram::SendFile, d.handle);
        break;
    case FileDatagram::FileClosed:
        acknowledge(FileDatagram::CloseFile, d.handle);
        break;
    case FileDatagram::TimeSyncResetAck: {
        davrel::Lock lock(mutex);
        lastTimeSyncTime = 0;
        confirmCount = 0;
        acknowledge(FileDatagram::TimeSyncReset);
        break;
    }
    case FileDatagram::TimeSyncReceived:
        handleTimeSyncReceived(d);
        break;
    case FileDatagram::UnknownHandle:
        unknownHandleReceived(d);
        break;
    default:
        break;
    }
}

bool FileReceiver::acknowledge(FileDatagram::Type requestType, int handle)
{
    davrel::Lock lock(mutex);
    if (requests.empty() || requests.front().type != requestType)
        return false;
    if (handle >= 0 && requests.front().handle != handle)
        return false;
    requests.pop_front();
    if (!requests.empty())
        lastRequestTime = 0;
    return true;
}

void FileReceiver::queueRequest(const FileDatagram&& request)
{
    davrel::Lock lock(mutex);
    requests.push_back(request);
    if (requests.size() == 1) {
        outgoingMessages.push_back(request);
        lastRequestTime = DvTimeStamp_now();
    }
}

void FileReceiver::generateMessages()
{
    const int64_t now = DvTimeStamp_now();
    {
        davrel::Lock lock(mutex);
        const bool requestDue = now - lastRequestTime >= requestTimeout;
        const int64_t interval = confirmCount <= 2 ? 1000 : 10000;
        const bool sampleDue = now - lastTimeSyncTime >= interval;
        if (requestDue || sampleDue) {
            if (!requests.empty()) {
                if (requestDue) {
                    outgoingMessages.push_back(requests.front());
                    lastRequestTime = now;
                }
            } else if (timeSyncResetPending) {
                const FileDatagram reset(FileDatagram::TimeSyncReset, 0, 0);
                requests.push_back(reset);
                outgoingMessages.push_back(reset);
                timeSyncResetPending = false;
                lastTimeSyncTime = now;
            } else if (sampleDue) {
                outgoingMessages.push_back(FileDatagram(FileDatagram::TimeSyncValue, 0, now,
                                                        QByteArray::number(qint64(timeSync.externalTime(now)))));
                lastTimeSyncTime = now;
            }
        }
    }
    checkFilesComplete();
}

void FileReceiver::handleTimeSyncReceived(const FileDatagram& d)
{
    const int64_t t = DvTimeStamp_now();
    davrel::Lock lock(mutex);
    if (d.value != lastTimeSyncTime)
        return;
    roundTripLimit += 10;
    if (t - d.value < roundTripLimit) {
        outgoingMessages.push_back(FileDatagram(FileDatagram::TimeSyncConfirm, 0, d.value));
        ++confirmCount;
        roundTripLimit = t - d.value;
    }
}

void FileReceiver::snapshotPart(const FileDatagram& d)
{
    if (d.payload.size() > SnapshotPartSize)
        return;
    QByteArray image;
    {
        davrel::Lock lock(mutex);
        const int64_t n = d.value;
        const int i = d.handle;
        bool kept = false;
        if (n == snapshotNumber) {
            if (i == int(lastSnapshotPart) + 1) {
                if (snapshotBuffer.size() + d.payload.size() > MaximumSnapshotSize) {
                    // Too large: the rest of this snapshot is out of order.
                    snapshotBuffer.clear();
                    lastSnapshotPart = 0;
                } else {
                    lastSnapshotPart = static_cast<uint16_t>(i);
                    snapshotBuffer.append(d.payload);
                    kept = true;
                }
            }
        } else {
            snapshotNumber = n;
            lastSnapshotPart = 0;
            snapshotBuffer.clear();
            if (i == 0) {
                snapshotBuffer = d.payload;
                kept = true;
            }
        }
        if (!kept || d.payload.size() >= SnapshotPartSize)
            return;
        image.swap(snapshotBuffer);
    }
    application.snapshotReceived(static_cast<long>(d.value), image);
}

void FileReceiver::recordingStarted(const FileDatagram& d)
{
    const uint16_t b = d.handle;
    davrel::Lock lock(mutex);
    // The recorder's handles only grow: an answer with a handle seen before
    // is a duplicate and changes nothing.
    if (b == 0 || seenHandles.contains(b))
        return;
    if (!acknowledge(FileDatagram::StartRecording))
        return;
    seenHandles.insert(b);
    if (currentHandle != b && !files.count(b)) {
        const auto it = files.find(currentHandle);
        if (it != files.end()) {
            TransmittingFile* f = it->second;
            files.erase(it);
            f->handle = b;
            files[b] = f;
            currentHandle = b;
        } else {
            // The recording was cancelled before the recorder answered: it
            // is closed (and so stopped) on the recorder as well.
            queueRequest(FileDatagram(FileDatagram::CloseFile, b, 0));
        }
    }
    startOfRecording = int64FromBigEndian(d.payload, 0);
}

void FileReceiver::recordingStopped(const FileDatagram& d)
{
    const uint16_t h = d.handle;
    davrel::Lock lock(mutex);
    acknowledge(FileDatagram::StopRecording, h);
    const auto it = files.find(h);
    if (it == files.end() || it->second->thread)
        return;
    TransmittingFile* f = it->second;
    f->expectedSize.store(std::max<int64_t>(f->expectedSize.load(), d.value));
    currentHandle = 0;
    if (d.payload.size() >= 16) {
        startOfRecording = int64FromBigEndian(d.payload, 0);
        endOfRecording = int64FromBigEndian(d.payload, 8);
    }
    auto* thread = new FileReceiveThread(f, recorderAddress, static_cast<int>(connectionTimeout));
    thread->start();
    // Wait for the thread to listen without holding the mutex; the file may
    // be cancelled meanwhile, so look it up again each time.
    const DvTimeStamp deadline = DvTimeStamp_now() + ListenDeadlineMs;
    for (;;) {
        const auto again = files.find(h);
        if (again == files.end() || again->second != f || f->thread != thread)
            return;
        if (thread->state() != FileThread::Idle)
            break;
        if (DvTimeStamp_now() > deadline) {
            thread->fail(QStringLiteral("the receiving thread did not start listening"));
            return;
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    if (thread->state() == FileThread::Listening)
        queueRequest(FileDatagram(FileDatagram::SendFile, h, thread->port()));
}

void FileReceiver::unknownHandleReceived(const FileDatagram& d)
{
    davrel::Lock lock(mutex);
    acknowledge(FileDatagram::SendFile, d.handle);
    const auto it = files.find(d.handle);
    if (it != files.end() && it->second->thread)
        it->second->thread->fail(QStringLiteral("the recorder does not know the file"));
}

void FileReceiver::checkFilesComplete()
{
    std::vector<TransmittingFile*> finished;
    {
        davrel::Lock lock(mutex);
        for (auto it = files.begin(); it != files.end();) {
            TransmittingFile* f = it->second;
            const uint32_t s = f->thread ? f->thread->state() : FileThread::Idle;
            if (s == FileThread::Done || s == FileThread::Failed) {
                queueRequest(FileDatagram(FileDatagram::CloseFile, f->handle, 0));
                finished.push_back(f);
                it = files.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The files are out of the table: nobody else reaches them.
    for (TransmittingFile* f : finished) {
        FileThread* t = f->thread;
        t->stopThread();
        bool ok = t->state() == FileThread::Done;
        QString reason = t->failureReason();
        delete t;
        f->thread = nullptr;
        if (!f->file.flush() && ok) {
            ok = false;
            reason = QStringLiteral("cannot write %1: %2").arg(f->localPath(), f->file.errorString());
        }
        f->file.close();
        if (ok && std::rename(QFile::encodeName(f->localPath()).constData(), QFile::encodeName(f->name()).constData())
                      != 0) {
            ok = false;
            reason = QStringLiteral("cannot rename %1 to %2").arg(f->localPath(), f->name());
        }
        if (!ok)
            QFile::remove(f->localPath());
        const QString name = f->name();
        delete f;
        if (ok)
            application.fileComplete(name);
        else
            application.fileFailed(name, reason);
    }
}

} // namespace filetransfer
