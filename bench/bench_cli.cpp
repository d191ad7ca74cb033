// SPDX-License-Identifier: MIT
// `tavrin query` over a catalogue of 100,000 items against the sqlite3 shell reading every item
// row of the same catalogue in one run: the floor for any tool that must look at every item.
#include "bench/benchsupport.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

using namespace bench;

namespace {

constexpr int folders = 100;
constexpr int filesPerFolder = 1000;
constexpr int runs = 3;

// Every tenth file is tagged "cat"; the hashes are made up, as a caller that hashed in the
// background hands them to addFile, so that building the catalogue costs no hashing.
bool buildCatalogue(const QString& dir)
{
    tavrin::Engine engine;
    if (!engine.errorString().isEmpty()) {
        std::fprintf(stderr, "catalogue: %s\n", qPrintable(engine.errorString()));
        return false;
    }
    const QDateTime now = QDateTime::currentDateTime();
    int number = 0;
    const auto registerFile = [&](const QString& path, int) {
        const QString canonical = QFileInfo(path).canonicalFilePath();
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::number(number), QCryptographicHash::Sha1)
                .toHex());
        if (engine.addFile(canonical, &hash) != tavrin::AddedNewItem)
            return false;
        if (number++ % 10 == 0) {
            tavrin::FileItemRecord item;
            if (engine.getItemByHash(hash, &item) != tavrin::Found)
                return false;
            const auto tag = [](tavrin::FileItemRecord& stored) {
                return stored.insertTag(QStringLiteral("cat"), nullptr);
            };
            if (engine.editItem(item, tag, now) != tavrin::EditResult::Saved)
                return false;
        }
        return true;
    };
    return makeTree(dir, folders, filesPerFolder, [&](const QString& path, int n) {
        return writeSmallFile(path, n) && registerFile(path, n);
    });
}

bool runTool(const QString& program, const QStringList& arguments, const QString& home,
             const QString& outputFile = QProcess::nullDevice())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(outputFile);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite3.isEmpty()) {
        std::fprintf(stderr, "the sqlite3 shell is needed for the baseline (Debian: sqlite3)\n");
        return 1;
    }
    QTemporaryDir home;
    QTemporaryDir files;
    if (!home.isValid() || !files.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(home.path()));

    std::printf("building a catalogue of %d items...\n", folders * filesPerFolder);
    std::fflush(stdout);
    if (!buildCatalogue(files.path())) {
        std::fprintf(stderr, "could not build the catalogue\n");
        return 1;
    }
    const QString tavrin = QStringLiteral(TAVRIN_CLI);
    const QString mainFile = home.filePath(QStringLiteral(".tavrindb/main1.sqlite"));
    const QString matches = home.filePath(QStringLiteral("matches.txt"));

    const double baseline = bestMs(runs, [&] {
        return runTool(sqlite3, {mainFile, QStringLiteral("select key, value from fileitems")},
                       home.path());
    });
    const double query = bestMs(runs, [&] {
        return runTool(tavrin, {QStringLiteral("query"), QStringLiteral("cat")}, home.path(),
                       matches);
    });
    const double everything = bestMs(runs, [&] {
        return runTool(tavrin, {QStringLiteral("query"), QStringLiteral("all")}, home.path());
    });
    QFile result(matches);
    const qsizetype matched = result.open(QIODevice::ReadOnly) ? result.readAll().count('\n') : -1;

    std::printf("sqlite3 reading every item row:       %8.1f ms (baseline)\n", baseline);
    std::printf("tavrin query cat (%lld matches):    %8.1f ms  %.2fx baseline (target <= 3x)\n",
                static_cast<long long>(matched), query, baseline > 0 ? query / baseline : -1);
    std::printf("tavrin query all (every file):        %8.1f ms  %.2fx baseline\n", everything,
                baseline > 0 ? everything / baseline : -1);
    return matched == folders * filesPerFolder / 10 ? 0 : 1;
}
