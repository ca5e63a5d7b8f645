/*
 * Shows the exporter's settings as widgets and writes them back. createPage reads each setting and
 * selects what the exporter would make of it, and apply saves the result, so apply does nothing
 * until a page has been made. Each combo box has a Stored record with the value as read and a flag
 * for changes; through store, apply keeps a usable value as it was unless its box was changed. The
 * check boxes have no such record and are saved as shown.
 */
#include "fbxoutputoptionspage.h"

#include "dvfbxoutput.h"
#include "fbxoutputfactory.h"

#include <abstractkorstudioplugininterface.h>
#include <korsettings.h>

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxFrameSkip = kKorFrameSkipPageMaximum;

// A row of the exporter's settings table.
const KorSetting& setting(const char* key)
{
    // The result of find is used without a test, so the key must be one of the factory's table; a
    // key renamed there has to be renamed here as well.
    return *FbxOutputFactory::settingsTable().find(QLatin1String(key));
}

// Whether a stored value is a whole number of at least 0.
bool isIndex(const QVariant& value)
{
    // A missing setting arrives as an invalid QVariant, for which toInt clears ok, so it counts as
    // unusable and the shown choice is saved.
    bool ok = false;
    const int v = value.toInt(&ok);
    return ok && v >= 0;
}

// Answers every key with one fixed value and ignores writes. It lets readPreset and readNaming,
// which expect a synchronizer, judge a value already read, so the page uses the exporter's own
// rules instead of a copy of them.
class Synchronizer final : public AbstractSettingsSynchronizer
{
public:
    explicit Synchronizer(const QVariant& v) : m_v(v) {}
    QVariant value(const QString&) const override { return m_v; }
    void setValue(const QString&, const QVariant&) override {}

private:
    QVariant m_v;
};

} // namespace

FbxOutputOptionsPage::FbxOutputOptionsPage(AbstractSettingsSynchronizer* synchronizer_, QObject* parent)
    : AbstractOptionsPage(parent), synchronizer(synchronizer_)
{
}

FbxOutputOptionsPage::~FbxOutputOptionsPage() = default;

QString FbxOutputOptionsPage::name() const { return QStringLiteral("FBX"); }
QString FbxOutputOptionsPage::trName() const { return QStringLiteral("FBX"); }
QString FbxOutputOptionsPage::category() const { return QStringLiteral("Exporters"); }
QString FbxOutputOptionsPage::trCategory() const { return QStringLiteral("Exporters"); }
QString FbxOutputOptionsPage::factoryName() const { return QStringLiteral("FBX Exporter"); }

void FbxOutputOptionsPage::track(QComboBox* box, Stored* stored)
{
    // The flag is never cleared here, so a user who goes back to the first choice still has the
    // shown value saved. The lambda keeps a pointer to a member of this object; with this as
    // context, the connection ends when the object does.
    connect(box, &QComboBox::currentIndexChanged, this, [stored] { stored->changed = true; });
}

QWidget* FbxOutputOptionsPage::createPage(QWidget* parent)
{
    // Without a synchronizer the page can still be built: the invalid QVariant turns into 0 or
    // false in the conversions below.
    auto stored = [this](const char* key) {
        return synchronizer ? synchronizer->value(QLatin1String(key)) : QVariant();
    };
    auto* page = new QWidget(parent);
    Ui::FbxOutputOptionsPage ui;
    ui.setupUi(page);
    // ui is local to this function, but the widgets belong to page and live on with it. These
    // pointers are what apply reads later.
    frameSkipComboBox = ui.frameSkipComboBox;
    useCalibrationPoseCheckBox = ui.useCalibrationPoseCheckBox;
    timeStartComboBox = ui.timeStartComboBox;
    timeIncrementComboBox = ui.timeIncrementComboBox;
    outputUnitComboBox = ui.outputUnitComboBox;
    walkOnTheSpotCheckBox = ui.walkOnTheSpotCheckBox;
    outputPresetComboBox = ui.outputPresetComboBox;
    exportFormatComboBox = ui.exportFormatComboBox;
    exportNamingComboBox = ui.exportNamingComboBox;

    // A new record also clears the flag left over from an earlier page.
    m_frameSkip = Stored{stored("frameSkip"), false};
    for (int i = 0; i <= kMaxFrameSkip; ++i)
        frameSkipComboBox->addItem(QStringLiteral("%1").arg(i), QVariant(int(i)));
    // Position and value are the same in this box. A stored value above the maximum is shown as
    // the maximum, yet apply writes the stored one back as long as the box is not touched.
    frameSkipComboBox->setCurrentIndex(std::clamp(m_frameSkip.value.toInt(), 0, kMaxFrameSkip));

    useCalibrationPoseCheckBox->setChecked(stored("useCalibrationPose").toBool());

    // The preset as the exporter reads it: "Skeleton", "Nodes" (any case),
    // 1 or 0; anything else shows the default, Skeleton.
    m_outputPreset = Stored{stored("outputPreset"), false};
    korAddChoices(outputPresetComboBox, setting("outputPreset"), "FbxOutputOptionsPage");
    {
        Synchronizer one(m_outputPreset.value);
        // Position and value are reversed here: the table lists Skeleton (1) first, so Nodes (0)
        // is at position 1.
        outputPresetComboBox->setCurrentIndex(DvFbxOutput::readPreset(&one).first == 0 ? 1 : 0);
    }

    m_outputScale = Stored{stored("outputScale"), false};
    korAddChoices(outputUnitComboBox, setting("outputScale"), "FbxOutputOptionsPage");
    outputUnitComboBox->setCurrentIndex(KorSettings::unitIndexForScale(m_outputScale.value));

    // Only 1 is dynamic, and every start other than 0 is the recorded one.
    m_timeIncrement = Stored{stored("timeIncrementMode"), false};
    korAddChoices(timeIncrementComboBox, setting("timeIncrementMode"), "FbxOutputOptionsPage", false);
    timeIncrementComboBox->setCurrentIndex(m_timeIncrement.value.toInt() == 1 ? 1 : 0);

    m_timeStart = Stored{stored("timeStart"), false};
    korAddChoices(timeStartComboBox, setting("timeStart"), "FbxOutputOptionsPage", false);
    timeStartComboBox->setCurrentIndex(m_timeStart.value.toInt() == 0 ? 0 : 1);

    walkOnTheSpotCheckBox->setChecked(stored("walkOnTheSpot").toBool());

    // The writer the exporter would choose: it lower-cases the text and
    // takes the native (binary) writer for a text naming neither.
    m_exportFormat = Stored{stored("exportFormat"), false};
    korAddChoices(exportFormatComboBox, setting("exportFormat"), "FbxOutputOptionsPage");
    exportFormatComboBox->setCurrentIndex(
        m_exportFormat.value.toString().toLower().contains(QLatin1String("ascii")) ? 0 : 1);

    m_naming = Stored{stored("naming"), false};
    exportNamingComboBox->addItem(tr("Default"), QStringLiteral("default"));
    exportNamingComboBox->addItem(QStringLiteral("Unreal"), QStringLiteral("unreal"));
    {
        Synchronizer one(m_naming.value);
        exportNamingComboBox->setCurrentIndex(DvFbxOutput::readNaming(&one).first == 1 ? 1 : 0);
    }

    // Connected only after the selections above, because setCurrentIndex also emits
    // currentIndexChanged and would mark settings as changed that the user never touched. The
    // itemChanged connections come last for the same reason.
    track(frameSkipComboBox, &m_frameSkip);
    track(outputPresetComboBox, &m_outputPreset);
    track(outputUnitComboBox, &m_outputScale);
    track(timeIncrementComboBox, &m_timeIncrement);
    track(timeStartComboBox, &m_timeStart);
    track(exportFormatComboBox, &m_exportFormat);
    track(exportNamingComboBox, &m_naming);

    connect(useCalibrationPoseCheckBox, &QCheckBox::stateChanged, this, &AbstractOptionsPage::itemChanged);
    connect(outputUnitComboBox, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);
    connect(timeIncrementComboBox, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);
    connect(timeStartComboBox, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);
    connect(frameSkipComboBox, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);
    connect(walkOnTheSpotCheckBox, &QCheckBox::stateChanged, this, &AbstractOptionsPage::itemChanged);
    connect(outputPresetComboBox, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);
    // A change of the format or the naming alone must be saved too.
    connect(exportFormatComboBox, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);
    connect(exportNamingComboBox, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);
    return page;
}

void FbxOutputOptionsPage::store(const char* key, const Stored& stored, bool storedUsable, const QVariant& shown)
{
    // With a stored scale of 250 and an untouched unit box, 250 is written back, although the box
    // can only show one of its units. Once the user picks a unit, or if the stored value is not a
    // number, the box's own value is written. The synchronizer is not tested here; apply has done
    // so.
    synchronizer->setValue(QLatin1String(key), !stored.changed && storedUsable ? stored.value : shown);
}

void FbxOutputOptionsPage::apply()
{
    // Either all the settings are written or none of them.
    if (!synchronizer || !frameSkipComboBox || !useCalibrationPoseCheckBox || !timeStartComboBox ||
        !timeIncrementComboBox || !outputUnitComboBox || !walkOnTheSpotCheckBox || !outputPresetComboBox ||
        !exportFormatComboBox || !exportNamingComboBox)
        return;
    // Only emptiness is tested, so a stored spelling such as "nodes" is kept and not rewritten as
    // "Nodes".
    auto text = [](const Stored& s) { return !s.value.toString().isEmpty(); };
    bool scaleOk = false;
    m_outputScale.value.toDouble(&scaleOk);

    synchronizer->setValue(QStringLiteral("useCalibrationPose"), QVariant(useCalibrationPoseCheckBox->isChecked()));
    store("outputPreset", m_outputPreset, text(m_outputPreset), outputPresetComboBox->currentData());
    store("outputScale", m_outputScale, scaleOk, outputUnitComboBox->currentData());
    // For this box and the next two the position itself is saved, which works because position and
    // value agree, as with 0 for Fixed and 1 for Dynamic. std::max turns -1, the index of a box
    // with no selection, into 0. A stored "timeStart" of 5 shows as the recorded start and stays 5
    // unless the box is changed.
    store("timeIncrementMode", m_timeIncrement, isIndex(m_timeIncrement.value),
          QVariant(int(std::max(0, timeIncrementComboBox->currentIndex()))));
    store("timeStart", m_timeStart, isIndex(m_timeStart.value),
          QVariant(int(std::max(0, timeStartComboBox->currentIndex()))));
    store("frameSkip", m_frameSkip, isIndex(m_frameSkip.value),
          QVariant(int(std::max(0, frameSkipComboBox->currentIndex()))));
    synchronizer->setValue(QStringLiteral("walkOnTheSpot"), QVariant(walkOnTheSpotCheckBox->isChecked()));
    store("exportFormat", m_exportFormat, text(m_exportFormat), exportFormatComboBox->currentData());
    store("naming", m_naming, text(m_naming), exportNamingComboBox->currentData());
}
