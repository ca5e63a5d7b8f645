#ifndef KORXEXPORTIMPORTERCOMMONS_H
#define KORXEXPORTIMPORTERCOMMONS_H

// The KORX writer's settings and their key strings, shared by the writer's
// factory, the writer, its options page and the KORX reader. The key
// strings are what the host stores the values under.

#include <QMap>
#include <QString>

// A fixed underlying type, so that looking up any int value is defined.
enum SettingName : int {
    IncludePosition = 0,
    IncludeVelocity = 1,
    IncludeAcceleration = 2,
    IncludeOrientation = 3,
    IncludeAngularVelocity = 4,
    IncludeAngularAcceleration = 5,
    IncludeTimeCode = 6,
    IncludeSensorFreeAcceleration = 7,
    IncludeSensorMagneticField = 8,
    IncludeSensorOrientation = 9,
    IncludeSensorAcceleration = 10,
    IncludeSensorAngularVelocity = 11,
    IncludeCenterOfMass = 12,
    IncludeJointAngle = 13,
    IncludeContacts = 14,
    FrameSkip = 15,
    KorxVersion = 16,
    IncludeGlobalPosition = 17,
    IncludeExternalData = 18,
};

class KorxExportImporterCommons
{
public:
    // Built once when the library is loaded; read-only afterwards. A lookup
    // with value(name) gives an empty key for a value outside 0..18.
    static const QMap<SettingName, QString> s_settingsNameMap;

    static QMap<SettingName, QString> createSettingsNameMap();
};

#endif // KORXEXPORTIMPORTERCOMMONS_H
