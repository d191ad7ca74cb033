// SPDX-License-Identifier: MIT
#include "cli/command.h"

#include "cli/console.h"
#include "engine/engine.h"

#include <cstdio>

namespace cli {

namespace {

// Takes a command line from its first word to the function that carries it out, and holds the
// steps the sub-commands share on the way. run() finds the word in a table and hands over the
// arguments after it; what the function returns is the exit status. parseArguments sorts arguments
// and records the first mistake without printing, and checkArguments then prints help or that
// mistake and says whether to go on. openCatalogue comes last, so that help and usage errors end
// without opening an Engine.
constexpr char overview[] =
    "Usage: tavrin COMMAND [options] [arguments]\n"
    "\n"
    "Works on the catalogue of tavrin-desktop (~/.tavrindb), also while the program runs.\n"
    "\n"
    "Commands:\n"
    "  show FILE...              the hash, rotation and tags of each file\n"
    "  tag TAG FILE...           add a tag to each file\n"
    "  untag TAG FILE...         take a tag off each file\n"
    "  query QUERY [FOLDER...]   the files whose tags match a tag query\n"
    "  dupes [FOLDER...]         groups of files with the same content\n"
    "  export [FOLDER...]        write a tag pack (one JSON line per content) to stdout\n"
    "  import PACK               merge a tag pack into the catalogue\n"
    "  keywords read PATH...     add the keywords of other photo programs (XMP, IPTC) as tags\n"
    "  keywords write PATH...    write each file's tags to its XMP sidecar\n"
    "\n"
    "\"tavrin COMMAND --help\" tells more about a command.\n"
    "Exit status: 0 success, 1 nothing matched, 2 usage error or a query that does not parse,\n"
    "3 a file, folder, pack or the catalogue could not be read or written.\n";

struct Command
{
    const char* name;
    int (*run)(Console&, const QStringList&);
};

// run() compares names exactly, case included, so a new sub-command needs an entry here as well as
// a line in the usage text above.
constexpr Command commands[] = {
    {"show", runShow},   {"tag", runTag},       {"untag", runUntag},   {"query", runQuery},
    {"dupes", runDupes}, {"export", runExport}, {"import", runImport}, {"keywords", runKeywords},
};

} // namespace

// Flags take no values: "--name=x" is looked up whole as "name=x" and refused unless a flag is
// called that. Flags and positional arguments may be mixed until "--"; after it even "--help" is
// positional.
Arguments parseArguments(const QStringList& arguments, const QList<Flag>& accepted)
{
    Arguments parsed;
    bool flagsEnded = false;
    for (const QString& argument : arguments) {
        if (flagsEnded || argument == QLatin1String("-") ||
            !argument.startsWith(QLatin1Char('-'))) {
            parsed.positional.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            flagsEnded = true;
            continue;
        }
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            parsed.help = true;
            continue;
        }
        if (argument.startsWith(QLatin1String("--"))) {
            const QString name = argument.mid(2);
            bool known = false;
            for (const Flag& flag : accepted)
                known = known || flag.name == name;
            if (!known && parsed.error.isEmpty())
                parsed.error = QStringLiteral("unknown option %1").arg(argument);
            // Inserted even when unknown; the error already set makes checkArguments refuse the
            // whole command.
            parsed.flags.insert(name);
            continue;
        }
        // Grouped letters, as in -r0.
        for (const QChar letter : argument.mid(1)) {
            const Flag* match = nullptr;
            for (const Flag& flag : accepted) {
                if (!flag.letter.isNull() && flag.letter == letter)
                    match = &flag;
            }
            // Tested before the match, so h in a group means help even if a sub-command accepted
            // that letter. In -r0 both letters are looked up and stored under their long names, so
            // isSet needs only the long form.
            if (letter == QLatin1Char('h'))
                parsed.help = true;
            else if (match)
                parsed.flags.insert(match->name);
            else if (parsed.error.isEmpty())
                parsed.error = QStringLiteral("unknown option -%1").arg(letter);
        }
    }
    return parsed;
}

bool checkArguments(Console& console, const Arguments& arguments, const char* command,
                    const char* help, qsizetype minimum, int& status)
{
    // Help wins over any mistake on the same line, and `status` is written only when the result is
    // false.
    if (arguments.help) {
        std::fputs(help, stdout);
        status = Success;
        return false;
    }
    QString error = arguments.error;
    if (error.isEmpty() && arguments.positional.size() < minimum)
        error = QStringLiteral("missing arguments");
    if (error.isEmpty())
        return true;
    // Both values go into one arg() call: the command name fills both %1 places, and a "%1" inside
    // the user's own option is not replaced in turn.
    console.error(
        QStringLiteral("%1: %2 (see \"tavrin %1 --help\")").arg(QLatin1String(command), error));
    status = UsageError;
    return false;
}

std::unique_ptr<tavrin::Engine> openCatalogue(Console& console)
{
    auto engine = std::make_unique<tavrin::Engine>();
    const QString why = engine->errorString();
    // An error text alone does not refuse the catalogue: a read-only one passes without a message
    // here.
    if (!why.isEmpty() && !engine->isReadOnly()) {
        console.error(QStringLiteral("the catalogue cannot be used: %1").arg(why));
        return nullptr;
    }
    return engine;
}

int run(const QStringList& arguments)
{
    Console console;
    if (arguments.isEmpty()) {
        console.error(QStringLiteral("no command given (see \"tavrin --help\")"));
        return UsageError;
    }
    const QString name = arguments.first();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") ||
        name == QLatin1String("help")) {
        std::fputs(overview, stdout);
        return Success;
    }
    for (const Command& command : commands) {
        if (name == QLatin1String(command.name))
            return command.run(console, arguments.mid(1));
    }
    console.error(QStringLiteral("unknown command \"%1\" (see \"tavrin --help\")").arg(name));
    return UsageError;
}

} // namespace cli
