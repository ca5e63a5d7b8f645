// The PC end of the file-transfer protocol: starts and stops recordings on
// a remote recorder, keeps one request in flight until it is answered, leads
// the clock synchronisation, assembles snapshots and receives the recorded
// files.
#pragma once

#include "filetransfer/filetransmissionhandler.h"
#include "uikit_export.h"

#include <QHostAddress>
#include <QSet>

#include <deque>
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

    explicit FileReceiver(ApplicationInterface& application);
    ~FileReceiver() override;

    // Asks the recorder to record into fileName from start. The file is
    // received beside fileName under a temporary name and takes its place
    // only when it has arrived whole. False (and fileFailed) when the local
    // file cannot be created, another start is still unanswered or a
    // recording into the same file is still in transfer.
    bool startRemoteRecording(const QString& fileName, const DvTimeStamp& start);
    void stopRemoteRecording(const DvTimeStamp& stop);
    // Gives up a recording or transfer; the partly received file is deleted.
    void cancelRemoteRecording(const QString& fileName);
    void setTimeSync(const davrel::TimeSync* sync);
    DvTimeStamp getStartOfRecording() const;
    // When the recorder says the last recording stopped (its answer to the
    // stop request); 0 before any answer.
    DvTimeStamp getEndOfRecording() const;
    double completion(const QString& fileName, long& received, long& total) const;
    void setRequestTimeout(long milliseconds);
    void forceTimeout();
    void forceTsyncTimeout();
    bool haveQueuedRequest() const;
    // The recorder's address: the only peer whose TCP connection is taken.
    void setRecorderAddress(const QString& address);
    // How long a receiving thread waits for the recorder to connect.
    void setConnectionTimeout(long milliseconds);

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
    static void discard(TransmittingFile* file);

    std::deque<FileDatagram> requests;
    int64_t lastRequestTime = 0;
    int64_t requestTimeout = 1000;
    int64_t snapshotNumber = -1;
    uint16_t lastSnapshotPart = 0;
    QByteArray snapshotBuffer;
    bool timeSyncResetPending = false;
    int64_t lastTimeSyncTime = 0;
    int64_t roundTripLimit = 10000;
    int32_t confirmCount = 0;
    DvTimeStamp startOfRecording = 0;
    DvTimeStamp endOfRecording = 0;
    QHostAddress recorderAddress;
    int64_t connectionTimeout = 30000;
    QSet<uint16_t> seenHandles;
};

} // namespace filetransfer
