// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <unordered_set>
#include <vector>

namespace tavrin {

class StatHelper;

// Yields the canonical paths of the non-empty regular files of a folder (optionally of its whole
// tree), or a single file once. Files come in directory-listing order, a sub-folder walked as
// soon as it is met; hidden entries are skipped and linked folders are not entered. A file
// reached under several names (a link beside its target, two links to one file) is yielded once,
// under its canonical path; a link whose target lies in a folder the walk lists yields nothing
// itself, unless that folder turns out unreadable, when the target comes at the end. It holds
// one open folder per level of the path being walked, each with its canonical path, so a file
// costs one stat and no path resolution unless it is a symbolic link, and the targets of links
// only. Not thread-safe; one walk per object.
class FileIterator final
{
public:
    FileIterator(const QString& path, bool includeAllNames, bool recursive);
    ~FileIterator();
    Q_DISABLE_COPY_MOVE(FileIterator)

    // The current file, or an empty string when the walk is over; moves on to the next file.
    QString next();
    // The size and modification time (whole seconds since the epoch) that the walk's stat found
    // for the file the latest next() returned, so that a caller needs no stat of its own; false
    // when the walk took none (a single file, a link target yielded at the end).
    bool returnedStatus(qint64& size, qint64& modifiedSeconds) const;
    // Canonical paths of the folders entered below the walked one so far, in walk order.
    QStringList walkedFolders() const { return subFolders; }

private:
    struct Folder;

    void advance();
    // Opens `path` (relative to `parentFd`, which is AT_FDCWD for the root) as the folder walked
    // next; an unreadable folder is skipped.
    void enter(int parentFd, const char* path, QString canonicalPath);
    // Reads the folder's names at once and stats those the walk may list or must type.
    void readEntries(Folder& folder);
    // Takes the canonical target of a link met in the walk; true when it is to be yielded now.
    bool acceptLinkTarget(const QString& target);
    // Whether the walk lists `path` on its own: in a folder it enters, under a name it keeps.
    bool isOnWalk(QStringView path) const;
    // Once the folders are done: the next held-back link target whose folder could not be read.
    bool takeUnreachedTarget();

    // What the walk's stat found of a file; `known` is false when it took none.
    struct Status
    {
        bool known = false;
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
    };

    QString current;
    Status currentStatus;
    Status returnedFileStatus;
    bool includeAllNames;
    bool recursive = false;
    // The walked folder with a trailing "/".
    QString rootPrefix;
    // The folders being listed, the deepest last; empty for a single file and once the walk ends.
    std::vector<Folder> folders;
    // Shares the stats of large folders with a second thread.
    std::unique_ptr<StatHelper> statHelper;
    QStringList subFolders;
    // The targets of links taken so far, and those held back because the walk lists them itself.
    std::unordered_set<QString> linkTargets;
    QStringList heldTargets;
};

} // namespace tavrin
