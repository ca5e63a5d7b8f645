#ifndef VIDEOENCODER_H
#define VIDEOENCODER_H

// Writes an MPEG-4 movie (MP4 or AVI container, chosen by the output file's
// extension) from packed RGB pixel buffers. Each buffer is converted to
// planar YUV 4:2:0 at once on the caller's thread and queued; a worker
// thread encodes the queue in order and writes the packets. The queue holds
// at most queueCapacity() frames: a producer that is faster than the worker
// waits for room, so a long take does not grow memory. Frame times come from
// the frame rate or from per-frame delays.
//
// The pictures are written in studio range (luma 16 to 235, chroma 16 to
// 240), the range every player assumes, and the stream says so: BT.601
// weights up to 576 lines, BT.709 above in MP4 files, whose colour tags say
// which; an AVI file carries no colour tags and decoders read it as BT.601,
// so AVI movies use BT.601 at every size. Primaries and transfer are those
// of the sRGB pictures the encoder is given.
//
// The movie is written under a temporary name beside the output file and
// renamed when it is complete, so an existing file survives a failed
// recording; an existing device or other non-regular file is written to
// directly. All FFmpeg calls go through the FFmpeg operations table.

#include "ivideorecorder.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FfmpegWrapper;
struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVOutputFormat;
struct AVPacket;
struct AVStream;

class VideoEncoder : public QObject, public IVideoRecorder
{
    Q_OBJECT
    Q_INTERFACES(IVideoRecorder)

public:
    // Y (width x height bytes), then U and V ((width x height) / 4 bytes
    // each), rows packed back to back.
    using PlaneSet = std::vector<std::vector<uint8_t>>;
    enum class Matrix { Bt601, Bt709 };

    static constexpr int kMinFrameRate = 1;
    static constexpr int kMaxFrameRate = 1000;

    explicit VideoEncoder(QObject* parent = nullptr);
    // Stops a recording that is still running.
    ~VideoEncoder() override;

    // Size in pixels (even, above 0) and frame rate (1 to 1000); false,
    // with lastError(), for values outside these. Called before start.
    bool configure(int width, int height, int fps);
    int width() const { return m_width; }
    int height() const { return m_height; }
    int configuredFrameRate() const { return m_fps; }
    // The frame rate alone; false for a rate outside 1 to 1000.
    bool setFps(int fps);

    // Opens the movie and starts the worker; false, with lastError(), when
    // it cannot.
    bool start(const QString& file);

    // IVideoRecorder. start() throws std::runtime_error("Failed to start
    // video encoder") when start(QString) fails.
    void start() override;
    // Encodes every frame queued so far, finishes the movie and releases
    // the FFmpeg state.
    void stop() override;
    void setOutputFile(const QString& file) override;
    QString getOutputFile() const override;
    bool isRecording() const override;
    DvTimeStamp getStartOfRecording() const override;
    DvTimeStamp getEndOfRecording() const override;

    // Starts the worker (start() does); nothing before a successful start.
    void startThread();

    // Frame input; each converts the frame and queues it (count times,
    // count below 2 queueing it once). Ignored before start.
    void encodeFramePackedRGB(const uchar* data, int pixelStep, int offset, int stride, int count);
    // BGRA pixels; a delay (milliseconds) other than 0 times the frame.
    void encodeFramePackedRGBA32(uchar* data, int stride, int unused, int delayMs);
    void encodeFramePackedRGB24(uchar* data, int stride, int count);
    void encodeFrame(uchar* data, int count);

    // Releases the FFmpeg state; completes or discards the file.
    void clean();

    // The reason of the latest failure (start, encoding, writing, closing).
    QString lastError() const;
    // Whether writing the movie failed since start; the movie is then
    // discarded.
    bool hasFailed() const;
    // Frames queued at most before a producer waits.
    static int queueCapacity();
    // Packets written into the movie so far.
    int packetsWritten() const;
    // Time stamps (in frame intervals) of the frames given to the encoder.
    QList<int64_t> sentTimeStamps() const;

    // The colour conversion into a studio-range plane set for a width x
    // height frame; pixel (x, y) starts at data + offset + y * stride + x *
    // pixelStep, its bytes 2, 1, 0 being red, green and blue.
    static PlaneSet convert(const uchar* data, int width, int height, int pixelStep, int offset, int stride,
                            Matrix matrix = Matrix::Bt601);
    // The matrix a movie of that height gets in that file.
    static Matrix matrixFor(const QString& file, int height);
    Matrix matrix() const { return m_matrix; }

private:
    struct Entry {
        PlaneSet planes;
        bool timed = false;
        int64_t pts = 0;
    };

    void frameWriteThread();
    void enqueue(std::unique_ptr<Entry> entry, int delayMs);
    void fail(const QString& text);
    void failStart(const char* message, const QString& reason);
    bool writePackets();
    int64_t toStream(int64_t value) const;

    FfmpegWrapper* m_ffmpeg = nullptr;
    int m_width = 640;
    int m_height = 480;
    int m_fps = 30;
    QString m_outputFile;
    QString m_writtenFile; // the temporary name, or the output file itself
    bool m_replaceOnSuccess = false;

    const AVOutputFormat* m_outputFormat = nullptr;
    AVFormatContext* m_formatContext = nullptr;
    const AVCodec* m_codec = nullptr;
    AVCodecContext* m_codecContext = nullptr;
    AVStream* m_stream = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_lastResult = -1;
    Matrix m_matrix = Matrix::Bt601;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_workerAlive{false};
    bool m_fileOpen = false;
    bool m_headerWritten = false;
    bool m_firstFrame = false;
    bool m_delaysUsed = false;
    int m_accumulatedDelay = 0;
    int m_lastFrameIndex = 0;
    int64_t m_pts = 0;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::deque<std::unique_ptr<Entry>> m_queue;
    std::deque<int> m_delays;
    QString m_error;
    bool m_failed = false;
    int m_packets = 0;
    std::vector<int64_t> m_sent; // not shared implicitly across threads

    std::thread m_thread;
    DvTimeStamp m_start = 0;
    DvTimeStamp m_end = 0;
};

#endif // VIDEOENCODER_H
