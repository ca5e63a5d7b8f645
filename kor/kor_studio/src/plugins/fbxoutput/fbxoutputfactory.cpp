/*
 * Connects the FBX exporter to the host. initializePlugin passes the settings table to the host
 * and keeps the synchronizer it gets back; the options page and the exporters made later are all
 * handed that one pointer. It therefore has to run before optionsPage and doCreate, which would
 * otherwise pass on null. The table itself is static and needs no factory object, so the options
 * page can look up its rows directly.
 */
#include "fbxoutputfactory.h"

#include "fbxoutputglobal.h"
#include "fbxoutputlocal.h"
#include "fbxoutputoptionspage.h"

#include <abstractkorstudioplugininterface.h>
#include <pluginversion.h>

#include <QMap>
#include <QVariant>

FbxOutputFactory::FbxOutputFactory() : QObject(nullptr) {}

FbxOutputFactory::~FbxOutputFactory()
{
    // Options pages keep this same raw pointer, so none of them may use it once the factory is
    // gone. If initializePlugin never ran, the pointer is null and the delete does nothing.
    delete synchronizer;
    synchronizer = nullptr;
}

const KorSettingsTable& FbxOutputFactory::settingsTable()
{
    using namespace KorSettings;
    // Built once, on the first call, so references to its rows stay valid afterwards. The order of
    // the choices matters, because the options page selects by position: "outputPreset" has value
    // 1 at position 0 and value 0 at position 1, whereas the two time settings need each value at
    // the position of the same number.
    static const KorSettingsTable table = {
        choice("outputPreset", KorSetting::Int, QVariant(int(1)),
               "How the output is rigged. Supported values are \"Skeleton\", \"Nodes\".",
               {{QVariant(int(1)), QStringLiteral("Skeleton")}, {QVariant(int(0)), QStringLiteral("Nodes")}}),
        outputScale("The scale of the output. Typically FBX is in cm, while Kor uses m so the default scale is 100"),
        choice("timeIncrementMode", KorSetting::Int, QVariant(int(1)),
               "How the frames are timestamped, options are 0: Fixed (constant intervals) and 1: Dynamic "
               "(individually timestamped frames)",
               {{QVariant(int(0)), QStringLiteral("Fixed")}, {QVariant(int(1)), QStringLiteral("Dynamic")}}),
        choice("timeStart", KorSetting::Int, QVariant(int(0)),
               "Start timestamps from 0 (option 0, default) or start timestamps from recorded first timestamp (option "
               "1)",
               {{QVariant(int(0)), QStringLiteral("0")}, {QVariant(int(1)), QStringLiteral("real start time")}}),
        boolean("useCalibrationPose", true,
                "Whether to replace the first frame with a T-pose for calibration. Defaults to true."),
        frameSkip(),
        boolean("walkOnTheSpot", false, "Keep the Pelvis X and Y fixed in the export."),
        choice("exportFormat", KorSetting::Text, QVariant(QStringLiteral("ascii")),
               "FBX Export format. Supported values are \"binary\", \"ascii\".",
               {{QStringLiteral("ascii"), QStringLiteral("ASCII")}, {QStringLiteral("binary"), QStringLiteral("Binary")}}),
        choice("naming", KorSetting::Text, QVariant(QStringLiteral("default")),
               "Naming convention to use when exporting with the Skeleton preset. Using the correct names makes "
               "rigging easier. \"default\" is good for most applications such as MotionBuilder and Unity. "
               "\"unreal\" is best for the Unreal engine. Supported values are \"default\", \"unreal\".",
               {{QStringLiteral("default"), QStringLiteral("Default")}, {QStringLiteral("unreal"), QStringLiteral("Unreal")}}),
    };
    return table;
}

void FbxOutputFactory::initializePlugin(AbstractKorStudioPluginInterface& host)
{
    synchronizer = settingsTable().registerWith(host, this);
}

QString FbxOutputFactory::trName() const
{
    return tr("FBX Exporter");
}

QString FbxOutputFactory::orgName() const
{
    // Not translated, unlike trName, so it is the same in every interface language. The options
    // page's factoryName returns the same text.
    return QStringLiteral("FBX Exporter");
}

QString FbxOutputFactory::extension() const
{
    return QStringLiteral("fbx");
}

QString FbxOutputFactory::version() const
{
    return korPluginVersionText();
}

int FbxOutputFactory::type() const
{
    return ExporterPlugin;
}

AbstractOptionsPage* FbxOutputFactory::optionsPage()
{
    // Each call makes a new page without a parent object, so the caller has to delete it.
    return new FbxOutputOptionsPage(settingsSynchronizer(), nullptr);
}

bool FbxOutputFactory::supportsObjectExporting() const
{
    return true;
}

bool FbxOutputFactory::supportsParallelExporting() const
{
    return false;
}

AbstractSettingsSynchronizer* FbxOutputFactory::settingsSynchronizer() const
{
    return synchronizer;
}

std::unique_ptr<AbstractExporter> FbxOutputFactory::doCreate(AbstractKorStudioPluginInterface& host) const
{
    // The number chooses the rig; the text is used only for the message below.
    const QPair<int, QString> preset = DvFbxOutput::readPreset(synchronizer);
    if (preset.first == 0)
        return std::make_unique<FbxOutputGlobal>(host, settingsSynchronizer());
    if (preset.first == 1)
        return std::make_unique<FbxOutputLocal>(host, settingsSynchronizer());
    // Reached for a number other than 0 and 1. The caller then gets null, so it has to test the
    // result.
    host.logToWindow(0, 3, QStringLiteral("FBX Preset \"%1\" not supported").arg(preset.second), 500,
                     DvTimeStamp_now());
    return nullptr;
}
