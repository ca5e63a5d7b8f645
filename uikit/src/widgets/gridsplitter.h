// A widget that lays its children out on a grid and lets the user resize
// rows and columns by dragging the 5-pixel gaps between them, like a
// splitter in two directions at once. The sizes live in the stretch factors
// of the grid layout, so the split survives resizing of the whole widget.
#pragma once

#include "uikit_export.h"

#include <QWidget>

class QGridLayout;
class QMouseEvent;
class GridSplitter;

class UIKIT_EXPORT GridSplitterPrivate
{
public:
    explicit GridSplitterPrivate(GridSplitter* splitter);

    // The splitter's layout (a child of the splitter).
    QGridLayout* grid = nullptr;
    // The column gap (between c and c + 1) and the row gap (between r and
    // r + 1) being dragged; -1 when none.
    int draggedColumn = -1;
    int draggedRow = -1;
};

class UIKIT_EXPORT GridSplitter : public QWidget
{
    Q_OBJECT

public:
    explicit GridSplitter(QWidget* parent = nullptr);
    ~GridSplitter() override;
    GridSplitter(const GridSplitter&) = delete;
    GridSplitter& operator=(const GridSplitter&) = delete;

    // The layout that the host adds its widgets to.
    QGridLayout* grid();
    int defaultStretch() const;
    // Gives the row (every row for -1) and the column (every column for -1)
    // the default stretch.
    void resetGrid(int row = -1, int column = -1);
    // Takes every item out of the grid; the widgets stay the splitter's
    // children.
    void removeAllChildren();
    bool isDragging() const;
    // Whether the event is on a gap between rows (row) or columns (column),
    // both at a crossing; -1 for the direction not hit.
    bool isEventOnSplitterBar(const QMouseEvent* event, int& row, int& column);

    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void childEvent(QChildEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    GridSplitterPrivate* d;
};
