/*
 * Connects the movie export to the host. initializePlugin() has to come first: it registers the
 * settings and keeps the synchronizer that the host returns. Options pages and exporters made
 * later get that same pointer, so what a page stores is what the next export and extension() read.
 */
#include "videoexportfactory.h"

#include "videoencoderformats.h"
#include "videoexport.h"
#include "videoexportoptionspage.h"

#include <abstractkorstudioplugininterface.h>
#include <pluginversion.h>

#include <QMap>
#include <QVariant>

VideoExportFactory::VideoExportFactory() : QObject(nullptr) {}

VideoExportFactory::~VideoExportFactory()
{
    // The factory owns the synchronizer. Exporters hold the pointer without owning it, so none may
    // be initialized after this.
    delete m_synchronizer;
    m_synchronizer = nullptr;
}

void VideoExportFactory::settingsTables(QMap<QString, QVariant>* defaults, QMap<QString, QString>* descriptions)
{
    defaults->insert(QStringLiteral("frameRate"), QVariant(int(24)));
    descriptions->insert(QStringLiteral("frameRate"),
                         QStringLiteral("Framerate for the movie. The exporter will use upsampling by duplicating frames."));
    // An index into the resolution list, where 3 stands for 800 x 600.
    defaults->insert(QStringLiteral("targetResolution"), QVariant(int(3)));
    descriptions->insert(QStringLiteral("targetResolution"), QStringLiteral("Resolution of the exported movie"));
    defaults->insert(QStringLiteral("videoQuality"), QVariant(int(0)));
    descriptions->insert(QStringLiteral("videoQuality"),
                         QStringLiteral("This controls the quality and bandwidth of the exported movie."));
    defaults->insert(QStringLiteral("encoder"), QVariant(int(0)));
    descriptions->insert(QStringLiteral("encoder"), QStringLiteral("Select which encoder/multiplexer to use."));
}

void VideoExportFactory::initializePlugin(AbstractKorStudioPluginInterface& host)
{
    QMap<QString, QVariant> defaults;
    QMap<QString, QString> descriptions;
    settingsTables(&defaults, &descriptions);
    m_synchronizer = host.registerSettings(defaults, descriptions, this);
}

QString VideoExportFactory::orgName() const
{
    // Not translated, unlike trName(), so it stays the same in every interface language.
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
    // Each call makes a new page, and the factory keeps no pointer to it.
    return new VideoExportOptionsPage(settingsSynchronizer(), nullptr);
}

AbstractSettingsSynchronizer* VideoExportFactory::settingsSynchronizer() const
{
    return m_synchronizer;
}

QString VideoExportFactory::extension() const
{
    // Read afresh on each call, so a change of container takes effect at once. Before
    // initializePlugin() the value 0 is used, which is mp4.
    const int encoder = m_synchronizer ? m_synchronizer->value(QStringLiteral("encoder")).toInt() : 0;
    return VideoEncoderFormats::getFormat(VideoEncoderFormats::Formats(encoder)).extension;
}

std::unique_ptr<AbstractExporter> VideoExportFactory::doCreate(AbstractKorStudioPluginInterface& host) const
{
    // The exporter reads the settings in its initialize(), not here, so changes made in between
    // still count. With no synchronizer it uses its built-in rate and resolution.
    return std::make_unique<VideoExport>(host, settingsSynchronizer());
}
