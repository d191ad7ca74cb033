// SPDX-License-Identifier: MIT
#include "keywords/imageheader.h"

#include <QIODevice>
#include <QtEndian>

namespace keywords {

namespace {

constexpr QByteArrayView pngSignature("\x89PNG\r\n\x1a\n", 8);
// With its terminating NUL.
constexpr char jpegXmpSignature[] = "http://ns.adobe.com/xap/1.0/";
constexpr qint64 pngChunkFrame = 12; // length, type, CRC
constexpr quint32 maxPngChunkLength = 0x7fffffff;

// The PNG chunks the metadata reader takes: the header and the text chunks (XMP, and the IPTC
// and XMP profiles some tools keep in text). The rest, image data above all, is passed over.
bool isPngMetadataChunk(const QByteArray& type)
{
    for (const char* kept : {"IHDR", "tEXt", "zTXt", "iTXt"}) {
        if (type == kept)
            return true;
    }
    return false;
}

QString tooMuchMetadata(qint64 limit)
{
    return QStringLiteral("it holds more than %1 MiB of metadata, more than is read")
        .arg(limit / (1024 * 1024));
}

// Moves `size` bytes on; false when that passes the end.
bool skip(QIODevice& device, qint64 size)
{
    const qint64 target = device.pos() + size;
    return target <= device.size() && device.seek(target);
}

ImageHeader failed(ImageFormat format, const QString& why)
{
    return ImageHeader{format, QByteArray(), why};
}

// The JPEG segments the metadata reader takes: XMP (APP1 with the XMP signature) and IPTC (APP13,
// the Photoshop resources that hold it). EXIF, colour profiles and the rest are passed over.
bool isJpegMetadataSegment(quint8 code, const QByteArray& payloadStart)
{
    return code == 0xed ||
           (code == 0xe1 &&
            payloadStart.startsWith(QByteArrayView(jpegXmpSignature, sizeof jpegXmpSignature)));
}

ImageHeader readJpegHeader(QIODevice& device, qint64 limit)
{
    const QString damaged = QStringLiteral("its JPEG header is damaged or cut short");
    QByteArray header = device.read(2);
    for (;;) {
        QByteArray marker = device.read(2);
        if (marker.size() < 2 || quint8(marker[0]) != 0xff)
            return failed(ImageFormat::Jpeg, damaged);
        // Fill bytes: any number of 0xff before the marker's code.
        while (quint8(marker[1]) == 0xff) {
            const QByteArray next = device.read(1);
            if (next.isEmpty())
                return failed(ImageFormat::Jpeg, damaged);
            marker[1] = next[0];
        }
        const quint8 code = quint8(marker[1]);
        // Start of scan: the image data follows; end of image: nothing does.
        if (code == 0xda || code == 0xd9)
            break;
        // Markers without a segment: restart markers, TEM, a stray SOI.
        if ((code >= 0xd0 && code <= 0xd8) || code == 0x01)
            continue;
        const QByteArray length = device.read(2);
        if (length.size() < 2)
            return failed(ImageFormat::Jpeg, damaged);
        const qint64 payloadLength = qint64(qFromBigEndian<quint16>(length.constData())) - 2;
        if (payloadLength < 0)
            return failed(ImageFormat::Jpeg, damaged);
        const QByteArray payloadStart = device.peek(sizeof jpegXmpSignature);
        if (!isJpegMetadataSegment(code, payloadStart)) {
            if (!skip(device, payloadLength))
                return failed(ImageFormat::Jpeg, damaged);
            continue;
        }
        if (header.size() + 4 + payloadLength > limit)
            return failed(ImageFormat::Jpeg, tooMuchMetadata(limit));
        const QByteArray payload = device.read(payloadLength);
        if (payload.size() < payloadLength)
            return failed(ImageFormat::Jpeg, damaged);
        header += marker + length + payload;
    }
    header += QByteArray("\xff\xd9", 2);
    return ImageHeader{ImageFormat::Jpeg, header, QString()};
}

ImageHeader readPngHeader(QIODevice& device, qint64 limit)
{
    const QString damaged = QStringLiteral("its PNG metadata is damaged or cut short");
    const QByteArray end = QByteArray::fromHex("0000000049454e44ae426082");
    QByteArray header = device.read(pngSignature.size());
    for (;;) {
        const QByteArray frame = device.read(8);
        // A file cut short in its image data still has all its metadata before the cut.
        if (frame.size() < 8)
            break;
        const quint32 length = qFromBigEndian<quint32>(frame.constData());
        const QByteArray type = frame.mid(4);
        if (length > maxPngChunkLength)
            return failed(ImageFormat::Png, damaged);
        if (type == "IEND")
            break;
        if (!isPngMetadataChunk(type)) {
            if (!skip(device, qint64(length) + 4))
                break;
            continue;
        }
        if (header.size() + pngChunkFrame + qint64(length) > limit)
            return failed(ImageFormat::Png, tooMuchMetadata(limit));
        const QByteArray rest = device.read(qint64(length) + 4);
        if (rest.size() < qint64(length) + 4)
            return failed(ImageFormat::Png, damaged);
        header += frame + rest;
    }
    return ImageHeader{ImageFormat::Png, header + end, QString()};
}

} // namespace

ImageHeader readImageHeader(QIODevice& device, qint64 limit)
{
    const QByteArray start = device.peek(pngSignature.size());
    if (start.isEmpty())
        return failed(ImageFormat::Jpeg, QStringLiteral("the file is empty"));
    if (start.startsWith("\xff\xd8"))
        return readJpegHeader(device, limit);
    if (start == pngSignature)
        return readPngHeader(device, limit);
    if (start.startsWith("GIF87a") || start.startsWith("GIF89a"))
        return ImageHeader{ImageFormat::Gif, QByteArray(), QString()};
    if (start.startsWith("BM"))
        return ImageHeader{ImageFormat::Bmp, QByteArray(), QString()};
    return failed(ImageFormat::Jpeg, QStringLiteral("not a JPEG, PNG, GIF or BMP image"));
}

} // namespace keywords
