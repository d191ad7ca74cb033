// SPDX-License-Identifier: MIT
#include "model/cataloguewriter.h"

#include "engine/engine.h"
#include "model/background.h"

namespace desktop {

CatalogueWriter::CatalogueWriter(const QString& folder)
    : catalogueFolder(folder), thread([this](const std::stop_token& stop) { run(stop); })
{}

CatalogueWriter::~CatalogueWriter()
{
    thread.request_stop();
    thread.join();
}

void CatalogueWriter::post(Work work)
{
    {
        const std::lock_guard lock(mutex);
        works.push_back(std::move(work));
    }
    queued.notify_one();
}

void CatalogueWriter::run(const std::stop_token& stop)
{
    // Background work, as the hashing that feeds it; the checkpoint threads its connection
    // starts take this thread's priority.
    lowerWorkerPriority();
    // The engine is made, used and destroyed on this thread only.
    const std::unique_ptr<tavrin::Engine> engine = tavrin::Engine::openBeside(catalogueFolder);
    std::unique_lock lock(mutex);
    for (;;) {
        queued.wait(lock, stop, [this] { return !works.empty(); });
        if (works.empty())
            return;
        const Work work = std::move(works.front());
        works.pop_front();
        lock.unlock();
        work(*engine);
        lock.lock();
    }
}

} // namespace desktop
