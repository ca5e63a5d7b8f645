#ifndef VIDEOMEDIAPORT_H
#define VIDEOMEDIAPORT_H

// What the video player needs of a media player: position, duration,
// status, seeking, play and pause, the playback rate and the source. The
// player reaches Qt's media player only through this port, so that its
// synchronisation can be driven by a scripted port in tests. The player's
// slots receive the media player's signals.

#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QString>
#include <QUrl>

class VideoMediaPort
{
public:
    virtual ~VideoMediaPort() = default;
    // The media player behind the port; null for a port without one.
    virtual QMediaPlayer* mediaPlayer() { return nullptr; }
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual QMediaPlayer::MediaStatus mediaStatus() const = 0;
    virtual void setPosition(qint64 position) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPlaybackRate(double rate) = 0;
    virtual void setSource(const QUrl& source) = 0;
    virtual QUrl source() const = 0;
    virtual QString errorString() const = 0;
    // Frames per second of the video; 0 when unknown.
    virtual double frameRate() const { return 0; }
};

// The port over a QMediaPlayer (not owned).
class QtMediaPort : public VideoMediaPort
{
public:
    explicit QtMediaPort(QMediaPlayer* player) : m_player(player) {}
    QMediaPlayer* mediaPlayer() override { return m_player; }
    qint64 position() const override { return m_player->position(); }
    qint64 duration() const override { return m_player->duration(); }
    QMediaPlayer::MediaStatus mediaStatus() const override { return m_player->mediaStatus(); }
    void setPosition(qint64 position) override { m_player->setPosition(position); }
    void play() override { m_player->play(); }
    void pause() override { m_player->pause(); }
    void stop() override { m_player->stop(); }
    void setPlaybackRate(double rate) override { m_player->setPlaybackRate(rate); }
    void setSource(const QUrl& source) override { m_player->setSource(source); }
    QUrl source() const override { return m_player->source(); }
    QString errorString() const override { return m_player->errorString(); }
    double frameRate() const override { return m_player->metaData().value(QMediaMetaData::VideoFrameRate).toDouble(); }

private:
    QMediaPlayer* m_player;
};

#endif // VIDEOMEDIAPORT_H
