/*
 * Passes recording calls through to QMediaRecorder, taking the start time once record() has
 * returned and the end time once the base stop() has, and turns plain file paths into file URLs
 * and back.
 */
#include "videorecorder.h"

#include <QDebug>
#include <QMediaFormat>
#include <QMetaEnum>
#include <QUrl>

VideoRecorder::VideoRecorder(QObject* parent) : QMediaRecorder(parent)
{
    setVideoFormatProperties();
}

void VideoRecorder::setVideoFormatProperties()
{
    QMediaFormat format(QMediaFormat::MPEG4);
    format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
    format.setVideoCodec(QMediaFormat::VideoCodec::H264);
    setMediaFormat(format);
}

void VideoRecorder::start()
{
    record();
    m_startOfRecording = DvTimeStamp_now();
}

void VideoRecorder::stop()
{
    qDebug() << "Recorder state:" << QMetaEnum::fromType<QMediaRecorder::RecorderState>().valueToKey(recorderState());
    qDebug() << "Recorder error:" << QMetaEnum::fromType<QMediaRecorder::Error>().valueToKey(error());
    // The class name is needed: a plain stop() would call this override again without end. The log
    // lines come first so that they show the state before stopping changes it.
    QMediaRecorder::stop();
    m_endOfRecording = DvTimeStamp_now();
}

void VideoRecorder::setOutputFile(const QString& file)
{
    setOutputLocation(QUrl::fromLocalFile(file));
}

QString VideoRecorder::getOutputFile() const
{
    return outputLocation().toLocalFile();
}

bool VideoRecorder::isRecording() const
{
    return recorderState() == QMediaRecorder::RecordingState;
}
