// SPDX-License-Identifier: MIT
#include "model/imagecache.h"

#include <QImageReader>

#include <algorithm>
#include <cmath>

namespace desktop {

namespace {

qint64 imageBytes(const FullImage& image)
{
    return image.sizeInBytes();
}

// What QImage allocates for `size`, rows padded to 32 bits. At least 32 bits a pixel are
// assumed: scaling converts palette and grey images to 32-bit colour.
qint64 decodedBytes(QSize size, QImage::Format format)
{
    const qint64 bitsPerPixel = std::max(32, int(QImage::toPixelFormat(format).bitsPerPixel()));
    return (size.width() * bitsPerPixel + 31) / 32 * 4 * size.height();
}

// The largest size with the aspect ratio of `size` whose pixels fit `maxBytes`.
QSize fittedSize(QSize size, QImage::Format format, qint64 maxBytes)
{
    double factor = std::sqrt(double(maxBytes) / double(decodedBytes(size, format)));
    for (;;) {
        const QSize fitted(std::max(1, int(size.width() * factor)),
                           std::max(1, int(size.height() * factor)));
        if (decodedBytes(fitted, format) <= maxBytes || fitted == QSize(1, 1))
            return fitted;
        factor *= 0.999;
    }
}

QImage read(const QString& path, QSize scaledSize)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    if (scaledSize.isValid())
        reader.setScaledSize(scaledSize);
    return reader.read();
}

} // namespace

FullImage readFullImage(const QString& path, qint64 maxBytes)
{
    // The toolkit refuses any single image above its allocation limit (in MiB; 0 for none).
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (limit > 0)
        maxBytes = std::min(maxBytes, limit);

    QSize fullSize;
    QImage::Format format = QImage::Format_Invalid;
    {
        const QImageReader header(path);
        fullSize = header.size();
        format = header.imageFormat();
    }
    if (fullSize.isEmpty() || decodedBytes(fullSize, format) <= maxBytes) {
        const QImage image = read(path, QSize());
        return image.isNull() ? FullImage() : FullImage(image, image.size());
    }

    // A scaled decode may pass through a larger intermediate image (JPEG scales in eighths),
    // which the toolkit can refuse as too large; a somewhat smaller target then gets through.
    QSize target = fittedSize(fullSize, format, maxBytes);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QImage image = read(path, target);
        if (!image.isNull())
            return FullImage(image, fullSize);
        target = target.scaled(target * 0.9, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    return FullImage();
}

FullImage* FullImageMaker::operator()(const QString& path) const
{
    return new FullImage(readFullImage(path, maxBytes));
}

ImageCache::ImageCache(int capacity, qint64 budget)
    : ObjectCache(capacity, budget, &imageBytes, FullImageMaker{budget})
{}

} // namespace desktop
