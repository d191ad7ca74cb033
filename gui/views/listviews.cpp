// SPDX-License-Identifier: MIT
#include "gui/views/listviews.h"

#include "gui/viewhost.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QTableView>
#include <QTextStream>
#include <QWheelEvent>

namespace desktop {

InfoView::InfoView(FileList* list, ImageCache* imageCache)
    : View(list), imageCache(imageCache), label(new QLabel)
{
    auto* row = new QHBoxLayout(this);
    row->addWidget(label, 0);
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &InfoView::onCurrentChanged);
    connect(list, &QAbstractItemModel::dataChanged, this, &InfoView::onCurrentChanged);
    onCurrentChanged();
}

QString InfoView::text() const
{
    return label->text();
}

void InfoView::onCurrentChanged()
{
    FileList* list = fileList();
    const int row = list->currentIndex();
    if (row < 0 || row >= list->rowCount())
        return;
    const EntryHandle entry = list->entryAt(row);

    QString line;
    QTextStream stream(&line);
    stream << '#' << row + 1 << '/' << list->rowCount() << "  " << entry->name();
    // The file's own size, also when the cache holds it decoded smaller. Without a decoded image
    // the header tells it: decoding here would hold up every step.
    const QSize size = imageCache->contains(entry->path())
                           ? imageCache->handleFor(entry->path())->fullSize()
                           : imageFileSize(entry->path());
    stream.setRealNumberPrecision(2);
    stream << ' ' << size.width() << 'x' << size.height() << " ("
           << double(qint64(size.width()) * size.height()) / 1000000.0 << "MP)";
    stream << " {";
    for (const QString& tag : entry->item().tags)
        stream << ' ' << tag;
    stream << " }";
    stream.flush();
    fileLine = line;
    showLine();
}

void InfoView::showZoomLevel(const QString& level)
{
    zoomLevel = level;
    showLine();
}

void InfoView::showLine()
{
    label->setText(zoomLevel.isEmpty() ? fileLine : fileLine + QStringLiteral("  ") + zoomLevel);
}

ListView::ListView(ViewHost* mainWindow, FileList* list)
    : View(mainWindow, list), tableView(new QTableView(this))
{
    auto* row = new QHBoxLayout(this);
    row->addWidget(tableView, 0);
    tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSortingEnabled(true);
    tableView->setModel(list);
    tableView->setSelectionModel(list->selectionModel());
    const int widths[FileList::ColumnCount] = {150, 100, 150, 50, 300};
    for (int column = 0; column < FileList::ColumnCount; ++column)
        tableView->setColumnWidth(column, widths[column]);
    setWindowTitle(QStringLiteral("File List"));
    takeImageKeys(tableView, KeyPlace::ItemGrid);

    // Runs after the table's own sort: a sort whose reading of the tags was cancelled leaves the
    // rows as they were, and so the header shows the order they are in.
    QHeaderView* header = tableView->horizontalHeader();
    sortedColumn = header->sortIndicatorSection();
    sortedOrder = header->sortIndicatorOrder();
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [this, header, list](int column, Qt::SortOrder order) {
                if (!list->isLastSortCancelled()) {
                    sortedColumn = column;
                    sortedOrder = order;
                    return;
                }
                const QSignalBlocker unsorted(header);
                header->setSortIndicator(sortedColumn, sortedOrder);
            });
}

void ListView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(mainWindow->menuParent());
    mainWindow->addSelectionActions(&menu);
    menu.exec(event->globalPos());
}

} // namespace desktop

namespace {

// More cells than a screen holds, even of small thumbnails.
constexpr int manyRows = 512;

} // namespace

MyListView::MyListView(QWidget* parent) : QListView(parent)
{}

void MyListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QList<int>& roles)
{
    if (!fixedCellSize) {
        QListView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Rows, columns and sizes are unchanged, so the layout stands: repaint the cells without it.
    // The base repaints the cells of the given indexes, and a cell is the index of the shown
    // column, while the list announces its changes in another column.
    if (topLeft.parent() != rootIndex()) {
        QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // Beyond a screenful the base's repaint asks the rectangle of every changed cell: the whole
    // viewport is repainted instead, as for a sort or a change of every row's tags.
    if (bottomRight.row() - topLeft.row() >= manyRows) {
        viewport()->update();
        return;
    }
    QAbstractItemView::dataChanged(model()->index(topLeft.row(), modelColumn(), rootIndex()),
                                   model()->index(bottomRight.row(), modelColumn(), rootIndex()),
                                   roles);
}

QRegion MyListView::visualRegionForSelection(const QItemSelection& selection) const
{
    qsizetype rows = 0;
    for (const QItemSelectionRange& range : selection)
        rows += range.height();
    return rows >= manyRows ? QRegion(viewport()->rect())
                            : QListView::visualRegionForSelection(selection);
}

void MyListView::wheelEvent(QWheelEvent* event)
{
    QWheelEvent halved(event->position(), event->globalPosition(), event->pixelDelta() / 2,
                       event->angleDelta() / 2, event->buttons(), event->modifiers(),
                       event->phase(), event->inverted(), event->source());
    // Through QListView, which turns the wheel sideways in a one-row strip.
    QListView::wheelEvent(&halved);
}

void MyListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // A resize moves the cells to other rows; the one the user is at stays in sight.
    const QModelIndex current = currentIndex();
    if (current.isValid())
        scrollTo(current);
}
