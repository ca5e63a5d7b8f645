/*
 * Turns packed pixel frames into an MPEG-4 movie in an AVI or MP4 container. The caller's thread
 * converts each frame to planar 4:2:0 and puts it on a bounded queue; a single worker thread gives
 * it a time stamp, encodes it and writes the packets. Frames are ignored until start() has opened
 * the encoder and the file. stop() lets the worker empty the queue, then flushes the encoder and
 * writes the trailer, and clean() moves a complete movie to its final name. m_mutex guards the
 * queue, the error state and the packet counters; the worker drives encoder and muxer while it
 * runs, the stopping thread after the join.
 */
#include "videoencoder.h"

#include "ffmpegwrapper.h"

#include <davrel_safewrite.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Bounds the memory held by converted frames: with eight pending, enqueue() blocks its caller
// until the worker takes one off.
constexpr int kQueueCapacity = 8;
// Time stamps kept for inspection, at most.
constexpr std::size_t kSentKept = 100000;

// Only the suffix decides, in any letter case: "a.AVI" gives avi, while "a.mkv" or a name without
// a suffix gives mp4.
QString muxerFor(const QString& file)
{
    return QFileInfo(file).suffix().compare(QLatin1String("avi"), Qt::CaseInsensitive) == 0 ? QStringLiteral("avi")
                                                                                            : QStringLiteral("mp4");
}

} // namespace

// Without an FFmpeg table the object still exists, but m_packet stays null and start() refuses.
// The one packet allocated here is reused for all packets of all recordings.
VideoEncoder::VideoEncoder(QObject* parent) : QObject(parent), m_ffmpeg(FfmpegWrapper::instance())
{
    if (m_ffmpeg)
        m_packet = m_ffmpeg->av_packet_alloc();
}

VideoEncoder::~VideoEncoder()
{
    // A worker that has already ended is still joinable, and destroying a joinable std::thread
    // terminates the program, so both conditions lead to stop().
    if (m_workerAlive.load() || m_thread.joinable())
        stop();
    // Does nothing more after a stop() that cleaned up, because the pointers are null and the
    // flags false by then.
    clean();
    if (m_packet)
        m_ffmpeg->av_packet_free(&m_packet);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
}

// Sets the frame size and rate for the next start() and discards delays left from earlier frames.
// A rejected size or rate returns before the stored size and the delays are touched.
bool VideoEncoder::configure(int width, int height, int fps)
{
    // Chroma is stored at half the width and half the height, so an odd size would leave a column
    // or row without a whole 2 x 2 block.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) {
        fail(QStringLiteral("The movie size %1 x %2 is not supported: width and height must be even and above 0.")
                 .arg(width)
                 .arg(height));
        return false;
    }
    if (!setFps(fps))
        return false;
    m_width = width;
    m_height = height;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delays.clear();
    m_accumulatedDelay = 0;
    m_delaysUsed = false;
    return true;
}

// A rate out of range leaves the previous one in force, but marks the encoder as failed until the
// next start() clears that.
bool VideoEncoder::setFps(int fps)
{
    if (fps < kMinFrameRate || fps > kMaxFrameRate) {
        fail(QStringLiteral("The movie frame rate %1 is outside %2 to %3 frames per second.")
                 .arg(fps)
                 .arg(kMinFrameRate)
                 .arg(kMaxFrameRate));
        return false;
    }
    m_fps = fps;
    return true;
}

// Takes m_mutex, which is not recursive, so no caller may hold it. Each call replaces the earlier
// text, which is why clean() checks hasFailed() before it reports a close error.
void VideoEncoder::fail(const QString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_error = text;
    m_failed = true;
}

// The common way out of a start() that has begun to allocate. fail() has to come before clean():
// clean() keeps or discards the written file according to the failed state.
void VideoEncoder::failStart(const char* message, const QString& reason)
{
    if (message) {
        std::fputs(message, stderr);
        std::fputc('\n', stderr);
    }
    fail(reason);
    clean();
}

QString VideoEncoder::lastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy of its own: the worker may replace the text at any time.
    return QString(m_error.constData(), m_error.size());
}

bool VideoEncoder::hasFailed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed;
}

int VideoEncoder::queueCapacity()
{
    return kQueueCapacity;
}

int VideoEncoder::packetsWritten() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

// The time stamps count frames in the encoder's time base, not in the stream's, and are listed in
// the order the encoder accepted them. The list stops growing at kSentKept.
QList<int64_t> VideoEncoder::sentTimeStamps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return QList<int64_t>(m_sent.begin(), m_sent.end());
}

// Opens everything in dependency order: container, encoder, stream, file, frame record, and last
// the worker. A failure after the first allocation goes through failStart(), so that the next
// start() finds no leftovers.
bool VideoEncoder::start(const QString& file)
{
    m_outputFile = file;
    // The encoder context outlives the worker until clean() frees it, so a recording counts as
    // active until both are gone.
    if (m_workerAlive.load() || m_codecContext) {
        fail(QStringLiteral("The encoder is already recording into \"%1\".").arg(m_writtenFile));
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_error.clear();
        m_failed = false;
        m_packets = 0;
        m_sent.clear();
    }
    if (!m_ffmpeg || !m_packet) {
        const QString reason = FfmpegWrapper::lastLoadError();
        fail(QStringLiteral("FFmpeg is not available: %1")
                 .arg(reason.isEmpty() ? QStringLiteral("the operations table could not be filled") : reason));
        return false;
    }
    // Catches a rate that never passed setFps(). Calling it here fails on the same test and so
    // supplies the error text.
    if (m_fps < kMinFrameRate || m_fps > kMaxFrameRate) {
        setFps(m_fps);
        return false;
    }
    if (file.isEmpty()) {
        fail(QStringLiteral("No output file was given."));
        return false;
    }
    FfmpegWrapper& ff = *m_ffmpeg;

    // 1. The container: AVI for a .avi file, MP4 otherwise.
    const QByteArray muxer = muxerFor(file).toLatin1();
    m_outputFormat = ff.av_guess_format(muxer.constData(), nullptr, nullptr);
    if (!m_outputFormat) {
        failStart("Could not find suitable output format",
                  QStringLiteral("FFmpeg has no %1 muxer.").arg(QString::fromLatin1(muxer)));
        return false;
    }
    m_lastResult = ff.avformat_alloc_output_context2(&m_formatContext, m_outputFormat, nullptr, nullptr);
    if (!m_formatContext) {
        std::fprintf(stderr, "Could not create context for format: (%d)\n", m_lastResult);
        failStart(nullptr, QStringLiteral("Could not create the %1 container: %2")
                               .arg(QString::fromLatin1(muxer), ff.errorText(m_lastResult)));
        return false;
    }

    // 2. The MPEG-4 Part 2 encoder.
    m_codec = ff.avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!m_codec) {
        std::fprintf(stderr, "Codec %d not found\n", int(AV_CODEC_ID_MPEG4));
        failStart(nullptr, QStringLiteral("FFmpeg has no MPEG-4 encoder."));
        return false;
    }
    m_codecContext = ff.avcodec_alloc_context3(m_codec);
    if (!m_codecContext) {
        failStart("codecContext not allocated", QStringLiteral("Could not allocate the MPEG-4 encoder."));
        return false;
    }
    // With a time base of one frame interval, time stamps before rescaling are plain frame
    // numbers: at 25 fps, pts 50 is second 2.
    m_codecContext->time_base = AVRational{1, m_fps};
    m_codecContext->framerate = AVRational{m_fps, 1};
    m_codecContext->width = m_width;
    m_codecContext->height = m_height;
    m_codecContext->gop_size = 10;
    m_codecContext->pix_fmt = AV_PIX_FMT_YUV420P;
    // AVI keeps no presentation times: a player shows its frames in the
    // order they are stored, so B-frames, stored after the frame they look
    // back to, would show every frame one frame late. MP4 stores both times.
    m_codecContext->max_b_frames = muxer == "avi" ? 0 : 1;
    // Studio range, the matrix of the conversion, sRGB primaries and
    // transfer: the MP4 muxer writes these into the file.
    m_matrix = matrixFor(file, m_height);
    m_codecContext->color_range = AVCOL_RANGE_MPEG;
    m_codecContext->colorspace = m_matrix == Matrix::Bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    m_codecContext->color_primaries = AVCOL_PRI_BT709;
    m_codecContext->color_trc = AVCOL_TRC_IEC61966_2_1;
    // Such containers keep the codec headers once in the file header instead of in the key frames.
    // The flag must be set before avcodec_open2(), which produces those headers, and the codec
    // parameters are copied to the stream only after that.
    if (m_outputFormat->flags & AVFMT_GLOBALHEADER)
        m_codecContext->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    m_lastResult = ff.avcodec_open2(m_codecContext, m_codec, nullptr);
    if (m_lastResult < 0) {
        failStart(nullptr, QStringLiteral("Could not open the MPEG-4 encoder for %1 x %2 at %3 fps: %4")
                               .arg(m_width)
                               .arg(m_height)
                               .arg(m_fps)
                               .arg(ff.errorText(m_lastResult)));
        return false;
    }

    // 3. The stream.
    m_stream = ff.avformat_new_stream(m_formatContext, m_codec);
    if (!m_stream) {
        failStart("Unable to create output stream", QStringLiteral("Could not create the movie's video stream."));
        return false;
    }
    // Only a proposal: avformat_write_header() may choose another time base for the stream, hence
    // the rescaling in toStream().
    m_stream->time_base = m_codecContext->time_base;
    m_lastResult = ff.avcodec_parameters_from_context(m_stream->codecpar, m_codecContext);
    if (m_lastResult < 0) {
        std::fprintf(stderr, "Unable to set codec parameters from codex context: (%d)\n", m_lastResult);
        failStart(nullptr,
                  QStringLiteral("Could not set the stream's codec parameters: %1").arg(ff.errorText(m_lastResult)));
        return false;
    }

    // 4. The file: a temporary one beside a new or regular file, renamed
    // when the movie is complete; any other existing file directly.
    const QFileInfo info(file);
    // A device or pipe must not be replaced by a regular file through a rename, so an existing
    // target that is not a regular file is written in place.
    m_replaceOnSuccess = !info.exists() || info.isFile();
    if (m_replaceOnSuccess) {
        // A name that fits the folder whatever the target's name.
        QTemporaryFile temporary(QFile::decodeName(QByteArray::fromStdString(davrel::siblingName(
            QFile::encodeName(info.absoluteFilePath()).toStdString(), ".XXXXXX.part"))));
        // The object serves only to create a file with a unique name. The file has to survive it,
        // since FFmpeg opens the name again below.
        temporary.setAutoRemove(false);
        if (!temporary.open()) {
            std::fprintf(stderr, "Could not open file (%d)\n", AVERROR(errno ? errno : EIO));
            failStart(nullptr,
                      QStringLiteral("Cannot open \"%1\" for writing: %2").arg(file, temporary.errorString()));
            return false;
        }
        m_writtenFile = temporary.fileName();
        temporary.close();
    } else {
        m_writtenFile = file;
    }
    const QByteArray path = QFile::encodeName(m_writtenFile);
    // FFmpeg's open gives up after EINTR: opened again.
    do
        m_lastResult = ff.avio_open2(&m_formatContext->pb, path.constData(), AVIO_FLAG_WRITE, nullptr, nullptr);
    while (m_lastResult == AVERROR(EINTR));
    if (m_lastResult < 0) {
        std::fprintf(stderr, "Could not open file (%d)\n", m_lastResult);
        // m_fileOpen is still false here, so clean() would leave the temporary file behind.
        if (m_replaceOnSuccess)
            QFile::remove(m_writtenFile);
        failStart(nullptr, QStringLiteral("Cannot open \"%1\" for writing: %2").arg(file, ff.errorText(m_lastResult)));
        return false;
    }
    // From here on clean() is responsible for closing the file and for renaming or removing it.
    m_fileOpen = true;
    m_lastResult = ff.avformat_write_header(m_formatContext, nullptr);
    if (m_lastResult < 0) {
        std::fprintf(stderr, "Could not write header (%d)\n", m_lastResult);
        failStart(nullptr, QStringLiteral("Cannot write \"%1\": %2").arg(file, ff.errorText(m_lastResult)));
        return false;
    }
    // Lets stop() flush and write the trailer, which FFmpeg allows only after a successful header.
    m_headerWritten = true;

    // 5. The frame record.
    m_frame = ff.av_frame_alloc();
    if (!m_frame) {
        failStart("Could not allocate video frame", QStringLiteral("Could not allocate a video frame."));
        return false;
    }
    // The frame gets a format and line sizes but no buffers of its own; the worker points it at
    // the planes of each queue entry. For 4:2:0 the line sizes are width, width / 2 and width / 2,
    // matching the unpadded planes that convert() makes.
    m_frame->format = m_codecContext->pix_fmt;
    m_frame->width = m_codecContext->width;
    m_frame->height = m_codecContext->height;
    m_lastResult = ff.av_image_fill_linesizes(m_frame->linesize, m_codecContext->pix_fmt, m_codecContext->width);
    if (m_lastResult < 0) {
        std::fprintf(stderr, "Could not av_image_fill_linesizes (%d)\n", m_lastResult);
        failStart(nullptr, QStringLiteral("Could not lay out a video frame: %1").arg(ff.errorText(m_lastResult)));
        return false;
    }

    m_pts = 0;
    m_firstFrame = true;
    m_lastFrameIndex = 0;
    // Must be set before the thread starts: a worker that finds the queue empty and m_running
    // false ends at once.
    m_running.store(true);
    startThread();
    m_start = DvTimeStamp_now();
    return true;
}

// Records into the file set by setOutputFile() or by the latest start(file), and reports failure
// as an exception instead of a return value; lastError() still has the reason.
void VideoEncoder::start()
{
    if (!start(m_outputFile))
        throw std::runtime_error("Failed to start video encoder");
}

void VideoEncoder::startThread()
{
    // Only a started encoder has something for the worker to do.
    if (m_thread.joinable() || !m_codecContext)
        return;
    // Set before the thread exists, so that enqueue() applies the queue limit and isRecording() is
    // true from the first moment, not only once the thread is scheduled.
    m_workerAlive.store(true);
    m_thread = std::thread([this] { frameWriteThread(); });
}

void VideoEncoder::setOutputFile(const QString& file)
{
    m_outputFile = file;
}

QString VideoEncoder::getOutputFile() const
{
    return m_outputFile;
}

// Follows the worker, not the file: it turns false once the queue is drained, while stop() may
// still be writing the trailer.
bool VideoEncoder::isRecording() const
{
    return m_workerAlive.load();
}

DvTimeStamp VideoEncoder::getStartOfRecording() const
{
    return m_start;
}

DvTimeStamp VideoEncoder::getEndOfRecording() const
{
    return m_end;
}

namespace {

// Studio-range weights scaled by 65536: luma 219/255 and chroma 224/255 of
// the matrix's full-range weights (each chroma row sums to 0, so greys have
// no colour).
struct Weights {
    // One row each for luma, Cb and Cr, in the order red, green, blue.
    int yr, yg, yb;
    int cbr, cbg, cbb;
    int crr, crg, crb;
};
constexpr Weights kBt601{16829, 33039, 6416, -9714, -19070, 28784, 28784, -24103, -4681};
constexpr Weights kBt709{11966, 40254, 4064, -6596, -22188, 28784, 28784, -26145, -2639};

} // namespace

// The choice feeds both the conversion and the colour tags of the encoder, so the two agree. An
// MP4 of height 720 gets BT.709; an MP4 of height 576 and an AVI of any height get BT.601.
VideoEncoder::Matrix VideoEncoder::matrixFor(const QString& file, int height)
{
    return height > 576 && muxerFor(file) == QLatin1String("mp4") ? Matrix::Bt709 : Matrix::Bt601;
}

// Returns three unpadded planes: w * h luma bytes, then two chroma planes of a quarter of that.
// Byte 2 of a pixel takes the red weight, byte 1 green and byte 0 blue.
VideoEncoder::PlaneSet VideoEncoder::convert(const uchar* data, int w, int h, int pixelStep, int offset, int stride,
                                             Matrix matrix)
{
    const Weights& k = matrix == Matrix::Bt709 ? kBt709 : kBt601;
    const std::size_t pixels = std::size_t(w) * std::size_t(h);
    PlaneSet planes(3);
    planes[0].resize(pixels);
    planes[1].resize(pixels / 4);
    planes[2].resize(pixels / 4);
    const uchar* base = data + offset;
    uint8_t* y = planes[0].data();
    // The luma offset 16 plus one half for rounding, both scaled by 65536. White gives (56284 *
    // 255 + 1081344) >> 16 = 235 and black gives 16, the ends of studio range.
    constexpr int kLumaBase = (16 << 16) + (1 << 15);
    for (int row = 0; row < h; ++row) {
        // The signed product lets a negative stride walk upwards through an image stored bottom
        // row first.
        const uchar* p = base + std::ptrdiff_t(row) * stride;
        uint8_t* out = y + std::size_t(row) * std::size_t(w);
        for (int x = 0; x < w; ++x, p += pixelStep)
            out[x] = uint8_t((k.yr * p[2] + k.yg * p[1] + k.yb * p[0] + kLumaBase) >> 16);
    }
    if (h < 2 || w < 2)
        return planes;
    // Cb in the second plane for 4-byte pixels, Cr there for any other step.
    uint8_t* cb = (pixelStep == 4 ? planes[1] : planes[2]).data();
    uint8_t* cr = (pixelStep == 4 ? planes[2] : planes[1]).data();
    const int cw = w / 2;
    const int ch = h / 2;
    // Chroma of each 2 x 2 block from the sums of its four pixels, rounded
    // (arithmetic shifts floor).
    constexpr int kHalf = 1 << 17;
    // Summing four pixels adds two bits to the 16-bit scale, hence the shift by 18 and a half of 1
    // << 17. For a pure blue block with BT.601, s0 is 1020 and Cb is 128 + ((28784 * 1020 +
    // 131072) >> 18) = 240.
    for (int j = 0; j < ch; ++j) {
        const uchar* top = base + std::ptrdiff_t(2 * j) * stride;
        const uchar* bottom = top + stride;
        uint8_t* cbRow = cb + std::size_t(j) * std::size_t(cw);
        uint8_t* crRow = cr + std::size_t(j) * std::size_t(cw);
        for (int i = 0; i < cw; ++i, top += 2 * pixelStep, bottom += 2 * pixelStep) {
            const int s0 = top[0] + top[pixelStep] + bottom[0] + bottom[pixelStep];
            const int s1 = top[1] + top[pixelStep + 1] + bottom[1] + bottom[pixelStep + 1];
            const int s2 = top[2] + top[pixelStep + 2] + bottom[2] + bottom[pixelStep + 2];
            cbRow[i] = uint8_t(128 + ((k.cbr * s2 + k.cbg * s1 + k.cbb * s0 + kHalf) >> 18));
            crRow[i] = uint8_t(128 + ((k.crr * s2 + k.crg * s1 + k.crb * s0 + kHalf) >> 18));
        }
    }
    return planes;
}

// Hands the entry over to the worker, blocking while the queue is full. The delay goes into a
// separate list under the same lock; a delay of 0 adds nothing there, so frames without delays are
// timed at the fixed rate.
void VideoEncoder::enqueue(std::unique_ptr<Entry> entry, int delayMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The test of m_workerAlive keeps a producer from waiting forever for room that an ended
    // worker will not make.
    m_notFull.wait(lock, [this] { return int(m_queue.size()) < kQueueCapacity || !m_workerAlive.load(); });
    m_queue.push_back(std::move(entry));
    if (delayMs != 0)
        m_delays.push_back(delayMs);
    lock.unlock();
    m_notEmpty.notify_one();
}

// Converts once and queues the picture count times; a count below 2 still queues it once. Each
// entry owns its planes, because the worker frees them with the entry. The copy is therefore made
// before the original is handed over, after which the original must not be touched. With count 3
// the loop queues two entries and the last line the third.
void VideoEncoder::encodeFramePackedRGB(const uchar* data, int pixelStep, int offset, int stride, int count)
{
    if (!m_codecContext || !data)
        return;
    auto entry = std::make_unique<Entry>();
    entry->planes = convert(data, m_codecContext->width, m_codecContext->height, pixelStep, offset, stride, m_matrix);
    for (int i = 1; i < count; ++i) {
        auto copy = std::make_unique<Entry>();
        copy->planes = entry->planes;
        if (i == 1) {
            enqueue(std::move(entry), 0);
            entry = std::move(copy);
        } else {
            enqueue(std::move(copy), 0);
        }
    }
    enqueue(std::move(entry), 0);
}

// Takes 4-byte pixels and one delay per frame in milliseconds. The unnamed argument is ignored, so
// each call queues exactly one frame.
void VideoEncoder::encodeFramePackedRGBA32(uchar* data, int stride, int, int delayMs)
{
    if (!m_codecContext || !data)
        return;
    auto entry = std::make_unique<Entry>();
    entry->planes = convert(data, m_codecContext->width, m_codecContext->height, 4, 0, stride, m_matrix);
    enqueue(std::move(entry), delayMs);
}

void VideoEncoder::encodeFramePackedRGB24(uchar* data, int stride, int count)
{
    encodeFramePackedRGB(data, 3, 0, stride, count);
}

// Expects rows of 3-byte pixels without padding, m_width pixels wide.
void VideoEncoder::encodeFrame(uchar* data, int count)
{
    encodeFramePackedRGB(data, 3, 0, m_width * 3, count);
}

// Converts a count of frames to the stream's units. If the muxer chose 1/12800 at 25 fps, frame 3
// becomes 3 * 512 = 1536.
int64_t VideoEncoder::toStream(int64_t value) const
{
    return m_ffmpeg->av_rescale_q(value, m_codecContext->time_base, m_stream->time_base);
}

// Takes out all packets the encoder has ready; "needs more input", "end of stream" and an error
// all end the loop alike. The worker calls it after each send, stop() once after the join, so
// m_packet is never used by two threads. Returns false only if a write failed during this call.
bool VideoEncoder::writePackets()
{
    FfmpegWrapper& ff = *m_ffmpeg;
    bool ok = true;
    for (;;) {
        const int result = ff.avcodec_receive_packet(m_codecContext, m_packet);
        if (result != 0)
            break;
        if (m_packet->pts != AV_NOPTS_VALUE)
            m_packet->pts = toStream(m_packet->pts);
        if (m_packet->dts != AV_NOPTS_VALUE)
            m_packet->dts = toStream(m_packet->dts);
        m_packet->duration = toStream(1);
        m_packet->stream_index = 0;
        bool failedBefore;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            failedBefore = m_failed;
        }
        // After a failure packets are still received but thrown away, which keeps the encoder able
        // to accept input.
        if (!failedBefore) {
            const int written = ff.av_interleaved_write_frame(m_formatContext, m_packet);
            // Output is buffered, so a failed disk write may show up only in the I/O context's
            // error field while the muxer reports success.
            const int ioError = m_formatContext->pb ? m_formatContext->pb->error : 0;
            if (written < 0 || ioError < 0) {
                fail(QStringLiteral("Cannot write \"%1\": %2")
                         .arg(m_outputFile, ff.errorText(written < 0 ? written : ioError)));
                ok = false;
            } else {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_packets;
            }
        }
        ff.av_packet_unref(m_packet);
    }
    return ok;
}

// Handles the head of the queue until the queue is empty and m_running is false, so frames queued
// before stop() are still encoded. The lock is released while encoding, so that producers can add
// frames meanwhile.
void VideoEncoder::frameWriteThread()
{
    FfmpegWrapper& ff = *m_ffmpeg;
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_queue.empty()) {
            if (!m_running.load())
                break;
            // The idle worker looks at the queue every half frame interval,
            // or as soon as a frame arrives. (A wait on the system clock:
            // ThreadSanitizer follows the lock through it.)
            m_notEmpty.wait_until(lock, std::chrono::system_clock::now() + std::chrono::milliseconds(500 / m_fps));
            continue;
        }
        // The entry stays in the queue while it is encoded. The raw pointer remains valid because
        // only this thread removes entries, and it dangles after removeHead().
        Entry* entry = m_queue.front().get();
        const bool failed = m_failed;
        // May be called with or without the lock held and leaves it released.
        auto removeHead = [this, &lock] {
            if (!lock.owns_lock())
                lock.lock();
            m_queue.pop_front();
            lock.unlock();
            m_notFull.notify_all();
        };
        if (failed || entry->planes.size() != 3) {
            // After a write failure the movie is discarded: frames are only
            // taken off the queue, so that the producer never waits.
            removeHead();
            continue;
        }
        // Delay timing, while delays are given.
        if (!entry->timed && !m_delays.empty()) {
            m_delaysUsed = true;
            if (m_firstFrame) {
                m_pts = 0;
                m_accumulatedDelay = 0;
                m_firstFrame = false;
            } else {
                // A delay says how long its frame is shown, so it moves the frame after it. At 10
                // fps, delays of 100, 200 and 100 ms put three frames at 0, 1 and 3.
                m_accumulatedDelay += m_delays.front();
                m_delays.pop_front();
                const int frameIndex = m_accumulatedDelay / (1000 / m_fps);
                const int step = frameIndex - m_lastFrameIndex;
                // The frame falls into the slot of the one before it and is dropped, while its
                // time stays in the sum. At 25 fps a slot is 40 ms: a sum of 20 ms gives index 0
                // and drops the frame, the next 20 ms reach index 1 and keep theirs.
                if (step <= 0) {
                    removeHead();
                    continue;
                }
                m_pts += step;
                m_lastFrameIndex = frameIndex;
            }
        }
        if (!entry->timed) {
            entry->timed = true;
            entry->pts = m_pts;
        }
        lock.unlock();

        m_frame->data[0] = entry->planes[0].data();
        m_frame->data[1] = entry->planes[1].data();
        m_frame->data[2] = entry->planes[2].data();
        ff.av_frame_make_writable(m_frame);
        if (!m_frame->data[0] || !m_frame->data[1] || !m_frame->data[2]) {
            removeHead();
            continue;
        }
        m_frame->pts = entry->pts;
        const int result = ff.avcodec_send_frame(m_codecContext, m_frame);
        m_lastResult = result;
        // EAGAIN means that packets must be taken out first: the entry stays at the head,
        // writePackets() makes room and the next round sends it again.
        if (result != AVERROR(EAGAIN)) {
            // The encoder has copied the frame (or refused it): the planes
            // can go.
            {
                std::lock_guard<std::mutex> sentLock(m_mutex);
                if (result == 0 && m_sent.size() < kSentKept)
                    m_sent.push_back(entry->pts);
            }
            // removeHead() frees the planes, so the frame must not keep pointers to them.
            m_frame->data[0] = m_frame->data[1] = m_frame->data[2] = nullptr;
            removeHead();
            // At the fixed rate each frame sent takes one step; with delays m_pts was already
            // advanced above.
            if (!m_delaysUsed)
                ++m_pts;
        }
        writePackets();
    }
    // Cleared before the wake-up, so that a producer waiting in enqueue() finds its condition
    // true.
    m_workerAlive.store(false);
    m_notFull.notify_all();
}

// Ends the recording in a fixed order: the worker drains the queue and is joined, the encoder is
// flushed, the trailer is written, and clean() closes and places the file. It returns nothing;
// hasFailed() and lastError() tell the outcome.
void VideoEncoder::stop()
{
    {
        // Changing the flag under the lock keeps it from slipping in between the worker's test of
        // m_running and its wait.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running.store(false);
    }
    m_notEmpty.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    m_end = DvTimeStamp_now();
    // Nothing was started, or an earlier stop() has already cleaned up.
    if (!m_codecContext)
        return;
    if (m_headerWritten) {
        FfmpegWrapper& ff = *m_ffmpeg;
        // A null frame puts the encoder into draining mode, so that pictures it held back, for
        // example for B-frames, come out as packets.
        if (ff.avcodec_send_frame(m_codecContext, nullptr) == 0)
            writePackets();
        // The trailer completes the file; in MP4 it carries the index without which the movie
        // cannot be played. A failed movie is not finished.
        if (!hasFailed()) {
            const int result = ff.av_write_trailer(m_formatContext);
            const int ioError = m_formatContext->pb ? m_formatContext->pb->error : 0;
            if (result < 0 || ioError < 0)
                fail(QStringLiteral("Cannot write \"%1\": %2")
                         .arg(m_outputFile, ff.errorText(result < 0 ? result : ioError)));
        }
    }
    clean();
}

// Releases whatever exists, so it serves a start() that broke off at any step as well as a normal
// stop(), and may be called repeatedly. It also decides the fate of the file: a complete one is
// moved to the target's name, a failed temporary one removed.
void VideoEncoder::clean()
{
    if (!m_ffmpeg)
        return;
    FfmpegWrapper& ff = *m_ffmpeg;
    const bool wasOpen = m_fileOpen;
    if (m_fileOpen && m_formatContext) {
        // Closing writes out the last buffered bytes, so it comes before the rename, and an error
        // here makes the movie incomplete. It must also precede freeing the format context, which
        // holds the pb pointer.
        const int result = ff.avio_closep(&m_formatContext->pb);
        if (result < 0 && !hasFailed())
            fail(QStringLiteral("Cannot close \"%1\": %2").arg(m_outputFile, ff.errorText(result)));
    }
    if (m_frame)
        ff.av_frame_free(&m_frame);
    if (m_codecContext) {
        ff.avcodec_close(m_codecContext);
        ff.avcodec_free_context(&m_codecContext);
    }
    if (m_formatContext) {
        ff.avformat_free_context(m_formatContext);
        m_formatContext = nullptr;
    }
    m_stream = nullptr;
    m_codec = nullptr;
    m_outputFormat = nullptr;

    if (wasOpen) {
        bool complete = m_headerWritten && !hasFailed();
        // A target written in place is neither renamed nor removed, even after a failure.
        if (m_replaceOnSuccess) {
            if (complete) {
                // FFmpeg wrote through its own handle: the finished file is
                // opened again to be given the old file's mode and synced,
                // then renamed, and its folder synced.
                bool renamed = false;
                const int reason = davrel::replaceWith(QFile::encodeName(m_writtenFile).toStdString(),
                                                       QFile::encodeName(m_outputFile).toStdString(), &renamed);
                if (reason != 0) {
                    fail(renamed ? QStringLiteral("\"%1\" is in place, but its folder could not be synced: %2")
                                       .arg(m_outputFile, QString::fromLocal8Bit(std::strerror(reason)))
                                 : QStringLiteral("Cannot replace \"%1\" with \"%2\": %3")
                                       .arg(m_outputFile, m_writtenFile, QString::fromLocal8Bit(std::strerror(reason))));
                    // If only the folder sync failed, the movie already has its final name: it
                    // counts as complete although the error is reported.
                    complete = renamed;
                }
            }
            if (!complete)
                QFile::remove(m_writtenFile);
        }
        if (complete) {
            // Wait until the movie can be opened for reading.
            for (int attempt = 1; attempt <= 1000; ++attempt) {
                QFile check(m_outputFile);
                const bool opened = check.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
                if (attempt == 1000)
                    std::fputs("Video file flushing is taking a long time.", stderr);
                if (opened)
                    break;
                QThread::msleep(1);
            }
        }
    }
    // Reset last, because the steps above still read m_headerWritten; a further clean() then
    // leaves the finished file alone.
    m_fileOpen = false;
    m_headerWritten = false;
}
