/*
 * Shows the exporter's settings as a list for the frame skip and a grid of check boxes, and stores
 * them on request. createPage() loads the values through the synchronizer, builds the widgets from
 * the kBoxes table and keeps the state of each box in m_checkStates as the user toggles it.
 * apply() writes that map and the frame skip back, so it has an effect only after createPage() and
 * while the list still exists. The synchronizer is not owned and may be null: the page then shows
 * everything at zero or off, apart from the forced General Information box, and saves nothing.
 */
#include "sheetexportoptionspage.h"

#include <abstractkorstudioplugininterface.h>
#include <korsettings.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSpacerItem>
#include <QWidget>

#include <algorithm>

namespace {

// The highest skip in the list, itself included, so the list has one entry more than this number.
constexpr int kMaxFrameSkip = kKorFrameSkipPageMaximum;

// One check box: its settings key, its untranslated label and its cell in the grid. The key also
// gives the widget its object name, such as markersCheckBox.
struct Box {
    const char* key;
    const char* text;
    int row;
    int column;
};

// Row 0 belongs to the frame skip, and rows 2, 8 and 11 are left free for the gaps between groups.
// The labels are only marked for translation here; createPage() translates them, so the context
// must stay the class name.
const Box kBoxes[] = {
    {"generalInfo", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "General Information"), 1, 0},
    {"markers", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Markers"), 1, 1},
    {"segmentOriQuat", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Segment Orientation - Quat"), 3, 0},
    {"segmentOriEuler", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Segment Orientation - Euler"), 3, 1},
    {"segmentPos", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Segment Position"), 4, 0},
    {"segmentAngVel", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Segment Angular Velocity"), 4, 1},
    {"segmentVel", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Segment Velocity"), 5, 0},
    {"segmentAngAcc", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Segment Angular Acceleration"), 5, 1},
    {"segmentAcc", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Segment Acceleration"), 6, 0},
    {"centerOfMass", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Center of Mass"), 6, 1},
    {"globalPosition", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Global Position"), 7, 0},
    {"externalData", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "External Data"), 7, 1},
    {"jointAngles", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Joint Angles ZXY"), 9, 0},
    {"jointAnglesXZY", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Joint Angles XZY"), 9, 1},
    {"ergJointAngles", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Ergonomic Joint Angles ZXY"), 10, 0},
    {"ergJointAnglesXZY", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Ergonomic Joint Angles XZY"), 10, 1},
    {"sensorOri", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Sensor Orientation - Quat"), 12, 0},
    {"sensorOriEuler", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Sensor Orientation - Euler"), 12, 1},
    {"sensorFreeAcc", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Sensor Free Acceleration"), 13, 0},
    {"sensorMagField", QT_TRANSLATE_NOOP("SheetExportOptionsPage", "Sensor Magnetic Field"), 13, 1},
};

} // namespace

SheetExportOptionsPage::SheetExportOptionsPage(AbstractSettingsSynchronizer* synchronizer, QObject* parent)
    : AbstractOptionsPage(parent), m_synchronizer(synchronizer)
{
}

SheetExportOptionsPage::~SheetExportOptionsPage() = default;

QString SheetExportOptionsPage::name() const
{
    return QStringLiteral("Excel");
}

QString SheetExportOptionsPage::trName() const
{
    return QStringLiteral("Excel");
}

QString SheetExportOptionsPage::category() const
{
    return QStringLiteral("Exporters");
}

QString SheetExportOptionsPage::trCategory() const
{
    return QStringLiteral("Exporters");
}

QString SheetExportOptionsPage::factoryName() const
{
    return QStringLiteral("Sheet Export");
}

QWidget* SheetExportOptionsPage::createPage(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* grid = new QGridLayout;
    // A page built again starts from the stored values, not from edits left over from an earlier
    // widget.
    m_checkStates.clear();
    m_frameSkipChanged = false;

    auto stored = [this](const QString& key) { return m_synchronizer ? m_synchronizer->value(key) : QVariant(); };
    m_storedFrameSkip = stored(QStringLiteral("frameSkip"));
    // Only the shown value is clamped: a stored 25 shows as 10, and -3 or a missing value shows as
    // 0. m_storedFrameSkip keeps the original for apply().
    const int frameSkip = std::clamp(m_storedFrameSkip.toInt(), 0, kMaxFrameSkip);

    m_frameSkip = new QComboBox(page);
    m_frameSkip->setObjectName(QStringLiteral("frameSkipComboBox"));
    for (int i = 0; i <= kMaxFrameSkip; ++i)
        m_frameSkip->addItem(QStringLiteral("%1").arg(i), QVariant(i));
    // Set before the signals are connected, so that loading the page does not count as a change by
    // the user.
    m_frameSkip->setCurrentIndex(frameSkip);
    connect(m_frameSkip, &QComboBox::currentIndexChanged, this, &AbstractOptionsPage::itemChanged);
    connect(m_frameSkip, &QComboBox::currentIndexChanged, this, [this] { m_frameSkipChanged = true; });

    auto* label = new QLabel(tr("Exporter frame skip (for downsampling)"), page);
    label->setBuddy(m_frameSkip);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_frameSkip, 0, 1);

    for (const Box& b : kBoxes) {
        const QString key = QString::fromLatin1(b.key);
        auto* box = new QCheckBox(tr(b.text), page);
        box->setObjectName(key + QStringLiteral("CheckBox"));
        // A missing value reads as off.
        const bool on = stored(key).toBool();
        // Recorded at once, because toggled fires only on a change and apply() must also write the
        // boxes nobody touched.
        m_checkStates.insert(key, on);
        box->setChecked(on);
        connect(box, &QCheckBox::toggled, this, [this, key](bool state) { m_checkStates.insert(key, state); });
        grid->addWidget(box, b.row, b.column, 1, 1);
        // The box is ticked after its signal is connected, so a stored false also becomes true in
        // m_checkStates and is saved as true.
        if (key == QLatin1String("generalInfo")) {
            // The General Information sheet is always written.
            box->setChecked(true);
            box->setEnabled(false);
        }
    }
    for (int row : {2, 8, 11})
        grid->addItem(new QSpacerItem(10, 24, QSizePolicy::Minimum, QSizePolicy::Fixed), row, 0, 2, 1);
    // This row takes the spare height and keeps the boxes together at the top.
    grid->addItem(new QSpacerItem(10, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 14, 0);
    page->setLayout(grid);
    return page;
}

void SheetExportOptionsPage::apply()
{
    // The list pointer is null before createPage() and again once the page widget is deleted; the
    // boxes are not saved then either.
    if (!m_synchronizer || !m_frameSkip)
        return;
    const int index = m_frameSkip->currentIndex();
    bool ok = false;
    const int stored = m_storedFrameSkip.toInt(&ok);
    // With 25 stored and 10 shown, an untouched list writes 25 back. Once the user has picked
    // anything, the shown entry counts, even if it is 10 again, since the flag is not reset by
    // returning to it. An unreadable or negative stored value is replaced by the shown one.
    if (m_frameSkipChanged || !ok || stored < 0)
        // What the list shows; a skip below 0 counts as 0.
        m_synchronizer->setValue(QStringLiteral("frameSkip"), QVariant(int(index < 0 ? 0 : index)));
    else
        // Unchanged, even when the list cannot show it.
        m_synchronizer->setValue(QStringLiteral("frameSkip"), QVariant(stored));
    for (auto it = m_checkStates.cbegin(); it != m_checkStates.cend(); ++it)
        m_synchronizer->setValue(it.key(), QVariant(it.value()));
}
