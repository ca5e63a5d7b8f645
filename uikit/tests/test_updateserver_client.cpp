// The update client against real TLS peers on 127.0.0.1: a scripted test
// server (QSslServer) speaking the line protocol, and openssl s_server for
// the handshake and refused certificates. The certificates are made by
// openssl when the tests start; the client trusts the test CA through the
// process's default TLS configuration and verifies the peer as always.
#include "update/updateservercomm.h"
#include "korhost_run.h"
#include "updateserver_fixtures.h"

#include <journaller.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace uikit_test;

namespace {

// Smallest product tree used as a server's answer. Points part the levels of a key, so the version
// 1.2.3 is spelled v1_2_3 inside it; with points it would break up into further levels.
SettingsFile versions()
{
    SettingsFile t;
    t.setSetting("Product.v1_2_3.version", davrel::Variant(std::string("1.2.3")));
    t.setSetting("Product.v1_2_3.url", davrel::Variant(std::string("https://example.invalid/i.exe")));
    return t;
}

// Turns a missing key into a text of its own, so a comparison fails readably and a missing value
// differs from an empty one. GetErrorNamesTheVersion needs that difference for error.mask.
std::string value(const SettingsFile& t, const char* name)
{
    const davrel::Variant* v = t.findValue(name);
    return v ? v->toStdString() : std::string("<missing>");
}

// Runs a blocking call on a thread of its own while this thread serves the
// client and the test server.
SettingsFile callAway(const std::function<SettingsFile()>& call, int ms = 20000)
{
    // Only done is atomic: result is written before done is set and read after join(), which
    // orders the two threads. The join happens on a time-out as well, because destroying a
    // std::thread that is still joinable ends the process.
    std::atomic<bool> done{false};
    SettingsFile result;
    std::thread t([&] {
        result = call();
        done = true;
    });
    const bool ended = spinUntil([&] { return done.load(); }, ms);
    t.join();
    EXPECT_TRUE(ended);
    return result;
}

using UpdateClient = uikit_test::PkiTest;

} // namespace

// The asynchronous way: a request object is started and answers by signal, so no callAway() is
// needed. The other tests mostly use the blocking calls.
TEST_F(UpdateClient, ListReturnsTheServersArchive)
{
    TestServer server;
    server.handler = [](QSslSocket* s, const QByteArray&) { s->write(reply("LIST", archiveOf(versions()))); };
    UpdateServerComm comm(nullptr, server.options());
    SettingsFile result;
    bool got = false;
    auto* request = new ServerListRequest(comm, nullptr, QStringLiteral("Product"), QString());
    // comm as the context brings the slot to the thread that spins below, so result and got can be
    // plain variables.
    QObject::connect(request, &ServerRequest::reply, &comm, [&](const SettingsFile& sf) {
        davrel::handOverAcquire(&sf); // Qt's copy, made on the request's thread
        result = sf;
        got = true;
    });
    request->start();
    ASSERT_TRUE(spinUntil([&] { return got; }));
    EXPECT_EQ(value(result, "Product.v1_2_3.version"), "1.2.3");
    ASSERT_EQ(server.requests.size(), 1);
    // An empty mask still leaves its separating blank before the line end.
    EXPECT_EQ(server.requests[0], QByteArray("LIST Product \n"));
    // The request is still registered for a moment after its reply was delivered; the test waits
    // for it to leave before comm is destroyed.
    ASSERT_TRUE(spinUntil([&] { return comm.requestCount() == 0; }));
}

// The reply arrives one byte at a time; then two replies in one write: the
// second overwrites the first.
TEST_F(UpdateClient, SplitAndConcatenatedReplies)
{
    TestServer server;
    const QByteArray bytes = reply("GET", archiveOf(versions()));
    server.handler = [&](QSslSocket* s, const QByteArray& request) {
        if (request.startsWith("GET ")) {
            // Byte i goes out after i milliseconds, and flush() keeps it from being joined with
            // the next one. With s as the context, timers still pending are dropped if the socket
            // goes away first.
            for (int i = 0; i < bytes.size(); ++i)
                QTimer::singleShot(i, s, [s, b = bytes.mid(i, 1)] {
                    s->write(b);
                    s->flush();
                });
        } else {
            SettingsFile other;
            other.setSetting("second", davrel::Variant(std::string("yes")));
            // Both replies are complete and answer the same command, so the client has to read on
            // after the first one. Only the later tree has the key "second", which the check below
            // asks for.
            s->write(reply("LIS2T", archiveOf(versions())) + reply("LIS2T", archiveOf(other)));
        }
    };
    UpdateServerComm comm(nullptr, server.options());
    SettingsFile r = callAway([&] { return comm.get("dev", "mask", "7"); });
    EXPECT_EQ(value(r, "Product.v1_2_3.version"), "1.2.3");
    r = callAway([&] { return comm.list2("dev", "mask"); });
    EXPECT_EQ(value(r, "second"), "yes");
    EXPECT_EQ(server.requests, (QList<QByteArray>{"GET dev mask 7\n", "LIS2T dev mask\n"}));
}

TEST_F(UpdateClient, FailureTrees)
{
    // One row is one way a LIST call can fail: the bytes the server sends, whether it then closes,
    // and the error.message the caller must find.
    struct Case {
        const char* name;
        QByteArray answer; // empty: no answer
        bool close;
        const char* message;
    };
    // The counts matter. In "ERROR 16" the 15 letters and the line end make 16, and the message
    // comes back without the line end. "LIST 3 abc" is complete but no archive, "LIST 40 abc"
    // stops after 3 of 40 bytes, and 67108865 is 64 MiB plus one, refused from the count alone
    // since only three bytes follow.
    const Case cases[] = {
        {"error reply", "ERROR 16 unknown product\n", false, "unknown product"},
        {"garbage", "HTTP/1.1 400 Bad Request\r\n\r\n", false, "Invalid reply from update server"},
        {"rejected payload", "LIST 3 abc", false, "Invalid reply from update server"},
        {"over the bound", "LIST 67108865 abc", false, "Reply from update server exceeds the size limit"},
        {"closed mid-reply", "LIST 40 abc", true, "Connection to update server closed before a complete reply"},
        {"closed at once", "", true, "Connection to update server closed before a complete reply"},
        {"unexpected command", reply("GET", archiveOf(versions())), false, "Unexpected reply GET from update server"},
        {"stalled", "", false, "No reply from update server (timed out)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        // A row with neither an answer nor a close leaves the client waiting until its reply
        // time-out. Where the server closes, it does so 50 ms later, so the client meets the
        // partial reply before the end of the connection.
        server.handler = [&](QSslSocket* s, const QByteArray&) {
            if (!c.answer.isEmpty()) {
                s->write(c.answer);
                s->flush();
            }
            if (c.close)
                QTimer::singleShot(50, s, [s] { s->disconnectFromHost(); });
        };
        UpdateServerComm comm(nullptr, server.options());
        // The reply time-out is what the "stalled" case waits for; the others
        // must be answered within it, also on a loaded machine.
        comm.setTimeouts(10000, int(800 * uikit_test::kGuardScale));
        // A failed reply ends the connection: a late reply cannot answer the
        // next call, which fails at once, also when it follows straight away
        // (before the connection's own thread has closed the socket).
        const bool ends = std::string(c.name) != "error reply" && std::string(c.name) != "unexpected command";
        SettingsFile again;
        // Both calls run back to back on the same thread, leaving no pause between the failure and
        // the next call. The error reply and the unexpected command are left out because they are
        // whole messages, after which the next reply can still be told apart.
        const SettingsFile r = callAway([&] {
            SettingsFile first = comm.list("Product", "m");
            if (ends)
                again = comm.list("Product", "m");
            return first;
        });
        EXPECT_EQ(value(r, "error.message"), c.message);
        EXPECT_EQ(value(r, "error.command"), "LIST");
        EXPECT_EQ(value(r, "error.id"), "Product");
        EXPECT_EQ(value(r, "error.mask"), "m");
        // LIST takes no version, so the key must be absent and not merely empty.
        EXPECT_FALSE(r.findValue("error.version"));
        if (ends) {
            // The second call fails on the ended connection, and the single request counted by the
            // server shows that it sent nothing.
            EXPECT_EQ(value(again, "error.message"), "Could not connect to update server");
            EXPECT_EQ(server.requests.size(), 1);
        }
    }
}

// The error tree repeats the arguments of the call under the command's name on the wire, GE2T for
// get2(). The empty mask is present as an empty value.
TEST_F(UpdateClient, GetErrorNamesTheVersion)
{
    TestServer server;
    server.handler = [](QSslSocket* s, const QByteArray&) { s->write("ERROR 3 no\n"); };
    UpdateServerComm comm(nullptr, server.options());
    const SettingsFile r = callAway([&] { return comm.get2("id", "", "v1_2_3"); });
    EXPECT_EQ(value(r, "error.message"), "no");
    EXPECT_EQ(value(r, "error.command"), "GE2T");
    EXPECT_EQ(value(r, "error.mask"), "");
    EXPECT_EQ(value(r, "error.version"), "v1_2_3");
}

// Requests are lines, so an argument holding a line end would reach the server as two requests:
// "LIST Product " and "GET a b". The client has to refuse it before anything is written.
TEST_F(UpdateClient, ArgumentsCannotInjectRequests)
{
    TestServer server;
    server.handler = [](QSslSocket* s, const QByteArray&) { s->write(reply("LIST", archiveOf(versions()))); };
    UpdateServerComm comm(nullptr, server.options());
    const SettingsFile r = callAway([&] { return comm.list("Product \nGET a b", ""); });
    EXPECT_EQ(value(r, "error.message"), "Request argument contains a blank or a control character");
    // The queued form reports the same refusal by its return value; here the blank in the mask is
    // the cause.
    EXPECT_FALSE(comm.queueGet("a", "b c", "d"));
    // The connection is still good and nothing was sent.
    const SettingsFile ok = callAway([&] { return comm.list("Product", ""); });
    EXPECT_EQ(value(ok, "Product.v1_2_3.version"), "1.2.3");
    EXPECT_EQ(server.requests, (QList<QByteArray>{"LIST Product \n"}));
}

// Two different failures, a port without a listener and a server that hangs up, have to give
// different messages to the caller and different lines in the journal.
TEST_F(UpdateClient, UnreachableServerAndJournal)
{
    quint16 port = 0;
    {
        // The system picks a free port, and the probe releases it at the end of the block so that
        // connecting to it fails.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    QTemporaryDir dir;
    auto* journal = new davrel::Journaller(DvString(dir.filePath("journal.log").toStdString()), true, davrel::JL_TRACE);
    // The journal is set for the whole class, not for one client. It therefore has to outlive both
    // clients below, which is why each lives in a block of its own.
    UpdateServerComm::setJournaller(journal);
    {
        UpdateServerComm comm(nullptr, UpdateServerOptions{QStringLiteral("127.0.0.1"), int(port)});
        const SettingsFile r = callAway([&] { return comm.list("Product", ""); });
        EXPECT_EQ(value(r, "error.message"), "Could not connect to update server");
    }
    {
        TestServer server;
        server.handler = [](QSslSocket* s, const QByteArray&) { s->disconnectFromHost(); };
        UpdateServerComm comm(nullptr, server.options());
        const SettingsFile r = callAway([&] { return comm.list("Product", ""); });
        EXPECT_EQ(value(r, "error.message"), "Connection to update server closed before a complete reply");
    }
    // The order counts: the class lets go of the journal before it is deleted, and the file is
    // read only after the flush and the delete.
    UpdateServerComm::setJournaller(nullptr);
    journal->flush();
    delete journal;
    QFile f(dir.filePath("journal.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("handleSocketStateChanged Failed to connect to update server at 127.0.0.1:%1")
                                  .arg(port)))
        << text.toStdString();
    // A closed connection is journalled as if a reply named CLOSED had come in place of the
    // expected one.
    EXPECT_TRUE(text.contains(QStringLiteral("list Received CLOSED instead of LIST"))) << text.toStdString();
}

// Uses its own thread instead of callAway() because the test has to act while the blocking call is
// still waiting.
TEST_F(UpdateClient, TerminateEndsTheWaitAndLaterCalls)
{
    TestServer server; // never answers
    UpdateServerComm comm(nullptr, server.options());
    std::atomic<bool> done{false};
    SettingsFile r;
    std::thread t([&] {
        r = comm.list("Product", "");
        done = true;
    });
    // Once the server has the request, the call is waiting for a reply, so terminate() meets it
    // there and not before it was sent.
    ASSERT_TRUE(spinUntil([&] { return server.requests.size() == 1; }));
    comm.terminate();
    EXPECT_TRUE(spinUntil([&] { return done.load(); }, 5000));
    t.join();
    EXPECT_EQ(value(r, "error.message"), "Terminated");
    // Termination is final: a later call does not connect again but fails like one without a
    // server.
    const SettingsFile later = callAway([&] { return comm.list("Product", ""); });
    EXPECT_EQ(value(later, "error.message"), "Could not connect to update server");
}

// Requests still running when the client goes (it terminates them and waits
// for their threads), and requests deleted by their parent while they run
// (each waits for its own thread).
TEST_F(UpdateClient, DestructionWithLiveRequests)
{
    // Both orders of destruction are tested, since the requests use comm but belong to owner.
    for (const bool clientFirst : {true, false}) {
        SCOPED_TRACE(clientFirst ? "client first" : "owner first");
        TestServer server; // never answers
        auto* owner = new QObject;
        auto* comm = new UpdateServerComm(nullptr, server.options());
        comm->setTimeouts(10000, 300);
        // Atomic because the slots below count on the threads of the requests.
        std::atomic<int> replies{0};
        std::atomic<int> terminated{0};
        QList<QPointer<ServerRequest>> requests;
        for (int i = 0; i < 3; ++i) {
            auto* r = new ServerListRequest(*comm, owner, QStringLiteral("P%1").arg(i), QString());
            // The direct connection runs the slot on the thread that emits. A queued one would
            // wait for this thread's event loop, which stands still during the deletes, and the
            // replies would not be counted.
            QObject::connect(
                r, &ServerRequest::reply, r,
                [&](const SettingsFile& sf) {
                    ++replies;
                    if (value(sf, "error.message") == "Terminated")
                        ++terminated;
                },
                Qt::DirectConnection);
            requests << r;
            r->start();
        }
        // One arrival is enough: the server does not answer, so at least this request is in the
        // middle of its wait when the deletes begin.
        ASSERT_TRUE(spinUntil([&] { return server.requests.size() >= 1; }));
        if (clientFirst) {
            // The requests outlive the client here, so its destructor has to end them. At least
            // one must report "Terminated"; the others may end with a different error, but each
            // still has to reply.
            delete comm;
            EXPECT_GE(terminated.load(), 1);
            delete owner;
        } else {
            // Here each request waits for its own thread while the client still exists, so none of
            // them is using comm when it is deleted next.
            delete owner;
            delete comm;
        }
        EXPECT_EQ(replies.load(), 3);
        // Runs the event loop once more, so that events still queued for the deleted objects would
        // show up within the test.
        spinUntil([] { return false; }, 100);
        for (const auto& r : requests)
            EXPECT_TRUE(r.isNull());
    }
}

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// Of the five files only app_1 and app_2 qualify: app_3 is named as the current log, app_empty has
// no content, and other.log lacks the filter.
TEST_F(UpdateClient, UsageUploadSendsTheMatchingFinishedLogs)
{
    // The folder's own name holds the filter: only file names count.
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("app_data"));
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(folder + "/app_1.log", "first log\n");
    // The accented letter takes two bytes in UTF-8, so a change of encoding on the way would alter
    // the bytes compared below.
    writeFile(folder + "/app_2.log", QString::fromUtf8("second \xc3\xa9\n").toUtf8());
    writeFile(folder + "/app_3.log", "still being written\n");
    writeFile(folder + "/app_empty.log", "");
    writeFile(folder + "/other.log", "not ours\n");

    TestServer server;
    SettingsFile uploaded;
    server.handler = [&](QSslSocket* s, const QByteArray& request) {
        // The search starts behind "USAGE " and so finds the blank after the length; the archive
        // begins one further on.
        const int at = request.indexOf(' ', 6) + 1;
        const QByteArray archive = request.mid(at);
        DvByteArray bytes(DvSize(archive.size()), reinterpret_cast<const uint8_t*>(archive.constData()));
        uploaded.deserialize(bytes, 0);
        s->write("ACK 5 USAGE");
    };
    UpdateServerComm comm(nullptr, server.options());
    // The first argument does two jobs: its folder is the one searched, and the file itself is
    // left out as still in use. It need not exist, as the call with x.log below shows.
    const SettingsFile r =
        callAway([&] { return comm.prepAndSendUsageDataAndHandleReply(folder + "/app_3.log", "app_"); });
    EXPECT_EQ(value(r, "acknowledged"), "true");
    EXPECT_EQ(value(r, "files.app_1"), (folder + "/app_1.log").toStdString());
    EXPECT_EQ(value(r, "files.app_2"), (folder + "/app_2.log").toStdString());
    // Three values: acknowledged and one entry under files for each of the two logs. The entries
    // lead from an upload key back to the path of its file.
    EXPECT_EQ(r.size(), 3u);
    ASSERT_EQ(uploaded.size(), 2u);
    const davrel::BinaryObject second = uploaded.setting("app_2").toBinaryObject();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(second.data), int(second.size)),
              QString::fromUtf8("second \xc3\xa9\n").toUtf8());

    // Nothing to send: an empty tree, no bytes.
    const SettingsFile none = callAway([&] { return comm.prepAndSendUsageDataAndHandleReply(folder + "/x.log", "zz"); });
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(server.requests.size(), 1);
}

// A log counts as delivered only if the first reply is an ACK whose own payload is USAGE. In the
// last row the payload is "NO", and what follows is a separate ERROR message of six bytes, "USAGE"
// and a line end.
TEST_F(UpdateClient, UsageUploadNotAcknowledged)
{
    QTemporaryDir root;
    writeFile(root.filePath("app_1.log"), "log\n");
    const struct {
        const char* name;
        QByteArray answer;
        const char* message;
    } cases[] = {
        {"ack without usage", "ACK 2 NO", "Invalid reply from update server"},
        {"error", "ERROR 5 full\n", "full"},
        {"usage later in the stream", "ACK 2 NOERROR 6 USAGE\n", "Invalid reply from update server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.handler = [&](QSslSocket* s, const QByteArray&) { s->write(c.answer); };
        UpdateServerComm comm(nullptr, server.options());
        const SettingsFile r =
            callAway([&] { return comm.prepAndSendUsageDataAndHandleReply(root.filePath("current.log"), "app_"); });
        EXPECT_EQ(value(r, "error.message"), c.message);
        EXPECT_EQ(value(r, "error.command"), "USAGE");
        // Failure is shown by the missing key, not by a value of "false".
        EXPECT_FALSE(r.findValue("acknowledged"));
    }
}

// The server would acknowledge anything, so the first two errors must come from the client's own
// look at the file. The same client then uploads the third file, so such an error does not end its
// usefulness.
TEST_F(UpdateClient, SingleFileUpload)
{
    QTemporaryDir root;
    writeFile(root.filePath("optout.txt"), "opt out\n");
    writeFile(root.filePath("empty.txt"), "");
    TestServer server;
    server.handler = [&](QSslSocket* s, const QByteArray&) { s->write("ACK 5 USAGE"); };
    UpdateServerComm comm(nullptr, server.options());
    EXPECT_EQ(value(callAway([&] { return comm.sendSingleUsageFile(root.filePath("missing.txt")); }), "error.message"),
              "Could not open log file");
    EXPECT_EQ(value(callAway([&] { return comm.sendSingleUsageFile(root.filePath("empty.txt")); }), "error.message"),
              "Log file is empty");
    const SettingsFile r = callAway([&] { return comm.sendSingleUsageFile(root.filePath("optout.txt")); });
    EXPECT_EQ(value(r, "acknowledged"), "true");
    EXPECT_EQ(value(r, "files.optout"), root.filePath("optout.txt").toStdString());
}

namespace {

// openssl s_server on 127.0.0.1 with the given certificate; ended by its pid.
class OpensslServer
{
public:
    explicit OpensslServer(const QString& cert)
    {
        davrel::SpawnOptions options;
        options.output = davrel::SpawnOutput::Merged;
        if (!m_process.start(opensslPath(),
                             {"s_server", "-accept", "127.0.0.1:0", "-cert", gPki->path(cert + ".pem"), "-key",
                              gPki->path(cert + ".key")},
                             options))
            return;
        const QRegularExpression accept(QStringLiteral("ACCEPT 127\\.0\\.0\\.1:(\\d+)"));
        spinUntil(
            [&] {
                // Waits at most 50 ms at a time, so the end of the process is noticed as well. The
                // whole output is searched again each time, because the line may arrive in pieces.
                m_process.waitForOutput(50);
                const auto m = accept.match(QString::fromLatin1(m_process.out()));
                if (m.hasMatch())
                    port = m.captured(1).toInt();
                return port != 0 || !m_process.running();
            },
            10000);
    }
    // Waits after the kill so that the process is gone before the next row starts a server of its
    // own.
    ~OpensslServer()
    {
        if (m_process.running()) {
            m_process.kill(); // its own pid
            m_process.waitForFinished(5000);
        }
    }
    int port = 0;

private:
    davrel::SpawnedChild m_process;
};

} // namespace

// The peer does not speak the line protocol, so only the TLS handshake is tested, through
// waitForConnection() and without a request.
TEST_F(UpdateClient, HandshakeWithOpensslServer)
{
    OpensslServer peer(QStringLiteral("good"));
    ASSERT_NE(peer.port, 0);
    UpdateServerComm comm(nullptr, UpdateServerOptions{QStringLiteral("127.0.0.1"), peer.port});
    std::atomic<bool> done{false};
    UpdateServerComm::ConnectionResult c;
    std::thread t([&] {
        c = comm.waitForConnection();
        done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done.load(); }));
    t.join();
    EXPECT_TRUE(c.connected);
    EXPECT_TRUE(c.sslErrors.isEmpty());
}

// The server starts normally with each certificate; the refusal is the client's. Each row has one
// thing wrong: the validity period, the host name or the issuer.
TEST_F(UpdateClient, RefusedCertificates)
{
    const struct {
        const char* cert;
        const char* address;
        QSslError::SslError error;
    } cases[] = {
        {"expired", "127.0.0.1", QSslError::CertificateExpired},
        {"wronghost", "127.0.0.1", QSslError::HostNameMismatch},
        {"unknownca", "127.0.0.1", QSslError::UnableToGetLocalIssuerCertificate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        OpensslServer peer(QString::fromLatin1(c.cert));
        ASSERT_NE(peer.port, 0);
        UpdateServerComm comm(nullptr, UpdateServerOptions{QString::fromLatin1(c.address), peer.port});
        const SettingsFile r = callAway([&] { return comm.list("Product", ""); });
        const QString message = QString::fromStdString(value(r, "error.message"));
        const QString head = QStringLiteral("Certificate verification failed (SSL error)\n");
        EXPECT_TRUE(message.startsWith(head)) << message.toStdString();
        // Below the fixed first line the message holds one error per line. A certificate can raise
        // several, so the expected one only has to be among them; its text is taken from Qt rather
        // than spelled out here.
        EXPECT_TRUE(message.mid(head.size()).split('\n').contains(QSslError(c.error).errorString()))
            << message.toStdString();
        EXPECT_FALSE(message.endsWith('\n'));
    }
}

#ifdef KORHOST_PATH
namespace {

} // namespace

TEST_F(UpdateClient, KorhostUpdateServerList)
{
    TestServer server;
    server.handler = [](QSslSocket* s, const QByteArray& request) {
        // Compares the whole line, so the program must send exactly this request, with the blank
        // for the empty mask, to get the versions.
        if (request == "LIST Product \n")
            s->write(reply("LIST", archiveOf(versions())));
        else
            s->write("ERROR 16 unknown product\n");
    };
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.port());
    KorhostRun r = runKorhost({"update-server", "list", "--server", address, "--id", "Product", "--ca", gPki->path("ca.pem")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    QJsonObject json = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(json.value("Product").toObject().value("v1_2_3").toObject().value("version").toString(), "1.2.3")
        << r.out.toStdString();

    // An error from the server gives exit code 1, yet standard output still holds JSON, with the
    // same error keys that the blocking calls return.
    r = runKorhost({"update-server", "list", "--server", address, "--id", "Other", "--mask", "m", "--ca",
                 gPki->path("ca.pem")});
    EXPECT_EQ(r.exitCode, 1);
    json = QJsonDocument::fromJson(r.out).object().value("error").toObject();
    EXPECT_EQ(json.value("message").toString(), "unknown product") << r.out.toStdString();
    EXPECT_EQ(json.value("command").toString(), "LIST");
    EXPECT_EQ(json.value("id").toString(), "Other");
    EXPECT_EQ(json.value("mask").toString(), "m");

    // Without the CA the server's certificate is refused.
    r = runKorhost({"update-server", "list", "--server", address, "--id", "Product"});
    EXPECT_EQ(r.exitCode, 1);
    json = QJsonDocument::fromJson(r.out).object().value("error").toObject();
    EXPECT_TRUE(json.value("message").toString().startsWith("Certificate verification failed (SSL error)\n"))
        << r.out.toStdString();
    // Three runs but two requests: the last one ended at the certificate, before its LIST was
    // sent.
    EXPECT_EQ(server.requests, (QList<QByteArray>{"LIST Product \n", "LIST Other m\n"}));
}

// The reply's numbers and booleans stay numbers and booleans in the JSON,
// and a reply of many versions is printed in time proportional to its size
// (200000 values: a printing that copied the product per value would not
// end within the run's bound).
TEST_F(UpdateClient, KorhostUpdateServerListKeepsTypesAndScales)
{
    SettingsFile typed = versions();
    typed.setSetting("Product.v1_2_3.beta", davrel::Variant(true));
    // Too large for 32 bits, whose signed limit is 2147483647, so a narrower conversion on the way
    // to the JSON would change it.
    typed.setSetting("Product.v1_2_3.date", davrel::Variant(long(1777549956000)));
    typed.setSetting("Product.v1_2_3.size", davrel::Variant(int(4096)));
    typed.setSetting("Product.v1_2_3.rating", davrel::Variant(2.5));
    SettingsFile large;
    // With four values for each version this makes the 200000 values.
    constexpr int kVersions = 50000;
    for (int i = 0; i < kVersions; ++i) {
        // Splitting i into thousands and remainder keeps the names distinct: 49998 becomes
        // v49_998_0. The final point joins the name to the key that follows.
        const std::string v = "Product.v" + std::to_string(i / 1000) + "_" + std::to_string(i % 1000) + "_0.";
        large.setSetting(v + "version", davrel::Variant(std::to_string(i)));
        large.setSetting(v + "url", davrel::Variant(std::string("https://example.invalid/i.exe")));
        large.setSetting(v + "beta", davrel::Variant(i % 2 == 0));
        large.setSetting(v + "date", davrel::Variant(long(i)));
    }
    // Both replies are built before the server starts, so the handler only picks one and the time
    // of the large run is not spent on building it.
    const QByteArray typedReply = reply("LIST", archiveOf(typed));
    const QByteArray largeReply = reply("LIST", archiveOf(large));
    TestServer server;
    server.handler = [&](QSslSocket* s, const QByteArray& request) {
        s->write(request == "LIST Product \n" ? typedReply : largeReply);
    };
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.port());
    KorhostRun r = runKorhost({"update-server", "list", "--server", address, "--id", "Product", "--ca", gPki->path("ca.pem")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject v = QJsonDocument::fromJson(r.out).object().value("Product").toObject().value("v1_2_3").toObject();
    // The values are compared with their JSON type: a number or boolean printed as text would fail
    // here, which toString() or toInt() would partly hide.
    EXPECT_EQ(v.value("version"), QJsonValue("1.2.3")) << r.out.toStdString();
    EXPECT_EQ(v.value("beta"), QJsonValue(true)) << r.out.toStdString();
    EXPECT_EQ(v.value("date"), QJsonValue(qint64(1777549956000))) << r.out.toStdString();
    EXPECT_EQ(v.value("size"), QJsonValue(4096)) << r.out.toStdString();
    EXPECT_EQ(v.value("rating"), QJsonValue(2.5)) << r.out.toStdString();

    // The third argument is the time limit that makes this a test of speed; the plain environment
    // is passed only to reach it.
    r = runKorhost({"update-server", "list", "--server", address, "--id", "Large", "--ca", gPki->path("ca.pem")},
                   QProcessEnvironment::systemEnvironment(), 60000);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject product = QJsonDocument::fromJson(r.out).object().value("Product").toObject();
    // An equal count shows that no version was lost or merged. The samples then follow from i: the
    // last version has the date 49999, and 49998 is even, so its beta is true.
    ASSERT_EQ(product.size(), kVersions);
    EXPECT_EQ(product.value("v49_999_0").toObject().value("date"), QJsonValue(49999));
    EXPECT_EQ(product.value("v49_998_0").toObject().value("beta"), QJsonValue(true));
}
#endif
