// SPDX-License-Identifier: MIT
#include "model/background.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

namespace desktop {

namespace {

std::atomic<RunnableEventProcessor*> processorInstance{nullptr};
int jobPriorityCounter = 1;

// How much nicer than the GUI thread the workers run: with every core hashing and thumbnailing,
// the GUI thread still gets a core as soon as it has an event to handle.
constexpr int workerNiceness = 10;

} // namespace

void lowerWorkerPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
#ifdef Q_OS_LINUX
    // Linux keeps a nice value per thread; QThread::setPriority cannot change it under the
    // default scheduling policy. The process id names the main thread, which runs the GUI.
    errno = 0;
    const int guiNice = getpriority(PRIO_PROCESS, id_t(getpid()));
    if (errno != 0)
        return;
    const id_t thread = id_t(gettid());
    const int target = std::min(guiNice + workerNiceness, 19);
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && current < target)
        setpriority(PRIO_PROCESS, thread, target);
#else
    QThread::currentThread()->setPriority(QThread::LowPriority);
#endif
}

RunnableEvent::RunnableEvent() : QEvent(QEvent::User)
{}

RunnableEventFunction::RunnableEventFunction(BoundCall call) : call(std::move(call))
{
    Q_ASSERT(this->call);
}

void RunnableEventFunction::run()
{
    call();
}

RunnableEventProcessor::RunnableEventProcessor()
{
    processorInstance = this;
}

RunnableEventProcessor::~RunnableEventProcessor()
{
    processorInstance = nullptr;
}

RunnableEventProcessor* RunnableEventProcessor::instance()
{
    return processorInstance;
}

void RunnableEventProcessor::customEvent(QEvent* event)
{
    if (auto* runnable = dynamic_cast<RunnableEvent*>(event))
        runnable->run();
}

QThreadPool* backgroundPool()
{
    static QThreadPool pool;
    return &pool;
}

void runInThreadPool(BoundCall call, int priority)
{
    Q_ASSERT(call);
    auto* job = new RunnableEventFunction([call = std::move(call)] {
        lowerWorkerPriority();
        call();
    });
    backgroundPool()->start(job, priority);
}

void runInThreadPool(BoundCall call, int priority, QThreadPool* pool)
{
    Q_ASSERT(call);
    pool->start(new RunnableEventFunction(std::move(call)), priority);
}

void runInGuiThread(BoundCall call)
{
    RunnableEventProcessor* processor = processorInstance;
    if (!processor)
        return;
    QCoreApplication::postEvent(processor, new RunnableEventFunction(std::move(call)));
}

int nextJobPriority()
{
    return jobPriorityCounter++;
}

void runBesideGuiThread(const BoundCall& work)
{
    QEventLoop loop;
    // Posted behind whatever is queued already, so those calls run before the wait ends.
    std::jthread worker([&work, &loop] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace desktop
