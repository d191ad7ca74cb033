// SPDX-License-Identifier: MIT
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace tavrin {
class Engine;
}

namespace cli {

class Console;

// A flag a sub-command accepts: a one-letter form (or none) and a long form.
struct Flag
{
    QChar letter;
    QString name;
};

// A sub-command's arguments: flags by long name, the rest in order. "--" ends the flags, and a
// lone "-" is an argument (standard input where a file is read).
struct Arguments
{
    QSet<QString> flags;
    QStringList positional;
    bool help = false;
    QString error;

    bool isSet(const QString& name) const { return flags.contains(name); }
};

Arguments parseArguments(const QStringList& arguments, const QList<Flag>& accepted);

// Checks a sub-command's arguments before anything else happens: prints the help on stdout
// (returns 0 in `status`), or says what is wrong and how to ask for help (2). True when the
// sub-command should go on.
bool checkArguments(Console& console, const Arguments& arguments, const char* command,
                    const char* help, qsizetype minimum, int& status);

// Opens the catalogue; null, with the reason said, when it cannot be used. A read-only catalogue
// opens: the sub-commands that write say so at their first write.
std::unique_ptr<tavrin::Engine> openCatalogue(Console& console);

int runShow(Console& console, const QStringList& arguments);
int runTag(Console& console, const QStringList& arguments);
int runUntag(Console& console, const QStringList& arguments);
int runQuery(Console& console, const QStringList& arguments);
int runDupes(Console& console, const QStringList& arguments);
int runExport(Console& console, const QStringList& arguments);
int runImport(Console& console, const QStringList& arguments);
int runKeywords(Console& console, const QStringList& arguments);

// The whole tool: the sub-command named first, with its arguments.
int run(const QStringList& arguments);

} // namespace cli
