#ifndef FFMPEGWRAPPER_H
#define FFMPEGWRAPPER_H

// The process-wide table of FFmpeg operations. The video code does not link
// FFmpeg: the table opens libavutil, libavcodec and libavformat of the
// FFmpeg 5.1 series (sonames libavutil.so.57, libavcodec.so.59,
// libavformat.so.59) at run time and looks every operation up by name. Each
// entry has the type of the FFmpeg function it stands for, taken from the
// FFmpeg headers. Users take the table when they are built and make every
// FFmpeg call through it; once filled it is only read.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
}

#include <QString>

// X(library, operation) for every operation of the table.
#define DAVREL_FFMPEG_OPERATIONS(X)                                                                                    \
    X(avformat, av_guess_format)                                                                                       \
    X(avformat, avformat_alloc_output_context2)                                                                        \
    X(avcodec, avcodec_find_encoder)                                                                                   \
    X(avcodec, avcodec_alloc_context3)                                                                                 \
    X(avcodec, avcodec_open2)                                                                                          \
    X(avformat, avformat_new_stream)                                                                                   \
    X(avcodec, avcodec_parameters_from_context)                                                                        \
    X(avcodec, avcodec_parameters_copy)                                                                                \
    X(avformat, avio_open2)                                                                                            \
    X(avformat, avio_close)                                                                                            \
    X(avformat, avio_closep)                                                                                           \
    X(avformat, avformat_write_header)                                                                                 \
    X(avformat, av_write_trailer)                                                                                      \
    X(avutil, av_frame_alloc)                                                                                          \
    X(avutil, av_frame_free)                                                                                           \
    X(avutil, av_image_fill_linesizes)                                                                                 \
    X(avutil, av_frame_make_writable)                                                                                  \
    X(avcodec, avcodec_send_frame)                                                                                     \
    X(avcodec, avcodec_receive_packet)                                                                                 \
    X(avcodec, av_packet_alloc)                                                                                        \
    X(avcodec, av_packet_free)                                                                                         \
    X(avcodec, av_packet_unref)                                                                                        \
    X(avformat, av_interleaved_write_frame)                                                                            \
    X(avutil, av_rescale_q)                                                                                            \
    X(avutil, av_rescale_q_rnd)                                                                                        \
    X(avcodec, avcodec_close)                                                                                          \
    X(avcodec, avcodec_free_context)                                                                                   \
    X(avformat, avformat_free_context)                                                                                 \
    X(avformat, avformat_open_input)                                                                                   \
    X(avformat, avformat_find_stream_info)                                                                             \
    X(avformat, avformat_close_input)                                                                                  \
    X(avformat, avformat_seek_file)                                                                                    \
    X(avformat, av_read_frame)                                                                                         \
    X(avformat, av_dump_format)                                                                                        \
    X(avutil, av_strerror)

class FfmpegWrapper
{
public:
    // The table, filled on the first call that succeeds; null while the
    // libraries or one of the operations cannot be found (the next call
    // tries again, and lastLoadError() says why). Safe to call from any
    // thread.
    static FfmpegWrapper* instance();
    // Discards the table. No user of the table may exist any more.
    static void cleanup();
    // Why the latest attempt to fill the table failed; empty after success.
    static QString lastLoadError();
    // The folder instance() looks for the libraries in; empty (the default)
    // uses the system's library search. For tests.
    static void setLibraryDirectory(const QString& directory);

    FfmpegWrapper();
    ~FfmpegWrapper();
    FfmpegWrapper(const FfmpegWrapper&) = delete;
    FfmpegWrapper& operator=(const FfmpegWrapper&) = delete;

    // Opens the three libraries (from directory, or by the system's search
    // when it is null) and fills every entry; false, with error() set, when
    // a library or an operation is missing.
    bool initialize(const char* directory);
    QString error() const { return m_error; }

    // The text FFmpeg gives for an error code.
    QString errorText(int code) const;

#define DAVREL_FFMPEG_ENTRY(library, name) decltype(&::name) name = nullptr;
    DAVREL_FFMPEG_OPERATIONS(DAVREL_FFMPEG_ENTRY)
#undef DAVREL_FFMPEG_ENTRY

private:
    void* m_avutil = nullptr;
    void* m_avcodec = nullptr;
    void* m_avformat = nullptr;
    QString m_error;
};

#endif // FFMPEGWRAPPER_H
