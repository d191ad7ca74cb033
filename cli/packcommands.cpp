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
#include <cstdio>
#include <utility>
#include <vector>

namespace cli {

namespace {

constexpr char exportHelp[] =
    "Usage: tavrin export [-r] [FOLDER...] > PACK\n"
    "\n"
    "Writes a tag pack to stdout: one JSON object per content hash, in hash order, e.g.\n"
    "  {\"hash\":\"<40 hex digits>\",\"tags\":[\"cat\",\"$$\"],\"rotation\":90}\n"
    "A pack names no paths: \"tavrin import\" on another machine gives the same tags to the\n"
    "same content wherever it lies. Without a folder: every item of the catalogue; with folders:\n"
    "the items of their image files, registered as needed.\n"
    "\n"
    "  -r, --recursive   walk sub-folders too\n";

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
    "      --replace     let the pack's keyed tags, rating marks and rotations win\n";

bool readPack(Console& console, const QString& name, QByteArray& pack)
{
    QFile file;
    const bool opened = name == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(name), file.open(QIODevice::ReadOnly));
    if (!opened) {
        console.error(name + QStringLiteral(": ") + file.errorString());
        return false;
    }
    pack = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        console.error(name + QStringLiteral(": ") + file.errorString());
        return false;
    }
    return true;
}

// Every content hash of the catalogue with its item, in hash order.
bool allItems(Console& console, tavrin::Engine& engine,
              std::vector<std::pair<QString, tavrin::FileItemRecord>>& out)
{
    ItemLookup items(engine);
    std::vector<QString> hashes;
    bool read = items.preload() &&
                engine.forEachHash([&hashes](const QString& hash, const tavrin::FileHashRecord&) {
                    hashes.push_back(hash);
                });
    if (!read || !engine.lastError().isEmpty()) {
        console.error(engine.lastError());
        if (!read)
            return false;
    }
    std::sort(hashes.begin(), hashes.end());
    tavrin::FileItemRecord item;
    for (const QString& hash : hashes) {
        // Only the program's own rows are carried; anything else could not be imported.
        if (tavrin::isValidContentHash(hash) && items.find(hash, item))
            out.emplace_back(hash, item);
    }
    return read;
}

} // namespace

int runExport(Console& console, const QStringList& arguments)
{
    const Arguments parsed =
        parseArguments(arguments, {{QLatin1Char('r'), QStringLiteral("recursive")}});
    int status = Success;
    if (!checkArguments(console, parsed, "export", exportHelp, 0, status))
        return status;
    const std::unique_ptr<tavrin::Engine> engine = openCatalogue(console);
    if (!engine)
        return Failed;

    std::vector<std::pair<QString, tavrin::FileItemRecord>> items;
    if (parsed.positional.isEmpty()) {
        if (!allItems(console, *engine, items))
            return Failed;
        if (!engine->lastError().isEmpty())
            status = Failed;
    } else {
        FileSource source(*engine, console);
        std::vector<CatalogueFile> files;
        if (!source.collect(parsed.positional, parsed.isSet(QStringLiteral("recursive")), files))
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
                console.error(hash + QStringLiteral(": no catalogue item: ") +
                              engine->lastError());
                status = Failed;
            }
        }
        if (source.hadFailures())
            status = Failed;
    }
    for (const auto& [hash, item] : items)
        console.writeBytes(packLine(hash, item));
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
    QByteArray pack;
    if (!readPack(console, name, pack))
        return Failed;
    std::vector<PackEntry> entries;
    QString error;
    // The whole pack is checked before the catalogue is touched.
    if (!parsePack(pack, entries, error)) {
        console.error(QStringLiteral("%1: %2; nothing imported").arg(name, error));
        return Failed;
    }
    const std::unique_ptr<tavrin::Engine> engine = openCatalogue(console);
    if (!engine)
        return Failed;

    const bool replace = parsed.isSet(QStringLiteral("replace"));
    const QDateTime now = QDateTime::currentDateTime();
    MergeCount count;
    int created = 0;
    int changed = 0;
    int done = 0;
    for (const PackEntry& entry : entries) {
        tavrin::FileItemRecord item;
        if (engine->getItemByHash(entry.hash, &item) != tavrin::Found) {
            const tavrin::AddResult added =
                engine->lastError().isEmpty() ? engine->addHash(entry.hash) : tavrin::AddFailed;
            if (added == tavrin::AddFailed ||
                engine->getItemByHash(entry.hash, &item) != tavrin::Found) {
                console.error(entry.hash + QStringLiteral(": not imported: ") +
                              engine->lastError());
                status = Failed;
                break;
            }
            if (added == tavrin::AddedNewItem)
                ++created;
        }
        MergeCount itemCount;
        const tavrin::EditResult edited = engine->editItem(
            item,
            [&](tavrin::FileItemRecord& stored) {
                itemCount = MergeCount();
                return mergeEntry(entry, stored, replace, itemCount);
            },
            now);
        if (edited == tavrin::EditResult::Saved) {
            ++changed;
            count.tagsAdded += itemCount.tagsAdded;
            count.tagsReplaced += itemCount.tagsReplaced;
        } else if (edited != tavrin::EditResult::Unchanged) {
            console.error(entry.hash + QStringLiteral(": not imported: ") + engine->lastError());
            status = Failed;
        }
        // A catalogue that refuses one write refuses the next; what was merged stays, and
        // importing the pack again later finishes the job.
        if (status == Failed)
            break;
        ++done;
    }
    std::fprintf(stderr,
                 "tavrin: import: %d tags added and %d replaced on %d items (%d new to the "
                 "catalogue), from %d of %d entries\n",
                 count.tagsAdded, count.tagsReplaced, changed, created, done, int(entries.size()));
    return status;
}

} // namespace cli
