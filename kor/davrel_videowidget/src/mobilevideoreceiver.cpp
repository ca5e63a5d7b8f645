/*
 * Turns a phone's snapshots into video frames and watches that they keep coming. initialize()
 * makes the transport and connects it; each image then passes through handleImage() to
 * onVideoFrameReady(), which restarts the watchdog and puts a converted frame into the capture
 * session's sink. The timeout works on the connected flag, set by images and by the transport's
 * connection signal: a connected phone that falls silent while not recording is reported lost.
 * initialize() has to come before startCamera(), which otherwise starts the watchdog alone and
 * forwards no file reports.
 */
#include "mobilevideoreceiver.h"

#include "udpmobilevideo.h"

#include <QTimer>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QtGlobal>

#include <algorithm>
#include <cstring>

MobileVideoReceiver::MobileVideoReceiver(IRemoteCamera* remoteCamera_, QObject* parent)
    : QObject(parent)
    , remoteCamera(remoteCamera_)
    , watchdog(new QTimer(this))
{
    connect(watchdog, &QTimer::timeout, this, &MobileVideoReceiver::handleMobileCameraTimeout);
}

MobileVideoReceiver::~MobileVideoReceiver()
{
    delete watchdog;
    watchdog = nullptr;
    // The host is told to drop its pointer before the transport is deleted, so that it is not left
    // with a destroyed recorder.
    if (remoteCamera && initialized)
        remoteCamera->setRemoteRecorder(nullptr);
    // The transport cancels what is still in transfer and tells the phone.
    delete m_mobileVideo;
    m_mobileVideo = nullptr;
}

bool MobileVideoReceiver::initialize()
{
    if (initialized) {
        qWarning("MobileVideoReceiver: initialize() has run before; the transport is kept");
        return false;
    }
    if (!remoteCamera) {
        qWarning("MobileVideoReceiver: no remote camera; the phone cannot be reached");
        return false;
    }
    m_mobileVideo = new UdpMobileVideo;
    initialized = true;
    remoteCamera->setRemoteRecorder(m_mobileVideo);
    recorder = m_mobileVideo;
    connect(m_mobileVideo, &UdpMobileVideo::imageReceived, this, &MobileVideoReceiver::handleImage,
            Qt::QueuedConnection);
    connect(m_mobileVideo, &UdpMobileVideo::cameraConnected, this, &MobileVideoReceiver::onCameraConnected);
    // A recording that could not be started or received.
    connect(m_mobileVideo, &UdpMobileVideo::errorOccurred, this, &MobileVideoReceiver::onError, Qt::QueuedConnection);
    return true;
}

void MobileVideoReceiver::setWatchdogIntervals(int firstImageMs, int imageMs)
{
    // A running watchdog keeps its present interval; the new times count from its next start.
    firstImageTimeoutMs = firstImageMs;
    imageTimeoutMs = imageMs;
}

QVideoSink* MobileVideoReceiver::videoSink() const
{
    return captureSession.videoSink();
}

bool MobileVideoReceiver::isWatchdogActive() const
{
    return watchdog && watchdog->isActive();
}

void MobileVideoReceiver::startCamera()
{
    watchdog->start(firstImageTimeoutMs);
    if (!m_mobileVideo)
        return;
    // The live view starts a camera from setCamera and again from play():
    // each report is forwarded once.
    const auto type = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(m_mobileVideo, &UdpMobileVideo::fileCompletelyReceived, this, &MobileVideoReceiver::fileCompletelyReceived,
            type);
    connect(m_mobileVideo, &UdpMobileVideo::fileTransferFailed, this, &MobileVideoReceiver::fileTransferFailed, type);
}

void MobileVideoReceiver::stopCamera()
{
    watchdog->stop();
    if (!m_mobileVideo)
        return;
    // Only the file reports are cut; the image, connection and error signals stay connected from
    // initialize().
    disconnect(m_mobileVideo, &UdpMobileVideo::fileCompletelyReceived, this,
               &MobileVideoReceiver::fileCompletelyReceived);
    disconnect(m_mobileVideo, &UdpMobileVideo::fileTransferFailed, this, &MobileVideoReceiver::fileTransferFailed);
}

QString MobileVideoReceiver::getId() const
{
    return cameraId.toString();
}

void MobileVideoReceiver::setVideoOutput(QObject* output)
{
    captureSession.setVideoOutput(output);
}

QString MobileVideoReceiver::getDeviceName() const
{
    return tr("Mobile Camera");
}

void MobileVideoReceiver::setCameraFormat(float framesPerSecond, QSize resolution)
{
    frameRate = framesPerSecond;
    // Holds until the next shown image, whose size replaces it.
    frameSize = resolution;
}

void MobileVideoReceiver::handleImage(const QImage& image, QDateTime timeStamp)
{
    connected = true;
    onVideoFrameReady(image, timeStamp);
}

QVideoFrame MobileVideoReceiver::frameFromImage(const QImage& image)
{
    const QVideoFrameFormat format(image.size(), QVideoFrameFormat::Format_RGBX8888);
    // Converts to the image format that matches the frame's pixel format, so that lines can be
    // copied byte for byte.
    const QImage converted = image.convertToFormat(QVideoFrameFormat::imageFormatFromPixelFormat(format.pixelFormat()));
    QVideoFrame frame(format);
    if (frame.isValid() && frame.map(QVideoFrame::WriteOnly)) {
        // Line by line: the frame's lines are padded (641 pixels take 2576
        // bytes, not 2564), so one copy of the image's bytes would run past
        // the image and shear the picture.
        uchar* target = frame.bits(0);
        const qsizetype targetLine = frame.bytesPerLine(0);
        const qsizetype mapped = frame.mappedBytes(0);
        const qsizetype lineBytes = std::min<qsizetype>(targetLine, converted.bytesPerLine());
        // Whole lines that fit the mapping: with 2576 bytes a line and 1236480 mapped, at most 480
        // lines. A line length of 0 gives none and avoids the division.
        const int lines = targetLine > 0 ? int(std::min<qsizetype>(converted.height(), mapped / targetLine)) : 0;
        for (int y = 0; target && y < lines; ++y) {
            uchar* line = target + y * targetLine;
            std::memcpy(line, converted.constScanLine(y), size_t(lineBytes));
            if (targetLine > lineBytes)
                std::memset(line + lineBytes, 0, size_t(targetLine - lineBytes));
        }
    } else {
        qWarning("QVideoFrame is not valid or not writable");
    }
    frame.unmap();
    return frame;
}

void MobileVideoReceiver::onVideoFrameReady(const QImage& image, QDateTime)
{
    // Without a sink the image neither restarts the watchdog nor changes frameSize.
    QVideoSink* sink = captureSession.videoSink();
    if (!sink)
        return;
    // Restarting the timer moves the deadline; from the first shown image on, the image interval
    // replaces the first-image one.
    watchdog->start(imageTimeoutMs);
    frameSize = image.size();
    sink->setVideoFrame(frameFromImage(image));
}

void MobileVideoReceiver::onCameraConnected(bool connected_)
{
    connected = connected_;
}

void MobileVideoReceiver::handleMobileCameraTimeout()
{
    // No phone is connected, so none can be lost; the repeating timer runs on and checks again
    // after the same interval.
    if (!connected)
        return;
    if (m_mobileVideo && m_mobileVideo->isRecording()) {
        // A recording phone is not declared lost.
        watchdog->start(imageTimeoutMs);
        return;
    }
    // Stopped here because the repeating timer would otherwise keep firing. The empty frame then
    // takes the last picture off the output, and the flag falls before the signal so that its
    // handlers find isAvailable() false.
    watchdog->stop();
    if (QVideoSink* sink = captureSession.videoSink())
        sink->setVideoFrame(QVideoFrame());
    connected = false;
    emit onDisconnected();
}
