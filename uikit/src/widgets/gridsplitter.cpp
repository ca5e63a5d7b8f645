/*
 * Turns drags on the gaps between grid cells into new stretch factors. A press records which gap
 * was hit, each move then divides the combined stretch of the two neighbours at the pointer, and a
 * release ends the drag; without a drag, moves only choose the cursor. The hit test and the
 * painting both take an item's rectangle from itemArea. Hosts should call resetGrid after adding
 * widgets, as new rows and columns start with stretch 0.
 */
#include "gridsplitter.h"

#include <QChildEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {

// A large value gives fine steps: when a pair with 20000 in total covers 400 pixels, one pixel is
// worth 50 units.
const int kDefaultStretch = 10000;
// Also the width of the strip that can be grabbed; 0 would leave the hit test no pixel.
const int kGap = 5;

// The rectangle of the layout's item from its first to its last cell.
QRect itemArea(const QGridLayout* grid, int index, int* row = nullptr, int* column = nullptr)
{
    int r = 0;
    int c = 0;
    int rowSpan = 1;
    int columnSpan = 1;
    grid->getItemPosition(index, &r, &c, &rowSpan, &columnSpan);
    if (row)
        *row = r;
    if (column)
        *column = c;
    const QRect first = grid->cellRect(r, c);
    const QRect last = grid->cellRect(r + std::max(rowSpan, 1) - 1, c + std::max(columnSpan, 1) - 1);
    return QRect(first.topLeft(), last.bottomRight());
}

// The new stretches of two neighbours whose combined extent runs from start
// to end, dragged to position: the first gets its share of the pair's total
// up to the position, each keeps at least 1 and their sum stays the total.
// Nothing changes when the extent is empty.
void splitPair(int position, int start, int end, int& first, int& second)
{
    const qint64 extent = qint64(end) - start;
    if (extent <= 0)
        return;
    const qint64 total = qint64(first) + second;
    // For example, a total of 20000 over an extent of 400, with the pointer 100 pixels in, gives
    // 5000 and 15000. Multiplying in 64 bits keeps large stretches from overflowing an int.
    qint64 share = (qint64(position) - start) * total / extent;
    if (share < 1)
        share = 1;
    qint64 a = share;
    qint64 b = total - share;
    if (share >= total) {
        a = total - 1;
        b = 1;
    }
    // Two neighbours of stretch 0 (a grid never reset) would give -1 and 1.
    first = int(std::max<qint64>(a, 1));
    second = int(std::max<qint64>(b, 1));
}

} // namespace

GridSplitterPrivate::GridSplitterPrivate(GridSplitter* splitter)
    : grid(new QGridLayout(splitter))
{
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(kGap);
    grid->setVerticalSpacing(kGap);
}

// d is still unset while the layout is being made as a child, so childEvent, which may run then,
// must not use it.
GridSplitter::GridSplitter(QWidget* parent)
    : QWidget(parent)
    , d(new GridSplitterPrivate(this))
{
    setLayout(d->grid);
    // Needed for the cursor: without tracking, moves arrive only while a button is down.
    setAttribute(Qt::WA_MouseTracking);
    // Promises Qt that each paint covers its whole area; paintEvent keeps this by filling the
    // exposed rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

GridSplitter::~GridSplitter()
{
    // The children go after this destructor; they must not reach the
    // filter of a half-destroyed splitter.
    for (QObject* child : children())
        child->removeEventFilter(this);
    // The layout is not freed here: it is the splitter's child and goes with the QWidget base.
    delete d;
    d = nullptr;
}

QGridLayout* GridSplitter::grid()
{
    return d->grid;
}

int GridSplitter::defaultStretch() const
{
    return kDefaultStretch;
}

void GridSplitter::resetGrid(int row, int column)
{
    if (row == -1) {
        for (int r = 0; r < d->grid->rowCount(); ++r)
            d->grid->setRowStretch(r, kDefaultStretch);
    } else {
        d->grid->setRowStretch(row, kDefaultStretch);
    }
    if (column == -1) {
        for (int c = 0; c < d->grid->columnCount(); ++c)
            d->grid->setColumnStretch(c, kDefaultStretch);
    } else {
        d->grid->setColumnStretch(column, kDefaultStretch);
    }
    update();
}

void GridSplitter::removeAllChildren()
{
    for (int r = 0; r < d->grid->rowCount(); ++r) {
        for (int c = 0; c < d->grid->columnCount(); ++c) {
            // A spanning item is found at its first cell and, once removed, no longer at the
            // others, so it is not freed twice.
            QLayoutItem* item = d->grid->itemAtPosition(r, c);
            if (!item)
                continue;
            d->grid->removeItem(item);
            // The widget (or nested layout) stays; only the wrapper of a
            // widget or a spacer, which nothing else holds, is freed.
            if (item->widget() || item->spacerItem())
                delete item;
        }
    }
}

bool GridSplitter::isDragging() const
{
    return d->draggedColumn != -1 || d->draggedRow != -1;
}

bool GridSplitter::isEventOnSplitterBar(const QMouseEvent* event, int& row, int& column)
{
    const QPoint p = event->position().toPoint();
    // Set before any return, because mousePressEvent stores both results as the drag state without
    // looking at the return value.
    row = -1;
    column = -1;
    const QGridLayout* grid = d->grid;
    if (grid->count() == 0)
        return false;
    // Items are tested first, so a gap bridged by a spanning item cannot be grabbed inside that
    // item.
    for (int i = 0; i < grid->count(); ++i) {
        if (itemArea(grid, i).contains(p))
            return false;
    }
    if (grid->count() == 1)
        return false;
    for (int r = 0; r + 1 < grid->rowCount(); ++r) {
        // Strictly between the cells: with a bottom of 99 and the next top at 105, y from 100 to
        // 104 hits.
        if (p.y() > grid->cellRect(r, 0).bottom() && p.y() < grid->cellRect(r + 1, 0).top()) {
            row = r;
            break;
        }
    }
    for (int c = 0; c + 1 < grid->columnCount(); ++c) {
        if (p.x() > grid->cellRect(0, c).right() && p.x() < grid->cellRect(0, c + 1).left()) {
            column = c;
            break;
        }
    }
    return row != -1 || column != -1;
}

bool GridSplitter::eventFilter(QObject* watched, QEvent* event)
{
    // A child without a cursor of its own would show the splitter's resize cursor, so it is
    // dropped here, except during a drag. Move is a widget's change of position, not a mouse move.
    if (watched != this && !isDragging() && (event->type() == QEvent::Enter || event->type() == QEvent::Move))
        unsetCursor();
    return false;
}

void GridSplitter::childEvent(QChildEvent* event)
{
    // A removed child may be half destroyed already: removing a filter it
    // never had (a non-widget child) changes nothing.
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
    else if (event->removed())
        event->child()->removeEventFilter(this);
}

void GridSplitter::mousePressEvent(QMouseEvent* event)
{
    isEventOnSplitterBar(event, d->draggedRow, d->draggedColumn);
    QWidget::mousePressEvent(event);
}

void GridSplitter::mouseReleaseEvent(QMouseEvent* event)
{
    d->draggedColumn = -1;
    d->draggedRow = -1;
    QWidget::mouseReleaseEvent(event);
}

void GridSplitter::mouseMoveEvent(QMouseEvent* event)
{
    QGridLayout* grid = d->grid;
    const QPoint p = event->position().toPoint();
    if (d->draggedRow != -1) {
        const int r = d->draggedRow;
        int first = grid->rowStretch(r);
        int second = grid->rowStretch(r + 1);
        splitPair(p.y(), grid->cellRect(r, 0).top(), grid->cellRect(r + 1, 0).bottom(), first, second);
        grid->setRowStretch(r, first);
        grid->setRowStretch(r + 1, second);
    }
    if (d->draggedColumn != -1) {
        const int c = d->draggedColumn;
        int first = grid->columnStretch(c);
        int second = grid->columnStretch(c + 1);
        splitPair(p.x(), grid->cellRect(0, c).left(), grid->cellRect(0, c + 1).right(), first, second);
        grid->setColumnStretch(c, first);
        grid->setColumnStretch(c + 1, second);
    }
    // A drag goes on when the pointer leaves the gap, so the hit test below is skipped and the
    // cursor stays.
    if (isDragging()) {
        QWidget::mouseMoveEvent(event);
        update();
        return;
    }
    int row = -1;
    int column = -1;
    if (isEventOnSplitterBar(event, row, column)) {
        if (row != -1 && column != -1)
            setCursor(Qt::SizeAllCursor);
        else if (column != -1)
            setCursor(Qt::SplitHCursor);
        else
            setCursor(Qt::SplitVCursor);
    }
    QWidget::mouseMoveEvent(event);
}

void GridSplitter::leaveEvent(QEvent* event)
{
    unsetCursor();
    QWidget::leaveEvent(event);
}

void GridSplitter::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    const QPalette palette = QGuiApplication::palette();
    QPainter painter(this);
    painter.fillRect(event->rect(), palette.color(QPalette::Window));
    painter.setPen(QPen(palette.color(QPalette::Shadow), 1, Qt::SolidLine));
    const QGridLayout* grid = d->grid;
    for (int i = 0; i < grid->count(); ++i) {
        int row = 0;
        int column = 0;
        const QRect area = itemArea(grid, i, &row, &column);
        const int x1 = area.left();
        const int y1 = area.top();
        const int x2 = area.right();
        const int y2 = area.bottom();
        // The lines lie one pixel outside the item, in the gap; the first row and column have no
        // gap before them.
        if (row != 0)
            painter.drawLine(x1 - 1, y1 - 1, x2 + 1, y1 - 1);
        if (column != 0)
            painter.drawLine(x1 - 1, y1 - 1, x1 - 1, y2 + 1);
    }
}
