#ifndef MOBILEVIDEORECEIVER_H
#define MOBILEVIDEORECEIVER_H

// A phone as a camera (type 2, "Mobile Camera"): its picture is the stream
// of snapshots the phone sends, its recorder is the phone itself. It owns
// the phone transport (UdpMobileVideo), hands the transport's recorder side
// to the host's remote camera, shows each image in its video output and
// declares the phone lost when images stop while nothing is recorded. All
// of it runs in the thread that owns the object: images and file reports
// come from the transport's engine thread through queued connections.

#include "icamera.h"
#include "iremotecamera.h"

#include <QDateTime>
#include <QImage>
#include <QMediaCaptureSession>
#include <QObject>
#include <QSize>
#include <QUuid>
#include <QVideoFrame>

class QTimer;
class QVideoSink;
class UdpMobileVideo;

class MobileVideoReceiver : public QObject, public ICamera
{
    Q_OBJECT
    Q_INTERFACES(ICamera)

public:
    static constexpr int kFirstImageTimeoutMs = 3000;
    static constexpr int kImageTimeoutMs = 10000;

    // remoteCamera is not owned; a null one is refused by initialize().
    explicit MobileVideoReceiver(IRemoteCamera* remoteCamera, QObject* parent = nullptr);
    ~MobileVideoReceiver() override;

    // Makes the transport and hands its recorder side to the remote camera.
    // False (and nothing made) when it has run before or there is no remote
    // camera.
    bool initialize();
    bool isInitialized() const { return initialized; }
    // The transport made by initialize(); null before.
    UdpMobileVideo* mobileVideo() const { return m_mobileVideo; }
    // The watchdog's times (tests shorten them).
    void setWatchdogIntervals(int firstImageMs, int imageMs);
    QVideoSink* videoSink() const;
    QSize lastFrameSize() const { return frameSize; }
    bool isWatchdogActive() const;

    int getType() override { return 2; }
    // Starts the watchdog and forwards the transport's file reports (once,
    // however often it is called).
    void startCamera() override;
    void stopCamera() override;
    bool isAvailable() const override { return connected; }
    QString getId() const override;
    void setVideoOutput(QObject* output) override;
    void setRecorder(IVideoRecorder* r) override { recorder = r; }
    IVideoRecorder* getRecorder() override { return recorder; }
    QString getDeviceName() const override;
    void setCameraFormat(float framesPerSecond, QSize resolution) override;
    void setGain(int) override {}
    void setAutoGain() override {}
    void setUseJumboPackets(bool) override {}
    void setAudioEnabled(bool) override {}
    void setAudioDevice(const QAudioDevice&) override {}

    // The image as an RGBX8888 video frame of its size, copied line by line
    // (the frame's lines may be longer than the image's). A frame that
    // cannot be mapped for writing is returned empty of picture, with a
    // warning.
    static QVideoFrame frameFromImage(const QImage& image);

signals:
    void fileCompletelyReceived(const QString& filename);
    void fileTransferFailed(const QString& filename);
    void onError(const QString& errMsg) override;
    void onDisconnected() override;
    void cameraConnected(bool connected);

public slots:
    void handleImage(const QImage& image, QDateTime timeStamp);
    void onVideoFrameReady(const QImage& frame, QDateTime timeStamp);
    void onCameraConnected(bool connected);
    void handleMobileCameraTimeout();

private:
    bool connected = false;
    float frameRate = 0;
    QSize frameSize{-1, -1};
    UdpMobileVideo* m_mobileVideo = nullptr;
    bool initialized = false;
    IVideoRecorder* recorder = nullptr;
    QMediaCaptureSession captureSession;
    IRemoteCamera* remoteCamera = nullptr;
    const QUuid cameraId{QStringLiteral("EC23D0FB-6BD9-4712-8766-D3C1D5718862")};
    QTimer* watchdog = nullptr;
    int firstImageTimeoutMs = kFirstImageTimeoutMs;
    int imageTimeoutMs = kImageTimeoutMs;
};

#endif // MOBILEVIDEORECEIVER_H
