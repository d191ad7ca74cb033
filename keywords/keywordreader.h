// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace keywords {

// The two names a file's XMP sidecar goes by beside it: photo.jpg.xmp and photo.xmp.
enum class SidecarName
{
    WithSuffix,
    BaseName,
};

QString sidecarPath(const QString& imagePath, SidecarName name);

// The most metadata read from one image, and the largest sidecar read. Real files keep far
// less (a JPEG's XMP segment holds at most 64 KiB); parsing XMP takes about fifteen times its
// size in memory, so this bounds what one hostile file costs.
inline constexpr qint64 maxMetadataBytes = 8 * 1024 * 1024;

// What one file's keywords come to.
struct FileKeywords
{
    // Why nothing of the file may be applied (the file, its metadata or a sidecar could not be
    // read, or it holds more keywords than an item may); empty otherwise.
    QString error;
    // The tags to merge into the file's item, in order (see KeywordTags).
    QStringList tags;
    // Keywords that were skipped, one line per reason.
    QStringList skipped;
};

// Reads the keywords and rating of the image at `imagePath` (XMP dc:subject,
// lr:hierarchicalSubject, digiKam:TagsList, xmp:Rating, IPTC Keywords) and of its sidecars:
// photo.xmp, then photo.jpg.xmp, so that where both give a rating the one named for this file
// wins. Reads at most maxMetadataBytes from each; never writes anything. Any thread; calls are
// serialized (see ExivSession).
FileKeywords readFileKeywords(const QString& imagePath);

// The same for an image file's bytes and a sidecar's, without touching the disk: what the
// fuzzer drives. An empty `sidecar` is none.
FileKeywords readKeywordBytes(const QByteArray& image, const QByteArray& sidecar);

} // namespace keywords
