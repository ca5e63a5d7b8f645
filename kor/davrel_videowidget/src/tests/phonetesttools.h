#ifndef PHONETESTTOOLS_H
#define PHONETESTTOOLS_H

// What the phone camera's tests share: the application object, waits that
// keep Qt's events flowing, signal recorders, a camera that is no phone,
// the host's side of a phone on loopback (the remote camera with the UDP
// socket the phone's datagrams arrive on) and the fake phone child process.

#include "icamera.h"
#include "iremotecamera.h"
#include "iremoterecorder.h"
#include "ivideorecorder.h"
#include "videowidgettesttools.h"

#include <timesync.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <davrel_spawn.h>

#include <functional>
#include <string>
#include <vector>

namespace phonetest {

using videotest::app;

// Runs Qt's events until done() holds or the time is up (ms on a quiet
// machine, see kGuardScale).
inline bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > qint64(videotest::kGuardScale) * ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Lets events run for ms.
inline void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The receiver's temporary files beside a target (hidden, in its folder).
inline QStringList receivingFiles(const QString& target)
{
    return QDir(QFileInfo(target).absolutePath())
        .entryList({QStringLiteral(".receiving-*")}, QDir::Files | QDir::Hidden);
}

inline QString testTmp()
{
    const QByteArray dir = qgetenv("DAVREL_TEST_TMP");
    const QString base = dir.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(dir);
    QDir().mkpath(base);
    return base;
}

struct TempDir {
    QTemporaryDir dir{testTmp() + QStringLiteral("/phone-XXXXXX")};
    QString path(const QString& name) const { return dir.filePath(name); }
};

inline QByteArray sha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

// Every emission of a signal with one QString argument.
template <class Sender, class Signal>
QStringList* recordTexts(Sender* sender, Signal signal, QObject* context)
{
    auto* texts = new QStringList;
    QObject::connect(sender, signal, context, [texts](const QString& text) { *texts << text; });
    QObject::connect(context, &QObject::destroyed, [texts] { delete texts; });
    return texts;
}

// A recorder that logs what is asked of it.
class LogRecorder : public IVideoRecorder
{
public:
    void start() override
    {
        log.push_back("start " + file.toStdString());
        recording = true;
    }
    void stop() override
    {
        log.push_back("stop");
        recording = false;
    }
    void setOutputFile(const QString& f) override
    {
        file = f;
        log.push_back("file " + f.toStdString());
    }
    QString getOutputFile() const override { return file; }
    bool isRecording() const override { return recording; }
    DvTimeStamp getStartOfRecording() const override { return 0; }
    DvTimeStamp getEndOfRecording() const override { return 0; }
    std::vector<std::string> log;
    QString file;
    bool recording = false;
};

// A camera that is no phone (type 0), with the two signals under their
// names.
class StillCamera : public QObject, public ICamera
{
    Q_OBJECT
    Q_INTERFACES(ICamera)

public:
    int getType() override { return 0; }
    void startCamera() override { ++starts; }
    void stopCamera() override { ++stops; }
    bool isAvailable() const override { return true; }
    QString getId() const override { return QStringLiteral("still"); }
    void setVideoOutput(QObject* o) override { output = o; }
    void setRecorder(IVideoRecorder* r) override { recorder = r; }
    IVideoRecorder* getRecorder() override { return recorder; }
    QString getDeviceName() const override { return QStringLiteral("Still"); }
    void setCameraFormat(float, QSize) override {}
    void setGain(int) override {}
    void setAutoGain() override {}
    void setUseJumboPackets(bool) override {}
    void setAudioEnabled(bool) override {}
    void setAudioDevice(const QAudioDevice&) override {}

    int starts = 0;
    int stops = 0;
    QObject* output = nullptr;
    IVideoRecorder* recorder = nullptr;

signals:
    void onError(const QString& errMsg) override;
    void onDisconnected() override;
};

// The host's side of a phone on loopback: the remote camera that receives
// the phone camera's recorder, with the UDP socket on which the phone's
// datagrams arrive (only those from the phone's address and port are
// passed on).
class LoopbackHost : public QObject, public IRemoteCamera
{
public:
    LoopbackHost()
    {
        socket.bind(QHostAddress::LocalHost, 0);
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket.receiveDatagram();
                if (phonePort == 0 || d.senderPort() != phonePort
                    || !d.senderAddress().isEqual(QHostAddress::LocalHost, QHostAddress::ConvertV4MappedToIPv4)) {
                    ++refused;
                    continue;
                }
                if (recorder)
                    recorder->receiveMessage(d.data());
            }
        });
    }
    void setRemoteRecorder(IRemoteRecorder* r) override
    {
        recorder = r;
        ++recorderCalls;
        connectPhone();
    }
    void setPhonePort(quint16 port)
    {
        phonePort = port;
        connectPhone();
    }
    quint16 port() const { return socket.localPort(); }

    IRemoteRecorder* recorder = nullptr;
    int recorderCalls = 0;
    quint16 phonePort = 0;
    int refused = 0;
    davrel::TimeSync sync;
    QUdpSocket socket;

private:
    void connectPhone()
    {
        if (!recorder || phonePort == 0)
            return;
        recorder->setTimeSync(&sync);
        recorder->setHostAddress(QHostAddress(QHostAddress::LocalHost), phonePort);
    }
};

// The fake phone (fakephone.h) as a child process (started with
// posix_spawn, davrel_spawn.h); its lines are read whenever the test looks
// for one.
class FakePhone
{
public:
    ~FakePhone() { end(); }

    bool start(quint16 pcPort, const QStringList& options, QString* error)
    {
        // The phone keeps its recordings in a temporary folder of its own;
        // it is ended by a kill, so that folder lies inside ours.
        davrel::SpawnedChild::Options spawn;
        spawn.environment.insert(QStringLiteral("TMPDIR"), m_temp.path());
        spawn.output = davrel::SpawnedChild::Output::ErrorForwarded;
        if (!process.start(QStringLiteral(FAKEPHONE_PATH),
                           QStringList{QStringLiteral("--pc-port"), QString::number(pcPort)} + options, spawn)) {
            *error = QStringLiteral("the fake phone could not be started");
            return false;
        }
        const QString port = waitForLine(QStringLiteral("udp-port "), 20000);
        if (port.isEmpty()) {
            *error = QStringLiteral("the fake phone did not say its port");
            return false;
        }
        udpPort = quint16(port.toUInt());
        return udpPort != 0;
    }
    // The rest of the first line after the last one taken that begins with
    // prefix (the lines before it are taken too); empty when none came in
    // time.
    QString waitForLine(const QString& prefix, int ms)
    {
        QString found;
        waitFor(
            [&] {
                readLines();
                for (int i = taken; i < lines.size(); ++i)
                    if (lines[i].startsWith(prefix)) {
                        found = lines[i].mid(prefix.size());
                        taken = i + 1;
                        return true;
                    }
                return false;
            },
            ms);
        return found;
    }
    bool hasLine(const QString& prefix)
    {
        readLines();
        for (const QString& line : lines)
            if (line.startsWith(prefix))
                return true;
        return false;
    }
    bool running() { return process.running(); }
    void end()
    {
        if (process.running()) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

private:
    QTemporaryDir m_temp; // destroyed after the process has ended

public:
    davrel::SpawnedChild process;
    QStringList lines;
    quint16 udpPort = 0;

private:
    void readLines()
    {
        buffer += process.takeOut();
        int end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(buffer.left(end));
            buffer.remove(0, end + 1);
        }
    }
    QByteArray buffer;
    int taken = 0;
};

} // namespace phonetest

#endif // PHONETESTTOOLS_H
