// The grid splitter, driven by mouse events offscreen: the drag arithmetic
// as a table (rows, columns, crossings, outside the pair, empty extents,
// stretches of 0, minimum sizes), the hit test, the cursors, resetGrid,
// removeAllChildren and the gap lines.
#include "widgets/gridsplitter.h"

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Delivers one mouse event synchronously to the widget itself, bypassing the lookup of the child
// under the point, so a press at {50, 50} reaches the splitter although a cell lies there. The
// splitter's own hit test then has to reject it.
void send(QWidget* widget, QEvent::Type type, QPoint at)
{
    // A move carries the left button in its button state even when no press came before it.
    // Whether a move counts as a drag therefore has to follow from the press and release events
    // the splitter has seen, not from this state.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Two rows and two columns of plain widgets in 305 x 205 pixels: rows
// 0-99 and 105-204, columns 0-149 and 155-304, gaps of 5 between.
struct Grid
{
    // With reset false the stretches stay at Qt's default of 0, which StretchesOfZeroBecomeOne
    // needs. With one column, cells[r][1] stay null and the width is 150, so the single column is
    // as wide as either of the two.
    explicit Grid(bool reset = true, int columns = 2)
    {
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < columns; ++c) {
                // Created without a parent: adding it to the layout makes it a child of the
                // splitter, which then deletes it. The array holds plain pointers that own
                // nothing.
                cells[r][c] = new QWidget();
                splitter.grid()->addWidget(cells[r][c], r, c);
            }
        // Comes after the cells are in the layout, so both rows and the columns get the default
        // stretch of 10000.
        if (reset)
            splitter.resetGrid();
        splitter.resize(columns == 2 ? 305 : 150, 205);
        splitter.show();
        settle();
    }
    // Brings the geometry up to date: the pending events are handled first, then activate() redoes
    // the layout if it is still marked as changed. Call it after changing stretches, sizes or
    // visibility and before reading cellRect() or a cell's height, or the old geometry is read.
    void settle()
    {
        QApplication::processEvents();
        splitter.grid()->activate();
    }
    // The stretch factor of the row, not its pixel height. The drags change stretches at once,
    // while the pixels follow with the next layout pass.
    int row(int r) { return splitter.grid()->rowStretch(r); }
    int column(int c) { return splitter.grid()->columnStretch(c); }

    GridSplitter splitter;
    QWidget* cells[2][2] = {};
};

// Pins the pixel positions the other tests press on: 305 - 5 leaves 300 for two columns of 150,
// and 205 - 5 leaves 200 for two rows of 100.
TEST(WidgetsSplitter, Geometry)
{
    Grid g;
    EXPECT_EQ(g.splitter.grid()->cellRect(0, 0), QRect(0, 0, 150, 100));
    EXPECT_EQ(g.splitter.grid()->cellRect(1, 1), QRect(155, 105, 150, 100));
    EXPECT_EQ(g.splitter.defaultStretch(), 10000);
    EXPECT_TRUE(g.splitter.testAttribute(Qt::WA_MouseTracking));
    EXPECT_TRUE(g.splitter.testAttribute(Qt::WA_OpaquePaintEvent));
}

// The expected first stretch is the distance of the move from the top or left of the pair, times
// the sum of both stretches, divided by the extent and kept within 1 and the sum less 1. The
// second stretch gets the rest, so the sum stays 20000. The extent is bottom() - top(), and
// bottom() is the last pixel inside the cell, hence 204 and 304 rather than 205 and 305.
TEST(WidgetsSplitter, DragArithmetic)
{
    const struct
    {
        // The press picks the gap, but its place within the gap does not enter the result: the new
        // stretch depends on the move point alone. Moving to the middle, 102 * 20000 / 204, gives
        // 10000 and so changes nothing.
        QPoint press;
        QPoint move;
        int row0, row1, column0, column1;
    } cases[] = {
        // Row gap: 50 * 20000 / 204 = 4901 (truncated).
        {{50, 102}, {50, 50}, 4901, 15099, 10000, 10000},
        {{50, 101}, {50, 0}, 1, 19999, 10000, 10000},
        {{50, 101}, {50, -30}, 1, 19999, 10000, 10000},
        {{50, 104}, {50, 204}, 19999, 1, 10000, 10000},
        {{50, 104}, {50, 500}, 19999, 1, 10000, 10000},
        {{50, 102}, {50, 102}, 10000, 10000, 10000, 10000},
        // Column gap: 50 * 20000 / 304 = 3289.
        {{152, 50}, {50, 50}, 10000, 10000, 3289, 16711},
        {{152, 50}, {-5, 50}, 10000, 10000, 1, 19999},
        {{152, 50}, {400, 50}, 10000, 10000, 19999, 1},
        // A crossing drags both.
        {{152, 102}, {50, 50}, 4901, 15099, 3289, 16711},
        // A press on a child, or outside any gap's span, drags nothing.
        {{50, 50}, {10, 10}, 10000, 10000, 10000, 10000},
        {{200, 150}, {10, 10}, 10000, 10000, 10000, 10000},
    };
    for (const auto& c : cases) {
        // A fresh grid for each case, because a drag leaves its stretches behind and the next case
        // expects to start from 10000 each.
        Grid g;
        send(&g.splitter, QEvent::MouseButtonPress, c.press);
        send(&g.splitter, QEvent::MouseMove, c.move);
        EXPECT_EQ(g.row(0), c.row0) << c.press.x() << "," << c.press.y() << " to " << c.move.y();
        EXPECT_EQ(g.row(1), c.row1) << c.press.x() << "," << c.press.y() << " to " << c.move.y();
        EXPECT_EQ(g.column(0), c.column0) << c.press.x() << "," << c.press.y() << " to " << c.move.x();
        EXPECT_EQ(g.column(1), c.column1) << c.press.x() << "," << c.press.y() << " to " << c.move.x();
        // Sent for the cases without a drag too; a release that ends nothing must leave the
        // splitter idle.
        send(&g.splitter, QEvent::MouseButtonRelease, c.move);
        EXPECT_FALSE(g.splitter.isDragging());
    }
}

// Several moves within one drag, with a layout pass between them. The gap is chosen at the press
// and kept, although the layout has moved the bar away from y = 102 in the meantime.
TEST(WidgetsSplitter, DragSeriesFollowsTheLayout)
{
    Grid g;
    send(&g.splitter, QEvent::MouseButtonPress, {50, 102});
    EXPECT_TRUE(g.splitter.isDragging());
    send(&g.splitter, QEvent::MouseMove, {50, 50});
    g.settle();
    // Row 0 now takes a quarter of the 200 pixels.
    EXPECT_EQ(g.cells[0][0]->height(), 49);
    // The outer edges of the pair have not moved, so the extent is still 204 and the sum still
    // 20000: 153 * 20000 / 204 = 15000.
    send(&g.splitter, QEvent::MouseMove, {50, 153});
    EXPECT_EQ(g.row(0), 15000);
    EXPECT_EQ(g.row(1), 5000);
    send(&g.splitter, QEvent::MouseButtonRelease, {50, 153});
    // The button state still says left button here, yet the drag is over. Had it gone on, row 0
    // would now be 20 * 20000 / 204 = 1960.
    send(&g.splitter, QEvent::MouseMove, {50, 20});
    EXPECT_EQ(g.row(0), 15000);
}

// The drag writes the stretches without regard to minimum sizes and leaves it to the layout to
// enforce them.
TEST(WidgetsSplitter, MinimumSizesHold)
{
    Grid g;
    g.cells[0][0]->setMinimumHeight(80);
    // The minimum of 80 is below the present 100, so the gap stays at 100 to 104 and the press at
    // y = 102 still hits it.
    g.settle();
    send(&g.splitter, QEvent::MouseButtonPress, {50, 102});
    send(&g.splitter, QEvent::MouseMove, {50, 10});
    // 10 * 20000 / 204 = 980; the layout keeps row 0 at its minimum.
    EXPECT_EQ(g.row(0), 980);
    EXPECT_EQ(g.row(1), 19020);
    // By stretch alone row 0 would get 980 * 200 / 20000, under 10 pixels. The layout holds it at
    // 80 and leaves 120 of the 200 to row 1.
    g.settle();
    EXPECT_EQ(g.cells[0][0]->height(), 80);
    EXPECT_EQ(g.cells[1][0]->height(), 120);
    // The next step starts from the row's real extent.
    send(&g.splitter, QEvent::MouseMove, {50, 0});
    EXPECT_EQ(g.row(0), 1);
    EXPECT_EQ(g.row(1), 19999);
}

// Extents of -1 and 0 must end the step before the division and before the clamp. The stretches
// are set to 0 beforehand, so a step that ran on to the clamp would show up as 1 instead of 0.
TEST(WidgetsSplitter, EmptyExtentsChangeNothing)
{
    // Both rows emptied while the drag goes on (a third row keeps the
    // grid busy): their cells have no height, an extent of -1.
    {
        Grid g(true, 1);
        g.splitter.grid()->addWidget(new QWidget(), 2, 0);
        // Repeated because the third row was added after the constructor's reset and still has
        // stretch 0.
        g.splitter.resetGrid();
        g.settle();
        const QRect gap = g.splitter.grid()->cellRect(0, 0);
        // bottom() is the last pixel of row 0 and the gap begins one below it, so + 2 is the
        // second pixel of the gap, whatever height three rows get.
        send(&g.splitter, QEvent::MouseButtonPress, {50, gap.bottom() + 2});
        // Without a running drag the move below would change nothing anyway, and the test would
        // prove nothing.
        ASSERT_TRUE(g.splitter.isDragging());
        g.cells[0][0]->hide();
        g.cells[1][0]->hide();
        // (Empty rows with a stretch would still get their share.)
        g.splitter.grid()->setRowStretch(0, 0);
        g.splitter.grid()->setRowStretch(1, 0);
        g.settle();
        const QGridLayout* grid = g.splitter.grid();
        // Checks the premise: a cell of height 0 has its bottom one above its top.
        ASSERT_EQ(grid->cellRect(1, 0).bottom() - grid->cellRect(0, 0).top(), -1);
        send(&g.splitter, QEvent::MouseMove, {50, 50});
        EXPECT_EQ(g.row(0), 0);
        EXPECT_EQ(g.row(1), 0);
    }
    // An extent of exactly 0: the first row empty, the second one pixel
    // high, both at the top.
    {
        Grid g(true, 1);
        // The press has to come before the rows are emptied, while there is still a gap at y = 102
        // to hit.
        send(&g.splitter, QEvent::MouseButtonPress, {50, 102});
        ASSERT_TRUE(g.splitter.isDragging());
        g.cells[0][0]->hide();
        g.cells[1][0]->setFixedHeight(1);
        g.splitter.grid()->setAlignment(g.cells[1][0], Qt::AlignTop);
        g.splitter.grid()->setRowStretch(1, 0);
        g.splitter.grid()->setRowStretch(0, 0);
        // An empty third row with the only stretch takes the spare height, so row 1 keeps its
        // single pixel.
        g.splitter.grid()->setRowStretch(2, 1);
        g.settle();
        const QGridLayout* grid = g.splitter.grid();
        ASSERT_EQ(grid->cellRect(1, 0).bottom() - grid->cellRect(0, 0).top(), 0)
            << grid->cellRect(0, 0).top() << " " << grid->cellRect(1, 0).bottom();
        send(&g.splitter, QEvent::MouseMove, {50, 50});
        EXPECT_EQ(g.row(0), 0);
        EXPECT_EQ(g.row(1), 0);
    }
}

// With a sum of 0 there is nothing to divide up, yet both stretches end at 1. From then on the sum
// is 2 and 1 : 1 is the one split the clamp allows: at y = 204 the quotient is 2 and is cut to 1,
// at y = 50 it is 0 and is raised to 1.
TEST(WidgetsSplitter, StretchesOfZeroBecomeOne)
{
    Grid g(false);
    ASSERT_EQ(g.row(0), 0);
    ASSERT_EQ(g.row(1), 0);
    send(&g.splitter, QEvent::MouseButtonPress, {152, 102});
    for (int y : {0, 50, 204, 300}) {
        send(&g.splitter, QEvent::MouseMove, {y, y});
        EXPECT_EQ(g.row(0), 1) << y;
        EXPECT_EQ(g.row(1), 1) << y;
        EXPECT_EQ(g.column(0), 1) << y;
        EXPECT_EQ(g.column(1), 1) << y;
    }
}

// The hit test reports the index of the row or column before the gap, and -1 for an axis without a
// hit. Both outputs are written on a miss as well, since they start at 0 here and -1 is expected.
TEST(WidgetsSplitter, HitTestAndCursors)
{
    Grid g;
    int row = 0;
    int column = 0;
    const struct
    {
        QPoint at;
        bool hit;
        int row, column;
    } cases[] = {
        {{50, 50}, false, -1, -1},   {{50, 99}, false, -1, -1},   {{50, 100}, true, 0, -1},
        {{50, 104}, true, 0, -1},    {{50, 105}, false, -1, -1},  {{149, 50}, false, -1, -1},
        {{150, 50}, true, -1, 0},    {{154, 180}, true, -1, 0},   {{152, 102}, true, 0, 0},
        {{-1, 102}, true, 0, -1},
    };
    for (const auto& c : cases) {
        // Handed straight to the hit test and not delivered to the widget, so the cursor is still
        // the arrow after this loop.
        QMouseEvent event(QEvent::MouseMove, QPointF(c.at), QPointF(c.at), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        EXPECT_EQ(g.splitter.isEventOnSplitterBar(&event, row, column), c.hit) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(row, c.row) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(column, c.column) << c.at.x() << "," << c.at.y();
    }
    // A position is rounded half away from zero.
    QMouseEvent half(QEvent::MouseMove, QPointF(50, 99.5), QPointF(50, 99.5), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // 99.5 becomes 100, the first pixel of the gap; cut down to 99 it would still belong to row 0.
    EXPECT_TRUE(g.splitter.isEventOnSplitterBar(&half, row, column));

    EXPECT_EQ(g.splitter.cursor().shape(), Qt::ArrowCursor);
    send(&g.splitter, QEvent::MouseMove, {50, 102});
    EXPECT_EQ(g.splitter.cursor().shape(), Qt::SplitVCursor);
    send(&g.splitter, QEvent::MouseMove, {152, 50});
    EXPECT_EQ(g.splitter.cursor().shape(), Qt::SplitHCursor);
    send(&g.splitter, QEvent::MouseMove, {152, 102});
    EXPECT_EQ(g.splitter.cursor().shape(), Qt::SizeAllCursor);
    // A move away keeps it; entering a child resets it.
    send(&g.splitter, QEvent::MouseMove, {50, 50});
    EXPECT_EQ(g.splitter.cursor().shape(), Qt::SizeAllCursor);
    QEvent enter(QEvent::Enter);
    // Sent to the cell, not to the splitter: the reset shows that the splitter watches the events
    // of its children.
    QCoreApplication::sendEvent(g.cells[0][0], &enter);
    EXPECT_EQ(g.splitter.cursor().shape(), Qt::ArrowCursor);
    // While dragging, a child's events leave the cursor alone.
    send(&g.splitter, QEvent::MouseMove, {50, 102});
    send(&g.splitter, QEvent::MouseButtonPress, {50, 102});
    QCoreApplication::sendEvent(g.cells[1][1], &enter);
    EXPECT_EQ(g.splitter.cursor().shape(), Qt::SplitVCursor);
    send(&g.splitter, QEvent::MouseButtonRelease, {50, 102});
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&g.splitter, &leave);
    EXPECT_EQ(g.splitter.cursor().shape(), Qt::ArrowCursor);
    // Moving a child resets it too.
    send(&g.splitter, QEvent::MouseMove, {152, 50});
    EXPECT_EQ(g.splitter.cursor().shape(), Qt::SplitHCursor);
    // Moving a visible widget sends its move event at once, so the cursor can be checked without
    // handling pending events.
    g.cells[1][1]->move(g.cells[1][1]->pos() + QPoint(1, 0));
    EXPECT_EQ(g.splitter.cursor().shape(), Qt::ArrowCursor);
}

// A gap needs a neighbour on both sides. The widget at (1, 1) leaves row 0 and column 0 empty, so
// no bar may be found anywhere.
TEST(WidgetsSplitter, OneChildHasNoGap)
{
    GridSplitter splitter;
    auto* only = new QWidget();
    splitter.grid()->addWidget(only, 1, 1);
    splitter.resize(100, 100);
    splitter.show();
    QApplication::processEvents();
    int row = 0;
    int column = 0;
    // Steps of 3 starting just outside the widget: a bar 5 pixels wide could not slip between two
    // probes.
    for (int y = -2; y < 104; y += 3) {
        for (int x = -2; x < 104; x += 3) {
            QMouseEvent event(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), Qt::NoButton, Qt::NoButton,
                              Qt::NoModifier);
            EXPECT_FALSE(splitter.isEventOnSplitterBar(&event, row, column)) << x << "," << y;
        }
    }
    GridSplitter empty;
    QMouseEvent event(QEvent::MouseMove, QPointF(1, 1), QPointF(1, 1), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    EXPECT_FALSE(empty.isEventOnSplitterBar(&event, row, column));
    EXPECT_EQ(row, -1);
    EXPECT_EQ(column, -1);
}

// For resetGrid an index of -1 stands for all rows or all columns, and any other index for that
// one alone. The stretches 5 to 8 differ, so a value left untouched can be told from one that was
// reset.
TEST(WidgetsSplitter, ResetAndRemove)
{
    Grid g;
    QGridLayout* grid = g.splitter.grid();
    grid->setRowStretch(0, 5);
    grid->setRowStretch(1, 6);
    grid->setColumnStretch(0, 7);
    grid->setColumnStretch(1, 8);
    g.splitter.resetGrid(-1, 1);
    EXPECT_EQ(g.row(0), 10000);
    EXPECT_EQ(g.row(1), 10000);
    EXPECT_EQ(g.column(0), 7);
    EXPECT_EQ(g.column(1), 10000);
    g.splitter.resetGrid(0, -1);
    EXPECT_EQ(g.column(0), 10000);

    // A spanning item, a spacer and a nested layout besides the widgets.
    auto* wide = new QWidget();
    grid->addWidget(wide, 2, 0, 1, 2);
    grid->addItem(new QSpacerItem(10, 10), 3, 0);
    auto* nested = new QGridLayout();
    grid->addLayout(nested, 3, 1);
    // Empties the layout but keeps the widgets alive as children of the splitter, which still
    // deletes them in the end.
    g.splitter.removeAllChildren();
    EXPECT_EQ(grid->count(), 0);
    EXPECT_EQ(wide->parent(), &g.splitter);
    EXPECT_EQ(g.cells[1][1]->parent(), &g.splitter);
    // They can go back in.
    grid->addWidget(g.cells[0][0], 0, 0);
    // Qt refuses a layout that already has a parent, so the count of 2 below also shows that the
    // removal detached the nested layout without deleting it.
    grid->addLayout(nested, 1, 0);
    EXPECT_EQ(grid->count(), 2);
    // A child deleted while the splitter lives is forgotten.
    delete g.cells[1][1];
    g.cells[1][1] = nullptr;
    QEvent enter(QEvent::Enter);
    // Nothing is checked afterwards; the event to the remaining cell just has to pass without the
    // splitter touching the deleted one.
    QCoreApplication::sendEvent(g.cells[0][1], &enter);
}

// The two colours appear nowhere else in the picture, so a pixel tells which palette role painted
// it. The line fills the last pixel of a gap, next to the following row or column, and the rest of
// the gap shows the window colour.
TEST(WidgetsSplitter, GapLines)
{
    const QPalette saved = QApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Window, QColor(200, 10, 10));
    palette.setColor(QPalette::Shadow, QColor(10, 10, 200));
    QApplication::setPalette(palette);
    {
        Grid g;
        const QImage image = g.splitter.grab().toImage();
        // Also makes sure that the picture is not scaled, since the pixel positions below are
        // those of the widget.
        ASSERT_EQ(image.size(), QSize(305, 205));
        const QRgb window = QColor(200, 10, 10).rgb();
        const QRgb shadow = QColor(10, 10, 200).rgb();
        // Above row 1 (y = 104) and left of column 1 (x = 154).
        EXPECT_EQ(image.pixel(50, 104), shadow);
        EXPECT_EQ(image.pixel(250, 104), shadow);
        EXPECT_EQ(image.pixel(154, 50), shadow);
        EXPECT_EQ(image.pixel(154, 180), shadow);
        EXPECT_EQ(image.pixel(50, 102), window);
        EXPECT_EQ(image.pixel(152, 50), window);
        EXPECT_EQ(image.pixel(50, 50), window);
        EXPECT_EQ(image.pixel(50, 0), window);
        EXPECT_EQ(image.pixel(0, 50), window);
    }
    // The palette belongs to the whole application, so it is put back for the tests that follow,
    // once the grid is gone.
    QApplication::setPalette(saved);
}

} // namespace
