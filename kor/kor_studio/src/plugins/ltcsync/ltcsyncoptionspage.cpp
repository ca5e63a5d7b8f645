/*
 * Acts as a relay between the host's options dialog and the settings widgets. createPage() wires a
 * new widget's signals straight to the page's own signals, while apply() travels the other way, as
 * a signal to the widgets. The page holds no settings and keeps no pointer to a widget.
 */
#include "ltcsyncoptionspage.h"

#include "ltcsyncoptionswidget.h"

LtcSyncOptionsPage::LtcSyncOptionsPage(QObject* parent) : AbstractOptionsPage(parent) {}

LtcSyncOptionsPage::~LtcSyncOptionsPage() = default;

QString LtcSyncOptionsPage::name() const
{
    return QStringLiteral("Audio LTC Decoder");
}

QString LtcSyncOptionsPage::trName() const
{
    return tr("Audio LTC Decoder");
}

QString LtcSyncOptionsPage::category() const
{
    return QStringLiteral("Miscellaneous");
}

QString LtcSyncOptionsPage::trCategory() const
{
    return tr("Miscellaneous");
}

QString LtcSyncOptionsPage::factoryName() const
{
    return QStringLiteral("Audio LTC Decoder");
}

QWidget* LtcSyncOptionsPage::createPage(QWidget* parent)
{
    auto* widget = new LtcSyncOptionsWidget(parent);
    connect(widget, &LtcSyncOptionsWidget::itemChanged, this, &AbstractOptionsPage::itemChanged);
    connect(widget, &LtcSyncOptionsWidget::resetRequested, this, &LtcSyncOptionsPage::resetRequested);
    connect(widget, &LtcSyncOptionsWidget::visibilityChanged, this, &LtcSyncOptionsPage::visibilityChanged);
    connect(this, &LtcSyncOptionsPage::applyOptionsRequested, widget, &LtcSyncOptionsWidget::applyOptions);
    connect(widget, &LtcSyncOptionsWidget::optionsApplied, this, &LtcSyncOptionsPage::optionsApplied);
    return widget;
}

void LtcSyncOptionsPage::apply()
{
    // With several widgets open each one stores its own controls, so the last one to run decides
    // what remains in the store.
    emit applyOptionsRequested();
}
