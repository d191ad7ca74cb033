// SPDX-License-Identifier: MIT
#include "gui/views/mainimageview.h"

#include "engine/records.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"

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
#include <QStyle>

namespace desktop {

QPixmap scaledPixmap(const QImage& image, int maxWidth, int maxHeight, bool enlarge)
{
    quint32 width = 0;
    quint32 height = 0;
    tavrin::fitSize(quint32(image.width()), quint32(image.height()),
                    quint32(std::max(maxWidth, 0)), quint32(std::max(maxHeight, 0)), width, height,
                    enlarge);
    return QPixmap::fromImage(
        image.scaled(int(width), int(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

MainImageView::MainImageView(MainWindow* mainWindow, FileList* list, ImageCache* imageCache)
    : View(mainWindow, list), imageCache(imageCache)
{
    setMinimumSize(320, 200);
    setFocusPolicy(Qt::ClickFocus);
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainImageView::onCurrentChanged);
    connect(list, &QAbstractItemModel::modelReset, this, &MainImageView::onCurrentChanged);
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

void MainImageView::resizeEvent(QResizeEvent*)
{
    dirty = true;
}

void MainImageView::rebuildPixmap(int width, int height)
{
    FileList* list = fileList();
    const int row = list->currentIndex();
    // Without a current row the last image stays on screen.
    if (row < 0 || row >= list->rowCount())
        return;
    const EntryHandle entry = list->entryAt(row);
    imageHandle = imageCache->get(entry->path());
    if (imageHandle->isNull()) {
        pixmap = QPixmap();
        return;
    }
    pixmap = scaledPixmap(tavrin::rotateImage(*imageHandle, qint16(entry->rotation())), width,
                          height, true);
}

void MainImageView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = painter.window();
    if (dirty) {
        dirty = false;
        rebuildPixmap(area.width(), area.height());
    }
    if (fullScreen)
        painter.setBackground(Qt::black);
    painter.eraseRect(area);
    if (const QString hint = emptyListHint(); !hint.isEmpty()) {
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
    QMenu menu(mainWindow);
    mainWindow->addImageActions(&menu);
    menu.exec(event->globalPos());
}

VCRView::VCRView(MainWindow* mainWindow, FileList* list) : View(mainWindow, list)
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
