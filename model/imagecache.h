// SPDX-License-Identifier: MIT
#pragma once

#include "model/objectcache.h"

#include <QImage>
#include <QSize>
#include <QString>

namespace desktop {

// A decoded full image. A file too large for memory is decoded smaller, so the image keeps the
// file's own pixel size beside it for what the user is told.
class FullImage final : public QImage
{
public:
    FullImage() = default;
    FullImage(const QImage& image, QSize fullSize) : QImage(image), originalSize(fullSize) {}

    // The file's pixel size; empty when the file does not decode.
    QSize fullSize() const { return originalSize; }

private:
    QSize originalSize{0, 0};
};

// Decodes the file at `path` as stored, without EXIF auto-rotation: the program applies the
// file's rotation itself. An image whose pixels would take more than `maxBytes`, or more than the
// toolkit allows one image, is decoded at the largest size of the same aspect ratio that fits.
// A file that does not decode, even so scaled, gives a null image. Any thread.
FullImage readFullImage(const QString& path, qint64 maxBytes);

struct FullImageMaker
{
    FullImage* operator()(const QString& path) const;

    qint64 maxBytes;
};

// Full images by file path, kept for the image views and the preloading of the next image.
// Bounded by the number of idle images and by their bytes: no image is decoded larger than the
// byte budget, and idle images beyond it are dropped, released longest ago first; a null image
// is cached like any other. GUI thread only.
class ImageCache final : public ObjectCache<QString, FullImage, FullImageMaker>
{
public:
    ImageCache(int capacity, qint64 budget);
};

} // namespace desktop
