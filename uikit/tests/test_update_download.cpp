// Installer downloads from a loopback HTTP server (plain http to 127.0.0.1,
// which only the test seam allows): the body streamed to a part file and
// renamed, file names from the URL, no overwriting, progress of unknown and
// empty sizes, the failure texts, cancelling, redirects, credentials, other
// users of the shared network manager, and a full disk (RLIMIT_FSIZE in a
// child process).
#include "autoupdate_fixtures.h"

#include "update/netmanager.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QProgressDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

#include <davrel_spawn.h>

using namespace autoupdate_test;

namespace {

QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 131 + 7) & 0xff);
    return b;
}

class Download : public testing::Test
{
protected:
    void SetUp() override
    {
        isolateSettings();
        AutoUpdate::setAllowLoopbackHttpForTests(true);
        app.journal = journal.get();
        update = std::make_unique<AutoUpdate>(&app);
        update->setDownloadFolder(folder.path());
        finished = std::make_unique<Spy>(update.get(), &AutoUpdate::downloadFinished);
        failed = std::make_unique<Spy>(update.get(), &AutoUpdate::downloadFailed);
        cancelled = std::make_unique<Spy>(update.get(), &AutoUpdate::downloadCancelled);
        progress = std::make_unique<Spy>(update.get(), &AutoUpdate::downloadProgress);
    }
    void TearDown() override
    {
        finished.reset();
        failed.reset();
        cancelled.reset();
        progress.reset();
        update.reset();
        settle();
        AutoUpdate::setAllowLoopbackHttpForTests(false);
    }

    // Offers one version at url and starts its download.
    bool start(const QString& url, const char* name = "v2_0_0")
    {
        Entry e(name);
        e.url = url.toStdString();
        feedList(*update, listTree({e}));
        return update->updateToVersion(QString::fromLatin1(name));
    }
    bool done() const { return finished->count() + failed->count() + cancelled->count() > 0; }
    QString finishedPath() const { return finished->count() ? (*finished)[0][0].toString() : QString(); }

    TestJournal journal;
    TestApp app;
    QTemporaryDir folder;
    std::unique_ptr<AutoUpdate> update;
    std::unique_ptr<Spy> finished, failed, cancelled, progress;
};

} // namespace

TEST_F(Download, BodyIsStreamedToTheFile)
{
    HttpServer server;
    const QByteArray body = pattern(3 * 1024 * 1024 + 17);
    server.answer = [&](const QByteArray&) { return HttpAnswer(200, "OK", body); };
    ASSERT_TRUE(start(server.url("/dl/setup.exe")));
    EXPECT_TRUE(update->isDownloading());
    EXPECT_FALSE(update->updateToVersion(QStringLiteral("v2_0_0"))) << "one download at a time";
    ASSERT_TRUE(spin([&] { return done(); }));
    ASSERT_EQ(finished->count(), 1) << (failed->count() ? (*failed)[0][0].toString().toStdString() : "");
    EXPECT_EQ(finishedPath(), QDir(folder.path()).filePath("setup.exe"));
    EXPECT_EQ(contents(finishedPath()), body);
    EXPECT_EQ(entries(folder.path()), QStringList{"setup.exe"}) << "no part file is left";
    ASSERT_GT(progress->count(), 0);
    const QVariantList last = (*progress)[progress->count() - 1];
    EXPECT_EQ(last[0].toLongLong(), body.size());
    EXPECT_EQ(last[1].toLongLong(), body.size());
    EXPECT_FALSE(update->isDownloading());
    ASSERT_EQ(server.heads.size(), 1);
    EXPECT_EQ(requestTarget(server.heads[0]), QByteArray("/dl/setup.exe"));
}

// Without Content-Length the size is unknown (-1): a busy indicator, and
// the file is complete when the connection closes.
TEST_F(Download, MissingContentLength)
{
    HttpServer server;
    const QByteArray body = pattern(200000);
    server.answer = [&](const QByteArray&) {
        HttpAnswer a(200, "OK", body);
        a.contentLength = false;
        a.slowChunk = 50000;
        a.chunkDelay = 150; // Qt reports progress at most every 100 ms or so
        return a;
    };
    ASSERT_TRUE(start(server.url("/dl/stream.bin")));
    bool sawBusy = false;
    ASSERT_TRUE(spin([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->maximum() == 0)
                sawBusy = true;
        return done();
    }));
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(contents(finishedPath()), body);
    EXPECT_TRUE(sawBusy) << "the progress dialog shows a busy indicator";
    // Unknown while the body comes, the final count at its end.
    ASSERT_GE(progress->count(), 2);
    for (int i = 0; i + 1 < progress->count(); ++i)
        EXPECT_EQ((*progress)[i][1].toLongLong(), -1) << i;
    EXPECT_EQ((*progress)[progress->count() - 1][0].toLongLong(), body.size());
}

TEST_F(Download, EmptyBody)
{
    HttpServer server;
    server.answer = [&](const QByteArray&) { return HttpAnswer(200, "OK"); };
    ASSERT_TRUE(start(server.url("/dl/empty.exe")));
    ASSERT_TRUE(spin([&] { return done(); }));
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(QFileInfo(finishedPath()).size(), 0);
    EXPECT_EQ(entries(folder.path()), QStringList{"empty.exe"});
    for (int i = 0; i < progress->count(); ++i)
        EXPECT_EQ((*progress)[i][1].toLongLong(), 0) << i;
    settle();
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QProgressDialog*>(w) && w->isVisible()) << "the progress dialog is gone";
}

// The file name is the text after the URL path's last slash, made safe;
// the server still gets the URL as it was.
TEST_F(Download, FileNamesFromTheUrl)
{
    HttpServer server;
    server.answer = [&](const QByteArray& head) { return HttpAnswer(200, "OK", requestTarget(head)); };
    const struct {
        const char* path;
        const char* name;
    } table[] = {
        {"/dl/", "installer"},
        {"/dl/..", "installer (2)"},
        {"/dl/%2e%2e%2fevil.sh", "_evil.sh"},
        {"/dl/setup%20v2.exe?token=abc/def", "setup v2.exe"},
        {"/dl/a%2Fb.exe", "a_b.exe"},
        {"/dl/.profile", "profile"},
    };
    int n = 0;
    for (const auto& row : table) {
        finished->clear();
        failed->clear();
        const std::string name = "v3_0_" + std::to_string(n++);
        ASSERT_TRUE(start(server.url(QString::fromLatin1(row.path)), name.c_str())) << row.path;
        ASSERT_TRUE(spin([&] { return done(); })) << row.path;
        ASSERT_EQ(finished->count(), 1) << row.path;
        EXPECT_EQ(QFileInfo(finishedPath()).fileName().toStdString(), row.name) << row.path;
        EXPECT_EQ(QFileInfo(finishedPath()).absolutePath(), QFileInfo(folder.path()).absoluteFilePath())
            << "inside the download folder";
    }
    EXPECT_EQ(entries(folder.path()).size(), 6);
    EXPECT_FALSE(QFile::exists(QFileInfo(folder.path()).absolutePath() + "/evil.sh"));
}

// An existing file is never replaced: the next free "name (n).ext".
TEST_F(Download, ExistingFilesAreKept)
{
    HttpServer server;
    server.answer = [&](const QByteArray&) { return HttpAnswer(200, "OK", "new installer"); };
    for (const char* name : {"setup.exe", "setup (2).exe"}) {
        QFile f(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("old ") + name);
    }
    ASSERT_TRUE(start(server.url("/dl/setup.exe")));
    ASSERT_TRUE(spin([&] { return done(); }));
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(QFileInfo(finishedPath()).fileName(), QStringLiteral("setup (3).exe"));
    EXPECT_EQ(contents(finishedPath()), QByteArray("new installer"));
    EXPECT_EQ(contents(QDir(folder.path()).filePath("setup.exe")), QByteArray("old setup.exe"));
    EXPECT_EQ(contents(QDir(folder.path()).filePath("setup (2).exe")), QByteArray("old setup (2).exe"));
}

TEST_F(Download, NotFoundAndServerErrors)
{
    HttpServer server;
    server.answer = [&](const QByteArray& head) {
        if (requestTarget(head).startsWith("/missing"))
            return HttpAnswer(404, "Not Found", "<html>no such file</html>");
        return HttpAnswer(500, "Internal Server Error", "<html>broken</html>");
    };
    DialogWatcher watcher;
    update->setAllowMessageBoxes(true);
    const QString missing = server.url("/missing/setup.exe");
    ASSERT_TRUE(start(missing));
    ASSERT_TRUE(spin([&] { return done() && watcher.boxTexts.size() == 1; }));
    EXPECT_EQ(watcher.boxTexts[0], QStringLiteral("Update file not found at %1").arg(missing));
    EXPECT_EQ(watcher.boxTitles[0], QStringLiteral("Failed to download update"));
    EXPECT_EQ((*failed)[0][0].toString(), watcher.boxTexts[0]);

    failed->clear();
    const QString broken = server.url("/broken/setup.exe");
    ASSERT_TRUE(start(broken, "v2_1_0"));
    ASSERT_TRUE(spin([&] { return done() && watcher.boxTexts.size() == 2; }));
    EXPECT_EQ(watcher.boxTexts[1],
              QStringLiteral("Server returned \"500: Internal Server Error\" when requesting file at %1").arg(broken));

    // Not allowed: the failure is signalled, no box is shown.
    update->setAllowMessageBoxes(false);
    failed->clear();
    ASSERT_TRUE(start(missing, "v2_2_0"));
    ASSERT_TRUE(spin([&] { return done(); }));
    settle(200);
    EXPECT_EQ(watcher.boxTexts.size(), 2);
    EXPECT_EQ(failed->count(), 1);
    EXPECT_EQ(finished->count(), 0);
    EXPECT_TRUE(entries(folder.path()).isEmpty()) << "neither an error page nor a part file is kept";
}

TEST_F(Download, CancelShowsNothing)
{
    HttpServer server;
    server.answer = [&](const QByteArray&) {
        HttpAnswer a(200, "OK", pattern(100000));
        a.hang = true;
        return a;
    };
    DialogWatcher watcher;
    update->setAllowMessageBoxes(true);
    ASSERT_TRUE(start(server.url("/dl/slow.exe")));
    QPointer<QProgressDialog> dialog;
    const bool shown = spin([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QProgressDialog*>(w); d && d->isVisible())
                dialog = d;
        return !dialog.isNull() && server.heads.size() == 1;
    });
    ASSERT_TRUE(shown) << dialog.isNull() << " " << server.heads.size();
    EXPECT_EQ(dialog->labelText(), QStringLiteral("Downloading update, this may take a few minutes"));
    EXPECT_EQ(dialog->maximum(), 1000);
    EXPECT_TRUE(dialog->isModal());
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    cancel->click(); // as the user does
    ASSERT_TRUE(spin([&] { return done(); }));
    settle(200);
    EXPECT_EQ(cancelled->count(), 1);
    EXPECT_EQ(failed->count(), 0);
    EXPECT_TRUE(watcher.boxTexts.isEmpty());
    EXPECT_TRUE(dialog.isNull()) << "the progress dialog is deleted";
    EXPECT_TRUE(entries(folder.path()).isEmpty());
}

// A body that stops coming fails as stalled once the bound has passed
// without a byte (60 s by default; shortened here), and leaves no file.
TEST_F(Download, StalledBodyFails)
{
    EXPECT_EQ(update->stallTimeout(), 60000);
    HttpServer server;
    server.answer = [&](const QByteArray&) {
        HttpAnswer a(200, "OK", pattern(100000));
        a.hang = true;
        return a;
    };
    update->setStallTimeout(300);
    ASSERT_TRUE(start(server.url("/dl/stalled.exe")));
    ASSERT_TRUE(spin([&] { return done(); }));
    ASSERT_EQ(failed->count(), 1);
    EXPECT_EQ(cancelled->count(), 0);
    const QString reason = (*failed)[0][0].toString();
    EXPECT_TRUE(reason.contains(QStringLiteral("stalled: no data for 0.3 s"))) << reason.toStdString();
    EXPECT_TRUE(entries(folder.path()).isEmpty());
    EXPECT_FALSE(update->isDownloading());
}

// Redirects are followed only to addresses the policy allows.
TEST_F(Download, Redirects)
{
    HttpServer server;
    server.answer = [&](const QByteArray& head) {
        const QByteArray target = requestTarget(head);
        HttpAnswer a(302, "Found");
        if (target == "/to-file")
            a.headers << "Location: file:///etc/passwd";
        else if (target == "/to-plain-http")
            a.headers << "Location: http://updates.example.invalid/setup.exe";
        else if (target == "/to-loopback")
            a.headers << "Location: /dl/final.exe";
        else if (target == "/loop")
            a.headers << "Location: /loop";
        else
            return HttpAnswer(200, "OK", "final");
        return a;
    };
    ASSERT_TRUE(start(server.url("/to-loopback")));
    ASSERT_TRUE(spin([&] { return done(); }));
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(contents(finishedPath()), QByteArray("final"));
    EXPECT_EQ(QFileInfo(finishedPath()).fileName(), QStringLiteral("to-loopback")) << "named after the URL asked for";

    for (const char* path : {"/to-file", "/to-plain-http"}) {
        finished->clear();
        failed->clear();
        const int before = server.heads.size();
        ASSERT_TRUE(start(server.url(QString::fromLatin1(path)), "v2_5_0")) << path;
        ASSERT_TRUE(spin([&] { return done(); })) << path;
        EXPECT_EQ(finished->count(), 0) << path;
        ASSERT_EQ(failed->count(), 1) << path;
        // Qt itself stops at a redirect to another scheme than http(s);
        // the policy stops the one to plain http.
        const QString why = (*failed)[0][0].toString();
        if (QByteArray(path) == "/to-file")
            EXPECT_EQ(why, QStringLiteral("Server returned \"302: Found\" when requesting file at %1").arg(server.url(path)));
        else
            EXPECT_TRUE(why.contains(QStringLiteral("only downloaded over https"))) << why.toStdString();
        EXPECT_EQ(server.heads.size(), before + 1) << path;
    }

    // An endless chain stops after the allowed redirects and says why.
    finished->clear();
    failed->clear();
    const int before = server.heads.size();
    ASSERT_TRUE(start(server.url("/loop"), "v2_6_0"));
    ASSERT_TRUE(spin([&] { return done(); }));
    EXPECT_EQ(finished->count(), 0);
    ASSERT_EQ(failed->count(), 1);
    EXPECT_EQ((*failed)[0][0].toString(),
              QStringLiteral("Too many redirects (more than 5) when requesting file at %1").arg(server.url("/loop")));
    EXPECT_GT(server.heads.size(), before + 1);
    EXPECT_EQ(entries(folder.path()), QStringList{"to-loopback"});
}

// Credentials in an http address are never sent, not even when the server
// asks for them.
TEST_F(Download, NoCredentialsOverHttp)
{
    HttpServer server;
    server.answer = [&](const QByteArray&) {
        HttpAnswer a(401, "Unauthorized", "login first");
        a.headers << "WWW-Authenticate: Basic realm=\"updates\"";
        return a;
    };
    const QString url = QStringLiteral("http://user:secret@127.0.0.1:%1/dl/setup.exe").arg(server.port());
    ASSERT_TRUE(start(url));
    ASSERT_TRUE(spin([&] { return done(); }));
    settle(200);
    ASSERT_EQ(failed->count(), 1);
    EXPECT_FALSE((*failed)[0][0].toString().contains(QStringLiteral("secret")));
    ASSERT_EQ(server.heads.size(), 1) << "asked once, never again with credentials";
    EXPECT_TRUE(headerValue(server.heads[0], "Authorization").isEmpty()) << server.heads[0].toStdString();
    EXPECT_TRUE(headerValue(server.heads[0], "Cookie").isEmpty());
}

TEST_F(Download, UnwritableFolder)
{
    update->setDownloadFolder(QDir(folder.path()).filePath(QStringLiteral("missing/deeper")));
    HttpServer server;
    server.answer = [&](const QByteArray&) { return HttpAnswer(200, "OK", "x"); };
    EXPECT_FALSE(start(server.url("/dl/setup.exe")));
    ASSERT_EQ(failed->count(), 1);
    EXPECT_TRUE((*failed)[0][0].toString().startsWith(QStringLiteral("Failed to create file ")));
    EXPECT_TRUE(journal.text().contains(QStringLiteral("updateToVersion Failed to create file ")));
    settle(100);
    EXPECT_TRUE(server.heads.isEmpty()) << "nothing is fetched";
    EXPECT_FALSE(update->isDownloading());
}

TEST_F(Download, ConnectionRefused)
{
    quint16 port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    ASSERT_TRUE(start(QStringLiteral("http://127.0.0.1:%1/dl/setup.exe").arg(port)));
    ASSERT_TRUE(spin([&] { return done(); }));
    ASSERT_EQ(failed->count(), 1);
    EXPECT_TRUE((*failed)[0][0].toString().contains(QStringLiteral("refused"), Qt::CaseInsensitive))
        << (*failed)[0][0].toString().toStdString();
    EXPECT_TRUE(journal.text().contains(QStringLiteral("replyFinished Download of ")));
}

// The folder chooser: cancelled, nothing is fetched; a chosen folder gets the file.
TEST_F(Download, FolderChooser)
{
    HttpServer server;
    server.answer = [&](const QByteArray&) { return HttpAnswer(200, "OK", "chosen"); };
    update->setDownloadFolder(QString());
    DialogWatcher watcher;
    EXPECT_FALSE(start(server.url("/dl/setup.exe")));
    EXPECT_EQ(watcher.choosers, 1);
    settle(100);
    EXPECT_TRUE(server.heads.isEmpty());
    EXPECT_EQ(failed->count(), 0) << "a cancel is no failure";

    QTemporaryDir chosen;
    watcher.folder = chosen.path();
    ASSERT_TRUE(start(server.url("/dl/setup.exe"), "v2_1_0"));
    ASSERT_TRUE(spin([&] { return done(); }));
    ASSERT_EQ(finished->count(), 1);
    EXPECT_EQ(QFileInfo(finishedPath()).absolutePath(), QFileInfo(chosen.path()).absoluteFilePath());
    EXPECT_EQ(contents(finishedPath()), QByteArray("chosen"));
    EXPECT_TRUE(watcher.errors.isEmpty()) << watcher.errors.join(u'\n').toStdString();
}

// Another user of the shared network manager: its replies pass through the
// manager's finished signal too, and are left alone.
TEST_F(Download, OtherRepliesOfTheSharedManagerAreLeftAlone)
{
    HttpServer server;
    server.answer = [&](const QByteArray& head) {
        if (requestTarget(head) == "/dl/setup.exe") {
            HttpAnswer a(200, "OK", pattern(300000));
            a.slowChunk = 30000;
            return a;
        }
        return HttpAnswer(200, "OK", "other user's data");
    };
    davrel::NetManager other;
    QPointer<QNetworkReply> foreign = other->get(QNetworkRequest(QUrl(server.url("/other"))));
    ASSERT_TRUE(start(server.url("/dl/setup.exe")));
    bool foreignDone = false;
    QObject::connect(foreign, &QNetworkReply::finished, [&] { foreignDone = true; });
    ASSERT_TRUE(spin([&] { return foreignDone; }));
    settle(100);
    ASSERT_FALSE(foreign.isNull()) << "the other user's reply is not deleted";
    EXPECT_EQ(foreign->readAll(), QByteArray("other user's data"));
    EXPECT_TRUE(update->isDownloading() || finished->count() == 1) << "the download goes on";
    EXPECT_EQ(failed->count(), 0);
    ASSERT_TRUE(spin([&] { return done(); }));
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(contents(finishedPath()), pattern(300000));
    delete foreign.data();
}

// A full disk, through RLIMIT_FSIZE with SIGXFSZ ignored, in a child
// process (this program, run again for the test below): the write error is
// reported, the partial file removed.
TEST(DownloadFullDisk, WriteErrorIsReported)
{
    QTemporaryDir folder;
    davrel::SpawnOptions options;
    options.environment.insert(QStringLiteral("UIKIT_FULL_DISK_FOLDER"), folder.path());
    options.output = davrel::SpawnOutput::Merged;
    davrel::SpawnedChild child;
    ASSERT_TRUE(child.start(QCoreApplication::applicationFilePath(),
                            {QStringLiteral("--gtest_filter=DownloadFullDisk.DISABLED_Child"),
                             QStringLiteral("--gtest_also_run_disabled_tests")},
                            options));
    ASSERT_TRUE(spin([&] { return !child.running(); }, 120000));
    child.waitForFinished(-1);
    const QString out = QString::fromUtf8(child.out());
    EXPECT_TRUE(child.exitedNormally()) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[       OK ] DownloadFullDisk.DISABLED_Child"))) << out.toStdString();
    EXPECT_TRUE(entries(folder.path()).isEmpty()) << entries(folder.path()).join(' ').toStdString();
}

// Run only as the child of the test above.
TEST(DownloadFullDisk, DISABLED_Child)
{
    const QString folder = qEnvironmentVariable("UIKIT_FULL_DISK_FOLDER");
    ASSERT_FALSE(folder.isEmpty()) << "run by DownloadFullDisk.WriteErrorIsReported";
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    isolateSettings();
    AutoUpdate::setAllowLoopbackHttpForTests(true);
    TestJournal journal;
    TestApp app;
    app.journal = journal.get();
    HttpServer server;
    server.answer = [&](const QByteArray&) { return HttpAnswer(200, "OK", pattern(1024 * 1024)); };
    AutoUpdate update(&app);
    update.setDownloadFolder(folder);
    update.setAllowMessageBoxes(true);
    DialogWatcher watcher;
    Spy finished(&update, &AutoUpdate::downloadFinished);
    Spy failed(&update, &AutoUpdate::downloadFailed);
    Entry e("v2_0_0");
    e.url = server.url("/dl/big.exe").toStdString();
    feedList(update, listTree({e}));
    ASSERT_TRUE(update.updateToVersion(QStringLiteral("v2_0_0")));
    ASSERT_TRUE(spin([&] { return failed.count() + finished.count() > 0 && watcher.boxTexts.size() == 1; }));
    EXPECT_EQ(finished.count(), 0);
    const QString reason = failed[0][0].toString();
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Failed to write %1").arg(QDir(folder).filePath("big.exe"))))
        << reason.toStdString();
    EXPECT_TRUE(reason.contains(QStringLiteral("too large"), Qt::CaseInsensitive)) << reason.toStdString();
    EXPECT_EQ(watcher.boxTexts.value(0), reason);
    EXPECT_TRUE(journal.text().contains(QStringLiteral("replyFinished Failed to write file")));
    EXPECT_TRUE(entries(folder).isEmpty()) << entries(folder).join(' ').toStdString();
    AutoUpdate::setAllowLoopbackHttpForTests(false);
}

// The installer is synced before it gets its name and its folder after
// (strace fails the calls, in a child process: this program, run again for
// the test below): when every fsync fails, the download fails with the
// reason and leaves nothing; when only the folder's fails (-P FOLDER), it
// fails with the reason and the whole installer is in place.
TEST(DownloadFailedSync, TheReasonIsReported)
{
    const QString strace = QStringLiteral("/usr/bin/strace");
    if (!QFileInfo::exists(strace))
        GTEST_SKIP() << "strace is missing";
    for (const bool folderOnly : {false, true}) {
        SCOPED_TRACE(folderOnly ? "the folder's sync fails" : "every sync fails");
        QTemporaryDir folder;
        QStringList args{QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null")};
        if (davrel::spawnAndWait(strace, args + QStringList{QStringLiteral("/bin/true")}, 30000).exitCode != 0)
            GTEST_SKIP() << "strace cannot trace here";
        args << QStringLiteral("-e") << QStringLiteral("trace=fsync") << QStringLiteral("-e")
             << QStringLiteral("inject=fsync:error=EIO");
        if (folderOnly)
            args << QStringLiteral("-P") << QFileInfo(folder.path()).canonicalFilePath();
        args << QStringLiteral("--") << QCoreApplication::applicationFilePath()
             << QStringLiteral("--gtest_filter=DownloadFailedSync.DISABLED_Child")
             << QStringLiteral("--gtest_also_run_disabled_tests");
        davrel::SpawnOptions options;
        // (LeakSanitizer cannot check a traced process at its exit.)
        const QString asan = options.environment.value(QStringLiteral("ASAN_OPTIONS"));
        options.environment.insert(QStringLiteral("ASAN_OPTIONS"),
                                   asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
        options.environment.insert(QStringLiteral("UIKIT_SYNC_FOLDER"), folder.path());
        options.environment.insert(QStringLiteral("UIKIT_SYNC_FOLDER_ONLY"),
                                   folderOnly ? QStringLiteral("1") : QStringLiteral("0"));
        options.output = davrel::SpawnOutput::Merged;
        davrel::SpawnedChild child;
        ASSERT_TRUE(child.start(strace, args, options));
        ASSERT_TRUE(spin([&] { return !child.running(); }, 120000));
        const QString out = QString::fromUtf8(child.out());
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.contains(QStringLiteral("[       OK ] DownloadFailedSync.DISABLED_Child"))) << out.toStdString();
    }
}

// Run only as the child of the test above.
TEST(DownloadFailedSync, DISABLED_Child)
{
    const QString folder = qEnvironmentVariable("UIKIT_SYNC_FOLDER");
    ASSERT_FALSE(folder.isEmpty()) << "run by DownloadFailedSync.TheReasonIsReported";
    const bool folderOnly = qEnvironmentVariable("UIKIT_SYNC_FOLDER_ONLY") == QLatin1String("1");
    isolateSettings();
    AutoUpdate::setAllowLoopbackHttpForTests(true);
    TestJournal journal;
    TestApp app;
    app.journal = journal.get();
    HttpServer server;
    const QByteArray body = pattern(64 * 1024);
    server.answer = [&](const QByteArray&) { return HttpAnswer(200, "OK", body); };
    AutoUpdate update(&app);
    update.setDownloadFolder(folder);
    Spy finished(&update, &AutoUpdate::downloadFinished);
    Spy failed(&update, &AutoUpdate::downloadFailed);
    Entry e("v2_0_0");
    e.url = server.url("/dl/big.exe").toStdString();
    feedList(update, listTree({e}));
    ASSERT_TRUE(update.updateToVersion(QStringLiteral("v2_0_0")));
    ASSERT_TRUE(spin([&] { return failed.count() + finished.count() > 0; }));
    EXPECT_EQ(finished.count(), 0);
    ASSERT_EQ(failed.count(), 1);
    const QString reason = failed[0][0].toString();
    EXPECT_TRUE(reason.contains(QStringLiteral("Input/output error"))) << reason.toStdString();
    if (folderOnly) {
        EXPECT_EQ(entries(folder), QStringList{QStringLiteral("big.exe")});
        QFile f(QDir(folder).filePath(QStringLiteral("big.exe")));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == body);
    } else {
        EXPECT_TRUE(entries(folder).isEmpty()) << entries(folder).join(' ').toStdString();
    }
    AutoUpdate::setAllowLoopbackHttpForTests(false);
}
