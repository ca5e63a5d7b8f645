#ifndef DATATYPE_H
#define DATATYPE_H

// The host's data-kind bits: the one vocabulary of the host's availability
// masks and of the KORX writer's and reader's flag words. For sensors the
// acceleration, orientation and angular-velocity bits stand for the sensor's
// own quantities.

#include <QFlags>
#include <QtGlobal>

enum class DataType : quint32 {
    Acceleration = 0x00000001,
    Orientation = 0x00000002,
    Position = 0x00000004,
    AngularAcceleration = 0x00000008,
    Velocity = 0x00000010,
    AngularVelocity = 0x00000020,
    MagneticField = 0x00000040,
    JointAngles = 0x00000080,
    CenterOfMass = 0x00000100,
    JointAnglesXzy = 0x00001000,
    TimeCode = 0x00004000,
    FreeAcceleration = 0x00008000,
    FootContacts = 0x00010000,
    FingerTracking = 0x00040000,
    ErgonomicJointAngles = 0x00080000,
    GlobalPosition = 0x00200000,
    CenterOfMassVelocity = 0x02000000,
    CenterOfMassAcceleration = 0x04000000,
    ExternalData = 0x08000000,
};

Q_DECLARE_FLAGS(DataTypes, DataType)
Q_DECLARE_OPERATORS_FOR_FLAGS(DataTypes)

#endif // DATATYPE_H
