// SPDX-License-Identifier: MIT
#pragma once

#include "model/filelist.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>

#include <memory>

class QProgressDialog;

namespace desktop {

class FileList;
class FileListListener;

// The one change transaction on the file list: the caller sets what changes (folder,
// sub-folders, order, filter, rescan) and the destructor applies it all at once under a
// "Scanning image files" progress dialog, then tells the listeners. Lives on the caller's stack;
// GUI thread only.
class FileListLoader final
{
public:
    FileListLoader(FileList* list, FileListListener* source, bool makeFirstCurrent);
    ~FileListLoader();
    Q_DISABLE_COPY_MOVE(FileListLoader)

    void setBaseDir(const QString& dir);
    void setRecursive(bool recursive);
    void setShuffle(bool shuffle);
    // False, changing nothing, when the query does not parse; `reason` (may be null) says why.
    bool setFilter(const QString& query, QString* reason = nullptr);
    void rescan();

private:
    // Returns the folders below the listed one that the walk entered.
    QStringList walkFolder();
    void orderEntries();
    // The rows the filter lets through; they replace the model's rows only inside the reset.
    std::vector<EntryHandle> filterRows();

    FileList* list;
    FileListListener* source;
    bool makeFirstCurrent;
    bool rescanWanted = false;
    bool filterChanged = false;
    bool orderChanged = false;
    bool listChanged = false;
    std::unique_ptr<QProgressDialog> progress;
};

// Watches the listed folders and, a second after they change, reconciles the list with the disk.
// A reconcile that falls due while a transaction is rebuilding the list waits until it is done.
class FileSystemWatcher final : public QObject
{
    Q_OBJECT

public:
    explicit FileSystemWatcher(FileList* list);
    ~FileSystemWatcher() override;
    Q_DISABLE_COPY_MOVE(FileSystemWatcher)

    // Watches `dir` (and, with `recursive`, the folders below it that a walk of it found)
    // instead of the folders before.
    void setPath(const QString& dir, bool recursive = false, const QStringList& subFolders = {});
    QStringList watchedDirs() const;
    // Called by a transaction when it has applied: runs a reconcile deferred while it worked.
    void transactionFinished();

private slots:
    void onDirChanged();
    void onTimer();

private:
    // `path`, and with `watchRecursive` the folders below it.
    QStringList foldersToWatch() const;
    // Brings the watched folders in line with foldersToWatch() without dropping kept ones.
    void rewatch();
    void reconcile();

    FileList* list;
    QFileSystemWatcher watcher;
    QString path;
    bool watchRecursive = false;
    // The folders below `path` that the last walk of it entered.
    QStringList subFolders;
    bool timerActive = false;
    bool pending = false;
    bool deferred = false;
};

// The reconcile step: adds new image files at the end of the list and drops vanished ones,
// without re-sorting and without telling the listeners; keeps the current row number.
class FileListReloader final
{
public:
    explicit FileListReloader(FileList* list);
    void run();
    // The folders below the listed one that run() walked through.
    QStringList walkedFolders() const { return subFolders; }

private:
    FileList* list;
    QStringList subFolders;
};

} // namespace desktop
