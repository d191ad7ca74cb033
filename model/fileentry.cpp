// SPDX-License-Identifier: MIT
#include "model/fileentry.h"

#include "engine/engine.h"
#include "engine/exifreader.h"
#include "engine/fileutils.h"
#include "model/filelist.h"

#include <QFileInfo>

#include <algorithm>

namespace desktop {

using tavrin::Engine;

// Keeps what is known of one image file and fetches each part on first need: size and date from
// the file system, hash and item from the catalogue, rotation from the item or else from EXIF. An
// item arrives either through loadItem, which may hash right here, or from work done elsewhere
// through takeItem and takeRegistration. All these ways end by setting itemLoaded, on failure too
// and then with an empty item, so a file that failed is not tried again at every request.
FileEntry::FileEntry(const QString& path) : entryPath(path), entryName(tavrin::fileNameOf(path))
{}

void FileEntry::readFileFacts()
{
    // -1 means not read yet. A missing file gets size 0 and an invalid date, so it is not looked
    // up again either.
    if (size != -1)
        return;
    const QFileInfo info(entryPath);
    modified = info.lastModified();
    size = info.size();
}

QDateTime FileEntry::lastModified()
{
    readFileFacts();
    return modified;
}

qint64 FileEntry::fileSize()
{
    readFileFacts();
    return size;
}

bool FileEntry::isItemLoaded(bool* wouldBlock)
{
    // Cleared first, because loadItem only ever sets it to true.
    if (wouldBlock)
        *wouldBlock = false;
    if (!itemLoaded)
        loadItem(wouldBlock);
    return itemLoaded;
}

void FileEntry::loadItem(bool* wouldBlock)
{
    if (itemLoaded)
        return;
    Engine* engine = Engine::instance;
    if (!engine) {
        markItemUnavailable();
        return;
    }
    tavrin::LookupResult result;
    // Once the hash is known the item is found by content, which does not depend on the path entry
    // being current.
    if (entryHash.isEmpty()) {
        tavrin::FilePathRecord pathRecord;
        result = engine->getItemByPath(entryPath, &entryItem, nullptr, &pathRecord);
        // A damaged item is met after a current path entry, whose hash stays good.
        if (result == tavrin::Found || engine->isItemDamaged())
            entryHash = pathRecord.hash;
    } else {
        result = engine->getItemByHash(entryHash, &entryItem);
    }
    if (result == tavrin::Found) {
        itemLoaded = true;
        return;
    }
    // Asked before the hashing below, which a stored but damaged item does not need.
    if (engine->isItemDamaged()) {
        markItemDamaged(engine->lastError());
        return;
    }
    // Only hashing is left to try. A caller that passed the pointer gets the entry back unloaded
    // and can have the work done elsewhere.
    if (wouldBlock) {
        *wouldBlock = true;
        return;
    }
    if (engine->addFile(entryPath) == tavrin::AddFailed) {
        markItemUnavailable();
        return;
    }
    tavrin::FilePathRecord pathRecord;
    if (engine->getItemByPath(entryPath, &entryItem, nullptr, &pathRecord) == tavrin::Found) {
        entryHash = pathRecord.hash;
    } else if (engine->isItemDamaged()) {
        entryHash = pathRecord.hash;
        markItemDamaged(engine->lastError());
        return;
    } else {
        entryItem = tavrin::FileItemRecord();
    }
    itemLoaded = true;
}

void FileEntry::markItemUnavailable()
{
    entryItem = tavrin::FileItemRecord();
    itemLoaded = true;
}

void FileEntry::markFileUnreadable()
{
    markItemUnavailable();
    unreadable = true;
}

bool registerHashedFile(const QString& path, const QString& hash)
{
    Engine* engine = Engine::instance;
    return engine && !hash.isEmpty() && engine->addFile(path, &hash) != tavrin::AddFailed;
}

void FileEntry::registerHashed(const QString& hash)
{
    takeRegistration(hash, registerHashedFile(entryPath, hash));
}

void FileEntry::takeItem(const QString& hash, const tavrin::FileItemRecord& item)
{
    // An item already loaded stays, since item() hands out a reference to it that callers may be
    // using.
    if (itemLoaded)
        return;
    entryHash = hash;
    entryItem = item;
    itemLoaded = true;
}

void FileEntry::takeRegistration(const QString& hash, bool registered)
{
    // Passed only to keep the lookup from hashing on this thread; the return value alone decides.
    bool wouldBlock = false;
    if (hash.isEmpty())
        markFileUnreadable();
    else if (!registered || !isItemLoaded(&wouldBlock))
        markItemUnavailable();
}

bool FileEntry::registerAgain()
{
    Engine* engine = Engine::instance;
    if (!engine || entryHash.isEmpty())
        return false;
    // The path entry may fail in turn, its file gone too; the path cache is only a cache, and
    // the content's item is what the edit needs.
    engine->addFile(entryPath, &entryHash);
    return engine->getItemByHash(entryHash, &entryItem) == tavrin::Found;
}

void FileEntry::reportTo(FileList* list)
{
    reportedTo = list;
}

void FileEntry::markItemDamaged(const QString& reason)
{
    // The entry is settled before the list is told, so a receiver that asks it for its item gets
    // the empty one and starts no new load.
    markItemUnavailable();
    damage = reason;
    if (reportedTo)
        reportedTo->reportItemDamage(entryPath, reason);
}

tavrin::FileItemRecord& FileEntry::item()
{
    loadItem();
    return entryItem;
}

QString FileEntry::hash()
{
    loadItem();
    return entryHash;
}

int FileEntry::rotation()
{
    if (entryRotation >= 0)
        return entryRotation;
    int turns = item().rotation();
    if (turns < 0)
        turns = tavrin::readExifRotation(entryPath);
    // The item's own turns win over EXIF. If both give -1 the result is kept as 0, so the file is
    // not opened again for the next call.
    entryRotation = std::max(turns, 0);
    return entryRotation;
}

int FileEntry::knownRotation()
{
    if (entryRotation < 0 && itemLoaded && entryItem.rotation() >= 0)
        entryRotation = entryItem.rotation();
    return entryRotation;
}

void FileEntry::takeExifRotation(int turns)
{
    // knownRotation() first adopts a loaded item's rotate tag, so a late EXIF value cannot
    // displace it.
    if (knownRotation() < 0)
        entryRotation = std::max(turns, 0);
}

void FileEntry::reloadRotation()
{
    // Only the cached turns are dropped; a loaded item is consulted as it stands, not read from
    // the catalogue again.
    entryRotation = -1;
    rotation();
}

} // namespace desktop
