// SPDX-License-Identifier: MIT
#include "cli/filesource.h"

#include "cli/console.h"
#include "cli/stringmap.h"
#include "engine/engine.h"
#include "engine/fileiterator.h"
#include "engine/fileutils.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <utility>

namespace cli {

namespace {

// A file a walk found, with the size and modification time its stat gave, when it took one.
struct WalkedFile
{
    QString path;
    bool statKnown = false;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
};

// For each walked file, the hash the path cache holds when the size and modification time the
// walk found are those cached, as collectKnown() takes it. With `checkRows`, only when its hash
// has its row too, which is when Engine::addFile would find the file unchanged (a missing item
// is left to the lookup that needs it, which makes it again). Empty for the other files, which
// are registered one by one, as they all are when a table cannot be read, so that each says why.
std::vector<QString> unchangedHashes(tavrin::Engine& engine, const std::vector<WalkedFile>& walked,
                                     bool checkRows)
{
    std::vector<QString> hashes(walked.size());
    // One past the index of each path's first walk; a path walked again copies its answer.
    StringMap<size_t> firstWalked;
    firstWalked.reserve(walked.size());
    std::vector<std::pair<size_t, size_t>> walkedAgain;
    for (size_t i = 0; i < walked.size(); ++i) {
        if (!walked[i].statKnown)
            continue;
        size_t& first = firstWalked[walked[i].path];
        if (first == 0)
            first = i + 1;
        else
            walkedAgain.emplace_back(i, first - 1);
    }
    if (!engine.forEachPath([&](const QString& path, const tavrin::FilePathRecord& record) {
            const size_t* first = firstWalked.find(path);
            if (!first)
                return;
            const WalkedFile& file = walked[*first - 1];
            if (tavrin::isPathRecordCurrent(record, file.size, file.modifiedSeconds))
                hashes[*first - 1] = record.hash;
        }))
        return std::vector<QString>(walked.size());
    if (checkRows) {
        // Whether each hash taken from the path cache has its row.
        StringMap<bool> hasRow;
        hasRow.reserve(walked.size());
        for (const QString& hash : hashes) {
            if (!hash.isEmpty())
                hasRow[hash] = false;
        }
        if (!engine.forEachHash([&](const QString& hash, const tavrin::FileHashRecord&) {
                if (bool* row = hasRow.find(hash))
                    *row = true;
            }))
            return std::vector<QString>(walked.size());
        for (QString& hash : hashes) {
            if (!hash.isEmpty() && !*hasRow.find(hash))
                hash.clear();
        }
    }
    for (const auto& [again, first] : walkedAgain)
        hashes[again] = hashes[first];
    return hashes;
}

// checkPathRecord for every path. The stat calls, most of the time spent over a whole
// catalogue, are shared with a second thread taking runs of paths in turn; the comparisons stay
// on this thread, as the local-time conversion they make takes a lock.
std::vector<tavrin::PathCheck>
checkPaths(const std::vector<std::pair<QString, tavrin::FilePathRecord>>& known)
{
    struct Status
    {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
    };
    constexpr size_t run = 512;
    std::vector<Status> statuses(known.size());
    std::atomic<size_t> nextRun = 0;
    const auto statRuns = [&] {
        for (size_t start = nextRun.fetch_add(run); start < known.size();
             start = nextRun.fetch_add(run)) {
            const size_t end = std::min(start + run, known.size());
            for (size_t i = start; i < end; ++i) {
                Status& status = statuses[i];
                status.exists =
                    tavrin::statRegularFile(known[i].first, status.size, status.modifiedSeconds);
            }
        }
    };
    std::optional<std::jthread> helper;
    if (known.size() > run)
        helper.emplace(statRuns);
    statRuns();
    if (helper)
        helper->join();

    std::vector<tavrin::PathCheck> checks(known.size());
    for (size_t i = 0; i < known.size(); ++i) {
        const Status& status = statuses[i];
        if (!status.exists)
            checks[i] = tavrin::PathCheck::Gone;
        else if (tavrin::isPathRecordCurrent(known[i].second, status.size, status.modifiedSeconds))
            checks[i] = tavrin::PathCheck::Unchanged;
        else
            checks[i] = tavrin::PathCheck::Changed;
    }
    return checks;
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

bool FileSource::collect(const QStringList& arguments, bool recursive, Use use,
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

    std::vector<WalkedFile> walked;
    for (const QString& argument : arguments) {
        const bool single = QFileInfo(argument).isFile();
        tavrin::FileIterator walk(argument, false, recursive);
        for (QString path = walk.next(); !path.isEmpty(); path = walk.next()) {
            if (!single && !tavrin::isImageFile(path))
                continue;
            WalkedFile& file = walked.emplace_back();
            file.path = std::move(path);
            file.statKnown = walk.returnedStatus(file.size, file.modifiedSeconds);
        }
    }
    // Items need the hash rows read as well.
    const size_t tablesRead = use == Use::Items ? 2 : 1;
    const std::vector<QString> cached = walked.size() >= tablesRead * filesPerTableRead
                                            ? unchangedHashes(engine, walked, use == Use::Items)
                                            : std::vector<QString>(walked.size());

    WalkProgress progress(console);
    files.reserve(files.size() + walked.size());
    for (size_t i = 0; i < walked.size(); ++i) {
        if (!cached[i].isEmpty()) {
            files.push_back({walked[i].path, cached[i]});
            progress.fileSeen(false);
            continue;
        }
        bool hashed = false;
        files.push_back(registerPath(walked[i].path, &hashed));
        progress.fileSeen(hashed);
    }
    // A walk yields a file once; the walks of several arguments may meet the same file.
    if (arguments.size() > 1) {
        StringMap<bool> seen;
        std::erase_if(files, [&seen](const CatalogueFile& file) {
            return std::exchange(seen[file.path], true);
        });
    }
    return true;
}

bool FileSource::collectKnown(std::vector<CatalogueFile>& files, const HashFilter& wanted)
{
    std::vector<std::pair<QString, tavrin::FilePathRecord>> known;
    // Read whole before anything is registered again, which rewrites rows of the same table.
    if (!engine.forEachPath(
            [&](const QString& path, const tavrin::FilePathRecord& record) {
                known.emplace_back(path, record);
            },
            [&](const tavrin::FilePathRecord& record) {
                return !wanted || wanted(record.hash, false);
            })) {
        fail(engine.lastError());
        return false;
    }
    if (!engine.lastError().isEmpty())
        fail(engine.lastError());

    const std::vector<tavrin::PathCheck> checks = checkPaths(known);
    WalkProgress progress(console);
    files.reserve(files.size() + known.size());
    for (size_t i = 0; i < known.size(); ++i) {
        const auto& [path, record] = known[i];
        if (checks[i] == tavrin::PathCheck::Gone)
            continue;
        if (checks[i] == tavrin::PathCheck::Unchanged && !record.hash.isEmpty()) {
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
    return true;
}

void sortByPath(std::vector<CatalogueFile>& files)
{
    std::sort(files.begin(), files.end(),
              [](const CatalogueFile& a, const CatalogueFile& b) { return a.path < b.path; });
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
