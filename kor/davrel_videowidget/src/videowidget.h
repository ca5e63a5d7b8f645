#ifndef VIDEOWIDGET_H
#define VIDEOWIDGET_H

// The common base of the video views: the player that plays a video in step
// with a motion recording and the live view of a camera. The host drives
// every view through the one set of virtual operations below. Times are
// milliseconds: objective time on the recording's timeline, subjective time
// inside the video file.

#include "icamera.h"

#include <dvtypes.h>

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <memory>

class QMediaPlayer;
class QVideoWidget;

class VideoWidget : public QWidget
{
    Q_OBJECT

public:
    explicit VideoWidget(QWidget* parent = nullptr);
    // Releases the camera without stopping it.
    ~VideoWidget() override;

    virtual void setObjectiveTotalTime(long long ms);
    virtual long long offset() const;
    virtual long long endOffset() const;
    virtual long long offsetFrom(const QDateTime& time) const;
    virtual QString streamName() const;
    virtual QString filename() const;
    virtual bool isFileComplete() const;
    virtual bool copyTo(const QString& fileName, long long start, long long end, long long& startOffset,
                        long long& endOffset);
    // Stops the camera it replaces and starts the new one in the video
    // output; an empty pointer hides the output.
    virtual void setCamera(std::shared_ptr<ICamera> camera);

    std::shared_ptr<ICamera> getCamera() const { return m_camera; }
    QMediaPlayer* getVideoPlayer() { return m_player; }
    QVideoWidget* videoOutput() const { return m_videoOutput; }

    bool isModified() const { return m_modified; }
    // Emits modifiedStateChanged() when the value changes.
    void setModified(bool modified);

    // The FFmpeg versions the video library is written for.
    static DvVersion LibAVCodecVersion();
    static DvVersion LibAVFormatVersion();
    static QString FfmpegVersion();
    static DvVersion pvApiVersion();

public slots:
    virtual void load(const QString& fname);
    virtual void play();
    virtual void pause();
    virtual void seek(long long time);
    virtual void setRecording(bool startNotStop);
    virtual void setOffset(long long msOffset);
    virtual void setEndOffset(long long msOffset);
    virtual void setSubjectiveTotalTime(long long ms);
    virtual void setFilename(const QString& fname);

signals:
    // The video's timing is established.
    void mediaReady();
    void mediaError(const QString& title, const QString& message);
    void modifiedStateChanged();

private:
    std::shared_ptr<ICamera> m_camera;
    QMediaPlayer* m_player = nullptr;
    QVideoWidget* m_videoOutput = nullptr;
    bool m_modified = false;
};

#endif // VIDEOWIDGET_H
