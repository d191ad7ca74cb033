// SPDX-License-Identifier: MIT
#include "model/filelist.h"

#include "engine/engine.h"
#include "model/background.h"
#include "model/filesystemwatcher.h"

#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>
#include <unordered_map>

namespace desktop {

FileListListener::FileListListener(FileList* list) : list(list)
{
    if (list)
        list->addListener(this);
}

FileListListener::~FileListListener()
{
    if (list)
        list->removeListener(this);
}

void FileListListener::fileListChanged(FileList*)
{}

void FileListListener::fileListEntryChanged(FileList*, int)
{}

FileList::FileList(FileEntryCache* entryCache)
    : entryCache(entryCache), selection(new QItemSelectionModel(this, this)),
      folderWatcher(std::make_unique<FileSystemWatcher>(this)), vocabulary(new TagVocabulary(this))
{
    tavrin::parseTagQuery(QString(), filter);
    rows.reserve(1000);
    allEntries.reserve(1000);
}

FileList::~FileList()
{
    for (FileListListener* listener : std::as_const(listeners))
        listener->list = nullptr;
    listeners.clear();
    cancelItemLoads();
    backgroundPool()->waitForDone();
}

// A row has no children: item views that ask for rows below an item must get none.
int FileList::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(rows.size());
}

int FileList::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(ColumnCount);
}

QVariant FileList::data(const QModelIndex& index, int role) const
{
    ownerThread.check(Q_FUNC_INFO);
    if (role != Qt::DisplayRole || !index.isValid() || index.row() < 0 ||
        index.row() >= rowCount())
        return QVariant();
    FileEntry& entry = *rows[size_t(index.row())];
    switch (index.column()) {
    case NameColumn:
        return entry.name();
    case TagsColumn:
        return tagsText(entry, index.row());
    case DateColumn:
        return QLocale::system().toString(entry.lastModified(), QLocale::ShortFormat);
    case SizeColumn:
        return QString(QString::number(entry.fileSize() / 1024) + QLatin1Char('K'));
    case PathColumn:
        return QFileInfo(entry.path()).path();
    default:
        return QVariant();
    }
}

QString FileList::tagsText(FileEntry& entry, int row) const
{
    bool wouldBlock = false;
    entry.isItemLoaded(&wouldBlock);
    if (wouldBlock) {
        // A repaint never hashes: the pool does, and the row is repainted when it is done.
        const_cast<FileList*>(this)->requestItemLoad(entry.path(), row);
        return QStringLiteral("loading...");
    }
    QString text;
    for (const QString& tag : entry.item().tags)
        text += QLatin1Char(' ') + tag;
    return text;
}

QVariant FileList::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NameColumn:
        return QStringLiteral("Filename");
    case TagsColumn:
        return QStringLiteral("Tags");
    case DateColumn:
        return QStringLiteral("Date");
    case SizeColumn:
        return QStringLiteral("Size");
    case PathColumn:
        return QStringLiteral("Path");
    default:
        return QVariant();
    }
}

namespace {

// The rating and the tag count, compared in that order.
std::pair<qsizetype, size_t> tagsKey(FileEntry& entry)
{
    const tavrin::TagSet& tags = entry.item().tags;
    const auto mark = tags.lower_bound(QStringLiteral("$"));
    const qsizetype rating =
        mark != tags.end() && mark->startsWith(QLatin1Char('$')) ? mark->size() : 0;
    return {rating, tags.size()};
}

bool lessThan(int column, const EntryHandle& a, const EntryHandle& b)
{
    switch (column) {
    case FileList::NameColumn:
        return a->name() < b->name();
    case FileList::TagsColumn:
        return tagsKey(*a) < tagsKey(*b);
    case FileList::DateColumn:
        return a->lastModified() < b->lastModified();
    case FileList::SizeColumn:
        return a->fileSize() < b->fileSize();
    default:
        return a->path() < b->path();
    }
}

} // namespace

void FileList::sort(int column, Qt::SortOrder order)
{
    // The reset clears the current row and the selection; they follow their files instead.
    const FileEntry* current = nullptr;
    if (const int row = currentIndex(); row >= 0 && row < rowCount())
        current = rows[size_t(row)].get();
    std::vector<std::pair<const FileEntry*, int>> selected;
    for (const QModelIndex& index : selection->selectedIndexes()) {
        if (index.row() >= 0 && index.row() < rowCount())
            selected.emplace_back(rows[size_t(index.row())].get(), index.column());
    }

    // Views may still read the rows while the reset is announced, so they move only after it.
    beginResetModel();
    std::sort(
        rows.begin(), rows.end(), [column, order](const EntryHandle& a, const EntryHandle& b) {
            return order == Qt::DescendingOrder ? lessThan(column, b, a) : lessThan(column, a, b);
        });
    endResetModel();

    std::unordered_map<const FileEntry*, int> newRows;
    newRows.reserve(rows.size());
    for (size_t row = 0; row < rows.size(); ++row)
        newRows.emplace(rows[row].get(), int(row));
    // One range per run of rows in a column, so that a large selection stays a few ranges.
    std::vector<std::pair<int, int>> cells;
    cells.reserve(selected.size());
    for (const auto& [entry, cellColumn] : selected)
        cells.emplace_back(cellColumn, newRows.at(entry));
    std::sort(cells.begin(), cells.end());
    QItemSelection restored;
    for (size_t first = 0; first < cells.size();) {
        size_t last = first;
        while (last + 1 < cells.size() && cells[last + 1].first == cells[first].first &&
               cells[last + 1].second == cells[last].second + 1)
            ++last;
        restored.select(index(cells[first].second, cells[first].first),
                        index(cells[last].second, cells[first].first));
        first = last + 1;
    }
    if (!restored.isEmpty())
        selection->select(restored, QItemSelectionModel::ClearAndSelect);
    if (current)
        selection->setCurrentIndex(index(newRows.at(current), 0), QItemSelectionModel::NoUpdate);
    emitAllChanged();
}

int FileList::currentIndex() const
{
    const QModelIndex current = selection->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void FileList::setCurrentIndex(int row)
{
    ownerThread.check(Q_FUNC_INFO);
    if (row < 0 || row >= rowCount() || row == currentIndex())
        return;
    selection->setCurrentIndex(index(row, 0), QItemSelectionModel::ClearAndSelect);
}

EntryHandle FileList::entryAt(int row) const
{
    ownerThread.check(Q_FUNC_INFO);
    Q_ASSERT(row >= 0 && row < rowCount());
    return rows[size_t(row)];
}

int FileList::indexOf(const QString& path) const
{
    for (size_t row = 0; row < rows.size(); ++row) {
        if (rows[row]->path() == path)
            return int(row);
    }
    return -1;
}

void FileList::addListener(FileListListener* listener)
{
    listeners.append(listener);
}

void FileList::removeListener(FileListListener* listener)
{
    listeners.removeOne(listener);
}

void FileList::notifyListChanged(FileListListener* except)
{
    const QList<FileListListener*> notified = listeners;
    for (FileListListener* listener : notified) {
        if (listener != except)
            listener->fileListChanged(this);
    }
}

void FileList::notifyEntryChanged(int row, FileListListener* except)
{
    const QList<FileListListener*> notified = listeners;
    for (FileListListener* listener : notified) {
        if (listener != except)
            listener->fileListEntryChanged(this, row);
    }
}

void FileList::emitRowChanged(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const QModelIndex cell = index(row, TagsColumn);
    emit dataChanged(cell, cell);
}

void FileList::emitAllChanged()
{
    if (rows.empty())
        return;
    emit dataChanged(index(0, TagsColumn), index(rowCount() - 1, TagsColumn));
}

void FileList::requestItemLoad(const QString& path, int row)
{
    ownerThread.check(Q_FUNC_INFO);
    const QMutexLocker locker(&mutex);
    pendingLoads.insert(path);
    runInThreadPool([this, path, row] { loadItemJob(path, row); }, nextJobPriority());
}

void FileList::cancelItemLoads()
{
    const QMutexLocker locker(&mutex);
    pendingLoads.clear();
}

bool FileList::isItemLoadPending(const QString& path) const
{
    const QMutexLocker locker(&mutex);
    return pendingLoads.count(path) > 0;
}

void FileList::loadItemJob(const QString& path, int row)
{
    if (!isItemLoadPending(path))
        return;
    const QString hash = tavrin::hashFile(path);
    runInGuiThread([this, path, row, hash] { onItemHashed(path, row, hash); });
}

void FileList::onItemHashed(const QString& path, int row, const QString& hash)
{
    ownerThread.check(Q_FUNC_INFO);
    {
        const QMutexLocker locker(&mutex);
        if (pendingLoads.erase(path) == 0)
            return;
    }
    // A file that cannot be hashed (unreadable, or emptied since the walk) or whose item cannot
    // be found even now stops asking, as the blocking road gives up too. One whose entry left
    // the cache meanwhile is still registered, so its hash is not computed again.
    if (entryCache->contains(path))
        entryCache->handleFor(path)->registerHashed(hash);
    else
        registerHashedFile(path, hash);
    emitRowChanged(row);
}

bool FileList::setFilter(const QString& query, QString* reason)
{
    if (!tavrin::parseTagQuery(query, filter, reason))
        return false;
    listFilterText = query;
    return true;
}

bool FileList::matchesFilter(FileEntry& entry) const
{
    return listFilterText.isEmpty() || filter->matches(entry.item().tags);
}

EntryHandle FileList::entryFor(const QString& path)
{
    ownerThread.check(Q_FUNC_INFO);
    EntryHandle entry = entryCache->get(path);
    entry->reportTo(this);
    return entry;
}

void FileList::reportItemDamage(const QString& path, const QString& reason)
{
    emit catalogueItemDamaged(path, reason);
}

void FileList::setListedEntries(std::vector<EntryHandle> entries)
{
    allEntries.swap(entries);
}

void FileList::replaceRows(std::vector<EntryHandle> newRows)
{
    ownerThread.check(Q_FUNC_INFO);
    beginResetModel();
    rows.swap(newRows);
    endResetModel();
}

} // namespace desktop
