#ifndef VIDEOENCODERFORMATS_H
#define VIDEOENCODERFORMATS_H

// The containers and target resolutions the movie export offers: the
// options page lists both, the factory takes the file extension from the
// container, the exporter sizes the encoder from the resolution.

#include <QString>
#include <QVariant>

#include <cstdint>
#include <utility>

class VideoEncoderFormats
{
public:
    struct Format {
        QString name;        // shown to the user
        QString videoCodec;  // codec tags, carried for reference
        QString audioCodec;
        QString muxer;       // FFmpeg muxer name
        QString extension;   // file extension without the dot
        int32_t values[4];
    };

    enum Formats : int { Mp4 = 0, Avi = 1 };
    enum Resolutions : int {
        Res480x320 = 0,
        Res640x360,
        Res640x480,
        Res800x600,
        Res960x540,
        Res1024x768,
        Res1200x800,
        Res1280x720,
        Res1920x1080,
    };

    static int formatCount();
    // A copy of the entry; an index outside the table gives the first.
    static Format getFormat(Formats index);
    static int resolutionCount();
    // Width and height; an index outside the table gives the first.
    static std::pair<int32_t, int32_t> getResolution(Resolutions index);

    // The entry a stored setting means, for the options page and the export
    // alike: an index beyond the table means its nearest entry, a value
    // that is no number the first.
    static Formats storedFormat(const QVariant& stored);
    static Resolutions storedResolution(const QVariant& stored);
    // Whether the stored setting is exactly an index of the table.
    static bool isTableIndex(const QVariant& stored, int count);
};

#endif // VIDEOENCODERFORMATS_H
