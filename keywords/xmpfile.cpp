// SPDX-License-Identifier: MIT
#include "keywords/xmpfile.h"

#include "engine/filewrites.h"
#include "engine/uniquefd.h"
#include "keywords/exivsession.h"
#include "keywords/keywordreader.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keywords {

namespace {

// Carries XMP packets between files, byte arrays and Exiv2's property set. Reading and decoding
// lead from a path to properties, encoding and writing lead back, and the caller joins the steps,
// going on only while the returned reason is empty. The file functions work on open descriptors
// and take their reasons from errno, while the Exiv2 functions turn exceptions and error codes
// into the same kind of text.
QString systemError()
{
    // errno must still be that of the failed call, so nothing that may change it can come between
    // the failure and this line.
    return QString::fromLocal8Bit(std::strerror(errno));
}

// What an empty property set is written as: a packet with no property.
constexpr char emptyPacket[] =
    "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

bool writeAll(int fd, const QByteArray& bytes)
{
    // A write may take only part of the bytes: if 6 of 10 go out, the next turn starts at offset 6
    // with 4 left. An interrupted call is simply repeated.
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t step =
            ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (step < 0 && errno == EINTR)
            continue;
        // A step of zero counts as failure too, since repeating it might never end.
        if (step <= 0)
            return false;
        written += step;
    }
    return true;
}

} // namespace

QString sidecarTooLarge()
{
    return QStringLiteral("it is larger than the %1 MiB a sidecar is read up to")
        .arg(maxMetadataBytes / (1024 * 1024));
}

QString readXmpFile(const QString& path, QByteArray& packet, mode_t* mode)
{
    // Not blocking, so that opening a FIFO returns at once, to be refused below.
    const tavrin::UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0)
        return systemError();
    // The checks use the open descriptor, so they hold for the very file read below even if the
    // path is given to another one meanwhile.
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("not a regular file");
    // Tested before the buffer is sized, so the limit also bounds the memory taken.
    if (status.st_size > maxMetadataBytes)
        return sidecarTooLarge();
    if (mode)
        *mode = status.st_mode & 07777;
    // One byte more than the file had shows that it grew meanwhile.
    packet.resize(qsizetype(status.st_size) + 1);
    // A file of 100 bytes gets a buffer of 101: normally 100 are filled and the next read returns
    // 0. A filled 101st byte means growth and is refused, while a file that shrank is accepted
    // with the bytes found.
    qsizetype filled = 0;
    while (filled < packet.size()) {
        const ssize_t step =
            ::read(fd.get(), packet.data() + filled, size_t(packet.size() - filled));
        if (step < 0 && errno == EINTR)
            continue;
        if (step < 0)
            return systemError();
        if (step == 0)
            break;
        filled += step;
    }
    if (filled == packet.size())
        return QStringLiteral("it changed while it was read");
    packet.truncate(filled);
    return QString();
}

QString writeXmpFile(const QString& path, const QByteArray& packet, mode_t mode, bool replace)
{
    tavrin::PendingFile file(path, replace ? mode : 0666);
    if (file.handle() < 0)
        return QStringLiteral("cannot make a file beside it: ") + systemError();
    // The pending file's mode passed through the umask; an updated sidecar keeps its own.
    if (replace && ::fchmod(file.handle(), mode) != 0)
        return systemError();
    if (!writeAll(file.handle(), packet))
        return systemError();
    // The rename replaces the old sidecar, so the new one must be on the disk first.
    if (replace && ::fsync(file.handle()) != 0)
        return systemError();
    // Cleared so that a commit refused without a system error is not explained by an older errno;
    // zero is then reported like EEXIST, as a name already taken.
    errno = 0;
    if (!file.commit(replace ? tavrin::PendingFile::Existing::Replace
                             : tavrin::PendingFile::Existing::Keep)) {
        return errno == 0 || errno == EEXIST ? QStringLiteral("another program made it meanwhile")
                                             : systemError();
    }
    return QString();
}

QString decodeXmp(const QByteArray& packet, Exiv2::XmpData& xmp)
{
    // Exiv2 may refuse a packet by a nonzero code or by an exception; only the exception has
    // details to add to the reason.
    try {
        if (Exiv2::XmpParser::decode(xmp, packet.toStdString()) == 0)
            return QString();
    } catch (const std::exception& error) {
        return QStringLiteral("not valid XMP: ") + exivFailure(error);
    }
    return QStringLiteral("not valid XMP");
}

QString encodeXmp(const Exiv2::XmpData& xmp, QByteArray& packet)
{
    // An update can end here when the sidecar held nothing but the replaced properties and the
    // tags no longer fill any of them.
    if (xmp.empty()) {
        packet = QByteArray(emptyPacket) + '\n';
        return QString();
    }
    std::string encoded;
    try {
        if (Exiv2::XmpParser::encode(encoded, xmp, Exiv2::XmpParser::useCompactFormat) != 0)
            return QStringLiteral("Exiv2 could not write the XMP packet");
    } catch (const std::exception& error) {
        return QStringLiteral("Exiv2 could not write the XMP packet: ") + exivFailure(error);
    }
    packet = QByteArray::fromStdString(encoded) + '\n';
    return QString();
}

std::vector<std::string> propertyValues(const Exiv2::XmpData& xmp, std::string_view key)
{
    std::vector<std::string> values;
    // No stop at the first match: the values of repeated properties are gathered into one list, in
    // the order they are stored.
    for (const Exiv2::Xmpdatum& datum : xmp) {
        if (datum.key() != key)
            continue;
        const Exiv2::TypeId type = datum.typeId();
        // A simple property is not split: "a, b" comes back as one text, not as two keywords.
        if (type != Exiv2::xmpBag && type != Exiv2::xmpSeq && type != Exiv2::xmpAlt) {
            values.push_back(datum.toString());
            continue;
        }
        for (long i = 0; i < datum.count(); ++i)
            values.push_back(datum.toString(i));
    }
    return values;
}

} // namespace keywords
