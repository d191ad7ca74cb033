// SPDX-License-Identifier: MIT
// keywords read and keywords write: the keywords other photo programs keep, in and beside the
// files.
#include "cli/command.h"
#include "cli/console.h"
#include "cli/filesource.h"
#include "engine/engine.h"
#include "keywords/keywordmap.h"
#include "keywords/keywordreader.h"
#include "keywords/sidecarwriter.h"

#include <QDateTime>
#include <QSet>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace cli {

namespace {

// Moves tags between catalogue items and the keywords kept in photo files and their XMP sidecars,
// one direction per action. runKeywords() parses the arguments and picks the action; both actions
// then call collectFiles(), which opens the catalogue and fills a NamedFiles with registered,
// sorted files, and loop over those one by one. A file that fails is reported and turns the exit
// status to Failed while the loop goes on, except that reading stops at the first write the engine
// refuses. Results are written through the console as each file is done, and the totals go to
// stderr after the loop.
constexpr char keywordsHelp[] =
    "Usage: tavrin keywords read [-r] PATH...\n"
    "       tavrin keywords write [-r] [--sidecar=ext|base] PATH...\n"
    "\n"
    "read: adds the keywords other photo programs keep to each file's catalogue item: XMP\n"
    "dc:subject, lr:hierarchicalSubject and digiKam:TagsList, IPTC Keywords and the xmp:Rating,\n"
    "from the file and from its XMP sidecar (photo.jpg.xmp and photo.xmp, both when both\n"
    "exist). A keyword becomes the tag of the same text, levels (Places|Europe|Paris) joined by\n"
    "/ (Places/Europe/Paris); a rating of 1 to 5 becomes that many $ and -1 (rejected) del. The\n"
    "tag rules apply (a rating replaces the one there, color=red replaces color=blue); nothing\n"
    "else is taken off. Keywords that would act as a rating mark or rotate tag, have control\n"
    "characters or are longer than a tag may be are skipped and said. Each file's keywords are\n"
    "added in one catalogue write or not at all; what was added is printed per file.\n"
    "\n"
    "write: writes each file's tags to its sidecar: dc:subject (every tag but rating marks and\n"
    "the rotate tag), lr:hierarchicalSubject (tags with /, levels joined by |) and xmp:Rating\n"
    "(from the rating mark; -1 for del). An existing sidecar keeps every other property; one\n"
    "that is not valid XMP is left alone. Each sidecar is replaced in one step, and the image\n"
    "itself is never written. The sidecars written are printed.\n"
    "\n"
    "Folders are walked as the program lists them; files the catalogue does not know yet are\n"
    "registered. Running either again changes nothing.\n"
    "\n"
    "  -r, --recursive     walk sub-folders too\n"
    "  --sidecar=ext       write photo.jpg.xmp (the default)\n"
    "  --sidecar=base      write photo.xmp; refused for files that would share one\n";

// The value is part of the flag's name, so the two sidecar forms are separate flags and can both
// be set; writeSidecars() refuses that pair. The isSet() calls below spell these names again and
// must change with them.
const QList<Flag> keywordFlags = {{QLatin1Char('r'), QStringLiteral("recursive")},
                                  {QChar(), QStringLiteral("sidecar=ext")},
                                  {QChar(), QStringLiteral("sidecar=base")}};

// For the message line only, not for splitting again: a tag may itself hold a space.
QString tagList(const QStringList& tags)
{
    return tags.join(QLatin1Char(' '));
}

// The item of `file`; false, said, when it cannot be read.
bool itemOf(Console& console, tavrin::Engine& engine, const CatalogueFile& file,
            tavrin::FileItemRecord& item)
{
    // itemReadFailure() describes the engine's latest lookup, so no other engine call may come
    // between this one and the message.
    if (engine.getItemByHash(file.hash, &item) == tavrin::Found)
        return true;
    console.error(file.path + QStringLiteral(": ") + itemReadFailure(engine));
    return false;
}

// The catalogue, and the files named and walked, registered, in path order. Files that could
// not be registered (said) have an empty hash.
struct NamedFiles
{
    // Kept here because the engine has to outlive collectFiles(): the callers go on using it for
    // lookups and edits.
    std::unique_ptr<tavrin::Engine> engine;
    std::vector<CatalogueFile> files;
    // Copied out of the FileSource, which is gone once collectFiles() returns.
    bool hadFailures = false;
};

// False, said, when the catalogue cannot be opened or an argument does not exist.
bool collectFiles(Console& console, const Arguments& parsed, NamedFiles& named)
{
    named.engine = openCatalogue(console);
    if (!named.engine)
        return false;
    FileSource source(*named.engine, console);
    // mid(1) drops the action word: "read a.jpg b" leaves "a.jpg b" to walk. Use::Items matters
    // because each file's item is looked up by hash afterwards: from 2,000 walked files on, a
    // cached hash is then taken only if its row is still in the catalogue, and the other files are
    // registered one by one.
    if (!source.collect(parsed.positional.mid(1), parsed.isSet(QStringLiteral("recursive")),
                        FileSource::Use::Items, named.files))
        return false;
    sortByPath(named.files);
    named.hadFailures = source.hadFailures();
    return true;
}

// Takes each file through a row of checks before the catalogue is touched: it has a hash, its
// keywords can be read, there are some, its item can be read, and they merge without a problem.
// Only then does editItem() run, so a file dropped on the way has had none of its tags added.
int readKeywords(Console& console, const Arguments& parsed)
{
    NamedFiles named;
    if (!collectFiles(console, parsed, named))
        return Failed;
    tavrin::Engine& engine = *named.engine;
    const std::vector<CatalogueFile>& files = named.files;

    // Starts as Failed when a file could not be registered, and nothing below sets it back to
    // Success.
    int status = named.hadFailures ? Failed : Success;
    const QDateTime now = QDateTime::currentDateTime();
    int tagsAdded = 0;
    int filesChanged = 0;
    int filesRead = 0;
    // A set, so a tag counts once however many files it was added to.
    QSet<QString> withWhiteSpace;
    for (const CatalogueFile& file : files) {
        if (file.hash.isEmpty())
            continue;
        const keywords::FileKeywords found = keywords::readFileKeywords(file.path);
        // Skipped keywords are only reported and leave the exit status as it is; an error, in
        // contrast, drops every tag found in the file.
        for (const QString& line : found.skipped)
            console.error(file.path + QStringLiteral(": ") + line);
        if (!found.error.isEmpty()) {
            console.error(file.path + QStringLiteral(": ") + found.error +
                          QStringLiteral("; nothing read from it"));
            status = Failed;
            continue;
        }
        // Counted before the check for tags, so a file without keywords is still one that was
        // read. Of three files, one unreadable, one without keywords and one changed, the summary
        // says 1 changed of 2 read.
        ++filesRead;
        if (found.tags.isEmpty())
            continue;
        tavrin::FileItemRecord item;
        if (!itemOf(console, engine, file, item)) {
            status = Failed;
            continue;
        }
        if (const QString problem = keywords::mergeProblem(item, found.tags); !problem.isEmpty()) {
            console.error(file.path + QStringLiteral(": ") + problem);
            status = Failed;
            continue;
        }
        keywords::TagMerge merge;
        // The engine may call it twice (a look, then under the write lock): the last call
        // counts.
        const tavrin::EditResult edited = engine.editItem(
            item,
            [&](tavrin::FileItemRecord& stored) {
                // Merges into the record the engine passes in, not into the `item` read earlier,
                // so the result rests on what is stored at the time of the edit.
                return keywords::mergeTags(stored, found.tags, merge);
            },
            now);
        if (edited == tavrin::EditResult::Failed || edited == tavrin::EditResult::NoItem) {
            console.error(file.path + QStringLiteral(": not saved: ") +
                          (edited == tavrin::EditResult::NoItem ? QStringLiteral("no item")
                                                                : engine.lastError()));
            status = Failed;
            // A catalogue that refuses one write (locked past the wait, read-only, full)
            // refuses the next: one message, not one wait per file.
            if (edited == tavrin::EditResult::Failed)
                break;
            continue;
        }
        // An item that was not written is neither counted nor a failure, which lets a second run
        // over the same files end in Success.
        if (edited != tavrin::EditResult::Saved)
            continue;
        ++filesChanged;
        tagsAdded += int(merge.added.size());
        // With a rating of 3 replacing one of 1, the line reads "photo.jpg: added $$$ (replacing
        // $)".
        QString line = QStringLiteral(": added ") + tagList(merge.added);
        if (!merge.replaced.isEmpty())
            line += QStringLiteral(" (replacing ") + tagList(merge.replaced) + QLatin1Char(')');
        console.writeBytes(console.pathBytes(file.path) + escaped(line) + '\n');
        for (const QString& tag : std::as_const(merge.added)) {
            if (std::any_of(tag.begin(), tag.end(), [](QChar c) { return c.isSpace(); }))
                withWhiteSpace.insert(tag);
        }
    }
    // Also reached after the early break; the counts then cover only the files handled up to
    // there.
    std::fprintf(stderr, "tavrin: keywords: %d tags added to %d files, of %d read\n", tagsAdded,
                 filesChanged, filesRead);
    if (!withWhiteSpace.isEmpty())
        console.error(
            QStringLiteral("keywords: %1 tags with white space were added, which a query cannot "
                           "name; a prefix finds them, as 'New*' finds \"New York\"")
                .arg(withWhiteSpace.size()));
    return status;
}

// Hands the tags of each file's item to writeSidecar(), one file at a time. A sidecar that fails
// does not stop the loop, as the next one is a separate file.
int writeSidecars(Console& console, const Arguments& parsed)
{
    const bool ext = parsed.isSet(QStringLiteral("sidecar=ext"));
    const bool base = parsed.isSet(QStringLiteral("sidecar=base"));
    // Checked before collectFiles(), so a contradictory command line costs neither opening the
    // catalogue nor a walk.
    if (ext && base) {
        console.error(QStringLiteral("keywords: --sidecar=ext or --sidecar=base, not both (see "
                                     "\"tavrin keywords --help\")"));
        return UsageError;
    }
    NamedFiles named;
    if (!collectFiles(console, parsed, named))
        return Failed;
    tavrin::Engine& engine = *named.engine;
    const std::vector<CatalogueFile>& files = named.files;

    int status = named.hadFailures ? Failed : Success;
    // Neither flag set means the same as ext.
    const keywords::SidecarName name =
        base ? keywords::SidecarName::BaseName : keywords::SidecarName::WithSuffix;
    QSet<QString> shared;
    if (base) {
        QStringList paths;
        for (const CatalogueFile& file : files)
            paths.append(file.path);
        // Worked out over the whole list before anything is written, as a clash cannot be seen
        // from one file: photo.jpg and photo.png would both get photo.xmp. With the suffix kept
        // they get photo.jpg.xmp and photo.png.xmp, so the set stays empty for that naming.
        const QStringList sharing = keywords::sharedBaseSidecars(paths);
        shared = QSet<QString>(sharing.begin(), sharing.end());
    }
    int created = 0;
    int updated = 0;
    int unchanged = 0;
    for (const CatalogueFile& file : files) {
        if (file.hash.isEmpty())
            continue;
        if (shared.contains(file.path)) {
            console.error(file.path + QStringLiteral(": another file here would share ") +
                          keywords::sidecarPath(file.path, name) +
                          QStringLiteral("; use --sidecar=ext"));
            status = Failed;
            continue;
        }
        tavrin::FileItemRecord item;
        if (!itemOf(console, engine, file, item)) {
            status = Failed;
            continue;
        }
        const keywords::SidecarWrite written = keywords::writeSidecar(file.path, name, item.tags);
        switch (written.outcome) {
        case keywords::SidecarOutcome::Created:
            ++created;
            console.writePath(written.path);
            break;
        case keywords::SidecarOutcome::Updated:
            ++updated;
            console.writePath(written.path);
            break;
        case keywords::SidecarOutcome::Unchanged:
            ++unchanged;
            break;
        // Neither counted nor reported, so the three totals can add up to less than the number of
        // files.
        case keywords::SidecarOutcome::NothingToWrite:
            break;
        case keywords::SidecarOutcome::Failed:
            console.error(written.path + QStringLiteral(": ") + written.error);
            status = Failed;
            break;
        }
    }
    // "Written" counts only new sidecars: 2 created and 3 replaced print as "2 sidecars written, 3
    // updated".
    std::fprintf(stderr, "tavrin: keywords: %d sidecars written, %d updated, %d unchanged\n",
                 created, updated, unchanged);
    return status;
}

} // namespace

int runKeywords(Console& console, const QStringList& arguments)
{
    const Arguments parsed = parseArguments(arguments, keywordFlags);
    int status = Success;
    // When this returns false the command ends here, with whatever `status` was set to.
    if (!checkArguments(console, parsed, "keywords", keywordsHelp, 2, status))
        return status;
    const QString action = parsed.positional.first();
    if (action == QLatin1String("read")) {
        // Refused rather than ignored, so that nobody takes the flag for a way to choose which
        // sidecar is read.
        if (parsed.isSet(QStringLiteral("sidecar=ext")) ||
            parsed.isSet(QStringLiteral("sidecar=base"))) {
            console.error(QStringLiteral("keywords: read takes no --sidecar; both sidecars are "
                                         "read (see \"tavrin keywords --help\")"));
            return UsageError;
        }
        return readKeywords(console, parsed);
    }
    if (action == QLatin1String("write"))
        return writeSidecars(console, parsed);
    console.error(
        QStringLiteral(
            "keywords: \"%1\" is neither read nor write (see \"tavrin keywords --help\")")
            .arg(action));
    return UsageError;
}

} // namespace cli
