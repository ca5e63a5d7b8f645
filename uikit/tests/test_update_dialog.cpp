// The update dialog offscreen, its checker fed version lists directly: the
// form, the table and its preselection, links (http and https only), the
// interval and beta settings, the download button, failures.
#include "dialog_fixtures.h"

#include <QHeaderView>

#include <gtest/gtest.h>

using namespace autoupdate_test;

namespace {

// Holds one checker over a test app; the tests feed it lists and then look at a dialog built on
// it. The dialogs are local to the test bodies, so they are gone before TearDown destroys the
// checker they use.
class Dialog : public testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the checker and any dialog exist, since tests such as
        // BetaClickRebuildsTheTable count on the beta option starting unticked.
        isolateSettings();
        app.journal = journal.get();
        update = std::make_unique<AutoUpdate>(&app);
    }
    void TearDown() override
    {
        // The checker goes first, while the app and the journal it works with are still alive.
        update.reset();
        settle();
        // The switch is static and would stay on for later tests. Resetting it here also covers a
        // DownloadButton run that an assertion ends early.
        AutoUpdate::setAllowLoopbackHttpForTests(false);
    }

    // A dialog over the fed checker, built after the list arrived.
    std::unique_ptr<AutoUpdateWindow> dialogWith(const std::vector<Entry>& entries)
    {
        // The list has to be in the checker before the window is built: a window that finds no
        // versions starts a refresh of its own, as the Form test shows.
        feedList(*update, listTree(entries));
        return std::make_unique<AutoUpdateWindow>(&app, update.get());
    }

    static Entry beta(const char* name)
    {
        Entry e(name);
        e.beta = true;
        return e;
    }

    // Members are destroyed in reverse order, so the checker goes before the app it points to, and
    // the app before the journal.
    TestJournal journal;
    TestApp app;
    std::unique_ptr<AutoUpdate> update;
};

} // namespace

TEST_F(Dialog, Form)
{
    // No list has been fed, so this dialog starts in its empty state and goes on to the failure
    // state once events are processed.
    AutoUpdateWindow dialog(&app, update.get());
    EXPECT_EQ(dialog.objectName(), QStringLiteral("AutoUpdateWindow"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Automatic Updates"));
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog.size(), QSize(640, 400));
    EXPECT_EQ(dialog.minimumSize(), QSize(640, 400));
    EXPECT_FALSE(dialog.windowIcon().isNull()) << "the window icon is a resource of the library";
    EXPECT_FALSE(dialog.isSizeGripEnabled());
    auto* table = widget<QTableWidget>(dialog, "versionTableWidget");
    ASSERT_EQ(table->columnCount(), 5);
    QStringList titles;
    for (int c = 0; c < 5; ++c)
        titles << table->horizontalHeaderItem(c)->text();
    EXPECT_EQ(titles, (QStringList{"Version", "Status", "Date", "Notes", "More information"}));
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
    // The dialog is not shown yet, so isVisible() would be false for every child; isVisibleTo()
    // tells whether the header would appear along with the dialog.
    EXPECT_FALSE(table->verticalHeader()->isVisibleTo(&dialog));
    auto* download = widget<QPushButton>(dialog, "updatePushButton");
    EXPECT_EQ(download->text(), QStringLiteral("Download"));
    EXPECT_EQ(download->toolTip(), QStringLiteral("Download the selected item"));
    EXPECT_FALSE(download->isEnabled());
    auto* close = widget<QPushButton>(dialog, "cancelPushButton");
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    // As the default button, Close is what the Enter key triggers, so Enter does not start a
    // download.
    EXPECT_TRUE(close->isDefault());
    EXPECT_EQ(close->size(), QSize(100, 25));
    auto* days = widget<QSpinBox>(dialog, "updateIntervalSpinBox");
    EXPECT_EQ(days->minimum(), 1);
    EXPECT_EQ(days->maximum(), 31);
    EXPECT_EQ(widget<QCheckBox>(dialog, "intervalCheckBox")->text(), QStringLiteral("Check automatically every (days)"));
    EXPECT_EQ(widget<QCheckBox>(dialog, "betaCheckBox")->text(), QStringLiteral("Check for Beta versions"));

    // No versions yet: the checker is asked and the retrieving text shows;
    // without a server the failure text follows, naming host and port.
    EXPECT_FALSE(widget<QLabel>(dialog, "retrievingLabel")->isHidden());
    // isHidden() is usable before show(): children of a dialog that is not yet shown count as
    // hidden only when hidden explicitly.
    EXPECT_TRUE(table->isHidden());
    dialog.show();
    // The failure arrives through the event loop, so it can't be checked straight after show().
    ASSERT_TRUE(spin([&] { return !widget<QLabel>(dialog, "failureLabel")->isHidden(); }));
    // The test sets no server options, so the address is the test app's own: port 0 on the
    // loopback, where nothing can listen.
    EXPECT_EQ(widget<QLabel>(dialog, "failureLabel")->text(),
              QStringLiteral("Failed to get version information from Davrel update server at 127.0.0.1:0"));
    EXPECT_TRUE(widget<QLabel>(dialog, "retrievingLabel")->isHidden());
    EXPECT_TRUE(table->isHidden());
    EXPECT_FALSE(download->isEnabled());
    close->click();
    EXPECT_FALSE(dialog.isVisible());
}

// A list without versions (after the dialog's own refresh has failed for
// want of a server).
TEST_F(Dialog, EmptyList)
{
    auto dialog = std::make_unique<AutoUpdateWindow>(&app, update.get());
    // The dialog's own refresh must be over before the list is fed. A failure arriving later would
    // replace the state under test.
    ASSERT_TRUE(spin([&] { return !widget<QLabel>(*dialog, "failureLabel")->isHidden(); }));
    SettingsFile none;
    // One setting that is no version keeps the list from being empty. A wholly empty SettingsFile
    // counts as a failed refresh, as OwnChecker shows, and would bring the failure text instead of
    // a table without rows.
    none.setSetting("Product.note", davrel::Variant(std::string("nothing yet")));
    feedList(*update, none);
    EXPECT_TRUE(widget<QLabel>(*dialog, "failureLabel")->isHidden());
    EXPECT_TRUE(rows(*dialog).isEmpty());
    // An empty table is still shown, which sets this state apart from a failure, where the table
    // is hidden.
    EXPECT_FALSE(widget<QTableWidget>(*dialog, "versionTableWidget")->isHidden());
    EXPECT_FALSE(widget<QPushButton>(*dialog, "updatePushButton")->isEnabled());
    EXPECT_TRUE(widget<QLabel>(*dialog, "newVersionTextLabel")->isHidden());
}

// The preselection table: rows newest first, the selected one marked.
TEST_F(Dialog, TableAndPreselection)
{
    // The expected selection depends on the current version. From a stable one the newest newer
    // stable version wins, so 1.2.0 is chosen over beta 1.1.0; if only betas are newer, the lowest
    // of them is chosen, 1.1.0 and not 1.3.0. From a version the list marks as beta, the newest of
    // all is chosen: 1.3.0 beta over 1.2.0 stable. With nothing newer no row is selected.
    const struct {
        const char* title;
        DvVersion current;
        std::vector<Entry> entries;
        bool acceptBeta;
        QStringList rows; // version and notes
    } table[] = {
        {"numeric order", version(1, 8, 0), {{"v1_9_0"}, {"v1_10_0"}}, false,
         {"*1.10.0|Newer than current", "1.9.0|Newer than current"}},
        {"no update", version(1, 10, 0), {{"v1_9_0"}, {"v1_10_0"}}, false,
         {"1.10.0|Current version", "1.9.0|Older than current"}},
        {"one update", version(1, 9, 0), {{"v1_9_0"}, {"v1_10_0"}}, false,
         {"*1.10.0|Newer than current", "1.9.0|Current version"}},
        {"newest newer stable over a beta", version(1, 0, 0), {{"v1_0_0"}, beta("v1_1_0"), {"v1_2_0"}}, true,
         {"*1.2.0|Newer than current", "1.1.0|Newer than current", "1.0.0|Current version"}},
        {"betas hidden", version(1, 0, 0), {{"v1_0_0"}, beta("v1_1_0"), {"v1_2_0"}}, false,
         {"*1.2.0|Newer than current", "1.0.0|Current version"}},
        {"only a beta is newer", version(1, 0, 0), {{"v1_0_0"}, beta("v1_1_0"), beta("v1_3_0")}, true,
         {"1.3.0|Newer than current", "*1.1.0|Newer than current", "1.0.0|Current version"}},
        {"running a beta", version(1, 1, 0), {beta("v1_1_0"), {"v1_2_0"}, beta("v1_3_0")}, true,
         {"*1.3.0|Newer than current", "1.2.0|Newer than current", "1.1.0|Current version"}},
        {"nothing newer", version(2, 0, 0), {{"v1_0_0"}, beta("v1_5_0")}, true,
         {"1.5.0|Older than current", "1.0.0|Older than current"}},
    };
    for (const auto& row : table) {
        // The beta setting and the current version are both set before the dialog is built,
        // because its table is made from them. Each round sets them anew, as settings, app and
        // checker are shared by all rounds.
        QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), row.acceptBeta);
        app.current = row.current;
        auto dialog = dialogWith(row.entries);
        QStringList got;
        for (const QString& r : rows(*dialog)) {
            // The cells are version, status, date, notes and information, so "*2.1.0|Beta|31 Dec
            // 2023|Newer than current|" is cut down to "*2.1.0|Newer than current". The mark
            // stays, being part of the first cell.
            const QStringList cells = r.split(QLatin1Char('|'));
            got << cells[0] + QLatin1Char('|') + cells[3];
        }
        EXPECT_EQ(got, row.rows) << row.title;
        // The button's expected state follows from the expected rows: enabled exactly when one of
        // them carries the mark.
        const bool selected = std::any_of(row.rows.begin(), row.rows.end(), [](const QString& r) { return r.startsWith('*'); });
        // A row preselected before the dialog is shown enables the button.
        EXPECT_EQ(widget<QPushButton>(*dialog, "updatePushButton")->isEnabled(), selected) << row.title;
        // Showing the dialog must not change the selection or the button, so the same check is
        // made again afterwards.
        dialog->show();
        EXPECT_EQ(widget<QPushButton>(*dialog, "updatePushButton")->isEnabled(), selected) << row.title;
    }
}

TEST_F(Dialog, Columns)
{
    Entry e("v2_0_0");
    e.seconds = 1700000000; // 14 Nov 2023, 22:13 UTC
    // The status column shows this release type for a stable entry, while the entry with the beta
    // flag shows "Beta".
    e.releaseType = "Patch";
    Entry b = beta("v2_1_0");
    // One second before midnight UTC: a conversion to local time would give 1 Jan 2024 in a zone
    // east of UTC.
    b.seconds = 1704067199; // 31 Dec 2023, 23:59:59 UTC
    // Without this the 2.1.0 row would be left out and no newer version would count.
    QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), true);
    app.current = version(2, 0, 0);
    auto dialog = dialogWith({e, b});
    EXPECT_EQ(rows(*dialog), (QStringList{"*2.1.0|Beta|31 Dec 2023|Newer than current|",
                                          "2.0.0|Patch|14 Nov 2023|Current version|"}));
    auto* table = widget<QTableWidget>(*dialog, "versionTableWidget");
    // The cell shows "2.1.0", but its user data keeps the name from the list, "v2_1_0", so a row
    // can be matched to its entry without parsing the shown text.
    EXPECT_EQ(table->item(0, 0)->data(Qt::UserRole).toString(), QStringLiteral("v2_1_0"));
    EXPECT_EQ(table->item(1, 0)->data(Qt::UserRole).toString(), QStringLiteral("v2_0_0"));
    EXPECT_FALSE(widget<QLabel>(*dialog, "newVersionTextLabel")->isHidden()) << "a newer beta counts";
    dialog->setNewVersionText(QStringLiteral("Version 2.1.0 is out"));
    EXPECT_EQ(widget<QLabel>(*dialog, "newVersionTextLabel")->text(), QStringLiteral("Version 2.1.0 is out"));
}

// Links: only http and https targets with both a label and a URL; a click
// opens the row's own link once, however often the table was rebuilt.
TEST_F(Dialog, Links)
{
    // The schemes that must be refused are registered too, so that an unwanted open lands in
    // catcher.opened and fails the test.
    UrlCatcher catcher({"http", "https", "file", "javascript", "ftp", "davrel", "data"});
    const struct {
        const char* name;
        const char* label;
        const char* url;
        // True only for the first two rows. The others lack a label or a URL, use another scheme,
        // or, in the last row, have the right scheme but no host.
        bool link;
    } table[] = {
        {"v1_1_0", "Notes", "https://example.invalid/notes/1.1", true},
        {"v1_2_0", "Notes", "http://example.invalid/notes/1.2", true},
        {"v1_3_0", "Notes", "", false},
        {"v1_4_0", "", "https://example.invalid/notes/1.4", false},
        {"v1_5_0", "Notes", "file:///etc/passwd", false},
        {"v1_6_0", "Notes", "javascript:alert(1)", false},
        {"v1_7_0", "Notes", "ftp://example.invalid/notes", false},
        {"v1_8_0", "Notes", "davrel://run?command=x", false},
        {"v1_9_0", "Notes", "data:text/html,<b>x</b>", false},
        {"v1_10_0", "Notes", "https:///no-host", false},
    };
    std::vector<Entry> entries;
    for (const auto& row : table) {
        Entry e(row.name);
        e.infoLabel = row.label;
        e.infoUrl = row.url;
        entries.push_back(e);
    }
    auto dialog = dialogWith(entries);
    dialog->updateVersionTable(); // rebuilt twice: still one link per row
    dialog->updateVersionTable();
    auto* versions = widget<QTableWidget>(*dialog, "versionTableWidget");
    ASSERT_EQ(versions->rowCount(), 10);
    for (int r = 0; r < versions->rowCount(); ++r) {
        const QString name = versions->item(r, 0)->data(Qt::UserRole).toString();
        // The rows stand newest first and the cases above oldest first, so each row is matched to
        // its case by name and not by index.
        const auto* row = std::find_if(std::begin(table), std::end(table),
                                       [&](const auto& t) { return name == QLatin1String(t.name); });
        ASSERT_NE(row, std::end(table));
        QTableWidgetItem* info = versions->item(r, 4);
        // Cleared for each row, so that the comparison below sees only what this row's clicks
        // opened.
        catcher.opened.clear();
        // Emitting the signal stands in for a mouse click, so the dialog need not be shown.
        emit versions->cellClicked(r, 4);
        // A click on the version column must open nothing, even in a row that has a link.
        emit versions->cellClicked(r, 0);
        if (row->link) {
            ASSERT_NE(info, nullptr) << row->name;
            EXPECT_EQ(info->text(), QStringLiteral("Notes"));
            EXPECT_EQ(info->toolTip(), QStringLiteral("Click to open in a web browser"));
            EXPECT_TRUE(info->font().underline());
            // The list must hold exactly one URL. A click handler connected again at every rebuild
            // would open the same link several times and show up here.
            EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(QString::fromLatin1(row->url))}) << row->name;
        } else {
            // A refused link may leave the cell without an item or with an empty one; both look
            // the same to the user.
            EXPECT_TRUE(info == nullptr || info->text().isEmpty()) << row->name;
            EXPECT_TRUE(catcher.opened.isEmpty()) << row->name << " opened " << catcher.opened.value(0).toString().toStdString();
        }
    }
}

TEST_F(Dialog, BetaOptionHidden)
{
    app.betaOption = false;
    // The stored setting says yes, so this proves that the missing option wins over a value left
    // from earlier.
    QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), true);
    auto dialog = dialogWith({{"v1_0_0"}, beta("v1_1_0")});
    EXPECT_TRUE(widget<QCheckBox>(*dialog, "betaCheckBox")->isHidden());
    EXPECT_EQ(rows(*dialog).size(), 1) << "betas never appear";
}

TEST_F(Dialog, BetaClickRebuildsTheTable)
{
    // Betas are off here, so the list of two gives one row until the box is ticked.
    auto dialog = dialogWith({{"v1_0_0"}, beta("v1_1_0")});
    Spy changed(dialog.get(), &AutoUpdateWindow::betaChanged);
    auto* box = widget<QCheckBox>(*dialog, "betaCheckBox");
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(rows(*dialog).size(), 1);
    box->click();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed[0][0].toBool());
    ASSERT_EQ(rows(*dialog).size(), 2);
    // With betas on, 1.1.0 is the only version newer than the current one, so the rebuilt table
    // also preselects it.
    EXPECT_TRUE(rows(*dialog)[0].startsWith(QStringLiteral("*1.1.0|Beta|")));
    box->click();
    EXPECT_FALSE(changed[1][0].toBool());
    EXPECT_EQ(rows(*dialog).size(), 1);
}

TEST_F(Dialog, Interval)
{
    {
        auto dialog = dialogWith({});
        Spy changed(dialog.get(), &AutoUpdateWindow::updateIntervalChanged);
        auto* box = widget<QCheckBox>(*dialog, "intervalCheckBox");
        auto* days = widget<QSpinBox>(*dialog, "updateIntervalSpinBox");
        EXPECT_FALSE(box->isChecked());
        // The spin box offers 7 days even while the automatic check is off, so ticking the box has
        // a value to report at once.
        EXPECT_EQ(days->value(), 7);
        EXPECT_FALSE(days->isEnabled());
        box->click();
        ASSERT_EQ(changed.count(), 1);
        EXPECT_EQ(changed[0][0].toInt(), 7);
        EXPECT_TRUE(days->isEnabled());
        // A new number is reported at once while the box is ticked.
        days->setValue(12);
        ASSERT_EQ(changed.count(), 2);
        EXPECT_EQ(changed[1][0].toInt(), 12);
        box->click();
        ASSERT_EQ(changed.count(), 3);
        // Off is reported as an interval of 0, a value the spin box itself cannot give, as its
        // minimum is 1.
        EXPECT_EQ(changed[2][0].toInt(), 0);
        EXPECT_FALSE(days->isEnabled());
    }
    // The first dialog has gone with its block; a new one must take its starting state from the
    // app, and any interval above 0 would have to come out as ticked here.
    app.interval = 14;
    auto dialog = dialogWith({});
    EXPECT_TRUE(widget<QCheckBox>(*dialog, "intervalCheckBox")->isChecked());
    EXPECT_EQ(widget<QSpinBox>(*dialog, "updateIntervalSpinBox")->value(), 14);
    EXPECT_TRUE(widget<QSpinBox>(*dialog, "updateIntervalSpinBox")->isEnabled());
}

// The button downloads the selected version; a failure shows the
// checker's message box, which the dialog allows.
TEST_F(Dialog, DownloadButton)
{
    // The test server speaks plain HTTP on the loopback, so this has to be on before the first
    // download starts; TearDown turns it off.
    AutoUpdate::setAllowLoopbackHttpForTests(true);
    HttpServer server;
    server.answer = [&](const QByteArray& head) {
        if (requestTarget(head) == "/dl/new.exe")
            return HttpAnswer(200, "OK", "installer bytes");
        // Any other path is answered with 404, which the second half of the test relies on for
        // old.exe.
        return HttpAnswer(404, "Not Found");
    };
    QTemporaryDir folder;
    update->setDownloadFolder(folder.path());
    // One version above the current one and one below: the newer becomes row 0 and is preselected,
    // the older becomes row 1.
    Entry newer("v1_1_0");
    newer.url = server.url("/dl/new.exe").toStdString();
    Entry older("v0_9_0");
    older.url = server.url("/dl/old.exe").toStdString();
    auto dialog = dialogWith({newer, older});
    dialog->show();
    Spy finished(update.get(), &AutoUpdate::downloadFinished);
    // Nothing is selected by hand before this click, so it also shows that the preselected row is
    // what gets downloaded.
    widget<QPushButton>(*dialog, "updatePushButton")->click();
    ASSERT_TRUE(spin([&] { return finished.count() == 1; }));
    // The signal's first argument is the path of the saved file, read back here to compare its
    // bytes.
    EXPECT_EQ(contents(finished[0][0].toString()), QByteArray("installer bytes"));

    // Must exist before the click that leads to the message box, whose text it collects.
    DialogWatcher watcher;
    // An older version can be chosen too; only its missing file makes this download fail.
    widget<QTableWidget>(*dialog, "versionTableWidget")->selectRow(1);
    widget<QPushButton>(*dialog, "updatePushButton")->click();
    ASSERT_TRUE(spin([&] { return watcher.boxTexts.size() == 1; }));
    EXPECT_EQ(watcher.boxTexts[0], QStringLiteral("Update file not found at %1").arg(server.url("/dl/old.exe")));
}

// A dialog that makes its own checker: it asks the server at once; the
// checker goes with the dialog.
TEST_F(Dialog, OwnChecker)
{
    // A QPointer turns null when its object is destroyed, so it can be asked after the block
    // whether the checker is gone.
    QPointer<AutoUpdate> own;
    {
        AutoUpdateWindow dialog(&app, nullptr);
        // The checker is a child of the dialog, which is why it can be found here and why it is
        // deleted with the dialog.
        own = dialog.findChild<AutoUpdate*>();
        ASSERT_FALSE(own.isNull());
        // The refresh begun by the constructor must have failed first, or its late failure could
        // hide the table filled below.
        ASSERT_TRUE(spin([&] { return !widget<QLabel>(dialog, "failureLabel")->isHidden(); }));
        feedList(*own, listTree({{"v1_2_0"}}));
        EXPECT_TRUE(widget<QLabel>(dialog, "failureLabel")->isHidden());
        EXPECT_EQ(rows(dialog).size(), 1);
        EXPECT_TRUE(widget<QPushButton>(dialog, "updatePushButton")->isEnabled());
        // A failed refresh afterwards hides the table again.
        feedList(*own, SettingsFile());
        // The earlier version is not kept on display: after a failure the table and the button go
        // back to the state before any list.
        EXPECT_TRUE(widget<QTableWidget>(dialog, "versionTableWidget")->isHidden());
        EXPECT_FALSE(widget<QPushButton>(dialog, "updatePushButton")->isEnabled());
    }
    EXPECT_TRUE(own.isNull());
}

// The dialog as a picture, offscreen.
TEST_F(Dialog, Offscreen)
{
    QSettings().setValue(QStringLiteral("UpdateCheck/AcceptBeta"), true);
    Entry notes("v1_3_0");
    notes.infoLabel = "Release notes";
    notes.infoUrl = "https://example.invalid/notes";
    // Covers a stable row with a link, a beta and the current version in one picture.
    auto dialog = dialogWith({{"v1_0_0"}, beta("v1_1_0"), notes});
    dialog->setNewVersionText(QStringLiteral("A newer version is available."));
    dialog->show();
    settle();
    const QImage picture = dialog->grab().toImage();
    // grab() gives device pixels, so this equals the dialog's size only at a scale factor of 1.
    EXPECT_EQ(picture.size(), QSize(640, 400));
    QTemporaryDir dir;
    EXPECT_TRUE(picture.save(dir.filePath("dialog.png")));
    // A coarse lower bound on the file size; the content of the picture is not compared.
    EXPECT_GT(QFileInfo(dir.filePath("dialog.png")).size(), 1000);
}
