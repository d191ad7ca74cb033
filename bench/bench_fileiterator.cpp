// SPDX-License-Identifier: MIT
// Times a full recursive FileIterator walk against `find DIR -type f` and against a naive walk
// that resolves every file's canonical path. Usage: bench_fileiterator [DIR]; without DIR a tree
// of 10,000 small .jpg files in 20 folders is made in a temporary directory.
#include "engine/fileutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

constexpr int runs = 3;
constexpr int folders = 20;
constexpr int filesPerFolder = 500;

// Best wall time of `runs` calls, in milliseconds.
template <typename Walk> double bestOf(Walk walk)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        walk();
        best = std::min(best, timer.nsecsElapsed());
    }
    return best / 1e6;
}

bool makeTree(const QString& dir)
{
    for (int f = 0; f < folders; ++f) {
        const QString folder = dir + QStringLiteral("/folder%1").arg(f, 2, 10, QChar(u'0'));
        if (!QDir().mkpath(folder))
            return false;
        for (int i = 0; i < filesPerFolder; ++i) {
            QFile file(folder + QStringLiteral("/img%1.jpg").arg(i, 5, 10, QChar(u'0')));
            if (!file.open(QIODevice::WriteOnly) || file.write("jpeg") != 4)
                return false;
        }
    }
    return true;
}

bool runFind(const QString& dir)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {dir, QStringLiteral("-type"), QStringLiteral("f")});
    return find.waitForFinished(-1) && find.exitStatus() == QProcess::NormalExit &&
           find.exitCode() == 0;
}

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
    QString dir;
    if (argc > 1) {
        dir = QString::fromLocal8Bit(argv[1]);
    } else {
        dir = generated.path();
        if (!generated.isValid() || !makeTree(dir)) {
            std::fprintf(stderr, "cannot make the file tree in %s\n", qPrintable(dir));
            return 1;
        }
    }
    if (!QFileInfo(dir).isDir()) {
        std::fprintf(stderr, "not a folder: %s\n", qPrintable(dir));
        return 1;
    }

    bool findOk = true;
    const double findMs = bestOf([&] { findOk = runFind(dir) && findOk; });
    if (!findOk) {
        std::fprintf(stderr, "find failed\n");
        return 1;
    }
    int iteratorFiles = 0;
    const double iteratorMs = bestOf([&] { iteratorFiles = walkFileIterator(dir); });
    int floorFiles = 0;
    const double floorMs = bestOf([&] { floorFiles = walkSizeOnly(dir); });
    int naiveFiles = 0;
    const double naiveMs = bestOf([&] { naiveFiles = walkNaive(dir); });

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
