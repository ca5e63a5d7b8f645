// The built plug-in driven by the stand-in host's command (`korhost export`,
// `korhost page`): every preset with and without fingers and props in every
// unit, the rendered options page, and what failures and Ctrl-C leave on
// disk.

#include "bvhtesthelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/stat.h>

#include <davrel_spawn.h>

using namespace bvhtest;

namespace {

QStringList exportArgs(const QTemporaryDir& dir, const QString& recording, const QString& out)
{
    return {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")), QStringLiteral("export"),
            QStringLiteral("BvhOutput"), QStringLiteral("--recording"), recording, QStringLiteral("--out"), out};
}

// Whether process pid has a file open in the folder of target, other than
// target itself, that already holds some bytes (a file without a name yet
// too, as QSaveFile makes them).
bool writingBeside(qint64 pid, const QString& target)
{
    const QString folder = QFileInfo(target).absolutePath() + QLatin1Char('/');
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = QFile::symLinkTarget(fds + QLatin1Char('/') + fd);
        if (!path.startsWith(folder) || path == QFileInfo(target).absoluteFilePath()
            || path.startsWith(folder + QLatin1String("settings")))
            continue;
        struct stat st;
        if (::stat(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), &st) == 0 && S_ISREG(st.st_mode)
            && st.st_size > 0)
            return true;
    }
    return false;
}

QStringList files(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

TEST(BvhExportCli, PresetsContentsAndUnits)
{
    ASSERT_TRUE(QFileInfo::exists(korhostPath()));
    const char* presets[] = {"Motion Builder", "3D Studio Max", "Poser 6"};
    struct Contents {
        const char* options;
        int joints; // besides the root, presets 1 and 2
    };
    const Contents contents[] = {
        {"frames=7", 22},
        {"frames=7,fingers=1", 52},
        {"frames=7,props=2", 24},
        {"frames=7,full=1", 54},
    };
    const char* units[] = {"1000", "100", "10", "1", "0.001", "3.2808399", "39.3700787"};
    for (const char* preset : presets) {
        for (const Contents& c : contents) {
            for (const char* unit : units) {
                SCOPED_TRACE(std::string(preset) + " " + c.options + " scale " + unit);
                QTemporaryDir dir;
                const QString out = dir.filePath(QStringLiteral("out.bvh"));
                const ProcessResult r =
                    run(korhostPath(), exportArgs(dir, QStringLiteral("synthetic:") + QLatin1String(c.options), out)
                                           << QStringLiteral("--set")
                                           << QStringLiteral("outputPreset=") + QLatin1String(preset)
                                           << QStringLiteral("--set") << QStringLiteral("outputScale=") + QLatin1String(unit));
                ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
                EXPECT_FALSE(r.err.contains(QStringLiteral("warning"))) << r.err.toStdString();
                const BvhText t = parseBvh(readAll(out));
                ASSERT_TRUE(t.wellFormed);
                const int joints = c.joints - (QLatin1String(preset) == QLatin1String("Poser 6") ? 2 : 0);
                EXPECT_EQ(t.hierarchy.filter(QStringLiteral("CHANNELS 3 ")).size(), joints);
                EXPECT_EQ(t.frames, 7);
                ASSERT_EQ(t.motion.size(), 7);
                for (const QString& line : t.motion)
                    EXPECT_EQ(line.split(QLatin1Char(' ')).size(), 6 + 3 * joints);
            }
        }
    }
}

TEST(BvhExportCli, OptionsPageRenders)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page.png"));
    const ProcessResult r = run(korhostPath(), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                                                QStringLiteral("page"), QStringLiteral("BvhOutput"),
                                                QStringLiteral("--png"), png});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(image.height(), 50);
}

TEST(BvhExportCli, RefusedPresetFailsTheExport)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.bvh"));
    const ProcessResult r = run(korhostPath(), exportArgs(dir, QStringLiteral("synthetic:frames=3"), out)
                                                   << QStringLiteral("--set") << QStringLiteral("outputPreset=Maya"));
    // Refused by the settings table before the exporter runs (the exporter's
    // own refusal of a stored preset is the writer's test).
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral(
        "outputPreset takes one of \"Motion Builder\", \"3D Studio Max\", \"Poser 6\", not \"Maya\"")))
        << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST(BvhExportCli, FullDiskFailsWithTheSystemsReason)
{
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    QTemporaryDir dir;
    const ProcessResult r =
        run(korhostPath(), exportArgs(dir, QStringLiteral("synthetic:frames=300,full=1"), QStringLiteral("/dev/full")));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << r.err.toStdString();
}

TEST(BvhExportCli, UnwritableFolderFailsWithTheReason)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("missing/out.bvh"));
    const ProcessResult r = run(korhostPath(), exportArgs(dir, QStringLiteral("synthetic:frames=3"), out));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("Cannot open"))) << r.err.toStdString();
}

// A write that fails half-way (the file size limit of the process) fails the
// export with the system's reason and leaves the old file as it was.
TEST(BvhExportCli, FailedWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.bvh"));
    ASSERT_TRUE(writeAll(out, "old file"));
    QStringList args = exportArgs(dir, QStringLiteral("synthetic:frames=2000,full=1"), out);
    QString command = QStringLiteral("trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"");
    const ProcessResult r = run(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), command, korhostPath()} + args);
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << r.err.toStdString();
    EXPECT_EQ(readAll(out), QByteArray("old file"));
    EXPECT_EQ(files(dir), QStringList{QStringLiteral("out.bvh")});
}

// Ctrl-C during an export: the host stops, finalize() is told, and the old
// file stays.
TEST(BvhExportCli, InterruptKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out.bvh"));
    ASSERT_TRUE(writeAll(out, "old file"));
    davrel::SpawnedChild p;
    ASSERT_TRUE(p.start(korhostPath(), exportArgs(dir, QStringLiteral("synthetic:frames=2000000,full=1"), out)));
    // The export is under way (it runs for minutes) once the host has written
    // the first bytes of the new file, beside the old one.
    QElapsedTimer t;
    t.start();
    while (p.running() && !writingBeside(p.pid(), out) && t.elapsed() < 120000)
        QThread::msleep(5);
    ASSERT_TRUE(p.running()) << p.takeErr().toStdString();
    ASSERT_TRUE(writingBeside(p.pid(), out));
    ::kill(p.pid(), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 130) << p.takeErr().toStdString();
    EXPECT_EQ(readAll(out), QByteArray("old file"));
    EXPECT_EQ(files(dir), QStringList{QStringLiteral("out.bvh")});
}

} // namespace
