// SPDX-License-Identifier: MIT
// show, tag and untag: one named file at a time.
#include "cli/command.h"
#include "cli/console.h"
#include "cli/filesource.h"
#include "engine/engine.h"
#include "engine/exifreader.h"

#include <QDateTime>
#include <QStringList>

namespace cli {

namespace {

// Shows the catalogue's facts about named files, or adds or removes one tag on them. Each command
// checks its arguments, opens the catalogue once and then takes the files in order; readItemOf
// registers a file and fetches its item by content hash. show prints that item, while tag and
// untag share runTagCommand and editFiles and differ only in the tag check and the change they
// pass on. A file that cannot be read makes the exit status Failed but does not stop the files
// after it.
constexpr char showHelp[] =
    "Usage: tavrin show FILE...\n"
    "\n"
    "Prints each file's content hash, rotation and tags, a blank line between files:\n"
    "  file: /photos/a.jpg\n"
    "  hash: <40 hex digits>\n"
    "  rotation: 90 (tag)\n"
    "  tags: cat rotate=90\n"
    "The rotation is the rotate tag's, else the JPEG's EXIF orientation's, else 0. A file the\n"
    "catalogue does not know yet is registered first.\n";

constexpr char tagHelp[] =
    "Usage: tavrin tag TAG FILE...\n"
    "\n"
    "Adds TAG to each file's catalogue item, by the program's rules: a key=value tag replaces\n"
    "the tag of the same key, a rating mark ($, $$, ...) replaces the one there, and rotate=90\n"
    "(0, 90, 180, 270) turns the image. Files the catalogue does not know yet are registered.\n"
    "A TAG with white space is refused, since no query could name it.\n";

constexpr char untagHelp[] =
    "Usage: tavrin untag TAG FILE...\n"
    "\n"
    "Takes TAG off each file's catalogue item; a file without it is left as it is.\n";

// Rotations are counted in quarter turns, 1 giving 90, and a negative number means there is none.
// A rotate tag of 0 therefore prints "0 (tag)" and hides the EXIF value; the file's EXIF is read
// only when no tag decides.
QString rotationText(const QString& path, const tavrin::FileItemRecord& item)
{
    const int tagged = item.rotation();
    if (tagged >= 0)
        return QStringLiteral("%1 (tag)").arg(tagged * 90);
    const int exif = tavrin::readExifRotation(path);
    if (exif >= 0)
        return QStringLiteral("%1 (EXIF)").arg(exif * 90);
    return QStringLiteral("0");
}

// Applies `change` to the item of every file, each in its own catalogue transaction.
// Registers the file named by `argument` and reads its facts and item; says why on the console
// when either fails.
bool readItemOf(const QString& argument, FileSource& source, tavrin::Engine& engine,
                Console& console, CatalogueFile& file, tavrin::FileItemRecord& item)
{
    // Must come first: it fills in file.hash, by which the item is then looked up. Only the
    // lookup's failure is put into words here.
    if (!source.registerFile(argument, file))
        return false;
    if (engine.getItemByHash(file.hash, &item) != tavrin::Found) {
        console.error(argument + QStringLiteral(": ") + itemReadFailure(engine));
        return false;
    }
    return true;
}

// Runs `change` on the item of each file through the Engine and returns Success or Failed. Once a
// file has failed the status stays Failed, whatever the later ones do, and edits already made to
// earlier files are not taken back.
int editFiles(Console& console, const QStringList& paths,
              const std::function<bool(tavrin::FileItemRecord&)>& change)
{
    const std::unique_ptr<tavrin::Engine> engine = openCatalogue(console);
    if (!engine)
        return Failed;
    FileSource source(*engine, console);
    int status = Success;
    // Taken once, so that every edit of one command carries the same time.
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& argument : paths) {
        CatalogueFile file;
        tavrin::FileItemRecord item;
        if (!readItemOf(argument, source, *engine, console, file, item)) {
            status = Failed;
            continue;
        }
        const tavrin::EditResult edited = engine->editItem(item, change, now);
        // NoItem concerns this file alone, so the loop goes on after it; Failed ends the loop
        // below. Other results leave the status as it is.
        if (edited == tavrin::EditResult::Failed || edited == tavrin::EditResult::NoItem) {
            console.error(argument + QStringLiteral(": not saved: ") +
                          (edited == tavrin::EditResult::NoItem ? QStringLiteral("no item")
                                                                : engine->lastError()));
            status = Failed;
            // A catalogue that refuses one write (locked past the wait, read-only, full)
            // refuses the next: one message, not one wait per file.
            if (edited == tavrin::EditResult::Failed)
                break;
        }
    }
    return status;
}

int runTagCommand(Console& console, const QStringList& arguments, const char* name,
                  const char* help, bool insert)
{
    const Arguments parsed = parseArguments(arguments, {});
    int status = Success;
    // Two at least: the TAG and one FILE.
    if (!checkArguments(console, parsed, name, help, 2, status))
        return status;
    // The first argument is the tag even if it looks like a path. It is checked in full before
    // editFiles opens the catalogue, so a refused tag changes and registers nothing.
    const QString tag = parsed.positional.first();
    // A tag to add is bounded and has no white space; any stored tag can be taken off.
    const QString problem = insert          ? tavrin::typedTagProblem(tag)
                            : tag.isEmpty() ? tavrin::tagProblem(tag)
                                            : QString();
    if (!problem.isEmpty()) {
        console.error(QStringLiteral("%1: %2").arg(QLatin1String(name), problem));
        return UsageError;
    }
    // Applies to untag as well: a tag with kept bytes is refused with a usage error rather than
    // looked for.
    if (hasUndecodedBytes(tag)) {
        console.error(QStringLiteral("%1: the tag is not UTF-8").arg(QLatin1String(name)));
        return UsageError;
    }
    // The two commands part here: the same loop runs insertTag or eraseTag on each item. Capturing
    // `tag` by reference works because editFiles is done with the function when it returns.
    return editFiles(console, parsed.positional.mid(1), [&tag, insert](auto& item) {
        return insert ? item.insertTag(tag, nullptr) : item.eraseTag(tag, nullptr);
    });
}

} // namespace

int runShow(Console& console, const QStringList& arguments)
{
    const Arguments parsed = parseArguments(arguments, {});
    int status = Success;
    if (!checkArguments(console, parsed, "show", showHelp, 1, status))
        return status;
    const std::unique_ptr<tavrin::Engine> engine = openCatalogue(console);
    if (!engine)
        return Failed;
    FileSource source(*engine, console);
    bool first = true;
    for (const QString& argument : parsed.positional) {
        CatalogueFile file;
        tavrin::FileItemRecord item;
        // A file that fails prints no block, only its error, and the rest are still shown.
        if (!readItemOf(argument, source, *engine, console, file, item)) {
            status = Failed;
            continue;
        }
        QStringList tags;
        for (const QString& tag : item.tags)
            tags.append(tag);
        // The blank line goes before a block, not after it, and `first` changes only once a block
        // is printed. If the first of three files fails, the output still starts with "file:" and
        // has one blank line.
        if (!first)
            console.writeLine(QString());
        first = false;
        // Not writeLine: on a terminal pathBytes has already escaped the name, and a second pass
        // would double its backslashes. Elsewhere the name's own bytes must go out unchanged.
        console.writeBytes("file: " + console.pathBytes(file.path) + '\n');
        console.writeLine(QStringLiteral("hash: ") + file.hash);
        console.writeLine(QStringLiteral("rotation: ") + rotationText(file.path, item));
        // Without tags the line ends at the colon, with no trailing space.
        console.writeLine(tags.isEmpty() ? QStringLiteral("tags:")
                                         : QStringLiteral("tags: ") + tags.join(QLatin1Char(' ')));
    }
    return status;
}

int runTag(Console& console, const QStringList& arguments)
{
    return runTagCommand(console, arguments, "tag", tagHelp, true);
}

int runUntag(Console& console, const QStringList& arguments)
{
    return runTagCommand(console, arguments, "untag", untagHelp, false);
}

} // namespace cli
