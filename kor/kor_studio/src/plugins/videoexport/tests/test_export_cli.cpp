// The built plug-in driven by the stand-in host (`korhost export
// VideoExport`, `korhost page VideoExport`), every movie read by ffprobe:
// codec, container, size, frame count, duration and rate for the resampling
// between the offered rates and for every resolution; a full disk and a
// file that may not grow, which keep an existing movie; the pictures
// decoded by ffmpeg against the host's own, for both containers at every
// resolution; and the plug-in's needed libraries, which name no FFmpeg
// library.

#include "hostrecording.h"
#include "korhost.h"
#include "tests/videotesttools.h"
#include "videoexportfactory.h"
#include "videoexportoptionspage.h"
#include "videoexporttesthelpers.h"

#include <plugintestsupport.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <vector>

using namespace videotest;

namespace {

// Runs exports and the options page through the korhost program and judges the results from
// outside, with ffprobe, ffmpeg and readelf. A movie test makes a Cli, whose temporary folder
// holds movies and settings, lets exportMovie() start korhost as a separate process, checks the
// exit code and then looks at the file, usually through probe(). The picture test also decodes the
// movie and compares it with a KorHost in its own process, and the stored-values test compares it
// with an options page built here. The exports of one Cli use the same settings folder.
const char* const kMp4 = "mov,mp4,m4a,3gp,3g2,mj2";

// A pointer to the function, so korhost() asks for the path at each call.
constexpr auto korhost = &plugintest::korhostPath;

QString plugin()
{
    return QStringLiteral(DAVREL_PLUGIN_DIR) + QStringLiteral("/libvideoexport.so");
}

// The folder is removed with everything in it when the object goes, so movies have to be examined
// while their Cli is still alive.
struct Cli {
    QTemporaryDir dir;
    // korhost export VideoExport with its own settings folder.
    ToolRun exportMovie(const QString& recording, const QString& out, const QStringList& extra = {})
    {
        // --settings stands before the export command, and the extra arguments come last, after
        // --out. The settings live in a subfolder, so a listing of the plain files in dir shows
        // the movies and whatever was left beside them.
        QStringList args{QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                         QStringLiteral("export"),      QStringLiteral("VideoExport"),
                         QStringLiteral("--recording"), recording,
                         QStringLiteral("--out"),       out};
        args << extra;
        return run(korhost(), args);
    }
};

void requireTools()
{
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    ASSERT_TRUE(QFile::exists(korhost()));
}

// No --set is given, so the defaults apply: 24 fps and resolution index 3, which is 800 x 600. 120
// frames at 60 Hz last 2 s, and 2 s at 24 fps are 48 movie frames.
TEST(VideoExportCli, TwoSecondsOfA60HzRecordingAt24Fps)
{
    requireTools();
    Cli c;
    const QString out = c.dir.filePath(QStringLiteral("walk.mp4"));
    const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=120"), out);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Probe p = probe(out);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.codec, QStringLiteral("mpeg4"));
    // ffprobe reports the name of the whole family of formats that one demuxer reads, so an MP4
    // file is recognised by the full list in kMp4.
    EXPECT_EQ(p.formatName, QLatin1String(kMp4));
    EXPECT_EQ(p.width, 800);
    EXPECT_EQ(p.height, 600);
    EXPECT_EQ(p.frames, 48);
    EXPECT_NEAR(p.formatDuration, 2.0, 1e-3);
    EXPECT_NEAR(p.streamDuration, 2.0, 1e-3);
    EXPECT_EQ(p.averageRate, QStringLiteral("24/1"));
    // A temporary file that the export left next to the movie would show up as a second entry.
    EXPECT_EQ(QDir(c.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("walk.mp4")});
}

// encoder=1 selects AVI. The codec stays mpeg4, and frame count, duration and rate must equal
// those of the MP4 export of the same recording.
TEST(VideoExportCli, AviContainer)
{
    requireTools();
    Cli c;
    const QString out = c.dir.filePath(QStringLiteral("walk.avi"));
    const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=120"), out,
                                {QStringLiteral("--set"), QStringLiteral("encoder=1")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Probe p = probe(out);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.codec, QStringLiteral("mpeg4"));
    EXPECT_EQ(p.formatName, QStringLiteral("avi"));
    EXPECT_EQ(p.frames, 48);
    EXPECT_NEAR(p.formatDuration, 2.0, 1e-3);
    EXPECT_EQ(p.averageRate, QStringLiteral("24/1"));
}

TEST(VideoExportCli, ResamplingBetweenTheOfferedRates)
{
    requireTools();
    // Two seconds of recording at each host rate give two seconds of movie
    // at each movie rate.
    const int hostRates[] = {24, 25, 30, 50, 60, 120};
    const int movieRates[] = {24, 25, 30, 50, 60, 120};
    Cli c;
    for (int host : hostRates)
        for (int movie : movieRates) {
            // A 60 Hz recording goes to all six movie rates, any other to 24, to 120 and to its
            // own rate. That makes 19 exports: 6 for 60 Hz, 3 each for 25, 30 and 50, and 2 each
            // for 24 and 120, whose own rate is already one of the fixed two.
            if (host != 60 && movie != 24 && movie != 120 && movie != host)
                continue; // every rate up and down, without all 36 pairs
            SCOPED_TRACE(std::to_string(host) + " Hz to " + std::to_string(movie) + " fps");
            const QString out = c.dir.filePath(QStringLiteral("r%1-%2.mp4").arg(host).arg(movie));
            // The frame count grows with the rate to keep the length at two seconds: 25 Hz gets 50
            // frames, and exported at 120 fps they become 240. Resolution 0 is the smallest, 480 x
            // 320.
            const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=%1,rate=%2").arg(2 * host).arg(host), out,
                                        {QStringLiteral("--set"), QStringLiteral("frameRate=%1").arg(movie),
                                         QStringLiteral("--set"), QStringLiteral("targetResolution=0")});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            const Probe p = probe(out);
            ASSERT_TRUE(p.ok) << p.error.toStdString();
            EXPECT_EQ(p.frames, 2 * movie);
            EXPECT_NEAR(p.formatDuration, 2.0, 1e-3);
            EXPECT_EQ(p.averageRate, QStringLiteral("%1/1").arg(movie));
            EXPECT_EQ(p.width, 480);
        }
}

TEST(VideoExportCli, EveryResolution)
{
    requireTools();
    // The position in this array is the value of targetResolution, so the order has to match the
    // exporter's own table, and a new resolution needs an entry here and a higher loop bound.
    const std::pair<int, int> sizes[] = {{480, 320}, {640, 360},  {640, 480},  {800, 600},  {960, 540},
                                         {1024, 768}, {1200, 800}, {1280, 720}, {1920, 1080}};
    Cli c;
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const QString out = c.dir.filePath(QStringLiteral("size%1.mp4").arg(i));
        const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=30"), out,
                                    {QStringLiteral("--set"), QStringLiteral("targetResolution=%1").arg(i)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const Probe p = probe(out);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        EXPECT_EQ(p.width, sizes[i].first);
        EXPECT_EQ(p.height, sizes[i].second);
        // 30 frames at 60 Hz are half a second, which gives 12 frames at the default 24 fps.
        EXPECT_EQ(p.frames, 12);
        EXPECT_EQ(p.codec, QStringLiteral("mpeg4"));
    }
}

// Every frame of a movie decoded by ffmpeg to BGRA; ffmpeg reads the colour
// range and matrix from the file.
QByteArray decodeBgra(const QString& file)
{
    // The frames arrive back to back on standard output, without headers or row padding, so frame
    // f starts at f x width x height x 4. A failed run gives an empty array, which the caller's
    // size check turns into a test failure.
    const ToolRun r = run(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), file,
                           QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                           QStringLiteral("bgra"), QStringLiteral("-")});
    return r.exitCode == 0 ? r.out : QByteArray();
}

// What ffprobe says of the video stream's colour description.
QString colourTags(const QString& file)
{
    // ffprobe prints the fields in its own order, not in the order asked for: range, matrix,
    // transfer, primaries. That is why the expected text has iec61966-2-1, a transfer, in third
    // place and the primaries last.
    const ToolRun r = run(QStringLiteral("ffprobe"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                           QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                           QStringLiteral("stream=color_range,color_space,color_primaries,color_transfer"),
                           QStringLiteral("-of"), QStringLiteral("csv=p=0"), file});
    return QString::fromUtf8(r.out).trimmed();
}

// Two ways to the same pictures: korhost writes a movie that ffmpeg decodes, while a KorHost in
// this process draws the same synthetic recording straight to memory. Frame count and rate must be
// the same on both sides, or frame i would not mean the same moment.
TEST(VideoExportCli, DecodedPicturesMatchTheHostsPictures)
{
    requireTools();
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    // A 24 Hz recording exported at 24 fps: movie frame i is the host's
    // picture of frame i.
    const int frames = 6;
    SyntheticOptions options;
    options.frames = frames;
    options.rate = 24.0;
    KorHost host(std::make_shared<SyntheticRecording>(options));
    const std::pair<int, int> sizes[] = {{480, 320}, {640, 360},  {640, 480},  {800, 600},  {960, 540},
                                         {1024, 768}, {1200, 800}, {1280, 720}, {1920, 1080}};
    Cli c;
    for (int encoder = 0; encoder < 2; ++encoder)
        for (int i = 0; i < 9; ++i) {
            const int w = sizes[i].first, h = sizes[i].second;
            const QString name = QStringLiteral("p%1x%2.%3").arg(w).arg(h).arg(encoder ? "avi" : "mp4");
            SCOPED_TRACE(name.toStdString());
            const QString out = c.dir.filePath(name);
            const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=%1,rate=24").arg(frames), out,
                                            {QStringLiteral("--set"), QStringLiteral("targetResolution=%1").arg(i),
                                             QStringLiteral("--set"), QStringLiteral("encoder=%1").arg(encoder),
                                             QStringLiteral("--set"), QStringLiteral("frameRate=24")});
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
            // Studio range, said in the file where the container can say it.
            if (encoder == 0) {
                // The matrix follows the height: bt709 above 576 lines, else smpte170m. So 800 x
                // 600 expects bt709, while 960 x 540, though wider, expects smpte170m.
                EXPECT_EQ(colourTags(out).toStdString(), h > 576 ? "tv,bt709,iec61966-2-1,bt709"
                                                   : "tv,smpte170m,iec61966-2-1,bt709");
            }
            const QByteArray decoded = decodeBgra(out);
            const std::size_t frameBytes = std::size_t(w) * h * 4;
            // This has to hold before the comparison, since the loop reads frames x frameBytes
            // bytes from decoded without further checks. At 480 x 320 that is 614400 bytes a frame
            // and 3686400 in all.
            ASSERT_EQ(std::size_t(decoded.size()), frameBytes * frames);
            // blitFrameToBuffer() is given no size, so the grabber must first be set to this
            // movie's size; picture has room for exactly one frame of w x h.
            ASSERT_GT(host.setFrameGrabberEnabled(true, w, h), 0);
            std::vector<uchar> picture(frameBytes);
            double squares = 0;
            for (int f = 0; f < frames; ++f) {
                host.blitFrameToBuffer(f, picture.data());
                const uchar* movie = reinterpret_cast<const uchar*>(decoded.constData()) + f * frameBytes;
                for (std::size_t b = 0; b < frameBytes; ++b) {
                    if (b % 4 == 3)
                        continue; // alpha
                    const double d = double(movie[b]) - double(picture[b]);
                    squares += d * d;
                }
                if (f == 0) {
                    // The dark top left corner of the background keeps its
                    // levels: (40, 24, 12).
                    const uchar* corner = movie + (std::size_t(8) * w + 8) * 4;
                    // Pixel (8, 8) lies (8 x w + 8) x 4 bytes into the frame, 15392 at a width of
                    // 480, with blue first. Dark levels reveal a mix-up of studio and full range:
                    // a grey of 12 is stored as about 26 and would stay there if read as full
                    // range, far outside the tolerance of 4.
                    EXPECT_NEAR(corner[0], picture[(8 * w + 8) * 4], 4);
                    EXPECT_NEAR(corner[1], picture[(8 * w + 8) * 4 + 1], 4);
                    EXPECT_NEAR(corner[2], picture[(8 * w + 8) * 4 + 2], 4);
                }
            }
            // Three of a pixel's four bytes were summed, so the mean is over frameBytes x 3 / 4 x
            // frames values, 2764800 at 480 x 320. The limit of 38 dB allows a mean square error
            // of about 10.3, which is a deviation of some 3.2 levels in 255.
            const double mse = squares / (double(frameBytes) * 3 / 4 * frames);
            const double psnr = 10 * std::log10(255.0 * 255.0 / mse);
            std::printf("%s: PSNR %.2f dB\n", qPrintable(name), psnr);
            EXPECT_GT(psnr, 38.0);
        }
}

TEST(VideoExportCli, PageAndExportAgreeOnStoredValuesOutsideTheTables)
{
    requireTools();
    // createPage() builds widgets, and Qt demands a QApplication before the first widget exists.
    plugintest::application();
    struct Row {
        int encoder, resolution;
    };
    // Valid are 0 to 1 for the encoder and 0 to 8 for the resolution; values beyond go to the
    // nearest end. {5, 9} and {2, 40} therefore mean AVI at 1920 x 1080, the same as the last
    // valid pair {1, 8}, and {-1, -3} means MP4 at 480 x 320.
    const Row rows[] = {{5, 9}, {-1, -3}, {1, 8}, {2, 40}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.encoder) + ", " + std::to_string(r.resolution));
        // What the options page shows, and the file name the factory gives.
        videoexporttest::FakeVideoHost fakeHost;
        VideoExportFactory factory;
        factory.initializePlugin(fakeHost);
        ASSERT_NE(fakeHost.lastSynchronizer, nullptr);
        // The values go in after initializePlugin(), which brings the synchronizer into being, and
        // before createPage(), so that page and extension() both work from them.
        fakeHost.lastSynchronizer->values.insert(QStringLiteral("encoder"), r.encoder);
        fakeHost.lastSynchronizer->values.insert(QStringLiteral("targetResolution"), r.resolution);
        std::unique_ptr<AbstractOptionsPage> page(factory.optionsPage());
        auto* videoPage = dynamic_cast<VideoExportOptionsPage*>(page.get());
        ASSERT_NE(videoPage, nullptr);
        QWidget parent;
        page->createPage(&parent);
        const QString shownSize = videoPage->resolutionBox()->currentText();
        const QString shownFormat = videoPage->encoderBox()->currentText();
        const QString extension = factory.extension();
        EXPECT_TRUE(shownFormat.endsWith(QStringLiteral("(.%1)").arg(extension))) << shownFormat.toStdString();

        // What the export writes.
        Cli c;
        const QString out = c.dir.filePath(QStringLiteral("stored.") + extension);
        // Stored values, as a host keeps them (--set refuses values outside the tables).
        {
            // The inner block matters: QSettings writes pending changes at the latest when it is
            // destroyed, and korhost, a separate process, must find them in the file.
            QSettings stored(c.dir.filePath(QStringLiteral("settings/VideoExport.ini")), QSettings::IniFormat);
            stored.setValue(QStringLiteral("encoder"), r.encoder);
            stored.setValue(QStringLiteral("targetResolution"), r.resolution);
        }
        const ToolRun run = c.exportMovie(QStringLiteral("synthetic:frames=12,rate=24"), out);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const Probe p = probe(out);
        ASSERT_TRUE(p.ok) << p.error.toStdString();
        // The probed size is put into the form of the page's text, such as 1920 x 1080, so page
        // and export are held against each other and not against a third table.
        EXPECT_EQ(QStringLiteral("%1 x %2").arg(p.width).arg(p.height).toStdString(), shownSize.toStdString());
        EXPECT_EQ(p.formatName, extension == QLatin1String("avi") ? QString::fromLatin1("avi") : QString::fromLatin1(kMp4));
    }
}

TEST(VideoExportCli, FrameRange)
{
    requireTools();
    Cli c;
    const QString out = c.dir.filePath(QStringLiteral("part.mp4"));
    // Frames 60 to 179, both ends counted, are 120 of the 240 frames: 2 s at 60 Hz and so 48 movie
    // frames. The whole recording would give 96.
    const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=240"), out,
                                {QStringLiteral("--frames"), QStringLiteral("60:179")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const Probe p = probe(out);
    EXPECT_EQ(p.frames, 48);
    EXPECT_NEAR(p.formatDuration, 2.0, 1e-3);
}

TEST(VideoExportCli, RefusedRateFailsWithTheReason)
{
    requireTools();
    Cli c;
    const QString out = c.dir.filePath(QStringLiteral("never.mp4"));
    const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=30"), out,
                                {QStringLiteral("--set"), QStringLiteral("frameRate=-24")});
    // Refused by the settings table before the exporter runs.
    EXPECT_EQ(r.exitCode, 1);
    // The message lists the permitted rates and quotes the refused value, so a change to the
    // offered rates changes this text too.
    EXPECT_TRUE(r.err.contains("frameRate takes one of 24, 25, 30, 50, 60, 120, not \"-24\"")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
}

TEST(VideoExportCli, FullDisk)
{
    requireTools();
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    Cli c;
    // /dev/full can be opened, but writing to it fails with ENOSPC, so the error arises from the
    // movie's data. The exit code is 2 for such a failed export, against 1 for a refused setting.
    const ToolRun r = c.exportMovie(QStringLiteral("synthetic:frames=60"), QStringLiteral("/dev/full"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains("/dev/full")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
}

TEST(VideoExportCli, AFailedExportKeepsTheOldMovie)
{
    requireTools();
    if (!haveTool("bash"))
        GTEST_SKIP() << "bash is not installed";
    Cli c;
    const QString out = c.dir.filePath(QStringLiteral("take.mp4"));
    {
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the previous movie");
    }
    // Files may not grow beyond 64 KiB: the movie cannot be completed.
    const QString script = QStringLiteral("trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"");
    // bash puts the first argument after the script into $0 and the others into $@, so korhost's
    // path is the program and the rest its arguments. With exec, the exit code seen here is
    // korhost's own.
    const ToolRun r = run(QStringLiteral("bash"),
                      {QStringLiteral("-c"), script, korhost(), QStringLiteral("--settings"),
                       c.dir.filePath(QStringLiteral("settings")), QStringLiteral("export"), QStringLiteral("VideoExport"),
                       QStringLiteral("--recording"), QStringLiteral("synthetic:frames=240"), QStringLiteral("--out"), out});
    EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("File too large")) << r.err.toStdString();
    QFile old(out);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("the previous movie"));
    // The unfinished movie must be gone as well, not left under another name beside the old one.
    EXPECT_EQ(QDir(c.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("take.mp4")});
}

TEST(VideoExportCli, PluginDoesNotLinkFfmpeg)
{
    if (!haveTool("readelf"))
        GTEST_SKIP() << "readelf is not installed";
    // readelf -d lists the libraries the dynamic loader must find before the plug-in can load at
    // all; libraries opened later at run time do not appear.
    const ToolRun r = run(QStringLiteral("readelf"), {QStringLiteral("-d"), plugin()});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Without this check, empty or unexpected output would pass the loop below, which looks for
    // absent names.
    ASSERT_TRUE(r.out.contains("NEEDED"));
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale"})
        EXPECT_FALSE(r.out.contains(library)) << library;
}

TEST(VideoExportCli, OptionsPagePicture)
{
    ASSERT_TRUE(QFile::exists(korhost()));
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page.png"));
    const ToolRun r = run(korhost(), {QStringLiteral("--settings"), dir.filePath(QStringLiteral("settings")),
                                  QStringLiteral("page"), QStringLiteral("VideoExport"), QStringLiteral("--png"), png});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Video Export")) << r.out.toStdString();
    // A missing or unreadable file gives a null image, so this also proves that the picture was
    // written.
    const QImage image(png);
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 100);
}

} // namespace
