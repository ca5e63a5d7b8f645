// The usage statistics without openssl: consent, the logs and
// their once-events and closing event, the machine identifier, the override
// settings, the handling of the upload's reply fed with trees directly, the
// failures of the log folder and the disk, and the upload's cross-thread
// path against peers that need no certificate (a closed port and a plain TCP
// listener that never finishes the TLS handshake). This file also runs in
// the ThreadSanitizer build. Each test has its own settings, data folder and
// organisation name.
#include "usage/abstractusagestatisticssingleton.h"

#include "korhost_run.h"
#include "updateserver_fixtures.h"

#include <journaller.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include <sys/mount.h>
#include <sys/resource.h>

#include <davrel_spawn.h>

using davrel::SettingsFile;

namespace {

// A concrete statistics object for the tests. The base class asks for the names and header text
// through the virtual hooks below; prefix and extra are plain public fields, so a test can change
// them between two logs. The header text is asked for again with each new log: LogNameAndHeader
// clears extra and the next log has no such line.
class TestStats : public AbstractUsageStatisticsSingleton
{
public:
    // The tests build file names with this prefix too, and LogNameAndHeader spells it out in its
    // pattern, so a change here has to be made there as well.
    QString prefix = QStringLiteral("testapp_usage_");
    QString extra = QStringLiteral("Extra: header text");

    QString logFilePrefix() const override { return prefix; }
    QString logCreationEvent() const override { return QStringLiteral("app started"); }
    // Passing exactly this text to event() records it and then closes the log. Several tests use
    // that to turn the current log into a finished one, so the text and the tests must stay the
    // same.
    QString logClosingEvent() const override { return QStringLiteral("app ended"); }
    QString logHeaderExtra() const override { return extra; }

    // Passes a QString on purpose: the journal names the argument type, and the tests look for
    // lines that begin with "logUseEvent<QString>". With once set, a text already written to the
    // current log is dropped.
    void event(const QString& e, bool once = false) { logUseEvent(e, once); }
    // The upload's result, as the request would deliver it.
    void feed(const SettingsFile& tree)
    {
        // The slot is called by name, so the argument's type has to be spelled with its namespace
        // as the slot declares it, or the call returns false. The direct connection runs the slot
        // inside this call; the caller can check files, settings and signals as soon as feed()
        // returns.
        ASSERT_TRUE(QMetaObject::invokeMethod(this, "handleReplyFromServer", Qt::DirectConnection,
                                              Q_ARG(davrel::SettingsFile, tree)));
    }
};

// A file that is missing or cannot be opened gives an empty array, the same as an empty file.
// Tests for which the difference matters ask QFileInfo::exists as well.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces whatever the file held before. The folder has to exist, since QFile does not make it. A
// failed ASSERT leaves just this helper, not the test that called it; the failure is still
// recorded.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The journal of libuikit, into a file of the test's own.
class JournalCapture
{
public:
    // Installs the journal for the whole process, so one capture at a time. The tests declare it
    // before their TestStats object: locals go in reverse order, so the statistics are destroyed
    // while the journal is still there to write to.
    JournalCapture()
    {
        m_journal = new davrel::Journaller(DvString(m_dir.filePath("journal.log").toStdString()), true, davrel::JL_TRACE);
        m_journal->setFlushLevel(davrel::JL_NONE);
        UpdateServerComm::setJournaller(m_journal);
    }
    // The pointer is taken out of UpdateServerComm before the journal is deleted, so that no later
    // message goes to freed memory. The folder is a member and is removed after this body, when
    // the journal's file is no longer in use.
    ~JournalCapture()
    {
        UpdateServerComm::setJournaller(nullptr);
        delete m_journal;
    }
    // Reads the file through a second handle, so whatever the journal still holds in memory has to
    // be flushed first. Can be called repeatedly; each call gives the whole text so far.
    QString text()
    {
        m_journal->flush();
        return QString::fromUtf8(readAll(m_dir.filePath("journal.log")));
    }

private:
    QTemporaryDir m_dir;
    davrel::Journaller* m_journal = nullptr;
};

// Builds the tree of a successful upload: the answer "true" and, below "files", one entry for each
// path. The value carries the path; the key is the base name with a running number, which keeps
// equal base names apart. For logs ending in _1.log and _2.log the keys end in _10 and _21.
SettingsFile acknowledged(const QStringList& paths)
{
    SettingsFile t;
    t.setSetting("acknowledged", davrel::Variant(std::string("true")));
    int i = 0;
    for (const QString& p : paths)
        t.subTree("files").setSetting(QFileInfo(p).completeBaseName().toStdString() + std::to_string(i++),
                                      davrel::Variant(p.toStdString()));
    return t;
}

// The tree of a failed upload. The message is the part that ReplyTable finds again in the journal,
// behind "the logs stay:".
SettingsFile errorTree(const char* message)
{
    SettingsFile t;
    t.setSetting("error.message", davrel::Variant(std::string(message)));
    t.setSetting("error.command", davrel::Variant(std::string("USAGE")));
    return t;
}

using uikit_test::spinUntil;

class Usage : public testing::Test
{
protected:
    // Gives each test an empty data and configuration folder. The environment alone is not enough,
    // because Qt works out the settings paths once per process; setPath moves them for each
    // following test. The process number and the counter make the organisation name unique, and a
    // QSettings without arguments finds its file through that name and the application name.
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        static int n = 0;
        qputenv("XDG_DATA_HOME", m_home.filePath("data").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.filePath("config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_home.filePath("config"));
        QCoreApplication::setOrganizationName(
            QStringLiteral("UsageTest%1x%2").arg(QCoreApplication::applicationPid()).arg(++n));
        QCoreApplication::setApplicationName(QStringLiteral("usageapp"));
    }
    // Also runs after DestroyedWithAnUploadInFlight, which has already called cleanup(), so a
    // second call with no instance left has to do no harm.
    void TearDown() override { AbstractUsageStatisticsSingleton::cleanup(); }

    // Writes the answer straight to the settings, past the statistics object, so no log is begun
    // or removed by it. An invalid QVariant deletes the key, which is the state before the user
    // was asked; QVariant(QString()) is valid and stores an empty text instead.
    static void setConsent(const QVariant& v)
    {
        QSettings s;
        if (v.isValid())
            s.setValue(QStringLiteral("UsageStatistics/AllowUsageLogsForUsers"), v);
        else
            s.remove(QStringLiteral("UsageStatistics/AllowUsageLogsForUsers"));
    }
    static void setUsage(const char* key, const QVariant& v)
    {
        QSettings s;
        s.setValue(QStringLiteral("UsageStatistics/") + QLatin1String(key), v);
    }
    static QString folder() { return AbstractUsageStatisticsSingleton::logFolderPath(); }
    // The names of the files in the log folder, the current log included. A folder that does not
    // exist gives an empty set, so an empty result does not prove that the folder was never made.
    static std::set<QString> files()
    {
        std::set<QString> names;
        for (const QString& n : QDir(folder()).entryList(QDir::Files))
            names.insert(n);
        return names;
    }
    // Finished logs of the statistics' machine, made by hand.
    QString finishedLog(TestStats& stats, int n, const QByteArray& content = "Version x\nEvents:\n1 e\n")
    {
        // Follows the naming of real logs: prefix, machine identifier, number. The identifier is
        // stored and the folder made when the first log is created, so call createLogFile() before
        // this. Real logs carry the time in milliseconds as their number, so small ones such as 1
        // or 2 do not meet them.
        const QString path = folder() + stats.prefix + AbstractUsageStatisticsSingleton::storedMachineIdentifier()
                             + QStringLiteral("_%1.log").arg(n);
        writeFile(path, content);
        return path;
    }
    // Joins the contents of the files in the configuration folder and in its direct subfolders,
    // whatever their names. An empty result therefore shows that no key was stored, also not under
    // an application name the test did not think of.
    QString configText() const
    {
        QString all;
        QDir dir(m_home.filePath("config"));
        for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot))
            all += QString::fromUtf8(readAll(f.filePath()));
        for (const QFileInfo& d : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QFileInfo& f : QDir(d.filePath()).entryInfoList(QDir::Files))
                all += QString::fromUtf8(readAll(f.filePath()));
        return all;
    }

    QTemporaryDir m_home;
};

} // namespace

// ---- consent ---------------------------------------------------------------------------

TEST_F(Usage, ConsentTable)
{
    // Three states come out of the two questions: not asked yet (true, false), given (false, true)
    // and refused (false, false). A value that is empty or cannot be read as yes or no, like
    // "maybe", counts as not asked and not as a refusal. Both booleans and their text forms have
    // to be understood.
    const struct {
        const char* name;
        QVariant stored;
        bool firstTime;
        bool allowed;
    } rows[] = {
        {"missing", QVariant(), true, false},
        {"empty", QVariant(QString()), true, false},
        {"unreadable", QVariant(QStringLiteral("maybe")), true, false},
        {"true", QVariant(true), false, true},
        {"text true", QVariant(QStringLiteral("true")), false, true},
        {"one", QVariant(QStringLiteral("1")), false, true},
        {"false", QVariant(false), false, false},
        {"zero", QVariant(QStringLiteral("0")), false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        setConsent(r.stored);
        EXPECT_EQ(AbstractUsageStatisticsSingleton::firstTimeRunningUsage(), r.firstTime);
        EXPECT_EQ(AbstractUsageStatisticsSingleton::allowLogFilesForUser(), r.allowed);
        // Reading never writes the key.
        QSettings s;
        // Covers both directions: for "missing" the questions must not create the key, and for
        // "empty" and "unreadable" they must not clear it away.
        EXPECT_EQ(s.contains(QStringLiteral("UsageStatistics/AllowUsageLogsForUsers")), r.stored.isValid());
    }
    EXPECT_EQ(AbstractUsageStatisticsSingleton::allowLogFilesForDev(), QStringLiteral("default"));
    AbstractUsageStatisticsSingleton::setAllowLogFilesForDevToDefault();
}

// Without an answer each entry point has to stay silent, even when it is called directly. The test
// goes through log creation, an event and an upload, and then looks at the disk, the journal and
// the settings.
TEST_F(Usage, NeverAskedRecordsAndSendsNothing)
{
    JournalCapture journal;
    TestStats stats;
    stats.createLogFile();
    stats.recreateLogFile();
    stats.event(QStringLiteral("secret event"));
    EXPECT_FALSE(stats.hasOpenLog());
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_TRUE(AbstractUsageStatisticsSingleton::storedMachineIdentifier().isEmpty());
    // There is no log either at this point, yet the result is NoConsent and not NoLog: the consent
    // is what the caller is told about first. Since no request was started, replyReceived() is
    // true, which here means that nothing is being waited for.
    EXPECT_EQ(stats.startSendingUsageData(UpdateServerOptions{QStringLiteral("127.0.0.1"), 1}),
              AbstractUsageStatisticsSingleton::UploadStart::NoConsent);
    EXPECT_TRUE(stats.replyReceived());
    EXPECT_FALSE(journal.text().contains(QStringLiteral("secret event")));
    // Nothing was stored anywhere: not the consent, not an identifier.
    EXPECT_EQ(configText(), QString());
    EXPECT_TRUE(AbstractUsageStatisticsSingleton::firstTimeRunningUsage());
}

// Walks one object through given, withdrawn, given again and withdrawn from outside. The journal
// is read at the end, so it shows for each phase whether its event was recorded.
TEST_F(Usage, ConsentOnAndOff)
{
    JournalCapture journal;
    TestStats stats;
    stats.setAllowLogFilesForUser(true);
    EXPECT_FALSE(AbstractUsageStatisticsSingleton::firstTimeRunningUsage());
    // Giving the consent is enough to begin a log; no createLogFile() call is needed. The pattern
    // below asks for exactly one event, a number and the creation event, right after the header.
    ASSERT_TRUE(stats.hasOpenLog());
    const QString first = stats.logFilePath();
    QString log = QString::fromUtf8(readAll(first));
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("\nEvents:\n\\d+ app started\n$")))) << log.toStdString();
    stats.event(QStringLiteral("clicked"));

    // Withdrawn: the log goes at once, nothing more is recorded.
    stats.setAllowLogFilesForUser(false);
    EXPECT_FALSE(stats.hasOpenLog());
    EXPECT_FALSE(QFileInfo::exists(first));
    stats.event(QStringLiteral("after refusal"));
    // An explicit call has to check the consent too; otherwise a withdrawn answer would last only
    // until the next log is asked for.
    stats.createLogFile();
    EXPECT_FALSE(stats.hasOpenLog());
    EXPECT_TRUE(files().empty());
    {
        QSettings s;
        EXPECT_EQ(s.value(QStringLiteral("UsageStatistics/AllowUsageLogsForUsers")).toString(), QStringLiteral("false"));
    }
    // The same answer again changes nothing.
    stats.setAllowLogFilesForUser(false);
    EXPECT_TRUE(files().empty());

    // Given again: a new log that begins with the creation event.
    stats.setAllowLogFilesForUser(true);
    ASSERT_TRUE(stats.hasOpenLog());
    // The new log has a name of its own, although the first file is gone and its name would be
    // free.
    EXPECT_NE(stats.logFilePath(), first);
    log = QString::fromUtf8(readAll(stats.logFilePath()));
    EXPECT_TRUE(log.endsWith(QStringLiteral(" app started\n"))) << log.toStdString();

    // Withdrawn in the settings behind the object's back: the next event
    // removes the log and is not recorded.
    const QString second = stats.logFilePath();
    // The object is not told about this change. It can notice it only if it looks at the stored
    // answer for each event rather than keeping its own copy.
    setConsent(QVariant(false));
    stats.event(QStringLiteral("behind the back"));
    EXPECT_FALSE(stats.hasOpenLog());
    EXPECT_FALSE(QFileInfo::exists(second));
    const QString text = journal.text();
    // The event made while the consent stood is in the journal, the two made without it are not:
    // the consent covers the journal's copy of events as well as the log.
    EXPECT_TRUE(text.contains(QStringLiteral("logUseEvent<QString> clicked")));
    EXPECT_FALSE(text.contains(QStringLiteral("after refusal")));
    EXPECT_FALSE(text.contains(QStringLiteral("behind the back")));
}

// ---- the log ------------------------------------------------------------------------------

TEST_F(Usage, LogNameAndHeader)
{
    setConsent(true);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.1.4"));
    {
        // The language lives in a settings file of its own, under the application name "Locale" of
        // the same organisation, not among the application's own settings.
        QSettings locale(QCoreApplication::organizationName(), QStringLiteral("Locale"));
        locale.setValue(QStringLiteral("ChosenLocale"), QStringLiteral("de"));
    }
    TestStats stats;
    // Taken before the log is made, so the number in the file name, a time in milliseconds, cannot
    // be smaller if it really is the creation time.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    stats.createLogFile();
    ASSERT_TRUE(stats.hasOpenLog());
    const QString id = AbstractUsageStatisticsSingleton::storedMachineIdentifier();
    const QFileInfo file(stats.logFilePath());
    EXPECT_EQ(file.absolutePath() + QLatin1Char('/'),
              QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/UsageLogs/"));
    const QRegularExpression name(QStringLiteral("^testapp_usage_%1_(\\d+)\\.log$").arg(id));
    const auto m = name.match(file.fileName());
    ASSERT_TRUE(m.hasMatch()) << file.fileName().toStdString();
    EXPECT_GE(m.captured(1).toLongLong(), before);
    const QString date = QLocale(QLocale::English).toString(QDate::currentDate(), QStringLiteral("yyyy-MM-dd"));
    // The complete header, with its order of lines and the empty line before "Events:". Nothing
    // follows it, because createLogFile() alone writes no creation event; recreateLogFile() does.
    // The values go in with one arg() call, so a percent sign inside one of them would not be
    // replaced again.
    const QString expected = QStringLiteral("Version 3.1.4 build 20260430.12, rev 1777549956. 64 bit\n"
                                            "AnonRefID: %1\n"
                                            "OS: %2 %3\n"
                                            "Extra: header text\n"
                                            "Date: %4\n"
                                            "Language: de\n"
                                            "\n"
                                            "Events:\n")
                                 .arg(id, QSysInfo::productType(), QSysInfo::productVersion(), date);
    EXPECT_EQ(QString::fromUtf8(readAll(stats.logFilePath())), expected);

    // Without extra text and locale: no line, "en". A second log never
    // replaces the first, even within one millisecond.
    QSettings(QCoreApplication::organizationName(), QStringLiteral("Locale")).remove(QStringLiteral("ChosenLocale"));
    stats.extra.clear();
    const QString first = stats.logFilePath();
    // Two logs in a row may well fall into the same millisecond. With the first one there must be
    // three files afterwards, so the number in the name has to be moved on when it is already
    // taken.
    stats.createLogFile();
    stats.createLogFile();
    EXPECT_EQ(files().size(), 3u);
    EXPECT_EQ(readAll(first), expected.toUtf8());
    const QString last = QString::fromUtf8(readAll(stats.logFilePath()));
    EXPECT_FALSE(last.contains(QStringLiteral("Extra")));
    EXPECT_TRUE(last.contains(QStringLiteral("\nLanguage: en\n\nEvents:\n")));
    // The version belongs to the process and not to the fixture, so it is reset by hand for the
    // tests that follow.
    QCoreApplication::setApplicationVersion(QString());
}

// Traces which events reach the file: "opened" twice with the once flag gives one line, "plain"
// twice without it gives two. A line break inside an event becomes a blank, since each event has
// to stay one line of the log.
TEST_F(Usage, OnceEventsAndLineBreaks)
{
    setConsent(true);
    JournalCapture journal;
    TestStats stats;
    stats.createLogFile();
    stats.event(QStringLiteral("opened"), true);
    stats.event(QStringLiteral("opened"), true);
    stats.event(QStringLiteral("plain"));
    stats.event(QStringLiteral("plain"));
    stats.event(QStringLiteral("two\nlines"));
    QString log = QString::fromUtf8(readAll(stats.logFilePath()));
    EXPECT_EQ(log.count(QStringLiteral(" opened\n")), 1);
    EXPECT_EQ(log.count(QStringLiteral(" plain\n")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral(" two lines\n"))) << log.toStdString();
    // The repeated once-event is missing in the journal too, so it is dropped before either of the
    // two records is written.
    EXPECT_EQ(journal.text().count(QStringLiteral("logUseEvent<QString> opened")), 1);
    // A new log: the once-event is written again.
    stats.createLogFile();
    stats.event(QStringLiteral("opened"), true);
    log = QString::fromUtf8(readAll(stats.logFilePath()));
    EXPECT_EQ(log.count(QStringLiteral(" opened\n")), 1);
    // recreateLogFile writes the creation event once.
    stats.recreateLogFile();
    // The creation event counts as already written in the new log, so asking for it again as a
    // once-event adds no second line.
    stats.event(QStringLiteral("app started"), true);
    log = QString::fromUtf8(readAll(stats.logFilePath()));
    EXPECT_EQ(log.count(QStringLiteral(" app started\n")), 1);
}

TEST_F(Usage, ClosingEventClosesTheLog)
{
    setConsent(true);
    JournalCapture journal;
    TestStats stats;
    stats.recreateLogFile();
    const QString path = stats.logFilePath();
    stats.event(QStringLiteral("app ended"));
    EXPECT_FALSE(stats.hasOpenLog());
    // Only the reported path gets the suffix; the file on disk keeps its name, which is why the
    // test reads it through the path remembered before. With the suffix the file no longer equals
    // the current log's path, and removeLogFiles() then accepts it as a finished log.
    EXPECT_EQ(stats.logFilePath(), path + QStringLiteral("_closed"));
    stats.event(QStringLiteral("too late"));
    const QString log = QString::fromUtf8(readAll(path));
    EXPECT_TRUE(log.endsWith(QStringLiteral(" app ended\n"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("too late")));
    // Without an open log an event still goes to the journal, as long as the consent stands.
    EXPECT_TRUE(journal.text().contains(QStringLiteral("logUseEvent<QString> too late")));
    // The file stays, a finished log.
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(Usage, CloseAndRemoveCurrentLog)
{
    setConsent(true);
    TestStats stats;
    stats.closeAndRemoveCurrentLog(); // no log: nothing
    stats.createLogFile();
    // Matches the current log's prefix and identifier and differs in the number alone, so it would
    // be lost if the removal went by a name pattern instead of the one path.
    const QString keep = finishedLog(stats, 1);
    const QString path = stats.logFilePath();
    stats.closeAndRemoveCurrentLog();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(stats.hasOpenLog());
    EXPECT_TRUE(QFileInfo::exists(keep));
}

// ---- the machine identifier ------------------------------------------------------------------

TEST_F(Usage, MachineIdentifierRules)
{
    // The identifier is made and checked when a log is created, and that needs the consent. This
    // is why the test asks for the stored identifier after createLogFile() and not directly.
    setConsent(true);
    const QRegularExpression uuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    const QString host = QHostInfo::localHostName();
    TestStats stats;
    const auto idAfterLog = [&] {
        stats.createLogFile();
        return AbstractUsageStatisticsSingleton::storedMachineIdentifier();
    };
    // Puts an identifier where an earlier run would have left it: in the settings of the
    // application name "GUID" within the test's organisation. The temporary QSettings is gone at
    // the end of the statement.
    const auto store = [](const QString& id) {
        QSettings(QCoreApplication::organizationName(), QStringLiteral("GUID"))
            .setValue(QStringLiteral("SystemUniqueID"), id);
    };

    // Made once (outside the maker's domain: a UUID without braces), then reused.
    const QString made = QHostInfo::localDomainName().contains(QStringLiteral("davrel"), Qt::CaseInsensitive)
                             ? QString()
                             : idAfterLog();
    // On a machine whose own domain contains "davrel" the identifier has another form, so this
    // part is left out there. The length is 32 hexadecimal digits and 4 hyphens, 36 in all; with
    // braces it would be 38.
    if (!made.isEmpty()) {
        EXPECT_EQ(made.size(), 36);
        EXPECT_TRUE(uuid.match(made).hasMatch()) << made.toStdString();
        EXPECT_EQ(idAfterLog(), made);
        EXPECT_TRUE(QString::fromUtf8(readAll(stats.logFilePath())).contains(QStringLiteral("\nAnonRefID: ") + made + '\n'));
    }

    // A stored identifier is kept if it has 1 to 64 letters, digits, underscores or hyphens once
    // its braces are taken off. The last row has 65 characters, one too many. Forms that contain
    // the host name are replaced even where their characters would do, since the identifier must
    // not tell which machine it is; upper case makes no difference there.
    const struct {
        const char* name;
        QString stored;
        bool kept;
        QString expected;
    } rows[] = {
        {"plain", QStringLiteral("abc_DEF-123"), true, QStringLiteral("abc_DEF-123")},
        {"braced", QStringLiteral("{0c4b1d2e-1111-2222-3333-444455556666}"), true,
         QStringLiteral("0c4b1d2e-1111-2222-3333-444455556666")},
        {"the old host-name form", QStringLiteral("davrel_") + host, false, QString()},
        {"the old form with a domain", QStringLiteral("DAVREL_") + host + QStringLiteral(".lab.example"), false, QString()},
        {"points", QStringLiteral("machine.with.points"), false, QString()},
        {"a slash", QStringLiteral("../escape"), false, QString()},
        {"too long", QString(65, QLatin1Char('a')), false, QString()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        store(r.stored);
        const QString id = idAfterLog();
        if (r.kept) {
            EXPECT_EQ(id, r.expected);
        } else {
            EXPECT_NE(id, r.stored);
            EXPECT_FALSE(id.contains(host, Qt::CaseInsensitive)) << id.toStdString();
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{1,64}$")).match(id).hasMatch());
        }
        // The identifier becomes part of the file name. A slash in it could lead out of the log
        // folder and a point would change the base name, so both are checked on the path that was
        // really used.
        EXPECT_EQ(QFileInfo(stats.logFilePath()).absolutePath() + '/', folder());
        EXPECT_FALSE(QFileInfo(stats.logFilePath()).completeBaseName().contains('.'));
    }
}

TEST_F(Usage, MakerDomainIdentifierHidesTheHost)
{
    // The prefix is followed by 32 hexadecimal digits. The domains below show that the word may
    // stand anywhere in the domain and in any case.
    const QRegularExpression maker(QStringLiteral("^davrel_[0-9a-f]{32}$"));
    for (const QString& domain : {QStringLiteral("lab.DAVREL.example"), QStringLiteral("davrel"),
                                  QStringLiteral("x.Davrel.internal")}) {
        SCOPED_TRACE(domain.toStdString());
        const QString a = AbstractUsageStatisticsSingleton::makeMachineIdentifier(domain, QStringLiteral("studio-pc.lab"));
        const QString b = AbstractUsageStatisticsSingleton::makeMachineIdentifier(domain, QStringLiteral("studio-pc.lab"));
        EXPECT_TRUE(maker.match(a).hasMatch()) << a.toStdString();
        EXPECT_FALSE(a.contains(QStringLiteral("studio")));
        // Salted: the same host gives another identifier each time (it is
        // made once per machine and stored).
        EXPECT_NE(a, b);
        // Not the plain hash of the host name either.
        EXPECT_FALSE(a.endsWith(QString::fromLatin1(
            QCryptographicHash::hash("studio-pc.lab", QCryptographicHash::Sha256).toHex().left(32))));
    }
    const QString other = AbstractUsageStatisticsSingleton::makeMachineIdentifier(QStringLiteral("example.org"),
                                                                                 QStringLiteral("studio-pc"));
    // Any other domain gives a UUID without braces, 36 characters long, with nothing taken from
    // the host name.
    EXPECT_EQ(other.size(), 36);
    EXPECT_FALSE(other.contains('{'));
}

// The maker's domain taken from the resolver (glibc reads LOCALDOMAIN), in a
// child process of this test so that the environment stays untouched.
TEST_F(Usage, MakerDomainFromTheResolver)
{
    // This test runs twice. The parent starts its own program with a filter for this one test, and
    // the variable sends the child into this branch; without it the child would start a child
    // again. The child prints what it saw and leaves the checks to the parent.
    if (qEnvironmentVariableIsSet("USAGE_TEST_CHILD")) {
        setConsent(true);
        TestStats stats;
        stats.createLogFile();
        std::printf("domain=%s id=%s\n", QHostInfo::localDomainName().toUtf8().constData(),
                    AbstractUsageStatisticsSingleton::storedMachineIdentifier().toUtf8().constData());
        return;
    }
    davrel::SpawnOptions options;
    options.environment.insert(QStringLiteral("USAGE_TEST_CHILD"), QStringLiteral("1"));
    options.environment.insert(QStringLiteral("LOCALDOMAIN"), QStringLiteral("Lab.DAVREL.example"));
    davrel::SpawnedChild p;
    ASSERT_TRUE(p.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_filter=Usage.MakerDomainFromTheResolver")}, options));
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.out());
    // The child's output also has the lines of the test framework, so the one line is searched
    // for. The child reports the domain together with the identifier because the parent can judge
    // the second only if the resolver took the first.
    const auto m = QRegularExpression(QStringLiteral("domain=(\\S*) id=(\\S*)")).match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    if (!m.captured(1).contains(QStringLiteral("davrel"), Qt::CaseInsensitive))
        GTEST_SKIP() << "the resolver does not take LOCALDOMAIN here";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^davrel_[0-9a-f]{32}$")).match(m.captured(2)).hasMatch())
        << m.captured(2).toStdString();
    EXPECT_FALSE(m.captured(2).contains(QHostInfo::localHostName(), Qt::CaseInsensitive));
}

// ---- the override settings -------------------------------------------------------------------

TEST_F(Usage, OverrideSettingsTable)
{
    // An invalid QVariant stands for a key that is not stored, which is different from a stored
    // empty text. A missing key keeps the caller's value, a readable one replaces it, and an empty
    // one selects the default. With both empty and no configured default, caller.example:8000
    // becomes kDefaultServerAddress with port 443. A port that is no number or is above 65535,
    // like 70000, leaves the caller's 8000.
    const QVariant missing;
    const struct {
        const char* name;
        QVariant address;
        QVariant port;
        QVariant defaultAddress;
        QString expectedAddress;
        int expectedPort;
    } rows[] = {
        {"nothing stored", missing, missing, missing, QStringLiteral("caller.example"), 8000},
        {"both stored", QStringLiteral("override.example"), QStringLiteral("8443"), missing,
         QStringLiteral("override.example"), 8443},
        {"port as a number", missing, 9443, missing, QStringLiteral("caller.example"), 9443},
        {"both empty", QString(), QString(), missing, QString::fromLatin1(AbstractUsageStatisticsSingleton::kDefaultServerAddress), 443},
        {"empty, configured default", QString(), QString(), QStringLiteral("usage.lab.example"),
         QStringLiteral("usage.lab.example"), 443},
        {"unreadable port", missing, QStringLiteral("https"), missing, QStringLiteral("caller.example"), 8000},
        {"port out of range", missing, QStringLiteral("70000"), missing, QStringLiteral("caller.example"), 8000},
        {"blanks around", QStringLiteral("  spaced.example "), QStringLiteral(" 444 "), missing,
         QStringLiteral("spaced.example"), 444},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            QSettings s;
            // Removes the whole group, so that a row does not inherit a key from the row before.
            // Each row then stores just the keys it names.
            s.remove(QStringLiteral("UsageStatistics"));
        }
        if (r.address.isValid())
            setUsage("OverrideServerAddress", r.address);
        if (r.port.isValid())
            setUsage("OverrideServerPort", r.port);
        if (r.defaultAddress.isValid())
            setUsage("DefaultServerAddress", r.defaultAddress);
        QString address = QStringLiteral("caller.example");
        int port = 8000;
        // Both arguments go in with the caller's values and come back changed or not, so they are
        // set anew for each row.
        AbstractUsageStatisticsSingleton::overrideServerAndPort(address, port);
        EXPECT_EQ(address, r.expectedAddress);
        EXPECT_EQ(port, r.expectedPort);
    }
    // The default port is a setting too.
    setUsage("DefaultServerPort", QStringLiteral("8080"));
    EXPECT_EQ(AbstractUsageStatisticsSingleton::defaultServerPort(), 8080);
}

// ---- the reply, fed with trees ----------------------------------------------------------------

TEST_F(Usage, ReplyTable)
{
    // The replies a server can give, as trees: an acknowledgement of two logs, the same with paths
    // that must not be touched, an error, an empty tree and an unknown answer. AckNoDelete sends
    // the same tree as Ack; what differs is a setting on this side.
    enum Kind { Ack, AckAll, Error, Empty, Other, AckNoDelete };
    // The two results are separate. The date is stored for each acknowledged upload; the two logs
    // go only if deleting is allowed as well. So "deleting refused" has a date and keeps its
    // files, and the last three kinds of failure leave both the date and the files alone.
    const struct {
        const char* name;
        Kind kind;
        bool dateStored;
        bool firstTwoGo;
    } rows[] = {
        {"acknowledged", Ack, true, true},
        {"acknowledged, deleting refused", AckNoDelete, true, false},
        {"error", Error, false, false},
        {"empty tree", Empty, false, false},
        {"something else", Other, false, false},
        {"acknowledged with foreign paths", AckAll, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        {
            QSettings s;
            // The date of an earlier row would otherwise still be stored when the error rows check
            // that there is none. Clearing takes the consent away as well, so it is given again
            // right after.
            s.clear();
        }
        setConsent(true);
        if (r.kind == AckNoDelete)
            setUsage("DeleteLogFiles", false);
        QDir(folder()).removeRecursively();
        JournalCapture journal;
        TestStats stats;
        stats.createLogFile();
        const QString current = stats.logFilePath();
        const QString f1 = finishedLog(stats, 1);
        const QString f2 = finishedLog(stats, 2);
        // A log in the same folder with a proper name, which no tree of this table lists. It has
        // to stay in each row: files are removed because the reply names them, not because they
        // are finished.
        const QString notSent = finishedLog(stats, 3, QByteArray(64, '\0'));
        const QString foreign = folder() + QStringLiteral("other_1.log");
        writeFile(foreign, "not ours\n");
        QTemporaryDir elsewhere;
        // Together with the file before it this separates the two conditions for deleting:
        // other_1.log is in the log folder without the prefix, this one has the prefix but lies in
        // another folder. Neither may go, although the reply names both.
        const QString outside = elsewhere.filePath(stats.prefix + QStringLiteral("x_1.log"));
        writeFile(outside, "outside\n");

        bool signalled = false;
        bool ack = false;
        QStringList removed;
        QObject::connect(&stats, &AbstractUsageStatisticsSingleton::uploadFinished, &stats,
                         [&](bool a, const QStringList&, const QStringList& rm, const QString&) {
                             signalled = true;
                             ack = a;
                             removed = rm;
                         });
        SettingsFile tree;
        switch (r.kind) {
        case Ack:
        case AckNoDelete:
            tree = acknowledged({f1, f2});
            break;
        case AckAll:
            // Six paths are acknowledged and two files go. The current log, the file without the
            // prefix, the one in another folder and the one that does not exist are passed over,
            // and none of them shows up in the list of removed files.
            tree = acknowledged({f1, f2, current, foreign, outside, folder() + QStringLiteral("missing.log")});
            break;
        case Error:
            tree = errorTree("full");
            break;
        case Empty:
            break;
        case Other:
            // Any text but a clear yes has to count as a failure; the logs stay and no date is
            // stored.
            tree.setSetting("acknowledged", davrel::Variant(std::string("perhaps")));
            break;
        }
        stats.feed(tree);
        EXPECT_TRUE(signalled);
        EXPECT_TRUE(stats.replyReceived());
        EXPECT_EQ(ack, r.kind == Ack || r.kind == AckAll || r.kind == AckNoDelete);
        EXPECT_EQ(QFileInfo::exists(f1), !r.firstTwoGo);
        EXPECT_EQ(QFileInfo::exists(f2), !r.firstTwoGo);
        EXPECT_EQ(removed.size(), r.firstTwoGo ? 2 : 0);
        EXPECT_TRUE(QFileInfo::exists(current));
        EXPECT_TRUE(QFileInfo::exists(notSent));
        EXPECT_TRUE(QFileInfo::exists(foreign));
        EXPECT_TRUE(QFileInfo::exists(outside));
        // If no date is stored, usageDataSentOn() gives an invalid date, which does not equal
        // today's, so one comparison serves both kinds of rows.
        EXPECT_EQ(AbstractUsageStatisticsSingleton::usageDataSentOn() == QDate::currentDate(), r.dateStored);
        const QString text = journal.text();
        if (r.kind == Ack) {
            EXPECT_TRUE(text.contains(QStringLiteral("The usage log %1 was not part of the upload; it stays")
                                          .arg(QFileInfo(notSent).fileName())))
                << text.toStdString();
        }
        if (r.kind == Error) {
            EXPECT_TRUE(text.contains(QStringLiteral("Usage upload failed, the logs stay: full"))) << text.toStdString();
        }
    }
}

TEST_F(Usage, RemoveLogFilesOnlyTheGivenFinishedLogs)
{
    setConsent(true);
    TestStats stats;
    stats.createLogFile();
    const QString f1 = finishedLog(stats, 1);
    const QString f2 = finishedLog(stats, 2);
    const QString text = folder() + stats.prefix + QStringLiteral("notes.txt");
    writeFile(text, "x");
    // The list has a finished log, the current log, a file with the prefix that is no .log, and
    // the first one again. The result names f1 once: at its second turn the file is already gone.
    const QStringList removed = stats.removeLogFiles({f1, stats.logFilePath(), text, f1});
    EXPECT_EQ(removed, QStringList{f1});
    EXPECT_TRUE(QFileInfo::exists(f2));
    EXPECT_TRUE(QFileInfo::exists(text));
    EXPECT_TRUE(QFileInfo::exists(stats.logFilePath()));
    // Once the current log is closed it is a finished log.
    const QString current = stats.logFilePath();
    // The closing event, not the age of the file, makes the difference: the same path that was
    // refused above is now removed.
    stats.event(QStringLiteral("app ended"));
    EXPECT_EQ(stats.removeLogFiles({current}), QStringList{current});
}

TEST_F(Usage, DatesDecideTheDailyUpload)
{
    setConsent(true);
    TestStats stats;
    // Nothing is meant to be contacted here. The checks of this test are answered before a
    // connection is tried, so the address merely has to be a harmless one.
    const UpdateServerOptions nowhere{QStringLiteral("127.0.0.1"), 1};
    EXPECT_EQ(stats.startSendingUsageData(nowhere), AbstractUsageStatisticsSingleton::UploadStart::NoLog);
    stats.createLogFile();
    // A date three days ahead blocks the upload like today's date does, as it can be stored when
    // the clock was wrong at the time. The comparison is therefore not a plain "equals today".
    for (const QDate& d : {QDate::currentDate(), QDate::currentDate().addDays(3)}) {
        setUsage("UsageDataWasSentOn", d.toString(Qt::TextDate));
        EXPECT_EQ(stats.startSendingUsageData(nowhere), AbstractUsageStatisticsSingleton::UploadStart::AlreadySentToday);
        // No client was made, so nothing waits for a reply.
        EXPECT_TRUE(stats.replyReceived());
    }
    EXPECT_EQ(AbstractUsageStatisticsSingleton::usageDataSentOn(), QDate::currentDate().addDays(3));
    // Text that is no date reads as an invalid date, the same result as for a key that was never
    // stored.
    setUsage("UsageDataWasSentOn", QStringLiteral("not a date"));
    EXPECT_FALSE(AbstractUsageStatisticsSingleton::usageDataSentOn().isValid());
}

// ---- failures of the folder and the disk ----------------------------------------------------------

TEST_F(Usage, LogFolderThatCannotBeMade)
{
    setConsent(true);
    JournalCapture journal;
    // Where the folder should be there is a file (root may write anywhere,
    // so permissions would not stop this test).
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    ASSERT_TRUE(QDir().mkpath(base));
    // The file takes the folder's name, so making the folder fails for each user. Its contents are
    // compared below to see that the file was neither replaced nor removed on the way.
    writeFile(base + QStringLiteral("/UsageLogs"), "a file");
    TestStats stats;
    stats.recreateLogFile();
    stats.event(QStringLiteral("still journaled"));
    EXPECT_FALSE(stats.hasOpenLog());
    EXPECT_EQ(readAll(base + QStringLiteral("/UsageLogs")), QByteArray("a file"));
    const QString text = journal.text();
    EXPECT_TRUE(text.contains(QStringLiteral("Could not create the usage log folder"))) << text.toStdString();
    // The failed log does not hold back the journal: the event is recorded there although there is
    // no file for it.
    EXPECT_TRUE(text.contains(QStringLiteral("logUseEvent<QString> still journaled")));
}

namespace {

// Files of this process may not grow beyond `bytes` while it lives (a full
// disk, as far as the log is concerned); writes past it fail with EFBIG.
class FileSizeLimit
{
public:
    // The signal is ignored before the limit is set, since SIGXFSZ would by default end the
    // process instead of letting write() fail. Only the soft limit is lowered; the hard one stays
    // as it was, so the old value can be set again without special rights. The limit holds for
    // each file this process writes, not just the log.
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit r = m_old;
        r.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &r) == 0;
    }
    // Undone in reverse order: with the old handler back first, a write past the limit that is
    // still in force could end the process.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A test has to check this before it goes on. If the limit could not be set, the writes would
    // succeed and the expected failure would not come.
    bool set() const { return m_set; }

private:
    rlimit m_old{};
    bool m_set = false;
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

TEST_F(Usage, FullDiskLosesNoOtherLog)
{
    setConsent(true);
    JournalCapture journal;
    TestStats stats;
    // A long header makes the log the one file that reaches the limit (the
    // journal's file stays far below it).
    stats.extra = QString(100000, QLatin1Char('x'));
    stats.createLogFile();
    const QString f1 = finishedLog(stats, 1);
    const QString f2 = finishedLog(stats, 2);
    const QString before = stats.logFilePath();
    {
        // The header cannot be written.
        FileSizeLimit limit(50000);
        // The extra text alone is 100000 bytes, so the header passes the limit of 50000 and breaks
        // off in the middle. The log begun before this block was written without a limit and is
        // over that size already.
        ASSERT_TRUE(limit.set());
        stats.createLogFile();
    }
    EXPECT_FALSE(stats.hasOpenLog());
    // The unfinished file is removed, so no log with half a header can be uploaded later.
    // logFilePath() names the failed file here and not the earlier log, which the next check finds
    // in place.
    EXPECT_FALSE(QFileInfo::exists(stats.logFilePath()));
    EXPECT_TRUE(QFileInfo::exists(before));
    // An event cannot be written.
    stats.createLogFile();
    ASSERT_TRUE(stats.hasOpenLog());
    const QString third = stats.logFilePath();
    {
        FileSizeLimit limit(50000);
        ASSERT_TRUE(limit.set());
        // The file is already longer than 50000 bytes, so even this short event is past the limit.
        // The log is given up as a whole, while the other logs in the folder keep their contents.
        stats.event(QStringLiteral("disk full"));
    }
    EXPECT_FALSE(stats.hasOpenLog());
    EXPECT_FALSE(QFileInfo::exists(third));
    EXPECT_TRUE(QFileInfo::exists(before));
    EXPECT_EQ(readAll(f1), QByteArray("Version x\nEvents:\n1 e\n"));
    EXPECT_EQ(readAll(f2), QByteArray("Version x\nEvents:\n1 e\n"));
    const QString text = journal.text();
    // One message for the header and one for the event. More would mean that a later call had
    // tried to write to a log already given up.
    EXPECT_EQ(text.count(QStringLiteral("Could not write the usage log")), 2) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("logUseEvent<QString> disk full")));
}

// ---- the upload's threads, without certificates -----------------------------------------------------

namespace {

// The system picks a free port for the probe, and the port is closed again when the probe goes at
// the end of the function. A connection to it is then refused at once, which is quicker than
// waiting for a timeout.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// What uploadFinished reported. The fields acknowledged and error hold the last report; the list
// keeps the whole order, needed where one upload gives two answers.
struct Outcome {
    int count = 0;
    bool acknowledged = false;
    QString error;
    QList<bool> acknowledgements; // in the order they came
};

// The statistics object is both sender and context, so the connection ends with it. The lambda
// keeps a reference to o, therefore no upload may still report once o is gone.
void watch(TestStats& stats, Outcome& o)
{
    QObject::connect(&stats, &AbstractUsageStatisticsSingleton::uploadFinished, &stats,
                     [&o](bool a, const QStringList&, const QStringList&, const QString& e) {
                         ++o.count;
                         o.acknowledged = a;
                         o.acknowledgements << a;
                         o.error = e;
                     });
}

} // namespace

TEST_F(Usage, RefusedConnectionKeepsTheLogs)
{
    setConsent(true);
    TestStats stats;
    stats.setUploadTimeouts(5000, 5000);
    stats.createLogFile();
    const QString f1 = finishedLog(stats, 1);
    Outcome o;
    watch(stats, o);
    const UpdateServerOptions closed{QStringLiteral("127.0.0.1"), closedPort()};
    ASSERT_EQ(stats.startSendingUsageData(closed), AbstractUsageStatisticsSingleton::UploadStart::Started);
    // The answer from the request's thread is queued to this one and cannot be handled before an
    // event loop runs here. However fast the refusal comes, the upload is still open at this line,
    // so the next call gives Busy each time.
    EXPECT_FALSE(stats.replyReceived());
    // A second upload while the first waits is not started.
    EXPECT_EQ(stats.startSendingUsageData(closed), AbstractUsageStatisticsSingleton::UploadStart::Busy);
    // The reply comes from the request's thread while this one waits in the
    // local event loop.
    stats.terminateServerConnection(20000);
    EXPECT_TRUE(stats.replyReceived());
    EXPECT_EQ(o.count, 1);
    EXPECT_FALSE(o.acknowledged);
    EXPECT_EQ(o.error, QStringLiteral("Could not connect to update server"));
    EXPECT_TRUE(QFileInfo::exists(f1));
    // No date after a failure, and this is what allows the second try on the same day.
    EXPECT_FALSE(AbstractUsageStatisticsSingleton::usageDataSentOn().isValid());
    // The same day, after a failure: tried again with a new client.
    ASSERT_EQ(stats.startSendingUsageData(closed), AbstractUsageStatisticsSingleton::UploadStart::Started);
    // The second round lets the event loop deliver the answer without ending the connection from
    // outside, so both ways of waiting are covered.
    ASSERT_TRUE(spinUntil([&] { return o.count == 2; }));
    EXPECT_TRUE(QFileInfo::exists(f1));
}

TEST_F(Usage, TerminateWhileTheHandshakeHangs)
{
    setConsent(true);
    QTcpServer silent; // accepts, never answers the TLS handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const UpdateServerOptions options{QStringLiteral("127.0.0.1"), silent.serverPort()};
    // With 400 the call gives the request some time and then ends it; with 0 it ends it without
    // waiting. Both have to come out the same, with one report each. Each round has its own
    // statistics object, while the settings and the folder are shared.
    for (const int wait : {400, 0}) {
        SCOPED_TRACE(wait);
        TestStats stats;
        stats.createLogFile();
        const QString f1 = finishedLog(stats, 1);
        Outcome o;
        watch(stats, o);
        ASSERT_EQ(stats.startSendingUsageData(options), AbstractUsageStatisticsSingleton::UploadStart::Started);
        stats.terminateServerConnection(wait);
        // The ended request's answer was handled before the call returned.
        EXPECT_TRUE(stats.replyReceived());
        EXPECT_EQ(o.count, 1);
        // (Ended in the connection wait: the client's connection failure.)
        EXPECT_FALSE(o.acknowledged);
        EXPECT_EQ(o.error, QStringLiteral("Could not connect to update server"));
        EXPECT_TRUE(QFileInfo::exists(f1));
    }
}

// Plays the server's acknowledgement from a thread of the test while the real request hangs in the
// handshake. So two answers reach the same object: first the queued one, then the failure of the
// request that was ended.
TEST_F(Usage, AcknowledgementFromAnotherThreadWhileWaiting)
{
    setConsent(true);
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    TestStats stats;
    stats.createLogFile();
    const QString f1 = finishedLog(stats, 1);
    const QString f2 = finishedLog(stats, 2);
    Outcome o;
    watch(stats, o);
    ASSERT_EQ(stats.startSendingUsageData(UpdateServerOptions{QStringLiteral("127.0.0.1"), silent.serverPort()}),
              AbstractUsageStatisticsSingleton::UploadStart::Started);
    // The acknowledgement is queued from another thread, as the request's is.
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const SettingsFile ack = acknowledged({f1});
        // The queued call copies the tree, so the local one may go when the thread ends. The slot
        // itself runs in the thread of stats, inside the event loop of the call below.
        QMetaObject::invokeMethod(&stats, "handleReplyFromServer", Qt::QueuedConnection, Q_ARG(davrel::SettingsFile, ack));
    });
    // Starts to wait before the acknowledgement is sent, about 200 milliseconds later. The 60
    // seconds are an upper bound; the call comes back once an answer was handled and the request
    // has ended.
    stats.terminateServerConnection(60000);
    t.join();
    EXPECT_FALSE(QFileInfo::exists(f1));
    EXPECT_TRUE(QFileInfo::exists(f2));
    // Holds after both answers: the later failure does not take back the date that the
    // acknowledgement stored.
    EXPECT_EQ(AbstractUsageStatisticsSingleton::usageDataSentOn(), QDate::currentDate());
    // The wait ended with the acknowledgement; then came the terminated
    // request's own answer.
    EXPECT_EQ(o.acknowledgements, (QList<bool>{true, false}));
}

TEST_F(Usage, DestroyedWithAnUploadInFlight)
{
    setConsent(true);
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto* stats = new TestStats;
    // From here the global pointer owns the object. It is deleted by cleanup() and must not be
    // deleted by the test; being on the heap is a condition for that.
    gAbstractUsageStatisticsSingleton = stats;
    EXPECT_EQ(AbstractUsageStatisticsSingleton::instance(), stats);
    stats->createLogFile();
    const QString f1 = finishedLog(*stats, 1);
    ASSERT_EQ(stats->startSendingUsageData(UpdateServerOptions{QStringLiteral("127.0.0.1"), silent.serverPort()}),
              AbstractUsageStatisticsSingleton::UploadStart::Started);
    // The condition is never true, so this simply runs the event loop for 100 milliseconds, time
    // for the request's thread to get going before the object is destroyed.
    spinUntil([] { return false; }, 100);
    AbstractUsageStatisticsSingleton::cleanup();
    EXPECT_EQ(AbstractUsageStatisticsSingleton::instance(), nullptr);
    // Queued answers to the deleted object are dropped.
    spinUntil([] { return false; }, 200);
    EXPECT_TRUE(QFileInfo::exists(f1));
}

// ---- korhost usage status and consent ---------------------------------------------------------------

#ifdef KORHOST_PATH
using uikit_test::KorhostRun;
using uikit_test::privateHome;
using uikit_test::runKorhost;

// Runs the real program as a child with a private home, one command after the other on the same
// stored state. The order matters: the first checks need a home without any settings, and later
// ones build on the consent and the log of earlier runs.
TEST_F(Usage, KorhostStatusAndConsent)
{
    const QString home = m_home.filePath("korhost");
    ASSERT_TRUE(QDir().mkpath(home));
    KorhostRun r = runKorhost({"usage", "status"}, privateHome(home));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonObject o = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(o.value("consent").toString(), "not asked") << r.out.toStdString();
    EXPECT_TRUE(o.value("logs").toArray().isEmpty());
    EXPECT_TRUE(o.value("machineId").isNull());
    EXPECT_TRUE(o.value("lastUpload").isNull());
    // The default address and port, since neither a server option nor an override is given.
    EXPECT_EQ(o.value("server").toString(), QStringLiteral("usage.davrel.invalid:443"));
    const QString logFolder = home + QStringLiteral("/data/Davrel/korhost/UsageLogs/");
    EXPECT_EQ(o.value("logFolder").toString(), logFolder);
    // Status wrote nothing.
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/config/Davrel")));

    // Without consent an upload records and sends nothing.
    r = runKorhost({"usage", "upload", "--server", "127.0.0.1:1"}, privateHome(home));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("usage statistics are not allowed (not asked)")) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(logFolder));

    r = runKorhost({"usage", "consent", "on"}, privateHome(home));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    o = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(o.value("consent").toString(), "given");
    ASSERT_EQ(o.value("logs").toArray().size(), 1);
    const QString log = QString::fromUtf8(readAll(logFolder + o.value("logs").toArray().at(0).toString()));
    EXPECT_TRUE(log.startsWith(QStringLiteral("Version 2026.4.0 build 20260430.12, rev 1777549956. 64 bit\n")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("\nHost: korhost\n"))));
    // The run that gives the consent is itself recorded from start to end. By the time the output
    // is read the program has ended and closed its log, so the file counts as finished in the
    // following runs.
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("\nEvents:\n\\d+ korhost started\n\\d+ korhost ended\n$"))))
        << log.toStdString();

    // The user's overrides apply, and korhost never writes them.
    {
        // The block ends the QSettings object and so writes the file before korhost is started to
        // read it.
        QSettings s(home + QStringLiteral("/config/Davrel/korhost.conf"), QSettings::IniFormat);
        s.setValue(QStringLiteral("UsageStatistics/OverrideServerPort"), QStringLiteral("8443"));
    }
    r = runKorhost({"usage", "status", "--server", "127.0.0.1:9000"}, privateHome(home));
    o = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(o.value("server").toString(), QStringLiteral("127.0.0.1:8443"));
    EXPECT_FALSE(o.value("machineId").toString().isEmpty());

    r = runKorhost({"usage", "consent", "off"}, privateHome(home));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    o = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(o.value("consent").toString(), "refused");
    // The finished log stays (it is not the current one).
    EXPECT_EQ(o.value("logs").toArray().size(), 1);
    const QString conf = QString::fromUtf8(readAll(home + QStringLiteral("/config/Davrel/korhost.conf")));
    EXPECT_TRUE(conf.contains(QStringLiteral("AllowUsageLogsForUsers=false"))) << conf.toStdString();
    EXPECT_TRUE(conf.contains(QStringLiteral("OverrideServerPort=8443")));
    // The address was not stored by the test, so finding its key here would mean that korhost had
    // written back the value it worked out.
    EXPECT_FALSE(conf.contains(QStringLiteral("OverrideServerAddress")));

    r = runKorhost({"usage", "consent", "maybe"}, privateHome(home));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("usage consent needs on or off"));
    r = runKorhost({"usage"}, privateHome(home));
    EXPECT_EQ(r.exitCode, 1);
    r = runKorhost({"usage", "upload"}, privateHome(home));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("--server needs HOST:PORT"));
}

// A settings file of some size: the answer and a group of other values
// (about 2.6 KB, so that a store cut at 1 KB loses some of them).
void padSettings(const QString& conf)
{
    // Keeps what is in the file and adds the group behind it. Ten lines of 64 bytes and thirty of
    // 65 make 2590, with the group's heading 2597 bytes, well over a limit of 1024. The last key,
    // k39, is a good one to look for when checking that nothing was cut off.
    QByteArray bytes = readAll(conf);
    bytes += "\n[Pad]\n";
    for (int i = 0; i < 40; ++i)
        bytes += "k" + QByteArray::number(i) + "=" + QByteArray(60, 'x') + "\n";
    QFile f(conf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST_F(Usage, KorhostConsentThatCannotBeStoredChangesNothing)
{
    // A full disk (a file-size limit in korhost's process, which holds for
    // root as well: one byte stops the lock file, 1 KB lets the lock file be
    // written and cuts the settings themselves) and a configuration folder
    // that cannot be made: the change fails with the reason, the stored
    // answer, every other stored value and the logs stay. A file that is not
    // in QSettings' INI form is never written over (QSettings would not
    // write it), and the message says so.
    struct Case {
        // One failing change of the consent. The name also becomes the folder of the case, so
        // names must differ. The field stays is the word that the status shows afterwards, not the
        // on or off of the command line, and reason is a part of the expected message.
        const char* name;
        const char* before; // the answer stored first, or null
        const char* answer;
        bool blockFolder;
        rlim_t limit;       // the file-size limit of the run, 0 for none
        const char* stays;
        const char* reason;
        const char* contents = nullptr; // of the settings file before, when not a store's
    };
    const Case cases[] = {
        {"off on a full disk", "on", "off", false, 1, "given", "File too large"},
        {"on on a full disk", "off", "on", false, 1, "refused", "File too large"},
        {"off with its store cut", "on", "off", false, 1024, "given", "File too large"},
        {"on with its store cut", "off", "on", false, 1024, "refused", "File too large"},
        {"on without a folder", nullptr, "on", true, 0, "not asked", "cannot create the folder"},
        {"off over another file", nullptr, "off", false, 0, "not asked", "is not a settings file QSettings can read",
         "a line of some other file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString home = m_home.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('_')));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/config")));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/tmp")));
        QProcessEnvironment env = privateHome(home);
        // Temporary files go to a folder of this case's own, so that a leftover can be found at
        // the end.
        env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        // The earlier answer is stored by a normal run without the limit. Where before is null,
        // nothing is stored and the state is "not asked".
        if (c.before) {
            const KorhostRun r = runKorhost({"usage", "consent", c.before}, env);
            ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        }
        const QString conf = home + QStringLiteral("/config/Davrel/korhost.conf");
        // Just for the cases with 1024: the settings must be longer than the limit for the store
        // to be cut. With a limit of one byte nothing gets that far, so the short file will do.
        if (c.limit > 1)
            padSettings(conf);
        if (c.contents) {
            ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/config/Davrel")));
            QFile f(conf);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(c.contents), qint64(std::strlen(c.contents)));
        }
        // Read after the padding and after the foreign contents are written, right before the run
        // that has to fail, so the comparison covers the pad values too.
        const QByteArray confBefore = readAll(conf);
        const QString logFolder = home + QStringLiteral("/data/Davrel/korhost/UsageLogs");
        const QStringList logsBefore = QDir(logFolder).entryList(QDir::Files);
        const QString confFolder = home + QStringLiteral("/config/Davrel");
        // Hidden entries are listed as well, so that a lock file or a temporary with a leading
        // point would be noticed.
        const auto configFiles = [&] {
            return QDir(confFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        const QStringList configBefore = configFiles();
        // A file takes the place of the folder Davrel. The settings path then leads through a
        // file, so the comparisons of the settings and of the folder's entries make no sense for
        // this case and are left out below.
        if (c.blockFolder) {
            QFile block(home + QStringLiteral("/config/Davrel"));
            ASSERT_TRUE(block.open(QIODevice::WriteOnly));
        }
        const quint64 limit = c.limit;
        // The limit is put on the child alone through the spawn options, so this process can go on
        // writing. An empty function stands for a run without a limit.
        const KorhostRun r = runKorhost({"usage", "consent", c.answer}, env, 120000,
                                        limit == 0 ? std::function<void(davrel::SpawnOptions&)>()
                                                   : std::function<void(davrel::SpawnOptions&)>(
                                                         [limit](davrel::SpawnOptions& o) { o.fileSizeLimit = limit; }));
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("cannot store the consent in")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.reason)) << r.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("it stays \"%1\"").arg(QLatin1String(c.stays))))
            << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        if (!c.blockFolder) {
            EXPECT_EQ(readAll(conf), confBefore);
        }
        // Holds for both directions: a refusal that was not stored must not delete the logs, and a
        // consent that was not stored must not begin a new one.
        EXPECT_EQ(QDir(logFolder).entryList(QDir::Files), logsBefore);
        // Asks a fresh process without a limit, so the answer comes from what is on disk and not
        // from what the failed run believed.
        const KorhostRun status = runKorhost({"usage", "status"}, env);
        EXPECT_EQ(QJsonDocument::fromJson(status.out).object().value("consent").toString(), QString::fromLatin1(c.stays))
            << status.out.toStdString();
        // No probe or temporary is left in the folder or in TMPDIR.
        if (!c.blockFolder) {
            EXPECT_EQ(configFiles(), configBefore);
        }
        EXPECT_TRUE(QDir(home + QStringLiteral("/tmp")).isEmpty());
    }
}

// A store is synced before it replaces the settings, and their folder after
// (strace fails the calls; Qt itself ignores a failed sync): when every
// fsync fails, the change fails with the reason and the file stays as it
// was; when only the folder's fails (-P FOLDER), the change fails with the
// reason and the new answer is in place.
TEST_F(Usage, KorhostConsentWithAFailedSync)
{
    const QString noInjection = uikit_test::whyNoFaultInjection();
    if (!noInjection.isEmpty())
        GTEST_SKIP() << noInjection.toStdString();
    // The field after is what the status shows in the end. In the third case it is the new answer
    // even though the command fails, because the new file was already in place when the folder's
    // sync failed.
    struct Case {
        const char* name;
        const char* before;
        const char* answer;
        bool folderOnly;
        const char* after; // the answer that holds afterwards
    };
    const Case cases[] = {
        {"off, every sync fails", "on", "off", false, "given"},
        {"on, every sync fails", "off", "on", false, "refused"},
        {"on, the folder's sync fails", "off", "on", true, "given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Turns the case's name into a plain folder name: "off, every sync fails" becomes
        // off__every_sync_fails, with one underscore for the comma and one for the blank.
        const QString home = m_home.filePath(QString::fromLatin1(c.name).replace(QRegularExpression(QStringLiteral("[ ,']")), QStringLiteral("_")));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/tmp")));
        QProcessEnvironment env = privateHome(home);
        env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        KorhostRun r = runKorhost({"usage", "consent", c.before}, env);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString confFolder = home + QStringLiteral("/config/Davrel");
        const QString conf = confFolder + QStringLiteral("/korhost.conf");
        padSettings(conf);
        const QByteArray confBefore = readAll(conf);
        const QStringList entries = QDir(confFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // The options for strace: follow fsync, and let it fail with EIO without carrying it out.
        // With no path given this meets each fsync of the program.
        QStringList faults{QStringLiteral("-e"), QStringLiteral("trace=fsync"), QStringLiteral("-e"),
                           QStringLiteral("inject=fsync:error=EIO")};
        // The path narrows this down to calls on the folder, so the sync of the file itself
        // succeeds. The canonical form is used because strace compares paths, and a symbolic link
        // in the temporary folder's path could keep them from matching.
        if (c.folderOnly)
            faults << QStringLiteral("-P") << QFileInfo(confFolder).canonicalFilePath();
        r = uikit_test::runKorhostWithFaults(faults, {QStringLiteral("usage"), QStringLiteral("consent"),
                                                      QString::fromLatin1(c.answer)},
                                             env);
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("cannot store the consent in")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("Input/output error")) << r.err.toStdString();
        if (c.folderOnly) {
            EXPECT_TRUE(r.err.contains("cannot sync the folder")) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains("it is now \"given\"")) << r.err.toStdString();
            // The replaced file has to be complete, not just hold the new answer; the last pad
            // value with its 60 characters shows that the other settings came along.
            QSettings stored(conf, QSettings::IniFormat);
            EXPECT_EQ(stored.value(QStringLiteral("Pad/k39")).toString(), QString(60, QLatin1Char('x')));
        } else {
            EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("it stays \"%1\"").arg(QLatin1String(c.after))))
                << r.err.toStdString();
            EXPECT_EQ(readAll(conf), confBefore);
        }
        const KorhostRun status = runKorhost({"usage", "status"}, env);
        EXPECT_EQ(QJsonDocument::fromJson(status.out).object().value("consent").toString(), QString::fromLatin1(c.after))
            << status.out.toStdString();
        // The list was made before the failing run, so neither a lock file nor a temporary store
        // may be left behind in any of the three cases.
        EXPECT_EQ(QDir(confFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
        EXPECT_TRUE(QDir(home + QStringLiteral("/tmp")).isEmpty());
    }
}

// The settings on a real full disk: a small tmpfs with one page left, which
// the lock file takes, so that the store itself finds no room. Needs the
// right to mount (root); skipped elsewhere.
TEST_F(Usage, KorhostConsentOnAFullFileSystem)
{
    const QString home = m_home.filePath(QStringLiteral("fullfs"));
    const QString confFolder = home + QStringLiteral("/config/Davrel");
    ASSERT_TRUE(QDir().mkpath(confFolder));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/tmp")));
    QProcessEnvironment env = privateHome(home);
    env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
    const QByteArray mountPoint = QFile::encodeName(confFolder);
    // Only the configuration folder lies on the small file system, 64 KB or 16 pages of 4096
    // bytes. The data folder and TMPDIR stay on the normal disk, so nothing but the settings can
    // run out of room.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k,mode=0700") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Runs on each way out of the test, a failed ASSERT included, and before the fixture removes
    // its temporary folder; a folder that is still a mount point could not be removed. If the file
    // system is busy it is detached at once and goes when its last user does.
    const auto unmount = qScopeGuard([&] {
        if (::umount2(mountPoint.constData(), 0) != 0)
            ::umount2(mountPoint.constData(), MNT_DETACH);
    });

    // The second round uses the same mount and settings file as the first. It begins by storing
    // "off", which needs free space again.
    for (const char* answer : {"off", "on"}) {
        SCOPED_TRACE(answer);
        const char* before = qstrcmp(answer, "on") == 0 ? "off" : "on";
        KorhostRun r = runKorhost({"usage", "consent", before}, env);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString conf = confFolder + QStringLiteral("/korhost.conf");
        padSettings(conf);
        const QByteArray confBefore = readAll(conf);
        // Fill the file system, then give one page back.
        const QString filler = confFolder + QStringLiteral("/filler");
        {
            QFile f(filler);
            // Unbuffered, so each write reaches the file system at once and the loop sees the
            // first one that fails or is cut short. With a buffer the lack of room would show up
            // only later.
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray page(4096, 'f');
            while (f.write(page) == page.size()) {
            }
            f.close();
            ASSERT_GE(f.size(), 4096);
            // Rounds down to whole pages and takes one more away. A filler of 40960 bytes is cut
            // to 36864, which leaves exactly one free page of 4096.
            ASSERT_TRUE(f.resize(f.size() / 4096 * 4096 - 4096));
        }
        QStringList entries = QDir(confFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // The filler is deleted before the folder is listed again, so it must not be in the list
        // to compare with.
        entries.removeAll(QStringLiteral("filler"));
        r = runKorhost({"usage", "consent", answer}, env);
        EXPECT_EQ(r.exitCode, 1) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains("No space left on device")) << r.err.toStdString();
        const char* stays = qstrcmp(before, "on") == 0 ? "given" : "refused";
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QStringLiteral("it stays \"%1\"").arg(QLatin1String(stays))))
            << r.err.toStdString();
        EXPECT_EQ(readAll(conf), confBefore);
        // Has to succeed before the loop goes on, or the next round could not store its first
        // answer and would fail for the wrong reason.
        ASSERT_TRUE(QFile::remove(filler));
        const KorhostRun status = runKorhost({"usage", "status"}, env);
        EXPECT_EQ(QJsonDocument::fromJson(status.out).object().value("consent").toString(), QString::fromLatin1(stays))
            << status.out.toStdString();
        EXPECT_EQ(QDir(confFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), entries);
        EXPECT_TRUE(QDir(home + QStringLiteral("/tmp")).isEmpty());
    }
}
#endif
