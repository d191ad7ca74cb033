// SPDX-License-Identifier: MIT
#include "gui/views/mainimageview.h"

#include "engine/fileutils.h"
#include "gui/viewhost.h"
#include "model/thumbcache.h"

#include <QBoxLayout>
#include <QContextMenuEvent>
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
    QList<PictureKey> missing;
    for (const PictureKey& key : std::as_const(wantedKeys)) {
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
    shownKey = PictureKey();
    shownFailure.clear();
    previewKey = currentKey;
    imageHandle.release();
}

void MainImageView::showPicture(const Prepared& picture)
{
    pixmap = picture.pixmap;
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

void MainImageView::pictureReady(const PictureKey& key, const QImage& picture,
                                 const QString& failure)
{
    if (!isWanted(key))
        return;
    std::erase_if(prepared, [&key](const Prepared& p) { return p.key == key; });
    prepared.push_back(
        Prepared{key, picture.isNull() ? QPixmap() : QPixmap::fromImage(picture), failure});
    if (key == currentKey) {
        showPicture(prepared.back());
        update();
    }
}

bool MainImageView::showsCurrent() const
{
    return !dirty && shownKey == currentKey;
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
    if (!pixmap.isNull()) {
        const int x = (area.width() - pixmap.width()) / 2;
        const int y = (area.height() - pixmap.height()) / 2;
        painter.drawPixmap(QRectF(x, y, pixmap.width(), pixmap.height()), pixmap, QRectF());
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
    // The tag commands tell the other views of a changed rotation, not this one.
    if (runImageCommand(command))
        onCurrentChanged();
}

void MainImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && clickTimer == 0)
        clickTimer = startTimer(clickDelay);
    QWidget::mousePressEvent(event);
}

void MainImageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    if (clickTimer != 0)
        killTimer(clickTimer);
    clickTimer = 0;
    mainWindow->toggleFullScreen();
}

void MainImageView::timerEvent(QTimerEvent* event)
{
    killTimer(event->timerId());
    if (clickTimer != 0 && clickTimer == event->timerId()) {
        clickTimer = 0;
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
