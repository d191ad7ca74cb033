// SPDX-License-Identifier: MIT
#include "gui/views/thumbsview.h"

#include "gui/viewhost.h"
#include "gui/views/listviews.h"
#include "gui/windowlayout.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <iterator>

namespace desktop {

namespace {

// A small picture frame torn across, centred in `box`: the file's thumbnail could not be made.
void drawBrokenMark(QPainter* painter, const QRect& box)
{
    // The 34 by 26 frame sits around the box's centre. For the 133 by 100 thumbnail box the centre
    // is 71, 54 from the cell's corner, so the frame starts at 54, 41.
    const QRect frame(box.center().x() - 17, box.center().y() - 13, 34, 26);
    // The painter goes on to draw other cells, so the pens, brush and antialiasing set here must
    // not outlive the mark.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(Qt::darkGray, 2.0));
    painter->drawRect(frame);
    // The zigzag starts 3 pixels above the frame and ends 3 below it, so it visibly cuts right
    // through.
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

// Made without a parent because the view holds the delegate as a member. Both pointers are
// borrowed and must outlive it.
ThumbsDelegate::ThumbsDelegate(FileList* list, ThreadedThumbCache* thumbCache)
    : QAbstractItemDelegate(nullptr), list(list), thumbCache(thumbCache)
{}

ThumbsDelegate::~ThumbsDelegate() = default;

QSize ThumbsDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return QSize(cellWidth, cellHeight);
}

// Draws what is known so far and returns early at the first thing still missing; a later repaint
// starts again from the top. Although const, it updates the mutable `shownThumbs`.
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
        // With the 4 pixel pen reaching 2 pixels to either side, this frame covers 0 to 153 across
        // and 0 to 180 down, exactly one cell.
        const QRect frame(left + 2, top + 2, 149, 176);
        painter->drawRects(&frame, 1);
    }

    bool wouldBlock = false;
    const bool loaded = entry->isItemLoaded(&wouldBlock);
    QString tags;
    if (!loaded) {
        // Each paint of an unloaded cell asks again, and the placeholder takes the line where the
        // tags will go.
        list->requestItemLoad(entry->path(), index.row());
        tags = QStringLiteral("loading...");
    } else {
        for (const QString& tag : entry->item().tags) {
            // The space goes in only once there is text, so "a" and "b" give "a b" with none at
            // the ends.
            if (!tags.isEmpty())
                tags += QLatin1Char(' ');
            tags += tag;
        }
    }
    if (!tags.isEmpty())
        painter->drawText(QRect(left, top + 140, width, 20), Qt::AlignHCenter | Qt::AlignTop,
                          tags);
    // Must come before `hash()`, which could mean hashing the file on the GUI thread while the
    // item is not loaded.
    if (!loaded)
        return;
    if (entry->isUnreadable()) {
        drawBrokenMark(painter, QRect(left + 5, top + 5, 133, 100));
        return;
    }

    const QString hash = entry->hash();
    PixmapCache::Handle thumb;
    // Rows with equal content share one entry. A hit skips the cache and so ignores the entry's
    // rotation, which is why `forgetThumb` has to be called after a change.
    const auto shown = shownThumbs.find(hash);
    if (shown != shownThumbs.end()) {
        // `keepRows` judges by this row, so for duplicates the cell painted last decides whether
        // the thumbnail stays.
        shown->second.row = index.row();
        thumb = shown->second.thumb;
    } else {
        // An empty handle means the thumbnail is not ready. Nothing is stored then, so the next
        // paint asks again.
        thumb = thumbCache->getThumb(entry->path(), hash, entry->rotation(), viewThumbWidth,
                                     viewThumbHeight, list, index.row());
        if (thumb.isEmpty())
            return;
        // Stored before the null test below, so a thumbnail that could not be made is remembered
        // too and not asked for at every paint.
        shownThumbs.emplace(hash, ShownThumb{thumb, index.row()});
    }
    if (thumb->isNull()) {
        drawBrokenMark(painter, QRect(left + 5, top + 5, 133, 100));
        return;
    }
    // Half the thumbnail's size, which the cache keeps at that size in device pixels.
    const QSize size = thumb->deviceIndependentSize().toSize();
    const int w = size.width();
    const int h = size.height();
    // Centres the picture in the 133 by 100 box, 5 pixels in from the corner: one of 100 by 60
    // lands at 21, 25. The empty source rectangle stands for the whole pixmap.
    painter->drawPixmap(QRectF(left + (133 - w) / 2 + 5, top + (100 - h) / 2 + 5, w, h), *thumb,
                        QRectF());
}

// Both ends are inclusive and are only compared, so they may lie outside the list. Erasing an
// entry drops its handle.
void ThumbsDelegate::keepRows(int first, int last)
{
    std::erase_if(shownThumbs, [first, last](const auto& shown) {
        return shown.second.row < first || shown.second.row > last;
    });
}

ThumbsView::ThumbsView(ViewHost* mainWindow, FileList* list, ThreadedThumbCache* thumbCache,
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
    // Lays the cells out again on each resize, so a grid's column count follows its width.
    listView->setResizeMode(QListView::Adjust);
    listView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The item view does not take ownership of a delegate, so a member can be passed.
    listView->setItemDelegate(&delegate);
    listView->setModel(list);
    // Must follow `setModel`, which installs a selection model of its own. Sharing the list's
    // model makes a selection made here the one the tag commands act on.
    listView->setSelectionModel(list->selectionModel());
    setWindowTitle(QStringLiteral("Thumbnails"));
    takeImageKeys(listView, wrap ? KeyPlace::ItemGrid : KeyPlace::Strip);
    connect(listView, &QAbstractItemView::activated, this, &ThumbsView::onActivated);
    // A grid scrolls vertically and a strip sideways, so both bars are watched.
    for (QScrollBar* bar : {listView->verticalScrollBar(), listView->horizontalScrollBar()})
        connect(bar, &QScrollBar::valueChanged, this, &ThumbsView::releaseFarThumbs);
    // Rows are numbered anew: what the cells hold goes back to the cache, where the next paint
    // finds it at once.
    connect(list, &QAbstractItemModel::modelReset, this, [this] { delegate.forgetAll(); });
    connect(list, &QAbstractItemModel::layoutChanged, this, [this] { delegate.forgetAll(); });
}

std::pair<int, int> ThumbsView::visibleRows() const
{
    const int rows = listView->model()->rowCount();
    const QRect viewport = listView->viewport()->rect();
    if (rows == 0 || viewport.isEmpty())
        return {0, -1};
    // Cells are laid out in row order, each line of a grid below the last and a strip from left
    // to right, so their rectangles' far edges grow with the row: search for the screen's ends.
    const bool grid = listView->isWrapping();
    // Binary search for the lowest row where `isPast` holds, or `rows` when none does. It needs a
    // test that stays true once it turns true. With 10 rows and row 4 the first, it probes 5, 2,
    // 4, 3 and returns 4.
    const auto firstFrom = [&](auto isPast) {
        int low = 0;
        int high = rows;
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (isPast(listView->visualRect(listView->model()->index(middle, 0))))
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    };
    // A cell partly scrolled off still counts: one of 180 pixels whose top is at -100 has its
    // bottom at 79, inside the viewport.
    const int first = firstFrom([&](const QRect& cell) {
        return grid ? cell.bottom() >= viewport.top() : cell.right() >= viewport.left();
    });
    const int pastLast = firstFrom([&](const QRect& cell) {
        return grid ? cell.top() > viewport.bottom() : cell.left() > viewport.right();
    });
    // When no cell starts beyond the screen, `pastLast` equals `rows`, and this gives the last
    // row.
    return {first, pastLast - 1};
}

void ThumbsView::releaseFarThumbs()
{
    const auto [first, last] = visibleRows();
    // With rows 20 to 39 visible the margin is 60, so rows -40 to 99 are kept. With none visible,
    // (0, -1), the minimum of 1 gives a margin of 3 and keeps rows up to 2.
    const int margin = keptScreens * std::max(last - first + 1, 1);
    delegate.keepRows(first - margin, last + margin);
}

int ThumbsView::widthForColumns(int columns) const
{
    const QMargins margins = layout()->contentsMargins();
    // The list wraps a cell that would end on the last pixel column, hence the one more.
    const int cellsWidth =
        columns * ThumbsDelegate::cellWidth + (columns + 1) * listView->spacing() + 1;
    // Three columns without spacing need 460 pixels for the cells; the frame on both sides, the
    // scroll bar and the layout's margins are added to that.
    return margins.left() + 2 * listView->frameWidth() + cellsWidth +
           style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr,
                                listView->verticalScrollBar()) +
           margins.right();
}

void ThumbsView::onActivated(const QModelIndex&)
{
    // `buildLayout` sets this flag only for ThumbnailsLayout; activation in its other strips and
    // grids ends here.
    if (!openWindowOnActivate)
        return;
    QWidget* window = mainWindow->openWindow(ImageViewLayout);
    window->setWindowState(window->windowState() ^ Qt::WindowMaximized);
    window->show();
}

void ThumbsView::fileListEntryChanged(FileList* list, int row)
{
    const EntryHandle entry = list->entryAt(row);
    // A cell shows a thumbnail only once the item is loaded, so an entry whose item is not
    // loaded yet has nothing to drop, and need not be hashed here.
    bool wouldBlock = false;
    // Dropping the held thumbnail makes the next paint ask the cache again with the entry's
    // present rotation.
    if (entry->isItemLoaded(&wouldBlock))
        delegate.forgetThumb(entry->hash());
    update();
}

void ThumbsView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(mainWindow->menuParent());
    mainWindow->addSelectionActions(&menu);
    // Blocks until the menu closes, so a menu on the stack lives long enough.
    menu.exec(event->globalPos());
}

} // namespace desktop
