// SPDX-License-Identifier: MIT
#include "model/background.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <atomic>

namespace desktop {

namespace {

std::atomic<RunnableEventProcessor*> processorInstance{nullptr};
int jobPriorityCounter = 1;

} // namespace

RunnableEvent::RunnableEvent() : QEvent(QEvent::User) {}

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

void runInThreadPool(BoundCall call, int priority)
{
    QThreadPool::globalInstance()->start(new RunnableEventFunction(std::move(call)), priority);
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

} // namespace desktop
