// SPDX-License-Identifier: MIT
#pragma once

#include <QEvent>
#include <QObject>
#include <QRunnable>

class QThreadPool;

#include <functional>

namespace desktop {

// A call bound to its object and arguments by value: what background work carries.
using BoundCall = std::function<void()>;

// An event that does its own work when the processor receives it.
class RunnableEvent : public QEvent
{
public:
    RunnableEvent();
    virtual void run() = 0;
};

// One bound call that can either be started on the thread pool or posted to the GUI thread;
// Qt deletes it afterwards in both cases.
class RunnableEventFunction final : public RunnableEvent, public QRunnable
{
public:
    explicit RunnableEventFunction(BoundCall call);
    void run() override;

private:
    BoundCall call;
};

// The GUI-thread receiver of calls posted by workers. One per process, registered while it
// lives; it must outlive every job that may post to it.
class RunnableEventProcessor final : public QObject
{
    Q_OBJECT

public:
    RunnableEventProcessor();
    ~RunnableEventProcessor() override;
    Q_DISABLE_COPY_MOVE(RunnableEventProcessor)

    static RunnableEventProcessor* instance();

protected:
    void customEvent(QEvent* event) override;
};

// The pool of the program's background work. Not Qt's global pool: Qt queues parts of large
// paints there at priority 0 and the GUI thread waits for them, so background jobs queued there
// at higher priorities would hold up every repaint (a progress dialog's too) until they are done.
QThreadPool* backgroundPool();
// Lowers the calling thread's scheduling priority to the background pool's, once per thread: for
// a worker thread of its own, and for the pool's threads, which have no hook for their start.
void lowerWorkerPriority();
// Starts `call` on the background pool; higher priorities are taken from the queue first.
// The pool's threads run below the GUI thread's scheduling priority.
void runInThreadPool(BoundCall call, int priority);
// Starts `call` on `pool` at the GUI thread's scheduling priority: for work the user is waiting
// for, which must not queue behind the global pool's background work nor yield to it.
void runInThreadPool(BoundCall call, int priority, QThreadPool* pool);
// Runs `call` on the GUI thread as an event; any thread may call it. Dropped when no processor
// exists.
void runInGuiThread(BoundCall call);
// 1, 2, 3, ...: the latest request gets the highest priority. GUI thread only.
int nextJobPriority();
// Runs `work` on a thread of its own and returns once it is done. Meanwhile the GUI thread
// handles timers, repaints and posted calls, at least those posted before the call; user input
// waits for the end. For work the user waits for that is too long for one frame: `work` must
// not touch what those calls may change. GUI thread only.
void runBesideGuiThread(const BoundCall& work);

} // namespace desktop
