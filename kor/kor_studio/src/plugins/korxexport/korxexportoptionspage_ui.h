/*
 * Builds the widgets of the settings page in a grid and keeps a pointer to each, so that the page
 * class can read and set them. setupUi() creates the widgets, lets retranslateUi() fill in the
 * texts, and last connects checkAll to the optional boxes. The pointers are null before setupUi();
 * afterwards they refer to objects that belong to the page widget or its layout, so they must not
 * be used once that widget is deleted. Stored settings are neither read nor written here.
 */
#ifndef KORXEXPORTOPTIONSPAGE_UI_H
#define KORXEXPORTOPTIONSPAGE_UI_H

// The form of the KORX writer's options page.

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QWidget>

// Another setupUi() call overwrites the pointers, so one instance describes only the page built
// last. An earlier page keeps its widgets and its checkAll connections but can no longer be
// reached from here.
class Ui_KorxExportOptionsPageClass
{
public:
    QGridLayout* gridLayout_2 = nullptr;
    QCheckBox* checkIncludeOrientation = nullptr;
    QCheckBox* checkIncludeSensorAngularVelocity = nullptr;
    QSpacerItem* verticalSpacer_5 = nullptr;
    QCheckBox* checkIncludeTimeCode = nullptr;
    QCheckBox* checkIncludeGlobalPosition = nullptr;
    QSpacerItem* verticalSpacer_19 = nullptr;
    QCheckBox* checkIncludeAngularVelocity = nullptr;
    QCheckBox* checkIncludeVelocity = nullptr;
    QCheckBox* checkIncludeSensorAcceleration = nullptr;
    QLabel* labelKorxVersion = nullptr;
    QCheckBox* checkIncludeAcceleration = nullptr;
    // Holds the numbers 0 to 10 in order, so the current index equals the number shown.
    QComboBox* comboBoxFrameSkip = nullptr;
    QSpacerItem* verticalSpacer_15 = nullptr;
    QLabel* labelExplanation = nullptr;
    QCheckBox* checkAll = nullptr;
    QCheckBox* checkIncludeAngularAcceleration = nullptr;
    // Gets its cell in setupUi() but no items; they have to be added before a version can be
    // selected.
    QComboBox* comboBoxKorxVersion = nullptr;
    QLabel* labelFrameSkip = nullptr;
    QCheckBox* checkIncludeCenterOfMass = nullptr;
    QCheckBox* checkIncludeJointAngle = nullptr;
    QCheckBox* checkIncludeExternalData = nullptr;
    QCheckBox* checkIncludeContacts = nullptr;
    QCheckBox* checkIncludePosition = nullptr;
    QCheckBox* checkIncludeSensorFreeAcceleration = nullptr;
    QCheckBox* checkIncludeSensorOrientation = nullptr;
    QCheckBox* checkIncludeSensorMagneticField = nullptr;
    QSpacerItem* verticalSpacer_12 = nullptr;
    QSpacerItem* verticalSpacer_21 = nullptr;

    // The page must not have a layout yet, because the new grid installs itself on it. Each widget
    // names its own cell, so the order of the calls does not decide where it appears, but it does
    // set the default Tab order.
    void setupUi(QWidget* page)
    {
        if (page->objectName().isEmpty())
            page->setObjectName("KorxExportOptionsPageClass");
        page->setEnabled(true);
        page->resize(616, 474);
        page->setContextMenuPolicy(Qt::DefaultContextMenu);
        gridLayout_2 = new QGridLayout(page);
        gridLayout_2->setSpacing(6);
        gridLayout_2->setContentsMargins(11, 11, 11, 11);
        gridLayout_2->setObjectName("gridLayout_2");

        // Takes the member by reference so that the new pointer lands in the form itself. The page
        // as parent takes care of deleting the box.
        auto box = [&](QCheckBox*& member, const char* name, int row, int column) {
            member = new QCheckBox(page);
            member->setObjectName(name);
            gridLayout_2->addWidget(member, row, column, 1, 1);
        };
        // A gap of 16 pixels that does not stretch, used to set groups of rows apart. Ownership of
        // the spacer passes to the layout, since a QSpacerItem has no parent widget.
        auto fixedSpacer = [&](QSpacerItem*& member, int row) {
            member = new QSpacerItem(20, 16, QSizePolicy::Minimum, QSizePolicy::Fixed);
            gridLayout_2->addItem(member, row, 0, 1, 1);
        };

        box(checkIncludeOrientation, "checkIncludeOrientation", 8, 1);
        // Orientation is fixed as included: the box shows a check mark the user cannot remove. It
        // is also left out of the driven list below, because setChecked() works on disabled boxes
        // too and checkAll would otherwise clear it.
        checkIncludeOrientation->setEnabled(false);
        checkIncludeOrientation->setChecked(true);
        box(checkIncludeSensorAngularVelocity, "checkIncludeSensorAngularVelocity", 18, 1);
        fixedSpacer(verticalSpacer_5, 5);
        box(checkIncludeTimeCode, "checkIncludeTimeCode", 14, 0);
        box(checkIncludeGlobalPosition, "checkIncludeGlobalPosition", 11, 0);
        fixedSpacer(verticalSpacer_19, 19);
        box(checkIncludeAngularVelocity, "checkIncludeAngularVelocity", 9, 1);
        box(checkIncludeVelocity, "checkIncludeVelocity", 9, 0);
        box(checkIncludeSensorAcceleration, "checkIncludeSensorAcceleration", 18, 0);
        labelKorxVersion = new QLabel(page);
        labelKorxVersion->setObjectName("labelKorxVersion");
        gridLayout_2->addWidget(labelKorxVersion, 0, 0, 1, 1);
        box(checkIncludeAcceleration, "checkIncludeAcceleration", 10, 0);
        comboBoxFrameSkip = new QComboBox(page);
        // The items must exist before retranslateUi() runs, as setItemText() changes only existing
        // items and ignores other indexes. The count has to match the loop and the text table
        // there.
        for (int i = 0; i < 11; ++i)
            comboBoxFrameSkip->addItem(QString());
        comboBoxFrameSkip->setObjectName("comboBoxFrameSkip");
        gridLayout_2->addWidget(comboBoxFrameSkip, 3, 1, 1, 1);
        fixedSpacer(verticalSpacer_15, 15);
        labelExplanation = new QLabel(page);
        labelExplanation->setObjectName("labelExplanation");
        QSizePolicy fixedPolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        fixedPolicy.setHorizontalStretch(0);
        fixedPolicy.setVerticalStretch(0);
        // The new policy replaces the label's old one completely, so its height-for-width flag is
        // carried over.
        fixedPolicy.setHeightForWidth(labelExplanation->sizePolicy().hasHeightForWidth());
        labelExplanation->setSizePolicy(fixedPolicy);
        labelExplanation->setWordWrap(true);
        gridLayout_2->addWidget(labelExplanation, 7, 0, 1, 1);
        box(checkAll, "checkAll", 20, 0);
        box(checkIncludeAngularAcceleration, "checkIncludeAngularAcceleration", 10, 1);
        comboBoxKorxVersion = new QComboBox(page);
        comboBoxKorxVersion->setObjectName("comboBoxKorxVersion");
        gridLayout_2->addWidget(comboBoxKorxVersion, 0, 1, 1, 1);
        labelFrameSkip = new QLabel(page);
        labelFrameSkip->setObjectName("labelFrameSkip");
        gridLayout_2->addWidget(labelFrameSkip, 3, 0, 1, 1);
        box(checkIncludeCenterOfMass, "checkIncludeCenterOfMass", 13, 0);
        box(checkIncludeJointAngle, "checkIncludeJointAngle", 13, 1);
        box(checkIncludeExternalData, "checkIncludeExternalData", 11, 1);
        box(checkIncludeContacts, "checkIncludeContacts", 14, 1);
        box(checkIncludePosition, "checkIncludePosition", 8, 0);
        // Position is fixed in the same way as orientation above.
        checkIncludePosition->setEnabled(false);
        checkIncludePosition->setChecked(true);
        box(checkIncludeSensorFreeAcceleration, "checkIncludeSensorFreeAcceleration", 16, 0);
        box(checkIncludeSensorOrientation, "checkIncludeSensorOrientation", 16, 1);
        box(checkIncludeSensorMagneticField, "checkIncludeSensorMagneticField", 17, 0);
        fixedSpacer(verticalSpacer_12, 12);
        // The only spacer that can grow: it takes up spare height at the bottom, so the rows above
        // stay together when the page is enlarged.
        verticalSpacer_21 = new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
        gridLayout_2->addItem(verticalSpacer_21, 21, 0, 1, 1);

        labelFrameSkip->setBuddy(comboBoxFrameSkip);

        // Needs every widget created above, because it uses the pointers without checking them.
        retranslateUi(page);

        // The 15 optional boxes. A new optional box has to be added here, or checkAll will not
        // reach it.
        QCheckBox* const driven[] = {
            checkIncludeVelocity,           checkIncludeAcceleration,          checkIncludeCenterOfMass,
            checkIncludeSensorFreeAcceleration, checkIncludeSensorMagneticField, checkIncludeAngularVelocity,
            checkIncludeAngularAcceleration, checkIncludeJointAngle,           checkIncludeSensorOrientation,
            checkIncludeTimeCode,           checkIncludeContacts,              checkIncludeSensorAcceleration,
            checkIncludeSensorAngularVelocity, checkIncludeGlobalPosition,     checkIncludeExternalData,
        };
        // The link runs one way: a change to a single box does not alter checkAll. toggled() also
        // fires when code changes checkAll, so code that only wants to update its display must
        // block its signals. With 14 of 15 boxes checked, a change of checkAll from on to off
        // would otherwise clear all 14.
        for (QCheckBox* target : driven)
            QObject::connect(checkAll, &QCheckBox::toggled, target, &QCheckBox::setChecked);
    }

    // Can be called again after a language change, since it replaces texts only and leaves check
    // marks and the selected frame skip as they are.
    void retranslateUi(QWidget* page)
    {
        // The context string is part of the lookup key, so it must equal the one in the
        // translation files; without a match the English text is returned.
        auto tr = [](const char* text) { return QCoreApplication::translate("KorxExportOptionsPageClass", text); };
        page->setWindowTitle(tr("korxsettingspage"));
        checkIncludeOrientation->setText(tr("Orientation"));
        checkIncludeSensorAngularVelocity->setText(tr("Motion Tracker Angular Velocity"));
        checkIncludeTimeCode->setText(tr("Time Code"));
        checkIncludeGlobalPosition->setText(tr("Global Position (GNSS)"));
        checkIncludeAngularVelocity->setText(tr("Angular Velocity"));
        checkIncludeVelocity->setText(tr("Velocity"));
        checkIncludeSensorAcceleration->setText(tr("Motion Tracker Acceleration"));
        labelKorxVersion->setText(tr("KORX Version"));
        checkIncludeAcceleration->setText(tr("Acceleration"));
        static const char* const skipTexts[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
        for (int i = 0; i < 11; ++i)
            comboBoxFrameSkip->setItemText(i, tr(skipTexts[i]));
        labelExplanation->setText(tr("Manage which items are included when creating a new KORX file."));
        checkAll->setText(tr("Check/Uncheck all"));
        checkIncludeAngularAcceleration->setText(tr("Angular Acceleration"));
        labelFrameSkip->setText(tr("Exporter frame skip (for downsampling)"));
        checkIncludeCenterOfMass->setText(tr("Center of Mass"));
        checkIncludeJointAngle->setText(tr("Joint Angle"));
        checkIncludeExternalData->setText(tr("External Data"));
        checkIncludeContacts->setText(tr("Contact Data"));
        checkIncludePosition->setText(tr("Position"));
        checkIncludeSensorFreeAcceleration->setText(tr("Motion Tracker Free Acceleration"));
        checkIncludeSensorOrientation->setText(tr("Motion Tracker Orientation"));
        checkIncludeSensorMagneticField->setText(tr("Motion Tracker Magnetic Field"));
    }
};

#endif // KORXEXPORTOPTIONSPAGE_UI_H
