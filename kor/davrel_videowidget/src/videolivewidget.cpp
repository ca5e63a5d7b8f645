/*
 * Shows a camera's picture with a table of its running file transfers above it, and starts and
 * stops the camera's recorder. setCamera() connects the camera's signals and passes a phone's
 * transport to setMobileVideo(), which starts the poll timer; without a transport the timer is
 * stopped. Each poll brings the table into line with the transport's list of active files, while
 * failure signals mark rows between polls. Rows are matched by the bare file name, whereas
 * cancelling uses the full name the transport listed.
 */
#include "videolivewidget.h"

#include "ivideorecorder.h"
#include "mobilevideoreceiver.h"
#include "udpmobilevideo.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <set>

namespace {

// The key that ties a table row to a file: "/rec/a/take1.mp4" and "take1.mp4" both give
// "take1.mp4".
QString fileNamePart(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Whole MiB, rounded down: 5000000 bytes read as 4, and anything below 1048576 bytes as 0.
QString sizeText(int64_t total)
{
    return QString::number(total / 1048576);
}

} // namespace

struct VideoLiveWidget::Private {
    QString fileName;
    // Not owned here. The QPointer turns null when the transport is destroyed, which is why each
    // use tests it first.
    QPointer<UdpMobileVideo> mobileVideo;
    QTableWidget* table = nullptr;
    QTimer* pollTimer = nullptr;
    // File-name parts of transfers that failed: their rows stay, marked,
    // until the next recording starts or the transport changes.
    QSet<QString> failedRows;
    // Names the user cancelled from the table: their failure is no surprise
    // and their rows go as usual.
    QSet<QString> cancelled;
};

VideoLiveWidget::VideoLiveWidget(QWidget* parent)
    : VideoWidget(parent)
    , d(new Private)
{
    // The other methods address the columns by number: 0 holds the name that identifies the row, 1
    // the size, 2 the progress bar and 3 the cancel button.
    d->table = new QTableWidget(0, 4, this);
    d->table->setHorizontalHeaderLabels({tr("File"), tr("Size (MiB)"), tr("Completion"), tr("Cancel")});
    d->table->verticalHeader()->hide();
    d->table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    QHeaderView* header = d->table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::Fixed);
    d->table->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(d->table, 0);
    layout->addWidget(videoOutput(), 1);
    setContentsMargins(0, 0, 0, 0);
    layout->setContentsMargins(0, 0, 0, 0);

    // Only prepared here; setMobileVideo() or play() starts it.
    d->pollTimer = new QTimer(this);
    d->pollTimer->setInterval(kPollIntervalMs);
    connect(d->pollTimer, &QTimer::timeout, this, &VideoLiveWidget::handleCompletionPolling);
}

VideoLiveWidget::~VideoLiveWidget()
{
    // Nothing reaches this widget's signals and slots while it goes: a
    // transport that is destroyed with the camera reports its cancelled
    // files directly.
    if (d->mobileVideo)
        disconnect(d->mobileVideo, nullptr, this, nullptr);
    // The local shared_ptr keeps the camera alive until stopCamera() has returned.
    if (const std::shared_ptr<ICamera> camera = getCamera()) {
        if (QObject* object = dynamic_cast<QObject*>(camera.get()))
            disconnect(object, nullptr, this, nullptr);
        camera->stopCamera();
    }
    delete d->pollTimer;
    d->pollTimer = nullptr;
    setRecording(false);
}

QString VideoLiveWidget::filename() const
{
    return d->fileName;
}

// Complete means no longer on the transport's list, so a name that was never listed counts as
// complete too. Both sides are brought to native separators because the same path may be written
// with "/" in one place and "\" in the other on Windows.
bool VideoLiveWidget::isFileComplete() const
{
    if (!d->mobileVideo)
        return true;
    const QString mine = QDir::toNativeSeparators(filename());
    for (const UdpMobileVideo::ActiveFile& f : d->mobileVideo->activeFiles())
        if (QDir::toNativeSeparators(f.fileName) == mine)
            return false;
    return true;
}

void VideoLiveWidget::setCamera(std::shared_ptr<ICamera> camera)
{
    const std::shared_ptr<ICamera> old = getCamera();
    if (camera == old)
        return;
    // The old camera is disconnected before it is stopped, so signals it sends while stopping do
    // not show up as errors of this widget.
    if (old) {
        if (QObject* object = dynamic_cast<QObject*>(old.get()))
            disconnect(object, nullptr, this, nullptr);
        old->stopCamera();
    }
    VideoWidget::setCamera(camera);
    MobileVideoReceiver* phone = nullptr;
    // A null camera gives a null object here, so phone stays null and setMobileVideo(nullptr) ends
    // the polling.
    if (QObject* object = dynamic_cast<QObject*>(camera.get())) {
        phone = qobject_cast<MobileVideoReceiver*>(object);
        // ICamera is reached only through a cast to QObject, so signals are named as strings. Qt
        // matches them at run time: a renamed signal or slot still compiles but no longer
        // connects.
        connect(object, SIGNAL(onError(const QString&)), this, SLOT(onCameraError(QString)));
        connect(object, SIGNAL(onDisconnected()), this, SLOT(handleCameraTimeout()));
    }
    // A camera that is no phone leaves no transport behind: the old one may
    // go with its camera.
    setMobileVideo(phone ? phone->mobileVideo() : nullptr);
}

void VideoLiveWidget::setMobileVideo(UdpMobileVideo* mobileVideo)
{
    // Rows and failure marks belong to one transport; setting the same one again keeps them.
    if (d->mobileVideo != mobileVideo)
        clearTable();
    d->mobileVideo = mobileVideo;
    if (!mobileVideo) {
        d->pollTimer->stop();
        return;
    }
    // The unique connections let the same transport be set repeatedly without its signals arriving
    // twice.
    connect(mobileVideo, &UdpMobileVideo::fileCompletelyReceived, this, &VideoLiveWidget::fileCompletelyReceived,
            Qt::UniqueConnection);
    connect(mobileVideo, &UdpMobileVideo::fileTransferFailed, this, &VideoLiveWidget::fileTransferFailed,
            Qt::UniqueConnection);
    // A second receiver of the same signal: the connection above passes the failure on to this
    // widget's listeners, this one marks the row.
    connect(mobileVideo, &UdpMobileVideo::fileTransferFailed, this, &VideoLiveWidget::markFailedTransfer,
            Qt::UniqueConnection);
    d->pollTimer->start();
}

UdpMobileVideo* VideoLiveWidget::mobileVideo() const
{
    return d->mobileVideo.data();
}

QSize VideoLiveWidget::sizeHint() const
{
    return QSize(160, 120);
}

QTableWidget* VideoLiveWidget::transferTable() const
{
    return d->table;
}

QTimer* VideoLiveWidget::pollTimer() const
{
    return d->pollTimer;
}

// Only stores the name. It reaches the recorder at the next setRecording(true) that really starts,
// so a change during a recording leaves the running file alone.
void VideoLiveWidget::setFilename(const QString& fileName)
{
    if (fileName != d->fileName)
        d->fileName = fileName;
}

void VideoLiveWidget::play()
{
    const std::shared_ptr<ICamera> camera = getCamera();
    if (!camera)
        return;
    camera->startCamera();
    // Starting a timer that already runs merely begins its interval again, so it does not matter
    // whether setMobileVideo() started it before.
    if (camera->getType() == 2)
        d->pollTimer->start();
}

void VideoLiveWidget::pause()
{
    if (const std::shared_ptr<ICamera> camera = getCamera())
        camera->stopCamera();
}

void VideoLiveWidget::setRecording(bool recording)
{
    const std::shared_ptr<ICamera> camera = getCamera();
    if (!camera)
        return;
    IVideoRecorder* recorder = camera->getRecorder();
    if (!recorder)
        return;
    // Starting while a recording runs changes nothing, not even the table. Otherwise the failed
    // rows go first, from the bottom up because removeRow() shifts the rows below.
    if (recording) {
        if (recorder->isRecording())
            return;
        // A new recording: the failures shown so far have been seen.
        for (int row = d->table->rowCount() - 1; row >= 0; --row) {
            const QTableWidgetItem* item = d->table->item(row, 0);
            if (item && d->failedRows.contains(item->text()))
                d->table->removeRow(row);
        }
        d->failedRows.clear();
        d->cancelled.clear();
        d->table->setVisible(d->table->rowCount() > 0);
        // The name has to be set before start(), which opens the file. A VideoEncoder throws from
        // start() when it cannot open the movie; the exception passes through to the caller.
        recorder->setOutputFile(d->fileName);
        recorder->start();
    } else {
        // Called without asking isRecording(), also from the destructor, so a recorder has to
        // accept stop() when nothing is being recorded.
        recorder->stop();
    }
}

void VideoLiveWidget::onCameraError(const QString& errMsg)
{
    emit mediaError(tr("Video Camera"), errMsg);
}

void VideoLiveWidget::handleCameraTimeout()
{
    emit mediaError(tr("Video Camera"), tr("Connection with camera lost."));
}

void VideoLiveWidget::clearTable()
{
    d->failedRows.clear();
    d->cancelled.clear();
    d->table->setRowCount(0);
    d->table->hide();
}

// Marks the rows showing this file name, or adds a marked one if there is none. The cancelled set
// holds full names and failedRows bare ones, hence the two forms of the name.
void VideoLiveWidget::markFailedTransfer(const QString& name)
{
    const QString part = fileNamePart(name);
    if (d->cancelled.contains(name))
        return;
    QTableWidget* table = d->table;
    bool shown = false;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, 0);
        if (!item || item->text() != part)
            continue;
        shown = true;
        d->failedRows.insert(part);
        if (auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(row, 2)))
            bar->setFormat(tr("Failed"));
        if (auto* button = qobject_cast<QPushButton*>(table->cellWidget(row, 3)))
            button->setEnabled(false);
    }
    if (shown)
        return;
    // The transport may drop a file from its list before its failure
    // arrives here, and a poll in between takes its row: the failure is
    // shown all the same, in a row of its own.
    const int row = table->rowCount();
    // The row must exist before items and cell widgets can be placed in it.
    table->setRowCount(row + 1);
    table->setItem(row, 0, new QTableWidgetItem(part));
    table->setItem(row, 1, new QTableWidgetItem(QString()));
    auto* bar = new QProgressBar(this);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFormat(tr("Failed"));
    table->setCellWidget(row, 2, bar);
    auto* button = new QPushButton(tr("Cancel"), this);
    button->setEnabled(false);
    table->setCellWidget(row, 3, button);
    // This entry is what makes the next poll keep the row although the transport no longer lists
    // the file.
    d->failedRows.insert(part);
    table->show();
}

void VideoLiveWidget::cancelTransfer(const QString& name)
{
    // Noted before the transport is told, so that a failure it reports from within the call
    // already finds the name here and markFailedTransfer() leaves the row unmarked.
    d->cancelled.insert(name);
    if (d->mobileVideo)
        d->mobileVideo->cancelRemoteRecording(name);
    emit fileTransferFailed(name);
}

// Works in passes: remove rows whose file is gone, note the failed rows, fit the row count, then
// update or fill a row per file. With a failed "a" in row 0, "b" in row 1 and active files "b" and
// "c", the table grows to 2 + 1 = 3 rows and rows 1 and 2 are free; "b" keeps row 1 and "c" gets
// row 2.
void VideoLiveWidget::handleCompletionPolling()
{
    QTableWidget* table = d->table;
    if (d->mobileVideo) {
        const QList<UdpMobileVideo::ActiveFile> files = d->mobileVideo->activeFiles();
        QSet<QString> names;
        for (const UdpMobileVideo::ActiveFile& f : files)
            names.insert(fileNamePart(f.fileName));
        // Rows of failed transfers stay (marked) below nothing new: they
        // keep their place and no active file takes it.
        std::set<int> failedRows;
        for (int row = table->rowCount() - 1; row >= 0; --row) {
            const QTableWidgetItem* item = table->item(row, 0);
            if (item && !names.contains(item->text()) && d->failedRows.contains(item->text()))
                continue;
            if (!item || !names.contains(item->text()))
                table->removeRow(row);
        }
        // A separate pass, because row numbers are final only after the removals. The local set
        // holds row numbers, d->failedRows file names.
        for (int row = 0; row < table->rowCount(); ++row) {
            const QTableWidgetItem* item = table->item(row, 0);
            if (item && !names.contains(item->text()) && d->failedRows.contains(item->text()))
                failedRows.insert(row);
        }
        table->setRowCount(int(files.size() + failedRows.size()));
        std::set<int> freeRows;
        for (int row = 0; row < table->rowCount(); ++row)
            if (!failedRows.count(row))
                freeRows.insert(row);
        for (const UdpMobileVideo::ActiveFile& f : files) {
            const QString part = fileNamePart(f.fileName);
            // A total of 0 would divide by zero, so no percentage is worked out then. The division
            // is done in double and cut to whole percent: 3 of 8 bytes gives 37.
            const bool haveCompletion = f.total != 0;
            const int completion = haveCompletion ? int(double(f.received) / double(f.total) * 100.0) : 0;
            int found = -1;
            for (int row = table->rowCount() - 1; row >= 0 && found < 0; --row) {
                const QTableWidgetItem* item = table->item(row, 0);
                if (item && item->text() == part && !failedRows.count(row))
                    found = row;
            }
            if (found >= 0) {
                freeRows.erase(found);
                if (QTableWidgetItem* size = table->item(found, 1))
                    size->setText(sizeText(f.total));
                auto* bar = qobject_cast<QProgressBar*>(table->cellWidget(found, 2));
                // remove() is true only if the name was marked, so the reset happens once and
                // later polls just move the bar.
                if (d->failedRows.remove(part)) {
                    // Listed again: a new transfer under the same name.
                    if (bar)
                        bar->setFormat(QStringLiteral("%p%"));
                    if (auto* button = qobject_cast<QPushButton*>(table->cellWidget(found, 3)))
                        button->setEnabled(true);
                }
                if (bar && haveCompletion)
                    bar->setValue(completion);
                continue;
            }
            if (freeRows.empty())
                continue;
            // A new file listed ahead of an older one can take that one's row. With "b" in row 0
            // and the list "c", "b", "c" overwrites row 0; "b" is then no longer found and is set
            // up afresh in row 1.
            const int row = *freeRows.begin();
            freeRows.erase(freeRows.begin());
            table->setItem(row, 0, new QTableWidgetItem(part));
            table->setItem(row, 1, new QTableWidgetItem(sizeText(f.total)));
            auto* bar = new QProgressBar(this);
            bar->setRange(0, 100);
            if (haveCompletion)
                bar->setValue(completion);
            table->setCellWidget(row, 2, bar);
            auto* cancel = new QPushButton(tr("Cancel"), this);
            // The button keeps its own copy of the full name: f ends with this poll, and a row
            // number would go stale when rows above are removed.
            const QString listed = f.fileName;
            connect(cancel, &QPushButton::clicked, this, [this, listed] { cancelTransfer(listed); });
            table->setCellWidget(row, 3, cancel);
        }
    } else {
        // The rows were the files of a transport that has gone since.
        table->setRowCount(0);
    }
    table->setVisible(table->rowCount() > 0);
}
