// The update checker against the scripted TLS update server (openssl makes
// the test PKI; label external): the list request and its reply, failures,
// and the firmware requests of legacy and current device ids.
#include "autoupdate_fixtures.h"
#include "updateserver_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace autoupdate_test;

namespace {

// Joins the PKI setup with isolated settings, because the tests write and read QSettings keys such
// as UpdateCheck/AcceptBeta and firmwareVersions.
class CheckerServer : public uikit_test::PkiTest
{
protected:
    void SetUp() override
    {
        PkiTest::SetUp();
        // A fatal failure or skip inside the base SetUp returns only from that call, so readiness
        // is asked again here before going on.
        if (!ready())
            return;
        isolateSettings();
    }
};

} // namespace

TEST_F(CheckerServer, RefreshReadsTheList)
{
    uikit_test::TestServer server;
    // By number 1.10.0 is newer than 1.9.0, while as text it would sort below it; the check of
    // versions()[0] depends on that difference.
    Entry beta("v1_10_0");
    beta.beta = true;
    const SettingsFile list = listTree({{"v1_9_0"}, beta});
    server.handler = [&](QSslSocket* s, const QByteArray&) { s->write(uikit_test::reply("LIST", uikit_test::archiveOf(list))); };
    TestApp app;
    app.options = server.options();
    app.current = version(1, 9, 0);
    AutoUpdate update(&app);
    Spy updated(&update, &AutoUpdate::versionsUpdated);
    Spy failed(&update, &AutoUpdate::failedToGetVersions);
    update.refresh();
    // Waiting for either signal ends the wait on a failure too; the next assertion then tells
    // which one came.
    ASSERT_TRUE(spin([&] { return updated.count() + failed.count() > 0; }));
    ASSERT_EQ(updated.count(), 1);
    ASSERT_EQ(update.versions().size(), 2);
    EXPECT_EQ(update.versions()[0].name, QStringLiteral("v1_10_0"));
    EXPECT_EQ(server.requests, QList<QByteArray>{"LIST Product \n"});
    // The only version above 1.9.0 is a beta, so the answer stays false until betas are accepted.
    // It changes without another refresh, so the setting counts at the time of the call.
    EXPECT_FALSE(update.isNewVersionAvailable());
    QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), true);
    EXPECT_TRUE(update.isNewVersionAvailable());
    EXPECT_EQ(update.serverString(), QStringLiteral("127.0.0.1:%1").arg(server.port()));
}

TEST_F(CheckerServer, ErrorsAndMalformedRepliesFail)
{
    // The last answer is a well-formed reply around an empty SettingsFile, which must count as a
    // failure just as the error line and the broken archive do.
    for (const QByteArray& answer : {QByteArray("ERROR 16 unknown product\n"), QByteArray("LIST 5 xxxxx"),
                                     uikit_test::reply("LIST", uikit_test::archiveOf(SettingsFile()))}) {
        uikit_test::TestServer server;
        server.handler = [&](QSslSocket* s, const QByteArray&) { s->write(answer); };
        TestApp app;
        app.options = server.options();
        AutoUpdate update(&app);
        Spy updated(&update, &AutoUpdate::versionsUpdated);
        Spy failed(&update, &AutoUpdate::failedToGetVersions);
        update.refresh();
        ASSERT_TRUE(spin([&] { return updated.count() + failed.count() > 0; })) << answer.toStdString();
        EXPECT_EQ(failed.count(), 1) << answer.toStdString();
        EXPECT_EQ(updated.count(), 0);
    }
}

// The firmware requests: LIST for a legacy id (its text, the type mask),
// LIST2 for a current one (device type with revision, twice); the answers
// are stored per device type.
TEST_F(CheckerServer, FirmwareRequests)
{
    uikit_test::TestServer server;
    server.handler = [&](QSslSocket* s, const QByteArray& request) {
        SettingsFile t;
        // The space belongs to the test: without it a longer command word that begins with LIST
        // would match as well.
        if (request.startsWith("LIST "))
            t.setSetting("firmware.12300000.versions", davrel::Variant(davrel::LabelList(DvString("v1_9_0 v1_10_0"))));
        else
            t.setSetting("firmware.BH10-2.versions", davrel::Variant(davrel::LabelList(DvString("v3_0_0 v2_99_0"))));
        s->write(uikit_test::reply(request.left(request.indexOf(' ')).constData(), uikit_test::archiveOf(t)));
    };
    TestApp app;
    app.options = server.options();
    AutoUpdate update(&app);
    DvDeviceId legacy{};
    legacy.legacyId = 0x12345678u;
    DvDeviceId hub{};
    std::strcpy(hub.productCode, "BH10-2");
    hub.serial = 0xABCDu;
    update.requestFirmwareVersion(legacy);
    // Waiting for the stored answer before the next request fixes the order in which
    // server.requests is filled.
    ASSERT_TRUE(spin([&] { return QSettings().contains(QStringLiteral("firmwareVersions/12300000")); }));
    // Asked twice on purpose: each call must reach the server, which makes three requests in all.
    update.requestFirmwareVersion(hub);
    update.requestFirmwareVersion(hub);
    ASSERT_TRUE(spin([&] { return QSettings().contains(QStringLiteral("firmwareVersions/BH10-2")); }));
    ASSERT_TRUE(spin([&] { return server.requests.size() == 3; }));
    settle(200);
    // The id goes out whole, with the mask beside it; 12345678 masked with FFF00000 gives
    // 12300000, the type under which the answer is stored.
    EXPECT_EQ(server.requests[0], QByteArray("LIST 12345678 FFF00000\n"));
    EXPECT_EQ(server.requests[1], QByteArray("LIS2T BH10-2 BH10-2\n"));
    EXPECT_EQ(server.requests[2], server.requests[1]);
    EXPECT_EQ(update.firmwareDeviceTypes(), (QStringList{"12300000", "BH10-2"}));
    // The newest version is kept, wherever it stands in the list: 1.10.0 comes last in its list,
    // 3.0.0 first in the other.
    EXPECT_EQ(QSettings().value(QStringLiteral("firmwareVersions/12300000")).toString(), QStringLiteral("1.10.0"));
    EXPECT_EQ(QSettings().value(QStringLiteral("firmwareVersions/BH10-2")).toString(), QStringLiteral("3.0.0"));
}
