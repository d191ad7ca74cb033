// SPDX-License-Identifier: MIT
#pragma once

#include "gui/viewhost.h"
#include "gui/windowlayout.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <memory>
#include <vector>

class QAction;
class QDockWidget;
class QMenu;
class QMenuBar;

namespace desktop {

class FileList;
class MainImageView;
class MainPlugin;
class MainState;
class ThumbsView;

// A top-level window over the shared state: menus, the commands that act on the whole list or
// the current image, and the views of its layout. Any number can be open; they all show one
// list, one current row and one selection. Deletes itself when closed. Its views and plug-ins
// see it as their host. GUI thread only.
class MainWindow final : public QMainWindow, public ViewHost
{
    Q_OBJECT

public:
    MainWindow(int layout, std::shared_ptr<MainState> state);
    ~MainWindow() override;
    Q_DISABLE_COPY_MOVE(MainWindow)

    void nextImage() override;
    void addImageActions(QMenu* menu) override;
    void addSelectionActions(QWidget* widget) override;
    void addFloatingDock(QWidget* widget) override;
    // Sized like this window when it is on screen, else to two thirds of the screen, and placed
    // a little below and right of it.
    MainWindow* openWindow(int layout) override;
    QDockWidget* makeDock(QWidget* widget);

    ImageCache& imageCache() override;
    ThreadedThumbCache& thumbCache() override;
    PictureLoader& pictureLoader() override;
    QString repeatedTag() const override;
    void setRepeatedTag(const QString& tag) override;
    QWidget* menuParent() override;

    const std::shared_ptr<MainState> state;
    FileList* const fileList;
    // The views' repeated tag: repeated by the image view's Insert key; replaced by every tag
    // applied other than "del".
    QString lastTag;

public slots:
    void toggleFullScreen() override;
    void toggleSlideShow();
    void onCurrentChanged();
    void onAbout();
    void onQuit();
    void onMenuOpenDir();
    void onMenuOpenDirBrowser();
    void onMenuImage();
    void onMenuAnyPlugin();
    void onMenuWindow();
    void onMenuRotate();
    // Tells the user, without a box per key press, that a tag edit was not stored.
    void showWriteFailure(const QString& reason);
    // Tells the user that the file at `path` shows no tags because its item cannot be read.
    void showItemDamage(const QString& path, const QString& reason);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void loadPlugins();
    void createActions();
    using Slot = void (MainWindow::*)();
    // An action of this window with `text`, its "id" property (when not negative) and its slot.
    QAction* makeAction(const QString& text, Slot slot, int id = -1);
    void createMenus(QMenuBar* menuBar);
    // Creates the views of `layout`, docks some of them and returns the central widget (null
    // for an unknown id); `focus` gets the widget that should take the keyboard focus.
    QWidget* buildLayout(int layout, QWidget** focus);
    MainImageView* makeImageView();
    QWidget* imageComposite();
    QWidget* searchComposite();
    QWidget* filterPanel();
    void widenGridDock(QDockWidget* dock, ThumbsView* grid);

    MainImageView* fullScreenView = nullptr;
    bool slideShowOn = false;

    // The fixed commands, made from the table in createActions() in this order.
    QAction* openDirAction = nullptr;
    QAction* openDirRecursiveAction = nullptr;
    QAction* openDirBrowserAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* quitAction = nullptr;
    QAction* fullScreenAction = nullptr;
    QAction* slideShowAction = nullptr;
    QAction* rotateResetAction = nullptr;
    QAction* rotateLeftAction = nullptr;
    QAction* rotateRightAction = nullptr;
    QAction* firstAction = nullptr;
    QAction* previousAction = nullptr;
    QAction* nextAction = nullptr;
    QAction* lastAction = nullptr;

    QList<QAction*> selectionActions;
    QList<QAction*> viewActions;
    QList<QAction*> pluginMenuActions;
    QList<QAction*> windowActions;
    std::vector<std::shared_ptr<MainPlugin>> plugins;
};

} // namespace desktop
