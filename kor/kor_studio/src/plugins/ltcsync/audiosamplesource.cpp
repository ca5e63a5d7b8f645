/*
 * Wraps QAudioSource for the recorder: calls and state changes pass straight through, and the
 * wrapped object is a child, so it changes threads and is destroyed together with its wrapper.
 */
#include "audiosamplesource.h"

#include <QAudioSource>

QtAudioSampleSource::QtAudioSampleSource(const QAudioDevice& device, const QAudioFormat& format, QObject* parent)
    : AudioSampleSource(parent), m_source(new QAudioSource(device, format, this))
{
    connect(m_source, &QAudioSource::stateChanged, this, &AudioSampleSource::stateChanged);
}

QtAudioSampleSource::~QtAudioSampleSource() = default;

QIODevice* QtAudioSampleSource::start()
{
    return m_source->start();
}

void QtAudioSampleSource::stop()
{
    m_source->stop();
}

qint64 QtAudioSampleSource::processedUSecs() const
{
    return m_source->processedUSecs();
}
