#ifndef VIDEOPLAYER_H
#define VIDEOPLAYER_H

// Plays a video recorded beside a motion capture in step with the host's
// playback of the recording. The host gives the recording's current time
// (objective time) and its length; the player maps that time onto a
// position in the video (subjective time) through a start offset, an end
// offset and a skew that stretches the video over the recording. While the
// recording is scrubbed or paused every new time seeks the video; while the
// video plays only its playback rate keeps it in step. The user sets the two
// offsets with the sliders and spin boxes under the picture.

#include "videomediaport.h"
#include "videowidget.h"

#include <QMediaPlayer>
#include <QVideoFrame>

#include <memory>
#include <utility>

class QGridLayout;
class QLabel;
class QSlider;
class QSpinBox;
class QVBoxLayout;

// The player's widgets.
class Ui_VideoPlayerUi
{
public:
    QVBoxLayout* verticalLayout = nullptr;
    QVideoWidget* videoWidget = nullptr;
    QLabel* message = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* timeOffsetLabel = nullptr;
    QSlider* timeOffsetSlider = nullptr;
    QSpinBox* timeOffsetValue = nullptr;
    QLabel* endOffsetLabel = nullptr;
    QSlider* endOffsetSlider = nullptr;
    QSpinBox* endOffsetValue = nullptr;

    void setupUi(QWidget* form);
    void retranslateUi(QWidget* form);
};

class VideoPlayer : public VideoWidget
{
    Q_OBJECT

public:
    static constexpr int SYNC_RATE = 2000;
    static constexpr qint64 CLOSE_ENOUGH = 100;
    static constexpr double SKEW_DIFFERENCE = 5e-5;

    explicit VideoPlayer(QWidget* parent = nullptr);
    // Over another media port (tests); the port's signals are not watched:
    // the caller calls the slots.
    explicit VideoPlayer(std::unique_ptr<VideoMediaPort> port, QWidget* parent = nullptr);
    ~VideoPlayer() override;

    void setObjectiveTotalTime(long long ms) override;
    long long offset() const override { return m_offset; }
    long long endOffset() const override { return m_endOffset; }
    QString filename() const override;
    // Cuts the part of the video that belongs to the recording's start to
    // end (0: the video's end) into fileName; the offsets returned are the
    // player's own plus the copier's adjustments.
    bool copyTo(const QString& fileName, long long start, long long end, long long& startOffset,
                long long& endOffset) override;

    // Makes the form's video widget the media player's output.
    void initVideoOutput();
    bool isMediaLoaded() const { return m_loaded; }
    // The video position of a recording time: (unclamped, clamped to the
    // video).
    std::pair<long long, long long> subjectiveTime(long long objectiveTime) const;
    void performSeek(long long objectiveTime, long long position);
    void computeSkew();

    double skew() const { return m_skew; }
    double playbackRatio() const { return m_ratio; }
    long long lastTime() const { return m_lastTime; }
    long long seekTarget() const { return m_seekTarget; }
    bool isRunning() const { return m_running; }
    bool isPlayRequested() const { return m_playRequested; }
    long long subjectiveTotalTime() const { return m_duration; }
    long long objectiveTotalTime() const { return m_length; }
    QMediaPlayer* mediaPlayer() const { return m_mediaPlayer; }
    // A paused seek's picture: whether the video shows the frame whose span
    // holds the position sought, with no further seek of the player's own
    // on the way (none after it gave up), and that frame (invalid until
    // then). frameSettled() is emitted when it comes to hold.
    bool isFrameSettled() const { return m_settled; }
    QVideoFrame settledFrame() const { return m_settled ? m_settledFrame : QVideoFrame(); }
    // Whether a paused seek still waits for its frame.
    bool isSeekingFrame() const { return m_shownTarget >= 0 && !m_settled; }
    const Ui_VideoPlayerUi& form() const { return *m_ui; }
    // Why the latest copyTo() failed (the copier's reason).
    QString lastCopyError() const { return m_copyError; }
    // The text of the message line (rich text).
    QString messageText() const;

    // Where the format error's text sends the user for support.
    static QString supportLink();

signals:
    // The frame position (ms) of the frame a paused seek settled on.
    void frameSettled(long long position);

public slots:
    void load(const QString& fname) override;
    void play() override;
    void pause() override;
    void setOffset(long long msOffset) override;
    void setEndOffset(long long msOffset) override;
    void setSubjectiveTotalTime(long long ms) override;

    void setPlaybackRatio(double ratio);
    void sync(qint64 objectiveTime);
    void jumpToFrame(qint64 objectiveTime, bool playing);
    void resync();
    void updatePlayerState(QMediaPlayer::PlaybackState newState);
    void updateMediaStatus(QMediaPlayer::MediaStatus newStatus);
    void handleError(QMediaPlayer::Error error);
    void setOffsetInt(int msOffset);
    void setEndOffsetInt(int msOffset);

private:
    void construct();
    void seekTo(long long position);
    // Where the media player is sought to show the frame at a video
    // position: the start of that frame, the last frame for a position at
    // or past it.
    long long framePosition(long long position) const;
    // Sets the media player's position; a paused video shows the frame.
    void showPosition(long long position);
    // Stops the media player and pauses it again at position (target when
    // none is given), so that a paused video decodes there.
    void nudgeTo(long long target, long long position = -1);
    // A paused video's picture against the frame it was sought to: on a
    // loaded machine Qt's backend may show a neighbour of it, which is sought
    // again, a few times at most.
    void checkShownFrame(const QVideoFrame& frame);
    void settle(const QVideoFrame& frame);
    void unsettle();
    void forcedResync();
    void syncStep(long long t);
    void applyRate();
    void showMessage(const QString& text);
    // The file-name part of the source, escaped for the rich-text label.
    QString sourceName() const;

    std::unique_ptr<Ui_VideoPlayerUi> m_ui;
    QMediaPlayer* m_mediaPlayer = nullptr;
    std::unique_ptr<VideoMediaPort> m_port;
    long long m_offset = 0;
    long long m_lastTime = -1;
    bool m_syncAgain = false; // the next sync is taken even at m_lastTime
    long long m_length = 0;
    long long m_duration = 0;
    long long m_seekTarget = -1;
    DvTimeStamp m_seekStamp = 0;
    double m_skew = 1.0;
    long long m_endOffset = 0;
    bool m_loaded = false;
    bool m_playRequested = false;
    bool m_running = false;
    double m_ratio = 1.0;
    bool m_pendingSeek = false;
    bool m_nudging = false; // the player's own play and pause of a paused video
    long long m_shownTarget = -1; // the frame position a paused seek is to show, until it does
    int m_showRetries = 0;
    bool m_reseekQueued = false; // a seek again of checkShownFrame() waits in the event queue
    bool m_settled = false;
    QVideoFrame m_settledFrame;
    qint64 m_staleStart = -1; // start time (us) of the picture shown before the latest nudge
    QString m_copyError;
};

#endif // VIDEOPLAYER_H
