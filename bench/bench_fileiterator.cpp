// SPDX-License-Identifier: MIT
// Times a full recursive FileIterator walk against `find DIR -type f` and against a naive walk
// that resolves every file's canonical path. Usage: bench_fileiterator [DIR]; without DIR a tree
// of 10,000 small .jpg files in 20 folders is made in a temporary directory.
#include "bench/benchsupport.h"
#include "engine/fileutils.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace bench;

namespace {

constexpr int runs = 3;
constexpr int folders = 20;
constexpr int filesPerFolder = 500;

int walkFileIterator(const QString& dir)
{
    tavrin::FileIterator iterator(dir, false, true);
    int count = 0;
    while (!iterator.next().isEmpty())
        ++count;
    return count;
}

// What any walk that honours the size rule pays: the listing plus one stat per file.
int walkSizeOnly(const QString& dir)
{
    QDirIterator iterator(dir, QDirIterator::Subdirectories);
    int count = 0;
    while (iterator.hasNext()) {
        iterator.next();
        const QFileInfo info = iterator.fileInfo();
        if (info.isFile() && info.size() > 0)
            ++count;
    }
    return count;
}

int walkNaive(const QString& dir)
{
    QDirIterator iterator(dir, QDirIterator::Subdirectories);
    int count = 0;
    while (iterator.hasNext()) {
        iterator.next();
        const QFileInfo info = iterator.fileInfo();
        if (info.isFile() && tavrin::isVisibleName(info.fileName()) && info.size() > 0 &&
            !info.canonicalFilePath().isEmpty())
            ++count;
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir generated;
    const QString dir = benchFolder(argc, argv, generated, [](const QString& root) {
        return makeTree(root, folders, filesPerFolder, writeSmallFile);
    });
    if (dir.isEmpty())
        return 1;

    const double findMs = bestMs(runs, [&] { return runFind(dir); });
    if (findMs < 0) {
        std::fprintf(stderr, "find failed\n");
        return 1;
    }
    int iteratorFiles = 0;
    const double iteratorMs = bestMs(runs, [&] { iteratorFiles = walkFileIterator(dir); });
    int floorFiles = 0;
    const double floorMs = bestMs(runs, [&] { floorFiles = walkSizeOnly(dir); });
    int naiveFiles = 0;
    const double naiveMs = bestMs(runs, [&] { naiveFiles = walkNaive(dir); });

    const double ratio = iteratorMs / findMs;
    std::printf("folder: %s (best of %d runs)\n", qPrintable(dir), runs);
    std::printf("find -type f                 %9.2f ms\n", findMs);
    std::printf("FileIterator (%6d files)   %9.2f ms   ratio %.2f (target <= 2.5): %s\n",
                iteratorFiles, iteratorMs, ratio, ratio <= 2.5 ? "met" : "MISSED");
    std::printf("listing + stat (%6d files) %9.2f ms   ratio %.2f (floor, paths not canonical)\n",
                floorFiles, floorMs, floorMs / findMs);
    std::printf("naive canonical (%6d files)%9.2f ms   ratio %.2f (reference)\n", naiveFiles,
                naiveMs, naiveMs / findMs);
    return 0;
}
