// SPDX-License-Identifier: MIT
#pragma once

#include "engine/records.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace cli {

// One item of a tag pack: the tags of one content, independent of any path. A pack is one JSON
// object per line: {"hash":"<40 hex>","tags":["a","b"],"rotation":90}; "rotation" is left out
// when the item has no valid rotate tag, and then any rotate tag it has travels among the tags.
struct PackEntry
{
    QString hash;
    // As the tag rules leave them after inserting the pack's tags in order (one tag per key, one
    // rating mark), the rotation last.
    tavrin::TagSet tags;
};

// The pack line of `item`, with its newline.
QByteArray packLine(const QString& hash, const tavrin::FileItemRecord& item);

// Reads a whole pack. Blank lines are skipped and unknown members ignored; anything else that is
// not an object with a content hash, a list of non-empty tags and an optional rotation of 0, 90,
// 180 or 270 rejects the whole pack: false, with `error` naming the line and why.
bool parsePack(const QByteArray& pack, std::vector<PackEntry>& entries, QString& error);

// What merging one entry changed.
struct MergeCount
{
    int tagsAdded = 0;
    int tagsReplaced = 0;
};

// Adds the entry's tags to `item` by the tag rules. A tag that would displace one the item has
// (another value of its key, another rating mark, another rotation) is left out unless
// `replace`. True when the item changed.
bool mergeEntry(const PackEntry& entry, tavrin::FileItemRecord& item, bool replace,
                MergeCount& count);

} // namespace cli
