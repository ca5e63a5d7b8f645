// The engine under both ends of the file-transfer protocol: a thread that
// handles received datagrams, lets the endpoint produce its own and hands
// outgoing datagrams to the owner.
#pragma once

#include "filetransfer/applicationinterface.h"
#include "filetransfer/filedatagram.h"
#include "filetransfer/filethreads.h"
#include "uikit_export.h"

#include <threading.h>
#include <timesync.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <map>

namespace filetransfer {

// A copy of what the engine knows about one file, safe to keep.
struct UIKIT_EXPORT TransmittingFileInfo
{
    QString fileName;
    uint16_t handle = 0;
    int64_t expectedSize = 0;
    int64_t bytesSent = 0;
    uint32_t threadState = 0;
};

class UIKIT_EXPORT FileTransmissionHandler : public davrel::StandardThread
{
public:
    // Received datagrams beyond this many wait are dropped (newest first).
    static constexpr size_t MaximumIncoming = 4096;
    // Outgoing datagrams handed to the owner per cycle.
    static constexpr size_t SendBatch = 8;

    explicit FileTransmissionHandler(ApplicationInterface& application);
    ~FileTransmissionHandler() override;

    // Any thread: queues one received datagram, unparsed.
    void receiveMessage(const QByteArray& bytes);
    // The file of the current recording (an empty record without one).
    TransmittingFileInfo testingInfo() const;
    // Received datagrams dropped because the queue was full.
    uint64_t droppedMessages() const;

    virtual void generateMessages();
    virtual void handleMessage(const QByteArray& bytes) = 0;

    // One engine cycle; public so that tests can drive an engine whose
    // thread is not running.
    int32_t innerFunction() override;

protected:
    void initFunction() override;
    // Stops the engine thread; every endpoint calls it first in its own
    // destructor, so that no cycle runs on a half-destroyed object.
    void stopEngine();
    void queueOutgoing(const FileDatagram& datagram);
    // Removes the file registered under handle from the table and returns
    // it (null when there is none). Call with the mutex held.
    TransmittingFile* takeFile(uint16_t handle);

    std::map<uint16_t, TransmittingFile*> files;
    std::deque<QByteArray> incomingMessages;
    std::deque<FileDatagram> outgoingMessages;
    mutable davrel::Mutex mutex;
    ApplicationInterface& application;
    uint16_t currentHandle = 0;
    davrel::TimeSync timeSync;
    const int64_t handlingBudget = 1;
    uint64_t dropped = 0;
};

} // namespace filetransfer
