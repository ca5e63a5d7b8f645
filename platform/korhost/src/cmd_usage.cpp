// korhost usage: the host's usage statistics (libuikit's
// AbstractUsageStatisticsSingleton through korhost's own subclass).
//
//   korhost usage status                  consent, log folder, logs, last upload, server (JSON)
//   korhost usage consent on|off          stores the user's answer; "on" begins a log (korhost's
//                                         start and end events), "off" removes the current one
//   korhost usage upload --server HOST:PORT [--ca FILE]
//                                         one run of the host: a new log, the daily upload of the
//                                         finished logs (HOST:PORT is the host's default server;
//                                         the user's override settings apply as in the host and are
//                                         never written), the result as JSON
//
// The settings are the host's own (organisation "Davrel", application
// "korhost"); status writes nothing. Exit status 1: no consent, or the upload
// failed (it was not acknowledged).

#include "usage/abstractusagestatisticssingleton.h"

#include "commands.h"
#include "updatecommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>

namespace {

const char* const kPrefix = "korhost_usage_";

// korhost's usage statistics: its four texts.
class KorhostUsageStatistics : public AbstractUsageStatisticsSingleton
{
protected:
    QString logFilePrefix() const override { return QString::fromLatin1(kPrefix); }
    QString logCreationEvent() const override { return QStringLiteral("korhost started"); }
    QString logClosingEvent() const override { return QStringLiteral("korhost ended"); }
    QString logHeaderExtra() const override { return QStringLiteral("Host: korhost"); }

public:
    void end() { logUseEvent(logClosingEvent()); }
};

// The instance for one command, installed process-wide; the log it began is
// finished (the closing event) when the command ends.
struct Installed {
    Installed()
    {
        auto* s = new KorhostUsageStatistics;
        gAbstractUsageStatisticsSingleton = s;
        stats = s;
    }
    ~Installed()
    {
        if (stats->hasOpenLog())
            stats->end();
        AbstractUsageStatisticsSingleton::cleanup();
    }
    KorhostUsageStatistics* stats;
};

QString consentText()
{
    if (AbstractUsageStatisticsSingleton::firstTimeRunningUsage())
        return QStringLiteral("not asked");
    return AbstractUsageStatisticsSingleton::allowLogFilesForUser() ? QStringLiteral("given")
                                                                    : QStringLiteral("refused");
}

QJsonArray names(const QStringList& paths)
{
    QJsonArray a;
    for (const QString& p : paths)
        a.append(QFileInfo(p).fileName());
    return a;
}

QJsonArray logNames()
{
    const QDir dir(AbstractUsageStatisticsSingleton::logFolderPath());
    QJsonArray a;
    for (const QString& name : dir.entryList({QString::fromLatin1(kPrefix) + QStringLiteral("*.log")}, QDir::Files,
                                             QDir::Name))
        a.append(name);
    return a;
}

int status(const CommandLine& cl)
{
    UpdateServerOptions server{AbstractUsageStatisticsSingleton::defaultServerAddress(),
                               AbstractUsageStatisticsSingleton::defaultServerPort()};
    if (cl.isSet("server") && !parseServerOption(cl.value("server"), &server))
        return cl.usageError(QStringLiteral("--server needs HOST:PORT"));
    AbstractUsageStatisticsSingleton::overrideServerAndPort(server.address, server.port);
    QJsonObject o;
    o.insert(QStringLiteral("consent"), consentText());
    o.insert(QStringLiteral("logFolder"), AbstractUsageStatisticsSingleton::logFolderPath());
    o.insert(QStringLiteral("logs"), logNames());
    const QDate sent = AbstractUsageStatisticsSingleton::usageDataSentOn();
    o.insert(QStringLiteral("lastUpload"), sent.isValid() ? QJsonValue(sent.toString(Qt::ISODate)) : QJsonValue());
    o.insert(QStringLiteral("deleteLogFiles"), AbstractUsageStatisticsSingleton::allowedToDeleteLogFiles());
    const QString id = AbstractUsageStatisticsSingleton::storedMachineIdentifier();
    o.insert(QStringLiteral("machineId"), id.isEmpty() ? QJsonValue() : QJsonValue(id));
    o.insert(QStringLiteral("server"), QStringLiteral("%1:%2").arg(server.address).arg(server.port));
    return printJson(QJsonDocument(o)) ? 0 : 2;
}

int consent(const CommandLine& cl)
{
    const QString answer = cl.arguments.value(1);
    if (cl.arguments.size() != 2 || (answer != QLatin1String("on") && answer != QLatin1String("off")))
        return cl.usageError(QStringLiteral("usage consent needs on or off"));
    const bool allow = answer == QLatin1String("on");
    const QString before = consentText();
    QString failure;
    {
        Installed usage;
        failure = usage.stats->setAllowLogFilesForUser(allow);
    }
    if (!failure.isEmpty()) {
        // A store whose folder could not be synced after the rename holds
        // the new answer.
        const QString after = consentText();
        printError(QStringLiteral("cannot store the consent in %1: %2; it %3 \"%4\"")
                       .arg(QSettings().fileName(), failure,
                            after == before ? QStringLiteral("stays") : QStringLiteral("is now"), after));
        return 1;
    }
    QJsonObject o;
    o.insert(QStringLiteral("consent"), consentText());
    o.insert(QStringLiteral("logs"), logNames());
    return printJson(QJsonDocument(o)) ? 0 : 2;
}

int upload(const CommandLine& cl)
{
    UpdateServerOptions server;
    if (!parseServerOption(cl.value("server"), &server))
        return cl.usageError(QStringLiteral("--server needs HOST:PORT"));
    if (const int status = prepareTls(cl))
        return status;
    if (!AbstractUsageStatisticsSingleton::allowLogFilesForUser()) {
        printError(QStringLiteral("usage statistics are not allowed (%1): nothing recorded or sent; "
                                  "korhost usage consent on allows them")
                       .arg(consentText()));
        return 1;
    }

    QJsonObject o;
    bool failed = false;
    {
        Installed usage;
        usage.stats->recreateLogFile();
        bool finished = false;
        QObject::connect(usage.stats, &AbstractUsageStatisticsSingleton::uploadFinished, usage.stats,
                         [&](bool acknowledged, const QStringList& sent, const QStringList& removed,
                             const QString& error) {
                             finished = true;
                             // "acknowledged" only for the server's
                             // acknowledgement; a refusal, an unexpected
                             // answer or no connection at all has failed.
                             if (acknowledged)
                                 o.insert(QStringLiteral("result"), QStringLiteral("acknowledged"));
                             else if (error.isEmpty())
                                 o.insert(QStringLiteral("result"), QStringLiteral("nothing to send"));
                             else
                                 o.insert(QStringLiteral("result"), QStringLiteral("failed"));
                             o.insert(QStringLiteral("sent"), names(sent));
                             o.insert(QStringLiteral("removed"), names(removed));
                             if (!error.isEmpty())
                                 o.insert(QStringLiteral("error"), error);
                             failed = !acknowledged && !error.isEmpty();
                         });
        using Start = AbstractUsageStatisticsSingleton::UploadStart;
        switch (usage.stats->startSendingUsageData(server)) {
        case Start::Started:
            // The client bounds its own waits; this only bounds the wait here.
            usage.stats->terminateServerConnection(180000);
            if (!finished) {
                o.insert(QStringLiteral("result"), QStringLiteral("failed"));
                o.insert(QStringLiteral("error"), QStringLiteral("no answer from the update client"));
                failed = true;
            }
            break;
        case Start::AlreadySentToday:
            o.insert(QStringLiteral("result"), QStringLiteral("already sent today"));
            break;
        case Start::NoConsent:
        case Start::NoLog:
        case Start::Busy:
            o.insert(QStringLiteral("result"), QStringLiteral("not started"));
            failed = true;
            break;
        }
    }
    const QDate sent = AbstractUsageStatisticsSingleton::usageDataSentOn();
    o.insert(QStringLiteral("lastUpload"), sent.isValid() ? QJsonValue(sent.toString(Qt::ISODate)) : QJsonValue());
    o.insert(QStringLiteral("logs"), logNames());
    if (!printJson(QJsonDocument(o)))
        return 2;
    if (failed)
        printError(QStringLiteral("usage upload failed: %1").arg(o.value(QStringLiteral("error")).toString()));
    return failed ? 1 : 0;
}

} // namespace

int usageCommand(const CommandLine& cl)
{
    const QString what = cl.arguments.value(0);
    if (what == QLatin1String("status") && cl.arguments.size() == 1)
        return status(cl);
    if (what == QLatin1String("consent"))
        return consent(cl);
    if (what == QLatin1String("upload") && cl.arguments.size() == 1)
        return upload(cl);
    return cl.usageError(QStringLiteral("usage needs status, consent on|off or upload --server HOST:PORT"));
}
