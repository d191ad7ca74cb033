// SPDX-License-Identifier: MIT
#include "model/filelistloader.h"

#include "engine/fileiterator.h"
#include "engine/fileutils.h"
#include "model/filesystemwatcher.h"
#include "model/pathorder.h"

#include <QDebug>
#include <QSet>

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace desktop {

namespace {

// Each position from the second on swapped with one drawn from the first up to itself.
std::vector<size_t> shuffledOrder(size_t count)
{
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t(0));
    for (size_t i = 1; i < order.size(); ++i)
        std::swap(order[i], order[size_t(std::rand()) % (i + 1)]);
    return order;
}

} // namespace

FileListLoader::FileListLoader(FileList* list, FileListListener* source, bool makeFirstCurrent)
    : list(list), source(source), makeFirstCurrent(makeFirstCurrent), progress(makeLoadProgress())
{}

FileListLoader::~FileListLoader()
{
    apply();
}

void FileListLoader::apply()
{
    if (applied)
        return;
    applied = true;
    // The progress (the GUI's modal dialog) may process events while the steps below run; a
    // reconcile falling due then is held back until the rows are consistent again. A transaction
    // started by a listener inside another leaves the flag to the outer one.
    const bool nested = list->isInTransaction();
    list->setInTransaction(true);
    if (rescanWanted) {
        // Released first, so that the walk finds the entries it meets again idle in the cache.
        list->setListedEntries({});
        listChanged = true;
        const QStringList subFolders = walkFolder();
        list->watcher()->setPath(list->baseDir(), list->recursive(), subFolders);
    }
    if (listChanged || orderChanged) {
        orderEntries();
        listChanged = true;
    }
    std::vector<EntryHandle> newRows;
    if (listChanged || filterChanged) {
        newRows = filterRows();
        listChanged = true;
    }
    if (listChanged) {
        list->replaceRows(std::move(newRows));
        if (makeFirstCurrent)
            list->setCurrentIndex(0);
    }
    if (rescanWanted || filterChanged || orderChanged)
        list->notifyListChanged(source);
    list->setInTransaction(nested);
    progress.reset();
    if (!nested)
        list->watcher()->transactionFinished();
}

void FileListLoader::setBaseDir(const QString& dir)
{
    Q_ASSERT(!applied);
    list->setBaseDir(dir);
    rescanWanted = true;
}

void FileListLoader::setRecursive(bool recursive)
{
    Q_ASSERT(!applied);
    list->setRecursive(recursive);
    rescanWanted = true;
}

void FileListLoader::setShuffle(bool shuffle)
{
    Q_ASSERT(!applied);
    list->setShuffle(shuffle);
    orderChanged = true;
}

bool FileListLoader::setFilter(const QString& query, QString* reason)
{
    Q_ASSERT(!applied);
    if (!list->setFilter(query, reason))
        return false;
    filterChanged = true;
    return true;
}

void FileListLoader::rescan()
{
    Q_ASSERT(!applied);
    rescanWanted = true;
}

QStringList FileListLoader::walkFolder()
{
    std::vector<EntryHandle> found;
    tavrin::FileIterator files(list->baseDir(), false, list->recursive());
    for (QString path = files.next(); !path.isEmpty(); path = files.next()) {
        if (!tavrin::isImageFile(path))
            continue;
        found.push_back(list->entryFor(path));
        if (progress)
            progress->walkReached(path);
    }
    list->setListedEntries(std::move(found));
    return files.walkedFolders();
}

void FileListLoader::orderEntries()
{
    // Ordering positions and copying each handle once spares the cache bookkeeping that
    // swapping handles would pay on every move.
    const std::vector<EntryHandle>& entries = list->listedEntries();
    std::vector<size_t> order =
        list->shuffle() ? shuffledOrder(entries.size()) : pathOrder(entries);
    std::vector<EntryHandle> ordered;
    ordered.reserve(entries.size());
    for (size_t position : order)
        ordered.push_back(entries[position]);
    list->setListedEntries(std::move(ordered));
}

std::vector<EntryHandle> FileListLoader::filterRows()
{
    if (list->filterText().isEmpty())
        return list->listedEntries();
    std::vector<EntryHandle> passed;
    for (const EntryHandle& entry : list->listedEntries()) {
        if (list->matchesFilter(*entry))
            passed.push_back(entry);
        if (progress)
            progress->filterReached(entry->name());
    }
    return passed;
}

FileListReloader::FileListReloader(FileList* list) : list(list)
{}

void FileListReloader::run()
{
    struct Known
    {
        QString path;
        bool seen;
        size_t position;
    };
    const std::vector<EntryHandle>& entries = list->listedEntries();
    std::vector<Known> snapshot;
    snapshot.reserve(entries.size());
    for (size_t position = 0; position < entries.size(); ++position)
        snapshot.push_back({entries[position]->path(), false, position});
    struct ByPath
    {
        bool operator()(const Known& a, const Known& b) const { return a.path < b.path; }
        bool operator()(const Known& a, const QString& b) const { return a.path < b; }
        bool operator()(const QString& a, const Known& b) const { return a < b.path; }
    };
    const ByPath byPathOf;
    std::sort(snapshot.begin(), snapshot.end(), byPathOf);

    QStringList newPaths;
    tavrin::FileIterator files(list->baseDir(), false, list->recursive());
    for (QString path = files.next(); !path.isEmpty(); path = files.next()) {
        if (!tavrin::isImageFile(path))
            continue;
        // Every entry under a path still there is kept, however many share it.
        auto [first, last] = std::equal_range(snapshot.begin(), snapshot.end(), path, byPathOf);
        if (first == last)
            newPaths.append(path);
        for (; first != last; ++first)
            first->seen = true;
    }
    newPaths.sort();
    subFolders = files.walkedFolders();

    std::vector<bool> gone(entries.size(), false);
    QSet<const FileEntry*> removed;
    for (const Known& known : snapshot) {
        if (!known.seen) {
            gone[known.position] = true;
            removed.insert(entries[known.position].get());
        }
    }
    if (removed.isEmpty() && newPaths.isEmpty())
        return;

    // Dropping vanished entries in one pass leaves the same order as erasing them one by one
    // from the highest position down, without moving the tail once per removal.
    std::vector<EntryHandle> listed;
    listed.reserve(entries.size() + size_t(newPaths.size()));
    for (size_t position = 0; position < entries.size(); ++position) {
        if (!gone[position])
            listed.push_back(entries[position]);
    }

    // The new rows are built aside and swapped in inside the model reset.
    bool changed = false;
    std::vector<EntryHandle> newRows;
    newRows.reserve(list->rowEntries().size() + size_t(newPaths.size()));
    for (const EntryHandle& row : list->rowEntries()) {
        if (removed.contains(row.get())) {
            qDebug() << "FileListReloader"
                     << "filtered-removefile: " << row->path();
            changed = true;
        } else {
            newRows.push_back(row);
        }
    }
    for (const QString& path : std::as_const(newPaths)) {
        EntryHandle entry = list->entryFor(path);
        listed.push_back(entry);
        if (!list->matchesFilter(*entry))
            continue;
        qDebug() << "FileListReloader"
                 << "filtered-newfile: " << path;
        newRows.push_back(entry);
        changed = true;
    }
    list->setListedEntries(std::move(listed));
    if (!changed)
        return;

    const int current = list->currentIndex();
    list->replaceRows(std::move(newRows));
    if (current != -1 && list->rowCount() > 0)
        list->setCurrentIndex(std::min(current, list->rowCount() - 1));
}

} // namespace desktop
