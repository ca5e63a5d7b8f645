// The phone camera: its fixed answers, initialisation (once, and only with
// a remote camera), images as RGBX8888 frames copied line by line (the
// frame's lines are padded at widths such as 641 and 3: run under
// AddressSanitizer), the watchdog, file reports forwarded once however
// often the camera is started, and a start without a phone reported as an
// error.

#include "mobilevideoreceiver.h"
#include "phonetesttools.h"
#include "qtleaks.h"
#include "udpmobilevideo.h"

#include <gtest/gtest.h>

#include <QVideoFrameFormat>
#include <QVideoSink>

#include <cstring>

using namespace phonetest;

namespace {

// A picture whose every pixel differs from its neighbours.
QImage pattern(int w, int h, QImage::Format format)
{
    // Drawn in 32 bits, where each channel is set exactly, and converted once at the end. Red
    // grows by 7 along a line and by 1 down a column, so pixel (1, 0) has red 7 and (0, 1) has red
    // 1: a shift by a pixel or a line shows up in a comparison.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) & 0xff, (y * 5 + x * 3) & 0xff, (x ^ y) & 0xff));
    return image.convertToFormat(format);
}

// Keeps each recorder it is given, nullptr included, in the order of the calls, so a test can
// check both how often and with what it was told. The pointers are not owned: once the receiver
// has gone, an entry may be compared but not dereferenced.
class CountingRemoteCamera : public IRemoteCamera
{
public:
    void setRemoteRecorder(IRemoteRecorder* r) override { calls.push_back(r); }
    std::vector<IRemoteRecorder*> calls;
};

TEST(MobileVideoReceiverFrames, LinesAreCopiedOneByOne)
{
    app();
    struct Size {
        int w, h;
    };
    // An RGBX line takes four bytes a pixel: 2560 at width 640, 2564 at 641, 68 at 17 and 12 at 3.
    // With a height of 1 the last line is also the first, so a copy that uses the frame's padded
    // length runs past the image at once.
    const Size sizes[] = {{640, 480}, {641, 481}, {3, 3}, {641, 1}, {1, 1}, {17, 5}};
    const QImage::Format formats[] = {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB888,
                                      QImage::Format_Grayscale8, QImage::Format_RGBA8888, QImage::Format_RGBX8888};
    for (const Size& s : sizes) {
        for (QImage::Format format : formats) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " format " << int(format));
            // Exactly the image's bytes, nothing after them: a copy that runs
            // past the image is caught by AddressSanitizer.
            const QImage image = pattern(s.w, s.h, format);
            QVideoFrame frame = MobileVideoReceiver::frameFromImage(image);
            ASSERT_TRUE(frame.isValid());
            EXPECT_EQ(frame.size(), QSize(s.w, s.h));
            EXPECT_EQ(frame.pixelFormat(), QVideoFrameFormat::Format_RGBX8888);
            // Qt's own conversion is the reference. The comparison takes in the fourth byte of
            // each pixel too, so the frame has to carry the same filler as QImage writes.
            const QImage expected = image.convertToFormat(QImage::Format_RGBX8888);
            // The line length, the size and the bits can be read only while the frame is mapped,
            // hence the checks sit between map() and unmap().
            ASSERT_TRUE(frame.map(QVideoFrame::ReadOnly));
            // At least, not exactly: padding is Qt's choice. The two checks also keep the
            // comparison below inside the mapped memory.
            ASSERT_GE(frame.bytesPerLine(0), s.w * 4);
            ASSERT_GE(frame.mappedBytes(0), frame.bytesPerLine(0) * s.h);
            bool same = true;
            // Each side is addressed by its own line length, and only the s.w * 4 picture bytes
            // are compared, since the content of the padding is not defined. The loop ends at the
            // first line that differs.
            for (int y = 0; y < s.h && same; ++y)
                same = std::memcmp(frame.bits(0) + y * frame.bytesPerLine(0), expected.constScanLine(y),
                                   size_t(s.w) * 4)
                       == 0;
            EXPECT_TRUE(same) << "the picture is sheared or wrong";
            frame.unmap();
        }
    }
}

TEST(MobileVideoReceiverFrames, AFrameWithPaddedLinesKeepsThePictureStraight)
{
    app();
    // Qt pads each line of a 641-pixel frame to 2576 bytes (the image has
    // 2564): the line-by-line copy is what keeps the picture straight.
    QVideoFrame frame(QVideoFrameFormat(QSize(641, 481), QVideoFrameFormat::Format_RGBX8888));
    // This frame is mapped just to learn the line length that Qt chooses; nothing is written to
    // it.
    ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
    const int line = frame.bytesPerLine(0);
    frame.unmap();
    // Without padding, a copy in one block gives the right picture as well, so the test could
    // prove nothing.
    if (line == 641 * 4)
        GTEST_SKIP() << "this Qt does not pad the lines";
    EXPECT_GT(line, 641 * 4);
    const QImage image = pattern(641, 481, QImage::Format_RGBX8888);
    QVideoFrame copied = MobileVideoReceiver::frameFromImage(image);
    EXPECT_EQ(copied.toImage().convertToFormat(QImage::Format_RGBX8888), image);
}

TEST(MobileVideoReceiverBasics, FixedAnswers)
{
    app();
    CountingRemoteCamera remote;
    MobileVideoReceiver a(&remote);
    MobileVideoReceiver b(&remote);
    EXPECT_EQ(a.getType(), 2);
    EXPECT_EQ(a.getSupportedOptions(), 0);
    EXPECT_EQ(a.getDeviceName(), QStringLiteral("Mobile Camera"));
    EXPECT_EQ(a.getId(), QStringLiteral("{ec23d0fb-6bd9-4712-8766-d3c1d5718862}"));
    EXPECT_EQ(a.getId(), a.getId());
    // The id is the same for separate objects, so it stands for the kind of camera and not for one
    // instance.
    EXPECT_EQ(a.getId(), b.getId());
    EXPECT_FALSE(a.isAvailable());
    EXPECT_FALSE(a.isInitialized());
    // The recorder is the transport, which initialize() makes; until then callers get nullptr and
    // have to check for it.
    EXPECT_EQ(a.getRecorder(), nullptr);
    EXPECT_EQ(a.lastFrameSize(), QSize(-1, -1));
    // The requested size is reported at once, before any image has come. An image that arrives
    // sets the size as well.
    a.setCameraFormat(25.0f, QSize(320, 240));
    EXPECT_EQ(a.lastFrameSize(), QSize(320, 240));
    // qobject_cast finds an interface only if the class declares it to Qt's meta-object system;
    // inheriting from it is not enough.
    EXPECT_EQ(qobject_cast<ICamera*>(&a), static_cast<ICamera*>(&a));
    // Constructing and questioning the receivers does not touch the remote camera; registration is
    // left to initialize().
    EXPECT_TRUE(remote.calls.empty());
}

TEST(MobileVideoReceiverBasics, InitializeOnceAndOnlyWithARemoteCamera)
{
    app();
    CountingRemoteCamera remote;
    {
        // The inner scope destroys the receiver while the remote camera still exists, as the
        // destructor calls it.
        MobileVideoReceiver camera(&remote);
        ASSERT_TRUE(camera.initialize());
        UdpMobileVideo* transport = camera.mobileVideo();
        ASSERT_NE(transport, nullptr);
        EXPECT_TRUE(camera.isInitialized());
        EXPECT_EQ(camera.getRecorder(), static_cast<IVideoRecorder*>(transport));
        ASSERT_EQ(remote.calls.size(), 1u);
        EXPECT_EQ(remote.calls[0], static_cast<IRemoteRecorder*>(transport));
        // A second initialize() keeps the first transport (and its thread).
        EXPECT_FALSE(camera.initialize());
        EXPECT_EQ(camera.mobileVideo(), transport);
        EXPECT_EQ(remote.calls.size(), 1u);
    }
    // Gone: the remote camera is told.
    ASSERT_EQ(remote.calls.size(), 2u);
    // The remote camera holds a plain pointer, so without this call it would be left with the
    // address of a destroyed transport.
    EXPECT_EQ(remote.calls[1], nullptr);

    MobileVideoReceiver orphan(nullptr);
    EXPECT_FALSE(orphan.initialize());
    EXPECT_EQ(orphan.mobileVideo(), nullptr);
    EXPECT_FALSE(orphan.isInitialized());
    // With no transport both calls must simply return; the check is that the test gets past them.
    orphan.startCamera();
    orphan.stopCamera();
}

TEST(MobileVideoReceiverImages, TheFirstImageMakesTheCameraPresent)
{
    app();
    CountingRemoteCamera remote;
    MobileVideoReceiver camera(&remote);
    ASSERT_TRUE(camera.initialize());
    QVideoSink sink;
    // Without a video output nothing is shown.
    camera.handleImage(pattern(8, 8, QImage::Format_RGB32), QDateTime());
    EXPECT_FALSE(sink.videoFrame().isValid());
    camera.setVideoOutput(&sink);
    EXPECT_EQ(camera.videoSink(), &sink);
    // Called directly in this thread, so the frame is in the sink on return and no event loop has
    // to run.
    camera.handleImage(pattern(640, 480, QImage::Format_RGB888), QDateTime::currentDateTime());
    EXPECT_TRUE(camera.isAvailable());
    const QVideoFrame frame = sink.videoFrame();
    ASSERT_TRUE(frame.isValid());
    EXPECT_EQ(frame.size(), QSize(640, 480));
    EXPECT_EQ(frame.pixelFormat(), QVideoFrameFormat::Format_RGBX8888);
    EXPECT_EQ(camera.lastFrameSize(), QSize(640, 480));
    // startCamera() was not called in this test: the image is enough to have the watchdog running.
    EXPECT_TRUE(camera.isWatchdogActive());
    // Through the transport's queued signal, as images come from the engine.
    emit camera.mobileVideo()->imageReceived(pattern(641, 3, QImage::Format_ARGB32), QDateTime());
    // The new size, 641 by 3, tells this frame from the 640 by 480 one that the sink already
    // holds.
    ASSERT_TRUE(waitFor([&] { return sink.videoFrame().size() == QSize(641, 3); }, 5000));
}

TEST(MobileVideoReceiverWatchdog, ALostPhoneIsReportedOnce)
{
    app();
    CountingRemoteCamera remote;
    MobileVideoReceiver camera(&remote);
    ASSERT_TRUE(camera.initialize());
    // Set before startCamera(), so that the watchdog runs with the short intervals from its start.
    camera.setWatchdogIntervals(60, 150);
    QVideoSink sink;
    camera.setVideoOutput(&sink);
    int lost = 0;
    QObject::connect(&camera, &MobileVideoReceiver::onDisconnected, [&] { ++lost; });
    camera.startCamera();
    // Never present: the watchdog fires and does nothing.
    spin(200);
    // A loss is a change from present to absent. A phone that has not shown itself yet cannot be
    // lost, and the watchdog goes on waiting for it.
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(camera.isWatchdogActive());
    camera.handleImage(pattern(16, 16, QImage::Format_RGB32), QDateTime());
    ASSERT_TRUE(sink.videoFrame().isValid());
    ASSERT_TRUE(waitFor([&] { return lost > 0; }, 5000));
    // Longer than both intervals together (60 and 150), so a second report would have been counted
    // by now.
    spin(400);
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(camera.isAvailable());
    // After the report the watchdog stops, unlike before the first image.
    EXPECT_FALSE(camera.isWatchdogActive());
    EXPECT_FALSE(sink.videoFrame().isValid()) << "the sink shows an empty frame";
    // The transport reporting the phone gone also makes it absent.
    camera.handleImage(pattern(16, 16, QImage::Format_RGB32), QDateTime());
    EXPECT_TRUE(camera.isAvailable());
    // A null address with port 0 withdraws the phone. The next line checks without waiting, so the
    // change has to take effect within the call.
    camera.mobileVideo()->setHostAddress(QHostAddress(), 0);
    EXPECT_FALSE(camera.isAvailable());
}

TEST(MobileVideoReceiverWatchdog, ARecordingPhoneIsNeverLost)
{
    app();
    TempDir tmp;
    QUdpSocket phone;
    // Port 0 lets the system pick a free one. The socket is not read; it gives the transport a
    // real port to send to.
    phone.bind(QHostAddress::LocalHost, 0);
    CountingRemoteCamera remote;
    MobileVideoReceiver camera(&remote);
    ASSERT_TRUE(camera.initialize());
    camera.setWatchdogIntervals(60, 100);
    QVideoSink sink;
    camera.setVideoOutput(&sink);
    int lost = 0;
    QObject::connect(&camera, &MobileVideoReceiver::onDisconnected, [&] { ++lost; });
    // The address has to be known before start(): without a phone the start ends as an error, as
    // the last test shows.
    camera.mobileVideo()->setHostAddress(QHostAddress(QHostAddress::LocalHost), phone.localPort());
    camera.getRecorder()->setOutputFile(tmp.path("take.mp4"));
    camera.getRecorder()->start();
    ASSERT_TRUE(camera.getRecorder()->isRecording());
    camera.startCamera();
    camera.handleImage(pattern(16, 16, QImage::Format_RGB32), QDateTime());
    // The same silence after one image as in the test above, and six times the longer interval,
    // but a running recording holds the report back.
    spin(600);
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(camera.isAvailable());
    EXPECT_TRUE(camera.isWatchdogActive());
    camera.getRecorder()->stop();
    // Once the recording has stopped the silence counts again, and the loss is reported without
    // another image.
    ASSERT_TRUE(waitFor([&] { return lost == 1; }, 5000));
}

TEST(MobileVideoReceiverReports, FileReportsAreForwardedOnce)
{
    app();
    CountingRemoteCamera remote;
    MobileVideoReceiver camera(&remote);
    ASSERT_TRUE(camera.initialize());
    QStringList* complete = recordTexts(&camera, &MobileVideoReceiver::fileCompletelyReceived, &camera);
    QStringList* failed = recordTexts(&camera, &MobileVideoReceiver::fileTransferFailed, &camera);
    // Started by the live view's setCamera and again by its play().
    camera.startCamera();
    camera.startCamera();
    camera.mobileVideo()->fileComplete(QStringLiteral("/x/a.mp4"));
    camera.mobileVideo()->fileFailed(QStringLiteral("/x/b.mp4"), QStringLiteral("gone"));
    // A fixed wait rather than one for the first report, so that a duplicate from the second start
    // would be in the lists too.
    spin(100);
    EXPECT_EQ(*complete, QStringList{QStringLiteral("/x/a.mp4")});
    EXPECT_EQ(*failed, QStringList{QStringLiteral("/x/b.mp4")});
    // One stop undoes both starts: starts are not counted.
    camera.stopCamera();
    camera.mobileVideo()->fileComplete(QStringLiteral("/x/c.mp4"));
    spin(100);
    EXPECT_EQ(complete->size(), 1);
    camera.startCamera();
    camera.mobileVideo()->fileComplete(QStringLiteral("/x/d.mp4"));
    spin(100);
    // Two, not three: the report on c.mp4, made while the camera was stopped, is dropped and not
    // delivered later.
    EXPECT_EQ(complete->size(), 2);
}

TEST(MobileVideoReceiverReports, AStartWithoutAPhoneIsAnError)
{
    app();
    TempDir tmp;
    CountingRemoteCamera remote;
    MobileVideoReceiver camera(&remote);
    ASSERT_TRUE(camera.initialize());
    QStringList* errors = recordTexts(&camera, &MobileVideoReceiver::onError, &camera);
    camera.getRecorder()->setOutputFile(tmp.path("take.mp4"));
    // The start itself does not throw; the failure arrives later through onError, so the event
    // loop has to run.
    camera.getRecorder()->start();
    ASSERT_TRUE(waitFor([&] { return !errors->isEmpty(); }, 5000));
    EXPECT_TRUE(errors->at(0).contains(tmp.path("take.mp4"))) << errors->at(0).toStdString();
    EXPECT_FALSE(camera.getRecorder()->isRecording());
}

} // namespace
