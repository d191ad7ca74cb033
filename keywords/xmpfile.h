// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <exiv2/xmp_exiv2.hpp>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// XMP packets and the sidecar files that hold them, for the reader and the writer. Every call
// that reaches Exiv2 must run inside an ExivSession. Failures come back as a reason; empty
// means success.
namespace keywords {

// Why a sidecar larger than maxMetadataBytes is not read.
QString sidecarTooLarge();

// Reads the sidecar at `path` whole: it must be a regular file (a FIFO or device would never
// end) of at most maxMetadataBytes. `mode` gets its permission bits.
QString readXmpFile(const QString& path, QByteArray& packet, mode_t* mode = nullptr);

// Gives `path` the content `packet` in one step: a new file takes the name once written whole
// (and fails when another appeared meanwhile); with `replace`, an existing file is replaced by a
// rename, its permission bits kept as `mode`, so that a failure at any point leaves it whole.
// Never writes through the old file.
QString writeXmpFile(const QString& path, const QByteArray& packet, mode_t mode, bool replace);

QString decodeXmp(const QByteArray& packet, Exiv2::XmpData& xmp);
// An empty `xmp` gives a packet that holds no property, still valid XMP.
QString encodeXmp(const Exiv2::XmpData& xmp, QByteArray& packet);

// The items of every property named `key` ("Xmp.dc.subject"); an array's items, or a simple
// property's one value, as some programs write keywords.
std::vector<std::string> propertyValues(const Exiv2::XmpData& xmp, std::string_view key);

} // namespace keywords
