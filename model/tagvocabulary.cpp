// SPDX-License-Identifier: MIT
#include "model/tagvocabulary.h"

#include "engine/engine.h"
#include "engine/tagquery.h"

#include <algorithm>

namespace desktop {

// Builds a ranked tag list from a background count of the catalogue and from live edits.
// startReading walks the items on the pool thread into a private hash, then queues it to the GUI
// thread, where takeRead folds in the edits made meanwhile and resets the model. Edits go through
// changeCount, which inserts, removes or moves a single row found by binary search. That search
// needs `ranked` sorted by the numbers in `counts`, and both to hold the same tags, none with a
// zero count.
TagVocabulary::TagVocabulary(QObject* parent) : QAbstractListModel(parent)
{
    readerThread.setMaxThreadCount(1);
}

TagVocabulary::~TagVocabulary()
{
    stopping = true;
    // The counts the thread may still post go with this object, unread.
    readerThread.waitForDone();
}

int TagVocabulary::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(ranked.size());
}

QVariant TagVocabulary::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return ranked[size_t(index.row())];
}

void TagVocabulary::startReading()
{
    const tavrin::Engine* engine = tavrin::Engine::instance;
    if (reading || readDone || !engine)
        return;
    reading = true;
    // The folder is copied on the GUI thread, so the walk need not touch the engine object.
    readerThread.start([this, folder = engine->folder()] {
        Counts read;
        tavrin::Engine::forEachItemIn(folder, [&](const tavrin::FileItemRecord& item) {
            // This leaves only the current item; after a stop, further callbacks count nothing.
            if (stopping)
                return;
            for (const QString& tag : item.tags) {
                if (isOffered(tag))
                    ++read[tag];
            }
        });
        if (!stopping) {
            QMetaObject::invokeMethod(
                this, [this, read = std::move(read)] { takeRead(read); }, Qt::QueuedConnection);
        }
    });
}

void TagVocabulary::countEdit(const tavrin::TagSet& before, const tavrin::TagSet& after)
{
    std::vector<QString> added;
    std::vector<QString> removed;
    // set_difference needs both sets in ascending order; a tag in both changes no count.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(removed));
    for (const auto& [tags, delta] : {std::pair{&added, 1}, std::pair{&removed, -1}}) {
        for (const QString& tag : *tags) {
            if (!isOffered(tag))
                continue;
            // takeRead replaces `counts` outright, so the delta is kept here too, even a -1 that
            // changeCount clamps away because the tag is not counted yet.
            if (reading)
                editsWhileReading[tag] += delta;
            changeCount(tag, delta);
        }
    }
}

bool TagVocabulary::isOffered(const QString& tag)
{
    return !tavrin::isQueryKeyword(tag) && tavrin::typedTagProblem(tag).isEmpty();
}

bool TagVocabulary::ranksBefore(int countA, const QString& tagA, int countB, const QString& tagB)
{
    return countA > countB || (countA == countB && tagA < tagB);
}

void TagVocabulary::takeRead(Counts read)
{
    for (auto edit = editsWhileReading.cbegin(); edit != editsWhileReading.cend(); ++edit) {
        // A tag the read did not find starts at 0. One found 3 times with a delta of -1 becomes 2;
        // a sum of 0 or less drops the tag.
        int& count = read[edit.key()];
        count += edit.value();
        if (count <= 0)
            read.remove(edit.key());
    }
    editsWhileReading.clear();
    reading = false;
    readDone = true;

    beginResetModel();
    counts = std::move(read);
    ranked.assign(counts.keyBegin(), counts.keyEnd());
    std::sort(ranked.begin(), ranked.end(), [this](const QString& a, const QString& b) {
        return ranksBefore(counts.value(a), a, counts.value(b), b);
    });
    endResetModel();
    emit readFinished();
}

void TagVocabulary::changeCount(const QString& tag, int delta)
{
    const int before = counts.value(tag);
    const int after = std::max(0, before + delta);
    if (after == before)
        return;
    // Where a tag used `count` times belongs among the tags in [first, last).
    const auto rankOf = [this, &tag](auto first, auto last, int count) {
        // Compares by the stored counts, so `counts` must keep the old number until the search is
        // done.
        return std::lower_bound(first, last, count, [this, &tag](const QString& other, int c) {
            return ranksBefore(counts.value(other), other, c, tag);
        });
    };
    if (before == 0) {
        const int row = int(rankOf(ranked.begin(), ranked.end(), after) - ranked.begin());
        beginInsertRows(QModelIndex(), row, row);
        ranked.insert(ranked.begin() + row, tag);
        counts.insert(tag, after);
        endInsertRows();
        return;
    }
    const auto place = rankOf(ranked.begin(), ranked.end(), before);
    Q_ASSERT(place != ranked.end() && *place == tag);
    const int from = int(place - ranked.begin());
    if (after == 0) {
        beginRemoveRows(QModelIndex(), from, from);
        ranked.erase(place);
        counts.remove(tag);
        endRemoveRows();
        return;
    }
    // The tag moves up past the tags above it that it now outranks, or down past those below.
    const int to = after > before
                       ? int(rankOf(ranked.begin(), place, after) - ranked.begin())
                       : int(rankOf(place + 1, ranked.end(), after) - ranked.begin()) - 1;
    counts.insert(tag, after);
    if (to == from)
        return;
    // Qt takes the destination as the row to insert before, numbered as before the move, hence the
    // + 1 downwards. With d 5, a 4, b 4, c 1, lowering d to 4 gives `to` 2 and destination 3, and
    // the rotation yields a, b, d, c.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    if (to > from)
        std::rotate(place, place + 1, ranked.begin() + to + 1);
    else
        std::rotate(ranked.begin() + to, place, place + 1);
    endMoveRows();
}

} // namespace desktop
