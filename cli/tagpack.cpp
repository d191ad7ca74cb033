// SPDX-License-Identifier: MIT
#include "cli/tagpack.h"

#include "engine/engine.h"

#include <QHash>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

namespace cli {

namespace {

// Turns catalogue items into lines of JSON, and such lines back into tags merged onto items. On
// the way in, readPack splits a device into lines and has parseLine check each one, packItems
// gathers the entries that share a hash, and mergeItem applies them to one record through
// mergeEntry. What packItems returns points into the entry vector, so that vector must outlive it
// and must not grow meanwhile. The merge functions change just the record they are given, so a
// caller can try a merge on a copy first.
QString keyOf(const QString& tag)
{
    const qsizetype equals = tag.indexOf(QLatin1Char('='));
    // The first '=' splits, so "a=b=c" has the key "a"; a tag without one is its own key.
    return equals < 0 ? tag : tag.left(equals);
}

// True when inserting `tag` would take another tag off `item`: insertTag keeps one tag per key
// and one rating mark.
bool displacesTag(const tavrin::FileItemRecord& item, const QString& tag)
{
    if (tag.startsWith(QLatin1Char('$'))) {
        // The set is ordered, so if any tag starts with '$', the first one not below "$" does.
        const auto mark = item.tags.lower_bound(QStringLiteral("$"));
        return mark != item.tags.end() && mark->startsWith(QLatin1Char('$'));
    }
    return item.hasTagKey(keyOf(tag));
}

// The first raw control character (below 0x20) inside a string of the JSON text `line`, or -1.
// JSON allows them only escaped, and a stray one (a NUL, a tab) usually means a damaged pack.
qsizetype rawControlInString(const QByteArray& line)
{
    bool inString = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto c = uchar(line.at(i));
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c < 0x20)
            return i;
        // A backslash takes the next byte with it, so \" does not end the string. A control
        // character after a backslash is not skipped, and the next round reports it.
        if (c == '"')
            inString = false;
        else if (c == '\\' && i + 1 < line.size() && uchar(line.at(i + 1)) >= 0x20)
            ++i;
    }
    return -1;
}

bool parseLine(const QByteArray& line, PackEntry& entry, QString& why)
{
    const qsizetype control = rawControlInString(line);
    if (control >= 0) {
        why = QStringLiteral("a raw control character (0x%1) in a string at byte %2; JSON "
                             "writes it escaped")
                  .arg(uchar(line.at(control)), 2, 16, QLatin1Char('0'))
                  .arg(control + 1);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        why = QStringLiteral("not JSON (%1)").arg(parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        why = QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject object = document.object();
    // A missing or non-string hash becomes an empty string here, so the one check below covers
    // those cases too.
    entry.hash = object.value(QStringLiteral("hash")).toString();
    if (!tavrin::isValidContentHash(entry.hash)) {
        why = QStringLiteral("\"hash\" is not 40 lowercase hex digits");
        return false;
    }
    const QJsonValue tags = object.value(QStringLiteral("tags"));
    // A line may leave "tags" out and then has an empty list, but an explicit null is refused.
    if (!tags.isArray() && !tags.isUndefined()) {
        why = QStringLiteral("\"tags\" is not a list");
        return false;
    }
    const QJsonArray tagList = tags.toArray();
    if (tagList.size() > tavrin::FileItemRecord::maxTagCount) {
        why = QStringLiteral("more than %1 tags").arg(tavrin::FileItemRecord::maxTagCount);
        return false;
    }
    // Inserting into a scratch record applies the item's own rules within the line: of two tags
    // with the same key, the later one stays.
    tavrin::FileItemRecord scratch;
    for (const QJsonValue& tag : tagList) {
        if (!tag.isString()) {
            why = QStringLiteral("a tag is not a string");
            return false;
        }
        const QString problem = tavrin::tagProblem(tag.toString());
        if (!problem.isEmpty()) {
            why = QStringLiteral("tag %1: %2").arg(scratch.tags.size() + 1).arg(problem);
            return false;
        }
        scratch.insertTag(tag.toString(), nullptr);
    }
    const QJsonValue rotation = object.value(QStringLiteral("rotation"));
    if (!rotation.isUndefined()) {
        // A number that is not whole, such as 90.5, gives -1 and so fails the range test; the
        // string "90" fails isDouble.
        const int degrees = rotation.toInt(-1);
        if (!rotation.isDouble() || rotation.toDouble() != degrees || degrees < 0 ||
            degrees > 270 || degrees % 90 != 0) {
            why = QStringLiteral("\"rotation\" is not 0, 90, 180 or 270");
            return false;
        }
        // Set after the list, so this member wins over a rotation tag in "tags".
        scratch.setTagValue(tavrin::rotationTagKey(), QString::number(degrees), nullptr);
    }
    entry.tags = std::move(scratch.tags);
    return true;
}

} // namespace

QByteArray packLine(const QString& hash, const tavrin::FileItemRecord& item)
{
    // Negative means no usable rotation: no member is written, and a tag under the rotation key
    // stays in the list. Otherwise 3 is written as 270.
    const int quarterTurns = item.rotation();
    QJsonArray tags;
    for (const QString& tag : item.tags) {
        // The rotation member carries it.
        if (quarterTurns >= 0 && tag.startsWith(tavrin::rotationTagKey() + QLatin1Char('=')))
            continue;
        tags.append(tag);
    }
    // Written by hand to keep the members in reading order; QJsonObject would sort them.
    QByteArray line = "{\"hash\":\"" + hash.toLatin1() +
                      "\",\"tags\":" + QJsonDocument(tags).toJson(QJsonDocument::Compact);
    if (quarterTurns >= 0)
        line += ",\"rotation\":" + QByteArray::number(quarterTurns * 90);
    line += "}\n";
    return line;
}

bool readPack(QIODevice& device, std::vector<PackEntry>& entries, QString& error)
{
    // Filled apart from `entries`, which stays untouched when a line is refused.
    std::vector<PackEntry> parsed;
    // Read in chunks, split by hand: a line may hold any byte, NUL included, and the buffer
    // never holds more than one line and a chunk, so a line that never ends stops at the limit.
    constexpr qsizetype chunkSize = 256 * 1024;
    QByteArray buffer;
    qsizetype start = 0;
    // No newline in buffer[start, searched).
    qsizetype searched = 0;
    bool ended = false;
    qsizetype number = 0;
    for (;;) {
        const qsizetype newline = buffer.indexOf('\n', searched);
        if (newline < 0 && buffer.size() - start > maxPackLineBytes) {
            error = QStringLiteral("line %1: longer than %2 bytes")
                        .arg(number + 1)
                        .arg(maxPackLineBytes);
            return false;
        }
        if (newline < 0 && !ended) {
            // Drops the lines already taken and moves the unfinished one to the front. With 300
            // bytes held and start at 280, 20 bytes remain, searched becomes 20 and the new chunk
            // lands behind them.
            buffer.remove(0, start);
            start = 0;
            searched = buffer.size();
            buffer.resize(searched + chunkSize);
            const qint64 read = device.read(buffer.data() + searched, chunkSize);
            buffer.resize(searched + qsizetype(std::max<qint64>(read, 0)));
            // A read error ends the loop just as the end of the data does, so the caller must ask
            // the device for its error, whatever is returned here.
            ended = read <= 0;
            continue;
        }
        if (newline < 0 && start == buffer.size())
            break;
        const qsizetype end = newline < 0 ? buffer.size() : newline;
        // Blank lines count too, so that messages give the line's place in the pack. A last line
        // without a newline is also taken.
        ++number;
        const QByteArray line = buffer.mid(start, end - start).trimmed();
        start = newline < 0 ? end : end + 1;
        searched = start;
        if (line.isEmpty())
            continue;
        PackEntry entry;
        QString why;
        if (!parseLine(line, entry, why)) {
            error = QStringLiteral("line %1: %2").arg(number).arg(why);
            return false;
        }
        entry.line = number;
        parsed.push_back(std::move(entry));
    }
    entries = std::move(parsed);
    return true;
}

std::vector<PackItem> packItems(const std::vector<PackEntry>& entries)
{
    std::vector<PackItem> items;
    // Positions rather than pointers, since `items` moves its elements as it grows. Hashes A, B, A
    // give two items in order of first appearance, A with its entries in pack order.
    QHash<QString, size_t> positions;
    for (const PackEntry& entry : entries) {
        const auto known = positions.constFind(entry.hash);
        if (known != positions.constEnd()) {
            items[*known].entries.push_back(&entry);
            continue;
        }
        positions.insert(entry.hash, items.size());
        items.push_back({entry.hash, {&entry}});
    }
    return items;
}

bool mergeEntry(const PackEntry& entry, tavrin::FileItemRecord& item, bool replace,
                MergeCount& count)
{
    bool changed = false;
    for (const QString& tag : entry.tags) {
        // Skipped before any counting, so merging the same entry again reports no change.
        if (item.tags.count(tag))
            continue;
        // Must be asked before the insertion, which takes the displaced tag off. If the item has
        // "a=1" and the pack "a=2", the item keeps "a=1" without `replace`; with it, one
        // replacement is counted.
        const bool displaces = displacesTag(item, tag);
        if (displaces && !replace)
            continue;
        item.insertTag(tag, nullptr);
        ++(displaces ? count.tagsReplaced : count.tagsAdded);
        changed = true;
    }
    return changed;
}

// Adds to `count` without clearing it. When `problem` is set the item is left partly merged and
// the result may still be true, so the result alone does not tell success.
bool mergeItem(const PackItem& packItem, tavrin::FileItemRecord& item, bool replace,
               MergeCount& count, QString& problem)
{
    bool changed = false;
    problem.clear();
    for (const PackEntry* entry : packItem.entries) {
        // The merge stands left of the || so that it runs for later entries even after one has
        // changed the item.
        changed = mergeEntry(*entry, item, replace, count) || changed;
        // Merging only ever adds tags, so the first line that goes too far is the one to name.
        const QString tooMany = item.storeProblem();
        if (!tooMany.isEmpty()) {
            problem =
                QStringLiteral("line %1: its item would hold %2").arg(entry->line).arg(tooMany);
            break;
        }
    }
    return changed;
}

} // namespace cli
