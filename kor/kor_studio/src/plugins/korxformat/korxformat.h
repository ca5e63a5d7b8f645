#ifndef KORXFORMAT_H
#define KORXFORMAT_H

// The KORX format, for its writer and both of its readers: the fixed
// constants (namespaces, the integrity value), the names of the head's
// elements, the writer's settings and their key strings (what the host stores
// the values under), the kinds of data a file may hold, and the elements of
// a frame.

#include <datatype.h>

#include <QMap>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace korx {

// The format's namespace; the schema location appends "/schema.xsd".
inline constexpr const char kNamespaceUri[] = "http://www.davrel.com/kor/korx";
inline constexpr const char kXsiNamespaceUri[] = "http://www.w3.org/2001/XMLSchema-instance";

// The integrity value ("securityCode"): starts at the seed; every x, y, z
// component of a written orientation adds kOrientationStep when it is at or
// above kIntegrityThreshold and subtracts it otherwise (a NaN counts as
// below); every written position value does the same with kPositionStep.
// 32-bit wrap.
//
// The threshold is the smallest double above half a unit of the sixth
// decimal (5e-7): a value is at or above it exactly when its six-decimal
// text reads 0.000001 or more, so a reader of the text recomputes the same
// value.
inline constexpr int32_t kIntegritySeed = 0x4B4F5258;
inline constexpr double kIntegrityThreshold = 0x1.0c6f7a0b5ed8ep-21;
inline constexpr int32_t kOrientationStep = 40503;
inline constexpr int32_t kPositionStep = 65599;

} // namespace korx

// The elements of the file's head, in the order the writer nests them:
// korx > kor, subject > comment, segments > segment > points > point >
// pos_b (pos_s in format 3), sensors > sensor, joints > joint > connector1
// and connector2, fingerTrackingSegmentsLeft and ...Right > segment (as in
// segments), externalChannels > channel, frames > frame.
namespace korx::element {
inline constexpr char kRoot[] = "korx";
inline constexpr char kKor[] = "kor";
inline constexpr char kSubject[] = "subject";
inline constexpr char kComment[] = "comment";
inline constexpr char kSegments[] = "segments";
inline constexpr char kSegment[] = "segment";
inline constexpr char kPoints[] = "points";
inline constexpr char kPoint[] = "point";
// A point's position; format 3 also names it pos_s.
inline constexpr char kBodyPosition[] = "pos_b";
inline constexpr char kSegmentPosition[] = "pos_s";
inline constexpr char kSensors[] = "sensors";
inline constexpr char kSensor[] = "sensor";
inline constexpr char kJoints[] = "joints";
inline constexpr char kJoint[] = "joint";
inline constexpr char kConnector1[] = "connector1";
inline constexpr char kConnector2[] = "connector2";
inline constexpr char kFingerTrackingSegmentsLeft[] = "fingerTrackingSegmentsLeft";
inline constexpr char kFingerTrackingSegmentsRight[] = "fingerTrackingSegmentsRight";
inline constexpr char kExternalChannels[] = "externalChannels";
inline constexpr char kChannel[] = "channel";
inline constexpr char kFrames[] = "frames";
inline constexpr char kFrame[] = "frame";
} // namespace korx::element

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

class KorxFormat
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

#endif // KORXFORMAT_H
