// The options page and its status widget offscreen: the page's names and
// wiring, settings read without reporting an edit and written back in
// their order, the device list with its placeholders, the status fields'
// texts and colours, and the order of Restart's signals.

#include "audiorecorder.h"
#include "ltcsyncoptionspage.h"
#include "ltcsyncoptionswidget.h"
#include "ltctesthost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

using namespace ltctest;

namespace {

// The application has to exist before Qt Multimedia is asked for devices. Both the list and the
// default input must be empty, as either one would give the combo box something to offer.
bool noAudioInputs()
{
    app();
    return QMediaDevices::audioInputs().isEmpty() && QMediaDevices::defaultAudioInput().isNull();
}

// The settings come first because they create the application, without which no widget can be
// made. The widget follows the page and so is destroyed before it.
struct Page {
    PrivateSettings settings;
    LtcSyncOptionsPage page;
    std::unique_ptr<QWidget> widget;
    int edits = 0;
    // Valid only after build(); the cast relies on createPage returning an LtcSyncOptionsWidget.
    LtcSyncOptionsWidget* w() const { return static_cast<LtcSyncOptionsWidget*>(widget.get()); }

    // Call this after storing the settings a test needs, because they are read while the widget is
    // created. The edit counter is connected before that, so an itemChanged sent during the
    // reading would be counted as well.
    void build()
    {
        QObject::connect(&page, &AbstractOptionsPage::itemChanged, [this] { ++edits; });
        widget.reset(page.createPage(nullptr));
    }
    // Finds a control by its object name in the form, so renaming one there breaks the tests that
    // use it. The failure message carries the name that was not found.
    template <typename T>
    T* child(const char* name) const
    {
        T* c = widget->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    QString text(const char* name) const { return child<QLineEdit>(name)->text(); }
};

TEST(LtcSyncOptionsPage, NamesAndCategory)
{
    app();
    LtcSyncOptionsPage page;
    EXPECT_EQ(page.name(), QStringLiteral("Audio LTC Decoder"));
    EXPECT_EQ(page.trName(), QStringLiteral("Audio LTC Decoder"));
    EXPECT_EQ(page.category(), QStringLiteral("Miscellaneous"));
    EXPECT_EQ(page.trCategory(), QStringLiteral("Miscellaneous"));
    EXPECT_EQ(page.factoryName(), QStringLiteral("Audio LTC Decoder"));
    EXPECT_TRUE(page.showSaveCloseButtons());
    // Read straight from the static defaults, with no widget built.
    const auto& d = LtcSyncOptionsWidget::DefaultSettingValues;
    EXPECT_FALSE(d.enabled);
    EXPECT_TRUE(d.synchronizeEnabled);
    EXPECT_EQ(d.synchronizeEveryNSeconds, 1);
    EXPECT_FALSE(d.logReceivedTimeCodes);
    EXPECT_EQ(d.logReceivedTimeCodesEveryNSeconds, 1);
    EXPECT_EQ(d.useCurrentDate, 0);
    EXPECT_STREQ(d.audioDeviceName, "");
}

// The stored switches are the opposite of the defaults, so a control left unread would show.
// Filling the controls changes their values, which would normally signal an edit; none may reach
// the page, or merely opening it would look like a change by the user.
TEST(LtcSyncOptionsPage, ReadsTheStoredValuesWithoutReportingAnEdit)
{
    Page p;
    p.settings.set(QStringLiteral("enabled"), true);
    p.settings.set(QStringLiteral("synchronizeEnabled"), false);
    p.settings.set(QStringLiteral("synchronizeEverySoManySeconds"), 0);
    p.settings.set(QStringLiteral("logReceivedTimeCodes"), true);
    p.settings.set(QStringLiteral("logReceivedTimeCodesEverySoManySeconds"), 7);
    p.build();
    EXPECT_EQ(p.edits, 0);
    EXPECT_TRUE(p.child<QCheckBox>("enabledCheckBox")->isChecked());
    EXPECT_FALSE(p.child<QCheckBox>("synchronizeEnabledCheckBox")->isChecked());
    // A stored 0 comes up as 1. The plug-in treats both alike, with a skip factor of 0.
    EXPECT_EQ(p.child<QSpinBox>("synchronizeEverySoManySecondsSpinBox")->value(), 1);
    EXPECT_TRUE(p.child<QCheckBox>("logReceivedTimeCodesCheckBox")->isChecked());
    EXPECT_EQ(p.child<QSpinBox>("logReceivedTimeCodeEverySoManySecondsSpinBox")->value(), 7);
    // Qt's spin boxes stop at 99 unless told otherwise, which would cut down a larger stored
    // interval on display and at the next apply.
    EXPECT_EQ(p.child<QSpinBox>("logReceivedTimeCodeEverySoManySecondsSpinBox")->maximum(), 2147483647);
    EXPECT_EQ(p.text("enabledStateLineEdit"), QStringLiteral("Inactive"));
    EXPECT_TRUE(p.text("timeCodesDecodedLineEdit").isEmpty());
    // A rescan that keeps the entry reports nothing.
    p.child<QPushButton>("rescanDevicesButton")->click();
    EXPECT_EQ(p.edits, 0);
}

// Qt's change signals fire only when a value really changes, so each line sets something other
// than the default: off to on, on to off, off to on, 1 to 3 and 1 to 4. That makes exactly five
// edits.
TEST(LtcSyncOptionsPage, EveryControlReportsAnEdit)
{
    Page p;
    p.build();
    p.child<QCheckBox>("enabledCheckBox")->setChecked(true);
    p.child<QCheckBox>("synchronizeEnabledCheckBox")->setChecked(false);
    p.child<QCheckBox>("logReceivedTimeCodesCheckBox")->setChecked(true);
    p.child<QSpinBox>("synchronizeEverySoManySecondsSpinBox")->setValue(3);
    p.child<QSpinBox>("logReceivedTimeCodeEverySoManySecondsSpinBox")->setValue(4);
    EXPECT_EQ(p.edits, 5);
}

// Only three controls are touched, yet the untouched settings have to be written too.
TEST(LtcSyncOptionsPage, ApplyWritesEverySetting)
{
    Page p;
    p.build();
    int applied = 0;
    QObject::connect(&p.page, &LtcSyncOptionsPage::optionsApplied, [&] { ++applied; });
    p.child<QCheckBox>("enabledCheckBox")->setChecked(true);
    p.child<QSpinBox>("synchronizeEverySoManySecondsSpinBox")->setValue(5);
    p.child<QSpinBox>("logReceivedTimeCodeEverySoManySecondsSpinBox")->setValue(9);
    p.page.apply();
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(p.settings.get(QStringLiteral("enabled")).toBool(), true);
    EXPECT_EQ(p.settings.get(QStringLiteral("synchronizeEnabled")).toBool(), true);
    EXPECT_EQ(p.settings.get(QStringLiteral("synchronizeEverySoManySeconds")).toInt(), 5);
    EXPECT_EQ(p.settings.get(QStringLiteral("logReceivedTimeCodes")).toBool(), false);
    EXPECT_EQ(p.settings.get(QStringLiteral("logReceivedTimeCodesEverySoManySeconds")).toInt(), 9);
    EXPECT_EQ(p.settings.get(QStringLiteral("useCurrentDate")).toBool(), false);
    // Only the presence of the key is checked, since the device chosen depends on the machine.
    EXPECT_TRUE(p.settings.get(QStringLiteral("selectedAudioDevice")).isValid());
}

TEST(LtcSyncOptionsPage, NoDeviceAtAll)
{
    if (!noAudioInputs())
        GTEST_SKIP() << "this machine has audio inputs";
    Page p;
    p.build();
    auto* combo = p.child<QComboBox>("availableAudioDevicesComboBox");
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), QStringLiteral("<No device available>"));
    EXPECT_EQ(combo->currentIndex(), 0);
    // The placeholder is for display only: applying must store an empty name and not the text "<No
    // device available>".
    p.page.apply();
    EXPECT_EQ(p.settings.get(QStringLiteral("selectedAudioDevice")).toString(), QString());
}

// A stored device that is not plugged in is kept as a marked first entry, so opening the page and
// applying cannot lose the user's choice. A rescan rebuilds the list with the same entry selected
// and reports no edit. What apply stores is the bare name, without the "<not available>: " prefix.
TEST(LtcSyncOptionsPage, UnpluggedDeviceStaysSelected)
{
    Page p;
    p.settings.set(QStringLiteral("selectedAudioDevice"), QStringLiteral("USB Mic (USSF)"));
    p.build();
    auto* combo = p.child<QComboBox>("availableAudioDevicesComboBox");
    EXPECT_EQ(combo->itemText(0), QStringLiteral("<not available>: USB Mic (USSF)"));
    EXPECT_EQ(combo->currentIndex(), 0);
    p.child<QPushButton>("rescanDevicesButton")->click();
    EXPECT_EQ(combo->itemText(0), QStringLiteral("<not available>: USB Mic (USSF)"));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(p.edits, 0);
    p.page.apply();
    EXPECT_EQ(p.settings.get(QStringLiteral("selectedAudioDevice")).toString(), QStringLiteral("USB Mic (USSF)"));
}

TEST(LtcSyncOptionsPage, StatusTexts)
{
    Page p;
    p.build();
    LtcSyncOptionsWidget* w = p.w();
    // Just short of 61 seconds, to show that fractions are cut and not rounded: 60999999
    // microseconds become 60999 ms, and the rates below use 60 whole seconds. So 1512 / 60 = 25.2,
    // 60 / 60 = 1.0 and 12 / 60 = 0.2.
    w->setAudioProcessedInMicroSeconds(60999999);
    EXPECT_EQ(p.text("audioProcessedInMilisecondsLineEdit"), QStringLiteral("60999"));
    w->setTimeCodeCount(1512, 60, 12, 0, 0.0);
    EXPECT_EQ(p.text("timeCodesDecodedLineEdit"), QStringLiteral("1512 (25.2/sec)"));
    EXPECT_EQ(p.text("timeCodesProcessedLineEdit"), QStringLiteral("60 (1.0/sec)"));
    EXPECT_EQ(p.text("timeCodesSynchronizedLineEdit"), QStringLiteral("12 (0.2/sec)"));
    EXPECT_EQ(p.text("timeCodesUnexpectedLineEdit"), QStringLiteral("0 (0.000/sec) (0.0000%)"));
    // No unexpected skip means white on dark green, one or more means white on red. The checks
    // pick different colour groups because the field has to look the same whether its window is
    // active, inactive or disabled.
    const QPalette green = p.child<QLineEdit>("timeCodesUnexpectedLineEdit")->palette();
    EXPECT_EQ(green.color(QPalette::Active, QPalette::Base), QColor(Qt::darkGreen));
    EXPECT_EQ(green.color(QPalette::Inactive, QPalette::Text), QColor(Qt::white));

    // 3 skips in 60 seconds give 0.050/sec, and the fraction 0.015 is shown as 1.5000%.
    w->setTimeCodeCount(100, 200, 3, 3, 0.015);
    EXPECT_EQ(p.text("timeCodesUnexpectedLineEdit"), QStringLiteral("3 (0.050/sec) (1.5000%)"));
    const QPalette red = p.child<QLineEdit>("timeCodesUnexpectedLineEdit")->palette();
    EXPECT_EQ(red.color(QPalette::Disabled, QPalette::Base), QColor(Qt::red));
    EXPECT_EQ(red.color(QPalette::Active, QPalette::Text), QColor(Qt::white));

    // Under a second of audio every rate is 0.
    w->setAudioProcessedInMicroSeconds(999999);
    // Zero whole seconds must not be divided by, so the rates read 0. The percentage does not
    // depend on the time and is still shown.
    w->setTimeCodeCount(24, 1, 1, 1, 1.0);
    EXPECT_EQ(p.text("timeCodesDecodedLineEdit"), QStringLiteral("24 (0.0/sec)"));
    EXPECT_EQ(p.text("timeCodesUnexpectedLineEdit"), QStringLiteral("1 (0.000/sec) (100.0000%)"));

    // Frame 12 at 25 fps lies 12 * 40 = 480 ms into the second. The text gives the epoch time in
    // whole seconds, so these 480 ms drop out, as does the frame number.
    const DvTimeStamp ms = utcMs(2026, 12, 19, 13, 5, 9) + 480;
    w->setLastSynchronizedTimeCode(1, tc(13, 5, 9, 12), ms);
    EXPECT_EQ(p.text("lastTimeCodeSynchronizedLineEdit"),
              QStringLiteral("13:05:09 (epoch time: %1)").arg((ms) / 1000));
    w->setLastSynchronizedTimeCode(0, tc(13, 5, 9), ms);
    EXPECT_EQ(p.text("lastTimeCodeSynchronizedLineEdit"), QStringLiteral("<none>"));
    w->setLastProcessedTimeCode(3, tc(1, 2, 3, 4));
    EXPECT_EQ(p.text("lastTimeCodeProcessedLineEdit"), QStringLiteral("01:02:03"));
    w->setLastProcessedTimeCode(0, tc(1, 2, 3, 4));
    EXPECT_EQ(p.text("lastTimeCodeProcessedLineEdit"), QStringLiteral("<none>"));

    w->setAudioFormat(AudioRecorder::captureFormat());
    EXPECT_EQ(p.text("formatSampleRateLineEdit"), QStringLiteral("11025 Hertz"));
    EXPECT_EQ(p.text("formatChannelCountLineEdit"), QStringLiteral("1"));
    EXPECT_EQ(p.text("formatSampleInfoLineEdit"), QStringLiteral("8 bits, UnSignedInt"));
    // A default-constructed format is invalid and clears the field, where printing its values
    // would suggest a real format.
    w->setAudioFormat(QAudioFormat());
    EXPECT_EQ(p.text("formatSampleRateLineEdit"), QStringLiteral("<none>"));

    w->setRecordingStarted();
    EXPECT_EQ(p.text("enabledStateLineEdit"), QStringLiteral("Active"));
    w->onAboutToStartRecording();
    EXPECT_EQ(p.text("lastTimeCodeProcessedLineEdit"), QStringLiteral("<none>"));
    w->setRecordingStopped();
    EXPECT_EQ(p.text("enabledStateLineEdit"), QStringLiteral("Inactive"));
}

// "applied" has to come before "reset": the plug-in reads the new settings on the first and
// restarts on the second, so the other order would restart it with the old ones. Restart also
// stores the edited 6 without a separate apply.
TEST(LtcSyncOptionsPage, RestartClearsWritesAppliesThenResets)
{
    Page p;
    p.build();
    QStringList order;
    QObject::connect(&p.page, &LtcSyncOptionsPage::optionsApplied, [&] { order << QStringLiteral("applied"); });
    QObject::connect(&p.page, &LtcSyncOptionsPage::resetRequested, [&] { order << QStringLiteral("reset"); });
    // Gives the status something to lose, so that the checks for "Inactive" and 0 below prove the
    // clearing.
    p.w()->setRecordingStarted();
    p.w()->setAudioProcessedInMicroSeconds(5000000);
    p.child<QSpinBox>("synchronizeEverySoManySecondsSpinBox")->setValue(6);
    p.child<QPushButton>("restartButton")->click();
    EXPECT_EQ(order, (QStringList{QStringLiteral("applied"), QStringLiteral("reset")}));
    EXPECT_EQ(p.settings.get(QStringLiteral("synchronizeEverySoManySeconds")).toInt(), 6);
    EXPECT_EQ(p.text("enabledStateLineEdit"), QStringLiteral("Inactive"));
    EXPECT_EQ(p.text("audioProcessedInMilisecondsLineEdit"), QStringLiteral("0"));
    EXPECT_EQ(p.text("timeCodesDecodedLineEdit"), QStringLiteral("0 (0.0/sec)"));
    EXPECT_EQ(p.text("formatSampleInfoLineEdit"), QStringLiteral("<none>"));
}

// The signal carries the widget itself, so that a receiver serving several pages can tell which
// one was shown or hidden.
TEST(LtcSyncOptionsPage, ShowAndHideAreReported)
{
    Page p;
    p.build();
    QList<bool> seen;
    QObject::connect(&p.page, &LtcSyncOptionsPage::visibilityChanged, [&](LtcSyncOptionsWidget* w, bool v) {
        EXPECT_EQ(w, p.w());
        seen << v;
    });
    p.widget->show();
    p.widget->hide();
    EXPECT_EQ(seen, (QList<bool>{true, false}));
}

TEST(LtcSyncOptionsPage, LayoutAndTooltips)
{
    Page p;
    p.build();
    EXPECT_EQ(p.child<QGroupBox>("statusGroupBox")->title(), QStringLiteral("Status"));
    EXPECT_EQ(p.child<QLineEdit>("enabledStateLineEdit")->toolTip(),
              QStringLiteral("This value shows whether audio recording & LTC decoding is enabled or not."));
    EXPECT_EQ(p.child<QLineEdit>("timeCodesProcessedLineEdit")->toolTip(),
              QStringLiteral("This value shows the total number of processed time codes\nand the number of processed "
                             "time codes per second of recorded audio.\nA time code is processed if the frame number "
                             "of the time code = 0.\nThis means only one time code per second is processed."));
    // Label and field share one explanation, so hovering over either helps; a changed text has to
    // be changed on both.
    EXPECT_EQ(p.child<QLabel>("timeCodesUnexpectedLabel")->toolTip(),
              p.child<QLineEdit>("timeCodesUnexpectedLineEdit")->toolTip());
    EXPECT_GE(p.child<QLineEdit>("lastTimeCodeSynchronizedLineEdit")->minimumWidth(), 240);
    // These fields only report state, so the user must not be able to type into them.
    for (const char* name : {"enabledStateLineEdit", "audioProcessedInMilisecondsLineEdit", "timeCodesDecodedLineEdit",
                             "formatSampleInfoLineEdit"})
        EXPECT_TRUE(p.child<QLineEdit>(name)->isReadOnly()) << name;
}

} // namespace
