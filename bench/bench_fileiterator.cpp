// SPDX-License-Identifier: MIT
// Times a full recursive FileIterator walk against `find DIR -type f`, against the bare system
// calls any such walk makes, and against a naive walk that resolves every file's canonical path.
// Usage: bench_fileiterator [DIR]; without DIR a tree of 10,000 small .jpg files in 20 folders is
// made in a temporary directory.
#include "bench/benchsupport.h"
#include "engine/fileiterator.h"
#include "engine/fileutils.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The floor for any walk that honours the size rule: the listing plus one stat per file, with
// no paths made. Takes over `folderFd`.
int walkSystemCalls(int folderFd)
{
    const std::unique_ptr<DIR, DirCloser> folder(::fdopendir(folderFd));
    if (!folder) {
        ::close(folderFd);
        return 0;
    }
    const int fd = ::dirfd(folder.get());
    int count = 0;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (entry->d_name[0] == '.')
            continue;
        if (entry->d_type == DT_DIR) {
            const int sub = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0)
                count += walkSystemCalls(sub);
            continue;
        }
        struct stat status;
        if (::fstatat(fd, entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode) &&
            status.st_size > 0)
            ++count;
    }
    return count;
}

int walkSystemCalls(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd < 0 ? 0 : walkSystemCalls(fd);
}

// The same listing and stats through QDirIterator and QFileInfo.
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
    const double floorMs = bestMs(runs, [&] { floorFiles = walkSystemCalls(dir); });
    int qtFiles = 0;
    const double qtMs = bestMs(runs, [&] { qtFiles = walkSizeOnly(dir); });
    int naiveFiles = 0;
    const double naiveMs = bestMs(runs, [&] { naiveFiles = walkNaive(dir); });

    const double ratio = iteratorMs / findMs;
    std::printf("folder: %s (best of %d runs)\n", qPrintable(dir), runs);
    std::printf("find -type f                 %9.2f ms\n", findMs);
    std::printf("FileIterator (%6d files)   %9.2f ms   ratio %.2f (target <= 2.5): %s\n",
                iteratorFiles, iteratorMs, ratio, ratio <= 2.5 ? "met" : "MISSED");
    std::printf("readdir + stat (%6d files) %9.2f ms   ratio %.2f (floor, no paths made)\n",
                floorFiles, floorMs, floorMs / findMs);
    std::printf("QDirIterator   (%6d files) %9.2f ms   ratio %.2f (listing + stat, reference)\n",
                qtFiles, qtMs, qtMs / findMs);
    std::printf("naive canonical (%6d files)%9.2f ms   ratio %.2f (reference)\n", naiveFiles,
                naiveMs, naiveMs / findMs);
    return 0;
}
