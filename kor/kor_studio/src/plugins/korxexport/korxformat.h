#ifndef KORXFORMAT_H
#define KORXFORMAT_H

// Fixed constants of the KORX format as this writer produces it.

#include <cstdint>

namespace korx {

// The format's namespace; the schema location appends "/schema.xsd".
inline constexpr const char kNamespaceUri[] = "http://www.davrel.com/kor/korx";
inline constexpr const char kXsiNamespaceUri[] = "http://www.w3.org/2001/XMLSchema-instance";

// The integrity value ("securityCode"): starts at the seed; every x, y, z
// component of a written orientation adds kOrientationStep when it is at or
// above kThreshold and subtracts it otherwise (a NaN counts as below); every
// written position value does the same with kPositionStep. 32-bit wrap.
inline constexpr int32_t kIntegritySeed = 0x4B4F5258;
inline constexpr double kIntegrityThreshold = 0.0;
inline constexpr int32_t kOrientationStep = 40503;
inline constexpr int32_t kPositionStep = 65599;

} // namespace korx

#endif // KORXFORMAT_H
