// The host's about dialog: logo, application name, version and build
// lines, who developed the application with a link to its web site,
// trademark lines, a privacy-policy link, a tab widget of pages (other
// components, licensed components, the licence agreement and any page the
// host adds), an optional usage-data check box, an optional "Check for
// Updates" button, and a button that copies everything as plain text to the
// clipboard.
#pragma once

#include "uikit_export.h"

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QStringList>

class AboutBoxPage;
class QClipboard;
class Ui_AboutBox;

class UIKIT_EXPORT AboutBox : public QDialog
{
    Q_OBJECT

public:
    explicit AboutBox(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~AboutBox() override;
    AboutBox(const AboutBox&) = delete;
    AboutBox& operator=(const AboutBox&) = delete;

    void setLogo(const QPixmap& logo);
    // Who developed the product (the application's name when empty) and the
    // organisation's web site.
    void setProductName(const QString& name);
    void setApplicationSuffix(const QString& suffix);
    // The version and build line, the build date (date parsed with
    // dateFormat) and the copyright line of the build's year.
    void setBuildInfo(const QString& build, const QString& revision, const QString& date, const QString& dateFormat,
                      int beta);
    void addTrademarkLine(const QString& line);
    void addComponent(const QString& name, const QString& version);
    void addLicencedComponent(const QString& name, const QString& version, const QString& licence,
                              const QString& licenceAddress);
    void setEula(const QString& richText);
    // Inserts the page as the first tab; returns its index (0).
    int addCustomPage(AboutBoxPage* page);
    // The index of the first tab of exactly that text, or -1.
    int findTabByName(const QString& name) const;
    void setCurrentSelection(int index);
    void setCurrentSelection(const QString& name);
    void showCheckForUpdatesButton(bool show);
    // Sets the check state first (which may emit allowUsageDataGathering),
    // then shows or hides the box.
    void showUsageDataCheckbox(bool show, bool checked);
    void updateTrademarks();

public slots:
    void confirmationCopyToClipboard();

signals:
    void checkForUpdates();
    void allowUsageDataGathering(bool allow);

private:
    template <class Page> Page* standardPage(const QString& title) const;

    Ui_AboutBox* m_form = nullptr;
    QClipboard* m_clipboard = nullptr;
    QList<AboutBoxPage*> m_pages;
    QStringList m_trademarkLines;
};
