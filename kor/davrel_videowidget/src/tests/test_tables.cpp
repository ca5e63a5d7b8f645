// The format and resolution tables, the FFmpeg operations table (filled,
// kept, and missing libraries) and the recorder interface of the encoder.

#include "ffmpegwrapper.h"
#include "icamera.h"
#include "iremoterecorder.h"
#include "videoencoder.h"
#include "videoencoderformats.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace {

TEST(VideoFormats, Table)
{
    ASSERT_EQ(VideoEncoderFormats::formatCount(), 2);
    struct Row {
        int index;
        const char* name;
        const char* muxer;
        const char* extension;
    };
    // Index 2 is the first past the end. It, 5 and -1 fall back to entry 0, so a caller gets a
    // usable format for a number outside the table.
    const Row rows[] = {
        {0, "mpeg-4 (.mp4)", "mp4", "mp4"}, {1, "mpeg-4 (.avi)", "avi", "avi"},
        {5, "mpeg-4 (.mp4)", "mp4", "mp4"}, {-1, "mpeg-4 (.mp4)", "mp4", "mp4"},
        {2, "mpeg-4 (.mp4)", "mp4", "mp4"},
    };
    for (const Row& r : rows) {
        const VideoEncoderFormats::Format f = VideoEncoderFormats::getFormat(VideoEncoderFormats::Formats(r.index));
        EXPECT_EQ(f.name, QLatin1String(r.name)) << r.index;
        EXPECT_EQ(f.muxer, QLatin1String(r.muxer)) << r.index;
        EXPECT_EQ(f.extension, QLatin1String(r.extension)) << r.index;
        // The codecs and the four values are the same for both formats, which is why Row does not
        // hold them.
        EXPECT_EQ(f.videoCodec, QStringLiteral("mp4v"));
        EXPECT_EQ(f.audioCodec, QStringLiteral("mp4a"));
        EXPECT_EQ(f.values[0], 250);
        EXPECT_EQ(f.values[1], 250);
        EXPECT_EQ(f.values[2], 250);
        EXPECT_EQ(f.values[3], 120);
    }
}

TEST(VideoFormats, Resolutions)
{
    ASSERT_EQ(VideoEncoderFormats::resolutionCount(), 9);
    // The position in this list is the index, so inserting an entry would change what the later
    // indices give.
    const std::pair<int, int> expected[] = {{480, 320}, {640, 360},  {640, 480},  {800, 600},  {960, 540},
                                            {1024, 768}, {1200, 800}, {1280, 720}, {1920, 1080}};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(VideoEncoderFormats::getResolution(VideoEncoderFormats::Resolutions(i)), expected[i]) << i;
    // Out of range gives the first entry, not the nearest: 1000 yields 480 by 320 and not 1920 by
    // 1080.
    for (int i : {9, -1, 1000, -1000})
        EXPECT_EQ(VideoEncoderFormats::getResolution(VideoEncoderFormats::Resolutions(i)), expected[0]) << i;
    // The default targetResolution.
    EXPECT_EQ(VideoEncoderFormats::getResolution(VideoEncoderFormats::Resolutions(3)), (std::pair<int, int>(800, 600)));
}

TEST(FfmpegTable, FilledOnceAndKept)
{
    FfmpegWrapper* table = FfmpegWrapper::instance();
    ASSERT_NE(table, nullptr) << FfmpegWrapper::lastLoadError().toStdString();
    EXPECT_EQ(FfmpegWrapper::instance(), table);
    EXPECT_TRUE(FfmpegWrapper::lastLoadError().isEmpty());
// DAVREL_FFMPEG_OPERATIONS applies the macro to its entries, so one added to that list is checked
// here without a change. The name is printed, since a null pointer alone would not tell which
// entry is missing.
#define DAVREL_CHECK_ENTRY(library, name) EXPECT_NE(reinterpret_cast<const void*>(table->name), nullptr) << #name;
    DAVREL_FFMPEG_OPERATIONS(DAVREL_CHECK_ENTRY)
#undef DAVREL_CHECK_ENTRY
    // The entries are FFmpeg's: a rescale gives its arithmetic.
    EXPECT_EQ(table->av_rescale_q(3, AVRational{1, 24}, AVRational{1, 12288}), 1536);
    EXPECT_FALSE(table->errorText(AVERROR(ENOSPC)).isEmpty());
}

// A folder that holds links to the FFmpeg libraries named, and no others.
QString folderWith(QTemporaryDir& dir, const QStringList& libraries)
{
    for (const QString& name : libraries) {
        const QString target = QStringLiteral("/usr/lib/x86_64-linux-gnu/") + name;
        // The multiarch folder is tried first, then /usr/lib. A library found in neither still
        // gets a link, to a path that does not exist.
        QFile::link(QFile::exists(target) ? target : QStringLiteral("/usr/lib/") + name, dir.filePath(name));
    }
    // The folder is removed together with dir, so the caller has to keep dir alive while it uses
    // the path.
    return dir.path();
}

TEST(FfmpegTable, MissingLibraries)
{
    struct Row {
        QStringList present;
        const char* missing;
    };
    // Each row adds the library that the row before lacked, which fixes the order of loading:
    // libavutil, then libavcodec, which needs it, then libavformat, which needs both.
    const Row rows[] = {
        {{}, "libavutil.so.57"},
        {{"libavutil.so.57"}, "libavcodec.so.59"},
        {{"libavutil.so.57", "libavcodec.so.59"}, "libavformat.so.59"},
    };
    for (const Row& r : rows) {
        QTemporaryDir dir;
        // Kept in a variable because initialize() is given a pointer into it.
        const QByteArray folder = QFile::encodeName(folderWith(dir, r.present));
        // A table of its own, so that the failure does not touch the shared instance.
        FfmpegWrapper table;
        EXPECT_FALSE(table.initialize(folder.constData())) << r.missing;
        EXPECT_TRUE(table.error().contains(QLatin1String(r.missing))) << table.error().toStdString();
        EXPECT_TRUE(table.error().contains(QStringLiteral("not found"))) << table.error().toStdString();
    }
    QTemporaryDir dir;
    const QByteArray all =
        QFile::encodeName(folderWith(dir, {"libavutil.so.57", "libavcodec.so.59", "libavformat.so.59"}));
    // The counterpart to the rows: with the three links present the same kind of folder loads, so
    // the failures above come from the missing library.
    FfmpegWrapper table;
    EXPECT_TRUE(table.initialize(all.constData())) << table.error().toStdString();
}

TEST(FfmpegTable, InstanceRetriesAfterAFailure)
{
    // An earlier test may have filled the shared table. Without this, instance() would return it
    // and not look into the empty folder.
    FfmpegWrapper::cleanup();
    QTemporaryDir empty;
    FfmpegWrapper::setLibraryDirectory(empty.path());
    EXPECT_EQ(FfmpegWrapper::instance(), nullptr);
    EXPECT_TRUE(FfmpegWrapper::lastLoadError().contains(QStringLiteral("libavutil.so.57")));
    {
        // Without the table an encoder cannot start, and says why.
        VideoEncoder encoder;
        // The output lies in the empty folder, so the check after this block also shows that the
        // failed start left no file behind.
        encoder.setOutputFile(empty.filePath(QStringLiteral("a.mp4")));
        try {
            encoder.start();
            ADD_FAILURE() << "start() did not throw";
        } catch (const std::runtime_error& e) {
            // The exception carries a general text; the cause, with the library's name, is in
            // lastError().
            EXPECT_STREQ(e.what(), "Failed to start video encoder");
        }
        EXPECT_FALSE(encoder.isRecording());
        EXPECT_TRUE(encoder.lastError().contains(QStringLiteral("libavutil.so.57"))) << encoder.lastError().toStdString();
        // Stopping after a failed start is allowed, and it sets the end time although nothing was
        // recorded.
        encoder.stop();
        EXPECT_NE(encoder.getEndOfRecording(), 0);
    }
    EXPECT_TRUE(QDir(empty.path()).isEmpty());
    // The folder is state shared by the whole test program, so it is set back for the tests that
    // follow.
    FfmpegWrapper::setLibraryDirectory(QString());
    // No cleanup() comes before this call: a failed load is not kept, and the next instance()
    // tries again.
    EXPECT_NE(FfmpegWrapper::instance(), nullptr);
    EXPECT_TRUE(FfmpegWrapper::lastLoadError().isEmpty());
}

TEST(VideoInterfaces, EncoderIsARecorder)
{
    VideoEncoder encoder;
    IVideoRecorder* recorder = qobject_cast<IVideoRecorder*>(&encoder);
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(static_cast<IVideoRecorder*>(&encoder), recorder);
    // The meta-object answers to the class name and to the interface's id; qobject_cast uses the
    // id.
    EXPECT_EQ(encoder.qt_metacast("IVideoRecorder"), recorder);
    EXPECT_EQ(encoder.qt_metacast("com.davrel.kor.videorecorder/1.0"), recorder);
    EXPECT_EQ(encoder.qt_metacast("ICamera"), nullptr);
    EXPECT_EQ(qobject_cast<ICamera*>(&encoder), nullptr);
    EXPECT_EQ(qobject_cast<IRemoteRecorder*>(&encoder), nullptr);
    // Casts match these strings, so modules built with different ids would no longer recognise
    // each other's objects.
    EXPECT_STREQ(qobject_interface_iid<ICamera*>(), "com.davrel.kor.camera/1.0");
    EXPECT_STREQ(qobject_interface_iid<IRemoteRecorder*>(), "com.davrel.kor.iremoterecorder/1.0");
    // Setting the name only stores it; the recorder is not started here.
    recorder->setOutputFile(QStringLiteral("x.mp4"));
    EXPECT_EQ(recorder->getOutputFile(), QStringLiteral("x.mp4"));
    EXPECT_FALSE(recorder->isRecording());
    // Both times are 0 until there has been a start or a stop.
    EXPECT_EQ(recorder->getStartOfRecording(), 0);
    EXPECT_EQ(recorder->getEndOfRecording(), 0);
    EXPECT_EQ(encoder.width(), 640);
    EXPECT_EQ(encoder.height(), 480);
    EXPECT_EQ(encoder.configuredFrameRate(), 30);
}

} // namespace
