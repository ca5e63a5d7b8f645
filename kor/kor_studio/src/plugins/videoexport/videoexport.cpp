/*
 * Runs one movie export at a time: initialize() once, exportFrame() for each recording frame in
 * rising order, then finalize(). initialize() reads the settings, derives the ratio of movie rate
 * to recording rate and gets the grabber and encoder going. The ratio and the running count of
 * movie frames then decide how often each recording frame is queued. Failures are returned as
 * false, with the text kept for lastError(). The object can be initialized again after finalize()
 * or after a failure.
 */
#include "videoexport.h"

#include "videoencoder.h"
#include "videoencoderformats.h"

#include <abstractkorstudioplugininterface.h>

#include <QDebug>
#include <QFileInfo>
#include <QVariant>

#include <cmath>
#include <exception>

namespace {

// A critical message in the form "<source>(<line>): <operation> <text>".
void critical(int line, const char* operation, const QString& text)
{
    // The file name only, never the path it was built from.
    qCritical().noquote() << "videoexport.cpp"
                          << "(" << line << "):" << operation << text;
}

} // namespace

VideoExport::VideoExport(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer)
    : QObject(nullptr), m_host(host), m_synchronizer(synchronizer)
{
}

VideoExport::~VideoExport()
{
    releaseEncoder();
}

// Returns false so that a caller can record the text and leave in one statement.
bool VideoExport::fail(const QString& text)
{
    m_error = text;
    return false;
}

// Does nothing to an encoder that is not there, so it can be called in any state. It does not
// touch the host's grabber; initialize() and finalize() switch that off themselves.
void VideoExport::releaseEncoder()
{
    if (m_encoder)
        m_encoder->stop();
    m_encoder.reset();
    m_initialized = false;
}

QString VideoExport::lastError() const
{
    return m_error;
}

// Without a synchronizer the members keep their values, at first 24 and 3. A frameRate that is no
// number becomes 0, which initialize() then refuses.
void VideoExport::loadSettings()
{
    if (!m_synchronizer)
        return;
    m_frameRate = m_synchronizer->value(QStringLiteral("frameRate")).toInt();
    m_targetResolution =
        VideoEncoderFormats::storedResolution(m_synchronizer->value(QStringLiteral("targetResolution")));
}

// Needs an encoder and a recording rate above 0, both of which initialize() provides first,
// because the ratio divides by that rate.
bool VideoExport::adoptSettings()
{
    const auto size = VideoEncoderFormats::getResolution(VideoEncoderFormats::Resolutions(m_targetResolution));
    if (!m_encoder->configure(size.first, size.second, m_frameRate))
        return fail(m_encoder->lastError());
    const double configured = double(m_encoder->configuredFrameRate());
    const double recorded = m_host.frameRate();
    // An exact comparison: 60 against 60.0 copies frame by frame, whereas a recording at 59.94
    // gets a ratio just above 1 and so an occasional repeat. A movie at 24 from a recording at 60
    // has the ratio 0.4.
    if (configured == recorded) {
        m_mode = SameFrames;
        m_ratio = 1.0;
    } else {
        m_ratio = configured / recorded;
        m_mode = m_ratio < 1.0 ? FewerFrames : MoreFrames;
    }
    return true;
}

bool VideoExport::initialize(const QString& fileName)
{
    m_host.logUsageEvent(QStringLiteral("FileExportedMovie"));
    // A movie still open from an earlier initialize() is finished first.
    releaseEncoder();
    m_error.clear();
    if (fileName.isEmpty()) {
        critical(__LINE__, "initialize", QStringLiteral("No valid filename retrieved"));
        return fail(QStringLiteral("No valid filename retrieved"));
    }
    m_encoder = std::make_unique<VideoEncoder>();
    m_outputFile = QFileInfo(fileName).absoluteFilePath();
    m_encoder->setOutputFile(m_outputFile);

    loadSettings();
    const double hostRate = m_host.frameRate();
    // Written as a negated comparison so that a NaN rate is refused as well.
    if (m_frameRate == 0 || !(hostRate > 0.0)) {
        const QString text =
            QStringLiteral("Unable to compute frame ratio because either the kor or the requested framerate is 0.");
        critical(__LINE__, "initialize", text);
        releaseEncoder();
        return fail(text);
    }
    if (m_frameRate < VideoEncoder::kMinFrameRate || m_frameRate > VideoEncoder::kMaxFrameRate) {
        const QString text = QStringLiteral("The requested movie frame rate %1 is outside %2 to %3.")
                                 .arg(m_frameRate)
                                 .arg(VideoEncoder::kMinFrameRate)
                                 .arg(VideoEncoder::kMaxFrameRate);
        critical(__LINE__, "initialize", text);
        releaseEncoder();
        return fail(text);
    }
    // adoptSettings() has already recorded the encoder's error, so it is not overwritten here.
    if (!adoptSettings()) {
        releaseEncoder();
        return false;
    }
    m_outputFrameCount = 0;

    const int width = m_encoder->width();
    const int height = m_encoder->height();
    // The long long factor comes first, so the whole product is computed in 64 bits and cannot
    // overflow an int.
    const long long needed = 4LL * width * height;
    try {
        // The grabber first: a movie is begun only when frames can come.
        m_frameBufferSize = m_host.setFrameGrabberEnabled(true, width, height);
        if (m_frameBufferSize < needed) {
            m_host.setFrameGrabberEnabled(false, 640, 480);
            releaseEncoder();
            return fail(QStringLiteral("The host's frame grabber gives %1 bytes a frame; a %2 x %3 movie needs %4.")
                            .arg(m_frameBufferSize)
                            .arg(width)
                            .arg(height)
                            .arg(needed));
        }
        m_frameBuffer.assign(std::size_t(m_frameBufferSize), 0);
        m_encoder->start();
    } catch (const std::exception& e) {
        // The encoder's own reason must be read before releaseEncoder() destroys the encoder. The
        // exception may also come from allocating the buffer, in which case that reason can be
        // empty.
        const QString reason = m_encoder ? m_encoder->lastError() : QString();
        m_host.setFrameGrabberEnabled(false, 640, 480);
        releaseEncoder();
        return fail(reason.isEmpty() ? QString::fromUtf8(e.what())
                                     : QStringLiteral("%1: %2").arg(QString::fromUtf8(e.what()), reason));
    }
    m_initialized = true;
    return true;
}

// Changes state as well as answering: while the count is 0, it moves the count to the movie
// position of the first frame. Starting at frame 10 with ratio 2.5 sets it to 25, and the frame is
// then queued as 25, 26 and 27, since 28 / 11 is no longer below 2.5. With ratio 0.4 from frame 0,
// the frames 0, 2, 5 and 7 are used. The count is therefore a position, not the number of frames
// written.
bool VideoExport::useThisFrame(int frame)
{
    if (frame < 0)
        return false;
    if (m_outputFrameCount == 0) {
        m_outputFrameCount = int(std::round(double(frame) * m_ratio));
        return true;
    }
    return m_ratio > double(m_outputFrameCount) / double(frame + 1);
}

void VideoExport::queueFrame(int frame)
{
    m_host.blitFrameToBuffer(frame, m_frameBuffer.data());
    m_encoder->encodeFramePackedRGBA32(m_frameBuffer.data(), m_encoder->width() * 4, 1, 0);
    // This increment is what ends the repeat loop in exportFrame(), because useThisFrame()
    // compares the count with the ratio.
    ++m_outputFrameCount;
}

bool VideoExport::exportFrame(int frame)
{
    if (!m_initialized)
        return fail(QStringLiteral("The movie export has not been initialized."));
    switch (m_mode) {
    case SameFrames:
        queueFrame(frame);
        break;
    case FewerFrames:
        if (useThisFrame(frame))
            queueFrame(frame);
        break;
    default:
        // Once the encoder has failed, the remaining repeats are skipped.
        while (useThisFrame(frame) && !m_encoder->hasFailed())
            queueFrame(frame);
        break;
    }
    // The encoder works on its own thread, so the failure may stem from an earlier frame. A frame
    // that was merely dropped still counts as success.
    if (m_encoder->hasFailed())
        return fail(m_encoder->lastError());
    return true;
}

bool VideoExport::finalize(bool aborted)
{
    Q_UNUSED(aborted);
    if (!m_initialized)
        return fail(QStringLiteral("The movie export has not been initialized."));
    m_host.setFrameGrabberEnabled(false, 640, 480);
    // Stopped before the failure check, so that an error while the movie is being completed is
    // reported too. The error text has to be copied before the encoder is destroyed.
    m_encoder->stop();
    const bool ok = !m_encoder->hasFailed();
    if (!ok)
        m_error = m_encoder->lastError();
    m_encoder.reset();
    m_initialized = false;
    m_frameBuffer.clear();
    m_frameBuffer.shrink_to_fit();
    return ok;
}
