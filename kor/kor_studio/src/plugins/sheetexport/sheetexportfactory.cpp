/*
 * Ties the exporter and its options page to one settings synchronizer. initializePlugin()
 * registers the table from settingsTable() with the host and stores the synchronizer it gets back,
 * and optionsPage() and doCreate() pass that same pointer on. Until initializePlugin() has run,
 * the pointer is null. Pages and exporters hold it without owning it, so they must not use it
 * after this factory is destroyed or initialized again.
 */
#include "sheetexportfactory.h"

#include "sheetexport.h"
#include "sheetexportoptionspage.h"

#include <abstractkorstudioplugininterface.h>
#include <pluginversion.h>

SheetExportFactory::SheetExportFactory() : QObject(nullptr) {}

SheetExportFactory::~SheetExportFactory()
{
    delete m_synchronizer;
    m_synchronizer = nullptr;
}

const KorSettingsTable& SheetExportFactory::settingsTable()
{
    // Built by the lambda on the first call and shared by all later ones.
    static const KorSettingsTable table = [] {
    static const char* const kSheets[][2] = {
        {"generalInfo", "General Information"},
        {"markers", "Markers"},
        {"segmentOriQuat", "Segment Orientation - Quat"},
        {"segmentOriEuler", "Segment Orientation - Euler"},
        {"segmentPos", "Segment Position"},
        {"segmentVel", "Segment Velocity"},
        {"segmentAcc", "Segment Acceleration"},
        {"segmentAngVel", "Segment Angular Velocity"},
        {"segmentAngAcc", "Segment Angular Acceleration"},
        {"centerOfMass", "Center of Mass"},
        {"globalPosition", "Global Position"},
        {"externalData", "External Data"},
        {"jointAngles", "Joint Angles ZXY"},
        {"jointAnglesXZY", "Joint Angles XZY"},
        {"ergJointAngles", "Ergonomic Joint Angles ZXY"},
        {"ergJointAnglesXZY", "Ergonomic Joint Angles XZY"},
        {"sensorOri", "Sensor Orientation - Quat"},
        {"sensorOriEuler", "Sensor Orientation - Euler"},
        {"sensorFreeAcc", "Sensor Free Acceleration"},
        {"sensorMagField", "Sensor Magnetic Field"},
    };
    // The keys must stay the same strings as in kBoxes of the options page, which reads and writes
    // the settings by them.
    KorSettingsTable t{KorSettings::frameSkip()};
    for (const auto& s : kSheets)
        t.append(KorSettings::boolean(s[0], true, s[1]));
    return t;
    }();
    return table;
}

void SheetExportFactory::settingsTables(QMap<QString, QVariant>* defaults, QMap<QString, QString>* descriptions)
{
    *defaults = settingsTable().defaults();
    *descriptions = settingsTable().descriptions();
}

void SheetExportFactory::initializePlugin(AbstractKorStudioPluginInterface& host)
{
    // A repeated call replaces the synchronizer; on the first call the pointer is null and the
    // delete does nothing.
    delete m_synchronizer;
    m_synchronizer = settingsTable().registerWith(host, this);
}

QString SheetExportFactory::orgName() const
{
    return QStringLiteral("Sheet Export");
}

QString SheetExportFactory::trName() const
{
    return tr("Sheet Export");
}

QString SheetExportFactory::extension() const
{
    return QStringLiteral("xlsx");
}

QString SheetExportFactory::version() const
{
    return korPluginVersionText();
}

int SheetExportFactory::type() const
{
    return ExporterPlugin;
}

AbstractOptionsPage* SheetExportFactory::optionsPage()
{
    // Each call makes a new page without a parent, so nothing here deletes it.
    return new SheetExportOptionsPage(settingsSynchronizer());
}

AbstractSettingsSynchronizer* SheetExportFactory::settingsSynchronizer() const
{
    return m_synchronizer;
}

std::unique_ptr<AbstractExporter> SheetExportFactory::doCreate(AbstractKorStudioPluginInterface& host) const
{
    return std::make_unique<SheetExport>(host, settingsSynchronizer());
}
