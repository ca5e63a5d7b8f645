/*
 * Keeps a consent-bound usage log for the application and uploads finished logs. Consent is read
 * from the settings again at each step, so an answer changed from outside takes effect with the
 * next event. A log is opened with a header, gets one time-stamped line per event and is released
 * after the closing event. An upload needs a log path from an earlier createLogFile(); it runs on
 * a request thread, and its reply is queued back to this object, where acknowledged logs are
 * deleted and the date is stored. m_replyReceived ties these together: a new start, a withdrawn
 * consent and terminateServerConnection() all look at it.
 */
#include "usage/abstractusagestatisticssingleton.h"

#include <davrel_handover.h>
#include <davrel_settingsstore.h>
#include <journaller.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <exception>
#include <thread>

// cleanup() and the destructor set this back to null, so callers of instance() have to expect
// null.
AbstractUsageStatisticsSingleton* gAbstractUsageStatisticsSingleton = nullptr;

// The last fallback, used when the stored default address is missing or blank.
const char* const AbstractUsageStatisticsSingleton::kDefaultServerAddress = "usage.davrel.invalid";

namespace {

// Group of the keys that go through groupKey(), for example "UsageStatistics/DeleteLogFiles".
const char* const USAGE_REGISTRY_GROUP = "UsageStatistics";
const char* const ALLOW_USAGE_FOR_USERS_REG_KEY = "AllowUsageLogsForUsers";
const char* const DELETE_LOGS_REG_KEY = "DeleteLogFiles";
const char* const LAST_SENDING_REG_KEY = "UsageDataWasSentOn";
const char* const OVERRIDE_SERVER_ADDRESS_REG_KEY = "OverrideServerAddress";
const char* const OVERRIDE_SERVER_PORT_REG_KEY = "OverrideServerPort";
const char* const DEFAULT_SERVER_ADDRESS_REG_KEY = "DefaultServerAddress";
const char* const DEFAULT_SERVER_PORT_REG_KEY = "DefaultServerPort";
// Not a key of the group above: it takes the application-name place in a QSettings of the
// organization, so the identifier lives apart from the application's own settings.
// SYSTEM_GUID_REG_KEY is the key inside that store.
const char* const GUID_REG_KEY = "GUID";
const char* const SYSTEM_GUID_REG_KEY = "SystemUniqueID";
const char* const DEFAULT_VALUE = "default";
const char* const DAVREL_GUID_PREFIX = "davrel";
const char* const LOG_FILE_EXTENSION = ".log";
const char* const LOG_FOLDER = "UsageLogs";
const char* const CLOSED_SUFFIX = "_closed";
const char* const BUILD_TEXT = "20260430.12";
const char* const REVISION_TEXT = "1777549956";
constexpr int kDefaultPort = 443;
// Longest single wait in terminateServerConnection() before the reply flag and the deadline are
// looked at again.
constexpr int kTerminateSliceMs = 100;
constexpr int kTerminateSleepMs = 120;

std::string text(const QString& s)
{
    return s.toUtf8().toStdString();
}

QString groupKey(const char* key)
{
    return QString::fromLatin1(USAGE_REGISTRY_GROUP) + QLatin1Char('/') + QString::fromLatin1(key);
}

// Three states, because a missing answer is read differently per setting: logging needs Given,
// while deleting logs needs only that the answer is not Refused.
enum class Answer { NotAsked, Given, Refused };

// A stored bool: a bool value, or the text "true"/"1" or "false"/"0" (any
// case, blanks around ignored); anything else is no answer.
Answer readAnswer(const QVariant& v)
{
    if (!v.isValid())
        return Answer::NotAsked;
    // Some QSettings backends, such as INI files, hand a stored bool back as text, hence the text
    // comparison below as well.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? Answer::Given : Answer::Refused;
    const QString t = v.toString().trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1"))
        return Answer::Given;
    if (t == QLatin1String("false") || t == QLatin1String("0"))
        return Answer::Refused;
    // A text such as "yes" ends here: logging stays off and firstTimeRunningUsage() is true.
    return Answer::NotAsked;
}

Answer consentAnswer()
{
    QSettings s;
    return readAnswer(s.value(groupKey(ALLOW_USAGE_FOR_USERS_REG_KEY)));
}

// A name fit for a file name and a log line: letters, digits, "_" and "-".
bool isPlainIdentifier(const QString& id)
{
    // Both forms from makeMachineIdentifier() fit: a UUID without braces has 36 characters, the
    // prefixed form 7 + 32 = 39. A dot, a blank or a brace does not pass.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return plain.match(id).hasMatch();
}

// One line of a log: no line break inside.
QString oneLine(QString s)
{
    // The pair goes first, so that "a\r\nb" becomes "a b" with one blank instead of two.
    s.replace(QLatin1String("\r\n"), QLatin1String(" "));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return s;
}

QString variantText(const davrel::Variant* v)
{
    // A null pointer, a value whose conversion throws and an empty value all give the same empty
    // text; callers cannot tell them apart.
    if (!v)
        return QString();
    try {
        return QString::fromStdString(v->toStdString());
    } catch (const std::exception&) {
        return QString();
    }
}

} // namespace

// ---- the instance ---------------------------------------------------------------

AbstractUsageStatisticsSingleton* AbstractUsageStatisticsSingleton::instance()
{
    return gAbstractUsageStatisticsSingleton;
}

void AbstractUsageStatisticsSingleton::cleanup()
{
    if (AbstractUsageStatisticsSingleton* s = gAbstractUsageStatisticsSingleton) {
        // Cleared before the delete, so code that runs during the destruction gets null from
        // instance() instead of a half-destroyed object.
        gAbstractUsageStatisticsSingleton = nullptr;
        delete s;
    }
}

AbstractUsageStatisticsSingleton::AbstractUsageStatisticsSingleton() = default;

AbstractUsageStatisticsSingleton::~AbstractUsageStatisticsSingleton()
{
    // The host's hooks are gone already: nothing below may call them.
    m_destroying = true;
    // The connection ends first, while the members its requests may still use exist. The 0 skips
    // the wait for a reply.
    terminateServerConnection(0);
    if (m_logFile) {
        m_logFile->flush();
        m_logFile->close();
        delete m_logFile;
        m_logFile = nullptr;
    }
    // An instance deleted directly, not through cleanup(), must not leave a dangling global;
    // another registered instance is left alone.
    if (gAbstractUsageStatisticsSingleton == this)
        gAbstractUsageStatisticsSingleton = nullptr;
}

bool AbstractUsageStatisticsSingleton::hasOpenLog() const
{
    return m_logFile != nullptr;
}

// ---- settings ---------------------------------------------------------------------

bool AbstractUsageStatisticsSingleton::firstTimeRunningUsage()
{
    return consentAnswer() == Answer::NotAsked;
}

bool AbstractUsageStatisticsSingleton::allowLogFilesForUser()
{
    return consentAnswer() == Answer::Given;
}

QString AbstractUsageStatisticsSingleton::setAllowLogFilesForUser(bool allow)
{
    // Read before the new answer is stored, to tell a change from a repeated answer.
    const bool before = allowLogFilesForUser();
    // An answer that could not be stored changes nothing: the file keeps
    // the stored answer, and the logs stay as they are.
    const QString fileName = QSettings().fileName();
    // An empty text means the answer was stored; otherwise it is the reason of the failure, passed
    // on to the caller.
    const QString failure = davrel::storeSetting(fileName, groupKey(ALLOW_USAGE_FOR_USERS_REG_KEY), allow);
    if (!failure.isEmpty()) {
        DAVREL_LOG(davrel::JL_ERROR,
                   "Could not store the usage-statistics consent in " << text(fileName) << ": " << text(failure));
        return failure;
    }
    // A first refusal also returns here, since "not asked" counts as false in before; a first
    // consent goes on and opens a log.
    if (before == allow)
        return QString();
    if (allow) {
        recreateLogFile();
        return QString();
    }
    m_onceEvents.clear();
    closeAndRemoveCurrentLog();
    // Nothing more is sent either.
    if (m_comm && !m_replyReceived.load())
        terminateServerConnection(0);
    return QString();
}

QString AbstractUsageStatisticsSingleton::allowLogFilesForDev()
{
    return QString::fromLatin1(DEFAULT_VALUE);
}

// Nothing to reset: allowLogFilesForDev() returns a constant.
void AbstractUsageStatisticsSingleton::setAllowLogFilesForDevToDefault() {}

bool AbstractUsageStatisticsSingleton::allowedToDeleteLogFiles()
{
    QSettings s;
    // A missing or unreadable setting allows deletion, the opposite of the consent, where it means
    // no.
    return readAnswer(s.value(groupKey(DELETE_LOGS_REG_KEY))) != Answer::Refused;
}

QString AbstractUsageStatisticsSingleton::defaultServerAddress()
{
    QSettings s;
    const QString address = s.value(groupKey(DEFAULT_SERVER_ADDRESS_REG_KEY)).toString().trimmed();
    return address.isEmpty() ? QString::fromLatin1(kDefaultServerAddress) : address;
}

int AbstractUsageStatisticsSingleton::defaultServerPort()
{
    QSettings s;
    bool ok = false;
    const int port = s.value(groupKey(DEFAULT_SERVER_PORT_REG_KEY)).toString().trimmed().toInt(&ok);
    // Anything outside 1..65535 or not a number gives 443, for example "0", "65536" or an empty
    // text.
    return ok && port > 0 && port <= 65535 ? port : kDefaultPort;
}

// Address and port are decided separately. Without the key the caller's value stays; a blank
// override selects the stored default; any other text replaces the value. A port such as "70000"
// is logged and leaves the caller's port.
void AbstractUsageStatisticsSingleton::overrideServerAndPort(QString& address, int& port)
{
    QSettings s;
    const QString addressKey = groupKey(OVERRIDE_SERVER_ADDRESS_REG_KEY);
    if (s.contains(addressKey)) {
        const QString stored = s.value(addressKey).toString().trimmed();
        address = stored.isEmpty() ? defaultServerAddress() : stored;
    }
    const QString portKey = groupKey(OVERRIDE_SERVER_PORT_REG_KEY);
    if (s.contains(portKey)) {
        const QString stored = s.value(portKey).toString().trimmed();
        if (stored.isEmpty()) {
            port = defaultServerPort();
        } else {
            bool ok = false;
            const int value = stored.toInt(&ok);
            if (ok && value > 0 && value <= 65535)
                port = value;
            else
                DAVREL_LOG(davrel::JL_ALERT, "Ignoring the unreadable usage server port \"" << text(stored) << "\"");
        }
    }
}

QDate AbstractUsageStatisticsSingleton::usageDataSentOn()
{
    QSettings s;
    // The format has to match the one handleReplyFromServer() writes. A missing or unreadable date
    // comes back invalid, which startSendingUsageData() takes as "not sent yet".
    return QDate::fromString(s.value(groupKey(LAST_SENDING_REG_KEY)).toString(), Qt::TextDate);
}

QString AbstractUsageStatisticsSingleton::logFolderPath()
{
    // The closing slash matters: createLogFile() appends the file name directly to this text.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QLatin1Char('/')
           + QString::fromLatin1(LOG_FOLDER) + QLatin1Char('/');
}

// ---- the machine identifier -----------------------------------------------------------

QString AbstractUsageStatisticsSingleton::storedMachineIdentifier()
{
    QSettings s(QCoreApplication::organizationName(), QString::fromLatin1(GUID_REG_KEY));
    // Only reads: unlike machineIdentifier() it neither creates nor repairs an identifier, so the
    // result may be empty.
    return s.value(QString::fromLatin1(SYSTEM_GUID_REG_KEY)).toString();
}

QString AbstractUsageStatisticsSingleton::makeMachineIdentifier(const QString& localDomainName,
                                                                const QString& localHostName)
{
    const QString maker = QString::fromLatin1(DAVREL_GUID_PREFIX);
    // A match anywhere in the domain name and in any case selects the prefixed form; other
    // machines get a random UUID.
    if (localDomainName.contains(maker, Qt::CaseInsensitive)) {
        // Marks a machine of the maker's own network without naming it.
        quint32 salt[4];
        // 4 x 32 bits give 16 random bytes, hashed together with the host name. The same host
        // therefore gets a different result on each call, and the identifier is stable only once
        // it has been stored.
        QRandomGenerator::system()->fillRange(salt);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(salt), qsizetype(sizeof salt)));
        hash.addData(localHostName.toUtf8());
        // The digest has 64 hex digits; the first 32 are kept.
        return maker + QLatin1Char('_') + QString::fromLatin1(hash.result().toHex().left(32));
    }
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Returns the stored identifier when it is usable, and otherwise makes and stores a new one. A
// failed store is only logged: the identifier is returned all the same, and after a failed store
// of a new one the next call makes another.
QString AbstractUsageStatisticsSingleton::machineIdentifier()
{
    QSettings s(QCoreApplication::organizationName(), QString::fromLatin1(GUID_REG_KEY));
    const QString key = QString::fromLatin1(SYSTEM_GUID_REG_KEY);
    QString id = s.value(key).toString();
    // Kept from before the braces go, so that the settings are written again only when the text
    // changed: "{ab-1}" is stored back as "ab-1", a plain "ab-1" is not.
    const QString stored = id;
    if (id.contains(QLatin1Char('{')) && id.contains(QLatin1Char('}'))) {
        id.remove(QLatin1Char('{'));
        id.remove(QLatin1Char('}'));
    }
    const QString host = QHostInfo::localHostName();
    const QString legacy = QString::fromLatin1(DAVREL_GUID_PREFIX) + QLatin1Char('_') + host;
    // True for the prefix and host name alone or followed by a dot. With host "pc1", "davrel_pc1"
    // and "davrel_pc1.lan" match, "davrel_pc12" does not. The size comparison comes first, so at()
    // is not reached past the end.
    const bool namesHost = !host.isEmpty() && id.startsWith(legacy, Qt::CaseInsensitive)
                           && (id.size() == legacy.size() || id.at(legacy.size()) == QLatin1Char('.'));
    if (!id.isEmpty() && !namesHost && isPlainIdentifier(id)) {
        if (id != stored) {
            const QString failure = davrel::storeSetting(s.fileName(), key, id);
            if (!failure.isEmpty())
                DAVREL_LOG(davrel::JL_ERROR, "Could not store the machine identifier in " << text(s.fileName()) << ": "
                                                                                            << text(failure));
        }
        return id;
    }
    if (!id.isEmpty())
        DAVREL_LOG(davrel::JL_ALERT, "The stored machine identifier "
                                         << (namesHost ? "names the host" : "is not a plain name") << ": replaced");
    id = makeMachineIdentifier(QHostInfo::localDomainName(), host);
    const QString failure = davrel::storeSetting(s.fileName(), key, id);
    if (!failure.isEmpty())
        DAVREL_LOG(davrel::JL_ERROR,
                   "Could not store the machine identifier in " << text(s.fileName()) << ": " << text(failure));
    return id;
}

// ---- the log ----------------------------------------------------------------------------

bool AbstractUsageStatisticsSingleton::writeToLog(const QByteArray& bytes)
{
    // False without an open log, after a short write or when the flush fails. Flushing each time
    // hands every line to the system at once instead of leaving it in QFile's buffer.
    return m_logFile && m_logFile->write(bytes) == bytes.size() && m_logFile->flush();
}

// Sets m_logFile to null, which the other methods read as "no open log". m_logFilePath stays,
// because an upload and the folder checks still need it.
void AbstractUsageStatisticsSingleton::releaseLogFile()
{
    if (!m_logFile)
        return;
    m_logFile->close();
    delete m_logFile;
    m_logFile = nullptr;
}

// Ends with either an open log that has its whole header, or no open log; failures are only
// logged. Without consent it returns before touching a log that is still open; the next
// logUseEvent() removes that one.
void AbstractUsageStatisticsSingleton::createLogFile()
{
    m_onceEvents.clear();
    if (!allowLogFilesForUser())
        return;
    // A log still open becomes a finished log.
    if (m_logFile) {
        m_logFile->flush();
        releaseLogFile();
    }
    const QString id = machineIdentifier();
    m_logFolder = logFolderPath();
    qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // Gives folder, prefix, identifier, "_", milliseconds and ".log". It reads m_logFolder through
    // this, so the folder has to be set before the first call.
    const auto pathAt = [&](qint64 t) {
        return m_logFolder + logFilePrefix() + id + QLatin1Char('_') + QString::number(t)
               + QString::fromLatin1(LOG_FILE_EXTENSION);
    };
    m_logFilePath = pathAt(ms);
    if (!QDir().mkpath(m_logFolder)) {
        DAVREL_LOG(davrel::JL_ERROR, "Could not create the usage log folder " << text(m_logFolder));
        return;
    }
    auto* file = new QFile;
    for (int attempt = 0;; ++attempt) {
        file->setFileName(m_logFilePath);
        // Never over another log (two logs begun in the same millisecond).
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        // Only a name already taken is worth another try, with the time one millisecond later. Any
        // other cause, such as a missing permission, ends the loop at once; so does the 1001st
        // failed open.
        if (!QFileInfo::exists(m_logFilePath) || attempt >= 1000) {
            DAVREL_LOG(davrel::JL_ERROR,
                       "Could not create the usage log " << text(m_logFilePath) << ": " << text(file->errorString()));
            delete file;
            return;
        }
        m_logFilePath = pathAt(++ms);
    }
    // Set only after the file was opened, so a non-null m_logFile means an open log.
    m_logFile = file;

    QSettings locale(QCoreApplication::organizationName(), QStringLiteral("Locale"));
    // The arguments go in with one arg() call, so a "%2" inside the version text is not taken for
    // a placeholder. A pointer size of 8 gives "64 bit".
    QString header = QStringLiteral("Version %1 build %2, rev %3. %4 bit\n")
                         .arg(oneLine(QCoreApplication::applicationVersion()), QString::fromLatin1(BUILD_TEXT),
                              QString::fromLatin1(REVISION_TEXT), QString::number(QT_POINTER_SIZE * 8));
    header += QStringLiteral("AnonRefID: ") + id + QLatin1Char('\n');
    header += QStringLiteral("OS: %1 %2\n").arg(QSysInfo::productType(), QSysInfo::productVersion());
    // Goes in as returned, without oneLine(), so it may span several lines.
    const QString extra = logHeaderExtra();
    if (!extra.isEmpty())
        header += extra + QLatin1Char('\n');
    const QLocale english(QLocale::English);
    header += QStringLiteral("Date: ") + english.toString(QDate::currentDate(), QStringLiteral("yyyy-MM-dd"))
              + QLatin1Char('\n');
    header += QStringLiteral("Language: ")
              + oneLine(locale.value(QStringLiteral("ChosenLocale"), QStringLiteral("en")).toString())
              + QStringLiteral("\n\n");
    header += QStringLiteral("Events:\n");
    if (!writeToLog(header.toUtf8())) {
        DAVREL_LOG(davrel::JL_ERROR,
                   "Could not write the usage log " << text(m_logFilePath) << ": " << text(m_logFile->errorString()));
        // A log without a complete header is not kept.
        closeAndRemoveCurrentLog();
    }
}

void AbstractUsageStatisticsSingleton::recreateLogFile()
{
    createLogFile();
    // createLogFile() has just emptied m_onceEvents when this runs, so the once-only creation
    // event is written to each new log.
    logUseEvent(logCreationEvent(), true);
}

void AbstractUsageStatisticsSingleton::closeAndRemoveCurrentLog()
{
    if (!m_logFile)
        return;
    // Taken from the file object, since it names the file actually open; needed before
    // releaseLogFile() deletes that object.
    const QString path = m_logFile->fileName();
    // Closed before the removal, because Windows does not delete a file that is still open this
    // way.
    m_logFile->close();
    if (!QFile::remove(path) && QFileInfo::exists(path))
        DAVREL_LOG(davrel::JL_ALERT, "Could not delete the usage log " << text(path));
    releaseLogFile();
}

// Checks the consent, then the once rule, then writes to the journal and last to the log. Without
// an open log the event still reaches the journal.
template <typename T>
void AbstractUsageStatisticsSingleton::logUseEvent(T event, bool once)
{
    const QString e(event);
    if (!allowLogFilesForUser()) {
        // Consent withdrawn (also outside this object): the log goes now.
        if (m_logFile) {
            DAVREL_LOG(davrel::JL_ALERT, "Usage statistics are no longer allowed: the current log is removed");
            closeAndRemoveCurrentLog();
        }
        return;
    }
    if (once) {
        if (m_onceEvents.contains(e))
            return;
        // Marked before anything is written: an event with once set counts as logged even when no
        // log is open or the write fails. createLogFile() clears the set.
        m_onceEvents.insert(e);
    }
    DAVREL_LOG_FN(davrel::JL_WRITE, "logUseEvent<QString>", text(oneLine(e)));
    if (!m_logFile)
        return;
    // One line per event, such as "1700000000000 name"; oneLine() keeps an event with line breaks
    // from becoming several entries.
    const QByteArray line =
        (QString::number(QDateTime::currentMSecsSinceEpoch()) + QLatin1Char(' ') + oneLine(e) + QLatin1Char('\n'))
            .toUtf8();
    if (!writeToLog(line)) {
        DAVREL_LOG(davrel::JL_ERROR,
                   "Could not write the usage log " << text(m_logFilePath) << ": " << text(m_logFile->errorString()));
        // After a failed write the whole log goes, as it may end in a partial line.
        closeAndRemoveCurrentLog();
        return;
    }
    // Compared after the write, so the closing event is the log's last line. Later events reach
    // only the journal until a new log is created.
    if (e == logClosingEvent()) {
        releaseLogFile();
        // Only the remembered path changes, the file is not renamed here. The folder taken from
        // this path by isFinishedLog() and the reply handler stays the same.
        m_logFilePath += QString::fromLatin1(CLOSED_SUFFIX);
    }
}

// The template's body is in this file only, so other files can link against just the types
// instantiated here.
template void AbstractUsageStatisticsSingleton::logUseEvent<QString>(QString event, bool once);

// ---- the upload -------------------------------------------------------------------------

void AbstractUsageStatisticsSingleton::setUploadTimeouts(int connectMs, int replyMs)
{
    // 0 or less means "not set". The values are read when a client is made, so a client that
    // already exists keeps its own.
    m_connectTimeoutMs = connectMs;
    m_replyTimeoutMs = replyMs;
}

// The result names the first check that stopped the upload. options is a copy, so the overrides do
// not reach the caller's object; they also matter only when a new client is made, as a reused one
// keeps the options it was built with.
AbstractUsageStatisticsSingleton::UploadStart AbstractUsageStatisticsSingleton::startSendingUsageData(
    UpdateServerOptions options)
{
    overrideServerAndPort(options.address, options.port);
    if (!allowLogFilesForUser())
        return UploadStart::NoConsent;
    const QDate last = usageDataSentOn();
    // Blocks a second upload on the same day. With the 5th stored, the 5th is refused and the 6th
    // goes on; a stored date in the future blocks until it has passed.
    if (last.isValid() && QDate::currentDate() <= last)
        return UploadStart::AlreadySentToday;
    if (m_logFilePath.isEmpty())
        return UploadStart::NoLog;
    if (m_request && !m_replyReceived.load())
        return UploadStart::Busy;
    // A client whose connection failed stays unusable: a new one is made.
    if (m_comm && m_lastUploadFailed)
        terminateServerConnection(0);
    if (!m_comm) {
        m_comm = new UpdateServerComm(this, options);
        // Once either limit is set, both must be passed, so the other gets its fallback: limits of
        // 5000 and 0 become 5000 and 60000.
        if (m_connectTimeoutMs > 0 || m_replyTimeoutMs > 0)
            m_comm->setTimeouts(m_connectTimeoutMs > 0 ? m_connectTimeoutMs : 15000,
                                m_replyTimeoutMs > 0 ? m_replyTimeoutMs : 60000);
    }
    // From here until the reply has been handled, another start returns Busy.
    m_replyReceived = false;
    auto* request = new SendUsageDataToServer(*m_comm, this, m_logFilePath, logFilePrefix());
    // Connected before the start, so that a quick reply is not missed. Queued, because the signal
    // comes from the request's thread while the handler changes members of this object.
    connect(request, &ServerRequest::reply, this, &AbstractUsageStatisticsSingleton::handleReplyFromServer,
            Qt::QueuedConnection);
    m_request = request;
    request->start(QThread::InheritPriority);
    return UploadStart::Started;
}

// Guards the deletion: the file must lie directly in the log folder, have the name of a usage log
// and not be the log still open.
bool AbstractUsageStatisticsSingleton::isFinishedLog(const QString& path) const
{
    const QFileInfo file(path);
    const QString folder = m_logFilePath.isEmpty() ? logFolderPath() : QFileInfo(m_logFilePath).absolutePath();
    // The added slash makes QFileInfo treat the whole text as a folder: "/a/UsageLogs/" gives
    // "/a/UsageLogs", without the slash it would give "/a".
    if (QDir::cleanPath(file.absolutePath()) != QDir::cleanPath(QFileInfo(folder + QLatin1Char('/')).absolutePath()))
        return false;
    const QString name = file.fileName();
    if (!UpdateServerComm::isUsageLogName(name, logFilePrefix()))
        return false;
    return !(m_logFile && file.absoluteFilePath() == QFileInfo(m_logFile->fileName()).absoluteFilePath());
}

// The paths come from the reply, so each one is checked before it is deleted. The result holds
// only files deleted here; one that was already gone is neither listed nor reported.
QStringList AbstractUsageStatisticsSingleton::removeLogFiles(const QStringList& sentPaths)
{
    QStringList removed;
    if (!allowedToDeleteLogFiles())
        return removed;
    for (const QString& path : sentPaths) {
        if (!isFinishedLog(path)) {
            DAVREL_LOG(davrel::JL_ALERT, "Not deleting " << text(path) << ": not a finished usage log");
            continue;
        }
        if (QFile::remove(path))
            removed << path;
        else if (QFileInfo::exists(path))
            DAVREL_LOG(davrel::JL_ALERT, "Could not delete the usage log " << text(path));
    }
    return removed;
}

// Tells four replies apart: an error, an acknowledgement, any other content (a failure too) and an
// empty reply. Only an acknowledgement deletes logs and stores the date, so after a failure
// another upload may start on the same day, with a new client because of m_lastUploadFailed.
void AbstractUsageStatisticsSingleton::handleReplyFromServer(const davrel::SettingsFile& settingsFile)
{
    // Qt's copy of the reply, made on the request thread; queued to this
    // thread (see SettingsFile's copy constructor).
    davrel::handOverAcquire(&settingsFile);
    using davrel::SettingsFile;
    QStringList sent;
    QStringList removed;
    QString error;
    bool acknowledged = false;
    if (settingsFile.hasSubTree(updateserver::ERROR_SECTION)) {
        error = variantText(settingsFile.findValue("error.message"));
        if (error.isEmpty())
            error = QStringLiteral("Usage upload failed");
        m_lastUploadFailed = true;
        DAVREL_LOG(davrel::JL_ERROR, "Usage upload failed, the logs stay: " << text(error));
    } else if (variantText(settingsFile.findValue("acknowledged")) == QLatin1String("true")) {
        acknowledged = true;
        m_lastUploadFailed = false;
        SettingsFile::SortedValueMap files;
        settingsFile.subTree("files").getAll(files, std::string());
        for (const auto& f : files)
            sent << variantText(&f.second);
        // Values that could not be turned into text came back empty and name no file.
        sent.removeAll(QString());
        removed = removeLogFiles(sent);
        {
            const QString fileName = QSettings().fileName();
            // Stored even when logs could not or may not be deleted, since the upload itself
            // succeeded.
            const QString failure = davrel::storeSetting(fileName, groupKey(LAST_SENDING_REG_KEY),
                                                         QDate::currentDate().toString(Qt::TextDate));
            if (!failure.isEmpty())
                DAVREL_LOG(davrel::JL_ERROR,
                           "Could not store the date of the upload in " << text(fileName) << ": " << text(failure));
        }
        // What was left out (unreadable, empty or zero-filled logs, or logs
        // finished during the upload) stays for the next upload.
        const QString folder = m_logFilePath.isEmpty() ? logFolderPath() : QFileInfo(m_logFilePath).absolutePath();
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString path = dir.filePath(name);
            if (!sent.contains(path) && isFinishedLog(path))
                DAVREL_LOG(davrel::JL_ALERT, "The usage log " << text(name) << " was not part of the upload; it stays");
        }
    } else if (!settingsFile.empty()) {
        m_lastUploadFailed = true;
        error = QStringLiteral("Unexpected answer to the usage upload");
        DAVREL_LOG(davrel::JL_ERROR, text(error) << ", the logs stay");
    }
    // else: there was nothing to send; nothing changes.
    m_replyReceived = true;
    // Emitted for an empty reply too, then with acknowledged false and no error. m_replyReceived
    // is already true, so a connected slot may start the next upload.
    emit uploadFinished(acknowledged, sent, removed, error);
}

// Runs only the calls queued to this object, at once and without an event loop; other kinds of
// events stay queued. Must be called on this object's thread.
void AbstractUsageStatisticsSingleton::deliverPendingReply()
{
    // The replies of the ended requests are queued to this object already.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// Waits up to timeoutMs for the reply, ends the client, deletes it and then handles replies still
// queued. With 0 it does not wait for the reply first.
void AbstractUsageStatisticsSingleton::terminateServerConnection(int timeoutMs)
{
    if (!m_comm || m_terminating)
        return;
    // The event loop and the queued replies below can run code that calls this method again; the
    // flag makes such a call return at once, so the client is not deleted twice.
    m_terminating = true;
    if (timeoutMs > 0 && !m_replyReceived.load()) {
        const QDeadlineTimer deadline(timeoutMs);
        while (!m_replyReceived.load() && !deadline.hasExpired()) {
            QEventLoop loop;
            // At least 1 ms, at most 100: without a reply, 250 ms are waited in slices of about
            // 100, 100 and 50.
            const int slice = int(qBound(qint64(1), deadline.remainingTime(), qint64(kTerminateSliceMs)));
            QTimer::singleShot(slice, &loop, &QEventLoop::quit);
            // The loop is the receiver, so the connection goes away with it at the end of each
            // turn.
            connect(this, &AbstractUsageStatisticsSingleton::uploadFinished, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    m_comm->terminate();
    std::this_thread::sleep_for(std::chrono::milliseconds(kTerminateSleepMs));
    // Waits for the requests still running on it.
    delete m_comm;
    // Null before the queued replies are handled, so a slot that starts a new upload from there
    // gets a new client instead of the deleted one.
    m_comm = nullptr;
    if (!m_destroying)
        deliverPendingReply();
    m_terminating = false;
}
