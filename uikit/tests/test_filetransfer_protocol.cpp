// Both ends of the protocol: requests and answers, clock synchronisation
// with an injected clock, snapshots, recording control and its failures,
// and whole recordings over a lossy, duplicating link.
#include "filetransfer/filereceiver.h"
#include "filetransfer/filesender.h"
#include "filetransfer_fixtures.h"

#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace filetransfer;
using fttest::RecordingApp;
using fttest::waitFor;

namespace {

// The wall clock of the tests that run by hand, in milliseconds. It is atomic because it can be
// read through the installed clock function as well as from the test body.
std::atomic<int64_t> gNow{1000000};
DvTimeStamp fakeNow()
{
    return gNow.load();
}

// Tests that drive an endpoint by hand run on a clock of their own.
class ManualClock : public testing::Test
{
protected:
    // Sets the start value again for each test, because gNow is one global and the test before may
    // have moved it, even backwards.
    void SetUp() override
    {
        gNow = 1000000;
        // The installed clock holds for the whole process, not for one endpoint, so it has to be
        // taken out again in TearDown. GoogleTest runs TearDown after a failed ASSERT too.
        dvtypes_testSetClock(&fakeNow);
    }
    void TearDown() override { dvtypes_testSetClock(nullptr); }
    // Negative values are allowed: one test uses this to set the wall clock back.
    static void advance(int64_t ms) { gNow += ms; }
};

// One engine cycle; what it handed to the owner.
std::vector<FileDatagram> cycle(FileTransmissionHandler& engine, RecordingApp& app)
{
    // Runs the cycle on the calling thread. The tests that use this helper start no engine thread,
    // so nothing happens between two calls and an empty result really means that the cycle sent
    // nothing.
    engine.innerFunction();
    return app.takeSent();
}

// Sends the datagram through its wire form, so encoding and decoding are part of what is tested.
// Callers run a cycle afterwards before they look at the effect; tests that want the effect at
// once call handleMessage instead.
void deliver(FileTransmissionHandler& engine, const FileDatagram& d)
{
    engine.receiveMessage(d.dgram());
}

// Comparing the whole list also catches a datagram too many or a wrong order, which a search for
// one type would miss.
std::vector<uint32_t> types(const std::vector<FileDatagram>& sent)
{
    std::vector<uint32_t> out;
    for (const FileDatagram& d : sent)
        out.push_back(d.type);
    return out;
}

// Builds the payload of a stop's answer: 16 bytes, the start time first and then the end time,
// each as a big-endian 64-bit number.
QByteArray stoppedPayload(int64_t start, int64_t end)
{
    return int64ToBigEndian(start) + int64ToBigEndian(end);
}

// A recorder owner: "records" by writing the next prepared file.
class RecorderApp : public RecordingApp
{
public:
    explicit RecorderApp(const QString& folder)
        : m_folder(folder)
    {
    }
    // Writes the whole file at the start, so fileSize has to be set before the first start
    // request. The answer's time is the requested one plus 7, which lets a test tell the two
    // apart: a request for 100 is answered with 107.
    QString startRecording(const DvTimeStamp& requested, DvTimeStamp& actual) override
    {
        // Counts from 1, like the handles of a fresh sender, so contents(n) is what the recording
        // with handle n should hold as long as no handle is skipped.
        const int n = ++starts;
        const QString path = m_folder + QStringLiteral("/recorded-%1.bin").arg(n);
        fttest::writeFile(path, contents(n));
        actual = requested + 7;
        return path;
    }
    // The start is a fixed 1234, unlike the one startRecording gave, so a test can see that the
    // stop's answer takes both of its times from here.
    std::pair<DvTimeStamp, DvTimeStamp> stopRecording(const DvTimeStamp& at) override
    {
        ++stops;
        return {1234, at};
    }
    // Recomputed from the number alone: the seed differs for each recording, so mixing up two
    // files shows, and a test can compare without reading the recorder's file.
    QByteArray contents(int n) const { return fttest::randomBytes(fileSize, uint32_t(n) * 77u); }

    // Atomic because in the whole-recording test the engines run on threads of their own while the
    // test body reads the count.
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    int64_t fileSize = 1000;

private:
    QString m_folder;
};

} // namespace

// ------------------------------------------------------- clock synchronisation

using FileReceiverClock = ManualClock;

// Plays the recorder's side by hand and sets each round trip by moving the clock between sample
// and echo. The limit starts at 10010. A confirmed round trip makes it that time plus 10, and a
// refused one raises it by 10: after 900 the limit is 910, so 911 is refused, and then 920 lets
// the next 900 through.
TEST_F(FileReceiverClock, RoundTripsDecideTheConfirmations)
{
    struct Case {
        std::vector<int> roundTrips;
        std::vector<bool> confirmed;
    };
    const Case cases[] = {
        {{50, 40, 45}, {true, true, true}}, // limits 10010, 60, 50
        {{50, 61}, {true, false}},          // limit 60
        {{50, 59}, {true, true}},
        {{900, 911, 900}, {true, false, true}}, // limits 10010, 910, 920
    };
    for (const Case& c : cases) {
        RecordingApp app;
        FileReceiver rx(app);
        // Both clocks read gNow here, so advance() moves the round-trip time and the sample times
        // together.
        rx.setMonotonicClock(fakeNow);
        davrel::TimeSync sync;
        rx.setTimeSync(&sync);
        ASSERT_EQ(types(cycle(rx, app)), std::vector<uint32_t>{FileDatagram::TimeSyncReset});
        // Samples wait for this answer: the cycle before it sent the reset and nothing else.
        deliver(rx, FileDatagram(FileDatagram::TimeSyncResetAck, 0, 0));
        int confirms = 0;
        for (size_t i = 0; i < c.roundTrips.size(); ++i) {
            const auto sent = cycle(rx, app);
            ASSERT_EQ(types(sent), std::vector<uint32_t>{FileDatagram::TimeSyncValue});
            // The sample's value is the time of sending. It also identifies the sample, since the
            // echo has to bring the same number back.
            const int64_t v = sent[0].value;
            EXPECT_EQ(v, gNow.load());
            advance(c.roundTrips[i]);
            deliver(rx, FileDatagram(FileDatagram::TimeSyncReceived, 0, v));
            const auto answer = cycle(rx, app);
            if (c.confirmed[i]) {
                ++confirms;
                ASSERT_EQ(answer.size(), 1u);
                EXPECT_EQ(answer[0].type, FileDatagram::TimeSyncConfirm);
                EXPECT_EQ(answer[0].value, v);
            } else {
                EXPECT_TRUE(answer.empty());
            }
            // A stale echo changes nothing.
            deliver(rx, FileDatagram(FileDatagram::TimeSyncReceived, 0, v - 1));
            // The echo is one less than the sample's value, so it matches no sample and must not
            // produce a second confirmation.
            EXPECT_TRUE(cycle(rx, app).empty());
            // Fills the round up to 1000 ms in total, for example 50 + 950, which is when the next
            // sample is due at the top of the loop.
            advance(1000 - c.roundTrips[i]);
        }
        // Reached by the first row alone; in the last one the refused 911 leaves two confirmations
        // out of three samples.
        if (confirms == 3) {
            // From the third confirmation on, samples go every 10000 ms.
            EXPECT_TRUE(cycle(rx, app).empty());
            // The loop has already let 1000 ms pass since the last sample. With 8999 more it is
            // 9999 and nothing may go out; the next millisecond makes 10000.
            advance(9000 - 1);
            EXPECT_TRUE(cycle(rx, app).empty());
            advance(1);
            EXPECT_EQ(types(cycle(rx, app)), std::vector<uint32_t>{FileDatagram::TimeSyncValue});
        }
    }
}

// Setting the host's synchronisation again restarts the exchange when its content has changed, but
// not when it is the same as before.
TEST_F(FileReceiverClock, ANewSampleInTheHostSynchronisationRestartsTheExchange)
{
    RecordingApp app;
    FileReceiver rx(app);
    rx.setMonotonicClock(fakeNow);
    davrel::TimeSync sync;
    rx.setTimeSync(&sync);
    EXPECT_EQ(types(cycle(rx, app)), std::vector<uint32_t>{FileDatagram::TimeSyncReset});
    deliver(rx, FileDatagram(FileDatagram::TimeSyncResetAck, 0, 0));
    EXPECT_EQ(types(cycle(rx, app)), std::vector<uint32_t>{FileDatagram::TimeSyncValue});
    rx.setTimeSync(&sync); // unchanged: nothing restarts
    advance(1000);
    EXPECT_EQ(types(cycle(rx, app)), std::vector<uint32_t>{FileDatagram::TimeSyncValue});
    // The same object is passed again below with one more sample in it, so the restart has to
    // depend on what it holds and not on its address.
    sync.update(gNow.load(), gNow.load() + 500);
    rx.setTimeSync(&sync);
    EXPECT_EQ(types(cycle(rx, app)), std::vector<uint32_t>{FileDatagram::TimeSyncReset});
}

TEST_F(FileReceiverClock, AWallClockChangeDoesNotStopTheConfirmations)
{
    // The wall clock jumps an hour back while an echo is on its way; the
    // monotonic clock goes on.
    static std::atomic<int64_t> mono{0};
    // The variable is static so that the lambda below can read it without a capture. It is set
    // here rather than relied on from its initialiser, so that a repeated run of the test starts
    // from the same time.
    mono = 5000;
    RecordingApp app;
    FileReceiver rx(app);
    rx.setMonotonicClock([] { return int64_t(mono.load()); });
    for (int sample = 0; sample < 3; ++sample) {
        SCOPED_TRACE(sample);
        // No host synchronisation is set in this test, and the first cycle sends a sample without
        // a reset before it.
        const auto sent = cycle(rx, app);
        ASSERT_EQ(types(sent), std::vector<uint32_t>{FileDatagram::TimeSyncValue});
        // Between sample and echo the wall clock loses 3600000 ms while the monotonic clock gains
        // 40. Measured on the wall clock the round trip would be negative; the confirmation
        // expected below shows that it is not.
        if (sample == 0)
            advance(-3600 * 1000);
        mono += 40;
        deliver(rx, FileDatagram(FileDatagram::TimeSyncReceived, 0, sent[0].value));
        EXPECT_EQ(types(cycle(rx, app)), std::vector<uint32_t>{FileDatagram::TimeSyncConfirm});
        // 40 + 960 makes the 1000 ms after which the next sample is due.
        mono += 960;
        advance(1000);
    }
}

using FileSenderClock = ManualClock;

// Calls the sender's handlers directly, without datagrams on a link. A sample counts once a
// confirmation with the same value arrives; until then it is merely pending, and a reset discards
// it.
TEST_F(FileSenderClock, ConfirmationsTable)
{
    enum Step { Sample, BadSample, Confirm, ConfirmOther, Reset };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int samples;
    };
    const Case cases[] = {
        {"matching confirmation", {Sample, Confirm}, 1},
        {"confirmation of another sample", {Sample, ConfirmOther}, 0},
        {"confirmation after a reset", {Sample, Reset, Confirm}, 0},
        {"unreadable external time", {BadSample, Confirm}, 0},
        {"confirmed twice", {Sample, Confirm, Confirm}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingApp app;
        FileSender tx(app);
        for (Step s : c.steps) {
            switch (s) {
            case Sample:
                // The value 500 identifies the sample, and the payload carries the external time
                // as decimal text.
                tx.handleTimeSyncValue(FileDatagram(FileDatagram::TimeSyncValue, 0, 500, "2000500"));
                break;
            case BadSample:
                // The text is not a number, so no sample may come of it even though the
                // confirmation that follows names the right value.
                tx.handleTimeSyncValue(FileDatagram(FileDatagram::TimeSyncValue, 0, 500, "20x0"));
                break;
            case Confirm:
                tx.handleTimeSyncConfirm(FileDatagram(FileDatagram::TimeSyncConfirm, 0, 500));
                break;
            case ConfirmOther:
                // One off from the sample's 500, so it confirms nothing.
                tx.handleTimeSyncConfirm(FileDatagram(FileDatagram::TimeSyncConfirm, 0, 501));
                break;
            case Reset:
                tx.handleTimeSyncReset(FileDatagram(FileDatagram::TimeSyncReset, 0, 0));
                break;
            }
            advance(10);
        }
        EXPECT_EQ(tx.clockSync().isInitialized(), c.samples);
        // An echo has to carry the value back unchanged, because the receiver matches it against
        // the sample it sent.
        for (const FileDatagram& d : cycle(tx, app)) {
            if (d.type == FileDatagram::TimeSyncReceived) {
                EXPECT_EQ(d.value, 500);
            }
        }
    }
}

// ----------------------------------------------------------------- snapshots

TEST(FileReceiverSnapshots, AssemblyTable)
{
    struct Part {
        uint16_t index;
        int64_t number;
        int size;
    };
    struct Case {
        const char* what;
        std::vector<Part> parts;
        // Number and size of each snapshot that the owner should be handed, in order; empty when
        // the parts must not produce one.
        std::vector<std::pair<long, int>> delivered;
    };
    // 2049 full parts and a short one to end them. 2048 parts of 8192 bytes are exactly 16 MiB, so
    // the part with index 2048 is the one that passes the limit, and the end that follows must not
    // deliver anything.
    std::vector<Part> tooLarge;
    for (int i = 0; i <= 16 * 128; ++i)
        tooLarge.push_back({uint16_t(i), 4, 8192});
    tooLarge.push_back({uint16_t(16 * 128 + 1), 4, 10});
    // A part shorter than 8192 bytes ends a snapshot: 8192 + 8192 + 3616 gives 20000. When the
    // size is an exact multiple, only an empty part can mark the end, hence the two rows with
    // 16384 bytes. A part with a new number drops what was collected under the old one.
    const Case cases[] = {
        {"complete", {{0, 0, 8192}, {1, 0, 8192}, {2, 0, 3616}}, {{0, 20000}}},
        {"a part missing", {{0, 0, 8192}, {2, 0, 3616}}, {}},
        {"exact multiple of 8192", {{0, 0, 8192}, {1, 0, 8192}}, {}},
        {"exact multiple with its empty end", {{0, 0, 8192}, {1, 0, 8192}, {2, 0, 0}}, {{0, 16384}}},
        {"a new number mid-way", {{0, 0, 8192}, {0, 1, 5}, {1, 0, 100}}, {{1, 5}}},
        {"an oversized part", {{0, 3, 8193}}, {}},
        {"an oversized part mid-way", {{0, 3, 8192}, {1, 3, 9000}, {2, 3, 10}}, {}},
        {"two in a row", {{0, 5, 10}, {0, 6, 20}}, {{5, 10}, {6, 20}}},
        {"beyond 16 MiB", tooLarge, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingApp app;
        FileReceiver rx(app);
        QByteArray expected;
        for (const Part& p : c.parts) {
            // The seed mixes index and number, so parts that are swapped or taken from another
            // snapshot change the bytes and not just the count.
            const QByteArray payload = fttest::randomBytes(p.size, p.index + 100 * uint32_t(p.number));
            // No part has the number -2, so nothing is collected for the rows that deliver
            // nothing.
            if (p.number == (c.delivered.empty() ? -2 : c.delivered.back().first))
                expected += payload;
            rx.handleMessage(FileDatagram(FileDatagram::SnapshotPart, p.index, p.number, payload).dgram());
        }
        // Fatal on a mismatch, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(app.snapshots.size(), c.delivered.size());
        for (size_t i = 0; i < c.delivered.size(); ++i) {
            EXPECT_EQ(app.snapshots[i].first, c.delivered[i].first);
            EXPECT_EQ(app.snapshots[i].second.size(), c.delivered[i].second);
        }
        // The bytes are compared for rows with a single delivery; expected holds the parts of the
        // last delivered number alone, so the row with two is checked by number and size.
        if (c.delivered.size() == 1) {
            EXPECT_TRUE(app.snapshots.back().second == expected.right(c.delivered.back().second));
        }
    }
}

TEST(FileReceiverSnapshots, ShortDatagramsWithTheMagicAreNotSnapshots)
{
    RecordingApp app;
    FileReceiver rx(app);
    rx.handleMessage(QByteArray::fromHex("F17E"));
    // Two bytes of magic and 13 more make 15, one less than the 16-byte header, so there is no
    // complete header to read a type from.
    rx.handleMessage(QByteArray::fromHex("F17E") + QByteArray(13, '\0'));
    EXPECT_TRUE(app.snapshots.empty());
}

// The counterpart of the assembly table: an image is cut into parts of 8192 bytes, and an exact
// multiple gets an empty part at the end, without which the receiver would keep waiting. An empty
// image sends nothing at all.
TEST(FileSenderSnapshots, CuttingTable)
{
    struct Case {
        int size;
        std::vector<int> parts;
    };
    const Case cases[] = {
        {5, {5}}, {8192, {8192, 0}}, {20000, {8192, 8192, 3616}}, {0, {}}, {16384, {8192, 8192, 0}}};
    RecordingApp app;
    FileSender tx(app);
    // Runs on across the rows because they share one sender, which numbers its snapshots from 0.
    int64_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const QByteArray image = fttest::randomBytes(c.size, 9);
        ASSERT_TRUE(tx.newSnapShot(image));
        std::vector<FileDatagram> sent;
        // The longest rows give three parts, so three cycles are enough even if each sends no more
        // than one.
        for (int i = 0; i < 3; ++i)
            for (const FileDatagram& d : cycle(tx, app))
                sent.push_back(d);
        ASSERT_EQ(sent.size(), c.parts.size());
        QByteArray joined;
        for (size_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(sent[k].type, FileDatagram::SnapshotPart);
            // In a snapshot part the handle field carries the index of the part, not a recording's
            // handle.
            EXPECT_EQ(sent[k].handle, k);
            EXPECT_EQ(sent[k].value, number);
            EXPECT_EQ(sent[k].payload.size(), c.parts[k]);
            joined += sent[k].payload;
        }
        EXPECT_TRUE(joined == image);
        ++number; // an empty snapshot uses up its number too
    }
}

// -------------------------------------------------------- recording control

using FileReceiverControl = ManualClock;

TEST_F(FileReceiverControl, ARequestIsResentUntilAnswered)
{
    fttest::TempDir tmp;
    RecordingApp app;
    FileReceiver rx(app);
    rx.setMonotonicClock(fakeNow);
    const QString out = tmp.path("take.mp4");
    // 42 is the requested start time and travels as the value of the datagram.
    ASSERT_TRUE(rx.startRemoteRecording(out, 42));
    const auto first = cycle(rx, app);
    ASSERT_EQ(types(first), std::vector<uint32_t>{FileDatagram::StartRecording});
    EXPECT_EQ(first[0].handle, 0);
    EXPECT_EQ(first[0].value, 42);
    EXPECT_EQ(first[0].payload, out.toUtf8());
    // The repeat is due after 1000 ms without an answer: nothing at 999, the request again at
    // 1000.
    advance(999);
    EXPECT_TRUE(cycle(rx, app).empty());
    advance(1);
    // The repeat must equal the first datagram in every field, the time 42 included, so that the
    // recorder can recognise it as a copy and not start a second recording.
    EXPECT_EQ(cycle(rx, app), first);
    // Answered: the same start again sends nothing.
    deliver(rx, FileDatagram(FileDatagram::RecordingStarted, 1, 0, int64ToBigEndian(49)));
    // (Time samples may go out again now that no request waits.)
    for (const FileDatagram& d : cycle(rx, app))
        EXPECT_NE(d.type, FileDatagram::StartRecording);
    EXPECT_FALSE(rx.haveQueuedRequest());
    // The recorder's own start time from the answer's payload replaces the requested 42.
    EXPECT_EQ(rx.getStartOfRecording(), 49);
    // The same name while its recording runs counts as already done: the call succeeds although
    // the time differs. The 5000 ms that follow would be enough for several repeats if a request
    // had been queued.
    ASSERT_TRUE(rx.startRemoteRecording(out, 43));
    advance(5000);
    for (const FileDatagram& d : cycle(rx, app))
        EXPECT_NE(d.type, FileDatagram::StartRecording);
    // Another name: the current recording is closed (its partial file
    // deleted) before the new one starts.
    const QStringList partial = tmp.temporaries();
    ASSERT_EQ(partial.size(), 1);
    ASSERT_TRUE(rx.startRemoteRecording(tmp.path("next.mp4"), 44));
    // The partial file is gone as soon as the call returns, before any cycle has run.
    EXPECT_FALSE(QFileInfo::exists(partial[0]));
    const auto close = cycle(rx, app);
    // Only the close leaves now. The new start stays queued until the close is answered, since one
    // request is in flight at a time.
    ASSERT_EQ(types(close), std::vector<uint32_t>{FileDatagram::CloseFile});
    EXPECT_EQ(close[0].handle, 1);
    deliver(rx, FileDatagram(FileDatagram::FileClosed, 1, 1));
    EXPECT_EQ(types(cycle(rx, app)), std::vector<uint32_t>{FileDatagram::StartRecording});
}

// Two recordings overlap here: file a waits for its stream while b is being started. Answers
// repeated by the link must not be taken for answers to the newer request, or b would be filed
// under a's handle and its own start would no longer be repeated.
TEST_F(FileReceiverControl, LateDuplicateAnswersReleaseNothing)
{
    fttest::TempDir tmp;
    RecordingApp app;
    FileReceiver rx(app);
    rx.setMonotonicClock(fakeNow);
    rx.setRecorderAddress(QStringLiteral("127.0.0.1"));
    const QString a = tmp.path("a.bin");
    const QString b = tmp.path("b.bin");
    ASSERT_TRUE(rx.startRemoteRecording(a, 1));
    cycle(rx, app);
    deliver(rx, FileDatagram(FileDatagram::RecordingStarted, 1, 0, int64ToBigEndian(1)));
    cycle(rx, app);
    rx.stopRemoteRecording(2);
    EXPECT_EQ(types(cycle(rx, app)), std::vector<uint32_t>{FileDatagram::StopRecording});
    // The end stays 0 until the recorder has answered the stop; asking for it is not enough.
    EXPECT_EQ(rx.getEndOfRecording(), 0);
    deliver(rx, FileDatagram(FileDatagram::RecordingStopped, 1, 1000, stoppedPayload(1, 2)));
    const auto sendFile = cycle(rx, app);
    ASSERT_EQ(types(sendFile), std::vector<uint32_t>{FileDatagram::SendFile});
    // The answer's times: start and end of the recording.
    EXPECT_EQ(rx.getStartOfRecording(), 1);
    EXPECT_EQ(rx.getEndOfRecording(), 2);
    EXPECT_EQ(sendFile[0].handle, 1);
    // The value is the TCP port on which the PC waits for the stream, so it must be a real one.
    EXPECT_NE(sendFile[0].value, 0);
    // A new recording is asked for while file a waits for its stream.
    ASSERT_TRUE(rx.startRemoteRecording(b, 3));
    // This answer releases the request for file a, and the start of b, queued until now, goes out
    // in the same cycle.
    deliver(rx, FileDatagram(FileDatagram::SendingFile, 1, 0));
    EXPECT_EQ(types(cycle(rx, app)), std::vector<uint32_t>{FileDatagram::StartRecording});
    // Late duplicates of the answers about file a.
    deliver(rx, FileDatagram(FileDatagram::RecordingStarted, 1, 0, int64ToBigEndian(1)));
    deliver(rx, FileDatagram(FileDatagram::SendingFile, 1, 0));
    deliver(rx, FileDatagram(FileDatagram::RecordingStopped, 1, 1000, stoppedPayload(1, 2)));
    cycle(rx, app);
    // Still true, because b's start has not been answered by any of the three duplicates.
    EXPECT_TRUE(rx.haveQueuedRequest());
    long received = 0;
    long total = 0;
    rx.completion(a, received, total);
    // The total comes from the size in the stop's answer, and the duplicates must leave it as it
    // was.
    EXPECT_EQ(total, 1000);
    // The real answer moves b under the recorder's new handle; a stays.
    deliver(rx, FileDatagram(FileDatagram::RecordingStarted, 2, 0, int64ToBigEndian(3)));
    cycle(rx, app);
    EXPECT_FALSE(rx.haveQueuedRequest());
    EXPECT_EQ(rx.testingInfo().handle, 2);
    EXPECT_EQ(rx.testingInfo().fileName, b);
    rx.completion(a, received, total);
    EXPECT_EQ(total, 1000);
    // An answer about another handle does not release the request in flight.
    rx.stopRemoteRecording(4);
    cycle(rx, app);
    // The stop in flight is for handle 2, so an answer that names 7 must leave it waiting.
    deliver(rx, FileDatagram(FileDatagram::RecordingStopped, 7, 0, stoppedPayload(0, 0)));
    cycle(rx, app);
    EXPECT_TRUE(rx.haveQueuedRequest());
}

// Completion is read from the size of the temporary file on disk. The test writes that file itself
// to stand for bytes that have arrived, so no stream is needed.
TEST(FileReceiverFiles, CompletionTable)
{
    fttest::TempDir tmp;
    RecordingApp app;
    FileReceiver rx(app);
    rx.setRecorderAddress(QStringLiteral("127.0.0.1"));
    const QString out = tmp.path("take.bin");
    long received = -1;
    long total = -1;
    // A file the receiver does not know counts as finished, with both numbers set to 0. They start
    // at -1 so that it shows whether they were written.
    EXPECT_EQ(rx.completion(out, received, total), 1.0);
    EXPECT_EQ(received, 0);
    EXPECT_EQ(total, 0);
    ASSERT_TRUE(rx.startRemoteRecording(out, 1));
    const double nothing = rx.completion(out, received, total);
    // Before the stop's answer there are 0 bytes of 0, and a plain division would give a NaN.
    EXPECT_FALSE(std::isnan(nothing));
    EXPECT_EQ(nothing, 0.0);
    rx.handleMessage(FileDatagram(FileDatagram::RecordingStarted, 1, 0, int64ToBigEndian(1)).dgram());
    rx.handleMessage(FileDatagram(FileDatagram::RecordingStopped, 1, 1000, stoppedPayload(1, 2)).dgram());
    struct Case {
        int onDisk;
        double result;
        long total;
    };
    // When more bytes are there than were announced, the total becomes the received count plus
    // one: 1200 of 1201. The result then stays just below 1.0, so the file does not look finished.
    const Case cases[] = {{0, 0.0, 1000}, {400, 0.4, 1000}, {1000, 1.0, 1000}, {1200, 1200.0 / 1201.0, 1201}};
    ASSERT_EQ(tmp.temporaries().size(), 1);
    for (const Case& c : cases) {
        ASSERT_TRUE(fttest::writeFile(tmp.temporaries()[0], QByteArray(c.onDisk, 'x')));
        EXPECT_DOUBLE_EQ(rx.completion(out, received, total), c.result);
        EXPECT_EQ(received, c.onDisk);
        EXPECT_EQ(total, c.total);
    }
}

TEST(FileReceiverFiles, FailuresAreReportedAndLeaveTheOldFile)
{
    fttest::TempDir tmp;
    RecordingApp app;
    FileReceiver rx(app);
    rx.setRecorderAddress(QStringLiteral("127.0.0.1"));
    // This test runs on the real clock, so the time to wait for a connection is cut to 200 ms for
    // the last case.
    rx.setConnectionTimeout(200);
    // A target that cannot be created.
    EXPECT_FALSE(rx.startRemoteRecording(tmp.path("missing/folder/take.bin"), 1));
    EXPECT_EQ(app.failedFiles(), QStringList{tmp.path("missing/folder/take.bin")});
    // The target is tried before anything is queued, so a start that fails here leaves no request
    // behind for the recorder.
    EXPECT_FALSE(rx.haveQueuedRequest());
    // A second start while the first is unanswered.
    const QString a = tmp.path("a.bin");
    const QString b = tmp.path("b.bin");
    ASSERT_TRUE(fttest::writeFile(a, "the previous take"));
    ASSERT_TRUE(rx.startRemoteRecording(a, 1));
    // Refused because a's start is still unanswered. The refusal is reported as a failure of b and
    // leaves a's request and temporary file alone.
    EXPECT_FALSE(rx.startRemoteRecording(b, 1));
    EXPECT_EQ(app.failedFiles().size(), 2);
    EXPECT_EQ(tmp.temporaries().size(), 1); // a's only
    // UnknownHandle: a fails, its old content stays.
    rx.handleMessage(FileDatagram(FileDatagram::RecordingStarted, 1, 0, int64ToBigEndian(1)).dgram());
    rx.stopRemoteRecording(2);
    rx.handleMessage(FileDatagram(FileDatagram::RecordingStopped, 1, 50, stoppedPayload(1, 2)).dgram());
    rx.handleMessage(FileDatagram(FileDatagram::UnknownHandle, 1, 1).dgram());
    // No engine thread runs, so the predicate itself has to turn the engine until the failure
    // reaches the owner.
    ASSERT_TRUE(waitFor([&] { rx.generateMessages(); return app.failedFiles().size() == 3; }, 5000));
    EXPECT_EQ(app.failedFiles().last(), a);
    EXPECT_TRUE(app.completedFiles().isEmpty());
    // The bytes of a transfer go into a temporary beside the target, which is why a failed one
    // leaves the earlier take in place.
    EXPECT_EQ(fttest::readFile(a), QByteArray("the previous take"));
    EXPECT_TRUE(tmp.temporaries().isEmpty());
    // A recorder that never connects.
    ASSERT_TRUE(rx.startRemoteRecording(b, 3));
    rx.handleMessage(FileDatagram(FileDatagram::CloseFile, 1, 1).dgram());
    rx.handleMessage(FileDatagram(FileDatagram::FileClosed, 1, 1).dgram());
    rx.handleMessage(FileDatagram(FileDatagram::RecordingStarted, 2, 0, int64ToBigEndian(3)).dgram());
    rx.stopRemoteRecording(4);
    rx.handleMessage(FileDatagram(FileDatagram::RecordingStopped, 2, 50, stoppedPayload(3, 4)).dgram());
    // Nobody connects to the receiver's port, so the 200 ms set above run out and end the
    // transfer; the 5000 ms are just the bound of the test.
    ASSERT_TRUE(waitFor([&] { rx.generateMessages(); return app.failedFiles().size() == 4; }, 5000));
    EXPECT_EQ(app.failedFiles().last(), b);
    EXPECT_TRUE(app.reasons.last().contains(QStringLiteral("did not connect")));
}

TEST(FileReceiverFiles, ANewRecordingIntoAFileInTransferIsRefused)
{
    fttest::TempDir tmp;
    RecordingApp app;
    FileReceiver rx(app);
    rx.setRecorderAddress(QStringLiteral("127.0.0.1"));
    const QString a = tmp.path("a.bin");
    ASSERT_TRUE(rx.startRemoteRecording(a, 1));
    rx.handleMessage(FileDatagram(FileDatagram::RecordingStarted, 1, 0, int64ToBigEndian(1)).dgram());
    rx.stopRemoteRecording(2);
    rx.handleMessage(FileDatagram(FileDatagram::RecordingStopped, 1, 1000, stoppedPayload(1, 2)).dgram());
    ASSERT_EQ(tmp.temporaries().size(), 1);
    const QString partial = tmp.temporaries()[0];
    // Stands for 300 of the 1000 announced bytes, so that a refused start which truncated or
    // replaced the partial file would show below.
    ASSERT_TRUE(fttest::writeFile(partial, QByteArray(300, 'r')));
    EXPECT_FALSE(rx.startRemoteRecording(a, 3));
    // What failed is the second request, not the transfer that is running. Both have the same
    // name, so the checks on the partial file are what show that the first one goes on.
    EXPECT_EQ(app.failedFiles(), QStringList{a});
    EXPECT_EQ(QFileInfo(partial).size(), 300);
    EXPECT_EQ(tmp.temporaries().size(), 1);
}

TEST(FileReceiverFiles, CancelDeletesThePartialFileOnly)
{
    fttest::TempDir tmp;
    RecordingApp app;
    FileReceiver rx(app);
    const QString out = tmp.path("take.bin");
    ASSERT_TRUE(fttest::writeFile(out, "older"));
    ASSERT_TRUE(rx.startRemoteRecording(out, 1));
    EXPECT_EQ(tmp.temporaries().size(), 1);
    rx.cancelRemoteRecording(out);
    EXPECT_TRUE(tmp.temporaries().isEmpty());
    EXPECT_EQ(fttest::readFile(out), QByteArray("older"));
    // The close follows once the start is answered (one request in flight),
    // and the recording that the answer names is closed on the recorder too.
    EXPECT_EQ(types(cycle(rx, app)), std::vector<uint32_t>{FileDatagram::StartRecording});
    // The answer comes for a recording that was cancelled meanwhile. Its handle was unknown until
    // now, and without a close the recorder would keep that recording.
    rx.handleMessage(FileDatagram(FileDatagram::RecordingStarted, 4, 0, int64ToBigEndian(1)).dgram());
    auto sent = cycle(rx, app);
    ASSERT_EQ(types(sent), std::vector<uint32_t>{FileDatagram::CloseFile});
    // Answers whichever handle the first close named, because the second close, the one for handle
    // 4, waits for it.
    rx.handleMessage(FileDatagram(FileDatagram::FileClosed, sent[0].handle, sent[0].handle).dgram());
    sent = cycle(rx, app);
    ASSERT_EQ(types(sent), std::vector<uint32_t>{FileDatagram::CloseFile});
    EXPECT_EQ(sent[0].handle, 4);
    // Handle 0 means that there is no current recording: the late answer must not bring the
    // cancelled one back.
    EXPECT_EQ(rx.testingInfo().handle, 0);
}

// ---------------------------------------------------------------- recorder

namespace {

class WrappingSender : public FileSender
{
public:
    using FileSender::FileSender;
    // Puts the sender near the end of the 16-bit handles without 65534 recordings. It takes the
    // engine's mutex, since the members it sets are the engine's own state. The value current
    // counts as the last handle given out, so the search for the next one starts behind it.
    void presetHandles(uint16_t current, uint16_t taken, const QString& path)
    {
        davrel::Lock lock(mutex);
        currentHandle = current;
        files[taken] = new TransmittingFile(path, taken);
    }
};

} // namespace

// Each request may reach the recorder more than once, because the PC repeats it until an answer
// gets through. A copy therefore has to be answered again without being carried out again.
TEST(FileSenderControl, AnswersRepeatedRequestsAlike)
{
    fttest::TempDir tmp;
    RecorderApp app(tmp.dir.path());
    FileSender tx(app);
    const FileDatagram start(FileDatagram::StartRecording, 0, 100, "take");
    tx.handleMessage(start.dgram());
    tx.handleMessage(start.dgram());
    auto sent = cycle(tx, app);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(sent[0].type, FileDatagram::RecordingStarted);
    EXPECT_EQ(sent[0].handle, 1);
    // The requested 100 plus the 7 that RecorderApp adds.
    EXPECT_EQ(int64FromBigEndian(sent[0].payload), 107);
    EXPECT_EQ(app.starts.load(), 1);
    tx.handleMessage(FileDatagram(FileDatagram::StopRecording, 1, 200).dgram());
    sent = cycle(tx, app);
    ASSERT_EQ(sent.size(), 1u);
    // The value of a stop's answer is the size of the file, here the default of 1000 bytes.
    EXPECT_EQ(sent[0].value, 1000);
    EXPECT_EQ(sent[0].payload, stoppedPayload(1234, 200));
    // No file under the current handle any more: still answered, value 0.
    tx.handleMessage(FileDatagram(FileDatagram::CloseFile, 1, 0).dgram());
    // The handle is already gone with the first close, yet the second is answered the same way.
    // Otherwise a PC that lost the first answer would go on asking.
    tx.handleMessage(FileDatagram(FileDatagram::CloseFile, 1, 0).dgram());
    tx.handleMessage(FileDatagram(FileDatagram::StopRecording, 1, 300).dgram());
    tx.handleMessage(FileDatagram(FileDatagram::SendFile, 1, 5000).dgram());
    sent = cycle(tx, app);
    EXPECT_EQ(types(sent), (std::vector<uint32_t>{FileDatagram::FileClosed, FileDatagram::FileClosed,
                                                  FileDatagram::RecordingStopped, FileDatagram::UnknownHandle}));
    EXPECT_EQ(sent[2].value, 0);
    EXPECT_EQ(sent[3].handle, 1);
    // Two closes arrived, but the owner hears of the finished file once.
    EXPECT_EQ(app.completedFiles().size(), 1);
    // The next recording gets the next handle.
    tx.handleMessage(FileDatagram(FileDatagram::StartRecording, 0, 400, "second").dgram());
    sent = cycle(tx, app);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].handle, 2);
}

TEST(FileSenderControl, AFileIsSentAgainWhenAskedOnANewPort)
{
    fttest::TempDir tmp;
    RecorderApp app(tmp.dir.path());
    // Has to be set before the start request, because RecorderApp writes the file while it handles
    // that request.
    app.fileSize = 200000;
    FileSender tx(app);
    tx.handleMessage(FileDatagram(FileDatagram::StartRecording, 0, 100, "take").dgram());
    tx.handleMessage(FileDatagram(FileDatagram::StopRecording, 1, 200).dgram());
    cycle(tx, app);
    // The first stream is reset by the PC's side as soon as it connects.
    QTcpServer first;
    ASSERT_TRUE(first.listen(QHostAddress::LocalHost));
    tx.handleMessage(FileDatagram(FileDatagram::SendFile, 1, first.serverPort()).dgram());
    ASSERT_TRUE(first.waitForNewConnection(20000));
    QTcpSocket* peer = first.nextPendingConnection();
    // Linger switched on with a time of 0 makes closing the socket send a reset instead of an
    // orderly end, so the sender sees a broken connection.
    const linger reset{1, 0};
    ::setsockopt(int(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    peer->abort();
    // Asked again, on another port: the whole file comes again.
    QTcpServer second;
    ASSERT_TRUE(second.listen(QHostAddress::LocalHost));
    ASSERT_TRUE(waitFor(
        [&] {
            // Asks again in each round, as a PC without an answer does, since the sender may not
            // have noticed the reset of the first stream yet.
            tx.handleMessage(FileDatagram(FileDatagram::SendFile, 1, second.serverPort()).dgram());
            return second.waitForNewConnection(50);
        },
        20000));
    QTcpSocket* again = second.nextPendingConnection();
    QByteArray bytes;
    // No event loop runs, so waitForReadyRead does the reading. The loop stops at the full size or
    // after 20 seconds without data, and the comparison then fails on a short file.
    while (bytes.size() < app.fileSize && again->waitForReadyRead(20000))
        bytes += again->readAll();
    EXPECT_TRUE(bytes == app.contents(1));
    again->close();
}

// A request is recognised by more than its name. The copy carries the time 100 like the original
// and gets the old answer, while the same name with 400 is a new recording. Closing a file also
// ends the memory of its request.
TEST(FileSenderControl, LateCopyOfAStartAfterTheStopStartsNothing)
{
    fttest::TempDir tmp;
    RecorderApp app(tmp.dir.path());
    FileSender tx(app);
    const FileDatagram start(FileDatagram::StartRecording, 0, 100, "take");
    tx.handleMessage(start.dgram());
    auto sent = cycle(tx, app);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].handle, 1);
    tx.handleMessage(FileDatagram(FileDatagram::StopRecording, 1, 200).dgram());
    ASSERT_EQ(types(cycle(tx, app)), std::vector<uint32_t>{FileDatagram::RecordingStopped});
    // A re-sent copy of the start that was held up on the link arrives now.
    tx.handleMessage(start.dgram());
    sent = cycle(tx, app);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, FileDatagram::RecordingStarted);
    EXPECT_EQ(sent[0].handle, 1);
    // The repeated answer alone would not prove it: the count shows that the owner was not asked
    // to record again.
    EXPECT_EQ(app.starts.load(), 1);
    // The recording stays stopped: a stop is still answered for handle 1.
    tx.handleMessage(FileDatagram(FileDatagram::StopRecording, 1, 300).dgram());
    sent = cycle(tx, app);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, FileDatagram::RecordingStopped);
    EXPECT_EQ(sent[0].handle, 1);
    // A new request, even for the same name, starts the next recording.
    tx.handleMessage(FileDatagram(FileDatagram::StartRecording, 0, 400, "take").dgram());
    sent = cycle(tx, app);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].handle, 2);
    EXPECT_EQ(app.starts.load(), 2);
    // Once the earlier file is closed, the same request again is a new one.
    tx.handleMessage(FileDatagram(FileDatagram::StopRecording, 2, 500).dgram());
    tx.handleMessage(FileDatagram(FileDatagram::CloseFile, 2, 0).dgram());
    ASSERT_EQ(types(cycle(tx, app)),
              (std::vector<uint32_t>{FileDatagram::RecordingStopped, FileDatagram::FileClosed}));
    // The same bytes as the request that started handle 2. That file has been closed, so they now
    // start handle 3.
    tx.handleMessage(FileDatagram(FileDatagram::StartRecording, 0, 400, "take").dgram());
    sent = cycle(tx, app);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].handle, 3);
    EXPECT_EQ(app.starts.load(), 3);
}

TEST(FileSenderControl, HandlesSkipZeroAndTakenOnes)
{
    fttest::TempDir tmp;
    RecorderApp app(tmp.dir.path());
    WrappingSender tx(app);
    // The next handle would be 65535, which is taken. Counting on wraps the 16 bits to 0, which
    // stands for no recording and is skipped as well, so the new one gets 1.
    tx.presetHandles(65534, 65535, tmp.path("kept"));
    tx.handleMessage(FileDatagram(FileDatagram::StartRecording, 0, 1, "x").dgram());
    const auto sent = cycle(tx, app);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].handle, 1);
    // The file that was there before must still be found under its handle after the wrap.
    tx.handleMessage(FileDatagram(FileDatagram::SendFile, 65535, 0).dgram());
    EXPECT_EQ(types(cycle(tx, app)), std::vector<uint32_t>{FileDatagram::SendingFile});
}

// ---------------------------------------------------- whole recordings

namespace {

class LinkedApp : public RecorderApp
{
public:
    using RecorderApp::RecorderApp;
    // Keeps the base class's record of what was sent and then passes the datagram to the link,
    // which may lose, repeat or delay it. Without a link or a peer it is just recorded.
    void sendMessage(const FileDatagram& d) override
    {
        RecordingApp::sendMessage(d);
        if (link && peer)
            link->send(peer, d, direction);
    }
    // The link and the peer belong to the test. They are plain pointers, so they have to be set
    // before the engine threads start and stay valid until those have stopped.
    fttest::Link* link = nullptr;
    FileTransmissionHandler* peer = nullptr;
    // Tells the link which way a datagram goes: 0 from the PC to the recorder, 1 back.
    int direction = 0;
};

} // namespace

TEST(FileTransferCycle, TwoRecordingsOverALossyDuplicatingLink)
{
    fttest::TempDir tmp;
    // RecorderApp writes its files into this folder and does not create it.
    QDir().mkpath(tmp.path("recorder"));
    LinkedApp pcApp(tmp.path("unused"));
    LinkedApp recorderApp(tmp.path("recorder"));
    recorderApp.fileSize = 3 * 1024 * 1024;
    auto link = std::make_unique<fttest::Link>(fttest::Link::Faults{3, 5, 7, 30});
    FileReceiver pc(pcApp);
    FileSender recorder(recorderApp);
    pcApp.link = recorderApp.link = link.get();
    pcApp.peer = &recorder;
    recorderApp.peer = &pc;
    recorderApp.direction = 1;
    pc.setRecorderAddress(QStringLiteral("127.0.0.1"));
    // Repeats a lost request after 50 ms instead of the default 1000, which keeps the run short
    // despite the losses.
    pc.setRequestTimeout(50);
    // On every way out, failed assertions included: the engines stop and the
    // link's pump ends before the endpoints it delivers to are destroyed.
    const auto teardown = qScopeGuard([&] {
        pc.stopThread();
        recorder.stopThread();
        link.reset();
    });
    ASSERT_TRUE(pc.startThread());
    ASSERT_TRUE(recorder.startThread());

    const QString takes[] = {tmp.path("one.bin"), tmp.path("two.bin")};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pc.startRemoteRecording(takes[i], DvTimeStamp_now()));
        // A start is refused while another is unanswered, so the loop waits for the handle before
        // it goes on. It does not wait for the file: the second recording may begin while the
        // first is still being transferred.
        ASSERT_TRUE(waitFor([&] { return pc.testingInfo().handle == i + 1; }, 20000)) << i;
        pc.stopRemoteRecording(DvTimeStamp_now());
    }
    // Failures count too, so a failed transfer ends the wait at once and its reason is printed
    // below, instead of the full 60 seconds passing.
    ASSERT_TRUE(waitFor([&] { return pcApp.completedFiles().size() + pcApp.failedFiles().size() == 2; }, 60000));
    ASSERT_TRUE(waitFor([&] { return !pc.haveQueuedRequest(); }, 20000));
    // The recorder counts a file as completed when the PC closes it, so this shows that both
    // closes got through.
    ASSERT_TRUE(waitFor([&] { return recorderApp.completedFiles().size() == 2; }, 20000));
    EXPECT_TRUE(pcApp.failedFiles().isEmpty()) << pcApp.reasons.join(QLatin1Char(';')).toStdString();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(fttest::readFile(takes[i]) == recorderApp.contents(i + 1)) << i;
        EXPECT_TRUE(tmp.temporaries().isEmpty());
    }
    // Copies of a start must not have led to a third recording.
    EXPECT_EQ(recorderApp.starts.load(), 2);
    // Losses were healed by re-sending: some request went out more than once.
    // Which datagrams the link drops depends on the timing, so it need not be
    // a StartRecording; each of the four requests is needed twice at least.
    const int requestsSent = link->sentOfType(FileDatagram::StartRecording)
                             + link->sentOfType(FileDatagram::StopRecording) + link->sentOfType(FileDatagram::SendFile)
                             + link->sentOfType(FileDatagram::CloseFile);
    // Two recordings with four requests each need 8 datagrams when nothing is lost, so a ninth
    // proves a repeat.
    EXPECT_GT(requestsSent, 8);
}
