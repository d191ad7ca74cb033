// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

namespace tavrin {

// What decodeJpeg made of a file.
struct JpegDecode
{
    enum Status
    {
        // `image` holds the picture; a truncated file gives the rows it holds, the rest grey.
        Decoded,
        // The caller stopped it; `image` is null.
        Cancelled,
        // libjpeg could not decode the file (not a JPEG, a colour model it does not turn into
        // RGB, broken headers or data); `image` is null. Qt's reader may still manage.
        Refused,
    };

    Status status = Refused;
    QImage image;
    // The stored size from the header; empty when there is no readable header.
    QSize fullSize;
    // Rows of `image` decoded before the decode ended.
    int scanlines = 0;
};

// Asked between scanlines (and between the input passes of a progressive file) whether a
// decode is still wanted; false stops it there.
using KeepDecoding = std::function<bool()>;

// Decodes the JPEG at `path` with libjpeg at 1/`denominator` of each side (1, 2, 4 or 8; each
// side rounded up, as Qt's reader does), into an RGB32 image, as stored: no EXIF turn. Unlike
// Qt's reader it can be stopped half-way, so that a decode nobody waits for ends at once.
// Warnings (a truncated or slightly damaged file) are not failures; errors give Refused without
// a message, and so does a picture or a progressive file's working memory above Qt's image
// allocation limit. Any thread; no shared state.
JpegDecode decodeJpeg(const QString& path, int denominator,
                      const KeepDecoding& keepDecoding = KeepDecoding());

} // namespace tavrin
