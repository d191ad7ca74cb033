// SPDX-License-Identifier: MIT
// query and dupes: files of folders, or every file the catalogue knows.
#include "cli/command.h"
#include "cli/console.h"
#include "cli/filesource.h"
#include "cli/stringmap.h"
#include "engine/engine.h"
#include "engine/tagquery.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <vector>

namespace cli {

namespace {

constexpr char queryHelp[] =
    "Usage: tavrin query [-r] [-0] QUERY [FOLDER...]\n"
    "\n"
    "Prints the files whose tags match QUERY, one path per line, in path order. The query is\n"
    "read as in the program's filter: tag words (a trailing * matches a prefix), \"all\",\n"
    "\"empty\", and the operators \"not\", \"and\", \"or\", \"xor\", in postfix order, e.g.\n"
    "'cat dog and $$* not and', or else in infix order with parentheses, where \"not\" binds\n"
    "tightest, then \"and\" (also two words side by side), \"xor\", \"or\"; e.g.\n"
    "'cat dog not $$*'.\n"
    "Without a folder: every file the catalogue knows that still exists (a catalogue that knows\n"
    "none yet, as after an import alone, says so). With folders: their image files (JPG, JPEG,\n"
    "JPE, PNG, GIF, BMP; names starting with . _ or , skipped), registered as needed; a file\n"
    "named instead of a folder is taken as it is.\n"
    "\n"
    "  -r, --recursive   walk sub-folders too\n"
    "  -0, --null        end each path with a NUL instead of a newline\n"
    "\n"
    "Exit status 1 when no file matched.\n";

constexpr char dupesHelp[] =
    "Usage: tavrin dupes [-r] [FOLDER...]\n"
    "\n"
    "Prints groups of files with the same content, one path per line, a blank line between\n"
    "groups. Without a folder: over every file the catalogue knows that still exists; with\n"
    "folders: over their image files, registered as needed.\n"
    "\n"
    "  -r, --recursive   walk sub-folders too\n"
    "\n"
    "Exit status 1 when there are no duplicates.\n";

const QList<Flag> walkFlags = {{QLatin1Char('r'), QStringLiteral("recursive")}};

constexpr size_t noGroup = std::numeric_limits<size_t>::max();

// The files whose hashes dupes compares: those under `folders`, or every known file when there
// are none.
bool gatherFiles(FileSource& source, const QStringList& folders, bool recursive,
                 std::vector<CatalogueFile>& files)
{
    return folders.isEmpty() ? source.collectKnown(files)
                             : source.collect(folders, recursive, FileSource::Use::Hashes, files);
}

// Whether the item of a content hash matches a query. Over the whole catalogue, or many files,
// every item is matched once, in one pass, and the hashes are sorted out in another, keeping only
// those whose answer differs from an untagged file's (for most queries a few); a hash that the
// passes did not see, such as a changed file's new one, is looked up on its own. An item that
// cannot be read matches nothing, and is named on the console once.
class HashMatcher final
{
public:
    HashMatcher(tavrin::Engine& engine, Console& console, const tavrin::Token& query)
        : engine(engine), console(console), query(query),
          untaggedMatches(query.matches(tavrin::TagSet()))
    {}
    Q_DISABLE_COPY_MOVE(HashMatcher)

    bool preload()
    {
        // Content without an item counts as untagged, as in the program's list, so keeping the
        // items whose answer differs from an untagged file's is all it takes. A damaged item is
        // no untagged one: its hashes are kept apart.
        QSet<QUuid> unlikeUntaggedIds;
        QSet<QUuid> damagedIds;
        StringMap<bool> unlikeUntagged;
        bool read = engine.forEachItem(
            [&](const tavrin::FileItemRecord& item) {
                if (query.matches(item.tags) != untaggedMatches)
                    unlikeUntaggedIds.insert(item.id);
            },
            [&](const QString& key) { damagedIds.insert(QUuid(key)); });
        // Each walk sets the engine's error afresh: the first one is kept.
        walkError = engine.lastError();
        read = read && engine.forEachHash(
                           [&](const QString& hash, const tavrin::FileHashRecord& record) {
                               if (unlikeUntaggedIds.contains(record.id))
                                   unlikeUntagged[hash] = true;
                               else
                                   damagedHashes.insert(hash, record.id);
                           },
                           [&](const tavrin::FileHashRecord& record) {
                               return unlikeUntaggedIds.contains(record.id) ||
                                      damagedIds.contains(record.id);
                           });
        if (walkError.isEmpty())
            walkError = engine.lastError();
        exceptions = std::move(unlikeUntagged);
        preloaded = read;
        return read;
    }

    // Why preload() fell short: the first failure or row that does not decode; empty when
    // every row was read.
    QString preloadError() const { return walkError; }

    // For a hash the catalogue held when preload() ran.
    bool matchesPreloaded(const QString& hash)
    {
        const auto damaged = damagedHashes.constFind(hash);
        if (damaged != damagedHashes.constEnd()) {
            reportDamage(
                hash, QStringLiteral("the catalogue item %1 is damaged").arg(damaged->toString()));
            return false;
        }
        return exceptions.contains(hash) != untaggedMatches;
    }

    // A file of a folder: from what preload() read when it ran, else looked up. A damaged item
    // is looked up in any case, so that the file's path names it.
    bool matchesFile(const CatalogueFile& file)
    {
        if (preloaded && !file.hash.isEmpty() && !damagedHashes.contains(file.hash))
            return exceptions.contains(file.hash) != untaggedMatches;
        return matches(file.hash, file.path);
    }

    // `name` says which file in a message; the hash when empty.
    bool matches(const QString& hash, const QString& name = QString())
    {
        if (hash.isEmpty())
            return untaggedMatches;
        tavrin::FileItemRecord item;
        const bool found = engine.getItemByHash(hash, &item) == tavrin::Found;
        if (!found && engine.isItemDamaged()) {
            reportDamage(name.isEmpty() ? hash : name, itemReadFailure(engine));
            return false;
        }
        return query.matches(found ? item.tags : tavrin::TagSet());
    }

    bool sawDamage() const { return !reported.isEmpty(); }

private:
    void reportDamage(const QString& name, const QString& why)
    {
        if (reported.contains(name))
            return;
        reported.insert(name);
        console.error(name + QStringLiteral(": ") + why);
    }

    tavrin::Engine& engine;
    Console& console;
    const tavrin::Token& query;
    const bool untaggedMatches;
    StringMap<bool> exceptions;
    QHash<QString, QUuid> damagedHashes;
    QSet<QString> reported;
    QString walkError;
    bool preloaded = false;
};

} // namespace

int runQuery(Console& console, const QStringList& arguments)
{
    const Arguments parsed = parseArguments(
        arguments, walkFlags + QList<Flag>{{QLatin1Char('0'), QStringLiteral("null")}});
    int status = Success;
    if (!checkArguments(console, parsed, "query", queryHelp, 1, status))
        return status;
    std::shared_ptr<tavrin::Token> query;
    QString why;
    if (!tavrin::parseTagQuery(parsed.positional.first(), query, &why)) {
        console.error(QStringLiteral("query: the query does not parse: %1").arg(why));
        return UsageError;
    }
    const std::unique_ptr<tavrin::Engine> engine = openCatalogue(console);
    if (!engine)
        return Failed;

    const QStringList folders = parsed.positional.mid(1);
    FileSource source(*engine, console);
    HashMatcher matcher(*engine, console, *query);
    std::vector<CatalogueFile> files;
    bool damagedRows = false;
    if (folders.isEmpty()) {
        if (!matcher.preload()) {
            console.error(matcher.preloadError());
            return Failed;
        }
        // Rows that do not decode are skipped, and the answer is incomplete.
        damagedRows = !matcher.preloadError().isEmpty();
        if (damagedRows)
            console.error(matcher.preloadError());
        // Only the files that match are looked at on disk, and so all that come back match.
        const auto matching = [&matcher](const QString& hash, bool registered) {
            return registered ? matcher.matches(hash) : matcher.matchesPreloaded(hash);
        };
        if (!source.collectKnown(files, matching))
            return Failed;
        sortByPath(files);
    } else {
        if (!source.collect(folders, parsed.isSet(QStringLiteral("recursive")),
                            FileSource::Use::Items, files))
            return Failed;
        // Matching a file looks up two rows, about half of what registering it costs, and the
        // items and the hash rows are two tables: they are read whole when the files are worth
        // four table reads. Rows that do not decode are met, if at all, as lookups meet them.
        if (files.size() >= 4 * filesPerTableRead)
            matcher.preload();
        // As in the program's list, a file that cannot be read counts as untagged; an item
        // that cannot be read matches nothing, and is named in path order.
        sortByPath(files);
        std::erase_if(
            files, [&matcher](const CatalogueFile& file) { return !matcher.matchesFile(file); });
    }

    console.setNullSeparated(parsed.isSet(QStringLiteral("null")));
    for (const CatalogueFile& file : files)
        console.writePath(file.path);
    const bool matched = !files.empty();
    if (source.hadFailures() || damagedRows || matcher.sawDamage())
        return Failed;
    // Not a silent "nothing matched" when there was nothing to match: an import alone gives the
    // catalogue tags but no files.
    if (!matched && folders.isEmpty() && engine->knowsNoPaths())
        console.error(QStringLiteral("query: the catalogue knows no files yet; name a folder, as "
                                     "in: tavrin query -r 'cat' ~/Pictures"));
    return matched ? Success : NothingMatched;
}

int runDupes(Console& console, const QStringList& arguments)
{
    const Arguments parsed = parseArguments(arguments, walkFlags);
    int status = Success;
    if (!checkArguments(console, parsed, "dupes", dupesHelp, 0, status))
        return status;
    const std::unique_ptr<tavrin::Engine> engine = openCatalogue(console);
    if (!engine)
        return Failed;
    FileSource source(*engine, console);
    std::vector<CatalogueFile> files;
    if (!gatherFiles(source, parsed.positional, parsed.isSet(QStringLiteral("recursive")), files))
        return Failed;

    StringMap<size_t> firstWithHash;
    firstWithHash.reserve(files.size());
    // Groups are kept as indices into `files`; a file's group is found through the first file
    // with its hash.
    std::vector<size_t> groupOfFirst(files.size(), noGroup);
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].hash.isEmpty())
            continue;
        size_t& firstPlusOne = firstWithHash[files[i].hash];
        if (firstPlusOne == 0) {
            firstPlusOne = i + 1;
            continue;
        }
        const size_t first = firstPlusOne - 1;
        if (groupOfFirst[first] == noGroup) {
            groupOfFirst[first] = groups.size();
            groups.push_back({first});
        }
        groups[groupOfFirst[first]].push_back(i);
    }
    // Paths in order within each group, and groups in the order of their first paths.
    const auto pathOf = [&files](size_t file) -> const QString& { return files[file].path; };
    for (std::vector<size_t>& group : groups) {
        std::sort(group.begin(), group.end(),
                  [&](size_t a, size_t b) { return pathOf(a) < pathOf(b); });
    }
    std::sort(groups.begin(), groups.end(),
              [&](const std::vector<size_t>& a, const std::vector<size_t>& b) {
                  return pathOf(a.front()) < pathOf(b.front());
              });
    for (size_t i = 0; i < groups.size(); ++i) {
        if (i > 0)
            console.writeLine(QString());
        for (const size_t file : groups[i])
            console.writePath(files[file].path);
    }
    if (source.hadFailures())
        return Failed;
    return groups.empty() ? NothingMatched : Success;
}

} // namespace cli
