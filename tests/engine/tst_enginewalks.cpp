// SPDX-License-Identifier: MIT
// The Engine's operations for tools that look at the catalogue at large: whole-table walks and
// content catalogued by its hash alone.
#include "engine/engine.h"
#include "engine/fileutils.h"
#include "support/cataloguesupport.h"
#include "support/testsupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace tavrin;
using namespace testsupport;
using namespace cataloguesupport;

// Runs an Engine on a throwaway home and compares what it reports with rows read straight from
// main1.sqlite, so a fault in the engine's own reading cannot hide itself. init builds a new home,
// folder and engine for each test, which is why the tests can expect exact row counts. The walk
// tests collect what the callbacks receive into maps and compare whole maps, so a missing row and
// an extra one both fail. The addHash tests start from a hash with no file, or from text that is
// no hash at all.
class TestEngineWalks : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void walksVisitEveryRow();
    void walksVisitOnlyWantedRows();
    void undecodableRowsAreSkippedAndNamed();
    void addHashMakesAnItemForLater();
    void addHashRefusesWhatIsNotAHash_data();
    void addHashRefusesWhatIsNotAHash();

private:
    QString mainFile() const { return home->filePath(QStringLiteral(".tavrindb/main1.sqlite")); }

    std::unique_ptr<TemporaryHome> home;
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<Engine> engine;
};

void TestEngineWalks::init()
{
    home = std::make_unique<TemporaryHome>();
    files = std::make_unique<QTemporaryDir>();
    // The expected message must be registered before the engine is built, because the constructor
    // prints it; Qt Test fails the test if it never comes.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    engine = std::make_unique<Engine>();
}

void TestEngineWalks::cleanup()
{
    // The engine goes first, so that it is gone before the folder holding its database is removed.
    engine.reset();
    files.reset();
    home.reset();
}

void TestEngineWalks::walksVisitEveryRow()
{
    QMap<QString, QString> hashByPath;
    for (int i = 0; i < 3; ++i) {
        const QString path = writePatternJpeg(files->filePath(QStringLiteral("%1.jpg").arg(i)), i);
        QCOMPARE(engine->addFile(path), AddedNewItem);
        hashByPath.insert(path, hashFile(path));
    }
    // A copy shares the item: two paths, one hash row.
    const QString copy = files->filePath(QStringLiteral("copy.jpg"));
    // QMap sorts by key, so firstKey() is the path of 0.jpg, and first() below is still its hash
    // once copy.jpg has been added.
    QVERIFY(QFile::copy(hashByPath.firstKey(), copy));
    QCOMPARE(engine->addFile(canonicalPath(copy)), AddedNewPath);
    hashByPath.insert(canonicalPath(copy), hashByPath.first());

    QMap<QString, QString> pathsSeen;
    QVERIFY(engine->forEachPath([&](const QString& path, const FilePathRecord& record) {
        pathsSeen.insert(path, record.hash);
    }));
    QCOMPARE(pathsSeen, hashByPath);

    QMap<QString, QUuid> hashesSeen;
    QVERIFY(engine->forEachHash([&](const QString& hash, const FileHashRecord& record) {
        hashesSeen.insert(hash, record.id);
    }));
    QCOMPARE(hashesSeen, hashRows(mainFile()));
    // Four paths were added, but the copy brought no new content: three hash rows.
    QCOMPARE(hashesSeen.size(), 3);

    QMap<QString, FileItemRecord> itemsSeen;
    QVERIFY(engine->forEachItem(
        [&](const FileItemRecord& item) { itemsSeen.insert(item.id.toString(), item); }));
    // Only the ids are compared; both sides are the text form of the id, in sorted order.
    QCOMPARE(itemsSeen.keys(), itemRows(mainFile()).keys());
    QVERIFY(engine->lastError().isEmpty());
}

void TestEngineWalks::walksVisitOnlyWantedRows()
{
    QMap<QString, QString> hashByPath;
    for (int i = 0; i < 4; ++i) {
        const QString path = writePatternJpeg(files->filePath(QStringLiteral("%1.jpg").arg(i)), i);
        QCOMPARE(engine->addFile(path), AddedNewItem);
        hashByPath.insert(path, hashFile(path));
    }
    // The last key is 3.jpg. Each file was added as a new item, so no other path has this hash and
    // the filter must let exactly one row through.
    const QString wantedHash = hashByPath.last();
    QMap<QString, QString> pathsSeen;
    QVERIFY(engine->forEachPath(
        [&](const QString& path, const FilePathRecord& record) {
            pathsSeen.insert(path, record.hash);
        },
        [&](const FilePathRecord& record) { return record.hash == wantedHash; }));
    QCOMPARE(pathsSeen, (QMap<QString, QString>{{hashByPath.lastKey(), wantedHash}}));

    const QMap<QString, QUuid> rows = hashRows(mainFile());
    // The filter sees the record without its hash key, so the wanted row has to be recognised by
    // its item id, looked up here beforehand.
    const QUuid wantedId = rows.value(wantedHash);
    QMap<QString, QUuid> hashesSeen;
    QVERIFY(engine->forEachHash(
        [&](const QString& hash, const FileHashRecord& record) {
            hashesSeen.insert(hash, record.id);
        },
        [&](const FileHashRecord& record) { return record.id == wantedId; }));
    QCOMPARE(hashesSeen, (QMap<QString, QUuid>{{wantedHash, wantedId}}));
    QVERIFY(engine->lastError().isEmpty());
}

void TestEngineWalks::undecodableRowsAreSkippedAndNamed()
{
    const QString path = writePatternJpeg(files->filePath(QStringLiteral("a.jpg")), 1);
    QCOMPARE(engine->addFile(path), AddedNewItem);
    const QString broken = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
    // The key is a well-formed id, but the two-byte value does not decode as an item. execSql
    // returns an empty string on success.
    QCOMPARE(execSql(mainFile(),
                     QStringLiteral("insert into fileitems (key, value) values ('%1', x'0003')")
                         .arg(broken)),
             QString());

    int visited = 0;
    QStringList damaged;
    // A damaged row does not make the walk fail: it still returns true, hands the key to the
    // second callback and goes on with the other rows.
    QVERIFY(engine->forEachItem(
        [&](const FileItemRecord& item) {
            ++visited;
            QVERIFY(item.id.toString() != broken);
        },
        [&](const QString& key) { damaged.append(key); }));
    QCOMPARE(visited, 1);
    QCOMPARE(damaged, QStringList{broken});
    // The walk succeeded and yet lastError names the row, so a true result alone does not tell a
    // caller that every row was read.
    QVERIFY2(engine->lastError().contains(broken), qPrintable(engine->lastError()));
    // Nothing was changed by reading.
    QCOMPARE(
        queryText(mainFile(),
                  QStringLiteral("select hex(value) from fileitems where key = '%1'").arg(broken)),
        QStringLiteral("0003"));
}

// addHash creates the hash row and an empty item with no path. A second call finds them and
// changes nothing, and a later addFile of the same content only adds the path.
void TestEngineWalks::addHashMakesAnItemForLater()
{
    const QString path = writePatternJpeg(files->filePath(QStringLiteral("a.jpg")), 1);
    const QString hash = hashFile(path);
    QCOMPARE(engine->addHash(hash), AddedNewItem);
    QCOMPARE(engine->addHash(hash), Unchanged);
    FileItemRecord item;
    QCOMPARE(engine->getItemByHash(hash, &item), Found);
    QCOMPARE(item.kind, 0);
    QVERIFY(item.tags.empty());
    // The return value of insertTag tells editItem whether there is anything to save.
    const auto tag = [](FileItemRecord& stored) { return stored.insertTag("cat", nullptr); };
    QCOMPARE(engine->editItem(item, tag, QDateTime::currentDateTime()), EditResult::Saved);

    // The file turns up later: it finds the item made for its content.
    QCOMPARE(engine->addFile(path), AddedNewPath);
    FileItemRecord found;
    QCOMPARE(engine->getItemByPath(path, &found), Found);
    QCOMPARE(found.id, item.id);
    QVERIFY(found.tags.count(QStringLiteral("cat")));
    // Still one row: addFile reused the hash row that addHash had made.
    QCOMPARE(hashRows(mainFile()).size(), 1);
}

// A hash is exactly 40 lower-case hex digits, and each row breaks that in one way. The trailing
// newline has its own row because a regular expression ending in $ also matches just before a
// final newline.
void TestEngineWalks::addHashRefusesWhatIsNotAHash_data()
{
    QTest::addColumn<QString>("hash");
    QTest::newRow("empty") << QString();
    QTest::newRow("short") << QStringLiteral("abc");
    QTest::newRow("upper case") << QString(40, QLatin1Char('A'));
    QTest::newRow("not hex") << QString(40, QLatin1Char('g'));
    QTest::newRow("one too many") << QString(41, QLatin1Char('a'));
    QTest::newRow("trailing newline") << QString(40, QLatin1Char('a')) + QLatin1Char('\n');
}

void TestEngineWalks::addHashRefusesWhatIsNotAHash()
{
    QFETCH(QString, hash);
    QCOMPARE(engine->addHash(hash), AddFailed);
    QVERIFY(engine->lastError().contains(QStringLiteral("not a content hash")));
    // The home is new for each row, so empty tables prove that the refusal left neither a hash nor
    // an item behind.
    QVERIFY(hashRows(mainFile()).isEmpty());
    QVERIFY(itemRows(mainFile()).isEmpty());
}

QTEST_GUILESS_MAIN(TestEngineWalks)
#include "tst_enginewalks.moc"
