// The widget base: the camera sequence of setCamera, the modified flag, the
// base behaviour of the virtual operations and the version reports.

#include "videowidget.h"
#include "videowidgettesttools.h"

#include <gtest/gtest.h>

#include <QMediaPlayer>
#include <QVideoWidget>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace videotest;

namespace {

// A camera that logs the calls setCamera makes.
class LogCamera : public ICamera
{
public:
    // Both cameras of a test append to one vector through this pointer, so the log keeps the order
    // of calls across cameras. The vector is not owned and has to outlive every camera that writes
    // to it.
    LogCamera(std::string name, std::vector<std::string>* log) : m_name(std::move(name)), m_log(log) {}
    int getType() override { return 0; }
    void startCamera() override { m_log->push_back("start " + m_name); }
    void stopCamera() override { m_log->push_back("stop " + m_name); }
    bool isAvailable() const override { return true; }
    QString getId() const override { return QString::fromStdString(m_name); }
    // Logs the call and also keeps the pointer, since the log alone could not show which object
    // was handed over.
    void setVideoOutput(QObject* output) override
    {
        m_log->push_back("output " + m_name);
        // The parameter hides the member of the same name, so without this-> the assignment would
        // only set the parameter to itself.
        this->output = output;
    }
    void setRecorder(IVideoRecorder*) override {}
    IVideoRecorder* getRecorder() override { return nullptr; }
    QString getDeviceName() const override { return QString(); }
    void setCameraFormat(float, QSize) override {}
    void setGain(int) override {}
    void setAutoGain() override {}
    void setUseJumboPackets(bool) override {}
    void setAudioEnabled(bool) override {}
    void setAudioDevice(const QAudioDevice&) override {}
    void onError(const QString&) override {}
    void onDisconnected() override {}
    QObject* output = nullptr;

private:
    std::string m_name;
    std::vector<std::string>* m_log;
};

using Log = std::vector<std::string>;

TEST(VideoWidgetBase, CameraSequence)
{
    // Qt needs an application object before the first QWidget is built, so this call comes first.
    app();
    // Declared before the cameras and the widget, so it is destroyed after them and their pointers
    // to it stay valid.
    Log log;
    auto a = std::make_shared<LogCamera>("A", &log);
    auto b = std::make_shared<LogCamera>("B", &log);
    VideoWidget widget;
    EXPECT_TRUE(widget.videoOutput()->isHidden());
    EXPECT_EQ(widget.videoOutput()->minimumSize(), QSize(100, 100));

    widget.setCamera(a);
    // The order matters: the output is set before the camera starts.
    EXPECT_EQ(log, (Log{"output A", "start A"}));
    EXPECT_EQ(a->output, widget.videoOutput());
    EXPECT_FALSE(widget.videoOutput()->isHidden());
    log.clear();
    widget.setCamera(a);
    EXPECT_TRUE(log.empty()) << "the same camera is neither stopped nor restarted";
    widget.setCamera(b);
    EXPECT_EQ(log, (Log{"stop A", "output B", "start B"}));
    EXPECT_EQ(widget.getCamera(), b);
    // The two owners are the local b and the widget.
    EXPECT_EQ(b.use_count(), 2);
    log.clear();
    widget.setCamera(nullptr);
    EXPECT_EQ(log, (Log{"stop B"}));
    EXPECT_TRUE(widget.videoOutput()->isHidden());
    // Only the local b is left, so the widget keeps no hidden copy after setCamera(nullptr).
    EXPECT_EQ(b.use_count(), 1);
    // Destruction releases the camera without stopping it.
    log.clear();
    {
        VideoWidget other;
        other.setCamera(a);
        // Drops the "output A" and "start A" entries, so whatever is logged after this comes from
        // the destructor.
        log.clear();
    }
    EXPECT_TRUE(log.empty());
    // The first widget is still alive here, so this also shows that it let go of A when B replaced
    // it.
    EXPECT_EQ(a.use_count(), 1);
}

TEST(VideoWidgetBase, ModifiedFlag)
{
    app();
    VideoWidget widget;
    int changes = 0;
    QObject::connect(&widget, &VideoWidget::modifiedStateChanged, [&] { ++changes; });
    EXPECT_FALSE(widget.isModified());
    widget.setModified(true);
    // Repeating the same value emits nothing: two calls with true give changes == 1, and the later
    // false makes it 2.
    widget.setModified(true);
    EXPECT_EQ(changes, 1);
    widget.setModified(false);
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(widget.isModified());
}

TEST(VideoWidgetBase, BaseBehaviour)
{
    app();
    VideoWidget widget;
    EXPECT_EQ(widget.offset(), 0);
    EXPECT_EQ(widget.endOffset(), 0);
    EXPECT_EQ(widget.offsetFrom(QDateTime::currentDateTimeUtc()), 0);
    EXPECT_TRUE(widget.filename().isEmpty());
    EXPECT_TRUE(widget.streamName().isEmpty());
    EXPECT_TRUE(widget.isFileComplete());
    long long a = 7, b = 7;
    EXPECT_FALSE(widget.copyTo(QStringLiteral("x.mp4"), 0, 0, a, b));
    EXPECT_NE(widget.getVideoPlayer(), nullptr);
    // As a child of the widget, the player is deleted with it by Qt.
    EXPECT_EQ(widget.getVideoPlayer()->parent(), &widget);
    EXPECT_FALSE(widget.getCamera());
}

TEST(VideoWidgetBase, VersionsAreTheFfmpegOnesOfTheBuild)
{
    const DvVersion codec = VideoWidget::LibAVCodecVersion();
    const DvVersion format = VideoWidget::LibAVFormatVersion();
    // The libraries the operations table opens at run time.
    EXPECT_EQ(AV_VERSION_INT(codec.major, codec.minor, codec.revision), int(avcodec_version()));
    // AV_VERSION_INT packs the three parts into one integer, major << 16 | minor << 8 | revision,
    // so 1.2.3 becomes 65536 + 512 + 3 = 66051 and one comparison covers all three.
    EXPECT_EQ(AV_VERSION_INT(format.major, format.minor, format.revision), int(avformat_version()));
    EXPECT_EQ(codec.build, 0);
    EXPECT_EQ(codec.extra[0], '\0');
    // Any 5.1 patch release passes; moving the build to another FFmpeg release means changing this
    // prefix.
    EXPECT_TRUE(VideoWidget::FfmpegVersion().startsWith(QStringLiteral("5.1")));
    const DvVersion pv = VideoWidget::pvApiVersion();
    EXPECT_EQ(pv.major + pv.minor + pv.revision + pv.build + pv.repositoryVersion, 0);
}

} // namespace
