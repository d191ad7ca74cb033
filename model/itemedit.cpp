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
    if (!entry->itemDamage().isEmpty()) {
        list->reportItemDamage(entry->path(), entry->itemDamage());
        return result;
    }
    if (item.id.isNull())
        return result;
    tavrin::Engine* engine = tavrin::Engine::instance;
    const int rotationBefore = entry->rotation();
    bool rotationChanged = false;
    tavrin::TagSet tagsBefore;
    // The engine may call it twice (a look, then under the write lock): the last call counts.
    const auto change = [&](tavrin::FileItemRecord& stored) {
        rotationChanged = false;
        tagsBefore = stored.tags;
        return edit(*entry, stored, &rotationChanged);
    };
    tavrin::EditResult edited = engine->editItem(item, change, modified);
    // A catalogue made anew (the old one deleted behind the program) no longer has the item:
    // the file's content is registered again, so that the edit is not dropped without a word.
    if (edited == tavrin::EditResult::NoItem) {
        edited = entry->registerAgain() ? engine->editItem(item, change, modified)
                                        : tavrin::EditResult::Failed;
    }
    result.failed = edited == tavrin::EditResult::Failed;
    if (edited == tavrin::EditResult::Saved)
        list->tagVocabulary()->countEdit(tagsBefore, item.tags);
    // Damaged since the entry read it: the entry drops the tags it showed, which the catalogue
    // no longer gives, and the list says why.
    const bool damaged = result.failed && engine->isItemDamaged();
    const QString reason = engine->lastError();
    if (damaged)
        entry->markItemDamaged(reason);
    if (rotationChanged || result.failed) {
        // A failed edit leaves the item as the catalogue holds it, which may be another rotation
        // than the one shown, stored meanwhile by someone else.
        entry->reloadRotation();
        if (result.failed)
            rotationChanged = entry->rotation() != rotationBefore;
    }
    if (rotationChanged)
        list->notifyEntryChanged(row, except);
    if (result.failed && !damaged)
        emit list->catalogueWriteFailed(reason);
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
