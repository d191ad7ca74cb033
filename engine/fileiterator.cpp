// SPDX-License-Identifier: MIT
#include "engine/fileiterator.h"

#include "engine/fileutils.h"
#include "engine/folderstats.h"
#include "engine/uniquefd.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrin {

namespace {

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// `prefix` followed by the decoded entry name `raw`. False when `raw` is no valid file name text:
// a path made from its decoded form reaches nothing, so such an entry is skipped like a vanished
// one.
bool childPath(const QString& prefix, const char* raw, QString& path)
{
    // ASCII, the common case, decodes to itself without the general decoder's cost.
    const QLatin1StringView bytes(raw);
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; })) {
        path = prefix + bytes;
        return true;
    }
    const QString name = QFile::decodeName(raw);
    path = prefix + name;
    return !name.contains(QChar::ReplacementCharacter) || QFile::encodeName(name) == raw;
}

} // namespace

namespace {

// Below this many stats, waking the helper thread costs more than it saves.
constexpr size_t sharedStatMinimum = 64;

// Whether a raw entry name is one the walk lists without `includeAllNames`: what isVisibleName
// tells of its decoded form, since the marks are ASCII.
bool isVisibleRaw(const std::string& name)
{
    return !name.empty() && name.front() != '.' && name.front() != '_' && name.front() != ',';
}

} // namespace

// A folder being listed: its names, read at once and stat-ed where needed, and the descriptor
// they are relative to, which the stream owns.
struct FileIterator::Folder
{
    std::unique_ptr<DIR, DirCloser> stream;
    // Canonical path with a trailing "/".
    QString prefix;
    std::vector<FolderEntry> entries;
    std::unique_ptr<FolderStats> stats;
    size_t next = 0;
};

FileIterator::FileIterator(const QString& path, bool includeAllNames, bool recursive)
    : includeAllNames(includeAllNames), recursive(recursive),
      statHelper(std::make_unique<StatHelper>())
{
    const QFileInfo info(path);
    if (info.isFile()) {
        current = info.canonicalFilePath();
        return;
    }
    // The root is resolved once; the walk never enters a link, so every folder below it is
    // canonical as its parent's path plus its name.
    const QString root = info.canonicalFilePath();
    if (root.isEmpty())
        return;
    rootPrefix = root.endsWith(u'/') ? root : root + u'/';
    enter(AT_FDCWD, QFile::encodeName(root).constData(), root);
    advance();
}

FileIterator::~FileIterator()
{
    // The helper may still be taking stats of a folder about to go.
    statHelper.reset();
}

QString FileIterator::next()
{
    QString found = current;
    returnedFileStatus = currentStatus;
    if (!found.isEmpty())
        advance();
    return found;
}

bool FileIterator::returnedStatus(qint64& size, qint64& modifiedSeconds) const
{
    size = returnedFileStatus.size;
    modifiedSeconds = returnedFileStatus.modifiedSeconds;
    return returnedFileStatus.known;
}

void FileIterator::enter(int parentFd, const char* path, QString canonicalPath)
{
    // O_NOFOLLOW: a folder replaced by a link since it was listed is not entered.
    UniqueFd fd(::openat(parentFd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return;
    std::unique_ptr<DIR, DirCloser> stream(::fdopendir(fd.get()));
    if (!stream)
        return;
    fd.release();
    if (parentFd != AT_FDCWD)
        subFolders.append(canonicalPath);
    if (!canonicalPath.endsWith(u'/'))
        canonicalPath += u'/';
    Folder folder{std::move(stream), std::move(canonicalPath), {}, {}, 0};
    readEntries(folder);
    folders.push_back(std::move(folder));
}

void FileIterator::readEntries(Folder& folder)
{
    while (const dirent* entry = ::readdir(folder.stream.get())) {
        // Hidden entries, "." and ".." among them, are neither listed nor entered.
        if (entry->d_name[0] == '.')
            continue;
        FolderEntry found;
        found.rawName = entry->d_name;
        found.type = entry->d_type;
        // Some file systems leave the type to a stat; files get one for their size.
        found.needsStat =
            found.type == DT_UNKNOWN || ((found.type == DT_REG || found.type == DT_LNK) &&
                                         (includeAllNames || isVisibleRaw(found.rawName)));
        folder.entries.push_back(std::move(found));
    }
    // The helper starts on the stats while this thread makes the paths. A small folder is left
    // to this thread, and the helper stays with the folder above.
    folder.stats = std::make_unique<FolderStats>(::dirfd(folder.stream.get()), folder.entries);
    if (folder.stats->untaken() >= sharedStatMinimum)
        statHelper->share(folder.stats.get());
}

void FileIterator::advance()
{
    current.clear();
    currentStatus = Status();
    while (!folders.empty()) {
        Folder& folder = folders.back();
        if (folder.next == folder.entries.size()) {
            statHelper->release(folder.stats.get());
            folders.pop_back();
            // Back in a folder left for a large sub-folder: the helper takes up its rest.
            if (!folders.empty() && folders.back().stats->untaken() >= sharedStatMinimum)
                statHelper->share(folders.back().stats.get());
            continue;
        }
        const size_t index = folder.next++;
        FolderEntry& entry = folder.entries[index];
        folder.stats->await(index);
        if (entry.needsStat && entry.statFailed)
            continue;
        const int fd = ::dirfd(folder.stream.get());
        unsigned char type = entry.type;
        if (type == DT_UNKNOWN)
            type = IFTODT(entry.status.st_mode);
        if (type == DT_DIR) {
            QString path;
            // A name that is no valid file name text reaches nothing: skipped like a vanished
            // one.
            if (recursive && childPath(folder.prefix, entry.rawName.c_str(), path)) {
                const std::string name = std::move(entry.rawName);
                enter(fd, name.c_str(), std::move(path)); // invalidates `folder`, `entry`
            }
            continue;
        }
        // A file without a stat is one the walk does not list. A failed stat is a file that
        // vanished since it was listed, or a broken link.
        if ((type != DT_REG && type != DT_LNK) || !entry.needsStat ||
            (!includeAllNames && !isVisibleRaw(entry.rawName)))
            continue;
        struct stat& status = entry.status;
        QString path;
        if (S_ISLNK(status.st_mode)) {
            if (::fstatat(fd, entry.rawName.c_str(), &status, 0) == 0 && S_ISREG(status.st_mode) &&
                status.st_size > 0 && childPath(folder.prefix, entry.rawName.c_str(), path) &&
                acceptLinkTarget(QFileInfo(path).canonicalFilePath())) {
                // The stat followed the link: it is the target's.
                currentStatus = {true, qint64(status.st_size), qint64(status.st_mtime)};
                return;
            }
        } else if (S_ISREG(status.st_mode) && status.st_size > 0 &&
                   childPath(folder.prefix, entry.rawName.c_str(), path)) {
            // Folders are entered once and never through a link, so a file found here under
            // its own name has a path no other file of the walk has.
            current = std::move(path);
            currentStatus = {true, qint64(status.st_size), qint64(status.st_mtime)};
            return;
        }
    }
    takeUnreachedTarget();
}

bool FileIterator::acceptLinkTarget(const QString& target)
{
    if (target.isEmpty() || !linkTargets.insert(target).second)
        return false;
    if (isOnWalk(target)) {
        heldTargets.append(target);
        return false;
    }
    current = target;
    return true;
}

bool FileIterator::isOnWalk(QStringView path) const
{
    if (!path.startsWith(rootPrefix))
        return false;
    const QStringView relative = path.sliced(rootPrefix.size());
    const qsizetype lastSlash = relative.lastIndexOf(u'/');
    if (lastSlash >= 0 && !recursive)
        return false;
    // Every folder below the root and the name itself must be one the walk does not skip.
    const QStringView name = relative.sliced(lastSlash + 1);
    if (name.startsWith(u'.') || (!includeAllNames && !isVisibleName(name)))
        return false;
    for (const QStringView folder :
         relative.first(std::max<qsizetype>(lastSlash, 0)).split(u'/')) {
        if (folder.startsWith(u'.'))
            return false;
    }
    return true;
}

bool FileIterator::takeUnreachedTarget()
{
    while (!heldTargets.isEmpty()) {
        const QString target = heldTargets.takeFirst();
        const QString folder = target.left(target.lastIndexOf(u'/'));
        // The root was entered when the walk began at all, the others are listed as entered.
        if (folder + u'/' != rootPrefix && !subFolders.contains(folder)) {
            current = target;
            return true;
        }
    }
    return false;
}

} // namespace tavrin
