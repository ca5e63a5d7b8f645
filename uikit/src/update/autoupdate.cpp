/*
 * Fetches the versions the update server offers, judges whether one is newer than the running
 * application, downloads a chosen installer and stores the newest firmware versions of devices
 * asked about. Each query creates a request on m_comm, connects its reply through a queued
 * connection and then starts it, so replies are parsed on this object's thread. A list reply
 * replaces m_versions, which isNewVersionAvailable and updateToVersion read, so both find nothing
 * until refresh has been answered. Firmware replies are matched against m_firmwareDeviceTypes and
 * end in QSettings without a signal. Results of m_download are passed on as this class's own
 * signals.
 */
#include "update/autoupdate.h"

#include <davrel_handover.h>
#include <davrel_label_list.h>
#include <davrel_settings.h>
#include <davrel_settingsstore.h>
#include <journaller.h>

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

namespace autoupdate {
const char* const INSTALLER_DATE = "date";
const char* const INSTALLER_URL = "url";
const char* const INSTALLER_BETA = "beta";
const char* const MORE_INFO_LABEL = "infolabel";
const char* const MORE_INFO_URL = "infourl";
const char* const UPDATE_CHECK_SECTION = "UpdateCheck";
const char* const UPDATE_CHECK_BETA_LABEL = "AcceptBeta";
} // namespace autoupdate

AutoUpdatable::~AutoUpdatable() = default;

namespace {

const char* const kReleaseType = "releasetype";
const char* const kFirmwareSection = "firmware";
const char* const kFirmwareVersions = "versions";
const char* const kFirmwareGroup = "firmwareVersions";

QString fromText(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Names and keys go to the settings tree as UTF-8, the same encoding fromText and dvText read
// back.
std::string text(const QString& s)
{
    return s.toUtf8().toStdString();
}

QString dvText(const DvString& s)
{
    return QString::fromUtf8(s.c_str(), qsizetype(s.length()));
}

} // namespace


namespace updateserver {

QString legacyDeviceString(const DvDeviceId& id, const QString& prefix, const QString& suffix)
{
    DvString t;
    DvDeviceId_toString(&id, &t);
    if (t.length() == 0)
        return prefix + suffix;
    return prefix + dvText(t) + suffix;
}

QString modernDeviceString(const DvDeviceId& id, const QString& prefix, const QString& suffix)
{
    DvString t;
    DvDeviceId_toDeviceTypeString(&id, &t, 1);
    if (t.length() == 0)
        return prefix + suffix;
    return prefix + dvText(t) + suffix;
}

} // namespace updateserver

// ---- versions -------------------------------------------------------------------

QString AutoUpdate::toInternalVersion(const DvVersion& v)
{
    return QStringLiteral("v%1_%2_%3").arg(v.major).arg(v.minor).arg(v.revision);
}

// Inverse of toInternalVersion: "v2_10_3" gives 2, 10, 3. The pattern is anchored at both ends, so
// "2_10_3" or "v2_10" gives the all-zero version, which compares as older than any real release
// instead of raising an error.
DvVersion AutoUpdate::fromInternalVersion(const QString& name)
{
    DvVersion v;
    // Clears the whole structure, so a name that does not match returns defined zeros and not
    // leftover stack contents.
    std::memset(&v, 0, sizeof v);
    static const QRegularExpression pattern(QStringLiteral("^v(\\d+)_(\\d+)_(\\d+)$"));
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch())
        return v;
    int32_t* fields[3] = {&v.major, &v.minor, &v.revision};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        // The pattern admits any number of digits, so toInt can overflow: "v99999999999_1_0"
        // becomes 0, 1, 0.
        const int n = m.captured(i + 1).toInt(&ok);
        *fields[i] = ok ? n : 0;
    }
    return v;
}

// Turns "v1_10_0" into "1.10.0". The form is not checked: the first character is dropped whatever
// it is, and an empty name stays empty.
QString AutoUpdate::publicVersion(const QString& name)
{
    QString v = name.mid(1);
    v.replace(QLatin1Char('_'), QLatin1Char('.'));
    return v;
}

// The first differing field decides: 1.10.0 against 1.9.5 gives 1 at minor (10 over 9), and the
// revisions are not looked at. Only these three fields count.
int AutoUpdate::compareVersions(const DvVersion& a, const DvVersion& b)
{
    const int32_t x[3] = {a.major, a.minor, a.revision};
    const int32_t y[3] = {b.major, b.minor, b.revision};
    for (int i = 0; i < 3; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

// ---- the checker ----------------------------------------------------------------------

AutoUpdate::AutoUpdate(AutoUpdatable* app, QObject* parent)
    : QObject(parent)
    , m_app(app)
{
    // A queued connection copies its arguments by their registered type; without this registration
    // the SettingsFile replies could not be delivered to the two reply slots.
    qRegisterMetaType<davrel::SettingsFile>("davrel::SettingsFile");
    // Fetched before InstallerDownload is built, because the pointer is handed to its constructor.
    m_journal = m_app->journaller();
    m_comm = new UpdateServerComm(this, m_app->serverOptions());
    m_download = new InstallerDownload(m_netManager.qman(), m_journal, this);
    connect(m_download, &InstallerDownload::progress, this, &AutoUpdate::downloadProgress);
    // In each of the three endings the signal goes out first and m_downloadVersion is cleared
    // afterwards, so the record of the version lasts until the receivers connected directly have
    // run.
    connect(m_download, &InstallerDownload::finished, this, [this](const QString& path) {
        emit downloadFinished(path);
        m_downloadVersion = Version();
    });
    connect(m_download, &InstallerDownload::failed, this, [this](const QString& reason) {
        failDownload(reason);
        m_downloadVersion = Version();
    });
    connect(m_download, &InstallerDownload::cancelled, this, [this] {
        emit downloadCancelled();
        m_downloadVersion = Version();
    });
}

AutoUpdate::~AutoUpdate()
{
    // Before the network manager is let go: a running download ends
    // without a signal and leaves no part file.
    delete m_download;
    m_download = nullptr;
    // The client ends its requests' calls and waits for them before the
    // requests (children made later) are deleted.
    delete m_comm;
    m_comm = nullptr;
}

QList<AutoUpdate::Version> AutoUpdate::versions() const
{
    return m_versions;
}

void AutoUpdate::setAllowMessageBoxes(bool allow)
{
    m_allowMessageBoxes = allow;
}

void AutoUpdate::setDownloadFolder(const QString& folder)
{
    m_downloadFolder = folder;
}

// Tells the client to terminate, then blocks the calling thread for 120 ms. The client object
// stays; the destructor deletes it.
void AutoUpdate::terminate()
{
    if (m_comm)
        m_comm->terminate();
    QThread::msleep(120);
}

QString AutoUpdate::serverString() const
{
    return m_comm ? m_comm->serverString() : QString();
}

void AutoUpdate::refresh()
{
    auto* request = new ServerListRequest(*m_comm, this, m_app->productName(), QString());
    // Connected before start, so a quick reply cannot be missed. The queued type matters because
    // the reply is emitted on the request's thread while m_versions is used on this one.
    connect(request, &ServerRequest::reply, this, &AutoUpdate::handleListReply, Qt::QueuedConnection);
    request->start();
}

void AutoUpdate::handleListReply(const davrel::SettingsFile& sf)
{
    // Qt's copy of the reply, made on the request thread; queued to this
    // thread (see SettingsFile's copy constructor).
    davrel::handOverAcquire(&sf);
    using namespace autoupdate;
    // The old list goes before the reply is judged, so after a failed refresh versions() is empty
    // and does not show stale entries.
    m_versions.clear();
    if (sf.empty() || sf.hasSubTree(updateserver::ERROR_SECTION)) {
        emit failedToGetVersions();
        return;
    }
    const davrel::SettingsFile* product = sf.findSubTree(text(m_app->productName()));
    QStringList names;
    if (product) {
        // Without a section for the product the list of names stays empty, which counts below as a
        // valid answer with no versions.
        const davrel::LabelList labels = product->subTrees(true);
        for (uint64_t i = 0; i < labels.count; ++i)
            names << QString::fromUtf8(labels.data[i].text);
    }
    bool built = false;
    for (const QString& name : names) {
        // Each entry is parsed on its own: an exception, from a missing value or from the range
        // check, is logged and skips that version while the others are kept.
        try {
            const davrel::SettingsFile& entry = product->subTree(text(name));
            Version v;
            v.name = name;
            v.version = publicVersion(name);
            const long seconds = entry.setting(INSTALLER_DATE).toInt64();
            // Bounds the seconds so that the multiplication by 1000 cannot overflow. A normal
            // value such as 1700000000 becomes 1700000000000 ms.
            constexpr long kLimit = std::numeric_limits<long>::max() / 1000;
            if (seconds > kLimit || seconds < -kLimit)
                throw std::range_error("release date out of range");
            v.date = qint64(seconds) * 1000;
            v.url = fromText(entry.setting(INSTALLER_URL).toStdString());
            v.beta = entry.setting(INSTALLER_BETA).toBool();
            QString status;
            if (entry.hasSetting(kReleaseType))
                status = fromText(entry.setting(kReleaseType).toStdString());
            // "Patch" is the one server text that gets translated; any other non-empty text is
            // shown as sent. Without a text the beta flag chooses between Beta and Stable.
            if (status == QLatin1String("Patch"))
                v.releaseType = tr("Patch");
            else if (!status.isEmpty())
                v.releaseType = status;
            else
                v.releaseType = v.beta ? tr("Beta") : tr("Stable");
            if (entry.hasSetting(MORE_INFO_LABEL))
                v.infoLabel = fromText(entry.setting(MORE_INFO_LABEL).toStdString());
            if (entry.hasSetting(MORE_INFO_URL))
                v.infoUrl = fromText(entry.setting(MORE_INFO_URL).toStdString());
            m_versions.append(v);
            built = true;
        } catch (const std::exception& e) {
            DAVREL_LOG_TO(m_journal, davrel::JL_ERROR, "handleListReply", "Error while parsing reply: " << e.what());
        }
    }
    // An empty offer is a success, and so is a partly readable one. Failure is reported only when
    // the server named versions and none could be parsed: of three names with one good entry,
    // versionsUpdated is sent with a list of one.
    if (names.isEmpty() || built) {
        std::sort(m_versions.begin(), m_versions.end());
        emit versionsUpdated();
    } else {
        emit failedToGetVersions();
    }
}

// Compares every listed version with the running one and notes stable and beta finds separately.
// Running 2.1.0 with 2.2.0 offered as a beta gives true only while betas are accepted; a newer
// stable version gives true either way. Despite being const, it writes to the settings file.
bool AutoUpdate::isNewVersionAvailable() const
{
    const DvVersion current = m_app->currentVersion();
    bool newStable = false;
    bool newBeta = false;
    for (const Version& v : m_versions) {
        DvVersion offered;
        // Parses the public form, such as "2.2.0", not the internal name.
        DvVersion_fromString(&offered, v.version.toUtf8().constData());
        if (compareVersions(offered, current) > 0) {
            if (v.beta)
                newBeta = true;
            else
                newStable = true;
        }
    }
    const QString betaKey = QLatin1String(autoupdate::UPDATE_CHECK_SECTION) + QLatin1Char('/')
                            + QLatin1String(autoupdate::UPDATE_CHECK_BETA_LABEL);
    const QString fileName = QSettings().fileName();
    const bool acceptBeta = QSettings().value(betaKey, false).toBool();
    // Writes back the value just read, so a missing key becomes an explicit false. A failed write
    // is only logged and does not change the answer.
    const QString failure = davrel::storeSetting(fileName, betaKey, acceptBeta);
    if (!failure.isEmpty())
        DAVREL_LOG_TO(m_journal, davrel::JL_ERROR, "isNewVersionAvailable",
                      "Could not store " << betaKey.toStdString() << " in " << fileName.toStdString() << ": "
                                         << failure.toStdString());
    return newStable || (newBeta && acceptBeta);
}

// ---- firmware ------------------------------------------------------------------------

void AutoUpdate::requestFirmwareVersion(const DvDeviceId& id)
{
    // Asks with two texts, one for the device itself and one for its type mask, and remembers the
    // device type as text. Legacy ids and newer ids differ in the request class and in how the
    // texts are formed. The remembered type has to be spelled as the reply's section is, since
    // handleFirmwareListReply looks it up by that text.
    ServerRequest* request = nullptr;
    DvString deviceType;
    if (DvDeviceId_isLegacyDeviceId(&id)) {
        const DvDeviceId mask = DvDeviceId_deviceTypeMask(&id, 1);
        request = new ServerListRequest(*m_comm, this, updateserver::legacyDeviceString(id, QString(), QString()),
                                        updateserver::legacyDeviceString(mask, QString(), QString()));
        const DvDeviceId type = DvDeviceId_deviceType(&id, 1);
        DvDeviceId_toString(&type, &deviceType);
    } else {
        const DvDeviceId mask = DvDeviceId_deviceTypeMask(&id, 1);
        request = new ServerList2Request(*m_comm, this, updateserver::modernDeviceString(id, QString(), QString()),
                                         updateserver::modernDeviceString(mask, QString(), QString()));
        DvDeviceId_toDeviceTypeString(&id, &deviceType, 1);
    }
    // Compared as text, so asking twice for devices of one type keeps a single entry. The type is
    // added before the request starts, so it is in place when the reply is handled.
    const bool known = std::any_of(m_firmwareDeviceTypes.begin(), m_firmwareDeviceTypes.end(),
                                   [&](const DvString& t) { return t.toStdString() == deviceType.toStdString(); });
    if (!known)
        m_firmwareDeviceTypes.append(deviceType);
    connect(request, &ServerRequest::reply, this, &AutoUpdate::handleFirmwareListReply, Qt::QueuedConnection);
    request->start();
}

QStringList AutoUpdate::firmwareDeviceTypes() const
{
    QStringList types;
    for (const DvString& t : m_firmwareDeviceTypes)
        types << dvText(t);
    return types;
}

void AutoUpdate::handleFirmwareListReply(const davrel::SettingsFile& settings)
{
    // Qt's copy of the reply, made on the request thread; queued to this
    // thread (see SettingsFile's copy constructor).
    davrel::handOverAcquire(&settings);
    if (settings.empty() || settings.hasSubTree(updateserver::ERROR_SECTION))
        return;
    // Read every device type first: a reply with one unreadable entry is
    // malformed as a whole and changes nothing.
    QList<QPair<QString, QString>> found;
    try {
        const davrel::SettingsFile* firmware = settings.findSubTree(kFirmwareSection);
        // Looks for every type asked for so far, not just the one behind this reply. A type the
        // reply does not mention is skipped, and its stored version stays as it was.
        for (const DvString& type : m_firmwareDeviceTypes) {
            const davrel::SettingsFile* device = firmware ? firmware->findSubTree(type.toStdString()) : nullptr;
            const davrel::Variant* value = device ? device->findValue(kFirmwareVersions) : nullptr;
            if (!value)
                continue;
            const davrel::LabelList& labels = value->toConstLabelList();
            // The numerically newest name (major, minor, revision); names of
            // another form are passed over.
            QString newest;
            DvVersion best;
            std::memset(&best, 0, sizeof best);
            for (uint64_t i = 0; i < labels.count; ++i) {
                const QString name = QString::fromUtf8(labels.data[i].text);
                if (!name.contains(QRegularExpression(QStringLiteral("^v\\d+_\\d+_\\d+$"))))
                    continue;
                const DvVersion v = fromInternalVersion(name);
                // The empty check lets the first valid name win even if it is v0_0_0, which would
                // not beat the zeroed best. From v1_9_0, v1_10_0 and v1_2_0 the result is v1_10_0,
                // where a text comparison would pick v1_9_0.
                if (newest.isEmpty() || compareVersions(v, best) > 0) {
                    newest = name;
                    best = v;
                }
            }
            if (!newest.isEmpty())
                found.append({dvText(type), QStringLiteral("%1.%2.%3").arg(best.major).arg(best.minor).arg(best.revision)});
        }
    } catch (const std::exception& e) {
        DAVREL_LOG_TO(m_journal, davrel::JL_ERROR, "handleFirmwareListReply",
                      "Malformed firmware reply: " << e.what());
        return;
    }
    if (found.isEmpty())
        return;
    const QString fileName = QSettings().fileName();
    // All types found are written in one call, each under the firmwareVersions group. The previous
    // value is replaced without being compared with the new one.
    const QString failure = davrel::storeSettings(fileName, [&](QSettings& store) {
        store.beginGroup(QLatin1String(kFirmwareGroup));
        for (const auto& f : found)
            store.setValue(f.first, f.second);
        store.endGroup();
    });
    if (!failure.isEmpty())
        DAVREL_LOG_TO(m_journal, davrel::JL_ERROR, "handleFirmwareListReply",
                      "Could not store the firmware versions in " << fileName.toStdString() << ": "
                                                                   << failure.toStdString());
}

// ---- download --------------------------------------------------------------------------

bool AutoUpdate::updateToVersion(const QString& intName, AutoUpdatable* /*app*/)
{
    // Checked before m_downloadVersion is touched, because until a running download ends that
    // record belongs to it.
    if (m_download->isRunning())
        return false; // one download at a time
    m_downloadVersion = Version();
    for (const Version& v : m_versions) {
        if (v.name == intName) {
            m_downloadVersion = v;
            break;
        }
    }
    // An unknown name and a version without a URL end here with a plain false: no signal is sent
    // and no message box appears, unlike the refused URL below.
    if (m_downloadVersion.name.isEmpty() || m_downloadVersion.url.isEmpty()) {
        m_downloadVersion = Version();
        return false;
    }
    const QUrl url(m_downloadVersion.url, QUrl::TolerantMode);
    // Refused before the user is asked for a folder.
    const QString refusal = InstallerDownload::urlRefusal(url);
    if (!refusal.isEmpty()) {
        m_downloadVersion = Version();
        failDownload(refusal);
        return false;
    }
    QString folder = m_downloadFolder;
    if (folder.isEmpty()) {
        // Modal, and reached only when no folder was set; the choice is not kept in
        // m_downloadFolder, so the next download asks again.
        folder = QFileDialog::getExistingDirectory(nullptr, tr("Select download folder"), QString(),
                                                   QFileDialog::ShowDirsOnly);
        if (folder.isEmpty()) {
            m_downloadVersion = Version();
            return false; // the user chose no folder: nothing is fetched
        }
    }
    // A download that cannot start has said why (failed) and cleared the version.
    return m_download->start(url, folder);
}

// The common path for refused and failed downloads: receivers of downloadFailed are told first,
// and the message box, if allowed, follows from the event loop.
void AutoUpdate::failDownload(const QString& reason)
{
    emit downloadFailed(reason);
    showFailure(reason);
}

// The text is captured by value because the caller's string may be gone when the queued call runs.
// With this object as context, the call is dropped if the checker is destroyed first.
void AutoUpdate::showFailure(const QString& text)
{
    if (!m_allowMessageBoxes)
        return;
    // Shown once the network manager's signal has returned.
    QMetaObject::invokeMethod(
        this,
        [text] {
            QMessageBox box(QMessageBox::Critical, tr("Failed to download update"), text, QMessageBox::Cancel);
            box.exec();
        },
        Qt::QueuedConnection);
}
