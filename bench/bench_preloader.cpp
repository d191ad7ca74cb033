// SPDX-License-Identifier: MIT
// The preloader's full pass over 10,000 files whose items are catalogued and whose thumbnails
// are stored: the time until it is idle and the longest stall of the GUI thread meanwhile,
// against loading the same thumbnail files one after another in a single thread.
// Usage: bench_preloader [folder]  (default: 10,000 generated images in 20 sub-folders)
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "engine/exifreader.h"
#include "engine/fileiterator.h"
#include "engine/fileutils.h"
#include "engine/thumbstore.h"
#include "model/background.h"
#include "model/filelist.h"
#include "model/filelistloader.h"
#include "model/futureloader.h"
#include "model/thumbcache.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace bench;
using namespace desktop;

namespace {

constexpr int generatedFiles = 10000;
constexpr int generatedFolders = 20;
constexpr int tickMs = 10;
constexpr int runs = 3;
constexpr double targetSeconds = 15;
constexpr double targetStallMs = 50;

struct Prepared
{
    QStringList thumbs;
    int failed = 0;
};

// Catalogues every image and stores its 266 x 200 thumbnail, as an earlier run would have.
Prepared prepare(const QString& dir)
{
    Prepared prepared;
    tavrin::FileIterator files(dir, false, true);
    for (QString path = files.next(); !path.isEmpty(); path = files.next()) {
        if (!tavrin::isImageFile(path))
            continue;
        const QString hash = tavrin::hashFile(path);
        if (hash.isEmpty() ||
            tavrin::Engine::instance->addFile(path, &hash) == tavrin::AddFailed) {
            ++prepared.failed;
            continue;
        }
        const int rotation = std::max(tavrin::readExifRotation(path), 0);
        const QString thumb = tavrin::thumbPath(hash, rotation, viewThumbWidth, viewThumbHeight);
        tavrin::ThumbMaker(path).make(thumb, nullptr, rotation, viewThumbWidth, viewThumbHeight);
        prepared.thumbs << thumb;
    }
    return prepared;
}

double loadThumbsInOneThread(const QStringList& thumbs)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString& thumb : thumbs) {
        QImageReader reader(thumb);
        reader.setAutoTransform(false);
        if (reader.read().isNull())
            std::printf("  unreadable thumbnail %s\n", qPrintable(thumb));
    }
    return timer.nsecsElapsed() / 1e9;
}

// Times the GUI-thread calls posted by workers: the preloader's steps and the deliveries.
class CallTimer final : public QObject
{
public:
    explicit CallTimer(QObject* processor) { processor->installEventFilter(this); }
    double longestMs = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        auto* call = dynamic_cast<RunnableEvent*>(event);
        if (!call)
            return false;
        QElapsedTimer timer;
        timer.start();
        call->run();
        longestMs = std::max(longestMs, timer.nsecsElapsed() / 1e6);
        return true;
    }
};

struct PassFigures
{
    int rows = 0;
    int steps = 0;
    double fillSeconds = 0;
    double passSeconds = 0;
    double longestGapMs = 0;
    double longestCallMs = 0;
};

PassFigures preloadPass(const QString& dir)
{
    RunnableEventProcessor processor;
    CallTimer calls(&processor);
    FileEntryCache entryCache(10000);
    ThreadedThumbCache thumbCache;
    FileList list(&entryCache);
    FutureLoader loader(&thumbCache, &list);
    PassFigures figures;

    QElapsedTimer total;
    total.start();
    {
        FileListLoader fill(&list, nullptr, true);
        fill.setBaseDir(dir);
        fill.setRecursive(true);
    }
    figures.fillSeconds = total.nsecsElapsed() / 1e9;

    // The GUI thread's responsiveness while the preloader works (the fill transaction blocks it
    // by design): the longest gap between ticks of a 10 ms timer.
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer sinceTick;
    sinceTick.start();
    qint64 longestGapNs = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
        if (!loader.isRunning())
            loop.quit();
    });
    tick.start(tickMs);
    loop.exec();
    figures.passSeconds = total.nsecsElapsed() / 1e9;
    figures.longestGapMs = longestGapNs / 1e6;
    figures.longestCallMs = calls.longestMs;
    figures.rows = list.rowCount();
    figures.steps = loader.stepCount();

    thumbCache.cancelThumbJobs();
    list.cancelItemLoads();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    prepareWindowedRun();
    QGuiApplication app(argc, argv);
    const ScratchHome home;
    QTemporaryDir generated;
    if (!home.isValid() || !generated.isValid())
        return 1;

    QElapsedTimer setup;
    setup.start();
    const QString dir = benchFolder(argc, argv, generated, [&setup](const QString& root) {
        if (!makeTree(root, generatedFolders, generatedFiles / generatedFolders, writePatternJpeg))
            return false;
        std::printf("generated %d images in %.1f s\n", generatedFiles, setup.nsecsElapsed() / 1e9);
        return true;
    });
    if (dir.isEmpty())
        return 1;
    tavrin::Engine engine;
    tavrin::makeThumbsDir();
    const Prepared prepared = prepare(dir);
    std::printf("folder %s: %lld images catalogued with stored thumbnails (%d failed), set up "
                "in %.1f s\n",
                qPrintable(dir), qlonglong(prepared.thumbs.size()), prepared.failed,
                setup.nsecsElapsed() / 1e9);

    const double baseline = loadThumbsInOneThread(prepared.thumbs);
    std::printf("baseline, thumbnails read in one thread: %.3f s\n", baseline);

    // Fresh model objects per run, as after a program start. Other load on the machine
    // lengthens gaps, so the longest posted call tells the preloader's own share.
    PassFigures best;
    PassFigures worst;
    for (int run = 1; run <= runs; ++run) {
        const PassFigures figures = preloadPass(dir);
        std::printf("run %d: %d rows (fill %.3f s), %d steps, idle after %.3f s (ratio %.2f), "
                    "longest gap %.1f ms, longest posted call %.1f ms\n",
                    run, figures.rows, figures.fillSeconds, figures.steps, figures.passSeconds,
                    figures.passSeconds / baseline, figures.longestGapMs, figures.longestCallMs);
        if (run == 1 || figures.passSeconds < best.passSeconds)
            best = figures;
        worst.longestGapMs = std::max(worst.longestGapMs, figures.longestGapMs);
        worst.longestCallMs = std::max(worst.longestCallMs, figures.longestCallMs);
    }
    std::printf("best pass until idle: %.3f s against %.3f s baseline, ratio %.2f (target < %.0f "
                "s) %s\n",
                best.passSeconds, baseline, best.passSeconds / baseline, targetSeconds,
                best.passSeconds < targetSeconds ? "ok" : "MISSED");
    std::printf("longest GUI-thread gap in any run: %.1f ms (target <= %.0f ms) %s; longest "
                "posted call %.1f ms against the %d ms tick\n",
                worst.longestGapMs, targetStallMs,
                worst.longestGapMs <= targetStallMs ? "ok" : "MISSED", worst.longestCallMs,
                tickMs);
    return 0;
}
