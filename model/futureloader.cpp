// SPDX-License-Identifier: MIT
#include "model/futureloader.h"

#include "model/background.h"
#include "model/thumbcache.h"

#include <QMutexLocker>
#include <QThreadPool>

namespace desktop {

namespace {

// Below every item and thumbnail request, which all have priorities from 1 up.
constexpr int waitingStepPriority = -1;

} // namespace

FutureLoader::FutureLoader(ThreadedThumbCache* thumbCache, FileList* list)
    : FileListListener(list), thumbCache(thumbCache), list(list), walk(std::make_shared<Walk>())
{}

FutureLoader::~FutureLoader()
{
    {
        const QMutexLocker locker(&walk->mutex);
        walk->stopping = true;
    }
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
        if (walk->stopping) {
            walk->running = false;
            return;
        }
        ++walk->steps;
        itemsPhase = walk->itemsPhase;
        position = walk->position;
    }
    // The rows are walked without the lock: looking at an entry may hash its file, and the
    // requests take the list's and the thumbnail cache's locks. Only the GUI thread changes the
    // walk, so nothing moves it meanwhile; workers only read `stopping`.
    bool running = true;
    loader->step(itemsPhase, position, running);
    const QMutexLocker locker(&walk->mutex);
    walk->itemsPhase = itemsPhase;
    walk->position = position;
    walk->running = running;
    if (running)
        loader->scheduleWaitingStep();
}

void FutureLoader::step(bool& itemsPhase, int& position, bool& running)
{
    const int rows = list->rowCount();
    if (rows == 0) {
        running = false;
        return;
    }
    if (position >= rows)
        position = 0;
    if (itemsPhase) {
        if (!walkItems(rows, position))
            return;
        itemsPhase = false;
        position = 0;
    }
    walkThumbs(rows, position);
    if (position >= rows)
        running = false;
}

bool FutureLoader::walkItems(int rows, int& position)
{
    int budget = itemBudget;
    while (position < rows && budget > 0) {
        const EntryHandle entry = list->entryAt(position);
        bool wouldBlock = false;
        entry->isItemLoaded(&wouldBlock);
        if (wouldBlock) {
            list->requestItemLoad(entry->path(), position);
            budget = 0;
        } else {
            --budget;
        }
        ++position;
    }
    return position >= rows;
}

void FutureLoader::walkThumbs(int rows, int& position)
{
    int budget = thumbBudget;
    while (position < rows && budget > 0) {
        const EntryHandle entry = list->entryAt(position);
        const QString hash = entry->hash();
        const int rotation = entry->rotation();
        if (thumbCache->containsThumb(hash, rotation, viewThumbWidth, viewThumbHeight)) {
            --budget;
        } else {
            thumbCache->getThumb(entry->path(), hash, rotation, viewThumbWidth, viewThumbHeight,
                                 list, position);
            budget = 0;
        }
        ++position;
    }
}

} // namespace desktop
