// SPDX-License-Identifier: MIT
#pragma once

#include "engine/records.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <vector>

namespace tavrin {
class Engine;
}

namespace cli {

class Console;

// A file and the content hash it has now; an empty hash when it could not be read.
struct CatalogueFile
{
    QString path;
    QString hash;
};

// Finds the files a sub-command works on and registers them in the catalogue the way the
// program's list does (Engine::addFile: an unchanged file is not hashed again). Every failure is
// said on the console once and remembered, so the sub-command can end with a failing status
// after doing what it could. Single-threaded, like the Engine.
class FileSource final
{
public:
    FileSource(tavrin::Engine& engine, Console& console);
    Q_DISABLE_COPY_MOVE(FileSource)

    // One file named on the command line, whatever its name; false when it cannot be registered.
    bool registerFile(const QString& argument, CatalogueFile& file);
    // What a command reads of the files it collects.
    enum class Use
    {
        // Their content hashes alone.
        Hashes,
        // Their items too, which the content's row in the catalogue leads to.
        Items,
    };

    // The image files of each folder as the list shows them (visible names, image suffixes,
    // sub-folders when `recursive`), and each plain file named as it is; every file once, in
    // the order the walks met them. Unreadable files are kept with an empty hash. False, with
    // nothing walked, when an argument does not exist. Each file is registered as the program's
    // list does, except that over many files the hash of one unchanged since it was cached comes
    // from one read of the path cache (for Use::Items, and one of the hash rows, to make sure its
    // content is still catalogued) instead of a registration each.
    bool collect(const QStringList& arguments, bool recursive, Use use,
                 std::vector<CatalogueFile>& files);
    // Every path of the path cache whose file still exists, in no particular order; a file that
    // changed since it was cached is registered again first. With `wanted`, only files whose hash
    // it accepts (`registered` tells a hash just computed from one read from the cache): the
    // others are passed over without a look at the disk, which over a whole catalogue is most
    // of the cost.
    using HashFilter = std::function<bool(const QString& hash, bool registered)>;
    bool collectKnown(std::vector<CatalogueFile>& files, const HashFilter& wanted = {});

    bool hadFailures() const { return failures; }

private:
    // Registers an existing file; the hash stays empty when that fails.
    CatalogueFile registerPath(const QString& path, bool* hashed);
    void fail(const QString& message);
    // False, said, for an argument with bytes that are not UTF-8.
    bool checkDecoded(const QString& argument);

    tavrin::Engine& engine;
    Console& console;
    bool failures = false;
};

// Sorts files by path, the order every command prints them in.
void sortByPath(std::vector<CatalogueFile>& files);

// How many files one catalogue table read whole is worth: at 100,000 rows a read of the path
// cache takes about as long as registering 1,000 files one by one. Fewer files are looked up
// each on its own, which also keeps a small folder's cost apart from the catalogue's size.
constexpr size_t filesPerTableRead = 1000;

// Why the engine's latest lookup of an item failed. A damaged item is said to be one, so that
// no command takes it for an untagged file.
QString itemReadFailure(const tavrin::Engine& engine);

// Items by content hash: asked for one by one, or all read in one pass when most of the
// catalogue will be asked for (a pass costs one read per row instead of two lookups per file).
class ItemLookup final
{
public:
    explicit ItemLookup(tavrin::Engine& engine) : engine(engine) {}
    Q_DISABLE_COPY_MOVE(ItemLookup)

    // False when a table cannot be read; rows that do not decode are left out.
    bool preload();
    // Why preload() fell short: the first failure or row that does not decode over both walks;
    // empty when every row was read.
    QString preloadError() const { return firstError; }
    // Every content hash that preload() read, in no particular order.
    QList<QString> hashes() const { return idsByHash.keys(); }
    // The item of `hash`; false when the catalogue holds none or it cannot be read.
    bool find(const QString& hash, tavrin::FileItemRecord& item);
    // Why the latest find() gave no item although one is stored (damaged, or the catalogue
    // failed); empty when there is none.
    QString lastFailure() const { return lookupError; }

private:
    tavrin::Engine& engine;
    bool preloaded = false;
    QString firstError;
    QString lookupError;
    QHash<QString, QUuid> idsByHash;
    QHash<QUuid, tavrin::FileItemRecord> itemsById;
    QSet<QUuid> damagedIds;
};

} // namespace cli
