// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace keywords {

enum class ImageFormat
{
    Jpeg,
    Png,
    Gif,
    Bmp,
};

// The part of an image file that holds its keywords, cut out so that the metadata reader never
// sees image data, EXIF or more metadata than it may: for a JPEG, its XMP and IPTC segments
// before the image data, then an end marker; for a PNG, its header and text chunks, then an end
// chunk. Either is a file of its own that reads as the whole file's keywords. GIF and BMP files
// carry none that is read: their header is empty.
struct ImageHeader
{
    ImageFormat format = ImageFormat::Jpeg;
    QByteArray bytes;
    // Why there is no header: not one of the four formats, damaged or cut short where the
    // metadata lies, or more metadata than allowed. Empty on success.
    QString error;
};

// Reads the header from `device`, from its start, keeping at most `limit` bytes; reads only
// where metadata lies, skipping over image data. The device's own read errors are the caller's
// to ask.
ImageHeader readImageHeader(QIODevice& device, qint64 limit);

} // namespace keywords
