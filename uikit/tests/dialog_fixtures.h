// Fixtures of the update dialog's tests: access to the form's widgets by
// object name, the table as text, and a catcher for the URLs the dialog
// opens (so that no browser is started).
#pragma once

#include "autoupdate_fixtures.h"

#include "update/autoupdatewindow.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

namespace autoupdate_test {

template <typename W>
W* widget(QWidget& dialog, const char* name)
{
    W* w = dialog.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// "version|status|date|notes|info" per row, "*" in front of a selected row.
inline QStringList rows(QWidget& dialog)
{
    QStringList out;
    auto* table = widget<QTableWidget>(dialog, "versionTableWidget");
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < 5; ++c)
            cells << (table->item(r, c) ? table->item(r, c)->text() : QString());
        const bool selected = table->item(r, 0) && table->item(r, 0)->isSelected();
        out << (selected ? QStringLiteral("*") : QString()) + cells.join(QLatin1Char('|'));
    }
    return out;
}

// Takes every URL the desktop services would open, for the schemes given.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    explicit UrlCatcher(const QStringList& schemes) : m_schemes(schemes)
    {
        for (const QString& s : m_schemes)
            QDesktopServices::setUrlHandler(s, this, "open");
    }
    ~UrlCatcher() override
    {
        for (const QString& s : m_schemes)
            QDesktopServices::unsetUrlHandler(s);
    }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }

private:
    QStringList m_schemes;
};

} // namespace autoupdate_test
