// Usage statistics: what the user does in the host, recorded with the
// user's consent into plain-text usage logs under the application's local
// data folder, and the finished logs uploaded to the update and usage server
// at most once a day. The host derives its own class, supplies
// the four texts of the pure virtual hooks and installs one instance in
// gAbstractUsageStatisticsSingleton.
//
// The rules that protect the user and the logs:
//  - Consent: only a stored "true" (or "1") is consent. A missing, empty or
//    unreadable "AllowUsageLogsForUsers" is "never asked" and counts as
//    refused; reading the consent never writes it. Without consent no log is
//    made, no event is recorded (in the log or the journal) and nothing is
//    sent; withdrawing it (through the setter or in the settings) removes the
//    current log at the next event at the latest.
//  - The reply: only an acknowledged upload ("acknowledged" = "true" from
//    UpdateServerComm) deletes logs, and only the files the upload reports as sent
//    (its "files" sub-tree); an error, an empty tree or anything else keeps
//    every log and the date.
//  - The machine identifier sent as "AnonRefID" never holds the host name: in
//    the maker's domain it is "davrel_" + the first 32 hexadecimal digits of
//    SHA-256(16 random bytes, then the host name in UTF-8); the random bytes
//    are never stored, so the identifier cannot be traced back to the host.
//    An identifier stored by an earlier version in the old form "davrel_" +
//    host name, or one that is not a plain name (letters, digits, "_", "-",
//    at most 64 characters), is replaced.
//  - The default server address is the setting "DefaultServerAddress" of the
//    group (default kDefaultServerAddress), the default port the setting
//    "DefaultServerPort" (default 443).
//  - A log never replaces another: a file name already taken gets a later
//    time. A log folder that cannot be made or written, a full disk and an
//    unreadable (empty or zero-filled) finished log each give a journal line;
//    no other log is lost.
//  - startSendingUsageData says what it did, and starts no second upload
//    while one is waiting for its reply.
#pragma once

#include "uikit_export.h"
#include "update/updateservercomm.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>

class QFile;

class UIKIT_EXPORT AbstractUsageStatisticsSingleton : public QObject
{
    Q_OBJECT
public:
    // The server address used when "OverrideServerAddress" is stored empty
    // and "DefaultServerAddress" is not set: a name that never resolves, so
    // that an installation without a configured server sends nothing.
    static const char* const kDefaultServerAddress;

    // What startSendingUsageData did.
    enum class UploadStart {
        Started,          // a request is on its way; uploadFinished follows
        NoConsent,        // the user has not consented: nothing sent
        AlreadySentToday, // an upload was acknowledged today (or later)
        NoLog,            // no log was made in this run, so no log folder
        Busy,             // an earlier upload still waits for its reply
    };

    static AbstractUsageStatisticsSingleton* instance();
    // Clears gAbstractUsageStatisticsSingleton, then deletes the instance.
    static void cleanup();

    AbstractUsageStatisticsSingleton();
    ~AbstractUsageStatisticsSingleton() override;

    void createLogFile();
    // createLogFile(), then the creation event (once).
    void recreateLogFile();
    // Records one event: the journal at WRITE and the current log. Exported
    // for QString only.
    template <typename T>
    void logUseEvent(T event, bool once = false);
    // Closes the current log and deletes its file.
    void closeAndRemoveCurrentLog();

    // True until the user has answered: the consent is not stored as a
    // readable answer.
    static bool firstTimeRunningUsage();
    // The user's consent; never writes the setting.
    static bool allowLogFilesForUser();
    // Stores the answer; giving consent starts a new log, withdrawing it
    // removes the current one. An answer that cannot be stored changes
    // nothing (allowLogFilesForUser() tells the answer that holds) and
    // returns the reason; empty when stored.
    QString setAllowLogFilesForUser(bool allow);
    static QString allowLogFilesForDev();
    static void setAllowLogFilesForDevToDefault();
    static bool allowedToDeleteLogFiles();
    // Applies "OverrideServerAddress" and "OverrideServerPort" (each only
    // when stored; stored empty: the default address, port 443).
    static void overrideServerAndPort(QString& address, int& port);
    // "DefaultServerAddress" and "DefaultServerPort" of the group, or their
    // defaults.
    static QString defaultServerAddress();
    static int defaultServerPort();
    // The date of the last acknowledged upload; null when none (or
    // unreadable).
    static QDate usageDataSentOn();
    // The folder of the logs (the application's local data folder +
    // "/UsageLogs/").
    static QString logFolderPath();
    // The stored machine identifier, or empty; never makes one.
    static QString storedMachineIdentifier();
    // The identifier a machine gets when none is stored (see above).
    static QString makeMachineIdentifier(const QString& localDomainName, const QString& localHostName);

    // Starts the daily upload of the finished logs.
    UploadStart startSendingUsageData(UpdateServerOptions options);
    // Deletes those of the given files that are finished logs of these
    // statistics (in the log folder, named prefix ... ".log", not the current
    // log), when allowedToDeleteLogFiles(); returns the paths deleted.
    QStringList removeLogFiles(const QStringList& sentPaths);
    // Waits up to timeoutMs for a pending reply (0: not at all), then ends
    // the upload client. A reply that came in meanwhile is handled first.
    void terminateServerConnection(int timeoutMs);
    // The waits of the upload client made from now on
    // (UpdateServerComm::setTimeouts); 0 keeps its default.
    void setUploadTimeouts(int connectMs, int replyMs);

    QString logFilePath() const { return m_logFilePath; }
    bool hasOpenLog() const;
    bool replyReceived() const { return m_replyReceived.load(); }

signals:
    // The result of an upload: acknowledged or not, the files the server
    // acknowledged, those deleted, and the server's or client's error text
    // (empty when acknowledged, or when there was nothing to send).
    void uploadFinished(bool acknowledged, const QStringList& sentFiles, const QStringList& removedFiles,
                        const QString& error);

protected:
    // First part of every log file name; selects the logs to upload.
    virtual QString logFilePrefix() const = 0;
    // Written (once) into a log made by recreateLogFile.
    virtual QString logCreationEvent() const = 0;
    // Logging this event closes the current log.
    virtual QString logClosingEvent() const = 0;
    // Header text after the operating-system line; empty writes nothing.
    virtual QString logHeaderExtra() const = 0;

private slots:
    void handleReplyFromServer(const davrel::SettingsFile& settingsFile);

private:
    QString machineIdentifier();
    bool writeToLog(const QByteArray& bytes);
    void releaseLogFile();
    bool isFinishedLog(const QString& path) const;
    void deliverPendingReply();

    QFile* m_logFile = nullptr;
    QString m_logFilePath;
    QString m_logFolder;
    UpdateServerComm* m_comm = nullptr;
    QSet<QString> m_onceEvents;
    std::atomic<bool> m_replyReceived{true};

    QPointer<ServerRequest> m_request;
    bool m_lastUploadFailed = false;
    bool m_terminating = false;
    bool m_destroying = false;
    int m_connectTimeoutMs = 0;
    int m_replyTimeoutMs = 0;
};

// The one instance of logUseEvent (exported with its class).
extern template void AbstractUsageStatisticsSingleton::logUseEvent<QString>(QString event, bool once);

// The process-wide instance; the host's subclass stores it here.
UIKIT_EXPORT extern AbstractUsageStatisticsSingleton* gAbstractUsageStatisticsSingleton;
