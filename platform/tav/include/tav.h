// tav.h - records of the motion engine: kinematic states, poses, sensor
// kinematics, named points, joints and markers, with the array descriptors
// that make arrays of them on the types library's DvArray, and the engine's
// copy and swap functions.
//
// Every record that holds a DvVector3 keeps that vector's storage inside the
// record itself, so the elements are not bitwise relocatable: the
// descriptors supply construct, copy, move and destroy hooks that keep each
// vector bound to its own storage.
#ifndef TAV_H
#define TAV_H

#include <dvtypes.h>

#include <cstdint>

#define TAV_API __attribute__((visibility("default")))

// Address of a named point: segment index, then the point's index within
// that segment's point array.
struct TavLocation {
    int32_t segment = 0;
    int32_t point = 0;
};

// A named point of a segment.
struct TavPoint {
    DvString label;
    TavLocation location;
    DvVector3 position;
};

// A joint: its label and the two connector points it joins.
struct TavJoint {
    DvString label;
    TavLocation first;
    TavLocation second;
};

// The kinematic state of one segment (or of the centre of mass).
struct TavKinematicState {
    DvQuaternion orientation{1.0, 0.0, 0.0, 0.0};
    DvVector3 position;
    DvVector3 velocity;
    DvVector3 acceleration;
    DvVector3 angularVelocity;
    DvVector3 angularAcceleration;
};

// What one sensor measured and what the engine derived from it. The
// velocity and position are global; the free acceleration is the global
// acceleration without gravity.
struct TavSensorKinematics {
    DvVector3 acceleration;
    DvVector3 angularVelocity;
    DvVector3 magneticField;
    DvQuaternion orientation{1.0, 0.0, 0.0, 0.0};
    DvVector3 velocity;
    DvVector3 position;
    DvVector3 freeAcceleration;
};

// Orientation and position of one segment (finger segments).
struct TavSegmentPose {
    DvQuaternion orientation{1.0, 0.0, 0.0, 0.0};
    DvVector3 position;
};

// A marker set at one frame.
struct TavMarker {
    int32_t frame = 0;
    DvString text;
};

extern "C" {
TAV_API extern const DvArrayDescriptor g_TavLocationArrayDescriptor;
TAV_API extern const DvArrayDescriptor g_TavPointArrayDescriptor;
TAV_API extern const DvArrayDescriptor g_TavJointArrayDescriptor;
TAV_API extern const DvArrayDescriptor g_TavKinematicStateArrayDescriptor;
TAV_API extern const DvArrayDescriptor g_TavSensorKinematicsArrayDescriptor;
TAV_API extern const DvArrayDescriptor g_TavSegmentPoseArrayDescriptor;
TAV_API extern const DvArrayDescriptor g_TavMarkerArrayDescriptor;
}

#define TAV_DECLARE_ARRAY(Name, Element, Descriptor)                                              \
    struct Name : public DvArrayImpl<Element, &Descriptor, Name> {                                \
        Name() : DvArrayImpl() {}                                                                 \
        explicit Name(DvSize n, const Element* source = nullptr) : DvArrayImpl(n, source) {}      \
        Name(const Name& other) : DvArrayImpl(other) {}                                           \
        ~Name() { DvArray_destruct(this); }                                                       \
        Name& operator=(const Name& other)                                                        \
        {                                                                                         \
            DvArrayImpl::operator=(other);                                                        \
            return *this;                                                                         \
        }                                                                                         \
        void push_back(const Element& e) { insert(&e, DV_SIZE_ALL_ONES, 1); }                     \
    }

TAV_DECLARE_ARRAY(TavLocationArray, TavLocation, g_TavLocationArrayDescriptor);
TAV_DECLARE_ARRAY(TavPointArray, TavPoint, g_TavPointArrayDescriptor);
TAV_DECLARE_ARRAY(TavJointArray, TavJoint, g_TavJointArrayDescriptor);
TAV_DECLARE_ARRAY(TavKinematicStateArray, TavKinematicState, g_TavKinematicStateArrayDescriptor);
TAV_DECLARE_ARRAY(TavSensorKinematicsArray, TavSensorKinematics, g_TavSensorKinematicsArrayDescriptor);
TAV_DECLARE_ARRAY(TavSegmentPoseArray, TavSegmentPose, g_TavSegmentPoseArrayDescriptor);
TAV_DECLARE_ARRAY(TavMarkerArray, TavMarker, g_TavMarkerArrayDescriptor);

#undef TAV_DECLARE_ARRAY

// One frame of the engine: frame index, the frame's time within the
// recording and its absolute time (ms), one state per segment, the contact
// points, and the finger segments of the left and the right hand.
struct TavPose;

extern "C" {
// 0 on success; on failure destination is left empty.
TAV_API int TavPose_copy(TavPose* destination, const TavPose* source);
TAV_API void TavPose_swap(TavPose* a, TavPose* b);
// Empties the pose: index and times 0, all arrays empty.
TAV_API void TavPose_clear(TavPose* pose);
TAV_API int TavKinematicState_copy(TavKinematicState* destination, const TavKinematicState* source);
TAV_API void TavKinematicState_swap(TavKinematicState* a, TavKinematicState* b);
TAV_API void TavSegmentPose_swap(TavSegmentPose* a, TavSegmentPose* b);
}

struct TavPose {
    int32_t frameIndex = 0;
    int64_t time = 0;
    int64_t absoluteTime = 0;
    TavKinematicStateArray segments;
    TavLocationArray contacts;
    TavSegmentPoseArray fingersLeft;
    TavSegmentPoseArray fingersRight;

    TavPose() = default;
    TavPose(const TavPose& other)
    {
        if (TavPose_copy(this, &other) != 0)
            throw std::bad_alloc();
    }
    TavPose& operator=(const TavPose& other)
    {
        if (this != &other && TavPose_copy(this, &other) != 0)
            throw std::bad_alloc();
        return *this;
    }
    ~TavPose() = default;
};

#endif // TAV_H
