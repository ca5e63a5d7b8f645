/*
 * Declares the page that stands between the host and the settings widgets: calls from the host go
 * down as signals, and what the widgets report comes back up as signals of the page.
 */
#ifndef LTCSYNCOPTIONSPAGE_H
#define LTCSYNCOPTIONSPAGE_H

// The host's options page "Audio LTC Decoder" (category "Miscellaneous");
// each createPage() builds a new LtcSyncOptionsWidget.

#include <abstractoptionspage.h>

class LtcSyncOptionsWidget;

class LtcSyncOptionsPage : public AbstractOptionsPage
{
    Q_OBJECT
    Q_INTERFACES(AbstractOptionsPage)

public:
    explicit LtcSyncOptionsPage(QObject* parent = nullptr);
    ~LtcSyncOptionsPage() override;

    QString name() const override;
    QString trName() const override;
    QString category() const override;
    QString trCategory() const override;
    QString factoryName() const override;
    QWidget* createPage(QWidget* parent) override;
    void apply() override;

signals:
    // Emitted by apply(); createPage() connects it to each widget's applyOptions().
    void applyOptionsRequested();
    void optionsApplied();
    void resetRequested();
    void visibilityChanged(LtcSyncOptionsWidget* page, bool visible);
};

#endif // LTCSYNCOPTIONSPAGE_H
