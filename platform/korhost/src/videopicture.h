// A picture of a widget that shows video: Qt draws a QVideoWidget through a
// window container that grab() does not see, so the video sink's current
// frame is painted where the video widget is (black when there is none),
// scaled to fit and centred.
#pragma once

#include <QImage>

class QVideoFrame;
class QVideoWidget;
class QWidget;

QImage pictureWithVideo(QWidget& root, QVideoWidget* video);
// The same with frame painted in the video widget's place.
QImage pictureWithVideo(QWidget& root, QVideoWidget* video, const QVideoFrame& frame);
