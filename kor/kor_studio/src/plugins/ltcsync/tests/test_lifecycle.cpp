// The plug-in's life cycle on the stand-in host: settings read in their
// order, switching decoding on and off with its log lines, the host's
// clearing pair, device changes, the skip factors, the options pages wired
// to the plug-in and the status the page shows. On a machine without
// audio inputs every enabling ends as "No available audio input devices.".

#include "ltcsync.h"
#include "ltcsyncoptionspage.h"
#include "ltcsyncoptionswidget.h"
#include "ltctesthost.h"

#include <korhost.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <memory>

using namespace ltctest;

namespace {

// The application has to exist before Qt Multimedia is asked, and app() also settles the media
// backend first. A default input counts even when the list is empty.
bool machineHasAudioInputs()
{
    app();
    return !QMediaDevices::audioInputs().isEmpty() || !QMediaDevices::defaultAudioInput().isNull();
}

// A macro, because GTEST_SKIP returns from the function it is expanded in: inside a helper
// function it would end the helper and let the test run on. Tests use it where the exact log
// depends on enabling failing for want of an input.
#define SKIP_WITH_AUDIO_INPUTS()                                                                                      \
    if (machineHasAudioInputs())                                                                                      \
    GTEST_SKIP() << "this machine has audio inputs"

// The member order matters. The settings come first, since their constructor creates the
// application and clears stored values before the plug-in can read them. Destruction runs
// backwards, so the plug-in goes while the host it still logs to and clears is alive.
struct Plugin {
    PrivateSettings settings;
    KorHost host;
    LtcSync plugin;

    QStringList log() const
    {
        QStringList out;
        for (const HostLogLine& l : host.logLines())
            out << l.text;
        return out;
    }
    // Takes the number of lines already checked: after one failed enabling, logSince(3) starts at
    // the fourth line.
    QStringList logSince(int from) const { return log().mid(from); }
};

// Three lines for a failed enabling and two for a disabling; the offsets 3, 5 and 9 used in the
// tests are sums of these.
const QStringList kFailedEnabling{QStringLiteral("Enabling..."), QStringLiteral("No available audio input devices."),
                                  QStringLiteral("Enable failed.")};
const QStringList kDisabling{QStringLiteral("Disabling..."), QStringLiteral("Disabled.")};

// With nothing stored, synchronisation is on and decoding and logging are off. The default
// interval of 1 gives a skip factor of 0. The log window is there although no line was written,
// and stopping something never enabled neither logs nor touches the host's pair.
TEST(LtcSyncLifecycle, NoSettingsNothingEnabled)
{
    Plugin p;
    p.plugin.initializePlugin(p.host);
    p.plugin.startPlugin(p.host);
    EXPECT_EQ(p.host.logWindows(), QStringList{QStringLiteral("Audio LTC Decoder Log Window")});
    EXPECT_TRUE(p.log().isEmpty());
    EXPECT_FALSE(p.plugin.isEnabled());
    EXPECT_EQ(p.plugin.audioRecorder(), nullptr);
    EXPECT_TRUE(p.plugin.syncEnabled());
    EXPECT_FALSE(p.plugin.timeCodeLoggingEnabled());
    EXPECT_EQ(p.plugin.synchronizationSkipFactor(), 0);
    EXPECT_EQ(p.plugin.timeCodeLoggingSkipFactor(), 0);
    EXPECT_TRUE(p.plugin.selectedAutioDevice().isEmpty());
    EXPECT_TRUE(p.host.timeCodePairs().isEmpty());
    p.plugin.stopPlugin();
    EXPECT_TRUE(p.log().isEmpty());
}

// A failed enabling still leaves the plug-in enabled and its recorder in place. That is why the
// stop that follows runs the full disabling, log lines and clearing pair included.
TEST(LtcSyncLifecycle, EnabledWithoutInputThenStopped)
{
    SKIP_WITH_AUDIO_INPUTS();
    Plugin p;
    p.settings.set(QStringLiteral("enabled"), true);
    p.plugin.initializePlugin(p.host);
    p.plugin.startPlugin(p.host);
    EXPECT_EQ(p.log(), kFailedEnabling);
    // An ASSERT, since the lines below index into the list and must not run on a shorter one.
    ASSERT_EQ(p.host.logLines().size(), 3);
    EXPECT_EQ(p.host.logLines()[0].level, 1);
    EXPECT_EQ(p.host.logLines()[1].level, 3);
    EXPECT_EQ(p.host.logLines()[2].level, 3);
    for (const HostLogLine& l : p.host.logLines()) {
        EXPECT_EQ(l.window, 1);
        EXPECT_EQ(l.limit, 500000);
    }
    EXPECT_TRUE(p.host.timeCodePairs().isEmpty());
    EXPECT_TRUE(p.plugin.isEnabled());
    ASSERT_NE(p.plugin.audioRecorder(), nullptr);

    p.plugin.stopPlugin();
    EXPECT_EQ(p.logSince(3), kDisabling);
    ASSERT_EQ(p.host.timeCodePairs().size(), 1);
    EXPECT_EQ(p.host.timeCodePairs()[0], qMakePair(DvTimeStamp(-1), DvTimeStamp(-1)));
    // A second stop is a no-op: the log stays at 3 + 2 = 5 lines and no second clearing pair is
    // sent.
    p.plugin.stopPlugin();
    EXPECT_EQ(p.log().size(), 5);
    EXPECT_EQ(p.host.timeCodePairs().size(), 1);
}

TEST(LtcSyncLifecycle, DestroyedWhileDecodingClearsTheHost)
{
    // Destruction disables first, then forgets the host: the host's
    // synchronisation pair is cleared as by stopPlugin.
    PrivateSettings settings;
    // Declared before the plug-in and kept apart from it, so that the test can destroy the plug-in
    // and then still read what the host received.
    KorHost host;
    auto plugin = std::make_unique<LtcSync>();
    plugin->initializePlugin(host);
    plugin->setEnabled(true);
    ASSERT_NE(plugin->audioRecorder(), nullptr);
    // Counted after enabling, so the checks hold with or without an audio input, however many
    // lines enabling wrote.
    const int pairs = host.timeCodePairs().size();
    const int lines = host.logLines().size();
    plugin.reset();
    ASSERT_EQ(host.timeCodePairs().size(), pairs + 1);
    EXPECT_EQ(host.timeCodePairs().last(), qMakePair(DvTimeStamp(-1), DvTimeStamp(-1)));
    QStringList after;
    for (int i = lines; i < host.logLines().size(); ++i)
        after << host.logLines()[i].text;
    EXPECT_EQ(after, kDisabling);
}

TEST(LtcSyncLifecycle, DeviceChanges)
{
    SKIP_WITH_AUDIO_INPUTS();
    Plugin p;
    p.plugin.initializePlugin(p.host);
    p.plugin.startPlugin(p.host);
    // While off: only the name is kept.
    p.plugin.setSelectedAudioDevice(QStringLiteral("Mic (U)"));
    EXPECT_TRUE(p.log().isEmpty());
    EXPECT_EQ(p.plugin.audioRecorder(), nullptr);
    // One apply that changes the device and switches decoding on.
    p.settings.set(QStringLiteral("selectedAudioDevice"), QStringLiteral("Other (USSF)"));
    p.settings.set(QStringLiteral("enabled"), true);
    // Device and switch change in the same call, yet only one enabling is logged and no "Audio
    // device changed" line: the new name is in place before decoding starts.
    p.plugin.updateOptions();
    EXPECT_EQ(p.log(), kFailedEnabling);
    EXPECT_EQ(p.plugin.selectedAutioDevice(), QStringLiteral("Other (USSF)"));
    // A change while on re-initialises once.
    p.settings.set(QStringLiteral("selectedAudioDevice"), QStringLiteral("Third (U)"));
    p.plugin.updateOptions();
    // Re-initialising is one notice, a full disabling and a new enabling: 1 + 2 + 3 = 6 lines,
    // which brings the log to 9.
    EXPECT_EQ(p.logSince(3), QStringList{QStringLiteral("Audio device changed. Reinitializing...")} + kDisabling +
                                 kFailedEnabling);
    // Switching off after a failed enabling releases the recorder.
    p.settings.set(QStringLiteral("enabled"), false);
    p.plugin.updateOptions();
    EXPECT_EQ(p.logSince(9), kDisabling);
    EXPECT_EQ(p.plugin.audioRecorder(), nullptr);
    EXPECT_FALSE(p.plugin.isEnabled());
}

// The skip factor is the interval less one, never below 0: every 5 seconds means 4 codes are
// passed over between two that are used. Intervals of 0 or less, and text that is no number, give
// 0, so no code is skipped.
TEST(LtcSyncLifecycle, IntervalsGiveSkipFactors)
{
    const struct {
        QVariant stored;
        int skip;
    } rows[] = {{-3, 0}, {0, 0}, {1, 0}, {5, 4}, {QStringLiteral("many"), 0}};
    for (const auto& r : rows) {
        // A fresh Plugin for each row, whose settings start out cleared, so no value carries over
        // from the row before.
        Plugin p;
        p.settings.set(QStringLiteral("synchronizeEverySoManySeconds"), r.stored);
        p.settings.set(QStringLiteral("logReceivedTimeCodesEverySoManySeconds"), r.stored);
        p.plugin.initializePlugin(p.host);
        p.plugin.startPlugin(p.host);
        EXPECT_EQ(p.plugin.synchronizationSkipFactor(), r.skip) << r.stored.toString().toStdString();
        EXPECT_EQ(p.plugin.timeCodeLoggingSkipFactor(), r.skip) << r.stored.toString().toStdString();
    }
}

// Qt casts a plug-in object to an interface by the interface's id string, so a changed id would
// make the host's cast return null. The plug-in is never initialised here: its names and version
// have to be available without a host.
TEST(LtcSyncLifecycle, NamesAndCasts)
{
    app();
    LtcSync plugin;
    for (const char* name : {"LtcSync", "AbstractGenericPluginFactory", "com.davrel.kor.plugin.generic/1.0",
                             "com.davrel.kor.pluginfactory/1.0"})
        EXPECT_NE(plugin.qt_metacast(name), nullptr) << name;
    EXPECT_EQ(plugin.type(), 0);
    EXPECT_EQ(plugin.orgName(), QStringLiteral("Audio LTC Decoder"));
    EXPECT_EQ(plugin.trName(), QStringLiteral("Audio LTC Decoder"));
    EXPECT_EQ(plugin.menuEntry(), QStringLiteral("Audio LTC Decoder"));
    // A fixed text, so this line has to change together with the plug-in's version.
    EXPECT_EQ(plugin.version(), QStringLiteral("2026.4.0 build 260430012 rev 1777549956 built on 2026-04-30"));
    EXPECT_EQ(plugin.settingsSynchronizer(), nullptr);
}

// Each call of optionsPage gives a new page without a parent, which the caller owns. Page b was
// filled before a applied its 5, but applying b writes b's own value, so the last apply wins: 5
// gives factor 4, then 3 gives factor 2.
TEST(LtcSyncLifecycle, TwoPagesBothApplyToThePlugin)
{
    Plugin p;
    p.plugin.initializePlugin(p.host);
    p.plugin.startPlugin(p.host);
    std::unique_ptr<AbstractOptionsPage> a(p.plugin.optionsPage());
    std::unique_ptr<AbstractOptionsPage> b(p.plugin.optionsPage());
    ASSERT_NE(a.get(), b.get());
    EXPECT_EQ(a->parent(), nullptr);
    // Declared after the pages, so the widgets are destroyed before the pages that made them.
    std::unique_ptr<QWidget> wa(a->createPage(nullptr));
    std::unique_ptr<QWidget> wb(b->createPage(nullptr));
    wa->findChild<QSpinBox*>(QStringLiteral("synchronizeEverySoManySecondsSpinBox"))->setValue(5);
    a->apply();
    EXPECT_EQ(p.plugin.synchronizationSkipFactor(), 4);
    wb->findChild<QSpinBox*>(QStringLiteral("synchronizeEverySoManySecondsSpinBox"))->setValue(3);
    b->apply();
    EXPECT_EQ(p.plugin.synchronizationSkipFactor(), 2);
}

TEST(LtcSyncLifecycle, StatusShowsInactiveOnceApplySwitchedDecodingOff)
{
    SKIP_WITH_AUDIO_INPUTS();
    Plugin p;
    p.settings.set(QStringLiteral("enabled"), true);
    p.plugin.initializePlugin(p.host);
    p.plugin.startPlugin(p.host);
    std::unique_ptr<AbstractOptionsPage> page(p.plugin.optionsPage());
    std::unique_ptr<QWidget> widget(page->createPage(nullptr));
    widget->show();
    auto* state = widget->findChild<QLineEdit*>(QStringLiteral("enabledStateLineEdit"));
    // As after "Audio recording started.".
    emit p.plugin.recordingStarted();
    EXPECT_EQ(state->text(), QStringLiteral("Active"));
    widget->findChild<QCheckBox*>(QStringLiteral("enabledCheckBox"))->setChecked(false);
    // Apply writes the settings, the plug-in reads them and disables, and its signal resets the
    // status field. No event loop runs in between, so the whole chain has to finish within this
    // call.
    page->apply();
    EXPECT_FALSE(p.plugin.isEnabled());
    EXPECT_EQ(state->text(), QStringLiteral("Inactive"));
    widget->hide();
}

// Restart applies first and resets second. Applying the ticked box switches decoding on, and the
// reset then disables and enables again, hence two "Enabling..." and one "Disabling...".
TEST(LtcSyncLifecycle, RestartThatSwitchesDecodingOnEnablesTwice)
{
    SKIP_WITH_AUDIO_INPUTS();
    Plugin p;
    p.plugin.initializePlugin(p.host);
    p.plugin.startPlugin(p.host);
    std::unique_ptr<AbstractOptionsPage> page(p.plugin.optionsPage());
    std::unique_ptr<QWidget> widget(page->createPage(nullptr));
    widget->findChild<QCheckBox*>(QStringLiteral("enabledCheckBox"))->setChecked(true);
    widget->findChild<QPushButton*>(QStringLiteral("restartButton"))->click();
    EXPECT_EQ(p.settings.get(QStringLiteral("enabled")).toBool(), true);
    EXPECT_EQ(p.log().count(QStringLiteral("Enabling...")), 2);
    EXPECT_EQ(p.log().count(QStringLiteral("Disabling...")), 1);
}

// Needs no skip on machines with audio inputs, as decoding is never switched on and the reset has
// nothing to restart.
TEST(LtcSyncLifecycle, RestartWhileOffOnlyWritesTheSettings)
{
    Plugin p;
    p.plugin.initializePlugin(p.host);
    p.plugin.startPlugin(p.host);
    std::unique_ptr<AbstractOptionsPage> page(p.plugin.optionsPage());
    std::unique_ptr<QWidget> widget(page->createPage(nullptr));
    widget->findChild<QPushButton*>(QStringLiteral("restartButton"))->click();
    EXPECT_EQ(p.settings.get(QStringLiteral("enabled")).toBool(), false);
    // Nothing was stored beforehand and a missing key would read as 0, so the 1 shows that Restart
    // wrote the default.
    EXPECT_EQ(p.settings.get(QStringLiteral("synchronizeEverySoManySeconds")).toInt(), 1);
    EXPECT_TRUE(p.log().isEmpty());
}

} // namespace
