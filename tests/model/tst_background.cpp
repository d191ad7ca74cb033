// SPDX-License-Identifier: MIT
#include "engine/engine.h"
#include "model/background.h"
#include "model/cataloguewriter.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace desktop;

// Checks the passage of work between the GUI thread, the background pool and the catalogue
// writer's thread. Jobs go out through runInThreadPool, and their results come back through
// runInGuiThread as events that a RunnableEventProcessor runs while the event loop turns. Most
// slots therefore create a processor first, and one relies on there being none. Semaphores hold
// pool threads in place where a result depends on timing, and must be released before the pool can
// finish.
class TestBackground : public QObject
{
    Q_OBJECT

private slots:
    void prioritiesInSaturatedPool();
    void workerPostRunsOnceOnGuiThread();
    void processorRunsOnlyRunnableEvents();
    void postWithoutProcessorIsDropped();
    void prioritiesCountUp();
    void poolJobsRunBelowGuiThread();
    void workBesideGuiThreadLetsQueuedCallsRun();
    void catalogueWriterRunsQueuedWorkBeforeItStops();
};

namespace {

// The nice value of the thread `tid`: higher is a lower scheduling priority.
int niceOf(pid_t tid, bool* ok)
{
    // getpriority may return -1 as a genuine nice value, so only errno tells failure from success,
    // and it has to be cleared beforehand.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(tid));
    *ok = errno == 0;
    return nice;
}

} // namespace

// Occupies every pool thread, queues three jobs behind them and then frees a single thread, so
// that the order in which the jobs run depends on their priorities alone.
void TestBackground::prioritiesInSaturatedPool()
{
    RunnableEventProcessor processor;
    QThreadPool* pool = desktop::backgroundPool();
    const int threads = pool->maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    // Never leave the pool blocked, even when a check below fails.
    const auto unblock = qScopeGuard([&] { release.release(threads); });
    for (int i = 0; i < threads; ++i) {
        runInThreadPool(
            [&] {
                started.release();
                release.acquire();
            },
            100);
    }
    // Until all threads are taken, an idle one could start a job the moment it is queued, before
    // the others are there to compare with.
    QVERIFY2(started.tryAcquire(threads, 10000), "the pool's threads did not all start");

    QMutex mutex;
    QList<int> order;
    // Queued as 5, -1, 6 and expected as 6, 5, -1, which is neither the order of queuing nor its
    // reverse.
    for (int priority : {5, -1, 6}) {
        runInThreadPool(
            [&, priority] {
                const QMutexLocker locker(&mutex);
                order.append(priority);
            },
            priority);
    }
    // Free one thread only: it takes the queued jobs one after another, best priority first.
    release.release(1);
    // Polls with the lock held for each look, since the freed pool thread is still appending.
    QTRY_VERIFY([&] {
        const QMutexLocker locker(&mutex);
        return order.size() == 3;
    }());
    release.release(threads - 1);
    // Once the pool is idle nothing appends any more, so the list can be read without the lock.
    pool->waitForDone();
    QCOMPARE(order, QList<int>({6, 5, -1}));
}

void TestBackground::workerPostRunsOnceOnGuiThread()
{
    RunnableEventProcessor processor;
    int runs = 0;
    QThread* ranOn = nullptr;
    // Every copy of the closures shares this token, so the weak pointer expires only when the last
    // of them has been destroyed.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> carrierAlive = token;

    runInThreadPool(
        [&runs, &ranOn, token] {
            runInGuiThread([&runs, &ranOn, token] {
                ++runs;
                ranOn = QThread::currentThread();
            });
        },
        nextJobPriority());
    // Drops the test's own reference; from here on only the closures keep the token alive.
    token.reset();
    QTRY_COMPARE(runs, 1);
    QCOMPARE(ranOn, QCoreApplication::instance()->thread());
    // Both carriers were deleted with their calls.
    QTRY_VERIFY(carrierAlive.expired());
    // Turns the event loop once more, so that a second delivery of the same call would show in the
    // count.
    QCoreApplication::processEvents();
    QCOMPARE(runs, 1);
}

void TestBackground::processorRunsOnlyRunnableEvents()
{
    RunnableEventProcessor processor;
    QCOMPARE(RunnableEventProcessor::instance(), &processor);
    // Has a type other than QEvent::User, which RunnableEventFunction carries. The processor must
    // ignore it rather than treat a plain QEvent as a call.
    QEvent other(QEvent::Type(QEvent::User + 1));
    QCoreApplication::sendEvent(&processor, &other);

    int runs = 0;
    RunnableEventFunction call([&runs] { ++runs; });
    QCOMPARE(call.type(), QEvent::User);
    // sendEvent delivers at once and does not take ownership, so the event may live on the stack
    // and the count can be checked straight away.
    QCoreApplication::sendEvent(&processor, &call);
    QCOMPARE(runs, 1);
}

void TestBackground::postWithoutProcessorIsDropped()
{
    // Also shows that the processors of earlier slots took themselves off when they were
    // destroyed.
    QCOMPARE(RunnableEventProcessor::instance(), nullptr);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    bool ran = false;
    runInGuiThread([&ran, token] { ran = true; });
    token.reset();
    // Checked before any event is handled: the dropped call must have been freed by the time
    // runInGuiThread returned.
    QVERIFY(alive.expired());
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

void TestBackground::prioritiesCountUp()
{
    // The counter is shared with other slots that draw from it, so only the steps from the first
    // value are compared.
    const int first = nextJobPriority();
    QCOMPARE(nextJobPriority(), first + 1);
    QCOMPARE(nextJobPriority(), first + 2);
}

void TestBackground::poolJobsRunBelowGuiThread()
{
    bool ok = false;
    const pid_t guiThread = gettid();
    const int guiNice = niceOf(guiThread, &ok);
    QVERIFY(ok);
    // 19 is the highest nice value on Linux, so no worker could be placed below this thread.
    if (guiNice >= 19)
        QSKIP("the test runs at the lowest priority already");

    RunnableEventProcessor processor;
    QThreadPool* pool = desktop::backgroundPool();
    const int threads = pool->maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    auto unblock = qScopeGuard([&] { release.release(threads); });
    QMutex mutex;
    QList<pid_t> workers;
    // Hold every pool thread at once, so that each reports its own thread id.
    for (int i = 0; i < threads; ++i) {
        runInThreadPool(
            [&] {
                {
                    // The inner block gives the lock back before the job waits. Holding it while
                    // waiting would keep the other workers from reporting, and started would never
                    // reach the full count.
                    const QMutexLocker locker(&mutex);
                    workers.append(gettid());
                }
                started.release();
                release.acquire();
            },
            nextJobPriority());
    }
    QVERIFY2(started.tryAcquire(threads, 10000), "the pool's threads did not all start");
    // Needs no lock: each worker appended its id before releasing started, and all those permits
    // have been collected.
    for (pid_t worker : std::as_const(workers)) {
        const int workerNice = niceOf(worker, &ok);
        QVERIFY(ok);
        QVERIFY2(workerNice > guiNice, qPrintable(QStringLiteral("a worker runs at nice %1, the "
                                                                 "GUI thread at %2")
                                                      .arg(workerNice)
                                                      .arg(guiNice)));
    }
    release.release(threads);
    // The permits were just released by hand, so the guard must not release them a second time.
    unblock.dismiss();
    pool->waitForDone();

    // Calls that come back to the GUI thread leave its priority alone.
    int runs = 0;
    runInThreadPool([&runs] { runInGuiThread([&runs] { ++runs; }); }, nextJobPriority());
    QTRY_COMPARE(runs, 1);
    QCOMPARE(niceOf(guiThread, &ok), guiNice);
}

// The work waits for a call posted before it, which runs only if the GUI thread goes on
// handling events while it waits for the work.
void TestBackground::workBesideGuiThreadLetsQueuedCallsRun()
{
    RunnableEventProcessor processor;
    QSemaphore guiTurned;
    QThread* guiCallOn = nullptr;
    runInGuiThread([&guiTurned, &guiCallOn] {
        guiCallOn = QThread::currentThread();
        guiTurned.release();
    });
    QThread* workOn = nullptr;
    bool sawGuiCall = false;
    runBesideGuiThread([&] {
        workOn = QThread::currentThread();
        // Fails after 10 seconds if the GUI thread merely blocks, because the call that releases
        // the semaphore would stay in the queue.
        sawGuiCall = guiTurned.tryAcquire(1, 10000);
    });
    QVERIFY(sawGuiCall);
    QCOMPARE(guiCallOn, QCoreApplication::instance()->thread());
    QVERIFY(workOn != QCoreApplication::instance()->thread());
}

// Work posted just before the writer goes still runs, in order, on one thread other than the
// caller's and below its priority, with a catalogue of its own that is not the program's.
void TestBackground::catalogueWriterRunsQueuedWorkBeforeItStops()
{
    const QTemporaryDir folder;
    QVERIFY(folder.isValid());
    bool ok = false;
    const int guiNice = niceOf(gettid(), &ok);
    QVERIFY(ok);
    // Neither vector has a lock. The writer's one thread fills them, and the test reads them only
    // after the writer has been destroyed.
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    QStringList problems;
    int writerNice = guiNice;
    {
        // The inner scope ends the writer's life before the checks, and its destructor must run
        // all three posted jobs first.
        CatalogueWriter writer(folder.path());
        for (int i = 0; i < 3; ++i) {
            // The index is captured by value, since the loop has moved on by the time a job runs.
            writer.post([&, i](tavrin::Engine& engine) {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                bool read = false;
                writerNice = niceOf(gettid(), &read);
                problems << engine.errorString();
                if (tavrin::Engine::instance)
                    problems << QStringLiteral("the writer's engine is the instance");
            });
        }
    }
    QCOMPARE(order, (std::vector<int>{0, 1, 2}));
    // Indexing is possible here because the comparison above ends the test unless all three jobs
    // ran.
    QVERIFY(threads[0] != std::this_thread::get_id());
    QCOMPARE(std::count(threads.begin(), threads.end(), threads[0]), 3);
    // Three empty error strings join to an empty one, so any text from any job fails the check.
    QCOMPARE(problems.join(QString()), QString());
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("cache1.sqlite"))));
    // When the caller is already at 19 the writer cannot go lower, so the comparison is waived.
    QVERIFY(writerNice > guiNice || guiNice >= 19);
}

QTEST_GUILESS_MAIN(TestBackground)
#include "tst_background.moc"
