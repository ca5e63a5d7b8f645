// The PC end against a recorder of the tests' own: a scripted peer that
// speaks the protocol's datagrams and file streams byte for byte (its own
// encoder, parser and TCP stream, nothing of the library's recorder), with
// a table of faults: lost, duplicated and reordered datagrams, a stop sent
// before the start's answer, a late copy of a start with a lost answer, a
// silent or reset stream, sizes no recording has, a recorder that falls
// silent and a wall clock that jumps. Each row ends with the file intact
// or its failure reported within a bound, and a clean recording right
// after it arrives whole: nothing is left wedged.
#include "filetransfer/filereceiver.h"
#include "filetransfer_fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

using filetransfer::FileReceiver;
using fttest::RecordingApp;
using fttest::waitFor;

namespace {

// ------------------------------------------------------------ wire form

enum : uint16_t {
    kStartRecording = 2,
    kRecordingStarted = 3,
    kStopRecording = 4,
    kRecordingStopped = 5,
    kSendFile = 6,
    kSendingFile = 7,
    kCloseFile = 8,
    kFileClosed = 9,
    kTimeSyncReset = 32,
    kTimeSyncResetAck = 33,
    kTimeSyncValue = 34,
    kTimeSyncReceived = 35,
    kUnknownHandle = 128,
};

struct Wire
{
    uint16_t type = 0xFFFF;
    uint16_t handle = 0;
    int64_t value = 0;
    QByteArray payload;
};

void putBig(QByteArray& out, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

uint64_t getBig(const QByteArray& in, int offset, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | uint8_t(offset + i < in.size() ? in[offset + i] : 0);
    return v;
}

QByteArray encode(uint16_t type, uint16_t handle, int64_t value, const QByteArray& payload = QByteArray())
{
    QByteArray out;
    putBig(out, 0xF17E, 2);
    putBig(out, type, 2);
    putBig(out, handle, 2);
    putBig(out, uint64_t(value), 8);
    putBig(out, uint64_t(payload.size()) & 0xFFFF, 2);
    return out + payload;
}

std::optional<Wire> decode(const QByteArray& bytes)
{
    if (bytes.size() < 16 || getBig(bytes, 0, 2) != 0xF17E)
        return std::nullopt;
    Wire w;
    w.type = uint16_t(getBig(bytes, 2, 2));
    w.handle = uint16_t(getBig(bytes, 4, 2));
    w.value = int64_t(getBig(bytes, 6, 8));
    w.payload = bytes.mid(16, int(getBig(bytes, 14, 2)));
    return w;
}

QByteArray times(int64_t a, int64_t b)
{
    QByteArray out;
    putBig(out, uint64_t(a), 8);
    putBig(out, uint64_t(b), 8);
    return out;
}

// ------------------------------------------------------------- the peer

enum class Stream {
    Whole, // the file, then waits for the PC to close
    ResetHalfway, // half of it, then a TCP reset
    Silent, // connects and sends nothing
};

struct Faults
{
    int dropEvery = 0; // every n-th datagram of each direction is lost
    int duplicateEvery = 0; // ... arrives twice
    int reorderEvery = 0; // ... arrives after the next one
    bool holdStartUntilStop = false; // starts are lost until the PC stopped
    bool lateStartCopy = false; // the first start comes again after the stop
    int lostStopAnswers = 0; // answers to stops that are lost
    std::optional<int64_t> announcedSize; // the size the stop's answer names
    Stream stream = Stream::Whole;
    bool newStreamPerPort = false; // a request on a new port streams again
    bool silentAfterStop = false; // the recorder leaves: no answer after a stop
    int lostStarts = 0; // the first starts that are lost
    bool wallClockBackAtStart = false; // the PC's wall clock jumps an hour back
};

// The wall clock as the library reads it, shifted by the tests.
std::atomic<int64_t> gWallShift{0};
DvTimeStamp shiftedWallClock()
{
    return QDateTime::currentMSecsSinceEpoch() + gWallShift.load();
}

// A recorder that answers as the protocol's recorder side does, by hand.
class ScriptedRecorder
{
public:
    explicit ScriptedRecorder(FileReceiver& pc, uint32_t seed = 31)
        : m_pc(pc)
        , m_seed(seed)
        , m_thread([this] { run(); })
    {
    }
    ~ScriptedRecorder()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
        for (std::thread& t : m_streams)
            t.join();
    }

    // From the PC's owner (with the engine's lock held): never blocks long.
    void fromPc(const QByteArray& bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inbox.push_back(bytes);
        m_wake.notify_all();
    }

    void setFaults(const Faults& f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_faults = f;
        m_count[0] = m_count[1] = 0;
        m_stopSeen = false;
        m_lateCopy.clear();
        m_lostStopAnswers = f.lostStopAnswers;
        m_lateCopyUsed = false;
        m_left = false;
        m_lostStarts = f.lostStarts;
    }
    void pcHasStopped()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopSeen = true;
    }
    int received(uint16_t type)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received[type];
    }
    QByteArray recording(uint16_t handle) const { return fttest::randomBytes(300 * 1024 + handle, handle * m_seed); }
    // Handles the PC closed, in order.
    std::vector<uint16_t> closed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }
    // The recording the last stop ended: the one the PC is to fetch. A copy
    // of a start that the link held back past the stop starts another.
    uint16_t stoppedHandle()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }

private:
    // Applies the link's faults to one datagram of a direction (0: to the
    // recorder, 1: to the PC); what is to be delivered now.
    std::vector<QByteArray> link(int direction, const QByteArray& bytes)
    {
        const int n = ++m_count[direction];
        std::vector<QByteArray> out;
        if (m_faults.dropEvery && n % m_faults.dropEvery == 0)
            return out;
        if (m_faults.reorderEvery && n % m_faults.reorderEvery == 0 && m_held[direction].isEmpty()) {
            m_held[direction] = bytes;
            return out;
        }
        out.push_back(bytes);
        if (m_faults.duplicateEvery && n % m_faults.duplicateEvery == 0)
            out.push_back(bytes);
        if (!m_held[direction].isEmpty()) {
            out.push_back(m_held[direction]);
            m_held[direction].clear();
        }
        return out;
    }

    // Answers leave once the peer's lock is released: the PC's engine
    // hands datagrams over with its own lock held.
    void answer(const QByteArray& bytes)
    {
        for (const QByteArray& b : link(1, bytes))
            m_outbox.push_back(b);
    }
    void deliver(std::unique_lock<std::mutex>& lock)
    {
        std::vector<QByteArray> out;
        out.swap(m_outbox);
        lock.unlock();
        for (const QByteArray& b : out)
            m_pc.receiveMessage(b);
        lock.lock();
    }

    void handle(const Wire& w, const QByteArray& raw)
    {
        ++m_received[w.type];
        if (m_left)
            return;
        switch (w.type) {
        case kStartRecording: {
            if (m_faults.wallClockBackAtStart)
                gWallShift = -3600 * 1000; // after the PC sent the start
            if (m_faults.holdStartUntilStop && !m_stopSeen)
                return;
            if (m_lostStarts > 0) {
                --m_lostStarts;
                return;
            }
            if (m_faults.lateStartCopy && m_lateCopy.isEmpty() && !m_lateCopyUsed)
                m_lateCopy = raw;
            const QString name = QString::fromUtf8(w.payload);
            if (name == m_name && m_files.count(m_current)) {
                answer(encode(kRecordingStarted, m_current, w.handle, times(m_start, 0).left(8)));
                return;
            }
            ++m_current;
            m_files[m_current] = recording(m_current);
            m_name = name;
            m_start = w.value + 3;
            answer(encode(kRecordingStarted, m_current, w.handle, times(m_start, 0).left(8)));
            return;
        }
        case kStopRecording: {
            m_name.clear();
            if (m_faults.silentAfterStop) {
                m_left = true;
                return;
            }
            const auto f = m_files.find(m_current);
            m_stopped = m_current;
            int64_t size = f == m_files.end() ? 0 : f->second.size();
            if (f != m_files.end() && m_faults.announcedSize)
                size = *m_faults.announcedSize;
            const QByteArray reply = encode(kRecordingStopped, m_current, size, times(m_start, w.value));
            if (m_lostStopAnswers > 0) {
                --m_lostStopAnswers;
                if (!m_lateCopy.isEmpty()) {
                    // The copy of the start that the network held back.
                    const QByteArray copy = m_lateCopy;
                    m_lateCopy.clear();
                    m_lateCopyUsed = true;
                    handle(*decode(copy), copy);
                }
                return;
            }
            answer(reply);
            return;
        }
        case kSendFile: {
            const auto f = m_files.find(w.handle);
            if (f == m_files.end()) {
                answer(encode(kUnknownHandle, w.handle, w.handle));
                return;
            }
            const uint16_t port = uint16_t(w.value & 0xFFFF);
            const bool again = m_faults.newStreamPerPort && m_streamPort[w.handle] != port;
            if (!m_streamPort.count(w.handle) || again) {
                m_streamPort[w.handle] = port;
                // Only the first stream of a file has the fault.
                const Stream mode = m_streamsOf[w.handle]++ == 0 ? m_faults.stream : Stream::Whole;
                m_streams.emplace_back([this, port, bytes = f->second, mode] { stream(port, bytes, mode); });
            }
            answer(encode(kSendingFile, w.handle, 0));
            return;
        }
        case kCloseFile:
            m_closed.push_back(w.handle);
            m_files.erase(w.handle);
            answer(encode(kFileClosed, w.handle, w.handle));
            return;
        case kTimeSyncReset:
            answer(encode(kTimeSyncResetAck, 0, 0));
            return;
        case kTimeSyncValue:
            answer(encode(kTimeSyncReceived, 0, w.value));
            return;
        default:
            return;
        }
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_quit) {
            if (m_inbox.empty()) {
                // A datagram held back for reordering leaves when nothing
                // follows it for a while.
                if (m_wake.wait_for(lock, std::chrono::milliseconds(20)) == std::cv_status::timeout) {
                    if (!m_held[0].isEmpty()) {
                        const QByteArray b = m_held[0];
                        m_held[0].clear();
                        if (auto w = decode(b))
                            handle(*w, b);
                    }
                    if (!m_held[1].isEmpty()) {
                        m_outbox.push_back(m_held[1]);
                        m_held[1].clear();
                    }
                    deliver(lock);
                }
                continue;
            }
            const QByteArray bytes = m_inbox.front();
            m_inbox.pop_front();
            for (const QByteArray& b : link(0, bytes))
                if (auto w = decode(b))
                    handle(*w, b);
            deliver(lock);
        }
    }

    void stream(uint16_t port, const QByteArray& bytes, Stream mode)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            return;
        }
        const qsizetype n = mode == Stream::Whole ? bytes.size() : mode == Stream::ResetHalfway ? bytes.size() / 2 : 0;
        for (qsizetype at = 0; at < n;) {
            const ssize_t w = ::send(fd, bytes.constData() + at, size_t(n - at), MSG_NOSIGNAL);
            if (w <= 0)
                break;
            at += w;
        }
        if (mode == Stream::ResetHalfway) {
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
            return;
        }
        // Waits for the PC to close the connection (or the test to end).
        char sink[4096];
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_quit)
                    break;
            }
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, sink, sizeof sink, 0) <= 0)
                break;
        }
        ::close(fd);
    }

    FileReceiver& m_pc;
    const uint32_t m_seed;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_inbox;
    std::vector<QByteArray> m_outbox;
    bool m_quit = false;
    Faults m_faults;
    int m_count[2] = {0, 0};
    QByteArray m_held[2];
    bool m_stopSeen = false;
    QByteArray m_lateCopy;
    bool m_lateCopyUsed = false;
    int m_lostStopAnswers = 0;
    int m_lostStarts = 0;
    bool m_left = false;
    std::map<uint16_t, int> m_received;
    uint16_t m_current = 0;
    uint16_t m_stopped = 0;
    QString m_name;
    int64_t m_start = 0;
    std::map<uint16_t, QByteArray> m_files;
    std::map<uint16_t, uint16_t> m_streamPort;
    std::map<uint16_t, int> m_streamsOf;
    std::vector<uint16_t> m_closed;
    std::vector<std::thread> m_streams;
    std::thread m_thread; // last: starts once everything else is built
};

class PcOwner : public RecordingApp
{
public:
    void sendMessage(const filetransfer::FileDatagram& d) override
    {
        if (peer)
            peer->fromPc(d.dgram());
    }
    ScriptedRecorder* peer = nullptr;
};

struct Row
{
    const char* name;
    Faults faults;
    bool intact; // the file arrives whole; otherwise its failure is reported
};

} // namespace

namespace {

// A PC end with its scripted recorder and short bounds.
struct Session
{
    explicit Session(uint32_t seed = 31)
        : pc(owner)
        , peer(std::make_unique<ScriptedRecorder>(pc, seed))
    {
        owner.peer = peer.get();
        pc.setRecorderAddress(QStringLiteral("127.0.0.1"));
        pc.setRequestTimeout(20);
        pc.setInactivityTimeout(300);
        pc.setConnectionTimeout(3000);
        pc.startThread();
    }
    ~Session()
    {
        pc.stopThread();
        owner.peer = nullptr;
        peer.reset();
    }
    bool started() { return waitFor([&] { return pc.testingInfo().handle != 0; }, 20000); }
    bool ended()
    {
        return waitFor([&] { return owner.completedFiles().size() + owner.failedFiles().size() > 0; }, 30000);
    }

    PcOwner owner;
    FileReceiver pc;
    std::unique_ptr<ScriptedRecorder> peer;
};

Faults with(const std::function<void(Faults&)>& set)
{
    Faults f;
    set(f);
    return f;
}

const Row kRows[] = {
    {"Clean", Faults{}, true},
    {"EveryThirdDatagramLost", with([](Faults& f) { f.dropEvery = 3; }), true},
    {"EveryDatagramTwice", with([](Faults& f) { f.duplicateEvery = 1; }), true},
    {"EverySecondDatagramLate", with([](Faults& f) { f.reorderEvery = 2; }), true},
    {"StopBeforeTheStartsAnswer", with([](Faults& f) { f.holdStartUntilStop = true; }), true},
    {"LateCopyOfTheStartAndALostStopAnswer", with([](Faults& f) {
         f.lateStartCopy = true;
         f.lostStopAnswers = 1;
     }),
     false},
    {"SilentStreamSentAgainOnRequest", with([](Faults& f) {
         f.stream = Stream::Silent;
         f.newStreamPerPort = true;
     }),
     true},
    {"SilentStreamNeverSentAgain", with([](Faults& f) { f.stream = Stream::Silent; }), false},
    {"ResetStreamSentAgainOnRequest", with([](Faults& f) {
         f.stream = Stream::ResetHalfway;
         f.newStreamPerPort = true;
     }),
     true},
    {"ResetStreamNeverSentAgain", with([](Faults& f) { f.stream = Stream::ResetHalfway; }), false},
    {"NegativeSize", with([](Faults& f) { f.announcedSize = -5; }), false},
    {"SizeOfTwoToThe62Bytes", with([](Faults& f) { f.announcedSize = int64_t(1) << 62; }), false},
    {"RecorderLeavesAfterTheStop", with([](Faults& f) { f.silentAfterStop = true; }), false},
    {"WallClockAnHourBackAfterTheFirstStart", with([](Faults& f) {
         f.wallClockBackAtStart = true;
         f.lostStarts = 3;
     }),
     true},
};

class FileTransferFaults : public testing::TestWithParam<Row>
{
};

} // namespace

TEST_P(FileTransferFaults, TheRecordingEndsIntactOrReportedAndTheNextOneArrives)
{
    const Row& row = GetParam();
    fttest::TempDir tmp;
    dvtypes_testSetClock(&shiftedWallClock);
    const auto restoreClock = qScopeGuard([] {
        dvtypes_testSetClock(nullptr);
        gWallShift = 0;
    });
    Session session;
    PcOwner& owner = session.owner;
    FileReceiver& pc = session.pc;
    ScriptedRecorder* peer = session.peer.get();
    pc.setRequestSends(40);
    pc.setReceiveAttempts(3);

    // The longest a faulty recording may take to be reported: the stop's
    // sends, three streams that fall silent, the closes.
    const int64_t boundMs = 40 * 20 + 3 * (3000 + 300) + 2000;
    int take = 0;
    auto record = [&](const Faults& faults, bool intact) {
        ++take;
        SCOPED_TRACE(take);
        const QString out = tmp.path(QStringLiteral("take-%1.bin").arg(take));
        peer->setFaults(faults);
        gWallShift = 0;
        const int endedBefore = owner.completedFiles().size() + owner.failedFiles().size();
        const int startsBefore = peer->received(kStartRecording);
        ASSERT_TRUE(pc.startRemoteRecording(out, DvTimeStamp_now()));
        if (faults.holdStartUntilStop) {
            ASSERT_TRUE(waitFor([&] { return peer->received(kStartRecording) > startsBefore; }, 20000));
            EXPECT_EQ(pc.testingInfo().handle, 0);
            pc.stopRemoteRecording(DvTimeStamp_now());
            peer->pcHasStopped();
        } else {
            ASSERT_TRUE(waitFor([&] { return pc.testingInfo().handle != 0; }, 20000));
            pc.stopRemoteRecording(DvTimeStamp_now());
        }
        const auto stopped = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitFor(
            [&] { return owner.completedFiles().size() + owner.failedFiles().size() > endedBefore; }, 60000));
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped);
        if (intact) {
            ASSERT_EQ(owner.completedFiles().size() + owner.failedFiles().size(), endedBefore + 1);
            EXPECT_EQ(owner.completedFiles().value(owner.completedFiles().size() - 1), out)
                << owner.reasons.join(QLatin1Char(';')).toStdString();
            EXPECT_TRUE(fttest::readFile(out) == peer->recording(peer->stoppedHandle()));
        } else {
            EXPECT_EQ(owner.failedFiles().value(owner.failedFiles().size() - 1), out);
            EXPECT_FALSE(QFileInfo::exists(out));
            EXPECT_LE(took.count(), boundMs);
        }
        // Nothing waits any more, and no temporary is left.
        EXPECT_TRUE(waitFor([&] { return !pc.haveQueuedRequest(); }, boundMs));
        EXPECT_TRUE(tmp.temporaries().isEmpty());
    };
    record(row.faults, row.intact);
    // A clean recording after it: the transport is not wedged.
    record(Faults{}, true);
}

INSTANTIATE_TEST_SUITE_P(Table, FileTransferFaults, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(FileTransferStray, TheRecordingOfALateStartIsClosedOnTheRecorder)
{
    fttest::TempDir tmp;
    Session session;
    PcOwner& owner = session.owner;
    FileReceiver& pc = session.pc;
    ScriptedRecorder* peer = session.peer.get();
    Faults lateCopy;
    lateCopy.lateStartCopy = true;
    lateCopy.lostStopAnswers = 1;
    peer->setFaults(lateCopy);
    const QString out = tmp.path("take.bin");
    ASSERT_TRUE(pc.startRemoteRecording(out, 1));
    ASSERT_TRUE(waitFor([&] { return pc.testingInfo().handle == 1; }, 20000));
    pc.stopRemoteRecording(2);
    ASSERT_TRUE(waitFor([&] { return !owner.failedFiles().isEmpty(); }, 20000));
    ASSERT_TRUE(waitFor([&] { return !pc.haveQueuedRequest(); }, 20000));
    // The recorder started handle 2 from the late copy; both are closed,
    // and the stop was not sent without limit.
    const std::vector<uint16_t> closed = peer->closed();
    EXPECT_NE(std::find(closed.begin(), closed.end(), 1), closed.end());
    EXPECT_NE(std::find(closed.begin(), closed.end(), 2), closed.end());
    EXPECT_LE(peer->received(kStopRecording), FileReceiver::DefaultRequestSends);
}

// ------------------------------------------------------------ targets

namespace {

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(FileReceiverTargets, ADeviceIsWrittenInPlace)
{
    // A pipe of the test's own stands for a device: a file that is not a
    // regular one takes the bytes itself and stays what it is.
    fttest::TempDir tmp;
    const QString out = tmp.path("take.fifo");
    const QByteArray outName = QFile::encodeName(out);
    ASSERT_EQ(::mkfifo(outName.constData(), 0600), 0);
    std::atomic<bool> stop{false};
    std::atomic<int64_t> drained{0};
    const int fd = ::open(outName.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::thread reader([&] {
        char buffer[65536];
        while (!stop.load()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0)
                    drained += n;
            }
        }
    });
    const auto joinReader = qScopeGuard([&] {
        stop = true;
        reader.join();
        ::close(fd);
    });
    Session s;
    ASSERT_TRUE(s.pc.startRemoteRecording(out, 1));
    ASSERT_TRUE(s.started());
    s.pc.stopRemoteRecording(2);
    ASSERT_TRUE(s.ended());
    EXPECT_EQ(s.owner.completedFiles(), QStringList{out}) << s.owner.reasons.join(QLatin1Char(';')).toStdString();
    struct stat st{};
    ASSERT_EQ(::lstat(outName.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(waitFor([&] { return drained.load() == s.peer->recording(1).size(); }, 10000)) << drained.load();
    EXPECT_EQ(entries(tmp.dir.path()), QStringList{QStringLiteral("take.fifo")});
}

TEST(FileReceiverTargets, ALinkBesideTheTargetIsNotFollowed)
{
    fttest::TempDir tmp;
    const QString out = tmp.path("take.bin");
    const QString victim = tmp.path("victim.txt");
    ASSERT_TRUE(fttest::writeFile(victim, "keep me"));
    ASSERT_TRUE(QFile::link(victim, out + ".part"));
    Session s;
    ASSERT_TRUE(s.pc.startRemoteRecording(out, 1));
    ASSERT_TRUE(s.started());
    s.pc.stopRemoteRecording(2);
    ASSERT_TRUE(s.ended());
    EXPECT_EQ(s.owner.completedFiles(), QStringList{out});
    EXPECT_EQ(fttest::readFile(victim), QByteArray("keep me"));
    EXPECT_TRUE(fttest::readFile(out) == s.peer->recording(1));
}

TEST(FileReceiverTargets, TwoReceivesIntoOneNameEachArriveWhole)
{
    fttest::TempDir tmp;
    const QString out = tmp.path("take.bin");
    Session a(31);
    Session b(57);
    ASSERT_TRUE(a.pc.startRemoteRecording(out, 1));
    ASSERT_TRUE(b.pc.startRemoteRecording(out, 1));
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());
    a.pc.stopRemoteRecording(2);
    b.pc.stopRemoteRecording(2);
    ASSERT_TRUE(a.ended());
    ASSERT_TRUE(b.ended());
    EXPECT_EQ(a.owner.completedFiles(), QStringList{out}) << a.owner.reasons.join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(b.owner.completedFiles(), QStringList{out}) << b.owner.reasons.join(QLatin1Char(';')).toStdString();
    const QByteArray last = fttest::readFile(out);
    EXPECT_TRUE(last == a.peer->recording(1) || last == b.peer->recording(1));
    EXPECT_EQ(entries(tmp.dir.path()), QStringList{QStringLiteral("take.bin")});
}

TEST(FileReceiverTargets, NothingIsLeftWhenARecordingEndsWithoutAFile)
{
    fttest::TempDir tmp;
    const QString out = tmp.path("take.bin");
    {
        Session s;
        ASSERT_TRUE(s.pc.startRemoteRecording(out, 1));
        ASSERT_TRUE(s.started());
    }
    EXPECT_TRUE(entries(tmp.dir.path()).isEmpty());
}
