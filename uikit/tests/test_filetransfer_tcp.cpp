// The TCP stream of one file between a receiving and a sending thread on
// 127.0.0.1, and hostile or failing peers.
#include "filetransfer/filethreads.h"
#include "filetransfer_fixtures.h"
#include "test_timing.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace filetransfer;
using fttest::waitFor;

namespace {

const QHostAddress kRecorder(QStringLiteral("127.0.0.1"));

struct Receiving
{
    Receiving(const QString& path, int64_t expected, int timeoutMs = 20000)
        : file(path, 1)
    {
        EXPECT_TRUE(file.file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
        file.expectedSize = expected;
        thread = new FileReceiveThread(&file, kRecorder, timeoutMs);
        thread->start();
        EXPECT_TRUE(waitFor([&] { return thread->state() != FileThread::Idle; }, 5000));
    }
    bool ended(int ms)
    {
        return waitFor([&] { return thread->state() == FileThread::Done || thread->state() == FileThread::Failed; },
                       ms);
    }
    TransmittingFile file;
    FileReceiveThread* thread; // owned by file
};

// A peer that connects from a chosen address and writes what it is told.
std::unique_ptr<QTcpSocket> connectFrom(const QString& source, uint16_t port)
{
    auto s = std::make_unique<QTcpSocket>();
    EXPECT_TRUE(s->bind(QHostAddress(source), 0));
    s->connectToHost(kRecorder, port);
    EXPECT_TRUE(s->waitForConnected(5000));
    return s;
}

void writeAll(QTcpSocket& s, const QByteArray& bytes)
{
    s.write(bytes);
    while (s.bytesToWrite() > 0 && s.waitForBytesWritten(5000)) {
    }
}

} // namespace

TEST(FileTransferTcp, SizesArriveByteForByte)
{
    const int64_t sizes[] = {1, 8192, 0, 64000001};
    for (int64_t size : sizes) {
        SCOPED_TRACE(size);
        fttest::TempDir tmp;
        const QByteArray bytes = fttest::randomBytes(size, uint32_t(size));
        ASSERT_TRUE(fttest::writeFile(tmp.path("source"), bytes));
        Receiving rx(tmp.path("target"), size);
        ASSERT_EQ(rx.thread->state(), FileThread::Listening);
        TransmittingFile source(tmp.path("source"), 1);
        ASSERT_TRUE(source.file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        source.thread = new FileSendThread(QStringLiteral("127.0.0.1"), rx.thread->port(), &source);
        ASSERT_TRUE(rx.ended(60000));
        EXPECT_EQ(rx.thread->state(), FileThread::Done) << rx.thread->failureReason().toStdString();
        ASSERT_TRUE(waitFor([&] { return source.thread->state() == FileThread::Done; }, 20000))
            << source.thread->failureReason().toStdString();
        EXPECT_EQ(source.thread->bytesSent(), size);
        EXPECT_EQ(rx.thread->bytesReceived(), size);
        rx.file.file.close();
        EXPECT_TRUE(fttest::readFile(tmp.path("target")) == bytes);
    }
}

TEST(FileTransferTcp, AnotherPeerThatConnectsFirstIsRefused)
{
    fttest::TempDir tmp;
    const QByteArray bytes = fttest::randomBytes(100000, 3);
    ASSERT_TRUE(fttest::writeFile(tmp.path("source"), bytes));
    Receiving rx(tmp.path("target"), bytes.size());
    auto intruder = connectFrom(QStringLiteral("127.0.0.2"), rx.thread->port());
    intruder->write("forged bytes");
    intruder->flush();
    ASSERT_TRUE(waitFor([&] { return rx.thread->refusedPeers() == 1; }, 5000));
    TransmittingFile source(tmp.path("source"), 1);
    ASSERT_TRUE(source.file.open(QIODevice::ReadOnly));
    source.thread = new FileSendThread(QStringLiteral("127.0.0.1"), rx.thread->port(), &source);
    ASSERT_TRUE(rx.ended(20000));
    EXPECT_EQ(rx.thread->state(), FileThread::Done);
    rx.file.file.close();
    EXPECT_TRUE(fttest::readFile(tmp.path("target")) == bytes);
}

TEST(FileTransferTcp, BytesBeyondTheExpectedSizeAreNotWritten)
{
    fttest::TempDir tmp;
    const QByteArray bytes = fttest::randomBytes(5000, 4);
    Receiving rx(tmp.path("target"), 4900);
    auto peer = connectFrom(QStringLiteral("127.0.0.1"), rx.thread->port());
    writeAll(*peer, bytes);
    ASSERT_TRUE(rx.ended(10000));
    EXPECT_EQ(rx.thread->state(), FileThread::Done);
    rx.file.file.close();
    EXPECT_TRUE(fttest::readFile(tmp.path("target")) == bytes.left(4900));
}

TEST(FileTransferTcp, EndingsTable)
{
    enum Ending { StopBeforeConnection, StopMidTransfer, PeerClosesEarly, NobodyConnects, ZeroBytes };
    struct Case {
        const char* what;
        Ending ending;
        uint32_t state;
        int withinMs; // on a quiet machine; each wait is far shorter than the receiver's own 20 s
    };
    const Case cases[] = {
        {"stopped before any connection", StopBeforeConnection, FileThread::Listening, 1500},
        {"stopped while connected", StopMidTransfer, FileThread::Failed, 1000},
        {"the peer closes early", PeerClosesEarly, FileThread::Failed, 5000},
        {"nobody connects", NobodyConnects, FileThread::Failed, 5000},
        {"an empty file", ZeroBytes, FileThread::Done, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fttest::TempDir tmp;
        Receiving rx(tmp.path("target"), c.ending == ZeroBytes ? 0 : 1000, c.ending == NobodyConnects ? 300 : 20000);
        std::unique_ptr<QTcpSocket> peer;
        if (c.ending == StopMidTransfer || c.ending == PeerClosesEarly || c.ending == ZeroBytes) {
            peer = connectFrom(QStringLiteral("127.0.0.1"), rx.thread->port());
            if (c.ending != ZeroBytes) {
                writeAll(*peer, QByteArray(400, 'x'));
                ASSERT_TRUE(waitFor([&] { return rx.thread->bytesReceived() == 400; }, 5000));
            }
        }
        if (c.ending == PeerClosesEarly)
            peer->disconnectFromHost();
        const auto start = std::chrono::steady_clock::now();
        if (c.ending == StopBeforeConnection || c.ending == StopMidTransfer)
            rx.thread->stopThread();
        else
            ASSERT_TRUE(rx.ended(c.withinMs * uikit_test::kGuardScale));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(ms, c.withinMs * uikit_test::kGuardScale);
        EXPECT_EQ(rx.thread->state(), c.state) << rx.thread->failureReason().toStdString();
        if (c.state == FileThread::Failed) {
            EXPECT_FALSE(rx.thread->failureReason().isEmpty());
        }
    }
}

TEST(FileTransferTcp, SenderFailsAtOnceWhenRefused)
{
    fttest::TempDir tmp;
    ASSERT_TRUE(fttest::writeFile(tmp.path("source"), "abc"));
    // A port that was just free: nobody listens there.
    uint16_t port = 0;
    {
        QTcpSocket probe;
        ASSERT_TRUE(probe.bind(kRecorder, 0));
        port = probe.localPort();
    }
    TransmittingFile source(tmp.path("source"), 1);
    ASSERT_TRUE(source.file.open(QIODevice::ReadOnly));
    source.thread = new FileSendThread(QStringLiteral("127.0.0.1"), port, &source);
    ASSERT_TRUE(waitFor([&] { return source.thread->state() == FileThread::Failed; }, 5000));
    EXPECT_TRUE(source.thread->failureReason().contains(QStringLiteral("cannot connect")));
}

TEST(FileTransferTcp, SenderStopsWhileConnecting)
{
    fttest::TempDir tmp;
    ASSERT_TRUE(fttest::writeFile(tmp.path("source"), "abc"));
    TransmittingFile source(tmp.path("source"), 1);
    ASSERT_TRUE(source.file.open(QIODevice::ReadOnly));
    // 127.0.0.1 port 9 (discard) is normally closed; either way the thread
    // must end promptly when stopped.
    source.thread = new FileSendThread(QStringLiteral("127.0.0.1"), 9, &source, 100, 5000);
    const auto start = std::chrono::steady_clock::now();
    source.thread->stopThread();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

// A listener whose accept queue is full drops the sender's connection
// requests, so its first attempts time out; once the queue is drained, a
// later attempt gets through and the whole file is streamed.
TEST(FileTransferTcp, SenderRetriesAfterTimedOutAttempts)
{
    fttest::TempDir tmp;
    const QByteArray bytes = fttest::randomBytes(300000, 8);
    ASSERT_TRUE(fttest::writeFile(tmp.path("source"), bytes));
    auto address = [](const char* ip, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    };
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local = address("127.0.0.1", 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof local;
    getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length);
    const uint16_t port = ntohs(local.sin_port);
    // Fill the accept queue from 127.0.0.2.
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in from = address("127.0.0.2", 0);
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to = address("127.0.0.1", port);
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TransmittingFile source(tmp.path("source"), 1);
    ASSERT_TRUE(source.file.open(QIODevice::ReadOnly));
    const auto start = std::chrono::steady_clock::now();
    auto* sender = new FileSendThread(QStringLiteral("127.0.0.1"), port, &source, 20, 300);
    source.thread = sender;
    std::this_thread::sleep_for(std::chrono::milliseconds(750));
    // Drain the queue until the sender's connection (from 127.0.0.1) comes.
    QByteArray received;
    std::vector<int> accepted;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && received.size() < bytes.size()) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        const int fd = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        if (fd < 0)
            continue;
        char ip[32] = {};
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        if (std::string(ip) != "127.0.0.1") {
            accepted.push_back(fd);
            continue;
        }
        char buffer[65536];
        ssize_t n;
        while (received.size() < bytes.size() && (n = read(fd, buffer, sizeof buffer)) > 0)
            received.append(buffer, int(n));
        close(fd);
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(received == bytes);
    EXPECT_TRUE(waitFor([&] { return source.thread->state() == FileThread::Done; }, 5000))
        << source.thread->failureReason().toStdString();
    // The first attempts were dropped by the full queue and timed out.
    EXPECT_GE(sender->connectionAttempts(), 3) << elapsed << " ms";
    for (int fd : fillers)
        close(fd);
    for (int fd : accepted)
        close(fd);
    close(listener);
}

TEST(FileTransferTcp, FullDiskFailsWithTheReason)
{
    // Files of this process may not grow beyond 10000 bytes while the file
    // arrives (a full disk, as far as the receiver is concerned): the write
    // that the system takes only in part and the next one, which it refuses,
    // end the transfer with the system's reason.
    fttest::TempDir tmp;
    const QByteArray bytes = fttest::randomBytes(300000, 5);
    ASSERT_TRUE(fttest::writeFile(tmp.path("source"), bytes));
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 10000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    {
        Receiving rx(tmp.path("target"), bytes.size());
        TransmittingFile source(tmp.path("source"), 1);
        ASSERT_TRUE(source.file.open(QIODevice::ReadOnly));
        source.thread = new FileSendThread(QStringLiteral("127.0.0.1"), rx.thread->port(), &source);
        EXPECT_TRUE(rx.ended(20000));
        EXPECT_EQ(rx.thread->state(), FileThread::Failed);
        EXPECT_TRUE(rx.thread->failureReason().contains(QStringLiteral("File too large")))
            << rx.thread->failureReason().toStdString();
        EXPECT_FALSE(rx.thread->failureReason().contains(QStringLiteral("Unknown error")));
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, handler);
}
