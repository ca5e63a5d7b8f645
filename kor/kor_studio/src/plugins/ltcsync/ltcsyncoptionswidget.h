/*
 * Joins the user's choices and the decoder's live state in one widget. Edits leave through
 * itemChanged, stored choices through optionsApplied, and Restart adds resetRequested after that.
 * The slots carry status the other way, from recording to the read-only fields. The audio time has
 * to be set before the counts, because the rates per second are worked out from it.
 */
#ifndef LTCSYNCOPTIONSWIDGET_H
#define LTCSYNCOPTIONSWIDGET_H

// The timecode plug-in's settings and status widget: the input device,
// decoding, synchronisation and logging with their intervals, Rescan and
// Restart, and the live state of decoding in its Status group. It reads and
// writes the QSettings group "LtcSync" itself.

#include "ui_ltcsyncoptionswidget.h"

#include <ltc.h>

#include <QAudioFormat>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>

class LtcSyncOptionsWidget : public QWidget, private Ui::LtcSyncOptionsWidgetClass
{
    Q_OBJECT

public:
    struct Defaults {
        bool enabled;
        bool synchronizeEnabled;
        int synchronizeEveryNSeconds;
        bool logReceivedTimeCodes;
        int logReceivedTimeCodesEveryNSeconds;
        int useCurrentDate;
        const char* audioDeviceName;
    };
    static const Defaults DefaultSettingValues;

    explicit LtcSyncOptionsWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~LtcSyncOptionsWidget() override;

signals:
    void visibilityChanged(LtcSyncOptionsWidget* page, bool visible);
    void itemChanged();
    void resetRequested();
    void optionsApplied();

public slots:
    void setRecordingStarted();
    void setRecordingStopped();
    void onAboutToStartRecording();
    void applyOptions();
    void setAudioProcessedInMicroSeconds(qint64 audioProcessedInMicroSeconds);
    // errorRate is a fraction, shown as a percentage: 0.015 gives 1.5000%. Rates divide by whole
    // seconds of audio, so 1512 codes in 60999 ms show as 25.2/sec, and under one second each rate
    // is 0.
    void setTimeCodeCount(size_t numDecoded, size_t numProcessed, size_t numSynchronized, size_t numUnexpectedSkipped,
                          double errorRate);
    void setLastProcessedTimeCode(size_t lastProcessed, const SMPTETimecode& timeCode);
    void setLastSynchronizedTimeCode(size_t lastSynchronized, const SMPTETimecode& timeCode, int64_t msSinceEpoch);
    void setAudioFormat(const QAudioFormat& audioFormat);
    // Emits no itemChanged when the selected entry survives the scan.
    void scanAvailableDevices();
    void handleRestartButtonClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void readSettings();
    void writeSettings();
    void attachCombo();
    void detachCombo();

    qint64 m_audioProcessedMs = 0;
    QString m_noneText;
    bool m_comboAttached = false;
};

#endif // LTCSYNCOPTIONSWIDGET_H
