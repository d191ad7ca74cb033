// SPDX-License-Identifier: MIT
#include "model/itemedit.h"

#include "engine/engine.h"

#include <QDateTime>
#include <QItemSelectionModel>

namespace desktop {

RowEditResult editRowItem(FileList* list, int row, const ItemEdit& edit, const QDateTime& modified,
                          FileListListener* except)
{
    RowEditResult result;
    const EntryHandle entry = list->entryAt(row);
    tavrin::FileItemRecord& item = entry->item();
    if (item.id.isNull())
        return result;
    const int rotationBefore = entry->rotation();
    bool rotationChanged = false;
    const auto change = [&](tavrin::FileItemRecord& stored) {
        return edit(*entry, stored, &rotationChanged);
    };
    tavrin::EditResult edited = tavrin::Engine::instance->editItem(item, change, modified);
    // A catalogue made anew (the old one deleted behind the program) no longer has the item:
    // the file's content is registered again, so that the edit is not dropped without a word.
    if (edited == tavrin::EditResult::NoItem) {
        edited = entry->registerAgain()
                     ? tavrin::Engine::instance->editItem(item, change, modified)
                     : tavrin::EditResult::Failed;
    }
    result.failed = edited == tavrin::EditResult::Failed;
    if (rotationChanged || result.failed) {
        // A failed edit leaves the item as the catalogue holds it, which may be another rotation
        // than the one shown, stored meanwhile by someone else.
        entry->reloadRotation();
        if (result.failed)
            rotationChanged = entry->rotation() != rotationBefore;
    }
    if (rotationChanged)
        list->notifyEntryChanged(row, except);
    if (result.failed)
        emit list->catalogueWriteFailed(tavrin::Engine::instance->lastError());
    result.rotationChanged = rotationChanged;
    return result;
}

bool editSelectedItems(FileList* list, const ItemEdit& edit, const QDateTime& modified,
                       FileListListener* except)
{
    bool anyRotationChanged = false;
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    for (const QModelIndex& index : selected) {
        const RowEditResult result = editRowItem(list, index.row(), edit, modified, except);
        anyRotationChanged = anyRotationChanged || result.rotationChanged;
        if (result.failed)
            break;
    }
    list->emitAllChanged();
    return anyRotationChanged;
}

} // namespace desktop
