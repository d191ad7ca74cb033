// SPDX-License-Identifier: MIT
#include "gui/views/mainimageview.h"

#include "engine/fileutils.h"
#include "gui/viewhost.h"
#include "model/thumbcache.h"

#include <QApplication>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWheelEvent>

namespace desktop {

namespace {

// Whether a picture made for `made` is the one asked for by `wanted`, whose rotation may be the
// file's own, not yet known.
bool serves(const PictureKey& made, const PictureKey& wanted)
{
    return made.path == wanted.path && made.viewSize == wanted.viewSize &&
           (made.rotation == wanted.rotation || wanted.rotation < 0);
}

QString cannotShow(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot show %1: %2").arg(tavrin::fileNameOf(path), reason);
}

} // namespace

QPixmap scaledPixmap(const QImage& image, int maxWidth, int maxHeight, bool enlarge)
{
    return QPixmap::fromImage(
        fittedImage(image, image.size(), QSize(maxWidth, maxHeight), enlarge));
}

MainImageView::MainImageView(ViewHost* mainWindow, FileList* list, ImageCache* imageCache)
    : View(mainWindow, list), imageCache(imageCache), pictureLoader(&mainWindow->pictureLoader())
{
    setMinimumSize(320, 200);
    setFocusPolicy(Qt::ClickFocus);
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainImageView::onCurrentChanged);
    connect(list, &QAbstractItemModel::modelReset, this, &MainImageView::onCurrentChanged);
}

MainImageView::~MainImageView()
{
    pictureLoader->forget(this);
}

void MainImageView::onCurrentChanged()
{
    dirty = true;
    update();
}

void MainImageView::fileListEntryChanged(FileList* list, int row)
{
    if (row == list->currentIndex()) {
        dirty = true;
        update();
    }
}

void MainImageView::startFullScreen()
{
    fullScreen = true;
    dirty = true;
    setWindowState(windowState() | Qt::WindowFullScreen);
    show();
    setFocus(Qt::OtherFocusReason);
}

QString MainImageView::emptyListHint() const
{
    const FileList* list = fileList();
    // A list never filled names no folder yet.
    if (list->rowCount() > 0 || list->baseDir().isEmpty())
        return QString();
    const QString folder = QDir::toNativeSeparators(QFileInfo(list->baseDir()).absoluteFilePath());
    if (!QFileInfo::exists(list->baseDir()))
        return QStringLiteral("%1 does not exist").arg(folder);
    if (!list->filterText().isEmpty())
        return QStringLiteral("No images in %1 match %2").arg(folder, list->filterText());
    return QStringLiteral("No images in %1").arg(folder);
}

void MainImageView::showRefusedFile(const QString& path, const QString& reason)
{
    refusedPath = path;
    refusedReason = reason;
    update();
}

QString MainImageView::cannotShowHint() const
{
    if (!refusedPath.isEmpty())
        return cannotShow(refusedPath, refusedReason);
    if (pixmap.isNull() && !shownFailure.isEmpty())
        return cannotShow(shownKey.path, shownFailure);
    return QString();
}

void MainImageView::resizeEvent(QResizeEvent*)
{
    dirty = true;
}

QSize MainImageView::decodeBox() const
{
    const QScreen* shownOn = screen();
    const QSize screenSize = shownOn ? shownOn->size() * shownOn->devicePixelRatio() : QSize();
    return screenSize.expandedTo(size() * devicePixelRatio());
}

void MainImageView::refresh(QSize viewSize)
{
    FileList* list = fileList();
    const int row = list->currentIndex();
    const int count = list->rowCount();
    // Without a current row the last image stays on screen.
    if (row < 0 || row >= count)
        return;
    refusedPath.clear();
    refusedReason.clear();
    const EntryHandle entry = list->entryAt(row);
    currentKey = PictureKey{entry->path(), entry->rotation(), viewSize};
    wantedKeys = {currentKey};
    if (!zoom.isFitted())
        wantedKeys.append(PictureKey::fullSize(currentKey.path, currentKey.rotation));
    // Where a step goes next: Space wraps to the first row, Backspace stops at it.
    for (const int neighbour : {row + 1 < count ? row + 1 : 0, row - 1}) {
        if (neighbour < 0 || neighbour == row)
            continue;
        const EntryHandle other = list->entryAt(neighbour);
        // Its rotation may need hashing the file, which is not done here: the picture is made
        // with the file's own rotation, right unless the catalogue turns it.
        bool wouldBlock = false;
        const int rotation = other->isItemLoaded(&wouldBlock) ? other->rotation() : -1;
        const PictureKey key{other->path(), rotation, viewSize};
        if (!wantedKeys.contains(key))
            wantedKeys.append(key);
    }

    std::erase_if(prepared, [this](const Prepared& p) { return !isWanted(p.key); });
    // Fitted again, or moved on: the full-size picture goes at once.
    if (!full.key.path.isEmpty() && !isWanted(full.key))
        full = FullPicture();
    QList<PictureKey> missing;
    for (const PictureKey& key : std::as_const(wantedKeys)) {
        if (key.isFullSize()) {
            if (full.key != key)
                missing.append(key);
            continue;
        }
        const auto found = std::find_if(prepared.begin(), prepared.end(),
                                        [&key](const Prepared& p) { return serves(p.key, key); });
        if (found == prepared.end())
            missing.append(key);
        else if (key == currentKey)
            showPicture(*found);
    }
    // A picture of this file at another size or turn is better than a thumbnail of it.
    if (shownKey.path != currentKey.path)
        showPreview(entry.get(), viewSize);
    pictureLoader->request(this, missing, decodeBox());
}

void MainImageView::showPreview(FileEntry* entry, QSize viewSize)
{
    // Without its item the thumbnail has no name, and loading the item may hash the file here.
    bool wouldBlock = false;
    if (!entry->isItemLoaded(&wouldBlock))
        return;
    ThreadedThumbCache& thumbs = mainWindow->thumbCache();
    const QString hash = entry->hash();
    const int rotation = entry->rotation();
    if (!thumbs.containsThumb(hash, rotation, viewThumbWidth, viewThumbHeight))
        return;
    const PixmapCache::Handle thumb = thumbs.getThumb(
        entry->path(), hash, rotation, viewThumbWidth, viewThumbHeight, nullptr, -1);
    if (thumb.isEmpty() || thumb->isNull())
        return;
    // The thumbnail is turned already.
    pixmap = scaledPixmap(thumb->toImage(), viewSize.width(), viewSize.height(), true);
    shownFullSize = QSize();
    shownKey = PictureKey();
    shownFailure.clear();
    previewKey = currentKey;
    imageHandle.release();
}

void MainImageView::showPicture(const Prepared& picture)
{
    pixmap = picture.pixmap;
    shownFullSize = picture.fullSize;
    shownKey = picture.key;
    shownFailure = picture.failure;
    previewKey = PictureKey();
    // Kept in use while shown, so that a resize finds it in the cache.
    imageHandle = imageCache->contains(shownKey.path) ? imageCache->handleFor(shownKey.path)
                                                      : ImageCache::Handle();
}

bool MainImageView::isWanted(const PictureKey& key) const
{
    return std::any_of(wantedKeys.begin(), wantedKeys.end(),
                       [&key](const PictureKey& wanted) { return serves(key, wanted); });
}

void MainImageView::pictureReady(const PictureKey& key, const QImage& picture, QSize fullSize,
                                 const QString& failure)
{
    if (!isWanted(key))
        return;
    if (key.isFullSize()) {
        // Painted as it is: a pixmap would copy it on this thread.
        full = FullPicture();
        full = FullPicture{key, picture, fullSize, imageCache->charge(picture.sizeInBytes())};
        update();
        return;
    }
    std::erase_if(prepared, [&key](const Prepared& p) { return p.key == key; });
    prepared.push_back(Prepared{key, picture.isNull() ? QPixmap() : QPixmap::fromImage(picture),
                                fullSize, failure});
    if (key == currentKey) {
        showPicture(prepared.back());
        update();
    }
}

bool MainImageView::showsCurrent() const
{
    return !dirty && shownKey == currentKey;
}

bool MainImageView::holdsFullSize() const
{
    return !full.picture.isNull() &&
           full.key == PictureKey::fullSize(currentKey.path, currentKey.rotation);
}

bool MainImageView::showsFullSize() const
{
    return !dirty && !zoom.isFitted() && holdsFullSize();
}

QSize MainImageView::currentFullSize() const
{
    if (holdsFullSize())
        return full.fullSize;
    if (shownKey.path == currentKey.path && shownKey.rotation == currentKey.rotation)
        return shownFullSize;
    return QSize();
}

bool MainImageView::showsCurrentFile() const
{
    return showsCurrent() || (!dirty && !currentKey.path.isEmpty() && previewKey == currentKey);
}

void MainImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = painter.window();
    if (dirty) {
        dirty = false;
        refresh(area.size());
    }
    if (fullScreen)
        painter.setBackground(Qt::black);
    painter.eraseRect(area);
    // A file asked for by name is news even in an empty list; a file that failed to decode is
    // old news once the list is emptied.
    QString hint = refusedPath.isEmpty() ? emptyListHint() : QString();
    if (hint.isEmpty())
        hint = cannotShowHint();
    if (!hint.isEmpty()) {
        if (fullScreen)
            painter.setPen(Qt::white);
        painter.drawText(area.adjusted(hintMargin, 0, -hintMargin, 0),
                         Qt::AlignCenter | Qt::TextWordWrap, hint);
        return;
    }
    if (!zoom.isFitted() && !currentFullSize().isEmpty()) {
        drawZoomed(painter, area);
        return;
    }
    if (!pixmap.isNull()) {
        const int x = (area.width() - pixmap.width()) / 2;
        const int y = (area.height() - pixmap.height()) / 2;
        painter.drawPixmap(QRectF(x, y, pixmap.width(), pixmap.height()), pixmap, QRectF());
    }
}

void MainImageView::drawZoomed(QPainter& painter, QRect area)
{
    const qreal ratio = devicePixelRatioF();
    const QRectF device = zoom.placement(QSizeF(currentFullSize()), QSizeF(area.size()) * ratio);
    const QRectF placed(device.topLeft() / ratio, device.size() / ratio);
    const QRectF visible = placed.intersected(QRectF(area));
    if (visible.isEmpty())
        return;
    // The part of a picture of `source` pixels, the whole file, that shows.
    const auto shownPart = [&placed, &visible](QSizeF source) {
        const double across = source.width() / placed.width();
        const double down = source.height() / placed.height();
        return QRectF((visible.x() - placed.x()) * across, (visible.y() - placed.y()) * down,
                      visible.width() * across, visible.height() * down);
    };
    if (holdsFullSize()) {
        // Enlarged pixels stay sharp squares, to judge focus by; a reduced picture is smoothed.
        painter.setRenderHint(QPainter::SmoothPixmapTransform,
                              device.width() < full.fullSize.width());
        painter.drawImage(visible, full.picture, shownPart(full.picture.size()));
    } else {
        // The fitted picture enlarged, until the full-size one arrives.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(visible, pixmap, shownPart(pixmap.size()));
    }
}

QPointF MainImageView::devicePoint(QPointF point) const
{
    return point * devicePixelRatioF();
}

QPointF MainImageView::keyAnchor() const
{
    const QSizeF view = QSizeF(size()) * devicePixelRatioF();
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    const QRectF picture = zoom.placement(QSizeF(currentFullSize()), view);
    if (rect().contains(pointer) && picture.contains(devicePoint(pointer)))
        return devicePoint(pointer);
    return QPointF(view.width() / 2, view.height() / 2);
}

void MainImageView::changeZoom(const std::function<void(QSizeF picture, QSizeF view)>& change)
{
    const bool wasFitted = zoom.isFitted();
    const QString before = zoom.levelText();
    change(QSizeF(currentFullSize()), QSizeF(size()) * devicePixelRatioF());
    // Zoomed the view wants the full-size picture; fitted it lets it go.
    if (zoom.isFitted() != wasFitted) {
        dirty = true;
        if (zoom.isFitted())
            unsetCursor();
        else
            setCursor(Qt::OpenHandCursor);
    }
    update();
    if (zoom.levelText() != before)
        emit zoomChanged(zoom.levelText());
}

bool MainImageView::runZoomCommand(ImageCommand command)
{
    // Ctrl+arrows move the picture by a tenth of the view.
    const QPointF step = devicePoint(QPointF(width(), height()) / 10);
    const auto panBy = [this](QPointF offset) {
        changeZoom([&](QSizeF picture, QSizeF view) { zoom.panBy(offset, picture, view); });
    };
    switch (command) {
    case ImageCommand::ToggleZoom:
    case ImageCommand::ZoomIn:
    case ImageCommand::ZoomOut: {
        const QPointF anchor = keyAnchor();
        changeZoom([&](QSizeF picture, QSizeF view) {
            if (command == ImageCommand::ToggleZoom)
                zoom.toggle(anchor, picture, view);
            else if (command == ImageCommand::ZoomIn)
                zoom.stepIn(anchor, picture, view);
            else
                zoom.stepOut(anchor, picture, view);
        });
        return true;
    }
    case ImageCommand::FitOrUnrate:
        if (zoom.isFitted())
            return false;
        changeZoom([this](QSizeF, QSizeF) { zoom.fit(); });
        return true;
    case ImageCommand::PanLeft:
        panBy(QPointF(step.x(), 0));
        return true;
    case ImageCommand::PanRight:
        panBy(QPointF(-step.x(), 0));
        return true;
    case ImageCommand::PanUp:
        panBy(QPointF(0, step.y()));
        return true;
    case ImageCommand::PanDown:
        panBy(QPointF(0, -step.y()));
        return true;
    default:
        return false;
    }
}

void MainImageView::keyPressEvent(QKeyEvent* event)
{
    const KeyPlace place = isFullScreen() ? KeyPlace::FullScreenImage : KeyPlace::Image;
    const ImageCommand command = imageCommandFor(event->key(), event->modifiers(), place);
    if (command == ImageCommand::None) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (runZoomCommand(command))
        return;
    // The tag commands tell the other views of a changed rotation, not this one.
    if (runImageCommand(command))
        onCurrentChanged();
}

void MainImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressPosition = event->position().toPoint();
        dragPosition = pressPosition;
        dragging = false;
        // A zoomed picture is dragged, not clicked through.
        if (zoom.isFitted() && clickTimer == 0)
            clickTimer = startTimer(clickDelay);
    }
    QWidget::mousePressEvent(event);
}

void MainImageView::mouseMoveEvent(QMouseEvent* event)
{
    if (event->buttons() & Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        if (!dragging &&
            (at - pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
            dragging = true;
            // A click that ends a drag never steps.
            cancelClick();
        }
        if (dragging && !zoom.isFitted()) {
            const QPointF offset = devicePoint(at) - devicePoint(dragPosition);
            changeZoom([&](QSizeF picture, QSizeF view) { zoom.panBy(offset, picture, view); });
        }
        dragPosition = at;
    }
    QWidget::mouseMoveEvent(event);
}

void MainImageView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() != Qt::ControlModifier) {
        QWidget::wheelEvent(event);
        return;
    }
    // A step per notch of a common wheel; the finer turns of a touchpad add up to one.
    constexpr int notch = QWheelEvent::DefaultDeltasPerStep;
    wheelAngle += event->angleDelta().y();
    const QPointF anchor = devicePoint(event->position());
    for (; wheelAngle >= notch; wheelAngle -= notch)
        changeZoom([&](QSizeF picture, QSizeF view) { zoom.stepIn(anchor, picture, view); });
    for (; wheelAngle <= -notch; wheelAngle += notch)
        changeZoom([&](QSizeF picture, QSizeF view) { zoom.stepOut(anchor, picture, view); });
    event->accept();
}

void MainImageView::cancelClick()
{
    if (clickTimer != 0)
        killTimer(clickTimer);
    clickTimer = 0;
}

void MainImageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    cancelClick();
    mainWindow->toggleFullScreen();
}

void MainImageView::timerEvent(QTimerEvent* event)
{
    killTimer(event->timerId());
    if (clickTimer != 0 && clickTimer == event->timerId()) {
        clickTimer = 0;
        // Zoomed since the press: the click was to look closer, not to move on.
        if (zoom.isFitted())
            mainWindow->nextImage();
    }
}

void MainImageView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(mainWindow->menuParent());
    mainWindow->addImageActions(&menu);
    menu.exec(event->globalPos());
}

VCRView::VCRView(ViewHost* mainWindow, FileList* list) : View(mainWindow, list)
{
    auto* row = new QHBoxLayout(this);
    row->addStretch(0);
    const struct
    {
        const char* text;
        QStyle::StandardPixmap icon;
        void (VCRView::*slot)();
    } buttons[] = {
        {"First", QStyle::SP_MediaSkipBackward, &VCRView::onFirst},
        {"Previous", QStyle::SP_MediaSeekBackward, &VCRView::onPrev},
        {"Next", QStyle::SP_MediaSeekForward, &VCRView::onNext},
        {"Last", QStyle::SP_MediaSkipForward, &VCRView::onLast},
    };
    for (const auto& button : buttons) {
        auto* push =
            new QPushButton(style()->standardIcon(button.icon), QString::fromLatin1(button.text));
        // A click must leave the keyboard focus where it was, on the image or a list view:
        // a focused button would take Space for itself.
        push->setFocusPolicy(Qt::NoFocus);
        connect(push, &QPushButton::clicked, this, button.slot);
        row->addWidget(push, 0);
    }
    row->addStretch(0);
}

void VCRView::onFirst()
{
    fileList()->setCurrentIndex(0);
}

void VCRView::onPrev()
{
    fileList()->setCurrentIndex(fileList()->currentIndex() - 1);
}

void VCRView::onNext()
{
    mainWindow->nextImage();
}

void VCRView::onLast()
{
    fileList()->setCurrentIndex(fileList()->rowCount() - 1);
}

} // namespace desktop
