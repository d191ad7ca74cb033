// SPDX-License-Identifier: MIT
#pragma once

#include "engine/records.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>

// How keywords of other photo programs become tags and tags become keywords: text rules only,
// no file access, so that every rule can be tested and fuzzed on its own.
namespace keywords {

// How the bytes of a keyword are to be read.
enum class TextEncoding
{
    // XMP, and IPTC that declares UTF-8: bytes that are not UTF-8 are refused.
    Utf8,
    // IPTC that declares no character set: UTF-8 when the bytes are valid UTF-8, else ISO 8859-1,
    // which programs wrote before IPTC had a character set.
    Utf8OrLatin1,
};

// The tags of one file's keywords and rating, checked and bounded as they arrive. A keyword
// that cannot be a tag is skipped and counted by its reason; once more distinct tags arrived
// than an item can hold, the rest are only counted and the file is overfull, to be refused
// whole. So it holds at most FileItemRecord::maxTagCount + 1 tags of at most
// FileItemRecord::maxTagLength characters, whatever the input. A plain value; any thread.
class KeywordTags final
{
public:
    enum Skip
    {
        NotUtf8,
        ControlCharacter,
        Empty,
        TooLong,
        // "$..." would act as a rating mark; the rating comes from xmp:Rating alone.
        RatingMark,
        // "rotate" and "rotate=..." would turn the image; rotation is this program's own.
        RotateTag,
        BadRating,
        SkipCount
    };

    void addKeyword(std::string_view bytes, TextEncoding encoding);
    // An xmp:Rating value; a later rating replaces an earlier one.
    void setRating(std::string_view text);

    // More distinct tags arrived than an item can hold.
    bool isOverfull() const { return overfull; }
    // The keywords' tags in the order first met, then the rating's tag, if any.
    QStringList tags() const;
    // One line per reason for the skipped keywords, such as "skipped 2 keywords: control
    // characters"; empty when none was skipped.
    QStringList skipped() const;

private:
    void skip(Skip reason) { ++skips[reason]; }

    QStringList keywordTags;
    QSet<QString> seen;
    QString ratingTag;
    bool overfull = false;
    std::array<int, SkipCount> skips{};
};

// The tag of one keyword: a hierarchical keyword ("Places|Europe|Paris") with "/" between its
// levels, anything else as it stands. With `reason` set, no tag: the keyword is empty (or only
// white space), too long, has a control character, or would act as a rating mark or rotate tag.
QString tagOfKeyword(const QString& keyword, KeywordTags::Skip* reason);

// The tag of an xmp:Rating value: 1 to 5 (rounded) as that many "$", -1 as "del"; empty for 0
// (unrated). nullopt for a value that is no number from -1 to 5.
std::optional<QString> tagOfRating(std::string_view text);

// Whether `bytes` are valid UTF-8; the decoded text in `text` when they are.
bool decodeUtf8(std::string_view bytes, QString& text);

// What a sidecar says of an item's tags.
struct SidecarFields
{
    // dc:subject: every tag except the rotate tag and rating marks, in the set's order.
    QStringList subjects;
    // lr:hierarchicalSubject: the tags with "/", their levels joined by "|".
    QStringList hierarchical;
    // xmp:Rating: -1 when the item has "del", else 1 to 5 from a rating mark of that many "$";
    // none otherwise.
    std::optional<int> rating;

    bool isEmpty() const { return subjects.isEmpty() && !rating; }
};

SidecarFields sidecarFields(const tavrin::TagSet& tags);

// What merging tags into an item changed.
struct TagMerge
{
    QStringList added;
    // Tags the tag rules displaced: another value of a key, another rating mark.
    QStringList replaced;
};

// Inserts `tags` into `item` by the tag rules, in order; true when the item changed. `merge`
// gets what was added and displaced.
bool mergeTags(tavrin::FileItemRecord& item, const QStringList& tags, TagMerge& merge);

// Why an item would not be stored once `tags` are merged into it (more tags than an item may
// hold), said of the file; empty when it would. The file's problem alone, to be said before
// the catalogue is asked, which would refuse the write as if it failed.
QString mergeProblem(const tavrin::FileItemRecord& item, const QStringList& tags);

} // namespace keywords
