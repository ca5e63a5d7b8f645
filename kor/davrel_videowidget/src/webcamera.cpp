/*
 * Runs a QCamera through a capture session and turns Qt's errors into onError() messages. The
 * constructor joins the session, recorder and signals; startCamera() then activates the camera and
 * starts the scan timer. m_started holds what the caller asked for, separately from QCamera's
 * active state, and decides whether a scan acts on a missing device. stopCamera() clears it but
 * leaves the timer running. The availability check and the scan both read currentDevices(), so a
 * replaced lister affects both.
 */
#include "webcamera.h"

#include "videorecorder.h"

#include <QAudioInput>
#include <QCameraFormat>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QTimer>

// Rates are compared exactly and only at the ends of the range: a 15 to 30 fps format at 640x480
// matches 15 or 30 at that size, but 20 gives -1.
int WebCamera::chooseFormat(const QList<FormatEntry>& formats, float framesPerSecond, QSize resolution)
{
    for (int i = 0; i < formats.size(); ++i) {
        const FormatEntry& f = formats[i];
        if ((f.minFrameRate == framesPerSecond || f.maxFrameRate == framesPerSecond) &&
            f.resolution.width() == resolution.width() && f.resolution.height() == resolution.height())
            return i;
    }
    return -1;
}

WebCamera::WebCamera(const QCameraDevice& device, QObject* parent)
    : QCamera(device, parent), m_session(new QMediaCaptureSession)
{
    m_session->setCamera(this);
    auto* recorder = new VideoRecorder(this);
    m_session->setRecorder(recorder);
    watchRecorder(recorder);
    m_scanTimer = new QTimer(this);
    connect(m_scanTimer, &QTimer::timeout, this, &WebCamera::scanDevices);
    connect(this, &QCamera::errorOccurred, this, [this](QCamera::Error error, const QString& text) {
        if (error != QCamera::NoError)
            emit onError(text.isEmpty() ? tr("The camera \"%1\" failed.").arg(getDeviceName()) : text);
    });
}

WebCamera::~WebCamera()
{
    if (isActive())
        setActive(false);
    // The session goes while the camera and its child recorder still exist; QObject deletes the
    // children later, in the base destructor.
    m_session.reset();
}

void WebCamera::watchRecorder(QMediaRecorder* recorder)
{
    // Once per recorder, however often it is set.
    disconnect(recorder, &QMediaRecorder::errorOccurred, this, nullptr);
    connect(recorder, &QMediaRecorder::errorOccurred, this,
            [this](QMediaRecorder::Error error, const QString& text) {
                if (error != QMediaRecorder::NoError)
                    emit onError(text.isEmpty() ? tr("Recording from the camera failed.") : text);
            });
}

void WebCamera::startCamera()
{
    m_started = true;
    // A missing device is reported but does not end the call: the scan still starts and reports
    // the disconnection too.
    if (!isAvailable()) {
        const QString name = getDeviceName();
        emit onError(name.isEmpty() ? tr("No camera is connected.")
                                    : tr("The camera \"%1\" is not connected.").arg(name));
    }
    setActive(true);
    if (!m_scanTimer->isActive())
        m_scanTimer->start(kScanIntervalMs);
}

void WebCamera::stopCamera()
{
    m_started = false;
    setActive(false);
}

bool WebCamera::isScanning() const
{
    return m_scanTimer->isActive();
}

void WebCamera::setDeviceLister(DeviceLister lister)
{
    m_lister = std::move(lister);
}

QList<QCameraDevice> WebCamera::currentDevices() const
{
    return m_lister ? m_lister() : QMediaDevices::videoInputs();
}

bool WebCamera::isAvailable() const
{
    return currentDevices().contains(cameraDevice());
}

QString WebCamera::getId() const
{
    return QString::fromUtf8(cameraDevice().id());
}

QString WebCamera::getDeviceName() const
{
    return cameraDevice().description();
}

void WebCamera::setVideoOutput(QObject* output)
{
    m_session->setVideoOutput(output);
}

void WebCamera::setRecorder(IVideoRecorder* recorder)
{
    // A cast across the two base classes. Null or a foreign recorder gives null, and the session
    // keeps the recorder it has.
    auto* mediaRecorder = dynamic_cast<QMediaRecorder*>(recorder);
    if (!mediaRecorder)
        return;
    m_session->setRecorder(mediaRecorder);
    watchRecorder(mediaRecorder);
}

IVideoRecorder* WebCamera::getRecorder()
{
    return dynamic_cast<IVideoRecorder*>(m_session->recorder());
}

void WebCamera::setCameraFormat(float framesPerSecond, QSize resolution)
{
    const bool wasActive = isActive();
    if (wasActive)
        setActive(false);
    const QList<QCameraFormat> formats = cameraDevice().videoFormats();
    QList<FormatEntry> entries;
    for (const QCameraFormat& f : formats)
        entries.append({f.minFrameRate(), f.maxFrameRate(), f.resolution()});
    // The entries keep the order of formats, so the chosen index is valid for both lists.
    const int chosen = chooseFormat(entries, framesPerSecond, resolution);
    if (chosen >= 0)
        QCamera::setCameraFormat(formats[chosen]);
    if (wasActive)
        setActive(true);
}

void WebCamera::setAudioEnabled(bool on)
{
    // Without an earlier setAudioDevice() the input is null and turning sound on has no effect.
    // setAudioDevice() does not join its new input to the session; this call does.
    m_session->setAudioInput(on ? m_audioInput : nullptr);
}

void WebCamera::setAudioDevice(const QAudioDevice& device)
{
    if (m_audioInput) {
        // The session lets go of the old input before it goes.
        if (m_session->audioInput() == m_audioInput)
            m_session->setAudioInput(nullptr);
        m_audioInput->deleteLater();
    }
    m_audioInput = new QAudioInput(device, this);
}

void WebCamera::scanDevices()
{
    // A stopped camera stays stopped, whether its device is listed or not.
    if (!m_started)
        return;
    if (!currentDevices().contains(cameraDevice())) {
        setActive(false);
        emit onDisconnected();
    }
}
