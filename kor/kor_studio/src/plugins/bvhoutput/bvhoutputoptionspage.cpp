/*
 * Builds the widget for editing the BVH export settings and writes the choices back through the
 * synchronizer. createPage() takes a snapshot of the stored values, selects the matching items and
 * only then connects the signals that mark a control as changed. apply() uses the snapshot and
 * these marks to decide, per setting, between the stored value and the one on display. The choices
 * for preset and unit come from the factory's settings table, so page and plugin share one list.
 */
#include "bvhoutputoptionspage.h"

#include "bvhoutputfactory.h"

#include <abstractkorstudioplugininterface.h>
#include <korsettings.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Limits only what the box offers; a stored skip may be larger and still survives apply().
constexpr int kMaxFrameSkip = kKorFrameSkipPageMaximum;

} // namespace

BvhOutputOptionsPage::BvhOutputOptionsPage(AbstractSettingsSynchronizer* synchronizer, QObject* parent)
    : AbstractOptionsPage(parent), m_synchronizer(synchronizer)
{
}

BvhOutputOptionsPage::~BvhOutputOptionsPage() = default;

QString BvhOutputOptionsPage::name() const
{
    return QStringLiteral("BVH");
}

QString BvhOutputOptionsPage::trName() const
{
    return QStringLiteral("BVH");
}

QString BvhOutputOptionsPage::category() const
{
    return QStringLiteral("Exporters");
}

QString BvhOutputOptionsPage::trCategory() const
{
    return QStringLiteral("Exporters");
}

QString BvhOutputOptionsPage::factoryName() const
{
    return QStringLiteral("BVH Exporter");
}

int BvhOutputOptionsPage::presetIndexForText(const QString& text)
{
    // The result of find() is used unchecked, so the key here has to stay the same as in the
    // factory's table.
    const QList<KorSettingChoice> presets =
        BvhOutputFactory::settingsTable().find(QStringLiteral("outputPreset"))->values();
    // The position in the table serves as the index in the combo box, which relies on the box
    // listing the presets in table order.
    for (int i = 0; i < presets.size(); ++i)
        if (text == presets[i].value.toString())
            return i;
    // The exporter's short forms; anything else it would refuse is shown as
    // the default preset.
    if (text == QLatin1String("2"))
        return 1;
    // Short forms count from 1 like BvhOutput::Preset and box items from 0, so "3" (Poser6) gives
    // index 2.
    if (text == QLatin1String("3"))
        return 2;
    // "1" also ends here, and index 0 is indeed its preset, Motion Builder.
    return 0;
}

QWidget* BvhOutputOptionsPage::createPage(QWidget* parent)
{
    // Without a synchronizer each value is an invalid QVariant, which reads as 0, false or empty
    // text, so the page can still be built.
    auto stored = [this](const char* key) {
        return m_synchronizer ? m_synchronizer->value(QLatin1String(key)) : QVariant();
    };
    auto* page = new QWidget(parent);
    auto* layout = new QGridLayout;

    // Kept as stored, before any clamping, so that apply() can return the original; building the
    // page again resets the mark.
    m_frameSkip = Stored{stored("frameSkip"), false};
    m_frameSkipComboBox = new QComboBox(page);
    m_frameSkipComboBox->setObjectName(QStringLiteral("frameSkipComboBox"));
    // Item i stands for a skip of i, which lets apply() use the current index as the value.
    for (int i = 0; i <= kMaxFrameSkip; ++i)
        m_frameSkipComboBox->addItem(QStringLiteral("%1").arg(i), QVariant(int(i)));
    // A stored -2 selects item 0, and a value above kMaxFrameSkip selects the last item.
    m_frameSkipComboBox->setCurrentIndex(std::clamp(m_frameSkip.value.toInt(), 0, kMaxFrameSkip));
    auto* frameSkipLabel = new QLabel(tr("Exporter frame skip (for downsampling)"), page);
    frameSkipLabel->setBuddy(m_frameSkipComboBox);
    layout->addWidget(frameSkipLabel, 0, 0);
    layout->addWidget(m_frameSkipComboBox, 0, 1);

    m_useCalibrationPoseCheckBox = new QCheckBox(page);
    m_useCalibrationPoseCheckBox->setObjectName(QStringLiteral("useCalibrationPoseCheckBox"));
    // No snapshot is needed here, since a check box can show both values of the setting.
    m_useCalibrationPoseCheckBox->setChecked(stored("useCalibrationPose").toBool());
    auto* calibrationLabel = new QLabel(tr("Overwrite first frame with a T-pose"), page);
    calibrationLabel->setBuddy(m_useCalibrationPoseCheckBox);
    layout->addWidget(calibrationLabel, 1, 0);
    layout->addWidget(m_useCalibrationPoseCheckBox, 1, 1);

    m_outputPreset = Stored{stored("outputPreset"), false};
    m_outputPresetComboBox = new QComboBox(page);
    m_outputPresetComboBox->setObjectName(QStringLiteral("outputPresetComboBox"));
    korAddChoices(m_outputPresetComboBox, *BvhOutputFactory::settingsTable().find(QStringLiteral("outputPreset")),
                  "BvhOutputOptionsPage");
    m_outputPresetComboBox->setCurrentIndex(presetIndexForText(m_outputPreset.value.toString()));
    auto* presetLabel = new QLabel(tr("Output preset"), page);
    presetLabel->setBuddy(m_outputPresetComboBox);
    layout->addWidget(presetLabel, 2, 0);
    layout->addWidget(m_outputPresetComboBox, 2, 1);

    m_outputScale = Stored{stored("outputScale"), false};
    m_outputUnitsComboBox = new QComboBox(page);
    m_outputUnitsComboBox->setObjectName(QStringLiteral("outputUnitsComboBox"));
    korAddChoices(m_outputUnitsComboBox, *BvhOutputFactory::settingsTable().find(QStringLiteral("outputScale")),
                  "BvhOutputOptionsPage");
    m_outputUnitsComboBox->setCurrentIndex(KorSettings::unitIndexForScale(m_outputScale.value));
    auto* unitLabel = new QLabel(tr("Output unit"), page);
    unitLabel->setBuddy(m_outputUnitsComboBox);
    layout->addWidget(unitLabel, 3, 0);
    layout->addWidget(m_outputUnitsComboBox, 3, 1);

    // The stretching spacer in row 4 takes up spare height and keeps the four rows together at the
    // top.
    layout->addItem(new QSpacerItem(10, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 0);

    // Connected after the boxes are filled and preset, because those steps also emit
    // currentIndexChanged and would mark untouched controls as changed. The marks are connected
    // before itemChanged, so a directly connected receiver that calls apply() already finds them
    // set. A mark stays set even if the user returns to the first item.
    connect(m_frameSkipComboBox, &QComboBox::currentIndexChanged, this, [this] { m_frameSkip.changed = true; });
    connect(m_outputPresetComboBox, &QComboBox::currentIndexChanged, this, [this] { m_outputPreset.changed = true; });
    connect(m_outputUnitsComboBox, &QComboBox::currentIndexChanged, this, [this] { m_outputScale.changed = true; });
    connect(m_frameSkipComboBox, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);
    connect(m_outputPresetComboBox, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);
    connect(m_useCalibrationPoseCheckBox, &QCheckBox::stateChanged, this, &AbstractOptionsPage::itemChanged);
    connect(m_outputUnitsComboBox, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);

    page->setLayout(layout);
    return page;
}

void BvhOutputOptionsPage::apply()
{
    // The control pointers are null before createPage() and again once the page widget is
    // destroyed; in both cases nothing is written.
    if (!m_synchronizer || !m_frameSkipComboBox || !m_outputPresetComboBox || !m_useCalibrationPoseCheckBox ||
        !m_outputUnitsComboBox)
        return;
    // A stored value the control could not show goes back as it was, unless
    // the user changed the control; an empty or negative one never does.
    const QString presetText = m_outputPreset.value.toString();
    // An untouched "2" is shown as "3D Studio Max" but written back as "2". Empty text is replaced
    // by the item on display, which is "Motion Builder" if the box was left alone.
    if (!m_outputPreset.changed && !presetText.isEmpty())
        m_synchronizer->setValue(QStringLiteral("outputPreset"), m_outputPreset.value);
    else
        m_synchronizer->setValue(QStringLiteral("outputPreset"), m_outputPresetComboBox->currentData().toString());

    m_synchronizer->setValue(QStringLiteral("useCalibrationPose"), QVariant(m_useCalibrationPoseCheckBox->isChecked()));

    bool scaleOk = false;
    // Called only for the flag: a missing value or text that is no number leaves scaleOk false,
    // and the selected unit's scale is stored instead.
    m_outputScale.value.toDouble(&scaleOk);
    if (!m_outputScale.changed && scaleOk)
        m_synchronizer->setValue(QStringLiteral("outputScale"), m_outputScale.value);
    else
        m_synchronizer->setValue(QStringLiteral("outputScale"), m_outputUnitsComboBox->currentData());

    bool skipOk = false;
    const int skip = m_frameSkip.value.toInt(&skipOk);
    // With the box untouched, a skip above kMaxFrameSkip is kept although the box shows less,
    // while -2 is replaced by the 0 on display. The std::max covers a box with no selection, whose
    // index is -1.
    if (!m_frameSkip.changed && skipOk && skip >= 0)
        m_synchronizer->setValue(QStringLiteral("frameSkip"), m_frameSkip.value);
    else
        m_synchronizer->setValue(QStringLiteral("frameSkip"), QVariant(int(std::max(0, m_frameSkipComboBox->currentIndex()))));
}
