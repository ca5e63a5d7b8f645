#include "videocopier.h"

#include "ffmpegwrapper.h"

#include <davrel_safewrite.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace {

constexpr AVRational kMilliseconds{1, 1000};
constexpr int64_t kUnknown = AV_NOPTS_VALUE;

// Releases the input context and the codec contexts of one copy.
struct CopyState {
    FfmpegWrapper* ff = nullptr;
    AVFormatContext* input = nullptr;
    std::vector<AVCodecContext*> codecContexts;
    AVPacket* packet = nullptr;
    QString temporary; // removed unless the copy was renamed into place

    ~CopyState()
    {
        for (AVCodecContext*& context : codecContexts)
            ff->avcodec_free_context(&context);
        if (packet)
            ff->av_packet_free(&packet);
        if (input)
            ff->avformat_close_input(&input);
        if (!temporary.isEmpty())
            QFile::remove(temporary);
    }
};

// a + b, or unknown when either is unknown or the sum does not fit.
int64_t addKnown(int64_t a, int64_t b)
{
    if (a == kUnknown || b == kUnknown)
        return kUnknown;
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum) || sum == kUnknown)
        return kUnknown;
    return sum;
}

} // namespace

void cleanupOutputContext(FfmpegWrapper* ffmpeg, AVFormatContext* context)
{
    if (!context)
        return;
    if (context->oformat && !(context->oformat->flags & AVFMT_NOFILE))
        ffmpeg->avio_closep(&context->pb);
    ffmpeg->avformat_free_context(context);
}

VideoCopier::VideoCopier(QObject* parent) : QMediaPlayer(parent), m_ffmpeg(FfmpegWrapper::instance()) {}

bool VideoCopier::fail(const QString& text)
{
    m_error = text;
    return false;
}

bool VideoCopier::failWith(const QString& text, int code)
{
    return fail(text + QLatin1Char(' ') + m_ffmpeg->errorText(code));
}

bool VideoCopier::copyTo(const QUrl& source, const QString& destination, qint64 startMs, qint64 endMs,
                         qint64& startOffsetMs, qint64& endOffsetMs)
{
    startOffsetMs = 0;
    endOffsetMs = 0;
    m_error.clear();
    m_skipped.clear();
    if (!m_ffmpeg) {
        const QString reason = FfmpegWrapper::lastLoadError();
        return fail(QStringLiteral("FFmpeg is not available: %1")
                        .arg(reason.isEmpty() ? QStringLiteral("the operations table could not be filled") : reason));
    }
    if (startMs < 0 || endMs < 0)
        return fail(QStringLiteral("The range %1 ms to %2 ms lies outside the video.").arg(startMs).arg(endMs));
    if (destination.isEmpty())
        return fail(QStringLiteral("No output file was given."));
    FfmpegWrapper& ff = *m_ffmpeg;
    CopyState state;
    state.ff = m_ffmpeg;

    // 1. The input.
    // A local file only, by its absolute path, which FFmpeg never reads as
    // the name of another protocol.
    const QString localPath = source.toLocalFile();
    const QString inputPath = localPath.isEmpty() ? source.toString() : QFileInfo(localPath).absoluteFilePath();
    if (localPath.isEmpty())
        return fail(QStringLiteral("Could not open input file \"%1\". It is not a local file.").arg(inputPath));
    const QByteArray inputName = inputPath.toUtf8();
    int result = ff.avformat_open_input(&state.input, inputName.constData(), nullptr, nullptr);
    if (result < 0)
        return fail(QStringLiteral("Could not open input file \"%1\". %2").arg(inputPath, ff.errorText(result)));
    result = ff.avformat_find_stream_info(state.input, nullptr);
    if (result < 0)
        return failWith(QStringLiteral("Failed to retrieve input stream information."), result);
    AVFormatContext* input = state.input;

    // 2. The output context, its muxer guessed from the destination's name.
    const QByteArray destinationName = QFile::encodeName(destination);
    AVFormatContext* output = nullptr;
    result = ff.avformat_alloc_output_context2(&output, nullptr, nullptr, destinationName.constData());
    JanitorFunc2<void (*)(FfmpegWrapper*, AVFormatContext*), FfmpegWrapper*, AVFormatContext*> outputGuard(
        cleanupOutputContext, m_ffmpeg, output);
    if (!output || result < 0)
        return failWith(QStringLiteral("Could not create output context."), result < 0 ? result : AVERROR(ENOMEM));

    // 3. One output stream per input stream that FFmpeg can code.
    const unsigned streamCount = input->nb_streams;
    std::map<unsigned, AVStream*> streamMap;
    int videoIndex = -1;
    for (unsigned i = 0; i < streamCount; ++i) {
        AVStream* in = input->streams[i];
        streamMap[i] = nullptr;
        const AVCodec* encoder = ff.avcodec_find_encoder(in->codecpar->codec_id);
        if (!encoder) {
            m_skipped << QStringLiteral("Skipping stream %1. No codec found for encoding codec id %2")
                             .arg(i)
                             .arg(int(in->codecpar->codec_id));
            continue;
        }
        AVStream* out = ff.avformat_new_stream(output, encoder);
        if (!out) {
            m_skipped << QStringLiteral("Skipping stream %1. Failed to allocate output stream").arg(i);
            continue;
        }
        AVCodecContext* context = ff.avcodec_alloc_context3(encoder);
        if (!context) {
            m_skipped << QStringLiteral("Skipping stream %1. Could not allocate codec context").arg(i);
            continue;
        }
        state.codecContexts.push_back(context);
        result = ff.avcodec_parameters_copy(out->codecpar, in->codecpar);
        if (result < 0)
            return failWith(QStringLiteral("Could not copy the codec parameters of stream %1.").arg(i), result);
        if (in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            context->time_base = AVRational{in->r_frame_rate.den, in->r_frame_rate.num};
            context->pix_fmt = AV_PIX_FMT_YUV420P;
            context->framerate = in->r_frame_rate;
            videoIndex = int(i);
        }
        out->time_base = in->time_base;
        out->codecpar->codec_tag = 0;
        streamMap[i] = out;
    }
    if (videoIndex < 0)
        return fail(QStringLiteral("No video stream in input file"));
    ff.av_dump_format(output, 0, destinationName.constData(), 1);

    // 4. The range, in milliseconds of the video.
    AVStream* video = input->streams[videoIndex];
    int64_t fileEndMs = kUnknown;
    if (video->duration != kUnknown && video->duration > 0)
        fileEndMs = ff.av_rescale_q(video->duration, video->time_base, kMilliseconds);
    else if (input->duration != kUnknown && input->duration > 0)
        fileEndMs = ff.av_rescale_q(input->duration, AVRational{1, AV_TIME_BASE}, kMilliseconds);
    int64_t rangeEndMs = fileEndMs; // unknown: to the end of the input
    if (endMs != 0) {
        rangeEndMs = endMs;
        if (endMs - startMs < kMinimumRangeMs) {
            rangeEndMs = startMs + kMinimumRangeMs;
            endOffsetMs = kMinimumRangeMs - (endMs - startMs);
        }
        if (fileEndMs != kUnknown && rangeEndMs > fileEndMs) {
            endOffsetMs -= rangeEndMs - fileEndMs;
            rangeEndMs = fileEndMs;
        }
    }
    if (rangeEndMs != kUnknown && startMs >= rangeEndMs)
        return fail(QStringLiteral("No frames selected for export, beyond end of file"));

    // A stream's start stamp is the last of its ticks at or before the start
    // and its end stamp the first at or after the end, whatever its time
    // base: a frame shown at the start (or before the end) begins at or
    // before that tick, never after it. (The nearest tick of a coarse time
    // base, an AVI's 1/25 s, can lie after the start, in the next frame.)
    std::vector<int64_t> startStamp(streamCount), endStamp(streamCount), stampOffset(streamCount, 0);
    std::vector<bool> started(streamCount, false);
    const auto down = AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX);
    const auto up = AVRounding(AV_ROUND_UP | AV_ROUND_PASS_MINMAX);
    for (unsigned i = 0; i < streamCount; ++i) {
        const AVStream* in = input->streams[i];
        const int64_t streamStart = in->start_time == kUnknown ? 0 : in->start_time;
        startStamp[i] = addKnown(ff.av_rescale_q_rnd(startMs, kMilliseconds, in->time_base, down), streamStart);
        endStamp[i] = rangeEndMs == kUnknown ? std::numeric_limits<int64_t>::max()
                                             : addKnown(ff.av_rescale_q_rnd(rangeEndMs, kMilliseconds,
                                                                            in->time_base, up),
                                                        streamStart);
        if (startStamp[i] == kUnknown)
            startStamp[i] = 0;
        if (endStamp[i] == kUnknown)
            endStamp[i] = std::numeric_limits<int64_t>::max();
    }

    // 5. The output file, under a temporary name until it is complete.
    const QFileInfo target(destination);
    const bool replace = !target.exists() || target.isFile();
    QString writtenName = destination;
    if (replace) {
        // A name that fits the folder whatever the target's name.
        QTemporaryFile temporary(QFile::decodeName(QByteArray::fromStdString(davrel::siblingName(
            QFile::encodeName(target.absoluteFilePath()).toStdString(), ".XXXXXX.part"))));
        temporary.setAutoRemove(false);
        if (!temporary.open())
            return fail(
                QStringLiteral("Could not open output file \"%1\" %2").arg(destination, temporary.errorString()));
        writtenName = temporary.fileName();
        state.temporary = writtenName;
        temporary.close();
    }
    if (!(output->oformat->flags & AVFMT_NOFILE)) {
        const QByteArray writtenPath = QFile::encodeName(writtenName);
        // FFmpeg's open gives up after EINTR: opened again.
        do
            result = ff.avio_open2(&output->pb, writtenPath.constData(), AVIO_FLAG_WRITE, nullptr, nullptr);
        while (result == AVERROR(EINTR));
        if (result < 0)
            return fail(QStringLiteral("Could not open output file \"%1\" %2").arg(destination, ff.errorText(result)));
    }
    // AVI stores frames in decoding order without times: decoding times
    // before 0 are written as they come instead of moving every frame later.
    if (std::strcmp(output->oformat->name, "avi") == 0)
        output->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    result = ff.avformat_write_header(output, nullptr);
    if (result < 0)
        return failWith(QStringLiteral("Failed to write output file header"), result);

    // 6. From the key frame shown at or before the start, every kept packet.
    // The copy keeps the input's presentation times, moved by one amount for
    // every stream: the first video frame is shown at time 0, and sound
    // keeps its place beside the picture.
    auto seekTo = [&](int64_t target) {
        return ff.avformat_seek_file(input, videoIndex, std::numeric_limits<int64_t>::min(), target,
                                     std::numeric_limits<int64_t>::max(), 0);
    };
    state.packet = ff.av_packet_alloc();
    if (!state.packet)
        return failWith(QStringLiteral("Could not allocate a packet."), AVERROR(ENOMEM));
    AVPacket* packet = state.packet;
    // The packet's time for the range test (its decoding time when it has
    // no presentation time), or unknown when it is not copied.
    auto keptTime = [&](const AVPacket* p) -> int64_t {
        const int index = p->stream_index;
        // Streams that appear after the input was opened are not copied.
        if (index < 0 || unsigned(index) >= streamCount || !streamMap[unsigned(index)])
            return kUnknown;
        const int64_t order = p->pts != kUnknown ? p->pts : p->dts;
        return order == kUnknown || order >= endStamp[unsigned(index)] ? kUnknown : order;
    };
    // The first video frame the copy holds, its time the copy's time 0, is
    // the last key frame shown at or before the start. Demuxers seek to a
    // key frame by their own measure: MP4's goes by decoding time, and a key
    // frame followed by B-frames is shown after its decoding time, so the
    // key frame it reaches can be shown after the start (the frames between
    // the start and it would be lost), or, where it allows for the B-frames'
    // delay, it can stop a key frame short. A seek that reaches a key frame
    // shown after the start is moved before that key frame, by a step that
    // doubles each time it reaches no earlier one; from the key frame
    // reached, the packets up to the start show which key frame is the last
    // one at or before it.
    AVStream* videoIn = input->streams[videoIndex];
    const int64_t start = startStamp[videoIndex];
    struct Landing {
        int64_t time = kUnknown; // of the first video packet after a seek
        int64_t dts = kUnknown;
        bool seekFailed = false;
    };
    // Seeks to target and reads up to the first kept video packet; the
    // result of the seek or of the last read.
    auto land = [&](int64_t target, Landing& l) {
        l = Landing();
        int r = seekTo(target);
        l.seekFailed = r < 0;
        while (r >= 0 && l.time == kUnknown && (r = ff.av_read_frame(input, packet)) >= 0) {
            if (packet->stream_index == videoIndex && keptTime(packet) != kUnknown) {
                l.time = keptTime(packet);
                l.dts = packet->dts;
            }
            ff.av_packet_unref(packet);
        }
        return l.time != kUnknown ? 0 : r;
    };
    int64_t seekTarget = start;
    Landing landing;
    result = land(seekTarget, landing);
    if (landing.seekFailed)
        return failWith(QStringLiteral("Error while seeking in file"), result);
    if (landing.time == kUnknown && result != AVERROR_EOF)
        return failWith(QStringLiteral("Error occurred:"), result);
    int64_t step = 1;
    constexpr int kSeekAttempts = 40;
    for (int attempt = 0; landing.time != kUnknown && landing.time > start && attempt < kSeekAttempts; ++attempt) {
        const int64_t reached = landing.dts == kUnknown ? landing.time : std::min(landing.time, landing.dts);
        const int64_t before = addKnown(std::min(seekTarget, reached), -step);
        if (before == kUnknown || before >= seekTarget)
            break;
        Landing earlier;
        if (land(before, earlier) < 0 || earlier.time == kUnknown)
            break; // the last seek that reached a frame holds
        if (earlier.time == landing.time)
            step = step > std::numeric_limits<int64_t>::max() / 2 ? step : step * 2;
        seekTarget = before;
        landing = earlier;
    }
    int64_t videoOrigin = landing.time;
    int64_t originDts = landing.dts;
    if (videoOrigin != kUnknown && videoOrigin <= start) {
        // No later key frame is shown at or before the start once a packet's
        // decoding time is past it.
        result = land(seekTarget, landing);
        if (result < 0)
            return failWith(landing.seekFailed ? QStringLiteral("Error while seeking in file")
                                               : QStringLiteral("Error occurred:"),
                            result);
        while (ff.av_read_frame(input, packet) >= 0) {
            const int64_t t = packet->stream_index == videoIndex ? keptTime(packet) : kUnknown;
            if (t != kUnknown) {
                if ((packet->dts != kUnknown ? packet->dts : t) > start) {
                    ff.av_packet_unref(packet);
                    break;
                }
                if ((packet->flags & AV_PKT_FLAG_KEY) && t <= start && t >= videoOrigin) {
                    videoOrigin = t;
                    originDts = packet->dts;
                }
            }
            ff.av_packet_unref(packet);
        }
    }
    if (videoOrigin != kUnknown) {
        // The start less the first frame's own time in the movie, to the
        // millisecond (not from the start's tick, which a coarse time base
        // puts up to a tick before the start).
        const int64_t streamStart = videoIn->start_time == kUnknown ? 0 : videoIn->start_time;
        const int64_t originTicks = addKnown(videoOrigin, -streamStart);
        if (originTicks != kUnknown)
            startOffsetMs = startMs - ff.av_rescale_q_rnd(originTicks, videoIn->time_base, kMilliseconds,
                                                          AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        result = seekTo(seekTarget);
        if (result < 0)
            return failWith(QStringLiteral("Error while seeking in file"), result);
    }
    const auto rounding = AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
    for (unsigned i = 0; i < streamCount; ++i)
        if (streamMap[i] && videoOrigin != kUnknown)
            stampOffset[i] = -ff.av_rescale_q_rnd(videoOrigin, videoIn->time_base, streamMap[i]->time_base, rounding);
    bool writeFailed = false;
    bool atOrigin = false; // the first video frame reached
    while (videoOrigin != kUnknown && (result = ff.av_read_frame(input, packet)) >= 0) {
        if (keptTime(packet) == kUnknown) {
            ff.av_packet_unref(packet);
            continue;
        }
        // Video before the first frame (from a seek that reached an earlier
        // key frame) is left out.
        if (packet->stream_index == videoIndex && !atOrigin) {
            atOrigin = keptTime(packet) == videoOrigin && packet->dts == originDts;
            if (!atOrigin) {
                ff.av_packet_unref(packet);
                continue;
            }
        }
        const unsigned s = unsigned(packet->stream_index);
        const AVStream* in = input->streams[s];
        AVStream* out = streamMap[s];
        const int64_t pts = packet->pts == kUnknown
                                ? kUnknown
                                : ff.av_rescale_q_rnd(packet->pts, in->time_base, out->time_base, rounding);
        const int64_t dts = packet->dts == kUnknown
                                ? kUnknown
                                : ff.av_rescale_q_rnd(packet->dts, in->time_base, out->time_base, rounding);
        packet->pts = addKnown(pts, stampOffset[s]);
        packet->dts = addKnown(dts, stampOffset[s]);
        // Sound from before the first frame is left out.
        if (int(s) != videoIndex && packet->pts != kUnknown && packet->pts < 0) {
            ff.av_packet_unref(packet);
            continue;
        }
        packet->duration = ff.av_rescale_q(packet->duration, in->time_base, out->time_base);
        packet->pos = -1;
        started[s] = true;
        packet->stream_index = out->index;
        result = ff.av_interleaved_write_frame(output, packet);
        ff.av_packet_unref(packet);
        if (result < 0) {
            writeFailed = true;
            break;
        }
    }
    const int readResult = result;

    // 7. The trailer, then the file is closed and put in place.
    result = ff.av_write_trailer(output);
    if (writeFailed)
        return failWith(QStringLiteral("Error occurred:"), readResult);
    if (readResult != AVERROR_EOF)
        return failWith(QStringLiteral("Error occurred:"), readResult);
    if (result < 0)
        return failWith(QStringLiteral("Error occurred:"), result);
    if (!started[unsigned(videoIndex)])
        return fail(QStringLiteral("No frames selected for export, beyond end of file"));
    if (output->pb) {
        const int ioError = output->pb->error;
        result = ff.avio_closep(&output->pb);
        if (ioError < 0 || result < 0)
            return fail(QStringLiteral("Could not write output file \"%1\" %2")
                            .arg(destination, ff.errorText(ioError < 0 ? ioError : result)));
    }
    if (replace) {
        // FFmpeg wrote through its own handle: the finished file is opened
        // again to be given the old file's mode and synced, then renamed,
        // and its folder synced.
        bool renamed = false;
        const int reason = davrel::replaceWith(QFile::encodeName(writtenName).toStdString(),
                                               destinationName.toStdString(), &renamed);
        if (renamed)
            state.temporary.clear();
        if (reason != 0)
            return fail(renamed ? QStringLiteral("\"%1\" is in place, but its folder could not be synced: %2")
                                      .arg(destination, QString::fromLocal8Bit(std::strerror(reason)))
                                : QStringLiteral("Could not replace \"%1\" with \"%2\": %3")
                                      .arg(destination, writtenName, QString::fromLocal8Bit(std::strerror(reason))));
    }
    return true;
}
