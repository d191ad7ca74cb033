// SPDX-License-Identifier: MIT
#pragma once

#include "model/filelist.h"

#include <QString>

#include <functional>

class QDateTime;

namespace desktop {

// How a command changes one catalogue item: returns whether the tags changed, and sets
// *rotationChanged when the rotation did.
using ItemEdit =
    std::function<bool(FileEntry& entry, tavrin::FileItemRecord& item, bool* rotationChanged)>;

struct RowEditResult
{
    bool rotationChanged = false;
    // The edit could not be stored; the entry now shows what the catalogue holds.
    bool failed = false;
};

// Applies `edit` to the catalogue item of `row` in one catalogue transaction, so that no change
// stored since by anyone is lost, and stores it when the tags changed; an edit that changes
// nothing takes no write lock (see Engine::editItem). When the rotation changed,
// the entry recomputes it and the listeners other than `except` hear of it. When the edit cannot
// be stored, the list reports why through FileList::catalogueWriteFailed. A file that could not
// be catalogued (unreadable, empty) has no item and is left alone; one whose item is damaged is
// left alone too, and the list says so through FileList::catalogueItemDamaged.
RowEditResult editRowItem(FileList* list, int row, const ItemEdit& edit, const QDateTime& modified,
                          FileListListener* except);

// editRowItem over every selected index, stopping at the first failure: the catalogue is then
// locked or unwritable, and waiting on it again for each further row would freeze the window.
// A row is visited once per selected column; after the first visit the others change nothing
// and so write nothing.
// Every view repaints afterwards. Returns whether any rotation changed.
bool editSelectedItems(FileList* list, const ItemEdit& edit, const QDateTime& modified,
                       FileListListener* except);

} // namespace desktop
