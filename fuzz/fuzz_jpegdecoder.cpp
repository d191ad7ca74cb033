// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes as a JPEG file to decodeJpeg. The first byte picks the reduction and
// after how many checks the decode is stopped (0: never); the rest is the file. A decode that
// ends must say how: a picture of the reduced size with every row, or no picture. The image
// allocation limit is lowered so that no decode can reach the run's malloc limit.
#include "engine/jpegdecoder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using tavrin::decodeJpeg;
using tavrin::JpegDecode;

namespace {

// Well below the -malloc_limit_mb=256 the fuzz script runs with.
constexpr int imageAllocationLimitMb = 64;

// The temporary folder is made on the first call and stays until the process exits, so every run
// overwrites one file and parallel processes don't share it. The folder is declared before the
// path because the path is built from it.
const QString& sourcePath()
{
    static const QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("source.jpg"));
    return path;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "decoder invariant broken: %s\n", what);
        std::abort();
    }
}

QByteArray encoded(const QImage& image, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

bool writeSeeds(const char* dirName)
{
    QImage image(40, 30, QImage::Format_RGB32);
    // The factors keep each channel within a byte over the 40x30 picture: at most 234, 232 and
    // 204, so the gradients never wrap.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, (x + y) * 3));
    }
    const QByteArray baseline = encoded(image, false);
    // The control byte holds the reduction in its low two bits and the allowed checks above them.
    // 0x14 is 20, so 20 & 3 = 0 decodes at full size and 20 >> 2 = 5 lets five checks pass.
    const struct
    {
        const char* name;
        char control;
        QByteArray bytes;
    } seeds[] = {
        {"baseline", 0x00, baseline},
        {"baseline-quarter", 0x02, baseline},
        {"progressive-eighth", 0x03, encoded(image, true)},
        {"grey", 0x01, encoded(image.convertToFormat(QImage::Format_Grayscale8), false)},
        {"stopped", 0x14, encoded(image.scaled(400, 300), true)},
        {"truncated", 0x00, baseline.left(baseline.size() / 2)},
        {"text", 0x00, QByteArray("not an image")},
    };
    const QDir dir(QString::fromLocal8Bit(dirName));
    for (const auto& seed : seeds) {
        QFile file(dir.filePath(QLatin1String(seed.name)));
        const QByteArray bytes = seed.control + seed.bytes;
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (*argc >= 3 && std::strcmp((*argv)[1], "--write-seeds") == 0)
        std::exit(writeSeeds((*argv)[2]) ? 0 : 1);
    // The limit holds for the whole process, so setting it once before the first run is enough.
    QImageReader::setAllocationLimit(imageAllocationLimitMb);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without a control byte there is nothing to read, and size - 1 below would wrap around. A
    // single byte is accepted and gives an empty file.
    if (size < 1)
        return 0;
    // Gives 1, 2, 4 or 8; the remaining six bits allow 0 to 63 checks.
    const int denominator = 1 << (data[0] & 3);
    const int checksAllowed = data[0] >> 2;

    QFile source(sourcePath());
    // Truncating keeps the tail of a longer earlier input out of this one. A failed write aborts,
    // as the decoder would otherwise be judged on bytes that aren't this input.
    if (!source.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        source.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1)) !=
            qint64(size - 1))
        std::abort();
    // Closing flushes the buffered bytes before the decoder opens the file by its path.
    source.close();

    // Counts the calls of the callback, which returns true to let the decode go on. With five
    // checks allowed, the sixth call is the first to return false.
    int checks = 0;
    const JpegDecode decoded = decodeJpeg(sourcePath(), denominator, [&] {
        ++checks;
        return checksAllowed == 0 || checks <= checksAllowed;
    });
    switch (decoded.status) {
    case JpegDecode::Decoded: {
        const QSize full = decoded.fullSize;
        check(!decoded.image.isNull(), "decoded without a picture");
        // Each side is rounded up: a 40x30 picture at denominator 4 must come out as 10x8, since
        // (30 + 3) / 4 is 8.
        check(decoded.image.size() == QSize((full.width() + denominator - 1) / denominator,
                                            (full.height() + denominator - 1) / denominator),
              "picture not of the reduced size");
        check(decoded.scanlines == decoded.image.height(), "rows missing from a decoded picture");
        break;
    }
    case JpegDecode::Cancelled:
        // The count must stand exactly one past the allowance: a lower one means the decode
        // stopped before it was told to, a higher one that it asked again after being refused.
        check(checksAllowed > 0 && checks == checksAllowed + 1, "stopped unasked or late");
        check(decoded.image.isNull(), "a stopped decode gave a picture");
        break;
    case JpegDecode::Refused:
        check(decoded.image.isNull(), "a refused file gave a picture");
        break;
    }
    return 0;
}
