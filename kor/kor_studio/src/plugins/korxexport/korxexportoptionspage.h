#ifndef KORXEXPORTOPTIONSPAGE_H
#define KORXEXPORTOPTIONSPAGE_H

// The KORX writer's settings page ("Exporters" / "KORX"): format version,
// frame skip and one box per kind of data, with a box that checks or
// unchecks all optional kinds. Reads the stored values when it builds its
// widget and writes all 19 settings back in apply().

#include "ui_korxexportoptionspage.h"

#include <abstractoptionspage.h>

class AbstractSettingsSynchronizer;
class QCheckBox;

class KorxExportOptionsPage : public AbstractOptionsPage
{
    Q_OBJECT
    Q_INTERFACES(AbstractOptionsPage)

public:
    explicit KorxExportOptionsPage(AbstractSettingsSynchronizer* synchronizer, QObject* parent = nullptr);
    ~KorxExportOptionsPage() override;

    QString name() const override;
    QString trName() const override;
    QString category() const override;
    QString trCategory() const override;
    QString factoryName() const override;
    QWidget* createPage(QWidget* parent) override;
    void apply() override;

    // Brings checkAll in line with the 15 optional boxes without touching
    // them.
    void syncCheckAllCheckBox();

    // The form of the latest page widget (for inspection).
    const Ui_KorxExportOptionsPageClass& form() const { return m_ui; }

protected slots:
    void optionToggled();

private:
    struct Optional {
        QCheckBox* box;
        int setting;
    };
    QList<Optional> optionalBoxes() const;

    QWidget* m_page = nullptr;
    Ui_KorxExportOptionsPageClass m_ui{}; // null pointers until createPage()
    AbstractSettingsSynchronizer* m_synchronizer = nullptr;
};

#endif // KORXEXPORTOPTIONSPAGE_H
