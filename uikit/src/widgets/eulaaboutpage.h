// The about box's page "License Agreement": the licence text, read-only.
#pragma once

#include "aboutboxpage.h"

class QTextEdit;

class UIKIT_EXPORT EulaAboutPage : public AboutBoxPage
{
    Q_OBJECT

public:
    explicit EulaAboutPage(QWidget* parent = nullptr);

    void setEulaText(const QString& richText);
    QString copyToClipboard() override;

private:
    QTextEdit* m_text = nullptr;
};
