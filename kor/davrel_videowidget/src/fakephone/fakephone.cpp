/*
 * Plays the phone's side of a file transfer on one machine: it binds a loopback UDP socket, draws
 * a moving test picture on a timer, sends each frame to the PC as a snapshot and, while a
 * recording runs, adds it to that recording. Incoming datagrams go to the FileSender, which calls
 * back into Phone to start and stop recordings and to send messages; with ownSend, the file
 * request is answered here over TCP instead. The main thread delivers frames while the engine
 * thread starts and stops recordings, so a mutex guards the recording state. Progress is reported
 * as single lines on stdout for a controlling process to follow.
 */
#include "fakephone.h"

#include "videoencoder.h"

#include "filetransfer/applicationinterface.h"
#include "filetransfer/datagramoutbox.h"
#include "filetransfer/filedatagram.h"
#include "filetransfer/filesender.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace fakephone {

namespace {

using filetransfer::FileDatagram;

const QHostAddress kLoopback(QHostAddress::LocalHost);

// The flush after each line matters twice: stdout into a pipe is block-buffered, so a waiting
// reader would see nothing, and the paths that end with _exit do not flush stdio, so their last
// line would be lost.
void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The recording cannot be written (a full disk, a file-size limit): the
// phone says why and ends before it announces the file, so that the PC never
// takes a cut or empty recording for a whole one; its folders go with it.
[[noreturn]] void failRecording(const Options& options, const QString& folder, const QString& reason)
{
    std::fprintf(stderr, "fake phone: cannot write the recording: %s\n", reason.toLocal8Bit().constData());
    say("recording-failed " + reason.toUtf8());
    // _exit runs no destructors, so the QTemporaryDir in run() does not clean up and the folders
    // have to be removed here. It also means this can be called from frame() with the mutex held,
    // without ~Phone trying to take it again.
    QDir(folder).removeRecursively();
    for (const QString& f : options.foldersToRemove)
        QDir(f).removeRecursively();
    ::_exit(4);
}

// Writes size only when the file opens; otherwise the caller's initial value stays and the text
// "unreadable" takes the place of the hash.
QByteArray digest(const QString& path, qint64* size)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("unreadable");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    *size = f.size();
    return hash.result().toHex();
}

// The recording state (m_recording, paths, file, encoder, times) is read and changed under
// m_mutex. While m_recording is true, m_file is set, and m_encoder is set only if a movie is being
// made; a null encoder is what sends frame() down the raw path.
class Phone : public filetransfer::ApplicationInterface
{
public:
    Phone(const Options& options, QUdpSocket* socket, const QString& folder)
        : m_options(options)
        , m_outbox(socket)
        , m_folder(folder)
    {
        m_outbox.setDestination(kLoopback, options.pcPort);
    }
    ~Phone() override { finishRecording(); }

    // Engine thread.
    QString startRecording(const DvTimeStamp&, DvTimeStamp& actual) override
    {
        // Ends a recording still running, so its "recorded" line comes before the new "recording"
        // line. It must run before the lock is taken, since finishRecording() locks the same
        // non-recursive mutex.
        finishRecording();
        std::lock_guard<std::mutex> lock(m_mutex);
        const int n = ++m_count;
        m_path = m_folder + QStringLiteral("/recording-%1.%2").arg(n).arg(m_options.raw ? QStringLiteral("rgba")
                                                                                          : QStringLiteral("mp4"));
        // The sender opens the file when the recording starts: it exists
        // from now on, and the movie is copied into it when it stops.
        m_file.reset(new QFile(m_path));
        m_file->open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (!m_options.raw) {
            m_moviePath = m_folder + QStringLiteral("/movie-%1.mp4").arg(n);
            m_encoder.reset(new VideoEncoder);
            // Frame rate from the timer interval: 40 ms gives 25. The inner max avoids a division
            // by zero, and the outer one keeps intervals above 1000 ms, which divide to 0, at 1
            // frame per second.
            const int fps = std::max(1, 1000 / std::max(1, m_options.snapshotIntervalMs));
            if (!m_encoder->configure(m_options.width, m_options.height, fps) || !m_encoder->start(m_moviePath)) {
                std::fprintf(stderr, "fake phone: no movie (%s), raw frames instead\n",
                             m_encoder->lastError().toLocal8Bit().constData());
                m_encoder.reset();
            }
        }
        actual = DvTimeStamp_now();
        m_start = actual;
        m_recording = true;
        say("recording " + m_path.toUtf8());
        return m_path;
    }

    std::pair<DvTimeStamp, DvTimeStamp> stopRecording(const DvTimeStamp&) override
    {
        // With no recording running, the pair of zeros is returned. Otherwise the lock is taken
        // anew, because finishRecording() has released it by the time the start and end are read.
        if (!finishRecording())
            return {0, 0};
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_start, m_end};
    }

    void sendMessage(const FileDatagram& d) override { m_outbox.post(d.dgram()); }

    QString hostAddress() const override { return QStringLiteral("127.0.0.1"); }

    void fileComplete(const QString& name) override { say("closed " + name.toUtf8()); }

    // Main thread: one frame of the picture, recorded while recording.
    void frame(const QImage& image)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_recording)
            return;
        QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
        if (m_encoder) {
            m_encoder->encodeFramePackedRGBA32(rgba.bits(), int(rgba.bytesPerLine()), 0, 0);
            if (m_encoder->hasFailed())
                failRecording(m_options, m_folder, m_encoder->lastError());
        } else if (m_file) {
            // Only the pixel bytes of a row are written, width times 4 (2560 for a width of 640),
            // so the file is a plain run of RGBA rows without header or row padding.
            const qint64 n = qint64(rgba.width()) * 4;
            for (int y = 0; y < rgba.height(); ++y)
                if (m_file->write(reinterpret_cast<const char*>(rgba.constScanLine(y)), n) != n)
                    failRecording(m_options, m_folder, m_file->errorString());
            if (!m_file->flush())
                failRecording(m_options, m_folder, m_file->errorString());
        }
    }

    QString lastRecording() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_path;
    }

private:
    // Ends the running recording: the movie goes into the recording's file.
    bool finishRecording()
    {
        // The encoder and file are moved into locals under the lock, and the slow work runs after
        // it is released. From then on frame() sees m_recording false and returns, so nothing else
        // touches them; a second call also returns false at once.
        std::unique_ptr<VideoEncoder> encoder;
        std::unique_ptr<QFile> file;
        QString path, movie;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_recording)
                return false;
            m_recording = false;
            m_end = DvTimeStamp_now();
            encoder.swap(m_encoder);
            file.swap(m_file);
            path = m_path;
            movie = m_moviePath;
        }
        if (encoder) {
            // The encoder has to be stopped before the movie is read back, as stopping is what
            // completes it; the temporary movie is removed once its bytes are in the recording.
            encoder->stop();
            if (encoder->hasFailed())
                failRecording(m_options, m_folder, encoder->lastError());
            QFile written(movie);
            if (!written.open(QIODevice::ReadOnly))
                failRecording(m_options, m_folder, written.errorString());
            const QByteArray bytes = written.readAll();
            if (file->write(bytes) != bytes.size())
                failRecording(m_options, m_folder, file->errorString());
            written.close();
            QFile::remove(movie);
        }
        if (!file->flush())
            failRecording(m_options, m_folder, file->errorString());
        // close() returns nothing, so a write error that shows up only at closing is found through
        // error(). The size and hash are taken afterwards, from the file as it stands on disk.
        file->close();
        if (file->error() != QFileDevice::NoError)
            failRecording(m_options, m_folder, file->errorString());
        qint64 size = 0;
        const QByteArray sha = digest(path, &size);
        say("recorded " + path.toUtf8() + ' ' + QByteArray::number(size) + ' ' + sha);
        return true;
    }

    const Options m_options;
    filetransfer::DatagramOutbox m_outbox;
    const QString m_folder;
    mutable std::mutex m_mutex;
    int m_count = 0;
    bool m_recording = false;
    QString m_path;
    QString m_moviePath;
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<VideoEncoder> m_encoder;
    DvTimeStamp m_start = 0;
    DvTimeStamp m_end = 0;
};

// --own-send: the phone answers the PC's request for the file itself and
// streams the file: half of it, a pause, then the rest or the end of the
// process.
void sendOwnWay(const Options& options, QUdpSocket* socket, const FileDatagram& request, const QString& path)
{
    // The request carries the handle to repeat in the answer and, in the low 16 bits of its value,
    // the TCP port to connect to: a value of 0x1C350 gives port 0xC350, 50000.
    socket->writeDatagram(FileDatagram(FileDatagram::SendingFile, request.handle, 0).dgram(), kLoopback,
                          options.pcPort);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = f.readAll();
    auto* tcp = new QTcpSocket(socket);
    tcp->connectToHost(kLoopback, quint16(request.value & 0xFFFF));
    if (!tcp->waitForConnected(5000)) {
        std::fprintf(stderr, "fake phone: cannot connect for the file: %s\n",
                     tcp->errorString().toLocal8Bit().constData());
        return;
    }
    // An odd size puts the extra byte in the second part: 1001 bytes are sent as 500 and 501.
    const qint64 half = bytes.size() / 2;
    tcp->write(bytes.constData(), half);
    // Drains the socket's buffer before "half-sent" is reported, so that the line does not run
    // ahead of the data; the loop gives up if a wait of one second writes nothing.
    while (tcp->bytesToWrite() > 0 && tcp->waitForBytesWritten(1000)) {
    }
    say("half-sent " + QByteArray::number(half) + ' ' + QByteArray::number(bytes.size()));
    // The lambda holds its own copy of the bytes because this function returns before the timer
    // fires. With tcp as context, the call is dropped if the socket is destroyed first.
    QTimer::singleShot(options.stallMs, tcp, [tcp, bytes, half, vanish = options.vanish] {
        if (vanish) {
            say("vanishing " + QByteArray::number(half));
            ::_exit(0);
        }
        tcp->write(bytes.constData() + half, bytes.size() - half);
        tcp->flush();
    });
}

} // namespace

// The white bar moves 4 pixels per frame and wraps at the width: at 640 it is 80 wide and is back
// at the left after 160 frames, being cut off at the right edge rather than split. The red corner
// mark is drawn after it in each row and so stays visible when the bar passes.
QImage picture(int frame, int width, int height)
{
    // Drawn pixel by pixel: no painter, so that a plain Qt core application
    // will do.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0, 128, 255));
    const int barWidth = std::max(1, width / 8);
    const int x0 = (frame * 4) % std::max(1, width);
    const int markW = std::max(1, width / 16);
    const int markH = std::max(1, height / 16);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = x0; x < std::min(width, x0 + barWidth); ++x)
            line[x] = qRgb(255, 255, 255);
        if (y < markH)
            for (int x = 0; x < markW; ++x)
                line[x] = qRgb(255, 0, 0);
    }
    return image;
}

QByteArray snapshotPayload(const QImage& image, qint64 captureMs, int flags)
{
    QByteArray payload;
    // The header is 12 bytes: 0 and 12 give the image's offset, then come a zero, the low 8 bits
    // of flags and the 8-byte big-endian capture time.
    payload.append(char(0)).append(char(12)).append(char(0)).append(char(flags));
    payload.append(filetransfer::int64ToBigEndian(captureMs));
    QBuffer buffer(&payload);
    // Append mode keeps the header already in the payload and puts the PNG behind it, at offset
    // 12.
    buffer.open(QIODevice::Append);
    image.save(&buffer, "PNG");
    return payload;
}

int run(const Options& options)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "fake phone: no temporary folder\n");
        return 1;
    }
    QUdpSocket socket;
    // Port 0 lets the system choose a free port, which is why the number is printed below, once
    // the engine runs and the socket's handler is connected.
    if (!socket.bind(kLoopback, 0)) {
        std::fprintf(stderr, "fake phone: cannot bind UDP: %s\n", socket.errorString().toLocal8Bit().constData());
        return 1;
    }
    Phone phone(options, &socket, folder.path());
    filetransfer::FileSender sender(phone);
    // Only the first file request starts an own send; repeated requests are swallowed, so the PC
    // asking again does not open a second stream.
    bool ownSendStarted = false;
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            // Only the PC, on loopback (its transport sends from a socket of
            // its own; the answers go to the PC's receiving port).
            if (!d.senderAddress().isEqual(kLoopback, QHostAddress::ConvertV4MappedToIPv4))
                continue;
            const QByteArray bytes = d.data();
            if (FileDatagram::packetType(bytes) == FileDatagram::SendFile) {
                if (options.ownSend) {
                    if (!ownSendStarted) {
                        ownSendStarted = true;
                        sendOwnWay(options, &socket, FileDatagram(bytes), phone.lastRecording());
                    }
                    continue;
                }
                if (options.sendDelayMs > 0) {
                    QTimer::singleShot(options.sendDelayMs, &socket, [&sender, bytes] { sender.receiveMessage(bytes); });
                    continue;
                }
            }
            sender.receiveMessage(bytes);
        }
    });
    if (!sender.startThread()) {
        std::fprintf(stderr, "fake phone: cannot start the engine\n");
        return 1;
    }
    int frame = 0;
    QTimer snapshots;
    QObject::connect(&snapshots, &QTimer::timeout, [&] {
        const QImage image = picture(frame++, options.width, options.height);
        // The same image is recorded first and then sent as a snapshot, so both show the same
        // frame number.
        phone.frame(image);
        sender.newSnapShot(snapshotPayload(image, DvTimeStamp_now()));
    });
    snapshots.start(options.snapshotIntervalMs);
    say("udp-port " + QByteArray::number(socket.localPort()));
    QTimer::singleShot(options.lifetimeSeconds * 1000, [] { QCoreApplication::exit(0); });
    const int status = QCoreApplication::exec();
    // Frames stop before the engine does, and the engine stops before phone is destroyed. The
    // destructor then finishes a recording still open, so its "recorded" line can come after the
    // event loop has ended.
    snapshots.stop();
    sender.stopThread();
    return status;
}

} // namespace fakephone
