// SPDX-License-Identifier: MIT
#include "keywords/keywordreader.h"

#include "keywords/exivsession.h"
#include "keywords/imageheader.h"
#include "keywords/keywordmap.h"
#include "keywords/xmpfile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <exiv2/exiv2.hpp>
#include <string>

namespace keywords {

namespace {

// The XMP properties that hold keywords, in the order they are read. lr:hierarchicalSubject
// separates levels with "|", digiKam:TagsList with "/".
constexpr const char* keywordProperties[] = {
    "Xmp.dc.subject",
    "Xmp.lr.hierarchicalSubject",
    "Xmp.digiKam.TagsList",
};
constexpr char ratingProperty[] = "Xmp.xmp.Rating";
// ESC % G: the IPTC envelope's mark for UTF-8.
constexpr char iptcUtf8[] = "\x1b%G";

void readXmp(const Exiv2::XmpData& xmp, KeywordTags& tags)
{
    for (const char* property : keywordProperties) {
        for (const std::string& value : propertyValues(xmp, property))
            tags.addKeyword(value, TextEncoding::Utf8);
    }
    for (const std::string& value : propertyValues(xmp, ratingProperty))
        tags.setRating(value);
}

void readIptc(const Exiv2::IptcData& iptc, KeywordTags& tags)
{
    bool declaresUtf8 = false;
    for (const Exiv2::Iptcdatum& datum : iptc) {
        if (datum.record() == Exiv2::IptcDataSets::envelope &&
            datum.tag() == Exiv2::IptcDataSets::CharacterSet)
            declaresUtf8 = datum.toString() == iptcUtf8;
    }
    const TextEncoding encoding = declaresUtf8 ? TextEncoding::Utf8 : TextEncoding::Utf8OrLatin1;
    for (const Exiv2::Iptcdatum& datum : iptc) {
        if (datum.record() == Exiv2::IptcDataSets::application2 &&
            datum.tag() == Exiv2::IptcDataSets::Keywords)
            tags.addKeyword(datum.toString(), encoding);
    }
}

// Reads the keywords of the image on `device` into `tags`; why not, when it cannot.
QString readImage(QIODevice& device, KeywordTags& tags)
{
    const ImageHeader header = readImageHeader(device, maxMetadataBytes);
    if (!header.error.isEmpty() || header.bytes.isEmpty())
        return header.error;
    try {
        const auto image = Exiv2::ImageFactory::open(
            reinterpret_cast<const Exiv2::byte*>(header.bytes.constData()),
            long(header.bytes.size()));
        image->readMetadata();
        readIptc(image->iptcData(), tags);
        // Exiv2 drops a packet it cannot parse with no more than a log line.
        if (image->xmpData().empty() && !image->xmpPacket().empty()) {
            Exiv2::XmpData parsed;
            if (Exiv2::XmpParser::decode(parsed, image->xmpPacket()) != 0)
                return QStringLiteral("its XMP packet is not valid XMP");
        }
        readXmp(image->xmpData(), tags);
    } catch (const std::exception& error) {
        return QStringLiteral("its metadata cannot be read: ") + exivFailure(error);
    }
    return QString();
}

// Reads the keywords of a sidecar's bytes into `tags`; why not, when it cannot.
QString readSidecar(const QByteArray& packet, KeywordTags& tags)
{
    if (packet.size() > maxMetadataBytes)
        return sidecarTooLarge();
    Exiv2::XmpData xmp;
    const QString why = decodeXmp(packet, xmp);
    if (!why.isEmpty())
        return why;
    readXmp(xmp, tags);
    return QString();
}

// The file's result once every source is read.
FileKeywords finish(const KeywordTags& tags, const QString& error)
{
    FileKeywords result;
    result.skipped = tags.skipped();
    if (!error.isEmpty()) {
        result.error = error;
    } else if (tags.isOverfull()) {
        result.error = QStringLiteral("it holds more than %1 distinct keywords, more than an "
                                      "item may hold")
                           .arg(tavrin::FileItemRecord::maxTagCount);
    } else {
        result.tags = tags.tags();
    }
    return result;
}

} // namespace

QString sidecarPath(const QString& imagePath, SidecarName name)
{
    if (name == SidecarName::WithSuffix)
        return imagePath + QStringLiteral(".xmp");
    // The folder part as given, so that the sidecar is named the way the image is.
    const QFileInfo image(imagePath);
    return imagePath.left(imagePath.size() - image.fileName().size()) + image.completeBaseName() +
           QStringLiteral(".xmp");
}

FileKeywords readFileKeywords(const QString& imagePath)
{
    const ExivSession session;
    KeywordTags tags;
    QFile image(imagePath);
    if (!image.open(QIODevice::ReadOnly))
        return finish(tags, image.errorString());
    QString error = readImage(image, tags);
    // A read that failed looks like a file cut short; the device knows better.
    if (image.error() != QFileDevice::NoError)
        error = image.errorString();
    for (const SidecarName name : {SidecarName::BaseName, SidecarName::WithSuffix}) {
        if (!error.isEmpty())
            break;
        const QString path = sidecarPath(imagePath, name);
        if (!QFileInfo::exists(path))
            continue;
        QByteArray packet;
        error = readXmpFile(path, packet);
        if (error.isEmpty())
            error = readSidecar(packet, tags);
        if (!error.isEmpty())
            error = QFileInfo(path).fileName() + QStringLiteral(": ") + error;
    }
    return finish(tags, error);
}

FileKeywords readKeywordBytes(const QByteArray& image, const QByteArray& sidecar)
{
    const ExivSession session;
    KeywordTags tags;
    QBuffer device;
    device.setData(image);
    device.open(QIODevice::ReadOnly);
    QString error = readImage(device, tags);
    if (error.isEmpty() && !sidecar.isEmpty())
        error = readSidecar(sidecar, tags);
    return finish(tags, error);
}

} // namespace keywords
