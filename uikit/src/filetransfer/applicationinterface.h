// What the owner of a file-transfer endpoint provides: the endpoint reaches
// sockets, recorders and the user only through it.
#pragma once

#include "filetransfer/filedatagram.h"
#include "uikit_export.h"

#include <dvtypes.h>

#include <QString>

#include <utility>

namespace filetransfer {

class UIKIT_EXPORT ApplicationInterface
{
public:
    virtual ~ApplicationInterface();

    // Recorder side: starts a recording at the requested time, stores the
    // time it really started in actual and returns the recorded file's name.
    virtual QString startRecording(const DvTimeStamp& requested, DvTimeStamp& actual);
    // Recorder side: stops the running recording; its start and end times.
    virtual std::pair<DvTimeStamp, DvTimeStamp> stopRecording(const DvTimeStamp& at);
    // Puts one datagram on the wire. Called by the engine thread with the
    // engine's lock held: it must neither block nor wait for the engine.
    virtual void sendMessage(const FileDatagram& datagram) = 0;
    // A file's transfer ended well (PC: received and in place; recorder:
    // closed by the PC).
    virtual void fileComplete(const QString& fileName);
    // PC side: a whole snapshot arrived.
    virtual void snapshotReceived(long number, const QByteArray& bytes);
    // Recorder side: the PC's address, to connect to for sending a file.
    virtual QString hostAddress() const = 0;
    // PC side: a file could not be recorded or received; reason says why.
    // The local file under that name is left as it was before.
    virtual void fileFailed(const QString& fileName, const QString& reason);
};

} // namespace filetransfer
