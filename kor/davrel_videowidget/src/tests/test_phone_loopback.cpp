// The whole phone path on loopback: a fake phone (a FileSender and a UDP
// socket on 127.0.0.1 in a child process), the host's side of it (the
// remote camera and its UDP socket), the phone camera with its transport
// and the live view. Snapshots are shown, a recording is started and
// stopped from the view, and its file arrives byte for byte and is listed
// in the table with its size and progress; a phone that vanishes in the
// middle of a transfer, a camera switch while a transfer runs and a
// cancelled transfer end as failures, and the phone is told.

#include "fakephone.h"
#include "mobilevideoreceiver.h"
#include "phonetesttools.h"
#include "qtleaks.h"
#include "udpmobilevideo.h"
#include "videolivewidget.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <QVideoWidget>

#include <cstdio>
#include <memory>

using namespace phonetest;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// One row of the table as a poll left it.
struct RowSeen {
    QString name;
    QString size;
    int progress;
};

class PhoneLoopback : public ::testing::Test
{
protected:
    // The host's socket needs the application object: made after it.
    void SetUp() override
    {
        app();
        host = std::make_unique<LoopbackHost>();
    }

    // Starts the fake phone with these options, the camera and the view.
    void begin(const QStringList& phoneOptions)
    {
        QString error;
        ASSERT_TRUE(phone.start(host->port(), QStringList{QStringLiteral("--width"), QString::number(kWidth),
                                                         QStringLiteral("--height"), QString::number(kHeight),
                                                         QStringLiteral("--interval"), QStringLiteral("100"),
                                                         QStringLiteral("--lifetime"), QStringLiteral("120")}
                                                + phoneOptions,
                                &error))
            << error.toStdString();
        host->setPhonePort(phone.udpPort);
        camera = std::make_shared<MobileVideoReceiver>(host.get());
        ASSERT_TRUE(camera->initialize());
        transport = camera->mobileVideo();
        ASSERT_EQ(host->recorder, static_cast<IRemoteRecorder*>(transport));
        view = std::make_unique<VideoLiveWidget>();
        view->resize(640, 480);
        failed = recordTexts(view.get(), &VideoLiveWidget::fileTransferFailed, view.get());
        complete = recordTexts(view.get(), &VideoLiveWidget::fileCompletelyReceived, view.get());
        cameraComplete = recordTexts(camera.get(), &MobileVideoReceiver::fileCompletelyReceived, camera.get());
        QObject::connect(view.get(), &VideoWidget::mediaError,
                         [this](const QString& title, const QString& text) { errors << title + ": " + text; });
        // After each poll of the view: what its table shows.
        QObject::connect(view->pollTimer(), &QTimer::timeout, view.get(), [this] { noteTable(); });
        view->setFilename(tmp.path(QStringLiteral("take.rgba")));
        view->setCamera(camera);
        view->play();
    }

    void noteTable()
    {
        QTableWidget* table = view->transferTable();
        for (int r = 0; r < table->rowCount(); ++r) {
            RowSeen row;
            row.name = table->item(r, 0) ? table->item(r, 0)->text() : QString();
            row.size = table->item(r, 1) ? table->item(r, 1)->text() : QString();
            auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(r, 2));
            row.progress = bar ? bar->value() : -2;
            seen.push_back(row);
        }
        if (table->rowCount() == 0)
            seen.push_back(RowSeen{QString(), QString(), -3});
    }

    bool sawRow(const std::function<bool(const RowSeen&)>& what) const
    {
        for (const RowSeen& r : seen)
            if (what(r))
                return true;
        return false;
    }

    QVideoSink* sink() const { return view->videoOutput()->videoSink(); }

    // The phone's picture is shown: its size, and its blue ground.
    void expectSnapshotShown()
    {
        ASSERT_TRUE(waitFor([&] { return camera->isAvailable() && sink() && sink()->videoFrame().isValid(); }, 20000))
            << "no snapshot reached the live view";
        QVideoFrame frame = sink()->videoFrame();
        EXPECT_EQ(frame.size(), QSize(kWidth, kHeight));
        EXPECT_EQ(frame.pixelFormat(), QVideoFrameFormat::Format_RGBX8888);
        const QImage image = frame.toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(kWidth, kHeight));
        EXPECT_EQ(image.pixel(0, 0) & 0xffffff, 0xff0000u) << "the red mark at the top left";
        // The ground is blue but for the moving white bar (an eighth).
        int blue = 0;
        for (int x = 0; x < kWidth; ++x)
            blue += (image.pixel(x, kHeight - 1) & 0xffffff) == 0x0080ffu;
        EXPECT_GE(blue, kWidth - kWidth / 8);
        EXPECT_LT(blue, kWidth);
        EXPECT_EQ(host->refused, 0);
    }

    // Records for about ms from the view; the phone's "recorded" line.
    QStringList record(int ms)
    {
        view->setRecording(true);
        EXPECT_TRUE(transport->isRecording());
        const QString recording = phone.waitForLine(QStringLiteral("recording "), 20000);
        EXPECT_FALSE(recording.isEmpty()) << "the phone did not start recording";
        // Listed while it records.
        EXPECT_TRUE(waitFor([&] { return view->transferTable()->rowCount() == 1; }, 5000));
        EXPECT_FALSE(view->isFileComplete());
        spin(ms);
        view->setRecording(false);
        EXPECT_FALSE(transport->isRecording());
        const QStringList recorded =
            phone.waitForLine(QStringLiteral("recorded "), 20000).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        EXPECT_EQ(recorded.size(), 3);
        return recorded;
    }

    TempDir tmp;
    std::unique_ptr<LoopbackHost> host;
    FakePhone phone;
    std::shared_ptr<MobileVideoReceiver> camera;
    UdpMobileVideo* transport = nullptr;
    std::unique_ptr<VideoLiveWidget> view;
    QStringList* failed = nullptr;
    QStringList* complete = nullptr;
    QStringList* cameraComplete = nullptr;
    QStringList errors;
    std::vector<RowSeen> seen;

    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "the fake phone said:\n  %s\n(%s, status %d)\n",
                         phone.lines.join(QStringLiteral("\n  ")).toLocal8Bit().constData(),
                         phone.running() ? "running" : "ended", phone.process.exitCode());
        view.reset();
        camera.reset();
        phone.end();
    }
};

TEST_F(PhoneLoopback, SnapshotsRecordingAndTransfer)
{
    // Raw frames (over 1 MiB a second), and the phone holds each request
    // for the file for 1.5 s, so that the view lists it at 0 % first.
    begin({QStringLiteral("--raw"), QStringLiteral("--send-delay"), QStringLiteral("1500")});
    expectSnapshotShown();
    const QString file = view->filename();
    const QStringList recorded = record(1500);
    ASSERT_EQ(recorded.size(), 3);
    const qint64 size = recorded[1].toLongLong();
    ASSERT_GT(size, 1048576);
    const QString sizeText = QString::number(size / 1048576);

    ASSERT_TRUE(waitFor([&] { return !complete->isEmpty() || !failed->isEmpty(); }, 60000));
    EXPECT_TRUE(failed->isEmpty()) << failed->join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(*complete, QStringList{file});
    // Byte for byte what the phone recorded.
    EXPECT_EQ(QFileInfo(file).size(), size);
    EXPECT_EQ(sha256(file), recorded[2].toUtf8());
    EXPECT_TRUE(receivingFiles(file).isEmpty());
    // The phone is told that the file has arrived.
    EXPECT_FALSE(phone.waitForLine(QStringLiteral("closed "), 20000).isEmpty());

    // The table listed it: while recording, then with its size at 0 %.
    EXPECT_TRUE(sawRow([&](const RowSeen& r) { return r.name == QStringLiteral("take.rgba") && r.size == "0"; }));
    EXPECT_TRUE(sawRow([&](const RowSeen& r) {
        return r.name == QStringLiteral("take.rgba") && r.size == sizeText && r.progress == 0;
    })) << "size " << sizeText.toStdString();
    // It leaves the table, which is hidden again.
    ASSERT_TRUE(waitFor([&] { return view->transferTable()->rowCount() == 0; }, 5000));
    spin(600);
    EXPECT_TRUE(view->transferTable()->isHidden());
    EXPECT_TRUE(view->isFileComplete());
    // Reported once, although the camera was started twice (setCamera and play).
    EXPECT_EQ(complete->size(), 1);
    EXPECT_EQ(*cameraComplete, QStringList{file});
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    // The recording's times, from the phone.
    EXPECT_GT(transport->getStartOfRecording(), 0);
    EXPECT_GE(transport->getEndOfRecording(), transport->getStartOfRecording() + 1000);
    EXPECT_EQ(transport->getOutputFile(), QString()) << "the received file left the output files";
    EXPECT_EQ(host->refused, 0);
}

TEST_F(PhoneLoopback, APhoneThatVanishesMidTransfer)
{
    begin({QStringLiteral("--raw"), QStringLiteral("--own-send"), QStringLiteral("--vanish"), QStringLiteral("--stall"),
           QStringLiteral("2000")});
    expectSnapshotShown();
    const QString file = view->filename();
    const QStringList recorded = record(1000);
    ASSERT_EQ(recorded.size(), 3);
    const QString sizeText = QString::number(recorded[1].toLongLong() / 1048576);
    ASSERT_FALSE(phone.waitForLine(QStringLiteral("half-sent "), 20000).isEmpty());
    // Half of it arrived: the table shows the transfer under way.
    ASSERT_TRUE(waitFor(
        [&] {
            return sawRow([&](const RowSeen& r) {
                return r.name == QStringLiteral("take.rgba") && r.size == sizeText && r.progress >= 40 && r.progress <= 60;
            });
        },
        10000));
    ASSERT_FALSE(phone.waitForLine(QStringLiteral("vanishing "), 20000).isEmpty());
    // The file is asked for again, which the vanished phone does not answer.
    ASSERT_TRUE(waitFor([&] { return !failed->isEmpty(); },
                        (UdpMobileVideo::kRequestSends + 10) * 1000))
        << "the failure was not reported";
    EXPECT_EQ(*failed, QStringList{file});
    EXPECT_TRUE(complete->isEmpty()) << "a failed transfer announced as complete";
    // (While the file is asked for again, the camera may be reported lost
    // too: no picture comes any more.)
    const auto transferError = [&] { return errors.filter(QStringLiteral("the connection ended")); };
    ASSERT_TRUE(waitFor([&] { return !transferError().isEmpty(); }, 5000)) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(transferError()[0].startsWith(QStringLiteral("Video Camera: ")));
    // The row stays, marked as failed, its Cancel button off, also over
    // later polls; no file is left behind.
    QTableWidget* table = view->transferTable();
    const auto rowShowsTheFailure = [&] {
        if (table->rowCount() != 1 || table->isHidden() || !table->item(0, 0))
            return false;
        const auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(0, 2));
        const auto* button = qobject_cast<QPushButton*>(table->cellWidget(0, 3));
        return table->item(0, 0)->text() == QStringLiteral("take.rgba") && bar && bar->text() == QStringLiteral("Failed")
               && button && !button->isEnabled();
    };
    ASSERT_TRUE(waitFor(rowShowsTheFailure, 5000));
    spin(1200);
    EXPECT_TRUE(rowShowsTheFailure()) << "the failed row left the table";
    EXPECT_TRUE(view->isFileComplete());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(receivingFiles(file).isEmpty());
    EXPECT_TRUE(waitFor([&] { return !phone.running(); }, 5000));
    // The next recording clears the mark: its file is listed under the same
    // name, in a row that shows progress again.
    view->setRecording(true);
    view->handleCompletionPolling();
    EXPECT_FALSE(rowShowsTheFailure());
    ASSERT_EQ(table->rowCount(), 1);
    const auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(0, 2));
    ASSERT_NE(bar, nullptr);
    EXPECT_NE(bar->text(), QStringLiteral("Failed"));
    view->setRecording(false);
}

TEST_F(PhoneLoopback, ACameraSwitchWhileATransferRuns)
{
    begin({QStringLiteral("--raw"), QStringLiteral("--own-send"), QStringLiteral("--stall"), QStringLiteral("4000")});
    expectSnapshotShown();
    const QString file = view->filename();
    ASSERT_EQ(record(800).size(), 3);
    ASSERT_FALSE(phone.waitForLine(QStringLiteral("half-sent "), 20000).isEmpty());
    ASSERT_TRUE(waitFor([&] { return sawRow([](const RowSeen& r) { return r.progress >= 40 && r.progress <= 60; }); },
                        10000));
    // Another camera while the file is on its way.
    auto still = std::make_shared<StillCamera>();
    view->setCamera(still);
    EXPECT_EQ(view->mobileVideo(), nullptr);
    EXPECT_FALSE(view->pollTimer()->isActive());
    EXPECT_TRUE(view->transferTable()->isHidden());
    EXPECT_TRUE(view->isFileComplete());
    // The phone camera goes with its last owner, and its transport with it:
    // the transfer is cancelled and the phone is told before it goes.
    QPointer<UdpMobileVideo> gone = transport;
    transport = nullptr;
    camera.reset();
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(*failed, QStringList{file});
    EXPECT_FALSE(phone.waitForLine(QStringLiteral("closed "), 10000).isEmpty()) << "the cancel did not reach the phone";
    // The view keeps working without the transport.
    view->handleCompletionPolling();
    spin(1200);
    EXPECT_TRUE(view->isFileComplete());
    EXPECT_TRUE(complete->isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(receivingFiles(file).isEmpty());
}

TEST_F(PhoneLoopback, CancelFromTheTable)
{
    begin({QStringLiteral("--raw"), QStringLiteral("--own-send"), QStringLiteral("--stall"), QStringLiteral("4000")});
    expectSnapshotShown();
    const QString file = view->filename();
    ASSERT_EQ(record(800).size(), 3);
    ASSERT_FALSE(phone.waitForLine(QStringLiteral("half-sent "), 20000).isEmpty());
    ASSERT_TRUE(waitFor([&] { return sawRow([](const RowSeen& r) { return r.progress >= 40 && r.progress <= 60; }); },
                        10000));
    auto* cancel = qobject_cast<QPushButton*>(view->transferTable()->cellWidget(0, 3));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_EQ(*failed, (QStringList{file, file}));
    EXPECT_FALSE(phone.waitForLine(QStringLiteral("closed "), 10000).isEmpty()) << "the cancel did not reach the phone";
    ASSERT_TRUE(waitFor([&] { return view->transferTable()->rowCount() == 0; }, 5000));
    EXPECT_TRUE(view->isFileComplete());
    EXPECT_TRUE(receivingFiles(file).isEmpty());
    // The phone sends the rest after its pause: nothing takes it any more.
    spin(4500);
    EXPECT_TRUE(complete->isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file));
}

} // namespace
