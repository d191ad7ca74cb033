// SPDX-License-Identifier: MIT
#include "cli/filesource.h"

#include "cli/console.h"
#include "engine/engine.h"
#include "engine/fileiterator.h"
#include "engine/fileutils.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace cli {

namespace {

bool byPath(const CatalogueFile& a, const CatalogueFile& b)
{
    return a.path < b.path;
}

void sortUnique(std::vector<CatalogueFile>& files)
{
    std::sort(files.begin(), files.end(), byPath);
    files.erase(std::unique(files.begin(), files.end(),
                            [](const CatalogueFile& a, const CatalogueFile& b) {
                                return a.path == b.path;
                            }),
                files.end());
}

} // namespace

FileSource::FileSource(tavrin::Engine& engine, Console& console) : engine(engine), console(console)
{}

void FileSource::fail(const QString& message)
{
    failures = true;
    console.error(message);
}

CatalogueFile FileSource::registerPath(const QString& path, bool* hashed)
{
    CatalogueFile file{path, QString()};
    const tavrin::AddResult added = engine.addFile(path);
    if (hashed)
        *hashed = added != tavrin::Unchanged;
    if (added == tavrin::AddFailed) {
        fail(engine.lastError());
        return file;
    }
    tavrin::FilePathRecord pathRecord;
    const tavrin::LookupResult found = engine.getItemByPath(path, nullptr, nullptr, &pathRecord);
    // A damaged item still has its content hash; the command that reads the item says so.
    if (found != tavrin::Found && !engine.isItemDamaged()) {
        fail(path + QStringLiteral(": ") +
             (engine.lastError().isEmpty() ? QStringLiteral("changed while it was being read")
                                           : engine.lastError()));
        return file;
    }
    file.hash = pathRecord.hash;
    return file;
}

bool FileSource::checkDecoded(const QString& argument)
{
    if (!hasUndecodedBytes(argument))
        return true;
    fail(argument + QStringLiteral(": the name is not UTF-8, which the catalogue needs"));
    return false;
}

bool FileSource::registerFile(const QString& argument, CatalogueFile& file)
{
    if (!checkDecoded(argument))
        return false;
    const QFileInfo info(argument);
    if (!info.exists()) {
        fail(argument + QStringLiteral(": no such file"));
        return false;
    }
    if (!info.isFile()) {
        fail(argument + QStringLiteral(": not a regular file"));
        return false;
    }
    file = registerPath(tavrin::canonicalPath(argument), nullptr);
    return !file.hash.isEmpty();
}

bool FileSource::collect(const QStringList& arguments, bool recursive,
                         std::vector<CatalogueFile>& files)
{
    // Every argument is checked before any is walked, so a typo costs no long walk.
    bool allExist = true;
    for (const QString& argument : arguments) {
        if (!checkDecoded(argument)) {
            allExist = false;
        } else if (!QFileInfo::exists(argument)) {
            fail(argument + QStringLiteral(": no such file or folder"));
            allExist = false;
        }
    }
    if (!allExist)
        return false;

    WalkProgress progress(console);
    for (const QString& argument : arguments) {
        const bool single = QFileInfo(argument).isFile();
        tavrin::FileIterator walk(argument, false, recursive);
        for (QString path = walk.next(); !path.isEmpty(); path = walk.next()) {
            if (!single && !tavrin::isImageFile(path))
                continue;
            bool hashed = false;
            files.push_back(registerPath(path, &hashed));
            progress.fileSeen(hashed);
        }
    }
    sortUnique(files);
    return true;
}

bool FileSource::collectKnown(std::vector<CatalogueFile>& files, const HashFilter& wanted)
{
    std::vector<std::pair<QString, tavrin::FilePathRecord>> known;
    // Read whole before anything is registered again, which rewrites rows of the same table.
    if (!engine.forEachPath([&](const QString& path, const tavrin::FilePathRecord& record) {
            if (!wanted || wanted(record.hash, false))
                known.emplace_back(path, record);
        })) {
        fail(engine.lastError());
        return false;
    }
    if (!engine.lastError().isEmpty())
        fail(engine.lastError());

    WalkProgress progress(console);
    files.reserve(files.size() + known.size());
    for (const auto& [path, record] : known) {
        // One stat call per path: over a whole catalogue the calls are most of the time spent.
        const tavrin::PathCheck check = tavrin::checkPathRecord(path, record);
        if (check == tavrin::PathCheck::Gone)
            continue;
        if (check == tavrin::PathCheck::Unchanged && !record.hash.isEmpty()) {
            files.push_back({path, record.hash});
            progress.fileSeen(false);
            continue;
        }
        bool hashed = false;
        CatalogueFile file = registerPath(path, &hashed);
        progress.fileSeen(hashed);
        if (!wanted || wanted(file.hash, true))
            files.push_back(std::move(file));
    }
    sortUnique(files);
    return true;
}

QString itemReadFailure(const tavrin::Engine& engine)
{
    if (engine.isItemDamaged())
        return QStringLiteral("the catalogue item is damaged: ") + engine.lastError();
    return QStringLiteral("no catalogue item: ") + engine.lastError();
}

bool ItemLookup::preload()
{
    idsByHash.clear();
    itemsById.clear();
    damagedIds.clear();
    // Each walk sets the engine's error afresh: the first one is kept.
    const auto keepFirstError = [this] {
        if (firstError.isEmpty())
            firstError = engine.lastError();
    };
    firstError.clear();
    bool read =
        engine.forEachHash([this](const QString& hash, const tavrin::FileHashRecord& record) {
            idsByHash.insert(hash, record.id);
        });
    keepFirstError();
    read = read &&
           engine.forEachItem(
               [this](const tavrin::FileItemRecord& item) { itemsById.insert(item.id, item); },
               [this](const QString& key) { damagedIds.insert(QUuid(key)); });
    keepFirstError();
    preloaded = read;
    return read;
}

bool ItemLookup::find(const QString& hash, tavrin::FileItemRecord& item)
{
    lookupError.clear();
    if (!preloaded) {
        if (engine.getItemByHash(hash, &item) == tavrin::Found)
            return true;
        if (!engine.lastError().isEmpty())
            lookupError = itemReadFailure(engine);
        return false;
    }
    const auto id = idsByHash.constFind(hash);
    if (id == idsByHash.constEnd())
        return false;
    const auto stored = itemsById.constFind(*id);
    if (stored == itemsById.constEnd()) {
        if (damagedIds.contains(*id))
            lookupError = QStringLiteral("the catalogue item %1 is damaged").arg(id->toString());
        return false;
    }
    item = *stored;
    return true;
}

} // namespace cli
