#ifndef DAVREL_TIMECONVERSION_H
#define DAVREL_TIMECONVERSION_H

// Conversion between a time stamp in milliseconds and the time-code text of
// a KORX frame ("hh:mm:ss:ff" with a frame rate, "hh:mm:ss.zzz" without).
// A small static library: the KORX writer links it and keeps it private
// (--exclude-libs); the host library links it whole and exports
// timeStampFromTimeString, which the reader plug-in binds to from the
// process.

#include <dvtypes.h>

#include <string>

#define DAVREL_TIMECONVERSION_API __attribute__((visibility("default")))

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
