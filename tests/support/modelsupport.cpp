// SPDX-License-Identifier: MIT
#include "support/modelsupport.h"

#include "engine/thumbstore.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <climits>

namespace testsupport {

// Sets up and steers the model layer's surroundings in tests. ModelFixture builds the engine, the
// call processor, the caches and the list in order of dependence and drops them in reverse.
// PoolLatch counts its holding jobs through three semaphores: started, gate and finished. Calls
// posted to the processor are delivered here on demand, so a test decides when their results
// arrive.
void flushPosted()
{
    QCoreApplication::sendPostedEvents(desktop::RunnableEventProcessor::instance(), QEvent::User);
}

PoolLatch::PoolLatch()
    : threads(desktop::backgroundPool()->maxThreadCount()), state(std::make_shared<State>())
{
    // One job per thread, at the highest priority, so the holders run ahead of work already
    // waiting in the queue.
    for (int i = 0; i < threads; ++i) {
        desktop::runInThreadPool(
            [state = state] {
                state->started.release();
                state->gate.acquire();
                state->finished.release();
            },
            INT_MAX);
    }
}

PoolLatch::~PoolLatch()
{
    // Opening comes first: holders still waiting at the gate would never release `finished`, and
    // the next line would block for good.
    open();
    state->finished.acquire(threads);
}

void PoolLatch::waitUntilClosed()
{
    // Takes the permits it waits for, so a second call on the same latch would block.
    state->started.acquire(threads);
}

void PoolLatch::open()
{
    // The destructor opens again after a test has done so; the flag keeps the gate from being
    // released twice.
    if (!opened)
        state->gate.release(threads);
    opened = true;
}

bool PoolLatch::isDone() const
{
    return state->finished.available() == threads;
}

bool ModelFixture::openModel(Option option)
{
    home = std::make_unique<TemporaryHome>();
    folder = std::make_unique<QTemporaryDir>();
    if (!home->isValid() || !folder->isValid())
        return false;
    engine = std::make_unique<tavrin::Engine>();
    if (option == WithThumbCache)
        tavrin::makeThumbsDir();
    processor = std::make_unique<desktop::RunnableEventProcessor>();
    entryCache = std::make_unique<desktop::FileEntryCache>(10000);
    if (option == WithThumbCache)
        thumbs = std::make_unique<desktop::ThreadedThumbCache>();
    list = std::make_unique<desktop::FileList>(entryCache.get());
    return true;
}

void ModelFixture::closeModel()
{
    // The pointers may be null: this runs from both cleanup() and the destructor, and after an
    // openModel() that failed early.
    if (thumbs)
        thumbs->cancelThumbJobs();
    if (list)
        list->cancelItemLoads();
    // The list goes before the entry cache, whose raw pointer it was given.
    list.reset();
    thumbs.reset();
    entryCache.reset();
    processor.reset();
    engine.reset();
    folder.reset();
    home.reset();
}

void ModelFixture::tagFile(const QString& path, const QStringList& tags)
{
    QVERIFY(engine->addFile(path) != tavrin::AddFailed);
    tavrin::FileItemRecord item;
    QCOMPARE(engine->getItemByPath(path, &item), tavrin::Found);
    for (const QString& tag : tags)
        item.insertTag(tag, nullptr);
    QVERIFY(engine->saveItem(item, QDateTime::currentDateTime()));
}

} // namespace testsupport
