#include "videoplayer.h"

#include "videocopier.h"

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QVideoSink>
#include <QVideoWidget>

#include <algorithm>
#include <cmath>

namespace {

// Rounds half away from zero.
long long roundTime(double x)
{
    return x >= 0 ? static_cast<long long>(std::floor(x + 0.5)) : static_cast<long long>(std::ceil(x - 0.5));
}

void setupOffsetRow(QGridLayout* grid, int row, QLabel* label, QSlider* slider, QSpinBox* value)
{
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(-2500, 2500);
    slider->setTickPosition(QSlider::TicksAbove);
    slider->setTickInterval(200);
    value->setRange(-9999, 9999);
    label->setBuddy(value);
    grid->addWidget(label, row, 0);
    grid->addWidget(slider, row, 1);
    grid->addWidget(value, row, 2);
    QObject::connect(slider, &QSlider::valueChanged, value, &QSpinBox::setValue);
    QObject::connect(value, qOverload<int>(&QSpinBox::valueChanged), slider, &QSlider::setValue);
}

} // namespace

void Ui_VideoPlayerUi::setupUi(QWidget* form)
{
    if (form->objectName().isEmpty())
        form->setObjectName(QStringLiteral("VideoPlayerUi"));
    form->resize(400, 300);
    verticalLayout = new QVBoxLayout(form);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    videoWidget = new QVideoWidget(form);
    videoWidget->setObjectName(QStringLiteral("videoWidget"));
    verticalLayout->addWidget(videoWidget, 1);
    message = new QLabel(form);
    message->setObjectName(QStringLiteral("message"));
    message->setTextFormat(Qt::RichText);
    message->setOpenExternalLinks(true);
    verticalLayout->addWidget(message);
    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    timeOffsetLabel = new QLabel(form);
    timeOffsetLabel->setObjectName(QStringLiteral("timeOffsetLabel"));
    timeOffsetSlider = new QSlider(form);
    timeOffsetSlider->setObjectName(QStringLiteral("timeOffsetSlider"));
    timeOffsetValue = new QSpinBox(form);
    timeOffsetValue->setObjectName(QStringLiteral("timeOffsetValue"));
    timeOffsetValue->setMinimumWidth(58);
    setupOffsetRow(gridLayout, 0, timeOffsetLabel, timeOffsetSlider, timeOffsetValue);
    endOffsetLabel = new QLabel(form);
    endOffsetLabel->setObjectName(QStringLiteral("endOffsetLabel"));
    endOffsetSlider = new QSlider(form);
    endOffsetSlider->setObjectName(QStringLiteral("endOffsetSlider"));
    endOffsetValue = new QSpinBox(form);
    endOffsetValue->setObjectName(QStringLiteral("endOffsetValue"));
    setupOffsetRow(gridLayout, 1, endOffsetLabel, endOffsetSlider, endOffsetValue);
    verticalLayout->addLayout(gridLayout);
    retranslateUi(form);
}

void Ui_VideoPlayerUi::retranslateUi(QWidget* form)
{
    form->setWindowTitle(VideoPlayer::tr("Video Player"));
    message->setText(VideoPlayer::tr("TextLabel"));
    timeOffsetLabel->setText(VideoPlayer::tr("Time offset (ms)"));
    endOffsetLabel->setText(VideoPlayer::tr("End offset (ms)"));
    const QString timeTip = VideoPlayer::tr("Time offset relative to KOR file playback. Negative value: video starts "
                                            "playing later. Positive value: start of video gets skipped.");
    const QString endTip = VideoPlayer::tr("End time offset relative to KOR file playback. Negative value: video "
                                           "playback ends before KOR playback. Positive value: end of video gets "
                                           "skipped.");
    for (QWidget* w : {static_cast<QWidget*>(timeOffsetLabel), static_cast<QWidget*>(timeOffsetSlider),
                       static_cast<QWidget*>(timeOffsetValue)})
        w->setToolTip(timeTip);
    for (QWidget* w : {static_cast<QWidget*>(endOffsetLabel), static_cast<QWidget*>(endOffsetSlider),
                       static_cast<QWidget*>(endOffsetValue)})
        w->setToolTip(endTip);
}

VideoPlayer::VideoPlayer(QWidget* parent) : VideoWidget(parent)
{
    m_mediaPlayer = new QMediaPlayer(this);
    m_port = std::make_unique<QtMediaPort>(m_mediaPlayer);
    construct();
    connect(m_mediaPlayer, &QMediaPlayer::playbackStateChanged, this, &VideoPlayer::updatePlayerState);
    connect(m_mediaPlayer, &QMediaPlayer::mediaStatusChanged, this, &VideoPlayer::updateMediaStatus);
    connect(m_mediaPlayer, &QMediaPlayer::durationChanged, this,
            [this](qint64 duration) { setSubjectiveTotalTime(duration); });
    connect(m_mediaPlayer, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
        handleError(error);
    });
}

VideoPlayer::VideoPlayer(std::unique_ptr<VideoMediaPort> port, QWidget* parent)
    : VideoWidget(parent), m_port(std::move(port))
{
    m_mediaPlayer = m_port->mediaPlayer();
    construct();
}

void VideoPlayer::construct()
{
    m_ui = std::make_unique<Ui_VideoPlayerUi>();
    m_ui->setupUi(this);
    // After the form's own slider and spin box connections, so that a spin
    // box value beyond the slider's range is kept.
    connect(m_ui->timeOffsetSlider, &QSlider::valueChanged, this, &VideoPlayer::setOffsetInt);
    connect(m_ui->timeOffsetValue, qOverload<int>(&QSpinBox::valueChanged), this, &VideoPlayer::setOffsetInt);
    connect(m_ui->endOffsetSlider, &QSlider::valueChanged, this, &VideoPlayer::setEndOffsetInt);
    connect(m_ui->endOffsetValue, qOverload<int>(&QSpinBox::valueChanged), this, &VideoPlayer::setEndOffsetInt);
    m_ui->message->hide();
    m_ui->videoWidget->setUpdatesEnabled(false);
}

VideoPlayer::~VideoPlayer()
{
    if (m_mediaPlayer)
        m_mediaPlayer->stop();
    m_port.reset();
}

QString VideoPlayer::supportLink()
{
    return QStringLiteral("https://redirect.davrel.com/video-formaterror");
}

void VideoPlayer::initVideoOutput()
{
    if (m_mediaPlayer) {
        m_mediaPlayer->setVideoOutput(m_ui->videoWidget);
        connect(m_ui->videoWidget->videoSink(), &QVideoSink::videoFrameChanged, this, &VideoPlayer::checkShownFrame,
                Qt::UniqueConnection);
    }
}

QString VideoPlayer::messageText() const
{
    return m_ui->message->text();
}

std::pair<long long, long long> VideoPlayer::subjectiveTime(long long objectiveTime) const
{
    const long long raw = roundTime(double(objectiveTime + m_offset) / m_skew);
    const long long clamped = raw < 0 ? 0 : std::min(raw, m_duration);
    return {raw, clamped};
}

void VideoPlayer::applyRate()
{
    double rate = m_ratio / m_skew;
    if (rate > 1.0 && rate <= 1.001)
        rate = 1.0;
    m_port->setPlaybackRate(rate);
}

void VideoPlayer::computeSkew()
{
    const long long n = m_length + m_endOffset + m_offset;
    // Without a known video duration the skew stays as it is.
    if (n <= 0 || m_duration <= 0)
        return;
    const double skew = double(n) / double(m_duration);
    if (skew != m_skew) {
        m_skew = skew;
        applyRate();
    }
}

long long VideoPlayer::framePosition(long long position) const
{
    const double rate = m_port->frameRate();
    if (rate <= 0 || m_duration <= 0)
        return position;
    // Qt's media backend shows the first frame that starts at or after the
    // position, and ends the media for a position past the last frame's
    // start.
    const double frameMs = 1000.0 / rate;
    const long long frames = std::max(1LL, std::llround(double(m_duration) / frameMs));
    const long long frame = std::clamp<long long>(static_cast<long long>(std::floor(position / frameMs + 1e-9)), 0,
                                                  frames - 1);
    return static_cast<long long>(std::floor(frame * frameMs + 1e-6));
}

void VideoPlayer::showPosition(long long position)
{
    const long long target = framePosition(position);
    unsettle();
    if (m_loaded && !m_running && m_port->mediaPlayer()) {
        // Qt 6.4's FFmpeg backend shows no new frame for seeks of a paused
        // video once it has read to the end of the file (a seek into the
        // last second is enough). Stopping and pausing again at the target
        // makes it decode there; the state and status changes on the way
        // are the player's own.
        m_shownTarget = target;
        m_showRetries = 0;
        nudgeTo(target);
        return;
    }
    m_shownTarget = -1;
    m_port->setPosition(target);
}

void VideoPlayer::nudgeTo(long long target, long long position)
{
    // After the stop the sink is handed the picture it showed before once
    // more; that one says nothing of the seek.
    const QVideoFrame before = m_ui->videoWidget->videoSink()->videoFrame();
    m_staleStart = before.isValid() ? before.startTime() : -1;
    unsettle();
    m_nudging = true;
    m_port->stop();
    m_port->setPosition(position < 0 ? target : position);
    m_port->pause();
    m_nudging = false;
}

void VideoPlayer::unsettle()
{
    m_settled = false;
    m_settledFrame = QVideoFrame();
}

void VideoPlayer::settle(const QVideoFrame& frame)
{
    if (m_settled && m_settledFrame.startTime() == frame.startTime())
        return;
    m_settled = true;
    m_settledFrame = frame;
    emit frameSettled(m_shownTarget);
}

void VideoPlayer::checkShownFrame(const QVideoFrame& frame)
{
    if (m_shownTarget < 0 || m_running || m_nudging || m_reseekQueued || !frame.isValid() || frame.startTime() < 0)
        return;
    const double rate = m_port->frameRate();
    if (rate <= 0) {
        // Without a frame rate no span is known: the first picture after
        // the seek is the one.
        const bool stale = frame.startTime() == m_staleStart;
        m_staleStart = -1;
        if (!stale)
            settle(frame);
        return;
    }
    // The frame whose time span holds the middle of the one shown.
    const long long shown = framePosition(std::llround(double(frame.startTime()) / 1000.0 + 500.0 / rate));
    // Only the first picture after a nudge can be the old one.
    const bool stale = frame.startTime() == m_staleStart;
    m_staleStart = -1;
    if (stale && shown != m_shownTarget)
        return;
    // The right frame; a later one (Qt's backend may step on by one while
    // paused) is checked too, until the video runs or is sought elsewhere.
    if (shown == m_shownTarget) {
        settle(frame);
        return;
    }
    unsettle();
    if (m_showRetries >= 3) {
        m_shownTarget = -1;
        return;
    }
    ++m_showRetries;
    const long long target = m_shownTarget;
    // A later frame than the target: an MP4 demuxer seeks by decoding
    // time, and at a frame's own start it can reach the next key frame,
    // decoded before the B-frame shown ahead of it; that B-frame is then
    // lost and the key frame shown. The backend shows the first frame that
    // starts at or after the position: a millisecond earlier still lies
    // after the previous frame's start, and before that key frame's
    // decoding time.
    const long long position = shown > target && target > 0 ? target - 1 : target;
    m_reseekQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this, target, position] {
            m_reseekQueued = false;
            if (m_shownTarget == target && m_loaded && !m_running)
                nudgeTo(target, position);
        },
        Qt::QueuedConnection);
}

void VideoPlayer::seekTo(long long position)
{
    m_seekStamp = DvTimeStamp_now();
    m_seekTarget = position;
    showPosition(position);
    update();
}

void VideoPlayer::performSeek(long long objectiveTime, long long position)
{
    m_lastTime = objectiveTime;
    seekTo(position);
}

void VideoPlayer::sync(qint64 objectiveTime)
{
    if (m_loaded && (objectiveTime != m_lastTime || m_syncAgain))
        syncStep(objectiveTime);
}

void VideoPlayer::forcedResync()
{
    // The latest recording time stays what it is (a pending seek of a
    // reloaded video goes back to it); the next sync is taken even at the
    // same time.
    m_syncAgain = true;
    if (m_loaded)
        syncStep(m_lastTime);
}

void VideoPlayer::syncStep(long long t)
{
    m_syncAgain = false;
    const auto [raw, clamped] = subjectiveTime(t);
    const long long position = m_port->position();
    if (m_port->mediaStatus() == QMediaPlayer::EndOfMedia) {
        m_lastTime = m_length;
        if (position < raw) {
            if (position >= clamped)
                return;
            m_port->pause();
            m_port->setPosition(framePosition(clamped));
            return;
        }
    } else {
        m_lastTime = t;
    }
    if (m_running)
        return;
    if (raw == clamped) {
        m_lastTime = t;
        seekTo(raw);
        if (m_playRequested)
            m_port->play();
    } else if (position != clamped) {
        m_lastTime = t;
        seekTo(clamped);
    }
}

void VideoPlayer::play()
{
    m_playRequested = true;
    if (m_loaded)
        forcedResync();
}

void VideoPlayer::pause()
{
    m_playRequested = false;
    if (m_port->mediaStatus() == QMediaPlayer::EndOfMedia)
        return;
    m_port->pause();
    m_port->setPosition(framePosition(subjectiveTime(m_lastTime).second));
}

void VideoPlayer::resync()
{
    forcedResync();
}

void VideoPlayer::jumpToFrame(qint64 objectiveTime, bool playing)
{
    if (objectiveTime == 0) {
        if (!playing || m_offset < 0) {
            m_playRequested = playing;
            m_port->pause();
            m_running = false;
        } else {
            seekTo(subjectiveTime(0).second);
            m_lastTime = 0;
        }
        return;
    }
    const long long position = subjectiveTime(objectiveTime).second;
    if (m_port->mediaStatus() == QMediaPlayer::EndOfMedia)
        m_pendingSeek = true;
    seekTo(position);
}

void VideoPlayer::setPlaybackRatio(double ratio)
{
    m_ratio = ratio;
    applyRate();
}

void VideoPlayer::setObjectiveTotalTime(long long ms)
{
    m_length = ms;
    if (ms < 1)
        return;
    if (m_duration > 0) {
        computeSkew();
        emit mediaReady();
    }
}

void VideoPlayer::setSubjectiveTotalTime(long long ms)
{
    m_duration = ms;
}

void VideoPlayer::setOffset(long long msOffset)
{
    if (msOffset == m_offset)
        return;
    m_offset = msOffset;
    if (m_ui->timeOffsetSlider->value() != msOffset)
        m_ui->timeOffsetSlider->setValue(int(msOffset));
    if (m_ui->timeOffsetValue->value() != msOffset)
        m_ui->timeOffsetValue->setValue(int(msOffset));
    if (m_length > 0 && m_duration > 0)
        computeSkew();
    forcedResync();
    if (!isModified())
        setModified(true);
}

void VideoPlayer::setEndOffset(long long msOffset)
{
    if (msOffset == m_endOffset)
        return;
    m_endOffset = msOffset;
    if (m_ui->endOffsetSlider->value() != msOffset)
        m_ui->endOffsetSlider->setValue(int(msOffset));
    if (m_ui->endOffsetValue->value() != msOffset)
        m_ui->endOffsetValue->setValue(int(msOffset));
    if (m_length > 0 && m_duration > 0)
        computeSkew();
    forcedResync();
    if (!isModified())
        setModified(true);
}

void VideoPlayer::setOffsetInt(int msOffset)
{
    setOffset(msOffset);
}

void VideoPlayer::setEndOffsetInt(int msOffset)
{
    setEndOffset(msOffset);
}

void VideoPlayer::showMessage(const QString& text)
{
    m_ui->message->setText(text);
    m_ui->message->show();
}

QString VideoPlayer::sourceName() const
{
    return m_port->source().fileName(QUrl::FullyDecoded).toHtmlEscaped();
}

void VideoPlayer::load(const QString& fname)
{
    m_loaded = false;
    m_shownTarget = -1;
    unsettle();
    m_port->setSource(QUrl::fromLocalFile(fname));
    showMessage(tr("Loading '%1'").arg(QDir::toNativeSeparators(fname).toHtmlEscaped()));
}

QString VideoPlayer::filename() const
{
    if (!m_loaded)
        return QString();
    return m_port->source().fileName(QUrl::FullyDecoded);
}

void VideoPlayer::updatePlayerState(QMediaPlayer::PlaybackState newState)
{
    if (m_nudging)
        return;
    if (newState == QMediaPlayer::PlayingState) {
        if (m_loaded) {
            m_running = true;
            unsettle();
            return;
        }
        m_ui->message->hide();
        m_running = false;
        m_duration = m_port->duration();
        computeSkew();
        emit mediaReady();
        m_syncAgain = true;
        return;
    }
    if (!m_loaded) {
        m_ui->message->hide();
        m_duration = m_port->duration();
        computeSkew();
        if (m_length > 0 && m_duration > 0)
            emit mediaReady();
    }
    if (m_running) {
        m_running = false;
        forcedResync();
    }
}

void VideoPlayer::updateMediaStatus(QMediaPlayer::MediaStatus newStatus)
{
    if (m_nudging)
        return;
    switch (newStatus) {
    case QMediaPlayer::BufferedMedia:
        if (!m_loaded) {
            m_port->pause();
            m_loaded = true;
        }
        if (m_pendingSeek) {
            seekTo(m_seekTarget);
            m_pendingSeek = false;
        }
        showMessage(tr("Video Loaded '%1'").arg(sourceName()));
        break;
    case QMediaPlayer::EndOfMedia:
        // Stopping rewinds the video; once it is buffered again it shows the
        // frame of the latest recording time, the last one for a time in the
        // last frame or past the end.
        m_loaded = false;
        if (!m_pendingSeek) {
            m_pendingSeek = true;
            m_seekTarget = subjectiveTime(m_lastTime).second;
        }
        m_port->stop();
        m_running = false;
        break;
    case QMediaPlayer::LoadingMedia:
        showMessage(tr("Loading '%1'").arg(sourceName()));
        break;
    case QMediaPlayer::LoadedMedia:
        if (!m_loaded)
            m_port->play();
        break;
    default:
        break;
    }
}

void VideoPlayer::handleError(QMediaPlayer::Error error)
{
    const QString name = sourceName();
    const QString text = m_port->errorString().toHtmlEscaped();
    switch (error) {
    case QMediaPlayer::ResourceError:
        showMessage(tr("Resource Error '%1':<br>%2").arg(name, text));
        break;
    case QMediaPlayer::FormatError:
        showMessage(tr("Format Error '%1':<br>%2 Click <a href=\"%3\">here</a> for support.")
                        .arg(name, text, supportLink()));
        break;
    case QMediaPlayer::AccessDeniedError:
        showMessage(tr("Access Denied Error '%1':<br>%2").arg(name, text));
        break;
    default:
        break;
    }
}

bool VideoPlayer::copyTo(const QString& fileName, long long start, long long end, long long& startOffset,
                         long long& endOffset)
{
    VideoCopier copier;
    const auto [rawStart, clampedStart] = subjectiveTime(start);
    const auto [rawEnd, clampedEnd] = subjectiveTime(end);
    long long from = 0;
    if (start == 0) {
        startOffset = m_offset;
    } else {
        from = clampedStart;
        startOffset = rawStart < 0 ? rawStart : 0;
    }
    long long to = 0;
    if (end == 0) {
        endOffset = m_endOffset;
    } else {
        to = clampedEnd;
        endOffset = rawEnd > m_duration ? m_duration - rawEnd : 0;
    }
    qint64 startAdjustment = 0;
    qint64 endAdjustment = 0;
    const bool ok = copier.copyTo(m_port->source(), fileName, from, to, startAdjustment, endAdjustment);
    startOffset += startAdjustment;
    endOffset += endAdjustment;
    m_copyError = copier.lastError();
    return ok;
}
