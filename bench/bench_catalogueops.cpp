// SPDX-License-Identifier: MIT
// Work over every listed row, in the real window's "Folder and List" layout, once the folder is
// catalogued, some files tagged (every 10th "cat", every 7th "$$") and the preloader idle:
// - sorting the file table by "Tags", beside sorting it by "Filename" (the baseline);
// - "Select All" with the tag editor open, which counts the tags of every row, beside "Select
//   All" with no editor and a plain pass that reads every row's tags (the baselines);
// - "Select by Tags" with the query cat, from the tag selection view, without and with the
//   editor open;
// - a row's data change and a row's new thumbnail with most rows selected and the editor open.
// For each: the GUI thread's wall and CPU time and its longest gap between two 2 ms ticks.
// Usage: bench_catalogueops FOLDER [CATALOGUE_HOME]: the catalogue goes to CATALOGUE_HOME when
// given (kept, so that a later run skips the cataloguing), else to a temporary home.
#include "app/mainstate.h"
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "engine/fileiterator.h"
#include "engine/fileutils.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "gui/scanprogress.h"
#include "gui/views/listviews.h"
#include "gui/views/queryviews.h"
#include "gui/views/tageditor.h"
#include "gui/views/tagreader.h"
#include "gui/windowlayout.h"
#include "model/filelistloader.h"
#include "model/selection.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace bench;
using namespace desktop;

namespace {

constexpr double timeoutSeconds = 900;
// Work the operation leaves queued (repaints, layouts) counts too.
constexpr qint64 settleMs = 200;
// Fine enough to tell a turn of the event loop within a frame from one that is not.
constexpr int gapTickMs = 2;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Tags every 10th file "cat" and every 7th "$$"; false when a file is not catalogued or an
// edit fails. Edits that change nothing (a kept catalogue) write nothing.
bool tagFiles(const QString& dir, int* tagged)
{
    tavrin::Engine* engine = tavrin::Engine::instance;
    tavrin::FileIterator walk(dir, false, true);
    int number = 0;
    *tagged = 0;
    for (QString path = walk.next(); !path.isEmpty(); path = walk.next()) {
        if (!tavrin::isImageFile(path))
            continue;
        const bool cat = number % 10 == 0;
        const bool rated = number % 7 == 0;
        ++number;
        if (!cat && !rated)
            continue;
        tavrin::FileItemRecord item;
        if (engine->getItemByPath(path, &item) != tavrin::Found)
            return false;
        const auto change = [&](tavrin::FileItemRecord& stored) {
            bool changed = false;
            if (cat)
                changed |= stored.insertTag(QStringLiteral("cat"), nullptr);
            if (rated)
                changed |= stored.insertTag(QStringLiteral("$$"), nullptr);
            return changed;
        };
        if (engine->editItem(item, change, QDateTime::currentDateTime()) ==
            tavrin::EditResult::Failed)
            return false;
        ++*tagged;
    }
    return true;
}

struct Figures
{
    double wallMs = 0;
    double cpuMs = 0;
    double gapMs = 0;
};

// Runs `operation` from the event loop, as a click would, and measures it until it has
// returned and the events it left have run.
Figures measure(const std::function<void()>& operation)
{
    Figures figures;
    bool finished = false;
    QElapsedTimer sinceFinish;
    QTimer::singleShot(0, [&] {
        const double cpuStart = threadCpuMs();
        QElapsedTimer wall;
        wall.start();
        operation();
        figures.wallMs = wall.nsecsElapsed() / 1e6;
        figures.cpuMs = threadCpuMs() - cpuStart;
        finished = true;
        sinceFinish.start();
    });
    Gap gap;
    runUntil([&] { return finished && sinceFinish.elapsed() >= settleMs; }, &gap, timeoutSeconds,
             gapTickMs);
    figures.gapMs = gap.longestMs;
    return figures;
}

void report(const char* operation, const Figures& figures, const Figures& baseline,
            const char* baselineName)
{
    std::printf("%-34s wall %8.1f ms  cpu %8.1f ms  worst gap %8.1f ms | baseline %s: wall "
                "%.1f ms, gap %.1f ms; ratio %.2f\n",
                operation, figures.wallMs, figures.cpuMs, figures.gapMs, baselineName,
                baseline.wallMs, baseline.gapMs,
                baseline.wallMs > 0 ? figures.wallMs / baseline.wallMs : 0.0);
}

void selectAll(FileList* list)
{
    QItemSelection all(list->index(0, 0), list->index(list->rowCount() - 1, 0));
    list->selectionModel()->select(all, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// As a click on a header does; QTableView::sortByColumn would sort twice.
void sortBy(QTableView* table, int column, Qt::SortOrder order)
{
    table->horizontalHeader()->setSortIndicator(column, order);
}

void clearSelection(FileList* list)
{
    list->selectionModel()->clearSelection();
}

void selectByTags(TagSelectView* view, const QString& query)
{
    auto* edit = view->findChild<QLineEdit*>();
    edit->setText(query);
    view->onEntry();
    // A later loss of focus would enter the query again.
    edit->clear();
}

} // namespace

int main(int argc, char** argv)
{
    prepareWindowedRun();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_catalogueops FOLDER [CATALOGUE_HOME]\n");
        return 1;
    }
    const QString dir = QDir(QString::fromLocal8Bit(argv[1])).canonicalPath();
    QTemporaryDir temporaryHome;
    const QString home = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporaryHome.path();
    if (dir.isEmpty() || home.isEmpty() || !QDir().mkpath(home)) {
        std::fprintf(stderr, "no folder or no home\n");
        return 1;
    }
    // The catalogue and its thumbnails go to a scratch home, never the user's.
    qputenv("HOME", QFile::encodeName(home));
    std::printf("load: %s\n", qPrintable(loadAverage()));

    tavrin::Engine engine;
    tavrin::makeThumbsDir();
    // As the program starts: the scanning dialog over every change of the listing.
    installScanProgress();
    installTagReading();
    QElapsedTimer preparing;
    preparing.start();
    const int catalogued = catalogueImages(dir);
    int tagged = 0;
    if (!tagFiles(dir, &tagged)) {
        std::fprintf(stderr, "tagging failed: %s\n", qPrintable(engine.lastError()));
        return 1;
    }
    std::printf("%d files catalogued, %d tagged, in %.1f s\n", catalogued, tagged,
                preparing.elapsed() / 1e3);

    auto state = std::make_shared<MainState>();
    auto* window = new MainWindow(FolderAndListLayout, state);
    window->resize(1280, 800);
    window->show();
    FileList* list = &state->fileList;
    {
        FileListLoader loader(list, nullptr, true);
        loader.setBaseDir(dir);
        loader.setRecursive(true);
    }
    Gap idle;
    if (!runUntil([&] { return !state->futureLoader.isRunning(); }, &idle, timeoutSeconds)) {
        std::fprintf(stderr, "the preloader did not finish within %.0f s\n", timeoutSeconds);
        return 1;
    }
    auto* listView = window->findChild<ListView*>();
    if (!listView) {
        std::fprintf(stderr, "the layout has no file table\n");
        return 1;
    }
    QTableView* table = listView->table();
    std::printf("%d rows listed; preloader idle\n", list->rowCount());
    std::printf("load: %s\n", qPrintable(loadAverage()));

    // No tag editor for the baselines: the layout's goes now, a new one comes later.
    delete window->findChild<TagEditorView*>()->parentWidget();
    auto* tagSelect = new TagSelectView(list);
    window->addFloatingDock(tagSelect);
    measure([] {});

    const Figures plainPass = measure([list] {
        int tags = 0;
        for (int row = 0; row < list->rowCount(); ++row)
            tags += int(list->entryAt(row)->item().tags.size());
        if (tags < 0)
            std::printf("impossible\n");
    });
    report("plain pass over every row's tags", plainPass, plainPass, "itself");
    const Figures selectAllAlone = measure([list] { selectAll(list); });
    report("Select All, no tag editor", selectAllAlone, plainPass, "plain pass");
    measure([list] { clearSelection(list); });

    const Figures byName = measure([table] { sortBy(table, 0, Qt::AscendingOrder); });
    report("sort by Filename", byName, byName, "itself");
    const Figures byTags = measure([table] { sortBy(table, 1, Qt::AscendingOrder); });
    report("sort by Tags", byTags, byName, "sort by Filename");
    const Figures byTagsDown = measure([table] { sortBy(table, 1, Qt::DescendingOrder); });
    report("sort by Tags, descending", byTagsDown, byName, "sort by Filename");
    measure([table] { sortBy(table, 4, Qt::AscendingOrder); });

    const Figures selectCat = measure([tagSelect] { selectByTags(tagSelect, "cat"); });
    report("Select by Tags cat, no editor", selectCat, selectAllAlone, "Select All alone");
    std::printf("  %d rows selected in %lld ranges\n",
                selectedRowCount(list->selectionModel(), list->rowCount()),
                qlonglong(list->selectionModel()->selection().size()));
    measure([list] { clearSelection(list); });

    window->addFloatingDock(new TagEditorView(window, list));
    measure([] {});
    const Figures editorAll = measure([list] { selectAll(list); });
    report("Select All, tag editor open", editorAll, selectAllAlone, "Select All alone");
    const Figures editorSort = measure([table] { sortBy(table, 1, Qt::AscendingOrder); });
    report("sort by Tags, all selected, editor", editorSort, byName, "sort by Filename");
    const Figures editorCat = measure([tagSelect] { selectByTags(tagSelect, "cat"); });
    report("Select by Tags cat, tag editor open", editorCat, selectAllAlone, "Select All alone");
    // Adding every row to thousands of selected runs, then asking for the selection, as every
    // selection change does.
    const Figures editorAddAll = measure([list] {
        selectAll(list);
        for (int i = 0; i < 10; ++i)
            list->selectionModel()->selection();
    });
    report("Select All after cat + 10 reads", editorAddAll, selectAllAlone, "Select All alone");
    const Figures editorRated = measure([tagSelect] { selectByTags(tagSelect, "$$ not"); });
    report("Select by Tags '$$ not', editor", editorRated, selectAllAlone, "Select All alone");
    std::printf("  %d rows selected in %lld ranges\n",
                selectedRowCount(list->selectionModel(), list->rowCount()),
                qlonglong(list->selectionModel()->selection().size()));
    const Figures editorChange = measure([list] { list->emitRowChanged(0); });
    report("one row's data change, editor", editorChange, plainPass, "plain pass");
    const Figures editorThumbnail =
        measure([list] { list->emitRowChanged(0, {Qt::DecorationRole}); });
    report("a row's new thumbnail, editor", editorThumbnail, editorChange, "data change");
    std::printf("load: %s\n", qPrintable(loadAverage()));
    delete window;
    return 0;
}
