#include "emgcollector.h"

#include "abstractkorstudioplugininterface.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <cstdint>

bool EmgCollector::initialize(AbstractKorStudioPluginInterface* hostServices)
{
    host = hostServices;
    names = host ? host->externalChannelNames() : QStringList();
    channelCount = int(names.size());
    channelRates.assign(size_t(channelCount), 0);
    if (channelCount == 0)
        return false;

    int maxRate = 0;
    for (int c = 0; c < channelCount; ++c) {
        const QMap<QString, QString> info = host->externalChannelInfo(c);
        bool ok = false;
        const int rate = info.value(QStringLiteral("frameRate")).toInt(&ok, 10);
        if (ok && rate > 0)
            channelRates[size_t(c)] = rate;
        if (ok && rate > maxRate)
            maxRate = rate;
    }
    outputRate = maxRate > 3000 ? 4800 : 2400;

    // A rate that is not a number, below 1 or beyond the int range gives no
    // usable frame count; truncating it would be undefined.
    const double rate = host->frameRate();
    frameRate = std::isfinite(rate) && rate > 0.0 ? rate : 0.0;
    int f = 0;
    if (rate >= 1.0)
        f = rate >= double(INT_MAX) ? INT_MAX : int(rate);
    if (f <= 0) {
        samplesPerFrame = 0;
        return false;
    }
    samplesPerFrame = outputRate / f;
    return samplesPerFrame >= 1;
}

namespace {

// One frame's record of a channel: where its values sit in the channel's
// buffer, the place of its first sample on the channel's own clock, and the
// run of samples without a gap it belongs to (-1: none).
struct Record {
    std::int64_t position = 0;
    bool timed = false;
    bool present = false;
    size_t begin = 0;
    size_t count = 0;
    long long run = -1;
};

// Samples of a channel that follow one another on its clock without a gap,
// over any number of frames: the first one's place on the clock, and where
// they sit in the channel's buffer (one after another).
struct Run {
    std::int64_t start = 0;
    size_t begin = 0;
    size_t count = 0;
};

} // namespace

void EmgCollector::collectAndResample(int first, int last, int skip)
{
    samples.clear();
    filled.clear();
    usedFrames = 0;
    frameSkip = skip < 0 ? 0 : skip;
    firstFrame = first;
    frameCount = 0;
    if (last < first || channelCount <= 0 || host == nullptr)
        return;
    const long long frames = (long long)last - (long long)first + 1;
    const long long step = (long long)frameSkip + 1;
    frameCount = int(frames);
    usedFrames = int((frames + step - 1) / step);
    const int spf = samplesPerFrame < 0 ? 0 : samplesPerFrame;

    // The frames just before and after the range are read as well (not
    // collected): a sample between a range's last frame and the next one is
    // interpolated as in the whole take. Record j is frame first - lead + j.
    const long long lead = first > 0 ? 1 : 0;
    const long long tail = last < std::numeric_limits<int>::max() ? 1 : 0;
    const long long read = frames + lead + tail;
    std::vector<std::vector<double>> data(static_cast<size_t>(channelCount));
    std::vector<std::vector<Record>> records(static_cast<size_t>(channelCount), std::vector<Record>(static_cast<size_t>(read)));
    std::vector<std::vector<Run>> runs(static_cast<size_t>(channelCount));
    // A channel's clock may start anywhere: its offset is taken from the
    // first record that carries a sample number, against the samples the
    // channel's rate gives up to that frame. A number that does not fit its
    // frame is not used.
    std::vector<std::int64_t> offset(size_t(channelCount), 0);
    std::vector<bool> haveOffset(size_t(channelCount), false);
    auto clockStart = [this](int c, long long frame) -> std::int64_t {
        return std::int64_t(std::floor(double(frame) * double(channelRates[size_t(c)]) / frameRate));
    };

    for (long long j = 0; j < read; ++j) {
        const long long i = j - lead;
        const bool inRange = i >= 0 && i < frames;
        const int f = int(first + i);
        const QList<ExternalData> list = host->externalData(f);
        const qsizetype count = std::min<qsizetype>(list.size(), channelCount);
        for (qsizetype c = 0; c < count; ++c) {
            const ExternalData& record = list[c];
            const bool clocked = channelRates[size_t(c)] > 0 && frameRate > 0.0;
            const bool hasValues = record.values.data != nullptr && record.values.size > 0;
            Record& r = records[size_t(c)][size_t(j)];
            std::vector<double>& buffer = data[size_t(c)];
            std::vector<Run>& chain = runs[size_t(c)];
            if (hasValues) {
                r.begin = buffer.size();
                r.count = record.values.size;
                buffer.insert(buffer.end(), record.values.data, record.values.data + record.values.size);
            }
            if (clocked) {
                // The frame's samples begin with it, unless the record's
                // number places them elsewhere within the frame (a part
                // of the frame without samples before them).
                const std::int64_t begin = clockStart(int(c), f);
                const std::int64_t end = clockStart(int(c), (long long)f + 1);
                r.position = begin;
                std::int64_t firstSample = 0, at = 0, after = 0;
                if (record.sample >= 0 && !haveOffset[size_t(c)] &&
                    !__builtin_sub_overflow(record.sample, begin, &firstSample)) {
                    offset[size_t(c)] = firstSample;
                    haveOffset[size_t(c)] = true;
                }
                if (record.sample >= 0 && haveOffset[size_t(c)] &&
                    !__builtin_sub_overflow(record.sample, offset[size_t(c)], &at) &&
                    !__builtin_add_overflow(at, std::int64_t(r.count), &after) && at >= begin && after <= end)
                    r.position = at;
                // A frame shorter than the channel's sampling interval
                // rightly delivers nothing and keeps the run going; any
                // other record without values is a gap.
                const bool between = !hasValues && begin == end;
                if (hasValues || between) {
                    r.timed = true;
                    r.present = true;
                    const bool joins = !chain.empty() && j > 0 && records[size_t(c)][size_t(j - 1)].run >= 0 &&
                                       size_t(records[size_t(c)][size_t(j - 1)].run) + 1 == chain.size() &&
                                       chain.back().start + std::int64_t(chain.back().count) == r.position;
                    if (!joins)
                        chain.push_back(Run{r.position, r.begin, 0});
                    chain.back().count += r.count;
                    r.run = (long long)chain.size() - 1;
                }
            } else if (hasValues) {
                r.present = true;
            }
            if (callback && inRange)
                callback(int(c), int(i), record);
        }
    }

    const size_t total = size_t(frames) * size_t(spf);
    samples.assign(size_t(channelCount), std::vector<double>());
    filled.assign(size_t(channelCount), std::vector<unsigned char>());
    for (int c = 0; c < channelCount; ++c) {
        const std::vector<double>& v = data[size_t(c)];
        const std::vector<Record>& recs = records[size_t(c)];
        const std::vector<Run>& chain = runs[size_t(c)];
        if (v.empty())
            continue;
        std::vector<double>& out = samples[size_t(c)];
        std::vector<unsigned char>& mark = filled[size_t(c)];
        out.assign(total, 0.0);
        mark.assign(total, 0);
        const double rate = double(channelRates[size_t(c)]);
        for (long long i = 0; i < frames; ++i) {
            const long long j = i + lead;
            const Record& r = recs[size_t(j)];
            if (!r.present)
                continue;
            const long long f = first + i;
            for (int s = 0; s < spf; ++s) {
                bool set = false;
                double result = 0.0;
                if (r.timed) {
                    // The slot's place on the channel's clock within the run
                    // of samples around it, whichever frames delivered them.
                    const Run& run = chain[size_t(r.run)];
                    const long long n = (long long)run.count;
                    if (n == 0)
                        continue;
                    const double* values = v.data() + run.begin;
                    double p = double(f * spf + s) * rate / (frameRate * double(spf)) - double(run.start);
                    const double nearest = std::round(p);
                    if (std::fabs(p - nearest) < 1e-9)
                        p = nearest;
                    if (!(p > -1.0 && p < double(n) + 1.0))
                        continue;
                    const double lower = std::floor(p);
                    const long long q = (long long)lower;
                    const double t = p - lower;
                    // The run's samples delivered by this frame's record.
                    const long long own = r.position - run.start;
                    const long long ownEnd = own + (long long)r.count;
                    if (q >= 0 && q < n && (t == 0.0 || q + 1 < n)) {
                        result = t == 0.0 ? values[q] : t * values[q + 1] + (1.0 - t) * values[q];
                        set = true;
                    } else if (q == n - 1 && q >= own && q < ownEnd) {
                        // The channel's data end inside this frame.
                        result = values[q];
                        set = true;
                    } else if (q == -1 && 0 >= own && 0 < ownEnd) {
                        // They begin inside it.
                        result = values[0];
                        set = true;
                    }
                } else {
                    // No clock: the frame's samples spread over its slots.
                    const long long n = (long long)r.count;
                    const double* values = v.data() + r.begin;
                    const double p = double(s) * double(n) / double(spf);
                    const double lower = std::floor(p);
                    const long long q = (long long)lower;
                    const double t = p - lower;
                    if (q + 1 < n) {
                        result = t == 0.0 ? values[q] : t * values[q + 1] + (1.0 - t) * values[q];
                        set = true;
                    } else if (q < n) {
                        result = values[q];
                        set = true;
                    }
                }
                if (set) {
                    const size_t k = size_t(i) * size_t(spf) + size_t(s);
                    out[k] = result;
                    mark[k] = 1;
                }
            }
        }
        // The host's samples of this channel are no longer needed.
        std::vector<double>().swap(data[size_t(c)]);
        std::vector<Record>().swap(records[size_t(c)]);
        std::vector<Run>().swap(runs[size_t(c)]);
    }
}

int EmgCollector::windowStart(int frame) const
{
    return std::max(frame, firstFrame);
}

int EmgCollector::windowFrames(int frame) const
{
    const long long begin = std::max<long long>(frame, firstFrame);
    const long long end = std::min<long long>((long long)frame + frameSkip, (long long)firstFrame + frameCount - 1);
    return end >= begin ? int(end - begin + 1) : 0;
}

bool EmgCollector::has(int channel, int frame, int slot) const
{
    if (channel < 0 || size_t(channel) >= filled.size() || slot < 0 || slot >= samplesPerFrame)
        return false;
    const long long i = (long long)frame - firstFrame;
    if (i < 0 || i >= frameCount)
        return false;
    const std::vector<unsigned char>& mark = filled[size_t(channel)];
    const size_t k = size_t(i) * size_t(samplesPerFrame) + size_t(slot);
    return k < mark.size() && mark[k] != 0;
}

double EmgCollector::value(int channel, int frame, int slot) const
{
    if (!has(channel, frame, slot))
        return 0.0;
    const long long i = (long long)frame - firstFrame;
    return samples[size_t(channel)][size_t(i) * size_t(samplesPerFrame) + size_t(slot)];
}

bool EmgCollector::hasData() const
{
    for (const std::vector<unsigned char>& mark : filled)
        for (unsigned char m : mark)
            if (m)
                return true;
    return false;
}

long long EmgCollector::filledSlots() const
{
    size_t total = 0;
    for (const std::vector<unsigned char>& mark : filled)
        total = std::max(total, mark.size());
    long long count = 0;
    for (size_t k = 0; k < total; ++k) {
        bool any = false;
        for (const std::vector<unsigned char>& mark : filled)
            any = any || (k < mark.size() && mark[k]);
        count += any ? 1 : 0;
    }
    return count;
}
