#include "videoexportfactory.h"

#include "videoencoderformats.h"
#include "videoexport.h"
#include "videoexportoptionspage.h"

#include <abstractkorstudioplugininterface.h>
#include <korsettings.h>
#include <pluginversion.h>

#include <QMap>
#include <QVariant>

#include <limits>

VideoExportFactory::VideoExportFactory() : QObject(nullptr) {}

VideoExportFactory::~VideoExportFactory()
{
    delete m_synchronizer;
    m_synchronizer = nullptr;
}

const KorSettingsTable& VideoExportFactory::settingsTable()
{
    using namespace KorSettings;
    static const KorSettingsTable table = [] {
        QList<KorSettingChoice> rates;
        for (const int r : {24, 25, 30, 50, 60, 120})
            rates << KorSettingChoice{QVariant(r), QString()};
        QList<KorSettingChoice> resolutions;
        for (int i = 0; i < VideoEncoderFormats::resolutionCount(); ++i) {
            const auto r = VideoEncoderFormats::getResolution(VideoEncoderFormats::Resolutions(i));
            resolutions << KorSettingChoice{QVariant(i), QStringLiteral("%1 x %2").arg(r.first).arg(r.second)};
        }
        QList<KorSettingChoice> encoders;
        for (int i = 0; i < VideoEncoderFormats::formatCount(); ++i)
            encoders << KorSettingChoice{
                QVariant(i), VideoEncoderFormats::getFormat(VideoEncoderFormats::Formats(i)).name};
        KorSetting quality{QStringLiteral("videoQuality"), KorSetting::Int, QVariant(int(0)),
                           QStringLiteral("This controls the quality and bandwidth of the exported movie."), {}};
        quality.range(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        return KorSettingsTable{
            choice("frameRate", KorSetting::Int, QVariant(int(24)),
                   "Framerate for the movie. The exporter will use upsampling by duplicating frames.", rates),
            choice("targetResolution", KorSetting::Int, QVariant(int(3)), "Resolution of the exported movie",
                   resolutions),
            quality,
            choice("encoder", KorSetting::Int, QVariant(int(0)), "Select which encoder/multiplexer to use.", encoders),
        };
    }();
    return table;
}

void VideoExportFactory::initializePlugin(AbstractKorStudioPluginInterface& host)
{
    m_synchronizer = settingsTable().registerWith(host, this);
}

QString VideoExportFactory::orgName() const
{
    return QStringLiteral("Video Export");
}

QString VideoExportFactory::trName() const
{
    return tr("Video Export");
}

int VideoExportFactory::type() const
{
    return ExporterPlugin;
}

QString VideoExportFactory::version() const
{
    return korPluginVersionText();
}

AbstractOptionsPage* VideoExportFactory::optionsPage()
{
    return new VideoExportOptionsPage(settingsSynchronizer(), nullptr);
}

AbstractSettingsSynchronizer* VideoExportFactory::settingsSynchronizer() const
{
    return m_synchronizer;
}

QString VideoExportFactory::extension() const
{
    const QVariant encoder = m_synchronizer ? m_synchronizer->value(QStringLiteral("encoder")) : QVariant();
    return VideoEncoderFormats::getFormat(VideoEncoderFormats::storedFormat(encoder)).extension;
}

std::unique_ptr<AbstractExporter> VideoExportFactory::doCreate(AbstractKorStudioPluginInterface& host) const
{
    return std::make_unique<VideoExport>(host, settingsSynchronizer());
}
