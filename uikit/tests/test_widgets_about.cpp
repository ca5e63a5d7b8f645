// The about box: the whole clipboard text of a fresh and of a filled box,
// the order of its pages, the build-info lines, the trademark lines, the
// link cells of the licensed components and the two optional controls.
#include "widgets/about.h"
#include "widgets/customcomponentaboutpage.h"
#include "widgets/eulaaboutpage.h"
#include "widgets/licensedcomponentaboutpage.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

// Readable failures.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// A host page with a fixed text, returned unchanged. Whatever else surrounds that text on the
// clipboard was therefore added by the box.
class NotesPage : public AboutBoxPage
{
public:
    explicit NotesPage(const QString& title, const QString& text)
        : AboutBoxPage(title)
        , m_text(text)
    {
    }
    QString copyToClipboard() override { return m_text; }

private:
    QString m_text;
};

// The box takes its texts from the application's global names, so the fixture sets known ones for
// the test and puts the former ones back afterwards. Tests create their boxes in the test body,
// after SetUp has run.
class About : public testing::Test
{
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationName(QStringLiteral("Studio"));
        QCoreApplication::setApplicationVersion(QStringLiteral("2.3.1"));
        QCoreApplication::setOrganizationName(QStringLiteral("Davrel"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("davrel.com"));
        // Keeps text copied by an earlier test from satisfying a check in this one.
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        QCoreApplication::setApplicationName(m_name);
        QCoreApplication::setApplicationVersion(m_version);
        QCoreApplication::setOrganizationName(m_organisation);
        QCoreApplication::setOrganizationDomain(m_domain);
    }

    // click() runs the connected slots before it returns, so the clipboard can be read at once.
    // The button is found by object name, here as elsewhere in these tests, so renaming a widget
    // breaks the lookup.
    static QString copied(AboutBox& box)
    {
        box.findChild<QPushButton*>(QStringLiteral("copyToClipboardPushButton"))->click();
        return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    }
    // Gives the titles in the order the tabs are displayed, which differs from the order of the
    // pages on the clipboard.
    static QStringList tabs(const AboutBox& box)
    {
        const auto* widget = box.findChild<QTabWidget*>(QStringLiteral("tabWidget"));
        QStringList names;
        for (int i = 0; i < widget->count(); ++i)
            names << widget->tabText(i);
        return names;
    }
    // Labels hold rich text. Passing it through a document drops the markup and turns paragraphs
    // and line breaks into line feeds, which is why the expected texts below contain "\n".
    static QString plain(const AboutBox& box, const char* label)
    {
        QTextDocument document;
        document.setHtml(box.findChild<QLabel*>(QLatin1String(label))->text());
        return document.toPlainText();
    }

    // These initialisers run when the fixture is constructed, before SetUp, and so capture the
    // names that were set before the test. Assigning them inside SetUp after the setters would
    // save the test's own values.
    const QString m_name = QCoreApplication::applicationName();
    const QString m_version = QCoreApplication::applicationVersion();
    const QString m_organisation = QCoreApplication::organizationName();
    const QString m_domain = QCoreApplication::organizationDomain();
    // The version of the Qt library loaded at run time, which can differ from the one compiled
    // against.
    const QString m_qt = QString::fromLatin1(qVersion());
};

TEST_F(About, FreshBoxClipboardText)
{
    AboutBox box;
    EXPECT_EQ(box.objectName(), QStringLiteral("AboutBox"));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About Studio"));
    EXPECT_EQ(box.size(), QSize(676, 585));
    EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(tabs(box), QStringList{QStringLiteral("Licensed Components")});
    EXPECT_FALSE(box.findChild<QLabel*>(QStringLiteral("logoLabel"))->pixmap().isNull());
    // Compared as a whole, so blanks and empty lines count. The blank after "Studio" is there
    // although no suffix was set, and the trademark sentence is not part of the copied text.
    const QString expected = QStringLiteral("Software Information:\n"
                                            "Studio \n"
                                            "\n"
                                            "Application developed by Davrel\n\nVisit our website at www.davrel.com\n"
                                            "\n\n"
                                            "Licensed Components:\n"
                                            "Qt\t%1\tGNU LGPL version 3\n"
                                            "\n\n")
                                 .arg(m_qt);
    EXPECT_EQ(copied(box), expected);
    // Copying goes to the clipboard, not to the selection.
    EXPECT_TRUE(!QGuiApplication::clipboard()->supportsSelection() ||
                QGuiApplication::clipboard()->text(QClipboard::Selection).isEmpty());
    // Copying a second time must still end in the component list and its empty lines.
    EXPECT_TRUE(copied(box).endsWith(QStringLiteral("GNU LGPL version 3\n\n\n")));
}

TEST_F(About, QtRowStatesTheRunningQt)
{
    AboutBox box;
    const auto* table = box.findChild<QTableWidget*>(QStringLiteral("licensedComponentsTableWidget"));
    // The assertions on the pointer and the row count stop the test before later lines would use a
    // missing table or row.
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), QStringLiteral("License/Author"));
    // The cells are labels named after their row, not plain table items. findChild searches all
    // levels below the table, so it finds them wherever the table nests its cell widgets.
    const auto* name = table->findChild<QLabel*>(QStringLiteral("row0LicensedComponentNameLabel"));
    const auto* version = table->findChild<QLabel*>(QStringLiteral("row0LicensedComponentVersionLabel"));
    const auto* licence = table->findChild<QLabel*>(QStringLiteral("row0LicensedComponentLicenseLabel"));
    ASSERT_TRUE(name && version && licence);
    // Checks the raw markup, because the version has to be the text of a link and plain text would
    // not show that.
    EXPECT_TRUE(version->text().contains(QStringLiteral(">%1</a>").arg(m_qt))) << qPrintable(version->text());
    EXPECT_TRUE(licence->text().contains(QStringLiteral("/qt-6/lgpl.html\">GNU LGPL version 3</a>")));
    EXPECT_TRUE(name->openExternalLinks());
}

TEST_F(About, PagesInTheirOrderAndTheLicenceLast)
{
    AboutBox box;
    // The first component creates the "Other Components" page, placed before the licensed one. The
    // second call just adds a row to it.
    box.addComponent(QStringLiteral("Engine"), QStringLiteral("4.1"));
    EXPECT_EQ(tabs(box), (QStringList{QStringLiteral("Other Components"), QStringLiteral("Licensed Components")}));
    box.addComponent(QStringLiteral("Math"), QStringLiteral("1.0"));
    // The returned value is the tab index: a host page goes to the front and moves the standard
    // pages along.
    EXPECT_EQ(box.addCustomPage(new NotesPage(QStringLiteral("Notes"), QStringLiteral("first\nsecond"))), 0);
    box.setEula(QStringLiteral("<p>You may <b>use</b> it.</p>"));
    // A second call replaces the text and does not add another tab. The expected clipboard text
    // below holds only the later agreement.
    box.setEula(QStringLiteral("<p>You may use it.</p><p>Second paragraph.</p>"));
    // Added after the agreement on purpose: the row must still join the licensed table, and the
    // agreement must stay the last tab.
    box.addLicencedComponent(QStringLiteral("expat"), QStringLiteral("2.5.0"), QStringLiteral("MIT"),
                             QStringLiteral("https://example.org/my licence"));
    EXPECT_EQ(tabs(box), (QStringList{QStringLiteral("Notes"), QStringLiteral("Other Components"),
                                      QStringLiteral("Licensed Components"), QStringLiteral("License Agreement")}));
    EXPECT_EQ(box.findTabByName(QStringLiteral("License Agreement")), 3);
    // Titles are matched with regard to case, and -1 stands for no match.
    EXPECT_EQ(box.findTabByName(QStringLiteral("license agreement")), -1);
    box.setCurrentSelection(QStringLiteral("Other Components"));
    EXPECT_EQ(box.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->currentIndex(), 1);
    // An unknown title leaves the current tab alone, so index 1 from the call above must still be
    // selected.
    box.setCurrentSelection(QStringLiteral("Missing"));
    EXPECT_EQ(box.findChild<QTabWidget*>(QStringLiteral("tabWidget"))->currentIndex(), 1);

    // The pages in the order added (licensed, other, notes), the licence last.
    const QString text = copied(box);
    // Each page gives its title with a colon, its own text and then two line feeds. Component rows
    // already end in a line feed, so two empty lines follow them, while after the notes text there
    // is just one. The tabs show Notes first, but here it comes third.
    const QString pages = QStringLiteral("Licensed Components:\n"
                                         "Qt\t%1\tGNU LGPL version 3\n"
                                         "expat\t2.5.0\tMIT\n"
                                         "\n\n"
                                         "Other Components:\n"
                                         "Engine\t4.1\n"
                                         "Math\t1.0\n"
                                         "\n\n"
                                         "Notes:\n"
                                         "first\nsecond"
                                         "\n\n"
                                         "License Agreement:\n"
                                         "You may use it.\nSecond paragraph."
                                         "\n\n")
                              .arg(m_qt);
    EXPECT_TRUE(text.endsWith(pages)) << qPrintable(text);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Software Information:\nStudio \n"))) << qPrintable(text);

    // Items are enabled only; the licence address keeps its blank.
    const auto* other = box.findChild<QTableWidget*>(QStringLiteral("customComponentsTableWidget"));
    // Equality with the single flag means that the cell can be neither selected nor edited.
    EXPECT_EQ(other->item(0, 0)->flags(), Qt::ItemIsEnabled);
    EXPECT_EQ(other->selectionMode(), QAbstractItemView::NoSelection);
    // Row 1, since the Qt entry already occupies row 0.
    const auto* licence = box.findChild<QLabel*>(QStringLiteral("row1LicensedComponentLicenseLabel"));
    ASSERT_NE(licence, nullptr);
    EXPECT_TRUE(licence->text().contains(QStringLiteral("href=\"https://example.org/my licence\"")));
    const auto* eula = box.findChild<QTextEdit*>(QStringLiteral("eulaTextEdit"));
    ASSERT_NE(eula, nullptr);
    EXPECT_TRUE(eula->isReadOnly());
}

TEST_F(About, AHostPageWithAStandardTitleIsLeftAlone)
{
    AboutBox box;
    // The host uses a title that the box itself uses for a standard page. The component added next
    // must get a page of its own and not be written into this one, so two tabs carry the same
    // title.
    box.addCustomPage(new NotesPage(QStringLiteral("Other Components"), QStringLiteral("host")));
    box.addComponent(QStringLiteral("Engine"), QStringLiteral("4.1"));
    EXPECT_EQ(tabs(box), (QStringList{QStringLiteral("Other Components"), QStringLiteral("Other Components"),
                                      QStringLiteral("Licensed Components")}));
    // Looks for the heading directly followed by the component, which the host page with its text
    // "host" cannot provide.
    EXPECT_TRUE(copied(box).contains(QStringLiteral("Other Components:\nEngine\t4.1\n\n\n")));
}

TEST_F(About, BuildInformationLines)
{
    const int thisYear = QDate::currentDate().year();
    const struct
    {
        const char* date;
        const char* format;
        int beta;
        QString expected;
    } cases[] = {
        {"2024-03-05", "yyyy-MM-dd", 0,
         QStringLiteral("Version 2.3.1 build 417, rev 9f2c. 64 bit\nBuild date: Tue Mar 05 2024\n"
                        "Copyright \u00a9 2024 Davrel. All rights reserved.")},
        {"2024-03-05", "yyyy-MM-dd", 1,
         QStringLiteral("Version 2.3.1 Beta build 417, rev 9f2c. 64 bit\nBuild date: Tue Mar 05 2024\n"
                        "Copyright \u00a9 2024 Davrel. All rights reserved.")},
        {"05.03.24", "dd.MM.yy", 0,
         QStringLiteral("Version 2.3.1 build 417, rev 9f2c. 64 bit\nBuild date: Wed Mar 05 1924\n"
                        "Copyright \u00a9 1924 Davrel. All rights reserved.")},
        {"March 5", "yyyy-MM-dd", 0,
         QStringLiteral("Version 2.3.1 build 417, rev 9f2c. 64 bit\nBuild date: \n"
                        "Copyright \u00a9 %1 Davrel. All rights reserved.")
             .arg(thisYear)},
    };
    for (const auto& c : cases) {
        // A new box per case, so no text from the previous case can remain in the label.
        AboutBox box;
        box.setBuildInfo(QStringLiteral("417"), QStringLiteral("9f2c"), QLatin1String(c.date),
                         QLatin1String(c.format), c.beta);
        EXPECT_EQ(plain(box, "buildInfoLabel"), c.expected) << c.date << " beta " << c.beta;
    }
    // An argument that looks like a place marker is shown as it stands.
    AboutBox box;
    // Filling the text with one arg() call after another would replace markers that came in with a
    // value. Here the build "%1" and the revision "%4" must come through untouched.
    box.setBuildInfo(QStringLiteral("%1"), QStringLiteral("%4"), QString(), QString(), 0);
    EXPECT_TRUE(plain(box, "buildInfoLabel").startsWith(QStringLiteral("Version 2.3.1 build %1, rev %4. 64 bit")));
    // Without an organisation the maker is named.
    QCoreApplication::setOrganizationName(QString());
    // The label is rebuilt by calling setBuildInfo again after the name was cleared. TearDown
    // restores the organisation, so this does not reach other tests.
    box.setBuildInfo(QStringLiteral("1"), QStringLiteral("2"), QString(), QString(), 0);
    EXPECT_TRUE(plain(box, "buildInfoLabel").endsWith(QStringLiteral("%1 Davrel. All rights reserved.").arg(thisYear)))
        << qPrintable(plain(box, "buildInfoLabel"));
}

TEST_F(About, ProductNameSuffixAndTrademarks)
{
    AboutBox box;
    // An empty product name falls back to the application name, so the sentence starts with
    // "Studio".
    box.setProductName(QString());
    EXPECT_EQ(plain(box, "legalLabel"),
              QStringLiteral("Studio developed by Davrel\nVisit our website at\nhttps://www.davrel.com"));
    EXPECT_TRUE(box.findChild<QLabel*>(QStringLiteral("legalLabel"))->openExternalLinks());
    box.setProductName(QStringLiteral("KOR Studio"));
    EXPECT_TRUE(plain(box, "legalLabel").startsWith(QStringLiteral("KOR Studio developed by Davrel\n")));
    box.setApplicationSuffix(QStringLiteral("Pro"));
    // The suffix follows the application name, not the product name set just before: "Studio Pro"
    // and not "KOR Studio Pro".
    EXPECT_EQ(plain(box, "applicationLabel"), QStringLiteral("Studio Pro"));

    const QString sentence = QStringLiteral("Davrel and KOR are trademarks of Davrel.");
    // The box's own sentence is present before any line has been added, and added lines come after
    // it.
    EXPECT_EQ(plain(box, "tradeMarkLabel"), sentence);
    box.addTrademarkLine(QStringLiteral("Widget is a trademark of Example."));
    // Empty and repeated lines are ignored. Four calls therefore add two lines, in the order of
    // their first appearance.
    box.addTrademarkLine(QString());
    box.addTrademarkLine(QStringLiteral("Widget is a trademark of Example."));
    box.addTrademarkLine(QStringLiteral("Gadget is a trademark of Example."));
    EXPECT_EQ(plain(box, "tradeMarkLabel"), sentence + QStringLiteral("\nWidget is a trademark of Example.\n"
                                                                      "Gadget is a trademark of Example."));
    // The style has to be checked in the raw text, since plain() removes it.
    EXPECT_TRUE(box.findChild<QLabel*>(QStringLiteral("tradeMarkLabel"))
                    ->text()
                    .startsWith(QStringLiteral("<p style=\"font-size: 8pt; font-weight: 600;\">")));
}

TEST_F(About, OptionalControlsAndTheirSignals)
{
    AboutBox box;
    auto* check = box.findChild<QCheckBox*>(QStringLiteral("usageDataCheckbox"));
    auto* updates = box.findChild<QPushButton*>(QStringLiteral("checkForUpdatesPushButton"));
    // isHidden tells whether the widget itself was hidden. isVisible would be false for every
    // child here, because the box has not been shown yet.
    EXPECT_TRUE(check->isHidden());
    EXPECT_TRUE(updates->isHidden());
    std::vector<bool> allow;
    int checks = 0;
    // Connected before the checkbox is shown, because that call already emits the initial state.
    QObject::connect(&box, &AboutBox::allowUsageDataGathering, [&](bool on) { allow.push_back(on); });
    QObject::connect(&box, &AboutBox::checkForUpdates, [&] { ++checks; });
    box.showUsageDataCheckbox(true, true);
    ASSERT_EQ(allow.size(), 1u);
    EXPECT_EQ(allow.at(0), true);
    EXPECT_FALSE(check->isHidden());
    // Hiding emits nothing and leaves the box ticked.
    box.showUsageDataCheckbox(false, true);
    EXPECT_EQ(allow.size(), 1u);
    EXPECT_TRUE(check->isHidden());
    // click() also works on a hidden button as long as it is enabled. The tick from the first call
    // is still set, so this click clears it and reports false.
    check->click();
    ASSERT_EQ(allow.size(), 2u);
    EXPECT_EQ(allow.at(1), false);

    box.showCheckForUpdatesButton(true);
    EXPECT_FALSE(updates->isHidden());
    updates->click();
    EXPECT_EQ(checks, 1);

    // The box must be visible first, or the check after the OK button would hold without the
    // button doing anything.
    box.show();
    ASSERT_TRUE(box.isVisible());
    box.findChild<QPushButton*>(QStringLiteral("okPushButton"))->click();
    EXPECT_FALSE(box.isVisible());
}

} // namespace
