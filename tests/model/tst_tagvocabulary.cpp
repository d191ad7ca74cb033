// SPDX-License-Identifier: MIT
#include "engine/engine.h"
#include "model/tagvocabulary.h"
#include "support/modelsupport.h"
#include "support/testsupport.h"

#include <QAbstractItemModelTester>
#include <QCryptographicHash>
#include <QDateTime>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using desktop::TagVocabulary;

namespace {

using Items = QList<QStringList>;
// Each edit: an item's tags before and after.
using Edits = QList<QPair<QStringList, QStringList>>;

tavrin::TagSet tagSet(const QStringList& tags)
{
    // An empty list gives an empty set, which stands for an item without tags in the edits.
    return tavrin::TagSet(tags.begin(), tags.end());
}

// Reads through the model's own interface, as a view would, so the result shows both which tags
// are offered and their rank.
QStringList offered(const TagVocabulary& vocabulary)
{
    QStringList tags;
    for (int row = 0; row < vocabulary.rowCount(); ++row)
        tags.append(vocabulary.index(row, 0).data().toString());
    return tags;
}

} // namespace

class TestTagVocabulary : public QObject, public testsupport::ModelFixture
{
    Q_OBJECT

private:
    // Catalogues one item per entry of `items`, each with its tags, as content without a file.
    void storeItems(const Items& items)
    {
        for (int i = 0; i < items.size(); ++i) {
            // The hash of the item's number stands for its content. The numbers differ, so each
            // item is new to the catalogue. A second call within one test would meet the same
            // hashes again and fail the next check.
            const QString hash = QString::fromLatin1(
                QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha1).toHex());
            QCOMPARE(engine->addHash(hash), tavrin::AddedNewItem);
            tavrin::FileItemRecord item;
            QCOMPARE(engine->getItemByHash(hash, &item), tavrin::Found);
            for (const QString& tag : items[i])
                item.insertTag(tag, nullptr);
            // The tags are put into a record in memory, and they reach the catalogue with this
            // call.
            QVERIFY(engine->saveItem(item, QDateTime::currentDateTime()));
        }
    }

    static bool read(TagVocabulary& vocabulary)
    {
        // The spy is set up before the reading starts. wait() counts only signals that arrive
        // while it runs the event loop, so the reading must finish after startReading() has
        // returned.
        QSignalSpy finished(&vocabulary, &TagVocabulary::readFinished);
        vocabulary.startReading();
        return finished.wait(30000) && vocabulary.isRead();
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Each test, and each row of data, needs an empty catalogue because storeItems() uses the same
    // hashes every time.
    void init() { QVERIFY(openModel()); }
    void cleanup() { closeModel(); }

    void readOffersTagsMostUsedFirst_data();
    void readOffersTagsMostUsedFirst();
    void editsKeepCountsCurrent_data();
    void editsKeepCountsCurrent();
    void editsWhileReadingAddToWhatIsRead();
};

void TestTagVocabulary::readOffersTagsMostUsedFirst_data()
{
    QTest::addColumn<Items>("items");
    QTest::addColumn<QStringList>("expected");

    // beach is used three times, sunset twice and dog once.
    QTest::newRow("most used first")
        << Items{{"sunset"}, {"beach", "sunset"}, {"beach"}, {"beach", "dog"}}
        << QStringList{"beach", "sunset", "dog"};
    // Each is used once, so the code units decide, and there the capital C comes before the small
    // letters.
    QTest::newRow("ties in code-unit order")
        << Items{{"dog"}, {"cat"}, {"Cat"}, {"bird"}} << QStringList{"Cat", "bird", "cat", "dog"};
    // "all" is used twice and would lead the list if query words were offered.
    QTest::newRow("query words left out")
        << Items{{"and", "not", "or", "xor", "all", "empty", "cat"}, {"all"}}
        << QStringList{"cat"};
    // A tab counts as white space just as a blank does.
    QTest::newRow("tags with white space left out")
        << Items{{"two words", "tab\tbed", "cat"}, {"two words"}} << QStringList{"cat"};
    QTest::newRow("keyed tags and marks offered")
        << Items{{"color=red", "$$"}, {"color=red"}} << QStringList{"color=red", "$$"};
    QTest::newRow("untagged catalogue") << Items{{}, {}} << QStringList{};
}

void TestTagVocabulary::readOffersTagsMostUsedFirst()
{
    QFETCH(Items, items);
    QFETCH(QStringList, expected);
    storeItems(items);
    TagVocabulary vocabulary;
    // Attached before the reading, so it watches the rows arrive and fails the test if the model's
    // signals do not match its contents.
    QAbstractItemModelTester tester(&vocabulary);
    QVERIFY(read(vocabulary));
    QCOMPARE(offered(vocabulary), expected);
}

void TestTagVocabulary::editsKeepCountsCurrent_data()
{
    QTest::addColumn<Items>("items");
    QTest::addColumn<Edits>("edits");
    QTest::addColumn<QStringList>("expected");

    // beach has two uses. cat joins with one, level with sunset, and goes before it by its code
    // units.
    QTest::newRow("new tag joins at its rank")
        << Items{{"beach"}, {"beach"}, {"sunset"}} << Edits{{{}, {"cat"}}}
        << QStringList{"beach", "cat", "sunset"};
    // The first edit brings c to two uses, level with a and still behind it. The second gives it
    // three and the first place.
    QTest::newRow("tag moves up past the tags it outranks")
        << Items{{"a"}, {"a"}, {"b"}, {"c"}} << Edits{{{}, {"c"}}, {{"b"}, {"b", "c"}}}
        << QStringList{"c", "a", "b"};
    // a falls from three uses to two and then to one, while c rises to two. b and c are level, so
    // the order is b, c, a.
    QTest::newRow("tag moves down past the tags that outrank it")
        << Items{{"a"}, {"a"}, {"a"}, {"b"}, {"b"}, {"c"}} << Edits{{{"a"}, {}}, {{"a"}, {"c"}}}
        << QStringList{"b", "c", "a"};
    // b is in both sets, so its count stays the same. a has no use left and must disappear rather
    // than stay with zero.
    QTest::newRow("last use taken off")
        << Items{{"a"}, {"b"}} << Edits{{{"a", "b"}, {"b"}}} << QStringList{"b"};
    // One use moves from red to blue. Both then have one, and blue sorts first.
    QTest::newRow("replaced key value")
        << Items{{"color=red"}, {"color=red"}} << Edits{{{"color=red"}, {"color=blue"}}}
        << QStringList{"color=blue", "color=red"};
    // cat rises to two uses, while "and" and "x y" must not show up as new tags.
    QTest::newRow("query words and white space never counted")
        << Items{{"cat"}} << Edits{{{}, {"and", "x y", "cat"}}} << QStringList{"cat"};
}

void TestTagVocabulary::editsKeepCountsCurrent()
{
    QFETCH(Items, items);
    QFETCH(Edits, edits);
    QFETCH(QStringList, expected);
    storeItems(items);
    TagVocabulary vocabulary;
    QAbstractItemModelTester tester(&vocabulary);
    QVERIFY(read(vocabulary));
    // The edits go to the vocabulary alone and are not saved, so the result shows the counting and
    // not a second reading.
    for (const auto& [before, after] : edits)
        vocabulary.countEdit(tagSet(before), tagSet(after));
    QCOMPARE(offered(vocabulary), expected);
}

// The edits stored while the walk runs are not in what it read; they count on top of it.
void TestTagVocabulary::editsWhileReadingAddToWhatIsRead()
{
    storeItems({{"beach"}, {"beach"}, {"beach"}, {"sunset"}});
    TagVocabulary vocabulary;
    QAbstractItemModelTester tester(&vocabulary);
    QSignalSpy finished(&vocabulary, &TagVocabulary::readFinished);
    vocabulary.startReading();
    // The event loop has not run since startReading(), so this edit comes before the result of the
    // reading is taken in.
    vocabulary.countEdit(tagSet({"beach"}), tagSet({"zebra"}));
    vocabulary.countEdit(tagSet({}), tagSet({"zebra"}));
    // beach has lost a use that has not been read yet. It must not be offered on that account, but
    // the loss has to be remembered.
    QCOMPARE(offered(vocabulary), QStringList({"zebra"}));
    QVERIFY(finished.wait(30000));
    // beach has 3 - 1 = 2 uses and zebra 0 + 2 = 2. They are level, so beach goes first, and
    // sunset follows with one.
    QCOMPARE(offered(vocabulary), QStringList({"beach", "zebra", "sunset"}));
    QCOMPARE(vocabulary.uses(QStringLiteral("beach")), 2);
    QCOMPARE(vocabulary.uses(QStringLiteral("zebra")), 2);
}

QTEST_MAIN(TestTagVocabulary)
#include "tst_tagvocabulary.moc"
