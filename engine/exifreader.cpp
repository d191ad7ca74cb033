// SPDX-License-Identifier: MIT
#include "engine/exifreader.h"

#include <QtEndian>

#include <algorithm>
#include <array>

qint64 CheckedFile::checkedRead(char* buffer, qint64 count)
{
    const qint64 got = read(buffer, count);
    if (got != count)
        throw Error("checkedRead read");
    return got;
}

namespace tavrin {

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
