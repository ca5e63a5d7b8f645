#ifndef FBXOUTPUTOPTIONSPAGE_H
#define FBXOUTPUTOPTIONSPAGE_H

// The FBX exporter's settings page ("Exporters" / "FBX"): nine inputs, one
// per setting. Reads the stored values when it builds its widget; a stored
// value a control cannot show exactly is shown as the item the exporter
// would use for it (or the nearest one), and apply() writes such a value
// back unchanged unless that control was changed. No empty value and no
// negative index is ever written.

#include "ui_fbxoutputoptionspage.h"

#include <abstractoptionspage.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QVariant>

class AbstractSettingsSynchronizer;

class FbxOutputOptionsPage : public AbstractOptionsPage
{
    Q_OBJECT
    Q_INTERFACES(AbstractOptionsPage)

public:
    FbxOutputOptionsPage(AbstractSettingsSynchronizer* synchronizer, QObject* parent);
    ~FbxOutputOptionsPage() override;

    QString name() const override;
    QString trName() const override;
    QString category() const override;
    QString trCategory() const override;
    QString factoryName() const override;
    QWidget* createPage(QWidget* parent) override;
    void apply() override;

private:
    // A control's stored value and whether the user changed the control.
    struct Stored {
        QVariant value;
        bool changed = false;
    };
    void track(QComboBox* box, Stored* stored);
    // The stored value when it goes back unchanged, else the control's.
    void store(const char* key, const Stored& stored, bool storedUsable, const QVariant& shown);

    AbstractSettingsSynchronizer* synchronizer = nullptr;
    // Owned by the page widget; null once it is gone.
    QPointer<QComboBox> frameSkipComboBox;
    QPointer<QCheckBox> useCalibrationPoseCheckBox;
    QPointer<QComboBox> timeStartComboBox;
    QPointer<QComboBox> timeIncrementComboBox;
    QPointer<QComboBox> outputUnitComboBox;
    QPointer<QCheckBox> walkOnTheSpotCheckBox;
    QPointer<QComboBox> outputPresetComboBox;
    QPointer<QComboBox> exportFormatComboBox;
    QPointer<QComboBox> exportNamingComboBox;
    Stored m_frameSkip;
    Stored m_timeStart;
    Stored m_timeIncrement;
    Stored m_outputScale;
    Stored m_outputPreset;
    Stored m_exportFormat;
    Stored m_naming;
};

#endif // FBXOUTPUTOPTIONSPAGE_H
