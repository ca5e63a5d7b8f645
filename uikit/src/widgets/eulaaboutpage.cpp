/*
 * Shows the licence as rich text in a read-only editor and copies it as plain text.
 */
#include "eulaaboutpage.h"

#include <QTextEdit>
#include <QVBoxLayout>

EulaAboutPage::EulaAboutPage(QWidget* parent)
    : AboutBoxPage(tr("License Agreement"), parent)
{
    setObjectName(QStringLiteral("eulaAboutPage"));
    auto* layout = new QVBoxLayout(this);
    m_text = new QTextEdit(this);
    m_text->setObjectName(QStringLiteral("eulaTextEdit"));
    m_text->setReadOnly(true);
    m_text->setAcceptRichText(true);
    // Must follow setReadOnly(), which sets interaction flags of its own. Links are not clickable,
    // as no link flag is given.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_text);
}

void EulaAboutPage::setEulaText(const QString& richText)
{
    m_text->setHtml(richText);
}

QString EulaAboutPage::copyToClipboard()
{
    return m_text->toPlainText();
}
