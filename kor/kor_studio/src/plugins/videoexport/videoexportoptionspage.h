#ifndef VIDEOEXPORTOPTIONSPAGE_H
#define VIDEOEXPORTOPTIONSPAGE_H

// The movie export's settings page ("Exporters" / "Video Export"):
// resolution, frame rate and container. A stored value the lists cannot
// show is shown as the nearest item they offer and stays stored unchanged
// unless the user picks another item; no list ever stores an empty value or
// an index of -1.

#include <abstractoptionspage.h>

#include <QVariant>

class AbstractSettingsSynchronizer;
class QComboBox;

class VideoExportOptionsPage : public AbstractOptionsPage
{
    Q_OBJECT
    Q_INTERFACES(AbstractOptionsPage)

public:
    // The synchronizer is borrowed from the factory.
    explicit VideoExportOptionsPage(AbstractSettingsSynchronizer* synchronizer, QObject* parent = nullptr);
    ~VideoExportOptionsPage() override;

    QString name() const override;
    QString trName() const override;
    QString category() const override;
    QString trCategory() const override;
    QString factoryName() const override;
    QWidget* createPage(QWidget* parent) override;
    void apply() override;

    // The lists of the latest page widget (for inspection).
    QComboBox* resolutionBox() const { return m_resolution.box; }
    QComboBox* frameRateBox() const { return m_frameRate.box; }
    QComboBox* encoderBox() const { return m_encoder.box; }

public slots:
    // Stores the choices, then emits suffixChanged() and itemChanged().
    void applySuffix();

private:
    // One list: the item shown for the stored value, and that value.
    struct Choice {
        QComboBox* box = nullptr;
        int shownIndex = -1;
        QVariant stored;
        bool exact = true; // the stored value is one of the items
    };
    // The value to store for a list; false when the stored one stays.
    static bool chosen(const Choice& choice, bool asInt, QVariant* value);

    AbstractSettingsSynchronizer* m_synchronizer = nullptr;
    Choice m_resolution;
    Choice m_frameRate;
    Choice m_encoder;
};

#endif // VIDEOEXPORTOPTIONSPAGE_H
