// korhost remote-recording: records on a remote recorder and collects the
// file over the file-transfer protocol, the way the studio drives a phone
// camera. The recorder is a child process of this command on 127.0.0.1: a
// FileSender over a file that it writes while "recording".
//
//   korhost remote-recording --seconds N --out FILE
//
// starts the recorder, starts and stops the recording, receives the file
// with progress on the terminal and prints the size and SHA-256 of both
// sides' files. Any failure ends the command with status 1 and the reason.
//
//   korhost remote-recording --recorder-address HOST:PORT [--port N] --seconds N --out FILE
//
// talks to a recorder that is already running there instead (a device, or
// a test's own recorder): requests go to HOST:PORT from the command's UDP
// port (N, or one the system picks, printed on standard error), where the
// answers are expected; only the size and SHA-256 of the received file are
// printed.

#include "filetransfer/datagramoutbox.h"
#include "filetransfer/filereceiver.h"
#include "filetransfer/filesender.h"

#include "childprocess.h"
#include "commands.h"
#include "transfertemporaries.h"

#include <davrel_handover.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using filetransfer::FileDatagram;

const QHostAddress kLoopback(QHostAddress::LocalHost);

struct Peer {
    QHostAddress address = kLoopback;
    quint16 port = 0;
};

int fail(const QString& reason)
{
    // Not while a signal ends the command (the helper it ended is no
    // failure): the cancel line is the last word then.
    runUninterrupted(
        [&] { std::fprintf(stderr, "korhost: remote-recording failed: %s\n", reason.toLocal8Bit().constData()); });
    return 1;
}

bool fromPeer(const QNetworkDatagram& d, const Peer& peer)
{
    return d.senderPort() == peer.port
           && d.senderAddress().isEqual(peer.address, QHostAddress::ConvertV4MappedToIPv4);
}

// ------------------------------------------------------------------ recorder

class Recorder : public filetransfer::ApplicationInterface
{
public:
    Recorder(QUdpSocket* socket, quint16 pcPort, const QString& folder)
        : m_outbox(socket)
        , m_folder(folder)
    {
        m_outbox.setDestination(kLoopback, pcPort);
    }
    ~Recorder() override { stopWriting(); }

    QString startRecording(const DvTimeStamp&, DvTimeStamp& actual) override
    {
        stopWriting();
        const QString path = m_folder + QStringLiteral("/recording-%1.bin").arg(++m_count);
        m_file = std::fopen(QFile::encodeName(path).constData(), "wb");
        if (!m_file)
            return path;
        actual = DvTimeStamp_now();
        m_start = actual;
        m_recording = true;
        // "Records": 64 KiB of camera-like bytes every 10 ms until stopped.
        m_writer = std::thread([this] {
            QByteArray chunk(64 * 1024, Qt::Uninitialized);
            uint32_t x = 2463534242u;
            while (m_recording.load()) {
                for (char& c : chunk) {
                    x ^= x << 13;
                    x ^= x >> 17;
                    x ^= x << 5;
                    c = char(x);
                }
                errno = 0;
                if (std::fwrite(chunk.constData(), 1, size_t(chunk.size()), m_file) != size_t(chunk.size()) ||
                    std::fflush(m_file) != 0)
                    failRecording(errno);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        return path;
    }
    std::pair<DvTimeStamp, DvTimeStamp> stopRecording(const DvTimeStamp&) override
    {
        if (!stopWriting())
            return {0, 0};
        return {m_start, DvTimeStamp_now()};
    }
    void sendMessage(const FileDatagram& d) override { m_outbox.post(d.dgram()); }
    QString hostAddress() const override { return QStringLiteral("127.0.0.1"); }
    void fileComplete(const QString& name) override
    {
        // The PC has closed the file: report it and end.
        qint64 size = 0;
        QByteArray sha;
        if (fileDigest(name, &size, &sha))
            std::printf("recorder-file %lld %s\n", static_cast<long long>(size), sha.constData());
        else
            std::printf("recorder-file-unreadable\n");
        std::fflush(stdout);
        // The answer to the close leaves with the engine's next cycle and
        // through this thread's socket: end a little later. Called on the
        // engine's thread; Qt's posted-event queue orders the call after it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            davrel::handedOver([] { QTimer::singleShot(300, [] { QCoreApplication::exit(0); }); }),
            Qt::QueuedConnection);
    }

private:
    // The recording cannot be written (a full disk, a file-size limit): the
    // recorder says why and ends before it announces the file, so that the
    // PC never takes a cut recording for a whole one; its folder goes too.
    [[noreturn]] void failRecording(int error)
    {
        const QString reason = QString::fromLocal8Bit(std::strerror(error ? error : EIO));
        std::fprintf(stderr, "recorder: cannot write the recording: %s\n", reason.toLocal8Bit().constData());
        std::printf("recorder-write-failed %s\n", reason.toLocal8Bit().constData());
        std::fflush(stdout);
        QDir(m_folder).removeRecursively();
        ::_exit(4);
    }

    bool stopWriting()
    {
        if (!m_writer.joinable())
            return false;
        m_recording = false;
        m_writer.join();
        std::fclose(m_file);
        m_file = nullptr;
        return true;
    }

    filetransfer::DatagramOutbox m_outbox;
    QString m_folder;
    int m_count = 0;
    std::FILE* m_file = nullptr;
    std::atomic<bool> m_recording{false};
    std::thread m_writer;
    DvTimeStamp m_start = 0;
};

int runRecorder(quint16 pcPort, int seconds)
{
    // Before any thread starts: the recorder ends with the command.
    korhostchild::ParentWatch watch;
    QTemporaryDir folder;
    if (!folder.isValid())
        return fail(QStringLiteral("recorder: no temporary folder"));
    QUdpSocket socket;
    if (!socket.bind(kLoopback, 0))
        return fail(QStringLiteral("recorder: cannot bind UDP: %1").arg(socket.errorString()));
    Recorder recorder(&socket, pcPort, folder.path());
    filetransfer::FileSender sender(recorder);
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            if (fromPeer(d, Peer{kLoopback, pcPort}))
                sender.receiveMessage(d.data());
        }
    });
    if (!sender.startThread())
        return fail(QStringLiteral("recorder: cannot start the engine"));
    std::printf("udp-port %u\n", unsigned(socket.localPort()));
    std::fflush(stdout);
    // A recorder whose PC went away does not stay behind.
    QTimer::singleShot((seconds + 120) * 1000, [] { QCoreApplication::exit(3); });
    const int status = QCoreApplication::exec();
    sender.stopThread();

    return status;
}

// ------------------------------------------------------------------------ PC

class Pc : public filetransfer::ApplicationInterface
{
public:
    Pc(QUdpSocket* socket)
        : m_outbox(socket)
    {
    }
    // Before the engine starts.
    void setPeer(const Peer& p)
    {
        peer = p;
        m_outbox.setDestination(p.address, p.port);
    }
    void sendMessage(const FileDatagram& d) override { m_outbox.post(d.dgram()); }
    QString hostAddress() const override { return QString(); }
    void fileComplete(const QString&) override { m_outcome = 1; }
    void fileFailed(const QString&, const QString& reason) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reason = reason;
        m_outcome = 2;
    }
    int outcome() const { return m_outcome.load(); }
    QString reason() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reason;
    }

    Peer peer;

private:
    filetransfer::DatagramOutbox m_outbox;
    std::atomic<int> m_outcome{0};
    mutable std::mutex m_mutex;
    QString m_reason;
};

int runPc(int seconds, const QString& out, const Peer& outside, quint16 ownPort)
{
    const bool ownRecorder = outside.port == 0;
    QUdpSocket socket;
    const QHostAddress local = ownRecorder || outside.address.isLoopback() ? kLoopback : QHostAddress(QHostAddress::Any);
    if (!socket.bind(local, ownPort))
        return fail(QStringLiteral("cannot bind UDP: %1").arg(socket.errorString()));

    Pc pc(&socket);
    QProcess child;
    auto endChild = [&child] { korhostchild::endHelper(child); };
    if (ownRecorder) {
        if (!korhostchild::startHelper(child, {QStringLiteral("remote-recording"), QStringLiteral("--recorder"),
                                               QStringLiteral("--pc-port"), QString::number(socket.localPort()),
                                               QStringLiteral("--seconds"), QString::number(seconds)}))
            return fail(QStringLiteral("cannot start the recorder: %1").arg(child.errorString()));
        QByteArray line;
        QElapsedTimer clock;
        clock.start();
        while (!child.canReadLine() && clock.elapsed() < 10000 && child.state() == QProcess::Running)
            child.waitForReadyRead(200);
        line = child.readLine().trimmed();
        if (!line.startsWith("udp-port ")) {
            endChild();
            return fail(QStringLiteral("the recorder did not start"));
        }
        pc.setPeer(Peer{kLoopback, quint16(line.mid(9).toUInt())});
        std::fprintf(stderr, "recorder started (pid %lld, UDP port %u)\n", static_cast<long long>(child.processId()),
                     unsigned(pc.peer.port));
    } else {
        pc.setPeer(outside);
        std::fprintf(stderr, "recorder at %s port %u; answers to UDP port %u\n",
                     outside.address.toString().toLocal8Bit().constData(), unsigned(outside.port),
                     unsigned(socket.localPort()));
    }

    // The receiver's temporary goes with a signal, before korhost ends.
    TransferTemporaries temporaries;
    filetransfer::FileReceiver receiver(pc);
    receiver.setRecorderAddress(pc.peer.address.toString());
    receiver.setConnectionTimeout(20000);
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            if (fromPeer(d, pc.peer))
                receiver.receiveMessage(d.data());
        }
    });
    if (!receiver.startThread()) {
        endChild();
        return fail(QStringLiteral("cannot start the engine"));
    }
    if (!receiver.startRemoteRecording(out, DvTimeStamp_now())) {
        receiver.stopThread();
        endChild();
        return fail(pc.reason());
    }

    const bool terminal = isatty(fileno(stderr));
    enum Phase { Starting, Recording, Receiving, Closing, Finished };
    Phase phase = Starting;
    QString failure;
    QElapsedTimer phaseClock;
    phaseClock.start();
    qint64 lastProgress = -1;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (ownRecorder && phase != Closing && phase != Finished && child.state() == QProcess::NotRunning) {
            const QByteArray said = child.readAllStandardOutput();
            const int at = said.indexOf("recorder-write-failed ");
            failure = at >= 0 ? QStringLiteral("the recorder could not write its recording: %1")
                                    .arg(QString::fromLocal8Bit(said.mid(at + 22, said.indexOf('\n', at) - at - 22)))
                              : QStringLiteral("the recorder ended early (status %1)").arg(child.exitCode());
        }
        switch (phase) {
        case Starting:
            if (receiver.testingInfo().handle != 0) {
                std::fprintf(stderr, "recording for %d s\n", seconds);
                phase = Recording;
                phaseClock.restart();
            } else if (phaseClock.elapsed() > 15000) {
                failure = QStringLiteral("the recorder did not start recording");
            }
            break;
        case Recording:
            if (phaseClock.elapsed() >= seconds * 1000) {
                receiver.stopRemoteRecording(DvTimeStamp_now());
                std::fprintf(stderr, "recording stopped, receiving the file\n");
                phase = Receiving;
                phaseClock.restart();
            }
            break;
        case Receiving: {
            long received = 0;
            long total = 0;
            receiver.completion(out, received, total);
            if (pc.outcome() == 1) {
                std::fprintf(stderr, "%sreceived the whole file\n", terminal && lastProgress >= 0 ? "\n" : "");
                phase = Closing;
                phaseClock.restart();
            } else if (pc.outcome() == 2) {
                failure = pc.reason();
            } else if (phaseClock.elapsed() > 120000) {
                failure = QStringLiteral("the transfer did not end within 120 s");
            } else if (total > 0 && (terminal || phaseClock.elapsed() / 1000 != lastProgress)) {
                lastProgress = phaseClock.elapsed() / 1000;
                std::fprintf(stderr, terminal ? "\rreceived %ld of %ld bytes (%.0f%%)" : "received %ld of %ld bytes (%.0f%%)\n",
                             received, total, 100.0 * double(received) / double(total));
            }
            break;
        }
        case Closing:
            if ((!receiver.haveQueuedRequest() && (!ownRecorder || child.state() == QProcess::NotRunning))
                || phaseClock.elapsed() > 5000)
                phase = Finished;
            break;
        case Finished:
            break;
        }
        if (!failure.isEmpty() || phase == Finished)
            QCoreApplication::exit(0);
    });
    tick.start(100);
    QCoreApplication::exec();
    tick.stop();
    receiver.stopThread();
    if (!failure.isEmpty()) {
        endChild();
        return fail(failure);
    }
    if (ownRecorder)
        child.waitForFinished(5000);
    const QList<QByteArray> report = child.readAllStandardOutput().trimmed().split(' ');
    endChild();
    // The bytes as they were received, not read back: the target may be a
    // device or a pipe, or replaced by another run meanwhile.
    qint64 size = 0;
    QByteArray sha;
    if (!receiver.receivedFile(out, &size, &sha))
        return fail(QStringLiteral("no complete file was received into %1").arg(out));
    if (!ownRecorder) {
        std::printf("host: %lld bytes, sha256 %s  %s\n", static_cast<long long>(size), sha.constData(),
                    out.toLocal8Bit().constData());
        std::fflush(stdout);
        return 0;
    }
    if (report.size() != 3 || report[0] != "recorder-file")
        return fail(QStringLiteral("the recorder did not report its file"));
    std::printf("recorder: %s bytes, sha256 %s\n", report[1].constData(), report[2].constData());
    std::printf("host:     %lld bytes, sha256 %s  %s\n", static_cast<long long>(size), sha.constData(),
                out.toLocal8Bit().constData());
    std::fflush(stdout);
    if (report[1].toLongLong() != size || report[2] != sha)
        return fail(QStringLiteral("the received file differs from the recorder's"));
    return 0;
}

} // namespace

int remoteRecordingCommand(const CommandLine& cl)
{
    bool ok = false;
    const int seconds = cl.isSet("seconds") ? cl.value("seconds").toInt(&ok) : 3;
    if ((cl.isSet("seconds") && !ok) || seconds < 0 || seconds > 3600)
        return fail(QStringLiteral("--seconds needs a number from 0 to 3600"));
    if (cl.isSet("recorder")) {
        quint16 port = 0;
        if (!korhostchild::parsePort(cl.value("pc-port"), &port))
            return fail(QStringLiteral("--pc-port needs a port"));
        return runRecorder(port, seconds);
    }
    if (!cl.isSet("out"))
        return fail(QStringLiteral("--out FILE is needed"));
    Peer outside;
    if (cl.isSet("recorder-address") && !korhostchild::parsePeer(cl.value("recorder-address"), &outside.address, &outside.port))
        return fail(QStringLiteral("--recorder-address needs HOST:PORT"));
    quint16 ownPort = 0;
    if (cl.isSet("port") && !korhostchild::parsePort(cl.value("port"), &ownPort))
        return fail(QStringLiteral("--port needs a port"));
    // A file in a folder that is not there is refused before any recorder
    // starts.
    const QString out = cl.value("out");
    const QFileInfo folder(QFileInfo(out).absolutePath());
    if (!folder.isDir())
        return fail(QStringLiteral("cannot write %1: %2")
                        .arg(out, QString::fromLocal8Bit(std::strerror(folder.exists() ? ENOTDIR : ENOENT))));
    return runPc(seconds, out, outside, ownPort);
}
