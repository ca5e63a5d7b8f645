/*
 * Supplies the lookup tables of the KORX format and the search that turns an element name into its
 * table row. Two arrays describe the data kinds and the frame elements, and a map gives each
 * setting its key string. An index over the frame elements is filled once during static
 * initialization, and both findFrameElement overloads answer from it. After that nothing here
 * changes, so lookups take no lock.
 */
#include "korxformat.h"

#include <array>
#include <cstring>

// The same bit can occur under two flag words: Orientation, Acceleration and AngularVelocity each
// stand once for segments and once for sensors, so a row's bits mean something only together with
// its word. One setting may also switch on several bits, as IncludeCenterOfMass does with three.
// FrameSkip and KorxVersion have no row because they select no kind of data.
const KorxDataKind KorxFormat::s_dataKinds[17] = {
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

const QMap<SettingName, QString> KorxFormat::s_settingsNameMap =
    KorxFormat::createSettingsNameMap();

// Values are stored under these strings, so changing one loses touch with whatever was saved under
// the old text. Each setting needs its own string, or two settings would share one stored value.
QMap<SettingName, QString> KorxFormat::createSettingsNameMap()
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

// frameElement() uses the enum value as the index with no check, so rows and KorxElement must keep
// the same order: JointAngle has the value 15 and is the sixteenth row. A new element needs a row
// and an enumerator at the same place, the array size raised here and in the header, and a length
// and first letter that no other name shares.
const KorxFrameElement KorxFormat::s_frameElements[28] = {
    {"orientation", KorxElement::Orientation, KorxElementGroup::Segment, DataType::Orientation, 4},
    {"position", KorxElement::Position, KorxElementGroup::Segment, DataType::Position, 3},
    {"velocity", KorxElement::Velocity, KorxElementGroup::Segment, DataType::Velocity, 3},
    {"acceleration", KorxElement::Acceleration, KorxElementGroup::Segment, DataType::Acceleration, 3},
    {"angularVelocity", KorxElement::AngularVelocity, KorxElementGroup::Segment, DataType::AngularVelocity, 3},
    {"angularAcceleration", KorxElement::AngularAcceleration, KorxElementGroup::Segment,
     DataType::AngularAcceleration, 3},
    {"sensorOrientation", KorxElement::SensorOrientation, KorxElementGroup::Sensor, DataType::Orientation, 4},
    {"sensorAcceleration", KorxElement::SensorAcceleration, KorxElementGroup::Sensor, DataType::Acceleration, 3},
    {"sensorAngularVelocity", KorxElement::SensorAngularVelocity, KorxElementGroup::Sensor,
     DataType::AngularVelocity, 3},
    {"sensorMagneticField", KorxElement::SensorMagneticField, KorxElementGroup::Sensor, DataType::MagneticField, 3},
    {"sensorFreeAcceleration", KorxElement::SensorFreeAcceleration, KorxElementGroup::Sensor,
     DataType::FreeAcceleration, 3},
    {"orientationFingersLeft", KorxElement::OrientationFingersLeft, KorxElementGroup::Fingers,
     DataType::FingerTracking, 4},
    {"orientationFingersRight", KorxElement::OrientationFingersRight, KorxElementGroup::Fingers,
     DataType::FingerTracking, 4},
    {"positionFingersLeft", KorxElement::PositionFingersLeft, KorxElementGroup::Fingers, DataType::FingerTracking, 3},
    {"positionFingersRight", KorxElement::PositionFingersRight, KorxElementGroup::Fingers, DataType::FingerTracking,
     3},
    {"jointAngle", KorxElement::JointAngle, KorxElementGroup::JointAngles, DataType::JointAngles, 3},
    {"jointAngleXZY", KorxElement::JointAngleXzy, KorxElementGroup::JointAngles, DataType::JointAnglesXzy, 3},
    {"jointAngleFingersLeft", KorxElement::JointAngleFingersLeft, KorxElementGroup::Unread, DataType::FingerTracking,
     3},
    {"jointAngleFingersLeftXZY", KorxElement::JointAngleFingersLeftXzy, KorxElementGroup::Unread,
     DataType::FingerTracking, 3},
    {"jointAngleFingersRight", KorxElement::JointAngleFingersRight, KorxElementGroup::Unread,
     DataType::FingerTracking, 3},
    {"jointAngleFingersRightXZY", KorxElement::JointAngleFingersRightXzy, KorxElementGroup::Unread,
     DataType::FingerTracking, 3},
    {"jointAngleErgo", KorxElement::JointAngleErgo, KorxElementGroup::Unread, DataType::ErgonomicJointAngles, 3},
    {"jointAngleErgoXZY", KorxElement::JointAngleErgoXzy, KorxElementGroup::Unread, DataType::ErgonomicJointAngles,
     3},
    {"centerOfMass", KorxElement::CenterOfMass, KorxElementGroup::CenterOfMass, DataType::CenterOfMass, 3},
    {"globalPosition", KorxElement::GlobalPosition, KorxElementGroup::GlobalPosition, DataType::GlobalPosition, 3},
    {"footContacts", KorxElement::FootContacts, KorxElementGroup::FootContacts, DataType::FootContacts, 4},
    {"externalData", KorxElement::ExternalData, KorxElementGroup::ExternalData, DataType::ExternalData, 1},
    {"marker", KorxElement::Marker, KorxElementGroup::Marker, DataTypes(), 0},
};

namespace {

// The frame elements by the length and the first letter of their names (a
// lower-case ASCII letter), which tell every element apart: a lookup
// compares a name with one element at most.
class ElementIndex
{
public:
    // Bounds the table, not the format: the longest name now, jointAngleFingersRightXZY, has 25
    // characters.
    static constexpr size_t kLongest = 31;

    ElementIndex()
    {
        for (const KorxFrameElement& e : KorxFormat::s_frameElements) {
            const size_t size = std::strlen(e.name);
            // A reference to the slot itself, so that the check below sees what it held before
            // this element is put in.
            const KorxFrameElement*& slot = m_slots[slotOf(size, char16_t(e.name[0]))];
            // Checked in debug builds only. Elsewhere a second name of the same length and first
            // letter would replace the first, which could then no longer be found.
            Q_ASSERT(size <= kLongest && e.name[0] >= 'a' && e.name[0] <= 'z' && slot == nullptr);
            slot = &e;
        }
    }

    template <typename Char>
    const KorxFrameElement* find(const Char* name, size_t size) const
    {
        // An empty name has no first character to read, and a longer one would index past the
        // table.
        if (size == 0 || size > kLongest)
            return nullptr;
        // A byte of 0x80 or more becomes a value above 'z' whether char is signed or not, so the
        // range test below turns it away.
        const char16_t first = char16_t(name[0]);
        if (first < u'a' || first > u'z')
            return nullptr;
        const KorxFrameElement* e = m_slots[slotOf(size, first)];
        if (!e)
            return nullptr;
        // The slot already fixes the length, so exactly size characters are compared and the name
        // needs no terminating NUL. The case counts: "jointAngleXzy" reaches the slot of
        // "jointAngleXZY" and is refused here.
        if constexpr (sizeof(Char) == 1) {
            return std::memcmp(name, e->name, size) == 0 ? e : nullptr;
        } else {
            // Starts at 1 because the slot has settled the first letter. Whole 16-bit units are
            // compared, so U+0170, whose low byte is that of 'p', does not pass for a 'p'.
            for (size_t k = 1; k < size; ++k)
                if (char16_t(name[k]) != char16_t(static_cast<unsigned char>(e->name[k])))
                    return nullptr;
            return e;
        }
    }

private:
    // One row of 26 letters for each length: "position" goes to 8 * 26 + 15 = 223 and "velocity"
    // to 8 * 26 + 21 = 229. The highest index, 31 * 26 + 25 = 831, is the last of the 832 slots.
    static size_t slotOf(size_t size, char16_t first) { return size * 26 + size_t(first - u'a'); }

    // The braces set every slot to null, which find() takes as no such element.
    std::array<const KorxFrameElement*, (kLongest + 1) * 26> m_slots{};
};

// Must stay below s_frameElements: objects in one source file are initialized in the order of
// their definitions, and the constructor walks that table. A static initializer in another source
// file may run earlier and would find only empty slots.
const ElementIndex s_elementIndex;

} // namespace

// For names held as bytes, such as expat's, where a separator and a prefix may follow the local
// name; size marks its end.
const KorxFrameElement* KorxFormat::findFrameElement(const char* name, size_t size)
{
    return s_elementIndex.find(name, size);
}

// For UTF-16 names, compared in place without a conversion to bytes.
const KorxFrameElement* KorxFormat::findFrameElement(const char16_t* name, size_t size)
{
    return s_elementIndex.find(name, size);
}
