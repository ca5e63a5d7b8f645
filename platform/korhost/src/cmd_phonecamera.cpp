// korhost phone-camera: a phone camera in the host, the way the studio
// shows one. The phone is a fake one on loopback, a child process of this
// command (a FileSender and a UDP socket on 127.0.0.1 that sends snapshots
// of a moving picture and records it into an MPEG-4 movie). The host side
// is the video library's phone camera (MobileVideoReceiver with its
// UdpMobileVideo transport over libuikit's file receiver) shown in the live
// camera view; the host itself implements the remote camera interface and
// the UDP socket the phone's datagrams arrive on, taking datagrams from the
// phone's address and port only.
//
//   korhost phone-camera --fake-phone --seconds N --out DIR [--png FILE]
//
// waits for the phone's first picture, records N seconds from the live
// view, receives the movie into DIR with the transfer table's progress on
// the terminal, compares it with the phone's file (size and SHA-256) and
// saves the live view as it is after the transfer (the picture drawn from
// the video sink; the table shows files still in transfer) as FILE. Any
// failure ends the command with status 1 and the reason; an older
// DIR/phone-recording.mp4 is replaced only by a whole new recording.
//
//   korhost phone-camera --phone-address HOST:PORT [--port N] --seconds N --out DIR [--png FILE]
//
// uses a phone that runs already instead (a device, or a test's own): the
// host takes its datagrams on UDP port N (or one the system picks, printed
// on standard error) and sends its requests to HOST:PORT from a socket of
// their own; only the size and SHA-256 of the received file are printed.

#include "childprocess.h"
#include "commands.h"
#include "interrupts.h"
#include "transfertemporaries.h"
#include "videopicture.h"

#ifdef KORHOST_HAVE_PHONE

#include "fakephone.h"

#include <iremotecamera.h>
#include <iremoterecorder.h>
#include <mobilevideoreceiver.h>
#include <udpmobilevideo.h>
#include <videolivewidget.h>

#include <davrel_picturefile.h>
#include <davrel_settingsstore.h>
#include <filetransfer/filedatagram.h>
#include <timesync.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNetworkDatagram>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTimer>
#include <QUdpSocket>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

const QHostAddress kLoopback(QHostAddress::LocalHost);

int fail(const QString& reason)
{
    // Not while a signal ends the command (the helper it ended is no
    // failure): the cancel line is the last word then.
    runUninterrupted(
        [&] { std::fprintf(stderr, "korhost: phone-camera failed: %s\n", reason.toLocal8Bit().constData()); });
    return 1;
}

// The host's remote camera: it receives the phone camera's recorder side
// and passes on the datagrams that come from the phone, and from it only.
class HostRemoteCamera : public QObject, public IRemoteCamera
{
public:
    bool listen(const QHostAddress& address, quint16 port)
    {
        if (!m_socket.bind(address, port))
            return false;
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = m_socket.receiveDatagram();
                if (m_phonePort == 0 || d.senderPort() != m_phonePort
                    || !d.senderAddress().isEqual(m_phoneAddress, QHostAddress::ConvertV4MappedToIPv4)) {
                    ++m_refused;
                    continue;
                }
                if (filetransfer::FileDatagram::packetType(d.data()) == filetransfer::FileDatagram::FileClosed)
                    ++m_closesAnswered;
                if (m_recorder)
                    m_recorder->receiveMessage(d.data());
            }
        });
        return true;
    }
    quint16 port() const { return m_socket.localPort(); }
    QString error() const { return m_socket.errorString(); }
    int refused() const { return m_refused; }
    // The phone's answers to the host's closes of its files.
    int closesAnswered() const { return m_closesAnswered; }

    void setPhone(const QHostAddress& address, quint16 port)
    {
        m_phoneAddress = address;
        m_phonePort = port;
        tellRecorder();
    }
    void setRemoteRecorder(IRemoteRecorder* recorder) override
    {
        m_recorder = recorder;
        tellRecorder();
    }

private:
    void tellRecorder()
    {
        if (!m_recorder || m_phonePort == 0)
            return;
        m_recorder->setTimeSync(&m_timeSync);
        m_recorder->setHostAddress(m_phoneAddress, m_phonePort);
    }

    QUdpSocket m_socket;
    QHostAddress m_phoneAddress;
    quint16 m_phonePort = 0;
    IRemoteRecorder* m_recorder = nullptr;
    davrel::TimeSync m_timeSync;
    int m_refused = 0;
    int m_closesAnswered = 0;
};

// Names the folder made for the fake phone's files, in the phone's
// environment.
const char* const kPhoneFolderVariable = "KORHOST_PHONE_FOLDER";

int runPhone(quint16 pcPort, int seconds)
{
    // Before any thread starts: the phone ends with the command.
    korhostchild::ParentWatch watch;
    fakephone::Options options;
    options.pcPort = pcPort;
    // A phone whose host went away does not stay behind.
    options.lifetimeSeconds = seconds + 120;
    // The folder the command made for the phone's files (its TMPDIR): the
    // phone removes it on its way out too, since a command killed by force
    // cannot.
    const QString own = qEnvironmentVariable(kPhoneFolderVariable);
    const bool ours = !own.isEmpty() && QDir::cleanPath(own) == QDir::cleanPath(QDir::tempPath());
    if (ours)
        options.foldersToRemove << own;
    const int status = fakephone::run(options);
    if (ours)
        QDir(own).removeRecursively();
    return status;
}

int runHost(int seconds, const QString& outDir, const QString& png, const QHostAddress& phoneAddress,
            quint16 phonePortGiven, quint16 ownPort)
{
    const bool ownPhone = phonePortGiven == 0;
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QString failedFolder;
    if (const int why = davrel::makeFolderPath(outDir, &failedFolder))
        return fail(QStringLiteral("cannot make the folder %1: %2")
                        .arg(failedFolder == QDir::cleanPath(QDir(outDir).absolutePath()) ? outDir : failedFolder,
                             davrel::systemReasonText(why)));
    const QString out = QDir(outDir).absoluteFilePath(QStringLiteral("phone-recording.mp4"));

    HostRemoteCamera remote;
    if (!remote.listen(ownPhone || phoneAddress.isLoopback() ? kLoopback : QHostAddress(QHostAddress::Any), ownPort))
        return fail(QStringLiteral("cannot bind UDP: %1").arg(remote.error()));

    // The phone keeps its recordings in a temporary folder of its own; it is
    // ended by a kill, so that folder lies inside one of ours, removed here.
    QTemporaryDir phoneTemp;
    InterruptTemporary phoneTempOnSignal(phoneTemp.path());
    // Removed and unregistered with signals held back (a signal between the
    // two would leave the folder).
    const auto removePhoneTemp = qScopeGuard([&] {
        runUninterrupted([&] {
            phoneTemp.remove();
            phoneTempOnSignal.release();
        });
    });
    QProcessEnvironment phoneEnvironment = QProcessEnvironment::systemEnvironment();
    phoneEnvironment.insert(QStringLiteral("TMPDIR"), phoneTemp.path());
    phoneEnvironment.insert(QString::fromLatin1(kPhoneFolderVariable), phoneTemp.path());
    QProcess child;
    child.setProcessEnvironment(phoneEnvironment);
    auto endChild = [&child] { korhostchild::endHelper(child); };
    QStringList lines;
    QByteArray pending;
    auto readLines = [&] {
        pending += child.readAllStandardOutput();
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
        }
    };
    auto line = [&](const QString& prefix) {
        for (const QString& l : lines)
            if (l.startsWith(prefix))
                return l.mid(prefix.size());
        return QString();
    };
    if (ownPhone) {
        if (!korhostchild::startHelper(child, {QStringLiteral("phone-camera"), QStringLiteral("--phone"),
                                               QStringLiteral("--pc-port"), QString::number(remote.port()),
                                               QStringLiteral("--seconds"), QString::number(seconds)}))
            return fail(QStringLiteral("cannot start the fake phone: %1").arg(child.errorString()));
        QObject::connect(&child, &QProcess::readyReadStandardOutput, readLines);
        if (!waitFor([&] { return !line(QStringLiteral("udp-port ")).isEmpty() || child.state() != QProcess::Running; },
                     20000)
            || line(QStringLiteral("udp-port ")).isEmpty()) {
            endChild();
            return fail(QStringLiteral("the fake phone did not start"));
        }
        const quint16 phonePort = quint16(line(QStringLiteral("udp-port ")).toUInt());
        remote.setPhone(kLoopback, phonePort);
        std::fprintf(stderr, "fake phone started (pid %lld, UDP port %u; host UDP port %u)\n",
                     static_cast<long long>(child.processId()), unsigned(phonePort), unsigned(remote.port()));
    } else {
        remote.setPhone(phoneAddress, phonePortGiven);
        std::fprintf(stderr, "phone at %s port %u; host UDP port %u\n", phoneAddress.toString().toLocal8Bit().constData(),
                     unsigned(phonePortGiven), unsigned(remote.port()));
    }

    // A fake phone that cannot write its recording says why and ends before
    // it announces the file.
    const auto phoneEnded = [&] { return ownPhone && child.state() == QProcess::NotRunning; };
    const auto phoneFailure = [&] {
        readLines();
        const QString why = line(QStringLiteral("recording-failed "));
        return why.isEmpty() ? QStringLiteral("the fake phone ended early (status %1)").arg(child.exitCode())
                             : QStringLiteral("the fake phone could not write its recording: %1").arg(why);
    };
    int status = 0;
    QString failure;
    QImage picture;
    // The receiver's temporary goes with a signal, before korhost ends.
    TransferTemporaries temporaries;
    {
        auto camera = std::make_shared<MobileVideoReceiver>(&remote);
        if (!camera->initialize()) {
            endChild();
            return fail(QStringLiteral("the phone camera did not initialise"));
        }
        UdpMobileVideo* transport = camera->mobileVideo();
        VideoLiveWidget view;
        // Not shown: the picture is drawn from the video sink (and nothing
        // of the offscreen video window is left behind at exit).
        view.resize(640, 520);
        QStringList complete, failed, errors;
        QObject::connect(&view, &VideoLiveWidget::fileCompletelyReceived, [&](const QString& f) { complete << f; });
        QObject::connect(&view, &VideoLiveWidget::fileTransferFailed, [&](const QString& f) { failed << f; });
        QObject::connect(&view, &VideoWidget::mediaError,
                         [&](const QString& title, const QString& text) { errors << title + QStringLiteral(": ") + text; });
        view.setFilename(out);
        view.setCamera(camera);
        view.play();

        QVideoSink* sink = view.videoOutput()->videoSink();
        if (!waitFor([&] { return camera->isAvailable() && sink->videoFrame().isValid(); }, 20000)) {
            failure = QStringLiteral("no picture came from the phone");
        } else {
            const QSize size = sink->videoFrame().size();
            std::fprintf(stderr, "phone camera connected: %s, picture %dx%d\n",
                         camera->getDeviceName().toLocal8Bit().constData(), size.width(), size.height());
        }
        const bool terminal = isatty(fileno(stderr));
        if (failure.isEmpty()) {
            view.setRecording(true);
            std::fprintf(stderr, "recording for %d s\n", seconds);
            QElapsedTimer clock;
            clock.start();
            waitFor([&] { return clock.elapsed() >= qint64(seconds) * 1000 || !errors.isEmpty() || phoneEnded(); },
                    seconds * 1000 + 1000);
            view.setRecording(false);
            if (phoneEnded())
                failure = phoneFailure();
            else if (!errors.isEmpty())
                failure = errors.join(QStringLiteral("; "));
            else
                std::fprintf(stderr, "recording stopped, receiving the file\n");
        }
        if (failure.isEmpty()) {
            // After each poll of the view: its table on the terminal.
            qint64 lastShown = -1;
            QElapsedTimer clock;
            clock.start();
            QObject::connect(view.pollTimer(), &QTimer::timeout, &view, [&] {
                const QList<UdpMobileVideo::ActiveFile> active = transport->activeFiles();
                for (const UdpMobileVideo::ActiveFile& f : active) {
                    if (f.total <= 0 || (!terminal && clock.elapsed() / 1000 == lastShown))
                        continue;
                    lastShown = clock.elapsed() / 1000;
                    std::fprintf(stderr, terminal ? "\rreceiving %s: %lld of %lld bytes (%.0f%%)" : "receiving %s: %lld of %lld bytes (%.0f%%)\n",
                                 QFileInfo(f.fileName).fileName().toLocal8Bit().constData(),
                                 static_cast<long long>(f.received), static_cast<long long>(f.total),
                                 100.0 * double(f.received) / double(f.total));
                }
            });
            if (!waitFor([&] { return !complete.isEmpty() || !failed.isEmpty() || phoneEnded(); }, 120000))
                failure = QStringLiteral("the transfer did not end within 120 s");
            else if (complete.isEmpty() && phoneEnded())
                failure = phoneFailure();
            else if (!failed.isEmpty())
                // The reason comes with the failure; the error signal that
                // also carries it may reach the view only later.
                failure = !errors.isEmpty()                                 ? errors.join(QStringLiteral("; "))
                          : !transport->failureOf(failed.first()).isEmpty() ? transport->failureOf(failed.first())
                                                                            : QStringLiteral("the transfer of %1 failed")
                                                                                  .arg(failed.first());
            else
                std::fprintf(stderr, "%sreceived the whole file\n", terminal && lastShown >= 0 ? "\n" : "");
            // The phone is told that the file is in (or given up), and the
            // command ends once it has answered: a phone keeps a file open
            // until then.
            if (ownPhone)
                waitFor([&] { return !line(QStringLiteral("closed ")).isEmpty(); }, 10000);
            else
                waitFor([&] { return remote.closesAnswered() > 0; }, 10000);
            // The view's next poll takes the received file's row out.
            if (failure.isEmpty())
                waitFor([&] { return view.transferTable()->rowCount() == 0; }, 10000);
        }
        // The view as it is now, after the transfer (its table gone with the
        // file it listed).
        picture = pictureWithVideo(view, view.videoOutput());
        if (!png.isEmpty() && failure.isEmpty()) {
            QString why;
            if (!davrel::savePng(picture, png, &why))
                failure = QStringLiteral("cannot write %1: %2").arg(png, why);
            else
                std::printf("picture (%dx%d) written to %s\n", picture.width(), picture.height(),
                            png.toLocal8Bit().constData());
        }
        if (failure.isEmpty()) {
            std::printf("recording: %lld ms (phone's clock)\n",
                        static_cast<long long>(transport->getEndOfRecording() - transport->getStartOfRecording()));
        }
        if (remote.refused() > 0)
            std::fprintf(stderr, "%d datagrams from elsewhere refused\n", remote.refused());
        view.setCamera(nullptr);
    }
    endChild();
    readLines();
    if (!failure.isEmpty())
        return fail(failure);

    const QStringList recorded = line(QStringLiteral("recorded ")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    qint64 size = 0;
    QByteArray sha;
    // The received file is in place and synced; the digest is that of
    // the file as stored.
    QString why;
    if (!fileDigest(out, &size, &sha, &why))
        return fail(QStringLiteral("the recording is in %1, but it cannot be read back: %2").arg(out, why));
    if (!ownPhone) {
        std::printf("host:  %lld bytes, sha256 %s  %s\n", static_cast<long long>(size), sha.constData(),
                    out.toLocal8Bit().constData());
        std::fflush(stdout);
        return 0;
    }
    if (recorded.size() != 3)
        return fail(QStringLiteral("the phone did not report its file"));
    std::printf("phone: %s bytes, sha256 %s\n", recorded[1].toLocal8Bit().constData(),
                recorded[2].toLocal8Bit().constData());
    std::printf("host:  %lld bytes, sha256 %s  %s\n", static_cast<long long>(size), sha.constData(),
                out.toLocal8Bit().constData());
    std::fflush(stdout);
    if (recorded[1].toLongLong() != size || recorded[2].toUtf8() != sha)
        status = fail(QStringLiteral("the received file differs from the phone's"));
    return status;
}

} // namespace

int phoneCameraCommand(const CommandLine& cl)
{
    bool ok = false;
    const int seconds = cl.isSet("seconds") ? cl.value("seconds").toInt(&ok) : 3;
    if ((cl.isSet("seconds") && !ok) || seconds < 1 || seconds > 3600)
        return fail(QStringLiteral("--seconds needs a number from 1 to 3600"));
    if (cl.isSet("phone")) {
        quint16 port = 0;
        if (!korhostchild::parsePort(cl.value("pc-port"), &port))
            return fail(QStringLiteral("--pc-port needs a port"));
        return runPhone(port, seconds);
    }
    QHostAddress phoneAddress;
    quint16 phonePort = 0;
    if (cl.isSet("phone-address")) {
        if (!korhostchild::parsePeer(cl.value("phone-address"), &phoneAddress, &phonePort))
            return fail(QStringLiteral("--phone-address needs HOST:PORT"));
    } else if (!cl.isSet("fake-phone")) {
        return fail(QStringLiteral("--fake-phone or --phone-address HOST:PORT is needed"));
    }
    quint16 ownPort = 0;
    if (cl.isSet("port") && !korhostchild::parsePort(cl.value("port"), &ownPort))
        return fail(QStringLiteral("--port needs a port"));
    if (!cl.isSet("out"))
        return fail(QStringLiteral("--out DIR is needed"));
    return runHost(seconds, cl.value("out"), cl.value("png"), phoneAddress, phonePort, ownPort);
}

#else

int phoneCameraCommand(const CommandLine&)
{
    printError(QStringLiteral("korhost was built without the phone camera (the video library or libuikit is missing)"));
    return 1;
}

#endif
