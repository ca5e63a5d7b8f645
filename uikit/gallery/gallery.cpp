/*
 * Builds the gallery's sample windows from fixed data and turns command-line keys into theme
 * objects and pages. The program makes a theme with createTheme, sets the font and the style, and
 * then calls createPage, which hands over to createGallery, aboutBox or layoutPage. createGallery
 * arranges the widgets made by five small builder functions in one grid. The builders return
 * widgets without a parent; the layout or container that receives them becomes the owner, so
 * deleting the returned window frees everything in it. The application font and style are the
 * state shared here, and both should be in place before a page is built.
 */
#include "gallery.h"

#include "widgets/about.h"
#include "widgets/collapsablepanel.h"
#include "widgets/darktheme.h"
#include "widgets/filepathvalidator.h"
#include "widgets/gridsplitter.h"
#include "widgets/lighttheme.h"
#include "widgets/ortanatheme.h"
#include "widgets/qlmdarktheme.h"
#include "widgets/qlmlighttheme.h"
#include "widgets/utils.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace gallery {

// main prints this list in its help and in its error for an unknown theme, so a key added here
// needs a matching branch in createTheme.
QStringList themeKeys()
{
    return {QStringLiteral("dark"), QStringLiteral("ortana"), QStringLiteral("light"), QStringLiteral("qlm-dark"),
            QStringLiteral("qlm-light")};
}

// The match is exact and case-sensitive: "Dark" gives null, which main reports before it exits
// with code 2. The new object has no owner until main passes it to QApplication::setStyle, which
// takes it over.
ThemeStyle* createTheme(const QString& key)
{
    if (key == QLatin1String("dark"))
        return new DarkTheme();
    if (key == QLatin1String("ortana"))
        return new OrtanaTheme();
    if (key == QLatin1String("light"))
        return new LightTheme();
    // The two QLM themes are told at construction whether to be dark or light, so the key and the
    // argument have to agree.
    if (key == QLatin1String("qlm-dark"))
        return new QLMDarkTheme(ThemeStyle::Dark);
    if (key == QLatin1String("qlm-light"))
        return new QLMLightTheme(ThemeStyle::Light);
    return nullptr;
}

// Call it after the QApplication exists and before a page is built, so that the first size hints
// are already measured with this font.
void useGalleryFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // A size in pixels, unlike one in points, does not change with the screen's DPI. Leaving out
    // hinting keeps glyph shapes from being fitted to the pixel grid.
    font.setPixelSize(12);
    font.setHintingPreference(QFont::PreferNoHinting);
    QApplication::setFont(font);
}

namespace {

// Shows push buttons in grid row 0 and tool buttons in row 1. The widgets are made without a
// parent, and adding them to the box's layout makes the box their parent.
QWidget* buttons()
{
    auto* box = new QGroupBox(QStringLiteral("Buttons"));
    auto* layout = new QGridLayout(box);
    layout->addWidget(new QPushButton(QStringLiteral("Push")), 0, 0);
    auto* disabled = new QPushButton(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    layout->addWidget(disabled, 0, 1);
    auto* flat = new QPushButton(QStringLiteral("Flat"));
    flat->setFlat(true);
    layout->addWidget(flat, 0, 2);
    auto* checkable = new QToolButton();
    checkable->setText(QStringLiteral("Checked"));
    checkable->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Has to come before setChecked, which does nothing on a button that is not checkable.
    checkable->setCheckable(true);
    checkable->setChecked(true);
    layout->addWidget(checkable, 1, 0);
    auto* withMenu = new QToolButton();
    withMenu->setText(QStringLiteral("Menu"));
    withMenu->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A press opens the menu at once, without a delay or a separate arrow part to hit.
    withMenu->setPopupMode(QToolButton::InstantPopup);
    // setMenu does not take ownership, so the button is made the menu's parent and deletes it.
    auto* menu = new QMenu(withMenu);
    menu->addAction(QStringLiteral("First"));
    withMenu->setMenu(menu);
    layout->addWidget(withMenu, 1, 1);
    auto* iconOnly = new QToolButton();
    iconOnly->setIcon(dv::ui::utils::createIcon(QStringLiteral("save")));
    layout->addWidget(iconOnly, 1, 2);
    return box;
}

// Lays out two rows with the same five widgets: three check boxes in columns 0 to 2, then two
// radio buttons in columns 3 and 4.
QWidget* checks()
{
    auto* box = new QGroupBox(QStringLiteral("Check boxes"));
    auto* layout = new QGridLayout(box);
    const Qt::CheckState states[] = {Qt::Checked, Qt::Unchecked, Qt::PartiallyChecked};
    const char* names[] = {"Checked", "Unchecked", "Partly"};
    // The counter is also the grid row, and its sense is reversed: 0 is the row of enabled
    // widgets, 1 the row of disabled ones.
    for (int enabled = 0; enabled < 2; ++enabled) {
        for (int i = 0; i < 3; ++i) {
            auto* check = new QCheckBox(QLatin1String(names[i]));
            // Only the partly checked box gets three states. The other two keep switching between
            // checked and unchecked when clicked.
            check->setTristate(states[i] == Qt::PartiallyChecked);
            check->setCheckState(states[i]);
            check->setEnabled(enabled == 0);
            layout->addWidget(check, enabled, i);
        }
        auto* on = new QRadioButton(QStringLiteral("On"));
        on->setChecked(true);
        // Radio buttons with the same parent exclude each other by default. All four end up in
        // this box, so without this both rows would act as one group, in which checking one button
        // clears another.
        on->setAutoExclusive(false);
        on->setEnabled(enabled == 0);
        auto* off = new QRadioButton(QStringLiteral("Off"));
        off->setAutoExclusive(false);
        off->setEnabled(enabled == 0);
        layout->addWidget(on, enabled, 3);
        layout->addWidget(off, enabled, 4);
    }
    return box;
}

// Fills a grid of three columns with editors and range widgets. Ranges are set before values
// because a value outside the current range is clamped to it.
QWidget* inputs()
{
    auto* box = new QGroupBox(QStringLiteral("Inputs"));
    auto* layout = new QGridLayout(box);
    auto* combo = new QComboBox();
    combo->addItems({QStringLiteral("60 Hz"), QStringLiteral("120 Hz"), QStringLiteral("240 Hz")});
    layout->addWidget(combo, 0, 0);
    auto* editable = new QComboBox();
    editable->setEditable(true);
    editable->addItem(QStringLiteral("Editable"));
    layout->addWidget(editable, 0, 1);
    auto* disabledCombo = new QComboBox();
    disabledCombo->addItem(QStringLiteral("Disabled"));
    disabledCombo->setEnabled(false);
    layout->addWidget(disabledCombo, 0, 2);
    auto* line = new QLineEdit(QStringLiteral("Take 12"));
    layout->addWidget(line, 1, 0);
    auto* spin = new QSpinBox();
    // A new spin box stops at 99, so 100 needs the wider range; 42 lies inside it.
    spin->setRange(0, 100);
    spin->setValue(42);
    layout->addWidget(spin, 1, 1);
    auto* progress = new QProgressBar();
    progress->setRange(0, 100);
    progress->setValue(60);
    layout->addWidget(progress, 1, 2);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(35);
    // Spans columns 0 and 1, which leaves column 2 of this row to the vertical slider.
    layout->addWidget(slider, 2, 0, 1, 2);
    auto* vertical = new QSlider(Qt::Vertical);
    vertical->setRange(0, 100);
    vertical->setValue(70);
    // Without a fixed height the vertical slider could stretch its row and take space from the
    // other inputs.
    vertical->setFixedHeight(60);
    layout->addWidget(vertical, 2, 2, Qt::AlignHCenter);
    return box;
}

// Puts a table and a tree on the first tab, which becomes the current one because it is added
// first. The two further tabs are empty and show how unselected tabs look.
QWidget* views()
{
    auto* tabs = new QTabWidget();
    auto* table = new QTableWidget(4, 3);
    table->setHorizontalHeaderLabels({QStringLiteral("Segment"), QStringLiteral("X"), QStringLiteral("Y")});
    const char* segments[] = {"Pelvis", "L5", "L3", "T12"};
    for (int row = 0; row < 4; ++row) {
        table->setItem(row, 0, new QTableWidgetItem(QLatin1String(segments[row])));
        // The rows give X as 0.00, 0.25, 0.50, 0.75 and Y as 1.000, 0.875, 0.750, 0.625.
        table->setItem(row, 1, new QTableWidgetItem(QString::number(row * 0.25, 'f', 2)));
        table->setItem(row, 2, new QTableWidgetItem(QString::number(1.0 - row * 0.125, 'f', 3)));
    }
    // This draws the sort arrow without turning sorting on, so the rows stay in the order of the
    // array, with Pelvis first, although the arrow says ascending.
    table->horizontalHeader()->setSortIndicatorShown(true);
    table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);

    auto* tree = new QTreeWidget();
    tree->setHeaderLabels({QStringLiteral("Body"), QStringLiteral("Sensors")});
    tree->setAlternatingRowColors(true);
    // An item built with a parent adds itself to that tree or item, which then owns it. That is
    // why the results of several new expressions below can be dropped.
    auto* pelvis = new QTreeWidgetItem(tree, {QStringLiteral("Pelvis"), QStringLiteral("1")});
    auto* leg = new QTreeWidgetItem(pelvis, {QStringLiteral("Right upper leg"), QStringLiteral("1")});
    new QTreeWidgetItem(leg, {QStringLiteral("Right lower leg"), QStringLiteral("1")});
    new QTreeWidgetItem(pelvis, {QStringLiteral("Left upper leg"), QStringLiteral("1")});
    new QTreeWidgetItem(tree, {QStringLiteral("Props"), QStringLiteral("0")});
    // Expands just the items that exist at this point. Hands is added afterwards and so stays
    // closed, which puts both branch states in the picture; moving this call down would open it
    // too.
    tree->expandAll();
    auto* closed = new QTreeWidgetItem(tree, {QStringLiteral("Hands"), QStringLiteral("2")});
    new QTreeWidgetItem(closed, {QStringLiteral("Left hand"), QStringLiteral("1")});
    // Placed side by side in one tab so that the picture shows both.
    auto* both = new QWidget();
    auto* layout = new QHBoxLayout(both);
    layout->addWidget(table);
    layout->addWidget(tree);
    tabs->addTab(both, QStringLiteral("Table and tree"));
    tabs->addTab(new QWidget(), QStringLiteral("Second"));
    tabs->addTab(new QWidget(), QStringLiteral("Third"));
    return tabs;
}

// Draws a grid with mode names in row 0, icon names in column 0, one pixmap for each pair of icon
// and mode, and a last row with icons derived from others.
QWidget* icons()
{
    auto* box = new QGroupBox(QStringLiteral("Icons"));
    auto* layout = new QGridLayout(box);
    const QIcon::Mode modes[] = {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected};
    const char* modeNames[] = {"Normal", "Disabled", "Active", "Selected"};
    const char* names[] = {"save", "record", "play"};
    for (int m = 0; m < 4; ++m)
        layout->addWidget(new QLabel(QLatin1String(modeNames[m])), 0, m + 1);
    for (int n = 0; n < 3; ++n) {
        layout->addWidget(new QLabel(QLatin1String(names[n])), n + 1, 0);
        const QIcon icon = dv::ui::utils::createIcon(QLatin1String(names[n]));
        for (int m = 0; m < 4; ++m) {
            auto* label = new QLabel();
            // A label shows a fixed pixmap, so the active and selected looks are visible without
            // hovering or selecting. For example, "record" (n = 1) in Disabled (m = 1) lands in
            // row 2, column 2.
            label->setPixmap(icon.pixmap(QSize(24, 24), modes[m], QIcon::Off));
            layout->addWidget(label, n + 1, m + 1);
        }
    }
    const QIcon save = dv::ui::utils::createIcon(QStringLiteral("save"));
    // The play icon goes through rotatedIcon with 90, and the save icon gets a warning, an error
    // and an info overlay in turn. They fill columns 1 to 4 of row 4, below the three named icons.
    const QIcon derived[] = {dv::ui::utils::rotatedIcon(QStringLiteral("play"), 90),
                             dv::ui::utils::addWarningOverlay(save), dv::ui::utils::addErrorOverlay(save),
                             dv::ui::utils::addInfoOverlay(save)};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel();
        label->setPixmap(derived[i].pixmap(QSize(24, 24)));
        layout->addWidget(label, 4, i + 1);
    }
    return box;
}

} // namespace

// Assembles the main window: menus, two tool bars, the grid of samples and a status bar. menuBar()
// and statusBar() create their bars on first use, and the window owns them.
QWidget* createGallery()
{
    auto* window = new QMainWindow();
    window->setWindowTitle(QStringLiteral("uikit gallery"));
    auto* file = window->menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(QStringLiteral("Open"));
    window->menuBar()->addMenu(QStringLiteral("View"));

    auto* toolBar = window->addToolBar(QStringLiteral("Recording"));
    toolBar->setMovable(true);
    toolBar->addAction(dv::ui::utils::createIcon(QStringLiteral("save")), QStringLiteral("Save"));
    auto* record = toolBar->addAction(dv::ui::utils::createIcon(QStringLiteral("record")), QStringLiteral("Record"));
    // As with the tool button, the action must be checkable before it can be checked.
    record->setCheckable(true);
    record->setChecked(true);
    auto* play = toolBar->addAction(dv::ui::utils::createIcon(QStringLiteral("play")), QStringLiteral("Play"));
    play->setEnabled(false);

    // A vertical tool bar shows the dotted grip (a horizontal one shows it
    // only where the handle is at least 16 pixels wide). Made as the
    // window's child: a tool bar made without a parent is a hidden window,
    // left out of the window's minimum size until the window is shown,
    // which then grows it on a window that exists (and the offscreen
    // platform warns).
    auto* side = new QToolBar(QStringLiteral("Tools"), window);
    side->setOrientation(Qt::Vertical);
    side->setMovable(true);
    side->addAction(dv::ui::utils::createIcon(QStringLiteral("play")), QStringLiteral("Play"));
    side->addAction(dv::ui::utils::createIcon(QStringLiteral("save")), QStringLiteral("Save"));
    window->addToolBar(Qt::LeftToolBarArea, side);

    auto* central = new QWidget();
    auto* layout = new QGridLayout(central);
    layout->addWidget(buttons(), 0, 0);
    layout->addWidget(checks(), 0, 1);
    layout->addWidget(inputs(), 1, 0);
    layout->addWidget(icons(), 1, 1);
    // The tabs take the full width below the two by two block of group boxes.
    layout->addWidget(views(), 2, 0, 1, 2);
    window->setCentralWidget(central);
    window->statusBar()->showMessage(QStringLiteral("Ready"));
    window->resize(860, 700);
    return window;
}

// main accepts a page by this list and then uses the window from createPage directly, so a key
// added here must also get a branch there.
QStringList pageKeys()
{
    return {QStringLiteral("widgets"), QStringLiteral("about"), QStringLiteral("layout")};
}

namespace {

// Fills an about box with fixed sample texts, so its content is the same on every run. The
// selection is made last, after the components and the licence text have been added.
QWidget* aboutBox()
{
    auto* box = new AboutBox();
    box->setApplicationSuffix(QStringLiteral("Gallery"));
    // The fourth argument is the pattern in which the third, the date, is written; change the two
    // together.
    box->setBuildInfo(QStringLiteral("417"), QStringLiteral("9f2c"), QStringLiteral("2024-03-05"),
                      QStringLiteral("yyyy-MM-dd"), 0);
    box->addTrademarkLine(QStringLiteral("All other names are the property of their owners."));
    box->addComponent(QStringLiteral("Motion engine"), QStringLiteral("4.1.0"));
    box->addComponent(QStringLiteral("Types library"), QStringLiteral("2.3.1"));
    box->addLicencedComponent(QStringLiteral("expat"), QStringLiteral("2.5.0"), QStringLiteral("MIT"),
                              QStringLiteral("https://libexpat.github.io/"));
    box->setEula(QStringLiteral("<h3>Licence agreement</h3><p>This gallery shows the widgets of libuikit.</p>"));
    box->showUsageDataCheckbox(true, true);
    box->showCheckForUpdatesButton(true);
    box->setCurrentSelection(QStringLiteral("Licensed Components"));
    return box;
}

// Builds the open panel of the layout page. layoutPage puts it into a layout at once, which gives
// it its owner.
CollapsablePanel* recordingPanel()
{
    auto* panel = new CollapsablePanel(QStringLiteral("Recording"));
    panel->addHeaderIcon(dv::ui::utils::createIcon(QStringLiteral("save")));
    panel->addHeaderIcon(dv::ui::utils::createIcon(QStringLiteral("record")));
    auto* rate = new QComboBox();
    rate->addItems({QStringLiteral("60 Hz"), QStringLiteral("120 Hz"), QStringLiteral("240 Hz")});
    panel->addWidget(QStringLiteral("Frame rate"), rate);
    auto* take = new QSpinBox();
    take->setValue(12);
    panel->addWidget(QStringLiteral("Take"), take);
    auto* name = new QLineEdit(QStringLiteral("walk_con.korx"));
    // setValidator does not take ownership, so each line edit is made the parent of its validator
    // and deletes it.
    name->setValidator(new QFileNameValidator(name));
    panel->addWidget(QStringLiteral("File name"), name);
    auto* folder = new QLineEdit(QStringLiteral("D:/recordings/session 3"));
    folder->setValidator(new QFilePathValidator(folder));
    panel->addWidget(QStringLiteral("Folder"), folder);
    // This overload takes no caption, since the check box brings its own text.
    panel->addWidget(new QCheckBox(QStringLiteral("Record sensors")));
    return panel;
}

// Fills a two by two splitter: panels in the top row, a table and a tree below. The splitter is
// the window itself, so main shows and deletes it directly.
QWidget* layoutPage()
{
    auto* splitter = new GridSplitter();
    splitter->setWindowTitle(QStringLiteral("uikit gallery: panels in a grid splitter"));
    QGridLayout* grid = splitter->grid();

    auto* left = new QWidget();
    auto* leftLayout = new QVBoxLayout(left);
    // Without margins the panels reach the edges of their splitter cell.
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(recordingPanel());
    auto* sensors = new CollapsablePanel(QStringLiteral("Sensors (collapsed)"));
    sensors->addWidget(new QLabel(QStringLiteral("17 sensors")));
    // Collapsed once its content is in, so the page shows a closed panel below the open one.
    sensors->setCollapsed(true);
    leftLayout->addWidget(sensors);
    // The stretch takes the spare height, so the panels stay together at the top of the cell.
    leftLayout->addStretch();
    grid->addWidget(left, 0, 0);

    auto* plain = new CollapsablePanel();
    plain->setGroup(false);
    plain->addWidget(new QLabel(QStringLiteral("A panel without header")));
    auto* pose = new QComboBox();
    pose->addItems({QStringLiteral("T-pose"), QStringLiteral("N-pose")});
    plain->addWidget(QStringLiteral("Pose"), pose);
    auto* right = new QWidget();
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(plain);
    rightLayout->addStretch();
    grid->addWidget(right, 0, 1);

    auto* table = new QTableWidget(3, 2);
    table->setHorizontalHeaderLabels({QStringLiteral("Segment"), QStringLiteral("Length")});
    const char* segments[] = {"Pelvis", "Upper leg", "Lower leg"};
    for (int row = 0; row < 3; ++row) {
        table->setItem(row, 0, new QTableWidgetItem(QLatin1String(segments[row])));
        // Gives the lengths 0.10, 0.45 and 0.80.
        table->setItem(row, 1, new QTableWidgetItem(QString::number(0.1 + row * 0.35, 'f', 2)));
    }
    grid->addWidget(table, 1, 0);
    auto* tree = new QTreeWidget();
    tree->setHeaderLabels({QStringLiteral("Body")});
    new QTreeWidgetItem(tree, {QStringLiteral("Pelvis")});
    new QTreeWidgetItem(tree, {QStringLiteral("Props")});
    grid->addWidget(tree, 1, 1);

    // A split as a user would have dragged it.
    splitter->resetGrid();
    // Only the ratios count: 13000 to 7000 shares the height 65 to 35, and 12000 to 8000 the width
    // 60 to 40, as far as minimum sizes allow. They are set after resetGrid so that these values
    // are the ones that remain.
    grid->setRowStretch(0, 13000);
    grid->setRowStretch(1, 7000);
    grid->setColumnStretch(0, 12000);
    grid->setColumnStretch(1, 8000);
    splitter->resize(700, 520);
    return splitter;
}

} // namespace

// Each call builds a new window. Keys are compared exactly, and an unknown one gives null.
QWidget* createPage(const QString& key)
{
    if (key == QLatin1String("widgets"))
        return createGallery();
    if (key == QLatin1String("about"))
        return aboutBox();
    if (key == QLatin1String("layout"))
        return layoutPage();
    return nullptr;
}

} // namespace gallery
