// SPDX-License-Identifier: MIT
#include "gui/mainwindow.h"

#include "app/mainstate.h"
#include "engine/fileutils.h"
#include "engine/records.h"
#include "gui/aboutdialog.h"
#include "gui/plugin.h"
#include "gui/views/dirview.h"
#include "gui/views/mainimageview.h"
#include "model/filelistloader.h"
#include "model/itemedit.h"
#include "model/selection.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDockWidget>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>

namespace desktop {

namespace {

// In milliseconds. The timer runs from construction and is not restarted when the slide show is
// switched on, so the first step can come at any moment within the first eight seconds.
constexpr int slideShowInterval = 8000;
// How far a window opened from another is moved down and right, so that both can be seen.
constexpr int cascadeOffset = 32;

// The values of this enum and the two below travel as the "id" property of an action and are read
// back by the slot it triggers. They need to differ only within one slot: 0 is OpenFolder,
// StepFirst and RotateReset alike.
enum OpenCommand
{
    OpenFolder = 0,
    OpenFolderAndSubFolders = 1,
};

enum ImageStep
{
    StepFirst = 0,
    StepPrevious = 1,
    StepNext = 2,
    StepLast = 3,
};

enum RotateCommand
{
    RotateReset = 0,
    RotateLeft = 1,
    RotateRight = 2,
};

// Gives -1 only when there is no sender. A sender without an "id" property reads as 0, since an
// invalid QVariant converts to 0, so an action whose slot calls this must be made with an id.
int senderId(QObject* sender)
{
    return sender ? sender->property("id").toInt() : -1;
}

} // namespace

// The order of the body matters: the plug-ins are loaded before the actions that index them, and
// the actions exist before the menus that hold them. The initializer for fileList reads
// this->state because the parameter of that name has been moved from by then, which also requires
// the member state to be declared before fileList.
MainWindow::MainWindow(int layout, std::shared_ptr<MainState> state)
    : state(std::move(state)), fileList(&this->state->fileList), lastTag(QStringLiteral("tag"))
{
    // Closing the window deletes it, so a MainWindow must be made with new and a pointer to it
    // must not be used after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tavrin Desktop"));

    loadPlugins();
    createActions();
    // Before the views are made: they read the current file's item, which may meet damage.
    connect(fileList, &FileList::catalogueWriteFailed, this, &MainWindow::showWriteFailure);
    connect(fileList, &FileList::catalogueItemDamaged, this, &MainWindow::showItemDamage);

    setTabPosition(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea, QTabWidget::North);
    QWidget* focus = nullptr;
    setCentralWidget(buildLayout(layout, &focus));
    auto* bar = new QMenuBar;
    createMenus(bar);
    setMenuBar(bar);
    if (focus)
        focus->setFocus(Qt::OtherFocusReason);

    // Called once by hand, since the signal reports only later changes and a window opened from
    // another shares a list that may already have a current file.
    onCurrentChanged();
    connect(fileList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::onCurrentChanged);
    // This timer keeps running for the life of the window; timerEvent ignores its ticks while the
    // slide show is off.
    startTimer(slideShowInterval);
}

MainWindow::~MainWindow()
{
    // A full-screen view works for this window; it goes with it.
    if (fullScreenView) {
        fullScreenView->close();
        delete fullScreenView;
    }
    setCentralWidget(nullptr);
}

// Each window makes its own set of plug-ins. The sort by name sets their order in the menus, and
// the position after it becomes the action's id, so the vector must not be reordered or shortened
// once createActions has run.
void MainWindow::loadPlugins()
{
    plugins.reserve(pluginFactories().size());
    for (const PluginFactory factory : pluginFactories())
        plugins.push_back(factory());
    std::sort(plugins.begin(), plugins.end(),
              [](const auto& a, const auto& b) { return a->name() < b->name(); });
}

// The window owns the action. A negative id sets no property at all, which suits only slots that
// don't ask for senderId.
QAction* MainWindow::makeAction(const QString& text, Slot slot, int id)
{
    auto* action = new QAction(text, this);
    if (id >= 0)
        action->setProperty("id", id);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

// Fills the action members from one table, then makes an action for each plug-in and each window
// layout. createMenus and addImageActions use the members without a check, so every action they
// add needs its row here.
void MainWindow::createActions()
{
    QStyle* appStyle = style();
    const QIcon folderIcon = appStyle->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon noIcon;
    const QKeySequence noShortcut;
    constexpr int noId = -1;
    const struct
    {
        // A pointer to the member that receives the action, so that the loop below can store each
        // one through this->*.
        QAction* MainWindow::*action;
        const char* text;
        QIcon icon;
        QKeySequence shortcut;
        // May be null: QString::fromLatin1 turns that into a null string, which leaves the action
        // without a status tip of its own.
        const char* statusTip;
        int id;
        bool checkable;
        Slot slot;
        // Puts the action on the window itself as well, so that its shortcut doesn't depend on a
        // menu alone.
        bool addedToWindow;
    } fixedActions[] = {
        {&MainWindow::openDirAction, "&Open Folder", folderIcon, QKeySequence::Open,
         "Open a folder from disk", OpenFolder, false, &MainWindow::onMenuOpenDir, false},
        {&MainWindow::openDirRecursiveAction, "Open Folder (and &sub-folders)", folderIcon,
         noShortcut, "Open a folder from disk (and all its sub-folders)", OpenFolderAndSubFolders,
         false, &MainWindow::onMenuOpenDir, false},
        {&MainWindow::openDirBrowserAction, "Open Folder Browser Window", folderIcon,
         Qt::CTRL | Qt::Key_D, nullptr, noId, false, &MainWindow::onMenuOpenDirBrowser, false},
        {&MainWindow::aboutAction, "&About", noIcon, noShortcut, "About this application", noId,
         false, &MainWindow::onAbout, false},
        {&MainWindow::quitAction, "&Quit", noIcon, noShortcut, "Quit the application", noId, false,
         &MainWindow::onQuit, false},
        // The menu text reads as users have always seen it, spelling included.
        {&MainWindow::fullScreenAction, "&Fullscren view", noIcon, Qt::CTRL | Qt::Key_F,
         "Enter/exit full screen viewing mode", noId, true, &MainWindow::toggleFullScreen, true},
        {&MainWindow::slideShowAction, "&Slide show", noIcon, Qt::CTRL | Qt::Key_S,
         "Start/stop an automated slide show", noId, true, &MainWindow::toggleSlideShow, true},
        {&MainWindow::rotateResetAction, "Rotate reset", noIcon, noShortcut, "Reset the rotation",
         RotateReset, false, &MainWindow::onMenuRotate, false},
        {&MainWindow::rotateLeftAction, "Rotate left", noIcon, noShortcut, "Reset the image left",
         RotateLeft, false, &MainWindow::onMenuRotate, false},
        {&MainWindow::rotateRightAction, "Rotate right", noIcon, noShortcut,
         "Reset the image right", RotateRight, false, &MainWindow::onMenuRotate, false},
        {&MainWindow::firstAction, "&First", appStyle->standardIcon(QStyle::SP_MediaSkipBackward),
         noShortcut, "Show the first image", StepFirst, false, &MainWindow::onMenuImage, false},
        {&MainWindow::previousAction, "&Previous",
         appStyle->standardIcon(QStyle::SP_MediaSeekBackward), noShortcut,
         "Show the previous image", StepPrevious, false, &MainWindow::onMenuImage, false},
        {&MainWindow::nextAction, "&Next", appStyle->standardIcon(QStyle::SP_MediaSeekForward),
         noShortcut, "Show the next image", StepNext, false, &MainWindow::onMenuImage, false},
        {&MainWindow::lastAction, "&Last", appStyle->standardIcon(QStyle::SP_MediaSkipForward),
         noShortcut, "Show the last image", StepLast, false, &MainWindow::onMenuImage, false},
    };
    for (const auto& entry : fixedActions) {
        QAction* action = makeAction(QString::fromLatin1(entry.text), entry.slot, entry.id);
        action->setIcon(entry.icon);
        action->setShortcut(entry.shortcut);
        action->setStatusTip(QString::fromLatin1(entry.statusTip));
        action->setCheckable(entry.checkable);
        if (entry.addedToWindow)
            QWidget::addAction(action);
        this->*entry.action = action;
    }

    for (size_t i = 0; i < plugins.size(); ++i) {
        // The id is the index into the sorted plug-ins: the third by name gets 2, and
        // onMenuAnyPlugin runs plugins[2].
        QAction* action = makeAction(plugins[i]->name(), &MainWindow::onMenuAnyPlugin, int(i));
        switch (plugins[i]->kind()) {
        case MainPlugin::SelectionKind:
            selectionActions.append(action);
            break;
        case MainPlugin::ViewKind:
            viewActions.append(action);
            break;
        case MainPlugin::PluginMenuKind:
            pluginMenuActions.append(action);
            break;
        // A plug-in of any other kind still gets an action, but it joins no list and so appears in
        // none of the menus.
        default:
            break;
        }
    }

    const struct
    {
        const char* text;
        WindowLayout layout;
        QKeyCombination shortcut;
    } windowEntries[] = {
        {"Image View", ImageViewLayout, Qt::CTRL | Qt::Key_I},
        {"Thumb Strip", ThumbStripLayout, Qt::CTRL | Qt::Key_H},
        {"Thumbnails", ThumbnailsLayout, Qt::CTRL | Qt::Key_T},
        {"Folder and List", FolderAndListLayout, Qt::CTRL | Qt::Key_L},
        {"Thumbnail Catalog", ThumbnailCatalogLayout, Qt::CTRL | Qt::Key_G},
    };
    for (const auto& entry : windowEntries) {
        // Here the id is the layout value itself, which onMenuWindow hands straight to openWindow.
        QAction* action =
            makeAction(QString::fromLatin1(entry.text), &MainWindow::onMenuWindow, entry.layout);
        action->setShortcut(QKeySequence(entry.shortcut));
        windowActions.append(action);
        QWidget::addAction(action);
    }
}

void MainWindow::createMenus(QMenuBar* menuBar)
{
    QMenu* file = menuBar->addMenu(QStringLiteral("&File"));
    file->addAction(openDirAction);
    file->addAction(openDirRecursiveAction);
    file->addAction(openDirBrowserAction);
    file->addSeparator();
    file->addAction(aboutAction);
    file->addSeparator();
    file->addAction(quitAction);

    addImageActions(menuBar->addMenu(QStringLiteral("&Image")));
    menuBar->addMenu(QStringLiteral("&Selection"))->addActions(selectionActions);
    menuBar->addMenu(QStringLiteral("&Views"))->addActions(viewActions);

    QMenu* pluginMenu = menuBar->addMenu(QStringLiteral("&Plug-ins"));
    // An empty list gets a disabled entry as a notice, so the menu still opens and says why it
    // offers nothing.
    if (pluginMenuActions.isEmpty())
        pluginMenu->addAction(QStringLiteral("(no plug-ins installed)"))->setEnabled(false);
    else
        pluginMenu->addActions(pluginMenuActions);

    menuBar->addMenu(QStringLiteral("&Window"))->addActions(windowActions);
}

// Adds the window's own action objects, not copies, so any menu filled here shows the same check
// marks for full screen and slide show.
void MainWindow::addImageActions(QMenu* menu)
{
    menu->addAction(firstAction);
    menu->addAction(previousAction);
    menu->addAction(nextAction);
    menu->addAction(lastAction);
    menu->addSeparator();
    menu->addAction(fullScreenAction);
    menu->addAction(slideShowAction);
    menu->addSeparator();
    menu->addAction(rotateResetAction);
    menu->addAction(rotateLeftAction);
    menu->addAction(rotateRightAction);
}

void MainWindow::addSelectionActions(QWidget* widget)
{
    widget->addActions(selectionActions);
}

// The caches and the picture loader live in the MainState that windows opened from one another
// share. A reference to one holds only as long as something keeps that state alive.
ImageCache& MainWindow::imageCache()
{
    return state->imageCache;
}

ThreadedThumbCache& MainWindow::thumbCache()
{
    return state->thumbCache;
}

PictureLoader& MainWindow::pictureLoader()
{
    return state->pictureLoader;
}

// Kept per window and not in the shared state: a new window starts again with "tag".
QString MainWindow::repeatedTag() const
{
    return lastTag;
}

void MainWindow::setRepeatedTag(const QString& tag)
{
    lastTag = tag;
}

QWidget* MainWindow::menuParent()
{
    return this;
}

// The dock is first given to an area, which makes it one of this window's docks, and only then
// floated.
void MainWindow::addFloatingDock(QWidget* widget)
{
    QDockWidget* dock = makeDock(widget);
    addDockWidget(Qt::TopDockWidgetArea, dock);
    dock->setFloating(true);
}

// The title is read once, so the widget must have its window title before it comes here. The dock
// takes ownership of the widget.
QDockWidget* MainWindow::makeDock(QWidget* widget)
{
    auto* dock = new QDockWidget(widget->windowTitle(), this);
    dock->setWidget(widget);
    return dock;
}

// Builds the title from the current row, counted from 1, and the selection. Row 4 of 120 files
// with three selected reads "name #5 (3/120) - Tavrin Desktop"; with one selected it reads "name
// #5 (120) - Tavrin Desktop". Without a valid current row the previous title stays.
void MainWindow::onCurrentChanged()
{
    const int row = fileList->currentIndex();
    const int count = fileList->rowCount();
    if (row < 0 || row >= count)
        return;
    const int selected = selectedRowCount(fileList->selectionModel(), count);
    QString title = fileList->entryAt(row)->name() + QStringLiteral(" #") +
                    QString::number(row + 1) + QStringLiteral(" (");
    if (selected > 1)
        title += QString::number(selected) + QLatin1Char('/');
    title += QString::number(count) + QStringLiteral(") - Tavrin Desktop");
    setWindowTitle(title);
}

// Steps aren't limited here: Previous on row 0 asks for -1, Next on the last row asks for
// rowCount(), and Last in an empty list asks for -1. What comes of such a row is up to
// setCurrentIndex.
void MainWindow::onMenuImage()
{
    switch (senderId(sender())) {
    case StepFirst:
        fileList->setCurrentIndex(0);
        break;
    case StepPrevious:
        fileList->setCurrentIndex(fileList->currentIndex() - 1);
        break;
    case StepNext:
        fileList->setCurrentIndex(fileList->currentIndex() + 1);
        break;
    case StepLast:
        fileList->setCurrentIndex(fileList->rowCount() - 1);
        break;
    default:
        break;
    }
}

// Wraps round, unlike the Next command: with five files, row 4 leads to 5, which is past the end
// and becomes 0.
void MainWindow::nextImage()
{
    int next = fileList->currentIndex() + 1;
    if (next >= fileList->rowCount())
        next = 0;
    // The image views prepare the images either side of the current one themselves, off this
    // thread.
    fileList->setCurrentIndex(next);
}

// The flag decides and the check mark follows it, so the two agree whether the action or other
// code calls this. setChecked doesn't emit triggered, so it can't call this slot again.
void MainWindow::toggleSlideShow()
{
    slideShowOn = !slideShowOn;
    slideShowAction->setChecked(slideShowOn);
}

// Doesn't look at the timer's id: a second timer started on this window would advance the slide
// show too.
void MainWindow::timerEvent(QTimerEvent*)
{
    if (slideShowOn)
        fileList->setCurrentIndex(fileList->currentIndex() + 1);
}

// The pointer doubles as the full-screen state: set means a view is open, and the check mark is
// derived from it.
void MainWindow::toggleFullScreen()
{
    if (fullScreenView) {
        // Also called from the full-screen view's own handlers, which must return first.
        fullScreenView->deleteLater();
        // Cleared at once, though the view lives on until the event loop deletes it: the next
        // toggle then opens a new view, and the destructor doesn't delete this one a second time.
        fullScreenView = nullptr;
    } else {
        fullScreenView = new MainImageView(this, fileList, &state->imageCache);
        fullScreenView->startFullScreen();
    }
    fullScreenAction->setChecked(fullScreenView != nullptr);
}

// Changes the rotation tag of the current file's item through editRowItem; other selected files
// are left alone. The command is read from the sender first and captured by value, so the edit
// itself doesn't depend on sender().
void MainWindow::onMenuRotate()
{
    const int row = fileList->currentIndex();
    if (row < 0 || row >= fileList->rowCount())
        return;
    const int command = senderId(sender());
    const ItemEdit rotate = [command](FileEntry& entry, tavrin::FileItemRecord& item,
                                      bool* rotationChanged) {
        // Reset removes the tag instead of storing a rotation of 0.
        if (command == RotateReset)
            return item.eraseTagKey(tavrin::rotationTagKey(), rotationChanged);
        if (command != RotateLeft && command != RotateRight)
            return false;
        // Left is one step down and right one step up. The result counts quarter turns while the
        // tag holds degrees as text, so 3 is stored as "270".
        const int turns = tavrin::addRotation(entry.rotation(), command == RotateLeft ? -1 : 1);
        return item.setTagValue(tavrin::rotationTagKey(), QString::number(turns * 90),
                                rotationChanged);
    };
    editRowItem(fileList, row, rotate, QDateTime::currentDateTime(), nullptr);
    // Sent whatever the edit returned, so views redraw the row even when nothing was changed.
    fileList->emitRowChanged(row);
}

// Each window on the shared list is connected, so all of them show the message. It has no timeout
// and stays until something replaces or clears it.
void MainWindow::showWriteFailure(const QString& reason)
{
    statusBar()->showMessage(QStringLiteral("The tags could not be saved: %1").arg(reason));
}

void MainWindow::showItemDamage(const QString& path, const QString& reason)
{
    // Both values go into a single arg() call, so a "%2" within a file name is not taken for a
    // placeholder.
    statusBar()->showMessage(
        QStringLiteral(
            "The catalogue item of %1 is damaged; its tags cannot be read or changed: %2")
            .arg(tavrin::fileNameOf(path), reason));
}

// Serves both open commands, which differ only in whether sub-folders are included. The dialog
// starts in the list's present folder, and cancelling it returns an empty string, which leaves the
// list as it is.
void MainWindow::onMenuOpenDir()
{
    const int id = senderId(sender());
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Open a folder"), fileList->baseDir(), QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return;
    FileListLoader loader(fileList, nullptr, true);
    loader.setBaseDir(dir);
    loader.setRecursive(id == OpenFolderAndSubFolders);
}

// Each call adds another browser; the view is made without a parent because its dock takes it
// over.
void MainWindow::onMenuOpenDirBrowser()
{
    addFloatingDock(new DirView(fileList));
}

void MainWindow::onMenuAnyPlugin()
{
    const int id = senderId(sender());
    // The range check also catches the -1 that senderId gives when the slot is called without a
    // sender.
    if (id >= 0 && id < int(plugins.size()))
        plugins[size_t(id)]->execute(this, fileList);
}

void MainWindow::onMenuWindow()
{
    openWindow(senderId(sender()))->show();
}

// Returns the new window placed but not shown; the caller must show it. It shares this window's
// state but has no parent, so it can outlive the window it was opened from. Example: on a 1920 by
// 1040 area at (0, 0), a 1280 by 700 window at (630, 300) cascades to (662, 332). Its right edge
// would be 1941, so it is moved back to 1919, which puts the new window at (640, 332).
MainWindow* MainWindow::openWindow(int layout)
{
    auto* window = new MainWindow(layout, state);
    const QRect screenArea = screen()->availableGeometry();
    // Without a size of its own a new window would open at its minimum, too small to use.
    QSize size = isVisible() ? this->size() : screenArea.size() * 2 / 3;
    // The screen is applied last and so wins over the minimum size. With the size bounded like
    // this, the moves below can keep all four edges on the screen.
    size = size.expandedTo(window->minimumSizeHint()).boundedTo(screenArea.size());
    QRect area(QPoint(), size);
    if (isVisible())
        area.moveTopLeft(geometry().topLeft() + QPoint(cascadeOffset, cascadeOffset));
    else
        area.moveCenter(screenArea.center());
    // Kept on the screen, which a cascade from a large window would leave.
    area.moveRight(std::min(area.right(), screenArea.right()));
    area.moveBottom(std::min(area.bottom(), screenArea.bottom()));
    // Left and top are corrected after right and bottom, so the top-left corner, with the title
    // and menus, takes precedence.
    area.moveLeft(std::max(area.left(), screenArea.left()));
    area.moveTop(std::max(area.top(), screenArea.top()));
    window->setGeometry(area);
    return window;
}

void MainWindow::onQuit()
{
    // Closing the windows first lets each tear down its views and full-screen view while the
    // shared state still stands.
    QApplication::closeAllWindows();
    // Ends the event loop explicitly, so that quitting doesn't rest on Qt's setting to quit when
    // the last window closes.
    QCoreApplication::quit();
}

void MainWindow::onAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}

} // namespace desktop
