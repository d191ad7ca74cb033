// SPDX-License-Identifier: MIT
#pragma once

#include "model/filelist.h"

#include <QMutex>

#include <memory>
#include <utility>
#include <vector>

namespace desktop {

class ThreadedThumbCache;

// Uses idle time to prepare every row: first each entry's catalogue item, then its 266 x 200
// thumbnail file. Each step runs on the GUI thread. In the items phase it looks at a few rows and
// requests at most one item load. In the thumbnails phase it hands a batch of rows to one job,
// which reads their EXIF orientations and checks which thumbnail files exist; back on the GUI
// thread the missing thumbnails are requested from the cache, while stored ones are left on
// disk rather than decoded into a cache that could not keep them all. The next step waits in
// the pool at priority -1, behind every view request. Starts over when the list is rebuilt.
class FutureLoader final : public FileListListener
{
public:
    static constexpr int itemBudget = 10;
    // Rows per batch of the thumbnails phase.
    static constexpr int thumbBudget = 100;

    FutureLoader(ThreadedThumbCache* thumbCache, FileList* list);
    ~FutureLoader() override;
    Q_DISABLE_COPY_MOVE(FutureLoader)

    void fileListChanged(FileList* list) override;

    bool isRunning() const;
    bool isStopping() const;
    bool isInItemsPhase() const;
    int position() const;
    // Steps run so far, for watching the walk advance.
    int stepCount() const;

private:
    // The walk's state, shared with the waiting step on the pool and with the step it posts, so
    // that a step still queued for the GUI thread when the loader is gone finds `stopping` set
    // instead of a destroyed loader.
    struct Walk
    {
        QMutex mutex;
        bool running = false;
        bool stopping = false;
        bool itemsPhase = true;
        int position = 0;
        int steps = 0;
    };

    // One row of a batch, as the job sees it.
    struct ThumbCheck
    {
        QString path;
        QString hash;
        // -1 until the job reads the EXIF orientation.
        int rotation = -1;
        bool rotationRead = false;
        bool missing = false;
    };

    // Called with the mutex held.
    void scheduleWaitingStep();
    static void waitingStep(FutureLoader* loader, const std::shared_ptr<Walk>& walk);
    static void runStep(FutureLoader* loader, const std::shared_ptr<Walk>& walk);
    // `batchQueued` tells that a thumbnail batch now runs, whose return goes on with the walk.
    void step(bool& itemsPhase, int& position, bool& running, bool& batchQueued);
    // Returns false when the walk stopped at an entry that needed work.
    bool walkItems(int rows, int& position);
    // Queues a batch of the rows from `position` on; false when none could be taken.
    bool walkThumbs(int rows, int& position);
    static void checkThumbs(const std::shared_ptr<Walk>& walk, const QString& thumbsFolder,
                            std::vector<ThumbCheck> checks, FutureLoader* loader);
    static void onThumbsChecked(FutureLoader* loader, const std::shared_ptr<Walk>& walk,
                                const std::vector<ThumbCheck>& checks);
    void requestMissingThumbs(const std::vector<ThumbCheck>& checks);

    ThreadedThumbCache* thumbCache;
    FileList* list;
    std::shared_ptr<Walk> walk;
    // The entries of the batch out on the pool, with their rows, in the batch's order.
    std::vector<std::pair<EntryHandle, int>> batch;
};

} // namespace desktop
