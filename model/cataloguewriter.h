// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavrin {
class Engine;
}

namespace desktop {

// Runs catalogue writes on a thread of its own, with a connection of its own. Cataloguing a new
// folder commits for every file, and now and then a commit waits for the disk (the WAL's syncs,
// a checkpoint's copy): on the GUI thread each wait held the window for a frame or more.
class CatalogueWriter final
{
public:
    // Given the writer's engine, which fails its calls as the program's does when the catalogue
    // cannot be used.
    using Work = std::function<void(tavrin::Engine& engine)>;

    // For the catalogue in `folder` (an Engine's folder()).
    explicit CatalogueWriter(const QString& folder);
    // Runs the work still queued, then stops.
    ~CatalogueWriter();
    Q_DISABLE_COPY_MOVE(CatalogueWriter)

    QString folder() const { return catalogueFolder; }
    // Queues `work`, run in the order queued. Any thread.
    void post(Work work);

private:
    void run(const std::stop_token& stop);

    const QString catalogueFolder;
    std::mutex mutex;
    std::condition_variable_any queued;
    std::deque<Work> works;
    // Last: it starts once the members above exist, and stops before they go.
    std::jthread thread;
};

} // namespace desktop
