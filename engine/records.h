// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUuid>

#include <exception>
#include <set>

class QDataStream;

namespace tavrin {

// Reads a record's stored bytes as a QDataStream pinned to Qt_4_8 reads them (big-endian; a
// string as its byte count, 0xffffffff for a null one, then UTF-16; a double in 8 bytes),
// straight from memory: over a whole table, a stream over a buffer costs more than the decoding
// itself. As with a stream, the first value that runs past the end or is malformed fails the
// reader, and values read then are zero or empty.
class RecordReader final
{
public:
    RecordReader(const char* data, qsizetype size) : next(data), end(data + size) {}

    RecordReader& operator>>(qint32& value);
    RecordReader& operator>>(qint64& value);
    RecordReader& operator>>(double& value);
    RecordReader& operator>>(QString& value);
    RecordReader& operator>>(QUuid& value);

    bool isOk() const { return ok; }

private:
    // The next `size` bytes, or null (failing the reader) when fewer are left.
    const char* take(qsizetype size);

    const char* next;
    const char* end;
    bool ok = true;
};

// Tags of one catalogue item, ascending by UTF-16 code units, each at most once.
using TagSet = std::set<QString>;

// Base of the three catalogue records. Records are value types; their byte layout is the
// catalogue's file format, so every stream they meet must be pinned to Qt_4_8.
class Record
{
public:
    class Exception : public std::exception
    {
    public:
        const char* what() const noexcept override;
    };
    class FormatException : public Exception
    {
    };
    class IOException : public Exception
    {
    };

    virtual ~Record() = default;
    virtual void save(QDataStream& stream) const = 0;
    virtual void load(RecordReader& reader) = 0;
};

// What was known about a path when it was last seen (table "filepaths").
class FilePathRecord final : public Record
{
public:
    void save(QDataStream& stream) const override;
    void load(RecordReader& reader) override;

    QString hash;
    double modifiedDays = 0.0;
    qint64 size = 0;
};

// Which catalogue item a content hash belongs to (table "filehashes").
class FileHashRecord final : public Record
{
public:
    void save(QDataStream& stream) const override;
    void load(RecordReader& reader) override;

    QUuid id;
};

// The tag key that holds an item's rotation in degrees, as in "rotate=90".
inline QString rotationTagKey()
{
    return QStringLiteral("rotate");
}

// The rating mark of `stars` stars (1 or more): that many "$". insertTag lets a file keep one.
inline QString ratingMark(int stars)
{
    return QString(stars, QLatin1Char('$'));
}

// The tag that marks a file for deletion; it is never remembered as the window's last tag.
inline QString deletionTag()
{
    return QStringLiteral("del");
}

// The catalogue item: its id, its tags and when the tags last changed (table "fileitems").
// The tag operations apply the keyed-tag, rating-mark and rotate conventions; loading does not.
class FileItemRecord final : public Record
{
public:
    // load refuses a record announcing more tags than this.
    static constexpr qint32 maxTagCount = 16000;
    // The longest tag a user or a pack may add, in UTF-16 code units. Real tags are words,
    // key=value pairs and short phrases, far below it; an item of maxTagCount tags this long
    // is still a record of about 32 MB, which a lookup reads without trouble.
    static constexpr qsizetype maxTagLength = 1000;

    void save(QDataStream& stream) const override;
    void load(RecordReader& reader) override;

    bool insertTag(const QString& tag, bool* rotationChanged);
    bool eraseTag(const QString& tag, bool* rotationChanged);
    bool hasTagKey(const QString& key) const;
    QString tagValue(const QString& key) const;
    bool eraseTagKey(const QString& key, bool* rotationChanged);
    bool setTagValue(const QString& key, const QString& value, bool* rotationChanged);
    bool clearTags(bool* rotationChanged);
    // Takes off every rating mark (a loaded item may hold two); whether there was any.
    bool eraseRatingMarks();
    qint16 rotation() const;
    // Why this item, once stored, could not be loaded again (more tags than load accepts);
    // empty when it can be stored. Every write of an item asks first.
    QString storeProblem() const;

    QUuid id;
    QString textA;
    QString textB;
    qint32 kind = 0;
    TagSet tags;
    QDateTime modified;

private:
    TagSet::const_iterator findKeyedTag(const QString& key) const;
};

// Why `tag` cannot be added to an item: it is empty or longer than
// FileItemRecord::maxTagLength. Empty when it can; the one check for every place a tag enters.
QString tagProblem(const QString& tag);

// Why a user may not add `tag` by hand (the tag editor, `tavrin tag`): tagProblem's reasons, or
// white space, since a query has no quoting to name such a tag. Tags with white space already
// stored, or arriving in a pack, stay valid.
QString typedTagProblem(const QString& tag);

// Fills `record` from its stored bytes; false when they are short, malformed or rejected.
bool loadRecord(const char* data, qsizetype size, Record& record);

// Quarter turns: (a + b) reduced into 0..3.
int addRotation(int a, int b);
// The size (w, h) takes after r clockwise quarter turns.
QSize rotatedSize(int r, int w, int h);
QImage rotateImage(const QImage& image, qint16 r);

} // namespace tavrin
