// The update dialog: the versions the update server offers (newest on top,
// one preselected), a button to download the selected one, and the
// settings of the automatic check (interval in days, whether betas count).
#pragma once

#include "uikit_export.h"

#include <QDialog>
#include <QList>
#include <QMetaObject>

class AutoUpdatable;
class AutoUpdate;
class Ui_AutoUpdateWindow;

class UIKIT_EXPORT AutoUpdateWindow : public QDialog
{
    Q_OBJECT
public:
    // Drives update, or a checker of its own (a child) when update is null.
    AutoUpdateWindow(AutoUpdatable* app, AutoUpdate* update, QWidget* parent = nullptr,
                     Qt::WindowFlags flags = Qt::WindowFlags());
    ~AutoUpdateWindow() override;

    void setNewVersionText(const QString& text);

signals:
    // 0: the automatic check is off.
    void updateIntervalChanged(int days);
    void betaChanged(bool b);

public slots:
    void updateVersionTable();
    void reportUpdateFailure();
    void doUpdate();
    void selectionChanged();

private slots:
    void intervalChanged();

private:
    Ui_AutoUpdateWindow* ui;
    AutoUpdatable* m_app;
    AutoUpdate* m_autoUpdate;
    QList<QMetaObject::Connection> m_linkConnections;
};
