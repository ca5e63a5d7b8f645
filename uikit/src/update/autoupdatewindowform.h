// The form of the update dialog, written in the shape of a generated one:
// setupUi builds the widgets and the grid, retranslateUi sets every text in
// the context "AutoUpdateWindow".
#pragma once

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTableWidget>

// Lays out the update dialog's labels, version table, check settings and buttons in a five-column
// grid, and holds plain pointers to them for the code that drives the dialog. The pointers are
// null until setupUi has run, and retranslateUi dereferences them, so setupUi must come first; it
// ends by calling retranslateUi itself. The dialog passed in becomes the parent of the widgets and
// deletes them, so this object frees nothing and its pointers must not be used after the dialog is
// gone.
class Ui_AutoUpdateWindow
{
public:
    QGridLayout* gridLayout = nullptr;
    QLabel* newVersionTextLabel = nullptr;
    QLabel* availableVersionsLabel = nullptr;
    QLabel* failureLabel = nullptr;
    QLabel* retrievingLabel = nullptr;
    QTableWidget* versionTableWidget = nullptr;
    // Spacers are layout items, not widgets: the grid owns them, and they have no parent or object
    // name.
    QSpacerItem* verticalSpacer = nullptr;
    QCheckBox* intervalCheckBox = nullptr;
    QSpinBox* updateIntervalSpinBox = nullptr;
    QPushButton* updatePushButton = nullptr;
    QCheckBox* betaCheckBox = nullptr;
    QSpacerItem* horizontalSpacer = nullptr;
    QPushButton* cancelPushButton = nullptr;

    // Call once per dialog: a second call would create a second set of widgets, and Qt refuses a
    // second layout on the same widget. The order of creation also sets the default tab order,
    // from the table through the check settings to the close button.
    void setupUi(QDialog* AutoUpdateWindow)
    {
        // A name the caller has already set is kept.
        if (AutoUpdateWindow->objectName().isEmpty())
            AutoUpdateWindow->setObjectName("AutoUpdateWindow");
        AutoUpdateWindow->setWindowModality(Qt::ApplicationModal);
        AutoUpdateWindow->resize(640, 400);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHorizontalStretch(0);
        policy.setVerticalStretch(0);
        policy.setHeightForWidth(AutoUpdateWindow->sizePolicy().hasHeightForWidth());
        AutoUpdateWindow->setSizePolicy(policy);
        // Equal to the initial size, so the dialog can grow but not shrink below it.
        AutoUpdateWindow->setMinimumSize(QSize(640, 400));
        // Set explicitly, so the dialog no longer follows the application's direction; child
        // widgets inherit this value unless they set their own.
        AutoUpdateWindow->setLayoutDirection(Qt::LeftToRight);
        AutoUpdateWindow->setWindowIcon(QIcon(QStringLiteral(":/uikit/resources/davrel.ico")));
        AutoUpdateWindow->setSizeGripEnabled(false);

        gridLayout = new QGridLayout(AutoUpdateWindow);
        gridLayout->setObjectName("gridLayout");

        newVersionTextLabel = new QLabel(AutoUpdateWindow);
        newVersionTextLabel->setObjectName("newVersionTextLabel");
        newVersionTextLabel->setWordWrap(true);
        gridLayout->addWidget(newVersionTextLabel, 0, 0, 1, 5);

        availableVersionsLabel = new QLabel(AutoUpdateWindow);
        availableVersionsLabel->setObjectName("availableVersionsLabel");
        gridLayout->addWidget(availableVersionsLabel, 1, 0, 1, 5);

        // Neither this label nor the retrieving one below is hidden here, so both would show with
        // the dialog until other code hides them.
        failureLabel = new QLabel(AutoUpdateWindow);
        failureLabel->setObjectName("failureLabel");
        gridLayout->addWidget(failureLabel, 2, 0, 1, 5);

        retrievingLabel = new QLabel(AutoUpdateWindow);
        retrievingLabel->setObjectName("retrievingLabel");
        gridLayout->addWidget(retrievingLabel, 3, 0, 1, 5);

        versionTableWidget = new QTableWidget(AutoUpdateWindow);
        versionTableWidget->setObjectName("versionTableWidget");
        QSizePolicy tablePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        tablePolicy.setHorizontalStretch(0);
        // The grid takes this stretch for row 4. The spacer in row 5 has stretch 0, so the table
        // gets the spare height while visible; if it is hidden, the spacer takes that height and
        // the rows above stay together.
        tablePolicy.setVerticalStretch(1);
        tablePolicy.setHeightForWidth(versionTableWidget->sizePolicy().hasHeightForWidth());
        versionTableWidget->setSizePolicy(tablePolicy);
        versionTableWidget->horizontalHeader()->setVisible(true);
        versionTableWidget->verticalHeader()->setVisible(false);
        gridLayout->addWidget(versionTableWidget, 4, 0, 1, 5);

        verticalSpacer = new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
        gridLayout->addItem(verticalSpacer, 5, 2, 1, 1);

        intervalCheckBox = new QCheckBox(AutoUpdateWindow);
        intervalCheckBox->setObjectName("intervalCheckBox");
        gridLayout->addWidget(intervalCheckBox, 7, 0, 1, 1);

        updateIntervalSpinBox = new QSpinBox(AutoUpdateWindow);
        updateIntervalSpinBox->setObjectName("updateIntervalSpinBox");
        // From 1 to 31, so the box cannot express the 0 that stands for "off" in
        // updateIntervalChanged.
        updateIntervalSpinBox->setMinimum(1);
        updateIntervalSpinBox->setMaximum(31);
        updateIntervalSpinBox->setValue(7);
        gridLayout->addWidget(updateIntervalSpinBox, 7, 1, 1, 1);

        updatePushButton = new QPushButton(AutoUpdateWindow);
        updatePushButton->setObjectName("updatePushButton");
        gridLayout->addWidget(updatePushButton, 7, 4, 1, 1);

        betaCheckBox = new QCheckBox(AutoUpdateWindow);
        betaCheckBox->setObjectName("betaCheckBox");
        gridLayout->addWidget(betaCheckBox, 8, 0, 1, 1);

        // Takes the spare width in column 2, keeping the settings at the left and the buttons in
        // column 4 at the right.
        horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
        gridLayout->addItem(horizontalSpacer, 8, 2, 1, 1);

        cancelPushButton = new QPushButton(AutoUpdateWindow);
        cancelPushButton->setObjectName("cancelPushButton");
        // Minimum and maximum are equal, which fixes the size: a longer translation does not widen
        // the button.
        cancelPushButton->setMinimumSize(QSize(100, 25));
        cancelPushButton->setMaximumSize(QSize(100, 25));
        cancelPushButton->setLayoutDirection(Qt::RightToLeft);
        gridLayout->addWidget(cancelPushButton, 8, 4, 1, 1);

        // Needs every label, box and button above to exist already.
        retranslateUi(AutoUpdateWindow);
        QObject::connect(cancelPushButton, &QPushButton::clicked, AutoUpdateWindow, &QDialog::close);
        // Enter closes the dialog instead of starting a download, unless the other push button has
        // the focus.
        cancelPushButton->setDefault(true);
    }

    // Can be called again after a language change, but it also resets newVersionTextLabel, so a
    // text set there since must be set again.
    void retranslateUi(QDialog* AutoUpdateWindow)
    {
        // Context and English text together are the lookup key; without a matching translation the
        // English text is shown.
        AutoUpdateWindow->setWindowTitle(QCoreApplication::translate("AutoUpdateWindow", "Automatic Updates"));
        newVersionTextLabel->setText(QCoreApplication::translate("AutoUpdateWindow", "extra text"));
        availableVersionsLabel->setText(QCoreApplication::translate("AutoUpdateWindow", "Available versions"));
        failureLabel->setText(QCoreApplication::translate("AutoUpdateWindow",
                                                          "Failed to get version information from Davrel' update server"));
        retrievingLabel->setText(QCoreApplication::translate(
            "AutoUpdateWindow", "Retrieving version information from Davrel' update server"));
        intervalCheckBox->setText(QCoreApplication::translate("AutoUpdateWindow", "Check automatically every (days)"));
        updateIntervalSpinBox->setSuffix(QString());
        updatePushButton->setToolTip(
            QCoreApplication::translate("AutoUpdateWindow", "Download and install the selected item"));
        updatePushButton->setText(QCoreApplication::translate("AutoUpdateWindow", "Download and Install"));
        betaCheckBox->setToolTip(QCoreApplication::translate(
            "AutoUpdateWindow", "Report new beta versions when doing the automatic update check. If unchecked only "
                                "stable versions will be reported by the automatic check."));
        betaCheckBox->setText(QCoreApplication::translate("AutoUpdateWindow", "Check for Beta versions"));
        cancelPushButton->setText(QCoreApplication::translate("AutoUpdateWindow", "Close"));
    }
};

namespace Ui {
class AutoUpdateWindow : public Ui_AutoUpdateWindow
{
};
} // namespace Ui
