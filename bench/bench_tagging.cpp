// SPDX-License-Identifier: MIT
// Tagging by hand at scale, in the real window's "Thumbnail Catalog" layout:
// - the tag editor's update on a list of 10,000 loaded entries with 1,000 selected, beside one
//   walk over every row that reads the selection and the tags as the plain rule states it;
// - the longest GUI-thread gap while the preloader makes the thumbnails of 10,000 catalogued
//   files, with 100 files selected, so that every delivered thumbnail updates the editor;
// - "Select by Tags" (read the tags, then match) over 2,000 catalogued entries not loaded yet,
//   and over 200 uncatalogued 12-megapixel photos that must be hashed, against `sha1sum` of the
//   same files.
// Usage: bench_tagging [PHOTO_DIR]: the photos are copied from the JPEGs in PHOTO_DIR (each copy
// made distinct); without it they are generated.
#include "app/mainstate.h"
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "engine/fileiterator.h"
#include "engine/fileutils.h"
#include "engine/tagquery.h"
#include "engine/thumbstore.h"
#include "gui/mainwindow.h"
#include "gui/scanprogress.h"
#include "gui/views/tageditor.h"
#include "gui/views/tagreader.h"
#include "gui/windowlayout.h"
#include "model/filelistloader.h"
#include "model/selection.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <numeric>

using namespace bench;
using namespace desktop;

namespace {

constexpr int listFolders = 20;
constexpr int listFiles = 10000;
constexpr int selectedEvery = 10;
constexpr int tagPool = 40;
constexpr int tagsPerFile = 3;
constexpr int gapSelection = 100;
constexpr int unloadedFiles = 2000;
constexpr int photoCount = 200;
constexpr int updateCalls = 50;
constexpr double timeoutSeconds = 900;
constexpr double targetUpdateMs = 2;
constexpr double targetGapMs = 50;
constexpr double targetSelectRatio = 0.7;

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

QStringList imagesBelow(const QString& dir)
{
    QStringList files;
    tavrin::FileIterator walk(dir, false, true);
    for (QString path = walk.next(); !path.isEmpty(); path = walk.next()) {
        if (tavrin::isImageFile(path))
            files << path;
    }
    return files;
}

// Tags each file with `tagsPerFile` of `tagPool` tags, spread so that boxes end up in all three
// states over a selection.
bool tagFiles(const QStringList& files)
{
    tavrin::Engine* engine = tavrin::Engine::instance;
    for (qsizetype i = 0; i < files.size(); ++i) {
        tavrin::FileItemRecord item;
        if (engine->getItemByPath(files[i], &item) != tavrin::Found)
            return false;
        const auto tag = [&](int n) {
            return QStringLiteral("tag%1").arg((i * 7 + n * 13) % tagPool);
        };
        const auto change = [&](tavrin::FileItemRecord& stored) {
            for (int n = 0; n < tagsPerFile; ++n)
                stored.insertTag(tag(n), nullptr);
            return true;
        };
        if (engine->editItem(item, change, QDateTime::currentDateTime()) ==
            tavrin::EditResult::Failed)
            return false;
    }
    return true;
}

void openFolder(FileList* list, const QString& dir)
{
    FileListLoader loader(list, nullptr, true);
    loader.setBaseDir(dir);
    loader.setRecursive(true);
}

void selectEvery(FileList* list, int step, int count)
{
    QItemSelection selection;
    for (int row = 0, taken = 0; row < list->rowCount() && taken < count; row += step, ++taken)
        selection.select(list->index(row, 0), list->index(row, list->columnCount() - 1));
    list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// The editor's states as the plain rule computes them: every row asked whether it is selected,
// every selected row's tags counted.
std::map<QString, int> countByWalkingEveryRow(FileList* list)
{
    std::map<QString, int> counts;
    const QItemSelectionModel* selection = list->selectionModel();
    for (int row = 0; row < list->rowCount(); ++row) {
        if (!selection->isSelected(list->index(row, 0)))
            continue;
        EntryHandle entry = list->entryAt(row);
        for (const QString& tag : entry->item().tags)
            ++counts[tag];
    }
    return counts;
}

double sha1sumSeconds(const QStringList& files)
{
    QProcess sha1sum;
    sha1sum.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    sha1sum.start(QStringLiteral("sha1sum"), files);
    if (!sha1sum.waitForFinished(-1) || sha1sum.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// "Select by Tags" as the views run it: the tags read first (hashing in parallel where needed),
// then the match. Time in seconds, -1 when it failed.
double selectByTags(const QString& dir, const QString& query, int* selectedRows)
{
    std::shared_ptr<tavrin::Token> token;
    if (!tavrin::parseTagQuery(query, token))
        return -1;
    FileEntryCache entries(MainState::entryCacheCapacity);
    FileList list(&entries);
    openFolder(&list, dir);
    std::vector<int> rows(size_t(list.rowCount()));
    std::iota(rows.begin(), rows.end(), 0);
    QElapsedTimer timer;
    timer.start();
    if (!readTags(nullptr, &list, rows))
        return -1;
    list.selectionModel()->select(*matchingRows(&list, *token),
                                  QItemSelectionModel::ClearAndSelect);
    const double seconds = timer.nsecsElapsed() / 1e9;
    *selectedRows = selectedRowCount(list.selectionModel(), list.rowCount());
    list.cancelItemLoads();
    return seconds;
}

// A 4000 x 3000 picture with smooth gradients and grain, so that it compresses like a photo.
QImage photoLikeImage(int seed)
{
    QImage image(4000, 3000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 4000, 3000);
    gradient.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 120, 200));
    gradient.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QRandomGenerator random{quint32(seed)};
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grain = int(random.bounded(24)) - 12;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + grain, 255), qBound(0, qGreen(p) + grain, 255),
                           qBound(0, qBlue(p) + grain, 255));
        }
    }
    return image;
}

// `photoCount` distinct 12-megapixel JPEGs in `dir`: copies of the JPEGs in `sourceDir` with
// their number appended after the image data, or generated ones.
bool makePhotos(const QString& dir, const QString& sourceDir)
{
    QStringList sources;
    if (!sourceDir.isEmpty()) {
        for (const QString& name : QDir(sourceDir).entryList({QStringLiteral("*.jpg")}))
            sources << QDir(sourceDir).filePath(name);
    }
    if (sources.isEmpty()) {
        for (int seed = 0; seed < 8; ++seed) {
            const QString path = QStringLiteral("%1/source%2.jpeg").arg(dir).arg(seed);
            if (!photoLikeImage(seed).save(path, "JPEG", 88))
                return false;
            sources << path;
        }
    }
    for (int n = 0; n < photoCount; ++n) {
        QFile source(sources[n % sources.size()]);
        QFile copy(QStringLiteral("%1/photo%2.jpg").arg(dir).arg(n, 3, 10, QLatin1Char('0')));
        if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly) ||
            copy.write(source.readAll() + QByteArray::number(n)) < 0)
            return false;
    }
    for (const QString& source : sources) {
        if (source.endsWith(QLatin1String(".jpeg")))
            QFile::remove(source);
    }
    return true;
}

int reportSelect(const char* label, const QString& dir, const QString& query)
{
    const QStringList files = imagesBelow(dir);
    const double baseline = sha1sumSeconds(files);
    int selected = 0;
    const double seconds = selectByTags(dir, query, &selected);
    if (baseline <= 0 || seconds < 0) {
        std::fprintf(stderr, "%s: the selection or sha1sum failed\n", label);
        return 1;
    }
    const double ratio = seconds / baseline;
    std::printf("  %s (%lld files, %d selected): %.3f s against sha1sum %.3f s, %.2fx (target "
                "<= %.1fx) %s\n",
                label, qlonglong(files.size()), selected, seconds, baseline, ratio,
                targetSelectRatio, verdict(ratio <= targetSelectRatio));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    prepareWindowedRun();
    QApplication app(argc, argv);
    // Listings show the scanning dialog, as in the program.
    desktop::installScanProgress();
    const ScratchHome home;
    QTemporaryDir work;
    if (!home.isValid() || !work.isValid())
        return 1;
    const QString listDir = work.filePath(QStringLiteral("list"));
    const QString unloadedDir = work.filePath(QStringLiteral("unloaded"));
    const QString photoDir = work.filePath(QStringLiteral("photos"));

    QElapsedTimer setup;
    setup.start();
    if (!makeTree(listDir, listFolders, listFiles / listFolders, writePatternJpeg) ||
        !makeTree(unloadedDir, unloadedFiles / 500, 500,
                  [](const QString& path, int number) {
                      return writePatternJpeg(path, listFiles + number);
                  }) ||
        !QDir().mkpath(photoDir) || !makePhotos(photoDir, argc > 1 ? argv[1] : QString())) {
        std::fprintf(stderr, "could not make the files\n");
        return 1;
    }
    tavrin::Engine engine;
    tavrin::makeThumbsDir();
    const QStringList listed = imagesBelow(listDir);
    const QStringList unloaded = imagesBelow(unloadedDir);
    if (catalogueImages(listDir) != listed.size() ||
        catalogueImages(unloadedDir) != unloaded.size() || !tagFiles(unloaded) ||
        !tagFiles(listed.mid(0, listFiles / selectedEvery))) {
        std::fprintf(stderr, "could not catalogue and tag the files\n");
        return 1;
    }
    std::printf("set up %lld + %lld catalogued images and %d photos in %.1f s\n",
                qlonglong(listed.size()), qlonglong(unloaded.size()), photoCount,
                setup.nsecsElapsed() / 1e9);

    auto state = std::make_shared<MainState>();
    auto* window = new MainWindow(ThumbnailCatalogLayout, state);
    window->resize(1280, 800);
    window->show();
    auto* editor = window->findChild<TagEditorView*>();
    FileList* list = &state->fileList;
    if (!editor) {
        std::fprintf(stderr, "the layout has no tag editor\n");
        return 1;
    }

    std::printf("preloader pass with the tag editor docked and %d files selected:\n",
                gapSelection);
    QElapsedTimer pass;
    pass.start();
    openFolder(list, listDir);
    // Every tenth row from the start carries tags, so the editor has boxes to keep up to date.
    selectEvery(list, selectedEvery, gapSelection);
    Gap gap;
    const bool idle =
        runUntil([&] { return !state->futureLoader.isRunning(); }, &gap, timeoutSeconds);
    std::printf("  %d rows, idle after %.1f s: longest GUI-thread gap %.1f ms at %.1f s (target "
                "<= %.0f ms) %s\n",
                list->rowCount(), pass.nsecsElapsed() / 1e9, gap.longestMs, gap.atSeconds,
                targetGapMs, verdict(idle && gap.longestMs <= targetGapMs));

    std::printf("tag editor update, %d rows loaded, %d selected:\n", list->rowCount(),
                list->rowCount() / selectedEvery);
    for (int row = 0; row < list->rowCount(); ++row)
        list->entryAt(row)->loadItem();
    selectEvery(list, selectedEvery, list->rowCount() / selectedEvery);
    const double walkMs = bestMs(5, [&] { return !countByWalkingEveryRow(list).empty(); });
    const double updateMs = bestMs(5,
                                   [&] {
                                       for (int call = 0; call < updateCalls; ++call)
                                           editor->updateEditor();
                                   }) /
                            updateCalls;
    std::printf("  updateEditor %.3f ms per call (target <= %.0f ms) %s; one walk over every row "
                "%.3f ms\n",
                updateMs, targetUpdateMs, verdict(updateMs <= targetUpdateMs), walkMs);
    delete window;

    std::printf("Select by Tags:\n");
    const QString query = QStringLiteral("tag3 tag17 or");
    if (reportSelect("catalogued, not loaded", unloadedDir, query) != 0 ||
        reportSelect("uncatalogued 12-MP photos", photoDir, query) != 0)
        return 1;
    return 0;
}
