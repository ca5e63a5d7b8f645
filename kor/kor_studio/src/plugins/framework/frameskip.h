#ifndef FRAMESKIP_H
#define FRAMESKIP_H

// Frame selection of the exporters that thin out a recording with a frame
// skip: the first frame offered is always exported and becomes the reference
// (only when it is not negative); after that every (frameSkip + 1)-th frame
// counted from the reference is exported. A skip below 0 counts as 0, so a
// bad stored value can never divide by zero.

#include <cstdint>

class FrameSkipRule
{
public:
    explicit FrameSkipRule(int frameSkip = 0) { setFrameSkip(frameSkip); }

    void setFrameSkip(int frameSkip) { m_frameSkip = frameSkip < 0 ? 0 : frameSkip; }
    int frameSkip() const { return m_frameSkip; }

    // The reference frame, -1 while no frame at or above 0 was offered.
    int reference() const { return m_reference; }
    void reset() { m_reference = -1; }

    // Whether the offered frame is to be exported; updates the reference.
    bool useFrame(int frame)
    {
        if (m_reference < 0) {
            if (frame >= 0)
                m_reference = frame;
            return true;
        }
        if (m_frameSkip == 0)
            return true;
        const std::int64_t distance = std::int64_t(frame) - std::int64_t(m_reference);
        return distance % (std::int64_t(m_frameSkip) + 1) == 0;
    }

private:
    int m_frameSkip = 0;
    int m_reference = -1;
};

#endif // FRAMESKIP_H
