#ifndef VIDEORECORDER_H
#define VIDEORECORDER_H

// The recorder of a web camera: Qt's media recorder writing MPEG-4 files
// with H.264 video and AAC sound, with the wall-clock times of the last
// start and stop. It has no meta-object of its own: reach it from a
// QMediaRecorder with dynamic_cast.

#include "ivideorecorder.h"

#include <QMediaRecorder>

class VideoRecorder : public QMediaRecorder, public IVideoRecorder
{
public:
    explicit VideoRecorder(QObject* parent = nullptr);

    // MPEG-4 file, H.264 video, AAC sound.
    void setVideoFormatProperties();

    void start() override;
    // Writes the recorder's state and error to the debug log, then stops.
    void stop() override;
    void setOutputFile(const QString& file) override;
    QString getOutputFile() const override;
    bool isRecording() const override;
    DvTimeStamp getStartOfRecording() const override { return m_startOfRecording; }
    DvTimeStamp getEndOfRecording() const override { return m_endOfRecording; }

private:
    DvTimeStamp m_startOfRecording = 0;
    DvTimeStamp m_endOfRecording = 0;
};

#endif // VIDEORECORDER_H
