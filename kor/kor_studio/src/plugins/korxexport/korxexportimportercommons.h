#ifndef KORXEXPORTIMPORTERCOMMONS_H
#define KORXEXPORTIMPORTERCOMMONS_H

// The KORX writer's settings and their key strings, shared by the writer's
// factory, the writer, its options page and the KORX reader. The key
// strings are what the host stores the values under.

#include <datatype.h>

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

// The writer's three flag words. The segment word holds every kind of the
// body (segment, joint and centre-of-mass data), the actor word the kinds of
// the whole frame (time code, GNSS position, external channels).
enum class KorxFlagWord { Segment, Sensor, Actor };

// A kind of data a KORX file may hold: the setting that switches it on, its
// bits and the flag word they go to.
struct KorxDataKind {
    SettingName setting;
    DataTypes types;
    KorxFlagWord word;
};

class KorxExportImporterCommons
{
public:
    // Every kind, in the order the options page stores the settings.
    static const KorxDataKind s_dataKinds[17];

    // Built once when the library is loaded; read-only afterwards. A lookup
    // with value(name) gives an empty key for a value outside 0..18.
    static const QMap<SettingName, QString> s_settingsNameMap;

    static QMap<SettingName, QString> createSettingsNameMap();
};

#endif // KORXEXPORTIMPORTERCOMMONS_H
