/*
 * Runs the ffprobe and ffmpeg programs on a movie file and turns what they print into values a
 * test can compare. run() is where the programs are started; probe(), packetTimes(),
 * decodeYuv420() and decodeFrames() build an argument list, call it and parse the standard output.
 * Nothing is kept between calls, so they can come in any order.
 */
#ifndef VIDEOTESTTOOLS_H
#define VIDEOTESTTOOLS_H

// The independent checks of the movie tests: ffprobe's view of a file and
// ffmpeg's decoding of it back to raw YUV 4:2:0.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <limits>

#include <davrel_spawn.h>

namespace videotest {

// Searches PATH by name only: a tool found here can still fail when it is run.
inline bool haveTool(const char* name)
{
    return !QStandardPaths::findExecutable(QLatin1String(name)).isEmpty();
}

struct ToolRun {
    // Stays -1 until a run fills it in, so that an unfilled result does not read as success (0).
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Started with posix_spawn, not QProcess: see davrel_spawn.h.
inline ToolRun run(const QString& program, const QStringList& arguments, int timeoutMs = 120000)
{
    const davrel::SpawnResult s = davrel::spawnAndWait(program, arguments, timeoutMs);
    return {s.exitCode, s.out, s.err};
}

// What ffprobe says of the first video stream and the container.
struct Probe {
    // Set last, once a stream was parsed. While it is false, the fields other than error hold
    // their defaults.
    bool ok = false;
    QString codec;
    int width = 0;
    int height = 0;
    // -1 until probed. After a successful probe, 0 can also mean that ffprobe gave no count, since
    // a missing value converts to 0.
    int frames = -1; // decoded frames
    QString averageRate;
    double streamDuration = -1;
    double formatDuration = -1;
    QString formatName;
    QString error;
};

inline Probe probe(const QString& file)
{
    // -count_frames makes ffprobe decode the whole stream, so the count is of frames that really
    // decode, not the number a header claims.
    const ToolRun r = run(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                       QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                       QStringLiteral("stream=codec_name,width,height,nb_read_frames,avg_frame_rate,duration:"
                                      "format=format_name,duration"),
                       QStringLiteral("-of"), QStringLiteral("json"), file});
    Probe p;
    // Kept before the early returns, so that a failed probe still carries ffprobe's reason.
    p.error = QString::fromUtf8(r.err);
    if (r.exitCode != 0)
        return p;
    // Output that is not JSON gives an empty object here, hence no streams, and ends in the return
    // below with ok still false.
    const QJsonObject root = QJsonDocument::fromJson(r.out).object();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    if (streams.isEmpty())
        return p;
    const QJsonObject s = streams.first().toObject();
    const QJsonObject f = root.value(QStringLiteral("format")).toObject();
    p.codec = s.value(QStringLiteral("codec_name")).toString();
    p.width = s.value(QStringLiteral("width")).toInt();
    p.height = s.value(QStringLiteral("height")).toInt();
    // ffprobe writes this count and the durations as JSON strings, but width and height as
    // numbers: toInt() straight on the value would give 0 here.
    p.frames = s.value(QStringLiteral("nb_read_frames")).toString().toInt();
    p.averageRate = s.value(QStringLiteral("avg_frame_rate")).toString();
    p.streamDuration = s.value(QStringLiteral("duration")).toString(QStringLiteral("-1")).toDouble();
    p.formatDuration = f.value(QStringLiteral("duration")).toString(QStringLiteral("-1")).toDouble();
    p.formatName = f.value(QStringLiteral("format_name")).toString();
    p.ok = true;
    return p;
}

// Packet time stamps of the video stream, in seconds, in file order.
inline QList<double> packetTimes(const QString& file)
{
    // csv=p=0 prints the bare value without the section name. File order is decoding order, so
    // with B-frames the times need not rise: 0, 0.12, 0.04, 0.08.
    const ToolRun r = run(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                       QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"),
                       QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    QList<double> times;
    // The output ends with a newline, so the split leaves an empty last piece that is no time
    // stamp.
    for (const QByteArray& line : r.out.split('\n'))
        if (!line.trimmed().isEmpty())
            times << line.trimmed().toDouble();
    return times;
}

// Every frame of the movie decoded by ffmpeg to planar YUV 4:2:0.
inline QByteArray decodeYuv420(const QString& file)
{
    const ToolRun r = run(QStringLiteral("ffmpeg"),
                      {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                       QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                       QStringLiteral("yuv420p"), QStringLiteral("-")});
    // The frames follow one another without headers, each w * h * 3 / 2 bytes for even sides:
    // 28800 for 160 x 120. What a failed run wrote before it stopped is dropped.
    return r.exitCode == 0 ? r.out : QByteArray();
}

// Every frame of the movie as ffmpeg decodes it, in presentation order, with
// its presentation time (seconds; NaN when the decoder gives none) and its
// luma plane.
struct DecodedFrame {
    double time = 0;
    QByteArray luma;
};

inline QList<DecodedFrame> decodeFrames(const QString& file, int w, int h)
{
    QList<DecodedFrame> frames;
    const ToolRun times = run(QStringLiteral("ffprobe"),
                              {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                               QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                               QStringLiteral("frame=best_effort_timestamp_time"), QStringLiteral("-of"),
                               QStringLiteral("csv=p=0"), file});
    // Times and pictures come from two runs and are paired by position alone. Passthrough keeps
    // ffmpeg from dropping or repeating frames to even out the rate, which would shift every later
    // pair.
    const ToolRun pictures = run(QStringLiteral("ffmpeg"),
                                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                                  QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
                                  QStringLiteral("passthrough"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                                  QStringLiteral("-pix_fmt"), QStringLiteral("gray"), QStringLiteral("-")});
    if (times.exitCode != 0 || pictures.exitCode != 0)
        return frames;
    // Gray is one byte per pixel without row padding, so w and h must be the movie's own size: at
    // 160 x 120 a frame takes 19200 bytes and frame 3 starts at byte 57600.
    const qsizetype size = qsizetype(w) * h;
    qsizetype at = 0;
    for (const QByteArray& line : times.out.split('\n')) {
        const QByteArray text = line.trimmed();
        if (text.isEmpty())
            continue;
        bool ok = false;
        DecodedFrame f;
        f.time = text.toDouble(&ok);
        if (!ok)
            f.time = std::numeric_limits<double>::quiet_NaN();
        // mid() past the end gives a short or empty array, so when ffprobe lists more frames than
        // ffmpeg decoded, the last planes are shorter than w * h. Check the size before indexing.
        f.luma = pictures.out.mid(at, size);
        at += size;
        frames << f;
    }
    return frames;
}

} // namespace videotest

#endif // VIDEOTESTTOOLS_H
