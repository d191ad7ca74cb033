// SPDX-License-Identifier: MIT
#include "engine/engine.h"

#include "engine/fileutils.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>

namespace tavrin {

Engine* Engine::instance = nullptr;

namespace {

// The local calendar day of `seconds` as a Julian day, and the local time of day in seconds.
qint64 localDay(qint64 seconds, int* secondOfDay)
{
    const time_t time = time_t(seconds);
    tm local{};
    if (!localtime_r(&time, &local))
        return 0;
    if (secondOfDay)
        *secondOfDay = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday).toJulianDay();
}

QString idKey(const QUuid& id)
{
    return id.toString();
}

// The file that holds the "filehashes" and "fileitems" tables of the catalogue in `dir`.
QString itemsFile(const QString& dir)
{
    return dir + QStringLiteral("/main1.sqlite");
}

// Large reads keep the system-call count low; the digest does not depend on the block size.
constexpr qint64 hashBlockSize = 256 * 1024;

struct DigestContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

double modifiedDayNumber(qint64 secondsSinceEpoch)
{
    // localtime_r rather than QDateTime: Qt's local times re-read the time zone file each time,
    // which costs more than the rest of a catalogue lookup.
    int secondOfDay = 0;
    const qint64 day = localDay(secondsSinceEpoch, &secondOfDay);
    return double(day - localDay(0, nullptr)) + secondOfDay / 86400.0;
}

double modifiedDayNumber(const QDateTime& time)
{
    return modifiedDayNumber(time.toSecsSinceEpoch());
}

bool statRegularFile(const QString& path, qint64& size, qint64& modifiedSeconds)
{
    // Links are followed as the rest of the program does; whole seconds are all the day number
    // keeps.
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    size = status.st_size;
    modifiedSeconds = status.st_mtime;
    return true;
}

PathCheck checkPathRecord(const QString& path, const FilePathRecord& record,
                          FilePathRecord* current)
{
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    if (!statRegularFile(path, size, modifiedSeconds))
        return PathCheck::Gone;
    if (current) {
        current->modifiedDays = modifiedDayNumber(modifiedSeconds);
        current->size = size;
    }
    return isPathRecordCurrent(record, size, modifiedSeconds) ? PathCheck::Unchanged
                                                              : PathCheck::Changed;
}

bool isPathRecordCurrent(const FilePathRecord& record, qint64 size, qint64 modifiedSeconds)
{
    return record.size == size && record.modifiedDays == modifiedDayNumber(modifiedSeconds);
}

bool isValidContentHash(const QString& text)
{
    constexpr qsizetype sha1Digits = 40;
    return text.size() == sha1Digits && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

QString homePath()
{
    for (const char* variable : {"HOME", "USERPROFILE"}) {
        if (qEnvironmentVariableIsSet(variable))
            return QFile::decodeName(qgetenv(variable));
    }
    return QString();
}

QString defaultCatalogueFolder()
{
    return homePath() + QStringLiteral("/.tavrindb");
}

namespace {

// The canonical path of `folder`, made when missing; empty when it cannot be made.
QString preparedCatalogueFolder(const QString& folder)
{
    // Tags and paths tell what a user keeps; only the user may read them.
    mkdirPrivate(folder);
    return canonicalPath(folder);
}

} // namespace

QString catalogueDir()
{
    return preparedCatalogueFolder(defaultCatalogueFolder());
}

QString hashFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QString();
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || !EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr))
        return QString();
    const auto buffer = std::make_unique<char[]>(hashBlockSize);
    qint64 read = file.read(buffer.get(), hashBlockSize);
    if (read < 1)
        return QString();
    while (read > 0) {
        EVP_DigestUpdate(context.get(), buffer.get(), size_t(read));
        read = file.read(buffer.get(), hashBlockSize);
    }
    // A read error part-way would make a digest of part of the file.
    if (read < 0)
        return QString();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestSize = 0;
    if (!EVP_DigestFinal_ex(context.get(), digest, &digestSize))
        return QString();
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), int(digestSize)).toHex());
}

Engine::Engine(const QString& folder)
{
    std::srand(uint(QDateTime::currentDateTime().toSecsSinceEpoch()));
    qDebug() << "Engine random boot UUID" << QUuid::createUuid().toString();
    // A second catalogue opened beside the program's own leaves the program's in place.
    if (!instance)
        instance = this;
    open(folder);
}

Engine::Engine(const QString& folder, Beside)
{
    open(folder);
}

std::unique_ptr<Engine> Engine::openBeside(const QString& folder)
{
    return std::unique_ptr<Engine>(new Engine(folder, Beside{}));
}

void Engine::open(const QString& folder)
{
    catalogueFolder = preparedCatalogueFolder(folder);
    QString dir = catalogueFolder;
    if (dir.isEmpty()) {
        // Keep the stores pointed at the missing folder, where they fail to open, rather than
        // at the root of the file system.
        dir = folder;
        catalogueError = QStringLiteral("Cannot create the catalogue folder %1")
                             .arg(QDir::toNativeSeparators(dir));
    }
    filepaths =
        std::make_unique<DB>(dir + QStringLiteral("/cache1.sqlite"), QStringLiteral("filepaths"));
    filehashes = std::make_unique<DB>(itemsFile(dir), QStringLiteral("filehashes"));
    fileitems = std::make_unique<DB>(*filehashes, QStringLiteral("fileitems"));
}

Engine::~Engine()
{
    if (instance == this)
        instance = nullptr;
    fileitems.reset();
    filehashes.reset();
    filepaths.reset();
}

QString Engine::errorString() const
{
    if (!catalogueError.isEmpty())
        return catalogueError;
    for (const DB* db : {filehashes.get(), fileitems.get(), filepaths.get()}) {
        if (!db->isUsable())
            return db->errorString();
    }
    for (const DB* db : {filehashes.get(), filepaths.get()}) {
        if (db->isReadOnly())
            return db->readOnlyReason();
    }
    return QString();
}

QUuid Engine::existingItemId(const QString& hash)
{
    FileHashRecord hashRecord;
    if (hash.isEmpty() || !filehashes->get(hash, hashRecord) ||
        !fileitems->has(idKey(hashRecord.id)))
        return QUuid();
    return hashRecord.id;
}

AddResult Engine::addFile(const QString& path, const QString* hash)
{
    ownerThread.check(Q_FUNC_INFO);
    writeError.clear();
    FilePathRecord pathRecord;
    const bool cached = filepaths->get(path, pathRecord);
    FilePathRecord now;
    const PathCheck check = checkPathRecord(path, pathRecord, &now);
    if (check == PathCheck::Gone) {
        writeError = path + QStringLiteral(": not an existing regular file");
        return AddFailed;
    }

    QUuid oldId;
    bool newPath = true;
    if (cached) {
        if (hash) {
            // New content arriving with its hash takes over the item of the path's previous
            // content, as it does when the hash is computed here, so an edited file keeps its
            // tags. Content that is already catalogued keeps its own item.
            if (!filehashes->has(*hash)) {
                oldId = existingItemId(pathRecord.hash);
                newPath = oldId.isNull();
            }
            pathRecord.hash = *hash;
        } else {
            newPath = false;
            oldId = existingItemId(pathRecord.hash);
            if (check == PathCheck::Unchanged && !oldId.isNull())
                return Unchanged;
            pathRecord.hash = hashFile(path);
        }
    } else {
        pathRecord.hash = hash ? *hash : hashFile(path);
    }

    if (pathRecord.hash.isEmpty()) {
        writeError = path + QStringLiteral(": the file is empty or cannot be read");
        return AddFailed;
    }
    pathRecord.modifiedDays = now.modifiedDays;
    pathRecord.size = now.size;

    const AddResult result = registerContent(kindOf(path), pathRecord.hash, oldId, newPath);
    if (result == AddFailed)
        return AddFailed;
    // The path cache lives in another file, which SQLite cannot commit together with the
    // catalogue; written after it, a crash in between costs only hashing the file again.
    if (!filepaths->put(path, pathRecord)) {
        writeError = filepaths->lastError();
        return AddFailed;
    }
    return result;
}

AddResult Engine::registerContent(qint32 kind, const QString& hash, const QUuid& oldId,
                                  bool newPath)
{
    const AddResult known = newPath ? AddedNewPath : UpdatedPath;
    FileHashRecord hashRecord;
    // Content catalogued with its item needs no write here, and so no lock.
    if (filehashes->get(hash, hashRecord) && fileitems->has(idKey(hashRecord.id)))
        return known;

    // Looked at again under the write lock: another program may have registered the content
    // meanwhile, and then its item is the one to use.
    DB::Transaction transaction(*filehashes);
    if (!transaction.isActive())
        return failAdd(transaction.errorString());
    if (filehashes->get(hash, hashRecord)) {
        if (!ensureItem(hashRecord.id, kind))
            return AddFailed;
        return transaction.commit() ? known : failAdd(transaction.errorString());
    }
    if (!filehashes->lastError().isEmpty())
        return failAdd(filehashes->lastError());

    hashRecord.id = oldId.isNull() ? QUuid::createUuid() : oldId;
    if (!filehashes->put(hash, hashRecord))
        return failAdd(filehashes->lastError());
    if (!ensureItem(hashRecord.id, kind))
        return AddFailed;
    if (!transaction.commit())
        return failAdd(transaction.errorString());
    return oldId.isNull() ? AddedNewItem : UpdatedPath;
}

AddResult Engine::addHash(const QString& hash)
{
    ownerThread.check(Q_FUNC_INFO);
    writeError.clear();
    if (!isValidContentHash(hash))
        return failAdd(hash + QStringLiteral(": not a content hash (40 lowercase hex digits)"));
    const AddResult result = registerContent(FileItemRecord().kind, hash, QUuid(), true);
    return result == AddedNewPath ? Unchanged : result;
}

bool Engine::walk(DB& table, Record& record, const std::function<void(QByteArrayView key)>& visit,
                  const std::function<void(QByteArrayView key)>& undecoded)
{
    const bool read = table.forEach(record, [&](QByteArrayView key, bool decoded) {
        if (decoded)
            visit(key);
        else if (undecoded)
            undecoded(key);
    });
    writeError = table.lastError();
    return read;
}

bool Engine::forEachPath(
    const std::function<void(const QString& path, const FilePathRecord&)>& visit,
    const std::function<bool(const FilePathRecord&)>& wanted)
{
    ownerThread.check(Q_FUNC_INFO);
    FilePathRecord record;
    return walk(*filepaths, record, [&](QByteArrayView key) {
        if (!wanted || wanted(record))
            visit(QString::fromUtf8(key), record);
    });
}

bool Engine::forEachHash(
    const std::function<void(const QString& hash, const FileHashRecord&)>& visit,
    const std::function<bool(const FileHashRecord&)>& wanted)
{
    ownerThread.check(Q_FUNC_INFO);
    FileHashRecord record;
    return walk(*filehashes, record, [&](QByteArrayView key) {
        if (!wanted || wanted(record))
            visit(QString::fromUtf8(key), record);
    });
}

bool Engine::forEachItem(const std::function<void(const FileItemRecord&)>& visit,
                         const std::function<void(const QString& key)>& damaged)
{
    ownerThread.check(Q_FUNC_INFO);
    FileItemRecord record;
    return walk(
        *fileitems, record, [&](QByteArrayView) { visit(record); },
        [&](QByteArrayView key) {
            if (damaged)
                damaged(QString::fromUtf8(key));
        });
}

bool Engine::forEachItemIn(const QString& folder,
                           const std::function<void(const FileItemRecord&)>& visit)
{
    if (folder.isEmpty())
        return false;
    DB items(itemsFile(folder), QStringLiteral("fileitems"));
    FileItemRecord record;
    return items.forEach(record, [&](QByteArrayView, bool decoded) {
        if (decoded)
            visit(record);
    });
}

AddResult Engine::failAdd(const QString& why)
{
    writeError = why;
    return AddFailed;
}

bool Engine::ensureItem(const QUuid& id, qint32 kind)
{
    if (fileitems->has(idKey(id)))
        return true;
    if (!fileitems->lastError().isEmpty()) {
        writeError = fileitems->lastError();
        return false;
    }
    FileItemRecord item;
    item.id = id;
    item.kind = kind;
    return putItem(idKey(id), item);
}

bool Engine::readItem(const QString& key, FileItemRecord& item)
{
    itemDamaged = false;
    const bool read = fileitems->get(key, item);
    writeError = fileitems->lastError();
    // A row that SQLite reads but that does not decode is damage; a catalogue that fails
    // fails this look as well.
    if (!read && !writeError.isEmpty())
        itemDamaged = fileitems->has(key);
    return read;
}

bool Engine::putItem(const QString& key, const FileItemRecord& item)
{
    // Stored, such an item could never be read again, and its tags would be lost with it.
    const QString problem = item.storeProblem();
    if (!problem.isEmpty()) {
        writeError = QStringLiteral("item %1 not saved: %2").arg(key, problem);
        return false;
    }
    const bool saved = fileitems->put(key, item);
    writeError = fileitems->lastError();
    return saved;
}

qint32 Engine::kindOf(const QString& path)
{
    return isImageFile(fileNameOf(path)) ? 0 : 1;
}

LookupResult Engine::readItemOfHash(const QString& hash, FileItemRecord& item,
                                    FileHashRecord& hashRecord, qint32 kind)
{
    writeError.clear();
    itemDamaged = false;
    if (!filehashes->get(hash, hashRecord)) {
        writeError = filehashes->lastError();
        return NotFound;
    }
    const QString key = idKey(hashRecord.id);
    if (readItem(key, item))
        return Found;
    // Only a missing item is made again; one that is stored but unreadable stays as it is.
    if (!writeError.isEmpty() || isReadOnly())
        return NotFound;
    DB::Transaction transaction(*fileitems);
    if (!transaction.isActive()) {
        writeError = transaction.errorString();
        return NotFound;
    }
    if (!ensureItem(hashRecord.id, kind))
        return NotFound;
    if (!transaction.commit()) {
        writeError = transaction.errorString();
        return NotFound;
    }
    return readItem(key, item) ? Found : NotFound;
}

Engine::ReadRun::ReadRun(Engine& engine) : paths(*engine.filepaths), contents(*engine.filehashes)
{
    engine.ownerThread.check(Q_FUNC_INFO);
}

LookupResult Engine::getItemByPath(const QString& path, FileItemRecord* item,
                                   FileHashRecord* hashRecord, FilePathRecord* pathRecord)
{
    ownerThread.check(Q_FUNC_INFO);
    writeError.clear();
    itemDamaged = false;
    FileItemRecord localItem;
    FileHashRecord localHash;
    FilePathRecord localPath;
    FilePathRecord& record = pathRecord ? *pathRecord : localPath;
    if (!filepaths->get(path, record)) {
        writeError = filepaths->lastError();
        return NotFound;
    }
    switch (checkPathRecord(path, record)) {
    case PathCheck::Gone:
        return NoFile;
    case PathCheck::Changed:
        return Stale;
    case PathCheck::Unchanged:
        break;
    }
    return readItemOfHash(record.hash, item ? *item : localItem,
                          hashRecord ? *hashRecord : localHash, kindOf(path));
}

LookupResult Engine::getItemByHash(const QString& hash, FileItemRecord* item,
                                   FileHashRecord* hashRecord)
{
    ownerThread.check(Q_FUNC_INFO);
    FileItemRecord localItem;
    FileHashRecord localHash;
    // Without a file name the kind cannot be told; the program lists image files only.
    return readItemOfHash(hash, item ? *item : localItem, hashRecord ? *hashRecord : localHash,
                          FileItemRecord().kind);
}

LookupResult Engine::getItem(FileItemRecord& item)
{
    ownerThread.check(Q_FUNC_INFO);
    return readItem(idKey(item.id), item) ? Found : NoItem;
}

bool Engine::saveItem(FileItemRecord& item, const QDateTime& modified)
{
    ownerThread.check(Q_FUNC_INFO);
    if (modified.isValid())
        item.modified = modified;
    return putItem(idKey(item.id), item);
}

bool Engine::removePath(const QString& path)
{
    ownerThread.check(Q_FUNC_INFO);
    const bool removed = filepaths->remove(path);
    writeError = filepaths->lastError();
    return removed;
}

AddResult Engine::movePath(const QString& source, const QString& destination, const QString& hash)
{
    ownerThread.check(Q_FUNC_INFO);
    DB::Transaction transaction(*filepaths);
    if (!transaction.isActive())
        return failAdd(transaction.errorString());
    if (!filepaths->remove(source) && !filepaths->lastError().isEmpty())
        return failAdd(filepaths->lastError());
    const AddResult result = addFile(destination, &hash);
    if (result == AddFailed)
        return AddFailed;
    if (!transaction.commit())
        return failAdd(transaction.errorString());
    return result;
}

EditResult Engine::editItem(FileItemRecord& item,
                            const std::function<bool(FileItemRecord&)>& change,
                            const QDateTime& modified)
{
    ownerThread.check(Q_FUNC_INFO);
    writeError.clear();
    itemDamaged = false;
    const QString key = idKey(item.id);
    // A look without the write lock first, so that an edit that changes nothing neither waits
    // for another writer nor makes one wait. A read run's snapshot may be older than the
    // latest data, so then only the write transaction's read counts.
    if (!fileitems->readsSnapshot()) {
        FileItemRecord looked = item;
        if (!readItem(key, looked))
            return failRead(item);
        if (!change(looked)) {
            item = std::move(looked);
            return EditResult::Unchanged;
        }
    }
    DB::Transaction transaction(*fileitems);
    if (!transaction.isActive())
        return failEdit(item, transaction.errorString());

    // Read again under the lock: another program may have written since the look.
    FileItemRecord stored = item;
    if (!readItem(key, stored))
        return failRead(item);
    item = stored;
    if (!change(item))
        return EditResult::Unchanged;
    if (modified.isValid())
        item.modified = modified;
    if (!putItem(key, item)) {
        const QString why = writeError;
        transaction.rollback();
        item = stored;
        return failEdit(item, why);
    }
    if (!transaction.commit()) {
        item = stored;
        return failEdit(item, transaction.errorString());
    }
    return EditResult::Saved;
}

EditResult Engine::failRead(FileItemRecord& item)
{
    if (!writeError.isEmpty())
        return failEdit(item, writeError);
    return EditResult::NoItem;
}

EditResult Engine::failEdit(FileItemRecord& item, const QString& why)
{
    // Shows the caller what is stored, so that it never takes the failed change for saved.
    FileItemRecord stored = item;
    if (fileitems->get(idKey(item.id), stored))
        item = stored;
    writeError = why;
    return EditResult::Failed;
}

bool Engine::knowsNoPaths()
{
    bool any = true;
    return filepaths->hasRows(any) && !any;
}

quint64 Engine::writeTransactionCount() const
{
    return filepaths->writeTransactionCount() + filehashes->writeTransactionCount();
}

QString Engine::lastError() const
{
    return writeError;
}

bool Engine::isReadOnly() const
{
    return filehashes->isReadOnly() || filepaths->isReadOnly();
}

} // namespace tavrin
