// SPDX-License-Identifier: MIT
#pragma once

#include "model/objectcache.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

namespace desktop {

// A decoded full image. A file too large for memory is decoded smaller, so the image keeps the
// file's own pixel size beside it for what the user is told; a file that does not decode keeps
// the decoder's reason instead.
class FullImage final : public QImage
{
public:
    FullImage() = default;
    FullImage(const QImage& image, QSize fullSize) : QImage(image), originalSize(fullSize) {}
    static FullImage failed(const QString& reason);

    // The file's pixel size; empty when the file does not decode.
    QSize fullSize() const { return originalSize; }
    // Why the file did not decode; empty when it did, or when its decode was stopped.
    QString failure() const { return failureReason; }

private:
    QSize originalSize{0, 0};
    QString failureReason;
};

// Decodes the file at `path` as stored, without EXIF auto-rotation: the program applies the
// file's rotation itself. An image whose pixels would take more than `maxBytes`, or more than the
// toolkit allows one image, is decoded at the largest size of the same aspect ratio that fits.
// A file that does not decode, even so scaled, gives a null image with the reason. Any thread.
FullImage readFullImage(const QString& path, qint64 maxBytes);

// readFullImage for showing within `box` (device pixels): an image larger than the box is
// decoded smaller, but never below the size it is shown at within the box, so it looks the same.
// A JPEG is decoded at 1/2, 1/4 or 1/8 scale, which is also faster. When `cancel` turns true the
// decode stops (a JPEG between two rows, other formats at their next read) and gives a null
// image. Any thread.
FullImage readDisplayImage(const QString& path, QSize box, qint64 maxBytes,
                           const std::atomic<bool>* cancel = nullptr);

// Whether `image` shows within `box` as sharply as the whole file would.
bool coversBox(const FullImage& image, QSize box);

// The file's pixel size read from its header, without decoding; 0 x 0 when it has none.
QSize imageFileSize(const QString& path);

// `image`, decoded from a file of `fullSize` pixels (maybe smaller), scaled smoothly to the size
// the whole file takes within `box` with its aspect ratio; with `enlarge`, small images grow to
// fill it. So a smaller decode is shown at the very size the full one would be. Any thread.
QImage fittedImage(const QImage& image, QSize fullSize, QSize box, bool enlarge);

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

    // No image is decoded for the cache larger than this.
    qint64 maxImageBytes() const { return budget; }

private:
    qint64 budget;
};

} // namespace desktop
