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

#endif // KORXFORMAT_H
