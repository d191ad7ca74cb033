// SPDX-License-Identifier: MIT
#include "engine/fileutils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>

namespace tavrin {

bool isImageFile(const QString& name)
{
    // QFileInfo::suffix upper-cased, without building a QFileInfo and two strings per file: the
    // list tests every file of a walk.
    const QStringView fileName = QStringView(name).mid(name.lastIndexOf(u'/') + 1);
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    const QStringView suffix = fileName.mid(dot + 1);
    // ASCII is upper-cased here; other characters go to QChar::toUpper, which may still give a
    // letter of the suffixes (dotless i gives I).
    const auto upper = [](QChar c) {
        const char16_t unit = c.unicode();
        if (unit < 0x80)
            return unit >= u'a' && unit <= u'z' ? char16_t(unit - (u'a' - u'A')) : unit;
        return c.toUpper().unicode();
    };
    // JPEG and JPE name the same photos as JPG: file managers offer the program for image/jpeg.
    for (const char* accepted : {"JPG", "JPEG", "JPE", "PNG", "GIF", "BMP"}) {
        if (suffix.size() == qsizetype(std::strlen(accepted)) &&
            std::equal(suffix.begin(), suffix.end(), accepted,
                       [&upper](QChar c, char letter) { return upper(c) == char16_t(letter); }))
            return true;
    }
    return false;
}

QString whyNotListed(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    if (!isImageFile(info.fileName()))
        return QStringLiteral("not a JPG, PNG, GIF or BMP image");
    if (!isVisibleName(info.fileName()))
        return QStringLiteral("names starting with \".\", \"_\" or \",\" are not listed");
    if (info.size() == 0)
        return QStringLiteral("the file is empty");
    return QString();
}

bool isVisibleName(QStringView name)
{
    if (name.isEmpty())
        return false;
    const QChar first = name.front();
    return first != u'.' && first != u'_' && first != u',';
}

QString canonicalPath(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

QString fileNameOf(const QString& path)
{
    // What QFileInfo::fileName gives, without building a QFileInfo for every listed file.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool mkdirPath(const QString& path)
{
    if (QDir::isRelativePath(path))
        return QDir().mkdir(path);
    return QDir(QStringLiteral("/")).mkdir(path);
}

bool mkdirPrivate(const QString& path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
}

} // namespace tavrin
