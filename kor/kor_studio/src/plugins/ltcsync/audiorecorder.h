#ifndef AUDIORECORDER_H
#define AUDIORECORDER_H

// Captures mono 8-bit audio at 11025 Hz from one sound-card input on its
// own thread, "LTCAudioRecorder", decodes LTC from it and emits every frame
// with the local time at which it was read. enable() and disable() run in
// the recorder thread while the caller waits; the getters are read by the
// owner between those calls, audioProcessedUSecs() at any time.

#include "ltcstreamdecoder.h"

#include <ltc.h>

#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>

class AudioSampleSource;
class QIODevice;
class QThread;

class AudioRecorder : public QObject
{
    Q_OBJECT

public:
    enum Error {
        NoError,
        NoInputDevices,
        DeviceNotFound,
        StartFailed,
        AlreadyEnabled,
    };
    Q_ENUM(Error)

    explicit AudioRecorder(const QString& audioDeviceName);
    ~AudioRecorder() override;

    Error enable();
    // Captures from the given source (owned from here on) in place of a
    // sound-card input: the device lists are not read, no device is chosen.
    Error enableWithSource(AudioSampleSource* source);
    void disable();

    bool isEnabled() const;
    QList<QAudioDevice> availableDevices() const;
    QAudioDevice activeDevice() const;
    QString selectedAudioDevice() const;
    QAudioFormat activeAudioFormat() const;
    // Audio the source has delivered, in microseconds; 0 without a source.
    qint64 audioProcessedUSecs() const;

    // The device's description followed by one letter per supported sample
    // format: "Mic (USSF)".
    static QString uniqueAudioName(const QAudioDevice& device);
    // The capture format: UInt8, one channel, 11025 Hz.
    static QAudioFormat captureFormat();

signals:
    void stateChanged(QAudio::State state);
    void aboutToStartRecording();
    void timeCodeDecoded(const SMPTETimecode& timeCode, qint64 localTime);

public slots:
    AudioRecorder::Error enableImpl();
    void handleReadyRead();

private:
    Error startCapture(AudioSampleSource* injected);
    void disableImpl();
    Q_INVOKABLE void runHandOver();
    // Runs fn in the recorder thread and waits for it; what it changed is
    // visible to the caller afterwards.
    template <typename Fn>
    void runInRecorderThread(Fn fn);

    QString m_selectedAudioDevice;
    QAudioFormat m_audioFormat;
    AudioSampleSource* m_audioSource = nullptr;
    QIODevice* m_audioIODevice = nullptr;
    QAudioDevice m_defaultDevice;
    QList<QAudioDevice> m_availableDevices;
    QAudioDevice m_activeDevice;
    QThread* m_thread = nullptr;
    std::unique_ptr<LtcStreamDecoder> m_decoder;
    int m_framesSinceEnable = 0;
    std::atomic<qint64> m_processedUSecs{0};
    // The blocking hand-over of enable() and disable().
    std::mutex m_handOverMutex;
    std::condition_variable m_handOverCondition;
    std::function<void()>* m_handOverCall = nullptr;
    bool m_handOverDone = false;
};

Q_DECLARE_METATYPE(SMPTETimecode)
Q_DECLARE_METATYPE(AudioRecorder::Error)

#endif // AUDIORECORDER_H
