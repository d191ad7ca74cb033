// SPDX-License-Identifier: MIT
// The catalogue's writes under stress: a program killed mid-write, two programs on one
// catalogue, and writes the file system or another program refuses.
#include "engine/engine.h"
#include "support/cataloguesupport.h"
#include "support/testsupport.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <unistd.h>

using namespace tavrin;
using namespace testsupport;
using namespace cataloguesupport;

namespace {

// Path of the helper program, set by the build. It runs as a process of its own, so that it can be
// killed, compete for the catalogue or run inside another mount namespace.
const QString worker = QStringLiteral(TAVRIN_ENGINE_WORKER);

// One "<item id> <tag>" line per edit a worker reported as saved.
struct Edit
{
    // The id in its text form, the same form that keys the map from itemRows.
    QString id;
    // Everything after the first space, so a tag may itself contain spaces.
    QString tag;
};

// The complete lines a worker printed; a line cut short by a kill does not count.
QStringList completeLines(QProcess& process)
{
    // Reading empties the process's buffer, so a second call returns only what was printed since.
    QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The last piece is either a cut line or the empty text after the final newline: "a\nb\nc" and
    // "a\nb\n" both give a and b. Split returns at least one piece, so this also holds for no
    // output.
    lines.removeLast();
    return lines;
}

QList<Edit> reportedEdits(QProcess& process)
{
    QList<Edit> edits;
    for (const QString& line : completeLines(process)) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        edits.append({line.left(space), line.mid(space + 1)});
    }
    return edits;
}

// Hash rows whose item is missing: content that could never be tagged.
QStringList hashesWithoutItem(const QString& mainFile)
{
    // Items are keyed by the text of their id, so the QUuid in each hash row is converted before
    // the lookup.
    const QMap<QString, FileItemRecord> items = itemRows(mainFile);
    QStringList orphans;
    const QMap<QString, QUuid> hashes = hashRows(mainFile);
    for (auto it = hashes.cbegin(); it != hashes.cend(); ++it) {
        if (!items.contains(it.value().toString()))
            orphans.append(it.key());
    }
    return orphans;
}

// Why the mount tests cannot run here, or empty when they can.
QString whyNoMountNamespace()
{
    if (geteuid() != 0)
        return QStringLiteral("needs root to mount inside a private mount namespace");
    // Root alone is not enough, since a container can forbid new namespaces, so a harmless command
    // is tried. A missing unshare program gives a negative result and ends up here too.
    if (QProcess::execute(QStringLiteral("unshare"),
                          {QStringLiteral("-m"), QStringLiteral("true")}) != 0)
        return QStringLiteral("unshare -m does not work here");
    return QString();
}

struct WorkerEdit
{
    // Stays -1 when the worker printed no result line or ran out of time.
    int result = -1;
    QString error;
    TagSet tags;
    // Everything printed on both streams, kept for the failure messages.
    QString output;
};

// Runs `script` under `sh` in a private mount namespace; the script ends by running the
// worker's "edit" mode, whose report is parsed.
WorkerEdit runEditInMountNamespace(const QString& script, const QStringList& arguments)
{
    QProcess process;
    // The word after the script becomes $0, so the first of the arguments is $1. With -e the shell
    // stops at the first failing command, so the worker never runs after a failed mount. The
    // mounts disappear with the last process in the namespace.
    process.start(QStringLiteral("unshare"),
                  QStringList{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-ec"),
                              script, QStringLiteral("sh")} +
                      arguments);
    WorkerEdit edit;
    // After a minute the defaults are returned, and the QProcess destructor kills what is still
    // running.
    if (!process.waitForFinished(60000))
        return edit;
    edit.output =
        QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    // Each line starts with a word saying what it holds, and the rest is taken as it stands: "tag
    // a b" gives the tag "a b". There is one line per tag, and other lines are passed over.
    for (const QString& line : edit.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("result ")))
            edit.result = line.mid(7).toInt();
        else if (line.startsWith(QLatin1String("error ")))
            edit.error = line.mid(6);
        else if (line.startsWith(QLatin1String("tag ")))
            edit.tags.insert(line.mid(4));
    }
    return edit;
}

} // namespace

// Puts the catalogue under kills, competing programs and refused writes, then checks what the
// database file holds. Tests that need other programs first fill the catalogue through the engine
// or write plain files, then drop the engine, start workers and compare their printed reports with
// the stored rows. Tests about locks keep the engine and hold the lock through a second SQLite
// connection in the same process. Checks mostly read the file directly instead of asking the
// engine that wrote it.
class TestEngineWrites : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void killedProgramLeavesWholeCatalogue();
    void twoProgramsKeepEachOthersEdits();
    void twoProgramsRegisterContentOnce();
    void failingWrite_data();
    void failingWrite();
    void everyStoredItemReadsBack();
    void editThatChangesNothingTakesNoLock_data();
    void editThatChangesNothingTakesNoLock();

private:
    // Always lies under the temporary home, even while HOME points elsewhere, as it does at the
    // end of the full disk case.
    QString mainFile() const { return home->filePath(QStringLiteral(".tavrindb/main1.sqlite")); }
    void openEngine();
    QList<QUuid> registerFiles(const QString& folder, int count);

    // Declared before the engine, so that it is destroyed after it.
    std::unique_ptr<TemporaryHome> home;
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<Engine> engine;
};

void TestEngineWrites::init()
{
    home = std::make_unique<TemporaryHome>();
    files = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid() && files->isValid());
    openEngine();
}

void TestEngineWrites::cleanup()
{
    engine.reset();
    home.reset();
}

// Also used to reopen a catalogue that a test has altered from outside, so that the engine meets
// it as at program start.
void TestEngineWrites::openEngine()
{
    // Without this, make_unique would build the new engine while the old one still had the
    // catalogue open.
    engine.reset();
    // One registration covers one message, so it is repeated for every engine built.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    engine = std::make_unique<Engine>();
}

// Writes count small files into an existing folder and returns their item ids in file order. Each
// text is different, so each must make a new item; a second call in the same home would find the
// content known. Any failure gives an empty list, so callers check the size.
QList<QUuid> TestEngineWrites::registerFiles(const QString& folder, int count)
{
    QList<QUuid> ids;
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/p%1.jpg").arg(i);
        writeFile(path, QStringLiteral("picture %1").arg(i).toUtf8());
        FileItemRecord item;
        if (engine->addFile(path) != AddedNewItem || engine->getItemByPath(path, &item) != Found)
            return {};
        ids.append(item.id);
    }
    return ids;
}

// A program that registers and tags files is killed at random moments. After every kill the
// catalogue must be intact, hold every edit the program reported, and give every content hash
// its item.
void TestEngineWrites::killedProgramLeavesWholeCatalogue()
{
    // From here on the worker alone has the catalogue open.
    engine.reset();
    // The seed appears in every failure message. It fixes the delays, but where a kill lands in
    // the worker's work still depends on scheduling.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    // TAVRIN_KILLS sets a longer or shorter run. A value that is not a number counts as 0 and
    // fails the last check, since 0 edits are not more than 0 kills.
    const int kills = qEnvironmentVariableIsSet("TAVRIN_KILLS")
                          ? qEnvironmentVariableIntValue("TAVRIN_KILLS")
                          : 36;
    // Grows over the whole run, so an edit saved in the first round must survive every later kill
    // too.
    QList<Edit> confirmed;
    // Where the next worker starts counting, so that it does not begin again with numbers already
    // reported.
    int next = 0;
    for (int kill = 0; kill < kills; ++kill) {
        const QString why = QStringLiteral("seed %1, kill %2").arg(seed).arg(kill);
        QProcess process;
        process.start(worker, {QStringLiteral("churn"), files->path(), QString::number(next)});
        QVERIFY2(process.waitForStarted(), qPrintable(why));
        // Kill once it is at work, somewhere within the next few dozen edits.
        QVERIFY2(process.waitForReadyRead(30000),
                 qPrintable(why + process.readAllStandardError()));
        QTest::qWait(int(random.bounded(0, 200)));
        // On Unix this is SIGKILL, which the worker cannot catch, so it gets no chance to finish
        // or roll back a write.
        process.kill();
        QVERIFY2(process.waitForFinished(), qPrintable(why));
        // A worker that ended by itself has a normal exit status, and such a round would say
        // nothing about kills.
        QVERIFY2(process.exitStatus() == QProcess::CrashExit,
                 qPrintable(why + QStringLiteral(": the worker gave up: ") +
                            QString::fromUtf8(process.readAllStandardError())));

        const QList<Edit> edits = reportedEdits(process);
        for (const Edit& edit : edits) {
            confirmed.append(edit);
            // For example, after n41 the next worker starts at 42. Other tags are confirmed as
            // well but do not move the number.
            if (edit.tag.startsWith(QLatin1Char('n')))
                next = qMax(next, edit.tag.mid(1).toInt() + 1);
        }

        QCOMPARE(integrityCheck(mainFile()), QStringLiteral("ok"));
        QCOMPARE(integrityCheck(home->filePath(QStringLiteral(".tavrindb/cache1.sqlite"))),
                 QStringLiteral("ok"));
        // A kill between writing a hash row and writing its item would show here, unless both
        // belong to one transaction.
        const QStringList orphans = hashesWithoutItem(mainFile());
        QVERIFY2(orphans.isEmpty(), qPrintable(why + QStringLiteral(": hashes without item: ") +
                                               orphans.join(QLatin1Char(' '))));
        const QMap<QString, FileItemRecord> items = itemRows(mainFile());
        // Only missing edits count as lost. An edit saved just before the kill but not yet
        // reported may be in the catalogue, and that is fine.
        for (const Edit& edit : std::as_const(confirmed)) {
            const auto item = items.constFind(edit.id);
            QVERIFY2(item != items.cend() && item->tags.count(edit.tag),
                     qPrintable(why + QStringLiteral(": lost ") + edit.tag));
        }
    }
    // Guards against a run that proves nothing: 36 kills need at least 37 confirmed edits.
    QVERIFY2(confirmed.size() > kills, qPrintable(QStringLiteral("seed %1").arg(seed)));
}

// One program adds tags while another removes others on the same items: each edit re-reads the
// item under the write lock, so neither program overwrites the other's.
void TestEngineWrites::twoProgramsKeepEachOthersEdits()
{
    const int rounds = 30;
    const QList<QUuid> ids = registerFiles(files->path(), 100);
    QCOMPARE(ids.size(), 100);
    QStringList idLines;
    for (const QUuid& id : ids) {
        FileItemRecord item;
        item.id = id;
        QCOMPARE(engine->getItem(item), Found);
        // Gives the remover its work: it takes off seeded0 to seeded29 while the adder puts on its
        // own tags.
        for (int round = 0; round < rounds; ++round)
            item.insertTag(QStringLiteral("seeded%1").arg(round), nullptr);
        QVERIFY(engine->saveItem(item, QDateTime::currentDateTime()));
        idLines.append(id.toString());
    }
    const QString idsFile = files->filePath(QStringLiteral("ids.txt"));
    writeFile(idsFile, idLines.join(QLatin1Char('\n')).toUtf8());
    // The seeding is finished, and only the two workers compete for the catalogue.
    engine.reset();

    QProcess adder;
    QProcess remover;
    adder.start(worker, {QStringLiteral("tag"), QStringLiteral("add"), idsFile,
                         QStringLiteral("added"), QString::number(rounds)});
    remover.start(worker, {QStringLiteral("tag"), QStringLiteral("remove"), idsFile,
                           QStringLiteral("seeded"), QString::number(rounds)});
    // Both are already running before either is waited for, so their edits overlap.
    for (QProcess* process : {&adder, &remover}) {
        QVERIFY(process->waitForFinished(240000));
        QCOMPARE(process->exitCode(), 0);
    }

    const QMap<QString, FileItemRecord> items = itemRows(mainFile());
    const QList<Edit> added = reportedEdits(adder);
    const QList<Edit> removed = reportedEdits(remover);
    int lost = 0;
    // An added tag must be there and a removed one must be gone. If one program wrote back an item
    // it had read before the other's edit, one of these two loops would count it.
    for (const Edit& edit : added)
        lost += items.value(edit.id).tags.count(edit.tag) == 1 ? 0 : 1;
    for (const Edit& edit : removed)
        lost += items.value(edit.id).tags.count(edit.tag) == 0 ? 0 : 1;
    QVERIFY2(
        lost == 0,
        qPrintable(
            QStringLiteral("lost %1 of %2 edits").arg(lost).arg(added.size() + removed.size())));
    // No edit lost means little if few were made, so each program must have reported all of its
    // own: 2 x 30 x 100 = 6000.
    QCOMPARE(added.size() + removed.size(), 2 * rounds * ids.size());
}

// Two programs register the same new files at once: the second finds the first's hash row
// inside its own write transaction, so each content gets one item.
void TestEngineWrites::twoProgramsRegisterContentOnce()
{
    const int count = 400;
    // The number is padded to four digits, as in s0007.jpg, and the text differs per file, so
    // there are 400 contents to register.
    for (int i = 0; i < count; ++i)
        writeFile(files->filePath(QStringLiteral("s%1.jpg").arg(i, 4, 10, QLatin1Char('0'))),
                  QStringLiteral("shared %1").arg(i).toUtf8());
    engine.reset();

    QProcess first;
    QProcess second;
    // Both get the same folder and are started before either is waited for, so they meet on the
    // same files.
    for (QProcess* process : {&first, &second})
        process->start(worker, {QStringLiteral("register"), files->path()});
    for (QProcess* process : {&first, &second}) {
        QVERIFY(process->waitForFinished(120000));
        // This must be the only complete line: losing the race for a file may not count as a
        // failure in either program.
        QCOMPARE(completeLines(*process), QStringList{QStringLiteral("failed 0")});
    }

    const QMap<QString, QUuid> hashes = hashRows(mainFile());
    const QMap<QString, FileItemRecord> items = itemRows(mainFile());
    QCOMPARE(hashes.size(), count);
    // A hash is stored once, so content registered twice would show as a surplus item that no hash
    // row points to. The orphan check below looks the other way, for hash rows without an item.
    QVERIFY2(
        items.size() == count,
        qPrintable(QStringLiteral("%1 items for %2 hashes").arg(items.size()).arg(hashes.size())));
    QVERIFY(hashesWithoutItem(mainFile()).isEmpty());
}

// The cause picks the branch in failingWrite, and the reason is text that the reported error must
// contain. A cause without a branch of its own is run as the full disk case, so a new row needs
// its own branch there.
void TestEngineWrites::failingWrite_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("reason");
    QTest::newRow("locked past the busy timeout") << "locked"
                                                  << "database is locked";
    QTest::newRow("newer catalogue version") << "newer"
                                             << "newer version";
    QTest::newRow("read-only file system") << "read-only mount"
                                           << "read-only";
    QTest::newRow("file system full") << "full"
                                      << "database or disk is full";
    QTest::newRow("newer schema, NOT NULL column") << "not null"
                                                   << "NOT NULL constraint failed";
}

// A write the catalogue refuses is reported as Failed with the reason, the caller's item shows
// what is stored, and nothing stored before is lost.
void TestEngineWrites::failingWrite()
{
    QFETCH(QString, cause);
    QFETCH(QString, reason);
    // A folder of its own keeps the pictures apart from the folders that the full disk case makes
    // beside it.
    const QString folder = files->filePath(QStringLiteral("pictures"));
    QVERIFY(QDir().mkpath(folder));
    const QList<QUuid> ids = registerFiles(folder, 2);
    QCOMPARE(ids.size(), 2);
    const TagSet before{QStringLiteral("before"), QStringLiteral("rotate=90")};
    for (const QUuid& id : ids) {
        FileItemRecord item;
        item.id = id;
        QCOMPARE(engine->editItem(
                     item,
                     [&](FileItemRecord& stored) {
                         // Both inserts have to report a change; with && the second is not even
                         // tried if the first does not.
                         return stored.insertTag(QStringLiteral("before"), nullptr) &&
                                stored.insertTag(QStringLiteral("rotate=90"), nullptr);
                     },
                     QDateTime::currentDateTime()),
                 EditResult::Saved);
    }

    // A tag big enough to need new pages, so that a full disk cannot absorb it.
    const QString tag = QStringLiteral("after ") + QString(20000, QLatin1Char('x'));
    const auto addTag = [&](FileItemRecord& stored) { return stored.insertTag(tag, nullptr); };
    // Only the id is filled in, so the tags compared at the end must have been put there by the
    // failed edit.
    FileItemRecord item;
    item.id = ids.first();
    int result = -1;
    QString error;
    // What the worker printed; empty for the causes that run inside this process.
    QString context;
    const QString catalogue = home->filePath(QStringLiteral(".tavrindb"));
    // Declared outside the branch because HOME must keep pointing at the copy until the last check
    // has run.
    std::unique_ptr<EnvironmentGuard> homeGuard;

    if (cause == QLatin1String("locked")) {
        sqlite3* locker = nullptr;
        QCOMPARE(sqlite3_open(mainFile().toUtf8().constData(), &locker), SQLITE_OK);
        // The lock is held for the whole edit, so editItem can only wait out its busy timeout and
        // give up.
        QCOMPARE(sqlite3_exec(locker, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
        result = int(engine->editItem(item, addTag, QDateTime::currentDateTime()));
        error = engine->lastError();
        // The lock is released before the checks, which read the same file.
        sqlite3_exec(locker, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(locker);
    } else if (cause == QLatin1String("newer")) {
        engine.reset();
        // Set while no engine is open and followed by a reopening, because the engine has to
        // notice the version when it opens the catalogue and turn read-only.
        QCOMPARE(execSql(mainFile(), QStringLiteral("pragma user_version = 7")), QString());
        openEngine();
        QVERIFY(engine->isReadOnly());
        QVERIFY2(engine->errorString().contains(reason), qPrintable(engine->errorString()));
        result = int(engine->editItem(item, addTag, QDateTime::currentDateTime()));
        error = engine->lastError();
        // The version is still 7, so neither opening the catalogue nor the refused edit wrote over
        // it.
        QCOMPARE(queryText(mainFile(), QStringLiteral("pragma user_version")),
                 QStringLiteral("7"));
    } else if (cause == QLatin1String("not null")) {
        engine.reset();
        // The existing rows get 'x' in the extra column and stay readable. The column has no
        // default, so an insert that names only key and value breaks the constraint.
        QCOMPARE(execSql(mainFile(),
                         QStringLiteral(
                             "create table newitems (key text not null primary key, value blob "
                             "not null, extra text not null);"
                             "insert into newitems select key, value, 'x' from fileitems;"
                             "drop table fileitems; alter table newitems rename to fileitems")),
                 QString());
        openEngine();
        result = int(engine->editItem(item, addTag, QDateTime::currentDateTime()));
        error = engine->lastError();
    } else {
        const QString whyNot = whyNoMountNamespace();
        if (!whyNot.isEmpty())
            QSKIP(qPrintable(whyNot));
        // The worker makes the edit in these two cases, and the catalogue must not be open here
        // while it is mounted over or copied.
        engine.reset();
        WorkerEdit edit;
        if (cause == QLatin1String("read-only mount")) {
            // Binding the folder onto itself makes it a mount of its own, so the read-only remount
            // covers the catalogue and nothing else. $1 is the catalogue, $2 the worker, $3 the
            // item id and $4 the tag.
            edit = runEditInMountNamespace(
                QStringLiteral("mount --bind \"$1\" \"$1\"; mount -o remount,bind,ro \"$1\";"
                               "exec \"$2\" edit \"$3\" \"$4\""),
                {catalogue, worker, item.id.toString(), tag});
        } else {
            // The catalogue moves to a small file system that the worker then fills up; what
            // is left afterwards is copied back for the checks below.
            const QString small = files->filePath(QStringLiteral("small"));
            const QString copy = files->filePath(QStringLiteral("copy"));
            QVERIFY(QDir().mkpath(small) && QDir().mkpath(copy + QStringLiteral("/.tavrindb")));
            // HOME is changed for the worker alone, so it opens the catalogue copied into the 400k
            // file system. The copy back must happen inside the script, because the tmpfs vanishes
            // with the namespace. Under -e it is reached only if the worker exits with 0, even
            // though its edit failed.
            edit = runEditInMountNamespace(
                QStringLiteral("mount -t tmpfs -o size=400k tmpfs \"$1\"; cp -a \"$2\" \"$1\"/;"
                               "HOME=\"$1\" \"$3\" edit \"$4\" \"$5\" \"$1\"/filler;"
                               "cp -a \"$1\"/.tavrindb/. \"$6\"/.tavrindb/"),
                {small, catalogue, worker, item.id.toString(), tag, copy});
            // The guard is made before HOME is changed, so that it can see the old value.
            homeGuard = std::make_unique<EnvironmentGuard>("HOME");
            qputenv("HOME", QFile::encodeName(copy));
        }
        // From here the worker's report stands in for what an edit in this process would have left
        // in result, error and item.
        context = edit.output;
        result = edit.result;
        error = edit.error;
        item.tags = edit.tags;
        // Outside the namespace the folder is writable as before, so the checks can use an
        // ordinary engine.
        openEngine();
    }

    QVERIFY2(result == int(EditResult::Failed), qPrintable(context));
    QVERIFY2(error.contains(reason), qPrintable(error + context));
    FileItemRecord stored;
    // Both items are read, the edited one and its neighbour, since a failed write must harm
    // neither.
    for (const QUuid& id : ids) {
        stored.id = id;
        QCOMPARE(engine->getItem(stored), Found);
        QCOMPARE(stored.tags, before);
    }
    QCOMPARE(item.tags, before);
    // Asks for the catalogue directory in use instead of mainFile(), because after the full disk
    // case it is the copy that has to be intact.
    QCOMPARE(integrityCheck(QDir(catalogueDir()).filePath(QStringLiteral("main1.sqlite"))),
             QStringLiteral("ok"));
}

// Near the tag limit, whatever insertTag and setTagValue make is either stored and read back
// equal, or refused before it is stored, through editItem and saveItem alike; the catalogue
// never holds an item it cannot read.
void TestEngineWrites::everyStoredItemReadsBack()
{
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const QList<QUuid> ids = registerFiles(files->path(), 1);
    QCOMPARE(ids.size(), 1);
    FileItemRecord item;
    item.id = ids.first();
    QCOMPARE(engine->getItem(item), Found);
    // Leaves room for four more tags, so that the random edits soon cross the limit, and cross it
    // back when one is erased.
    for (int i = 0; i < FileItemRecord::maxTagCount - 4; ++i)
        item.tags.insert(QStringLiteral("base%1").arg(i));
    QVERIFY(engine->saveItem(item, QDateTime::currentDateTime()));

    int saved = 0;
    int refused = 0;
    for (int step = 0; step < 120; ++step) {
        // Drawn outside the lambda, because change runs on the expected item and may run again
        // inside editItem. Both runs must make the same edit.
        const QString word = QString::number(random.bounded(10));
        const int operation = int(random.bounded(4));
        const auto change = [&](FileItemRecord& stored) {
            switch (operation) {
            case 0:
                return stored.insertTag(QStringLiteral("plain") + word, nullptr);
            case 1:
                // One to three signs: the word 7 gives 7 % 3 + 1 = 2, so "$$".
                return stored.insertTag(QStringLiteral("$").repeated(word.toInt() % 3 + 1),
                                        nullptr);
            case 2:
                return stored.setTagValue(QStringLiteral("key") + word, word, nullptr);
            default:
                return stored.eraseTag(QStringLiteral("plain") + word, nullptr);
            }
        };
        const QString context = QStringLiteral("seed %1, step %2").arg(seed).arg(step);
        FileItemRecord before;
        before.id = item.id;
        QVERIFY2(engine->getItem(before) == Found, qPrintable(context));
        // The expected result is worked out on a copy of what is stored now, not on item, which
        // may still hold a change refused in an earlier step.
        FileItemRecord expected = before;
        const bool changes = change(expected);

        bool stored = false;
        // Either way in is taken about half the time: editItem applies the change itself, while
        // saveItem gets an item already changed.
        if (random.bounded(2) == 0) {
            const EditResult result = engine->editItem(item, change, QDateTime::currentDateTime());
            stored = result == EditResult::Saved;
            QVERIFY2(result != EditResult::NoItem, qPrintable(context));
            // Unchanged is a right answer only if the same change also did nothing to the expected
            // item.
            QVERIFY2(result != EditResult::Unchanged || !changes, qPrintable(context));
        } else {
            item = expected;
            stored = engine->saveItem(item, QDateTime::currentDateTime());
        }
        // Fetched before the next engine call, which could replace it.
        const QString error = engine->lastError();

        FileItemRecord after;
        after.id = item.id;
        QVERIFY2(engine->getItem(after) == Found, qPrintable(context + engine->lastError()));
        // storeProblem says whether the item may be stored, and both ways in must agree with it.
        // If it may, the stored tags equal the expected ones, whether or not there was a change to
        // write.
        if (expected.storeProblem().isEmpty()) {
            QVERIFY2(stored || !changes, qPrintable(context + error));
            QVERIFY2(after.tags == expected.tags, qPrintable(context));
            saved += changes ? 1 : 0;
        } else {
            QVERIFY2(!stored, qPrintable(context));
            // The message must name the limit, and the stored tags must be the ones from before
            // the step.
            QVERIFY2(error.contains(QString::number(FileItemRecord::maxTagCount)),
                     qPrintable(context + error));
            QVERIFY2(after.tags == before.tags, qPrintable(context));
            ++refused;
        }
    }
    // The steps are random, so the run counts only if it met both outcomes at least once.
    QVERIFY2(
        saved > 0 && refused > 0,
        qPrintable(
            QStringLiteral("seed %1: %2 saved, %3 refused").arg(seed).arg(saved).arg(refused)));
}

// Each tag is chosen against the stored set of cat and color=red, so that no row changes anything.
void TestEngineWrites::editThatChangesNothingTakesNoLock_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<QString>("tag");

    QTest::newRow("adding a tag the item has") << true << QStringLiteral("cat");
    QTest::newRow("adding a keyed tag it has") << true << QStringLiteral("color=red");
    QTest::newRow("taking off a tag it lacks") << false << QStringLiteral("dog");
}

// Another program holds the write lock, as a long import would: an edit that would change nothing
// neither waits for it nor fails, takes no write lock, and writes nothing. An edit that changes
// the item takes the lock once it is free.
void TestEngineWrites::editThatChangesNothingTakesNoLock()
{
    QFETCH(bool, insert);
    QFETCH(QString, tag);
    const QList<QUuid> ids = registerFiles(files->path(), 1);
    QCOMPARE(ids.size(), 1);
    FileItemRecord item;
    item.id = ids.first();
    const TagSet stored{QStringLiteral("cat"), QStringLiteral("color=red")};
    // Whole seconds, as the item stores them.
    const QDateTime storedAt = QDateTime::fromSecsSinceEpoch(1700000000);
    // Replaces all tags and always reports a change, so the item starts from a known set and time.
    const auto store = [&](FileItemRecord& current) {
        current.tags = stored;
        return true;
    };
    QCOMPARE(engine->editItem(item, store, storedAt), EditResult::Saved);
    // The raw bytes show a rewrite even if it would decode to the same item; the transaction count
    // below shows a write lock taken for nothing.
    const QByteArray bytesBefore = itemBytes(mainFile(), item.id);
    const quint64 writesBefore = engine->writeTransactionCount();
    const auto edit = [&](FileItemRecord& current) {
        return insert ? current.insertTag(tag, nullptr) : current.eraseTag(tag, nullptr);
    };

    sqlite3* locker = nullptr;
    QCOMPARE(sqlite3_open(mainFile().toUtf8().constData(), &locker), SQLITE_OK);
    // An immediate transaction takes the write lock but still lets others read, so the edit can
    // look at the item and find nothing to do. An edit that asked for the lock would fail after
    // the busy timeout.
    QCOMPARE(sqlite3_exec(locker, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    // The caller's copy is stale; the edit shows what is stored.
    item.tags.clear();
    const EditResult result = engine->editItem(item, edit, QDateTime::currentDateTime());
    const QString error = engine->lastError();
    // Released before the first check, because a failing QCOMPARE returns at once and would leave
    // the lock held.
    sqlite3_exec(locker, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(locker);

    QCOMPARE(result, EditResult::Unchanged);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(item.tags, stored);
    // The time passed to the edit was now; keeping the old one shows that it was not used.
    QCOMPARE(item.modified, storedAt);
    QCOMPARE(engine->writeTransactionCount(), writesBefore);
    QCOMPARE(itemBytes(mainFile(), item.id), bytesBefore);

    QCOMPARE(engine->editItem(
                 item,
                 [](FileItemRecord& current) {
                     return current.insertTag(QStringLiteral("new"), nullptr);
                 },
                 QDateTime::currentDateTime()),
             EditResult::Saved);
    // Exactly one more, so the count does move when an edit writes, and the equal counts above
    // mean something.
    QCOMPARE(engine->writeTransactionCount(), writesBefore + 1);
}

QTEST_GUILESS_MAIN(TestEngineWrites)
#include "tst_enginewrites.moc"
