// The about box's page "Licensed Components": a table of component names,
// versions and licences with links to them.
#pragma once

#include "aboutboxpage.h"

class QTableWidget;

class UIKIT_EXPORT LicensedComponentAboutPage : public AboutBoxPage
{
    Q_OBJECT

public:
    explicit LicensedComponentAboutPage(QWidget* parent = nullptr);

    // A name or version that starts with "<a href" is shown as a link; the
    // licence always links to its address.
    void addComponent(const QString& name, const QString& version, const QString& licence,
                      const QString& licenceAddress);
    QString copyToClipboard() override;

private:
    QTableWidget* m_table = nullptr;
};
