#ifndef DAVREL_TIMECONVERSION_H
#define DAVREL_TIMECONVERSION_H

// Conversion between a time stamp in milliseconds and the time-code text of
// a KORX frame ("hh:mm:ss:ff" with a frame rate, "hh:mm:ss.zzz" without).
// The KORX writer compiles this source and keeps it private (hidden
// visibility). The host library compiles the same source with
// DAVREL_TIMECONVERSION_EXPORT defined, which exports timeStampFromTimeString
// for the reader plug-in to bind to from the process.

#include <dvtypes.h>

#include <string>

#if defined(DAVREL_TIMECONVERSION_EXPORT)
#define DAVREL_TIMECONVERSION_API __attribute__((visibility("default")))
#else
#define DAVREL_TIMECONVERSION_API
#endif

namespace davrel {

// The time of day of `time` (UTC; whole days are dropped) as time-code text.
// frameRate 1 or more: "hh:mm:ss:f..." with the frame number zero-padded to
// the number of digits of the rate; 0 or less: "hh:mm:ss.zzz".
std::string timeStampToTimeString(const DvTimeStamp& time, int frameRate);

// Reads "ss.zzz", "mm:ss.zzz", "hh:mm:ss.zzz" or "hh:mm:ss:ff" back into
// milliseconds (since midnight); the frame number counts as the start of its
// frame at frameRate. 0 for a text it cannot read.
DAVREL_TIMECONVERSION_API DvTimeStamp timeStampFromTimeString(const std::string& text, int frameRate);

} // namespace davrel

#endif // DAVREL_TIMECONVERSION_H
