#ifndef EMGCOLLECTOR_H
#define EMGCOLLECTOR_H

// Collects the external data channels (EMG and the like) that the host
// delivers per motion frame and resamples every channel to a fixed number of
// samples per exported frame at one common output rate (2400 or 4800 Hz).
// The slice of exported frame k in channel c is
// resampled[c][k * samplesPerFrame .. (k + 1) * samplesPerFrame - 1].
//
// Calling order: initialize(); only when it returned true, install the
// callback and call collectAndResample() once; then read the results.

#include "abstractkorpose.h"

#include <dvtypes.h>

#include <QList>
#include <QStringList>

#include <functional>
#include <vector>

class AbstractKorStudioPluginInterface;

class EmgCollector
{
public:
    using Callback = std::function<void(int channel, int usedFrame, const ExternalData& record)>;

    // Reads the channel names and rates; true when collecting makes sense
    // (at least one channel and at least one sample per exported frame).
    bool initialize(AbstractKorStudioPluginInterface* host);
    // Collects frames first..last (inclusive): the first frame is always
    // used and becomes the reference; after it every frame when frameSkip is
    // below 1, else every (frameSkip + 1)-th. Then fills `resampled`.
    void collectAndResample(int first, int last, int frameSkip);

    // Resamples n samples evenly onto total samples: the first and the last
    // sample are kept exactly, the others interpolated linearly.
    static DvVector resample(const std::vector<double>& v, DvSize total);

    AbstractKorStudioPluginInterface* host = nullptr;
    int channelCount = 0;
    int samplesPerFrame = 0;
    int outputRate = 0;
    int usedFrames = 0;
    QStringList names;
    // Per channel, the samples of the used frames one after another; only
    // filled while collectAndResample() runs.
    std::vector<std::vector<double>> collected;
    // Per channel, usedFrames * samplesPerFrame samples, or an empty vector
    // for a channel that delivered nothing.
    QList<DvVector> resampled;
    // Optional; called once per record collected, right after its values
    // were appended.
    Callback callback;
};

#endif // EMGCOLLECTOR_H
