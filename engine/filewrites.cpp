// SPDX-License-Identifier: MIT
// The file utilities that change the disk: the logged primitives and the copies.
#include "engine/fileutils.h"
#include "engine/uniquefd.h"

#include <QDebug>
#include <QDir>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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
    int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const bool created = fd >= 0;
    if (!created && errno == EEXIST)
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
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

// Creates a new hidden file in `folder` (hidden, so that a listing never shows a copy in
// progress); its path comes back in `path`. -1 when the folder takes no new file.
int createTemporaryFile(const QString& folder, QByteArray& path)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        path = QFile::encodeName(folder) + "/.tavrin-copy-" +
               QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // 0666 like any new file, so that the umask decides, as it does for other copies; read
        // and write, since a copy for a move is read back.
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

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
    QByteArray temporary;
    UniqueFd out(createTemporaryFile(folder, temporary));
    if (out.get() < 0)
        return false;
    bool renamed = false;
    const auto removeTemporary = qScopeGuard([&] {
        if (!renamed)
            ::unlink(temporary.constData());
    });
    if (!copyDescriptors(in.get(), out.get()))
        return false;
    struct stat copyStatus;
    if (::fstat(out.get(), &copyStatus) != 0)
        return false;
    // A regular source must arrive whole; a short copy means it changed or a write was lost.
    if (S_ISREG(sourceStatus.st_mode) && copyStatus.st_size != sourceStatus.st_size)
        return false;
    if (mode == ReplaceCopy::ForMove) {
        // The source goes once this returns, so the copy must be on disk and equal to it.
        const struct timespec times[2] = {sourceStatus.st_atim, sourceStatus.st_mtim};
        if (::futimens(out.get(), times) != 0 || ::fsync(out.get()) != 0 ||
            !sameContent(in.get(), out.get(), copyStatus.st_size))
            return false;
    }
    // close() reports the write errors some file systems keep until then.
    if (::close(out.release()) != 0)
        return false;
    if (::rename(temporary.constData(), to.constData()) != 0)
        return false;
    renamed = true;
    if (mode == ReplaceCopy::ForMove) {
        UniqueFd folderFd(
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folderFd.get() >= 0)
            ::fsync(folderFd.get());
    }
    return true;
}

} // namespace tavrin
