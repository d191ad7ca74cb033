// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QImageReader;

namespace tavrin {

// The folder of thumbnail files inside the catalogue directory; empty when there is no catalogue
// folder.
QString thumbsDir();
// Creates thumbsDir (one level, for its owner only); an existing folder keeps its permissions,
// and it or a failure is silently accepted. Without a catalogue folder it creates nothing. Where
// the folder takes no unnamed files, removes the temporaries that killed programs left there.
void makeThumbsDir();
// thumbsDir + "/" + hash + ".<width>x<height>.<degrees>.jpg": the box asked for, not the size
// stored, so that the name is known before the thumbnail is made. Empty, meaning no thumbnail,
// unless the hash is 40 lower-case hexadecimal digits and there is a thumbnail folder.
QString thumbPath(const QString& hash, int rotation, unsigned width, unsigned height);
// The same name inside a thumbnail folder the caller resolved once; empty as above, and when
// `dir` is not an absolute path.
QString thumbPathIn(const QString& dir, const QString& hash, int rotation, unsigned width,
                    unsigned height);
// The largest size with the source's aspect ratio that fits the box, each side truncated; a
// source that fits already keeps its size unless `enlarge` is set.
void fitSize(quint32 sourceWidth, quint32 sourceHeight, quint32 boxWidth, quint32 boxHeight,
             quint32& width, quint32& height, bool enlarge);

// The scale, in eighths of each side, at which a source of `fullSize` is decoded for a thumbnail
// of `fitted` size: the smallest the JPEG reader offers whose result still covers `fitted` on
// both sides, 8 (every pixel) when the source cannot be decoded reduced.
int decodeEighths(const QSize& fullSize, const QSize& fitted, bool reducible);

// Makes the thumbnails of one image file, or loads them when stored already; a thumbnail file is
// readable by its owner only and appears whole or not at all. Keeps the decoded
// source, and the scale it was decoded at, so that further boxes or rotations decode it again
// only when it no longer covers them. Uses no shared state: one thread at a time per maker, any
// number of makers at once.
class ThumbMaker final
{
public:
    enum Result
    {
        Built = 0,
        UsedExisting = 1,
        SourceUnreadable = 2,
    };

    explicit ThumbMaker(const QString& sourcePath);

    // Loads the thumbnail stored at `thumbPath` or builds and stores it; `image`, `width` and
    // `height` may be null. Returns a Result; an empty `thumbPath` (no thumbnail can be named)
    // gives SourceUnreadable without touching any file.
    int make(const QString& thumbPath, QImage* image, int rotation, unsigned boxWidth,
             unsigned boxHeight, unsigned* width = nullptr, unsigned* height = nullptr);
    // The size of the decoded source kept for further thumbnails; empty before the first decode.
    QSize decodedSize() const { return source.size(); }

private:
    // Reads the source's stored size and format; false when it is not a readable image.
    bool probe(QImageReader& reader);
    bool decode(QImageReader& reader, int eighths);

    QString sourcePath;
    QSize fullSize;
    bool reducible = false;
    QImage source;
    int sourceEighths = 0;
};

} // namespace tavrin
