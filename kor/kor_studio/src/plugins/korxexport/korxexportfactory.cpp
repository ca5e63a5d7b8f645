/*
 * Builds the table of the writer's settings and passes it to the host, which gives back the
 * synchronizer that the options pages and the writers then work through. settingsTable() is static
 * and needs no factory object, so the options page takes its version choices from the same table.
 * initializePlugin() has to run before optionsPage() and doCreate(), because both pass on the
 * pointer it stores, which is null until then.
 */
#include "korxexportfactory.h"

#include "korxexport.h"
#include "korxformat.h"
#include "korxexportoptionspage.h"

#include <abstractkorstudioplugininterface.h>
#include <pluginversion.h>

#include <QMap>
#include <QVariant>

KorxExportFactory::KorxExportFactory() : QObject(nullptr) {}

KorxExportFactory::~KorxExportFactory()
{
    // Deleting null does nothing, so a factory that was never initialized can be destroyed as
    // well. Pages and writers hold this same raw pointer and must not use it after this point.
    delete m_synchronizer;
    m_synchronizer = nullptr;
}

const KorSettingsTable& KorxExportFactory::settingsTable()
{
    struct Entry {
        SettingName name;
        QVariant value;
        const char* description;
    };
    const Entry entries[] = {
        {IncludePosition, QVariant(true), "Include position data. Defaults to true."},
        {IncludeVelocity, QVariant(false), "Include velocity data. Defaults to false."},
        {IncludeAcceleration, QVariant(false), "Include acceleration data. Defaults to false."},
        {IncludeOrientation, QVariant(true), "Include orientation data. Defaults to true."},
        {IncludeAngularVelocity, QVariant(false), "Include angular velocity data. Defaults to false."},
        {IncludeAngularAcceleration, QVariant(false), "Include angular acceleration data. Defaults to false."},
        {IncludeTimeCode, QVariant(false), "Include time code timestamps. Defaults to false."},
        {IncludeSensorFreeAcceleration, QVariant(false), "Include sensor free acceleration data. Defaults to false."},
        {IncludeSensorMagneticField, QVariant(false), "Include sensor magnetic field data. Defaults to false."},
        {IncludeSensorOrientation, QVariant(false), "Include sensor orientation data. Defaults to false."},
        {IncludeSensorAcceleration, QVariant(false), "Include sensor acceleration data. Defaults to false."},
        {IncludeSensorAngularVelocity, QVariant(false), "Include sensor angular velocity data. Defaults to false."},
        {IncludeCenterOfMass, QVariant(false), "Include center of mass data. Defaults to false."},
        {IncludeJointAngle, QVariant(false), "Include joint angle data. Defaults to false."},
        {IncludeContacts, QVariant(false), "Include contact data. Defaults to false."},
        {FrameSkip, QVariant(int(0)), nullptr},
        {KorxVersion, QVariant(int(4)), "The KORX version to use."},
        {IncludeGlobalPosition, QVariant(false),
         "Include Global Position (GNSS) data as Latitude, Longitude, Altitude of the Pelvis segment. Defaults to "
         "false."},
        {IncludeExternalData, QVariant(false), "Include external data. Defaults to false."},
    };
    // Filled on the first call and shared by later ones. The key strings come from a map with
    // static storage, so the first call has to come after the library's static objects are built.
    static const KorSettingsTable table = [&] {
        KorSettingsTable t;
        for (const Entry& e : entries) {
            const QString key = KorxFormat::s_settingsNameMap.value(e.name);
            // The FrameSkip row above only fixes the setting's place in the table; its value and
            // null description are not used, since the whole entry comes from
            // KorSettings::frameSkip().
            if (e.name == FrameSkip) {
                t.append(KorSettings::frameSkip());
            } else if (e.name == KorxVersion) {
                // The options page fills its version box from these choices and turns an item
                // index back into a version by adding 3, so they have to stay ascending and
                // without gaps.
                t.append(KorSetting{key, KorSetting::Int, e.value, QString::fromUtf8(e.description),
                                    {{QVariant(int(3)), QString()}, {QVariant(int(4)), QString()}}});
            } else {
                t.append(KorSetting{key, KorSetting::Bool, e.value, QString::fromUtf8(e.description), {}});
            }
        }
        return t;
    }();
    return table;
}

void KorxExportFactory::initializePlugin(AbstractKorStudioPluginInterface& host)
{
    m_synchronizer = settingsTable().registerWith(host, this);
}

QString KorxExportFactory::orgName() const
{
    // Not translated, unlike trName(), and the same text as the options page's factoryName().
    return QStringLiteral("KORX Exporter");
}

QString KorxExportFactory::trName() const
{
    return tr("KORX Exporter");
}

int KorxExportFactory::type() const
{
    return 1;
}

QString KorxExportFactory::version() const
{
    return korPluginVersionText();
}

AbstractOptionsPage* KorxExportFactory::optionsPage()
{
    // The page gets no QObject parent, so no parent deletes it.
    return new KorxExportOptionsPage(settingsSynchronizer(), nullptr);
}

AbstractSettingsSynchronizer* KorxExportFactory::settingsSynchronizer() const
{
    return m_synchronizer;
}

QString KorxExportFactory::extension() const
{
    return QStringLiteral("korx");
}

std::unique_ptr<AbstractExporter> KorxExportFactory::doCreate(AbstractKorStudioPluginInterface& host) const
{
    // The writer only borrows the synchronizer, while the caller owns the writer through the
    // returned pointer.
    return std::make_unique<KorxExport>(host, settingsSynchronizer());
}
