// SPDX-License-Identifier: MIT
#pragma once

#include "gui/views/view.h"
#include "model/imagecache.h"

#include <QPixmap>

class QImage;

namespace desktop {

// `image` scaled smoothly to the largest size with its aspect ratio that fits the box; with
// `enlarge`, small images grow to fill it.
QPixmap scaledPixmap(const QImage& image, int maxWidth, int maxHeight, bool enlarge);

// The current file's image, rotated and scaled to fit, with the keys and clicks that step, tag
// and toggle full-screen viewing. The scaled pixmap is rebuilt only when the current row, the
// size or the row's rotation changed; the image comes from the shared full-image cache.
class MainImageView final : public View
{
    Q_OBJECT

public:
    MainImageView(MainWindow* mainWindow, FileList* list, ImageCache* imageCache);
    Q_DISABLE_COPY_MOVE(MainImageView)

    // Shows this view as the main window's full-screen window, black around the image.
    void startFullScreen();
    // What the view says instead of an image while the list is empty; empty otherwise.
    QString emptyListHint() const;

    void fileListEntryChanged(FileList* list, int row) override;

public slots:
    void onCurrentChanged();

protected:
    void timerEvent(QTimerEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void rebuildPixmap(int width, int height);

    ImageCache* imageCache;
    // A single click waits this long for a second one before it steps.
    static constexpr int clickDelay = 200;
    // Keeps a long hint off the view's edges.
    static constexpr int hintMargin = 8;
    int clickTimer = 0;
    bool dirty = true;
    bool fullScreen = false;
    ImageCache::Handle imageHandle;
    QPixmap pixmap;
};

// First, Previous, Next and Last buttons in a centred row.
class VCRView final : public View
{
    Q_OBJECT

public:
    VCRView(MainWindow* mainWindow, FileList* list);
    Q_DISABLE_COPY_MOVE(VCRView)

public slots:
    void onFirst();
    void onPrev();
    void onNext();
    void onLast();
};

} // namespace desktop
