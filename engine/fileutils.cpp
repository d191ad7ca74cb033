// SPDX-License-Identifier: MIT
#include "engine/fileutils.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QtEndian>

#include <array>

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
    const QString suffix = QFileInfo(name).suffix().toUpper();
    return suffix == u"JPG" || suffix == u"PNG" || suffix == u"GIF" || suffix == u"BMP";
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

FileIterator::FileIterator(const QString& path, bool includeAllNames, bool recursive)
    : includeAllNames(includeAllNames)
{
    const QFileInfo info(path);
    if (info.isFile()) {
        current = info.canonicalFilePath();
        return;
    }
    walking = true;
    dirIterator = std::make_unique<QDirIterator>(path, recursive ? QDirIterator::Subdirectories
                                                                 : QDirIterator::NoIteratorFlags);
    advance();
}

FileIterator::~FileIterator() = default;

QString FileIterator::next()
{
    QString found = current;
    if (!found.isEmpty())
        advance();
    return found;
}

void FileIterator::advance()
{
    current.clear();
    if (!walking)
        return;
    while (dirIterator->hasNext()) {
        dirIterator->next();
        // The iterator's QFileInfo carries the entry type from the directory listing, so only
        // the size costs a stat; names are taken as views to spare allocations per entry.
        const QFileInfo info = dirIterator->fileInfo();
        const QString path = info.filePath();
        const qsizetype slash = path.lastIndexOf(u'/');
        const QStringView name = QStringView(path).mid(slash + 1);
        if ((!includeAllNames && !isVisible(name)) || !info.isFile() || info.size() <= 0)
            continue;
        if (slash < 0 || info.isSymLink()) {
            current = info.canonicalFilePath();
        } else {
            // Entries of the root folder "/" come as "/name".
            const QString& prefix = canonicalFolderPrefix(QStringView(path).left(qMax(slash, 1)));
            if (!prefix.isEmpty())
                current = prefix + name;
        }
        // A file that vanished mid-walk has no canonical path; an empty current would end the
        // walk.
        if (!current.isEmpty())
            return;
    }
}

const QString& FileIterator::canonicalFolderPrefix(QStringView folder)
{
    if (folder != lastFolder) {
        lastFolder = folder.toString();
        lastFolderPrefix = QFileInfo(lastFolder).canonicalFilePath();
        if (!lastFolderPrefix.isEmpty() && !lastFolderPrefix.endsWith(u'/'))
            lastFolderPrefix += u'/';
    }
    return lastFolderPrefix;
}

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
    // Only a file this call created may be removed after a failure: an existing destination may
    // be a device or data that is not ours to delete. Unbuffered, so a full disk fails the write
    // that hits it.
    QFile out(destination);
    const bool created =
        out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered);
    if (!created && !out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const bool copied = copyContent(in, out);
    out.close();
    // close() clears an earlier write error when it succeeds, so its own error is checked apart.
    const bool ok = copied && out.error() == QFileDevice::NoError;
    if (!ok && created)
        out.remove();
    return ok;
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

// The TIFF header of an EXIF segment starts at this file offset when the segment comes first.
constexpr qint64 tiffHeaderOffset = 12;
constexpr quint16 orientationTag = 0x0112;

int readRotation(CheckedFile& file)
{
    if (!file.open(QIODevice::ReadOnly))
        throw CheckedFile::Error("Can't open file");
    std::array<uchar, 20> header;
    file.checkedRead(reinterpret_cast<char*>(header.data()), header.size());
    check(header[0] == 0xFF && header[1] == 0xD8 && header[2] == 0xFF && header[3] == 0xE1);
    check(header[6] == 'E' && header[7] == 'x' && header[8] == 'i' && header[9] == 'f');
    check(header[10] == 0 && header[11] == 0);

    bool bigEndian = false;
    if (header[12] == 'M' && header[13] == 'M')
        bigEndian = true;
    else if (header[12] != 'I' || header[13] != 'I')
        throw CheckedFile::Error("Can't detect endianess of file");
    check(read16(&header[14], bigEndian) == 42);

    // A hostile offset only seeks past the end; the read after it then comes back short.
    const quint32 directoryOffset = read32(&header[16], bigEndian);
    if (!file.seek(qint64(directoryOffset) + tiffHeaderOffset))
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
