#ifndef ABSTRACTOPTIONSPAGE_H
#define ABSTRACTOPTIONSPAGE_H

// The settings page of a plug-in. The factory's optionsPage() creates it, the
// host owns it and asks it for its widget in createPage(). A page reads the
// stored values when it builds its widget and writes them back in apply().

#include "korplugininterfaceids.h"

#include <QObject>
#include <QString>

class QWidget;

class AbstractOptionsPage : public QObject
{
    Q_OBJECT

public:
    explicit AbstractOptionsPage(QObject* parent = nullptr) : QObject(parent) {}
    ~AbstractOptionsPage() override = default;

    // Untranslated and translated page name and category.
    virtual QString name() const = 0;
    virtual QString trName() const = 0;
    virtual QString category() const = 0;
    virtual QString trCategory() const = 0;
    // Name of the factory the page belongs to.
    virtual QString factoryName() const = 0;
    virtual bool showSaveCloseButtons() const { return true; }
    // Builds the page's widget under parent; the caller owns it.
    virtual QWidget* createPage(QWidget* parent) = 0;

public slots:
    virtual void apply() = 0;

signals:
    void itemChanged();
    void optionsSaved();
    void suffixChanged();
};

Q_DECLARE_INTERFACE(AbstractOptionsPage, KOR_IID_OPTIONSPAGE)

#endif // ABSTRACTOPTIONSPAGE_H
