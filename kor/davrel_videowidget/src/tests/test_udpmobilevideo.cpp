// The phone transport: snapshot decoding, what happens without a phone,
// the output files, complete and failed transfers, the phone's address
// under concurrent use (for ThreadSanitizer), the recording's end time from
// the phone's answer, and the cancel messages that leave before the
// transport goes.

#include "phonetesttools.h"
#include "qtleaks.h"
#include "udpmobilevideo.h"

#include "filetransfer/filedatagram.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFileInfo>
#include <QNetworkDatagram>

#include <atomic>
#include <thread>

using namespace phonetest;
using filetransfer::FileDatagram;

namespace {

// A 2 x 2 picture of four colours: red, green / blue, white.
QImage fourColours()
{
    // The constructor leaves the pixels uninitialised, so the four calls below must cover the
    // whole 2 x 2 picture. Four different colours make each mirroring and the half turn
    // recognisable by the corners.
    QImage image(2, 2, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(255, 0, 0));
    image.setPixel(1, 0, qRgb(0, 255, 0));
    image.setPixel(0, 1, qRgb(0, 0, 255));
    image.setPixel(1, 1, qRgb(255, 255, 255));
    return image;
}

// Encodes the picture in memory. PNG is lossless, so the tests can compare decoded colours exactly
// instead of within a tolerance.
QByteArray png(const QImage& image)
{
    QByteArray bytes;
    // The buffer writes into bytes through the pointer, so bytes has to be declared first and
    // outlive it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds a snapshot whose image starts at offset n. The full header has 12 bytes: the offset in
// two bytes, high byte first, one fixed byte, the flags and eight bytes of time. A smaller n cuts
// the header short: with n = 4 the time is gone, with n = 2 the flags too. A larger n pads it: n =
// 20 adds eight zero bytes before the image.
QByteArray snapshot(int n, int flags, qint64 ms, const QByteArray& image)
{
    QByteArray header;
    // The offset is written as given, whatever length the header ends up with: 12 becomes 00 0c,
    // 20 becomes 00 14.
    header.append(char((n >> 8) & 0xff)).append(char(n & 0xff)).append(char(0x55)).append(char(flags));
    header.append(filetransfer::int64ToBigEndian(ms));
    // The clamp keeps the cut within the 12 bytes built above; a larger n is reached by the
    // padding further down.
    QByteArray bytes = header.left(std::max(0, std::min(n, 12)));
    // The two offset bytes stay even for an n below 2, as the offset itself has to be in the
    // snapshot to be read.
    if (bytes.size() < 2)
        bytes = header.left(2);
    while (bytes.size() < n)
        bytes.append(char(0));
    return bytes + image;
}

// The phone's side of a socket: what the transport sends it.
struct PhoneSocket {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide; they
    // hand socket.localPort() to the transport.
    PhoneSocket() { socket.bind(QHostAddress::LocalHost, 0); }
    // Empties the socket without waiting. What it returns is gone from the socket, so waitForType
    // keeps its own copy in got.
    std::vector<FileDatagram> take()
    {
        std::vector<FileDatagram> out;
        while (socket.hasPendingDatagrams())
            out.push_back(FileDatagram(socket.receiveDatagram().data()));
        return out;
    }
    // Collects into got until a datagram of the type (and handle, unless
    // -1) is among them.
    bool waitForType(uint32_t type, int handle = -1)
    {
        // Polls for up to 10 seconds. A datagram that came in during an earlier wait still counts,
        // because got is kept between calls. To wait for a second datagram of the same type, a
        // test must clear got first, or the old one ends the wait at once.
        return waitFor(
            [&] {
                for (const FileDatagram& d : take())
                    got.push_back(d);
                // The search covers everything collected so far and not just the new datagrams, so
                // the order in which the types arrive does not matter.
                for (const FileDatagram& d : got)
                    if (d.type == type && (handle < 0 || d.handle == handle))
                        return true;
                return false;
            },
            10000);
    }
    QUdpSocket socket;
    std::vector<FileDatagram> got;
};

TEST(UdpMobileVideoSnapshot, DecodingTable)
{
    app();
    const QImage colours = fourColours();
    const QByteArray image = png(colours);
    // The time needs more than 32 bits and has odd milliseconds, so a value cut to 32 bits or
    // rounded to seconds would not compare equal.
    const qint64 when = 1777549956123;
    struct Row {
        const char* what;
        QByteArray bytes;
        // When false, the loop checks just the refusal, and the colours and time of the row are
        // placeholders.
        bool decoded;
        // Expected corner colours (top left, top right, bottom left) and time.
        QRgb topLeft, topRight, bottomLeft;
        // 0 where the offset leaves no room for the time in the header.
        qint64 ms;
    };
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255);
    // Bit 0 of the flags swaps left and right, bit 1 top and bottom: flags 1 brings green to the
    // top left, 2 blue, 3 white. 0xfc has both bits clear, so its picture stays as it is. The
    // bytes ff ff read as the signed offset -1, and 7f 00 is 32512, far past the end. The 4097 x 1
    // row carries all 3 * 4097 bytes its header promises, so missing data is not the ground for
    // its refusal.
    const Row rows[] = {
        {"flags 0", snapshot(12, 0, when, image), true, red, green, blue, when},
        {"flags 1: mirrored horizontally", snapshot(12, 1, when, image), true, green, red, white, when},
        {"flags 2: mirrored vertically", snapshot(12, 2, when, image), true, blue, white, red, when},
        {"flags 3: turned by 180 degrees", snapshot(12, 3, when, image), true, white, blue, green, when},
        {"more flag bits than two", snapshot(12, 0xfc, when, image), true, red, green, blue, when},
        {"offset beyond the header", snapshot(20, 0, when, image), true, red, green, blue, when},
        {"offset 4: the time lies beyond it", snapshot(4, 3, when, image), true, white, blue, green, 0},
        {"offset 2: no flags either", snapshot(2, 3, when, image), true, red, green, blue, 0},
        {"negative offset", QByteArray("\xff\xff", 2) + QByteArray(10, 0) + image, false, 0, 0, 0, 0},
        {"offset beyond the snapshot", snapshot(12, 0, when, image).replace(0, 2, QByteArray("\x7f\x00", 2)), false,
         0, 0, 0, 0},
        {"no image bytes", snapshot(12, 0, when, QByteArray()), false, 0, 0, 0, 0},
        {"image bytes that do not decode", snapshot(12, 0, when, QByteArray("not an image at all")), false, 0, 0, 0, 0},
        {"a header that claims 5000 x 5000 pixels",
         snapshot(12, 0, when, QByteArray("P6\n5000 5000\n255\n") + QByteArray(30, '\x7f')), false, 0, 0, 0, 0},
        {"a header that claims 4097 x 1 pixels",
         snapshot(12, 0, when, QByteArray("P6\n4097 1\n255\n") + QByteArray(3 * 4097, '\x7f')), false, 0, 0, 0, 0},
        {"a single byte", QByteArray(1, 0), false, 0, 0, 0, 0},
        {"empty", QByteArray(), false, 0, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        QImage decoded;
        QDateTime time;
        // An assertion rather than an expectation: after a wrong result the picture below may be
        // null, and its pixels must not be read.
        ASSERT_EQ(UdpMobileVideo::decodeSnapshot(r.bytes, &decoded, &time), r.decoded);
        if (!r.decoded)
            continue;
        // Checked before the pixels, since reading outside the picture is invalid.
        ASSERT_EQ(decoded.size(), QSize(2, 2));
        // The alpha byte is set to ff, as in the values made by qRgb, so the comparison depends on
        // the colour alone, whatever format the decoder chose.
        EXPECT_EQ(decoded.pixel(0, 0) | 0xff000000, r.topLeft);
        EXPECT_EQ(decoded.pixel(1, 0) | 0xff000000, r.topRight);
        EXPECT_EQ(decoded.pixel(0, 1) | 0xff000000, r.bottomLeft);
        EXPECT_EQ(time.toMSecsSinceEpoch(), r.ms);
    }
}

TEST(UdpMobileVideoSnapshot, ASnapshotIsEmittedAsAnImage)
{
    app();
    UdpMobileVideo video;
    std::vector<std::pair<QImage, QDateTime>> images;
    // The handler runs inside the emission, which lets the test look at the list right after the
    // calls without running the event loop.
    QObject::connect(&video, &UdpMobileVideo::imageReceived,
                     [&](const QImage& image, QDateTime time) { images.push_back({image, time}); });
    video.snapshotReceived(1, snapshot(12, 3, 5000, png(fourColours())));
    // A snapshot that cannot be decoded emits nothing: the count below stays at one.
    video.snapshotReceived(2, snapshot(12, 0, 5000, QByteArray("garbage")));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].first.pixel(0, 0) | 0xff000000, qRgb(255, 255, 255));
    EXPECT_EQ(images[0].second.toMSecsSinceEpoch(), 5000);
}

TEST(UdpMobileVideoInterfaces, CastsAndDefaults)
{
    app();
    UdpMobileVideo video;
    // With several base classes an interface can lie at another address than the object.
    // qobject_cast finds it through the class's meta-object and gives null for an interface not
    // declared there, so equality with the static_cast checks the declaration too.
    EXPECT_EQ(qobject_cast<IRemoteRecorder*>(&video), static_cast<IRemoteRecorder*>(&video));
    EXPECT_EQ(qobject_cast<IVideoRecorder*>(&video), static_cast<IVideoRecorder*>(&video));
    EXPECT_EQ(video.hostAddress(), QString());
    EXPECT_EQ(video.remotePort(), 0);
    EXPECT_FALSE(video.isReadyForRecord());
    EXPECT_FALSE(video.isRecording());
    EXPECT_EQ(video.getOutputFile(), QString());
    EXPECT_EQ(video.getStartOfRecording(), 0);
    EXPECT_EQ(video.getEndOfRecording(), 0);
    EXPECT_TRUE(video.activeFiles().isEmpty());
}

TEST(UdpMobileVideoNoPhone, RequestsAreRefusedAndStartIsReported)
{
    app();
    TempDir tmp;
    UdpMobileVideo video;
    int sent = 0, started = 0;
    QObject::connect(&video, &UdpMobileVideo::sendVideoMessage, [&] { ++sent; });
    QObject::connect(&video, &UdpMobileVideo::remoteRecordingStarted, [&] { ++started; });
    QStringList* errors = recordTexts(&video, &UdpMobileVideo::errorOccurred, &video);
    QStringList* failed = recordTexts(&video, &UdpMobileVideo::fileTransferFailed, &video);

    // Called directly, the refusal shows in the return value and raises no error text; start() has
    // no return value to look at and reports through errorOccurred.
    EXPECT_FALSE(video.startRemoteRecording(tmp.path("a.mp4"), 1000));
    video.stopRemoteRecording(2000);
    video.start(); // no output file: nothing at all
    EXPECT_TRUE(errors->isEmpty());
    video.setOutputFile(tmp.path("a.mp4"));
    video.start();
    ASSERT_EQ(errors->size(), 1);
    // The message must name the file, but what follows the name is left open.
    EXPECT_TRUE(errors->at(0).startsWith(QStringLiteral("Failed to start remote recording of ") + tmp.path("a.mp4")))
        << errors->at(0).toStdString();
    EXPECT_FALSE(video.isRecording());
    EXPECT_TRUE(receivingFiles(tmp.path("a.mp4")).isEmpty());
    // Gives queued work 100 ms to run, so that a message or signal sent late would be counted
    // before the checks for none.
    spin(100);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(failed->isEmpty());
}

TEST(UdpMobileVideoNoPhone, ClearingThePortReportsTheCameraGone)
{
    app();
    UdpMobileVideo video;
    std::vector<bool> reports;
    QObject::connect(&video, &UdpMobileVideo::cameraConnected, [&](bool c) { reports.push_back(c); });
    video.setHostAddress(QHostAddress(QHostAddress::LocalHost), 5000);
    // Setting an address does not announce a camera, although the transport counts as ready from
    // then on; nothing has to answer on port 5000 for that.
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(video.isReadyForRecord());
    EXPECT_EQ(video.remotePort(), 5000);
    EXPECT_EQ(video.remoteAddress(), QHostAddress(QHostAddress::LocalHost));
    video.setHostAddress(QHostAddress(), 0);
    // Exactly one report, and it is false: clearing the address is announced once.
    EXPECT_EQ(reports, std::vector<bool>{false});
    EXPECT_FALSE(video.isReadyForRecord());
}

TEST(UdpMobileVideoFiles, OutputFilesAndTheirEnd)
{
    app();
    UdpMobileVideo video;
    QStringList* complete = recordTexts(&video, &UdpMobileVideo::fileCompletelyReceived, &video);
    QStringList* failed = recordTexts(&video, &UdpMobileVideo::fileTransferFailed, &video);
    QStringList* errors = recordTexts(&video, &UdpMobileVideo::errorOccurred, &video);
    video.setOutputFile(QStringLiteral("/x/A.mp4"));
    // A second file does not replace the first. B becomes the current one while A stays behind it,
    // and A is current again once B has ended.
    video.setOutputFile(QStringLiteral("/x/B.mp4"));
    EXPECT_EQ(video.getOutputFile(), QStringLiteral("/x/B.mp4"));
    video.fileComplete(QStringLiteral("/x/B.mp4"));
    EXPECT_EQ(*complete, QStringList{QStringLiteral("/x/B.mp4")});
    EXPECT_EQ(video.getOutputFile(), QStringLiteral("/x/A.mp4"));
    // A failed transfer is announced as failed, never as complete.
    video.fileFailed(QStringLiteral("/x/A.mp4"), QStringLiteral("the connection ended after 5 of 10 bytes"));
    EXPECT_EQ(*complete, QStringList{QStringLiteral("/x/B.mp4")});
    EXPECT_EQ(*failed, QStringList{QStringLiteral("/x/A.mp4")});
    // One error for the one failure; the completed file added none.
    ASSERT_EQ(errors->size(), 1);
    EXPECT_TRUE(errors->at(0).contains(QStringLiteral("the connection ended after 5 of 10 bytes")));
    // With both files ended, one complete and one failed, no output file is left.
    EXPECT_EQ(video.getOutputFile(), QString());
}

// The reason of a failed file is there when fileTransferFailed arrives,
// before errorOccurred, so that whoever hears of the failure first (the
// phone-camera command waits for the view's report of it) can name it.
TEST(UdpMobileVideoFiles, TheReasonIsKnownWhenTheFailureIsAnnounced)
{
    app();
    UdpMobileVideo video;
    QString reasonAtFailure;
    // The direct connection makes the handler ask for the reason during the emission itself. A
    // queued one would run later and show nothing about the order.
    QObject::connect(&video, &UdpMobileVideo::fileTransferFailed, &video,
                     [&](const QString& name) { reasonAtFailure = video.failureOf(name); }, Qt::DirectConnection);
    video.setOutputFile(QStringLiteral("/x/A.mp4"));
    // Before the failure the file has no reason, so the text found later comes from fileFailed.
    EXPECT_EQ(video.failureOf(QStringLiteral("/x/A.mp4")), QString());
    video.fileFailed(QStringLiteral("/x/A.mp4"), QStringLiteral("cannot write /x/.receiving-1: No space left on device"));
    EXPECT_TRUE(reasonAtFailure.contains(QStringLiteral("No space left on device"))) << reasonAtFailure.toStdString();
    EXPECT_TRUE(reasonAtFailure.contains(QStringLiteral("/x/A.mp4"))) << reasonAtFailure.toStdString();
}

// The phone's address and port are written by the host's thread, read by
// the engine thread (sendMessage) and by the owner's thread
// (innerSendMessage): under ThreadSanitizer an unguarded member is a race.
TEST(UdpMobileVideoThreads, TheAddressIsGuarded)
{
    app();
    PhoneSocket phone;
    UdpMobileVideo video;
    // Atomic because three threads use these two; plain variables would themselves be reported as
    // races.
    std::atomic<bool> stop{false};
    std::atomic<int> messages{0};
    // Without a context object the handler runs in whichever thread emits, here the engine thread,
    // while the test's thread reads the counter.
    QObject::connect(&video, &UdpMobileVideo::sendVideoMessage, [&] { messages.fetch_add(1); });
    std::thread host([&] {
        for (int i = 0; !stop.load(); ++i) {
            video.setHostAddress(QHostAddress(i % 2 ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2")),
                                 phone.socket.localPort());
            (void)video.isReadyForRecord();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread engine([&] {
        for (int i = 0; !stop.load(); ++i) {
            video.sendMessage(FileDatagram(FileDatagram::TimeSyncValue, 0, i, QByteArray::number(i)));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The owner's thread writes the queued datagrams meanwhile.
    waitFor([&] { return messages.load() > 200; }, 20000);
    spin(200);
    // Both threads use the transport and the locals by reference, so they must end before those
    // go. Destroying a thread that was not joined would end the process, which is why no assertion
    // may leave the test before the joins.
    stop = true;
    host.join();
    engine.join();
    // The wait above ignores its result; a timeout shows here, after the threads have ended.
    EXPECT_GT(messages.load(), 200);
    spin(100);
    EXPECT_FALSE(phone.take().empty());
}

// The recording's times come from the phone's answers; the end is no
// longer always 0.
TEST(UdpMobileVideoRecording, StartAndEndFromThePhone)
{
    app();
    TempDir tmp;
    PhoneSocket phone;
    UdpMobileVideo video;
    int started = 0;
    QObject::connect(&video, &UdpMobileVideo::remoteRecordingStarted, [&] { ++started; });
    video.setHostAddress(QHostAddress(QHostAddress::LocalHost), phone.socket.localPort());
    const QString file = tmp.path("take.mp4");
    video.setOutputFile(file);
    video.start();
    // The state and the signal are checked before the phone has answered: a sent request is enough
    // for both.
    EXPECT_TRUE(video.isRecording());
    EXPECT_EQ(started, 1);
    ASSERT_TRUE(phone.waitForType(FileDatagram::StartRecording));
    // Listed while it records: nothing on disk, nothing expected yet.
    QList<UdpMobileVideo::ActiveFile> active = video.activeFiles();
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].fileName, file);
    EXPECT_EQ(active[0].received, 0);
    EXPECT_EQ(active[0].total, 0);
    // The answer carries handle 1, that of the first file, and the start time as eight bytes. The
    // transport may act on it later, hence the wait.
    video.receiveMessage(FileDatagram(FileDatagram::RecordingStarted, 1, 0, filetransfer::int64ToBigEndian(1000)).dgram());
    ASSERT_TRUE(waitFor([&] { return video.getStartOfRecording() == 1000; }, 10000));
    EXPECT_EQ(video.getEndOfRecording(), 0);
    video.stop();
    // False as soon as stop() returns, although the end time comes with the phone's answer further
    // down.
    EXPECT_FALSE(video.isRecording());
    ASSERT_TRUE(phone.waitForType(FileDatagram::StopRecording));
    // 4096 is the size of the recorded file and shows up as total below; the data holds the start
    // and then the end, 1000 and 4000.
    video.receiveMessage(FileDatagram(FileDatagram::RecordingStopped, 1, 4096,
                                      filetransfer::int64ToBigEndian(1000) + filetransfer::int64ToBigEndian(4000))
                             .dgram());
    ASSERT_TRUE(waitFor([&] { return video.getEndOfRecording() == 4000; }, 10000));
    EXPECT_EQ(video.getStartOfRecording(), 1000);
    ASSERT_TRUE(phone.waitForType(FileDatagram::SendFile));
    // (Answered, as the phone does: the next request may leave.)
    video.receiveMessage(FileDatagram(FileDatagram::SendingFile, 1, 0).dgram());
    active = video.activeFiles();
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].total, 4096);
    EXPECT_EQ(active[0].received, 0);
    // Cancelled: no longer listed, announced as failed, the partial file gone.
    QStringList* failed = recordTexts(&video, &UdpMobileVideo::fileTransferFailed, &video);
    // The failure and the empty list are checked right after the call, so cancelling does its
    // local part before it returns; the message to the phone is waited for separately.
    video.cancelRemoteRecording(file);
    EXPECT_EQ(*failed, QStringList{file});
    EXPECT_TRUE(video.activeFiles().isEmpty());
    EXPECT_TRUE(receivingFiles(file).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file));
    phone.got.clear();
    ASSERT_TRUE(phone.waitForType(FileDatagram::CloseFile));
}

// Destroyed with two files still listed (one waiting for its stream, one
// recording): the phone is told of both, although the second cancel waits
// behind the first for an answer that can no longer come.
TEST(UdpMobileVideoRecording, CancelMessagesLeaveBeforeTheTransportGoes)
{
    app();
    TempDir tmp;
    PhoneSocket phone;
    // On the heap because the test itself destroys it midway and then listens to what the phone
    // received.
    auto* video = new UdpMobileVideo;
    video->setHostAddress(QHostAddress(QHostAddress::LocalHost), phone.socket.localPort());
    const QString a = tmp.path("a.mp4");
    const QString b = tmp.path("b.mp4");
    ASSERT_TRUE(video->startRemoteRecording(a, 0));
    video->setOutputFile(a);
    ASSERT_TRUE(phone.waitForType(FileDatagram::StartRecording, -1));
    video->receiveMessage(FileDatagram(FileDatagram::RecordingStarted, 1, 0, filetransfer::int64ToBigEndian(1)).dgram());
    ASSERT_TRUE(waitFor([&] { return video->getStartOfRecording() == 1; }, 10000));
    video->stopRemoteRecording(0);
    ASSERT_TRUE(phone.waitForType(FileDatagram::StopRecording, 1));
    video->receiveMessage(
        FileDatagram(FileDatagram::RecordingStopped, 1, 1000, filetransfer::int64ToBigEndian(1) + filetransfer::int64ToBigEndian(2))
            .dgram());
    ASSERT_TRUE(phone.waitForType(FileDatagram::SendFile, 1));
    // This answer frees the way for the next request; file a now waits for its stream with its
    // 1000 bytes outstanding.
    video->receiveMessage(FileDatagram(FileDatagram::SendingFile, 1, 0).dgram());
    video->setOutputFile(b);
    ASSERT_TRUE(video->startRemoteRecording(b, 0));
    // The start request for a is still in got and would satisfy the next wait before the one for b
    // has arrived.
    phone.got.clear();
    ASSERT_TRUE(phone.waitForType(FileDatagram::StartRecording, -1));
    // The second file has handle 2. The times 1, 2 and 3 differ, so the wait for 3 cannot be ended
    // by an answer about a.
    video->receiveMessage(FileDatagram(FileDatagram::RecordingStarted, 2, 0, filetransfer::int64ToBigEndian(3)).dgram());
    ASSERT_TRUE(waitFor([&] { return video->getStartOfRecording() == 3; }, 10000));
    ASSERT_EQ(video->activeFiles().size(), 2);

    QStringList failed;
    QObject::connect(video, &UdpMobileVideo::fileTransferFailed, [&](const QString& n) { failed << n; });
    phone.got.clear();
    delete video;
    // Checked directly after the deletion: the destructor itself announces the failures, in the
    // order in which the files were started.
    EXPECT_EQ(failed, (QStringList{a, b}));
    // Each wait names a handle and got keeps both messages, so the two may arrive in either order.
    ASSERT_TRUE(phone.waitForType(FileDatagram::CloseFile, 1));
    ASSERT_TRUE(phone.waitForType(FileDatagram::CloseFile, 2));
    EXPECT_TRUE(receivingFiles(a).isEmpty());
    EXPECT_TRUE(receivingFiles(b).isEmpty());
}

// A file given up while its stop waits for the phone's answer: no longer
// listed, but its close is still queued behind the stop when the transport
// goes. The phone is told all the same.
TEST(UdpMobileVideoRecording, AQueuedCloseLeavesBeforeTheTransportGoes)
{
    app();
    TempDir tmp;
    PhoneSocket phone;
    auto* video = new UdpMobileVideo;
    video->setHostAddress(QHostAddress(QHostAddress::LocalHost), phone.socket.localPort());
    const QString a = tmp.path("a.mp4");
    video->setOutputFile(a);
    ASSERT_TRUE(video->startRemoteRecording(a, 0));
    ASSERT_TRUE(phone.waitForType(FileDatagram::StartRecording));
    video->receiveMessage(FileDatagram(FileDatagram::RecordingStarted, 1, 0, filetransfer::int64ToBigEndian(1)).dgram());
    ASSERT_TRUE(waitFor([&] { return video->getStartOfRecording() == 1; }, 10000));
    video->stopRemoteRecording(0);
    ASSERT_TRUE(phone.waitForType(FileDatagram::StopRecording));
    // The stop request is deliberately left unanswered, so the close has to queue behind it.
    video->cancelRemoteRecording(a);
    // With the list empty, a destructor that cancelled just the listed files would send nothing
    // for this one.
    ASSERT_TRUE(video->activeFiles().isEmpty());
    phone.got.clear();
    delete video;
    ASSERT_TRUE(phone.waitForType(FileDatagram::CloseFile));
    // Other datagrams may have arrived as well; each close among them must name handle 1, the file
    // given up.
    for (const FileDatagram& d : phone.got) {
        if (d.type == FileDatagram::CloseFile) {
            EXPECT_EQ(d.handle, 1);
        }
    }
}

} // namespace
