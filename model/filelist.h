// SPDX-License-Identifier: MIT
#pragma once

#include "engine/ownerthread.h"
#include "engine/records.h"
#include "engine/tagquery.h"
#include "model/fileentry.h"
#include "model/objectcache.h"
#include "model/queryhistory.h"
#include "model/tagvocabulary.h"

#include <QAbstractListModel>
#include <QMutex>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QItemSelectionModel;

namespace tavrin {
class Engine;
}

namespace desktop {

class FileList;
class FileSystemWatcher;
class CatalogueWriter;

// Reads the catalogue items of a list's `rows` before a walk needs the tags of every one of them,
// so that the walk neither reads the catalogue row by row nor hashes files on the GUI thread;
// false when the user cancelled, and then the walk must not take place. The GUI installs one;
// without one (no GUI) the walk loads each item as it meets it.
using TagsReader = std::function<bool(FileList* list, const std::vector<int>& rows)>;
void installTagsReader(TagsReader reader);
// Runs the installed reader; true when there is none.
bool readRowTags(FileList* list, const std::vector<int>& rows);

// Observer of the one file list. Registers itself on construction and unregisters on
// destruction; a list destroyed first only forgets it.
class FileListListener
{
public:
    explicit FileListListener(FileList* list);
    virtual ~FileListListener();
    Q_DISABLE_COPY_MOVE(FileListListener)

    virtual void fileListChanged(FileList* list);
    virtual void fileListEntryChanged(FileList* list, int row);

    FileList* fileList() const { return list; }

private:
    friend class FileList;
    FileList* list;
};

// The list model behind every view: the listed image files with five columns, the shared
// current row and selection, and background item loads for rows whose files need hashing.
// GUI thread only, except the hashing jobs, which see only `pendingLoads` and the hashed files
// under `mutex`.
class FileList final : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Column
    {
        NameColumn,
        TagsColumn,
        DateColumn,
        SizeColumn,
        PathColumn,
        ColumnCount
    };

    explicit FileList(FileEntryCache* entryCache);
    ~FileList() override;
    Q_DISABLE_COPY_MOVE(FileList)

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Whether the latest sort left the rows as they were because reading the tags it needed was
    // cancelled (or the rows changed meanwhile).
    bool isLastSortCancelled() const { return lastSortCancelled; }

    QItemSelectionModel* selectionModel() const { return selection; }
    int currentIndex() const;
    void setCurrentIndex(int row);
    EntryHandle entryAt(int row) const;
    int indexOf(const QString& path) const;

    void addListener(FileListListener* listener);
    void removeListener(FileListListener* listener);
    void notifyListChanged(FileListListener* except);
    void notifyEntryChanged(int row, FileListListener* except);
    // `roles` names what changed when it is not the tags: a new thumbnail is
    // Qt::DecorationRole, which views that show only tags can let pass.
    void emitRowChanged(int row, const QList<int>& roles = {});
    void emitAllChanged();

    void requestItemLoad(const QString& path, int row);
    void cancelItemLoads();
    bool isItemLoadPending(const QString& path) const;

    QString baseDir() const { return listedDir; }
    bool recursive() const { return listRecursive; }
    bool shuffle() const { return listShuffled; }
    QString filterText() const { return listFilterText; }
    FileSystemWatcher* watcher() const { return folderWatcher.get(); }
    // True while a change transaction is rebuilding the rows.
    bool isInTransaction() const { return transactionActive; }
    // The catalogue's tags for completion, counted again by every edit stored through the list.
    TagVocabulary* tagVocabulary() const { return vocabulary; }
    // The queries entered over this list, for every query edit to recall.
    QueryHistory& queryHistory() { return queries; }

    // What the change transaction and the reconcile step (filelistloader.h) change; nothing
    // else writes the listing settings or the two entry vectors.
    void setBaseDir(const QString& dir) { listedDir = dir; }
    void setRecursive(bool recursive) { listRecursive = recursive; }
    void setShuffle(bool shuffle) { listShuffled = shuffle; }
    // Parses `query` as the tag filter; false, changing nothing, when it does not parse, and then
    // `reason` (may be null) says why.
    bool setFilter(const QString& query, QString* reason = nullptr);
    // True when the filter is empty or matches the entry's tags (which may hash its file).
    bool matchesFilter(FileEntry& entry) const;
    void setInTransaction(bool active) { transactionActive = active; }
    // The entry of `path` from the entry cache, a cached one or a new one, reporting to this
    // list.
    EntryHandle entryFor(const QString& path);
    // Tells the listeners of catalogueItemDamaged, for an entry or an edit that met the damage.
    void reportItemDamage(const QString& path, const QString& reason);
    // Every image file found, in path or shuffled order, filtered or not.
    const std::vector<EntryHandle>& listedEntries() const { return allEntries; }
    void setListedEntries(std::vector<EntryHandle> entries);
    const std::vector<EntryHandle>& rowEntries() const { return rows; }
    // Counts the changes of the rows (replaced or reordered): a walk that lets events run
    // between its parts compares it to know whether it still walks the same rows.
    quint64 rowsGeneration() const { return rowChanges; }
    // Resets the model around the change, so that views never read rows that are half replaced.
    // Every new row must also be a listed entry.
    void replaceRows(std::vector<EntryHandle> newRows);

signals:
    // An item edit could not be stored; `reason` says why. The rows show what is stored.
    void catalogueWriteFailed(const QString& reason);
    // The item of the file at `path` is stored but cannot be read, met when it was loaded or
    // an edit was tried on it; `reason` says why. The file shows no tags, and edits leave it.
    void catalogueItemDamaged(const QString& path, const QString& reason);

private:
    // The rows in `moved` order (old row numbers), or nothing when they changed meanwhile: a
    // long list's are copied a part at a time, with events running between the parts.
    std::optional<std::vector<EntryHandle>> rowsInOrder(const std::vector<int>& moved) const;
    // Puts `sorted`, the rows in `moved` order, in place of the rows, the selection and the
    // current row following their files, and tells the views. Returns the rows as they were.
    std::vector<EntryHandle> reorderRows(const std::vector<int>& moved,
                                         std::vector<EntryHandle> sorted);
    // The writer for the program's catalogue, made for it when it changed; null without one.
    std::shared_ptr<CatalogueWriter> currentCatalogueWriter();
    void loadItemJob(const QString& path, int row, const std::shared_ptr<CatalogueWriter>& writer);
    // A file hashed for its item, whether the catalogue writer registered it, and the item it
    // found for it then.
    struct HashedFile
    {
        QString path;
        int row = -1;
        QString hash;
        bool registered = false;
        std::optional<tavrin::FileItemRecord> item;
    };
    // Any thread: queues the file for the GUI thread, which takes the queue in turns.
    void reportHashed(HashedFile file);
    // Takes the queued files for a few milliseconds, and comes back for the rest after the
    // events that came meanwhile: results that arrive together never hold the window for long.
    void takeHashedFiles();
    void onItemHashed(const HashedFile& file);
    QString tagsText(FileEntry& entry, int row) const;

    tavrin::OwnerThread ownerThread;
    mutable QMutex mutex;
    std::set<QString> pendingLoads;
    std::deque<HashedFile> hashedFiles;
    // Whether a call to takeHashedFiles() is on its way.
    bool hashedFilesPosted = false;
    // Registers the files hashed for their items, so that the GUI thread never waits for the
    // commits; `writerEngine` is the engine it was made for.
    std::shared_ptr<CatalogueWriter> catalogueWriter;
    const tavrin::Engine* writerEngine = nullptr;
    FileEntryCache* entryCache;
    QString listedDir;
    bool listRecursive = false;
    bool listShuffled = false;
    QString listFilterText;
    std::shared_ptr<tavrin::Token> filter;
    std::vector<EntryHandle> rows;
    std::vector<EntryHandle> allEntries;
    QList<FileListListener*> listeners;
    QItemSelectionModel* selection;
    std::unique_ptr<FileSystemWatcher> folderWatcher;
    bool transactionActive = false;
    bool lastSortCancelled = false;
    quint64 rowChanges = 0;
    TagVocabulary* vocabulary;
    QueryHistory queries;
};

} // namespace desktop
