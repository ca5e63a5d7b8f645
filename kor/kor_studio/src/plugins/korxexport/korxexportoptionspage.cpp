/*
 * Shows the stored settings in the page's controls and writes them back on request. createPage()
 * builds the controls, loads them and only then connects their signals; from there user changes
 * emit itemChanged(), and nothing is stored until apply() runs. Stored values that the controls
 * cannot show are remembered beside them, so that opening and applying the page does not alter
 * them. optionalBoxes() links boxes to settings for both directions.
 */
#include "korxexportoptionspage.h"

#include "korxexportfactory.h"
#include "korxformat.h"

#include <abstractkorstudioplugininterface.h>
#include <korsettings.h>

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>

#include <algorithm>

namespace {

// In the frame skip box the item index is the skip itself, so this is also the highest index
// selected.
constexpr int kMaxFrameSkip = kKorFrameSkipPageMaximum;
// The version box starts at this version: index 0 stands for 3 and index 1 for 4.
constexpr int kFirstVersion = 3;
constexpr int kLastVersion = 4;
constexpr int kDefaultVersion = 4;

QString key(int name)
{
    return KorxFormat::s_settingsNameMap.value(SettingName(name));
}

} // namespace

KorxExportOptionsPage::KorxExportOptionsPage(AbstractSettingsSynchronizer* synchronizer, QObject* parent)
    : AbstractOptionsPage(parent), m_synchronizer(synchronizer)
{
}

KorxExportOptionsPage::~KorxExportOptionsPage() = default;

QString KorxExportOptionsPage::name() const
{
    return QStringLiteral("KORX");
}

QString KorxExportOptionsPage::trName() const
{
    return QStringLiteral("KORX");
}

QString KorxExportOptionsPage::category() const
{
    return QStringLiteral("Exporters");
}

QString KorxExportOptionsPage::trCategory() const
{
    return QStringLiteral("Exporters");
}

QString KorxExportOptionsPage::factoryName() const
{
    return QStringLiteral("KORX Exporter");
}

// Reads the widget pointers from m_ui, so it is useful only after setupUi(). Order does not
// matter, as apply() searches by setting. A data kind without an entry here is stored as true by
// apply(), so a new optional kind needs its box listed.
QList<KorxExportOptionsPage::Optional> KorxExportOptionsPage::optionalBoxes() const
{
    return {
        {m_ui.checkIncludeVelocity, IncludeVelocity},
        {m_ui.checkIncludeAngularVelocity, IncludeAngularVelocity},
        {m_ui.checkIncludeAcceleration, IncludeAcceleration},
        {m_ui.checkIncludeAngularAcceleration, IncludeAngularAcceleration},
        {m_ui.checkIncludeGlobalPosition, IncludeGlobalPosition},
        {m_ui.checkIncludeExternalData, IncludeExternalData},
        {m_ui.checkIncludeCenterOfMass, IncludeCenterOfMass},
        {m_ui.checkIncludeJointAngle, IncludeJointAngle},
        {m_ui.checkIncludeContacts, IncludeContacts},
        {m_ui.checkIncludeTimeCode, IncludeTimeCode},
        {m_ui.checkIncludeSensorFreeAcceleration, IncludeSensorFreeAcceleration},
        {m_ui.checkIncludeSensorMagneticField, IncludeSensorMagneticField},
        {m_ui.checkIncludeSensorOrientation, IncludeSensorOrientation},
        {m_ui.checkIncludeSensorAcceleration, IncludeSensorAcceleration},
        {m_ui.checkIncludeSensorAngularVelocity, IncludeSensorAngularVelocity},
    };
}

QWidget* KorxExportOptionsPage::createPage(QWidget* parent)
{
    m_page = new QWidget(parent);
    // Clears the widget pointers of an earlier page before setupUi() sets new ones.
    m_ui = Ui_KorxExportOptionsPageClass();
    m_ui.setupUi(m_page);
    // These two boxes are not in optionalBoxes(): they show a fixed state, and no stored value is
    // read for them.
    m_ui.checkIncludePosition->setChecked(true);
    m_ui.checkIncludeOrientation->setChecked(true);

    // Without a synchronizer each lookup gives an invalid QVariant, which leaves the optional
    // boxes unchecked, the frame skip at 0 and the version at 4.
    auto stored = [this](int name) { return m_synchronizer ? m_synchronizer->value(key(name)) : QVariant(); };
    const QList<Optional> boxes = optionalBoxes();
    for (const Optional& o : boxes)
        o.box->setChecked(stored(o.setting).toBool());

    // A stored value the boxes cannot show (a frame skip above 10, a version
    // other than 3 and 4) is shown as the nearest valid one and kept as it is
    // by apply() unless the user picks another item; a frame skip below 0
    // counts as 0.
    m_keptFrameSkip = QVariant();
    // Reset here because a second createPage() must not carry over what an earlier page kept.
    m_keptVersion = QVariant();
    bool numeric = false;
    const QVariant storedSkip = stored(FrameSkip);
    const int skip = storedSkip.toInt(&numeric);
    // Text that is not a number is not kept, unlike for the version below: the page shows 0 and
    // apply() stores 0.
    if (numeric && skip > kMaxFrameSkip)
        m_keptFrameSkip = storedSkip;
    m_ui.comboBoxFrameSkip->setCurrentIndex(numeric ? std::clamp(skip, 0, kMaxFrameSkip) : 0);
    // Items already in the box would shift the indexes away from version minus 3.
    m_ui.comboBoxKorxVersion->clear();
    // The versions of the settings table, untranslated.
    korAddChoices(m_ui.comboBoxKorxVersion,
                  *KorxExportFactory::settingsTable().find(KorxFormat::s_settingsNameMap.value(KorxVersion)),
                  nullptr, false);
    const QVariant storedVersion = stored(KorxVersion);
    int version = storedVersion.toInt(&numeric);
    if (!numeric)
        version = kDefaultVersion;
    // A stored 7 is shown as 4 and kept as 7, and a stored "abc" is shown as 4 and kept too. A
    // missing or empty value also shows 4 but is not kept, so apply() stores 4.
    if (storedVersion.isValid() && !storedVersion.toString().isEmpty() &&
        (!numeric || version < kFirstVersion || version > kLastVersion))
        m_keptVersion = storedVersion;
    m_ui.comboBoxKorxVersion->setCurrentIndex(std::clamp(version, kFirstVersion, kLastVersion) - kFirstVersion);

    // Connected after loading, so that filling the controls neither emits itemChanged() nor drops
    // the values just kept.
    for (const Optional& o : boxes)
        connect(o.box, &QCheckBox::stateChanged, this, &KorxExportOptionsPage::optionToggled);
    // A choice of the user's replaces a kept value.
    connect(m_ui.comboBoxFrameSkip, &QComboBox::currentIndexChanged, this, [this] {
        // Picking the item already shown does not emit currentIndexChanged, so the kept value
        // survives that.
        m_keptFrameSkip = QVariant();
        emit itemChanged();
    });
    connect(m_ui.comboBoxKorxVersion, &QComboBox::currentIndexChanged, this, [this] {
        m_keptVersion = QVariant();
        emit itemChanged();
    });

    syncCheckAllCheckBox();
    return m_page;
}

// Checks the box only while all optional boxes are checked; a single cleared one unchecks it.
void KorxExportOptionsPage::syncCheckAllCheckBox()
{
    if (!m_ui.checkAll)
        return;
    bool all = true;
    for (const Optional& o : optionalBoxes())
        all = all && o.box->isChecked();
    if (m_ui.checkAll->isChecked() == all)
        return;
    // Without the blocker, whatever listens to this box would react as if the user had clicked it.
    const QSignalBlocker blocker(m_ui.checkAll);
    m_ui.checkAll->setChecked(all);
}

void KorxExportOptionsPage::optionToggled()
{
    // Updated before the signal, so that listeners find the page consistent.
    syncCheckAllCheckBox();
    emit itemChanged();
}

void KorxExportOptionsPage::apply()
{
    // A null checkAll means createPage() has not run and there are no controls to read.
    if (!m_synchronizer || !m_ui.checkAll)
        return;
    auto set = [this](int name, const QVariant& value) { m_synchronizer->setValue(key(name), value); };
    // Position and orientation have no box: they are always written.
    const QList<Optional> boxes = optionalBoxes();
    for (const KorxDataKind& kind : KorxFormat::s_dataKinds) {
        // A kind not found in the list gives cend(), which the next statement stores as true.
        const auto box = std::find_if(boxes.cbegin(), boxes.cend(),
                                      [&](const Optional& o) { return o.setting == kind.setting; });
        set(kind.setting, QVariant(box == boxes.cend() || box->box->isChecked()));
    }
    // The shown item, or the stored value the page could not show when the
    // user left that control alone; never an index of -1.
    const int frameSkip = m_ui.comboBoxFrameSkip->currentIndex();
    set(FrameSkip, m_keptFrameSkip.isValid() ? m_keptFrameSkip : QVariant(int(frameSkip < 0 ? 0 : frameSkip)));
    // Index 1 gives version 4; an index of -1, with no item selected, gives the default version.
    const int version = m_ui.comboBoxKorxVersion->currentIndex();
    set(KorxVersion, m_keptVersion.isValid() ? m_keptVersion
                                             : QVariant(int(version < 0 ? kDefaultVersion : version + kFirstVersion)));
}
