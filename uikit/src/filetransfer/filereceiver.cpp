/*
 * Runs the PC side of a remote recording: it has a recorder start and stop, receives the file over
 * a stream and puts it under its final name. Control calls queue requests, handleMessage takes in
 * the answers, and generateMessages resends, samples the clock and finishes files. The front of
 * requests is the one under way. The files table is keyed by the recorder's handle, with 0 for a
 * recording whose start is unanswered. The mutex guards this state and must be recursive, because
 * methods that hold it call others that take it again.
 */
#include "filetransfer/filereceiver.h"
#include "filetransfer/temporarywatch.h"

#include <davrel_settingsstore.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace filetransfer {

namespace {

// The name as it is sent to the recorder: UTF-8, cut at the first zero byte, so "a", a zero and
// "b" go out as "a".
QByteArray nameBytes(const QString& fileName)
{
    QByteArray bytes = fileName.toUtf8();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return bytes;
}

// The process's file-creation mask, read without changing it (other
// threads may be creating files).
mode_t creationMask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            const QByteArray line = status.readLine();
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
        }
    }
    return 022;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Syncs the file open as fd (sync: its data; a device written in place is
// not synced) and closes a second descriptor of it, which reports a
// write-back error as its close does; 0, or the reason. fd itself stays open.
int syncAndClose(int fd, bool sync)
{
    if (fd < 0)
        return EBADF;
    if (sync)
        if (const int failed = davrel::syncDescriptor(fd))
            return failed;
    const int second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // The result must not be 0 here, since 0 means success; EIO stands in when errno says nothing.
    if (second < 0)
        return errno != 0 ? errno : EIO;
    return davrel::closeDescriptor(second);
}

// Not owned. Each operation loads it once, so the null test and the call use the same watch even
// if another thread swaps it; a watch has to stay alive until such calls have returned.
std::atomic<TemporaryWatch*> gTemporaryWatch{nullptr};

// make creates the temporary and returns its path, empty on failure. A watch has to run it before
// returning, because createTarget then reads the descriptor that make stored.
void madeTemporary(const std::function<QString()>& make)
{
    if (TemporaryWatch* w = gTemporaryWatch.load())
        w->made(make);
    else
        make();
}

void removeTemporary(const QString& path)
{
    const auto remove = [&] { QFile::remove(path); };
    if (TemporaryWatch* w = gTemporaryWatch.load())
        w->removed(path, remove);
    else
        remove();
}

// A watch has to run rename and pass its result on: checkFilesComplete takes false for a file that
// did not land.
bool completeTemporary(const QString& path, const std::function<bool()>& rename)
{
    if (TemporaryWatch* w = gTemporaryWatch.load())
        return w->completed(path, rename);
    return rename();
}

// Where a file received under this name lands: the target of a symbolic
// link (of a chain of them), also one that does not exist yet, so that the
// link stays and the file it names gets the recording.
QString landingPath(const QString& fileName)
{
    QString path = QFileInfo(fileName).absoluteFilePath();
    // The bound ends a loop of links, such as one of two links that point at each other.
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            return path;
        path = info.symLinkTarget();
    }
    return path;
}

} // namespace

TemporaryWatch::~TemporaryWatch() = default;

void setTemporaryWatch(TemporaryWatch* watch)
{
    gTemporaryWatch.store(watch);
}

TemporaryWatch* temporaryWatch()
{
    return gTemporaryWatch.load();
}

FileReceiver::FileReceiver(ApplicationInterface& application_)
    : FileTransmissionHandler(application_)
{
}

FileReceiver::~FileReceiver()
{
    // The engine is stopped before the table is emptied and while this class's members still
    // exist; the base destructor would be too late for that.
    stopEngine();
    // Recordings still on their way end here: their temporaries go.
    std::vector<TransmittingFile*> left;
    {
        davrel::Lock lock(mutex);
        for (const auto& entry : files)
            left.push_back(entry.second);
        files.clear();
    }
    for (TransmittingFile* f : left)
        discard(f);
}

// Takes ownership of the file; null is allowed. Path and flag are read first because they go with
// the object, and the temporary is removed after its QFile is gone. A device written in place is
// not removed.
void FileReceiver::discard(TransmittingFile* file)
{
    if (!file)
        return;
    const QString path = file->localPath();
    const bool inPlace = file->writtenInPlace;
    delete file;
    if (!inPlace)
        removeTemporary(path);
}

// Opens what the bytes are written to and returns a file the caller owns, or null with failure
// set. A regular or not yet existing target gets a temporary in its own folder, so an old file
// stays whole until checkFilesComplete renames the new one over it. The handle is 0 until the
// recorder gives one.
TransmittingFile* FileReceiver::createTarget(const QString& fileName, QString* failure)
{
    const QString landing = landingPath(fileName);
    const QByteArray target = QFile::encodeName(landing);
    struct stat st{};
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or the like takes the bytes itself; it is never replaced.
        auto* f = new TransmittingFile(fileName, 0, landing);
        f->writtenInPlace = true;
        if (!f->file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            *failure = QStringLiteral("cannot write %1: %2").arg(fileName, f->file.errorString());
            delete f;
            return nullptr;
        }
        return f;
    }
    // A name of its own in the target's folder, made with O_EXCL (no link
    // is followed) and short enough for any target's folder; known to the
    // process's watch from the start.
    QByteArray pattern = QFile::encodeName(QFileInfo(landing).absolutePath()) + "/.receiving-XXXXXX";
    int fd = -1;
    int reason = 0;
    madeTemporary([&] {
        // mkstemp writes the chosen name into pattern, so the path is decoded after the call.
        // errno is saved at once, before other calls can change it.
        fd = ::mkstemp(pattern.data());
        reason = errno;
        return fd < 0 ? QString() : QFile::decodeName(pattern);
    });
    if (fd < 0) {
        *failure = QStringLiteral("cannot create a file beside %1: %2").arg(landing, systemReason(reason));
        return nullptr;
    }
    ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~creationMask()));
    auto* f = new TransmittingFile(fileName, 0, QFile::decodeName(pattern));
    f->finalPath = landing;
    // On success the QFile owns fd and closes it; on failure fd still has to be closed here.
    if (!f->file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        *failure = QStringLiteral("cannot write %1: %2").arg(f->localPath(), f->file.errorString());
        ::close(fd);
        discard(f);
        return nullptr;
    }
    return f;
}

// Milliseconds from an arbitrary origin, so only differences between two readings mean something.
// A clock given to setMonotonicClock takes precedence.
int64_t FileReceiver::monotonicNow() const
{
    if (monotonicClock)
        return monotonicClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// True when the recording has been requested or is already the current one. A current recording of
// another name is given up first, even if the new one then cannot start. An unanswered start
// occupies slot 0, so a second start is refused until that slot is free.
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
        // A stopped recording is no longer current but may still be receiving; a second one of the
        // same name would land on the same file.
        for (const auto& entry : files)
            nameTaken = nameTaken || entry.second->name() == fileName;
        if (files.count(0)) {
            failure = QStringLiteral("another recording is still being started");
        } else if (nameTaken) {
            failure = QStringLiteral("a recording into %1 is still in transfer").arg(fileName);
        } else if (TransmittingFile* f = createTarget(fileName, &failure)) {
            // Queued only once there is a file to write to, so no recording is requested that has
            // nowhere to go.
            queueRequest(FileDatagram(FileDatagram::StartRecording, 0, start, nameBytes(fileName)));
            files[0] = f;
        }
    }
    // Removing the old temporary and telling the owner wait until the lock is released, so neither
    // holds up the other threads.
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
    // With currentHandle 0 this finds the unanswered start or nothing; in the second case the stop
    // has no effect.
    const auto it = files.find(currentHandle);
    if (it == files.end())
        return;
    if (it->first == 0) {
        // The recorder has not answered the start: its answer names the
        // recording to stop.
        stopPending = true;
        pendingStop = stop;
        return;
    }
    queueRequest(FileDatagram(FileDatagram::StopRecording, it->second->handle, stop));
    // The file stays in the table until its bytes have arrived, but a new recording may already
    // start.
    currentHandle = 0;
}

// Takes the file out of the table, queues its CloseFile and hands ownership to the caller, who has
// to discard it. Needs the mutex; null when no file has this name.
TransmittingFile* FileReceiver::detachByName(const QString& fileName)
{
    const QString wanted = QDir::toNativeSeparators(fileName);
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (QDir::toNativeSeparators(it->second->name()) != wanted)
            continue;
        TransmittingFile* f = it->second;
        queueRequest(FileDatagram(FileDatagram::CloseFile, f->handle, 0));
        // The remembered stop belonged to this recording. Left set, it would stop the next one as
        // soon as its start is answered.
        if (f->handle == 0)
            stopPending = false;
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

// Sets the clock relation used for the samples; null drops it. A changed relation makes
// generateMessages send the recorder a reset, while an equal one leaves the running measurement
// alone.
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
    // Measuring begins anew: the high limit lets the first round trips through, and a zero
    // lastTimeSyncTime makes echoes of earlier samples fail the comparison in
    // handleTimeSyncReceived.
    if (timeSyncResetPending) {
        roundTripLimit = 10000;
        lastTimeSyncTime = 0;
        sampleDueNow = true;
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

// The received fraction of a file in the table. Any other name gives 1.0 with both counts 0,
// whether its transfer ended, failed or never began.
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
        // While the real size is unknown or too small, the total stays one byte ahead: 500 bytes
        // received with 0 expected give 500 of 501, so the file does not look complete.
        total = expected < received ? received + 1 : expected;
        return total == 0 ? 0.0 : double(received) / double(total);
    }
    received = 0;
    total = 0;
    return 1.0;
}

// Answers for files that arrived completely; a later one of the same name replaces the entry. The
// outputs are written only when the result is true.
bool FileReceiver::receivedFile(const QString& fileName, qint64* size, QByteArray* sha256) const
{
    davrel::Lock lock(mutex);
    const auto it = receivedFiles.constFind(fileName);
    if (it == receivedFiles.constEnd())
        return false;
    *size = it->first;
    *sha256 = it->second;
    return true;
}

void FileReceiver::setRequestTimeout(long milliseconds)
{
    davrel::Lock lock(mutex);
    requestTimeout = milliseconds;
}

// Makes the front request due at the next generateMessages. That counts as an ordinary send, so it
// can also lead to the request being given up.
void FileReceiver::forceTimeout()
{
    davrel::Lock lock(mutex);
    requestDueNow = true;
}

void FileReceiver::forceTsyncTimeout()
{
    davrel::Lock lock(mutex);
    // With the time at zero, an echo still on its way no longer matches a sample.
    lastTimeSyncTime = 0;
    sampleDueNow = true;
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

void FileReceiver::setInactivityTimeout(long milliseconds)
{
    davrel::Lock lock(mutex);
    inactivityTimeout = milliseconds;
}

void FileReceiver::setRequestSends(int sends)
{
    davrel::Lock lock(mutex);
    maxRequestSends = std::max(1, sends);
}

void FileReceiver::setReceiveAttempts(int attempts)
{
    davrel::Lock lock(mutex);
    // The first attempt counts: with 1, a broken stream is not asked for again.
    maxReceiveAttempts = std::max(1, attempts);
}

void FileReceiver::setMonotonicClock(MonotonicClock clock)
{
    davrel::Lock lock(mutex);
    monotonicClock = std::move(clock);
}

// Bytes that do not parse carry the type InvalidDatagram and end in the default branch, as do the
// types that this side merely sends.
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
        // The file itself comes over the stream; this answer just ends the resending of SendFile.
        acknowledge(FileDatagram::SendFile, d.handle);
        break;
    case FileDatagram::FileClosed:
        acknowledge(FileDatagram::CloseFile, d.handle);
        break;
    case FileDatagram::TimeSyncResetAck: {
        davrel::Lock lock(mutex);
        lastTimeSyncTime = 0;
        sampleDueNow = true;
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

// Removes the front request if the answer fits it and returns whether it did; an answer of another
// type or handle changes nothing. A negative handle skips the handle comparison. The next request
// is not sent here but marked due for generateMessages.
bool FileReceiver::acknowledge(FileDatagram::Type requestType, int handle)
{
    davrel::Lock lock(mutex);
    if (requests.empty() || requests.front().type != requestType)
        return false;
    if (handle >= 0 && requests.front().handle != handle)
        return false;
    requests.pop_front();
    requestSends = 0;
    if (!requests.empty())
        requestDueNow = true;
    return true;
}

// Requests go out one at a time and in order. One that enters an empty queue is sent at once; a
// later one waits until those before it are acknowledged or given up.
void FileReceiver::queueRequest(const FileDatagram&& request)
{
    davrel::Lock lock(mutex);
    requests.push_back(request);
    if (requests.size() == 1) {
        outgoingMessages.push_back(request);
        lastRequestTime = monotonicNow();
        requestDueNow = false;
        requestSends = 1;
    }
}

// Needs the mutex and a queue that is not empty. A failure noted here is not reported at once:
// checkFilesComplete finds it, closes the file and tells the application.
void FileReceiver::giveUpRequest()
{
    const FileDatagram r = requests.front();
    requests.pop_front();
    requestSends = 0;
    requestDueNow = !requests.empty();
    const auto it = files.find(r.handle);
    TransmittingFile* f = it == files.end() ? nullptr : it->second;
    switch (r.type) {
    case FileDatagram::StartRecording:
        // A start that the recorder may still answer: that answer is then
        // taken for a recording of its own and closed.
        stopPending = false;
        if (f && f->failure.isEmpty())
            f->failure = QStringLiteral("the recorder did not answer the start of the recording");
        break;
    case FileDatagram::StopRecording:
        // A thread means that the stop was answered after all and the file is being received.
        if (f && !f->thread && f->failure.isEmpty())
            f->failure = QStringLiteral("the recorder did not answer the stop of the recording");
        break;
    case FileDatagram::SendFile:
        if (f && f->thread)
            f->thread->fail(QStringLiteral("the recorder did not answer the request for the file"));
        break;
    default:
        // A close or a clock reset: nothing waits for it.
        break;
    }
}

// One pass of the periodic work. A waiting request comes first, then a clock reset, then a clock
// sample, so the measuring pauses while a request is unanswered.
void FileReceiver::generateMessages()
{
    const int64_t now = DvTimeStamp_now();
    const int64_t mono = monotonicNow();
    {
        davrel::Lock lock(mutex);
        const bool requestDue = requestDueNow || mono - lastRequestTime >= requestTimeout;
        // Once a second until three samples are confirmed, then every ten seconds.
        const int64_t interval = confirmCount <= 2 ? 1000 : 10000;
        const bool sampleDue = sampleDueNow || mono - lastTimeSyncMono >= interval;
        if (requestDue || sampleDue) {
            if (!requests.empty()) {
                if (requestDue) {
                    // requestSends includes the first send: with a limit of 3 a request goes out
                    // three times, and when it falls due again it is given up and the one behind
                    // it goes out in the same pass.
                    if (requestSends >= maxRequestSends)
                        giveUpRequest();
                    if (!requests.empty()) {
                        outgoingMessages.push_back(requests.front());
                        ++requestSends;
                        lastRequestTime = mono;
                        requestDueNow = false;
                    }
                }
            } else if (timeSyncResetPending) {
                const FileDatagram reset(FileDatagram::TimeSyncReset, 0, 0);
                requests.push_back(reset);
                outgoingMessages.push_back(reset);
                requestSends = 1;
                timeSyncResetPending = false;
                lastTimeSyncTime = now;
                lastTimeSyncMono = mono;
                sampleDueNow = false;
            } else if (sampleDue) {
                outgoingMessages.push_back(FileDatagram(FileDatagram::TimeSyncValue, 0, now,
                                                        QByteArray::number(qint64(timeSync.externalTime(now)))));
                lastTimeSyncTime = now;
                lastTimeSyncMono = mono;
                sampleDueNow = false;
            }
        }
    }
    // Called without the lock: startReceiving releases the mutex while it waits, and a second hold
    // from here would keep it locked.
    checkFilesComplete();
}

void FileReceiver::handleTimeSyncReceived(const FileDatagram& d)
{
    // Read before locking, so that waiting for the mutex does not lengthen the measured round
    // trip.
    const int64_t mono = monotonicNow();
    davrel::Lock lock(mutex);
    if (d.value != lastTimeSyncTime)
        return;
    // The echo of the latest sample: its round trip on the clock that a
    // change of the wall clock does not move.
    const int64_t roundTrip = mono - lastTimeSyncMono;
    // The limit grows by 10 ms with each echo and drops to each accepted trip, so quick samples
    // are preferred but a line that has become slower is accepted in time. After an accepted trip
    // of 40, trips of 60 fail against 50 and 60 and pass against 70.
    roundTripLimit += 10;
    if (roundTrip < roundTripLimit) {
        outgoingMessages.push_back(FileDatagram(FileDatagram::TimeSyncConfirm, 0, d.value));
        ++confirmCount;
        roundTripLimit = roundTrip;
    }
}

// Gathers a snapshot from its parts: value is the snapshot's number, handle the part's. A part
// shorter than SnapshotPartSize ends the image, so one whose size is an exact multiple needs an
// empty last part.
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
            // Just the part that follows the last one is appended; a repeated part or one after a
            // gap is dropped.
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
            // Another number begins a new snapshot, and what was gathered of an unfinished one is
            // dropped.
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
        // The image is taken out under the lock, so the application can be called without it.
        image.swap(snapshotBuffer);
    }
    application.snapshotReceived(static_cast<long>(d.value), image);
}

// Moves a recording that waits for its start from slot 0 to the handle the recorder gave it, and
// notes when it really began.
void FileReceiver::recordingStarted(const FileDatagram& d)
{
    const uint16_t b = d.handle;
    davrel::Lock lock(mutex);
    // The recorder's handles only grow: an answer with a handle seen before
    // is a duplicate and changes nothing.
    if (b == 0 || seenHandles.contains(b))
        return;
    if (!acknowledge(FileDatagram::StartRecording)) {
        // No start of ours waits: a late copy of an earlier start made the
        // recorder begin a recording nobody asked for.
        closeStray(b);
        return;
    }
    seenHandles.insert(b);
    if (currentHandle != b && !files.count(b)) {
        const auto it = files.find(currentHandle);
        if (it != files.end()) {
            TransmittingFile* f = it->second;
            files.erase(it);
            f->handle = b;
            files[b] = f;
            currentHandle = b;
            // The stop was asked for before there was a handle to name; now it can be queued.
            if (stopPending) {
                stopPending = false;
                queueRequest(FileDatagram(FileDatagram::StopRecording, b, pendingStop));
                currentHandle = 0;
            }
        } else {
            // The recording was cancelled before the recorder answered: it
            // is closed (and so stopped) on the recorder as well.
            queueRequest(FileDatagram(FileDatagram::CloseFile, b, 0));
        }
    }
    startOfRecording = int64FromBigEndian(d.payload, 0);
}

// Each handle is closed once, so a repeated answer about the same stray recording queues no second
// CloseFile.
void FileReceiver::closeStray(uint16_t handle)
{
    if (handle == 0 || closedStrays.contains(handle))
        return;
    closedStrays.insert(handle);
    queueRequest(FileDatagram(FileDatagram::CloseFile, handle, 0));
}

// The answer carries the recording's size in value and its start and end times in the payload. It
// leads on to the transfer: startReceiving opens a port and asks the recorder to send the file
// there.
void FileReceiver::recordingStopped(const FileDatagram& d)
{
    const uint16_t h = d.handle;
    davrel::Lock lock(mutex);
    if (!requests.empty() && requests.front().type == FileDatagram::StopRecording && requests.front().handle != h
        && !seenHandles.contains(h)) {
        // The recorder answers with its current recording, and that is one
        // the PC never asked for: a late copy of a start began it, and the
        // recording the PC stops ended then. Its size cannot be learnt any
        // more, so it is given up; the stray recording is closed.
        const uint16_t asked = requests.front().handle;
        acknowledge(FileDatagram::StopRecording, asked);
        const auto lost = files.find(asked);
        if (lost != files.end() && !lost->second->thread && lost->second->failure.isEmpty())
            lost->second->failure =
                QStringLiteral("the recorder answered the stop with another recording (%1 instead of %2)")
                    .arg(h)
                    .arg(asked);
        closeStray(h);
        return;
    }
    acknowledge(FileDatagram::StopRecording, h);
    // A repeated answer ends here: the file already has its thread, and a second one would write
    // into the same file.
    const auto it = files.find(h);
    if (it == files.end() || it->second->thread || !it->second->failure.isEmpty())
        return;
    TransmittingFile* f = it->second;
    // Still current means that stopRemoteRecording did not ask for this stop, since it clears
    // currentHandle itself.
    if (currentHandle == h)
        currentHandle = 0;
    if (d.value < 0) {
        f->failure = QStringLiteral("the recorder announced a size of %1 bytes").arg(d.value);
        return;
    }
    f->expectedSize.store(std::max<int64_t>(f->expectedSize.load(), d.value));
    if (d.payload.size() >= 16) {
        startOfRecording = int64FromBigEndian(d.payload, 0);
        endOfRecording = int64FromBigEndian(d.payload, 8);
    }
    startReceiving(h, f, lock);
}

// Starts a thread that takes the stream and, once it listens, sends its port to the recorder. The
// mutex must be held exactly once, through lock; a further hold by a caller would outlast unlock()
// and keep the other threads out during the wait.
void FileReceiver::startReceiving(uint16_t h, TransmittingFile* f, davrel::Lock& lock)
{
    ++f->receiveAttempts;
    auto* thread = new FileReceiveThread(f, recorderAddress, static_cast<int>(connectionTimeout),
                                         static_cast<int>(inactivityTimeout));
    thread->start();
    // Wait for the thread to listen without holding the mutex; the file may
    // be cancelled meanwhile, so look it up again each time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ListenDeadlineMs);
    for (;;) {
        const auto again = files.find(h);
        // The order of these tests matters. f and thread may have been deleted while the lock was
        // open, so f is read only after the table still shows it, and thread only after f still
        // holds it.
        if (again == files.end() || again->second != f || f->thread != thread)
            return;
        if (thread->state() != FileThread::Idle)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            thread->fail(QStringLiteral("the receiving thread did not start listening"));
            return;
        }
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.lock();
    }
    // A thread that has already failed gets no request; checkFilesComplete deals with its state.
    if (thread->state() == FileThread::Listening)
        queueRequest(FileDatagram(FileDatagram::SendFile, h, thread->port()));
}

// Another attempt after a broken stream: the old thread goes, a temporary is emptied and the whole
// file is requested anew. startReceiving opens the lock on the way, so a caller must not keep
// iterators into files across this call.
void FileReceiver::receiveAgain(uint16_t h, davrel::Lock& lock)
{
    const auto it = files.find(h);
    if (it == files.end() || !it->second->thread)
        return;
    TransmittingFile* f = it->second;
    FileThread* broken = f->thread;
    // The first break's reason is kept, and checkFilesComplete puts it before the reason of the
    // last attempt.
    if (f->brokenStream.isEmpty())
        f->brokenStream = broken->failureReason();
    // The thread has to be at rest before the file, the digest and the byte count are reset below.
    broken->stopThread();
    delete broken;
    f->thread = nullptr;
    // A request for the old stream still waiting would bring the recorder
    // back to the old port.
    for (auto r = requests.begin(); r != requests.end();) {
        // Removing the front request sets requestSends to 0. That marks the one now in front as
        // not yet sent, and the test after the loop makes it due.
        if (r->type == FileDatagram::SendFile && r->handle == h) {
            if (r == requests.begin())
                requestSends = 0;
            r = requests.erase(r);
        } else {
            ++r;
        }
    }
    if (!requests.empty() && requestSends == 0)
        requestDueNow = true;
    f->receivedDigest.reset();
    f->receivedBytes = 0;
    if (!f->writtenInPlace && (!f->file.resize(0) || !f->file.seek(0))) {
        f->failure = QStringLiteral("cannot write %1: %2").arg(f->localPath(), f->file.errorString());
        return;
    }
    startReceiving(h, f, lock);
}

void FileReceiver::unknownHandleReceived(const FileDatagram& d)
{
    davrel::Lock lock(mutex);
    // This answer settles the SendFile request as well, so it is not sent again.
    acknowledge(FileDatagram::SendFile, d.handle);
    const auto it = files.find(d.handle);
    if (it != files.end() && it->second->thread)
        it->second->thread->fail(QStringLiteral("the recorder does not know the file"));
}

// Ends the transfers that are over. Under the lock it takes finished files out of the table and
// restarts broken streams; after that, without the lock, it stops each thread, secures the data on
// disk, renames the temporary and tells the application.
void FileReceiver::checkFilesComplete()
{
    std::vector<TransmittingFile*> finished;
    {
        davrel::Lock lock(mutex);
        // Handles and not iterators are kept, because receiveAgain opens the lock and the table
        // may change meanwhile.
        std::vector<uint16_t> again;
        for (auto it = files.begin(); it != files.end();) {
            TransmittingFile* f = it->second;
            const uint32_t s = f->thread ? f->thread->state() : FileThread::Idle;
            const auto* receiving = dynamic_cast<const FileReceiveThread*>(f->thread);
            // Only a broken stream is tried again, and only while attempts remain: with a limit of
            // 3, the first two breaks lead to another attempt and the third ends the file.
            if (f->failure.isEmpty() && s == FileThread::Failed && receiving && receiving->streamBroken()
                && f->receiveAttempts < maxReceiveAttempts) {
                again.push_back(it->first);
                ++it;
            } else if (!f->failure.isEmpty() || s == FileThread::Done || s == FileThread::Failed) {
                // Queued after success as well as failure, since the recorder learns from it that
                // the PC is done with the file.
                queueRequest(FileDatagram(FileDatagram::CloseFile, f->handle, 0));
                if (f->handle == currentHandle)
                    currentHandle = 0;
                finished.push_back(f);
                it = files.erase(it);
            } else {
                ++it;
            }
        }
        for (uint16_t h : again)
            receiveAgain(h, lock);
    }
    // The files are out of the table: nobody else reaches them.
    for (TransmittingFile* f : finished) {
        FileThread* t = f->thread;
        bool ok = f->failure.isEmpty();
        QString reason = f->failure;
        if (t) {
            t->stopThread();
            if (ok) {
                // The state is read again after the stop, when the thread can no longer change it.
                ok = t->state() == FileThread::Done;
                reason = t->failureReason();
            }
            delete t;
            f->thread = nullptr;
        }
        if (!ok && !f->brokenStream.isEmpty())
            reason = QStringLiteral("%1; asked for again: %2").arg(f->brokenStream, reason);
        // The flush runs in any case, but its error is noted only if nothing failed earlier, so
        // the first reason is the one reported.
        if (!f->file.flush() && ok) {
            ok = false;
            reason = QStringLiteral("cannot write %1: %2").arg(f->localPath(), f->file.errorString());
        }
        // The new file is on the disk before it replaces the old one, and a
        // write-back error that only its close reports (NFS) fails it too.
        if (ok && f->file.isOpen()) {
            if (const int why = syncAndClose(f->file.handle(), !f->writtenInPlace)) {
                ok = false;
                reason = QStringLiteral("cannot write %1: %2").arg(f->localPath(), systemReason(why));
            }
        }
        f->file.close();
        // Kept apart from ok: after the rename the temporary's path no longer exists, so there is
        // nothing to remove even if a later step fails.
        bool landed = false;
        if (ok && !f->writtenInPlace) {
            const QString landing = f->finalPath.isEmpty() ? f->name() : f->finalPath;
            int why = 0;
            // The rename replaces an existing file in one step, so a reader sees either the old
            // file or the new one. errno is saved inside the function, before a watch can do
            // anything that changes it.
            ok = completeTemporary(f->localPath(), [&] {
                const bool renamed = std::rename(QFile::encodeName(f->localPath()).constData(),
                                                 QFile::encodeName(landing).constData()) == 0;
                why = errno;
                return renamed;
            });
            if (!ok) {
                reason = QStringLiteral("cannot rename %1 to %2: %3").arg(f->localPath(), landing, systemReason(why));
            } else {
                landed = true;
                // The whole file is in place; only the rename may not last.
                if (const int failed = davrel::syncFolderOf(QFile::encodeName(landing).toStdString())) {
                    ok = false;
                    reason = QStringLiteral("cannot sync the folder of %1: %2").arg(landing, systemReason(failed));
                }
            }
        }
        if (!ok && !f->writtenInPlace && !landed)
            removeTemporary(f->localPath());
        if (ok) {
            // Recorded before the callback, so the application can already call receivedFile from
            // within fileComplete.
            davrel::Lock lock(mutex);
            receivedFiles.insert(f->name(), qMakePair(qint64(f->receivedBytes), f->receivedDigest.result().toHex()));
        }
        // Copied because the file object is deleted before the application hears of it.
        const QString name = f->name();
        delete f;
        if (ok)
            application.fileComplete(name);
        else
            application.fileFailed(name, reason);
    }
}

} // namespace filetransfer
