#ifndef ICAMERA_H
#define ICAMERA_H

// A live video source that shows its frames in a video output, can feed a
// recorder and reports errors and disconnection. The host calls it through
// its virtual table: the operations keep this order. Implementers declare
// onError(const QString&) and onDisconnected() as Qt signals, under these
// names, so that users can connect to them.

#include <QObject>
#include <QSize>
#include <QString>

class IVideoRecorder;
class QAudioDevice;

class ICamera
{
public:
    virtual ~ICamera() = default;
    // 0 a web camera, 2 a phone camera.
    virtual int getType() = 0;
    virtual void startCamera() = 0;
    virtual void stopCamera() = 0;
    virtual bool isAvailable() const = 0;
    virtual QString getId() const = 0;
    virtual void setVideoOutput(QObject* output) = 0;
    // Not owned.
    virtual void setRecorder(IVideoRecorder* recorder) = 0;
    virtual IVideoRecorder* getRecorder() = 0;
    virtual QString getDeviceName() const = 0;
    virtual void setCameraFormat(float framesPerSecond, QSize resolution) = 0;
    virtual void setGain(int gain) = 0;
    virtual void setAutoGain() = 0;
    virtual void setUseJumboPackets(bool on) = 0;
    // Bit set of optional features.
    virtual int getSupportedOptions() const { return 0; }
    virtual void setAudioEnabled(bool on) = 0;
    virtual void setAudioDevice(const QAudioDevice& device) = 0;
    virtual void onError(const QString& text) = 0;
    virtual void onDisconnected() = 0;
};

#define ICamera_iid "com.davrel.kor.camera/1.0"
Q_DECLARE_INTERFACE(ICamera, ICamera_iid)

#endif // ICAMERA_H
