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
#include <condition_variable>
#include <deque>
#include <mutex>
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

// checkPathRecord for every path of the path cache, its stat calls taken while the cache is still
// being read: over a whole catalogue the stats are most of the time spent, and a second thread
// takes runs of paths as soon as the reading thread has them, then both share what is left.
// The comparisons stay on the reading thread, as the local-time conversion they make takes a
// lock. Holds every path given until they are taken; one reading thread.
class KnownPathChecker final
{
public:
    struct Path
    {
        QString path;
        tavrin::FilePathRecord record;
        tavrin::PathCheck check = tavrin::PathCheck::Gone;
    };

    KnownPathChecker() = default;
    ~KnownPathChecker()
    {
        // Given up, as when the path cache cannot be read: the runs left are not statted.
        {
            const std::lock_guard lock(mutex);
            nextRun = runs.size();
        }
        finishStats();
    }
    Q_DISABLE_COPY_MOVE(KnownPathChecker)

    void add(const QString& path, const tavrin::FilePathRecord& record)
    {
        filling.push_back({path, record, {}});
        if (filling.size() == runSize)
            publish();
    }

    // Every path added, in order, each with its check.
    std::vector<Path> takeChecked()
    {
        publish();
        finishStats();
        std::vector<Path> paths;
        paths.reserve(runs.size() * runSize);
        for (Run& run : runs) {
            for (size_t i = 0; i < run.paths.size(); ++i) {
                Path& path = run.paths[i];
                const Status& status = run.statuses[i];
                if (!status.exists)
                    path.check = tavrin::PathCheck::Gone;
                else if (tavrin::isPathRecordCurrent(path.record, status.size,
                                                     status.modifiedSeconds))
                    path.check = tavrin::PathCheck::Unchanged;
                else
                    path.check = tavrin::PathCheck::Changed;
                paths.push_back(std::move(path));
            }
        }
        runs.clear();
        return paths;
    }

private:
    static constexpr size_t runSize = 512;

    struct Status
    {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
    };
    struct Run
    {
        std::vector<Path> paths;
        std::vector<Status> statuses;
    };

    // Hands the paths added since the last run to the stat calls.
    void publish()
    {
        if (filling.empty())
            return;
        {
            const std::lock_guard lock(mutex);
            runs.push_back({std::move(filling), {}});
        }
        filling.clear();
        filling.reserve(runSize);
        available.notify_one();
        if (!helper && runs.size() > 1)
            helper.emplace([this] { statRuns(); });
    }

    // Stats every run published so far, then waits for more until no more will come.
    void statRuns()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            available.wait(lock, [this] { return nextRun < runs.size() || closed; });
            if (nextRun == runs.size())
                return;
            // A deque keeps its elements in place as runs are appended.
            Run& run = runs[nextRun++];
            lock.unlock();
            run.statuses.resize(run.paths.size());
            for (size_t i = 0; i < run.paths.size(); ++i) {
                Status& status = run.statuses[i];
                status.exists = tavrin::statRegularFile(run.paths[i].path, status.size,
                                                        status.modifiedSeconds);
            }
            lock.lock();
        }
    }

    // The reading thread takes its share of what is left and waits for the other thread.
    void finishStats()
    {
        {
            const std::lock_guard lock(mutex);
            closed = true;
        }
        available.notify_all();
        statRuns();
        if (helper)
            helper->join();
        helper.reset();
    }

    std::vector<Path> filling;
    std::mutex mutex;
    std::condition_variable available;
    // Guarded by `mutex`: the runs published, the next one to stat, and whether more will come.
    std::deque<Run> runs;
    size_t nextRun = 0;
    bool closed = false;
    std::optional<std::jthread> helper;
};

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
    KnownPathChecker checker;
    // Read whole before anything is registered again, which rewrites rows of the same table.
    if (!engine.forEachPath(
            [&](const QString& path, const tavrin::FilePathRecord& record) {
                checker.add(path, record);
            },
            [&](const tavrin::FilePathRecord& record) {
                return !wanted || wanted(record.hash, false);
            })) {
        fail(engine.lastError());
        return false;
    }
    if (!engine.lastError().isEmpty())
        fail(engine.lastError());

    std::vector<KnownPathChecker::Path> known = checker.takeChecked();
    WalkProgress progress(console);
    files.reserve(files.size() + known.size());
    for (KnownPathChecker::Path& entry : known) {
        if (entry.check == tavrin::PathCheck::Gone)
            continue;
        if (entry.check == tavrin::PathCheck::Unchanged && !entry.record.hash.isEmpty()) {
            files.push_back({std::move(entry.path), std::move(entry.record.hash)});
            progress.fileSeen(false);
            continue;
        }
        bool hashed = false;
        CatalogueFile file = registerPath(entry.path, &hashed);
        progress.fileSeen(hashed);
        if (!wanted || wanted(file.hash, true))
            files.push_back(std::move(file));
    }
    return true;
}

void sortByPath(std::vector<CatalogueFile>& files)
{
    const auto byPath = [](const CatalogueFile& a, const CatalogueFile& b) {
        return a.path < b.path;
    };
    // Over a whole catalogue the comparisons take as long as reading a table: a second thread
    // sorts half, and the halves are merged.
    constexpr size_t filesForTwoThreads = 10000;
    if (files.size() < filesForTwoThreads) {
        std::sort(files.begin(), files.end(), byPath);
        return;
    }
    const auto middle = files.begin() + qsizetype(files.size() / 2);
    {
        const std::jthread helper([&] { std::sort(middle, files.end(), byPath); });
        std::sort(files.begin(), middle, byPath);
    }
    std::inplace_merge(files.begin(), middle, files.end(), byPath);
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
