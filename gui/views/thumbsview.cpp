// SPDX-License-Identifier: MIT
#include "gui/views/thumbsview.h"

#include "gui/mainwindow.h"
#include "gui/views/listviews.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <iterator>

namespace desktop {

namespace {

// A small picture frame torn across, centred in `box`: the file's thumbnail could not be made.
void drawBrokenMark(QPainter* painter, const QRect& box)
{
    const QRect frame(box.center().x() - 17, box.center().y() - 13, 34, 26);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(Qt::darkGray, 2.0));
    painter->drawRect(frame);
    const QPointF tear[] = {
        {frame.left() + 20.0, frame.top() - 3.0},    {frame.left() + 14.0, frame.top() + 8.0},
        {frame.left() + 21.0, frame.top() + 13.0},   {frame.left() + 13.0, frame.top() + 20.0},
        {frame.left() + 17.0, frame.bottom() + 3.0},
    };
    painter->setPen(QPen(QColor(170, 40, 40), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->drawPolyline(tear, int(std::size(tear)));
    painter->restore();
}

} // namespace

ThumbsDelegate::ThumbsDelegate(FileList* list, ThreadedThumbCache* thumbCache)
    : QAbstractItemDelegate(nullptr), list(list), thumbCache(thumbCache)
{}

ThumbsDelegate::~ThumbsDelegate() = default;

QSize ThumbsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(cellWidth, cellHeight);
}

void ThumbsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const
{
    const QRect& cell = option.rect;
    const int left = cell.left();
    const int top = cell.top();
    const int width = cell.right() - left + 1;
    const EntryHandle entry = list->entryAt(index.row());

    painter->eraseRect(QRectF(cell));
    painter->drawText(QRect(left, top + 120, width, 20), Qt::AlignHCenter | Qt::AlignTop,
                      entry->name());
    if (option.state & QStyle::State_Selected) {
        painter->setPen(QPen(QBrush(Qt::black), 4.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        const QRect frame(left + 2, top + 2, 149, 176);
        painter->drawRects(&frame, 1);
    }

    bool wouldBlock = false;
    const bool loaded = entry->isItemLoaded(&wouldBlock);
    QString tags;
    if (!loaded) {
        list->requestItemLoad(entry->path(), index.row());
        tags = QStringLiteral("loading...");
    } else {
        for (const QString& tag : entry->item().tags) {
            if (!tags.isEmpty())
                tags += QLatin1Char(' ');
            tags += tag;
        }
    }
    if (!tags.isEmpty())
        painter->drawText(QRect(left, top + 140, width, 20), Qt::AlignHCenter | Qt::AlignTop,
                          tags);
    if (!loaded)
        return;
    if (entry->isUnreadable()) {
        drawBrokenMark(painter, QRect(left + 5, top + 5, 133, 100));
        return;
    }

    const QString hash = entry->hash();
    PixmapCache::Handle thumb;
    const auto shown = shownThumbs.find(hash);
    if (shown != shownThumbs.end()) {
        thumb = shown->second;
    } else {
        thumb = thumbCache->getThumb(entry->path(), hash, entry->rotation(), viewThumbWidth,
                                     viewThumbHeight, list, index.row());
        if (thumb.isEmpty())
            return;
        shownThumbs.emplace(hash, thumb);
    }
    if (thumb->isNull()) {
        drawBrokenMark(painter, QRect(left + 5, top + 5, 133, 100));
        return;
    }
    const int w = thumb->width();
    const int h = thumb->height();
    painter->drawPixmap(
        QRectF(left + (133 - w / 2) / 2 + 5, top + (100 - h / 2) / 2 + 5, w / 2, h / 2), *thumb,
        QRectF());
}

ThumbsView::ThumbsView(MainWindow* mainWindow, FileList* list, ThreadedThumbCache* thumbCache,
                       bool wrap, bool openWindowOnActivate)
    : View(mainWindow, list), delegate(list, thumbCache), listView(new MyListView(this)),
      openWindowOnActivate(openWindowOnActivate)
{
    auto* row = new QHBoxLayout(this);
    row->addWidget(listView, 0);
    listView->setFlow(QListView::LeftToRight);
    if (wrap) {
        listView->setWrapping(true);
        listView->setSelectionRectVisible(true);
    } else {
        // A strip shows whole cells: one row plus its sideways scroll bar.
        listView->setMinimumHeight(ThumbsDelegate::cellHeight +
                                   style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                                   2 * listView->frameWidth() + 2);
    }
    listView->setUniformItemSizes(true);
    // The delegate's size hint is a constant.
    listView->setFixedCellSize(true);
    listView->setResizeMode(QListView::Adjust);
    listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listView->setItemDelegate(&delegate);
    listView->setModel(list);
    listView->setSelectionModel(list->selectionModel());
    setWindowTitle(QStringLiteral("Thumbnails"));
    takeImageKeys(listView, wrap ? KeyPlace::ItemGrid : KeyPlace::Strip);
    connect(listView, &QAbstractItemView::activated, this, &ThumbsView::onActivated);
}

int ThumbsView::widthForColumns(int columns) const
{
    const QMargins margins = layout()->contentsMargins();
    // The list wraps a cell that would end on the last pixel column, hence the one more.
    const int cellsWidth =
        columns * ThumbsDelegate::cellWidth + (columns + 1) * listView->spacing() + 1;
    return margins.left() + 2 * listView->frameWidth() + cellsWidth +
           style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                listView->verticalScrollBar()) +
           margins.right();
}

void ThumbsView::onActivated(const QModelIndex&)
{
    if (!openWindowOnActivate)
        return;
    MainWindow* window = mainWindow->openWindow(ImageViewLayout);
    window->setWindowState(window->windowState() ^ Qt::WindowMaximized);
    window->show();
}

void ThumbsView::fileListEntryChanged(FileList* list, int row)
{
    const EntryHandle entry = list->entryAt(row);
    // A cell shows a thumbnail only once the item is loaded, so an entry whose item is not
    // loaded yet has nothing to drop, and need not be hashed here.
    bool wouldBlock = false;
    if (entry->isItemLoaded(&wouldBlock))
        delegate.forgetThumb(entry->hash());
    update();
}

void ThumbsView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(mainWindow);
    mainWindow->addSelectionActions(&menu);
    menu.exec(event->globalPos());
}

} // namespace desktop
