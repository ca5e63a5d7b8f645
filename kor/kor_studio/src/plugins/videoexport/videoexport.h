#ifndef VIDEOEXPORT_H
#define VIDEOEXPORT_H

// The movie exporter: for every exported frame the host renders the frame
// into a pixel buffer (its frame grabber) and the encoder converts, encodes
// and writes it on its own thread. The movie's frame rate is a setting, so
// the exporter resamples the recording: frames are dropped when the movie
// rate is lower than the recording's and repeated when it is higher.

#include <abstractplugin.h>

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class AbstractKorStudioPluginInterface;
class AbstractSettingsSynchronizer;
class VideoEncoder;

class VideoExport : public QObject, public AbstractExporter
{
    Q_OBJECT

public:
    // Resampling modes.
    enum Mode {
        FewerFrames = 0, // movie rate below the recording's
        SameFrames = 1,
        MoreFrames = 2, // movie rate above the recording's
    };

    // Neither argument is owned.
    VideoExport(AbstractKorStudioPluginInterface& host, AbstractSettingsSynchronizer* synchronizer);
    // Stops an encoder that finalize() has not stopped.
    ~VideoExport() override;

    bool initialize(const QString& fileName) override;
    bool exportFrame(int frame) override;
    // Keeps the movie of the frames exported so far, aborted or not.
    bool finalize(bool aborted) override;
    QString lastError() const override;

    // Reads frameRate and targetResolution.
    void loadSettings();
    // Configures the encoder and chooses the resampling; false, with
    // lastError(), when the encoder refuses the settings.
    bool adoptSettings();
    // Whether the frame gives (another) movie frame.
    bool useThisFrame(int frame);
    // Lets the host render the frame and hands it to the encoder.
    void queueFrame(int frame);

    int resamplingMode() const { return m_mode; }
    double rateRatio() const { return m_ratio; }
    int outputFrameCount() const { return m_outputFrameCount; }
    bool isInitialized() const { return m_initialized; }
    QString outputFile() const { return m_outputFile; }
    VideoEncoder* encoder() const { return m_encoder.get(); }

private:
    bool fail(const QString& text);
    void releaseEncoder();

    AbstractKorStudioPluginInterface& m_host;
    AbstractSettingsSynchronizer* m_synchronizer;
    bool m_initialized = false;
    std::unique_ptr<VideoEncoder> m_encoder;
    QString m_outputFile;
    QString m_error;
    int m_targetResolution = 3;
    int m_frameRate = 24;
    int m_frameBufferSize = 0;
    std::vector<unsigned char> m_frameBuffer;
    double m_ratio = 1.0;
    int m_mode = SameFrames;
    int m_outputFrameCount = 0;
};

#endif // VIDEOEXPORT_H
