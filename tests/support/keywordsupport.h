// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Fixtures for the keyword tests: small images and sidecars that carry keywords, written with
// Exiv2 as other photo programs would, and the `exiv2` tool as a reader independent of ours.
namespace testsupport {

// What a fixture carries, property by property; an empty list or text leaves a property out.
struct KeywordFixture
{
    QStringList subjects;     // Xmp.dc.subject
    QStringList hierarchical; // Xmp.lr.hierarchicalSubject
    QStringList tagsList;     // Xmp.digiKam.TagsList
    QString rating;           // Xmp.xmp.Rating
    // Iptc.Application2.Keywords, as bytes; only an image can hold them.
    QList<QByteArray> iptc;
    // The IPTC envelope declares UTF-8.
    bool iptcDeclaresUtf8 = false;
};

// A small image of `format` ("jpg", "png", "gif", "bmp") at `path` whose content differs for
// every `index`, with `keywords` written into it (JPEG and PNG only). The canonical path, or
// empty when it could not be made.
QString writeKeywordImage(const QString& path, const QString& format, int index,
                          const KeywordFixture& keywords = {});

// An XMP sidecar packet holding `keywords`' XMP properties and any `extraProperties`: whole RDF
// elements such as "<photoshop:City>Paris</photoshop:City>", in the namespaces the packet
// declares (dc, lr, digiKam, xmp, photoshop, xmpMM, stEvt, and tst for
// "http://example.com/tavrin-test/1.0/", which no program knows).
QByteArray sidecarPacket(const KeywordFixture& keywords, const QString& extraProperties = {});

// Every XMP property of the file at `path` as the exiv2 tool prints it, "Xmp.dc.subject" →
// "cat, dog"; empty when the tool fails.
QMap<QString, QString> exivToolProperties(const QString& path);

// The PNG `png` with an uncompressed iTXt chunk holding `text` under `keyword` put after its
// header chunk.
QByteArray withPngText(const QByteArray& png, const QByteArray& keyword, const QByteArray& text);

// `jpeg` with an XMP segment holding `packet` put after its start marker.
QByteArray withJpegXmp(const QByteArray& jpeg, const QByteArray& packet);

} // namespace testsupport
