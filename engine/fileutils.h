// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <sys/types.h>
#include <unordered_set>
#include <vector>

// A file whose checked read returns exactly the bytes asked for or throws. Only the EXIF reader
// uses it, and it catches every Error it throws.
class CheckedFile final : public QFile
{
public:
    class Error : public std::exception
    {
    public:
        explicit Error(const char* message) : message(message) {}
        const char* what() const noexcept override { return message; }

    private:
        const char* message;
    };

    using QFile::QFile;

    qint64 checkedRead(char* buffer, qint64 count);
};

namespace tavrin {

class StatHelper;

// True for the suffixes JPG, JPEG, JPE, PNG, GIF and BMP in any letter case.
bool isImageFile(const QString& name);
// False for names the user hides from listings: empty, or starting with ".", "_" or ",".
bool isVisibleName(const QString& name);
// Why the file at `path` is not among the files a folder listing shows, as the end of a sentence
// ("not a JPG, PNG, GIF or BMP image"); empty when it would be listed.
QString whyNotListed(const QString& path);
// Absolute path with links resolved; empty when the path does not exist.
QString canonicalPath(const QString& path);
QString fileNameOf(const QString& path);
// Creates one directory level; false when it exists already or cannot be made.
bool mkdirPath(const QString& path);
// The same for a folder only its owner may use (0700, less what the umask takes). An existing
// folder keeps the permissions it has.
bool mkdirPrivate(const QString& path);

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

    QString current;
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

// The four file-system primitives log one debug line each before they act, and report failure
// only by their result. A move onto another name of the same file fails and changes nothing.
bool moveFile(const QString& source, const QString& destination);
bool removeFile(const QString& path);
// Removes an empty directory only.
bool removeDir(const QString& path);
// Copies the content, and gives a new destination the source's permission bits less the umask
// (as cp does; an existing destination keeps its own), but not the times. Refuses to copy a file
// onto itself under any name (same device and inode), leaving it intact. On any read or write
// failure a destination this call created is removed again.
bool copyFile(const QString& source, const QString& destination);

// Renames `source` to `destination` in one rename(2), replacing an existing destination file
// atomically, so that a failure leaves both as they were. Logs "MOVE ". Fails, changing nothing,
// when both name the same file; when they lie on different file systems it fails with
// *crossDevice set (when given), for the caller to copy instead.
bool replaceFile(const QString& source, const QString& destination, bool* crossDevice = nullptr);

enum class ReplaceCopy
{
    // The copy gets the source's permission bits less the umask, as cp gives them.
    Plain,
    // Keeps the source's permission bits as they are, as mv does, and also syncs the copy, reads
    // it back against the source and gives it the source's modification time: for a move that
    // removes the source afterwards.
    ForMove,
};

// Copies `source` into a PendingFile that takes the name `destination` only when the copy is
// whole, so an existing destination is either replaced by the whole copy or left as it was, and
// an interrupted copy leaves nothing lasting behind. First removes the stale temporaries of
// earlier copies from the destination's folder. Logs "COPY ". Refuses to copy a file onto itself
// under any name. Fails when the folder takes no new file.
bool copyFileReplacing(const QString& source, const QString& destination,
                       ReplaceCopy mode = ReplaceCopy::Plain);

// A new file that takes its name only once it is written whole. It is made without a name
// (O_TMPFILE) where the file system allows, and then a crash leaves nothing; elsewhere under a
// hidden temporaryFileName() in the destination's folder, which a crash may leave for
// removeStaleTemporaries(). A failure or a file never committed leaves nothing. Made with `mode`
// less what the umask takes, as open(2) makes files. One thread at a time per object.
class PendingFile final
{
public:
    enum class Existing
    {
        // An existing destination is replaced in one rename(2): it is either the whole new file
        // or left as it was.
        Replace,
        // An existing destination is kept and the commit fails; no temporary name is ever made
        // for an unnamed file. One made by another writer while a named file commits may still
        // be replaced.
        Keep,
    };

    PendingFile(const QString& destination, mode_t mode);
    ~PendingFile();
    Q_DISABLE_COPY_MOVE(PendingFile)

    // The descriptor to write, read and change the file through; -1 when it could not be made.
    int handle() const { return fd; }
    // Closes the file and gives it the destination's name; false when it keeps none.
    bool commit(Existing existing);

private:
    QByteArray destination;
    QByteArray folder;
    // The temporary name, empty while the file has none.
    QByteArray temporary;
    int fd = -1;
};

// A new name for a temporary of the process `processId` on this machine: hidden, starting with
// ".tavrin-copy-", and telling which process made it.
QByteArray temporaryFileName(qint64 processId);
// Removes the temporaries of PendingFiles in `folder` that no live writer will commit: those of
// processes that are gone, and those unchanged for a day at `now` (seconds since the epoch),
// whoever made them. Logs "UNLINK " for each.
void removeStaleTemporaries(const QString& folder, qint64 now);
// Whether files can be made without a name in `folder`, so that a PendingFile there that keeps
// an existing destination never has a temporary name.
bool canMakeUnnamedFiles(const QString& folder);

// Clockwise quarter turns (0 to 3) from the EXIF orientation of a JPEG, its EXIF segment found
// among the segments before the image data; -1 when the file has no such tag or cannot be read.
int readExifRotation(const QString& path);

} // namespace tavrin
