// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QMenu;
class QWidget;

namespace desktop {

class ImageCache;
class PictureLoader;
class ThreadedThumbCache;

// What a view or a plug-in needs of the main window it works for, and nothing more: the shared
// caches, the commands its keys, clicks and buttons run, the entries of its context menus and
// the tag its Insert key repeats. The main window implements it; a test can put a small fake in
// its place. GUI thread only.
class ViewHost
{
public:
    virtual ~ViewHost() = default;

    virtual ImageCache& imageCache() = 0;
    virtual ThreadedThumbCache& thumbCache() = 0;
    // Prepares the image views' pictures off the GUI thread, for every view of the state.
    virtual PictureLoader& pictureLoader() = 0;

    // The tag Insert adds and Ctrl+Insert removes, and the one they use from now on.
    virtual QString repeatedTag() const = 0;
    virtual void setRepeatedTag(const QString& tag) = 0;

    // Steps to the next row, from the last back to the first.
    virtual void nextImage() = 0;
    // Opens the full-screen image window, or closes the open one; may be called from inside
    // that window's own event handlers.
    virtual void toggleFullScreen() = 0;
    // A new main window over the same state in `layout` (a `WindowLayout`), not yet shown.
    virtual QWidget* openWindow(int layout) = 0;

    // The parent of a view's context menu.
    virtual QWidget* menuParent() = 0;
    // Appends the Image menu's entries, separators included, to `menu`.
    virtual void addImageActions(QMenu* menu) = 0;
    // Adds the Selection menu's commands to `widget`.
    virtual void addSelectionActions(QWidget* widget) = 0;
    // Shows `widget` in a new floating dock, which takes it over.
    virtual void addFloatingDock(QWidget* widget) = 0;
};

} // namespace desktop
