// korhost video: the video library on the command line. `cut` copies a time
// range of a movie with the video copier, `play` shows the synchronised
// player at a time of a recording and saves the picture, `cameras` lists
// the cameras Qt offers and their formats.

#include "commands.h"
#include "exporttarget.h"
#include "videopicture.h"

#ifdef KORHOST_HAVE_VIDEO

#include <videocopier.h>
#include <davrel_picturefile.h>
#include <videoplayer.h>
#include <webcamera.h>

#include <QCameraDevice>
#include <QCameraFormat>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QMediaDevices>
#include <QPainter>
#include <QPixmap>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QVideoWidget>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Seconds given on the command line, in milliseconds; false for a text that
// is no number of seconds from 0 to ten days.
bool parseSeconds(const QString& text, qint64* ms)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 864000)
        return false;
    *ms = qint64(std::floor(seconds * 1000.0 + 0.5));
    return true;
}

// The media backend of Qt that works without GStreamer's plug-ins.
void chooseMediaBackend()
{
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}

int cutCommand(const CommandLine& cl)
{
    if (cl.arguments.size() != 3)
        return cl.usageError(QStringLiteral("video cut needs IN and OUT"));
    qint64 from = 0, to = 0;
    if (cl.isSet("from") && !parseSeconds(cl.value("from"), &from))
        return cl.usageError(QStringLiteral("bad --from %1 (seconds)").arg(cl.value("from")));
    if (cl.isSet("to") && !parseSeconds(cl.value("to"), &to))
        return cl.usageError(QStringLiteral("bad --to %1 (seconds)").arg(cl.value("to")));
    if (to > 0 && to <= from)
        return cl.usageError(QStringLiteral("--to %1 is not after --from %2 (--to 0 copies to the end)")
                                 .arg(cl.value("to"), cl.value("from")));
    const QString in = cl.arguments.at(1);
    const QString out = cl.arguments.at(2);
    if (!inputFileExists(in, QStringLiteral("movie file")))
        return 1;
    // Into standard output the movie goes alone; a pipe cannot take it (the
    // containers' indexes are written with seeks).
    claimStandardOutput(out);
    if (!outputCanSeek(out, QStringLiteral("video cut")))
        return 1;
    VideoCopier copier;
    qint64 startOffset = 0, endOffset = 0;
    // Ctrl-C or SIGTERM ends the cut at once and leaves no partial file.
    setInterruptText(QStringLiteral("cut cancelled"));
    // (Into a file that standard output is, the cut is made under a name
    // with the movie's suffix: the container follows the name.)
    ExportTarget target(out, QStringLiteral("cut.") + QFileInfo(in).suffix());
    QString error = target.error();
    const bool ok = error.isEmpty() &&
                    copier.copyTo(QUrl::fromLocalFile(QFileInfo(in).absoluteFilePath()), target.fileName(), from, to,
                                  startOffset, endOffset) &&
                    completeUninterrupted([&] { return target.commit(&error); });
    if (!ok) {
        printError(QStringLiteral("cut of %1 failed: %2").arg(in, error.isEmpty() ? target.userText(copier.lastError()) : error));
        return 2;
    }
    // (The copier's offsets of a cut that was not made mean nothing.)
    const bool printed = printOut(QStringLiteral("start offset: %1 ms\nend offset: %2 ms\n%3 written\n")
                                      .arg(startOffset)
                                      .arg(endOffset)
                                      .arg(out));
    return printed ? 0 : 2;
}

int playCommand(const CommandLine& cl)
{
    const QString source = cl.value("recording");
    const QString png = cl.value("png");
    if (cl.arguments.size() != 2 || source.isEmpty() || png.isEmpty())
        return cl.usageError(QStringLiteral("video play needs FILE, --recording SOURCE and --png FILE"));
    qint64 at = 0;
    if (cl.isSet("at") && !parseSeconds(cl.value("at"), &at))
        return cl.usageError(QStringLiteral("bad --at %1 (seconds)").arg(cl.value("at")));
    const QString file = cl.arguments.at(1);
    if (!inputFileExists(file, QStringLiteral("video file")))
        return 1;
    // Into standard output the picture goes alone.
    claimStandardOutput(png);

    // The recording gives the length of the timeline the video follows.
    KorHost host;
    host.setSettingsDir(cl.settingsDir);
    OpenedImport opened;
    std::shared_ptr<HostRecording> recording;
    if (const int status = openRecording(cl, source, host, opened, &recording))
        return status;
    const RecordingInfo& info = recording->info();
    if (info.frameRate <= 0 || info.frameCount <= 0) {
        printError(QStringLiteral("the recording %1 has no frames").arg(source));
        return 1;
    }
    const qint64 length = qint64(std::floor(info.frameCount * 1000.0 / info.frameRate + 0.5));
    if (at > length) {
        printError(QStringLiteral("--at %1 is outside the recording (0 to %2 s)")
                       .arg(cl.value("at"), QString::number(double(length) / 1000.0, 'f', 3)));
        return 1;
    }

    VideoPlayer player;
    player.initVideoOutput();
    player.resize(640, 480);
    player.show();
    QString mediaError;
    QObject::connect(player.mediaPlayer(), &QMediaPlayer::errorOccurred,
                     [&](QMediaPlayer::Error, const QString& text) { mediaError = text; });
    player.load(QFileInfo(file).absoluteFilePath());
    if (!waitFor([&] { return player.isMediaLoaded() || !mediaError.isEmpty(); }, 20000) || !mediaError.isEmpty()) {
        printError(QStringLiteral("cannot play %1: %2")
                       .arg(file, mediaError.isEmpty() ? QStringLiteral("the video did not load") : mediaError));
        return 2;
    }
    player.setObjectiveTotalTime(length);
    // The picture is taken once the paused video shows the frame whose span
    // holds the video position of --at, after every seek the player makes
    // to get there (its own check seeks again when Qt's backend shows a
    // neighbour), and of that frame.
    player.sync(at);
    const qint64 target = player.subjectiveTime(at).second;
    // Now and then Qt's backend shows no frame at all after a paused seek,
    // or the player gives up on neighbours; it is then asked to seek once
    // more, a few times at most.
    for (int attempt = 0; attempt < 3 && !player.isFrameSettled() && mediaError.isEmpty(); ++attempt) {
        if (attempt > 0)
            player.resync();
        waitFor([&] { return player.isFrameSettled() || !player.isSeekingFrame() || !mediaError.isEmpty(); }, 10000);
    }
    const QVideoFrame frame = player.settledFrame();
    if (!frame.isValid()) {
        printError(QStringLiteral("cannot play %1: %2")
                       .arg(file, !mediaError.isEmpty()
                                      ? mediaError
                                      : QStringLiteral("the video did not come to show the frame at %1 ms").arg(target)));
        return 2;
    }
    const QImage picture = pictureWithVideo(player, player.form().videoWidget, frame);
    QString why;
    if (!davrel::savePng(picture, png, &why)) {
        printError(QStringLiteral("cannot write %1: %2").arg(png, why));
        return 2;
    }
    char line[200];
    std::snprintf(line, sizeof line, "recording %lld ms at %lld ms: video position %lld ms of %lld ms (skew %.6g)\n",
                  static_cast<long long>(length), static_cast<long long>(at),
                  static_cast<long long>(frame.startTime() / 1000),
                  static_cast<long long>(player.subjectiveTotalTime()), player.skew());
    const bool printed = printOut(QString::fromLatin1(line) + QStringLiteral("picture (%1x%2) written to %3\n")
                                                              .arg(picture.width())
                                                              .arg(picture.height())
                                                              .arg(png));
    return printed ? 0 : 2;
}

int camerasCommand(const CommandLine& cl)
{
    if (cl.arguments.size() != 1)
        return cl.usageError(QStringLiteral("video cameras takes no arguments"));
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    if (devices.isEmpty()) {
        std::printf("No cameras found.\n");
        return 0;
    }
    for (const QCameraDevice& device : devices) {
        std::printf("%s (%s)%s\n", device.description().toLocal8Bit().constData(), device.id().constData(),
                    device.isDefault() ? " default" : "");
        for (const QCameraFormat& f : device.videoFormats())
            std::printf("  %dx%d %g-%g fps %s\n", f.resolution().width(), f.resolution().height(),
                        double(f.minFrameRate()), double(f.maxFrameRate()),
                        QVideoFrameFormat::pixelFormatToString(f.pixelFormat()).toLocal8Bit().constData());
    }
    return 0;
}

} // namespace

int videoCommand(const CommandLine& cl)
{
    chooseMediaBackend();
    const QString what = cl.arguments.value(0);
    if (what == QLatin1String("cut"))
        return cutCommand(cl);
    if (what == QLatin1String("play"))
        return playCommand(cl);
    if (what == QLatin1String("cameras"))
        return camerasCommand(cl);
    return cl.usageError(what.isEmpty() ? QStringLiteral("video needs cut, play or cameras")
                                        : QStringLiteral("unknown video command %1").arg(what));
}

#else

int videoCommand(const CommandLine&)
{
    printError(QStringLiteral("korhost was built without the video library (FFmpeg's headers were missing)"));
    return 1;
}

#endif
