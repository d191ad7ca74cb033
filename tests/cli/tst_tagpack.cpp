// SPDX-License-Identifier: MIT
// Tag packs below the tool: reading a pack line by line, and merging it into items that the
// catalogue can always read back.
#include "cli/tagpack.h"
#include "engine/engine.h"
#include "support/testsupport.h"

#include <QBuffer>
#include <QByteArrayList>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace cli;

namespace {

// Forty hexadecimal digits each, and different from one another, so the tests can tell two items
// apart.
const QByteArray hashA(40, 'a');
const QByteArray hashB(40, 'b');

// The tags are pasted in as they are: the caller brings the quotes and commas, and an empty
// argument gives an empty list. This lets a test place bytes in the line that a JSON writer would
// escape.
QByteArray line(const QByteArray& hash, const QByteArray& tags)
{
    return "{\"hash\":\"" + hash + "\",\"tags\":[" + tags + "]}";
}

// `count` tags of the longest length allowed, as a JSON list's content.
QByteArray longTags(int count, char letter)
{
    QByteArrayList tags;
    for (int i = 0; i < count; ++i) {
        // The leading number keeps the tags distinct, and the letter fills up the rest. With a
        // limit of 1000, tag 0 is "0" and 999 letters, and tag 12 is "12" and 998 letters.
        QByteArray tag = QByteArray::number(i);
        tag += QByteArray(tavrin::FileItemRecord::maxTagLength - tag.size(), letter);
        tags.append('"' + tag + '"');
    }
    return tags.join(',');
}

bool readBytes(const QByteArray& bytes, std::vector<PackEntry>& entries, QString& error)
{
    // QBuffer needs a pointer to an array it may modify, hence the copy. Array and buffer both
    // last until readPack() has returned.
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    return readPack(buffer, entries, error);
}

} // namespace

class TestTagPack : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readsLineByLine_data();
    void readsLineByLine();
    void refusesWithTheLine_data();
    void refusesWithTheLine();
    void entriesGatherByHash();
    void everyMergedItemReadsBack();

private:
    // Declared before the engine so that it is destroyed after it, should cleanup() not have
    // released them.
    std::unique_ptr<testsupport::TemporaryHome> home;
    std::unique_ptr<tavrin::Engine> engine;
};

void TestTagPack::init()
{
    home = std::make_unique<testsupport::TemporaryHome>();
    QVERIFY(home->isValid());
    // Has to come before the engine is made, since the engine prints this line as it starts. Qt
    // Test also fails the test when an announced message never appears.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    engine = std::make_unique<tavrin::Engine>();
}

void TestTagPack::cleanup()
{
    // The engine goes first, while the folder holding its catalogue still exists.
    engine.reset();
    home.reset();
}

void TestTagPack::readsLineByLine_data()
{
    QTest::addColumn<QByteArray>("pack");
    // The line numbers, counted from 1, that the entries should carry.
    QTest::addColumn<QList<qsizetype>>("lines");

    QTest::newRow("empty") << QByteArray() << QList<qsizetype>{};
    QTest::newRow("one line, no final newline") << line(hashA, "\"x\"") << QList<qsizetype>{1};
    QTest::newRow("blank lines are counted, not read")
        << "\n  \n" + line(hashA, "\"x\"") + "\n\n" + line(hashB, "") + "\n"
        << QList<qsizetype>{3, 5};
    QTest::newRow("CRLF") << line(hashA, "\"x\"") + "\r\n" + line(hashB, "\"y\"") + "\r\n"
                          << QList<qsizetype>{1, 2};
    // A control character written as a JSON escape is accepted; the same character as a raw byte
    // is refused, as refusesWithTheLine() checks.
    QTest::newRow("escaped control characters")
        << line(hashA, "\"a\\u0000b\",\"c\\td\"") << QList<qsizetype>{1};
    // Longer than a read chunk: each line is put together from several reads.
    QTest::newRow("lines of many reads")
        << line(hashA, longTags(400, 't')) + "\n" + line(hashB, longTags(400, 'u'))
        << QList<qsizetype>{1, 2};
}

void TestTagPack::readsLineByLine()
{
    QFETCH(QByteArray, pack);
    QFETCH(QList<qsizetype>, lines);

    std::vector<PackEntry> entries;
    QString error;
    QVERIFY2(readBytes(pack, entries, error), qPrintable(error));
    QList<qsizetype> read;
    for (const PackEntry& entry : entries)
        read.append(entry.line);
    QCOMPARE(read, lines);
}

void TestTagPack::refusesWithTheLine_data()
{
    QTest::addColumn<QByteArray>("badLine");
    QTest::addColumn<QString>("reason");

    // The length 5 is needed because a plain C string would end at the NUL. It covers both quotes,
    // the two letters and the NUL.
    QTest::newRow("raw NUL in a tag")
        << line(hashA, QByteArray("\"a\0b\"", 5)) << QStringLiteral("control character (0x00)");
    QTest::newRow("raw escape character in a tag")
        << line(hashA, "\"a\x1b[31m\"") << QStringLiteral("control character (0x1b)");
    // The escaped quote does not end the string, so the tab still lies inside the tag. A check
    // that took every quote for an end would lose track here.
    QTest::newRow("raw tab after an escaped quote")
        << line(hashA, "\"a\\\"\tb\"") << QStringLiteral("control character (0x09)");
    // The reason counts tags from 1: the short "x" is tag 1 and the long one is tag 2.
    QTest::newRow("tag one longer than a tag may be")
        << line(hashA,
                "\"x\",\"" + QByteArray(tavrin::FileItemRecord::maxTagLength + 1, 't') + "\"")
        << QStringLiteral("tag 2: the tag is 1001 characters long");
    QTest::newRow("empty tag") << line(hashA, "\"\"") << QStringLiteral("the tag is empty");
}

void TestTagPack::refusesWithTheLine()
{
    QFETCH(QByteArray, badLine);
    QFETCH(QString, reason);

    std::vector<PackEntry> entries;
    QString error;
    // The bad line is the third: a good line and a blank one come before it, and another good one
    // after it.
    QVERIFY(!readBytes(line(hashB, "\"fine\"") + "\n\n" + badLine + "\n" + line(hashB, ""),
                       entries, error));
    QVERIFY2(error.startsWith(QStringLiteral("line 3: ")) && error.contains(reason),
             qPrintable(error));
    QVERIFY(entries.empty());
}

void TestTagPack::entriesGatherByHash()
{
    std::vector<PackEntry> entries;
    QString error;
    QVERIFY(readBytes(line(hashA, "\"$\",\"k=1\"") + "\n" + line(hashB, "\"b\"") + "\n" +
                          line(hashA, "\"$$\",\"k=2\",\"x\""),
                      entries, error));
    const std::vector<PackItem> items = packItems(entries);
    QCOMPARE(items.size(), size_t(2));
    QCOMPARE(items[0].hash, QString::fromLatin1(hashA));
    QCOMPARE(items[0].entries.size(), size_t(2));
    QCOMPARE(items[0].entries[1]->line, qsizetype(3));
    QCOMPARE(items[1].hash, QString::fromLatin1(hashB));

    // Each line merges into what the one before left, as separate imports would.
    tavrin::FileItemRecord item;
    MergeCount count;
    QString problem;
    QVERIFY(mergeItem(items[0], item, false, count, problem));
    QVERIFY(problem.isEmpty());
    QCOMPARE(item.tags, (tavrin::TagSet{"$", "k=1", "x"}));
    QCOMPARE(count.tagsAdded, 3);
    tavrin::FileItemRecord replaced;
    count = MergeCount();
    // With replacing, the later line wins: "$$" takes the place of "$" and "k=2" that of "k=1",
    // which makes two tags replaced.
    QVERIFY(mergeItem(items[0], replaced, true, count, problem));
    QCOMPARE(replaced.tags, (tavrin::TagSet{"$$", "k=2", "x"}));
    QCOMPARE(count.tagsReplaced, 2);
}

// Whatever merging random packs makes of items near the tag limit, stored as the import stores
// it, is read back equal; or the merge names the line that goes too far, and the catalogue
// refuses it too and keeps the item as it was.
void TestTagPack::everyMergedItemReadsBack()
{
    // A new seed for each run. The failure messages inside the loop include it, so a failing
    // sequence can be repeated by setting it here.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const QString hash = QString::fromLatin1(hashA);
    QCOMPARE(engine->addHash(hash), tavrin::AddedNewItem);
    tavrin::FileItemRecord item;
    QCOMPARE(engine->getItemByHash(hash, &item), tavrin::Found);
    // Leaves room for 12 more tags. A round can bring up to 3 entries of 5 tags, and additions
    // stay from round to round, so the limit comes within reach.
    for (int i = 0; i < tavrin::FileItemRecord::maxTagCount - 12; ++i)
        item.tags.insert(QStringLiteral("base%1").arg(i));
    QVERIFY(engine->saveItem(item, QDateTime::currentDateTime()));

    int stored = 0;
    int refused = 0;
    for (int round = 0; round < 40; ++round) {
        const QString context = QStringLiteral("seed %1, round %2").arg(seed).arg(round);
        std::vector<PackEntry> entries(random.bounded(1, 4));
        for (PackEntry& entry : entries) {
            entry.hash = hash;
            // The line number is the entry's position in the vector plus one.
            entry.line = qsizetype(&entry - entries.data()) + 1;
            const int count = random.bounded(0, 6);
            for (int i = 0; i < count; ++i) {
                // A number from 0 to 39. The plain tags alone can thus take 40 different values,
                // more than the room left, while there are just three different keys.
                const QString word = QString::number(random.bounded(40));
                switch (random.bounded(3)) {
                case 0:
                    entry.tags.insert(QStringLiteral("tag") + word);
                    break;
                case 1:
                    entry.tags.insert(QStringLiteral("key%1=%2").arg(random.bounded(3)).arg(word));
                    break;
                default:
                    // The number's digit count sets the length: 7 gives "$" and 23 gives "$$".
                    entry.tags.insert(QStringLiteral("$").repeated(word.size()));
                    break;
                }
            }
        }
        const std::vector<PackItem> items = packItems(entries);
        QVERIFY2(items.size() == 1, qPrintable(context));
        const bool replace = random.bounded(2) == 1;

        tavrin::FileItemRecord before;
        QVERIFY2(engine->getItemByHash(hash, &before) == tavrin::Found, qPrintable(context));
        // The merge is first done on a copy outside the catalogue, which gives the result that the
        // stored item is compared with.
        tavrin::FileItemRecord expected = before;
        MergeCount count;
        QString problem;
        const bool changes = mergeItem(items[0], expected, replace, count, problem);

        // The same merge again, this time on the record the engine hands over. Its problem text is
        // dropped here, so a refusal has to show in the result of editItem().
        const tavrin::EditResult result = engine->editItem(
            item,
            [&](tavrin::FileItemRecord& storedItem) {
                MergeCount ignored;
                QString ignoredProblem;
                return mergeItem(items[0], storedItem, replace, ignored, ignoredProblem);
            },
            QDateTime::currentDateTime());
        // Read afresh from the catalogue, so the comparison covers what was stored and not a
        // record still in memory.
        tavrin::FileItemRecord after;
        QVERIFY2(engine->getItemByHash(hash, &after) == tavrin::Found,
                 qPrintable(context + engine->lastError()));
        // A merge that changes nothing counts as stored too, but the engine must then answer
        // Unchanged and not Saved.
        if (problem.isEmpty()) {
            QVERIFY2(result ==
                         (changes ? tavrin::EditResult::Saved : tavrin::EditResult::Unchanged),
                     qPrintable(context));
            QVERIFY2(after.tags == expected.tags, qPrintable(context));
            ++stored;
        } else {
            QVERIFY2(problem.contains(QString::number(tavrin::FileItemRecord::maxTagCount)),
                     qPrintable(context + problem));
            QVERIFY2(result == tavrin::EditResult::Failed, qPrintable(context));
            QVERIFY2(after.tags == before.tags, qPrintable(context));
            ++refused;
        }
    }
    // Random rounds could miss one of the two branches and prove nothing about it, so each must
    // have been taken at least once.
    QVERIFY2(
        stored > 0 && refused > 0,
        qPrintable(
            QStringLiteral("seed %1: %2 stored, %3 refused").arg(seed).arg(stored).arg(refused)));
}

QTEST_GUILESS_MAIN(TestTagPack)
#include "tst_tagpack.moc"
