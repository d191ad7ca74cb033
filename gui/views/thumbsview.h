// SPDX-License-Identifier: MIT
#pragma once

#include "gui/views/view.h"
#include "model/thumbcache.h"

#include <QAbstractItemDelegate>

#include <map>
#include <utility>

class MyListView;

namespace desktop {

// Paints one thumbnail cell: the thumbnail halved into its box (a broken-image mark when it
// could not be made), the file name, the tags and a frame when selected. Never hashes or decodes:
// it asks the list and the thumbnail cache, which work in the background and repaint the row when
// done. Keeps the thumbnails it has painted in use, by content hash, until its view lets go of
// the rows far from the screen (keepRows), so that memory does not grow with scrolling.
class ThumbsDelegate final : public QAbstractItemDelegate
{
public:
    static constexpr int cellWidth = 153;
    static constexpr int cellHeight = 180;

    ThumbsDelegate(FileList* list, ThreadedThumbCache* thumbCache);
    ~ThumbsDelegate() override;
    Q_DISABLE_COPY_MOVE(ThumbsDelegate)

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Lets the row's cell ask the cache again, as after a rotation.
    void forgetThumb(const QString& hash) { shownThumbs.erase(hash); }
    bool isShown(const QString& hash) const { return shownThumbs.count(hash) > 0; }
    // Hands the thumbnails last painted outside rows `first` to `last` back to the cache, whose
    // bounded idle list keeps the most recent of them for a quick return.
    void keepRows(int first, int last);
    void forgetAll() { shownThumbs.clear(); }
    int shownCount() const { return int(shownThumbs.size()); }

private:
    struct ShownThumb
    {
        PixmapCache::Handle thumb;
        // The row it was last painted in.
        int row;
    };

    FileList* list;
    ThreadedThumbCache* thumbCache;
    mutable std::map<QString, ShownThumb> shownThumbs;
};

// The list as thumbnail cells: a strip that scrolls sideways, or a wrapping grid; in the
// opening grid, activating a cell opens an Image View window on it.
class ThumbsView final : public View
{
    Q_OBJECT

public:
    ThumbsView(ViewHost* mainWindow, FileList* list, ThreadedThumbCache* thumbCache, bool wrap,
               bool openWindowOnActivate);
    Q_DISABLE_COPY_MOVE(ThumbsView)

    void fileListEntryChanged(FileList* list, int row) override;
    MyListView* cells() const { return listView; }
    // The view's width that shows `columns` cells side by side beside a vertical scroll bar.
    int widthForColumns(int columns) const;
    const ThumbsDelegate& cellDelegate() const { return delegate; }
    // How many screens of cells either side of the visible ones keep their thumbnails in use.
    static constexpr int keptScreens = 3;

public slots:
    void onActivated(const QModelIndex& index);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The first and last rows whose cells the viewport shows; (0, -1) when none.
    std::pair<int, int> visibleRows() const;
    void releaseFarThumbs();

    ThumbsDelegate delegate;
    MyListView* listView;
    bool openWindowOnActivate;
};

} // namespace desktop
