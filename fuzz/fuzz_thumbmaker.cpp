// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes as an image file to ThumbMaker::make. The first byte picks the rotation
// and a small box; the rest is the source file. A thumbnail must fit its box, and a second call
// must find the stored one. The image allocation limit is lowered so that no decode can reach the
// run's malloc limit.
#include "engine/thumbstore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using tavrin::ThumbMaker;

namespace {

// Well below the -malloc_limit_mb=256 the fuzz script runs with.
constexpr int imageAllocationLimitMb = 64;

struct Paths
{
    QTemporaryDir dir;
    QString source = dir.filePath(QStringLiteral("source.jpg"));
    QString thumb = dir.filePath(QStringLiteral("thumb.jpg"));
};

const Paths& paths()
{
    static const Paths instance;
    return instance;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "thumbnail invariant broken: %s\n", what);
        std::abort();
    }
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return bytes;
}

// A BMP whose header claims another size than its pixels fill: no checksum guards it, so it
// reaches the decoder's allocation.
QByteArray bmpClaiming(const QByteArray& bmp, qint32 width, qint32 height)
{
    QByteArray patched = bmp;
    qToLittleEndian(width, patched.data() + 18);
    qToLittleEndian(height, patched.data() + 22);
    return patched;
}

bool writeSeeds(const char* dirName)
{
    QImage image(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, (x + y) * 3));
    }
    const QByteArray bmp = encoded(image, "bmp");
    const struct
    {
        const char* name;
        char control;
        QByteArray bytes;
        bool decodes; // false: may or may not
    } seeds[] = {
        {"jpeg", 0x40, encoded(image, "jpg"), true},
        {"jpeg-turned", 0x21, encoded(image.scaled(400, 300), "jpg"), true},
        {"png", 0x12, encoded(image, "png"), true},
        // Qt reads GIF but cannot write it: a 1 by 1 image made by hand.
        {"gif", 0x33,
         QByteArray::fromHex("47494638396101000100800000ffffff00000021f90401000000002c"
                             "00000000010001000002024401003b"),
         true},
        {"bmp", 0x0a, bmp, true},
        {"bmp-huge", 0x0b, bmpClaiming(bmp, 30000, 30000), false},
        {"bmp-large-short", 0x0b, bmpClaiming(bmp, 3000, 2000), false},
        {"truncated-png", 0x10, encoded(image, "png").left(60), false},
        {"text", 0x00, QByteArray("not an image"), false},
    };
    const QDir dir(QString::fromLocal8Bit(dirName));
    for (const auto& seed : seeds) {
        // A seed meant to decode that does not would leave the decoders unexercised.
        if (seed.decodes && QImage::fromData(seed.bytes).isNull())
            return false;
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
    QImageReader::setAllocationLimit(imageAllocationLimitMb);
    // Every damaged input makes the decoders warn; the log would drown the fuzzer's own.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int rotation = data[0] & 3;
    const unsigned boxWidth = 1 + ((data[0] >> 2) & 7) * 9;
    const unsigned boxHeight = 1 + (data[0] >> 5) * 9;

    QFile source(paths().source);
    if (!source.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        source.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1)) !=
            qint64(size - 1))
        std::abort();
    source.close();
    QFile::remove(paths().thumb);

    ThumbMaker maker(paths().source);
    QImage image;
    unsigned width = 0;
    unsigned height = 0;
    const int result =
        maker.make(paths().thumb, &image, rotation, boxWidth, boxHeight, &width, &height);
    check(result == ThumbMaker::Built || result == ThumbMaker::SourceUnreadable,
          "a first call found a thumbnail");
    if (result == ThumbMaker::SourceUnreadable) {
        check(image.isNull(), "an unreadable source gave an image");
        check(!QFile::exists(paths().thumb), "an unreadable source stored a thumbnail");
        return 0;
    }
    check(width == unsigned(image.width()) && height == unsigned(image.height()),
          "reported size differs from the image");
    // The box is fitted before the turn, so the turned thumbnail fits the box as asked.
    check(width <= boxWidth && height <= boxHeight, "thumbnail larger than its box");

    // A stored thumbnail is found again; without an out image nothing is loaded.
    check(maker.make(paths().thumb, nullptr, rotation, boxWidth, boxHeight) ==
              (QFile::exists(paths().thumb) ? ThumbMaker::UsedExisting : ThumbMaker::Built),
          "second call without an image");
    QImage again;
    const int second = maker.make(paths().thumb, &again, rotation, boxWidth, boxHeight);
    check(second == ThumbMaker::UsedExisting || second == ThumbMaker::Built, "second call failed");
    return 0;
}
