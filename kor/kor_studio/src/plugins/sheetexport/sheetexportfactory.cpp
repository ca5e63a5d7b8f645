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

void SheetExportFactory::settingsTables(QMap<QString, QVariant>* defaults, QMap<QString, QString>* descriptions)
{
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
    defaults->insert(QStringLiteral("frameSkip"), QVariant(int(0)));
    descriptions->insert(QStringLiteral("frameSkip"),
                         QStringLiteral("The number of frames to skip between exported frames, use for downsampling."));
    for (const auto& s : kSheets) {
        defaults->insert(QString::fromLatin1(s[0]), QVariant(true));
        descriptions->insert(QString::fromLatin1(s[0]), QString::fromLatin1(s[1]));
    }
}

void SheetExportFactory::initializePlugin(AbstractKorStudioPluginInterface& host)
{
    QMap<QString, QVariant> defaults;
    QMap<QString, QString> descriptions;
    settingsTables(&defaults, &descriptions);
    delete m_synchronizer;
    m_synchronizer = host.registerSettings(defaults, descriptions, this);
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
