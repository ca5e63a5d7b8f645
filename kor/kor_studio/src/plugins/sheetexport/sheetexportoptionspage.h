#ifndef SHEETEXPORTOPTIONSPAGE_H
#define SHEETEXPORTOPTIONSPAGE_H

// The spreadsheet exporter's settings page ("Exporters" / "Excel"): the
// frame skip and one box per worksheet. Reads the stored values when it
// builds its widget and writes them back in apply(). A stored frame skip the
// list cannot show (above 10) is shown as 10 but written back unchanged
// unless the user picks another; a stored skip below 0 counts as 0.

#include <abstractoptionspage.h>

#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariant>

class AbstractSettingsSynchronizer;
class QComboBox;

class SheetExportOptionsPage : public AbstractOptionsPage
{
    Q_OBJECT
    Q_INTERFACES(AbstractOptionsPage)

public:
    explicit SheetExportOptionsPage(AbstractSettingsSynchronizer* synchronizer, QObject* parent = nullptr);
    ~SheetExportOptionsPage() override;

    QString name() const override;
    QString trName() const override;
    QString category() const override;
    QString trCategory() const override;
    QString factoryName() const override;
    QWidget* createPage(QWidget* parent) override;
    void apply() override;

    // Settings key to the state of its box, as the page holds it.
    const QMap<QString, bool>& checkStates() const { return m_checkStates; }

private:
    AbstractSettingsSynchronizer* m_synchronizer = nullptr;
    QPointer<QComboBox> m_frameSkip;
    QMap<QString, bool> m_checkStates;
    QVariant m_storedFrameSkip;
    bool m_frameSkipChanged = false;
};

#endif // SHEETEXPORTOPTIONSPAGE_H
