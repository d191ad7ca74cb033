// SPDX-License-Identifier: MIT
#include "engine/jpegdecoder.h"

#include <QFile>
#include <QImageReader>
#include <QSysInfo>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace tavrin {

namespace {

// Larger files are left to Qt's reader, which streams them instead of holding them whole.
constexpr qint64 maxFileBytes = qint64(256) * 1024 * 1024;
// Rows asked of libjpeg at once: it decodes a band of rows (an MCU row) at a time anyway.
constexpr int rowsPerRead = 16;

// QImage::Format_RGB32 in memory: 0xffRRGGBB words.
constexpr J_COLOR_SPACE rgb32Space =
    QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;

// One decode's libjpeg state. libjpeg reports an error by calling error_exit, which must not
// return: it jumps back to the setjmp of the step below that called libjpeg. Those steps are
// plain C-like functions holding no C++ objects, so the jump skips no destructor; everything
// that owns resources lives in decodeJpeg, outside the jump.
struct Session
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    const KeepDecoding* keepDecoding;
    bool cancelled;
};

Session* sessionOf(j_common_ptr info)
{
    return static_cast<Session*>(info->client_data);
}

void leaveOnError(j_common_ptr info)
{
    std::longjmp(sessionOf(info)->jump, 1);
}

// Warnings (data cut short, a damaged segment) leave a usable picture; nothing is printed.
void ignoreMessage(j_common_ptr)
{}

// libjpeg calls this before every band of rows and between the input passes of a progressive
// file, the places where a decode can stop cleanly.
void checkCancel(j_common_ptr info)
{
    Session* session = sessionOf(info);
    const KeepDecoding& keepDecoding = *session->keepDecoding;
    if (keepDecoding && !keepDecoding()) {
        session->cancelled = true;
        std::longjmp(session->jump, 1);
    }
}

// Creates the decompressor, reads the header and sets the output scale and colours. False on a
// libjpeg error.
bool openSession(Session* session, const unsigned char* bytes, unsigned long size,
                 unsigned denominator, long memoryLimit)
{
    if (setjmp(session->jump))
        return false;
    jpeg_create_decompress(&session->info);
    session->info.progress = &session->progress;
    // A progressive file holds the whole image's coefficients; a small file claiming a huge
    // size must fail here, not exhaust the memory.
    if (memoryLimit > 0)
        session->info.mem->max_memory_to_use = memoryLimit;
    jpeg_mem_src(&session->info, bytes, size);
    if (jpeg_read_header(&session->info, TRUE) != JPEG_HEADER_OK)
        return false;
    session->info.scale_num = 1;
    session->info.scale_denom = denominator;
    session->info.out_color_space = rgb32Space;
    jpeg_calc_output_dimensions(&session->info);
    return true;
}

// Decodes every row into `bits`, `bytesPerLine` apart, counting them in `scanlines`. False on a
// libjpeg error or when the decode was stopped.
bool readRows(Session* session, unsigned char* bits, qsizetype bytesPerLine, int* scanlines)
{
    if (setjmp(session->jump))
        return false;
    jpeg_decompress_struct* info = &session->info;
    jpeg_start_decompress(info);
    while (info->output_scanline < info->output_height) {
        JSAMPROW rows[rowsPerRead];
        const JDIMENSION first = info->output_scanline;
        JDIMENSION count = 0;
        while (count < rowsPerRead && first + count < info->output_height) {
            rows[count] = bits + qsizetype(first + count) * bytesPerLine;
            ++count;
        }
        const JDIMENSION read = jpeg_read_scanlines(info, rows, count);
        // A memory source never suspends; no progress would loop for ever.
        if (read == 0)
            return false;
        *scanlines += int(read);
    }
    jpeg_finish_decompress(info);
    return true;
}

bool convertsToRgb(J_COLOR_SPACE space)
{
    return space == JCS_YCbCr || space == JCS_GRAYSCALE || space == JCS_RGB;
}

// Ends the libjpeg session however decodeJpeg leaves; safe on a session never created.
struct SessionGuard
{
    Session* session;
    ~SessionGuard() { jpeg_destroy_decompress(&session->info); }
};

} // namespace

JpegDecode decodeJpeg(const QString& path, int denominator, const KeepDecoding& keepDecoding)
{
    JpegDecode result;
    if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8)
        return result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxFileBytes)
        return result;
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        return result;

    Session session{};
    session.info.err = jpeg_std_error(&session.errors);
    session.errors.error_exit = &leaveOnError;
    session.errors.output_message = &ignoreMessage;
    session.info.client_data = &session;
    session.progress.progress_monitor = &checkCancel;
    session.keepDecoding = &keepDecoding;
    const SessionGuard guard{&session};

    // The limit Qt's reader keeps to (in MiB; 0 for none) holds here too.
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    const bool opened =
        openSession(&session, reinterpret_cast<const unsigned char*>(data.constData()),
                    static_cast<unsigned long>(data.size()), unsigned(denominator), long(limit));
    if (!opened)
        return result;
    result.fullSize = QSize(int(session.info.image_width), int(session.info.image_height));
    // CMYK and YCCK have no RGB output in libjpeg; Qt's reader converts them itself.
    if (!convertsToRgb(session.info.jpeg_color_space))
        return result;

    const QSize outputSize(int(session.info.output_width), int(session.info.output_height));
    if (limit > 0 && qint64(outputSize.width()) * outputSize.height() * 4 > limit)
        return result;
    QImage image(outputSize, QImage::Format_RGB32);
    if (image.isNull())
        return result;
    int scanlines = 0;
    const bool done = readRows(&session, image.bits(), image.bytesPerLine(), &scanlines);
    result.scanlines = scanlines;
    if (session.cancelled) {
        result.status = JpegDecode::Cancelled;
    } else if (done) {
        result.status = JpegDecode::Decoded;
        result.image = std::move(image);
    }
    return result;
}

} // namespace tavrin
