// The about box's page "Other Components": a table of component names and
// versions.
#pragma once

#include "aboutboxpage.h"

class QTableWidget;

class UIKIT_EXPORT CustomComponentAboutPage : public AboutBoxPage
{
    Q_OBJECT

public:
    explicit CustomComponentAboutPage(QWidget* parent = nullptr);

    void addComponent(const QString& name, const QString& version);
    QString copyToClipboard() override;

private:
    QTableWidget* m_table = nullptr;
};
