// SPDX-License-Identifier: MIT
#include "engine/engine.h"
#include "support/cataloguesupport.h"
#include "support/testsupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tavrin;
using namespace testsupport;
using namespace cataloguesupport;

// Every test gets its own home, folder of files and open Engine from init(). Tests that change the
// databases directly mostly close the Engine first and open it again, so that it meets the change
// as a new start would.
class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void constructionOpensCatalogue();
    void hashFile_data();
    void hashFile();
    void newUnchangedAndFailingFiles();
    void editedFileKeepsItsTags_data();
    void editedFileKeepsItsTags();
    void touchedFileKeepsItsItem();
    void copySharesTheItem();
    void suppliedCataloguedHashWritesPath();
    void movePathMovesTheEntry();
    void lookupsReportState();
    void checkPathRecord_data();
    void checkPathRecord();
    void itemsSaveAndLoad();
    void deletedPathCacheLosesNoTags();
    void homeFromEnvironment();
    void catalogueFolderIsPrivate_data();
    void catalogueFolderIsPrivate();
    void dayNumberFollowsLocalCalendar_data();
    void dayNumberFollowsLocalCalendar();
    void unusableCatalogueIsReported();
    void editItemResults();
    void newerColumnsSurviveWrites_data();
    void newerColumnsSurviveWrites();
    void missingItemIsMadeAgain_data();
    void missingItemIsMadeAgain();
    void newerCatalogueIsOnlyRead();
    void unreadableItemsAreNeverStored_data();
    void unreadableItemsAreNeverStored();
    void damagedItemIsReportedAndKept_data();
    void damagedItemIsReportedAndKept();
    void secondCatalogueStaysApart();
    void callFromAnotherThreadStops();

private:
    // Holds the hashes and items, and thus the tags; the path entries lie in cache1.sqlite beside
    // it.
    QString mainFile() const { return home->filePath(QStringLiteral(".tavrindb/main1.sqlite")); }
    void reopenEngine();
    QString filePath(const QString& name) const { return files->filePath(name); }
    QString tagFile(const QString& path, const QString& tag);

    std::unique_ptr<TemporaryHome> home;
    std::unique_ptr<QTemporaryDir> files;
    // Declared last and so destroyed first, which closes the databases before their folders go.
    std::unique_ptr<Engine> engine;
};

// The home has to exist before the Engine, which finds its catalogue through the environment. The
// expected debug line is announced before the constructor prints it, and a test in which it did
// not appear would fail.
void TestEngine::init()
{
    home = std::make_unique<TemporaryHome>();
    files = std::make_unique<QTemporaryDir>();
    QTest::ignoreMessage(
        QtDebugMsg,
        QRegularExpression(QStringLiteral(
            "^Engine random boot UUID \"\\{[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\\}\"$")));
    engine = std::make_unique<Engine>();
}

// Opens the same catalogue again as a new start would. The reset comes first because a plain
// assignment would build the new Engine while the old one is still open.
void TestEngine::reopenEngine()
{
    engine.reset();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    engine = std::make_unique<Engine>();
}

// The Engine closes its databases before their home is removed. It may already be null here, as
// some tests end with it closed.
void TestEngine::cleanup()
{
    engine.reset();
    home.reset();
}

// Adds a tag to the item of a catalogued file and returns the item's id, which tests compare later
// to prove that the same item is still in use. Returns an empty string when the path is not found
// in its current state.
QString TestEngine::tagFile(const QString& path, const QString& tag)
{
    FileItemRecord item;
    if (engine->getItemByPath(path, &item) != Found)
        return QString();
    item.insertTag(tag, nullptr);
    engine->saveItem(item, QDateTime::currentDateTime());
    return item.id.toString();
}

void TestEngine::constructionOpensCatalogue()
{
    QCOMPARE(Engine::instance, engine.get());
    QVERIFY2(engine->errorString().isEmpty(), qPrintable(engine->errorString()));
    const QDir catalogue(home->filePath(QStringLiteral(".tavrindb")));
    // The canonical form is compared because the temporary folder may itself lie behind a symbolic
    // link.
    QCOMPARE(catalogueDir(), catalogue.canonicalPath());
    QVERIFY(catalogue.exists(QStringLiteral("main1.sqlite")));
    QVERIFY(catalogue.exists(QStringLiteral("cache1.sqlite")));
    engine.reset();
    // The destructor has to clear the pointer, or it would dangle.
    QCOMPARE(Engine::instance, nullptr);
}

void TestEngine::hashFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("abc") << QByteArray("abc");
    // The odd length leaves a partial block at the end. The bytes repeat every 256, but the shift
    // adds one every 512, so byte 0 is 0 and byte 512 is 1; a block read twice or in the wrong
    // order would change the hash.
    QByteArray large(1000003, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i * 31 + (i >> 9));
    QTest::newRow("spans many blocks") << large;
}

void TestEngine::hashFile()
{
    QFETCH(QByteArray, content);
    const QString path = filePath(QStringLiteral("f.bin"));
    writeFile(path, content);
    const QString expected =
        content.isEmpty()
            ? QString()
            : QString::fromLatin1(
                  QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex());
    // The namespace is needed because the slot of the same name hides the function here. An empty
    // file has an empty string as its hash, the same answer as for a missing file.
    QCOMPARE(tavrin::hashFile(path), expected);
    // A fixed SHA-1 value, so that the test does not rest on Qt's own hash alone.
    if (content == "abc")
        QCOMPARE(expected, QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));
    QCOMPARE(tavrin::hashFile(filePath(QStringLiteral("missing"))), QString());
}

void TestEngine::newUnchangedAndFailingFiles()
{
    const QString photo = filePath(QStringLiteral("a.jpg"));
    const QString note = filePath(QStringLiteral("b.txt"));
    writeFile(photo, "photo");
    writeFile(note, "note");
    writeFile(filePath(QStringLiteral("empty.jpg")), "");

    QCOMPARE(engine->addFile(photo), AddedNewItem);
    QCOMPARE(engine->addFile(photo), Unchanged);
    QCOMPARE(engine->addFile(note), AddedNewItem);
    // An empty file has no hash and so nothing to hang an item on. A folder and a missing file,
    // tried next, fail as well.
    QCOMPARE(engine->addFile(filePath(QStringLiteral("empty.jpg"))), AddFailed);
    QCOMPARE(engine->addFile(files->path()), AddFailed);
    QCOMPARE(engine->addFile(filePath(QStringLiteral("missing.jpg"))), AddFailed);

    FileItemRecord item;
    QCOMPARE(engine->getItemByPath(photo, &item), Found);
    // Neither file holds image data, so the kind comes from the name: 0 for the .jpg and 1 for the
    // .txt.
    QCOMPARE(item.kind, 0);
    QVERIFY(item.tags.empty());
    QCOMPARE(engine->getItemByPath(note, &item), Found);
    QCOMPARE(item.kind, 1);
}

void TestEngine::editedFileKeepsItsTags_data()
{
    QTest::addColumn<bool>("hashSupplied");
    QTest::newRow("hashed here") << false;
    QTest::newRow("hash supplied") << true;
}

void TestEngine::editedFileKeepsItsTags()
{
    QFETCH(bool, hashSupplied);
    const QString photo = filePath(QStringLiteral("a.jpg"));
    writeFile(photo, "first content");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    const QString id = tagFile(photo, QStringLiteral("cat"));

    // The new text has 22 bytes instead of 13, so the size gives the edit away even when both
    // writes fall into the same second.
    writeFile(photo, "edited content, longer");
    QCOMPARE(engine->getItemByPath(photo), Stale);
    const QString hash = tavrin::hashFile(photo);
    // The new hash is unknown to the catalogue but the path is not, so the path's item is carried
    // over to the new content. This must hold whether the hash is handed in or worked out by
    // addFile().
    QCOMPARE(engine->addFile(photo, hashSupplied ? &hash : nullptr), UpdatedPath);

    FileItemRecord item;
    FilePathRecord pathRecord;
    QCOMPARE(engine->getItemByPath(photo, &item, nullptr, &pathRecord), Found);
    QCOMPARE(item.id.toString(), id);
    QCOMPARE(item.tags, TagSet{QStringLiteral("cat")});
    QCOMPARE(pathRecord.hash, hash);
    QCOMPARE(engine->addFile(photo), Unchanged);
}

void TestEngine::touchedFileKeepsItsItem()
{
    const QString photo = filePath(QStringLiteral("a.jpg"));
    writeFile(photo, "content");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    const QString id = tagFile(photo, QStringLiteral("dog"));

    // Moves the time alone; size and bytes stay. The entry counts as stale, and addFile() then
    // finds the old hash again and merely renews the path entry.
    setModified(photo, QDateTime::currentDateTime().addDays(-3));
    QCOMPARE(engine->getItemByPath(photo), Stale);
    QCOMPARE(engine->addFile(photo), UpdatedPath);
    FileItemRecord item;
    QCOMPARE(engine->getItemByPath(photo, &item), Found);
    QCOMPARE(item.id.toString(), id);
}

void TestEngine::copySharesTheItem()
{
    const QString photo = filePath(QStringLiteral("a.jpg"));
    const QString copy = filePath(QStringLiteral("copy of a.jpg"));
    writeFile(photo, "same bytes");
    writeFile(copy, "same bytes");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    const QString id = tagFile(photo, QStringLiteral("cat"));

    // The hash is already known, so only a path entry is added and both files lead to one item and
    // its tags.
    QCOMPARE(engine->addFile(copy), AddedNewPath);
    FileItemRecord item;
    QCOMPARE(engine->getItemByPath(copy, &item), Found);
    QCOMPARE(item.id.toString(), id);
    QCOMPARE(item.tags, TagSet{QStringLiteral("cat")});
}

void TestEngine::suppliedCataloguedHashWritesPath()
{
    // File operations register a destination with the source's hash without reading it.
    const QString source = filePath(QStringLiteral("a.jpg"));
    const QString destination = filePath(QStringLiteral("moved.jpg"));
    writeFile(source, "moving");
    QCOMPARE(engine->addFile(source), AddedNewItem);
    FilePathRecord sourcePath;
    QCOMPARE(engine->getItemByPath(source, nullptr, nullptr, &sourcePath), Found);
    QVERIFY(QFile::rename(source, destination));

    QCOMPARE(engine->addFile(destination, &sourcePath.hash), AddedNewPath);
    // The first call removes the entry that the rename left behind; the second finds none and says
    // so with false.
    QVERIFY(engine->removePath(source));
    QVERIFY(!engine->removePath(source));
    QCOMPARE(engine->getItemByPath(source), NotFound);
    QCOMPARE(engine->getItemByPath(destination), Found);
    // Removing a path leaves the hash and its item in place, so the content is still known.
    QCOMPARE(engine->getItemByHash(sourcePath.hash), Found);
    QCOMPARE(engine->getItemByHash(QStringLiteral("0000")), NotFound);

    // A null pointer asks addFile() to hash the file itself, whereas a supplied but empty hash is
    // an error.
    const QString empty;
    QCOMPARE(engine->addFile(destination, &empty), AddFailed);
}

// A move's two path entries change together: both, or neither when the destination is no file.
void TestEngine::movePathMovesTheEntry()
{
    const QString source = filePath(QStringLiteral("a.jpg"));
    const QString destination = filePath(QStringLiteral("moved.jpg"));
    writeFile(source, "moving");
    QCOMPARE(engine->addFile(source), AddedNewItem);
    tagFile(source, QStringLiteral("cat"));
    FilePathRecord sourcePath;
    QCOMPARE(engine->getItemByPath(source, nullptr, nullptr, &sourcePath), Found);

    // The file has not been renamed yet, so the destination does not exist. The call must fail and
    // leave the source's entry in place, as the lookup after it checks.
    QCOMPARE(engine->movePath(source, destination, sourcePath.hash), AddFailed);
    QVERIFY(!engine->lastError().isEmpty());
    QCOMPARE(engine->getItemByPath(source), Found);

    // The file itself moves first and the catalogue follows, since movePath() wants to find a file
    // at the destination.
    QVERIFY(QFile::rename(source, destination));
    QCOMPARE(engine->movePath(source, destination, sourcePath.hash), AddedNewPath);
    QCOMPARE(engine->getItemByPath(source), NotFound);
    FileItemRecord item;
    QCOMPARE(engine->getItemByPath(destination, &item), Found);
    QCOMPARE(item.tags, TagSet{QStringLiteral("cat")});
}

void TestEngine::lookupsReportState()
{
    const QString photo = filePath(QStringLiteral("a.jpg"));
    writeFile(photo, "content");
    // A file that exists but was not added is NotFound; NoFile below means the opposite, an entry
    // whose file is gone.
    QCOMPARE(engine->getItemByPath(photo), NotFound);
    QCOMPARE(engine->addFile(photo), AddedNewItem);

    FileHashRecord hashRecord;
    FileItemRecord item;
    QCOMPARE(engine->getItemByPath(photo, &item, &hashRecord), Found);
    // The chain runs from path to hash to item, and the id in the hash record is the link to the
    // item.
    QCOMPARE(hashRecord.id, item.id);

    QVERIFY(QFile::remove(photo));
    FilePathRecord pathRecord;
    // The path record is filled even though the file is gone, so a caller can still learn which
    // content used to be there.
    QCOMPARE(engine->getItemByPath(photo, nullptr, nullptr, &pathRecord), NoFile);
    QCOMPARE(pathRecord.hash, QStringLiteral("040f06fd774092478d450774f5ba30c5da78acc8"));
    QCOMPARE(engine->addFile(photo), AddFailed);
}

void TestEngine::checkPathRecord_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("expected");
    QTest::newRow("untouched") << QString() << int(PathCheck::Unchanged);
    // The check compares size and time and does not read the file, so changed bytes with both kept
    // go unnoticed.
    QTest::newRow("same size and time, other bytes")
        << QStringLiteral("bytes") << int(PathCheck::Unchanged);
    QTest::newRow("another size") << QStringLiteral("size") << int(PathCheck::Changed);
    QTest::newRow("a second later") << QStringLiteral("time") << int(PathCheck::Changed);
    QTest::newRow("removed") << QStringLiteral("remove") << int(PathCheck::Gone);
    QTest::newRow("a folder now") << QStringLiteral("folder") << int(PathCheck::Gone);
    // Links are followed: size and time are those of the target, and a link without a target
    // counts as no file.
    QTest::newRow("a link to the file") << QStringLiteral("link") << int(PathCheck::Unchanged);
    QTest::newRow("a dangling link") << QStringLiteral("dangling") << int(PathCheck::Gone);
}

// The entry is made from what QFileInfo reads, so the check's own day number must agree with it.
void TestEngine::checkPathRecord()
{
    QFETCH(QString, change);
    QFETCH(int, expected);
    const QString photo = filePath(QStringLiteral("a.jpg"));
    const QString original = filePath(QStringLiteral("original.jpg"));
    writeFile(original, "content");
    // A time well in the past differs from the one a later write would leave, so that nothing
    // matches by chance.
    const QDateTime modified = QDateTime::currentDateTime().addDays(-3);
    setModified(original, modified);
    FilePathRecord record;
    record.hash = QStringLiteral("040f06fd774092478d450774f5ba30c5da78acc8");
    record.modifiedDays = modifiedDayNumber(QFileInfo(original).lastModified());
    record.size = QFileInfo(original).size();

    if (change == QLatin1String("link") || change == QLatin1String("dangling")) {
        QVERIFY(QFile::link(original, photo));
        if (change == QLatin1String("dangling"))
            QVERIFY(QFile::remove(original));
    } else if (change == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(photo));
    } else if (change != QLatin1String("remove")) {
        QVERIFY(QFile::rename(original, photo));
        if (change == QLatin1String("bytes"))
            writeFile(photo, "CONTENT");
        else if (change == QLatin1String("size"))
            writeFile(photo, "more content");
        // Rewriting the file gave it the current time. The recorded time is put back, so that each
        // case differs from the record in one respect only; the "time" case gets one second more.
        setModified(photo, change == QLatin1String("time") ? modified.addSecs(1) : modified);
    }

    FilePathRecord now;
    // A marker: the check may fill in size and day number, but it has to leave the hash alone, as
    // it did not read the content.
    now.hash = QStringLiteral("kept");
    QCOMPARE(int(tavrin::checkPathRecord(photo, record, &now)), expected);
    QCOMPARE(int(tavrin::checkPathRecord(photo, record)), expected);
    QCOMPARE(now.hash, QStringLiteral("kept"));
    // The same rule for a caller that has a stat of its own, such as a walk's.
    qint64 size = -1;
    qint64 modifiedSeconds = -1;
    QCOMPARE(tavrin::statRegularFile(photo, size, modifiedSeconds),
             expected != int(PathCheck::Gone));
    // Without a regular file there are no values to compare.
    if (expected == int(PathCheck::Gone))
        return;
    QCOMPARE(tavrin::isPathRecordCurrent(record, size, modifiedSeconds),
             expected == int(PathCheck::Unchanged));
    const QFileInfo info(photo);
    QCOMPARE(now.size, info.size());
    // The number made from stat's seconds must equal the one made from QFileInfo's time. Otherwise
    // untouched files would look changed.
    QCOMPARE(now.modifiedDays, modifiedDayNumber(info.lastModified()));
}

void TestEngine::itemsSaveAndLoad()
{
    const QString photo = filePath(QStringLiteral("a.jpg"));
    writeFile(photo, "content");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    FileItemRecord item;
    QCOMPARE(engine->getItemByPath(photo, &item), Found);
    // A new item carries no time of change until it is first saved with one.
    QVERIFY(!item.modified.isValid());

    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);
    item.insertTag(QStringLiteral("rotate=90"), nullptr);
    QVERIFY(engine->saveItem(item, when));

    FileItemRecord reread;
    // getItem() looks the item up by the id already set in the record and fills in the rest.
    reread.id = item.id;
    QCOMPARE(engine->getItem(reread), Found);
    QCOMPARE(reread.modified, when);
    // The rotation is kept as a tag: "rotate=90" reads back as 1.
    QCOMPARE(reread.rotation(), qint16(1));

    // An invalid time keeps the item's own.
    QVERIFY(engine->saveItem(reread, QDateTime()));
    QCOMPARE(engine->getItem(reread), Found);
    QCOMPARE(reread.modified, when);

    FileItemRecord unknown;
    unknown.id = QUuid::createUuid();
    QCOMPARE(engine->getItem(unknown), NoItem);
}

void TestEngine::deletedPathCacheLosesNoTags()
{
    const QString photo = filePath(QStringLiteral("a.jpg"));
    writeFile(photo, "content");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    const QString id = tagFile(photo, QStringLiteral("keep me"));

    // The files can be deleted only once the Engine has closed them, and the "-wal" and "-shm"
    // files go too so that no old rows return.
    engine.reset();
    QDir catalogue(home->filePath(QStringLiteral(".tavrindb")));
    for (const char* suffix : {"", "-wal", "-shm"})
        catalogue.remove(QStringLiteral("cache1.sqlite") + QLatin1String(suffix));
    QVERIFY(!catalogue.exists(QStringLiteral("cache1.sqlite")));

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    engine = std::make_unique<Engine>();
    // The path is unknown now, but its hash and item lie in the other database. Adding the file
    // therefore finds them by content and adds just the path.
    QCOMPARE(engine->getItemByPath(photo), NotFound);
    QCOMPARE(engine->addFile(photo), AddedNewPath);
    FileItemRecord item;
    QCOMPARE(engine->getItemByPath(photo, &item), Found);
    QCOMPARE(item.id.toString(), id);
    QCOMPARE(item.tags, TagSet{QStringLiteral("keep me")});
}

void TestEngine::dayNumberFollowsLocalCalendar_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("seconds");
    // Noon, just before and after local midnight, and both sides of a daylight-saving change.
    QTest::newRow("utc noon") << QByteArray("UTC0") << qint64(1700000000);
    // Local time is 23:59:59, which gives day 19675 plus 86399/86400. The next row is one second
    // later and gives exactly 19676.
    QTest::newRow("berlin before midnight")
        << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1700002799);
    QTest::newRow("berlin after midnight")
        << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1700002800);
    QTest::newRow("berlin summer")
        << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << qint64(1690000000);
    // The first second of daylight-saving time, when the clock jumps from 2:00 to 3:00. The
    // fraction follows the clock and is 3/24, although only two hours have passed since midnight.
    QTest::newRow("new york spring forward")
        << QByteArray("EST5EDT,M3.2.0,M11.1.0") << qint64(1710054000);
    // The epoch falls on 31 December 1969 in this zone. The time is 18:59:55 on the 28th, so the
    // number is -3 plus 68395/86400, about -2.2084; the fraction is added even to negative days.
    QTest::newRow("new york before 1970")
        << QByteArray("EST5EDT,M3.2.0,M11.1.0") << qint64(-86400 * 3 - 5);
}

// The path cache compares stored day numbers, so the number must stay what QDateTime's local
// calendar gives: whole local days since the local date of the epoch, plus the local time of day.
void TestEngine::dayNumberFollowsLocalCalendar()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, seconds);
    // Remembered apart from the value, because an unset TZ and an empty one mean different zones.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const QByteArray savedZone = qgetenv("TZ");
    qputenv("TZ", zone);
    // The C library reads TZ again only when told to, here and after the old value is back.
    tzset();
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds);
    const double expected =
        QDateTime::fromSecsSinceEpoch(0).daysTo(time) + QTime(0, 0).secsTo(time.time()) / 86400.0;
    const double fromSeconds = tavrin::modifiedDayNumber(seconds);
    const double fromTime = tavrin::modifiedDayNumber(time);
    // The zone is restored before the comparisons, since a failing one leaves the function at once
    // and the later tests would run in the wrong zone.
    if (hadZone)
        qputenv("TZ", savedZone);
    else
        qunsetenv("TZ");
    tzset();
    QCOMPARE(fromSeconds, expected);
    QCOMPARE(fromTime, expected);
}

void TestEngine::homeFromEnvironment()
{
    const EnvironmentGuard profileGuard("USERPROFILE");
    const QString accented = files->filePath(QStringLiteral("Bilder Ärger 東京"));
    QVERIFY(QDir().mkpath(accented));

    // With both variables set HOME wins. USERPROFILE is asked only once HOME is gone, and with
    // neither the result is empty.
    qputenv("HOME", QFile::encodeName(accented));
    qputenv("USERPROFILE", "/elsewhere");
    QCOMPARE(homePath(), accented);
    QCOMPARE(catalogueDir(), QDir(accented).canonicalPath() + QStringLiteral("/.tavrindb"));

    qunsetenv("HOME");
    QCOMPARE(homePath(), QStringLiteral("/elsewhere"));
    qunsetenv("USERPROFILE");
    QCOMPARE(homePath(), QString());
}

// Tags and catalogued paths tell what a user keeps: a new catalogue folder is the user's alone.
// One the user made or changed is left as it is.
void TestEngine::catalogueFolderIsPrivate_data()
{
    QTest::addColumn<int>("existingMode"); // -1: no catalogue folder yet
    QTest::addColumn<int>("expected");

    QTest::newRow("new folder") << -1 << 0700;
    QTest::newRow("existing folder keeps its mode") << 0755 << 0755;
}

void TestEngine::catalogueFolderIsPrivate()
{
    QFETCH(int, existingMode);
    QFETCH(int, expected);

    // The Engine from init() belongs to another home, and this test needs just catalogueDir() on a
    // home it prepares itself.
    engine.reset();
    const EnvironmentGuard homeGuard("HOME");
    const QString otherHome = files->filePath(QStringLiteral("home"));
    const QString catalogue = otherHome + QStringLiteral("/.tavrindb");
    QVERIFY(QDir().mkpath(otherHome));
    if (existingMode >= 0) {
        QVERIFY(QDir().mkdir(catalogue));
        // The mode given at mkdir is cut by the umask, so chmod sets the wanted one exactly.
        QVERIFY(::chmod(QFile::encodeName(catalogue).constData(), mode_t(existingMode)) == 0);
    }
    qputenv("HOME", QFile::encodeName(otherHome));

    QString made;
    {
        const UmaskGuard umask(022);
        // The call makes the folder if it is missing. Under this umask a plain mkdir would give
        // 0755, so 0700 must be asked for on purpose.
        made = catalogueDir();
    }
    QCOMPARE(made, QDir(catalogue).canonicalPath());
    // Compared as octal text, so that a failure reads 700 and not 448.
    QCOMPARE(QString::number(permissionsOf(catalogue), 8), QString::number(expected, 8));
}

void TestEngine::unusableCatalogueIsReported()
{
    engine.reset();
    const QString catalogue = home->filePath(QStringLiteral(".tavrindb"));
    const QString main = catalogue + QStringLiteral("/main1.sqlite");
    const QByteArray junk(8192, 'j');
    QVERIFY(QFile::remove(main));
    writeFile(main, junk);

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    engine = std::make_unique<Engine>();
    // The constructor does not fail on a bad database; it leaves a usable object whose
    // errorString() names the file and whose calls report failure.
    QVERIFY2(engine->errorString().contains(QStringLiteral("main1.sqlite")),
             qPrintable(engine->errorString()));
    const QString photo = filePath(QStringLiteral("a.jpg"));
    writeFile(photo, "content");
    QCOMPARE(engine->addFile(photo), AddFailed);
    // Closed before the file is read back, so that whatever the Engine writes on closing would be
    // seen as well.
    engine.reset();
    QFile file(main);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), junk);

    // A home in which the catalogue folder cannot be made.
    const QString blocker = files->filePath(QStringLiteral("not-a-folder"));
    writeFile(blocker, "x");
    // HOME now names a regular file, under which no folder can be made.
    qputenv("HOME", QFile::encodeName(blocker));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Engine random boot")));
    engine = std::make_unique<Engine>();
    QVERIFY2(engine->errorString().contains(QStringLiteral(".tavrindb")),
             qPrintable(engine->errorString()));
    QCOMPARE(engine->addFile(photo), AddFailed);
}

void TestEngine::editItemResults()
{
    const QString photo = filePath(QStringLiteral("a.jpg"));
    writeFile(photo, "content");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    FileItemRecord item;
    QCOMPARE(engine->getItemByPath(photo, &item), Found);
    const QUuid id = item.id;
    // The result tells editItem() whether there is something to store. The second call below finds
    // "cat" already there, so it returns false and the edit ends as Unchanged.
    const auto addCat = [](FileItemRecord& stored) {
        return stored.insertTag(QStringLiteral("cat"), nullptr);
    };
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);

    // The edit starts from the stored item, not from the caller's stale copy.
    item.tags = {QStringLiteral("stale")};
    QCOMPARE(engine->editItem(item, addCat, when), EditResult::Saved);
    QCOMPARE(item.tags, TagSet{QStringLiteral("cat")});
    QCOMPARE(item.modified, when);
    QVERIFY2(engine->lastError().isEmpty(), qPrintable(engine->lastError()));

    FileItemRecord stored;
    stored.id = id;
    QCOMPARE(engine->getItem(stored), Found);
    QCOMPARE(stored.tags, TagSet{QStringLiteral("cat")});
    QCOMPARE(stored.modified, when);

    // Even an edit that changes nothing must refresh the caller's copy from the stored item.
    item.tags.clear();
    // A later time is passed on purpose; the stored time must stay, as nothing was saved.
    QCOMPARE(engine->editItem(item, addCat, when.addDays(1)), EditResult::Unchanged);
    QCOMPARE(item.tags, TagSet{QStringLiteral("cat")});
    QCOMPARE(engine->getItem(stored), Found);
    QCOMPARE(stored.modified, when);

    // For an unknown id the edit is not run, and no item is made as a side effect.
    FileItemRecord unknown;
    unknown.id = QUuid::createUuid();
    bool called = false;
    QCOMPARE(engine->editItem(
                 unknown, [&](FileItemRecord&) { return called = true; }, when),
             EditResult::NoItem);
    QVERIFY(!called);
    QCOMPARE(engine->getItem(unknown), NoItem);
}

void TestEngine::newerColumnsSurviveWrites_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("write");
    QTest::newRow("item through editItem") << "fileitems"
                                           << "editItem";
    QTest::newRow("item through saveItem") << "fileitems"
                                           << "saveItem";
    QTest::newRow("path of a touched file") << "filepaths"
                                            << "addFile";
}

// A newer version may have added columns; rewriting a row must keep their values.
void TestEngine::newerColumnsSurviveWrites()
{
    QFETCH(QString, table);
    QFETCH(QString, write);
    const QString photo = filePath(QStringLiteral("a.jpg"));
    writeFile(photo, "content");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    FileItemRecord item;
    QCOMPARE(engine->getItemByPath(photo, &item), Found);
    // The table is altered while the Engine is closed, so that it meets the extra column at its
    // next start.
    engine.reset();

    const QString file = table == QLatin1String("filepaths")
                             ? home->filePath(QStringLiteral(".tavrindb/cache1.sqlite"))
                             : mainFile();
    // The default differs from the value set in the rows. A write that replaced the whole row
    // would bring back "new", and the count of "kept" at the end would drop to 0.
    QCOMPARE(execSql(file, QStringLiteral("alter table %1 add column note text default 'new'; "
                                          "update %1 set note = 'kept'")
                               .arg(table)),
             QString());
    reopenEngine();

    if (write == QLatin1String("editItem")) {
        QCOMPARE(engine->editItem(
                     item,
                     [](FileItemRecord& stored) {
                         return stored.insertTag(QStringLiteral("cat"), nullptr);
                     },
                     QDateTime::currentDateTime()),
                 EditResult::Saved);
    } else if (write == QLatin1String("saveItem")) {
        item.insertTag(QStringLiteral("cat"), nullptr);
        QVERIFY(engine->saveItem(item, QDateTime::currentDateTime()));
    } else {
        // The older time makes the path entry stale, which forces addFile() to rewrite its row.
        setModified(photo, QDateTime::currentDateTime().addDays(-2));
        QCOMPARE(engine->addFile(photo), UpdatedPath);
    }
    QCOMPARE(
        queryText(file, QStringLiteral("select count(*) from %1 where note = 'kept'").arg(table)),
        QStringLiteral("1"));
    QCOMPARE(engine->getItemByPath(photo, &item), Found);
    // The comparison turns into 1 or 0: the tag must be there after the two item writes and absent
    // after addFile(), which does not set it.
    QCOMPARE(item.tags.count(QStringLiteral("cat")), size_t(write != QLatin1String("addFile")));
}

void TestEngine::missingItemIsMadeAgain_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("registered again") << "addFile";
    QTest::newRow("looked up by path") << "getItemByPath";
    QTest::newRow("looked up by hash") << "getItemByHash";
}

// A hash row whose item went missing (a crash of an older version) gets a new empty item under
// the same id, so its content can be tagged again.
void TestEngine::missingItemIsMadeAgain()
{
    QFETCH(QString, call);
    const QString photo = filePath(QStringLiteral("a.jpg"));
    writeFile(photo, "content");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    FileItemRecord item;
    FilePathRecord pathRecord;
    QCOMPARE(engine->getItemByPath(photo, &item, nullptr, &pathRecord), Found);
    const QUuid id = item.id;
    // Removes the item rows through another connection while the Engine is open. The hash row
    // stays and still points to the missing id.
    QCOMPARE(execSql(mainFile(), QStringLiteral("delete from fileitems")), QString());

    FileItemRecord made;
    if (call == QLatin1String("addFile")) {
        // The file has not changed, but the result is not Unchanged, because the missing item was
        // made again.
        QCOMPARE(engine->addFile(photo), UpdatedPath);
        QCOMPARE(engine->getItemByPath(photo, &made), Found);
    } else if (call == QLatin1String("getItemByPath")) {
        QCOMPARE(engine->getItemByPath(photo, &made), Found);
    } else {
        QCOMPARE(engine->getItemByHash(pathRecord.hash, &made), Found);
    }
    QCOMPARE(made.id, id);
    QVERIFY(made.tags.empty());
    QCOMPARE(made.kind, 0);
    // One row shows that the item was really stored, and stored once, and not just filled in for
    // the caller.
    QCOMPARE(itemRows(mainFile()).size(), 1);

    QCOMPARE(engine->editItem(
                 made,
                 [](FileItemRecord& stored) {
                     return stored.insertTag(QStringLiteral("again"), nullptr);
                 },
                 QDateTime::currentDateTime()),
             EditResult::Saved);
    QCOMPARE(engine->getItemByPath(photo, &item), Found);
    QCOMPARE(item.tags, TagSet{QStringLiteral("again")});
}

// A catalogue from a newer version is read but never written, not even to remake an item.
void TestEngine::newerCatalogueIsOnlyRead()
{
    const QString photo = filePath(QStringLiteral("a.jpg"));
    const QString other = filePath(QStringLiteral("b.jpg"));
    writeFile(photo, "content");
    writeFile(other, "other content");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    FilePathRecord pathRecord;
    QCOMPARE(engine->getItemByPath(photo, nullptr, nullptr, &pathRecord), Found);
    engine.reset();
    // The missing item would normally be made again on lookup, so its absence tests whether the
    // read-only rule comes before that repair.
    QCOMPARE(execSql(mainFile(), QStringLiteral("delete from fileitems; pragma user_version = 3")),
             QString());
    const QByteArray bytes = [&] {
        QFile file(mainFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    reopenEngine();
    QVERIFY(engine->isReadOnly());
    // A read-only catalogue also fills errorString(), although it can still be read; isReadOnly()
    // tells the two cases apart.
    QVERIFY2(engine->errorString().contains(QStringLiteral("main1.sqlite")),
             qPrintable(engine->errorString()));
    // The hash is there but its item is not, and since no new one may be stored the lookup ends as
    // NotFound.
    QCOMPARE(engine->getItemByHash(pathRecord.hash), NotFound);
    QCOMPARE(engine->getItemByPath(photo), NotFound);
    QCOMPARE(engine->addFile(other), AddFailed);
    QVERIFY(!engine->lastError().isEmpty());
    FileItemRecord item;
    item.id = QUuid::createUuid();
    QVERIFY(!engine->saveItem(item, QDateTime::currentDateTime()));
    QVERIFY(!engine->lastError().isEmpty());
    // Closing comes before the checks, so that a write put off until then would be caught too.
    engine.reset();

    QCOMPARE(queryText(mainFile(), QStringLiteral("pragma user_version")), QStringLiteral("3"));
    QCOMPARE(itemRows(mainFile()).size(), 0);
    QFile file(mainFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // QVERIFY is used so that a failure does not print the bytes of a database.
    QVERIFY(file.readAll() == bytes);
}

void TestEngine::unreadableItemsAreNeverStored_data()
{
    QTest::addColumn<QString>("write");
    QTest::newRow("editItem") << "editItem";
    QTest::newRow("saveItem") << "saveItem";
}

// An item with more tags than the loader accepts would be lost once stored: every write refuses
// it, says why, and leaves the stored item as it was.
void TestEngine::unreadableItemsAreNeverStored()
{
    QFETCH(QString, write);
    const QString photo = filePath(QStringLiteral("a.jpg"));
    writeFile(photo, "content");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    FileItemRecord item;
    QCOMPARE(engine->getItemByPath(photo, &item), Found);
    // The new item has no tags, so the loop fills it to exactly the limit. Storing that must still
    // work, as the limit itself is allowed.
    for (int i = 0; i < FileItemRecord::maxTagCount; ++i)
        item.tags.insert(QStringLiteral("t%1").arg(i));
    QVERIFY(engine->saveItem(item, QDateTime::currentDateTime()));
    const QByteArray storedBefore = itemBytes(mainFile(), item.id);

    const auto addOne = [](FileItemRecord& stored) {
        return stored.insertTag(QStringLiteral("one too many"), nullptr);
    };
    if (write == QLatin1String("editItem")) {
        // The edit runs on the stored item inside the Engine and is refused when the result is to
        // be stored.
        QCOMPARE(engine->editItem(item, addOne, QDateTime::currentDateTime()), EditResult::Failed);
        // The caller is shown what is stored.
        QCOMPARE(int(item.tags.size()), FileItemRecord::maxTagCount);
    } else {
        // Here the caller's own copy goes over the limit, and saveItem() has to refuse it.
        addOne(item);
        QVERIFY(!engine->saveItem(item, QDateTime::currentDateTime()));
    }
    // The message must name both the limit and the item, so that the user can find which one is
    // meant.
    QVERIFY2(engine->lastError().contains(QString::number(FileItemRecord::maxTagCount)) &&
                 engine->lastError().contains(item.id.toString()),
             qPrintable(engine->lastError()));
    QCOMPARE(itemBytes(mainFile(), item.id), storedBefore);
    FileItemRecord reread;
    QCOMPARE(engine->getItemByPath(photo, &reread), Found);
    QCOMPARE(int(reread.tags.size()), FileItemRecord::maxTagCount);
}

void TestEngine::damagedItemIsReportedAndKept_data()
{
    QTest::addColumn<QString>("call");
    QTest::newRow("getItemByPath") << "getItemByPath";
    QTest::newRow("getItemByHash") << "getItemByHash";
    QTest::newRow("getItem") << "getItem";
    QTest::newRow("editItem") << "editItem";
    QTest::newRow("addFile, then getItemByPath") << "addFile";
}

// An item that is stored but does not decode is told from a missing one, and nothing rewrites
// it: a later version, or a repair, may still read its tags.
void TestEngine::damagedItemIsReportedAndKept()
{
    QFETCH(QString, call);
    const QString photo = filePath(QStringLiteral("a.jpg"));
    writeFile(photo, "content");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    FileItemRecord item;
    FilePathRecord pathRecord;
    QCOMPARE(engine->getItemByPath(photo, &item, nullptr, &pathRecord), Found);
    const QUuid id = item.id;
    // Keeps the item's real id, so that the row is found by its key and fails only when it is
    // decoded.
    const QByteArray damaged = overfullItemBytes(id);
    QCOMPARE(writeItemBytes(mainFile(), id, damaged), QString());

    FileItemRecord read;
    read.id = id;
    if (call == QLatin1String("getItemByPath")) {
        // The result is the same as for an unknown path. Only isItemDamaged() and lastError(),
        // checked below, tell the two apart.
        QCOMPARE(engine->getItemByPath(photo, &read), NotFound);
    } else if (call == QLatin1String("getItemByHash")) {
        QCOMPARE(engine->getItemByHash(pathRecord.hash, &read), NotFound);
    } else if (call == QLatin1String("getItem")) {
        QCOMPARE(engine->getItem(read), NoItem);
    } else if (call == QLatin1String("editItem")) {
        bool called = false;
        // Failed and not NoItem, because a row exists. The edit is not run, since there are no
        // decoded values to give it, and so nothing can be written over the row.
        QCOMPARE(engine->editItem(
                     read, [&](FileItemRecord&) { return called = true; },
                     QDateTime::currentDateTime()),
                 EditResult::Failed);
        QVERIFY(!called);
    } else {
        // Registering the file does not fail over the damaged item; the damage shows at the lookup
        // that follows.
        QVERIFY(engine->addFile(photo) != AddFailed);
        QCOMPARE(engine->getItemByPath(photo, &read), NotFound);
    }
    QVERIFY(engine->isItemDamaged());
    QVERIFY2(engine->lastError().contains(id.toString()), qPrintable(engine->lastError()));
    // The stored bytes are the same after each of the calls, so none of them tried to repair or
    // replace the item.
    QCOMPARE(itemBytes(mainFile(), id), damaged);

    // A missing item is no damage: it is made again.
    QCOMPARE(execSql(mainFile(), QStringLiteral("delete from fileitems")), QString());
    QCOMPARE(engine->getItemByPath(photo, &read), Found);
    // The mark belongs to the latest lookup and is cleared once an item is read without trouble.
    QVERIFY(!engine->isItemDamaged());
}

void TestEngine::secondCatalogueStaysApart()
{
    const QString photo = filePath(QStringLiteral("photo.jpg"));
    writeFile(photo, "content");
    QCOMPARE(engine->addFile(photo), AddedNewItem);
    const QString id = tagFile(photo, QStringLiteral("mine"));
    QVERIFY(!id.isEmpty());

    const QString otherFolder = files->filePath(QStringLiteral("other catalogue"));
    {
        QTest::ignoreMessage(QtDebugMsg,
                             QRegularExpression(QStringLiteral("^Engine random boot")));
        Engine other(otherFolder);
        // The first Engine keeps the global pointer while a second one exists, and the check after
        // the block shows that the second one's end does not clear it.
        QCOMPARE(Engine::instance, engine.get());
        QVERIFY2(other.errorString().isEmpty(), qPrintable(other.errorString()));
        // The same file is new to this catalogue, and its item starts without the tag given in the
        // first one.
        QCOMPARE(other.addFile(photo), AddedNewItem);
        FileItemRecord item;
        QCOMPARE(other.getItemByPath(photo, &item), Found);
        QVERIFY(item.tags.empty());
        item.insertTag(QStringLiteral("theirs"), nullptr);
        QVERIFY2(other.saveItem(item, QDateTime::currentDateTime()),
                 qPrintable(other.lastError()));
        QVERIFY(QFileInfo(otherFolder + QStringLiteral("/main1.sqlite")).isFile());
    }
    QCOMPARE(Engine::instance, engine.get());
    FileItemRecord item;
    QCOMPARE(engine->getItemByPath(photo, &item), Found);
    QCOMPARE(item.tags, TagSet{QStringLiteral("mine")});
}

// A lookup from a worker thread would race the GUI thread's writes on the same connections.
void TestEngine::callFromAnotherThreadStops()
{
#if !defined(TAVRIN_THREAD_CHECKS)
    QSKIP("built without TAVRIN_THREAD_CHECKS");
#elif defined(__SANITIZE_THREAD__)
    QSKIP("ThreadSanitizer ends a forked child that starts a thread its own way");
#else
    // The thread check ends the whole process, so the forbidden call is made in a forked child and
    // the test run itself survives.
    const pid_t child = fork();
    QVERIFY2(child >= 0, "fork failed");
    if (child == 0) {
        // The child's fatal message is expected; keep it off the test's log.
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        // The child has a copy of the Engine made in the parent. The call comes from a thread
        // other than the one that made it, which must stop the process.
        std::thread worker([this] { engine->getItemByHash(QString(40, QLatin1Char('a'))); });
        worker.join();
        // Reached only when the check did not stop the call, and status 0 then fails the test.
        // _exit() skips destructors and exit handlers, so the child does not close the parent's
        // databases or finish its test log.
        _exit(0);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // An abort shows as death by SIGABRT; a normal exit or another signal, such as a crash, does
    // not count.
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT,
             qPrintable(QStringLiteral("the child ended with status %1").arg(status)));
    // The same lookup on the Engine's own thread must go through and simply find nothing.
    FileItemRecord item;
    QCOMPARE(engine->getItemByHash(QString(40, QLatin1Char('a')), &item), NotFound);
#endif
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
