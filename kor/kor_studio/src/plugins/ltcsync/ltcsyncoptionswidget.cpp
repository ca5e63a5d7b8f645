/*
 * Edits the time-code settings and displays the decoder's live figures in one form. The controls
 * are filled from the QSettings group by readSettings(); an edit only raises itemChanged, and
 * nothing is stored until applyOptions() or the restart button calls writeSettings(). The status
 * setters work separately from this: they turn pushed values into text and touch no setting. They
 * share the recorded audio time, which setTimeCodeCount() needs for its per-second rates. The
 * device list is rebuilt with its change signal disconnected, so filling it does not count as a
 * series of edits.
 */
#include "ltcsyncoptionswidget.h"

#include "audiorecorder.h"
#include "audioutils.h"

#include <davrel_settingsstore.h>

#include <QMediaDevices>
#include <QPalette>
#include <QSettings>
#include <QSignalBlocker>

namespace {

const QString kGroup = QStringLiteral("LtcSync");

// Pads with zeros to a minimum width of two, so 7 becomes "07"; a longer number is not cut.
QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// Leaves out the frame number: 1 h, 2 min, 3 s at any frame gives "01:02:03".
QString hms(const SMPTETimecode& tc)
{
    return QStringLiteral("%1:%2:%3").arg(twoDigits(tc.hours), twoDigits(tc.mins), twoDigits(tc.secs));
}

// tooltips() fills this by position and all members are strings, so a changed order here compiles
// without complaint but puts texts on the wrong fields. Change both places together.
struct Tooltips {
    QString processedExplanation;
    QString invalidExplanation;
    QString enableState;
    QString lastProcessed;
    QString lastSynchronized;
    QString audioProcessed;
    QString numDecoded;
    QString numProcessed;
    QString numSynchronized;
    QString numInvalid;
    QString sampleRate;
    QString channelCount;
    QString audioSampleInfo;
};

// Translated once, when the first widget is built.
const Tooltips& tooltips()
{
    // The explicit class name in tr() gives these texts the widget's translation context, which a
    // free function lacks. Being static, they keep the language of the first call even if a
    // translator is installed later.
    static const Tooltips t{
        LtcSyncOptionsWidget::tr("A time code is processed if the frame number of the time code = 0.\n"
                                 "This means only one time code per second is processed."),
        LtcSyncOptionsWidget::tr("A time code is invalid if it is not 'expected' i.e. if the time differs too much "
                                 "from the previous received time code."),
        LtcSyncOptionsWidget::tr("This value shows whether audio recording & LTC decoding is enabled or not."),
        LtcSyncOptionsWidget::tr("This shows the last processed time code."),
        LtcSyncOptionsWidget::tr("This shows the last time code used for synchronization."),
        LtcSyncOptionsWidget::tr("This value shows the number of milliseconds of audio that has been recorded."),
        LtcSyncOptionsWidget::tr("This value shows the total number of time codes that have been decoded from the "
                                 "audio data\nand the number of time codes that have been decoded per second of "
                                 "recorded audio."),
        LtcSyncOptionsWidget::tr("This value shows the total number of processed time codes\nand the number of "
                                 "processed time codes per second of recorded audio."),
        LtcSyncOptionsWidget::tr("This value shows the total number of time codes that have been used for "
                                 "synchronization\nand the number of time codes used for synchronization per second "
                                 "of recorded audio."),
        LtcSyncOptionsWidget::tr("This value shows the total number of invalid time codes that have been skipped,\nthe "
                                 "number of invalid time codes per second of recorded audio\nand the percentage of "
                                 "processed time codes that is invalid.\nIf many samples are invalid, please check "
                                 "the recorded audio volume."),
        LtcSyncOptionsWidget::tr("This is the current sample rate in Hertz."),
        LtcSyncOptionsWidget::tr("This is the current number of audio channels."),
        LtcSyncOptionsWidget::tr("This shows the current type of the audio samples."),
    };
    return t;
}

} // namespace

// Fallbacks that readSettings() uses for keys absent from the store. The values are matched by
// position, so their order must follow the declaration of Defaults.
const LtcSyncOptionsWidget::Defaults LtcSyncOptionsWidget::DefaultSettingValues = {false, true, 1, false, 1, 0, ""};

LtcSyncOptionsWidget::LtcSyncOptionsWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    // Has to come first: it creates the child controls that everything below dereferences.
    setupUi(this);
    m_noneText = QStringLiteral("<") + tr("none") + QStringLiteral(">");
    enabledStateLineEdit->setText(tr("Inactive"));

    const Tooltips& t = tooltips();
    const QString nl = QStringLiteral("\n");
    // Pairs each caption with its value field so that both show the same tip. The two "processed"
    // rows share one explanation, appended on a new line.
    const struct {
        QWidget* label;
        QWidget* field;
        QString tip;
    } tips[] = {
        {enabledStateLabel, enabledStateLineEdit, t.enableState},
        {lastTimeCodeProcessedLabel, lastTimeCodeProcessedLineEdit, t.lastProcessed + nl + t.processedExplanation},
        {lastTimeCodeSynchronizedLabel, lastTimeCodeSynchronizedLineEdit, t.lastSynchronized},
        {audioProcessedInMilisecondsLabel, audioProcessedInMilisecondsLineEdit, t.audioProcessed},
        {timeCodesDecodedLabel, timeCodesDecodedLineEdit, t.numDecoded},
        {timeCodesProcessedLabel, timeCodesProcessedLineEdit, t.numProcessed + nl + t.processedExplanation},
        {timeCodesSynchronizedLabel, timeCodesSynchronizedLineEdit, t.numSynchronized},
        {timeCodesUnexpectedLabel, timeCodesUnexpectedLineEdit, t.numInvalid + nl + t.invalidExplanation},
        {formatSampleRateLabel, formatSampleRateLineEdit, t.sampleRate},
        {formatChannelCountLabel, formatChannelCountLineEdit, t.channelCount},
        {formatSampleInfoLabel, formatSampleInfoLineEdit, t.audioSampleInfo},
    };
    for (const auto& tip : tips) {
        tip.label->setToolTip(tip.tip);
        tip.field->setToolTip(tip.tip);
    }

    // Qt 6.4's check boxes report changes through stateChanged(int).
    for (QCheckBox* box : {enabledCheckBox, synchronizeEnabledCheckBox, logReceivedTimeCodesCheckBox})
        connect(box, &QCheckBox::stateChanged, this, &LtcSyncOptionsWidget::itemChanged);
    for (QSpinBox* spin : {synchronizeEverySoManySecondsSpinBox, logReceivedTimeCodeEverySoManySecondsSpinBox})
        connect(spin, &QSpinBox::valueChanged, this, &LtcSyncOptionsWidget::itemChanged);
    attachCombo();
    connect(rescanDevicesButton, &QPushButton::clicked, this, &LtcSyncOptionsWidget::scanAvailableDevices);
    connect(restartButton, &QPushButton::clicked, this, &LtcSyncOptionsWidget::handleRestartButtonClicked);
    // Runs last because it needs the finished controls. If the first device scan emits
    // itemChanged, that happens inside the constructor, before createPage() has connected the
    // page, so opening the form does not reach the page as an edit.
    readSettings();
}

LtcSyncOptionsWidget::~LtcSyncOptionsWidget() = default;

void LtcSyncOptionsWidget::attachCombo()
{
    // Qt does not merge duplicate connections, so without this check a second attach would make
    // one selection emit itemChanged twice. readSettings() relies on it, since the scan has
    // already reattached the combo when it calls this again.
    if (m_comboAttached)
        return;
    connect(availableAudioDevicesComboBox, &QComboBox::currentIndexChanged, this, &LtcSyncOptionsWidget::itemChanged);
    m_comboAttached = true;
}

void LtcSyncOptionsWidget::detachCombo()
{
    disconnect(availableAudioDevicesComboBox, &QComboBox::currentIndexChanged, this,
               &LtcSyncOptionsWidget::itemChanged);
    m_comboAttached = false;
}

// Sends the widget along with the flag, so a receiver can tell several open widgets apart. Show
// and hide events can also come from the window system, for example on minimising, so they are not
// limited to opening and closing the page.
void LtcSyncOptionsWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    emit visibilityChanged(this, true);
}

void LtcSyncOptionsWidget::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    emit visibilityChanged(this, false);
}

// Loads the stored values into the controls, replacing unsaved edits in the check and spin boxes.
// The device is handled differently: the scan reads its key itself and prefers a selection already
// present in the combo. The spin boxes clamp a stored number that lies outside their range.
void LtcSyncOptionsWidget::readSettings()
{
    detachCombo();
    scanAvailableDevices();
    attachCombo();

    QSettings settings;
    settings.beginGroup(kGroup);
    const Defaults& d = DefaultSettingValues;
    // Setting the controls from the store is no edit.
    {
        const QSignalBlocker b(enabledCheckBox);
        enabledCheckBox->setChecked(settings.value(QStringLiteral("enabled"), d.enabled).toBool());
    }
    {
        const QSignalBlocker b(synchronizeEnabledCheckBox);
        synchronizeEnabledCheckBox->setChecked(
            settings.value(QStringLiteral("synchronizeEnabled"), d.synchronizeEnabled).toBool());
    }
    {
        const QSignalBlocker b(synchronizeEverySoManySecondsSpinBox);
        synchronizeEverySoManySecondsSpinBox->setValue(
            settings.value(QStringLiteral("synchronizeEverySoManySeconds"), d.synchronizeEveryNSeconds).toInt());
    }
    {
        const QSignalBlocker b(logReceivedTimeCodesCheckBox);
        logReceivedTimeCodesCheckBox->setChecked(
            settings.value(QStringLiteral("logReceivedTimeCodes"), d.logReceivedTimeCodes).toBool());
    }
    {
        const QSignalBlocker b(logReceivedTimeCodeEverySoManySecondsSpinBox);
        logReceivedTimeCodeEverySoManySecondsSpinBox->setValue(
            settings.value(QStringLiteral("logReceivedTimeCodesEverySoManySeconds"), d.logReceivedTimeCodesEveryNSeconds)
                .toInt());
    }
}

void LtcSyncOptionsWidget::writeSettings()
{
    QString device;
    const int index = availableAudioDevicesComboBox->currentIndex();
    if (index >= 0) {
        // Ordinary entries carry no item data, so their text is the device name. The placeholder
        // entries do carry data, which keeps their label out of the store: for a saved "Mic" that
        // is unplugged, the entry reads "<not available>: Mic" but "Mic" is written back.
        const QVariant data = availableAudioDevicesComboBox->itemData(index);
        device = data.isValid() ? data.toString() : availableAudioDevicesComboBox->itemText(index);
    }
    // One store: a failure leaves every stored value as it was.
    const QString fileName = QSettings().fileName();
    // Yields an empty string on success. A failure is only logged below, and the callers carry on.
    const QString failure = davrel::storeSettings(fileName, [&](QSettings& settings) {
        settings.beginGroup(kGroup);
        settings.setValue(QStringLiteral("enabled"), enabledCheckBox->isChecked());
        settings.setValue(QStringLiteral("logReceivedTimeCodes"), logReceivedTimeCodesCheckBox->isChecked());
        settings.setValue(QStringLiteral("logReceivedTimeCodesEverySoManySeconds"),
                          logReceivedTimeCodeEverySoManySecondsSpinBox->value());
        settings.setValue(QStringLiteral("synchronizeEverySoManySeconds"),
                          synchronizeEverySoManySecondsSpinBox->value());
        settings.setValue(QStringLiteral("synchronizeEnabled"), synchronizeEnabledCheckBox->isChecked());
        // No control on this form sets this key; each store writes false over whatever it held.
        settings.setValue(QStringLiteral("useCurrentDate"), false);
        settings.setValue(QStringLiteral("selectedAudioDevice"), device);
    });
    if (!failure.isEmpty())
        qWarning("Cannot store the time-code settings in %s: %s", qPrintable(fileName), qPrintable(failure));
}

// Stores before signalling, so that a directly connected listener reading QSettings finds the new
// values.
void LtcSyncOptionsWidget::applyOptions()
{
    writeSettings();
    emit optionsApplied();
}

void LtcSyncOptionsWidget::handleRestartButtonClicked()
{
    enabledStateLineEdit->setText(tr("Inactive"));
    m_audioProcessedMs = 0;
    audioProcessedInMilisecondsLineEdit->setText(QStringLiteral("0"));
    // Comes after the audio time is set to 0, because the rates are computed from that field; in
    // the other order the old duration would be used.
    setTimeCodeCount(0, 0, 0, 0, 0.0);
    for (QLineEdit* e : {lastTimeCodeProcessedLineEdit, lastTimeCodeSynchronizedLineEdit, formatChannelCountLineEdit,
                         formatSampleRateLineEdit, formatSampleInfoLineEdit})
        e->setText(m_noneText);
    writeSettings();
    emit optionsApplied();
    // Sent last, so that directly connected listeners have handled the newly stored options before
    // the reset reaches them.
    emit resetRequested();
}

// Rebuilds the list with the default input first, then picks an entry in order of preference: the
// one selected before the scan if it is still listed, else the saved device, else the first. An
// unsaved choice therefore survives a rescan. If "<not available>: Mic" was selected and Mic is
// back, the old label is no longer found and the saved name selects the real entry.
void LtcSyncOptionsWidget::scanAvailableDevices()
{
    QComboBox* combo = availableAudioDevicesComboBox;
    const int previousIndex = combo->currentIndex();
    const QString previousText = previousIndex >= 0 ? combo->currentText() : QString();
    // Clearing the combo and adding the first item both change the current index. Disconnected,
    // they stay silent, and the comparison at the end emits itemChanged at most once.
    detachCombo();
    combo->clear();

    const QAudioDevice defaultInput = QMediaDevices::defaultAudioInput();
    if (!defaultInput.isNull())
        combo->addItem(AudioRecorder::uniqueAudioName(defaultInput));
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
        if (d != defaultInput)
            combo->addItem(AudioRecorder::uniqueAudioName(d));

    QSettings settings;
    settings.beginGroup(kGroup);
    const QString saved = settings.value(QStringLiteral("selectedAudioDevice"), QString()).toString();
    if (!saved.isEmpty()) {
        const int found = combo->findText(saved, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found >= 0) {
            combo->setCurrentIndex(found);
        } else {
            // Keeps an unplugged device selectable, so that applying other settings does not
            // replace the saved choice. The plain name goes into the item data for
            // writeSettings().
            combo->insertItem(0, tr("<not available>: %1").arg(saved), saved);
            combo->setCurrentIndex(0);
        }
    } else {
        if (defaultInput.isNull())
            combo->addItem(tr("<No device available>"), QString());
        combo->setCurrentIndex(0);
    }
    if (!previousText.isEmpty()) {
        const int again = combo->findText(previousText, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (again >= 0)
            combo->setCurrentIndex(again);
    }
    if (combo->currentIndex() != previousIndex)
        emit itemChanged();
    attachCombo();
}

void LtcSyncOptionsWidget::setRecordingStarted()
{
    enabledStateLineEdit->setText(tr("Active"));
}

void LtcSyncOptionsWidget::setRecordingStopped()
{
    enabledStateLineEdit->setText(tr("Inactive"));
}

// Clears only the two time-code fields; counters and audio time keep their values until their own
// setters are called.
void LtcSyncOptionsWidget::onAboutToStartRecording()
{
    lastTimeCodeProcessedLineEdit->setText(m_noneText);
    lastTimeCodeSynchronizedLineEdit->setText(m_noneText);
}

void LtcSyncOptionsWidget::setAudioProcessedInMicroSeconds(qint64 us)
{
    // Whole milliseconds, rounded down: 1999 µs gives 1. The value is kept because
    // setTimeCodeCount() derives its rates from it, so this should be updated before the counts.
    m_audioProcessedMs = us / 1000;
    audioProcessedInMilisecondsLineEdit->setText(QString::number(m_audioProcessedMs));
}

void LtcSyncOptionsWidget::setLastProcessedTimeCode(size_t lastProcessed, const SMPTETimecode& timeCode)
{
    // The count decides whether there is anything to show, since 00:00:00 is itself a valid time
    // code and cannot stand for "none yet".
    lastTimeCodeProcessedLineEdit->setText(lastProcessed > 0 ? hms(timeCode) : m_noneText);
}

void LtcSyncOptionsWidget::setLastSynchronizedTimeCode(size_t lastSynchronized, const SMPTETimecode& timeCode,
                                                       int64_t msSinceEpoch)
{
    // The epoch time arrives in milliseconds and is displayed in whole seconds.
    lastTimeCodeSynchronizedLineEdit->setText(
        lastSynchronized > 0 ? QStringLiteral("%1 (epoch time: %2)").arg(hms(timeCode)).arg(msSinceEpoch / 1000)
                             : m_noneText);
}

void LtcSyncOptionsWidget::setAudioFormat(const QAudioFormat& format)
{
    // A format lacking a rate, channels or a known sample type resets all three fields together,
    // so values of an earlier format never mix with a partial one. For a valid format the bit
    // count comes from the sample size: 2 bytes give "16 bits".
    if (format.sampleRate() > 0 && format.channelCount() > 0 && format.sampleFormat() != QAudioFormat::Unknown) {
        formatSampleRateLineEdit->setText(QStringLiteral("%1 Hertz").arg(format.sampleRate()));
        formatChannelCountLineEdit->setText(QString::number(format.channelCount()));
        formatSampleInfoLineEdit->setText(QStringLiteral("%1 bits, %2")
                                              .arg(format.bytesPerSample() * 8)
                                              .arg(AudioUtils::sampleFormatToString(format)));
    } else {
        for (QLineEdit* e : {formatSampleRateLineEdit, formatChannelCountLineEdit, formatSampleInfoLineEdit})
            e->setText(m_noneText);
    }
}

void LtcSyncOptionsWidget::setTimeCodeCount(size_t numDecoded, size_t numProcessed, size_t numSynchronized,
                                            size_t numUnexpectedSkipped, double errorRate)
{
    const qint64 seconds = m_audioProcessedMs / 1000;
    // Below 1000 ms the whole seconds are 0, so the check avoids a division by zero and reports
    // 0.0. Part seconds are dropped: at 2500 ms, 50 codes count over 2 s and show as "50
    // (25.0/sec)".
    const auto rate = [&](size_t n) { return m_audioProcessedMs > 999 ? double(n) / double(seconds) : 0.0; };
    const auto countText = [&](size_t n) {
        return QStringLiteral("%1 (%2)").arg(n).arg(QStringLiteral("%1/sec").arg(rate(n), 0, 'f', 1));
    };
    timeCodesDecodedLineEdit->setText(countText(numDecoded));
    timeCodesProcessedLineEdit->setText(countText(numProcessed));
    timeCodesSynchronizedLineEdit->setText(countText(numSynchronized));
    timeCodesUnexpectedLineEdit->setText(QStringLiteral("%1 (%2) (%3%)")
                                             .arg(numUnexpectedSkipped)
                                             .arg(QStringLiteral("%1/sec").arg(rate(numUnexpectedSkipped), 0, 'f', 3))
                                             .arg(100.0 * errorRate, 0, 'f', 4));
    QPalette palette = timeCodesUnexpectedLineEdit->palette();
    // The error rate is a fraction, not a percentage: 0.02 shows as "2.0000%" and turns the field
    // red, 0.005 shows as "0.5000%" and stays green. The switch is at 1 percent.
    const QColor base = 100.0 * errorRate >= 1.0 ? QColor(Qt::red) : QColor(Qt::darkGreen);
    // Colours are set for each group, so the field looks the same when its window loses focus or
    // the field is disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(g, QPalette::Base, base);
        palette.setColor(g, QPalette::Text, Qt::white);
    }
    timeCodesUnexpectedLineEdit->setPalette(palette);
}
