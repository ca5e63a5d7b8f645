// The PC end of the file-transfer protocol: starts and stops recordings on
// a remote recorder, keeps one request in flight until it is answered, leads
// the clock synchronisation, assembles snapshots and receives the recorded
// files.
#pragma once

#include "filetransfer/filetransmissionhandler.h"
#include "uikit_export.h"

#include <QHash>
#include <QHostAddress>
#include <QPair>
#include <QSet>

#include <deque>
#include <functional>
#include <vector>

namespace filetransfer {

class UIKIT_EXPORT FileReceiver : public FileTransmissionHandler
{
public:
    static constexpr int SnapshotPartSize = 8192;
    // A snapshot that grows beyond this is abandoned.
    static constexpr int MaximumSnapshotSize = 16 * 1024 * 1024;
    // How long the stopped rule waits for the receiving thread to listen.
    static constexpr int ListenDeadlineMs = 5000;
    // How often a request goes out before it is given up: with the default
    // interval about a minute, which a link that loses most datagrams
    // still passes.
    static constexpr int DefaultRequestSends = 60;
    // Streams asked for one file (the first and the repeats after a broken
    // stream).
    static constexpr int DefaultReceiveAttempts = 3;

    // Milliseconds of a clock that only runs forward; it times the re-sends
    // and the time samples, so that changes of the wall clock do not.
    using MonotonicClock = std::function<int64_t()>;

    explicit FileReceiver(ApplicationInterface& application);
    ~FileReceiver() override;

    // Asks the recorder to record into fileName from start. The file is
    // received beside fileName under a temporary name of its own and takes
    // its place only when it has arrived whole (a device is written in
    // place). False (and fileFailed) when the local
    // file cannot be created, another start is still unanswered or a
    // recording into the same file is still in transfer.
    bool startRemoteRecording(const QString& fileName, const DvTimeStamp& start);
    // Asks the recorder to stop the current recording; before the recorder
    // has answered the start, the stop follows that answer.
    void stopRemoteRecording(const DvTimeStamp& stop);
    // Gives up a recording or transfer; the partly received file is deleted.
    void cancelRemoteRecording(const QString& fileName);
    void setTimeSync(const davrel::TimeSync* sync);
    DvTimeStamp getStartOfRecording() const;
    // When the recorder says the last recording stopped (its answer to the
    // stop request); 0 before any answer.
    DvTimeStamp getEndOfRecording() const;
    double completion(const QString& fileName, long& received, long& total) const;
    // The size and SHA-256 (hex) of the bytes received into fileName by its
    // last complete transfer, taken while they arrived; false when none.
    bool receivedFile(const QString& fileName, qint64* size, QByteArray* sha256) const;
    void setRequestTimeout(long milliseconds);
    void forceTimeout();
    void forceTsyncTimeout();
    bool haveQueuedRequest() const;
    // The recorder's address: the only peer whose TCP connection is taken.
    void setRecorderAddress(const QString& address);
    // How long a receiving thread waits for the recorder to connect.
    void setConnectionTimeout(long milliseconds);
    // How long a stream may bring nothing before it counts as broken.
    void setInactivityTimeout(long milliseconds);
    // Sends of one request before it is given up (and its file with it).
    void setRequestSends(int sends);
    // Streams asked for one file before it is given up.
    void setReceiveAttempts(int attempts);
    // The clock of re-sends and sample intervals; null restores the
    // system's monotonic clock.
    void setMonotonicClock(MonotonicClock clock);

    void handleMessage(const QByteArray& bytes) override;
    void generateMessages() override;
    // Releases the request in flight when it has this type and, with a
    // handle of 0 or more, this handle. True when it did.
    bool acknowledge(FileDatagram::Type requestType, int handle = -1);
    void queueRequest(const FileDatagram&& request);
    void snapshotPart(const FileDatagram& datagram);
    void recordingStarted(const FileDatagram& datagram);
    void recordingStopped(const FileDatagram& datagram);
    void unknownHandleReceived(const FileDatagram& datagram);
    void handleTimeSyncReceived(const FileDatagram& datagram);
    void checkFilesComplete();

private:
    // With the mutex held: takes the file of that name out of the table and
    // queues its CloseFile; the caller deletes it after releasing the mutex.
    TransmittingFile* detachByName(const QString& fileName);
    // Deletes the record and, unless it was written in place, its
    // temporary file.
    static void discard(TransmittingFile* file);
    // The record of a new target, open for writing: a device (or another
    // file that is not a regular one) is written in place, anything else
    // into a new temporary file beside it. Null and a reason on failure.
    static TransmittingFile* createTarget(const QString& fileName, QString* failure);
    int64_t monotonicNow() const;
    // With the mutex held: the request in flight was sent too often.
    void giveUpRequest();
    // With the mutex held (released while waiting): starts the file's
    // receiving thread and asks the recorder for the stream.
    void startReceiving(uint16_t handle, TransmittingFile* file, davrel::Lock& lock);
    // With the mutex held: a broken stream is asked for again.
    void receiveAgain(uint16_t handle, davrel::Lock& lock);
    // With the mutex held: a recording of the recorder's own is closed once.
    void closeStray(uint16_t handle);

    std::deque<FileDatagram> requests;
    int64_t lastRequestTime = 0; // on the monotonic clock
    bool requestDueNow = false;
    int requestSends = 0; // of the request in flight
    int maxRequestSends = DefaultRequestSends;
    int64_t requestTimeout = 1000;
    int64_t snapshotNumber = -1;
    uint16_t lastSnapshotPart = 0;
    QByteArray snapshotBuffer;
    bool timeSyncResetPending = false;
    int64_t lastTimeSyncTime = 0;
    int64_t lastTimeSyncMono = 0;
    bool sampleDueNow = true;
    int64_t roundTripLimit = 10000;
    int32_t confirmCount = 0;
    DvTimeStamp startOfRecording = 0;
    DvTimeStamp endOfRecording = 0;
    QHostAddress recorderAddress;
    int64_t connectionTimeout = 30000;
    int64_t inactivityTimeout = 30000;
    int maxReceiveAttempts = DefaultReceiveAttempts;
    MonotonicClock monotonicClock;
    // A stop asked for before the recorder answered the start: it goes out
    // with the handle that answer brings.
    bool stopPending = false;
    DvTimeStamp pendingStop = 0;
    QSet<uint16_t> seenHandles;
    // Recordings the recorder started without being asked (closed once).
    QSet<uint16_t> closedStrays;
    // What receivedFile() reports, by file name.
    QHash<QString, QPair<qint64, QByteArray>> receivedFiles;
};

} // namespace filetransfer
