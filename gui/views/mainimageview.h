// SPDX-License-Identifier: MIT
#pragma once

#include "gui/views/picturezoom.h"
#include "gui/views/view.h"
#include "model/imagecache.h"
#include "model/pictureloader.h"

#include <QList>
#include <QPixmap>

#include <functional>
#include <vector>

class QImage;

namespace desktop {

// `image` scaled smoothly to the largest size with its aspect ratio that fits the box; with
// `enlarge`, small images grow to fill it.
QPixmap scaledPixmap(const QImage& image, int maxWidth, int maxHeight, bool enlarge);

// The current file's image, rotated and scaled to fit, with the keys and clicks that step, tag
// and toggle full-screen viewing. The picture is prepared off the GUI thread by the shared
// picture loader, from the shared full-image cache, when the current row, the size or the row's
// rotation changed; until it arrives the file's thumbnail stands in when the thumbnail cache
// holds it, else the last picture stays. The pictures of the files a step reaches next (the
// next, wrapping, and the previous) are prepared too, so that a step shows its image in one
// paint; at most those three are kept. Zoomed, the view shows the current file from a full-size
// picture, also prepared off the GUI thread (the fitted picture, enlarged, stands in meanwhile),
// held only while zoomed and charged to the image cache's budget; a step keeps the zoom level
// and the spot.
class MainImageView final : public View, public PictureClient
{
    Q_OBJECT

public:
    MainImageView(ViewHost* mainWindow, FileList* list, ImageCache* imageCache);
    ~MainImageView() override;
    Q_DISABLE_COPY_MOVE(MainImageView)

    void pictureReady(const PictureKey& key, const QImage& picture, QSize fullSize,
                      const QString& failure) override;
    // Whether what is painted is the picture of the current file at the view's present size.
    bool showsCurrent() const;
    // Whether the view is zoomed and paints the current file from its full-size picture.
    bool showsFullSize() const;
    const PictureZoom& pictureZoom() const { return zoom; }
    // Whether what is painted is the current file at all: its picture, or its thumbnail
    // standing in while the picture is prepared.
    bool showsCurrentFile() const;

    // Shows this view as the main window's full-screen window, black around the image.
    void startFullScreen();
    // What the view says instead of an image while the list is empty; empty otherwise.
    QString emptyListHint() const;
    // Says why the file at `path`, which the user asked for, is not shown, until a row becomes
    // current.
    void showRefusedFile(const QString& path, const QString& reason);
    // What the view says instead of the file it was to show: that file's name and why it is not
    // shown (it did not decode, or it is not listed); empty otherwise.
    QString cannotShowHint() const;

    void fileListEntryChanged(FileList* list, int row) override;

public slots:
    void onCurrentChanged();

signals:
    // The zoom level as the information line says it ("100 %"); empty when fitted.
    void zoomChanged(const QString& level);

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    struct Prepared
    {
        PictureKey key;
        QPixmap pixmap;
        // The file's size turned, at 100 %.
        QSize fullSize;
        // Why the file did not decode; empty when `pixmap` shows it.
        QString failure;
    };
    struct FullPicture
    {
        PictureKey key;
        QImage picture;
        QSize fullSize;
        ImageCache::Charge charge;
    };

    // Shows the current file's picture when it is prepared and asks for what is missing.
    void refresh(QSize viewSize);
    void showPicture(const Prepared& picture);
    // Shows the current file's thumbnail, when the thumbnail cache holds it, enlarged to the
    // view: a decode takes longer than a quick step leaves, and a blurred picture of the right
    // file tells more than a sharp one of the last.
    void showPreview(FileEntry* entry, QSize viewSize);
    bool isWanted(const PictureKey& key) const;
    // What a file is decoded to fit: the screen, or the view when it is larger.
    QSize decodeBox() const;

    // Runs `command` when it zooms or pans; false for the other commands.
    bool runZoomCommand(ImageCommand command);
    // Zooms or pans through `change`, given the current picture's size and the view's (device
    // pixels), and repaints.
    void changeZoom(const std::function<void(QSizeF picture, QSizeF view)>& change);
    // Whether `full` is the current file's full-size picture.
    bool holdsFullSize() const;
    // The current file's size at 100 %, turned; empty while nothing of it has arrived.
    QSize currentFullSize() const;
    // Where a key zooms around: the pointer over the picture, else the view's centre (device
    // pixels).
    QPointF keyAnchor() const;
    QPointF devicePoint(QPointF point) const;
    void cancelClick();
    void drawZoomed(QPainter& painter, QRect area);

    ImageCache* imageCache;
    PictureLoader* pictureLoader;
    // A single click waits this long for a second one before it steps.
    static constexpr int clickDelay = 200;
    // Keeps a long hint off the view's edges.
    static constexpr int hintMargin = 8;
    int clickTimer = 0;
    bool dirty = true;
    bool fullScreen = false;
    ImageCache::Handle imageHandle;
    QPixmap pixmap;
    // What `pixmap` shows, and what the view should show.
    PictureKey shownKey;
    PictureKey currentKey;
    // What `pixmap` stands in for while it is a thumbnail; empty otherwise.
    PictureKey previewKey;
    // Why the file of `shownKey` did not decode; empty when it did.
    QString shownFailure;
    // A file asked for that is not in the list, and why; shown while no row is current.
    QString refusedPath;
    QString refusedReason;
    // The current file, its full-size picture when zoomed, and its neighbours, in that order.
    QList<PictureKey> wantedKeys;
    std::vector<Prepared> prepared;
    // The size `pixmap` stands for at 100 %; empty for a thumbnail.
    QSize shownFullSize;
    PictureZoom zoom;
    // The current file's, while zoomed; its key's path is empty otherwise.
    FullPicture full;
    // Where the left button went down and last was; whether it has moved far enough to drag.
    QPoint pressPosition;
    QPoint dragPosition;
    bool dragging = false;
    // Ctrl+wheel turns not yet used for a zoom step, in eighths of a degree.
    int wheelAngle = 0;
};

// First, Previous, Next and Last buttons in a centred row.
class VCRView final : public View
{
    Q_OBJECT

public:
    VCRView(ViewHost* mainWindow, FileList* list);
    Q_DISABLE_COPY_MOVE(VCRView)

public slots:
    void onFirst();
    void onPrev();
    void onNext();
    void onLast();
};

} // namespace desktop
