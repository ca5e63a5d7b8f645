/*
 * Keeps the export's containers and picture sizes in two constant tables and turns indexes into
 * entries. The getters answer an index outside the table with the first entry, while the stored*
 * functions pull it to the nearest end. A stored resolution of 12 therefore becomes index 8, 1920
 * x 1080, whereas getResolution() given 12 directly returns 480 x 320.
 */
#include "videoencoderformats.h"

#include <algorithm>

namespace {

// The position in the table is the value of the Formats enum, so entries and enumerators must keep
// the same order.
const VideoEncoderFormats::Format kFormats[] = {
    {QStringLiteral("mpeg-4 (.mp4)"), QStringLiteral("mp4v"), QStringLiteral("mp4a"), QStringLiteral("mp4"),
     QStringLiteral("mp4"), {250, 250, 250, 120}},
    {QStringLiteral("mpeg-4 (.avi)"), QStringLiteral("mp4v"), QStringLiteral("mp4a"), QStringLiteral("avi"),
     QStringLiteral("avi"), {250, 250, 250, 120}},
};

// Indexed by the Resolutions enum in the same way.
const std::pair<int32_t, int32_t> kResolutions[] = {
    {480, 320}, {640, 360}, {640, 480}, {800, 600}, {960, 540}, {1024, 768}, {1200, 800}, {1280, 720}, {1920, 1080},
};

constexpr int kFormatCount = int(sizeof kFormats / sizeof kFormats[0]);
constexpr int kResolutionCount = int(sizeof kResolutions / sizeof kResolutions[0]);

// A value that does not convert to int counts as 0; then -3 gives 0, and 5 with a count of 2 gives
// 1.
int nearest(const QVariant& stored, int count)
{
    bool isInt = false;
    const int value = stored.toInt(&isInt);
    return std::clamp(isInt ? value : 0, 0, count - 1);
}

} // namespace

int VideoEncoderFormats::formatCount()
{
    return kFormatCount;
}

VideoEncoderFormats::Format VideoEncoderFormats::getFormat(Formats index)
{
    const int i = int(index);
    return kFormats[i >= 0 && i < kFormatCount ? i : 0];
}

int VideoEncoderFormats::resolutionCount()
{
    return kResolutionCount;
}

std::pair<int32_t, int32_t> VideoEncoderFormats::getResolution(Resolutions index)
{
    const int i = int(index);
    return kResolutions[i >= 0 && i < kResolutionCount ? i : 0];
}

VideoEncoderFormats::Formats VideoEncoderFormats::storedFormat(const QVariant& stored)
{
    return Formats(nearest(stored, kFormatCount));
}

VideoEncoderFormats::Resolutions VideoEncoderFormats::storedResolution(const QVariant& stored)
{
    return Resolutions(nearest(stored, kResolutionCount));
}

// Unlike nearest(), this corrects nothing: 2 with a count of 2 is refused.
bool VideoEncoderFormats::isTableIndex(const QVariant& stored, int count)
{
    bool isInt = false;
    const int value = stored.toInt(&isInt);
    return isInt && value >= 0 && value < count;
}
