// The engine's cycle: batching of outgoing datagrams, robustness against
// handlers that throw, order of arrival, the bound of the incoming queue and
// destruction while datagrams arrive.
#include "filetransfer/filereceiver.h"
#include "filetransfer/filesender.h"
#include "filetransfer_fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace filetransfer;
using fttest::RecordingApp;
using fttest::waitFor;

namespace {

// Records what the engine hands over and makes queueOutgoing callable from a test. The mutex is
// needed because handleMessage runs on the engine's thread once startThread has been called, while
// the test reads the list.
class TestEngine : public FileTransmissionHandler
{
public:
    explicit TestEngine(ApplicationInterface& app)
        : FileTransmissionHandler(app)
    {
    }
    // The thread must end here, while handled, m and this class's handleMessage still exist; in
    // the base destructor they are already gone.
    ~TestEngine() override { stopEngine(); }

    void handleMessage(const QByteArray& bytes) override
    {
        std::lock_guard<std::mutex> lock(m);
        // Stored before the throw, so the bad datagram counts as handled too.
        handled.push_back(bytes);
        if (bytes == "throw")
            throw std::runtime_error("bad datagram");
    }
    void queue(const FileDatagram& d) { queueOutgoing(d); }
    // Returns a copy made under the lock, which the test can walk while the engine keeps adding.
    std::vector<QByteArray> handledSoFar()
    {
        std::lock_guard<std::mutex> lock(m);
        return handled;
    }

    std::mutex m;
    std::vector<QByteArray> handled;
};

} // namespace

TEST(FileTransferEngine, SendsAtMostEightPerCycleInQueueOrder)
{
    RecordingApp app;
    TestEngine engine(app);
    for (int i = 0; i < 20; ++i)
        engine.queue(FileDatagram(FileDatagram::SnapshotPart, uint16_t(i), 0));
    // No thread is started: each innerFunction call is one cycle. Twenty datagrams leave as 8, 8
    // and 4, and a further cycle sends nothing.
    const size_t expected[] = {8, 8, 4, 0};
    int next = 0;
    for (size_t n : expected) {
        engine.innerFunction();
        const auto sent = app.takeSent();
        ASSERT_EQ(sent.size(), n);
        for (const FileDatagram& d : sent)
            EXPECT_EQ(d.handle, next++);
    }
}

TEST(FileTransferEngine, AThrowingHandlerDoesNotEndTheThread)
{
    RecordingApp app;
    TestEngine engine(app);
    ASSERT_TRUE(engine.startThread());
    engine.receiveMessage("one");
    engine.receiveMessage("throw");
    engine.receiveMessage("three");
    // Three, because the throwing message is recorded as well; "three" arriving last shows that
    // the thread outlived the exception.
    ASSERT_TRUE(waitFor([&] { return engine.handledSoFar().size() == 3; }, 5000));
    EXPECT_EQ(engine.handledSoFar().back(), QByteArray("three"));
    EXPECT_TRUE(engine.isAlive());
}

TEST(FileTransferEngine, KeepsTheOrderOfArrivalOfEachThread)
{
    RecordingApp app;
    TestEngine engine(app);
    ASSERT_TRUE(engine.startThread());
    constexpr int kThreads = 4;
    constexpr int kEach = 1000;
    std::vector<std::thread> feeders;
    for (int t = 0; t < kThreads; ++t)
        feeders.emplace_back([&engine, t] {
            for (int i = 0; i < kEach; ++i) {
                engine.receiveMessage(QByteArray::number(t) + ':' + QByteArray::number(i));
                // The pauses give the engine time to drain its bounded queue. A dropped message
                // would keep the count below 4000 and the wait would time out.
                if (i % 100 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    for (auto& f : feeders)
        f.join();
    ASSERT_TRUE(waitFor([&] { return engine.handledSoFar().size() == size_t(kThreads * kEach); }, 20000));
    // Order is promised within one feeder only, so each has its own last number; -1 makes 0 the
    // first one expected.
    int last[kThreads] = {-1, -1, -1, -1};
    for (const QByteArray& b : engine.handledSoFar()) {
        const QList<QByteArray> parts = b.split(':');
        const int t = parts[0].toInt();
        const int i = parts[1].toInt();
        EXPECT_EQ(i, last[t] + 1);
        last[t] = i;
    }
    EXPECT_EQ(engine.droppedMessages(), 0u);
}

TEST(FileTransferEngine, TheIncomingQueueIsBounded)
{
    RecordingApp app;
    TestEngine engine(app);
    for (int i = 0; i < 5000; ++i)
        engine.receiveMessage(QByteArray::number(i));
    // With no thread running nothing is drained, so everything beyond the bound is dropped. The
    // last one handled below is MaximumIncoming - 1: the newest messages are refused and the
    // oldest kept.
    EXPECT_EQ(engine.droppedMessages(), 5000u - FileTransmissionHandler::MaximumIncoming);
    while (engine.handledSoFar().size() < FileTransmissionHandler::MaximumIncoming)
        engine.innerFunction();
    EXPECT_EQ(engine.handledSoFar().back(), QByteArray::number(int(FileTransmissionHandler::MaximumIncoming) - 1));
}

TEST(FileTransferEngine, TestingInfoWithoutARecordingIsEmpty)
{
    RecordingApp app;
    FileReceiver receiver(app);
    const TransmittingFileInfo a = receiver.testingInfo();
    EXPECT_TRUE(a.fileName.isEmpty());
    EXPECT_EQ(a.handle, 0);
    EXPECT_EQ(a.expectedSize, 0);
}

TEST(FileTransferEngine, EndpointsDestroyedWhileDatagramsArrive)
{
    const QByteArray datagrams[] = {
        FileDatagram(FileDatagram::SnapshotPart, 0, 1, QByteArray(100, 's')).dgram(),
        FileDatagram(FileDatagram::TimeSyncValue, 0, 5, "12").dgram(),
        FileDatagram(FileDatagram::TimeSyncReceived, 0, 5).dgram(),
        FileDatagram(FileDatagram::StopRecording, 0, 5).dgram(),
        FileDatagram(FileDatagram::CloseFile, 3, 0).dgram(),
        QByteArray("noise"),
    };
    RecordingApp app;
    for (int round = 0; round < 1000; ++round) {
        auto receiver = std::make_unique<FileReceiver>(app);
        auto sender = std::make_unique<FileSender>(app);
        ASSERT_TRUE(receiver->startThread());
        ASSERT_TRUE(sender->startThread());
        std::atomic<bool> stop{false};
        // The feeder uses plain pointers, so it is joined before either endpoint is destroyed.
        FileReceiver* r = receiver.get();
        FileSender* s = sender.get();
        std::thread feeder([&] {
            for (int i = 0; !stop.load(); ++i) {
                r->receiveMessage(datagrams[i % 6]);
                s->receiveMessage(datagrams[(i + 3) % 6]);
                // The first 51 passes run without yielding, to build up a burst against both
                // queues.
                if (i > 50)
                    std::this_thread::yield();
            }
        });
        // Between 200 and 800 microseconds, changing with the round, so that destruction meets the
        // threads at different points of their cycle.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + round % 7 * 100));
        stop.store(true);
        feeder.join();
        // A burst is still queued, and being handled, when the endpoint goes.
        FileTransmissionHandler* doomed = round % 2 ? static_cast<FileTransmissionHandler*>(r) : s;
        for (int i = 0; i < 300; ++i)
            doomed->receiveMessage(datagrams[i % 6]);
        // Odd rounds destroy the receiver first and even rounds the sender, while the other
        // endpoint is still running.
        if (round % 2)
            receiver.reset();
        else
            sender.reset();
        // Empties the list of sent datagrams, which would otherwise grow over all 1000 rounds.
        app.takeSent();
    }
}
