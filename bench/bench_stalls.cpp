// SPDX-License-Identifier: MIT
// How long the GUI thread of the real window, in the "Thumbnail Catalog" layout at 1280 x 800,
// fails to answer while a large folder is listed:
// - idle preloading: the first opening with a fresh catalogue, then reopening it catalogued;
// - scrolling the thumbnail grid: PageDown and Down held at a key-repeat pace, and the wheel;
// - stepping through images with the next-image key of the image view.
// For each activity: the longest gap between ticks of a short timer (wall clock), and the longest
// single event the GUI thread handled, in the thread's own CPU time. The gap is the user's view;
// the CPU time is the program's own share of it, the baseline for telling our work from a wait
// or from other load on the machine, which is printed beside it.
// Usage: bench_stalls FOLDER
#include "app/mainstate.h"
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "gui/views/listviews.h"
#include "gui/views/mainimageview.h"
#include "gui/views/thumbsview.h"
#include "model/filelistloader.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <sys/resource.h>

using namespace bench;
using namespace desktop;

namespace {

constexpr int tickMs = 2;
constexpr double frameMs = 16;
constexpr double preloadTimeoutSeconds = 900;
constexpr int keyRepeatMs = 30;
constexpr int stepPaceMs = 100;
constexpr int pageDowns = 150;
constexpr int downs = 300;
constexpr int wheelNotches = 200;
constexpr int steps = 100;

rusage threadUsage()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
}

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Times every event the GUI thread delivers from the event loop in the thread's CPU time; nested
// deliveries count as part of the outermost one.
class ProbedApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth > 0 || QThread::currentThread() != thread())
            return deliver(receiver, event);
        const double start = threadCpuMs();
        const rusage before = threadUsage();
        QElapsedTimer wall;
        wall.start();
        const int type = event->type();
        const QByteArray receiverClass = receiver->metaObject()->className();
        const bool handled = deliver(receiver, event);
        const double used = threadCpuMs() - start;
        const double wallMs = wall.nsecsElapsed() / 1e6;
        if (used > longestCpuMs) {
            longestCpuMs = used;
            longestEventType = type;
            longestReceiver = receiverClass;
        }
        if (wallMs > longestWallMs) {
            const rusage after = threadUsage();
            longestWallMs = wallMs;
            longestWallCpuMs = used;
            longestWallWaits = after.ru_nvcsw - before.ru_nvcsw;
            longestWallPreemptions = after.ru_nivcsw - before.ru_nivcsw;
            longestWallEventType = type;
            longestWallReceiver = receiverClass;
        }
        return handled;
    }

    void resetProbe()
    {
        longestCpuMs = 0;
        longestWallMs = 0;
        longestWallCpuMs = 0;
        longestWallWaits = 0;
        longestWallPreemptions = 0;
        longestWallEventType = 0;
        longestWallReceiver.clear();
        longestEventType = 0;
        longestReceiver.clear();
    }

    double longestCpuMs = 0;
    // The longest call by the wall clock, and its own CPU time: a wait inside a call shows here.
    double longestWallMs = 0;
    double longestWallCpuMs = 0;
    // How often the thread gave up the processor during that call to wait (for a lock, the
    // disk), and how often the scheduler took it away for other work.
    long longestWallWaits = 0;
    long longestWallPreemptions = 0;
    int longestWallEventType = 0;
    QByteArray longestWallReceiver;
    int longestEventType = 0;
    QByteArray longestReceiver;

private:
    bool deliver(QObject* receiver, QEvent* event)
    {
        ++depth;
        const bool handled = QApplication::notify(receiver, event);
        --depth;
        return handled;
    }

    int depth = 0;
};

ProbedApplication* probe()
{
    return static_cast<ProbedApplication*>(QCoreApplication::instance());
}

// One program start on the current HOME with the first window open.
struct Session
{
    tavrin::Engine engine;
    std::shared_ptr<MainState> state = std::make_shared<MainState>();
    QPointer<MainWindow> window;

    Session()
    {
        tavrin::makeThumbsDir();
        window = new MainWindow(ThumbnailCatalogLayout, state);
        window->resize(1280, 800);
        window->show();
    }

    ~Session()
    {
        state->thumbCache.cancelThumbJobs();
        state->fileList.cancelItemLoads();
        delete window;
    }
};

void printActivity(const char* label, const Gap& gap, bool finished)
{
    const ProbedApplication* app = probe();
    std::printf("  %-30s worst gap %6.1f ms (at %6.2f s; %.1f ms CPU, %ld preemptions)%s; "
                "longest call %5.1f ms CPU (event %d to %s); load %s\n",
                label, gap.longestMs, gap.atSeconds, gap.cpuMs, gap.preemptions,
                finished ? "" : " TIMED OUT", app->longestCpuMs, app->longestEventType,
                app->longestReceiver.constData(), qPrintable(loadAverage()));
    std::printf("  %30s longest call by wall clock %5.1f ms, %.1f ms CPU (event %d to %s), "
                "%ld waits, %ld preemptions\n",
                "", app->longestWallMs, app->longestWallCpuMs, app->longestWallEventType,
                app->longestWallReceiver.constData(), app->longestWallWaits,
                app->longestWallPreemptions);
}

Gap preload(Session& session, const QString& dir, const char* label)
{
    {
        FileListLoader loader(&session.state->fileList, nullptr, true);
        loader.setBaseDir(dir);
        loader.setRecursive(true);
    }
    probe()->resetProbe();
    Gap gap;
    QElapsedTimer timer;
    timer.start();
    const quint64 writesBefore = session.engine.writeTransactionCount();
    const bool finished = runUntil([&] { return !session.state->futureLoader.isRunning(); }, &gap,
                                   preloadTimeoutSeconds, tickMs);
    printActivity(label, gap, finished);
    // The files are registered on a thread of their own: a write here waits for its lock.
    std::printf("  %36s %d rows, idle after %.1f s; %llu catalogue writes on the GUI thread\n", "",
                session.state->fileList.rowCount(), timer.nsecsElapsed() / 1e9,
                qulonglong(session.engine.writeTransactionCount() - writesBefore));
    return gap;
}

// Sends `count` events made by `send`, one every `paceMs`, and measures until the last one has
// been handled and the thread has had a moment to show it.
Gap paced(const char* label, int count, int paceMs, const std::function<void()>& send)
{
    probe()->resetProbe();
    int sent = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        if (sent < count) {
            send();
            ++sent;
        }
    });
    pace.start(paceMs);
    Gap gap;
    QElapsedTimer settled;
    const bool finished = runUntil(
        [&] {
            if (sent < count)
                return false;
            if (!settled.isValid())
                settled.start();
            return settled.elapsed() > 200;
        },
        &gap, 600, tickMs);
    printActivity(label, gap, finished);
    return gap;
}

void sendKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(target, &release);
}

void sendWheelNotch(QWidget* target)
{
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(),
                      QPoint(0, -QWheelEvent::DefaultDeltasPerStep), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &wheel);
}

} // namespace

int main(int argc, char** argv)
{
    prepareWindowedRun();
    ProbedApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_stalls FOLDER\n");
        return 2;
    }
    const ScratchHome home;
    if (!home.isValid())
        return 1;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    std::printf("folder %s; gaps against one frame of %.0f ms, ticks every %d ms; load at start "
                "%s\n",
                qPrintable(dir), frameMs, tickMs, qPrintable(loadAverage()));

    double worstMs = 0;
    {
        Session first;
        worstMs =
            std::max(worstMs, preload(first, dir, "first opening, fresh catalogue").longestMs);
    }
    Session session;
    worstMs = std::max(worstMs, preload(session, dir, "reopening, catalogued").longestMs);

    auto* thumbs = session.window->findChild<ThumbsView*>();
    auto* image = session.window->findChild<MainImageView*>();
    if (!thumbs || !image) {
        std::fprintf(stderr, "the layout lacks the thumbnail grid or the image view\n");
        return 1;
    }
    MyListView* cells = thumbs->cells();
    const auto worse = [&worstMs](const Gap& gap) { worstMs = std::max(worstMs, gap.longestMs); };
    worse(paced("grid: PageDown held", pageDowns, keyRepeatMs,
                [cells] { sendKey(cells, Qt::Key_PageDown); }));
    worse(paced("grid: Down held", downs, keyRepeatMs, [cells] { sendKey(cells, Qt::Key_Down); }));
    worse(paced("grid: wheel", wheelNotches, keyRepeatMs,
                [cells] { sendWheelNotch(cells->viewport()); }));
    worse(paced("image view: next image", steps, stepPaceMs,
                [image] { sendKey(image, Qt::Key_Right); }));
    worse(paced("image view: next image held", steps, keyRepeatMs,
                [image] { sendKey(image, Qt::Key_Right); }));
    std::printf("worst gap of all activities %.1f ms against the frame of %.0f ms: %s (load %s)\n",
                worstMs, frameMs, worstMs <= frameMs ? "met" : "MISSED",
                qPrintable(loadAverage()));
    return 0;
}
