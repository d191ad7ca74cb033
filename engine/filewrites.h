// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace tavrin {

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

} // namespace tavrin
