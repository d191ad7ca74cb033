// SPDX-License-Identifier: MIT
#include "model/filesystemwatcher.h"

#include "model/filelist.h"
#include "model/filelistloader.h"

#include <QSet>
#include <QTimer>

namespace desktop {

namespace {

// Turns folder change signals into reconciles of the list with the disk. A signal starts a delay,
// and when it ends a FileListReloader runs, or `deferred` is set while a transaction holds the
// list, until transactionFinished() is called. In recursive mode the folders found by the reloader
// become the new watch set, which rewatch() applies as a difference. setPath() replaces that set
// from outside.
constexpr int reconcileDelayMs = 1000;

} // namespace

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

// Asks Qt's watcher rather than foldersToWatch(), so a folder it could not add or has dropped
// after its deletion is absent.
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
    // Later signals do not restart the delay: with changes at 0 and 300 ms it still ends at 1000
    // ms.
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
        // A flag is enough: one reconcile catches up with however many changes came before it.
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
    // Qt prints a warning when handed an empty list, hence both checks.
    if (!stale.isEmpty())
        watcher.removePaths(stale);
    if (!fresh.isEmpty())
        watcher.addPaths(fresh);
}

} // namespace desktop
