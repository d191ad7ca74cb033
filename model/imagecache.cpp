// SPDX-License-Identifier: MIT
#include "model/imagecache.h"

#include <QImageReader>

namespace desktop {

QImage* FullImageMaker::operator()(const QString& path) const
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    return new QImage(reader.read());
}

} // namespace desktop
