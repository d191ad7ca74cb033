// SPDX-License-Identifier: MIT
#include "support/keywordsupport.h"

#include "support/testsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QtEndian>

#include <exiv2/exiv2.hpp>

namespace testsupport {

namespace {

// A 1 × 1 GIF; Qt writes none.
const char gifBytes[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                        "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00"
                        "\x02\x02\x44\x01\x00;";

// Each read() appends one item to the array, so the loop builds a single property with all items.
// An empty list adds no property at all, which differs from an empty bag.
void addBag(Exiv2::XmpData& xmp, const char* key, const QStringList& items)
{
    if (items.isEmpty())
        return;
    Exiv2::XmpArrayValue bag(Exiv2::xmpBag);
    for (const QString& item : items)
        bag.read(item.toStdString());
    xmp.add(Exiv2::XmpKey(key), &bag);
}

// Reads what the file already holds, adds the keywords and writes it back. Exiv2 reports errors by
// throwing; they end here as a warning and false, which makes writeKeywordImage() return an empty
// path.
bool embed(const QString& path, const KeywordFixture& keywords)
{
    try {
        const auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::XmpData& xmp = image->xmpData();
        addBag(xmp, "Xmp.dc.subject", keywords.subjects);
        addBag(xmp, "Xmp.lr.hierarchicalSubject", keywords.hierarchical);
        addBag(xmp, "Xmp.digiKam.TagsList", keywords.tagsList);
        if (!keywords.rating.isEmpty())
            xmp["Xmp.xmp.Rating"] = keywords.rating.toStdString();
        Exiv2::IptcData& iptc = image->iptcData();
        // The escape sequence that declares UTF-8. Without it the keyword bytes go in undeclared,
        // whatever their encoding.
        if (keywords.iptcDeclaresUtf8)
            iptc["Iptc.Envelope.CharacterSet"] = std::string("\x1b%G");
        // This dataset may repeat, so each keyword is added as an entry of its own; assigning by
        // key would overwrite the one before. The bytes are stored as given.
        for (const QByteArray& keyword : keywords.iptc) {
            Exiv2::StringValue value(keyword.toStdString());
            iptc.add(Exiv2::IptcKey("Iptc.Application2.Keywords"), &value);
        }
        image->writeMetadata();
    } catch (const std::exception& error) {
        qWarning("cannot write the fixture's metadata: %s", error.what());
        return false;
    }
    return true;
}

// The CRC-32 of PNG chunks, bit by bit: fixtures are small.
quint32 crc32Of(const QByteArray& bytes)
{
    // Starts with all bits set and is inverted at the end, as PNG requires; empty input therefore
    // gives 0.
    quint32 crc = 0xffffffff;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (crc & 1 ? 0xedb88320 : 0);
    }
    return ~crc;
}

// The length counts the data alone, while the checksum covers type and data. Six bytes of data
// give a length of 6, a checksum over 10 bytes and a chunk of 18.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    const QByteArray body = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32Of(body), crc.data());
    return chunk + body + crc;
}

QString bagXml(const char* property, const QStringList& items)
{
    if (items.isEmpty())
        return QString();
    QString xml = QStringLiteral("<%1><rdf:Bag>").arg(QLatin1String(property));
    // Escaping keeps a tag such as "a&b" well-formed. arg() is applied to each piece before it is
    // joined on, so a "%1" inside a tag stays as it is.
    for (const QString& item : items)
        xml += QStringLiteral("<rdf:li>%1</rdf:li>").arg(item.toHtmlEscaped());
    return xml + QStringLiteral("</rdf:Bag></%1>").arg(QLatin1String(property));
}

} // namespace

QString writeKeywordImage(const QString& path, const QString& format, int index,
                          const KeywordFixture& keywords)
{
    if (format == QLatin1String("gif")) {
        // The size is given because the data contains zero bytes; the 1 subtracted is the
        // literal's terminator. `keywords` is not used for this format.
        QByteArray gif(gifBytes, sizeof gifBytes - 1);
        // The comment extension makes every index's content its own.
        gif.insert(gif.size() - 1, "!\xfe\x04" + QByteArray::number(index).rightJustified(4, '0') +
                                       QByteArray(1, '\0'));
        writeFile(path, gif);
        return QFileInfo(path).canonicalFilePath();
    }
    QImage image(patternImageSize, QImage::Format_RGB32);
    image.fill(0xff203040);
    // Writes the low 16 bits of `index` as white or black pixels in row 8, at x = 0, 4, ... 60.
    // Index 5 turns x = 0 and x = 8 white. Indexes that differ only in higher bits give the same
    // picture.
    for (int bit = 0; bit < 16; ++bit)
        image.setPixel(bit * 4, 8, (index >> bit) & 1 ? 0xffffffff : 0xff000000);
    const QByteArray qtFormat = format == QLatin1String("jpg") ? "JPEG" : format.toLatin1();
    if (!image.save(path, qtFormat.constData()))
        return QString();
    // `iptcDeclaresUtf8` alone does not count: without any keyword or rating the file stays as Qt
    // wrote it.
    const bool hasMetadata = !keywords.subjects.isEmpty() || !keywords.hierarchical.isEmpty() ||
                             !keywords.tagsList.isEmpty() || !keywords.rating.isEmpty() ||
                             !keywords.iptc.isEmpty();
    if (hasMetadata && !embed(path, keywords))
        return QString();
    return QFileInfo(path).canonicalFilePath();
}

// Builds the packet from the same fixture that embed() writes into images, but leaves out the IPTC
// keywords. `extraProperties` is inserted unescaped, so it must be well-formed XML that uses the
// prefixes declared below.
QByteArray sidecarPacket(const KeywordFixture& keywords, const QString& extraProperties)
{
    QString body = bagXml("dc:subject", keywords.subjects) +
                   bagXml("lr:hierarchicalSubject", keywords.hierarchical) +
                   bagXml("digiKam:TagsList", keywords.tagsList);
    if (!keywords.rating.isEmpty())
        body += QStringLiteral("<xmp:Rating>%1</xmp:Rating>").arg(keywords.rating.toHtmlEscaped());
    return QStringLiteral("<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                          "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                          "<rdf:Description rdf:about=\"\"\n"
                          " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                          " xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\n"
                          " xmlns:digiKam=\"http://www.digikam.org/ns/1.0/\"\n"
                          " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                          " xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
                          " xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\"\n"
                          " xmlns:stEvt=\"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#\"\n"
                          " xmlns:tst=\"http://example.com/tavrin-test/1.0/\">\n"
                          "%1%2\n"
                          "</rdf:Description>\n"
                          "</rdf:RDF>\n"
                          "</x:xmpmeta>\n"
                          "<?xpacket end=\"w\"?>\n")
        .arg(body, extraProperties)
        .toUtf8();
}

// Reads the XMP back through the exiv2 command-line tool, which must be on the path. A tool that
// cannot start, runs longer than 60 seconds or exits with an error gives a warning and an empty
// map.
QMap<QString, QString> exivToolProperties(const QString& path)
{
    QProcess tool;
    tool.start(QStringLiteral("exiv2"), {QStringLiteral("-PXkv"), path});
    QMap<QString, QString> properties;
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        qWarning("exiv2 failed on %s: %s", qPrintable(path), tool.readAllStandardError().data());
        return properties;
    }
    const QList<QByteArray> lines = tool.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        // The key ends at the first space and the padding before the value is trimmed. Lines
        // without a space, such as the last empty one, are skipped.
        const qsizetype gap = line.indexOf(' ');
        if (gap > 0)
            properties.insert(QString::fromUtf8(line.left(gap)),
                              QString::fromUtf8(line.mid(gap).trimmed()));
    }
    return properties;
}

QByteArray withPngText(const QByteArray& png, const QByteArray& keyword, const QByteArray& text)
{
    // Signature (8) and the header chunk (25).
    constexpr qsizetype afterHeader = 8 + 25;
    // The five zero bytes end the keyword, set the compression flag and method to none, and end an
    // empty language tag and an empty translated keyword.
    const QByteArray chunk = pngChunk("iTXt", keyword + QByteArray(5, '\0') + text);
    return png.left(afterHeader) + chunk + png.mid(afterHeader);
}

QByteArray withJpegXmp(const QByteArray& jpeg, const QByteArray& packet)
{
    // 29 counts the identifier's 28 characters and its terminating zero, which belongs to the
    // signature.
    const QByteArray payload = QByteArray("http://ns.adobe.com/xap/1.0/", 29) + packet;
    QByteArray segment("\xff\xe1\0\0", 4);
    // The length field counts its own two bytes but not the marker. It has 16 bits, so the payload
    // may have at most 65533 bytes, which leaves 65504 for the packet.
    qToBigEndian(quint16(payload.size() + 2), segment.data() + 2);
    // The segment goes right after the two-byte start marker, ahead of the segments already there.
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

} // namespace testsupport
