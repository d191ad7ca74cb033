// SPDX-License-Identifier: MIT
#pragma once

#include "engine/db.h"
#include "engine/ownerthread.h"
#include "engine/records.h"

#include <QString>

#include <functional>
#include <memory>

class QDateTime;

namespace tavrin {

QString defaultCatalogueFolder();

enum AddResult
{
    AddedNewItem = 10,
    Unchanged = 11,
    AddedNewPath = 12,
    UpdatedPath = 13,
    AddFailed = 14,
};

enum LookupResult
{
    Found = 100,
    Stale = 101,
    NotFound = 102,
    NoItem = 103,
    NoFile = 104,
};

enum class EditResult
{
    Saved,
    Unchanged,
    NoItem,
    Failed
};

// The catalogue: three key/value tables under ~/.tavrindb that tie files to items by content
// hash, with a path cache so that an unchanged file is never hashed twice. The program's own is
// reached through Engine::instance. Used only by the thread that made it (the GUI thread, in the
// program); no locks of its own, but every read-change-write of the catalogue runs in one SQLite
// write transaction, so other programs on the same catalogue never overwrite its edits. Failures
// are result codes; lastError() says why.
class Engine final
{
public:
    // Opens the catalogue in `folder`, made (private to the user) when missing. The first engine
    // made is Engine::instance until it goes.
    explicit Engine(const QString& folder = defaultCatalogueFolder());
    ~Engine();
    Q_DISABLE_COPY_MOVE(Engine)

    static Engine* instance;

    // Another connection to the catalogue in `folder` (an Engine's folder()), for a worker thread
    // that writes beside the program's engine; made, used and destroyed on that thread. It never
    // becomes the instance, and leaves the random numbers' seed alone.
    static std::unique_ptr<Engine> openBeside(const QString& folder);

    // Read transactions on both catalogue files for a run of lookups, such as matching the tags
    // of a whole list: each lookup then skips taking and dropping the files' locks. A write
    // during the run ends them early, so it never works on a stale snapshot.
    class ReadRun final
    {
    public:
        explicit ReadRun(Engine& engine);
        Q_DISABLE_COPY_MOVE(ReadRun)

    private:
        DB::ReadTransaction paths;
        DB::ReadTransaction contents;
    };

    AddResult addFile(const QString& path, const QString* hash = nullptr);
    LookupResult getItemByPath(const QString& path, FileItemRecord* item = nullptr,
                               FileHashRecord* hashRecord = nullptr,
                               FilePathRecord* pathRecord = nullptr);
    LookupResult getItemByHash(const QString& hash, FileItemRecord* item = nullptr,
                               FileHashRecord* hashRecord = nullptr);
    LookupResult getItem(FileItemRecord& item);
    bool saveItem(FileItemRecord& item, const QDateTime& modified);
    bool removePath(const QString& path);
    // A file moved from `source` to `destination`, its content (`hash`) unchanged: the source's
    // path entry goes and the destination gets one, as addFile(destination, &hash) makes, in one
    // write of the path cache. On failure the path cache is as it was.
    AddResult movePath(const QString& source, const QString& destination, const QString& hash);

    // Re-reads item.id's stored item into `item`, applies `change` (returns whether it changed
    // anything), stores it with `modified` when it did, all in one write transaction. An edit
    // that changes nothing takes no write lock: `change` first sees a copy of the stored item,
    // and only when it changes that copy does the write transaction begin, re-read and call
    // `change` again, so what `change` records should come from its last call. On Failed
    // the transaction is rolled back and `item` holds what the catalogue holds (re-read), when
    // readable.
    EditResult editItem(FileItemRecord& item, const std::function<bool(FileItemRecord&)>& change,
                        const QDateTime& modified);
    // Catalogues content known only by its hash, for tags that arrive before the file does:
    // the hash row and an empty image item in one transaction, unless the content is
    // catalogued already. AddedNewItem, Unchanged, or AddFailed (also for a `hash` that is not
    // 40 lowercase hex digits).
    AddResult addHash(const QString& hash);

    // Read-only walks over a whole table, in no particular order, for tools that look at the
    // catalogue at large. Rows that do not decode are skipped and the first is named in
    // lastError(); false when the table cannot be read. `damaged`, when given, gets the key
    // (item id text) of every item row that does not decode. With `wanted`, only the rows whose
    // record it accepts are visited, and the others' keys are never made into text.
    bool forEachPath(const std::function<void(const QString& path, const FilePathRecord&)>& visit,
                     const std::function<bool(const FilePathRecord&)>& wanted = {});
    bool forEachHash(const std::function<void(const QString& hash, const FileHashRecord&)>& visit,
                     const std::function<bool(const FileHashRecord&)>& wanted = {});
    bool forEachItem(const std::function<void(const FileItemRecord&)>& visit,
                     const std::function<void(const QString& key)>& damaged = {});
    // forEachItem over the catalogue in `folder` (an Engine's folder()) on a connection of its
    // own, so that a worker thread can walk every item while the Engine serves its own thread;
    // it reads what was committed when the walk began. False when the items cannot be read.
    static bool forEachItemIn(const QString& folder,
                              const std::function<void(const FileItemRecord&)>& visit);
    // The catalogue folder this engine opened; empty when it could not be made.
    QString folder() const { return catalogueFolder; }

    // True when the path cache was read and holds no path: the catalogue has met no file yet
    // (it is new, or only a tag pack filled it).
    bool knowsNoPaths();
    // How many write transactions began on the catalogue's files: how often a write lock was
    // taken.
    quint64 writeTransactionCount() const;

    // Why the last write failed (file and SQLite's reason, e.g. "database is locked",
    // "attempt to write a readonly database", "database or disk is full", or an item that could
    // not be read back, FileItemRecord::storeProblem); empty after success. Lookups set it too
    // when reading fails.
    QString lastError() const;
    // True when the latest lookup or edit failed on an item that is stored but does not decode
    // (damaged), rather than on a missing item or a failing catalogue. Such an item is never
    // to be taken for an untagged one.
    bool isItemDamaged() const { return itemDamaged; }
    // True when the catalogue opened but cannot be written (read-only files or folder, or a
    // newer catalogue version); errorString() then also says so, so the start-up warning shows it.
    bool isReadOnly() const;

    // Why the catalogue cannot be used or written (which file, and why); empty when it opened
    // cleanly.
    QString errorString() const;

private:
    struct Beside
    {
    };
    Engine(const QString& folder, Beside);
    // The tables in `folder`, which is made when missing.
    void open(const QString& folder);
    // The id of the item that `hash` belongs to, when both rows exist; null otherwise.
    QUuid existingItemId(const QString& hash);
    // Writes the hash row and its item, when missing, in one transaction; the result addFile
    // reports once the path is cached too.
    AddResult registerContent(qint32 kind, const QString& hash, const QUuid& oldId, bool newPath);
    AddResult failAdd(const QString& why);
    bool walk(DB& table, Record& record, const std::function<void(QByteArrayView key)>& visit,
              const std::function<void(QByteArrayView key)>& undecoded = {});
    // Reads the item under `key`; on failure sets lastError() and isItemDamaged().
    bool readItem(const QString& key, FileItemRecord& item);
    // Writes `item` under `key` unless it could not be read back; sets lastError().
    bool putItem(const QString& key, const FileItemRecord& item);
    EditResult failEdit(FileItemRecord& item, const QString& why);
    // The result of an edit whose item could not be read: NoItem when none is stored, else
    // Failed.
    EditResult failRead(FileItemRecord& item);
    // Makes an empty item under `id` unless one is stored; inside the caller's transaction.
    bool ensureItem(const QUuid& id, qint32 kind);
    static qint32 kindOf(const QString& path);
    // Reads the item of `hash`, making it again when its hash row has none.
    LookupResult readItemOfHash(const QString& hash, FileItemRecord& item,
                                FileHashRecord& hashRecord, qint32 kind);

    OwnerThread ownerThread;
    QString catalogueFolder;
    QString catalogueError;
    QString writeError;
    bool itemDamaged = false;
    std::unique_ptr<DB> filepaths;
    std::unique_ptr<DB> filehashes;
    std::unique_ptr<DB> fileitems;
};

// SHA-1 of the file's content as 40 lowercase hex digits; empty for an empty or unreadable file.
// Thread-safe.
QString hashFile(const QString& path);

// True for 40 lowercase hexadecimal digits, the only form a content hash takes in the catalogue.
bool isValidContentHash(const QString& text);

// HOME, else USERPROFILE, else empty (the catalogue then lands at the root).
QString homePath();
// Where the program keeps its catalogue: .tavrindb in the home folder.
QString defaultCatalogueFolder();
// Canonical path of the catalogue directory, created when missing; empty when it does not exist.
QString catalogueDir();

// The fractional local day number of a modification time that the path cache compares.
double modifiedDayNumber(qint64 secondsSinceEpoch);
double modifiedDayNumber(const QDateTime& time);

// What a path-cache entry says of the file at its path now.
enum class PathCheck
{
    Gone,
    Unchanged,
    Changed
};

// Whether `record`, the path cache's entry for `path`, still describes the file there: Gone when
// no regular file is there, Unchanged when its size and modification day number are those
// recorded, else Changed. One stat call, following links, as over a whole catalogue the calls are
// most of the time spent. Unless Gone, `current` gets the file's size and day number (its hash
// is left as it was). Thread-safe.
PathCheck checkPathRecord(const QString& path, const FilePathRecord& record,
                          FilePathRecord* current = nullptr);
// The stat checkPathRecord takes: false when no regular file is at `path`, else its size and
// modification time (whole seconds since the epoch). Thread-safe, and without the local-time
// conversion, which takes a lock that threads stat-ing side by side would share.
bool statRegularFile(const QString& path, qint64& size, qint64& modifiedSeconds);
// Whether `record` describes a regular file of `size` bytes modified at `modifiedSeconds` (whole
// seconds since the epoch), as found by a stat the caller already has, such as a walk's: the
// rule checkPathRecord applies to its own stat. Thread-safe.
bool isPathRecordCurrent(const FilePathRecord& record, qint64 size, qint64 modifiedSeconds);

} // namespace tavrin
