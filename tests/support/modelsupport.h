// SPDX-License-Identifier: MIT
#pragma once

#include "engine/engine.h"
#include "model/background.h"
#include "model/filelist.h"
#include "model/thumbcache.h"
#include "support/testsupport.h"

#include <QSemaphore>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// Helpers for the tests of the model layer, which need a catalogue, the GUI-thread call
// processor and the global thread pool.
namespace testsupport {

// Runs the calls that workers have posted to the GUI thread so far, without an event loop.
void flushPosted();

// Occupies every background pool thread until opened, so that jobs queued meanwhile stay queued
// (in priority order). The holding jobs share the semaphores with it, since a job may still be
// returning when the destructor has seen it finish.
class PoolLatch final
{
public:
    PoolLatch();
    // Opens the latch and waits until every holding job has ended.
    ~PoolLatch();
    Q_DISABLE_COPY_MOVE(PoolLatch)

    // Blocks until every pool thread is held. Kept out of the constructor: a latch made inside
    // a posted call must not block the GUI thread there.
    void waitUntilClosed();
    void open();
    bool isDone() const;

private:
    struct State
    {
        QSemaphore started;
        QSemaphore gate;
        QSemaphore finished;
    };
    int threads;
    std::shared_ptr<State> state;
    bool opened = false;
};

// What the model tests start each test function from: HOME in a temporary folder with the
// catalogue in it, an empty folder for the test's files, the processor for posted calls, an
// entry cache and an empty file list; a thumbnail cache (and its folder) only where asked for.
// A test class inherits it beside QObject, calls openModel() from init() and closeModel() from
// cleanup().
class ModelFixture
{
public:
    enum Option
    {
        ListOnly,
        WithThumbCache,
    };

protected:
    ModelFixture() = default;
    ~ModelFixture() { closeModel(); }
    Q_DISABLE_COPY_MOVE(ModelFixture)

    // False, with nothing opened, when a temporary folder cannot be made.
    bool openModel(Option option = ListOnly);
    // Cancels the background work first, so that no job outlives what it reports to.
    void closeModel();
    // Catalogues the file at `path` and gives its item `tags`.
    void tagFile(const QString& path, const QStringList& tags);

    std::unique_ptr<TemporaryHome> home;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<tavrin::Engine> engine;
    std::unique_ptr<desktop::RunnableEventProcessor> processor;
    std::unique_ptr<desktop::FileEntryCache> entryCache;
    std::unique_ptr<desktop::ThreadedThumbCache> thumbs;
    std::unique_ptr<desktop::FileList> list;
};

} // namespace testsupport
