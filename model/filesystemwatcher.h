// SPDX-License-Identifier: MIT
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

namespace desktop {

class FileList;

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

} // namespace desktop
