#ifndef EMGCOLLECTOR_H
#define EMGCOLLECTOR_H

// Collects the external data channels (EMG and the like) that the host
// delivers per motion frame and resamples every channel to a fixed number of
// samples per motion frame (slots) at one common output rate (2400 or 4800
// Hz). Each frame's samples stay in their frame: slot s of frame f lies at
// the time (f + s / samplesPerFrame) / frameRate, and its value is the
// channel's signal there, interpolated linearly between the host's samples
// (placed in time by their sample numbers and the channel's rate). A slot
// that no sample of the host covers (a frame that delivered nothing) holds
// no value; nothing is shifted or stretched over a gap.
//
// An exported frame f with frame skip k stands for the frames f .. f + k, so
// its data are the slots of all of them: (k + 1) * samplesPerFrame samples
// at the output rate, whose sample numbers are f * samplesPerFrame + j.
//
// Calling order: initialize(); only when it returned true, install the
// callback and call collectAndResample() once; then read the results.

#include "abstractkorpose.h"

#include <dvtypes.h>

#include <QList>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class AbstractKorStudioPluginInterface;

class EmgCollector
{
public:
    using Callback = std::function<void(int channel, int usedFrame, const ExternalData& record)>;

    // Reads the channel names and rates; true when collecting makes sense
    // (at least one channel and at least one sample per frame).
    bool initialize(AbstractKorStudioPluginInterface* host);
    // Collects every frame first..last (inclusive) and resamples each onto
    // its slots. usedFrames counts the exported frames of the range: the
    // first and every (frameSkip + 1)-th after it.
    void collectAndResample(int first, int last, int frameSkip);

    // The frames [frame, frame + frameSkip] that an exported frame stands
    // for, limited to the collected range: first and count (0 when none).
    int windowStart(int frame) const;
    int windowFrames(int frame) const;
    // Slot s of a collected frame for a channel; false when it holds none.
    bool has(int channel, int frame, int slot) const;
    double value(int channel, int frame, int slot) const;
    // The number of slot s of a frame at the output rate.
    std::int64_t sampleNumber(int frame, int slot) const
    {
        return std::int64_t(frame) * samplesPerFrame + slot;
    }
    // True when any channel holds any sample.
    bool hasData() const;
    // Slots of the range that hold a value in at least one channel.
    long long filledSlots() const;
    // The rate of the exported frames' data: frame rate x samples per frame.
    double dataRate() const { return frameRate * double(samplesPerFrame); }

    AbstractKorStudioPluginInterface* host = nullptr;
    int channelCount = 0;
    int samplesPerFrame = 0;
    int outputRate = 0;
    int usedFrames = 0;
    int frameSkip = 0;
    double frameRate = 0.0;
    QStringList names;
    // Per channel, the rate its "frameRate" entry declares (0 when none).
    std::vector<int> channelRates;
    // The collected range: frames firstFrame .. firstFrame + frameCount - 1.
    int firstFrame = 0;
    int frameCount = 0;
    // Per channel, samplesPerFrame slots per collected frame, and whether
    // each slot holds a value.
    std::vector<std::vector<double>> samples;
    std::vector<std::vector<unsigned char>> filled;
    // Optional; called once per record collected, with the record's frame
    // counted from the first one of the range.
    Callback callback;
};

#endif // EMGCOLLECTOR_H
