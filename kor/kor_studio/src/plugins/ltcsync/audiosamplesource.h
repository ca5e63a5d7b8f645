#ifndef AUDIOSAMPLESOURCE_H
#define AUDIOSAMPLESOURCE_H

// Where the recorder's samples come from: a sound-card input through
// QAudioSource, or (in tests) any other source of 8-bit samples. A source
// lives in the recorder thread and hands out, in pull mode, the QIODevice
// from which the recorder reads whatever has arrived.

#include <QAudio>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>

class QAudioSource;
class QIODevice;

class AudioSampleSource : public QObject
{
    Q_OBJECT

public:
    explicit AudioSampleSource(QObject* parent = nullptr) : QObject(parent) {}
    ~AudioSampleSource() override = default;

    // Starts delivering samples; null when the source cannot start.
    virtual QIODevice* start() = 0;
    virtual void stop() = 0;
    // Microseconds of audio delivered since the start.
    virtual qint64 processedUSecs() const = 0;

signals:
    void stateChanged(QAudio::State state);
};

// A sound-card input.
class QtAudioSampleSource : public AudioSampleSource
{
    Q_OBJECT

public:
    QtAudioSampleSource(const QAudioDevice& device, const QAudioFormat& format, QObject* parent = nullptr);
    ~QtAudioSampleSource() override;

    QIODevice* start() override;
    void stop() override;
    qint64 processedUSecs() const override;

private:
    QAudioSource* m_source = nullptr;
};

#endif // AUDIOSAMPLESOURCE_H
