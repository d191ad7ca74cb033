// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>

#include <exception>

// A file whose checked read returns exactly the bytes asked for or throws. Only the EXIF reader
// uses it, and it catches every Error it throws.
class CheckedFile final : public QFile
{
public:
    class Error : public std::exception
    {
    public:
        explicit Error(const char* message) : message(message) {}
        const char* what() const noexcept override { return message; }

    private:
        const char* message;
    };

    using QFile::QFile;

    qint64 checkedRead(char* buffer, qint64 count);
};

namespace tavrin {

// Clockwise quarter turns (0 to 3) from the EXIF orientation of a JPEG, its EXIF segment found
// among the segments before the image data; -1 when the file has no such tag or cannot be read.
int readExifRotation(const QString& path);

} // namespace tavrin
