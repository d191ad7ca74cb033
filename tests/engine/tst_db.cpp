// SPDX-License-Identifier: MIT
#include "engine/db.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace tavrin;

namespace {

// Derives the whole record from one number, so that a test can tell from the size which put a row
// came from and check the other fields against it. Size 10 gives a hash of 39 zeros followed by
// "a", and 10 / 7.0 as the day number.
FilePathRecord pathRecord(qint64 size)
{
    FilePathRecord record;
    record.hash = QString::number(size, 16).rightJustified(40, QLatin1Char('0'));
    record.modifiedDays = size / 7.0;
    record.size = size;
    return record;
}

// Writes a raw value under a key, bypassing the record encoder.
void putRaw(const QString& fileName, const char* table, const char* key, const QByteArray& value)
{
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(fileName.toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // SQLite cannot bind a table name, so it is joined into the text. The statement names no
    // columns and therefore needs a table of exactly two, key and value.
    const QByteArray sql = QByteArray("insert or replace into ") + table + " values (?, ?)";
    QCOMPARE(sqlite3_prepare_v2(db, sql.constData(), -1, &statement, nullptr), SQLITE_OK);
    // SQLITE_STATIC makes SQLite use the caller's memory without copying it, so key and value must
    // stay alive until the step below has run.
    sqlite3_bind_text(statement, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_blob(statement, 2, value.constData(), int(value.size()), SQLITE_STATIC);
    QCOMPARE(sqlite3_step(statement), SQLITE_DONE);
    // The statement has to be finalized first, because sqlite3_close() refuses to close a
    // connection that still has one.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Returns "ok" for a sound database and otherwise the first problem SQLite lists. A failure to
// open or to run the check comes back as a text of its own, so that a comparison with "ok" fails
// in these cases too.
QString integrityCheck(const QString& fileName)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(fileName.toUtf8().constData(), &db) != SQLITE_OK)
        return QStringLiteral("cannot open");
    sqlite3_stmt* statement = nullptr;
    QString result = QStringLiteral("no result");
    if (sqlite3_prepare_v2(db, "pragma integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        result =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    // The column text belongs to the statement and was copied into the QString before this.
    // Finalizing a null statement, as after a failed prepare, does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

} // namespace

// Every test starts in a new empty folder from init(). Many open a second store or a plain SQLite
// connection on the same file, to see what is really committed there or to change it behind the
// store's back.
class TestDB : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void putGetHasRemove();
    void keysAreExactText();
    void damagedValueFailsGet_data();
    void damagedValueFailsGet();
    void reopenKeepsRows();
    void tablesShareOneFile();
    void unusableFile_data();
    void unusableFile();
    void killedWriterLosesNothing();
    void transactionCommitsOrRollsBack();
    void readRunEndsBeforeWrite();
    void checkpointsReachTheFile();
    void walStaysBoundedUnderSteadyWrites();
    void newerFileIsOnlyRead();
    void fileGoneBehindTheStore_data();
    void fileGoneBehindTheStore();
    void newFileIsPrivate();

private:
    // Owns the folder of the current test; replacing it deletes the folder before it with its
    // databases.
    std::unique_ptr<QTemporaryDir> dir;
    QString dbFile;
};

void TestDB::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Sets the path and makes no file, so that each test decides how the database first comes into
    // being.
    dbFile = dir->filePath(QStringLiteral("store.sqlite"));
}

void TestDB::putGetHasRemove()
{
    DB store(dbFile, QStringLiteral("filepaths"));
    QVERIFY2(store.isUsable(), qPrintable(store.errorString()));

    FilePathRecord read;
    QVERIFY(!store.has(QStringLiteral("/a")));
    QVERIFY(!store.get(QStringLiteral("/a"), read));
    QVERIFY(!store.remove(QStringLiteral("/a")));

    QVERIFY(store.put(QStringLiteral("/a"), pathRecord(1)));
    // The second put under the same key replaces the row, which is why size 2 is read below.
    QVERIFY(store.put(QStringLiteral("/a"), pathRecord(2)));
    QVERIFY(store.has(QStringLiteral("/a")));
    QVERIFY(store.get(QStringLiteral("/a"), read));
    QCOMPARE(read.size, qint64(2));
    QCOMPARE(read.hash, pathRecord(2).hash);

    // A failing remove must not report the changes of the put before it.
    QVERIFY(!store.remove(QStringLiteral("/b")));
    QVERIFY(store.remove(QStringLiteral("/a")));
    QVERIFY(!store.has(QStringLiteral("/a")));
    QVERIFY(!store.remove(QStringLiteral("/a")));
}

void TestDB::keysAreExactText()
{
    DB store(dbFile, QStringLiteral("t"));
    QVERIFY(store.put(QStringLiteral("/Photo.jpg"), pathRecord(1)));
    QVERIFY(!store.has(QStringLiteral("/photo.jpg")));

    // The byte-string form ends the key at its first NUL.
    QVERIFY(store.put("abc\0def", pathRecord(5)));
    FilePathRecord read;
    QVERIFY(store.get("abc", read));
    QCOMPARE(read.size, qint64(5));

    // Written through the QString form and read through the UTF-8 form: both must lead to the same
    // row, also for characters outside ASCII.
    const QString unicode = QStringLiteral("/Fotos/Märchen – 東京.jpg");
    QVERIFY(store.put(unicode, pathRecord(7)));
    QVERIFY(store.get(unicode.toUtf8().constData(), read));
    QCOMPARE(read.size, qint64(7));
}

void TestDB::damagedValueFailsGet_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << QByteArray::fromHex("00000002ffffffff3ff80000");
    QTest::newRow("string past end") << QByteArray::fromHex("000000027ffffff0");
}

void TestDB::damagedValueFailsGet()
{
    QFETCH(QByteArray, value);
    {
        // This store makes the table that putRaw() inserts into, and is closed by the end of the
        // block before the raw write.
        DB store(dbFile, QStringLiteral("filepaths"));
        QVERIFY(store.put(QStringLiteral("/good"), pathRecord(3)));
    }
    putRaw(dbFile, "filepaths", "/bad", value);

    DB store(dbFile, QStringLiteral("filepaths"));
    FilePathRecord read;
    QVERIFY(!store.get(QStringLiteral("/bad"), read));
    // The statement was reset: the next call works.
    QVERIFY(store.get(QStringLiteral("/good"), read));
    QCOMPARE(read.size, qint64(3));
}

void TestDB::reopenKeepsRows()
{
    {
        DB store(dbFile, QStringLiteral("filehashes"));
        FileHashRecord record;
        record.id = QUuid::createUuid();
        QVERIFY(store.put(QStringLiteral("h"), record));
    }
    DB store(dbFile, QStringLiteral("filehashes"));
    QVERIFY2(store.isUsable(), qPrintable(store.errorString()));
    QVERIFY(store.has(QStringLiteral("h")));
}

void TestDB::tablesShareOneFile()
{
    auto hashes = std::make_unique<DB>(dbFile, QStringLiteral("filehashes"));
    DB items(*hashes, QStringLiteral("fileitems"));
    QVERIFY2(items.isUsable(), qPrintable(items.errorString()));

    FileHashRecord hash;
    hash.id = QUuid::createUuid();
    QVERIFY(hashes->put(QStringLiteral("k"), hash));
    // The same key in the other table must not be found, although both tables lie in one file.
    QVERIFY(!items.has(QStringLiteral("k")));

    // The linked store has to go on working after the one it was made from is gone, so the
    // connection cannot belong to the first store alone.
    hashes.reset();
    FileItemRecord item;
    item.id = hash.id;
    item.tags.insert(QStringLiteral("cat"));
    QVERIFY(items.put(QStringLiteral("k"), item));
    FileItemRecord read;
    QVERIFY(items.get(QStringLiteral("k"), read));
    QCOMPARE(read.tags.size(), size_t(1));
}

void TestDB::unusableFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a database") << QByteArray(4096, 'x') << "junk.sqlite"
                                    << "file is not a database";
    QTest::newRow("missing folder") << QByteArray() << "no/such/dir/db.sqlite"
                                    << "unable to open database file";
}

void TestDB::unusableFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, relativePath);
    QFETCH(QString, reason);

    const QString fileName = dir->filePath(relativePath);
    if (!content.isEmpty()) {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    {
        // The block closes both stores before the file's content is compared below.
        DB store(fileName, QStringLiteral("filepaths"));
        // A store linked to an unusable one must fail in the same way and give the same file name
        // and reason.
        DB linked(store, QStringLiteral("fileitems"));
        for (DB* db : {&store, &linked}) {
            QVERIFY(!db->isUsable());
            QVERIFY2(db->errorString().contains(fileName), qPrintable(db->errorString()));
            QVERIFY2(db->errorString().contains(reason), qPrintable(db->errorString()));
            FilePathRecord record;
            QVERIFY(!db->put(QStringLiteral("/a"), pathRecord(1)));
            QVERIFY(!db->get(QStringLiteral("/a"), record));
            QVERIFY(!db->has(QStringLiteral("/a")));
            QVERIFY(!db->remove(QStringLiteral("/a")));
        }
    }
    // A file that was refused as a database must be left byte for byte as it was. The missing
    // folder case has no file to compare.
    if (!content.isEmpty()) {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
}

// A writer process is killed at random moments; every put it reported must survive intact.
void TestDB::killedWriterLosesNothing()
{
    // The seed is part of the failure messages, so that the same series of delays can be tried
    // again.
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const QString why = QStringLiteral("seed %1").arg(seed);
    int nextKey = 0;
    QList<int> confirmed;

    for (int round = 0; round < 8; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(TAVRIN_DB_WRITER), {dbFile, QString::number(nextKey)});
        QVERIFY2(writer.waitForStarted(), qPrintable(why));
        // Kill it mid-run, not while a slow (sanitized, loaded) start is still opening the file.
        QVERIFY2(writer.waitForReadyRead(30000), qPrintable(why));
        // Waits 20 to 399 ms, as the upper bound is excluded, so that the kill hits the writer at
        // varying points of its work.
        QTest::qWait(int(random.bounded(20, 400)));
        // On Unix this sends SIGKILL, which gives the writer no chance to close its database or
        // flush anything.
        writer.kill();
        QVERIFY2(writer.waitForFinished(), qPrintable(why));

        // Only complete lines count: a put is reported after it returned true.
        const QList<QByteArray> lines = writer.readAllStandardOutput().split('\n');
        // The last piece after split() is either empty or a line cut off by the kill, so it is
        // left out: "7\n8\n9" confirms 7 and 8 but not 9.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            confirmed.append(lines[i].toInt());
        // The next writer is told to start after the last confirmed key. With 41 confirmed last it
        // gets 42, even if the killed writer had stored 42 without reporting it. A round without
        // output leaves the start unchanged.
        if (!confirmed.isEmpty())
            nextKey = confirmed.last() + 1;

        // Checked after each kill, so that damage is tied to the round that caused it and not
        // covered by later writes.
        QCOMPARE(integrityCheck(dbFile), QStringLiteral("ok"));
    }
    // With hardly a confirmed put the loop below would pass without proving much.
    QVERIFY2(confirmed.size() > 10, qPrintable(why));

    DB store(dbFile, QStringLiteral("filepaths"));
    QVERIFY2(store.isUsable(), qPrintable(store.errorString()));
    for (int key : std::as_const(confirmed)) {
        FilePathRecord read;
        QVERIFY2(store.get(QString::number(key), read),
                 qPrintable(why + QStringLiteral(", key %1").arg(key)));
        QCOMPARE(read.size, qint64(key));
        QCOMPARE(read.hash, pathRecord(key).hash);
    }
}

void TestDB::transactionCommitsOrRollsBack()
{
    DB store(dbFile, QStringLiteral("filepaths"));
    // A second connection to the same file sees committed rows alone, which makes it the witness
    // for both blocks.
    DB other(dbFile, QStringLiteral("filepaths"));
    {
        DB::Transaction transaction(store);
        QVERIFY2(transaction.isActive(), qPrintable(transaction.errorString()));
        QVERIFY(store.put(QStringLiteral("/kept"), pathRecord(1)));
        QVERIFY(!other.has(QStringLiteral("/kept")));
        QVERIFY(transaction.commit());
        // The transaction ended with the first commit, so a second one has nothing to commit and
        // reports false.
        QVERIFY(!transaction.commit());
    }
    QVERIFY(other.has(QStringLiteral("/kept")));
    {
        // Nothing commits this transaction, so the end of the block must undo both the put and the
        // remove.
        DB::Transaction transaction(store);
        QVERIFY(store.put(QStringLiteral("/dropped"), pathRecord(2)));
        QVERIFY(store.remove(QStringLiteral("/kept")));
    }
    QVERIFY(!other.has(QStringLiteral("/dropped")));
    QVERIFY(other.has(QStringLiteral("/kept")));
    QVERIFY(store.lastError().isEmpty());
}

// The writer leaves its checkpoints to a thread of their own; the committed rows still reach
// the database file, which grows only by checkpoints.
void TestDB::checkpointsReachTheFile()
{
    DB store(dbFile, QStringLiteral("filepaths"));
    QVERIFY2(store.isUsable(), qPrintable(store.errorString()));
    // Taken after the table was made, so that the growth measured below comes from the rows.
    const qint64 emptySize = QFileInfo(dbFile).size();
    // One commit each: more WAL pages than a checkpoint waits for.
    for (int i = 0; i < 1500; ++i)
        QVERIFY(store.put(QString::number(i), pathRecord(i)));
    // The checkpoint runs in another thread, hence the repeated tries. The store stays open
    // meanwhile, so the growth cannot come from the checkpoint SQLite makes when the last
    // connection closes.
    QTRY_VERIFY2(QFileInfo(dbFile).size() >= emptySize + 16 * 1024,
                 "the committed rows never reached the database file");
    FilePathRecord read;
    QVERIFY(store.get(QStringLiteral("1499"), read));
}

// Commits without a pause never give the checkpoint thread the whole WAL to copy; the writer
// then copies the rest itself now and then, so that the WAL starts again instead of growing.
void TestDB::walStaysBoundedUnderSteadyWrites()
{
    DB store(dbFile, QStringLiteral("filepaths"));
    QVERIFY2(store.isUsable(), qPrintable(store.errorString()));
    // Two WAL pages a commit: without the writer's checkpoints about 160 MB. The writer's own
    // checkpoint at 32 MB waits for none: while the thread's is still copying, on a loaded
    // machine, the commits meanwhile grow the WAL further (51 MB seen).
    for (int i = 0; i < 20000; ++i)
        QVERIFY(store.put(QString::number(i), pathRecord(i)));
    // Measured while the store is open, because SQLite removes the WAL when the last connection
    // closes cleanly.
    const qint64 walBytes = QFileInfo(dbFile + QStringLiteral("-wal")).size();
    // The limit is three times the 32 MB at which the writer steps in. That leaves room for a slow
    // machine and is still well below the size of an unchecked WAL.
    QVERIFY2(walBytes < 96 * 1024 * 1024, qPrintable(QString::number(walBytes)));
}

// A read run sees one snapshot, but a write inside it works on the latest rows and keeps them.
void TestDB::readRunEndsBeforeWrite()
{
    DB store(dbFile, QStringLiteral("filepaths"));
    DB other(dbFile, QStringLiteral("filepaths"));
    QVERIFY(store.put(QStringLiteral("/a"), pathRecord(1)));
    {
        DB::ReadTransaction run(store);
        // This read comes before the other store's put, so the snapshot is fixed by then and "/b"
        // must stay unseen in the run.
        QVERIFY(store.has(QStringLiteral("/a")));
        QVERIFY(other.put(QStringLiteral("/b"), pathRecord(2)));
        QVERIFY(!store.has(QStringLiteral("/b")));
        // SQLite refuses to turn a read snapshot into a write once another connection has
        // committed, so the run has to end before the write transaction begins.
        DB::Transaction write(store);
        QVERIFY2(write.isActive(), qPrintable(write.errorString()));
        QVERIFY(store.has(QStringLiteral("/b")));
        QVERIFY(store.put(QStringLiteral("/c"), pathRecord(3)));
        QVERIFY(write.commit());
    }
    QVERIFY(other.has(QStringLiteral("/c")));
    {
        // Here the run ends without a write. Were its snapshot to outlive the block, the row
        // removed through the other store would still be found afterwards.
        DB::ReadTransaction run(store);
        QVERIFY(store.has(QStringLiteral("/c")));
        QVERIFY(other.remove(QStringLiteral("/c")));
    }
    QVERIFY(!store.has(QStringLiteral("/c")));
    QVERIFY(store.lastError().isEmpty());
}

// A file whose user_version is newer than ours is read but never written.
void TestDB::newerFileIsOnlyRead()
{
    {
        DB store(dbFile, QStringLiteral("filepaths"));
        QVERIFY(store.put(QStringLiteral("/a"), pathRecord(4)));
        QVERIFY(!store.isReadOnly());
    }
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(dbFile.toUtf8().constData(), &db), SQLITE_OK);
    // One version above what the store writes itself is enough to make it read-only at the next
    // opening.
    QCOMPARE(sqlite3_exec(db, "pragma user_version = 2", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    DB store(dbFile, QStringLiteral("filepaths"));
    QVERIFY2(store.isUsable(), qPrintable(store.errorString()));
    QVERIFY(store.isReadOnly());
    QVERIFY2(store.readOnlyReason().contains(QStringLiteral("newer version")),
             qPrintable(store.readOnlyReason()));
    FilePathRecord read;
    QVERIFY(store.get(QStringLiteral("/a"), read));
    QCOMPARE(read.size, qint64(4));
    QVERIFY(!store.put(QStringLiteral("/a"), pathRecord(5)));
    // A refused write gives the same text as readOnlyReason(), so a caller can show either.
    QCOMPARE(store.lastError(), store.readOnlyReason());
    QVERIFY(!store.remove(QStringLiteral("/a")));
    DB::Transaction transaction(store);
    QVERIFY(!transaction.isActive());
    QCOMPARE(transaction.errorString(), store.readOnlyReason());
    // Reads 4 and not 5, so the refused put and remove left the row alone.
    QVERIFY(store.get(QStringLiteral("/a"), read));
    QCOMPARE(read.size, qint64(4));
}

// What happens to the database file while a store has it open. After Deleted nothing is at the
// path, after Replaced a new database is, and after MovedAway the old one lives on under another
// name.
enum class Disappearance
{
    Deleted,
    Replaced,
    MovedAway
};

void TestDB::fileGoneBehindTheStore_data()
{
    QTest::addColumn<Disappearance>("disappearance");
    QTest::addColumn<bool>("inTransaction");
    QTest::newRow("deleted, plain write") << Disappearance::Deleted << false;
    QTest::newRow("deleted, transaction") << Disappearance::Deleted << true;
    QTest::newRow("replaced, plain write") << Disappearance::Replaced << false;
    QTest::newRow("moved away, transaction") << Disappearance::MovedAway << true;
}

// Writes to a file that is no longer at its path would vanish at the next start: the first
// write fails and says why, the next lands in the file now at the path, for both tables of it.
void TestDB::fileGoneBehindTheStore()
{
    QFETCH(Disappearance, disappearance);
    QFETCH(bool, inTransaction);
    auto hashes = std::make_unique<DB>(dbFile, QStringLiteral("filehashes"));
    DB items(*hashes, QStringLiteral("fileitems"));
    FileHashRecord record;
    record.id = QUuid::createUuid();
    QVERIFY(hashes->put(QStringLiteral("before"), record));

    // The "-wal" and "-shm" files go along with the database, since left behind they would lie
    // beside a new file they do not belong to.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (disappearance == Disappearance::MovedAway)
            QFile::rename(dbFile + suffix, dbFile + QStringLiteral(".old") + suffix);
        else
            QFile::remove(dbFile + suffix);
    }
    // The row "other" marks the replacement, so that the end of the test can tell whether the
    // store went on in that file or overwrote it.
    if (disappearance == Disappearance::Replaced) {
        DB other(dbFile, QStringLiteral("filehashes"));
        QVERIFY(other.put(QStringLiteral("other"), record));
    }

    // Returns whether the row was stored. In a transaction the loss of the file may show at the
    // start, at the put or at the commit, and each counts as a failed write.
    const auto write = [&](const QString& key) {
        if (!inTransaction)
            return hashes->put(key, record);
        DB::Transaction transaction(*hashes);
        return transaction.isActive() && hashes->put(key, record) && transaction.commit();
    };
    // On Linux an open file still takes writes after it was deleted or renamed, so this failure
    // has to come from a check of the path.
    QVERIFY(!write(QStringLiteral("lost")));
    const QString why = inTransaction ? QString() : hashes->lastError();
    if (!inTransaction) {
        QVERIFY2(why.startsWith(QStringLiteral("The catalogue was moved or deleted: ")) &&
                     why.endsWith(dbFile),
                 qPrintable(why));
    }

    QVERIFY2(write(QStringLiteral("after")), qPrintable(hashes->lastError()));
    FileItemRecord item;
    item.id = record.id;
    // The linked store did not see the failed write itself, yet must follow to the new file.
    QVERIFY2(items.put(QStringLiteral("item"), item), qPrintable(items.lastError()));
    hashes.reset();
    DB reopened(dbFile, QStringLiteral("filehashes"));
    DB reopenedItems(reopened, QStringLiteral("fileitems"));
    QVERIFY(reopened.has(QStringLiteral("after")));
    QVERIFY(!reopened.has(QStringLiteral("lost")));
    QVERIFY(reopenedItems.has(QStringLiteral("item")));
    // "other" can be there only in the replaced case, and then next to "after", which shows that
    // the new file was kept.
    QCOMPARE(reopened.has(QStringLiteral("other")), disappearance == Disappearance::Replaced);
}

void TestDB::newFileIsPrivate()
{
    // This mask alone would leave a new file with mode 0644, so 0600 can come only from the store
    // setting it.
    const mode_t previous = umask(022);
    {
        DB store(dbFile, QStringLiteral("filepaths"));
        QVERIFY(store.put(QStringLiteral("/a"), pathRecord(1)));
        for (const QString& name : {dbFile, QString(dbFile + QStringLiteral("-wal"))}) {
            struct stat status;
            QVERIFY2(::stat(QFile::encodeName(name).constData(), &status) == 0, qPrintable(name));
            QCOMPARE(status.st_mode & 0777, mode_t(0600));
        }
    }
    // The mask belongs to the whole process, so the tests that follow need the old one back.
    umask(previous);
}

QTEST_GUILESS_MAIN(TestDB)
#include "tst_db.moc"
