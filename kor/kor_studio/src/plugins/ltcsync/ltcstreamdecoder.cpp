#include "ltcstreamdecoder.h"

#include <algorithm>
#include <new>

LtcStreamDecoder::LtcStreamDecoder()
    : m_decoder(ltc_decoder_create(kStartSamplesPerFrame, kQueueSize))
{
    if (!m_decoder)
        throw std::bad_alloc();
}

LtcStreamDecoder::~LtcStreamDecoder()
{
    ltc_decoder_free(m_decoder);
}

void LtcStreamDecoder::write(const unsigned char* samples, qint64 count, qint64 readTime, const Sink& sink)
{
    const qint64 end = m_samples + count; // stream position after this read
    LTCFrameExt frame;
    for (qint64 done = 0; done < count;) {
        const qint64 n = std::min<qint64>(kSliceSamples, count - done);
        // The position argument is the stream offset of the slice's first
        // sample, so that the frames' offsets count from the stream start.
        ltc_decoder_write(m_decoder, const_cast<ltcsnd_sample_t*>(samples + done), size_t(n), m_samples);
        m_samples += n;
        done += n;
        while (ltc_decoder_read(m_decoder, &frame) > 0) {
            const qint64 first = std::min<qint64>(frame.off_start, frame.off_end);
            qint64 last = std::max<qint64>(frame.off_start, frame.off_end);
            if (last - first + 1 <= kLongestFrame)
                m_frameSamples = last - first + 1;
            else
                last = first + m_frameSamples - 1; // completed after a dropout
            const qint64 after = std::clamp<qint64>(end - 1 - last, 0, end);
            sink(frame, readTime - (after * 1000 + kSampleRate / 2) / kSampleRate);
        }
    }
}
