// SPDX-License-Identifier: MIT
#pragma once

#include "model/filelist.h"

#include <QMutex>

#include <memory>

namespace desktop {

class ThreadedThumbCache;

// Uses idle time to prepare every row: first each entry's catalogue item, then its 266 x 200
// thumbnail. Each step runs on the GUI thread, looks at a few rows and requests at most one
// piece of work; the next step waits in the pool at priority -1, behind every view request.
// Starts over when the list is rebuilt.
class FutureLoader final : public FileListListener
{
public:
    static constexpr int itemBudget = 10;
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

    // Called with the mutex held.
    void scheduleWaitingStep();
    static void waitingStep(FutureLoader* loader, const std::shared_ptr<Walk>& walk);
    static void runStep(FutureLoader* loader, const std::shared_ptr<Walk>& walk);
    void step(bool& itemsPhase, int& position, bool& running);
    // Returns false when the walk stopped at an entry that needed work.
    bool walkItems(int rows, int& position);
    void walkThumbs(int rows, int& position);

    ThreadedThumbCache* thumbCache;
    FileList* list;
    std::shared_ptr<Walk> walk;
};

} // namespace desktop
