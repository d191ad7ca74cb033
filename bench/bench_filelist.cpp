// SPDX-License-Identifier: MIT
// The file list's two sizes that matter: applying a transaction that opens a tree of 10,000
// catalogued images with sub-folders (from the window's menu and from the folder tree), against
// `find DIR -type f`; and the resident memory of a list of 100,000 entries, against the same
// number of bare path strings.
// Usage: bench_filelist [DIR]; without DIR the tree is made in a temporary directory. Beside the
// wall times it gives the CPU times of `find` (as a child process) and of the transaction, which
// other load on a shared machine inflates far less.
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "engine/fileiterator.h"
#include "engine/fileutils.h"
#include "gui/scanprogress.h"
#include "gui/views/dirview.h"
#include "model/background.h"
#include "model/filelist.h"
#include "model/filelistloader.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <vector>

using namespace bench;
using namespace desktop;

namespace {

constexpr int runs = 3;
constexpr int folders = 20;
constexpr int filesPerFolder = 500;
constexpr int memoryEntries = 100000;

// User plus system time of this process (RUSAGE_SELF) or of its waited-for children
// (RUSAGE_CHILDREN), in milliseconds.
double cpuMs(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The least CPU time `who` spent on one of `runs` calls of `run`.
template <typename Run> double bestCpuMs(int runs, int who, Run run)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        const double before = cpuMs(who);
        run();
        best = std::min(best, cpuMs(who) - before);
    }
    return best;
}

int walkOnly(const QString& dir)
{
    tavrin::FileIterator files(dir, false, true);
    int count = 0;
    for (QString path = files.next(); !path.isEmpty(); path = files.next())
        count += tavrin::isImageFile(path) ? 1 : 0;
    return count;
}

// Resident set size in KiB, with freed heap handed back first so growth is what is held.
long residentKiB()
{
    malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QString syntheticPath(int i)
{
    return QStringLiteral("/home/someone/Pictures/holidays/folder%1/image%2.jpg")
        .arg(i / 1000, 3, 10, QChar(u'0'))
        .arg(i, 6, 10, QChar(u'0'));
}

// Both figures are measured while the other's data is still held, so neither reuses the
// other's freed heap.
void benchMemory()
{
    const long start = residentKiB();
    std::vector<QString> bare;
    bare.reserve(memoryEntries);
    for (int i = 0; i < memoryEntries; ++i)
        bare.push_back(syntheticPath(i));
    const long afterStrings = residentKiB();

    // What a list of that size holds: one cached entry per path, a handle in allEntries and
    // one in rows. The cache makes entries without touching the disk.
    FileEntryCache cache(10000);
    std::vector<EntryHandle> allEntries;
    allEntries.reserve(memoryEntries);
    for (int i = 0; i < memoryEntries; ++i)
        allEntries.push_back(cache.get(syntheticPath(i)));
    const std::vector<EntryHandle> rows = allEntries;
    const long afterList = residentKiB();

    const double stringsMb = (afterStrings - start) / 1024.0;
    const double listMb = (afterList - afterStrings) / 1024.0;
    std::printf("\nresident memory of %d entries\n", memoryEntries);
    std::printf("bare path strings             %9.1f MB\n", stringsMb);
    std::printf("list entries (cache + 2 rows) %9.1f MB   ratio %.2f; target < 150 MB: %s\n",
                listMb, listMb / stringsMb, listMb < 150 ? "met" : "MISSED");
    std::printf("per entry                     %9.0f B (strings %.0f B)\n",
                listMb * 1024 * 1024 / memoryEntries, stringsMb * 1024 * 1024 / memoryEntries);
}

// Opens a folder in a fresh list and cache, timing only the transaction: its best wall time, and
// its best CPU time in `cpuMsOut` when given. `prepare` gets the list and returns the call to
// time, so that setting up (such as building a view) stays outside the time.
template <typename Prepare> double transactionMs(int* listed, double* cpuMsOut, Prepare prepare)
{
    qint64 best = std::numeric_limits<qint64>::max();
    double bestCpu = std::numeric_limits<double>::max();
    for (int i = 0; i < runs; ++i) {
        FileEntryCache cache(10000);
        FileList list(&cache);
        const auto open = prepare(list);
        const double cpuBefore = cpuMs(RUSAGE_SELF);
        QElapsedTimer timer;
        timer.start();
        open();
        best = std::min(best, timer.nsecsElapsed());
        bestCpu = std::min(bestCpu, cpuMs(RUSAGE_SELF) - cpuBefore);
        *listed = list.rowCount();
    }
    if (cpuMsOut)
        *cpuMsOut = bestCpu;
    return best / 1e6;
}

// "Open Folder (and sub-folders)" of the window's menu, optionally with a tag filter set.
auto fromMenu(const QString& dir, const QString& filter)
{
    return [dir, filter](FileList& list) {
        return [&list, dir, filter] {
            FileListLoader loader(&list, nullptr, true);
            loader.setBaseDir(dir);
            loader.setRecursive(true);
            if (!filter.isEmpty())
                loader.setFilter(filter);
        };
    };
}

// The folder tree's "Open folder (and sub-folders)", with `dir` the tree's current folder.
auto fromTree(const QString& dir)
{
    return [dir](FileList& list) {
        auto tree = std::make_shared<DirView>(&list);
        auto* view = tree->findChild<QTreeView*>();
        view->setCurrentIndex(qobject_cast<QFileSystemModel*>(view->model())->index(dir));
        auto entry = std::make_shared<QAction>();
        entry->setProperty("id", 1);
        QObject::connect(entry.get(), &QAction::triggered, tree.get(), &DirView::onMenuOpenDir);
        return [tree, entry] { entry->trigger(); };
    };
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const ScratchHome home;
    if (!home.isValid())
        return 1;
    QApplication app(argc, argv);
    // Listings show the scanning dialog, as in the program.
    desktop::installScanProgress();
    tavrin::Engine engine;
    RunnableEventProcessor processor;

    benchMemory();

    QTemporaryDir generated;
    const QString dir = benchFolder(argc, argv, generated, [](const QString& root) {
        return makeTree(root, folders, filesPerFolder, writeSmallFile);
    });
    if (dir.isEmpty())
        return 1;
    const int catalogued = catalogueImages(dir);

    const double findMs = bestMs(runs, [&] { return runFind(dir); });
    if (findMs < 0) {
        std::fprintf(stderr, "find failed\n");
        return 1;
    }
    int walked = 0;
    const double walkMs = bestMs(runs, [&] { walked = walkOnly(dir); });
    const double findCpuMs = bestCpuMs(runs, RUSAGE_CHILDREN, [&] { runFind(dir); });
    int listed = 0;
    double openCpuMs = 0;
    const double openMs = transactionMs(&listed, &openCpuMs, fromMenu(dir, QString()));
    int fromTreeRows = 0;
    const double treeMs = transactionMs(&fromTreeRows, nullptr, fromTree(dir));
    int filtered = 0;
    const double filterMs =
        transactionMs(&filtered, nullptr, fromMenu(dir, QStringLiteral("all")));

    const double ratio = openMs / findMs;
    std::printf("\nopening %s with sub-folders (%d images catalogued, best of %d runs)\n",
                qPrintable(dir), catalogued, runs);
    std::printf("find -type f                      %9.2f ms\n", findMs);
    std::printf("transaction (%6d rows)          %9.2f ms   ratio %.2f; target <= 3: %s\n", listed,
                openMs, ratio, ratio <= 3 ? "met" : "MISSED");
    std::printf("from the folder tree (%6d rows)  %9.2f ms   ratio %.2f\n", fromTreeRows, treeMs,
                treeMs / findMs);
    std::printf(
        "FileIterator walk alone (%6d)   %9.2f ms   ratio %.2f (the part the engine owns)\n",
        walked, walkMs, walkMs / findMs);
    std::printf(
        "transaction + filter \"all\" (%6d) %9.2f ms   ratio %.2f (every item looked up)\n",
        filtered, filterMs, filterMs / findMs);
    std::printf("CPU time: find -type f %.2f ms, transaction %.2f ms, ratio %.2f\n", findCpuMs,
                openCpuMs, openCpuMs / findCpuMs);
    return 0;
}
