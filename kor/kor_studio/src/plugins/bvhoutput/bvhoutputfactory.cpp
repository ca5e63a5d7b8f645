/*
 * Registers the BVH exporter's settings with the host and creates the writer and its options page
 * on request. initializePlugin() has to run first, because the synchronizer it stores is the one
 * that optionsPage() and doCreate() pass on.
 */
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
    // Pages and exporters made here keep only a raw pointer to this object, so none of them may
    // use it after the factory is gone.
    delete m_synchronizer;
    m_synchronizer = nullptr;
}

const KorSettingsTable& BvhOutputFactory::settingsTable()
{
    using namespace KorSettings;
    // Built on the first call and shared from then on. The order of the presets matters:
    // BvhOutputOptionsPage::presetIndexForText() returns fixed positions for the short forms, so
    // "2" means index 1, "3D Studio Max", and "3" means index 2, "Poser 6".
    static const KorSettingsTable table = {
        boolean("debug", false, "Enable debugging"),
        outputScale("Set the output scaling"),
        choice("outputPreset", KorSetting::Text, QVariant(QStringLiteral("Motion Builder")),
               "Choose the output preset. Supported values are \"Motion Builder\", \"Poser 6\" and \"3D Studio Max\"",
               {{QStringLiteral("Motion Builder"), QString()},
                {QStringLiteral("3D Studio Max"), QString()},
                {QStringLiteral("Poser 6"), QString()}}),
        boolean("useCalibrationPose", true, "Use the calibration pose (identity-pose) for the first frame"),
        frameSkip(),
    };
    return table;
}

void BvhOutputFactory::initializePlugin(AbstractKorStudioPluginInterface& host)
{
    m_synchronizer = settingsTable().registerWith(host, this);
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
    // Each call makes a new page without a parent, so the caller has to see to its deletion.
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
