// SPDX-License-Identifier: MIT
// The file utilities that change the disk: the logged primitives, the copies and the files that
// take their name only once written.
#include "engine/filewrites.h"

#include "engine/fileutils.h"
#include "engine/uniquefd.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tavrin {

bool moveFile(const QString& source, const QString& destination)
{
    qDebug() << "MOVE " << source << destination;
    return QFile::rename(source, destination);
}

bool removeFile(const QString& path)
{
    qDebug() << "UNLINK " << path;
    return QFile::remove(path);
}

bool removeDir(const QString& path)
{
    qDebug() << "RMDIR " << path;
    return QDir().rmdir(path);
}

namespace {

constexpr qint64 copyBlockSize = 16384;

bool copyContent(QFile& in, QFile& out)
{
    std::array<char, copyBlockSize> block;
    for (;;) {
        const qint64 got = in.read(block.data(), copyBlockSize);
        if (got == 0)
            return true;
        if (got < 0 || out.write(block.data(), got) != got)
            return false;
    }
}

} // namespace

bool copyFile(const QString& source, const QString& destination)
{
    qDebug() << "COPY " << source << destination;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    struct stat sourceStatus;
    if (::fstat(in.handle(), &sourceStatus) != 0)
        return false;
    // Only a file this call created may be removed after a failure: an existing destination may
    // be a device or data that is not ours to delete. An existing one is opened without
    // truncating it, since it may be the source itself under another name (a hard or symbolic
    // link, "." or ".."); the open files are compared, so no rename in between can fool it.
    const QByteArray name = QFile::encodeName(destination);
    // A new destination gets the source's permission bits less the umask, as cp(1) gives it; an
    // existing one keeps its own.
    const mode_t mode = sourceStatus.st_mode & 0777;
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    const bool created = fd >= 0;
    if (!created && errno == EEXIST)
        fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = false;
    const auto removeFailedCopy = qScopeGuard([&] {
        if (!ok && created)
            QFile::remove(destination);
    });
    UniqueFd owned(fd);
    struct stat destinationStatus;
    if (::fstat(fd, &destinationStatus) != 0 || (destinationStatus.st_dev == sourceStatus.st_dev &&
                                                 destinationStatus.st_ino == sourceStatus.st_ino))
        return false;
    // A device or pipe cannot be truncated and needs not be.
    if (!created && S_ISREG(destinationStatus.st_mode) && ::ftruncate(fd, 0) != 0)
        return false;
    // Unbuffered, so a full disk fails the write that hits it.
    QFile out;
    const bool opened = out.open(owned.get(), QIODevice::WriteOnly | QIODevice::Unbuffered,
                                 QFileDevice::AutoCloseHandle);
    if (opened)
        owned.release();
    const bool copied = opened && copyContent(in, out);
    if (opened)
        out.close();
    // close() clears an earlier write error when it succeeds, so its own error is checked apart.
    ok = copied && out.error() == QFileDevice::NoError;
    return ok;
}

namespace {

bool isSameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes all of `size` bytes, resuming after short writes and interruptions.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

constexpr size_t bigBlockSize = 1 << 20;

// Copies from the current offsets to the end of `in`. The kernel copies within one file system
// without passing the bytes through here; elsewhere, and where it refuses, big blocks do.
bool copyDescriptors(int in, int out)
{
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (copied > 0)
            continue;
        if (copied == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
            errno != EBADF)
            return false;
        break;
    }
    std::unique_ptr<char[]> block(new char[bigBlockSize]);
    for (;;) {
        const ssize_t got = ::read(in, block.get(), bigBlockSize);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!writeAll(out, block.get(), size_t(got)))
            return false;
    }
}

bool readAllAt(int fd, char* data, size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= size_t(got);
        offset += got;
    }
    return true;
}

// Compares the whole content of two files of `size` bytes.
bool sameContent(int a, int b, off_t size)
{
    std::unique_ptr<char[]> blockA(new char[bigBlockSize]);
    std::unique_ptr<char[]> blockB(new char[bigBlockSize]);
    for (off_t offset = 0; offset < size;) {
        const size_t count = size_t(std::min<off_t>(size - offset, off_t(bigBlockSize)));
        if (!readAllAt(a, blockA.get(), count, offset) ||
            !readAllAt(b, blockB.get(), count, offset) ||
            std::memcmp(blockA.get(), blockB.get(), count) != 0)
            return false;
        offset += off_t(count);
    }
    return true;
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

constexpr char temporaryPrefix[] = ".tavrin-copy-";

// A temporary whose file has not changed for this long belongs to no live writer: a writer
// changes its file at least once per block, and even reading back a large copy takes minutes.
constexpr qint64 staleTemporaryAge = 24 * 60 * 60;

// Tells the processes this one can see from those it cannot: another machine sharing the
// folder, an earlier boot, another process-id namespace. Empty when it cannot be told.
QByteArray processSpace()
{
    QFile bootId(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!bootId.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray boot = bootId.readAll().trimmed();
    std::array<char, 64> namespaceName;
    const ssize_t length =
        ::readlink("/proc/self/ns/pid", namespaceName.data(), namespaceName.size());
    if (boot.isEmpty() || length <= 0)
        return QByteArray();
    const QByteArray both = boot + QByteArray(namespaceName.data(), length);
    return QCryptographicHash::hash(both, QCryptographicHash::Sha1).toHex().left(16);
}

QByteArray procPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// Whether a temporary named `name` (without the prefix) belongs to a process of this machine's
// space that is gone. A pid taken over by another process keeps its temporary until it is old.
bool isWriterGone(const QByteArray& name, const QByteArray& space)
{
    const QList<QByteArray> fields = name.split('-'); // space, pid, random
    if (space.isEmpty() || fields.size() != 3 || fields.at(0) != space)
        return false;
    bool ok = false;
    const qint64 pid = fields.at(1).toLongLong(&ok);
    return ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
           ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

QByteArray temporaryFileName(qint64 processId)
{
    QByteArray space = processSpace();
    if (space.isEmpty())
        space = "0";
    return temporaryPrefix + space + '-' + QByteArray::number(processId) + '-' +
           QByteArray::number(QRandomGenerator::global()->generate64(), 36);
}

void removeStaleTemporaries(const QString& folder, qint64 now)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(folder).constData()),
                                                  ::closedir);
    if (!dir)
        return;
    const QByteArray space = processSpace();
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name = QByteArray::fromRawData(entry->d_name, qstrlen(entry->d_name));
        if (!name.startsWith(temporaryPrefix))
            continue;
        struct stat status;
        // Only files: a folder or link under such a name is none of ours.
        if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode))
            continue;
        // The change time, unlike the modification time, cannot be set back: a copy for a move
        // gives its file the source's modification time.
        if (!isWriterGone(name.mid(sizeof(temporaryPrefix) - 1), space) &&
            now - qint64(status.st_ctim.tv_sec) < staleTemporaryAge)
            continue;
        const QString path = folder + u'/' + QFile::decodeName(entry->d_name);
        qDebug() << "UNLINK " << path;
        ::unlinkat(fd, entry->d_name, 0);
    }
}

bool canMakeUnnamedFiles(const QString& folder)
{
    const UniqueFd fd(
        ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    return fd.get() >= 0;
}

PendingFile::PendingFile(const QString& destination, mode_t mode)
    : destination(QFile::encodeName(destination)), folder(QFile::encodeName(folderOf(destination)))
{
    fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    // An unnamed file is named through /proc, so without it the file could never be named.
    if (fd >= 0 && ::access(procPath(fd).constData(), F_OK) == 0)
        return;
    if (fd >= 0)
        ::close(std::exchange(fd, -1));
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder + '/' + temporaryFileName(::getpid());
        // Read and write, since a copy for a move is read back.
        fd = ::open(temporary.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        temporary.clear();
}

PendingFile::~PendingFile()
{
    if (fd >= 0)
        ::close(fd);
    if (!temporary.isEmpty())
        ::unlink(temporary.constData());
}

bool PendingFile::commit(Existing existing)
{
    if (fd < 0)
        return false;
    if (temporary.isEmpty()) {
        // The file systems that make unnamed files report write errors at the write, not at
        // close(), so the file is closed once it has its name.
        const UniqueFd unnamed(std::exchange(fd, -1));
        const QByteArray self = procPath(unnamed.get());
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, destination.constData(),
                     AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno != EEXIST || existing == Existing::Keep)
            return false;
        // linkat(2) never replaces a name: the file takes a temporary one, which rename(2) then
        // moves over the destination.
        for (int attempt = 0; attempt < 16 && temporary.isEmpty(); ++attempt) {
            const QByteArray name = folder + '/' + temporaryFileName(::getpid());
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(),
                         AT_SYMLINK_FOLLOW) == 0)
                temporary = name;
            else if (errno != EEXIST)
                return false;
        }
        if (temporary.isEmpty())
            return false;
    } else if (::close(std::exchange(fd, -1)) != 0) {
        // close() reports the write errors some file systems keep until then.
        return false;
    } else if (existing == Existing::Keep && ::access(destination.constData(), F_OK) == 0) {
        return false;
    }
    if (::rename(temporary.constData(), destination.constData()) != 0)
        return false;
    temporary.clear();
    return true;
}

bool replaceFile(const QString& source, const QString& destination, bool* crossDevice)
{
    qDebug() << "MOVE " << source << destination;
    if (crossDevice)
        *crossDevice = false;
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);
    // rename(2) between two names of one file succeeds and changes nothing, and renaming a link
    // over its own target would lose the target: neither is a move.
    struct stat sourceStatus;
    struct stat destinationStatus;
    // The destination first: usually there is none, and then the source needs no stat.
    if (::stat(to.constData(), &destinationStatus) == 0 &&
        ::stat(from.constData(), &sourceStatus) == 0 &&
        isSameFile(sourceStatus, destinationStatus))
        return false;
    if (::rename(from.constData(), to.constData()) == 0)
        return true;
    if (errno == EXDEV && crossDevice)
        *crossDevice = true;
    return false;
}

bool copyFileReplacing(const QString& source, const QString& destination, ReplaceCopy mode)
{
    qDebug() << "COPY " << source << destination;
    UniqueFd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    struct stat sourceStatus;
    if (in.get() < 0 || ::fstat(in.get(), &sourceStatus) != 0)
        return false;
    const QByteArray to = QFile::encodeName(destination);
    struct stat destinationStatus;
    if (::stat(to.constData(), &destinationStatus) == 0 &&
        isSameFile(sourceStatus, destinationStatus))
        return false;

    const QString folder = folderOf(destination);
    removeStaleTemporaries(folder, QDateTime::currentSecsSinceEpoch());
    // The source's permission bits less the umask, as cp(1) gives a new file, from the start:
    // a private photo is never readable by others, not even half copied.
    PendingFile out(destination, sourceStatus.st_mode & 0777);
    if (out.handle() < 0 || !copyDescriptors(in.get(), out.handle()))
        return false;
    struct stat copyStatus;
    if (::fstat(out.handle(), &copyStatus) != 0)
        return false;
    // A regular source must arrive whole; a short copy means it changed or a write was lost.
    if (S_ISREG(sourceStatus.st_mode) && copyStatus.st_size != sourceStatus.st_size)
        return false;
    if (mode == ReplaceCopy::ForMove) {
        // A move keeps the file as it was, as mv(1) does, whatever the umask: it is the same
        // file in another place, and other users keep exactly the access they had. Set-id bits
        // stay only with the owner and group they were set for.
        mode_t kept = sourceStatus.st_mode & 07777;
        if (copyStatus.st_uid != sourceStatus.st_uid || copyStatus.st_gid != sourceStatus.st_gid)
            kept &= ~mode_t(S_ISUID | S_ISGID);
        // The source goes once this returns, so the copy must be on disk and equal to it.
        const struct timespec times[2] = {sourceStatus.st_atim, sourceStatus.st_mtim};
        if (::fchmod(out.handle(), kept) != 0 || ::futimens(out.handle(), times) != 0 ||
            ::fsync(out.handle()) != 0 || !sameContent(in.get(), out.handle(), copyStatus.st_size))
            return false;
    }
    if (!out.commit(PendingFile::Existing::Replace))
        return false;
    if (mode == ReplaceCopy::ForMove) {
        UniqueFd folderFd(
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folderFd.get() >= 0)
            ::fsync(folderFd.get());
    }
    return true;
}

} // namespace tavrin
