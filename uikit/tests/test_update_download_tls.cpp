// Installer downloads over https from a loopback server whose certificate
// the test PKI made (openssl; label external): a trusted server, a refused
// certificate (reported once, never tried again), and korhost update-server
// download end to end against the scripted update server.
#include "autoupdate_fixtures.h"
#include "korhost_run.h"
#include "updateserver_fixtures.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslKey>
#include <QSslServer>

#include <gtest/gtest.h>

using namespace autoupdate_test;

namespace {

QSslServer* tlsServer(const QString& cert)
{
    auto* server = new QSslServer;
    server->setSslConfiguration(uikit_test::serverTls(cert));
    return server;
}

class TlsDownload : public uikit_test::PkiTest
{
protected:
    void SetUp() override
    {
        PkiTest::SetUp();
        if (!ready())
            return;
        isolateSettings();
    }
};

} // namespace

TEST_F(TlsDownload, TrustedServer)
{
    HttpServer server(tlsServer(QStringLiteral("good")));
    const QByteArray body(700000, 'i');
    server.answer = [&](const QByteArray&) { return HttpAnswer(200, "OK", body); };
    TestApp app;
    QTemporaryDir folder;
    AutoUpdate update(&app);
    update.setDownloadFolder(folder.path());
    Spy finished(&update, &AutoUpdate::downloadFinished);
    Spy failed(&update, &AutoUpdate::downloadFailed);
    Entry e("v2_0_0");
    e.url = server.url("/dl/setup.exe", "https").toStdString();
    feedList(update, listTree({e}));
    ASSERT_TRUE(update.updateToVersion(QStringLiteral("v2_0_0")));
    ASSERT_TRUE(spin([&] { return finished.count() + failed.count() > 0; }));
    ASSERT_EQ(finished.count(), 1) << failed[0][0].toString().toStdString();
    EXPECT_EQ(contents(finished[0][0].toString()), body);
}

// A certificate from an unknown CA: the download fails with the TLS errors,
// after one connection; nothing is kept.
TEST_F(TlsDownload, RefusedCertificateIsNotRetried)
{
    for (const char* cert : {"unknownca", "expired", "wronghost"}) {
        QSslServer* tls = tlsServer(QString::fromLatin1(cert));
        int handshakes = 0;
        QObject::connect(tls, &QSslServer::startedEncryptionHandshake, [&] { ++handshakes; });
        HttpServer server(tls);
        server.answer = [&](const QByteArray&) { return HttpAnswer(200, "OK", "never"); };
        TestApp app;
        QTemporaryDir folder;
        AutoUpdate update(&app);
        update.setDownloadFolder(folder.path());
        update.setAllowMessageBoxes(true);
        DialogWatcher watcher;
        Spy finished(&update, &AutoUpdate::downloadFinished);
        Spy failed(&update, &AutoUpdate::downloadFailed);
        Entry e("v2_0_0");
        e.url = server.url("/dl/setup.exe", "https").toStdString();
        feedList(update, listTree({e}));
        ASSERT_TRUE(update.updateToVersion(QStringLiteral("v2_0_0"))) << cert;
        ASSERT_TRUE(spin([&] { return finished.count() + failed.count() > 0 && watcher.boxTexts.size() == 1; }))
            << cert;
        settle(500);
        EXPECT_EQ(finished.count(), 0) << cert;
        EXPECT_EQ(failed.count(), 1) << cert;
        EXPECT_TRUE(failed[0][0].toString().contains(QStringLiteral("SSL"), Qt::CaseInsensitive))
            << cert << ": " << failed[0][0].toString().toStdString();
        EXPECT_EQ(handshakes, 1) << cert << ": never tried again";
        EXPECT_EQ(server.connections, 0) << cert;
        EXPECT_TRUE(server.heads.isEmpty()) << cert << ": no request sent";
        EXPECT_TRUE(entries(folder.path()).isEmpty()) << cert;
    }
}

#ifdef KORHOST_PATH
namespace {

} // namespace

TEST_F(TlsDownload, KorhostUpdateServerDownload)
{
    HttpServer files(tlsServer(QStringLiteral("good")));
    const QByteArray body(123457, 'k');
    files.answer = [&](const QByteArray& head) {
        if (requestTarget(head) == "/dl/Product-2.0.0.exe")
            return HttpAnswer(200, "OK", body);
        return HttpAnswer(404, "Not Found");
    };
    Entry good("v2_0_0");
    good.url = files.url("/dl/Product-2.0.0.exe", "https").toStdString();
    Entry gone("v2_1_0");
    gone.url = files.url("/dl/gone.exe", "https").toStdString();
    Entry plain("v2_2_0");
    plain.url = "http://127.0.0.1:1/dl/plain.exe";
    const SettingsFile list = listTree({good, gone, plain});
    uikit_test::TestServer server;
    server.handler = [&](QSslSocket* s, const QByteArray& request) {
        if (request == "LIST Product \n")
            s->write(uikit_test::reply("LIST", uikit_test::archiveOf(list)));
        else
            s->write("ERROR 16 unknown product\n");
    };
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.port());
    const QString ca = uikit_test::gPki->path("ca.pem");
    QTemporaryDir dir;

    uikit_test::KorhostRun r = uikit_test::runKorhost({"update-server", "download", "--server", address, "--id", "Product", "--version", "v2_0_0",
                     "--dir", dir.path(), "--ca", ca});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonObject json = QJsonDocument::fromJson(r.out).object();
    const QString path = QDir(dir.path()).filePath("Product-2.0.0.exe");
    EXPECT_EQ(json.value("file").toString(), path) << r.out.toStdString();
    EXPECT_EQ(json.value("size").toInt(), body.size());
    EXPECT_EQ(json.value("sha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(contents(path), body);

    // The version as the update dialog shows it.
    QTemporaryDir shown;
    r = uikit_test::runKorhost({"update-server", "download", "--server", address, "--id", "Product", "--version", "2.0.0",
                                "--dir", shown.path(), "--ca", ca});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(contents(QDir(shown.path()).filePath("Product-2.0.0.exe")), body);

    r = uikit_test::runKorhost({"update-server", "download", "--server", address, "--id", "Product", "--version", "v2_1_0", "--dir",
                 dir.path(), "--ca", ca});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("Update file not found at https://127.0.0.1:")) << r.err.toStdString();

    r = uikit_test::runKorhost({"update-server", "download", "--server", address, "--id", "Product", "--version", "v2_2_0", "--dir",
                 dir.path(), "--ca", ca});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("only downloaded over https")) << r.err.toStdString();

    r = uikit_test::runKorhost({"update-server", "download", "--server", address, "--id", "Product", "--version", "v9_0_0", "--dir",
                 dir.path(), "--ca", ca});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("the server offers no version v9_0_0 of Product (it offers: ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("2.0.0")) << r.err.toStdString();

    r = uikit_test::runKorhost({"update-server", "download", "--server", address, "--id", "Other", "--version", "v2_0_0", "--dir",
                 dir.path(), "--ca", ca});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("could not get the versions of Other")) << r.err.toStdString();

    // Without the CA the update server itself is refused.
    r = uikit_test::runKorhost({"update-server", "download", "--server", address, "--id", "Product", "--version", "v2_0_0", "--dir",
                 dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(entries(dir.path()), QStringList{"Product-2.0.0.exe"});

    r = uikit_test::runKorhost({"update-server", "download", "--server", address, "--id", "Product", "--dir", dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("needs --version X.Y.Z and --dir DIR")) << r.err.toStdString();
}
#endif
