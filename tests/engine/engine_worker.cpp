// SPDX-License-Identifier: MIT
// Child process of the engine's multi-process tests: works on the catalogue under $HOME through
// the Engine and reports on stdout, one line per finished step, what it did.
//   churn <folder> <first>         register new files and tag them until killed;
//                                  prints "<item id> <tag>" after each saved edit
//   tag <add|remove> <ids file> <prefix> <rounds>
//                                  add (or remove) the tag <prefix><round> on every listed item
//                                  per round; prints "<item id> <tag>" after each saved edit
//   register <folder>              register every file in the folder, in name order
//   edit <item id> <tag> [<filler>]
//                                  add one tag, after filling the file system with <filler>
//                                  when given; prints the result, the reason and the item's tags
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdio>

using namespace tavrin;

namespace {

void printLine(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

QUuid itemIdOf(Engine& engine, const QString& path)
{
    FileItemRecord item;
    return engine.getItemByPath(path, &item) == Found ? item.id : QUuid();
}

bool tagItem(Engine& engine, const QUuid& id, const QString& tag, bool add)
{
    FileItemRecord item;
    item.id = id;
    const EditResult result = engine.editItem(
        item,
        [&](FileItemRecord& stored) {
            return add ? stored.insertTag(tag, nullptr) : stored.eraseTag(tag, nullptr);
        },
        QDateTime::currentDateTime());
    return result == EditResult::Saved;
}

int churn(Engine& engine, const QString& folder, int first)
{
    QList<QUuid> ids;
    for (int index = first;; ++index) {
        const QString path = folder + QStringLiteral("/f%1.jpg").arg(index);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 1;
        file.write(QStringLiteral("content of file %1").arg(index).toUtf8());
        file.close();
        if (engine.addFile(path) == AddFailed)
            return 1;
        const QUuid id = itemIdOf(engine, path);
        if (id.isNull())
            return 1;
        ids.append(id);
        // A tag on the new item and one on an item made earlier, so rows are also rewritten.
        const QString fresh = QStringLiteral("n%1").arg(index);
        if (tagItem(engine, id, fresh, true))
            printLine(id.toString() + QLatin1Char(' ') + fresh);
        const QUuid earlier = ids.at(ids.size() / 2);
        const QString again = QStringLiteral("e%1").arg(index);
        if (tagItem(engine, earlier, again, true))
            printLine(earlier.toString() + QLatin1Char(' ') + again);
    }
}

int tagAll(Engine& engine, bool add, const QString& idsFile, const QString& prefix, int rounds)
{
    QFile file(idsFile);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QStringList ids =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (int round = 0; round < rounds; ++round) {
        const QString tag = prefix + QString::number(round);
        for (const QString& id : ids) {
            if (tagItem(engine, QUuid::fromString(id), tag, add))
                printLine(id + QLatin1Char(' ') + tag);
        }
    }
    return 0;
}

int registerAll(Engine& engine, const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    int failed = 0;
    for (const QString& name : names) {
        if (engine.addFile(folder + QLatin1Char('/') + name) == AddFailed)
            ++failed;
    }
    printLine(QStringLiteral("failed %1").arg(failed));
    return 0;
}

// Writes until the file system refuses, so that the next write of the catalogue has no room.
void fill(const QString& filler)
{
    QFile file(filler);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray block(4096, 'f');
    while (file.write(block) == block.size() && file.flush()) {
    }
    // Single bytes take the last partial block.
    while (file.write("f", 1) == 1 && file.flush()) {
    }
}

int editOnce(Engine& engine, const QString& id, const QString& tag, const QString& filler)
{
    printLine(QStringLiteral("readonly %1").arg(engine.isReadOnly() ? 1 : 0));
    printLine(QStringLiteral("opened ") + engine.errorString());
    FileItemRecord item;
    item.id = QUuid::fromString(id);
    // Makes sure the catalogue's side files exist before the disk fills up.
    engine.getItem(item);
    if (!filler.isEmpty())
        fill(filler);
    const EditResult result = engine.editItem(
        item, [&](FileItemRecord& stored) { return stored.insertTag(tag, nullptr); },
        QDateTime::currentDateTime());
    printLine(QStringLiteral("result %1").arg(int(result)));
    printLine(QStringLiteral("error ") + engine.lastError());
    for (const QString& stored : item.tags)
        printLine(QStringLiteral("tag ") + stored);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    // The boot line would mix with the reports on stdout; Qt writes it to stderr.
    Engine engine;
    const QString& mode = arguments.at(0);
    if (mode == QLatin1String("churn") && arguments.size() == 3)
        return churn(engine, arguments.at(1), arguments.at(2).toInt());
    if (mode == QLatin1String("tag") && arguments.size() == 5)
        return tagAll(engine, arguments.at(1) == QLatin1String("add"), arguments.at(2),
                      arguments.at(3), arguments.at(4).toInt());
    if (mode == QLatin1String("register") && arguments.size() == 2)
        return registerAll(engine, arguments.at(1));
    if (mode == QLatin1String("edit") && (arguments.size() == 3 || arguments.size() == 4))
        return editOnce(engine, arguments.at(1), arguments.at(2), arguments.value(3));
    return 2;
}
