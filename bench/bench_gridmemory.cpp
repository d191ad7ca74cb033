// SPDX-License-Identifier: MIT
// The memory of the whole program while the thumbnail grid of the real window, in the
// "Thumbnail Catalog" layout, is scrolled from the first cell to the last, one screen at a time,
// each screen waited for until its thumbnails are painted. The baseline is the same process once
// the folder is listed and the preloader idle, before any scrolling.
// Also what one listed file costs once the preloader is idle, thumbnails included.
// Usage: bench_gridmemory [folder]  (default: 10,000 generated images in 20 sub-folders)
#include "app/mainstate.h"
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "gui/views/listviews.h"
#include "gui/views/thumbsview.h"
#include "model/filelistloader.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace bench;
using namespace desktop;

namespace {

constexpr int generatedFiles = 10000;
constexpr int generatedFolders = 20;
constexpr double timeoutSeconds = 900;
constexpr double screenTimeoutSeconds = 20;

// A 400 x 300 JPEG whose content differs for every number: larger than the thumbnail box, so
// that every thumbnail is as large as a photo's.
bool writeBoxFillingJpeg(const QString& path, int number)
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(qRgb(number % 251, (number / 251) % 251, 90));
    QPainter painter(&image);
    for (int block = 0; block < 16; ++block) {
        if ((number >> block) & 1)
            painter.fillRect((block % 4) * 100, (block / 4) * 75, 100, 75, Qt::white);
    }
    painter.end();
    return image.save(path, "JPEG", 80);
}

// Whether every cell on screen shows its thumbnail (or its broken-image mark).
bool screenPainted(ThumbsView& thumbs, FileList& list)
{
    MyListView* cells = thumbs.cells();
    const QRect screen = cells->viewport()->rect();
    const QModelIndex first = cells->indexAt(QPoint(screen.left() + 10, screen.top() + 10));
    for (int row = first.isValid() ? first.row() : 0; row < list.rowCount(); ++row) {
        const QRect cell = cells->visualRect(list.index(row, 0));
        if (cell.top() > screen.bottom())
            break;
        if (!cell.intersects(screen))
            continue;
        bool wouldBlock = false;
        const EntryHandle entry = list.entryAt(row);
        if (!entry->isItemLoaded(&wouldBlock) || !thumbs.cellDelegate().isShown(entry->hash()))
            return false;
    }
    return true;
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
    const QString dir = benchFolder(argc, argv, generated, [](const QString& root) {
        return makeTree(root, generatedFolders, generatedFiles / generatedFolders,
                        writeBoxFillingJpeg);
    });
    if (dir.isEmpty())
        return 1;

    tavrin::Engine engine;
    tavrin::makeThumbsDir();
    auto state = std::make_shared<MainState>();
    auto* window = new MainWindow(ThumbnailCatalogLayout, state);
    window->resize(1280, 800);
    window->show();
    const double emptyMiB = processStatusMiB("VmRSS");
    {
        FileListLoader loader(&state->fileList, nullptr, true);
        loader.setBaseDir(dir);
        loader.setRecursive(true);
    }
    const int rows = state->fileList.rowCount();
    Gap gap;
    if (!runUntil([&] { return !state->futureLoader.isRunning(); }, &gap, timeoutSeconds)) {
        std::fprintf(stderr, "the preloader did not finish within %.0f s\n", timeoutSeconds);
        return 1;
    }
    auto* thumbs = window->findChild<ThumbsView*>();
    if (!thumbs) {
        std::fprintf(stderr, "the layout has no thumbnail grid\n");
        return 1;
    }
    const double idleMiB = processStatusMiB("VmRSS");
    std::printf("%d rows in %s; the window before listing: RSS %.0f MiB; idle after listing "
                "(baseline): RSS %.0f MiB, peak so far %.0f MiB: %.2f KiB per listed file\n",
                rows, qPrintable(dir), emptyMiB, idleMiB, processStatusMiB("VmHWM"),
                (idleMiB - emptyMiB) * 1024 / std::max(rows, 1));

    QScrollBar* bar = thumbs->cells()->verticalScrollBar();
    int screens = 0;
    int mostHeld = 0;
    double longestGapMs = 0;
    for (int value = 0;; value += bar->pageStep()) {
        bar->setValue(std::min(value, bar->maximum()));
        if (!runUntil([&] { return screenPainted(*thumbs, state->fileList); }, &gap,
                      screenTimeoutSeconds)) {
            std::fprintf(stderr, "screen %d was not painted within %.0f s\n", screens,
                         screenTimeoutSeconds);
            return 1;
        }
        ++screens;
        longestGapMs = std::max(longestGapMs, gap.longestMs);
        mostHeld = std::max(mostHeld, thumbs->cellDelegate().shownCount());
        if (value >= bar->maximum())
            break;
    }
    const double scrolledMiB = processStatusMiB("VmRSS");
    const double peakMiB = processStatusMiB("VmHWM");
    std::printf("scrolled %d screens to the last cell: RSS %.0f MiB, peak %.0f MiB; at most %d "
                "thumbnails held by the grid, %d in the cache\n",
                screens, scrolledMiB, peakMiB, mostHeld, state->thumbCache.size());
    std::printf("growth over the baseline: %.0f MiB (ratio %.2f), %.1f KiB per listed file; "
                "longest GUI-thread gap %.1f ms\n",
                scrolledMiB - idleMiB, scrolledMiB / idleMiB,
                (scrolledMiB - idleMiB) * 1024 / std::max(rows, 1), longestGapMs);
    delete window;
    return 0;
}
