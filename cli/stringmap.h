// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QString>

#include <utility>

namespace cli {

// Values keyed by strings such as paths and content hashes, for joining one table of the
// catalogue with 100,000 rows of another in memory. Entries are found by the key's qHash and
// then checked against the key itself: a QHash keyed by the strings compares long keys, each
// behind a pointer, at every slot it probes, which costs several times the catalogue read it
// joins. Keys whose qHash another key has already are kept in a QHash of their own (seeded per
// process, so no set of names can make the lookups slow). Grows with what is inserted;
// single-threaded.
template <typename Value> class StringMap final
{
public:
    void reserve(size_t size) { byHash.reserve(qsizetype(size)); }

    // The value of `key`, made with Value() when missing; valid until the next insertion.
    Value& operator[](const QString& key)
    {
        const size_t hash = qHash(key, 0);
        const auto entry = byHash.find(hash);
        if (entry == byHash.end())
            return byHash.emplace(hash, Entry{key, Value()})->value;
        if (entry->key == key)
            return entry->value;
        return sharingHash[key];
    }

    // The value of `key`; null when missing.
    Value* find(const QString& key) { return const_cast<Value*>(std::as_const(*this).find(key)); }
    const Value* find(const QString& key) const
    {
        // Hashing the key is most of a lookup; an empty map, as for most queries over a whole
        // catalogue, answers without it.
        if (byHash.isEmpty())
            return nullptr;
        const auto entry = byHash.constFind(qHash(key, 0));
        if (entry == byHash.constEnd())
            return nullptr;
        if (entry->key == key)
            return &entry->value;
        const auto other = sharingHash.constFind(key);
        return other == sharingHash.constEnd() ? nullptr : &*other;
    }

    bool contains(const QString& key) const { return find(key) != nullptr; }

private:
    struct Entry
    {
        QString key;
        Value value;
    };

    QHash<size_t, Entry> byHash;
    QHash<QString, Value> sharingHash;
};

} // namespace cli
