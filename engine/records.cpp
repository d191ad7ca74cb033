// SPDX-License-Identifier: MIT
#include "engine/records.h"

#include <QByteArray>
#include <QDataStream>
#include <QTransform>

#include <algorithm>

namespace tavrin {

namespace {

void writeTime(QDataStream& stream, const QDateTime& time)
{
    // Stored as the unsigned 32-bit seconds of the epoch, widened with zeros; 0 when invalid.
    const qint64 seconds = time.isValid() ? qint64(quint32(time.toSecsSinceEpoch())) : 0;
    stream << seconds;
}

QDateTime readTime(QDataStream& stream)
{
    qint64 seconds = 0;
    stream >> seconds;
    if (seconds == 0)
        return {};
    // In UTC: the same instant as local time, without a time-zone lookup per record read.
    return QDateTime::fromSecsSinceEpoch(quint32(seconds), Qt::UTC);
}

} // namespace

const char* Record::Exception::what() const noexcept
{
    return "tavrin::Record::Exception or derived exception";
}

void FilePathRecord::save(QDataStream& stream) const
{
    stream << qint32(2) << hash << modifiedDays << size;
}

void FilePathRecord::load(QDataStream& stream)
{
    qint32 version = 0;
    stream >> version >> hash >> modifiedDays >> size;
}

void FileHashRecord::save(QDataStream& stream) const
{
    stream << qint32(1) << id;
}

void FileHashRecord::load(QDataStream& stream)
{
    qint32 version = 0;
    stream >> version >> id;
}

void FileItemRecord::save(QDataStream& stream) const
{
    stream << qint32(3) << id << textA << textB << kind << qint32(tags.size());
    for (const QString& tag : tags)
        stream << tag;
    writeTime(stream, modified);
}

void FileItemRecord::load(QDataStream& stream)
{
    modified = QDateTime();
    qint32 version = 0;
    qint32 count = 0;
    stream >> version >> id >> textA >> textB >> kind >> count;
    if (count > maxTagCount)
        throw FormatException();
    tags.clear();
    for (qint32 i = 0; i < count; ++i) {
        QString tag;
        stream >> tag;
        tags.insert(tag);
    }
    if (version >= 3)
        modified = readTime(stream);
}

TagSet::const_iterator FileItemRecord::findKeyedTag(const QString& key) const
{
    // Look from "key=" rather than from "key": a tag such as "key-x" sorts between the two and
    // would otherwise hide the keyed tag.
    const QString keyPrefix = key + QLatin1Char('=');
    const auto it = tags.lower_bound(keyPrefix);
    if (it != tags.end() && it->startsWith(keyPrefix) && !key.contains(QLatin1Char('=')))
        return it;
    return tags.end();
}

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
    const QByteArray bytes = size < 1 ? QByteArray() : QByteArray::fromRawData(data, size);
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_4_8);
    try {
        record.load(stream);
        if (stream.status() != QDataStream::Ok)
            throw Record::IOException();
    } catch (const Record::Exception&) {
        return false;
    }
    return true;
}

int addRotation(int a, int b)
{
    const int sum = (a + b) % 4;
    return sum < 0 ? sum + 4 : sum;
}

QSize rotatedSize(int r, int w, int h)
{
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
