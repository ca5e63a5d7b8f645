/*
 * Fills the dialog laid out by Ui_AboutBox: labels for name, build, legal text and trademarks, and
 * a tab widget of information pages. The constructor makes the widgets first and then fills them
 * through the same setters the host uses later, so a later call replaces the earlier text.
 * Component and licence pages are made on first use and found again by tab title and class. Pages
 * added through addCustomPage are also kept in m_pages, and copying to the clipboard walks that
 * list, then adds the licence agreement page, which is not in it.
 */
#include "about.h"

#include "customcomponentaboutpage.h"
#include "eulaaboutpage.h"
#include "licensedcomponentaboutpage.h"
#include "ui_AboutBox.h"

#include <QClipboard>
#include <QEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QGuiApplication>
#include <QLocale>
#include <QPushButton>
#include <QTextDocument>

#include <algorithm>

namespace {

// The maker's addresses.
const char* const kWebSite = "https://www.davrel.com";
const char* const kWebSiteText = "www.davrel.com";
const char* const kPrivacyPolicy = "https://www.davrel.com/privacy-policy";
// The Qt sources this build uses, as the LGPL asks the maker to offer them.
const char* const kQtSources = "https://www.davrel.com/opensource/qt";
const char* const kQtProject = "https://www.qt.io";
const char* const kQtLicence = "https://doc.qt.io/qt-6/lgpl.html";
// The maker named when the application sets no organisation.
const char* const kMaker = "Davrel";

// Lets QTextDocument parse the markup, so tags vanish and paragraphs and line breaks become
// newlines.
QString plainText(const QString& richText)
{
    QTextDocument document;
    document.setHtml(richText);
    return document.toPlainText();
}

// Keeps a button at least as wide as its text and the style's padding
// need, and never under the form's 140 px, whatever style or font comes.
class ButtonWidth : public QObject
{
public:
    using QObject::QObject;
    // The larger width wins: a size hint of 173 gives 173, one of 90 gives 140. The width is
    // recomputed from the current hint, so it can also shrink again after a change to a smaller
    // font.
    static void fit(QPushButton* button)
    {
        button->setMinimumWidth(std::max(kMinimumButtonWidth, button->sizeHint().width()));
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type t = event->type();
        if (t == QEvent::Polish || t == QEvent::StyleChange || t == QEvent::FontChange || t == QEvent::Show)
            if (auto* button = qobject_cast<QPushButton*>(watched))
                fit(button);
        // Returning false passes the event on; returning true would keep the button from handling
        // its own show, style and font changes.
        return false;
    }

private:
    static constexpr int kMinimumButtonWidth = 140;
};

QString organisation()
{
    const QString name = QCoreApplication::organizationName();
    return name.isEmpty() ? QString::fromLatin1(kMaker) : name;
}

} // namespace

AboutBox::AboutBox(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , m_form(new Ui_AboutBox)
{
    // Must come first: the calls below all write to widgets that setupUi creates.
    m_form->setupUi(this);
    setProductName(QString());
    setApplicationSuffix(QString());
    // The Qt row states the Qt this process runs with.
    const QString qtVersion = QString::fromLatin1(qVersion());
    // This already adds a tab, so the tab widget must exist by now. Name and version are passed as
    // links, the version one leading to the sources.
    addLicencedComponent(QStringLiteral("<a href=\"%1\">Qt</a>").arg(QLatin1String(kQtProject)),
                         QStringLiteral("<a href=\"%1\">%2</a>").arg(QLatin1String(kQtSources), qtVersion),
                         tr("GNU LGPL version 3"), QString::fromLatin1(kQtLicence));
    updateTrademarks();
    // The application name is read once here, so the host has to set it before it constructs the
    // dialog; no setter renews the title.
    setWindowTitle(tr("About %1").arg(QCoreApplication::applicationName()));

    m_clipboard = QGuiApplication::clipboard();
    connect(m_form->copyToClipboardPushButton, &QPushButton::clicked, this, &AboutBox::confirmationCopyToClipboard);
    connect(m_form->checkForUpdatesPushButton, &QPushButton::clicked, this, &AboutBox::checkForUpdates);
    connect(m_form->usageDataCheckbox, &QCheckBox::toggled, this, &AboutBox::allowUsageDataGathering);
    // Both stay hidden until the host asks for them with showCheckForUpdatesButton or
    // showUsageDataCheckbox.
    m_form->checkForUpdatesPushButton->hide();
    m_form->usageDataCheckbox->hide();
    // One filter serves the three buttons and, as a child of the dialog, lives as long as it does.
    // The direct call to fit sets a width before the first event arrives.
    auto* width = new ButtonWidth(this);
    for (QPushButton* button :
         {m_form->okPushButton, m_form->copyToClipboardPushButton, m_form->checkForUpdatesPushButton}) {
        button->installEventFilter(width);
        ButtonWidth::fit(button);
    }

    // The maker's logo until the host sets its own.
    setLogo(QPixmap(QStringLiteral(":/general/resources/logo.png")));

    m_form->policyLabel->setText(QStringLiteral("<p><a href=\"%1\">%2</a></p>")
                                     .arg(QLatin1String(kPrivacyPolicy), tr("Read our privacy policy")));
    // Replaces the text that setProductName put into this label above; a later call of
    // setProductName by the host replaces this one in turn.
    m_form->legalLabel->setText(
        QStringLiteral("<p style=\"font-size: 8pt;\">%1<br/></p><p><span style=\"font-size: 10pt; "
                       "font-weight: 600;\">%2 </span><a href=\"%3\"><span style=\"font-size: 10pt; "
                       "font-weight: 600;\">%4</span></a></p>")
            .arg(tr("Application developed by Davrel"), tr("Visit our website at"), QLatin1String(kWebSite),
                 QLatin1String(kWebSiteText)));
    m_form->legalLabel->setOpenExternalLinks(true);
    m_form->tabWidget->setCurrentIndex(0);
}

AboutBox::~AboutBox()
{
    // Frees only the structure of pointers; the widgets are children of the dialog and go with it.
    delete m_form;
}

void AboutBox::setLogo(const QPixmap& logo)
{
    m_form->logoLabel->setPixmap(logo);
    // The whole logo is shown: the label is never smaller than the picture
    // (nor than the form's own minimum).
    const QSize shown = (QSizeF(logo.size()) / logo.devicePixelRatio()).toSize();
    // Pixels are divided by the device pixel ratio first: a 600 by 400 picture at ratio 2 shows as
    // 300 by 200, and the minimum becomes 300 by 202. A null pixmap leaves 250 by 202.
    m_form->logoLabel->setMinimumSize(shown.expandedTo(QSize(250, 202)));
}

// An empty name stands for the application name. The texts go into one arg call, which substitutes
// them in a single pass, so a "%1" inside a product name is not taken for a placeholder. The
// address fills both places marked %3, the link target and its visible text.
void AboutBox::setProductName(const QString& name)
{
    const QString shown = name.isEmpty() ? QCoreApplication::applicationName() : name;
    const QString address = QStringLiteral("https://www.") + QCoreApplication::organizationDomain();
    m_form->legalLabel->setText(
        QStringLiteral("<p style=\"font-size: 8pt;\">%1</p><p style=\"font-size: 10pt; font-weight: 600;\">%2</p>"
                       "<p><a href=\"%3\"><span style=\"font-size: 10pt; font-weight: 600;\">%3</span></a></p>")
            .arg(tr("%1 developed by %2").arg(shown, QCoreApplication::organizationName()),
                 tr("Visit our website at"), address));
    m_form->legalLabel->setOpenExternalLinks(true);
}

void AboutBox::setApplicationSuffix(const QString& suffix)
{
    m_form->applicationLabel->setText(
        QStringLiteral("<h1>%1 %2</h1>").arg(QCoreApplication::applicationName(), suffix));
}

void AboutBox::setBuildInfo(const QString& build, const QString& revision, const QString& date,
                            const QString& dateFormat, int beta)
{
    QString version = QCoreApplication::applicationVersion();
    // Any value but zero marks a beta, so "2.1" becomes "2.1 Beta"; the number itself is not
    // shown.
    if (beta != 0)
        version = tr("%1 Beta").arg(version);
    const QString line1 = tr("Version %1 build %2, rev %3. %4 bit").arg(version, build, revision, QString::number(64));
    // Qt 6.4 reads two-digit years as 1900 to 1999. An empty text is no
    // date (Qt would read it as 1 January 1900 under an empty format).
    const QDateTime dateTime = date.isEmpty() ? QDateTime() : QDateTime::fromString(date, dateFormat);
    const int year = dateTime.isValid() ? dateTime.date().year() : QDate::currentDate().year();
    // The locale is fixed, so the date reads the same on every machine, for example "Tue Mar 05
    // 2024".
    const QString formatted =
        dateTime.isValid() ? QLocale(QLocale::English, QLocale::UnitedStates).toString(dateTime, QStringLiteral("ddd MMM dd yyyy"))
                           : QString();
    const QString line2 = tr("Build date: %1").arg(formatted);
    // The copyright line of the build's year.
    const QString line3 = tr("Copyright \u00a9 %1 %2. All rights reserved.").arg(QString::number(year), organisation());
    m_form->buildInfoLabel->setText(
        QStringLiteral("<p><span style=\"font-size: 8pt; font-weight: 600;\">%1</span><br/><span style=\"font-size: "
                       "7pt; font-weight: 600;\">%2</span></p><p></p><p style=\"font-size: 8pt; font-weight: "
                       "600;\">%3</p>")
            .arg(line1, line2, line3));
}

void AboutBox::addTrademarkLine(const QString& line)
{
    if (line.isEmpty())
        return;
    m_trademarkLines.append(line);
    // The first occurrence stays: adding A, B and A again leaves A, B, so repeated calls by the
    // host do no harm.
    m_trademarkLines.removeDuplicates();
    updateTrademarks();
}

void AboutBox::updateTrademarks()
{
    // The maker's sentence, then the host's lines, one per line.
    QStringList lines{tr("Davrel and KOR are trademarks of Davrel.")};
    lines += m_trademarkLines;
    m_form->tradeMarkLabel->setText(QStringLiteral("<p style=\"font-size: 8pt; font-weight: 600;\">") +
                                    lines.join(QStringLiteral("<br/>")) + QStringLiteral("</p>"));
}

// The title has to equal the tab text, which comes from the page's windowTitle. Callers therefore
// translate it in the page class's own context; with a differing text the page would not be found
// and each call would add another.
template <class Page> Page* AboutBox::standardPage(const QString& title) const
{
    // A host page that bears a standard title is left alone: the first
    // tab of that title that is the standard page class.
    const QTabWidget* tabs = m_form->tabWidget;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) != title)
            continue;
        if (auto* page = qobject_cast<Page*>(tabs->widget(i)))
            return page;
    }
    return nullptr;
}

void AboutBox::addComponent(const QString& name, const QString& version)
{
    auto* page = standardPage<CustomComponentAboutPage>(CustomComponentAboutPage::tr("Other Components"));
    if (!page) {
        page = new CustomComponentAboutPage();
        addCustomPage(page);
    }
    page->addComponent(name, version);
}

void AboutBox::addLicencedComponent(const QString& name, const QString& version, const QString& licence,
                                    const QString& licenceAddress)
{
    auto* page = standardPage<LicensedComponentAboutPage>(LicensedComponentAboutPage::tr("Licensed Components"));
    if (!page) {
        page = new LicensedComponentAboutPage();
        addCustomPage(page);
    }
    page->addComponent(name, version, licence, licenceAddress);
}

void AboutBox::setEula(const QString& richText)
{
    auto* page = standardPage<EulaAboutPage>(EulaAboutPage::tr("License Agreement"));
    if (!page) {
        page = new EulaAboutPage();
        // Goes behind the existing tabs and, unlike the component pages, stays out of m_pages;
        // confirmationCopyToClipboard fetches it separately.
        m_form->tabWidget->addTab(page, page->windowTitle());
    }
    page->setEulaText(richText);
}

// The new page goes to the front while m_pages keeps the order of adding: after A and then B the
// tabs read B, A, but the copied text has A before B. The tab widget becomes the page's parent and
// deletes it. The returned index holds only until another page is inserted.
int AboutBox::addCustomPage(AboutBoxPage* page)
{
    const int index = m_form->tabWidget->insertTab(0, page, page->windowTitle());
    m_pages.append(page);
    return index;
}

// Compares the shown, possibly translated, title exactly and by case; the first match wins, and -1
// means none.
int AboutBox::findTabByName(const QString& name) const
{
    const QTabWidget* tabs = m_form->tabWidget;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == name)
            return i;
    }
    return -1;
}

void AboutBox::setCurrentSelection(int index)
{
    m_form->tabWidget->setCurrentIndex(index);
}

void AboutBox::setCurrentSelection(const QString& name)
{
    const int index = findTabByName(name);
    // An unknown name leaves the current tab as it is.
    if (index != -1)
        setCurrentSelection(index);
}

void AboutBox::showCheckForUpdatesButton(bool show)
{
    m_form->checkForUpdatesPushButton->setVisible(show);
}

void AboutBox::showUsageDataCheckbox(bool show, bool checked)
{
    // A change of state here emits toggled, so allowUsageDataGathering is triggered by this call
    // as well as by a click; passing the state the box already has triggers nothing.
    m_form->usageDataCheckbox->setChecked(checked);
    m_form->usageDataCheckbox->setVisible(show);
}

// Builds the text afresh at each click from what the labels and pages hold then, so later changes
// by the host are included. It goes to the clipboard at once, without a question.
void AboutBox::confirmationCopyToClipboard()
{
    QString text = QStringLiteral("Software Information:\n");
    for (const QLabel* label : {m_form->applicationLabel, m_form->buildInfoLabel, m_form->legalLabel})
        text += plainText(label->text()) + QLatin1Char('\n');
    text += QStringLiteral("\n\n");
    for (AboutBoxPage* page : std::as_const(m_pages))
        text += page->windowTitle() + QStringLiteral(":\n") + page->copyToClipboard() + QStringLiteral("\n\n");
    if (auto* eula = standardPage<EulaAboutPage>(EulaAboutPage::tr("License Agreement")))
        text += eula->windowTitle() + QStringLiteral(":\n") + eula->copyToClipboard() + QStringLiteral("\n\n");
    if (m_clipboard)
        m_clipboard->setText(text, QClipboard::Clipboard);
}
