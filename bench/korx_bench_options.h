// The KORX benchmarks' common set-up: the number of frames written and read,
// and the writer options that switch every optional part of a frame on.
#ifndef KORX_BENCH_OPTIONS_H
#define KORX_BENCH_OPTIONS_H

namespace korxbench {

constexpr int kFrames = 10000;

const char* const kAllOn[] = {
    "includeVelocity", "includeAcceleration", "includeAngularVelocity", "includeAngularAcceleration",
    "includeTimeCode", "includeSensorFreeAcceleration", "includeSensorMagneticField", "includeSensorOrientation",
    "includeSensorAcceleration", "includeSensorAngularVelocity", "includeCenterOfMass", "includeJointAngle",
    "includeContacts", "includeGlobalPosition", "includeExternalData",
};

} // namespace korxbench

#endif // KORX_BENCH_OPTIONS_H
