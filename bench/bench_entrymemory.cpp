// SPDX-License-Identifier: MIT
// What one listed file costs in the real window ("Thumb Strip" layout, the image view and the
// strip), stage by stage, the heap trimmed before each reading so that only what is held counts:
// - listed: the entries, their paths and names, the two row vectors, the entry cache's nodes;
// - idle: the preloader's work on top (items read from the catalogue, rotations, the thumbnail
//   cache's bounded idle list);
// - stepped: the image view stepped through many files, each waited for until it is shown; a
//   structure that grows with the files stepped through shows here.
// The baseline is the same window before listing. Run it once on a catalogued folder (the
// second run of the same HOME) and once fresh, to see whether hashing leaves anything behind.
// Usage: bench_entrymemory FOLDER [STEPS]  (a folder of small images, e.g. 100,000 of them)
#include "app/mainstate.h"
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "gui/views/mainimageview.h"
#include "model/filelistloader.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>

using namespace bench;
using namespace desktop;

namespace {

constexpr double timeoutSeconds = 900;
constexpr double stepTimeoutSeconds = 20;
constexpr int defaultSteps = 5000;

// The resident memory once freed blocks are handed back, in MiB.
double heldMiB()
{
    malloc_trim(0);
    return processStatusMiB("VmRSS");
}

struct Stage
{
    const char* name;
    double mib;
};

// Opens `dir` with sub-folders in a new window on `state`, waits for the preloader, steps
// through `steps` files, printing each stage's cost per listed file.
bool measure(const QString& dir, int steps)
{
    auto state = std::make_shared<MainState>();
    auto* window = new MainWindow(ThumbStripLayout, state);
    window->resize(1280, 800);
    window->show();
    QCoreApplication::processEvents();
    std::vector<Stage> stages{{"window before listing (baseline)", heldMiB()}};
    {
        FileListLoader loader(&state->fileList, nullptr, true);
        loader.setBaseDir(dir);
        loader.setRecursive(true);
    }
    const int rows = state->fileList.rowCount();
    stages.push_back({"listed: entries, paths, rows, cache nodes", heldMiB()});
    Gap gap;
    if (!runUntil([&] { return !state->futureLoader.isRunning(); }, &gap, timeoutSeconds)) {
        std::fprintf(stderr, "the preloader did not finish within %.0f s\n", timeoutSeconds);
        return false;
    }
    stages.push_back({"idle: items, rotations, idle thumbnails", heldMiB()});

    auto* view = window->findChild<MainImageView*>();
    if (!view) {
        std::fprintf(steps > 0 ? stderr : stdout, "the layout has no image view\n");
        return false;
    }
    const int stepped = std::min(steps, rows - 1);
    for (int step = 0; step < stepped; ++step) {
        window->nextImage();
        if (!runUntil([&] { return view->showsCurrent(); }, &gap, stepTimeoutSeconds)) {
            std::fprintf(stderr, "step %d was not shown within %.0f s\n", step,
                         stepTimeoutSeconds);
            return false;
        }
    }
    stages.push_back({"stepped through the files", heldMiB()});

    std::printf("%d rows in %s, %d steps; load %s\n", rows, qPrintable(dir), stepped,
                qPrintable(loadAverage()));
    std::printf("%-44s %9s %9s %14s\n", "stage", "RSS MiB", "+MiB", "bytes per file");
    for (size_t i = 0; i < stages.size(); ++i) {
        const double added = i == 0 ? 0 : stages[i].mib - stages[i - 1].mib;
        std::printf("%-44s %9.1f %9.1f %14.0f\n", stages[i].name, stages[i].mib, added,
                    added * 1024 * 1024 / std::max(rows, 1));
    }
    const double total = stages.back().mib - stages.front().mib;
    std::printf("all stages over the baseline: %.1f MiB, %.0f bytes per listed file (target "
                "<= 1024 beyond the thumbnails); peak RSS %.0f MiB\n",
                total, total * 1024 * 1024 / std::max(rows, 1), processStatusMiB("VmHWM"));
    std::printf("fixed sizes: FileEntry %zu B, entry handle %zu B (two per listed file), "
                "item record %zu B\n",
                sizeof(FileEntry), sizeof(EntryHandle), sizeof(tavrin::FileItemRecord));
    delete window;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    prepareWindowedRun();
    QApplication app(argc, argv);
    const ScratchHome home;
    if (!home.isValid() || argc < 2) {
        std::fprintf(stderr, "usage: bench_entrymemory FOLDER [STEPS]\n");
        return 1;
    }
    const QString dir = QDir(QFile::decodeName(argv[1])).canonicalPath();
    const int steps = argc > 2 ? std::max(0, QByteArray(argv[2]).toInt()) : defaultSteps;
    if (dir.isEmpty()) {
        std::fprintf(stderr, "no folder %s\n", argv[1]);
        return 1;
    }
    tavrin::Engine engine;
    tavrin::makeThumbsDir();
    std::printf("first opening, fresh catalogue (every file hashed):\n");
    if (!measure(dir, steps))
        return 1;
    std::printf("\nreopening the catalogued folder in a new window:\n");
    return measure(dir, steps) ? 0 : 1;
}
