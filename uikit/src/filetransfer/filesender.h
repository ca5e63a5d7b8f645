// The recorder end of the file-transfer protocol: answers the PC's
// requests, records through its owner, streams recorded files to the PC,
// follows the PC's clock and sends snapshots.
#pragma once

#include "filetransfer/filetransmissionhandler.h"
#include "uikit_export.h"

namespace filetransfer {

class UIKIT_EXPORT FileSender : public FileTransmissionHandler
{
public:
    static constexpr int SnapshotPartSize = 8192;
    // Part indices are 16 bits wide.
    static constexpr int64_t MaximumSnapshotSize = int64_t(65536) * SnapshotPartSize - 1;

    explicit FileSender(ApplicationInterface& application);
    ~FileSender() override;

    // Any thread: sends one snapshot in parts. False (and nothing sent) for
    // an image too large for the part index.
    bool newSnapShot(const QByteArray& image);
    // Connection attempts of each file's sending thread and the wait of one.
    void setConnectionAttempts(int attempts, int attemptTimeoutMs);
    // A copy of the recorder's clock synchronisation with the PC.
    davrel::TimeSync clockSync() const;

    void handleMessage(const QByteArray& bytes) override;
    void startRecording(const FileDatagram& datagram);
    void stopRecording(const FileDatagram& datagram);
    void startSendingFile(const FileDatagram& datagram);
    void closeFile(const FileDatagram& datagram);
    void handleTimeSyncReset(const FileDatagram& datagram);
    void handleTimeSyncValue(const FileDatagram& datagram);
    void handleTimeSyncConfirm(const FileDatagram& datagram);

protected:
    int64_t snapshotCount = 0;
    QString currentName;
    DvTimeStamp sampleReceiveTime = 0;
    FileDatagram lastSample;
    DvTimeStamp recordingStart = 0;
    // The request that started the last recording (name and requested time)
    // and the handle it got: later copies of it start nothing.
    QString lastStartedName;
    int64_t lastStartedRequest = 0;
    uint16_t lastStartedHandle = 0;
    int connectAttempts = 6;
    int connectAttemptTimeout = 5000;
};

} // namespace filetransfer
