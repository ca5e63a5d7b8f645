// The usage statistics' upload over TLS to the scripted update
// server (uikit_test::TestServer, certificates by openssl): which logs remain
// after each kind of answer, the daily rule, the override settings, whole
// base names as upload keys, and korhost usage upload. Each test has its own
// settings, data folder and organisation name.
#include "usage/abstractusagestatisticssingleton.h"
#include "korhost_run.h"
#include "updateserver_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace uikit_test;

namespace {

// Smallest concrete statistics class the tests can drive: a test creates one, calls
// createLogFile(), puts more logs beside it, starts the upload and waits for uploadFinished. The
// prefix given here decides which files in the folder count as its logs, so the file names written
// by the tests must begin with the same text.
class TestStats : public AbstractUsageStatisticsSingleton
{
public:
    QString logFilePrefix() const override { return QStringLiteral("testapp_usage_"); }
    QString logCreationEvent() const override { return QStringLiteral("app started"); }
    QString logClosingEvent() const override { return QStringLiteral("app ended"); }
    QString logHeaderExtra() const override { return QString(); }
    // Lets a test write log lines itself. Passing the text of logClosingEvent(), "app ended", ends
    // the current log, which WhichLogsRemain uses to close it while an upload is running.
    void event(const QString& e) { logUseEvent(e); }
};

// A failed ASSERT leaves only this helper, not the calling test, so the path is printed to make
// the later failures understandable. The data reaches the disk when f is destroyed at the end.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// A file that cannot be opened reads as empty, so the content checks below fail on it instead of
// needing a test of their own.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The names of the archive's values (their whole dotted names).
std::set<std::string> uploadedNames(const QByteArray& request)
{
    // The request is "USAGE", the archive's length and the archive, parted by blanks. "USAGE "
    // takes indexes 0 to 5, so the search from 6 finds the blank after the length: in "USAGE 120
    // ..." that is index 9, and the archive starts at 10.
    const int at = request.indexOf(' ', 6) + 1;
    const QByteArray archive = request.mid(at);
    DvByteArray bytes(DvSize(archive.size()), reinterpret_cast<const uint8_t*>(archive.constData()));
    SettingsFile tree;
    tree.deserialize(bytes, 0);
    SettingsFile::SortedValueMap values;
    tree.getAll(values, std::string());
    std::set<std::string> names;
    for (const auto& v : values)
        names.insert(v.first);
    return names;
}

// Fixture that adds a private home to the certificates of PkiTest. isolate() can be called again
// within a test, which the table test does for each row.
class UsageUpload : public uikit_test::PkiTest
{
protected:
    // isolate() comes last because it builds its paths below m_home, which has to be valid by
    // then. When ready() is false neither is touched.
    void SetUp() override
    {
        PkiTest::SetUp();
        if (!ready())
            return;
        ASSERT_TRUE(m_home.isValid());
        isolate();
    }
    // The TestStats objects are locals of the test bodies and already destroyed when this runs,
    // hence the static call.
    void TearDown() override { AbstractUsageStatisticsSingleton::cleanup(); }

    // A fresh home for settings and logs.
    void isolate()
    {
        // Counts over all tests of the process, so no two calls share a folder or an organisation
        // name. The second call in process 4711 gives the home h2 and the organisation
        // UsageUpload4711x2; the process number keeps test programs running side by side apart.
        static int n = 0;
        const QString home = m_home.filePath(QStringLiteral("h%1").arg(++n));
        qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toLocal8Bit());
        // Must precede the QSettings object below: setPath() has no effect on objects that already
        // exist, and the organisation and application names likewise choose the file when the
        // object is made.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + QStringLiteral("/config"));
        QCoreApplication::setOrganizationName(
            QStringLiteral("UsageUpload%1x%2").arg(QCoreApplication::applicationPid()).arg(n));
        QCoreApplication::setApplicationName(QStringLiteral("usageapp"));
        QSettings s;
        // The new home has no settings yet, so the permission has to be stored again after each
        // move. s writes it out when it goes out of scope.
        s.setValue(QStringLiteral("UsageStatistics/AllowUsageLogsForUsers"), true);
    }
    // The tests append file names directly, so they rely on this path ending in a slash.
    static QString folder() { return AbstractUsageStatisticsSingleton::logFolderPath(); }
    // QDir::Files also lists a symbolic link to an existing file, which is why the link appears
    // among the expected names. If its target were deleted, the name would be missing here.
    static std::set<QString> remaining()
    {
        std::set<QString> names;
        for (const QString& n : QDir(folder()).entryList(QDir::Files))
            names.insert(n);
        return names;
    }

    // Holds the homes of all isolate() calls of one test and removes them with the fixture.
    QTemporaryDir m_home;
};

} // namespace

// The table: each kind of answer, and exactly which files remain.
TEST_F(UsageUpload, WhichLogsRemain)
{
    // What the server does with the request. ClosedDuringUpload differs from Accepted only on the
    // client's side: the answer is the same, but the current log is ended first.
    enum Answer { Accepted, Refused, EmptyReply, Closed, Timeout, ClosedDuringUpload, AckUsageOutside };
    // The flag acknowledged stands for three expectations at once: the signal's value, whether f1
    // and f2 are gone, and whether today's date is stored.
    const struct {
        const char* name;
        Answer answer;
        bool acknowledged;
    } rows[] = {
        {"accepted", Accepted, true},
        {"refused", Refused, false},
        {"empty reply", EmptyReply, false},
        {"connection closed without a reply", Closed, false},
        {"timeout", Timeout, false},
        {"a log closed during the upload", ClosedDuringUpload, true},
        {"ACK without USAGE in its own payload", AckUsageOutside, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Without a new home the date stored by the accepted row would make the next rows end with
        // AlreadySentToday.
        isolate();
        TestStats stats;
        // The server stays silent in the timeout row, so that row lasts until the client gives up;
        // the short second limit keeps it quick.
        stats.setUploadTimeouts(10000, 800);
        stats.createLogFile();
        // Taken now because logFilePath() changes once the log is closed: it then ends in
        // "_closed", while the file keeps this name.
        const QString current = QFileInfo(stats.logFilePath()).fileName();
        const QString id = AbstractUsageStatisticsSingleton::storedMachineIdentifier();
        const QString f1 = QStringLiteral("testapp_usage_%1_1.log").arg(id);
        const QString f2 = QStringLiteral("testapp_usage_%1_2.log").arg(id);
        const QString zeroFilled = QStringLiteral("testapp_usage_%1_3.log").arg(id);
        writeFile(folder() + f1, "Events:\n1 a\n");
        writeFile(folder() + f2, "Events:\n2 b\n");
        // Has a proper log name but holds nothing except zero bytes. It must be neither uploaded
        // nor removed, even when the server acknowledges the rest.
        writeFile(folder() + zeroFilled, QByteArray(512, '\0'));
        writeFile(folder() + QStringLiteral("other_1.log"), "not ours\n");
        // Names that hold the prefix without being usage logs: never sent, never deleted.
        const QString notes = QStringLiteral("testapp_usage_notes.txt");
        const QString backup = QStringLiteral("backup-testapp_usage_1.log");
        writeFile(folder() + notes, "my notes\n");
        writeFile(folder() + backup, "Events:\n9 z\n");
        // A link in the folder under a log's name, to a file elsewhere: never
        // read, sent or removed.
        const QString link = QStringLiteral("testapp_usage_%1_4.log").arg(id);
        const QString elsewhere = m_home.filePath(QStringLiteral("elsewhere.conf"));
        writeFile(elsewhere, "Events:\nsecret\n");
        ASSERT_TRUE(QFile::link(elsewhere, folder() + link));

        TestServer server;
        // Runs on the test's own thread while spinUntil() turns the event loop, so it may use
        // stats and the locals directly. An answer is a word, a byte count and that many bytes:
        // "ACK 5 USAGE" carries the five letters of USAGE.
        server.handler = [&](QSslSocket* s, const QByteArray&) {
            switch (r.answer) {
            case Accepted:
                s->write("ACK 5 USAGE");
                break;
            case Refused:
                s->write("ERROR 5 full\n");
                break;
            case EmptyReply:
                s->write("ACK 0 ");
                break;
            case Closed:
                s->disconnectFromHost();
                break;
            case Timeout:
                break;
            case ClosedDuringUpload:
                // The user ends the host while the upload is on its way.
                stats.event(QStringLiteral("app ended"));
                s->write("ACK 5 USAGE");
                break;
            case AckUsageOutside:
                // The count 2 makes "NO" the whole payload; "USAGE 5 USAGE" lies behind it and
                // belongs to a next message. A client that looked for USAGE anywhere in the
                // received bytes would take this for an acknowledgement and delete the logs.
                s->write("ACK 2 NOUSAGE 5 USAGE");
                break;
            }
        };
        bool finished = false;
        bool acknowledged = false;
        // With &stats as the context the slot runs on the thread that spins below, so the two
        // plain flags need no lock.
        QObject::connect(&stats, &AbstractUsageStatisticsSingleton::uploadFinished, &stats,
                         [&](bool a, const QStringList&, const QStringList&, const QString&) {
                             finished = true;
                             acknowledged = a;
                         });
        ASSERT_EQ(stats.startSendingUsageData(server.options()), AbstractUsageStatisticsSingleton::UploadStart::Started);
        ASSERT_TRUE(spinUntil([&] { return finished; }));
        EXPECT_EQ(acknowledged, r.acknowledged);
        ASSERT_EQ(server.requests.size(), 1);
        // The same two keys are expected in each row, since the answer comes after the request was
        // built. The current log is left out even where it gets closed during the upload.
        EXPECT_EQ(uploadedNames(server.requests.at(0)),
                  (std::set<std::string>{QFileInfo(f1).completeBaseName().toStdString(),
                                         QFileInfo(f2).completeBaseName().toStdString()}));
        std::set<QString> expected{current, zeroFilled, QStringLiteral("other_1.log"), notes, backup, link};
        if (!r.acknowledged)
            expected.insert({f1, f2});
        EXPECT_EQ(remaining(), expected);
        EXPECT_EQ(readAll(elsewhere), QByteArray("Events:\nsecret\n"));
        // Compares two truth values: today's date is stored exactly when the server acknowledged,
        // so a failed upload does not use up the day.
        EXPECT_EQ(AbstractUsageStatisticsSingleton::usageDataSentOn() == QDate::currentDate(), r.acknowledged);
        if (r.answer == ClosedDuringUpload) {
            // Closed during the upload, not sent: it stays, a finished log
            // for the next upload.
            EXPECT_EQ(stats.logFilePath(), folder() + current + QStringLiteral("_closed"));
            EXPECT_TRUE(readAll(folder() + current).endsWith(" app ended\n"));
        }
        // server is declared after stats and is therefore destroyed first; the client's connection
        // is ended here while its peer still exists.
        stats.terminateServerConnection(0);
    }
}

// The same day after an accepted upload: nothing is sent; a stored future
// date too.
TEST_F(UsageUpload, OncePerDay)
{
    TestStats stats;
    stats.createLogFile();
    writeFile(folder() + QStringLiteral("testapp_usage_x_1.log"), "Events:\n");
    TestServer server;
    server.handler = [](QSslSocket* s, const QByteArray&) { s->write("ACK 5 USAGE"); };
    int finished = 0;
    QObject::connect(&stats, &AbstractUsageStatisticsSingleton::uploadFinished, &stats,
                     [&](bool, const QStringList&, const QStringList&, const QString&) { ++finished; });
    ASSERT_EQ(stats.startSendingUsageData(server.options()), AbstractUsageStatisticsSingleton::UploadStart::Started);
    ASSERT_TRUE(spinUntil([&] { return finished == 1; }));
    // A second log gives the next call something to send, so its refusal can only come from the
    // date.
    writeFile(folder() + QStringLiteral("testapp_usage_x_2.log"), "Events:\n");
    EXPECT_EQ(stats.startSendingUsageData(server.options()),
              AbstractUsageStatisticsSingleton::UploadStart::AlreadySentToday);
    // The condition is never true, so this just runs the event loop for 200 ms. An upload started
    // by mistake would have time to reach the server before the requests are counted.
    spinUntil([] { return false; }, 200);
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(folder() + QStringLiteral("testapp_usage_x_2.log")));
}

// The override settings choose the server; the caller's options are the
// default.
TEST_F(UsageUpload, OverridesChooseTheServer)
{
    TestServer server;
    server.handler = [](QSslSocket* s, const QByteArray&) { s->write("ACK 5 USAGE"); };
    // Port 0 lets the system pick a free port; the probe gives it up at the end of the block,
    // which leaves a number where nobody listens.
    quint16 closed = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    {
        // The block makes s write its values before the upload is started.
        QSettings s;
        s.setValue(QStringLiteral("UsageStatistics/OverrideServerAddress"), QStringLiteral("127.0.0.1"));
        s.setValue(QStringLiteral("UsageStatistics/OverrideServerPort"), QString::number(server.port()));
    }
    TestStats stats;
    stats.createLogFile();
    writeFile(folder() + QStringLiteral("testapp_usage_x_1.log"), "Events:\n");
    bool acknowledged = false;
    bool finished = false;
    QObject::connect(&stats, &AbstractUsageStatisticsSingleton::uploadFinished, &stats,
                     [&](bool a, const QStringList&, const QStringList&, const QString&) {
                         finished = true;
                         acknowledged = a;
                     });
    // The options passed here lead to the closed port, so an acknowledgement can only arrive
    // through the stored address and port.
    ASSERT_EQ(stats.startSendingUsageData(UpdateServerOptions{QStringLiteral("localhost"), closed}),
              AbstractUsageStatisticsSingleton::UploadStart::Started);
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    EXPECT_TRUE(acknowledged);
    EXPECT_EQ(server.requests.size(), 1);
}

// Machine identifiers with points (an earlier version's) no longer fold
// every log into one upload key.
TEST_F(UsageUpload, WholeBaseNamesAsKeys)
{
    TestStats stats;
    stats.createLogFile();
    // Cut at the first point, both names would give the same key, and a tree keeps one value per
    // key: one log would be lost from the upload.
    const QString a = QStringLiteral("testapp_usage_davrel_pc.lab.example_1.log");
    const QString b = QStringLiteral("testapp_usage_davrel_pc.lab.example_2.log");
    writeFile(folder() + a, "Events:\n1 a\n");
    writeFile(folder() + b, "Events:\n2 b\n");
    TestServer server;
    server.handler = [](QSslSocket* s, const QByteArray&) { s->write("ACK 5 USAGE"); };
    QStringList sent;
    bool finished = false;
    QObject::connect(&stats, &AbstractUsageStatisticsSingleton::uploadFinished, &stats,
                     [&](bool, const QStringList& s, const QStringList&, const QString&) {
                         finished = true;
                         sent = s;
                     });
    ASSERT_EQ(stats.startSendingUsageData(server.options()), AbstractUsageStatisticsSingleton::UploadStart::Started);
    ASSERT_TRUE(spinUntil([&] { return finished; }));
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(uploadedNames(server.requests.at(0)),
              (std::set<std::string>{"testapp_usage_davrel_pc.lab.example_1", "testapp_usage_davrel_pc.lab.example_2"}));
    // The order in which the logs are reported is not part of the rule, so the list is sorted to
    // match a before b.
    sent.sort();
    EXPECT_EQ(sent, (QStringList{folder() + a, folder() + b}));
    EXPECT_FALSE(QFileInfo::exists(folder() + a));
    EXPECT_FALSE(QFileInfo::exists(folder() + b));
}

#ifdef KORHOST_PATH
// Runs the program several times on one private home, so that each run finds the settings and logs
// of the runs before it. The order matters: consent, an accepted upload, a second try on the same
// day, then a try without the CA.
TEST_F(UsageUpload, KorhostUsageUpload)
{
    const QString home = m_home.filePath(QStringLiteral("korhost"));
    ASSERT_TRUE(QDir().mkpath(home));
    // Gives the exit code and the JSON printed on standard output. Output that is not a JSON
    // object turns into an empty object, on which the value checks fail.
    const auto korhost = [&](const QStringList& args, QByteArray* err = nullptr) {
        // This thread serves the scripted server meanwhile.
        const uikit_test::KorhostRun r = uikit_test::runKorhost(args, uikit_test::privateHome(home));
        if (err)
            *err = r.err;
        return std::make_pair(r.exitCode, QJsonDocument::fromJson(r.out).object());
    };
    TestServer server;
    std::set<std::string> uploaded;
    server.handler = [&](QSslSocket* s, const QByteArray& request) {
        uploaded = uploadedNames(request);
        s->write("ACK 5 USAGE");
    };
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const QString logFolder = home + QStringLiteral("/data/Davrel/korhost/UsageLogs/");

    // This run leaves a finished log of its own, the one the first upload has to send and remove.
    auto r = korhost({"usage", "consent", "on"});
    ASSERT_EQ(r.first, 0);
    const QString first = r.second.value("logs").toArray().at(0).toString();
    ASSERT_FALSE(first.isEmpty());

    QByteArray err;
    r = korhost({"usage", "upload", "--server", address, "--ca", gPki->path("ca.pem")}, &err);
    EXPECT_EQ(r.first, 0) << err.toStdString();
    EXPECT_EQ(r.second.value("result").toString(), "acknowledged");
    EXPECT_EQ(r.second.value("sent").toArray(), QJsonArray{first});
    EXPECT_EQ(r.second.value("removed").toArray(), QJsonArray{first});
    EXPECT_EQ(uploaded, std::set<std::string>{QFileInfo(first).completeBaseName().toStdString()});
    EXPECT_EQ(r.second.value("lastUpload").toString(), QDate::currentDate().toString(Qt::ISODate));
    // The log of this run stays, finished.
    const QJsonArray logs = r.second.value("logs").toArray();
    ASSERT_EQ(logs.size(), 1);
    EXPECT_NE(logs.at(0).toString(), first);
    EXPECT_TRUE(readAll(logFolder + logs.at(0).toString()).endsWith(" korhost ended\n"));

    // The same day: nothing is sent.
    r = korhost({"usage", "upload", "--server", address, "--ca", gPki->path("ca.pem")});
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second.value("result").toString(), "already sent today");
    EXPECT_EQ(server.requests.size(), 1);

    // Without the CA: the certificate is refused, the logs stay.
    {
        // Forgetting the date permits another try on the same day; otherwise the run would stop at
        // "already sent today" before any connection. The block ends first so that the file is
        // written before the program reads it.
        QSettings s(home + QStringLiteral("/config/Davrel/korhost.conf"), QSettings::IniFormat);
        s.remove(QStringLiteral("UsageStatistics/UsageDataWasSentOn"));
    }
    r = korhost({"usage", "upload", "--server", address}, &err);
    EXPECT_EQ(r.first, 1);
    // Nothing reached the server: the upload failed; "acknowledged" is the
    // server's word only.
    EXPECT_EQ(r.second.value("result").toString(), "failed");
    EXPECT_TRUE(r.second.value("error").toString().startsWith("Certificate verification failed (SSL error)\n"));
    // The logs of the three runs since the accepted upload.
    EXPECT_EQ(r.second.value("logs").toArray().size(), 3);
    EXPECT_TRUE(err.contains("usage upload failed: Certificate verification failed"));
    // korhost never wrote the override settings.
    const QString conf = QString::fromUtf8(readAll(home + QStringLiteral("/config/Davrel/korhost.conf")));
    EXPECT_FALSE(conf.contains(QStringLiteral("Override"))) << conf.toStdString();
}
#endif
