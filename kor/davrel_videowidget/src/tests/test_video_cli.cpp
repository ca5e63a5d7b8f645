// korhost video run as a subprocess: a cut checked with ffprobe, the
// offsets printed and the copier's reason on failure; the player's picture
// at a time of the synthetic recording; the camera list on a machine
// without cameras.

#include "videotesttools.h"
#include "videowidgettesttools.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcessEnvironment>
#include <QTemporaryDir>

using namespace videotest;

namespace {

class VideoCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        ASSERT_TRUE(m_dir.isValid());
        m_movie = m_dir.filePath(QStringLiteral("ten.mp4"));
        const QString made = makeMovie(m_movie, 100, 10, 320, 240);
        ASSERT_TRUE(made.isEmpty()) << made.toStdString();
    }

    // stdoutFile receives the standard output when set.
    ToolRun korhost(const QStringList& args, const QString& stdoutFile = QString())
    {
        davrel::SpawnedChild::Options options;
        options.outputFile = stdoutFile;
        QProcessEnvironment& env = options.environment;
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        QStringList all{QStringLiteral("--plugins-only"), QStringLiteral("--settings"),
                        m_dir.filePath(QStringLiteral("settings"))};
        all << args;
        davrel::SpawnedChild p;
        ToolRun r;
        if (!p.start(QStringLiteral(DAVREL_BINARY_DIR "/bin/korhost"), all, options))
            return r;
        if (!p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitedNormally() ? p.exitCode() : -2;
        r.out = p.out();
        r.err = p.err();
        return r;
    }

    QTemporaryDir m_dir;
    QString m_movie;
};

TEST_F(VideoCli, CutPrintsOffsetsAndWritesTheRange)
{
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    const QString out = m_dir.filePath(QStringLiteral("cut.mp4"));
    const ToolRun r = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, out, QStringLiteral("--from"),
                               QStringLiteral("2.4"), QStringLiteral("--to"), QStringLiteral("6")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("start offset: 400 ms\nend offset: 0 ms\n")) << r.out.toStdString();
    const Probe p = probe(out);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    // From the key frame at 2 s to 6 s, less the last B-frame.
    EXPECT_EQ(p.frames, 39);
    EXPECT_NEAR(p.formatDuration, 4.0, 0.25);

    const QString whole = m_dir.filePath(QStringLiteral("whole.avi"));
    const ToolRun w = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, whole, QStringLiteral("--to"),
                               QStringLiteral("0")});
    ASSERT_EQ(w.exitCode, 0) << w.err.toStdString();
    EXPECT_EQ(probe(whole).frames, 100);
    EXPECT_EQ(probe(whole).formatName, QStringLiteral("avi"));
}

TEST_F(VideoCli, CutFailuresGiveTheCopiersReason)
{
    const QString out = m_dir.filePath(QStringLiteral("cut.mp4"));
    const ToolRun past = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, out,
                                  QStringLiteral("--from"), QStringLiteral("12")});
    EXPECT_EQ(past.exitCode, 2);
    EXPECT_TRUE(past.err.contains("No frames selected for export, beyond end of file")) << past.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    // No offsets of a cut that was not made.
    EXPECT_EQ(past.out, QByteArray()) << past.out.toStdString();
    const ToolRun beyond = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, out,
                                    QStringLiteral("--from"), QStringLiteral("50"), QStringLiteral("--to"),
                                    QStringLiteral("60")});
    EXPECT_EQ(beyond.exitCode, 2) << beyond.err.toStdString();
    EXPECT_EQ(beyond.out, QByteArray()) << beyond.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    const ToolRun bad = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, out,
                                 QStringLiteral("--from"), QStringLiteral("-3")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(out));
}

// Arguments that cannot work are refused before anything is copied or
// shown: status 1, the reason, nothing written.
TEST_F(VideoCli, BadArgumentsAreRefusedFirst)
{
    const QString out = m_dir.filePath(QStringLiteral("cut.mp4"));
    const QString png = m_dir.filePath(QStringLiteral("player.png"));
    const QString folder = m_dir.filePath(QStringLiteral("folder.mp4"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString none = m_dir.filePath(QStringLiteral("none.mp4"));
    const struct {
        QStringList args;
        QString error;
    } cases[] = {
        {{QStringLiteral("cut"), m_movie, out, QStringLiteral("--from"), QStringLiteral("5"), QStringLiteral("--to"),
          QStringLiteral("2")},
         QStringLiteral("korhost: --to 2 is not after --from 5 (--to 0 copies to the end)\n")},
        {{QStringLiteral("cut"), m_movie, out, QStringLiteral("--from"), QStringLiteral("3"), QStringLiteral("--to"),
          QStringLiteral("3")},
         QStringLiteral("korhost: --to 3 is not after --from 3 (--to 0 copies to the end)\n")},
        {{QStringLiteral("cut"), none, out}, QStringLiteral("korhost: no movie file %1\n").arg(none)},
        {{QStringLiteral("cut"), folder, out}, QStringLiteral("korhost: %1 is a folder, not a movie file\n").arg(folder)},
        {{QStringLiteral("cut"), m_movie, folder},
         QStringLiteral("korhost: OUT %1 is a folder; it needs the name of a file\n").arg(folder)},
        {{QStringLiteral("play"), none, QStringLiteral("--recording"), QStringLiteral("synthetic"), QStringLiteral("--png"),
          png},
         QStringLiteral("korhost: no video file %1\n").arg(none)},
        {{QStringLiteral("play"), folder, QStringLiteral("--recording"), QStringLiteral("synthetic"), QStringLiteral("--png"),
          png},
         QStringLiteral("korhost: %1 is a folder, not a video file\n").arg(folder)},
        // A 5-second recording.
        {{QStringLiteral("play"), m_movie, QStringLiteral("--recording"), QStringLiteral("synthetic:frames=300,rate=60"),
          QStringLiteral("--png"), png, QStringLiteral("--at"), QStringLiteral("30")},
         QStringLiteral("korhost: --at 30 is outside the recording (0 to 5.000 s)\n")},
    };
    for (const auto& c : cases) {
        const ToolRun r = korhost(QStringList{QStringLiteral("video")} + c.args);
        const std::string line = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.exitCode, 1) << line;
        EXPECT_TRUE(QString::fromUtf8(r.err).startsWith(c.error)) << line << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << line;
        EXPECT_FALSE(QFileInfo::exists(out)) << line;
        EXPECT_FALSE(QFileInfo::exists(png)) << line;
    }
}

// Standard output that cannot be written fails every video command.
TEST_F(VideoCli, OutputThatCannotBeWrittenFailsTheCommand)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    const QString png = m_dir.filePath(QStringLiteral("player.png"));
    const QStringList commands[] = {
        {QStringLiteral("cut"), m_movie, m_dir.filePath(QStringLiteral("cut.mp4")), QStringLiteral("--to"),
         QStringLiteral("4")},
        {QStringLiteral("play"), m_movie, QStringLiteral("--recording"), QStringLiteral("synthetic:frames=300,rate=60"),
         QStringLiteral("--png"), png},
        {QStringLiteral("cameras")},
        {QStringLiteral("cut"), QStringLiteral("--help")},
    };
    for (const QStringList& args : commands) {
        const ToolRun r = korhost(QStringList{QStringLiteral("video")} + args, QStringLiteral("/dev/full"));
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("cannot write standard output: No space left on device"))
            << args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
}

TEST_F(VideoCli, PlayPaintsTheFrameAtTheRecordingTime)
{
    const QString png = m_dir.filePath(QStringLiteral("player.png"));
    // A 5-second recording over a 10-second video: skew 0.5, so recording
    // time 3 s shows the video at 6 s.
    const ToolRun r = korhost({QStringLiteral("video"), QStringLiteral("play"), m_movie, QStringLiteral("--recording"),
                               QStringLiteral("synthetic:frames=300,rate=60"), QStringLiteral("--png"), png,
                               QStringLiteral("--at"), QStringLiteral("3")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("recording 5000 ms at 3000 ms: video position 6000 ms")) << r.out.toStdString();
    // The media backend's and the platform's remarks (decoders probed, size
    // hints) only with --verbose.
    EXPECT_EQ(r.err, QByteArray());
    const ToolRun verbose = korhost({QStringLiteral("--verbose"), QStringLiteral("video"), QStringLiteral("play"), m_movie,
                                     QStringLiteral("--recording"), QStringLiteral("synthetic:frames=300,rate=60"),
                                     QStringLiteral("--png"), png, QStringLiteral("--at"), QStringLiteral("3")});
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_FALSE(verbose.err.isEmpty());
    QImage picture(png);
    ASSERT_FALSE(picture.isNull());
    // The video area holds the movie's picture, not the black of an empty
    // video widget.
    int coloured = 0;
    for (int y = 0; y < picture.height() / 2; y += 8)
        for (int x = 0; x < picture.width(); x += 8)
            coloured += qGray(picture.pixel(x, y)) > 40;
    EXPECT_GT(coloured, 100);
}

TEST_F(VideoCli, CamerasOnAMachineWithout)
{
    const ToolRun r = korhost({QStringLiteral("video"), QStringLiteral("cameras")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.isEmpty());
    const ToolRun bad = korhost({QStringLiteral("video"), QStringLiteral("dance")});
    EXPECT_EQ(bad.exitCode, 1);
}

} // namespace
