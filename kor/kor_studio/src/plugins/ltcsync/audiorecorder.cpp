/*
 * Keeps a capture on a thread of its own: the constructor moves the object there, and enabling or
 * disabling posts one call to that thread and blocks until it has run. While a source is open, its
 * readyRead leads to handleReadyRead, which passes the bytes to the decoder and emits each frame
 * it hands back except the first few. The source, its device and the frame count are changed in
 * the recorder thread alone, and the one value meant to be read at any time is atomic.
 */
#include "audiorecorder.h"

#include <audiodevicename.h>
#include "audiosamplesource.h"

#include <dvtypes.h>

#include <QEventLoop>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QtDebug>

#include <exception>
#include <functional>

AudioRecorder::AudioRecorder(const QString& audioDeviceName)
    : QObject(nullptr), m_selectedAudioDevice(audioDeviceName), m_decoder(std::make_unique<LtcStreamDecoder>())
{
    qRegisterMetaType<SMPTETimecode>("SMPTETimecode");
    qRegisterMetaType<AudioRecorder::Error>("AudioRecorder::Error");
    qRegisterMetaType<QAudio::State>("QAudio::State");
    // The thread needs an event loop of its own, since the posted calls and readyRead are
    // delivered through it; without it the thread would end at once.
    m_thread = QThread::create([] {
        dvNameThisThread("LTCAudioRecorder");
        QEventLoop loop;
        loop.exec();
    });
    m_thread->start(QThread::InheritPriority);
    // A priority can be set only on a running thread, hence after start().
    m_thread->setPriority(QThread::HighPriority);
    // moveToThread() refuses an object with a parent, so the recorder is built without one.
    moveToThread(m_thread);
}

AudioRecorder::~AudioRecorder()
{
    // Stop the capture first, so that nothing is decoded or emitted once the
    // destructor has begun.
    disable();
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    // A source that still exists goes with the QObject children.
}

template <typename Fn>
void AudioRecorder::runInRecorderThread(Fn fn)
{
    // Waiting here from the recorder thread itself would deadlock, as its loop could never reach
    // the posted call.
    if (QThread::currentThread() == m_thread) {
        fn();
        return;
    }
    // The call and its completion pass through a lock of our own, so that
    // everything the recorder thread changed is visible here afterwards.
    std::function<void()> call = fn;
    std::unique_lock<std::mutex> lock(m_handOverMutex);
    // The slot holds a pointer to a local, which stays valid because this function does not return
    // before the call is done. There is one slot, so callers must not overlap.
    m_handOverCall = &call;
    m_handOverDone = false;
    QMetaObject::invokeMethod(this, "runHandOver", Qt::QueuedConnection);
    m_handOverCondition.wait(lock, [this] { return m_handOverDone; });
}

void AudioRecorder::runHandOver()
{
    std::function<void()>* call = nullptr;
    {
        // The call is taken and cleared under the lock but run without it.
        const std::lock_guard<std::mutex> lock(m_handOverMutex);
        call = m_handOverCall;
        m_handOverCall = nullptr;
    }
    if (!call)
        return;
    (*call)();
    const std::lock_guard<std::mutex> lock(m_handOverMutex);
    m_handOverDone = true;
    m_handOverCondition.notify_all();
}

AudioRecorder::Error AudioRecorder::enable()
{
    Error result = NoError;
    runInRecorderThread([this, &result] { result = enableImpl(); });
    return result;
}

AudioRecorder::Error AudioRecorder::enableWithSource(AudioSampleSource* source)
{
    // An object with a parent cannot change threads, so the parent goes first; the caller must be
    // in the source's present thread.
    source->setParent(nullptr);
    source->moveToThread(m_thread);
    Error result = NoError;
    runInRecorderThread([this, source, &result] {
        m_framesSinceEnable = 0;
        if (m_audioSource) {
            // Ownership has already passed to the recorder, so a source that is turned away is
            // deleted here, in the thread it now lives in.
            delete source;
            result = AlreadyEnabled;
            return;
        }
        result = startCapture(source);
    });
    return result;
}

void AudioRecorder::disable()
{
    runInRecorderThread([this] { disableImpl(); });
}

AudioRecorder::Error AudioRecorder::enableImpl()
{
    // This happens before the AlreadyEnabled check, so a second enable() also skips the next three
    // frames and refreshes the device lists.
    m_framesSinceEnable = 0;
    try {
        m_defaultDevice = QMediaDevices::defaultAudioInput();
        m_availableDevices = QMediaDevices::audioInputs();
    } catch (const std::exception&) {
        qCritical("%s: %s", "enableImpl", "Failed to detect audio input devices");
        m_availableDevices.clear();
        return NoInputDevices;
    } catch (...) {
        qCritical("%s: %s", "enableImpl", "Failed to detect audio input devices");
        m_availableDevices.clear();
        return NoInputDevices;
    }
    if (m_audioSource)
        return AlreadyEnabled;
    if (m_availableDevices.isEmpty() && m_defaultDevice.isNull())
        return NoInputDevices;
    m_activeDevice = QAudioDevice();
    if (m_selectedAudioDevice.isEmpty()) {
        m_activeDevice = m_defaultDevice;
        // The default's name is kept, so a later enable() of this recorder looks for that same
        // device even if the system default has changed.
        m_selectedAudioDevice = uniqueAudioName(m_defaultDevice);
    } else {
        for (const QAudioDevice& d : qAsConst(m_availableDevices)) {
            if (uniqueAudioName(d) == m_selectedAudioDevice) {
                m_activeDevice = d;
                break;
            }
        }
    }
    if (m_activeDevice.isNull())
        return DeviceNotFound;
    return startCapture(nullptr);
}

AudioRecorder::Error AudioRecorder::startCapture(AudioSampleSource* injected)
{
    m_audioFormat = captureFormat();
    AudioSampleSource* source = injected ? injected : new QtAudioSampleSource(m_activeDevice, m_audioFormat);
    source->setParent(this);
    m_audioSource = source;
    // Connected before start(), so that a state change during the start is passed on.
    connect(m_audioSource, &AudioSampleSource::stateChanged, this, &AudioRecorder::stateChanged);
    emit aboutToStartRecording();
    m_audioIODevice = m_audioSource->start();
    if (!m_audioIODevice) {
        // Undoes the connection and the source, so that a failed start leaves the recorder
        // disabled and free for another try.
        disableImpl();
        return StartFailed;
    }
    connect(m_audioIODevice, &QIODevice::readyRead, this, &AudioRecorder::handleReadyRead);
    return NoError;
}

void AudioRecorder::disableImpl()
{
    if (!m_audioSource)
        return;
    // Both signals are cut before stop(), so stopping causes no further read and no state change
    // outside.
    if (m_audioIODevice)
        disconnect(m_audioIODevice, &QIODevice::readyRead, this, &AudioRecorder::handleReadyRead);
    disconnect(m_audioSource, &AudioSampleSource::stateChanged, this, &AudioRecorder::stateChanged);
    m_audioSource->stop();
    m_audioIODevice = nullptr;
    m_audioSource->deleteLater();
    m_audioSource = nullptr;
    m_processedUSecs.store(0, std::memory_order_relaxed);
}

void AudioRecorder::handleReadyRead()
{
    if (!m_audioIODevice)
        return;
    const QByteArray bytes = m_audioIODevice->readAll();
    if (m_audioSource)
        m_processedUSecs.store(m_audioSource->processedUSecs(), std::memory_order_relaxed);
    if (bytes.isEmpty())
        return;
    // Taken right after the read, because the decoder counts back from this moment to the end of
    // each frame.
    const DvTimeStamp readTime = DvTimeStamp_now();
    m_decoder->write(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(), readTime,
                     [this](const LTCFrameExt& frame, qint64 localTime) {
                         // Counting comes first: frames 1, 2 and 3 are dropped and the fourth is
                         // the first one emitted.
                         if (++m_framesSinceEnable <= 3)
                             return; // the first frames after an enabling may be partial
                         SMPTETimecode timeCode;
                         ltc_frame_to_time(&timeCode, const_cast<LTCFrame*>(&frame.ltc), 1);
                         emit timeCodeDecoded(timeCode, localTime);
                     });
}

bool AudioRecorder::isEnabled() const
{
    return m_audioSource != nullptr;
}

QList<QAudioDevice> AudioRecorder::availableDevices() const
{
    return m_availableDevices;
}

QAudioDevice AudioRecorder::activeDevice() const
{
    return m_activeDevice;
}

QString AudioRecorder::selectedAudioDevice() const
{
    return m_selectedAudioDevice;
}

QAudioFormat AudioRecorder::activeAudioFormat() const
{
    return m_audioFormat;
}

qint64 AudioRecorder::audioProcessedUSecs() const
{
    return m_processedUSecs.load(std::memory_order_relaxed);
}

QString AudioRecorder::uniqueAudioName(const QAudioDevice& device)
{
    return audioDeviceName(device);
}

QAudioFormat AudioRecorder::captureFormat()
{
    QAudioFormat format;
    // One byte must be one sample: handleReadyRead passes the byte count to the decoder as its
    // sample count.
    format.setSampleFormat(QAudioFormat::UInt8);
    format.setChannelCount(1);
    format.setSampleRate(LtcStreamDecoder::kSampleRate);
    return format;
}
