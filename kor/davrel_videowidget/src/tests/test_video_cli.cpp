// korhost video run as a subprocess: a cut checked with ffprobe, the
// offsets printed and the copier's reason on failure; the player's picture
// at a time of the synthetic recording; the camera list on a machine
// without cameras.

#include "videotesttools.h"
#include "videowidgettesttools.h"

#include <gtest/gtest.h>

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

    ToolRun korhost(const QStringList& args)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        p.setProcessEnvironment(env);
        QStringList all{QStringLiteral("--plugins-only"), QStringLiteral("--settings"),
                        m_dir.filePath(QStringLiteral("settings"))};
        all << args;
        p.start(QStringLiteral(DAVREL_BINARY_DIR "/bin/korhost"), all);
        ToolRun r;
        if (!p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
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
    const ToolRun missing = korhost({QStringLiteral("video"), QStringLiteral("cut"),
                                     m_dir.filePath(QStringLiteral("none.mp4")), out});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_TRUE(missing.err.contains("Could not open input file")) << missing.err.toStdString();
    const ToolRun bad = korhost({QStringLiteral("video"), QStringLiteral("cut"), m_movie, out,
                                 QStringLiteral("--from"), QStringLiteral("-3")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(out));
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
