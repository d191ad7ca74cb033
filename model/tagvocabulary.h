// SPDX-License-Identifier: MIT
#pragma once

#include "engine/records.h"

#include <QAbstractListModel>
#include <QHash>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <vector>

namespace desktop {

// The tags the catalogue's items carry, most-used first (ties in code-unit order): the list every
// tag completer offers. Left out are the query's own words and tags a user may not type
// (tavrin::typedTagProblem), which no query could name. Read once from the whole catalogue on a
// thread of its own, then kept current by the edits this program stores (countEdit); holds one
// count per distinct tag. GUI thread only; the reading thread shares nothing but the counts it
// posts back.
class TagVocabulary final : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit TagVocabulary(QObject* parent = nullptr);
    ~TagVocabulary() override;
    Q_DISABLE_COPY_MOVE(TagVocabulary)

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Starts reading the tags of the catalogue Engine::instance opened, once; later calls, and
    // calls without an engine, do nothing.
    void startReading();
    bool isRead() const { return readDone; }
    // How many items carry `tag`, as far as this program knows; 0 for a tag not offered.
    int uses(const QString& tag) const { return counts.value(tag); }
    // An item's tags went from `before` to `after` in an edit this program stored.
    void countEdit(const tavrin::TagSet& before, const tavrin::TagSet& after);

signals:
    // The catalogue's tags are in, merged with the edits stored meanwhile.
    void readFinished();

private:
    using Counts = QHash<QString, int>;

    // Whether `tag` is one to offer.
    static bool isOffered(const QString& tag);
    // Whether a tag used `countA` times ranks before one used `countB` times.
    static bool ranksBefore(int countA, const QString& tagA, int countB, const QString& tagB);
    void takeRead(Counts read);
    void changeCount(const QString& tag, int delta);

    Counts counts;
    // Every offered tag, in rank order.
    std::vector<QString> ranked;
    // What the edits stored while the read runs changed, to add to what it finds. An edit stored
    // between the request and the walk's start is counted twice; the walk starts at once on its
    // own thread, long before a user edits, and a count only orders the offers.
    Counts editsWhileReading;
    bool reading = false;
    bool readDone = false;
    std::atomic<bool> stopping{false};
    // Declared last: waits for the reading thread before anything it posts to goes.
    QThreadPool readerThread;
};

} // namespace desktop
