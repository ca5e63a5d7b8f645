#ifndef KORXEXPORTIMPORTERCOMMONS_H
#define KORXEXPORTIMPORTERCOMMONS_H

// The KORX format as the writer and the reader share it: the writer's
// settings and their key strings (what the host stores the values under),
// the kinds of data a file may hold, and the elements of a frame. The
// writer's factory, the writer, its options page and both KORX readers use
// these tables.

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

// The elements of a frame, in the order of s_frameElements.
enum class KorxElement : quint8 {
    Orientation,
    Position,
    Velocity,
    Acceleration,
    AngularVelocity,
    AngularAcceleration,
    SensorOrientation,
    SensorAcceleration,
    SensorAngularVelocity,
    SensorMagneticField,
    SensorFreeAcceleration,
    OrientationFingersLeft,
    OrientationFingersRight,
    PositionFingersLeft,
    PositionFingersRight,
    JointAngle,
    JointAngleXzy,
    JointAngleFingersLeft,
    JointAngleFingersLeftXzy,
    JointAngleFingersRight,
    JointAngleFingersRightXzy,
    JointAngleErgo,
    JointAngleErgoXzy,
    CenterOfMass,
    GlobalPosition,
    FootContacts,
    ExternalData,
    Marker,
};

// What a frame element holds, and so where a reader puts it. Unread
// elements are written but not read back.
enum class KorxElementGroup : quint8 {
    Segment,
    Sensor,
    Fingers,
    JointAngles,
    CenterOfMass,
    GlobalPosition,
    FootContacts,
    ExternalData,
    Marker,
    Unread,
};

// A frame element: its name, what it holds, the data kind it stands for
// (none for a marker) and how many numbers make one of its entries (a
// quaternion 4, a vector 3; 0 for text).
struct KorxFrameElement {
    const char* name;
    KorxElement element;
    KorxElementGroup group;
    DataTypes kind;
    int itemsPerEntry;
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

    // Every frame element, in the order of KorxElement.
    static const KorxFrameElement s_frameElements[28];

    static const KorxFrameElement& frameElement(KorxElement element)
    {
        return s_frameElements[int(element)];
    }
    static const char* elementName(KorxElement element) { return frameElement(element).name; }

    // The frame element of a local name; null for a name that is none.
    static const KorxFrameElement* findFrameElement(const char* name, size_t size);
    static const KorxFrameElement* findFrameElement(const char16_t* name, size_t size);
};

#endif // KORXEXPORTIMPORTERCOMMONS_H
