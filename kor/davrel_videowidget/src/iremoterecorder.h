#ifndef IREMOTERECORDER_H
#define IREMOTERECORDER_H

// A recorder on a remote device, driven over the file-transfer protocol.
// The host calls it through its virtual table: the operations keep this
// order.

#include <dvtypes.h>

#include <QObject>
#include <QString>

class QByteArray;
class QHostAddress;
namespace davrel {
class TimeSync;
}

class IRemoteRecorder
{
public:
    virtual ~IRemoteRecorder() = default;
    // The clock synchronisation for the device (the common library's, which
    // the host builds); not owned.
    virtual void setTimeSync(const davrel::TimeSync* timeSync) = 0;
    // Port 0: no device.
    virtual void setHostAddress(const QHostAddress& address, unsigned short port) = 0;
    // False when no request was issued.
    virtual bool startRemoteRecording(const QString& file, const DvTimeStamp& start) = 0;
    virtual void stopRemoteRecording(const DvTimeStamp& stop) = 0;
    virtual void receiveMessage(const QByteArray& datagram) = 0;
};

#define IRemoteRecorder_iid "com.davrel.kor.iremoterecorder/1.0"
Q_DECLARE_INTERFACE(IRemoteRecorder, IRemoteRecorder_iid)

#endif // IREMOTERECORDER_H
