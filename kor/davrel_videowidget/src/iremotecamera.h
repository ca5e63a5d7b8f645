#ifndef IREMOTECAMERA_H
#define IREMOTECAMERA_H

// The host's side of a phone camera: the host receives the phone's
// datagrams and drives the phone through the recorder it is given here
// (address and port, clock synchronisation, start and stop). The host
// implements it; the phone camera calls it through its virtual table, so
// the operation keeps its place, the first after the destructor.

class IRemoteRecorder;

class IRemoteCamera
{
public:
    virtual ~IRemoteCamera() = default;
    // The phone camera's recorder side; null when the camera goes away.
    // Not owned.
    virtual void setRemoteRecorder(IRemoteRecorder* recorder) = 0;
};

#endif // IREMOTECAMERA_H
