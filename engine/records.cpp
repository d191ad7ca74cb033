// SPDX-License-Identifier: MIT
#include "engine/records.h"

#include <QByteArray>
#include <QDataStream>
#include <QTransform>
#include <QtEndian>

#include <algorithm>

namespace tavrin {

namespace {

// Turns catalogue records into stored bytes and back, and edits the tags of an item. Each save
// writes a layout version and then its fields to a QDataStream; the matching load takes them in
// the same order through RecordReader, so the two must change together. RecordReader keeps its
// first failure instead of throwing, and loadRecord turns both that and a load's exception into
// false. The tag edits rely on the set's sort order: findKeyedTag and the "$" lookups jump to the
// first candidate with lower_bound. The edits leave `modified` alone, so updating it is up to the
// caller.
void writeTime(QDataStream& stream, const QDateTime& time)
{
    // Stored as the unsigned 32-bit seconds of the epoch, widened with zeros; 0 when invalid.
    const qint64 seconds = time.isValid() ? qint64(quint32(time.toSecsSinceEpoch())) : 0;
    stream << seconds;
}

QDateTime readTime(RecordReader& reader)
{
    qint64 seconds = 0;
    reader >> seconds;
    if (seconds == 0)
        return {};
    // In UTC: the same instant as local time, without a time-zone lookup per record read.
    return QDateTime::fromSecsSinceEpoch(quint32(seconds), Qt::UTC);
}

} // namespace

// A failure sticks: once `ok` is false every later call returns null, even if enough bytes remain,
// so a chain of reads needs just one isOk check at its end.
const char* RecordReader::take(qsizetype size)
{
    if (!ok || end - next < size) {
        ok = false;
        return nullptr;
    }
    const char* taken = next;
    next += size;
    return taken;
}

RecordReader& RecordReader::operator>>(qint32& value)
{
    const char* bytes = take(sizeof value);
    value = bytes ? qFromBigEndian<qint32>(bytes) : 0;
    return *this;
}

RecordReader& RecordReader::operator>>(qint64& value)
{
    const char* bytes = take(sizeof value);
    value = bytes ? qFromBigEndian<qint64>(bytes) : 0;
    return *this;
}

RecordReader& RecordReader::operator>>(double& value)
{
    const char* bytes = take(sizeof value);
    value = bytes ? qFromBigEndian<double>(bytes) : 0.0;
    return *this;
}

RecordReader& RecordReader::operator>>(QString& value)
{
    constexpr quint32 nullString = 0xffffffff;
    const char* sizeBytes = take(sizeof(quint32));
    // A missing size is treated like a null string, but take has already failed the reader,
    // whereas a stored 0xffffffff leaves it good. Example: the size 4 followed by 00 61 00 62
    // gives length 2 and the text "ab".
    const quint32 size = sizeBytes ? qFromBigEndian<quint32>(sizeBytes) : nullString;
    // A stream fails on half a UTF-16 unit.
    if (size != nullString && size % 2 != 0)
        ok = false;
    const char* units = size == nullString ? nullptr : take(qsizetype(size));
    if (!units) {
        value = QString();
        return *this;
    }
    const qsizetype length = qsizetype(size / 2);
    if (length == 0) {
        // Empty, not null, as a stream reads it.
        value = QString(0, Qt::Uninitialized);
        return *this;
    }
    // Over a walk the same record is read again and again: a string nobody else holds keeps
    // its buffer.
    if (value.isDetached() && value.capacity() >= length)
        value.resize(length);
    else
        value = QString(length, Qt::Uninitialized);
    // Swaps the units straight into the string's own buffer, which by now has exactly `length`
    // units and is shared with nobody.
    qFromBigEndian<char16_t>(units, length, value.data());
    return *this;
}

RecordReader& RecordReader::operator>>(QUuid& value)
{
    constexpr qsizetype uuidSize = 16;
    const char* bytes = take(uuidSize);
    value = bytes ? QUuid::fromRfc4122(QByteArrayView(bytes, uuidSize)) : QUuid();
    return *this;
}

const char* Record::Exception::what() const noexcept
{
    return "tavrin::Record::Exception or derived exception";
}

void FilePathRecord::save(QDataStream& stream) const
{
    stream << qint32(2) << hash << modifiedDays << size;
}

void FilePathRecord::load(RecordReader& reader)
{
    qint32 version = 0;
    // The version is read only to step over it; no field here depends on it.
    reader >> version >> hash >> modifiedDays >> size;
}

void FileHashRecord::save(QDataStream& stream) const
{
    stream << qint32(1) << id;
}

void FileHashRecord::load(RecordReader& reader)
{
    qint32 version = 0;
    reader >> version >> id;
}

void FileItemRecord::save(QDataStream& stream) const
{
    stream << qint32(3) << id << textA << textB << kind << qint32(tags.size());
    for (const QString& tag : tags)
        stream << tag;
    writeTime(stream, modified);
}

// Fields are overwritten as they are read, so a load that fails leaves the record partly changed.
// Callers should drop it.
void FileItemRecord::load(RecordReader& reader)
{
    modified = QDateTime();
    qint32 version = 0;
    qint32 count = 0;
    reader >> version >> id >> textA >> textB >> kind >> count;
    // Checked before the loop, so a damaged count cannot make it run for billions of rounds.
    if (count > maxTagCount)
        throw FormatException();
    tags.clear();
    for (qint32 i = 0; i < count; ++i) {
        QString tag;
        reader >> tag;
        tags.insert(tag);
    }
    // Records below version 3 end after the tags; reading a time there would run past the end and
    // fail the whole record.
    if (version >= 3)
        modified = readTime(reader);
}

TagSet::const_iterator FileItemRecord::findKeyedTag(const QString& key) const
{
    // Look from "key=" rather than from "key": a tag such as "key-x" sorts between the two and
    // would otherwise hide the keyed tag.
    const QString keyPrefix = key + QLatin1Char('=');
    const auto it = tags.lower_bound(keyPrefix);
    // A key ends at the first "=", so a key containing one matches nothing: the tag "a=b=c" is
    // found under "a", not under "a=b".
    if (it != tags.end() && it->startsWith(keyPrefix) && !key.contains(QLatin1Char('=')))
        return it;
    return tags.end();
}

// False means the very same tag was already there and nothing changed. `rotationChanged` may be
// null and is only ever set to true, so the caller must clear it beforehand.
bool FileItemRecord::insertTag(const QString& tag, bool* rotationChanged)
{
    if (tags.count(tag))
        return false;
    if (tag.startsWith(QLatin1Char('$'))) {
        const auto mark = tags.lower_bound(QStringLiteral("$"));
        if (mark != tags.end() && mark->startsWith(QLatin1Char('$')))
            tags.erase(mark);
        tags.insert(tag);
        return true;
    }
    // Without "=", indexOf gives -1 and left(-1) returns the whole tag, so a plain "rotate" also
    // replaces "rotate=90".
    const QString key = tag.left(tag.indexOf(QLatin1Char('=')));
    eraseTagKey(key, nullptr);
    tags.insert(tag);
    if (rotationChanged && key == rotationTagKey())
        *rotationChanged = true;
    return true;
}

bool FileItemRecord::eraseTag(const QString& tag, bool* rotationChanged)
{
    const auto it = tags.find(tag);
    if (it == tags.end())
        return false;
    // The first "=" must stand right after the key: in "rotate=90" it is at 6, the key's length,
    // while in "rotated=1" it is at 7.
    if (tag.indexOf(QLatin1Char('=')) == rotationTagKey().size() && rotationChanged &&
        tag.startsWith(rotationTagKey()))
        *rotationChanged = true;
    tags.erase(it);
    return true;
}

bool FileItemRecord::hasTagKey(const QString& key) const
{
    return findKeyedTag(key) != tags.end();
}

QString FileItemRecord::tagValue(const QString& key) const
{
    const auto it = findKeyedTag(key);
    if (it == tags.end())
        return QString();
    return it->mid(key.size() + 1);
}

bool FileItemRecord::eraseTagKey(const QString& key, bool* rotationChanged)
{
    const auto it = findKeyedTag(key);
    if (it == tags.end())
        return false;
    // Copied because eraseTag destroys the set's node, and a reference into it would dangle.
    const QString tag = *it;
    return eraseTag(tag, rotationChanged);
}

bool FileItemRecord::setTagValue(const QString& key, const QString& value, bool* rotationChanged)
{
    return insertTag(key + QLatin1Char('=') + value, rotationChanged);
}

bool FileItemRecord::clearTags(bool* rotationChanged)
{
    if (tags.empty())
        return false;
    // Has to be asked before the set is emptied.
    if (rotationChanged && hasTagKey(rotationTagKey()))
        *rotationChanged = true;
    tags.clear();
    return true;
}

bool FileItemRecord::eraseRatingMarks()
{
    // Marks sort together: every tag from "$" on that starts with it.
    const auto first = tags.lower_bound(QStringLiteral("$"));
    auto last = first;
    while (last != tags.end() && last->startsWith(QLatin1Char('$')))
        ++last;
    if (first == last)
        return false;
    tags.erase(first, last);
    return true;
}

// Turns the stored degrees into clockwise quarter turns: "rotate=270" gives 3. A missing tag, text
// that is no number, or another angle such as 45 or 360 gives -1, which keeps "not set" apart from
// 0.
qint16 FileItemRecord::rotation() const
{
    const auto it = findKeyedTag(rotationTagKey());
    if (it == tags.end())
        return -1;
    bool ok = false;
    const int degrees = it->mid(rotationTagKey().size() + 1).toInt(&ok, 10);
    if (!ok)
        return -1;
    switch (degrees) {
    case 0:
        return 0;
    case 90:
        return 1;
    case 180:
        return 2;
    case 270:
        return 3;
    default:
        return -1;
    }
}

QString FileItemRecord::storeProblem() const
{
    // Must agree with the limit in load: 16000 tags pass both, 16001 fail both.
    if (tags.size() <= size_t(maxTagCount))
        return QString();
    return QStringLiteral("%1 tags, more than the %2 an item may have")
        .arg(tags.size())
        .arg(maxTagCount);
}

QString tagProblem(const QString& tag)
{
    if (tag.isEmpty())
        return QStringLiteral("the tag is empty");
    if (tag.size() > FileItemRecord::maxTagLength) {
        return QStringLiteral("the tag is %1 characters long, more than the %2 a tag may have")
            .arg(tag.size())
            .arg(FileItemRecord::maxTagLength);
    }
    return QString();
}

QString typedTagProblem(const QString& tag)
{
    const QString problem = tagProblem(tag);
    if (!problem.isEmpty())
        return problem;
    if (std::any_of(tag.begin(), tag.end(), [](QChar c) { return c.isSpace(); }))
        return QStringLiteral("the tag contains white space, which a tag query cannot name");
    return QString();
}

bool loadRecord(const char* data, qsizetype size, Record& record)
{
    // A negative size becomes 0, so `end` never lies before `next`. Bytes left over after load are
    // not an error.
    RecordReader reader(data, std::max<qsizetype>(size, 0));
    try {
        record.load(reader);
        if (!reader.isOk())
            throw Record::IOException();
    } catch (const Record::Exception&) {
        return false;
    }
    return true;
}

int addRotation(int a, int b)
{
    // In C++ the remainder takes the sign of the sum: 0 + -1 gives -1, which becomes 3.
    const int sum = (a + b) % 4;
    return sum < 0 ? sum + 4 : sum;
}

QSize rotatedSize(int r, int w, int h)
{
    // Odd turns swap the sides. The -1 from rotation() is odd too, so callers must replace it
    // before asking for a size.
    return (r & 1) ? QSize(h, w) : QSize(w, h);
}

QImage rotateImage(const QImage& image, qint16 r)
{
    // Shared, not copied: a full photo is 48 MB, and a caller that edits it detaches anyway.
    if (r == 0)
        return image;
    return image.transformed(QTransform().rotate(r * 90.0, Qt::ZAxis), Qt::FastTransformation);
}

} // namespace tavrin
