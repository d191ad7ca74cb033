// SPDX-License-Identifier: MIT
#include "model/filelistloader.h"

#include "engine/fileutils.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <numeric>

namespace desktop {

namespace {

constexpr int progressIntervalMs = 1000;
constexpr int reconcileDelayMs = 1000;

// Each position from the second on swapped with one drawn from the first up to itself.
std::vector<size_t> shuffledOrder(size_t count)
{
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t(0));
    for (size_t i = 1; i < order.size(); ++i)
        std::swap(order[i], order[size_t(std::rand()) % (i + 1)]);
    return order;
}

// A path prepared for sorting: `head` packs four UTF-16 code units of it, from the offset the
// sort has reached, the first in the highest bits and 0 past the end, so that comparing heads as
// integers orders them as QString does.
struct SortKey
{
    quint64 head;
    QStringView path;
    size_t position;
};

constexpr qsizetype headUnits = 4;

quint64 headAt(QStringView path, qsizetype offset)
{
    quint64 head = 0;
    for (qsizetype i = offset; i < offset + headUnits; ++i)
        head = (head << 16) | (i < path.size() ? path[i].unicode() : 0u);
    return head;
}

// Sorts keys whose paths agree on their first `offset` code units: by the next four, then each
// run that agrees on those too by the four after them. Every code unit is packed once per
// level instead of being compared again in every comparison.
void sortFrom(SortKey* first, SortKey* last, qsizetype offset)
{
    while (last - first > 1) {
        for (SortKey* key = first; key != last; ++key)
            key->head = headAt(key->path, offset);
        std::sort(first, last, [](const SortKey& a, const SortKey& b) { return a.head < b.head; });
        SortKey* run = first;
        SortKey* longest = first;
        SortKey* longestEnd = first;
        for (SortKey* end = first; run != last; run = end) {
            end = std::find_if(run, last,
                               [run](const SortKey& key) { return key.head != run->head; });
            if (end - run < 2)
                continue;
            // A path ending within the head (or holding a code unit 0) leaves 0s that cannot
            // tell the two apart; such a run is settled on the whole rest of the paths.
            const bool ended = std::any_of(run, end, [offset](const SortKey& key) {
                return key.path.size() < offset + headUnits;
            });
            if (ended) {
                std::sort(run, end, [offset](const SortKey& a, const SortKey& b) {
                    return a.path.sliced(offset) < b.path.sliced(offset);
                });
            } else if (end - run > longestEnd - longest) {
                if (longestEnd - longest > 1)
                    sortFrom(longest, longestEnd, offset + headUnits);
                longest = run;
                longestEnd = end;
            } else {
                sortFrom(run, end, offset + headUnits);
            }
        }
        // The largest run goes round the loop instead of deeper into the stack.
        first = longest;
        last = longestEnd;
        offset += headUnits;
    }
}

// The positions of `entries` in QString order of their paths (UTF-16 code units, then length).
std::vector<size_t> pathOrder(const std::vector<EntryHandle>& entries)
{
    std::vector<QString> paths;
    paths.reserve(entries.size());
    for (const EntryHandle& entry : entries)
        paths.push_back(entry->path());
    // What every path shares, the folder opened at least, needs no sorting.
    qsizetype shared = paths.empty() ? 0 : paths.front().size();
    for (const QString& path : paths) {
        const QStringView first = QStringView(paths.front()).first(std::min(shared, path.size()));
        shared = std::mismatch(first.begin(), first.end(), path.cbegin()).first - first.begin();
    }
    std::vector<SortKey> keys;
    keys.reserve(paths.size());
    for (size_t position = 0; position < paths.size(); ++position)
        keys.push_back({0, paths[position], position});
    sortFrom(keys.data(), keys.data() + keys.size(), shared);
    std::vector<size_t> order;
    order.reserve(keys.size());
    for (const SortKey& key : keys)
        order.push_back(key.position);
    return order;
}

} // namespace

FileListLoader::FileListLoader(FileList* list, FileListListener* source, bool makeFirstCurrent)
    : list(list), source(source), makeFirstCurrent(makeFirstCurrent),
      progress(std::make_unique<QProgressDialog>(QStringLiteral("Scanning image files"), QString(),
                                                 0, 100))
{
    progress->setWindowTitle(QStringLiteral("Scanning image files"));
    progress->setWindowModality(Qt::ApplicationModal);
    progress->setValue(20);
}

FileListLoader::~FileListLoader()
{
    // The dialog processes events while the steps below run; a reconcile falling due then is
    // held back until the rows are consistent again. A transaction started by a listener
    // inside another leaves the flag to the outer one.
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
    list->setBaseDir(dir);
    rescanWanted = true;
}

void FileListLoader::setRecursive(bool recursive)
{
    list->setRecursive(recursive);
    rescanWanted = true;
}

void FileListLoader::setShuffle(bool shuffle)
{
    list->setShuffle(shuffle);
    orderChanged = true;
}

bool FileListLoader::setFilter(const QString& query, QString* reason)
{
    if (!list->setFilter(query, reason))
        return false;
    filterChanged = true;
    return true;
}

void FileListLoader::rescan()
{
    rescanWanted = true;
}

QStringList FileListLoader::walkFolder()
{
    QElapsedTimer sinceUpdate;
    sinceUpdate.start();
    std::vector<EntryHandle> found;
    tavrin::FileIterator files(list->baseDir(), false, list->recursive());
    for (QString path = files.next(); !path.isEmpty(); path = files.next()) {
        if (!tavrin::isImageFile(path))
            continue;
        found.push_back(list->entryFor(path));
        if (sinceUpdate.elapsed() > progressIntervalMs) {
            sinceUpdate.restart();
            progress->setLabelText(path);
            progress->setValue(50);
        }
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
    QElapsedTimer sinceUpdate;
    sinceUpdate.start();
    for (const EntryHandle& entry : list->listedEntries()) {
        if (list->matchesFilter(*entry))
            passed.push_back(entry);
        if (sinceUpdate.elapsed() > progressIntervalMs) {
            sinceUpdate.restart();
            progress->setLabelText(entry->name());
            progress->setValue(70);
        }
    }
    return passed;
}

FileSystemWatcher::FileSystemWatcher(FileList* list) : list(list)
{
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this,
            &FileSystemWatcher::onDirChanged);
}

FileSystemWatcher::~FileSystemWatcher() = default;

void FileSystemWatcher::setPath(const QString& dir, bool recursive, const QStringList& subFolders)
{
    // Without sub-folders an unchanged path needs nothing; with them the tree may have grown.
    if (dir == path && recursive == watchRecursive && !recursive)
        return;
    path = dir;
    watchRecursive = recursive;
    this->subFolders = subFolders;
    rewatch();
}

QStringList FileSystemWatcher::watchedDirs() const
{
    return watcher.directories();
}

void FileSystemWatcher::transactionFinished()
{
    if (!deferred)
        return;
    deferred = false;
    reconcile();
}

void FileSystemWatcher::onDirChanged()
{
    if (timerActive) {
        pending = true;
        return;
    }
    timerActive = true;
    QTimer::singleShot(reconcileDelayMs, this, &FileSystemWatcher::onTimer);
}

void FileSystemWatcher::onTimer()
{
    if (pending) {
        pending = false;
        QTimer::singleShot(reconcileDelayMs, this, &FileSystemWatcher::onTimer);
    }
    timerActive = false;
    if (list->isInTransaction()) {
        deferred = true;
        return;
    }
    reconcile();
}

void FileSystemWatcher::reconcile()
{
    FileListReloader reloader(list);
    reloader.run();
    // Folders made since the last look are watched from now on, gone ones are dropped.
    if (watchRecursive) {
        subFolders = reloader.walkedFolders();
        rewatch();
    }
}

QStringList FileSystemWatcher::foldersToWatch() const
{
    if (path.isEmpty())
        return {};
    QStringList folders{path};
    if (watchRecursive)
        folders += subFolders;
    return folders;
}

void FileSystemWatcher::rewatch()
{
    const QStringList wanted = foldersToWatch();
    const QStringList watched = watcher.directories();
    const QSet<QString> wantedSet(wanted.cbegin(), wanted.cend());
    const QSet<QString> watchedSet(watched.cbegin(), watched.cend());
    QStringList stale;
    for (const QString& folder : watched) {
        if (!wantedSet.contains(folder))
            stale.append(folder);
    }
    QStringList fresh;
    for (const QString& folder : wanted) {
        if (!watchedSet.contains(folder))
            fresh.append(folder);
    }
    if (!stale.isEmpty())
        watcher.removePaths(stale);
    if (!fresh.isEmpty())
        watcher.addPaths(fresh);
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
