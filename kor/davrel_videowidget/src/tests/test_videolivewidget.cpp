// The live camera view over a scripted transport: the table's form, the
// polling table (rows kept, added below, removed, the table hidden at no
// rows), sizes and completion, Cancel, file completeness, the camera's
// errors, recording through the camera's recorder, and the transport
// forgotten when its camera is switched away or when it is destroyed.

#include "mobilevideoreceiver.h"
#include "phonetesttools.h"
#include "qtleaks.h"
#include "udpmobilevideo.h"
#include "videolivewidget.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVideoWidget>

using namespace phonetest;

namespace {

// A transport whose list of active files the test writes, and the names
// it reported as failed. (Kept beside the transport, not derived from it:
// the transport's engine thread calls it from its construction on.)
struct ScriptedMobileVideo {
    // The lister reads script through this whenever the transport asks, so a test changes the
    // active files by assigning script and then polling. Both lambdas hold this, which ties the
    // object to its address.
    ScriptedMobileVideo()
    {
        transport.setActiveFilesLister([this] { return script; });
        QObject::connect(&transport, &UdpMobileVideo::fileTransferFailed,
                         [this](const QString& name) { cancelled << name; });
    }
    QList<UdpMobileVideo::ActiveFile> script;
    QStringList cancelled;
    // Members are destroyed in reverse order of declaration, so script and cancelled still exist
    // while the transport shuts down and may yet call the two lambdas that use them.
    UdpMobileVideo transport; // goes first
};

// The sizes are in bytes. A total of 0 describes a file for which no percentage can be worked out.
UdpMobileVideo::ActiveFile file(const QString& name, int64_t received, int64_t total)
{
    UdpMobileVideo::ActiveFile f;
    f.fileName = name;
    f.received = received;
    f.total = total;
    return f;
}

// Reads column 0 from top to bottom. A row without an item yields a placeholder, so a comparison
// fails with a readable list instead of dereferencing null.
QStringList names(QTableWidget* table)
{
    QStringList out;
    for (int r = 0; r < table->rowCount(); ++r)
        out << (table->item(r, 0) ? table->item(r, 0)->text() : QStringLiteral("<none>"));
    return out;
}

// Ignores the recorder it is handed; it exists because a MobileVideoReceiver is constructed with
// the address of a remote.
class NoCameraRemote : public IRemoteCamera
{
public:
    void setRemoteRecorder(IRemoteRecorder*) override {}
};

// Checks a widget that was given neither camera nor transport, so these are the starting values
// the other tests build on.
TEST(VideoLiveWidgetForm, TableAndLayout)
{
    app();
    VideoLiveWidget widget;
    QTableWidget* table = widget.transferTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->parent(), &widget);
    // Fatal on a mismatch, because the loop below dereferences the header item of all four
    // columns.
    ASSERT_EQ(table->columnCount(), 4);
    const char* headers[] = {"File", "Size (MiB)", "Completion", "Cancel"};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(table->horizontalHeaderItem(c)->text(), QLatin1String(headers[c]));
    EXPECT_TRUE(table->verticalHeader()->isHidden());
    EXPECT_EQ(table->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(table->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(1), QHeaderView::ResizeToContents);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
    EXPECT_EQ(table->horizontalHeader()->sectionResizeMode(3), QHeaderView::Fixed);
    // The widget is not shown in this test, so isVisible() would be false for its children in any
    // case; isHidden() reads the table's own flag.
    EXPECT_TRUE(table->isHidden());
    EXPECT_EQ(widget.sizeHint(), QSize(160, 120));
    EXPECT_EQ(widget.contentsMargins(), QMargins());
    ASSERT_NE(widget.layout(), nullptr);
    EXPECT_EQ(widget.layout()->indexOf(table), 0);
    EXPECT_EQ(widget.layout()->indexOf(widget.videoOutput()), 1);
    // Two polls a second once the timer runs; it stays idle until a transport or a phone camera is
    // set.
    EXPECT_EQ(widget.pollTimer()->interval(), 500);
    EXPECT_FALSE(widget.pollTimer()->isActive());
    EXPECT_EQ(widget.mobileVideo(), nullptr);
    // With no transport nothing can still be arriving, so the file counts as complete.
    EXPECT_TRUE(widget.isFileComplete());
}

// Drives the table through growth, removal of the row above another, removal together with an
// addition, and emptying. The order of the steps matters, because each poll is compared with the
// rows left by the one before.
TEST(VideoLiveWidgetPolling, RowsComeAndGoWithTheActiveFiles)
{
    app();
    ScriptedMobileVideo video;
    VideoLiveWidget widget;
    widget.setMobileVideo(&video.transport);
    EXPECT_TRUE(widget.pollTimer()->isActive());
    QTableWidget* table = widget.transferTable();
    const QString a = QStringLiteral("/rec/a.mp4"), b = QStringLiteral("/rec/b.mp4"), c = QStringLiteral("/rec/c.mp4"),
                  c2 = QStringLiteral("/other/c2.mp4");
    struct Step {
        QList<UdpMobileVideo::ActiveFile> files;
        QStringList rows;
    };
    // The paths are full but the rows show base names, so /other/c2.mp4 appears as c2.mp4. File c
    // has a total of 0 and still gets a row.
    const Step steps[] = {
        {{}, {}},
        {{file(a, 0, 100)}, {"a.mp4"}},
        {{file(a, 10, 100), file(b, 0, 100)}, {"a.mp4", "b.mp4"}},
        {{file(b, 50, 100)}, {"b.mp4"}},
        {{file(b, 60, 100), file(c, 0, 0)}, {"b.mp4", "c.mp4"}},
        {{file(c, 0, 0), file(c2, 1, 2)}, {"c.mp4", "c2.mp4"}},
        {{}, {}},
    };
    // These hold the widgets of row 1 from the latest step with two rows. When the step with b
    // alone is reached, that is b's pair from the step before. They are compared as addresses and
    // not dereferenced, since the table may have deleted them by then.
    QWidget* lastBar = nullptr;
    QWidget* lastButton = nullptr;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.rows.join(QLatin1Char(',')).toStdString());
        video.script = s.files;
        // Called directly, so the test does not depend on the 500 ms timer.
        widget.handleCompletionPolling();
        EXPECT_EQ(names(table), s.rows);
        // The table is hidden exactly when it has no rows, and must come back when the first row
        // is added.
        EXPECT_EQ(table->isHidden(), s.rows.isEmpty());
        for (int r = 0; r < table->rowCount(); ++r) {
            EXPECT_NE(qobject_cast<QProgressBar*>(table->cellWidget(r, 2)), nullptr);
            EXPECT_NE(qobject_cast<QPushButton*>(table->cellWidget(r, 3)), nullptr);
        }
        // The same poll again keeps the rows' widgets and changes nothing else.
        QList<QWidget*> widgets;
        // Two entries per row: the bar of row r is at 2 * r and its button at 2 * r + 1, so row 1
        // uses entries 2 and 3. The value() calls below return null past the end, so an extra row
        // fails the check without an invalid access.
        for (int r = 0; r < table->rowCount(); ++r)
            widgets << table->cellWidget(r, 2) << table->cellWidget(r, 3);
        widget.handleCompletionPolling();
        EXPECT_EQ(names(table), s.rows);
        for (int r = 0; r < table->rowCount(); ++r) {
            EXPECT_EQ(table->cellWidget(r, 2), widgets.value(2 * r));
            EXPECT_EQ(table->cellWidget(r, 3), widgets.value(2 * r + 1));
        }
        // True for the fourth step, where a has gone and b is left. Removing row 0 has to shift b
        // up without rebuilding it, or a click in progress on its button would be lost.
        if (s.rows == QStringList{"b.mp4"}) {
            // b moved up from row 1 and kept its widgets.
            EXPECT_EQ(table->cellWidget(0, 2), lastBar);
            EXPECT_EQ(table->cellWidget(0, 3), lastButton);
        }
        if (table->rowCount() == 2) {
            lastBar = table->cellWidget(1, 2);
            lastButton = table->cellWidget(1, 3);
        }
    }
}

// Both numbers are rounded down: 3145727 bytes is one short of 3 MiB and shows 2, and 2 of 3 bytes
// gives 66 percent, not 67. So 100 appears only when received reaches total, as 99 of 100 stays at
// 99.
TEST(VideoLiveWidgetPolling, SizesAndCompletion)
{
    app();
    ScriptedMobileVideo video;
    VideoLiveWidget widget;
    widget.setMobileVideo(&video.transport);
    QTableWidget* table = widget.transferTable();
    struct Row {
        int64_t received, total;
        const char* size;
        int progress; // -1: no value set
    };
    // The last row exceeds 32 bits: 5 GiB of 6 GiB must give 6144 MiB and 83 percent, which needs
    // 64-bit arithmetic throughout.
    const Row rows[] = {
        {0, 3145727, "2", 0},   {0, 3145728, "3", 0},     {1, 3, "0", 33},         {0, 0, "0", -1},
        {2, 3, "0", 66},        {99, 100, "0", 99},       {100, 100, "0", 100},    {5LL << 30, 6LL << 30, "6144", 83},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.received << "/" << r.total);
        // The name is the same for each case, so without the empty poll at the end of the loop the
        // row would be reused and a total of 0 would show the previous case's progress.
        video.script = {file(QStringLiteral("/x/new.mp4"), r.received, r.total)};
        widget.handleCompletionPolling();
        ASSERT_EQ(table->rowCount(), 1);
        EXPECT_EQ(table->item(0, 1)->text(), QLatin1String(r.size));
        auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(0, 2));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        // A QProgressBar with minimum 0 reports -1 until a value is set, which tells a bar that
        // was left alone from one set to 0.
        EXPECT_EQ(bar->value(), r.progress);
        EXPECT_EQ(qobject_cast<QPushButton*>(table->cellWidget(0, 3))->text(), QStringLiteral("Cancel"));
        // A new row each time.
        video.script.clear();
        widget.handleCompletionPolling();
    }
    // An existing row with no total keeps its progress.
    video.script = {file(QStringLiteral("/x/k.mp4"), 1, 2)};
    // 1 of 2 bytes sets the bar to 50. The next poll reports a total of 0, from which no
    // percentage follows, so the 50 stays.
    widget.handleCompletionPolling();
    video.script = {file(QStringLiteral("/x/k.mp4"), 0, 0)};
    widget.handleCompletionPolling();
    EXPECT_EQ(qobject_cast<QProgressBar*>(table->cellWidget(0, 2))->value(), 50);
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("0"));
}

// The click goes to the transport, whose failure signal the widget forwards, and the widget also
// reports the failure itself. Listeners must therefore cope with the same name arriving twice.
TEST(VideoLiveWidgetPolling, CancelReportsTheFailureTwice)
{
    app();
    ScriptedMobileVideo video;
    VideoLiveWidget widget;
    widget.setMobileVideo(&video.transport);
    // Setting the same transport again must not add connections; a doubled one would put a third
    // name in failed and a second one in complete.
    widget.setMobileVideo(&video.transport); // no second forwarding
    QStringList* failed = recordTexts(&widget, &VideoLiveWidget::fileTransferFailed, &widget);
    QStringList* complete = recordTexts(&widget, &VideoLiveWidget::fileCompletelyReceived, &widget);
    const QString name = QStringLiteral("/rec/take.mp4");
    video.script = {file(name, 5, 10)};
    widget.handleCompletionPolling();
    auto* cancel = qobject_cast<QPushButton*>(widget.transferTable()->cellWidget(0, 3));
    ASSERT_NE(cancel, nullptr);
    // click() runs the connected slots before it returns, so the lists can be checked without an
    // event loop.
    cancel->click();
    // The transport is given the full path although the row shows only take.mp4, so the row has to
    // keep the path somewhere other than in its text.
    EXPECT_EQ(video.cancelled, QStringList{name});
    // Once forwarded from the transport, once from the button.
    EXPECT_EQ(*failed, (QStringList{name, name}));
    // The transport's reports of complete files are forwarded once.
    video.transport.fileComplete(QStringLiteral("/rec/other.mp4"));
    EXPECT_EQ(*complete, QStringList{QStringLiteral("/rec/other.mp4")});
}

// A file the transport dropped from its list before its failure arrived
// (a poll took its row in between) is still shown as failed.
TEST(VideoLiveWidgetPolling, AFailureAfterItsRowWentIsShown)
{
    app();
    ScriptedMobileVideo video;
    VideoLiveWidget widget;
    widget.setMobileVideo(&video.transport);
    QTableWidget* table = widget.transferTable();
    const QString name = QStringLiteral("/rec/take.mp4");
    video.script = {file(name, 5, 10)};
    widget.handleCompletionPolling();
    ASSERT_EQ(names(table), QStringList{"take.mp4"});
    video.script = {};
    // The poll finds the file missing from the list and removes its row, so the failure below
    // arrives with no row to mark and must create one.
    widget.handleCompletionPolling();
    ASSERT_EQ(table->rowCount(), 0);
    video.transport.fileFailed(name, QStringLiteral("the connection ended"));
    // Delivers whatever was queued for this thread, so the checks hold whether the failure is
    // handled directly or through a queued call.
    QCoreApplication::sendPostedEvents();
    // The first pass checks the row as the failure left it, the second after a poll with an empty
    // list, which would remove an ordinary row.
    for (int poll = 0; poll < 2; ++poll) {
        ASSERT_EQ(names(table), QStringList{"take.mp4"}) << poll;
        EXPECT_FALSE(table->isHidden());
        const auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(0, 2));
        const auto* button = qobject_cast<QPushButton*>(table->cellWidget(0, 3));
        ASSERT_TRUE(bar && button);
        EXPECT_EQ(bar->text(), QStringLiteral("Failed"));
        EXPECT_FALSE(button->isEnabled());
        widget.handleCompletionPolling(); // later polls keep the marked row
    }
}

// No poll is made here, yet the answer follows each change of script. It therefore comes from the
// transport's current list and not from the table, which can lag behind by one timer interval.
TEST(VideoLiveWidgetPolling, FileCompleteness)
{
    app();
    ScriptedMobileVideo video;
    VideoLiveWidget widget;
    widget.setFilename(QStringLiteral("/rec/take.mp4"));
    EXPECT_EQ(widget.filename(), QStringLiteral("/rec/take.mp4"));
    EXPECT_TRUE(widget.isFileComplete()) << "no transport: always complete";
    widget.setMobileVideo(&video.transport);
    // A different file in progress does not count, even one with nothing received yet.
    video.script = {file(QStringLiteral("/rec/other.mp4"), 0, 0)};
    EXPECT_TRUE(widget.isFileComplete());
    // Being listed at all makes the file incomplete; once it leaves the list it counts as complete
    // again.
    video.script << file(QStringLiteral("/rec/take.mp4"), 1, 2);
    EXPECT_FALSE(widget.isFileComplete());
    video.script.clear();
    EXPECT_TRUE(widget.isFileComplete());
}

TEST(VideoLiveWidgetTransport, ADestroyedTransportIsForgotten)
{
    app();
    VideoLiveWidget widget;
    // On the heap so that it can be destroyed before the widget; the other tests declare the
    // transport first and it outlives the widget.
    auto* video = new ScriptedMobileVideo;
    widget.setMobileVideo(&video->transport);
    video->script = {file(QStringLiteral("/rec/a.mp4"), 1, 2)};
    widget.handleCompletionPolling();
    EXPECT_EQ(widget.transferTable()->rowCount(), 1);
    delete video;
    // The pointer must be null as soon as delete returns, because no events are processed in
    // between.
    EXPECT_EQ(widget.mobileVideo(), nullptr);
    // Polling without a transport acts like an empty list: the row left from the destroyed
    // transport is removed and the table hidden.
    widget.handleCompletionPolling();
    EXPECT_TRUE(widget.isFileComplete());
    EXPECT_EQ(widget.transferTable()->rowCount(), 0);
    EXPECT_TRUE(widget.transferTable()->isHidden());
}

TEST(VideoLiveWidgetTransport, SwitchingFromAPhoneToAnotherCameraDropsTheTransport)
{
    app();
    // Declared before both receivers, which are given its address, so that it is destroyed after
    // them.
    NoCameraRemote remote;
    auto phone = std::make_shared<MobileVideoReceiver>(&remote);
    ASSERT_TRUE(phone->initialize());
    // Watches the transport without owning it: the QPointer turns null when the phone camera's
    // destruction takes the transport with it.
    QPointer<UdpMobileVideo> transport = phone->mobileVideo();
    auto still = std::make_shared<StillCamera>();
    VideoLiveWidget widget;
    widget.setCamera(phone);
    EXPECT_EQ(widget.mobileVideo(), transport.data());
    EXPECT_TRUE(widget.pollTimer()->isActive());
    // The running watchdog shows that setCamera() started the phone camera as well as taking its
    // transport.
    EXPECT_TRUE(phone->isWatchdogActive());
    widget.setCamera(still);
    EXPECT_EQ(widget.mobileVideo(), nullptr);
    EXPECT_FALSE(widget.pollTimer()->isActive()) << "setMobileVideo(nullptr) stops the polling";
    EXPECT_FALSE(phone->isWatchdogActive());
    EXPECT_EQ(still->starts, 1);
    // The phone camera's last owner lets it go.
    phone.reset();
    // Null here proves that the widget kept no shared pointer to the old camera after the switch.
    EXPECT_TRUE(transport.isNull());
    // The old transport no longer exists, so this call would touch freed memory if the widget
    // still held its address.
    widget.handleCompletionPolling();
    EXPECT_TRUE(widget.isFileComplete());
    widget.play();
    EXPECT_FALSE(widget.pollTimer()->isActive()) << "play() polls only for a phone camera";
    // And back to a phone: its own transport, polled again.
    auto second = std::make_shared<MobileVideoReceiver>(&remote);
    ASSERT_TRUE(second->initialize());
    widget.setCamera(second);
    EXPECT_EQ(widget.mobileVideo(), second->mobileVideo());
    // Takes the transport away while the phone camera stays set, so the play() below has to
    // restart the timer because of the camera.
    widget.setMobileVideo(nullptr);
    EXPECT_FALSE(widget.pollTimer()->isActive());
    widget.play();
    EXPECT_TRUE(widget.pollTimer()->isActive()) << "play() with a phone camera polls";
    widget.setCamera(nullptr);
    EXPECT_TRUE(widget.videoOutput()->isHidden());
}

TEST(VideoLiveWidgetCamera, ErrorsAndDisconnection)
{
    app();
    auto still = std::make_shared<StillCamera>();
    VideoLiveWidget widget;
    std::vector<std::pair<QString, QString>> errors;
    QObject::connect(&widget, &VideoWidget::mediaError,
                     [&](const QString& title, const QString& text) { errors.push_back({title, text}); });
    widget.setCamera(still);
    // The signal is emitted from outside, as the camera would do it; the title is the widget's and
    // the text is passed on unchanged.
    emit still->onError(QStringLiteral("the lens fell off"));
    emit still->onDisconnected();
    // Fatal on a mismatch, because the entries are indexed below.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].first, QStringLiteral("Video Camera"));
    EXPECT_EQ(errors[0].second, QStringLiteral("the lens fell off"));
    EXPECT_EQ(errors[1].second, QStringLiteral("Connection with camera lost."));
    // Replaced: the old camera no longer reaches the widget.
    auto other = std::make_shared<StillCamera>();
    widget.setCamera(other);
    emit still->onError(QStringLiteral("late"));
    EXPECT_EQ(errors.size(), 2u);
    // At least one stop is required of a replaced camera; further ones are accepted.
    EXPECT_GE(still->stops, 1);
}

TEST(VideoLiveWidgetCamera, RecordingThroughTheCamerasRecorder)
{
    app();
    auto still = std::make_shared<StillCamera>();
    // Declared before the widget because the widget stops a running recorder when it is destroyed.
    LogRecorder recorder;
    VideoLiveWidget widget;
    widget.setRecording(true); // no camera: nothing
    widget.setCamera(still);
    widget.setRecording(true); // no recorder: nothing
    still->recorder = &recorder;
    widget.setFilename(QStringLiteral("/rec/take.mp4"));
    widget.setRecording(true);
    // The file name must reach the recorder before the start. Exactly two entries also show that
    // the two ignored requests were not stored: they neither started anything later nor made the
    // widget believe it was already recording.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"file /rec/take.mp4", "start /rec/take.mp4"}));
    widget.setRecording(true); // already recording: nothing
    EXPECT_EQ(recorder.log.size(), 2u);
    widget.setRecording(false);
    EXPECT_EQ(recorder.log.back(), "stop");
    // Compared relative to the count so far, since setting the camera has already started it.
    const int starts = still->starts;
    widget.start();
    EXPECT_EQ(still->starts, starts + 1);
    EXPECT_FALSE(widget.pollTimer()->isActive()) << "a web camera is not polled";
    const int stops = still->stops;
    widget.stop();
    EXPECT_EQ(still->stops, stops + 1);
}

TEST(VideoLiveWidgetCamera, DestructionStopsTheCameraAndItsRecorder)
{
    app();
    auto still = std::make_shared<StillCamera>();
    LogRecorder recorder;
    still->recorder = &recorder;
    {
        VideoLiveWidget widget;
        widget.setCamera(still);
        widget.setFilename(QStringLiteral("/rec/t.mp4"));
        widget.setRecording(true);
        // Clears the entries of the start, so what remains after the scope comes from the widget's
        // destructor alone.
        recorder.log.clear();
    }
    EXPECT_EQ(recorder.log, std::vector<std::string>{"stop"});
    EXPECT_GE(still->stops, 1);
    // One owner left means that neither the widget nor a connection of its own still holds the
    // camera.
    EXPECT_EQ(still.use_count(), 1);
}

} // namespace
