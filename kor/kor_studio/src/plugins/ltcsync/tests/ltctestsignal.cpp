/*
 * Builds test streams by running libltc's encoder one frame at a time and copying its output to
 * the end of a Signal. Successive append calls therefore form one continuous stream. Silence and
 * noise add samples but no code, so codes and frameEnds stay paired and later frame ends include
 * the gaps.
 */
#include "ltctestsignal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace ltctest {

std::string toString(const Code& c)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", c.h, c.m, c.s, c.f);
    return text;
}

Code fromTimecode(const SMPTETimecode& tc)
{
    return Code{tc.hours, tc.mins, tc.secs, tc.frame};
}

void appendLtc(Signal& signal, double fps, int frames, Code start, bool reverse)
{
    // 29.97 and 30 fps take the 525/60 standard; 24 and 25 fps take 625/50.
    const bool ntsc = std::lround(fps * 100) == 2997 || std::lround(fps) == 30;
    LTCEncoder* e = ltc_encoder_create(kRate, fps, ntsc ? LTC_TV_525_60 : LTC_TV_625_50, LTC_USE_DATE);
    if (!e)
        throw std::runtime_error("ltc_encoder_create failed");
    ltc_encoder_set_volume(e, -3.0);
    SMPTETimecode tc;
    std::memset(&tc, 0, sizeof tc);
    std::strcpy(tc.timezone, "+0000");
    tc.years = 26;
    tc.months = 12;
    tc.days = 19;
    tc.hours = static_cast<unsigned char>(start.h);
    tc.mins = static_cast<unsigned char>(start.m);
    tc.secs = static_cast<unsigned char>(start.s);
    tc.frame = static_cast<unsigned char>(start.f);
    ltc_encoder_set_timecode(e, &tc);
    for (int i = 0; i < frames; ++i) {
        SMPTETimecode now;
        // Read before encoding and before the step below, so that codes[i] names the very frame
        // that ends at frameEnds[i].
        ltc_encoder_get_timecode(e, &now);
        if (reverse)
            ltc_encoder_encode_reversed_frame(e);
        else
            ltc_encoder_encode_frame(e);
        ltcsnd_sample_t* buf = nullptr;
        // The 1 flushes the encoder's buffer, so each pass copies one frame only.
        const int n = ltc_encoder_get_bufferptr(e, &buf, 1);
        signal.samples.insert(signal.samples.end(), buf, buf + n);
        signal.codes.push_back(fromTimecode(now));
        // Counted from the start of the whole signal: at 25 fps a frame is about 11025 / 25 = 441
        // samples.
        signal.frameEnds.push_back(int64_t(signal.samples.size()));
        if (reverse)
            ltc_encoder_dec_timecode(e);
        else
            ltc_encoder_inc_timecode(e);
    }
    ltc_encoder_free(e);
}

void appendSilence(Signal& signal, int samples)
{
    signal.samples.insert(signal.samples.end(), std::size_t(samples), 128);
}

void appendNoise(Signal& signal, int samples, unsigned seed)
{
    // The seed makes a noise stretch repeatable from run to run.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 255);
    for (int i = 0; i < samples; ++i)
        signal.samples.push_back(static_cast<unsigned char>(d(rng)));
}

Signal makeLtc(double fps, int frames, Code start, bool reverse)
{
    Signal s;
    appendLtc(s, fps, frames, start, reverse);
    return s;
}

} // namespace ltctest
