// SPDX-License-Identifier: MIT
#include "engine/fileutils.h"

#include "engine/folderstats.h"
#include "engine/uniquefd.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

qint64 CheckedFile::checkedRead(char* buffer, qint64 count)
{
    const qint64 got = read(buffer, count);
    if (got != count)
        throw Error("checkedRead read");
    return got;
}

namespace tavrin {

bool isImageFile(const QString& name)
{
    // QFileInfo::suffix upper-cased, without building a QFileInfo and two strings per file: the
    // list tests every file of a walk.
    const QStringView fileName = QStringView(name).mid(name.lastIndexOf(u'/') + 1);
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView suffix = fileName.mid(dot + 1);
    // ASCII is upper-cased here; other characters go to QChar::toUpper, which may still give a
    // letter of the suffixes (dotless i gives I).
    const auto upper = [](QChar c) {
        const char16_t unit = c.unicode();
        if (unit < 0x80)
            return unit >= u'a' && unit <= u'z' ? char16_t(unit - (u'a' - u'A')) : unit;
        return c.toUpper().unicode();
    };
    // JPEG and JPE name the same photos as JPG: file managers offer the program for image/jpeg.
    for (const char* accepted : {"JPG", "JPEG", "JPE", "PNG", "GIF", "BMP"}) {
        if (suffix.size() == qsizetype(std::strlen(accepted)) &&
            std::equal(suffix.begin(), suffix.end(), accepted,
                       [&upper](QChar c, char letter) { return upper(c) == char16_t(letter); }))
            return true;
    }
    return false;
}

QString whyNotListed(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    if (!isImageFile(info.fileName()))
        return QStringLiteral("not a JPG, PNG, GIF or BMP image");
    if (!isVisibleName(info.fileName()))
        return QStringLiteral("names starting with \".\", \"_\" or \",\" are not listed");
    if (info.size() == 0)
        return QStringLiteral("the file is empty");
    return QString();
}

namespace {

bool isVisible(QStringView name)
{
    if (name.isEmpty())
        return false;
    const QChar first = name.front();
    return first != u'.' && first != u'_' && first != u',';
}

} // namespace

bool isVisibleName(const QString& name)
{
    return isVisible(name);
}

QString canonicalPath(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

QString fileNameOf(const QString& path)
{
    // What QFileInfo::fileName gives, without building a QFileInfo for every listed file.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool mkdirPath(const QString& path)
{
    if (QDir::isRelativePath(path))
        return QDir().mkdir(path);
    return QDir(QStringLiteral("/")).mkdir(path);
}

bool mkdirPrivate(const QString& path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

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

// Whether a raw entry name is one the walk lists without `includeAllNames`: what isVisible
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
    if (!found.isEmpty())
        advance();
    return found;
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
                acceptLinkTarget(QFileInfo(path).canonicalFilePath()))
                return;
        } else if (S_ISREG(status.st_mode) && status.st_size > 0 &&
                   childPath(folder.prefix, entry.rawName.c_str(), path)) {
            // Folders are entered once and never through a link, so a file found here under
            // its own name has a path no other file of the walk has.
            current = std::move(path);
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
    if (name.startsWith(u'.') || (!includeAllNames && !isVisible(name)))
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

namespace {

quint16 read16(const uchar* bytes, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<quint16>(bytes) : qFromLittleEndian<quint16>(bytes);
}

quint32 read32(const uchar* bytes, bool bigEndian)
{
    return bigEndian ? qFromBigEndian<quint32>(bytes) : qFromLittleEndian<quint32>(bytes);
}

void check(bool condition)
{
    if (!condition)
        throw CheckedFile::Error("assert failed");
}

int rotationOfOrientation(quint16 orientation)
{
    switch (orientation) {
    case 3:
        return 2;
    case 6:
        return 1;
    case 8:
        return 3;
    default:
        return 0;
    }
}

constexpr quint16 orientationTag = 0x0112;

// Markers between the start of image and the EXIF segment that carry no length.
bool isStandalone(uchar marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// A frame header (SOF0 to SOF15, not DHT, JPG or DAC), the scan or the end of the image: the
// metadata segments come before all of these.
bool endsMetadata(uchar marker)
{
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    return frame || marker == 0xDA || marker == 0xD9;
}

// Editors write JFIF (APP0), ICC profiles (APP2), XMP (another APP1) or comments before the EXIF
// segment, so the segments are walked until it is found. The walk stops at the image data, and
// after a number of segments and bytes that no real header comes near, so that a hostile file
// costs little. Returns the file offset of the TIFF header.
qint64 findExifTiffHeader(CheckedFile& file)
{
    constexpr int maxSegments = 64;
    constexpr qint64 maxHeaderBytes = 1 << 20;
    std::array<uchar, 2> bytes;
    file.checkedRead(reinterpret_cast<char*>(bytes.data()), bytes.size());
    check(bytes[0] == 0xFF && bytes[1] == 0xD8);
    for (int segment = 0; segment < maxSegments && file.pos() < maxHeaderBytes; ++segment) {
        file.checkedRead(reinterpret_cast<char*>(bytes.data()), 1);
        check(bytes[0] == 0xFF);
        uchar marker = 0xFF;
        // Any number of 0xFF may pad the space before a marker.
        for (int fill = 0; marker == 0xFF && fill < maxSegments; ++fill)
            file.checkedRead(reinterpret_cast<char*>(&marker), 1);
        check(marker != 0xFF && marker != 0x00 && !endsMetadata(marker));
        if (isStandalone(marker))
            continue;
        file.checkedRead(reinterpret_cast<char*>(bytes.data()), bytes.size());
        const quint16 length = qFromBigEndian<quint16>(bytes.data());
        check(length >= 2);
        const qint64 payload = file.pos();
        constexpr qint64 exifIdLength = 6;
        if (marker == 0xE1 && length >= 2 + exifIdLength) {
            std::array<uchar, exifIdLength> id;
            file.checkedRead(reinterpret_cast<char*>(id.data()), id.size());
            if (std::equal(id.begin(), id.end(), "Exif\0\0"))
                return payload + exifIdLength;
        }
        if (!file.seek(payload + length - 2))
            throw CheckedFile::Error("seek failed");
    }
    throw CheckedFile::Error("assert failed");
}

int readRotation(CheckedFile& file)
{
    if (!file.open(QIODevice::ReadOnly))
        throw CheckedFile::Error("Can't open file");
    const qint64 tiffHeader = findExifTiffHeader(file);
    if (!file.seek(tiffHeader))
        throw CheckedFile::Error("seek failed");
    std::array<uchar, 8> header;
    file.checkedRead(reinterpret_cast<char*>(header.data()), header.size());

    bool bigEndian = false;
    if (header[0] == 'M' && header[1] == 'M')
        bigEndian = true;
    else if (header[0] != 'I' || header[1] != 'I')
        throw CheckedFile::Error("Can't detect endianess of file");
    check(read16(&header[2], bigEndian) == 42);

    // A hostile offset only seeks past the end; the read after it then comes back short.
    const quint32 directoryOffset = read32(&header[4], bigEndian);
    if (!file.seek(qint64(directoryOffset) + tiffHeader))
        throw CheckedFile::Error("seek failed");

    std::array<uchar, 2> countBytes;
    file.checkedRead(reinterpret_cast<char*>(countBytes.data()), countBytes.size());
    const quint16 count = read16(countBytes.data(), bigEndian);
    for (quint16 i = 0; i < count; ++i) {
        std::array<uchar, 12> entry;
        file.checkedRead(reinterpret_cast<char*>(entry.data()), entry.size());
        if (read16(entry.data(), bigEndian) == orientationTag)
            return rotationOfOrientation(read16(&entry[8], bigEndian));
    }
    return -1;
}

} // namespace

int readExifRotation(const QString& path)
{
    try {
        CheckedFile file(path);
        return readRotation(file);
    } catch (const CheckedFile::Error&) {
        return -1;
    }
}

} // namespace tavrin
