// SPDX-License-Identifier: MIT
#include "model/futureloader.h"

#include "engine/engine.h"
#include "engine/exifreader.h"
#include "engine/thumbstore.h"
#include "model/background.h"
#include "model/thumbcache.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QThreadPool>

#include <algorithm>
#include <optional>

namespace desktop {

namespace {

// Below every item and thumbnail request, which all have priorities from 1 up.
constexpr int waitingStepPriority = -1;

} // namespace

// Starts no walk; the first fileListChanged() does.
FutureLoader::FutureLoader(ThreadedThumbCache* thumbCache, FileList* list)
    : FileListListener(list), thumbCache(thumbCache), list(list), walk(std::make_shared<Walk>())
{}

// Setting `stopping` under the mutex means a job either posted its GUI call before this point, and
// that call will find the flag, or sees the flag itself and posts nothing.
FutureLoader::~FutureLoader()
{
    {
        const QMutexLocker locker(&walk->mutex);
        walk->stopping = true;
    }
    // Waits with the mutex released, since waitingStep() and checkThumbs() need it to finish.
    // Afterwards no job is left holding the raw loader pointer.
    backgroundPool()->waitForDone();
}

void FutureLoader::fileListChanged(FileList*)
{
    const QMutexLocker locker(&walk->mutex);
    walk->position = 0;
    walk->itemsPhase = true;
    // A walk under way simply goes on from the first row.
    if (walk->running)
        return;
    walk->stopping = false;
    walk->running = true;
    scheduleWaitingStep();
}

// Stays true while a thumbnail batch is out on the pool, although no step is waiting then.
bool FutureLoader::isRunning() const
{
    const QMutexLocker locker(&walk->mutex);
    return walk->running;
}

bool FutureLoader::isStopping() const
{
    const QMutexLocker locker(&walk->mutex);
    return walk->stopping;
}

bool FutureLoader::isInItemsPhase() const
{
    const QMutexLocker locker(&walk->mutex);
    return walk->itemsPhase;
}

// The row the next step starts from; while a batch is out it already lies past that batch's rows.
int FutureLoader::position() const
{
    const QMutexLocker locker(&walk->mutex);
    return walk->position;
}

int FutureLoader::stepCount() const
{
    const QMutexLocker locker(&walk->mutex);
    return walk->steps;
}

// The job does nothing but post runStep() to the GUI thread, so a step comes up only once the pool
// has reached it. It holds its own reference to the walk, which therefore outlives the loader.
void FutureLoader::scheduleWaitingStep()
{
    runInThreadPool([loader = this, walk = walk] { waitingStep(loader, walk); },
                    waitingStepPriority);
}

void FutureLoader::waitingStep(FutureLoader* loader, const std::shared_ptr<Walk>& walk)
{
    const QMutexLocker locker(&walk->mutex);
    if (!walk->stopping)
        runInGuiThread([loader, walk] { runStep(loader, walk); });
}

void FutureLoader::runStep(FutureLoader* loader, const std::shared_ptr<Walk>& walk)
{
    bool itemsPhase = true;
    int position = 0;
    {
        const QMutexLocker locker(&walk->mutex);
        // Must come before any use of `loader`, which may be destroyed by now; only the shared
        // walk is certain to exist.
        if (walk->stopping) {
            walk->running = false;
            return;
        }
        ++walk->steps;
        itemsPhase = walk->itemsPhase;
        position = walk->position;
    }
    // The rows are walked without the lock: the requests take the list's and the thumbnail
    // cache's locks. Only the GUI thread changes the walk, so nothing moves it meanwhile; workers
    // only read `stopping`.
    bool running = true;
    // With a batch queued no waiting step is scheduled here: onThumbsChecked() does that, so
    // `batch` is never refilled while its job is out.
    bool batchQueued = false;
    loader->step(itemsPhase, position, running, batchQueued);
    const QMutexLocker locker(&walk->mutex);
    walk->itemsPhase = itemsPhase;
    walk->position = position;
    walk->running = running;
    if (running && !batchQueued)
        loader->scheduleWaitingStep();
}

void FutureLoader::step(bool& itemsPhase, int& position, bool& running, bool& batchQueued)
{
    const int rows = list->rowCount();
    if (rows == 0) {
        running = false;
        return;
    }
    // A reconcile can drop rows without telling the listeners. If the walk stood at row 80 and 60
    // rows remain, the phase starts again from row 0.
    if (position >= rows)
        position = 0;
    // When the items phase reaches the end, the same step goes straight on to the first thumbnail
    // batch.
    if (itemsPhase) {
        if (!walkItems(rows, position))
            return;
        itemsPhase = false;
        position = 0;
    }
    batchQueued = walkThumbs(rows, position);
    // The last batch ends the walk when it returns.
    if (position >= rows && !batchQueued)
        running = false;
}

// Looks at up to `itemBudget` rows and stops after the first load request. With 25 rows all
// loaded, three steps cover rows 0-9, 10-19 and 20-24, and only the third returns true.
bool FutureLoader::walkItems(int rows, int& position)
{
    // A step looks up several items, three rows each: the catalogue's locks are taken once.
    std::optional<tavrin::Engine::ReadRun> lookups;
    if (tavrin::Engine::instance)
        lookups.emplace(*tavrin::Engine::instance);
    int budget = itemBudget;
    while (position < rows && budget > 0) {
        const EntryHandle entry = list->entryAt(position);
        bool wouldBlock = false;
        entry->isItemLoaded(&wouldBlock);
        if (wouldBlock) {
            // Zeroing the budget limits a step to one load. The row still counts as passed;
            // walkThumbs() waits for its item if the load is not finished by then.
            list->requestItemLoad(entry->path(), position);
            budget = 0;
        } else {
            --budget;
        }
        ++position;
    }
    return position >= rows;
}

// Visits up to `thumbBudget` rows, counting those already cached, so a batch may be smaller: 250
// rows give visits of 100, 100 and 50. A true result obliges the job's return to continue the
// walk.
bool FutureLoader::walkThumbs(int rows, int& position)
{
    std::vector<ThumbCheck> checks;
    for (int visited = 0; position < rows && visited < thumbBudget; ++visited) {
        EntryHandle entry = list->entryAt(position);
        // An item whose load is still under way is waited for, rather than hashed here.
        bool wouldBlock = false;
        if (!entry->isItemLoaded(&wouldBlock)) {
            if (!list->isItemLoadPending(entry->path()))
                list->requestItemLoad(entry->path(), position);
            // Leaves `position` on this row, so a later step tries it again; rows collected before
            // it still go out as a batch.
            break;
        }
        const QString hash = entry->hash();
        const int rotation = entry->knownRotation();
        // An unknown rotation is tested first, because the cache lookup needs a real one.
        if (rotation < 0 ||
            !thumbCache->containsThumb(hash, rotation, viewThumbWidth, viewThumbHeight)) {
            // Filled in step with `batch`, as requestMissingThumbs() pairs the two by index. It
            // must precede the next line, which moves `entry` away.
            checks.push_back(ThumbCheck{entry->path(), hash, rotation});
            batch.emplace_back(std::move(entry), position);
        }
        ++position;
    }
    // Without a batch, runStep() schedules the next step itself, or the walk ends if this was the
    // last row.
    if (checks.empty())
        return false;
    runInThreadPool([walk = walk, folder = thumbCache->folder(), checks = std::move(checks),
                     loader = this] { checkThumbs(walk, folder, checks, loader); },
                    waitingStepPriority);
    return true;
}

// Runs on the pool and works on copied paths and hashes only, touching neither the list nor the
// entries; `loader` is merely passed on.
void FutureLoader::checkThumbs(const std::shared_ptr<Walk>& walk, const QString& thumbsFolder,
                               std::vector<ThumbCheck> checks, FutureLoader* loader)
{
    for (ThumbCheck& check : checks) {
        if (check.rotation < 0) {
            // A negative result counts as rotation 0, so the row gets a usable value instead of
            // staying unknown.
            check.rotation = std::max(tavrin::readExifRotation(check.path), 0);
            check.rotationRead = true;
        }
        const QString key = tavrin::thumbPathIn(thumbsFolder, check.hash, check.rotation,
                                                viewThumbWidth, viewThumbHeight);
        // An empty key names no file to look for, so no thumbnail is requested for that row.
        check.missing = !key.isEmpty() && !QFileInfo::exists(key);
    }
    const QMutexLocker locker(&walk->mutex);
    if (!walk->stopping)
        runInGuiThread(
            [loader, walk, checks = std::move(checks)] { onThumbsChecked(loader, walk, checks); });
}

// The GUI half of a batch, which also decides whether the walk goes on, since runStep() left that
// open.
void FutureLoader::onThumbsChecked(FutureLoader* loader, const std::shared_ptr<Walk>& walk,
                                   const std::vector<ThumbCheck>& checks)
{
    {
        const QMutexLocker locker(&walk->mutex);
        if (walk->stopping) {
            walk->running = false;
            return;
        }
    }
    loader->requestMissingThumbs(checks);
    const QMutexLocker locker(&walk->mutex);
    // A rebuilt list has sent the walk back to its items phase meanwhile.
    walk->running = walk->itemsPhase || walk->position < loader->list->rowCount();
    // The row count is read afresh: if a walk ended at position 250 and a reconcile has since
    // added 5 rows, it continues with those.
    if (walk->running)
        loader->scheduleWaitingStep();
}

void FutureLoader::requestMissingThumbs(const std::vector<ThumbCheck>& checks)
{
    for (size_t i = 0; i < checks.size() && i < batch.size(); ++i) {
        const ThumbCheck& check = checks[i];
        FileEntry& entry = *batch[i].first;
        // Stored first, so that the comparison below sees the orientation the job has just read.
        if (check.rotationRead)
            entry.takeExifRotation(check.rotation);
        // An edit meanwhile may have turned the entry; the cell asks for that thumbnail itself.
        if (check.missing && entry.knownRotation() == check.rotation)
            thumbCache->getThumb(check.path, check.hash, check.rotation, viewThumbWidth,
                                 viewThumbHeight, list, batch[i].second);
    }
    // Drops the entry handles and leaves `batch` empty, so the next batch's indexes match its
    // checks again.
    batch.clear();
}

} // namespace desktop
