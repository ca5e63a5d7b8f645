#ifndef VIDEOLIVEWIDGET_H
#define VIDEOLIVEWIDGET_H

// The view of a live camera: the camera's picture, recording into the file
// the host names, and the camera's errors and disconnection as mediaError.
// For a phone camera (MobileVideoReceiver) a table above the picture lists
// the recordings on their way from the phone (file, size in MiB, progress,
// Cancel), polled every 500 ms from the transport's snapshot of active
// files; the transport's reports of complete and failed files are passed on,
// and a failed transfer's row stays, marked "Failed", until the next
// recording starts.
// Everything runs on the GUI thread.

#include "videowidget.h"

#include <QPointer>
#include <QString>

#include <memory>

class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;
class UdpMobileVideo;

class VideoLiveWidget : public VideoWidget
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 500;

    explicit VideoLiveWidget(QWidget* parent = nullptr);
    ~VideoLiveWidget() override;

    QString filename() const override;
    // False while the transport still lists the file named by filename().
    bool isFileComplete() const override;
    // A phone camera's transport becomes the listed one; any other camera
    // (or none) leaves the widget without one.
    void setCamera(std::shared_ptr<ICamera> camera) override;
    QSize sizeHint() const override;

    // The transport whose files are listed (not owned; forgotten when it is
    // destroyed). Null stops the polling and empties the table.
    void setMobileVideo(UdpMobileVideo* mobileVideo);
    UdpMobileVideo* mobileVideo() const;

    void start() { play(); }
    void stop() { pause(); }

    QTableWidget* transferTable() const;
    QTimer* pollTimer() const;

public slots:
    void play() override;
    void pause() override;
    void setRecording(bool recording) override;
    void setFilename(const QString& fileName) override;
    void handleCameraTimeout();
    void handleCompletionPolling();
    void onCameraError(const QString& errMsg);

signals:
    void fileTransferFailed(const QString& filename);
    void fileCompletelyReceived(const QString& filename);

private:
    void cancelTransfer(const QString& name);
    // Marks the row of a transfer the transport reports as failed (not one
    // the user cancelled): its progress reads "Failed" and it stays in the
    // table until the next recording starts or the transport changes.
    void markFailedTransfer(const QString& name);
    void clearTable();

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // VIDEOLIVEWIDGET_H
