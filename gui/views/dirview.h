// SPDX-License-Identifier: MIT
#pragma once

#include "gui/views/view.h"

#include <QFileSystemModel>
#include <QModelIndex>
#include <QString>

class QMenu;
class QTreeView;

namespace desktop {

// The folder browser: a tree of the file system's folders (no files) that opens a folder in the
// shared list, follows the list's folder when it changes elsewhere, and creates, renames and
// deletes folders and copies or moves the selected files into one. The model reads folders in
// its own thread; the view makes what it changed itself show at once. GUI thread only.
class DirView final : public View
{
    Q_OBJECT

public:
    explicit DirView(FileList* list);

    void fileListChanged(FileList* list) override;

    // The current folder's path; empty when the tree has no current folder.
    QString currentFolder() const;
    // Adds the context menu's entries to `menu`, in their order.
    void fillContextMenu(QMenu* menu);

public slots:
    void onMenuOpenDir();
    void onActivated(const QModelIndex& index);
    void onRefreshDir();
    void onNewDir();
    void onRenameDir();
    void onDelDir();
    void onCopySelection();
    void onMoveSelection();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void openFolder(const QString& path, bool recursive);
    void selectFolder(const QString& path);
    // Sorts the folders by name again when the sub-folders of `parent` are out of order.
    void keepSorted(const QModelIndex& parent);
    // Re-reads the sub-folders of `folder` now, so that new ones show and vanished ones go.
    void refresh(const QString& folder);
    void copyOrMoveSelection(int kind);

    QFileSystemModel dirModel;
    QTreeView* treeView;
};

} // namespace desktop
