// The web camera and its recorder without a camera device: the format
// choice table, the device watch over a scripted device list (a lost device
// is reported at every scan while started; a stopped camera stays stopped),
// recorders the camera refuses, the recorder's format and times, and what
// Qt does with a camera that is not there (a failure, never a crash).
// Recording from a real camera runs only where one is listed.

#include "videoencoder.h"
#include "videorecorder.h"
#include "qtleaks.h"
#include "videowidgettesttools.h"
#include "webcamera.h"

#include <gtest/gtest.h>

#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QTemporaryDir>
#include <QTimer>

using namespace videotest;

namespace {

using Entry = WebCamera::FormatEntry;

TEST(WebCameraFormat, ChoiceTable)
{
    const QList<Entry> device = {{30, 30, QSize(640, 480)}, {15, 30, QSize(1280, 720)}, {60, 60, QSize(1280, 720)},
                                 {5, 15, QSize(1920, 1080)}};
    struct Row {
        const char* name;
        float fps;
        QSize size;
        int chosen;
    };
    const Row rows[] = {
        {"maximum rate matches", 30.0f, QSize(1280, 720), 1},
        {"rate inside the range only", 25.0f, QSize(1280, 720), -1},
        {"minimum rate matches", 15.0f, QSize(1280, 720), 1},
        {"later format", 60.0f, QSize(1280, 720), 2},
        {"first of two with the rate", 30.0f, QSize(640, 480), 0},
        {"size differs", 30.0f, QSize(800, 600), -1},
        {"width only", 30.0f, QSize(1280, 480), -1},
        {"large", 5.0f, QSize(1920, 1080), 3},
        {"near rate is not equal", 29.97f, QSize(1280, 720), -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(WebCamera::chooseFormat(device, r.fps, r.size), r.chosen);
    }
    EXPECT_EQ(WebCamera::chooseFormat({}, 30.0f, QSize(640, 480)), -1);
}

class NoDevice : public ::testing::Test
{
protected:
    void SetUp() override { app(); }
    // Runs the camera's scan once, as its timer would.
    static void scan(WebCamera& camera) { QMetaObject::invokeMethod(&camera, "scanDevices", Qt::DirectConnection); }
};

TEST_F(NoDevice, LostDeviceIsReportedAtEveryScanWhileStarted)
{
    WebCamera camera{QCameraDevice()};
    QList<QCameraDevice> devices;
    camera.setDeviceLister([&] { return devices; });
    int disconnected = 0;
    QObject::connect(&camera, &WebCamera::onDisconnected, [&] { ++disconnected; });
    EXPECT_FALSE(camera.isScanning());
    camera.startCamera();
    EXPECT_TRUE(camera.isStarted());
    EXPECT_TRUE(camera.isScanning());
    scan(camera);
    scan(camera);
    EXPECT_EQ(disconnected, 2);
    EXPECT_FALSE(camera.isActive());
    EXPECT_FALSE(camera.isAvailable());
    // The device comes back: listed, reported no more.
    devices = {camera.cameraDevice()};
    EXPECT_TRUE(camera.isAvailable());
    scan(camera);
    EXPECT_EQ(disconnected, 2);
    // Stopped: the scan neither reports nor switches the camera on.
    camera.stopCamera();
    EXPECT_FALSE(camera.isStarted());
    int activations = 0;
    QObject::connect(&camera, &QCamera::activeChanged, [&](bool on) { activations += on; });
    scan(camera);
    devices.clear();
    scan(camera);
    EXPECT_EQ(disconnected, 2);
    EXPECT_EQ(activations, 0);
    EXPECT_FALSE(camera.isActive());
    EXPECT_FALSE(camera.isStarted());
}

TEST_F(NoDevice, TimerScansEveryTwoSeconds)
{
    WebCamera camera{QCameraDevice()};
    camera.setDeviceLister([] { return QList<QCameraDevice>(); });
    camera.startCamera();
    const QTimer* timer = camera.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), WebCamera::kScanIntervalMs);
    camera.startCamera();
    EXPECT_TRUE(timer->isActive());
}

TEST_F(NoDevice, MissingCameraFailsCleanly)
{
    // No camera is listed on a machine without one: starting a camera for
    // a device that is not there is a failure, not a crash.
    WebCamera camera{QCameraDevice()};
    QStringList errors;
    QObject::connect(&camera, &WebCamera::onError, [&](const QString& text) { errors << text; });
    camera.startCamera();
    QCoreApplication::processEvents();
    if (QMediaDevices::videoInputs().isEmpty()) {
        EXPECT_FALSE(camera.isActive());
        EXPECT_FALSE(camera.isAvailable());
    }
    EXPECT_EQ(errors, QStringList{QStringLiteral("No camera is connected.")});
    // No device format matches: the camera stays as it was.
    const bool active = camera.isActive();
    camera.setCameraFormat(30.0f, QSize(640, 480));
    EXPECT_EQ(camera.isActive(), active);
    camera.stopCamera();
    EXPECT_FALSE(camera.isActive());
    EXPECT_EQ(camera.getType(), 0);
    EXPECT_EQ(camera.getSupportedOptions(), 4);
    EXPECT_TRUE(camera.getId().isEmpty());
}

TEST_F(NoDevice, RecordersTheCameraTakes)
{
    WebCamera camera{QCameraDevice()};
    IVideoRecorder* own = camera.getRecorder();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(dynamic_cast<VideoRecorder*>(own), nullptr);
    EXPECT_EQ(dynamic_cast<QMediaRecorder*>(own), camera.captureSession()->recorder());
    // Not a QMediaRecorder: ignored.
    VideoEncoder encoder;
    camera.setRecorder(&encoder);
    EXPECT_EQ(camera.getRecorder(), own);
    camera.setRecorder(nullptr);
    EXPECT_EQ(camera.getRecorder(), own);
    VideoRecorder other;
    camera.setRecorder(&other);
    EXPECT_EQ(camera.getRecorder(), static_cast<IVideoRecorder*>(&other));
    camera.setRecorder(own);
    // The interface casts.
    EXPECT_EQ(qobject_cast<ICamera*>(static_cast<QObject*>(&camera)), static_cast<ICamera*>(&camera));
    EXPECT_EQ(qobject_cast<IVideoRecorder*>(static_cast<QObject*>(&other)), nullptr);
    EXPECT_NE(dynamic_cast<IVideoRecorder*>(static_cast<QMediaRecorder*>(&other)), nullptr);
}

TEST_F(NoDevice, AudioInputWithoutADevice)
{
    WebCamera camera{QCameraDevice()};
    camera.setAudioEnabled(true);
    EXPECT_EQ(camera.captureSession()->audioInput(), nullptr);
    camera.setAudioDevice(QAudioDevice());
    EXPECT_EQ(camera.captureSession()->audioInput(), nullptr);
    camera.setAudioEnabled(true);
    EXPECT_NE(camera.captureSession()->audioInput(), nullptr);
    // A new device: the old input leaves the session and is deleted; the
    // new one joins at the next setAudioEnabled(true).
    camera.setAudioDevice(QAudioDevice());
    EXPECT_EQ(camera.captureSession()->audioInput(), nullptr);
    camera.setAudioEnabled(true);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_NE(camera.captureSession()->audioInput(), nullptr);
    camera.setAudioEnabled(false);
    EXPECT_EQ(camera.captureSession()->audioInput(), nullptr);
}

TEST_F(NoDevice, RecorderFormatAndTimes)
{
    VideoRecorder recorder;
    const QMediaFormat format = recorder.mediaFormat();
    EXPECT_EQ(format.fileFormat(), QMediaFormat::MPEG4);
    EXPECT_EQ(format.videoCodec(), QMediaFormat::VideoCodec::H264);
    EXPECT_EQ(format.audioCodec(), QMediaFormat::AudioCodec::AAC);
    EXPECT_EQ(recorder.getStartOfRecording(), 0);
    EXPECT_EQ(recorder.getEndOfRecording(), 0);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("take one.mp4"));
    recorder.setOutputFile(file);
    EXPECT_EQ(recorder.getOutputFile(), file);
    // Without a capture session the recording cannot run, but the times are
    // kept.
    recorder.start();
    EXPECT_FALSE(recorder.isRecording());
    recorder.stop();
    EXPECT_GT(recorder.getStartOfRecording(), 0);
    EXPECT_GE(recorder.getEndOfRecording(), recorder.getStartOfRecording());
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_F(NoDevice, RecorderErrorsReachTheCamera)
{
    WebCamera camera{QCameraDevice()};
    QStringList errors;
    QObject::connect(&camera, &WebCamera::onError, [&](const QString& text) { errors << text; });
    auto* recorder = dynamic_cast<QMediaRecorder*>(camera.getRecorder());
    ASSERT_NE(recorder, nullptr);
    emit recorder->errorOccurred(QMediaRecorder::ResourceError, QStringLiteral("disk full"));
    EXPECT_EQ(errors, QStringList{QStringLiteral("disk full")});
    // The live view connects to the two signals by their names.
    EXPECT_GE(camera.metaObject()->indexOfSignal("onError(QString)"), 0);
    EXPECT_GE(camera.metaObject()->indexOfSignal("onDisconnected()"), 0);
    QTimer probe;
    probe.setInterval(100000);
    ASSERT_TRUE(QObject::connect(&camera, SIGNAL(onDisconnected()), &probe, SLOT(start())));
    camera.setDeviceLister([] { return QList<QCameraDevice>(); });
    camera.startCamera();
    QMetaObject::invokeMethod(&camera, "scanDevices", Qt::DirectConnection);
    EXPECT_TRUE(probe.isActive());
}

TEST(WebCameraDevice, RecordsWhereACameraExists)
{
    app();
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    if (devices.isEmpty())
        GTEST_SKIP() << "no camera is listed on this machine";
    WebCamera camera(devices.first());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("camera.mp4"));
    camera.startCamera();
    IVideoRecorder* recorder = camera.getRecorder();
    recorder->setOutputFile(file);
    recorder->start();
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(recorder->isRecording());
    recorder->stop();
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    camera.stopCamera();
    EXPECT_GT(QFileInfo(file).size(), 0);
    EXPECT_GE(recorder->getEndOfRecording(), recorder->getStartOfRecording());
}

} // namespace
