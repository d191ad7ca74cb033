// SPDX-License-Identifier: MIT
#include "keywords/keywordmap.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace keywords {

namespace {

// Carries keyword text between image metadata and an item's tags, in both directions, and merges
// tags into an item. Incoming bytes are decoded, turned into a tag or refused with a reason, then
// gathered in the order met without duplicates; refusals are tallied per reason and worded at the
// end. Outgoing tags are split into subjects, hierarchical subjects and a rating. The merge can
// also be tried on a copy, to learn beforehand whether the result could be stored.
constexpr int maxRating = 5;

// A UTF-8 character takes at most three bytes per UTF-16 code unit, and ISO 8859-1 one: longer
// byte strings cannot make a tag, and are not decoded at all.
constexpr qsizetype maxKeywordBytes = 3 * tavrin::FileItemRecord::maxTagLength;

QChar hierarchySeparator()
{
    return QLatin1Char('|');
}

QChar levelSeparator()
{
    return QLatin1Char('/');
}

bool isRatingMark(const QString& tag)
{
    return tag.startsWith(QLatin1Char('$'));
}

// The rotate tag, and the bare key, which the tag rules let erase it.
bool isRotateTag(const QString& tag)
{
    // Without a "=", indexOf() gives -1 and left(-1) returns the whole tag, so a bare key is
    // compared too.
    const QString key = tag.left(tag.indexOf(QLatin1Char('=')));
    return key == tavrin::rotationTagKey();
}

// 1 to 5 for a rating mark of that many "$" and nothing else; 0 otherwise.
int ratingOfMark(const QString& tag)
{
    if (tag.size() > maxRating || tag.isEmpty())
        return 0;
    const bool onlyMarks =
        std::all_of(tag.begin(), tag.end(), [](QChar c) { return c == QLatin1Char('$'); });
    return onlyMarks ? int(tag.size()) : 0;
}

} // namespace

bool decodeUtf8(std::string_view bytes, QString& text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work when its result is converted to QString here, so hasError() has an
    // answer only after this line.
    text = decoder.decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return !decoder.hasError();
}

QString tagOfKeyword(const QString& keyword, KeywordTags::Skip* reason)
{
    Q_ASSERT(reason);
    const auto refuse = [reason](KeywordTags::Skip why) {
        *reason = why;
        return QString();
    };
    // Tested before the blank check, because trimmed() would strip some control characters too: a
    // lone tab counts as ControlCharacter, not as Empty.
    if (std::any_of(keyword.begin(), keyword.end(),
                    [](QChar c) { return c.category() == QChar::Other_Control; }))
        return refuse(KeywordTags::ControlCharacter);
    if (keyword.trimmed().isEmpty())
        return refuse(KeywordTags::Empty);
    QString tag = keyword;
    tag.replace(hierarchySeparator(), levelSeparator());
    if (tag.size() > tavrin::FileItemRecord::maxTagLength)
        return refuse(KeywordTags::TooLong);
    if (isRatingMark(tag))
        return refuse(KeywordTags::RatingMark);
    if (isRotateTag(tag))
        return refuse(KeywordTags::RotateTag);
    return tag;
}

std::optional<QString> tagOfRating(std::string_view text)
{
    bool isNumber = false;
    const double value =
        QByteArray::fromRawData(text.data(), qsizetype(text.size())).trimmed().toDouble(&isNumber);
    if (!isNumber || !std::isfinite(value))
        return std::nullopt;
    // Rounding comes before the range check, so 5.4 counts as 5, while 5.5 becomes 6 and is
    // refused.
    const long rating = std::lround(value);
    if (rating < -1 || rating > maxRating)
        return std::nullopt;
    if (rating == -1)
        return tavrin::deletionTag();
    // A 0 gives an empty string, not nullopt, so setRating() clears an earlier rating instead of
    // counting a bad one.
    return QString(rating, QLatin1Char('$'));
}

void KeywordTags::addKeyword(std::string_view bytes, TextEncoding encoding)
{
    if (qsizetype(bytes.size()) > maxKeywordBytes) {
        skip(TooLong);
        return;
    }
    QString keyword;
    if (!decodeUtf8(bytes, keyword)) {
        if (encoding == TextEncoding::Utf8) {
            skip(NotUtf8);
            return;
        }
        // A lone byte 0xe9 is not valid UTF-8 but reads as "é" here; the result replaces what
        // decodeUtf8() left in keyword.
        keyword = QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    }
    // Each refusal in tagOfKeyword() overwrites this start value, which as an index would lie past
    // the end of skips.
    Skip reason = SkipCount;
    const QString tag = tagOfKeyword(keyword, &reason);
    if (tag.isEmpty()) {
        skip(reason);
        return;
    }
    // A repeat is dropped before the count is tested, so a full list that meets a known tag again
    // does not become overfull.
    if (overfull || seen.contains(tag))
        return;
    // The rating's tag comes on top of these.
    if (keywordTags.size() >= tavrin::FileItemRecord::maxTagCount) {
        overfull = true;
        return;
    }
    seen.insert(tag);
    keywordTags.append(tag);
}

void KeywordTags::setRating(std::string_view text)
{
    const std::optional<QString> tag = tagOfRating(text);
    if (!tag)
        skip(BadRating);
    else
        ratingTag = *tag;
}

QStringList KeywordTags::tags() const
{
    QStringList all = keywordTags;
    if (!ratingTag.isEmpty() && !seen.contains(ratingTag))
        all.append(ratingTag);
    return all;
}

QStringList KeywordTags::skipped() const
{
    // Indexed by Skip, so the order must follow the enum; an entry left out would leave a null
    // pointer at the end.
    static constexpr const char* reasons[SkipCount] = {
        "not UTF-8",
        "control characters",
        "empty or white space alone",
        "longer than the 1000 characters a tag may have",
        "a $ first, which would act as a rating mark",
        "the rotate tag, which only this program sets",
        "no number from -1 to 5",
    };
    static_assert(tavrin::FileItemRecord::maxTagLength == 1000, "the reason states the limit");
    QStringList lines;
    for (int reason = 0; reason < SkipCount; ++reason) {
        const int count = skips[size_t(reason)];
        if (count == 0)
            continue;
        const QString what =
            reason == BadRating ? QStringLiteral("rating") : QStringLiteral("keyword");
        lines.append(QStringLiteral("skipped %1 %2%3: %4")
                         .arg(QString::number(count), what,
                              count == 1 ? QString() : QStringLiteral("s"),
                              QString::fromLatin1(reasons[reason])));
    }
    return lines;
}

SidecarFields sidecarFields(const tavrin::TagSet& tags)
{
    SidecarFields fields;
    int rating = 0;
    for (const QString& tag : tags) {
        if (isRatingMark(tag)) {
            rating = ratingOfMark(tag);
            continue;
        }
        if (isRotateTag(tag))
            continue;
        fields.subjects.append(tag);
        if (tag.contains(levelSeparator())) {
            // replace() changes its string in place, hence the copy: "Places/Paris" goes to
            // subjects as it is and to hierarchical as "Places|Paris".
            QString levels = tag;
            fields.hierarchical.append(levels.replace(levelSeparator(), hierarchySeparator()));
        }
    }
    // A file marked for deletion is rejected, whatever its rating was.
    if (tags.count(tavrin::deletionTag()))
        fields.rating = -1;
    else if (rating > 0)
        fields.rating = rating;
    return fields;
}

bool mergeTags(tavrin::FileItemRecord& item, const QStringList& tags, TagMerge& merge)
{
    merge = TagMerge();
    // Comparing whole sets leaves out tags that come and go within one merge: "$$" then "$$$"
    // merged into an item with "$" gives added "$$$" and replaced "$".
    const tavrin::TagSet before = item.tags;
    bool changed = false;
    // insertTag() stands left of the || so that it runs for every tag; the other way round,
    // nothing would be inserted after the first change.
    for (const QString& tag : tags)
        changed = item.insertTag(tag, nullptr) || changed;
    if (!changed)
        return false;
    std::set_difference(item.tags.begin(), item.tags.end(), before.begin(), before.end(),
                        std::back_inserter(merge.added));
    std::set_difference(before.begin(), before.end(), item.tags.begin(), item.tags.end(),
                        std::back_inserter(merge.replaced));
    return true;
}

QString mergeProblem(const tavrin::FileItemRecord& item, const QStringList& tags)
{
    // The merge runs on a copy, so the caller's item stays as it was.
    tavrin::FileItemRecord merged = item;
    TagMerge ignored;
    mergeTags(merged, tags, ignored);
    const QString problem = merged.storeProblem();
    return problem.isEmpty() ? problem
                             : QStringLiteral("its item would hold ") + problem +
                                   QStringLiteral("; nothing added");
}

} // namespace keywords
