#ifndef LTCSTREAMDECODER_H
#define LTCSTREAMDECODER_H

// The LTC decoding of the recorder thread: unsigned 8-bit mono samples at
// 11025 Hz go to libltc's decoder in slices small enough that its frame
// queue never overflows, and every frame is drained right after its slice.
// Each frame gets the local time at which its last sample was read: the
// time of the read, less the audio that followed the frame in that read.
// The decoder completes a frame at the first edge after it, so a frame
// followed by a dropout would be taken to end when the signal returns: a
// frame longer than any rate's ends where its first sample and the length
// of the frames before it put its end.

#include <ltc.h>

#include <QtGlobal>

#include <cstdint>
#include <functional>

class LtcStreamDecoder
{
public:
    static constexpr int kSampleRate = 11025;
    // Samples per write to the decoder: about 93 ms, under three frames at
    // 30 fps, far below the 32 frames of its queue.
    static constexpr int kSliceSamples = 1024;
    // The decoder's starting estimate of samples per frame and its queue.
    static constexpr int kStartSamplesPerFrame = 1920;
    static constexpr int kQueueSize = 32;
    // The longest frame of any rate (20 fps and above), in samples.
    static constexpr int kLongestFrame = kSampleRate / 20;

    LtcStreamDecoder();
    ~LtcStreamDecoder();
    LtcStreamDecoder(const LtcStreamDecoder&) = delete;
    LtcStreamDecoder& operator=(const LtcStreamDecoder&) = delete;

    // One decoded frame with the local time (ms since the Unix epoch) of
    // its last sample.
    using Sink = std::function<void(const LTCFrameExt& frame, qint64 localTime)>;

    // Decodes count samples that were read at readTime (ms since the Unix
    // epoch); calls sink for every frame, in stream order.
    void write(const unsigned char* samples, qint64 count, qint64 readTime, const Sink& sink);

    // Samples written since construction.
    qint64 samplesWritten() const { return m_samples; }

private:
    LTCDecoder* m_decoder = nullptr;
    qint64 m_samples = 0;
    // Samples of the latest frame of a plausible length.
    qint64 m_frameSamples = kSampleRate / 25;
};

#endif // LTCSTREAMDECODER_H
