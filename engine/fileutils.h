// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringView>

namespace tavrin {

// True for the suffixes JPG, JPEG, JPE, PNG, GIF and BMP in any letter case.
bool isImageFile(const QString& name);
// False for names the user hides from listings: empty, or starting with ".", "_" or ",".
bool isVisibleName(QStringView name);
// Why the file at `path` is not among the files a folder listing shows, as the end of a sentence
// ("not a JPG, PNG, GIF or BMP image"); empty when it would be listed.
QString whyNotListed(const QString& path);
// Absolute path with links resolved; empty when the path does not exist.
QString canonicalPath(const QString& path);
QString fileNameOf(const QString& path);
// Creates one directory level; false when it exists already or cannot be made.
bool mkdirPath(const QString& path);
// The same for a folder only its owner may use (0700, less what the umask takes). An existing
// folder keeps the permissions it has.
bool mkdirPrivate(const QString& path);

} // namespace tavrin
