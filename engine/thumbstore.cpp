// SPDX-License-Identifier: MIT
#include "engine/thumbstore.h"

#include "engine/engine.h"
#include "engine/fileutils.h"
#include "engine/filewrites.h"
#include "engine/records.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <utility>

namespace tavrin {

namespace {

// Qt applies a JPEG's EXIF orientation on its own unless told not to; the catalogue's rotation
// is the only turn a thumbnail may get.
void openUnturned(QImageReader& reader, const QString& path)
{
    reader.setFileName(path);
    reader.setAutoTransform(false);
}

bool readImage(const QString& path, QImage& image)
{
    QImageReader reader;
    openUnturned(reader, path);
    QImage loaded;
    if (!reader.read(&loaded))
        return false;
    image = std::move(loaded);
    return true;
}

// A thumbnail shows what its photo shows, so only the user may read it, like the photos the
// user keeps private.
constexpr mode_t thumbnailMode = 0600;

// Writes a file that takes its name once whole, so that a reader never finds half a JPEG. An
// existing thumbnail is kept: it is damaged ones only that make() removes. An unsaved thumbnail
// is only built again next time, so failure is not reported.
void saveImage(const QImage& image, const QString& path)
{
    PendingFile pending(path, thumbnailMode);
    QFile file;
    if (pending.handle() < 0 ||
        !file.open(pending.handle(), QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return;
    QImageWriter writer(&file, QFileInfo(path).suffix().toLatin1());
    const bool written = writer.write(image) && file.flush();
    file.close();
    if (written)
        pending.commit(PendingFile::Existing::Keep);
}

constexpr int fullScale = 8;

// Qt's JPEG reader decodes a scaled size in the DCT domain at the number of eighths that just
// covers it, rounding each side up; it gives exactly `eighths` only when no side is asked for
// more than size * eighths / 8 rounded down. Asking for more makes it decode one step larger
// and scale back, which costs more than the pixel gained.
QSize decodedSizeAt(const QSize& fullSize, int eighths)
{
    return QSize(int(qint64(fullSize.width()) * eighths / fullScale),
                 int(qint64(fullSize.height()) * eighths / fullScale));
}

void report(const QImage& image, unsigned* width, unsigned* height)
{
    if (width)
        *width = unsigned(image.width());
    if (height)
        *height = unsigned(image.height());
}

} // namespace

QString thumbsDir()
{
    // catalogueDir() is empty when the folder cannot be made, and names a file when one stands
    // in its place; "/thumbs" after either is no place for thumbnails.
    const QString catalogue = catalogueDir();
    if (catalogue.isEmpty() || !QFileInfo(catalogue).isDir())
        return QString();
    return catalogue + QStringLiteral("/thumbs");
}

void makeThumbsDir()
{
    const QString dir = thumbsDir();
    if (dir.isEmpty())
        return;
    mkdirPrivate(dir);
    // Where thumbnails are written without a name, a crash leaves nothing; elsewhere a program
    // killed mid-write leaves its temporary, removed here at the next start. The folder may hold
    // a great many thumbnails, so it is read only where that can have happened.
    if (!canMakeUnnamedFiles(dir))
        removeStaleTemporaries(dir, QDateTime::currentSecsSinceEpoch());
}

QString thumbPath(const QString& hash, int rotation, unsigned width, unsigned height)
{
    return thumbPathIn(thumbsDir(), hash, rotation, width, height);
}

QString thumbPathIn(const QString& dir, const QString& hash, int rotation, unsigned width,
                    unsigned height)
{
    // The catalogue can be edited by hand, so a hash read from it is checked before it goes
    // into a file name: anything but a SHA-1's hex digits could name a file elsewhere.
    if (!QDir::isAbsolutePath(dir) || !isValidContentHash(hash))
        return QString();
    return dir + u'/' + hash + u'.' + QString::number(width) + u'x' + QString::number(height) +
           u'.' + QString::number(rotation * 90) + QStringLiteral(".jpg");
}

void fitSize(quint32 sourceWidth, quint32 sourceHeight, quint32 boxWidth, quint32 boxHeight,
             quint32& width, quint32& height, bool enlarge)
{
    const bool fits = sourceWidth <= boxWidth && sourceHeight <= boxHeight;
    if ((fits && !enlarge) || sourceWidth == 0 || sourceHeight == 0) {
        width = sourceWidth;
        height = sourceHeight;
        return;
    }
    // The scale is the smaller of the two box-to-source ratios. Worked out on integers, so the
    // side that sets it meets the box exactly instead of losing a pixel to rounding.
    if (quint64(boxWidth) * sourceHeight <= quint64(boxHeight) * sourceWidth) {
        width = boxWidth;
        height = quint32(quint64(sourceHeight) * boxWidth / sourceWidth);
    } else {
        width = quint32(quint64(sourceWidth) * boxHeight / sourceHeight);
        height = boxHeight;
    }
}

int decodeEighths(const QSize& fullSize, const QSize& fitted, bool reducible)
{
    if (!reducible)
        return fullScale;
    // 7/8 is left out: with this reader it decodes no faster than every pixel.
    for (const int eighths : {1, 2, 3, 4, 5, 6}) {
        const QSize decoded = decodedSizeAt(fullSize, eighths);
        if (decoded.width() >= std::max(fitted.width(), 1) &&
            decoded.height() >= std::max(fitted.height(), 1))
            return eighths;
    }
    return fullScale;
}

ThumbMaker::ThumbMaker(const QString& sourcePath) : sourcePath(sourcePath)
{}

int ThumbMaker::make(const QString& thumbPath, QImage* image, int rotation, unsigned boxWidth,
                     unsigned boxHeight, unsigned* width, unsigned* height)
{
    // No name, no thumbnail: thumbPath() gives none for a hash it cannot trust or when there is
    // no thumbnail folder, and then nothing is read or written.
    if (thumbPath.isEmpty())
        return SourceUnreadable;
    if (QFileInfo::exists(thumbPath)) {
        if (!image)
            return UsedExisting;
        if (readImage(thumbPath, *image)) {
            report(*image, width, height);
            return UsedExisting;
        }
        // Damaged: the new thumbnail takes its place, and a thumbnail is only ever written where
        // none exists.
        QFile::remove(thumbPath);
    }

    QImageReader reader;
    if (fullSize.isEmpty() && !probe(reader))
        return SourceUnreadable;
    // Fit the box as it stands before the turn, so that the turned thumbnail fits as asked.
    const QSize box = rotatedSize(rotation, int(boxWidth), int(boxHeight));
    quint32 fittedWidth = 0;
    quint32 fittedHeight = 0;
    fitSize(quint32(fullSize.width()), quint32(fullSize.height()), quint32(box.width()),
            quint32(box.height()), fittedWidth, fittedHeight, false);
    const QSize fitted{int(fittedWidth), int(fittedHeight)};

    const int eighths = decodeEighths(fullSize, fitted, reducible);
    if (source.isNull() || sourceEighths < eighths) {
        // A kept source with less detail still serves when the file can no longer be decoded.
        if (!decode(reader, eighths) && source.isNull())
            return SourceUnreadable;
    }

    QImage thumb = rotateImage(
        source.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), qint16(rotation));
    saveImage(thumb, thumbPath);
    report(thumb, width, height);
    if (image)
        *image = std::move(thumb);
    return Built;
}

bool ThumbMaker::probe(QImageReader& reader)
{
    openUnturned(reader, sourcePath);
    fullSize = reader.size();
    const QByteArray format = reader.format();
    reducible = format == "jpeg" || format == "jpg";
    if (fullSize.isValid())
        return true;
    // No size in the header: the decoded image tells it.
    reducible = false;
    if (!decode(reader, fullScale))
        return false;
    fullSize = source.size();
    return true;
}

bool ThumbMaker::decode(QImageReader& reader, int eighths)
{
    if (reader.fileName().isEmpty())
        openUnturned(reader, sourcePath);
    if (eighths < fullScale)
        reader.setScaledSize(decodedSizeAt(fullSize, eighths));
    QImage decoded;
    if (!reader.read(&decoded))
        return false;
    source = std::move(decoded);
    sourceEighths = eighths;
    return true;
}

} // namespace tavrin
