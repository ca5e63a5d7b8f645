#ifndef LTCTESTSIGNAL_H
#define LTCTESTSIGNAL_H

// LTC audio for the tests, made with libltc's encoder: unsigned 8-bit mono
// samples at 11025 Hz, and the code and last sample of every frame.

#include <ltc.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace ltctest {

constexpr int kRate = 11025;

struct Code {
    int h = 0, m = 0, s = 0, f = 0;
    bool operator==(const Code& o) const { return h == o.h && m == o.m && s == o.s && f == o.f; }
    bool operator!=(const Code& o) const { return !(*this == o); }
};
std::string toString(const Code& c);
inline void PrintTo(const Code& c, std::ostream* os) { *os << toString(c); }
Code fromTimecode(const SMPTETimecode& tc);

struct Signal {
    std::vector<unsigned char> samples;
    std::vector<Code> codes;         // one per frame, in stream order
    std::vector<int64_t> frameEnds;  // the stream position just after each frame
};

// Appends `frames` frames at fps (29.97 is drop-frame) starting at start,
// played forwards or backwards (the codes count down).
void appendLtc(Signal& signal, double fps, int frames, Code start, bool reverse = false);
// Appends silence (the mid level 128) or seeded noise.
void appendSilence(Signal& signal, int samples);
void appendNoise(Signal& signal, int samples, unsigned seed);

Signal makeLtc(double fps, int frames, Code start, bool reverse = false);

} // namespace ltctest

#endif // LTCTESTSIGNAL_H
