/*
 * Grabs the root widget as an image and paints a video frame over it, the shorter overload passing
 * the sink's current frame to the longer one.
 */
#include "videopicture.h"

#ifdef KORHOST_HAVE_VIDEO

#include <QPainter>
#include <QPixmap>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

QImage pictureWithVideo(QWidget& root, QVideoWidget* video)
{
    return pictureWithVideo(root, video, video->videoSink()->videoFrame());
}

QImage pictureWithVideo(QWidget& root, QVideoWidget* video, const QVideoFrame& frame)
{
    QImage picture = root.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&picture);
    // mapTo needs video to be a descendant of root.
    const QRect area(video->mapTo(&root, QPoint(0, 0)), video->size());
    painter.fillRect(area, Qt::black);
    if (frame.isValid()) {
        const QImage image = frame.toImage();
        const QSize size = image.size().scaled(area.size(), Qt::KeepAspectRatio);
        // A 1920x1080 frame in an 800x600 area becomes 800x450, with 75 black rows above and
        // below.
        const QRect target(area.x() + (area.width() - size.width()) / 2,
                           area.y() + (area.height() - size.height()) / 2, size.width(), size.height());
        painter.drawImage(target, image);
    }
    return picture;
}

#endif
