// SPDX-License-Identifier: MIT
#pragma once

#include "engine/records.h"
#include "model/objectcache.h"

#include <QDateTime>
#include <QPointer>
#include <QString>

namespace desktop {

class FileList;

// One listed image file with its lazily read facts and catalogue item. Shared through the entry
// cache; GUI thread only.
class FileEntry final
{
public:
    explicit FileEntry(const QString& path);

    QString path() const { return entryPath; }
    QString name() const { return entryName; }
    QDateTime lastModified();
    qint64 fileSize();

    // Loads the item unless that would need hashing the file; with `wouldBlock` given, either
    // the item is loaded afterwards or *wouldBlock is true.
    bool isItemLoaded(bool* wouldBlock = nullptr);
    void loadItem(bool* wouldBlock = nullptr);
    // Gives up hashing: the entry counts as loaded with an empty item.
    void markItemUnavailable();
    // The same for a file that could not be read, or was empty, when it was hashed.
    void markFileUnreadable();
    // Whether hashing found the file unreadable or empty: nothing can be shown of it.
    bool isUnreadable() const { return unreadable; }
    // Registers the file under `hash`, computed for it off the GUI thread (registerHashedFile),
    // and loads its item. A file that could not be read stops asking as unreadable; one that is
    // not registered, or whose item is not found even then, as loaded with an empty item.
    void registerHashed(const QString& hash);
    // Loads the item of the file registered under `hash` by another connection (`registered`:
    // whether that succeeded), with the same outcomes as registerHashed().
    void takeRegistration(const QString& hash, bool registered);
    // Takes `item`, read for the file under `hash` by another connection, unless the entry's
    // item is loaded already.
    void takeItem(const QString& hash, const tavrin::FileItemRecord& item);
    // Registers the file's content again under its known hash and takes its new item, for a
    // catalogue that lost it; false when that fails or the hash is not known.
    bool registerAgain();
    // The file's item is stored but cannot be read (`reason` says why): the entry counts as
    // loaded with an empty item that no edit touches, and the list it reports to is told.
    void markItemDamaged(const QString& reason);
    // Why the file's stored item cannot be read; empty when it was read or there is none.
    QString itemDamage() const { return damage; }
    // The list told when the entry meets a damaged item; FileList::entryFor sets it.
    void reportTo(FileList* list);
    // These may hash the file on the calling thread.
    tavrin::FileItemRecord& item();
    QString hash();
    int rotation();
    void reloadRotation();
    // The rotation when it is known without opening the file: read before, or the loaded item's
    // rotate tag; -1 otherwise.
    int knownRotation();
    // Takes the quarter turns of the file's EXIF orientation (-1: none) read on another thread,
    // unless the rotation has become known meanwhile.
    void takeExifRotation(int turns);

private:
    void readFileFacts();

    bool itemLoaded = false;
    QString entryPath;
    QString entryName;
    QString entryHash;
    tavrin::FileItemRecord entryItem;
    QDateTime modified;
    qint64 size = -1;
    int entryRotation = -1;
    QString damage;
    bool unreadable = false;
    QPointer<FileList> reportedTo;
};

// Registers the file at `path` under `hash`, its content's hash computed off the GUI thread,
// without reading it again. False when there is no catalogue, `hash` is empty (the file could not
// be read) or the catalogue refuses. Needs no entry: the file's may leave the entry cache while
// the file is hashed. GUI thread only.
bool registerHashedFile(const QString& path, const QString& hash);

struct FileEntryMaker
{
    FileEntry* operator()(const QString& path) const { return new FileEntry(path); }
};

using FileEntryCache = ObjectCache<QString, FileEntry, FileEntryMaker>;
using EntryHandle = FileEntryCache::Handle;

} // namespace desktop
