#ifndef VIDEOCOPIER_H
#define VIDEOCOPIER_H

// Copies a time range of a video file into a new file without re-encoding:
// the input's packets of the range are written, with their time stamps
// rescaled, into the container that the destination's name selects. The
// copy begins at the key frame at or before the requested start. Each
// output stream carries the codec parameters of its input stream.
//
// The copy is written under a temporary name beside the destination and
// renamed when it is complete: a failed copy leaves no file under the
// destination's name (an existing one stays as it was). All FFmpeg calls go
// through the FFmpeg operations table.

#include <QMediaPlayer>
#include <QString>
#include <QUrl>

class FfmpegWrapper;
struct AVFormatContext;

class VideoCopier : public QMediaPlayer
{
public:
    // A copy lasts at least this long; shorter ranges are lengthened.
    static constexpr qint64 kMinimumRangeMs = 2000;

    explicit VideoCopier(QObject* parent = nullptr);

    // Copies startMs to endMs (milliseconds from the start of the video;
    // endMs 0: to the end of the video) of source into destination.
    // startOffsetMs: the requested start minus the time of the first video
    // packet written (positive when the copy begins earlier, at a key
    // frame). endOffsetMs: how much the end of the written range differs
    // from the requested end (lengthened to kMinimumRangeMs, cut at the end
    // of the video). Both are set to 0 first. True only when the input was
    // read to its end and every kept packet was written; otherwise
    // lastError() says why.
    bool copyTo(const QUrl& source, const QString& destination, qint64 startMs, qint64 endMs, qint64& startOffsetMs,
                qint64& endOffsetMs);

    // The reason the latest copyTo() failed; empty after a success.
    QString lastError() const { return m_error; }
    // Streams of the latest copy that were left out, one line each.
    QStringList skippedStreams() const { return m_skipped; }

private:
    bool fail(const QString& text);
    bool failWith(const QString& text, int code);

    FfmpegWrapper* m_ffmpeg = nullptr;
    QString m_error;
    QStringList m_skipped;
};

// Closes the output I/O of a context whose muxer writes a file, then frees
// the context. Nothing for a null context.
void cleanupOutputContext(FfmpegWrapper* ffmpeg, AVFormatContext* context);

// Calls function(first, second) when it goes out of scope, unless disabled.
template <typename Function, typename First, typename Second>
class JanitorFunc2
{
public:
    JanitorFunc2(Function function, First first, Second second)
        : m_function(function), m_first(first), m_second(second)
    {
    }
    ~JanitorFunc2()
    {
        if (m_enabled)
            m_function(m_first, m_second);
    }
    JanitorFunc2(const JanitorFunc2&) = delete;
    JanitorFunc2& operator=(const JanitorFunc2&) = delete;
    void setEnabled(bool enabled) { m_enabled = enabled; }
    void setSecond(Second second) { m_second = second; }

private:
    Function m_function;
    First m_first;
    Second m_second;
    bool m_enabled = true;
};

#endif // VIDEOCOPIER_H
