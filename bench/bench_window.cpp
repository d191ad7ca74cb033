// SPDX-License-Identifier: MIT
// The real window in the "Folder and List" layout over 10,000 small JPEGs in sub-folders, in one
// run:
// - first opening with a fresh catalogue until every thumbnail is stored, against sha1sum plus
//   vipsthumbnail doing the same hashing and 266 x 200 thumbnailing in two parallel jobs;
// - reopening the catalogued folder until the preloader is idle, against the same pass of the
//   shared state without a window;
// - the longest gap of the GUI thread while the workers run, in both.
// Usage: bench_window [folder]  (default: 10,000 generated images in 20 sub-folders under /tmp)
#include "app/mainstate.h"
#include "app/startup.h"
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "engine/exifreader.h"
#include "engine/fileiterator.h"
#include "engine/fileutils.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "model/background.h"
#include "model/filelistloader.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>

using namespace bench;
using namespace desktop;

namespace {

constexpr int generatedFiles = 10000;
constexpr int generatedFolders = 20;
constexpr int tickMs = 10;
constexpr int reopenRuns = 2;
constexpr int baselineRuns = 1;
constexpr double timeoutSeconds = 900;
constexpr double targetFirstRatio = 0.3;
constexpr double targetReopenSeconds = 5;
constexpr double targetReopenRatio = 1.5;
constexpr double targetGapMs = 16;

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The image files below `dir`, in walk order.
QStringList imageFiles(const QString& dir)
{
    QStringList files;
    tavrin::FileIterator walk(dir, false, true);
    for (QString path = walk.next(); !path.isEmpty(); path = walk.next()) {
        if (tavrin::isImageFile(path))
            files << path;
    }
    return files;
}

// Watches the thumbnail files of the listed images appear. Checks a bounded number per call, so
// that watching does not itself stall the GUI thread it measures.
class ThumbWatch final
{
public:
    explicit ThumbWatch(const QStringList& images)
    {
        for (const QString& image : images) {
            const int rotation = std::max(tavrin::readExifRotation(image), 0);
            expected << tavrin::thumbPath(tavrin::hashFile(image), rotation, viewThumbWidth,
                                          viewThumbHeight);
        }
    }

    bool allStored()
    {
        for (int budget = 200; budget > 0 && stored < expected.size(); --budget) {
            if (!QFileInfo::exists(expected[stored]))
                return false;
            ++stored;
        }
        return stored == expected.size();
    }

private:
    QStringList expected;
    qsizetype stored = 0;
};

// Times the calls that workers post to the GUI thread: hashed files registered in the
// catalogue, delivered thumbnails, preloader steps. The longest tells this program's own share
// of a gap; the rest is other load on the machine.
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

struct Run
{
    double seconds = -1;
    double fillSeconds = 0;
    // Until the window has painted the listed folder: what the user first waits for.
    double firstPaintSeconds = 0;
    double cpuSeconds = 0;
    Gap gap;
    double longestCallMs = 0;
    int rows = 0;
};

// One program start on the current HOME: the catalogue, the shared state and, unless
// `withWindow` is false, the first window as a folder argument opens it.
struct Session
{
    tavrin::Engine engine;
    std::shared_ptr<MainState> state = std::make_shared<MainState>();
    QPointer<MainWindow> window;

    ~Session()
    {
        QApplication::closeAllWindows();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Opens `dir` with its sub-folders, as "Open Folder (and sub-folders)" does, after the start-up
// a folder argument makes; then runs until `done`.
Run openAndRun(const QString& dir, bool withWindow, const std::function<bool(Session&)>& done)
{
    Run run;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer timer;
    timer.start();
    Session session;
    CallTimer calls(&session.state->eventProcessor);
    if (withWindow) {
        session.window =
            openFirstWindow(session.state, startRequest({QStringLiteral("bench"), dir}));
    } else {
        tavrin::makeThumbsDir();
    }
    {
        FileListLoader loader(&session.state->fileList, nullptr, true);
        loader.setBaseDir(dir);
        loader.setRecursive(true);
    }
    run.fillSeconds = timer.nsecsElapsed() / 1e9;
    if (withWindow) {
        // The list's reset left the views' repaints posted; one pass of the loop paints them.
        QCoreApplication::processEvents();
        run.firstPaintSeconds = timer.nsecsElapsed() / 1e9;
    }
    run.rows = session.state->fileList.rowCount();
    if (runUntil([&] { return done(session); }, &run.gap, timeoutSeconds, tickMs))
        run.seconds = timer.nsecsElapsed() / 1e9;
    run.longestCallMs = calls.longestMs;
    run.cpuSeconds = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    session.state->thumbCache.cancelThumbJobs();
    session.state->fileList.cancelItemLoads();
    return run;
}

bool preloaderIdle(Session& session)
{
    return !session.state->futureLoader.isRunning();
}

struct Baseline
{
    double seconds = -1;
    double cpuSeconds = 0;
};

// sha1sum and vipsthumbnail over every image, in batches shared by two parallel jobs, each job
// single-threaded as a worker of the program is. Like the program, it never enlarges a small
// image to fill the box.
Baseline runPipeline(const QString& dir)
{
    QTemporaryDir out;
    if (!out.isValid())
        return {};
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VIPS_CONCURRENCY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("OUT"), out.path());
    shell.setProcessEnvironment(environment);
    shell.setWorkingDirectory(dir);
    shell.setStandardOutputFile(QProcess::nullDevice());
    const QString script =
        QStringLiteral("find . -type f -name '*.jpg' -print0 | xargs -0 -P2 -n 50 sh -c "
                       "'sha1sum \"$@\" >/dev/null && vipsthumbnail -s 266x200\\> -o "
                       "\"$OUT/%s.jpg\" \"$@\"' job");
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    if (!shell.waitForFinished(-1) || shell.exitStatus() != QProcess::NormalExit ||
        shell.exitCode() != 0) {
        std::fprintf(stderr, "the pipeline failed: %s\n",
                     shell.readAllStandardError().constData());
        return {};
    }
    Baseline baseline;
    baseline.seconds = timer.nsecsElapsed() / 1e9;
    baseline.cpuSeconds = cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
    const qsizetype made = QDir(out.path()).entryList(QDir::Files).size();
    std::printf("  pipeline: %.2f s, %.2f s CPU, %lld thumbnails (load %s)\n", baseline.seconds,
                baseline.cpuSeconds, qlonglong(made), qPrintable(loadAverage()));
    return baseline;
}

void printRun(const char* label, const Run& run)
{
    std::printf("  %-11s %6.2f s, %6.2f s CPU, longest gap %6.1f ms (at %.2f s), longest posted "
                "call %5.1f ms (load %s)\n",
                label, run.seconds, run.cpuSeconds, run.gap.longestMs, run.gap.atSeconds,
                run.longestCallMs, qPrintable(loadAverage()));
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv)
{
    prepareWindowedRun();
    QApplication app(argc, argv);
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
    const QStringList images = imageFiles(dir);
    // Hashing every file once here also brings it into the page cache, for both contenders.
    ThumbWatch watch(images);
    std::printf("folder %s: %lld images; %d pool threads; load at start %s\n", qPrintable(dir),
                qlonglong(images.size()), desktop::backgroundPool()->maxThreadCount(),
                qPrintable(loadAverage()));

    std::printf("first opening, fresh catalogue, until every thumbnail is stored\n");
    Baseline pipeline;
    if (QStandardPaths::findExecutable(QStringLiteral("vipsthumbnail")).isEmpty()) {
        std::printf("  vipsthumbnail not found, no baseline: install it with "
                    "`apt-get install libvips-tools`\n");
    } else {
        for (int i = 0; i < baselineRuns; ++i) {
            const Baseline one = runPipeline(dir);
            if (one.seconds > 0 && (pipeline.seconds < 0 || one.seconds < pipeline.seconds))
                pipeline = one;
        }
    }
    const Run first = openAndRun(dir, true, [&watch](Session&) { return watch.allStored(); });
    std::printf("  %d rows listed in %.2f s, painted in the window at %.2f s\n", first.rows,
                first.fillSeconds, first.firstPaintSeconds);
    printRun("window:", first);
    if (first.seconds < 0) {
        std::fprintf(stderr, "the thumbnails were not all stored within %.0f s\n", timeoutSeconds);
        return 1;
    }

    std::printf("reopening the catalogued folder until the preloader is idle\n");
    Run window;
    Run bare;
    double windowGapMs = 0;
    for (int i = 0; i < reopenRuns; ++i) {
        const Run withWindow = openAndRun(dir, true, preloaderIdle);
        printRun("window:", withWindow);
        const Run without = openAndRun(dir, false, preloaderIdle);
        printRun("no window:", without);
        if (i == 0 || withWindow.seconds < window.seconds)
            window = withWindow;
        if (i == 0 || without.seconds < bare.seconds)
            bare = without;
        windowGapMs = std::max(windowGapMs, withWindow.gap.longestMs);
    }

    std::printf("summary (load at end %s)\n", qPrintable(loadAverage()));
    if (pipeline.seconds > 0) {
        const double ratio = first.seconds / pipeline.seconds;
        std::printf("  first opening %.2f s against pipeline %.2f s: ratio %.2f (target <= %.1f) "
                    "%s; CPU %.2f s against %.2f s, ratio %.2f\n",
                    first.seconds, pipeline.seconds, ratio, targetFirstRatio,
                    verdict(ratio <= targetFirstRatio), first.cpuSeconds, pipeline.cpuSeconds,
                    first.cpuSeconds / pipeline.cpuSeconds);
    }
    const double reopenRatio = window.seconds / bare.seconds;
    std::printf("  reopening (best of %d) %.2f s (target <= %.0f s) %s; without a window %.2f s: "
                "ratio %.2f (target <= %.1f) %s\n",
                reopenRuns, window.seconds, targetReopenSeconds,
                verdict(window.seconds <= targetReopenSeconds), bare.seconds, reopenRatio,
                targetReopenRatio, verdict(reopenRatio <= targetReopenRatio));
    const double gap = std::max(first.gap.longestMs, windowGapMs);
    std::printf("  longest GUI-thread gap with the window, after the folder is listed: %.1f ms "
                "(target <= %.0f ms) %s\n",
                gap, targetGapMs, verdict(gap <= targetGapMs));
    return 0;
}
