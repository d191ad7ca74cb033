// SPDX-License-Identifier: MIT
#include "model/pathorder.h"

#include <QStringView>

#include <algorithm>

namespace desktop {

namespace {

// A path prepared for sorting: `head` packs four UTF-16 code units of it, from the offset the
// sort has reached, the first in the highest bits and 0 past the end, so that comparing heads as
// integers orders them as QString does.
struct SortKey
{
    quint64 head;
    QStringView path;
    size_t position;
};

constexpr qsizetype headUnits = 4;

quint64 headAt(QStringView path, qsizetype offset)
{
    quint64 head = 0;
    for (qsizetype i = offset; i < offset + headUnits; ++i)
        head = (head << 16) | (i < path.size() ? path[i].unicode() : 0u);
    return head;
}

// Sorts keys whose paths agree on their first `offset` code units: by the next four, then each
// run that agrees on those too by the four after them. Every code unit is packed once per
// level instead of being compared again in every comparison.
void sortFrom(SortKey* first, SortKey* last, qsizetype offset)
{
    while (last - first > 1) {
        for (SortKey* key = first; key != last; ++key)
            key->head = headAt(key->path, offset);
        std::sort(first, last, [](const SortKey& a, const SortKey& b) { return a.head < b.head; });
        SortKey* run = first;
        SortKey* longest = first;
        SortKey* longestEnd = first;
        for (SortKey* end = first; run != last; run = end) {
            end = std::find_if(run, last,
                               [run](const SortKey& key) { return key.head != run->head; });
            if (end - run < 2)
                continue;
            // A path ending within the head (or holding a code unit 0) leaves 0s that cannot
            // tell the two apart; such a run is settled on the whole rest of the paths.
            const bool ended = std::any_of(run, end, [offset](const SortKey& key) {
                return key.path.size() < offset + headUnits;
            });
            if (ended) {
                std::sort(run, end, [offset](const SortKey& a, const SortKey& b) {
                    return a.path.sliced(offset) < b.path.sliced(offset);
                });
            } else if (end - run > longestEnd - longest) {
                if (longestEnd - longest > 1)
                    sortFrom(longest, longestEnd, offset + headUnits);
                longest = run;
                longestEnd = end;
            } else {
                sortFrom(run, end, offset + headUnits);
            }
        }
        // The largest run goes round the loop instead of deeper into the stack.
        first = longest;
        last = longestEnd;
        offset += headUnits;
    }
}

} // namespace

std::vector<size_t> pathOrder(const std::vector<EntryHandle>& entries)
{
    std::vector<QString> paths;
    paths.reserve(entries.size());
    for (const EntryHandle& entry : entries)
        paths.push_back(entry->path());
    // What every path shares, the folder opened at least, needs no sorting.
    qsizetype shared = paths.empty() ? 0 : paths.front().size();
    for (const QString& path : paths) {
        const QStringView first = QStringView(paths.front()).first(std::min(shared, path.size()));
        shared = std::mismatch(first.begin(), first.end(), path.cbegin()).first - first.begin();
    }
    std::vector<SortKey> keys;
    keys.reserve(paths.size());
    for (size_t position = 0; position < paths.size(); ++position)
        keys.push_back({0, paths[position], position});
    sortFrom(keys.data(), keys.data() + keys.size(), shared);
    std::vector<size_t> order;
    order.reserve(keys.size());
    for (const SortKey& key : keys)
        order.push_back(key.position);
    return order;
}

} // namespace desktop
