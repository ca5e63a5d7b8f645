// The update checker without a server: version names and their order, the
// list reply handed in as a tree, the new-version decision, the firmware
// reply, the address policy and the installer's file name.
#include "autoupdate_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace autoupdate_test;

namespace {

class Checker : public testing::Test
{
protected:
    void SetUp() override
    {
        isolateSettings();
        app.journal = journal.get();
    }
    void TearDown() override { AutoUpdate::setAllowLoopbackHttpForTests(false); }

    TestJournal journal;
    TestApp app;
};

std::string fields(const DvVersion& v)
{
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision) + "/"
           + std::to_string(v.build) + "/" + std::to_string(v.repositoryVersion) + "/" + v.extra;
}

} // namespace

TEST(AutoUpdateVersions, InternalNames)
{
    EXPECT_EQ(AutoUpdate::toInternalVersion(version(3, 1, 0)), QStringLiteral("v3_1_0"));
    EXPECT_EQ(AutoUpdate::toInternalVersion(version(10, 20, 300)), QStringLiteral("v10_20_300"));

    const struct {
        const char* name;
        const char* fields;
    } table[] = {
        {"v1_2_3", "1.2.3/0/0/"},
        {"v10_0_0", "10.0.0/0/0/"},
        {"v0_0_0", "0.0.0/0/0/"},
        {"v007_08_9", "7.8.9/0/0/"},
        {"v2147483647_1_1", "2147483647.1.1/0/0/"},
        {"v2147483648_1_1", "0.1.1/0/0/"},         // beyond a 32-bit int: 0
        {"v1_99999999999999999999_2", "1.0.2/0/0/"},
        {"v1_2", "0.0.0/0/0/"},
        {"v1_2_3_4", "0.0.0/0/0/"},
        {"V1_2_3", "0.0.0/0/0/"},
        {"v1_2_3 ", "0.0.0/0/0/"},
        {" v1_2_3", "0.0.0/0/0/"},
        {"v1.2.3", "0.0.0/0/0/"},
        {"v-1_2_3", "0.0.0/0/0/"},
        {"v1_2_x", "0.0.0/0/0/"},
        {"", "0.0.0/0/0/"},
    };
    for (const auto& row : table)
        EXPECT_EQ(fields(AutoUpdate::fromInternalVersion(QString::fromLatin1(row.name))), row.fields) << row.name;

    EXPECT_EQ(AutoUpdate::publicVersion(QStringLiteral("v3_1_0")), QStringLiteral("3.1.0"));
    EXPECT_EQ(AutoUpdate::publicVersion(QStringLiteral("v10_0_12")), QStringLiteral("10.0.12"));
}

// The comparison table: major, then minor, then revision, as numbers; the
// build, repository version and extra text never count.
TEST(AutoUpdateVersions, ComparisonTable)
{
    const struct {
        DvVersion a, b;
        int expected;
    } table[] = {
        {version(1, 2, 3), version(1, 2, 3), 0},
        {version(1, 9, 0), version(1, 10, 0), -1},
        {version(1, 10, 0), version(1, 9, 0), 1},
        {version(2, 0, 0), version(1, 99, 99), 1},
        {version(1, 2, 3), version(1, 2, 4), -1},
        {version(1, 2, 10), version(1, 2, 9), 1},
        {version(0, 0, 1), version(0, 0, 0), 1},
        {version(10, 0, 0), version(9, 0, 0), 1},
        {version(2147483647, 0, 0), version(0, 0, 0), 1},
    };
    for (const auto& row : table) {
        EXPECT_EQ(AutoUpdate::compareVersions(row.a, row.b), row.expected)
            << fields(row.a) << " vs " << fields(row.b);
        EXPECT_EQ(AutoUpdate::compareVersions(row.b, row.a), -row.expected);
    }
    DvVersion built = version(1, 2, 3);
    built.build = 99;
    built.repositoryVersion = 7;
    std::strcpy(built.extra, "built today");
    EXPECT_EQ(AutoUpdate::compareVersions(built, version(1, 2, 3)), 0);
}

TEST_F(Checker, EmptyOrErrorTreesFail)
{
    AutoUpdate update(&app);
    Spy updated(&update, &AutoUpdate::versionsUpdated);
    Spy failed(&update, &AutoUpdate::failedToGetVersions);
    feedList(update, SettingsFile());
    EXPECT_EQ(failed.count(), 1);
    SettingsFile error = listTree({{"v1_0_0"}});
    error.setSetting("error.message", davrel::Variant(std::string("Could not connect to update server")));
    feedList(update, error);
    EXPECT_EQ(failed.count(), 2);
    EXPECT_EQ(updated.count(), 0);
    EXPECT_TRUE(update.versions().isEmpty());
}

// A product sub-tree without version sub-trees, or none for this product:
// an empty list, not a failure.
TEST_F(Checker, NoVersionsIsAnEmptyList)
{
    AutoUpdate update(&app);
    Spy updated(&update, &AutoUpdate::versionsUpdated);
    Spy failed(&update, &AutoUpdate::failedToGetVersions);
    SettingsFile t;
    t.setSetting("Product.note", davrel::Variant(std::string("nothing yet")));
    feedList(update, t);
    EXPECT_EQ(updated.count(), 1);
    EXPECT_TRUE(update.versions().isEmpty());
    feedList(update, listTree({{"v1_0_0"}}, "OtherProduct"));
    EXPECT_EQ(updated.count(), 2);
    EXPECT_TRUE(update.versions().isEmpty());
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(Checker, VersionsAreReadAndSortedAsText)
{
    AutoUpdate update(&app);
    Spy updated(&update, &AutoUpdate::versionsUpdated);
    Entry patch{"v1_9_0"};
    patch.releaseType = "Patch";
    patch.seconds = 1600000000;
    Entry beta{"v1_10_0"};
    beta.beta = true;
    beta.infoLabel = "Release notes";
    beta.infoUrl = "https://example.invalid/notes";
    Entry stable{"v1_2_0"};
    Entry custom{"v1_3_0"};
    custom.releaseType = "Release candidate";
    custom.beta = true;
    feedList(update, listTree({patch, beta, stable, custom}));
    ASSERT_EQ(updated.count(), 1);
    const QList<AutoUpdate::Version> v = update.versions();
    ASSERT_EQ(v.size(), 4);
    // Plain text order: v1_10_0 before v1_2_0 before v1_3_0 before v1_9_0.
    EXPECT_EQ(v[0].name, QStringLiteral("v1_10_0"));
    EXPECT_EQ(v[1].name, QStringLiteral("v1_2_0"));
    EXPECT_EQ(v[2].name, QStringLiteral("v1_3_0"));
    EXPECT_EQ(v[3].name, QStringLiteral("v1_9_0"));
    EXPECT_EQ(v[0].version, QStringLiteral("1.10.0"));
    EXPECT_EQ(v[0].releaseType, QStringLiteral("Beta"));
    EXPECT_TRUE(v[0].beta);
    EXPECT_EQ(v[0].infoLabel, QStringLiteral("Release notes"));
    EXPECT_EQ(v[0].infoUrl, QStringLiteral("https://example.invalid/notes"));
    EXPECT_EQ(v[1].releaseType, QStringLiteral("Stable"));
    EXPECT_TRUE(v[1].infoLabel.isEmpty());
    EXPECT_TRUE(v[1].infoUrl.isEmpty());
    EXPECT_EQ(v[2].releaseType, QStringLiteral("Release candidate"));
    EXPECT_EQ(v[3].releaseType, QStringLiteral("Patch"));
    EXPECT_EQ(v[3].date, qint64(1600000000) * 1000);
    EXPECT_EQ(v[1].date, qint64(1700000000) * 1000);
    EXPECT_EQ(v[1].url, QStringLiteral("https://example.invalid/setup.exe"));
}

// A version that cannot be read is skipped with a journal entry; when every
// one fails the list is a failure. A date whose milliseconds do not fit in
// 64 bits cannot be read.
TEST_F(Checker, BadEntriesAreSkipped)
{
    AutoUpdate update(&app);
    Spy updated(&update, &AutoUpdate::versionsUpdated);
    Spy failed(&update, &AutoUpdate::failedToGetVersions);
    Entry noDate{"v2_0_0"};
    noDate.withDate = false;
    Entry huge{"v3_0_0"};
    huge.seconds = std::numeric_limits<long>::max() / 1000 + 1;
    Entry negative{"v4_0_0"};
    negative.seconds = std::numeric_limits<long>::min();
    Entry limit{"v5_0_0"};
    limit.seconds = std::numeric_limits<long>::max() / 1000;
    feedList(update, listTree({{"v1_0_0"}, noDate, huge, negative, limit}));
    ASSERT_EQ(updated.count(), 1);
    const QList<AutoUpdate::Version> v = update.versions();
    ASSERT_EQ(v.size(), 2);
    EXPECT_EQ(v[0].name, QStringLiteral("v1_0_0"));
    EXPECT_EQ(v[1].name, QStringLiteral("v5_0_0"));
    EXPECT_EQ(v[1].date, qint64(std::numeric_limits<long>::max() / 1000) * 1000);
    const QString log = journal.text();
    EXPECT_EQ(log.count(QStringLiteral("handleListReply Error while parsing reply: ")), 3) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("release date out of range"))) << log.toStdString();

    feedList(update, listTree({noDate, huge}));
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(update.versions().isEmpty());

    // A date that is a list of labels converts to no number.
    SettingsFile odd = listTree({{"v6_0_0"}});
    odd.setSetting("Product.v6_0_0.date", davrel::Variant(davrel::LabelList(DvString("a b"))));
    feedList(update, odd);
    EXPECT_EQ(failed.count(), 2);
}

TEST_F(Checker, NewVersionDecision)
{
    app.current = version(1, 2, 3);
    AutoUpdate update(&app);
    Entry same{"v1_2_3"};
    Entry beta{"v1_3_0"};
    beta.beta = true;
    feedList(update, listTree({same, beta}));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("UpdateCheck/AcceptBeta")));
    EXPECT_FALSE(update.isNewVersionAvailable());
    EXPECT_TRUE(QSettings().contains(QStringLiteral("UpdateCheck/AcceptBeta"))) << "the key is written back";
    EXPECT_FALSE(QSettings().value(QStringLiteral("UpdateCheck/AcceptBeta")).toBool());
    QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), true);
    EXPECT_TRUE(update.isNewVersionAvailable());

    // A newer stable version counts whatever AcceptBeta holds; an older
    // one or a name of another form never.
    QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), false);
    feedList(update, listTree({{"v1_2_10"}}));
    EXPECT_TRUE(update.isNewVersionAvailable());
    feedList(update, listTree({{"v1_2_2"}, {"v0_99_99"}, {"vnext"}}));
    EXPECT_FALSE(update.isNewVersionAvailable());
}

TEST_F(Checker, UnknownVersionDoesNotStart)
{
    AutoUpdate update(&app);
    update.setAllowMessageBoxes(true);
    Spy failed(&update, &AutoUpdate::downloadFailed);
    EXPECT_FALSE(update.updateToVersion(QStringLiteral("v9_9_9"), &app));
    settle();
    EXPECT_EQ(failed.count(), 0);
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
    EXPECT_FALSE(update.isDownloading());
}

// The address policy: https with a host only; plain http only to a loopback
// host while the test seam allows it.
TEST(AutoUpdatePolicy, UrlSchemes)
{
    const struct {
        const char* url;
        bool plain;    // allowed without the seam
        bool withSeam; // allowed with it
    } table[] = {
        {"https://updates.example.invalid/dl/setup.exe", true, true},
        {"HTTPS://updates.example.invalid/dl/setup.exe", true, true},
        {"https://user:secret@updates.example.invalid/setup.exe", true, true},
        {"https:///setup.exe", false, false},
        {"http://updates.example.invalid/setup.exe", false, false},
        {"http://127.0.0.1:8080/setup.exe", false, true},
        {"http://127.1.2.3/setup.exe", false, true},
        {"http://[::1]:8080/setup.exe", false, true},
        {"http://localhost/setup.exe", false, true},
        {"http://10.0.0.1/setup.exe", false, false},
        {"file:///etc/passwd", false, false},
        {"file://localhost/etc/passwd", false, false},
        {"qrc:/uikit/resources/davrel.ico", false, false},
        {"ftp://updates.example.invalid/setup.exe", false, false},
        {"data:application/octet-stream;base64,AAAA", false, false},
        {"javascript:alert(1)", false, false},
        {"setup.exe", false, false},
        {"//updates.example.invalid/setup.exe", false, false},
        {"", false, false},
    };
    for (bool seam : {false, true}) {
        AutoUpdate::setAllowLoopbackHttpForTests(seam);
        for (const auto& row : table) {
            const QUrl url(QString::fromLatin1(row.url), QUrl::TolerantMode);
            const QString why = AutoUpdate::urlRefusal(url);
            EXPECT_EQ(why.isEmpty(), seam ? row.withSeam : row.plain) << row.url << " seam " << seam << ": "
                                                                      << why.toStdString();
            EXPECT_FALSE(why.contains(QStringLiteral("secret"))) << "no credentials in the reason";
        }
    }
    AutoUpdate::setAllowLoopbackHttpForTests(false);
}

// The file name is the text after the last slash of the URL's path,
// decoded and made safe.
TEST(AutoUpdatePolicy, InstallerFileNames)
{
    const struct {
        const char* url;
        const char* name;
    } table[] = {
        {"https://h/dl/setup.exe", "setup.exe"},
        {"https://h/dl/", "installer"},
        {"https://h", "installer"},
        {"https://h/", "installer"},
        {"https://h/dl/..", "installer"},
        {"https://h/dl/.", "installer"},
        {"https://h/dl/%2e%2e", "installer"},
        {"https://h/dl/%2E%2E%2Fetc%2Fpasswd", "_etc_passwd"},
        {"https://h/dl/..%2F..%2Fevil.sh", "_.._evil.sh"},
        {"https://h/dl/setup%20v2.exe", "setup v2.exe"},
        {"https://h/dl/setup.exe?token=abc/def", "setup.exe"},
        {"https://h/dl/setup.exe?", "setup.exe"},
        {"https://h/dl/?name=setup.exe", "installer"},
        {"https://h/dl/setup.exe#part/2", "setup.exe"},
        {"https://h/dl/.hidden", "hidden"},
        {"https://h/dl/name.", "name"},
        {"https://h/dl/%20name%20", "name"},
        {"https://h/dl/a%5Cb%3Ac%2Ad%3Fe%22f%3Cg%3Eh%7Ci", "a_b_c_d_e_f_g_h_i"},
        {"https://h/dl/nul%00byte", "nul_byte"},
        {"https://h/dl/line%0Afeed", "line_feed"},
        {"https://h/dl/caf%C3%A9.exe", "caf\xC3\xA9.exe"},
        {"https://h/dl/bad%FFutf8", "bad_utf8"},
        {"https://h/dl/%2F", "_"},
    };
    for (const auto& row : table) {
        const QUrl url(QString::fromLatin1(row.url), QUrl::TolerantMode);
        EXPECT_EQ(AutoUpdate::installerFileName(url).toStdString(), row.name) << row.url;
    }
    // A long name is cut to 200 bytes of UTF-8, never inside a character,
    // and keeps its extension (one of at most 16 bytes).
    const struct {
        QString name;
        QString cut;
    } longNames[] = {
        {QString(150, QChar(0xe9)) + QStringLiteral(".exe"), QString(98, QChar(0xe9)) + QStringLiteral(".exe")},
        {QString(250, QLatin1Char('a')) + QStringLiteral(".tar.gz"), QString(197, QLatin1Char('a')) + QStringLiteral(".gz")},
        {QString(195, QLatin1Char('a')) + QStringLiteral(" bbbbbbbbbb.msi"), QString(195, QLatin1Char('a')) + QStringLiteral(".msi")},
        {QString(250, QLatin1Char('b')), QString(200, QLatin1Char('b'))},
        {QStringLiteral("setup.") + QString(250, QLatin1Char('c')), QStringLiteral("setup.") + QString(194, QLatin1Char('c'))},
    };
    for (const auto& row : longNames) {
        const QString cut = AutoUpdate::installerFileName(
            QUrl(QStringLiteral("https://h/dl/") + QString::fromLatin1(QUrl::toPercentEncoding(row.name))));
        EXPECT_LE(cut.toUtf8().size(), 200);
        EXPECT_EQ(cut, row.cut) << row.name.toStdString();
    }
}

TEST_F(Checker, RefusedSchemeDoesNotStart)
{
    QTemporaryDir folder;
    AutoUpdate update(&app);
    update.setDownloadFolder(folder.path());
    Spy failed(&update, &AutoUpdate::downloadFailed);
    Entry local{"v2_0_0"};
    local.url = "file:///etc/passwd";
    Entry resource{"v2_1_0"};
    resource.url = "qrc:/uikit/resources/davrel.ico";
    Entry plain{"v2_2_0"};
    plain.url = "http://updates.example.invalid/setup.exe";
    feedList(update, listTree({local, resource, plain}));
    for (const char* name : {"v2_0_0", "v2_1_0", "v2_2_0"})
        EXPECT_FALSE(update.updateToVersion(QString::fromLatin1(name))) << name;
    ASSERT_EQ(failed.count(), 3);
    EXPECT_TRUE(failed[0][0].toString().contains(QStringLiteral("only downloaded over https")));
    EXPECT_FALSE(update.isDownloading());
    EXPECT_TRUE(entries(folder.path()).isEmpty());
}

// The firmware reply keeps the numerically newest version; a value that is
// no label list makes the reply malformed (nothing stored, a journal entry,
// no exception out of the slot).
TEST_F(Checker, FirmwareNewestVersion)
{
    AutoUpdate update(&app);
    DvDeviceId legacy{};
    legacy.legacyId = 0x12345678u;
    DvDeviceId hub{};
    std::strcpy(hub.productCode, "BH10-2");
    hub.serial = 0xABCDu;
    DvDeviceId secondHub = hub;
    secondHub.serial = 0x1234u;
    update.requestFirmwareVersion(legacy);
    update.requestFirmwareVersion(hub);
    update.requestFirmwareVersion(secondHub);
    EXPECT_EQ(update.firmwareDeviceTypes(), (QStringList{"12300000", "BH10-2"})) << "one entry per device type";
    settle(300); // the requests fail (no server) and change nothing

    SettingsFile reply;
    davrel::LabelList labels(DvString("v1_2_0 v1_10_0 v1_9_7 V9_0_0 vnext"));
    reply.setSetting("firmware.BH10-2.versions", davrel::Variant(labels));
    davrel::LabelList legacyLabels(DvString("v2_0_1"));
    reply.setSetting("firmware.12300000.versions", davrel::Variant(legacyLabels));
    feedFirmware(update, reply);
    QSettings s;
    EXPECT_EQ(s.value(QStringLiteral("firmwareVersions/BH10-2")).toString(), QStringLiteral("1.10.0"));
    EXPECT_EQ(s.value(QStringLiteral("firmwareVersions/12300000")).toString(), QStringLiteral("2.0.1"));

    SettingsFile malformed;
    malformed.setSetting("firmware.BH10-2.versions", davrel::Variant(42));
    malformed.setSetting("firmware.12300000.versions", davrel::Variant(davrel::LabelList(DvString("v3_0_0"))));
    feedFirmware(update, malformed);
    EXPECT_EQ(s.value(QStringLiteral("firmwareVersions/BH10-2")).toString(), QStringLiteral("1.10.0"));
    EXPECT_EQ(s.value(QStringLiteral("firmwareVersions/12300000")).toString(), QStringLiteral("2.0.1"));
    EXPECT_TRUE(journal.text().contains(QStringLiteral("handleFirmwareListReply Malformed firmware reply")))
        << journal.text().toStdString();

    // Empty lists and names of another form store nothing; an error tree is ignored.
    SettingsFile none;
    none.setSetting("firmware.BH10-2.versions", davrel::Variant(davrel::LabelList(DvString("latest"))));
    feedFirmware(update, none);
    SettingsFile error;
    error.setSetting("error.message", davrel::Variant(std::string("no")));
    error.setSetting("firmware.BH10-2.versions", davrel::Variant(davrel::LabelList(DvString("v9_0_0"))));
    feedFirmware(update, error);
    EXPECT_EQ(s.value(QStringLiteral("firmwareVersions/BH10-2")).toString(), QStringLiteral("1.10.0"));
}

TEST(AutoUpdateDevices, DeviceStrings)
{
    DvDeviceId legacy{};
    legacy.legacyId = 0x12345678u;
    EXPECT_EQ(updateserver::legacyDeviceString(legacy, QStringLiteral("<"), QStringLiteral(">")),
              QStringLiteral("<12345678>"));
    DvDeviceId hub{};
    std::strcpy(hub.productCode, "BH10-2");
    hub.serial = 0xABCDu;
    EXPECT_EQ(updateserver::legacyDeviceString(hub, QString(), QString()), QStringLiteral("BH10-2-0000ABCD"));
    EXPECT_EQ(updateserver::modernDeviceString(hub, QStringLiteral("["), QStringLiteral("]")),
              QStringLiteral("[BH10-2]"));
    const DvDeviceId zero{};
    EXPECT_EQ(updateserver::legacyDeviceString(zero, QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("ab"));
    EXPECT_EQ(updateserver::modernDeviceString(zero, QStringLiteral("a"), QStringLiteral("b")), QStringLiteral("ab"));
}

// Without a server the refresh fails, and the failure names the server.
TEST_F(Checker, RefreshWithoutServerFails)
{
    AutoUpdate update(&app);
    Spy failed(&update, &AutoUpdate::failedToGetVersions);
    update.refresh();
    EXPECT_TRUE(spin([&] { return failed.count() == 1; }));
    EXPECT_EQ(update.serverString(), QStringLiteral("127.0.0.1:0"));
}
