// SPDX-License-Identifier: MIT
#pragma once

#include "model/filelist.h"
#include "model/loadprogress.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace desktop {

class FileList;
class FileListListener;

// The one change transaction on the file list: the caller sets what changes (folder,
// sub-folders, order, filter, rescan), then apply() does it all at once, reporting to the
// installed LoadProgress (the GUI's "Scanning image files" dialog), and tells the listeners. The
// destructor applies a transaction not applied yet. Lives on the caller's stack; GUI thread only.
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
    // Walks, orders, filters and resets the rows as set, then tells the listeners; only the
    // first call does anything. Nothing may be set afterwards.
    void apply();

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
    bool applied = false;
    std::unique_ptr<LoadProgress> progress;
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
