#ifndef WEBCAMERA_H
#define WEBCAMERA_H

// A camera that the operating system offers to Qt Multimedia (a web camera
// or another video input), as an ICamera. A capture session joins the
// camera, its recorder (a VideoRecorder of its own), the video output and the
// sound input. While the camera is started, a scan every 2000 ms checks that
// its device is still listed: a device that is gone makes the camera
// inactive and reports onDisconnected() at every scan. A stopped camera stays
// stopped whatever the scan finds. Starting a camera whose device is not
// listed, and errors of the camera and of its recorder, are reported through
// onError().

#include "icamera.h"

#include <QAudioDevice>
#include <QCamera>
#include <QCameraDevice>
#include <QList>
#include <QSharedPointer>
#include <QSize>

#include <functional>

class QAudioInput;
class QMediaCaptureSession;
class QMediaRecorder;
class QTimer;

class WebCamera : public QCamera, public ICamera
{
    Q_OBJECT
    Q_INTERFACES(ICamera)

public:
    static constexpr int kScanIntervalMs = 2000;

    // One of a device's video formats, as the format choice sees it.
    struct FormatEntry {
        float minFrameRate = 0;
        float maxFrameRate = 0;
        QSize resolution;
    };
    // The first format, in the order given, whose minimum or maximum frame
    // rate equals framesPerSecond and whose resolution equals resolution;
    // -1 when none does.
    static int chooseFormat(const QList<FormatEntry>& formats, float framesPerSecond, QSize resolution);

    // The current video inputs; QMediaDevices::videoInputs() unless a test
    // sets another list.
    using DeviceLister = std::function<QList<QCameraDevice>()>;

    explicit WebCamera(const QCameraDevice& device, QObject* parent = nullptr);
    ~WebCamera() override;

    int getType() override { return 0; }
    void startCamera() override;
    void stopCamera() override;
    bool isAvailable() const override;
    QString getId() const override;
    void setVideoOutput(QObject* output) override;
    // Only QMediaRecorder objects are taken; anything else is ignored.
    void setRecorder(IVideoRecorder* recorder) override;
    IVideoRecorder* getRecorder() override;
    QString getDeviceName() const override;
    // Leaves the format unchanged when no device format matches.
    void setCameraFormat(float framesPerSecond, QSize resolution) override;
    void setGain(int) override {}
    void setAutoGain() override {}
    void setUseJumboPackets(bool) override {}
    int getSupportedOptions() const override { return 4; }
    void setAudioEnabled(bool on) override;
    void setAudioDevice(const QAudioDevice& device) override;

    void setDeviceLister(DeviceLister lister);
    bool isStarted() const { return m_started; }
    bool isScanning() const;
    QMediaCaptureSession* captureSession() const { return m_session.data(); }

signals:
    void onError(const QString& errMsg) override;
    void onDisconnected() override;

private slots:
    void scanDevices();

private:
    void watchRecorder(QMediaRecorder* recorder);
    QList<QCameraDevice> currentDevices() const;

    QSharedPointer<QMediaCaptureSession> m_session;
    QAudioInput* m_audioInput = nullptr;
    QTimer* m_scanTimer = nullptr;
    bool m_started = false;
    DeviceLister m_lister;
};

#endif // WEBCAMERA_H
