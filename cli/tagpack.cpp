// SPDX-License-Identifier: MIT
#include "cli/tagpack.h"

#include "engine/engine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>

namespace cli {

namespace {

QString keyOf(const QString& tag)
{
    const qsizetype equals = tag.indexOf(QLatin1Char('='));
    return equals < 0 ? tag : tag.left(equals);
}

// True when inserting `tag` would take another tag off `item`: insertTag keeps one tag per key
// and one rating mark.
bool displacesTag(const tavrin::FileItemRecord& item, const QString& tag)
{
    if (tag.startsWith(QLatin1Char('$'))) {
        const auto mark = item.tags.lower_bound(QStringLiteral("$"));
        return mark != item.tags.end() && mark->startsWith(QLatin1Char('$'));
    }
    return item.hasTagKey(keyOf(tag));
}

bool parseLine(const QByteArray& line, PackEntry& entry, QString& why)
{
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
    entry.hash = object.value(QStringLiteral("hash")).toString();
    if (!tavrin::isValidContentHash(entry.hash)) {
        why = QStringLiteral("\"hash\" is not 40 lowercase hex digits");
        return false;
    }
    const QJsonValue tags = object.value(QStringLiteral("tags"));
    if (!tags.isArray() && !tags.isUndefined()) {
        why = QStringLiteral("\"tags\" is not a list");
        return false;
    }
    const QJsonArray tagList = tags.toArray();
    if (tagList.size() > tavrin::FileItemRecord::maxTagCount) {
        why = QStringLiteral("more than %1 tags").arg(tavrin::FileItemRecord::maxTagCount);
        return false;
    }
    tavrin::FileItemRecord scratch;
    for (const QJsonValue& tag : tagList) {
        if (!tag.isString() || tag.toString().isEmpty()) {
            why = QStringLiteral("a tag is not a non-empty string");
            return false;
        }
        scratch.insertTag(tag.toString(), nullptr);
    }
    const QJsonValue rotation = object.value(QStringLiteral("rotation"));
    if (!rotation.isUndefined()) {
        const int degrees = rotation.toInt(-1);
        if (!rotation.isDouble() || rotation.toDouble() != degrees || degrees < 0 ||
            degrees > 270 || degrees % 90 != 0) {
            why = QStringLiteral("\"rotation\" is not 0, 90, 180 or 270");
            return false;
        }
        scratch.setTagValue(tavrin::rotationTagKey(), QString::number(degrees), nullptr);
    }
    entry.tags = std::move(scratch.tags);
    return true;
}

} // namespace

QByteArray packLine(const QString& hash, const tavrin::FileItemRecord& item)
{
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

bool parsePack(const QByteArray& pack, std::vector<PackEntry>& entries, QString& error)
{
    std::vector<PackEntry> parsed;
    const QList<QByteArray> lines = pack.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        PackEntry entry;
        QString why;
        if (!parseLine(line, entry, why)) {
            error = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
            return false;
        }
        parsed.push_back(std::move(entry));
    }
    entries = std::move(parsed);
    return true;
}

bool mergeEntry(const PackEntry& entry, tavrin::FileItemRecord& item, bool replace,
                MergeCount& count)
{
    bool changed = false;
    for (const QString& tag : entry.tags) {
        if (item.tags.count(tag))
            continue;
        const bool displaces = displacesTag(item, tag);
        if (displaces && !replace)
            continue;
        item.insertTag(tag, nullptr);
        ++(displaces ? count.tagsReplaced : count.tagsAdded);
        changed = true;
    }
    return changed;
}

} // namespace cli
