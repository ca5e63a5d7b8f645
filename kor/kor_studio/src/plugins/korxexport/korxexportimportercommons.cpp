/*
 * Holds the tables that tie each setting to its data bits and to its key string. A consumer goes
 * from a row of the data kinds through its setting to the key, and with that key to the stored
 * value, as the options page does in apply(). Both tables have to be extended together when a kind
 * of data is added.
 */
#include "korxexportimportercommons.h"

// Has a row for each setting except FrameSkip and KorxVersion, which select no data. Rows do not
// follow the SettingName values (IncludeGlobalPosition is 17 but sits at index 6), so search by
// setting instead of indexing. Segment and sensor rows can carry the same bit:
// DataType::Orientation appears twice, and only the flag word tells the two apart.
const KorxDataKind KorxExportImporterCommons::s_dataKinds[17] = {
    {IncludePosition, DataType::Position, KorxFlagWord::Segment},
    {IncludeVelocity, DataType::Velocity, KorxFlagWord::Segment},
    {IncludeAcceleration, DataType::Acceleration, KorxFlagWord::Segment},
    {IncludeOrientation, DataType::Orientation, KorxFlagWord::Segment},
    {IncludeAngularVelocity, DataType::AngularVelocity, KorxFlagWord::Segment},
    {IncludeAngularAcceleration, DataType::AngularAcceleration, KorxFlagWord::Segment},
    {IncludeGlobalPosition, DataType::GlobalPosition, KorxFlagWord::Actor},
    {IncludeExternalData, DataType::ExternalData, KorxFlagWord::Actor},
    {IncludeTimeCode, DataType::TimeCode, KorxFlagWord::Actor},
    {IncludeSensorFreeAcceleration, DataType::FreeAcceleration, KorxFlagWord::Sensor},
    {IncludeSensorMagneticField, DataType::MagneticField, KorxFlagWord::Sensor},
    {IncludeSensorOrientation, DataType::Orientation, KorxFlagWord::Sensor},
    {IncludeSensorAcceleration, DataType::Acceleration, KorxFlagWord::Sensor},
    {IncludeSensorAngularVelocity, DataType::AngularVelocity, KorxFlagWord::Sensor},
    {IncludeCenterOfMass,
     DataType::CenterOfMass | DataType::CenterOfMassVelocity | DataType::CenterOfMassAcceleration,
     KorxFlagWord::Segment},
    {IncludeJointAngle, DataType::JointAngles | DataType::ErgonomicJointAngles, KorxFlagWord::Segment},
    {IncludeContacts, DataType::FootContacts, KorxFlagWord::Segment},
};

// Initialized at run time, so static initializers in other source files must not read it: the
// order between files is not fixed.
const QMap<SettingName, QString> KorxExportImporterCommons::s_settingsNameMap =
    KorxExportImporterCommons::createSettingsNameMap();

// Gives each of the 19 settings its key. A setting left out here would look up as an empty key
// without any error, and renaming a key cuts off the values already stored under the old one.
QMap<SettingName, QString> KorxExportImporterCommons::createSettingsNameMap()
{
    QMap<SettingName, QString> map;
    map.insert(IncludePosition, QStringLiteral("includePosition"));
    map.insert(IncludeVelocity, QStringLiteral("includeVelocity"));
    map.insert(IncludeAcceleration, QStringLiteral("includeAcceleration"));
    map.insert(IncludeOrientation, QStringLiteral("includeOrientation"));
    map.insert(IncludeAngularVelocity, QStringLiteral("includeAngularVelocity"));
    map.insert(IncludeAngularAcceleration, QStringLiteral("includeAngularAcceleration"));
    map.insert(IncludeTimeCode, QStringLiteral("includeTimeCode"));
    map.insert(IncludeSensorFreeAcceleration, QStringLiteral("includeSensorFreeAcceleration"));
    map.insert(IncludeSensorMagneticField, QStringLiteral("includeSensorMagneticField"));
    map.insert(IncludeSensorOrientation, QStringLiteral("includeSensorOrientation"));
    map.insert(IncludeSensorAcceleration, QStringLiteral("includeSensorAcceleration"));
    map.insert(IncludeSensorAngularVelocity, QStringLiteral("includeSensorAngularVelocity"));
    map.insert(IncludeCenterOfMass, QStringLiteral("includeCenterOfMass"));
    map.insert(IncludeJointAngle, QStringLiteral("includeJointAngle"));
    map.insert(IncludeContacts, QStringLiteral("includeContacts"));
    map.insert(FrameSkip, QStringLiteral("frameSkip"));
    map.insert(KorxVersion, QStringLiteral("korxVersion"));
    map.insert(IncludeGlobalPosition, QStringLiteral("includeGlobalPosition"));
    map.insert(IncludeExternalData, QStringLiteral("includeExternalData"));
    return map;
}
