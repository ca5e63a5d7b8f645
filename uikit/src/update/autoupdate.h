// The update checker: asks the update server which versions of the host
// application exist, decides whether one is newer than the running version,
// downloads a chosen installer over https into a folder, and asks for the
// newest firmware version of a device (kept in the application's QSettings).
// It lives on the GUI thread; the host describes itself as an AutoUpdatable.
#pragma once

#include "uikit_export.h"
#include "update/installerdownload.h"
#include "update/netmanager.h"
#include "update/updateservercomm.h"

#include <dvtypes.h>
#include <dvtypes_wrappers.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

namespace davrel {
class Journaller;
}

// What the update checker and dialog need from the host application.
class UIKIT_EXPORT AutoUpdatable
{
public:
    virtual ~AutoUpdatable();
    // The running application's version (major, minor, revision compared).
    virtual DvVersion currentVersion() const = 0;
    // The product as the server files it (the id of the list request).
    virtual QString productName() const = 0;
    // Days between automatic checks; 0: the automatic check is off.
    virtual int updateCheckInterval() const = 0;
    virtual UpdateServerOptions serverOptions() const = 0;
    // The host's journal, for the checker's own entries (not owned; may be null).
    virtual davrel::Journaller* journaller() const = 0;
    // Whether the user may choose to see beta versions.
    virtual bool showBetaOption() const = 0;
};

namespace autoupdate {
extern UIKIT_EXPORT const char* const INSTALLER_DATE;          // "date"
extern UIKIT_EXPORT const char* const INSTALLER_URL;           // "url"
extern UIKIT_EXPORT const char* const INSTALLER_BETA;          // "beta"
extern UIKIT_EXPORT const char* const MORE_INFO_LABEL;         // "infolabel"
extern UIKIT_EXPORT const char* const MORE_INFO_URL;           // "infourl"
extern UIKIT_EXPORT const char* const UPDATE_CHECK_SECTION;    // "UpdateCheck"
extern UIKIT_EXPORT const char* const UPDATE_CHECK_BETA_LABEL; // "AcceptBeta"
} // namespace autoupdate

namespace updateserver {
// prefix + the id's text (DvDeviceId_toString) + suffix; an id with an empty
// text contributes nothing.
UIKIT_EXPORT QString legacyDeviceString(const DvDeviceId& id, const QString& prefix, const QString& suffix);
// prefix + the id's device-type text (with revision) + suffix.
UIKIT_EXPORT QString modernDeviceString(const DvDeviceId& id, const QString& prefix, const QString& suffix);
} // namespace updateserver

class UIKIT_EXPORT AutoUpdate : public QObject
{
    Q_OBJECT
public:
    // One version the update server offers.
    struct UIKIT_EXPORT Version {
        QString name;    // internal name "v%1_%2_%3"
        QString version; // public form: name without its first character, '_' -> '.'
        qint64 date = 0; // release time, milliseconds since the Unix epoch
        QString url;     // where the installer is downloaded from
        bool beta = false;
        QString releaseType; // status text
        QString infoLabel;   // link text, may be empty
        QString infoUrl;     // link target, may be empty
        // Plain UTF-16 order of the internal names (v10_0_0 before v9_0_0).
        bool operator<(const Version& other) const { return name < other.name; }
    };

    AutoUpdate(AutoUpdatable* app, QObject* parent = nullptr);
    ~AutoUpdate() override;

    // A copy of the last list received, in name order.
    QList<Version> versions() const;
    // A newer stable version, or a newer beta while "UpdateCheck"/"AcceptBeta"
    // is set (the key is written back, so it exists afterwards).
    bool isNewVersionAvailable() const;
    // Asks for a device's firmware versions; the newest one is stored under
    // "firmwareVersions"/<device type> in QSettings.
    void requestFirmwareVersion(const DvDeviceId& id);
    // Whether download failures are shown in message boxes (false at first).
    // Every device type asked for so far (never emptied).
    QStringList firmwareDeviceTypes() const;
    void setAllowMessageBoxes(bool allow);
    void terminate();
    // The client's host and port, or an empty text without a client.
    QString serverString() const;

    // The folder installers are saved in; empty (the default): the user is
    // asked with a folder chooser each time a download starts.
    void setDownloadFolder(const QString& folder);
    QString downloadFolder() const { return m_downloadFolder; }
    bool isDownloading() const { return m_download->isRunning(); }
    // A download that receives no byte for this long fails as stalled
    // (default 60 s, as the uploader's); 0 waits for ever.
    void setStallTimeout(int ms) { m_download->setStallTimeout(ms); }
    int stallTimeout() const { return m_download->stallTimeout(); }

    static QString toInternalVersion(const DvVersion& version);
    // "^v(\d+)_(\d+)_(\d+)$" as major, minor, revision (a number beyond a
    // 32-bit int: 0); anything else: the all-zero version.
    static DvVersion fromInternalVersion(const QString& name);
    // The public form of an internal name.
    static QString publicVersion(const QString& name);
    // -1, 0 or 1, comparing major, then minor, then revision.
    static int compareVersions(const DvVersion& a, const DvVersion& b);

    // The download policy, as InstallerDownload's.
    static QString urlRefusal(const QUrl& url) { return InstallerDownload::urlRefusal(url); }
    static QString installerFileName(const QUrl& url) { return InstallerDownload::installerFileName(url); }
    static void setAllowLoopbackHttpForTests(bool allow) { InstallerDownload::setAllowLoopbackHttpForTests(allow); }

signals:
    void versionsUpdated();
    void failedToGetVersions();
    // total is -1 while the size is unknown.
    void downloadProgress(qint64 received, qint64 total);
    // The installer is complete at path.
    void downloadFinished(const QString& path);
    // The download could not start or did not finish (not sent for a user's cancel).
    void downloadFailed(const QString& reason);
    // The user cancelled the running download.
    void downloadCancelled();

public slots:
    void refresh();
    // Starts downloading the version with that internal name; false when it
    // cannot start. The second argument is not used.
    bool updateToVersion(const QString& intName, AutoUpdatable* app = nullptr);

private slots:
    void handleListReply(const davrel::SettingsFile& sf);
    void handleFirmwareListReply(const davrel::SettingsFile& settings);

private:
    void failDownload(const QString& reason);
    void showFailure(const QString& text);

    AutoUpdatable* m_app;
    davrel::NetManager m_netManager;
    InstallerDownload* m_download = nullptr; // a child, deleted before the client
    bool m_allowMessageBoxes = false;
    UpdateServerComm* m_comm = nullptr;
    davrel::Journaller* m_journal = nullptr;
    QList<Version> m_versions;
    QList<DvString> m_firmwareDeviceTypes;
    Version m_downloadVersion; // the version being downloaded
    QString m_downloadFolder;
};

Q_DECLARE_METATYPE(AutoUpdate::Version)
