// SPDX-License-Identifier: MIT
// export and import: tag packs, which carry tags by content hash from one catalogue to another.
#include "cli/command.h"
#include "cli/console.h"
#include "cli/filesource.h"
#include "cli/tagpack.h"
#include "engine/engine.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cli {

namespace {

constexpr char exportHelp[] =
    "Usage: tavrin export [-r] [--all] [FOLDER...] > PACK\n"
    "\n"
    "Writes a tag pack to stdout: one JSON object per content hash, in hash order, e.g.\n"
    "  {\"hash\":\"<40 hex digits>\",\"tags\":[\"cat\",\"$$\"],\"rotation\":90}\n"
    "A pack names no paths: \"tavrin import\" on another machine gives the same tags to the\n"
    "same content wherever it lies. Without a folder: the items of the catalogue; with folders:\n"
    "the items of their image files, registered as needed. Items without tags or a rotation\n"
    "are left out, unless --all.\n"
    "\n"
    "  -r, --recursive   walk sub-folders too\n"
    "      --all         write every item, also those without tags or a rotation\n";

constexpr char importHelp[] =
    "Usage: tavrin import [--replace] PACK\n"
    "\n"
    "Merges a tag pack (\"tavrin export\"; - reads stdin) into the catalogue: each item gains\n"
    "the pack's tags. A tag that would displace one the item has (another value of the same key,\n"
    "another rating mark, another rotation) is left out, unless --replace. Content the catalogue\n"
    "does not know yet gets an item, so the tags are there when the file is met. A pack with a\n"
    "bad line is refused whole. Importing the same pack again changes nothing. What was added\n"
    "is said on stderr.\n"
    "\n"
    "The pack must be a regular file or a pipe. A line longer than 96 MiB, a tag longer than\n"
    "1000 characters, or an item the pack would give more than 16000 tags refuses the pack.\n"
    "\n"
    "      --replace     let the pack's keyed tags, rating marks and rotations win\n";

static_assert(maxPackLineBytes == 96 * 1024 * 1024 &&
                  tavrin::FileItemRecord::maxTagLength == 1000 &&
                  tavrin::FileItemRecord::maxTagCount == 16000,
              "the import help states the limits");

// A pack is read from a regular file or a pipe only: a device such as /dev/zero never ends, a
// terminal would wait for typing, and a folder or socket has no pack to give.
bool isPackSource(const struct stat& status)
{
    return S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode);
}

// Opens the pack `name` ("-": stdin), refusing what is neither a regular file nor a pipe.
bool openPack(Console& console, const QString& name, QFile& file)
{
    const bool fromStdin = name == QLatin1String("-");
    const QString shownName = fromStdin ? QStringLiteral("standard input") : name;
    const QString notASource = shownName + QStringLiteral(": not a regular file or a pipe");
    struct stat status;
    if (!fromStdin) {
        // Looked at before opening, which may itself do something to a device.
        if (::stat(QFile::encodeName(name).constData(), &status) != 0) {
            console.error(name + QStringLiteral(": ") +
                          QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (!isPackSource(status)) {
            console.error(notASource);
            return false;
        }
        file.setFileName(name);
    }
    const bool opened =
        fromStdin ? file.open(STDIN_FILENO, QIODevice::ReadOnly) : file.open(QIODevice::ReadOnly);
    if (!opened) {
        console.error(shownName + QStringLiteral(": ") + file.errorString());
        return false;
    }
    // Asked again of what was opened: the name may lead elsewhere by now.
    if (::fstat(file.handle(), &status) != 0 || !isPackSource(status)) {
        console.error(notASource);
        return false;
    }
    return true;
}

// Every content hash of the catalogue with its item, in hash order. An item that cannot be read
// is named on the console and left out, and `complete` turns false, as it does when a row does
// not decode.
bool allItems(Console& console, tavrin::Engine& engine,
              std::vector<std::pair<QString, tavrin::FileItemRecord>>& out, bool& complete)
{
    ItemLookup items(engine);
    if (!items.preload()) {
        console.error(items.preloadError());
        return false;
    }
    complete = items.preloadError().isEmpty();
    QList<QString> hashes = items.hashes();
    std::sort(hashes.begin(), hashes.end());
    tavrin::FileItemRecord item;
    for (const QString& hash : std::as_const(hashes)) {
        // Only the program's own rows are carried; anything else could not be imported.
        if (!tavrin::isValidContentHash(hash))
            continue;
        if (items.find(hash, item)) {
            out.emplace_back(hash, item);
        } else if (!items.lastFailure().isEmpty()) {
            console.error(hash + QStringLiteral(": ") + items.lastFailure());
            complete = false;
        }
    }
    if (!complete)
        console.error(QStringLiteral("export: the pack is incomplete: ") + items.preloadError());
    return true;
}

// Reads the item of every hash of the pack and merges the pack into a copy of it, before
// anything is written: an item that cannot be read, or that the pack would fill past the tag
// limit, refuses the whole pack. `ids` gets each item's id, null for content not catalogued.
bool checkPack(Console& console, tavrin::Engine& engine, const QString& name,
               const std::vector<PackItem>& items, bool replace, std::vector<QUuid>& ids)
{
    const tavrin::Engine::ReadRun run(engine);
    ids.assign(items.size(), QUuid());
    for (size_t i = 0; i < items.size(); ++i) {
        const QString& hash = items[i].hash;
        tavrin::FileItemRecord item;
        if (engine.getItemByHash(hash, &item) == tavrin::Found) {
            ids[i] = item.id;
        } else if (!engine.lastError().isEmpty()) {
            console.error(QStringLiteral("%1: %2: %3; nothing imported")
                              .arg(name, hash, itemReadFailure(engine)));
            return false;
        } else {
            item = tavrin::FileItemRecord();
        }
        MergeCount ignored;
        QString problem;
        mergeItem(items[i], item, replace, ignored, problem);
        if (!problem.isEmpty()) {
            console.error(QStringLiteral("%1: %2: %3; nothing imported").arg(name, hash, problem));
            return false;
        }
    }
    return true;
}

} // namespace

int runExport(Console& console, const QStringList& arguments)
{
    const Arguments parsed =
        parseArguments(arguments, {{QLatin1Char('r'), QStringLiteral("recursive")},
                                   {QChar(), QStringLiteral("all")}});
    int status = Success;
    if (!checkArguments(console, parsed, "export", exportHelp, 0, status))
        return status;
    const std::unique_ptr<tavrin::Engine> engine = openCatalogue(console);
    if (!engine)
        return Failed;

    std::vector<std::pair<QString, tavrin::FileItemRecord>> items;
    if (parsed.positional.isEmpty()) {
        bool complete = true;
        if (!allItems(console, *engine, items, complete))
            return Failed;
        if (!complete)
            status = Failed;
    } else {
        FileSource source(*engine, console);
        std::vector<CatalogueFile> files;
        if (!source.collect(parsed.positional, parsed.isSet(QStringLiteral("recursive")),
                            FileSource::Use::Items, files))
            return Failed;
        std::vector<QString> hashes;
        for (const CatalogueFile& file : files) {
            if (!file.hash.isEmpty())
                hashes.push_back(file.hash);
        }
        std::sort(hashes.begin(), hashes.end());
        hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
        tavrin::FileItemRecord item;
        for (const QString& hash : hashes) {
            if (engine->getItemByHash(hash, &item) == tavrin::Found) {
                items.emplace_back(hash, item);
            } else {
                console.error(hash + QStringLiteral(": ") + itemReadFailure(*engine));
                status = Failed;
            }
        }
        if (status == Failed)
            console.error(QStringLiteral("export: the pack is incomplete"));
        if (source.hadFailures())
            status = Failed;
    }
    // Tags are what a pack carries (a rotation is one too); an untagged item's line would only
    // make an empty item on the other side.
    const bool everything = parsed.isSet(QStringLiteral("all"));
    for (const auto& [hash, item] : items) {
        if (everything || !item.tags.empty())
            console.writeBytes(packLine(hash, item));
    }
    return status;
}

int runImport(Console& console, const QStringList& arguments)
{
    const Arguments parsed = parseArguments(arguments, {{QChar(), QStringLiteral("replace")}});
    int status = Success;
    if (!checkArguments(console, parsed, "import", importHelp, 1, status))
        return status;
    if (parsed.positional.size() > 1) {
        console.error(QStringLiteral("import: one pack at a time (see \"tavrin import --help\")"));
        return UsageError;
    }
    const QString name = parsed.positional.first();
    QFile file;
    if (!openPack(console, name, file))
        return Failed;
    std::vector<PackEntry> entries;
    QString error;
    // The whole pack is read and checked before the catalogue is touched.
    const bool read = readPack(file, entries, error);
    if (file.error() != QFileDevice::NoError) {
        console.error(name + QStringLiteral(": ") + file.errorString());
        return Failed;
    }
    if (!read) {
        console.error(QStringLiteral("%1: %2; nothing imported").arg(name, error));
        return Failed;
    }
    file.close();
    const std::unique_ptr<tavrin::Engine> engine = openCatalogue(console);
    if (!engine)
        return Failed;

    const bool replace = parsed.isSet(QStringLiteral("replace"));
    const std::vector<PackItem> items = packItems(entries);
    std::vector<QUuid> ids;
    if (!checkPack(console, *engine, name, items, replace, ids))
        return Failed;

    const QDateTime now = QDateTime::currentDateTime();
    MergeCount count;
    int created = 0;
    int changed = 0;
    int done = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const PackItem& packItem = items[i];
        tavrin::FileItemRecord item;
        item.id = ids[i];
        if (item.id.isNull()) {
            const tavrin::AddResult added = engine->addHash(packItem.hash);
            if (added == tavrin::AddFailed ||
                engine->getItemByHash(packItem.hash, &item) != tavrin::Found) {
                console.error(packItem.hash + QStringLiteral(": not imported: ") +
                              engine->lastError());
                status = Failed;
                break;
            }
            if (added == tavrin::AddedNewItem)
                ++created;
        }
        MergeCount itemCount;
        // Merged again onto what is stored now; a tag another program added meanwhile that
        // takes the item past the limit makes the engine refuse the write.
        const tavrin::EditResult edited = engine->editItem(
            item,
            [&](tavrin::FileItemRecord& stored) {
                itemCount = MergeCount();
                QString problem;
                return mergeItem(packItem, stored, replace, itemCount, problem);
            },
            now);
        if (edited == tavrin::EditResult::Saved) {
            ++changed;
            count.tagsAdded += itemCount.tagsAdded;
            count.tagsReplaced += itemCount.tagsReplaced;
        } else if (edited != tavrin::EditResult::Unchanged) {
            console.error(packItem.hash + QStringLiteral(": not imported: ") +
                          engine->lastError());
            status = Failed;
        }
        // A catalogue that refuses one write refuses the next; what was merged stays, and
        // importing the pack again later finishes the job.
        if (status == Failed)
            break;
        done += int(packItem.entries.size());
    }
    std::fprintf(stderr,
                 "tavrin: import: %d tags added and %d replaced on %d items (%d new to the "
                 "catalogue), from %d of %d entries\n",
                 count.tagsAdded, count.tagsReplaced, changed, created, done, int(entries.size()));
    // The tags wait for files by content; a catalogue that has met none yet finds them only
    // when told where they are.
    if (status == Success && engine->knowsNoPaths())
        console.error(QStringLiteral("import: the catalogue knows no files yet; the tags reach "
                                     "them when a folder is named, as in: tavrin query -r "
                                     "'cat' ~/Pictures"));
    return status;
}

} // namespace cli
