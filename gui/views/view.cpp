// SPDX-License-Identifier: MIT
#include "gui/views/view.h"

#include "engine/engine.h"
#include "gui/mainwindow.h"

#include <QDateTime>
#include <QItemSelectionModel>

namespace desktop {

View::View(FileList* list) : View(nullptr, list)
{}

View::View(MainWindow* mainWindow, FileList* list)
    : QWidget(nullptr), FileListListener(list), mainWindow(mainWindow)
{}

bool View::addTagToSelection(const QString& tag)
{
    if (mainWindow && tag != QLatin1String("del"))
        mainWindow->lastTag = tag;
    return editSelection(&tavrin::FileItemRecord::insertTag, tag);
}

bool View::removeTagFromSelection(const QString& tag)
{
    return editSelection(&tavrin::FileItemRecord::eraseTag, tag);
}

bool View::editSelection(TagEdit edit, const QString& tag)
{
    bool anyRotationChanged = false;
    FileList* list = fileList();
    const QDateTime now = QDateTime::currentDateTime();
    const ItemEdit tagEdit = [edit, &tag](FileEntry&, tavrin::FileItemRecord& item,
                                          bool* rotationChanged) {
        return (item.*edit)(tag, rotationChanged);
    };
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    for (const QModelIndex& index : selected) {
        if (editRowItem(list, index.row(), tagEdit, now, this))
            anyRotationChanged = true;
    }
    list->emitAllChanged();
    return anyRotationChanged;
}

bool editRowItem(FileList* list, int row, const ItemEdit& edit, const QDateTime& modified,
                 FileListListener* except)
{
    const EntryHandle entry = list->entryAt(row);
    tavrin::FileItemRecord& item = entry->item();
    if (item.id.isNull())
        return false;
    tavrin::Engine::instance->getItem(item);
    bool rotationChanged = false;
    if (edit(*entry, item, &rotationChanged))
        tavrin::Engine::instance->saveItem(item, modified);
    if (rotationChanged) {
        entry->reloadRotation();
        list->notifyEntryChanged(row, except);
    }
    return rotationChanged;
}

} // namespace desktop
