// SPDX-License-Identifier: MIT
#pragma once

#include "gui/views/view.h"
#include "model/imagecache.h"

#include <QListView>

class QLabel;
class QTableView;

namespace desktop {

// One line about the current file: its position, name, pixel size, megapixels and tags, then
// the zoom level of the image above it when that is zoomed. Keeps the last line when no row is
// current.
class InfoView final : public View
{
    Q_OBJECT

public:
    InfoView(FileList* list, ImageCache* imageCache);
    Q_DISABLE_COPY_MOVE(InfoView)

    QString text() const;
    // Says `level` ("100 %") after the line; nothing for an empty one, a fitted picture.
    void showZoomLevel(const QString& level);

public slots:
    void onCurrentChanged();

private:
    void showLine();

    ImageCache* imageCache;
    QLabel* label;
    QString fileLine;
    QString zoomLevel;
};

// The "File List" table: all five columns, sortable by a click on a header, with the main
// window's selection commands as context menu.
class ListView final : public View
{
    Q_OBJECT

public:
    ListView(ViewHost* mainWindow, FileList* list);
    Q_DISABLE_COPY_MOVE(ListView)

    QTableView* table() const { return tableView; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QTableView* tableView;
    // The order the rows were last sorted in, for the header to return to.
    int sortedColumn = 0;
    Qt::SortOrder sortedOrder = Qt::AscendingOrder;
};

} // namespace desktop

// A list view whose mouse wheel scrolls half as far, for rows of large thumbnail cells, and that
// keeps the current cell in sight when a resize moves the cells. With fixed cell sizes, a changed
// row only repaints its cell: QListView would lay out every row again for each change, which
// costs a folder's size per hashed file and delivered thumbnail.
class MyListView final : public QListView
{
public:
    explicit MyListView(QWidget* parent);
    Q_DISABLE_COPY_MOVE(MyListView)

    // Promises that the delegate's size hint is one constant size, whatever the row holds.
    void setFixedCellSize(bool fixed) { fixedCellSize = fixed; }
    bool hasFixedCellSize() const { return fixedCellSize; }

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A selection over many rows repaints the whole viewport: the base would ask the rectangle
    // of every selected cell, on screen or not.
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    bool fixedCellSize = false;
};
