// Array descriptors and copy/swap functions of the motion engine.

#include "tav.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The templates down to moveElement() are the per-element hooks that describe() puts into each
// array descriptor. They receive untyped pointers, so T must match the array's element type.
template <typename T>
void initElement(void* element)
{
    // Placement new starts the element's lifetime in raw memory, running the member initializers
    // that give identity orientations and bind each vector.
    new (element) T();
}

// Copy-constructs into raw memory and turns an exception into a return code, 0 for success and 1
// for failure, so that none passes through the array library's function pointer.
template <typename T>
int copyElement(void* destination, const void* source)
{
    try {
        new (destination) T(*static_cast<const T*>(source));
        return 0;
    } catch (...) {
        // Members already built were destroyed by the unwinding; leave bytes
        // that need no destroy.
        std::memset(destination, 0, sizeof(T));
        return 1;
    }
}

template <typename T>
void destroyElement(void* element)
{
    static_cast<T*>(element)->~T();
}

// Moves without allocating: the destination is default-built and exchanges
// its content with the source, whose remains are then destroyed.
template <typename T>
void moveElement(void* destination, void* source)
{
    T* d = new (destination) T();
    T* s = static_cast<T*>(source);
    // T is only known on instantiation, and the overloads below are then found by
    // argument-dependent lookup in the global namespace of the record types. Moved into the
    // unnamed namespace, they would not be found.
    swapContent(*d, *s);
    s->~T();
}

// Three-way result of -1, 0 or 1. A NaN is neither less nor greater, so it yields 0 against any
// number.
int compareDouble(double a, double b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The first differing component decides: (1, 5, 0) against (1, 2, 9) ties on 1, then 5 > 2 gives 1
// and the last pair is not looked at.
int compareVector3(const DvVector3& a, const DvVector3& b)
{
    for (int i = 0; i < 3; ++i)
        if (int c = compareDouble(a.values[i], b.values[i]))
            return c;
    return 0;
}

int compareQuaternion(const DvQuaternion& a, const DvQuaternion& b)
{
    if (int c = compareDouble(a.w, b.w))
        return c;
    if (int c = compareDouble(a.x, b.x))
        return c;
    if (int c = compareDouble(a.y, b.y))
        return c;
    return compareDouble(a.z, b.z);
}

// Compares instead of subtracting, since the difference of two int32_t values can overflow.
// Segment ranks before point.
int compareLocation(const TavLocation& a, const TavLocation& b)
{
    if (a.segment != b.segment)
        return a.segment < b.segment ? -1 : 1;
    if (a.point != b.point)
        return a.point < b.point ? -1 : 1;
    return 0;
}

// Exchanges the three numbers and leaves each vector's data pointer alone, so both still point at
// their own values.
void swapVector3(DvVector3& a, DvVector3& b)
{
    for (int i = 0; i < 3; ++i)
        std::swap(a.values[i], b.values[i]);
}

} // namespace

// Content exchange per record: only values and owned pointers move, every
// embedded vector stays bound to its own record.
static void swapContent(TavLocation& a, TavLocation& b) { std::swap(a, b); }
// The label trades its storage with the other one instead of being copied, so no allocation is
// needed and the move hook cannot fail here.
static void swapContent(TavPoint& a, TavPoint& b)
{
    DvArray_swap(&a.label, &b.label);
    std::swap(a.location, b.location);
    swapVector3(a.position, b.position);
}
static void swapContent(TavJoint& a, TavJoint& b)
{
    DvArray_swap(&a.label, &b.label);
    std::swap(a.first, b.first);
    std::swap(a.second, b.second);
}
static void swapContent(TavKinematicState& a, TavKinematicState& b) { TavKinematicState_swap(&a, &b); }
// A vector added to the record must be added here as well, or moving an element would lose it: the
// source is destroyed right after the swap.
static void swapContent(TavSensorKinematics& a, TavSensorKinematics& b)
{
    swapVector3(a.acceleration, b.acceleration);
    swapVector3(a.angularVelocity, b.angularVelocity);
    swapVector3(a.magneticField, b.magneticField);
    std::swap(a.orientation, b.orientation);
    swapVector3(a.velocity, b.velocity);
    swapVector3(a.position, b.position);
    swapVector3(a.freeAcceleration, b.freeAcceleration);
}
static void swapContent(TavSegmentPose& a, TavSegmentPose& b) { TavSegmentPose_swap(&a, &b); }
static void swapContent(TavMarker& a, TavMarker& b)
{
    std::swap(a.frame, b.frame);
    DvArray_swap(&a.text, &b.text);
}

namespace {

int compareLocations(const void* a, const void* b)
{
    return compareLocation(*static_cast<const TavLocation*>(a), *static_cast<const TavLocation*>(b));
}

// Orders by label, then location, then position; a later key counts only when all earlier ones
// tie.
int comparePoints(const void* pa, const void* pb)
{
    const auto& a = *static_cast<const TavPoint*>(pa);
    const auto& b = *static_cast<const TavPoint*>(pb);
    if (int c = DvArray_compare(&a.label, &b.label))
        return c;
    if (int c = compareLocation(a.location, b.location))
        return c;
    return compareVector3(a.position, b.position);
}

int compareJoints(const void* pa, const void* pb)
{
    const auto& a = *static_cast<const TavJoint*>(pa);
    const auto& b = *static_cast<const TavJoint*>(pb);
    if (int c = DvArray_compare(&a.label, &b.label))
        return c;
    if (int c = compareLocation(a.first, b.first))
        return c;
    return compareLocation(a.second, b.second);
}

// Orientation is the first key, followed by the vectors in the order of the tables below.
int compareStates(const void* pa, const void* pb)
{
    const auto& a = *static_cast<const TavKinematicState*>(pa);
    const auto& b = *static_cast<const TavKinematicState*>(pb);
    if (int c = compareQuaternion(a.orientation, b.orientation))
        return c;
    // Both tables must list the same fields in the same order, and the loop bound must equal their
    // length, because entry i of one is compared with entry i of the other.
    const DvVector3* va[] = {&a.position, &a.velocity, &a.acceleration, &a.angularVelocity, &a.angularAcceleration};
    const DvVector3* vb[] = {&b.position, &b.velocity, &b.acceleration, &b.angularVelocity, &b.angularAcceleration};
    for (int i = 0; i < 5; ++i)
        if (int c = compareVector3(*va[i], *vb[i]))
            return c;
    return 0;
}

// Here the vectors come first and the orientation last, the reverse of compareStates().
int compareSensors(const void* pa, const void* pb)
{
    const auto& a = *static_cast<const TavSensorKinematics*>(pa);
    const auto& b = *static_cast<const TavSensorKinematics*>(pb);
    const DvVector3* va[] = {&a.acceleration, &a.angularVelocity, &a.magneticField, &a.velocity, &a.position,
                             &a.freeAcceleration};
    const DvVector3* vb[] = {&b.acceleration, &b.angularVelocity, &b.magneticField, &b.velocity, &b.position,
                             &b.freeAcceleration};
    for (int i = 0; i < 6; ++i)
        if (int c = compareVector3(*va[i], *vb[i]))
            return c;
    return compareQuaternion(a.orientation, b.orientation);
}

int compareSegmentPoses(const void* pa, const void* pb)
{
    const auto& a = *static_cast<const TavSegmentPose*>(pa);
    const auto& b = *static_cast<const TavSegmentPose*>(pb);
    if (int c = compareQuaternion(a.orientation, b.orientation))
        return c;
    return compareVector3(a.position, b.position);
}

// The frame number ranks first, so sorted markers run in time order and the text only separates
// markers of one frame.
int compareMarkers(const void* pa, const void* pb)
{
    const auto& a = *static_cast<const TavMarker*>(pa);
    const auto& b = *static_cast<const TavMarker*>(pb);
    if (a.frame != b.frame)
        return a.frame < b.frame ? -1 : 1;
    return DvArray_compare(&a.text, &b.text);
}

// Fills the descriptor by position, so the values must follow the member order of
// DvArrayDescriptor. Taking the addresses of the hooks is what instantiates them for T.
template <typename T>
constexpr DvArrayDescriptor describe(int (*compare)(const void*, const void*), const char* name)
{
    return DvArrayDescriptor{sizeof(T), 0u, &initElement<T>, &copyElement<T>, &destroyElement<T>,
                             &moveElement<T>, compare, name};
}

} // namespace

extern "C" {

// A const object at namespace scope is local to its source file by default; the extern
// declarations in tav.h give these descriptors external linkage.
const DvArrayDescriptor g_TavLocationArrayDescriptor = describe<TavLocation>(&compareLocations, "TavLocation");
const DvArrayDescriptor g_TavPointArrayDescriptor = describe<TavPoint>(&comparePoints, "TavPoint");
const DvArrayDescriptor g_TavJointArrayDescriptor = describe<TavJoint>(&compareJoints, "TavJoint");
const DvArrayDescriptor g_TavKinematicStateArrayDescriptor =
    describe<TavKinematicState>(&compareStates, "TavKinematicState");
const DvArrayDescriptor g_TavSensorKinematicsArrayDescriptor =
    describe<TavSensorKinematics>(&compareSensors, "TavSensorKinematics");
const DvArrayDescriptor g_TavSegmentPoseArrayDescriptor =
    describe<TavSegmentPose>(&compareSegmentPoses, "TavSegmentPose");
const DvArrayDescriptor g_TavMarkerArrayDescriptor = describe<TavMarker>(&compareMarkers, "TavMarker");

// Deep copy that reports failure by its return value; TavPose's copy constructor and assignment
// turn a non-zero result into std::bad_alloc.
int TavPose_copy(TavPose* destination, const TavPose* source)
{
    if (destination == source)
        return 0;
    destination->frameIndex = source->frameIndex;
    destination->time = source->time;
    destination->absoluteTime = source->absoluteTime;
    // Once one array fails, the || skips the remaining copies. If contacts fails, segments is
    // already copied and neither finger array is attempted.
    bool failed = DvArray_copy(&destination->segments, &source->segments) != 0;
    failed = failed || DvArray_copy(&destination->contacts, &source->contacts) != 0;
    failed = failed || DvArray_copy(&destination->fingersLeft, &source->fingersLeft) != 0;
    failed = failed || DvArray_copy(&destination->fingersRight, &source->fingersRight) != 0;
    if (failed) {
        // Drops the arrays copied so far along with the index and times, so the caller never sees
        // half of one pose mixed with half of another.
        TavPose_clear(destination);
        return 1;
    }
    return 0;
}

// Trades array storage without copying elements. The embedded vectors sit inside the elements and
// stay where they are in memory, so they remain bound.
void TavPose_swap(TavPose* a, TavPose* b)
{
    std::swap(a->frameIndex, b->frameIndex);
    std::swap(a->time, b->time);
    std::swap(a->absoluteTime, b->absoluteTime);
    DvArray_swap(&a->segments, &b->segments);
    DvArray_swap(&a->contacts, &b->contacts);
    DvArray_swap(&a->fingersLeft, &b->fingersLeft);
    DvArray_swap(&a->fingersRight, &b->fingersRight);
}

void TavPose_clear(TavPose* pose)
{
    pose->frameIndex = 0;
    pose->time = 0;
    pose->absoluteTime = 0;
    DvArray_resize(&pose->segments, 0);
    DvArray_resize(&pose->contacts, 0);
    DvArray_resize(&pose->fingersLeft, 0);
    DvArray_resize(&pose->fingersRight, 0);
}

// Has the same signature style as TavPose_copy() but returns 0 on every path, as a state holds
// only fixed-size values.
int TavKinematicState_copy(TavKinematicState* destination, const TavKinematicState* source)
{
    *destination = *source;
    return 0;
}

// Also does the work of swapContent() for this type, so array moves depend on the field list being
// complete.
void TavKinematicState_swap(TavKinematicState* a, TavKinematicState* b)
{
    std::swap(a->orientation, b->orientation);
    swapVector3(a->position, b->position);
    swapVector3(a->velocity, b->velocity);
    swapVector3(a->acceleration, b->acceleration);
    swapVector3(a->angularVelocity, b->angularVelocity);
    swapVector3(a->angularAcceleration, b->angularAcceleration);
}

void TavSegmentPose_swap(TavSegmentPose* a, TavSegmentPose* b)
{
    std::swap(a->orientation, b->orientation);
    swapVector3(a->position, b->position);
}

} // extern "C"
