// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the keyword reader: an image file (JPEG, PNG, GIF, BMP or anything)
// and a sidecar, split where the first two bytes say. Whatever they hold, the reader must give
// either an error and no tag, or tags that an item can hold, each a valid tag without control
// characters. The same bytes also go straight to the keyword and rating rules.
//
// Exiv2 comes from the system, built without coverage instrumentation or sanitizers: what is
// fuzzed with feedback is our own part (cutting out the metadata, the rules, the bounds), while
// Exiv2's parsers run as they do in the program, their crashes still caught.
// `fuzz_keywords --write-seeds DIR` writes a seed corpus: JPEGs with XMP and IPTC, a PNG with
// XMP, GIF and BMP starts, each with and without a sidecar.
#include "keywords/keywordmap.h"
#include "keywords/keywordreader.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

QByteArray bigEndian16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray packet(const QByteArray& properties)
{
    return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" "
           "xmlns:digiKam=\"http://www.digikam.org/ns/1.0/\" "
           "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\">" +
           properties + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

QByteArray keywordProperties()
{
    return "<dc:subject><rdf:Bag><rdf:li>cat</rdf:li><rdf:li>New York</rdf:li></rdf:Bag>"
           "</dc:subject><lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Europe|Paris</rdf:li>"
           "</rdf:Bag></lr:hierarchicalSubject><digiKam:TagsList><rdf:Seq><rdf:li>A/B</rdf:li>"
           "</rdf:Seq></digiKam:TagsList>";
}

QByteArray jpegSegment(quint8 marker, const QByteArray& payload)
{
    return QByteArray("\xff", 1) + char(marker) + bigEndian16(quint16(payload.size() + 2)) +
           payload;
}

// IPTC Keywords in Photoshop's image resources, as APP13 carries them.
QByteArray iptcSegment(bool declareUtf8)
{
    QByteArray iptc;
    if (declareUtf8)
        iptc += QByteArray("\x1c\x01\x5a", 3) + bigEndian16(3) + "\x1b%G";
    for (const QByteArray& keyword : {QByteArray("beach"), QByteArray("caf\xe9")})
        iptc += QByteArray("\x1c\x02\x19", 3) + bigEndian16(quint16(keyword.size())) + keyword;
    if (iptc.size() % 2)
        iptc += '\0';
    const QByteArray resource =
        QByteArray("8BIM\x04\x04\0\0", 8) + bigEndian32(quint32(iptc.size())) + iptc;
    return jpegSegment(0xed, QByteArray("Photoshop 3.0", 14) + resource);
}

QByteArray jpeg(const QByteArray& segments)
{
    return QByteArray("\xff\xd8", 2) +
           jpegSegment(0xe0, QByteArray("JFIF\0\1\1\0\0\1\0\1\0\0", 14)) + segments +
           QByteArray("\xff\xda\0\x02\xff\xd9", 6);
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    return bigEndian32(quint32(data.size())) + type + data + QByteArray(4, '\0');
}

QByteArray png(const QByteArray& xmp)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) +
           pngChunk("IHDR", QByteArray("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13)) +
           pngChunk("iTXt", QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + xmp) +
           pngChunk("IDAT", QByteArray(10, 'x')) + pngChunk("IEND", QByteArray());
}

// An input: the image's length in two little-endian bytes, the image, then the sidecar.
QByteArray input(const QByteArray& image, const QByteArray& sidecar)
{
    QByteArray length(2, '\0');
    qToLittleEndian(quint16(image.size()), length.data());
    return length + image + sidecar;
}

bool writeSeed(const QDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool writeSeeds(const QString& path)
{
    const QDir dir(path);
    const QByteArray xmpSegment = jpegSegment(
        0xe1, QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet(keywordProperties()));
    const QByteArray sidecar = packet("<dc:subject><rdf:Bag><rdf:li>side</rdf:li></rdf:Bag>"
                                      "</dc:subject>");
    return writeSeed(dir, "jpeg-xmp", input(jpeg(xmpSegment), {})) &&
           writeSeed(dir, "jpeg-iptc", input(jpeg(iptcSegment(false)), {})) &&
           writeSeed(dir, "jpeg-iptc-utf8", input(jpeg(iptcSegment(true) + xmpSegment), {})) &&
           writeSeed(dir, "jpeg-sidecar", input(jpeg({}), sidecar)) &&
           writeSeed(dir, "png-xmp", input(png(packet(keywordProperties())), {})) &&
           writeSeed(dir, "gif-sidecar",
                     input(QByteArray("GIF89a\1\0\1\0\0\0\0;", 14), sidecar)) &&
           writeSeed(dir, "bmp-sidecar", input(QByteArray("BM"), sidecar)) &&
           writeSeed(dir, "truncated", input(jpeg(xmpSegment).left(100), {}));
}

// Aborts unless every tag is one an item may hold and a keyword may give.
void checkTags(const QStringList& tags)
{
    if (tags.size() > tavrin::FileItemRecord::maxTagCount + 1)
        std::abort();
    for (const QString& tag : tags) {
        if (!tavrin::tagProblem(tag).isEmpty())
            std::abort();
        for (const QChar c : tag) {
            if (c.category() == QChar::Other_Control)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    if (*argc >= 3 && std::strcmp((*argv)[1], "--write-seeds") == 0)
        std::exit(writeSeeds(QString::fromLocal8Bit((*argv)[2])) ? 0 : 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const size_t imageSize = std::min<size_t>(qFromLittleEndian<quint16>(bytes), size - 2);
    const QByteArray image(bytes + 2, qsizetype(imageSize));
    const QByteArray sidecar(bytes + 2 + imageSize, qsizetype(size - 2 - imageSize));

    const keywords::FileKeywords found = keywords::readKeywordBytes(image, sidecar);
    if (!found.error.isEmpty() && !found.tags.isEmpty())
        std::abort();
    checkTags(found.tags);

    keywords::KeywordTags rules;
    const std::string_view text(sidecar.constData(), size_t(sidecar.size()));
    rules.addKeyword(text, keywords::TextEncoding::Utf8OrLatin1);
    rules.addKeyword(text, keywords::TextEncoding::Utf8);
    rules.setRating(text);
    checkTags(rules.tags());
    return 0;
}
