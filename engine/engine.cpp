// SPDX-License-Identifier: MIT
#include "engine/engine.h"

#include "engine/fileutils.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace tavrin {

Engine* Engine::instance = nullptr;

namespace {

struct FileStat
{
    double modifiedDays = 0.0;
    qint64 size = 0;
};

bool readFileStat(const QString& path, FileStat& stat)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    stat.modifiedDays = modifiedDayNumber(info.lastModified());
    stat.size = info.size();
    return true;
}

QString idKey(const QUuid& id)
{
    return id.toString();
}

// Large reads keep the system-call count low; the digest does not depend on the block size.
constexpr qint64 hashBlockSize = 256 * 1024;

struct DigestContextFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

double modifiedDayNumber(const QDateTime& time)
{
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0);
    return epoch.daysTo(time) + QTime(0, 0).secsTo(time.time()) / 86400.0;
}

QString homePath()
{
    for (const char* variable : {"HOME", "USERPROFILE"}) {
        if (qEnvironmentVariableIsSet(variable))
            return QFile::decodeName(qgetenv(variable));
    }
    return QString();
}

QString catalogueDir()
{
    const QString dir = homePath() + QStringLiteral("/.tavrindb");
    mkdirPath(dir);
    return canonicalPath(dir);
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

Engine::Engine()
{
    std::srand(uint(QDateTime::currentDateTime().toSecsSinceEpoch()));
    qDebug() << "Engine random boot UUID" << QUuid::createUuid().toString();
    instance = this;

    QString dir = catalogueDir();
    if (dir.isEmpty()) {
        // Keep the stores pointed at the missing folder, where they fail to open, rather than
        // at the root of the file system.
        dir = homePath() + QStringLiteral("/.tavrindb");
        catalogueError = QStringLiteral("Cannot create the catalogue folder %1")
                             .arg(QDir::toNativeSeparators(dir));
    }
    filepaths = std::make_unique<DB>(dir + QStringLiteral("/cache1.sqlite"),
                                     QStringLiteral("filepaths"));
    filehashes = std::make_unique<DB>(dir + QStringLiteral("/main1.sqlite"),
                                      QStringLiteral("filehashes"));
    fileitems = std::make_unique<DB>(*filehashes, QStringLiteral("fileitems"));
}

Engine::~Engine()
{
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
    return QString();
}

QUuid Engine::existingItemId(const QString& hash)
{
    FileHashRecord hashRecord;
    if (hash.isEmpty() || !filehashes->get(hash, hashRecord)
        || !fileitems->has(idKey(hashRecord.id)))
        return QUuid();
    return hashRecord.id;
}

AddResult Engine::addFile(const QString& path, const QString* hash)
{
    FileStat stat;
    if (!readFileStat(path, stat))
        return AddFailed;

    FilePathRecord pathRecord;
    QUuid oldId;
    bool newPath = true;
    if (filepaths->get(path, pathRecord)) {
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
            if (pathRecord.modifiedDays == stat.modifiedDays && pathRecord.size == stat.size
                && !oldId.isNull())
                return Unchanged;
            pathRecord.hash = hashFile(path);
        }
    } else {
        pathRecord.hash = hash ? *hash : hashFile(path);
    }

    if (pathRecord.hash.isEmpty())
        return AddFailed;
    pathRecord.modifiedDays = stat.modifiedDays;
    pathRecord.size = stat.size;

    FileHashRecord hashRecord;
    if (filehashes->get(pathRecord.hash, hashRecord)) {
        if (!filepaths->put(path, pathRecord))
            return AddFailed;
        return newPath ? AddedNewPath : UpdatedPath;
    }

    hashRecord.id = oldId.isNull() ? QUuid::createUuid() : oldId;
    if (!filepaths->put(path, pathRecord) || !filehashes->put(pathRecord.hash, hashRecord))
        return AddFailed;
    if (!oldId.isNull())
        return UpdatedPath;

    FileItemRecord item;
    item.id = hashRecord.id;
    item.kind = isImageFile(fileNameOf(path)) ? 0 : 1;
    return fileitems->put(idKey(item.id), item) ? AddedNewItem : AddFailed;
}

LookupResult Engine::readItemOfHash(const QString& hash, FileItemRecord& item,
                                    FileHashRecord& hashRecord)
{
    if (!filehashes->get(hash, hashRecord))
        return NotFound;
    return fileitems->get(idKey(hashRecord.id), item) ? Found : NotFound;
}

LookupResult Engine::getItemByPath(const QString& path, FileItemRecord* item,
                                   FileHashRecord* hashRecord, FilePathRecord* pathRecord)
{
    FileItemRecord localItem;
    FileHashRecord localHash;
    FilePathRecord localPath;
    FilePathRecord& record = pathRecord ? *pathRecord : localPath;
    if (!filepaths->get(path, record))
        return NotFound;
    FileStat stat;
    if (!readFileStat(path, stat))
        return NoFile;
    if (record.size != stat.size || record.modifiedDays != stat.modifiedDays)
        return Stale;
    return readItemOfHash(record.hash, item ? *item : localItem,
                          hashRecord ? *hashRecord : localHash);
}

LookupResult Engine::getItemByHash(const QString& hash, FileItemRecord* item,
                                   FileHashRecord* hashRecord)
{
    FileItemRecord localItem;
    FileHashRecord localHash;
    return readItemOfHash(hash, item ? *item : localItem, hashRecord ? *hashRecord : localHash);
}

LookupResult Engine::getItem(FileItemRecord& item)
{
    return fileitems->get(idKey(item.id), item) ? Found : NoItem;
}

bool Engine::saveItem(FileItemRecord& item, const QDateTime& modified)
{
    if (modified.isValid())
        item.modified = modified;
    return fileitems->put(idKey(item.id), item);
}

bool Engine::removePath(const QString& path)
{
    return filepaths->remove(path);
}

} // namespace tavrin
