// SPDX-License-Identifier: MIT
// Daily viewing in the real "Image View" window over a folder of 12-megapixel photos, in one run:
// - the first step after start, after a pause for the preloads;
// - a burst of 10 steps 30 ms apart (as Space held or pressed quickly): time from the last step
//   to the end of the first repaint that shows its file (its thumbnail standing in, when the
//   thumbnail cache holds one) and to the end of the repaint that shows its sharp picture;
// - a forward and a backward step after a pause;
// - decoding one photo for display at screen size against a full decode of it, with the bytes
//   each leaves in the full-image cache.
// Usage: bench_viewing FOLDER  (photo-like 4000x3000 JPEGs; run under a display or
// QT_QPA_PLATFORM=offscreen, whose screen size sets the display decode)
#include "app/mainstate.h"
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "gui/scanprogress.h"
#include "gui/views/mainimageview.h"
#include "model/background.h"
#include "model/filelistloader.h"
#include "model/imagecache.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace desktop;

namespace {

constexpr int burstSteps = 10;
constexpr int burstIntervalMs = 30;
constexpr int pauseMs = 1500;
constexpr int timeoutMs = 20000;
constexpr double targetBurstMs = 50;
constexpr double targetBackwardMs = 30;
constexpr double targetDecodeRatio = 0.4;

// Times the repaints of one image view: when the last one that showed the current file ended.
class PaintClock final
{
public:
    PaintClock(MainImageView* view, const QElapsedTimer* clock)
        : view(view), watch(view, clock, [this](qint64 now) {
              ++paints;
              if (this->view->showsCurrentFile() && firstShown < since)
                  firstShown = now;
              if (this->view->showsCurrent())
                  lastShown = now;
          })
    {}

    MainImageView* view;
    // When the current file last changed; the first paint after it that showed the file.
    qint64 since = 0;
    qint64 firstShown = -1;
    qint64 lastShown = -1;
    int paints = 0;

private:
    bench::PaintWatch watch;
};

// Milliseconds from `from` (clock nanoseconds) until a repaint showing the current file's
// picture ended; `firstMs` gets the time to the first repaint that showed the file at all.
double settle(PaintClock& paints, qint64 from, double* firstMs = nullptr)
{
    QElapsedTimer waited;
    waited.start();
    // The repaint may have come already, inside the event processing that made the step.
    paints.since = from;
    while ((paints.lastShown < from || !paints.view->showsCurrent()) &&
           waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (firstMs)
        *firstMs = paints.firstShown < from ? -1 : (paints.firstShown - from) / 1e6;
    return paints.lastShown < from ? -1 : (paints.lastShown - from) / 1e6;
}

// How many rows' thumbnails the thumbnail cache holds, to stand in for a picture.
int cachedThumbs(MainState& state)
{
    int cached = 0;
    for (int row = 0; row < state.fileList.rowCount(); ++row) {
        const EntryHandle entry = state.fileList.entryAt(row);
        bool wouldBlock = false;
        if (entry->isItemLoaded(&wouldBlock) &&
            state.thumbCache.containsThumb(entry->hash(), entry->rotation(), viewThumbWidth,
                                           viewThumbHeight))
            ++cached;
    }
    return cached;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Listings show the scanning dialog, as in the program.
    desktop::installScanProgress();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_viewing FOLDER\n");
        return 2;
    }
    const QString folder = QFileInfo(QString::fromLocal8Bit(argv[1])).canonicalFilePath();
    const bench::ScratchHome home;
    QStandardPaths::setTestModeEnabled(true);
    tavrin::Engine engine;
    tavrin::makeThumbsDir();
    auto state = std::make_shared<MainState>();

    QElapsedTimer clock;
    clock.start();
    auto* window = new MainWindow(ImageViewLayout, state);
    // As maximized, also where no window manager maximizes.
    window->setGeometry(window->screen()->availableGeometry());
    window->showMaximized();
    {
        FileListLoader loader(&state->fileList, nullptr, true);
        loader.setBaseDir(folder);
    }
    FileList& list = state->fileList;
    const int rows = list.rowCount();
    auto* view = window->findChild<MainImageView*>();
    if (rows < burstSteps + 3 || !view) {
        std::fprintf(stderr, "need at least %d photos in %s\n", burstSteps + 3,
                     qPrintable(folder));
        return 1;
    }
    const QSize screen = window->screen()->size();
    std::printf("bench_viewing: %d photos in %s, screen %dx%d, view %dx%d, load %s, %d pool "
                "threads\n",
                rows, qPrintable(folder), screen.width(), screen.height(), view->width(),
                view->height(), qPrintable(bench::loadAverage()),
                desktop::backgroundPool()->maxThreadCount());
    PaintClock paints(view, &clock);

    const double firstShow = settle(paints, 0);
    bench::spin(pauseMs);
    qint64 stepAt = clock.nsecsElapsed();
    window->nextImage();
    const double firstStep = settle(paints, stepAt);

    // Steps through `burstSteps` files and notes when the last one showed.
    QString burstReport;
    const auto runBurst = [&](const char* title) {
        const int thumbsBefore = cachedThumbs(*state);
        const int paintsBefore = paints.paints;
        int stepped = 0;
        QTimer stepper;
        stepper.setInterval(burstIntervalMs);
        QObject::connect(&stepper, &QTimer::timeout, [&] {
            window->nextImage();
            stepAt = clock.nsecsElapsed();
            paints.since = stepAt;
            if (++stepped == burstSteps)
                stepper.stop();
        });
        stepper.start();
        while (stepped < burstSteps)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        double first = -1;
        const double sharp = settle(paints, stepAt, &first);
        burstReport += QString::asprintf(
            "  burst of %d steps %d ms apart, %s (thumbnails cached for %d of %d rows):\n"
            "    last file first shown %.1f ms after the last step (%s), sharp %.1f ms "
            "(target <= %.0f), %d repaints\n",
            burstSteps, burstIntervalMs, title, thumbsBefore, rows, first,
            first >= 0 && first < sharp ? "its thumbnail" : "its picture", sharp, targetBurstMs,
            paints.paints - paintsBefore);
    };

    bench::spin(pauseMs);
    runBurst("fresh catalogue");

    bench::spin(pauseMs);
    stepAt = clock.nsecsElapsed();
    window->nextImage();
    const double forward = settle(paints, stepAt);
    // Back from a file reached by a jump, as from a file opened from the command line: the
    // one before it was never shown.
    list.setCurrentIndex(rows - 1);
    settle(paints, clock.nsecsElapsed());
    bench::spin(pauseMs);
    stepAt = clock.nsecsElapsed();
    list.setCurrentIndex(list.currentIndex() - 1);
    const double backward = settle(paints, stepAt);
    const qint64 cacheBytes = state->imageCache.totalCost();

    // Daily viewing of a folder seen before: the preloader has made every thumbnail.
    QElapsedTimer waited;
    waited.start();
    while (cachedThumbs(*state) < rows && waited.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    bench::spin(pauseMs);
    runBurst("thumbnails made");

    std::printf("  first image shown %.0f ms after start\n", firstShow);
    std::printf("  first step after start: %.1f ms\n", firstStep);
    std::printf("%s", qPrintable(burstReport));
    std::printf("  forward step after a pause: %.1f ms\n", forward);
    std::printf("  backward step after a pause: %.1f ms (target <= %.0f)\n", backward,
                targetBackwardMs);
    std::printf("  full-image cache after the steps: %.1f MB\n", cacheBytes / 1e6);

#ifndef TAVRIN_BENCH_OLD
    const QString photo = list.entryAt(0)->path();
    const qint64 budget = MainState::imageCacheBudget;
    const QSize box = screen * window->screen()->devicePixelRatio();
    FullImage full;
    FullImage shown;
    QElapsedTimer timer;
    timer.start();
    full = readFullImage(photo, budget);
    const double fullMs = timer.nsecsElapsed() / 1e6;
    timer.restart();
    shown = readDisplayImage(photo, box, budget);
    const double shownMs = timer.nsecsElapsed() / 1e6;
    std::printf("  decode of %s: full %dx%d in %.1f ms (%.1f MB cached); for a %dx%d screen "
                "%dx%d in %.1f ms (%.1f MB cached): %.2fx (target <= %.1fx)\n",
                qPrintable(QFileInfo(photo).fileName()), full.width(), full.height(), fullMs,
                full.sizeInBytes() / 1e6, box.width(), box.height(), shown.width(), shown.height(),
                shownMs, shown.sizeInBytes() / 1e6, shownMs / fullMs, targetDecodeRatio);
#endif

    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.reset();
    return 0;
}
