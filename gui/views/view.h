// SPDX-License-Identifier: MIT
#pragma once

#include "model/filelist.h"

#include <QString>
#include <QWidget>

namespace desktop {

class MainWindow;

// A panel over the shared file list: a widget that listens to the list, made without a parent
// for a dock, splitter or layout to adopt. Carries the tag commands that act on the selection.
// GUI thread only.
class View : public QWidget, public FileListListener
{
public:
    explicit View(FileList* list);
    View(MainWindow* mainWindow, FileList* list);

    // Adds (removes) `tag` to (from) the item of every selected file and stores each changed
    // item; then every view repaints. Adding remembers the tag, unless it is "del", as the one
    // the image view's Insert key repeats. The other views hear of a changed rotation; the
    // result tells this one whether any rotation changed.
    bool addTagToSelection(const QString& tag);
    bool removeTagFromSelection(const QString& tag);

protected:
    // Null for views that work without a main window.
    MainWindow* const mainWindow;

private:
    using TagEdit = bool (tavrin::FileItemRecord::*)(const QString&, bool*);
    bool editSelection(TagEdit edit, const QString& tag);
};

} // namespace desktop
