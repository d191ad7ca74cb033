// SPDX-License-Identifier: MIT
#include "gui/views/dirview.h"

#include "gui/fileops.h"
#include "model/filelistloader.h"
#include "model/selection.h"

#include <QCollator>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMetaMethod>
#include <QTreeView>

namespace desktop {

DirView::DirView(FileList* list) : View(list), treeView(new QTreeView)
{
    dirModel.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    // The whole tree is browsable from the root.
    dirModel.setRootPath(QStringLiteral("/"));

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(treeView);
    treeView->setModel(&dirModel);
    selectFolder(list->baseDir());
    treeView->setExpandsOnDoubleClick(false);
    treeView->setHeaderHidden(true);
    for (int column = 1; column < dirModel.columnCount(); ++column)
        treeView->hideColumn(column);
    connect(treeView, &QTreeView::activated, this, &DirView::onActivated);
    // After the tree's own handlers, so that it has taken in the rows before they move.
    connect(&dirModel, &QFileSystemModel::rowsInserted, this,
            [this](const QModelIndex& parent) { keepSorted(parent); });
    // The model reads folders in the background, and every folder it adds above the current one
    // moves it down: keep it in sight while the folders on its way load.
    connect(&dirModel, &QFileSystemModel::directoryLoaded, this, [this](const QString& loaded) {
        const QString current = currentFolder();
        const QString prefix =
            loaded.endsWith(QLatin1Char('/')) ? loaded : loaded + QLatin1Char('/');
        if (current == loaded || current.startsWith(prefix))
            treeView->scrollTo(treeView->currentIndex());
    });

    setWindowTitle(QStringLiteral("Folders"));
    setMinimumSize(200, 10);
}

QString DirView::currentFolder() const
{
    const QModelIndex current = treeView->currentIndex();
    return current.isValid() ? dirModel.filePath(current) : QString();
}

void DirView::fileListChanged(FileList* list)
{
    if (currentFolder() != list->baseDir())
        selectFolder(list->baseDir());
}

void DirView::selectFolder(const QString& path)
{
    // index() of a path the model has not read yet adds its folders at once.
    const QModelIndex index = path.isEmpty() ? QModelIndex() : dirModel.index(path);
    // The one folder shown: another that a click or an earlier open highlighted goes.
    treeView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    if (index.isValid())
        treeView->scrollTo(index);
}

void DirView::keepSorted(const QModelIndex& parent)
{
    // The model's own order: folders by name, numbers by value, letter case aside.
    QCollator byName;
    byName.setNumericMode(true);
    byName.setCaseSensitivity(Qt::CaseInsensitive);
    const int rows = dirModel.rowCount(parent);
    for (int row = 1; row < rows; ++row) {
        if (byName.compare(dirModel.fileName(dirModel.index(row - 1, 0, parent)),
                           dirModel.fileName(dirModel.index(row, 0, parent))) > 0) {
            // The model sorts only a moment after it hears of new names from its reader, and
            // never rows added by index() of a path; a sort on the column it is sorted by
            // already does nothing, so it sorts on another one first.
            dirModel.sort(1);
            dirModel.sort(0);
            return;
        }
    }
}

void DirView::openFolder(const QString& path, bool recursive)
{
    FileListLoader loader(fileList(), this, true);
    loader.setBaseDir(path);
    loader.setRecursive(recursive);
}

void DirView::onActivated(const QModelIndex& index)
{
    if (index.isValid())
        openFolder(dirModel.filePath(index), false);
}

void DirView::onMenuOpenDir()
{
    const QString folder = currentFolder();
    if (folder.isEmpty())
        return;
    const int id = sender() ? sender()->property("id").toInt() : 0;
    openFolder(folder, id == 1);
}

void DirView::refresh(const QString& folder)
{
    if (folder.isEmpty() || !dirModel.index(folder).isValid())
        return;
    const QDir dir(folder);
    // The model reads folders in its own thread and hears of changes from a watcher, a moment
    // later. Vanished folders are dropped now through the model's own handler of a re-read
    // folder, where this Qt has it; elsewhere the watcher drops them shortly.
    const QMetaObject* meta = dirModel.metaObject();
    const int reread = meta->indexOfMethod("_q_directoryChanged(QString,QStringList)");
    if (reread >= 0) {
        const QStringList entries =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        meta->method(reread).invoke(&dirModel, Qt::DirectConnection, Q_ARG(QString, folder),
                                    Q_ARG(QStringList, entries));
    }
    // New folders show at once, in their sorted place: index() of a path the model lacks adds
    // it.
    for (const QString& name : dir.entryList(QDir::AllDirs | QDir::NoDotAndDotDot))
        dirModel.index(dir.filePath(name));
}

void DirView::onRefreshDir()
{
    refresh(currentFolder());
}

void DirView::onNewDir()
{
    const QString folder = currentFolder();
    // Without a current folder the name would be taken relative to the working directory.
    if (folder.isEmpty())
        return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Create Folder"),
                                               QStringLiteral("Folder name:"), QLineEdit::Normal,
                                               QStringLiteral("Untitled"), &ok);
    if (!ok)
        return;
    // An existing or impossible name creates nothing, and nothing needs saying.
    QDir(folder).mkdir(name);
    refresh(folder);
}

void DirView::onRenameDir()
{
    const QModelIndex current = treeView->currentIndex();
    if (!current.isValid())
        return;
    const QString oldName = dirModel.fileName(current);
    bool ok = false;
    const QString newName =
        QInputDialog::getText(this, QStringLiteral("Rename Folder"),
                              QStringLiteral("Folder name:"), QLineEdit::Normal, oldName, &ok);
    if (!ok || newName.isEmpty())
        return;
    const QString path = dirModel.filePath(current);
    QDir parentDir = QFileInfo(path).dir();
    if (!parentDir.rename(oldName, newName)) {
        QMessageBox::critical(this, QStringLiteral("Directory Rename Error"),
                              QStringLiteral("There was an error in renaming the directory."),
                              QMessageBox::Ok);
        return;
    }
    refresh(parentDir.path());
    const QString newPath = QDir::cleanPath(parentDir.filePath(newName));
    // The renamed folder stays the current one, as the list's folder when it was that.
    selectFolder(newPath);
    if (fileList()->baseDir() == path) {
        FileListLoader loader(fileList(), this, true);
        loader.setBaseDir(newPath);
    }
}

void DirView::onDelDir()
{
    const QModelIndex current = treeView->currentIndex();
    const QString parent = current.isValid() ? dirModel.filePath(current.parent()) : QString();
    FileOpDisk disk;
    if (!disk.rmdir(currentFolder())) {
        QMessageBox::critical(this, QStringLiteral("Directory Delete Error"),
                              QStringLiteral("There was an error in deleting the directory. Note, "
                                             "only empty directories can be deleted."),
                              QMessageBox::Ok);
        return;
    }
    refresh(parent);
}

void DirView::copyOrMoveSelection(int kind)
{
    const QString folder = currentFolder();
    if (folder.isEmpty())
        return;
    runFileOps(this, kind, selectedPaths(fileList()), folder, nullptr);
}

void DirView::onCopySelection()
{
    copyOrMoveSelection(CopyFileOp);
}

void DirView::onMoveSelection()
{
    copyOrMoveSelection(MoveFileOp);
}

void DirView::fillContextMenu(QMenu* menu)
{
    const auto add = [this, menu](const QString& text, void (DirView::*slot)()) {
        QAction* action = menu->addAction(text);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(QStringLiteral("Open folder"), &DirView::onMenuOpenDir)->setProperty("id", 0);
    add(QStringLiteral("Open folder (and sub-folders)"), &DirView::onMenuOpenDir)
        ->setProperty("id", 1);
    menu->addSeparator();
    add(QStringLiteral("Refresh folder"), &DirView::onRefreshDir);
    add(QStringLiteral("New folder..."), &DirView::onNewDir);
    add(QStringLiteral("Rename folder..."), &DirView::onRenameDir);
    add(QStringLiteral("Delete folder..."), &DirView::onDelDir);
    menu->addSeparator();
    if (fileList()->selectionModel()->hasSelection()) {
        add(QStringLiteral("Copy selected files here"), &DirView::onCopySelection);
        add(QStringLiteral("Move selected files here"), &DirView::onMoveSelection);
    }
}

void DirView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    fillContextMenu(&menu);
    menu.exec(event->globalPos());
}

} // namespace desktop
