// SPDX-License-Identifier: MIT
#pragma once

#include "model/objectcache.h"

#include <QImage>
#include <QString>

namespace desktop {

// Decodes a full image as stored, without EXIF auto-rotation: the program applies the file's
// rotation itself. A file that does not decode gives a null image, cached like any other.
struct FullImageMaker
{
    QImage* operator()(const QString& path) const;
};

using ImageCache = ObjectCache<QString, QImage, FullImageMaker>;

} // namespace desktop
