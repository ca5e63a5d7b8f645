/*
 * Gives a video view its neutral behaviour; only the camera display and the modified flag do real
 * work here. The file, timing and playback operations do nothing or return fixed answers, so a
 * derived view overrides those it supports. setCamera() is the main path: it stops the old camera,
 * takes over the shared pointer, then connects and starts the new camera.
 */
#include "videowidget.h"

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
}

#include <QMediaPlayer>
#include <QVideoWidget>

#include <cstring>

namespace {

DvVersion version(int major, int minor, int revision)
{
    DvVersion v;
    // Any field not assigned below is zero rather than indeterminate.
    std::memset(&v, 0, sizeof v);
    v.major = major;
    v.minor = minor;
    v.revision = revision;
    return v;
}

} // namespace

// Both children belong to this widget through Qt's parent link. The output stays hidden until
// setCamera() gets a camera.
VideoWidget::VideoWidget(QWidget* parent)
    : QWidget(parent), m_player(new QMediaPlayer(this)), m_videoOutput(new QVideoWidget(this))
{
    m_videoOutput->setMinimumSize(100, 100);
    m_videoOutput->hide();
}

VideoWidget::~VideoWidget() = default;

void VideoWidget::setObjectiveTotalTime(long long) {}
long long VideoWidget::offset() const { return 0; }
long long VideoWidget::endOffset() const { return 0; }
long long VideoWidget::offsetFrom(const QDateTime&) const { return 0; }
QString VideoWidget::streamName() const { return QString(); }
QString VideoWidget::filename() const { return QString(); }
bool VideoWidget::isFileComplete() const { return true; }

bool VideoWidget::copyTo(const QString&, long long, long long, long long&, long long&)
{
    // The two offset references are left untouched, so a caller must not read them after false.
    return false;
}

void VideoWidget::setCamera(std::shared_ptr<ICamera> camera)
{
    // Setting the same camera again must not stop and restart it.
    if (camera == m_camera)
        return;
    if (m_camera)
        m_camera->stopCamera();
    m_camera = std::move(camera);
    if (!m_camera) {
        m_videoOutput->hide();
        return;
    }
    m_videoOutput->show();
    // The output is connected before the start, so that the camera has somewhere to show its first
    // frames.
    m_camera->setVideoOutput(m_videoOutput);
    m_camera->startCamera();
}

void VideoWidget::setModified(bool modified)
{
    if (modified == m_modified)
        return;
    m_modified = modified;
    emit modifiedStateChanged();
}

DvVersion VideoWidget::LibAVCodecVersion()
{
    // The headers the operations table is typed from (FFmpeg 5.1).
    return version(LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MINOR, LIBAVCODEC_VERSION_MICRO);
}

DvVersion VideoWidget::LibAVFormatVersion()
{
    return version(LIBAVFORMAT_VERSION_MAJOR, LIBAVFORMAT_VERSION_MINOR, LIBAVFORMAT_VERSION_MICRO);
}

QString VideoWidget::FfmpegVersion()
{
    return QStringLiteral("5.1");
}

DvVersion VideoWidget::pvApiVersion()
{
    return version(0, 0, 0);
}

void VideoWidget::load(const QString&) {}
void VideoWidget::play() {}
void VideoWidget::pause() {}
void VideoWidget::seek(long long) {}
void VideoWidget::setRecording(bool) {}
void VideoWidget::setOffset(long long) {}
void VideoWidget::setEndOffset(long long) {}
void VideoWidget::setSubjectiveTotalTime(long long) {}
void VideoWidget::setFilename(const QString&) {}
