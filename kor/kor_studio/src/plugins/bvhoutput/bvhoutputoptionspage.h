#ifndef BVHOUTPUTOPTIONSPAGE_H
#define BVHOUTPUTOPTIONSPAGE_H

// The BVH writer's settings page ("Exporters" / "BVH"): frame skip,
// calibration pose for the first frame, output preset and output unit.
// Reads the stored values when it builds its widget; a stored value a
// control cannot show is shown as the nearest item the control offers, and
// apply() writes such a value back unchanged unless that control was
// changed.

#include <abstractoptionspage.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QVariant>

class AbstractSettingsSynchronizer;

class BvhOutputOptionsPage : public AbstractOptionsPage
{
    Q_OBJECT
    Q_INTERFACES(AbstractOptionsPage)

public:
    explicit BvhOutputOptionsPage(AbstractSettingsSynchronizer* synchronizer, QObject* parent = nullptr);
    ~BvhOutputOptionsPage() override;

    QString name() const override;
    QString trName() const override;
    QString category() const override;
    QString trCategory() const override;
    QString factoryName() const override;
    QWidget* createPage(QWidget* parent) override;
    void apply() override;

    // Item of the preset box shown for a stored preset text.
    static int presetIndexForText(const QString& text);

private:
    // A control's stored value and whether the user changed the control.
    struct Stored {
        QVariant value;
        bool changed = false;
    };

    AbstractSettingsSynchronizer* m_synchronizer = nullptr;
    // Owned by the page widget; null once it is gone.
    QPointer<QComboBox> m_frameSkipComboBox;
    QPointer<QComboBox> m_outputPresetComboBox;
    QPointer<QCheckBox> m_useCalibrationPoseCheckBox;
    QPointer<QComboBox> m_outputUnitsComboBox;
    Stored m_frameSkip;
    Stored m_outputPreset;
    Stored m_outputScale;
};

#endif // BVHOUTPUTOPTIONSPAGE_H
