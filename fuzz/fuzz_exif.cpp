// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes as a file to readExifRotation, which must answer -1..3 with bounded work.
// `fuzz_exif --write-seeds DIR` writes a small seed corpus of EXIF and non-EXIF JPEG headers,
// with the EXIF segment first or behind JFIF, ICC and XMP segments.
#include "engine/exifreader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A JPEG start whose first segment is EXIF APP1 with one directory: a maker entry, then the
// orientation as a SHORT.
QByteArray exifJpeg(bool bigEndian, quint16 orientation)
{
    QByteArray tiff;
    auto put16 = [&](quint16 v) {
        uchar b[2];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        tiff.append(reinterpret_cast<const char*>(b), 2);
    };
    auto put32 = [&](quint32 v) {
        uchar b[4];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        tiff.append(reinterpret_cast<const char*>(b), 4);
    };
    tiff.append(bigEndian ? "MM" : "II");
    put16(42);
    put32(8);
    put16(2);
    for (const quint16 tag : {quint16(0x010f), quint16(0x0112)}) {
        put16(tag);
        put16(3);
        put32(1);
        put16(tag == 0x0112 ? orientation : 0);
        put16(0);
    }
    put32(0);

    QByteArray jpeg = QByteArray::fromHex("ffd8ffe1");
    const quint16 length = quint16(2 + 6 + tiff.size());
    jpeg.append(char(length >> 8)).append(char(length & 0xff));
    return jpeg.append("Exif", 4).append(2, '\0').append(tiff).append("\xff\xd9", 2);
}

QByteArray segment(quint8 marker, const QByteArray& payload)
{
    const int length = int(payload.size()) + 2;
    QByteArray bytes("\xff", 1);
    bytes.append(char(marker)).append(char(length >> 8)).append(char(length & 0xff));
    return bytes.append(payload);
}

// `jpeg` with `segments` put between its start-of-image marker and its first segment.
QByteArray withSegmentsFirst(const QByteArray& jpeg, const QByteArray& segments)
{
    return jpeg.left(2) + segments + jpeg.mid(2);
}

bool writeSeed(const QDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool writeSeeds(const QString& path)
{
    const QDir dir(path);
    const QByteArray be6 = exifJpeg(true, 6);
    // What editors put before the EXIF segment: JFIF (APP0), an ICC profile (APP2), XMP (APP1).
    const QByteArray jfif = segment(0xE0, QByteArray::fromHex("4a46494600010100000100010000"));
    const QByteArray icc = segment(0xE2, QByteArray("ICC_PROFILE\0\x01\x01", 14) + "profile");
    const QByteArray xmp = segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0<x/>", 34));
    return writeSeed(dir, "exif-be-6", be6) && writeSeed(dir, "exif-le-8", exifJpeg(false, 8)) &&
           writeSeed(dir, "exif-be-3", exifJpeg(true, 3)) &&
           writeSeed(dir, "exif-le-1", exifJpeg(false, 1)) &&
           writeSeed(dir, "jfif",
                     QByteArray::fromHex("ffd8ffe000104a46494600010100000100010000ffd9")) &&
           writeSeed(dir, "truncated", be6.left(30)) &&
           writeSeed(dir, "jfif-exif", withSegmentsFirst(exifJpeg(false, 6), jfif)) &&
           writeSeed(dir, "jfif-icc-exif", withSegmentsFirst(be6, jfif + icc)) &&
           writeSeed(dir, "xmp-exif", withSegmentsFirst(exifJpeg(true, 8), xmp)) &&
           writeSeed(dir, "jfif-scan",
                     QByteArray::fromHex("ffd8") + jfif + segment(0xDA, "\x01\x01\x00") +
                         QByteArray::fromHex("ffd9")) &&
           writeSeed(dir, "long-length", QByteArray::fromHex("ffd8ffe0ffff4a464946") + be6.mid(2));
}

// One input file per process, reused for every run.
const QString& inputPath()
{
    static const QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("input.jpg"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (*argc >= 3 && std::strcmp((*argv)[1], "--write-seeds") == 0)
        std::exit(writeSeeds(QString::fromLocal8Bit((*argv)[2])) ? 0 : 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QFile file(inputPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();
    const int rotation = tavrin::readExifRotation(inputPath());
    if (rotation < -1 || rotation > 3)
        std::abort();
    return 0;
}
