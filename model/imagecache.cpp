// SPDX-License-Identifier: MIT
#include "model/imagecache.h"

#include "engine/jpegdecoder.h"
#include "engine/thumbstore.h"

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <vector>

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

// A file whose reads fail once `cancel` is set, so that a decode no longer wanted ends early.
class CancellableFile final : public QFile
{
public:
    CancellableFile(const QString& path, const std::atomic<bool>* cancel)
        : QFile(path), cancel(cancel)
    {}

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return -1;
        return QFile::readData(data, maxSize);
    }

private:
    const std::atomic<bool>* cancel;
};

// The decoded image, or a null one with the reason in `failure`.
QImage read(const QString& path, QSize scaledSize, const std::atomic<bool>* cancel,
            QString& failure)
{
    CancellableFile file(path, cancel);
    if (!file.open(QIODevice::ReadOnly)) {
        failure = file.errorString();
        return QImage();
    }
    QImageReader reader(&file);
    reader.setAutoTransform(false);
    if (scaledSize.isValid())
        reader.setScaledSize(scaledSize);
    QImage image = reader.read();
    // A cut-off read still yields an image, its missing part filled in: not this file's.
    if (cancel && cancel->load())
        return QImage();
    if (image.isNull())
        failure = reader.errorString();
    return image;
}

// The size `fullSize` takes within `box`, never enlarged.
QSize shownSize(QSize fullSize, QSize box)
{
    quint32 width = 0;
    quint32 height = 0;
    tavrin::fitSize(quint32(fullSize.width()), quint32(fullSize.height()),
                    quint32(std::max(box.width(), 1)), quint32(std::max(box.height(), 1)), width,
                    height, false);
    return QSize(int(width), int(height));
}

// What to decode a file of `fullSize` at to show it within `box`. The JPEG reader scales by
// eighths while it decodes: halving, quartering or eighthing exactly costs no resampling after.
QSize displayDecodeSize(QSize fullSize, QSize box, bool jpeg)
{
    const QSize shown = shownSize(fullSize, box);
    if (shown.width() >= fullSize.width() || shown.height() >= fullSize.height())
        return fullSize;
    if (!jpeg)
        return shown;
    QSize decoded = fullSize;
    for (int denominator = 2; denominator <= 8; denominator *= 2) {
        const QSize scaled((fullSize.width() + denominator - 1) / denominator,
                           (fullSize.height() + denominator - 1) / denominator);
        if (scaled.width() < shown.width() || scaled.height() < shown.height())
            break;
        decoded = scaled;
    }
    return decoded;
}

// The reduction libjpeg decodes a file of `fullSize` at to give `target`; 0 for none.
int jpegDenominator(QSize fullSize, QSize target)
{
    for (const int denominator : {1, 2, 4, 8}) {
        if (QSize((fullSize.width() + denominator - 1) / denominator,
                  (fullSize.height() + denominator - 1) / denominator) == target)
            return denominator;
    }
    return 0;
}

FullImage readImage(const QString& path, QSize box, qint64 maxBytes,
                    const std::atomic<bool>* cancel)
{
    // The toolkit refuses any single image above its allocation limit (in MiB; 0 for none).
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    if (limit > 0)
        maxBytes = std::min(maxBytes, limit);

    QSize fullSize;
    QImage::Format format = QImage::Format_Invalid;
    bool jpeg = false;
    {
        QImageReader header(path);
        header.setAutoTransform(false);
        fullSize = header.size();
        format = header.imageFormat();
        jpeg = header.format() == "jpeg";
    }
    QSize target = fullSize;
    if (!fullSize.isEmpty() && box.isValid())
        target = displayDecodeSize(fullSize, box, jpeg);

    // Qt's reader cannot be stopped once it decodes; libjpeg, driven here, stops between rows,
    // so that a step never waits for a decode it no longer wants. Qt's reader still takes what
    // libjpeg refuses, and sizes only it can scale to.
    const int denominator = jpeg ? jpegDenominator(fullSize, target) : 0;
    if (denominator != 0 && decodedBytes(target, format) <= maxBytes) {
        const tavrin::JpegDecode decoded = tavrin::decodeJpeg(path, denominator, [cancel] {
            return !cancel || !cancel->load(std::memory_order_relaxed);
        });
        if (decoded.status == tavrin::JpegDecode::Decoded)
            return FullImage(decoded.image, fullSize);
        if (decoded.status == tavrin::JpegDecode::Cancelled)
            return FullImage();
    }
    if (cancel && cancel->load())
        return FullImage();
    QString failure;
    if (fullSize.isEmpty() || (target == fullSize && decodedBytes(fullSize, format) <= maxBytes)) {
        const QImage image = read(path, QSize(), cancel, failure);
        return image.isNull() ? FullImage::failed(failure) : FullImage(image, image.size());
    }

    // A scaled decode may pass through a larger intermediate image (JPEG scales in eighths),
    // which the toolkit can refuse as too large; a somewhat smaller target then gets through.
    if (decodedBytes(target, format) > maxBytes)
        target = fittedSize(fullSize, format, maxBytes);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QImage image = read(path, target, cancel, failure);
        if (!image.isNull())
            return FullImage(image, fullSize);
        if (cancel && cancel->load())
            return FullImage();
        target = target.scaled(target * 0.9, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    }
    return FullImage::failed(failure);
}

// How each pixel of a side `target` long covers a side `source` long (target <= source): the
// first source pixel it takes from and the share of each, in 4096ths that add up to 4096.
struct AreaTaps
{
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> offset;
    std::vector<int> weights;
};

constexpr int tapOne = 4096;
constexpr int tapShift = 12;

AreaTaps areaTaps(int source, int target)
{
    AreaTaps taps;
    const double scale = double(source) / target;
    for (int i = 0; i < target; ++i) {
        const double start = i * scale;
        const double end = std::min(double(source), (i + 1) * scale);
        const int first = std::min(source - 1, int(start));
        const int last = std::clamp(int(std::ceil(end)) - 1, first, source - 1);
        const int offset = int(taps.weights.size());
        int total = 0;
        for (int s = first; s <= last; ++s) {
            const double overlap = std::min(end, s + 1.0) - std::max(start, double(s));
            const int weight = int(std::lround(std::max(overlap, 0.0) / scale * tapOne));
            taps.weights.push_back(weight);
            total += weight;
        }
        taps.weights[offset] += tapOne - total;
        taps.first.push_back(first);
        taps.count.push_back(last - first + 1);
        taps.offset.push_back(offset);
    }
    return taps;
}

// `image` (RGB32) shrunk to `size` by averaging the area each new pixel covers, as Qt's smooth
// scaling does, but on the calling thread alone. Qt spreads its scaling over a pool whose
// threads take the priority of whichever thread first needed them; once a low-priority
// background job has started them, a picture the user waits for can stall behind anything
// else the machine runs.
QImage shrunkImage(const QImage& image, QSize size)
{
    const AreaTaps across = areaTaps(image.width(), size.width());
    const AreaTaps down = areaTaps(image.height(), size.height());

    // Across first, into rows of the new width.
    QImage narrow(size.width(), image.height(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(narrow.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const QRgb* from = in + across.first[x];
            const int* weight = across.weights.data() + across.offset[x];
            int red = tapOne / 2;
            int green = tapOne / 2;
            int blue = tapOne / 2;
            for (int i = 0; i < across.count[x]; ++i) {
                red += weight[i] * qRed(from[i]);
                green += weight[i] * qGreen(from[i]);
                blue += weight[i] * qBlue(from[i]);
            }
            out[x] = qRgb(red >> tapShift, green >> tapShift, blue >> tapShift);
        }
    }

    QImage shrunk(size, QImage::Format_RGB32);
    std::vector<int> sums(size_t(size.width()) * 3);
    for (int y = 0; y < size.height(); ++y) {
        std::fill(sums.begin(), sums.end(), tapOne / 2);
        const int* weight = down.weights.data() + down.offset[y];
        for (int i = 0; i < down.count[y]; ++i) {
            const auto* in =
                reinterpret_cast<const QRgb*>(narrow.constScanLine(down.first[y] + i));
            for (int x = 0; x < size.width(); ++x) {
                sums[3 * x] += weight[i] * qRed(in[x]);
                sums[3 * x + 1] += weight[i] * qGreen(in[x]);
                sums[3 * x + 2] += weight[i] * qBlue(in[x]);
            }
        }
        auto* out = reinterpret_cast<QRgb*>(shrunk.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            out[x] = qRgb(sums[3 * x] >> tapShift, sums[3 * x + 1] >> tapShift,
                          sums[3 * x + 2] >> tapShift);
    }
    return shrunk;
}

} // namespace

FullImage FullImage::failed(const QString& reason)
{
    FullImage image;
    image.failureReason = reason;
    return image;
}

FullImage readFullImage(const QString& path, qint64 maxBytes)
{
    return readImage(path, QSize(), maxBytes, nullptr);
}

FullImage readDisplayImage(const QString& path, QSize box, qint64 maxBytes,
                           const std::atomic<bool>* cancel)
{
    return readImage(path, box, maxBytes, cancel);
}

bool coversBox(const FullImage& image, QSize box)
{
    if (image.isNull() || image.size() == image.fullSize())
        return true;
    const QSize shown = shownSize(image.fullSize(), box);
    // A decode rounds each side up, so a side one pixel short is rounding, not a smaller decode.
    return image.width() + 1 >= shown.width() && image.height() + 1 >= shown.height();
}

QSize imageFileSize(const QString& path)
{
    QImageReader header(path);
    header.setAutoTransform(false);
    const QSize size = header.size();
    return size.isValid() ? size : QSize(0, 0);
}

QImage fittedImage(const QImage& image, QSize fullSize, QSize box, bool enlarge)
{
    if (image.isNull())
        return QImage();
    if (fullSize.isEmpty())
        fullSize = image.size();
    quint32 width = 0;
    quint32 height = 0;
    tavrin::fitSize(quint32(fullSize.width()), quint32(fullSize.height()),
                    quint32(std::max(box.width(), 0)), quint32(std::max(box.height(), 0)), width,
                    height, enlarge);
    const QSize size{int(width), int(height)};
    // A decoded photo (RGB32, larger than shown) is shrunk here; the rest is rare and small.
    if (image.format() == QImage::Format_RGB32 && !size.isEmpty() && size != image.size() &&
        size.width() <= image.width() && size.height() <= image.height())
        return shrunkImage(image, size);
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

FullImage* FullImageMaker::operator()(const QString& path) const
{
    return new FullImage(readFullImage(path, maxBytes));
}

ImageCache::ImageCache(int capacity, qint64 budget)
    : ObjectCache(capacity, budget, &imageBytes, FullImageMaker{budget}), budget(budget)
{}

} // namespace desktop
