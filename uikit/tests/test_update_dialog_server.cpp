// The update dialog with a checker of its own, filled from the scripted TLS
// update server (openssl makes the test PKI; label external): no update,
// one, several, betas on and off, malformed replies; and korhost
// update-dialog, which saves the dialog as a picture.
#include "dialog_fixtures.h"
#include "korhost_run.h"
#include "updateserver_fixtures.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

using namespace autoupdate_test;

namespace {

// Unlike the fixture of the dialog's offline tests, this one keeps no checker: each test lets the
// dialog make its own or runs korhost as a separate process.
class DialogServer : public uikit_test::PkiTest
{
protected:
    void SetUp() override
    {
        PkiTest::SetUp();
        // Stops here when the PKI setup did not succeed, before the settings are touched.
        if (!ready())
            return;
        isolateSettings();
    }
};

Entry beta(const char* name)
{
    Entry e(name);
    e.beta = true;
    return e;
}

// The versions and notes of the rows, "*" marking the selected one.
QStringList shortRows(QWidget& dialog)
{
    QStringList out;
    for (const QString& r : rows(dialog)) {
        const QStringList cells = r.split(QLatin1Char('|'));
        out << cells[0] + QLatin1Char('|') + cells[3];
    }
    return out;
}

// A slow network in front of a server: each connection is held back for a
// while before its bytes go through, both ways.
class SlowLink : public QObject
{
public:
    // Works entirely through the event loop of its thread: accepting, holding and passing on bytes
    // happen only while that loop runs. The client's TCP connection succeeds at once, and what it
    // sends waits in the socket's buffer until the link has reached the target.
    SlowLink(quint16 target, int holdMs)
    {
        // Port 0 lets the system pick a free port, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this, target, holdMs] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket* in = m_server.nextPendingConnection()) {
                // By default the socket belongs to m_server, a member destroyed before the link's
                // remaining children; reparenting gives both ends of a connection the same owner.
                in->setParent(this);
                // The client may be gone when the timer fires, and the lambdas outlive this scope,
                // so they hold guarded pointers and not raw ones.
                QPointer<QTcpSocket> client(in);
                QTimer::singleShot(holdMs, this, [this, client, target] {
                    if (!client)
                        return;
                    auto* out = new QTcpSocket(this);
                    QPointer<QTcpSocket> server(out);
                    // Bytes sent during the hold raise no further readyRead, so they are passed on
                    // as soon as the target is connected.
                    connect(out, &QTcpSocket::connected, this, [client, server] {
                        if (client && server)
                            server->write(client->readAll());
                    });
                    connect(client, &QTcpSocket::readyRead, this, [client, server] {
                        // Until the target is connected the bytes stay in the client's buffer; the
                        // connected handler above then sends them in one go.
                        if (server && server->state() == QAbstractSocket::ConnectedState)
                            server->write(client->readAll());
                    });
                    connect(out, &QTcpSocket::readyRead, this, [client, server] {
                        if (client)
                            client->write(server->readAll());
                    });
                    // Closing either side closes the other. disconnectFromHost() first waits for
                    // pending writes, so the last bytes of a reply are not cut off.
                    connect(client, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
                    connect(out, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
                    // Comes after all the connections are made, so that no signal of the new
                    // socket is missed.
                    out->connectToHost(QHostAddress::LocalHost, target);
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

} // namespace

TEST_F(DialogServer, TableStatesFromTheServer)
{
    // The list is not sorted by age and holds both 1.2.0 and 1.10.0, so the expected rows also
    // prove numeric order, newest first.
    const SettingsFile several = listTree({{"v1_0_0"}, beta("v1_1_0"), {"v1_2_0"}, {"v1_10_0"}});
    // Each case pairs a raw server answer with the dialog state it must lead to. The current
    // version is the test app's own, 1.0.0, which is why 1.0.1 counts as newer and 0.9.0 as older.
    const struct {
        const char* title;
        QByteArray answer;
        bool acceptBeta;
        QStringList rows; // empty with failure set: the failure text
        bool failure;
        bool downloadEnabled;
    } table[] = {
        {"no update", uikit_test::reply("LIST", uikit_test::archiveOf(listTree({{"v1_0_0"}, {"v0_9_0"}}))), false,
         {"1.0.0|Current version", "0.9.0|Older than current"}, false, false},
        {"one update", uikit_test::reply("LIST", uikit_test::archiveOf(listTree({{"v1_0_0"}, {"v1_0_1"}}))), false,
         {"*1.0.1|Newer than current", "1.0.0|Current version"}, false, true},
        {"several, betas off", uikit_test::reply("LIST", uikit_test::archiveOf(several)), false,
         {"*1.10.0|Newer than current", "1.2.0|Newer than current", "1.0.0|Current version"}, false, true},
        {"several, betas on", uikit_test::reply("LIST", uikit_test::archiveOf(several)), true,
         {"*1.10.0|Newer than current", "1.2.0|Newer than current", "1.1.0|Newer than current",
          "1.0.0|Current version"},
         false, true},
        {"only a beta", uikit_test::reply("LIST", uikit_test::archiveOf(listTree({{"v1_0_0"}, beta("v1_1_0")}))), true,
         {"*1.1.0|Newer than current", "1.0.0|Current version"}, false, true},
        {"server error", QByteArray("ERROR 16 unknown product\n"), false, {}, true, false},
        {"malformed archive", QByteArray("LIST 5 xxxxx"), false, {}, true, false},
        {"garbage", QByteArray("WHATEVER THIS IS, IT IS NO REPLY\n"), false, {}, true, false},
    };
    for (const auto& row : table) {
        // A new server for each case keeps the count of requests checked at the end to this one
        // dialog.
        uikit_test::TestServer server;
        server.handler = [&](QSslSocket* s, const QByteArray&) { s->write(row.answer); };
        QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), row.acceptBeta);
        TestApp app;
        app.options = server.options();
        // The server options and the beta setting must be in place by now, because a dialog
        // without a given checker sends its request on its own.
        AutoUpdateWindow dialog(&app, nullptr);
        dialog.show();
        // No events have been processed since the dialog was made, so the answer can't have been
        // handled yet and the retrieving text must still stand.
        EXPECT_FALSE(widget<QLabel>(dialog, "retrievingLabel")->isHidden()) << row.title;
        // This label goes away on success and on failure alike, so the wait fits every case; the
        // checks after it tell the two apart.
        ASSERT_TRUE(spin([&] { return widget<QLabel>(dialog, "retrievingLabel")->isHidden(); })) << row.title;
        EXPECT_EQ(widget<QLabel>(dialog, "failureLabel")->isHidden(), !row.failure) << row.title;
        if (row.failure) {
            EXPECT_EQ(widget<QLabel>(dialog, "failureLabel")->text(),
                      QStringLiteral("Failed to get version information from Davrel update server at 127.0.0.1:%1")
                          .arg(server.port()))
                << row.title;
            EXPECT_TRUE(widget<QTableWidget>(dialog, "versionTableWidget")->isHidden()) << row.title;
        } else {
            EXPECT_EQ(shortRows(dialog), row.rows) << row.title;
        }
        EXPECT_EQ(widget<QPushButton>(dialog, "updatePushButton")->isEnabled(), row.downloadEnabled) << row.title;
        // Exactly one request: showing the dialog must not ask a second time.
        EXPECT_EQ(server.requests, QList<QByteArray>{"LIST Product \n"}) << row.title;
    }
}

#ifdef KORHOST_PATH
TEST_F(DialogServer, KorhostUpdateDialog)
{
    Entry notes("v2_1_0");
    notes.infoLabel = "What is new";
    notes.infoUrl = "https://example.invalid/2.1";
    const SettingsFile list = listTree({{"v2_0_0"}, notes, beta("v2_2_0")});
    uikit_test::TestServer server;
    // Only the id Product is known to this server; the run with the id Other below depends on the
    // error answer.
    server.handler = [&](QSslSocket* s, const QByteArray& request) {
        if (request == "LIST Product \n")
            s->write(uikit_test::reply("LIST", uikit_test::archiveOf(list)));
        else
            s->write("ERROR 16 unknown product\n");
    };
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.port());
    QTemporaryDir dir;
    const QString png = dir.filePath("dialog.png");
    // Runs the command in a process of its own, with its configuration under the temporary folder,
    // since the settings isolated in this process do not reach it.
    auto run = [&](const QStringList& args, QByteArray* out, QByteArray* err) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath("config"));
        const uikit_test::KorhostRun r = uikit_test::runKorhost(args, env);
        *out = r.out;
        *err = r.err;
        return r.exitCode;
    };
    QByteArray out, err;
    // The child process cannot use server.options(), so it gets the CA file of the test PKI by
    // argument.
    const QString ca = uikit_test::gPki->path("ca.pem");
    ASSERT_EQ(run({"update-dialog", "--server", address, "--id", "Product", "--current", "2.0.0", "--ca", ca, "--png", png},
                  &out, &err),
              0)
        << err.toStdString();
    QJsonObject json = QJsonDocument::fromJson(out).object();
    QJsonArray rowsJson = json.value("rows").toArray();
    // Three versions are offered, but without --beta the 2.2.0 beta is left out.
    ASSERT_EQ(rowsJson.size(), 2) << out.toStdString();
    EXPECT_EQ(rowsJson[0].toObject().value("version").toString(), "2.1.0");
    EXPECT_TRUE(rowsJson[0].toObject().value("selected").toBool());
    EXPECT_EQ(rowsJson[0].toObject().value("info").toString(), "What is new");
    EXPECT_EQ(rowsJson[1].toObject().value("notes").toString(), "Current version");
    EXPECT_TRUE(json.value("downloadEnabled").toBool());
    const QImage picture(png);
    EXPECT_EQ(picture.size(), QSize(640, 400));

    // The same call with --beta: 2.2.0 now heads the table, yet the selection stays on 2.1.0, as
    // the current 2.0.0 is a stable version.
    ASSERT_EQ(run({"update-dialog", "--server", address, "--id", "Product", "--current", "2.0.0", "--beta", "--ca", ca,
                   "--png", png},
                  &out, &err),
              0)
        << err.toStdString();
    rowsJson = QJsonDocument::fromJson(out).object().value("rows").toArray();
    ASSERT_EQ(rowsJson.size(), 3) << out.toStdString();
    EXPECT_EQ(rowsJson[0].toObject().value("version").toString(), "2.2.0");
    EXPECT_EQ(rowsJson[1].toObject().value("selected").toBool(), true) << "the newest stable version";

    // The server refuses this id, so the command must exit with 1 and print the dialog's failure
    // text, address included.
    EXPECT_EQ(run({"update-dialog", "--server", address, "--id", "Other", "--current", "2.0.0", "--ca", ca, "--png", png},
                  &out, &err),
              1);
    EXPECT_TRUE(err.contains("Failed to get version information from Davrel update server at " + address.toUtf8()))
        << err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(png)) << "the failure is pictured too";

    // Here the argument itself is wrong, so the message expected is about --current and not about
    // the server.
    EXPECT_EQ(run({"update-dialog", "--server", address, "--id", "Product", "--current", "two", "--png", png}, &out,
                  &err),
              1);
    EXPECT_TRUE(err.contains("--current needs a version X.Y.Z")) << err.toStdString();
}
// A server that takes the request and never answers: the command waits past
// the client's own reply time-out, so that the dialog's failure is what the
// JSON, the picture and the terminal show, not the command's own limit.
TEST_F(DialogServer, KorhostUpdateDialogShowsTheFailureOfASilentServer)
{
    uikit_test::TestServer server;
    // The request is received and left unanswered without closing the connection, so only a
    // time-out can end the wait.
    server.handler = [](QSslSocket*, const QByteArray&) {};
    // Connected after 5 s (within the client's 15 s), the reply then awaited
    // for the client's 60 s: longer than a minute in all.
    SlowLink link(server.port(), 5000);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(link.port());
    QTemporaryDir dir;
    const QString png = dir.filePath("silent.png");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath("config"));
    const uikit_test::KorhostRun r =
        uikit_test::runKorhost({"update-dialog", "--server", address, "--id", "Product", "--current", "2.0.0", "--ca",
                                uikit_test::gPki->path("ca.pem"), "--png", png},
                               env, 240000);
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QString failure = QJsonDocument::fromJson(r.out).object().value("failure").toString();
    // A missing key would also read as an empty string, so this makes sure that the JSON names a
    // failure before it is compared.
    EXPECT_FALSE(failure.isEmpty()) << r.out.toStdString();
    // Terminal and JSON must carry the same text, and nothing else may be printed; a message from
    // the command's own limit would differ.
    EXPECT_EQ(QString::fromUtf8(r.err), QStringLiteral("korhost: update-dialog: %1\n").arg(failure));
    // The request came through the slow link whole and once, so the time-out led to no second try.
    EXPECT_EQ(server.requests, QList<QByteArray>{"LIST Product \n"});
    // The folder is new in this test, so the picture can only come from this run.
    EXPECT_TRUE(QFileInfo::exists(png));
}
#endif
