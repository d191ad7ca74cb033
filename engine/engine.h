// SPDX-License-Identifier: MIT
#pragma once

#include "engine/db.h"
#include "engine/records.h"

#include <QString>

#include <memory>

class QDateTime;

namespace tavrin {

enum AddResult {
    AddedNewItem = 10,
    Unchanged = 11,
    AddedNewPath = 12,
    UpdatedPath = 13,
    AddFailed = 14,
};

enum LookupResult {
    Found = 100,
    Stale = 101,
    NotFound = 102,
    NoItem = 103,
    NoFile = 104,
};

// The catalogue: three key/value tables under ~/.tavrindb that tie files to items by content
// hash, with a path cache so that an unchanged file is never hashed twice. One per process,
// reached through Engine::instance; GUI thread only, no locks. Failures are result codes.
class Engine final
{
public:
    Engine();
    ~Engine();
    Q_DISABLE_COPY_MOVE(Engine)

    static Engine* instance;

    AddResult addFile(const QString& path, const QString* hash = nullptr);
    LookupResult getItemByPath(const QString& path, FileItemRecord* item = nullptr,
                               FileHashRecord* hashRecord = nullptr,
                               FilePathRecord* pathRecord = nullptr);
    LookupResult getItemByHash(const QString& hash, FileItemRecord* item = nullptr,
                               FileHashRecord* hashRecord = nullptr);
    LookupResult getItem(FileItemRecord& item);
    bool saveItem(FileItemRecord& item, const QDateTime& modified);
    bool removePath(const QString& path);

    // Why the catalogue cannot be used (which file, and why); empty when it opened cleanly.
    QString errorString() const;

private:
    // The id of the item that `hash` belongs to, when both rows exist; null otherwise.
    QUuid existingItemId(const QString& hash);
    LookupResult readItemOfHash(const QString& hash, FileItemRecord& item,
                                FileHashRecord& hashRecord);

    QString catalogueError;
    std::unique_ptr<DB> filepaths;
    std::unique_ptr<DB> filehashes;
    std::unique_ptr<DB> fileitems;
};

// SHA-1 of the file's content as 40 lowercase hex digits; empty for an empty or unreadable file.
// Thread-safe.
QString hashFile(const QString& path);

// HOME, else USERPROFILE, else empty (the catalogue then lands at the root).
QString homePath();
// Canonical path of the catalogue directory, created when missing; empty when it does not exist.
QString catalogueDir();

// The fractional local day number of a modification time that the path cache compares.
double modifiedDayNumber(const QDateTime& time);

} // namespace tavrin
