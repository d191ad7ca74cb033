// SPDX-License-Identifier: MIT
// `tavrin query` and `tavrin dupes -r` over a catalogue of 100,000 photos, each against a
// baseline measured in the same run, the runs taken in turn: the sqlite3 shell reading every
// item row of the same catalogue (the floor for any tool that must look at every item), and
// jdupes over the same tree with a warm page cache (a tool that reads the files instead of a
// catalogue). Usage: bench_cli [FOLDER]; without a folder, 100 folders of 1,000 small JPEGs, each
// with a comment of its own, and one copy of a photo per folder so that there are duplicates to
// find. The tree is only read; the catalogue is made in a temporary home.
#include "bench/benchsupport.h"
#include "engine/engine.h"
#include "engine/fileiterator.h"
#include "engine/fileutils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <vector>

using namespace bench;

namespace {

constexpr int folders = 100;
constexpr int filesPerFolder = 1000;
constexpr int rounds = 5;

bool makePhotoTree(const QString& dir)
{
    const CommentedJpeg jpeg;
    if (!makeTree(dir, folders, filesPerFolder, [&](const QString& path, int number) {
            return jpeg.write(path, "photo " + QByteArray::number(number));
        }))
        return false;
    for (int f = 0; f < folders; ++f) {
        const QString folder = dir + QStringLiteral("/folder%1/").arg(f, 2, 10, QChar(u'0'));
        const int original = f * filesPerFolder;
        if (!jpeg.write(folder + QStringLiteral("copy.jpg"),
                        "photo " + QByteArray::number(original)))
            return false;
    }
    return true;
}

struct Catalogue
{
    int files = 0;
    int items = 0;
    // Files whose item is tagged "cat".
    int tagged = 0;
};

// Catalogues every image file below `dir`, hashing each as the program does, and tags the
// item of every tenth file (in walk order) "cat".
bool buildCatalogue(const QString& dir, Catalogue& catalogue)
{
    tavrin::Engine engine;
    if (!engine.errorString().isEmpty()) {
        std::fprintf(stderr, "catalogue: %s\n", qPrintable(engine.errorString()));
        return false;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const auto tag = [](tavrin::FileItemRecord& stored) {
        return stored.insertTag(QStringLiteral("cat"), nullptr);
    };
    std::vector<QString> hashes;
    QSet<QString> taggedHashes;
    tavrin::FileIterator walk(dir, false, true);
    for (QString path = walk.next(); !path.isEmpty(); path = walk.next()) {
        if (!tavrin::isImageFile(path))
            continue;
        if (engine.addFile(path) == tavrin::AddFailed) {
            std::fprintf(stderr, "%s\n", qPrintable(engine.lastError()));
            return false;
        }
        tavrin::FileItemRecord item;
        tavrin::FilePathRecord pathRecord;
        if (engine.getItemByPath(path, &item, nullptr, &pathRecord) != tavrin::Found)
            return false;
        hashes.push_back(pathRecord.hash);
        if (hashes.size() % 10 == 1) {
            if (engine.editItem(item, tag, now) == tavrin::EditResult::Failed)
                return false;
            taggedHashes.insert(pathRecord.hash);
        }
    }
    catalogue.files = int(hashes.size());
    catalogue.items = int(std::set<QString>(hashes.begin(), hashes.end()).size());
    catalogue.tagged = int(std::count_if(hashes.begin(), hashes.end(), [&](const QString& hash) {
        return taggedHashes.contains(hash);
    }));
    return true;
}

struct Tool
{
    QString label;
    QString program;
    QStringList arguments;
    // Exit codes of a run that did its work.
    QList<int> success;
    double bestMs = std::numeric_limits<double>::infinity();
};

bool runTool(const Tool& tool, const QString& home, const QString& outputFile)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(outputFile);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(tool.program, tool.arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           tool.success.contains(process.exitCode());
}

QByteArray readAll(const QString& name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qsizetype lineCount(const QByteArray& output)
{
    return output.count('\n');
}

// Groups of paths as both duplicate finders print them: a path a line, a blank line between
// groups. Sorted, so that two tools' answers compare equal whatever order they print in.
std::set<std::set<QByteArray>> groupsOf(const QByteArray& output)
{
    std::set<std::set<QByteArray>> groups;
    std::set<QByteArray> group;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.isEmpty()) {
            group.insert(line);
        } else if (!group.empty()) {
            groups.insert(group);
            group.clear();
        }
    }
    return groups;
}

double ratio(double figure, double baseline)
{
    return baseline > 0 ? figure / baseline : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Each baseline is a program of its own; Debian packages them as named.
    for (const char* needed : {"sqlite3", "jdupes"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(needed)).isEmpty()) {
            std::fprintf(stderr, "%s is needed for a baseline (Debian: %s)\n", needed, needed);
            return 1;
        }
    }
    QTemporaryDir home;
    QTemporaryDir generated;
    if (!home.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));

    std::printf("making the photo tree...\n");
    std::fflush(stdout);
    const QString tree = benchFolder(argc, argv, generated, makePhotoTree);
    if (tree.isEmpty())
        return 1;
    std::printf("cataloguing %s...\n", qPrintable(tree));
    std::fflush(stdout);
    Catalogue catalogue;
    if (!buildCatalogue(tree, catalogue)) {
        std::fprintf(stderr, "could not build the catalogue\n");
        return 1;
    }
    std::printf("%d files, %d items, %d tagged\n", catalogue.files, catalogue.items,
                catalogue.tagged);

    const QString tavrin = QStringLiteral(TAVRIN_CLI);
    const QString mainFile = home.filePath(QStringLiteral(".tavrindb/main1.sqlite"));
    Tool sqlite{QStringLiteral("sqlite3"),
                QStringLiteral("sqlite3"),
                {mainFile, QStringLiteral("select key, value from fileitems")},
                {0}};
    Tool queryCat{QStringLiteral("query cat"),
                  tavrin,
                  {QStringLiteral("query"), QStringLiteral("cat")},
                  {0}};
    Tool queryAll{QStringLiteral("query all"),
                  tavrin,
                  {QStringLiteral("query"), QStringLiteral("all")},
                  {0}};
    // Exit status 1: no duplicates, which a given tree may well have.
    Tool jdupes{QStringLiteral("jdupes"),
                QStringLiteral("jdupes"),
                {QStringLiteral("-q"), QStringLiteral("-r"), tree},
                {0}};
    Tool dupes{QStringLiteral("dupes"),
               tavrin,
               {QStringLiteral("dupes"), QStringLiteral("-r"), tree},
               {0, 1}};
    const std::vector<Tool*> tools = {&sqlite, &queryCat, &queryAll, &jdupes, &dupes};

    // A first round, untimed, warms the page cache and keeps each answer to check.
    QList<QByteArray> answers;
    for (const Tool* tool : tools) {
        const QString output = home.filePath(QStringLiteral("answer"));
        if (!runTool(*tool, home.path(), output)) {
            std::fprintf(stderr, "%s failed\n", qPrintable(tool->label));
            return 1;
        }
        answers.append(readAll(output));
    }
    const qsizetype catMatches = lineCount(answers[1]);
    const qsizetype allMatches = lineCount(answers[2]);
    const auto foundByJdupes = groupsOf(answers[3]);
    const auto foundByDupes = groupsOf(answers[4]);
    if (catMatches != catalogue.tagged || allMatches != catalogue.files ||
        foundByDupes != foundByJdupes) {
        std::fprintf(stderr,
                     "wrong answers: query cat %lld of %d, query all %lld of %d, dupes %zu "
                     "groups where jdupes finds %zu%s\n",
                     static_cast<long long>(catMatches), catalogue.tagged,
                     static_cast<long long>(allMatches), catalogue.files, foundByDupes.size(),
                     foundByJdupes.size(), foundByDupes == foundByJdupes ? "" : " (differing)");
        return 1;
    }

    std::printf("load average before: %s\n", qPrintable(loadAverage()));
    for (int round = 0; round < rounds; ++round) {
        for (Tool* tool : tools) {
            const double ms =
                bestMs(1, [&] { return runTool(*tool, home.path(), QProcess::nullDevice()); });
            if (ms < 0) {
                std::fprintf(stderr, "%s failed\n", qPrintable(tool->label));
                return 1;
            }
            tool->bestMs = std::min(tool->bestMs, ms);
        }
    }
    std::printf("load average after:  %s\n", qPrintable(loadAverage()));

    std::printf("best of %d runs each, taken in turn:\n", rounds);
    std::printf("sqlite3 reading every item row:     %8.1f ms (baseline)\n", sqlite.bestMs);
    std::printf("tavrin query cat (%lld matches):  %8.1f ms  %5.2fx baseline (target <= 2x)\n",
                static_cast<long long>(catMatches), queryCat.bestMs,
                ratio(queryCat.bestMs, sqlite.bestMs));
    std::printf("tavrin query all (%lld files):   %8.1f ms  %5.2fx baseline (target <= 3x)\n",
                static_cast<long long>(allMatches), queryAll.bestMs,
                ratio(queryAll.bestMs, sqlite.bestMs));
    std::printf("jdupes -r (%zu groups):              %8.1f ms (baseline)\n", foundByJdupes.size(),
                jdupes.bestMs);
    std::printf(
        "tavrin dupes -r (%zu groups):        %8.1f ms  %5.2fx baseline (target <= 0.5x)\n",
        foundByDupes.size(), dupes.bestMs, ratio(dupes.bestMs, jdupes.bestMs));
    return 0;
}
