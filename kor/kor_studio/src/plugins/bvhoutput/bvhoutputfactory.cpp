#include "bvhoutputfactory.h"

#include "bvhoutput.h"
#include "bvhoutputoptionspage.h"

#include <abstractkorstudioplugininterface.h>
#include <pluginversion.h>

#include <QMap>
#include <QVariant>

BvhOutputFactory::BvhOutputFactory() : QObject(nullptr) {}

BvhOutputFactory::~BvhOutputFactory()
{
    delete m_synchronizer;
    m_synchronizer = nullptr;
}

void BvhOutputFactory::initializePlugin(AbstractKorStudioPluginInterface& host)
{
    QMap<QString, QVariant> defaults;
    QMap<QString, QString> descriptions;
    auto add = [&](const char* key, const QVariant& value, const char* description) {
        defaults.insert(QString::fromLatin1(key), value);
        descriptions.insert(QString::fromLatin1(key), QString::fromUtf8(description));
    };
    add("debug", QVariant(false), "Enable debugging");
    add("outputScale", QVariant(int(100)), "Set the output scaling");
    add("outputPreset", QVariant(QStringLiteral("Motion Builder")),
        "Choose the output preset. Supported values are \"Motion Builder\", \"Poser 6\" and \"3D Studio Max\"");
    add("useCalibrationPose", QVariant(true), "Use the calibration pose (identity-pose) for the first frame");
    add("frameSkip", QVariant(int(0)), "The number of frames to skip between exported frames, use for downsampling.");
    m_synchronizer = host.registerSettings(defaults, descriptions, this);
}

QString BvhOutputFactory::orgName() const
{
    return QStringLiteral("BVH Exporter");
}

QString BvhOutputFactory::trName() const
{
    return tr("BVH Exporter");
}

int BvhOutputFactory::type() const
{
    return ExporterPlugin;
}

QString BvhOutputFactory::version() const
{
    return korPluginVersionText();
}

AbstractOptionsPage* BvhOutputFactory::optionsPage()
{
    return new BvhOutputOptionsPage(settingsSynchronizer(), nullptr);
}

AbstractSettingsSynchronizer* BvhOutputFactory::settingsSynchronizer() const
{
    return m_synchronizer;
}

QString BvhOutputFactory::extension() const
{
    return QStringLiteral("bvh");
}

std::unique_ptr<AbstractExporter> BvhOutputFactory::doCreate(AbstractKorStudioPluginInterface& host) const
{
    return std::make_unique<BvhOutput>(host, settingsSynchronizer());
}
