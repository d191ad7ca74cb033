// SPDX-License-Identifier: MIT
#include "model/filelist.h"

#include "engine/engine.h"
#include "model/background.h"
#include "model/cataloguewriter.h"
#include "model/filesystemwatcher.h"
#include "model/selection.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>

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
    : entryCache(entryCache), selection(new RowSelectionModel(this, this)),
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
    // Registrations still queued find their loads cancelled and tell nobody.
    catalogueWriter.reset();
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

// An invalid date (a file gone since the walk) sorts first, as QDateTime's less-than has it.
std::pair<bool, qint64> dateKey(FileEntry& entry)
{
    const QDateTime modified = entry.lastModified();
    return {modified.isValid(), modified.isValid() ? modified.toMSecsSinceEpoch() : 0};
}

// How long the GUI thread takes hashed files in one turn before it lets other events run.
constexpr qint64 hashedFilesTurnMs = 4;

// A sort copies so many rows into their new order between two turns of the event loop.
constexpr size_t rowsCopiedPerTurn = 16384;

// From this many rows a sort takes longer than a frame; it runs beside the GUI thread, which
// goes on repainting and handling posted calls meanwhile.
constexpr size_t sortBesideGuiFrom = 4096;

// The rows' new order as old row numbers, or nothing when the rows changed while a long list was
// sorted. Each row's key is made once, so that a comparison touches neither the entry nor its
// item; the comparison is the column's less-than on them.
template <typename Key>
std::optional<std::vector<int>> orderBy(const FileList& list, Qt::SortOrder order,
                                        Key (*key)(FileEntry&))
{
    const std::vector<EntryHandle>& rows = list.rowEntries();
    std::vector<Key> keys;
    keys.reserve(rows.size());
    for (const EntryHandle& row : rows)
        keys.push_back(key(*row));
    std::vector<int> moved(rows.size());
    std::iota(moved.begin(), moved.end(), 0);
    const bool descending = order == Qt::DescendingOrder;
    const auto sortMoved = [&moved, &keys, descending] {
        std::sort(moved.begin(), moved.end(), [&keys, descending](int a, int b) {
            return descending ? keys[size_t(b)] < keys[size_t(a)]
                              : keys[size_t(a)] < keys[size_t(b)];
        });
    };
    if (rows.size() < sortBesideGuiFrom) {
        sortMoved();
        return moved;
    }
    const quint64 generation = list.rowsGeneration();
    runBesideGuiThread(sortMoved);
    if (list.rowsGeneration() != generation)
        return std::nullopt;
    return moved;
}

QString nameKey(FileEntry& entry)
{
    return entry.name();
}

QString pathKey(FileEntry& entry)
{
    return entry.path();
}

qint64 sizeKey(FileEntry& entry)
{
    return entry.fileSize();
}

std::optional<std::vector<int>> sortedOrder(const FileList& list, int column, Qt::SortOrder order)
{
    switch (column) {
    case FileList::NameColumn:
        return orderBy(list, order, &nameKey);
    case FileList::TagsColumn:
        return orderBy(list, order, &tagsKey);
    case FileList::DateColumn:
        return orderBy(list, order, &dateKey);
    case FileList::SizeColumn:
        return orderBy(list, order, &sizeKey);
    default:
        return orderBy(list, order, &pathKey);
    }
}

// One for the process, as the GUI installs it once for every list.
TagsReader& installedTagsReader()
{
    static TagsReader reader;
    return reader;
}

} // namespace

void installTagsReader(TagsReader reader)
{
    installedTagsReader() = std::move(reader);
}

bool readRowTags(FileList* list, const std::vector<int>& rows)
{
    const TagsReader& reader = installedTagsReader();
    return !reader || reader(list, rows);
}

void FileList::sort(int column, Qt::SortOrder order)
{
    ownerThread.check(Q_FUNC_INFO);
    lastSortCancelled = false;
    if (column == TagsColumn) {
        std::vector<int> all(rows.size());
        std::iota(all.begin(), all.end(), 0);
        // Reading may let events run; a change of the rows meanwhile cancels the sort too.
        const quint64 generation = rowChanges;
        if (!readRowTags(this, all) || rowChanges != generation) {
            lastSortCancelled = true;
            return;
        }
    }
    const std::optional<std::vector<int>> moved = sortedOrder(*this, column, order);
    std::optional<std::vector<EntryHandle>> sorted;
    if (moved)
        sorted = rowsInOrder(*moved);
    if (!sorted) {
        lastSortCancelled = true;
        return;
    }
    std::vector<EntryHandle> previous = reorderRows(*moved, std::move(*sorted));
    // The old rows are in the old order, which jumps through the entries as the new one did:
    // they are let go of in parts too.
    while (previous.size() > rowsCopiedPerTurn) {
        previous.resize(previous.size() - rowsCopiedPerTurn);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

std::optional<std::vector<EntryHandle>> FileList::rowsInOrder(const std::vector<int>& moved) const
{
    // A new order jumps through the rows, and copying 100,000 of them takes about a frame.
    std::vector<EntryHandle> sorted;
    sorted.reserve(moved.size());
    const quint64 generation = rowChanges;
    for (size_t first = 0; first < moved.size(); first += rowsCopiedPerTurn) {
        if (first > 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (rowChanges != generation)
                return std::nullopt;
        }
        const size_t end = std::min(first + rowsCopiedPerTurn, moved.size());
        for (size_t row = first; row < end; ++row)
            sorted.push_back(rows[size_t(moved[row])]);
    }
    return sorted;
}

std::vector<EntryHandle> FileList::reorderRows(const std::vector<int>& moved,
                                               std::vector<EntryHandle> sorted)
{
    std::vector<int> newRowOf(rows.size());
    for (size_t row = 0; row < moved.size(); ++row)
        newRowOf[size_t(moved[row])] = int(row);

    // The reset clears the current row and the selection; they follow their files instead. The
    // selected rows of each column span are marked in their new places, so that a large
    // selection costs its rows and no sorting.
    const int current = currentIndex();
    std::map<std::pair<int, int>, std::vector<bool>> selectedBySpan;
    for (const QItemSelectionRange& range : selection->selection()) {
        if (range.parent().isValid())
            continue;
        std::vector<bool>& marked = selectedBySpan[{range.left(), range.right()}];
        marked.resize(rows.size());
        const int top = std::max(range.top(), 0);
        const int bottom = std::min(range.bottom(), rowCount() - 1);
        for (int row = top; row <= bottom; ++row)
            marked[size_t(newRowOf[size_t(row)])] = true;
    }

    // Views may still read the rows while the reset is announced, so they change only after it.
    beginResetModel();
    rows.swap(sorted);
    ++rowChanges;
    endResetModel();
    // Told while nothing is selected, so that views counting over the selection (the tag
    // editor) count once, when it comes back.
    emitAllChanged();

    // One range per run of consecutive rows with the same columns.
    QItemSelection restored;
    for (const auto& [span, marked] : selectedBySpan) {
        for (size_t first = 0; first < marked.size(); ++first) {
            if (!marked[first])
                continue;
            size_t last = first;
            while (last + 1 < marked.size() && marked[last + 1])
                ++last;
            restored.append(
                QItemSelectionRange(index(int(first), span.first), index(int(last), span.second)));
            first = last;
        }
    }
    if (!restored.isEmpty())
        selection->select(restored, QItemSelectionModel::ClearAndSelect);
    if (current >= 0 && current < int(newRowOf.size()))
        selection->setCurrentIndex(index(newRowOf[size_t(current)], 0),
                                   QItemSelectionModel::NoUpdate);
    return sorted;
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

void FileList::emitRowChanged(int row, const QList<int>& roles)
{
    if (row < 0 || row >= rowCount())
        return;
    const QModelIndex cell = index(row, TagsColumn);
    emit dataChanged(cell, cell, roles);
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
    // Not under the lock: a writer replaced here runs its queue, whose work takes the lock.
    std::shared_ptr<CatalogueWriter> writer = currentCatalogueWriter();
    const QMutexLocker locker(&mutex);
    pendingLoads.insert(path);
    runInThreadPool(
        [this, path, row, writer = std::move(writer)] { loadItemJob(path, row, writer); },
        nextJobPriority());
}

std::shared_ptr<CatalogueWriter> FileList::currentCatalogueWriter()
{
    const tavrin::Engine* engine = tavrin::Engine::instance;
    if (!engine) {
        catalogueWriter.reset();
    } else if (!catalogueWriter || engine != writerEngine ||
               catalogueWriter->folder() != engine->folder()) {
        catalogueWriter = std::make_shared<CatalogueWriter>(engine->folder());
    }
    writerEngine = engine;
    return catalogueWriter;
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

void FileList::loadItemJob(const QString& path, int row,
                           const std::shared_ptr<CatalogueWriter>& writer)
{
    if (!isItemLoadPending(path))
        return;
    HashedFile file{path, row, tavrin::hashFile(path), false, std::nullopt};
    if (file.hash.isEmpty() || !writer) {
        reportHashed(std::move(file));
        return;
    }
    writer->post([this, file = std::move(file)](tavrin::Engine& engine) mutable {
        if (!isItemLoadPending(file.path))
            return;
        file.registered = engine.addFile(file.path, &file.hash) != tavrin::AddFailed;
        // Read here too: a read on the GUI thread right after these commits may wait for the
        // catalogue's locks.
        // By its hash: addFile has just checked the file and written its path entry.
        tavrin::FileItemRecord item;
        if (file.registered && engine.getItemByHash(file.hash, &item) == tavrin::Found)
            file.item = std::move(item);
        reportHashed(std::move(file));
    });
}

void FileList::reportHashed(HashedFile file)
{
    const QMutexLocker locker(&mutex);
    hashedFiles.push_back(std::move(file));
    if (hashedFilesPosted)
        return;
    hashedFilesPosted = true;
    runInGuiThread([this] { takeHashedFiles(); });
}

void FileList::takeHashedFiles()
{
    ownerThread.check(Q_FUNC_INFO);
    QElapsedTimer turn;
    turn.start();
    for (;;) {
        HashedFile file;
        {
            const QMutexLocker locker(&mutex);
            if (hashedFiles.empty()) {
                hashedFilesPosted = false;
                return;
            }
            if (turn.elapsed() >= hashedFilesTurnMs)
                break;
            file = std::move(hashedFiles.front());
            hashedFiles.pop_front();
        }
        onItemHashed(file);
    }
    runInGuiThread([this] { takeHashedFiles(); });
}

void FileList::onItemHashed(const HashedFile& file)
{
    ownerThread.check(Q_FUNC_INFO);
    const QString& path = file.path;
    {
        const QMutexLocker locker(&mutex);
        if (pendingLoads.erase(path) == 0)
            return;
    }
    // A file that cannot be hashed (unreadable, or emptied since the walk) or whose item cannot
    // be found even now stops asking, as the blocking road gives up too. One whose entry left
    // the cache meanwhile is registered all the same, so its hash is not computed again.
    if (entryCache->contains(path)) {
        const EntryHandle entry = entryCache->handleFor(path);
        if (file.item)
            entry->takeItem(file.hash, *file.item);
        else
            entry->takeRegistration(file.hash, file.registered);
    }
    emitRowChanged(file.row);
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
    ++rowChanges;
    endResetModel();
}

} // namespace desktop
