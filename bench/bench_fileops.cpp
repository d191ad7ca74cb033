// SPDX-License-Identifier: MIT
// Copying and moving catalogued photos with runFileOps against cp and mv of the same files, in
// the same run and alternating: 500 files of 5 MB (or the count and KB given as the second and
// third arguments) in a temporary folder (under the folder given as the first argument, else
// $TMPDIR), catalogued in a temporary HOME. Targets: copy within
// 1.3 times cp, move within 3 times mv.
#include "engine/engine.h"
#include "gui/fileops.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// The defaults; the second and third arguments may change them for a quick look.
int fileCount = 500;
qsizetype fileSize = 5 * 1024 * 1024;
constexpr int rounds = 5;

// A JPEG start and EXIF-like header, then bytes that differ for every file.
QStringList makePhotos(const QString& dir)
{
    QStringList paths;
    QByteArray content(fileSize, '\0');
    for (int i = 0; i < fileCount; ++i) {
        QRandomGenerator(i + 1).fillRange(reinterpret_cast<quint32*>(content.data()),
                                          content.size() / 4);
        content.replace(0, 4, QByteArray("\xFF\xD8\xFF\xE1", 4));
        const QString path =
            QDir(dir).filePath(QStringLiteral("IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0')));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        paths.append(QFileInfo(path).canonicalFilePath());
    }
    return paths;
}

QStringList pathsIn(const QString& dir, const QStringList& names)
{
    QStringList paths;
    for (const QString& name : names)
        paths.append(dir + QLatin1Char('/') + name);
    return paths;
}

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Milliseconds of one call; -1 when it failed.
double timeMs(const std::function<bool()>& run)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = run();
    const double ms = timer.nsecsElapsed() / 1e6;
    return ok ? ms : -1;
}

bool emptyFolder(const QString& dir)
{
    QDir folder(dir);
    return folder.removeRecursively() && QDir().mkpath(dir);
}

double best(const std::vector<double>& times)
{
    if (std::find(times.begin(), times.end(), -1.0) != times.end())
        return -1;
    return *std::min_element(times.begin(), times.end());
}

void report(const char* what, const char* tool, const std::vector<double>& ours,
            const std::vector<double>& theirs, double target)
{
    const double oursBest = best(ours);
    const double theirsBest = best(theirs);
    std::printf("%-5s runFileOps %9.1f ms   %-3s %9.1f ms   ratio %.2f (target <= %.1f)\n", what,
                oursBest, tool, theirsBest, oursBest / theirsBest, target);
    std::printf("      rounds:");
    for (size_t i = 0; i < ours.size(); ++i)
        std::printf("  %.0f/%.0f", ours[i], theirs[i]);
    std::printf(" ms (ours/%s)\n", tool);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString base = argc > 1 ? QFile::decodeName(argv[1]) : QDir::tempPath();
    if (argc > 2)
        fileCount = std::max(1, QByteArray(argv[2]).toInt());
    if (argc > 3)
        fileSize = std::max(4, QByteArray(argv[3]).toInt()) * qsizetype(1024);
    QTemporaryDir work(base + QStringLiteral("/bench_fileops-XXXXXX"));
    QTemporaryDir home;
    if (!work.isValid() || !home.isValid()) {
        std::fprintf(stderr, "cannot make temporary folders under %s\n", qPrintable(base));
        return 1;
    }
    qputenv("HOME", QFile::encodeName(home.path()));
    // The primitives' debug lines would measure the terminal.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    const QString root = QFileInfo(work.path()).canonicalFilePath();
    const QString photos = root + QStringLiteral("/photos");
    const QString copies = root + QStringLiteral("/copies");
    const QString moved = root + QStringLiteral("/moved");
    for (const QString& dir : {photos, copies, moved})
        QDir().mkpath(dir);
    std::printf("generating %d files of %lld KB in %s\n", fileCount,
                static_cast<long long>(fileSize >> 10), qPrintable(root));
    const QStringList sources = makePhotos(photos);
    if (sources.size() != fileCount) {
        std::fprintf(stderr, "cannot write the files\n");
        return 1;
    }
    tavrin::Engine engine;
    for (const QString& path : sources) {
        if (engine.addFile(path) == tavrin::AddFailed) {
            std::fprintf(stderr, "cannot catalogue %s\n", qPrintable(path));
            return 1;
        }
    }
    QStringList names;
    for (const QString& path : sources)
        names.append(QFileInfo(path).fileName());

    // Copy: cp and runFileOps take turns into an emptied folder; the files' pages are cached
    // for both after the cataloguing read them.
    std::vector<double> copyOurs;
    std::vector<double> copyTool;
    for (int round = 0; round < rounds; ++round) {
        if (!emptyFolder(copies))
            return 1;
        runTool(QStringLiteral("sync"), {});
        copyTool.push_back(
            timeMs([&] { return runTool(QStringLiteral("cp"), sources + QStringList{copies}); }));
        if (!emptyFolder(copies))
            return 1;
        runTool(QStringLiteral("sync"), {});
        copyOurs.push_back(timeMs([&] {
            return desktop::runFileOps(nullptr, desktop::CopyFileOp, sources, copies, nullptr) ==
                   fileCount;
        }));
    }
    emptyFolder(copies);
    runTool(QStringLiteral("sync"), {});

    // Move: each round moves the catalogued files there and back with runFileOps (the catalogue
    // follows them both ways), then with mv.
    std::vector<double> moveOurs;
    std::vector<double> moveTool;
    const QStringList there = pathsIn(moved, names);
    for (int round = 0; round < rounds; ++round) {
        moveOurs.push_back(timeMs([&] {
            return desktop::runFileOps(nullptr, desktop::MoveFileOp, sources, moved, nullptr) ==
                       fileCount &&
                   desktop::runFileOps(nullptr, desktop::MoveFileOp, there, photos, nullptr) ==
                       fileCount;
        }));
        moveTool.push_back(timeMs([&] {
            return runTool(QStringLiteral("mv"), sources + QStringList{moved}) &&
                   runTool(QStringLiteral("mv"), there + QStringList{photos});
        }));
    }
    tavrin::FileItemRecord item;
    const bool catalogued = engine.getItemByPath(sources.first(), &item) == tavrin::Found;

    std::printf("%d files of %lld KB, best of %d rounds\n", fileCount,
                static_cast<long long>(fileSize >> 10), rounds);
    report("copy", "cp", copyOurs, copyTool, 1.3);
    report("move", "mv", moveOurs, moveTool, 3.0);
    std::printf("catalogue still finds the moved files: %s\n", catalogued ? "yes" : "NO");
    return 0;
}
