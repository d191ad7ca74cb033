// SPDX-License-Identifier: MIT
#pragma once

#include "model/filelist.h"

#include <QString>
#include <QWidget>

class QKeyEvent;

namespace desktop {

class ViewHost;

// What a key does to the shown image and the selection, whichever view has the focus.
enum class ImageCommand
{
    None,
    LeaveFullScreen,
    Next,
    Previous,
    First,
    Last,
    TagLast,
    UntagLast,
    MarkDeleted,
    UnmarkDeleted,
    // Fitted to 100 % and back; the image view runs the zoom and pan commands itself.
    ToggleZoom,
    ZoomIn,
    ZoomOut,
    // A zoomed picture is fitted again; a fitted one's files lose their rating mark.
    FitOrUnrate,
    PanLeft,
    PanRight,
    PanUp,
    PanDown,
    RateOne,
    RateTwo,
    RateThree,
    RateFour,
    RateFive,
    Unrate,
};

// Where a key is pressed: the image view takes every image key, the list views leave out the
// keys their own navigation uses.
enum class KeyPlace
{
    Image,
    FullScreenImage,
    // A one-row strip: Up and Down move nowhere in it, so they step the image.
    Strip,
    // A table or a wrapping grid: arrows, Page Up/Down, Home and End navigate the cells.
    ItemGrid,
};

// The one key table of the image keys, shared by the image view and the list views. The
// modifiers must match exactly: keypad arrows or Shift+Insert are no image keys.
ImageCommand imageCommandFor(int key, Qt::KeyboardModifiers modifiers, KeyPlace place);

// A panel over the shared file list: a widget that listens to the list, made without a parent
// for a dock, splitter or layout to adopt. Carries the tag commands that act on the selection and
// the commands of the image keys. GUI thread only.
class View : public QWidget, public FileListListener
{
public:
    explicit View(FileList* list);
    View(ViewHost* mainWindow, FileList* list);

    // Adds (removes) `tag` to (from) the item of every selected file and stores each changed
    // item; then every view repaints. Adding remembers the tag, unless it is "del", as the one
    // the image view's Insert key repeats. The other views hear of a changed rotation; the
    // result tells this one whether any rotation changed.
    bool addTagToSelection(const QString& tag);
    bool removeTagFromSelection(const QString& tag);
    // Gives every selected file the rating mark of `stars` "$", which replaces another; 0 takes
    // the mark off. Stored and repainted as the tag commands are, but never the tag that Insert
    // repeats.
    void rateSelection(int stars);

    // Runs `command` on the shared list and selection; needs the main window. Returns whether
    // a tag command changed a rotation, which the other views hear of and this one does not.
    bool runImageCommand(ImageCommand command);

protected:
    // Lets the image keys pressed in `itemView`, a child item view, run the image commands
    // before the item view sees them.
    void takeImageKeys(QWidget* itemView, KeyPlace place);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The main window the view works for, seen only through what views need of it; null for
    // views that work without one.
    ViewHost* const mainWindow;

private:
    using TagEdit = bool (tavrin::FileItemRecord::*)(const QString&, bool*);
    bool editSelection(TagEdit edit, const QString& tag);

    QWidget* keyedItemView = nullptr;
    KeyPlace keyedPlace = KeyPlace::ItemGrid;
};

// Lets Tab reach `control`, a button or box beside the image, while a click on it leaves the
// keyboard focus where it was: Space and the tag keys must still reach the image, not press the
// clicked control again.
void takeFocusByTabOnly(QWidget* control);

// Shows `message` for a few seconds in the status bar of the main window that holds `widget`,
// also from a floating dock; nothing when no main window holds it.
void showStatusMessage(QWidget* widget, const QString& message);

} // namespace desktop
