// SPDX-License-Identifier: MIT
#pragma once

#include "engine/records.h"

#include <QByteArray>
#include <QString>

#include <vector>

class QIODevice;

namespace cli {

// The longest pack line read, in bytes, newline excluded. An item of
// FileItemRecord::maxTagCount tags of FileItemRecord::maxTagLength characters, every character
// written as a six-byte JSON escape, takes about 92 MiB, so whatever export writes of an item
// that the tag limits allow can be imported again; a line that never ends stops here.
constexpr qsizetype maxPackLineBytes = 96 * 1024 * 1024;

// One item of a tag pack: the tags of one content, independent of any path. A pack is one JSON
// object per line: {"hash":"<40 hex>","tags":["a","b"],"rotation":90}; "rotation" is left out
// when the item has no valid rotate tag, and then any rotate tag it has travels among the tags.
struct PackEntry
{
    QString hash;
    // As the tag rules leave them after inserting the pack's tags in order (one tag per key, one
    // rating mark), the rotation last.
    tavrin::TagSet tags;
    // Where the entry stands in the pack, counted from 1, for messages.
    qsizetype line = 0;
};

// The pack line of `item`, with its newline.
QByteArray packLine(const QString& hash, const tavrin::FileItemRecord& item);

// Reads a whole pack, one line at a time, none longer than maxPackLineBytes. Blank lines are
// skipped and unknown members ignored; anything else that is not an object with a content hash,
// a list of tags (each as tavrin::tagProblem allows) and an optional rotation of 0, 90, 180 or
// 270 rejects the whole pack: false, with `error` naming the line and why. A raw control
// character inside a string is refused, as JSON requires (Qt's reader lets it through). Whether
// the device failed is for the caller to ask.
bool readPack(QIODevice& device, std::vector<PackEntry>& entries, QString& error);

// The entries of one content hash, in pack order: each merges into what the one before left.
struct PackItem
{
    QString hash;
    std::vector<const PackEntry*> entries;
};

// The pack's entries gathered by hash, each hash once, in the order it first appears.
std::vector<PackItem> packItems(const std::vector<PackEntry>& entries);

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

// Merges every entry of `packItem` into `item`, in order, as an import stores it; stops at the
// first entry after which the item could not be stored, and names it in `problem` (empty when
// all merged). True when the item changed.
bool mergeItem(const PackItem& packItem, tavrin::FileItemRecord& item, bool replace,
               MergeCount& count, QString& problem);

} // namespace cli
